/*
 * Gives the title code its shared helpers for status values, locking, waiting, deadlines and time
 * samples. Functions ending in _locked expect the caller to hold the host mutex; title_latch takes
 * it itself. Waiters sleep on one condition variable, which title_wake_all signals for them all,
 * so each must test its own condition again.
 */
#include <errno.h>
#include <string.h>

#include "enginehost/title/title_internal.h"
#include "host/common/status.h"
#include "host/platform/clock.h"
#include "host/platform/thread.h"
#include "host/runtime/trace_writer.h"

int title_status_is_failure(uint32_t code) {
  return !(code == TITLE_OK || code == TITLE_BAD_ARGUMENT || code == TITLE_REFUSED || code == TITLE_NOT_NOW ||
           code == TITLE_TIMED_OUT || code == TITLE_STOPPED);
}

TitleStatus title_status(uint32_t code, int32_t native) {
  TitleStatus s;
  memset(&s, 0, sizeof s);
  s.code = code;
  s.native = native;
  return s;
}

TitleStatus title_stopped(void) { return title_status(TITLE_STOPPED, ZARN_ECANCELED); }

// A full or busy queue may be retried, so it becomes TITLE_NOT_NOW; codes without a mapping stay
// TITLE_CHANNEL.
TitleStatus title_status_from_channel(const RequestResult& r) {
  uint32_t code = TITLE_CHANNEL;
  if (r.code == REQUEST_BUSY || r.code == REQUEST_FULL) code = TITLE_NOT_NOW;
  if (r.code == REQUEST_TIMED_OUT) code = TITLE_TIMED_OUT;
  TitleStatus s = title_status(code);
  s.queue_code = r.code;
  s.queue_error = r.error;
  s.queue_flag = r.flag;
  return s;
}

int title_lock(TitleHost* t) { return platform_mutex_lock(&t->mutex); }
void title_unlock(TitleHost* t) { platform_mutex_unlock(&t->mutex); }
void title_wake_all(TitleHost* t) { platform_cond_broadcast(&t->cond); }

int title_wait_area_done_locked(TitleHost* t) {
  int first_error = 0;
  while (!t->area.done) {
    int rc = platform_cond_wait(&t->cond, &t->mutex);
    // A failed wait must not end the loop, because the server may still use the request. Unlocking
    // and yielding lets it finish.
    if (rc != 0) {
      if (first_error == 0) first_error = rc;
      title_unlock(t);
      platform_thread_yield();
      title_lock(t);
    }
  }
  return first_error;
}

void title_latch_locked(TitleHost* t, const TitleStatus& s) {
  // Later failures do not replace the first.
  if (t->first_failure.code == 0 && title_status_is_failure(s.code)) t->first_failure = s;
}

void title_raise_change_locked(TitleHost* t) {
  // Stops at the top instead of wrapping to old counts.
  if (t->change_count != TITLE_COUNTER_FULL) t->change_count++;
}

TitleStatus title_latch(TitleHost* t, const TitleStatus& s) {
  if (!title_status_is_failure(s.code) || !t) return s;
  if (title_lock(t) != 0) return s;
  title_latch_locked(t, s);
  title_unlock(t);
  return s;
}

uint64_t title_deadline(uint32_t wait_ms) {
  if (wait_ms == TITLE_WAIT_FOREVER) return 0;
  uint64_t now = 0;
  platform_perf_counter_ns(&now);
  // 250 ms adds 250,000,000 ns; the 64-bit cast keeps long waits from overflowing.
  return now + uint64_t(wait_ms) * 1000000u;
}

int title_wait_until(TitleHost* t, uint64_t deadline_ns) {
  if (deadline_ns == 0) return platform_cond_wait(&t->cond, &t->mutex);
  int rc = platform_cond_wait_until_ns(&t->cond, &t->mutex, deadline_ns);
  return rc;
}

int title_ticket_equal(const RequestTicket& a, const RequestTicket& b) { return memcmp(&a, &b, sizeof a) == 0; }

void title_time_sample(uint64_t* wall, uint64_t* cpu) {
  // Sampling must not disturb the caller's errno.
  int saved = errno;
  *wall = 0;
  *cpu = 0;
  if (trace_switch_enabled()) {
    if (platform_perf_counter_ns(wall) != 0) *wall = 0;
    if (platform_thread_cpu_ns(cpu) != 0) *cpu = 0;
  }
  errno = saved;
}
