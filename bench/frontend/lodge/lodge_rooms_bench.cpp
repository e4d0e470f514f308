// A peak room's focus change rebuilds its entry list (five entries with ranks, names and
// medal images) on a cursor move: under 0.3 ms. A room's pictures from creation to shown
// with the container in memory: within 3 frames (the "frames" counter; the time is the
// whole round, rig included).
#include <benchmark/benchmark.h>

#include "tests/support/lodge_rooms_rig.h"

namespace {

void PeakRoomFocusChange(benchmark::State& state) {
  roomrig::RoomRig rig;
  rig.module->host = &rig.data.context;
  rig.goals(0, 0, {{0, 0}, {0, 1}, {4, 14}, {0, 2}, {6, 0}});
  for (uint32_t c = 0; c < 3; ++c) rig.medal(c, 0, (int8_t)c);
  uint32_t err = 0;
  UiScreen* s = rig.make(FE_SCREEN_PEAKROOM, {0, 0}, &err);
  if (!s || !rig.activate(s)) {
    state.SkipWithError("no peak room");
    return;
  }
  UiElement* race = roomrig::RoomRig::element(s, "race");
  int failed = 0;
  for (auto _ : state) failed |= !s->handlers->item_event(s, race, 1, &err);
  if (failed) state.SkipWithError("a focus failed");
}
BENCHMARK(PeakRoomFocusChange)->Unit(benchmark::kMicrosecond);

void TrophyRoomPicturesToShown(benchmark::State& state) {
  int64_t polls = 0, rounds = 0;
  for (auto _ : state) {
    roomrig::RoomRig rig;
    rig.module->host = &rig.data.context;
    rig.goals(0, 0, {{0, 0}});
    rig.medal(0, 0, 0);
    uint32_t err = 0;
    UiScreen* s = rig.make(FE_SCREEN_TROPHYROOM, {0, 0, 0}, &err);
    if (!s || !rig.activate(s)) {
      state.SkipWithError("no trophy room");
      return;
    }
    rig.complete_loads(rig.rider);
    TrophyRoomScreen* r = reinterpret_cast<TrophyRoomScreen*>(s);
    for (int frame = 0; frame < 3 && r->pictures.pending; ++frame) {
      s->handlers->input_update(&rig.input, s);
      ++polls;
    }
    if (r->pictures.pending) state.SkipWithError("pictures not shown within 3 frames");
    ++rounds;
  }
  state.counters["frames"] = rounds ? (double)polls / (double)rounds : 0.0;
}
BENCHMARK(TrophyRoomPicturesToShown)->Unit(benchmark::kMicrosecond);

}  // namespace
