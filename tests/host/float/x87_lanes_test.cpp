// The packed operations against the strict helpers: a batch whose window closes clean has
// the helpers' bits and the helpers raise nothing for it; any other batch is run through
// the helpers instead, and the flags of both units end as the helpers alone leave them.
#include "host/float/x87_lanes.h"

#include <float.h>

#include <thread>
#include <vector>

#include "host/float/x87_estimate.h"
#include "tests/host/float/x87_table_support.h"

namespace {

struct Flags {
  uint32_t sw, mx;
  uint8_t mirror;
  bool operator==(const Flags& o) const { return sw == o.sw && mx == o.mx && mirror == o.mirror; }
};

Flags flags_now() { return {x87_read_status_word() & 0x3Fu, x87_read_mxcsr(), x87_known_flags}; }

// A game thread after its first inexact operation, and one that has met a denormal too.
uint32_t t_known = X87_FLAG_INEXACT;
void start() {
  x87_environment_init();
  x87_raise_flags(t_known);
}

float s_add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float s_sub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }
float s_mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
float s_div(float a, float b) { return x87_store_f32(x87_div_f32(x87_load_f32(a), b)); }
float s_min(float a, float b) { return x87_compare_f32(a, b) == X87_LESS ? a : b; }
float s_max(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER ? a : b; }
float s_sqrt(float a, float) { return x87_sqrt_f32(a); }
float s_rsqrt(float a, float) { return x87_rsqrt_refined_f32(a); }

X87Lanes l_sqrt(X87Lanes a, X87Lanes) { return x87_lanes_sqrt(a); }
X87Lanes l_rsqrt(X87Lanes a, X87Lanes) { return x87_lanes_rsqrt_refined(a); }

struct Op {
  const char* name;
  float (*strict)(float, float);
  X87Lanes (*lanes)(X87Lanes, X87Lanes);
};
const Op kOps[] = {
    {"add", s_add, x87_lanes_add}, {"sub", s_sub, x87_lanes_sub},   {"mul", s_mul, x87_lanes_mul},
    {"div", s_div, x87_lanes_div}, {"min", s_min, x87_lanes_min},   {"max", s_max, x87_lanes_max},
    {"sqrt", s_sqrt, l_sqrt},      {"rsqrt", s_rsqrt, l_rsqrt},
};

struct Tally {
  int clean = 0, batches = 0;
};

// Four operand pairs as the callers run them: lanes, and the helpers when the window says
// so. Answers whether the lanes were kept.
bool check_batch(const Op& op, const float a[4], const float b[4], Tally* tally) {
  start();
  uint32_t want[4];
  for (int i = 0; i < 4; ++i) want[i] = b32(op.strict(a[i], b[i]));
  const Flags strict = flags_now();

  start();
  EXPECT_EQ(x87_lanes_ready(), 1);
  const Flags before = flags_now();
  float out[4];
  const uint32_t saved = x87_window_open();
  const X87Lanes r = op.lanes(x87_lanes_load(a), x87_lanes_load(b));
  x87_lanes_store(out, r);
  const bool clean = x87_window_close(saved, x87_lanes_nan(x87_lanes_none(), r));
  EXPECT_TRUE(flags_now() == before) << op.name << ": the close gives MXCSR back";
  if (clean) {
    // Nothing the helpers would have raised is missing.
    EXPECT_TRUE(strict == before) << op.name << std::hex << " " << b32(a[0]) << " " << b32(b[0]) << ": helpers raised 0x"
                                  << strict.sw << " / 0x" << strict.mx;
  } else {
    for (int i = 0; i < 4; ++i) out[i] = op.strict(a[i], b[i]);
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(b32(out[i]), want[i]) << op.name << std::hex << " 0x" << b32(a[i]) << " 0x" << b32(b[i])
                                    << (clean ? " (lanes)" : " (helpers)");
  EXPECT_TRUE(flags_now() == strict) << op.name << std::hex << " 0x" << b32(a[0]) << " 0x" << b32(b[0]);
  tally->batches++;
  tally->clean += clean;
  return clean;
}

const uint32_t kSpecials[] = {
    0x00000000u, 0x80000000u,                           // zeros
    0x00000001u, 0x807FFFFFu, 0x00400000u,              // denormals
    0x00800000u, 0x80800000u, 0x00800001u, 0x01000000u, // the smallest normals
    0x3F800000u, 0xBF800000u, 0x3FC00000u, 0x40400000u, // 1, -1, 1.5, 3
    0x3DCCCCCDu, 0x3EAAAAABu, 0x3F7FFFFFu, 0x4B800001u, // 0.1, 1/3, below 1, 2^24 + 2
    0x1F800000u, 0x5F800000u, 0x20000000u, 0x5F000000u, // 2^-64, 2^64, 2^-63, 2^63
    0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F000000u, 0x7E967699u, // the largest, 2^127, 1e38
    0x006CE3EEu, 0x1A000000u, 0x65000000u,              // 1e-38, 2^-75, 2^75
    0x7F800000u, 0xFF800000u,                           // infinities
    0x7FC00000u, 0xFFC00000u, 0x7FC12345u, 0x7F800001u, 0xFFA00000u,  // quiet and signalling NaNs
};

TEST(X87Lanes, EveryPairOfSpecialOperandsMatchesTheHelpers) {
  for (uint32_t known : {(uint32_t)X87_FLAG_INEXACT, (uint32_t)(X87_FLAG_INEXACT | X87_FLAG_DENORMAL)})
  for (const Op& op : kOps) {
    t_known = known;
    Tally t;
    for (uint32_t x : kSpecials)
      for (uint32_t y : kSpecials) {
        const float a[4] = {f32(x), f32(x), f32(x), f32(x)}, b[4] = {f32(y), f32(y), f32(y), f32(y)};
        check_batch(op, a, b, &t);
      }
    // The ordinary operands stay on the packed path.
    const float a[4] = {1.5f, 0.1f, 3.0f, 1.0e19f}, b[4] = {3.0f, 1.0f / 3.0f, 0.1f, 1.0e-19f};
    EXPECT_TRUE(check_batch(op, a, b, &t)) << op.name;
    EXPECT_GT(t.clean, t.batches / 5) << op.name;
    if (known & X87_FLAG_DENORMAL) {  // a denormal operand with a normal result is kept then
      const float d[4] = {0x1p-140f, 0x1p-127f, 0x1p-149f, 0x1p-130f}, big[4] = {0x1p100f, -0x1p60f, 0x1p30f, 0x1p120f};
      EXPECT_EQ(check_batch(op, d, big, &t), op.strict != s_div) << op.name;  // a quotient below the range
    }
  }
  t_known = X87_FLAG_INEXACT;
  x87_environment_init();
}

uint32_t next(uint64_t* s) {
  *s = *s * 6364136223846793005ull + 1442695040888963407ull;
  return (uint32_t)(*s >> 32);
}

// Random bits, and operands whose results fall about the ends of the normal range.
TEST(X87Lanes, RandomOperandsMatchTheHelpers) {
  uint64_t seed = 0x5EEDF00Du;
  for (const Op& op : kOps) {
    Tally t;
    for (int n = 0; n < 3000; ++n) {
      float a[4], b[4];
      for (int i = 0; i < 4; ++i) {
        uint32_t x = next(&seed), y = next(&seed);
        if (n % 3 == 1) {  // exponents that meet near 2^-126 or 2^128 in a product or a quotient
          const int32_t ex = 1 + (int32_t)(next(&seed) % 253u);
          const int32_t target = (n & 4) ? 1 + (int32_t)(next(&seed) % 4u) : 251 + (int32_t)(next(&seed) % 4u);
          int32_t ey = op.strict == s_div ? ex - target + 127 : target - ex + 127;
          ey = ey < 1 ? 1 : ey > 254 ? 254 : ey;
          x = (x & 0x807FFFFFu) | ((uint32_t)ex << 23);
          y = (y & 0x807FFFFFu) | ((uint32_t)ey << 23);
        } else if (n % 3 == 2) {  // close neighbours: differences of a few units in the last place
          x = (x & 0x807FFFFFu) | ((1 + x % 30u) << 23);
          y = (x & 0x80000000u) | ((x & 0x7FFFFFFFu) + (y % 5u));
        }
        if (op.strict == s_sqrt || op.strict == s_rsqrt) x &= 0x7FFFFFFFu;  // negatives are in the specials
        a[i] = f32(x);
        b[i] = f32(y);
      }
      check_batch(op, a, b, &t);
    }
    EXPECT_GT(t.clean, t.batches / 10) << op.name;
  }
  x87_environment_init();
}

TEST(X87Lanes, ReadyOnlyOnAnOwnedThreadThatKnowsInexactUnderTheCleanControl) {
  ASSERT_EQ(x87_environment_init(), 1);
  EXPECT_EQ(x87_lanes_ready(), 0);  // the first inexact operation still raises it
  x87_raise_flags(X87_FLAG_INEXACT);
  EXPECT_EQ(x87_lanes_ready(), 1);
  const uint32_t down = X87_MXCSR_CLEAN | 0x2000u | X87_FLAG_INEXACT;  // rounding down
  __asm__ volatile("ldmxcsr %0" : : "m"(down));
  EXPECT_EQ(x87_lanes_ready(), 0);
  x87_environment_init();
  int other = -1;
  std::thread([&] { other = x87_lanes_ready(); }).join();  // never set up: not owned
  EXPECT_EQ(other, 0);
}

// Lanes the optimiser cannot compute at build time: a product of two constant arrays would
// otherwise be folded away and raise nothing inside the window. (The close is handed the
// result's NaN mask for the same reason: a result nobody reads is not computed at all.)
X87Lanes load_opaque(const float* p) {
  X87Lanes v = x87_lanes_load(p);
  __asm__ volatile("" : "+x"(v));
  return v;
}

// A flag raised before the window neither hides an anomaly inside it nor is lost.
TEST(X87Lanes, FlagsSetBeforeTheWindowStayAndDoNotHideItsOwn) {
  start();
  x87_raise_flags(X87_FLAG_OVERFLOW | X87_FLAG_UNDERFLOW);
  const Flags before = flags_now();
  const float big[4] = {FLT_MAX, 1.0f, 1.0f, 1.0f}, two[4] = {2.0f, 2.0f, 2.0f, 2.0f};
  float out[4];
  uint32_t saved = x87_window_open();
  X87Lanes r = x87_lanes_mul(load_opaque(big), load_opaque(two));
  x87_lanes_store(out, r);
  EXPECT_EQ(x87_window_close(saved, x87_lanes_nan(x87_lanes_none(), r)), 0);
  EXPECT_TRUE(flags_now() == before);
  const float tiny[4] = {0x1p-100f, 1.0f, 1.0f, 1.0f}, exact[4] = {0x1p-30f, 1.0f, 1.0f, 1.0f};
  saved = x87_window_open();
  r = x87_lanes_mul(load_opaque(tiny), load_opaque(exact));  // exact, but below the range
  x87_lanes_store(out, r);
  EXPECT_EQ(x87_window_close(saved, x87_lanes_nan(x87_lanes_none(), r)), 0);
  EXPECT_TRUE(flags_now() == before);
  x87_environment_init();
}

}  // namespace
