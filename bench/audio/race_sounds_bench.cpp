// The race sounds' per-call work over a created sound system on the scripted output.
// StartGateCountdown is one start gate step on a countdown tick that plays no number (the
// borrow, the section check and the return); IntroPoll one call of an intro whose gate cue
// waits on a busy main slot; HandOverCheck one hand-over call that cancels the timers,
// announcements and cues and finds nothing to hand over (it holds the SoundEngine lock for
// the whole call: its longest call is reported as "max_us" against the 10 ms mix period).
// Budget each: under 1% of the 16.7 ms frame, 167 us.
// Run by hand on an idle machine:
// taskset -c 2 ./bench_audio --benchmark_filter=Race
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "audio/game/race_sounds.h"
#include "audio/game/sound_system.h"
#include "audio/game/speech/race_intro.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/results.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "bench/support/sound_bench_rig.h"
#include "tests/support/sound_system_rig.h"

namespace {

struct RaceBench : SoundBenchModule {
  ModuleLinks links = {};
  uint32_t replay_word = 0;
  int ui_word = 0;
  bool start() {
    if (!SoundBenchModule::start()) return false;
    links.sound_system = rig.audio.get();
    current->links = &links;
    GameplayContext* g = gameplay.get();
    g->module = current;
    g->initialised = 1;
    g->ready = 1;
    g->state_valid = 1;
    g->current = 3;
    g->replay_manager = &replay_word;
    g->ui_manager = &ui_word;
    g->session.initialised = 1;
    g->session.countdown_ticks = 59;
    return true;
  }
};

void RaceStartGateCountdown(benchmark::State& state) {
  RaceBench b;
  if (!b.start()) {
    state.SkipWithError("rig");
    return;
  }
  for (auto _ : state) {
    if (start_gate_step(b.gameplay.get()) != 0) {
      state.SkipWithError("step");
      break;
    }
  }
}
BENCHMARK(RaceStartGateCountdown);

void RaceIntroPoll(benchmark::State& state) {
  RaceBench b;
  if (!b.start()) {
    state.SkipWithError("rig");
    return;
  }
  b.s->main_cue.active = 1;  // the gate cue waits
  int requester = 0;
  for (auto _ : state) {
    int32_t current = 0;
    StepResult st = {};
    if (race_intro_play(b.s, &requester, &current, &st) != ZARN_EBUSY) {
      state.SkipWithError("intro");
      break;
    }
  }
  b.s->main_cue.active = 0;
  StepResult r = {};
  race_intro_finish(b.s, &requester, &r);
}
BENCHMARK(RaceIntroPoll);

void RaceHandOverCheck(benchmark::State& state) {
  RaceBench b;
  if (!b.start()) {
    state.SkipWithError("rig");
    return;
  }
  GameMusicState* m = game_music_state(b.s);
  double worst = 0.0;
  for (auto _ : state) {
    m->music_plays = 1;  // something other than a theme plays: nothing to hand over
    m->theme_id = -1;
    int32_t done = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = race_music_start(b.s, &done);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    if (us > worst) worst = us;
    if (rc != 0 || !done) {
      state.SkipWithError("hand-over");
      break;
    }
  }
  m->music_plays = 0;
  state.counters["max_us"] = worst;
}
BENCHMARK(RaceHandOverCheck);

}  // namespace
