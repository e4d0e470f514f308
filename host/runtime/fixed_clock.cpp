/*
 * Turns nanosecond times into tick counts and deadlines at a rational rate, computing each from
 * the clock's start instead of adding up periods, so rounding does not build up. Pending ticks are
 * those elapsed since the start less the completed and cancelled ones. A caller observes the time,
 * which moves last_observed, and then completes or cancels no more than what is pending. Pausing
 * freezes the time that counts, and resuming moves the start forward by the length of the pause.
 * The functions take no lock on the FixedClock, so its owner must serialise calls that change it.
 */
#include "host/runtime/fixed_clock.h"

#include "host/common/status.h"
#include "host/runtime/monotonic.h"

namespace {

typedef unsigned __int128 u128;
const uint64_t kNs = 1000000000ull;

int rate_in_range(uint32_t v) { return v >= 1 && v <= FIXED_CLOCK_RATE_MAX; }

// Checks the invariants the arithmetic relies on: both rate parts in 1 to 1e9, start <=
// last_observed, and while paused start <= paused_at <= last_observed. These keep t - start from
// wrapping and the divisors from being zero.
int clock_valid(const FixedClock* c) {
  if (!c || c->started != 1 || c->paused > 1) return 0;
  if (!rate_in_range(c->numerator) || !rate_in_range(c->denominator)) return 0;
  if (c->last_observed < c->start) return 0;
  if (c->paused && (c->paused_at < c->start || c->paused_at > c->last_observed)) return 0;
  return 1;
}

// Time stands still at paused_at during a pause, even though last_observed may go on moving.
uint64_t effective_time(const FixedClock* c) { return c->paused ? c->paused_at : c->last_observed; }

// Ticks from start to t (t not before start); never above 2^64 - 1 since numerator <=
// denominator x 1e9.
uint64_t elapsed_at(uint64_t start, uint32_t num, uint32_t den, uint64_t t) {
  // Rounds down, so a tick counts only once it has fully passed: at 60/1, 50,000,000 ns gives
  // 50,000,000 x 60 / 1e9 = 3, and one nanosecond less gives 2.
  return (uint64_t)((u128)(t - start) * num / ((u128)den * kNs));
}

int done_count(const FixedClock* c, uint64_t* done) {
  if (c->completed > UINT64_MAX - c->cancelled) return ZARN_EOVERFLOW;
  *done = c->completed + c->cancelled;
  return ZARN_OK;
}

int pending_at(const FixedClock* c, uint64_t t, uint64_t* pending) {
  uint64_t done = 0;
  int rc = done_count(c, &done);
  if (rc != 0) return rc;
  uint64_t elapsed = elapsed_at(c->start, c->numerator, c->denominator, t);
  // With more ticks accounted for than have elapsed, the subtraction would wrap, so the state is
  // reported as an overflow.
  if (elapsed < done) return ZARN_EOVERFLOW;
  *pending = elapsed - done;
  return ZARN_OK;
}

// start + ceil((k + 1) x den x 1e9 / num).
int deadline_of(uint64_t start, uint32_t num, uint32_t den, uint64_t k, uint64_t* out) {
  // k counts from 0 and the result is the end of tick k, so the largest k has no k + 1.
  if (k == UINT64_MAX) return ZARN_EOVERFLOW;
  u128 span = (u128)(k + 1) * den * kNs;
  // Rounding up makes this the exact counterpart of elapsed_at. At 60/1 and k = 0 the offset is
  // 16,666,667 ns: there 16,666,667 x 60 / 1e9 gives 1 tick, while 16,666,666 still gives 0.
  // Rounding down would wake a caller before the tick had elapsed.
  u128 offset = (span + num - 1) / num;
  if (offset > UINT64_MAX || (uint64_t)offset > UINT64_MAX - start) return ZARN_EOVERFLOW;
  *out = start + (uint64_t)offset;
  return ZARN_OK;
}

// A rate of 1/10 is still accepted, as both sides of the comparison are 1e10; 1/11 gives 1e10
// against 1.1e10 and is out of range.
int check_new_rate(uint32_t num, uint32_t den) {
  if (!rate_in_range(num) || !rate_in_range(den)) return ZARN_EINVAL;
  // Slower than one tick per 10 seconds.
  if ((u128)num * 10000000000ull < (u128)den * kNs) return ZARN_ERANGE;
  return ZARN_OK;
}

int wait_ms_until(const FixedClock* c, uint64_t k, uint32_t* ms) {
  uint64_t deadline = 0;
  int rc = deadline_of(c->start, c->numerator, c->denominator, k, &deadline);
  if (rc != 0) return rc;
  // Measured from the last observation, not from a fresh clock reading, so callers should observe
  // first. A deadline already passed leaves 0.
  uint64_t left = deadline > c->last_observed ? deadline - c->last_observed : 0;
  // Rounds up so that the wait does not end before the deadline: 1,500,000 ns becomes 2 ms. The
  // floor of 1 ms also applies to an overdue tick, so 0 is not returned as a wait.
  uint64_t whole = left / 1000000u + (left % 1000000u ? 1u : 0u);
  if (whole == 0) whole = 1;
  if (whole > UINT32_MAX) return ZARN_EOVERFLOW;
  *ms = (uint32_t)whole;
  return ZARN_OK;
}

}  // namespace

int fixed_clock_init(FixedClock* clock, uint64_t now, uint32_t numerator, uint32_t denominator) {
  if (!clock || !rate_in_range(numerator) || !rate_in_range(denominator)) return ZARN_EINVAL;
  // A started clock is refused, so the owner's memory must be zeroed before the first call;
  // fixed_clock_rebase is the call that may overwrite a running clock.
  if (clock->started) return ZARN_EBUSY;
  int rc = check_new_rate(numerator, denominator);
  if (rc != 0) return rc;
  clock->start = now;
  clock->last_observed = now;
  clock->paused_at = 0;
  clock->completed = 0;
  clock->cancelled = 0;
  clock->numerator = numerator;
  clock->denominator = denominator;
  clock->started = 1;
  clock->paused = 0;
  return ZARN_OK;
}

int fixed_clock_observe(FixedClock* clock, uint64_t now, uint64_t* pending) {
  if (pending) *pending = 0;
  if (!pending || !clock_valid(clock)) return ZARN_EINVAL;
  if (now < clock->last_observed) return ZARN_ERANGE;
  if (now < clock->start || (clock->paused && now < clock->paused_at)) return ZARN_EINVAL;
  uint64_t value = 0;
  // Computed before last_observed moves, so a failed observation leaves the clock unchanged. While
  // paused, the count stops at paused_at but last_observed still advances.
  int rc = pending_at(clock, clock->paused ? clock->paused_at : now, &value);
  if (rc != 0) return rc;
  clock->last_observed = now;
  *pending = value;
  return ZARN_OK;
}

int fixed_clock_pending(const FixedClock* clock, uint64_t* pending) {
  if (pending) *pending = 0;
  if (!pending || !clock_valid(clock)) return ZARN_EINVAL;
  return pending_at(clock, effective_time(clock), pending);
}

// Shared by complete and cancel; counter points at one of the clock's own two counts. Refusing n
// above the pending count keeps completed + cancelled at or below the elapsed ticks, which also
// means the addition cannot wrap.
static int add_done(FixedClock* clock, uint64_t n, uint64_t* counter) {
  if (!clock_valid(clock)) return ZARN_EINVAL;
  uint64_t pending = 0;
  int rc = pending_at(clock, effective_time(clock), &pending);
  if (rc != 0) return rc;
  if (pending < n) return ZARN_EAGAIN;
  *counter += n;
  return ZARN_OK;
}

int fixed_clock_complete(FixedClock* clock, uint64_t n) {
  // Tested here because the address of the member is formed before add_done validates the clock.
  if (!clock) return ZARN_EINVAL;
  return add_done(clock, n, &clock->completed);
}

int fixed_clock_cancel(FixedClock* clock, uint64_t n) {
  if (!clock) return ZARN_EINVAL;
  return add_done(clock, n, &clock->cancelled);
}

// Gives the end of the first tick not yet completed or cancelled. It lies in the past when ticks
// are pending, unlike the result of fixed_clock_boundary_deadline.
int fixed_clock_next_deadline(const FixedClock* clock, uint64_t* deadline) {
  if (deadline) *deadline = 0;
  if (!deadline || !clock_valid(clock)) return ZARN_EINVAL;
  if (clock->paused) return ZARN_EBUSY;
  uint64_t done = 0;
  int rc = done_count(clock, &done);
  if (rc != 0) return rc;
  return deadline_of(clock->start, clock->numerator, clock->denominator, done, deadline);
}

int fixed_clock_tick_deadline(const FixedClock* clock, uint64_t k, uint64_t* deadline) {
  if (deadline) *deadline = 0;
  if (!deadline || !clock_valid(clock)) return ZARN_EINVAL;
  if (clock->paused) return ZARN_EBUSY;
  return deadline_of(clock->start, clock->numerator, clock->denominator, k, deadline);
}

int fixed_clock_wait_next_ms(const FixedClock* clock, uint32_t* milliseconds) {
  if (milliseconds) *milliseconds = 0;
  if (!milliseconds || !clock_valid(clock)) return ZARN_EINVAL;
  if (clock->paused) return ZARN_EBUSY;
  uint64_t done = 0;
  int rc = done_count(clock, &done);
  if (rc != 0) return rc;
  return wait_ms_until(clock, done, milliseconds);
}

// Skips over pending ticks. With 3 ticks elapsed and 1 done, fixed_clock_wait_next_ms aims at
// boundary 2, already past, and returns 1 ms, while this one aims at boundary 4.
int fixed_clock_wait_boundary_ms(const FixedClock* clock, uint32_t* milliseconds) {
  if (milliseconds) *milliseconds = 0;
  if (!milliseconds || !clock_valid(clock)) return ZARN_EINVAL;
  if (clock->paused) return ZARN_EBUSY;
  uint64_t k = elapsed_at(clock->start, clock->numerator, clock->denominator, effective_time(clock));
  return wait_ms_until(clock, k, milliseconds);
}

int fixed_clock_boundary_deadline(const FixedClock* clock, uint64_t* deadline) {
  if (deadline) *deadline = 0;
  if (!deadline || !clock_valid(clock)) return ZARN_EINVAL;
  if (clock->paused) return ZARN_EBUSY;
  uint64_t k = elapsed_at(clock->start, clock->numerator, clock->denominator, effective_time(clock));
  return deadline_of(clock->start, clock->numerator, clock->denominator, k, deadline);
}

int fixed_clock_pause(FixedClock* clock, uint64_t at) {
  if (!clock_valid(clock)) return ZARN_EINVAL;
  // A second pause keeps the first paused_at and succeeds unless it names an earlier time.
  if (clock->paused) return at >= clock->paused_at ? ZARN_OK : ZARN_ERANGE;
  if (at < clock->start) return ZARN_EINVAL;
  // The count itself is not used. The call rejects a pause time so early that ticks already
  // accounted for would not yet have elapsed.
  uint64_t pending = 0;
  int rc = pending_at(clock, at, &pending);
  if (rc != 0) return rc;
  if (at > clock->last_observed) clock->last_observed = at;
  clock->paused_at = at;
  clock->paused = 1;
  return ZARN_OK;
}

int fixed_clock_resume(FixedClock* clock, uint64_t at) {
  if (!clock_valid(clock) || !clock->paused) return ZARN_EINVAL;
  if (at < clock->paused_at) return ZARN_ERANGE;
  // Moving the start by the length of the pause keeps the elapsed ticks as they were: start 100,
  // paused at 400 and resumed at 1000 gives start 700, and 1000 - 700 is again 300.
  uint64_t shift = at - clock->paused_at;
  if (clock->start > UINT64_MAX - shift) return ZARN_EOVERFLOW;
  uint64_t new_start = clock->start + shift;
  // Observations made during the pause may already be later than the resume time, and
  // last_observed must not go back.
  uint64_t new_last = clock->last_observed > at ? clock->last_observed : at;
  if (new_last < new_start) return ZARN_EINVAL;
  uint64_t done = 0;
  int rc = done_count(clock, &done);
  if (rc != 0) return rc;
  if (elapsed_at(new_start, clock->numerator, clock->denominator, new_last) < done) return ZARN_EOVERFLOW;
  clock->start = new_start;
  clock->last_observed = new_last;
  clock->paused_at = 0;
  clock->paused = 0;
  return ZARN_OK;
}

// Re-anchors the clock so that boundary `ticks` falls on `anchor`, with that many ticks completed
// and none cancelled. At 60 per second, 3 ticks and an anchor of 1,000,000,000 the span is
// 50,000,000 and the start 950,000,000. The clock may be unstarted or paused; it ends up running.
int fixed_clock_rebase(FixedClock* clock, uint64_t anchor, uint64_t observed, uint64_t ticks,
                       uint32_t numerator, uint32_t* reset) {
  if (reset) *reset = 0;
  if (!clock || !reset) return ZARN_EINVAL;
  if (anchor < 1 || anchor > observed || ticks == 0 || !rate_in_range(numerator)) return ZARN_EINVAL;
  u128 span = ((u128)ticks * kNs + numerator - 1) / numerator;
  if (span > anchor) return ZARN_ERANGE;
  if ((uint64_t)(span * numerator / kNs) != ticks) return ZARN_NOT_NOW;
  uint64_t new_start = anchor - (uint64_t)span;
  int keep = 0;
  // When the call only reports the next tick of a clock already running at this rate, and its
  // scheduled boundary is within 1 ns of the anchor, the old start is kept, so that rounding in
  // the anchor does not shift the schedule. The boundary must also not be later than `observed`,
  // or the completed count would exceed the elapsed ticks.
  if (clock_valid(clock) && !clock->paused && clock->numerator == numerator &&
      clock->denominator == 1 && clock->cancelled == 0 && clock->completed != UINT64_MAX &&
      ticks == clock->completed + 1 && observed >= clock->last_observed) {
    uint64_t next = 0;
    if (deadline_of(clock->start, numerator, 1, clock->completed, &next) == 0) {
      uint64_t gap = next > anchor ? next - anchor : anchor - next;
      keep = gap <= 1 && next <= observed;
    }
  }
  // *reset tells the caller which case it was: 0 when the schedule was kept, 1 when it was
  // replaced.
  if (keep) new_start = clock->start;
  clock->start = new_start;
  clock->last_observed = observed;
  clock->paused_at = 0;
  clock->completed = ticks;
  clock->cancelled = 0;
  clock->numerator = numerator;
  clock->denominator = 1;
  clock->started = 1;
  clock->paused = 0;
  *reset = keep ? 0u : 1u;
  return ZARN_OK;
}

int fixed_clock_project_rate(const FixedClock* clock, uint64_t now, uint32_t numerator,
                             uint32_t denominator, int allow_pending, FixedClockProjection* out) {
  if (out) {
    out->ticks = 0;
    out->deadline = 0;
    out->completed = 0;
    out->elapsed_ns = 0;
    out->phase = 0.0;
  }
  if (!out || !clock_valid(clock)) return ZARN_EINVAL;
  if (clock->paused) return ZARN_EBUSY;
  if (now < clock->last_observed) return ZARN_ERANGE;
  uint64_t done = 0;
  int rc = done_count(clock, &done);
  if (rc != 0) return rc;
  uint64_t t = now;
  // With ticks pending, t is held 1 ns before the end of the first tick not yet done. At 60/1 with
  // 1 tick done and 50 ms elapsed, that end is at 33,333,334 ns, so t is 33,333,333 ns after the
  // start and the phase stays just below 1.
  if (elapsed_at(clock->start, clock->numerator, clock->denominator, now) != done) {
    if (!allow_pending) return ZARN_EAGAIN;
    uint64_t next = 0;
    rc = deadline_of(clock->start, clock->numerator, clock->denominator, done, &next);
    if (rc != 0) return rc;
    t = next - 1;
  }
  rc = check_new_rate(numerator, denominator);
  if (rc != 0) return rc;
  // The index at the new rate uses the real `now`, even when t is held back, and counts from the
  // clock's own start.
  uint64_t ticks = elapsed_at(clock->start, numerator, denominator, now);
  uint64_t deadline = 0;
  rc = deadline_of(clock->start, numerator, denominator, ticks, &deadline);
  if (rc != 0) return rc;
  u128 unit = (u128)clock->denominator * kNs;
  // The remainder of the tick division is the part of the current tick already passed: 20,000,000
  // ns at 60/1 gives 1.2e9 mod 1e9 = 2e8, a phase of 0.2. The unit is at most 1e18, so both casts
  // below keep the value.
  u128 into = ((u128)(t - clock->start) * clock->numerator) % unit;
  out->ticks = ticks;
  out->deadline = deadline;
  out->completed = clock->completed;
  out->elapsed_ns = t - clock->start;
  out->phase = (double)(uint64_t)into / (double)(uint64_t)unit;
  return ZARN_OK;
}

int fixed_clock_sample(const FixedClock* clock, uint64_t now, uint32_t numerator, uint32_t denominator,
                       uint32_t source, FixedClockSample* out) {
  if (out) *out = FixedClockSample{};
  // A rate that is too slow comes back as ZARN_EINVAL here, not as the ZARN_ERANGE that
  // check_new_rate gives.
  if (!out || !clock_valid(clock) || check_new_rate(numerator, denominator) != 0) return ZARN_EINVAL;
  if (clock->paused) return ZARN_EBUSY;
  if (now < clock->start) return ZARN_ERANGE;
  FixedClockProjection p;
  int rc = fixed_clock_project_rate(clock, now, numerator, denominator, source != 0, &p);
  if (rc != 0) return rc;
  out->slot = p.ticks;
  out->wake = p.deadline;
  out->completed = p.completed;
  out->elapsed_ns = p.elapsed_ns;
  out->fraction = p.phase;
  return ZARN_OK;
}

// Returns 0 for a miss, so a value of 0 cannot be cached. An entry holds only for the same clock,
// keys and completed count, so the next completed tick makes it stale. Clocks that are paused,
// have cancelled ticks or run at a rate other than 90/1 always miss.
uint64_t fixed_clock_memo_lookup(const FixedClockMemo* memo, const FixedClock* clock,
                                 uint64_t key_a, uint64_t key_b, uint64_t key_c) {
  if (!memo || key_c <= 60 || key_b == 0 || memo->value == 0) return 0;
  if (!clock_valid(clock) || clock->paused || clock->numerator != 90 || clock->denominator != 1 ||
      clock->cancelled != 0) {
    return 0;
  }
  if (clock->completed != memo->completed || memo->clock != clock) return 0;
  if (memo->key_a != key_a || memo->key_b != key_b || memo->key_c != key_c) return 0;
  return memo->value;
}

int deadline_offer(uint64_t candidate, uint64_t now, uint64_t* earliest, uint64_t* latest_due) {
  if (!earliest || !latest_due || candidate == 0) return 0;
  if (*earliest != 0 && candidate >= *earliest) return 0;
  // A candidate already due is accepted only if later than the last due one, so the same overdue
  // deadline is not taken twice. With now at 100, an offer of 90 sets both outputs to 90; once
  // *earliest is back at 0, a second 90 is refused. A 0 in *earliest means no deadline yet.
  if (candidate <= now) {
    if (candidate <= *latest_due) return 0;
    *latest_due = candidate;
  }
  *earliest = candidate;
  return 1;
}

int clock_tick_at_rate(uint32_t rate, uint64_t* index, uint64_t* deadline) {
  if (index) *index = 0;
  if (deadline) *deadline = 0;
  if (rate == 0 || !index || !deadline) return ZARN_EINVAL;
  MonotonicTime now;
  int rc = monotonic_now(&now);
  if (rc != 0) return rc;
  if (now.seconds < 0 || now.nanoseconds > 999999999u) return ZARN_ERANGE;
  uint64_t ns = 0;
  if (timespec_to_ns(now.seconds, now.nanoseconds, &ns) != TIMESPEC_OK) return ZARN_EOVERFLOW;
  // Ticks count from the monotonic clock's own zero, so callers using the same rate share one
  // grid. At rate 60 and 1,000,000,000 ns the index is 60 and the next deadline is 61e9 / 60
  // rounded up, 1,016,666,667.
  u128 k = (u128)ns * rate / kNs;
  if (k > UINT64_MAX) return ZARN_EOVERFLOW;
  u128 next = ((k + 1) * kNs + rate - 1) / rate;
  if (next > UINT64_MAX) return ZARN_EOVERFLOW;
  *index = (uint64_t)k;
  *deadline = (uint64_t)next;
  return ZARN_OK;
}

float clock_progress(uint64_t start_ns, uint64_t end_ns, uint32_t rate) {
  // Unusable input counts as finished, and the test also keeps end - start from wrapping.
  if (end_ns < start_ns || start_ns == 0 || end_ns == 0 || rate == 0) return 1.0f;
  double progress = (double)rate * (double)(end_ns - start_ns) / 1000000000.0;
  if (progress > 1.0) progress = 1.0;
  return (float)progress;
}
