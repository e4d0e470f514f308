// The loop hooks called as a sound slot calls them, over a created sound system whose board
// bank plays every instrument and a rider whose motion a test double gives: the base hook's
// curve and its silences, the pitch dead band, the restart block taken on a class change and
// refused to a second slot until the first one's restart is finished, and the finish giving
// back the borrow and the reference.
#include "audio/game/rider/rider_loop_hooks.h"

#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/rider/rider_sound_teardown.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/board_tuning.h"
#include "tests/support/sound_focus_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

RiderLoopMotion g_motion;
int motion_double(void*, Rider*, RiderLoopMotion* out) {
  *out = g_motion;
  return ZARN_OK;
}
const RiderLoopOps kMotion = {nullptr, motion_double};

std::vector<XisoInputFile> loop_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(80, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

struct LoopHooks : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  SoundSessionFixture session;
  Rider* player = nullptr;
  const RiderLoopOps* before = nullptr;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(loop_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    saved = s->host.banks.slots[RIDER_SOUND_BANK_BOARD];
    s->host.banks.slots[RIDER_SOUND_BANK_BOARD].state = 1;
    s->host.banks.slots[RIDER_SOUND_BANK_BOARD].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    player = session.add(SoundRiderSpec{});
    session.session->initialised = 1;
    session.session->human_count = 1;
    ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(player), player), 0);
    player->links.race_session = session.session.get();
    board_tuning_build(rider_sound_block(s)->tuning.board);
    g_motion = {0, 0.5f, 0.7f, 0.2f, 0.1f, -1.0f, 0};
    before = rider_loop_ops_install(&kMotion);
  }
  void TearDown() override {
    rider_loop_ops_install(before);
    if (!s) return;
    StepResult r = {};
    for (int i = 0; i < 100 && !r.done; ++i) loop_restart_finish(s, nullptr, &r);
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
    s->host.banks.slots[RIDER_SOUND_BANK_BOARD] = saved;
  }
  // A loop slot that follows the rider, started as a plain sound.
  SoundSlot* loop_slot(int32_t instrument) {
    SoundRequestArgs a = {RIDER_SOUND_BANK_BOARD, instrument, 100, &s->mix.bus[6].final_gain, nullptr, 1, 0, 0,
                          nullptr, nullptr, SOUND_REQUEST_RIDER_OWNER};
    SoundRequest q = {};
    int32_t handle = -1;
    if (sound_request_start(s, player, rider_voice_ref(player), &a, &q, &handle) != 0 || handle < 0) return nullptr;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].id == handle) return &s->host.slots[i];
    return nullptr;
  }
  static int status(uint64_t r) { return (int)(uint32_t)r; }
  static bool settled(uint64_t r) { return (r >> 32) & 1; }
};

}  // namespace

TEST_F(LoopHooks, TheBaseHookFollowsTheSpeedAndFallsSilent) {
  SoundSlot* slot = loop_slot(3);
  ASSERT_NE(slot, nullptr);
  uint64_t r = board_base_hook(s, slot, 0.016f);
  ASSERT_EQ(status(r), 0);
  EXPECT_TRUE(settled(r));
  const BoardCurveModel want = board_base_model(rider_sound_block(s)->tuning.board, 0.5f);
  EXPECT_GT(want.volume, 0);
  EXPECT_EQ(slot->base_volume, want.volume);
  EXPECT_EQ(slot->last_pitch, want.pitch);
  struct Case {
    const char* what;
    int32_t mode;
    float gap;
  } silent[] = {{"on the ground", 0, 0.0f}, {"on the ground, above", 0, 3.0f}, {"mode 2", 2, -1.0f},
                {"another mode", 3, -1.0f}};
  for (const Case& c : silent) {
    slot->base_volume = 99;
    g_motion.mode = c.mode;
    g_motion.ground_gap = c.gap;
    r = board_base_hook(s, slot, 0.016f);
    ASSERT_EQ(status(r), 0) << c.what;
    EXPECT_EQ(slot->base_volume, 0) << c.what;
  }
  // A replay view silences it too.
  g_motion.mode = 0;
  g_motion.ground_gap = -1.0f;
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  g->course_slots.open = 1;
  const uint32_t replay_state = 3;
  g->replay_manager = &replay_state;
  player->embedded.params.gameplay = g.get();
  slot->base_volume = 99;
  ASSERT_EQ(status(board_base_hook(s, slot, 0.016f)), 0);
  EXPECT_EQ(slot->base_volume, 0) << "replay focus";
  player->embedded.params.gameplay = nullptr;
  EXPECT_EQ(status(board_base_hook(s, nullptr, 0.0f)), ZARN_EINVAL);
}

TEST_F(LoopHooks, APitchWithin255OfTheLastDoesNotReachTheVoice) {
  SoundSlot* slot = loop_slot(3);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(status(loop_sound_apply(s, slot, 50, 4096)), 0);
  EXPECT_EQ(slot->last_pitch, 4096);
  ASSERT_EQ(status(loop_sound_apply(s, slot, 50, 4096 + 255)), 0);
  EXPECT_EQ(slot->last_pitch, 4096) << "within the dead band";
  ASSERT_EQ(status(loop_sound_apply(s, slot, 50, 4096 - 255)), 0);
  EXPECT_EQ(slot->last_pitch, 4096);
  ASSERT_EQ(status(loop_sound_apply(s, slot, 50, 4096 + 256)), 0);
  EXPECT_EQ(slot->last_pitch, 4096 + 256);
  ASSERT_EQ(status(loop_sound_apply(s, slot, 50, 0x7FFF)), 0);
  EXPECT_EQ(slot->last_pitch, (int32_t)SOUND_PITCH_MAX) << "clamped";
  ASSERT_EQ(status(loop_sound_apply(s, slot, 50, -5000)), 0);
  EXPECT_EQ(slot->last_pitch, 0);
}

TEST_F(LoopHooks, AClassChangeTakesTheBlockAndAnotherSlotWaits) {
  SoundSlot* first = loop_slot(3);
  SoundSlot* second = loop_slot(4);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const int64_t refs = rider_voice_ref(player)->count;
  const uint32_t borrows = rig.audio->request_borrows;
  player->ground.surface_id = 4;  // class 3, the player has no class yet
  const uint64_t r = character_local_hook(s, first, 0.016f);
  const LoopRestartBlock& b = rider_sound_block(s)->restart;
  EXPECT_EQ(b.hook, (SoundFrameFn)character_local_hook);
  EXPECT_EQ(b.slot, first);
  EXPECT_EQ(b.loop_class, 3);
  EXPECT_EQ(rig.audio->request_borrows, borrows + 1);
  EXPECT_EQ(rider_voice_ref(player)->count, refs + 1);
  EXPECT_EQ(first->kind, (uint32_t)SOUND_SLOT_FREE) << "the old sound stopped";
  // The class's loop cannot start while requests refuse the curve flags: the block latches it.
  EXPECT_EQ(status(r), ZARN_ENOTSUP);
  EXPECT_EQ(status(character_local_hook(s, second, 0.016f)), ZARN_EBUSY) << "another slot owns the block";
  EXPECT_EQ(status(character_three_hook(s, first, 0.016f)), ZARN_EBUSY) << "another hook";
  EXPECT_EQ(status(character_local_hook(s, first, 0.016f)), ZARN_ENOTSUP) << "the latched error";
  StepResult done = {};
  ASSERT_EQ(loop_restart_finish(s, player, &done), ZARN_ENOTSUP);
  EXPECT_EQ(done.done, 1u);
  EXPECT_EQ(b.hook, nullptr);
  EXPECT_EQ(rig.audio->request_borrows, borrows) << "the borrow given back once";
  EXPECT_EQ(rider_voice_ref(player)->count, refs) << "the reference given back once";
  ASSERT_EQ(loop_restart_finish(s, player, &done), 0) << "a free block is done at once";
  EXPECT_EQ(done.done, 1u);
  // The second slot now finds the class unchanged and plays its curves.
  g_motion.mode = 0;
  const uint64_t again = character_local_hook(s, second, 0.016f);
  EXPECT_EQ(status(again), 0);
  EXPECT_TRUE(settled(again));
  EXPECT_EQ(b.hook, nullptr);
}

TEST_F(LoopHooks, WithoutMotionTheHooksAnswerUnbuilt) {
  rider_loop_ops_install(nullptr);
  SoundSlot* slot = loop_slot(3);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(status(board_base_hook(s, slot, 0.0f)), ZARN_ENOTSUP);
  EXPECT_EQ(status(character_other_hook(s, slot, 0.0f)), ZARN_ENOTSUP);
  rider_loop_ops_install(&kMotion);
}

TEST_F(LoopHooks, TheRidersTeardownEndsTheBlockItOwns) {
  SoundSlot* slot = loop_slot(3);
  ASSERT_NE(slot, nullptr);
  const uint32_t borrows = rig.audio->request_borrows;
  player->ground.surface_id = 4;
  character_three_hook(s, slot, 0.016f);
  ASSERT_EQ(rider_sound_block(s)->restart.rider, player);
  RiderSoundTeardown* t = rider_sound_teardown_record(player);
  StepResult out = {};
  for (int i = 0; i < 100 && !out.done; ++i) rider_sound_teardown(s, player, t, &out);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error2, ZARN_ENOTSUP) << "the block's latched error is the walk's second error";
  EXPECT_EQ(rider_sound_block(s)->restart.hook, nullptr);
  EXPECT_EQ(rig.audio->request_borrows, borrows);
}
