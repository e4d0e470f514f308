// The command kinds' own work: 2,000 glyphs through the text emitter must stay under 2% of
// the 16.7 ms frame (334 us), and a frame of 10,000 mixed commands through their handlers
// into the recording producer under 10% (1,670 us). The list's own costs (reset, sort,
// walk) are left out: the emitter's list is reset outside the timing and the handlers are
// called directly. The recording producer is a test double: product_us is the timed work
// without the time spent inside it (producer_us), the figure the budget judges.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/support/bench_util.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "host/float/x87_env.h"
#include "tests/support/draw_rig.h"

namespace {

struct Rig {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  bool ok = false;
  Rig() {
    x87_environment_init();
    if (!rig.started) return;
    rig.bind_main_output(640, 480);
    rig.batcher->target_width = 640;
    rig.batcher->target_height = 480;
    graphics_batcher_set_viewport(rig.batcher, 0, 0, 640, 480, 0.0f, 1.0f);
    ok = draw_list_create(&list, &first) == 1;
    rig.renderer()->draw_list = &list;
    ok = ok && frame_vertex_buffers_create(rig.d) == 1 && frame_vertex_buffer_select(rig.d) == 1 &&
         draw_pool_create(rig.d, DRAW_CMD_SPRITES) == 1;
  }
  ~Rig() {
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    draw_list_destroy(&list);
    draw_pool_free(rig.d, DRAW_CMD_SPRITES);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->main_colour_view = nullptr;
  }
};

void BM_TextRun2000Glyphs(benchmark::State& state) {
  Rig r;
  if (!r.ok) state.SkipWithError("no draw context");
  std::vector<FontGlyph> glyphs;
  for (uint16_t c = 32; c <= 126; c++) glyphs.push_back(FontGlyph{c, 8, 12, (uint16_t)(c * 8), 0, 9, 0, 1, 0});
  for (uint16_t c = 160; c < 400; c += 3) glyphs.push_back(FontGlyph{c, 8, 12, 0, 16, 9, 0, 1, 0});
  const Font font = {glyphs.data(), (uint32_t)glyphs.size(), nullptr, 32, 126};
  // Ten runs of 200 characters, one in five outside the dense range.
  std::vector<uint16_t> text;
  for (uint32_t i = 0; i < 200; i++) text.push_back(i % 5 == 4 ? (uint16_t)(160 + 3 * (i % 80)) : (uint16_t)(33 + i % 90));
  text.push_back(0);
  GlyphRun run = {};
  run.font = &font;
  run.text = text.data();
  run.wide = 1;
  run.colour[0] = 1.0f;
  run.scale[0] = run.scale[1] = 1.0f;
  run.texel[0] = run.texel[1] = 1.0f / 1024;
  for (auto _ : state) {
    state.PauseTiming();
    draw_list_reset(&r.list);
    draw_pools_select(r.rig.d);
    r.rig.d->frame_vertex_count = 0;
    state.ResumeTiming();
    for (uint32_t k = 0; k < 10; k++) {
      run.pen[1] = 20.0f * (float)k;
      text_run_emit(r.rig.d, &r.list, &run);
    }
    benchmark::DoNotOptimize(r.list.banks[0].count);
  }
  if (r.rig.d->sticky_error) state.SkipWithError("the run latched");
  state.counters["budget_us"] = 334.0;
}
BENCHMARK(BM_TextRun2000Glyphs)->Unit(benchmark::kMicrosecond);

void BM_MixedFrame10000Commands(benchmark::State& state) {
  Rig r;
  if (!r.ok) state.SkipWithError("no draw context");
  FrameVertex* v = (FrameVertex*)r.rig.d->frame_vertices;
  for (uint32_t i = 0; i < FRAME_VERTEX_CAPACITY; i++)
    v[i] = FrameVertex{(float)(i % 640), (float)(i % 480), 0.5f, 0xFF808080u, 0.0f, 0.0f};
  // Four sprites, three 2D primitive runs, two vertex ranges and a screen quad in ten.
  std::vector<SpriteCommand> sprites;
  std::vector<VertexRangeCommand> ranges;
  std::vector<Prims2dCommand> prims;
  std::vector<ScreenQuadCommand> quads;
  sprites.reserve(4000);
  ranges.reserve(2000);
  prims.reserve(3000);
  quads.reserve(1000);
  std::vector<std::pair<uint32_t, void*>> frame;
  for (uint32_t i = 0; i < 10000; i++) {
    const uint32_t first = 4 * (i % 8000);
    switch (i % 10) {
      case 0: case 3: case 6: case 8:
        sprites.push_back(SpriteCommand{&draw_command_handlers[1], nullptr, 0, (int16_t)first});
        frame.push_back({DRAW_CMD_SPRITES, &sprites.back()});
        break;
      case 1: case 5:
        ranges.push_back(VertexRangeCommand{&draw_command_handlers[5], nullptr, 6, first});
        frame.push_back({DRAW_CMD_VERTEX_RANGE, &ranges.back()});
        break;
      case 2: case 4: case 7:
        prims.push_back(Prims2dCommand{&draw_command_handlers[6], 0, 4, 1, first, 0.5f});
        frame.push_back({DRAW_CMD_PRIMS_2D, &prims.back()});
        break;
      default:
        quads.push_back(ScreenQuadCommand{&draw_command_handlers[0], first});
        frame.push_back({DRAW_CMD_SCREEN_QUAD, &quads.back()});
        break;
    }
  }
  double timed_s = 0.0, inside_s = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    r.rig.producer.clear();
    const double inside0 = r.rig.producer.seconds_inside(), t0 = bench_now_s();
    state.ResumeTiming();
    for (const auto& c : frame) draw_command_handlers[c.first](c.second, r.rig.d);
    graphics_batcher_flush(r.rig.batcher, BATCHER_FLUSH_EXPLICIT);
    benchmark::DoNotOptimize(r.rig.batcher->queue.count);
    state.PauseTiming();
    timed_s += bench_now_s() - t0;
    inside_s += r.rig.producer.seconds_inside() - inside0;
    state.ResumeTiming();
  }
  if (r.rig.d->sticky_error) state.SkipWithError("a handler latched");
  state.counters["budget_us"] = 1670.0;
  const double n = state.iterations() ? (double)state.iterations() : 1.0;
  state.counters["producer_us"] = inside_s / n * 1e6;
  state.counters["product_us"] = (timed_s - inside_s) / n * 1e6;
}
BENCHMARK(BM_MixedFrame10000Commands)->Unit(benchmark::kMicrosecond);

}  // namespace
