/*
 * Checks a chase camera by driving it tick by tick with chosen speeds, modes and flight states.
 * One test runs a table of named cases, each on a newly initialised rig, and compares camera
 * fields with values worked out by hand. Some cases go through the full per-tick update, one calls
 * the individual step functions so it can measure between them. The other test plays a fixed
 * 1800-tick script twice, hashes the camera state after each tick, and requires both runs to agree
 * with each other and with stored hashes.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <vector>

#include "tests/support/chase_rig.h"
#include "tests/support/step_digest.h"

namespace {

float len(const float* v) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The camera's own steps in chase_camera_step's order up to the moves, so a case can look
// between them.
ChaseInput steps_to_moves(ChaseRig& r) {
  // This helper returns a value, so it has to use EXPECT: gtest's ASSERT macros only compile in
  // functions returning void. A failing step is therefore reported but the later steps still run.
  // It also leaves the tick counter alone, so a caller that loops must advance it.
  CameraCore* c = &r.core;
  ChaseInput in{};
  const float* up = r.frame.axis_up;
  EXPECT_EQ(0, chase_input_gather(c, &r.tuning.chase_slopes, r.frame.rest_direction, r.frame.constant_three,
                                  r.frame.constant_half, &in));
  EXPECT_EQ(0, chase_air_track(c, &in, r.tick));
  // Reads the position the gather has just written into the input, so it cannot move above that
  // call.
  memcpy(c->target, in.bone_position, sizeof c->target);
  // The array carries no names, so the order is the contract: dead zone, full angle, fast rate,
  // slow rate.
  const float gates[4] = {r.tuning.angle_dead_zone, r.tuning.angle_full, r.tuning.fast_rate, r.tuning.slow_rate};
  EXPECT_EQ(0, chase_direction_update(c, &in, gates));
  EXPECT_EQ(0, chase_distance_step(&c->chase, &in, c->profile, up));
  EXPECT_EQ(0, chase_height_step(&c->chase, &in, c->profile, r.tuning.height_rate, up));
  EXPECT_EQ(0, chase_target_lift_step(&c->chase, &in, c->profile, up));
  return in;
}

// The name is the trace text printed with a failure; the function gets a rig that is already
// initialised. Cases that must alter tuning before init, or need several runs, build their own rig
// and ignore the one passed in.
struct ChaseCase {
  const char* name;
  std::function<void(ChaseRig&)> run;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<ChaseCase>& chase_cases() {
  static const std::vector<ChaseCase> cases = {
      {"a rider at rest keeps the last fast velocity",
       [](ChaseRig& r) {
         r.move(600, 0);
         ASSERT_EQ(0, r.run(60));
         // The arguments are speed, yaw and climb. A yaw of 3 radians has a cosine of about -0.99,
         // so a stored velocity that followed this move would turn negative along x and the checks
         // below would fail.
         r.move(20, 3.0f);  // slow and pointing back: must not count
         ASSERT_EQ(0, r.run(120));
         EXPECT_FLOAT_EQ(600.0f, r.core.stored_velocity[0]);
         EXPECT_GT(r.core.direction[0], 0.99f);
         EXPECT_LT(r.core.eye[0], r.core.target[0]);  // still behind the rider
       }},
      {"a new jump within 31 ground ticks keeps the countdown",
       [](ChaseRig& r) {
         r.move(600, 0);
         ASSERT_EQ(0, r.run(40));
         r.mode(1);
         // The first airborne tick leaves 14 and each further one takes off one, so five ticks
         // give 14, 13, 12, 11, 10.
         ASSERT_EQ(0, r.run(5));
         EXPECT_EQ(10, r.core.launch_countdown);
         r.mode(2);
         ASSERT_EQ(0, r.run(29));  // the next airborne tick is 30 after the last
         r.mode(1);
         ASSERT_EQ(0, r.run(1));
         // The countdown went on from 10 to 9 instead of starting again. With one more ground
         // tick, as below, it restarts and reads 14 after its first tick.
         EXPECT_EQ(9, r.core.launch_countdown);
         r.mode(2);
         ASSERT_EQ(0, r.run(30));  // 31 after the last
         r.mode(1);
         ASSERT_EQ(0, r.run(1));
         EXPECT_EQ(14, r.core.launch_countdown);
       }},
      {"a distance outside 20..1e20 re-places the camera and restarts it",
       [](ChaseRig& r) {
         r.move(600, 0);
         ASSERT_EQ(0, r.run(30));
         // One value below the lower bound, one above the upper and a NaN. NaN makes every ordered
         // comparison false, so a check phrased only as "too small or too large" would let it
         // through.
         const float bad[3] = {5.0f, 2e20f, NAN};
         for (float d : bad) {
           memcpy(r.core.target, r.bone(), sizeof r.core.target);
           // Starting from the target and shifting x alone makes the eye's distance equal to the
           // offset, with no height part. The bone is copied into the target first because the
           // previous round's update moved things on.
           memcpy(r.core.eye, r.core.target, sizeof r.core.eye);
           r.core.eye[0] -= d;
           ASSERT_EQ(0, chase_camera_check_distance(&r.core.chase, r.frame.axis_up));
           EXPECT_EQ(1, r.core.chase.needs_restart) << d;
           EXPECT_FLOAT_EQ(r.bone()[0] - 200.0f, r.core.eye[0]) << d;
           EXPECT_FLOAT_EQ(r.bone()[2] + 50.0f, r.core.eye[2]) << d;
           EXPECT_FLOAT_EQ(r.bone()[0], r.core.target[0]) << d;
           // A marker that differs from the -1 expected after the update, so the check below
           // proves that the reset wrote the field and did not just find it there.
           r.core.launch_countdown = 7;
           ASSERT_EQ(0, r.update());
           EXPECT_EQ(0, r.core.chase.needs_restart);
           EXPECT_EQ(-1, r.core.launch_countdown) << "the update ran the reset";
         }
         // 20 itself is accepted, so the lower bound is inclusive. The eye is compared exactly
         // because an accepted distance must leave it untouched, not merely close.
         for (float d : {20.0f, 300.0f}) {
           memcpy(r.core.eye, r.core.target, sizeof r.core.eye);
           r.core.eye[0] -= d;
           const float before = r.core.eye[0];
           ASSERT_EQ(0, chase_camera_check_distance(&r.core.chase, r.frame.axis_up));
           EXPECT_EQ(0, r.core.chase.needs_restart);
           EXPECT_EQ(before, r.core.eye[0]);
         }
       }},
      {"only profile kind 0 runs the recovery",
       [](ChaseRig& r) {
         for (int32_t kind : {0, 1, 2}) {
           // A new rig for each kind, since timers and ramps carry over between ticks. The profile
           // is changed before init so that the whole run, including the initial reset, sees the
           // same kind.
           ChaseRig k;
           k.tuning.profiles[CAMERA_PROFILE_MIDDLE].kind = kind;
           ASSERT_EQ(0, k.init());
           k.move(600, 0);
           k.mode(5);
           ASSERT_EQ(0, k.run(10));
           k.mode(2);
           ASSERT_EQ(0, k.run(10));
           // Ten ticks after leaving mode 5 the timer has counted 10/60 s, about 0.167, for kind
           // 0. For the other kinds it still reads 10.
           if (kind == 0) EXPECT_NEAR(10 / 60.0f, k.core.chase.recovery_timer, 1e-4f);
           else EXPECT_EQ(10.0f, k.core.chase.recovery_timer) << kind;
           // Kind 1 stops before the still blend; the others ramp it out of the reset's 0.5.
           if (kind == 1) EXPECT_EQ(0.5f, k.core.end_stages.still_ramp);
           else EXPECT_LT(k.core.end_stages.still_ramp, 0.5f) << kind;
         }
         (void)r;
       }},
      {"kind 2 never publishes jump curves",
       [](ChaseRig& r) {
         for (int32_t kind : {0, 2}) {
           ChaseRig k;
           k.tuning.profiles[CAMERA_PROFILE_MIDDLE].kind = kind;
           ASSERT_EQ(0, k.init());
           k.move(900, 0);
           ASSERT_EQ(0, k.run(40));
           k.mode(1);
           k.control->launch_measure = 500;
           k.flight.state = AIRBORNE_LANDING_PREDICTED;
           k.flight.predicted_time = 3.0f;
           ASSERT_EQ(0, k.run(20));
           // Kind 0 is the control: the same inputs must yield a curve there, or the null for kind
           // 2 would prove nothing. The published pointer refers to storage inside this rig's own
           // core, so it must not be used after the rig is gone.
           if (kind == 0) EXPECT_EQ(&k.core.jump.curve_a, k.tuning.published_jump_a);
           else EXPECT_EQ(nullptr, k.tuning.published_jump_a);
           EXPECT_EQ(kind == 0 ? 1u : 0u, k.tuning.jump_published);
         }
         (void)r;
       }},
      {"the default middle profile's field of view",
       [](ChaseRig& r) {
         r.move(1500, 0.3f);
         ASSERT_EQ(0, r.run(50));
         // Compared bit for bit, not within a tolerance. The product is about 0.754, and neither
         // the speed of 1500 nor the turn may shift it.
         EXPECT_EQ(0.95990783f * 0.7853982f, r.core.lens.fov);
         EXPECT_EQ(1.0f, r.core.chase.zoom);
       }},
      {"the launch measure sets the take-off lift",
       [](ChaseRig& r) {
         for (float measure : {300.0f, 400.0f, 500.0f}) {
           ChaseRig k;
           ASSERT_EQ(0, k.init());
           k.move(900, 0);
           ASSERT_EQ(0, k.run(40));
           k.mode(1);
           k.control->launch_measure = measure;
           ASSERT_EQ(0, k.run(3));
           if (measure == 300.0f) {
             EXPECT_EQ(0.0f, k.core.jump.ramp);
             EXPECT_EQ(0, k.core.jump.cd_playing);
           } else {
             // 300 gives 0, 400 gives 0.5 and 500 gives 1. Because 400 is the midpoint, a straight
             // ramp and a smooth step both give 0.5 there, so this fixes the ends and the centre
             // but not the shape between them.
             EXPECT_EQ(measure == 500.0f ? 1.0f : 0.5f, k.core.jump.ramp);
             EXPECT_EQ(1, k.core.jump.cd_playing);
             EXPECT_NE(0.0f, k.core.jump.out_c);
           }
         }
         (void)r;
       }},
      {"the air time sets the jump-pair lift",
       [](ChaseRig& r) {
         // 1.7 is the last air time that starts no jump pair, 2.25 is halfway up the blend, 2.8
         // reaches full lift and 3.5 shows that the lift stays at 1 beyond it.
         for (float air : {1.7f, 2.25f, 2.8f, 3.5f}) {
           ChaseRig k;
           ASSERT_EQ(0, k.init());
           k.move(900, 0);
           ASSERT_EQ(0, k.run(40));
           k.mode(1);
           k.control->launch_measure = 500;
           k.flight.state = AIRBORNE_FORCED;
           k.flight.predicted_time = air;
           ASSERT_EQ(0, k.run(2));
           EXPECT_EQ(air > 1.7f ? 1 : 0, k.core.jump_active) << air;
           if (air > 1.7f) {
             // The curve's last knot is the table's last value scaled by the lift.
             const float scale = air >= 2.8f ? 1.0f : smooth_step(1.7f, 2.8f, air);
             const float amp = k.tuning.profiles[CAMERA_PROFILE_MIDDLE].jump_amp_scale;
             const CubicKnot& last = k.core.jump.curve_a.knots[12];
             // Table row 11 ends up in knot 12, one place later. At 2.25 s the blend position is
             // 0.55 / 1.1 = 0.5, so the expected height is half the table value times the
             // profile's scale, while x is the air time itself.
             EXPECT_FLOAT_EQ(k.tuning.jump_a[11][1] * scale * amp, last.y) << air;
             EXPECT_FLOAT_EQ(air, last.x) << air;
             // Found on the first airborne tick (n = 14): it starts 2/60 s in, then two ticks.
             EXPECT_NEAR(4 / 60.0f, k.core.jump.elapsed, 1e-5f);
           }
         }
         (void)r;
       }},
      {"a swing that would end near the reference axis is pushed out",
       [](ChaseRig& r) {
         ChaseRig k;
         ASSERT_EQ(0, k.init());
         k.move(300, 0);
         ASSERT_EQ(0, k.run(60));
         k.body->ground_normal[0] = -1.0f;  // a wall facing back along x
         k.body->ground_normal[2] = 0.0f;
         k.mode(1);
         k.move(100, 0, 2000);
         k.flight.state = AIRBORNE_LANDING_PREDICTED;
         k.flight.predicted_time = 3.0f;
         ASSERT_EQ(0, k.run(2));
         // Both flags are required first: without a started straight-up launch the end offset
         // checked below would not come from this swing.
         ASSERT_EQ(1, k.core.launch_straight_up);
         ASSERT_EQ(1, k.core.launch_started);
         const float* e = k.core.launch.end_offset;
         // The reference axis runs along x: the end's horizontal distance from it is |y|.
         EXPECT_GE(fabsf(e[1]), 200.0f) << "pushed 200 out sideways";
         EXPECT_NEAR(len(k.core.launch.axis), 1.0f, 1e-5f);
         (void)r;
       }},
      {"the moves keep the eye's distance",
       [](ChaseRig& r) {
         ChaseRig k;
         ASSERT_EQ(0, k.init());
         k.move(500, 0);
         ASSERT_EQ(0, k.run(60));
         k.body->ground_normal[0] = -1.0f;
         k.body->ground_normal[2] = 0.0f;
         k.flight.predicted_time = 2.6f;
         k.control->launch_measure = 450;
         const float* up = k.frame.axis_up;
         CameraTuning& t = k.tuning;
         const CameraProfile* p = k.core.profile;
         const ChaseJumpGroup jg = {p->jump_amp_takeoff, p->jump_amp_scale, p->jump_damping};
         // These groups hold addresses of the tuning's own fields, so what the steps publish lands
         // in the rig's tuning, which has to outlive them.
         const ChasePublishedJump pj = {&t.published_jump_a, &t.published_jump_b, &t.jump_published};
         const ChasePublishedLaunch pl = {&t.published_launch, &t.launch_published};
         for (int i = 0; i < 400; i++) {
           // Ground and air alternate every 100 ticks, giving air at 100 to 199 and 300 to 399.
           // Only the first flight climbs, at 1500; the second is level, so both sorts of take-off
           // are covered while the heading keeps turning.
           const int air = (i / 100) % 2 == 1;
           k.mode(air ? 1 : 2);
           k.move(500, 0.01f * i, air && i < 200 ? 1500.0f : 0.0f);
           k.flight.state = air && i % 100 > 5 ? AIRBORNE_LANDING_PREDICTED : AIRBORNE_PREDICTING;
           // This loop never calls the rig's update, so it moves the bone itself by a sixtieth of
           // a second of velocity, and advances the tick at the end.
           for (int a = 0; a < 3; a++) k.bone()[a] += k.body->velocity[a] / 60.0f;
           ChaseInput in = steps_to_moves(k);
           const float d0 = k.distance();
           ASSERT_EQ(0, chase_jump_step(&k.core.jump, &in, &t, &jg, &pj, up, k.frame.rest_direction));
           // The jump move may lengthen the distance but not shorten it, and must leave at least
           // 50. The factor 0.9999 allows for rounding: from 200 the result has to be at least
           // 199.98.
           EXPECT_GE(k.distance(), fmaxf(d0, 50.0f) * 0.9999f) << i;
           const float d1 = k.distance();
           ASSERT_EQ(0, chase_launch_step(&k.core.launch, &in, p->launch_return_time, t.launch_curve, &pl, up));
           // The launch move may pull the eye in, but to no less than 0.6 of the distance it was
           // given: from 200, about 120.
           EXPECT_GE(k.distance(), d1 * 0.6f * 0.9999f) << i;
           k.tick++;
         }
         (void)r;
       }},
      {"the still shot ramps in over about 90 ticks",
       [](ChaseRig& r) {
         r.move(900, 0);
         ASSERT_EQ(0, r.run(120));
         // As the checks here show, state 3 is fully out, 0 is ramping in, 2 is fully in and 1 is
         // ramping out.
         ASSERT_EQ(3, r.core.end_stages.still_state);
         r.move(100, 0);
         // The change of state may take up to ten ticks after the speed drops; the ASSERT after
         // the loop fails if it has not happened by then.
         for (int i = 0; i < 10 && r.core.end_stages.still_state == 3; i++) ASSERT_EQ(0, r.update());
         ASSERT_EQ(0, r.core.end_stages.still_state);
         // Starts at 1 because the update that entered state 0 already counts as a tick of the
         // ramp. The limit of 200 turns a stuck ramp into a failed check, not an endless loop.
         int ticks = 1;
         while (r.core.end_stages.still_state == 0 && ticks < 200) {
           ASSERT_EQ(0, r.update());
           ticks++;
         }
         EXPECT_EQ(2, r.core.end_stages.still_state);
         EXPECT_EQ(1.0f, r.core.end_stages.still_ramp);
         EXPECT_NEAR(90, ticks, 1);
         r.move(900, 0);
         for (int i = 0; i < 10 && r.core.end_stages.still_state == 2; i++) ASSERT_EQ(0, r.update());
         ASSERT_EQ(1, r.core.end_stages.still_state);
         ticks = 1;
         while (r.core.end_stages.still_state == 1 && ticks < 200) {
           ASSERT_EQ(0, r.update());
           ticks++;
         }
         EXPECT_EQ(3, r.core.end_stages.still_state);
         EXPECT_NEAR(90, ticks, 1);
       }},
      {"a rider in mode 5 never enters the still shot",
       [](ChaseRig& r) {
         r.move(900, 0);
         ASSERT_EQ(0, r.run(120));
         r.move(50, 0);
         r.mode(5);
         for (int i = 0; i < 200; i++) {
           ASSERT_EQ(0, r.update());
           EXPECT_EQ(3, r.core.end_stages.still_state) << i;
         }
         r.mode(2);
         // Thirty ticks are enough to begin the ramp of about 90 but not to finish it, so mode 5
         // catches it halfway and must turn it round within one update.
         ASSERT_EQ(0, r.run(30));
         r.mode(5);  // while ramping in: out again
         ASSERT_EQ(0, r.update());
         EXPECT_EQ(1, r.core.end_stages.still_state);
       }},
  };
  return cases;
}

TEST(ChaseCamera, Cases) {
  for (const ChaseCase& c : chase_cases()) {
    SCOPED_TRACE(c.name);
    // A failed ASSERT inside a case returns only from that case's function, so the remaining cases
    // still run, each on its own rig. A failed init here ends the whole test.
    ChaseRig r;
    ASSERT_EQ(0, r.init());
    c.run(r);
  }
}

// ---- determinism --------------------------------------------------------------------------------

uint64_t core_digest(const CameraCore& c) {
  // Each call continues from the previous hash, so the order of the fields matters as well as
  // their bytes. Adding, removing or reordering a field changes every stored digest. Bytes are
  // hashed, so even 0 and -0 count as different.
  uint64_t h = 0xcbf29ce484222325ull;
  h = fnv(h, c.eye, sizeof c.eye);
  h = fnv(h, c.target, sizeof c.target);
  h = fnv(h, c.direction, sizeof c.direction);
  h = fnv(h, c.stored_velocity, sizeof c.stored_velocity);
  h = fnv(h, c.smoothed_horizontal_velocity, sizeof c.smoothed_horizontal_velocity);
  h = fnv(h, c.error_filtered, sizeof c.error_filtered);
  h = fnv(h, &c.angles, sizeof c.angles);
  h = fnv(h, &c.lens.fov, sizeof c.lens.fov);
  h = fnv(h, c.lens.eye, sizeof c.lens.eye);
  h = fnv(h, c.lens.orientation, sizeof c.lens.orientation);
  const ChaseState& s = c.chase;
  // Gathering scattered floats into one array lets a single call hash them without any struct
  // padding between them.
  const float chase[] = {s.distance,     s.height_offset, s.zoom,       s.recovery_timer, s.vertical_drift,
                         s.target_lift,  s.charge_boost,  c.jump.out_a, c.jump.out_b,     c.jump.out_c,
                         c.jump.out_d,   c.jump.damping,  c.launch.timer, c.end_stages.still_ramp,
                         c.end_stages.push_weight};
  h = fnv(h, chase, sizeof chase);
  h = fnv(h, c.launch.rotated_offset, sizeof c.launch.rotated_offset);
  h = fnv(h, c.end_stages.push_velocity, sizeof c.end_stages.push_velocity);
  const int32_t words[] = {c.launch_countdown, c.end_stages.still_state, c.jump_active, c.launch_started};
  return fnv(h, words, sizeof words);
}

// Speed ramps, a predicted jump, a straight-up launch off a wall, mode 5, a surface change,
// a slow state value and a charge.
struct RunCounts {
  int launched = 0, jumped = 0, lifted = 0, still = 0, replaced = 0;
};

std::vector<uint64_t> scripted_run(RunCounts* counts = nullptr) {
  RunCounts n;
  ChaseRig r;
  std::vector<uint64_t> out;
  // Any failure returns the digests collected so far and leaves the caller's counts unwritten. The
  // caller notices because the vector is shorter than 1800.
  if (r.init()) return out;
  r.control->launch_measure = 420;
  for (int t = 0; t < 1800; t++) {
    const float ft = (float)t;
    float speed = 0, yaw = 0.002f * ft, climb = 0;
    int32_t mode = 2;
    // Flight state and ground normal are set back every tick, so a phase must set them again for
    // as long as it needs them. Surface index, charge level, submode and the control block value
    // are not set back and carry over into later phases.
    r.flight.state = AIRBORNE_PREDICTING;
    r.body->ground_normal[0] = 0.0f;
    r.body->ground_normal[2] = 1.0f;
    if (t < 300) {
      speed = 6.0f * ft;
    } else if (t < 360) {
      // The climb falls by 20 a tick, passing zero at tick 330 and reaching -580 at 359, so the
      // jump has a rise and a fall.
      speed = 1800, mode = 1, climb = 600 - 20.0f * (ft - 300);
      if (t >= 305) r.flight.state = AIRBORNE_LANDING_PREDICTED, r.flight.predicted_time = 2.5f;
    } else if (t < 600) {
      speed = 1800 - 4.0f * (ft - 360);
      // Nothing later writes the surface index, so it stays 3 from tick 450 to the end of the
      // script.
      r.body->surface_index = t >= 450 ? 3 : 0;
    } else if (t < 700) {
      speed = 200, mode = 1, climb = 1500 - 30.0f * (ft - 600);
      // 0.8 and 0.6 keep the normal at unit length across x and z, since 0.64 + 0.36 = 1.
      r.body->ground_normal[0] = -0.8f, r.body->ground_normal[2] = 0.6f;
      if (t >= 603) r.flight.state = AIRBORNE_FORCED, r.flight.predicted_time = 3.0f;
    } else if (t < 900) {
      speed = 900 - 4.5f * (ft - 700);
    } else if (t < 1000) {
      speed = 300, mode = 5;
    } else if (t < 1400) {
      speed = 5.0f * (ft - 1000);
      r.rider->mode.submode = t < 1200 ? 12 : 0;
      // The last value written, at tick 1399, is 0.002 * 149 = 0.298, and it remains in force
      // through the final phase.
      r.control->charge_level = t >= 1250 ? 0.002f * (ft - 1250) : 0.0f;
    } else {
      speed = 2000 - 3.0f * (ft - 1400);
      r.body->control_block[5].value = 0.8f;
    }
    r.mode(mode);
    r.move(speed, yaw, climb);
    if (r.update()) return out;
    out.push_back(core_digest(r.core));
    n.launched += r.core.launch_started;
    n.jumped += r.core.jump_active;
    n.lifted += r.core.jump.cd_playing;
    n.still += r.core.end_stages.still_state == 2;
    n.replaced += r.core.chase.needs_restart;
  }
  if (counts) *counts = n;
  return out;
}

// Every hundredth digest of the scripted run; the estimates are software, so these hold on
// every processor.
const uint64_t k_digests[18] = {
    0x43287623eacb8a4bull, 0x0405de0803a8b7acull, 0xafbc46730889f0a6ull,
    0x576364ce3709ff5cull, 0x4cd5cd532f65bc81ull, 0x391f5e320b70e338ull,
    0xe7070f182affe746ull, 0xbd2e316968f8c2ceull, 0xdb0ce287aad7fa25ull,
    0x3df94cbc6dfa895eull, 0xedcaff1be10df6f6ull, 0xd8b1c356ec7f50adull,
    0xac0e2e9875efadfeull, 0x23a02e69adb6ddc6ull, 0xdf48837c3d063f22ull,
    0x0f3b484f53475dbaull, 0x93f5990a09215171ull, 0x8b3d32beaf913150ull,
};

TEST(ChaseCamera, ScriptedRunIsDeterministic) {
  RunCounts n;
  const std::vector<uint64_t> a = scripted_run(&n), b = scripted_run();
  // Stops the test before the loop below indexes up to element 1700 of a run that ended early.
  ASSERT_EQ(1800u, a.size());
  // The script reaches every move, and never loses the rider.
  EXPECT_GT(n.launched, 30);
  EXPECT_GT(n.jumped, 30);
  EXPECT_GT(n.lifted, 30);
  EXPECT_GT(n.still, 10);
  EXPECT_EQ(0, n.replaced);
  // Compares all 1800 ticks, so state leaking from one run into the next shows up even between the
  // sampled ticks.
  ASSERT_EQ(a, b);
  for (int i = 0; i < 18; i++) {
    EXPECT_EQ(k_digests[i], a[100 * i]) << "tick " << 100 * i;
  }
}

}  // namespace
