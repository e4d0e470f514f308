// A marshalled accessor from the worker thread against the same accessor called directly on
// the owner thread, in one run. Many are called per frame, so the hand-off's tail matters:
// the p50 and p99 counters are per call, in nanoseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "files/gamedata/game_data.h"
#include "host/runtime/native_actor.h"
#include "host/runtime/timer_service.h"
#include "host/services/host_context.h"
#include "tests/support/game_module_double.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/loaded_game_data.h"
#include "tests/support/synthetic_volume.h"

namespace {

// Compares the cost of one game data query made directly with the same query made from a source
// worker's job. In the direct case the benchmark thread calls the accessor itself. In the
// marshalled case it submits a job and then serves the worker's calls until the job ends, while
// the job times its own calls. Both cases collect nanosecond samples and pass them to the same
// percentile report.
constexpr int kCallsPerJob = 1000;

struct LoadedService {
  GameModule module;
  LoadedGameDataService data;
  GameDataService* service = nullptr;
  StepAccumulator beat = {};
  TimerService* timers = nullptr;
  SourceWorker* worker = nullptr;
  bool ok = false;

  // Set-up stops at the first failure and leaves ok false. The source is bound before the load is
  // requested, and ok needs both to succeed.
  LoadedService() : module{} {
    int error = 0;
    if (!data.start(&module, &error)) return;
    service = data.service;
    // Static because beat keeps a pointer to it after this constructor returns. The step itself
    // does nothing.
    static const StepAccumulatorOps ops = {[](StepAccumulator*) {}};
    beat.ops = &ops;
    beat.steps_per_tick = 1.0f;
    if (!timer_service_create(&timers, &error) || !source_worker_create(&worker, timers, &beat, 60, &error)) return;
    ok = game_data_bind_source(service, &worker) == 0 && game_data_ensure_loaded(service, &error) == 1;
  }
  ~LoadedService() {
    int error = 0;
    // The worker was created with the timer service and beat, so it goes first. The data member is
    // destroyed after this body, once the worker and timers are gone.
    if (worker) source_worker_destroy(&worker, &error, nullptr);
    if (timers) timer_service_destroy(&timers, &error);
  }
};

struct TimedJob {
  // Must stay the first member: the worker is given a pointer to it, and timed_calls casts that
  // pointer back to the whole TimedJob.
  SourceJob job = {};
  GameDataService* service = nullptr;
  std::vector<int64_t>* samples = nullptr;
  int failures = 0;
};

// Runs on the worker thread, so the benchmark thread has to keep serving while this loop runs. A
// failed call is counted and the loop goes on; the benchmark turns the count into an error at the
// end.
void timed_calls(SourceJob* raw) {
  TimedJob* j = (TimedJob*)raw;
  for (int i = 0; i < kCallsPerJob; ++i) {
    int32_t present = 0;
    auto start = std::chrono::steady_clock::now();
    int rc = game_data_has_section(j->service, 13, &present);
    auto end = std::chrono::steady_clock::now();
    if (rc != 0 || !present) j->failures++;
    j->samples->push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
  }
}

// Sorts the caller's samples in place. The marshalled run gives 50 * 1,000 = 50,000 samples, so
// p50 is read at index 25,000 and p99 at 49,500.
void report(benchmark::State& state, std::vector<int64_t>& samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ns"] = (double)samples[samples.size() / 2];
  state.counters["p99_ns"] = (double)samples[samples.size() * 99 / 100];
  state.SetItemsProcessed((int64_t)samples.size());
}

void BM_DirectAccessor(benchmark::State& state) {
  LoadedService env;
  if (!env.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<int64_t> samples;
  samples.reserve(1 << 20);
  for (auto _ : state) {
    int32_t present = 0;
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(game_data_has_section(env.service, 13, &present));
    auto end = std::chrono::steady_clock::now();
    // Stops recording when the reserved 1,048,576 entries are full, so the vector never
    // reallocates during the run.
    if (samples.size() < samples.capacity()) {
      samples.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
    }
  }
  report(state, samples);
}
BENCHMARK(BM_DirectAccessor);

// Each iteration is one worker job of kCallsPerJob calls served by this thread.
void BM_MarshalledAccessor(benchmark::State& state) {
  LoadedService env;
  if (!env.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<int64_t> samples;
  TimedJob job;
  job.job.run = timed_calls;
  job.service = env.service;
  // The worker appends to this vector while a job runs; this thread reads it only after the last
  // job has ended.
  job.samples = &samples;
  for (auto _ : state) {
    int error = 0;
    if (!source_worker_submit(env.worker, &job.job, &error)) {
      state.SkipWithError("submit failed");
      return;
    }
    // Each job gets its own 30 seconds. The limit is checked between waits, so it does not cut a
    // wait short.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (source_worker_current_job(env.worker)) {
      if (std::chrono::steady_clock::now() > deadline || !source_worker_wait_event(env.worker, &error) ||
          !source_worker_service_call(env.worker, &error)) {
        state.SkipWithError("serving the worker failed");
        return;
      }
    }
  }
  if (job.failures) state.SkipWithError("a marshalled call failed");
  report(state, samples);
}
BENCHMARK(BM_MarshalledAccessor)->Iterations(50);

}  // namespace
