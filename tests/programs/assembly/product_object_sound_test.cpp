// The product's object sound entries over a created sound system: a course script's native
// triggers an event on a world object, the VM's end of the call that took an event hold
// releases it and hands its stop over, and the course tracker's release ends the object's
// events with every reference back; an instance's and a challenge's sound stop (and the
// VM's stop sequence through it) end the hold and the failed events the instance left, and
// a native's call start takes the hold for its call.
#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/bank/bank_slot.h"
#include "audio/game/object_sound.h"
#include "audio/game/sound_system.h"
#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/rider/watch/watch_ops.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "programs/assembly/product_assembly.h"
#include "script/host/script_sound_handler.h"
#include "script/natives/script_world_natives.h"
#include "script/vm/script_challenge.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "script/vm/script_vm_neighbours.h"
#include "tests/support/big_builder.h"
#include "tests/support/current_module.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

std::vector<XisoInputFile> object_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(8, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

struct Installed {
  Installed() { product_assembly_install(); }
};

struct ProductObjectSound : ::testing::Test {
  Installed installed;
  SoundSystemRig rig;
  SoundSystem* s = nullptr;
  CurrentModule module;
  ModuleLinks links = {};
  BankSlot saved = {};
  std::unique_ptr<ScriptInstance> script{new ScriptInstance()};
  int modules = 0;
  std::unique_ptr<WorldObject> object{new WorldObject()};
  Actor actor = {};
  int kind_object = 0;
  void SetUp() override {
    ASSERT_EQ(x87_environment_init(), 1);
    ASSERT_EQ(product_assembly_install(), 0);
    ASSERT_TRUE(rig.start(object_files()));
    ASSERT_EQ(rig.create(), 0);
    s = rig.audio->sound_system;
    ASSERT_NE(s, nullptr);
    saved = s->host.banks.slots[2];
    s->host.banks.slots[2].state = 1;
    s->host.banks.slots[2].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    GameModule* m = module.enter(&rig.device.context);
    ASSERT_NE(m, nullptr);
    links.sound_system = rig.audio.get();
    m->links = &links;
    script->modules = reinterpret_cast<ScriptModuleSet*>(&modules);
    script->sound = rig.audio.get();
    script->outer_call = 3;
    actor.kind = 7;
    actor.kind_object = &kind_object;
    actor.object = object.get();
    object->actor = &actor;
    object->lit.transform[15] = 1.0f;
  }
  void TearDown() override {
    if (s) s->host.banks.slots[2] = saved;
    module.restore();
    EXPECT_TRUE(rig.teardown());
  }
  uint32_t live() const {
    uint32_t n = 0;
    for (const ObjectSoundSlot& e : s->object_events.slots) n += e.live;
    return n;
  }
};

}  // namespace

TEST_F(ProductObjectSound, TheNativeTriggersTheCallEndReleasesTheHoldAndTheTrackerEndsTheEvents) {
  const ScriptWorldNativeOps* natives = script_world_natives();
  ASSERT_EQ(natives->sound_object_play(natives->context, script.get(), object.get(), 5, 0xFFFFFFFFu), 0);
  ASSERT_EQ(live(), 1u);
  EXPECT_EQ(object->refs, 1u);
  // A hold whose stop cannot finish yet, released by the end of the call that took it.
  ObjectSoundEvent* r = s->object_events.slots[0].record;
  ASSERT_NE(r, nullptr);
  r->params_pushed = 1;
  r->params_depth = 2;
  int32_t done = 0;
  ASSERT_EQ(object_sound_event_hold(s, script.get(), object.get(), 5, &done), ZARN_EBUSY);
  EXPECT_EQ(script->borrows, 1);
  const ScriptVmNeighbourOps* vm = script_vm_neighbours();
  ScriptStepRecord record = {};
  ASSERT_EQ(vm->sound_script_call_end(vm->context, rig.audio.get(), script.get(), 3, &record), 0);
  EXPECT_EQ(record.done, 1);
  EXPECT_EQ(script->borrows, 0);
  EXPECT_EQ(s->object_events.hold.object, nullptr);
  // The handler's form is done at once without a hold of its call.
  StepResult hr = {};
  const ScriptSoundNeighbours* sn = script_sound_neighbours();
  ASSERT_EQ(sn->game_sound_script_call_end(sn->context, rig.audio.get(), nullptr, 3, &hr), 0);
  EXPECT_EQ(hr.done, 1u);
  // The tracker's release finishes the handed-over stop.
  r->params_pushed = 0;
  const WatchOps* w = watch_ops();
  StepResult out = {};
  int rc = -1;
  for (int k = 0; k < 100 && !out.done; ++k) rc = w->sound_events_release(w->context, script.get(), object.get(), &out);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(object->refs, 0u);
}

namespace {

// The instance's stop (step 1 of its stop sequence) and the challenge's stop over the same
// entry: each ends the hold and the failed events of its instance and leaves another's.
struct StopCase {
  const char* name;
  int (*stop)(ScriptInstance* in);
};

int instance_step(ScriptInstance* in) {
  const ScriptInstanceNeighbourOps* o = script_instance_neighbours();
  return o->sound_instance_stop(o->context, in);
}

int challenge_step(ScriptInstance* in) {
  const ScriptChallengeGameOps* o = script_challenge_game();
  return o->sound_stop(o->context, in);
}

}  // namespace

TEST_F(ProductObjectSound, AnInstanceStopEndsItsHoldAndItsFailedEventsOnly) {
  const StopCase cases[] = {{"instance", instance_step}, {"challenge", challenge_step}};
  const ScriptWorldNativeOps* natives = script_world_natives();
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ScriptInstance> other{new ScriptInstance()};
    other->sound = rig.audio.get();
    other->outer_call = 4;
    // Two failed triggers (bank slot 2 beyond the table), one each, then one that plays.
    s->host.banks.count = 2;
    EXPECT_EQ(natives->sound_object_play(natives->context, script.get(), object.get(), 6, 0xFFFFFFFFu), ZARN_ERANGE);
    EXPECT_EQ(natives->sound_object_play(natives->context, other.get(), object.get(), 7, 0xFFFFFFFFu), ZARN_ERANGE);
    s->host.banks.count = SOUND_SYSTEM_BANK_SLOTS;
    ASSERT_EQ(natives->sound_object_play(natives->context, script.get(), object.get(), 5, 0xFFFFFFFFu), 0);
    ASSERT_EQ(live(), 3u);
    ObjectSoundEvent* playing = s->object_events.slots[2].record;
    ASSERT_NE(playing, nullptr);
    playing->params_pushed = 1;  // its stop cannot finish yet
    playing->params_depth = 2;
    int32_t done = 0;
    ASSERT_EQ(object_sound_event_hold(s, script.get(), object.get(), 5, &done), ZARN_EBUSY);
    ASSERT_EQ(script->borrows, 1);
    ASSERT_EQ(script->sound_holds, 1u);
    // Refusals touch nothing.
    EXPECT_EQ(c.stop(nullptr), ZARN_EINVAL);
    EXPECT_EQ(live(), 3u);
    // Its failed event's stop cannot finish yet: "not yet", not the trigger's error again.
    ObjectSoundEvent* failed = s->object_events.slots[0].record;
    ASSERT_NE(failed, nullptr);
    failed->params_pushed = 1;
    failed->params_depth = 2;
    EXPECT_EQ(c.stop(script.get()), ZARN_EBUSY);
    EXPECT_TRUE(s->object_events.slots[0].live);
    failed->params_pushed = 0;
    EXPECT_EQ(c.stop(script.get()), 0) << "the failed trigger's error was the trigger's to return";
    EXPECT_EQ(s->object_events.hold.object, nullptr);
    EXPECT_EQ(script->borrows, 0);
    EXPECT_EQ(script->sound_holds, 0u);
    EXPECT_FALSE(s->object_events.slots[0].live) << "its failed event";
    EXPECT_TRUE(s->object_events.slots[1].live) << "the other instance's failed event";
    EXPECT_TRUE(s->object_events.slots[2].live) << "the handed-over stop is the next stopper's";
    EXPECT_EQ(playing->forced, 1u);
    EXPECT_EQ(c.stop(script.get()), 0) << "nothing left: done at once";
    // The tracker's release ends the rest with every reference back.
    playing->params_pushed = 0;
    const WatchOps* w = watch_ops();
    StepResult out = {};
    for (int k = 0; k < 100 && !out.done; ++k) w->sound_events_release(w->context, script.get(), object.get(), &out);
    EXPECT_EQ(out.done, 1u);
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(object->refs, 0u);
  }
}

TEST_F(ProductObjectSound, ANativeCallStartHoldsItsCallsEventsUntilTheyEnded) {
  const ScriptWorldNativeOps* natives = script_world_natives();
  ASSERT_EQ(natives->sound_object_play(natives->context, script.get(), object.get(), 5, 0xFFFFFFFFu), 0);
  ObjectSoundEvent* r = s->object_events.slots[0].record;
  ASSERT_NE(r, nullptr);
  r->params_pushed = 1;
  r->params_depth = 2;
  int started = -1, held = -1;
  EXPECT_EQ(natives->sound_call_start(natives->context, script.get(), nullptr, 5, 0, &started, &held), ZARN_EINVAL);
  EXPECT_EQ(s->object_events.hold.object, nullptr);
  EXPECT_EQ(script->borrows, 0);
  // Not started while its stop waits: the native's "not yet".
  ASSERT_EQ(natives->sound_call_start(natives->context, script.get(), object.get(), 5, 0, &started, &held), 0);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(held, 1);
  EXPECT_EQ(script->borrows, 1);
  EXPECT_EQ(s->object_events.hold.call[0], 3u);
  // Another call's start waits for the slot and takes nothing.
  std::unique_ptr<ScriptInstance> other{new ScriptInstance()};
  other->sound = rig.audio.get();
  other->outer_call = 4;
  ASSERT_EQ(natives->sound_call_start(natives->context, other.get(), object.get(), 5, 0, &started, &held), 0);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(held, 1);
  EXPECT_EQ(other->borrows, 0);
  EXPECT_EQ(other->sound_holds, 0u);
  // Once the event can end, the same call's start completes and gives everything back.
  r->params_pushed = 0;

  for (int k = 0; k < 100; ++k) {
    ASSERT_EQ(natives->sound_call_start(natives->context, script.get(), object.get(), 5, 0, &started, &held), 0);
    if (started) break;
  }
  EXPECT_EQ(started, 1);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(script->borrows, 0);
  EXPECT_EQ(script->sound_holds, 0u);
  EXPECT_EQ(s->object_events.hold.object, nullptr);
  EXPECT_EQ(object->refs, 0u);
}

TEST_F(ProductObjectSound, TheVmsStopOfAnInstanceEndsTheSoundsItLeft) {
  const ScriptWorldNativeOps* natives = script_world_natives();
  s->host.banks.count = 2;
  EXPECT_EQ(natives->sound_object_play(natives->context, script.get(), object.get(), 6, 0xFFFFFFFFu), ZARN_ERANGE);
  // One failed with the other object it borrowed: its failed stop is that pair's.
  std::unique_ptr<WorldObject> other{new WorldObject()};
  EXPECT_EQ(object_sound_event_trigger(s, object.get(), 8, -1, script.get(), other.get()), ZARN_ERANGE);
  s->host.banks.count = SOUND_SYSTEM_BANK_SLOTS;
  ASSERT_EQ(live(), 2u);
  EXPECT_EQ(object->refs, 2u);
  EXPECT_EQ(other->borrows, 1u);
  script->host_marker = 1;  // the stop runs its steps
  StepResult result = {};
  int rc = -1;
  for (int k = 0; k < 100 && !result.done; ++k) rc = script_instance_stop(script.get(), &result);
  script->host_marker = 0;
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(result.done, 1u);
  EXPECT_EQ(live(), 0u);
  EXPECT_EQ(object->refs, 0u);
  EXPECT_EQ(other->borrows, 0u);
}
