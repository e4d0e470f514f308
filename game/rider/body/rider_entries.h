// The rider body's entries in the tables of the libraries below it: the tracker start the
// course paths hand every rider of a race to, and the collision world the rigid bodies
// ask about the ground (the gameplay context's player world).
#pragma once

struct ControllerNeighbourOps;
struct CoursePathRiderOps;

// tracker_start: rider_path_tracker_start with the set's rider context, which is the game
// module's RiderTuning block.
const CoursePathRiderOps* rider_body_course_path_ops(void);
// Fills collision_ready and ground_query over a PlayerWorld; the other entries stay.
void rider_body_fill_controller(ControllerNeighbourOps* ops);
