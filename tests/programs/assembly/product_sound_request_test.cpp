// The product's sound request entries over a created sound system: the scope's voice cue
// plays through a request into a slot the roster then finds for the rider's voice and stops,
// a failed start shows in the roster's state words and status until a finish clears it, and
// the course reset clears the cue slots and the course script stops a slot by its index.
#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_system.h"
#include "game/loop/course_reset.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "game/rider/anim/anim_bank.h"
#include "game/rider/anim/anim_directory.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/anim/anim_set.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "script/host/script_sound_handler.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/big_builder.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// The loading-screen bank is replaced by one with forty instruments of a single default layer
// each, numbered 0 to 39. The tests rely on that range: they start 7 and 12, which exist, and 300,
// which does not.
std::vector<XisoInputFile> request_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(40, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  // Only the data of the matching entry is replaced. If no entry had this path, the stock bank
  // would stay in place without any error here.
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// Installed before the rig, whose scripted output the first install would replace.
struct Installed {
  Installed() { product_assembly_install(); }
};

struct ProductRequestTest : ::testing::Test {
  // Members are constructed in declaration order, so this one has to stay above the rig.
  Installed installed;
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  BankSlot saved = {};
  RiderHandle player = rider_build(RIDER_KIND_HUMAN);
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_TRUE(rig.start(request_files()));
    ASSERT_EQ(rig.create(), 0);
    s = sound_system_live(rig.audio.get());
    ASSERT_NE(s, nullptr);
    // The whole record of slot 0 is kept, because SetUp overwrites part of it and TearDown writes
    // it back.
    saved = s->host.banks.slots[0];
    // Slot 0 is made to look loaded without a load: it takes state 1 and the blob index of the
    // loading bank's slot, so both slots name one blob. The cues below are then played from slot
    // 0.
    s->host.banks.slots[0].state = 1;
    s->host.banks.slots[0].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    player->embedded.params.sound_system = rig.audio.get();
    // Opening the reference leaves a count of 1, the base the first test returns to after its slot
    // is stopped.
    ASSERT_EQ(rider_voice_ref_open(rider_voice_ref(player.get()), player.get()), 0);
  }
  // The order matters. The module comes back first, since a test may have dropped it, then the
  // request is finished, then the sound slots are stopped, and the bank record is restored last,
  // when no slot should still be playing from the shared blob.
  void TearDown() override {
    if (game_module_current_get() != rig.slots.module) game_module_register(rig.slots.module);
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the live record may never
    // have been fetched. Slot 0 was not changed either in that case.
    if (!s) return;
    StepResult r = {};
    for (int i = 0; i < 100 && !r.done; ++i) sound_request_finish(rider_sound_request(player.get()), &r);
    for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
      SoundStopStatus st = {};
      // A stop can take several calls, so each slot is stepped until it reads free. The cap of 100
      // keeps a stuck slot from hanging the run.
      for (int k = 0; k < 100 && s->host.slots[i].kind != SOUND_SLOT_FREE; ++k)
        sound_slot_stop(&s->host, &s->host.slots[i], &st);
    }
    s->host.banks.slots[0] = saved;
  }
};

}  // namespace

TEST_F(ProductRequestTest, TheScopesVoiceCueIsFoundAndStoppedByTheRoster) {
  const RiderScopeOps* scope = rider_scope_ops();
  const RiderRosterOps* roster = rider_roster_ops();
  RiderVoiceRef* ref = rider_voice_ref(player.get());
  int32_t id = -1;
  ASSERT_EQ(scope->voice_play(s, player.get(), ref, 0, 12, 90, player->links.sound_request, &id), 0);
  ASSERT_GE(id, 0);
  EXPECT_EQ(scope->sound_request_busy(player->links.sound_request), 0);
  // SOUND_SLOTS is one past the last index and stands for "not found", which the assertion after
  // the loop checks.
  uint32_t found = SOUND_SLOTS;
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i) {
    int held = roster->sound_slot_holds(roster->context, rig.audio.get(), i, ref);
    // The entry can also answer with an error code, as the out-of-range call further down shows.
    // Without this check the plain truth test below would take an error for a hit.
    ASSERT_TRUE(held == 0 || held == 1) << held;
    if (held) found = i;
  }
  ASSERT_LT(found, SOUND_SLOTS);
  EXPECT_EQ(s->host.slots[found].id, id);
  EXPECT_EQ(s->host.slots[found].base_volume, 90);
  EXPECT_EQ(roster->sound_slot_holds(roster->context, rig.audio.get(), found, nullptr), 0) << "another voice's";
  EXPECT_EQ(roster->sound_slot_holds(roster->context, rig.audio.get(), SOUND_SLOTS, ref), ZARN_ERANGE);
  StepResult r = {};
  for (int k = 0; k < 100 && !r.done; ++k) roster->sound_slot_stop(roster->context, rig.audio.get(), found, &r);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(roster->sound_slot_holds(roster->context, rig.audio.get(), found, ref), 0);
  // The one hold left is the one SetUp opened.
  EXPECT_EQ(ref->count, 1) << "the stopped slot gave its hold back";
}

TEST_F(ProductRequestTest, AFailedStartShowsInTheStateUntilTheFinish) {
  const RiderScopeOps* scope = rider_scope_ops();
  const RiderRosterOps* roster = rider_roster_ops();
  void* request = player->links.sound_request;
  // With no module registered the start has to fail with ZARN_ENODEV, which gives the request an
  // error to keep.
  rig.slots.drop_module();
  // The id starts at 0, so reading -1 afterwards proves that the failed call wrote it.
  int32_t id = 0;
  EXPECT_EQ(scope->voice_play(s, player.get(), rider_voice_ref(player.get()), 0, 12, 90, request, &id), ZARN_ENODEV);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(scope->sound_request_busy(request), 1);
  RiderSoundRequestState st = {};
  ASSERT_EQ(roster->sound_request_state(roster->context, request, &st), 0);
  EXPECT_EQ(st.error, ZARN_ENODEV);
  EXPECT_EQ(st.busy, 1);
  EXPECT_EQ(rider_sound_request_status(player.get()), ZARN_ENODEV);
  EXPECT_EQ(roster->sound_request_state(roster->context, nullptr, &st), ZARN_ENODATA);
  StepResult r = {};
  // The return value covers the finish call itself and is 0 here. The failure kept from the start
  // is handed over in r.error, and the request's own status is 0 from then on.
  EXPECT_EQ(rider_control_ops()->sound_request_finish(nullptr, request, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ENODEV);
  EXPECT_EQ(rider_sound_request_status(player.get()), 0);
  EXPECT_EQ(roster->sound_request_finish(roster->context, player.get(), &r), 0) << "idle: done at once";
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(scope->sound_request_finish(request, &r), 0);
  EXPECT_EQ(r.done, 1u);
}

// The rider's animation update with its scope sound on asks the rider's sound request first:
// a failed or pending request holds the update back with its code.
TEST_F(ProductRequestTest, TheAnimationUpdateWaitsOnTheRidersSoundRequest) {
  std::unique_ptr<AnimPlayer> anim{new AnimPlayer()};
  std::unique_ptr<AnimDirectory> directory{new AnimDirectory()};
  std::unique_ptr<AnimBankSlots> banks{new AnimBankSlots()};
  std::unique_ptr<AnimSet> set{new AnimSet()};
  directory->slots = banks.get();
  GameRandom random = {};
  const AnimRig rig_record = {};
  AnimRiderDrive drive = {};
  drive.scope_sound[0] = drive.scope_sound[1] = 1;
  drive.sound = player.get();
  drive.sound_ops = product_anim_sound_ops();
  // Everything is captured by reference, so each call sees the drive.sound set just before it.
  auto update = [&] {
    return anim_player_update(anim.get(), directory.get(), set.get(), &random, 0, 0, 1.0f, 0.0f, 0, &rig_record,
                              &drive);
  };
  rig.slots.drop_module();
  int32_t id = 0;
  void* request = player->links.sound_request;
  EXPECT_EQ(rider_scope_ops()->voice_play(s, player.get(), rider_voice_ref(player.get()), 0, 12, 90, request, &id),
            ZARN_ENODEV);
  // The three cases give three codes: the stored ZARN_ENODEV of the request, ZARN_ENODATA for a
  // rider whose request link is null, and ZARN_EINVAL when the drive names no rider.
  EXPECT_EQ(update(), ZARN_ENODEV) << "the request's error";
  RiderHandle without = rider_build(RIDER_KIND_HUMAN);
  without->links.sound_request = nullptr;
  drive.sound = without.get();
  EXPECT_EQ(update(), ZARN_ENODATA) << "a rider without a request";
  drive.sound = nullptr;
  EXPECT_EQ(update(), ZARN_EINVAL);
  StepResult r = {};
  EXPECT_EQ(rider_control_ops()->sound_request_finish(nullptr, request, &r), 0);
}

TEST_F(ProductRequestTest, TheCourseResetClearsTheCueSlots) {
  const CourseResetOps* reset = &product_state()->course_reset;
  int32_t handle = -1, started = 0;
  // Cue 300 lies beyond the forty instruments, so the start fails, yet the cue record stays
  // active. That leftover is what the reset has to clear.
  ASSERT_NE(game_cue_play(s, &s->main_cue, 0, 300, nullptr, &handle, &started, 0, 0, -1), 0);  // no such cue
  ASSERT_EQ(s->main_cue.active, 1u);
  // Starting from ZARN_EBUSY makes the loop run at least once; it then repeats only while the
  // clear reports itself busy.
  int rc = ZARN_EBUSY;
  for (int i = 0; i < 100 && rc == ZARN_EBUSY; ++i)
    rc = reset->sound_cue_clear(reset->context, rig.audio.get(), RACE_SOUND_CUE_RECORD);
  EXPECT_EQ(rc, 0) << "the failed cue's own error does not hold the reset";
  EXPECT_EQ(s->main_cue.active, 0u);
  EXPECT_EQ(reset->sound_cue_clear(reset->context, rig.audio.get(), RACE_SOUND_CUE_OBJECT), 0);
  EXPECT_EQ(reset->sound_cue_clear(reset->context, rig.audio.get(), RACE_SOUND_PENDING_CUE), 0);
  EXPECT_EQ(reset->sound_cue_clear(reset->context, rig.audio.get(), 3), ZARN_EINVAL);
  EXPECT_EQ(reset->sound_cue_clear(reset->context, nullptr, 0), ZARN_ENODATA);
}

TEST_F(ProductRequestTest, TheCourseScriptStopsASlotByItsIndex) {
  const ScriptSoundNeighbours* n = &product_state()->script_sound;
  int32_t handle = -1, started = 0;
  ASSERT_EQ(game_cue_play(s, &s->main_cue, 0, 7, nullptr, &handle, &started, 0, 0, -1), 0);
  uint32_t index = SOUND_SLOTS;
  // The kind is compared along with the id, so a slot that holds something other than an instance
  // cannot match on its number alone.
  for (uint32_t i = 0; i < SOUND_SLOTS; ++i)
    if (s->host.slots[i].kind == SOUND_SLOT_INSTANCE && s->host.slots[i].id == handle) index = i;
  ASSERT_LT(index, SOUND_SLOTS);
  int rc = ZARN_EBUSY;
  // The loop ends on the slot's own kind and not on the return code, so rc holds the answer of the
  // call that freed it.
  for (int k = 0; k < 100 && s->host.slots[index].kind != SOUND_SLOT_FREE; ++k)
    rc = n->game_sound_slot_stop(n->context, rig.audio.get(), index);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(s->host.slots[index].kind, SOUND_SLOT_FREE);
  EXPECT_EQ(n->game_sound_slot_stop(n->context, rig.audio.get(), SOUND_SLOTS), ZARN_ERANGE);
  EXPECT_EQ(n->game_sound_slot_stop(n->context, nullptr, 0), ZARN_ENODATA);
}
