#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/game/rider/control/crash_rig.h"

namespace {

constexpr uint64_t kRecover = 1ull << 13;

struct WipeoutRig : CrashRig {
  WipeoutRig() {
    state(RIDER_MODE_BOARD, RIDER_SUB_WIPEOUT);
    rider->select.player_index = -1;
    cr.clip = RiderClipState{0.5f, 2.0f, 1.0f, 0};
  }
  int step(uint64_t word = 0) { return rider_wipeout_control(&c, &ctx, &word); }
};

TEST(RiderWipeout, MashingFillsTheMeterByTheRecoveryClass) {
  WipeoutRig r;
  r.c.wipeout_stage = 5;  // a stage that does nothing: only the meter moves
  const float expect[4] = {0.28338f, 0.56258f, 0.84179f, 1.12100f};
  for (float e : expect) {
    EXPECT_EQ(r.step(kRecover), 0);
    EXPECT_NEAR(r.c.recover_meter, e, 2e-5f);
  }
  EXPECT_EQ(std::count(r.cr.log.begin(), r.cr.log.end(), "mash cue"), 3);
  EXPECT_EQ(r.cr.log.back(), "full cue");
  // Without the button it only decays; class 2 mashes twice as fast as class 1.
  EXPECT_EQ(r.step(), 0);
  EXPECT_NEAR(r.c.recover_meter, 1.12100f - 0.250192f / 60.0f, 2e-5f);
  WipeoutRig q;
  q.c.wipeout_stage = 5;
  q.c.recovery_class = 2;
  EXPECT_EQ(q.step(kRecover), 0);
  EXPECT_NEAR(q.c.recover_meter, 34.0028f / 60.0f, 2e-5f);
  q.c.recovery_class = 7;  // any other class mashes as class 1
  q.c.recover_meter = 0.0f;
  EXPECT_EQ(q.step(kRecover), 0);
  EXPECT_NEAR(q.c.recover_meter, 17.0026f / 60.0f, 2e-5f);
}

TEST(RiderWipeout, ClipRateFromTheBoardSpin) {
  WipeoutRig r;
  float c = 0.0f;
  // One turn per clip length: rate 1.
  r.c.board_contact_point[0] = 3.14159274f;  // 2 pi / 2
  EXPECT_EQ(rider_wipeout_clip_rate(&r.c, &r.ctx, &c), 0);
  EXPECT_FLOAT_EQ(c, 1.0f);
  EXPECT_FLOAT_EQ(r.cr.clip.rate, 1.0f);
  // No spin: the floor of 0.5, or 2 while recovering.
  memset(r.c.board_contact_point, 0, sizeof r.c.board_contact_point);
  EXPECT_EQ(rider_wipeout_clip_rate(&r.c, &r.ctx, &c), 0);
  EXPECT_EQ(c, 0.5f);
  EXPECT_EQ(r.cr.clip.rate, 0.5f);
  r.c.recovery_trigger = 0.0f;
  EXPECT_EQ(rider_wipeout_clip_rate(&r.c, &r.ctx, &c), 0);
  EXPECT_EQ(r.cr.clip.rate, 2.0f);
  for (int32_t kind : {25, 29}) {
    r.d.layer_kind = kind;
    EXPECT_EQ(rider_wipeout_clip_rate(&r.c, &r.ctx, &c), 0);
    EXPECT_EQ(r.cr.clip.rate, 1.0f) << kind;
  }
  r.cr.has_clip = false;
  EXPECT_EQ(rider_wipeout_clip_rate(&r.c, &r.ctx, &c), ZARN_ENODATA);
}

TEST(RiderWipeout, TumbleCapturesThenSpinsAndSlides) {
  WipeoutRig r;
  r.model->world[1].rotation[3] = 1.0f;
  r.model->world[1].position[0] = 4.0f;
  EXPECT_EQ(r.step(), 0);
  EXPECT_EQ(r.c.tumble_progress, 0.25f);
  EXPECT_EQ(r.c.wipeout_anchors[0].position[0], 4.0f);
  EXPECT_EQ(r.c.wipeout_stage, 0);
  // Once the clip's root motion runs: the spin since the capture, then the slide clip.
  r.cr.clip = RiderClipState{1.5f, 2.0f, 1.0f, 1};
  r.model->world[1].rotation[2] = 0.1f;  // a small turn about z in 1 s of clip
  r.d.layer_clip[2] = 330;
  EXPECT_EQ(r.step(), 0);
  EXPECT_EQ(r.c.wipeout_stage, 2);
  EXPECT_EQ(r.d.played, 364);
  EXPECT_NEAR(r.c.board_contact_point[2], 0.2f, 1e-5f);
  EXPECT_TRUE(crash_logged(r.cr.log, "land 1"));
  // In the air the tumble goes to stage 1 and its clip is the second variant: 330 plays 375.
  WipeoutRig a;
  a.c.board_airborne = 1;
  a.c.tumble_progress = 0.75f;  // the clip has not moved since the capture
  a.cr.clip = RiderClipState{1.5f, 2.0f, 1.0f, 1};
  a.d.layer_clip[2] = 330;
  a.c.board_contact_point[0] = 9.0f;
  EXPECT_EQ(a.step(), 0);
  EXPECT_EQ(a.c.wipeout_stage, 1);
  EXPECT_EQ(a.d.played, 375);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a.c.board_contact_point[i], 0.0f) << i;  // no infinite spin
  }
  EXPECT_EQ(a.cr.clip.rate, 0.5f);
  // A clip behind its capture (looped back) gives no spin either.
  WipeoutRig b;
  b.c.tumble_progress = 0.9f;
  b.cr.clip = RiderClipState{1.5f, 2.0f, 1.0f, 1};
  b.model->world[1].rotation[2] = 0.1f;
  b.model->world[1].rotation[3] = 1.0f;
  b.c.wipeout_anchors[0].orientation[3] = 1.0f;
  EXPECT_EQ(b.step(), 0);
  EXPECT_EQ(b.c.board_contact_point[2], 0.0f);
}

TEST(RiderWipeout, SlideEndsInASettleOrWaitsForItsImpact) {
  WipeoutRig r;
  r.c.wipeout_stage = 2;
  r.d.layer_kind = 28;
  r.d.layer_clip[2] = 365;
  r.body->velocity[0] = 833.33337f;  // 30 km/h, under the 60 km/h limit of kind 28
  EXPECT_EQ(r.step(), 0);
  EXPECT_EQ(r.c.wipeout_stage, 2);  // no root motion yet
  r.cr.clip.motion = 1;
  EXPECT_EQ(r.step(), 0);
  EXPECT_EQ(r.c.wipeout_stage, 3);
  EXPECT_TRUE(crash_logged(r.cr.log, "board hit 1 0"));
  EXPECT_EQ(r.d.played, 392);
  EXPECT_TRUE(crash_logged(r.cr.log, "loop stop 1"));
  // Above the limit it keeps sliding.
  WipeoutRig k;
  k.c.wipeout_stage = 2;
  k.d.layer_kind = 27;
  k.cr.clip.motion = 1;
  k.body->velocity[0] = 833.33337f;
  EXPECT_EQ(k.step(), 0);
  EXPECT_EQ(k.c.wipeout_stage, 2);
  // A pending impact only pulses the rumble in its step.
  WipeoutRig p;
  p.c.wipeout_stage = 2;
  p.d.layer_kind = 28;
  p.cr.clip.motion = 1;
  p.c.impact_pending = 1;
  p.c.impact_vector[0] = 300.0f;
  p.c.impact_vector[1] = 400.0f;
  EXPECT_EQ(p.step(), 0);
  EXPECT_EQ(p.c.impact_pending, 0);
  EXPECT_EQ(p.strength(), 500.0f);
  EXPECT_EQ(p.c.wipeout_stage, 2);
  EXPECT_EQ(p.d.played, -1);
  EXPECT_EQ(p.rider->driving.input.rumble_sustain, 0.25f);  // half the clip rate floor
}

TEST(RiderWipeout, SettleStandsUpAndGetUpEnds) {
  WipeoutRig r;
  r.c.wipeout_stage = 3;
  r.cr.clip = RiderClipState{0.5f, 2.0f, 1.0f, 0};
  EXPECT_EQ(r.step(), 0);
  EXPECT_FLOAT_EQ(r.rider->driving.input.rumble_sustain, 1.5f);
  EXPECT_EQ(r.submode(), RIDER_SUB_WIPEOUT);
  r.cr.clip.motion = 1;
  EXPECT_EQ(r.step(), 0);
  EXPECT_EQ(r.d.played, 5);
  EXPECT_EQ(r.submode(), RIDER_SUB_CRUISE);
  EXPECT_EQ(r.mode(), RIDER_MODE_GROUND);
  WipeoutRig g;
  g.c.wipeout_stage = 4;
  EXPECT_EQ(g.step(), 0);
  EXPECT_FALSE(crash_logged(g.cr.log, "race stop 0 2"));
  g.c.recovery_trigger = 0.0f;
  EXPECT_EQ(g.step(), 0);
  EXPECT_TRUE(crash_logged(g.cr.log, "race stop 0 2"));
  EXPECT_EQ(g.d.calls.back(), "hud 33 0");
}

TEST(RiderWipeout, GuardsAndLatches) {
  WipeoutRig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  EXPECT_EQ(r.step(), ZARN_EBUSY);
  r.state(RIDER_MODE_BOARD, RIDER_SUB_WIPEOUT);
  r.cr.stop_done = 1;  // the reset path took over
  r.c.wipeout_stage = 2;
  EXPECT_EQ(r.step(1ull << 12), 0);
  EXPECT_TRUE(crash_logged(r.cr.log, "race stop 1 0"));
  EXPECT_EQ(r.cr.shake, -1.0f);
  r.cr.stop_done = 0;
  r.cr.has_clip = false;
  EXPECT_EQ(r.step(), ZARN_ENODATA);
  EXPECT_EQ(r.c.control_error, ZARN_ENODATA);
  r.cr.has_clip = true;
  EXPECT_EQ(r.step(), ZARN_ENODATA);  // latched
  EXPECT_EQ(rider_wipeout_control(&r.c, &r.ctx, nullptr), ZARN_EINVAL);
}

}  // namespace

namespace {

uint64_t fnv(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = (const uint8_t*)p;
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// A scripted run: stumbles and a spinning stumble, a ground wipeout, its wipeout steps
// with mashing, an object catch, at one step rate. The digest covers what the steps wrote
// and how many random values they drew.
uint64_t scripted_run(uint32_t rate) {
  CrashRig r;
  r.ctx.step_rate = rate;
  r.d.random = {3, 8, 1, 6, 2};
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  r.body->velocity[1] = 2000.0f;
  r.body->spin_rate = 0.5f;
  RiderImpact side = {{0, 0, 0, 1}, {1, 0, 0, 0}, 600.0f, {}};
  rider_stumble_start(&r.c, &r.ctx, &side, 1);
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  RiderImpact wall = {{0, 0, 0, 1}, {0, 1, 0, 0}, 2500.0f, {}};
  rider_impact_react(&r.c, &r.ctx, &wall, -1);
  r.cr.clip = RiderClipState{0.2f, 2.0f, 1.0f, 0};
  r.d.layer_clip[2] = 331;
  r.model->world[1].rotation[3] = 1.0f;
  for (int i = 0; i < 12; ++i) {
    if (i == 4) {
      r.cr.clip.motion = 1;
      r.cr.clip.position = 1.2f;
      r.model->world[1].rotation[0] = 0.05f;
    }
    if (i == 8) {
      r.c.impact_pending = 1;
      r.c.impact_vector[2] = -400.0f;
    }
    uint64_t word = (i % 2) ? (1ull << 13) : 0;
    rider_wipeout_control(&r.c, &r.ctx, &word);
  }
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  r.cr.found = 1;
  r.cr.object.position[1] = 20.0f;
  r.cr.object.direction[0] = 0.6f;
  r.cr.object.direction[1] = 0.8f;
  int handled = 0;
  rider_object_catch(&r.c, &r.ctx, &handled);
  uint64_t h = 14695981039346656037ull;
  h = fnv(h, r.body->velocity, sizeof r.body->velocity);
  h = fnv(h, r.body->position, sizeof r.body->position);
  h = fnv(h, r.body->orientation, sizeof r.body->orientation);
  h = fnv(h, &r.body->spin_rate, sizeof r.body->spin_rate);
  h = fnv(h, &r.c.recover_meter, sizeof r.c.recover_meter);
  h = fnv(h, r.c.board_contact_point, sizeof r.c.board_contact_point);
  h = fnv(h, &r.c.wipeout_stage, sizeof r.c.wipeout_stage);
  h = fnv(h, &r.d.played, sizeof r.d.played);
  h = fnv(h, &r.d.random_drawn, sizeof r.d.random_drawn);
  h = fnv(h, &r.rider->driving.input.rumble_strength, sizeof(float));
  h = fnv(h, &r.c.control_error, sizeof r.c.control_error);
  for (const std::string& s : r.cr.log) h = fnv(h, s.data(), s.size());
  return h;
}

TEST(RiderWipeout, ScriptedCrashesRepeatAtBothRates) {
  const uint64_t a60 = scripted_run(60), b60 = scripted_run(60);
  const uint64_t a90 = scripted_run(90), b90 = scripted_run(90);
  EXPECT_EQ(a60, b60);
  EXPECT_EQ(a90, b90);
  EXPECT_NE(a60, a90);  // the meter steps by the rate
}

}  // namespace
