// Loading the largest page of a built 400-node layout (compressed block, every node kind
// the core builds, a 60-sequence table): under 2 ms, so a screen switch stays within a
// frame or two. And the page sequence step of 10 pages with 40 animated elements each:
// under 3% of a 16.7 ms frame (500 us).
#include <benchmark/benchmark.h>

#include <vector>

#include "tests/support/lui_builder.h"
#include "ui/core/ui_page.h"

namespace {

const float kOrigin[3] = {0, 0, 0};

lui::Bytes big_layout(uint32_t nodes, uint32_t sequences, uint32_t animated) {
  std::vector<lui::Bytes> list;
  for (uint32_t i = 0; i < nodes; ++i) {
    if (i % 10 == 9) list.push_back(lui::group_node(1000 + i, 0x200, {1000 + i - 1, 1000 + i - 2}));
    else if (i % 25 == 24) list.push_back(lui::node(20, 1000 + i, 0));
    else list.push_back(lui::group_node(1000 + i, 0x200, {}));
  }
  std::vector<lui::Bytes> seqs;
  std::vector<lui::Bytes> plays;
  for (uint32_t i = 0; i < animated; ++i) plays.push_back(lui::play_command(1000 + i, 1, UI_PLAY_PING_PONG));
  seqs.push_back(lui::sequence(1, 0, plays));
  for (uint32_t i = 1; i < sequences; ++i) seqs.push_back(lui::sequence(1 + i, (uint16_t)(1000 + i), {lui::command(16)}));
  lui::Bytes anims = lui::animation_table(
      {lui::animation(1, 60, {{0, {{0, 0}, {30, 100}, {30, 0}}}, {1, {{0, 0}, {60, 50}}}, {13, {{0, 255}, {60, 0}}}})});
  return lui::file({{7, lui::block(lui::node_list(list), lui::sequence_table(seqs)), true}}, anims);
}

void BM_UiPageLoad400(benchmark::State& state) {
  lui::Bytes file = big_layout(400, 60, 0);
  UiManager m;
  ui_manager_init(&m);
  ui_manager_attach_layouts(&m, file.data(), file.size());
  UiScreen screen;
  ui_screen_init(&screen, &m);
  for (auto _ : state) {
    UiPage* page = nullptr;
    if (ui_page_load(&m, &page, &screen, 7, kOrigin) != UI_PAGE_OK) state.SkipWithError("page load failed");
    benchmark::DoNotOptimize(page);
    ui_screen_free_pages(&screen);
  }
  ui_manager_detach_layouts(&m);
}
BENCHMARK(BM_UiPageLoad400)->Unit(benchmark::kMicrosecond);

void BM_UiSequenceStep10x40(benchmark::State& state) {
  lui::Bytes file = big_layout(40, 2, 40);
  UiManager m;
  ui_manager_init(&m);
  ui_manager_attach_layouts(&m, file.data(), file.size());
  UiScreen screen;
  ui_screen_init(&screen, &m);
  for (int i = 0; i < 10; ++i) {
    UiPage* page = nullptr;
    ui_page_load(&m, &page, &screen, 7, kOrigin);
    ui_page_request_action(&page->requests, 0, 0);
  }
  uint32_t err = 0;
  for (auto _ : state) {
    if (!ui_page_update_sequences(&screen, &err)) state.SkipWithError("step failed");
  }
  ui_screen_free_pages(&screen);
  ui_manager_detach_layouts(&m);
}
BENCHMARK(BM_UiSequenceStep10x40)->Unit(benchmark::kMicrosecond);

}  // namespace
