/*
 * Exercises collision_object_test, which runs one shape against one world object and appends the
 * hits to the query. A test builds a rig (an object, its part table, mesh set and mesh list), aims
 * a segment or a sphere at it through Query, and reads the return code and the hits. The object
 * first passes a gate on its own or its actor's bounds; then its parts are placed, filtered by
 * mode and tested in their own space, and hits are turned back into world space. Hits add up over
 * calls, so count has to be reset before they are counted afresh.
 */
#include "game/world/collision/collision_object.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/world/collision/collision_entries.h"
#include "game/world/collision/collision_query.h"
#include "game/actors/actor_neighbours.h"
#include "gfx/world/world_octree.h"
#include "host/common/status.h"
#include "tests/support/collision_builders.h"
#include "tests/support/split_mix.h"
#include "tests/support/volume_builder.h"

namespace {

// The queries store the address of this vector, so it has static lifetime.
const float kZero[4] = {0, 0, 0, 0};

// The actors' doubles installed for one test.
struct ActorOpsScope {
  // Installing returns the table that was there before. The destructor puts it back, or later
  // tests would run with the doubles.
  const CollisionActorOps* before = collision_actor_ops_install(collision_actor_double_ops());
  ~ActorOpsScope() { collision_actor_ops_install(before); }
};

// A query with its shape: a vertical segment through (x, y) from z0 to z1, or a sphere.
struct Query {
  // The query points at the segment or the spheres beside it, so a Query must not be moved while q
  // is in use. One of the two pointers is set; the other stays null from the value initialisation.
  MotionSegment segment = {};
  CollisionSpheres spheres = {};
  std::unique_ptr<CollisionQuery> q{new CollisionQuery()};
  void box_of(const float lo[3], const float hi[3]) {
    for (int i = 0; i < 3; ++i) {
      q->box_min[i] = lo[i];
      q->box_max[i] = hi[i];
    }
    q->box_min[3] = q->box_max[3] = 1.0f;
  }
  void common(int32_t mode, uint64_t capacity) {
    q->reference = kZero;
    q->mode = mode;
    q->capacity = capacity;
  }
  // The segment starts at z0, so with z0 above z1 it runs downward and meets a box's top face
  // first.
  Query& vertical(float x, float y, float z0, float z1, int32_t mode = COLLISION_MODE_ALL, uint64_t capacity = 64) {
    const float a[3] = {x, y, z0}, b[3] = {x, y, z1};
    collision_segment(&segment, a, b);
    q->segment = &segment;
    box_of(segment.box_min, segment.box_max);
    common(mode, capacity);
    return *this;
  }
  // The query box is the centre plus and minus the radius in world units. The gate compares this
  // box, not the round shape, with the bounds of the object or actor.
  Query& sphere(float x, float y, float z, float r, int32_t mode = COLLISION_MODE_ALL, uint64_t capacity = 64) {
    collision_spheres_root(&spheres, x, y, z, r);
    q->spheres = &spheres;
    const float lo[3] = {x - r, y - r, z - r}, hi[3] = {x + r, y + r, z + r};
    box_of(lo, hi);
    common(mode, capacity);
    return *this;
  }
};

const float kT0[3] = {0, 0, 0};
// The usual part box, 100 by 100 and 2 high around the part's origin. A triangle mesh is met at z
// 0 inside it, a box mesh at its faces z 1 and -1.
const float kLo[3] = {-50, -50, -1};
const float kHi[3] = {50, 50, 1};

TEST(CollisionObjectTest, PartsChainToTheirParentsAndHitsComeBackIntoTheWorld) {
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
  rig->object.lit.transform[12] = 1000.0f;  // the placement moves the object along x
  rig->object.lit.part_scale = 2.0f;
  const float up[3] = {0, 0, 10};
  const int32_t root = collision_object_part(rig.get(), -1, up, kLo, kHi, 7);
  // This part gives no hit but still takes index 1, so the child is part 2 while its parent is
  // part 0.
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, 3, false);
  collision_object_part(rig.get(), root, up, kLo, kHi, SURFACE_ID_NONE);
  // The child sits 10 + 10 local units up, scaled by 2: world z 40; the root at z 20.
  Query s;
  // In the object's space this is x (990 - 1000) / 2 = -5 and y -10 / 2 = -5, and the hits must
  // come back as 990 and -10.
  s.vertical(990.0f, -10.0f, 100.0f, 0.0f);
  ASSERT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK);
  ASSERT_EQ(s.q->count, 2u);
  // The order of the two hits is not relied on: 30 lies between their heights, 20 and 40.
  const CollisionHit& child = s.q->hits[0].point[2] > 30.0f ? s.q->hits[0] : s.q->hits[1];
  const CollisionHit& base = &child == &s.q->hits[0] ? s.q->hits[1] : s.q->hits[0];
  EXPECT_FLOAT_EQ(child.point[0], 990.0f);
  EXPECT_FLOAT_EQ(child.point[1], -10.0f);
  EXPECT_FLOAT_EQ(child.point[2], 40.0f);
  EXPECT_EQ(child.part, 2);
  EXPECT_EQ(child.surface, -1) << "no surface id leaves the test's value";
  EXPECT_FLOAT_EQ(base.point[2], 20.0f);
  EXPECT_EQ(base.part, 0);
  EXPECT_EQ(base.surface, 7);
  for (const CollisionHit* h : {&child, &base}) {
    EXPECT_EQ(h->source_kind, (int32_t)COLLISION_SOURCE_OBJECT);
    EXPECT_EQ(h->object, &rig->object);
    EXPECT_EQ(h->patch, nullptr);
    EXPECT_EQ(h->mesh_record, nullptr);
    EXPECT_FLOAT_EQ(h->normal[2], 1.0f);
  }
  // A part whose parent is not an earlier part.
  rig->parts[2].parent = 2;
  s.q->count = 0;
  // A parent has to stand before its child in the table, so that its matrix exists when the
  // child's is built. Part 2 naming itself is refused.
  EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_EINVAL);
  rig->parts[2].parent = root;

  // Part counts over the table's capacity or the mesh set's rows.
  rig->mesh.part_count = 2;
  // The object has three parts. A mesh set of 2 rows and then a table capacity of 2 are each too
  // short for it and must be refused before they are read past their end.
  EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_EINVAL);
  rig->mesh.part_count = COLLISION_RIG_PARTS;
  rig->table.capacity = 2;
  EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_EINVAL);
}

TEST(CollisionObjectTest, TheModeFiltersPartsAndDecidesWhetherTheMeshListIsNeeded) {
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
  // The surface id decides which modes take a part: PATHS takes those without one, ACTORS those
  // with one, ALL both. This part has none.
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, SURFACE_ID_NONE);
  struct Case {
    int32_t mode;
    bool list;
    int rc;
    uint64_t hits;
  } cases[] = {
      {COLLISION_MODE_ALL, true, ZARN_OK, 1},
      {COLLISION_MODE_PATHS, true, ZARN_OK, 1},
      {COLLISION_MODE_ACTORS, true, ZARN_OK, 0},
      {COLLISION_MODE_ACTORS, false, ZARN_OK, 0},  // nothing passes: no list needed
      {COLLISION_MODE_ALL, false, ZARN_ENODATA, 0},
      {COLLISION_MODE_PATHS, false, ZARN_ENODATA, 0},
  };
  for (const Case& c : cases) {
    rig->mesh.block = c.list ? &rig->block : nullptr;
    Query s;
    s.vertical(-10.0f, -10.0f, 5.0f, -5.0f, c.mode);
    EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), c.rc) << c.mode << " " << c.list;
    EXPECT_EQ(s.q->count, c.hits) << c.mode << " " << c.list;
  }
  // The list must be long enough and of the set's type.
  rig->mesh.block = &rig->block;
  Query s;
  s.vertical(0.0f, 0.0f, 5.0f, -5.0f);
  // Each of the next checks spoils one property of the list (its type, its count, its loaded flag)
  // and then puts it back, so that the code has a single cause.
  rig->block.table.type = WORLD_BLOCK_VOLUMES;
  EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_ENODATA);
  rig->block.table.type = WORLD_BLOCK_MESHES;
  rig->block.table.count = 0;
  EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_ENODATA);
  rig->block.table.count = 1;
  rig->block.loaded = 0;
  EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_ENODATA);
  rig->block.loaded = 1;
  // The list needs entries up to the last part the mode lets through, not beyond.
  const float right_lo[3] = {100, -50, -1}, right_hi[3] = {200, 50, 1};
  // Now parts 0 and 2 have no surface id and part 1 has one. In mode ACTORS the last part let
  // through is 1, so a list of 2 entries is enough and a list of 1 is not, although the object has
  // 3 parts.
  collision_object_part(rig.get(), -1, kT0, right_lo, right_hi, 3);
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, SURFACE_ID_NONE);
  rig->block.table.count = 2;
  Query right;
  right.vertical(110.0f, -10.0f, 5.0f, -5.0f, COLLISION_MODE_ACTORS);
  EXPECT_EQ(collision_object_test(right.q.get(), &rig->object), ZARN_OK);
  EXPECT_EQ(right.q->count, 1u);
  rig->block.table.count = 1;
  right.q->count = 0;
  EXPECT_EQ(collision_object_test(right.q.get(), &rig->object), ZARN_ENODATA);
  // A shape away from the part's box is not tested, so a bad list does not matter.
  rig->block.table.count = 0;
  // x 300 lies beyond the rightmost part box, which ends at 200.
  Query away;
  away.vertical(300.0f, 0.0f, 5.0f, -5.0f);
  EXPECT_EQ(collision_object_test(away.q.get(), &rig->object), ZARN_OK);
  EXPECT_EQ(away.q->count, 0u);
}

TEST(CollisionObjectTest, PartBoxesVolumesAndTheRoomLeft) {
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_BOXES, WORLD_OBJECT_COLLIDE_BOX);
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, 9);
  rig->mesh.block = nullptr;  // part boxes need no mesh list
  Query s;
  s.vertical(0.0f, 0.0f, 5.0f, -5.0f);
  ASSERT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK);
  ASSERT_EQ(s.q->count, 2u) << "entry and exit";
  EXPECT_FLOAT_EQ(s.q->hits[0].point[2], 1.0f);
  EXPECT_FLOAT_EQ(s.q->hits[1].point[2], -1.0f);
  EXPECT_EQ(s.q->hits[0].surface, 9);

  // Room for one more hit: the entry and exit do not fit, the hits before stay.
  Query full;
  // Entry and exit are stored together or not at all: 3 used of 4 leaves one slot, so the call
  // gives ZARN_ENOSPC and count stays 3. The depth of 0.25 marks an earlier hit that must not be
  // overwritten.
  full.vertical(0.0f, 0.0f, 5.0f, -5.0f, COLLISION_MODE_ALL, 4);
  full.q->count = 3;
  full.q->hits[2].depth = 0.25f;
  EXPECT_EQ(collision_object_test(full.q.get(), &rig->object), ZARN_ENOSPC);
  EXPECT_EQ(full.q->count, 3u);
  EXPECT_FLOAT_EQ(full.q->hits[2].depth, 0.25f);

  Query sphere;
  // The sphere's lowest point is at 1.5 - 1 = 0.5, below the top face at 1. A sphere gives one hit
  // with a push direction where the segment gave two.
  sphere.sphere(0.0f, 0.0f, 1.5f, 1.0f);
  ASSERT_EQ(collision_object_test(sphere.q.get(), &rig->object), ZARN_OK);
  ASSERT_EQ(sphere.q->count, 1u);
  EXPECT_GT(sphere.q->hits[0].normal[2], 0.0f);

  // A segment against a collision volume part gives nothing.
  auto vol = std::make_unique<CollisionObjectRig>();
  collision_object_rig(vol.get(), COLLISION_MESH_VOLUMES, WORLD_OBJECT_COLLIDE_BOX);
  collision_object_part(vol.get(), -1, kT0, kLo, kHi, 9);
  Query seg;
  seg.vertical(0.0f, 0.0f, 5.0f, -5.0f);
  EXPECT_EQ(collision_object_test(seg.q.get(), &vol->object), ZARN_OK);
  EXPECT_EQ(seg.q->count, 0u);
  vol->block.table.type = WORLD_BLOCK_MESHES;
  EXPECT_EQ(collision_object_test(seg.q.get(), &vol->object), ZARN_ENODATA) << "volume sets need type 3";

  // Bad queries.
  Query bad;
  // Refused in turn are a capacity of 129, a count above the capacity, a null query and a null
  // object.
  bad.vertical(0.0f, 0.0f, 5.0f, -5.0f, COLLISION_MODE_ALL, 129);
  EXPECT_EQ(collision_object_test(bad.q.get(), &rig->object), ZARN_EINVAL);
  bad.q->capacity = 2;
  bad.q->count = 3;
  EXPECT_EQ(collision_object_test(bad.q.get(), &rig->object), ZARN_EINVAL);
  EXPECT_EQ(collision_object_test(nullptr, &rig->object), ZARN_EINVAL);
  EXPECT_EQ(collision_object_test(bad.q.get(), nullptr), ZARN_EINVAL);
}

TEST(CollisionObjectTest, BoxGatesAreStrictActorBoundsInclusive) {
  ActorOpsScope scope;
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_BOXES, WORLD_OBJECT_COLLIDE_BOX);
  // The part's box reaches x 1001, one past the object's bounds, so a lack of hits below comes
  // from the gate and not from the mesh.
  const float wide_lo[3] = {-1000, -50, -50}, wide_hi[3] = {1001, 50, 50};
  collision_object_part(rig.get(), -1, kT0, wide_lo, wide_hi, 9);
  // The object's bounds end at x = 1000; a sphere from 1000 to 1002 touches at that face
  // (and reaches into the part's box).
  collision_box(rig->object.bounds, -1000.0f, -1000.0f, -1000.0f, 1000.0f, 1000.0f, 1000.0f);
  Query touch;
  // Its box runs from 1000 to 1002. Against the object's bounds 1000 < 1000 fails, so the touch
  // does not count; against an actor's bounds 1000 <= 1000 passes.
  touch.sphere(1001.0f, 0.0f, 0.0f, 1.0f);
  EXPECT_EQ(collision_object_test(touch.q.get(), &rig->object), ZARN_OK);
  EXPECT_EQ(touch.q->count, 0u);

  // The same face through a kind-5 actor's bounds passes the gate and reaches the mesh.
  world_object_state_set(&rig->object, WORLD_OBJECT_COLLIDE_ACTOR);
  CollisionActorDouble d;
  collision_actor_double(&d, 5, &rig->object);
  d.facts.has_box = 1;
  collision_box(d.facts.box, -1000.0f, -1000.0f, -1000.0f, 1000.0f, 1000.0f, 1000.0f);
  EXPECT_EQ(collision_object_test(touch.q.get(), &rig->object), ZARN_OK);
  EXPECT_EQ(touch.q->count, 1u) << "the gate passed";
  EXPECT_EQ(d.releases, 1u);
  touch.q->count = 0;
  // An actor box ending at 999 leaves a gap of 1 to the query box, which starts at 1000.
  collision_box(d.facts.box, -1000.0f, -1000.0f, -1000.0f, 999.0f, 1000.0f, 1000.0f);
  EXPECT_EQ(collision_object_test(touch.q.get(), &rig->object), ZARN_OK);
  EXPECT_EQ(touch.q->count, 0u) << "short of the query box";
  // Neither bit, or the actor bit without an actor: nothing.
  world_object_state_set(&rig->object, 0);
  EXPECT_EQ(collision_object_test(touch.q.get(), &rig->object), ZARN_OK);
  world_object_state_set(&rig->object, WORLD_OBJECT_COLLIDE_ACTOR);
  rig->object.actor = nullptr;
  EXPECT_EQ(collision_object_test(touch.q.get(), &rig->object), ZARN_OK);
  // One part was posed in all of these calls, in the single one that got past the gate.
  EXPECT_EQ(d.part_calls, 1u);
}

// Every actor kind through the gate of an object with only the actor bit: its code and
// whether the mesh was reached (a part box hit).
TEST(CollisionObjectTest, ActorKindsGateAndRoute) {
  ActorOpsScope scope;
  struct Case {
    const char* name;
    uint32_t kind;
    void (*set)(CollisionActorFacts* f);
    int rc;
    uint64_t hits;
    uint64_t releases;  // the routes taken
  };
  auto none = [](CollisionActorFacts*) {};
  auto absent = [](CollisionActorFacts* f) { f->present = 0; };
  auto busy = [](CollisionActorFacts* f) { f->busy = 1; };
  // Two errors at once: the one with the lower index is reported, so the generic kind must return
  // 5 and not 7.
  auto errors = [](CollisionActorFacts* f) {
    f->errors[1] = 5;
    f->errors[2] = 7;
  };
  // The sample box is in reach of the segment, so the gate opens and the part box is tested, which
  // gives an entry and an exit.
  auto moving = [](CollisionActorFacts* f) {
    f->path_type = 2;
    f->has_sample = 1;
    collision_box(f->sample_box, -10, -10, -10, 10, 10, 10);
  };
  // A stopped path is tested by its sample box, and that in mode PATHS. The query of this table
  // uses mode ALL, so the route is taken and released once without a hit.
  auto stopped = [](CollisionActorFacts* f) {
    f->path_type = COLLISION_PATH_STOPPED;
    f->has_sample = 1;
    collision_box(f->sample_box, -10, -10, -10, 10, 10, 10);
  };
  // The sample box is in reach, so the refusal comes from the path type 7 and not from the bounds.
  auto odd_path = [](CollisionActorFacts* f) {
    f->path_type = 7;
    f->has_sample = 1;
    collision_box(f->sample_box, -10, -10, -10, 10, 10, 10);
  };
  auto far_sample = [](CollisionActorFacts* f) {
    f->path_type = 2;
    f->has_sample = 1;
    collision_box(f->sample_box, 500, 500, 500, 510, 510, 510);
  };
  auto own_box = [](CollisionActorFacts* f) {
    f->has_box = 1;
    collision_box(f->box, -10, -10, -10, 10, 10, 10);
  };
  auto box_error = [](CollisionActorFacts* f) { f->box_error = 22; };
  auto latched = [](CollisionActorFacts* f) { f->errors[0] = 34; };
  // Bounds in reach do not help a busy actor: the row expects ZARN_EBUSY and no hold taken.
  auto busy_prop = [](CollisionActorFacts* f) {
    f->has_box = 1;
    f->busy = 1;
    collision_box(f->box, -10, -10, -10, 10, 10, 10);
  };
  const Case cases[] = {
      {"basic present", 0, none, ZARN_OK, 0, 0},
      {"basic absent", 1, absent, ZARN_ENOTSUP, 0, 0},
      {"kind 4 present", 4, none, ZARN_OK, 0, 0},
      {"kind 10 absent", 10, absent, ZARN_ENOTSUP, 0, 0},
      {"train no controller", 2, absent, ZARN_ENOTSUP, 0, 0},
      {"train no path", 2, none, ZARN_OK, 0, 0},
      {"train far sample", 3, far_sample, ZARN_OK, 0, 0},
      {"train moving", 3, moving, ZARN_OK, 2, 1},
      {"train odd path", 2, odd_path, ZARN_ENOTSUP, 0, 0},
      {"train stopped, mode 0", 2, stopped, ZARN_OK, 0, 1},
      {"prop without bounds", 5, none, ZARN_ENODATA, 0, 0},
      {"prop bounds error", 5, box_error, 22, 0, 0},
      {"prop", 5, own_box, ZARN_OK, 2, 1},
      {"prop busy", 5, busy_prop, ZARN_EBUSY, 0, 0},
      {"generic busy", 6, busy, ZARN_EBUSY, 0, 0},
      {"generic errors in order", 6, errors, 5, 0, 0},
      {"generic moving", 6, moving, ZARN_OK, 2, 1},
      {"ribbon without bounds", 8, none, ZARN_OK, 0, 0},
      {"ribbon busy", 8, busy, ZARN_EBUSY, 0, 0},
      {"ribbon", 8, own_box, ZARN_OK, 1, 1},
      {"kind 9", 9, own_box, ZARN_OK, 0, 0},
      {"kind 9 error", 9, latched, 34, 0, 0},
      {"kind 9 busy", 9, busy, ZARN_EBUSY, 0, 0},
      {"kind 11", 11, own_box, ZARN_ENOTSUP, 0, 0},
  };
  // Rig, actor and query are new for each row, so that no hold or hit carries over.
  for (const Case& c : cases) {
    auto rig = std::make_unique<CollisionObjectRig>();
    collision_object_rig(rig.get(), COLLISION_MESH_BOXES, WORLD_OBJECT_COLLIDE_ACTOR);
    collision_object_part(rig.get(), -1, kT0, kLo, kHi, 9);
    CollisionActorDouble d;
    collision_actor_double(&d, c.kind, &rig->object);
    c.set(&d.facts);
    Query s;
    s.vertical(0.0f, 0.0f, 5.0f, -5.0f);
    EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), c.rc) << c.name;
    EXPECT_EQ(s.q->count, c.hits) << c.name;
    // Whatever the code, no hold may be left on the actor. The releases below tell whether one was
    // taken at all.
    EXPECT_EQ(d.lifetime.count, 0u) << c.name;
    EXPECT_EQ(d.releases, c.releases) << c.name;
  }
}

TEST(CollisionObjectTest, PathBoxesOnlyInModeOne) {
  ActorOpsScope scope;
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_BOXES, WORLD_OBJECT_COLLIDE_ACTOR);
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, 9);
  CollisionActorDouble d;
  collision_actor_double(&d, 3, &rig->object);
  d.facts.path_type = COLLISION_PATH_STOPPED;
  d.facts.has_sample = 1;
  collision_box(d.facts.sample_box, -10, -10, -10, 10, 10, 10);
  for (int32_t mode : {COLLISION_MODE_ALL, COLLISION_MODE_ACTORS}) {
    Query s;
    s.vertical(0.0f, 0.0f, 50.0f, -50.0f, mode);
    EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK);
    EXPECT_EQ(s.q->count, 0u) << mode;
  }
  Query s;
  s.vertical(0.0f, 0.0f, 50.0f, -50.0f, COLLISION_MODE_PATHS);
  ASSERT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK);
  ASSERT_EQ(s.q->count, 2u);
  EXPECT_FLOAT_EQ(s.q->hits[0].point[2], 10.0f) << "the sample box, not the part box";
  for (uint64_t i = 0; i < 2; ++i) {
    EXPECT_EQ(s.q->hits[i].part, 0);
    EXPECT_EQ(s.q->hits[i].surface, -1);
    EXPECT_EQ(s.q->hits[i].triangle, -1);
    EXPECT_EQ(s.q->hits[i].object, &rig->object);
  }
  EXPECT_EQ(d.releases, 3u) << "held and released in every mode";
  // One slot left for the entry and exit.
  Query full;
  // The pair is not split: with capacity 1 nothing is stored, and the hold on the actor is
  // released on this failure too.
  full.vertical(0.0f, 0.0f, 50.0f, -50.0f, COLLISION_MODE_PATHS, 1);
  EXPECT_EQ(collision_object_test(full.q.get(), &rig->object), ZARN_ENOSPC);
  EXPECT_EQ(full.q->count, 0u);
  EXPECT_EQ(d.releases, 4u);
  // Without a first sample, a reference vector or a shape.
  CollisionActorFacts f = d.facts;
  // Works on a copy, so that d keeps its sample for the calls further down.
  f.has_sample = 0;
  EXPECT_EQ(collision_path_box_test(s.q.get(), &rig->object, &f), ZARN_EINVAL);
  s.q->reference = nullptr;
  EXPECT_EQ(collision_path_box_test(s.q.get(), &rig->object, &d.facts), ZARN_EINVAL);
  s.q->reference = kZero;
  s.q->segment = nullptr;
  EXPECT_EQ(collision_path_box_test(s.q.get(), &rig->object, &d.facts), ZARN_EINVAL);
  // An operations record that cannot be retained.
  d.actor.lifetime = nullptr;
  // There is room again, so the code comes from the missing lifetime and not from a full query. On
  // this route that gives ZARN_EBUSY, while the mesh route answers the same lack with
  // ZARN_ENOTSUP.
  full.q->capacity = 64;
  EXPECT_EQ(collision_object_test(full.q.get(), &rig->object), ZARN_EBUSY);
}

TEST(CollisionObjectTest, PosingActorsAndTheReferenceOnEveryPath) {
  ActorOpsScope scope;
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, 9);
  collision_object_part(rig.get(), 0, kT0, kLo, kHi, 9);
  CollisionActorDouble d;
  // The object is gated by its own box here. The actor still matters, because it places the parts.
  collision_actor_double(&d, 2, &rig->object);
  d.facts.path_type = 1;
  // Own object: part by part; the posed part 1 sits at z 100.
  Query s;
  s.vertical(-10.0f, -10.0f, 150.0f, -5.0f);
  ASSERT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK);
  // When the actor's own object is the one tested, it is asked for each part separately. When it
  // belongs to another object, as further down, one pose call places all the parts.
  EXPECT_EQ(d.part_calls, 2u);
  EXPECT_EQ(d.pose_calls, 0u);
  ASSERT_EQ(s.q->count, 2u);
  EXPECT_FLOAT_EQ(s.q->hits[0].point[2], 0.0f);
  EXPECT_FLOAT_EQ(s.q->hits[1].point[2], 100.0f);
  // Another object: all at once.
  CollisionObjectRig other;
  collision_object_rig(&other, COLLISION_MESH_TRIANGLES, 0);
  d.actor.object = &other.object;
  s.q->count = 0;
  ASSERT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK);
  EXPECT_EQ(d.pose_calls, 1u);
  EXPECT_EQ(d.releases, 2u);
  // A posing failure passes through and still releases.
  d.pose_error = 42;
  // The callback's code comes back unchanged, and the third release shows that the hold is given
  // up on this path as well.
  EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), 42);
  EXPECT_EQ(d.releases, 3u);
  EXPECT_EQ(d.lifetime.count, 0u);
  // The mesh route needs the operations record.
  d.actor.lifetime = nullptr;
  EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_ENOTSUP);

  // Kind 6 on its own object hangs the parts from its base matrix.
  CollisionActorDouble g;
  collision_actor_double(&g, 6, &rig->object);
  // Entry 14 is the z translation, so the parts hang 30 higher and the first hit comes at z 30
  // instead of 0.
  g.base[14] = 30.0f;
  s.q->count = 0;
  ASSERT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK);
  EXPECT_EQ(g.base_calls, 1u);
  ASSERT_EQ(s.q->count, 2u);
  EXPECT_FLOAT_EQ(s.q->hits[0].point[2], 30.0f);
  EXPECT_EQ(g.releases, 1u);
}

TEST(CollisionObjectTest, TheGatherFindsObjectsTheSameWayTwice) {
  ActorOpsScope scope;
  // The gather reaches the object test through this table, so it is installed for the run and the
  // earlier one is put back at the end.
  const CollisionObjectOps* before = collision_object_ops_install(collision_object_ops());
  auto a = std::make_unique<CollisionObjectRig>();
  auto b = std::make_unique<CollisionObjectRig>();
  // The rigs are alike except for the draw keys set below, so their hits lie equally deep and the
  // key has to decide between them.
  for (CollisionObjectRig* r : {a.get(), b.get()}) {
    collision_object_rig(r, COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
    const float at[3] = {100.0f, 100.0f, 100.0f};
    collision_object_part(r, -1, at, kLo, kHi, 4);
    collision_box(r->object.bounds, 0, 0, 0, 200, 200, 200);
  }
  a->object.draw_key = 9;
  b->object.draw_key = 3;
  WorldOctreeRoot roots[8] = {};
  WorldOctreeNode node = {};
  roots[0].cell = {12, 0, 0, 0};
  roots[0].node = &node;
  // The tree's list runs through the objects themselves: the link lives at next inside each
  // object, hence the casts. a stands before b in it.
  OctreeLink* la = (OctreeLink*)(void*)&a->object.next;
  OctreeLink* lb = (OctreeLink*)(void*)&b->object.next;
  node.head[0] = la;
  la->next = lb;
  lb->prev = la;
  CollisionHit first[4];
  for (int run = 0; run < 2; ++run) {
    Query s;
    // The part sits at (100, 100, 100), so the segment meets it at its own (-10, -10). Its surface
    // id 4 lets it through in mode ACTORS.
    s.vertical(90.0f, 90.0f, 150.0f, 50.0f, COLLISION_MODE_ACTORS);
    ASSERT_EQ(collision_query_gather(s.q.get(), roots), ZARN_OK);
    ASSERT_EQ(s.q->count, 2u);
    // Hits are stored in list order, a first, yet the pick below is b, whose key 3 is below 9. The
    // choice in a tie does not depend on which was found first.
    EXPECT_EQ(s.q->hits[0].object, &a->object);
    if (run == 0)
      memcpy(first, s.q->hits, 2 * sizeof(CollisionHit));
    else
      EXPECT_EQ(memcmp(first, s.q->hits, 2 * sizeof(CollisionHit)), 0);
    CollisionHit picked;
    int found = 0;
    ASSERT_EQ(collision_hit_nearest_pick(s.q->hits, s.q->count, 0.0f, &picked, &found), ZARN_OK);
    EXPECT_EQ(picked.object, &b->object) << "equally far: the smaller key";
  }
  collision_object_ops_install(before);
}

TEST(CollisionObjectTest, PartSurfacesFromTheMeshRows) {
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, 12);
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, SURFACE_ID_NONE);
  ActorNeighbourOps ops = *actor_neighbours_unbuilt();
  collision_fill_actor_neighbours(&ops);
  struct Case {
    uint32_t count;
    int32_t part;
    int rc;
    int32_t surface;
  } cases[] = {
      {2, 0, ZARN_OK, 12}, {2, 1, ZARN_OK, -1}, {2, 2, ZARN_ERANGE, -1}, {2, -1, ZARN_ERANGE, -1},
      {COLLISION_RIG_PARTS + 1, 0, ZARN_ENODATA, -1},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that the output is written in each row: it becomes -1 on a failure
    // and also for a part without a surface id, which is no error.
    int32_t surface = 99;
    EXPECT_EQ(ops.object_part_surface(ops.context, &rig->object, c.count, c.part, &surface), c.rc) << c.part;
    EXPECT_EQ(surface, c.surface) << c.part;
  }
  rig->object.collision = nullptr;
  int32_t surface = 0;
  EXPECT_EQ(ops.object_part_surface(ops.context, &rig->object, 1, 0, &surface), ZARN_ENODATA);
  // Without a collision record an object never collides.
  Query s;
  s.vertical(0.0f, 0.0f, 5.0f, -5.0f);
  EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK);
  EXPECT_EQ(s.q->count, 0u);
}

}  // namespace

namespace {

// A part the mode skips still takes its place in the mesh list: the next part reads the
// entry after it.
TEST(CollisionObjectTest, SkippedPartsKeepTheirMeshEntries) {
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
  // Part 0 passes in PATHS and part 2 in ACTORS; part 1 gives no hit in either. If a skipped part
  // did not use up its entry, part 2 would read an earlier one.
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, SURFACE_ID_NONE);
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, 2, false);
  const float lo[3] = {100, -50, -1}, hi[3] = {200, 50, 1};
  collision_object_part(rig.get(), -1, kT0, lo, hi, 8);
  struct Case {
    int32_t mode;
    float x;
    uint64_t hits;
    int32_t part;
  } cases[] = {
      {COLLISION_MODE_ACTORS, 110.0f, 1, 2},
      {COLLISION_MODE_ACTORS, -10.0f, 0, -1},
      {COLLISION_MODE_PATHS, -10.0f, 1, 0},
      {COLLISION_MODE_PATHS, 110.0f, 0, -1},
  };
  for (const Case& c : cases) {
    Query s;
    s.vertical(c.x, -10.0f, 5.0f, -5.0f, c.mode);
    EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK) << c.mode << " " << c.x;
    ASSERT_EQ(s.q->count, c.hits) << c.mode << " " << c.x;
    if (c.hits) {
      EXPECT_EQ(s.q->hits[0].part, c.part);
    }
  }
}

// A scaled object: the sphere meets the part's box and triangle in the part's own space
// (centre and radius halved at scale 2), so a sphere whose world z lies past the part's
// unscaled box still touches it, and one just clear of it does not.
TEST(CollisionObjectTest, SpheresMeetAScaledObjectInItsPartsSpace) {
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
  rig->object.lit.part_scale = 2.0f;
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, 6);
  // At z 3.6 and radius 4 the part sees z 1.8 and radius 2: the centre is above its box, which
  // ends at 1, but the sphere reaches down to -0.2 and so past the triangle at 0. At 4.2 it sees
  // 2.1 and 2, which stops 0.1 short.
  const struct {
    float z, r;
    uint64_t hits;
  } cases[] = {{3.6f, 4.0f, 1}, {-3.6f, 4.0f, 1}, {4.2f, 4.0f, 0}, {1.0f, 1.5f, 1}};
  for (const auto& c : cases) {
    Query s;
    s.sphere(-20.0f, -20.0f, c.z, c.r);
    ASSERT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK) << c.z;
    ASSERT_EQ(s.q->count, c.hits) << c.z;
    if (c.hits) {
      EXPECT_EQ(s.q->hits[0].surface, 6);
    }
  }
}

// An object of more parts than most have (its part matrices no longer fit the test's own
// room): a chain of 24 parts 10 units apart, the last one carrying the triangle, which
// must come back at the chain's end, twice over, the same each time.
TEST(CollisionObjectTest, ALongPartChainHitsAtItsEnd) {
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, 4);
  const int32_t kParts = 24;
  ObjectPart parts[kParts];
  uint32_t rows[kParts][3];
  // Part 0 gets parent -1 and each later part hangs from the one before it, so the offsets add up
  // to 24 x 10 = 240 at the last part, the one that keeps the geometry.
  for (int32_t i = 0; i < kParts; ++i) {
    parts[i] = rig->parts[0];
    parts[i].parent = i - 1;
    parts[i].local[14] = 10.0f;
    parts[i].geometry = i == kParts - 1 ? rig->parts[0].geometry : nullptr;
    memcpy(rows[i], rig->rows[0], sizeof rows[i]);
  }
  // The rig now points into the local arrays. Count, capacity and rows change together, since a
  // part count above either limit would be refused.
  rig->table.parts = parts;
  rig->table.count = kParts;
  rig->table.capacity = kParts;
  rig->mesh.rows = rows;
  rig->mesh.part_count = kParts;
  for (int pass = 0; pass < 2; ++pass) {
    Query s;
    // From 300 down to -10 the segment passes the heights of all 24 parts, 10 to 240, so a hit
    // from another part would show up in count.
    s.vertical(-10.0f, -10.0f, 300.0f, -10.0f);
    ASSERT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK);
    ASSERT_EQ(s.q->count, 1u);
    EXPECT_FLOAT_EQ(s.q->hits[0].point[0], -10.0f);
    EXPECT_FLOAT_EQ(s.q->hits[0].point[2], 10.0f * kParts);
    EXPECT_EQ(s.q->hits[0].part, kParts - 1);
    EXPECT_EQ(s.q->hits[0].surface, 4);
  }
}

}  // namespace

namespace {

TEST(CollisionObjectTest, TwoSidedPartsPushToTheShapesSide) {
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, 4);
  // A sphere centred just below the triangle (normal +z).
  for (uint32_t flags : {0u, (uint32_t)COLLISION_PART_TWO_SIDED}) {
    // Without the flag the push follows the triangle's normal, +z, even for a sphere below it.
    // With the flag it is turned to the sphere's side, -z.
    rig->geometry[0].flags = flags;
    Query below;
    below.sphere(-10.0f, -10.0f, -0.5f, 1.0f);
    ASSERT_EQ(collision_object_test(below.q.get(), &rig->object), ZARN_OK);
    ASSERT_EQ(below.q->count, 1u) << flags;
    EXPECT_EQ(below.q->hits[0].normal[2] < 0.0f, flags != 0) << flags;
  }
  // A sphere whose centre lies outside the part's box still reaches it by its radius.
  Query above;
  // The centre at 1.5 is above the box top at 1, so the check of the part's box has to allow for
  // the radius of 2.
  above.sphere(-10.0f, -10.0f, 1.5f, 2.0f);
  EXPECT_EQ(collision_object_test(above.q.get(), &rig->object), ZARN_OK);
  EXPECT_EQ(above.q->count, 1u);
}

}  // namespace

namespace {

// About one value in six is an odd one. The rest are whole numbers from -200 to 199, close enough
// together for shapes and parts to meet.
float wild(SplitMix64* r) {
  static const float kOdd[] = {0.0f, -0.0f, 1e30f, -1e30f, 1e-30f, __builtin_inff(), -__builtin_inff(),
                               __builtin_nanf("")};
  if (r->below(6) == 0) return kOdd[r->below(8)];
  return (float)((int32_t)r->below(400) - 200);
}

// Random parts, placements, scales and shapes, with NaN, infinities and flat boxes: the
// test returns, and never stores past the capacity.
TEST(CollisionObjectTest, RandomGeometryStaysInsideTheQuery) {
  // The fixed seed gives the same 300 rounds at each run, so a failing round can be found again.
  // Adding or moving a draw changes the rounds after it.
  SplitMix64 r{97};
  for (int round = 0; round < 300; ++round) {
    auto rig = std::make_unique<CollisionObjectRig>();
    const uint32_t kind = 1 + r.below(3);
    collision_object_rig(rig.get(), kind, WORLD_OBJECT_COLLIDE_BOX);
    collision_box(rig->object.bounds, -1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f);
    // About one matrix entry in three is replaced, so a placement may well be skewed, flattened or
    // not invertible.
    for (int i = 0; i < 16; ++i) rig->object.lit.transform[i] = r.below(3) ? rig->object.lit.transform[i] : wild(&r);
    rig->object.lit.part_scale = r.below(4) ? 1.0f : wild(&r);
    const uint32_t parts = 1 + r.below(COLLISION_RIG_PARTS);
    for (uint32_t i = 0; i < parts; ++i) {
      const float t[3] = {wild(&r), wild(&r), wild(&r)};
      float lo[3] = {wild(&r), wild(&r), wild(&r)};
      // Half of the boxes are flat in z. For the others the upper z is random and may lie below
      // the lower one.
      float hi[3] = {lo[0] + 10.0f, lo[1] + 10.0f, r.below(2) ? lo[2] : wild(&r)};
      // The result runs from -1 to i - 1, so the parent is valid and the round is not cut short by
      // that check. Part 0 can get nothing but -1.
      const int32_t parent = (int32_t)r.below(i + 1) - 1;
      collision_object_part(rig.get(), parent, t, lo, hi, r.below(2) ? (uint16_t)5 : (uint16_t)SURFACE_ID_NONE,
                            r.below(4) != 0);
      rig->geometry[i].flags = r.below(2);
    }
    Query s;
    const uint64_t capacity = 1 + r.below(COLLISION_HITS_MAX);
    if (r.below(2))
      s.vertical(wild(&r), wild(&r), wild(&r), wild(&r), (int32_t)r.below(3), capacity);
    else
      s.sphere(wild(&r), wild(&r), wild(&r), 1.0f + (float)r.below(300), (int32_t)r.below(3), capacity);
    // Lift the query box to everything so the parts' own boxes decide.
    for (int i = 0; i < 3; ++i) {
      s.q->box_min[i] = -__builtin_inff();
      s.q->box_max[i] = __builtin_inff();
    }
    // The query starts anywhere from empty to full, so that appending is also tried with no room
    // left.
    s.q->count = r.below((uint32_t)capacity + 1);
    const uint64_t before = s.q->count;
    (void)collision_object_test(s.q.get(), &rig->object);
    // The return code is ignored, as such input may be refused. What matters is that count neither
    // passes the capacity nor drops.
    EXPECT_LE(s.q->count, s.q->capacity) << round;
    EXPECT_GE(s.q->count, before) << round;
  }
}

}  // namespace

namespace {

// A collision volume part: the hit names its volume record and the mesh list, and comes
// back from the part's space.
TEST(CollisionObjectTest, VolumePartsNameTheirRecord) {
  VolumeSpec spec;
  spec.levels = 2;
  const std::vector<uint8_t> bytes = volume_stored(spec);
  VolumeOctree parsed = {};
  uint64_t used = 0;
  ASSERT_EQ(volume_octree_parse(&parsed, 1, nullptr, bytes.data(), bytes.size(), &used), ZARN_OK);
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_VOLUMES, WORLD_OBJECT_COLLIDE_BOX);
  const float far[3] = {0, 0, -500}, up[3] = {0, 0, 100};
  const float lo[3] = {-10, -10, -10}, hi[3] = {10, 10, 10};
  collision_object_part(rig.get(), -1, far, lo, hi, 6);
  collision_object_part(rig.get(), -1, up, lo, hi, 7);
  // The entry is a copy of parsed, which is destroyed once, after the last test that uses its
  // contents. After that just the address of the entry is compared.
  rig->volumes[1] = parsed;  // the second entry: the first part's is never reached
  Query s;
  // The second part sits at z 100, so the centre 108 becomes 8 in its space, the value given to
  // the direct test below.
  s.sphere(0.0f, 0.0f, 108.0f, 4.0f);
  EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK);
  // The same sphere in the part's space, against the volume directly.
  VolumeSphereSet set = {};
  set.main.centre[2] = 8.0f;
  set.main.centre[3] = 1.0f;
  set.main.radius = 4.0f;
  float push[4] = {}, point[4] = {};
  int touched = 0;
  EXPECT_EQ(volume_octree_sphere_test(&parsed, &set, push, point, &touched), ZARN_OK);
  // Comes before the ASSERT lines, which would leave the test without it.
  volume_octree_destroy(&parsed);
  ASSERT_EQ(touched, 1);
  ASSERT_EQ(s.q->count, 1u);
  const CollisionHit& h = s.q->hits[0];
  EXPECT_EQ(h.mesh_record, &rig->volumes[1]);
  EXPECT_EQ(h.mesh_list, (void*)&rig->block.table);
  EXPECT_EQ(h.part, 1);
  EXPECT_EQ(h.surface, 7);
  // The direct test gives the expected values: depth is the length of the push and the normal is
  // the push divided by it. The part is neither turned nor scaled, so the point needs just 100
  // added to z.
  const float length = sqrtf(push[0] * push[0] + push[1] * push[1] + push[2] * push[2]);
  EXPECT_NEAR(h.depth, length, 1e-4f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(h.normal[i], push[i] / length, 1e-4f) << i;
    EXPECT_NEAR(h.point[i], point[i] + (i == 2 ? 100.0f : 0.0f), 1e-3f) << i;
  }
}

}  // namespace

namespace {

// The query's skip direction is a world direction: a part turned upside down faces -z in
// the world, so a direction of -z skips its triangle and +z does not.
TEST(CollisionObjectTest, TheSkipDirectionIsTurnedIntoPartSpace) {
  auto rig = std::make_unique<CollisionObjectRig>();
  collision_object_rig(rig.get(), COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
  collision_object_part(rig.get(), -1, kT0, kLo, kHi, 4);
  // Negating entries 5 and 10 reverses y and z. The query's y of 10 is therefore -10 in the part,
  // which lies over its triangle.
  rig->parts[0].local[5] = -1.0f;  // half a turn about x
  rig->parts[0].local[10] = -1.0f;
  const float down[4] = {0, 0, -1, 0}, up[4] = {0, 0, 1, 0};
  struct Case {
    const float* direction;
    uint64_t hits;
  } cases[] = {{nullptr, 1}, {down, 0}, {up, 1}};
  for (const Case& c : cases) {
    Query s;
    s.sphere(-10.0f, 10.0f, 0.5f, 1.0f);
    // With a null direction no triangle is skipped, which gives the first row its hit.
    s.q->direction = c.direction;
    EXPECT_EQ(collision_object_test(s.q.get(), &rig->object), ZARN_OK);
    EXPECT_EQ(s.q->count, c.hits) << (c.direction ? c.direction[2] : 0.0f);
  }
}

}  // namespace
