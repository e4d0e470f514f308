// One-line failure records on standard error, and the caps that keep noisy ones quiet.
#pragma once

#include <stdint.h>

#include <atomic>

// The format check of a printf-like function. On MinGW-w64 "printf" checks against the
// formats of the system's msvcrt.dll, but the Windows build formats with MinGW-w64's own
// C99 printf family (__USE_MINGW_ANSI_STDIO), which knows "%zu" and "%lld".
#if defined(__MINGW32__)
#define ZARN_PRINTF_FORMAT(format_arg, first_arg) __attribute__((format(gnu_printf, format_arg, first_arg)))
#else
#define ZARN_PRINTF_FORMAT(format_arg, first_arg) __attribute__((format(printf, format_arg, first_arg)))
#endif

// Formats one record and writes it with a single write, so lines from different threads
// never interleave. A missing final newline is added.
void zarn_log(const char* format, ...) ZARN_PRINTF_FORMAT(1, 2);

// Standard caps of repeated records: some records stop after 16 lines, most after 32.
enum : uint32_t { ZARN_LOG_CAP_FEW = 16, ZARN_LOG_CAP_MOST = 32 };

struct LogCap {
  std::atomic<uint32_t> used;
};

// 1 while the cap has lines left (and uses one), 0 once it is spent.
int log_cap_take(LogCap* cap, uint32_t limit);

// Once-per-object records: the object keeps a flag word; the first call takes it.
int log_once_take(std::atomic<uint32_t>* flag);

// A record capped by a counter of its own call site.
#define ZARN_LOG_CAPPED(limit, ...)                      \
  do {                                                   \
    static LogCap zarn_log_cap_;                         \
    if (log_cap_take(&zarn_log_cap_, (limit))) zarn_log(__VA_ARGS__); \
  } while (0)
