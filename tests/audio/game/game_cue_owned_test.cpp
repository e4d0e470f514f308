// The further main-slot cues and the requester-owned cue 116 over a created sound system
// whose cue bank holds every cue id up to 123: one requester at a time, a failed start's error given
// again until its finish, the finish that stops the voice, and the wait.
#include <gtest/gtest.h>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/game_cue.h"
#include "audio/game/sound_system.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Swaps the contents of audio.big for a bank whose instrument list is indexed by cue id, one
// default layer per entry. The + 1 keeps CUE_LOOP_END itself inside the list.
std::vector<XisoInputFile> cue_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(CUE_LOOP_END + 1, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// The cue bank slot borrows the blob of the loading bank, so the cues have instruments to play.
// TearDown ends the owned cue, the main slot and the voices before it puts the slot back.
struct OwnedCueTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  bool aliased = false;
  RiderHandle player = rider_build(RIDER_KIND_HUMAN);
  RiderHandle computer = rider_build(RIDER_KIND_COMPUTER);
  // Their addresses serve as the requesters' identity; the values are never read.
  int a = 0, b = 0;  // two requesters
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(cue_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    // Copied before the two writes below, since TearDown restores the slot from it.
    saved = s->host.banks.slots[CUE_BANK_SLOT];
    s->host.banks.slots[CUE_BANK_SLOT].state = 1;
    s->host.banks.slots[CUE_BANK_SLOT].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    // Set last because googletest runs TearDown even after a failed assertion in SetUp, and
    // restoring from the still empty copy would wipe the slot.
    aliased = true;
  }
  void TearDown() override {
    if (!aliased || !s) return;
    StepResult r = {};
    // The recorded requester is passed because a finish for another one reports done at once and
    // leaves the cue playing. The cap of 100 keeps a finish that does not complete from hanging
    // the run.
    for (int i = 0; i < 100 && !r.done; ++i) game_cue_owned_finish(s, s->cues.owned.requester, &r);
    // Cleared because a done left from the first loop would end the next one before its first
    // step.
    r = {};
    for (int i = 0; i < 100 && !r.done; ++i) game_cue_slot_finish(s, &s->main_cue, &r);
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      if (s->host.slots[i].kind != SOUND_SLOT_FREE) sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
    s->host.banks.slots[CUE_BANK_SLOT] = saved;
  }
  SoundSlot* slot_of(int32_t cue) const {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == cue) return &s->host.slots[i];
    return nullptr;
  }
};

}  // namespace

TEST_F(OwnedCueTest, OneRequesterAtATimeUntilItsFinish) {
  ASSERT_EQ(game_cue_owned_116(s, &a), 0);
  ASSERT_NE(slot_of(CUE_OWNED), nullptr);
  EXPECT_EQ(slot_of(CUE_OWNED)->volume_scale_ptr, &s->mix.bus[CUE_GAIN_BUS].final_gain);
  EXPECT_EQ(game_cue_owned_116(s, &b), ZARN_EBUSY) << "another requester";
  EXPECT_EQ(game_cue_owned_wait(s, &a), ZARN_EBUSY) << "its cue still plays";
  EXPECT_EQ(game_cue_owned_wait(s, &b), 0);
  StepResult r = {};
  ASSERT_EQ(game_cue_owned_finish(s, &b, &r), 0);
  EXPECT_EQ(r.done, 1u) << "done at once for another";
  EXPECT_EQ(s->cues.owned.requester, (const void*)&a);
  for (int i = 0; i < 100 && !r.done; ++i) game_cue_owned_finish(s, &a, &r);
  r = {};
  int rc = 0;
  // rc holds the code of the last call, so earlier steps may still report that they are waiting.
  for (int i = 0; i < 100 && !r.done; ++i) rc = game_cue_owned_finish(s, &a, &r);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(slot_of(CUE_OWNED), nullptr) << "the finish stopped the voice";
  EXPECT_EQ(s->cues.owned.requester, nullptr);
  EXPECT_EQ(game_cue_owned_116(s, &b), 0) << "free for the next requester";
}

TEST_F(OwnedCueTest, AFailedStartGivesItsErrorAgainAndAFinishInProgressGives105) {
  s->host.banks.slots[CUE_BANK_SLOT].state = 0;  // nothing loaded: the play fails
  const int first = game_cue_owned_116(s, &a);
  ASSERT_NE(first, 0);
  // The bank is marked loaded again before the retry, so an equal error comes from the latch and
  // not from a second failed play.
  s->host.banks.slots[CUE_BANK_SLOT].state = 1;
  EXPECT_EQ(game_cue_owned_116(s, &a), first) << "latched";
  EXPECT_EQ(s->cues.owned.started_active, 1u);
  // A finish that waits: a frame above the failed start's holds the main slot's stop.
  ASSERT_EQ(sound_params_push(&s->host.params), 0);
  StepResult r = {};
  EXPECT_NE(game_cue_owned_finish(s, &a, &r), 0);
  EXPECT_EQ(r.done, 0u);
  // Once a finish has begun, the same requester gets ZARN_ECANCELED in place of the latched error.
  EXPECT_EQ(game_cue_owned_116(s, &a), ZARN_ECANCELED);
  ASSERT_EQ(sound_params_pop(&s->host.params), 0);
  for (int i = 0; i < 100 && !r.done; ++i) game_cue_owned_finish(s, &a, &r);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, first);
  EXPECT_EQ(s->main_cue.active, 0u);
  EXPECT_EQ(game_cue_owned_116(s, &a), 0);
}

TEST_F(OwnedCueTest, TheFurtherMainSlotCues) {
  int32_t done = 0;
  // The bank does hold an instrument 95, so this refusal comes from a check of the cue id and not
  // from a missing instrument.
  EXPECT_EQ(game_cue_intro(s, 95, &done), ZARN_EINVAL);
  ASSERT_EQ(game_cue_intro(s, CUE_INTRO, &done), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(slot_of(CUE_INTRO)->volume_scale_ptr, &s->mix.bus[CUE_START_BUS].final_gain);
  ASSERT_EQ(game_cue_intro(s, CUE_INTRO_SHORT, &done), 0);
  EXPECT_EQ(slot_of(CUE_INTRO_SHORT)->volume_scale_ptr, &s->mix.bus[CUE_GAIN_BUS].final_gain);
  s->host.banks.slots[CUE_BANK_SLOT].state = 0;
  EXPECT_NE(game_cue_intro(s, CUE_INTRO, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(s->cues.start_cue_pending, 1u) << "the failed start left the main slot active";
  // The failed intro still occupies the main slot, so the three starts that share it are refused
  // until the finish below.
  EXPECT_EQ(game_cue_intro(s, CUE_INTRO, &done), ZARN_EBUSY);
  EXPECT_EQ(game_cue_123(s), ZARN_EBUSY);
  EXPECT_EQ(game_cue_108(s, player.get()), ZARN_EBUSY);
  StepResult r = {};
  // Runs while the bank slot is still marked unloaded: clearing a failed start needs no loaded
  // bank.
  for (int i = 0; i < 100 && !r.done; ++i) game_cue_start_finish(s, &r);
  s->host.banks.slots[CUE_BANK_SLOT].state = 1;
  EXPECT_EQ(s->cues.start_cue_pending, 0u);
  ASSERT_EQ(game_cue_123(s), 0);
  EXPECT_EQ(slot_of(CUE_LOOP_END)->volume_scale_ptr, &s->mix.bus[CUE_START_BUS].final_gain);
  ASSERT_EQ(game_cue_104(s), 0);
  EXPECT_NE(slot_of(CUE_PLAYER_UPDATE), nullptr);
  // A computer rider gives success without a voice, so the return code alone does not tell whether
  // the cue played.
  ASSERT_EQ(game_cue_108(s, computer.get()), 0);
  EXPECT_EQ(slot_of(CUE_EMPTY_BOOST), nullptr) << "not a local player";
  ASSERT_EQ(game_cue_108(s, player.get()), 0);
  EXPECT_NE(slot_of(CUE_EMPTY_BOOST), nullptr);
  s->retired = 1;
  EXPECT_EQ(game_cue_104(s), ZARN_EBUSY);
  s->retired = 0;
}
