// The native block window: when it opens, what it refuses, and that it leaves the
// environment as it found it.
#include <gtest/gtest.h>
#include <string.h>
#include <xmmintrin.h>

#include <vector>

#include "host/float/native_block.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"

namespace {

float from_bits(uint32_t b) {
  float f;
  memcpy(&f, &b, sizeof f);
  return f;
}

// A thread whose mirror holds inexact, and its clean environment back however a test ends.
struct CleanEnvironment {
  CleanEnvironment() {
    EXPECT_EQ(x87_environment_init(), 1);
    EXPECT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
  }
  ~CleanEnvironment() {
    native_blocks_enable(1);
    x87_environment_init();
  }
};

// Every length around the vector width, a bad value at every position.
TEST(NativeBlock, FiniteTestEveryPosition) {
  const uint32_t bad[] = {0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFFFFFFFu, 0x7F800001u};
  for (uint32_t n = 0; n <= 13; ++n) {
    std::vector<float> v(n, 1.5f);
    v.push_back(from_bits(0x7F800000u));  // past the end: never read
    EXPECT_EQ(native_finite(v.data(), n), 1) << n;
    for (uint32_t at = 0; at < n; ++at) {
      for (uint32_t b : bad) {
        std::vector<float> w(v.begin(), v.begin() + n);
        w[at] = from_bits(b);
        EXPECT_EQ(native_finite(w.data(), n), 0) << "n=" << n << " at=" << at << " bits=" << b;
      }
    }
  }
  EXPECT_EQ(native_finite1(from_bits(0x7F7FFFFFu)), 1);
  EXPECT_EQ(native_finite1(from_bits(0x00000001u)), 1);
}

float g_sink[4];

float scaled(float a, float b) {
  g_sink[0] = a;
  g_sink[1] = b;
  __asm__ volatile("" ::: "memory");
  g_sink[2] = g_sink[0] * g_sink[1];
  __asm__ volatile("" ::: "memory");
  return g_sink[2];
}

TEST(NativeBlock, RefusesWhatLeavesTheNormalRange) {
  CleanEnvironment clean;
  struct Case {
    float a, b;
    int held;
  };
  const Case cases[] = {
      {1.5f, 3.0f, 1},           {1e-30f, 1e-30f, 0},    // underflow (and flushed under the thread's mode)
      {3e38f, 10.0f, 0},         {from_bits(0x00000004u), 2.0f, 0},  // overflow, a denormal operand
      {0.0f, 5.0f, 1},           {0.0f, 1e30f, 1},
  };
  for (const Case& c : cases) {
    NativeBlock block;
    ASSERT_EQ(native_block_begin(&block), 1);
    scaled(c.a, c.b);
    EXPECT_EQ(native_block_end(&block), c.held) << c.a << " x " << c.b;
  }
}

TEST(NativeBlock, KeepsTheEnvironment) {
  CleanEnvironment clean;
  // Flags set before the block stay set, whether the block holds or not.
  _mm_setcsr(_mm_getcsr() | X87_FLAG_DIVZERO);
  const uint32_t before = _mm_getcsr();
  NativeBlock block;
  ASSERT_EQ(native_block_begin(&block), 1);
  EXPECT_EQ(_mm_getcsr() & X87_FLAG_ALL, 0u);  // the block's own flags start clear
  scaled(0.1f, 0.1f);
  ASSERT_EQ(native_block_end(&block), 1);
  EXPECT_EQ(_mm_getcsr(), before);
  ASSERT_EQ(native_block_begin(&block), 1);
  scaled(3e38f, 10.0f);
  ASSERT_EQ(native_block_end(&block), 0);
  EXPECT_EQ(_mm_getcsr(), before);
  EXPECT_EQ(native_block_end(&block), 0);  // closed already

  // Another rounding mode, the switch off, or a thread whose mirror lacks inexact (its
  // first inexact operation must still raise it): no block at all.
  _mm_setcsr(before | 0x6000u);
  EXPECT_EQ(native_block_begin(&block), 0);
  EXPECT_EQ(_mm_getcsr(), before | 0x6000u);
  _mm_setcsr(before);
  native_blocks_enable(0);
  EXPECT_EQ(native_block_begin(&block), 0);
  native_blocks_enable(1);
  ASSERT_EQ(x87_environment_init(), 1);
  EXPECT_EQ(native_block_begin(&block), 0);
}

}  // namespace
