// The course draw passes' per-load and per-frame work: the frozen loading picture's copy
// out of a 1,920 x 1,080 readback (once per load) must stay under 10% of one 16.7 ms frame
// (1.67 ms); the lens batch's collection of two views of 256 sources each, with the
// frame callback reading their visibilities, under 2% of the frame (334 us).
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/world/course_draw.h"
#include "gfx/world/lens_batch.h"

namespace {

void BM_StreamBlitCapture1080p(benchmark::State& state) {
  const uint32_t w = 1920, h = 1080;
  std::vector<uint32_t> frame((size_t)w * h);
  for (size_t i = 0; i < frame.size(); i++) frame[i] = (uint32_t)i;
  std::vector<uint32_t> out(STREAM_BLIT_SIZE * STREAM_BLIT_SIZE);
  for (auto _ : state) {
    int rc = stream_blit_copy(frame.data(), w, h, out.data());
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_StreamBlitCapture1080p);

struct Frame {
  int32_t parity = 0;
  uint32_t number = 1;
};

void BM_LensBatchCollectTwoViews(benchmark::State& state) {
  Frame frame;
  LensBatchOps ops{};
  ops.context = &frame;
  ops.frame_parity = [](void* c, int32_t* parity, uint32_t* number) {
    *parity = static_cast<Frame*>(c)->parity;
    *number = static_cast<Frame*>(c)->number;
    return 0;
  };
  // Pass 2's bookkeeping: every source tested with its own query.
  ops.pass = [](void*, LensBatch* b, uint32_t view, uint32_t pass) {
    if (pass != 2) return 0;
    const uint32_t bank = view + 2 * b->write_buffer;
    for (uint32_t i = 0; i < b->bank_count[bank]; i++) {
      LensSourceEntry& e = b->banks[bank][i];
      int32_t w = 0, hgt = 0;
      lens_query_box_size(0.01f, &w, &hgt);
      e.tested = 1;
      e.area = w * hgt;
      e.query = (int32_t)i;
      e.glow_angle = lens_glow_angle((float)i, 320.0f, 640.0f);
    }
    return 0;
  };
  ops.occlusion_enabled = [](void*) { return 1; };
  ops.query_result = [](void*, int32_t q, float* f) {
    *f = (float)(q & 7) * 0.125f;
    return 0;
  };
  ops.sticky_error = [](void*, int) {};
  LensSettingsBlock settings{};
  LensBatch* batch = nullptr;
  if (lens_batch_create(&batch, &settings, &ops) != 0) {
    state.SkipWithError("create");
    return;
  }
  std::vector<LensSource> sources(LENS_SOURCES);
  std::vector<LensSource*> list;
  for (LensSource& s : sources) {
    s.refs = 1;
    s.drawable = 1;
    s.flags = LENS_CLASS_SMALL;
    list.push_back(&s);
  }
  for (auto _ : state) {
    frame.number++;
    frame.parity ^= 1;
    int rc = lens_batch_collect(batch, 0, 2, list.data(), LENS_SOURCES);
    rc |= lens_batch_collect(batch, 1, 2, list.data(), LENS_SOURCES);
    rc |= lens_batch_publish(batch, 2);
    lens_batch_frame_callback(batch);
    if (rc) {
      state.SkipWithError("collect");
      break;
    }
  }
  lens_batch_destroy(&batch);
}
BENCHMARK(BM_LensBatchCollectTwoViews);

}  // namespace
