// The rider's sphere sets: binding to named bones, posing, the board layout, moves and the
// first-touching-pair contact, against an independent float model of the same steps.
#include "scene/effects/collision_spheres.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <array>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "game/rider/record/rider_record.h"
#include "gfx/model/model_data.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"

namespace {

uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

// A skeleton whose node names are the body bones (optionally one left out) after a few others.
struct Skeleton {
  // The table and the model point into these vectors, so all names are added before the pointers
  // are taken, and a skeleton must not be copied.
  std::vector<ModelNode> nodes;
  ModelNodeTable table = {};
  ModelPart part = {};
  std::vector<ModelPose> world;
  ModelInstance model = {};

  // The first argument leaves out one bone; the second is the part's base, which shifts its nodes
  // within the world poses. With two extra names in front, body bone i is node 2 + i and world
  // pose first + 2 + i.
  explicit Skeleton(const char* missing = nullptr, uint32_t first = 0) {
    const char* extra[] = {"root", "hips"};
    for (const char* e : extra) add(e);
    for (const char* n : collision_body_bone_names)
      if (missing == nullptr || strcmp(n, missing) != 0) add(n);
    table.nodes = nodes.data();
    table.count = (uint32_t)nodes.size();
    part.nodes = &table;
    part.first_node = first;
    world.resize(first + nodes.size());
    // Each pose gets its own position, so a sphere tied to the wrong bone shows up in the
    // comparison.
    for (size_t i = 0; i < world.size(); i++) {
      ModelPose& p = world[i];
      p.position[0] = 10.0f * (float)i;
      p.position[1] = 1.5f * (float)i;
      p.position[2] = -3.25f * (float)i;
      p.position[3] = 1.0f;
      p.rotation[3] = 1.0f;
    }
    model.parts = &part;
    model.part_count = 1;
    model.loaded = 1;
    model.world = world.data();
    model.node_count = (uint32_t)world.size();
  }
  void add(const char* name) {
    ModelNode n = {};
    // The node is zeroed and one byte is left free, so a name that is too long is cut but still
    // terminated.
    strncpy(n.name, name, sizeof n.name - 1);
    nodes.push_back(n);
  }
};

// Keeps both sphere sets of one position block for the length of a test. The block owns them
// through untyped pointers, which the two accessors cast back.
struct Owner {
  RiderPositionBlock block = {};
  Owner() {
    EXPECT_EQ(0, collision_spheres_create_body(&block));
    EXPECT_EQ(0, collision_spheres_create_board(&block));
  }
  ~Owner() {
    collision_spheres_free_body(&block);
    collision_spheres_free_ext(&block);
  }
  CollisionSpheres* body() { return (CollisionSpheres*)block.collision_spheres; }
  CollisionSpheres* board() { return (CollisionSpheres*)block.board_spheres; }
};

TEST(CollisionSpheresLife, CreateIsIdempotentAndFreeClears) {
  RiderPositionBlock b = {};
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_create_body(nullptr));
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_create_board(nullptr));
  ASSERT_EQ(0, collision_spheres_create_body(&b));
  void* first = b.collision_spheres;
  ASSERT_EQ(0, collision_spheres_create_body(&b));
  // The second call must keep the first set; a new one would lose the old memory and any binding
  // in it.
  EXPECT_EQ(first, b.collision_spheres);
  const CollisionSpheres* s = (const CollisionSpheres*)first;
  // A fresh set has no root bone, no poses and no valid centres, but all its mask bits are on.
  EXPECT_EQ(-1, s->root_bone);
  EXPECT_EQ(nullptr, s->bones);
  EXPECT_EQ(0u, s->bone_count);
  EXPECT_EQ(0, s->valid);
  EXPECT_EQ(0xFFFFFFFFu, s->mask);
  EXPECT_EQ(nullptr, b.board_spheres);
  collision_spheres_free_body(&b);
  EXPECT_EQ(nullptr, b.collision_spheres);
  collision_spheres_free_body(nullptr);
  collision_spheres_free_ext(nullptr);
}

TEST(CollisionSpheresBind, BindsTheTenBonesWithTheListedRadii) {
  Owner o;
  // With a base of 3, sphere 0 follows world pose 3 + 2 + 0 = 5, which is why the poses below are
  // read from 5 on.
  Skeleton sk(nullptr, 3);
  ASSERT_EQ(0, collision_spheres_bind_body(&o.block, &sk.model, 1.5f));
  const CollisionSpheres* s = o.body();
  EXPECT_EQ(10, s->count);
  const float radii[10] = {25, 20, 15, 15, 15, 15, 15, 25, 20, 15};
  for (int i = 0; i < 10; i++) {
    EXPECT_EQ(radii[i], s->spheres[i].radius) << i;
    EXPECT_EQ(3 + 2 + i, s->sphere_bones[i]) << i;  // base + node index
  }
  EXPECT_EQ(s->sphere_bones[0], s->root_bone);
  // The scale acts on the root radius only: 92 * 1.5 = 138, while the ten member radii above are
  // the same as listed.
  EXPECT_EQ(bits(138.0f), bits(s->root_radius));
  EXPECT_EQ(0, s->valid);
  EXPECT_EQ(sk.world.size(), s->bone_count);
  // Binding only picks the bones; this step copies their positions and makes the set valid. It
  // must be repeated after each new binding, as the end of the test shows.
  ASSERT_EQ(0, collision_spheres_pose(&o.block));
  EXPECT_EQ(1, s->valid);
  for (int i = 0; i < 10; i++) EXPECT_EQ(0, memcmp(s->spheres[i].centre, sk.world[5 + i].position, 16)) << i;
  EXPECT_EQ(0, memcmp(s->root_centre, sk.world[5].position, 16));
  // A new binding waits for its first pose.
  ASSERT_EQ(0, collision_spheres_bind_body(&o.block, &sk.model, 1.0f));
  EXPECT_EQ(0, s->valid);
  EXPECT_EQ(92.0f, s->root_radius);
}

TEST(CollisionSpheresBind, FailuresLeaveTheSetAsItWas) {
  // Each row spoils one thing. With 11 nodes the last body bone, node 2 + 9 = 11, is just out of
  // range. With the base 0x7FFFFFF8 body bone 5 lands on 0x7FFFFFFF and bone 6 no longer fits an
  // int32; the huge node count keeps the range check from answering first.
  struct Case {
    const char* name;
    const char* missing;
    uint32_t first;
    int64_t node_count;  // -1: the skeleton's own
    bool no_names;
    int code;
  };
  const Case cases[] = {
      {"missing shinright", "shinright", 0, -1, false, ZARN_ENODATA},
      {"missing lowerspine", "lowerspine", 0, -1, false, ZARN_ENODATA},
      {"index past the skeleton", nullptr, 0, 11, false, ZARN_ENODATA},
      {"base at the bone count", nullptr, 12, 12, false, ZARN_ENODATA},
      {"no node names", nullptr, 0, -1, true, ZARN_ENODATA},
      {"base beyond int32", nullptr, 0x7FFFFFF8u, 0xFFFFFFF0ll, false, ZARN_EOVERFLOW},
  };
  for (const Case& c : cases) {
    Owner o;
    Skeleton good;
    ASSERT_EQ(0, collision_spheres_bind_body(&o.block, &good.model, 1.0f));
    // A copy of the whole set, so that a binding which writes some fields before it fails is
    // noticed even if its return code is right.
    CollisionSpheres before = *o.body();
    Skeleton sk(c.missing, 0);
    // The world poses were sized for a base of 0, so the larger bases have nothing behind them and
    // must be refused by arithmetic alone.
    sk.part.first_node = c.first;
    if (c.node_count >= 0) sk.model.node_count = (uint32_t)c.node_count;
    if (c.no_names) sk.part.nodes = nullptr;
    EXPECT_EQ(c.code, collision_spheres_bind_body(&o.block, &sk.model, 2.0f)) << c.name;
    EXPECT_EQ(0, memcmp(&before, o.body(), sizeof before)) << c.name;
  }
  Owner o;
  Skeleton sk;
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_bind_body(nullptr, &sk.model, 1.0f));
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_bind_body(&o.block, nullptr, 1.0f));
  // Each condition is spoiled while the rest is good, and the loaded flag is put back first so
  // that the null poses are what the next call meets.
  sk.model.loaded = 0;
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_bind_body(&o.block, &sk.model, 1.0f));
  sk.model.loaded = 1;
  sk.model.world = nullptr;
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_bind_body(&o.block, &sk.model, 1.0f));
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_pose(&o.block));  // never bound: no bones
  RiderPositionBlock none = {};
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_bind_body(&none, &sk.model, 1.0f));
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_pose(&none));
  EXPECT_EQ(-1, o.body()->root_bone);
}

// The board axis and centres in plain float, the order of the operations written out.
void board_model(const float f[8], float scale, float centres[4][4], float* root_radius) {
  const float x = f[4], y = f[5], z = f[6], w = f[7];
  float yz = y * y + z * z;
  float a[4] = {1.0f - (yz + yz), 0, 0, 0};
  float s1 = w * z + y * x;
  a[1] = s1 + s1;
  float s2 = x * z - y * w;
  a[2] = s2 + s2;
  const float along[4] = {70, 30, -30, -70};
  for (int i = 0; i < 4; i++)
    for (int l = 0; l < 4; l++) centres[i][l] = f[l] + along[i] * (scale * a[l]);
  *root_radius = scale * 90.0f;
}

TEST(CollisionSpheresBoard, PlacementFollowsTheFrameAxis) {
  Owner o;
  const float identity[8] = {0, 0, 0, 1, 0, 0, 0, 1};
  // The board needs no separate pose: placing it computes the centres and makes the set valid in
  // one call.
  ASSERT_EQ(0, collision_spheres_place_board(&o.block, identity, 1.0f));
  const CollisionSpheres* s = o.board();
  const float xs[4] = {70, 30, -30, -70};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(xs[i], s->spheres[i].centre[0]);
    EXPECT_EQ(0.0f, s->spheres[i].centre[1]);
    EXPECT_EQ(20.0f, s->spheres[i].radius);
  }
  EXPECT_EQ(4, s->count);
  EXPECT_EQ(1, s->valid);
  EXPECT_EQ(90.0f, s->root_radius);

  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int t = 0; t < 200; t++) {
    // These quaternions are not of unit length, so code that normalised them would no longer match
    // the model's bits.
    float f[8] = {u(rng) * 500, u(rng) * 500, u(rng) * 500, 1, u(rng), u(rng), u(rng), u(rng)};
    const float scale = 0.5f + u(rng) * 0.4f;
    ASSERT_EQ(0, collision_spheres_place_board(&o.block, f, scale));
    float c[4][4], rr;
    board_model(f, scale, c, &rr);
    for (int i = 0; i < 4; i++)
      for (int l = 0; l < 4; l++) ASSERT_EQ(bits(c[i][l]), bits(s->spheres[i].centre[l])) << t << " " << i << " " << l;
    ASSERT_EQ(bits(rr), bits(s->root_radius));
    // The root sphere is centred on the frame's position itself, all four floats copied unchanged.
    ASSERT_EQ(0, memcmp(s->root_centre, f, 16));
  }
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_place_board(&o.block, nullptr, 1.0f));
  RiderPositionBlock none = {};
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_place_board(&none, identity, 1.0f));
}

TEST(CollisionSpheresMove, TranslateMovesBodyNotBoardAndBoardMoveOnlyBoard) {
  Owner o;
  Skeleton sk;
  ASSERT_EQ(0, collision_spheres_bind_body(&o.block, &sk.model, 1.0f));
  // The fourth value is 0 so that the centres keep theirs when the offset is added.
  const float off[4] = {1.0f, -2.0f, 3.0f, 0.0f};
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_translate(&o.block, off));  // not posed yet
  ASSERT_EQ(0, collision_spheres_pose(&o.block));
  const float frame[8] = {5, 6, 7, 1, 0, 0, 0, 1};
  ASSERT_EQ(0, collision_spheres_place_board(&o.block, frame, 1.0f));
  // Two of the bounds vectors start away from 0 to show that the offset is added and does not
  // replace them: 100 + 1 = 101 and 4 + 3 = 7.
  o.block.bounds.position.v[0] = 100.0f;
  o.block.bounds.max.v[2] = 4.0f;
  const CollisionSpheres body = *o.body(), board = *o.board();
  ASSERT_EQ(0, collision_spheres_translate(&o.block, off));
  EXPECT_EQ(101.0f, o.block.bounds.position.v[0]);
  EXPECT_EQ(-2.0f, o.block.bounds.collision_reference.v[1]);
  EXPECT_EQ(3.0f, o.block.bounds.min.v[2]);
  EXPECT_EQ(7.0f, o.block.bounds.max.v[2]);
  EXPECT_EQ(body.root_centre[1] - 2.0f, o.body()->root_centre[1]);
  for (int i = 0; i < 10; i++) EXPECT_EQ(body.spheres[i].centre[2] + 3.0f, o.body()->spheres[i].centre[2]);
  // A translate shifts the four bounds vectors and the body but leaves the board alone; the board
  // has its own move, which in turn must not touch the body.
  EXPECT_EQ(0, memcmp(&board, o.board(), sizeof board));
  const CollisionSpheres moved = *o.body();
  ASSERT_EQ(0, collision_spheres_move_board(&o.block, off));
  EXPECT_EQ(6.0f, o.board()->root_centre[0]);
  for (int i = 0; i < 4; i++) EXPECT_EQ(board.spheres[i].centre[1] - 2.0f, o.board()->spheres[i].centre[1]);
  EXPECT_EQ(0, memcmp(&moved, o.body(), sizeof moved));
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_translate(&o.block, nullptr));
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_move_board(nullptr, off));
}

// ---- contact ----

// 1/sqrt(q) rounded to 12 significant bits, as the software estimate.
float rsqrt12(float q) {
  double r = 1.0 / sqrt((double)q);
  int e;
  double m = frexp(r, &e);
  m = nearbyint(m * 4096.0) / 4096.0;
  return (float)ldexp(m, e);
}

// All four lanes count, added strictly from left to right, because another grouping could round
// differently.
float d2_model(const float u[4], const float v[4]) {
  float d[4];
  for (int l = 0; l < 4; l++) d[l] = (v[l] - u[l]) * (v[l] - u[l]);
  return ((d[0] + d[1]) + d[2]) + d[3];
}

// Equality still counts as touching: 20 apart with radii 10 and 10 gives 400 > 400, which is
// false. A NaN distance compares false as well and so is not apart.
bool apart_model(const float* u, float r, const float* v, float s) {
  float sum = r + s;
  return d2_model(u, v) > sum * sum;
}

struct ContactResult {
  int flag;
  float push[4], point[4];
};

// Tests run from coarse to fine: root against root, each member of A against B's root, then the
// pairs. The first touching pair ends the search, so the order of the members decides the result,
// not the depth of the overlap.
ContactResult contact_model(const CollisionSpheres* a, const CollisionSpheres* b) {
  ContactResult r = {};
  if (apart_model(a->root_centre, a->root_radius, b->root_centre, b->root_radius)) return r;
  for (int i = 0; i < a->count; i++) {
    const CollisionSphere& si = a->spheres[i];
    if (apart_model(si.centre, si.radius, b->root_centre, b->root_radius)) continue;
    for (int j = 0; j < b->count; j++) {
      const CollisionSphere& sj = b->spheres[j];
      if (apart_model(si.centre, si.radius, sj.centre, sj.radius)) continue;
      const float q = d2_model(si.centre, sj.centre);
      float n[4] = {};
      // Equal centres have no direction, and the estimate would divide by zero, so the normal
      // stays 0.
      if (q != 0.0f) {
        const float e = rsqrt12(q);
        // One Newton step, 0.5 * (3 - q*e*e) * e, sharpens the 12-bit estimate: for q = 2 it moves
        // 0.70703125 to about 0.7071068. Multiplied by the difference of the centres it gives a
        // unit vector from A's member towards B's.
        for (int l = 0; l < 4; l++) n[l] = (0.5f * ((3.0f - (q * e) * e) * e)) * (sj.centre[l] - si.centre[l]);
      }
      // For centres at 10 and 28 with radii 10 the depth is 20 - 18 = 2, the push is 2 along x,
      // and the point is 10 - (10 - 2) = 2.
      const float depth = (sj.radius + si.radius) - sqrtf(q);
      for (int l = 0; l < 4; l++) {
        r.push[l] = q == 0.0f ? 0.0f : depth * n[l];
        r.point[l] = si.centre[l] - (si.radius - depth) * n[l];
      }
      r.flag = 1;
      return r;
    }
  }
  return r;
}

// The contact takes the 3 and the 0.5 of the Newton step from its caller, one value per lane.
const float kK[4] = {3, 3, 3, 3}, kH[4] = {0.5f, 0.5f, 0.5f, 0.5f};

CollisionSpheres make_set(float root_x, float root_r, std::initializer_list<std::array<float, 2>> members) {
  CollisionSpheres s = {};
  s.root_centre[0] = root_x;
  s.root_centre[3] = 1.0f;
  s.root_radius = root_r;
  for (const auto& m : members) {
    CollisionSphere& c = s.spheres[s.count++];
    c.centre[0] = m[0];
    c.centre[3] = 1.0f;
    c.radius = m[1];
  }
  s.valid = 1;
  s.mask = 0xFFFFFFFFu;
  return s;
}

int run(const CollisionSpheres& a, const CollisionSpheres& b, ContactResult* out) {
  *out = {};
  // Neither 0 nor 1, so a contact that forgets to write the flag on a miss is caught.
  out->flag = 7;
  return collision_spheres_contact(&a, &b, kK, kH, out->push, out->point, &out->flag);
}

TEST(CollisionSpheresContact, PairOrderAndTouchingRules) {
  struct Case {
    const char* name;
    CollisionSpheres a, b;
    int flag;
    float point_x;  // centre i - (radius i - depth) n of the reported pair
  };
  // In the lower-member rows the later member overlaps deeper and would give a different point:
  // B's member at 25 has depth 5 and would report 5, not 2. In the last row A's member at -30
  // coincides with a member of B but is 100 from B's root, more than 5 + 50, so that pair is never
  // tried.
  const Case cases[] = {
      // Roots exactly r + s apart touch; the members inside them do too.
      {"roots exactly apart", make_set(0, 10, {{0, 10}}), make_set(20, 10, {{20, 10}}), 1, -10.0f},
      {"roots just apart", make_set(0, 10, {{0, 10}}), make_set(20.001f, 10, {{20.001f, 10}}), 0, 0},
      {"roots touch, members apart", make_set(0, 50, {{-40, 5}}), make_set(90, 50, {{130, 5}}), 0, 0},
      // Members 0 and 1 of A both touch B's member 0: member 0 of A wins.
      {"lower member of A", make_set(0, 50, {{10, 10}, {15, 10}}), make_set(40, 50, {{28, 10}}), 1, 2.0f},
      // A's member 0 touches both of B's: B's member 0 wins.
      {"lower member of B", make_set(0, 50, {{10, 10}}), make_set(40, 50, {{28, 10}, {25, 10}}), 1, 2.0f},
      {"member apart from B's root is skipped", make_set(0, 50, {{-30, 5}, {10, 10}}),
       make_set(70, 50, {{-30, 5}, {28, 10}}), 1, 2.0f},
  };
  for (const Case& c : cases) {
    ContactResult r;
    ASSERT_EQ(0, run(c.a, c.b, &r)) << c.name;
    EXPECT_EQ(c.flag, r.flag) << c.name;
    ContactResult m = contact_model(&c.a, &c.b);
    EXPECT_EQ(m.flag, r.flag) << c.name;
    if (c.flag) {
      // The expected numbers are exact while the normal is only close to unit length, so they get
      // a margin; the model below must match to the bit.
      EXPECT_NEAR(c.point_x, r.point[0], 1e-3f) << c.name;
      for (int l = 0; l < 4; l++) {
        EXPECT_EQ(bits(m.push[l]), bits(r.push[l])) << c.name << l;
        EXPECT_EQ(bits(m.point[l]), bits(r.point[l])) << c.name << l;
      }
    }
  }
}

TEST(CollisionSpheresContact, BadSetsAndCoincidentCentres) {
  CollisionSpheres a = make_set(0, 50, {{10, 10}}), b = make_set(10, 50, {{10, 10}});
  ContactResult r;
  // Coincident centres: no normal, no push, the point at A's member, yet a contact.
  ASSERT_EQ(0, run(a, b, &r));
  EXPECT_EQ(1, r.flag);
  for (int l = 0; l < 4; l++) {
    EXPECT_EQ(0.0f, r.push[l]);
    EXPECT_FALSE(isnan(r.point[l]));
  }
  // The depth is 20 here, but the zero normal cancels it: 10 - (10 - 20) * 0 = 10.
  EXPECT_EQ(10.0f, r.point[0]);
  // The enable mask belongs to the world tests; the contact does not read it.
  CollisionSpheres masked = b;
  masked.mask = 0;
  ContactResult rm;
  ASSERT_EQ(0, run(a, masked, &rm));
  EXPECT_EQ(0, memcmp(&r, &rm, sizeof r));
  CollisionSpheres invalid = b;
  invalid.valid = 0;
  EXPECT_EQ(ZARN_EINVAL, run(a, invalid, &r));
  // Each bad set is tried on both sides, since a check on one argument alone would let the other
  // through.
  EXPECT_EQ(ZARN_EINVAL, run(invalid, a, &r));
  CollisionSpheres big = b;
  // A set has at most 20 members, so 21 is refused before any pair is read.
  big.count = 21;
  EXPECT_EQ(ZARN_ERANGE, run(a, big, &r));
  EXPECT_EQ(ZARN_ERANGE, run(big, a, &r));
  float push[4], point[4];
  int flag;
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_contact(&a, &b, nullptr, kH, push, point, &flag));
  EXPECT_EQ(ZARN_EINVAL, collision_spheres_contact(&a, &b, kK, kH, push, point, nullptr));
}

// Random sets, including NaN, infinite and coincident centres: the model and the code agree
// bit for bit on finite inputs, and nothing crashes or reads past the count.
TEST(CollisionSpheresContact, RandomSetsMatchTheModel) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> u(-60.0f, 60.0f);
  // Both ends are included, so empty sets and full ones of 20 members occur too.
  std::uniform_int_distribution<int> cnt(0, 20), pick(0, 19);
  int contacts = 0;
  for (int t = 0; t < 3000; t++) {
    CollisionSpheres s[2] = {};
    for (CollisionSpheres& x : s) {
      x.count = cnt(rng);
      for (int l = 0; l < 3; l++) x.root_centre[l] = u(rng);
      x.root_centre[3] = 1.0f;
      // The root radius varies from 10 to 70 while members lie up to 30 from the root on each
      // axis, so members often stick out of their root sphere and the early rejections take real
      // effect.
      x.root_radius = 40.0f + u(rng) * 0.5f;
      for (int i = 0; i < x.count; i++) {
        for (int l = 0; l < 3; l++) x.spheres[i].centre[l] = x.root_centre[l] + u(rng) * 0.5f;
        x.spheres[i].centre[3] = 1.0f;
        x.spheres[i].radius = 5.0f + (u(rng) + 60.0f) * 0.1f;
      }
      x.valid = 1;
    }
    const bool odd = t % 10 == 0;
    if (odd && s[0].count > 0) {
      const float specials[] = {NAN, INFINITY, -INFINITY, 0.0f};
      s[0].spheres[pick(rng) % s[0].count].centre[pick(rng) % 4] = specials[t % 4];
    }
    ContactResult r;
    ASSERT_EQ(0, run(s[0], s[1], &r));
    // Sets with a special value only have to return 0; their results are not compared with the
    // model.
    if (odd) continue;
    ContactResult m = contact_model(&s[0], &s[1]);
    ASSERT_EQ(m.flag, r.flag) << t;
    contacts += r.flag;
    if (r.flag)
      for (int l = 0; l < 4; l++) {
        ASSERT_EQ(bits(m.push[l]), bits(r.push[l])) << t;
        ASSERT_EQ(bits(m.point[l]), bits(r.point[l])) << t;
      }
  }
  // Guards against a spread of positions so wide that the comparisons above hardly ever run.
  EXPECT_GT(contacts, 100);
}

}  // namespace
