// The arithmetic cores and the vector, matrix and blend members against the processor's
// own x87 unit at 24-bit precision control (control word 0x007F), over random operands of
// every class. Results must match bit for bit, and inexact (plus overflow and underflow for
// stores) must agree with the hardware.
//
// ZARN_X87_DIFFERENTIAL_CASES sets the number of random cases per operation (default
// 220,000, a few seconds); a release run with 10000000 is the thorough check.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "tests/support/split_mix.h"
#include "tests/host/float/x87_reference.h"

namespace {

const uint16_t kCw24 = 0x007F;
const uint16_t kCw64 = 0x037F;

double reg_from(uint64_t sign, int exp, uint64_t sig24) {
  // sig24 holds 24 bits with the top one set; exp is the unbiased binary exponent.
  return x87_from_bits64(sign | ((uint64_t)(exp + 1023) << 52) | ((sig24 & 0x7FFFFF) << 29));
}

// A register value of a random class. `near` is an exponent to cluster around, so that sums
// and differences meet ties and cancellations often.
double random_reg(SplitMix64& r, int near) {
  uint64_t sign = (r.next() & 1) ? (uint64_t)X87_F64_SIGN : 0;
  uint64_t sig = (r.next() & 0xFFFFFF) | 0x800000;
  if (r.below(4) == 0) sig &= ~((1ull << r.below(24)) - 1);  // fewer significant bits
  switch (r.below(16)) {
    case 0: return x87_from_bits64(sign);                              // signed zero
    case 1: return x87_from_bits64(sign | X87_F64_INF);                 // infinity
    case 2:                                                             // quiet NaN, payload
      return x87_from_bits64(sign | X87_F64_INF | X87_F64_QUIET | (r.next() & (X87_F64_QUIET - 1)));
    case 3: return reg_from(sign, -127 - (int)r.below(34), sig);        // float denormal range
    case 4: return reg_from(sign, 128 + (int)r.below(350), sig);        // beyond float range
    case 5: return reg_from(sign, -150 - (int)r.below(330), sig);
    case 6: case 7: case 8: case 9: case 10:
      return reg_from(sign, near - 30 + (int)r.below(61), sig);
    default: return reg_from(sign, -126 + (int)r.below(254), sig);     // normal float range
  }
}

float random_f32(SplitMix64& r, int near) {
  uint32_t sign = (r.next() & 1) ? 0x80000000u : 0;
  uint32_t frac = (uint32_t)r.next() & 0x7FFFFF;
  if (r.below(4) == 0) frac &= ~((1u << r.below(23)) - 1);
  switch (r.below(16)) {
    case 0: return x87_from_bits32(sign);
    case 1: return x87_from_bits32(sign | 0x7F800000u);
    case 2: return x87_from_bits32(sign | 0x7FC00000u | (frac & 0x3FFFFF));              // quiet
    case 3: return x87_from_bits32(sign | 0x7F800000u | ((frac & 0x3FFFFF) | 1));        // signalling
    case 4: case 5: return x87_from_bits32(sign | frac);                                 // denormal
    case 6: case 7: case 8: case 9: case 10: {
      int e = near - 30 + (int)r.below(61);
      if (e < -126) e = -126;
      if (e > 127) e = 127;
      return x87_from_bits32(sign | ((uint32_t)(e + 127) << 23) | frac);
    }
    default: return x87_from_bits32(sign | ((1 + r.below(254)) << 23) | frac);
  }
}

int exponent_of(double v) {
  int e = (int)((x87_bits64(v) >> 52) & 0x7FF) - 1023;
  return (e < -300 || e > 300) ? 0 : e;
}

long cases_per_operation() {
  const char* v = getenv("ZARN_X87_DIFFERENTIAL_CASES");
  long n = v ? strtol(v, nullptr, 10) : 0;
  return n > 0 ? n : 220000;
}

// Through the set-up, so the thread's flag mirror starts over with the registers.
void clear_flags() { x87_environment_init(); }
uint32_t x87_flags() { return x87_read_status_word() & 0x3F; }
uint32_t sse_flags() { return x87_read_mxcsr() & 0x3F; }

enum Op {
  OP_ADD, OP_SUB, OP_MUL, OP_DIV,
  OP_ADD_F, OP_SUB_F, OP_SUBR_F, OP_MUL_F, OP_DIV_F, OP_DIVR_F,
  OP_MUL_FF, OP_SUB_FF, OP_SQRT, OP_STORE, OP_SQRT_F, OP_ADD_F_STORE, OP_DIV_F_STORE,
  OP_I32, OP_U32, OP_COUNT
};
const char* const kOpNames[OP_COUNT] = {
    "add", "sub", "mul", "div", "add_f32", "sub_f32", "subr_f32", "mul_f32", "div_f32",
    "divr_f32", "mul_f32_f32", "sub_f32_f32", "sqrt", "store_f32", "sqrt_f32",
    "add_f32_store", "div_f32_store", "i32_to_f32", "u32_to_f32"};

struct Out {
  uint64_t bits;
  uint32_t flags;
};

#define REF_BEGIN "fldcw %[c24]\n\tfnclex\n\t"
#define REF_END "\n\tfldcw %[c64]"
#define REF_IN [c24] "m"(kCw24), [c64] "m"(kCw64)
// The status word goes to AX before the result store and the control word load, so AX is
// early-clobbered: the compiler must not address either through it.

// st(0) = a, st(1) = b; a op b into st(0).
#define REF_RR(insn)                                                                    \
  __asm__ volatile(REF_BEGIN "fldl %[b]\n\tfldl %[a]\n\t" insn                          \
                   "\n\tfnstsw %%ax\n\tfstpl %[r]\n\tfstp %%st(0)" REF_END              \
                   : [r] "=m"(d), "=&a"(sw) : [a] "m"(a), [b] "m"(b), REF_IN : "st", "st(1)")
#define REF_RF(insn)                                                                    \
  __asm__ volatile(REF_BEGIN "fldl %[a]\n\t" insn " %[f]\n\tfnstsw %%ax\n\tfstpl %[r]" REF_END \
                   : [r] "=m"(d), "=&a"(sw) : [a] "m"(a), [f] "m"(fb), REF_IN : "st")
#define REF_FF(insn)                                                                    \
  __asm__ volatile(REF_BEGIN "flds %[a]\n\t" insn " %[f]\n\tfnstsw %%ax\n\tfstpl %[r]" REF_END \
                   : [r] "=m"(d), "=&a"(sw) : [a] "m"(fa), [f] "m"(fb), REF_IN : "st")
#define REF_RF_STORE(insn)                                                              \
  __asm__ volatile(REF_BEGIN "fldl %[a]\n\t" insn " %[f]\n\tfstps %[r]\n\tfnstsw %%ax" REF_END \
                   : [r] "=m"(s), "=&a"(sw) : [a] "m"(a), [f] "m"(fb), REF_IN : "st")

Out reference(Op op, double a, double b, float fa, float fb, uint32_t n) {
  double d = 0;
  float s = 0;
  uint16_t sw = 0;
  int single = 0;
  int64_t n64 = (int64_t)n;
  int32_t n32 = (int32_t)n;
  switch (op) {
    case OP_ADD: REF_RR("fadd %%st(1), %%st"); break;
    case OP_SUB: REF_RR("fsub %%st(1), %%st"); break;
    case OP_MUL: REF_RR("fmul %%st(1), %%st"); break;
    case OP_DIV: REF_RR("fdiv %%st(1), %%st"); break;
    case OP_ADD_F: REF_RF("fadds"); break;
    case OP_SUB_F: REF_RF("fsubs"); break;
    case OP_SUBR_F: REF_RF("fsubrs"); break;
    case OP_MUL_F: REF_RF("fmuls"); break;
    case OP_DIV_F: REF_RF("fdivs"); break;
    case OP_DIVR_F: REF_RF("fdivrs"); break;
    case OP_MUL_FF: REF_FF("fmuls"); break;
    case OP_SUB_FF: REF_FF("fsubs"); break;
    case OP_SQRT:
      __asm__ volatile(REF_BEGIN "fldl %[a]\n\tfsqrt\n\tfnstsw %%ax\n\tfstpl %[r]" REF_END
                       : [r] "=m"(d), "=&a"(sw) : [a] "m"(a), REF_IN : "st");
      break;
    case OP_STORE:
      single = 1;
      __asm__ volatile(REF_BEGIN "fldl %[a]\n\tfstps %[r]\n\tfnstsw %%ax" REF_END
                       : [r] "=m"(s), "=&a"(sw) : [a] "m"(a), REF_IN : "st");
      break;
    case OP_SQRT_F:
      single = 1;
      __asm__ volatile(REF_BEGIN "flds %[a]\n\tfsqrt\n\tfstps %[r]\n\tfnstsw %%ax" REF_END
                       : [r] "=m"(s), "=&a"(sw) : [a] "m"(fa), REF_IN : "st");
      break;
    case OP_ADD_F_STORE: single = 1; REF_RF_STORE("fadds"); break;
    case OP_DIV_F_STORE: single = 1; REF_RF_STORE("fdivs"); break;
    case OP_I32:
      single = 1;
      __asm__ volatile(REF_BEGIN "fildl %[a]\n\tfstps %[r]\n\tfnstsw %%ax" REF_END
                       : [r] "=m"(s), "=&a"(sw) : [a] "m"(n32), REF_IN : "st");
      break;
    case OP_U32:
      single = 1;
      __asm__ volatile(REF_BEGIN "fildll %[a]\n\tfstps %[r]\n\tfnstsw %%ax" REF_END
                       : [r] "=m"(s), "=&a"(sw) : [a] "m"(n64), REF_IN : "st");
      break;
    case OP_COUNT: break;
  }
  Out o;
  o.bits = single ? x87_bits32(s) : x87_bits64(d);
  o.flags = sw & 0x3F;
  return o;
}

// Ours, with the flags it left in the x87 status word and in MXCSR.
Out ours(Op op, double a, double b, float fa, float fb, uint32_t n, uint32_t* sse) {
  clear_flags();
  double d = 0;
  float s = 0;
  int single = 0;
  switch (op) {
    case OP_ADD: d = x87_add(a, b); break;
    case OP_SUB: d = x87_sub(a, b); break;
    case OP_MUL: d = x87_mul(a, b); break;
    case OP_DIV: d = x87_div(a, b); break;
    case OP_ADD_F: d = x87_add_f32(a, fb); break;
    case OP_SUB_F: d = x87_sub_f32(a, fb); break;
    case OP_SUBR_F: d = x87_subr_f32(a, fb); break;
    case OP_MUL_F: d = x87_mul_f32(a, fb); break;
    case OP_DIV_F: d = x87_div_f32(a, fb); break;
    case OP_DIVR_F: d = x87_divr_f32(a, fb); break;
    case OP_MUL_FF: d = x87_mul_f32_f32(fa, fb); break;
    case OP_SUB_FF: d = x87_sub_f32_f32(fa, fb); break;
    case OP_SQRT: d = x87_sqrt(a); break;
    case OP_STORE: single = 1; s = x87_store_f32(a); break;
    case OP_SQRT_F: single = 1; s = x87_sqrt_f32(fa); break;
    case OP_ADD_F_STORE: single = 1; s = x87_add_f32_store(a, fb); break;
    case OP_DIV_F_STORE: single = 1; s = x87_div_f32_store(a, fb); break;
    case OP_I32: single = 1; s = x87_i32_to_f32((int32_t)n); break;
    case OP_U32: single = 1; s = x87_u32_to_f32(n); break;
    case OP_COUNT: break;
  }
  Out o;
  o.bits = single ? x87_bits32(s) : x87_bits64(d);
  o.flags = x87_flags();
  *sse = sse_flags();
  return o;
}

TEST(X87Differential, CoresMatchTheProcessorAt24BitPrecision) {
  ASSERT_EQ(x87_environment_init(), 1);
  SplitMix64 rng{0x5EEDF00Dull};
  const long rounds = cases_per_operation();
  int mismatches = 0;
  long checked = 0;
  for (long i = 0; i < rounds; i++) {
    double a = random_reg(rng, 0);
    int near = exponent_of(a);
    double b = random_reg(rng, near);
    float fa = random_f32(rng, near);
    float fb = random_f32(rng, near);
    // Same magnitude or payload with either sign: cancellations and NaN ties.
    if (rng.below(16) == 0) b = x87_from_bits64(x87_bits64(a) ^ ((rng.next() & 1) ? (uint64_t)X87_F64_SIGN : 0));
    if (rng.below(16) == 0) fb = x87_from_bits32(x87_bits32(x87_store_f32(a)) ^ ((rng.next() & 1) ? 0x80000000u : 0));
    uint32_t n = (uint32_t)rng.next();
    if (rng.below(2)) n >>= rng.below(32);
    for (int op = 0; op < OP_COUNT; op++) {
      Out want = reference((Op)op, a, b, fa, fb, n);
      uint32_t sse = 0;
      Out got = ours((Op)op, a, b, fa, fb, n, &sse);
      checked++;
      // Results bit for bit. Inexact: the hardware's precision flag must equal ours, where
      // an exact double-precision result that fits 24 bits raises nothing of its own and a
      // double-precision rounding shows in MXCSR. Stores must agree on overflow and
      // underflow as well, and our x87 status word carries nothing else.
      uint32_t got_inexact = (got.flags | sse) & X87_FLAG_INEXACT;
      uint32_t extra = got.flags & ~(uint32_t)(X87_FLAG_INEXACT | X87_FLAG_OVERFLOW | X87_FLAG_UNDERFLOW);
      uint32_t want_ou = want.flags & (X87_FLAG_OVERFLOW | X87_FLAG_UNDERFLOW);
      uint32_t got_ou = got.flags & (X87_FLAG_OVERFLOW | X87_FLAG_UNDERFLOW);
      bool ok = want.bits == got.bits && (want.flags & X87_FLAG_INEXACT) == got_inexact &&
                extra == 0 && want_ou == got_ou;
      if (!ok && ++mismatches <= 20) {
        ADD_FAILURE() << kOpNames[op] << std::hex << " a=" << x87_bits64(a) << " b=" << x87_bits64(b)
                      << " fa=" << x87_bits32(fa) << " fb=" << x87_bits32(fb) << " n=" << n
                      << " want=" << want.bits << "/" << want.flags << " got=" << got.bits << "/"
                      << got.flags << " sse=" << sse;
      }
    }
  }
  x87_environment_init();
  EXPECT_EQ(mismatches, 0) << "of " << checked;
}

// ---- members of many steps -------------------------------------------------------------------
//
// The reference runs each step as one x87 instruction at 24-bit precision on values kept in
// memory at full width, so the status word gathers the flags of the whole member.

enum StepOp { S_ADD, S_SUB, S_MUL, S_DIV };

void ref_begin() { __asm__ volatile("fldcw %0\n\tfnclex" : : "m"(kCw24)); }
uint32_t ref_end() {
  uint16_t sw;
  // AX early-clobbered, as above.
  __asm__ volatile("fnstsw %0\n\tfldcw %1" : "=&a"(sw) : "m"(kCw64));
  return sw & 0x3F;
}

// a op b, both registers.
long double ref_rr(StepOp op, long double a, long double b) {
  long double r;
  switch (op) {
    case S_ADD: __asm__ volatile("fldt %2\n\tfldt %1\n\tfaddp\n\tfstpt %0" : "=m"(r) : "m"(a), "m"(b) : "st", "st(1)"); break;
    case S_SUB: __asm__ volatile("fldt %2\n\tfldt %1\n\tfsub %%st(1), %%st\n\tfstpt %0\n\tfstp %%st(0)" : "=m"(r) : "m"(a), "m"(b) : "st", "st(1)"); break;
    case S_MUL: __asm__ volatile("fldt %2\n\tfldt %1\n\tfmulp\n\tfstpt %0" : "=m"(r) : "m"(a), "m"(b) : "st", "st(1)"); break;
    case S_DIV: __asm__ volatile("fldt %2\n\tfldt %1\n\tfdiv %%st(1), %%st\n\tfstpt %0\n\tfstp %%st(0)" : "=m"(r) : "m"(a), "m"(b) : "st", "st(1)"); break;
  }
  return r;
}

// a op b with b a float in memory (the float forms of the instructions).
long double ref_rf(StepOp op, long double a, float b) {
  long double r;
  switch (op) {
    case S_ADD: __asm__ volatile("fldt %1\n\tfadds %2\n\tfstpt %0" : "=m"(r) : "m"(a), "m"(b) : "st"); break;
    case S_SUB: __asm__ volatile("fldt %1\n\tfsubs %2\n\tfstpt %0" : "=m"(r) : "m"(a), "m"(b) : "st"); break;
    case S_MUL: __asm__ volatile("fldt %1\n\tfmuls %2\n\tfstpt %0" : "=m"(r) : "m"(a), "m"(b) : "st"); break;
    case S_DIV: __asm__ volatile("fldt %1\n\tfdivs %2\n\tfstpt %0" : "=m"(r) : "m"(a), "m"(b) : "st"); break;
  }
  return r;
}

long double ref_sqrt(long double a) {
  long double r;
  __asm__ volatile("fldt %1\n\tfsqrt\n\tfstpt %0" : "=m"(r) : "m"(a) : "st");
  return r;
}
long double ref_chs(long double a) {
  long double r;
  __asm__ volatile("fldt %1\n\tfchs\n\tfstpt %0" : "=m"(r) : "m"(a) : "st");
  return r;
}
float ref_int(int32_t n) {
  float r;
  __asm__ volatile("fildl %1\n\tfstps %0" : "=m"(r) : "m"(n) : "st");
  return r;
}
const long double kOne = 1.0L;

// M_MAT4_SSE2: the matrix product through the lanes of processors without AVX2.
enum Member { M_DOT3, M_MAT4_VEC4, M_MAT4_SSE2, M_DISTANCE_ADD, M_LERP_SQUARED, M_ORTHO, M_BLEND, M_LERP_I16, M_COUNT };
const char* const kMemberNames[M_COUNT] = {"vec3_dot", "mat4_mul_vec4", "mat4_mul_vec4 (SSE2 lanes)",
                                           "vec2_distance_add", "vec2_lerp_squared", "matrix_ortho_off_center",
                                           "expr_weighted_blend", "lerp_i16"};

// Inputs of one case: floats of every class, integers of every size.
struct MemberInput {
  float f[20];
  int32_t n[4];
};

struct MemberOut {
  float out[16];
  int count;
  uint32_t x87, sse;
};

void reference_member(Member m, const MemberInput& in, MemberOut* o) {
  const float* f = in.f;
  float* out = o->out;
  ref_begin();
  switch (m) {
    case M_DOT3: {  // z, y, x
      long double s = ref_rr(S_ADD, ref_rf(S_MUL, ref_ld(f[2]), f[5]), ref_rf(S_MUL, ref_ld(f[1]), f[4]));
      out[0] = ref_st(ref_rr(S_ADD, s, ref_rf(S_MUL, ref_ld(f[0]), f[3])));
      o->count = 1;
      break;
    }
    case M_MAT4_VEC4:
    case M_MAT4_SSE2: {  // v = f[0..3], m = f[4..19] by rows
      const float* v = f;
      for (int i = 0; i < 4; i++) {
        const float* row = f + 4 + 4 * i;
        int second = i == 0 ? 2 : 0, third = i == 0 ? 1 : 2, fourth = i == 0 ? 0 : 1;
        long double s = ref_rr(S_ADD, ref_rf(S_MUL, ref_ld(row[3]), v[3]), ref_rf(S_MUL, ref_ld(row[second]), v[second]));
        s = ref_rr(S_ADD, s, ref_rf(S_MUL, ref_ld(row[third]), v[third]));
        s = ref_rr(S_ADD, s, ref_rf(S_MUL, ref_ld(row[fourth]), v[fourth]));
        out[i] = ref_st(s);
      }
      o->count = 4;
      break;
    }
    case M_DISTANCE_ADD: {  // p = f[0..1], q = f[2..3], c = f[4]
      float dx = ref_st(ref_rf(S_SUB, ref_ld(f[0]), f[2]));
      float dy = ref_st(ref_rf(S_SUB, ref_ld(f[1]), f[3]));
      float s = ref_st(ref_rr(S_ADD, ref_rf(S_MUL, ref_ld(dy), dy), ref_rf(S_MUL, ref_ld(dx), dx)));
      float r = ref_st(ref_sqrt(ref_ld(s)));
      out[0] = ref_st(ref_rf(S_ADD, ref_ld(r), f[4]));
      o->count = 1;
      break;
    }
    case M_LERP_SQUARED: {  // t = f[0], p = f[1..2], q = f[3..4]
      float w = ref_st(ref_rf(S_MUL, ref_ld(f[0]), f[0]));
      float u = ref_st(ref_rf(S_SUB, kOne, w));
      for (int k = 0; k < 2; k++)
        out[k] = ref_st(ref_rr(S_ADD, ref_rf(S_MUL, ref_ld(u), f[1 + k]), ref_rf(S_MUL, ref_ld(w), f[3 + k])));
      o->count = 2;
      break;
    }
    case M_ORTHO: {  // l, r, b, t, n, f = f[0..5]
      long double i1 = ref_rr(S_DIV, kOne, ref_rf(S_SUB, ref_ld(f[1]), f[0]));
      float i2 = ref_st(ref_rr(S_DIV, kOne, ref_rf(S_SUB, ref_ld(f[3]), f[2])));
      float i3 = ref_st(ref_rr(S_DIV, kOne, ref_rf(S_SUB, ref_ld(f[5]), f[4])));
      for (int k = 0; k < 16; k++) out[k] = 0.0f;
      out[0] = ref_st(ref_rf(S_MUL, i1, 2.0f));
      out[5] = ref_st(ref_rf(S_MUL, ref_ld(i2), 2.0f));
      out[10] = i3;
      out[15] = 1.0f;
      out[12] = ref_st(ref_chs(ref_rr(S_MUL, ref_rf(S_ADD, ref_ld(f[0]), f[1]), i1)));
      out[13] = ref_st(ref_chs(ref_rf(S_MUL, ref_rf(S_ADD, ref_ld(f[2]), f[3]), i2)));
      out[14] = ref_st(ref_chs(ref_rf(S_MUL, ref_ld(i3), f[4])));
      o->count = 16;
      break;
    }
    case M_BLEND: {  // ((((1 - a) * j) * c) / k) + (a * e), a = f[0], c = f[1], e = f[2]
      float fj = ref_int(in.n[0]), fk = ref_int(in.n[1]);
      long double left = ref_rf(S_DIV, ref_rf(S_MUL, ref_rf(S_MUL, ref_rf(S_SUB, kOne, f[0]), fj), f[1]), fk);
      out[0] = ref_st(ref_rr(S_ADD, left, ref_rf(S_MUL, ref_ld(f[0]), f[2])));
      o->count = 1;
      break;
    }
    case M_LERP_I16: {  // ((n / d) * (b - a)) + a
      float fn = ref_int(in.n[0]), fd = ref_int((uint16_t)in.n[1]);
      float fb = ref_int((int16_t)in.n[2]), fa = ref_int((int16_t)in.n[3]);
      long double t = ref_rf(S_DIV, ref_ld(fn), fd);
      out[0] = ref_st(ref_rf(S_ADD, ref_rr(S_MUL, t, ref_rf(S_SUB, ref_ld(fb), fa)), fa));
      o->count = 1;
      break;
    }
    case M_COUNT: break;
  }
  o->x87 = ref_end();
  o->sse = 0;
}

void our_member(Member m, const MemberInput& in, MemberOut* o) {
  const float* f = in.f;
  float* out = o->out;
  clear_flags();
  switch (m) {
    case M_DOT3: out[0] = x87_vec3_dot(f, f + 3); o->count = 1; break;
    case M_MAT4_VEC4: x87_mat4_mul_vec4(out, f, f + 4); o->count = 4; break;
    case M_MAT4_SSE2: x87_mat4_mul_vec4_sse2_lanes(out, f, f + 4); o->count = 4; break;
    case M_DISTANCE_ADD: out[0] = x87_vec2_distance_add(f, f + 2, f[4]); o->count = 1; break;
    case M_LERP_SQUARED: x87_vec2_lerp_squared(f[0], f + 1, f + 3, out); o->count = 2; break;
    case M_ORTHO: x87_matrix_ortho_off_center(out, f[0], f[1], f[2], f[3], f[4], f[5]); o->count = 16; break;
    case M_BLEND: out[0] = x87_expr_weighted_blend(f[0], in.n[0], f[1], in.n[1], f[2]); o->count = 1; break;
    case M_LERP_I16:
      out[0] = x87_lerp_i16(in.n[0], (uint16_t)in.n[1], (int16_t)in.n[2], (int16_t)in.n[3]);
      o->count = 1;
      break;
    case M_COUNT: break;
  }
  o->x87 = x87_flags();
  o->sse = sse_flags();
}

TEST(X87Differential, MembersOfManyStepsMatchTheProcessor) {
  ASSERT_EQ(x87_environment_init(), 1);
  SplitMix64 rng{0xC0FFEE11ull};
  const long rounds = cases_per_operation();
  int mismatches = 0;
  for (long i = 0; i < rounds; i++) {
    MemberInput in;
    int near = (int)rng.below(40) - 20;
    for (float& v : in.f) v = random_f32(rng, near);
    // Often operands of one size, so sums cancel and products stay in range.
    if (rng.below(2)) {
      for (float& v : in.f) v = x87_from_bits32((x87_bits32(v) & 0x807FFFFFu) | ((uint32_t)(127 + near) << 23));
    }
    for (int32_t& n : in.n) {
      uint32_t u = (uint32_t)rng.next();
      n = (int32_t)(u >> rng.below(32));
    }
    for (int m = 0; m < M_COUNT; m++) {
      MemberOut want = {}, got = {};
      reference_member((Member)m, in, &want);
      our_member((Member)m, in, &got);
      bool ok = want.count == got.count;
      for (int k = 0; ok && k < want.count; k++) ok = x87_bits32(want.out[k]) == x87_bits32(got.out[k]);
      const uint32_t kOu = X87_FLAG_OVERFLOW | X87_FLAG_UNDERFLOW;
      ok = ok && (want.x87 & X87_FLAG_INEXACT) == ((got.x87 | got.sse) & X87_FLAG_INEXACT) &&
           (want.x87 & kOu) == (got.x87 & kOu) && (got.x87 & ~(X87_FLAG_INEXACT | kOu)) == 0;
      if (!ok && ++mismatches <= 20) {
        ::testing::Message msg;
        msg << kMemberNames[m] << std::hex << " flags want=" << want.x87 << " got=" << got.x87 << "/" << got.sse;
        for (float v : in.f) msg << " " << x87_bits32(v);
        for (int32_t n : in.n) msg << " n=" << n;
        for (int k = 0; k < want.count; k++) msg << " [" << k << "] " << x87_bits32(want.out[k]) << "/" << x87_bits32(got.out[k]);
        ADD_FAILURE() << msg;
      }
    }
  }
  x87_environment_init();
  EXPECT_EQ(mismatches, 0) << "of " << rounds << " cases per member";
}

}  // namespace
