// The speech channels' level refresh as the sound frame runs it.
//
// RefreshThreePending: speech_channels_refresh of three open speech channels whose volumes
// are all pending (each frame's level change), run until the walk is done, over a sound
// system created on the real engine libraries. Budget: under 0.05% of a 16.7 ms frame
// (8.3 us).
//
// Run by hand on an idle machine (Release): ./bench_audio --benchmark_filter='RefreshThree'
#include <benchmark/benchmark.h>

#include "audio/engine/voice/sound_play.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_channel.h"
#include "host/common/status.h"
#include "bench/support/sound_bench_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

void RefreshThreePending(benchmark::State& state) {
  SoundSystemRig rig;
  if (!rig.start() || rig.create() != 0) {
    state.SkipWithError("no sound system");
    return;
  }
  SoundSystem* s = rig.audio->sound_system;
  SpeechChannelTable* t = &s->speech_channels;
  float level = 0.75f;
  if (!bench_speech_channels_open(rig, t->count, &level)) {
    state.SkipWithError("channel open");
    return;
  }
  uint64_t steps = 0;
  for (auto _ : state) {
    // A new level each frame: every channel has a volume to send.
    level = level == 0.75f ? 0.5f : 0.75f;
    SpeechChannelStep out = {};
    int rc = ZARN_EBUSY;
    for (int n = 0; n < 64 && (rc == ZARN_EBUSY || !out.done); ++n) {
      rc = speech_channels_refresh(t, &out);
      ++steps;
      if (rc != 0 && rc != ZARN_EBUSY) break;
    }
    if (rc != 0 || !out.done) {
      state.SkipWithError("the refresh did not finish");
      break;
    }
  }
  state.counters["calls_per_refresh"] =
      benchmark::Counter((double)steps / (double)(state.iterations() ? state.iterations() : 1));
  rig.teardown();
}
BENCHMARK(RefreshThreePending);

}  // namespace
