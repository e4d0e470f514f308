// The rider's resumable lifecycle steps (quiesce, reset, retire, shutdown) and its
// placement on the course. A failed reset is sticky: later resets only quiesce the sound
// request. A reset runs only where it cannot race the frame pass: never under another
// rider's frame, and not while the session stops.
#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/body/rider_pose.h"
#include "game/rider/control/control_math.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/world/course_paths.h"
#include "game/world/types/course_path_types.h"
#include "host/common/results.h"
#include "host/common/status.h"

using namespace control_math;

namespace {

// Starts a rider over, places it on a course path node and takes it down again, in steps the
// caller repeats while they answer busy. A reset passes the gate, rebuilds the body under the
// resetting flag and, when that fails, keeps the code in reset_error and turns into a quiesce.
// Reset and respawn share rider_place, so both renew contacts, clip and model pose in the same
// order. Retiring drives the phased shutdown, whose errors gather in shutdown_result and in the
// retire errors that rider_status_fill reports. While resetting is set, the quiesce, transport,
// respawn and shutdown steps answer busy.
const RiderControlOps* ops() { return rider_control_ops(); }
void* ops_context() { return rider_control_ops()->context; }

// The first failure wins: with 5 stored, a later 7 is dropped.
void fill_empty(int32_t* field, int32_t value) {
  if (*field == 0) *field = value;
}

// The shutdown result lives on the rider as four words, in the order done, error, error2, clean,
// so that a shutdown spread over several calls can pick it up again. keep writes the same order,
// and the two must change together.
StepResult kept(const RiderControl* c) {
  return StepResult{(uint32_t)c->shutdown_result[0], c->shutdown_result[1], c->shutdown_result[2],
                    (uint32_t)c->shutdown_result[3]};
}
void keep(RiderControl* c, const StepResult& r) {
  c->shutdown_result[0] = (int32_t)r.done;
  c->shutdown_result[1] = r.error;
  c->shutdown_result[2] = r.error2;
  c->shutdown_result[3] = (int32_t)r.clean;
}

// A sub-step's errors go into the empty fields of the kept result and of the retire errors.
void merge(RiderControl* c, const StepResult& sub) {
  StepResult k = kept(c);
  fill_empty(&k.error, sub.error);
  fill_empty(&k.error2, sub.error2);
  keep(c, k);
  fill_empty(&c->retire_error, sub.error);
  fill_empty(&c->retire_error2, sub.error2);
}

int32_t selection_of(const RiderControl* c) { return c->rider->select.selection; }

// Whether the reset may run now; 16 when it must wait.
int reset_gate(RiderControl* c, const RiderControlContext* ctx) {
  RaceSession* s = c->rider->links.race_session;
  if (!s) return ZARN_OK;
  RiderResetGate g;
  memset(&g, 0, sizeof g);
  int rc = ops()->reset_gate(ops_context(), c, ctx, &g);
  if (rc != 0) return rc;
  const int32_t sel = selection_of(c);
  // The selection must be a valid slot that points back at this rider; the range tests come first
  // because they guard the index.
  const bool in_slot = sel >= 0 && sel < (int32_t)RACE_MAX_RIDERS && s->riders[sel] == c->rider;
  const bool held = g.frame_pass && s == ctx->session && ctx->gameplay == s->context && g.top_frame && in_slot;
  if (g.stopping) return ZARN_EBUSY;
  if (g.frame_pass && !held) return ZARN_EBUSY;
  // held needs the frame pass, so outside it a pending operation alone is enough to make the reset
  // wait.
  if (!g.frame_pass && g.op_pending && !held) return ZARN_EBUSY;
  return ZARN_OK;
}

const CoursePathRecord* path_node(const RiderControlContext* ctx, int32_t kind, int32_t node) {
  return ctx->path_set ? course_path_find(&ctx->path_set->data, kind, node) : nullptr;
}

// Copies three consecutive words bit for bit as floats. Callers read the position at word 0 and
// the direction at word 3, and keep the fourth lane they set themselves.
bool read_floats(const CoursePathRecord* r, uint32_t word, float out[3]) {
  memcpy(out, &r->words[word], 3 * sizeof(float));
  return true;
}

}  // namespace

void rider_status_fill(const RiderControl* c, StepResult* r) {
  if (!r) return;
  step_result_clear(r);
  if (!c) return;
  // The hard retire error wins over the ordinary one, and the module's code shows only when both
  // are 0: codes 0, 5 and 7 give 5.
  r->error = c->retire_error_hard ? c->retire_error_hard : c->retire_error ? c->retire_error : c->module_error;
  r->error2 = c->retire_error2 ? c->retire_error2 : c->module_error2;
}

int rider_quiesce(RiderControl* c, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  step_result_clear(result);
  if (!c || !c->rider) return ZARN_EINVAL;
  result->error = c->reset_error;
  result->error2 = c->reset_error2;
  if (c->resetting) return ZARN_EBUSY;
  if (c->reset_error == 0) {
    result->done = 1;
    return result->error2;
  }
  // The flag stays set across calls while the sound request is unfinished, which keeps
  // rider_transport_step busy until a later call gets past this block.
  c->quiescing = 1;
  if (void* request = rider_sound_request(c)) {
    StepResult sub;
    step_result_clear(&sub);
    const int rc = ops()->sound_request_finish(ops_context(), request, &sub);
    fill_empty(&result->error, sub.error);
    // The second error is kept on the rider because the next call clears result. The reset failure
    // already fills result->error and stays there.
    fill_empty(&c->reset_error2, sub.error2);
    result->error2 = c->reset_error2;
    if (!sub.done) return rc != 0 ? rc : ZARN_EBUSY;
  }
  c->quiescing = 0;
  result->done = 1;
  return result->error2;
}

int rider_transport_step(RiderControl* c, const RiderStepContext* step, int32_t* done) {
  if (done) *done = 0;
  if (!c || !c->rider || !step || !done) return ZARN_EINVAL;
  if (c->resetting || c->quiescing) return ZARN_EBUSY;
  *done = 1;
  // Done is reported even after a failed reset; the kept code comes back as the return value, so a
  // caller has to look at both.
  return c->reset_error;
}

int rider_reset(RiderControl* c, const RiderControlContext* ctx, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  step_result_clear(result);
  if (!c || !c->rider || !c->body || !ctx) return ZARN_EINVAL;
  result->error = c->reset_error;
  result->error2 = c->reset_error2;
  // The gate is asked before anything changes, so a refused reset can simply be called again.
  int rc = reset_gate(c, ctx);
  if (rc != 0) return rc;
  if (c->resetting) return ZARN_EBUSY;
  if (c->reset_error != 0) return rider_quiesce(c, result);
  if (c->rider->lifecycle.load_state == (int32_t)RIDER_ACTIVE_STATE) {
    // The flag covers the whole body reset, so that nothing reached from inside it starts a
    // quiesce or shutdown. It is dropped before the failure path because rider_quiesce answers
    // busy while it is set.
    c->resetting = 1;
    rc = rider_reset_body(c, ctx);
    c->resetting = 0;
    if (rc != 0) {
      c->reset_error = rc;
      return rider_quiesce(c, result);
    }
  }
  rider_dispatch_suppressed_report();
  result->done = 1;
  return result->error2;
}

// Folds two errors and a return code into one: the first error wins, then the second once the step
// is done, then the plain code. A reset that must wait gives 16 with done 0, unless an earlier
// reset error is kept.
int rider_reset_code(RiderControl* c, const RiderControlContext* ctx, int* done) {
  if (done) *done = 0;
  StepResult r;
  const int rc = rider_reset(c, ctx, &r);
  if (done) *done = (int)r.done;
  if (r.error != 0) return r.error;
  if (r.done && r.error2 != 0) return r.error2;
  return rc;
}

int rider_reset_body(RiderControl* c, const RiderControlContext* ctx) {
  if (!ctx->settings || !c->physics_ready) return ZARN_ENODATA;
  const RiderBodyConstants* k = ctx->settings;
  // A reset starts the rider over: the errors latched while it rode are dropped.
  c->control_error = c->effects_error = c->boost_error = c->impact_error = 0;
  // Mode and submode are written straight into both copies, not through rider_set_mode and
  // rider_set_submode, so no exit step of the state left can run or refuse the change.
  c->rider->mode.mode = RIDER_MODE_POSED;
  c->body->mode = RIDER_MODE_POSED;
  c->rider->mode.submode = RIDER_SUB_POSED;
  c->body->submode = RIDER_SUB_POSED;
  if (!c->rider->attached.trick_feedback) return ZARN_EINVAL;
  int rc = rider_trick_feedback_reset(c->rider);
  if (rc != 0) return rc;
  if (!c->anim_player) return ZARN_ENODATA;
  if ((rc = ops()->anim_player_reset(ops_context(), c->anim_player, ctx->anim_root_record)) != 0) return rc;
  if ((rc = rider_stance_default_load(c->body, c->rider->embedded.params.profile)) != 0) return rc;
  const int32_t sel = selection_of(c);
  if ((rc = rider_place_at_path_node(c, ctx, 1, sel, 1, 0.0f, 5)) != 0) return rc;
  if (!ctx->gameplay || !ctx->tuning) return ZARN_ENODATA;
  if ((rc = rider_path_tracker_start(c->rider, ctx->path_set, ctx->tuning, 0)) != 0) return rc;
  int32_t kind = 0, node = 0;
  if ((rc = ops()->start_kind_get(ops_context(), c, ctx, &kind, &node)) != 0) return rc;
  // Kind 1 starts in the air, 0 at the start gate, and any other value is itself the path kind of
  // the node to launch from.
  if (kind == 1) {
    // An air start drops the rider from above its start node.
    if (!ctx->air_start_height) return ZARN_ENODATA;
    if ((rc = rider_place_at_path_node(c, ctx, 2, sel, 1, *ctx->air_start_height, 287)) != 0) return rc;
    if ((rc = rider_posed_to_air(c, ctx)) != 0) return rc;
    float value = 0.0f;
    if ((rc = rider_trick_value(c, ctx, 1, 0.0f, 0.0f, 0.0f, 0.0f, &value)) != 0) return rc;
  } else if (kind != 0) {
    if ((rc = ops()->trick_commit(ops_context(), c->rider->attached.trick_feedback, 1)) != 0) return rc;
    if ((rc = rider_posed_to_ground(c, ctx)) != 0) return rc;
    if ((rc = rider_place_at_path_node(c, ctx, kind, node, 0, 0.0f, 5)) != 0) return rc;
    if ((rc = rider_launch_forward(c, ctx, 0)) != 0) return rc;
  } else {
    if ((rc = rider_pose_start_gate_posed(c->body, ctx->anim_bank, ctx->anim_sets, ctx->random,
                                          ctx->anim_root_record, k->origin_point, k->up_axis)) != 0)
      return rc;
    // The gate pose is given only the body, so the submode found there afterwards is copied to
    // keep the rider's copy equal.
    c->rider->mode.submode = c->body->submode;
  }
  if (!ctx->start_record) return ZARN_ENODATA;
  // With the first entry clear, the boost the rider had is kept. Otherwise it becomes start_boost,
  // except 0 for boost_enable 3 and 1 for boost_enable 0.
  if (ctx->start_record[0]) {
    c->boost = c->start_boost;
    if (c->boost_enable == 3) c->boost = 0.0f;
    if (c->boost_enable == 0) c->boost = 1.0f;
  }
  c->launched = 0;
  c->boost_full_timer = 0.0f;
  c->boost_full_count = 0;
  c->recovery_trigger = -1.0f;
  c->impact_pending = 0;
  if (!ctx->session) return ZARN_ENODATA;
  c->reset_tick = session_tick(ctx->session);
  c->event_counters[0] = c->event_counters[1] = 0.0f;
  if (!c->rider->links.controller || rider_body_ops()->controller_reset(rider_body_ops()->context, c->body, 1) != 0)
    return ZARN_ENODATA;
  if ((rc = rider_body_ops()->controller_reset(rider_body_ops()->context, c->body, 0)) != 0) return rc;
  if ((rc = ops()->visual_parts_reset(ops_context(), c, ctx)) != 0) return rc;
  if (!ctx->gameplay) return ZARN_ENODATA;
  return ops()->camera_fade_step(ops_context(), c, ctx);
}

int rider_place_at_path_node(RiderControl* c, const RiderControlContext* ctx, int32_t kind, int32_t node,
                             int line_up, float height, int32_t clip) {
  if (!c || !c->rider || !ctx) return ZARN_EINVAL;
  const CoursePathRecord* r = path_node(ctx, kind, node);
  if (!r) return ZARN_ENODATA;
  float position[4] = {0.0f, 0.0f, 0.0f, 1.0f}, direction[4] = {0.0f, 0.0f, 0.0f, line_up ? 0.0f : 1.0f};
  read_floats(r, 0, position);
  read_floats(r, 3, direction);
  if (line_up) {
    // Larger riders stand further back so that all line up at the gate.
    float s = 0.0f;
    int rc = ops()->size_scale_get(ops_context(), c, ctx, &s);
    if (rc != 0) return rc;
    // The shift is zero at scale 1 and grows by 90 units per unit of scale: 1.2 gives 1.2 * 90 -
    // 90 = 18 units along the node's direction.
    const float v = sub(mul(s, 90.0f), 90.0f);
    for (int i = 0; i < 3; ++i) position[i] = add(position[i], mul(v, direction[i]));
  }
  return rider_place(c, ctx, position, direction, height, clip);
}

int rider_place(RiderControl* c, const RiderControlContext* ctx, const float position[4], const float direction[4],
                float height, int32_t clip) {
  if (!c || !c->rider || !c->body || !ctx || !ctx->world || !ctx->settings || !position || !direction ||
      !ctx->place_radius)
    return ZARN_EINVAL;
  const RiderBodyConstants* k = ctx->settings;
  // A placed rider's attached emitters are brought in line with its outfit again.
  c->rider->attach.attachments_dirty = 1;
  int rc = ops()->pose_reset(ops_context(), c);
  if (rc == 0) rc = ops()->contact_reset(ops_context(), c);
  if (rc != 0) return rc;
  if ((rc = rider_set_placement(c->body, ctx->world, position, direction, height, *ctx->place_radius, k->up_axis,
                                k->zero_vector, k->rsqrt_three, k->rsqrt_half)) != 0)
    return rc;
  // Contact, board and event state belongs to the old spot and would otherwise carry over to the
  // new one.
  copy4(c->board_contact_vector, k->zero_vector);
  copy4(c->board_contact_point, k->zero_vector);
  copy4(c->board_velocity, k->zero_vector);
  c->body->placement_word = 0;
  c->rider->motion.time_scale = 1.0f;
  c->body->object_contact_kind = 0;
  c->handplant_hold = 0;
  c->rider->mode.placement_marker = 0;
  c->event_tick = -1;
  c->event_kind = 0;
  c->glance_timer = 0.0f;
  if ((rc = rider_anim_restart(c->body, ctx->anim_bank, ctx->anim_sets, ctx->random, clip, ctx->anim_root_record,
                               k->origin_point, k->up_axis)) != 0)
    return rc;
  if (!c->model) return ZARN_ENODATA;
  if ((rc = rider_model_pose_update(c->body, c->model, k, c->body->submode, ctx->pose_record)) != 0) return rc;
  if ((rc = ops()->nearby_sync(ops_context(), c, ctx)) != 0) return rc;
  const int32_t local = c->rider->select.player_index;
  // Only player indexes 0 and 1 go on to the camera shot; for any other the placement ends here as
  // a success.
  if (local != 0 && local != 1) return ZARN_OK;
  if (!ctx->gameplay) return ZARN_ENODATA;
  return ops()->camera_shot_reset(ops_context(), c, ctx);
}

// Puts a rider back on a kind-2 node, cruising on the ground. Unlike rider_reset it asks no gate
// and does not clear the latched control errors, and once a reset has failed it only returns that
// code.
int rider_respawn(RiderControl* c, const RiderControlContext* ctx, int32_t node) {
  if (!c || !c->rider || !c->body || !ctx || !ctx->path_set || !c->rider->attached.trick_feedback)
    return ZARN_EINVAL;
  if (c->reset_error != 0) return c->reset_error;
  if (c->resetting) return ZARN_EBUSY;
  const CoursePathRecord* r = path_node(ctx, 2, node);
  if (!r) return ZARN_ENODATA;
  float position[4] = {0.0f, 0.0f, 0.0f, 1.0f}, direction[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  read_floats(r, 0, position);
  read_floats(r, 3, direction);
  c->resetting = 1;
  int rc = ops()->trick_commit(ops_context(), c->rider->attached.trick_feedback, 1);
  // The submode changes while the old mode still stands, so for a rider in the air leave_riding
  // does not take this for a landing and ends its clip.
  if (rc == 0) rc = rider_set_submode(c, ctx, RIDER_SUB_CRUISE);
  if (rc == 0) rc = rider_set_mode(c, ctx, RIDER_MODE_GROUND);
  if (rc == 0) rc = rider_place(c, ctx, position, direction, 0.0f, 5);
  c->resetting = 0;
  // A failure latches like a failed reset: later respawns return it, and later resets only
  // quiesce.
  if (rc != 0 && c->reset_error == 0) c->reset_error = rc;
  return rc;
}

int rider_respawn_default(RiderControl* c, const RiderControlContext* ctx) { return rider_respawn(c, ctx, 1); }

// shutdown_phase remembers how far earlier calls got, so a call after a busy answer resumes the
// unfinished phase and does not release the scope a second time.
int rider_shutdown_step(RiderControl* c, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  rider_status_fill(c, result);
  if (!c || !c->rider) return ZARN_EINVAL;
  if (c->resetting) return ZARN_EBUSY;
  if (c->shutdown_done) {
    result->done = 1;
    return result->error2;
  }
  if (!c->shutdown_begun) {
    c->shutdown_begun = 1;
    c->shutdown_phase = 0;
    // The reset errors seed the kept result, and because merge fills only empty fields they win
    // over what the shutdown itself reports.
    keep(c, StepResult{0, c->reset_error, c->reset_error2, 0});
  }
  int rc;
  if (c->shutdown_phase == 0) {
    if ((rc = ops()->scope_release(ops_context(), c)) != 0) {
      *result = kept(c);
      return rc;
    }
    c->shutdown_phase = 1;
  }
  // Phase 1 finishes the sound request, phase 2 unbinds the scope; each merges its errors.
  while (c->shutdown_phase == 1 || c->shutdown_phase == 2) {
    StepResult sub;
    step_result_clear(&sub);
    void* request = rider_sound_request(c);
    if (c->shutdown_phase == 1) {
      // Without a sound request the phase counts as finished: the comma expression marks sub done
      // and clean and yields 0 for rc.
      rc = request ? ops()->sound_request_finish(ops_context(), request, &sub) : (sub.done = sub.clean = 1, 0);
    } else {
      rc = ops()->scope_unbind_step(ops_context(), c, &sub);
    }
    merge(c, sub);
    // Progress depends on done, not on rc: a finished sub-step with an error moves on with its
    // code kept by merge, while an unfinished one is tried again in the next call.
    if (!sub.done) {
      *result = kept(c);
      result->clean = sub.clean && result->error == 0 && result->error2 == 0;
      return rc != 0 ? rc : ZARN_EBUSY;
    }
    c->shutdown_phase++;
  }
  // The phase is already 3 here, so a repeated call skips both sub-steps and only makes this test
  // again.
  if (c->resetting || c->scope_links_held) {
    *result = kept(c);
    return ZARN_EBUSY;
  }
  // The result is taken out before the stored words are cleared; from then on shutdown_done
  // answers at the top.
  StepResult done = kept(c);
  done.done = 1;
  c->shutdown_done = 1;
  memset(c->shutdown_result, 0, sizeof c->shutdown_result);
  c->shutdown_begun = 0;
  c->shutdown_phase = 0;
  fill_empty(&c->retire_error, done.error);
  fill_empty(&c->retire_error2, done.error2);
  *result = done;
  return done.error2;
}

int rider_retire(RiderControl* c, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  step_result_clear(result);
  if (!c || !c->rider) return ZARN_EINVAL;
  if (rider_check_self(c->rider) != 0) {
    result->done = 1;
    return ZARN_OK;
  }
  rider_status_fill(c, result);
  int wait = 0;
  int rc = ops()->retire_wait(ops_context(), c, &wait);
  if (rc != 0) return rc;
  if (wait) return ZARN_EBUSY;
  rider_dispatch_suppressed_report();
  if (c->retire_done) {
    result->done = 1;
    return result->error2;
  }
  StepResult sub;
  rc = rider_shutdown_step(c, &sub);
  // The shutdown's errors go to the rider first, and the status is then filled again so that
  // result shows them.
  fill_empty(&c->retire_error, sub.error);
  fill_empty(&c->retire_error2, sub.error2);
  rider_status_fill(c, result);
  if (!sub.done) return rc != 0 ? rc : ZARN_EBUSY;
  // This can fail and be repeated, since the finished shutdown answers done at once. Past it
  // nothing returns early, so retire_done is reached.
  if ((rc = ops()->contact_clear(ops_context(), c)) != 0) return rc;
  c->module_retired = 1;
  ops()->nearby_release(ops_context(), c);
  c->scope_links_held = 0;
  c->scope_state = 0;
  c->retire_done = 1;
  result->done = 1;
  return result->error2;
}
