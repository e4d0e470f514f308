// The HUD message work of one simulation step for six riders: every slot aged once, twenty
// active-id queries, and the mask marked stale at the end of the step as the trick step
// does. The target is under 0.3% of the 11.1 ms step at 90 Hz: 33 us per iteration for all
// six, in an optimised build; the mask is rebuilt once per rider per iteration.
#include <benchmark/benchmark.h>

#include "game/rider/tricks/trick_feedback.h"
#include "host/float/x87_env.h"
#include "tests/support/rider_builder.h"

namespace {

void BM_SixRidersMessageStep(benchmark::State& state) {
  x87_environment_init();
  RiderHandle riders[6];
  TrickFeedback* feedback[6] = {};
  for (int r = 0; r < 6; ++r) {
    riders[r] = rider_build(0);
    trick_feedback_create(&feedback[r]);
    trick_feedback_bind(feedback[r], riders[r].get(), r < 2 ? r : 0);
  }
  int64_t rebuilds = 0;
  for (auto _ : state) {
    for (TrickFeedback* tf : feedback) {
      int32_t slot = -1;
      // Keep the slots busy: a few timed posts and meters each step.
      hud_message_show(tf, 24, 100, 0.7f, 0, &slot);
      hud_message_show(tf, 35 + (int32_t)(rebuilds % 12), 500, 2.5f, 1, &slot);
      hud_message_set_meter(&tf->slots[1], 1, 42, 0.5f, 2);
      for (uint64_t i = 0; i < tf->slot_count; ++i) hud_message_tick(&tf->slots[i]);
      int32_t active = 0, sum = 0;
      rebuilds += tf->active_ids_dirty;
      for (int32_t q = 0; q < 20; ++q) {
        hud_message_is_active(tf, (q * 7) % 52, &active);
        sum += active;
      }
      benchmark::DoNotOptimize(sum);
      tf->active_ids = 0;
      tf->active_ids_dirty = 1;
    }
  }
  state.counters["rebuilds_per_rider_step"] =
      benchmark::Counter((double)rebuilds / (6.0 * (double)state.iterations()));
  for (TrickFeedback*& tf : feedback) trick_feedback_destroy(&tf);
}
BENCHMARK(BM_SixRidersMessageStep);

}  // namespace
