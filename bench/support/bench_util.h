// Small helpers the benchmarks share: the monotonic clock in seconds, the process's peak
// memory, and timing a shell command that the benchmark compares against. Temporary
// folders come from the test helpers (tests/support/files.h).
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

inline double bench_now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The process's peak resident size in KiB (Windows: its peak working set).
inline long bench_max_rss_kib() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS c = {};
  c.cb = sizeof c;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return -1;
  return (long)(c.PeakWorkingSetSize / 1024);
#else
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
#endif
}

// Seconds the command took, or -1 when it failed.
inline double bench_run_shell(const std::string& cmd) {
  double t0 = bench_now_s();
  int rc = system(cmd.c_str());
  double t1 = bench_now_s();
  return rc == 0 ? t1 - t0 : -1.0;
}

// Peak memory measured in a fresh process, so that nothing the benchmark itself built (the
// images, earlier runs) counts. The parent runs this program again with ZARN_BENCH_CHILD set
// to arg and only the benchmark `name` selected; that benchmark (registered by
// bench_child_register only in such a child) does its work once and reports its own peak.
inline const char* bench_child_arg(void) { return getenv("ZARN_BENCH_CHILD"); }

// In the child, after the work: the process's peak resident size on standard error.
inline void bench_child_report_peak(void) {
#if defined(_WIN32)
  long kib = bench_max_rss_kib();
#else
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f && fgets(line, sizeof line, f))
    if (strncmp(line, "VmHWM:", 6) == 0) kib = strtol(line + 6, nullptr, 10);
  if (f) fclose(f);
#endif
  fprintf(stderr, "ZARN_BENCH_PEAK_KIB=%ld\n", kib);
}

// In the parent: the child's peak in KiB, or -1 when it failed.
inline long bench_child_peak_kib(const std::string& name, const std::string& arg) {
#if defined(_WIN32)
  // The child inherits the variable; the command interpreter takes the quoted line whole.
  char exe[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
  if (n == 0 || n >= sizeof exe) return -1;
  if (_putenv_s("ZARN_BENCH_CHILD", arg.c_str()) != 0) return -1;
  std::string cmd = "\"\"" + std::string(exe) + "\" \"--benchmark_filter=^" + name + "(/|$)\" 2>&1 >NUL\"";
  FILE* p = _popen(cmd.c_str(), "r");
  _putenv_s("ZARN_BENCH_CHILD", "");
#else
  std::string cmd = "ZARN_BENCH_CHILD='" + arg + "' /proc/" + std::to_string((long)getpid()) +
                    "/exe --benchmark_filter='^" + name + "(/|$)' 2>&1 >/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
#endif
  if (!p) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof line, p))
    if (strncmp(line, "ZARN_BENCH_PEAK_KIB=", 20) == 0) kib = strtol(line + 20, nullptr, 10);
#if defined(_WIN32)
  return _pclose(p) == 0 ? kib : -1;
#else
  return pclose(p) == 0 ? kib : -1;
#endif
}
