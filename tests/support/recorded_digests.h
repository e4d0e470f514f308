#pragma once

#include <gtest/gtest.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

// The checks of a determinism run recorded as a digest after every step: two runs of the
// recorded seed agree step for step and with every hundredth recorded digest, and a run of
// another seed ends elsewhere.
inline void expect_recorded_digests(const std::vector<uint64_t>& first, const std::vector<uint64_t>& second,
                                    const std::vector<uint64_t>& other, const uint64_t (&expected)[9], size_t steps) {
  ASSERT_EQ(first.size(), steps);
  EXPECT_EQ(first, second);
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(first[(i + 1) * 100 - 1], expected[i]) << "step " << (i + 1) * 100 << " 0x" << std::hex
                                                     << first[(i + 1) * 100 - 1];
  }
  ASSERT_EQ(other.size(), steps);
  EXPECT_NE(other.back(), first.back());
}
