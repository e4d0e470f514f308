// The reset entry and the menu reset.
#include "game/rider/physics/rider_reset.h"

#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"

namespace {

int un_sound(void*, void*, RiderControl*, const RiderControlContext*) { return ZARN_ENOTSUP; }
int un_hold(void*, void*, void*, int32_t) { return ZARN_ENOTSUP; }
const RiderResetOps kUnbuilt = {nullptr, un_sound, un_hold};
const RiderResetOps* g_ops = &kUnbuilt;

// Runs the steps in order and stops at the first failure, without undoing earlier ones: if the
// sound fails, the rider is already in mode 3.
int reset_steps(RiderControl* c, const RiderControlContext* ctx, int32_t cause) {
  Rider* r = c->rider;
  if (cause == 1 || cause == 4) {
    TrickFeedback* tf = static_cast<TrickFeedback*>(r->attached.trick_feedback);
    if (tf == nullptr) return ZARN_ENODATA;
    int rc = hud_message_wrong_way(tf);
    if (rc != 0) return rc;
  }
  // Collapses the cause to a flag: cause 4 stores 1, while a plain press with cause 0 stores 0.
  r->mode.reset_cause = cause != 0 ? 1u : 0u;
  int rc = rider_set_submode(c, ctx, RIDER_SUB_STOPPED);
  if (rc != 0) return rc;
  if ((rc = rider_set_mode(c, ctx, RIDER_MODE_POSED)) != 0) return rc;
  void* sound = nullptr;
  if ((rc = rider_sound_system(c, &sound)) != 0) return rc;
  if ((rc = g_ops->sound_on_reset(g_ops->context, sound, c, ctx)) != 0) return rc;
  if (ctx->replay_manager == nullptr || ctx->session == nullptr) return ZARN_ENODATA;
  return g_ops->replay_hold_clear(g_ops->context, ctx->replay_manager, ctx->session, r->select.selection);
}

}  // namespace

int rider_sticky_error(const Rider* r) {
  // The placement error wins: with placement 22 and input 120 the answer is 22.
  if (r->operation.placement_error != 0) return r->operation.placement_error;
  return r->open.input_error;
}

int rider_error_keep(Rider* r, int rc) {
  // The first failure stays: with 22 kept, a later 120 is returned but not stored.
  if (rc != 0 && r->open.input_error == 0) r->open.input_error = rc;
  return rc;
}

const RiderResetOps* rider_reset_ops_unbuilt(void) { return &kUnbuilt; }
const RiderResetOps* rider_reset_ops_install(const RiderResetOps* ops) {
  const RiderResetOps* old = g_ops;
  g_ops = ops != nullptr ? ops : &kUnbuilt;
  return old;
}

int rider_reset_begin(RiderControl* c, const RiderControlContext* ctx, int pressed, int32_t cause, int* taken) {
  // Cleared before the checks, so each early return leaves it 0.
  if (taken != nullptr) *taken = 0;
  if (c == nullptr || ctx == nullptr || taken == nullptr || c->rider == nullptr) return ZARN_EINVAL;
  Rider* r = c->rider;
  int rc = rider_sticky_error(r);
  if (rc != 0) return rc;
  if (pressed == 0 && cause == 0) return ZARN_OK;
  // The kept error makes the next call stop at the sticky check above instead of running the steps
  // again.
  if ((rc = reset_steps(c, ctx, cause)) != 0) return rider_error_keep(r, rc);
  *taken = 1;
  return ZARN_OK;
}

int rider_reset_from_menu(RiderControl* c, const RiderControlContext* ctx) {
  if (c == nullptr || ctx == nullptr || c->rider == nullptr) return ZARN_EINVAL;
  Rider* r = c->rider;
  // This path checks that the rider is usable and active; rider_reset_begin does not.
  if (r->open.usable == 0 || rider_check_active(r, ZARN_EINVAL) != 0) return ZARN_EINVAL;
  int rc = rider_sticky_error(r);
  if (rc != 0) return rc;
  r->mode.reset_cause = 1;
  // A failure from here on goes back to the caller only and is not kept as the input error.
  if ((rc = rider_set_submode(c, ctx, RIDER_SUB_STOPPED)) != 0) return rc;
  if ((rc = rider_set_mode(c, ctx, RIDER_MODE_POSED)) != 0) return rc;
  r->mode.placement_marker = 0;
  return ZARN_OK;
}
