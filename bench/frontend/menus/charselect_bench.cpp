// A focus change on the character select (the attribute labels and bars, the stored
// choice and the scene's rider request) must stay under 0.3 ms on the engine thread.
#include <benchmark/benchmark.h>

#include "tests/support/rider_screens_rig.h"

namespace {

using namespace riderrig;

void CharSelectFocusChange(benchmark::State& state) {
  RiderRig rig;
  rig.attach_stage();
  for (uint32_t r = 0; r < 10; ++r) loadout(rig, 0, r, {11, 22, 33, 44, 55, 1, (uint8_t)r});
  UiScreen* s = rig.run(FE_SCREEN_CHARSELECT, {0});
  if (!s || rig.manager.error) {
    state.SkipWithError("no character select");
    return;
  }
  UiElement* items[10];
  for (uint32_t f = 0; f < 10; ++f) items[f] = rig.element(s, std::to_string(f).c_str());
  s->current_pad = 0;
  uint32_t f = 0;
  int failed = 0;
  for (auto _ : state) {
    uint32_t err = 0;
    failed |= !s->handlers->item_event(s, items[f], 2, &err);
    f = (f + 1) % 10;
    failed |= !s->handlers->item_event(s, items[f], 1, &err);
    ++rig.frame_counter;
  }
  if (failed) state.SkipWithError("a focus failed");
}
BENCHMARK(CharSelectFocusChange)->Unit(benchmark::kMicrosecond);

}  // namespace
