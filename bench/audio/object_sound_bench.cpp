// Object sound events over a created sound system on the scripted output. Trigger starts
// one event on a world object and force-stops it again (budget: the trigger under 0.25% of
// the 16.7 ms frame, 42 us). PositionsUpdate30 refreshes 30 live events that follow their
// objects (budget: under 0.1% of the frame, 16.7 us). Run by hand on an idle machine:
// taskset -c 2 ./bench_audio --benchmark_filter=ObjectSound
#include <benchmark/benchmark.h>

#include <memory>

#include "audio/engine/bank/bank_slot.h"
#include "audio/game/object_sound.h"
#include "audio/game/sound_system.h"
#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/loop/game_module.h"
#include "tests/support/big_builder.h"
#include "tests/support/current_module.h"
#include "tests/support/sound_instance_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

std::vector<XisoInputFile> object_files() {
  std::vector<XisoInputFile> files = sound_system_files();
  std::vector<std::vector<SoundLayerSpec>> instruments(4, std::vector<SoundLayerSpec>{SoundLayerSpec{}});
  for (XisoInputFile& f : files)
    if (f.path == "data/audio/audio.big")
      f.data = big_build({{"data\\audio\\LoadingScreen.bnk", sound_instrument_bank(instruments)}});
  return files;
}

struct BenchObject {
  std::unique_ptr<WorldObject> object{new WorldObject()};
  Actor actor = {};
  int kind_object = 0;
  BenchObject() {
    actor.kind = 7;
    actor.kind_object = &kind_object;
    actor.object = object.get();
    object->actor = &actor;
    object->lit.transform[15] = 1.0f;
  }
};

struct ObjectRig {
  SoundSystemRig rig;
  CurrentModule module;
  SoundSystem* s = nullptr;
  bool open() {
    if (!rig.start(object_files()) || rig.create() != 0) return false;
    s = rig.audio->sound_system;
    // Bank slot 2 plays the loading-screen bank's instruments.
    s->host.banks.slots[2].state = 1;
    s->host.banks.slots[2].blob_index = s->host.banks.slots[SOUND_LOADING_BANK_SLOT].blob_index;
    return module.enter(&rig.device.context) != nullptr;
  }
  // Before the objects go: each event holds a reference on its object.
  void stop_all() {
    if (s)
      for (uint32_t i = 0; i < OBJECT_SOUND_EVENTS; ++i) {
        StepResult r = {};
        for (int k = 0; k < 100 && s->object_events.slots[i].live; ++k) object_sound_event_stop_forced(s, i, &r);
      }
  }
  ~ObjectRig() { module.restore(); }
};

void ObjectSoundTrigger(benchmark::State& state) {
  ObjectRig r;
  if (!r.open()) {
    state.SkipWithError("no sound system");
    return;
  }
  BenchObject o;
  for (auto _ : state) {
    if (object_sound_event_trigger(r.s, o.object.get(), 1, 0, nullptr, nullptr) != 0) {
      state.SkipWithError("the event did not start");
      break;
    }
    StepResult st = {};
    object_sound_event_stop_forced(r.s, 0, &st);
  }
  r.stop_all();
}
BENCHMARK(ObjectSoundTrigger);

void ObjectSoundPositionsUpdate30(benchmark::State& state) {
  ObjectRig r;
  if (!r.open()) {
    state.SkipWithError("no sound system");
    return;
  }
  BenchObject objects[OBJECT_SOUND_EVENTS];
  for (BenchObject& o : objects)
    if (object_sound_event_trigger(r.s, o.object.get(), 1, 0, nullptr, nullptr) != 0) {
      state.SkipWithError("an event did not start");
      r.stop_all();
      return;
    }
  float x = 0.0f;
  for (auto _ : state) {
    for (BenchObject& o : objects) o.object->lit.transform[12] = x;
    x += 1.0f;
    benchmark::DoNotOptimize(object_sound_event_positions_update(r.s));
  }
  r.stop_all();
}
BENCHMARK(ObjectSoundPositionsUpdate30);

}  // namespace
