// The return to state 1 with its request, teardown and cancel; the course phase frame and
// leave of state 10; state 16.
#include <string.h>

#include "game/loop/state_entries.h"
#include "game/loop/state_entries_internal.h"
#include "host/services/host_context.h"

using namespace state_entries;
using race_flow::flow;
using race_flow::gops;
using race_flow::slot_begin;
using race_flow::slot_finish;
using race_flow::slot_take;

namespace {

bool in_teardown(const GameplayContext* ctx) { return gameplay_async_busy(ctx) != 0; }

// The owner the return's sub-operations run for.
const void* return_owner(GameplayContext* ctx) { return &ctx->one_return; }

// Falls back to the second error, so a step that reported only error2 still gives the caller a
// nonzero result.
int latch_return(GameplayContext* ctx, int rc, const StepResult& r) {
  GameplayReturnWords& w = ctx->one_return;
  gameplay_latch(&w.first_error, &w.second_error, rc != 0 ? rc : r.error, r.error2);
  return w.first_error != 0 ? w.first_error : w.second_error;
}

// Lists the pending kind and argument each state may return with. In state 13 the pair (1, 3) also
// needs an active block in sub-state 3. State 10 is let in with nothing pending, because the
// return itself runs that state's frame, which may bring the request.
bool return_accepted(const GameplayContext* ctx) {
  uint32_t k = ctx->pending, a = ctx->pending_arg;
  switch (ctx->current) {
    case 2:
    case 3:
    case 4: return k == 1 && (a == 1 || a == 2);
    case 13: return k == 1 && a == 3 && ctx->state13.active != 0 && ctx->state13.sub_state == 3;
    case 15: return k == 1 && a == 0 && ctx->state15.active != 0;
    case 10: return k == 0 || (k == 1 && a <= 1);
    default: return false;
  }
}

// The old state's way out.
int return_exit(GameplayContext* ctx) {
  GameplayReturnWords& w = ctx->one_return;
  const StateEntryOps* s = sops(ctx);
  switch (ctx->current) {
    case 2: {
      // Once the leave has finished, a repeated call must not start it again.
      if (w.leave_done != 0) return 0;
      if (ctx->pre_event.two_active == 0) return ZARN_ENOTSUP;  // left already
      int32_t is_owner = 0;
      StepResult r = {};
      // The leave runs under the return's token, by which gameplay_return_cancel later recognises
      // it as its own to tear down.
      int rc = gameplay_pre_event_leave(ctx, return_owner(ctx), &is_owner, &r);
      if (rc != 0 && !busy_code(rc)) return rc;
      if (rc != 0 || r.done == 0) {
        // The clean flag is handed to the return's words, so whoever sees ZARN_EBUSY can read how
        // the unfinished leave stands.
        w.clean = r.clean;
        return ZARN_EBUSY;
      }
      w.leave_done = 1;
      return 0;
    }
    case 10: return gameplay_course_phase_leave(ctx);
    case 13: {
      int rc = s->state13_release(s->context, ctx);
      if (rc != 0) return rc;
      // Cleared only after the release has succeeded; a failed release keeps the bit.
      race_flow::hud_clear(ctx, HUD_STATE13_BIT);
      return 0;
    }
    case 3:
    case 4: return 0;
    case 15: return s->lodge_leave(s->context, ctx);
    default: return ZARN_ENOTSUP;
  }
}

// Player slot 0 for the return, on the host it borrowed: 16 with the clean flag until done.
int return_slot_run(GameplayContext* ctx) {
  GameplayReturnWords& w = ctx->one_return;
  const RaceFlowOps* f = flow(ctx);
  StepResult r = {};
  int rc = 0;
  // Bit 1 of slot_flags means a run is held and must be continued; bit 2 means the host was
  // borrowed and the run has not started. A run that is held takes the flags from 2 to 1, and the
  // continue that finishes it takes them to 0.
  if ((w.slot_flags & 1u) != 0) {
    rc = f->slot_continue(f->context, ctx->one_script_host, 0, return_owner(ctx), &r);
    if (rc == 0 && r.done != 0) w.slot_flags &= ~1u;
  } else {
    int32_t held = 0;
    rc = f->slot_run(f->context, ctx->one_script_host, 0, return_owner(ctx), &held, &r);
    if (rc == 0) w.slot_flags = (w.slot_flags & ~2u) | (held != 0 ? 1u : 0u);
  }
  if (busy_code(rc)) return rc;
  if (rc != 0 || r.error != 0) return latch_return(ctx, rc, r);
  // A run that is neither held nor done leaves the flags at 0, so the next call starts slot_run
  // again and does not continue it.
  if ((w.slot_flags & 1u) != 0 || r.done == 0) {
    w.clean = r.clean;
    return ZARN_EBUSY;
  }
  return 0;
}

// Closes the entry and wipes the return's words, latched errors included. The borrowed host is not
// handed back here, so that must have happened before.
void return_end(GameplayContext* ctx) {
  gameplay_entry_end(ctx);
  ctx->one_entry_phase = 0;
  memset(&ctx->one_return, 0, sizeof(ctx->one_return));
  ctx->mode = 0;  // the state-1 frame starts from its first mode
}

}  // namespace

// Steps through phases 0 to 16 and keeps the current one in one_entry_phase. Any early return
// leaves the phase as it is, so the caller repeats the call until the phase is back at 0. A result
// of 0 can also mean that nothing has started yet, for example while the gate holds.
int gameplay_return_to_state_one(GameplayContext* ctx) {
  if (ctx == nullptr || ctx->ready == 0 || ctx->module == nullptr || ctx->module->links == nullptr ||
      ctx->session_link == nullptr || ctx->view_set == nullptr || ctx->replay_manager == nullptr) {
    return ZARN_EINVAL;
  }
  if (game_data(ctx) == nullptr) return ZARN_ENODATA;
  GameplayReturnWords& w = ctx->one_return;
  w.clean = 0;
  // Only errors from the slot run are latched here, and they block the return until its words are
  // cleared. Errors of the other phases are just returned, and the next call tries that phase
  // again.
  if (w.first_error != 0) return w.first_error;
  if (w.second_error != 0) return w.second_error;
  const RaceFlowOps* f = flow(ctx);
  const StateEntryOps* s = sops(ctx);
  const CoursePhaseNeighbours* n = cpn(ctx);
  GameModule* m = ctx->module;
  RaceSession* session = ctx->session_link;
  int rc = 0;
  int error = 0;
  for (;;) {
    switch (ctx->one_entry_phase) {
      case 0: {
        if (ctx->entry != 0 || ctx->select_phase != 0 || ctx->overlay_closing != 0) return ZARN_EBUSY;
        if (ctx->state_valid == 0) return ZARN_ENOTSUP;
        if (!return_accepted(ctx) || phase_flags(ctx)) return ZARN_ENOTSUP;
        bool held = false;
        rc = gate(ctx, &held);
        if (rc != 0) return rc;
        if (held) return 0;
        if (ctx->current == 10) {
          // A busy record is left alone; otherwise state 10's frame runs first, as it may write
          // the pending request read next.
          if (ctx->phase_record == nullptr || ctx->phase_record->busy == 0) {
            rc = gameplay_course_phase_frame(ctx);
            if (rc != 0) return rc;
          }
          if (ctx->pending == 0) return 0;
          // The same frame may ask for the race instead; the return then steps aside with its
          // phase still at 0.
          if (ctx->pending == 4 && ctx->pending_arg == 0) return gameplay_race_entry(ctx);
          if (ctx->pending != 1 || ctx->pending_arg > 1) return ZARN_ENOTSUP;
        }
        // The mode is fixed before the old state is left, because pending and current may change
        // from here on. State 13 gives 3, states 2 to 4 and 10 give the pending argument, and
        // state 15 gives 0.
        if (ctx->current == 13 && ctx->state13.sub_state == 3) w.mode = 3;
        else if ((ctx->current >= 2 && ctx->current <= 4) || ctx->current == 10) w.mode = ctx->pending_arg;
        else w.mode = 0;
        ctx->one_entry_phase = 1;
        break;
      }
      case 1:
        // The old state is left before the new entry begins: return_exit chooses by ctx->current,
        // and the leave of state 10 refuses to run while an entry is open.
        rc = return_exit(ctx);
        if (rc != 0) return rc;
        gameplay_entry_begin(ctx, 1, ctx->state_valid);
        ctx->one_entry_phase = 2;
        break;
      case 2:
        rc = gameplay_entry_layout(ctx, 1, ZARN_ERANGE);
        if (rc != 0) return rc;
        ctx->one_entry_phase = 3;
        break;
      case 3:
      case 4:
        // Phase 3 asks for section 0 and phase 4 for section 1.
        rc = f->section_require(f->context, ctx, ctx->one_entry_phase - 3);
        if (rc != 0) return rc;
        ctx->one_entry_phase += 1;
        break;
      case 5:
        race_session_phase_set(session, RACE_PHASE_PRERACE);
        ctx->one_entry_phase = 6;
        break;
      case 6:
        race_flow::hud_clear(ctx, HUD_TRANSPORT_BIT);
        ctx->one_entry_phase = 7;
        break;
      case 7:
        rc = f->data_context_set(f->context, ctx, 0);
        if (rc != 0) return rc;
        ctx->one_entry_phase = 8;
        break;
      case 8:
        rc = f->replay_restart(f->context, ctx, session->human_count);
        if (rc != 0) return rc;
        ctx->one_entry_phase = 9;
        break;
      case 9: {
        int32_t count = 0;
        rc = n->ridden_last(n->context, ctx, &count);
        if (rc != 0) return rc;
        // This call answers true or false, so a failure that set no error code is reported as
        // ZARN_EIO.
        if (!n->set_event_count(n->context, ctx, count, &error)) return error != 0 ? error : ZARN_EIO;
        w.player_count = count > 0 ? static_cast<uint32_t>(count) : 0u;
        // The index starts behind the human players. With 1 human and a count of 4, players 1, 2
        // and 3 get their values in phase 11. A negative count is taken as 0, and then there is
        // nothing to store.
        w.player_index = session->human_count > 0 ? static_cast<uint32_t>(session->human_count) : 0u;
        ctx->one_entry_phase = 10;
        break;
      }
      case 10:
        if (!n->apply_event_setup(n->context, ctx, &error)) return error != 0 ? error : ZARN_EIO;
        ctx->one_entry_phase = 11;
        break;
      case 11:
        // The index is kept in the words and moves on only after a successful store: a failure at
        // player 2 starts again at player 2.
        while (w.player_index < w.player_count) {
          int32_t a = 0, b = 0;
          rc = n->player_values(n->context, ctx, w.player_index, &a, &b);
          if (rc == 0) rc = n->store_player_values(n->context, ctx, w.player_index, a, b);
          if (rc != 0) return rc;
          w.player_index += 1;
        }
        ctx->one_entry_phase = 12;
        break;
      case 12:
        if (!n->store_players(n->context, ctx, &error)) return error != 0 ? error : ZARN_EIO;
        ctx->one_entry_phase = 13;
        break;
      case 13:
        // Mode 2 always goes on to the script host, mode 1 only outside category 4. A return with
        // argument 1 in category 4 therefore ends here, and so do modes 0 and 3.
        if (!(w.mode == 2 || (w.mode == 1 && m->category != 4))) {
          return_end(ctx);
          return 0;
        }
        // This borrow lasts over several calls, so the pointer is kept in the context and tested,
        // or a repeat of the phase would borrow twice.
        if (ctx->one_script_host == nullptr) {
          rc = gameplay_host_borrow(ctx, &ctx->one_script_host, ZARN_EBUSY, true);
          if (rc != 0) return rc;
          w.slot_flags |= 2u;
        }
        rc = return_slot_run(ctx);
        if (rc != 0) return rc;
        ctx->one_entry_phase = 14;
        break;
      case 14:
        // Mode 2 queues with a count of 0, mode 1 with the module's session value.
        rc = s->queue_end_commands(s->context, ctx->one_script_host, w.mode == 2 ? 0u : m->session);
        if (rc != 0) return rc;
        ctx->one_entry_phase = 15;
        break;
      case 15: {
        if (ctx->world_holder_link == nullptr) return ZARN_ENODATA;
        RaceFlowHostStep step;
        rc = host_step(ctx, &step);
        if (rc == 0) rc = s->player_step_start(s->context, ctx->one_script_host, &step);
        if (rc != 0) return rc;
        ctx->one_entry_phase = 16;
        break;
      }
      default:
        // The entry ends only when the host has gone back. A failed return keeps phase 16, and the
        // next call tries again if the pointer is still set.
        if (ctx->one_script_host != nullptr && gameplay_host_return(ctx, &ctx->one_script_host) != 0) {
          return ZARN_EBUSY;
        }
        return_end(ctx);
        return 0;
    }
  }
}

// Can be called each frame with the same argument until *done is 1. It writes the request the
// first time, finds its own request pending after that, and drives gameplay_return_to_state_one.
int gameplay_return_request(GameplayContext* ctx, uint32_t argument, int32_t* done) {
  if (done != nullptr) *done = 0;
  if (ctx == nullptr || done == nullptr || (argument != 1 && argument != 2)) return ZARN_EINVAL;
  // Once the return is under way these checks are skipped, and the argument is no longer compared
  // with the pending one.
  if (ctx->one_entry_phase == 0) {
    if (ctx->state_valid != 0 && ctx->current == 1 && ctx->entry == 0) {
      *done = 1;
      return 0;
    }
    if (ctx->current < 2 || ctx->current > 4) return ZARN_ENOTSUP;
    if (ctx->pending == 0) {
      int rc = gameplay_request_transition(ctx, 1, argument);
      if (rc != 0) return rc;
    } else if (ctx->pending != 1 || ctx->pending_arg != argument) {
      return ZARN_EBUSY;
    }
    bool held = false;
    int rc = gate(ctx, &held);
    if (rc != 0) return rc;
    if (held) return 0;
    if (ctx->current == 2) {
      rc = gameplay_pre_event_skip_check(ctx);
      if (rc != 0) return rc;
      // The skip check can change what is pending, so the request is compared once more before the
      // return acts on it.
      if (ctx->pending != 1 || ctx->pending_arg != argument) return ZARN_EBUSY;
    }
  }
  int rc = gameplay_return_to_state_one(ctx);
  if (rc != 0) return rc;
  *done = ctx->current == 1 && ctx->entry == 0 && ctx->one_entry_phase == 0 ? 1 : 0;
  return 0;
}

// Tears down the return and then the blocks that hang on it: the pre-event, state 13 and the
// course reset. A nested teardown that is not finished gives ZARN_EBUSY with the phase kept.
int gameplay_return_teardown(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  GameplayTeardownSlot* slot = slot_begin(ctx, GAMEPLAY_SLOT_RETURN, ctx->one_return.first_error);
  const StateEntryOps* s = sops(ctx);
  for (;;) {
    StepResult r = {};
    int rc = 0;
    switch (slot->phase) {
      case 0:
        // In phase 1 the state-1 entry has not begun. State 2 may have a pre-event to tear down;
        // state 3 holds nothing for the return, so resetting the phase is enough. Everything later
        // goes through the cancel.
        if (ctx->one_entry_phase == 1 && (ctx->current == 2 || ctx->current == 3)) {
          if (ctx->current == 2 &&
              (ctx->pre_event.two_active != 0 || ctx->teardown[GAMEPLAY_SLOT_PRE_EVENT].active != 0)) {
            rc = gameplay_pre_event_teardown(ctx, &r);
            if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          }
          ctx->one_entry_phase = 0;
          ctx->one_return.mode = 0;
        } else if (ctx->one_entry_phase != 0 || ctx->teardown[GAMEPLAY_SLOT_RETURN_CANCEL].active != 0) {
          // A cancel that is still active is carried on even when one_entry_phase is already 0.
          rc = gameplay_return_cancel(ctx, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        slot->phase = 1;
        break;
      case 1:
        // With state 13's entry at phase 10 the pre-event may be active on its behalf, and it is
        // torn down before the state-13 block itself.
        if (ctx->state13.entry_phase == 10 &&
            (ctx->pre_event.two_active != 0 || ctx->teardown[GAMEPLAY_SLOT_PRE_EVENT].active != 0)) {
          rc = gameplay_pre_event_teardown(ctx, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        slot->phase = 2;
        break;
      case 2:
        // The operation is asked first, so a block that needs nothing is not touched.
        if (s->state13_teardown_needed(s->context, ctx) != 0) {
          rc = s->state13_teardown(s->context, ctx, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        slot->phase = 3;
        break;
      case 3:
        if (s->course_reset_held(s->context, ctx) != 0) {
          rc = s->course_reset_teardown(s->context, ctx, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        slot->phase = 4;
        break;
      default:
        // The words are wiped last, since the cancel in phase 0 still reads the slot flags and the
        // owner address.
        memset(&ctx->one_return, 0, sizeof(ctx->one_return));
        return slot_finish(slot, out);
    }
  }
}

// Abandons a return that has begun, or the state it was leaving. It accepts state 1, state 10, and
// state 2 while its leave is under way; other states give ZARN_ENOTSUP.
int gameplay_return_cancel(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  GameModule* m = ctx->module;
  if (m == nullptr || m->host == nullptr || ctx->session_link == nullptr || ctx->course_link == nullptr) {
    return ZARN_EINVAL;
  }
  if (host_context_is_owner(m->host) == 0) return ZARN_EPERM;
  if (ctx->state_valid == 0) return ZARN_ENOTSUP;
  bool race_case = false;
  // Worked out anew on each call. It stays true over busy calls because one_entry_phase keeps its
  // 1 until the cancel has finished that case.
  bool in_leave = ctx->current == 2 && ctx->one_entry_phase == 1;
  if (ctx->current == 1) {
    // A return that came from state 4 takes the short way: phases 0, 1 and 5 and then the end,
    // without the session's commits and the course phase record.
    race_case = ctx->one_entry_phase != 0 && ctx->previous == 4 && ctx->previous_valid != 0;
  } else if (ctx->current != 10 && !in_leave) {
    return ZARN_ENOTSUP;
  }
  CoursePhase* record = ctx->phase_record;
  GameplayTeardownSlot* slot =
      slot_begin(ctx, GAMEPLAY_SLOT_RETURN_CANCEL, record != nullptr ? record->first_error : 0);
  const RaceFlowOps* f = flow(ctx);
  const StateEntryOps* s = sops(ctx);
  RaceSession* session = ctx->session_link;
  for (;;) {
    StepResult r = {};
    int rc = 0;
    switch (slot->phase) {
      case 0:
        // Only a leave started under the return's own token is torn down here.
        if (ctx->pre_event.leave_owner == return_owner(ctx)) {
          rc = gameplay_pre_event_teardown_for(ctx, return_owner(ctx), &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        // With the pre-event gone and the entry never begun, nothing of state 1 exists yet: the
        // request is withdrawn and the cancel ends early.
        if (in_leave && ctx->pre_event.two_active == 0) {
          if (ctx->pending == 1) pending_clear(ctx);
          ctx->one_entry_phase = 0;
          memset(&ctx->one_return, 0, sizeof(ctx->one_return));
          return slot_finish(slot, out);
        }
        slot->phase = 1;
        break;
      case 1: {
        const GameplayStateOneWords& one = ctx->one;
        // Nothing may be closed while another step is open or a state-1 error is latched. The slot
        // stays in phase 1, so the test is made again on each call until those are settled.
        if (ctx->pre_event.two_active != 0 || ctx->start_lights.running != 0 || ctx->start_gate.running != 0 ||
            ctx->race_entry_phase != 0 || ctx->one_stage != 0 || one.first_error != 0 || one.errors[0] != 0 ||
            one.errors[1] != 0 || ctx->select_phase != 0 || ctx->switch_phase != 0) {
          return ZARN_EBUSY;
        }
        ctx->closing[0] = 1;
        slot->phase = race_case ? 5 : 2;
        break;
      }
      case 2:
        // The self variants take no owner, so the cancel can finish session work whoever started
        // it.
        rc = race_session_reset_commit_self(session, &r);
        if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        slot->phase = 3;
        break;
      case 3:
        rc = race_session_opponents_fill_commit_self(session, &r);
        if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        slot->phase = 4;
        break;
      case 4:
        // The group is stored plus one, 0 meaning none: a value of 2 removes group 1.
        if (session->group_remove.group_plus_one != 0) {
          rc = race_session_group_remove_self(session, session->group_remove.group_plus_one - 1, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        slot->phase = 5;
        break;
      case 5: {
        GameplayReturnWords& w = ctx->one_return;
        // Either bit means slot 0 still has work on the borrowed host, which has to be finished
        // before the host goes back.
        if ((w.slot_flags & 3u) != 0) {
          if (ctx->one_script_host == nullptr) {
            // Without a host the slot cannot be run; the error is recorded and the cancel goes on,
            // so the rest is still released.
            gameplay_latch(&slot->result.error, &slot->result.error2, ZARN_ENODATA, 0);
          } else if ((w.slot_flags & 1u) != 0) {
            rc = f->slot_continue(f->context, ctx->one_script_host, 0, return_owner(ctx), &r);
            if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          } else {
            int32_t held = 0;
            rc = f->slot_run(f->context, ctx->one_script_host, 0, return_owner(ctx), &held, &r);
            if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          }
          // Reached only when the slot's step was taken, so a busy run keeps its flags for the
          // next call.
          w.slot_flags = 0;
        }
        if (ctx->one_script_host != nullptr) {
          rc = gameplay_host_return(ctx, &ctx->one_script_host);
          if (rc != 0) gameplay_latch(&slot->result.error, &slot->result.error2, rc, 0);
          // The pointer is dropped even when the return failed; the failure is kept in the slot's
          // result.
          ctx->one_script_host = nullptr;
        }
        slot->phase = race_case ? 7 : 6;
        break;
      }
      case 6: {
        // The course phase record goes with the cancel: its close needs the hold.
        if (record != nullptr && record->host != nullptr) {
          ctx->close_hold = 1;
          CoursePhaseCloseResult cr = {};
          rc = course_phase_close(ctx, record, &cr);
          // A close that is not done counts as busy; phase 6 is kept and the close is called
          // again.
          if (busy_code(rc) || (rc == 0 && cr.done == 0)) return ZARN_EBUSY;
          gameplay_latch(&slot->result.error, &slot->result.error2, rc != 0 ? rc : cr.error, cr.second_error);
        }
        rc = s->course_script_finish(s->context, ctx, nullptr);
        if (rc != 0 && !busy_code(rc)) gameplay_latch(&slot->result.error, &slot->result.error2, rc, 0);
        slot->phase = 7;
        break;
      }
      default:
        ctx->one_entry_phase = 0;
        memset(&ctx->one_return, 0, sizeof(ctx->one_return));
        // The entry is closed after the return's words are cleared, so no phase or error is left
        // over for the next return.
        gameplay_entry_end(ctx);
        return slot_finish(slot, out);
    }
  }
}

// State 10's frame: the course phase record's script and race set-up of the run, then its
// pre-race set-up, then the hand-over of its next kind.
int gameplay_course_phase_frame(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (in_teardown(ctx)) return ZARN_EBUSY;
  if (ctx->state_valid == 0 || ctx->current != 10 || ctx->entry != 0) return ZARN_EINVAL;
  CoursePhase* r = ctx->phase_record;
  // Without an entered record there is nothing to drive, and the frame succeeds without doing
  // anything.
  if (r == nullptr || r->host == nullptr || r->entry_state != COURSE_PHASE_ENTERED) return 0;
  // The first unfinished part takes the whole frame: the step until it is finished, then the
  // set-up, then the wait for the hand-over. A nonzero end_state means that nothing is left to do.
  if (r->phase_state != COURSE_PHASE_FINISHED) return course_phase_step(ctx, r);
  if (r->setup_state != COURSE_PHASE_SET_UP) return course_phase_setup(ctx, r);
  if (r->end_state == 0) return course_phase_setup_wait(ctx, r);
  return 0;
}

// State 10's way out: the event's end on the record.
int gameplay_course_phase_leave(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (in_teardown(ctx)) return ZARN_EBUSY;
  if (ctx->state_valid == 0 || ctx->current != 10 || ctx->entry != 0) return ZARN_EINVAL;
  // Leaving is allowed only towards state 1 or, with argument 0, towards kind 4.
  if (!(ctx->pending == 1 || (ctx->pending == 4 && ctx->pending_arg == 0))) return ZARN_ENOTSUP;
  CoursePhase* r = ctx->phase_record;
  if (r == nullptr || r->host == nullptr) return 0;  // nothing held, nothing to end
  int rc = course_phase_end(ctx, r);
  if (rc != 0) return rc;
  // The end may need more than one call: a 0 from it with the record not yet ended is passed on as
  // busy, so the caller stays in state 10.
  return r->end_state == COURSE_PHASE_ENDED ? 0 : ZARN_EBUSY;
}

// State 16: a front-end session over the live course.
int gameplay_state16_entry(GameplayContext* ctx) {
  // Opens state 16 over several calls, with the progress in b.entry_phase. A 0 may come back
  // before the entry is complete; it is complete when entry_phase is 0 again.
  if (ctx == nullptr) return ZARN_EINVAL;
  GameplayState16Block& b = ctx->state16;
  int rc = 0;
  for (;;) {
    switch (b.entry_phase) {
      case 0:
        // This entry starts only while no state is valid and exactly the pair (16, 0) is pending.
        if (ctx->state_valid != 0 || ctx->pending != 16 || ctx->pending_arg != 0 || phase_flags(ctx) ||
            ctx->entry != 0 || ctx->overlay_closing != 0) {
          return ZARN_ENOTSUP;
        }
        b.entry_phase = 1;
        break;
      case 1: {
        bool held = false;
        rc = gate(ctx, &held);
        if (rc != 0) return rc;
        // A held gate is not a failure; phase 1 is kept and the gate is asked again on the next
        // call.
        if (held) return 0;
        gameplay_entry_begin(ctx, 16, 0);
        b.active = 1;
        b.entry_phase = 2;
        break;
      }
      case 2:
        rc = gameplay_entry_layout(ctx, 16, ZARN_ENODATA);
        if (rc != 0) return rc;
        b.entry_phase = 3;
        break;
      default:
        rc = gameplay_state16_work(ctx);
        if (rc != 0) return rc;
        // The work answers 0 for a waiting frame as well. It closes the entry itself when it is
        // finished, so an entry that is still open means another call is needed.
        if (ctx->entry != 0) return 0;
        b.entry_phase = 0;
        b.active = 0;
        return 0;
    }
  }
}

// Runs the course script under the block's address as owner, then opens the screen. It waits by
// returning 0 with b.phase kept.
int gameplay_state16_work(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_ENODATA;
  if (in_teardown(ctx)) return ZARN_EBUSY;
  if (ctx->module == nullptr || ctx->hud_flags == nullptr || ctx->course_link == nullptr ||
      ctx->ui_manager == nullptr) {
    return ZARN_ENODATA;
  }
  if (ctx->current != 16 || ctx->entry == 0) return ZARN_EINVAL;
  GameplayState16Block& b = ctx->state16;
  // A latched error stops all further work until the teardown wipes the block.
  for (int32_t e : b.errors) {
    if (e != 0) return e;
  }
  const StateEntryOps* s = sops(ctx);
  int rc = 0;
  for (;;) {
    switch (b.phase) {
      case 0: {
        int32_t busy = 0;
        rc = s->course_script_busy(s->context, ctx, &busy);
        if (rc != 0) return rc;
        // Another user's script is waited for before anything is claimed, so the teardown has
        // nothing to undo at this point.
        if (busy != 0) return ZARN_EBUSY;
        // These two marks tell the teardown that the script must be finished under this owner and
        // then cancelled.
        b.busy = 1;
        b.script_owner = 1;
        b.phase = 1;
        break;
      }
      case 1:
      case 2: {
        StepResult r = {};
        // The phase number doubles as the script type: phase 1 runs type 1 and phase 2 runs type
        // 2.
        rc = s->course_script_step(s->context, ctx, &b, b.phase, &r);
        if (busy_code(rc)) return rc;
        if (rc != 0 || r.error != 0 || r.error2 != 0) {
          gameplay_latch(&b.errors[1], &b.errors[2], rc != 0 ? rc : r.error, r.error2);
          return b.errors[1] != 0 ? b.errors[1] : b.errors[2];
        }
        if (r.done == 0) return 0;
        b.phase += 1;
        break;
      }
      case 3:
        rc = s->course_script_finish(s->context, ctx, &b);
        if (rc != 0) return rc;
        // Given up only after the finish has succeeded; if it fails, the marks stay and the
        // teardown still ends the script.
        b.busy = 0;
        b.script_owner = 0;
        race_flow::hud_clear(ctx, HUD_TRANSPORT_BIT);
        b.phase = 4;
        break;
      default: {
        void* screen = nullptr;
        rc = s->state16_screen_open(s->context, ctx, &screen);
        if (rc != 0) {
          // Kept for the teardown, which closes what the failed open left.
          b.screen = screen;
          b.screen_present = screen != nullptr ? static_cast<uint32_t>(gameplay_ui_screen_present(ctx, screen)) : 0u;
          // Latched so that later calls stop at the error loop above and do not open a second
          // screen.
          b.errors[0] = rc;
          return rc;
        }
        // After a successful open the block keeps no pointer, so the state-16 teardown will not
        // close this screen.
        b.screen = nullptr;
        b.clean = 1;
        b.phase = 0;
        gameplay_entry_end(ctx);
        return 0;
      }
    }
  }
}

// Leaves state 16 in a fixed order of steps, all within one call when none of them has to wait.
// After a busy answer exit_phase names the step to repeat.
int gameplay_state16_leave(GameplayContext* ctx) {
  if (ctx == nullptr || ctx->module == nullptr || ctx->module->links == nullptr) return ZARN_ENODATA;
  if (in_teardown(ctx)) return ZARN_EBUSY;
  if (ctx->current != 16 || ctx->entry != 0) return ZARN_EINVAL;
  GameplayState16Block& b = ctx->state16;
  for (int32_t e : b.errors) {
    if (e != 0) return e;
  }
  const RaceFlowOps* f = flow(ctx);
  const StateEntryOps* s = sops(ctx);
  const GameplayNeighbourOps* o = gops(ctx);
  int rc = 0;
  for (;;) {
    switch (b.exit_phase) {
      case 0:
      case 1: rc = f->course_script_begin(f->context, ctx); break;
      case 2: rc = f->replay_control_close(f->context, ctx); break;
      case 3: rc = f->section_require(f->context, ctx, 0); break;
      case 4:
        // The extra script step is for category 4 with exactly one human. In other cases rc is
        // still 0 and the sequence moves on.
        if (ctx->module->category == 4 && ctx->session_link != nullptr && ctx->session_link->human_count == 1) {
          rc = s->course_script_single_player_step(s->context, ctx);
        }
        break;
      case 5: rc = o->course_script_run(o->context, ctx); break;
      default: rc = f->course_script_end(f->context, ctx); break;
    }
    if (rc != 0) {
      // Busy only pauses the leave. Other errors are latched, and each later call returns them
      // until the block is torn down.
      if (!busy_code(rc) && b.errors[0] == 0) b.errors[0] = rc;
      return rc;
    }
    if (b.exit_phase >= 6) {
      b.exit_phase = 0;
      return 0;
    }
    // Phases 0 and 1 share one action, so 0 jumps straight to 2; going to 1 would begin the course
    // script a second time.
    b.exit_phase = b.exit_phase == 0 ? 2 : b.exit_phase + 1;
  }
}

// Closes a kept screen first, then ends the course script, then wipes the block. As in the other
// teardowns, a busy step leaves the phase in place for the next call.
int gameplay_state16_teardown(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  GameplayState16Block& b = ctx->state16;
  GameplayTeardownSlot* slot = slot_begin(ctx, GAMEPLAY_SLOT_STATE16, b.errors[0]);
  const StateEntryOps* s = sops(ctx);
  for (;;) {
    StepResult r = {};
    int rc = 0;
    switch (slot->phase) {
      case 0:
        if (b.screen != nullptr) {
          rc = s->screen_close(s->context, ctx, b.screen, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          // Cleared once the close has been taken; a busy close keeps the pointer for the next
          // call.
          b.screen = nullptr;
        }
        slot->phase = 1;
        break;
      case 1:
        if (b.busy != 0) {
          // The finish needs this block as owner, while the cancel takes none and follows in
          // either case. If the cancel is busy, the next call makes the finish again before it.
          if (b.script_owner != 0) {
            rc = s->course_script_finish(s->context, ctx, &b);
            if (busy_code(rc)) return rc;
            if (rc != 0) gameplay_latch(&slot->result.error, &slot->result.error2, rc, 0);
          }
          rc = s->course_script_cancel(s->context, ctx);
          if (busy_code(rc)) return rc;
          if (rc != 0) gameplay_latch(&slot->result.error, &slot->result.error2, rc, 0);
        }
        slot->phase = 2;
        break;
      default:
        // The entry is closed only if state 16 is still the current one, so another state's entry
        // is not ended by this teardown.
        if (ctx->current == 16) gameplay_entry_end(ctx);
        // Clears the errors along with the phases, after which the entry and the leave can be used
        // again.
        memset(&b, 0, sizeof(b));
        return slot_finish(slot, out);
    }
  }
}
