// Sound requests over a created sound system whose bank slot 0 plays a bank with an
// instrument for every id up to 122 (60's one layer answers no velocity it is played with,
// so it starts nothing): the silent start and its slot, the request count and the rider references a start and its slot hold, the
// frame the flags fill, the failed state that refuses starts until the finish, the forms,
// a start posted from a second thread, and a request and a cue heard in the scripted output.
#include "audio/game/sound_request.h"

#include <gtest/gtest.h>

#include <thread>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/core/mix_ring.h"
#include "audio/engine/core/sound_device.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_loop_hooks.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_system.h"
#include "game/loop/game_module.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "tests/support/big_builder.h"
#include "tests/support/files.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_device_drive.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// The bank slot that holds the loaded bank. Bank slot 0 borrows its blob during a test.
constexpr int32_t kLoadedSlot = SOUND_LOADING_BANK_SLOT;
// Its one layer answers velocities 0 to 10 only, so a start succeeds without giving a voice.
constexpr int32_t kSilent = 60;

std::vector<XisoInputFile> request_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  // 123 entries give ids 0 to 122, each with one default layer. An id such as 500 lies outside the
  // bank and makes a start fail.
  std::vector<std::vector<SoundLayerSpec>> instruments(123, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  SoundLayerSpec out_of_range;  // no layer answers the default selection velocity
  out_of_range.velocity_low = 0;
  out_of_range.velocity_high = 10;
  instruments[kSilent] = {out_of_range};
  // Only the archive with this path gets new contents. The other files stay as the sound system
  // needs them.
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// Builds a sound system whose bank slot 0 can play the test bank, plus a human and a computer
// rider with open voice references. The rig is declared first and so destroyed last: the riders go
// while the sound system still exists.
struct RequestTest : ::testing::Test {
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  // Tells TearDown that saved holds real contents. Without it, a SetUp that failed early would
  // lead to an empty slot being written over slot 0.
  bool aliased = false;
  RiderHandle player = rider_build(RIDER_KIND_HUMAN);
  RiderHandle computer = rider_build(RIDER_KIND_COMPUTER);
  RiderVoiceRef* ref = nullptr;
  // One record serves all starts of a test. A failed start leaves its state here and blocks the
  // next one until sound_request_finish has cleared it.
  SoundRequest q = {};
  float* gain = nullptr;

  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(request_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    // Must come before the two writes below, since TearDown restores slot 0 from this copy.
    saved = s->host.banks.slots[0];
    s->host.banks.slots[0].state = 1;
    s->host.banks.slots[0].blob_index = s->host.banks.slots[kLoadedSlot].blob_index;
    aliased = true;
    ref = rider_voice_ref(player.get());
    // Opening leaves the count at 1, the rider's own reference. The tests measure every later hold
    // against that.
    ASSERT_EQ(rider_voice_ref_open(ref, player.get()), 0);
    ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(computer.get()), computer.get()), 0);
    gain = &s->mix.bus[3].final_gain;
    // A value other than zero, so that a copied position can be told from a cleared one.
    player->position.bounds.position.v[0] = 7.0f;
  }
  void TearDown() override {
    // A test may have dropped the module. It goes back first because a start fails without it, and
    // the cleanup below should run in the normal state.
    if (game_module_current_get() != rig.slots.module) game_module_register(rig.slots.module);
    StepResult r = {};
    // Finishing can take several calls, so it is repeated until done, with a limit that keeps a
    // stuck request from hanging the run. An idle request is done on the first call.
    for (int i = 0; i < 1000 && !r.done; ++i) sound_request_finish(&q, &r);
    if (aliased && s) {
      // Slots that play from the borrowed bank have to stop before slot 0 gets its old contents
      // back.
      stop_all();
      s->host.banks.slots[0] = saved;
    }
  }
  void stop_all() {
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      // One stop call need not free a slot, so each gets up to 100 tries. A slot that still
      // refuses is left as it is, and the loop moves on.
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
  }
  SoundSlot* slot_of(int32_t instrument) const {
    // Returns the first match only, so two live slots with the same instrument cannot be told
    // apart here. The result is null when the instrument has no slot.
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
      if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].instrument == instrument)
        return &s->host.slots[i];
    return nullptr;
  }
  int64_t refs() const { return ref->count; }
  SoundRequestArgs args(int32_t instrument, uint32_t flags = 0) const {
    // Filled by position: bank slot 0, the instrument, volume 100 and the gain come first and the
    // flags last. Reordering the fields of SoundRequestArgs would silently change what these tests
    // ask for.
    return {0, instrument, 100, gain, nullptr, 0, 0, 0, nullptr, nullptr, flags};
  }
  bool idle(const SoundRequest& r) const {
    static const SoundRequest zero = {};
    // Compares raw bytes, padding included, so a record counts as idle only when it has been
    // cleared as a whole.
    return memcmp(&r, &zero, sizeof(r)) == 0;
  }
};

}  // namespace

TEST_F(RequestTest, AStartPlaysSilentlyIntoASlotThatKeepsTheVolumeAndHoldsTheRider) {
  const int32_t depth = s->host.params.depth;
  // Neither a valid handle nor -1, the answer for no voice, so an unwritten result would show.
  int32_t handle = -2;
  ASSERT_EQ(sound_request_play(s, player.get(), 0, 5, 300, gain, nullptr, &q, &handle), 0);
  EXPECT_GE(handle, 0);
  EXPECT_TRUE(idle(q)) << "a successful start leaves nothing in the record";
  EXPECT_EQ(rig.audio->request_count, 0);
  EXPECT_EQ(s->host.params.depth, depth);
  SoundSlot* slot = slot_of(5);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->id, handle);
  EXPECT_EQ(slot->base_volume, 300) << "the slot gets the requested volume, unclamped";
  EXPECT_EQ(slot->volume_scale_ptr, gain);
  ASSERT_NE(slot->attachment, nullptr);
  // The sound reads the rider's live position array and so follows the rider. The snapshot form
  // tested below points at a copy instead.
  EXPECT_EQ(slot->attachment->data.source, (const void*)player->position.bounds.position.v);
  // The handle is also the key of the instance table, which shows that slot and instance belong to
  // the same voice.
  SoundInstance* i = sound_instance_lookup_locked(s->host.banks.instances, handle);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->volume, 0) << "the instrument starts silent";
  EXPECT_EQ(refs(), 2) << "the rider's own and the slot's hold";
  // A second voice of the same rider shares the hold.
  ASSERT_EQ(sound_request_play(s, player.get(), 0, 6, 50, gain, nullptr, &q, &handle), 0);
  // The hold belongs to the rider, not to each slot: two voices still make 2, the rider's own
  // reference plus one shared hold.
  EXPECT_EQ(refs(), 2);
  EXPECT_EQ(rider_voice_ref_close(ref), ZARN_EBUSY) << "the rider's close waits for its voices";
  stop_all();
  EXPECT_EQ(refs(), 1) << "the last slot gave the hold back";
  // The table of holds must be empty again as well. A leftover entry would still name a rider
  // reference that its owner is now free to close.
  for (const SoundRequestHold& h : s->request_holds) EXPECT_EQ(h.rider_ref, nullptr);
}

TEST_F(RequestTest, TheFlagsFillTheFrame) {
  int32_t handle = -1;
  float distance = 45.0f;
  const int owner_value = 0;
  // The fixed-hook flag alone does not settle the callback. Instrument 51 has a hook of its own,
  // while 52 with the same flag gets the plain one.
  SoundRequestArgs a = args(51, SOUND_REQUEST_FIXED_HOOK | SOUND_REQUEST_RIDER_OWNER);
  ASSERT_EQ(sound_request_start(s, player.get(), ref, &a, &q, &handle), 0);
  SoundSlot* slot = slot_of(51);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->frame_callback.callback, instrument51_hook);
  EXPECT_EQ(slot->frame_callback.user, (void*)s);
  EXPECT_EQ(slot->owner.kind, 1);
  EXPECT_EQ(slot->owner.owner, (void*)player.get());
  EXPECT_EQ(slot->listener_option, 0) << "not positional: no fixed side";
  a = args(52, SOUND_REQUEST_FIXED_HOOK);
  ASSERT_EQ(sound_request_start(s, player.get(), ref, &a, &q, &handle), 0);
  EXPECT_EQ(slot_of(52)->frame_callback.callback, plain_sound_hook);
  // The owned form records the given pointer as owner kind 2, where the rider-owner flag above
  // gave kind 1. Its single distance fills both the audible and the rolloff field.
  ASSERT_EQ(sound_request_play_owned(s, player.get(), 0, 53, 90, gain, 1, 1, &owner_value, distance, &q, &handle), 0);
  slot = slot_of(53);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->owner.kind, 2);
  EXPECT_EQ(slot->owner.owner, (const void*)&owner_value);
  EXPECT_EQ(slot->audible_distance, 45.0f);
  EXPECT_EQ(slot->rolloff_distance, 45.0f);
  EXPECT_EQ(slot->listener_option, 1);
  EXPECT_EQ(slot->listener_value, 1);
  ASSERT_EQ(sound_request_play_snapshot(s, player.get(), 0, 54, 90, gain, &q, &handle), 0);
  slot = slot_of(54);
  ASSERT_NE(slot, nullptr);
  // The source lies in the voice reference, filled when the sound starts, so later movement of the
  // rider does not reach it.
  EXPECT_EQ(slot->attachment->data.source, (const void*)ref->position_copy);
  EXPECT_EQ(ref->position_copy[0], 7.0f);
  EXPECT_EQ(uint64_t{instrument51_hook(nullptr, nullptr, 0.0f)} >> 32, 1u) << "settled at once";
  // The curve bits choose the loop hooks; bits 6, 3 and 7 apply in that order.
  struct Hook {
    // With bit 3 set, bits 4 and 5 pick the hook: 0x008 gives the board hook, 0x018 the local one,
    // 0x028 and 0x038 both the third. Later bits override earlier ones: 0x048 sets bits 6 and 3
    // and ends with the board hook, while 0x0C8 adds bit 7 and ends with the other-character hook.
    uint32_t flags;
    // Each row has its own id, so slot_of finds the right slot while the earlier ones still play.
    // Id 60 would not work here, as it gives no voice and the loop demands a handle.
    int32_t instrument;
    SoundFrameFn want;
  } hooks[] = {
      {0x008, 55, board_base_hook},         {0x018, 56, character_local_hook},
      {0x028, 57, character_three_hook},    {0x038, 58, character_three_hook},
      {0x080, 59, character_other_hook},    {0x183, 61, character_other_hook},
      {0x048, 65, board_base_hook},         {0x0C8, 62, character_other_hook},
      {0x01B, 63, character_local_hook},    {0x02B, 64, character_three_hook},
  };
  for (const Hook& h : hooks) {
    a = args(h.instrument, h.flags);
    ASSERT_EQ(sound_request_start(s, player.get(), ref, &a, &q, &handle), 0) << h.flags;
    EXPECT_GE(handle, 0) << h.flags;
    SoundSlot* hooked = slot_of(h.instrument);
    ASSERT_NE(hooked, nullptr) << h.flags;
    EXPECT_EQ(hooked->frame_callback.callback, h.want) << h.flags;
    EXPECT_EQ(hooked->frame_callback.user, (void*)s) << h.flags;
    EXPECT_TRUE(idle(q)) << h.flags;
  }
  // Bit 9 is not an accepted flag. The refusal comes before the request takes a reference, a frame
  // or a count, so no finish is needed.
  a = args(55, 0x200);
  EXPECT_EQ(sound_request_start(s, player.get(), ref, &a, &q, &handle), ZARN_EINVAL);
  EXPECT_TRUE(idle(q)) << "a refused flag takes nothing";
  EXPECT_EQ(rig.audio->request_count, 0);
}

TEST_F(RequestTest, ArgumentsReferencesAndTheCount) {
  int32_t handle = 0;
  SoundRequestArgs a = args(5);
  struct Case {
    // Each row spoils one input of an otherwise valid start. The last one gets furthest: it fails
    // on the missing instrument, after the request has begun to take things.
    SoundSystem* system;
    Rider* rider;
    RiderVoiceRef* ref;
    int32_t bank, instrument;
    bool gain;
    int rc;
  } cases[] = {
      {s, nullptr, ref, 0, 5, true, ZARN_EINVAL},
      {nullptr, player.get(), ref, 0, 5, true, ZARN_ENODATA},
      {s, player.get(), ref, -1, 5, true, ZARN_EINVAL},
      {s, player.get(), ref, (int32_t)SOUND_SYSTEM_BANK_SLOTS, 5, true, ZARN_EINVAL},
      {s, player.get(), ref, 0, -1, true, ZARN_EINVAL},
      {s, player.get(), ref, 0, 5, false, ZARN_EINVAL},
      {s, player.get(), nullptr, 0, 5, true, ZARN_ENODATA},
      {s, player.get(), rider_voice_ref(computer.get()), 0, 5, true, ZARN_ENODATA},
      {s, player.get(), ref, 0, 500, true, ZARN_EIO},  // no such instrument: a code alone
  };
  for (const Case& c : cases) {
    a.bank_slot = c.bank;
    a.instrument = c.instrument;
    a.gain = c.gain ? gain : nullptr;
    handle = 0;
    EXPECT_EQ(sound_request_start(c.system, c.rider, c.ref, &a, &q, &handle), c.rc) << c.bank << " " << c.instrument;
    EXPECT_EQ(handle, -1);
    StepResult r = {};
    // Run after every row, because a start that failed late keeps its references until the finish.
    // For a row refused early, the record is idle and this is done at once.
    ASSERT_EQ(sound_request_finish(&q, &r) == 0 || r.done, true);
    EXPECT_EQ(refs(), 1) << "every reference came back";
  }
  EXPECT_EQ(sound_request_start(s, player.get(), ref, &a, &q, nullptr), ZARN_EINVAL);
  // The count's full mark.
  a = args(5);
  rig.audio->request_count = SOUND_REQUEST_FULL;
  EXPECT_EQ(sound_request_start(s, player.get(), ref, &a, &q, &handle), ZARN_EOVERFLOW);
  EXPECT_EQ(refs(), 1) << "the reference went back at once";
  EXPECT_TRUE(idle(q));
  // The mark was set by hand, so it is also taken away by hand. Left in place, it would refuse
  // every start below.
  rig.audio->request_count = 0;
  // A closing reference refuses, unless a matching link record comes.
  ASSERT_EQ(rider_voice_ref_mark_closing(ref), 0);
  EXPECT_EQ(sound_request_play(s, player.get(), 0, 5, 100, gain, nullptr, &q, &handle), ZARN_EBUSY);
  // A link lets a start through a closing reference only if its first field is set and it names
  // this same rider and reference. One that does not match gives ZARN_EINVAL instead of the plain
  // ZARN_EBUSY.
  SoundRequestLink wrong = {1, computer.get(), ref};
  EXPECT_EQ(sound_request_play(s, player.get(), 0, 5, 100, gain, &wrong, &q, &handle), ZARN_EINVAL);
  SoundRequestLink stale = {0, player.get(), ref};
  EXPECT_EQ(sound_request_play(s, player.get(), 0, 5, 100, gain, &stale, &q, &handle), ZARN_EINVAL);
  SoundRequestLink link = {1, player.get(), ref};
  EXPECT_EQ(sound_request_play(s, player.get(), 0, 5, 100, gain, &link, &q, &handle), 0);
  EXPECT_GE(handle, 0);
  // Not the live usable system.
  s->retired = 1;
  EXPECT_EQ(sound_request_play(s, player.get(), 0, 5, 100, gain, &link, &q, &handle), ZARN_EBUSY);
  s->retired = 0;
  rig.audio->retiring = 1;
  EXPECT_EQ(sound_request_play(s, player.get(), 0, 5, 100, gain, &link, &q, &handle), ZARN_EBUSY);
  rig.audio->retiring = 0;
}

TEST_F(RequestTest, AnInstrumentThatStartsNothingTakesASlotOnlyWithBitZero) {
  int32_t handle = 0;
  // Success does not promise a voice. A caller has to look at the handle, where -1 means that
  // nothing plays.
  ASSERT_EQ(sound_request_play(s, player.get(), 0, kSilent, 100, gain, nullptr, &q, &handle), 0);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(slot_of(kSilent), nullptr);
  EXPECT_TRUE(idle(q));
  EXPECT_EQ(refs(), 1);
  SoundRequestArgs a = args(kSilent, SOUND_REQUEST_TAKE_SLOT);
  ASSERT_EQ(sound_request_start(s, player.get(), ref, &a, &q, &handle), 0);
  EXPECT_EQ(handle, -1);
  SoundSlot* slot = slot_of(kSilent);
  ASSERT_NE(slot, nullptr);
  // The slot is taken although no voice exists, so its id is -1 as well and cannot be used to look
  // up an instance.
  EXPECT_EQ(slot->id, -1);
}

TEST_F(RequestTest, AFailedStartKeepsItsErrorUntilTheFinishHasRun) {
  const int32_t depth = s->host.params.depth;
  rig.slots.drop_module();
  int32_t handle = 0;
  EXPECT_EQ(sound_request_play(s, player.get(), 0, 5, 100, gain, nullptr, &q, &handle), ZARN_ENODEV);
  // A late failure undoes nothing by itself. The frame, the count and the rider reference all stay
  // taken, and the record notes what the finish has to give back.
  EXPECT_EQ(q.active, 1u);
  EXPECT_EQ(q.start_error, ZARN_ENODEV);
  EXPECT_EQ(q.frame_pushed, 1u);
  EXPECT_EQ(s->host.params.depth, depth + 1) << "the frame stays for the finish";
  EXPECT_EQ(rig.audio->request_count, 1);
  EXPECT_EQ(refs(), 2);
  ASSERT_EQ(game_module_register(rig.slots.module), 0);
  EXPECT_EQ(sound_request_play(s, player.get(), 0, 5, 100, gain, nullptr, &q, &handle), ZARN_ENODEV)
      << "refused with its error, the module back or not";
  // A frame pushed above the request's holds the finish.
  ASSERT_EQ(sound_params_push(&s->host.params), 0);
  StepResult r = {};
  // Parameter frames come off in stack order, so the request cannot remove its own while another
  // lies on top. The start's error is already reported here, but done stays 0 and the call must be
  // repeated.
  EXPECT_EQ(sound_request_finish(&q, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(r.error, ZARN_ENODEV);
  EXPECT_EQ(q.finishing, 1u);
  ASSERT_EQ(sound_params_pop(&s->host.params), 0);
  // The return value is the finish's own result, while r.error carries the error of the start. A
  // clean finish of a failed start gives 0 and ZARN_ENODEV side by side.
  EXPECT_EQ(sound_request_finish(&q, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENODEV);
  EXPECT_EQ(s->host.params.depth, depth);
  EXPECT_EQ(rig.audio->request_count, 0);
  EXPECT_EQ(refs(), 1);
  EXPECT_TRUE(idle(q));
  EXPECT_EQ(sound_request_play(s, player.get(), 0, 5, 100, gain, nullptr, &q, &handle), 0);
  EXPECT_EQ(sound_request_finish(&q, &r), 0);
  EXPECT_EQ(r.done, 1u) << "an idle request is done at once";
  // Without a module even a start that would take no slot fails.
  rig.slots.drop_module();
  EXPECT_EQ(sound_request_play(s, player.get(), 0, kSilent, 100, gain, nullptr, &q, &handle), ZARN_ENODEV);
  EXPECT_EQ(sound_request_finish(&q, &r), 0);
  EXPECT_EQ(r.error, ZARN_ENODEV);
}

TEST_F(RequestTest, AFailedInstrumentIsStoppedByTheFinishAndACountAtZeroKeepsTheRecord) {
  int32_t handle = 0;
  EXPECT_EQ(sound_request_play(s, player.get(), 0, 500, 100, gain, nullptr, &q, &handle), ZARN_EIO);
  // The instance was begun before the error showed, so the finish also has to stop it.
  EXPECT_EQ(q.instance_started, 1u);
  rig.audio->request_count = 0;  // as if another finish had taken it
  StepResult r = {};
  // Taking one from a count of 0 would go below zero, so the finish reports an error and keeps the
  // record. Once the count is right again, the same call completes.
  EXPECT_EQ(sound_request_finish(&q, &r), ZARN_EINVAL);
  EXPECT_EQ(r.done, 0u);
  EXPECT_EQ(q.active, 1u) << "the record is kept";
  rig.audio->request_count = 1;
  EXPECT_EQ(sound_request_finish(&q, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO);
  EXPECT_EQ(refs(), 1);
}

TEST_F(RequestTest, TheForms) {
  struct Case {
    int32_t event;
    bool local;
    // The mapping crosses over: event 80 plays instrument 81, event 81 plays 80, and 82 plays 82.
    // The neighbours 79 and 83, and any event of the computer rider, succeed with handle -1.
    int32_t instrument;  // -1: nothing
  } cases[] = {{80, true, 81}, {81, true, 80}, {82, true, 82}, {83, true, -1}, {79, true, -1}, {80, false, -1}};
  for (const Case& c : cases) {
    // Clears the slots of the previous row, which would otherwise be found again and hide a start
    // that did nothing.
    stop_all();
    int32_t handle = 0;
    Rider* rider = c.local ? player.get() : computer.get();
    EXPECT_EQ(sound_request_anim_event(s, rider, c.event, nullptr, &q, &handle), 0) << c.event;
    if (c.instrument < 0) {
      EXPECT_EQ(handle, -1) << c.event;
      for (int32_t i : {80, 81, 82}) EXPECT_EQ(slot_of(i), nullptr) << c.event;
      continue;
    }
    SoundSlot* slot = slot_of(c.instrument);
    ASSERT_NE(slot, nullptr) << c.event;
    EXPECT_EQ(slot->base_volume, 127);
    EXPECT_EQ(slot->volume_scale_ptr, &s->mix.bus[SOUND_REQUEST_EVENT_BUS].final_gain);
  }
  int32_t handle = 0;
  EXPECT_EQ(sound_request_anim_event(nullptr, player.get(), 80, nullptr, &q, &handle), ZARN_ENODATA);
  EXPECT_EQ(sound_request_anim_event(s, nullptr, 80, nullptr, &q, &handle), ZARN_EINVAL);
  stop_all();
  // The two numbers after the gain are the fixed-side switch and its value: 1 and 0 here. The
  // ranged form below passes 0 and 1, so the switch is off whatever the value says.
  ASSERT_EQ(sound_request_play_positional(s, player.get(), 0, 20, 100, gain, 1, 0, &q, &handle), 0);
  EXPECT_EQ(slot_of(20)->listener_option, 1);
  EXPECT_EQ(slot_of(20)->listener_value, 0);
  ASSERT_EQ(sound_request_play_ranged(s, player.get(), 0, 21, 100, gain, 0, 1, 30.0f, &q, &handle), 0);
  EXPECT_EQ(slot_of(21)->listener_option, 0) << "side-fixed off";
  EXPECT_EQ(slot_of(21)->audible_distance, 30.0f);
  ASSERT_EQ(sound_request_play_loop(s, player.get(), kSilent, 100, gain, 0, 0, &q, &handle), 0);
  SoundSlot* loop = slot_of(kSilent);
  ASSERT_NE(loop, nullptr) << "a loop takes its slot even without a voice";
  EXPECT_EQ(loop->owner.owner, (void*)player.get());
  EXPECT_EQ(loop->frame_callback.callback, plain_sound_hook);
  // This request record lives inside the rider itself, so the pointer is good only as long as the
  // rider is.
  SoundRequest* embedded = rider_sound_request(player.get());
  EXPECT_EQ((void*)embedded, (void*)player->embedded.sound_request);
  EXPECT_EQ(rider_sound_request(nullptr), nullptr);
}

TEST_F(RequestTest, AStartFromASecondThreadIsPostedToTheEngineThread) {
  rig.audio->draw = reinterpret_cast<DrawContext*>(&rig);  // the doubles run the call where they are asked
  // Taken before the start, so that the difference of one proves the call went through the
  // hand-off and did not run directly on the second thread.
  const int32_t runs = rig.slots.draw_runs;
  int32_t handle = -1;
  int rc = -1;
  std::thread t([&] { rc = sound_request_play(s, player.get(), 0, 9, 100, gain, nullptr, &q, &handle); });
  // The lambda writes rc and handle by reference, so both may be read only after the join.
  t.join();
  EXPECT_EQ(rc, 0);
  EXPECT_GE(handle, 0);
  EXPECT_EQ(rig.slots.draw_runs, runs + 1);
  ASSERT_NE(slot_of(9), nullptr);
  EXPECT_EQ(slot_of(9)->id, handle);
  // A hand-off that fails is the start's error.
  rig.slots.fail["draw_context_run_on_owner"] = ZARN_EAGAIN;
  std::thread u([&] { rc = sound_request_play(s, player.get(), 0, 10, 100, gain, nullptr, &q, &handle); });
  u.join();
  // The injected error has to go before the next start, which is meant to fail for a different
  // reason.
  rig.slots.fail.erase("draw_context_run_on_owner");
  EXPECT_EQ(rc, ZARN_EAGAIN);
  EXPECT_EQ(handle, -1);
  rig.audio->draw = nullptr;
  std::thread v([&] { rc = sound_request_play(s, player.get(), 0, 10, 100, gain, nullptr, &q, &handle); });
  v.join();
  EXPECT_EQ(rc, ZARN_EPERM) << "no owner link";
}

TEST_F(RequestTest, ARequestAndACuePlayIntoTheOutput) {
  SoundDevice* device = &rig.audio->device;
  // With the mix held, the test makes the mix ticks itself in run, so the amount of output depends
  // on the tick count and not on timing.
  ASSERT_EQ(sound_device_hold_mix(device), 0);
  ASSERT_NE(device->core, nullptr);
  MixRing* ring = device->core->ring;
  SoundOutputDouble& output = rig.device.output;
  // Plays whatever the mixer has written and the output has not yet reached. Nothing to play
  // counts as success.
  auto play_ring = [&] {
    const uint32_t at = output.cursor.load() / MIX_RING_FRAME_BYTES;
    // Adding the ring size first keeps the unsigned subtraction from wrapping. With a ring of N
    // frames, a cursor at N - 10 and the writer at 20, the result is 30 frames across the seam.
    const uint32_t frames = (ring->write_position + MIX_RING_FRAMES - at) % MIX_RING_FRAMES;
    return frames == 0 || output.advance(frames);
  };
  // Returns how many samples played during these ticks were not zero, or -1 when a step failed.
  // Since -1 is neither 0 nor above 0, a failure breaks both the silence and the sound checks.
  auto run = [&](int ticks) {
    const size_t from = output.played.size();
    for (int tick = 0; tick < ticks; ++tick) {
      // One tick updates the slots, mixes with their new state and then plays the result. The
      // short circuit stops at the first step that fails.
      if (sound_slots_monitor(&s->host, 0.01f) != 0 || sound_device_mix_tick(device) != 0 || !play_ring()) return -1;
    }
    int loud = 0;
    for (size_t i = from; i < output.played.size(); ++i) loud += output.played[i] != 0;
    return loud;
  };
  // Plays out what was queued before the test, so the first count covers only new output.
  ASSERT_TRUE(play_ring());
  EXPECT_EQ(run(20), 0) << "silence before anything starts";
  *gain = 1.0f;
  int32_t handle = -1, started = 0;
  ASSERT_EQ(sound_request_play(s, player.get(), 0, 5, 127, gain, nullptr, &q, &handle), 0);
  ASSERT_GE(handle, 0);
  EXPECT_GT(run(40), 0) << "the request's voice, brought up from silence by its slot";
  stop_all();
  // Lets the remains of the stopped voice leave the mixer. The result is ignored because some of
  // these samples may still be audible; the next 20 ticks must be silent.
  run(40);
  EXPECT_EQ(run(20), 0) << "stopped";
  ASSERT_EQ(game_cue_play(s, &s->main_cue, 0, 6, nullptr, &handle, &started, 1, 127, -1), 0);
  EXPECT_GT(run(40), 0) << "the cue";
  TempDir dir("sound_request_output");
  ASSERT_TRUE(output.write_wav(dir.at("request.wav")));
}
