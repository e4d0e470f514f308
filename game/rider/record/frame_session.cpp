/*
 * Answers what other code asks about a running session: whether work is still pending, which
 * riders count at the moment and whether a physics stage may run. While a player frame is active,
 * rider lookups go by the frame's own list; otherwise they go by the session's first
 * RACE_MAX_HUMANS slots. Rider count and position are also offered to the controllers through
 * their table of entries.
 */
#include "game/rider/record/frame_session.h"

#include <string.h>

#include "game/actors/controller_neighbours.h"
#include "game/loop/race_session.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "host/common/status.h"

namespace {

// skip is the index of one quiesce record to ignore, and -1 matches none. A null session counts as
// busy.
int busy_except(RaceSession* s, int32_t skip) {
  if (!s) return 1;
  for (uint32_t i = 0; i < RACE_QUIESCE_RECORDS; ++i)
    if ((int32_t)i != skip && s->quiesce[i].active) return 1;
  const TrackerBlock& t = rider_session_blocks(s)->tracker;
  return s->physics.post_stop || t.query.busy || t.tracker.busy || s->physics.watch_hub_busy ? 1 : 0;
}

int riders_count_entry(void*, void* session, uint32_t* out) {
  if (out) *out = 0;
  RaceSession* s = static_cast<RaceSession*>(session);
  if (!s || !out) return ZARN_EINVAL;
  if (!s->initialised || s->rider_count < 0) return ZARN_ENODATA;
  *out = (uint32_t)s->rider_count;
  return ZARN_OK;
}

int rider_position_entry(void*, void* session, int32_t index, float out[4]) {
  // Cleared before the checks, so a caller that ignores the error reads zeros.
  if (out) memset(out, 0, 4 * sizeof(float));
  RaceSession* s = static_cast<RaceSession*>(session);
  if (!s || !out || !s->initialised || index < 0 || index >= (int32_t)RACE_MAX_RIDERS) return ZARN_EINVAL;
  const Rider* r = s->riders[index];
  if (!r) return ZARN_ENODATA;
  // The rider must link back to this session, and only the two human riders have their position
  // given out.
  if (r->links.race_session != s) return ZARN_EINVAL;
  if (r != s->humans[0] && r != s->humans[1]) return ZARN_ENOTSUP;
  memcpy(out, r->position.bounds.position.v, 4 * sizeof(float));
  return ZARN_OK;
}

}  // namespace

int race_session_is_busy(RaceSession* s) { return busy_except(s, -1); }

// An active teardown record alone does not make the session busy here; the other records, the
// tracker and the physics flags still do.
int race_session_is_busy_ex(RaceSession* s) { return busy_except(s, (int32_t)RACE_QUIESCE_TEARDOWN); }

uint32_t race_session_frame_rider_count(const RaceSession* s) {
  if (!s) return 0;
  // Outside a frame this is a number of slots, not of riders, so race_session_rider_at can still
  // return null for an index below it.
  return s->player_frame.active ? s->player_frame.count : RACE_MAX_HUMANS;
}

Rider* race_session_rider_at(const RaceSession* s, uint32_t index) {
  if (!s) return nullptr;
  if (s->player_frame.active)
    return index < s->player_frame.count && index < RACE_MAX_RIDERS ? s->player_frame.riders[index] : nullptr;
  return index < RACE_MAX_HUMANS ? s->riders[index] : nullptr;
}

int race_session_rider_valid(const RaceSession* s, uint32_t index, const Rider* rider) {
  if (!s || !rider || rider->links.race_session != s) return 0;
  if (s->player_frame.active)
    return index < s->player_frame.count && index < RACE_MAX_RIDERS && s->player_frame.riders[index] == rider;
  // Outside a frame the rider must stand at the same index in both riders and humans.
  return index < RACE_MAX_HUMANS && s->riders[index] == rider && s->humans[index] == rider;
}

int player_frame_stage_guard(RaceSession* s, const PhysicsStepRecord* passed) {
  if (!s) return ZARN_EINVAL;
  if (s->physics.halted) return ZARN_EBUSY;
  const PhysicsStepRecord* own = physics_step_record(s);
  // Once a step has begun, only a caller that passes the session's own record gets through, and
  // only while that record is running.
  if (own->state != PHYSICS_STEP_IDLE) return passed == own && own->running ? ZARN_OK : ZARN_EBUSY;
  if (own->running) return passed == own ? ZARN_OK : ZARN_EBUSY;
  // With no step under way the caller must pass null, and a pending physics stop keeps new work
  // from starting.
  if (passed || s->quiesce[RACE_QUIESCE_PHYSICS_STOP].active) return ZARN_EBUSY;
  return ZARN_OK;
}

void frame_session_controller_fill(ControllerNeighbourOps* ops) {
  // Sets just these two entries and leaves the rest of the table as it was.
  if (!ops) return;
  ops->riders_count = riders_count_entry;
  ops->rider_position = rider_position_entry;
}
