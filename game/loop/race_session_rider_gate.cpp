/*
 * Answers questions about a race session from its own fields and leaves the session unchanged.
 * Each function zeroes its output before it checks its arguments, so a caller that gets
 * ZARN_EINVAL still reads zeros. The pass check then searches the captured riders, while the other
 * two derive their answers from activity and stage fields.
 */
#include "game/loop/race_session_rider_gate.h"

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"

int race_session_rider_pass_check(const RaceSession* s, const Rider* rider, int* replayed) {
  if (replayed) *replayed = 0;
  if (!s || !rider) return ZARN_EINVAL;
  const PlayerFrameState& f = s->player_frame;
  if (!f.active || f.rate != 90) return ZARN_EBUSY;
  // The clamp keeps the search inside riders even if count is larger than the array.
  const uint32_t n = f.count < RACE_MAX_RIDERS ? f.count : RACE_MAX_RIDERS;
  bool in = false;
  for (uint32_t i = 0; i < n && !in; ++i) in = f.riders[i] == rider;
  if (!in) return ZARN_EBUSY;
  if (replayed) *replayed = s->staging.playback != nullptr;
  return ZARN_OK;
}

int race_session_rider_reset_words(const RaceSession* s, RaceRiderResetWords* out) {
  if (out) *out = RaceRiderResetWords{};
  if (!s || !out) return ZARN_EINVAL;
  for (const QuiesceRecord& q : s->quiesce) out->stopping |= q.active != 0;
  out->op_pending = s->player_frame.active != 0;
  // top_frame is looked up only when this holds and the host has an actor; otherwise it stays 0.
  out->frame_pass = s->player_frame.active != 0 && s->frame_call != nullptr;
  const GameModule* m = s->context ? s->context->module : nullptr;
  const HostContext* host = m ? m->host : nullptr;
  if (out->frame_pass && host && host->actor)
    out->top_frame = native_actor_frame_is_top(host->actor, s->frame_call) != 0;
  return ZARN_OK;
}

int race_session_rider_retire_wait(const RaceSession* s, int* wait) {
  if (wait) *wait = 0;
  if (!s || !wait) return ZARN_EINVAL;
  // A reset stopped on its error (stage 5) no longer runs: it waits for its commit.
  *wait = s->player_frame.active != 0 || (s->reset.stage != 0 && s->reset.stage != 5);
  return ZARN_OK;
}
