// The course draw passes' per-load and per-frame work: the frozen loading picture's copy
// out of a 1,920 x 1,080 readback (once per load) must stay under 10% of one 16.7 ms frame
// (1.67 ms); the lens batch's collection of two views of 256 sources each, with the
// frame callback reading their visibilities, under 2% of the frame (334 us).
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "gfx/world/course_draw.h"
#include "gfx/world/lens_batch.h"
#include "gfx/world/stream_blit.h"
#include "host/float/x87_env.h"

namespace {

void BM_StreamBlitCapture1080p(benchmark::State& state) {
  const uint32_t w = 1920, h = 1080;
  // 2,073,600 pixels, or 8,294,400 bytes, each holding its own index so that no two are alike.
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

// What the frame_parity callback reports to the batch. The timing loop changes both fields before
// each collection.
struct Frame {
  int32_t parity = 0;
  uint32_t number = 1;
};

void BM_LensBatchCollectTwoViews(benchmark::State& state) {
  Frame frame;
  LensBatchOps ops{};
  ops.context = &frame;
  // These lambdas capture nothing, so they convert to plain function pointers; what they need
  // comes through the context pointer.
  ops.frame_parity = [](void* c, int32_t* parity, uint32_t* number) {
    *parity = static_cast<Frame*>(c)->parity;
    *number = static_cast<Frame*>(c)->number;
    return 0;
  };
  // Pass 2's bookkeeping: every source tested with its own query.
  ops.pass = [](void*, LensBatch* b, uint32_t view, uint32_t pass) {
    if (pass != 2) return 0;
    // Each write buffer owns two neighbouring banks, one per view: view 1 with write buffer 1
    // gives bank 3.
    const uint32_t bank = view + 2 * b->write_buffer;
    for (uint32_t i = 0; i < b->bank_count[bank]; i++) {
      LensSourceEntry& e = b->banks[bank][i];
      int32_t w = 0, hgt = 0;
      lens_query_box_size(0.01f, &w, &hgt);
      e.tested = 1;
      e.area = w * hgt;
      // The entry's index doubles as its query number, which query_result turns into a visibility.
      // Query 13 gives 13 & 7 = 5, so 0.625; the values run from 0 to 0.875.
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
  // Sized once and not grown afterwards, so the pointers kept in list stay valid.
  std::vector<LensSource> sources(LENS_SOURCES);
  std::vector<LensSource*> list;
  for (LensSource& s : sources) {
    s.refs = 1;
    s.drawable = 1;
    s.flags = LENS_CLASS_SMALL;
    list.push_back(&s);
  }
  for (auto _ : state) {
    // Each iteration poses as a new frame: the number rises and the parity flips between 0 and 1.
    frame.number++;
    frame.parity ^= 1;
    // Both views are collected before the publish, and the frame callback runs last. The return
    // codes are ORed, so one nonzero result is enough to stop the run.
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

// The whole capture: the readback into a fresh frame buffer, the copy and the upload.
struct Readback {
  // frame is the picture the readback copies from. uploaded sums the first pixel of each upload,
  // which gives the copied data a reader; it is unsigned, so overflow merely wraps.
  std::vector<uint32_t> frame;
  uint32_t uploaded = 0;
};

void BM_StreamBlitCaptureReadback1080p(benchmark::State& state) {
  // Being static, it outlives a single call, and the library may call this function several times.
  // The picture is filled afresh each time, while uploaded carries on from the previous call.
  static Readback rb;
  rb.frame.assign((size_t)1920 * 1080, 0x11223344u);
  StreamBlitOps ops{};
  ops.context = &rb;
  ops.slot_create = [](void*, uint32_t, int32_t* slot) {
    *slot = 1;
    return 0;
  };
  ops.slot_name = [](void*, int32_t, const char*) { return 0; };
  ops.slot_release = [](void*, int32_t) { return 0; };
  ops.slot_upload = [](void* c, int32_t, const uint32_t* px, uint32_t, uint32_t) {
    static_cast<Readback*>(c)->uploaded += px[0];
    return 0;
  };
  // This size has to match rb.frame, because the readback copies w * h * 4 bytes out of it with no
  // check of its own.
  ops.target_size = [](void*, uint32_t* w, uint32_t* h, uint32_t* m) {
    *w = 1920;
    *h = 1080;
    *m = 1;
    return 0;
  };
  ops.drain = [](void*) { return 0; };
  ops.readback = [](void* c, uint32_t* px, uint32_t w, uint32_t h) {
    memcpy(px, static_cast<Readback*>(c)->frame.data(), (size_t)w * h * 4);
    return 0;
  };
  // The readback above finishes its memcpy before returning, so nothing is ever reported as
  // pending.
  ops.readback_pending = [](void*) { return 0; };
  ops.readback_release = [](void*) { return 0; };
  ops.blit_drained = [](void*, uint32_t) {};
  StreamBlit* blit = nullptr;
  if (stream_blit_create(&blit, &ops) != 0) {
    state.SkipWithError("create");
    return;
  }
  for (auto _ : state) {
    int rc = stream_blit_capture(blit);
    blit->captured = 0;  // as the release after each load would
    if (rc) {
      state.SkipWithError("capture");
      break;
    }
  }
  benchmark::DoNotOptimize(rb.uploaded);
  stream_blit_destroy(&blit);
}
BENCHMARK(BM_StreamBlitCaptureReadback1080p);

// The four real passes over a draw that only counts what it is handed.
struct PassFrame {
  // Frame state, a call counter and the pass environment together, so that a single context
  // pointer serves both the batch callbacks and the draw callbacks.
  int32_t parity = 0;
  uint32_t number = 1;
  uint32_t calls = 0;
  LensPassEnv env{};
};

void BM_LensBatchCollectTwoViewsWithPasses(benchmark::State& state) {
  x87_environment_init();  // the engine thread owns its flags
  // The environment keeps pointers to these objects, and they are static like f itself, so the
  // pointers stay good between calls.
  static PassFrame f;
  static LensView view{};
  static LensLightRecord sun{LENS_LIGHT_KIND_SUN, 1, {0, 0}, {1, 1, 1}, 1.0f, 40.0f, 0};
  static LensLightRecord own{LENS_LIGHT_KIND_SUN, 1, {80.0f, 10.0f}, {0, 0, 0}, 0, 0, 0};
  const float n = 1.0f, far = 20000.0f;
  for (int k = 0; k < 4; k++) view.view[k][k] = 1.0f;
  view.projection[0][0] = view.projection[1][1] = 1.0f;
  // Depth runs from 0 at the near plane to 1 at the far plane, with w taken from z. At z = 1 the
  // two terms cancel to 0; at z = 20,000 they give 20,000, which divided by w is 1.
  view.projection[2][2] = far / (far - n);
  view.projection[2][3] = 1.0f;
  view.projection[3][2] = -n * far / (far - n);
  view.width = 640.0f;
  view.height = 480.0f;
  view.near_plane = n;
  view.far_plane = far;
  view.aspect = 1.0f;
  static LensDrawOps draw{};
  draw.context = &f;
  // Query numbers come from the counter that the other draw callbacks also raise, so they may skip
  // values. The mask keeps them within 0 to 511, and call 512 starts again at 0.
  draw.occlusion_quad = [](void* c, const float*, int32_t, int32_t* q) {
    *q = (int32_t)(static_cast<PassFrame*>(c)->calls++ & 511);
    return 0;
  };
  draw.ortho = [](void* c, const LensView*) {
    static_cast<PassFrame*>(c)->calls++;
    return 0;
  };
  draw.texture = [](void* c, const char*, uint32_t) {
    static_cast<PassFrame*>(c)->calls++;
    return 0;
  };
  draw.sprite = [](void* c, const float*, const float*, const float*) {
    static_cast<PassFrame*>(c)->calls++;
    return 0;
  };
  draw.glow = [](void* c, const float*, float, float, const float*) {
    static_cast<PassFrame*>(c)->calls++;
    return 0;
  };
  f.env.sun = &sun;
  // Both the light and the view matrix are shared by all views, so the views differ only in their
  // index.
  for (uint32_t v = 0; v < LENS_VIEWS; v++) {
    f.env.view_light[v] = &own;
    f.env.views[v] = &view;
  }
  f.env.lens_flag = 1;
  f.env.flare_scale = 1.0f;
  f.env.default_sun_size = 64.0f;
  f.env.draw = &draw;
  LensBatchOps ops{};
  ops.context = &f;
  ops.frame_parity = [](void* c, int32_t* parity, uint32_t* number) {
    *parity = static_cast<PassFrame*>(c)->parity;
    *number = static_cast<PassFrame*>(c)->number;
    return 0;
  };
  ops.pass = [](void* c, LensBatch* b, uint32_t view_index, uint32_t pass) {
    PassFrame* pf = static_cast<PassFrame*>(c);
    // The passes read the parity from the environment, so it is refreshed before each one; the
    // loop flips only pf->parity.
    pf->env.parity = pf->parity;
    return lens_batch_pass(b, &pf->env, view_index, pass);
  };
  ops.occlusion_enabled = [](void*) { return 1; };
  ops.query_result = [](void*, int32_t q, float* v) {
    *v = (float)(q & 7) * 0.125f;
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
  for (uint32_t i = 0; i < LENS_SOURCES; i++) {
    LensSource& s = sources[i];
    s.refs = 1;
    s.drawable = 1;
    // The three classes take turns by index: 0 is small, 1 medium, 2 large, 3 small again.
    s.flags = i % 3 == 0 ? LENS_CLASS_SMALL : (i % 3 == 1 ? LENS_CLASS_MEDIUM : LENS_CLASS_LARGE);
    // Sources stand on a grid 16 wide, each 10 deeper than the one before. Source 17 lands at x =
    // -280, y = -210, z = 670, well between the near and far planes.
    s.position[0] = (float)(i % 16) * 40.0f - 320.0f;
    s.position[1] = (float)(i / 16) * 30.0f - 240.0f;
    s.position[2] = 500.0f + (float)i * 10.0f;
    s.position[3] = 1.0f;
    s.rgb[0] = 1.0f;
    list.push_back(&s);
  }
  for (auto _ : state) {
    f.number++;
    f.parity ^= 1;
    int rc = lens_batch_collect(batch, 0, 2, list.data(), LENS_SOURCES);
    rc |= lens_batch_collect(batch, 1, 2, list.data(), LENS_SOURCES);
    rc |= lens_batch_publish(batch, 2);
    lens_batch_frame_callback(batch);
    if (rc) {
      state.SkipWithError("collect");
      break;
    }
  }
  // The counter is the only trace the draw callbacks leave, so it is handed to the library as a
  // used value.
  benchmark::DoNotOptimize(f.calls);
  lens_batch_destroy(&batch);
}
BENCHMARK(BM_LensBatchCollectTwoViewsWithPasses);

}  // namespace
