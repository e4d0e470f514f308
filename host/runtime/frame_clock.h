// FrameClock: paces frames at a rational rate on the monotonic clock.
//
// Deadlines are exact: frame k is due at origin + floor(k x denominator x 1e9 / numerator).
// A paced wait sleeps on a waitable timer and, at 120 frames per second and above, spins
// the last 0.7 ms. A late frame's successor targets the first deadline after the wait
// ended, so a slow frame never causes a burst of catch-up frames. Results are kinds of
// their own (FRAME_CLOCK_*), not status codes.
#pragma once

#include <stdint.h>

#include "host/platform/sync.h"
#include "host/runtime/waitable_timer.h"

enum : uint32_t {
  FRAME_CLOCK_OK = 0,
  FRAME_CLOCK_BAD_ARGUMENT = 1,
  FRAME_CLOCK_UNSUPPORTED = 2,
  FRAME_CLOCK_RANGE = 3,
  FRAME_CLOCK_BUSY = 4,
  FRAME_CLOCK_PAUSED = 5,
  FRAME_CLOCK_PAUSE_STATE = 6,
  FRAME_CLOCK_NOT_OWN = 7,
  FRAME_CLOCK_NO_MEMORY = 8,
  FRAME_CLOCK_SYSTEM = 9,
};

enum : uint32_t { FRAME_PACING_PACED = 1, FRAME_PACING_UNPACED = 2, FRAME_CLOCK_MAX_CLOCKS = 64 };

struct FramePacingDescriptor {
  uint32_t version;      // 1
  uint32_t kind;         // 1
  uint32_t mode;         // FRAME_PACING_PACED or FRAME_PACING_UNPACED
  uint32_t numerator;    // frames, 1 to 1e9 when paced, 0 when unpaced
  uint32_t denominator;  // seconds, 1 to 1e9 when paced, 0 when unpaced
};

struct FrameClockResult {
  uint32_t kind;
  int32_t error;  // the system error when kind is FRAME_CLOCK_SYSTEM
  uint32_t done;  // 1 when an end or destroy completed
};

// The caller's record of one frame: all zeros when a frame begins, zeroed when it ends.
struct FrameTiming {
  uint64_t clock_id;
  uint64_t generation;
  uint64_t sequence;
  uint64_t target;
  uint64_t begin;
  uint64_t deadline;
  uint64_t end;
  uint64_t wait;
  uint64_t late;
  uint64_t missed;
  uint32_t paced;
  uint32_t timer_used;
};

struct FrameClockInfo {
  uint64_t id;
  uint64_t generation;
  uint64_t origin;
  uint64_t target;
  uint64_t frames_completed;
  uint64_t resolution;
  FramePacingDescriptor descriptor;
  uint32_t paused;
  uint32_t frame_open;
};

struct FrameClock {
  FrameClock* next;  // process-wide registry, newest first
  PlatformMutex mutex;
  FrameClock** handle_slot;
  uint64_t id;
  uint64_t generation;
  uint64_t origin;
  uint64_t target;
  uint64_t frames_completed;
  uint64_t resolution;
  FramePacingDescriptor descriptor;
  uint32_t paused;
  uint32_t frame_open;
  FrameTiming open_copy;
  FrameTiming* open_record;
  uint64_t period;
  uint64_t period_remainder;
  uint64_t last_time;
  uint64_t frames_begun;
  uint64_t following_target;
  WaitableTimer timer;
  uint32_t alive;
};

// A process creates at most 64 clocks; destroyed clocks stay recognisable, never reused.
FrameClockResult frame_clock_create(FrameClock** slot, const FramePacingDescriptor* descriptor);
FrameClockResult frame_clock_snapshot(FrameClock* clock, FrameClockInfo* info);
FrameClockResult frame_clock_wait(FrameClock* clock, FrameTiming* timing);
FrameClockResult frame_clock_try_begin(FrameClock* clock, FrameTiming* timing);
FrameClockResult frame_clock_end(FrameClock* clock, FrameTiming* timing);
FrameClockResult frame_clock_pause(FrameClock* clock);
FrameClockResult frame_clock_resume(FrameClock* clock);
FrameClockResult frame_clock_retime(FrameClock* clock, const FramePacingDescriptor* descriptor);
FrameClockResult frame_clock_destroy(FrameClock** slot);

// The deadline of frame k relative to the origin (paced clocks): 0, or ZARN_EOVERFLOW when
// it does not fit in 64 bits, ZARN_EINVAL for an unpaced clock or a null output. Read
// without locking.
int frame_clock_deadline_offset(const FrameClock* clock, uint64_t k, uint64_t* out);
