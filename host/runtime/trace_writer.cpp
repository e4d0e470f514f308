/*
 * Queues trace text in one of two fixed buffers and lets a single thread write it out. Producers
 * append to the active buffer under the lock; the writer swaps the buffers under the same lock and
 * writes the taken one with the lock released, so producers can fill the other meanwhile. Stopping
 * sets a flag, lets the writer drain the queue and joins it. Trace lines are formatted on the
 * caller's stack and fall back to standard error when the queue does not take them.
 */
#include "host/runtime/trace_writer.h"

#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "host/common/status.h"
#include "host/float/x87_env.h"
#include "host/platform/sync.h"
#include "host/platform/thread.h"
#include "host/runtime/cond.h"
#include "host/runtime/monotonic.h"
#include "host/runtime/time_hooks.h"

namespace {

const uint32_t kFlushWaitMs = 4;

struct TraceWriter {
  PlatformMutex lock;
  PlatformCond writer_wake;
  PlatformCond space_available;
  PlatformThread thread;
  uint32_t running;  // a writer thread exists (the handle is valid)
  FILE* stream;
  unsigned char buffers[2][TRACE_WRITER_BUFFER_BYTES];
  // Bytes queued in buffers[active]; the other buffer is the writer's while it writes.
  size_t fill;
  uint32_t active;
  uint32_t stop;
  uint32_t write_failed;
  uint32_t ready;  // the lock and conditions exist
};

TraceWriter g_writer;

thread_local int t_timeseries_switch = -1;

// The lock and conditions are made once, on first use, by a thread-safe static.
int writer_sync_ready(void) {
  // The static remembers a failure too: after one failed set-up, start, enqueue and stop keep
  // answering 0.
  static const int ready = [] {
    if (platform_mutex_init(&g_writer.lock) != 0) return 0;
    if (cond_create(&g_writer.writer_wake) != 0) return 0;
    if (cond_create(&g_writer.space_available) != 0) return 0;
    g_writer.ready = 1;
    return 1;
  }();
  return ready;
}

void writer_main(void*) {
  TraceWriter* w = &g_writer;
  int fp_ok = x87_environment_init();
  platform_mutex_lock(&w->lock);
  if (!fp_ok) w->write_failed = 1;
  int batch_timed = 0;
  MonotonicTime batch_deadline = {0, 0};
  for (;;) {
    if (w->fill == 0) {
      // Stop ends the loop only when nothing is queued, so the last bytes are still written.
      if (w->stop) break;
      batch_timed = 0;
      const RuntimeTimeHooks* hooks = runtime_time_hooks();
      hooks->cond_wait(hooks->context, &w->writer_wake, &w->lock);
      continue;
    }
    if (!w->stop && w->fill < TRACE_WRITER_WAKE_BYTES) {
      // Let a small batch gather for at most 4 ms from when it was first seen.
      if (!batch_timed) {
        MonotonicTime now;
        batch_timed = monotonic_now(&now) == 0 && monotonic_add_ms(now, kFlushWaitMs, &batch_deadline) == 0;
      }
      // An early wake keeps the deadline already set, so a steady trickle of lines cannot put the
      // write off beyond it.
      if (batch_timed && cond_wait_until(&w->writer_wake, &w->lock, batch_deadline) == 0) continue;
      // A passed deadline (or a clock or wait failure) writes what has gathered.
    }
    batch_timed = 0;
    // While it runs, only this thread changes active, so producers do not touch the taken buffer
    // until the next swap.
    uint32_t taken = w->active;
    size_t bytes = w->fill;
    w->active ^= 1u;
    w->fill = 0;
    platform_cond_broadcast(&w->space_available);
    FILE* stream = w->stream;
    platform_mutex_unlock(&w->lock);
    size_t written = fwrite(w->buffers[taken], 1, bytes, stream);
    int flushed = fflush(stream);
    platform_mutex_lock(&w->lock);
    if (written != bytes || flushed != 0) w->write_failed = 1;
  }
  platform_mutex_unlock(&w->lock);
}

}  // namespace

int trace_writer_start(FILE* stream) {
  if (!stream || !writer_sync_ready()) return 0;
  TraceWriter* w = &g_writer;
  if (platform_mutex_lock(&w->lock) != 0) return 0;
  int started = 0;
  if (!w->running) {
    w->stream = stream;
    w->fill = 0;
    w->write_failed = 0;
    w->stop = 0;
    w->active = 0;
    // The lock is held across the start, so the new thread, which must take it first, sees the
    // fields reset above.
    if (platform_thread_start(&w->thread, writer_main, nullptr) == 0) {
      w->running = 1;
      started = 1;
    } else {
      w->stream = nullptr;
    }
  }
  platform_mutex_unlock(&w->lock);
  return started;
}

int trace_writer_enqueue(const void* bytes, size_t length) {
  if (!bytes || length > TRACE_WRITER_BUFFER_BYTES) return 0;
  if (!writer_sync_ready()) return 0;
  TraceWriter* w = &g_writer;
  if (platform_mutex_lock(&w->lock) != 0) return 0;
  int taken = 0;
  for (;;) {
    if (!w->running || w->stop) break;
    if (TRACE_WRITER_BUFFER_BYTES - w->fill >= length) {
      size_t before = w->fill;
      memcpy(w->buffers[w->active] + before, bytes, length);
      w->fill = before + length;
      // Wakes the writer only when the queue stops being empty or crosses the early-wake mark:
      // from 16000 bytes, a 500-byte line gives 16500 and broadcasts, while the next line does
      // not.
      if (before == 0 ||
          (before < TRACE_WRITER_WAKE_BYTES && w->fill >= TRACE_WRITER_WAKE_BYTES)) {
        platform_cond_broadcast(&w->writer_wake);
      }
      taken = 1;
      break;
    }
    // The wait releases the lock, so running, stop and the free room are all checked again; a stop
    // makes a blocked producer give up with 0.
    if (platform_cond_wait(&w->space_available, &w->lock) != 0) break;
  }
  platform_mutex_unlock(&w->lock);
  return taken;
}

int trace_writer_stop(void) {
  if (!writer_sync_ready()) return 0;
  TraceWriter* w = &g_writer;
  if (platform_mutex_lock(&w->lock) != 0) return 0;
  if (!w->running || w->stop) {
    platform_mutex_unlock(&w->lock);
    return 0;
  }
  w->stop = 1;
  platform_cond_broadcast(&w->space_available);
  platform_cond_broadcast(&w->writer_wake);
  platform_mutex_unlock(&w->lock);
  // Joined without the lock, which the writer needs to drain the queue. running stays 1 until the
  // join succeeds, so a start in between is refused.
  if (platform_thread_join(&w->thread) != 0) return 0;
  platform_mutex_lock(&w->lock);
  w->running = 0;
  w->stream = nullptr;
  int ok = w->write_failed ? 0 : 1;
  platform_mutex_unlock(&w->lock);
  return ok;
}

int trace_switch_read(int* thread_cache, const char* variable) {
  if (!thread_cache || !variable) return 0;
  if (*thread_cache == -1) {
    int saved = errno;
    const char* value = getenv(variable);
    *thread_cache = value && strcmp(value, "1") == 0 ? 1 : 0;
    errno = saved;
  }
  return *thread_cache;
}

int trace_switch_enabled(void) { return trace_switch_read(&t_timeseries_switch, "ZARN_PROFILE_TIMESERIES"); }

void trace_write_line(const char* format, ...) {
  int saved = errno;
  char line[TRACE_LINE_BYTES];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first formatting uses up args, so a copy is kept for the fallback that formats again in
  // full. A length of 1023 fits with its terminator, 1024 does not.
  va_copy(again, args);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0 || (size_t)n >= sizeof line) {
    vfprintf(stderr, format, again);
  } else if (!trace_writer_enqueue(line, (size_t)n)) {
    fwrite(line, 1, (size_t)n, stderr);
  }
  va_end(again);
  errno = saved;
}

void trace_stage_mark(const char* event, const char* stage) {
  if (!event || !stage || !trace_switch_enabled()) return;
  int saved = errno;
  uint64_t now = 0;
  // A failed clock reading still gives a line, with 0 as its time.
  if (monotonic_now_ns(&now) != 0) now = 0;
  trace_write_line("%s stage=%s monotonic_ns=%llu\n", event, stage, (unsigned long long)now);
  errno = saved;
}
