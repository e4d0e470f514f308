// The benchmarks' runner: the calling thread takes the game threads' float environment
// before any benchmark runs, so the strict float helpers take the path they take in the
// product (an unowned thread reads the status registers before every raise, several times
// slower) and no figure depends on which benchmark ran first. A benchmark run on threads of
// its own (Threads(n)) or one that spawns threads calls x87_environment_init() on each.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/float/x87_env.h"

int main(int argc, char** argv) {
  // An instrumenting emulator (an instruction counter) may not keep flush-to-zero, so the
  // environment reads back unclean and the helpers would count the unowned path. With
  // ZARN_BENCH_OWNED=1 the thread is taken as owned all the same, so the counts follow the
  // product's path; never set for figures judged against a budget on the machine itself.
  if (!x87_environment_init()) {
    const char* owned = getenv("ZARN_BENCH_OWNED");
    if (owned && strcmp(owned, "1") == 0) {
      x87_known_flags = X87_KNOWN_OWNED;
      fprintf(stderr, "bench_main float_environment=unclean taken_as=owned\n");
    } else {
      fprintf(stderr, "bench_main float_environment=unclean figures=unowned_path\n");
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
