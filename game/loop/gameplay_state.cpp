/*
 * Runs the gameplay state machine, one step per call. gameplay_tick_step checks the binding and
 * the thread, then gameplay_state_step resumes a sequence already in progress or, failing that,
 * runs the frame of the current state. A change of state takes two parts:
 * gameplay_request_transition posts a pending kind, and a later dispatch starts the matching
 * entry, often within the same step. The entries themselves are reached through the context's
 * table of operations; gameplay_entry_begin and gameplay_entry_end mark their span, during which
 * new requests are refused. A context has to go through setup, then bind, before it can be
 * stepped.
 */
#include "game/loop/gameplay_state.h"

#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/game_tick.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

namespace {

// A context without a table falls back to the unbuilt one, not to the installed one; only
// gameplay_context_setup picks up the installed table.
const GameplayNeighbours* table(const GameplayContext* ctx) {
  return ctx->neighbours ? ctx->neighbours : gameplay_neighbours_unbuilt();
}

int run(GameplayContext* ctx, GameplayEntryOp op, uint32_t arg = 0) {
  const GameplayEntryOps* e = table(ctx)->entries;
  return e->run(e->context, ctx, op, arg);
}

bool in_progress(GameplayContext* ctx, GameplayEntryOp op) {
  const GameplayEntryOps* e = table(ctx)->entries;
  return e->in_progress(e->context, ctx, op) != 0;
}

// Any one of the four words is enough to hold: both the step and new transition requests are then
// refused as busy.
bool replay_held(const GameplayContext* ctx) {
  return ctx->replay_hold[0] != 0 || ctx->replay_hold[1] != 0 || ctx->replay_restore_hold[0] != 0 ||
         ctx->replay_restore_hold[1] != 0;
}

// Reads through the module without checks, so callers first make sure that the module and its host
// are not null.
bool on_owner(const GameplayContext* ctx) { return host_context_is_owner(ctx->module->host) != 0; }

bool phase_flags(const GameplayContext* ctx) {
  return ctx->course_phase_active != 0 || ctx->course_phase_request != 0;
}

// The race entry's phases lie in two separate ranges, 100 to 105 here and 1 to 7 below.
// gameplay_state_step resumes the late range before the start gate and the start lights, and the
// early range after them.
bool race_entry_late(const GameplayContext* ctx) {
  return ctx->race_entry_phase >= 100 && ctx->race_entry_phase <= 105;
}

bool race_entry_early(const GameplayContext* ctx) {
  return ctx->race_entry_phase >= 1 && ctx->race_entry_phase <= 7;
}

// Starts the entry of a pending kind from a list of (kind, op); 0 for nothing pending,
// 129 for a kind the list lacks.
struct KindOp {
  uint32_t kind;
  GameplayEntryOp op;
};

// Reads the pending kind at the time of the call, so a transition posted by the frame that has
// just run starts in the same step. It does not clear the kind; gameplay_entry_begin does that
// once the entry takes over.
template <size_t N>
int dispatch(GameplayContext* ctx, const KindOp (&list)[N]) {
  if (ctx->pending == 0) return 0;
  for (const KindOp& k : list) {
    if (k.kind == ctx->pending) return run(ctx, k.op, ctx->pending_arg);
  }
  return ZARN_ENOTSUP;
}

// The common gate before an entry: 1 to go on; 0 with rc 0 while a pad is missing.
#define HELD(ctx)                                  \
  do {                                             \
    int32_t held_ = 0;                             \
    int gate_ = gameplay_common_gate(ctx, &held_); \
    if (gate_ != 0) return gate_;                  \
    if (held_ != 0) return 0;                      \
  } while (0)

// The frame for a context with no valid state and for state 11, where the course phase does the
// work. Other valid states also land here when their own block is inactive, and they get 129
// unless a busy word answers first.
int course_phase_tail(GameplayContext* ctx) {
  if (ctx->entry != 0 || ctx->select_phase != 0 || ctx->overlay_closing != 0) return ZARN_EBUSY;
  if (ctx->state_valid != 0 && ctx->current != 11) return ZARN_ENOTSUP;
  if (ctx->pending != 10 && ctx->pending != 0) return ZARN_ENOTSUP;
  // HELD returns from the enclosing function, with 0 when a pad is missing, so nothing below runs
  // and the pending kind stays for a later step.
  HELD(ctx);
  int rc = 0;
  if (ctx->state_valid != 0) {
    rc = run(ctx, GAMEPLAY_OP_STATE11_FRAME);
    if (rc != 0) return rc;
  }
  if (ctx->course_phase_request != 0) {
    if (ctx->course_phase_request != 10) return ZARN_ENOTSUP;
    rc = run(ctx, GAMEPLAY_OP_COURSE_PHASE_ACCEPT);
    // Without a new request, an active phase is still accepted again until its state reaches 6.
    if (rc != 0) return rc;
  } else if (ctx->course_phase_active != 0 && ctx->course_phase != nullptr && ctx->course_phase->state != 6) {
    rc = run(ctx, GAMEPLAY_OP_COURSE_PHASE_ACCEPT);
    if (rc != 0) return rc;
  }
  // Read only after the accept, which may have changed it. With no valid state, pending 10 and a
  // request of 10, one step can accept, run the phase's frame and then start the state 10 entry.
  if (ctx->course_phase_active == 0) return 0;
  if (ctx->course_phase_kind != 10) return ZARN_ENOTSUP;
  rc = run(ctx, GAMEPLAY_OP_COURSE_PHASE_FRAME);
  if (rc != 0) return rc;
  if (ctx->pending == 10) return run(ctx, GAMEPLAY_OP_COURSE_PHASE_ENTRY);
  return 0;
}

// Steps the gate and, once it has stopped running, starts what is pending. Kinds 1 and 5, which
// state 3 itself can start, are not in this list and answer 129 here.
int start_gate_tail(GameplayContext* ctx) {
  int rc = run(ctx, GAMEPLAY_OP_START_GATE);
  if (rc != 0) return rc;
  if (ctx->start_gate.running != 0) return 0;
  static const KindOp kAfter[] = {{4, GAMEPLAY_OP_RACE_ENTRY},
                                  {6, GAMEPLAY_OP_LEAVE},
                                  {14, GAMEPLAY_OP_TRANSPORT_ENTRY},
                                  {15, GAMEPLAY_OP_STATE15_ENTRY}};
  return dispatch(ctx, kAfter);
}

// Each state starts only the kinds in its own list, and any other pending kind answers 129. Where
// a state has a frame operation, it runs before the dispatch, so the list also covers what that
// frame posts.
int state_frame(GameplayContext* ctx) {
  switch (ctx->current) {
    case 1: {
      // A pre-event under way goes on ahead of the busy check and the pad gate, so neither can
      // stall it halfway.
      if (ctx->pre_event.two_active != 0) return run(ctx, GAMEPLAY_OP_PRE_EVENT);
      if (ctx->entry != 0 || ctx->overlay_closing != 0) return ZARN_EBUSY;
      // The pending kind is checked before the frame, so an unsupported one is refused without
      // state 1 advancing.
      uint32_t k = ctx->pending;
      if ((k != 0 && k != 2 && k != 14 && k != 15) || phase_flags(ctx)) return ZARN_ENOTSUP;
      HELD(ctx);
      int rc = run(ctx, GAMEPLAY_OP_STATE1_FRAME);
      if (rc != 0) return rc;
      static const KindOp kOne[] = {
          {2, GAMEPLAY_OP_PRE_EVENT}, {14, GAMEPLAY_OP_TRANSPORT_ENTRY}, {15, GAMEPLAY_OP_STATE15_ENTRY}};
      return dispatch(ctx, kOne);
    }
    case 2: {
      // The pre-event setup owns stages up to 24; the skip check and the transitions open from
      // stage 25.
      if (ctx->pre_event.two_stage <= 24) return run(ctx, GAMEPLAY_OP_PRE_EVENT);
      // State 13 is entered before the pad gate, so a missing pad does not keep it from starting.
      // State 3 does the same.
      if (ctx->pending == 13) return run(ctx, GAMEPLAY_OP_STATE13_ENTRY, ctx->pending_arg);
      HELD(ctx);
      int rc = run(ctx, GAMEPLAY_OP_PRE_EVENT_SKIP);
      if (rc != 0) return rc;
      static const KindOp kTwo[] = {{1, GAMEPLAY_OP_RETURN_TO_ONE},     {3, GAMEPLAY_OP_START_LIGHTS},
                                    {4, GAMEPLAY_OP_RACE_ENTRY},        {6, GAMEPLAY_OP_LEAVE},
                                    {14, GAMEPLAY_OP_TRANSPORT_ENTRY}, {15, GAMEPLAY_OP_STATE15_ENTRY}};
      return dispatch(ctx, kTwo);
    }
    case 3: {
      if (ctx->pending == 13) return run(ctx, GAMEPLAY_OP_STATE13_ENTRY, ctx->pending_arg);
      if (ctx->entry != 0 || ctx->overlay_closing != 0) return ZARN_EBUSY;
      if (phase_flags(ctx)) return ZARN_ENOTSUP;
      HELD(ctx);
      // The gate is run only while nothing is pending; a transition already posted goes straight
      // to its entry. The dispatch below then also serves a kind posted during the gate's run.
      if (ctx->pending == 0) {
        int rc = run(ctx, GAMEPLAY_OP_START_GATE);
        if (rc != 0) return rc;
      }
      static const KindOp kThree[] = {{1, GAMEPLAY_OP_RETURN_TO_ONE},     {4, GAMEPLAY_OP_RACE_ENTRY},
                                      {5, GAMEPLAY_OP_FINISH},            {6, GAMEPLAY_OP_LEAVE},
                                      {14, GAMEPLAY_OP_TRANSPORT_ENTRY}, {15, GAMEPLAY_OP_STATE15_ENTRY}};
      return dispatch(ctx, kThree);
    }
    case 4: {
      // Only arguments 1 and 2 may return to state 1, and they do so ahead of the busy check and
      // the pad gate. Pending 1 with argument 3 falls through to the list, which lacks kind 1, and
      // ends in 129.
      if (ctx->pending == 1 && (ctx->pending_arg == 1 || ctx->pending_arg == 2)) {
        return run(ctx, GAMEPLAY_OP_RETURN_TO_ONE, ctx->pending_arg);
      }
      if (ctx->entry != 0 || ctx->overlay_closing != 0) return ZARN_EBUSY;
      if (phase_flags(ctx)) return ZARN_ENOTSUP;
      HELD(ctx);
      static const KindOp kFour[] = {{5, GAMEPLAY_OP_FINISH},
                                     {6, GAMEPLAY_OP_LEAVE},
                                     {14, GAMEPLAY_OP_TRANSPORT_ENTRY},
                                     {15, GAMEPLAY_OP_STATE15_ENTRY}};
      return dispatch(ctx, kFour);
    }
    case 5: {
      if (ctx->results.active == 0) return course_phase_tail(ctx);
      HELD(ctx);
      int rc = run(ctx, GAMEPLAY_OP_RESULTS);
      if (rc != 0) return rc;
      static const KindOp kFive[] = {{7, GAMEPLAY_OP_STATE7_ENTRY}, {12, GAMEPLAY_OP_STATE12_ENTRY}};
      return dispatch(ctx, kFive);
    }
    case 6:
      // State 6 has no frame of its own: its one way on is the course phase entry, and even a step
      // with nothing pending answers 129.
      if (ctx->entry != 0 || ctx->pending != 10) return ZARN_ENOTSUP;
      HELD(ctx);
      return run(ctx, GAMEPLAY_OP_COURSE_PHASE_ENTRY);
    case 7: {
      if (ctx->state7.active == 0) return course_phase_tail(ctx);
      HELD(ctx);
      // Posting here and dispatching just below starts the transport entry in the same step, with
      // argument 2. A refused request ends the step with its code.
      if (ctx->state7.to_transport != 0) {
        int rc = gameplay_request_transition(ctx, 14, 2);
        if (rc != 0) return rc;
      }
      static const KindOp kSeven[] = {
          {6, GAMEPLAY_OP_LEAVE}, {13, GAMEPLAY_OP_STATE13_ENTRY}, {14, GAMEPLAY_OP_TRANSPORT_ENTRY}};
      return dispatch(ctx, kSeven);
    }
    case 10: {
      // Anything but pending 4 with argument 0 goes back to state 1, an empty pending kind
      // included.
      if (!(ctx->pending == 4 && ctx->pending_arg == 0)) return run(ctx, GAMEPLAY_OP_RETURN_TO_ONE, ctx->pending_arg);
      HELD(ctx);
      int rc = run(ctx, GAMEPLAY_OP_COURSE_PHASE_FRAME);
      if (rc != 0) return rc;
      // Tested again because the course phase frame may have changed the pending kind or its
      // argument.
      if (ctx->pending == 4 && ctx->pending_arg == 0) return run(ctx, GAMEPLAY_OP_RACE_ENTRY, 0);
      return ZARN_ENOTSUP;
    }
    case 11: {
      // Without a pending 14 the tail runs the state 11 frame itself, so this branch must not run
      // it first.
      if (ctx->pending != 14) return course_phase_tail(ctx);
      HELD(ctx);
      int rc = run(ctx, GAMEPLAY_OP_STATE11_FRAME);
      if (rc != 0) return rc;
      return ctx->pending == 14 ? run(ctx, GAMEPLAY_OP_TRANSPORT_ENTRY, ctx->pending_arg) : 0;
    }
    case 12: {
      HELD(ctx);
      if (ctx->script_host == nullptr) return ZARN_ENODATA;
      const GameplayNeighbourOps* o = table(ctx)->ops;
      // Starts at -1, which matches neither of the statuses that end the state.
      int32_t status = -1;
      int rc = o->script_player_status(o->context, ctx->script_host, 0, &status);
      if (rc != 0) return rc;
      // Setup gives state 12 the successor 7, so status 5 or 0 posts 7 and the dispatch below
      // enters state 7 in the same step. A successor changed to another kind would post but then
      // answer 129, as the list holds only 7.
      if ((status == 5 || status == 0) && ctx->successor[12].kind != 0) {
        rc = gameplay_request_transition(ctx, ctx->successor[12].kind, 0);
        if (rc != 0) return rc;
      }
      static const KindOp kTwelve[] = {{7, GAMEPLAY_OP_STATE7_ENTRY}};
      return dispatch(ctx, kTwelve);
    }
    case 14: {
      if (ctx->transport.active == 0) return course_phase_tail(ctx);
      HELD(ctx);
      int rc = run(ctx, GAMEPLAY_OP_TRANSPORT_FRAME);
      if (rc != 0) return rc;
      // Kind 14 is in its own state's list, so one transport can lead directly to another.
      static const KindOp kFourteen[] = {{4, GAMEPLAY_OP_RACE_ENTRY},
                                         {6, GAMEPLAY_OP_LEAVE},
                                         {14, GAMEPLAY_OP_TRANSPORT_ENTRY},
                                         {15, GAMEPLAY_OP_STATE15_ENTRY}};
      return dispatch(ctx, kFourteen);
    }
    case 15: {
      if (ctx->state15.active == 0) return course_phase_tail(ctx);
      HELD(ctx);
      int rc = run(ctx, GAMEPLAY_OP_STATE15_FRAME);
      if (rc != 0) return rc;
      static const KindOp kFifteen[] = {{1, GAMEPLAY_OP_RETURN_TO_ONE}};
      return dispatch(ctx, kFifteen);
    }
    // States without a frame here, such as 8, and state 13 when its block is inactive. The tail
    // accepts only state 11 among valid states, so these are refused.
    default:
      return course_phase_tail(ctx);
  }
}

}  // namespace

// Writes only the starting values below; a table or race operations the caller has already put in
// the context are kept. A second call answers busy and changes nothing.
int gameplay_context_setup(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (ctx->initialised != 0) return ZARN_EBUSY;
  ctx->pause_port = -1;
  ctx->mode = 4;
  ctx->mode_completion = {2, 0};
  ctx->results_sub_state = 2;
  ctx->results_countdown = 0;
  ctx->transport.target = 23;
  ctx->transport.step = 0;
  ctx->state13.sub_state = 0;
  // Indexed by state, giving the kind that follows it: state 5 leads to 7 and state 13 to 1. Zero
  // means no successor, as for state 10.
  static const uint32_t kSuccessor[GAMEPLAY_STATES] = {0, 2, 3, 4, 5, 7, 8, 8, 11, 10, 0, 10, 7, 1, 4, 10, 4};
  for (uint32_t s = 0; s < GAMEPLAY_STATES; ++s) ctx->successor[s] = {kSuccessor[s], 0};
  if (ctx->neighbours == nullptr) ctx->neighbours = gameplay_neighbours();
  // Has to follow the choice of the table, since the default race operations come out of it. They
  // may still be null afterwards.
  if (ctx->race_ops == nullptr) ctx->race_ops = ctx->neighbours->race;
  // The course slots start open with no course row of the game flow.
  ctx->course_slots.course_row = GAMEPLAY_COURSE_ROW_NONE;
  ctx->course_slots.open = 1;
  ctx->initialised = 1;
  return 0;
}

int gameplay_context_bind(GameplayContext* ctx, GameModule* module) {
  // The slots are opened by setup, so this refuses a context that has not been set up.
  if (ctx == nullptr || module == nullptr || ctx->course_slots.open == 0) return ZARN_EINVAL;
  // One context belongs to one module, and a presentation bound to something else also blocks it.
  // Binding the same pair again passes. All of this is tested before the first write, so a refused
  // bind leaves both sides as they were.
  if ((ctx->module != nullptr && ctx->module != module) ||
      (module->gameplay_context != nullptr && module->gameplay_context != ctx) ||
      (module->presentation != nullptr && module->presentation != ctx)) {
    return ZARN_EBUSY;
  }
  ctx->module = module;
  module->gameplay_context = ctx;
  // The race flow's HUD bits are the module's, which the HUD update reads.
  if (ctx->hud_flags == nullptr) ctx->hud_flags = &module->hud_flags;
  ctx->bound = 1;
  return 0;
}

// Only posts the kind; whether the current state can take it shows later, in the dispatch. A
// second request before then replaces the first.
int gameplay_request_transition(GameplayContext* ctx, uint32_t kind, uint32_t arg) {
  if (ctx == nullptr || ctx->ready == 0) return ZARN_EINVAL;
  // Each of these words marks a sequence under way that has yet to finish with the state words, so
  // a new kind must not be slipped in beneath it.
  if (replay_held(ctx) || ctx->entry != 0 || ctx->overlay_closing != 0 || ctx->select_phase != 0 ||
      ctx->one_entry_phase != 0 || ctx->one_stage != 0 || ctx->start_gate.phase != 0 ||
      ctx->race_entry_phase != 0 || ctx->leave_phase != 0) {
    return ZARN_EBUSY;
  }
  ctx->pending = kind;
  ctx->pending_arg = arg;
  // A second copy of the pending kind for the simulation; gameplay_entry_begin clears both
  // together.
  ctx->sim.pending_transition = kind;
  return 0;
}

int gameplay_common_gate(GameplayContext* ctx, int32_t* held) {
  *held = 0;
  const GameplayNeighbourOps* o = table(ctx)->ops;
  int32_t present = 0;
  // The peek is made for its code: a failure stops the step, while the value in present is not
  // looked at.
  int rc = o->data_peek(o->context, ctx, 7, &present);
  if (rc != 0) return rc;
  GameplayModuleWords w;
  memset(&w, 0, sizeof(w));
  rc = o->module_words(o->context, ctx, &w);
  if (rc != 0) return rc;
  // The controller override lifts the hold, so lost pads matter only while it is 0.
  if (w.controller_override == 0 && ctx->lost_pads != 0) *held = 1;
  return 0;
}

// Clears the pending kind and its argument, so an entry that needs the argument must read it
// first. The caller passes previous_valid because state_valid is set to 1 here and the old value
// is lost.
void gameplay_entry_begin(GameplayContext* ctx, uint32_t state, uint32_t previous_valid) {
  ctx->previous = ctx->current;
  ctx->previous_valid = previous_valid;
  ctx->current = state;
  ctx->state_valid = 1;
  ctx->pending = 0;
  ctx->pending_arg = 0;
  ctx->sim.pending_transition = 0;
  ctx->entry = 1;
  ctx->entry_phase = 0;
}

int gameplay_entry_layout(GameplayContext* ctx, uint32_t layout, int max_error) {
  const GameplayNeighbourOps* o = table(ctx)->ops;
  uint32_t count = 0, capacity = 0;
  int rc = o->view_count(o->context, ctx, &count, &capacity);
  if (rc != 0) return rc;
  // Checked before the count is used: more views than the fixed maximum or the set's own capacity
  // answers 34.
  if (count > GAMEPLAY_MAX_VIEWS || count > capacity) return ZARN_ERANGE;
  int32_t view = 0;
  // View 0 is used unless there are exactly two views; then the second view's player decides. A
  // negative player index returns max_error, the code chosen by the caller.
  if (count == 2) {
    rc = o->view_player(o->context, ctx, &view);
    if (rc != 0) return rc;
    if (view < 0) return max_error;
  }
  uint32_t replay = ctx->replay_manager ? *ctx->replay_manager : 0;
  rc = o->camera_view_set_layout(o->context, ctx, layout, replay, view);
  // The phase moves on only when the layout was set, so after a failure the entry is still at its
  // earlier phase.
  if (rc == 0) ctx->entry_phase = 1;
  return rc;
}

void gameplay_entry_end(GameplayContext* ctx) {
  ctx->entry = 0;
  ctx->entry_phase = 0;
}

// The order of the tests is the priority: sequences in progress come before the current state's
// frame, and at most one branch is taken per call.
int gameplay_state_step(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (gameplay_async_busy(ctx) || replay_held(ctx) || ctx->course_stage != 0) return ZARN_EBUSY;
  // A suspended step succeeds without doing anything, but only after the busy tests, so a hold is
  // still reported.
  if (ctx->step_suspend != 0) return 0;
  if (ctx->ready == 0) return ZARN_EINVAL;
  if (ctx->module == nullptr || ctx->module->links == nullptr || ctx->module->links->services.game_data == nullptr ||
      ctx->streaming == nullptr || ctx->world_holder_link == nullptr || ctx->replay_manager == nullptr) {
    return ZARN_EINVAL;
  }
  // 3, 4: the state-16 entry and the states before any entry.
  if (ctx->state16.active != 0) return run(ctx, GAMEPLAY_OP_STATE16_ENTRY);
  if (ctx->state_valid == 0 && ctx->pending == 16) return run(ctx, GAMEPLAY_OP_STATE16_ENTRY, ctx->pending_arg);
  if (ctx->state_valid != 0 && ctx->current == 16) {
    // State 16 resumes its late race entry and its leaving here, before the general tests further
    // down and ahead of the pad gate.
    if (race_entry_late(ctx)) return run(ctx, GAMEPLAY_OP_RACE_ENTRY, ctx->race_entry_arg);
    if (ctx->leave_phase != 0) return run(ctx, GAMEPLAY_OP_LEAVE);
    if (ctx->entry != 0) return ZARN_EBUSY;
    HELD(ctx);
    static const KindOp kSixteen[] = {{6, GAMEPLAY_OP_LEAVE}, {4, GAMEPLAY_OP_RACE_ENTRY}};
    return dispatch(ctx, kSixteen);
  }
  // 6..10: entries in progress.
  static const GameplayEntryOp kContinued[] = {GAMEPLAY_OP_CONTINUE_STATE7, GAMEPLAY_OP_CONTINUE_STATE12,
                                               GAMEPLAY_OP_CONTINUE_STATE5, GAMEPLAY_OP_CONTINUE_STATE15,
                                               GAMEPLAY_OP_CONTINUE_STATE14};
  // The first entry found in progress takes the whole step, so the order of the list decides if
  // several phases are set.
  for (GameplayEntryOp op : kContinued) {
    if (in_progress(ctx, op)) return run(ctx, op);
  }
  if (ctx->leave_phase != 0) return run(ctx, GAMEPLAY_OP_LEAVE);
  if (ctx->state13.entry_phase != 0) return run(ctx, GAMEPLAY_OP_STATE13_ENTRY, ctx->pending_arg);
  if (ctx->state_valid != 0 && ctx->current == 13) {
    if (ctx->one_entry_phase != 0) return run(ctx, GAMEPLAY_OP_RETURN_TO_ONE, ctx->pending_arg);
    if (ctx->state13.active != 0) {
      if (ctx->state13.sub_state <= 2) {
        // Pads are checked only at step 0; once a state 13 frame sequence has begun, a missing pad
        // does not stop it midway.
        if (ctx->state13.step == 0) HELD(ctx);
        return run(ctx, GAMEPLAY_OP_STATE13_FRAME);
      }
      HELD(ctx);
      ctx->frame_counter += 1;
      const GameplayNeighbourOps* o = table(ctx)->ops;
      int32_t present = 0;
      int rc = o->data_peek(o->context, ctx, 0, &present);
      if (rc != 0) return rc;
      if (present == 0) return ZARN_ENODATA;
      // Past sub-state 2 the state is over: it posts kind 1 with argument 3 and runs the return at
      // once, without waiting for the next step.
      rc = gameplay_request_transition(ctx, 1, 3);
      if (rc != 0) return rc;
      return run(ctx, GAMEPLAY_OP_RETURN_TO_ONE, 3);
    }
  }
  if (race_entry_late(ctx)) return run(ctx, GAMEPLAY_OP_RACE_ENTRY, ctx->race_entry_arg);
  // 11: the start gate aside, the entries in progress, then the state's own frame.
  if (ctx->start_gate.running != 0) return start_gate_tail(ctx);
  if (ctx->start_lights.running != 0) return run(ctx, GAMEPLAY_OP_START_LIGHTS);
  if (race_entry_early(ctx)) return run(ctx, GAMEPLAY_OP_RACE_ENTRY, ctx->race_entry_arg);
  // Only the entry of state 10 can be resumed this way; in_entry tells it from other uses of the
  // entry word.
  if (ctx->entry != 0 && ctx->current == 10 && ctx->course_phase != nullptr && ctx->course_phase->in_entry != 0) {
    return run(ctx, GAMEPLAY_OP_COURSE_PHASE_ENTRY);
  }
  if (ctx->one_entry_phase != 0) return run(ctx, GAMEPLAY_OP_RETURN_TO_ONE, ctx->pending_arg);
  if (ctx->state_valid != 1) return course_phase_tail(ctx);
  return state_frame(ctx);
}

int gameplay_tick_step(GameplayContext* ctx) {
  if (gameplay_async_busy(ctx)) return ZARN_EBUSY;
  if (ctx == nullptr || ctx->initialised == 0 || ctx->module == nullptr || ctx->module->links == nullptr ||
      ctx->module->links->services.game_data == nullptr || ctx->ready == 0) {
    return ZARN_EINVAL;
  }
  // Either closing word stops the tick as busy before the thread is checked.
  if (ctx->closing[0] != 0 || ctx->closing[1] != 0) return ZARN_EBUSY;
  if (ctx->module->host == nullptr || !on_owner(ctx)) return ZARN_EPERM;
  if (ctx->state_valid == 0) {
    // Before the first valid state only two starts are taken: 16 with no course phase flags, or 10
    // with one of them set. Pending 16 together with a course phase request of 10, for instance,
    // answers 129.
    bool phase_clear = !phase_flags(ctx);
    bool takes = (ctx->pending == 16 && phase_clear) || (ctx->pending == 10 && !phase_clear);
    if (!takes) return ZARN_ENOTSUP;
  }
  // In state 4 with nothing pending or in progress there is no frame to run, so the step ends with
  // the section 7 peek and its code, and gameplay_state_step is not called.
  if (ctx->current == 4 && ctx->pending == 0 && !phase_flags(ctx) && ctx->entry == 0 && ctx->race_entry_phase == 0 &&
      ctx->switch_phase == 0 && ctx->select_phase == 0) {
    const GameplayNeighbourOps* o = table(ctx)->ops;
    int32_t present = 0;
    return o->data_peek(o->context, ctx, 7, &present);
  }
  return gameplay_state_step(ctx);
}

namespace {

int input_check(GameplayContext* ctx, int32_t* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = 0;
  if (ctx == nullptr || ctx->initialised == 0 || ctx->module == nullptr || ctx->module->host == nullptr) {
    return ZARN_EINVAL;
  }
  if (!on_owner(ctx)) return ZARN_EPERM;
  // A null pointer counts as no finish pending; a nonzero word behind it turns input away with
  // 129, and out stays 0.
  if (ctx->pending_finish != nullptr && *ctx->pending_finish != 0) return ZARN_ENOTSUP;
  *out = 1;
  return 0;
}

}  // namespace

// Gives the same answer as gameplay_input_consume: both go through input_check, which writes only
// out.
int gameplay_input_gate(GameplayContext* ctx, int32_t* out) { return input_check(ctx, out); }

int gameplay_input_consume(GameplayContext* ctx, int32_t* out) { return input_check(ctx, out); }

int gameplay_state16_clean(const GameplayContext* ctx) {
  if (ctx == nullptr) return 0;
  const GameplayState16Block& b = ctx->state16;
  // The flag alone is not enough: any latched error among the three makes the answer 0, as does a
  // null context.
  return b.clean != 0 && b.errors[0] == 0 && b.errors[1] == 0 && b.errors[2] == 0 ? 1 : 0;
}

// Tells whether a rider's trick input is to be ignored: 0 only in a valid state 4, otherwise 1. On
// failure ignore is not written, so the caller must look at the code first.
int gameplay_trick_gate(const GameplayContext* ctx, const Rider* rider, int32_t selection, int32_t* ignore) {
  if (ctx == nullptr || rider == nullptr || ignore == nullptr) return ZARN_EINVAL;
  if (ctx->initialised == 0 || ctx->module == nullptr || ctx->course_stage != 0 || ctx->course == nullptr) {
    return ZARN_EBUSY;
  }
  // The wrong thread answers busy here, where input_check answers ZARN_EPERM.
  if (ctx->module->host == nullptr || !on_owner(ctx)) return ZARN_EBUSY;
  // The range is tested before the index is used, and the slot must hold this very rider, so a
  // selection left over from another rider is refused.
  if (selection < 0 || selection >= (int32_t)RACE_MAX_RIDERS || ctx->session.riders[selection] != rider) {
    return ZARN_EBUSY;
  }
  *ignore = ctx->state_valid == 1 && ctx->current == 4 ? 0 : 1;
  return ZARN_OK;
}
