/*
 * Runs the per-submode control handlers one step at a time with hand-packed input words, then
 * checks the rider's mode, submode and timers and the calls made on the way. HandlerRig adds the
 * reset table to AirRig; its double logs each named call and can be told to answer a given name
 * with an error, so tests can check order and what did not run. The first tests hold the handlers
 * to one contract: kept errors, then argument checks, then the reset request, then blocks that may
 * take the step. The rest cover animation staging at 90 Hz, animation choice, the timed submodes,
 * the stick helpers and the respawn point search.
 */
#include "game/rider/physics/submode_control.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>

#include <functional>
#include <string>

#include "game/rider/physics/submode_utils.h"
#include "host/common/status.h"
#include "tests/support/test_env.h"
#include "tests/game/rider/physics/air_rig.h"

namespace {

// The reset entry's neighbours answer 0.
struct HandlerRig : AirRig {
  // A copy of the unbuilt table with two entries replaced. It is a member because the installed
  // pointer refers to it until the destructor runs.
  RiderResetOps reset_ops;
  const RiderResetOps* reset_before;
  // The AirRig base is built first, so d already exists when its address goes into the table. On
  // destruction the order is reversed: the old reset table is back before the base is torn down.
  HandlerRig() {
    reset_ops = *rider_reset_ops_unbuilt();
    reset_ops.context = &d;
    reset_ops.sound_on_reset = [](void* x, void*, RiderControl*, const RiderControlContext*) {
      return air_double(x)->take("resetsound");
    };
    reset_ops.replay_hold_clear = [](void* x, void*, void*, int32_t) { return air_double(x)->take("hold"); };
    reset_before = rider_reset_ops_install(&reset_ops);
    cctx.replay_manager = &d;
    c.sound_bound = 1;
    c.sound_system = &d;
  }
  ~HandlerRig() { rider_reset_ops_install(reset_before); }
};

// w1 is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t word(uint32_t w0, uint32_t w1 = 0) { return (uint64_t)w0 | ((uint64_t)w1 << 32); }
// A signed six-bit field of v x 31 at shift.
uint32_t field(float v, uint32_t shift) { return ((uint32_t)(int32_t)(v * 31.0f) & 63u) << shift; }

struct Handler {
  const char* name;
  int32_t submode;
  int32_t mode;
  // std::function gives the rows one signature; the respawn and recovery handlers take no input
  // word, so their rows wrap them in lambdas that drop it.
  std::function<int(RiderControl*, const RiderControlContext*, const uint64_t*)> run;
};

// Pairs each handler with a submode and mode it accepts. No submode appears twice, which lets the
// reset test find exactly one handler by submode.
const Handler kHandlers[] = {
    {"cruise", RIDER_SUB_CRUISE, RIDER_MODE_GROUND, rider_cruise_control},
    {"submode 3", RIDER_SUB_STUMBLE, RIDER_MODE_GROUND, rider_submode3_control},
    {"grind", RIDER_SUB_GRIND, RIDER_MODE_MODE4, rider_grind_control},
    {"respawn", RIDER_SUB_STOPPED, RIDER_MODE_POSED,
     [](RiderControl* c, const RiderControlContext* x, const uint64_t*) { return rider_respawn_control(c, x); }},
    {"recovery", RIDER_SUB_RECOVERY, RIDER_MODE_GROUND,
     [](RiderControl* c, const RiderControlContext* x, const uint64_t*) { return rider_recovery_control(c, x); }},
    {"uber grind", RIDER_SUB_UBER_GRIND, RIDER_MODE_MODE4, rider_uber_grind_control},
    {"submode 1", RIDER_SUB_PRESS, RIDER_MODE_GROUND, rider_submode1_control},
    {"prewind", RIDER_SUB_PREWIND, RIDER_MODE_GROUND, rider_prewind_control},
    {"trick set-up", RIDER_SUB_AIRBORNE, RIDER_MODE_AIR, rider_trick_setup_control},
};

}  // namespace

TEST(SubmodeHandlers, StickyErrorsComeFirstAndTheWrongSubmodeIsRefused) {
  for (const Handler& h : kHandlers) {
    const uint64_t w = word(1u << 12);  // ResetPath pressed
    {
      HandlerRig rig;
      rig.set_mode(h.mode, h.submode);
      rig.rider->operation.placement_error = 16;
      // Both errors are set at once to fix their order: 16 from the placement comes back first,
      // and 5 only after the placement error is cleared.
      rig.rider->open.input_error = 5;
      EXPECT_EQ(h.run(&rig.c, &rig.cctx, &w), 16) << h.name;
      rig.rider->operation.placement_error = 0;
      EXPECT_EQ(h.run(&rig.c, &rig.cctx, &w), 5) << h.name;
      // ResetPath is pressed in this word, so an empty log and an unchanged submode also show that
      // a kept error blocks the reset.
      EXPECT_EQ(rig.d.log, "") << h.name << ": nothing ran";
      EXPECT_EQ(rig.rider->mode.submode, h.submode) << h.name;
    }
    {
      HandlerRig rig;
      // The mode stays correct and only the submode is wrong, so the refusal can come only from
      // the submode check. Cruise needs a different wrong value, since cruise is the wrong submode
      // for the other rows.
      rig.set_mode(h.mode, h.submode == RIDER_SUB_CRUISE ? RIDER_SUB_PRESS : RIDER_SUB_CRUISE);
      EXPECT_EQ(h.run(&rig.c, &rig.cctx, &w), ZARN_EINVAL) << h.name;
      rig.set_mode(h.mode, h.submode);
      rig.rider->lifecycle.load_state = 6;
      EXPECT_EQ(h.run(&rig.c, &rig.cctx, &w), ZARN_EINVAL) << h.name << ": not active";
      EXPECT_EQ(rig.rider->open.input_error, 0) << h.name << ": argument errors are not kept";
    }
  }
}

TEST(SubmodeHandlers, ErrorsAreKeptUntilTheRiderIsReset) {
  HandlerRig rig;
  rig.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  rig.d.answer["jump"] = ZARN_ENODATA;
  const uint64_t w = 0;
  EXPECT_EQ(rider_cruise_control(&rig.c, &rig.cctx, &w), ZARN_ENODATA);
  // With the script cleared the jump would now succeed, so the second ZARN_ENODATA can come only
  // from the error kept on the rider. The empty log confirms that the handler returned before its
  // blocks.
  rig.d.answer.clear();
  rig.d.log.clear();
  EXPECT_EQ(rider_cruise_control(&rig.c, &rig.cctx, &w), ZARN_ENODATA);
  EXPECT_EQ(rig.d.log, "");
}

TEST(SubmodeHandlers, ResetPathStartsTheResetAndATakenBlockEndsTheHandler) {
  struct Case {
    const char* name;
    int32_t submode, mode;
    uint64_t w;
  };
  const Case cases[] = {
      {"cruise", RIDER_SUB_CRUISE, RIDER_MODE_GROUND, word(1u << 12)},
      {"submode 3", RIDER_SUB_STUMBLE, RIDER_MODE_GROUND, word(1u << 12)},
      {"grind", RIDER_SUB_GRIND, RIDER_MODE_MODE4, word(1u << 12)},
      {"uber grind", RIDER_SUB_UBER_GRIND, RIDER_MODE_MODE4, word(1u << 12)},
      {"submode 1", RIDER_SUB_PRESS, RIDER_MODE_GROUND, word(1u << 12)},
      {"prewind", RIDER_SUB_PREWIND, RIDER_MODE_GROUND, word(1u << 12)},
      {"trick set-up", RIDER_SUB_AIRBORNE, RIDER_MODE_AIR, word(1u << 12)},
  };
  for (const Case& c : cases) {
    HandlerRig rig;
    rig.set_mode(c.mode, c.submode);
    rig.d.answer["grindexit"] = 0;
    int rc = 0;
    // The loop compares with the row's submode and not with the rider's, which changes to stopped
    // during the run, so no second handler is started.
    for (const Handler& h : kHandlers)
      if (h.submode == c.submode) rc = h.run(&rig.c, &rig.cctx, &c.w);
    EXPECT_EQ(rc, ZARN_OK) << c.name << " " << rig.d.log;
    EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_STOPPED) << c.name;
    EXPECT_EQ(rig.rider->mode.mode, RIDER_MODE_POSED) << c.name;
    EXPECT_EQ(rig.rider->mode.reset_cause, 0u) << c.name;
    EXPECT_EQ(rig.d.count("railgrab"), 0) << c.name << ": nothing after the reset";
  }
  // Cause 0 without ResetPath: the cruise goes on.
  HandlerRig rig;
  rig.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  const uint64_t w = 0;
  ASSERT_EQ(rider_cruise_control(&rig.c, &rig.cctx, &w), ZARN_OK) << rig.d.log;
  EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_CRUISE);
  // A prefix match: it fixes the order up to the upkeep and leaves later calls open. The rail grab
  // and the jump come first because either can take the step.
  EXPECT_EQ(rig.d.log.find("railgrab jump cruisepress presslayer animupkeep motionupkeep"), 0u) << rig.d.log;
  // A jump that takes the step ends the cruise before the press.
  rig.block_ops.jump = [](void* x, RiderControl*, const RiderControlContext*, int, int, int* t) {
    *t = 1;
    return air_double(x)->take("jump");
  };
  rig.d.log.clear();
  ASSERT_EQ(rider_cruise_control(&rig.c, &rig.cctx, &w), ZARN_OK);
  // An exact match this time: once the jump reports that it took the step, neither the press nor
  // the upkeep may run.
  EXPECT_EQ(rig.d.log, "railgrab jump ");
}

TEST(CruiseControl, InTheAirItBecomesSubmode4) {
  HandlerRig rig;
  // An airborne mode is no argument error for the cruise handler. It changes the submode and
  // leaves without searching for a rail.
  rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_CRUISE);
  const uint64_t w = 0;
  ASSERT_EQ(rider_cruise_control(&rig.c, &rig.cctx, &w), ZARN_OK) << rig.d.log;
  EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_AIRBORNE);
  EXPECT_EQ(rig.d.count("railgrab"), 0);
}

TEST(CruiseAnimStage, At90HzLaterStepsReuseTheStagedChoice) {
  HandlerRig rig;
  rig.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  rig.cctx.step_rate = 90;
  // The last field is the position within the frame and picks record slot 2, read back below. The
  // other fields identify the step.
  rig.d.key = CruiseStageKey{&rig.d, &rig.world, 7, 40, 0, 2};
  rig.d.anim.current = 5;
  rig.d.lean[3] = 0.9f;  // balance and side lean past their marks: the random pick
  rig.d.lean[2] = 0.9f;
  rig.c.flip_timer = 1.0f;
  rig.body->velocity[1] = 2000.0f;
  // A byte copy of the generator's state. A draw changes the state, so comparing copies tells
  // whether random bits were used without knowing the pick.
  const GameRandom before = rig.random;
  ASSERT_EQ(cruise_anim_stage(&rig.c, &rig.cctx, 0.0f, 0.0f), ZARN_OK) << rig.d.log;
  EXPECT_NE(memcmp(&before, &rig.random, sizeof before), 0) << "the first step draws";
  CruiseStageRecord* rec = &cruise_stage_records(rig.session.get())[2];
  EXPECT_EQ(rec->taken, 1u);
  EXPECT_EQ(rec->done, 1u);
  EXPECT_EQ(rec->choice_valid, 1u);
  const int32_t choice = rec->choice;
  const size_t played = rig.d.played.size();
  const GameRandom after = rig.random;
  for (int step = 0; step < 2; ++step) {
    // Pretends that the staged animation is now playing, as it would be in the frame's later
    // steps. Those must reuse the record: a second draw would shift the random sequence for
    // everything after it.
    rig.d.anim.current = choice;
    ASSERT_EQ(cruise_anim_stage(&rig.c, &rig.cctx, 0.0f, 0.0f), ZARN_OK) << step;
    EXPECT_EQ(memcmp(&after, &rig.random, sizeof after), 0) << "no new random bit";
    EXPECT_EQ(rig.d.played.size(), played) << "nothing played again";
  }
  // Another step identity is not this frame's record.
  rig.d.key.step_count = 8;
  EXPECT_EQ(cruise_anim_stage(&rig.c, &rig.cctx, 0.0f, 0.0f), ZARN_EBUSY);
  control_session_reset(rig.session.get());
  // The records live in the session, so rec is still valid after the reset and shows the cleared
  // flag.
  EXPECT_EQ(rec->taken, 0u);
  // A null session has to be accepted.
  control_session_reset(nullptr);
}

TEST(CruiseAnimStage, RatesAndTheReplayWithoutAChoice) {
  HandlerRig rig;
  rig.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  rig.cctx.step_rate = 75;
  EXPECT_EQ(cruise_anim_stage(&rig.c, &rig.cctx, 0, 0), ZARN_ENOTSUP);
  rig.cctx.step_rate = 90;
  // The failing key lookup is passed on unchanged.
  rig.d.answer["stagekey"] = ZARN_EBUSY;
  EXPECT_EQ(cruise_anim_stage(&rig.c, &rig.cctx, 0, 0), ZARN_EBUSY);
  rig.d.answer.clear();
  rig.d.key = CruiseStageKey{&rig.d, &rig.world, 1, 2, 0, 6};
  EXPECT_EQ(cruise_anim_stage(&rig.c, &rig.cctx, 0, 0), ZARN_ENODATA) << "position out of the frame";
  // Replay mode without a valid staged choice.
  CruiseStageRecord rec = {};
  rig.d.anim.current = 5;
  rig.c.flip_timer = 1.0f;
  // The final argument 1 asks for a replay, which needs a staged choice. An empty record and a
  // missing record are refused alike.
  EXPECT_EQ(cruise_anim_choose(&rig.c, &rig.cctx, 0, 0, &rec, 1), ZARN_ENOTSUP);
  EXPECT_EQ(cruise_anim_choose(&rig.c, &rig.cctx, 0, 0, nullptr, 1), ZARN_ENOTSUP);
  rec.choice_valid = 1;
  EXPECT_EQ(cruise_anim_choose(&rig.c, &rig.cctx, 0, 0, &rec, 1), ZARN_OK);
  // Replaying only confirms the choice. Nothing is played, although the zeroed record's choice, 0,
  // differs from the current 5.
  EXPECT_TRUE(rig.d.played.empty());
  // A session counter that is not 0 takes the current animation first.
  rig.d.key = CruiseStageKey{&rig.d, &rig.world, 1, 2, 1, 0};
  rig.d.anim.current = 438;
  EXPECT_EQ(cruise_anim_stage(&rig.c, &rig.cctx, 0, 0), ZARN_ENODATA);
  EXPECT_EQ(cruise_stage_records(rig.session.get())[0].error, ZARN_ENODATA);
  // The first failure was stored in the slot, so a repeat of the same step returns it again.
  EXPECT_EQ(cruise_anim_stage(&rig.c, &rig.cctx, 0, 0), ZARN_ENODATA) << "the record keeps its error";
}

TEST(CruiseAnimChoose, PicksByLeanSpeedAndSurface) {
  struct Case {
    const char* name;
    // lean and second go into lean values 0 and 1, speed into velocity component 1, and crouch and
    // turn are passed as arguments.
    float lean, second, speed, crouch, turn;
    int32_t surface_class;
    float board;
    int32_t current;
    int32_t want;
  };
  // Neighbouring rows differ in one input to show what decides. With a second lean of 0.9, speed
  // 1000 gives 11 and 600 gives 13, and the negative lean at 600 gives 12. With a first lean of
  // 0.9, speed 1000 gives 7 and 2000 gives 6, but surface class 2 keeps 7 even at 2000. Class 4
  // has its own pair, 14 and 15.
  const Case cases[] = {
      {"second lean, fast", 0, 0.9f, 1000, 0, 0, 0, 0, 5, 11},
      {"second lean, slow and positive", 0, 0.9f, 600, 0, 0, 0, 0, 5, 13},
      {"second lean, slow and negative", 0, -0.9f, 600, 0, 0, 0, 0, 5, 12},
      {"slow crouch", 0, 0, 800, 0.5f, 0, 0, 0, 5, 22},
      {"upright", 0, 0, 1000, 0, 0, 0, 0, 8, 5},
      {"leaning, board on", 0.9f, 0, 1000, 0, 0, 0, 0.5f, 5, 8},
      {"leaning slow", 0.9f, 0, 1000, 0, 0, 0, 0, 5, 7},
      {"leaning fast", 0.9f, 0, 2000, 0, 0, 0, 0, 5, 6},
      {"leaning fast on class 2", 0.9f, 0, 2000, 0, 0, 2, 0, 5, 7},
      {"class 4 upright", 0, 0, 1000, 0, 0, 4, 0, 5, 14},
      {"class 4 leaning", 0.9f, 0, 1000, 0, 0, 4, 0, 5, 15},
  };
  for (const Case& c : cases) {
    HandlerRig rig;
    rig.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    // The leans in the table are 0 or 0.9 in size, well to either side of this threshold.
    submode_tuning()->lean_threshold = 0.25f;
    rig.c.flip_timer = 1.0f;
    // The upright row starts from 8 and not 5, because its answer is 5 and only a change of
    // animation is played.
    rig.d.anim.current = c.current;
    rig.d.lean[0] = c.lean;
    rig.d.lean[1] = c.second;
    rig.d.lean[4] = c.board;
    rig.d.surface_class = c.surface_class;
    rig.body->velocity[1] = c.speed;
    CruiseStageRecord rec = {};
    ASSERT_EQ(cruise_anim_choose(&rig.c, &rig.cctx, c.crouch, c.turn, &rec, 0), ZARN_OK) << c.name;
    EXPECT_EQ(rec.choice, c.want) << c.name;
    if (c.want != c.current) {
      ASSERT_EQ(rig.d.played.size(), 1u) << c.name;
      EXPECT_EQ(rig.d.played[0], c.want) << c.name;
    }
  }
}

TEST(RespawnControl, PlacesOnceAtTheMidpointAndDropsAtOne) {
  HandlerRig rig;
  rig.set_mode(RIDER_MODE_POSED, RIDER_SUB_STOPPED);
  rig.rider->mode.reset_fade = 0.0f;
  int steps = 0, placed_at = -1;
  // The bound of 100 ends the loop if the fade should stop advancing.
  while (rig.rider->mode.submode == RIDER_SUB_STOPPED && steps < 100) {
    const float before = rig.rider->mode.reset_fade;
    ASSERT_EQ(rider_respawn_control(&rig.c, &rig.cctx), ZARN_OK) << rig.d.log;
    ++steps;
    if (rig.rider->mode.submode == RIDER_SUB_STOPPED) {
      // The fade must not reach 1 while the rider is still stopped: arriving at 1 and dropping
      // belong to the same step.
      EXPECT_NE(rig.rider->mode.reset_fade, 1.0f);
    }
    if (rig.d.count("place") == 1 && placed_at < 0) {
      placed_at = steps;
      EXPECT_LE(before, 0.5f);
      EXPECT_GT(rig.rider->mode.reset_fade, 0.5f);
    }
  }
  // Forty steps of 0.025 would be exactly 1, but the float sum falls just short, so one more step
  // is needed and is cut to 1.
  EXPECT_EQ(steps, 41) << "0.025 a step, the last one clamped to 1";
  // The twentieth sum lands just above 0.5, and the placement runs on the step that crosses the
  // midpoint, not on one after it.
  EXPECT_EQ(placed_at, 20);
  EXPECT_EQ(rig.d.count("place"), 1);
  EXPECT_EQ(rig.d.count("takeoff"), 1);
  EXPECT_EQ(rig.rider->mode.reset_fade, 1.0f);
  EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_AIRBORNE);
  EXPECT_EQ(rig.rider->mode.mode, RIDER_MODE_AIR);
  EXPECT_EQ(rig.d.blend, 1.0f);
  EXPECT_EQ(rig.d.count("fade"), 0) << "no fade link";
}

TEST(RecoveryControl, TheTraceLineAndTheContactTimer) {
  struct Case {
    float contact;
    bool traced;
  };
  // The limit is inclusive: 3 and 10 both write the line and leave the timer at 10, while 10.5
  // writes nothing and stays as it is.
  for (const Case& c : {Case{3.0f, true}, Case{10.0f, true}, Case{10.5f, false}}) {
    HandlerRig rig;
    rig.set_mode(RIDER_MODE_GROUND, RIDER_SUB_RECOVERY);
    rig.rider->mode.recovery_phase = 2;
    rig.rider->ground.contact_timer = c.contact;
    test_env_set("ZARN_NATIVE_TEST_HUD47_FINISH_TRACE", "yes");
    testing::internal::CaptureStderr();
    // The result is held until the capture is closed and the variable removed. An assertion that
    // failed earlier would return with both still active and disturb later tests.
    const int rc = rider_recovery_control(&rig.c, &rig.cctx);
    const std::string err = testing::internal::GetCapturedStderr();
    test_env_unset("ZARN_NATIVE_TEST_HUD47_FINISH_TRACE");
    ASSERT_EQ(rc, ZARN_OK) << rig.d.log;
    EXPECT_EQ(rig.rider->mode.recovery_phase, 3u);
    // Only the start of the line is compared; the contact number after it is left open.
    EXPECT_EQ(err.find("HUD47_FINISH_REASON reason=recovery player=2 contact=") == 0, c.traced) << err;
    EXPECT_EQ(rig.rider->ground.contact_timer, c.traced ? 10.0f : c.contact);
    EXPECT_EQ(rig.d.count("speed"), 2) << "0.75 for the upkeep and back";
  }
  // Without the variable no line; a layer-1 animation holds phase 2.
  HandlerRig rig;
  rig.set_mode(RIDER_MODE_GROUND, RIDER_SUB_RECOVERY);
  rig.rider->mode.recovery_phase = 2;
  rig.rider->ground.contact_timer = 1.0f;
  // A layer-1 animation of kind 3 keeps the phase at 2 for the first call. Setting the kind to 0
  // lets the second call move on to 3.
  rig.d.layer1_kind = 3;
  testing::internal::CaptureStderr();
  ASSERT_EQ(rider_recovery_control(&rig.c, &rig.cctx), ZARN_OK);
  rig.d.layer1_kind = 0;
  EXPECT_EQ(rig.rider->mode.recovery_phase, 2u);
  ASSERT_EQ(rider_recovery_control(&rig.c, &rig.cctx), ZARN_OK);
  // The capture spans both calls, so this also covers the step that reaches phase 3.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rig.rider->mode.recovery_phase, 3u);
}

TEST(RailSpinStep, FourSpinsCycleTheStyles) {
  HandlerRig rig;
  rig.rider->motion.grind_style = 1;
  struct Step {
    int32_t style, anim;
    float angle;
  };
  // Direction 1 walks the styles 1, 3, 2, 4 and back to 1, a quarter turn each.
  const Step want[] = {{3, 49, -1.5707964f}, {2, 51, 3.1415927f}, {4, 53, 1.5707964f}, {1, 54, 0.0f}};
  float spin = 0.0f;
  for (const Step& s : want) {
    ASSERT_EQ(rail_spin_step(&rig.c, &rig.cctx, 1), ZARN_OK) << rig.d.log;
    spin -= 1.5707964f;
    EXPECT_EQ(rig.rider->motion.grind_style, s.style);
    EXPECT_EQ(rig.d.played.back(), s.anim);
    // Compared exactly because the pose angle belongs to the style and isn't summed up: after four
    // spins it is 0, while rail_spin has run on to a full negative turn.
    EXPECT_EQ(rig.d.pose_angles.back(), s.angle);
    EXPECT_FLOAT_EQ(rig.rider->mode.rail_spin, spin);
  }
  EXPECT_EQ(rig.rider->ground.travel_stance, 0) << "style 2 clears it";
  EXPECT_EQ(rig.d.count("spinscore"), 4);
  ASSERT_EQ(rail_spin_step(&rig.c, &rig.cctx, 0), ZARN_OK);
  // The other direction undoes the last step, from style 1 back to 4, and adds the quarter turn
  // again.
  EXPECT_EQ(rig.rider->motion.grind_style, 4);
  EXPECT_FLOAT_EQ(rig.rider->mode.rail_spin, spin + 1.5707964f);
  // Without the feedback object the spin is refused.
  rig.rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(rail_spin_step(&rig.c, &rig.cctx, 0), ZARN_ENODATA);
}

TEST(UberGrindControl, TheTenthLandingFillsTheBoostAndTheIndexIsChecked) {
  HandlerRig rig;
  rig.set_mode(RIDER_MODE_MODE4, RIDER_SUB_UBER_GRIND);
  // Index 4 is refused, and unlike the argument errors above this one is kept on the rider.
  rig.c.uber_grind_index = 4;
  const uint64_t w = 0;
  EXPECT_EQ(rider_uber_grind_control(&rig.c, &rig.cctx, &w), ZARN_ENOTSUP);
  EXPECT_EQ(rig.rider->open.input_error, ZARN_ENOTSUP);
  for (int landing = 1; landing <= 12; ++landing) {
    HandlerRig r2;
    r2.set_mode(RIDER_MODE_MODE4, RIDER_SUB_UBER_GRIND);
    r2.c.uber_grind_index = 1;
    // Sets the count as the earlier landings would have left it, limited to 10: landing 12 would
    // give 11 and starts from 10.
    r2.c.boost_full_count = landing - 1 > 10 ? 10 : landing - 1;
    r2.c.boost_full_timer = 0.0f;
    r2.rider->mode.uber_grind_phase = 2;
    ASSERT_EQ(rider_uber_grind_control(&r2.c, &r2.cctx, &w), ZARN_OK) << r2.d.log;
    EXPECT_EQ(r2.rider->mode.submode, RIDER_SUB_GRIND);
    EXPECT_EQ(r2.c.boost_full_count, landing > 10 ? 10 : landing);
    // The timer is filled only on the landing that raises the count from 9 to 10. Landings 11 and
    // 12 begin at 10, stay there and leave the timer at 0.
    EXPECT_EQ(r2.c.boost_full_timer, landing == 10 ? 60.0f : 0.0f) << landing;
  }
}

TEST(UberGrindControl, PhasesFollowTheRowsAnimations) {
  HandlerRig rig;
  rig.set_mode(RIDER_MODE_MODE4, RIDER_SUB_UBER_GRIND);
  rig.c.uber_grind_index = 2;  // ids 229 .. 236
  // The eight bits from 15 hold 2, and the six-bit field at 23 holds 15, which is 0.5 x 31 cut to
  // an integer.
  const uint64_t held = word(2u << 15 | field(0.5f, 23));
  rig.d.anim.ended = 0;
  ASSERT_EQ(rider_uber_grind_control(&rig.c, &rig.cctx, &held), ZARN_OK);
  EXPECT_EQ(rig.rider->mode.uber_grind_phase, 0u) << "waits for the end";
  rig.d.anim.ended = 1;
  ASSERT_EQ(rider_uber_grind_control(&rig.c, &rig.cctx, &held), ZARN_OK);
  // The row's ids start at 229, so 233 is the fifth. The ones after it, 234 and 236, are the sixth
  // and the eighth.
  EXPECT_EQ(rig.d.played.back(), 233);
  EXPECT_EQ(rig.rider->mode.uber_grind_phase, 1u);
  rig.d.anim = SubmodeAnimState{233, 0, 0, 0, 1};
  ASSERT_EQ(rider_uber_grind_control(&rig.c, &rig.cctx, &held), ZARN_OK);
  EXPECT_EQ(rig.d.played.back(), 234) << "the balance plays the sixth";
  // All eight bits set means that nothing is held, and this moves the grind to its last phase.
  const uint64_t released = word((uint32_t)(0xFFu << 15));
  ASSERT_EQ(rider_uber_grind_control(&rig.c, &rig.cctx, &released), ZARN_OK);
  EXPECT_EQ(rig.d.played.back(), 236);
  EXPECT_EQ(rig.rider->mode.uber_grind_phase, 2u);
}

TEST(SubmodeUtils, ClampSignSnapAndAxis) {
  EXPECT_EQ(float_clamp(0.3f, -0.5f, 0.5f), 0.3f);
  EXPECT_EQ(float_clamp(-0.7f, -0.5f, 0.5f), -0.5f);
  EXPECT_EQ(float_clamp(0.7f, -0.5f, 0.5f), 0.5f);
  // Comparisons with a NaN are false, so the result depends on how the clamp is written; here it
  // must come out as the lower bound.
  EXPECT_EQ(float_clamp(std::nanf(""), -0.5f, 0.5f), -0.5f);
  EXPECT_EQ(stick_sign3(-0.21f), -1.0f);
  // The dead zone includes its edge: 0.2 in either direction counts as centred.
  EXPECT_EQ(stick_sign3(-0.2f), 0.0f);
  EXPECT_EQ(stick_sign3(0.2f), 0.0f);
  EXPECT_EQ(stick_sign3(0.3f), 1.0f);
  struct Case {
    float x, y, wx, wy;
  };
  const Case cases[] = {
      {0.1f, 0.15f, 0, 0},              // both in the dead zone
      {0.9f, 0.1f, 0.9f, 0},            // the small axis dropped, then on a sector
      {0.2f, 0.9f, 0, 0.9f},            // an axis at the dead zone itself is dropped
      {0.9f, 0.2f, 0.9f, 0},
      {0.6f, 0.6f, 0.6f, 0.6f},  // on the diagonal
      {0.5f, 0.9f, 0.728011f, 0.728011f},  // 29 degrees from y rounds to the diagonal
      {-0.3f, 0.9f, 0, 0.948683f},      // 18 degrees from y snaps onto y
      {-0.7f, -0.7f, -0.7f, -0.7f},
  };
  for (const Case& c : cases) {
    float x = c.x, y = c.y;
    // The sector is 45 degrees and the dead zone 0.2. Snapping keeps the stick's length: (0.5,
    // 0.9) is 1.0296 long, and on the diagonal that makes 0.728 per axis.
    ASSERT_EQ(stick_snap_sectors(&x, &y, 0.7853982f, 0.2f), ZARN_OK);
    EXPECT_NEAR(x, c.wx, 1e-4f) << c.x << "," << c.y;
    EXPECT_NEAR(y, c.wy, 1e-4f) << c.x << "," << c.y;
  }
  float big_x = 2.0f, big_y = 0.0f;
  ASSERT_EQ(stick_snap_sectors(&big_x, &big_y, 0.7853982f, 0.2f), ZARN_OK);
  EXPECT_EQ(big_x, 1.0f) << "clamped";
  EXPECT_EQ(big_y, 0.0f) << "a cosine residue is 0";
  EXPECT_EQ(stick_snap_sectors(nullptr, &big_y, 1, 0), ZARN_EINVAL);
  // The slots are the present value, the step and the input. The step is the distance from value
  // to input times the rate over 60: from 0.5 to -1 is 1.5, times 3/60 gives 0.075. The value
  // itself is left for a later step.
  float axis[3] = {0.5f, 0, 0};
  prewind_axis_set(axis, -1.0f, 3.0f);
  EXPECT_EQ(axis[2], -1.0f);
  EXPECT_FLOAT_EQ(axis[1], 1.5f * 3.0f / 60.0f);
  EXPECT_EQ(axis[0], 0.5f);
  EXPECT_EQ(input_unpack6(31u << 20, 20), 1.0f);
  // Six-bit two's complement: 33 is 33 - 64 = -31, the full negative deflection, and 0x3F is -1.
  EXPECT_EQ(input_unpack6(33u << 20, 20), -31.0f / 31.0f);
  EXPECT_EQ(input_unpack6(0x3Fu, 0), -1.0f / 31.0f);
}

TEST(Submode1Control, PhaseStepsAndTheCarveLimit) {
  struct Case {
    uint32_t phase;
    const char* step;
    uint32_t after;
  };
  // Phase 2 runs no step in this call and falls back to 1, so the phase-1 step can run on the next
  // one. In the other phases the doubled steps leave the phase alone.
  for (const Case& c : {Case{0, "phase0", 0}, Case{1, "phase1", 1}, Case{2, nullptr, 1}, Case{3, "phase3", 3}}) {
    HandlerRig rig;
    rig.set_mode(RIDER_MODE_GROUND, RIDER_SUB_PRESS);
    rig.rider->mode.submode1_phase = c.phase;
    const uint64_t w = word(field(1.0f, 18));
    ASSERT_EQ(rider_submode1_control(&rig.c, &rig.cctx, &w), ZARN_OK) << rig.d.log;
    // The three counts are added up so that a second, wrong step would be noticed as well.
    EXPECT_EQ(rig.d.count("phase0") + rig.d.count("phase1") + rig.d.count("phase3"), c.step ? 1 : 0);
    if (c.step) {
      EXPECT_EQ(rig.d.count(c.step), 1) << c.phase;
      EXPECT_EQ(rig.d.phase_word, w) << "the step reads the handler's word";
    }
    EXPECT_EQ(rig.rider->mode.submode1_phase, c.after);
    EXPECT_EQ(rig.d.count("aircontrol"), 0) << "only in the air";
  }
}

TEST(PrewindControl, HeldSetsTheAxesAndTheReleaseJumps) {
  HandlerRig rig;
  rig.set_mode(RIDER_MODE_GROUND, RIDER_SUB_PREWIND);
  rig.c.flip_timer = 1.0f;
  rig.d.anim.current = 40;
  // Jump held with the spin stick right and the flip stick a little down.
  const uint64_t held = word(1u << 13 | field(0.6f, 15) | field(-0.1f, 21));
  ASSERT_EQ(rider_prewind_control(&rig.c, &rig.cctx, &held), ZARN_OK) << rig.d.log;
  // 0.6 is packed as 18 of 31, about 0.58, which is past the dead zone and becomes 1. The flip's
  // -0.1 is packed as -3 of 31 and becomes 0.
  EXPECT_EQ(rig.c.air_control[3], 1.0f) << "the spin input is the stick's sign";
  EXPECT_FLOAT_EQ(rig.c.air_control[2], 1.0f * 4.0f / 60.0f);
  EXPECT_EQ(rig.c.air_control[6], 0.0f) << "inside the dead zone";
  EXPECT_EQ(rig.d.count("posehold"), 1);
  EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_PREWIND);
  // Kind 10 clears the axes.
  rig.d.anim.kind = 10;
  rig.c.air_control[1] = 0.7f;
  ASSERT_EQ(rider_prewind_control(&rig.c, &rig.cctx, &held), ZARN_OK);
  EXPECT_EQ(rig.c.air_control[1], 0.0f);
  // Shows the order: the axis was cleared from 0.7 to 0 before the step was worked out. From 0.7
  // the distance would be 0.3, and the step only 0.02.
  EXPECT_FLOAT_EQ(rig.c.air_control[2], 4.0f / 60.0f);
  // Released in the air: no take-off, straight to submode 5 with nothing to spin.
  rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_PREWIND);
  // Both axes lie inside the dead zone of 0.2, so the release snaps them to 0 and the jump starts
  // without a spin.
  rig.c.air_control[1] = 0.1f;
  rig.c.air_control[4] = 0.15f;
  rig.rider->motion.grind_style = 3;
  const uint64_t released = 0;
  ASSERT_EQ(rider_prewind_control(&rig.c, &rig.cctx, &released), ZARN_OK) << rig.d.log;
  EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_JUMP);
  EXPECT_EQ(rig.rider->motion.grind_style, 0);
  EXPECT_EQ(rig.d.pose_angles.size(), 1u) << "styles 3 and 4 reset the scope pose";
  EXPECT_EQ(rig.d.count("poserelease"), 1);
  EXPECT_EQ(rig.d.count("boardsound"), 0);
  EXPECT_EQ(rig.c.air_control[1], 0.0f) << "snapped into the dead zone";
}

TEST(TrickSetupControl, AimHoldAndTheLeanAnimations) {
  struct Case {
    const char* name;
    float lean, flip;
    int32_t kind, current;
    int32_t want;  // played, -1 none
  };
  // The lean is 0.5 in each row. A flip of 0.1 gives animation 9 and a flip of 0.3 gives 10,
  // unless 10 is already running or the current animation is of kind 9.
  const Case cases[] = {
      {"leaning with little flip", 0.5f, 0.1f, 0, 5, 9},
      {"flip beyond the lean", 0.5f, 0.3f, 0, 5, 10},
      {"already playing", 0.5f, 0.3f, 0, 10, -1},
      {"kind 9 plays nothing", 0.5f, 0.3f, 9, 5, -1},
  };
  for (const Case& c : cases) {
    HandlerRig rig;
    rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
    rig.d.lean[0] = c.lean;
    rig.d.lean[5] = c.flip;
    rig.d.anim.kind = c.kind;
    rig.d.anim.current = c.current;
    rig.rider->mode.held_trick = -1;
    rig.rider->mode.trick_aim_timer = -1.0f;
    // All ones in the eight bits from 16 mean that no trick is held. The uber grind word has its
    // eight bits one position lower, so the words can't be exchanged.
    const uint64_t w = word(0xFFu << 16);
    ASSERT_EQ(rider_trick_setup_control(&rig.c, &rig.cctx, &w), ZARN_OK) << c.name << rig.d.log;
    if (c.want < 0) {
      EXPECT_TRUE(rig.d.played.empty()) << c.name;
    } else {
      ASSERT_EQ(rig.d.played.size(), 1u) << c.name;
      EXPECT_EQ(rig.d.played[0], c.want) << c.name;
    }
    // One step sets four target pairs, whether or not it plays an animation.
    ASSERT_EQ(rig.d.pairs.size(), 4u) << c.name;
    EXPECT_EQ(rig.d.pairs[1].second, c.lean) << c.name;
  }
  // The aim holds while the stick stays within a quarter turn of its angle.
  HandlerRig rig;
  rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  rig.d.lean[0] = 0.5f;
  rig.rider->mode.held_trick = -1;
  rig.rider->mode.trick_aim_timer = 0.2f;
  rig.rider->mode.trick_aim_angle = 0.0f;  // toward +turn
  uint64_t w = word(0xFFu << 16 | field(0.8f, 24));
  ASSERT_EQ(rider_trick_setup_control(&rig.c, &rig.cctx, &w), ZARN_OK);
  EXPECT_EQ(rig.rider->mode.trick_aim_timer, 0.2f);
  // The stick's 0.8 is packed as 24 of 31, about 0.774, so the tolerance has to cover the loss of
  // 0.026.
  EXPECT_NEAR(rig.d.pairs[0].second, 0.8f, 0.03f);
  // Pairs pile up over calls; without clearing, index 0 would still be the previous step's.
  rig.d.pairs.clear();
  w = word(0xFFu << 16 | field(-0.8f, 24));  // the other way
  ASSERT_EQ(rider_trick_setup_control(&rig.c, &rig.cctx, &w), ZARN_OK);
  // The stick now points half a turn away from the stored angle, so the aim is dropped and its
  // pair goes to 0.
  EXPECT_EQ(rig.rider->mode.trick_aim_timer, -1.0f);
  EXPECT_EQ(rig.d.pairs[0].second, 0.0f);
  // Nothing leaned and nothing held: the jump.
  rig.d.lean[0] = 0.0f;
  rig.d.played.clear();
  ASSERT_EQ(rider_trick_setup_control(&rig.c, &rig.cctx, &w), ZARN_OK) << rig.d.log;
  EXPECT_EQ(rig.rider->mode.submode, RIDER_SUB_JUMP);
  ASSERT_EQ(rig.d.played.size(), 1u);
  EXPECT_EQ(rig.d.played[0], 287);
}

TEST(SubmodeHandlersFill, FillsTheHandlerEntriesOnly) {
  RiderControlHandlers t = *rider_control_handlers_unbuilt();
  submode_handlers_fill(&t);
  const RiderControlHandlers* u = rider_control_handlers_unbuilt();
  // Entries are compared by address: a filled one differs from the unbuilt table, and one left
  // alone is equal to it.
  EXPECT_NE(t.cruise, u->cruise);
  EXPECT_NE(t.airborne, u->airborne);
  EXPECT_NE(t.uber_grind, u->uber_grind);
  EXPECT_EQ(t.handplant, u->handplant) << "the handplant is not built here";
  EXPECT_EQ(t.contact_current, u->contact_current);
}

TEST(RespawnPointFind, TheNearestRespawnPointWinsAndAPathWithoutPointsIsRefused) {
  using Path = AirDouble::Path;
  struct Case {
    const char* name;
    bool human;
    std::vector<Path> paths;
    int winner;  // index, -1 no change
    int rc;
  };
  // Distances are measured to the last two numbers of a path: (50, 60) and (60, 50) are equally
  // far, so the first one stays. The second number is the point count. A count of 0 refuses the
  // whole search, although the path before it would have done.
  const Case cases[] = {
      {"the nearer point", true, {{5000, 1, 100, 300, 300}, {5000, 1, 100, 50, 60}}, 1, ZARN_OK},
      {"a tie keeps the earlier", true, {{5000, 1, 100, 50, 60}, {5000, 1, 100, 60, 50}}, 0, ZARN_OK},
      {"a computer rider skips paths near their end", false,
       {{5000, 1, 100, 300, 300}, {250, 1, 100, 50, 60}}, 0, ZARN_OK},
      {"a human rider does not", true, {{5000, 1, 100, 300, 300}, {250, 1, 100, 50, 60}}, 1, ZARN_OK},
      {"a path without points", true, {{5000, 1, 100, 300, 300}, {5000, 0, 100, 50, 60}}, -1, ZARN_ENOTSUP},
  };
  for (const Case& c : cases) {
    HandlerRig rig;
    rig.body->human = c.human ? 1 : 0;
    rig.d.paths = c.paths;
    // Its address serves only as a recognisable old path, which tells a kept path from a replaced
    // one.
    int current = 0;
    rig.rider->path.path = &current;
    rig.rider->path.path_distance = 77.0f;
    EXPECT_EQ(rider_respawn_point_find(&rig.c, &rig.cctx), c.rc) << c.name;
    // The checks below describe a change of path, and a refused search makes none.
    if (c.rc != 0) {
      EXPECT_EQ(rig.rider->path.path, &current) << c.name;
      continue;
    }
    EXPECT_EQ(rig.rider->path.path, &rig.d.paths[c.winner]) << c.name;
    // The old segment hint belongs to the path just left, so it is set to -1 for the new one.
    EXPECT_EQ(rig.rider->path.path_hint.segment, -1) << c.name;
    EXPECT_EQ(rig.d.count("nearest"), 1) << c.name;
    // The distance on the old path, 77, is moved to the previous value when the path changes.
    EXPECT_EQ(rig.rider->path.path_distance_previous, 77.0f) << c.name;
  }
  // Without a current path nothing changes.
  HandlerRig rig;
  rig.d.paths = {{5000, 1, 100, 50, 60}};
  ASSERT_EQ(rider_respawn_point_find(&rig.c, &rig.cctx), ZARN_OK);
  // A usable path is on offer, but a rider without a current path is not given one.
  EXPECT_EQ(rig.rider->path.path, nullptr);
  EXPECT_EQ(rig.d.count("nearest"), 0);
  rig.cctx.path_set = nullptr;
  EXPECT_EQ(rider_respawn_point_find(&rig.c, &rig.cctx), ZARN_EINVAL);
}

// The trick values the commit, the rail spin and the rail trick give are the ones awarded,
// and the phase steps get the handler's packed word.
TEST(SubmodeTrickValues, EachValueReachesItsAward) {
  {
    HandlerRig rig;
    rig.set_mode(RIDER_MODE_POSED, RIDER_SUB_STOPPED);
    // One step of 0.025 takes 0.49 past the midpoint, so a single call reaches the placement and
    // the award that goes with it.
    rig.rider->mode.reset_fade = 0.49f;
    rig.d.commit_value = 125.0f;
    ASSERT_EQ(rider_respawn_control(&rig.c, &rig.cctx), ZARN_OK) << rig.d.log;
    ASSERT_EQ(rig.d.awarded.size(), 1u);
    EXPECT_EQ(rig.d.awarded[0], 125.0f);
  }
  {
    HandlerRig rig;
    rig.rider->motion.grind_style = 1;
    rig.d.spin_value = 40.0f;
    ASSERT_EQ(rail_spin_step(&rig.c, &rig.cctx, 1), ZARN_OK) << rig.d.log;
    ASSERT_EQ(rig.d.awarded.size(), 1u);
    EXPECT_EQ(rig.d.awarded[0], 40.0f);
  }
  {
    HandlerRig rig;
    rig.set_mode(RIDER_MODE_MODE4, RIDER_SUB_UBER_GRIND);
    rig.c.uber_grind_index = 0;
    // Phase 2 ends the uber grind, which is the moment when the rail trick's value is awarded.
    rig.rider->mode.uber_grind_phase = 2;
    rig.d.rail_value = 900.0f;
    const uint64_t w = 0;
    ASSERT_EQ(rider_uber_grind_control(&rig.c, &rig.cctx, &w), ZARN_OK) << rig.d.log;
    ASSERT_EQ(rig.d.awarded.size(), 1u);
    EXPECT_EQ(rig.d.awarded[0], 900.0f);
  }
  {
    // Leaving into the air settles first; the trick still lands with the grind's style.
    HandlerRig rig;
    rig.set_mode(RIDER_MODE_AIR, RIDER_SUB_UBER_GRIND);
    rig.c.uber_grind_index = 0;
    rig.rider->mode.uber_grind_phase = 2;
    // A landing settle ends with the style at 0, so the handler has to read this 3 before it
    // settles. Otherwise the rail trick would be scored with style 0.
    rig.rider->motion.grind_style = 3;
    const uint64_t w = 0;
    ASSERT_EQ(rider_uber_grind_control(&rig.c, &rig.cctx, &w), ZARN_OK) << rig.d.log;
    EXPECT_EQ(rig.d.count("settle"), 1);
    EXPECT_EQ(rig.d.rail_style, 3);
  }
}
