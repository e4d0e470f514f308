// The start lights: from the set-up pre-event screen in state 2 into state 3, and their
// teardown.
#include <string.h>

#include "game/loop/game_tick.h"
#include "game/loop/gameplay_state.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_flow_internal.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"

using namespace race_flow;

namespace {

// The order matters: links is known to be non-null before the last test reads the sound system
// through it. A teardown in progress answers ZARN_EBUSY, a context that is not set up ZARN_EINVAL,
// and an absent link ZARN_ENODATA.
int gate(GameplayContext* ctx) {
  if (ctx == nullptr) return ZARN_EINVAL;
  if (ctx->teardown[GAMEPLAY_SLOT_START_LIGHTS].active != 0) return ZARN_EBUSY;
  if (ctx->initialised == 0 || ctx->ready == 0 || ctx->module == nullptr || ctx->module->links == nullptr ||
      ctx->module->links->services.game_data == nullptr) {
    return ZARN_EINVAL;
  }
  if (ctx->session_link == nullptr || ctx->replay_manager == nullptr || ctx->view_set == nullptr ||
      ctx->world_holder_link == nullptr || ctx->ui_manager == nullptr || ctx->streaming == nullptr ||
      ctx->course == nullptr || ctx->module->links->sound_system == nullptr) {
    return ZARN_ENODATA;
  }
  return 0;
}

// Writes to the start-lights block only after the sound borrow has succeeded. A refused state or a
// failed borrow leaves phase at 0, so the next step call tries begin again from the top.
int begin(GameplayContext* ctx) {
  GameplayStartLightsBlock& l = ctx->start_lights;
  const GameplayPreEventBlock& b = ctx->pre_event;
  if (ctx->state_valid == 0 || ctx->current != 2 || b.two_active == 0 || b.two_stage != 25 || ctx->pending != 3 ||
      ctx->pending_arg != 0 || ctx->entry != 0 || ctx->course_phase_active != 0 || ctx->course_phase_request != 0 ||
      ctx->overlay_closing != 0 || session(ctx) > 2) {
    return ZARN_ENOTSUP;
  }
  const RaceFlowOps* f = flow(ctx);
  AudioServices* sound = nullptr;
  int rc = f->sound_borrow_requests(f->context, ctx, &sound);
  if (rc != 0) return rc;
  memset(&l, 0, sizeof(l));
  l.sound = sound;
  l.saved_session = session(ctx);
  l.saved_category = category(ctx);
  l.phase = 1;
  l.running = 1;
  return 0;
}

// The first error sticks: with ZARN_ENODATA stored, a later ZARN_ENOTSUP changes nothing and
// ZARN_ENODATA is returned again.
int latch(GameplayStartLightsBlock& l, int rc) {
  if (l.error == 0) l.error = rc;
  return l.error;
}

// Runs one phase per call and moves l.phase on only when that phase has done its work. A result of
// 0 lets the caller's loop go straight on; anything else ends the call. Phases 1 and 3 can latch
// an error, which stops the sequence until a teardown, while phases 5 to 8 and 10 to 13 return
// theirs unlatched and run again on the next call.
int phase_step(GameplayContext* ctx) {
  GameplayStartLightsBlock& l = ctx->start_lights;
  const RaceFlowOps* f = flow(ctx);
  RaceSession* s = ctx->session_link;
  int rc = 0;
  switch (l.phase) {
    case 1: {
      int32_t is_owner = 0;
      StepResult r = {};
      rc = gameplay_pre_event_leave(ctx, ctx, &is_owner, &r);
      if (r.done != 0) {
        // A leave that finished with an error still returns 0 here; the step loop finds the
        // latched error before it would run phase 2.
        if (r.error != 0) latch(l, r.error);
        l.phase = 2;
        return 0;
      }
      // Neither done nor failed means waiting, and ZARN_EBUSY keeps the loop from spinning on
      // phase 1. An error is latched only once two_active is clear; until then the leave can be
      // called again.
      if (rc == 0) return ZARN_EBUSY;
      if (ctx->pre_event.two_active != 0) return rc;
      return latch(l, rc);
    }
    case 2:
      gameplay_entry_begin(ctx, 3, 1);
      l.phase = 3;
      return 0;
    case 3:
      rc = gameplay_entry_layout(ctx, 3, ZARN_ENODATA);
      if (rc != 0) return latch(l, rc);
      l.phase = 4;
      return 0;
    case 4:
      s->event_riders_placed = 0;
      l.phase = 5;
      return 0;
    case 5:
      rc = f->data_context_set(f->context, ctx, 0);
      if (rc == 0) l.phase = 6;
      return rc;
    case 6:
      rc = f->replay_restart(f->context, ctx, s->human_count);
      if (rc == 0) l.phase = 7;
      return rc;
    case 7:
      rc = f->replay_end_request(f->context, ctx);
      if (rc == 0) l.phase = 8;
      return rc;
    case 8:
      rc = f->section_require(f->context, ctx, 0);
      if (rc == 0) l.phase = 9;
      return rc;
    case 9:
      // Categories 4, 5 and 6 jump from phase 9 to 13, passing over the lights' sound, the
      // StartlightBegin event and the UI close. Phase 13 still has to run, since it gives the
      // borrowed sound back.
      if (l.saved_category >= 4 && l.saved_category <= 6) {
        // No countdown for these: straight on to the race.
        ctx->pending = ctx->successor[3].kind;
        ctx->pending_arg = ctx->successor[3].arg;
        ctx->sim.pending_transition = ctx->successor[3].kind;
        l.phase = 13;
        return 0;
      }
      race_session_phase_set(s, RACE_PHASE_COUNTDOWN);
      l.phase = 10;
      return 0;
    case 10: {
      int32_t done = 0;
      rc = f->lights_sound_step(f->context, l.sound, &done);
      if (rc != 0) return rc;
      if (done == 0) return ZARN_EBUSY;
      l.phase = 11;
      return 0;
    }
    case 11:
      rc = world_event_fire(ctx, name_hash("StartlightBegin"));
      if (rc == 0) l.phase = 12;
      return rc;
    case 12:
      rc = f->ui_close_all(f->context, ctx);
      if (rc == 0) l.phase = 13;
      return rc;
    case 13:
      // The return needs l.sound, so it comes before the wipe, and a failure keeps the block for
      // another try. The wipe sets phase to 0, which the step loop reads as finished.
      rc = f->sound_return_requests(f->context, l.sound);
      if (rc != 0) return rc;
      memset(&l, 0, sizeof(l));
      gameplay_entry_end(ctx);
      return 0;
    default:
      return ZARN_ENOTSUP;
  }
}

}  // namespace

int gameplay_start_lights_step(GameplayContext* ctx) {
  int rc = gate(ctx);
  if (rc != 0) return rc;
  GameplayStartLightsBlock& l = ctx->start_lights;
  if (l.phase == 0) {
    rc = begin(ctx);
    if (rc != 0) return rc;
  }
  for (;;) {
    if (l.error != 0) return l.error;
    if (l.phase == 0) return 0;
    // A changed sound system, session or category holds the sequence at its phase. Nothing is
    // latched, so it goes on if the saved values match again.
    if (ctx->module->links->sound_system != l.sound || session(ctx) != l.saved_session || category(ctx) != l.saved_category) {
      return ZARN_EBUSY;
    }
    rc = phase_step(ctx);
    if (rc != 0) return rc;
  }
}

// Resumable in three slot phases: finish the lights' sound, take the pre-event down, then return
// the borrowed sound and wipe the block. l.sound stays set until that wipe because the first and
// last phases both use it.
int gameplay_start_lights_teardown(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr || ctx->module == nullptr || ctx->module->links == nullptr) return ZARN_EINVAL;
  GameplayStartLightsBlock& l = ctx->start_lights;
  const RaceFlowOps* f = flow(ctx);
  GameplayTeardownSlot* slot = slot_begin(ctx, GAMEPLAY_SLOT_START_LIGHTS, l.error);
  for (;;) {
    StepResult r = {};
    int rc = 0;
    switch (slot->phase) {
      case 0:
        if (l.sound != nullptr) {
          rc = f->lights_sound_finish(f->context, l.sound, &r);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        slot->phase = 1;
        break;
      case 1:
        if (ctx->pre_event.two_active != 0 || ctx->teardown[GAMEPLAY_SLOT_PRE_EVENT].active != 0) {
          rc = ctx->closing[0] != 0 ? gameplay_pre_event_teardown_closing(ctx, &r) : gameplay_pre_event_teardown(ctx, &r);
          if (rc == ZARN_EBUSY && r.done == 0) return ZARN_EBUSY;
          // Once the pre-event reports done, rc is replaced by 0 and its outcome is taken from r
          // alone.
          if (!slot_take(slot, r.done != 0 ? 0 : rc, r)) return ZARN_EBUSY;
        }
        slot->phase = 2;
        break;
      default:
        if (l.sound != nullptr) {
          rc = f->sound_return_requests(f->context, l.sound);
          if (!slot_take(slot, rc, r)) return ZARN_EBUSY;
        }
        memset(&l, 0, sizeof(l));
        return slot_finish(slot, out);
    }
  }
}

bool gameplay_start_flows_active(const GameplayContext* ctx) {
  return ctx != nullptr &&
         (ctx->start_lights.phase != 0 || ctx->start_lights.sound != nullptr || ctx->pre_event.two_active != 0 ||
          ctx->teardown[GAMEPLAY_SLOT_START_LIGHTS].active != 0 || ctx->teardown[GAMEPLAY_SLOT_PRE_EVENT].active != 0);
}

int gameplay_start_flows_teardown(GameplayContext* ctx, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (ctx == nullptr || out == nullptr) return ZARN_EINVAL;
  const GameplayStartLightsBlock& l = ctx->start_lights;
  int rc = 0;
  // The lights' teardown also takes down an active pre-event, so it goes first; the second branch
  // serves a pre-event with no start lights left.
  if (l.phase != 0 || l.sound != nullptr || ctx->teardown[GAMEPLAY_SLOT_START_LIGHTS].active != 0) {
    rc = gameplay_start_lights_teardown(ctx, out);
  } else if (ctx->pre_event.two_active != 0 || ctx->teardown[GAMEPLAY_SLOT_PRE_EVENT].active != 0) {
    rc = ctx->closing[0] != 0 ? gameplay_pre_event_teardown_closing(ctx, out) : gameplay_pre_event_teardown(ctx, out);
  } else {
    out->done = 1;
    out->clean = 1;
    return 0;
  }
  // Each part's errors go out with its last call; the whole is done when neither is left.
  if (out->done != 0 && gameplay_start_flows_active(ctx)) out->done = 0;
  return rc;
}
