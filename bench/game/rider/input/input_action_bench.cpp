#include <benchmark/benchmark.h>
#include <string.h>

#include <string>

#include "game/rider/input/input_record_stream.h"
#include "game/rider/input/packed_input.h"
#include "host/float/x87_env.h"

namespace {

// Against the 11.1 ms step budget: two human riders' input (about 12 evaluations and one
// packed word with its 388-byte copy each) stay under 0.5% (55 us per step); one append
// and one playback step on a full stream under 0.01% (1.1 us) each.

// Rider actions as a shipped map writes them: dead zones, conditionals and combinations.
const char kRiderMap[] =
    "CruiseTurn = abs(button0) > 0.2 ? button0 : 0; CruiseCrouch = max(button1, 0);"
    " CruiseBrake = max(-button1, 0); BoardPress = button2 - button3; JumpPressed = button4.pressed;"
    " JumpHeld = button4.held; BoostPressed = button5.pressed; BoostHeld = button5.held;"
    " White = button6.held && !button7.held; Black = button7.held && !button6.held; Handplant = button8.pressed;"
    " ResetPath = button9.pressed && button12.held;";

void BM_TwoRidersPackCruise(benchmark::State& state) {
  x87_environment_init();
  InputMap map{};
  if (!input_map_compile_text(&map, kRiderMap, strlen(kRiderMap), 1)) {
    state.SkipWithError("map");
    return;
  }
  InputPortFrame ports[2]{};
  for (InputPortFrame& p : ports) {
    p.count = 20;
    for (uint32_t c = 0; c < 20; ++c) p.entries[c].value = 0.05f * (float)c;
    p.entries[4].held = 1;
  }
  InputPortBinding riders[2] = {{&map, &ports[0], nullptr, nullptr, 0}, {&map, &ports[1], nullptr, nullptr, 1}};
  for (auto _ : state) {
    for (const InputPortBinding& b : riders) {
      uint64_t word = 0;
      benchmark::DoNotOptimize(packed_input_build(&b, 0, &word));
      benchmark::DoNotOptimize(word);
    }
  }
  input_map_free(&map);
}
BENCHMARK(BM_TwoRidersPackCruise);

void BM_FullStreamAppendAndNext(benchmark::State& state) {
  InputStreamSlots slots{};
  InputRecordStream* s = nullptr;
  if (input_stream_open(&slots, &s) != 0 || s == nullptr) {
    state.SkipWithError("open");
    return;
  }
  InputStreamReplay replay{1, 0, 0};
  for (uint32_t i = 0; i < INPUT_STREAM_ENTRIES; ++i) {
    uint64_t w = (uint64_t)(i % 2 + 1) << 12;
    input_stream_append(s, &replay, &w);
  }
  const uint64_t dropped = 7ull << 12;
  for (auto _ : state) {
    benchmark::DoNotOptimize(input_stream_append(s, &replay, &dropped));
    uint64_t w = 0;
    uint32_t produced = 0;
    if (input_stream_next(s, &w, &produced) == 0 && !produced) {
      uint32_t found = 0;
      input_stream_seek(s, 0, &found);
    }
    benchmark::DoNotOptimize(w);
  }
  input_stream_close(&slots, &s);
}
BENCHMARK(BM_FullStreamAppendAndNext);

}  // namespace
