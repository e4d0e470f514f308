// BM_PresenterFrame: one frame through the presenter over the swapchain double, unpaced
// (no wait): submit with its present, then retire. The executor's frame making is outside
// the timed part. Counters p50_us and p99_us per frame (target p99 under 1000).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "bench/support/bench_util.h"
#include "enginehost/present/presenter.h"
#include "tests/support/present_doubles.h"

namespace {

void BM_PresenterFrame(benchmark::State& state) {
  WindowFakeScope window;
  SwapchainDoubleScope swapchain;
  FrameSource source;
  if (!source.open(640, 480)) {
    state.SkipWithError("no frame source");
    return;
  }
  PresenterConfig c = {};
  c.version = 2;
  c.flags = PRESENTER_FLAG_WINDOW;
  c.width = 640;
  c.height = 480;
  c.output_byte_limit = PRESENTER_MAX_OUTPUT_BYTES;
  c.pacing = FramePacingDescriptor{1, 1, FRAME_PACING_UNPACED, 0, 0};
  Presenter* p = nullptr;
  if (presenter_create(&p, &c, nullptr) != 0) {
    state.SkipWithError("presenter refused");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    state.PauseTiming();
    RequestTicket key;
    bool made = source.frame(&key);
    state.ResumeTiming();
    if (!made) {
      state.SkipWithError("no frame");
      break;
    }
    PresentCompletion block = {};
    double t0 = bench_now_s();
    int rc = presenter_submit_frame(p, source.executor(), &key, &block);
    if (rc == 0) rc = presenter_retire(p, &block);
    us.push_back((bench_now_s() - t0) * 1e6);
    state.PauseTiming();
    source.give_back(key);
    state.ResumeTiming();
    if (rc != 0) {
      state.SkipWithError("frame refused");
      break;
    }
  }
  presenter_destroy(&p);
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}
BENCHMARK(BM_PresenterFrame)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
