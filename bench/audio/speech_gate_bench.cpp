// The speech cue gate as the rider sounds call it on a busy frame.
//
// GateAdmitFull: ten speech_cue_admit calls of new cues on a full gate, under the real
// SoundEngine lock. Budget: under 0.06% of a 16.7 ms frame (10 us).
//
// Run by hand on an idle machine (Release): ./bench_audio --benchmark_filter='GateAdmit'
#include <benchmark/benchmark.h>

#include "audio/engine/bank/sound_timer.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/speech/speech_runtime.h"

namespace {

void GateAdmitFull(benchmark::State& state) {
  SoundEngine* engine = nullptr;
  if (sound_engine_create(&engine) != 0) {
    state.SkipWithError("engine");
    return;
  }
  SoundTimerTable timers{};
  timers.engine = engine;
  SpeechRuntime rt{};
  SpeechRuntime* slot = nullptr;
  rt.timers = &timers;
  speech_runtime_init(&rt, &slot);
  int32_t admitted = 0;
  for (int32_t i = 0; i < 10; ++i) speech_cue_admit(&rt, 0, 100 + i, nullptr, 10, 0.0f, 0, 0, &admitted);
  int32_t sum = 0;
  for (auto _ : state) {
    for (int32_t i = 0; i < 10; ++i) {
      speech_cue_admit(&rt, 0, 200 + i, nullptr, 10, 0.0f, 0, 0, &admitted);
      sum += admitted;
    }
    benchmark::DoNotOptimize(sum);
  }
  SpeechStepResult res{};
  for (auto& s : rt.gate.slots) s.active = 0;
  speech_runtime_retire(&rt, &res);
  sound_engine_destroy(&engine);
}
BENCHMARK(GateAdmitFull);

}  // namespace
