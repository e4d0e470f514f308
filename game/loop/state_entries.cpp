/*
 * Moves the gameplay machine between states by running each entry as a resumable sequence. A phase
 * word in the context picks the step, and it advances only when that step is through. Phase 0
 * checks the current and the requested state; later phases leave the old state, call
 * gameplay_entry_begin, lay out the new one and do its own work. A step that fails or has to wait
 * returns with its phase kept, so the next call repeats it without redoing the earlier ones. Both
 * race entries share one tail counted from different bases, and the leave into state 6 ends by
 * requesting state 10.
 */
#include "game/loop/state_entries.h"

#include <string.h>

#include "game/loop/state_entries_internal.h"
#include "host/services/host_context.h"

using namespace state_entries;
using race_flow::flow;
using race_flow::gops;

namespace state_entries {

// The output is cleared before data_state runs, so a failed call leaves null links rather than
// those of an earlier step. The module and its links are followed without a test and must be set.
int host_step(GameplayContext* ctx, RaceFlowHostStep* out) {
  memset(out, 0, sizeof(*out));
  const RaceFlowOps* f = flow(ctx);
  void* profile = nullptr;
  void* state = nullptr;
  int rc = f->data_state(f->context, ctx, &profile, &state);
  if (rc != 0) return rc;
  *out = {ctx->session_link, state, profile, ctx->world_holder_link, ctx->module->links->sound_system};
  return 0;
}

}  // namespace state_entries

namespace {

// The race entry's last steps are the same from the pre-event screen and from the others:
// the race phase, section 0 with the placements, game-data context 1.
int race_phase_and_placements(GameplayContext* ctx) {
  if (ctx->session_link == nullptr) return ZARN_ENODATA;
  race_session_phase_set(ctx->session_link, RACE_PHASE_RACE);
  return 0;
}

// Section 0 has to be there before the placement marks change; until then the tail comes back to
// this step with the marks untouched. Category 4 and a missing session skip the marks but still
// count as success.
int section_and_places(GameplayContext* ctx) {
  const RaceFlowOps* f = flow(ctx);
  int rc = f->section_require(f->context, ctx, 0);
  if (rc != 0) return rc;
  if (ctx->module->category != 4 && ctx->session_link != nullptr) {
    ctx->session_link->opponents_placed = 1;
    ctx->session_link->event_riders_placed = 0;
  }
  return 0;
}

int data_context(GameplayContext* ctx, uint32_t value) {
  const RaceFlowOps* f = flow(ctx);
  return f->data_context_set(f->context, ctx, value);
}

// The step block's race-start check: only in state 3 in step mode; 16385 while the block
// is still starting or stepping, else the race phase rule of the session.
int race_start_check(GameplayContext* ctx) {
  if (ctx->current != 3 || ctx->sim.active == 0) return ZARN_ENOTSUP;
  if (ctx->sim.start_phase == 1 || ctx->sim.phase != 0 || ctx->sim.stop != 0) return ZARN_NOT_NOW;
  return race_phase_step_check(&ctx->session);
}

// The steps both race entries end with, from the camera layout to closing the overlays;
// the race entry phase counts them from base.
int race_entry_tail(GameplayContext* ctx, uint32_t base) {
  // Steps follow each other within one call as long as they answer 0. With base 101, phase 103
  // gives step 2, section_and_places; with base 3, phase 5 gives the same step. A phase below the
  // base wraps to a huge unsigned number and ends in the default case.
  for (;;) {
    int rc = 0;
    switch (ctx->race_entry_phase - base) {
      case 0: rc = gameplay_entry_layout(ctx, 4, ZARN_ENODATA); break;
      case 1: rc = race_phase_and_placements(ctx); break;
      case 2: rc = section_and_places(ctx); break;
      case 3: rc = data_context(ctx, 1); break;
      case 4:
        // Overlays stay open while a replay is busy. If closing them fails, the phase is kept and
        // the entry stays open, so the next call tries the close again.
        if (!race_flow::replay_busy(ctx)) {
          const RaceFlowOps* f = flow(ctx);
          rc = f->ui_close_all(f->context, ctx);
          if (rc != 0) return rc;
        }
        gameplay_entry_end(ctx);
        ctx->race_entry_phase = 0;
        ctx->race_entry_arg = 0;
        return 0;
      default: return ZARN_EINVAL;
    }
    if (rc != 0) return rc;
    ctx->race_entry_phase += 1;
  }
}

// States 3, 10 and 16 qualify by number alone, while 14 also needs its transport block active.
// State 2 is absent because the pre-event screen has its own race entry below.
bool race_entry_from(const GameplayContext* ctx) {
  switch (ctx->current) {
    case 3:
    case 10:
    case 16: return true;
    case 14: return ctx->transport.active != 0;
    default: return false;
  }
}

}  // namespace

// Runs phase 0, then 100, then 101 to 105 in the shared tail. Phase 0 only checks and records, so
// a refusal leaves the old state as it was. The numbers from 100 up also let
// gameplay_race_entry_abandon tell this entry from the pre-event one, which uses 1 and 3 to 7.
int gameplay_race_entry(GameplayContext* ctx) {
  if (ctx == nullptr || ctx->module == nullptr || game_data(ctx) == nullptr) return ZARN_EINVAL;
  if (!course_links(ctx)) return ZARN_ENODATA;
  const StateEntryOps* s = sops(ctx);
  int rc = 0;
  for (;;) {
    switch (ctx->race_entry_phase) {
      case 0:
        if (ctx->state_valid == 0 || !race_entry_from(ctx) || ctx->pending != 4 || phase_flags(ctx)) {
          return ZARN_ENOTSUP;
        }
        // From state 3 in step mode the step block must first be at rest. The capture words are
        // cleared only after that check has passed, so a refused start keeps the capture.
        if (ctx->current == 3 && ctx->sim.active != 0) {
          rc = race_start_check(ctx);
          if (rc != 0) return rc;
          ctx->sim.capture_time = 0;
          ctx->sim.capture_token = 0;
        }
        ctx->race_entry_arg = ctx->pending_arg;
        ctx->race_entry_phase = 100;
        break;
      case 100:
        // The leave is chosen by the current state, so it has to come before gameplay_entry_begin
        // starts state 4. State 3 has no leave call here and rc is still 0 for it. A busy leave
        // returns at phase 100 and is called again next time.
        if (ctx->current == 16) rc = gameplay_state16_leave(ctx);
        else if (ctx->current == 14) rc = s->transport_leave(s->context, ctx);
        else if (ctx->current == 10) rc = gameplay_course_phase_leave(ctx);
        if (rc != 0) return rc;
        gameplay_entry_begin(ctx, 4, ctx->state_valid);
        ctx->race_entry_phase = 101;
        break;
      default: return race_entry_tail(ctx, 101);
    }
  }
}

// Unlike gameplay_race_entry, this one writes the request for state 4 itself instead of expecting
// it. Its phases are 0, 1 and then 3 to 7 in the shared tail; phase 2 is not used and would answer
// ZARN_EINVAL there.
int gameplay_race_entry_from_pre_event(GameplayContext* ctx, uint32_t argument) {
  if (ctx == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  if (ctx->session_link == nullptr || !course_links(ctx) || ctx->ui_manager == nullptr || game_data(ctx) == nullptr) {
    return ZARN_ENODATA;
  }
  int rc = 0;
  for (;;) {
    switch (ctx->race_entry_phase) {
      case 0: {
        const GameplayPreEventBlock& b = ctx->pre_event;
        if (b.two_active == 0 || b.two_stage != 25 || ctx->entry != 0 || ctx->overlay_closing != 0) {
          return ZARN_EBUSY;
        }
        // The request is written ahead of the gate and the skip check, so it stands even when one
        // of them stops the call at phase 0. The next call simply writes it again.
        pending_write(ctx, 4, argument);
        bool held = false;
        rc = gate(ctx, &held);
        if (rc != 0) return rc;
        if (held) return 0;
        rc = gameplay_pre_event_skip_check(ctx);
        if (rc != 0) return rc;
        // The entry goes on only if the request for state 4 survived the two calls above.
        if (ctx->pending != 4) return ZARN_ENOTSUP;
        ctx->race_entry_arg = argument;
        ctx->race_entry_phase = 1;
        break;
      }
      case 1: {
        // A resumed call must bring the argument recorded at phase 0; a different one is told to
        // wait and the running entry is left alone. The tail phases no longer compare it.
        if (argument != ctx->race_entry_arg) return ZARN_EBUSY;
        // Once the pre-event block is inactive there is nothing to leave. A leave that answers 0
        // without being done is turned into busy, so the phase stays at 1 and the leave is called
        // again.
        if (ctx->pre_event.two_active != 0) {
          int32_t is_owner = 0;
          StepResult r = {};
          rc = gameplay_pre_event_leave(ctx, ctx, &is_owner, &r);
          if (rc != 0) return rc;
          if (r.done == 0) return ZARN_EBUSY;
        }
        gameplay_entry_begin(ctx, 4, ctx->state_valid);
        ctx->race_entry_phase = 3;
        break;
      }
      default: return race_entry_tail(ctx, 3);
    }
  }
}

// Accepts phase 0 and 100 to 105. A phase from the pre-event entry, such as 5, answers ZARN_EINVAL
// and keeps its phase word. The result is cleared before the arguments are checked, so a refused
// call reports neither done nor clean.
int gameplay_race_entry_abandon(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  uint32_t p = ctx->race_entry_phase;
  if (p != 0 && (p < 100 || p > 105)) return ZARN_EINVAL;
  ctx->race_entry_phase = 0;
  ctx->race_entry_arg = 0;
  // At phase 100 the old state, for instance 10, may still be current and the race entry has not
  // begun, so there is nothing to end.
  if (ctx->current == 4) gameplay_entry_end(ctx);
  out->done = 1;
  out->clean = 1;
  return 0;
}

// The finish: state 5 from the race or the start lights.
int gameplay_finish_entry(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (ctx->module == nullptr || game_data(ctx) == nullptr || !course_links(ctx)) return ZARN_ENODATA;
  GameplayResultsBlock& b = ctx->results;
  const StateEntryOps* s = sops(ctx);
  int rc = 0;
  for (;;) {
    switch (b.entry_phase) {
      case 0: {
        if (ctx->state_valid == 0 || (ctx->current != 3 && ctx->current != 4) || ctx->pending != 5 ||
            ctx->entry != 0 || phase_flags(ctx)) {
          return ZARN_ENOTSUP;
        }
        uint32_t results = 0, first_results = 0;
        rc = s->replay_flags(s->context, ctx, &results, &first_results);
        if (rc != 0) return rc;
        // A finished run being played back finishes again at its end: nothing to enter.
        if (results != 0 && race_flow::replay_busy(ctx)) {
          // Dropping the request here keeps the finish from being asked for again next frame; the
          // entry phase is still 0.
          pending_clear(ctx);
          return 0;
        }
        // The checkpoint is taken only in step mode, with the replay state at 0 and no first
        // results yet. If it fails the phase is still 0, so the next call reads the flags and
        // decides afresh.
        if (ctx->sim.active != 0 && replay_state(ctx) == 0 && first_results == 0) {
          rc = s->replay_finish_checkpoint(s->context, ctx);
          if (rc != 0) return rc;
          // Without a replay rider the run finished with nothing to hand on.
          ctx->sim.finish_mark = ctx->session.replay_rider != nullptr ? 1u : 2u;
        }
        b.entry_phase = 1;
        break;
      }
      case 1:
        gameplay_entry_begin(ctx, 5, 1);
        b.entry_phase = 2;
        break;
      case 2:
        rc = gameplay_entry_layout(ctx, 5, ZARN_ENODATA);
        if (rc != 0) return rc;
        b.entry_phase = 3;
        break;
      default:
        rc = gameplay_results_enter(ctx);
        if (rc != 0) return rc;
        ctx->results.entry_phase = 0;
        return 0;
    }
  }
}

// Enters state 12 from state 5 while the results are active. The sound service borrowed in phase 0
// stays in the block until the last step gives it back, so the block must not be cleared in
// between.
int gameplay_state12_entry(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (ctx->module == nullptr || game_data(ctx) == nullptr || !course_links(ctx) || ctx->session_link == nullptr ||
      ctx->module->links->sound_system == nullptr) {
    return ZARN_ENODATA;
  }
  GameplayState12Block& b = ctx->state12;
  const RaceFlowOps* f = flow(ctx);
  const StateEntryOps* s = sops(ctx);
  // A latched cue error is answered before the phase is looked at, so the sequence stays stopped
  // until the block is cleared.
  if (b.error != 0) return b.error;
  int rc = 0;
  for (;;) {
    switch (b.phase) {
      case 0: {
        if (ctx->state_valid == 0 || ctx->current != 5 || ctx->results.active == 0 || ctx->pending != 12 ||
            ctx->entry != 0) {
          return ZARN_ENOTSUP;
        }
        AudioServices* sound = nullptr;
        rc = f->sound_borrow_requests(f->context, ctx, &sound);
        if (rc != 0) return rc;
        // The borrowed service must be the one the module links to. Otherwise it goes back at once
        // and the phase stays 0, so nothing is held while waiting.
        if (sound != ctx->module->links->sound_system) {
          f->sound_return_requests(f->context, sound);
          return ZARN_EBUSY;
        }
        b.sound = sound;
        b.phase = 1;
        break;
      }
      case 1:
        rc = gameplay_results_leave(ctx);
        if (rc != 0) return rc;
        b.phase = 2;
        break;
      case 2:
        gameplay_entry_begin(ctx, 12, 1);
        b.phase = 3;
        break;
      case 3:
        rc = gameplay_entry_layout(ctx, 12, ZARN_ENODATA);
        if (rc != 0) return rc;
        b.phase = 4;
        break;
      case 4: {
        int32_t cue_set = 0, done = 0;
        // The flag records that an earlier cue step succeeded. On the first call it is 0, and a
        // cue already set then belongs to someone else, so the entry waits with the flag still 0.
        // After a success it is 1, and a set cue is taken as this entry's own.
        rc = s->end_cue_step(s->context, b.sound, b.flag, &cue_set, &done);
        if (rc == 0 && cue_set != 0 && b.flag == 0) return ZARN_EBUSY;  // another's cue
        if (rc == 0) b.flag = 1;
        // Busy codes pass through and the step is retried; other failures latch in the block.
        if (busy_code(rc)) return rc;
        if (rc != 0) {
          b.error = rc;
          return rc;
        }
        // A 0 returned here means the cue is still running, not that the entry is over; the phase
        // stays 4.
        if (done == 0) return 0;
        b.phase = 5;
        break;
      }
      default:
        ctx->session_link->event_riders_placed = 1;
        // The block is wiped only after the service has been returned. If the return fails, the
        // sound pointer and phase 5 are still there for the retry, and setting the placement mark
        // again changes nothing.
        rc = f->sound_return_requests(f->context, b.sound);
        if (rc != 0) return rc;
        memset(&b, 0, sizeof(b));
        gameplay_entry_end(ctx);
        return 0;
    }
  }
}

// The phases run 0 to 7 with side steps: 51 loads event records between 5 and 6, and 71 to 74 show
// the event results after 7. Phase 75 has no case of its own and reaches the default, which ends
// the entry.
int gameplay_state7_entry(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (ctx->module == nullptr || game_data(ctx) == nullptr || !course_links(ctx) || ctx->session_link == nullptr ||
      ctx->script_host == nullptr) {
    return ZARN_ENODATA;
  }
  GameplayState7Block& b = ctx->state7;
  const RaceFlowOps* f = flow(ctx);
  const StateEntryOps* s = sops(ctx);
  GameModule* m = ctx->module;
  int rc = 0;
  for (;;) {
    switch (b.entry_phase) {
      case 0:
        if (ctx->state_valid == 0 || (ctx->current != 5 && ctx->current != 12) || ctx->pending != 7 ||
            ctx->entry != 0) {
          return ZARN_ENOTSUP;
        }
        b.entry_phase = 1;
        break;
      case 1:
        if (ctx->current == 5) {
          rc = gameplay_results_leave(ctx);
          if (rc != 0) return rc;
        } else if (ctx->current == 12) {
          // Takes back the mark that the last step of the state 12 entry set.
          ctx->session_link->event_riders_placed = 0;
        }
        b.entry_phase = 2;
        break;
      case 2:
        gameplay_entry_begin(ctx, 7, 1);
        // The mark outlives this entry: gameplay_leave accepts state 7 only while it is set, and
        // clears it.
        b.active = 1;
        b.entry_phase = 3;
        break;
      case 3:
        rc = gameplay_entry_layout(ctx, 7, ZARN_ENODATA);
        if (rc != 0) return rc;
        b.entry_phase = 4;
        break;
      case 4:
        rc = f->section_require(f->context, ctx, 0);
        if (rc != 0) return rc;
        b.entry_phase = 5;
        break;
      case 5:
        // A non-zero session goes straight to the script slot, without section 1 or the event
        // records.
        if (m->session != 0) {
          b.entry_phase = 6;
          break;
        }
        rc = f->section_require(f->context, ctx, 1);
        if (rc != 0) return rc;
        b.section_index = 0;
        b.entry_phase = 51;
        break;
      case 51: {
        int32_t count = 0;
        const CoursePhaseNeighbours* n = cpn(ctx);
        rc = n->ridden_last(n->context, ctx, &count);
        if (rc != 0) return rc;
        if (count >= 20) return ZARN_ERANGE;
        // The index lives in the block, so a load that has to wait resumes at the same record.
        // With count 3 and record 1 busy, the next call reads the count again and loads 1 and 2.
        // The test for a positive count comes before the cast, since -1 would become 4294967295.
        while (count > 0 && b.section_index < static_cast<uint32_t>(count)) {
          rc = s->event_record_load(s->context, ctx, b.section_index);
          if (rc != 0) return rc;
          b.section_index += 1;
        }
        b.entry_phase = 6;
        break;
      }
      case 6: {
        ScriptHost* host = b.script_host != nullptr ? b.script_host : ctx->script_host;
        StepResult r = {};
        int32_t held = 0;
        // The first call starts the slot and learns whether it is held; later calls continue it. A
        // continued slot counts as held until a call succeeds with done set, so an error keeps the
        // ownership.
        if (b.slot_owned != 0) {
          rc = f->slot_continue(f->context, host, 0, &b, &r);
          held = rc == 0 && r.done != 0 ? 0 : 1;
        } else {
          rc = f->slot_run(f->context, host, 0, &b, &held, &r);
        }
        // Busy returns before the ownership word changes, so the next call takes the same branch.
        if (busy_code(rc)) return rc;
        b.slot_owned = held != 0 ? 1u : 0u;
        b.clean = r.clean;
        // Ownership and the clean word are stored before the error is handled, so the block still
        // tells whether the slot is held after a failure.
        if (rc != 0 || r.error != 0) {
          gameplay_latch(&b.first_error, &b.second_error, rc != 0 ? rc : r.error, r.error2);
          return b.first_error;
        }
        // The host is kept only while the slot is held.
        if (held != 0 && b.script_host == nullptr) {
          // If the borrow fails the slot is already marked as owned, so the next call continues it
          // through the context's host and tries the borrow again.
          rc = gameplay_host_borrow(ctx, &b.script_host, ZARN_EBUSY, false);
          if (rc != 0) return rc;
        } else if (held == 0 && b.script_host != nullptr) {
          rc = gameplay_host_return(ctx, &b.script_host);
          if (rc != 0) return rc;
        }
        if (held != 0 || r.done == 0) return 0;
        b.entry_phase = 7;
        break;
      }
      case 7:
        b.to_transport = 0;
        // A busy replay skips the sections and the event results and goes directly to the end.
        if (race_flow::replay_busy(ctx)) {
          b.entry_phase = 75;
          break;
        }
        rc = f->section_require(f->context, ctx, 0);
        if (rc != 0) return rc;
        if (m->category == 4) {
          m->results_selection = 4;  // the results overlay then asks for the transport
          b.entry_phase = 75;
          break;
        }
        m->results_selection = 0;
        b.entry_phase = 71;
        break;
      case 71:
      case 72:
        // Phase 71 asks for section 8 and moves to 72, which asks for 13 and moves to 73. Each is
        // retried alone.
        rc = f->section_require(f->context, ctx, b.entry_phase == 71 ? 8 : 13);
        if (rc != 0) return rc;
        b.entry_phase += 1;
        break;
      case 73:
        // The screen is kept in the block, so a stop request that fails below does not open a
        // second one on the retry.
        if (b.offer_screen == nullptr) {
          rc = s->event_results_open(s->context, ctx, &b.offer_screen);
          if (rc != 0) return rc;
        }
        if (!(m->event >= 6 && m->event <= 11)) {
          rc = s->replay_stop_request(s->context, ctx);
          if (rc != 0) return rc;
        }
        b.entry_phase = 74;
        break;
      case 74: {
        int32_t done = 0;
        rc = s->event_results_step(s->context, ctx, b.offer_screen, &done);
        if (rc != 0) return rc;
        if (done == 0) return 0;
        b.entry_phase = 75;
        break;
      }
      default:
        b.offer_screen = nullptr;
        b.entry_phase = 0;
        gameplay_entry_end(ctx);
        return 0;
    }
  }
}

// A wrong request answers ZARN_EINVAL, a state it cannot be entered from ZARN_ENOTSUP. States 1 to
// 4 and 14 are accepted.
int gameplay_state15_entry(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (ctx->module == nullptr || game_data(ctx) == nullptr || !course_links(ctx)) return ZARN_ENODATA;
  GameplayState15Block& b = ctx->state15;
  const StateEntryOps* s = sops(ctx);
  int rc = 0;
  for (;;) {
    switch (b.entry_phase) {
      case 0:
        if (ctx->state_valid == 0 || ctx->pending != 15 || ctx->entry != 0) return ZARN_EINVAL;
        if (!((ctx->current >= 1 && ctx->current <= 4) || ctx->current == 14)) return ZARN_ENOTSUP;
        b.entry_phase = 1;
        break;
      case 1:
        // States 3 and 4, and state 2 with an inactive pre-event block, need no leave and pass
        // with rc 0.
        if (ctx->current == 14) {
          rc = s->transport_leave(s->context, ctx);
        } else if (ctx->current == 2 && ctx->pre_event.two_active != 0) {
          int32_t is_owner = 0;
          StepResult r = {};
          rc = gameplay_pre_event_leave(ctx, ctx, &is_owner, &r);
          if (rc == 0 && r.done == 0) rc = ZARN_EBUSY;
        } else if (ctx->current == 1) {
          rc = gameplay_pre_event_setup(ctx, 15);
        }
        if (rc != 0) return rc;
        b.entry_phase = 2;
        break;
      case 2:
        gameplay_entry_begin(ctx, 15, 1);
        b.entry_phase = 3;
        break;
      case 3:
        rc = gameplay_entry_layout(ctx, 15, ZARN_ENODATA);
        if (rc != 0) return rc;
        b.entry_phase = 4;
        break;
      default:
        // The last step is repeated each call until it answers 0; only then does the phase return
        // to 0.
        rc = s->lodge_entry_step(s->context, ctx);
        if (rc != 0) return rc;
        b.entry_phase = 0;
        return 0;
    }
  }
}

// The leave into state 6; it always ends asking for the course phase entry.
int gameplay_leave(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (!course_links(ctx) || ctx->module == nullptr) return ZARN_ENODATA;
  const StateEntryOps* s = sops(ctx);
  const RaceFlowOps* f = flow(ctx);
  int rc = 0;
  // The phases run 0, 10 for state 2 only, then 11 and 1. They do not ascend: a number from 1 to 9
  // means state 6 has begun, and gameplay_leave_teardown relies on that.
  for (;;) {
    switch (ctx->leave_phase) {
      case 0: {
        uint32_t c = ctx->current;
        bool allowed = c == 2 || c == 3 || c == 4 || c == 16 || (c == 7 && ctx->state7.active != 0) ||
                       (c == 14 && ctx->transport.active != 0);
        if (ctx->state_valid == 0 || !allowed || ctx->pending != 6 || phase_flags(ctx) || ctx->entry != 0 ||
            ctx->overlay_closing != 0) {
          return ZARN_ENOTSUP;
        }
        if (c == 2) {
          if (ctx->pre_event.two_stage != 25) return ZARN_EBUSY;
          ctx->leave_phase = 10;
        } else {
          ctx->leave_phase = 11;
        }
        break;
      }
      case 10: {
        int32_t is_owner = 0;
        StepResult r = {};
        rc = gameplay_pre_event_leave(ctx, ctx, &is_owner, &r);
        if (rc != 0) return rc;
        if (r.done == 0) return ZARN_EBUSY;
        ctx->leave_phase = 11;
        break;
      }
      case 11:
        if (ctx->current == 7) {
          // The active mark falls only after the overlays have closed, so a failed close leaves
          // state 7 marked and is retried.
          rc = f->ui_close_all(f->context, ctx);
          if (rc != 0) return rc;
          ctx->state7.active = 0;
        } else if (ctx->current == 16) {
          rc = gameplay_state16_leave(ctx);
        } else if (ctx->current == 14) {
          rc = s->transport_leave(s->context, ctx);
        }
        if (rc != 0) return rc;
        gameplay_entry_begin(ctx, 6, 1);
        ctx->leave_phase = 1;
        break;
      case 1:
        rc = gameplay_entry_layout(ctx, 6, ZARN_ENODATA);
        if (rc != 0) return rc;
        // Replaces the request for state 6, which has now been served, with one for state 10.
        pending_write(ctx, 10, 0);
        gameplay_entry_end(ctx);
        ctx->leave_phase = 0;
        return 0;
      default: return ZARN_EINVAL;
    }
  }
}

// At phase 10 an active pre-event block must be left first, so the call answers busy and keeps the
// phase. Phase 1 needs state 6 with its entry still open, and ends it. Phases 0 and 11 just reset
// the word.
int gameplay_leave_teardown(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  uint32_t p = ctx->leave_phase;
  if (p == 10 && ctx->pre_event.two_active != 0) return ZARN_EBUSY;
  if (p != 0 && p < 10) {
    if (ctx->current != 6 || ctx->entry == 0) return ZARN_EINVAL;
    gameplay_entry_end(ctx);
  }
  ctx->leave_phase = 0;
  out->done = 1;
  out->clean = 1;
  return 0;
}

int gameplay_ui_screen_present(GameplayContext* ctx, const void* screen) {
  if (ctx == nullptr || screen == nullptr || ctx->ui_manager == nullptr) return 0;
  const StateEntryOps* s = sops(ctx);
  int32_t present = 0;
  // A failed query also answers 0, so the caller cannot tell it from an absent screen. With the
  // default table the answer is 0 for every screen.
  if (s->ui_screen_present(s->context, ctx, screen, &present) != 0) return 0;
  return present != 0 ? 1 : 0;
}
