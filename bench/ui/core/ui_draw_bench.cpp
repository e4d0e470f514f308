// A front-end page of 120 visible elements (60 labels of 20 characters, 40 images, 20
// groups holding them) drawn by ui_manager_draw into the recording draw context on 16:9
// output, wide-screen rules included: under 5% of a 16.7 ms frame (835 us). And a
// 400-character description set wrapped into a label: under 50 us.
#include <benchmark/benchmark.h>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "tests/support/ui_draw_rig.h"

namespace {

using lui::Bytes;

void UiManagerDrawPage120(benchmark::State& state) {
  uirig::UiRig rig;
  rig.set_images({UiImageRecord{3, 1, 1, 0, 0, 1, 1, 0x51}});
  std::vector<Bytes> nodes;
  for (uint32_t g = 0; g < 20; ++g) {
    std::vector<uint32_t> children;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t id = 100 + g * 10 + k;
      nodes.push_back(lui::node(23, id, 0x200, uirig::label_data()));
      children.push_back(id);
    }
    for (uint32_t k = 3; k < 5; ++k) {
      const uint32_t id = 100 + g * 10 + k;
      nodes.push_back(lui::node(17, id, 0x200, uirig::image_data(0x51)));
      children.push_back(id);
    }
    nodes.push_back(lui::group_node(5000 + g, 0x200, children));
  }
  if (rig.load("18options", nodes) != UI_PAGE_OK) {
    state.SkipWithError("the page did not load");
    return;
  }
  std::vector<uint16_t> text = uirig::wide("Select your rider!!!");
  for (uint64_t i = 0; i < rig.page->table.count; ++i) {
    UiElement* e = rig.page->table.elements[i];
    if (!e) continue;
    e->position[0] = (float)(i % 16) * 30.0f;
    e->position[1] = (float)(i / 16) * 25.0f;
    e->size[0] = e->size[1] = 16.0f;
    uint32_t err = 0;
    if (ui_is_label(e)) ui_label_set_text((UiLabel*)e, text.data(), (uint32_t)text.size(), &rig.style, &err);
  }
  ui_screen_open(&rig.manager, rig.screen->screen(), 1, 0);
  rig.screen->base.flags |= UI_SCREEN_DRAWN;
  rig.output(1920, 1080);
  DrawContext* d = rig.d();
  for (auto _ : state) {
    if (!ui_manager_draw(&rig.manager, d, &rig.text.list, &rig.text.rig.stack)) state.SkipWithError("the pass failed");
    state.PauseTiming();
    draw_list_reset(&rig.text.list);
    draw_pools_select(d);
    prims_2d_pool_select(d);
    d->frame_vertex_count = 0;
    state.ResumeTiming();
  }
}
BENCHMARK(UiManagerDrawPage120)->Unit(benchmark::kMicrosecond);

void UiLabelWrap400(benchmark::State& state) {
  uirig::UiRig rig;
  if (rig.load("18options", {lui::node(23, 7, 0x200, uirig::label_data())}) != UI_PAGE_OK) {
    state.SkipWithError("the page did not load");
    return;
  }
  UiLabel* l = (UiLabel*)rig.find(7u);
  l->base.size[0] = 300.0f;
  std::string s;
  while (s.size() < 400) s += "fresh powder on the ";
  std::vector<uint16_t> text = uirig::wide(s.substr(0, 400).c_str());
  for (auto _ : state) {
    uint32_t err = 0;
    if (!ui_label_set_text_wrapped(l, text.data(), text.size(), &rig.style, &err)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(l->line_count);
  }
}
BENCHMARK(UiLabelWrap400)->Unit(benchmark::kMicrosecond);

}  // namespace
