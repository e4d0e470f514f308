// The rider's orientation turned toward a target up axis and forward direction at a
// limited speed: the tilt that brings the rider's up (local z) onto the target, the yaw
// that brings its forward (local y) across the target up onto the target forward, and a
// share of the remaining rotation per second, capped. Engine thread.
#pragma once

#include <stdint.h>

struct Rider;
struct WorldConstants;

// target_up: a unit vector; target_forward: a vector, or the zero vector for a free yaw.
// rate: share of the remaining angle per second; max_rate: radians per second at most;
// dt: the step length. 22 for a null argument, 33 when a sine and cosine fail.
int rider_orient_toward(Rider* rider, const WorldConstants* settings, const float target_up[4],
                        const float target_forward[4], float rate, float max_rate, float dt);

// The orientation renormalised (one refined reciprocal-root step with the settings'
// constant vectors) and the frame rows rebuilt from it and the position.
int rider_frame_rebuild(Rider* rider, const WorldConstants* settings);
