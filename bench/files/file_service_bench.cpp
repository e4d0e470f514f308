// File service throughput and latency: tiny reads from a package through one volume with
// completion callbacks, and the time from submit to the callback on an idle worker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "files/file_service.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/synthetic_volume.h"

namespace {

// Measures a file service over a small generated volume, using a fixture that opens one file
// handle before the timed loop and closes it afterwards. Jobs live in the benchmark's own memory
// and pass through submit, completion and finish, so they have to stay in place until finished.
// Two atomics carry news from the completion callbacks to the benchmark thread: a count for the
// batch test and a time stamp for the latency test. Both are reset before new jobs are submitted.
uint64_t now_ns() {
  uint64_t t = 0;
  monotonic_now_ns(&t);
  return t;
}

struct Bench {
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* service = nullptr;
  FileHandle* handle = nullptr;
  bool ok = false;

  // Any failed step returns early with ok still false. The destructor runs even then, because the
  // constructor has completed, so it has to cope with null members.
  Bench() {
    int error = 0;
    if (!media.open({synthetic_generated_file("data/tiny.bin", 65536, 5)})) return;
    if (!native_actor_create(&actor, &error)) return;
    host_context_init(&context, actor);
    FileStatus status;
    if (!file_service_create(&service, media.filesystem, &context, &status)) return;
    FileJob open = {};
    open.kind = FILE_JOB_OPEN;
    open.target = "data/tiny.bin";
    int32_t werr = 0;
    // The job is a local, so it must be complete before this constructor returns.
    if (!file_service_submit(service, &open) || !file_service_wait(service, &open, &werr)) return;
    file_service_finish(service, &open);
    handle = open.status.handle;
    ok = handle != nullptr;
  }
  ~Bench() {
    int32_t werr = 0;
    // Taken down in reverse order of set-up: the handle, the service that opened it, then the
    // actor behind the context.
    if (handle) {
      FileJob close = {};
      close.kind = FILE_JOB_CLOSE;
      close.target = handle;
      file_service_submit(service, &close);
      file_service_wait(service, &close, &werr);
      file_service_finish(service, &close);
    }
    FileStatus status;
    if (service) file_service_destroy(&service, &status);
    int error = 0;
    if (actor) native_actor_destroy(&actor, &error);
  }
};

std::atomic<uint64_t> g_done{0};
// Zero stands for "not called yet", which the latency loop spins on.
std::atomic<uint64_t> g_called_at{0};
void count_done(FileJob*, void*) { g_done.fetch_add(1, std::memory_order_release); }
void stamp(FileJob*, void*) { g_called_at.store(now_ns(), std::memory_order_release); }

// Batches of 256 reads of 64 bytes each, every job with a completion callback.
void BM_TinyReadsOneVolume(benchmark::State& state) {
  Bench b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  const int kBatch = 256;
  // Sized once and never grown, so the addresses given to the service stay valid. The 256 reads of
  // 64 bytes cover the first 16,384 of the file's 65,536 bytes; the last one starts at 16,320.
  std::vector<FileJob> jobs(kBatch);
  std::vector<uint8_t> buffer(64 * kBatch);
  for (auto _ : state) {
    // The previous batch was counted in full before its loop ended, so none of its callbacks can
    // add to the new count.
    g_done.store(0);
    for (int i = 0; i < kBatch; i++) {
      jobs[i] = FileJob{};
      jobs[i].kind = FILE_JOB_READ;
      jobs[i].target = b.handle;
      jobs[i].offset = (uint64_t)i * 64;
      jobs[i].length = 64;
      jobs[i].buffer = &buffer[(size_t)i * 64];
      file_service_submit(b.service, &jobs[i]);
      file_service_set_callback(b.service, &jobs[i], count_done, nullptr);
    }
    while (g_done.load(std::memory_order_acquire) < (uint64_t)kBatch) {
      int32_t error = 0;
      file_service_pump(b.service, &error);
    }
    for (int i = 0; i < kBatch; i++) file_service_finish(b.service, &jobs[i]);
  }
  state.SetItemsProcessed((int64_t)state.iterations() * kBatch);
}
BENCHMARK(BM_TinyReadsOneVolume)->Unit(benchmark::kMicrosecond);

// Submit to callback entry on an idle worker; p50/p99 in microseconds.
void BM_CompletionCallbackLatency(benchmark::State& state) {
  Bench b;
  if (!b.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<uint64_t> late;
  uint8_t buffer[16];
  for (auto _ : state) {
    FileJob job = {};
    job.kind = FILE_JOB_SIZE;
    job.target = b.handle;
    (void)buffer;
    g_called_at.store(0);
    // The clock starts before submit, so the sample includes the cost of handing the job over.
    uint64_t t0 = now_ns();
    file_service_submit(b.service, &job);
    file_service_set_callback(b.service, &job, stamp, nullptr);
    uint64_t t1 = 0;
    while ((t1 = g_called_at.load(std::memory_order_acquire)) == 0) {
    }
    late.push_back(t1 - t0);
    // The stamp alone does not show that the job is done. The job is local to this pass, so its
    // state is awaited before finish.
    while (file_service_job_state(b.service, &job) != FILE_JOB_DONE) {
    }
    file_service_finish(b.service, &job);
  }
  std::sort(late.begin(), late.end());
  if (!late.empty()) {
    state.counters["p50_us"] = (double)late[late.size() / 2] / 1000.0;
    // For 1,000 sorted samples the p50 index is 500 and the p99 index is 999 * 99 / 100 = 989.
    state.counters["p99_us"] = (double)late[(late.size() - 1) * 99 / 100] / 1000.0;
  }
}
BENCHMARK(BM_CompletionCallbackLatency)->Unit(benchmark::kMicrosecond);

}  // namespace
