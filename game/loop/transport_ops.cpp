/*
 * Gives the transport code its shared helpers and the table of travel operations that travel()
 * falls back to when the race flow carries none. The table keeps no state: its context is null,
 * and the entries that do real work find their objects through the gameplay context at the moment
 * of the call. Those for the game data and the event mode return ZARN_ENODATA when a link on that
 * path is null; the entries with nothing behind them return ZARN_ENOTSUP and write no output. A
 * course reset spans several calls: it returns 0 with *done still 0, and the caller repeats it
 * with the same owner.
 */
#include "game/loop/transport_ops.h"

#include "files/gamedata/game_data.h"
#include "game/loop/course_reset.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/loop/state_entries.h"
#include "game/loop/transport_internal.h"
#include "host/common/status.h"

namespace transport {

int current_course_entry(GameplayContext* ctx, int32_t* entry) {
  *entry = -1;
  // The caller must have ctx->module set. The id is checked before the table is asked, so 23 gives
  // ZARN_ENODATA with *entry still -1, while 22 goes on to the table call.
  int32_t course = ctx->module->course_id;
  if (course < 0 || course > 22) return ZARN_ENODATA;
  const TravelOps* t = travel(ctx);
  int32_t loaded = 0;
  int rc = t->course_table_entry(t->context, ctx, course, entry, &loaded);
  if (rc != 0) return rc;
  // A successful call that reports loaded 0 still ends in ZARN_ENODATA, so *entry may be used only
  // after a result of 0.
  return loaded != 0 ? 0 : ZARN_ENODATA;
}

// Clears the step first, then copies the links it finds in the context; the sound pointer stays
// null when the module has no links. The profile and the session state come from data_state, whose
// code is the result, so a failure leaves the step partly filled and callers must not pass it on.
int host_step(GameplayContext* ctx, RaceFlowHostStep* step) {
  const RaceFlowOps* f = race_flow::flow(ctx);
  *step = {};
  step->session = ctx->session_link;
  step->world_draw = ctx->world_holder_link;
  step->sound = ctx->module->links ? ctx->module->links->sound_system : nullptr;
  return f->data_state(f->context, ctx, &step->profile, &step->session_state);
}

// Keeps the pending kind in ctx->pending and its copy in ctx->sim equal, which is why both are
// written here together. No gate or state check is made; kind 0 with argument 0 withdraws a
// request.
void pending_set(GameplayContext* ctx, uint32_t kind, uint32_t arg) {
  ctx->pending = kind;
  ctx->pending_arg = arg;
  ctx->sim.pending_transition = kind;
}

}  // namespace transport

// The product table: the game data and the event mode answer from their own objects; the
// course reset and the return to state 1 are this folder's own; the course streaming,
// the script host, sound, overlays and riders wait for the code that owns them.
namespace {

// Walks the links one by one, so a context that is not fully set up yields null instead of a bad
// read; the callers turn that null into ZARN_ENODATA.
GameDataService* data_of(GameplayContext* g) {
  return g && g->module && g->module->links ? g->module->links->services.game_data : nullptr;
}
// Turns a success flag and an error word into one code. A failure that left the error at 0 becomes
// ZARN_EIO, so it can't be taken for success: coded(false, 0) is ZARN_EIO, coded(false, 7) is 7.
int coded(bool ok, int error) { return ok ? 0 : (error != 0 ? error : ZARN_EIO); }

int event_setup_apply(void*, GameplayContext* g) {
  GameDataService* d = data_of(g);
  if (d == nullptr) return ZARN_ENODATA;
  int error = 0;
  return coded(game_data_apply_event_setup(d, &error) != 0, error);
}
int section10_set(void*, GameplayContext* g, uint32_t value) {
  GameDataService* d = data_of(g);
  return d ? game_data_set_section10_value(d, value) : ZARN_ENODATA;
}
int event_count_set(void*, GameplayContext* g, int32_t count) {
  GameDataService* d = data_of(g);
  if (d == nullptr) return ZARN_ENODATA;
  int error = 0;
  // The call needs somewhere to report this, but the value is dropped: the table's signature
  // carries only success or an error.
  int32_t within = 0;
  return coded(game_data_set_event_count(d, count, &within, &error) != 0, error);
}
int event_kind(void*, GameplayContext* g, int32_t* out) {
  *out = -1;
  if (g->module == nullptr || g->module->event_mode == nullptr) return ZARN_ENODATA;
  return event_mode_kind_get(g->module->event_mode, out);
}
int event_ridden_last(void*, GameplayContext* g, int32_t* out) {
  *out = 0;
  if (g->module == nullptr || g->module->event_mode == nullptr) return ZARN_ENODATA;
  return event_mode_ridden_last_get(g->module->event_mode, out);
}
int event_end(void*, GameplayContext* g, const void* owner, StepResult* out) {
  if (g->module == nullptr || g->module->event_mode == nullptr) return ZARN_ENODATA;
  return event_mode_end(g->module->event_mode, owner, out);
}

// The course reset run to its end, then finished for the same owner.
int reset_run(void*, GameplayContext* g, const void* owner, int32_t* done) {
  *done = 0;
  int32_t in_progress = 0;
  StepResult r = {};
  int rc = gameplay_course_reset(g, owner, &in_progress, &r);
  if (rc != 0) return rc;
  // A failure can come back as the return code or inside the step result, so both are tested
  // before done is believed.
  if (r.error != 0) return r.error;
  if (r.done == 0) return 0;
  // If the finish fails, *done stays 0 and the caller still counts the reset as held, so its
  // teardown goes on to cancel it.
  rc = gameplay_course_reset_finish(g, owner);
  if (rc != 0) return rc;
  *done = 1;
  return 0;
}
// The owner must be the one given to reset_run; state 13 passes the gameplay context to both.
int reset_cancel(void*, GameplayContext* g, const void* owner, StepResult* out) {
  return gameplay_course_reset_teardown(g, owner, out);
}
int return_request(void*, GameplayContext* g, uint32_t argument, int32_t* done) {
  return gameplay_return_request(g, argument, done);
}
int return_cancel(void*, GameplayContext* g, StepResult* out) { return gameplay_return_cancel(g, out); }

// One function for each signature, shared by the entries that have it; no_ctx, for example, serves
// both players_store and waits_cancel. Outputs are left alone, so callers keep the values they set
// before the call.
int no_words(void*, GameplayContext*, TravelStreamingWords*) { return ZARN_ENOTSUP; }
int no_ctx(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int no_course_out(void*, GameplayContext*, int32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_load(void*, GameplayContext*, int32_t, uint32_t, uint32_t) { return ZARN_ENOTSUP; }
int no_complete(void*, GameplayContext*, int32_t, uint32_t, uint32_t, StepResult*) { return ZARN_ENOTSUP; }
int no_result(void*, GameplayContext*, StepResult*) { return ZARN_ENOTSUP; }
int no_start(void*, GameplayContext*, int32_t, int32_t*, int32_t*, int32_t*) { return ZARN_ENOTSUP; }
int no_index(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }
int no_table(void*, GameplayContext*, int32_t, int32_t*, int32_t*) { return ZARN_ENOTSUP; }
int no_phase(void*, GameplayContext*, TravelPhaseWords*) { return ZARN_ENOTSUP; }
int no_mark(void*, GameplayContext*, uint32_t, uint32_t) { return ZARN_ENOTSUP; }
int no_out(void*, GameplayContext*, int32_t*) { return ZARN_ENOTSUP; }
int no_host_op(void*, ScriptHost*, uint32_t, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_host_finish(void*, ScriptHost*, uint32_t, StepResult*) { return ZARN_ENOTSUP; }
int no_player_step(void*, ScriptHost*, uint32_t, const RaceFlowHostStep*) { return ZARN_ENOTSUP; }
int no_next(void*, ScriptHost*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_busy(void*, ScriptHost*, int32_t*) { return ZARN_ENOTSUP; }
int no_script(void*, GameplayContext*, ScriptHost*, const RaceFlowHostStep*, int32_t*) { return ZARN_ENOTSUP; }
int no_command(void*, ScriptHost*, uint32_t, const RaceFlowHostStep*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_radius(void*, GameplayContext*, float) { return ZARN_ENOTSUP; }
int no_distance(void*, GameplayContext*, float*, int32_t*) { return ZARN_ENOTSUP; }
int no_open(void*, GameplayContext*, uint32_t, void**) { return ZARN_ENOTSUP; }
int no_close(void*, GameplayContext*, void*, int32_t*) { return ZARN_ENOTSUP; }
int no_rider(void*, GameplayContext*, const RiderStepContext*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_owner_done(void*, GameplayContext*, const void*, int32_t*) { return ZARN_ENOTSUP; }

// Callers use the entries without a null test, so a field added to TravelOps needs an entry here
// too. With this table, state 13's entry can get no further than phase 3, where waits_cancel
// returns ZARN_ENOTSUP.
const TravelOps kUnbuilt = {
    .context = nullptr,
    .streaming_read = no_words,
    .streaming_switch_clear = no_ctx,
    .sections_ready = no_course_out,
    .sections_load = no_load,
    .sections_complete = no_complete,
    .sections_finish_pending = no_result,
    .streaming_start = no_start,
    .streaming_cancel = no_ctx,
    .event_setup_apply = event_setup_apply,
    .event_record_load = no_index,
    .section10_set = section10_set,
    .event_count_set = event_count_set,
    .players_store = no_ctx,
    .course_table_entry = no_table,
    .phase_words = no_phase,
    .phase_load = no_ctx,
    .phase_mark = no_mark,
    .phase_step = no_ctx,
    .phase_entry_run = no_out,
    .phase_script_clear = no_ctx,
    .waits_cancel = no_ctx,
    .host_operation = no_host_op,
    .host_operation_finish = no_host_finish,
    .player_step_start = no_player_step,
    .player_command_start = no_command,
    .next_command = no_next,
    .player_busy = no_busy,
    .course_change_script = no_script,
    .end_commands_queue = no_index,
    .listener_place = no_radius,
    .listener_distance = no_distance,
    .menu_skin_busy = no_out,
    .screen_open = no_open,
    .screen_close = no_close,
    .lodge_leave = no_ctx,
    .rider_transport_step = no_rider,
    .rider_quiesce = no_out,
    .event_kind = event_kind,
    .event_setup = no_owner_done,
    .event_end = event_end,
    .event_ridden_last = event_ridden_last,
    .event_first_flag = no_out,
    .course_reset_run = reset_run,
    .course_reset_cancel = reset_cancel,
    .return_request = return_request,
    .return_cancel = return_cancel,
};

}  // namespace

// The table is constant and lives as long as the program, so the pointer may be kept and is not
// released.
const TravelOps* travel_ops_unbuilt(void) { return &kUnbuilt; }
