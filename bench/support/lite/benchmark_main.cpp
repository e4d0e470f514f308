// The runner of the stand-in benchmark interface: every registered benchmark (or those
// whose name contains one of the '|'-separated words of --benchmark_filter=), each
// argument set, on its threads;
// an iteration count doubles until a run takes a fifth of a second unless it is fixed.
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "benchmark/benchmark.h"

namespace benchmark {

namespace {
// Built on first use, because registrations run from other sources' static initializers, whose
// order across sources is not fixed.
std::vector<Benchmark*>& registry() {
  static std::vector<Benchmark*> all;
  return all;
}

// The clock covers the whole function, its setup included, and thread starts and joins when there
// are several. Only thread 0's State is handed back, so the reported counters, items and error are
// that thread's.
double run_once(Benchmark* b, const std::vector<int64_t>& args, int64_t iterations, State* first) {
  std::vector<State> states;
  for (int t = 0; t < b->threads_; ++t) states.emplace_back(iterations, args, t, b->threads_);
  auto start = std::chrono::steady_clock::now();
  if (b->threads_ == 1) {
    b->fn_(states[0]);
  } else {
    std::vector<std::thread> threads;
    // t is captured by value because the loop goes on changing it while the threads run.
    for (int t = 0; t < b->threads_; ++t) threads.emplace_back([&, t] { b->fn_(states[t]); });
    for (auto& th : threads) th.join();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *first = states[0];
  return seconds;
}
}  // namespace

Benchmark* RegisterBenchmarkInternal(Benchmark* b) {
  registry().push_back(b);
  return b;
}

}  // namespace benchmark

namespace {
// Words are plain substrings, not patterns: "55|107" selects BM_Native55 and BM_Native107. Empty
// words are skipped, so a lone "|" selects nothing, while an empty filter selects everything.
bool matches(const std::string& name, const char* filter) {
  if (!filter[0]) return true;
  std::string f = filter;
  size_t start = 0;
  for (;;) {
    size_t bar = f.find('|', start);
    std::string word = f.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (!word.empty() && name.find(word) != std::string::npos) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}
}  // namespace

int main(int argc, char** argv) {
  const char* filter = "";
  for (int i = 1; i < argc; ++i) {
    if (strncmp(argv[i], "--benchmark_filter=", 19) == 0) filter = argv[i] + 19;
  }
  printf("%-52s %14s %12s  %s\n", "Benchmark", "Time/iter", "Iterations", "Counters");
  for (benchmark::Benchmark* b : benchmark::registry()) {
    std::vector<std::vector<int64_t>> sets = b->arg_sets_;
    // A benchmark without arguments still needs one pass, with an empty set.
    if (sets.empty()) sets.push_back({});
    for (const auto& args : sets) {
      std::string name = b->name_;
      for (int64_t a : args) name += "/" + std::to_string(a);
      if (b->threads_ > 1) name += "/threads:" + std::to_string(b->threads_);
      if (!matches(name, filter)) continue;
      int64_t n = b->iterations_ ? b->iterations_ : 1;
      benchmark::State last(0, {}, 0, 1);
      double seconds = 0;
      for (;;) {
        seconds = benchmark::run_once(b, args, n, &last);
        // The upper limit on n ends the search for a body too short to ever reach the time.
        if (b->iterations_ || last.error_ || seconds >= 0.2 || n >= (int64_t)1 << 40) break;
        // At 1 us per iteration, n grows tenfold up to 100,000 (0.1 s), then doubles to 200,000
        // (0.2 s) and stops.
        n *= seconds < 0.02 ? 10 : 2;
      }
      if (last.error_) {
        printf("%-52s ERROR: %s\n", name.c_str(), last.message_.c_str());
        continue;
      }
      // Wall time over one thread's count: 0.2 s for 200,000 iterations prints 1000 ns.
      double per = seconds / (double)n * 1e9;
      printf("%-52s %11.0f ns %12lld ", name.c_str(), per, (long long)n);
      for (const auto& c : last.counters) printf(" %s=%g", c.first.c_str(), c.second);
      // Thread 0's items stand for every thread's, so the rate is right when each thread reports
      // an equal share of its own.
      if (last.items_) printf(" items/s=%g", (double)last.items_ * b->threads_ / seconds);
      if (last.bytes_) printf(" bytes/s=%g", (double)last.bytes_ * b->threads_ / seconds);
      printf("\n");
      fflush(stdout);
    }
  }
  return 0;
}
