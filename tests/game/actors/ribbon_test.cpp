/*
 * Drives a ribbon actor from its parameters through creation, stepping, contacts, collision, its
 * replay record and retirement, against doubles for the mesh and the triangle test. A test
 * normally has RibbonRig make the actor, calls ribbon_update for each step and reads the segments
 * and rails through ribbon_of. The later tests fold or copy the raw bytes of the state after each
 * step, so the order of operations, rounding, NaN payloads and signs of zero all count. Those runs
 * share the thread's floating point environment, the lane switch and the running lane counters, so
 * they reset the first two and compare counters as differences.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "game/actors/world_step.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/ribbon_rig.h"
#include "tests/support/triangle_doubles.h"
#include "tests/support/step_digest.h"

namespace {

// Parameters are set by key number, with a flag that selects the integer or the float argument.
// Key 0 takes the integer 300 and stores it as 300.0f, while key 7 keeps its integer for the
// count. Key 8 is refused with a float, and key 9 is refused even with an integer.
TEST(RibbonParams, DefaultsAndKeys) {
  RibbonParams p;
  ribbon_params_default(&p);
  EXPECT_EQ(p.tension, 500.0f);
  EXPECT_EQ(p.damping, 1.0f);
  EXPECT_EQ(p.stiffness, 2400.0f);
  EXPECT_EQ(p.twist_damping, 0.1f);
  EXPECT_EQ(p.push_gain, 0.1f);
  EXPECT_EQ(p.twist_gain, 10.0f);
  EXPECT_EQ(p.rest, 0.0f);
  EXPECT_EQ(p.count, 16);
  EXPECT_EQ(p.object, -1);
  ASSERT_EQ(ribbon_param_set(&p, 0, true, 300, 0.0f), ZARN_OK);
  EXPECT_EQ(p.tension, 300.0f);
  ASSERT_EQ(ribbon_param_set(&p, 7, true, 40, 0.0f), ZARN_OK);
  EXPECT_EQ(p.count, 40);
  EXPECT_EQ(ribbon_param_set(&p, 8, false, 0, 1.0f), ZARN_EINVAL);
  EXPECT_EQ(ribbon_param_set(&p, 9, true, 0, 0.0f), ZARN_EINVAL);
}

// The refused calls share one object and one actor pointer with the call that succeeds, so a
// refusal that left an actor on the object would make the later creation fail.
TEST(Ribbon, CreationBuildsTheRailsFromTheQuadAndOpensTheMesh) {
  RibbonRig r;
  WorldObject* o = r.object();
  // Starts with bits 1 and 5 set, so the later masked check proves both that creation clears them
  // and that it sets bits 2 and 6: 0x22 becomes 0x44 under the mask 0x66.
  world_object_state_set(o, 0x22);
  RibbonParams p;
  ribbon_params_default(&p);
  Actor* a = nullptr;
  p.count = 1;
  EXPECT_EQ(ribbon_create(&a, &r.rig.context, o, &p), ZARN_EINVAL);
  p.count = 32769;
  EXPECT_EQ(ribbon_create(&a, &r.rig.context, o, &p), ZARN_EOVERFLOW);
  // A valid count again, so that the missing draw context is the one reason left for the next
  // refusal.
  p.count = 16;
  r.rig.world.constants.draw_context = nullptr;
  EXPECT_EQ(ribbon_create(&a, &r.rig.context, o, &p), ZARN_EINVAL) << "no draw context";
  r.rig.world.constants.draw_context = &r.draw_context;
  ASSERT_EQ(ribbon_create(&a, &r.rig.context, o, &p), ZARN_OK);
  EXPECT_EQ(a->kind, RIBBON_KIND);
  EXPECT_EQ(a->klass, RIBBON_CLASS);
  EXPECT_EQ(a->bucket, RIBBON_BUCKET);
  EXPECT_EQ(o->lit.state & 0x66u, 0x44u);
  RibbonActor* k = ribbon_of(a);
  // 16 segments have 15 quads between them, hence 30 triangles, and at ten triangles to a group
  // that makes 3 groups.
  EXPECT_EQ(k->mesh.triangles, 30u);
  EXPECT_EQ(k->mesh.groups, 3u);
  // The simulation holds the twist gain scaled down by a million, not the parameter as it was
  // given.
  EXPECT_EQ(k->sim.twist_gain, 10.0f * 0.000001f);
  // The spacing divides the quad's length by the gaps, not by the segments: 1000 / 15 is about
  // 66.67.
  EXPECT_NEAR(k->sim.length, 1000.0f / 15.0f, 1e-3f);
  // Vertices 0 to 15 are one rail and 16 to 31 the other, so quad i is the triangles (i, i+16,
  // i+1) and (i+16, i+17, i+1).
  const uint32_t quad0[6] = {0, 16, 1, 16, 17, 1};
  EXPECT_EQ(memcmp(k->mesh.indices, quad0, sizeof quad0), 0);
  EXPECT_EQ(k->mesh.positions[15][0], 1000.0f);
  EXPECT_EQ(k->mesh.positions[16][1], 100.0f);
  // The halves are offsets from a segment's centre to its two rails: the quad is 100 wide, so they
  // are -50 and +50 along y.
  EXPECT_EQ(k->half0[1], -50.0f);
  EXPECT_EQ(k->half1[1], 50.0f);
  EXPECT_EQ(k->words[0], x87_bits32(100.0f));
  EXPECT_EQ(k->words[1], 12u);
  ASSERT_EQ(r.mesh.meshes.size(), 1u);
  EXPECT_EQ(r.mesh.meshes[0]->columns, 16u);
  EXPECT_EQ(r.mesh.meshes[0]->rows, 2u);
  EXPECT_EQ(r.mesh.meshes[0]->fills, 1u);
  EXPECT_EQ(r.mesh.meshes[0]->updates, 1u) << "posed once";
  EXPECT_EQ(k->box_registered, 1);
  // The far x is at index 4 here, but at index 3 in a group box, which packs its six floats
  // without a gap.
  EXPECT_EQ(k->box[4], 1000.0f);
  Actor* again = nullptr;
  EXPECT_EQ(ribbon_create(&again, &r.rig.context, o, &p), ZARN_EINVAL) << "the object has an actor";
}

// Six segments give exactly ten triangles, which would fit one group, so no boxes are made. Seven
// give twelve, split into a full group of ten and a second one of two.
TEST(Ribbon, GroupBoxesCoverTenTrianglesFromSevenSegments) {
  RibbonRig r;
  Actor* six = r.make(6);
  Actor* seven = r.make(7);
  ASSERT_NE(six, nullptr);
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(ribbon_of(six)->mesh.groups, 0u);
  const RibbonMesh& m = ribbon_of(seven)->mesh;
  ASSERT_EQ(m.groups, 2u);
  EXPECT_EQ(m.group_boxes[0][0], 0.0f);
  EXPECT_EQ(m.group_boxes[0][3], 1000.0f * 5 / 6) << "triangles 0..9: quads 0..4";
  // The second group is quad 5 alone, so it starts where the first one ends, at 833.3, and runs to
  // the end of the ribbon.
  EXPECT_EQ(m.group_boxes[1][0], 1000.0f * 5 / 6);
  EXPECT_EQ(m.group_boxes[1][3], 1000.0f);
  EXPECT_EQ(m.group_boxes[1][4], 100.0f);
}

TEST(Ribbon, ASixteenSegmentRibbonSagsBetweenFixedEnds) {
  RibbonRig r;
  Actor* a = r.make(16);
  ASSERT_NE(a, nullptr);
  RibbonActor* k = ribbon_of(a);
  // Four floats for each of the 32 vertices, copied before the first step so the ends can be
  // compared bit for bit afterwards.
  std::vector<float> corners(4 * 32);
  memcpy(corners.data(), k->mesh.positions, sizeof(float) * corners.size());
  float mid = 0.0f;
  for (int step = 0; step < 900; ++step) {
    ASSERT_EQ(ribbon_update(a), ZARN_OK) << step;
    // Sampled with 99 steps still to run; the later comparison with this value tells a ribbon at
    // rest from one that is still swinging.
    if (step == 800) mid = k->sim.segments[8].centre[2];
  }
  const RibbonMesh& m = k->mesh;
  // These four are the first and last vertex of each rail, the corners that hold the ribbon up.
  for (uint32_t v : {0u, 15u, 16u, 31u})
    EXPECT_EQ(memcmp(m.positions[v], &corners[4 * v], 16), 0) << "end vertex " << v << " stays at its corner";
  EXPECT_LT(k->sim.segments[8].centre[2], -1.0f) << "the middle sags";
  EXPECT_LT(k->sim.segments[8].centre[2], k->sim.segments[3].centre[2]);
  EXPECT_NEAR(k->sim.segments[8].centre[2], mid, 0.05f) << "and has settled at " << mid;
  EXPECT_EQ(k->sim.segments[0].velocity[2], 0.0f);
  // One update from the pose at creation and one from each of the 900 steps.
  EXPECT_EQ(r.mesh.meshes[0]->updates, 901u);
}

// With two segments both are fixed ends, so there is nothing to integrate. The step must still
// succeed, and the four vertices (64 bytes) must stay identical.
TEST(Ribbon, TwoSegmentsNeverMoveButStillDraw) {
  RibbonRig r;
  Actor* a = r.make(2);
  ASSERT_NE(a, nullptr);
  RibbonActor* k = ribbon_of(a);
  std::vector<float> before(16);
  memcpy(before.data(), k->mesh.positions, sizeof(float) * before.size());
  for (int step = 0; step < 10; ++step) ASSERT_EQ(ribbon_update(a), ZARN_OK);
  EXPECT_EQ(memcmp(k->mesh.positions, before.data(), 64), 0);
  EXPECT_EQ(k->mesh.triangles, 2u);
  int view = 0;
  ASSERT_EQ(actor_draw(a, &r.draw_context, &view, nullptr), ZARN_OK);
  EXPECT_EQ(r.mesh.meshes[0]->draws, 1u);
}

// All the centres start at the same point, so the direction between neighbours has no length to
// divide by. The nonzero rest length still asks for a force along it, which is where a NaN would
// come from.
TEST(Ribbon, AZeroLengthQuadWithARestLengthStaysFinite) {
  RibbonRig r(0.0f, 100.0f);
  Actor* a = r.make(8, 0.5f);
  ASSERT_NE(a, nullptr);
  for (int step = 0; step < 5; ++step) ASSERT_EQ(ribbon_update(a), ZARN_OK);
  const RibbonSegment& s = ribbon_of(a)->sim.segments[4];
  EXPECT_TRUE(isfinite(s.centre[2]));
  EXPECT_LT(s.centre[2], 0.0f) << "gravity still pulls";
}

// A contact names a triangle, and half its index, rounded down, is the segment that takes the
// push. The impulse is multiplied by the push gain: -2000 * 0.1 gives -200 on segment 5.
TEST(Ribbon, AContactOnTriangleTwoIPlusOnePushesSegmentI) {
  RibbonRig r;
  Actor* a = r.make(16);
  RibbonActor* k = ribbon_of(a);
  ControllerContact c = {};
  c.segment = 2 * 5 + 1;
  c.point[0] = 333.0f;
  // y = 50 is the ribbon's centre line, so the contact has no lever arm across the ribbon and the
  // velocity read back at the end carries no share of twist.
  c.point[1] = 50.0f;
  const float impulse[4] = {0, 0, -2000.0f, 0};
  ASSERT_EQ(ribbon_contact_apply(a, &c, impulse), ZARN_OK);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(k->sim.segments[i].push[2], i == 5 ? -200.0f : 0.0f) << i;
  ASSERT_EQ(ribbon_update(a), ZARN_OK);
  EXPECT_EQ(k->sim.segments[5].push[2], 0.0f) << "the step used it up";
  // Segment 10 is the mirror image of segment 5 in a strip of 16, so gravity and tension alone
  // would move the two alike and the difference comes from the push.
  EXPECT_LT(k->sim.segments[5].velocity[2], k->sim.segments[10].velocity[2]);
  // There are 30 triangles, so 30 is the first index out of range and 29 the last valid one; with
  // 29, the null impulse is what gets refused.
  c.segment = 30;
  EXPECT_EQ(ribbon_contact_apply(a, &c, impulse), ZARN_ERANGE);
  EXPECT_EQ(ribbon_motion_get(a, &c), ZARN_ERANGE);
  c.segment = 29;
  EXPECT_EQ(ribbon_contact_apply(a, &c, nullptr), ZARN_EINVAL);
  // A negative index is not an error when motion is asked for: the answer is a zero velocity.
  c.segment = -1;
  EXPECT_EQ(ribbon_motion_get(a, &c), ZARN_OK);
  EXPECT_EQ(c.velocity[2], 0.0f);
  c.segment = 11;
  ASSERT_EQ(actor_motion_get(a, &c), ZARN_OK);
  EXPECT_EQ(c.velocity[2], k->sim.segments[5].velocity[2]) << "the segment's velocity, untwisted";
}

// The mesh double refuses its release once. The first attempt must leave the actor alive and its
// slot filled but marked as retiring, so that it can be tried again while steps are turned away.
TEST(Ribbon, RetirementWaitsForTheMeshAndGivesTheObjectItsBox) {
  RibbonRig r;
  Actor* a = r.make(16);
  WorldObject* o = actor_object(a);
  r.mesh.refuse_release = 1;
  // A second pointer, because a completed retirement clears the one it is given and the test still
  // needs the actor's address in between.
  Actor* slot = a;
  EXPECT_EQ(ribbon_retire(&slot), ZARN_EBUSY);
  EXPECT_EQ(ribbon_update(a), ZARN_EBUSY) << "retiring";
  // Counted after the refused attempt, so the single extra move belongs to the retirement that
  // completes.
  uint32_t moves = r.rig.world.neighbours.moves;
  ASSERT_EQ(ribbon_retire(&slot), ZARN_OK);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(r.rig.world.neighbours.moves, moves + 1);
  EXPECT_EQ(r.mesh.live_meshes(), 0u);
}

// The ribbon is stepped 20 times first, so the record holds a moving state and not just the pose
// from creation.
TEST(RibbonRecord, TheRecordRoundTripsByteForByte) {
  RibbonRig r;
  Actor* a = r.make(9);
  for (int i = 0; i < 20; ++i) ribbon_update(a);
  a->flags = 0x4002;
  MemoryStream first;
  ASSERT_EQ(ribbon_replay_write(a, &first), ZARN_OK);
  // A head of 52 bytes, 80 for each of the nine segments and a tail of 48 make 820.
  ASSERT_EQ(first.bytes.size(), 52u + 80u * 9 + 48u);
  EXPECT_EQ(load_le16(first.bytes.data()), RIBBON_CLASS);
  EXPECT_EQ(load_le32(first.bytes.data() + 16), 9u);
  WorldObject* o = actor_object(a);
  // The object can carry one actor at a time, so the original has to go before the record can be
  // read back onto it.
  Actor* slot = a;
  ASSERT_EQ(ribbon_retire(&slot), ZARN_OK);
  MemoryStream copy = first;
  Actor* back = nullptr;
  ASSERT_EQ(ribbon_replay_read(&back, &r.rig.context, 1, &copy), ZARN_OK);
  EXPECT_EQ(back->flags, 0x4002u);
  EXPECT_EQ(o->actor, back);
  MemoryStream second;
  ASSERT_EQ(ribbon_replay_write(back, &second), ZARN_OK);
  ASSERT_EQ(second.bytes.size(), first.bytes.size());
  // The comparison covers bytes 0 to 11 and everything from 16 on; the four bytes from offset 12
  // are left out of it.
  EXPECT_EQ(memcmp(first.bytes.data(), second.bytes.data(), 12), 0);
  EXPECT_EQ(memcmp(first.bytes.data() + 16, second.bytes.data() + 16, first.bytes.size() - 16), 0);
}

TEST(RibbonRecord, TheReaderRefusesShortStreamsAndBusyWorlds) {
  RibbonRig r;
  Actor* a = r.make(5);
  MemoryStream s;
  ASSERT_EQ(ribbon_replay_write(a, &s), ZARN_OK);
  const std::vector<uint8_t> good = s.bytes;
  Actor* slot = a;
  ASSERT_EQ(ribbon_retire(&slot), ZARN_OK);
  // Reads a private copy of the bytes and retires whatever was made, so the object is free again
  // for the next case.
  auto read = [&](std::vector<uint8_t> bytes, uint32_t bucket) {
    MemoryStream m;
    m.bytes = std::move(bytes);
    Actor* out = nullptr;
    int rc = ribbon_replay_read(&out, &r.rig.context, bucket, &m);
    if (out) ribbon_retire(&out);
    return rc;
  };
  EXPECT_EQ(read(good, 8), ZARN_EINVAL);
  r.rig.registry.stepping_rate = 90;
  EXPECT_EQ(read(good, 1), ZARN_EBUSY);
  r.rig.registry.stepping_rate = 0;
  MemoryStream short_stream;
  // One byte short: after the head, five segments need 80 * 5 + 48 = 448 bytes and 447 are left.
  // The reader must compare the size before it takes anything past the head.
  short_stream.bytes.assign(good.begin(), good.end() - 1);
  Actor* none = nullptr;
  EXPECT_EQ(ribbon_replay_read(&none, &r.rig.context, 1, &short_stream), ZARN_ENODATA) << "under 80 n + 48";
  EXPECT_EQ(short_stream.read_at, (size_t)RIBBON_RECORD_HEAD) << "refused before any segment is read";
  EXPECT_EQ(r.rig.live(1), 0u);
  std::vector<uint8_t> bad = good;
  // Offset 16 holds the segment count, which passes through the same limits as at creation: 1 is
  // too few and 40000 is past 32768.
  store_le32(bad.data() + 16, 1);
  EXPECT_EQ(read(bad, 1), ZARN_EINVAL);
  store_le32(bad.data() + 16, 40000);
  EXPECT_EQ(read(bad, 1), ZARN_EOVERFLOW);
  bad = good;
  // Offset 8 holds the object's handle, and this one resolves to no object.
  store_le32(bad.data() + 8, 9999u << 8);
  EXPECT_EQ(read(bad, 1), ZARN_ENODEV);
  // The untouched record still loads after all the refusals, which shows that none of them left
  // the object occupied.
  EXPECT_EQ(read(good, 1), ZARN_OK);
  EXPECT_EQ(r.mesh.live_meshes(), 0u);
}

}  // namespace

namespace {

// Joins a ribbon rig to a recording triangle test and a query whose box takes in everything, so
// nothing is culled until a test narrows the box. The double is installed by address and tests
// change it afterwards, so the rig must stay where it was built.
struct CollideRig {
  RibbonRig r;
  TriangleTestDouble tests;
  CollisionQuery q = {};
  CollisionSpheres spheres = {};
  CollideRig() {
    triangle_double_install(&tests);
    q.capacity = 64;
    q.mode = COLLISION_MODE_ACTORS;
    q.spheres = &spheres;
    for (int k = 0; k < 3; ++k) {
      q.box_min[k] = -1.0e9f;
      q.box_max[k] = 1.0e9f;
    }
  }
  ~CollideRig() { triangle_double_uninstall(&tests); }
  Actor* make(int32_t n) {
    Actor* a = r.make(n);
    if (!a) return nullptr;
    WorldObject* o = ribbon_of(a)->object;
    // Scale and translation differ from the neutral values, so a hit that skipped either
    // conversion would show in the results.
    o->lit.part_scale = 2.0f;
    o->lit.transform[12] = 10.0f;  // moved along x
    return a;
  }
};

}  // namespace

TEST(RibbonCollide, HitsComeBackInWorldSpaceWithTheObjectAndItsLastPart) {
  CollideRig c;
  Actor* a = c.make(16);
  ASSERT_NE(a, nullptr);
  c.tests.touching = {11};
  c.q.count = 3;
  ASSERT_EQ(ribbon_collide(a, &c.q), ZARN_OK);
  EXPECT_EQ(c.tests.shape, 1);
  // The room passed on is what remains of the list: 64 - 3 = 61. The new hit then lands at index
  // 3, behind those already there.
  EXPECT_EQ(c.tests.room, 61u);
  EXPECT_EQ(c.tests.inverse_scale, 0.5f);
  EXPECT_EQ(c.tests.matrix[12], 10.0f);
  ASSERT_EQ(c.q.count, 4u);
  const CollisionHit& h = c.q.hits[3];
  const RibbonActor* k = ribbon_of(a);
  EXPECT_EQ(h.triangle, 11);
  // Triangle 11 starts at index 33, three indices to a triangle.
  EXPECT_EQ(h.point[0], k->mesh.positions[k->mesh.indices[33]][0] + 10.0f) << "moved by the object";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.normal[i], k->mesh.normals[11][i]) << "turned, not moved: " << i;
  EXPECT_EQ(h.object, k->object);
  EXPECT_EQ(h.part, 0) << "the quad model has one part";
  EXPECT_EQ(h.surface, 7);
  EXPECT_EQ(h.source_kind, (int32_t)COLLISION_SOURCE_OBJECT);
  // One shape is set at a time, and the double reports which kind it was given. Each of the three
  // calls appends one hit, taking the count from 3 to 6.
  c.q.spheres = nullptr;
  MotionSegment segment = {};
  c.q.segment = &segment;
  ASSERT_EQ(ribbon_collide(a, &c.q), ZARN_OK);
  EXPECT_EQ(c.tests.shape, 2);
  c.q.segment = nullptr;
  c.q.volume = &segment;
  ASSERT_EQ(ribbon_collide(a, &c.q), ZARN_OK);
  EXPECT_EQ(c.tests.shape, 3);
  EXPECT_EQ(c.q.count, 6u);
}

TEST(RibbonCollide, GroupBoxesSkipTenTrianglesAndShortRibbonsTestEveryOne) {
  CollideRig c;
  Actor* six = c.make(6);
  Actor* seven = c.make(7);
  ASSERT_NE(six, nullptr);
  ASSERT_NE(seven, nullptr);
  // The first group ends at 833.3, or about 843 once the object has moved it by 10, so this box
  // misses it and meets the second group.
  c.q.box_min[0] = 900.0f;  // only the far end
  ASSERT_EQ(ribbon_collide(six, &c.q), ZARN_OK);
  EXPECT_EQ(c.tests.tested.size(), 10u) << "no groups: every triangle";
  ASSERT_EQ(ribbon_collide(seven, &c.q), ZARN_OK);
  ASSERT_EQ(c.tests.tested.size(), 2u) << "the second group only";
  EXPECT_EQ(c.tests.tested[0], 10u);
}

TEST(RibbonCollide, BadQueriesAndFullLists) {
  CollideRig c;
  Actor* a = c.make(4);
  ASSERT_NE(a, nullptr);
  // All six triangles of a four-segment ribbon are hit, so room for six is the exact boundary: 3
  // of 8 used leaves five and is refused, 2 of 8 leaves six and fills the list.
  c.tests.touching = {0, 1, 2, 3, 4, 5};
  c.q.mode = 1;
  EXPECT_EQ(ribbon_collide(a, &c.q), ZARN_OK);
  EXPECT_EQ(c.tests.calls, 0u) << "not asking for actor geometry";
  c.q.mode = COLLISION_MODE_ACTORS;
  struct Case {
    uint64_t capacity, count;
    int want;
  } cases[] = {{129, 0, ZARN_EINVAL}, {8, 9, ZARN_EINVAL}, {8, 3, ZARN_ENOSPC}, {8, 2, ZARN_OK}};
  for (const Case& k : cases) {
    c.q.capacity = k.capacity;
    c.q.count = k.count;
    EXPECT_EQ(ribbon_collide(a, &c.q), k.want) << k.capacity << " " << k.count;
  }
  EXPECT_EQ(c.q.count, 8u);
  c.q.count = 0;
  c.q.spheres = nullptr;
  EXPECT_EQ(ribbon_collide(a, &c.q), ZARN_EINVAL) << "no shape";
  c.q.spheres = &c.spheres;
  // From here on each case spoils one thing and puts it back before the next, so every refusal has
  // a single cause.
  c.tests.table_parts = 0;
  EXPECT_EQ(ribbon_collide(a, &c.q), ZARN_ENODATA) << "part table shorter than the model's";
  c.tests.table_parts = 64;
  ribbon_of(a)->object->lit.part_scale = 0.0f;
  EXPECT_EQ(ribbon_collide(a, &c.q), ZARN_EINVAL) << "scale 0";
  ribbon_of(a)->object->lit.part_scale = 1.0f;
  c.tests.error = ZARN_EIO;
  EXPECT_EQ(ribbon_collide(a, &c.q), ZARN_EIO);
  EXPECT_EQ(c.q.count, 0u);
  c.tests.error = 0;
  ribbon_of(a)->retiring = 1;
  EXPECT_EQ(ribbon_collide(a, &c.q), ZARN_EBUSY);
  ribbon_of(a)->retiring = 0;
}

namespace {

// Everything a step leaves behind: the segments, the rails, normals, group boxes and box.
uint64_t ribbon_digest(const RibbonActor* k, uint64_t h) {
  // Sizes follow the layout: two 16-byte rail vertices per segment, one 16-byte normal per
  // triangle and six floats per group box. Hashing raw bytes tells -0 from +0, which a float
  // comparison would not.
  const RibbonMesh& m = k->mesh;
  h = fnv(h, k->sim.segments, sizeof(RibbonSegment) * (size_t)k->sim.count);
  h = fnv(h, m.positions, 32 * m.count);
  h = fnv(h, m.normals, 16 * m.triangles);
  if (m.groups) h = fnv(h, m.group_boxes, 24 * m.groups);
  return fnv(h, k->box, sizeof k->box);
}

}  // namespace

namespace {

// 600 steps, pushed and twisted along the way, folded into one digest.
uint64_t six_hundred_steps(int32_t n, float rest) {
  RibbonRig r;
  Actor* a = r.make(n, rest);
  EXPECT_NE(a, nullptr);
  // A function that returns a value cannot use the ASSERT macros, so the null case has to leave by
  // hand.
  if (!a) return 0;
  RibbonActor* k = ribbon_of(a);
  // Moves the object sideways so that the transform takes part in the boxes.
  k->object->lit.transform[13] = 20.0f;
  uint64_t h = 0xCBF29CE484222325ull;
  for (int step = 0; step < 600; ++step) {
    if (step % 100 == 0) {
      ControllerContact contact = {};
      // The six pushes go to triangles 0 to 5 in turn, and the remainder keeps the index valid on
      // very short strips.
      contact.segment = (step / 100) % (2 * (n - 1));
      contact.point[0] = 300.0f;
      contact.point[1] = 60.0f;
      contact.point[2] = 25.0f;
      const float impulse[4] = {100.0f, 40000.0f, -2000.0f, 0.5f};
      EXPECT_EQ(ribbon_contact_apply(a, &contact, impulse), ZARN_OK);
    }
    EXPECT_EQ(ribbon_update(a), ZARN_OK) << step;
    // Each digest is the seed of the next, so a difference in any step carries through to the end.
    h = ribbon_digest(k, h);
  }
  return h;
}

struct DigestCase {
  int32_t n;
  float rest;
  uint64_t want;
};
// Both digest tests use these same values, so the strict and the packed code must agree to the
// bit. The case of 7 is below the packed minimum of 8 segments.
const DigestCase kDigestCases[] = {
    {16, 0.0f, 0x8a771a678bfddb65ull}, {7, 0.5f, 0x0ff526a66c4aea16ull}, {40, 0.0f, 0x34550db7a32069f4ull}};

}  // namespace

// Pinned digests of 600 steps: any change to the arithmetic's order or rounding shows here.
TEST(Ribbon, SixHundredStepsGiveThePinnedDigests) {
  for (const DigestCase& c : kDigestCases) {
    const uint64_t h = six_hundred_steps(c.n, c.rest);
    EXPECT_EQ(h, c.want) << c.n << " segments: 0x" << std::hex << h;
  }
}

// The same runs on a thread that knows inexact, where the packed step and pose take over
// from the first step on (not below 8 segments, and the step not with a rest length).
TEST(RibbonLanes, ThePackedStepsGiveThePinnedDigests) {
  for (const DigestCase& c : kDigestCases) {
    ASSERT_EQ(x87_environment_init(), 1);
    const RibbonLaneCounts before = ribbon_lane_counts();
    const uint64_t h = six_hundred_steps(c.n, c.rest);
    EXPECT_EQ(h, c.want) << c.n << " segments: 0x" << std::hex << h;
    const RibbonLaneCounts after = ribbon_lane_counts();
    EXPECT_EQ(after.redone, before.redone) << c.n;
    // Every update has a step and a pose, so 600 updates can give about 1200 packed runs; the
    // bound leaves a little slack. Below 8 segments none are required.
    EXPECT_GE(after.packed - before.packed, c.n >= 8 ? 1190u : 0u) << c.n;
  }
  x87_environment_init();
}

namespace {

struct StepFlags {
  uint32_t sw, mx;
  uint8_t mirror;
};

void append(std::vector<uint8_t>* out, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out->insert(out->end(), b, b + n);
}

// Every byte a step leaves: segments, working accelerations, rails, normals, boxes, the
// upload, the answer and both units' flags with the thread's mirror.
void step_bytes(const RibbonActor* k, int rc, std::vector<uint8_t>* out) {
  // The answer is passed as an argument, so the update has finished before any byte is copied
  // here.
  const RibbonMesh& m = k->mesh;
  const size_t n = (size_t)k->sim.count;
  append(out, k->sim.segments, sizeof(RibbonSegment) * n);
  append(out, k->sim.accelerations, 16 * n);
  append(out, k->sim.angular, 4 * n);
  append(out, m.positions, 32 * n);
  append(out, m.normals, 16 * m.triangles);
  if (m.groups) append(out, m.group_boxes, 24 * m.groups);
  append(out, k->box, sizeof k->box);
  append(out, k->upload, 24 * n);
  // The mask keeps the six exception flags of the x87 status word and drops the stack position and
  // condition codes. The fields are appended one at a time because the struct ends in padding
  // bytes with no defined value.
  const StepFlags f = {x87_read_status_word() & 0x3Fu, x87_read_mxcsr(), x87_known_flags};
  append(out, &rc, sizeof rc);
  append(out, &f.sw, sizeof f.sw);
  append(out, &f.mx, sizeof f.mx);
  append(out, &f.mirror, sizeof f.mirror);
}

// One way to spoil a healthy ribbon: the seed runs after creation and before the first step.
struct Hostile {
  const char* name;
  int32_t n;
  void (*seed)(RibbonActor* k);
  bool one_chunk = false;  // the value stays in one chunk of the step, the others packed
};

float bits(uint32_t b) { return x87_from_bits32(b); }

const Hostile kHostile[] = {
    {"a NaN centre", 16, [](RibbonActor* k) { k->sim.segments[5].centre[2] = bits(0x7FC01234u); }},
    {"two NaNs meeting", 16,  // the strict rule keeps the larger payload, the packed one the first
     [](RibbonActor* k) {
       // The payloads differ, so the NaN that survives shows which rule chose it.
       k->sim.segments[5].centre[0] = bits(0x7FC00001u);
       k->sim.segments[6].centre[0] = bits(0xFFC12345u);
     }},
    {"a signalling NaN centre", 16, [](RibbonActor* k) { k->sim.segments[12].centre[0] = bits(0xFF800001u); }},
    {"an infinite velocity", 16, [](RibbonActor* k) { k->sim.segments[7].velocity[0] = INFINITY; }},
    {"a huge centre", 40, [](RibbonActor* k) { k->sim.segments[3].centre[1] = 1.0e38f; }},
    {"a tiny velocity", 16, [](RibbonActor* k) { k->sim.segments[9].velocity[2] = 1.0e-38f; }},
    {"a denormal velocity", 16, [](RibbonActor* k) { k->sim.segments[6].velocity[1] = bits(0x00000003u); }},
    {"a denormal angle", 16, [](RibbonActor* k) { k->sim.segments[4].angle = bits(0x80000005u); }},
    {"an angle beyond the sine's range", 16, [](RibbonActor* k) { k->sim.segments[8].angle = 1.0e38f; }},
    {"signed zeros", 16,
     [](RibbonActor* k) {
       k->sim.segments[10].rate = -0.0f;
       k->sim.segments[2].push[0] = -0.0f;
       k->sim.segments[11].velocity[1] = -0.0f;
     }},
    {"signed zeros tied at the boxes' lower ends", 16,  // the first of equal bounds stays
     [](RibbonActor* k) {
       k->sim.segments[0].centre[0] = -0.0f;
       k->half0[0] = -0.0f;
       // When rounding to nearest, a sum of zeros is -0 only if every term is -0, so the terms
       // that feed x must be negative zeros too or the sign would be lost on the way to the box.
       float* t = k->object->lit.transform;
       t[4] = t[8] = t[12] = -0.0f;
     }},
    {"every segment twisted", 40,
     [](RibbonActor* k) {
       for (int32_t i = 0; i < k->sim.count; ++i) k->sim.segments[i].twist = 0.0001f * (float)(i % 7);
     }},
    {"a huge tension", 16, [](RibbonActor* k) { k->sim.tension = 1.0e38f; }},
    {"a NaN damping", 16, [](RibbonActor* k) { k->sim.damping = NAN; }},
    {"a NaN in the transform", 16, [](RibbonActor* k) { k->object->lit.transform[5] = NAN; }},
    {"a huge transform", 16, [](RibbonActor* k) { k->object->lit.transform[0] = 1.0e36f; }},
    // Longer strips run in chunks: only the chunk that meets the value is run strictly.
    {"a tiny velocity in one chunk of four", 230, [](RibbonActor* k) { k->sim.segments[100].velocity[2] = 1.0e-38f; },
     true},
    {"NaNs at a chunk's edges", 230,
     [](RibbonActor* k) {
       k->sim.segments[64].centre[0] = NAN;
       // This value and the next have an empty exponent field, so they are denormals and not NaNs;
       // the next one is half the smallest normal float.
       k->sim.segments[129].velocity[1] = bits(0x00000003u);
       k->sim.segments[226].angle = bits(0x00400000u);
     }},
    {"a denormal push across the strip before a short last chunk", 68,
     [](RibbonActor* k) { k->sim.segments[63].push[1] = 1.0e-40f; }},
    {"an infinite segment length", 16, [](RibbonActor* k) { k->sim.length = INFINITY; }},
    {"coincident centres", 16,
     [](RibbonActor* k) {
       for (int32_t i = 0; i < k->sim.count; ++i) memcpy(k->sim.segments[i].centre, k->sim.segments[0].centre, 16);
       memset(k->half0, 0, sizeof k->half0);
     }},
};

// Makes the same ribbon with the packed code on or off and returns the bytes of four steps. The
// lane switch outlives the call, so it is turned on again at the end, after the rig is gone.
std::vector<uint8_t> hostile_run(const Hostile& c, bool lanes) {
  ribbon_lanes_enable(lanes);
  std::vector<uint8_t> out;
  {
    RibbonRig r;
    Actor* a = r.make(c.n);
    EXPECT_NE(a, nullptr);
    if (a) {
      RibbonActor* k = ribbon_of(a);
      // Reset after creation, so that flags raised while building the ribbon do not reach the
      // recorded bytes.
      x87_environment_init();
      x87_raise_flags(X87_FLAG_INEXACT);  // a game thread after its first step
      c.seed(k);
      // Several steps let the value spread from its segment to the neighbours.
      for (int step = 0; step < 4; ++step) step_bytes(k, ribbon_update(a), &out);
    }
  }
  ribbon_lanes_enable(true);
  x87_environment_init();
  return out;
}

}  // namespace

TEST(RibbonLanes, HostileValuesGiveTheBytesAndFlagsOfTheStrictSteps) {
  const RibbonLaneCounts before = ribbon_lane_counts();
  for (const Hostile& c : kHostile) {
    const RibbonLaneCounts at_start = ribbon_lane_counts();
    const std::vector<uint8_t> packed = hostile_run(c, true);
    // Taken before the strict run, so the counts describe the packed run alone.
    const RibbonLaneCounts at_end = ribbon_lane_counts();
    if (c.one_chunk) {
      // More than four packed runs for each one redone shows that the rest of the strip stayed
      // packed; the next check shows that the value really did force a strict run.
      EXPECT_GT(at_end.packed - at_start.packed, 4 * (at_end.redone - at_start.redone)) << c.name;
      EXPECT_GT(at_end.redone, at_start.redone) << c.name;
    }
    const std::vector<uint8_t> strict = hostile_run(c, false);
    // The scan below indexes both arrays by the length of the first, so unequal sizes must stop
    // the test here.
    ASSERT_EQ(packed.size(), strict.size()) << c.name;
    size_t at = 0;
    while (at < packed.size() && packed[at] == strict[at]) ++at;
    EXPECT_EQ(at, packed.size()) << c.name << ": first difference at byte " << at;
  }
  const RibbonLaneCounts after = ribbon_lane_counts();
  // Without these two checks the comparison would also pass if the packed code never ran or never
  // had to fall back.
  EXPECT_GT(after.packed, before.packed);
  EXPECT_GT(after.redone, before.redone);
}
