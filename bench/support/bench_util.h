// Small helpers the benchmarks share: the monotonic clock in seconds, the process's peak
// memory, and timing a shell command that the benchmark compares against. Temporary
// folders come from the test helpers (tests/support/files.h).
#pragma once

#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <string>

inline double bench_now_s() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

inline long bench_max_rss_kib() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Seconds the command took, or -1 when it failed.
inline double bench_run_shell(const std::string& cmd) {
  double t0 = bench_now_s();
  int rc = system(cmd.c_str());
  double t1 = bench_now_s();
  return rc == 0 ? t1 - t0 : -1.0;
}
