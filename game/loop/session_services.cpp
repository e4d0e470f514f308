/*
 * Puts checks in front of small state changes on a gameplay context and a race session. The course
 * commit passes the transition check before it hands over to the course phase request, and the
 * transport step goes ahead only when neither a frame nor a session operation is under way. The
 * sky query only reads the module.
 */
#include "game/loop/session_services.h"

#include "game/loop/course_switch.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"

int game_session_in_transition(const GameplayContext* ctx) {
  return ctx != nullptr && ctx->transition_busy != 0 ? 1 : 0;
}

int game_session_course_commit(GameplayContext* ctx, uint8_t argument) {
  if (ctx == nullptr) return ZARN_EINVAL;
  // No argument means anything yet; a caller that hands one expects a meaning we lack.
  if (argument != 0) return ZARN_ENOTSUP;
  if (game_session_in_transition(ctx)) return ZARN_EBUSY;
  return gameplay_course_phase_transition_request(ctx, 0);
}

int race_session_operation_active(const RaceSession* s) {
  if (s == nullptr) return 0;
  return s->reset.stage != 0 || s->prerace_active != 0 || s->players_load.state != 0 || s->roster_stage != 0 ||
                 s->group_add.step != 0 || s->group_remove.group_plus_one != 0 || s->fill.busy != 0 ||
                 s->opponent_fill_state != 0 || s->event_rider_fill_state != 0
             ? 1
             : 0;
}

namespace {

bool frame_running(const RaceSession* s) {
  return s->player_frame.active != 0 || s->frame.frame_in_progress != nullptr || s->split_frame_busy != 0 ||
         s->frame_call != nullptr;
}

}  // namespace

// The result is cleared before the checks, so a refused call leaves no stale done flag; *word is
// written only on success.
int race_session_transport_step(RaceSession* s, uint32_t* word, StepResult* result) {
  if (result != nullptr) step_result_clear(result);
  if (s == nullptr || word == nullptr || result == nullptr || s->initialised == 0) return ZARN_EINVAL;
  if (frame_running(s) || race_session_operation_active(s)) return ZARN_EBUSY;
  // Refusing here keeps the count from wrapping to 0: 4294967294 still steps to 4294967295, and
  // the next call fails.
  if (s->transport_counter == UINT32_MAX) return ZARN_EOVERFLOW;
  s->transport_counter += 1;
  *word = s->transport_counter;
  result->done = 1;
  result->clean = 1;
  return 0;
}

int race_session_transport_clear(RaceSession* s) {
  if (s == nullptr || s->initialised == 0) return ZARN_EINVAL;
  s->transport_counter = 0;
  return 0;
}

// The outputs come from two separate fields, the first inverted, so both can be 1 at once.
int game_module_sky_switches(const GameModule* m, int32_t* on, int32_t* off) {
  if (on != nullptr) *on = 0;
  if (off != nullptr) *off = 0;
  if (m == nullptr || on == nullptr || off == nullptr) return ZARN_EINVAL;
  *on = m->sky_switched_off == 0 ? 1 : 0;
  *off = m->sky_off != 0 ? 1 : 0;
  return 0;
}
