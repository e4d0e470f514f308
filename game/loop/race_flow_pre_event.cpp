// The pre-event block: its set-up from state 1 into state 2, its leave and its teardown.
#include <string.h>

#include "game/loop/gameplay_state.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_flow_internal.h"
#include "host/common/status.h"

using namespace race_flow;

namespace {

GameplayPreEventBlock& block(GameplayContext* ctx) { return ctx->pre_event; }
// The block's address is the owner token given to the host slots and the session. Set-up, leave
// and teardown pass the same address, so a hold taken in one can be continued or committed in
// another.
const void* owner_of(GameplayContext* ctx) { return &ctx->pre_event; }

bool links_missing(const GameplayContext* ctx) {
  return ctx->initialised == 0 || ctx->ready == 0 || ctx->module == nullptr || ctx->module->links == nullptr ||
         ctx->module->links->services.game_data == nullptr || ctx->session_link == nullptr ||
         ctx->view_set == nullptr || ctx->world_holder_link == nullptr || ctx->replay_manager == nullptr ||
         ctx->ui_manager == nullptr || ctx->course == nullptr || ctx->course_link == nullptr;
}

// The session's PreRace start for this block: 0 once done.
int prerace(GameplayContext* ctx, int32_t* latch_first, int32_t* latch_second) {
  RaceSession* s = ctx->session_link;
  int32_t is_owner = 0;
  int rc = race_session_prerace_start(s, ctx->module, owner_of(ctx), &is_owner);
  // While the block owns the start, success and ZARN_EBUSY both come back as ZARN_EBUSY, so the
  // calling stage is repeated; other failures are latched. Only a 0 without ownership counts as
  // finished and marks the opponents placed.
  if (is_owner != 0) {
    if (rc != 0 && rc != ZARN_EBUSY) {
      gameplay_latch(latch_first, latch_second, rc, 0);
      return *latch_first;
    }
    return ZARN_EBUSY;
  }
  if (rc != 0) return rc;
  s->opponents_placed = 1;
  return 0;
}

// One run of a host slot for this block; *held keeps whether the block still holds it.
int slot_run(GameplayContext* ctx, uint32_t slot, uint32_t bit, int32_t* latch_first, bool* done) {
  GameplayPreEventBlock& b = block(ctx);
  const RaceFlowOps* f = flow(ctx);
  int32_t held = 0;
  StepResult r = {};
  *done = false;
  int rc = f->slot_run(f->context, b.host, slot, owner_of(ctx), &held, &r);
  if (rc != 0) return rc;
  // The mask carries holds from call to call: 1u stands for slot 0 and 2u for slot 1. The teardown
  // reads it to learn which slots still have to be continued.
  if (held != 0) {
    b.slot_mask |= bit;
  } else {
    b.slot_mask &= ~bit;
  }
  // Errors from the result go to the latch while the return value stays 0, so the caller has to
  // test its latch before it looks at *done.
  gameplay_latch(latch_first, &b.second_error, r.error, r.error2);
  *done = r.done != 0;
  return 0;
}

// Runs a single stage and moves two_stage on when it succeeds, so a busy or failed stage is
// entered again by the next call. Category 0 goes 1, 2, 3, 100, 101, 5 and the other categories go
// 1, 2, 3, 4, 5; from there both count up.
int setup_stage(GameplayContext* ctx) {
  GameplayPreEventBlock& b = block(ctx);
  const RaceFlowOps* f = flow(ctx);
  RaceSession* s = ctx->session_link;
  GameModule* m = ctx->module;
  int rc = 0;
  switch (b.two_stage) {
    case 1: {
      bool done = false;
      rc = slot_run(ctx, 1, 2u, &b.setup_error, &done);
      if (rc != 0) return rc;
      if (b.setup_error != 0) return b.setup_error;
      if (!done) return ZARN_EBUSY;
      b.two_stage = 2;
      return 0;
    }
    case 2:
      rc = f->section_require(f->context, ctx, 0);
      if (rc == 0) b.two_stage = 3;
      return rc;
    case 3:
    case 101: {
      // Category 0 turns aside to commit an opponents fill first. It comes back to this case as
      // stage 101, where the test for stage 3 no longer holds, so the detour is taken once.
      if (b.two_stage == 3 && b.saved_category == 0) {
        b.two_stage = 100;
        return 0;
      }
      int32_t is_owner = 0;
      StepResult r = {};
      rc = race_session_reset_step(s, m, b.two_stage == 3 ? 1u : 0u, owner_of(ctx), &is_owner, &r);
      if (is_owner != 0) {
        b.session_owner = 1;
        b.session_clean = r.clean;
      }
      if (rc != 0) return rc;
      gameplay_latch(&b.setup_error, &b.second_error, r.error, r.error2);
      if (b.setup_error != 0) return b.setup_error;
      if (r.done == 0) return ZARN_EBUSY;
      b.two_stage = b.two_stage == 3 ? 4 : 5;
      return 0;
    }
    case 4:
      rc = f->replay_end_request(f->context, ctx);
      if (rc == 0) b.two_stage = 5;
      return rc;
    case 5:
      // Category 4 gets no PreRace start, and stage 7 likewise leaves its rider index flag at the
      // 0 that stage 6 set. In stage 7 categories 0 and 5 get 1, while category 1, for example,
      // gets 2.
      if (b.saved_category != 4) {
        rc = prerace(ctx, &b.setup_error, &b.second_error);
        if (rc != 0) return rc;
      }
      b.two_stage = 6;
      return 0;
    case 6:
      rc = race_session_rider_index_flag_set(s, 0);
      if (rc == 0) b.two_stage = 7;
      return rc;
    case 7:
      if (b.saved_category != 4) {
        rc = race_session_rider_index_flag_set(s, (b.saved_category == 0 || b.saved_category == 5) ? 1u : 2u);
        if (rc != 0) return rc;
      }
      b.two_stage = 8;
      return 0;
    case 8:
      rc = f->course_script_begin(f->context, ctx);
      if (rc == 0) b.two_stage = 9;
      return rc;
    case 9:
      rc = f->replay_control_close(f->context, ctx);
      if (rc == 0) b.two_stage = 10;
      return rc;
    case 10:
      rc = f->section_require(f->context, ctx, 0);
      if (rc == 0) b.two_stage = 11;
      return rc;
    case 11: {
      const GameplayNeighbourOps* o = gops(ctx);
      rc = o->course_script_run(o->context, ctx);
      if (rc == 0) rc = f->course_script_end(f->context, ctx);
      if (rc == 0) b.two_stage = 12;
      return rc;
    }
    case 12:
      s->event_riders_placed = 0;
      race_session_phase_set(s, RACE_PHASE_PRERACE);
      b.two_stage = 13;
      return 0;
    case 13:
      rc = f->data_context_set(f->context, ctx, 1);
      if (rc == 0) b.two_stage = 14;
      return rc;
    case 14:
      rc = race_session_step_context_get(s, &b.step);
      if (rc != 0) return rc;
      // The pose record is cleared once, before the stage moves on, because stage 15 may need
      // several calls and works on the same record in each. Clearing it there would undo the
      // progress of the call before.
      memset(&b.pose, 0, sizeof(b.pose));
      b.two_stage = 15;
      return 0;
    case 15: {
      int32_t done = 0;
      rc = race_session_roster_pose_reset(&b.pose, s, &b.step, &done);
      if (rc != 0) {
        gameplay_latch(&b.setup_error, &b.second_error, rc, 0);
        return b.setup_error;
      }
      if (done == 0) return ZARN_EBUSY;
      b.two_stage = 16;
      return 0;
    }
    case 16: {
      rc = game_module_empty_text_ensure(m);
      void* profile = nullptr;
      void* state = nullptr;
      if (rc == 0) rc = f->data_state(f->context, ctx, &profile, &state);
      if (rc != 0) return rc;
      // Uses the step context fetched in stage 14. A failure here is latched and ends the set-up,
      // while a failure of the two calls above is returned unlatched and can be tried again.
      rc = f->rider_pair_setup(f->context, ctx, &b.step, &b.pair);
      if (rc != 0) {
        gameplay_latch(&b.setup_error, &b.second_error, rc, 0);
        return b.setup_error;
      }
      b.two_stage = 17;
      return 0;
    }
    case 17: {
      uint32_t views = 0;
      rc = view_count(ctx, &views);
      if (rc != 0) return rc;
      if (views == 1) {
        rc = f->listener_clear(f->context, ctx, 1);
        if (rc != 0) return rc;
      }
      ctx->mode_flags[1] = 0;  // the second-player flag
      b.two_stage = 18;
      return 0;
    }
    case 18:
      // Runs for 14 and 15 stop here. Zeroing the block also clears two_active, which
      // gameplay_pre_event_setup reads as the end, so such a run opens no screen, pushes no mode
      // and needs no leave.
      if (b.argument != 0) {
        rc = gameplay_host_return(ctx, &b.host);
        if (rc != 0) return rc;
        memset(&b, 0, sizeof(b));
        return 0;
      }
      gameplay_entry_begin(ctx, 2, ctx->state_valid);
      b.two_stage = 19;
      return 0;
    case 19:
      rc = gameplay_entry_layout(ctx, 2, ZARN_ENODATA);
      if (rc == 0) b.two_stage = 20;
      return rc;
    case 20:
      b.skip = 0;
      b.two_stage = 21;
      return 0;
    case 21:
      rc = f->pre_event_screen_open(f->context, ctx, &b.screen);
      if (rc != 0) {
        gameplay_latch(&b.setup_error, &b.second_error, rc, 0);
        return b.setup_error;
      }
      b.two_stage = 22;
      return 0;
    case 22:
      rc = game_module_mode_push(m, 1);
      if (rc != 0) return rc;
      b.pushed_depth = m->mode_depth;
      // Tells the teardown that a pop is still owed.
      b.mode_pushed = 1;
      b.two_stage = 23;
      return 0;
    case 23:
      rc = f->overlay_restore_view(f->context, ctx);
      if (rc == 0) b.two_stage = 24;
      return rc;
    case 24:
      rc = f->data_context_set(f->context, ctx, 0);
      if (rc != 0) return rc;
      gameplay_entry_end(ctx);
      b.two_stage = 25;
      return 0;
    case 100: {
      // The session starts no reset while a fill is held: the finished fill is committed
      // here rather than left for the teardown.
      StepResult r = {};
      // clean[0] marks the fill as finished, so a call that returns while the commit is still busy
      // goes straight to the commit and does not fill again.
      if (b.clean[0] == 0) {
        int32_t is_owner = 0;
        rc = race_session_opponents_fill(s, m, owner_of(ctx), &is_owner, &r);
        // A failure without ownership is returned and can be retried; one that comes while the
        // block owns the fill is latched. ZARN_EBUSY is not latched: r.error takes its place, and
        // r.done decides whether to wait.
        if (rc != 0 && rc != ZARN_EBUSY && is_owner == 0) return rc;
        gameplay_latch(&b.setup_error, &b.second_error, rc != ZARN_EBUSY ? rc : r.error, r.error2);
        if (b.setup_error != 0) return b.setup_error;
        if (r.done == 0) return ZARN_EBUSY;
        b.clean[0] = 1;
        step_result_clear(&r);
      }
      rc = race_session_opponents_fill_commit(s, owner_of(ctx), &r);
      if (rc != 0) return rc;
      gameplay_latch(&b.setup_error, &b.second_error, r.error, r.error2);
      if (b.setup_error != 0) return b.setup_error;
      if (r.done == 0) return ZARN_EBUSY;
      b.clean[0] = 0;
      b.two_stage = 101;
      return 0;
    }
    default:
      return ZARN_ENOTSUP;
  }
}

}  // namespace

// Starts the set-up or resumes it, with all progress kept in the block, so a caller that gets
// ZARN_EBUSY calls again. Argument 0 asks for the full set-up, 14 or 15 for the run that ends at
// stage 18. The argument must stay the same from call to call, or the answer is ZARN_EBUSY.
int gameplay_pre_event_setup(GameplayContext* ctx, uint32_t argument) {
  if (ctx == nullptr) return ZARN_ENODATA;
  if (ctx->teardown[GAMEPLAY_SLOT_PRE_EVENT].active != 0) return ZARN_EBUSY;
  if (links_missing(ctx)) return ZARN_ENODATA;
  if (argument != 0 && argument != 14 && argument != 15) return ZARN_EINVAL;
  GameplayPreEventBlock& b = block(ctx);
  if (b.two_active == 0) {
    uint32_t wanted = argument == 0 ? 2 : argument;
    // A new block needs state 1 current and the matching change pending: argument 0 wants pending
    // 2, 14 wants 14 and 15 wants 15. No entry or course phase may be under way.
    if (ctx->state_valid == 0 || ctx->current != 1 || ctx->pending != wanted || ctx->entry != 0 ||
        ctx->course_phase_request != 0 || ctx->course_phase_active != 0) {
      return ZARN_ENOTSUP;
    }
    ScriptHost* host = nullptr;
    // Borrowed before the block is touched, so a failed borrow leaves no half-started block
    // behind.
    int rc = gameplay_host_borrow(ctx, &host, ZARN_ENODATA, false);
    if (rc != 0) return rc;
    memset(&b, 0, sizeof(b));
    b.host = host;
    b.saved_category = category(ctx);
    b.saved_session = session(ctx);
    b.two_active = 1;
    b.two_stage = 1;
    b.argument = argument;
  } else if (b.argument != argument) {
    return ZARN_EBUSY;
  }
  // A latched error is final: further calls return it without running a stage, until the teardown
  // zeroes the block.
  if (b.setup_error != 0) return b.setup_error;
  for (;;) {
    if (b.two_stage == 25) return 0;
    // The stages branch on the saved category, so a category or session that changed midway stops
    // the set-up instead of mixing two paths. Stage 25 is tested first, so a finished set-up still
    // returns 0.
    if (b.saved_category != category(ctx) || b.saved_session != session(ctx)) return ZARN_EBUSY;
    int rc = setup_stage(ctx);
    if (rc != 0) return rc;
    if (b.two_active == 0) return 0;  // ended early for the transport or state 15
  }
}

int gameplay_pre_event_step(GameplayContext* ctx) { return gameplay_pre_event_setup(ctx, 0); }

int gameplay_pre_event_run(GameplayContext* ctx, uint32_t kind) {
  if (kind != 14 && kind != 15) return ZARN_EINVAL;
  return gameplay_pre_event_setup(ctx, kind);
}

namespace {

// The leave goes on in the same two_stage counter, from the 25 where the set-up rested up to 30.
// Stage 30 does not move the counter, so the caller notes that it is the last one before running
// it.
int leave_stage(GameplayContext* ctx) {
  GameplayPreEventBlock& b = block(ctx);
  const RaceFlowOps* f = flow(ctx);
  int rc = 0;
  switch (b.two_stage) {
    case 25:
      rc = pre_event_pop(ctx);
      if (rc != 0) return rc;
      b.mode_pushed = 0;
      b.two_stage = 26;
      return 0;
    case 26: {
      // Keeps a resumed stage from running slot 0 a second time when the continue below was the
      // part that had to wait.
      if (b.slot_clean == 0) {
        bool done = false;
        rc = slot_run(ctx, 0, 1u, &b.leave_error, &done);
        if (rc != 0) return rc;
        if (b.leave_error != 0) return b.leave_error;
        if (!done) return ZARN_EBUSY;
        b.slot_clean = 1;  // slot 0 has run for the block: the teardown need not run it again
      }
      // The block forgets everything when the leave ends, so a slot still held is given
      // back here rather than lost with it.
      if ((b.slot_mask & 1u) != 0) {
        StepResult r = {};
        rc = f->slot_continue(f->context, b.host, 0, owner_of(ctx), &r);
        if (rc != 0) return rc;
        gameplay_latch(&b.leave_error, &b.second_error, r.error, r.error2);
        if (r.done == 0) return ZARN_EBUSY;
        b.slot_mask &= ~1u;
      }
      b.two_stage = 27;
      return 0;
    }
    case 27:
      rc = f->section_require(f->context, ctx, 0);
      if (rc == 0) b.two_stage = 28;
      return rc;
    case 28:
      if (category(ctx) != 4) {
        rc = prerace(ctx, &b.leave_error, &b.second_error);
        if (rc != 0) return rc;
      }
      b.two_stage = 29;
      return 0;
    case 29: {
      int32_t in_progress = 0;
      StepResult r = {};
      rc = f->race_quiesce(f->context, ctx, owner_of(ctx), &in_progress, &r);
      // Stored before rc is tested, because the teardown finishes a quiesce only when this says
      // one is in progress.
      b.quiesce_owned = in_progress != 0 ? 1u : 0u;
      if (rc != 0) return rc;
      gameplay_latch(&b.leave_error, &b.second_error, r.error, r.error2);
      if (b.leave_error != 0) return b.leave_error;
      if (r.done == 0) return ZARN_EBUSY;
      b.quiesce_owned = 0;
      b.two_stage = 30;
      return 0;
    }
    case 30:
      return gameplay_host_return(ctx, &b.host);
    default:
      return ZARN_ENOTSUP;
  }
}

void leave_report(const GameplayPreEventBlock& b, StepResult* out) {
  out->error = b.leave_error;
  out->error2 = b.second_error;
  out->clean = (b.leave_error == 0 && b.second_error == 0) ? 1u : 0u;
}

}  // namespace

// The first caller whose leave stops beyond stage 25 becomes its owner, and others then get
// ZARN_EBUSY. For example, stage 25 pops the mode and stage 26 finds slot 0 unfinished: the call
// returns ZARN_EBUSY with the owner recorded and two_stage at 26, and the same owner resumes
// there.
int gameplay_pre_event_leave(GameplayContext* ctx, const void* owner, int32_t* out_is_owner, StepResult* out) {
  if (out_is_owner != nullptr) *out_is_owner = 0;
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || owner == nullptr || out_is_owner == nullptr || out == nullptr) return ZARN_EINVAL;
  GameplayPreEventBlock& b = block(ctx);
  bool is_owner = b.leave_owner != nullptr && b.leave_owner == owner;
  if ((b.leave_owner != nullptr && !is_owner) || (b.leave_owner == nullptr && b.two_stage > 25)) return ZARN_EBUSY;
  *out_is_owner = is_owner ? 1 : 0;
  // A failed leave is not run again: its owner gets the recorded errors, ahead of the checks
  // below, until the teardown zeroes the block.
  if (is_owner && (b.leave_error != 0 || b.second_error != 0)) {
    leave_report(b, out);
    return b.leave_error != 0 ? b.leave_error : b.second_error;
  }
  if (ctx->teardown[GAMEPLAY_SLOT_PRE_EVENT].active != 0) return ZARN_EBUSY;
  if (links_missing(ctx)) return ZARN_ENODATA;
  if (b.two_active == 0 || ctx->current != 2 || b.two_stage < 25) return ZARN_EINVAL;
  const RaceFlowOps* f = flow(ctx);
  if (b.screen != nullptr && f->pre_event_screen_busy(f->context, ctx, b.screen) != 0) return ZARN_EBUSY;
  int rc = 0;
  for (;;) {
    bool last = b.two_stage == 30;
    rc = leave_stage(ctx);
    if (rc != 0) break;
    if (last) {
      // The report reads its errors from the block, so it has to come before the memset.
      leave_report(b, out);
      out->done = 1;
      memset(&b, 0, sizeof(b));
      return 0;
    }
  }
  // A pop that fails at stage 25 leaves the block unowned, so a different caller may still try the
  // leave.
  if (b.two_active != 0 && b.two_stage > 25 && b.leave_owner == nullptr) {
    b.leave_owner = owner;
    is_owner = true;
    *out_is_owner = 1;
  }
  if (is_owner) {
    // ZARN_EBUSY is not recorded because it only asks for another call. Another failure becomes
    // leave_error, unless an error is already held, and makes the leave final for its owner.
    if (rc != ZARN_EBUSY && b.leave_error == 0 && b.second_error == 0) b.leave_error = rc;
    leave_report(b, out);
  }
  return rc;
}

// Passes the context's address as owner, so repeated calls count as the same caller. The report is
// dropped and the return code alone tells how far it got.
int gameplay_pre_event_leave_self(GameplayContext* ctx) {
  int32_t is_owner = 0;
  StepResult r = {};
  return gameplay_pre_event_leave(ctx, ctx, &is_owner, &r);
}

namespace {

// The teardown's script slots: continue what the block holds, then run slot 0 once for
// the block when it never held it, and continue it when that took it.
int teardown_slots(GameplayContext* ctx, GameplayTeardownSlot* slot) {
  GameplayPreEventBlock& b = block(ctx);
  const RaceFlowOps* f = flow(ctx);
  RaceFlowHostWords w = {};
  // Without a ready host there is nothing to continue, and the 0 lets the teardown go on to its
  // other phases.
  if (b.host == nullptr || f->host_words(f->context, b.host, &w) != 0 || w.ready == 0) return 0;
  // slot->index outlives the call, so a wait resumes at the same step. With nothing held and
  // slot_clean 0 the path is 0, 1, 2, 3; with slot_clean set it ends at 2.
  for (;;) {
    StepResult r = {};
    int rc = 0;
    switch (slot->index) {
      case 0:  // slot 0 held
      case 3:  // slot 0 taken by the run below
        if ((b.slot_mask & 1u) != 0) {
          rc = f->slot_continue(f->context, b.host, 0, owner_of(ctx), &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.slot_mask &= ~1u;
          b.slot_clean = 1;  // slot 0 finished
        }
        if (slot->index == 3) return 0;
        slot->index = 1;
        break;
      case 1:
        if ((b.slot_mask & 2u) != 0) {
          rc = f->slot_continue(f->context, b.host, 1, owner_of(ctx), &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.slot_mask &= ~2u;
        }
        slot->index = 2;
        break;
      case 2: {
        if (b.slot_clean != 0) return 0;
        int32_t held = 0;
        rc = f->slot_run(f->context, b.host, 0, owner_of(ctx), &held, &r);
        // Recorded before the wait below can return, so step 3 knows whether the run left slot 0
        // held.
        if (held != 0) b.slot_mask |= 1u;
        if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        b.slot_clean = 1;
        slot->index = 3;
        break;
      }
      default:
        return 0;
    }
  }
}

// The phase is kept in the slot, so each ZARN_EBUSY resumes where it stopped. The script slots
// come first and the host goes back last, because the slots are worked through b.host. slot_begin
// receives the set-up's error, or the leave's when the set-up had none.
int teardown_run(GameplayContext* ctx, StepResult* out) {
  GameplayPreEventBlock& b = block(ctx);
  const RaceFlowOps* f = flow(ctx);
  GameplayTeardownSlot* slot = slot_begin(ctx, GAMEPLAY_SLOT_PRE_EVENT, b.setup_error != 0 ? b.setup_error : b.leave_error);
  RaceSession* s = ctx->session_link;
  for (;;) {
    StepResult r = {};
    int rc = 0;
    switch (slot->phase) {
      case 0:
        rc = teardown_slots(ctx, slot);
        if (rc != 0) return rc;
        slot->phase = 1;
        break;
      case 1:
        if (b.screen != nullptr) {
          rc = f->pre_event_screen_close(f->context, ctx, b.screen, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.screen = nullptr;
        }
        slot->phase = 2;
        break;
      case 2:
        if (s != nullptr) {
          rc = race_session_reset_commit(s, owner_of(ctx), &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        b.session_owner = 0;
        b.session_clean = 0;
        slot->phase = 3;
        break;
      case 3:
        if (s != nullptr) {
          // A fill owned by this block is committed under its own token; otherwise the commit goes
          // through the self form.
          rc = s->fill_owner == owner_of(ctx) ? race_session_opponents_fill_commit(s, owner_of(ctx), &r)
                                              : race_session_opponents_fill_commit_self(s, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        slot->phase = 4;
        break;
      case 4:
        // The quiesce belongs to stage 29, and quiesce_owned narrows this to one still in
        // progress. A missing sound system is passed to slot_take as ZARN_ENODATA in place of the
        // finish call.
        if ((b.two_stage == 29 || b.two_stage == 30) && b.quiesce_owned != 0) {
          if (ctx->module->links->sound_system == nullptr) {
            rc = ZARN_ENODATA;
          } else {
            rc = f->race_quiesce_finish(f->context, ctx, owner_of(ctx), &r);
          }
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.quiesce_owned = 0;
        }
        slot->phase = 5;
        break;
      default: {
        if (b.mode_pushed != 0) {
          // A stack in another shape is reported, not waited for: nothing would change it.
          rc = pre_event_pop(ctx);
          slot_take(slot, rc, r);
          // Cleared whatever the pop returned, so a retry after a host return that had to wait
          // does not pop a second time.
          b.mode_pushed = 0;
        }
        if (b.host != nullptr) {
          rc = gameplay_host_return(ctx, &b.host);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.host = nullptr;
        }
        if (ctx->current == 2) gameplay_entry_end(ctx);
        // This also drops leave_owner and the recorded errors, which would otherwise keep turning
        // callers away.
        memset(&b, 0, sizeof(b));
        ctx->race_entry_phase = 0;
        return slot_finish(slot, out);
      }
    }
  }
}

}  // namespace

int gameplay_pre_event_teardown(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr || ctx->module == nullptr || ctx->module->links == nullptr) return ZARN_EINVAL;
  return teardown_run(ctx, out);
}

int gameplay_pre_event_teardown_closing(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr || ctx->closing[0] == 0) return ZARN_EINVAL;
  return gameplay_pre_event_teardown(ctx, out);
}

// Tears down a leave for the owner that claimed it. With no recorded owner and no teardown under
// way it reports done and clean without touching the block. Once a teardown is active without a
// recorded owner, any owner may carry it on.
int gameplay_pre_event_teardown_for(GameplayContext* ctx, const void* owner, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  const void* recorded = ctx->pre_event.leave_owner;
  if (recorded == nullptr && ctx->teardown[GAMEPLAY_SLOT_PRE_EVENT].active == 0) {
    out->done = 1;
    out->clean = 1;
    return 0;
  }
  if (recorded != nullptr && recorded != owner) return ZARN_EBUSY;
  return gameplay_pre_event_teardown(ctx, out);
}
