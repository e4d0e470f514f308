/*
 * Ends a rider's run in fixed steps: commit the running trick where the type asks for it, set the
 * stopped submode and posed mode, then stop the sounds and the replay capture. The last two go
 * through a replaceable table that answers ZARN_ENOTSUP until one is installed. The first failing
 * step ends the sequence and is latched, which makes later calls return that error at once.
 */
#include "game/rider/control/rider_race_stop.h"

#include "host/common/status.h"

namespace {

int sounds_unbuilt(void*, RiderControl*, void*) { return ZARN_ENOTSUP; }
int capture_unbuilt(void*, void*, int32_t) { return ZARN_ENOTSUP; }

const RiderRaceStopOps kUnbuilt = {nullptr, sounds_unbuilt, capture_unbuilt};
const RiderRaceStopOps* g_ops = &kUnbuilt;

int latch(RiderControl* c, int rc) {
  if (rc != 0 && c->control_error == 0) c->control_error = rc;
  return rc;
}

}  // namespace

const RiderRaceStopOps* rider_race_stop_ops_unbuilt(void) { return &kUnbuilt; }
const RiderRaceStopOps* rider_race_stop_ops_install(const RiderRaceStopOps* ops) {
  // The table is held by pointer, so it must stay alive while installed. The one returned can be
  // installed again to undo the change.
  const RiderRaceStopOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}
const RiderRaceStopOps* rider_race_stop_ops(void) { return g_ops; }

int rider_race_stop(RiderControl* c, const RiderControlContext* ctx, int32_t flag, int32_t type, int* done) {
  if (done) *done = 0;
  if (!c || !c->rider || !ctx || !done) return ZARN_EINVAL;
  if (c->reset_error != 0) return c->reset_error;
  if (c->control_error != 0) return c->control_error;
  if (flag == 0 && type == 0) return ZARN_OK;
  const RiderControlOps* o = rider_control_ops();
  int rc = ZARN_OK;
  void* feedback = c->rider->attached.trick_feedback;
  if ((type == 1 || type == 4) && feedback) rc = o->trick_commit(o->context, feedback, 1);
  // Also passed when no commit was due, since rc is then still ZARN_OK.
  if (rc != 0) return latch(c, rc);
  // The stop's own fade (rider_stop_begin) runs for a typed stop only.
  c->fade_on_stop = type != 0 ? 1 : 0;
  if ((rc = rider_set_submode(c, ctx, RIDER_SUB_STOPPED)) != 0) return latch(c, rc);
  if ((rc = rider_set_mode(c, ctx, RIDER_MODE_POSED)) != 0) return latch(c, rc);
  if (c->sound_bound && c->sound_system && (rc = g_ops->sounds_stop(g_ops->context, c, c->sound_system)) != 0) {
    return latch(c, rc);
  }
  // A failure this late leaves the rider already stopped and posed, but done stays 0.
  if (ctx->replay_manager &&
      (rc = g_ops->capture_stop(g_ops->context, ctx->replay_manager, c->rider->select.selection)) != 0) {
    return latch(c, rc);
  }
  *done = 1;
  return ZARN_OK;
}
