// Both run on key presses and must not cost a frame: the career statistics' compute with
// one page filled under 0.3 ms, an attribute point's adjust with its display refresh under
// 0.1 ms.
#include <benchmark/benchmark.h>

#include "files/gamedata/career_access.h"
#include "tests/support/lodge_rig.h"

namespace {

void CareerStatsComputeAndFill(benchmark::State& state) {
  lodgerig::Rig rig;
  uint32_t err = 0;
  if (!rig.started || !carstats_create(&rig.p->screens[FE_SCREEN_CAREERSTATS], rig.p, &err) ||
      !rig.activate(rig.p->screens[FE_SCREEN_CAREERSTATS])) {
    state.SkipWithError("no statistics screen");
    return;
  }
  CareerStatsScreen* c = reinterpret_cast<CareerStatsScreen*>(rig.p->screens[FE_SCREEN_CAREERSTATS]);
  c->stats.page = (int32_t)state.range(0);
  int failed = 0;
  for (auto _ : state) {
    const int32_t page = c->stats.page;
    failed |= carstats_compute(&c->stats, c->flags_block, c->results_block);
    c->stats.page = page;
    failed |= !carstats_fill_page(c, &err);
  }
  if (failed) state.SkipWithError("a fill failed");
}
BENCHMARK(CareerStatsComputeAndFill)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void AttributeAdjust(benchmark::State& state) {
  lodgerig::Rig rig;
  uint32_t err = 0;
  if (!rig.started) {
    state.SkipWithError("no game data");
    return;
  }
  rig.lead_block()->money = 100000;
  if (!buyattribs_create(&rig.p->screens[FE_SCREEN_BUYATTRIBUTES], rig.p, &err) ||
      !rig.activate(rig.p->screens[FE_SCREEN_BUYATTRIBUTES])) {
    state.SkipWithError("no attribute shop");
    return;
  }
  BuyAttribsScreen* b = reinterpret_cast<BuyAttribsScreen*>(rig.p->screens[FE_SCREEN_BUYATTRIBUTES]);
  int failed = 0;
  int32_t direction = 1;
  for (auto _ : state) {
    failed |= !buyattribs_adjust(b, direction, &err);
    direction = -direction;
    rig.tap.played.clear();
  }
  if (failed) state.SkipWithError("an adjust failed");
}
BENCHMARK(AttributeAdjust)->Unit(benchmark::kMicrosecond);

}  // namespace
