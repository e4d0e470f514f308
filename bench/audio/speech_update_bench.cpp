// The speech update as the sound frame runs it.
//
// UpdateTwoVoicesIdle: speech_update with two speech voices on open, empty speech channels
// and a speech system with nothing to prefetch or play, over a sound system created on the
// real engine libraries. Budget: under 0.05% of a 16.7 ms frame (8.3 us).
//
// Run by hand on an idle machine (Release): ./bench_audio --benchmark_filter='UpdateTwoVoices'
#include <benchmark/benchmark.h>

#include "audio/engine/voice/sound_play.h"
#include "audio/game/audio_neighbours.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/speech_channel.h"
#include "audio/game/speech/speech_system.h"
#include "audio/game/speech/speech_update.h"
#include "host/common/status.h"
#include "bench/support/sound_bench_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

int nothing_prefetched(void*, SpeechSystem*, SpeechVoice*, int32_t* out) {
  *out = 0;
  return 0;
}
int nothing_played(void*, SpeechSystem*, SpeechRuntime*, SpeechVoice*, int32_t* out) {
  *out = 0;
  return 0;
}

void UpdateTwoVoicesIdle(benchmark::State& state) {
  SoundSystemRig rig;
  if (!rig.start() || rig.create() != 0) {
    state.SkipWithError("no sound system");
    return;
  }
  SoundSystem* s = rig.audio->sound_system;
  SpeechChannelTable* t = &s->speech_channels;
  float level = 1.0f;
  if (!bench_speech_channels_open(rig, 2, &level)) {
    state.SkipWithError("channel open");
    return;
  }
  SpeechRuntime* r = &s->speech;
  if (!r->voices) {
    state.SkipWithError("no speech runtime");
    return;
  }
  SpeechVoice voices[2] = {};
  SpeechVoice* saved[2] = {r->voices[0], r->voices[1]};
  for (int i = 0; i < 2; ++i) {
    voices[i].channels = t;
    voices[i].channel = i;
    voices[i].refs = 1;
    voices[i].speaker_index = -1;
    r->voices[i] = &voices[i];
  }
  AudioDataOps ops = *audio_data_ops();
  ops.speech_prefetch = nothing_prefetched;
  ops.speech_play = nothing_played;
  const AudioDataOps* before = audio_data_ops_install(&ops);
  SpeechSystem speech = {};
  speech.plan.voice = -1;
  for (auto _ : state) {
    if (speech_update(r, &speech) != 0) {
      state.SkipWithError("the update failed");
      break;
    }
  }
  audio_data_ops_install(before);
  r->voices[0] = saved[0];
  r->voices[1] = saved[1];
  rig.teardown();
}
BENCHMARK(UpdateTwoVoicesIdle);

}  // namespace
