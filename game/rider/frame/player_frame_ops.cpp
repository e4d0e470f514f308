// The player frame's neighbour table, and the simulation's and the game tick's entries
// over the frame.
#include <string.h>

#include "game/loop/ai_session.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "game/loop/sim_neighbours.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/body/rider_pose.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/effect_stage_driver.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/frame/player_frame.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/frame/race_state.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/record/stage_tail_words.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/watch/contact_watch.h"
#include "game/rider/watch/course_tracker.h"
#include "game/rider/watch/player_checks.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"

namespace {

// Work of other owners that is not built yet refuses; the generic lambda takes the
// signature of the slot it fills.
constexpr auto kNo = [](auto...) { return (int)ZARN_ENOTSUP; };

// step_context_fill takes this null for a missing block, so under the unbuilt table a frame fails
// in begin with ZARN_ENODATA.
const void* no_settings(void*, const RiderStepContext*) { return nullptr; }
const void* world_settings(void*, const RiderStepContext* step) {
  return step ? rider_render_settings_of(step->context) : nullptr;
}
int step_context(void*, RaceSession* s, RiderStepContext* out) { return race_session_step_context_get(s, out); }
int world_checks(void*, RaceSession* s, const RiderStepContext* step) { return player_checks_step(s, step, nullptr); }
// A nonzero answer makes the pose pass skip animation and pose for this rider.
int scope_driven(void*, const Rider* r) { return r != nullptr && r->ground.scope_driven != 0 ? 1 : 0; }
int pose_reset(void*, Rider* r) {
  if (r == nullptr) return ZARN_EINVAL;
  // A rider without a timeline passes here but is refused by pose_apply, so in the pose pass only
  // a scope-driven rider can do without one.
  return r->visuals.pose_timeline != nullptr ? rider_model_pose_reset(r->visuals.pose_timeline) : ZARN_OK;
}
// The rider body's entries of the pose pass and the capture, over the rider's control
// record and the model its pose timeline publishes.
RiderBody* body_of(Rider* r) {
  // Null stands for a missing control record as well as a record without a body; the callers turn
  // both into ZARN_ENODATA.
  RiderControl* c = rider_control_of(r);
  return c != nullptr ? c->body : nullptr;
}
int position_publish(void*, Rider* r) {
  RiderBody* b = body_of(r);
  if (b == nullptr) return ZARN_ENODATA;
  rider_position_publish(b);
  return ZARN_OK;
}
// The matrix is rebuilt with the render settings' normalisation constants.
int transform_update(void*, Rider* r, const void* settings) {
  RiderBody* b = body_of(r);
  if (b == nullptr || settings == nullptr) return ZARN_ENODATA;
  // The table carries the settings as an untyped pointer. The cast holds only if the
  // render_settings entry in use gives a RenderSettings, as world_settings is meant to; a table
  // that replaces one entry must keep the two in step.
  const RenderSettings::RiderConstants& k = static_cast<const RenderSettings*>(settings)->rider;
  return rider_update_transform(b, k.rsqrt_three, k.rsqrt_half);
}
// The settings argument is ignored. The ones used come from the control context built from the
// same step.
int pose_apply(void*, Rider* r, const RiderStepContext* step, const void*) {
  RiderControl* c = rider_control_of(r);
  if (c == nullptr || c->body == nullptr || step == nullptr) return ZARN_ENODATA;
  PoseTimeline* t = r->visuals.pose_timeline;
  // Both the timeline and its model instance are needed, since the pose is written to the
  // instance.
  if (t == nullptr || t->instance == nullptr) return ZARN_ENODATA;
  RiderControlContext ctx;
  int rc = rider_control_context_from_step(c, step, &ctx);
  if (rc != ZARN_OK) return rc;
  return rider_pose_apply(c->body, t->instance, ctx.settings);
}
// Only the hub is looked up. The tracker is a member of the session's blocks and is reached by
// address, so it has no pointer to test.
int watchers_present(void*, RaceSession* s) { return contact_watch_hub_of(s) != nullptr ? 1 : 0; }
int tracker_step(void*, RaceSession* s, const RiderStepContext* step, int* done) {
  return course_tracker_step(&rider_session_blocks(s)->tracker, s, step, done);
}
int tracker_stop(void*, RaceSession* s, StepResult* out) {
  return course_tracker_stop_forward(&rider_session_blocks(s)->tracker, out);
}
int hub_step(void*, RaceSession* s) {
  ContactWatchHub* hub = contact_watch_hub_of(s);
  // For a step a missing hub is an error, which the frame records.
  return hub != nullptr ? contact_watch_hub_step(hub) : ZARN_ENODATA;
}
int hub_stop(void*, RaceSession* s, StepResult* out) {
  ContactWatchHub* hub = contact_watch_hub_of(s);
  // For a stop a missing hub means there is nothing to wait for, so the result is filled in as
  // done and clean. Without the done word sub_stop would report busy on every call.
  if (hub != nullptr) return contact_watch_hub_stop(hub, out);
  step_result_clear(out);
  out->done = 1;
  out->clean = 1;
  return ZARN_OK;
}
int sound_pending(void*, RaceSession* s) {
  const RiderWatchWords& w = rider_session_blocks(s)->watch;
  // One remaining link is enough to make the frame's stop run the sound stop.
  return w.sound_links[0] != nullptr || w.sound_links[1] != nullptr ? 1 : 0;
}
int sound_stop(void*, RaceSession* s, StepResult* out) { return player_checks_sound_stop(s, out); }
int race_state(void*, RaceSession* s, const RiderStepContext*) { return race_state_step(s); }
// The effect stage is the chain's last link: driving it runs the whole rider chain.
int stage_driver(void*, RaceSession* s, uint32_t* done) { return rider_effects_stage_run(s, done); }
int driver_stop(void*, RaceSession* s, StepResult* out) { return rider_effects_stage_stop(s, out); }
// A 16 of the driver only waits while the post stage keeps no error and waits on a rider's
// sound, or while course tracking's finish handling waits at its step 5 with neither course
// tracking nor the effect stage keeping an error.
int driver_waits(void*, RaceSession* s) {
  const StageTailWords& t = rider_session_blocks(s)->tail;
  // The error test comes first, so a post stage with both an error and a wait answers 0, and the
  // pose stage then records the busy code as a failure.
  if (t.post.error != ZARN_OK) return 0;
  if (t.post.wait != 0) return 1;
  return t.course.finish_state == 5 && t.course.error == ZARN_OK && t.effects_error == ZARN_OK ? 1 : 0;
}
// This runs when a frame completes and again when one is stopped, so neither way leaves shared
// control state for the next frame.
void shared_reset(void*, RaceSession* s) {
  ai_session_reset(s);
  control_session_reset(s);
}
// The landed stage words: the rider stage chain's and the physics step record's.
void stage_words(void*, RaceSession* s, PlayerFrameStageWords* out) {
  // Words not filled below stay 0: through, course, effects, post, wake, spark and physics. With
  // this entry they print as 0 and never hold up a begin.
  memset(out, 0, sizeof(*out));
  // The two arrays are paired by position: entry 2 copies the control stage into out->control. A
  // stage added to one needs its place in the other and a larger loop bound.
  const RaceStageWords* chain[4] = {&s->preframe_stage, &s->input_stage, &s->control_stage, &s->animation_stage};
  uint32_t* into[4] = {out->preframe, out->input, out->control, out->animation};
  for (uint32_t i = 0; i < 4; ++i) {
    into[i][0] = chain[i]->state;
    into[i][1] = chain[i]->index;
  }
  // The physics step's words go into the pose pair, not the physics pair, so a busy physics step
  // keeps a new frame from starting.
  const PhysicsStepRecord* r = physics_step_record(s);
  out->pose[0] = r->state;
  out->pose[1] = r->index;
}
int physics(void*, RaceSession* s, uint32_t* done) { return physics_stage_run(s, done); }

// Designated initialisers must follow the order in which the struct declares its members. The
// context is null because none of these entries reads its first argument.
const PlayerFrameStageOps kUnbuilt = {
    .context = nullptr,
    .step_context = step_context,
    .render_settings = no_settings,
    .race_state_step = race_state,
    .world_checks = world_checks,
    .position_publish = kNo,
    .pose_reset = pose_reset,
    .transform_update = kNo,
    .scope_driven = scope_driven,
    .animation_play = kNo,
    .pose_apply = kNo,
    .stage_driver = stage_driver,
    .driver_waits = driver_waits,
    .driver_stop = driver_stop,
    .attachment_refresh = kNo,
    .watchers_present = watchers_present,
    .tracker_step = tracker_step,
    .tracker_stop = tracker_stop,
    .hub_step = hub_step,
    .hub_stop = hub_stop,
    .checks_sound_pending = sound_pending,
    .checks_sound_stop = sound_stop,
    .shared_reset = shared_reset,
    .stage_words = stage_words,
    .replay_rejoin = kNo,
    .pose_publish = kNo,
    .physics = physics,
};
// The product's table: the unbuilt one with the rider body's publication, matrix and pose.
PlayerFrameStageOps built_ops() {
  // Starting from a copy means a slot not replaced below keeps its unbuilt entry, refusals
  // included.
  PlayerFrameStageOps o = kUnbuilt;
  o.position_publish = position_publish;
  o.render_settings = world_settings;
  o.transform_update = transform_update;
  o.pose_apply = pose_apply;
  return o;
}
// Built from kUnbuilt, which has to stay defined above it in this file so that it is initialised
// first.
const PlayerFrameStageOps kBuilt = built_ops();
// One table serves every session. It is looked up again at each use, so a swap also reaches a
// frame that is waiting halfway.
const PlayerFrameStageOps* g_ops = &kBuilt;

// The simulation's entries. The owner token is the simulation step block.
int lock_held(void*, RaceSession* s) {
  // Anything missing on the way to the actor reads as not held, so the caller gets the same
  // ZARN_EBUSY as for a lock it does not own.
  if (s == nullptr || s->frame_call == nullptr || s->context == nullptr || s->context->module == nullptr)
    return ZARN_EBUSY;
  const HostContext* host = s->context->module->host;
  if (host == nullptr || host->actor == nullptr) return ZARN_EBUSY;
  // A marked session is not enough: its call frame must also be the top one on the actor. If
  // another frame was pushed over it, the answer is busy.
  return native_actor_frame_is_top(host->actor, s->frame_call) != 0 ? ZARN_OK : ZARN_EBUSY;
}
int rider_info(void*, Rider* r, SimRiderInfo* out) {
  if (out == nullptr) return ZARN_EINVAL;
  // Zeroing first gives every field a defined value on the early return and for the fields a
  // computer rider does not fill.
  memset(out, 0, sizeof(*out));
  if (rider_check_self(r) != ZARN_OK) return ZARN_EINVAL;
  const RaceSession* s = r->links.race_session;
  const bool computer = r->embedded.kind == RIDER_KIND_COMPUTER;
  // An inactive rider or one without a session is no error: the call returns ZARN_OK with valid at
  // 0, so callers must read that word too.
  out->valid = s != nullptr && rider_check_active(r, ZARN_EBUSY) == ZARN_OK ? 1u : 0u;
  out->computer = computer ? 1u : 0u;
  out->closing = r->life.closing != 0 || r->life.teardown_phase > 0 ? 1u : 0u;
  out->busy = r->select.frame_busy;
  out->selection = r->select.selection;
  out->submode = (uint32_t)r->mode.submode;
  out->binding = static_cast<InputPortBinding*>(r->select.port_binding);
  // For a computer rider the input area and both queues stay null.
  if (!computer) {
    static_assert(sizeof(SimPacketQueue) <= sizeof(r->driving.input.packet_queue), "the queue fits its bytes");
    out->input_area = r->driving.input.input_stream;
    // The queue is laid over the rider's own bytes, not copied, so the pointer is good only as
    // long as the rider. The assertion above checks that it fits.
    out->queue = reinterpret_cast<SimPacketQueue*>(r->driving.input.packet_queue);
    if (r->embedded.kind == RIDER_KIND_REPLAY) out->replay_queue = r->driving.input.replay_track;
  }
  out->model = r->visuals.pose_timeline;
  return ZARN_OK;
}
int split_open(void*, RaceSession* s, void* block, int32_t* ready) {
  uint32_t done = 0;
  int rc = player_frame_step_begin(s, block, &done);
  // The flag is written on failure too, and any nonzero done becomes exactly 1. The other adapters
  // here turn their flags the same way.
  if (ready != nullptr) *ready = done != 0 ? 1 : 0;
  return rc;
}
int split_admit(void*, RaceSession* s, void* block, int32_t* started) {
  return player_frame_step_admit(s, block, started);
}
int split_claim(void*, RaceSession* s, void* block, uint64_t* deadline, int32_t* ready) {
  return player_frame_step_stage(s, block, deadline, ready);
}
int split_close(void*, RaceSession* s, void* block, int32_t* done) {
  uint32_t d = 0;
  int rc = player_frame_step_end(s, block, &d);
  if (done != nullptr) *done = d != 0 ? 1 : 0;
  return rc;
}
int split_physics(void*, RaceSession* s, void* block, uint32_t tick_half, int32_t* ready) {
  uint32_t d = 0;
  // The game tick's half names its rate, 90, while the step's own entry takes none. Both get the
  // block as owner token.
  int rc = tick_half != 0 ? player_frame_tick_physics(s, block, 90, &d) : player_frame_step_physics(s, block, &d);
  if (ready != nullptr) *ready = d != 0 ? 1 : 0;
  return rc;
}
// The game tick's half of a split frame: begins the frame, then ends it once a step of the
// simulation ran its physics (or it has nothing to wait for).
int tick_half(void*, RaceSession* s, void* block, int32_t* done) {
  if (done == nullptr) return ZARN_EINVAL;
  *done = 0;
  if (s == nullptr) return ZARN_EINVAL;
  const PlayerFrameState& f = s->player_frame;
  uint32_t d = 0;
  // With no active frame, a different owner or no captured riders, this call only begins. The
  // begin's own done word is dropped and *done stays 0, so ending the frame takes at least one
  // more call.
  if (f.active == 0 || f.owner != block || f.collected == 0) return player_frame_tick_begin(s, block, &d);
  // This is the wait: the frame stands at stage 3 with riders, and no post stage, step copy or
  // refresh has been marked. With 4 riders and all three words 0 the call returns ZARN_OK and
  // *done 0; once step_copy is set, the next call goes on to the end.
  if (f.stage == 3 && f.post_started == 0 && f.count != 0 && f.step_copy == 0 && f.refresh == 0 &&
      player_frame_rejoin_owner(s, block) == 0)
    return ZARN_OK;
  int rc = player_frame_tick_end(s, block, &d);
  *done = d != 0 ? 1 : 0;
  return rc;
}
int quiesce(void*, RaceSession* s, StepResult* out) { return player_frame_quiesce(s, out); }
int step_ready(void*, RaceSession* s, void* block) { return player_frame_step_ready(s, block); }
int schedule_release(void*, RaceSession* s, void* block, StepResult* out) {
  return player_frame_schedule_release(s, block, out);
}
int frame_errors(void*, RaceSession* s, int32_t* player, int32_t* physics_error) {
  // Each output is zeroed on its own before the null checks, so a call refused for one missing
  // pointer still leaves the other at 0.
  if (player != nullptr) *player = 0;
  if (physics_error != nullptr) *physics_error = 0;
  if (s == nullptr || player == nullptr || physics_error == nullptr) return ZARN_EINVAL;
  *player = s->player_frame.error;
  *physics_error = physics_step_record(s)->error;
  return ZARN_OK;
}

// The game tick's entries.
RaceSession* session_of(GameplayContext* g) { return g != nullptr ? &g->session : nullptr; }
int run_locked(void*, GameplayContext* g, int32_t* done) {
  uint32_t d = 0;
  // The frame refuses a null done pointer, so it gets a local one and the caller's may be null.
  int rc = player_frame_run_locked(session_of(g), &d);
  if (done != nullptr) *done = d != 0 ? 1 : 0;
  return rc;
}
// A completed or stopped frame answers 0 as well, because state_clear zeroes the words read here.
int split_ok(void*, GameplayContext* g) {
  const RaceSession* s = session_of(g);
  return s != nullptr && s->player_frame.active != 0 && s->player_frame.split != 0 && s->player_frame.error == 0
             ? 1
             : 0;
}
int gameplay_quiesce(void*, GameplayContext* g, StepResult* out) { return player_frame_quiesce(session_of(g), out); }
// Stage 0 with index 0 means no frame is under way, since begin sets the stage to 1.
int position(void*, GameplayContext* g, uint32_t* stage, uint32_t* index) {
  if (stage == nullptr || index == nullptr) return ZARN_EINVAL;
  *stage = 0;
  *index = 0;
  if (g == nullptr) return ZARN_EINVAL;
  *stage = g->session.player_frame.stage;
  *index = g->session.player_frame.index;
  return ZARN_OK;
}

}  // namespace

const PlayerFrameStageOps* player_frame_stage_ops_unbuilt(void) { return &kUnbuilt; }
const PlayerFrameStageOps* player_frame_stage_ops(void) { return g_ops; }
const PlayerFrameStageOps* player_frame_stage_ops_install(const PlayerFrameStageOps* ops) {
  const PlayerFrameStageOps* before = g_ops;
  // Null goes back to the product's table, so g_ops is never null and its readers need no test.
  g_ops = ops != nullptr ? ops : &kBuilt;
  // Installing the returned pointer again restores the earlier table. The table is not copied, so
  // it must outlive its use.
  return before;
}

// Only the slots named here are written; whatever else the caller's table holds stays. The entries
// ignore their first argument, so they don't depend on the table's context.
void player_frame_sim_fill(SimRiderOps* ops) {
  if (ops == nullptr) return;
  ops->frame_lock_held = lock_held;
  ops->rider_info = rider_info;
  ops->split_open = split_open;
  ops->split_claim = split_claim;
  ops->physics = split_physics;
  ops->split_close = split_close;
  ops->tick_half = tick_half;
  ops->quiesce = quiesce;
  ops->step_ready = step_ready;
  ops->schedule_release = schedule_release;
  ops->frame_errors = frame_errors;
  ops->split_admit = split_admit;
}

// These entries take the gameplay context and reach its session through session_of, where the
// simulation's take the session itself.
void player_frame_gameplay_fill(GameplayNeighbourOps* ops) {
  if (ops == nullptr) return;
  ops->player_frame_run_locked = run_locked;
  ops->player_frame_split_ok = split_ok;
  ops->player_frame_quiesce = gameplay_quiesce;
  ops->player_frame_position = position;
}
