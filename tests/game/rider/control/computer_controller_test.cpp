// The computer rider controller: line scores, the speed factor, the reset check, cruise
// attacks, the 90 Hz decision cache and the unpacked decision layouts.
#include "game/rider/control/computer_controller.h"

#include "game/rider/control/pair_contacts.h"
#include "game/rider/input/packed_input.h"
#include "game/world/types/course_path_types.h"
#include "tests/game/rider/control/control_rig.h"
#include "tests/game/rider/control/pair_rig.h"

namespace {

// The same object is the context of both installed tables, the pair operations and the controller
// operations. Answers are plain fields that a test may change between calls, and the counters
// record which callbacks were reached.
struct AiDouble {
  RiderControl* riders[6] = {};
  int32_t count = 1;
  AiStepState step = {};
  uint32_t flags = 0, segments = 4;
  float along = 0.0f;
  bool along_from_probe = false;
  int32_t relation = 3;
  int32_t event_kind = 0;
  int substeps = 0;
  AiSessionBlock* substep_block = nullptr;
  int behaviours = 0;
  int controls = 0;
  int control_answer = ZARN_ENOTSUP;  // the other submodes' controls, not built yet
  AiJumpEvent jump = {};
  int jump_found = 0;
};
// The behaviour callback receives only the rider and the call, so it finds the double through this
// pointer. That allows one living AiRig at a time: a second would take the pointer over, and
// either destructor clears it.
AiDouble* g_ai = nullptr;

ComputerControllerOps ai_ops(AiDouble* d) {
  ComputerControllerOps o = *computer_controller_ops_unbuilt();
  o.context = d;
  o.step_state = [](void* c, RiderControl*, AiStepState* out) {
    *out = ((AiDouble*)c)->step;
    return 0;
  };
  o.event_kind = [](void* c, const RiderControlContext*, int32_t* out) {
    *out = ((AiDouble*)c)->event_kind;
    return 0;
  };
  o.relation_get = [](void* c, const RiderControlContext*, uint32_t, uint32_t, int32_t* out) {
    *out = ((AiDouble*)c)->relation;
    return 0;
  };
  o.empty_text = [](void*, const RiderControlContext*) { return 0; };
  o.line_flags = [](void* c, const void*, uint32_t* flags, uint32_t* segments) {
    *flags = ((AiDouble*)c)->flags;
    *segments = ((AiDouble*)c)->segments;
    return 0;
  };
  // With along_from_probe the answer is the x of the point asked about, so a NaN in the probe
  // point reaches the score and is not hidden behind a fixed distance.
  o.line_project = [](void* c, const void*, const float point[4], float* along) {
    *along = ((AiDouble*)c)->along_from_probe ? point[0] : ((AiDouble*)c)->along;
    return 0;
  };
  o.control = [](void* c, int32_t, RiderControl*, const RiderControlContext*, uint64_t*, int) {
    ((AiDouble*)c)->controls++;
    return ((AiDouble*)c)->control_answer;
  };
  o.jump_event_ahead = [](void* c, RiderControl*, float range, AiJumpEvent* out, int* found) {
    *out = ((AiDouble*)c)->jump;
    *found = ((AiDouble*)c)->jump_found && range == 300.0f;
    return 0;
  };
  o.substep = [](void* c, int32_t, RiderControl*, const RiderControlContext*, uint64_t*, AiSessionBlock* b) {
    ((AiDouble*)c)->substeps++;
    ((AiDouble*)c)->substep_block = b;
    return 0;
  };
  return o;
}

// The behaviour draws one random number and asks for a boost.
int behaviour_double(void* rider, void* context) {
  RiderControl* c = (RiderControl*)rider;
  AiBehaviourCall* call = (AiBehaviourCall*)context;
  g_ai->behaviours++;
  uint32_t draw = 0;
  // The draw goes through the installed operations and is counted in the double of the rig built
  // last, third. That count shows whether a step decided again.
  rider_control_ops()->random_value(rider_control_ops()->context, call->ctx->random, &draw);
  (void)c;
  *call->word |= 1ull << 16;
  return 0;
}

// A computer rider in slot 0 on its line, moving at 1000 along +y, with up to two others.
struct AiRig {
  // Members are built in this order, and the last ControlRig leaves its operations installed.
  // Random numbers therefore come from third.d although the rider under test is me.
  ControlRig me, second, third;
  AiDouble d;
  RiderPairOps pops;
  ComputerControllerOps aops;
  const RiderPairOps* pair_before;
  const ComputerControllerOps* ai_before;
  // Only the addresses matter. line is the candidate being scored and other_line is where all
  // three riders start, so line is empty until a test puts a rider on it.
  int line = 0, other_line = 0, game_data = 0;
  AiRiderState* ai;

  AiRig() {
    g_ai = &d;
    ControlRig* all[3] = {&me, &second, &third};
    for (int i = 0; i < 3; ++i) {
      all[i]->rider->select.selection = i;
      all[i]->rider->links.race_session = me.session.get();
      all[i]->rider->path.path = &other_line;
      all[i]->ctx.session = me.session.get();
      d.riders[i] = &all[i]->c;
      EXPECT_EQ(rider_controller_install_computer(&all[i]->c), 0);
    }
    EXPECT_EQ(rider_tuning_engine_defaults(me.tuning.get()), 0);
    me.tuning->ai_start_behaviour = behaviour_double;
    me.c.game_data = &game_data;
    me.body->velocity[1] = 1000.0f;
    me.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    ai = ai_state(me.rider.get());
    ai->speed_factor = 1.0f;
    ai->lane = 1;
    // The rate is a number written as a character: in ASCII '<' is 60 and 'Z' is 90.
    d.step.rate = '<';
    // Both tables are members because installing passes their addresses. The destructor puts the
    // earlier tables back while these still exist.
    pops = pair_ops_session(&d);
    aops = ai_ops(&d);
    pair_before = rider_pair_ops_install(&pops);
    ai_before = computer_controller_ops_install(&aops);
  }
  ~AiRig() {
    computer_controller_ops_install(ai_before);
    rider_pair_ops_install(pair_before);
    g_ai = nullptr;
  }
  // The output starts at -99, which no test expects, so a success that leaves it unwritten fails
  // the comparison. Without rc the call must succeed; with rc the caller judges the code.
  float score(int* rc = nullptr) {
    float out = -99.0f;
    const int r = ai_speed_target(&me.c, &line, &me.ctx, &out);
    if (rc) *rc = r;
    else EXPECT_EQ(r, 0);
    return out;
  }
  // Sets up a step that the 90 Hz path accepts: prepared, with a valid frame and control stage 1.
  // The position picks the session block that holds the decision, so position 1 is read back as
  // block 1. Later calls must still show step number 40 to match that block.
  void split90(int32_t position = 0) {
    d.step.split = 1;
    d.step.rate = 'Z';
    d.step.prepared = 1;
    d.step.frame_position = position;
    d.step.frame_valid = 1;
    d.step.control_stage = 1;
    d.step.step_number = 40;
  }
};

// 100 x 5/22 (on the line) + (2/3) / 22 + 100 x 5/22 (nobody else on it) + lane / 22.
float expected_score(float lane) { return 22.727273f + 0.030303f + 22.727273f + lane / 22.0f; }

// Flags 46 is 32 + 14, so bits 1 to 3 are all set and the lane part is 33.3; with just one of
// those bits it is 99.9. The totals are 22.727 + 0.030 + 22.727 + 1.514 = 46.998 and, for 99.9,
// 50.026. A refused line scores 0.
TEST(ComputerLineScore, LaneGateAndSpeedConditions) {
  struct Case {
    uint16_t lane;
    // Bits 4 and 5 hold the kind, and the bits from 7 up a speed limit in steps of 20 km/h. At 36
    // km/h kind 0 is refused with limit 1 (36 > 20) and accepted with 2 (36 < 40); kind 3 is the
    // reverse. The kind also adds kind / 3 / 22 to the score: 0 for kind 0, 0.0303 for 2, 0.0455
    // for 3.
    uint32_t flags;
    float expected;  // < -1: the expected_score of lane value -expected - 2
  } cases[] = {
      {1, 46, expected_score(33.3f)},  // bits 1, 2, 3 and kind 2
      {1, 0, 0.0f},
      {1, 4 | (2u << 4), expected_score(99.9f)},
      {0, 4 | (2u << 4), 0.0f},  // lane 0 needs bit 3
      {2, 2 | (2u << 4), expected_score(99.9f)},
      {3, 8 | (2u << 4), expected_score(99.9f)},  // (b1 = 0) xor (b3 = b2)
      {3, 0 | (2u << 4), 0.0f},
      {1, 4 | 1 | (2u << 4), 0.0f},  // a special line without special lines
      {1, 4 | (0u << 4) | (1u << 7), 0.0f},  // kind 0 refuses above 20 km/h (the rider rides 36)
      {1, 4 | (0u << 4) | (2u << 7), expected_score(99.9f) - 0.030303f},
      {1, 4 | (3u << 4) | (2u << 7), 0.0f},  // kind 3 refuses below 40 km/h
      {1, 4 | (3u << 4) | (1u << 7), expected_score(99.9f) + 0.015152f},
  };
  for (const Case& k : cases) {
    AiRig r;
    r.ai->lane = k.lane;
    r.d.flags = k.flags;
    EXPECT_NEAR(r.score(), k.expected, 2e-4f) << k.lane << " " << k.flags;
  }
}

TEST(ComputerLineScore, ReachRivalsCrowdAndRest) {
  {
    AiRig r;
    r.d.flags = 46;
    // Floats near 5000 are about 0.0005 apart, so 5000.001 is a distinct value just past the reach
    // limit. The limit itself still scores 46.998 - 22.727 = 24.271.
    r.d.along = 5000.001f;
    EXPECT_EQ(r.score(), -1.0f);
    r.d.along = 5000.0f;  // G is -300 there: no reach share, but a score
    EXPECT_NEAR(r.score(), expected_score(33.3f) - 22.727273f, 2e-4f);
  }
  {
    AiRig r;
    r.d.flags = 46;
    r.d.count = 2;
    r.ai->rival_mode = 1;
    r.ai->rival_slot = 1;
    r.second.rider->path.path = &r.line;
    EXPECT_EQ(r.score(), 100.0f);
    r.ai->rival_slot = 2;  // not below the rider count
    int rc = 0;
    r.score(&rc);
    EXPECT_EQ(rc, ZARN_ERANGE);
  }
  {
    AiRig r;  // one other computer rider on the line, and this rider's own line
    r.d.flags = 46;
    r.d.count = 3;
    r.second.rider->path.path = &r.line;
    r.me.rider->path.path = &r.line;
    // One other rider leaves a quarter of the crowd share, 22.727 x 0.25 = 5.682, for a total of
    // 29.953. With third on the line too the share is gone and 24.271 remains.
    EXPECT_NEAR(r.score(), expected_score(33.3f) - 22.727273f * 0.75f, 2e-4f);
    r.third.rider->path.path = &r.line;
    EXPECT_NEAR(r.score(), expected_score(33.3f) - 22.727273f, 2e-4f);
  }
  {
    AiRig r;
    r.d.flags = 46;
    // At rest the velocity gives no direction to probe along. s == s is false only for NaN, so a
    // division by the zero speed would be caught here.
    r.me.body->velocity[1] = 0.0f;
    r.d.along_from_probe = true;
    const float s = r.score();
    EXPECT_TRUE(s == s && s > 0.0f && s < 100.0f) << s;
  }
  {
    AiRig r;
    r.d.flags = 46;
    r.d.segments = 0;
    int rc = 0;
    r.score(&rc);
    EXPECT_EQ(rc, ZARN_ENODATA);
  }
}

// Less distance remaining means further ahead, so 1000 against 3000 is a lead of 2000. Mode 2
// answers that lead with 2.2, mode 1 answers a lead of 1000 with 1 / 2.2 = 0.4545, and mode 0
// stays at 1. In mode 3 a lead of 700 gives 1 / 1.54 = 0.6494, while 300 leaves 1.
TEST(ComputerSpeedFactor, RubberBandRules) {
  struct Case {
    uint32_t mode;
    float mine, player;  // remaining distances
    float expected;
  } cases[] = {
      {0, 1000, 3000, 1.0f},         {2, 1000, 3000, 2.2f},       {1, 1000, 2000, 0.45454547f},
      {3, 1000, 1700, 0.64935064f},  {3, 1000, 1300, 1.0f},       {2, 50000, 60000, 1.0f},
      {1, 2000, 1000, 1.0f},
  };
  for (const Case& k : cases) {
    AiRig r;
    r.d.count = 2;
    r.me.rider->nearby.pair[1].pair_active = r.me.rider->nearby.pair[1].other_is_human = 1;
    r.ai->rubber_mode = k.mode;
    r.ai->lead_distance = 1000.0f;
    r.ai->trail_distance = 500.0f;
    r.me.rider->path.remaining = k.mine;
    r.second.rider->path.remaining = k.player;
    float t = 0.0f;
    ASSERT_EQ(ai_speed_factor_target(&r.me.c, &r.me.ctx, &t), 0);
    EXPECT_NEAR(t, k.expected, 1e-6f) << k.mode << " " << k.mine << " " << k.player;
  }
  EXPECT_FLOAT_EQ(ai_slew(1.0f, 2.0f, 0.1f), 1.1f);
  EXPECT_FLOAT_EQ(ai_slew(1.0f, 0.0f, 0.1f), 0.9f);
  // A target nearer than one step is returned exactly: 1.05, not 1.1.
  EXPECT_FLOAT_EQ(ai_slew(1.0f, 1.05f, 0.1f), 1.05f);
  EXPECT_FLOAT_EQ(ai_slew(1.0f, 0.9f, 0.1f), 0.9f);
}

TEST(ComputerResetCheck, StuckCounterAndWrongWay) {
  AiRig r;
  r.me.rider->path.path_heading = 1.5707964f;  // along the facing
  // The negative offset shows that its size counts on this side of the line too. word is carried
  // from call to call, so the later check at 999 proves that the function also clears the bit.
  r.me.rider->path.path_offset = -1500.0f;
  uint64_t word = 0;
  for (int i = 1; i <= 223; ++i) {
    ASSERT_EQ(ai_reset_path_check(&r.me.c, &r.me.ctx, &word, 1), 0);
    EXPECT_EQ((word & AI_RESET_PATH) != 0, i == 223) << i;
  }
  EXPECT_EQ(r.ai->stuck_count, 223);
  r.me.rider->path.path_offset = 1000.0f;
  // With a last argument of 0 the counter stands still, and at offset 1000 the request holds. At
  // 999 the rider is near enough to drop both the bit and the count.
  ASSERT_EQ(ai_reset_path_check(&r.me.c, &r.me.ctx, &word, 0), 0);
  EXPECT_NE(word & AI_RESET_PATH, 0u);
  EXPECT_EQ(r.ai->stuck_count, 223);
  r.me.rider->path.path_offset = 999.0f;
  ASSERT_EQ(ai_reset_path_check(&r.me.c, &r.me.ctx, &word, 1), 0);
  EXPECT_EQ(word & AI_RESET_PATH, 0u);
  EXPECT_EQ(r.ai->stuck_count, 0);

  // Facing back along the line, far from it: the wrong-way counter past 60 resets at once.
  r.me.rider->path.path_heading = -1.5707964f;
  r.me.rider->path.path_offset = 2000.0f;
  // The stuck count was 0 before this loop, so 61 calls cannot bring it to 223. The bit must come
  // from the wrong-way counter.
  for (int i = 1; i <= 61; ++i) {
    ASSERT_EQ(ai_reset_path_check(&r.me.c, &r.me.ctx, &word, 1), 0);
    EXPECT_EQ((word & AI_RESET_PATH) != 0, i == 61) << i;
  }
  // In the air only the flight time counts.
  r.me.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  r.me.flight.time = 30.5f;
  ASSERT_EQ(ai_reset_path_check(&r.me.c, &r.me.ctx, &word, 1), 0);
  EXPECT_NE(word & AI_RESET_PATH, 0u);
  EXPECT_EQ(r.ai->stuck_count, 0);
  r.me.c.airborne_motion = nullptr;
  EXPECT_EQ(ai_reset_path_check(&r.me.c, &r.me.ctx, &word, 1), ZARN_ENODATA);
}

TEST(ComputerCruise, AttacksRivalsBesideAtMost120StepsApart) {
  AiRig r;
  r.d.count = 3;
  r.me.rider->path.path_heading = 1.5707964f;
  r.me.rider->nearby.pair[1].distance = 100.0f;
  r.me.rider->nearby.pair[1].bearing = 0.0f;  // to the right of a rider facing +y
  r.me.rider->nearby.pair[2].distance = 150.0f;
  r.me.rider->nearby.pair[2].bearing = 3.1415927f;
  // The first attack falls on step 600. Step 720 is exactly 120 later and still too early, so more
  // than 120 steps must pass. Step 723 meets that but gives nothing, since rivals are not looked
  // for on every step; 726, a multiple of 6 like 600, attacks again.
  struct Step {
    uint32_t tick;
    uint64_t attack;
  } steps[] = {
      {600, AI_ATTACK_RIGHT}, {660, 0}, {720, 0}, {723, 0}, {726, AI_ATTACK_RIGHT},
  };
  for (const Step& s : steps) {
    r.me.tick(s.tick);
    uint64_t word = 0;
    ASSERT_EQ(ai_cruise_control(&r.me.c, &r.me.ctx, &word), 0);
    EXPECT_EQ(word & (AI_ATTACK_LEFT | AI_ATTACK_RIGHT), s.attack) << s.tick;
  }
  EXPECT_EQ(r.ai->last_attack_step, 726);
  // A relation of 2 or less is no rival.
  r.d.relation = 2;
  r.me.tick(1200);
  uint64_t word = 0;
  ASSERT_EQ(ai_cruise_control(&r.me.c, &r.me.ctx, &word), 0);
  EXPECT_EQ(word & (AI_ATTACK_LEFT | AI_ATTACK_RIGHT), 0u);
}

TEST(ComputerCruise, ReactsToAHumanAttackNearby) {
  AiRig r;
  r.d.count = 2;
  // Relation 0 rules out the ordinary attack on a rival, so the attack bits can come only from the
  // reaction to the human in slot 1.
  r.d.relation = 0;
  r.second.body->human = 1;
  r.me.rider->nearby.pair[1].distance = 50.0f;
  r.me.d.layer_kind = 13;
  r.third.d.layer_kind = 13;  // the last rig's operations are the installed ones
  r.third.d.random = {10};    // 10 < 25: the reaction attacks
  r.me.tick(60);
  uint64_t word = 0;
  ASSERT_EQ(ai_cruise_control(&r.me.c, &r.me.ctx, &word), 0);
  EXPECT_EQ(word & (AI_ATTACK_LEFT | AI_ATTACK_RIGHT), AI_ATTACK_LEFT | AI_ATTACK_RIGHT);
  EXPECT_FLOAT_EQ(r.ai->reaction_timer, 2.0f);
  r.me.tick(61);  // the timer runs on every step
  word = 0;
  ASSERT_EQ(ai_cruise_control(&r.me.c, &r.me.ctx, &word), 0);
  EXPECT_EQ(word & (AI_ATTACK_LEFT | AI_ATTACK_RIGHT), AI_ATTACK_LEFT | AI_ATTACK_RIGHT);
  // One step takes 1/60 s off the timer, 2 - 0.0167 = 1.9833, and both attack bits stay set while
  // it runs.
  EXPECT_FLOAT_EQ(r.ai->reaction_timer, 2.0f - 0.016666668f);
}

TEST(ComputerUpdate, SixtyHertzDecidesEveryCall) {
  AiRig r;
  uint64_t word = 0;
  ASSERT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), 0);
  EXPECT_EQ(word, 1ull << 16);
  ASSERT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), 0);
  EXPECT_EQ(r.d.behaviours, 2);
  EXPECT_FLOAT_EQ(r.ai->speed_factor, 1.0f);
  r.d.step.split = 1;
  r.d.step.rate = 'X';
  EXPECT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), ZARN_ENOTSUP);
  r.d.step.split = 0;
  r.d.step.pending = 1;
  EXPECT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), ZARN_EBUSY);
  // The other submodes' controls are not built yet.
  r.d.step.pending = 0;
  r.me.state(RIDER_MODE_GROUND, RIDER_SUB_PRESS);
  EXPECT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), ZARN_ENOTSUP);
}

// The first accepted call of step 40 decides and stores its result. The next two calls hand the
// stored block to the substep, without running the behaviour or drawing another random number.
TEST(ComputerUpdate, NinetyHertzDecidesOncePerStep) {
  AiRig r;
  r.split90();
  r.d.step.control_stage = 0;
  uint64_t word = 0;
  EXPECT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), ZARN_EBUSY);
  r.d.step.control_stage = 1;
  ASSERT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), 0);
  EXPECT_EQ(word, 1ull << 16);
  EXPECT_EQ(r.third.d.random_drawn, 1u);
  AiSessionBlock* b = ai_session_block(r.me.session.get(), 0);
  EXPECT_EQ(b->has_result, 1u);
  EXPECT_EQ(b->fields.flags[4], 1);  // BoostPressed, bit 16
  for (int i = 0; i < 2; ++i) ASSERT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), 0);
  EXPECT_EQ(r.d.behaviours, 1);
  EXPECT_EQ(r.third.d.random_drawn, 1u);
  EXPECT_EQ(r.d.substeps, 2);
  EXPECT_EQ(r.d.substep_block, b);
  // The stumble replays the decision itself.
  b->submode = RIDER_SUB_STUMBLE;
  r.me.state(RIDER_MODE_GROUND, RIDER_SUB_STUMBLE);
  // The stored fields are replaced by hand so that the word can come only from the block: flag 1
  // alone packs to bit 13 in the stumble layout.
  b->fields = {};
  b->fields.index = -1;
  b->fields.flags[1] = 1;
  ASSERT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), 0);
  EXPECT_EQ(word, 1ull << 13);
  // Another rider's block, or the block of another step.
  b->rider = &r.second.c;
  EXPECT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), ZARN_EBUSY);
  b->rider = &r.me.c;
  r.d.step.step_number = 41;
  EXPECT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), ZARN_EBUSY);
  // The step number still differs here, so ZARN_ENODATA shows that the frame is checked before the
  // block is matched.
  r.d.step.frame_valid = 0;
  EXPECT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), ZARN_ENODATA);
}

TEST(ComputerUpdate, AFailedDecisionStaysForTheStep) {
  AiRig r;
  r.split90(2);
  r.me.state(RIDER_MODE_GROUND, RIDER_SUB_PREWIND);
  uint64_t word = 0;
  // The prewind control answers ZARN_ENOTSUP, and that error is stored like a decision. Going back
  // to cruise still returns it, and the behaviour does not run until the session blocks are reset.
  EXPECT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), ZARN_ENOTSUP);
  r.me.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  EXPECT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), ZARN_ENOTSUP);
  EXPECT_EQ(r.d.behaviours, 0);
  ai_session_reset(r.me.session.get());
  ASSERT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), 0);
  EXPECT_EQ(r.d.behaviours, 1);
}

TEST(ComputerUpdate, FirstCallCapturesFlightMarksAndAReachedJumpEvent) {
  struct Case {
    float left;
    uint32_t marks;
  } cases[] = {{0.5f, 0}, {1.5f, 1}, {3.5f, 3}};
  // One second has already been flown, so the predicted times are 1.5, 2.5 and 4.5, but the marks
  // follow the time left. A total of 1.5 gives 0 in the first row, whereas 1.5 left gives 1 in the
  // second.
  for (const Case& k : cases) {
    AiRig r;
    r.d.control_answer = 0;
    r.split90();
    r.me.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
    r.me.flight.time = 1.0f;
    r.me.flight.predicted_time = 1.0f + k.left;
    uint64_t word = 0;
    ASSERT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), 0);
    EXPECT_EQ(ai_session_block(r.me.session.get(), 0)->airborne_marks, k.marks) << k.left;
  }
  struct Jump {
    float along;
    uint32_t taken;
  } jumps[] = {{99.0f, 0}, {100.0f, 1}};
  // The event is found in both rows, but it is taken only once the rider has reached its start,
  // 100 included.
  for (const Jump& k : jumps) {
    AiRig r;
    r.d.control_answer = 0;
    r.split90();
    r.me.state(RIDER_MODE_GROUND, RIDER_SUB_GRIND);
    r.d.jump = {100.0f, 180.0f, 7};
    r.d.jump_found = 1;
    r.me.rider->path.path_distance = k.along;
    uint64_t word = 0;
    ASSERT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), 0);
    const AiSessionBlock* b = ai_session_block(r.me.session.get(), 0);
    EXPECT_EQ(b->jump_event, k.taken) << k.along;
    if (k.taken) {
      EXPECT_EQ(b->jump_value, 7);
    }
    EXPECT_EQ(r.d.controls, 1);
  }
}

TEST(ComputerCache, MarksOnlyTheRidersCurrentBlock) {
  AiRig r;
  r.split90(1);
  r.me.tick(600);
  r.d.count = 2;
  r.me.rider->path.path_heading = 1.5707964f;
  r.me.rider->nearby.pair[1].distance = 100.0f;
  uint64_t word = 0;
  ASSERT_EQ(ai_controller_update(&r.me.c, &r.me.ctx, &word), 0);
  AiSessionBlock* b = ai_session_block(r.me.session.get(), 1);
  ASSERT_EQ(word & AI_ATTACK_RIGHT, AI_ATTACK_RIGHT);
  // A call for another rider, or at 60 Hz as below, returns 0 and marks nothing. A return of 0 is
  // therefore no proof of a mark.
  EXPECT_EQ(ai_cache_attack_taken(&r.second.c, &r.me.ctx), 0);  // not its block
  EXPECT_EQ(b->attack_taken, 0u);
  EXPECT_EQ(ai_cache_attack_taken(&r.me.c, &r.me.ctx), 0);
  EXPECT_EQ(b->attack_taken, 1u);
  r.d.step.rate = '<';
  EXPECT_EQ(ai_cache_jump_taken(&r.me.c, &r.me.ctx), 0);
  EXPECT_EQ(b->jump_taken, 0u);
  r.d.step.rate = 'Z';
  EXPECT_EQ(ai_cache_jump_taken(&r.me.c, &r.me.ctx), 0);
  EXPECT_EQ(b->jump_taken, 1u);
}

TEST(ComputerInputFields, EverySubmodeRoundTripsAndStrayBitsFail) {
  // A submode past the layout table has no row, so its used mask stays 0 and packing may only give
  // a zero word.
  for (uint32_t submode = 0; submode <= 14; ++submode) {
    const PackedInputLayout* row = submode < PACKED_INPUT_SUBMODES ? &PACKED_INPUT_LAYOUTS[submode] : nullptr;
    AiInputFields in = {};
    in.index = -1;
    uint32_t nf = 0, na = 0;
    uint64_t used = 0;
    for (uint32_t i = 0; row && i < row->count; ++i) {
      const PackedInputField& f = row->fields[i];
      used |= ((1ull << f.width) - 1) << (f.shift + (f.word ? 32 : 0));
      if (f.kind == PACKED_FIELD_FLAG) in.flags[nf] = (uint8_t)(nf % 2 == 0), ++nf;
      // The axes run 31, -32, 29, -32, near both ends of the signed range, and the flags
      // alternate. Swapped neighbours or a lost sign would therefore change the result.
      if (f.kind == PACKED_FIELD_AXIS) in.axes[na] = (int8_t)(na % 2 ? -32 : 31 - (int)na), ++na;
      if (f.kind == PACKED_FIELD_UBERGRIND || f.kind == PACKED_FIELD_TRICK) in.index = 5;
      if (f.kind == PACKED_FIELD_PRESS) in.press = -2;
    }
    uint64_t word = 0;
    ASSERT_EQ(ai_input_pack(submode, &in, &word), 0) << submode;
    EXPECT_EQ(word & ~used, 0u) << submode;
    AiInputFields out = {};
    ASSERT_EQ(ai_input_unpack(submode, word, &out), 0) << submode;
    // The whole struct is compared, so unpacking must also leave unused fields at 0 and the index
    // at -1 where the layout has none.
    EXPECT_EQ(memcmp(&in, &out, sizeof in), 0) << submode;
    // No layout uses bit 0 or bit 63, so setting either must be refused, not silently dropped.
    EXPECT_EQ(ai_input_unpack(submode, word | 1u, &out), ZARN_ENOTSUP) << submode;
    EXPECT_EQ(ai_input_unpack(submode, word | (1ull << 63), &out), ZARN_ENOTSUP) << submode;
    AiInputFields bad = in;
    bad.flags[7] = 2;
    EXPECT_EQ(ai_input_pack(submode, &bad, &word), ZARN_ENOTSUP) << submode;
  }
  // The cruise layout's flags come in bit order; the press layout orders jump held first.
  AiInputFields f = {};
  ASSERT_EQ(ai_input_unpack(1, 1ull << 16, &f), 0);
  EXPECT_EQ(f.flags[4], 1);
  ASSERT_EQ(ai_input_unpack(0, AI_ATTACK_LEFT, &f), 0);
  EXPECT_EQ(f.flags[6], 1);
  AiInputFields axis = {};
  axis.index = -1;
  axis.axes[0] = 32;
  uint64_t word = 0;
  EXPECT_EQ(ai_input_pack(0, &axis, &word), ZARN_ENOTSUP);
}

// The unbuilt table reads the flags and the segment count from the path and needs no context,
// while projecting a point answers ZARN_ENOTSUP. segments starts at 9, so the 0 shows that the
// output was written.
TEST(ComputerTable, LineFlagsAreTheCourseLinesOwn) {
  CoursePath path = {};
  CoursePathSegment segment = {};
  path.flags = 46;
  path.segment_count = 3;
  uint32_t flags = 0, segments = 9;
  const ComputerControllerOps* o = computer_controller_ops_unbuilt();
  ASSERT_EQ(o->line_flags(nullptr, &path, &flags, &segments), 0);
  EXPECT_EQ(flags, 46u);
  EXPECT_EQ(segments, 0u);  // no segment records: none to project on
  path.segments = &segment;
  ASSERT_EQ(o->line_flags(nullptr, &path, &flags, &segments), 0);
  EXPECT_EQ(segments, 3u);
  float along = 0.0f;
  EXPECT_EQ(o->line_project(nullptr, &path, path.start, &along), ZARN_ENOTSUP);
}

TEST(ComputerTable, SlotsOfTheController) {
  AiRig r;
  const RiderController* t = rider_controller_of(&r.me.c);
  ASSERT_EQ(t, &COMPUTER_RIDER_CONTROLLER);
  EXPECT_EQ(t->add_impulse, &rider_add_impulse);
  EXPECT_EQ(t->is_computer(&r.me.c), 1);
  r.me.body->human = 1;
  EXPECT_EQ(t->is_computer(&r.me.c), 0);
  EXPECT_EQ(t->rumble_apply(&r.me.c, nullptr), 0);
  // Lane 2 is put in first so that the return to 0 can be seen. A rival slot of -1 names no rider.
  r.ai->lane = 2;
  ASSERT_EQ(ai_state_start(r.me.rider.get()), 0);
  EXPECT_EQ(r.ai->speed_factor, 1.0f);
  EXPECT_EQ(r.ai->rival_slot, -1);
  EXPECT_EQ(r.ai->lane, 0);
  EXPECT_EQ(ai_state_start(nullptr), ZARN_EINVAL);
}

}  // namespace
