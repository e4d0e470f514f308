// One 90 Hz step of demo input through the replay input source with the staging holding it
// as its consumer: the demo tick's frame (two values), the serve of that step's record, its
// take, and the export of what the step leaves, against 0.5% of the 11.1 ms step. The
// allocations per step are counted: the queue node and the exported list.
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bench/support/alloc_count.h"
#include "replay/demo_input.h"
#include "replay/replay_input.h"

namespace {

const double kStepNs = 1e9 / 90.0;

void BM_ReplayDemoStep(benchmark::State& state) {
  auto* demo = static_cast<DemoInputBuffer*>(calloc(1, sizeof(DemoInputBuffer)));
  replay_demo_buffer_reset(demo);
  for (uint32_t t = 0; t + 3 <= DEMO_BUFFER_CAPACITY; t += 3) {
    demo->data[t] = 2;
    demo->data[t + 1] = (uint8_t)(t % 7 == 0 ? 255 : 0);
    demo->data[t + 2] = (uint8_t)t;
  }
  demo->end = DEMO_BUFFER_CAPACITY - DEMO_BUFFER_CAPACITY % 3;
  ReplayInputSource* source = nullptr;
  if (replay_source_create(nullptr, 1, 0, &source) != 0) {
    state.SkipWithError("create");
    return;
  }
  ReplayInputView view = {};
  view.source = source;
  view.binding_id = 1;
  view.ready = view.services = view.engine_thread = view.demo_playback = view.step_open = 1;
  int consumer = 0;
  source->consumed = 1;
  InputPortFrame record;
  uint64_t seq = 0;
  if (replay_source_serve(&view, source, source, &consumer, 0, &record, &seq) != 0 ||
      replay_source_hold_release(source, &consumer, seq) != 0) {
    state.SkipWithError("hold");
    return;
  }
  uint64_t tick = 0;
  const double a0 = bench_allocations();
  for (auto _ : state) {
    view.tick = ++tick;
    int32_t ended = 0;
    if (replay_demo_feed(&view, source, demo, &ended) != 0) state.SkipWithError("feed");
    if (ended) {  // the demo plays again from its start
      demo->position = 0;
      if (replay_demo_feed(&view, source, demo, &ended) != 0) state.SkipWithError("feed");
    }
    if (replay_source_serve(&view, source, source, &consumer, tick, &record, &seq) != 0 ||
        replay_input_take(source, &consumer, seq) != 0)
      state.SkipWithError("serve");
    ReplayInputList list = {};
    if (replay_source_export(&view, source, source, &consumer, tick, &list) != 0) state.SkipWithError("export");
    benchmark::DoNotOptimize(list.records);
    replay_input_list_free(&list);
  }
  const double a1 = bench_allocations();
  state.counters["step_ns"] =
      benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["step_budget_ns"] = kStepNs * 0.005;
  state.counters["allocs"] = a0 < 0 ? -1.0 : (a1 - a0) / (double)state.iterations();
  uint64_t dropped = 0;
  ReplayInputSource* holder = source;
  replay_source_detach_count(&holder, &consumer, &dropped);
  replay_source_release(&source);
  free(demo);
}
BENCHMARK(BM_ReplayDemoStep);

}  // namespace
