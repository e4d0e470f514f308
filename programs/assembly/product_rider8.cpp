// The rider control's own answers in the neighbour tables: the rider's stats (its ratings
// 0, 1 and 2 at its stat level) and the level test over the profile and the session set-up;
// the watch's score and course progress of a rider; the trick feedback's close in the
// graphics release; the controller's computer test and path speed target for the path
// choice; the sequences' facts of one rider; the air trick's handplant try; the ground
// check's turn-around; the scope's transform rebuild, pose apply and rider size over the
// body and the skeleton; the start gate pose; the computer's line choice; the tumble's
// bounds refresh; and the chain rail's part words from the object's collision rows.
#include <stdint.h>
#include <string.h>

#include "game/actors/chain_actor.h"
#include "game/actors/world_object.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/contact/path_follow.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/body/rider_pose.h"
#include "game/rider/model/rider_release.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/handplant_physics.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/record/rider_attributes.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/rider/watch/watch_ops.h"
#include "game/world/collision/collision_object.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "script/host/script_sequences.h"

const ProfileState* product_rider_profile(const RiderControl* c, const RiderControlContext* ctx) {
  if (ctx->profile) return static_cast<const ProfileState*>(ctx->profile);
  if (ctx->gameplay && ctx->gameplay->profile) return static_cast<const ProfileState*>(ctx->gameplay->profile);
  return c->rider->embedded.params.profile;
}

namespace {

// The session set-up the rating lookups read with the rider's profile: the context's
// options, else the gameplay's, else what the rider was created with.
const SessionState* session_state_of(const RiderControl* c, const RiderControlContext* ctx) {
  if (ctx->options) return static_cast<const SessionState*>(ctx->options);
  if (ctx->gameplay && ctx->gameplay->session_state)
    return static_cast<const SessionState*>(ctx->gameplay->session_state);
  return c->rider->embedded.params.session_state;
}

// Stat k of the rider is its rating k with its stat level as the override.
int stat_value(const RiderControl* c, const RiderControlContext* ctx, uint32_t k, float* out) {
  if (out) *out = 0.0f;
  if (!c || !c->rider || !ctx || !out) return ZARN_EINVAL;
  if (c->rider->select.selection < 0) return ZARN_EINVAL;
  double v = 0.0;
  const int rc = rider_rating_get(product_rider_profile(c, ctx), session_state_of(c, ctx), (uint32_t)c->rider->select.selection,
                                  c->rider->ground.attribute_row, k, &v);
  if (rc == ZARN_OK) *out = (float)v;
  return rc;
}

int stat0_value(void*, RiderControl* c, const RiderControlContext* ctx, float* out) {
  return stat_value(c, ctx, 0, out);
}
int stat1_value(void*, RiderControl* c, const RiderControlContext* ctx, float* out) {
  return stat_value(c, ctx, 1, out);
}
int stat2_value(void*, RiderControl* c, const RiderControlContext* ctx, float* out) {
  return stat_value(c, ctx, 2, out);
}

// The value is compared with an integer threshold: its truncation decides the same for
// every value that fits, and larger ones reach every level.
int level_reached(void*, RiderControl* c, const RiderControlContext* ctx, float value, int32_t* out) {
  if (out) *out = 0;
  if (!c || !c->rider || !ctx || !out) return ZARN_EINVAL;
  if (c->rider->select.selection < 0) return ZARN_EINVAL;
  if (x87_compare_f32(value, value) == X87_UNORDERED) return ZARN_EINVAL;
  int32_t score = INT32_MAX;
  if (x87_compare_f32(value, 2147483520.0f) == X87_LESS) {
    score = x87_compare_f32(value, -2147483648.0f) == X87_LESS ? INT32_MIN : (int32_t)x87_trunc64_f32(value);
  }
  return rider_score_reaches_level(product_rider_profile(c, ctx), session_state_of(c, ctx),
                                   (uint32_t)c->rider->select.selection, score, out);
}

// ---- the watch: the score of the trick feedback, the remaining distance as progress ----

int rider_score(void*, Rider* r, float* out) {
  if (out) *out = 0.0f;
  if (!r || !out) return ZARN_EINVAL;
  const TrickFeedback* tf = static_cast<const TrickFeedback*>(r->attached.trick_feedback);
  if (!tf) return 120;
  *out = (float)tf->stats.score;
  return ZARN_OK;
}

int rider_progress(void*, Rider* r, float* out) {
  if (out) *out = 0.0f;
  if (!r || !out) return ZARN_EINVAL;
  *out = r->path.remaining;
  return ZARN_OK;
}

// ---- the graphics release --------------------------------------------------------------

int trick_feedback_close(Rider* r) {
  rider_trick_feedback_close(r);
  return ZARN_OK;
}

// ---- the path choice: the rider controller's slots 1 and 2 -----------------------------

const RiderController* controller_of(Rider* r, RiderControl** c) {
  *c = rider_control_of(r);
  return *c ? rider_controller_of(*c) : nullptr;
}

int is_computer(void*, Rider* r, uint8_t* out) {
  if (out) *out = 0;
  if (!out) return ZARN_EINVAL;
  RiderControl* c = nullptr;
  const RiderController* k = controller_of(r, &c);
  if (!c) return ZARN_EINVAL;
  if (!k || !k->is_computer) return ZARN_ENOTSUP;
  *out = k->is_computer(c) != 0 ? 1 : 0;
  return ZARN_OK;
}

int path_speed_target(void*, Rider* r, const CoursePath* candidate, const RiderStepContext* step, float* out) {
  if (out) *out = 0.0f;
  if (!out || !candidate || !step) return ZARN_EINVAL;
  RiderControl* c = nullptr;
  const RiderController* k = controller_of(r, &c);
  if (!c) return ZARN_EINVAL;
  if (!k || !k->path_speed_target) return ZARN_ENOTSUP;
  RiderControlContext ctx;
  int rc = rider_control_context_from_step(c, step, &ctx);
  if (rc != ZARN_OK) return rc;
  return k->path_speed_target(c, candidate, &ctx, out);
}

// ---- the sequences' rider facts ----------------------------------------------------------

// The index is the rider's slot in its race session (-1 outside one); the human flag and
// the velocity are the body's while the rider has a control record (the human controller
// marks its body), else the record's kind and velocity.
int rider_facts(void*, const Rider* r, ScriptRiderFacts* out) {
  if (out) *out = ScriptRiderFacts{};
  if (!r || !out) return ZARN_EINVAL;
  out->index = -1;
  if (const RaceSession* s = r->links.race_session) {
    const int32_t max = (int32_t)RACE_MAX_RIDERS;
    const int32_t n = s->rider_count < 0 ? 0 : s->rider_count > max ? max : s->rider_count;
    for (int32_t i = 0; i < n; ++i)
      if (s->riders[i] == r) out->index = i;
  }
  const RiderControl* c = static_cast<const RiderControl*>(r->attached.control);
  if (c && c->rider == r && c->body) {
    out->human = rider_is_human(c->body) ? 1 : 0;
    memcpy(out->velocity, c->body->velocity, sizeof out->velocity);
  } else {
    out->human = r->embedded.kind == (int32_t)RIDER_KIND_HUMAN ? 1 : 0;
    memcpy(out->velocity, r->ground.velocity.v, sizeof out->velocity);
  }
  return ZARN_OK;
}

// ---- the air trick's handplant try and the ground check ---------------------------------

int handplant_try(void*, RiderControl* c, const RiderControlContext* ctx, int* done) {
  return handplant_try_start(c, ctx, done);
}

// The turn-around when the rider rides backwards with no brake; *turned when it happened.
int ground_check(RiderControl* c, const RiderBodyConstants* k, int* turned) {
  if (turned) *turned = 0;
  if (!c || !c->body || !k || !turned) return ZARN_EINVAL;
  return rider_turn_around(c->body, k, turned);
}

int air_pose_ground_check(void*, Rider* r, const RiderPhysicsContext* ctx, int* flag) {
  if (flag) *flag = 0;
  if (!r || !ctx || !ctx->control) return ZARN_EINVAL;
  return ground_check(static_cast<RiderControl*>(r->attached.control), ctx->control->settings, flag);
}

int block_pose_ground_check(void*, RiderControl* c, const RiderControlContext* ctx, int* turned) {
  if (turned) *turned = 0;
  if (!ctx) return ZARN_EINVAL;
  return ground_check(c, ctx->settings, turned);
}

// ---- the scope: it places the Rider record; the body follows ---------------------------

RiderBodyConstants constants_default() {
  RiderBodyConstants k;
  rider_body_constants_default(&k);
  return k;
}

// The rider's own context's constants, else the defaults.
const RiderBodyConstants* settings_of(const RiderControl* c) {
  static const RiderBodyConstants defaults = constants_default();
  if (c->own_context && c->own_context->settings) return c->own_context->settings;
  return &defaults;
}

// The record's position and orientation go to the body, whose transform is rebuilt; the
// renormalised orientation and the matrix rows come back to the record.
int scope_update_transform(Rider* r) {
  RiderControl* c = rider_control_of(r);
  if (!c || !c->body) return ZARN_ENODATA;
  RiderBody* b = c->body;
  const RiderBodyConstants* k = settings_of(c);
  memcpy(b->position, r->position.bounds.position.v, sizeof b->position);
  memcpy(b->orientation, r->frame.orientation.v, sizeof b->orientation);
  const int rc = rider_update_transform(b, k->rsqrt_three, k->rsqrt_half);
  if (rc != ZARN_OK) return rc;
  memcpy(r->frame.orientation.v, b->orientation, sizeof b->orientation);
  memcpy(r->frame.axis_x.v, &b->world_matrix[0], 4 * sizeof(float));
  memcpy(r->frame.axis_y.v, &b->world_matrix[4], 4 * sizeof(float));
  memcpy(r->frame.axis_z.v, &b->world_matrix[8], 4 * sizeof(float));
  return ZARN_OK;
}

// The pose laid onto the model the rider's pose timeline publishes.
int scope_pose_apply(Rider* r) {
  RiderControl* c = rider_control_of(r);
  if (!c || !c->body) return ZARN_ENODATA;
  PoseTimeline* t = r->visuals.pose_timeline;
  if (!t || !t->instance) return ZARN_ENODATA;
  return rider_pose_apply(c->body, t->instance, settings_of(c));
}

// The size the assembly gave the rider (its selection's size, which also scaled the
// model); 120 before the rider is assembled.
int scope_rider_scale(Rider* r, float* out) {
  if (out) *out = 0.0f;
  if (!r || !out) return ZARN_EINVAL;
  if (!r->skeleton.assembled) return ZARN_ENODATA;
  *out = r->skeleton.scale;
  return ZARN_OK;
}

// ---- the start gate, the line choice, the tumble's bounds -------------------------------

// The gate pose stores submode 6 in the body; the record takes it once the pose started.
int pose_start_gate(void*, RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->body || !c->rider || !ctx) return ZARN_EINVAL;
  if (!ctx->settings) return ZARN_ENODATA;
  const RiderBodyConstants* k = ctx->settings;
  const int rc = rider_pose_start_gate(c->body, ctx->anim_bank, ctx->anim_sets, ctx->random, ctx->anim_root_record,
                                       k->origin_point, k->up_axis);
  if (rc != ZARN_OK) return rc;
  c->rider->mode.submode = c->body->submode;
  return ZARN_OK;
}

// The path choice over the session's step context (what every rider operation of the step
// receives).
int line_choose(void*, RiderControl* c, const RiderControlContext* ctx, int32_t flag) {
  if (!c || !c->rider || !ctx) return ZARN_EINVAL;
  RiderStepContext step;
  const int rc = race_session_step_context_get(ctx->session, &step);
  if (rc != ZARN_OK) return rc;
  return rider_path_choose(c->rider, &step, flag != 0 ? 1 : 0);
}

// The bounds follow the body's rows around the rider's own position, with no extra volume.
int tumble_bounds_refresh(void*, Rider* r, const RiderPhysicsContext*) {
  RiderControl* c = rider_control_of(r);
  if (!c || !c->body) return ZARN_EINVAL;
  const RiderBody* b = c->body;
  rider_frame_vectors_compute(&r->position.bounds, &r->frame.sphere, &b->world_matrix[0], &b->world_matrix[4],
                              &b->world_matrix[8], nullptr);
  return ZARN_OK;
}

// The part's attribute word (its upper half the surface id, 0xFFFF none) from the object's
// collision mesh rows; 120 without them or for a part beyond them.
int chain_part_property(void*, const WorldObject* object, uint32_t index, uint32_t* word) {
  if (word) *word = 0;
  if (!object || !word) return ZARN_EINVAL;
  const CollisionMeshSet* mesh = object->collision ? object->collision->mesh : nullptr;
  if (!mesh || !mesh->rows || mesh->part_count < 0 || index >= (uint32_t)mesh->part_count) return ZARN_ENODATA;
  *word = mesh->rows[index][2];
  return ZARN_OK;
}

RiderAirOps g_air;
RiderContactNeighbours g_contacts;

}  // namespace

void product_rider8_install(ProductState* p) {
  p->rider_control.stat1_value = stat1_value;
  p->rider_control.speed_attribute = stat0_value;
  p->rider_control.boost_attribute = stat2_value;
  p->rider_control.level_reached = level_reached;
  p->rider_control.pose_start_gate = pose_start_gate;
  rider_control_ops_install(&p->rider_control);
  // The tables other entries may have joined already keep them.
  g_air = *rider_air_ops();
  g_air.stat2_value = stat2_value;
  g_air.handplant_try = handplant_try;
  rider_air_ops_install(&g_air);
  p->watch.rider_score = rider_score;
  p->watch.rider_progress = rider_progress;
  watch_ops_install(&p->watch);
  p->rider_release.trick_feedback_close = trick_feedback_close;
  rider_graphics_release_ops_install(&p->rider_release);
  g_contacts = *rider_contact_neighbours();
  g_contacts.is_computer = is_computer;
  g_contacts.path_speed_target = path_speed_target;
  rider_contact_neighbours_install(&g_contacts);
  p->script_sequences.rider_facts = rider_facts;
  script_sequence_neighbours_install(&p->script_sequences);
  p->air_physics.pose_ground_check = air_pose_ground_check;
  air_physics_ops_install(&p->air_physics);
  p->submode_blocks.pose_ground_check = block_pose_ground_check;
  submode_block_ops_install(&p->submode_blocks);
  p->rider_scope.update_transform = scope_update_transform;
  p->rider_scope.pose_apply = scope_pose_apply;
  p->rider_scope.rider_scale = scope_rider_scale;
  rider_scope_ops_install(&p->rider_scope);
  p->computer_controller.line_choose = line_choose;
  computer_controller_ops_install(&p->computer_controller);
  p->tumble.bounds_refresh = tumble_bounds_refresh;
  tumble_ops_install(&p->tumble);
  p->rail.part_property = chain_part_property;
  chain_rail_ops_install(&p->rail);
}
