// FixedClock: the monotonic clock as a count of ticks at an exact rational rate, with the
// account of completed and cancelled (skipped) ticks. All arithmetic is exact on unsigned
// 64-bit nanoseconds with 128-bit intermediates; every overflow is reported, never wrapped.
#pragma once

#include <stdint.h>

// Embedded in its owner; zeroed means not started.
struct FixedClock {
  uint64_t start;          // time of tick boundary 0
  uint64_t last_observed;
  uint64_t paused_at;      // meaningful while paused
  uint64_t completed;
  uint64_t cancelled;
  uint32_t numerator;      // ticks ...
  uint32_t denominator;    // ... per this many seconds; both 1 to 1,000,000,000
  uint32_t started;
  uint32_t paused;
};

// The record filled by fixed_clock_project_rate.
struct FixedClockProjection {
  uint64_t ticks;          // pending ticks at the new rate
  uint64_t deadline;       // the deadline of that tick index at the new rate
  uint64_t completed;      // the clock's completed ticks
  uint64_t elapsed_ns;     // t - start
  double phase;            // how far the clock is into its current tick, 0 to below 1
};

// The record filled by fixed_clock_sample: where a display frame falls against the clock.
struct FixedClockSample {
  uint64_t slot;        // the tick index at the display rate
  uint64_t wake;        // the deadline of the next display tick
  uint64_t completed;   // the clock's completed ticks
  uint64_t elapsed_ns;  // since the clock's start (held before the next step when pending)
  double fraction;      // how far into the current step, 0 to below 1
};

// A cached value tied to one clock state; filled by its user.
struct FixedClockMemo {
  const FixedClock* clock;
  uint64_t key_a;
  uint64_t key_b;
  uint64_t completed;
  uint64_t value;
  uint64_t key_c;
};

enum : uint32_t { FIXED_CLOCK_RATE_MAX = 1000000000u };

int fixed_clock_init(FixedClock* clock, uint64_t now, uint32_t numerator, uint32_t denominator);
int fixed_clock_observe(FixedClock* clock, uint64_t now, uint64_t* pending);
int fixed_clock_pending(const FixedClock* clock, uint64_t* pending);
int fixed_clock_complete(FixedClock* clock, uint64_t n);
int fixed_clock_cancel(FixedClock* clock, uint64_t n);
int fixed_clock_next_deadline(const FixedClock* clock, uint64_t* deadline);
int fixed_clock_tick_deadline(const FixedClock* clock, uint64_t k, uint64_t* deadline);
int fixed_clock_wait_next_ms(const FixedClock* clock, uint32_t* milliseconds);
int fixed_clock_wait_boundary_ms(const FixedClock* clock, uint32_t* milliseconds);
// The first tick boundary after the last observation, in nanoseconds; timers armed at it
// follow the schedule exactly, so no rounding accumulates from tick to tick.
int fixed_clock_boundary_deadline(const FixedClock* clock, uint64_t* deadline);
int fixed_clock_pause(FixedClock* clock, uint64_t at);
int fixed_clock_resume(FixedClock* clock, uint64_t at);
int fixed_clock_rebase(FixedClock* clock, uint64_t anchor, uint64_t observed, uint64_t ticks,
                       uint32_t numerator, uint32_t* reset);
int fixed_clock_project_rate(const FixedClock* clock, uint64_t now, uint32_t numerator,
                             uint32_t denominator, int allow_pending, FixedClockProjection* out);
// A display frame at `now` for a display rate of numerator / denominator (each 1 to
// 1e9, numerator x 10 >= denominator): 0 with the sample; 11 when the completed ticks fall
// short of the time and `source` is 0 (with a source the frame is held at the end of the
// last completed step); 16 paused; 22 a bad clock or rate; 34 before the clock's start or
// its last observation; 132 overflow.
int fixed_clock_sample(const FixedClock* clock, uint64_t now, uint32_t numerator, uint32_t denominator,
                       uint32_t source, FixedClockSample* out);
uint64_t fixed_clock_memo_lookup(const FixedClockMemo* memo, const FixedClock* clock,
                                 uint64_t key_a, uint64_t key_b, uint64_t key_c);

// Offers a candidate deadline; 1 when it is taken as the new earliest.
int deadline_offer(uint64_t candidate, uint64_t now, uint64_t* earliest, uint64_t* latest_due);

// The current tick index at rate ticks per second and the deadline of the next tick.
int clock_tick_at_rate(uint32_t rate, uint64_t* index, uint64_t* deadline);

// min(1, rate x (end - start) / 1e9); 1 for a zero or reversed time or a zero rate.
float clock_progress(uint64_t start_ns, uint64_t end_ns, uint32_t rate);
