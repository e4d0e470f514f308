// One title-screen frame over the side and transition screens (the UI pass with its input,
// then the draw into the recording draw context): under 2% of a 16.7 ms frame (334 us),
// with no allocation per frame (the "allocs" counter). And 200 credit-sized texts of about
// 300 characters wrapped into a 600-wide list: under 2 ms for all of them.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/support/alloc_count.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_title.h"
#include "frontend/core/ui_list.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "tests/support/fe_screen_rig.h"

namespace {

// Times two pieces of interface work on test rigs: a running title screen's update and draw, and
// the wrapping of long texts into a list. Both prepare their screens or texts before the timed
// loop and undo what an iteration piled up while the timer is paused, so each pass starts from the
// same state. Failures are gathered in a flag and reported after the loop.
void TitleFrameOverSideAndTransition(benchmark::State& state) {
  ferig::FeRig rig(1);
  rig.ctx.counters[0] = 1;
  FeInputRouting routing;
  UiScreen* transition = nullptr;
  if (fe_transition_create(&routing, &rig.manager, &rig.p->screen_hooks, &transition, uirig::UiRig::kOrigin) != 0) {
    state.SkipWithError("no transition screen");
    return;
  }
  rig.p->transition_screen = transition;
  ui_manager_set_routing(&routing, &rig.manager);
  UiScreen* side = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(side, &rig.manager);
  side->destroy_data = &rig.p->screen_hooks;
  side->destroy = ferig::destroy_hook;
  uint32_t err = 0;
  if (fe_side_screen_open(side, uirig::UiRig::kOrigin) != 0 ||
      !fe_title_screen_create(&rig.p->title, rig.p, &err) || ui_screen_open_next(&rig.manager, rig.p->title) != 0) {
    free(side);
    state.SkipWithError("the screens did not open");
    return;
  }
  // Eight untimed frames bring the title to its running phase, so the loop measures the steady
  // state and not the opening.
  for (int i = 0; i < 8; ++i) rig.frame(&err);
  if (ui_screen_phase(rig.p->title) != SCREEN_PHASE_RUNNING) {
    state.SkipWithError("the title is not running");
    return;
  }
  rig.output(640, 480);
  DrawContext* d = rig.d();
  int failed = 0;
  // Taken after the setup, so only the loop is counted. A negative reading is passed on as -1;
  // otherwise 500 allocations over 1000 iterations would show as 0.5.
  const double a0 = bench_allocations();
  for (auto _ : state) {
    failed |= rig.frame(&err);
    failed |= !ui_manager_draw(&rig.manager, d, &rig.text.list, &rig.text.rig.stack);
    state.PauseTiming();
    // The list, the pools and the vertex count are emptied after each frame; otherwise the draw
    // output would pile up from one iteration to the next.
    draw_list_reset(&rig.text.list);
    draw_pools_select(d);
    prims_2d_pool_select(d);
    d->frame_vertex_count = 0;
    state.ResumeTiming();
  }
  const double a1 = bench_allocations();
  state.counters["allocs"] = a0 < 0 ? -1.0 : (a1 - a0) / (double)state.iterations();
  if (failed) state.SkipWithError("a frame failed");
}
BENCHMARK(TitleFrameOverSideAndTransition)->Unit(benchmark::kMicrosecond);

void WrapCredits200(benchmark::State& state) {
  ferig::FeRig rig;
  std::vector<std::vector<uint16_t>> texts;
  // Whole phrases are added until 300 characters are reached: for text 7 a phrase has 40, so eight
  // give 320. Every tenth text also ends in two backslashes.
  for (int i = 0; i < 200; ++i) {
    std::string t;
    while (t.size() < 300) t += "Lead programmer " + std::to_string(i) + " and the mountain crew ";
    if (i % 10 == 0) t += "\\\\";
    std::vector<uint16_t> w = uirig::wide(t.c_str());
    // The wrap call gets a pointer without a length, so the text needs a zero at its end.
    w.push_back(0);
    texts.push_back(std::move(w));
  }
  UiList list;
  ui_list_init(&list, rig.page ? rig.page : nullptr, uirig::UiRig::kOrigin);
  UiPage page = {};
  page.screen = rig.screen->screen();
  list.base.page = &page;
  list.base.size[0] = 600.0f;
  int failed = 0;
  for (auto _ : state) {
    uint32_t err = 0;
    for (const auto& t : texts) failed |= !ui_list_wrap(&list, t.data(), &err);
    state.PauseTiming();
    // Clearing untimed makes every iteration wrap into an empty list.
    ui_list_clear(&list);
    state.ResumeTiming();
  }
  list.base.klass->destroy(&list.base);
  if (failed) state.SkipWithError("a wrap failed");
}
BENCHMARK(WrapCredits200)->Unit(benchmark::kMicrosecond);

}  // namespace
