// One input pass over a page with a 40-item virtual menu, 6 choices and a scroll bar, the
// 16 menu actions evaluated for 4 pads: under 1% of a 16.7 ms frame (167 us). And the
// full-screen 5 x 5 grid with 30 quads drawn on 16:9 output: under 1% of the frame.
#include <benchmark/benchmark.h>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "tests/support/ui_widget_rig.h"

namespace {

using lui::Bytes;
using namespace uiwidget;

void UiWidgetInputPass(benchmark::State& state) {
  WidgetRig rig;
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  for (uint32_t i = 1; i <= 5; ++i) {
    nodes.push_back(label(i));
    rows.push_back(i);
  }
  nodes.push_back(menu(100, 0x2c0, rows));
  for (uint32_t i = 0; i < 6; ++i) nodes.push_back(choice(200 + i));
  nodes.push_back(lui::group_node(300, 0x200, {}));
  nodes.push_back(lui::group_node(301, 0x200, {}));
  nodes.push_back(two_part(33, 302, 0x240, 300, 301));
  if (rig.load(0x99, nodes) != UI_PAGE_OK) {
    state.SkipWithError("the page did not load");
    return;
  }
  UiMenu* m = (UiMenu*)rig.find(100);
  m->options |= UI_MENU_VIRTUAL;
  m->count = 40;
  m->visible = 5;
  m->scrollbar = (UiScrollBar*)rig.find(302);
  uint32_t err = 0;
  for (uint32_t i = 0; i < 6; ++i)
    for (int k = 0; k < 4; ++k) ui_choice_add_ascii((UiChoice*)rig.find(200 + i), "entry", k, &err);
  ui_element_set_active(&m->base, 1, &err);
  // Pad 0 holds down; pads 1..3 read an idle port, so all 16 actions are evaluated.
  InputPortFrame idle{};
  idle.count = rig.port.count;
  UiPadRecord pads[4] = {rig.record, {&rig.map.program, &idle, rig.pad.get()}, {&rig.map.program, &idle, rig.pad.get()},
                         {&rig.map.program, &idle, rig.pad.get()}};
  rig.input.pads = pads;
  rig.port.entries[BTN_DOWN].value = 1;
  for (auto _ : state) {
    uint32_t any = 0;
    for (uint32_t p = 1; p < 4; ++p) ui_menu_input_any(&rig.input, p, &any);
    ui_menu_input_any(&rig.input, 0, &any);
    int handled = 0;
    ui_page_input(rig.page, &rig.input, &handled, &err);
    benchmark::DoNotOptimize(m->cursor);
    state.PauseTiming();
    rig.log.calls.clear();
    rig.log.sounds.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(UiWidgetInputPass)->Unit(benchmark::kMicrosecond);


void UiShapeGridAnd30Quads(benchmark::State& state) {
  WidgetRig rig;
  std::vector<uint8_t> grid;
  for (uint8_t r = 0; r < 4; ++r)
    for (uint8_t c = 0; c < 4; ++c) {
      const uint8_t t = (uint8_t)(r * 5 + c);
      grid.insert(grid.end(), {t, (uint8_t)(t + 5), (uint8_t)(t + 1), (uint8_t)(t + 1), (uint8_t)(t + 6), (uint8_t)(t + 5)});
    }
  std::vector<Bytes> nodes = {shape(0xaf98a67, 25, grid)};
  for (uint32_t i = 0; i < 30; ++i) nodes.push_back(shape(400 + i, 4, {0, 1, 2, 0, 2, 3}));
  if (rig.load(0x98, nodes) != UI_PAGE_OK) {
    state.SkipWithError("the page did not load");
    return;
  }
  UiShape* g = (UiShape*)rig.find(0xaf98a67);
  for (int i = 0; i < 25; ++i) {
    g->positions[i * 3] = 160.0f * (float)(i % 5);
    g->positions[i * 3 + 1] = 120.0f * (float)(i / 5);
  }
  for (uint32_t i = 0; i < 30; ++i) {
    UiShape* s = (UiShape*)rig.find(400 + i);
    s->positions[0] = (float)(i * 20);
    s->positions[1] = 10.0f;
    ui_element_set_size(&s->base, 16, 16, 0);
  }
  for (uint64_t i = 0; i < rig.page->table.count; ++i) ui_element_set_color(rig.page->table.elements[i], 1, 1, 1, 1);
  rig.output(1920, 1080);
  DrawContext* d = rig.d();
  for (auto _ : state) {
    if (!ui_page_draw(rig.page, d, &rig.text.list, 0, 0)) state.SkipWithError("the draw failed");
    state.PauseTiming();
    draw_list_reset(&rig.text.list);
    draw_pools_select(d);
    prims_2d_pool_select(d);
    d->frame_vertex_count = 0;
    state.ResumeTiming();
  }
}
BENCHMARK(UiShapeGridAnd30Quads)->Unit(benchmark::kMicrosecond);

}  // namespace
