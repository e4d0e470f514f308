// The announcement run and the gameplay sound stop over a created sound system on the
// scripted output. AnnounceTrack serves one kind-3 payload of a short event with the DJ line
// off (the announcement handle's stop, the held play of voice 0, the commentary value);
// StopIdle one whole gameplay sound stop of an idle system (the cue, announcement and
// speech window timers cancelled under the SoundEngine lock, then the drain).
// EventEnd one whole end-of-event command of a first rider without loops in game mode 4 (the
// lock's clears, both timer cancels, the loop stops, the choice skipped, the event check,
// the borrows given back); EventEndFollowUp one follow-up of a plain event after the results
// cue. Budget each: under 1% of the 16.7 ms frame, 167 us.
// Run by hand on an idle machine:
// taskset -c 2 ./bench_audio --benchmark_filter=Drain
#include <benchmark/benchmark.h>

#include <memory>

#include "audio/game/audio_neighbours.h"
#include "audio/game/sound_system.h"
#include "audio/game/rider/rider_sounds.h"
#include "audio/game/speech/announce_run.h"
#include "audio/game/speech/event_end.h"
#include "audio/game/speech/sound_drain.h"
#include "audio/game/speech/speech_system.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "bench/support/sound_bench_rig.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "tests/support/rider_builder.h"

namespace {

struct DrainBench : SoundBenchModule {
  std::unique_ptr<SpeechSystem> speech{new SpeechSystem()};
  std::unique_ptr<SpeechVoice> voice{new SpeechVoice()};
  SpeechSystem* kept = nullptr;
  bool start() {
    if (!SoundBenchModule::start()) return false;
    speech_play_plan_clear(&speech->plan);
    kept = rig.audio->speech_system;
    rig.audio->speech_system = speech.get();
    if (!s->speech.voices) return false;
    s->speech.voices[0] = voice.get();
    rig.speech.ops.speech_play = [](void*, SpeechSystem*, SpeechRuntime*, SpeechVoice*, int32_t* played) {
      *played = 1;
      return 0;
    };
    event->event_number = 7;
    s->mix.bus[2].requested = 0.0f;
    return true;
  }
  ~DrainBench() {
    if (s && s->speech.voices) s->speech.voices[0] = nullptr;
    if (kept) rig.audio->speech_system = kept;
  }
};

void DrainAnnounceTrack(benchmark::State& state) {
  DrainBench b;
  if (!b.start()) {
    state.SkipWithError("rig");
    return;
  }
  const AnnouncePayload p = {3, 4, {0, 0}};
  for (auto _ : state) {
    int32_t again = 0;
    if (announce_run(b.s, &p, &again) != 0 || again) {
      state.SkipWithError("run");
      break;
    }
  }
}
BENCHMARK(DrainAnnounceTrack);

void DrainStopIdle(benchmark::State& state) {
  DrainBench b;
  if (!b.start()) {
    state.SkipWithError("rig");
    return;
  }
  for (auto _ : state) {
    StepResult r = {};
    if (game_sound_stop_step(b.s, &r) != 0 || !r.done) {
      state.SkipWithError("stop");
      break;
    }
  }
}
BENCHMARK(DrainStopIdle);

struct EventEndBench : DrainBench {
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  int requester = 0;
  bool start() {
    if (!DrainBench::start()) return false;
    gameplay->session.rider_count = 1;
    gameplay->session.riders[0] = rider.get();
    rider_loop_voice_set(rider.get(), 0, -1);
    rider_loop_voice_set(rider.get(), 1, -1);
    current->mode_depth = 0;
    current->modes[0] = 4;
    event->course_index = 5;
    return true;
  }
  ~EventEndBench() { gameplay->session.riders[0] = nullptr; }
  bool run(uint32_t kind) {
    int32_t mine = 0;
    StepResult r = {};
    return event_end_sound(s, &requester, kind, &mine, &r) == 0 && r.done;
  }
};

void DrainEventEnd(benchmark::State& state) {
  EventEndBench b;
  if (!b.start()) {
    state.SkipWithError("rig");
    return;
  }
  for (auto _ : state) {
    if (!b.run(EVENT_END_KIND_END)) {
      state.SkipWithError("event end");
      break;
    }
  }
}
BENCHMARK(DrainEventEnd);

void DrainEventEndFollowUp(benchmark::State& state) {
  EventEndBench b;
  if (!b.start()) {
    state.SkipWithError("rig");
    return;
  }
  for (auto _ : state) {
    b.s->event_end.results_music_cued = 1;
    if (!b.run(EVENT_END_KIND_FOLLOW_UP)) {
      state.SkipWithError("follow-up");
      break;
    }
  }
}
BENCHMARK(DrainEventEndFollowUp);

}  // namespace
