// A retire call the module repeats every frame while a rider is still borrowed: it must
// refuse in well under a millisecond so that no frame stalls.
#include <benchmark/benchmark.h>

#include "game/course/gameplay_loader.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "tests/support/gameplay_load_doubles.h"

namespace {

void BM_RefusedRetireCall(benchmark::State& state) {
  GameplayLoadRig rig;
  if (rig.begin() != 0 || rig.run_load() != 0) {
    state.SkipWithError("the load did not finish");
    return;
  }
  rig.course.context->course_slots.rider_borrows = 1;
  StepResult r;
  for (auto _ : state) {
    rig.doubles.log.clear();
    int rc = gameplay_module_retire(rig.loader.get(), &r);
    if (rc != ZARN_EBUSY) state.SkipWithError("the retire did not refuse");
    benchmark::DoNotOptimize(r);
  }
  rig.course.context->course_slots.rider_borrows = 0;
  rig.run_retire();
}
BENCHMARK(BM_RefusedRetireCall);

}  // namespace
