// One physics step's phases over six riders whose per-rider work returns at once: what is
// left is the phase loop and the step check before and after every rider of every phase.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "game/loop/gameplay_blocks.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/record/frame_session.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "host/platform/aligned.h"

namespace {

int ok_rider(void*, Rider*, const RiderStepContext*) { return 0; }
int ok_sample(void*, Rider*, const RiderStepContext*, PoseSample*) { return 0; }
int ok_scope(void*, const Rider*) { return 0; }
// Reports success with no model, so the caller has nothing published to work with.
int ok_publish(void*, Rider*, const StepIdentity*, const PoseSample*, void** model) {
  *model = nullptr;
  return 0;
}
int ok_contacts(void*, RaceSession*, Rider*) { return 0; }
int ok_blend(void*, PhysicsStepRecord*) { return 0; }
// Reads the session afresh on each call, so record, serial and step token match the session's
// current values when the step check compares them.
int step_context(void*, RaceSession* s, RiderStepContext* out) {
  out->session = s;
  out->context = s->context;
  out->staging = s->physics.record;
  out->staging_word = (uintptr_t)s->physics.serial;
  out->session_serial = (uintptr_t)s->physics.step_token;
  return 0;
}

// Builds by hand a session that is already in the middle of a physics step: riders registered,
// player frame collected, step record filled and marked running. The order matters, as the
// collected list and the roster are both taken from the riders registered first.
struct Step {
  std::unique_ptr<GameplayContext> context{new GameplayContext()};
  Rider* riders[6] = {};
  // Begins as a copy of the table returned by physics_stage_ops, so entries not replaced below
  // keep their current functions.
  PhysicsStageOps ops = *physics_stage_ops();
  const PhysicsStageOps* before = nullptr;
  RaceSession* s = nullptr;

  Step() {
    s = &context->session;
    s->initialised = 1;
    s->context = context.get();
    s->tick = 40;
    s->physics.step_token = s;
    s->physics.step_count = 1;
    for (int i = 0; i < 6; ++i) {
      // The size is rounded up to a multiple of the 64-byte alignment, as aligned allocators may
      // require; 130 bytes would become 193 / 64 * 64 = 192.
      riders[i] = static_cast<Rider*>(platform_aligned_alloc(64, (sizeof(Rider) + 63) / 64 * 64));
      rider_record_init(riders[i], i < 2 ? RIDER_KIND_HUMAN : RIDER_KIND_COMPUTER, nullptr);
      riders[i]->links.race_session = s;
      riders[i]->mode.mode = 6;  // a mode without bodies: both stages return at once
      // Riders 0 and 1 enter the human list and the other four the opponents, while the combined
      // list holds all six in order.
      if (i < 2) s->humans[s->human_count++] = riders[i];
      else s->opponents[s->opponent_count++] = riders[i];
      s->riders[s->rider_count++] = riders[i];
    }
    s->opponents_placed = 1;
    PlayerFrameState& f = s->player_frame;
    uint32_t n = 0;
    player_frame_collect_riders(s, f.riders, &n);
    f.count = n;
    f.active = f.collected = 1;
    f.stage = 3;
    f.start_tick = s->tick;
    ops.step_context = step_context;
    ops.scope_driven = ok_scope;
    ops.animation_advance = ok_rider;
    ops.pose_apply = ok_sample;
    ops.offset_move = ok_sample;
    ops.publish = ok_publish;
    ops.contacts = ok_contacts;
    ops.air_blend = ok_blend;
    before = physics_stage_ops_install(&ops);
    PhysicsStepRecord* r = physics_step_record(s);
    physics_rate_init(&r->rate, PHYSICS_RATE_60);
    // Carries the same session and tick as the record and the player frame.
    r->identity = {s, 1, 1, 60, s->tick};
    r->session = s;
    r->tick = s->tick;
    r->frame_active = 1;
    r->count = n;
    for (uint32_t i = 0; i < n; ++i) r->riders[i] = race_session_rider_at(s, i);
    physics_roster_take(s, &r->roster);
    // The session's serial is raised first and then copied, so both sides hold the same number.
    r->serial = ++s->physics.serial;
    r->running = 1;
    // Attached last, when the record is complete.
    s->physics.record = r;
  }
  ~Step() {
    physics_stage_ops_install(before);
    *physics_step_record(s) = {};
    // Freed only after the step record, which still held their addresses, has been cleared.
    for (Rider* r : riders) platform_aligned_free(r);
  }
};

void BM_PhysicsPhasesSixRiders(benchmark::State& state) {
  Step step;
  PhysicsStepRecord* r = physics_step_record(step.s);
  for (auto _ : state) {
    // Rewinds the record to the start of the phases; otherwise a later pass would begin where the
    // last one ended.
    r->state = 2;
    r->index = 0;
    uint32_t done = 0;
    int rc = physics_phases_run(step.s, &done);
    // A step that stops early would give a time for less work, so the run is marked as failed and
    // left.
    if (rc != 0 || !done) {
      state.SkipWithError("the step did not finish");
      break;
    }
    benchmark::DoNotOptimize(done);
  }
}
BENCHMARK(BM_PhysicsPhasesSixRiders);

}  // namespace
