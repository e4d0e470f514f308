// The screen fade's share of a frame, reported per call: the tick of a process with no fade
// running (every view pays it each step) and the draw of a running plain fade.
#include <benchmark/benchmark.h>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_view.h"
#include "gfx/renderer/screen_fade_process.h"
#include "host/float/x87_env.h"
#include "tests/support/text_rig.h"

namespace {

// The stubs return 0, the value the fixture checks for as success. row_zero and rate_60 store
// their result first, then yield 0 through the comma operator.
int ok_insert(void*, void*, uint32_t, EffectNode*) { return 0; }
int ok_unlink(void*, void*, EffectNode*) { return 0; }
int ok_registry(void*, void*, void*) { return 0; }
int ok_handler(void*, void*, uint32_t, void*) { return 0; }
int ok_region(void*, void*) { return 0; }
int row_zero(void*, const EffectDrawArgs*, int32_t* row) { return *row = 0, 0; }
int rate_60(void*, int32_t* rate) { return *rate = 60, 0; }
const ScreenFadeNeighbourOps kScene = {nullptr,    ok_insert,  ok_unlink, ok_registry, ok_registry,
                                       ok_handler, ok_handler, ok_region, row_zero,    rate_60};

// The fade holds on to the members declared here, so it is destroyed in the destructor body,
// before any of them goes, and the neighbour table is uninstalled after that.
struct FadeBench {
  TextRig t;
  OverlaySlots slots = {};
  int buckets = 0, registry = 0;
  ScreenFadeProcess* fade = nullptr;
  bool ready = false;
  FadeBench() {
    x87_environment_init();
    screen_fade_neighbours_install(&kScene);
    overlay_slots_init(&slots, nullptr);
    // The && chain stops at the first failure, leaving fade null, which the destructor checks.
    ready = t.rig.started && draw_pool_create(t.d(), DRAW_CMD_PRIMS_2D) == 1 &&
            screen_fade_create(&fade, &buckets, &registry, &slots, t.d(), 0) == 0;
  }
  ~FadeBench() {
    if (fade) screen_fade_destroy(&fade);
    screen_fade_neighbours_install(nullptr);
  }
};

void BM_ScreenFadeIdleTick(benchmark::State& state) {
  FadeBench b;
  if (!b.ready) state.SkipWithError("no fade");
  for (auto _ : state) benchmark::DoNotOptimize(screen_fade_tick(b.fade));
}
BENCHMARK(BM_ScreenFadeIdleTick);

void BM_ScreenFadeDraw(benchmark::State& state) {
  FadeBench b;
  if (!b.ready) state.SkipWithError("no fade");
  const ScreenFadeRequest q = {-1, 1, 0, 600, 600, 600, 0};
  if (b.ready && screen_fade_request(b.fade, &q) != 0) state.SkipWithError("request refused");
  if (b.ready) b.fade->elapsed = 5.0f;
  // The low bit of the frame index picks the bank, so frame 7 gives 1. The loop doesn't advance
  // the index, so one value serves throughout.
  const uint32_t bank = (uint32_t)b.t.d()->frame_index & 1u;
  for (auto _ : state) {
    state.PauseTiming();
    // Untimed resets give every draw the same starting point; otherwise the vertex count would
    // carry over from one iteration to the next.
    draw_list_reset(&b.t.list);
    draw_view_snapshots_reset(b.t.d(), bank);
    b.t.d()->frame_vertex_count = 0;
    state.ResumeTiming();
    benchmark::DoNotOptimize(screen_fade_draw(b.fade, nullptr));
  }
  // The last draw comes after its own reset, so its entries are dropped here, before the fade is
  // destroyed.
  draw_list_reset(&b.t.list);
}
BENCHMARK(BM_ScreenFadeDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
