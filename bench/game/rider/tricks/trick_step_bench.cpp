// The trick step of six riders in one simulation step: timers, milestones, the meters with
// the dial, arrows and grade, every slot aged, and the points report. The target is under
// 1% of the 11.1 ms step at 90 Hz: 111 us per iteration for all six, in an optimised build.
// The neighbours answer at once, as the sound and HUD owners queue their work.
#include <benchmark/benchmark.h>

#include "game/loop/race_session.h"
#include "game/rider/tricks/trick_events.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/rider/tricks/trick_names.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "game/rider/tricks/trick_step.h"
#include "host/float/x87_env.h"
#include "tests/support/gameplay_doubles.h"
#include "tests/support/rider_builder.h"

namespace {

int ok_section(void*, GameDataService*, uint32_t, int32_t* out) { return *out = 1, 0; }
int ok_best(void*, GameDataService*, Rider*, int32_t* out) { return *out = 1234, 0; }
int ok_hud(void*, GameplayContext*, int32_t* up) { return *up = 1, 0; }
int ok_tick(void*, void*, Rider*, int32_t) { return 0; }
int ok_cue(void*, void*, Rider*) { return 0; }
int ok_uber(void*, void*, Rider*, int32_t, int32_t) { return 0; }
int ok_sound(void* c, Rider*, void** out) { return *out = c, 0; }
int ok_focus(void*, const RiderStepContext*, uint32_t, Rider** out, uint32_t* shown) {
  *out = nullptr;
  *shown = 2;
  return 0;
}
int ok_level(void*, void*, uint32_t, float) { return 0; }

void BM_SixRidersTrickStep(benchmark::State& state) {
  x87_environment_init();
  int sound = 0, course = 0, overlay = 0, data_word = 0;
  TrickNeighbourOps ops = {&sound, ok_section, nullptr, nullptr, ok_best, ok_hud, ok_tick, ok_cue, ok_cue,
                           ok_cue, ok_cue, ok_cue, ok_uber, ok_sound, ok_focus, ok_level};
  const TrickNeighbourOps* previous = trick_neighbours_install(&ops);
  GameplayRig gameplay;
  GameplayContext* g = gameplay.ctx.get();
  g->course = &course;
  g->overlay_layer = &overlay;
  g->current = 4;
  g->state_valid = 1;
  RiderHandle riders[6];
  TrickFeedback* feedback[6] = {};
  for (int r = 0; r < 6; ++r) {
    riders[r] = rider_build(0);
    Rider* rider = riders[r].get();
    rider->select.selection = r;
    rider->motion.time_scale = 1.0f;
    rider->mode.mode = 1;
    rider->mode.submode = 5;
    rider->mode.air_spin_angle = 1.0f + 0.3f * (float)r;
    rider->mode.air_flip_angle = 0.5f;
    rider->mode.rotation_command = 0.2f * (float)r;
    rider->ground.velocity = {{500.0f, 20.0f, 300.0f, 0.0f}};
    rider->ground.trick_meter_level = 4 + r;
    rider->ground.boost_time_left = 5.0f;
    rider->ground.boost_gauge = 0.5f;
    g->session.riders[r] = rider;
    trick_feedback_create(&feedback[r]);
    trick_feedback_bind(feedback[r], rider, r < 2 ? r : 0);
  }
  TrickContext ctx = {};
  uint8_t rules[2] = {0, 0};
  ctx.names = trick_name_table();
  ctx.sound = &sound;
  ctx.gameplay = g;
  ctx.data_ready = [](void*) { return 0; };
  ctx.reward = [](void*, TrickFeedback*, int32_t, int32_t) { return 0; };
  ctx.rules = rules;
  RiderStepContext step = {};
  step.context = g;
  step.session = &g->session;
  GameDataService* data = reinterpret_cast<GameDataService*>(&data_word);
  int64_t steps = 0;
  for (auto _ : state) {
    for (TrickFeedback* tf : feedback) {
      // A trick that keeps every timer running, restarted before its milestones run out.
      if (steps % 3000 == 0) {
        trick_state_clear(tf);
        tf->air_time = tf->hold_time = tf->rail_distance = tf->press_time = tf->stall_time = 0.0f;
        tf->handplant_time = 0.0f;
        tf->points = 0.3f;
        tf->combo_timer = 1.0f;
      }
      benchmark::DoNotOptimize(trick_feedback_step(tf, &ctx, &step, data));
    }
    ++steps;
  }
  for (TrickFeedback*& tf : feedback) trick_feedback_destroy(&tf);
  trick_neighbours_install(previous);
  state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_SixRidersTrickStep);

}  // namespace
