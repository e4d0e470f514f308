// The rider's pose record as creation leaves it: cleared before the scope and graphics
// set-up read it.
#pragma once

struct Rider;

// Zeroes the pose vectors of the rider's frame record; 22 for a null or foreign rider.
int rider_pose_init(Rider* rider);
