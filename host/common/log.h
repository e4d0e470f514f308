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

// A family of records of one prefix whose kinds are capped each on its own: a record past
// its kind's cap is counted, and the report prints one line per kind that dropped any,
// "<prefix> stage=<kind name> dropped=<count>". A family is a static object:
//   LogCapFamily f = {"PREFIX", names, kind count, ZARN_LOG_CAP_MOST, {}, {}};
enum : uint32_t { LOG_CAP_FAMILY_KINDS = 8 };

struct LogCapFamily {
  const char* prefix;
  const char* const* names;  // one per kind
  uint32_t kinds;            // at most LOG_CAP_FAMILY_KINDS
  uint32_t limit;
  LogCap caps[LOG_CAP_FAMILY_KINDS];
  std::atomic<uint64_t> dropped[LOG_CAP_FAMILY_KINDS];
};

// 1 while the kind has lines left (and uses one); 0 once spent (the record is counted) or
// for a kind outside the family.
int log_cap_family_take(LogCapFamily* family, uint32_t kind);
// The records of a kind dropped since the last report (0 outside the family).
uint64_t log_cap_family_dropped(const LogCapFamily* family, uint32_t kind);
// One line per kind with dropped records; their counts start over.
void log_cap_family_report(LogCapFamily* family);
// The caps and counts start over (for tests).
void log_cap_family_reset(LogCapFamily* family);

// Once-per-object records: the object keeps a flag word; the first call takes it.
int log_once_take(std::atomic<uint32_t>* flag);

// A record capped by a counter of its own call site.
#define ZARN_LOG_CAPPED(limit, ...)                      \
  do {                                                   \
    static LogCap zarn_log_cap_;                         \
    if (log_cap_take(&zarn_log_cap_, (limit))) zarn_log(__VA_ARGS__); \
  } while (0)
