// ns/op of the strict float helpers beside the same native operation, for three paths:
//   Exact     - the result needs no rounding, no flag is raised;
//   Flagged   - inexact, with the clean environment already flagged (the skip-raise path);
//   FirstRaise - inexact, with the flags cleared before every operation (the raise itself;
//                the Native twin clears the flags the same way, so the difference is the raise).
// Every operand passes through an empty asm on its way in, so both twins run one scalar
// operation per element: the compiler cannot vectorise the native loops.
// Run by hand on an idle machine: ./bench_host_float
#include <benchmark/benchmark.h>

#include <math.h>
#include <time.h>

#include "host/float/x87.h"
#include "host/float/x87_exp.h"
#include "host/float/x87_expr.h"

namespace {

void clear_flags() {
  uint32_t m = X87_MXCSR_CLEAN;
  __asm__ volatile("fnclex\n\tldmxcsr %0" : : "m"(m));
}

enum Path { EXACT, FLAGGED, FIRST_RAISE };

void setup(Path path) {
  x87_environment_init();
  if (path == FLAGGED) x87_raise_flags(X87_FLAG_ALL);
}

// Each benchmark streams over kN operands per iteration and reports ns_per_op, so that the
// loop overhead and the benchmark's own barriers are shared by the native twin.
const int kN = 256;

struct Operands {
  double reg[kN];  // register values
  float fa[kN], fb[kN];
};

// Exact: small integers, whose sums, products, stores and compares need no rounding.
// Otherwise operands whose results drop bits (denormal results for the store and the
// truncation, whose only flags come from the store; NaNs for the compare, whose only flag
// is invalid).
enum Kind { ADD, MUL, STORE, COMPARE, TO_INT };

void fill(Operands* o, Kind kind, Path p) {
  for (int i = 0; i < kN; i++) {
    if (p == EXACT) {
      o->reg[i] = (double)(i + 1);
      o->fa[i] = (float)(i + 1);
      o->fb[i] = (float)(3 * i + 2);
      continue;
    }
    switch (kind) {
      case ADD:
        o->reg[i] = 1.0 + (i + 1) * 0x1p-23;
        o->fb[i] = (float)((2 * i + 1) * 0x1p-30);
        break;
      case MUL:
        o->reg[i] = 1.0 + (2 * i + 1) * 0x1p-23;
        o->fb[i] = (float)(1.0 + (i + 3) * 0x1p-23);
        break;
      case STORE:
      case TO_INT:
        o->reg[i] = (i + 0.25) * 0x1p-149;
        break;
      case COMPARE:
        o->fa[i] = (float)i;
        o->fb[i] = __builtin_nanf("");
        break;
    }
    o->fa[i] = kind == COMPARE ? o->fa[i] : (float)o->reg[i];
  }
}

// An operand the compiler must treat as unknown, held in an SSE register.
template <class T>
inline T opaque(T v) {
  __asm__("" : "+x"(v));
  return v;
}

double monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

// ns_per_op is a plain number of nanoseconds (wall time of the whole loop over all operations).
template <Path P, class Fn>
void run(benchmark::State& state, Kind kind, Fn fn) {
  static Operands o;
  fill(&o, kind, P);
  setup(P);
  uint64_t acc = 0;
  double start = monotonic_ns();
  for (auto _ : state) {
    benchmark::DoNotOptimize(&o);
    for (int i = 0; i < kN; i++) {
      if (P == FIRST_RAISE) clear_flags();
      acc ^= fn(o, i);
    }
    benchmark::DoNotOptimize(acc);
  }
  double elapsed = monotonic_ns() - start;
  double ops = (double)state.iterations() * kN;
  state.counters["ns_per_op"] = benchmark::Counter(ops > 0 ? elapsed / ops : 0.0);
}

template <Path P> void BM_X87AddF32(benchmark::State& s) {
  run<P>(s, ADD, [](const Operands& o, int i) { return x87_bits64(x87_add_f32(opaque(o.reg[i]), opaque(o.fb[i]))); });
}
template <Path P> void BM_NativeAddF32(benchmark::State& s) {
  run<P>(s, ADD, [](const Operands& o, int i) { return (uint64_t)x87_bits32(opaque(o.fa[i]) + opaque(o.fb[i])); });
}
template <Path P> void BM_X87Mul(benchmark::State& s) {
  run<P>(s, MUL, [](const Operands& o, int i) { return x87_bits64(x87_mul(opaque(o.reg[i]), opaque(o.reg[kN - 1 - i]))); });
}
template <Path P> void BM_NativeMul(benchmark::State& s) {
  run<P>(s, MUL, [](const Operands& o, int i) { return (uint64_t)x87_bits32(opaque(o.fa[i]) * opaque(o.fa[kN - 1 - i])); });
}
template <Path P> void BM_X87StoreF32(benchmark::State& s) {
  run<P>(s, STORE, [](const Operands& o, int i) { return (uint64_t)x87_bits32(x87_store_f32(opaque(o.reg[i]))); });
}
template <Path P> void BM_NativeStoreF32(benchmark::State& s) {
  run<P>(s, STORE, [](const Operands& o, int i) { return (uint64_t)x87_bits32((float)opaque(o.reg[i])); });
}
template <Path P> void BM_X87CompareF32(benchmark::State& s) {
  run<P>(s, COMPARE, [](const Operands& o, int i) { return (uint64_t)x87_compare_f32(opaque(o.fa[i]), opaque(o.fb[i])); });
}
template <Path P> void BM_NativeCompareF32(benchmark::State& s) {
  run<P>(s, COMPARE, [](const Operands& o, int i) {
    float a = opaque(o.fa[i]), b = opaque(o.fb[i]);
    return (uint64_t)(b > a ? 0 : (a > b ? 2 : 1));
  });
}
template <Path P> void BM_X87ToInt(benchmark::State& s) {
  run<P>(s, TO_INT, [](const Operands& o, int i) { return (uint64_t)x87_to_int(opaque(o.reg[i])); });
}
template <Path P> void BM_NativeToInt(benchmark::State& s) {
  run<P>(s, TO_INT, [](const Operands& o, int i) { return (uint64_t)(int64_t)opaque(o.fa[i]); });
}

#define PATHS(name)                       \
  BENCHMARK_TEMPLATE(name, EXACT);        \
  BENCHMARK_TEMPLATE(name, FLAGGED);      \
  BENCHMARK_TEMPLATE(name, FIRST_RAISE)

PATHS(BM_X87AddF32);
PATHS(BM_NativeAddF32);
PATHS(BM_X87Mul);
PATHS(BM_NativeMul);
PATHS(BM_X87StoreF32);
PATHS(BM_NativeStoreF32);
PATHS(BM_X87CompareF32);
PATHS(BM_NativeCompareF32);
PATHS(BM_X87ToInt);
PATHS(BM_NativeToInt);

// ---- vectors, trigonometry and exponentials ------------------------------------------------

const float kMatrix[16] = {1, 0.5f, 0, 0, 0, 2, 0.25f, 0, 0, 0, 4, 0, 16, 0, 0.125f, 1};

void BM_X87Vec4Add(benchmark::State& state) {
  setup(FLAGGED);
  float a[4] = {1, 2, 3, 4}, b[4] = {0.1f, 0.2f, 0.3f, 0.4f}, out[4];
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    x87_vec4_add(out, a, b);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_X87Vec4Add);

void BM_X87Vec4MulMat4(benchmark::State& state) {
  setup(FLAGGED);
  float v[4] = {1, 2, 3, 0.5f}, out[4];
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    x87_vec4_mul_mat4(out, v, kMatrix);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_X87Vec4MulMat4);

void BM_X87Mat4MulVec4(benchmark::State& state) {
  setup(FLAGGED);
  float v[4] = {1.1f, 2.3f, 3.7f, 0.5f}, out[4];
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    x87_mat4_mul_vec4(out, v, kMatrix);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_X87Mat4MulVec4);

void BM_X87Vec3Dot(benchmark::State& state) {
  setup(FLAGGED);
  float p[3] = {1.1f, 2.3f, 3.7f}, q[3] = {0.3f, -0.7f, 1.9f};
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(x87_vec3_dot(p, q));
  }
}
BENCHMARK(BM_X87Vec3Dot);

void BM_X87SinF32(benchmark::State& state) {
  setup(FLAGGED);
  float x = 0.7f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(x87_sin_f32(x));
  }
}
BENCHMARK(BM_X87SinF32);

void BM_NativeSinF32(benchmark::State& state) {
  setup(FLAGGED);
  float x = 0.7f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(sinf(x));
  }
}
BENCHMARK(BM_NativeSinF32);

void BM_X87CosF32(benchmark::State& state) {
  setup(FLAGGED);
  float x = 0.7f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(x87_cos_f32(x));
  }
}
BENCHMARK(BM_X87CosF32);

void BM_X87SincosF32(benchmark::State& state) {
  setup(FLAGGED);
  float x = 0.7f, c, s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(x87_sincos_f32(x, &c, &s));
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_X87SincosF32);

void BM_X87ExpF32(benchmark::State& state) {
  setup(FLAGGED);
  float x = 1.3f, out;
  int status;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(x87_exp_f32(x, &out, &status));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_X87ExpF32);

void BM_NativeExpF32(benchmark::State& state) {
  setup(FLAGGED);
  float x = 1.3f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(expf(x));
  }
}
BENCHMARK(BM_NativeExpF32);

void BM_X87MillibelsToGain(benchmark::State& state) {
  setup(FLAGGED);
  int32_t level = -1234;
  float out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(x87_millibels_to_gain(level, &out));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_X87MillibelsToGain);

}  // namespace
