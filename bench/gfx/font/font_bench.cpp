// Text as menus and the HUD draw it: 2,000 glyphs a frame, each string measured and then
// drawn with its style, must stay under 2% of the 16.7 ms frame (334 us). The list is reset
// outside the timing.
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/font/font.h"
#include "host/float/x87_env.h"
#include "tests/support/text_rig.h"

namespace {

void run_frames(benchmark::State& state, float shadow) {
  x87_environment_init();
  TextRig t;
  if (!t.rig.started) state.SkipWithError("no draw context");
  TestFontObject f;
  f.font.style.shadow[0] = shadow;
  std::vector<uint16_t> text;
  for (uint32_t i = 0; i < 200; i++) text.push_back((uint16_t)(33 + i % 90));
  text.push_back(0);
  const uint32_t runs = shadow != 0.0f ? 5 : 10;  // a shadow doubles the glyphs drawn
  float bounds[4];
  for (auto _ : state) {
    state.PauseTiming();
    draw_list_reset(&t.list);
    draw_pools_select(t.d());
    t.d()->frame_vertex_count = 0;
    state.ResumeTiming();
    for (uint32_t k = 0; k < runs; k++) {
      float width = font_measure_text(&f.font.style, 1.0f, 1.0f, text.data(), bounds, false);
      font_draw_text_wide(t.d(), &t.list, &f.font.style, 320.0f - width * 0.5f, 20.0f * (float)k, text.data());
    }
    benchmark::DoNotOptimize(t.list.banks[0].count);
  }
  if (t.d()->sticky_error) state.SkipWithError("drawing latched");
  state.counters["budget_us"] = 334.0;
}

// Measuring alone, for the share of the budget it takes.
void BM_FontMeasure2000Glyphs(benchmark::State& state) {
  x87_environment_init();
  TestFontObject f;
  std::vector<uint16_t> text;
  for (uint32_t i = 0; i < 2000; i++) text.push_back((uint16_t)(33 + i % 90));
  text.push_back(0);
  float bounds[4];
  for (auto _ : state) benchmark::DoNotOptimize(font_measure_text(&f.font.style, 1.0f, 1.0f, text.data(), bounds, false));
}

void BM_FontMeasureAndDraw2000Glyphs(benchmark::State& state) { run_frames(state, 0.0f); }
void BM_FontShadowedText2000Glyphs(benchmark::State& state) { run_frames(state, 2.0f); }

BENCHMARK(BM_FontMeasure2000Glyphs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FontMeasureAndDraw2000Glyphs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FontShadowedText2000Glyphs)->Unit(benchmark::kMicrosecond);

}  // namespace
