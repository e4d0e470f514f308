// The race session's course tracker as the riders' position entries see it: one record,
// whose tracker block the session keeps and this library lays out.
#pragma once

#include "game/rider/record/rider_utils.h"

struct RacePositionTracker;
struct RiderBody;

// The tracker block of the session's tracker, laid out on first use; null for null.
TrackerBlock* race_tracker_block(RacePositionTracker* tracker);
// The body's position entry in the session's tracker and its removal (the body's own
// attach and detach over that block; 22 for a null tracker).
int rider_race_tracker_attach(RiderBody* body, RacePositionTracker* tracker);
int rider_race_tracker_detach(RiderBody* body, RacePositionTracker* tracker);
