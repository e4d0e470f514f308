// Speech line selection as the speech update runs it under the sound engine lock, which the
// 10 ms mix thread also takes.
//
// SpeechPrefetchTypical: a request, its prefetch and play for a typical event, one choice of 3
// parts drawn from banks of 40 records each, mode 0. Budget: under 0.3% of the mix period
// (30 us).
// SpeechPrefetchWorst: the worst the caps allow: 12 parts of 16 candidates (192 of the 200),
// a chain of variables that makes the build take 12 rounds, and a size limit no combination
// meets, so the choose walks the odometer to its 65,536-combination bound. Budget: under
// 2 ms, a fifth of the mix period.
// SpeechPlayUnderTheMixLock/typical|worst: the same play steps, each under the sound engine
// lock, while the real mix thread runs its 10 ms ticks over a sound core and the scripted
// output: hold_mean_us and hold_max_us are the lock's hold per play step, late_max_ms the
// largest lateness of a mix tick behind its schedule during the run and late_idle_ms the
// same over as long a run without speech work beside it; ticks_busy and ticks_idle count the
// ticks each run saw, so a lateness of 0 can be told from a thread that never ticked.
// Reported, never asserted.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_audio
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/engine/core/mix_thread.h"
#include "audio/engine/core/sound_core.h"
#include "audio/engine/stream/shared_block.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/speech/speech_select.h"
#include "bench/support/alloc_count.h"
#include "host/float/x87_env.h"
#include "host/runtime/monotonic.h"
#include "tests/support/sound_output_doubles.h"
#include "tests/support/speech_select_rig.h"

namespace {

SpeechBankSpec bank(uint16_t id, uint32_t n, uint8_t layers) {
  SpeechBankSpec b;
  b.bank_id = id;
  b.layer_count = layers;
  b.layer_masks.assign(layers, 0xFFFFFFFFu);
  for (uint32_t i = 0; i < n; ++i) {
    SpeechBankRecordSpec r;
    r.start = (uint16_t)i;
    r.layers.assign(layers, 1);
    b.records.push_back(r);
  }
  b.bank_length = (uint16_t)(n + 40);
  return b;
}

int count_submit(void* context, const SpeechPlayRecord*, int32_t* out) {
  ++*static_cast<uint64_t*>(context);
  *out = 0;
  return 0;
}

// Each iteration queues the request and plays it: the play step prefetches, then hands the
// records to a player that only counts them.
void run(benchmark::State& state, SpeechSelectRig& rig) {
  uint64_t records = 0;
  const SpeechVoicePlayer player = {&records, count_submit};
  const int32_t consume = 0;
  int failed = 0;
  const double a0 = bench_allocations();
  for (auto _ : state) {
    rig.request(0x01000001u);
    int32_t played = 0;
    failed |= speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &played);
  }
  const double a1 = bench_allocations();
  state.counters["allocs"] = a0 < 0 ? -1.0 : (a1 - a0) / (double)state.iterations();
  state.counters["records"] = benchmark::Counter((double)records, benchmark::Counter::kAvgIterations);
  if (failed) state.SkipWithError("a play step failed");
}

bool typical_setup(SpeechSelectRig& rig) {
  SpeechEventSpec e;
  e.id = 1;
  e.priority = 5;
  SpeechChoiceSpec c;
  for (uint16_t i = 0; i < 3; ++i) {
    SpeechPartSpec p;
    p.bank_id = (uint16_t)(10 + i);
    p.condition_count = 1;
    p.masks[0] = 0xFFFFFFFFu;
    c.parts.push_back(p);
    rig.add_bank(bank((uint16_t)(10 + i), 40, 1));
  }
  e.choices = {c};
  SpeechEventFileSpec f;
  f.id8 = 1;
  f.events = {e};
  return rig.load_events(f) == 1;
}

void SpeechPrefetchTypical(benchmark::State& state) {
  SpeechSelectRig rig;
  if (!typical_setup(rig)) state.SkipWithError("set-up failed");
  run(state, rig);
}
BENCHMARK(SpeechPrefetchTypical);

bool worst_setup(SpeechSelectRig& rig) {
  SpeechEventSpec e;
  e.id = 1;
  e.priority = 5;
  e.flags = SPEECH_EVENT_MODE1_FLOOR;
  SpeechChoiceSpec c;
  // Part i waits for variable i, which part i + 1 sets: one part completes a round.
  for (uint16_t i = 0; i < 12; ++i) {
    SpeechPartSpec p;
    p.bank_id = (uint16_t)(10 + i);
    p.condition_count = i < 11 ? 2 : 1;
    p.sources[0] = 0xFE;
    p.operands[0] = (uint8_t)(0x80 + (i == 0 ? 11 : i - 1));
    p.masks[0] = 0xFFFFFFFFu;
    if (i < 11) {
      p.sources[1] = 0xFF;
      p.operands[1] = (uint8_t)(0x80 + i);
      p.masks[1] = 0xFFFFFFFFu;
    }
    c.parts.push_back(p);
    rig.add_bank(bank((uint16_t)(10 + i), 16, 2));
  }
  c.variables.assign(12, 0);
  e.choices = {c};
  SpeechEventFileSpec f;
  f.id8 = 1;
  f.size_limit = 1;
  f.events = {e};
  return rig.load_events(f) == 1 && speech_voice_mode_set(&rig.system, 0, 1) == 0;
}

void SpeechPrefetchWorst(benchmark::State& state) {
  SpeechSelectRig rig;
  if (!worst_setup(rig)) state.SkipWithError("set-up failed");
  run(state, rig);
}
BENCHMARK(SpeechPrefetchWorst)->Unit(benchmark::kMicrosecond);

uint64_t now_ns() {
  uint64_t t = 0;
  monotonic_now_ns(&t);
  return t;
}

// The mix thread's tick times, written by the thread in a tick callback.
struct TickTimes {
  std::vector<uint64_t> at;
  std::atomic<uint32_t> count{0};
};

void record_tick(void* user) {
  TickTimes* t = static_cast<TickTimes*>(user);
  uint32_t n = t->count.load(std::memory_order_relaxed);
  if (n < t->at.size()) {
    t->at[n] = now_ns();
    t->count.store(n + 1, std::memory_order_release);
  }
}

// The largest lateness of a tick behind a 10 ms schedule, the schedule set by the earliest of
// the ticks: a first tick that came late (the thread's start-up) would otherwise put every
// later tick ahead of its schedule and read 0.
double late_max_ms(const TickTimes& t) {
  uint32_t n = std::min<uint32_t>(t.count.load(std::memory_order_acquire), (uint32_t)t.at.size());
  if (n == 0) return 0;
  double earliest = 0, latest = 0;
  for (uint32_t i = 1; i < n; ++i) {
    const double offset = (double)(t.at[i] - t.at[0]) / 1e6 - 10.0 * i;
    earliest = std::min(earliest, offset);
    latest = std::max(latest, offset);
  }
  return latest - earliest;
}

// A sound core with its mix ring over the scripted output, and its real mix thread.
struct MixRun {
  SharedBlockProvider* provider = nullptr;
  SoundOutputDouble* output = nullptr;
  SoundInstanceShared shared = {};
  SoundCore* core = nullptr;
  MixThreadControl control = {};
  AudioOutputThread* thread = nullptr;
  TickTimes ticks;
  MixThreadCallback entry = {record_tick, &ticks};
  bool ok = false;

  MixRun() {
    ok = x87_environment_init() == 1 && shared_block_provider_create(&provider) == 0;
    if (ok) output = new SoundOutputDouble(provider);
    ok = ok && sound_core_create(&core, &shared) == 0 && sound_core_start_mix_ring(core, provider) == 0 &&
         sound_engine_start_output(core->engine) == 0 &&
         mix_thread_control_init(&control, core->engine, &core->table, core, 0.5f) == 0;
  }
  bool start(double seconds) {
    ticks.at.assign((size_t)(seconds * 100) + 400, 0);
    ticks.count.store(0);
    int added = 0, priority = 0;
    return ok && mix_thread_add_tick_callback(&control, &entry, &added) == 0 && added == 1 &&
           mix_thread_start(&thread, &control, &priority) == 0;
  }
  bool stop() {
    int result = -1, done = 0;
    bool stopped = !thread || (mix_thread_stop(&thread, &result) == 0 && result == 0);
    mix_thread_remove_tick_callback(&control, &entry, &done);
    return stopped;
  }
  ~MixRun() {
    stop();
    if (core) sound_core_destroy(&core);
    delete output;
    if (provider) shared_block_provider_destroy(&provider);
  }
};

// Play steps under the engine lock, one every 3 ms, for a second of the mix thread's ticks;
// then a second of ticks with nothing beside them.
void SpeechPlayUnderTheMixLock(benchmark::State& state) {
  const bool worst = state.range(0) != 0;
  for (auto _ : state) {
    SpeechSelectRig rig;
    MixRun mix;
    if (!(worst ? worst_setup(rig) : typical_setup(rig)) || !mix.start(1.0)) {
      state.SkipWithError("set-up failed");
      return;
    }
    // The thread's first ticks come back to back as its output fills; the run is timed from
    // a steady tick on, as the idle run is.
    for (int i = 0; i < 100 && mix.ticks.count.load(std::memory_order_acquire) < 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mix.ticks.count.store(0);
    uint64_t records = 0;
    const SpeechVoicePlayer player = {&records, count_submit};
    const int32_t consume = 0;
    uint64_t hold_sum = 0, hold_max = 0, holds = 0;
    int failed = 0;
    const uint64_t end = now_ns() + 1000000000ull;
    while (now_ns() < end) {
      rig.request(0x01000001u);
      int32_t played = 0;
      if (sound_engine_lock(mix.core->engine) != 0) {
        failed = 1;
        break;
      }
      const uint64_t t0 = now_ns();
      failed |= speech_voice_play(&rig.system, &rig.banks, &player, 0, &consume, &played);
      const uint64_t hold = now_ns() - t0;
      sound_engine_unlock(mix.core->engine);
      hold_sum += hold;
      hold_max = std::max(hold_max, hold);
      ++holds;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    const double late_busy = late_max_ms(mix.ticks);
    const uint32_t ticks_busy = mix.ticks.count.load(std::memory_order_acquire);
    mix.ticks.count.store(0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double late_idle = late_max_ms(mix.ticks);
    const uint32_t ticks_idle = mix.ticks.count.load(std::memory_order_acquire);
    if (!mix.stop() || failed) {
      state.SkipWithError("a play step or the mix thread failed");
      return;
    }
    state.counters["holds"] = (double)holds;
    state.counters["hold_mean_us"] = holds ? (double)hold_sum / (double)holds / 1e3 : 0;
    state.counters["hold_max_us"] = (double)hold_max / 1e3;
    state.counters["late_max_ms"] = late_busy;
    state.counters["late_idle_ms"] = late_idle;
    state.counters["ticks_busy"] = (double)ticks_busy;
    state.counters["ticks_idle"] = (double)ticks_idle;
  }
}
BENCHMARK(SpeechPlayUnderTheMixLock)->Arg(0)->Arg(1)->ArgNames({"worst"})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
