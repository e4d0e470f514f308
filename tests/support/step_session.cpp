/*
 * Builds a race session by hand up to the point where a rider step can run, with pad input coming
 * from a scripted bridge. Riders are added first, then bound to ports, then optionally gathered
 * into a player frame; prepare_running copies that state into the step record, so later changes to
 * the rosters do not reach the record. context_of_step then describes the prepared step to the
 * operation under test.
 */
#include "tests/support/step_session.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/gameplay_blocks.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/record/frame_session.h"
#include "host/common/status.h"

StepBridgeDouble::StepBridgeDouble() {
  ops.context = this;
  ops.port_frame = [](void* c, uint32_t port) -> const InputPortFrame* {
    return port < 4 ? &static_cast<StepBridgeDouble*>(c)->frames[port] : nullptr;
  };
  ops.port_rumble = [](void* c, uint32_t port) -> const void* {
    return port < 4 ? &static_cast<StepBridgeDouble*>(c)->rumble[port] : nullptr;
  };
  ops.frame_ref_take = [](void* c, void** out) {
    StepBridgeDouble* d = static_cast<StepBridgeDouble*>(c);
    *out = nullptr;
    if (d->take_rc) return d->take_rc;
    // The double owns the reference until it is destroyed; a drop is only counted. Holding it by
    // unique_ptr keeps its address fixed while the vector grows.
    d->refs.push_back(std::make_unique<Ref>(Ref{d->snapshot}));
    ++d->taken;
    *out = d->refs.back().get();
    return 0;
  };
  ops.frame_ref_drop = [](void* c, void*) { ++static_cast<StepBridgeDouble*>(c)->dropped; };
  ops.port_record = [](void* c, void* ref, uint32_t port, const InputPortFrame** out) {
    StepBridgeDouble* d = static_cast<StepBridgeDouble*>(c);
    *out = nullptr;
    // A reference taken at snapshot 1 answers 18 once the test sets snapshot to 2, and out stays
    // null.
    if (static_cast<Ref*>(ref)->snapshot != d->snapshot) return 18;
    *out = &d->frames[port];
    return 0;
  };
  // The table found here is put back by the destructor, so nested doubles must be destroyed in
  // reverse order.
  before = physics_input_ops_install(&ops);
}

StepBridgeDouble::~StepBridgeDouble() { physics_input_ops_install(before); }

StepSession::StepSession() : context(std::make_unique<GameplayContext>()) {
  s = &context->session;
  s->initialised = 1;
  s->context = context.get();
  s->session_serial = 7;
  s->epoch = 1;
  s->tick = 40;
  s->physics.step_token = s;
  s->physics.step_count = 7;
  s->physics.step_number = 11;
  s->physics.serial = 3;
  s->physics.last_finished_serial = 3;
}

Rider* StepSession::add_human() {
  riders.push_back(rider_build(0));
  Rider* r = riders.back().get();
  r->links.race_session = s;
  int32_t i = s->human_count++;
  s->humans[i] = r;
  // Race slots follow the order of the add calls: two humans and then one computer rider take
  // slots 0, 1 and 2, the last also being opponents[0].
  s->riders[s->rider_count++] = r;
  return r;
}

Rider* StepSession::add_computer() {
  riders.push_back(rider_build(1));
  Rider* r = riders.back().get();
  r->links.race_session = s;
  s->opponents[s->opponent_count++] = r;
  s->opponents_placed = 1;
  s->riders[s->rider_count++] = r;
  return r;
}

void StepSession::bind_pad(uint32_t human, uint32_t port, StepBridgeDouble* bridge) {
  InputPortBinding& b = bindings[human];
  b = {};
  // Points at the bridge's live frame, so later edits to it are seen through the binding, and the
  // bridge must outlive its use. The human must already have been added.
  b.frame = &bridge->frames[port];
  b.port = port;
  s->humans[human]->select.port_binding = &b;
}

void StepSession::frame_begin() {
  PlayerFrameState& f = s->player_frame;
  f = {};
  uint32_t n = 0;
  // Riders are gathered at this moment; one added afterwards is not in the frame.
  if (player_frame_collect_riders(s, f.riders, &n) != 0) abort();
  f.count = n;
  f.active = 1;
  f.stage = 3;
  f.collected = 1;
  f.start_tick = s->tick;
}

int StepSession::prepare_running(uint32_t rate) {
  PhysicsStepRecord* r = record();
  *r = {};
  physics_rate_init(&r->rate, rate);
  // The record names the step after the session's current one, 12 when step_number is 11; the
  // session's own number is left alone.
  r->identity = {s->physics.step_token, s->physics.step_count, s->physics.step_number + 1, rate, s->tick};
  r->session = s;
  r->tick = s->tick;
  // Taken from the player frame as it stands, so frame_begin has to come before this call to
  // count.
  r->frame_active = s->player_frame.active;
  r->count = race_session_frame_rider_count(s);
  for (uint32_t i = 0; i < r->count; ++i) r->riders[i] = race_session_rider_at(s, i);
  PhysicsRosterCopy& c = r->roster;
  memcpy(c.riders, s->riders, sizeof c.riders);
  memcpy(c.humans, s->humans, sizeof c.humans);
  memcpy(c.opponents, s->opponents, sizeof c.opponents);
  memcpy(c.event_riders, s->event_riders, sizeof c.event_riders);
  c.replay_rider = s->replay_rider;
  c.rider_count = s->rider_count;
  c.human_count = s->human_count;
  c.opponent_count = s->opponent_count;
  c.event_rider_count = s->event_rider_count;
  c.replay_rider_count = s->replay_rider_count;
  int rc = physics_input_sources_bind(r);
  if (rc != 0) {
    *r = {};
    return rc;
  }
  // Reached only once the input is bound, so a failed bind uses up no serial; the first success
  // moves it from 3 to 4.
  r->serial = ++s->physics.serial;
  r->state = PHYSICS_STEP_PREPARED;
  r->running = 1;
  s->physics.record = r;
  return 0;
}

RiderStepContext StepSession::context_of_step() const {
  RiderStepContext c = {};
  c.session = s;
  c.context = context.get();
  // Without a published record the staging fields and session_serial stay zero, which describes an
  // operation outside a step.
  if (s->physics.record) {
    c.staging = s->physics.record;
    c.staging_word = (uintptr_t)s->physics.serial;
    c.session_serial = (uintptr_t)s->physics.step_token;
  }
  return c;
}
