// The arithmetic cores against the processor's own x87 unit at 24-bit precision control
// (control word 0x007F), over random operands of every class. Results must match bit for
// bit, and inexact (plus overflow and underflow for stores) must agree with the hardware.
#include <gtest/gtest.h>

#include <stdio.h>

#include "host/float/x87.h"

namespace {

const uint16_t kCw24 = 0x007F;
const uint16_t kCw64 = 0x037F;

struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return (uint32_t)(next() % n); }
};

double reg_from(uint64_t sign, int exp, uint64_t sig24) {
  // sig24 holds 24 bits with the top one set; exp is the unbiased binary exponent.
  return x87_from_bits64(sign | ((uint64_t)(exp + 1023) << 52) | ((sig24 & 0x7FFFFF) << 29));
}

// A register value of a random class. `near` is an exponent to cluster around, so that sums
// and differences meet ties and cancellations often.
double random_reg(Rng& r, int near) {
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

float random_f32(Rng& r, int near) {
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

void clear_flags() {
  uint32_t m = X87_MXCSR_CLEAN;
  __asm__ volatile("fnclex\n\tldmxcsr %0" : : "m"(m));
}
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

// st(0) = a, st(1) = b; a op b into st(0).
#define REF_RR(insn)                                                                    \
  __asm__ volatile(REF_BEGIN "fldl %[b]\n\tfldl %[a]\n\t" insn                          \
                   "\n\tfnstsw %%ax\n\tfstpl %[r]\n\tfstp %%st(0)" REF_END              \
                   : [r] "=m"(d), "=a"(sw) : [a] "m"(a), [b] "m"(b), REF_IN : "st", "st(1)")
#define REF_RF(insn)                                                                    \
  __asm__ volatile(REF_BEGIN "fldl %[a]\n\t" insn " %[f]\n\tfnstsw %%ax\n\tfstpl %[r]" REF_END \
                   : [r] "=m"(d), "=a"(sw) : [a] "m"(a), [f] "m"(fb), REF_IN : "st")
#define REF_FF(insn)                                                                    \
  __asm__ volatile(REF_BEGIN "flds %[a]\n\t" insn " %[f]\n\tfnstsw %%ax\n\tfstpl %[r]" REF_END \
                   : [r] "=m"(d), "=a"(sw) : [a] "m"(fa), [f] "m"(fb), REF_IN : "st")
#define REF_RF_STORE(insn)                                                              \
  __asm__ volatile(REF_BEGIN "fldl %[a]\n\t" insn " %[f]\n\tfstps %[r]\n\tfnstsw %%ax" REF_END \
                   : [r] "=m"(s), "=a"(sw) : [a] "m"(a), [f] "m"(fb), REF_IN : "st")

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
                       : [r] "=m"(d), "=a"(sw) : [a] "m"(a), REF_IN : "st");
      break;
    case OP_STORE:
      single = 1;
      __asm__ volatile(REF_BEGIN "fldl %[a]\n\tfstps %[r]\n\tfnstsw %%ax" REF_END
                       : [r] "=m"(s), "=a"(sw) : [a] "m"(a), REF_IN : "st");
      break;
    case OP_SQRT_F:
      single = 1;
      __asm__ volatile(REF_BEGIN "flds %[a]\n\tfsqrt\n\tfstps %[r]\n\tfnstsw %%ax" REF_END
                       : [r] "=m"(s), "=a"(sw) : [a] "m"(fa), REF_IN : "st");
      break;
    case OP_ADD_F_STORE: single = 1; REF_RF_STORE("fadds"); break;
    case OP_DIV_F_STORE: single = 1; REF_RF_STORE("fdivs"); break;
    case OP_I32:
      single = 1;
      __asm__ volatile(REF_BEGIN "fildl %[a]\n\tfstps %[r]\n\tfnstsw %%ax" REF_END
                       : [r] "=m"(s), "=a"(sw) : [a] "m"(n32), REF_IN : "st");
      break;
    case OP_U32:
      single = 1;
      __asm__ volatile(REF_BEGIN "fildll %[a]\n\tfstps %[r]\n\tfnstsw %%ax" REF_END
                       : [r] "=m"(s), "=a"(sw) : [a] "m"(n64), REF_IN : "st");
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
  Rng rng{0x5EEDF00Dull};
  const int kRounds = 220000;  // x 19 operations: about four million
  int mismatches = 0;
  long checked = 0;
  for (int i = 0; i < kRounds; i++) {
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

}  // namespace
