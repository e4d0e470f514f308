/*
 * Times the control dispatch for six human riders held in the start gate, from reading the pad
 * through a compiled map to running the gate handler. Two callback tables are involved, one for
 * the controller and one for the control code, and both are installed before the riders are made.
 * Their stubs answer with fixed values, so the time belongs to the dispatch and the code it calls.
 */
#include <benchmark/benchmark.h>
#include <string.h>

#include <memory>
#include <string>

#include "bench/game/rider/control/human_riders.h"
#include "enginehost/input/pad_state.h"
#include "game/loop/race_session.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/input/input_map.h"
#include "game/rider/input/packed_input.h"
#include "game/tuning/rider_tuning.h"
#include "game/world/types/rider_tuning.h"

namespace {

int fetch_own_pad(void*, Rider*, RaceSession*, RiderInputFetch*) { return 2; }
// A neutral factor, so the rider's size does not alter the handler's results.
int size_scale(void*, RiderControl*, const RiderControlContext*, float* out) {
  *out = 1.0f;
  return 0;
}
int cue(void*, RiderControl*, int) { return 0; }
int cue_end(void*, RiderControl*) { return 0; }

constexpr int kRiders = 6;

// Six human riders waiting in the start gate, each reading its own pad through a compiled
// map: the dispatch packs the word for real and runs the gate handler.
struct Gate {
  std::unique_ptr<Rider> rider[kRiders];
  std::unique_ptr<RiderBody> body[kRiders];
  std::unique_ptr<PadState> pad[kRiders];
  RiderControl c[kRiders];
  InputMap map{};
  InputPortFrame port = {};
  InputPortBinding binding[kRiders];
  std::unique_ptr<GameplayContext> play{new GameplayContext()};
  std::unique_ptr<RiderTuning> tuning{new RiderTuning()};
  RiderControlTuning control;
  RiderBodyConstants k;
  RiderControlContext ctx = {};
  RiderControllerOps ops = *rider_controller_ops_unbuilt();
  RiderControlOps control_ops = *rider_control_ops_unbuilt();
  const RiderControllerOps* before;
  const RiderControlOps* control_before;
  int module_word = 0, player = 0;
  Gate() {
    // Only the gate anticipation action is non-zero, held at 0.5, which gives the gate handler a
    // steady input to work on.
    bench_map_compile_one_half(&map, ACTION_GATE_ANTICIPATE);
    ops.input_fetch = fetch_own_pad;
    before = rider_controller_ops_install(&ops);
    control_ops.size_scale_get = size_scale;
    control_ops.charge_cue_start = cue;
    control_ops.charge_cue_end = cue_end;
    control_before = rider_control_ops_install(&control_ops);
    rider_tuning_defaults(tuning.get());
    rider_control_tuning_default(&control);
    rider_body_constants_default(&k);
    play->module = (GameModule*)&module_word;
    // The session is a member of the gameplay block, so both context pointers stay valid exactly
    // as long as play does.
    ctx.gameplay = play.get();
    ctx.session = &play->session;
    ctx.settings = &k;
    ctx.tuning = tuning.get();
    ctx.control = &control;
    ctx.step_rate = 60;
    for (int i = 0; i < kRiders; ++i) {
      bench_human_rider_make(i, &rider[i], &body[i], &pad[i], &c[i]);
      c[i].physics_open = c[i].physics_ready = 1;
      // One int serves all the riders as a non-null animation handle; it is an address only and
      // has no fields to read.
      c[i].anim_player = &player;
      // Mode and submode together place the rider in the gate, and they are set after the helper
      // has initialised the record, which would otherwise come last.
      rider[i]->mode.mode = RIDER_MODE_POSED;
      rider[i]->mode.submode = RIDER_SUB_START_GATE;
      bench_human_rider_bind(&c[i], rider[i].get(), pad[i].get(), &map, &port, (uint32_t)i, &binding[i]);
    }
  }
  ~Gate() {
    // Both tables are members of this fixture, so the earlier ones go back in before the members
    // are destroyed.
    rider_control_ops_install(control_before);
    rider_controller_ops_install(before);
    input_map_free(&map);
  }
};

// The budget is 2% of the 11.1 ms step: 222 us for the six riders.
void BM_DispatchSixRidersPerStep(benchmark::State& state) {
  Gate g;
  for (auto _ : state) {
    for (int i = 0; i < kRiders; ++i) {
      benchmark::DoNotOptimize(rider_control_dispatch(&g.c[i], &g.ctx, g.tuning.get()));
    }
  }
  // Looked at once after the loop, which keeps the check out of the measured time. A latched error
  // stays set, so a failure on an early step of the first rider is still seen here.
  if (g.c[0].control_error != 0) state.SkipWithError("the dispatch latched an error");
}
BENCHMARK(BM_DispatchSixRidersPerStep);

}  // namespace
