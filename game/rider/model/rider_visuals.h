// The rider's visual records built in eleven counted steps (strands, sparks, trail,
// streaks, planes, air ribbon, anger block, pulse, snow emitters, glow, button sequence),
// reset at each placement and torn down in reverse. Each step's build, release and reset
// are entries of a table; the default table's steps take a RiderVisualSettings as their
// params and reach scene drawing through its table (rider_scene.h). Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/record/rider_record.h"

struct DrawContext;
struct RegionSubscriberList;

enum : uint32_t { RIDER_VISUAL_STEPS = 11 };

// The view of a local player whose rider marks a placement clears.
struct RiderViewMarks {
  uint32_t marks[4];
};

struct RiderVisualStep {
  int (*build)(Rider* rider, DrawContext* draw, const void* params);
  int (*release)(Rider* rider);
  int (*reset)(Rider* rider, DrawContext* draw, const void* params);
};
struct RiderVisualOps {
  RiderVisualStep steps[RIDER_VISUAL_STEPS];
};
const RiderVisualOps* rider_visual_ops(void);
void rider_visual_ops_install(const RiderVisualOps* ops);  // null: the default table
int rider_visual_build_unbuilt(Rider* rider, DrawContext* draw, const void* params);
int rider_visual_release_unbuilt(Rider* rider);
int rider_visual_reset_unbuilt(Rider* rider, DrawContext* draw, const void* params);

// Zeroes the records and builds steps 1 to 11, the phase counting each finished one: 0;
// 22 for a missing argument or rider; 16 once started; a failing step's code with the
// phase left at the last finished step (what that step made is released).
int rider_visual_build(Rider* rider, DrawContext* draw, const void* params);
// Releases from the current phase down to 1: 0; 22 for a phase past 11; a refusing
// release's code with the phase kept there.
int rider_visual_teardown(Rider* rider);
// Resets every record, unsets the region values and, for a local player (index 0 or 1),
// clears its view's rider marks: 0; 22; 129 unless all eleven steps are built or without
// the view table for a local player; 34 for a player index above 1.
int rider_visual_reset(Rider* rider, DrawContext* draw, const void* params, RegionSubscriberList* regions,
                       RiderViewMarks* views);
void rider_view_marks_clear(RiderViewMarks* view);
