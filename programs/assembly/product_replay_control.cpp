// The replay control in the product: the frame order's read of its mode (the replay
// rider is shown from its first tick), the session's release of the control's snapshot,
// the scripts' questions whether an operation runs and whether it reports ready, the
// script stop's poll, the close by the race flow and the course phase, and the busy test
// the rider removal and the script snapshot ask.
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/roster/replay_rider.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "replay/replay_control.h"
#include "script/vm/script_challenge.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "script/vm/script_snapshot.h"

namespace {

GameplayContext* instance_gameplay(const ScriptInstance* in) {
  const GameModule* m = in != nullptr && in->owner != nullptr ? static_cast<GameModule*>(in->owner->game_module)
                                                              : nullptr;
  return m != nullptr ? m->gameplay_context : nullptr;
}

int current_tick(void*, void* control, uint32_t* out) {
  if (control == nullptr || out == nullptr) return ZARN_EINVAL;
  return replay_control_current_tick(static_cast<ReplayControl*>(control)->gameplay, out);
}

void snapshot_release(void*, RaceSession* session) {
  // A session without a control has no snapshot to release.
  if (session != nullptr && session->context != nullptr && session->context->replay_control != nullptr)
    replay_control_forget_snapshot(session->context);
}

int control_active(void*, ScriptInstance* in, int* active) {
  if (active == nullptr) return ZARN_EINVAL;
  *active = replay_control_is_active(instance_gameplay(in)) ? 1 : 0;
  return 0;
}

int challenge_ready(void*, ScriptInstance* in) {
  return replay_control_is_running(instance_gameplay(in)) ? 0 : ZARN_EBUSY;
}

int control_poll(void*, ScriptInstance* in) {
  GameplayContext* g = instance_gameplay(in);
  if (g == nullptr) return ZARN_ENODATA;
  StepResult r;
  int rc = replay_control_poll(g, &r);
  if (rc != 0) return rc;
  return r.done ? r.error : ZARN_EBUSY;
}

// A course without a control has nothing to close.
int control_close(void*, GameplayContext* gameplay) {
  if (gameplay == nullptr) return ZARN_EINVAL;
  if (gameplay->replay_control == nullptr) return 0;
  return replay_control_close(gameplay);
}

int control_busy(void*, void* control, int32_t* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = control != nullptr && replay_control_is_busy(static_cast<ReplayControl*>(control)->gameplay) ? 1 : 0;
  return 0;
}

int script_busy(void*, ScriptInstance* in, int* busy) {
  if (busy == nullptr) return ZARN_EINVAL;
  *busy = replay_control_is_busy(instance_gameplay(in)) ? 1 : 0;
  return 0;
}

FrameOrderReplayOps g_frame_order;
ReplayRiderOps g_replay_rider;
ScriptSnapshotOps g_script_snapshot;
ScriptChallengeGameOps g_challenge;

}  // namespace

void product_replay_control_install(ProductState* p) {
  g_frame_order = *frame_order_replay_ops();
  g_frame_order.replay_current_tick = current_tick;
  frame_order_replay_ops_install(&g_frame_order);
  p->race_ops.replay_snapshot_release = snapshot_release;
  p->script_instance.replay_control_active = control_active;
  p->script_instance.replay_control_poll = control_poll;
  script_instance_neighbours_install(&p->script_instance);
  g_challenge = *script_challenge_game();
  g_challenge.replay_ready = challenge_ready;
  script_challenge_game_install(&g_challenge);
  p->race_flow.replay_control_close = control_close;
  p->course_phase.replay_control_close = control_close;
  course_phase_neighbours_install(&p->course_phase);
  const ReplayRiderOps* rider = replay_rider_ops_install(nullptr);
  g_replay_rider = *rider;
  g_replay_rider.control_is_busy = control_busy;
  replay_rider_ops_install(&g_replay_rider);
  g_script_snapshot = *script_snapshot_ops();
  g_script_snapshot.replay_busy = script_busy;
  script_snapshot_ops_install(&g_script_snapshot);
}
