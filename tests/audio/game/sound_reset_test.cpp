// The kind-by-kind reset over a created sound system with a slot playing for every hook
// kind and one plain slot: mode 2 stops every hooked slot and leaves the plain one, the
// request borrow held while it runs comes back once, a reset of another mode is refused,
// and a cancel at each step in turn completes and gives the borrow back once.
#include "audio/game/sound_reset.h"

#include <gtest/gtest.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Both the slot setup and the final check walk this table, so a hook kind absent from it goes
// untested.
const SoundFrameFn kHooks[] = {speed_loop_hook,      board_base_hook,      character_local_hook,
                               character_other_hook, character_three_hook, instrument51_hook,
                               plain_sound_hook};

struct SoundReset : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  RiderHandle player = rider_build(RIDER_KIND_HUMAN);
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(player.get()), player.get()), 0);
  }
  // A stop may need more than one call to free a slot, so each slot is asked up to 100 times until
  // its kind reads free. The cap keeps a stuck slot from hanging the run.
  void TearDown() override {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
  }
  // Starts a sound through the ordinary request path, then finds its slot by the returned handle.
  // Null means the request failed or no instance slot carries that handle.
  SoundSlot* play(SoundFrameFn hook) {
    int32_t handle = -1;
    SoundRequest q = {};
    if (sound_request_play(s, player.get(), SOUND_LOADING_BANK_SLOT, 0, 100, &s->mix.bus[6].final_gain, nullptr, &q,
                           &handle) != 0)
      return nullptr;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundSlot* slot = &s->host.slots[i];
      if (slot->kind == SOUND_SLOT_INSTANCE && slot->id == handle) {
        // The hook is attached only after the play succeeds, with the sound system as its context.
        // A null hook gets a null context too, which makes the slot a plain one.
        slot->frame_callback = {hook, hook ? s : nullptr};
        return slot;
      }
    }
    return nullptr;
  }
  uint32_t keyed(SoundFrameFn hook) const {
    uint32_t n = 0;
    // Each comparison adds 0 or 1. A free slot is not counted even if its old callback is still
    // stored there.
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      n += s->host.slots[i].kind != SOUND_SLOT_FREE && s->host.slots[i].frame_callback.callback == hook;
    return n;
  }
};

}  // namespace

TEST_F(SoundReset, Mode2StopsEveryHookKindAndLeavesPlainSounds) {
  // Two slots per hook make 14 hooked slots, so a reset that stopped only the first match of a
  // kind would fail the count below.
  for (SoundFrameFn hook : kHooks) {
    ASSERT_NE(play(hook), nullptr);
    ASSERT_NE(play(hook), nullptr);
  }
  SoundSlot* plain = play(nullptr);
  ASSERT_NE(plain, nullptr);
  const uint32_t borrows = rig.audio->request_borrows;
  StepResult out = {};
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 1000 && !out.done; ++i) {
    rc = sound_reset_all(s, &out);
    // Checked only after unfinished calls, because the call that reports done has already given
    // the borrow back.
    if (!out.done) {
      EXPECT_EQ(rig.audio->request_borrows, borrows + 1) << "the borrow is held while it runs";
    }
  }
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error, 0);
  for (SoundFrameFn hook : kHooks) EXPECT_EQ(keyed(hook), 0u);
  EXPECT_EQ(plain->kind, (uint32_t)SOUND_SLOT_INSTANCE) << "a slot without a hook plays on";
  EXPECT_EQ(rig.audio->request_borrows, borrows);
  EXPECT_EQ(s->reset.step, 0u);
}

TEST_F(SoundReset, ModesAndBadArguments) {
  int32_t done = 0;
  StepResult out = {};
  EXPECT_EQ(sound_reset_step(s, 3, &done, &out), ZARN_EINVAL);
  EXPECT_EQ(sound_reset_step(nullptr, 2, &done, &out), ZARN_EINVAL);
  // A reset under way in mode 1 refuses mode 2.
  s->reset.step = 5;
  s->reset.mode = 1;
  EXPECT_EQ(sound_reset_step(s, 2, &done, &out), ZARN_EBUSY);
  EXPECT_EQ(sound_reset_cancel(s, 2, &out), ZARN_EBUSY);
  // Clears the forged mode 1 state, otherwise the cancel below would be refused as busy again.
  s->reset = {};
  ASSERT_EQ(sound_reset_cancel(s, 2, &out), 0);
  EXPECT_EQ(out.done, 1u) << "nothing runs: done at once";
}

TEST_F(SoundReset, ACancelAtEachStepCompletesAndReturnsTheBorrowOnce) {
  const uint32_t borrows = rig.audio->request_borrows;
  // The state for each step is written by hand, so the cancel is entered at exactly that step
  // without driving a reset to it.
  for (uint32_t step = 1; step <= 12; ++step) {
    s->reset = {};
    s->reset.mode = 2;
    s->reset.step = step;
    // Steps 1 to 11 start with the count at borrows + 1 and must end at borrows. Step 12 starts
    // with nothing borrowed, so the count must not move.
    if (step != 12) {
      ASSERT_EQ(sound_system_borrow_requests(s), 0);
      s->reset.borrowed = 1;
    }
    // Only step 4 carries an earlier error. The cancel still returns 0 there and reports the error
    // through out.error.
    s->reset.error = step == 4 ? ZARN_EIO : 0;
    StepResult out = {};
    int rc = ZARN_EBUSY;
    for (int i = 0; i < 100 && !out.done; ++i) rc = sound_reset_cancel(s, 2, &out);
    ASSERT_EQ(rc, 0) << step;
    EXPECT_EQ(out.done, 1u) << step;
    EXPECT_EQ(out.error, step == 4 ? ZARN_EIO : 0) << "the latched error is the cancel's result";
    EXPECT_EQ(rig.audio->request_borrows, borrows) << step;
    EXPECT_EQ(s->reset.step, 0u) << step;
  }
  // A cancelled reset answers 105 until its cancel completes.
  s->reset = {};
  s->reset.mode = 2;
  s->reset.step = 3;
  s->reset.cancelled = 1;
  int32_t done = 0;
  StepResult out = {};
  EXPECT_EQ(sound_reset_step(s, 2, &done, &out), ZARN_ECANCELED);
  s->reset = {};
}
