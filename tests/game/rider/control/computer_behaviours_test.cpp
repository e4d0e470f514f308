// The computer rider's ground behaviours: the speed and press rules of the line, the
// target choice, the steering, the jump approach, the behaviour changes, the start gate
// and the 90 Hz cruise sub-step.
#include "tests/game/rider/control/computer_rig.h"

namespace {

// An axis is the value times 31, cut to an integer and kept in six bits of two's complement: -31
// is stored as 64 - 31 = 33, and 0.97 x 31 = 30.07 as 30.
constexpr uint32_t kFull = 31, kBack = 33, kSeven = 30;  // 1.0, -1.0, 0.97 as axis bits

TEST(ComputerLine, SpeedEventTucksCrouchesOrBrakes) {
  struct Case {
    // The event spans 1000 to 2000 along the path, so 1500 is inside it and 500 is ahead of it.
    float speed, along;
    int boost;
    uint32_t crouch, brake;
  } cases[] = {
      {1400.0f, 1500.0f, 1, kSeven, 0},  // inside: tuck
      {1400.0f, 500.0f, 0, kSeven, 0},   // before it: crouch, no boost
      {1700.0f, 1500.0f, 0, 0, 0},       // within the margin: nothing
      {1700.0f, 500.0f, 0, 0, 0},
      {1900.0f, 1500.0f, 0, 0, kFull},   // too fast inside: brake
      {1900.0f, 500.0f, 0, 0, 0},        // too fast before it: nothing
  };
  for (const Case& k : cases) {
    ComputerRig r;
    r.event(AI_EVENT_SPEED, 60, 1000.0f, 2000.0f);
    r.at(k.along, k.speed);
    uint64_t w = 0;
    ASSERT_EQ(r.behave(&w), 0);
    EXPECT_EQ(ComputerRig::flag(w, 0, ACTION_BOOST_PRESSED), k.boost) << k.speed << " " << k.along;
    EXPECT_EQ(ComputerRig::flag(w, 0, ACTION_BOOST_HELD), k.boost) << k.speed << " " << k.along;
    EXPECT_EQ(ComputerRig::axis(w, 0, ACTION_CRUISE_CROUCH), k.crouch) << k.speed << " " << k.along;
    EXPECT_EQ(ComputerRig::axis(w, 0, ACTION_CRUISE_BRAKE), k.brake) << k.speed << " " << k.along;
    // The event value is in km/h and the speed in centimetres per second: 60 / 3.6 x 100 =
    // 1666.67. It is stored in each case, also when the rider is still before the event.
    EXPECT_FLOAT_EQ(r.me.c.ai.event_speed, 1666.6666f);
  }
}

// The counter carries the pump from step to step: one step back, sixty steps forward, then back
// again with the counter below zero. One rig therefore has to serve the whole run.
TEST(ComputerLine, PressHintPumpsAndCounterClearsWithoutHint) {
  ComputerRig r;
  r.event(AI_EVENT_PRESS, 1, 1000.0f, 1040.0f);
  std::vector<uint32_t> press;
  for (int i = 0; i < 63; ++i) {
    uint64_t w = 0;
    ASSERT_EQ(r.behave(&w), 0);
    press.push_back(ComputerRig::axis(w, 0, ACTION_BOARD_PRESS));
  }
  EXPECT_EQ(press[0], kBack);
  for (int i = 1; i <= 60; ++i) EXPECT_EQ(press[i], kFull) << i;
  EXPECT_EQ(press[61], kBack);
  EXPECT_EQ(press[62], kBack);
  EXPECT_EQ(r.me.c.ai.press_counter, -1);
  r.at(1200.0f, 1000.0f);  // the hint is behind
  uint64_t w = 0;
  ASSERT_EQ(r.behave(&w), 0);
  // Without the reset the next hint would start in the middle of the old pump. The check after
  // this one depends on it, since it expects the first step of a fresh pump.
  EXPECT_EQ(r.me.c.ai.press_counter, 0);
  EXPECT_EQ(ComputerRig::axis(w, 0, ACTION_BOARD_PRESS), 0u);
  // A hint of value 0 pumps the other way.
  r.event(AI_EVENT_PRESS, 0, 1200.0f, 1240.0f);
  // The value 1 opened with a step back, so the value 0 opens with a step forward.
  ASSERT_EQ(r.behave(&w), 0);
  EXPECT_EQ(ComputerRig::axis(w, 0, ACTION_BOARD_PRESS), kFull);
}

// The score is the distance times 1 - c, and the lowest score wins. A rider straight ahead scores
// 0 at any distance within reach, so 400 ahead beats 650 beside.
TEST(ComputerTarget, RivalBesideScoresAndStraightAheadWins) {
  const float h = 1.5707964f;  // the rider faces +y
  struct Case {
    float rival_distance, other_distance;
    int32_t target;
    int rival;
  } cases[] = {
      {650.0f, 400.0f, 1, 0},   // 650 x 1 against 400 x 0
      {650.0f, 701.0f, 0, 1},   // the other is too far
      {0.0f, 0.0f, 1, 0},       // both score 0: the later slot
  };
  for (const Case& k : cases) {
    ComputerRig r;
    r.ai->rival_mode = 1;
    r.ai->rival_slot = 0;
    r.opponent(0, k.rival_distance, h + 1.5707964f);  // beside: c = 0
    r.opponent(1, k.other_distance, h);               // straight ahead: c = 1
    // New targets are sought only on ticks divisible by 12, and 24 is one of them.
    r.me.tick(24);
    int found = 0, rival = 0;
    ASSERT_EQ(ai_target_select(&r.me.c, &r.me.ctx, &found, &rival), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(r.me.c.ai.target, k.target) << k.rival_distance << " " << k.other_distance;
    // The rival flag tells whether the chosen slot is the rival's, not merely that a rival is set.
    EXPECT_EQ(rival, k.rival);
    EXPECT_EQ(r.ai->has_target, 1);
  }
}

TEST(ComputerTarget, DroppedAtOnceAndSoughtOnTwelfthSteps) {
  struct Case {
    int32_t target;
    // Keeping a target is looser than finding one: a kept target may be 1050 away, while the
    // search already refuses 701. A target near the limit is therefore not dropped and found again
    // in turn.
    float distance, lateral;
    uint32_t tick;
    // A slot number out of range is an error and stays as it was, unlike a lost target, which
    // becomes -1.
    int32_t after;
    int rc;
  } cases[] = {
      {1, 1050.0f, 0.0f, 13, 1, 0},    // kept
      {1, 1050.5f, 0.0f, 13, -1, 0},   // dropped, no search off the twelfth step
      {1, 1050.5f, 0.0f, 24, -1, 0},   // dropped, searched, but too far for a new one
      {1, 500.0f, 601.0f, 13, -1, 0},  // off the line
      {-1, 500.0f, 0.0f, 13, -1, 0},
      {-1, 500.0f, 0.0f, 36, 1, 0},
      {-1, 500.0f, 540.0f, 36, -1, 0},  // the search needs a lateral below 540
      {6, 500.0f, 0.0f, 36, 6, ZARN_ERANGE},
  };
  for (const Case& k : cases) {
    ComputerRig r;
    r.me.c.ai.target = k.target;
    r.opponent(1, k.distance, 1.5707964f);
    // The lateral is the computer rider's own offset from its path, not that of the opponent.
    r.me.rider->path.path_offset = k.lateral;
    r.me.tick(k.tick);
    int found = 0, rival = 0;
    EXPECT_EQ(ai_target_select(&r.me.c, &r.me.ctx, &found, &rival), k.rc);
    EXPECT_EQ(r.me.c.ai.target, k.after) << k.target << " " << k.distance << " " << k.tick;
    if (k.rc == 0) {
      // On success, found is set exactly when a slot is held, whether it was kept or newly chosen.
      EXPECT_EQ(found, k.after >= 0);
    }
  }
}

TEST(ComputerSteer, DeadZoneGainAndLimit) {
  struct Case {
    float angle, expected;
  } cases[] = {
      {0.002f, 0.0f}, {0.5f, 0.98f}, {-0.5f, -0.98f}, {0.1f, 0.62897024f}, {-0.01f, -0.062897f}, {0.003f, 0.0f},
  };
  for (const Case& k : cases) {
    ComputerRig r;
    r.at(0.0f, 1000.0f);
    // The angle is measured from the forward +y towards +x, so a point on the right gives a
    // positive steer.
    const float p[4] = {1000.0f * float_sin(k.angle), 1000.0f * float_cos(k.angle), 55.0f, 1.0f};
    EXPECT_NEAR(ai_steer_to_point(&r.me.c, &r.me.ctx, p), k.expected, 2e-5f) << k.angle;
  }
}

// Nothing is clamped here: 1.5 x 31 = 46.5 becomes 46, which reads as -18 in six signed bits. A
// caller that wants a full push must stay within -1 to 1. For 1e12 the product is so large that a
// float has no bits left in the low six.
TEST(ComputerSteer, AxisFieldIsTheLowBitsOfTheTruncatedProduct) {
  struct Case {
    float v;
    uint32_t bits;
  } cases[] = {{1.0f, 31}, {-1.0f, 33}, {0.97f, 30}, {0.0f, 0}, {1.5f, 46}, {-0.5f, 49}, {1e12f, 0}, {-1e30f, 0}};
  for (const Case& k : cases) {
    // Starting from ones shows that the old field is cleared before the new bits go in; with a
    // plain OR the value 0 would leave 63.
    uint32_t half = 0xFFFFFFFFu;
    ai_input_field_set(&half, 0x3F, 20, k.v);
    EXPECT_EQ((half >> 20) & 0x3F, k.bits) << k.v;
    EXPECT_EQ(half | (0x3Fu << 20), 0xFFFFFFFFu);  // nothing else changes
  }
}

TEST(ComputerBalance, PressAndGrindLeanByTheBoardTiltOutsideTheDeadZone) {
  struct Case {
    float tilt;
    uint32_t bits;
  } cases[] = {{0.3f, 18}, {-0.3f, 46}, {0.04f, 0}, {-0.04f, 0}, {0.8f, kFull}, {-0.8f, kBack}};
  for (int32_t submode : {RIDER_SUB_PRESS, RIDER_SUB_GRIND}) {
    for (const Case& k : cases) {
      ComputerRig r;
      r.event(AI_EVENT_PRESS, 1, 900.0f, 1100.0f);  // the press control balances only on a hint
      r.me.state(RIDER_MODE_GROUND, submode);
      // The tilt is read from this one matrix element. The expected 18 and 46 are +18 and -18, so
      // the lean is the same to both sides.
      r.me.body->world_matrix[2] = k.tilt;
      uint64_t w = 0;
      ASSERT_EQ(submode == RIDER_SUB_PRESS ? ai_press_control(&r.me.c, &r.me.ctx, &w)
                                           : ai_grind_control(&r.me.c, &r.me.ctx, &w),
                0);
      EXPECT_EQ(ComputerRig::axis(w, submode, ACTION_RAIL_BALANCE), k.bits) << submode << " " << k.tilt;
    }
  }
}

TEST(ComputerJump, ReachedEventJumpsOnlyNearTheLine) {
  struct Case {
    float lateral;
    int jumped;
  } cases[] = {{0.0f, 1}, {9999.0f, 1}, {12000.0f, 0}, {-12000.0f, 0}};
  for (const Case& k : cases) {
    ComputerRig r;
    // Spin and hold bits, 50 km/h: the rider at 1000 is slower than 1388.9 - 138.9.
    r.event(AI_EVENT_JUMP, (50 << 4) | 2 | 8, 1000.0f, 1200.0f);
    r.at(1000.0f, 1000.0f);
    // The offset is tried on both sides, since the limit has to hold for its size and not its
    // sign.
    r.me.rider->path.path_offset = k.lateral;
    // The stored number is the behaviour id plus one, which leaves 0 for no behaviour. The
    // function pointer is set along with it because the two have to agree.
    r.ai->behaviour = 1;  // behaviour 0
    r.me.c.ai.behaviour_fn = ai_behaviour_jump;
    // The numbers are handed out in this order, so a draw added or moved in the jump code changes
    // what each one decides.
    r.me.d.random = {10, 3, 4};  // plan roll (planned), spin odd: negated, flip even
    uint64_t w = 0;
    ASSERT_EQ(r.behave(&w), 0);
    EXPECT_EQ(ComputerRig::flag(w, 0, ACTION_JUMP_PRESSED), k.jumped) << k.lateral;
    EXPECT_EQ(ComputerRig::flag(w, 0, ACTION_JUMP_HELD), k.jumped);
    EXPECT_EQ(ComputerRig::flag(w, 0, ACTION_BOOST_HELD), 1 - k.jumped);  // the speed rule instead
    // A refused jump draws nothing, so the random sequence stays where it was.
    EXPECT_EQ(r.me.d.random_drawn, k.jumped ? 3u : 0u);
    if (k.jumped) {
      EXPECT_EQ(r.me.c.ai.spin, -1.0f);
      EXPECT_EQ(r.me.c.ai.flip, 0.0f);
      EXPECT_EQ(r.ai->jump_hold, 1);
      EXPECT_EQ(r.me.c.ai.random_tricks, 0);
    }
    // The end point is taken from the end of the event, whether or not the rider jumps.
    EXPECT_FLOAT_EQ(r.me.c.ai.jump_end_point[1], 1200.0f);
  }
}

TEST(ComputerBehaviour, TransitionsOfTheLineAndTheJump) {
  {  // A jump event ahead: behaviour 0 with the target dropped.
    ComputerRig r;
    r.event(AI_EVENT_JUMP, 50 << 4, 1200.0f, 1300.0f);
    // A target is set beforehand so that the -1 below shows a real drop and not the start value.
    r.me.c.ai.target = 2;
    uint64_t w = 0;
    ASSERT_EQ(r.behave(&w), 0);
    EXPECT_EQ(r.ai->behaviour, 1);
    EXPECT_EQ(r.me.c.ai.behaviour_id, 0);
    EXPECT_EQ(r.me.c.ai.target, -1);
    // Past the event, behaviour 0 goes back to the line and runs it in the same step.
    r.at(1400.0f, 2000.0f);
    r.event(AI_EVENT_SPEED, 60, 1300.0f, 1500.0f);
    w = 0;
    ASSERT_EQ(r.behave(&w), 0);
    EXPECT_EQ(r.ai->behaviour, 2);
    // The brake comes from the speed rule of the line, so seeing it now proves that the line ran
    // in the step that switched to it.
    EXPECT_EQ(ComputerRig::axis(w, 0, ACTION_CRUISE_BRAKE), kFull);
  }
  struct Case {
    // Being the rival counts first: a rival is chased, human or not. Otherwise a computer rider is
    // followed, and a human one leaves no behaviour set, although the target is still held.
    int human, rival;
    int32_t behaviour;  // slot + 1
  } cases[] = {{0, 0, 3}, {1, 0, 0}, {0, 1, 4}, {1, 1, 4}};
  for (const Case& k : cases) {
    ComputerRig r;
    r.second.body->human = (uint8_t)k.human;
    r.ai->rival_mode = (uint8_t)k.rival;
    r.ai->rival_slot = 1;
    r.opponent(1, 300.0f, 1.5707964f);
    r.me.tick(12);
    uint64_t w = 0;
    ASSERT_EQ(r.behave(&w), 0);
    EXPECT_EQ(r.ai->behaviour, k.behaviour) << k.human << " " << k.rival;
    EXPECT_EQ(r.me.c.ai.target, 1);
  }
}

TEST(ComputerBehaviour, FollowAndChaseTransitions) {
  struct Case {
    int32_t from;  // behaviour id
    int32_t target;
    float distance;
    int rival_mode, other_human;
    int32_t after;  // behaviour id
  } cases[] = {
      {2, 1, 300.0f, 0, 0, 2},   // the kept target
      {2, 1, 2000.0f, 0, 0, 1},  // lost: the line
      {3, 1, 300.0f, 1, 0, 3},   // the kept rival
      {3, 1, 2000.0f, 1, 0, 1},
  };
  for (const Case& k : cases) {
    ComputerRig r;
    r.ai->rival_mode = (uint8_t)k.rival_mode;
    r.ai->rival_slot = 1;
    r.second.body->human = (uint8_t)k.other_human;
    r.me.c.ai.target = k.target;
    r.opponent(1, k.distance, 1.5707964f);
    r.ai->behaviour = k.from + 1;
    // The pointer is taken from the tuning's table by id, so it matches the stored number for both
    // starting behaviours.
    r.me.c.ai.behaviour_fn = r.me.tuning->ai_behaviour[k.from];
    // Tick 13 is not a twelfth step, so a lost target cannot be replaced at once and the fall back
    // to the line becomes visible.
    r.me.tick(13);
    uint64_t w = 0;
    ASSERT_EQ(r.behave(&w), 0) << k.from;
    EXPECT_EQ(r.ai->behaviour - 1, k.after) << k.from << " " << k.distance;
  }
  {  // A new target that is not the rival while chasing: a computer rider gives 2.
    ComputerRig r;
    r.ai->rival_mode = 1;
    r.ai->rival_slot = 2;
    r.opponent(1, 300.0f, 1.5707964f);
    r.ai->behaviour = 4;
    r.me.c.ai.behaviour_fn = ai_behaviour_chase;
    r.me.c.ai.target = 2;
    r.opponent(2, 2000.0f, 1.5707964f);  // the rival is dropped, slot 1 found
    // Here the search must run in the same step as the drop, so the tick is a multiple of 12.
    r.me.tick(24);
    uint64_t w = 0;
    ASSERT_EQ(r.behave(&w), 0);
    EXPECT_EQ(r.me.c.ai.target, 1);
    EXPECT_EQ(r.ai->behaviour, 3);
  }
}

TEST(ComputerBehaviour, FollowBehindASlowerComputerRiderChangesLine) {
  struct Case {
    // The two speeds lie on either side of the rider's own. Only a slower computer rider causes a
    // new line; behind a slower human the line is kept and the turn is exactly 0.
    float other_speed;
    int human;
    int choices;
    uint32_t turn_zero;
  } cases[] = {{500.0f, 0, 1, 0}, {1500.0f, 0, 0, 0}, {500.0f, 1, 0, 1}};
  for (const Case& k : cases) {
    ComputerRig r;
    r.second.body->human = (uint8_t)k.human;
    r.second.body->velocity[1] = k.other_speed;
    r.me.c.ai.target = 1;
    r.opponent(1, 300.0f, 1.5707964f);
    r.ai->behaviour = 3;
    r.me.c.ai.behaviour_fn = ai_behaviour_follow;
    r.me.rider->path.path_ahead.v[0] = 400.0f;  // the line bends: steering is not 0
    r.me.tick(13);
    uint64_t w = 0;
    ASSERT_EQ(r.behave(&w), 0);
    EXPECT_EQ(r.d.line_choices, k.choices) << k.other_speed << " " << k.human;
    EXPECT_EQ(ComputerRig::axis(w, 0, ACTION_CRUISE_TURN) == 0, (bool)k.turn_zero);
  }
}

TEST(ComputerBehaviour, MissingLinksAnswer120) {
  ComputerRig r;
  r.me.ctx.path_set = nullptr;
  uint64_t w = 0;
  EXPECT_EQ(r.behave(&w), ZARN_ENODATA);
  // Each link is put back before the next one is taken away, so every answer has a single cause.
  r.me.ctx.path_set = (const CoursePathSet*)&r.path_set;
  r.me.rider->path.path = nullptr;
  EXPECT_EQ(r.behave(&w), ZARN_ENODATA);
  r.me.rider->path.path = &r.line;
  r.me.c.ai.target = 4;  // a slot beyond the session's riders
  r.ai->behaviour = 4;
  r.me.c.ai.behaviour_fn = ai_behaviour_chase;
  EXPECT_EQ(r.behave(&w), ZARN_ENODATA);
  // Chasing without a target is answered like a slot that has no rider, so -1 must not be used as
  // an index.
  r.me.c.ai.target = -1;
  EXPECT_EQ(r.behave(&w), ZARN_ENODATA);
}

// The hold ends at tick 138 + 10 x slot for slots 0 to 3. Slots 0 to 2 then lean back, while slot
// 3 goes over to the wiggle. Slots 4 and 5 are already wiggling in the ticks tried here.
TEST(ComputerGate, HoldsBacksAndWiggles) {
  struct Case {
    int32_t slot;
    uint32_t tick;
    uint32_t bits;
  } cases[] = {
      {0, 137, kFull}, {0, 138, kBack}, {0, 179, kBack}, {1, 147, kFull}, {1, 148, kBack}, {2, 157, kFull},
      {2, 158, kBack}, {3, 167, kFull}, {3, 168, 46},    {4, 20, 46},     {5, 160, 46},    {5, 161, 46},
  };
  for (const Case& k : cases) {
    ComputerRig r;
    r.me.rider->select.selection = k.slot;
    r.me.tick(k.tick);
    // At the gate this field holds the wiggle between draws. Slot 5 at tick 161 draws nothing and
    // still gives 1.5 x 31 = 46.5, cut to 46.
    r.me.c.ai.event_speed = 1.5f;  // the last wiggle
    r.me.d.random = {150, 3};      // 1.5, odd: kept positive
    uint64_t w = 0;
    ASSERT_EQ(ai_start_gate_control(&r.me.c, &r.me.ctx, &w, 1), 0);
    EXPECT_EQ(ComputerRig::axis(w, RIDER_SUB_START_GATE, ACTION_GATE_ANTICIPATE), k.bits) << k.slot << " " << k.tick;
  }
  {  // A new wiggle only when counting on a twentieth step; an even number negates it.
    ComputerRig r;
    r.me.rider->select.selection = 4;
    r.me.tick(40);
    // 50 becomes 0.5 and the even 8 negates it: -0.5 x 31 is cut to -15, which is 49 in six bits.
    r.me.d.random = {50, 8};
    uint64_t w = 0;
    ASSERT_EQ(ai_start_gate_control(&r.me.c, &r.me.ctx, &w, 0), 0);
    EXPECT_EQ(r.me.d.random_drawn, 0u);
    ASSERT_EQ(ai_start_gate_control(&r.me.c, &r.me.ctx, &w, 1), 0);
    EXPECT_EQ(r.me.d.random_drawn, 2u);
    EXPECT_EQ(r.me.c.ai.event_speed, -0.5f);
    EXPECT_EQ(ComputerRig::axis(w, RIDER_SUB_START_GATE, ACTION_GATE_ANTICIPATE), 49u);
    // Tick 40 is a twentieth step, so a draw is due and the missing random source has to be
    // reported.
    r.me.ctx.random = nullptr;
    EXPECT_EQ(ai_start_gate_control(&r.me.c, &r.me.ctx, &w, 1), ZARN_ENODATA);
  }
}

TEST(ComputerCruiseSubstep, KeepsTheDecisionsFlagsAndChecksTheBehaviour) {
  ComputerRig r;
  r.event(AI_EVENT_SPEED, 60, 1000.0f, 2000.0f);
  r.at(1500.0f, 1400.0f);
  AiSessionBlock b = {};
  b.fields.index = -1;
  uint64_t cached = 0;
  ai_word_flag(&cached, 0, ACTION_JUMP_PRESSED, 1);
  ai_word_flag(&cached, 0, ACTION_ATTACK_LEFT, 1);
  // The brake and press are put in the cached word to show that they do not come back; the
  // sub-step works out its own axes, while the jump and attack flags are carried over.
  ai_word_axis(&cached, 0, ACTION_CRUISE_BRAKE, 1.0f);
  ai_word_axis(&cached, 0, ACTION_BOARD_PRESS, 1.0f);
  ASSERT_EQ(ai_input_unpack(0, cached, &b.fields), 0);
  uint64_t w = 0;
  ASSERT_EQ(ai_cruise_substep(&r.me.c, &r.me.ctx, &b, &w), 0);
  EXPECT_EQ(ComputerRig::flag(w, 0, ACTION_JUMP_PRESSED), 1);
  EXPECT_EQ(ComputerRig::flag(w, 0, ACTION_ATTACK_LEFT), 1);
  EXPECT_EQ(ComputerRig::axis(w, 0, ACTION_CRUISE_BRAKE), 0u);  // word 1 cleared
  EXPECT_EQ(ComputerRig::axis(w, 0, ACTION_BOARD_PRESS), 0u);
  EXPECT_EQ(ComputerRig::flag(w, 0, ACTION_BOOST_HELD), 1);     // the tuck inside the event
  // Once a press is marked as taken, the sub-step no longer repeats it, so one decision cannot
  // cause a second jump or attack.
  b.jump_taken = 1;
  b.attack_taken = 1;
  w = 0;
  ASSERT_EQ(ai_cruise_substep(&r.me.c, &r.me.ctx, &b, &w), 0);
  EXPECT_EQ(ComputerRig::flag(w, 0, ACTION_JUMP_PRESSED), 0);
  EXPECT_EQ(ComputerRig::flag(w, 0, ACTION_ATTACK_LEFT), 0);
  // A behaviour that is not the tuning's entry for its id.
  r.ai->behaviour = 3;
  r.me.c.ai.behaviour_fn = ai_behaviour_chase;
  EXPECT_EQ(ai_cruise_substep(&r.me.c, &r.me.ctx, &b, &w), ZARN_EBUSY);
  r.ai->behaviour = 9;
  EXPECT_EQ(ai_cruise_substep(&r.me.c, &r.me.ctx, &b, &w), ZARN_EBUSY);
  // The stored number is still 9, yet the answer changes, so a missing function is reported ahead
  // of a mismatch.
  r.me.c.ai.behaviour_fn = nullptr;
  EXPECT_EQ(ai_cruise_substep(&r.me.c, &r.me.ctx, &b, &w), ZARN_ENODATA);
}

TEST(ComputerCruiseSubstep, PressOfTheDecisionComesBackForTheSameHint) {
  ComputerRig r;
  r.event(AI_EVENT_PRESS, 1, 1000.0f, 1040.0f);
  AiSessionBlock b = {};
  b.fields.index = -1;
  uint64_t cached = 0;
  ai_word_axis(&cached, 0, ACTION_BOARD_PRESS, 1.0f);
  ASSERT_EQ(ai_input_unpack(0, cached, &b.fields), 0);
  int found = 0;
  // The hint is read through the same callback table the rig uses, so the stored line and words
  // match what lies ahead of the rider.
  ASSERT_EQ(r.aops.press_hint_ahead(nullptr, &r.me.c, 50.0f, &b.press_line, b.press_words, &found), 0);
  ASSERT_EQ(found, 1);
  b.press_hint = 1;
  uint64_t w = 0;
  ASSERT_EQ(ai_cruise_substep(&r.me.c, &r.me.ctx, &b, &w), 0);
  EXPECT_EQ(ComputerRig::axis(w, 0, ACTION_BOARD_PRESS), kFull);
  // Changing one word is enough to make it a different hint, and the press of the old decision
  // must not be applied to it.
  b.press_words[0] = 2;  // another hint
  w = 0;
  ASSERT_EQ(ai_cruise_substep(&r.me.c, &r.me.ctx, &b, &w), 0);
  EXPECT_EQ(ComputerRig::axis(w, 0, ACTION_BOARD_PRESS), 0u);
  EXPECT_EQ(r.me.c.ai.press_counter, 0);  // the sub-step never pumps
}

TEST(ComputerRequest, StartValues) {
  ControlRig g;
  EXPECT_EQ(g.c.ai.target, -1);  // a zero would be slot 0
  EXPECT_EQ(g.c.ai.trick, -1);
  EXPECT_EQ(g.c.ai.behaviour_id, 1);
  g.c.ai.target = 3;
  // Both fields are set to values that are not their start values, so the restart has to write
  // them again.
  g.c.ai.trick_uses[2][4] = 9;
  ASSERT_EQ(ai_state_start(g.rider.get()), 0);
  EXPECT_EQ(g.c.ai.target, -1);
  EXPECT_EQ(g.c.ai.trick_uses[2][4], 0);
  // No behaviour has been stored yet, although the request already names id 1.
  EXPECT_EQ(ai_state(g.rider.get())->behaviour, 0);
  EXPECT_EQ(ai_request_start(nullptr, nullptr), ZARN_EINVAL);
}

TEST(ComputerPathEvents, SpanAndCap) {
  ComputerRig r;
  // The window begins at the previous distance, 900, so events that ended between 900 and the
  // present 1000 still count. None is skipped when a step carries the rider past it.
  r.at(1000.0f, 1000.0f, 900.0f);
  for (int i = 0; i < 14; ++i) r.event(AI_EVENT_SPEED, i, 950.0f + 10.0f * i, 960.0f + 10.0f * i);
  r.event(AI_EVENT_SPEED, 99, 800.0f, 899.0f);  // ends before the previous distance
  AiPathEvent ev[AI_PATH_EVENTS];
  uint32_t n = 0;
  ASSERT_EQ(ai_path_events(&r.me.c, 50.0f, ev, &n), 0);
  // Event i starts at 950 + 10i, and 1000 + 50 = 1050 is still included, which gives i = 0 to 10.
  EXPECT_EQ(n, 11u);  // starts up to 1050
  ASSERT_EQ(ai_path_events(&r.me.c, 600.0f, ev, &n), 0);
  EXPECT_EQ(n, 12u);
  // With more than twelve in the span the first twelve stay in order, and the values 12 and 13 are
  // left out.
  EXPECT_EQ(ev[11].value, 11);
}

}  // namespace
