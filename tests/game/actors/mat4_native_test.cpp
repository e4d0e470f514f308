// The matrix product in native single precision against the strict helpers: the same
// sixteen floats bit for bit wherever the native form answers, nothing raised where it
// declines, and the public product always the strict one (aliasing included).
#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/world_object.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"
#include "tests/support/split_mix.h"

namespace {

float f32(uint32_t bits) { return x87_from_bits32(bits); }

// A game thread that has rounded before, as every frame has.
void game_thread_environment() {
  ASSERT_EQ(x87_environment_init(), 1);
  ASSERT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
}

struct Flags {
  uint32_t sw, mx;
};
Flags flags_now() { return {x87_read_status_word() & X87_FLAG_ALL, x87_read_mxcsr() & X87_FLAG_ALL}; }

// Every range the checks tell apart: ordinary transforms, the edges of the accepted
// magnitudes (2^-40 and just below, 2^40 and just above), tiny and huge values, denormals,
// zeros of both signs, infinities and NaNs.
float element(SplitMix64& r, uint32_t mix) {
  static const uint32_t kEdges[] = {
      0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u, 0x80800000u, 0x2B800000u,
      0x2B7FFFFFu, 0xAB800000u, 0x53800000u, 0x537FFFFFu, 0x53FFFFFFu, 0xD3FFFFFFu, 0x54000000u,
      0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x7F800001u, 0x3F800000u,
      0x3F7FFFFFu, 0x33800000u, 0x4B800000u,
  };
  switch (r.below(mix)) {
    case 0: return (float)((int32_t)r.below(2001) - 1000) / 7.0f;  // rotations and course positions
    case 1: return (float)((int32_t)r.below(400000) - 200000) + (float)r.below(1024) / 1024.0f;
    case 2: return f32((0x2B000000u + r.below(0x29000000u)) | (r.below(2) << 31));  // near both bounds
    case 3: return 0.0f;
    case 4: return f32(kEdges[r.below(sizeof kEdges / sizeof kEdges[0])]);
    default: return f32((uint32_t)r.next());  // any bits: every exponent
  }
}

struct Check {
  uint32_t taken = 0, declined = 0;
  void run(const float a[16], const float b[16], uint32_t n) {
    float want[16];
    mat4_mul_strict(want, a, b);
    game_thread_environment();
    float got[16];
    memset(got, 0xA5, sizeof got);
    const Flags before = flags_now();
    if (!mat4_mul_native(got, a, b)) {
      ++declined;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, before.sw) << n;
      ASSERT_EQ(after.mx, before.mx) << n;
      for (float v : got) ASSERT_EQ(x87_bits32(v), 0xA5A5A5A5u) << n;
    } else {
      ++taken;
      for (int i = 0; i < 16; ++i) ASSERT_EQ(x87_bits32(got[i]), x87_bits32(want[i])) << n << " element " << i;
      // What the strict form raises for finite products in range: inexact, no more.
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, (uint32_t)X87_FLAG_INEXACT) << n;
      ASSERT_EQ(after.mx, (uint32_t)X87_FLAG_INEXACT) << n;
    }
    float pub[16];
    mat4_mul(pub, a, b);
    ASSERT_EQ(memcmp(pub, want, sizeof pub), 0) << n;
    float alias[16];
    memcpy(alias, b, sizeof alias);
    mat4_mul(alias, a, alias);
    ASSERT_EQ(memcmp(alias, want, sizeof alias), 0) << n << " out over b";
    memcpy(alias, a, sizeof alias);
    mat4_mul(alias, alias, b);
    ASSERT_EQ(memcmp(alias, want, sizeof alias), 0) << n << " out over a";
  }
};

TEST(Mat4Native, ProductsMatchTheStrictFormBitForBit) {
  game_thread_environment();
  SplitMix64 r{9311};
  Check check;
  for (uint32_t n = 0; n < 200000; ++n) {
    // Mostly whole matrices of one kind, so every range gets products the native form takes,
    // and a share with any element anywhere.
    const uint32_t mix = n % 5 == 0 ? 6 : n % 5 == 1 ? 3 : n % 5 == 2 ? 4 : 1 + r.below(2);
    float a[16], b[16];
    for (int i = 0; i < 16; ++i) {
      a[i] = element(r, mix);
      b[i] = element(r, mix);
    }
    if (n % 7 == 6) {
      // Each matrix within a few binades of its own scale, from far below the accepted
      // magnitudes to above them: products that leave the normal range if the bounds slip.
      for (float* m : {a, b}) {
        const int32_t scale = (int32_t)r.below(150) - 95;
        for (int i = 0; i < 16; ++i) {
          const uint32_t e = (uint32_t)(127 + scale + (int32_t)r.below(4));
          m[i] = f32(e << 23 | ((uint32_t)r.next() & 0x807FFFFFu));
        }
      }
    }
    check.run(a, b, n);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(check.taken, 100000u);
  EXPECT_GT(check.declined, 20000u);
}

// Sums that cancel to zero, to the smallest values the bound allows, and exact halfway
// products: the roundings and the signs of zero the strict form gives.
TEST(Mat4Native, CancellationsTiesAndSignedZeros) {
  game_thread_environment();
  Check check;
  const float lo = f32(0x2B800000u);  // 2^-40
  const float hi = f32(0x537FFFFFu);  // just below 2^40
  const float one_ulp = f32(0x3F800001u);
  const float cases[][2][4] = {
      {{1.0f, -1.0f, 0.0f, 0.0f}, {3.0f, 3.0f, 0.0f, 0.0f}},
      {{-0.0f, -0.0f, -0.0f, -0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
      {{lo, -lo, lo, 0.0f}, {lo, lo, one_ulp, -0.0f}},
      {{hi, hi, hi, hi}, {hi, hi, hi, hi}},
      {{one_ulp, one_ulp, -1.0f, f32(0x33800000u)}, {one_ulp, -1.0f, one_ulp, f32(0x3F800000u)}},
      {{16777216.0f, 1.0f, 1.0f, -16777216.0f}, {1.0f, 0.5f, 0.5f, 1.0f}},
  };
  uint32_t n = 0;
  for (const auto& c : cases) {
    float a[16], b[16];
    for (int i = 0; i < 16; ++i) {
      a[i] = c[0][i % 4];
      b[i] = c[1][(i / 4 + i) % 4];
    }
    check.run(a, b, n++);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(check.declined, 0u);
}

// A thread whose environment is not the game's, or that has not rounded yet, gets the
// strict form: the native one declines rather than leave a flag unraised.
TEST(Mat4Native, DeclinesOffTheGameEnvironment) {
  float a[16] = {}, b[16] = {}, out[16];
  a[0] = b[0] = 1.1f;
  ASSERT_EQ(x87_environment_init(), 1);
  EXPECT_EQ(mat4_mul_native(out, a, b), 0) << "inexact not yet raised";
  mat4_mul(out, a, b);
  EXPECT_NE(x87_read_mxcsr() & X87_FLAG_INEXACT, 0u);
  EXPECT_NE(x87_read_status_word() & X87_FLAG_INEXACT, 0u);
  EXPECT_EQ(mat4_mul_native(out, a, b), 1) << "the strict product raised inexact";
}

// The rigid inverse the same way: the native form's bits where it answers, nothing raised
// where it declines, and the public inverse always the strict one (in place too).
struct InvertCheck {
  uint32_t taken = 0, declined = 0;
  void run(const float m[16], uint32_t n) {
    float want[16];
    mat4_invert_rigid_strict(m, want);
    game_thread_environment();
    float got[16];
    memset(got, 0xA5, sizeof got);
    const Flags before = flags_now();
    if (!mat4_invert_rigid_native(m, got)) {
      ++declined;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, before.sw) << n;
      ASSERT_EQ(after.mx, before.mx) << n;
      for (float v : got) ASSERT_EQ(x87_bits32(v), 0xA5A5A5A5u) << n;
    } else {
      ++taken;
      for (int i = 0; i < 16; ++i) ASSERT_EQ(x87_bits32(got[i]), x87_bits32(want[i])) << n << " element " << i;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, (uint32_t)X87_FLAG_INEXACT) << n;
      ASSERT_EQ(after.mx, (uint32_t)X87_FLAG_INEXACT) << n;
    }
    float pub[16];
    mat4_invert_rigid(m, pub);
    ASSERT_EQ(memcmp(pub, want, sizeof pub), 0) << n;
    float alias[16];
    memcpy(alias, m, sizeof alias);
    mat4_invert_rigid(alias, alias);
    ASSERT_EQ(memcmp(alias, want, sizeof alias), 0) << n << " in place";
  }
};

TEST(Mat4Native, RigidInversesMatchTheStrictFormBitForBit) {
  game_thread_environment();
  SplitMix64 r{4127};
  InvertCheck check;
  for (uint32_t n = 0; n < 200000; ++n) {
    const uint32_t mix = n % 5 == 0 ? 6 : n % 5 == 1 ? 3 : n % 5 == 2 ? 4 : 1 + r.below(2);
    float m[16];
    for (float& v : m) v = element(r, mix);
    if (n % 7 == 6) {
      // Within a few binades of one scale, from far below the accepted magnitudes to above.
      const int32_t scale = (int32_t)r.below(150) - 95;
      for (float& v : m) v = f32((uint32_t)(127 + scale + (int32_t)r.below(4)) << 23 | ((uint32_t)r.next() & 0x807FFFFFu));
    }
    if (n % 11 == 10) {
      // A true rotation about z and a course position: what the object tests invert.
      const float c = (float)((int32_t)r.below(2001) - 1000) / 1000.0f;
      const float sn = (float)((int32_t)r.below(2001) - 1000) / 1000.0f;
      const float rot[16] = {c, sn, 0, 0, -sn, c, 0, 0, 0, 0, 1, 0, element(r, 2), element(r, 2), element(r, 1), 1};
      memcpy(m, rot, sizeof m);
    }
    check.run(m, n);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(check.taken, 80000u);
  EXPECT_GT(check.declined, 20000u);
}

// Translations that cancel to zero (both signs), the accepted magnitudes' edges and
// elements the inverse never reads (the last column) holding NaNs and infinities.
TEST(Mat4Native, RigidInverseEdges) {
  game_thread_environment();
  InvertCheck check;
  const float lo = f32(0x2B800000u), hi = f32(0x537FFFFFu), nan = f32(0x7FC00000u), inf = f32(0x7F800000u);
  const float cases[][16] = {
      {1, 0, 0, nan, 0, 1, 0, inf, 0, 0, 1, -inf, 3, -3, 0, nan},
      {1, -1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 2, 2, 0, 1},
      {-0.0f, 0, 0, 0, 0, -0.0f, 0, 0, 0, 0, -0.0f, 0, -0.0f, 0, -0.0f, 1},
      {lo, hi, -lo, 0, hi, lo, hi, 0, -hi, lo, lo, 0, hi, -hi, lo, 1},
      {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 16777216.0f, 1.0f, -16777216.0f, 1},
  };
  uint32_t n = 0;
  for (const auto& m : cases) {
    check.run(m, n++);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(check.declined, 0u);
  // Just past the bounds, a denormal, an infinity and a NaN where the inverse reads them.
  const uint32_t outside[] = {0x2B7FFFFFu, 0x54000000u, 0x00000001u, 0x7F800000u, 0xFFC00000u};
  for (uint32_t bits : outside)
    for (int at : {0, 6, 13}) {
      float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
      m[at] = f32(bits);
      check.run(m, n++);
      if (HasFatalFailure()) return;
    }
  EXPECT_EQ(check.declined, 15u);
}

TEST(Mat4Native, RigidInverseDeclinesOffTheGameEnvironment) {
  float m[16] = {1.1f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.1f, 0, 0, 1}, out[16];
  ASSERT_EQ(x87_environment_init(), 1);
  EXPECT_EQ(mat4_invert_rigid_native(m, out), 0) << "inexact not yet raised";
  mat4_invert_rigid(m, out);
  EXPECT_NE(x87_read_mxcsr() & X87_FLAG_INEXACT, 0u);
  EXPECT_NE(x87_read_status_word() & X87_FLAG_INEXACT, 0u);
  EXPECT_EQ(mat4_invert_rigid_native(m, out), 1) << "the strict inverse raised inexact";
}

}  // namespace
