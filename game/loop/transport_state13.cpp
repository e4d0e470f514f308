// State 13 (riders back at their start, then the return to state 1) and the guarded run
// through which overlays drive it and the return.
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "game/loop/transport.h"
#include "game/loop/transport_internal.h"
#include "host/common/status.h"

using race_flow::flow;
using race_flow::slot_begin;
using race_flow::slot_finish;
using race_flow::slot_take;
using transport::travel;

namespace {

// The radius given to listener_place once the riders are reset.
constexpr float kListenerRadius = 45000.0f;
// Sub-state 2 goes on waiting while the nearest course sound is closer than this.
constexpr float kListenerNear = 20000.0f;
// The least frame_counter value at which sub-state 2 may start the script, however far away the
// sounds are.
constexpr uint32_t kSettleFrames = 120;
// The HUD bit set by the last entry phase and cleared by the teardown.
constexpr uint8_t kHudState13 = 0x08;
// The host's course operation record of the block.
constexpr uint32_t kCourseRecord = 3;

GameplayState13Block& block(GameplayContext* ctx) { return ctx->state13; }
// The block's own address is the token under which state 13 claims session, slot and event work.
// The teardown must present the same token; only the course reset is held under ctx instead.
const void* owner_of(GameplayContext* ctx) { return &ctx->state13; }

int section(GameplayContext* ctx, uint32_t n) {
  const RaceFlowOps* f = flow(ctx);
  return f->section_require(f->context, ctx, n);
}

// Keeps the first error and returns the current one: 5 followed by 7 leaves b.error at 5 but
// returns 7. The entry and the frame refuse to run while an error is kept, and only
// gameplay_state13_forget clears it. Codes returned without latch leave the phase in place, so the
// next call tries it again.
int latch(GameplayState13Block& b, int rc) {
  if (rc != 0 && b.error == 0) b.error = rc;
  return rc;
}

// The first phase: which states may reset, the request and the way out of the state.
int entry_begin(GameplayContext* ctx, GameplayState13Block& b, int32_t* done) {
  const TravelOps* t = travel(ctx);
  int32_t kind = -1;
  int rc = t->event_kind(t->context, ctx, &kind);
  if (rc != 0) return rc;
  // These event kinds, and a context without a valid state, are turned away before any transition
  // is requested.
  if (kind == 3 || kind > 9 || ctx->state_valid == 0) return ZARN_ENOTSUP;
  uint32_t s = ctx->current;
  bool state_ok = s == 2 || s == 3 || (s == 7 && ctx->state7.active != 0);
  if (!state_ok || ctx->entry != 0 || ctx->course_phase_active != 0 || ctx->course_phase_request != 0) {
    return ZARN_ENOTSUP;
  }
  // This phase can run several times while the gate holds. The first pass makes the request, later
  // passes find 13 already pending and go on, and a request for another kind has priority.
  if (ctx->pending == 0) {
    rc = gameplay_request_transition(ctx, 13, 0);
    if (rc != 0) return rc;
  } else if (ctx->pending != 13) {
    return ZARN_EBUSY;
  }
  int32_t held = 0;
  rc = gameplay_common_gate(ctx, &held);
  // A held gate returns 0 with the phase still 0, which the entry loop reads as a reason to wait
  // for the next call.
  if (rc != 0 || held != 0) return rc;
  if (s == 2) {
    rc = gameplay_pre_event_skip_check(ctx);
    if (rc != 0) return rc;
    // The skip check may have changed the request, so the leave phase starts only if 13 is still
    // pending.
    if (ctx->pending != 13) return ZARN_EBUSY;
    b.entry_phase = 10;
  } else if (s == 7) {
    if (ctx->state7.to_transport != 0) {
      // State 7 on its way to the transport becomes a transport entry: the request is rewritten to
      // 14 with argument 2 and this block's phase stays 0. Later steps have to call
      // gameplay_transport_entry directly, because a second pass here would find 14 pending and
      // return ZARN_EBUSY. gameplay_guarded_run does that through sub_kind 14.
      transport::pending_set(ctx, 14, 2);
      rc = gameplay_transport_entry(ctx);
      if (rc == 0 && ctx->transport.entry_phase == 0) *done = 1;
      return rc;
    }
    b.entry_phase = 12;
  } else {
    b.entry_phase = 11;
  }
  return 0;
}

// The event's players stored again for a run of the same event.
int players_restore(GameplayContext* ctx, GameplayState13Block& b) {
  // Any failure leaves the entry in phase 20 without keeping the error, so the next call runs the
  // whole sequence again from the top.
  const TravelOps* t = travel(ctx);
  RaceSession* s = ctx->session_link;
  int32_t competitors = 0;
  int rc = t->event_ridden_last(t->context, ctx, &competitors);
  if (rc != 0) return rc;
  b.player_count = s->human_count;
  // The count is stored before the setup is applied, and the players are stored after both.
  rc = t->event_count_set(t->context, ctx, competitors);
  if (rc == 0) rc = t->event_setup_apply(t->context, ctx);
  if (rc == 0) rc = t->players_store(t->context, ctx);
  if (rc == 0) rc = race_session_group_places_clear(s, 0);
  // Group 1 is cleared only when more than one competitor rode: a count of 2 clears groups 0 and
  // 1, a count of 1 clears group 0 alone.
  if (rc == 0 && competitors > 1) rc = race_session_group_places_clear(s, 1);
  return rc;
}

}  // namespace

// Runs the phases in one loop until one has to wait or fails. A return of 0 with *done 0 means
// call again; the phase reached is kept in the block. Phase 0 picks 10 from state 2, 12 from state
// 7 or 11 from state 3. All three meet at 11, then 1 to 8 follow, and after that either the short
// way out or 20 and 25 to 30.
int gameplay_state13_entry(GameplayContext* ctx, int32_t* done) {
  if (done == nullptr) return ZARN_EINVAL;
  *done = 0;
  if (ctx == nullptr || ctx->module == nullptr || ctx->module->links == nullptr) return ZARN_EINVAL;
  if (ctx->module->links->services.game_data == nullptr || ctx->course_link == nullptr ||
      ctx->session_link == nullptr) {
    return ZARN_ENODATA;
  }
  GameplayState13Block& b = block(ctx);
  if (b.error != 0) return b.error;
  b.frame_clean = 0;
  const RaceFlowOps* f = flow(ctx);
  const TravelOps* t = travel(ctx);
  for (;;) {
    int rc = 0;
    int32_t finished = 0;
    StepResult r = {};
    RaceFlowHostStep step;
    switch (b.entry_phase) {
      case 0: {
        uint32_t before = b.entry_phase;
        rc = entry_begin(ctx, b, done);
        // An unchanged phase means the gate held or the transport took over, so the loop must stop
        // here instead of spinning.
        if (rc != 0 || *done != 0 || b.entry_phase == before) return rc;
        break;
      }
      case 10: {
        int32_t is_owner = 0;
        rc = gameplay_pre_event_leave(ctx, owner_of(ctx), &is_owner, &r);
        // Ownership is noted before the result is looked at, so the teardown undoes the leave even
        // when this call failed.
        if (is_owner != 0) b.leave_started = 1;
        // Busy is treated as not finished yet: the phase stays and no error is kept.
        if (rc != 0) return rc == ZARN_EBUSY ? 0 : latch(b, rc);
        if (r.error != 0) return latch(b, r.error);
        if (r.done == 0) return 0;
        b.entry_phase = 11;
        break;
      }
      case 12:
        // State 7 stays active until its screens have closed, so a failed close can be tried again
        // from this phase.
        rc = f->ui_close_all(f->context, ctx);
        if (rc != 0) return rc;
        ctx->state7.active = 0;
        b.entry_phase = 11;
        break;
      case 11:
        // Opens the entry that gameplay_entry_end closes in phase 8 or phase 30.
        gameplay_entry_begin(ctx, 13, 1);
        b.entry_phase = 1;
        break;
      case 1:
        rc = gameplay_entry_layout(ctx, 13, ZARN_ENODATA);
        if (rc != 0) return rc;
        b.entry_phase = 2;
        break;
      case 2:
        rc = f->data_context_set(f->context, ctx, 0);
        if (rc != 0) return rc;
        b.entry_phase = 3;
        break;
      case 3:
        rc = t->waits_cancel(t->context, ctx);
        if (rc != 0) return rc;
        b.entry_phase = 4;
        break;
      case 4:
      case 5:
        // Two phases share this code: phase 4 requires section 0 and phase 5 requires section 1,
        // after which the phase is 6.
        rc = section(ctx, b.entry_phase - 4);
        if (rc != 0) return rc;
        b.entry_phase += 1;
        break;
      case 6:
        // Set before the call, so the teardown ends the event even if the first setup step fails.
        b.setup_started = 1;
        rc = t->event_setup(t->context, ctx, owner_of(ctx), &finished);
        if (rc != 0) return latch(b, rc);
        if (finished == 0) return 0;
        b.entry_phase = 7;
        break;
      case 7:
        b.reset_held = 1;
        // Held under ctx, not under the block, so the cancel in the teardown must pass ctx as
        // well. The flag is dropped only when the reset has finished.
        rc = t->course_reset_run(t->context, ctx, ctx, &finished);
        if (rc != 0) return latch(b, rc);
        if (finished == 0) return 0;
        b.reset_held = 0;
        b.entry_phase = 8;
        break;
      case 8:
        if (race_flow::category(ctx) == 5 || race_flow::category(ctx) == 6 || race_flow::session(ctx) != 0) {
          // Nothing of the event to set up again: straight to the return.
          b.active = 1;
          // Sub-state 3 has no frame work, and it is the value with which gameplay_state13_frame
          // accepts a block without a host; none has been borrowed on this path.
          b.sub_state = 3;
          b.entry_phase = 0;
          gameplay_entry_end(ctx);
          *done = 1;
          return 0;
        }
        b.entry_phase = 20;
        break;
      case 20:
        rc = players_restore(ctx, b);
        if (rc != 0) return rc;
        b.entry_phase = 25;
        break;
      case 25:
        // The host belongs to the block from here until teardown phase 6 returns it. A failure is
        // passed on without being kept, so the borrow can be tried again.
        rc = gameplay_host_borrow(ctx, &b.host, ZARN_EBUSY, true);
        if (rc != 0) return rc;
        // Only category 0 runs the course operation below and, later, the course-change script in
        // sub-state 2.
        b.script_flag = race_flow::category(ctx) == 0 ? 1 : 0;
        b.entry_phase = 26;
        break;
      case 26:
        if (b.script_flag != 0) {
          // Marked before the call so that an operation which fails or is still running gets
          // finished by the teardown.
          b.host_op = 1;
          rc = t->host_operation(t->context, b.host, kCourseRecord, 0, &finished);
          if (rc != 0) return latch(b, rc);
          if (finished == 0) return 0;
          b.host_op = 0;
          b.result_flags |= 2u;
        }
        b.entry_phase = 27;
        break;
      case 27: {
        int32_t held = 0;
        rc = f->slot_run(f->context, b.host, 0, owner_of(ctx), &held, &r);
        // Bit 0 stands for player slot 0. The teardown goes by this mask to release the slots
        // still held.
        if (held != 0) b.slot_mask |= 1u;
        if (rc != 0) return rc == ZARN_EBUSY ? 0 : latch(b, rc);
        if (r.done == 0) return 0;
        b.result_flags |= 1u;
        b.entry_phase = 28;
        break;
      }
      case 28: {
        int32_t first = 0;
        rc = t->event_first_flag(t->context, ctx, &first);
        // Queues one end command when the event's first flag is set, otherwise a count of 0.
        if (rc == 0) rc = t->end_commands_queue(t->context, ctx, first != 0 ? 1u : 0u);
        if (rc != 0) return latch(b, rc);
        b.entry_phase = 29;
        break;
      }
      case 29:
        rc = transport::host_step(ctx, &step);
        if (rc == 0) rc = t->player_step_start(t->context, b.host, 0, &step);
        if (rc != 0) return latch(b, rc);
        b.entry_phase = 30;
        break;
      case 30:
        race_flow::hud_set(ctx, kHudState13);
        b.active = 1;
        b.sub_state = 0;
        // A step of 0 makes the next frame call count a frame and require section 0 before
        // sub-state 0 begins.
        b.step = 0;
        b.frame_counter = 0;
        // Back at 0 the entry counts as finished, both for entries_running and for the guarded
        // run's test.
        b.entry_phase = 0;
        gameplay_entry_end(ctx);
        *done = 1;
        return 0;
      default:
        return ZARN_EINVAL;
    }
  }
}

namespace {

// A finished session operation committed at once, so the next one may start; the teardown
// commits only what is still held.
int commit(GameplayState13Block& b, uint8_t* held, int rc, const StepResult& r) {
  if (rc == ZARN_EBUSY) return 0;
  *held = 0;
  if (rc == 0) rc = r.error;
  return rc != 0 ? latch(b, rc) : 0;
}

// Sub-state 0: the opponents (and the event riders of a two-player event) taken off the
// course, then refilled for the block.
int frame_remove(GameplayContext* ctx, GameplayState13Block& b) {
  // Going back to step 0 waits for a new frame, while returning with the step unchanged resumes
  // the same operation without counting a frame.
  RaceSession* s = ctx->session_link;
  GameModule* m = ctx->module;
  for (;;) {
    int rc = 0;
    int32_t is_owner = 0;
    StepResult r = {};
    switch (b.step) {
      case 1: {
        int32_t placed = 0;
        // Nothing is removed until group 0 is placed; until then each frame call repeats this
        // test.
        rc = race_session_group_placed(s, 0, &placed);
        if (rc != 0) return latch(b, rc);
        if (placed == 0) {
          b.step = 0;
          return 0;
        }
        b.step = 2;
        break;
      }
      case 2:
      case 3:
        // The step selects the group: step 2 removes group 0 and step 3 removes group 1. With
        // human_count 1, step 3 removes nothing and just moves on to the refill.
        if (b.step == 2 || s->human_count == 2) {
          rc = race_session_group_remove(s, b.step - 2, owner_of(ctx), &is_owner, &r);
          if (is_owner != 0) b.group_removed = 1;
          if (rc != 0) return rc == ZARN_EBUSY ? 0 : latch(b, rc);
          if (r.done == 0) return 0;
          // The session takes no other change while a removal waits for its commit.
          rc = commit(b, &b.group_removed, race_session_group_remove_commit(s, owner_of(ctx), &r), r);
          if (rc != 0) return rc;
        }
        b.step += 1;
        break;
      case 4:
        // Reached only after the removals, so the refill is made into groups that have been
        // emptied.
        rc = race_session_opponents_fill(s, m, owner_of(ctx), &is_owner, &r);
        if (is_owner != 0) b.fill_owned = 1;
        if (rc != 0) return rc == ZARN_EBUSY ? 0 : latch(b, rc);
        if (r.done == 0) return 0;
        rc = commit(b, &b.fill_owned, race_session_opponents_fill_commit(s, owner_of(ctx), &r), r);
        if (rc != 0) return rc;
        b.sub_state = 1;
        b.step = 0;
        return 0;
      default:
        return ZARN_EINVAL;
    }
  }
}

// Sub-state 1: every rider reset to the start and the listener placed at the first.
int frame_restart(GameplayContext* ctx, GameplayState13Block& b) {
  RaceSession* s = ctx->session_link;
  int32_t ready = 0;
  int rc = race_session_riders_ready(s, &ready);
  if (rc != 0) return latch(b, rc);
  if (ready == 0) {
    // While riders are still loading, each frame call advances the load by one step and the reset
    // isn't touched.
    b.step = 0;
    return latch(b, race_session_rider_load_step(s));
  }
  int32_t is_owner = 0;
  StepResult r = {};
  rc = race_session_reset_step(s, ctx->module, 0, owner_of(ctx), &is_owner, &r);
  // Noted even when the call fails or is busy, so that a reset already claimed is committed by the
  // teardown.
  if (is_owner != 0) b.reset_owned = 1;
  if (rc != 0) return rc == ZARN_EBUSY ? 0 : latch(b, rc);
  if (r.done == 0) return 0;
  rc = commit(b, &b.reset_owned, race_session_reset_commit(s, owner_of(ctx), &r), r);
  if (rc != 0) return rc;
  const TravelOps* t = travel(ctx);
  rc = t->listener_place(t->context, ctx, kListenerRadius);
  if (rc != 0) return latch(b, rc);
  // Set only after the reset is committed and the listener placed; a failure in either leaves the
  // flag as it was.
  s->opponents_placed = 1;
  b.sub_state = 2;
  b.step = 0;
  return 0;
}

// Sub-state 2: wait until the listener is clear of the course's sounds and the script host
// is free, then run the course-change script.
int frame_settle(GameplayContext* ctx, GameplayState13Block& b) {
  // Without the script there is nothing to wait for, so the block goes straight to its idle
  // sub-state.
  if (b.script_flag == 0) {
    b.sub_state = 3;
    b.step = 0;
    return 0;
  }
  const RaceFlowOps* f = flow(ctx);
  const TravelOps* t = travel(ctx);
  for (;;) {
    int rc = 0;
    switch (b.step) {
      case 1: {
        float distance = 0.0f;
        int32_t found = 0;
        rc = t->listener_distance(t->context, ctx, &distance, &found);
        if (rc != 0) return latch(b, rc);
        if (found == 0) return latch(b, ZARN_ENOTSUP);
        // Both limits must be met. A distance of 25000 at frame 80 waits, and so does 15000 at
        // frame 300; 20000 at frame 120 passes. The counter has been running since the end of the
        // entry, so frames spent in sub-states 0 and 1 count too.
        if (distance < kListenerNear || b.frame_counter < kSettleFrames) {
          b.step = 0;
          return 0;
        }
        b.step = 2;
        break;
      }
      case 2: {
        int32_t status = 0;
        rc = f->filter_status(f->context, b.host, 0, &status);
        if (rc != 0) return latch(b, rc);
        if (status == 1) {
          // Each failed test goes back to step 0, so the distance is measured again next frame.
          // The script therefore starts only when the distance, the filter, the player and the
          // menu skin all pass within one call.
          b.step = 0;
          return 0;
        }
        b.step = 3;
        break;
      }
      case 3: {
        int32_t busy = 0, skin = 0;
        rc = t->player_busy(t->context, b.host, &busy);
        if (rc == 0) rc = t->menu_skin_busy(t->context, ctx, &skin);
        if (rc != 0) return latch(b, rc);
        if (busy != 0 || skin != 0) {
          b.step = 0;
          return 0;
        }
        b.step = 4;
        break;
      }
      case 4: {
        RaceFlowHostStep step;
        int32_t finished = 0;
        rc = transport::host_step(ctx, &step);
        if (rc == 0) rc = t->course_change_script(t->context, ctx, b.host, &step, &finished);
        if (rc != 0) return latch(b, rc);
        // The step stays 4, so a script under way is continued without repeating the tests above.
        if (finished == 0) return 0;
        b.sub_state = 3;
        b.step = 0;
        return 0;
      }
      default:
        return ZARN_EINVAL;
    }
  }
}

}  // namespace

// Advances the block by at most one sub-state per call, as each handler returns once it has
// changed the sub-state. Errors kept by the entry or by an earlier frame stop it until the
// teardown.
int gameplay_state13_frame(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  GameplayState13Block& b = block(ctx);
  if (b.host == nullptr && b.sub_state < 3) return ZARN_ENODATA;
  if (ctx->module == nullptr || ctx->module->links == nullptr || ctx->module->links->services.game_data == nullptr ||
      ctx->view_set == nullptr || ctx->world_holder_link == nullptr || ctx->session_link == nullptr) {
    return ZARN_ENODATA;
  }
  if (b.error != 0) return b.error;
  if (b.step == 0) {
    b.frame_counter += 1;
    // Step 9 means the frame has been counted but section 0 not yet obtained. If the section
    // fails, the next call resumes here and doesn't count the frame twice.
    b.step = 9;
  }
  if (b.step == 9) {
    int rc = section(ctx, 0);
    if (rc != 0) return rc;
    b.step = 1;
  }
  switch (b.sub_state) {
    case 0: return frame_remove(ctx, b);
    case 1: return frame_restart(ctx, b);
    case 2: return frame_settle(ctx, b);
    default: return 0;
  }
}

// Clears the block except for the sub-state, the frame count and the script flag, which stay
// readable afterwards. Ownership flags and the host pointer are wiped too, so whatever they stand
// for must be released first.
void gameplay_state13_forget(GameplayContext* ctx) {
  GameplayState13Block& b = block(ctx);
  uint32_t sub_state = b.sub_state, frames = b.frame_counter;
  uint8_t script = b.script_flag;
  memset(&b, 0, sizeof(b));
  b.sub_state = sub_state;
  b.frame_counter = frames;
  b.script_flag = script;
}

// Releases what the entry and the frames still hold. The phase lives in the teardown slot, so
// after ZARN_EBUSY the caller repeats the call and work already done isn't repeated. Each flag is
// cleared once slot_take has accepted the result, and the host goes last because phases 3 and 5
// still need it.
int gameplay_state13_teardown(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  GameplayState13Block& b = block(ctx);
  const RaceFlowOps* f = flow(ctx);
  const TravelOps* t = travel(ctx);
  RaceSession* s = ctx->session_link;
  GameplayTeardownSlot* slot = slot_begin(ctx, GAMEPLAY_SLOT_STATE13, b.error);
  for (;;) {
    StepResult r = {};
    int rc = 0;
    switch (slot->phase) {
      case 0:
        if (b.leave_started != 0) {
          rc = gameplay_pre_event_teardown_for(ctx, owner_of(ctx), &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.leave_started = 0;
        }
        slot->phase = 1;
        break;
      case 1:
        if (b.setup_started != 0) {
          rc = t->event_end(t->context, ctx, owner_of(ctx), &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.setup_started = 0;
        }
        slot->phase = 2;
        break;
      case 2:
        if (b.reset_held != 0) {
          rc = t->course_reset_cancel(t->context, ctx, ctx, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.reset_held = 0;
        }
        slot->phase = 3;
        break;
      case 3:
        // A leave cut off in entry phase 10 has to see the pre-event's own activity end before
        // anything on the host is touched.
        if (b.entry_phase == 10 && ctx->pre_event.two_active != 0) return ZARN_EBUSY;
        if (b.host_op != 0) {
          rc = b.host ? t->host_operation_finish(t->context, b.host, kCourseRecord, &r) : ZARN_EINVAL;
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.host_op = 0;
        }
        slot->phase = 4;
        break;
      case 4:
        if (s != nullptr) {
          // The commits run in the reverse of the order in which the frames claim them: reset,
          // fill, then group removal.
          if (b.reset_owned != 0) {
            rc = race_session_reset_commit(s, owner_of(ctx), &r);
            if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
            b.reset_owned = 0;
          }
          // Emptied between operations so that an earlier commit's result isn't counted for the
          // next one.
          r = {};
          rc = b.fill_owned != 0 ? race_session_opponents_fill_commit(s, owner_of(ctx), &r) : 0;
          if (b.fill_owned != 0 && !slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.fill_owned = 0;
          if (b.group_removed != 0) {
            r = {};
            rc = race_session_group_remove_commit(s, owner_of(ctx), &r);
            if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
            b.group_removed = 0;
          }
        }
        slot->phase = 5;
        break;
      case 5:
        for (uint32_t player = 0; player < 2; ++player) {
          // Only slots marked in the mask are continued. With a mask of 1, slot 0 is released, the
          // mask drops to 0 and slot 1 is skipped.
          if ((b.slot_mask & (1u << player)) == 0) continue;
          r = {};
          rc = b.host ? f->slot_continue(f->context, b.host, player, owner_of(ctx), &r) : ZARN_EINVAL;
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.slot_mask &= ~(1u << player);
        }
        slot->phase = 6;
        break;
      case 6: {
        if (b.host != nullptr) {
          // The outcome goes into the slot but isn't tested, so a failed return doesn't hold up
          // the teardown, and the pointer is dropped either way.
          slot_take(slot, gameplay_host_return(ctx, &b.host), StepResult{1, 0, 0, 0});
          b.host = nullptr;
        }
        // The bit is cleared only while 13 is the current state, so another state's HUD is left
        // alone.
        if (b.active != 0 && ctx->state_valid != 0 && ctx->current == 13) race_flow::hud_clear(ctx, kHudState13);
        ctx->entry = 0;
        gameplay_state13_forget(ctx);
        slot_finish(slot, out);
        return 0;
      }
      default:
        return ZARN_EINVAL;
    }
  }
}

namespace {

// True while a transition is requested or one of the entries is part-way through; new guarded runs
// under an owner other than ctx must wait for that.
bool entries_running(const GameplayContext* ctx) {
  return ctx->pending != 0 || ctx->entry != 0 || ctx->one_entry_phase != 0 || ctx->state13.entry_phase != 0 ||
         ctx->transport.entry_phase != 0;
}

// The pending kind that belongs to this run: 14 once it has turned into a transport, otherwise its
// type, 1 or 13.
uint32_t guarded_kind(const GameplayGuardedRun& g) { return g.sub_kind == 14 ? 14u : g.type; }

}  // namespace

// Lets one owner at a time drive an entry across calls. The first call claims the record, and
// later calls must repeat the same owner, type and argument or they get ZARN_EBUSY. *in_progress
// is 1 while the record stays claimed, and result->done is 1 on the call that releases it.
int gameplay_guarded_run(GameplayContext* ctx, const void* owner, uint32_t type, uint32_t argument,
                         int32_t* in_progress, StepResult* result) {
  if (in_progress != nullptr) *in_progress = 0;
  if (result != nullptr) step_result_clear(result);
  if (ctx == nullptr || owner == nullptr || in_progress == nullptr || result == nullptr) return ZARN_EINVAL;
  if (type != 1 && type != 13) return ZARN_EINVAL;
  GameplayGuardedRun& g = ctx->guarded;
  if (g.owner == nullptr) {
    // The context itself may claim the record while a transition is already pending; other owners
    // are refused.
    if (owner != ctx && entries_running(ctx)) return ZARN_EBUSY;
    if (ctx->pre_event.two_active != 0 && ctx->pre_event.two_stage != 25) return ZARN_EBUSY;
    memset(&g, 0, sizeof(g));
    g.owner = owner;
    g.type = type;
    g.argument = argument;
    // Decided at the claim, because the entry rewrites the pending kind to 14 and guarded_kind
    // must match it afterwards.
    if (type == 13 && ctx->state_valid != 0 && ctx->current == 7 && ctx->state7.to_transport != 0) g.sub_kind = 14;
  } else if (g.owner != owner || g.type != type || g.argument != argument) {
    return ZARN_EBUSY;
  }
  if (g.error != 0) {
    *in_progress = 1;
    // A kept error is reported through the result with a return of 0, and the record stays claimed
    // until gameplay_guarded_teardown.
    result->error = g.error;
    return 0;
  }
  int rc = 0;
  int32_t done = 0;
  uint32_t phase = 0;
  if (type == 13) {
    // The first call still goes through gameplay_state13_entry, which starts the transport. Once
    // the transport's phase is non-zero, this branch drives it directly.
    if (g.sub_kind == 14 && ctx->transport.entry_phase != 0) {
      rc = gameplay_transport_entry(ctx);
      done = (rc == 0 && ctx->transport.entry_phase == 0) ? 1 : 0;
      if (rc == ZARN_EBUSY) rc = 0;
      phase = ctx->transport.entry_phase;
    } else {
      rc = gameplay_state13_entry(ctx, &done);
      phase = ctx->state13.entry_phase;
    }
  } else {
    const TravelOps* t = travel(ctx);
    rc = t->return_request(t->context, ctx, argument, &done);
    phase = ctx->one_entry_phase;
  }
  int32_t held = 0;
  // Also counts as finished when nothing is left to drive: the run's kind is no longer pending,
  // its phase is 0 and the common gate isn't held. The gate is asked last, only when the other
  // conditions already hold.
  bool idle = rc == 0 && ctx->pending != guarded_kind(g) && phase == 0 &&
              gameplay_common_gate(ctx, &held) == 0 && held == 0;
  if ((rc == 0 && done != 0) || idle) {
    memset(&g, 0, sizeof(g));
    result->done = 1;
    result->clean = 1;
    return 0;
  }
  *in_progress = 1;
  uint32_t clean = type == 13 ? ctx->state13.frame_clean : 0;
  result->clean = clean;
  if (rc != 0 && rc != ZARN_EBUSY) {
    result->error = rc;
    // The error is kept unless the entry was marked clean; in that case the owner may call again
    // and have the entry retried.
    if (clean == 0) g.error = rc;
  }
  return rc == ZARN_EBUSY ? 0 : rc;
}

int gameplay_guarded_state13(GameplayContext* ctx, int32_t* done) {
  if (done == nullptr) return ZARN_EINVAL;
  *done = 0;
  int32_t in_progress = 0;
  StepResult r = {};
  // Runs with the context as owner and argument 0, so a teardown of this run has to pass ctx as
  // the owner.
  int rc = gameplay_guarded_run(ctx, ctx, 13, 0, &in_progress, &r);
  if (rc != 0) return rc;
  if (r.error != 0) return r.error;
  *done = r.done != 0 ? 1 : 0;
  return 0;
}

// Cancels the run through the teardown that matches what it was driving. An owner that doesn't
// hold the record gets done and clean at once, so the call may be made without knowing whether a
// run exists.
int gameplay_guarded_teardown(GameplayContext* ctx, const void* owner, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  GameplayGuardedRun& g = ctx->guarded;
  if (g.owner == nullptr || g.owner != owner) {
    out->done = 1;
    out->clean = 1;
    return 0;
  }
  int rc = 0;
  if (g.type == 1) {
    const TravelOps* t = travel(ctx);
    rc = t->return_cancel(t->context, ctx, out);
  } else if (g.sub_kind == 14) {
    rc = gameplay_transport_teardown(ctx, out);
  } else {
    rc = gameplay_state13_teardown(ctx, out);
  }
  // The record stays claimed while the cancel is unfinished, so the same owner can call again.
  if (rc == ZARN_EBUSY || (rc == 0 && out->done == 0)) return ZARN_EBUSY;
  // A failed cancel still ends the run; its code goes into out->error unless a more specific one
  // is already there.
  if (rc != 0) {
    out->done = 1;
    if (out->error == 0) out->error = rc;
  }
  // Only this run's own request is withdrawn; a pending transition of another kind is kept.
  if (ctx->pending == guarded_kind(g)) transport::pending_set(ctx, 0, 0);
  memset(&g, 0, sizeof(g));
  return 0;
}
