// The state-1 frame: prepares the riders and the course scripts of the next run under a
// temporary borrow of the script host, then asks for the pre-event set-up.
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

// MODE_IDLE lies past the last working mode, 3: mode_machine returns at once for it, until
// return_end puts the mode back to 0. The resume stage is 20 so that it cannot be taken for a
// stage of mode_one (1 to 9) or mode_three (1 to 6).
enum : uint32_t { MODE_IDLE = 4, STAGE_PREAMBLE_RESUME = 20 };

// The address of the state-1 words serves as the owner token for session work; the teardown
// compares the session's owners with it to find what this frame still holds.
const void* one_owner(GameplayContext* ctx) { return &ctx->one; }

// The call's own code takes precedence over the step's error; the step's second error is passed on
// beside it.
void latch_one(GameplayContext* ctx, int rc, const StepResult& r) {
  gameplay_latch(&ctx->one.first_error, &ctx->one.errors[0], rc != 0 ? rc : r.error, r.error2);
}

int slot_status(GameplayContext* ctx, ScriptHost* host, uint32_t slot, int32_t* out) {
  const GameplayNeighbourOps* o = gops(ctx);
  *out = 0;
  return o->script_player_status(o->context, host, slot, out);
}

// Starts a player slot's command with the step context and notes what became of it: the
// slot that became the active player is the finished side, a command in state 3 marks its
// side's bit; a failure leaves the side pending while the slot is still owned.
int start_command(GameplayContext* ctx, ScriptHost* host, uint32_t slot) {
  GameplayStateOneWords& w = ctx->one;
  const RaceFlowOps* f = flow(ctx);
  const StateEntryOps* s = sops(ctx);
  RaceFlowHostStep step;
  int rc = host_step(ctx, &step);
  if (rc != 0) return rc;
  int32_t owned = 0, dropped = 0, held = 0;
  rc = f->command_start(f->context, host, slot, &step, &owned, &dropped, &held);
  if (rc != 0) {
    // Sides are stored as slot + 1 so that 0 can mean none: a failed start that still owns slot 1
    // leaves 2, which wants_start reads as a reason to start that slot again.
    w.pending_side = owned != 0 ? slot + 1 : 0;
    return rc;
  }
  w.pending_side = 0;
  StateHostWords hw = {};
  rc = s->host_state(s->context, host, &hw);
  if (rc != 0) return rc;
  if (hw.active_player == static_cast<int32_t>(slot)) w.finished_side = slot + 1;
  int32_t status = 0;
  rc = slot_status(ctx, host, slot, &status);
  if (rc != 0) return rc;
  // A mask, so both sides can be marked at once: slot 0 adds 1, slot 1 adds 2.
  if (status == 3) w.sides |= 1u << slot;
  return 0;
}

// A start is due when the active player is 2, or when an earlier start left a mark for this slot.
// For slot 1 the marks are the value 2 in sides or a pending_side of 2.
bool wants_start(const GameplayStateOneWords& w, const StateHostWords& hw, uint32_t slot) {
  return hw.active_player == 2 || (w.sides & (1u << slot)) != 0 || w.pending_side == slot + 1;
}

// Runs as many stages per frame as will finish. An early return keeps one_stage, so the next frame
// enters the same stage again; only the end of the loop moves it on.
int mode_one(GameplayContext* ctx, ScriptHost* host, bool race_case) {
  GameplayStateOneWords& w = ctx->one;
  GameModule* m = ctx->module;
  RaceSession* session = ctx->session_link;
  const RaceFlowOps* f = flow(ctx);
  const StateEntryOps* s = sops(ctx);
  int rc = 0;
  for (;;) {
    switch (ctx->one_stage) {
      case 1:
        rc = f->section_require(f->context, ctx, 0);
        break;
      case 2:
      case 3: {
        // Slot 1 goes first, in stage 2, and slot 0 follows in stage 3. The host words are read
        // afresh for each, since the first start can change the active player.
        uint32_t slot = ctx->one_stage == 2 ? 1 : 0;
        StateHostWords hw = {};
        rc = s->host_state(s->context, host, &hw);
        if (rc == 0 && wants_start(w, hw, slot)) rc = start_command(ctx, host, slot);
        break;
      }
      case 4: {
        StateHostWords hw = {};
        rc = s->host_state(s->context, host, &hw);
        // Read after both starts, so the flag tells whether slot 1 is the active player they left
        // behind.
        if (rc == 0) ctx->mode_flags[1] = hw.active_player == 1 ? 1u : 0u;
        break;
      }
      case 5:
        if (race_case) {
          rc = race_session_group_places_clear(session, 0);
        } else if (m->session != 0) {
          int32_t is_owner = 0;
          StepResult r = {};
          rc = race_session_opponents_fill(session, m, one_owner(ctx), &is_owner, &r);
          // Busy is no error here: answering 0 with the stage still at 5 lets the next frame ask
          // again.
          if (busy_code(rc)) return 0;
          if (rc != 0 || r.error != 0) {
            latch_one(ctx, rc, r);
            return ctx->one.first_error;
          }
          if (r.done == 0) return 0;
          StepResult c = {};
          // Only a finished fill is committed. A busy commit also keeps stage 5, so the fill is
          // called again before the commit is retried.
          rc = race_session_opponents_fill_commit(session, one_owner(ctx), &c);
          if (busy_code(rc)) return 0;
        }
        break;
      case 6:
        if (race_case) {
          rc = race_session_group_places_clear(session, 1);
        } else if (m->session == 0 && session->opponent_count == 0) {
          int32_t done = 0;
          rc = race_session_event_riders_fill(session, m, m->category == 0 ? 0 : 2, &done);
          if (rc == 0 && done == 0) return 0;
        }
        break;
      case 7:
        // Kept until the last stage of mode_three, which removes the two groups only when this is
        // set.
        if (race_case) ctx->mode_flags[0] = 1;
        else if (m->session == 0) session->event_riders_placed = 0;
        break;
      case 8:
        rc = race_session_rider_index_flag_set(session, 0);
        break;
      default:
        // Category 4 sets no further flag, 0 and 5 set flag 1, the others flag 2. rc is 0 on the
        // way in, so leaving out the call passes the check below.
        if (m->category != 4) rc = race_session_rider_index_flag_set(session, m->category == 0 || m->category == 5 ? 1 : 2);
        if (rc != 0) return rc;
        ctx->mode = 2;
        // Stage 0 makes the next frame go through the preamble of mode_machine again before mode
        // 2.
        ctx->one_stage = 0;
        return 0;
    }
    if (rc != 0) return rc;
    ctx->one_stage += 1;
  }
}

// Waits for both player slots to settle (stages 1 to 3), then resets the session, removes the
// groups of a race case and writes the request that ends the state-1 work.
int mode_three(GameplayContext* ctx, ScriptHost* host, bool race_case) {
  GameplayStateOneWords& w = ctx->one;
  GameModule* m = ctx->module;
  RaceSession* session = ctx->session_link;
  const RaceFlowOps* f = flow(ctx);
  const StateEntryOps* s = sops(ctx);
  int rc = 0;
  for (;;) {
    switch (ctx->one_stage) {
      case 1: {
        int32_t status = 0;
        rc = slot_status(ctx, host, 1, &status);
        if (rc != 0) return rc;
        if (status != 0) {
          // Going back to stage 0, and not waiting in stage 1, runs the preamble again each frame,
          // and that is what resumes slot 0 when its status is 3.
          ctx->one_stage = 0;
          return 0;
        }
        if (session->event_rider_count > 0) session->event_riders_placed = 1;
        if (session->opponent_count > 0) session->opponents_placed = 1;
        break;
      }
      case 2: {
        int32_t filter = 0;
        rc = f->filter_status(f->context, host, 0, &filter);
        if (rc != 0) return rc;
        if (filter == 2 || (w.sides & 1u) != 0 || w.pending_side == 1) {
          rc = start_command(ctx, host, 0);
          if (rc != 0) return rc;
          ctx->one_stage = 0;  // the stage restarts next frame
          return 0;
        }
        break;
      }
      case 3: {
        int32_t status = 0, queued = 0;
        rc = slot_status(ctx, host, 0, &status);
        if (rc == 0 && status != 0) rc = s->queued_command(s->context, host, 0, &queued);
        if (rc != 0) return rc;
        // Slot 0 lets the stage pass in two cases: its status is 0, or its queued command is 5.
        // Otherwise the stage is tried again next frame.
        if (status != 0 && queued != 5) return 0;
        break;
      }
      case 4:
        rc = f->section_require(f->context, ctx, 0);
        break;
      case 5:
        if (m->category != 4) {
          int32_t is_owner = 0;
          StepResult r = {};
          // Raised before the step and lowered after the commit, so a teardown that comes in
          // between knows a reset may be open.
          w.op_flags[0] = 1;
          rc = race_session_reset_step(session, m, 0, one_owner(ctx), &is_owner, &r);
          if (busy_code(rc)) return 0;
          if (rc != 0 || r.error != 0) {
            latch_one(ctx, rc, r);
            // A failed step without the clean flag stops here. With the flag set the error stays
            // latched and the commit below still runs.
            if (r.clean == 0) return ctx->one.first_error;
          }
          if (rc == 0 && r.done == 0) return 0;
          StepResult c = {};
          rc = race_session_reset_commit(session, one_owner(ctx), &c);
          if (busy_code(rc)) return 0;
          w.op_flags[0] = 0;
        }
        break;
      case 6:
        if (race_case && ctx->mode_flags[0] != 0) {
          int32_t opponents = 0, riders = 0;
          rc = race_session_group_placed(session, 0, &opponents);
          if (rc == 0) rc = race_session_group_placed(session, 1, &riders);
          if (rc != 0) return rc;
          // Both groups have to be placed before either is removed; until then each frame looks
          // again.
          if (opponents == 0 || riders == 0) return 0;
          // Opponents first, then the event riders; each removal is committed before the
          // next, since the session takes one owner's removal at a time.
          for (; w.remove_group < 2; ++w.remove_group) {
            int32_t is_owner = 0;
            StepResult r = {};
            // As with the reset, the flag covers the time up to the commit. remove_group is kept
            // in the state words, so a busy group 1 resumes as group 1 and group 0 is not removed
            // twice.
            w.op_flags[1] = 1;
            rc = race_session_group_remove(session, w.remove_group, one_owner(ctx), &is_owner, &r);
            if (busy_code(rc)) return 0;
            if (rc == 0 && r.error == 0 && r.done == 0) return 0;
            StepResult c = {};
            // The commit runs even after a failed removal; errors are looked at only once it has
            // answered.
            int commit = race_session_group_remove_commit(session, one_owner(ctx), &c);
            if (busy_code(commit)) return 0;
            w.op_flags[1] = 0;
            if (rc != 0 || r.error != 0 || commit != 0) {
              latch_one(ctx, rc != 0 ? rc : commit, r);
              return ctx->one.first_error;
            }
          }
          w.remove_group = 0;
          ctx->mode_flags[0] = 0;
        }
        ctx->mode = MODE_IDLE;
        // The completion request is written last, when the mode is already idle, so no state-1
        // work is left when the request is seen.
        pending_write(ctx, ctx->mode_completion.kind, ctx->mode_completion.arg);
        ctx->one_stage = 0;
        return 0;
      default: return ZARN_EINVAL;
    }
    if (rc != 0) return rc;
    ctx->one_stage += 1;
  }
}

// Checks what the modes rely on, runs the preamble at the start of a run of stages, then hands
// over to the current mode. Modes go from 0 to 3 and end at MODE_IDLE; each change of mode leaves
// one_stage at 0.
int mode_machine(GameplayContext* ctx, ScriptHost* host) {
  GameModule* m = ctx->module;
  GameplayStateOneWords& w = ctx->one;
  if (m->category > 6) return ZARN_ENOTSUP;
  // Category 4 is a race case for every event, 5 for all but event 4, and 6 for all but event 5.
  // So category 5 with event 4 is not one, while category 6 with event 4 is.
  bool race_case = m->category == 4 || (m->category == 5 && m->event != 4) || (m->category == 6 && m->event != 5);
  const RaceFlowOps* f = flow(ctx);
  const StateEntryOps* s = sops(ctx);
  RaceFlowHostWords hw = {};
  int rc = f->host_words(f->context, host, &hw);
  if (rc != 0) return rc;
  if (hw.ready == 0 || ctx->hud_flags == nullptr || ctx->session_link == nullptr || game_data(ctx) == nullptr) {
    return ZARN_ENODATA;
  }
  if (ctx->mode >= MODE_IDLE) return 0;
  if (ctx->one_stage == 0) {
    int32_t status = 0;
    rc = slot_status(ctx, host, 0, &status);
    if (rc != 0) return rc;
    // Only mode 3 gets past this test, as idle has returned above. The value picks the resume: 0
    // for none, 1 with first_run 1, 2 with first_run 0. Status 4 in mode 0 thus gives 1, and
    // status 3 in mode 3 gives 2.
    if (ctx->mode > 2) {
      w.preamble_value = status == 3 ? 2 : 0;
    } else {
      race_flow::hud_set(ctx, HUD_STATE_ONE_BIT);
      w.preamble_value = status == 4 ? 1 : 0;
    }
    ctx->one_stage = STAGE_PREAMBLE_RESUME;
  }
  if (ctx->one_stage == STAGE_PREAMBLE_RESUME) {
    if (w.preamble_value != 0) {
      // A busy resume leaves the stage at 20, so the next frame repeats it with the stored value
      // and does not ask for the status again.
      rc = s->player_resume(s->context, host, 0, w.preamble_value == 1 ? 1u : 0u);
      if (rc != 0) return rc;
    }
    if (ctx->mode > 2) race_flow::hud_clear(ctx, HUD_STATE_ONE_BIT);
    ctx->one_stage = 1;
  }
  switch (ctx->mode) {
    case 0: {
      StateHostWords sw = {};
      rc = s->host_state(s->context, host, &sw);
      if (rc != 0) return rc;
      // Mode 0 only waits, for as long as the active player has a command running.
      if (sw.command_in_progress == 0) ctx->mode = 1;
      ctx->one_stage = 0;
      return 0;
    }
    case 1: return mode_one(ctx, host, race_case);
    case 2: {
      int32_t ready = 0;
      rc = race_session_riders_ready(ctx->session_link, &ready);
      if (rc != 0) return rc;
      // While the riders are not ready each frame does one load step and stays in mode 2.
      if (ready != 0) ctx->mode = 3;
      else rc = race_session_rider_load_step(ctx->session_link);
      ctx->one_stage = 0;
      return rc;
    }
    default: return mode_three(ctx, host, race_case);
  }
}

}  // namespace

// Runs the machine once on a borrowed host. A 0 tells that the frame went well, not that the
// state-1 work is complete; ctx->mode tells that.
int gameplay_state_one_step(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (gameplay_async_busy(ctx)) return ZARN_EBUSY;
  if (ctx->ready == 0 || ctx->module == nullptr || game_data(ctx) == nullptr || ctx->state_valid == 0 ||
      ctx->current != 1 || ctx->entry != 0) {
    return ZARN_EINVAL;
  }
  GameModule* m = ctx->module;
  if (m->host == nullptr || host_context_is_owner(m->host) == 0) return ZARN_EPERM;
  GameplayStateOneWords& w = ctx->one;
  // Latched errors come back on each call until the teardown clears the words, so a failed frame
  // is not run again over half-done work.
  if (w.first_error != 0) return w.first_error;
  if (w.errors[0] != 0) return w.errors[0];
  if (w.errors[1] != 0) return w.errors[1];
  w.clean = 0;
  ScriptHost* host = nullptr;
  int rc = gameplay_host_borrow(ctx, &host, ZARN_EBUSY, false);
  if (rc != 0) return rc;
  w.in_step = 1;
  int machine = mode_machine(ctx, host);
  // The host goes back whatever the machine answered, as the borrow is meant to last for this call
  // alone.
  int back = gameplay_host_return(ctx, &host);
  // The machine's own error wins; a failed return becomes the result only when the machine had
  // succeeded.
  if (back != 0 && machine == 0) machine = back;
  if (back != 0 && back != ZARN_EINVAL && w.errors[1] == 0) w.errors[1] = back;
  // Busy codes are not latched, since the next frame is to try again, and an error already held is
  // not overwritten.
  if (machine != 0 && !busy_code(machine) && w.first_error == 0 && w.errors[0] == 0 && w.errors[1] == 0) {
    w.first_error = machine;
  }
  // At stage 0 no run of stages is half done, so the marks of the starts are dropped.
  // pending_side, op_flags and remove_group are left as they are.
  if (ctx->one_stage == 0) {
    w.in_step = 0;
    w.sides = 0;
    w.finished_side = 0;
  }
  return machine;
}

// Gives up what the state-1 frame may still hold, one phase after another. The phase is kept in
// the teardown slot, so after a busy answer the caller calls again and the same phase is repeated.
int gameplay_state_one_teardown(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  if (ctx->module->host == nullptr || host_context_is_owner(ctx->module->host) == 0) return ZARN_EPERM;
  ScriptHost* host = ctx->script_host;
  if (host == nullptr) return ZARN_ENODATA;
  GameplayStateOneWords& w = ctx->one;
  GameplayTeardownSlot* slot = slot_begin(ctx, GAMEPLAY_SLOT_STATE1, w.first_error);
  const RaceFlowOps* f = flow(ctx);
  const StateEntryOps* s = sops(ctx);
  RaceSession* session = ctx->session_link;
  w.query_slot = 1;
  for (;;) {
    w.teardown_stage += 1;
    StepResult r = {};
    int rc = 0;
    switch (slot->phase) {
      case 0: {
        StateHostWords hw = {};
        if (w.pending_script != 0 && s->host_state(s->context, host, &hw) == 0 && hw.eighth_record_active != 0) {
          // Kept in the slot, so a busy release is repeated on the next call without reading the
          // host words again.
          slot->index = 1;  // the release is marked
        }
        if (slot->index != 0) {
          rc = s->player_release(s->context, host, 0);
          if (busy_code(rc)) return rc;
          if (rc != 0) gameplay_latch(&slot->result.error, &slot->result.error2, rc, 0);
        }
        slot->phase = 1;
        break;
      }
      case 1:
        // The flag alone is not enough: the commit is made only while the session still names this
        // frame as the owner of the reset.
        if (w.op_flags[0] != 0 && session != nullptr && session->reset.owner == one_owner(ctx)) {
          rc = race_session_reset_commit(session, one_owner(ctx), &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        slot->phase = 2;
        break;
      case 2:
        if (session != nullptr) {
          // A fill owned by this frame is committed under its token; otherwise the session's own
          // variant, which takes no owner, is used.
          if (session->fill_owner == one_owner(ctx)) rc = race_session_opponents_fill_commit(session, one_owner(ctx), &r);
          else rc = race_session_opponents_fill_commit_self(session, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        slot->phase = 3;
        break;
      case 3:
        if (w.op_flags[1] != 0 && session != nullptr && session->group_remove.owner == one_owner(ctx)) {
          rc = race_session_group_remove_commit(session, one_owner(ctx), &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        slot->phase = 4;
        break;
      case 4:
      case 5:
        // Phase 4 runs slot 0 and phase 5 runs slot 1.
        rc = s->slot_run_self(s->context, host, slot->phase - 4, &r);
        if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        slot->phase += 1;
        break;
      default:
        if (w.finished_side != 0) {
          rc = f->release_resources(f->context, host, &r);
          // Returning before the words are cleared keeps finished_side, so the next call tries the
          // release again.
          if (busy_code(rc)) return rc;
          if (rc != 0) gameplay_latch(&slot->result.error, &slot->result.error2, rc, 0);
        }
        ctx->one_stage = 0;
        // This also drops the latched errors, after which gameplay_state_one_step can run again.
        memset(&w, 0, sizeof(w));
        ctx->mode_flags[0] = 0;
        ctx->mode_flags[1] = 0;
        return slot_finish(slot, out);
    }
  }
}
