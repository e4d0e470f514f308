/*
 * Paces frames against absolute deadlines measured from each clock's origin, so a late frame does
 * not push back the ones after it. Beginning a frame waits for the target's deadline, or refuses
 * if it is early, and fills a timing record that the caller must hand back unchanged to
 * frame_clock_end, which moves the target on. Calls that operate on a handle pass through
 * clock_enter, which checks it against a global registry and try-locks the clock, and they unlock
 * in leave. Resuming or retiming starts a new schedule at the current time.
 */
#include "host/runtime/frame_clock.h"

#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/platform/thread.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/time_hooks.h"

namespace {

typedef unsigned __int128 u128;
const uint64_t kNs = 1000000000ull;
const uint64_t kMaxPeriod = 10000000000ull;     // 10 s
const uint64_t kSpinPeriodLimit = 8333333ull;   // 120 frames per second and above spin
const uint64_t kSpinBudget = 700000ull;         // the last 0.7 ms is spun

// The mutex guards head and created. Clocks are added at the head and stay listed after
// frame_clock_destroy, and created is not lowered, so the limit applies to all clocks ever made.
struct FrameClockRegistry {
  PlatformMutex mutex;
  FrameClock* head;
  uint64_t created;
};

FrameClockRegistry g_registry;

int registry_ready(void) {
  // The static local is initialised once, even when threads race to the first call. A failure is
  // remembered and not retried.
  static const int ready = platform_mutex_init(&g_registry.mutex) == 0 ? 1 : 0;
  return ready;
}

FrameClockResult result(uint32_t kind, int32_t error = 0, uint32_t done = 0) {
  FrameClockResult r;
  r.kind = kind;
  // The system error is kept only for FRAME_CLOCK_SYSTEM; with another kind it is dropped.
  r.error = kind == FRAME_CLOCK_SYSTEM ? error : 0;
  r.done = done;
  return r;
}

uint32_t check_descriptor(const FramePacingDescriptor* d, uint64_t* period, uint64_t* remainder) {
  *period = 0;
  *remainder = 0;
  if (!d || d->version != 1) return FRAME_CLOCK_BAD_ARGUMENT;
  if (d->kind != 1) return FRAME_CLOCK_UNSUPPORTED;
  if (d->mode == FRAME_PACING_UNPACED) {
    return d->numerator == 0 && d->denominator == 0 ? FRAME_CLOCK_OK : FRAME_CLOCK_UNSUPPORTED;
  }
  if (d->mode != FRAME_PACING_PACED) return FRAME_CLOCK_UNSUPPORTED;
  if (d->numerator == 0 || d->numerator > kNs || d->denominator == 0 || d->denominator > kNs) {
    return FRAME_CLOCK_UNSUPPORTED;
  }
  // At most 1e18, so it fits 64 bits. The period is kept as a quotient and a remainder to stay
  // exact: 60/1 gives 16,666,666 ns and remainder 40. As the numerator is at most 1e9, a paced
  // period is at least 1 ns.
  uint64_t span = (uint64_t)d->denominator * kNs;
  uint64_t p = span / d->numerator;
  uint64_t r = span % d->numerator;
  if (p > kMaxPeriod || (p == kMaxPeriod && r != 0)) return FRAME_CLOCK_RANGE;
  *period = p;
  *remainder = r;
  return FRAME_CLOCK_OK;
}

int is_paced(const FrameClock* c) { return c->descriptor.mode == FRAME_PACING_PACED; }

// period x k + (k / n) x r + ((k mod n) x r) / n: exact and without a 128-bit product.
int offset_of(uint64_t period, uint64_t remainder, uint64_t numerator, uint64_t k, uint64_t* out) {
  // At 60/1 and k = 3 the parts are 49,999,998, 0 and 3 x 40 / 60 = 2, together 50,000,000 ns. The
  // numerator must not be 0, so this is for paced clocks only; 0 is returned on overflow.
  uint64_t a, b, sum;
  if (__builtin_mul_overflow(period, k, &a)) return 0;
  if (__builtin_mul_overflow(k / numerator, remainder, &b)) return 0;
  if (__builtin_add_overflow(a, b, &sum)) return 0;
  uint64_t c = ((k % numerator) * remainder) / numerator;  // both factors below numerator
  if (__builtin_add_overflow(sum, c, &sum)) return 0;
  *out = sum;
  return 1;
}

int deadline_of(const FrameClock* c, uint64_t k, uint64_t* out) {
  uint64_t offset = 0;
  if (!offset_of(c->period, c->period_remainder, c->descriptor.numerator, k, &offset)) return 0;
  return !__builtin_add_overflow(offset, c->origin, out);
}

// The largest frame index whose deadline is not after t (t not before the origin).
uint64_t frame_index_at(const FrameClock* c, uint64_t t) {
  uint64_t since = t - c->origin;
  if (since < c->period) return 0;
  // The whole-nanosecond period is never longer than the true one, so this quotient is an upper
  // bound that may be too high. At 60/1 and 49,999,999 ns it gives 3, but frame 3 is due at
  // 50,000,000, and the search settles on 2.
  uint64_t lo = 0, hi = since / c->period;
  while (lo < hi) {
    // Rounds up so that lo = mid makes progress when hi is lo + 1. An offset that overflows counts
    // as too late.
    uint64_t mid = lo + (hi - lo + 1) / 2;
    uint64_t offset = 0;
    if (offset_of(c->period, c->period_remainder, c->descriptor.numerator, mid, &offset) && offset <= since) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

uint32_t read_now(uint64_t* out, int32_t* error) {
  *out = 0;
  *error = 0;
  MonotonicTime now;
  int rc = monotonic_now(&now);
  if (rc != 0) {
    *error = rc;
    return FRAME_CLOCK_SYSTEM;
  }
  if (timespec_to_ns(now.seconds, now.nanoseconds, out) != TIMESPEC_OK) return FRAME_CLOCK_RANGE;
  return FRAME_CLOCK_OK;
}

// Finds the clock in the registry and try-locks it; on success the caller must unlock.
FrameClockResult clock_enter(FrameClock* clock) {
  if (!clock || !registry_ready()) return result(FRAME_CLOCK_BAD_ARGUMENT);
  int rc = platform_mutex_lock(&g_registry.mutex);
  if (rc != 0) return result(FRAME_CLOCK_SYSTEM, rc);
  int found = 0;
  // Only the pointer value is compared until the clock is found, so an unknown handle is not
  // dereferenced. The registry can be unlocked before the clock's own mutex is taken because
  // listed clocks are neither unlinked nor freed here.
  for (FrameClock* c = g_registry.head; c && !found; c = c->next) found = c == clock;
  platform_mutex_unlock(&g_registry.mutex);
  if (!found) return result(FRAME_CLOCK_BAD_ARGUMENT);
  // A try-lock, since frame_clock_wait holds this mutex for its whole wait; other calls on that
  // clock get FRAME_CLOCK_BUSY instead of blocking.
  rc = platform_mutex_trylock(&clock->mutex);
  if (rc == ZARN_EBUSY) return result(FRAME_CLOCK_BUSY);
  if (rc != 0) return result(FRAME_CLOCK_SYSTEM, rc);
  // Tested again under the clock's mutex because a destroy may have finished since the search. It
  // also reads the owner's handle variable, which must therefore stay at the same address while
  // the clock is alive.
  if (!clock->alive || !clock->handle_slot || *clock->handle_slot != clock) {
    platform_mutex_unlock(&clock->mutex);
    return result(FRAME_CLOCK_BAD_ARGUMENT);
  }
  return result(FRAME_CLOCK_OK);
}

// The result is an argument, so the work that produces it is done before the mutex is released.
FrameClockResult leave(FrameClock* clock, FrameClockResult r) {
  platform_mutex_unlock(&clock->mutex);
  return r;
}

int all_zero(const FrameTiming* t) {
  static const FrameTiming zero = {};
  // Compares raw bytes, padding included, so callers should clear the whole record and not just
  // its fields.
  return memcmp(t, &zero, sizeof zero) == 0;
}

// Runs with the clock's mutex held. The clock's frame state and the caller's record are written
// only at the end, so a failed or refused begin leaves the same target to be tried again.
FrameClockResult begin_locked(FrameClock* c, FrameTiming* timing, int waiting) {
  if (c->frame_open) return result(FRAME_CLOCK_BUSY);
  if (c->paused) return result(FRAME_CLOCK_PAUSED);
  if (!timing || !all_zero(timing)) return result(FRAME_CLOCK_BAD_ARGUMENT);
  if (c->frames_begun == UINT64_MAX || c->frames_completed == UINT64_MAX || c->target == UINT64_MAX) {
    return result(FRAME_CLOCK_RANGE);
  }
  FrameTiming record = {};
  record.clock_id = c->id;
  record.generation = c->generation;
  record.sequence = c->frames_begun;
  record.target = c->target;
  int paced = is_paced(c);
  if (paced) {
    if (!deadline_of(c, c->target, &record.deadline)) return result(FRAME_CLOCK_RANGE);
    record.paced = 1;
  }
  int32_t error = 0;
  uint32_t kind = read_now(&record.begin, &error);
  if (kind != FRAME_CLOCK_OK) return result(kind, error);
  // last_time is never before the origin, so this check also guarantees what frame_index_at needs.
  if (record.begin < c->last_time) return result(FRAME_CLOCK_RANGE);
  if (paced && !waiting && record.deadline > record.begin) return result(FRAME_CLOCK_BUSY);
  if (paced && waiting) {
    // The pacing thread's sleeps end as close to the deadline as the system allows (once
    // per thread; advisory, a late wake only shows as lateness).
    static thread_local int t_slack_set = 0;
    if (!t_slack_set) {
      (void)platform_thread_min_timer_slack();
      t_slack_set = 1;
    }
    uint64_t timer_target = record.deadline;
    // For short periods the timer is aimed up to 0.7 ms early and the rest is spun. A deadline 5
    // ms ahead gives 4.3 ms on the timer; one 0.3 ms ahead puts the timer target at the begin
    // time, and the whole wait is spun.
    if (c->period <= kSpinPeriodLimit && record.deadline > record.begin) {
      uint64_t ahead = record.deadline - record.begin;
      timer_target = record.deadline - (ahead < kSpinBudget ? ahead : kSpinBudget);
    }
    int rc = waitable_timer_set_at(&c->timer, timer_target);
    if (rc != 0) return result(FRAME_CLOCK_SYSTEM, rc);
    if (timer_target < record.deadline) {
      const RuntimeTimeHooks* hooks = runtime_time_hooks();
      for (;;) {
        uint64_t t = 0;
        kind = read_now(&t, &error);
        if (kind != FRAME_CLOCK_OK) return result(kind, error);
        // The timer call must not return before its target; a clock reading that says otherwise
        // ends the frame with a range error.
        if (t < timer_target) return result(FRAME_CLOCK_RANGE);
        if (t >= record.deadline) break;
        hooks->cpu_pause(hooks->context);
      }
    }
    record.timer_used = 1;
  }
  kind = read_now(&record.end, &error);
  if (kind != FRAME_CLOCK_OK) return result(kind, error);
  if (record.end < record.begin) return result(FRAME_CLOCK_RANGE);
  record.wait = record.end - record.begin;
  uint64_t following = 0;
  if (paced) {
    if (record.end < record.deadline) return result(FRAME_CLOCK_RANGE);
    record.late = record.end - record.deadline;
    // Frames whose deadlines passed during the wait are skipped, not run in a burst. At 60/1 with
    // target 3, due at 50 ms, a wait ending at 90 ms gives k = 5, so 2 are missed and the next
    // target is 6, due at 100 ms.
    uint64_t k = frame_index_at(c, record.end);
    uint64_t next_deadline = 0;
    // next_deadline is computed only to make sure the following frame has a deadline that fits 64
    // bits.
    if (k < record.target || k == UINT64_MAX || !deadline_of(c, k + 1, &next_deadline)) {
      return result(FRAME_CLOCK_RANGE);
    }
    record.missed = k - record.target;
    following = k + 1;
  } else {
    following = record.target + 1;
  }
  *timing = record;
  // The copy and the caller's address are what frame_clock_end compares, so the record must stay
  // in place and unmodified while the frame is open.
  c->open_copy = record;
  c->open_record = timing;
  c->following_target = following;
  c->frame_open = 1;
  c->last_time = record.end;
  c->frames_begun++;
  return result(FRAME_CLOCK_OK);
}

// Starts a new schedule from now, with frame 1 due one period later. All checks come before the
// first write, so a failure leaves the old schedule intact. The new generation lets timing records
// from before and after the change be told apart.
FrameClockResult retime_locked(FrameClock* c, const FramePacingDescriptor* descriptor, uint32_t paused) {
  if (c->frame_open) return result(FRAME_CLOCK_BUSY);
  uint64_t period = 0, remainder = 0;
  uint32_t kind = check_descriptor(descriptor, &period, &remainder);
  if (kind != FRAME_CLOCK_OK) return result(kind);
  if (c->generation == UINT64_MAX) return result(FRAME_CLOCK_RANGE);
  uint64_t now = 0;
  int32_t error = 0;
  kind = read_now(&now, &error);
  if (kind != FRAME_CLOCK_OK) return result(kind, error);
  if (now < c->last_time) return result(FRAME_CLOCK_RANGE);
  FramePacingDescriptor copy = *descriptor;
  c->generation++;
  c->origin = now;
  c->target = 1;
  c->paused = paused;
  c->descriptor = copy;
  c->period = period;
  c->period_remainder = remainder;
  c->last_time = now;
  return result(FRAME_CLOCK_OK);
}

}  // namespace

int frame_clock_deadline_offset(const FrameClock* clock, uint64_t k, uint64_t* out) {
  if (out) *out = 0;
  // Unpaced clocks are refused because their numerator is 0 and offset_of divides by it. The clock
  // is read without clock_enter, so the caller must pass a live one that is not being retimed
  // meanwhile.
  if (!clock || !out || !is_paced(clock)) return ZARN_EINVAL;
  if (!offset_of(clock->period, clock->period_remainder, clock->descriptor.numerator, k, out)) {
    return ZARN_EOVERFLOW;
  }
  return ZARN_OK;
}

FrameClockResult frame_clock_create(FrameClock** slot, const FramePacingDescriptor* descriptor) {
  // The handle variable must hold null, so a live handle is not overwritten. Its address is stored
  // in the clock as the one place allowed to destroy it.
  if (!slot || *slot) return result(FRAME_CLOCK_BAD_ARGUMENT);
  uint64_t period = 0, remainder = 0;
  uint32_t kind = check_descriptor(descriptor, &period, &remainder);
  if (kind != FRAME_CLOCK_OK) return result(kind);
  MonotonicTime res;
  int rc = clock_resolution(&res);
  if (rc != 0) return result(FRAME_CLOCK_SYSTEM, rc);
  uint64_t resolution = 0;
  if (res.nanoseconds > 999999999u || timespec_to_ns(res.seconds, res.nanoseconds, &resolution) != TIMESPEC_OK ||
      resolution == 0) {
    return result(FRAME_CLOCK_RANGE);
  }
  uint64_t now = 0;
  int32_t error = 0;
  kind = read_now(&now, &error);
  if (kind != FRAME_CLOCK_OK) return result(kind, error);
  FrameClock* c = (FrameClock*)calloc(1, sizeof *c);
  if (!c) return result(FRAME_CLOCK_NO_MEMORY);
  rc = platform_mutex_init(&c->mutex);
  if (rc != 0) {
    free(c);
    return result(FRAME_CLOCK_SYSTEM, rc);
  }
  // From here on, each failure destroys the mutex and frees the clock, which is not yet visible to
  // other threads.
  rc = registry_ready() ? platform_mutex_lock(&g_registry.mutex) : ZARN_EIO;
  if (rc != 0) {
    platform_mutex_destroy(&c->mutex);
    free(c);
    return result(FRAME_CLOCK_SYSTEM, rc);
  }
  if (g_registry.created >= FRAME_CLOCK_MAX_CLOCKS) {
    platform_mutex_unlock(&g_registry.mutex);
    platform_mutex_destroy(&c->mutex);
    free(c);
    return result(FRAME_CLOCK_NO_MEMORY);
  }
  g_registry.created++;
  c->id = g_registry.created;
  c->generation = 1;
  c->origin = now;
  c->target = 1;
  c->resolution = resolution;
  c->descriptor = *descriptor;
  c->period = period;
  c->period_remainder = remainder;
  c->last_time = now;
  // Starting at 1 makes the first frame's sequence 1, while frames_completed starts at 0 from
  // calloc.
  c->frames_begun = 1;
  c->handle_slot = slot;
  c->alive = 1;
  c->next = g_registry.head;
  // Listed only after its fields are set, and under the registry mutex, so a search cannot find a
  // half-built clock.
  g_registry.head = c;
  *slot = c;
  platform_mutex_unlock(&g_registry.mutex);
  return result(FRAME_CLOCK_OK);
}

FrameClockResult frame_clock_snapshot(FrameClock* clock, FrameClockInfo* info) {
  FrameClockResult r = clock_enter(clock);
  if (r.kind != FRAME_CLOCK_OK) return r;
  if (!info) return leave(clock, result(FRAME_CLOCK_BAD_ARGUMENT));
  info->id = clock->id;
  info->generation = clock->generation;
  info->origin = clock->origin;
  info->target = clock->target;
  info->frames_completed = clock->frames_completed;
  info->resolution = clock->resolution;
  info->descriptor = clock->descriptor;
  info->paused = clock->paused;
  info->frame_open = clock->frame_open;
  return leave(clock, r);
}

FrameClockResult frame_clock_wait(FrameClock* clock, FrameTiming* timing) {
  FrameClockResult r = clock_enter(clock);
  if (r.kind != FRAME_CLOCK_OK) return r;
  return leave(clock, begin_locked(clock, timing, 1));
}

FrameClockResult frame_clock_try_begin(FrameClock* clock, FrameTiming* timing) {
  FrameClockResult r = clock_enter(clock);
  if (r.kind != FRAME_CLOCK_OK) return r;
  return leave(clock, begin_locked(clock, timing, 0));
}

FrameClockResult frame_clock_end(FrameClock* clock, FrameTiming* timing) {
  FrameClockResult r = clock_enter(clock);
  if (r.kind != FRAME_CLOCK_OK) return r;
  if (!timing) return leave(clock, result(FRAME_CLOCK_BAD_ARGUMENT));
  // Accepts only the record that opened the frame, at the same address and byte for byte as it was
  // filled.
  if (!clock->frame_open || timing != clock->open_record ||
      memcmp(timing, &clock->open_copy, sizeof *timing) != 0) {
    return leave(clock, result(FRAME_CLOCK_NOT_OWN));
  }
  // The target moves only now, to the value chosen when the frame began; time spent inside the
  // frame shows up as lateness in the next one.
  clock->target = clock->following_target;
  clock->frames_completed++;
  clock->frame_open = 0;
  clock->following_target = 0;
  memset(&clock->open_copy, 0, sizeof clock->open_copy);
  clock->open_record = nullptr;
  // Leaves the record all zero, as the next begin requires, so one record can be reused for each
  // frame.
  memset(timing, 0, sizeof *timing);
  return leave(clock, result(FRAME_CLOCK_OK, 0, 1));
}

FrameClockResult frame_clock_pause(FrameClock* clock) {
  FrameClockResult r = clock_enter(clock);
  if (r.kind != FRAME_CLOCK_OK) return r;
  if (clock->frame_open) return leave(clock, result(FRAME_CLOCK_BUSY));
  if (clock->paused) return leave(clock, result(FRAME_CLOCK_PAUSE_STATE));
  clock->paused = 1;
  return leave(clock, r);
}

FrameClockResult frame_clock_resume(FrameClock* clock) {
  FrameClockResult r = clock_enter(clock);
  if (r.kind != FRAME_CLOCK_OK) return r;
  if (clock->frame_open) return leave(clock, result(FRAME_CLOCK_BUSY));
  if (!clock->paused) return leave(clock, result(FRAME_CLOCK_PAUSE_STATE));
  FramePacingDescriptor stored = clock->descriptor;
  // Resuming restarts the schedule from now with the same pacing, so the time spent paused is not
  // counted as missed frames.
  return leave(clock, retime_locked(clock, &stored, 0));
}

FrameClockResult frame_clock_retime(FrameClock* clock, const FramePacingDescriptor* descriptor) {
  FrameClockResult r = clock_enter(clock);
  if (r.kind != FRAME_CLOCK_OK) return r;
  // A paused clock stays paused with its new pacing, and resuming it later sets the origin again.
  return leave(clock, retime_locked(clock, descriptor, clock->paused));
}

FrameClockResult frame_clock_destroy(FrameClock** slot) {
  if (!slot) return result(FRAME_CLOCK_BAD_ARGUMENT);
  FrameClock* clock = *slot;
  FrameClockResult r = clock_enter(clock);
  if (r.kind != FRAME_CLOCK_OK) return r;
  // A copy of the handle in another variable passes clock_enter but cannot destroy the clock; the
  // variable given to frame_clock_create must be used.
  if (clock->handle_slot != slot) return leave(clock, result(FRAME_CLOCK_NOT_OWN));
  if (clock->frame_open) return leave(clock, result(FRAME_CLOCK_BUSY));
  // Closed before the clock is marked dead, so if it fails the clock stays alive and its handle
  // stays set.
  int rc = waitable_timer_close(&clock->timer);
  if (rc != 0) return leave(clock, result(FRAME_CLOCK_SYSTEM, rc));
  // The memory and the mutex are kept: leave still has to unlock it, and another thread may be
  // about to try-lock it after finding the clock in the registry. That thread then sees alive at 0
  // and gets FRAME_CLOCK_BAD_ARGUMENT.
  clock->alive = 0;
  clock->handle_slot = nullptr;
  *slot = nullptr;
  return leave(clock, result(FRAME_CLOCK_OK, 0, 1));
}
