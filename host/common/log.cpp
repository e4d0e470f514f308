/*
 * Writes one-line records to standard error and limits how often they repeat. zarn_log formats
 * into a stack buffer and goes to the heap for long text. The caps are relaxed atomic counters
 * that threads may share; a family adds a count of what was dropped, which its report prints and
 * clears.
 */
#include "host/common/log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

void zarn_log(const char* format, ...) {
  char local[1024];
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first vsnprintf uses up args; the heap pass needs its own copy.
  va_copy(copy, args);
  int n = vsnprintf(local, sizeof local - 1, format, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return;
  }
  char* text = local;
  // Up to 1022 characters fit with room for the newline; 1023 go to the heap.
  if ((size_t)n >= sizeof local - 1) {
    text = (char*)malloc((size_t)n + 2);
    if (!text) {
      va_end(copy);
      fwrite(local, 1, sizeof local - 2, stderr);
      fputc('\n', stderr);
      return;
    }
    vsnprintf(text, (size_t)n + 1, format, copy);
  }
  va_end(copy);
  if (n == 0 || text[n - 1] != '\n') text[n++] = '\n';
  fwrite(text, 1, (size_t)n, stderr);
  if (text != local) free(text);
}

int log_cap_take(LogCap* cap, uint32_t limit) {
  uint32_t seen = cap->used.load(std::memory_order_relaxed);
  while (seen < limit) {
    // A failed exchange reloads seen, so the limit is tested again and used never passes it here.
    if (cap->used.compare_exchange_weak(seen, seen + 1, std::memory_order_relaxed)) return 1;
  }
  return 0;
}

namespace {
uint32_t family_kinds(const LogCapFamily* f) {
  return f->kinds < LOG_CAP_FAMILY_KINDS ? f->kinds : LOG_CAP_FAMILY_KINDS;
}
}  // namespace

int log_cap_family_take(LogCapFamily* f, uint32_t kind) {
  if (kind >= family_kinds(f)) return 0;
  if (log_cap_take(&f->caps[kind], f->limit)) return 1;
  f->dropped[kind].fetch_add(1, std::memory_order_relaxed);
  return 0;
}

uint64_t log_cap_family_dropped(const LogCapFamily* f, uint32_t kind) {
  return kind < family_kinds(f) ? f->dropped[kind].load(std::memory_order_relaxed) : 0;
}

void log_cap_family_report(LogCapFamily* f) {
  for (uint32_t k = 0; k < family_kinds(f); ++k) {
    // Reads and clears in one step, so a drop counted just after goes into the next report.
    const uint64_t n = f->dropped[k].exchange(0, std::memory_order_relaxed);
    if (n) zarn_log("%s stage=%s dropped=%llu\n", f->prefix, f->names[k], (unsigned long long)n);
  }
}

void log_cap_family_reset(LogCapFamily* f) {
  for (uint32_t k = 0; k < LOG_CAP_FAMILY_KINDS; ++k) {
    f->caps[k].used.store(0, std::memory_order_relaxed);
    f->dropped[k].store(0, std::memory_order_relaxed);
  }
}

int log_once_take(std::atomic<uint32_t>* flag) {
  // Of several racing callers only one sees the 0.
  return flag->exchange(1, std::memory_order_relaxed) == 0 ? 1 : 0;
}
