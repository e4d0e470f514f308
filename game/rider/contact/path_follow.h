// A rider following a course path: its nearest point kept up to date from the search hint,
// the point a look-ahead further on, the path heading the ground drive compares its facing
// with, and the re-choice of the path far off it, near its end and at its forks. Engine
// thread.
#pragma once

#include <stdint.h>

struct CoursePath;
struct Rider;
struct RiderStepContext;

enum : int32_t {
  PATH_MARKER_FORK_A = 18,
  PATH_MARKER_FORK_B = 20,
  PATH_CANDIDATES = 6,
  PATH_RECHOOSE_TICKS = 60,
};

// 22 for a null argument, a step context without gameplay, game module or race session,
// or a rider without a path; else the first failing path call's code.
int rider_path_step(Rider* rider, const RiderStepContext* context);
// The best path near the rider's look-ahead point, the current one left out when asked.
// 120 for an empty candidate entry, 129 for a candidate without segments.
int rider_path_choose(Rider* rider, const RiderStepContext* context, uint8_t exclude_current);
// 1 when a fork marker's range meets [from, to].
int path_marker_crossed(const CoursePath* path, float from, float to);
