// One UI frame over 8 running stack screens and 4 active side screens whose handlers do
// nothing: the walk of the phase machine and the side list itself (0.1% of a 16.7 ms frame
// is 16.7 us).
#include <benchmark/benchmark.h>

#include "ui/core/ui_manager.h"

namespace {

int input_update(UiInputContext*, UiScreen*) { return 1; }

ScreenHandlerTable quiet_table() {
  ScreenHandlerTable t = *ui_default_handlers();
  t.input_update = input_update;
  return t;
}

void BM_UiFrame(benchmark::State& state) {
  static const ScreenHandlerTable table = quiet_table();
  UiManager m;
  ui_manager_init(&m);
  UiScreen stack[8], side[4];
  for (UiScreen& s : stack) {
    ui_screen_init(&s, &m);
    s.handlers = &table;
    ui_screen_open(&m, &s, 1, 1);
  }
  // Running once they are all open: an open over a running screen would close it.
  for (UiScreen& s : stack) {
    ui_screen_set_phase(&s, SCREEN_PHASE_RUNNING);
    s.flags = (uint16_t)(s.flags | UI_SCREEN_ACTIVE);
  }
  for (UiScreen& s : side) {
    ui_screen_init(&s, &m);
    s.handlers = &table;
    s.flags = UI_SCREEN_ACTIVE | UI_SCREEN_SIDE | UI_SCREEN_DRAWN;
    ui_side_append(&m, &s);
  }
  UiPadRecord pads[4] = {};
  UiInputContext input = {};
  input.pads = pads;
  for (auto _ : state) {
    uint32_t err = 0;
    if (ui_manager_frame(&m, &input, &err) != 0) state.SkipWithError("frame failed");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_UiFrame);

}  // namespace
