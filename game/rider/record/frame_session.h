// What the rider stages read of a race session's player frame: whether the session is busy
// with a stop, the riders of the frame and their positions, and the guard that lets a
// stage run only inside or outside the session's physics step. Engine thread only.
#pragma once

#include <stdint.h>

struct ControllerNeighbourOps;
struct PhysicsStepRecord;
struct RaceSession;
struct Rider;

// 1 when the session is missing, any of its stops runs, the post stage's stop runs, the
// course tracker or the script contact watch hub is busy; else 0.
int race_session_is_busy(RaceSession* session);
// The same without the teardown's own stop record, for the teardown that holds it.
int race_session_is_busy_ex(RaceSession* session);
// The captured count while a frame is active, else 2 (the two human slots).
uint32_t race_session_frame_rider_count(const RaceSession* session);
// The captured rider at index while a frame is active, else rider slot 0 or 1; null past
// those.
Rider* race_session_rider_at(const RaceSession* session, uint32_t index);
// 1 when the rider belongs to the session and is the frame's rider at index (outside a
// frame: both rider slot and human slot 0 or 1 hold it); else 0.
int race_session_rider_valid(const RaceSession* session, uint32_t index, const Rider* rider);

// 0 when a rider stage may run with this physics step record (null: outside a step), 16
// while the session is halted or the step belongs to another caller, 22 for no session.
int player_frame_stage_guard(RaceSession* session, const PhysicsStepRecord* record);

// The controllers' rider entries: riders_count and rider_position.
void frame_session_controller_fill(ControllerNeighbourOps* ops);
