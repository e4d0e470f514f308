// The results of state 5: their entry, per-frame step, leave, teardown and camera step,
// the run results screen's commands and the results hold of a replay playback.
#include <string.h>

#include "game/loop/gameplay_state.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_flow_internal.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

using namespace race_flow;

namespace {

// results_sub_state rises from SUB_QUERY through SUB_WAITING to SUB_IDLE, the reverse of the order
// listed. RESULTS_ENTERED is a value of the block's phase, not of the sub-state, and
// COUNTDOWN_FRAMES is spent one per pass of the step.
enum : uint32_t {
  RESULTS_ENTERED = 5,
  COUNTDOWN_FRAMES = 180,
  SUB_IDLE = 2,
  SUB_WAITING = 1,
  SUB_QUERY = 0,
};

const void* owner_of(GameplayContext* ctx) { return &ctx->results; }

int latch(GameplayResultsBlock& b, int rc) {
  gameplay_latch(&b.first_error, &b.second_error, rc, 0);
  return b.first_error;
}

// The refusals tell the cases apart: ZARN_EBUSY while the teardown runs, ZARN_EINVAL for a missing
// part, ZARN_ENOTSUP when state 5 is not current and ready, and ZARN_EPERM when the caller does
// not own the host context.
int gate(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (ctx->teardown[GAMEPLAY_SLOT_RESULTS].active != 0) return ZARN_EBUSY;
  if (ctx->initialised == 0 || ctx->module == nullptr || ctx->module->links == nullptr ||
      ctx->module->links->services.game_data == nullptr || ctx->session_link == nullptr ||
      ctx->replay_manager == nullptr || ctx->ui_manager == nullptr || ctx->hud_flags == nullptr) {
    return ZARN_EINVAL;
  }
  if (ctx->ready == 0 || ctx->state_valid == 0 || ctx->current != 5) return ZARN_ENOTSUP;
  if (ctx->module->host == nullptr || host_context_is_owner(ctx->module->host) == 0) return ZARN_EPERM;
  return 0;
}

// The step's and the leave's gate: the block entered and the entry over.
int entered_gate(GameplayContext* ctx) {
  int rc = gate(ctx);
  if (rc != 0) return rc;
  const GameplayResultsBlock& b = ctx->results;
  if (b.active == 0 || b.phase != RESULTS_ENTERED || ctx->entry != 0) return ZARN_EINVAL;
  return 0;
}

}  // namespace

int gameplay_results_enter(GameplayContext* ctx) {
  int rc = gate(ctx);
  if (rc != 0) return rc;
  // Entering needs an entry under way, while entered_gate needs it to be over; gameplay_entry_end
  // in phase 4 is the handover between the two.
  if (ctx->entry == 0) return ZARN_EINVAL;
  GameplayResultsBlock& b = ctx->results;
  if (b.first_error != 0) return b.first_error;
  const RaceFlowOps* f = flow(ctx);
  // The first call borrows the host and zeroes the block; later calls find active set and resume
  // at b.phase.
  if (b.active == 0) {
    ScriptHost* host = nullptr;
    rc = gameplay_host_borrow(ctx, &host, ZARN_ENODATA, true);
    if (rc != 0) return rc;
    memset(&b, 0, sizeof(b));
    b.host = host;
    b.active = 1;
    b.phase = 1;
  }
  for (;;) {
    switch (b.phase) {
      case 1: {
        uint32_t state = *ctx->replay_manager;
        if (state != 14 && state != 15) {
          rc = f->replay_results_flag_set(f->context, ctx);
          if (rc != 0) return rc;
        }
        b.phase = 2;
        break;
      }
      case 2:
        rc = f->ui_close_all(f->context, ctx);
        if (rc != 0) return rc;
        b.phase = 3;
        break;
      case 3: {
        int32_t held = 0;
        StepResult r = {};
        rc = f->slot_run(f->context, b.host, 0, owner_of(ctx), &held, &r);
        // Kept before rc is tested, so even a failed run tells the teardown whether slot 0 has to
        // be continued.
        b.slot_owned = held != 0 ? 1u : 0u;
        if (rc != 0) return rc;
        b.clean = r.clean;
        gameplay_latch(&b.first_error, &b.second_error, r.error, r.error2);
        if (b.first_error != 0) return b.first_error;
        if (r.done == 0) return ZARN_EBUSY;
        b.phase = 4;
        break;
      }
      case 4:
        // Sub-state, countdown and HUD bit are set before the entry ends, so the first step finds
        // them ready.
        ctx->results_sub_state = SUB_QUERY;
        ctx->results_countdown = COUNTDOWN_FRAMES;
        hud_set(ctx, HUD_RESULTS_BIT);
        gameplay_entry_end(ctx);
        b.phase = RESULTS_ENTERED;
        return 0;
      default:
        return ZARN_ENOTSUP;
    }
  }
}

namespace {

// The run results screen's variant for the event, or 0 when the event has none.
int results_variant(uint32_t category, uint32_t session, uint32_t* variant) {
  *variant = 0;
  // Category 4 has a screen in session 2 alone. So category 4 gives 12 in session 2 and 0 in
  // session 0, category 1 in session 0 gives 13, and category 7 is refused with the variant left
  // at 0.
  if (category > 6) return ZARN_ENOTSUP;
  if (category == 4 && session != 2) return 0;
  *variant = (session == 2 || category == 0 || category == 5) ? 12u : 13u;
  return 0;
}

// The sub-state's part of a pass; *pass_done false when it must resume here.
int sub_state_step(GameplayContext* ctx, bool* pass_done) {
  GameplayResultsBlock& b = ctx->results;
  const RaceFlowOps* f = flow(ctx);
  *pass_done = true;
  int rc = 0;
  switch (ctx->results_sub_state) {
    case SUB_IDLE:
      if (category(ctx) == 4 && session(ctx) == 0) {
        return gameplay_request_transition(ctx, ctx->successor[5].kind, ctx->successor[5].arg);
      }
      return 0;
    case SUB_WAITING: {
      int32_t status = 0;
      rc = f->filter_status(f->context, b.host, 0, &status);
      if (rc != 0) return rc;
      // Status 1 means keep waiting. Another value sends command 1, and the sub-state moves on
      // only after that succeeded, so a failed command is sent again by the next call.
      if (status != 1) {
        rc = gameplay_run_results_command(ctx, 1);
        if (rc != 0) return rc;
        hud_clear(ctx, HUD_RESULTS_BIT);
        ctx->results_sub_state = SUB_IDLE;
      }
      return 0;
    }
    case SUB_QUERY:
      // Phase 2 makes the query and phase 3 does what follows from it. The split lets a failed
      // pair step be retried without making the query again.
      if (b.sub_phase == 2) {
        rc = f->results_query(f->context, ctx, b.host, &b.query);
        if (rc != 0) return rc;
        // Noted even while the query is unfinished, because the teardown uses it to decide whether
        // slot 0 has to be continued.
        if (b.query.found != 0) b.command_held = 1;
        if (b.query.done == 0) {
          *pass_done = false;
          return ZARN_EBUSY;
        }
        // With nothing found the pass ends normally and the sub-state stays at SUB_QUERY, so the
        // next pass asks again.
        if (b.query.found == 0) {
          memset(&b.query, 0, sizeof(b.query));
          return 0;
        }
        int32_t empty = 1;
        rc = f->command_ring_empty(f->context, b.host, 5, &empty);
        if (rc != 0) return rc;
        if (empty == 0) ctx->successor[5] = {12, 0};
        b.sub_phase = 3;
      }
      if (b.sub_phase == 3) {
        if (category(ctx) == 0) {
          rc = game_module_empty_text_ensure(ctx->module);
          void* profile = nullptr;
          void* state = nullptr;
          if (rc == 0) rc = f->data_state(f->context, ctx, &profile, &state);
          RiderStepContext step;
          if (rc == 0) rc = race_session_step_context_get(ctx->session_link, &step);
          // pair_step adds one to the counter in b.pair. The sub-state leaves SUB_QUERY right
          // after a success, so a found result is counted once.
          if (rc == 0) rc = f->rider_pair_step(f->context, ctx, &step, &b.pair);
          if (rc != 0) {
            *pass_done = false;
            return rc;
          }
        }
        ctx->results_sub_state = SUB_WAITING;
        return 0;
      }
      ctx->results_sub_state = SUB_WAITING;
      memset(&b.query, 0, sizeof(b.query));
      return 0;
    default:
      return ZARN_ENOTSUP;
  }
}

}  // namespace

// One call makes at most one pass: phases 0 and 1, then 2 directly or by way of 10, 11 and 12,
// then the sub-state. Each phase is stored before the next begins, so a call after a wait does not
// repeat finished phases.
int gameplay_results_step(GameplayContext* ctx) {
  int rc = entered_gate(ctx);
  if (rc != 0) return rc;
  GameplayResultsBlock& b = ctx->results;
  const RaceFlowOps* f = flow(ctx);
  for (;;) {
    switch (b.sub_phase) {
      case 0:
        rc = f->section_require(f->context, ctx, 0);
        if (rc != 0) return rc;
        b.sub_phase = 1;
        break;
      case 1:
        // Lowered once per pass, since a resumed call starts beyond phase 1. From 180 the first
        // pass leaves 179, and the 180th reaches 0 and takes the detour that opens the screen,
        // unless a replay is busy. Later passes find 0 and skip this branch, so the detour is
        // taken at most once per entry.
        if (ctx->results_countdown != 0) {
          ctx->results_countdown -= 1;
          b.sub_phase = (ctx->results_countdown == 0 && !replay_busy(ctx)) ? 10u : 2u;
        } else {
          b.sub_phase = 2;
        }
        break;
      case 10:
        rc = f->section_require(f->context, ctx, 0);
        if (rc != 0) return rc;
        b.sub_phase = 11;
        break;
      case 11: {
        uint32_t variant = 0;
        rc = results_variant(category(ctx), session(ctx), &variant);
        if (rc != 0) return rc;
        if (variant != 0) {
          rc = f->run_results_open(f->context, ctx, variant);
          if (rc != 0) return rc;
        } else {
          ctx->module->results_selection = 2;
        }
        b.sub_phase = 12;
        break;
      }
      case 12:
        // SUB_IDLE is reached after command 1 has been sent, so command 0 is held back then.
        if (ctx->results_sub_state != SUB_IDLE) {
          rc = gameplay_run_results_command(ctx, 0);
          if (rc != 0) return rc;
        }
        b.sub_phase = 2;
        break;
      default: {
        bool pass_done = true;
        rc = sub_state_step(ctx, &pass_done);
        if (pass_done && rc == 0) b.sub_phase = 0;
        return rc;
      }
    }
  }
}

int gameplay_run_results_command(GameplayContext* ctx, uint32_t command) {
  if (ctx == nullptr) return ZARN_EINVAL;
  return screen_command(ctx, name_hash("finishov"), command);
}

// Prepares one view's camera in five steps kept in b.camera_step. That one counter serves all
// views, so a view has to be finished before the next is begun; the leave sees to this by holding
// view_index still until this returns 0.
int gameplay_results_camera_step(GameplayContext* ctx, uint32_t view) {
  if (ctx == nullptr || ctx->session_link == nullptr) return ZARN_EINVAL;
  GameplayResultsBlock& b = ctx->results;
  const RaceFlowOps* f = flow(ctx);
  uint32_t tick = race_session_tick_get(ctx->session_link);
  int rc = 0;
  for (;;) {
    switch (b.camera_step) {
      case 0: {
        RaceFlowCameraView v = {};
        rc = f->camera_view_read(f->context, ctx, view, &v);
        if (rc != 0) return rc;
        if (v.temporary_busy != 0 || v.camera_busy != 0) return ZARN_EBUSY;
        // camera_step is still 0 here, so the leave counts the view as done and goes on to the
        // next.
        if ((v.flags & 2u) != 0 && v.follow_code != ']') return 0;  // not this view's turn
        // Mode 'L' clears bit 0 and is stored as code 0; other codes set bit 0 and are kept. Flags
        // 5 thus become 4 for 'L', and flags 4 become 5 for another code.
        uint32_t flags = v.mode_code == 'L' ? (v.flags & ~1u) : (v.flags | 1u);
        rc = f->camera_view_mark(f->context, ctx, view, flags, v.mode_code == 'L' ? 0 : v.mode_code);
        if (rc != 0) return rc;
        b.camera_step = 1;
        break;
      }
      case 1:
        rc = f->camera_mode_create(f->context, ctx, view, &b.camera_mode);
        if (rc != 0) return rc;
        b.camera_step = 2;
        break;
      case 2: {
        RaceFlowCameraView v = {};
        rc = f->camera_view_read(f->context, ctx, view, &v);
        if (rc == 0 && v.stack_busy != 0) rc = f->camera_stack_restart(f->context, ctx, view);
        if (rc != 0) return rc;
        b.camera_step = 3;
        break;
      }
      case 3:
        rc = f->camera_mode_push(f->context, ctx, view, b.camera_mode, tick);
        if (rc != 0) return rc;
        b.camera_step = 4;
        break;
      default:
        rc = f->camera_mode_start(f->context, ctx, b.camera_mode, tick);
        // The mode is already pushed, so a failed start is latched and the view still counts as
        // done. Returning rc would leave the counter at 4 and start the mode again on the next
        // call.
        if (rc != 0) latch(b, rc);
        b.camera_mode = nullptr;
        b.camera_step = 0;
        return 0;
    }
  }
}

int gameplay_results_leave(GameplayContext* ctx) {
  int rc = entered_gate(ctx);
  if (rc != 0) return rc;
  GameplayResultsBlock& b = ctx->results;
  b.slot_owned = 0;
  if (ctx->view_set == nullptr || ctx->world_holder_link == nullptr) return ZARN_ENODATA;
  const RaceFlowOps* f = flow(ctx);
  for (;;) {
    switch (b.leave_phase) {
      case 0:
      case 1: {
        // Moved off 0 at once, so gameplay_results_replay_leave refuses the block while the views
        // are being worked on.
        b.leave_phase = 1;
        uint32_t views = 0;
        rc = view_count(ctx, &views);
        if (rc != 0) return rc;
        // view_index survives a wait, so finished views are not repeated. The teardown also uses
        // it to find the view whose camera was left midway.
        while (b.view_index < views) {
          rc = gameplay_results_camera_step(ctx, b.view_index);
          if (rc != 0) return rc;
          b.view_index += 1;
        }
        ctx->results_sub_state = SUB_IDLE;
        b.leave_phase = 2;
        break;
      }
      case 2: {
        void* profile = nullptr;
        void* state = nullptr;
        rc = f->data_state(f->context, ctx, &profile, &state);
        if (rc != 0) return rc;
        RaceFlowHostStep step = {ctx->session_link, state, profile, ctx->world_holder_link,
                                 ctx->module->links->sound_system};
        int32_t owned = 0, dropped = 0, held = 0;
        rc = f->command_start(f->context, b.host, 0, &step, &owned, &dropped, &held);
        // Both marks are stored before rc is looked at: dropped makes the teardown release the
        // resources, and held makes it continue slot 0.
        if (dropped != 0) b.release_needed = 1;
        if (held != 0) b.command_held = 1;
        if (rc != 0) {
          // A failure while the command is owned is returned unlatched, so the next call tries
          // again; otherwise it is latched in the block.
          if (owned != 0) return rc;
          return latch(b, rc);
        }
        b.leave_phase = 3;
        break;
      }
      case 3:
        rc = f->hold_set(f->context, b.host, 1);
        if (rc != 0) return rc;
        b.leave_phase = 4;
        break;
      default:
        // Kept in the context, so the memset below does not lose it; a retry after a failed host
        // return writes the same value again.
        ctx->successor[5] = {7, 0};
        rc = gameplay_host_return(ctx, &b.host);
        if (rc != 0) return rc;
        memset(&b, 0, sizeof(b));
        return 0;
    }
  }
}

int gameplay_results_teardown(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  GameplayResultsBlock& b = ctx->results;
  const RaceFlowOps* f = flow(ctx);
  GameplayTeardownSlot* slot = slot_begin(ctx, GAMEPLAY_SLOT_RESULTS, b.first_error);
  for (;;) {
    StepResult r = {};
    int rc = 0;
    switch (slot->phase) {
      case 0:
        // A step other than 0 means that a view was left midway. An index at or beyond the view
        // count becomes ZARN_EINVAL for slot_take, and no release is attempted.
        if (b.camera_step != 0) {
          uint32_t views = 0;
          if (ctx->view_set == nullptr) {
            rc = ZARN_ENODATA;
          } else {
            rc = view_count(ctx, &views);
            if (rc == 0 && b.view_index >= views) rc = ZARN_EINVAL;
            if (rc == 0) rc = f->camera_shot_release(f->context, ctx, b.view_index, &r);
          }
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.camera_step = 0;
          b.camera_mode = nullptr;
        }
        slot->phase = 1;
        break;
      case 1:
        if (b.host != nullptr && (b.slot_owned != 0 || b.command_held != 0)) {
          rc = f->slot_continue(f->context, b.host, 0, owner_of(ctx), &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.slot_owned = 0;
          b.command_held = 0;
        }
        memset(&b.query, 0, sizeof(b.query));
        slot->phase = 2;
        break;
      case 2:
        if (b.host != nullptr && b.release_needed != 0) {
          rc = f->release_resources(f->context, b.host, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.release_needed = 0;
        }
        slot->phase = 3;
        break;
      default:
        hud_clear(ctx, HUD_RESULTS_BIT);
        if (b.host != nullptr) {
          rc = gameplay_host_return(ctx, &b.host);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.host = nullptr;
        }
        gameplay_entry_end(ctx);
        memset(&b, 0, sizeof(b));
        return slot_finish(slot, out);
    }
  }
}

// Takes the block straight to RESULTS_ENTERED for a replay. The host is borrowed as in a normal
// entry, but slot 0 is not run, and the countdown and the HUD bit stay as they are.
int gameplay_results_replay_enter(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EBUSY;
  GameplayResultsBlock& b = ctx->results;
  if (ctx->teardown[GAMEPLAY_SLOT_RESULTS].active != 0 || b.active != 0 || b.entry_phase != 0) return ZARN_EBUSY;
  ScriptHost* host = nullptr;
  int rc = gameplay_host_borrow(ctx, &host, ZARN_ENODATA, true);
  if (rc != 0) return rc == ZARN_EOVERFLOW ? rc : ZARN_ENODATA;
  memset(&b, 0, sizeof(b));
  b.host = host;
  b.active = 1;
  b.phase = RESULTS_ENTERED;
  b.replay_entered = 1;
  return 0;
}

int gameplay_results_replay_leave(GameplayContext* ctx) {
  if (ctx == nullptr || ctx->results.active == 0) return ZARN_EINVAL;
  GameplayResultsBlock& b = ctx->results;
  // The hold is given up only between passes: a completed step leaves sub_phase at 0, and a
  // leave_phase other than 0 means that gameplay_results_leave has begun.
  if (ctx->teardown[GAMEPLAY_SLOT_RESULTS].active != 0 || b.entry_phase != 0 || b.sub_phase != 0 ||
      b.leave_phase != 0) {
    return ZARN_EBUSY;
  }
  if (b.host != nullptr) {
    int rc = gameplay_host_return(ctx, &b.host);
    if (rc != 0) return rc;
  }
  memset(&b, 0, sizeof(b));
  return 0;
}

bool gameplay_results_active(const GameplayContext* ctx) {
  // A teardown under way counts as active too, whatever the block's own flag says.
  return ctx != nullptr && (ctx->results.active != 0 || ctx->teardown[GAMEPLAY_SLOT_RESULTS].active != 0);
}
