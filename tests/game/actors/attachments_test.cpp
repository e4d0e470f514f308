/*
 * Steps and steers the impulse, the UV scroll and the texture animation that an owner's
 * attachments block can carry. A test fills a slot of the fixture's block, runs updates or
 * commands, and reads the outcome from the part itself or from the pushes that the rig's doubles
 * record. The borrow count of the owner's object shows whether a part has taken and given back its
 * hold. The last test saves the three parts to one stream and restores them in the same order.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/attachments.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "tests/support/controller_doubles.h"

namespace {

// The owner's object is both what the riders touch and what the impulse borrows. The block starts
// zeroed, since impulse_create refuses a filled slot.
struct Attachments : ::testing::Test {
  ControllerRig rig;
  OwnerActor* owner = nullptr;
  ActorAttachments block = {};
  void SetUp() override {
    owner = rig.add(6);
    rig.doubles.rider_count = 2;
  }
  // Releases what a test left in the block while the rig, and with it the borrowed object, still
  // exists.
  void TearDown() override { attachments_release(&block); }
  WorldObject* object() { return actor_object(&owner->actor); }
  uint32_t identity() { return rig.handle_of(object()); }
  // A rider counts as being on the object when its list holds the object's handle; a rider without
  // it gets no push.
  void touch(uint32_t rider) { rig.doubles.touched[rider] = {identity(), 0}; }
  // The push points along x. The target is scaled by 100 on creation, so the default 10 becomes
  // 1000, and the duration in seconds becomes a number of steps.
  int add_impulse(uint32_t mode, float duration, float gain = 1.0f, float target = 10.0f) {
    ImpulseSpec spec = {mode, duration, gain, target, {1, 0, 0}};
    return impulse_create(&block.impulse, &rig.context, object(), &spec);
  }
};

// Mode 1 spends its countdown of 3 on one push per update. The fourth update finds it used up,
// empties the slot and returns the object's borrow without pushing.
TEST_F(Attachments, AModeOneImpulsePushesForItsDurationAndIsReleased) {
  ASSERT_EQ(add_impulse(1, 0.05f), 0);  // 3 steps at 60
  EXPECT_EQ(block.impulse->duration, 3);
  EXPECT_EQ(block.impulse->countdown, 3);
  EXPECT_EQ(block.impulse->target, 1000.0f);
  EXPECT_EQ(object()->borrows, 1u);
  // Rider 0 is left untouched, so the recorded pushes must carry index 1.
  touch(1);
  for (int s = 0; s < 3; ++s) {
    ASSERT_EQ(attachments_update(&block), 0);
    ASSERT_NE(block.impulse, nullptr) << s;
  }
  ASSERT_EQ(rig.doubles.pushes.size(), 3u);
  EXPECT_EQ(rig.doubles.pushes[0].first, 1u);
  // gain 1 x (1000 - 0) along x, times the step length.
  EXPECT_EQ(rig.doubles.pushes[0].second[0], 1000.0f * rig.loop->step_seconds);
  ASSERT_EQ(attachments_update(&block), 0);
  EXPECT_EQ(block.impulse, nullptr);
  EXPECT_EQ(rig.doubles.pushes.size(), 3u);
  EXPECT_EQ(object()->borrows, 0u);
}

// Mode 2 starts with a countdown of 0 although its duration is a full second, and pushes once.
// After the second update, with the rider gone from the object, the slot is empty.
TEST_F(Attachments, AModeTwoImpulsePushesOnceAndIsReleased) {
  ASSERT_EQ(add_impulse(2, 1.0f), 0);
  EXPECT_EQ(block.impulse->countdown, 0);
  touch(0);
  ASSERT_EQ(attachments_update(&block), 0);
  EXPECT_EQ(rig.doubles.pushes.size(), 1u);
  rig.doubles.touched[0].clear();
  ASSERT_EQ(attachments_update(&block), 0);
  EXPECT_EQ(block.impulse, nullptr);
  EXPECT_EQ(rig.doubles.pushes.size(), 1u);
}

// Mode 0 pushes on until command 600 starts a pause. With a duration of 3 steps, two updates go by
// without a push and the third pushes again.
TEST_F(Attachments, CommandSixHundredPausesAModeZeroImpulse) {
  ASSERT_EQ(add_impulse(0, 0.05f), 0);
  touch(0);
  ASSERT_EQ(attachments_update(&block), 0);
  EXPECT_EQ(rig.doubles.pushes.size(), 1u);
  ASSERT_EQ(attachments_command(&block, 600, 0.0f), 0);
  ASSERT_EQ(attachments_update(&block), 0);
  ASSERT_EQ(attachments_update(&block), 0);
  EXPECT_EQ(rig.doubles.pushes.size(), 1u);
  ASSERT_NE(block.impulse, nullptr);  // mode 0 lives on
  ASSERT_EQ(attachments_update(&block), 0);
  EXPECT_EQ(rig.doubles.pushes.size(), 2u);
}

// The target is 1000 along x and the push is gain x (target - speed along x), left out when
// nothing remains to add. Riders 0 (1200) and 2 (1000) get none, rider 1 (400) gets 600, and its
// sideways speed of 50 is not touched.
TEST_F(Attachments, ImpulsePushesByTheGain) {
  ASSERT_EQ(add_impulse(0, 0.0f), 0);
  touch(0);
  touch(1);
  rig.doubles.rider_count = 3;
  touch(2);
  rig.doubles.velocities[0][0] = 1200.0f;  // already faster than the target along x
  rig.doubles.velocities[2][0] = 1000.0f;  // exactly at it: nothing to add either
  rig.doubles.velocities[1][0] = 400.0f;
  rig.doubles.velocities[1][1] = 50.0f;
  ASSERT_EQ(attachments_update(&block), 0);
  ASSERT_EQ(rig.doubles.pushes.size(), 1u);
  EXPECT_EQ(rig.doubles.pushes[0].first, 1u);
  EXPECT_EQ(rig.doubles.pushes[0].second[0], 600.0f * rig.loop->step_seconds);
  EXPECT_EQ(rig.doubles.pushes[0].second[1], 0.0f);
  // A negative gain brakes: (gain + 1) x velocity.
  block.impulse->gain = -0.5f;
  rig.doubles.pushes.clear();
  ASSERT_EQ(attachments_update(&block), 0);
  ASSERT_EQ(rig.doubles.pushes.size(), 3u);
  // Gain -0.5 gives a factor of 0.5 on the whole velocity: 400 becomes 200 along x and 50 becomes
  // 25 along y. Braking does not ask about the target, so the three riders are pushed and index 1
  // is rider 1.
  EXPECT_EQ(rig.doubles.pushes[1].second[0], 200.0f * rig.loop->step_seconds);
  EXPECT_EQ(rig.doubles.pushes[1].second[1], 25.0f * rig.loop->step_seconds);
}

// The first error stays with the impulse: a valid rider count does not clear it, and saving
// returns it as well. Going on takes a new impulse, which is why the old one is released between
// the cases.
TEST_F(Attachments, ImpulseFailuresAreLatched) {
  ASSERT_EQ(add_impulse(0, 0.0f), 0);
  rig.doubles.rider_count = 7;
  EXPECT_EQ(attachments_update(&block), ZARN_ERANGE);
  rig.doubles.rider_count = 1;
  EXPECT_EQ(attachments_update(&block), ZARN_ERANGE);  // stays
  MemoryStream s;
  EXPECT_EQ(impulse_save(block.impulse, &s), ZARN_ERANGE);
  impulse_release(&block.impulse);
  ASSERT_EQ(add_impulse(0, 0.0f), 0);
  rig.doubles.count_error = ZARN_ENODATA;
  EXPECT_EQ(attachments_update(&block), ZARN_ENODATA);
  EXPECT_NE(block.impulse, nullptr);
  impulse_release(&block.impulse);
  rig.doubles.count_error = 0;
  ASSERT_EQ(add_impulse(0, 0.0f), 0);
  touch(0);
  rig.doubles.push_error = ZARN_ENOTSUP;
  EXPECT_EQ(attachments_update(&block), ZARN_ENOTSUP);
  // A borrow count at its maximum has no room for one more, so creation is refused instead of
  // wrapping the count to 0.
  object()->borrows = UINT64_MAX;
  ImpulseZone* other = nullptr;
  ImpulseSpec spec = {0, 1.0f, 1.0f, 1.0f, {1, 0, 0}};
  EXPECT_EQ(impulse_create(&other, &rig.context, object(), &spec), ZARN_EBUSY);
  // Back to 1, the hold of the impulse still in the block, so that its release after the test
  // brings the count to 0.
  object()->borrows = 1;
  EXPECT_EQ(impulse_create(&block.impulse, &rig.context, object(), &spec), ZARN_EINVAL);  // filled slot
}

// ---- UV scroll ----------------------------------------------------------------------------------------

TEST_F(Attachments, AUvScrollWithoutActiveAndPauseTimeNeverMoves) {
  // With both times at zero the scroll stands still in spite of its rates and its turning speed.
  // The matrix still carries the start offsets, u in m[12] and v in m[13].
  UvScrollSpec spec = {0, 0.5f, 0.25f, 0.125f, 0.0625f, 0.0f, 0.0f, 6.0f, {0, 0, 1}};
  ASSERT_EQ(uv_scroll_create(&block.uv_scroll, &rig.context, &spec), 0);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(attachments_update(&block), 0);
  EXPECT_EQ(block.uv_scroll->u, 0.5f);
  EXPECT_EQ(block.uv_scroll->angle, 0.0f);
  EXPECT_EQ(block.uv_scroll->timer, 0.0f);
  float m[16];
  ASSERT_EQ(uv_scroll_matrix_get(block.uv_scroll, m), 0);
  EXPECT_EQ(m[0], 1.0f);
  EXPECT_EQ(m[12], 0.5f);
  EXPECT_EQ(m[13], 0.25f);
}

// The rates are per step, not per second: 0.75 + 0.5 gives 1.25, which wraps to 0.25. At 60 steps
// a second the active time of 0.05 s is reached on the third step, which starts the pause and
// changes the sign of the rates.
TEST_F(Attachments, UvScrollMovesWrapsPausesAndTurnsBack) {
  UvScrollSpec spec = {2, 0.75f, 0.0f, 0.5f, -0.25f, 0.05f, 0.05f, 0.0f, {0, 0, 1}};
  ASSERT_EQ(uv_scroll_create(&block.uv_scroll, &rig.context, &spec), 0);
  UvScroll* u = block.uv_scroll;
  ASSERT_EQ(uv_scroll_step(u), 0);
  EXPECT_EQ(u->u, 0.25f);  // 1.25 wraps by one
  EXPECT_EQ(u->v, -0.25f);
  ASSERT_EQ(uv_scroll_step(u), 0);
  ASSERT_EQ(uv_scroll_step(u), 0);  // the timer reaches 0.05: a pause, rates turned
  EXPECT_EQ(u->active, 0u);
  EXPECT_EQ(u->u_rate, -0.5f);
  float held = u->u;
  ASSERT_EQ(uv_scroll_step(u), 0);
  EXPECT_EQ(u->u, held);
  // The pause of 0.05 s takes about three steps, one of them spent above. The bound leaves room
  // for rounding in the summed timer to move the end by a step.
  for (int i = 0; i < 3 && !u->active; ++i) ASSERT_EQ(uv_scroll_step(u), 0);
  EXPECT_EQ(u->active, 1u);
  // Commands inside their ranges only.
  ASSERT_EQ(uv_scroll_command(u, 201, 0.75f), 0);
  EXPECT_EQ(u->u_rate, 0.75f);
  // A value outside the command's range is ignored without an error: the call returns 0 and the
  // rate stays at 0.75.
  ASSERT_EQ(uv_scroll_command(u, 201, 1.5f), 0);
  EXPECT_EQ(u->u_rate, 0.75f);
  ASSERT_EQ(attachments_command(&block, 202, 61.0f), 0);
  EXPECT_EQ(u->active_time, 0.05f);
  ASSERT_EQ(attachments_command(&block, 204, -4.0f), 0);
  EXPECT_EQ(u->u, -4.0f);
}

// The active time of 0.02 s lies between one step (about 0.0167) and two (about 0.0333). The
// second step reaches it and restarts the time instead of moving, so two moves of 0.25 make 0.5.
TEST_F(Attachments, WithoutAPauseTheScrollStaysActive) {
  UvScrollSpec spec = {0, 0.0f, 0.0f, 0.25f, 0.0f, 0.02f, 0.0f, 0.0f, {0, 0, 1}};
  ASSERT_EQ(uv_scroll_create(&block.uv_scroll, &rig.context, &spec), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(uv_scroll_step(block.uv_scroll), 0);
  EXPECT_EQ(block.uv_scroll->active, 1u);
  EXPECT_EQ(block.uv_scroll->u, 0.5f);  // steps 1 and 3 move; step 2 reached the active time
}

TEST_F(Attachments, UvRotationStaysWithinOneTurn) {
  UvScrollSpec spec = {0, 0.0f, 0.0f, 0.0f, 0.0f, 100.0f, 0.0f, -60.0f, {0, 0, 1}};  // -1 rad per step
  ASSERT_EQ(uv_scroll_create(&block.uv_scroll, &rig.context, &spec), 0);
  ASSERT_EQ(uv_scroll_step(block.uv_scroll), 0);
  EXPECT_EQ(block.uv_scroll->angle, -1.0f + 6.2831855f);
  float m[16];
  ASSERT_EQ(uv_scroll_matrix_get(block.uv_scroll, m), 0);
  EXPECT_NEAR(m[0], 0.5403023f, 1e-6);
}

// ---- texture animation ---------------------------------------------------------------------------------

struct Textures : Attachments {
  // The texture numbers differ from the frame indices, so a check cannot confuse frame 2 with
  // texture 12.
  int16_t frames[4] = {10, 11, 12, 13};
  TextureSlotDescriptor animated = {frames, 4, 1, 77, 1};
  TextureSlotDescriptor still = {frames, 1, 1, 5, 0};
  int create(TextureAnimationSpec spec) {
    return texture_animation_create(&block.texture, object(), rig.module.get(), &rig.module->random, &spec);
  }
};

// Half a frame per update moves the frame on every second one: from 2 the four updates give 2, 3,
// 3 and 0, where the count of 4 wraps. The slot that is not animated stays at its first texture.
TEST_F(Textures, FramesAdvanceWrapAndCommand302SkipsFrameZero) {
  rig.doubles.slots = {&still, &animated};
  ASSERT_EQ(create({0, 2, 0, 30.0f}), 0);  // half a frame per step
  TextureAnimation* t = block.texture;
  EXPECT_EQ(t->frame_count, 4);
  EXPECT_EQ(t->current[1].texture, 12);
  EXPECT_EQ(t->current[1].unused, -1);
  EXPECT_EQ(t->current[1].value, 77u);
  EXPECT_EQ(t->current[0].texture, 10);  // not animated
  ASSERT_EQ(attachments_update(&block), 0);
  EXPECT_EQ(t->frame, 2);
  ASSERT_EQ(attachments_update(&block), 0);
  EXPECT_EQ(t->frame, 3);
  ASSERT_EQ(attachments_update(&block), 0);
  ASSERT_EQ(attachments_update(&block), 0);
  EXPECT_EQ(t->frame, 0);
  EXPECT_EQ(t->current[1].texture, 10);
  // Command 301 sets the frame and 302 moves on by one. From 3 the next would be 0, which 302
  // passes over to land on 1.
  ASSERT_EQ(attachments_command(&block, 301, 2.5f), 0);
  EXPECT_EQ(t->frame, 3);
  ASSERT_EQ(attachments_command(&block, 302, 0.0f), 0);
  EXPECT_EQ(t->frame, 1);
  EXPECT_EQ(t->current[1].texture, 11);
  // In reverse, a phase of 0.5 plus the next half completes one frame backwards: 1 goes to 0, and
  // then 0 wraps to 3.
  t->reverse = 1;
  t->phase = 0.5f;
  ASSERT_EQ(attachments_update(&block), 0);
  EXPECT_EQ(t->frame, 0);
  t->phase = 0.5f;
  ASSERT_EQ(attachments_update(&block), 0);
  EXPECT_EQ(t->frame, 3);
  const TextureFrameRecord* records = nullptr;
  int32_t count = 0;
  ASSERT_EQ(texture_animation_slot_get(t, &records, &count), 0);
  EXPECT_TRUE(texture_animation_slot_check(t, object()->model_link, records, 2));
  EXPECT_FALSE(texture_animation_slot_check(t, object()->model_link, records, 1));
  EXPECT_EQ(object()->borrows, 1u);
}

// Tries slot tables with nine entries, a null entry and an entry that is not ready, then an error
// from the lookup itself. A refused create must leave the slot empty and the object without a
// borrow.
TEST_F(Textures, SlotTableRefusals) {
  std::vector<const TextureSlotDescriptor*> nine(9, &animated);
  rig.doubles.slots = nine;
  EXPECT_EQ(create({0, 0, 0, 1.0f}), ZARN_ENOTSUP);
  rig.doubles.slots = {&animated, nullptr};
  EXPECT_EQ(create({0, 0, 0, 1.0f}), ZARN_ENODATA);
  TextureSlotDescriptor unready = animated;
  unready.ready = 0;
  rig.doubles.slots = {&unready};
  EXPECT_EQ(create({0, 0, 0, 1.0f}), ZARN_ENOTSUP);
  rig.doubles.slots = {&animated};
  rig.doubles.slots_error = ZARN_EBUSY;
  EXPECT_EQ(create({0, 0, 0, 1.0f}), ZARN_EBUSY);
  rig.doubles.slots_error = 0;
  EXPECT_EQ(block.texture, nullptr);
  EXPECT_EQ(object()->borrows, 0u);
  // A random start frame lies within the eight; a late frame is kept within the table.
  ASSERT_EQ(create({3, -1, 0, 1.0f}), 0);
  EXPECT_GE(block.texture->frame, 0);
  EXPECT_LE(block.texture->frame, 3);
}

// ---- records ---------------------------------------------------------------------------------------------

TEST_F(Textures, RecordsRoundTripByteForByte) {
  // The parts are moved off their start values first (phase 0.25, five scroll steps, a countdown
  // of 7), so a restore that just rebuilt them from their specs would differ in the second save.
  rig.doubles.slots = {&animated};
  ASSERT_EQ(create({2, 1, 1, 20.0f}), 0);
  block.texture->phase = 0.25f;
  UvScrollSpec uv = {6, 0.5f, 0.25f, 0.125f, 0.0625f, 2.0f, 1.0f, 3.0f, {0, 1, 0}};
  ASSERT_EQ(uv_scroll_create(&block.uv_scroll, &rig.context, &uv), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(uv_scroll_step(block.uv_scroll), 0);
  ASSERT_EQ(add_impulse(1, 0.5f, 0.75f, 3.0f), 0);
  block.impulse->countdown = 7;

  MemoryStream s;
  ASSERT_EQ(uv_scroll_save(block.uv_scroll, &s), 0);
  ASSERT_EQ(texture_animation_save(block.texture, &rig.context, &s), 0);
  ASSERT_EQ(impulse_save(block.impulse, &s), 0);
  // The records lie end to end, with the UV scroll at 0, the texture at 80 and the impulse at 108.
  // The slices taken for the refusals below depend on these sizes.
  ASSERT_EQ(s.bytes.size(), 80u + 28u + 53u);
  ActorAttachments back = {};
  ASSERT_EQ(uv_scroll_restore(&back.uv_scroll, &rig.context, &s), 0);
  ASSERT_EQ(texture_animation_restore(&back.texture, &rig.context, &rig.module->random, &s), 0);
  ASSERT_EQ(impulse_restore(&back.impulse, &rig.context, 1, &s), 0);
  // The texture and the impulse borrow the object, the UV scroll does not: two holds from the
  // first block and two from the restored one. Releasing the restored block leaves 2.
  EXPECT_EQ(object()->borrows, 4u);
  MemoryStream again;
  ASSERT_EQ(uv_scroll_save(back.uv_scroll, &again), 0);
  ASSERT_EQ(texture_animation_save(back.texture, &rig.context, &again), 0);
  ASSERT_EQ(impulse_save(back.impulse, &again), 0);
  EXPECT_EQ(again.bytes, s.bytes);
  attachments_release(&back);
  EXPECT_EQ(object()->borrows, 2u);

  // Refusals.
  MemoryStream in;
  in.bytes.assign(s.bytes.begin() + 80 + 28, s.bytes.end());
  ImpulseZone* z = nullptr;
  EXPECT_EQ(impulse_restore(&z, &rig.context, 2, &in), ZARN_ENOTSUP);
  // The handle fills the last four of the impulse's 53 bytes, from 49 on; a changed second byte
  // makes it name no object.
  in.bytes[49 + 1] = 0x7F;  // an object that is not there
  EXPECT_EQ(impulse_restore(&z, &rig.context, 1, &in), ZARN_ENODATA);
  MemoryStream shorter;
  shorter.bytes.assign(s.bytes.begin(), s.bytes.begin() + 79);
  UvScroll* u = nullptr;
  EXPECT_EQ(uv_scroll_restore(&u, &rig.context, &shorter), ZARN_ENODATA);
  MemoryStream tex;
  tex.bytes.assign(s.bytes.begin() + 80, s.bytes.begin() + 108);
  // The restore asks for the slot table again, so an error there comes back to the caller, with no
  // animation made and no borrow kept.
  rig.doubles.slots_error = ZARN_EBUSY;
  TextureAnimation* t = nullptr;
  EXPECT_EQ(texture_animation_restore(&t, &rig.context, &rig.module->random, &tex), ZARN_EBUSY);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(object()->borrows, 2u);
}

}  // namespace
