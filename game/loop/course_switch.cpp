/*
 * Moves gameplay from one course to another through step counters kept in the GameplayContext, so
 * that a call which is refused returns its status and the next call resumes at the same step.
 * gameplay_course_switch walks select_phase, enters state 11 through switch_phase, and ends by
 * requesting course phase 10. gameplay_course_phase_accept then loads and steps that phase,
 * gameplay_course_phase_ready reports on it, and gameplay_course_phase_entry enters state 10.
 * While state 11 runs, its frame function watches for a streamed switch and takes the new course's
 * sections over. The teardown unwinds whichever of these steps was left open and needs closing[0]
 * set first.
 */
#include "game/loop/course_switch.h"

#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "game/loop/transport.h"
#include "game/loop/transport_internal.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

using race_flow::flow;
using transport::closing;
using transport::travel;

namespace {

// The listener is placed with this radius when the sections are ready. The take-over then waits
// until the measured distance is at least kListenerNear.
constexpr float kListenerRadius = 45000.0f;
constexpr float kListenerNear = 20000.0f;
// The load and the teardown's completion both pass this pair, so the completion names the same
// load that was started. Change them together.
constexpr uint32_t kSectionsSide = 1;
constexpr uint32_t kSectionsMode = 7;

int phase_words(GameplayContext* ctx, TravelPhaseWords* w) {
  memset(w, 0, sizeof(*w));
  const TravelOps* t = travel(ctx);
  return t->phase_words(t->context, ctx, w);
}

int section(GameplayContext* ctx, uint32_t n) {
  const RaceFlowOps* f = flow(ctx);
  return f->section_require(f->context, ctx, n);
}

// The holder's course has arrived: take it over and load its sections. Streaming step 1
// stays while the load is refused, so the next frame tries again.
int sections_take(GameplayContext* ctx, int32_t course) {
  // A first call arrives with streaming_step 0 from the frame, or 2 from the script. It records
  // the course and has the request cleared before step 1 is set, so a failed clear is tried again.
  // A retry arrives with step 1, skips this block and loads streamed_course.
  const TravelOps* t = travel(ctx);
  if (ctx->streaming_step != 1) {
    ctx->streamed_course = course;
    int rc = t->streaming_switch_clear(t->context, ctx);
    if (rc != 0) return rc;
    ctx->streaming_step = 1;
  }
  int rc = t->sections_load(t->context, ctx, ctx->streamed_course, kSectionsSide, kSectionsMode);
  if (rc != 0) return rc;
  // Step 2 makes later frames of state 11 do nothing for this switch, until a new switch entry
  // sets stream_step back to 0.
  ctx->stream_step = 2;
  ctx->streaming_step = 0;
  return 0;
}

// The course-change script of the loaded course phase record, then the take-over.
int streaming_script(GameplayContext* ctx, int32_t course) {
  TravelPhaseWords w;
  int rc = phase_words(ctx, &w);
  if (rc != 0) return rc;
  // The script may run only on the context's own script host, so a phase record that is not loaded
  // or that names another host is refused.
  if (w.loaded == 0 || w.host == nullptr || w.host != ctx->script_host) return ZARN_ENODATA;
  RaceFlowHostStep step;
  rc = transport::host_step(ctx, &step);
  if (rc != 0) return rc;
  const TravelOps* t = travel(ctx);
  int32_t done = 0;
  rc = t->course_change_script(t->context, ctx, w.host, &step, &done);
  if (rc != 0) return rc;
  // An unfinished script leaves streaming_step at 2, so the next frame comes back here and not to
  // the distance checks.
  if (done == 0) return 0;
  return sections_take(ctx, course);
}

}  // namespace

// Answers 1 only for a transport in state 14 that has reached step 3 with its course loaded, and
// only while gameplay_course_switch is in select phase 1. Failed reads count as a refusal, since
// the result is a plain yes or no.
int gameplay_transport_switch_allowed(const GameplayContext* ctx) {
  if (ctx == nullptr || ctx->module == nullptr || ctx->state_valid == 0 || ctx->current != 14) return 0;
  const GameplayTransportBlock& b = ctx->transport;
  if (b.active == 0 || (b.argument != 1 && b.argument != 2) || b.step != 3 || b.course_loaded == 0 ||
      b.host == nullptr || ctx->select_phase != 1) {
    return 0;
  }
  GameplayContext* c = const_cast<GameplayContext*>(ctx);
  const TravelOps* t = travel(c);
  TravelStreamingWords s = {};
  if (t->streaming_read(t->context, c, &s) != 0) return 0;
  if (s.switch_requested == 0 || s.mode != 1 || s.busy != 0 || b.target != s.course_id) return 0;
  int32_t course = ctx->module->course_id;
  if (course < 0 || course > static_cast<int32_t>(COURSE_SWITCH_LAST_COURSE)) return 0;
  // A special target is allowed before the comparison below, which otherwise refuses a transport
  // to the entry the current course already has.
  if (transport::special_course(b.target)) return 1;
  int32_t entry = -1;
  if (transport::current_course_entry(c, &entry) != 0) return 0;
  return b.target != entry ? 1 : 0;
}

// Runs the entry into state 11. A return of 0 with *done still 0 means that the entry is
// unfinished and must be called again, so callers have to test both.
int gameplay_course_switch_entry(GameplayContext* ctx, int32_t* done) {
  *done = 0;
  const RaceFlowOps* f = flow(ctx);
  const TravelOps* t = travel(ctx);
  for (;;) {
    int rc = 0;
    switch (ctx->switch_phase) {
      case 0:
        if (ctx->entry != 0 || ctx->overlay_closing != 0) return ZARN_EBUSY;
        if (ctx->course_phase_request != 0 || ctx->course_phase_active != 0) return ZARN_ENOTSUP;
        // State 4, or no valid state, may switch directly. Any other state must pass the transport
        // test, which itself accepts just state 14.
        if (ctx->state_valid != 0 && ctx->current != 4 && gameplay_transport_switch_allowed(ctx) == 0) {
          return ZARN_ENOTSUP;
        }
        // Written directly: the switch itself holds the transition guards.
        transport::pending_set(ctx, 11, 0);
        ctx->switch_phase = 1;
        break;
      case 1: {
        int32_t held = 0;
        rc = gameplay_common_gate(ctx, &held);
        if (rc != 0) return rc;
        if (held != 0) {
          // Start over once the pads are back: the state may have moved meanwhile.
          ctx->switch_phase = 0;
          return 0;
        }
        if (ctx->state_valid != 0 && ctx->current == 14) {
          // Asked again because phase 1 can be reached in a later call than phase 0, and the
          // transport may have changed in between.
          if (gameplay_transport_switch_allowed(ctx) == 0) return ZARN_ENOTSUP;
          TravelPhaseWords w;
          rc = phase_words(ctx, &w);
          if (rc != 0) return rc;
          // A host without a loaded record is a load still under way, so it is waited for. With no
          // host the load is started here, and the words are read again because the old copy
          // predates it.
          if (w.loaded == 0) {
            if (w.host != nullptr) return ZARN_EBUSY;
            rc = t->phase_load(t->context, ctx);
            if (rc != 0) return rc;
            rc = phase_words(ctx, &w);
            if (rc != 0) return rc;
          }
          // The host is checked before the transport is left, while the block still names the one
          // it used.
          if (w.host != ctx->transport.host) return ZARN_EINVAL;
          rc = gameplay_transport_leave(ctx);
          if (rc != 0) return rc;
        }
        // Phase 2 is set right after the begin, so a layout that is refused and retried does not
        // begin the entry a second time.
        gameplay_entry_begin(ctx, 11, 1);
        ctx->switch_phase = 2;
        break;
      }
      case 2:
        rc = gameplay_entry_layout(ctx, 11, ZARN_ERANGE);
        if (rc != 0) return rc;
        ctx->switch_phase = 3;
        break;
      case 3:
        rc = f->data_context_set(f->context, ctx, 0);
        if (rc != 0) return rc;
        ctx->switch_phase = 4;
        break;
      case 4:
        rc = f->replay_restart(f->context, ctx, static_cast<int32_t>(ctx->session_link->human_count));
        if (rc != 0) return rc;
        ctx->switch_phase = 5;
        break;
      case 5:
        rc = section(ctx, 0);
        if (rc != 0) return rc;
        ctx->switch_phase = 6;
        break;
      case 6:
        // A module with a session set skips both section 1 and the event records.
        if (ctx->module->session != 0) {
          ctx->switch_phase = 8;
          break;
        }
        rc = section(ctx, 1);
        if (rc != 0) return rc;
        ctx->stream_counter = 0;
        ctx->switch_phase = 7;
        break;
      case 7:
        // The counter lives in the context, so a refused record is where the next call resumes.
        // With 5 events and record 2 refused, records 0 and 1 are not loaded again and the loop
        // goes on with 2, 3 and 4.
        while (ctx->stream_counter < ctx->module->event_count) {
          rc = t->event_record_load(t->context, ctx, ctx->stream_counter);
          if (rc != 0) return rc;
          ctx->stream_counter += 1;
        }
        ctx->switch_phase = 8;
        break;
      case 8:
        // Rewinds the streaming side for the new stay in state 11: the frame function starts by
        // waiting for sections again, and an error latched earlier no longer blocks it.
        ctx->stream_step = 0;
        ctx->switch_phase = 0;
        ctx->switch_error = 0;
        gameplay_entry_end(ctx);
        *done = 1;
        return 0;
      default:
        return ZARN_EINVAL;
    }
  }
}

// Call again with the same course until select_phase is back at 0. A different course is refused
// with busy while a switch is running. Since the entry can return 0 before it is done, a status of
// 0 alone does not prove that the switch has finished.
int gameplay_course_switch(GameplayContext* ctx, int32_t course_id) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (course_id < 0 || course_id > static_cast<int32_t>(COURSE_SWITCH_LAST_COURSE)) return ZARN_EINVAL;
  if (closing(ctx)) return ZARN_EBUSY;
  if (ctx->ready == 0 || ctx->module == nullptr || ctx->module->links == nullptr) return ZARN_EINVAL;
  if (ctx->module->links->services.game_data == nullptr || ctx->view_set == nullptr || ctx->session_link == nullptr ||
      ctx->replay_manager == nullptr || ctx->ui_manager == nullptr) {
    return ZARN_ENODATA;
  }
  if (ctx->overlay_closing != 0) return ZARN_EBUSY;
  if (ctx->select_phase != 0 && ctx->requested_course != course_id) return ZARN_EBUSY;
  const TravelOps* t = travel(ctx);
  for (;;) {
    int rc = 0;
    switch (ctx->select_phase) {
      case 0:
        ctx->requested_course = course_id;
        ctx->select_phase = 1;
        break;
      case 1: {
        int32_t done = 0;
        rc = gameplay_course_switch_entry(ctx, &done);
        if (rc != 0 || done == 0) return rc;
        ctx->select_phase = 2;
        break;
      }
      case 2:
        rc = section(ctx, 0);
        if (rc != 0) return rc;
        // The module keeps the old course until the entry is complete, because the transport test
        // in phase 1 still compares against the current one. The phases go from 2 straight to 4,
        // and a value of 3 would be rejected as invalid.
        ctx->module->course_id = course_id;
        ctx->module->course_changed = 1;
        ctx->select_phase = 4;
        break;
      case 4:
        rc = t->event_setup_apply(t->context, ctx);
        if (rc != 0) return rc;
        ctx->select_phase = 5;
        break;
      case 5:
        // If the request is refused, phase 5 stays and only the request is repeated. The course id
        // and the event setup are not applied twice.
        rc = gameplay_course_phase_request(ctx);
        if (rc != 0) return rc;
        ctx->select_phase = 0;
        return 0;
      default:
        return ZARN_EINVAL;
    }
  }
}

int gameplay_course_phase_request(GameplayContext* ctx) {
  if (ctx == nullptr || ctx->ready == 0) return ZARN_EINVAL;
  if (closing(ctx)) return ZARN_EBUSY;
  TravelPhaseWords w;
  int rc = phase_words(ctx, &w);
  if (rc != 0) return rc;
  // A host with no loaded record means a load in progress. A record that is already loaded is
  // accepted only in state 11 with a script host present.
  if ((w.host != nullptr && w.loaded == 0) || ctx->course_phase_active != 0) return ZARN_EBUSY;
  if (w.loaded != 0 && (ctx->state_valid == 0 || ctx->current != 11 || ctx->script_host == nullptr)) {
    return ZARN_EBUSY;
  }
  ctx->course_phase_request = 10;
  return 0;
}

int gameplay_course_phase_ready(GameplayContext* ctx, int32_t* out) {
  if (out == nullptr) return ZARN_EINVAL;
  *out = 0;
  if (ctx == nullptr || ctx->ready == 0) return ZARN_EINVAL;
  if (closing(ctx)) return ZARN_EBUSY;
  // A request not yet accepted reads as not ready. With neither a request nor an active phase
  // there is nothing to wait for, and the answer is 1.
  if (ctx->course_phase_request != 0) return 0;
  if (ctx->course_phase_active == 0) {
    *out = 1;
    return 0;
  }
  if (ctx->course_phase_kind != 10) return ZARN_ENOTSUP;
  TravelPhaseWords w;
  int rc = phase_words(ctx, &w);
  if (rc != 0) return rc;
  if (w.ready_stage != 6) return ZARN_EBUSY;
  *out = w.state == 5 ? 1 : 0;
  return 0;
}

int gameplay_course_phase_transition_request(GameplayContext* ctx, uint32_t flag) {
  if (flag != 0) return ZARN_ENOTSUP;
  // The transition's own guards are those of the request.
  return gameplay_request_transition(ctx, 10, 0);
}

// Meant to be called repeatedly: the first call turns the request into an active phase, and later
// calls go straight to the phase step. If the load fails, the request is still 10 and the next
// call tries it again.
int gameplay_course_phase_accept(GameplayContext* ctx) {
  if (ctx == nullptr || ctx->ready == 0) return ZARN_EINVAL;
  if (closing(ctx)) return ZARN_EBUSY;
  if (ctx->initialised == 0 || ctx->streaming == nullptr) return ZARN_EINVAL;
  if (ctx->select_phase != 0 || ctx->entry != 0 || ctx->overlay_closing != 0) return ZARN_EBUSY;
  if (ctx->state_valid != 0 && ctx->current != 11) return ZARN_ENOTSUP;
  const TravelOps* t = travel(ctx);
  if (ctx->course_phase_active == 0) {
    if (ctx->course_phase_request != 10) return ZARN_EINVAL;
    TravelPhaseWords w;
    int rc = phase_words(ctx, &w);
    if (rc != 0) return rc;
    if (w.host == nullptr) {
      rc = t->phase_load(t->context, ctx);
      if (rc != 0) return rc;
    }
    ctx->course_phase_kind = 10;
    ctx->course_phase_request = 0;
    ctx->course_phase_active = 1;
  } else if (ctx->course_phase_kind != 10) {
    return ZARN_ENOTSUP;
  }
  return t->phase_step(t->context, ctx);
}

int gameplay_course_phase_entry(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (closing(ctx) || ctx->course_stage != 0) return ZARN_EBUSY;
  if (ctx->initialised == 0 || ctx->ready == 0 || ctx->module == nullptr || ctx->module->links == nullptr ||
      ctx->streaming == nullptr || ctx->view_set == nullptr || ctx->replay_manager == nullptr) {
    return ZARN_EINVAL;
  }
  if (ctx->select_phase != 0 || ctx->overlay_closing != 0) return ZARN_EBUSY;
  const TravelOps* t = travel(ctx);
  TravelPhaseWords w;
  int rc = phase_words(ctx, &w);
  if (rc != 0) return rc;
  // State 10 with its entry open means an earlier call already began, so the admission checks and
  // the begin are skipped on a resume.
  bool entering = ctx->state_valid != 0 && ctx->current == 10 && ctx->entry != 0;
  if (!entering) {
    // Two ways lead in. From state 6 no phase may exist yet, and it is loaded here. From state 11
    // or no state the phase must already be active and complete, at ready stage 6 and state 5,
    // which is the same condition gameplay_course_phase_ready reports as 1.
    if (ctx->state_valid != 0 && ctx->current == 6 && ctx->pending == 10) {
      if (ctx->course_phase_request != 0 || ctx->course_phase_active != 0 || w.host != nullptr || w.loaded != 0 ||
          (w.next_kind != 0 && w.next_kind != 7) || w.busy != 0) {
        return ZARN_ENOTSUP;
      }
      rc = t->phase_load(t->context, ctx);
      if (rc != 0) return rc;
    } else if (ctx->state_valid == 0 || ctx->current == 11) {
      if (ctx->pending != 10 || ctx->course_phase_active == 0 || ctx->course_phase_kind != 10 || w.loaded == 0 ||
          w.ready_stage != 6 || w.state != 5) {
        return ZARN_ENOTSUP;
      }
    } else {
      return ZARN_ENOTSUP;
    }
    gameplay_entry_begin(ctx, 10, 1);
    ctx->course_phase_active = 0;
    ctx->course_phase_kind = 0;
    rc = t->phase_mark(t->context, ctx, 1, 0);
    if (rc != 0) return rc;
    if (ctx->course_phase != nullptr) ctx->course_phase->in_entry = 1;
    // The copy read at the top predates the load and the mark, and the host and entry stage tests
    // below depend on current values.
    rc = phase_words(ctx, &w);
    if (rc != 0) return rc;
  }
  if (w.host == nullptr) return ZARN_EINVAL;
  // Mark 2 is set only after the layout succeeds, so a refused layout is attempted again on the
  // next call.
  if (w.entry_stage == 1) {
    rc = gameplay_entry_layout(ctx, 10, ZARN_ERANGE);
    if (rc != 0) return rc;
    rc = t->phase_mark(t->context, ctx, 2, w.loaded);
    if (rc != 0) return rc;
  }
  int32_t done = 0;
  rc = t->phase_entry_run(t->context, ctx, &done);
  if (rc != 0 || done == 0) return rc;
  gameplay_entry_end(ctx);
  if (ctx->course_phase != nullptr) ctx->course_phase->in_entry = 0;
  return t->phase_mark(t->context, ctx, 3, w.loaded);
}

int gameplay_state11_frame(GameplayContext* ctx) {
  if (ctx == nullptr || ctx->module == nullptr) return ZARN_EINVAL;
  if (ctx->switch_error != 0) return ctx->switch_error;
  const TravelOps* t = travel(ctx);
  TravelStreamingWords s = {};
  int rc = 0;
  // Open steps are resumed before the request is looked at. sections_take has the request cleared
  // before it loads, so the switch_requested test below would otherwise return early and a refused
  // load would not be retried.
  if (ctx->streaming_step == 1) return sections_take(ctx, ctx->streamed_course);
  if (ctx->streaming_step == 2) return streaming_script(ctx, ctx->streamed_course);
  rc = t->streaming_read(t->context, ctx, &s);
  if (rc != 0) return rc;
  if (s.switch_requested == 0) return 0;
  if (ctx->view_set == nullptr || ctx->session_link == nullptr || ctx->module->links == nullptr ||
      ctx->module->links->sound_system == nullptr) {
    return ZARN_ENODATA;
  }
  if (ctx->stream_step == 0) {
    if (s.course_id < 0 || s.course_id > static_cast<int32_t>(COURSE_SWITCH_LAST_COURSE)) return ZARN_EINVAL;
    int32_t loaded = 0;
    rc = t->sections_ready(t->context, ctx, s.course_id, &loaded);
    if (rc != 0 || loaded == 0) return rc;
    if (ctx->session_link->rider_count == 0) return ZARN_ENODATA;
    rc = t->listener_place(t->context, ctx, kListenerRadius);
    if (rc != 0) return rc;
    ctx->stream_step = 1;
  }
  if (ctx->stream_step != 1) return 0;
  float distance = 0.0f;
  int32_t found = 0;
  rc = t->listener_distance(t->context, ctx, &distance, &found);
  if (rc != 0) {
    // This failure is latched and returned on each later frame, until a completed switch entry or
    // the teardown clears it. The other failures here are simply returned, and their checks run
    // again next frame.
    ctx->switch_error = rc;
    return rc;
  }
  if (found == 0) return ZARN_ENOTSUP;
  int32_t skin = 0;
  rc = t->menu_skin_busy(t->context, ctx, &skin);
  if (rc != 0) return rc;
  // At a distance of 19999 the frame waits. At 20000 it goes on, provided the menu skin is not
  // busy.
  if (distance < kListenerNear || skin != 0) return 0;
  ScriptHost* host = ctx->script_host;
  if (host == nullptr) return ZARN_ENODATA;
  int32_t busy = 0;
  rc = t->player_busy(t->context, host, &busy);
  if (rc != 0 || busy != 0) return rc;
  TravelPhaseWords w;
  rc = phase_words(ctx, &w);
  if (rc != 0) return rc;
  if (w.loaded != 0) {
    ctx->streamed_course = s.course_id;
    // Course and step are stored before the script runs, so an unfinished script is continued for
    // this same course even if the request's words change.
    ctx->streaming_step = 2;
    return streaming_script(ctx, s.course_id);
  }
  const RaceFlowOps* f = flow(ctx);
  int32_t idle = 0;
  rc = f->command_ring_empty(f->context, host, 0, &idle);
  if (rc != 0) return rc;
  // Without a loaded phase record there is no script to run, and the host's command ring 0 has to
  // drain before the sections are taken.
  if (idle == 0) return 0;
  return sections_take(ctx, s.course_id);
}

// Must run on the host's owner thread with closing[0] set, and is called again while it answers
// busy. Errors met on the way are recorded in the teardown slot and handed over in *out at the
// end.
int gameplay_course_switch_teardown(GameplayContext* ctx, StepResult* out) {
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (ctx == nullptr || ctx->module == nullptr || ctx->module->host == nullptr) return ZARN_EINVAL;
  if (host_context_is_owner(ctx->module->host) == 0) return ZARN_EPERM;
  if (ctx->closing[0] == 0) return ZARN_EBUSY;
  TravelPhaseWords w;
  int32_t first = ctx->switch_error;
  if (first == 0 && phase_words(ctx, &w) == 0) first = w.error;
  GameplayTeardownSlot* slot = race_flow::slot_begin(ctx, GAMEPLAY_SLOT_COURSE_SWITCH, first);
  const RaceFlowOps* f = flow(ctx);
  const TravelOps* t = travel(ctx);
  StepResult r = {};
  int rc = 0;
  if (ctx->streaming_step == 2) {
    ScriptHost* host = ctx->script_host;
    if (host != nullptr) {
      int32_t held = 0;
      rc = f->slot_run(f->context, host, 1, host, &held, &r);
      if (!race_flow::slot_take(slot, rc, r)) return ZARN_EBUSY;
    }
    // The clear returns only a status, so a ready-made result record goes with it, and the step is
    // dropped whatever the status was.
    race_flow::slot_take(slot, t->phase_script_clear(t->context, ctx), StepResult{1, 0, 0, 0});
    ctx->streaming_step = 0;
  } else if (ctx->streaming_step == 1) {
    TravelStreamingWords s = {};
    rc = t->streaming_read(t->context, ctx, &s);
    if (rc != 0) race_flow::slot_take(slot, rc, r);
    // switch_completing remembers that a completion was begun, so it is called until it finishes
    // even if the streaming no longer reads as busy.
    if (rc == 0 && (s.busy != 0 || ctx->switch_completing != 0)) {
      ctx->switch_completing = 1;
      r = {};
      rc = t->sections_complete(t->context, ctx, ctx->streamed_course, kSectionsSide, kSectionsMode, &r);
      if (!race_flow::slot_take(slot, rc, r)) return ZARN_EBUSY;
    }
    ctx->switch_completing = 0;
    ctx->streaming_step = 0;
  } else if (ctx->streaming_step != 0) {
    race_flow::slot_take(slot, ZARN_EINVAL, r);
    ctx->streaming_step = 0;
  }
  if (ctx->select_phase <= 5 && ctx->switch_phase < 9) {
    if ((ctx->select_phase > 1 || ctx->switch_phase > 1) && ctx->state_valid != 0 && ctx->current != 4 &&
        ctx->current != 11 && ctx->current != 14) {
      race_flow::slot_take(slot, ZARN_ENOTSUP, r);
    }
    // An entry into state 11 that was cut short would otherwise leave its entry word set.
    if (ctx->state_valid != 0 && ctx->current == 11) ctx->entry = 0;
  }
  ctx->select_phase = 0;
  ctx->switch_phase = 0;
  r = {};
  // On a repeated call the steps above are already at 0, so only this wait is carried on.
  rc = t->sections_finish_pending(t->context, ctx, &r);
  if (!race_flow::slot_take(slot, rc, r)) return ZARN_EBUSY;
  // Cleared last, because each repeated call reads it again as the first error for the slot.
  ctx->switch_error = 0;
  race_flow::slot_finish(slot, out);
  return 0;
}
