/*
 * Attaches riders to the race session's position tracker and detaches them, through a tracker
 * block kept as raw storage inside the session's record.
 */
#include "game/rider/body/race_tracker.h"

#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "host/common/status.h"

// The storage is reinterpreted as a TrackerBlock, so a type that outgrows its size or alignment
// must fail to build.
static_assert(sizeof(TrackerBlock) <= RACE_TRACKER_BLOCK_BYTES, "the session keeps room for the tracker block");
static_assert(alignof(TrackerBlock) <= 16, "the session's block is 16-aligned");

TrackerBlock* race_tracker_block(RacePositionTracker* tracker) {
  if (!tracker) return nullptr;
  TrackerBlock* block = reinterpret_cast<TrackerBlock*>(tracker->block);
  // Laid out once, by whichever call needs the block first, be it attach or detach.
  if (!tracker->block_ready) {
    tracker_block_init(block);
    tracker->block_ready = 1;
  }
  return block;
}

int rider_race_tracker_attach(RiderBody* body, RacePositionTracker* tracker) {
  if (!body || !tracker) return ZARN_EINVAL;
  return rider_position_tracker_attach(body, race_tracker_block(tracker));
}

int rider_race_tracker_detach(RiderBody* body, RacePositionTracker* tracker) {
  if (!body || !tracker) return ZARN_EINVAL;
  return rider_position_tracker_detach(body, race_tracker_block(tracker));
}
