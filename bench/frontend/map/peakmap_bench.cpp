// A cursor move on the peak map's event list (the panel update, which rebuilds the event
// view of the row under the cursor, over a full event table) must stay under 0.5 ms; the
// map's per-frame work (a whole manager frame with the pads and the outline update) under
// 0.2 ms.
#include <benchmark/benchmark.h>

#include "frontend/map/peakmap_screen.h"
#include "tests/support/peakmap_screen_rig.h"

namespace {

void PeakMapCursorMove(benchmark::State& state) {
  pmrig::Rig rig;
  rig.mode->keep_view = 1;
  rig.mode->map_view = 2;
  rig.mode->map_peak = 1;
  rig.mode->map_group = 1;
  UiScreen* s = rig.open();
  PeakMapScreen* m = peakmap_screen_of(s);
  UiMenu* events = rig.menu(s, "Peak2FreestyleLocations");
  if (!m || !events || rig.manager.error) {
    state.SkipWithError("the map did not open");
    return;
  }
  uint32_t err = 0;
  uint8_t row = 0;
  for (auto _ : state) {
    events->cursor = row;
    row = (uint8_t)((row + 1) % 5);
    if (!peakmap_panel_build(&m->view, &err)) {
      state.SkipWithError("the panel update failed");
      return;
    }
  }
}
BENCHMARK(PeakMapCursorMove)->Unit(benchmark::kMicrosecond);

void PeakMapFrame(benchmark::State& state) {
  pmrig::Rig rig;
  rig.open();
  if (rig.manager.error) {
    state.SkipWithError("the map did not open");
    return;
  }
  for (auto _ : state) {
    if (rig.frame()) {
      state.SkipWithError("the frame failed");
      return;
    }
  }
}
BENCHMARK(PeakMapFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
