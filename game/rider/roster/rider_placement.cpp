// The start-position query and the player and computer placements.
#include "game/rider/roster/rider_placement.h"

#include <string.h>

#include "game/actors/world_object.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_probes.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/model/rider_visuals.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_events.h"
#include "game/world/types/collision_types.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

// Answers where a rider should start and moves human and computer riders to a target transform.
// The start query picks a point from the scope's placement call, probes the surface along the
// world's up direction and returns the hit, raised where the mode asks for it. Both placements
// share one set of checks, then run their steps under a busy flag, and a failed step is latched
// and blocks later placements. Steps go through g_ops, a replaceable table whose default has
// entries that answer ZARN_ENOTSUP.
const float RIDER_COMPUTER_OFFSETS[RIDER_PLACEMENT_SLOTS][4] = {
    {2.0f, 0.0f, 0.0f, 0.0f},  {1.0f, 0.0f, 0.0f, 0.0f},  {2.0f, -2.0f, 0.0f, 0.0f},
    {2.0f, 2.0f, 0.0f, 0.0f},  {1.0f, -2.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 0.0f, 0.0f},
};

namespace {

// The probe runs along the up direction from 7000 under the point to 200 over it. With up (0, 0,
// 1) and a point at height 500, it spans -6500 to 700.
constexpr float kProbeBelow = 7000.0f;
constexpr float kProbeAbove = 200.0f;
constexpr float kOffsetUnit = 100.0f;
constexpr int32_t kPoseAnim = 5;

// ---- the steps whose owners exist ----

// The rider's control record and the control context of its load context's step.
int control_of(Rider* r, RiderControl** c, RiderControlContext* ctx) {
  *c = rider_control_of(r);
  if (!*c) return ZARN_EINVAL;
  return rider_control_context_from_step(*c, &r->load.step_context, ctx);
}

// The control context is rebuilt from the stored step context on each call, so a load step must
// have stored one before; placement_checks tests load_context_set for that.
int own_set_mode(void*, Rider* r, int32_t mode) {
  RiderControl* c = nullptr;
  RiderControlContext ctx = {};
  int rc = control_of(r, &c, &ctx);
  return rc != 0 ? rc : rider_set_mode(c, &ctx, mode);
}
int own_set_submode(void*, Rider* r, int32_t submode) {
  RiderControl* c = nullptr;
  RiderControlContext ctx = {};
  int rc = control_of(r, &c, &ctx);
  return rc != 0 ? rc : rider_set_submode(c, &ctx, submode);
}
int own_place_pose(void*, Rider* r, const float position[4], const float direction[4], float value, int32_t anim) {
  RiderControl* c = nullptr;
  RiderControlContext ctx = {};
  int rc = control_of(r, &c, &ctx);
  return rc != 0 ? rc : rider_place(c, &ctx, position, direction, value, anim);
}
int own_trick_commit(void*, Rider* r, int32_t flag) {
  float value = 0.0f;
  return trick_feedback_commit(static_cast<TrickFeedback*>(r->attached.trick_feedback), flag, &value);
}
int own_visual_reset(void*, Rider* r, const RiderPlacementLinks* l) {
  return rider_visual_reset(r, l->draw, l->effect_params, l->regions, l->view_table);
}
int own_transform_get(void*, const WorldObject* o, float out[16]) { return world_object_part_transform_get(o, -1, out); }
int own_surface_probe(void*, PlayerWorld* world, MotionSegment* segment, float point[4], float* t) {
  CollisionHit hit = {};
  int rc = player_world_segment_probe(world, segment, &hit, t);
  // The point is copied whenever the probe call succeeds, even if nothing was hit, so the caller
  // must look at t before using it.
  if (rc == 0) memcpy(point, hit.point, sizeof hit.point);
  return rc;
}

// ---- the steps whose owners are not built ----

int un_scope_call(void*, Rider*, int32_t*, const RiderPlacementNode**) { return ZARN_ENOTSUP; }
int un_start_entry(void*, Rider*, int32_t, int32_t, float*) { return ZARN_ENOTSUP; }
int un_start_world(void*, GameplayContext*, RiderStartWorld*) { return ZARN_ENOTSUP; }
int un_links(void*, Rider*, const RiderStepContext*, RiderPlacementLinks*) { return ZARN_ENOTSUP; }
int un_camera_check(void*, GameplayContext*, int32_t) { return ZARN_ENOTSUP; }
int un_hold_clear(void*, const void*, RaceSession*, int32_t) { return ZARN_ENOTSUP; }
int un_fade_get(void*, GameplayContext*, int32_t, void**, uint32_t*) { return ZARN_ENOTSUP; }
int un_fade_update(void*, void*) { return ZARN_ENOTSUP; }
int un_switch_clear(void*, Rider*) { return ZARN_ENOTSUP; }
int un_shot_reset(void*, GameplayContext*, int32_t, uint32_t) { return ZARN_ENOTSUP; }

// With this table a placement ends at placement_links at the latest, and the start query at
// scope_call. Both come before the busy flag is set, so a refusal here is not latched in the
// rider.
const RiderPlacementOps kUnbuilt = {
    nullptr,         un_scope_call,  un_start_entry,
    un_start_world,  own_surface_probe, un_links,
    un_camera_check, own_transform_get, un_hold_clear,
    own_trick_commit, own_set_mode,  own_set_submode,
    own_place_pose,  un_fade_get,    un_fade_update,
    own_visual_reset, un_switch_clear, un_shot_reset,
};
const RiderPlacementOps* g_ops = &kUnbuilt;

// ---- shared pieces ----

bool ge_zero(float t) {
  // Only greater and equal count as a hit; any other answer of the comparison, such as an
  // unordered one, is treated as a miss.
  const int c = x87_compare_f32(t, 0.0f);
  return c == X87_GREATER || c == X87_EQUAL;
}

// The start table index of placement mode m (1..4).
int32_t start_index(int32_t m, int32_t selection, int32_t course) {
  // Modes 1 and 4 use the rider's selection and mode 2 uses entry 0. Mode 3 depends on the course:
  // 18 to 20 use the selection, 21 to 25 use entry 0, and the rest use entry 1. So mode 3 with
  // selection 4 gives 4 on course 19, 0 on course 22 and 1 on course 5.
  if (m == 1 || m == 4) return selection;
  if (m == 2) return 0;
  if (course >= 18 && course <= 20) return selection;
  return course >= 21 && course <= 25 ? 0 : 1;
}

// The checks both placements share after the rider's own (step 1 without the kind and the
// local player's camera).
int placement_checks(Rider* r, RiderPlacementLinks* links) {
  if (rider_check_active(r, ZARN_EBUSY) != 0 || r->operation.placement_busy) return ZARN_EBUSY;
  // An earlier failed placement is handed back here, so the rider is not moved again while that
  // error stays latched.
  if (r->operation.placement_error != 0) return r->operation.placement_error;
  if (!r->load.load_context_set) return ZARN_ENODATA;
  const RiderStepContext& step = r->load.step_context;
  GameplayContext* g = r->embedded.params.gameplay;
  // The stored context must belong to the rider's own gameplay; the steps use its context and
  // session without checking them again.
  if (!step.context || step.context != g || !g->replay_manager || !step.session) return ZARN_ENODATA;
  int rc = g_ops->placement_links(g_ops->context, r, &step, links);
  if (rc != 0) return rc;
  if (!links->render_settings || !links->draw || !links->effect_params) return ZARN_ENODATA;
  if (!r->attached.trick_feedback || !r->attach.owner_effects) return ZARN_ENODATA;
  // The rider must belong to this session and have reached the active load state, since the steps
  // act on its loaded visuals and controls.
  if (step.session != r->links.race_session || r->lifecycle.load_state != RIDER_ACTIVE_STATE) return ZARN_EINVAL;
  return ZARN_OK;
}

// A target with an object uses that object's current transform; otherwise the matrix stored in the
// target is copied.
int placement_transform(const RiderPlacementTarget* p, float m[16]) {
  if (p->object) return g_ops->transform_get(g_ops->context, p->object, m);
  memcpy(m, p->transform, sizeof p->transform);
  return ZARN_OK;
}

int local_player(const Rider* r) { return r->select.player_index >= 0; }

// Each step runs only if the one before it succeeded, so the first failure ends the sequence and
// is the code returned. Steps already done are not undone; run_latched then keeps the error in the
// rider.
int player_steps(Rider* r, const RiderPlacementLinks& links, const float position[4], const float direction[4]) {
  const RiderPlacementOps* o = g_ops;
  void* x = o->context;
  const RiderStepContext& step = r->load.step_context;
  GameplayContext* g = step.context;
  const int32_t player = r->select.player_index;
  int rc = o->replay_hold_clear(x, g->replay_manager, step.session, r->select.selection);
  if (rc == 0) rc = o->trick_commit(x, r, 1);
  if (rc == 0) rc = o->set_mode(x, r, RIDER_MODE_POSED);
  if (rc == 0) rc = o->set_submode(x, r, RIDER_SUB_POSED);
  if (rc == 0) rc = o->place_pose(x, r, position, direction, 0.0f, kPoseAnim);
  if (rc == 0) {
    // The marker is set only once the pose is in place, and before the rider enters the start gate
    // submode.
    r->mode.placement_marker = RIDER_PLACEMENT_MARKER;
    rc = o->set_submode(x, r, RIDER_SUB_START_GATE);
  }
  if (rc == 0 && local_player(r)) {
    void* fade = nullptr;
    uint32_t state = 0;
    rc = o->fade_get(x, g, player, &fade, &state);
    // The fade is updated only in state 1; in other states it is left alone and the placement goes
    // on.
    if (rc == 0 && state == 1) rc = o->fade_update(x, fade);
  }
  if (rc == 0) rc = o->visual_reset(x, r, &links);
  if (rc == 0) rc = o->effect_switch_clear(x, r);
  if (rc == 0 && local_player(r)) rc = o->camera_shot_reset(x, g, player, race_session_tick_get(step.session));
  return rc;
}

// The speed is passed in because the caller measures it before the mode change and the pose can
// touch the velocity.
int computer_steps(Rider* r, const RiderPlacementLinks& links, const float position[4], const float direction[4],
                   float speed) {
  const RiderPlacementOps* o = g_ops;
  void* x = o->context;
  const RiderStepContext& step = r->load.step_context;
  int rc = o->replay_hold_clear(x, step.context->replay_manager, step.session, r->select.selection);
  if (rc == 0) rc = o->trick_commit(x, r, 1);
  if (rc == 0) rc = o->set_mode(x, r, RIDER_MODE_GROUND);
  if (rc == 0) rc = o->set_submode(x, r, RIDER_SUB_CRUISE);
  if (rc == 0) rc = o->place_pose(x, r, position, direction, 0.0f, kPoseAnim);
  if (rc == 0) {
    // The old speed is kept but turned along the rider's frame as it stands after place_pose. A
    // rider that moved at (3, 4, 0) has speed 5, and with axis_y (0, 1, 0) it leaves with (0, 5,
    // 0).
    for (int i = 0; i < 4; ++i) r->ground.velocity.v[i] = x87_expr_mul(r->frame.axis_y.v[i], speed);
    rc = o->visual_reset(x, r, &links);
  }
  return rc;
}

// Busy around the steps; a failure stays latched.
int run_latched(Rider* r, int rc) {
  // The steps run while this function's argument is evaluated, so the busy flag is cleared after
  // they end, on failure as well as on success.
  r->operation.placement_busy = 0;
  if (rc != 0 && r->operation.placement_error == 0) r->operation.placement_error = rc;
  return rc;
}

}  // namespace

const RiderPlacementOps* rider_placement_ops_unbuilt(void) { return &kUnbuilt; }
const RiderPlacementOps* rider_placement_ops(void) { return g_ops; }
// Returns the table that was in use, so a caller can put it back later. Only the pointer is kept,
// so the table must outlive its installation; null restores the default one.
const RiderPlacementOps* rider_placement_ops_install(const RiderPlacementOps* ops) {
  const RiderPlacementOps* old = g_ops;
  g_ops = ops != nullptr ? ops : &kUnbuilt;
  return old;
}

int rider_start_position_get(Rider* r, float out[4]) {
  if (!r || !out || rider_check_self(r) != 0) return ZARN_EINVAL;
  RiderScope* scope = nullptr;
  int rc = rider_scope_get(r, &scope);
  if (rc != 0) return rc;
  const RiderPlacementOps* o = g_ops;
  int32_t calls = 0;
  const RiderPlacementNode* node = nullptr;
  if ((rc = o->scope_call(o->context, r, &calls, &node)) != 0) return rc;
  float point[4];
  memcpy(point, r->position.bounds.position.v, sizeof point);
  // No placement call is waiting, so the answer is the rider's current position, without a probe
  // or a lift.
  if (calls <= 0) {
    memcpy(out, point, sizeof point);
    return ZARN_OK;
  }
  GameplayContext* g = r->embedded.params.gameplay;
  if (!node || node->kind != RIDER_PLACEMENT_CALL_NODE || !g) return ZARN_ENODATA;
  RiderStartWorld world = {};
  if ((rc = o->start_world(o->context, g, &world)) != 0) return rc;
  if (!world.collision_world) return ZARN_ENODATA;
  const int32_t m = node->mode;
  float h = 0.0f;
  // A mode outside 1 to 4 is no error: the rider's own position stays as the probe point.
  if (m >= 1 && m <= 4) {
    if (!r->load.scope_bound) return ZARN_ENODATA;
    float entry[3] = {};
    const int32_t index = start_index(m, r->select.selection, world.course_index);
    // Mode 1 reads its entry from table 1, and modes 2, 3 and 4 read from table 2.
    if ((rc = o->start_entry(o->context, r, m == 1 ? 1 : 2, index, entry)) != 0) return rc;
    point[0] = entry[0];
    point[1] = entry[1];
    point[2] = entry[2];
    point[3] = 1.0f;
    if (m == 4) h = world.start_lift;
  }
  float below[4], above[4];
  for (int i = 0; i < 4; ++i) {
    below[i] = x87_expr_sub(point[i], x87_expr_mul(kProbeBelow, world.up[i]));
    above[i] = x87_expr_add(point[i], x87_expr_mul(kProbeAbove, world.up[i]));
  }
  MotionSegment segment = {};
  if ((rc = motion_segment_init(&segment, below, above, world.start_probe_radius, 2)) != 0) return rc;
  float hit[4] = {};
  // Starts negative, so a probe that leaves t alone counts as a miss and the unprobed point is
  // kept.
  float t = -1.0f;
  if ((rc = o->surface_probe(o->context, world.collision_world, &segment, hit, &t)) != 0) return rc;
  if (ge_zero(t)) memcpy(point, hit, sizeof point);
  // The lift is zero except in mode 4 and is added after the probe, so it raises the surface point
  // and not the probe. A hit at height 40 with up (0, 0, 1) and a lift of 150 gives 190. A miss is
  // lifted the same way.
  for (int i = 0; i < 4; ++i) out[i] = x87_expr_add(point[i], x87_expr_mul(world.up[i], h));
  return ZARN_OK;
}

int rider_place_player(Rider* r, const RiderPlacementTarget* placement) {
  if (!r || !placement || rider_check_self(r) != 0) return ZARN_EINVAL;
  if (r->embedded.kind != RIDER_KIND_HUMAN) return ZARN_ENOTSUP;
  RiderPlacementLinks links = {};
  int rc = placement_checks(r, &links);
  if (rc != 0) return rc;
  const RiderPlacementOps* o = g_ops;
  if (local_player(r)) {
    // A local player index must be 0 or 1. This and the camera check come before the busy flag, so
    // a refusal leaves no latched error.
    if (r->select.player_index > 1) return ZARN_ENODATA;
    if ((rc = o->camera_check(o->context, r->load.step_context.context, r->select.player_index)) != 0) return rc;
  }
  float m[16];
  if ((rc = placement_transform(placement, m)) != 0) return rc;
  float direction[4];
  // The facing is the links' forward vector carried through the target matrix, whose elements from
  // 12 on hold the position.
  x87_vec4_mul_mat4(direction, links.forward, m);
  r->operation.placement_busy = 1;
  return run_latched(r, player_steps(r, links, m + 12, direction));
}

int rider_place_computer(Rider* r, const RiderPlacementTarget* placement) {
  if (!r || !placement || rider_check_self(r) != 0) return ZARN_EINVAL;
  RiderPlacementLinks links = {};
  int rc = placement_checks(r, &links);
  if (rc != 0) return rc;
  float m[16];
  if ((rc = placement_transform(placement, m)) != 0) return rc;
  float offset[4] = {};
  const int32_t slot = r->select.selection;
  // The slot's offset is turned into the target's axes and scaled by 100 below. With an identity
  // rotation, slot 2 with (2, -2, 0) lands at the target plus (200, -200, 0). A selection outside
  // the table leaves the offset at zero, which puts the rider on the target itself.
  if (slot >= 0 && slot < RIDER_PLACEMENT_SLOTS) x87_vec4_mul_mat4(offset, RIDER_COMPUTER_OFFSETS[slot], m);
  float position[4], direction[4];
  for (int i = 0; i < 4; ++i) position[i] = x87_expr_add(m[12 + i], x87_expr_mul(offset[i], kOffsetUnit));
  x87_vec4_mul_mat4(direction, links.forward, m);
  const float* v = r->ground.velocity.v;
  const float sum = x87_expr_add(x87_expr_add(x87_expr_mul(v[0], v[0]), x87_expr_mul(v[1], v[1])),
                                 x87_expr_mul(v[2], v[2]));
  // The root is taken only of a sum greater than zero; a rider at rest keeps speed 0 and gets a
  // zero velocity after the move.
  const float speed = x87_compare_f32(sum, 0.0f) == X87_GREATER ? float_sqrt(sum) : 0.0f;
  r->operation.placement_busy = 1;
  return run_latched(r, computer_steps(r, links, position, direction, speed));
}
