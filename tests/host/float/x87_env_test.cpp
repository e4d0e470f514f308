#include <gtest/gtest.h>

#include <thread>

#include "host/float/x87_env.h"

namespace {

struct DirtyCase {
  const char* name;
  uint16_t control_word;
  uint32_t mxcsr;
  int make_flags;
};

// Each row spoils a fresh thread's environment in another way before the set-up runs.
const DirtyCase kDirty[] = {
    {"clean start", 0x037F, 0x1F80, 0},
    {"24-bit precision", 0x007F, 0x1F80, 0},
    {"round toward zero, unmasked", 0x0C72, 0x1F80, 0},
    {"mxcsr round up and daz", 0x037F, 0x5FC0, 0},
    {"mxcsr unmasked and flagged", 0x037F, 0x003F, 0},
    {"pending flags in both", 0x037F, 0x1F80, 1},
};

int run_on_fresh_thread(const DirtyCase& c, uint16_t* cw, uint16_t* sw, uint32_t* mx) {
  int ok = -1;
  std::thread t([&] {
    if (c.make_flags) {
      // Leave inexact in the x87 status word and in MXCSR.
      volatile double third = 1.0;
      third = third / 3.0;
      __asm__ volatile("fld1\n\tfldpi\n\tfdivrp\n\tfstp %%st(0)" ::: "st", "st(1)");
    }
    uint16_t dirty_cw = c.control_word;
    uint32_t dirty_mx = c.mxcsr;
    __asm__ volatile("fldcw %0" : : "m"(dirty_cw));
    __asm__ volatile("ldmxcsr %0" : : "m"(dirty_mx));
    ok = x87_environment_init();
    *cw = x87_read_control_word();
    *sw = x87_read_status_word();
    *mx = x87_read_mxcsr();
  });
  t.join();
  return ok;
}

TEST(X87Environment, RecoversAnySpoiledThread) {
  for (const DirtyCase& c : kDirty) {
    uint16_t cw = 0, sw = 0xFFFF;
    uint32_t mx = 0;
    EXPECT_EQ(run_on_fresh_thread(c, &cw, &sw, &mx), 1) << c.name;
    EXPECT_EQ(cw, 0x037F) << c.name;
    EXPECT_EQ(sw, 0) << c.name;
    EXPECT_EQ(mx, 0x9F80u) << c.name;
  }
}

}  // namespace
