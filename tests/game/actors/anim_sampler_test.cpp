#include "game/actors/anim_sampler.h"

#include <gtest/gtest.h>
#include <math.h>

#include "host/common/status.h"

namespace {

// Three keys: at 0 the rest, at 1 moved 4 along x and turned a half turn about z, at 3
// moved 4 more along y.
struct Channel {
  float times[3] = {0.0f, 1.0f, 3.0f};
  float translations[3][4] = {{0, 0, 0, 1}, {4, 0, 0, 1}, {4, 4, 0, 1}};
  float rotations[3][4] = {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, 0, 1, 0}};
  BoneChannel channel = {3, times, translations, rotations};
};

TEST(AnimSampler, KeysAreHeldAtTheEndsAndInterpolatedBetween) {
  Channel c;
  AnimSampler s = {};
  ASSERT_EQ(anim_sampler_init(&s, &c.channel), 0);
  struct Case {
    float time, x, y;
  } cases[] = {{-1.0f, 0, 0}, {0.0f, 0, 0}, {0.5f, 2, 0}, {1.0f, 4, 0}, {2.0f, 4, 2}, {3.0f, 4, 4}, {9.0f, 4, 4},
               {0.25f, 1, 0}};  // back after a wrap
  for (const Case& k : cases) {
    float m[16];
    ASSERT_EQ(anim_sampler_sample(&s, k.time, m), 0) << k.time;
    EXPECT_EQ(m[12], k.x) << k.time;
    EXPECT_EQ(m[13], k.y) << k.time;
    EXPECT_EQ(m[14], 0.0f) << k.time;
    EXPECT_EQ(m[15], 1.0f) << k.time;
  }
  // Half way to the half turn the blended quaternion is normalised: a quarter turn.
  float m[16];
  ASSERT_EQ(anim_sampler_sample(&s, 0.5f, m), 0);
  EXPECT_NEAR(m[0], 0.0f, 1e-6f);
  EXPECT_NEAR(fabsf(m[1]), 1.0f, 1e-6f);
  EXPECT_NEAR(m[10], 1.0f, 1e-6f);
}

TEST(AnimSampler, BadChannelsAndTimesAreRefused) {
  Channel c;
  AnimSampler s = {};
  float m[16];
  EXPECT_EQ(anim_sampler_sample(&s, 0.0f, m), ZARN_EINVAL);  // not started
  BoneChannel empty = c.channel;
  empty.key_count = 0;
  EXPECT_EQ(anim_sampler_init(&s, &empty), ZARN_EINVAL);
  BoneChannel no_times = c.channel;
  no_times.times = nullptr;
  EXPECT_EQ(anim_sampler_init(&s, &no_times), ZARN_EINVAL);
  ASSERT_EQ(anim_sampler_init(&s, &c.channel), 0);
  EXPECT_EQ(anim_sampler_sample(&s, NAN, m), ZARN_EDOM);
  EXPECT_EQ(anim_sampler_sample(&s, INFINITY, m), ZARN_EDOM);
}

}  // namespace
