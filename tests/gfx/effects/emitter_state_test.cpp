/*
 * Follows an emitter state from its description through creation, stepping and bounds. Creation
 * turns the description into bases and axes scaled by the time scale; a fade step then moves the
 * clock, stop timer and frame phase, and advance drops whole intervals once the clock passes the
 * window of count times interval. Bounds are compared with a separate calculation written out in
 * this test code. Many checks compare floats exactly, so the order of the operations matters as
 * well as the formulas.
 */
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <array>
#include <vector>

#include "game/loop/game_random.h"
#include "gfx/effects/emitter_state.h"
#include "host/common/status.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float kStep[4] = {0.5f, 0.0f, -0.25f, 0.0f};

// The values are chosen so that each derived field can be worked out by hand, and time scale 2
// shows which fields are multiplied by it and which are divided.
EmitterStateDescription description(uint32_t count, float stop_time) {
  EmitterStateDescription d;
  memset(&d, 0, sizeof d);
  d.count = count;
  d.ghosts = 2;
  d.stop_time = stop_time;
  d.time_scale = 2.0f;
  d.size_start = 10.0f;
  d.lifetime_mean = 1.0f;
  d.size_spread = 2.0f;
  d.lifetime_range = 0.5f;
  d.ghost_spacing = 0.05f;
  const float p[3] = {100, 200, 300};
  memcpy(d.position, p, sizeof p);
  d.area_axis1[0] = 4.0f;
  d.area_axis2[1] = 3.0f;
  d.velocity_base[2] = 50.0f;
  d.velocity_axis[0][0] = 20.0f;
  d.velocity_axis[1][1] = 30.0f;
  d.velocity_axis[2][2] = 40.0f;
  d.drift[2] = -400.0f;
  // Every component gets its own value, [2][1] being 0.31 for instance, so a swapped row or
  // channel shows up.
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 4; ++i) d.colours[k][i] = 0.1f * (float)(k + 1) + 0.01f * (float)i;
  d.texture_selector = 7;
  d.blend_mode = 2;
  d.size_end = 30.0f;
  d.frame_count = 3;
  d.frame_rate = 90.0f;
  return d;
}

// Uses EXPECT because an ASSERT can only return from a function without a result.
EmitterState created(const EmitterStateDescription& d, GameRandom* rng) {
  EmitterState s;
  EXPECT_EQ(emitter_state_create(&s, &d, kIdentity, kStep, rng), ZARN_OK);
  return s;
}

// Gives the bit pattern, which tells 0.0 from -0.0 where a float comparison would not.
uint32_t bits(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}

TEST(EmitterState, CreateRearrangesTheDescription) {
  GameRandom rng;
  random_seed(&rng, 5);
  // A copy taken before creation predicts the draw without disturbing the generator under test.
  GameRandom copy = rng;
  const uint32_t expected_index = random_next(&copy) & 0x7FFF;
  EmitterState s = created(description(10, -1.0f), &rng);
  EXPECT_EQ(s.random_index, (int32_t)expected_index);  // seed -1.0: a value of the game random
  EXPECT_EQ(s.count, 10u);
  EXPECT_EQ(s.ghosts, 2u);
  // Continuous: the window is the longest lifetime 1.25, in units of time scale 2.
  EXPECT_EQ(s.interval, 1.25f * 2.0f / 10.0f);
  EXPECT_EQ(s.clock, 2.5f);
  EXPECT_EQ(s.stop_timer, -1.0f);
  // The weight is shared between the particle and its two ghosts, so it is 1 / (2 + 1).
  EXPECT_EQ(s.ghost_weight, 1.0f / 3.0f);
  EXPECT_EQ(s.ghost_spacing, 0.1f);
  // Drift is an acceleration, divided by the time scale twice: -400 / 4.
  EXPECT_EQ(s.drift[2], -100.0f);
  EXPECT_EQ(s.life_range, 1.0f);   // (1.25 - 0.75) x 2
  // A random factor from 1 to 2 multiplies the range, so 0.5 + 1 x 1.0 and 0.5 + 2 x 1.0 give 1.5
  // and 2.5, the shortest and longest lifetimes in scaled time.
  EXPECT_EQ(s.life_base, 0.5f);    // 0.75 x 2 - 1
  EXPECT_EQ(s.size_base, 7.0f);
  EXPECT_EQ(s.size_delta, 20.0f);
  // The same factor averages 1.5, so 1.5 times each axis is taken off the base to keep the spread
  // centred: 1.5 x 4 here, 1.5 x 3 on the next axis.
  EXPECT_EQ(s.position_base[0], 100.0f - 6.0f);
  EXPECT_EQ(s.position_base[1], 200.0f - 4.5f);
  EXPECT_EQ(s.position_base[3], 1.0f);
  EXPECT_EQ(s.velocity_axis3[2], 20.0f);  // divided by the time scale
  EXPECT_EQ(s.velocity_base[2], 25.0f - 1.5f * 20.0f);  // centred over the three axes
  EXPECT_EQ(s.velocity_base[0], 0.0f - 1.5f * 10.0f);
  // Colours turn from alpha first to alpha last, on a 0..128 scale.
  const EmitterStateDescription e = description(10, -1.0f);
  EXPECT_EQ(s.colour_axis1[0], e.colours[2][1] * 128.0f);
  EXPECT_EQ(s.colour_axis1[3], e.colours[2][0] * 128.0f);
  EXPECT_EQ(s.colour_axis2[2], e.colours[3][3] * 128.0f);
  EXPECT_EQ(s.colour_base[1], e.colours[0][2] * 128.0f - 1.5f * (e.colours[2][2] * 128.0f + e.colours[3][2] * 128.0f));
  // The colour runs from its first to its second value over the longest scaled lifetime, 2.5.
  EXPECT_EQ(s.colour_rate[3], (e.colours[1][0] * 128.0f - e.colours[0][0] * 128.0f) / 2.5f);
  EXPECT_EQ(s.unit_pair[0], 1.0f);
  EXPECT_EQ(s.unit_pair[2], 0.0f);
  EXPECT_EQ(s.placed_step[2], -0.25f);
  EXPECT_EQ(s.texture_selector, 7u);
  EXPECT_EQ(s.updated, 0);
  EXPECT_EQ(s.done, 0);
  EXPECT_EQ(emitter_state_create(nullptr, nullptr, kIdentity, kStep, &rng), ZARN_EINVAL);
  EmitterStateDescription d = description(1, 0);
  EXPECT_EQ(emitter_state_create(&s, &d, kIdentity, kStep, nullptr), ZARN_EINVAL);
}

TEST(EmitterState, TheSeedPicksOrKeepsTheStartIndex) {
  EmitterDefinition d;
  EmitterStateDescription e = description(4, -1.0f);
  emitter_definition_from_description(&d, &e);
  GameRandom rng;
  random_seed(&rng, 9);
  GameRandom before = rng;
  EmitterState s = {};
  // The definition is applied directly and not through create, so the zeroed state is given its
  // time scale by hand.
  s.time_scale = 1.0f;
  emitter_state_apply_definition(&s, &d, kIdentity, kStep, 0.0f, &rng);
  EXPECT_EQ(s.random_index, 0);
  EXPECT_EQ(memcmp(&rng, &before, sizeof rng), 0);  // no value drawn
  emitter_state_apply_definition(&s, &d, kIdentity, kStep, -1.0f, &rng);
  EXPECT_EQ(s.random_index, (int32_t)(random_next(&before) & 0x7FFF));
}

TEST(EmitterState, StopTimesAndDone) {
  GameRandom rng;
  random_seed(&rng, 1);
  // Stop time 0: the timer is the longest lifetime, done once it has run out.
  EmitterState s = created(description(8, 0.0f), &rng);
  EXPECT_EQ(s.stop_timer, 1.25f);
  uint32_t steps = 0;
  // The step limit ends the loop even if done is never set.
  while (!s.done && steps < 1000) {
    ASSERT_EQ(emitter_fade_step(&s, 60), ZARN_OK);
    ++steps;
    if (!s.done) {
      EXPECT_GT(s.stop_timer, 0.0f);
    }
  }
  // The timer stops at exactly 0 and is not left slightly negative by the last step.
  EXPECT_EQ(s.stop_timer, 0.0f);
  // 1.25 s at a rate of 60 is 75 steps; one either way allows for rounding in the repeated
  // subtraction.
  EXPECT_GE(steps, 74u);
  EXPECT_LE(steps, 76u);
  const float clock = s.clock;
  ASSERT_EQ(emitter_fade_step(&s, 60), ZARN_OK);  // done: nothing moves
  EXPECT_EQ(s.clock, clock);
  // A negative stop time never sets done.
  EmitterState c = created(description(8, -1.0f), &rng);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(emitter_fade_step(&c, 90), ZARN_OK);
  EXPECT_EQ(c.done, 0);
  EXPECT_EQ(c.updated, 1);
  EXPECT_EQ(c.stop_timer, -1.0f);
  EXPECT_EQ(emitter_fade_step(nullptr, 60), ZARN_EINVAL);
  EXPECT_EQ(emitter_fade_step(&c, 0), ZARN_EINVAL);
}

TEST(EmitterState, FramePhaseWrapsAtTheFrameCount) {
  GameRandom rng;
  random_seed(&rng, 1);
  EmitterState s = created(description(8, -1.0f), &rng);
  // 0.016666668 x 90 rounds to the float just above 1.5; twice that reaches 3 and wraps.
  const float expected[4] = {1.5000001f, 0.0f, 1.5000001f, 0.0f};
  for (float e : expected) {
    ASSERT_EQ(emitter_fade_step(&s, 30), ZARN_OK);  // the phase moves by 1/60 s whatever the rate
    EXPECT_EQ(s.frame_phase, e);
  }
}

TEST(EmitterState, AdvanceDropsIntervalsAndWrapsTheIndex) {
  // The window is 4 intervals of 1.0, so the clock starts right at its limit.
  EmitterState s = {};
  s.count = 4;
  s.interval = 1.0f;
  s.time_scale = 1.0f;
  s.clock = 4.0f;
  s.random_index = 32767;
  s.placed_step[0] = 2.0f;
  ASSERT_EQ(emitter_state_advance(&s, 0.5f), ZARN_OK);  // 4.5 > 4: one interval dropped
  EXPECT_EQ(s.clock, 3.5f);
  // Each dropped interval moves the index on by 9 and keeps the low 15 bits: 32767 + 9 = 32776,
  // which wraps to 8.
  EXPECT_EQ(s.random_index, 8);
  // The base position also moves by one placed step for the dropped interval.
  EXPECT_EQ(s.position_base[0], 2.0f);
  ASSERT_EQ(emitter_state_advance(&s, 0.5f), ZARN_OK);  // 4.0 is not beyond 4
  EXPECT_EQ(s.clock, 4.0f);
  EXPECT_EQ(s.random_index, 8);
}

TEST(EmitterState, AdvanceRefusesAClockItCannotDrop) {
  // In each case subtracting the interval can never bring the clock back into the window: zero
  // changes nothing, NaN stays unordered, a negative interval makes the clock grow, and 1.0 is
  // lost in the rounding of a float as large as 1.0e9. Advance has to report this instead of
  // looping.
  struct Case {
    float interval;
    float clock;
  } cases[] = {{0.0f, 5.0f}, {NAN, 5.0f}, {1.0f, 1.0e9f}, {-1.0f, 5.0f}};
  for (const Case& c : cases) {
    EmitterState s = {};
    s.count = 2;
    s.interval = c.interval;
    s.time_scale = 1.0f;
    s.clock = c.clock;
    EXPECT_EQ(emitter_state_advance(&s, 0.25f), ZARN_ENOTSUP) << c.interval << " " << c.clock;
  }
  EXPECT_EQ(emitter_state_advance(nullptr, 1.0f), ZARN_EINVAL);
}

TEST(EmitterState, AHugeCatchUpIsSpreadOverCalls) {
  EmitterState s = {};
  s.count = 1;
  s.interval = 1.0f;
  s.time_scale = 1.0f;
  s.clock = 0.5f;
  ASSERT_EQ(emitter_state_advance(&s, 100000.0f), ZARN_OK);
  // One call drops at most 65536 intervals, so 34464.5 is left on the clock.
  EXPECT_EQ(s.clock, 100000.5f - 65536.0f);
  // 65536 x 9 is a multiple of 32768, so the index is back at 0 here; after all 100000 drops it is
  // 15264.
  EXPECT_EQ(s.random_index, (int32_t)((65536u * 9u) & 0x7FFF));
  ASSERT_EQ(emitter_state_advance(&s, 0.0f), ZARN_OK);
  EXPECT_EQ(s.clock, 0.5f);  // the rest, now that it fits in one call
  EXPECT_EQ(s.random_index, (int32_t)((100000u * 9u) & 0x7FFF));
}

// The box as a list of points, each written out as the motion curve gives it.
void reference_bounds(const EmitterState& s, float mn[3], float mx[3]) {
  std::vector<std::array<float, 3>> pts;
  auto add = [&](std::array<float, 3> p) { pts.push_back(p); };
  float smin[3], smax[3];
  // The end values of the two random factors, which give the four corners of the start area.
  const float ab[4][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
  std::vector<std::array<float, 3>> start;
  for (auto& c : ab) {
    std::array<float, 3> p, q;
    for (int i = 0; i < 3; ++i) {
      p[i] = s.position_base[i] + c[0] * s.position_axis1[i];
      p[i] = p[i] + c[1] * s.position_axis2[i];
      // The base has moved by up to count placed steps while particles are alive, so each corner
      // is also taken at that offset.
      q[i] = p[i] + (float)s.count * s.placed_step[i];
    }
    start.push_back(p);
    start.push_back(q);
  }
  for (int i = 0; i < 3; ++i) {
    smin[i] = smax[i] = start[0][i];
    for (auto& p : start) {
      smin[i] = fminf(smin[i], p[i]);
      smax[i] = fmaxf(smax[i], p[i]);
    }
  }
  float vmin[3], vmax[3];
  for (int i = 0; i < 3; ++i) {
    vmin[i] = INFINITY;
    vmax[i] = -INFINITY;
    for (int corner = 0; corner < 8; ++corner) {
      // Each bit of corner picks factor 1 or 2 for one axis; corner 5, binary 101, gives 2, 1, 2.
      const float a = (float)(1 + (corner & 1)), b = (float)(1 + (corner >> 1 & 1)), c = (float)(1 + (corner >> 2));
      const float v = s.velocity_base[i] + a * s.velocity_axis1[i] + b * s.velocity_axis2[i] + c * s.velocity_axis3[i];
      vmin[i] = fminf(vmin[i], v);
      vmax[i] = fmaxf(vmax[i], v);
    }
  }
  const float* P[2] = {smin, smax};
  const float* V[2] = {vmin, vmax};
  // Both ends are compared because life_range may be negative: 3.0 with -0.5 gives 2.0 and 2.5, so
  // the longest life is 2.5.
  float L = fmaxf(s.life_base + 2 * s.life_range, s.life_base + s.life_range);
  float cap = L >= 2.7f ? 2.7f : L;
  // The motion curve, 0.113 t x t - 0.73 t, evaluated in separate steps so that it rounds the same
  // way each time.
  auto k = [](float t) {
    float a = 0.113f * t;
    a = a - 0.73f;
    return a * t;
  };
  // Adds the points for both position and both velocity extremes. The drift time and the curve
  // time are separate because only the curve stops at 2.7: a life of 5 drifts for 5 but uses the
  // curve at 2.7.
  auto ends = [&](float td, float tc) {
    for (auto p : P)
      for (auto v : V) {
        std::array<float, 3> q;
        for (int i = 0; i < 3; ++i) q[i] = (p[i] + s.drift[i] * td) + (s.drift[i] - v[i]) * k(tc);
        add(q);
      }
  };
  ends(L, cap);
  for (int axis = 0; axis < 3; ++axis)
    for (auto v : V) {
      // The time at which motion along this axis turns round, where the derivative of the curve is
      // zero; 4.424779 is 1 / (2 x 0.113). With drift -100 and velocity 65.5 it is (-0.604 + 0.73)
      // x 4.424779, about 0.56.
      float t = s.drift[axis] / (v[axis] - s.drift[axis]);
      t = (t + 0.73f) * 4.424779f;
      // Turning times that are negative, zero or NaN fail this test and add no points.
      if (t > 0) ends(fminf(t, 2.7f), fminf(t, 2.7f));
    }
  for (int i = 0; i < 3; ++i) {
    // The box starts from the start area, so it covers that area even if no later point reaches
    // further.
    mn[i] = smin[i];
    mx[i] = smax[i];
    for (auto& p : pts) {
      if (p[i] < mn[i]) mn[i] = p[i];
      if (p[i] > mx[i]) mx[i] = p[i];
    }
  }
}

TEST(EmitterState, BoundsMatchTheReferenceBitForBit) {
  // Drift and velocities that put turning times below 0, at 0/0 (unordered), inside the
  // curve and beyond its cap.
  struct Case {
    float drift[3];
    float vbase[3];
    float life_base, life_range;
  } cases[] = {
      {{0, 0, -100}, {-30, -30, 60}, 0.5f, 1.0f},
      {{0, 0, 0}, {0, 0, 0}, 0.2f, 0.3f},        // 0/0 on every axis: nothing added
      {{5, -7, 1}, {40, -60, -3}, 1.0f, 2.0f},  // a turning time past 2.7
      {{-2, 3, 0.5f}, {-2.5f, 9, 0.25f}, 3.0f, -0.5f},
  };
  for (const Case& c : cases) {
    // The fields are filled in directly, which lets the cases reach combinations such as a
    // negative life range.
    EmitterState s = {};
    s.count = 6;
    for (int i = 0; i < 3; ++i) {
      s.drift[i] = c.drift[i];
      s.velocity_base[i] = c.vbase[i];
      s.velocity_axis1[i] = 1.5f + (float)i;
      s.position_base[i] = 10.0f * (float)i - 3.0f;
      s.position_axis1[i] = 0.75f;
      s.position_axis2[i] = (float)i - 1.0f;
      s.placed_step[i] = 0.125f * (float)(1 - i);
    }
    s.velocity_axis2[1] = -4.0f;
    s.velocity_axis3[2] = 2.0f;
    s.life_base = c.life_base;
    s.life_range = c.life_range;
    emitter_state_bounds(&s);
    float mn[3], mx[3];
    reference_bounds(s, mn, mx);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(bits(s.bounds_min[i]), bits(mn[i])) << "min " << i << " drift " << c.drift[0];
      EXPECT_EQ(bits(s.bounds_max[i]), bits(mx[i])) << "max " << i << " drift " << c.drift[0];
    }
  }
}

}  // namespace
