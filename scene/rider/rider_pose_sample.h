// The pieces of a display frame's rider sample between two simulation steps: the draw
// header interpolated between two published poses, the time the frame samples at, the
// words naming why a frame is deferred, the scene wake record the game loop waits on and
// the deferral trace. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/runtime/fixed_clock.h"
#include "scene/effects/scene_state.h"
#include "scene/rider/rider_draw_set.h"

// 0, or 22 for null arguments or a weight not in 0..1 (NaN included); 11 when either
// header is not valid or the second-box flags differ; 33 from the orientation slerp.
// Weight 0 or 1 copies that side; otherwise position, box, sphere and (with its flag) the
// second box interpolate at single precision, the orientation by slerp and the up axis is
// the third row of the matrix rebuilt from it.
int pose_interpolate(const RiderDrawHeader* older, const RiderDrawHeader* newer, float weight, RiderDrawHeader* out);

// The header of a rider's current state: position (w 1), orientation, up axis, box,
// occlusion sphere, the second box only with its flag, the flag and valid 1. 22 null.
int rider_draw_header_fill(const RiderDrawRider* rider, RiderDrawHeader* out);

// The time a frame samples the camera and poses at, in ns since the clock's start. At 90
// steps a second (rate words 90 / 1) a frame on a completed step's slot samples at that
// step's own time; a frame one display period after the last scheduled draw samples at the
// predicted time when the elapsed time lies within a quarter period of it and it falls in
// the same step and slot; else the elapsed time. `last` may be null. 0; 22 null arguments.
int rider_sample_pair_time(const FixedClockSample* sample, const RiderLastDraw* last, const void* epoch,
                           uint64_t epoch_count, uint32_t step_rate, uint32_t rate_a, uint32_t rate_b,
                           uint64_t* out);

enum RiderSampleCause : uint32_t {
  RIDER_CAUSE_PHYSICS_DUE,
  RIDER_CAUSE_ANCHOR,
  RIDER_CAUSE_STARTUP,
  RIDER_CAUSE_SLOT,
  RIDER_CAUSE_SCRIPT,
  RIDER_CAUSE_CAMERA,
  RIDER_CAUSE_EFFECTS,
  RIDER_CAUSE_POSE_PAIR,
  RIDER_CAUSE_RIDER,
  RIDER_CAUSE_POSE_SAMPLE,
  RIDER_CAUSE_BOARD,
  RIDER_CAUSE_COUNT,
};
// The cause's word; "unknown" beyond the list.
const char* rider_sample_cause_word(uint32_t cause);

// What the deferral and the wake schedule read of the gameplay and its session; filled by
// the caller.
struct RiderSampleGameplay {
  SceneWakeRecord* wake_record;  // null: none kept
  const void* epoch;             // the session's epoch pair
  uint64_t epoch_count;
  uint64_t clock_start;  // the session clock's start
  uint64_t step;
  uint64_t row;
  uint32_t history_count;
  uint32_t step_rate;     // 60 or 90
  uint32_t display_rate;  // the display rate word
  uint32_t live_step;     // the simulation packet steps live (not a replay feed)
  uint32_t clock_linked;  // the session's clock is linked to this gameplay
};

// Fills the wake record in live-step mode at 90 steps a second with the clock linked; 1
// when it did, else 0.
int gameplay_scene_wake_schedule(const RiderSampleGameplay* gameplay, uint64_t wake);

// A deferred overlay frame (source 0) at 90 steps a second: a non-zero wake goes to
// *out_wake and to the wake record, then "NATIVE_SCENE_DEFER ..." while the time-series
// switch is on. Fallback frames record and print nothing. Returns 11.
int scene_defer_trace(const RiderSampleGameplay* gameplay, uint32_t source, uint64_t wake, uint64_t* out_wake,
                      uint32_t cause, int32_t rider);

// The gameplay's wake record in the scene's per-gameplay record; null while none is made.
SceneWakeRecord* scene_wake_record_of(const GameplayContext* gameplay);
// The presentation's render time: the recorded wake and its row, *stable 1 while the
// record's epoch pair and clock start are the session's current ones. 0; 22 null
// arguments; 120 without the scene's record.
int scene_wake_render_time(const GameplayContext* gameplay, uint64_t* render, uint64_t* row, uint32_t* stable);
