// The replay control in the product: the frame order's read of its mode (the replay
// rider is shown from its first tick), the session's release of the control's snapshot,
// the scripts' questions whether an operation runs and whether it reports ready, the
// script stop's poll, the close by the race flow and the course phase, and the busy test
// the rider removal and the script snapshot ask. Also the control's creation by the players
// load and its retirement, the course reset's rewind, the game tick's demo input, the demo
// set the course script names, and the replay rider's input track: shared from the
// control's source at the add, read and advanced by the simulation staging and the roster,
// released when the rider goes. The gameplay module's stop and close begin with the
// control's close.
#include <stdio.h>

#include "files/gamedata/game_data.h"
#include "game/course/course_ops.h"
#include "game/course/course_types.h"
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/course_reset.h"
#include "game/loop/game_module_links.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/roster/rider_roster.h"
#include "script/course/course_script_control.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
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

int (*g_stop_base)(void* context, GameplayModule* module, GameplayStopOp op, StepResult* out) = nullptr;

// The gameplay stop's first action, which every close of the module runs: a gameplay that
// never made a control (its load stopped early) has nothing to close.
int stop_op(void* context, GameplayModule* gm, GameplayStopOp op, StepResult* out) {
  if (op != GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE) return g_stop_base(context, gm, op, out);
  if (!gm || !out) return ZARN_EINVAL;
  step_result_clear(out);
  if (!gm->context.replay_control) {
    out->done = 1;
    out->clean = 1;
    return ZARN_OK;
  }
  return replay_control_close_step(&gm->context, out);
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

// ---- the control's life and its rewind --------------------------------------------------

GameDataService* game_data_of(const GameplayContext* g) {
  return g != nullptr && g->module != nullptr && g->module->links != nullptr ? g->module->links->services.game_data
                                                                             : nullptr;
}

int control_open(void*, PlayersLoad* players, int32_t* done) {
  if (players == nullptr || done == nullptr || players->context == nullptr) return ZARN_EINVAL;
  *done = 0;
  GameplayContext* g = players->context;
  ReplayControlServices services = {};
  services.files = players->file_service;
  services.game_data = game_data_of(g);
  services.set = g->module != nullptr ? static_cast<InputMapSet*>(g->module->input_maps) : nullptr;
  int rc = replay_control_create(g, &services);
  if (rc == 0) *done = 1;
  return rc;
}

int control_retire(void*, PlayersLoad* players, int32_t* done) {
  if (players == nullptr || done == nullptr || players->context == nullptr) return ZARN_EINVAL;
  *done = 0;
  if (players->context->replay_control == nullptr) {
    *done = 1;
    return 0;
  }
  StepResult r;
  int rc = replay_control_destroy(players->context, &r);
  if (rc == ZARN_EBUSY) return 0;  // an operation or a reset still runs: the step waits
  if (rc != 0) return rc;
  *done = r.done ? 1 : 0;
  return r.done ? r.error : 0;
}

int rewind(void*, GameplayContext* g, const void* owner, int32_t* owned, StepResult* out) {
  if (g == nullptr || owned == nullptr || out == nullptr) return ZARN_EINVAL;
  *owned = 0;
  if (g->replay_control == nullptr) {
    step_result_clear(out);
    out->done = 1;
    return 0;
  }
  return replay_control_flow_stop(g, owner, owned, out);
}

int rewind_cancel(void*, GameplayContext* g, const void* owner) {
  if (g == nullptr) return ZARN_EINVAL;
  if (g->replay_control == nullptr) return 0;
  StepResult r;
  int rc = replay_control_op_finish(g, owner, &r);
  if (rc != 0) return rc;
  return r.done ? 0 : ZARN_EBUSY;
}

// ---- demo input and the demo set ---------------------------------------------------------

// The step words the demo feed reads: the session's tick is the gameplay's; a running
// simulation has handed over its step at that tick.
void step_view(GameplayContext* g, ReplayInputView* out) {
  *out = ReplayInputView{};
  const RaceSession* s = g->session_link;
  out->tick = s != nullptr ? s->tick : 0;
  out->step_open = g->sim.active != 0 ? 1u : 0u;
  out->step_handed = g->sim.running != 0 ? 1u : 0u;
  out->step_tick = out->tick;
}

int course_input(void*, GameplayContext* g, int32_t* took) {
  if (g == nullptr || took == nullptr) return ZARN_EINVAL;
  *took = 0;
  if (g->replay_control == nullptr) return 0;
  ReplayInputView step;
  step_view(g, &step);
  int32_t ended = 0;
  return replay_control_demo_tick(g, &step, &ended);
}

// The course script hands its course: the demo set is named by it.
int name_hand(void*, GameplayContext* g, int32_t course) {
  if (g == nullptr) return ZARN_EINVAL;
  if (g->replay_control == nullptr) return 0;
  char name[REPLAY_CONTROL_SET_NAME];
  int n = snprintf(name, sizeof(name), "course%d", (int)course);
  if (n < 0 || n >= (int)sizeof(name)) return ZARN_ERANGE;
  return replay_control_select_demos(g, name);
}

// ---- the replay rider's input track --------------------------------------------------------

ReplayInputSource* track_of(const Rider* r) {
  return r != nullptr ? static_cast<ReplayInputSource*>(r->driving.input.replay_track) : nullptr;
}

// The view of a track as its control stands; false when the control is gone.
bool track_view(const ReplayInputSource* source, ReplayControl** control, ReplayInputView* out) {
  *out = ReplayInputView{};
  const RaceSession* s = source != nullptr ? source->queue.session : nullptr;
  GameplayContext* g = s != nullptr ? s->context : nullptr;
  if (g == nullptr || g->replay_control == nullptr) return false;
  *control = static_cast<ReplayControl*>(g->replay_control);
  replay_control_view(*control, out);
  out->tick = s->tick;
  return true;
}

int track_share(void*, void* control, void** first, void** second) {
  if (control == nullptr || first == nullptr || second == nullptr) return ZARN_EINVAL;
  if (*first != nullptr || *second != nullptr) return ZARN_EINVAL;
  ReplayInputView v;
  replay_control_view(static_cast<ReplayControl*>(control), &v);
  ReplayInputSource* s = nullptr;
  int rc = replay_source_borrow(&v, &s);
  if (rc != 0) return rc;
  *first = s;
  *second = s;
  return 0;
}

int track_destroy(void*, void* track) {
  auto* s = static_cast<ReplayInputSource*>(track);
  return s != nullptr ? replay_source_release(&s) : 0;
}

int roster_track_destroy(void*, Rider* rider) {
  ReplayInputSource* s = track_of(rider);
  return s != nullptr ? replay_source_release(&s) : 0;
}

// The current record copied into the caller's record (*buffer), with its value count.
int roster_read_input(void*, void* track, void** record, void** buffer, uint32_t* count) {
  if (record == nullptr || buffer == nullptr || count == nullptr || *buffer == nullptr) return ZARN_EINVAL;
  auto* s = static_cast<ReplayInputSource*>(track);
  ReplayControl* c = nullptr;
  ReplayInputView v;
  if (s == nullptr || !track_view(s, &c, &v)) return ZARN_ECANCELED;
  auto* frame = static_cast<InputPortFrame*>(*buffer);
  uint64_t sequence = 0;
  int rc = replay_source_peek(&v, s, c->source, frame, &sequence);
  if (rc != 0) return rc;
  *record = frame;
  *count = frame->count;
  return 0;
}

// Whether the next record is ready: taking nothing.
int roster_input_take(void*, Rider* rider) {
  ReplayInputSource* s = track_of(rider);
  if (s == nullptr || !replay_source_active(s)) return ZARN_ECANCELED;
  return s->sequence > s->consumed ? 0 : ZARN_EBUSY;
}

FrameOrderReplayOps g_frame_order;
ReplayRiderOps g_replay_rider;
ScriptSnapshotOps g_script_snapshot;
ScriptChallengeGameOps g_challenge;
RiderRosterOps g_roster;

}  // namespace

// The simulation staging's read of a replay rider: the record of the deadline, then the
// rider has read it.
int product_replay_input_read(void*, Rider* rider, uint64_t deadline, InputPortFrame* out, uint64_t* index) {
  if (rider == nullptr || out == nullptr || index == nullptr) return ZARN_EINVAL;
  ReplayInputSource* s = track_of(rider);
  ReplayControl* c = nullptr;
  ReplayInputView v;
  if (s == nullptr || !track_view(s, &c, &v)) return ZARN_ECANCELED;
  v.tick = deadline;
  uint64_t sequence = 0;
  int rc = replay_source_peek(&v, s, c->source, out, &sequence);
  if (rc != 0) return rc;
  rc = replay_input_take(s, nullptr, sequence);
  if (rc != 0) return rc;
  *index = sequence;
  return 0;
}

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
  if (p->gameplay_module.stop_op != stop_op) g_stop_base = p->gameplay_module.stop_op;
  p->gameplay_module.stop_op = stop_op;
  const ReplayRiderOps* rider = replay_rider_ops_install(nullptr);
  g_replay_rider = *rider;
  g_replay_rider.control_is_busy = control_busy;
  replay_rider_ops_install(&g_replay_rider);
  g_replay_rider.track_share = track_share;
  g_replay_rider.track_destroy = track_destroy;
  replay_rider_ops_install(&g_replay_rider);
  g_roster = *rider_roster_ops();
  g_roster.replay_track_destroy = roster_track_destroy;
  g_roster.replay_track_read_input = roster_read_input;
  g_roster.replay_input_take = roster_input_take;
  rider_roster_ops_install(&g_roster);
  p->course.replay_control_open = control_open;
  p->course.replay_control_retire = control_retire;
  course_ops_install(&p->course);
  p->course_reset.replay_rewind = rewind;
  p->course_reset.replay_rewind_cancel = rewind_cancel;
  p->gameplay_ops.replay_course_input = course_input;
  p->course_script_vm.course_name_hand = name_hand;
  course_script_vm_ops_install(&p->course_script_vm);
  g_script_snapshot = *script_snapshot_ops();
  g_script_snapshot.replay_busy = script_busy;
  script_snapshot_ops_install(&g_script_snapshot);
}

int product_replay_stop_op_ours(uint32_t op) { return op == GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE; }
