/*
 * Turns a rider toward a target up and an optional forward direction and measures the angle
 * covered. Each test writes the orientation quaternion, makes one or two calls, and reads back the
 * quaternion and the axes, which the call keeps in step with it. A zero forward leaves the turn
 * about the up axis free.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "game/rider/contact/orient_turn.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "tests/support/rider_builder.h"
#include "tests/support/rider_contact_rig.h"

namespace {

const WorldConstants kK = contact_constants();

void set_orientation(Rider* r, float x, float y, float z, float w) {
  const float q[4] = {x, y, z, w};
  memcpy(r->frame.orientation.v, q, sizeof q);
}

// The angle of the rotation from q0 to the rider's orientation.
float turned(const Rider* r, const float q0[4]) {
  // Quaternions are stored x, y, z, w, and w of the product is the cosine of half the angle
  // between the two.
  const float* q = r->frame.orientation.v;
  // w of q * conj(q0)
  float w = q[3] * q0[3] + q[0] * q0[0] + q[1] * q0[1] + q[2] * q0[2];
  // Rounding can push w slightly past 1, where the arc cosine has no value.
  if (w > 1.0f) w = 1.0f;
  if (w < -1.0f) w = -1.0f;
  // q and -q are the same rotation, so the sign of w is dropped and the result lies between 0 and
  // pi. For a tilt of 0.6, w is cos(0.3), about 0.955, and the result is 0.6.
  return 2.0f * float_acos_asin(w < 0 ? -w : w, 1);
}

// The speed is angle times rate, limited by the cap, and the step ends at the target. 0.6 * 2 *
// 0.1 turns 0.12; a cap of 0.5 makes that 0.05; a rate of 10 would turn at least the remaining
// angle and so arrives.
TEST(RiderOrientToward, TurnsAShareOfTheRemainingAngleUpToTheCap) {
  const float zero[4] = {0, 0, 0, 0};
  struct Case {
    const char* name;
    float tilt;  // of the target up about x
    float rate, max_rate, dt, expected;
  } cases[] = {
      {"uncapped: angle x rate x dt", 0.6f, 2.0f, 1.0e10f, 0.1f, 0.6f * 2.0f * 0.1f},
      {"capped angular speed", 0.6f, 2.0f, 0.5f, 0.1f, 0.5f * 0.1f},
      {"the cap reached exactly", 0.6f, 2.0f, 1.2f, 0.1f, 1.2f * 0.1f},
      {"the whole way", 0.6f, 10.0f, 1.0e10f, 0.1f, 0.6f},
      {"past a right angle, the whole way", 2.2f, 10.0f, 1.0e10f, 0.1f, 2.2f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The z axis turned by the tilt about x, so y becomes negative for the tilts used here.
    const float up[4] = {0, -float_sin(k.tilt), float_cos(k.tilt), 0};
    RiderHandle r = rider_build(RIDER_KIND_HUMAN);
    set_orientation(r.get(), 0, 0, 0, 1);
    const float q0[4] = {0, 0, 0, 1};
    ASSERT_EQ(rider_orient_toward(r.get(), &kK, up, zero, k.rate, k.max_rate, k.dt), ZARN_OK);
    EXPECT_NEAR(turned(r.get(), q0), k.expected, 2e-4f);
    // An exact comparison works because both values come from the same literal in the rows that go
    // the whole way.
    if (k.expected == k.tilt) {
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(r->frame.axis_z.v[i], up[i], 1e-4f) << "up reached";
    }
    // The turn is about x: the tilt toward the target up.
    EXPECT_NEAR(r->frame.axis_x.v[0], 1.0f, 1e-5f);
    EXPECT_LT(r->frame.axis_z.v[1], 0.0f);
  }
}

TEST(RiderOrientToward, EqualTargetsOppositeUpAndAFreeYaw) {
  const float up[4] = {0, 0, 1, 0}, down[4] = {0, 0, -1, 0};
  const float forward[4] = {0, 1, 0, 0}, side[4] = {1, 0, 0, 0}, zero[4] = {0, 0, 0, 0};
  {
    SCOPED_TRACE("the target is the orientation");
    RiderHandle r = rider_build(RIDER_KIND_HUMAN);
    set_orientation(r.get(), 0, 0, 0, 1);
    ASSERT_EQ(rider_orient_toward(r.get(), &kK, up, forward, 5.0f, 1.0e10f, 0.1f), ZARN_OK);
    const float q[4] = {0, 0, 0, 1};
    // Compared byte by byte: a rider already on target must not drift by rounding, however often
    // this is called.
    EXPECT_EQ(memcmp(r->frame.orientation.v, q, sizeof q), 0);
    EXPECT_FLOAT_EQ(r->frame.axis_y.v[1], 1.0f);
  }
  {
    SCOPED_TRACE("a zero forward leaves the yaw free");
    RiderHandle r = rider_build(RIDER_KIND_HUMAN);
    // Half of the yaw angle, so the rider starts 0.7 away from the forward direction.
    const float h = 0.35f;
    set_orientation(r.get(), 0, 0, float_sin(h), float_cos(h));
    const float q0[4] = {0, 0, float_sin(h), float_cos(h)};
    ASSERT_EQ(rider_orient_toward(r.get(), &kK, up, zero, 5.0f, 1.0e10f, 0.1f), ZARN_OK);
    EXPECT_NEAR(turned(r.get(), q0), 0.0f, 1e-5f);
    // With a forward target the same rider turns.
    ASSERT_EQ(rider_orient_toward(r.get(), &kK, up, forward, 5.0f, 1.0e10f, 0.1f), ZARN_OK);
    // 0.7 * 5 * 0.1 is a turn of about 0.35.
    EXPECT_GT(turned(r.get(), q0), 0.3f);
  }
  {
    SCOPED_TRACE("an opposite up does not tilt, only yaws");
    RiderHandle r = rider_build(RIDER_KIND_HUMAN);
    set_orientation(r.get(), 0, 0, 0, 1);
    // Between opposite up directions no single tilt axis is defined, so the up part is left alone.
    // The yaw goes the whole way at once, as 10 * 0.1 is 1.
    ASSERT_EQ(rider_orient_toward(r.get(), &kK, down, side, 10.0f, 1.0e10f, 0.1f), ZARN_OK);
    EXPECT_NEAR(r->frame.axis_z.v[2], 1.0f, 1e-5f);
    EXPECT_NEAR(r->frame.axis_y.v[1], 0.0f, 1e-4f) << "a quarter turn about the up axis";
  }
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  EXPECT_EQ(rider_orient_toward(nullptr, &kK, up, zero, 1, 1, 1), ZARN_EINVAL);
  EXPECT_EQ(rider_orient_toward(r.get(), nullptr, up, zero, 1, 1, 1), ZARN_EINVAL);
  EXPECT_EQ(rider_orient_toward(r.get(), &kK, nullptr, zero, 1, 1, 1), ZARN_EINVAL);
  EXPECT_EQ(rider_orient_toward(r.get(), &kK, up, nullptr, 1, 1, 1), ZARN_EINVAL);
}

}  // namespace
