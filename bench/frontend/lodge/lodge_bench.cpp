// All run on key presses and must not cost a frame: the career statistics' compute with
// one page filled under 0.3 ms, an attribute point's adjust with its display refresh under
// 0.1 ms, and the reward gallery's moves below.
#include <benchmark/benchmark.h>

#include "files/gamedata/career_access.h"
#include "tests/support/lodge_rig.h"
#include "tests/support/rewards_rig.h"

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

// The reward gallery on a key press: a cursor move with the refresh of all 32 cells under
// 0.5 ms, a page turn under 0.7 ms, over 180 owned posters whose icons stand in the
// container. The opening's frames to a shown grid are counted by the tests' rig: the grid
// shows at the first input update once the container is in the page cache.
namespace {

bool gallery_of_posters(rewardsrig::RewardsRig& rig) {
  if (!rig.started) return false;
  std::vector<std::string> tags;
  for (uint32_t i = 0; i < 180; ++i) tags.push_back(lodgerig::numbered("p%03u", i));
  rig.stand("data/char/rwrdxbx.big|poster_icon.xsh", rewardsrig::icon_file(tags));
  static std::vector<std::string> names;
  names = tags;
  std::vector<rewardsrig::Item> items;
  for (uint32_t i = 0; i < 180; ++i) items.push_back({"Poster", "fallback", names[i].c_str(), 10, 1});
  rig.rows(3, items);
  for (uint32_t i = 0; i < 180; i += 2) rig.own(3, i);
  return rig.open(3, 0, 1);
}

void GalleryCursorMove(benchmark::State& state) {
  rewardsrig::RewardsRig rig;
  if (!gallery_of_posters(rig)) {
    state.SkipWithError("no gallery");
    return;
  }
  int failed = 0;
  uint32_t button = uiwidget::BTN_RIGHT;
  for (auto _ : state) failed |= rig.press(button) != 1;
  if (failed) state.SkipWithError("a move failed");
}
BENCHMARK(GalleryCursorMove)->Unit(benchmark::kMicrosecond);

void GalleryPageTurn(benchmark::State& state) {
  rewardsrig::RewardsRig rig;
  if (!gallery_of_posters(rig)) {
    state.SkipWithError("no gallery");
    return;
  }
  int failed = 0;
  for (auto _ : state) failed |= rig.press(rewardsrig::kButtonRShift) != 1;
  if (failed) state.SkipWithError("a page turn failed");
}
BENCHMARK(GalleryPageTurn)->Unit(benchmark::kMicrosecond);

}  // namespace
