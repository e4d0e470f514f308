// One frame through the request executor: the engine side posts an end-of-buffer request
// and waits for it, the host runs executor_step until the frame is completed, lends and
// returns it as the presenter would, and steps again until the slot is retired. The render
// core is the double over CPU buffers, so the figure is the executor's own cost.
//
// Counters: p50/p99/max of one frame on the host in microseconds (target p99 under 1 ms);
// channel_us, the same frame served with bare channel calls in the same run, and ratio, the
// executor frame over it (target at most 2).
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "enginehost/executor/request_executor.h"
#include "host/runtime/host_thread.h"
#include "host/runtime/monotonic.h"
#include "tests/support/render_core_double.h"

namespace {

// Two threads meet over one request channel. A producer posts a frame request, takes its result
// and gives it back, while the benchmark thread serves each frame in two claims, one to execute
// and one to retire. The same producer loop drives first a bare channel, which gives a mean cost
// per frame, and then a full executor, whose frames are timed one by one. Atomic flags carry
// start, stop, failure and finish between the threads. In both runs the host keeps serving after
// raising stop until the producer reports it has finished, and only then joins it.
uint64_t now_ns() {
  uint64_t t = 0;
  monotonic_now_ns(&t);
  return t;
}

// Zeroing first leaves every field not set here at 0. The bare channel run passes 0 for both ids,
// since its host side completes claims without reading the request.
RequestDescriptor end_request(uint64_t core, uint64_t target) {
  RequestDescriptor d;
  memset(&d, 0, sizeof d);
  d.version = 1;
  d.kind = EXECUTOR_REQUEST_END;
  d.b = core;
  d.c = target;
  return d;
}

// The engine side: posts frames until told to stop, each one waited for and given back.
struct Producer {
  RequestChannel* channel = nullptr;
  RequestProducer* endpoint = nullptr;
  RequestDescriptor request;
  std::atomic<int> attached{0};
  std::atomic<int> stop{0};
  std::atomic<int> failures{0};
  std::atomic<int> finished{0};
  std::thread thread;

  // Each call runs only if the one before it succeeded, so the first error skips the rest of the
  // frame and is counted once at the bottom. attached is set even when attach fails, because a
  // host spinning on it would otherwise never wake; failures tells it the outcome.
  void run(const std::function<bool(RequestProducer**)>& attach) {
    if (!attach(&endpoint)) failures++;
    attached = 1;
    while (endpoint && !stop.load()) {
      RequestTicket t;
      RequestItem item;
      memset(&item, 0, sizeof item);
      RequestResult r = request_channel_wait_slot(endpoint, REQUEST_WAIT_MAX_MS);
      // Stop may be raised while this thread waits for a slot, and checking again here avoids
      // posting one more frame.
      if (stop.load()) break;
      if (r.code == REQUEST_OK) r = request_channel_post(endpoint, &request, &t);
      if (r.code == REQUEST_OK) r = request_channel_wait(endpoint, &t, REQUEST_WAIT_RESULT, REQUEST_WAIT_MAX_MS);
      if (r.code == REQUEST_OK) r = request_channel_take_item(endpoint, &t, &item);
      if (r.code == REQUEST_OK && item.completion.status != 0) failures++;
      if (r.code == REQUEST_OK) r = request_channel_release_item(channel, &item);
      if (r.code == REQUEST_OK) r = request_channel_wait(endpoint, &t, REQUEST_WAIT_ITEMS_BACK, REQUEST_WAIT_MAX_MS);
      if (r.code == REQUEST_OK) r = request_channel_release(endpoint, &t);
      if (r.code != REQUEST_OK) failures++;
    }
    if (endpoint) request_channel_detach(&endpoint);
    // Set last, after the detach, because the host serves claims until it sees this flag.
    finished = 1;
  }
};

// Bare channel calls for one frame: claim and complete, then claim and retire.
bool channel_frame(RequestChannel* channel, const std::atomic<int>& failures) {
  RequestCompletion done;
  memset(&done, 0, sizeof done);
  RequestResolution free_it;
  memset(&free_it, 0, sizeof free_it);
  free_it.release = 1;
  // Only a served claim advances the count; an empty channel just spins. The failure check ends a
  // spin that a failed producer might never satisfy.
  for (uint32_t served = 0; served < 2 && !failures.load();) {
    RequestClaim claim;
    RequestResult r = request_channel_claim(channel, &claim);
    if (r.code == REQUEST_NOTHING) continue;
    if (r.code != REQUEST_OK) return false;
    r = claim.mode == REQUEST_CLAIM_EXECUTE ? request_channel_complete(channel, &claim, &done, nullptr, 0)
                                            : request_channel_resolve(channel, &claim, &free_it);
    if (r.code != REQUEST_OK) return false;
    served++;
  }
  return true;
}

// Serves one claim when there is one.
void channel_serve_once(RequestChannel* channel) {
  RequestClaim claim;
  if (request_channel_claim(channel, &claim).code != REQUEST_OK) return;
  RequestCompletion done;
  memset(&done, 0, sizeof done);
  RequestResolution free_it = {0, 0, 0, 0, 1, 0};
  if (claim.mode == REQUEST_CLAIM_EXECUTE) {
    request_channel_complete(channel, &claim, &done, nullptr, 0);
  } else {
    request_channel_resolve(channel, &claim, &free_it);
  }
}

// Returns the mean, so 4,000,000 ns over 2000 frames gives 2000 ns. A return of 0 means there is
// no baseline, and the caller then reports a ratio of 0.
double channel_frame_ns() {
  RequestChannelConfig config = {1, 1, 2, 4, 4096, 4096};
  RequestChannel* channel = nullptr;
  if (request_channel_create(&channel, &config).code != REQUEST_OK) return 0;
  Producer p;
  p.channel = channel;
  p.request = end_request(0, 0);
  p.thread = std::thread([&] { p.run([&](RequestProducer** h) { return request_channel_attach(channel, h).code == 0; }); });
  while (!p.attached.load()) std::this_thread::yield();
  const int kFrames = 2000;
  uint64_t t0 = now_ns();
  bool ok = true;
  for (int i = 0; i < kFrames && ok; i++) ok = channel_frame(channel, p.failures);
  uint64_t elapsed = now_ns() - t0;
  // The producer may be blocked on a claim that only this thread can serve, so serving goes on
  // until it finishes and the join comes after.
  p.stop = 1;
  while (!p.finished.load()) channel_serve_once(channel);
  p.thread.join();
  request_channel_seal(channel, REQUEST_SEAL_ABORT);
  // Close is tried up to four times, with one claim served before each try; the loop ends early
  // once the pointer is cleared.
  for (int i = 0; i < 4 && channel; i++) {
    channel_serve_once(channel);
    request_channel_close(&channel);
  }
  return ok ? (double)elapsed / kFrames : 0;
}

// Steps until a claim of the given form has been served.
bool step_until(RequestExecutor* ex, uint32_t form, const std::atomic<int>& failures) {
  ExecutorResult r;
  ExecutorStepReport report;
  while (!failures.load()) {
    executor_step(&r, ex, &report);
    if (r.code != EXECUTOR_OK) return false;
    if (report.frame_ready) {
      const RenderedFrame* frame = nullptr;
      executor_lend_frame(&r, ex, &report.key, &frame);
      if (r.code == EXECUTOR_OK) executor_return_frame(&r, ex, &report.key);
      if (r.code != EXECUTOR_OK) return false;
    }
    if (report.form == form) return true;
  }
  return false;
}

void BM_ExecutorFrame(benchmark::State& state) {
  if (host_thread_claim() != 1) {
    state.SkipWithError("not the host thread");
    return;
  }
  double channel_ns = channel_frame_ns();
  RenderDoubleScope scope;
  ExecutorConfig config;
  memset(&config, 0, sizeof config);
  config.version = 1;
  // The first four values match those of the bare channel run, which keeps the ratio a comparison
  // of like with like; change them together.
  config.channel = RequestChannelConfig{1, 1, 2, 4, EXECUTOR_MIN_PAYLOAD, EXECUTOR_MIN_PAYLOAD};
  config.core = RenderCoreOpenConfig{1, 0, 1, 1, 0x80000000u, 0x40000000u, 0, 0};
  RequestExecutor* ex = nullptr;
  ExecutorResult r;
  executor_create(&r, &ex, &config);
  if (r.code != EXECUTOR_OK || !executor_bind_device(ex, 1)) {
    state.SkipWithError("executor set-up failed");
    return;
  }
  // Open the core and a 640 x 480 target directly through the channel's producer calls.
  Producer p;
  p.channel = ex->channel;
  std::atomic<int> setup{0};
  std::atomic<uint64_t> ids[2] = {{0}, {0}};
  p.thread = std::thread([&] {
    // Runs on the producer thread before its frame loop, so the request can be replaced below
    // without a lock.
    p.run([&](RequestProducer** h) {
      ExecutorResult pr;
      executor_open_producer(&pr, ex, h);
      if (pr.code != EXECUTOR_OK) return false;
      for (uint32_t type = 1; type <= 2; type++) {
        // On the first pass the core id is still 0; the second pass carries the id read from the
        // first reply.
        RequestDescriptor d = end_request(ids[0].load(), 0);
        d.kind = type;
        uint32_t spec[5] = {640, 480, 37, 130, 1};
        if (type == 2) memcpy(d.parameters, spec, sizeof spec);
        RequestTicket t;
        RequestItem item;
        memset(&item, 0, sizeof item);
        if (request_channel_wait_slot(*h, REQUEST_WAIT_MAX_MS).code != 0 || request_channel_post(*h, &d, &t).code != 0 ||
            request_channel_wait(*h, &t, REQUEST_WAIT_RESULT, REQUEST_WAIT_MAX_MS).code != 0 ||
            request_channel_take_item(*h, &t, &item).code != 0) {
          return false;
        }
        ExecutorResolution res;
        executor_completion_read(&item.completion, &res);
        ids[type - 1] = type == 1 ? res.core_id : res.target_id;
        request_channel_release_item(ex->channel, &item);
        request_channel_release(*h, &t);
      }
      p.request = end_request(ids[0].load(), ids[1].load());
      setup = 1;
      return true;
    });
  });
  // Two set-up requests at two claims each make four served steps. A step whose report has version
  // 0 is not counted.
  for (int served = 0; served < 4 && !p.failures.load();) {
    ExecutorStepReport report;
    executor_step(&r, ex, &report);
    if (report.version) served++;
  }
  std::vector<uint64_t> frames;
  frames.reserve(1u << 20);
  uint64_t failures = 0;
  uint64_t t_start = now_ns();
  for (auto _ : state) {
    uint64_t t0 = now_ns();
    if (!step_until(ex, REQUEST_CLAIM_EXECUTE, p.failures) || !step_until(ex, REQUEST_CLAIM_RETIRE, p.failures)) {
      failures++;
      break;
    }
    // Samples past the reserved 1,048,576 are dropped, so the vector never reallocates during the
    // run.
    if (frames.size() < frames.capacity()) frames.push_back(now_ns() - t0);
  }
  uint64_t elapsed = now_ns() - t_start;
  p.stop = 1;
  while (!p.finished.load()) {
    ExecutorStepReport report;
    executor_step(&r, ex, &report);
    if (report.frame_ready) executor_return_frame(&r, ex, &report.key);
  }
  p.thread.join();
  for (int i = 0; i < 8; i++) {
    ExecutorStepReport report;
    executor_step(&r, ex, &report);
  }
  executor_close(&r, ex, REQUEST_SEAL_ABORT);
  for (int i = 0; i < 8 && ex; i++) {
    ExecutorStepReport report;
    executor_step(&r, ex, &report);
    executor_destroy(&r, &ex);
  }
  if (failures || p.failures.load() || !setup.load()) state.SkipWithError("a frame failed");
  std::sort(frames.begin(), frames.end());
  if (!frames.empty()) {
    // The index is rounded down: with 1000 samples, p50 reads index 499 (499.5) and p99 reads 989
    // (989.01).
    auto at = [&](double q) { return (double)frames[(size_t)(q * (double)(frames.size() - 1))] / 1000.0; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = (double)frames.back() / 1000.0;
  }
  // This is a mean over the whole loop, not a percentile, to match the baseline: 3000 ns against
  // 2000 ns gives a ratio of 1.5. The floor of 1 avoids dividing by zero.
  double frame_ns = (double)elapsed / (double)std::max<uint64_t>(1, state.iterations());
  state.counters["channel_us"] = channel_ns / 1000.0;
  state.counters["ratio"] = channel_ns > 0 ? frame_ns / channel_ns : 0;
}
BENCHMARK(BM_ExecutorFrame)->UseRealTime();

}  // namespace
