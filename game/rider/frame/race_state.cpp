/*
 * Moves a race session through its phases, one call per state tick. A call first refuses a closed
 * session, physics work in progress or a phase that differs from its check word; then, when the
 * phase is not the one last handled, it does the entry work once; then it acts on the phase. The
 * phase is read once near the top, so one set during a call gets its entry work in a later call.
 */
#include "game/rider/frame/race_state.h"

#include <stdio.h>
#include <stdlib.h>

#include "game/loop/gameplay_state.h"
#include "game/loop/race_session.h"
#include "game/rider/record/frame_session.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"

namespace {

bool open(const RaceSession* s) { return s && s->initialised && s->context; }

bool physics_busy(RaceSession* s) {
  return physics_step_record(s)->state != PHYSICS_STEP_IDLE || s->quiesce[RACE_QUIESCE_PHYSICS_STOP].active;
}

// Lines a tester asks for by setting the variable; not capped.
void finish_ready_trace(const RaceSession* s, int32_t ready) {
  // The clock has been advanced by now, so 1 is the first race tick: lines appear for that tick
  // and for a tick on which the finish is ready.
  if (!ready && s->race_clock != 1) return;
  if (!getenv("ZARN_NATIVE_TEST_HUD47_FINISH_TRACE")) return;
  for (const Rider* r : s->humans) {
    if (!r) continue;
    fprintf(stderr,
            "HUD47_FINISH_READY ready=%d tick=%u state_ticks=%d player=%d contact=%g disqualified=%u "
            "position=%g/%g/%g\n",
            ready, s->tick, (int32_t)s->race_clock, r->select.selection, (double)r->ground.contact_timer,
            (unsigned)r->ground.disqualified, (double)r->position.bounds.position.v[0],
            (double)r->position.bounds.position.v[1], (double)r->position.bounds.position.v[2]);
  }
}

}  // namespace

int race_countdown_step(RaceSession* s) {
  if (!s || !s->initialised) return ZARN_EINVAL;
  if (s->phase != RACE_PHASE_COUNTDOWN || player_frame_stage_guard(s, nullptr) != ZARN_OK) return ZARN_EBUSY;
  // Entry loads 180 and the same call takes it to 179, so the 180th accepted call leaves 0 and the
  // 181st starts the race. A refused call uses up no tick.
  if (s->countdown_ticks <= 0)
    race_session_phase_set(s, RACE_PHASE_RACE);
  else
    --s->countdown_ticks;
  return ZARN_OK;
}

int race_state_step(RaceSession* s) {
  if (!open(s)) return ZARN_EINVAL;
  if (physics_busy(s)) return ZARN_EBUSY;
  const uint32_t k = s->phase;
  if (k < RACE_PHASE_GAME_INIT || k > RACE_PHASE_SHUTDOWN || k != s->phase_check) return ZARN_ENOTSUP;
  if (k != s->previous_phase) {
    // Zeroing comes before loading: a countdown entered while the check word still names a
    // countdown keeps its full 180 ticks.
    if (s->previous_phase_check == RACE_PHASE_COUNTDOWN) s->countdown_ticks = 0;
    if (k == RACE_PHASE_COUNTDOWN) s->countdown_ticks = RACE_COUNTDOWN_TICKS;
    if (k == RACE_PHASE_PRERACE) {
      s->race_clock = 0;
      s->clock_word = 0;
    }
    if (k == RACE_PHASE_FREERIDE) s->opponents_placed = 0;
    s->previous_phase = k;
    s->previous_phase_check = 0;
  }
  switch (k) {
    case RACE_PHASE_GAME_INIT:
      race_session_phase_set(s, RACE_PHASE_FREERIDE);
      return ZARN_OK;
    case RACE_PHASE_FREERIDE:
      race_session_phase_set(s, RACE_PHASE_RACE);
      return ZARN_OK;
    case RACE_PHASE_COUNTDOWN:
      return race_countdown_step(s);
    case RACE_PHASE_RACE: {
      ++s->race_clock;
      int32_t ready = 0;
      int rc = race_session_all_finished(s, &ready);
      if (rc != ZARN_OK) return rc;
      finish_ready_trace(s, ready);
      if (!ready) return ZARN_OK;
      race_session_phase_set(s, RACE_PHASE_END_RACE);
      return gameplay_request_transition(s->context, 5, 0);
    }
    default:
      return ZARN_OK;
  }
}
