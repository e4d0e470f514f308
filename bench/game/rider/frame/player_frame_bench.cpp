// The player frame's own work: a whole frame of six riders whose stages answer at once
// (target: under 1% of a 16.7 ms frame), and the split entries of one 90 Hz step (begin,
// physics, end; target: under 0.5% of an 11.1 ms step).
#include <benchmark/benchmark.h>

#include <memory>

#include "game/loop/game_module.h"
#include "game/rider/frame/player_frame.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/step_session.h"

namespace {

// A session of two human and four computer riders with a host and an actor behind it, and stage
// callbacks that answer at once. Callbacks that have work to report set done to 1, so the frame
// can run through in one call.
struct Rig {
  StepSession session;
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  HostContext host;
  NativeActor* actor = nullptr;
  PlayerFrameStageOps ops = *player_frame_stage_ops_unbuilt();
  const PlayerFrameStageOps* before = nullptr;
  alignas(8) uint8_t owner[8] = {};

  Rig() {
    int err = 0;
    // The actor must exist before the host context is initialised with it.
    native_actor_create(&actor, &err);
    host_context_init(&host, actor);
    module->host = &host;
    session.context->module = module.get();
    for (int i = 0; i < 2; ++i) session.add_human();
    for (int i = 0; i < 4; ++i) session.add_computer();
    // Passed back to the callbacks as their first argument, which lets the captureless lambda
    // below reach this rig's session.
    ops.context = &session;
    ops.step_context = [](void* c, RaceSession*, RiderStepContext* out) {
      *out = static_cast<StepSession*>(c)->context_of_step();
      return 0;
    };
    // Any non-null address will do as settings here, so the context pointer itself is returned.
    ops.render_settings = [](void* c, const RiderStepContext*) -> const void* { return c; };
    ops.race_state_step = [](void*, RaceSession*, const RiderStepContext*) { return 0; };
    ops.world_checks = [](void*, RaceSession*, const RiderStepContext*) { return 0; };
    ops.stage_driver = [](void*, RaceSession*, uint32_t* done) {
      *done = 1;
      return 0;
    };
    ops.attachment_refresh = [](void*, Rider*, const RiderStepContext*, uint32_t*) { return 0; };
    ops.watchers_present = [](void*, RaceSession*) { return 1; };
    ops.tracker_step = [](void*, RaceSession*, const RiderStepContext*, int* done) {
      *done = 1;
      return 0;
    };
    ops.hub_step = [](void*, RaceSession*) { return 0; };
    ops.stage_words = [](void*, RaceSession*, PlayerFrameStageWords* out) { *out = {}; };
    ops.shared_reset = [](void*, RaceSession*) {};
    ops.physics = [](void*, RaceSession*, uint32_t* done) {
      *done = 1;
      return 0;
    };
    before = player_frame_stage_ops_install(&ops);
  }
  ~Rig() {
    // The stubs come out first because the table is a member of this rig; the actor is destroyed
    // after that.
    player_frame_stage_ops_install(before);
    int err = 0;
    native_actor_destroy(&actor, &err);
  }
};

void BM_WholeFrameSixRiders(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    uint32_t done = 0;
    int rc = player_frame_run_locked(rig.session.s, &done);
    // Both must hold: a call can return 0 and still leave the frame unfinished, and timing such a
    // frame would say nothing about a whole one.
    if (rc != 0 || done == 0) {
      state.SkipWithError("the frame did not complete");
      break;
    }
  }
}
BENCHMARK(BM_WholeFrameSixRiders);

void BM_SplitStepSixRiders(benchmark::State& state) {
  Rig rig;
  RaceSession* s = rig.session.s;
  for (auto _ : state) {
    uint32_t begun = 0, stepped = 0, ended = 0;
    // The three entries run in this order with the same owner pointer. Each runs only if the one
    // before returned 0, so after an early failure ended is still 0 and the check below catches
    // it.
    int rc = player_frame_step_begin(s, rig.owner, &begun);
    if (rc == 0) rc = player_frame_step_physics(s, rig.owner, &stepped);
    if (rc == 0) rc = player_frame_step_end(s, rig.owner, &ended);
    if (rc != 0 || ended == 0) {
      state.SkipWithError("the split step did not complete");
      break;
    }
    // Reset so that the count of split steps does not build up from one iteration to the next.
    s->split_steps = 0;
  }
}
BENCHMARK(BM_SplitStepSixRiders);

}  // namespace
