// A small stand-in for the benchmark library's interface, for the builds where the library
// itself is missing (the Windows cross build): the same benchmark sources build and run,
// and print each benchmark's time per iteration and counters. Only the parts the
// benchmarks here use: fixed or growing iteration counts, arguments, threads, counters.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace benchmark {

// One thread's run: the runner fills in the iteration count and arguments, the benchmark loops
// over it and leaves its results in the public fields, and the runner reads them afterwards.
class State {
 public:
  State(int64_t max_iterations, std::vector<int64_t> args, int thread_index, int threads)
      : max_(max_iterations), args_(args), thread_index_(thread_index), threads_(threads) {}

  // A value with a constructor of its own, so that "for (auto _ : state)" warns of nothing.
  struct Value {
    Value() {}
    ~Value() {}
  };
  // The remaining count lives here and the comparison ignores its argument: a count of 3 runs the
  // body three times. error_ is read once, in begin, so an error set before the loop skips it
  // entirely, while one set in the body lets the remaining iterations run.
  struct Iterator {
    State* state;
    int64_t left;
    bool operator!=(const Iterator&) const { return left > 0; }
    void operator++() { --left; }
    Value operator*() const { return Value(); }
  };
  Iterator begin() { return Iterator{this, error_ ? 0 : max_}; }
  Iterator end() { return Iterator{this, 0}; }
  // Unlike the iterator, this checks error_ on each call, so an error ends the loop at the next
  // test.
  bool KeepRunning() {
    if (error_ || done_ >= max_) return false;
    ++done_;
    return true;
  }

  int64_t range(size_t i = 0) const { return i < args_.size() ? args_[i] : 0; }
  // The planned count, not the progress made, so it reads the same before, during and after the
  // loop.
  int64_t iterations() const { return max_; }
  int thread_index() const { return thread_index_; }
  int threads() const { return threads_; }
  void SetItemsProcessed(int64_t n) { items_ = n; }
  void SetBytesProcessed(int64_t n) { bytes_ = n; }
  void SetLabel(const std::string& label) { label_ = label; }
  void SkipWithError(const char* message) {
    error_ = true;
    message_ = message ? message : "";
  }
  // Does nothing: the runner times the whole function, so work between pause and resume is
  // included.
  void PauseTiming() {}
  void ResumeTiming() {}

  std::map<std::string, double> counters;
  int64_t items_ = 0;
  int64_t bytes_ = 0;
  bool error_ = false;
  std::string message_;
  std::string label_;

 private:
  int64_t max_;
  int64_t done_ = 0;
  std::vector<int64_t> args_;
  int thread_index_;
  int threads_;
};

typedef void (*Function)(State&);

// Setters return this so that calls chain, and each Arg adds a separate run: Arg(8)->Arg(64) makes
// the sets {8} and {64}.
class Benchmark {
 public:
  Benchmark(const char* name, Function fn) : name_(name), fn_(fn) {}
  Benchmark* Arg(int64_t a) {
    arg_sets_.push_back({a});
    return this;
  }
  Benchmark* Args(const std::vector<int64_t>& a) {
    arg_sets_.push_back(a);
    return this;
  }
  // The last value is included: 0, 4, 2 gives 0, 2 and 4. The step must be positive for the loop
  // to end.
  Benchmark* DenseRange(int64_t first, int64_t last, int64_t step = 1) {
    for (int64_t a = first; a <= last; a += step) arg_sets_.push_back({a});
    return this;
  }
  Benchmark* Iterations(int64_t n) {
    iterations_ = n;
    return this;
  }
  Benchmark* Threads(int n) {
    threads_ = n;
    return this;
  }
  // This and the next two are accepted so that the same chains compile, but they change nothing.
  Benchmark* UseRealTime() { return this; }
  Benchmark* MeasureProcessCPUTime() { return this; }
  Benchmark* Unit(int) { return this; }

  std::string name_;
  Function fn_;
  std::vector<std::vector<int64_t>> arg_sets_;
  int64_t iterations_ = 0;
  int threads_ = 1;
};

Benchmark* RegisterBenchmarkInternal(Benchmark* b);

// Emits no instruction, but the compiler must produce the value and assume memory is read and
// written.
template <class T>
inline void DoNotOptimize(T const& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}
template <class T>
inline void DoNotOptimize(T& value) {
  asm volatile("" : "+r,m"(value) : : "memory");
}
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

// Unscoped, because Unit takes an int and relies on the implicit conversion.
enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

}  // namespace benchmark

// The extra step lets __COUNTER__ expand to its number before ## joins the pieces.
#define ZARN_BENCH_CONCAT2(a, b) a##b
#define ZARN_BENCH_CONCAT(a, b) ZARN_BENCH_CONCAT2(a, b)
// Registers during static initialization, before main. The expansion ends in an open expression so
// that ->Arg(...) can follow it.
#define BENCHMARK(fn)                                                               \
  static ::benchmark::Benchmark* ZARN_BENCH_CONCAT(zarn_bench_, __COUNTER__) [[maybe_unused]] = \
      ::benchmark::RegisterBenchmarkInternal(new ::benchmark::Benchmark(#fn, fn))
#define BENCHMARK_TEMPLATE(fn, ...)                                                 \
  static ::benchmark::Benchmark* ZARN_BENCH_CONCAT(zarn_bench_, __COUNTER__) [[maybe_unused]] = \
      ::benchmark::RegisterBenchmarkInternal(                                       \
          new ::benchmark::Benchmark(#fn "<" #__VA_ARGS__ ">", fn<__VA_ARGS__>))
