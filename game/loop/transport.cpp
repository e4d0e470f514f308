/*
 * Runs state 14 as resumable step machines whose position lives in the context's transport block,
 * so a call that has to wait returns and the next one goes on from the same step. The entry leaves
 * the old state, prepares the layout, then drives the transport step, which borrows the host and
 * starts player slot 1. After that the frame function opens a screen if needed, chooses between a
 * state change and streaming, and starts it. Leave gives the host back but carries some fields
 * over; teardown undoes whatever the block's flags say is still held, from any point.
 */
#include "game/loop/transport.h"

#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "game/loop/transport_internal.h"
#include "host/common/status.h"

using race_flow::flow;
using race_flow::slot_begin;
using race_flow::slot_finish;
using race_flow::slot_take;
using transport::closing;
using transport::travel;

namespace {

// The target stored when no course is asked for: by the block reset, and by the entry for
// arguments other than 1.
constexpr uint32_t kNoCourse = 23;
constexpr uint32_t kHostHold = 30;

GameplayTransportBlock& block(GameplayContext* ctx) { return ctx->transport; }

// Zeroes the host and screen pointers without releasing them, so a caller must first return or
// close what they hold, or copy them out.
void block_reset(GameplayTransportBlock& b) {
  memset(&b, 0, sizeof(b));
  b.target = kNoCourse;
}

bool links_missing(const GameplayContext* ctx) {
  return ctx->module == nullptr || ctx->module->links == nullptr || ctx->view_set == nullptr ||
         ctx->world_holder_link == nullptr || ctx->replay_manager == nullptr;
}

// Reads through module and links, so both must already be known to be non-null.
bool game_data_missing(const GameplayContext* ctx) { return ctx->module->links->services.game_data == nullptr; }

int section(GameplayContext* ctx, uint32_t n) {
  const RaceFlowOps* f = flow(ctx);
  return f->section_require(f->context, ctx, n);
}

// The way out of the state the transport leaves; 16 while it is still going.
int exit_hook(GameplayContext* ctx) {
  const RaceFlowOps* f = flow(ctx);
  const TravelOps* t = travel(ctx);
  int rc = 0;
  switch (ctx->current) {
    case 1:
      rc = gameplay_pre_event_setup(ctx, 14);
      if (rc != 0) return rc;
      // A successful setup is not enough: while two_active is set the state is still being left,
      // and the entry stays in phase 1 and calls this again.
      return ctx->pre_event.two_active != 0 ? ZARN_EBUSY : 0;
    case 2:
      rc = gameplay_pre_event_leave_self(ctx);
      if (rc != 0) return rc;
      return ctx->pre_event.two_active != 0 ? ZARN_EBUSY : 0;
    case 7:
      rc = f->ui_close_all(f->context, ctx);
      if (rc != 0) return rc;
      // Cleared after the close has succeeded, so a failed close leaves the state marked active
      // and is tried again.
      ctx->state7.active = 0;
      return 0;
    case 14:
      // A transport can follow a transport. Leave resets the block in the middle of this entry,
      // which is why it preserves entry_phase and saved_argument.
      return gameplay_transport_leave(ctx);
    case 15:
      return t->lodge_leave(t->context, ctx);
    default:
      return 0;
  }
}

// States 3, 4 and 11 are accepted here but have no exit work, so they take the default branch of
// exit_hook.
bool entry_state_ok(uint32_t state) {
  switch (state) {
    case 1: case 2: case 3: case 4: case 7: case 11: case 14: case 15: return true;
    default: return false;
  }
}

}  // namespace

// Call again with the same context while it returns ZARN_EBUSY; entry_phase remembers where to
// resume. On success the phase goes back to 0, ready for another entry.
int gameplay_transport_entry(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  GameplayTransportBlock& b = block(ctx);
  if (b.entry_phase == 0) {
    // Checked in phase 0 alone, because the entry itself moves the context on: the transport step
    // in phase 3 needs current to be 14 and entry to be non-zero.
    if (ctx->state_valid == 0 || ctx->pending != 14 || ctx->entry != 0) return ZARN_EINVAL;
    if (!entry_state_ok(ctx->current)) return ZARN_ENOTSUP;
    if (links_missing(ctx)) return ZARN_ENODATA;
    // Later calls read the argument from here and no longer look at pending_arg.
    b.saved_argument = ctx->pending_arg;
    b.entry_phase = 1;
  }
  for (;;) {
    int rc = 0;
    switch (b.entry_phase) {
      case 1:
        rc = exit_hook(ctx);
        if (rc != 0) return rc;
        gameplay_entry_begin(ctx, 14, 1);
        // Advancing the phase straight away keeps a resumed call from running the exit hook and
        // the entry begin a second time.
        b.entry_phase = 2;
        break;
      case 2:
        rc = gameplay_entry_layout(ctx, 14, ZARN_ENODATA);
        if (rc != 0) return rc;
        b.entry_phase = 3;
        break;
      case 3: {
        int32_t done = 0;
        rc = gameplay_transport_step(ctx, b.saved_argument, &done);
        if (rc != 0) return rc;
        // The step reports waiting as 0 with done still 0; the entry turns that into ZARN_EBUSY
        // for its own caller.
        if (done == 0) return ZARN_EBUSY;
        b.entry_phase = 0;
        b.saved_argument = 0;
        return 0;
      }
      default:
        return ZARN_EINVAL;
    }
  }
}

// Returns 0 both when waiting and when finished, so the caller has to look at done. The argument
// must stay the same from the first call to the last.
int gameplay_transport_step(GameplayContext* ctx, uint32_t argument, int32_t* done) {
  if (done == nullptr) return ZARN_EINVAL;
  *done = 0;
  if (argument > 3) return ZARN_ENOTSUP;
  if (ctx == nullptr || ctx->state_valid == 0 || ctx->current != 14 || ctx->entry == 0) return ZARN_EINVAL;
  if (ctx->module == nullptr || ctx->module->links == nullptr || game_data_missing(ctx)) return ZARN_ENODATA;
  GameplayTransportBlock& b = block(ctx);
  // An error latched by steps 7 to 9 is final for this transport: it is returned again until the
  // block is reset.
  if (b.error != 0) return b.error;
  const TravelOps* t = travel(ctx);
  // The first call cancels the waits and then records the argument. If the cancel fails nothing is
  // recorded, so the next call starts here again.
  if (b.argument_saved == 0) {
    int rc = t->waits_cancel(t->context, ctx);
    if (rc != 0) return rc;
    b.argument_saved = 1;
    b.argument = static_cast<int32_t>(argument);
    b.entry_step = 2;
  } else if (static_cast<uint32_t>(b.argument) != argument) {
    return ZARN_EBUSY;
  }
  RaceSession* s = ctx->session_link;
  for (;;) {
    int rc = 0;
    int32_t finished = 0;
    RaceFlowHostStep step;
    switch (b.entry_step) {
      case 2:
        rc = section(ctx, 0);
        if (rc != 0) return rc;
        b.entry_step = 3;
        break;
      case 3:
        if (s == nullptr || s->human_count == 0 || s->humans[0] == nullptr) return ZARN_ENODATA;
        race_session_phase_set(s, RACE_PHASE_PRERACE);
        b.step = 0;
        // Argument 1 opens no screen, so skip is set in advance and frame_choose does not wait for
        // it.
        b.skip = argument == 1 ? 1 : 0;
        b.confirm = 0;
        b.target = argument == 1 ? ctx->module->target_course : static_cast<int32_t>(kNoCourse);
        b.entry_step = 4;
        break;
      case 4: {
        int32_t entry = -1;
        rc = transport::current_course_entry(ctx, &entry);
        if (rc != 0) return rc;
        // With argument 1, target course 5 and current entry 5, the course is reset in place; with
        // current entry 6, control goes straight to step 5.
        if (b.target == entry) {
          // The same course: put it back to its start instead of moving anywhere.
          b.reset_held = 1;
          // While the reset is unfinished entry_step stays 4 and the next call resumes it.
          // reset_held stays set through a wait or an error, which tells teardown to cancel it.
          rc = t->course_reset_run(t->context, ctx, ctx, &finished);
          if (rc != 0) return rc;
          if (finished == 0) return 0;
          b.reset_held = 0;
        }
        b.entry_step = 5;
        break;
      }
      case 5:
        // From here the block holds the host until leave or teardown returns it.
        rc = gameplay_host_borrow(ctx, &b.host, ZARN_EBUSY, true);
        if (rc != 0) return rc;
        b.entry_step = 6;
        break;
      case 6:
        // Set before the call so that a wait or a failure leaves a record: leave refuses while a
        // bit is set, and teardown finishes the operation.
        b.host_ops |= 1u;
        rc = t->host_operation(t->context, b.host, TRAVEL_HOST_QUERY, argument, &finished);
        if (rc != 0) return rc;
        if (finished == 0) return 0;
        b.host_ops &= ~1u;
        b.entry_step = 7;
        break;
      case 7:
        rc = transport::host_step(ctx, &step);
        if (rc == 0) rc = t->player_step_start(t->context, b.host, 1, &step);
        if (rc != 0) {
          b.error = rc;
          return rc;
        }
        // Records that slot 1 was started, so teardown runs it down before the host goes back.
        b.slot_flag = 1;
        b.entry_step = 8;
        break;
      case 8:
        if (argument != 0) {
          RiderStepContext rider;
          rc = race_session_step_context_get(s, &rider);
          if (rc == 0) rc = t->rider_transport_step(t->context, ctx, &rider, argument, &finished);
          // An unfinished rider step is not latched: busy becomes a plain wait, and another error
          // is returned but step 8 can run again. An error that comes with finished set is latched
          // below.
          if (finished == 0) return rc == ZARN_EBUSY ? 0 : rc;
          if (rc != 0) {
            b.error = rc;
            return rc;
          }
        }
        b.entry_step = 9;
        break;
      case 9: {
        rc = transport::host_step(ctx, &step);
        int32_t owned = 0;
        if (rc == 0) {
          // The flag is 1 for arguments 0 and 2, and 0 for 1 and 3.
          rc = t->player_command_start(t->context, b.host, 1, &step, (argument % 2) == 0 ? 1u : 0u, &owned);
        }
        if (rc != 0) {
          // With owned set the error is passed on without being latched, so the next call repeats
          // step 9.
          if (owned == 0) b.error = rc;
          return rc;
        }
        b.active = 1;
        // Back to 0 because leave refuses while an entry step is open; clearing argument_saved
        // lets a later transport bring a different argument.
        b.entry_step = 0;
        b.argument_saved = 0;
        gameplay_entry_end(ctx);
        *done = 1;
        return 0;
      }
      default:
        return ZARN_EINVAL;
    }
  }
}

// With the transport's own push recorded it unwinds to that depth; otherwise it pops a single
// entry. On failure the record is kept, so the pop can be repeated.
int gameplay_mode_pop(GameplayContext* ctx) {
  if (ctx == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  GameplayTransportBlock& b = block(ctx);
  GameModule* m = ctx->module;
  int rc = 0;
  if (b.mode_pushed != 0) {
    rc = race_flow::mode_pop_back(ctx, b.pushed_depth, 2, GAME_MODULE_MODES - 1, ZARN_ERANGE);
  } else {
    // Read before the pop, which removes the entry. A depth outside the table gives 0, so it does
    // not count as mode 2.
    uint32_t top = m->mode_depth < GAME_MODULE_MODE_ENTRIES ? m->modes[m->mode_depth] : 0;
    rc = game_module_mode_pop(m);
    if (rc == 0 && top == 2 && ctx->mode_pop != nullptr) *ctx->mode_pop = 0;
  }
  if (rc != 0) return rc;
  b.mode_pushed = 0;
  b.pushed_depth = 0;
  return 0;
}

namespace {

// Step 0 of the frame: wait for player slot 1, then open the screen the argument asks for
// and push mode 2 above it.
int frame_start(GameplayContext* ctx, GameplayTransportBlock& b) {
  const TravelOps* t = travel(ctx);
  if (b.sub_step == 0) {
    const GameplayNeighbourOps* o = race_flow::gops(ctx);
    int32_t status = 0;
    int rc = o->script_player_status(o->context, b.host, 1, &status);
    if (rc != 0) return rc;
    // Statuses 1 to 3 and those above 5 mean wait; 0, 4 and 5 go on, and so does a negative one.
    if ((status >= 1 && status <= 3) || status > 5) return 0;
    // Neither argument opens a screen or pushes a mode. Argument 1 already has skip set, while
    // argument 3 waits in step 1 for as long as skip is 0.
    if (b.argument == 1 || b.argument == 3) {
      b.step = 1;
      return 0;
    }
    // Leave carries the screen pointer over, so one from an earlier transport may still be here;
    // opening another would overwrite the pointer teardown needs to close it.
    if (b.screen != nullptr) return ZARN_EBUSY;
    if (b.argument != 0 && b.argument != 2) return ZARN_ENOTSUP;
    rc = t->screen_open(t->context, ctx, b.argument == 2 ? TRAVEL_SCREEN_PEAK : TRAVEL_SCREEN_LODGE, &b.screen);
    if (rc != 0) return rc;
    // Set before the mode push, so a failed push is retried without opening the screen twice.
    b.sub_step = 1;
  }
  int rc = game_module_mode_push(ctx->module, 2);
  if (rc != 0) return rc;
  // Taken after the push, so it is the depth that includes the transport's own entry.
  b.pushed_depth = ctx->module->mode_depth;
  b.mode_pushed = 1;
  b.skip = 0;
  b.sub_step = 0;
  b.step = 1;
  return 0;
}

// Step 1: once skipped, hold the host, pop the mode and decide where the players go.
int frame_choose(GameplayContext* ctx, GameplayTransportBlock& b) {
  // skip gates only the start. Sub-step 1 may clear it again, and a sub-step under way must still
  // run to its end.
  if (b.skip == 0 && b.sub_step == 0) return 0;
  const RaceFlowOps* f = flow(ctx);
  const TravelOps* t = travel(ctx);
  for (;;) {
    int rc = 0;
    int32_t finished = 0;
    switch (b.sub_step) {
      case 0:
        rc = f->hold_set(f->context, b.host, kHostHold);
        if (rc != 0) return rc;
        b.sub_step = 1;
        break;
      case 1: {
        if (b.argument != 1) {
          // The pop clears mode_pushed, so if the section or course lookup below fails, the retry
          // does not pop again.
          if (b.mode_pushed != 0) {
            rc = gameplay_mode_pop(ctx);
            if (rc != 0) return rc;
          }
          if (b.argument == 0) {
            b.sub_step = 0;
            b.step = 2;
            return 0;
          }
        }
        rc = section(ctx, 0);
        if (rc != 0) return rc;
        int32_t entry = -1;
        rc = transport::current_course_entry(ctx, &entry);
        if (rc != 0) return rc;
        bool target_special = transport::special_course(b.target);
        bool entry_special = transport::special_course(entry);
        // Equal, non-special courses need no move and lead to state 15. Different courses, or an
        // equal pair that is special, go through the host's course change; course_change is 1 only
        // when neither is special.
        if (b.target == entry && !target_special) {
          b.sub_step = 2;
        } else {
          // With skip cleared, frame_go spends its first go command on setting skip and confirm,
          // and starts streaming on a later one.
          if (target_special && ctx->module->session == 0) b.skip = 0;
          b.course_change = (!target_special && !entry_special) ? 1u : 0u;
          b.sub_step = 4;
        }
        break;
      }
      case 4:
        b.host_ops |= 2u;
        rc = t->host_operation(t->context, b.host, TRAVEL_HOST_COURSE_CHANGE, static_cast<uint32_t>(b.argument),
                               &finished);
        if (rc != 0) return rc;
        if (finished == 0) return 0;
        b.host_ops &= ~2u;
        b.sub_step = 0;
        b.step = 2;
        return 0;
      case 2:
        rc = t->section10_set(t->context, ctx, 1);
        if (rc != 0) return rc;
        // A sub-step of its own, so a refused transition request is retried without setting
        // section 10 again.
        b.sub_step = 3;
        break;
      case 3:
        rc = gameplay_request_transition(ctx, 15, 0);
        if (rc != 0) return rc;
        b.sub_step = 0;
        b.step = 3;
        return 0;
      default:
        return ZARN_EINVAL;
    }
  }
}

// Step 2: the successor for the lodge, else wait for the script's go and start streaming.
int frame_go(GameplayContext* ctx, GameplayTransportBlock& b) {
  const TravelOps* t = travel(ctx);
  if (b.argument == 0) {
    // Argument 0 streams nothing; it requests the successor stored for state 14.
    int rc = gameplay_request_transition(ctx, ctx->successor[14].kind, ctx->successor[14].arg);
    if (rc != 0) return rc;
    b.step = 3;
    return 0;
  }
  int32_t command = 0;
  int rc = t->next_command(t->context, b.host, 1, &command);
  if (rc != 0) return rc;
  // Commands 13 and 19 set the HUD and keep waiting; 14 and 20 are the go. Any other command
  // leaves the step unchanged.
  if (command == 13 || command == 19) {
    race_flow::hud_set(ctx, 0x01);
    return 0;
  }
  if (command != 14 && command != 20) return 0;
  if (b.skip == 0) {
    b.skip = 1;
    b.confirm = 1;
    return 0;
  }
  if (b.target < 0) return ZARN_ERANGE;
  int32_t started = 0, other = 0, busy = 0;
  rc = t->streaming_start(t->context, ctx, b.target, &started, &other, &busy);
  if (rc != 0) return rc;
  // Streaming belongs to something else, so step stays 2 and the start is tried again.
  if (other != 0 && started == 0) return ZARN_EBUSY;
  // Two flags for two duties: streaming_started makes leave wait and teardown cancel, and
  // course_loaded makes teardown clear the switch.
  b.streaming_started = started != 0 ? 1 : 0;
  b.course_loaded = started != 0 ? 1 : 0;
  b.ready = busy;
  b.step = 3;
  return 0;
}

}  // namespace

// Runs once the entry has ended. At step 3 there is nothing left to do, and it returns 0 until the
// state is left.
int gameplay_transport_frame(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (ctx->state_valid == 0 || ctx->current != 14 || ctx->entry != 0) return ZARN_EBUSY;
  GameplayTransportBlock& b = block(ctx);
  if (b.active == 0 || b.host == nullptr) return ZARN_EINVAL;
  if (b.error != 0) return b.error;
  if (ctx->module == nullptr || ctx->module->links == nullptr || game_data_missing(ctx)) return ZARN_ENODATA;
  switch (b.step) {
    case 0: return frame_start(ctx, b);
    case 1: return frame_choose(ctx, b);
    case 2: return frame_go(ctx, b);
    default: return 0;
  }
}

int gameplay_transport_leave(GameplayContext* ctx) {
  if (ctx == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  if (closing(ctx)) return ZARN_EBUSY;
  GameplayTransportBlock& b = block(ctx);
  // An open entry step, sub-step or host operation still needs the host and the block, so leaving
  // has to wait.
  if (b.entry_step != 0 || b.sub_step != 0 || b.host_ops != 0) return ZARN_EBUSY;
  if (b.streaming_started != 0) {
    // Streaming this transport started blocks the leave until the course switch has taken
    // it over (the holder's switch names the transport's course).
    const TravelOps* t = travel(ctx);
    TravelStreamingWords s = {};
    int rc = t->streaming_read(t->context, ctx, &s);
    if (rc != 0) return rc;
    if (s.switch_requested == 0 || s.course_id != b.target) return ZARN_EBUSY;
  }
  if (b.host != nullptr) {
    // Must come before the reset, which would zero the pointer and lose the host.
    int rc = gameplay_host_return(ctx, &b.host);
    if (rc != 0) return rc;
  }
  // The fields copied back serve two ends: entry_phase and saved_argument let an entry from state
  // 14 to itself continue, and the mode and screen fields let a later pop or teardown undo them.
  // Error, active and the streaming flags are dropped.
  GameplayTransportBlock kept = b;
  block_reset(b);
  b.step = kept.step;
  b.entry_phase = kept.entry_phase;
  b.saved_argument = kept.saved_argument;
  b.argument = kept.argument;
  b.target = kept.target;
  b.skip = kept.skip;
  b.mode_pushed = kept.mode_pushed;
  b.pushed_depth = kept.pushed_depth;
  b.screen = kept.screen;
  return 0;
}

// Call again while it returns ZARN_EBUSY; the slot's phase keeps the place. Where a false
// slot_take returns early, the flag stays set and the work is repeated. Where its result is
// ignored, the flag is cleared and teardown goes on even after a failure.
int gameplay_transport_teardown(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  GameplayTransportBlock& b = block(ctx);
  const RaceFlowOps* f = flow(ctx);
  const TravelOps* t = travel(ctx);
  GameplayTeardownSlot* slot = slot_begin(ctx, GAMEPLAY_SLOT_TRANSPORT, b.error);
  for (;;) {
    StepResult r = {};
    int rc = 0;
    switch (slot->phase) {
      case 0:
        if (b.screen != nullptr) {
          int32_t held = 0;
          rc = t->screen_close(t->context, ctx, b.screen, &held);
          // A screen still held after a successful close counts as an error, and its pointer is
          // kept.
          if (rc == 0 && held != 0) rc = ZARN_EINVAL;
          if (!slot_take(slot, rc, StepResult{1, 0, 0, 0})) return ZARN_EBUSY;
          if (held == 0) b.screen = nullptr;
        }
        slot->phase = 1;
        break;
      case 1:
        // In entry phase 1 the exit hook may have left the pre-event state half closed, so
        // teardown waits for that first.
        if (b.entry_phase == 1 && ctx->pre_event.two_active != 0) return ZARN_EBUSY;
        if (b.mode_pushed != 0) {
          rc = gameplay_mode_pop(ctx);
          slot_take(slot, rc, StepResult{1, 0, 0, 0});
          b.mode_pushed = 0;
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
        // Bit 0 stands for operation 1 and bit 1 for operation 2. Each bit is cleared once its
        // operation is done, so a resumed call skips it.
        for (uint32_t bit = 0; bit < 2; ++bit) {
          if ((b.host_ops & (1u << bit)) == 0) continue;
          r = {};
          rc = b.host ? t->host_operation_finish(t->context, b.host, bit + 1, &r) : ZARN_EINVAL;
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.host_ops &= ~(1u << bit);
        }
        slot->phase = 4;
        break;
      case 4:
        if (b.streaming_started != 0) {
          // Cancelled before phase 5, which waits for the sections to stop being busy and then
          // clears the switch.
          slot_take(slot, t->streaming_cancel(t->context, ctx), StepResult{1, 0, 0, 0});
          b.streaming_started = 0;
        }
        slot->phase = 5;
        break;
      case 5:
        if (b.course_loaded != 0) {
          TravelStreamingWords s = {};
          rc = t->streaming_read(t->context, ctx, &s);
          // Only a successful read can make teardown wait; a failed one is recorded and the phase
          // moves on.
          if (rc == 0 && s.sections_busy != 0) return ZARN_EBUSY;
          if (rc == 0) rc = t->streaming_switch_clear(t->context, ctx);
          slot_take(slot, rc, StepResult{1, 0, 0, 0});
          b.course_loaded = 0;
        }
        slot->phase = 6;
        break;
      case 6:
        // Step 8 is where the entry drives the riders, so they are quieted only if it stopped
        // there.
        if (b.entry_step == 8) {
          int32_t had_work = 0;
          slot_take(slot, t->rider_quiesce(t->context, ctx, &had_work), StepResult{1, 0, 0, 0});
        }
        slot->phase = 7;
        break;
      case 7:
        if (b.slot_flag != 0 && b.host != nullptr) {
          int32_t held = 0;
          // Needs the host, so it comes before phase 8 gives it back.
          rc = f->slot_run(f->context, b.host, 1, b.host, &held, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
          b.slot_flag = 0;
        }
        slot->phase = 8;
        break;
      case 8:
        if (b.host != nullptr) {
          rc = gameplay_host_return(ctx, &b.host);
          slot_take(slot, rc, StepResult{1, 0, 0, 0});
          b.host = nullptr;
        }
        // Clears entry only while state 14 is current, so another state's entry is left alone.
        if (ctx->state_valid != 0 && ctx->current == 14) ctx->entry = 0;
        // Unlike leave, nothing is carried over: the saved argument, screen and mode record all
        // go.
        block_reset(b);
        slot_finish(slot, out);
        return 0;
      default:
        return ZARN_EINVAL;
    }
  }
}
