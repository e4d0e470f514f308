#include <benchmark/benchmark.h>
#include <stdio.h>

#include "game/loop/game_loop.h"
#include "game/loop/game_random.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/trace_writer.h"
#include "tests/support/loop_doubles.h"

namespace {

// One loop call with 12 updates and a draw over slots that return at once; the step
// budget is 11.1 ms, so the loop's own share is the time per call over that.
void run_loop_calls(benchmark::State& state) {
  ManualClock clock;
  ManualClockScope scope(&clock);
  NativeActor* actor = nullptr;
  int error = 0;
  native_actor_create(&actor, &error);
  HostContext host;
  host_context_init(&host, actor);
  LoopLinksDouble links;
  loop_links_double_init(&links, &clock);
  MeterDouble meter;
  meter_double_init(&meter);
  GameLoop loop;
  game_loop_init(&loop, reinterpret_cast<EngineBridge*>(0x2000), &host);
  loop.links = &links.links;
  loop.neighbours = &meter.neighbours;
  game_loop_bind_source(&loop);
  LoopProcess process;
  loop_process_init(&process, "bench", true, false, false);
  process.script.kind = ENGINE_WAIT_ALL;
  loop.next = &process.header;
  int status = 0;
  if (!game_loop_begin(&loop, &process.header, &status)) state.SkipWithError("begin failed");
  for (auto _ : state) {
    loop_links_deliver(&links, 12);
    int running = 0;
    if (!game_loop_frame(&loop, &running, &status)) state.SkipWithError("loop call failed");
  }
  state.counters["budget_share_pct"] = benchmark::Counter(
      0.0111 / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  native_actor_destroy(&actor, &error);
}

// Run the program with ZARN_PROFILE_TIMESERIES=1 for the figure with tracing on; the lines
// then go through the trace writer to /dev/null.
void BM_GameLoopStep(benchmark::State& state) {
  static bool writer = trace_switch_enabled() && trace_writer_start(fopen("/dev/null", "w"));
  state.SetLabel(trace_switch_enabled() ? (writer ? "tracing on" : "tracing on, no writer") : "tracing off");
  run_loop_calls(state);
}
BENCHMARK(BM_GameLoopStep);

void BM_RandomNext(benchmark::State& state) {
  GameRandom r;
  random_seed(&r, 1);
  for (auto _ : state) benchmark::DoNotOptimize(random_next(&r));
}
BENCHMARK(BM_RandomNext);

void BM_Xorshift64(benchmark::State& state) {
  uint64_t x = 88172645463325252ull;
  for (auto _ : state) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_Xorshift64);

}  // namespace
