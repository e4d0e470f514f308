// The grind style's pose, the grind animation, the grind submode's values and the board
// press on the upper body.
#include "game/rider/physics/grind_poses.h"

#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/rider_tuning.h"
#include "host/common/status.h"

using namespace body_math;

namespace {

// Turns the rider into the pose of the grind style, picks the grind animation, sets the grind
// submode's values and drives the board press. Reads and changes to the animation player go
// through one installed table of calls, and until a table is installed each entry returns
// ZARN_ENOTSUP. The board press runs as a small state machine whose state is mostly what layers 1
// and 0 report, so it views a layer again after steps that may have changed it. The press weight
// and direction are kept in the rider between calls.
int un_view(void*, void*, const RiderControlContext*, uint32_t, PressLayerView*) { return ZARN_ENOTSUP; }
int un_node_f(void*, void*, uint32_t, float) { return ZARN_ENOTSUP; }
int un_take(void*, void*, uint32_t, const PressLayerView*) { return ZARN_ENOTSUP; }
int un_mask(void*, void*, uint64_t) { return ZARN_ENOTSUP; }
int un_play_at(void*, Rider*, const RiderControlContext*, int32_t, uint8_t) { return ZARN_ENOTSUP; }
int un_play(void*, Rider*, const RiderControlContext*, int32_t) { return ZARN_ENOTSUP; }
int un_stance(void*, Rider*, const RiderBodyConstants*) { return ZARN_ENOTSUP; }
int un_root(void*, Rider*, const RiderBodyConstants*, float) { return ZARN_ENOTSUP; }

// Filled by position, so the order must follow GrindPoseOps. un_node_f stands for the speed,
// weight and layer clear entries, which share a signature, so the compiler would not notice if
// they were swapped.
const GrindPoseOps kUnbuilt = {
    nullptr, un_view, un_node_f, un_node_f, un_take, un_node_f, un_mask, un_play_at, un_play, un_stance, un_root,
};
const GrindPoseOps* g_ops = &kUnbuilt;

constexpr float kHalfPi = 1.5707964f;
constexpr float kFrame = 0.016666668f;
constexpr uint32_t kEvent0 = 1u, kEvent1 = 2u, kEvent2 = 4u;

RiderControl* control_of(const Rider* r) { return static_cast<RiderControl*>(r->attached.control); }

// out = a b (Hamilton, x y z w).
void quat_mul(const float a[4], const float b[4], float out[4]) {
  // Built in a temporary because out may be one of the inputs: the pose turn passes the body's
  // orientation as both b and out.
  float r[4] = {
      add(add(mul(a[3], b[0]), mul(a[0], b[3])), sub(mul(a[1], b[2]), mul(a[2], b[1]))),
      add(add(mul(a[3], b[1]), mul(a[1], b[3])), sub(mul(a[2], b[0]), mul(a[0], b[2]))),
      add(add(mul(a[3], b[2]), mul(a[2], b[3])), sub(mul(a[0], b[1]), mul(a[1], b[0]))),
      sub(sub(mul(a[3], b[3]), mul(a[0], b[0])), add(mul(a[1], b[1]), mul(a[2], b[2]))),
  };
  copy4(out, r);
}

// Seconds per step; a rate other than 90 counts as 60 Hz.
float press_step(const RiderControlContext* ctx) {
  return ctx->step_rate == 90 ? 0.011111111f : kFrame;
}

// The body of the board press; failures after the argument checks are latched.
int press_run(Rider* r, const RiderControlContext* ctx, RiderControl* c, uint8_t A, uint8_t B, int* pressing,
              int* started) {
  const uint8_t s = c->body->stance_flipped ? 1 : 0;
  // The stance swaps the two ids: unflipped, A plays 324 and B 323; flipped, A plays 323 and B
  // 324.
  const int32_t one_a = PRESS_ONE_A - s, one_b = PRESS_ONE_B + s;
  void* player = c->anim_player;
  PressLayerView L1 = {}, L0 = {};
  int rc = g_ops->layer_view(g_ops->context, player, ctx, 1, &L1);
  if (rc != ZARN_OK) return rc;

  // 1. A two-input press runs on while both are held; its hold part follows event 2.
  if (L1.kind == PRESS_KIND_BOTH) {
    if (!(A && B)) {
      if ((rc = press_layer_release(player)) != ZARN_OK) return rc;
    } else if ((L1.fired & kEvent2) != 0) {
      // Layer 1 is frozen at its current frame while the hold animation plays. The layer 0 node
      // then takes its weight, target and blend from the view read before the play.
      if ((rc = g_ops->node_speed_set(g_ops->context, player, 1, 0.0f)) != ZARN_OK) return rc;
      if ((rc = press_anim_play(r, ctx, PRESS_BOTH_HOLD, 0)) != ZARN_OK) return rc;
      *started = 1;
      if ((rc = g_ops->node_take_over(g_ops->context, player, 0, &L1)) != ZARN_OK) return rc;
    }
    if ((rc = g_ops->layer_view(g_ops->context, player, ctx, 1, &L1)) != ZARN_OK) return rc;
  }
  // 2. A one-input press runs on while its own input alone is held.
  if (L1.kind == PRESS_KIND_ONE) {
    const int32_t cur = L1.current;
    // Holding both inputs, or neither, fails this test and releases the press. A alone needs the
    // current id to be one_a; B alone accepts any other id of this kind.
    const int match = (!A && B && cur != one_a) || (A && !B && cur == one_a);
    if (!match) {
      if ((rc = press_layer_release(player)) != ZARN_OK) return rc;
    } else {
      if ((L1.fired & kEvent2) != 0) {
        if ((rc = g_ops->node_speed_set(g_ops->context, player, 1, 0.0f)) != ZARN_OK) return rc;
        // Chosen by the animation id, not by the input: in a flipped stance A plays 323 and so
        // gets PRESS_RELEASE_B.
        if ((rc = press_anim_play(r, ctx, cur == PRESS_ONE_B ? PRESS_RELEASE_B : PRESS_RELEASE_A, 0)) != ZARN_OK) {
          return rc;
        }
        *started = 1;
      }
      if ((rc = g_ops->layer_view(g_ops->context, player, ctx, 0, &L0)) != ZARN_OK) return rc;
      if (L0.kind == PRESS_KIND_ONE) {
        // At time scale 1 the step is about 0.0111 at 60 Hz and 0.0074 at 90 Hz, which is 1/1.5
        // per second at either rate.
        const float step = dvd(mul(r->motion.time_scale, press_step(ctx)), 1.5f);
        r->ground.press_weight = float_approach(r->ground.press_weight, 1.0f, step);
        if ((rc = g_ops->node_weight_set(g_ops->context, player, 0, r->ground.press_weight)) != ZARN_OK) return rc;
      }
      const float* x = r->frame.axis_x.v;
      // Written again on each matching call, so the direction follows the frame's x axis as it
      // turns: against it for A, along it for B.
      for (int i = 0; i < 4; ++i) r->motion.press_dir.v[i] = cur == one_a ? neg(x[i]) : x[i];
    }
    if ((rc = g_ops->layer_view(g_ops->context, player, ctx, 1, &L1)) != ZARN_OK) return rc;
  }
  // 3. Both held: the two-input press, unless a press is still in its first part.
  if (A && B) {
    // For a one-input press, fired bits 1 count as busy, while 0 or 3 do not. A two-input press is
    // busy until event 1 shows in the view.
    const int busy = (L1.kind == PRESS_KIND_ONE && (L1.fired & (kEvent0 | kEvent1)) == kEvent0) ||
                     (L1.kind == PRESS_KIND_BOTH && (L1.fired & kEvent1) == 0);
    if (busy) {
      *pressing = 1;
      return ZARN_OK;
    }
    if ((rc = press_anim_play(r, ctx, PRESS_BOTH, 1)) != ZARN_OK) return rc;
    *started = 1;
    // Cleared only once the play has succeeded, so the next weight ramp starts from zero and a
    // failed play leaves the old weight.
    r->ground.press_weight = 0.0f;
  } else if (A || B) {
    // 4. One held: its press, unless the current one is still in its first part.
    const int busy = (L1.kind == PRESS_KIND_BOTH && (L1.fired & kEvent0) != 0) ||
                     (L1.kind == PRESS_KIND_ONE && (L1.fired & kEvent1) == 0);
    if (busy) {
      *pressing = 1;
      return ZARN_OK;
    }
    const float* x = r->frame.axis_x.v;
    for (int i = 0; i < 4; ++i) r->motion.press_dir.v[i] = A ? neg(x[i]) : x[i];
    if ((rc = press_anim_play(r, ctx, A ? one_a : one_b, 1)) != ZARN_OK) return rc;
    *started = 1;
    r->ground.press_weight = 0.0f;
  }
  // 5.
  if ((rc = g_ops->layer_view(g_ops->context, player, ctx, 1, &L1)) != ZARN_OK) return rc;
  // This also holds with neither input down: a release sets layer 1 back to speed 1 and clears
  // layer 0, so a press still showing on layer 1 counts.
  if (L1.kind == PRESS_KIND_ONE || L1.kind == PRESS_KIND_BOTH) *pressing = 1;
  return ZARN_OK;
}

}  // namespace

const GrindPoseOps* grind_pose_ops_unbuilt(void) { return &kUnbuilt; }
// Only the pointer is kept, so the table must outlive its installation.
const GrindPoseOps* grind_pose_ops_install(const GrindPoseOps* ops) {
  const GrindPoseOps* old = g_ops;
  g_ops = ops != nullptr ? ops : &kUnbuilt;
  return old;
}
const GrindPoseOps* grind_pose_ops(void) { return g_ops; }

// Styles other than 3 and 4, including values out of range, share 18 and 68.
int32_t grind_anim_id(int32_t style, int flag) {
  if (style == 3) return flag ? 70 : 19;
  if (style == 4) return flag ? 69 : 20;
  return flag ? 68 : 18;
}

int grind_style_pose_apply(Rider* r, const RiderBodyConstants* k) {
  if (r == nullptr || k == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  RiderBody* b = c->body;
  const int32_t style = r->motion.grind_style;
  const int flipped = b->stance_flipped != 0;
  int rc;
  // Style 2 is turned when the stance is not flipped, the others when it is. For example, style 0
  // in a flipped stance gets the half turn and style 2 in the same stance does not.
  if ((style == 2 && !flipped) || (style != 2 && flipped)) {
    // A half turn about the rider's own up axis.
    const float half[4] = {b->world_matrix[8], b->world_matrix[9], b->world_matrix[10], 0.0f};
    quat_mul(half, b->orientation, b->orientation);
    if ((rc = rider_update_transform(b, k->rsqrt_three, k->rsqrt_half)) != ZARN_OK) return rc;
    if ((rc = g_ops->stance_switch(g_ops->context, r, k)) != ZARN_OK) return rc;
  }
  if (style == 1 || style == 2) return ZARN_OK;
  const float angle = style == 4 ? kHalfPi : neg(kHalfPi);
  // Read after the possible half turn, from the world matrix that was just rebuilt. Style 4 turns
  // a quarter one way, and style 3 and the remaining styles a quarter the other way.
  const float axis[4] = {b->world_matrix[8], b->world_matrix[9], b->world_matrix[10], 0.0f};
  if ((rc = rider_turn_about(b, k, axis, angle)) != ZARN_OK) return rc;
  if ((rc = rider_update_transform(b, k->rsqrt_three, k->rsqrt_half)) != ZARN_OK) return rc;
  return g_ops->root_pose_turn(g_ops->context, r, k, angle);
}

int grind_anim_play(Rider* r, const RiderControlContext* ctx, int flag) {
  if (r == nullptr || ctx == nullptr) return ZARN_EINVAL;
  if (ctx->settings == nullptr || ctx->anim_bank == nullptr || ctx->anim_sets == nullptr) return ZARN_ENODATA;
  // Only the play's result is latched; the argument failures above return without touching the
  // rider's error.
  return rider_error_keep(r, g_ops->anim_play(g_ops->context, r, ctx, grind_anim_id(r->motion.grind_style, flag)));
}

int grind_submode_enter(Rider* r, float rate) {
  if (r == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  r->mode.rail_spin = 0.0f;
  r->ground.rail_spin_index = -1;
  r->motion.grind_flag = 0;
  // Entry sets slot 1 and leaving sets slot 6; both get the caller's rate and a target of zero.
  c->body->control_block[1].step = rate;
  c->body->control_block[1].target = 0.0f;
  return ZARN_OK;
}

int grind_submode_leave(Rider* r, float rate) {
  if (r == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  c->body->control_block[6].step = rate;
  c->body->control_block[6].target = 0.0f;
  return ZARN_OK;
}

int press_anim_play(Rider* r, const RiderControlContext* ctx, int32_t id, uint8_t start) {
  if (r == nullptr || ctx == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->anim_player == nullptr) return ZARN_ENODATA;
  int rc = g_ops->node_mask_set(g_ops->context, c->anim_player, r->skeleton.upper_body_mask);
  if (rc != ZARN_OK) return rc;
  rc = g_ops->anim_play_at(g_ops->context, r, ctx, id, start);
  // The full mask is put back even when the play failed, or later animations would stay limited to
  // the upper body. The play's error takes precedence over one from this call.
  const int back = g_ops->node_mask_set(g_ops->context, c->anim_player, ~0ull);
  return rc != ZARN_OK ? rc : back;
}

int press_layer_release(void* player) {
  if (player == nullptr) return ZARN_EINVAL;
  // Undoes the freeze set for the hold part. If it fails, layer 0 is not cleared.
  int rc = g_ops->node_speed_set(g_ops->context, player, 1, 1.0f);
  if (rc != ZARN_OK) return rc;
  return g_ops->layer_clear(g_ops->context, player, 0, 0.1f);
}

int board_press_control(Rider* r, const RiderControlContext* ctx, uint8_t A, uint8_t B, int* pressing, int* started) {
  // Cleared before the checks, so a refused call reads as no press. A failure later in the run can
  // still leave started at 1.
  if (pressing != nullptr) *pressing = 0;
  if (started != nullptr) *started = 0;
  if (pressing == nullptr || started == nullptr || r == nullptr || ctx == nullptr) return ZARN_EINVAL;
  if (rider_check_self(r) != ZARN_OK || r->open.usable == 0 || r->lifecycle.load_state != 7) return ZARN_EINVAL;
  // An error latched earlier ends the call here, before the animation player is touched.
  if (const int sticky = rider_sticky_error(r); sticky != 0) return sticky;
  RiderControl* c = control_of(r);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  if (c->anim_player == nullptr || ctx->anim_bank == nullptr || ctx->anim_sets == nullptr || ctx->settings == nullptr) {
    return ZARN_ENODATA;
  }
  return rider_error_keep(r, press_run(r, ctx, c, A ? 1 : 0, B ? 1 : 0, pressing, started));
}

int board_press_control_simple(Rider* r, const RiderControlContext* ctx, uint8_t A, uint8_t B, int* pressing) {
  int started = 0;
  return board_press_control(r, ctx, A, B, pressing, &started);
}
