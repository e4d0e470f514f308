// The sound system's per-frame sound work over a created system on the scripted output.
// QueueExpire39 runs the command ring's pass over 39 live records (budget: under 0.05% of
// the 16.7 ms frame, 8.3 us). CuePlay starts one cue into a sound slot and stops it again,
// as a rider step may several times a frame (budget: the start under 0.2% of the frame,
// 33 us). RequestStart starts one rider sound request into a slot that follows the rider
// and stops it again (the same budget). Run by hand on an idle machine: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/game/game_cue.h"
#include "audio/game/rider/rider_voice.h"
#include "audio/game/sound_request.h"
#include "audio/game/sound_queue.h"
#include "audio/game/sound_system.h"
#include "game/rider/record/rider_record.h"
#include "tests/support/rider_builder.h"
#include "tests/support/sound_system_rig.h"

namespace {

void QueueExpire39(benchmark::State& state) {
  SoundSystemRig rig;
  if (!rig.start() || rig.create() != 0) {
    state.SkipWithError("no sound system");
    return;
  }
  SoundSystem* s = rig.audio->sound_system;
  for (int32_t i = 0; i < 39; ++i) sound_queue_push(s, SOUND_RING_KIND_GRUNT, 0, SOUND_RING_NO_DEADLINE, 0, i);
  for (auto _ : state) benchmark::DoNotOptimize(sound_queue_expire(s));
  if (sound_queue_count(s) != 39) state.SkipWithError("records lost");
}
BENCHMARK(QueueExpire39);

void CuePlay(benchmark::State& state) {
  SoundSystemRig rig;
  if (!rig.start() || rig.create() != 0) {
    state.SkipWithError("no sound system");
    return;
  }
  SoundSystem* s = rig.audio->sound_system;
  for (auto _ : state) {
    int32_t handle = -1, started = 0;
    int rc = game_cue_play(s, &s->main_cue, SOUND_LOADING_BANK_SLOT, 0, nullptr, &handle, &started, 0, 0, -1);
    if (rc != 0) {
      state.SkipWithError("the cue did not start");
      break;
    }
    SoundStopStatus st = {};
    sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, handle, 0.0f, &st);
  }
}
BENCHMARK(CuePlay);

void RequestStart(benchmark::State& state) {
  SoundSystemRig rig;
  if (!rig.start() || rig.create() != 0) {
    state.SkipWithError("no sound system");
    return;
  }
  SoundSystem* s = rig.audio->sound_system;
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  RiderVoiceRef* ref = rider_voice_ref(rider.get());
  if (rider_voice_ref_open(ref, rider.get()) != 0) {
    state.SkipWithError("no voice reference");
    return;
  }
  SoundRequest q = {};
  for (auto _ : state) {
    int32_t handle = -1;
    int rc = sound_request_play(s, rider.get(), SOUND_LOADING_BANK_SLOT, 0, 100, &s->mix.bus[6].final_gain, nullptr,
                                &q, &handle);
    if (rc != 0 || handle < 0) {
      state.SkipWithError("the request did not start");
      break;
    }
    SoundStopStatus st = {};
    sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, handle, 0.0f, &st);
  }
  StepResult r = {};
  for (int i = 0; i < 100 && !r.done; ++i) sound_request_finish(&q, &r);
}
BENCHMARK(RequestStart);

}  // namespace
