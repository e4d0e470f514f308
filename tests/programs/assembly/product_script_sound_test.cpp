// The product's course script sound entries over a created sound system: a script native's
// object sound reaches the main cue slot and the command ring through the installed world
// natives, a failed one is ended by the instance's and the challenge's stop steps, and the
// script sound handler reads the game sound's words and drives the engine through its table.
#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/bank/bank_slot.h"
#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/script_sound.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "scene/camera/camera_view.h"
#include "script/host/script_sound_handler.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_challenge.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "tests/support/big_builder.h"
#include "tests/support/current_module.h"
#include "tests/support/race_doubles.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

// Takes the sound rig's usual files and swaps the contents of the audio archive for one that holds
// a single bank, the loading screen's, with eight instruments of one default layer each. The other
// files pass through unchanged, and a list without that path would come back as it was.
std::vector<XisoInputFile> script_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(8, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

// The rig takes the tables that are installed when it is made: the product's go in first.
struct ProductInstalled {
  // A constructor can't use the fatal assertions, so both results are dropped here; SetUp makes
  // the same two calls again and checks them, expecting 1 from the first and 0 from the second.
  ProductInstalled() {
    x87_environment_init();
    product_assembly_install();
  }
};

// One sound system, current module, race context and script per test. The script, the world object
// and the event mode are owned here and lent out as raw pointers, so they outlive everything
// TearDown does.
struct ProductScriptSound : ::testing::Test {
  // Must stay declared before the rig: members are constructed in declaration order, and the rig
  // picks up its tables in its own constructor.
  ProductInstalled installed;
  SoundSystemRig rig;
  // Null until the system is created. TearDown also runs after a failed SetUp, so it tests this
  // before touching any slot.
  SoundSystem* s = nullptr;
  CurrentModule module;
  std::unique_ptr<EventMode> event{new EventMode()};
  RaceRig race;
  uint32_t replay_word = 15;
  CameraViewSet views = {};
  BankSlot saved = {};
  std::unique_ptr<ScriptInstance> script{new ScriptInstance()};
  std::unique_ptr<WorldObject> object{new WorldObject()};
  Actor actor = {};
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(product_assembly_install(), 0);
    ASSERT_TRUE(rig.start(script_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    // Slot 9 borrows the loading bank's blob, so for the length of a test two slots name the same
    // blob. The whole slot is copied first, so that TearDown can put it back before the rig is
    // torn down.
    saved = s->host.banks.slots[9];
    s->host.banks.slots[9].state = 1;
    s->host.banks.slots[9].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    GameModule* m = module.enter(&rig.device.context);
    ASSERT_NE(m, nullptr);
    m->event_mode = event.get();
    ASSERT_EQ(race.init(), 0);
    GameplayContext* g = race.context.get();
    m->gameplay_context = g;
    g->replay_manager = &replay_word;
    g->view_set = &views;
    g->course_slots.open = 1;
    script->sound = rig.audio.get();
    actor.kind = 7;
    actor.object = object.get();
    object->actor = &actor;
    object->lit.transform[12] = 3.0f;
    object->lit.transform[15] = 1.0f;
  }
  // The order matters: end the object sound while the script and the module are still in place,
  // give slot 9 its own contents back, restore the previous module, and tear the rig down last.
  // Stopping takes repeated steps, and the limit of 100 keeps a sound that never ends from hanging
  // the run.
  void TearDown() override {
    if (s) {
      StepResult r = {};
      for (int k = 0; k < 100 && s->script_sound.object.active; ++k) game_sound_object_stop(s, script.get(), &r);
      s->host.banks.slots[9] = saved;
    }
    module.restore();
    EXPECT_TRUE(rig.teardown());
  }
};

}  // namespace

// A sound that starts leaves the script's own object state inactive; the ring's record alone keeps
// the object referenced, until its hold time has run out.
TEST_F(ProductScriptSound, ANativesObjectSoundReachesTheMainCueSlotAndTheRing) {
  const ScriptWorldNativeOps* natives = script_world_natives();
  ASSERT_EQ(natives->sound_object_event(natives->context, script.get(), object.get(), 151), 0);
  EXPECT_EQ(s->script_sound.object.active, 0u);
  EXPECT_EQ(sound_queue_count(s), 1u);
  EXPECT_EQ(object->refs, 1u) << "held by the ring's record";
  int32_t remembered = 0;
  ASSERT_EQ(sound_queue_find_object(s, object.get(), 0, &remembered), 0);
  EXPECT_EQ(remembered, 1);
  // A refused event leaves no reference behind: the count is back at 0 below once the ring has
  // expired.
  EXPECT_EQ(natives->sound_object_event(natives->context, script.get(), object.get(), 0xFFFFFFFFu), ZARN_ENOTSUP);
  // The tick count is the mix thread's too: moved under the engine lock.
  ASSERT_EQ(sound_engine_lock(s->host_owner.engine), 0);
  // Moving on by exactly the hold is enough: a record made at tick T is due at T plus the hold,
  // and any tick the mixer adds meanwhile only makes it older.
  s->host.timers.tick_count += SCRIPT_OBJECT_SOUND_HOLD_TICKS;
  // The result is kept and asserted after the unlock, because a fatal assertion returns from the
  // test at once and would leave the engine locked.
  const int expired = sound_queue_expire(s);
  sound_engine_unlock(s->host_owner.engine);
  ASSERT_EQ(expired, 0);
  EXPECT_EQ(object->refs, 0u);
}

// Unlike a sound that starts, a failed one keeps its reference on the object until a stop step
// runs. The first pass stops it through the instance's table, the second through the challenge's.
TEST_F(ProductScriptSound, TheInstanceAndChallengeStopStepsEndAFailedObjectSound) {
  const ScriptWorldNativeOps* natives = script_world_natives();
  const ScriptInstanceNeighbourOps* instance = script_instance_neighbours();
  const ScriptChallengeGameOps* challenge = script_challenge_game();
  for (int which = 0; which < 2; ++which) {
    // With a count of 9 the valid slots are 0 to 8, so the event fails with no device. The full
    // count returns right after the call, before the stop steps run.
    s->host.banks.count = 9;  // bank slot 9 lies beyond the table
    EXPECT_EQ(natives->sound_object_event(natives->context, script.get(), object.get(), 150), ZARN_ENODEV);
    s->host.banks.count = SOUND_SYSTEM_BANK_SLOTS;
    EXPECT_EQ(object->refs, 1u);
    const int rc = which == 0 ? instance->sound_object_stop(instance->context, script.get())
                              : challenge->sound_object_stop(challenge->context, script.get());
    EXPECT_EQ(rc, ZARN_ENODEV) << "the stop reports the error once";
    EXPECT_EQ(object->refs, 0u);
    // The second stop finds nothing left and returns 0. In the second pass this also shows that
    // both tables work on the same state, as the challenge's stop has already cleared what the
    // instance's would report.
    EXPECT_EQ(instance->sound_object_stop(instance->context, script.get()), 0);
  }
}

TEST_F(ProductScriptSound, TheHandlerReadsTheGameSoundAndDrivesTheEngine) {
  const ScriptSoundNeighbours* n = script_sound_neighbours();
  ScriptGameSoundState st = {};
  ASSERT_EQ(n->game_sound_state(n->context, rig.audio.get(), &st), 0);
  EXPECT_EQ(st.system, 1);
  EXPECT_EQ(st.lock, 1);
  EXPECT_EQ(st.on_owner, 1);
  EXPECT_EQ(st.current_owner, 1);
  EXPECT_EQ(st.level_a, s->mix.bus[10].final_gain);
  // The user count can't drop below zero: taking one away at 0 is refused, while after adding one
  // the same call succeeds.
  EXPECT_EQ(n->script_users_add(n->context, rig.audio.get(), -1), ZARN_EINVAL);
  EXPECT_EQ(n->script_users_add(n->context, rig.audio.get(), 1), 0);
  EXPECT_EQ(s->script_sound.users, 1u);
  EXPECT_EQ(n->script_users_add(n->context, rig.audio.get(), -1), 0);
  uint32_t count = 0, depth = 0;
  ASSERT_EQ(n->sound_engine_bank_count(n->context, rig.audio.get(), &count), 0);
  EXPECT_EQ(count, SOUND_SYSTEM_BANK_SLOTS);
  ASSERT_EQ(n->sound_engine_lock(n->context, rig.audio.get()), 0);
  ASSERT_EQ(n->sound_params_push(n->context, rig.audio.get()), 0);
  ASSERT_EQ(n->sound_params_depth(n->context, rig.audio.get(), &depth), 0);
  // The depth is the index of the top entry, not the number of entries, so a single push reads 0.
  EXPECT_EQ(depth, 0u);
  ASSERT_EQ(n->sound_params_volume(n->context, rig.audio.get(), 100, 0.5f), 0);
  // 100 scaled by 0.5 is stored as 50 in entry 0, the one just pushed.
  EXPECT_EQ(s->host.params.volume[0], 50);
  SoundInstanceList list = {};
  int32_t started = -1;
  BankSlot* bank = &s->host.banks.slots[SOUND_LOADING_BANK_SLOT];
  ASSERT_EQ(n->sound_instrument_play(n->context, rig.audio.get(), bank, SOUND_LOADING_BANK_SLOT, 2, &list, &started), 0);
  ASSERT_GE(started, 0);
  ASSERT_EQ(n->sound_slot_acquire(n->context, rig.audio.get(), started, 2, 100), 0);
  int32_t found = 0;
  ASSERT_EQ(n->sound_slot_find(n->context, rig.audio.get(), started, &found), 0);
  EXPECT_EQ(found, 1);
  ASSERT_EQ(n->sound_params_pop(n->context, rig.audio.get()), 0);
  ASSERT_EQ(n->sound_engine_unlock(n->context, rig.audio.get()), 0);
  int32_t done = 0;
  // An unfinished stop still returns 0; only the done word tells that the instance has ended, so
  // the call is repeated until it is set.
  for (int k = 0; k < 100 && !done; ++k) ASSERT_EQ(n->sound_slot_stop_by_id(n->context, rig.audio.get(), started, &done), 0);
  EXPECT_EQ(done, 1);
  // Stopping an instance that has already ended is not an error.
  EXPECT_EQ(n->sound_instance_stop(n->context, rig.audio.get(), started), 0);
  SoundListStop ls = {};
  for (int k = 0; k < 100 && !ls.done; ++k) n->sound_instance_list_stop(n->context, rig.audio.get(), &list, &ls);
  EXPECT_EQ(ls.done, 1);
  EXPECT_EQ(n->sound_params_pop(n->context, rig.audio.get()), ZARN_EINVAL) << "the stack is empty again";
}

// The end sequence borrows the session in its begin step and gives it back on release, so the
// borrow count goes from 1 to 0.
TEST_F(ProductScriptSound, TheChallengeEndsSoundSideRunsThroughTheInstalledTable) {
  const ScriptChallengeGameOps* c = script_challenge_game();
  GameplayContext* g = race.context.get();
  s->cues.owned.requester = script.get();
  s->cues.owned.active = 1;
  s->cues.owned.handle = -1;
  int32_t active = 0;
  ASSERT_EQ(c->end_begin(c->context, script.get(), &active), 0);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(g->session.borrows, 1u);
  EXPECT_EQ(c->end_step(c->context, script.get(), 4), 0);
  EXPECT_EQ(c->end_step(c->context, script.get(), 5), 0) << "no music player: nothing to send";
  // Starting at -1 makes the test fail if no end requester was ever recorded, since the loop would
  // then not run at all. Release is repeated until the requester is cleared, and only the last
  // result is checked.
  int rc = -1;
  for (int k = 0; k < 100 && s->script_sound.end_requester; ++k) rc = c->end_release(c->context, script.get());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(g->session.borrows, 0u);
  EXPECT_EQ(s->script_sound.users, 0u);
}
