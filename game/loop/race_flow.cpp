/*
 * Keeps the game module's mode stack, lends the module's script host to gameplay blocks, and does
 * the bookkeeping for resumable teardowns. Script host and screen calls go through the RaceFlowOps
 * table that race_flow::flow picks, with kUnbuilt at the end as its fallback. Borrow, return and
 * host check judge the module's words and the host's counter together under the module mutex. A
 * borrowed slot has to be given back through gameplay_host_return, and a teardown slot runs from
 * slot_begin through slot_take to slot_finish. Skip requests are recorded as flags here, and
 * gameplay_pre_event_skip_check turns the pre-event one into a pending state change.
 */
#include "game/loop/race_flow.h"

#include <stdlib.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "game/loop/course_reset_internal.h"
#include "game/loop/race_flow_internal.h"
#include "host/common/status.h"
#include "host/platform/sync.h"

int game_module_mode_push(GameModule* m, uint32_t mode) {
  if (m == nullptr) return ZARN_EINVAL;
  // Depth is the index of the top entry, not a count, so the last depth that can still grow is
  // ENTRIES - 2: a push at depth 6 fills index 7, the last one. The mode is checked here because
  // it indexes mode_flags below.
  if (m->mode_depth > GAME_MODULE_MODE_ENTRIES - 2 || mode >= GAME_MODULE_MODES) return ZARN_ERANGE;
  m->mode_depth += 1;
  m->modes[m->mode_depth] = mode;
  m->flags = m->mode_flags[mode];
  return 0;
}

int game_module_mode_pop(GameModule* m) {
  if (m == nullptr) return ZARN_EINVAL;
  if (m->mode_depth == 0 || m->mode_depth >= GAME_MODULE_MODE_ENTRIES) return ZARN_ERANGE;
  // The entry that becomes the top is checked before anything is written, so a refused pop leaves
  // depth and flags as they were. The popped value stays in the array and is overwritten by the
  // next push.
  uint32_t below = m->modes[m->mode_depth - 1];
  if (below >= GAME_MODULE_MODES) return ZARN_ERANGE;
  m->mode_depth -= 1;
  m->flags = m->mode_flags[below];
  return 0;
}

int game_module_empty_text_ensure(GameModule* m) {
  if (m == nullptr) return ZARN_EINVAL;
  // Repeated calls keep the first allocation, so pointers already taken to the text stay valid.
  if (m->empty_text != nullptr) return 0;
  // One zeroed byte is a complete empty string, its terminator.
  char* text = static_cast<char*>(calloc(1, 1));
  if (text == nullptr) return ZARN_ENOMEM;
  m->empty_text = text;
  return 0;
}

// The first error wins in each word, and the two words latch independently: with *first at 0, an
// error of 5 is stored, and a later 16 leaves the 5 in place while error2 can still fill *second.
void gameplay_latch(int32_t* first, int32_t* second, int32_t error, int32_t error2) {
  if (error != 0 && *first == 0) *first = error;
  if (error2 != 0 && *second == 0) *second = error2;
}

namespace {

// The host's side of the borrow rule, under the module mutex.
int borrow_locked(GameplayContext* ctx, ScriptHost** slot, int busy_code, bool need_ready) {
  // The caller holds the module mutex. The module's own state is tested first, so busy_code wins
  // over the ZARN_ENODATA given for a missing or different host.
  GameModule* m = ctx->module;
  if (m->busy != nullptr || m->retiring != 0 || m->registered == 0) return busy_code;
  ScriptHost* host = m->script_host;
  if (host == nullptr || host != ctx->script_host) return ZARN_ENODATA;
  const RaceFlowOps* f = race_flow::flow(ctx);
  RaceFlowHostWords w = {};
  int rc = f->host_words(f->context, host, &w);
  if (rc != 0) return rc;
  // The host must be bound to this very context; matching pointers in module and context are not
  // enough.
  if (w.bound != ctx || (need_ready && w.ready == 0)) return ZARN_ENODATA;
  // Adding one to a full counter would wrap it to 0, and gameplay_host_return refuses a host whose
  // counter is 0.
  if (w.borrows == UINT32_MAX) return ZARN_EOVERFLOW;
  rc = f->host_borrow_add(f->context, host, 1);
  if (rc != 0) return rc;
  *slot = host;
  return 0;
}

}  // namespace

int gameplay_host_borrow(GameplayContext* ctx, ScriptHost** slot, int busy_code, bool need_ready) {
  if (ctx == nullptr || slot == nullptr || ctx->module == nullptr) return ZARN_ENODATA;
  // A filled slot already stands for one borrow; overwriting it would lose track of that borrow
  // and its count could not be returned through the slot.
  if (*slot != nullptr) return ZARN_EBUSY;
  int rc = platform_mutex_lock(&ctx->module->mutex);
  if (rc != 0) return rc;
  rc = borrow_locked(ctx, slot, busy_code, need_ready);
  int unlock = platform_mutex_unlock(&ctx->module->mutex);
  // An error from the borrow itself takes precedence; the unlock code shows only when the borrow
  // went through.
  return rc != 0 ? rc : unlock;
}

int gameplay_host_return(GameplayContext* ctx, ScriptHost** slot) {
  if (ctx == nullptr || slot == nullptr || ctx->module == nullptr || *slot == nullptr) return ZARN_EINVAL;
  GameModule* m = ctx->module;
  int rc = platform_mutex_lock(&m->mutex);
  if (rc != 0) return rc;
  const RaceFlowOps* f = race_flow::flow(ctx);
  RaceFlowHostWords w = {};
  // The slot is compared with the module's current host before the host's words are read, so a
  // pointer to a replaced host is not handed to the table.
  if (*slot != m->script_host) {
    rc = ZARN_EINVAL;
  } else {
    rc = f->host_words(f->context, *slot, &w);
    if (rc == 0 && w.borrows == 0) rc = ZARN_EINVAL;
    if (rc == 0) rc = f->host_borrow_add(f->context, *slot, -1);
    // The slot is emptied only after the count went down, so after a refused return it still names
    // the host and the call can be repeated.
    if (rc == 0) *slot = nullptr;
  }
  int unlock = platform_mutex_unlock(&m->mutex);
  return rc != 0 ? rc : unlock;
}

// Applies the conditions of a borrow with need_ready set, but takes nothing. The answer describes
// the moment the mutex was held, so a later borrow can still be refused.
int gameplay_script_host_check(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_ENODATA;
  if (ctx->teardown[GAMEPLAY_SLOT_RESULTS].active != 0) return ZARN_EBUSY;
  GameModule* m = ctx->module;
  if (m == nullptr || ctx->script_host == nullptr) return ZARN_ENODATA;
  int rc = platform_mutex_lock(&m->mutex);
  if (rc != 0) return rc;
  // Stays the answer for every condition below that is not met, including a busy or retiring
  // module, which a borrow reports with its busy_code instead.
  int answer = ZARN_ENODATA;
  if (m->busy == nullptr && m->retiring == 0 && m->registered != 0 && m->script_host == ctx->script_host) {
    const RaceFlowOps* f = race_flow::flow(ctx);
    RaceFlowHostWords w = {};
    rc = f->host_words(f->context, m->script_host, &w);
    if (rc != 0) {
      answer = rc;
    } else if (w.bound == ctx && w.ready != 0) {
      answer = w.borrows == UINT32_MAX ? ZARN_EOVERFLOW : 0;
    }
  }
  int unlock = platform_mutex_unlock(&m->mutex);
  // Here an unlock failure replaces the answer, the reverse of the order in gameplay_host_borrow.
  return unlock != 0 ? unlock : answer;
}

// Records the wish in the block of the current state and changes no state itself. State 14 without
// an active transport, or state 2 without an active pre-event block, falls through to
// ZARN_ENOTSUP.
int gameplay_skip_request(GameplayContext* ctx) {
  if (ctx == nullptr || ctx->ready == 0 || ctx->state_valid == 0 || ctx->entry != 0) return ZARN_ENOTSUP;
  if (ctx->replay_hold[0] != 0 || ctx->replay_hold[1] != 0) return ZARN_EBUSY;
  if (ctx->current == 14 && ctx->transport.active != 0) {
    ctx->transport.skip = 1;
    return 0;
  }
  if (ctx->current == 2 && ctx->pre_event.two_active != 0) {
    ctx->pre_event.skip = 1;
    return 0;
  }
  if (ctx->current == 1) {
    ctx->one_skip = 1;
    return 0;
  }
  return ZARN_ENOTSUP;
}

int gameplay_pre_event_skip_check(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  GameplayPreEventBlock& b = ctx->pre_event;
  // Valid only at stage 25 of an active pre-event block in state 2; at other stages the call is
  // refused even when a skip is recorded.
  if (b.two_active == 0 || b.two_stage != 25 || ctx->current != 2) return ZARN_EINVAL;
  const RaceFlowOps* f = race_flow::flow(ctx);
  if (b.screen != nullptr && f->pre_event_screen_busy(f->context, ctx, b.screen) != 0) return ZARN_EBUSY;
  const GameplaySuccessor next = ctx->successor[2];
  // Without a skip, or without a successor for state 2, the check still answers 0 and writes
  // nothing, so 0 does not mean that a transition was requested.
  if (b.skip == 1 && next.kind != 0) {
    // Written directly: the skip overrides whatever was requested.
    ctx->pending = next.kind;
    ctx->pending_arg = next.arg;
    // The simulation has its own copy of the pending state, which must agree with ctx->pending.
    ctx->sim.pending_transition = next.kind;
  }
  return 0;
}

namespace race_flow {

void hud_set(GameplayContext* ctx, uint8_t bits) {
  if (ctx->hud_flags != nullptr) ctx->hud_flags->flags |= bits;
}

void hud_clear(GameplayContext* ctx, uint8_t bits) {
  if (ctx->hud_flags == nullptr) return;
  // The complement is computed as an int, so the cast brings it back to eight bits: clearing 0x10
  // from 0x11 leaves 0x01.
  ctx->hud_flags->flags &= static_cast<uint8_t>(~bits);
  // Once the last bit is gone the companion word is reset as well; while another bit is set it is
  // kept.
  if (ctx->hud_flags->flags == 0) ctx->hud_flags->word = 0;
}

bool replay_busy(const GameplayContext* ctx) {
  // Without a replay manager the state reads as 0, which counts as not busy.
  uint32_t state = ctx->replay_manager ? *ctx->replay_manager : 0;
  return state >= 1 && state <= 9;
}

GameplayTeardownSlot* slot_begin(GameplayContext* ctx, uint32_t index, int32_t first_error) {
  GameplayTeardownSlot* s = &ctx->teardown[index];
  // Safe to call on each resumed teardown call: an active slot keeps its phase, index and
  // collected errors, and first_error counts only on the call that activates it.
  if (s->active == 0) {
    s->active = 1;
    s->phase = 0;
    s->index = 0;
    step_result_clear(&s->result);
    s->result.error = first_error;
  }
  return s;
}

bool slot_take(GameplayTeardownSlot* s, int rc, const StepResult& r) {
  // Both codes mean call again, so they are not latched as errors and r is not looked at.
  if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return false;
  // A failing rc stands in for r.error, while r.error2 is latched either way. An operation that
  // answers 0 with an error but done still 0 has its error kept and goes on.
  gameplay_latch(&s->result.error, &s->result.error2, rc != 0 ? rc : r.error, r.error2);
  return rc != 0 || r.done != 0;
}

int slot_finish(GameplayTeardownSlot* s, StepResult* out) {
  *out = s->result;
  out->done = 1;
  out->clean = (out->error == 0 && out->error2 == 0) ? 1u : 0u;
  // Saved first because the memset wipes the result too; it also clears active, so the next
  // slot_begin starts afresh.
  int second = s->result.error2;
  memset(s, 0, sizeof(*s));
  return second;
}

// Example: own 1, depth 2, modes[1] equal to own_mode, modes[2] equal to 2 and the pop flag set.
// Then top becomes 1, modes[0] is checked against below_max, and the depth drops from 2 to 0,
// removing both entries. Without the flag, top stays 2, differs from own, and the answer is
// ZARN_EBUSY with the stack untouched.
int mode_pop_back(GameplayContext* ctx, uint32_t own, uint32_t own_mode, uint32_t below_max, int below_code) {
  GameModule* m = ctx->module;
  uint32_t depth = m->mode_depth;
  if (depth < 1 || depth > GAME_MODULE_MODE_ENTRIES - 1) return ZARN_ERANGE;
  bool flagged = ctx->mode_pop != nullptr && *ctx->mode_pop != 0;
  // An overlay that raised its mode-2 entry above ours goes with ours: popping only its
  // entry would leave ours behind and the stack would grow by one per event.
  bool overlay_above = flagged && own >= 1 && depth == own + 1 && m->modes[depth] == 2 && m->modes[own] == own_mode;
  uint32_t top = overlay_above ? own : depth;
  if (top != own || m->modes[top] != own_mode) return ZARN_EBUSY;
  uint32_t below = m->modes[top - 1];
  if (below > below_max) return below_code;
  m->mode_depth = top - 1;
  m->flags = m->mode_flags[below];
  // The flag is consumed only after a successful pop, so a refused call finds it still set when it
  // is repeated.
  if (flagged) *ctx->mode_pop = 0;
  return 0;
}

int screen_command(GameplayContext* ctx, uint32_t identity, uint32_t command) {
  const RaceFlowOps* f = flow(ctx);
  RaceFlowScreen screen = {};
  int rc = f->ui_screen_find(f->context, ctx, identity, &screen);
  if (rc == ZARN_ENOENT || (rc == 0 && screen.screen == nullptr)) return 0;
  if (rc != 0) return rc;
  // The count must be above the slot number, so a table needs at least 23 handlers to contain slot
  // 22.
  if (screen.handlers == nullptr || screen.handler_count <= RACE_FLOW_SCREEN_COMMAND_SLOT ||
      screen.handlers[RACE_FLOW_SCREEN_COMMAND_SLOT] == nullptr) {
    return ZARN_ENOTSUP;
  }
  int error = 0;
  // An answer of 1 is success whatever was left in error; otherwise a zero error becomes ZARN_EIO,
  // so a failure cannot be returned as 0.
  if (screen.handlers[RACE_FLOW_SCREEN_COMMAND_SLOT](screen.screen, command, 0, &error) == 1) return 0;
  return error != 0 ? error : ZARN_EIO;
}

// The block's own entry is mode 1, and only mode 0 or 1 may lie beneath it.
int pre_event_pop(GameplayContext* ctx) { return mode_pop_back(ctx, ctx->pre_event.pushed_depth, 1, 1, ZARN_ENOTSUP); }

int view_count(GameplayContext* ctx, uint32_t* count) {
  const GameplayNeighbourOps* o = gops(ctx);
  uint32_t capacity = 0;
  *count = 0;
  int rc = o->view_count(o->context, ctx, count, &capacity);
  if (rc != 0) return rc;
  // On ZARN_ERANGE the count still holds the oversized value, so check the code before using it as
  // a loop bound.
  return *count > GAMEPLAY_MAX_VIEWS ? ZARN_ERANGE : 0;
}

}  // namespace race_flow

// The product table: the game data answers from its own service; the rest waits for the
// subsystems that own it.
namespace {

GameDataService* data_of(GameplayContext* g) {
  return g && g->module && g->module->links ? g->module->links->services.game_data : nullptr;
}
int section_require(void*, GameplayContext* g, uint32_t section) {
  GameDataService* d = data_of(g);
  return d ? game_data_require_section(d, section) : ZARN_ENODATA;
}
int data_context_set(void*, GameplayContext* g, uint32_t value) {
  GameDataService* d = data_of(g);
  if (d == nullptr) return ZARN_ENODATA;
  int error = 0;
  // game_data_set_context answers non-zero for success, the opposite of the table's convention, so
  // its result is turned round here.
  return game_data_set_context(d, value, &error) ? 0 : (error != 0 ? error : ZARN_EIO);
}
int data_state(void*, GameplayContext* g, void** profile, void** session_state) {
  *profile = nullptr;
  *session_state = nullptr;
  GameDataService* d = data_of(g);
  if (d == nullptr) return ZARN_ENODATA;
  ProfileState* p = nullptr;
  SessionState* s = nullptr;
  // The outputs are copied from locals that start null, whatever the return code is, so callers
  // need to look at the code as well.
  int rc = game_data_get_state(d, &p, &s);
  *profile = p;
  *session_state = s;
  return rc;
}

// These fillers leave their outputs untouched, so callers must rely on the code. One function
// serves several entries where the signatures match, as no_status does for filter_status and
// command_ring_empty.
int no_words(void*, ScriptHost*, RaceFlowHostWords*) { return ZARN_ENOTSUP; }
int no_add(void*, ScriptHost*, int32_t) { return ZARN_ENOTSUP; }
int no_slot_run(void*, ScriptHost*, uint32_t, const void*, int32_t*, StepResult*) { return ZARN_ENOTSUP; }
int no_slot_continue(void*, ScriptHost*, uint32_t, const void*, StepResult*) { return ZARN_ENOTSUP; }
int no_status(void*, ScriptHost*, uint32_t, int32_t*) { return ZARN_ENOTSUP; }
int no_query(void*, GameplayContext*, ScriptHost*, GameplayScriptQuery*) { return ZARN_ENOTSUP; }
int no_command(void*, ScriptHost*, uint32_t, const RaceFlowHostStep*, int32_t*, int32_t*, int32_t*) {
  return ZARN_ENOTSUP;
}
int no_hold(void*, ScriptHost*, uint32_t) { return ZARN_ENOTSUP; }
int no_release(void*, ScriptHost*, StepResult*) { return ZARN_ENOTSUP; }
int no_ctx(void*, GameplayContext*) { return ZARN_ENOTSUP; }
int no_ctx_int(void*, GameplayContext*, int32_t) { return ZARN_ENOTSUP; }
int no_sound(void*, GameplayContext*, AudioServices**) { return ZARN_ENOTSUP; }
int no_sound_return(void*, AudioServices*) { return ZARN_ENOTSUP; }
int no_lights(void*, AudioServices*, int32_t*) { return ZARN_ENOTSUP; }
int no_lights_finish(void*, AudioServices*, StepResult*) { return ZARN_ENOTSUP; }
// The sound system's race quiesce, over the course reset's sound neighbours.
AudioServices* sound_of(GameplayContext* g) {
  return g && g->module && g->module->links ? g->module->links->sound_system : nullptr;
}
int race_quiesce(void*, GameplayContext* g, const void* owner, int32_t* in_progress, StepResult* out) {
  // Uses the reset neighbours rather than this table's context, and takes the address of the
  // session inside g, so g must not be null even though sound_of accepts that.
  return sound_race_quiesce(course_reset::reset_ops(g), sound_of(g), &g->session, owner, in_progress, out);
}
int race_quiesce_finish(void*, GameplayContext* g, const void* owner, StepResult* out) {
  return sound_race_quiesce_finish(course_reset::reset_ops(g), sound_of(g), owner, out);
}
int no_open(void*, GameplayContext*, void**) { return ZARN_ENOTSUP; }
int no_close(void*, GameplayContext*, void*, StepResult*) { return ZARN_ENOTSUP; }
// Answers not busy instead of an error, because gameplay_pre_event_skip_check treats any non-zero
// answer as a busy screen and would hold the skip back.
int never_busy(void*, GameplayContext*, void*) { return 0; }
int no_variant(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }
// ZARN_ENOENT rather than ZARN_ENOTSUP lets screen_command treat the screen as absent and answer
// 0.
int no_find(void*, GameplayContext*, uint32_t, RaceFlowScreen* out) {
  memset(out, 0, sizeof(*out));
  return ZARN_ENOENT;
}
int no_view(void*, GameplayContext*, uint32_t, RaceFlowCameraView*) { return ZARN_ENOTSUP; }
int no_mark(void*, GameplayContext*, uint32_t, uint32_t, uint8_t) { return ZARN_ENOTSUP; }
int no_mode(void*, GameplayContext*, uint32_t, void**) { return ZARN_ENOTSUP; }
int no_restart(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }
int no_push(void*, GameplayContext*, uint32_t, void*, uint32_t) { return ZARN_ENOTSUP; }
int no_start(void*, GameplayContext*, void*, uint32_t) { return ZARN_ENOTSUP; }
int no_shot(void*, GameplayContext*, uint32_t, StepResult*) { return ZARN_ENOTSUP; }
int no_pair_setup(void*, GameplayContext*, const RiderStepContext*, RiderPairRecord*) { return ZARN_ENOTSUP; }
int no_listener(void*, GameplayContext*, uint32_t) { return ZARN_ENOTSUP; }

// Designated initialisers must follow the declaration order of RaceFlowOps, so a new member goes
// at the same place in both. The functions ignore their context argument, which is why it can be
// null.
const RaceFlowOps kUnbuilt = {
    .context = nullptr,
    .host_words = no_words,
    .host_borrow_add = no_add,
    .slot_run = no_slot_run,
    .slot_continue = no_slot_continue,
    .filter_status = no_status,
    .results_query = no_query,
    .command_ring_empty = no_status,
    .command_start = no_command,
    .hold_set = no_hold,
    .release_resources = no_release,
    .course_script_begin = no_ctx,
    .course_script_end = no_ctx,
    .replay_end_request = no_ctx,
    .replay_restart = no_ctx_int,
    .replay_results_flag_set = no_ctx,
    .replay_control_close = no_ctx,
    .section_require = section_require,
    .data_context_set = data_context_set,
    .data_state = data_state,
    .sound_borrow_requests = no_sound,
    .sound_return_requests = no_sound_return,
    .lights_sound_step = no_lights,
    .lights_sound_finish = no_lights_finish,
    .race_quiesce = race_quiesce,
    .race_quiesce_finish = race_quiesce_finish,
    .pre_event_screen_open = no_open,
    .pre_event_screen_close = no_close,
    .pre_event_screen_busy = never_busy,
    .overlay_restore_view = no_ctx,
    .run_results_open = no_variant,
    .ui_close_all = no_ctx,
    .ui_screen_find = no_find,
    .camera_view_read = no_view,
    .camera_view_mark = no_mark,
    .camera_mode_create = no_mode,
    .camera_stack_restart = no_restart,
    .camera_mode_push = no_push,
    .camera_mode_start = no_start,
    .camera_shot_release = no_shot,
    .rider_pair_setup = no_pair_setup,
    .rider_pair_step = no_pair_setup,
    .listener_clear = no_listener,
    .reset = nullptr,
    .travel = nullptr,
};

}  // namespace

// The table is constant and lives as long as the program, so callers may keep the pointer and must
// not free it.
const RaceFlowOps* race_flow_ops_unbuilt(void) { return &kUnbuilt; }
