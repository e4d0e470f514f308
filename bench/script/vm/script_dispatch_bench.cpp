#include <benchmark/benchmark.h>

#include <vector>

#include "host/float/x87_env.h"
#include "tests/support/script_course_fixture.h"

namespace {

// One dispatch round against the 16.7 ms frame: 32 events over 20 active tasks, each
// event reaching every task and its current item through 50-instruction handlers (and
// each task's update afterwards), stays under 2% (334 us per round).

// A running count: the sum starts at 0, so each add is of two integers as a handler's
// arithmetic is (an unset register would make every add one of nil, the rare path).
std::vector<uint8_t> handler_50(void) {
  LunAsm as;
  as.function().load_int(2, 1).load_int(3, 0);
  for (int i = 0; i < 47; ++i) as.op("add", 3, 3, 2);
  as.op("retnil");
  return as.bytes();
}

struct Round {
  ScriptCourse c;
  bool ok = false;
  explicit Round(uint32_t tasks) {
    x87_environment_init();
    c.chunk_override[0] = handler_50();
    std::vector<ScriptTaskLayout> layouts(tasks);
    for (uint32_t i = 0; i < tasks; ++i) {
      layouts[i].id = i + 1;
      layouts[i].items.resize(1);
      layouts[i].handlers[1] = script_fh(1, 0);
      layouts[i].handlers[3 + 1] = script_fh(1, 0);
      layouts[i].items[0].handlers[3 + 1] = script_fh(1, 0);
    }
    c.d.natives.hook = [](RecordingNatives*, ScriptInstance*, uint32_t, ScriptNativeArg*, uint32_t, ScriptValue*) {
      return 0;
    };
    ok = c.build(1, 1, layouts) == 0;
    for (uint32_t i = 0; ok && i < tasks; ++i) ok = script_task_start(&c.in, c.task((int32_t)i + 1)) == 0;
    ok = ok && c.dispatch() == 0;  // the items reach their updating state
  }
};

void BM_DispatchRound32Events20Tasks(benchmark::State& state) {
  Round r(20);
  if (!r.ok) {
    state.SkipWithError("course refused");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < 32; ++i) script_event1_post(&r.c.in);
    if (r.c.dispatch() != 0) state.SkipWithError("round failed");
  }
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_DispatchRound32Events20Tasks)->Unit(benchmark::kMicrosecond);

// A round with nothing queued, no task pending and no task active, reported per call.
void BM_DispatchIdleRound(benchmark::State& state) {
  Round r(0);
  if (!r.ok) {
    state.SkipWithError("course refused");
    return;
  }
  for (auto _ : state) {
    if (r.c.dispatch() != 0) state.SkipWithError("round failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchIdleRound);

}  // namespace
