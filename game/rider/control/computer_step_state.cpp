/*
 * Answers what the current step is for one rider by combining three parts of its race session. The
 * physics step record gives the pending and prepared answers and the rate while it is current,
 * with the player frame's rate as the fallback. The rider's place in the frame list is found next,
 * because its validity and the control stage test both depend on that position.
 */
#include "game/rider/control/computer_step_state.h"

#include <string.h>

#include "game/loop/race_session.h"
#include "game/rider/record/frame_session.h"
#include "game/rider/record/physics_step.h"
#include "host/common/status.h"

namespace {

constexpr uint32_t kStageRunning = 2;   // a rider stage's words while it walks its riders
constexpr uint32_t kFrameRiderStages = 3;  // the frame's stage that runs the rider stages

}  // namespace

int ai_step_state_get(RiderControl* c, AiStepState* out) {
  // Cleared before the arguments are checked, so a failed call leaves zeros, including
  // frame_position 0 rather than -1; the return code must be tested first.
  if (out) memset(out, 0, sizeof *out);
  if (!c || !c->rider || !out) return ZARN_EINVAL;
  RaceSession* s = c->rider->links.race_session;
  if (!s) return ZARN_EINVAL;
  const PlayerFrameState& f = s->player_frame;
  const PhysicsStepRecord* own = physics_step_record(s);
  const bool current = s->physics.record == own && own->state != PHYSICS_STEP_IDLE;
  out->split = f.split ? 1u : 0u;
  out->pending = current && own->running ? 1u : 0u;
  if (current) {
    out->rate = (char)own->rate.code;
  } else {
    // A frame rate of 90 gives 'Z', 60 or 0 gives '<', and another rate gives '?'.
    out->rate = f.rate == 90 ? (char)PHYSICS_RATE_90 : f.rate == 60 || f.rate == 0 ? (char)PHYSICS_RATE_60 : '?';
  }
  out->prepared = current && own->state == PHYSICS_STEP_PREPARED && f.active && f.stage == kFrameRiderStages ? 1u : 0u;
  out->frame_check = out->prepared ? player_frame_step_check(s) : 0;
  out->frame_position = -1;
  // The clamp keeps the scan inside the riders array.
  const uint32_t n = f.count < RACE_MAX_RIDERS ? f.count : RACE_MAX_RIDERS;
  for (uint32_t i = 0; i < n && out->frame_position < 0; ++i)
    if (f.riders[i] == c->rider) out->frame_position = (int32_t)i;
  if (out->frame_position >= 0) {
    out->frame_valid = race_session_rider_valid(s, (uint32_t)out->frame_position, c->rider) ? 1 : 0;
    const RaceStageWords& w = s->input_stage;
    out->control_stage = w.state == kStageRunning && w.index == (uint32_t)out->frame_position ? 1 : 0;
  }
  out->step_record = s->physics.record;
  out->counters[0] = s->physics.serial;
  out->counters[1] = s->physics.step_count;
  out->step_number = (int32_t)s->physics.step_number;
  return ZARN_OK;
}
