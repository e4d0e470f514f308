// The strict float helpers beside the same native float code, timed in pairs: every
// iteration runs the helper's loop and its native twin's loop over the same operands, so
// both see the same machine state, and the counters give nanoseconds per operation of each
// and their ratio (x87_ns / native_ns). Operands are drawn at random over a range.
//
// Paths of the scalar operations:
//   Exact      - results that need no rounding, so no flag is raised;
//   Flagged    - inexact results on a thread whose inexact flag is already set (the common
//                case of game arithmetic);
//   FirstRaise - the first inexact result after the flags were cleared once, timed as a block
//                of operations right after the clear; first_raise_ns is the block's cost
//                beyond the same block with the flag already set, plus one operation. The
//                arithmetic kinds run as dependent chains in both twins (see x87_chain), so
//                native_ns is one operation's latency, not a throughput figure.
// RaiseFloor - what one instruction costs that sets the precision flag in a unit whose flags
//              were just cleared: the part of a first raise no helper code can avoid.
// Every operand passes through an empty asm on its way in, so both twins run one scalar
// operation per element: the compiler cannot vectorise the native loops.
// Run by hand on an idle machine, pinned to one core: taskset -c 2 ./bench_host_float
#include <benchmark/benchmark.h>

#include <math.h>
#include <time.h>

#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_exp.h"
#include "host/float/x87_expr.h"
#include "tests/support/split_mix.h"

namespace {

inline uint64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

// An operand the compiler must treat as unknown, held in an SSE register.
template <class T>
inline T opaque(T v) {
  __asm__("" : "+x"(v));
  return v;
}

struct Rng : SplitMix64 {
  explicit Rng(uint64_t seed) : SplitMix64{seed} {}
  // A float with a random 24-bit significand and sign, magnitude 2^lo .. below 2^hi.
  float f(int lo, int hi) {
    uint64_t r = next();
    int e = lo + (int)(r % (uint64_t)(hi - lo));
    uint32_t bits = ((r >> 32) & 0x80000000u) | ((uint32_t)(e + 127) << 23) | (uint32_t)((r >> 8) & 0x7FFFFF);
    return x87_from_bits32(bits);
  }
  // A small integer 1 .. n.
  int small(int n) { return 1 + (int)(next() % (uint64_t)n); }
};

const int kN = 256;     // operations per loop
const int kBlock = 16;  // operations timed after one clear

enum Kind { ADD, SUB, MUL, DIV, SQRT, STORE, COMPARE, TO_INT };
enum Path { EXACT, FLAGGED, FIRST_RAISE };

struct Operands {
  double ra[kN], rb[kN];  // register values
  float fa[kN], fb[kN];   // the same as floats
};

// Exact: small integers (and multiples, and squares) whose results fit 24 bits. Otherwise
// floats over 2^-8 .. 2^8, whose results drop bits; denormal results for the store and the
// truncation (their only flags come from the store); NaNs for the compare (invalid).
void fill(Operands* o, Kind kind, Path path) {
  Rng rng{0x5EED0000ull + (uint64_t)kind * 7 + (uint64_t)path};
  for (int i = 0; i < kN; i++) {
    float a, b;
    if (path == EXACT) {
      int x = rng.small(2048), y = rng.small(2048);
      a = (float)x;
      b = (float)y;
      if (kind == DIV) {
        b = (float)rng.small(4096);
        a = (float)(x * (int)b);  // quotient x
      }
      if (kind == SQRT) a = (float)(x * x);
    } else if (kind == STORE || kind == TO_INT) {
      a = b = 0.0f;
      o->ra[i] = (double)rng.small(1 << 20) * 0x1p-171;  // below 2^-149: rounded to a denormal
      o->fa[i] = (float)rng.small(1 << 20);
      continue;
    } else if (kind == COMPARE) {
      a = rng.f(-8, 8);
      b = __builtin_nanf("");
    } else {
      a = rng.f(-8, 8);
      b = rng.f(-8, 8);
      if (kind == SQRT) a = fabsf(a);
    }
    o->fa[i] = a;
    o->fb[i] = b;
    o->ra[i] = (double)a;
    o->rb[i] = (double)b;
  }
}

// One operation of each twin on element i, as bits folded into the checksum.
uint64_t x87_op(Kind kind, const Operands& o, int i) {
  switch (kind) {
    case ADD: return x87_bits64(x87_add_f32(opaque(o.ra[i]), opaque(o.fb[i])));
    case SUB: return x87_bits64(x87_sub(opaque(o.ra[i]), opaque(o.rb[i])));
    case MUL: return x87_bits64(x87_mul(opaque(o.ra[i]), opaque(o.rb[i])));
    case DIV: return x87_bits64(x87_div_f32(opaque(o.ra[i]), opaque(o.fb[i])));
    case SQRT: return x87_bits64(x87_sqrt(opaque(o.ra[i])));
    case STORE: return x87_bits32(x87_store_f32(opaque(o.ra[i])));
    case COMPARE: return (uint64_t)x87_compare_f32(opaque(o.fa[i]), opaque(o.fb[i]));
    case TO_INT: return (uint64_t)x87_to_int(opaque(o.ra[i]));
  }
  return 0;
}

uint64_t native_op(Kind kind, const Operands& o, int i) {
  switch (kind) {
    case ADD: return x87_bits32(opaque(o.fa[i]) + opaque(o.fb[i]));
    case SUB: return x87_bits32(opaque(o.fa[i]) - opaque(o.fb[i]));
    case MUL: return x87_bits32(opaque(o.fa[i]) * opaque(o.fb[i]));
    case DIV: return x87_bits32(opaque(o.fa[i]) / opaque(o.fb[i]));
    case SQRT: return x87_bits32(sqrtf(opaque(o.fa[i])));
    case STORE: return x87_bits32((float)opaque(o.ra[i]));
    case COMPARE: {
      float a = opaque(o.fa[i]), b = opaque(o.fb[i]);
      return (uint64_t)(b > a ? 0 : (a > b ? 2 : 1));
    }
    case TO_INT: return (uint64_t)(int64_t)opaque(o.fa[i]);
  }
  return 0;
}

// The kind is a template argument so that each loop is compiled for one operation.
template <Kind K>
uint64_t x87_loop(const Operands& o, int n) {
  uint64_t acc = 0;
  for (int i = 0; i < n; i++) acc ^= x87_op(K, o, i);
  return acc;
}
template <Kind K>
uint64_t native_loop(const Operands& o, int n) {
  uint64_t acc = 0;
  for (int i = 0; i < n; i++) acc ^= native_op(K, o, i);
  return acc;
}

void report(benchmark::State& state, double x87_ns, double native_ns) {
  state.counters["x87_ns"] = x87_ns;
  state.counters["native_ns"] = native_ns;
  state.counters["ratio"] = native_ns > 0 ? x87_ns / native_ns : 0.0;
}

template <Kind K, Path P>
void BM_Scalar(benchmark::State& state) {
  static Operands o;
  fill(&o, K, P);
  x87_environment_init();
  if (P != EXACT) x87_raise_flags(X87_FLAG_ALL);
  uint64_t acc = 0, x87_total = 0, native_total = 0, ops = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&o);
    uint64_t t0 = now_ns();
    acc ^= x87_loop<K>(o, kN);
    uint64_t t1 = now_ns();
    acc ^= native_loop<K>(o, kN);
    uint64_t t2 = now_ns();
    x87_total += t1 - t0;
    native_total += t2 - t1;
    ops += kN;
  }
  benchmark::DoNotOptimize(acc);
  report(state, (double)x87_total / (double)ops, (double)native_total / (double)ops);
  x87_environment_init();
}

// The arithmetic kinds as a dependent chain: each result is the next left operand (the
// square root's next operand), so both twins pay each operation's latency, which is what one
// operation costs where its result is needed next. The other kinds have no such chain and
// run independent operations in both twins.
template <Kind K>
double x87_chain(const Operands& o, int n) {
  double r = o.ra[0];
  for (int i = 0; i < n; i++) {
    switch (K) {
      case ADD: r = x87_add_f32(r, opaque(o.fb[i])); break;
      case SUB: r = x87_sub(r, opaque(o.rb[i])); break;
      case MUL: r = x87_mul(r, opaque(o.rb[i])); break;
      case DIV: r = x87_div_f32(r, opaque(o.fb[i])); break;
      case SQRT: r = x87_sqrt(r); break;
      default: break;
    }
  }
  return r;
}
template <Kind K>
float native_chain(const Operands& o, int n) {
  float r = o.fa[0];
  for (int i = 0; i < n; i++) {
    switch (K) {
      case ADD: r = r + opaque(o.fb[i]); break;
      case SUB: r = r - opaque(o.fb[i]); break;
      case MUL: r = r * opaque(o.fb[i]); break;
      case DIV: r = r / opaque(o.fb[i]); break;
      case SQRT: r = sqrtf(r); break;
      default: break;
    }
  }
  return r;
}
constexpr bool chained(Kind k) { return k == ADD || k == SUB || k == MUL || k == DIV || k == SQRT; }

template <Kind K>
uint64_t x87_block(const Operands& o, int n) {
  if constexpr (chained(K)) return x87_bits64(x87_chain<K>(o, n));
  return x87_loop<K>(o, n);
}
template <Kind K>
uint64_t native_block(const Operands& o, int n) {
  if constexpr (chained(K)) return x87_bits32(native_chain<K>(o, n));
  return native_loop<K>(o, n);
}

template <Kind K>
void BM_FirstRaise(benchmark::State& state) {
  static Operands o;
  fill(&o, K, FIRST_RAISE);
  if (chained(K)) {
    // Factors and divisors near 1 keep a chain of products inside the normal range.
    for (int i = 0; i < kN; i++) {
      if (K == MUL || K == DIV) o.fb[i] = x87_from_bits32((x87_bits32(o.fb[i]) & 0x807FFFFFu) | 0x3F800000u);
      o.rb[i] = (double)o.fb[i];
    }
  }
  uint64_t acc = 0, after_clear = 0, flagged = 0, native_total = 0, blocks = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&o);
    x87_environment_init();  // the one clear, outside the timed blocks
    uint64_t t0 = now_ns();
    acc ^= x87_block<K>(o, kBlock);  // the first operation raises
    uint64_t t1 = now_ns();
    acc ^= x87_block<K>(o, kBlock);  // the same block, flag set
    uint64_t t2 = now_ns();
    acc ^= native_block<K>(o, kN);
    uint64_t t3 = now_ns();
    after_clear += t1 - t0;
    flagged += t2 - t1;
    native_total += t3 - t2;
    blocks++;
  }
  benchmark::DoNotOptimize(acc);
  double b = (double)(blocks ? blocks : 1);
  double flagged_op = (double)flagged / b / kBlock;
  double first = ((double)after_clear - (double)flagged) / b + flagged_op;
  state.counters["first_raise_ns"] = first;
  state.counters["flagged_ns"] = flagged_op;
  state.counters["native_ns"] = (double)native_total / b / kN;
  state.counters["ratio"] = first / ((double)native_total / b / kN);
  x87_environment_init();
}

#define SCALAR(kind)                              \
  BENCHMARK_TEMPLATE(BM_Scalar, kind, EXACT);     \
  BENCHMARK_TEMPLATE(BM_Scalar, kind, FLAGGED);   \
  BENCHMARK_TEMPLATE(BM_FirstRaise, kind)

SCALAR(ADD);
SCALAR(SUB);
SCALAR(MUL);
SCALAR(DIV);
SCALAR(SQRT);
SCALAR(STORE);
SCALAR(COMPARE);
SCALAR(TO_INT);

// ---- what setting a flag costs the processor -------------------------------------------------
//
// The floor under a first raise: one instruction sets the precision flag in one unit right
// after that unit's flags were cleared; raise_ns is its cost beyond the same clear followed
// by an exact instruction of the same unit.

const float kOneF = 1.0f, kThreeF = 3.0f, kHalfF = 0.5f, kTinyF = 0x1p-100f;
const double kLongD = 1.0 + 0x1p-40;  // exact in the x87 unit, inexact as a float
const uint32_t kCleanMxcsr = X87_MXCSR_CLEAN;
unsigned char g_env_with_pe[28];  // an x87 environment with the precision flag set

__attribute__((noinline)) void clear_x87() { __asm__ volatile("fnclex" ::: "memory"); }
__attribute__((noinline)) void clear_sse() { __asm__ volatile("ldmxcsr %0" : : "m"(kCleanMxcsr) : "memory"); }
__attribute__((noinline)) void x87_exact() {
  float f;
  __asm__ volatile("flds %1\n\tfstps %0" : "=m"(f) : "m"(kOneF) : "st", "memory");
}
__attribute__((noinline)) void x87_fdiv() {
  __asm__ volatile("flds %0\n\tfdivs %1\n\tfstp %%st(0)" : : "m"(kOneF), "m"(kThreeF) : "st", "memory");
}
__attribute__((noinline)) void x87_fadd() {
  __asm__ volatile("flds %0\n\tfadds %1\n\tfstp %%st(0)" : : "m"(kOneF), "m"(kTinyF) : "st", "memory");
}
__attribute__((noinline)) void x87_fstps() {
  float f;
  __asm__ volatile("fldl %1\n\tfstps %0" : "=m"(f) : "m"(kLongD) : "st", "memory");
}
__attribute__((noinline)) void x87_fistp() {
  int32_t i;
  __asm__ volatile("flds %1\n\tfistpl %0" : "=m"(i) : "m"(kHalfF) : "st", "memory");
}
__attribute__((noinline)) void x87_frndint() {
  __asm__ volatile("flds %0\n\tfrndint\n\tfstp %%st(0)" : : "m"(kHalfF) : "st", "memory");
}
__attribute__((noinline)) void x87_fldenv() { __asm__ volatile("fldenv %0" : : "m"(g_env_with_pe) : "memory"); }
__attribute__((noinline)) void sse_exact() {
  float x = kOneF;
  __asm__ volatile("addss %1, %0" : "+x"(x) : "x"(kOneF) : "memory");
}
__attribute__((noinline)) void sse_divss() {
  float x = kOneF;
  __asm__ volatile("divss %1, %0" : "+x"(x) : "x"(kThreeF) : "memory");
}
__attribute__((noinline)) void sse_addss() {
  float x = kOneF;
  __asm__ volatile("addss %1, %0" : "+x"(x) : "x"(kTinyF) : "memory");
}

struct RaiseCase {
  void (*clear)();
  void (*exact)();
  void (*raise)();
};
const RaiseCase kRaiseCases[] = {
    {clear_x87, x87_exact, x87_fdiv},  {clear_x87, x87_exact, x87_fadd},    {clear_x87, x87_exact, x87_fstps},
    {clear_x87, x87_exact, x87_fistp}, {clear_x87, x87_exact, x87_frndint}, {clear_x87, x87_exact, x87_fldenv},
    {clear_sse, sse_exact, sse_divss}, {clear_sse, sse_exact, sse_addss},
};

void BM_RaiseFloor(benchmark::State& state) {
  const RaiseCase& c = kRaiseCases[state.range(0)];
  x87_environment_init();
  x87_fstps();
  __asm__ volatile("fnstenv %0\n\tfldenv %0" : "=m"(g_env_with_pe) : : "memory");
  const int kReps = 64;
  uint64_t raising = 0, exact = 0, rounds = 0;
  for (auto _ : state) {
    uint64_t t0 = now_ns();
    for (int i = 0; i < kReps; i++) {
      c.clear();
      c.raise();
    }
    uint64_t t1 = now_ns();
    for (int i = 0; i < kReps; i++) {
      c.clear();
      c.exact();
    }
    uint64_t t2 = now_ns();
    raising += t1 - t0;
    exact += t2 - t1;
    rounds += kReps;
  }
  state.counters["raise_ns"] = ((double)raising - (double)exact) / (double)(rounds ? rounds : 1);
  state.counters["clear_ns"] = (double)exact / (double)(rounds ? rounds : 1);
  x87_environment_init();  // the flags were cleared behind the helpers
}
// x87: fdiv, fadd, fstps, fistp, frndint, fldenv; SSE: divss, addss.
BENCHMARK(BM_RaiseFloor)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(5)->Arg(6)->Arg(7);

// ---- members of many steps, with native twins in the same order ----------------------------

const int kM = 64;  // inputs per loop

struct Vectors {
  float v[kM][4];
  float m[kM][16];
  float x[kM];      // angles and exponents
  float pos[kM];    // logarithm and power bases, 2^-8 .. 2^8
  float unit[kM];   // arc cosine and sine operands, magnitude below 1
  int32_t level[kM];
};

void fill_vectors(Vectors* d) {
  Rng rng{0xFEEDull};
  for (int i = 0; i < kM; i++) {
    for (float& f : d->v[i]) f = rng.f(-6, 6);
    for (float& f : d->m[i]) f = rng.f(-6, 6);
    d->x[i] = rng.f(-4, 2);
    d->pos[i] = fabsf(rng.f(-8, 8));
    d->unit[i] = rng.f(-8, 0);
    d->level[i] = -(int32_t)(rng.next() % 9000);
  }
}

enum Member { DOT3, VEC4_ADD, MAT4_VEC4, VEC4_MAT4, SIN, COS, SINCOS, EXP, GAIN,
              ATAN2, ATAN, LOG, POW, SQRT_F, FLOOR, CEIL, WRAP, ACOS };

float x87_member(Member m, const Vectors& d, int i, float* out) {
  switch (m) {
    case DOT3: return x87_vec3_dot(d.v[i], d.m[i]);
    case VEC4_ADD: x87_vec4_add(out, d.v[i], d.m[i]); return out[0];
    case MAT4_VEC4: x87_mat4_mul_vec4(out, d.v[i], d.m[i]); return out[3];
    case VEC4_MAT4: x87_vec4_mul_mat4(out, d.v[i], d.m[i]); return out[3];
    case SIN: return x87_sin_f32(d.x[i]);
    case COS: return x87_cos_f32(d.x[i]);
    case SINCOS: {
      float c = 0, s = 0;
      x87_sincos_f32(d.x[i], &c, &s);
      return c + s;
    }
    case EXP: {
      float r = 0;
      int status;
      x87_exp_f32(d.x[i], &r, &status);
      return r;
    }
    case GAIN: {
      float r = 0;
      x87_millibels_to_gain(d.level[i], &r);
      return r;
    }
    case ATAN2: return float_atan2(d.x[i], d.v[i][0]);
    case ATAN: return float_atan(d.x[i]);
    case LOG: return float_log(d.pos[i]);
    case POW: return float_pow(d.pos[i], d.x[i]);
    case SQRT_F: return float_sqrt(d.pos[i]);
    case FLOOR: return float_floor(d.v[i][0]);
    case CEIL: return float_ceil(d.v[i][0]);
    case WRAP: return float_wrap_angle(d.v[i][0]);
    case ACOS: return float_acos_asin(d.unit[i], 1);
  }
  return 0;
}

float native_member(Member m, const Vectors& d, int i, float* out) {
  const float* v = d.v[i];
  const float* x = d.m[i];
  switch (m) {
    case DOT3: return opaque(v[2]) * x[2] + opaque(v[1]) * x[1] + opaque(v[0]) * x[0];
    case VEC4_ADD:
      for (int k = 0; k < 4; k++) out[k] = opaque(v[k]) + x[k];
      return out[0];
    case MAT4_VEC4:
      for (int r = 0; r < 4; r++) {
        const float* row = x + 4 * r;
        out[r] = opaque(row[3]) * v[3] + opaque(row[0]) * v[0] + opaque(row[2]) * v[2] + opaque(row[1]) * v[1];
      }
      return out[3];
    case VEC4_MAT4:
      for (int c = 0; c < 4; c++)
        out[c] = opaque(v[0]) * x[c] + opaque(v[1]) * x[4 + c] + opaque(v[2]) * x[8 + c] + opaque(v[3]) * x[12 + c];
      return out[3];
    case SIN: return sinf(opaque(d.x[i]));
    case COS: return cosf(opaque(d.x[i]));
    case SINCOS: {
      float s, c;
      sincosf(opaque(d.x[i]), &s, &c);
      return c + s;
    }
    case EXP: return expf(opaque(d.x[i]));
    case GAIN: return powf(10.0f, opaque((float)d.level[i] / 2000.0f));
    case ATAN2: return atan2f(opaque(d.x[i]), d.v[i][0]);
    case ATAN: return atanf(opaque(d.x[i]));
    case LOG: return logf(opaque(d.pos[i]));
    case POW: return powf(opaque(d.pos[i]), d.x[i]);
    case SQRT_F: return sqrtf(opaque(d.pos[i]));
    case FLOOR: return floorf(opaque(d.v[i][0]));
    case CEIL: return ceilf(opaque(d.v[i][0]));
    case WRAP: {
      float a = opaque(d.v[i][0]);
      return a - floorf(a * 0.15915494f + 0.5f) * 6.2831855f;
    }
    case ACOS: return acosf(opaque(d.unit[i]));
  }
  return 0;
}

template <Member M>
void BM_Member(benchmark::State& state) {
  static Vectors d;
  fill_vectors(&d);
  x87_environment_init();
  x87_raise_flags(X87_FLAG_ALL);
  float out[4] = {0, 0, 0, 0};
  float acc = 0;
  uint64_t x87_total = 0, native_total = 0, calls = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(&d);
    uint64_t t0 = now_ns();
    for (int i = 0; i < kM; i++) acc += x87_member(M, d, i, out);
    uint64_t t1 = now_ns();
    for (int i = 0; i < kM; i++) acc += native_member(M, d, i, out);
    uint64_t t2 = now_ns();
    benchmark::DoNotOptimize(out);
    x87_total += t1 - t0;
    native_total += t2 - t1;
    calls += kM;
  }
  benchmark::DoNotOptimize(acc);
  report(state, (double)x87_total / (double)calls, (double)native_total / (double)calls);
  x87_environment_init();
}

BENCHMARK_TEMPLATE(BM_Member, DOT3);
BENCHMARK_TEMPLATE(BM_Member, VEC4_ADD);
BENCHMARK_TEMPLATE(BM_Member, MAT4_VEC4);
BENCHMARK_TEMPLATE(BM_Member, VEC4_MAT4);
BENCHMARK_TEMPLATE(BM_Member, SIN);
BENCHMARK_TEMPLATE(BM_Member, COS);
BENCHMARK_TEMPLATE(BM_Member, SINCOS);
BENCHMARK_TEMPLATE(BM_Member, EXP);
BENCHMARK_TEMPLATE(BM_Member, GAIN);
BENCHMARK_TEMPLATE(BM_Member, ATAN2);
BENCHMARK_TEMPLATE(BM_Member, ATAN);
BENCHMARK_TEMPLATE(BM_Member, LOG);
BENCHMARK_TEMPLATE(BM_Member, POW);
BENCHMARK_TEMPLATE(BM_Member, SQRT_F);
BENCHMARK_TEMPLATE(BM_Member, FLOOR);
BENCHMARK_TEMPLATE(BM_Member, CEIL);
BENCHMARK_TEMPLATE(BM_Member, WRAP);
BENCHMARK_TEMPLATE(BM_Member, ACOS);

}  // namespace
