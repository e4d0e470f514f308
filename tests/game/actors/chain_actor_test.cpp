/*
 * Exercises chain actors from spawn to retirement: building nodes and curves, taking contacts,
 * stepping the anchored and hanging variants, answering rail queries and giving back borrowed
 * objects. Tests that need a world build a ChainRig, create a chain through chain_spawn or the
 * rig's spawn, and then compare the ChainActor's fields with values worked out by hand. State
 * passes between calls inside the chain: a contact only stores impulses, and a later step turns
 * them into velocity, which moves a node one step after that. The rig's switches make octree
 * operations fail, so the tests can also check which errors stay latched and what is rolled back.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "game/actors/chain_actor.h"
#include "game/actors/world_step.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/chain_rig.h"

namespace {

ChainActor* chain(Actor* a) { return chain_of(a); }

// Builds a contact with the remaining fields zeroed. Without a point the position is the origin,
// which suffices where segment and parameter alone decide the result; the hanging tests pass a
// point because the lever arm is measured from it. The 12 bytes copied are x, y and z, and w is
// set to 1 separately.
ControllerContact contact_at(int32_t segment, float t, const float point[3] = nullptr) {
  ControllerContact c = {};
  c.segment = segment;
  c.parameter = t;
  if (point) memcpy(c.point, point, 12);
  c.point[3] = 1.0f;
  return c;
}

TEST(ChainSpawn, TooFewNodesFailsAndLeavesNoChain) {
  ChainRig r;
  uint64_t borrows_before = 0;
  WorldObject* a = r.object_at(0, 0, 0);
  WorldObject* b = r.object_at(100, 0, 0);
  WorldObject* own = r.object_at(0, 0, 0);
  ChainSpawnParams p = r.params({a, b});
  Actor* slot = nullptr;
  // Starts at 1 so that the later check for 0 proves the failing spawn wrote the flag itself.
  int created = 1;
  EXPECT_EQ(chain_spawn(&slot, &created, &r.rig.context, own, CHAIN_ANCHORED, &p), ZARN_ENODATA);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(own->actor, nullptr);
  EXPECT_EQ(r.borrows(own), borrows_before);
  EXPECT_EQ(a->borrows, 0u);
  EXPECT_EQ(r.rig.live(1), 0u);
  EXPECT_EQ(r.rig.registry.class_counts[CHAIN_CLASS_ANCHORED], 0u);
}

TEST(ChainSpawn, RefusalsLeaveNoChain) {
  // One way for a spawn to fail, with the status it must return. The name selects which input is
  // spoiled below and labels the trace if an expectation fails.
  struct Case {
    const char* name;
    int expected;
  };
  for (Case c : {Case{"unresolved", ZARN_ENODEV}, Case{"octree", ZARN_ENOMEM}, Case{"variant", ZARN_EINVAL}}) {
    SCOPED_TRACE(c.name);
    // A fresh rig per case keeps a spoiled handle table or octree switch from reaching the next
    // case, and lets the borrow and live counts be compared with plain zero.
    ChainRig r;
    std::vector<WorldObject*> nodes = {r.object_at(0, 0, 0), r.object_at(100, 0, 0), r.object_at(200, 0, 0)};
    WorldObject* own = r.object_at(0, 0, 0);
    ChainSpawnParams p = r.params(nodes);
    uint32_t variant = CHAIN_ANCHORED;
    if (!strcmp(c.name, "unresolved")) p.handles[5] = 0x7F00;  // slot 127 of table 0
    if (!strcmp(c.name, "octree")) r.rig.world.neighbours.insert_ok = false;
    if (!strcmp(c.name, "variant")) variant = 2;
    Actor* slot = nullptr;
    int created = 0;
    EXPECT_EQ(chain_spawn(&slot, &created, &r.rig.context, own, variant, &p), c.expected);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(own->actor, nullptr);
    EXPECT_EQ(r.borrows(own), 0u);
    for (WorldObject* o : nodes) EXPECT_EQ(o->borrows, 0u);
    EXPECT_EQ(r.rig.live(1), 0u);
  }
}

// Spawns from a sparse handle table and checks the packed result. Nodes sit in handle slots 0, 4
// and 7 but must come out as nodes 0, 1 and 2 in slot order.
TEST(ChainSpawn, BuildsNodesCurvesAndBox) {
  ChainRig r;
  std::vector<WorldObject*> nodes = {r.object_at(0, 0, 500), r.object_at(100, 0, 500), r.object_at(250, 40, 450)};
  WorldObject* own = r.object_at(0, 0, 0);
  ChainSpawnParams p = r.params(nodes, 3.0f, 0.25f, 2.0f);
  p.handles[1] = UINT32_MAX;  // empty slots are skipped
  p.handles[4] = r.handle_of(nodes[1]);
  p.handles[7] = r.handle_of(nodes[2]);
  p.handles[2] = UINT32_MAX;
  p.mask = 6;
  Actor* slot = nullptr;
  int created = 0;
  // Taken before the spawn, because the check further down is on the difference: a chain enters
  // the octree once, as a single box, not once per node.
  uint32_t inserts = r.rig.world.neighbours.inserts;
  ASSERT_EQ(chain_spawn(&slot, &created, &r.rig.context, own, CHAIN_ANCHORED, &p), ZARN_OK);
  ASSERT_EQ(created, 1);
  ChainActor* ch = chain(slot);
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(slot->klass, CHAIN_CLASS_ANCHORED);
  EXPECT_EQ(slot->bucket, CHAIN_BUCKET);
  EXPECT_EQ(slot->kind, CHAIN_ANCHORED);
  EXPECT_EQ(own->actor, slot);
  EXPECT_TRUE(own->lit.state & WORLD_OBJECT_SET_MEMBER) << "the own object joins the registry's object set";
  EXPECT_EQ(ch->count, 3u);
  EXPECT_EQ(ch->rail_mask, 6u);
  EXPECT_EQ(ch->k, 3.0f);
  EXPECT_EQ(ch->c, 0.25f);
  EXPECT_EQ(ch->g, 2.0f);
  EXPECT_EQ(ch->entry.word, CHAIN_ENTRY_WORD);
  EXPECT_EQ(ch->nodes[2].position[0], 250.0f);
  EXPECT_EQ(ch->nodes[2].rest[1], 40.0f);
  EXPECT_EQ(ch->nodes[1].handle, r.handle_of(nodes[1]));
  for (WorldObject* o : nodes) EXPECT_EQ(o->borrows, 1u);
  EXPECT_EQ(r.borrows(own), 1u);
  // Minimum corner, then maximum corner, each with w = 1. The box is the nodes' extent widened by
  // 200 on each axis: x runs over 0..250 and gives -200..450, y over 0..40 gives -200..240, and z
  // over 450..500 gives 250..700.
  const float box[8] = {-200, -200, 250, 1, 450, 240, 700, 1};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(ch->bounds[k], box[k]) << k;
  EXPECT_EQ(r.rig.world.neighbours.inserts, inserts + 1);
  // The curve passes through its nodes: the first segment uses node 0 twice.
  const float* last = ch->curves[1].rows[0];
  float end[3];
  // Rows hold the cubic's coefficients from the highest power (row 0) down to the constant (row
  // 3), so their plain sum is the curve at t = 1. For the last segment that has to be node 2, at
  // (250, 40).
  for (int k = 0; k < 3; ++k)
    end[k] = last[k] + ch->curves[1].rows[1][k] + ch->curves[1].rows[2][k] + ch->curves[1].rows[3][k];
  EXPECT_FLOAT_EQ(end[0], 250.0f);
  EXPECT_FLOAT_EQ(end[1], 40.0f);
  EXPECT_EQ(ch->curves[0].rows[3][0], 0.0f);
  EXPECT_EQ(ch->curves[0].rows[2][0], 50.0f);  // -0.5 P0 + 0.5 P2 with P0 = node 0
  // Node positions carry w = 1, so the w column must reduce to the constant 1 and leave nothing in
  // the cubic term.
  EXPECT_EQ(ch->curves[0].rows[3][3], 1.0f);
  EXPECT_EQ(ch->curves[0].rows[0][3], 0.0f);
}

// In a hanging chain rest is an offset to the following node and not an anchor position as in the
// anchored variant. The rig places node i at (100 i, 0, -100 i), so the first three nodes hold
// (100, 0, -100), and the last, which has no successor, holds zero.
TEST(ChainSpawn, HangingLinksHoldTheOffsetsToTheNextNode) {
  ChainRig r;
  Actor* a = r.spawn(CHAIN_HANGING, 4);
  ASSERT_NE(a, nullptr);
  ChainActor* ch = chain(a);
  EXPECT_EQ(a->klass, CHAIN_CLASS_HANGING);
  EXPECT_EQ(ch->retained, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ch->nodes[i].rest[0], 100.0f);
    EXPECT_EQ(ch->nodes[i].rest[2], -100.0f);
  }
  EXPECT_EQ(ch->nodes[3].rest[0], 0.0f);
}

// Covers what a spawn does when the target object is already taken. The outcome depends on the
// actor found there: it is handed back, replaced, left in place with ZARN_OK and no chain, or
// refused with an error.
TEST(ChainSpawn, AnObjectWithAnActorAlready) {
  ChainRig r;
  Actor* first = r.spawn(CHAIN_ANCHORED, 3);
  ASSERT_NE(first, nullptr);
  WorldObject* own = actor_object(first);
  std::vector<WorldObject*> nodes = {r.object_at(0, 0, 0), r.object_at(1, 0, 0), r.object_at(2, 0, 0)};
  ChainSpawnParams p = r.params(nodes);
  // Same variant: the chain it has.
  Actor* slot = nullptr;
  // Set to 1 so the check sees the reuse path clear it; the caller can tell a reused chain from a
  // new one only by this flag, since both return ZARN_OK and fill the slot.
  int created = 1;
  EXPECT_EQ(chain_spawn(&slot, &created, &r.rig.context, own, CHAIN_ANCHORED, &p), ZARN_OK);
  EXPECT_EQ(slot, first);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(r.rig.live(1), 1u);
  // The other variant takes its place.
  slot = nullptr;
  EXPECT_EQ(chain_spawn(&slot, &created, &r.rig.context, own, CHAIN_HANGING, &p), ZARN_OK);
  EXPECT_EQ(created, 1);
  EXPECT_EQ(own->actor, slot);
  EXPECT_EQ(slot->kind, CHAIN_HANGING);
  // Still one live actor and, below, one borrow on the object: the old chain was retired before
  // the new one took over, so nothing is counted twice.
  EXPECT_EQ(r.rig.live(1), 1u);
  EXPECT_EQ(r.borrows(own), 1u);
  // Classes 6, 9 and 22 are left alone.
  for (uint32_t klass : {6u, 9u, 22u}) {
    WorldObject* other = r.object_at(0, 0, 0);
    Actor* t = r.rig.generic_source(other, klass);
    ASSERT_NE(t, nullptr);
    slot = nullptr;
    EXPECT_EQ(chain_spawn(&slot, &created, &r.rig.context, other, CHAIN_ANCHORED, &p), ZARN_OK);
    EXPECT_EQ(slot, nullptr);
    // The status alone does not tell a caller that a chain exists here. ZARN_OK comes with a null
    // slot and created = 0, so the slot has to be tested as well.
    EXPECT_EQ(created, 0);
    EXPECT_EQ(other->actor, t);
  }
  // An object whose actor is unbound (22) or bound to another object (36) is refused.
  WorldObject* stray = r.object_at(0, 0, 0);
  stray->actor = slot = own->actor;
  // The stray object now points at an actor that belongs to own. Clearing bound first shows the
  // unbound case; restoring it then leaves the mismatch between actor and object as the reason for
  // refusal, which has a different status.
  slot->bound = 0;
  Actor* none = nullptr;
  EXPECT_EQ(chain_spawn(&none, &created, &r.rig.context, stray, CHAIN_ANCHORED, &p), ZARN_EINVAL);
  slot->bound = 1;
  EXPECT_EQ(chain_spawn(&none, &created, &r.rig.context, stray, CHAIN_ANCHORED, &p), ZARN_EDEADLK);
  EXPECT_EQ(none, nullptr);
  // The actor still belongs to own, so the borrowed pointer is removed from the stray object
  // again.
  stray->actor = nullptr;
}

// The object's present actor is a train whose controller lists one of the requested nodes.
// Replacing that actor would pull a node's carrier away, so the spawn refuses and the train must
// remain the object's actor.
TEST(ChainSpawn, ATrainCarryingANodeObjectRefuses) {
  ChainRig r;
  std::vector<WorldObject*> nodes = {r.object_at(0, 0, 0), r.object_at(100, 0, 0), r.object_at(200, 0, 0)};
  WorldObject* own = r.object_at(0, 0, 0);
  TestActor* t = r.rig.source(own, 5, 14);
  ASSERT_NE(t, nullptr);
  // The first entry is null on purpose: the search through the train's objects has to step over it
  // and still find nodes[1] in the second.
  WorldObject* cars[2] = {nullptr, nodes[1]};
  t->has_controller = true;
  t->controller.type = CONTROLLER_SPLINE_TRAIN;
  t->controller.objects = cars;
  t->controller.sample_count = 2;
  t->controller.valid = 1;
  ChainSpawnParams p = r.params(nodes);
  Actor* slot = nullptr;
  int created = 0;
  EXPECT_EQ(chain_spawn(&slot, &created, &r.rig.context, own, CHAIN_ANCHORED, &p), ZARN_EDEADLK);
  EXPECT_EQ(own->actor, &t->actor);
  // With both faults present the unresolved handle is the one reported, so handles are resolved
  // before the train is examined.
  p.handles[0] = 0x7F00;
  EXPECT_EQ(chain_spawn(&slot, &created, &r.rig.context, own, CHAIN_ANCHORED, &p), ZARN_ENODEV);
  // The cars array is a local declared after the rig and is destroyed before it, so the controller
  // that points at it is switched off first.
  t->has_controller = false;
}

// Feeds numbered keys into the parameter block as a script call would, with a flag saying whether
// the integer or the float argument counts. In the keys tried, 0 is the object, 8 the last handle,
// 9 the first part, 17 the mask, 18 k and 20 g. Defaults matter because an unset handle must read
// as an empty slot and an unset part as -1.
TEST(ChainNative, KeysFillTheParameters) {
  ChainNativeParams p;
  chain_native_params_default(&p);
  EXPECT_EQ(p.params.handles[7], UINT32_MAX);
  EXPECT_EQ(p.params.parts[0], -1);
  EXPECT_EQ(chain_native_param_set(&p, CHAIN_NATIVE_HANGING, 0, true, 0x300, 0), ZARN_OK);
  EXPECT_EQ(chain_native_param_set(&p, CHAIN_NATIVE_HANGING, 8, true, 0x500, 0), ZARN_OK);
  EXPECT_EQ(chain_native_param_set(&p, CHAIN_NATIVE_HANGING, 9, true, 3, 0), ZARN_OK);
  EXPECT_EQ(chain_native_param_set(&p, CHAIN_NATIVE_HANGING, 17, true, 5, 0), ZARN_OK);
  EXPECT_EQ(chain_native_param_set(&p, CHAIN_NATIVE_HANGING, 18, true, 4, 0), ZARN_OK);
  EXPECT_EQ(chain_native_param_set(&p, CHAIN_NATIVE_HANGING, 20, false, 0, 500.0f), ZARN_OK);
  EXPECT_EQ(chain_native_param_set(&p, CHAIN_NATIVE_HANGING, 21, true, 9, 0), ZARN_OK);
  EXPECT_EQ(p.object, 0x300u);
  EXPECT_EQ(p.params.handles[7], 0x500u);
  EXPECT_EQ(p.params.parts[0], 3);
  EXPECT_EQ(p.params.mask, 5u);
  EXPECT_EQ(p.params.k, 4.0f);
  // For the hanging variant key 20 is given in thousandths: 500 becomes 0.5. The anchored call
  // below stores the same 500 unscaled, so the conversion depends on the variant and not only on
  // the key.
  EXPECT_EQ(p.params.g, 0.5f);
  EXPECT_EQ(chain_native_param_set(&p, CHAIN_NATIVE_ANCHORED, 20, true, 500, 0), ZARN_OK);
  EXPECT_EQ(p.params.g, 500.0f);
  // An object handle cannot be passed as a float, key 22 lies just past the accepted 21, and 50 is
  // not a known variant; all three are refused with the same status.
  EXPECT_EQ(chain_native_param_set(&p, CHAIN_NATIVE_ANCHORED, 0, false, 0, 1.0f), ZARN_EINVAL);
  EXPECT_EQ(chain_native_param_set(&p, CHAIN_NATIVE_ANCHORED, 22, true, 0, 0), ZARN_EINVAL);
  EXPECT_EQ(chain_native_param_set(&p, 50, 1, true, 0, 0), ZARN_EINVAL);
}

TEST(ChainCurve, SegmentCoefficientsFollowTheBasis) {
  GameModule module = {};
  catmull_rom_basis_init(&module.curve_basis);
  // With points 100 apart on a line the cubic and square terms cancel, leaving P1 = (100, 10) plus
  // a tangent of half of P2 - P0, again (100, 10). These values are exact in floats, hence the
  // exact comparison.
  const float p[4][4] = {{0, 0, 0, 1}, {100, 10, 0, 1}, {200, 20, 0, 1}, {300, 30, 0, 1}};
  ChainSegmentCurve c;
  catmull_rom_segment_coeffs(&module.curve_basis, p[0], p[1], p[2], p[3], &c);
  // Evenly spaced points on a line: the curve is the line.
  const float expected[4][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {100, 10, 0, 0}, {100, 10, 0, 1}};
  for (int row = 0; row < 4; ++row)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c.rows[row][k], expected[row][k]) << row << k;
  // Uneven points check the general properties instead: the curve starts at P1, ends at P2 and
  // leaves P1 with half the difference of its neighbours. Only the start is compared exactly,
  // since the other two go through rounded sums.
  const float q[4][4] = {{5, -3, 8, 1}, {20, 4, -6, 1}, {-7, 11, 2, 1}, {13, 0, 9, 1}};
  catmull_rom_segment_coeffs(&module.curve_basis, q[0], q[1], q[2], q[3], &c);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(c.rows[3][k], q[1][k]);
    EXPECT_FLOAT_EQ(c.rows[0][k] + c.rows[1][k] + c.rows[2][k] + c.rows[3][k], q[2][k]);
    EXPECT_FLOAT_EQ(c.rows[2][k], 0.5f * (q[2][k] - q[0][k]));  // the tangent at P1
  }
}

// Every segment as the module's basis gives it for the chain's nodes, bit for bit.
void expect_curves_from_basis(const ChainActor* ch) {
  // Segments number one fewer than nodes. At either end the missing neighbour is replaced by the
  // end node itself: with six nodes, segment 0 reads nodes 0, 0, 1, 2 and segment 4 reads 3, 4, 5,
  // 5.
  uint64_t last = ch->count - 1;
  for (uint64_t i = 0; i < last; ++i) {
    ChainSegmentCurve expected;
    catmull_rom_segment_coeffs(ch->basis, ch->nodes[i ? i - 1 : 0].position, ch->nodes[i].position,
                               ch->nodes[i + 1].position, ch->nodes[i + 2 <= last ? i + 2 : last].position,
                               &expected);
    // Compared as bytes because a float comparison would treat -0 and +0 as equal and would reject
    // two identical NaNs. A faster path in the chain must therefore reproduce the basis down to
    // the sign of zero.
    EXPECT_EQ(memcmp(&expected, &ch->curves[i], sizeof expected), 0) << "segment " << i;
  }
}

TEST(ChainCurve, RefreshedCurvesMatchTheBasisBitForBit) {
  ChainRig r;
  // Zeros of both signs, a tiny and a large value, and repeated points.
  const float at[6][3] = {{0.0f, -0.0f, 1e-30f}, {-0.0f, 0.0f, 3.0f}, {1.5f, -0.0f, 3.0f},
                          {1e20f, 7.0f, -0.0f}, {-2.5f, 7.0f, 0.0f}, {-2.5f, 7.0f, 0.0f}};
  std::vector<WorldObject*> nodes;
  for (const float* p : at) nodes.push_back(r.object_at(p[0], p[1], p[2]));
  WorldObject* own = r.object_at(0, 0, 0);
  ChainSpawnParams p = r.params(nodes, 2.0f, 0.5f, 1.0f);
  Actor* slot = nullptr;
  int created = 0;
  ASSERT_EQ(chain_spawn(&slot, &created, &r.rig.context, own, CHAIN_ANCHORED, &p), ZARN_OK);
  ChainActor* ch = chain_of(slot);
  expect_curves_from_basis(ch);
  // Only node 4 moves: the segments that read it are taken again, the others stay right.
  ControllerContact c = contact_at(3, 1.0f);
  // At t = 1 on segment 3 the whole impulse goes to node 4. That node is read by segments 2, 3 and
  // 4, while 0 and 1 do not touch it.
  const float j[4] = {3, -4, 5, 0};
  ASSERT_EQ(chain_contact_apply(slot, &c, j, 1.0f), ZARN_OK);
  // More than one step is needed: the first only turns the impulse into velocity, and the position
  // follows from the second on.
  for (int s = 0; s < 3; ++s) ASSERT_EQ(chain_update(slot, 0.25f), ZARN_OK);
  EXPECT_NE(ch->nodes[4].position[0], -2.5f);
  expect_curves_from_basis(ch);
  // Another basis goes the general way.
  r.rig.world.module->curve_basis.columns[1][2] = 0.25f;
  // Gives this step a moving node after the basis was changed in place. The check still spans the
  // whole chain, so segments 2 to 4, which do not read node 0, must agree with the changed basis
  // too.
  ch->nodes[0].velocity[0] = 1.0f;
  ASSERT_EQ(chain_update(slot, 0.25f), ZARN_OK);
  expect_curves_from_basis(ch);
}

TEST(ChainAnchored, ContactAtTheStartOfASegment) {
  ChainRig r;
  Actor* a = r.spawn(CHAIN_ANCHORED, 4);
  ASSERT_NE(a, nullptr);
  ChainActor* ch = chain(a);
  ControllerContact c = contact_at(1, 0.0f);
  const float j[4] = {30, -60, 90, 0};
  ASSERT_EQ(chain_contact_apply(a, &c, j, 1.0f), ZARN_OK);
  // An impulse is shared between the segment's two nodes as 1 - t and t, so at t = 0 node 1 takes
  // it whole and node 2 nothing.
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(ch->impulses[1][k], j[k]);
    EXPECT_EQ(ch->impulses[2][k], 0.0f);
  }
  EXPECT_EQ(a->velocity_rate, 60u);
  // The motion read at t = 0 comes wholly from the next node.
  ch->nodes[1].velocity[0] = 5.0f;
  ch->nodes[2].velocity[0] = 7.0f;
  // The contact's velocity is an addend and not just an output: the 1 set here plus 7 from node 2
  // gives the 8 expected below.
  c.velocity[0] = 1.0f;
  ASSERT_EQ(chain_motion_get(a, &c), ZARN_OK);
  EXPECT_EQ(c.velocity[0], 8.0f);
  // A scaled contact at t = 0.25 splits 3 : 1.
  ControllerContact d = contact_at(0, 0.25f);
  const float push[4] = {40, 0, 0, 0};
  ASSERT_EQ(chain_contact_apply(a, &d, push, 1.5f), ZARN_OK);
  // The push is 40 * 1.5 = 60. Node 0 gets 0.75 * 60 = 45. Node 1 gets 15 on top of the 30 stored
  // by the first contact, which also makes 45, so impulses accumulate until a step consumes them.
  EXPECT_EQ(ch->impulses[0][0], 45.0f);
  EXPECT_EQ(ch->impulses[1][0], 45.0f);
  // Range: the segment's second node must exist; a negative segment changes nothing.
  ControllerContact e = contact_at(3, 0.5f);
  EXPECT_EQ(chain_contact_apply(a, &e, push, 1.0f), ZARN_ERANGE);
  EXPECT_EQ(chain_motion_get(a, &e), ZARN_ERANGE);
  ControllerContact f = contact_at(-1, 0.5f);
  EXPECT_EQ(chain_contact_apply(a, &f, push, 1.0f), ZARN_OK);
  EXPECT_EQ(chain_motion_get(a, &f), ZARN_OK);
  EXPECT_EQ(f.velocity[0], 0.0f);
}

// Traces three steps of one node by hand to pin the order of integration: position first, from the
// old velocity, then damping and spring, both from values held before the step. Updating the
// velocity first would change the numbers from the first step on.
TEST(ChainAnchored, StepSwingsTheNodesOnTheirSprings) {
  ChainRig r;
  Actor* a = r.spawn(CHAIN_ANCHORED, 3);
  ASSERT_NE(a, nullptr);
  ChainActor* ch = chain(a);
  ch->k = 4.0f;
  ch->c = 0.5f;
  ch->g = 2.0f;
  ControllerContact c = contact_at(0, 1.0f);
  const float j[4] = {0, 30, 0, 0};
  ASSERT_EQ(chain_contact_apply(a, &c, j, 1.0f), ZARN_OK);
  uint32_t moves = r.rig.world.neighbours.moves;
  // The impulse gives g J h = 2 * 30 * 0.5 = 30 of velocity. The step also clears the stored
  // impulse and the rate mark, so the same contact cannot act twice.
  ASSERT_EQ(chain_update(a, 0.5f), ZARN_OK);
  // The position moves with the old velocity (0); the velocity takes g J h.
  EXPECT_EQ(ch->nodes[1].position[1], 0.0f);
  EXPECT_EQ(ch->nodes[1].velocity[1], 30.0f);
  EXPECT_EQ(ch->impulses[1][1], 0.0f);
  EXPECT_EQ(a->velocity_rate, 0u);
  EXPECT_EQ(r.rig.world.neighbours.moves, moves + 1);
  ASSERT_EQ(chain_update(a, 0.5f), ZARN_OK);
  // 15 away now; the velocity lost c v h = 7.5 and nothing yet to the spring.
  EXPECT_EQ(ch->nodes[1].position[1], 15.0f);
  EXPECT_EQ(ch->nodes[1].velocity[1], 22.5f);
  ASSERT_EQ(chain_update(a, 0.5f), ZARN_OK);
  // 15 + 22.5 * 0.5 = 26.25. The spring term still uses the 15 from before this move: 4 * 15 * 0.5
  // = 30, and the damping takes 0.5 * 22.5 * 0.5 = 5.625.
  EXPECT_EQ(ch->nodes[1].position[1], 26.25f);
  EXPECT_EQ(ch->nodes[1].velocity[1], 22.5f - 5.625f - 30.0f);  // damping, then k (15 - 0) h
  // The box follows the swinging node: its top in y is 26.25 plus the margin of 200.
  EXPECT_EQ(ch->bounds[5], 226.25f);
  EXPECT_EQ(ch->nodes[0].position[1], 0.0f);
}

// Nodes that sit still on their anchors step exactly as the spring's sums give it: a -0
// coordinate comes out +0 (-0 plus +0), and a gain that is not a number reaches them too.
TEST(ChainAnchored, NodesAtRestStepAsTheSumsGiveIt) {
  // A start coordinate and damping gain for node 0, with what one step must leave. Position is
  // given as bits because -0 and +0 compare equal as floats. In the last case the position
  // survives, since it moves with the old velocity of 0, while NaN * 0 already makes the velocity
  // NaN.
  struct Case {
    float x, c;
    uint32_t x_after;  // bits of node 0's x after one step
    bool nan_velocity;
  } cases[] = {{-0.0f, 0.5f, 0u, false}, {1.0f, 0.5f, 0x3F800000u, false}, {1.0f, NAN, 0x3F800000u, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.x);
    ChainRig r;
    std::vector<WorldObject*> nodes = {r.object_at(k.x, 5, 7), r.object_at(100, 5, 7), r.object_at(200, 5, 7),
                                       r.object_at(300, 5, 7)};
    ChainSpawnParams p = r.params(nodes, 10.0f, k.c, 1.0f);
    Actor* slot = nullptr;
    int created = 0;
    ASSERT_EQ(chain_spawn(&slot, &created, &r.rig.context, r.object_at(0, 0, 0), CHAIN_ANCHORED, &p), ZARN_OK);
    ChainActor* ch = chain(slot);
    // Node 1 moving through its anchor, node 2 held off it and node 3 pushed are not at rest.
    ch->nodes[1].velocity[0] = 4.0f;
    ch->nodes[2].position[1] = 6.0f;
    ControllerContact push = contact_at(2, 1.0f);
    const float j[4] = {0, 0, 8, 0};
    ASSERT_EQ(chain_contact_apply(slot, &push, j, 1.0f), ZARN_OK);
    ASSERT_EQ(chain_update(slot, 0.5f), ZARN_OK);
    EXPECT_EQ(x87_bits32(ch->nodes[0].position[0]), k.x_after);
    // Node 1 starts at 100 with velocity 4, so half a second takes it to 102. This holds in the
    // NaN case as well, because the gain enters the velocity only.
    EXPECT_EQ(ch->nodes[1].position[0], 102.0f);
    // A NaN gain spreads into these velocities too, and NaN equals nothing, so the exact values
    // are checked only for ordinary gains.
    if (!k.nan_velocity) {
      EXPECT_EQ(ch->nodes[2].velocity[1], -5.0f) << "-k (6 - 5) h";
      EXPECT_EQ(ch->nodes[3].velocity[2], 4.0f) << "g J h";
    }
    EXPECT_EQ(ch->nodes[0].position[2], 7.0f);
    for (int i = 0; i < 3; ++i) {
      if (k.nan_velocity)
        EXPECT_TRUE(isnan(ch->nodes[0].velocity[i])) << i;
      else
        EXPECT_EQ(x87_bits32(ch->nodes[0].velocity[i]), 0u) << i;
    }
  }
}

TEST(ChainAnchored, NodesOnAnimatedObjectsFollowTheirParts) {
  ChainRig r;
  std::vector<WorldObject*> nodes = {r.object_at(0, 0, 500), r.object_at(100, 0, 500), r.object_at(200, 0, 500)};
  WorldObject* own = r.object_at(0, 0, 0);
  // Only nodes[1] gets an actor, which is what makes its chain node follow the object. Spring,
  // damping and gain are zero below, so movement of a node can come only from its object.
  TestActor* mover = r.rig.source(nodes[1], 4, 5);
  ASSERT_NE(mover, nullptr);
  ChainSpawnParams p = r.params(nodes, 0.0f, 0.0f, 0.0f);
  Actor* slot = nullptr;
  int created = 0;
  ASSERT_EQ(chain_spawn(&slot, &created, &r.rig.context, own, CHAIN_ANCHORED, &p), ZARN_OK);
  ChainActor* ch = chain(slot);
  nodes[1]->lit.transform[12] = 150.0f;
  nodes[1]->lit.transform[14] = 420.0f;
  nodes[2]->lit.transform[12] = 999.0f;  // no actor: its node stays where it swings
  ASSERT_EQ(chain_update(slot, 1.0f / 60.0f), ZARN_OK);
  EXPECT_EQ(ch->nodes[1].position[0], 150.0f);
  EXPECT_EQ(ch->nodes[1].position[2], 420.0f);
  // The anchor moves along with the position. If rest stayed at 100, a chain with a nonzero k
  // would be pulled back to where the object used to be.
  EXPECT_EQ(ch->nodes[1].rest[0], 150.0f);
  EXPECT_EQ(ch->nodes[1].rest[2], 420.0f);
  EXPECT_EQ(ch->nodes[2].position[0], 200.0f);
  EXPECT_EQ(ch->curves[0].rows[3][0], 0.0f);
  EXPECT_EQ(ch->curves[1].rows[3][0], 150.0f);
  // A node that sits still on its anchor (no zero coordinate) takes its curves along too.
  nodes[1]->lit.transform[13] = 30.0f;
  ASSERT_EQ(chain_update(slot, 1.0f / 60.0f), ZARN_OK);
  ASSERT_EQ(ch->nodes[1].position[1], 30.0f);
  EXPECT_EQ(ch->curves[1].rows[3][1], 30.0f);
  // The node is at rest on its anchor before and after this step, and yet its position changes.
  // Skipping the curve refresh for resting nodes would leave segment 1 starting at 150.
  nodes[1]->lit.transform[12] = 175.0f;
  ASSERT_EQ(chain_update(slot, 1.0f / 60.0f), ZARN_OK);
  EXPECT_EQ(ch->curves[1].rows[3][0], 175.0f);
  expect_curves_from_basis(ch);
  // An actor that is not bound stops the chain.
  mover->actor.bound = 0;
  EXPECT_EQ(chain_update(slot, 1.0f / 60.0f), ZARN_EINVAL);
  mover->actor.bound = 1;
  EXPECT_EQ(chain_update(slot, 1.0f / 60.0f), ZARN_EINVAL);  // latched
}

TEST(ChainAnchored, AVanishedNodeObjectLatches19) {
  ChainRig r;
  Actor* a = r.spawn(CHAIN_ANCHORED, 3);
  ASSERT_NE(a, nullptr);
  WorldObject* stranger = r.object_at(0, 0, 0);
  WorldObject* first = r.rig.world.table_objects[0];
  // Makes the first node's handle resolve to a different object from the one the chain retained.
  // Putting the right object back does not revive the chain: the second update repeats the error,
  // which is kept in first_error.
  r.rig.world.table_objects[0] = stranger;
  EXPECT_EQ(chain_update(a, 0.1f), ZARN_ENODEV);
  r.rig.world.table_objects[0] = first;
  EXPECT_EQ(chain_update(a, 0.1f), ZARN_ENODEV);
  EXPECT_EQ(a->first_error, ZARN_ENODEV);
}

// Walks through the conditions a step checks before it touches the chain. Unlike the failures
// inside an update, these refusals must not latch, since the same chain steps successfully in
// between.
TEST(ChainStep, Gates) {
  ChainRig r;
  Actor* a = r.spawn(CHAIN_ANCHORED, 3);
  ASSERT_NE(a, nullptr);
  ChainActor* ch = chain(a);
  PhysicsStepRate bad = r.rig.world.rate90;
  // A copy of the 90 rate with only its step length altered is refused, so the rate's fields must
  // agree with one another.
  bad.step_seconds = 0.5f;
  EXPECT_EQ(chain_step(a, &bad), ZARN_EINVAL);
  // At 90 only inside a running world step of a stepping period.
  EXPECT_EQ(chain_step(a, &r.rig.world.rate90), ZARN_EBUSY);
  r.rig.registry.stepping_rate = 90;
  // A stepping period of 90 is not enough by itself; the world step has to be running as well. At
  // 60, further down, the step goes through with neither set.
  EXPECT_EQ(chain_step(a, &r.rig.world.rate90), ZARN_EBUSY);
  r.rig.registry.step_running = 1;
  EXPECT_EQ(chain_step(a, &r.rig.world.rate90), ZARN_OK);
  // A contact of the other rate waits.
  a->velocity_rate = 60;
  // Stored impulses belong to the rate they were applied at. Stepping them at 90 after a contact
  // at 60 would integrate them over the wrong step length, so the chain reports busy until the
  // mark is cleared.
  EXPECT_EQ(chain_step(a, &r.rig.world.rate90), ZARN_EBUSY);
  a->velocity_rate = 0;
  r.rig.registry.step_running = 0;
  r.rig.registry.stepping_rate = 0;
  EXPECT_EQ(chain_step(a, &r.rig.world.rate60), ZARN_OK);
  ch->retiring = 1;
  EXPECT_EQ(chain_update(a, 0.1f), ZARN_EBUSY);
  ch->retiring = 0;
  // The actor's kind still says anchored, so the chain and its actor now disagree about the
  // variant, and the update refuses to choose.
  ch->mode = CHAIN_HANGING;
  EXPECT_EQ(chain_update(a, 0.1f), ZARN_EINVAL);
  ch->mode = CHAIN_ANCHORED;
}

TEST(ChainStep, AFailedOctreeMoveLatches5) {
  // Two kinds of failure: the octree refuses the move but keeps the box, or it loses the box
  // altogether. The registered flag has to follow what really happened, because retirement relies
  // on it.
  for (bool drops : {false, true}) {
    ChainRig r;
    Actor* a = r.spawn(CHAIN_ANCHORED, 3);
    ASSERT_NE(a, nullptr);
    r.rig.world.neighbours.move_ok = false;
    r.rig.world.neighbours.move_drops = drops;
    EXPECT_EQ(chain_update(a, 0.1f), ZARN_EIO);
    EXPECT_EQ(chain(a)->registered, drops ? 0 : 1);
    r.rig.world.neighbours.move_ok = true;
    // With the box still present the latched ZARN_EIO comes back although moves work again. With
    // the box lost, the missing registration is reported instead.
    EXPECT_EQ(chain_update(a, 0.1f), drops ? ZARN_EINVAL : ZARN_EIO);
    uint32_t removes = r.rig.world.neighbours.removes;
    Actor* slot = a;
    EXPECT_EQ(chain_retire(&slot), ZARN_OK);
    // A failed chain can still be retired. A removal is issued only for a box that is still in the
    // octree.
    EXPECT_EQ(r.rig.world.neighbours.removes, removes + (drops ? 0 : 1));
  }
}

TEST(ChainWorldStep, ASide1ContactAt90IsScaledAndTakenByTheStep) {
  ChainRig r;
  // These serve only as distinct addresses. They are registered in the context before the spawn,
  // and the same addresses are handed to world_step later.
  int step_context = 0, module_step = 0, owner = 0;
  r.rig.registry_context.step_context = &step_context;
  r.rig.registry_context.module_step = &module_step;
  Actor* a = r.spawn(CHAIN_ANCHORED, 3);
  ASSERT_NE(a, nullptr);
  ChainActor* ch = chain(a);
  ASSERT_EQ(r.settle(), ZARN_OK);
  ASSERT_EQ(actor_registry_stepping_begin(&r.rig.registry, &owner, 90), ZARN_OK);
  ControllerContact c = contact_at(1, 1.0f);
  c.object = actor_object(a);
  float j[4] = {0, 0, 90, 0};
  ASSERT_EQ(actor_contact_apply(a, &c, j, 1, &r.rig.world.rate90), ZARN_OK);
  // Going through actor_contact_apply as side 1 at 90 scales the impulse by 1.5, so 90 arrives as
  // 135. At t = 1 on segment 1 it goes entirely to node 2.
  EXPECT_EQ(ch->impulses[2][2], 135.0f);
  EXPECT_EQ(a->velocity_rate, 90u);
  int done = 0;
  ASSERT_EQ(world_step(&r.rig.registry, &owner, &step_context, &r.rig.world.world, &module_step,
                       &r.rig.world.course, &r.rig.world.rate90, &done),
            ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(ch->impulses[2][2], 0.0f);
  EXPECT_EQ(a->velocity_rate, 0u);
  EXPECT_EQ(ch->nodes[2].velocity[2], 1.5f);  // g 135 / 90
  // A chain of another world stops the step.
  int other = 0;
  // Points the chain's link at an unrelated address. The link and the registry's sticky_error are
  // then restored by hand before the stepping period is closed by the owner that opened it.
  ch->links.step_world = &other;
  EXPECT_EQ(world_step(&r.rig.registry, &owner, &step_context, &r.rig.world.world, &module_step,
                       &r.rig.world.course, &r.rig.world.rate90, &done),
            ZARN_EINVAL);
  ch->links.step_world = &r.rig.world.world;
  r.rig.registry.sticky_error = 0;
  ASSERT_EQ(actor_registry_stepping_end(&r.rig.registry, &owner, &done), ZARN_OK);
}

// A hanging chain stores turning impulses per link instead of pushes per node. The contact's lever
// arm spreads the torque over the links from the root to the contact, and link 2, beyond it,
// receives nothing.
TEST(ChainHanging, ImpulsesTurnTheLinksUpToTheContact) {
  ChainRig r;
  Actor* a = r.spawn(CHAIN_HANGING, 4);
  ASSERT_NE(a, nullptr);
  ChainActor* ch = chain(a);
  ch->g = 1.0f;
  // A contact halfway along link 1 (nodes at (100 i, 0, -100 i)).
  const float p[3] = {150, 0, -150};
  ControllerContact c = contact_at(1, 0.5f, p);
  const float j[4] = {0, 500, 0, 0};
  ASSERT_EQ(chain_contact_apply(a, &c, j, 1.0f), ZARN_OK);
  float big[3][4];
  memcpy(big, ch->impulses, sizeof big);
  EXPECT_NE(big[0][0], 0.0f);
  EXPECT_NE(big[1][0], 0.0f);
  EXPECT_EQ(big[2][0], 0.0f);
  // Its length is held at 200 before the scale: 500 acts as 200.
  memset(ch->impulses, 0, 4 * 16);
  // Impulses add up across contacts, so the store is cleared before each comparison; 16 bytes per
  // node for four nodes.
  const float limit[4] = {0, 200, 0, 0};
  ASSERT_EQ(chain_contact_apply(a, &c, limit, 1.0f), ZARN_OK);
  EXPECT_EQ(memcmp(big, ch->impulses, sizeof big), 0);
  // The scale comes after the limit: 500 at 1.5 acts as 300, as 200 at 1.5 does.
  float scaled[3][4];
  memset(ch->impulses, 0, 4 * 16);
  ASSERT_EQ(chain_contact_apply(a, &c, j, 1.5f), ZARN_OK);
  memcpy(scaled, ch->impulses, sizeof scaled);
  memset(ch->impulses, 0, 4 * 16);
  ASSERT_EQ(chain_contact_apply(a, &c, limit, 1.5f), ZARN_OK);
  EXPECT_EQ(memcmp(scaled, ch->impulses, sizeof scaled), 0);
  EXPECT_FLOAT_EQ(scaled[0][0], 1.5f * big[0][0]);
  memset(ch->impulses, 0, 4 * 16);
  ASSERT_EQ(chain_contact_apply(a, &c, limit, 1.0f), ZARN_OK);
  // tau = J x m with m = (150, 0, -150): (-30000, 0, -30000); link 0 takes |r| / |m| of it.
  EXPECT_FLOAT_EQ(ch->impulses[0][0], -30000.0f * (141.42136f / 212.13203f));
  EXPECT_FLOAT_EQ(ch->impulses[1][2], -30000.0f * (70.710678f / 212.13203f));
  // At the root nothing turns.
  memset(ch->impulses, 0, 4 * 16);
  ControllerContact root = contact_at(0, 0.0f, ch->nodes[0].position);
  EXPECT_EQ(chain_contact_apply(a, &root, j, 1.0f), ZARN_OK);
  // The lever arm has zero length here, so dividing by it would give NaN. Comparing with 0 rejects
  // NaN, which shows that this case is handled apart.
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(ch->impulses[i][k], 0.0f);
}

TEST(ChainHanging, MotionAddsEveryLinkUpToTheSegment) {
  ChainRig r;
  Actor* a = r.spawn(CHAIN_HANGING, 3);
  ASSERT_NE(a, nullptr);
  ChainActor* ch = chain(a);
  ch->nodes[0].spin[2] = 1.0f;
  ch->nodes[1].spin[2] = 2.0f;
  const float p[3] = {150, 0, -150};
  ControllerContact c = contact_at(1, 0.5f, p);
  // By the cross product the first link contributes (0, -150, 0) and the second (0, -100, 0), so y
  // comes to -250.
  ASSERT_EQ(chain_motion_get(a, &c), ZARN_OK);
  // (p - node 0) x w0 + (p - node 1) x w1: (150,0,-150) x (0,0,1) + (50,0,-50) x (0,0,2).
  EXPECT_EQ(c.velocity[0], 0.0f);
  EXPECT_EQ(c.velocity[1], -150.0f - 100.0f);
  ControllerContact d = contact_at(2, 0.0f, p);
  // Segment 2 names the last node of a three-node chain and is accepted here, whereas the anchored
  // variant refuses a segment without a second node. Segment 3 has no node at all.
  EXPECT_EQ(chain_motion_get(a, &d), ZARN_OK);
  ControllerContact e = contact_at(3, 0.0f, p);
  EXPECT_EQ(chain_motion_get(a, &e), ZARN_ERANGE);
}

TEST(ChainHanging, StepBendsTheLinksAndKeepsTheirLengths) {
  ChainRig r;
  Actor* a = r.spawn(CHAIN_HANGING, 3);
  ASSERT_NE(a, nullptr);
  ChainActor* ch = chain(a);
  // Without spring and damping the spin alone acts: 0.2 * 0.5 = 0.1 of angle after one step.
  ch->k = 0.0f;
  ch->c = 0.0f;
  ch->nodes[0].spin[1] = 0.2f;
  ASSERT_EQ(chain_update(a, 0.5f), ZARN_OK);
  EXPECT_EQ(ch->nodes[0].angle[1], 0.1f);
  EXPECT_EQ(ch->nodes[0].position[0], 0.0f);  // the root stays
  for (int i = 0; i < 2; ++i) {
    float d[3];
    for (int k = 0; k < 3; ++k) d[k] = ch->nodes[i + 1].position[k] - ch->nodes[i].position[k];
    // Links turn but do not stretch, so both keep sqrt(100² + 100²) = 141.42. The tolerance allows
    // for rounding in the rotation.
    EXPECT_NEAR(sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 141.42136f, 0.01f) << i;
  }
  EXPECT_NE(ch->nodes[1].position[0], 100.0f);
  expect_curves_from_basis(ch);
}

// Nodes 1 and 2 coincide, so link 1 has no direction, and normalising it would produce NaN that
// runs on down the chain. Node 2 must stay exactly on node 1, and node 3 must remain finite.
TEST(ChainHanging, AZeroLengthLinkPutsTheNextNodeOnItsPredecessor) {
  ChainRig r;
  std::vector<WorldObject*> nodes = {r.object_at(0, 0, 0), r.object_at(0, 0, -100), r.object_at(0, 0, -100),
                                     r.object_at(0, 50, -200)};
  WorldObject* own = r.object_at(0, 0, 0);
  ChainSpawnParams p = r.params(nodes, 1.0f, 0.1f, 1.0f);
  Actor* slot = nullptr;
  int created = 0;
  ASSERT_EQ(chain_spawn(&slot, &created, &r.rig.context, own, CHAIN_HANGING, &p), ZARN_OK);
  ChainActor* ch = chain(slot);
  ch->nodes[0].spin[0] = 0.5f;
  ch->nodes[1].spin[1] = 0.5f;
  for (int s = 0; s < 3; ++s) ASSERT_EQ(chain_update(slot, 1.0f / 60.0f), ZARN_OK);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(ch->nodes[2].position[k], ch->nodes[1].position[k]) << k;
    EXPECT_TRUE(isfinite(ch->nodes[3].position[k])) << k;
  }
}

// The query measures the segments and keeps the nearest one that beats the caller's best distance.
// The winner's first node supplies the part, the part picks an entry in the object's property
// table, and the upper 16 bits of that entry are the material.
TEST(ChainRail, QueryFillsTheResultOfTheBestSegment) {
  ChainRig r;
  Actor* a = r.spawn(CHAIN_ANCHORED, 4);
  ASSERT_NE(a, nullptr);
  ChainActor* ch = chain(a);
  ch->nodes[1].part = 2;
  ch->nodes[2].part = -1;
  WorldObject* own = actor_object(a);
  r.rail.properties[own] = {0x00070000u, 0x1111u, 0x00090001u};
  r.rail.distances = {50.0f, 20.0f, 30.0f};
  const float point[4] = {0, 0, 0, 1};
  float best = 1000.0f;
  int32_t side = -1;
  ChainRailResult res = {};
  res.contact.velocity[0] = 9.0f;
  ASSERT_EQ(chain_rail_query(a, &r.rig.world.constants, point, 3, &best, &side, &res), ZARN_OK);
  EXPECT_EQ(r.rail.calls, 3u);
  EXPECT_EQ(best, 20.0f);
  EXPECT_EQ(res.kind, CHAIN_RAIL_KIND);
  EXPECT_EQ(res.contact.segment, 1);
  EXPECT_EQ(res.contact.part, 2);
  // Segment 1 starts at node 1, whose part is 2, so entry 2 applies: 0x00090001 shifted down by 16
  // bits is 9.
  EXPECT_EQ(res.material, 9u);
  EXPECT_EQ(res.contact.object, own);
  EXPECT_EQ(res.contact.velocity[0], 0.0f);
  EXPECT_EQ(res.contact.parameter, 0.25f);
  EXPECT_EQ(res.second, nullptr);
  // 0xFFFEFFFF is the last word with a material; a negative part reads entry 0.
  r.rail.properties[own] = {0xFFFEFFFFu};
  r.rail.calls = 0;
  // best still holds 20 from the first query, so only the last segment, at 15, can win. The next
  // query has to go below 15 in turn and uses 10.
  r.rail.distances = {100.0f, 100.0f, 15.0f};
  ASSERT_EQ(chain_rail_query(a, &r.rig.world.constants, point, 1, &best, &side, &res), ZARN_OK);
  EXPECT_EQ(res.material, 0xFFFEu);
  r.rail.properties[own] = {0xFFFF0000u};
  r.rail.calls = 0;
  r.rail.distances = {100.0f, 100.0f, 10.0f};
  ASSERT_EQ(chain_rail_query(a, &r.rig.world.constants, point, 1, &best, &side, &res), ZARN_OK);
  EXPECT_EQ(res.contact.segment, 2);
  EXPECT_EQ(res.contact.part, -1);
  // An upper half of 0xFFFF means that the entry has no material, and the result reads 0 instead
  // of 0xFFFF.
  EXPECT_EQ(res.material, 0u);
  // The mask, the table and retirement.
  r.rail.calls = 0;
  // Mask 4 does not fit this chain, although 1 and 3 did. The query succeeds without measuring a
  // segment, so the caller's best is left alone.
  EXPECT_EQ(chain_rail_query(a, &r.rig.world.constants, point, 4, &best, &side, &res), ZARN_OK);
  EXPECT_EQ(r.rail.calls, 0u);
  r.rail.properties.clear();
  r.rail.distances = {1.0f};
  // A distance of 1 beats the remaining best, but with no property table the hit cannot be given a
  // material, and the query reports that as an error.
  EXPECT_EQ(chain_rail_query(a, &r.rig.world.constants, point, 1, &best, &side, &res), ZARN_ENODATA);
  ch->retiring = 1;
  EXPECT_EQ(chain_rail_query(a, &r.rig.world.constants, point, 1, &best, &side, &res), ZARN_EBUSY);
  ch->retiring = 0;
}

TEST(ChainRetire, GivesEverythingBack) {
  ChainRig r;
  Actor* a = r.spawn(CHAIN_ANCHORED, 3);
  ASSERT_NE(a, nullptr);
  WorldObject* own = actor_object(a);
  std::vector<WorldObject*> nodes(r.rig.world.table_objects.begin(), r.rig.world.table_objects.begin() + 3);
  // If the box cannot be taken out of the octree, retirement has to stop with the chain intact:
  // slot and object keep pointing at it, so the caller can try again, as happens below.
  r.rig.world.neighbours.remove_ok = false;
  Actor* slot = a;
  EXPECT_EQ(chain_retire(&slot), ZARN_EIO);
  EXPECT_EQ(slot, a);
  EXPECT_EQ(own->actor, a);
  r.rig.world.neighbours.remove_ok = true;
  // Not while the world step runs.
  r.rig.registry.step_running = 1;
  EXPECT_EQ(chain_retire(&slot), ZARN_EBUSY);
  r.rig.registry.step_running = 0;
  ASSERT_EQ(chain_retire(&slot), ZARN_OK);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(own->actor, nullptr);
  EXPECT_EQ(r.borrows(own), 0u);
  for (WorldObject* o : nodes) EXPECT_EQ(o->borrows, 0u);
  EXPECT_EQ(r.rig.live(1), 0u);
  EXPECT_EQ(r.rig.registry.class_counts[CHAIN_CLASS_ANCHORED], 0u);
  // Through the registry as well: while a walk still holds the chain, the objects are back.
  Actor* b = r.spawn(CHAIN_ANCHORED, 3);
  ASSERT_NE(b, nullptr);
  // Copied before retirement, because the chain's own list of retained objects may not be read
  // afterwards. The lifetime pointer is saved for the same reason.
  std::vector<WorldObject*> held_objects(chain_of(b)->retained, chain_of(b)->retained + 3);
  held_objects.push_back(actor_object(b));
  ASSERT_EQ(actor_lifetime_hold(b->lifetime), ZARN_OK);
  ActorLifetime* held = b->lifetime;
  int done = 0;
  EXPECT_EQ(actor_retire_now(b, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(r.rig.live(1), 0u);
  // The hold keeps the lifetime record only. Borrows on the nodes and on the chain's own object
  // must already be gone at this point, not when the last hold is released.
  for (WorldObject* o : held_objects) EXPECT_EQ(r.borrows(o), 0u);
  actor_lifetime_release(held);
}

}  // namespace
