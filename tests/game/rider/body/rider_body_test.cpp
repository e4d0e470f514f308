/*
 * Checks the rider body's state through its public calls: orientation and world matrix, half turn
 * and stance flip, control triples, position tracker, float steps and particle slots. Calls that
 * leave the body go through one installed RiderBodyOps table, so a test copies the unbuilt table,
 * swaps in doubles, installs the copy and puts the former table back at the end. BodyRig does that
 * for the orientation and stance tests, and the particle test does it by hand. A double finds its
 * state through the table's context pointer, so the context installed must be of the type the
 * double casts to.
 */
#include "game/rider/body/rider_body.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Filled by compose, which reaches it through the ops context. A test reads back how often the
// clip roots were composed and with which rotation.
struct ComposeCalls {
  int calls = 0;
  float rotation[4] = {};
  int answer = ZARN_OK;
};
// The cast holds because BodyRig sets ops.context to its own ComposeCalls. The rotation is copied
// out, so the test can read it after the caller's array is gone.
int compose(void* context, RiderBody*, const float*, const float* rotation) {
  ComposeCalls* c = (ComposeCalls*)context;
  ++c->calls;
  memcpy(c->rotation, rotation, sizeof c->rotation);
  return c->answer;
}

// A body at the origin with the identity orientation, its forward axis on +y and its side axis on
// +x. The ops table and its context live inside the rig, so the rig has to stay at one address and
// outlive the calls made on its body.
struct BodyRig {
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderBodyConstants k;
  ComposeCalls calls;
  // Entries other than the one replaced below keep their unbuilt behaviour, so an unexpected call
  // does not count as a compose.
  RiderBodyOps ops = *rider_body_ops_unbuilt();
  const RiderBodyOps* before;
  BodyRig() {
    rider_body_constants_default(&k);
    ops.context = &calls;
    ops.anim_queue_compose = compose;
    // Install hands back the table that was active. The destructor reinstalls it, so nothing keeps
    // pointing at this rig once it is gone.
    before = rider_body_ops_install(&ops);
    body->orientation[3] = 1.0f;
    body->position[3] = 1.0f;
    body->forward_axis[1] = 1.0f;
    body->side_axis[0] = 1.0f;
    body->anim.present = 1;
    // Brings the world matrix in line with the identity orientation before a test starts changing
    // the body.
    EXPECT_EQ(rider_update_transform(body.get(), k.rsqrt_three, k.rsqrt_half), ZARN_OK);
  }
  ~BodyRig() { rider_body_ops_install(before); }
};

// Bit patterns are compared where float equality cannot decide: -0 equals 0, and a NaN does not
// equal itself.
uint32_t bits(float f) { return x87_bits32(f); }

TEST(RiderOrientation, RenormalisesWithOneRefinedEstimateAndRebuildsTheMatrix) {
  BodyRig r;
  // Twice the unit quaternion: s = 4 whose estimate 0.5 is exact, so one step halves it.
  const float q[4] = {0.0f, 0.0f, 2.0f * 0.70710677f, 2.0f * 0.70710677f};
  memcpy(r.body->orientation, q, sizeof q);
  r.body->position[0] = 5.0f;
  r.body->position[1] = -7.0f;
  ASSERT_EQ(rider_update_transform(r.body.get(), r.k.rsqrt_three, r.k.rsqrt_half), ZARN_OK);
  // Exact equality is fair here: halving 2 x 0.70710677 changes just the exponent, so no rounding
  // creeps in.
  EXPECT_EQ(r.body->orientation[2], 0.70710677f);
  EXPECT_EQ(r.body->orientation[3], 0.70710677f);
  // A quarter turn about z: the forward row is -x, the translation is the position.
  EXPECT_NEAR(r.body->world_matrix[4], -1.0f, 1e-6f);
  EXPECT_NEAR(r.body->world_matrix[0], 0.0f, 1e-6f);
  EXPECT_EQ(r.body->world_matrix[12], 5.0f);
  EXPECT_EQ(r.body->world_matrix[13], -7.0f);
  EXPECT_EQ(r.body->world_matrix[15], 1.0f);
  EXPECT_EQ(rider_update_transform(nullptr, r.k.rsqrt_three, r.k.rsqrt_half), ZARN_EINVAL);
}

TEST(RiderOrientation, TurnAboutPremultipliesAndRefusesAnAngleOutOfRange) {
  BodyRig r;
  const float x_axis[4] = {1, 0, 0, 0};
  // A quarter turn about z, then one about x. With s = c = 0.7071 the product qx qz is (sc, -ss,
  // cs, cc) = (0.5, -0.5, 0.5, 0.5); the other order would give y = +0.5.
  ASSERT_EQ(rider_turn_about(r.body.get(), &r.k, r.k.up_axis, 1.5707964f), ZARN_OK);
  ASSERT_EQ(rider_turn_about(r.body.get(), &r.k, x_axis, 1.5707964f), ZARN_OK);
  // qx qz, not qz qx: the y component is negative.
  EXPECT_NEAR(r.body->orientation[0], 0.5f, 1e-6f);
  EXPECT_NEAR(r.body->orientation[1], -0.5f, 1e-6f);
  EXPECT_NEAR(r.body->orientation[2], 0.5f, 1e-6f);
  EXPECT_NEAR(r.body->orientation[3], 0.5f, 1e-6f);
  float before[4];
  memcpy(before, r.body->orientation, sizeof before);
  // Both 3.0e19 and its half, 1.5e19, lie beyond 2^63, about 9.2e18, where the x87 sine and cosine
  // stop accepting an operand.
  EXPECT_EQ(rider_turn_about(r.body.get(), &r.k, x_axis, 3.0e19f), ZARN_EDOM);
  EXPECT_EQ(memcmp(before, r.body->orientation, sizeof before), 0) << "a failed turn changes nothing";
  // The nines are sentinels: a refused angle must leave the output quaternion unwritten.
  float q[4] = {9, 9, 9, 9};
  EXPECT_EQ(rider_quat_from_axis_angle(q, x_axis, 3.0e19f), ZARN_EDOM);
  EXPECT_EQ(q[0], 9.0f);
}

// Four kilometres an hour is 4000 / 3600 = 1.1111 metres a second, which matches the 111.11 of the
// table when a unit is a centimetre.
TEST(RiderTurnAround, BackwardsAtFourKilometresAnHourWithNoBrake) {
  struct Case {
    float along;
    float brake;
    uint8_t present;
    int rc;
    int turned;
  } cases[] = {
      {-111.111115f, 0.0f, 1, ZARN_OK, 1},   // exactly the threshold turns
      {-111.11f, 0.0f, 1, ZARN_OK, 0},       // just slower does not
      {-500.0f, 0.25f, 1, ZARN_OK, 0},       // any brake value holds it
      {-500.0f, -0.0f, 1, ZARN_OK, 1},       // a negative zero brake is no brake
      {-500.0f, 0.0f, 0, ZARN_ENODATA, 0},   // no animation player
  };
  for (const Case& c : cases) {
    BodyRig r;
    // The rig faces +y, so the y velocity is the speed along the forward axis and a negative one
    // means riding backwards.
    r.body->velocity[1] = c.along;
    r.body->control_block[3].value = c.brake;
    r.body->anim.present = c.present;
    r.body->control_block[0].value = 0.5f;
    // Starting from 7 proves that the call writes the result itself, also when it does not turn or
    // answers an error.
    int turned = 7;
    EXPECT_EQ(rider_turn_around(r.body.get(), &r.k, &turned), c.rc) << c.along;
    EXPECT_EQ(turned, c.turned) << c.along;
    if (c.turned) {
      // The compares on z and w are exact. A half turn taken from a float sine and cosine would
      // leave about 4e-8 in w and fail the next check.
      EXPECT_EQ(r.body->orientation[2], 1.0f) << "a half turn about the up row";
      EXPECT_EQ(r.body->orientation[3], 0.0f);
      EXPECT_EQ(r.body->stance_flipped, 1);
      EXPECT_EQ(r.body->forward_axis[1], -1.0f);
      EXPECT_EQ(r.body->side_axis[0], -1.0f);
      EXPECT_EQ(r.body->control_block[0].value, -0.5f) << "the control block is mirrored";
      EXPECT_EQ(r.calls.calls, 1);
    } else {
      EXPECT_EQ(r.body->orientation[3], 1.0f);
      EXPECT_EQ(r.calls.calls, 0);
    }
  }
  BodyRig r;
  EXPECT_EQ(rider_turn_around(r.body.get(), &r.k, nullptr), ZARN_EINVAL);
  int turned = 5;
  // The result is cleared before the null body is refused, so a caller that ignores the return
  // code still reads "not turned".
  EXPECT_EQ(rider_turn_around(nullptr, &r.k, &turned), ZARN_EINVAL);
  EXPECT_EQ(turned, 0);
}

TEST(RiderRigMirror, ComposesTheQueuedRootsAndAnswersUnbuiltWithoutTheirOwner) {
  BodyRig r;
  // The first mirror takes the stance from 0 to 1 and composes a turn of minus half a circle,
  // hence z = -1. The second takes it back to 0, where the turn is zero and w is exactly 1.
  ASSERT_EQ(rider_rig_mirror(r.body.get(), &r.k), ZARN_OK);
  EXPECT_EQ(r.calls.calls, 1);
  EXPECT_NEAR(r.calls.rotation[2], -1.0f, 1e-7f) << "half a turn about up";
  EXPECT_EQ(r.body->anim.mirrored, 1);
  EXPECT_NEAR(r.body->anim.root_rotation[2], -1.0f, 1e-7f);
  EXPECT_EQ(r.body->anim.root_position[3], 1.0f);
  ASSERT_EQ(rider_rig_mirror(r.body.get(), &r.k), ZARN_OK);
  EXPECT_EQ(r.body->stance_flipped, 0);
  EXPECT_EQ(r.body->anim.root_rotation[3], 1.0f) << "back to no turn";
  EXPECT_EQ(r.body->forward_axis[1], 1.0f);

  // Installing null brings the unbuilt answers back. The mirror then fails half way, and the
  // checks below pin which fields were already changed at that point; the rig's destructor still
  // restores the earlier table.
  rider_body_ops_install(nullptr);
  EXPECT_EQ(rider_rig_mirror(r.body.get(), &r.k), ZARN_ENOTSUP);
  EXPECT_EQ(r.body->stance_flipped, 1) << "the stance is set before the clip roots";
  EXPECT_EQ(r.body->anim.mirrored, 0) << "the animation root only after them";
  EXPECT_EQ(r.body->forward_axis[1], 1.0f);
}

TEST(RiderStanceFlip, ContactKindsSwapOnlyBetweenOneAndTwo) {
  const struct {
    int32_t before, after;
  } kinds[] = {{1, 2}, {2, 1}, {3, 3}, {0, 0}, {-1, -1}};
  for (const auto& c : kinds) {
    BodyRig r;
    r.body->object_contact_kind = c.before;
    // Triple 12 is one of the mirrored ones. Giving value and target different signs shows that
    // both are negated, not just made positive or negative.
    r.body->control_block[12].value = 0.25f;
    r.body->control_block[12].target = -0.5f;
    ASSERT_EQ(rider_stance_flip(r.body.get(), &r.k), ZARN_OK);
    EXPECT_EQ(r.body->object_contact_kind, c.after) << c.before;
    EXPECT_EQ(r.body->stance_flipped, 1);
    EXPECT_EQ(r.body->anim.mirrored, 1);
    EXPECT_EQ(r.body->control_block[12].value, -0.25f);
    EXPECT_EQ(r.body->control_block[12].target, 0.5f);
  }
  BodyRig r;
  // Two flips cancel the stance, but the angle is then minus zero, so the root's z keeps a sign
  // bit that an ordinary compare would miss.
  ASSERT_EQ(rider_stance_flip(r.body.get(), &r.k), ZARN_OK);
  ASSERT_EQ(rider_stance_flip(r.body.get(), &r.k), ZARN_OK);
  // Back unflipped: the root rotation of -0 radians, w 1 and a negative zero z.
  EXPECT_EQ(r.body->anim.root_rotation[3], 1.0f);
  EXPECT_EQ(bits(r.body->anim.root_rotation[2]), 0x80000000u);
  r.body->anim.present = 0;
  EXPECT_EQ(rider_stance_flip(r.body.get(), &r.k), ZARN_ENODATA);
}

TEST(RiderControlBlock, MirrorNegatesTheLateralWordsAndResetSetsTheGains) {
  RiderApproach block[RIDER_CONTROL_TRIPLES];
  // Views the triples as one run of floats. A triple is value, step, target, so word 3n is a
  // value, 3n + 1 a step and 3n + 2 a target.
  float* w = &block[0].value;
  // Distinct nonzero words make a swap or a stray negation visible, which zeros would hide.
  for (uint32_t i = 0; i < RIDER_CONTROL_WORDS; ++i) w[i] = (float)(i + 1);
  rider_control_block_mirror(block);
  // Values and targets of triples 0 to 3 and 12: 12 x 3 = 36 and 36 + 2 = 38. Words such as 1, 4
  // and 37 are steps, which keep their sign because a step is a size and not a direction.
  const uint32_t negated[] = {0, 2, 3, 5, 6, 8, 9, 11, 36, 38};
  for (uint32_t i = 0; i < RIDER_CONTROL_WORDS; ++i) {
    bool n = false;
    for (uint32_t j : negated) n = n || j == i;
    EXPECT_EQ(w[i], n ? -(float)(i + 1) : (float)(i + 1)) << "word " << i;
  }
  // A signalling NaN comes out quiet with its sign flipped.
  w[0] = x87_from_bits32(0x7F800001u);
  rider_control_block_mirror(block);
  // The mask keeps the sign, the eight exponent bits and the quiet bit, so the payload of the NaN
  // is free to differ.
  EXPECT_EQ(bits(w[0]) & 0xFFC00000u, 0xFFC00000u);

  rider_control_head_clear(block);
  for (uint32_t i = 0; i < 21; ++i) EXPECT_EQ(w[i], 0.0f) << i;
  EXPECT_EQ(w[21], 22.0f) << "the head is seven triples";
  rider_control_block_reset(block);
  // Words 27 and 29 are the value and target of triple 9. With both at 1 that triple is already at
  // its target after a reset.
  for (uint32_t i = 0; i < RIDER_CONTROL_WORDS; ++i) EXPECT_EQ(w[i], (i == 27 || i == 29) ? 1.0f : 0.0f) << i;
}

TEST(RiderPositionTracker, SixEntriesThenFullAndPublishMarksFresh) {
  std::unique_ptr<TrackerBlock> block(new TrackerBlock());
  tracker_block_init(block.get());
  std::unique_ptr<RiderBody> bodies[7];
  for (int i = 0; i < 7; ++i) bodies[i].reset(new RiderBody());
  for (int i = 0; i < 6; ++i) ASSERT_EQ(rider_position_tracker_attach(bodies[i].get(), block.get()), ZARN_OK);
  EXPECT_EQ(rider_position_tracker_attach(bodies[6].get(), block.get()), ZARN_ENOSPC);
  EXPECT_EQ(bodies[6]->tracker_entry, nullptr);
  // The block is full at this point, yet the answer is not ZARN_ENOSPC: a body that already holds
  // an entry is refused first.
  EXPECT_EQ(rider_position_tracker_attach(bodies[0].get(), block.get()), ZARN_EINVAL) << "already held";
  EXPECT_EQ(bodies[0]->tracker_entry->fresh, 0u);
  bodies[0]->position[0] = 12.5f;
  rider_position_publish(bodies[0].get());
  EXPECT_EQ(bodies[0]->tracker_entry->position[0], 12.5f);
  EXPECT_EQ(bodies[0]->tracker_entry->fresh, 1u);
  rider_position_publish(bodies[6].get());  // no entry: nothing
  // While the query is marked busy an entry cannot be taken out. The body keeps its pointer, so
  // the detach can be repeated later.
  block->query.busy = 1;
  EXPECT_EQ(rider_position_tracker_detach(bodies[1].get(), block.get()), ZARN_EBUSY);
  EXPECT_NE(bodies[1]->tracker_entry, nullptr);
  block->query.busy = 0;
  // Body 6 never got an entry, and its detach still answers ZARN_OK.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(rider_position_tracker_detach(bodies[i].get(), block.get()), ZARN_OK);
  EXPECT_EQ(block->query.count, 0u);
  EXPECT_EQ(rider_position_tracker_detach(nullptr, block.get()), ZARN_EINVAL);
}

TEST(FloatSteps, ApproachMovesByAStepAndLandsOnTheTarget) {
  const struct {
    float value, target, step, out;
  } cases[] = {
      {5.0f, 0.0f, 1.0f, 4.0f}, {0.5f, 0.0f, 1.0f, 0.0f}, {-3.0f, 0.0f, 1.0f, -2.0f},
      {1.0f, 0.0f, 1.0f, 0.0f}, {-1.0f, 0.0f, 1.0f, 0.0f}, {2.0f, 2.5f, 0.25f, 2.25f},
  };
  for (const auto& c : cases) EXPECT_EQ(float_approach(c.value, c.target, c.step), c.out) << c.value;
  RiderApproach t[RIDER_CONTROL_TRIPLES] = {};
  // The order is value, step, target: 5 moves by 1 toward 0 and becomes 4, while the step itself
  // stays as it was.
  t[0] = {5.0f, 1.0f, 0.0f};
  t[18] = {-3.0f, 0.5f, 0.0f};
  float_approach_all(t);
  EXPECT_EQ(t[0].value, 4.0f);
  EXPECT_EQ(t[18].value, -2.5f);
  EXPECT_EQ(t[18].step, 0.5f);
}

TEST(FloatSteps, FourPointCurve) {
  // Four (x, y) points: (0, 0.2), (0.4, 0.4), (0.6, 0.4), (1, 0.2). At 0.8, half way down the last
  // piece, y is 0.3; at -1 and 2 the end points' 0.2 is held.
  const float slow[8] = {0.0f, 0.2f, 0.4f, 0.4f, 0.6f, 0.4f, 1.0f, 0.2f};
  const struct {
    float x, y;
  } cases[] = {{0.5f, 0.4f}, {0.8f, 0.3f}, {2.0f, 0.2f}, {-1.0f, 0.2f}, {0.2f, 0.3f}, {1.0f, 0.2f}, {0.0f, 0.2f}};
  for (const auto& c : cases) EXPECT_EQ((float)curve4_eval(slow, c.x), c.y) << c.x;
}

TEST(RiderLinks, HumanFlag) {
  std::unique_ptr<RiderBody> b(new RiderBody());
  EXPECT_EQ(rider_is_human(b.get()), 0);
  rider_set_human(b.get());
  EXPECT_EQ(rider_is_human(b.get()), 1);
  EXPECT_EQ(rider_is_human(nullptr), 0);
}

}  // namespace

namespace {

// State behind the four particle doubles. The address of set serves as the created set, and the
// answer fields let a test make one kind of call fail.
struct Particles {
  int creates = 0, frees = 0, spawns = 0;
  std::vector<int32_t> released;
  int free_answer = ZARN_OK, release_answer = ZARN_OK, spawn_answer = ZARN_OK;
  int set = 0;
};
int set_create(void* c, const void*, void** out) {
  Particles* p = (Particles*)c;
  ++p->creates;
  *out = &p->set;
  return ZARN_OK;
}
int set_free(void* c, void*) {
  Particles* p = (Particles*)c;
  ++p->frees;
  return p->free_answer;
}
int slot_release(void* c, void*, int32_t slot) {
  Particles* p = (Particles*)c;
  // Logged before the answer is given, so a refused release is counted too.
  p->released.push_back(slot);
  return p->release_answer;
}
int spawn(void* c, void*, int32_t, const float*, int32_t* out) {
  Particles* p = (Particles*)c;
  *out = 100 + p->spawns++;
  return p->spawn_answer;
}

TEST(RiderParticleSlots, FifteenSlotsFilledInOrderAndReleasedTogether) {
  Particles p;
  RiderBodyOps ops = *rider_body_ops_unbuilt();
  ops.context = &p;
  ops.particle_set_create = set_create;
  ops.particle_set_free = set_free;
  ops.particle_slot_release = slot_release;
  ops.particle_spawn = spawn;
  const RiderBodyOps* before = rider_body_ops_install(&ops);
  RiderParticleSlots s = {};
  int owner = 0, definitions = 0;
  ASSERT_EQ(rider_particle_slots_open(&s, &owner, &definitions), ZARN_OK);
  EXPECT_EQ(s.set, &p.set);
  // Opening slots that are already open is refused, so the first set is not lost.
  EXPECT_EQ(rider_particle_slots_open(&s, &owner, &definitions), ZARN_EBUSY);
  ASSERT_EQ(rider_particle_slots_init(&s, &owner, s.set), ZARN_OK);
  EXPECT_EQ(s.ready, 1);
  const float args[4] = {1, 2, 3, 4};
  int32_t out = -5;
  for (int32_t i = 0; i < 15; ++i) {
    ASSERT_EQ(rider_particle_spawn(&s, 7, 40 + i, args, &out), ZARN_OK);
    EXPECT_EQ(out, i);
  }
  EXPECT_EQ(s.slots[3].emitter, 103);
  EXPECT_EQ(s.slots[3].tag, 43);
  EXPECT_EQ(s.slots[3].definition, 7);
  out = -5;
  // With fifteen slots taken the call still answers ZARN_OK, gives index 0 and does not reach the
  // spawn double, so the return code alone does not tell that a particle was made.
  ASSERT_EQ(rider_particle_spawn(&s, 7, 1, args, &out), ZARN_OK) << "all in use";
  EXPECT_EQ(out, 0);
  EXPECT_EQ(p.spawns, 15);
  EXPECT_EQ(rider_particle_spawn(&s, -1, 1, args, &out), ZARN_EINVAL);
  // A failed release stops there: the slots before it are free, it and the rest stay.
  p.release_answer = ZARN_EBUSY;
  // Slot 0 is marked free and gets skipped, so the first release asked for is slot 1, which fails.
  // The double's ZARN_EBUSY reaches the caller as ZARN_EIO.
  s.slots[0].emitter = -1;
  EXPECT_EQ(rider_particle_slots_release(&s), ZARN_EIO);
  EXPECT_EQ(p.released.size(), 1u);
  EXPECT_EQ(s.slots[1].emitter, 101);
  p.release_answer = ZARN_OK;
  s.slots[5].emitter = -3;  // a bad id
  // Slots 1 to 4 are released, then the bad id in slot 5 ends the walk before slot 6. Here -1
  // means free, while another negative id is an error.
  EXPECT_EQ(rider_particle_slots_release(&s), ZARN_EIO);
  EXPECT_EQ(s.slots[4].emitter, -1);
  EXPECT_EQ(s.slots[6].emitter, 106);
  s.slots[5].emitter = -1;
  ASSERT_EQ(rider_particle_slots_release(&s), ZARN_OK);
  for (const RiderParticleSlot& e : s.slots) EXPECT_EQ(e.emitter, -1);
  // A spawn into the first free slot after the release.
  ASSERT_EQ(rider_particle_spawn(&s, 2, 9, args, &out), ZARN_OK);
  EXPECT_EQ(out, 0);
  p.free_answer = ZARN_EBUSY;
  // A set that could not be freed leaves the owner in place, so the close can be tried again.
  EXPECT_EQ(rider_particle_slots_close(&s), ZARN_EIO);
  EXPECT_EQ(s.owner, &owner);
  p.free_answer = ZARN_OK;
  ASSERT_EQ(rider_particle_slots_close(&s), ZARN_OK);
  EXPECT_EQ(s.owner, nullptr);
  EXPECT_EQ(s.set, nullptr);
  rider_body_ops_install(before);
}

}  // namespace
