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
#include "audio/game/rider/rider_loop_requests.h"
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

// Shared by the hooks through motion_double, so a test changes the rider's motion by writing here
// between two hook calls. SetUp refills it, so a value left by one test does not reach the next.
RiderLoopMotion g_motion;
// Ignores the context and the rider and answers with a copy of g_motion, so two riders asked in
// the same test get the same motion.
int motion_double(void*, Rider*, RiderLoopMotion* out) {
  *out = g_motion;
  return ZARN_OK;
}
const RiderLoopOps kMotion = {nullptr, motion_double};

// Puts a bank of 80 instruments, each with one layer, in place of the archive's content. The
// highest instrument the tests expect is 67, so the bank has to stay larger than that if classes
// or forms are added. SetUp later points the board and loop banks at this one blob.
std::vector<XisoInputFile> loop_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(80, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// Owns a created sound system, one local rider with an open voice reference and the installed
// motion double. The tests call the hooks by hand with a slot and a frame time, then read the
// slot, the restart block and the borrow and reference counts.
struct LoopHooks : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  // Copies of the two bank slots that SetUp overwrites. TearDown writes them back so that the
  // host's banks are as the rig created them before the rig itself goes away.
  BankSlot saved = {};
  BankSlot saved_loops = {};
  SoundSessionFixture session;
  Rider* player = nullptr;
  const RiderLoopOps* before = nullptr;

  void SetUp() override {
    // This call answers 1 on success, unlike the status calls around it, which answer 0.
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(loop_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    saved = s->host.banks.slots[RIDER_SOUND_BANK_BOARD];
    saved_loops = s->host.banks.slots[RIDER_LOOP_BANK];
    // Both banks are made to look loaded by sharing the loading bank's blob. No second load is
    // needed, but the two slots do not own that blob, which is why the saved slots must come back
    // at the end.
    for (int32_t b : {(int32_t)RIDER_SOUND_BANK_BOARD, (int32_t)RIDER_LOOP_BANK}) {
      s->host.banks.slots[b].state = 1;
      s->host.banks.slots[b].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    }
    player = session.add(SoundRiderSpec{});
    session.session->initialised = 1;
    session.session->human_count = 1;
    ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(player), player), 0);
    player->links.race_session = session.session.get();
    board_tuning_build(rider_sound_block(s)->tuning.board);
    // Mode 0 with a gap of -1 is the state in which the base hook sounds, so a test has to change
    // just one of the two to reach silence. The 0.5 is the speed that the expected curve is worked
    // out from.
    g_motion = {0, 0.5f, 0.7f, 0.2f, 0.1f, -1.0f, 0};
    before = rider_loop_ops_install(&kMotion);
  }
  // The order matters: the pending restart is finished first, then the slots are stopped, and the
  // bank slots are restored last, when no voice should still be playing from the shared blob. A
  // SetUp that failed before the sound system existed leaves s null, and then there is nothing
  // more to undo than the motion hooks.
  void TearDown() override {
    rider_loop_ops_install(before);
    if (!s) return;
    StepResult r = {};
    // A restart can need several calls, so it is polled until done is set. The limit of 100 turns
    // a restart that does not end into a finished loop instead of a hang.
    for (int i = 0; i < 100 && !r.done; ++i) loop_restart_finish(s, nullptr, &r);
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      // Stopping is also a step that may have to be repeated before the slot is free, with the
      // same kind of limit.
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
    s->host.banks.slots[RIDER_SOUND_BANK_BOARD] = saved;
    s->host.banks.slots[RIDER_LOOP_BANK] = saved_loops;
  }
  // Finds the first playing slot by instrument number, without looking at the bank, and answers
  // null when there is none. Tests use the null to show that an old loop has stopped, so an
  // instrument must not be playing twice when it is looked up.
  SoundSlot* slot_of(int32_t instrument) const {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == instrument)
        return &s->host.slots[i];
    return nullptr;
  }
  // Counts slots in any state but free, so a slot that has been taken without yet playing an
  // instance would show up here although slot_of would miss it.
  uint32_t busy_slots() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) n += s->host.slots[i].kind != SOUND_SLOT_FREE;
    return n;
  }
  // A loop slot that follows the rider, started as a plain sound.
  SoundSlot* loop_slot(int32_t instrument) {
    // Bus 6's final gain is passed by address, so the slot follows later changes of the bus.
    SoundRequestArgs a = {RIDER_SOUND_BANK_BOARD, instrument, 100, &s->mix.bus[6].final_gain, nullptr, 1, 0, 0,
                          nullptr, nullptr, SOUND_REQUEST_RIDER_OWNER};
    SoundRequest q = {};
    int32_t handle = -1;
    if (sound_request_start(s, player, rider_voice_ref(player), &a, &q, &handle) != 0 || handle < 0) return nullptr;
    // The handle is the id stored in the slot and not its index, so the slot has to be searched
    // for.
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].id == handle) return &s->host.slots[i];
    return nullptr;
  }
  // A hook's answer packs two things: the status in the low 32 bits and the settled flag in bit
  // 32. For example 0x100000000 reads as status 0 and settled.
  static int status(uint64_t r) { return (int)(uint32_t)r; }
  static bool settled(uint64_t r) { return (r >> 32) & 1; }
};

}  // namespace

// Checks the sounding case first against the curve model, then changes the motion or the view and
// expects volume 0. A silent hook still answers status 0, since silence is a normal result.
TEST_F(LoopHooks, TheBaseHookFollowsTheSpeedAndFallsSilent) {
  SoundSlot* slot = loop_slot(3);
  ASSERT_NE(slot, nullptr);
  uint64_t r = board_base_hook(s, slot, 0.016f);
  ASSERT_EQ(status(r), 0);
  EXPECT_TRUE(settled(r));
  const BoardCurveModel want = board_base_model(rider_sound_block(s)->tuning.board, 0.5f);
  // Without a volume above 0 here, the silent cases below could pass on a curve that is silent
  // anyway.
  EXPECT_GT(want.volume, 0);
  EXPECT_EQ(slot->base_volume, want.volume);
  EXPECT_EQ(slot->last_pitch, want.pitch);
  // A gap of exactly 0 already counts as ground, while modes 2 and 3 are silent even at the gap of
  // -1 that sounds in mode 0.
  struct Case {
    const char* what;
    int32_t mode;
    float gap;
  } silent[] = {{"on the ground", 0, 0.0f}, {"on the ground, above", 0, 3.0f}, {"mode 2", 2, -1.0f},
                {"another mode", 3, -1.0f}};
  for (const Case& c : silent) {
    // The planted 99 is no result of the hook, so a 0 afterwards proves that the hook wrote the
    // volume.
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
  // An open course slot together with a replay manager whose state is 3 gives replay focus. The
  // motion is back to the sounding case, so the view alone explains the silence.
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  g->course_slots.open = 1;
  const uint32_t replay_state = 3;
  g->replay_manager = &replay_state;
  player->embedded.params.gameplay = g.get();
  slot->base_volume = 99;
  ASSERT_EQ(status(board_base_hook(s, slot, 0.016f)), 0);
  EXPECT_EQ(slot->base_volume, 0) << "replay focus";
  // The context is freed when this test body ends, but the rider is used again in TearDown, so the
  // pointer must not stay.
  player->embedded.params.gameplay = nullptr;
  EXPECT_EQ(status(board_base_hook(s, nullptr, 0.0f)), ZARN_EINVAL);
}

// The band is measured from the last pitch that reached the voice. After 4096, both 4351 and 3841
// are 255 away and are dropped, and 4352 is 256 away and goes through. Requests outside the range
// are clamped: 0x7FFF ends at the maximum and -5000 at 0.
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

// Walks a restart that fails: the first slot takes the block, the start is refused and the error
// stays latched until loop_restart_finish hands it out. The block belongs to a pair of hook and
// slot, so changing either one gets the busy answer.
TEST_F(LoopHooks, AClassChangeTakesTheBlockAndAnotherSlotWaits) {
  SoundSlot* first = loop_slot(3);
  SoundSlot* second = loop_slot(4);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Both counts are read after the two loops have started, so the differences below come from the
  // restart alone.
  const int64_t refs = rider_voice_ref(player)->count;
  const uint32_t borrows = rig.audio->request_borrows;
  player->ground.surface_id = 4;  // class 3, the player has no class yet
  session.session->human_count = 3;  // the class's loop cannot start: the block latches 129
  const uint64_t r = character_local_hook(s, first, 0.016f);
  const LoopRestartBlock& b = rider_sound_block(s)->restart;
  EXPECT_EQ(b.hook, (SoundFrameFn)character_local_hook);
  EXPECT_EQ(b.slot, first);
  EXPECT_EQ(b.loop_class, 3);
  EXPECT_EQ(rig.audio->request_borrows, borrows + 1);
  EXPECT_EQ(rider_voice_ref(player)->count, refs + 1);
  EXPECT_EQ(first->kind, (uint32_t)SOUND_SLOT_FREE) << "the old sound stopped";
  EXPECT_EQ(status(r), ZARN_ENOTSUP);
  EXPECT_EQ(status(character_local_hook(s, second, 0.016f)), ZARN_EBUSY) << "another slot owns the block";
  EXPECT_EQ(status(character_three_hook(s, first, 0.016f)), ZARN_EBUSY) << "another hook";
  // The owner calling again gets the same error back; it does not start another attempt and does
  // not take a second borrow, as the counts after the finish show.
  EXPECT_EQ(status(character_local_hook(s, first, 0.016f)), ZARN_ENOTSUP) << "the latched error";
  StepResult done = {};
  // The finish reports the latched error and sets done at the same time. A caller must therefore
  // stop on done and not keep polling because the status is nonzero.
  ASSERT_EQ(loop_restart_finish(s, player, &done), ZARN_ENOTSUP);
  EXPECT_EQ(done.done, 1u);
  // A null hook is what marks the block as free.
  EXPECT_EQ(b.hook, nullptr);
  EXPECT_EQ(rig.audio->request_borrows, borrows) << "the borrow given back once";
  EXPECT_EQ(rider_voice_ref(player)->count, refs) << "the reference given back once";
  ASSERT_EQ(loop_restart_finish(s, player, &done), 0) << "a free block is done at once";
  EXPECT_EQ(done.done, 1u);
  // The second slot now finds the class unchanged and plays its curves.
  session.session->human_count = 1;
  g_motion.mode = 0;
  const uint64_t again = character_local_hook(s, second, 0.016f);
  EXPECT_EQ(status(again), 0);
  EXPECT_TRUE(settled(again));
  EXPECT_EQ(b.hook, nullptr);
}

// Starting the loop needs no motion, so the slot exists and the refusal comes from the hooks
// themselves.
TEST_F(LoopHooks, WithoutMotionTheHooksAnswerUnbuilt) {
  rider_loop_ops_install(nullptr);
  SoundSlot* slot = loop_slot(3);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(status(board_base_hook(s, slot, 0.0f)), ZARN_ENOTSUP);
  EXPECT_EQ(status(character_other_hook(s, slot, 0.0f)), ZARN_ENOTSUP);
  rider_loop_ops_install(&kMotion);
}

// A rider that goes away while it owns the restart block must not leave the block pointing at it.
// The teardown walk finishes the block on its way and gives the borrow back, even though the
// restart had failed.
TEST_F(LoopHooks, TheRidersTeardownEndsTheBlockItOwns) {
  SoundSlot* slot = loop_slot(3);
  ASSERT_NE(slot, nullptr);
  const uint32_t borrows = rig.audio->request_borrows;
  player->ground.surface_id = 4;
  session.session->human_count = 3;  // the restart's start latches 129
  character_three_hook(s, slot, 0.016f);
  ASSERT_EQ(rider_sound_block(s)->restart.rider, player);
  // The record keeps the walk's progress between calls, so the same one is passed until done is
  // set.
  RiderSoundTeardown* t = rider_sound_teardown_record(player);
  StepResult out = {};
  for (int i = 0; i < 100 && !out.done; ++i) rider_sound_teardown(s, player, t, &out);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error2, ZARN_ENOTSUP) << "the block's latched error is the walk's second error";
  EXPECT_EQ(rider_sound_block(s)->restart.hook, nullptr);
  EXPECT_EQ(rig.audio->request_borrows, borrows);
}

// Requests the three loop forms for the local and the remote rider and reads the slot each one
// fills. The slots stay busy from case to case, so the cases use different instruments to keep
// slot_of unambiguous.
TEST_F(LoopHooks, TheLoopFormsStartSilentWithTheHookTheirFlagsChoose) {
  Rider* other = session.add(SoundRiderSpec{false, true, 1, -1, {}});
  ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(other), other), 0);
  other->links.race_session = session.session.get();
  // Differs from the local riders' distance of 100, so the remote loop's 70 can have come from
  // nowhere but the tuning.
  rider_sound_block(s)->tuning.remote_sound_range = 70.0f;
  // Two humans give split screen, in which a local rider's loop is tied to one listener side. The
  // player index of 1 is the value expected in listener_value.
  session.session->human_count = 2;
  player->select.player_index = 1;
  // The expected instruments follow 8 * class plus an offset: 3 for form 3, 4 for a local form 4
  // and 6 for a remote form 4. So class 8 in form 3 is 8 * 8 + 3 = 67, local class 2 is 20 and
  // remote class 5 is 46.
  struct Case {
    const char* what;
    Rider* rider;
    int form;  // 0 base, 4 or 3 the character forms
    int32_t cls;
    int32_t instrument;  // -1: no sound, handle -1
    SoundFrameFn hook;
    float distance;
    uint8_t side_fixed;
  } cases[] = {
      {"base", player, 0, 0, 0, board_base_hook, 100.0f, 1},
      {"character 4", player, 4, 2, 20, character_local_hook, 100.0f, 1},
      {"character 3", player, 3, 8, 67, character_three_hook, 100.0f, 1},
      {"remote character 4", other, 4, 5, 46, character_other_hook, 70.0f, 0},
      {"remote base", other, 0, 0, -1, nullptr, 0.0f, 0},
      {"remote character 3", other, 3, 1, -1, nullptr, 0.0f, 0},
  };
  for (const Case& c : cases) {
    SoundRequest q = {};
    // Starts at -2 so that the -1 of a request without sound must have been written by the call.
    int32_t handle = -2;
    const uint32_t before = busy_slots();
    const int rc = c.form == 0   ? sound_request_rider_base(s, c.rider, &q, &handle)
                   : c.form == 4 ? sound_request_rider_character_4(s, c.rider, c.cls, &q, &handle)
                                 : sound_request_rider_character_3(s, c.rider, c.cls, &q, &handle);
    ASSERT_EQ(rc, 0) << c.what;
    // For a remote rider the base form and form 3 are a success without a sound: status 0, handle
    // -1 and no slot taken.
    if (c.instrument < 0) {
      EXPECT_EQ(handle, -1) << c.what;
      EXPECT_EQ(busy_slots(), before) << c.what;
      continue;
    }
    EXPECT_GE(handle, 0) << c.what;
    SoundSlot* slot = slot_of(c.instrument);
    ASSERT_NE(slot, nullptr) << c.what;
    EXPECT_EQ(slot->frame_callback.callback, c.hook) << c.what;
    // The user pointer is handed to the hook as its first argument, so it has to be the sound
    // system.
    EXPECT_EQ(slot->frame_callback.user, (void*)s) << c.what;
    // The loop is started at volume 0 and becomes audible once its hook has applied a curve, so no
    // wrong volume is heard before the first frame.
    EXPECT_EQ(slot->base_volume, 0) << c.what;
    EXPECT_EQ(slot->volume_scale_ptr, &s->mix.bus[6].final_gain) << c.what;
    EXPECT_EQ(slot->audible_distance, c.distance) << c.what;
    EXPECT_EQ(slot->listener_option, c.side_fixed) << c.what;
    if (c.side_fixed) {
      EXPECT_EQ(slot->listener_value, 1) << c.what;
    }
    EXPECT_EQ(slot->owner.kind, 1) << c.what;
    EXPECT_EQ(slot->owner.owner, (void*)c.rider) << c.what;
  }
  // A replay view ends split screen.
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  g->course_slots.open = 1;
  const uint32_t replay_state = 2;
  g->replay_manager = &replay_state;
  player->embedded.params.gameplay = g.get();
  SoundRequest q = {};
  int32_t handle = -1;
  // The session still has two humans, so the missing side is due to the replay view alone.
  ASSERT_EQ(sound_request_rider_character_4(s, player, 7, &q, &handle), 0);
  ASSERT_NE(slot_of(60), nullptr);
  EXPECT_EQ(slot_of(60)->listener_option, 0) << "no fixed side under replay focus";
  player->embedded.params.gameplay = nullptr;
  session.session->human_count = 1;
  ASSERT_EQ(sound_request_rider_character_3(s, player, 6, &q, &handle), 0);
  ASSERT_NE(slot_of(51), nullptr);
  EXPECT_EQ(slot_of(51)->listener_option, 0) << "one player: no fixed side";
  // The refusals.
  EXPECT_EQ(sound_request_rider_character_4(s, player, 9, &q, &handle), ZARN_ERANGE);
  // Together with the cases above, where class 8 is accepted, this puts the valid classes at 0 to
  // 8.
  EXPECT_EQ(sound_request_rider_character_3(s, player, -1, &q, &handle), ZARN_ERANGE);
  // A missing sound system and a missing rider give different codes, which a caller can tell
  // apart.
  EXPECT_EQ(sound_request_rider_base(nullptr, player, &q, &handle), ZARN_ENODATA);
  EXPECT_EQ(sound_request_rider_base(s, nullptr, &q, &handle), ZARN_EINVAL);
  session.session->human_count = 3;
  EXPECT_EQ(sound_request_rider_base(s, player, &q, &handle), ZARN_ENOTSUP) << "three humans";
  EXPECT_EQ(handle, -1);
  session.session->human_count = 1;
  GameModule* module = game_module_current_get();
  ASSERT_NE(module, nullptr);
  // The module is global state that later code needs, so it is registered again below. The check
  // between the two calls is an EXPECT because a failing ASSERT would leave the test before that
  // happens.
  game_module_unregister(module);
  EXPECT_EQ(sound_request_rider_character_4(s, player, 1, &q, &handle), ZARN_ENOTSUP) << "no game module";
  game_module_register(module);
}

// The successful counterpart of the failing restart: one hook call stops the old loop, starts the
// new one and frees the block. Variant 0 runs form 4 and variant 1 form 3, and each keeps its own
// last class.
TEST_F(LoopHooks, AClassChangeRestartsTheLoopWithTheClasssInstrument) {
  for (int variant = 0; variant < 2; ++variant) {
    SoundRequest q = {};
    int32_t handle = -1;
    player->ground.surface_id = -1;  // class 0
    ASSERT_EQ(variant == 0 ? sound_request_rider_character_4(s, player, 0, &q, &handle)
                           : sound_request_rider_character_3(s, player, 0, &q, &handle),
              0);
    SoundSlot* first = slot_of(variant == 0 ? 4 : 3);
    ASSERT_NE(first, nullptr);
    const SoundFrameFn hook = first->frame_callback.callback;
    ASSERT_EQ(hook, variant == 0 ? (SoundFrameFn)character_local_hook : (SoundFrameFn)character_three_hook);
    const int64_t refs = rider_voice_ref(player)->count;
    const uint32_t borrows = rig.audio->request_borrows;
    const uint32_t count = rig.audio->request_count;
    // No class is stored yet, so even class 0 counts as a change. The restart starts the same
    // instrument again, perhaps in another slot, which is why the slot is looked up anew before
    // the next call.
    ASSERT_TRUE(settled(hook(s, first, 0.016f))) << "class 0 first seen: a restart into class 0";
    SoundSlot* zero = slot_of(variant == 0 ? 4 : 3);
    ASSERT_NE(zero, nullptr);
    // Class 5 leads to instrument 5 * 8 + 4 = 44 for form 4 and 43 for form 3.
    player->ground.surface_id = 9;  // class 5
    const uint64_t r = hook(s, zero, 0.016f);
    EXPECT_EQ(status(r), 0) << variant;
    EXPECT_TRUE(settled(r)) << variant;
    EXPECT_EQ(slot_of(variant == 0 ? 4 : 3), nullptr) << "the old loop stopped";
    SoundSlot* next = slot_of(variant == 0 ? 44 : 43);
    ASSERT_NE(next, nullptr) << "class 5's loop";
    EXPECT_EQ(next->frame_callback.callback, hook);
    EXPECT_EQ(next->base_volume, 0);
    const LoopRestartBlock& b = rider_sound_block(s)->restart;
    EXPECT_EQ(b.hook, nullptr) << "the block ends with the restart";
    // Borrows, requests and references are back at their starting values, so repeated class
    // changes do not add up.
    EXPECT_EQ(rig.audio->request_borrows, borrows);
    EXPECT_EQ(rig.audio->request_count, count);
    EXPECT_EQ(rider_voice_ref(player)->count, refs);
    EXPECT_EQ(rider_sound_block(s)->last_class[variant][0], 5);
    // The new loop plays its curves without another restart.
    const uint64_t again = hook(s, next, 0.016f);
    EXPECT_EQ(status(again), 0);
    EXPECT_TRUE(settled(again));
    EXPECT_NE(slot_of(variant == 0 ? 44 : 43), nullptr);
    EXPECT_EQ(b.hook, nullptr);
    SoundStopStatus st = {};
    for (int k = 0; k < 100 && next->kind != SOUND_SLOT_FREE; ++k) sound_slot_stop(&s->host, next, &st);
  }
}

// On the board the stored class becomes -1, and off it classes such as 4 and 8 become 9, while 3,
// 9 and -1 stay. Neither -1 nor 9 is a class that the loop forms accept, so a stored mark cannot
// be mistaken for a class.
TEST_F(LoopHooks, TheBoardUpdateForgetsTheClassOnTheBoardAndMarksItInTheAir) {
  RiderSoundBlock* rb = rider_sound_block(s);
  player->select.selection = 2;
  struct Case {
    int32_t before;
    int board;
    int32_t after;
  } cases[] = {{3, 1, -1}, {6, 1, -1}, {4, 0, 9}, {8, 0, 9}, {3, 0, 3}, {9, 0, 9}, {-1, 0, -1}};
  for (const Case& c : cases) {
    // The first index is the loop form and the second the rider's selection slot; one update has
    // to treat both forms alike.
    rb->last_class[0][2] = rb->last_class[1][2] = c.before;
    ASSERT_EQ(rider_sound_board_update(s, player, c.board), 0);
    EXPECT_EQ(rb->last_class[0][2], c.after) << c.before << " " << c.board;
    EXPECT_EQ(rb->last_class[1][2], c.after) << c.before << " " << c.board;
  }
  EXPECT_EQ(rb->last_class[0][1], -1) << "another player's class is left alone";
  player->select.selection = -1;
  // A rider without a selection has no entry to change, and that is a success, unlike a null rider
  // or system.
  EXPECT_EQ(rider_sound_board_update(s, player, 1), 0) << "no loops without a selection slot";
  EXPECT_EQ(rider_sound_board_update(s, nullptr, 1), ZARN_EINVAL);
  EXPECT_EQ(rider_sound_board_update(nullptr, player, 1), ZARN_EINVAL);
}
