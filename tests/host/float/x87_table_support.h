// Shared row type of the table-driven float tests: each row runs one expression and names
// the bits it must give and the flags it must leave.
#pragma once

#include <gtest/gtest.h>

#include "host/float/x87.h"

struct X87Row {
  const char* name;
  uint64_t (*run)();
  uint64_t want;
  uint32_t flags;      // exactly the x87 status word flags; MXCSR must hold them too
  uint32_t sse_extra;  // further MXCSR flags that the double-precision unit may add
};

inline uint32_t b32(float f) { return x87_bits32(f); }
inline uint64_t b64(double d) { return x87_bits64(d); }
inline float f32(uint32_t bits) { return x87_from_bits32(bits); }
inline double f64(uint64_t bits) { return x87_from_bits64(bits); }
inline double p2(int e) { return f64((uint64_t)(e + 1023) << 52); }

// Through the set-up, which also tells the thread's flag mirror.
inline void x87_test_clear_flags() { x87_environment_init(); }

inline void x87_run_rows(const X87Row* rows, size_t count) {
  ASSERT_EQ(x87_environment_init(), 1);
  for (size_t i = 0; i < count; i++) {
    const X87Row& r = rows[i];
    x87_test_clear_flags();
    uint64_t got = r.run();
    uint32_t sw = x87_read_status_word() & 0x3F;
    uint32_t mx = x87_read_mxcsr() & 0x3F;
    EXPECT_EQ(got, r.want) << r.name << std::hex << " got 0x" << got << " want 0x" << r.want;
    EXPECT_EQ(sw, r.flags) << r.name << " (x87 status word flags)";
    EXPECT_EQ(mx & r.flags, r.flags) << r.name << " (MXCSR lacks a flag)";
    EXPECT_EQ(mx & ~(r.flags | r.sse_extra), 0u)
        << r.name << std::hex << " (MXCSR has more: 0x" << mx << ")";
  }
  x87_environment_init();
}

#define X87_ROWS(rows) x87_run_rows(rows, sizeof(rows) / sizeof(rows[0]))
#define RUN(expr) +[]() -> uint64_t { return (uint64_t)(expr); }
