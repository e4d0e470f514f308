// The views recorded once per simulation step, so that frames drawn between two steps can
// show the camera where it stood at the frame's time: the captured view set, the last three
// captures with their step times, and the blends and samples over them. Times are unsigned
// nanoseconds of the simulation clock; tick n at rate R (60 or 90) is at ceil(n x 1e9 / R),
// and every time product is held exactly in 128 bits. Engine thread only.
#pragma once

#include <stdint.h>

#include "scene/camera/camera_core.h"

struct CameraViewSet;
struct GameplayContext;

enum : uint32_t { CAMERA_VIEW_HISTORY_ENTRIES = 3 };

struct CameraViewSnapshot {
  CameraViewParams params[2];
  float viewport[2][4];
  int32_t source_kind[2];
  uint32_t count;  // 1 or 2
};

struct CameraViewHistory {
  CameraViewSnapshot entries[CAMERA_VIEW_HISTORY_ENTRIES];  // oldest first
  uint64_t times[CAMERA_VIEW_HISTORY_ENTRIES];               // non-decreasing
  float base_matrix[16];  // the base view matrix the entries were built with
  uint32_t count;         // 0..3
};

struct CameraViewSample {
  CameraViewSnapshot snapshot;
  uint64_t tick;
  uint64_t time;
  float fraction;
};

// The gameplay's history and its valid flag, kept in the scene's per-gameplay record; null
// while that record is not made.
CameraViewHistory* camera_view_history_of(const GameplayContext* gameplay);
uint32_t* camera_view_history_valid_of(const GameplayContext* gameplay);

// The active views' lenses, viewports and source kinds. 22 null arguments; 16 busy; the
// set's latched error; 34 for counts out of range; 120 for a view not opened, not ready or
// whose set lens is not its own; 16385 for a view of another owner.
int camera_view_set_capture(const CameraViewSet* set, CameraViewSnapshot* out);

// Appends, replacing the newest entry at an equal time and dropping the oldest when full; a
// snapshot of another layout (count, base matrix bytes, source kind, viewport, lens limits)
// restarts the history with it. 22 bad arguments, 34 a time before the newest.
int camera_view_history_push(CameraViewHistory* history, const CameraViewSnapshot* snapshot, uint64_t time,
                             const float base_matrix[16]);
// The push at the time of a tick: 22 for a rate other than 60 or 90, 132 past 64 bits.
int camera_view_history_push_tick(CameraViewHistory* history, const CameraViewSnapshot* snapshot, uint64_t tick,
                                  uint32_t rate, const float base_matrix[16]);
// ceil(tick x 1e9 / rate): 132 when it does not fit, 22 for a zero rate.
int camera_tick_time(uint64_t tick, uint32_t rate, uint64_t* out);

// out := b with each view's lens blended: 22 bad arguments or w outside [0, 1], 16385 for
// two layouts, 33 non-finite lenses.
int camera_view_snapshot_blend(const CameraViewSnapshot* a, const CameraViewSnapshot* b, const float base_matrix[16],
                               float w, CameraViewSnapshot* out);
// w 0 copies a, w 1 copies b; else eye, planes and field of view in double, the orientation
// by slerp and the view matrix rebuilt over the base. 22 null arguments, 33 non-finite.
int camera_view_params_blend(const CameraViewParams* a, const CameraViewParams* b, const float base_matrix[16],
                             float w, CameraViewParams* out);

// The views at a display time, two ticks behind at 90 Hz and one at 60. 11 when there is
// no sample (the caller draws the live views), 42 for a broken history, 22 bad arguments.
// Nothing changes in the history; out is written only on success.
int camera_view_history_sample(const CameraViewHistory* history, uint64_t time, int interpolate, uint32_t rate,
                               CameraViewSample* out);
// The sample that must lie inside the drawn step range (tick .. current_tick - 1, at most
// two behind) and not before tick_time; at 90 Hz a tick on the recorded step takes the
// step-aligned sample.
int camera_view_history_sample_tick(const CameraViewHistory* history, uint64_t time, int interpolate, uint32_t rate,
                                    uint64_t current_tick, uint64_t tick, uint64_t tick_time, CameraViewSample* out);
int camera_view_history_sample_90hz(const CameraViewHistory* history, uint64_t time, int interpolate,
                                    uint64_t current_tick, uint64_t tick, uint64_t tick_time, CameraViewSample* out);
