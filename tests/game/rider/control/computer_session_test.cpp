// Four computer riders race a synthetic line through the start gate, speed events, press
// hints and a jump with a planned flight, with their real decisions over a deterministic
// double of the physics (applied once per 60 Hz step). The same seed gives the same race
// twice, and at 90 Hz the sub-steps that replay the step's decision draw no random numbers:
// every 60 Hz step draws what it draws at 60 Hz.
#include <memory>
#include <vector>

#include "tests/game/rider/control/computer_rig.h"

namespace {

constexpr uint32_t kRiders = 4;
constexpr uint32_t kSteps = 600;

// Holds everything one race needs: the rigs, the course line, the operation tables and the
// counters they feed. The installed tables and the line's pointers lead into this object, so it
// must stay at one address until race_close has put the earlier tables back.
struct Race {
  ControlRig rigs[kRiders];  // the last one's control double is installed
  RaceSession* session;
  RiderControlOps ops;
  const RiderControlOps* ops_before;
  RiderPairOps pops;
  const RiderPairOps* pair_before;
  ComputerControllerOps aops;
  const ComputerControllerOps* ai_before;
  RiderAirOps airops;
  const RiderAirOps* air_before;
  CoursePathSegment segment = {{0.0f, 1.0f, 0.0f}, 1e6f};
  CoursePath line = {};
  std::vector<CoursePathEvent> events;
  // run_race refills this before a step's decisions, and the step_state double copies it out for
  // each rider.
  AiStepState step = {};
  // These ints only lend their addresses as non-null handles; they hold no data of the types they
  // are passed as.
  int step_record = 0, path_set = 0, profile = 0, options = 0, game_data = 0;
  // This is the running state of the random generator, not just the starting value: each draw
  // overwrites it.
  uint64_t seed;
  uint32_t draws = 0;
  // Seconds of flight left per rider. It counts down only in the jump submode and can end slightly
  // below zero, so the landing test uses <= 0.
  float left[kRiders] = {};
  uint64_t words[kRiders] = {};
};
// The doubles are lambdas without captures that ignore their context argument, so they reach the
// race through this pointer. Only one race can therefore be set up at a time.
Race* g_race = nullptr;

int rider_slot(void*, RaceSession*, uint32_t slot, RiderControl** out) {
  *out = slot < kRiders ? &g_race->rigs[slot].c : nullptr;
  return *out ? 0 : (int)ZARN_ENODATA;
}

// Builds the line and the riders first, then installs the four tables, saving each previous one
// for race_close. g_race is set at the start because the doubles read it as soon as they are
// called.
void race_init(Race* r, uint64_t seed) {
  g_race = r;
  r->seed = seed;
  r->session = r->rigs[0].session.get();
  r->line.start[3] = 1.0f;
  r->line.segments = &r->segment;
  r->line.segment_count = 1;
  const CoursePathEvent ev[] = {
      {AI_EVENT_SPEED, 40, 500.0f, 1500.0f}, {AI_EVENT_PRESS, 1, 1800.0f, 1900.0f},
      {AI_EVENT_JUMP, (60 << 4) | 3, 2500.0f, 2700.0f}, {AI_EVENT_SPEED, 70, 3000.0f, 6000.0f},
      {AI_EVENT_JUMP, (70 << 4) | 2, 6500.0f, 6800.0f},
  };
  // The array lives only until this function returns, so the events are copied into the race's
  // vector. The line keeps a raw pointer to that storage, so the vector must not grow afterwards.
  r->events.assign(ev, ev + sizeof ev / sizeof ev[0]);
  r->line.events = r->events.data();
  r->line.event_count = (uint32_t)r->events.size();
  // The riders differ on purpose so that one race reaches many branches: skill runs 30, 50, 70, 90
  // and aggression 0.2, 0.4, 0.6, 0.8. Riders 1 and 3 have the trick flag, rider 2 has a running
  // boost-full timer, and rider 3 has its rival mode on with slot 0 as the rival.
  for (uint32_t i = 0; i < kRiders; ++i) {
    ControlRig& g = r->rigs[i];
    EXPECT_EQ(rider_tuning_engine_defaults(g.tuning.get()), 0);
    ai_behaviours_install(g.tuning.get());
    g.rider->select.selection = (int32_t)i;
    // All four riders join the session of rig 0, although each rig brings its own. The decision
    // blocks and the tick are thus shared by the whole field.
    g.rider->links.race_session = r->session;
    g.rider->path.path = &r->line;
    g.ctx.session = r->session;
    g.ctx.path_set = (const CoursePathSet*)&r->path_set;
    g.ctx.profile = &r->profile;
    g.ctx.options = &r->options;
    g.c.game_data = &r->game_data;
    g.body->human = 0;
    EXPECT_EQ(rider_controller_install_computer(&g.c), 0);
    EXPECT_EQ(ai_state_start(g.rider.get()), 0);
    EXPECT_EQ(ai_request_start(&g.c, g.tuning.get()), 0);
    AiRiderState* ai = ai_state(g.rider.get());
    // These values are written after the starts above, so nothing that the starts set can replace
    // them.
    ai->skill = 30.0f + 20.0f * (float)i;
    ai->aggression = 0.2f + 0.2f * (float)i;
    ai->rival_mode = i == 3;
    ai->rival_slot = 0;
    g.c.ai.trick_flags = i & 1u;
    g.c.boost_full_timer = i == 2 ? 1.0f : 0.0f;
    g.state(RIDER_MODE_POSED, RIDER_SUB_START_GATE);
    g.body->position[0] = 60.0f * (float)i;
    g.body->velocity[1] = 0.0f;
    g.c.jump.spin_rate = 6.0f;
    g.c.jump.flip_rate = 6.0f;
  }
  RiderControlOps& o = r->ops;
  // Copying the last rig's table keeps that double's answers for every operation not replaced
  // below.
  o = r->rigs[kRiders - 1].ops;
  // A 64-bit linear congruential generator whose low bits repeat with short periods, so the top 31
  // bits are handed out. The draw counter is what the comparison between the two rates rests on.
  o.random_value = [](void*, void*, uint32_t* out) {
    g_race->seed = g_race->seed * 6364136223846793005ull + 1442695040888963407ull;
    *out = (uint32_t)(g_race->seed >> 33);
    g_race->draws++;
    return 0;
  };
  o.anim_layer_kind = [](void*, void*, uint32_t, int32_t* kind) {
    *kind = 0;
    return 0;
  };
  r->ops_before = rider_control_ops_install(&o);
  r->pops = *rider_pair_ops_unbuilt();
  r->pops.session_rider = rider_slot;
  r->pops.session_rider_count = [](void*, RaceSession*, int32_t* out) {
    *out = (int32_t)kRiders;
    return 0;
  };
  r->pair_before = rider_pair_ops_install(&r->pops);
  r->aops = *computer_controller_ops_unbuilt();
  computer_behaviours_ops_fill(&r->aops);
  // The step is the same for everyone except the frame position, which comes from the selection
  // that race_init set to the rider's index.
  r->aops.step_state = [](void*, RiderControl* c, AiStepState* out) {
    *out = g_race->step;
    out->frame_position = c->rider->select.selection;
    return 0;
  };
  r->aops.event_kind = [](void*, const RiderControlContext*, int32_t* out) {
    *out = 0;
    return 0;
  };
  r->aops.relation_get = [](void*, const RiderControlContext*, uint32_t, uint32_t, int32_t* out) {
    *out = 1;
    return 0;
  };
  r->aops.empty_text = [](void*, const RiderControlContext*) { return 0; };
  r->aops.line_choose = [](void*, RiderControl*, const RiderControlContext*, int32_t) { return 0; };
  r->aops.course_row = [](void*, const RiderControlContext*, int32_t* row) {
    *row = 3;
    return 0;
  };
  // The modulo keeps variants at 499 or less, below the 518 that ai_clip_time refuses in the
  // ComputerTrickTimes test.
  r->aops.clip_variant = [](void*, RiderControl*, const RiderControlContext*, int32_t clip, uint32_t* v) {
    *v = (uint32_t)clip % 500u;
    return 0;
  };
  // Lengths grow with the index and vary by variant. Variant 104 gives 6 + 104 % 9 = 11 frames per
  // index, so 11 frames at index 1 and 22 at index 2.
  r->aops.clip_frames = [](void*, const RiderControlContext*, uint32_t variant, uint32_t index, int32_t* frames) {
    *frames = (int32_t)(index * (6 + variant % 9));
    return 0;
  };
  r->ai_before = computer_controller_ops_install(&r->aops);
  r->airops = *rider_air_ops_unbuilt();
  r->airops.stat2_value = [](void*, RiderControl* c, const RiderControlContext*, float* out) {
    *out = 0.25f * (float)c->rider->select.selection;
    return 0;
  };
  r->airops.trick_clip_get = [](void*, RiderControl*, int32_t, int32_t trick, int, int32_t, int32_t* out) {
    *out = trick % 3 == 0 ? 438 : 100 + trick;
    return 0;
  };
  r->air_before = rider_air_ops_install(&r->airops);
}

// Puts the tables back in the reverse order of their installation. This has to happen before the
// Race is destroyed, because the installed tables are its members.
void race_close(Race* r) {
  rider_air_ops_install(r->air_before);
  computer_controller_ops_install(r->ai_before);
  rider_pair_ops_install(r->pair_before);
  rider_control_ops_install(r->ops_before);
  g_race = nullptr;
}

// Reads a six-bit signed axis as a fraction: 31 gives 1.0, and 33 gives (33 ^ 32) - 32 = -31, so
// -1.0. An action that cannot be read in this submode counts as a centred stick.
float axis_value(uint64_t w, int32_t submode, uint8_t action) {
  uint32_t bits = 0;
  if (ai_word_axis_bits(w, submode, action, &bits) != 0) return 0.0f;
  return (float)((int32_t)(bits ^ 32u) - 32) / 31.0f;
}

// The physics double: the word steers and sets the speed; the rider moves one 60 Hz step
// along its line; the jump word takes it into the air for a planned flight.
void physics(Race* r, uint32_t n) {
  for (uint32_t i = 0; i < kRiders; ++i) {
    ControlRig& g = r->rigs[i];
    RiderControl& c = g.c;
    const uint64_t w = r->words[i];
    const int32_t sm = g.submode();
    float* v = g.body->velocity;
    if (sm == RIDER_SUB_START_GATE) {
      // The gate holds the riders for steps 0 to 179, three seconds at 60 Hz, which leaves time
      // for decisions at the gate before anyone moves off.
      if (n >= 180) g.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    } else if (sm == RIDER_SUB_CRUISE) {
      // The decay bounds the sideways speed: with the axis held at full it settles at 60 / (1 -
      // 0.9) = 600.
      v[0] = 0.9f * v[0] + 60.0f * axis_value(w, sm, ACTION_CRUISE_TURN);
      // Forward speed has no drag. Each step adds 8, a held boost 15 more and a full crouch 25,
      // while a full brake takes 40, which leaves a net loss of 32 per step.
      v[1] = v[1] + 25.0f * axis_value(w, sm, ACTION_CRUISE_CROUCH) - 40.0f * axis_value(w, sm, ACTION_CRUISE_BRAKE) +
             (ComputerRig::flag(w, sm, ACTION_BOOST_HELD) ? 15.0f : 0.0f) + 8.0f;
      if (ComputerRig::flag(w, sm, ACTION_JUMP_PRESSED)) {
        g.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
        // Flights last 1.5, 2.25, 3.0 and 3.75 seconds for riders 0 to 3, so short and long air
        // time both occur.
        r->left[i] = 1.5f + 0.75f * (float)i;
      }
    } else if (sm == RIDER_SUB_AIRBORNE) {
      // The airborne submode lasts exactly one step. run_race relies on this when it counts a jump
      // for each rider it finds in that submode after the physics.
      g.state(RIDER_MODE_AIR, RIDER_SUB_JUMP);
    } else if (sm == RIDER_SUB_JUMP) {
      r->left[i] -= 1.0f / 60.0f;
      c.jump.spin_done += 0.1f * axis_value(w, sm, ACTION_SPIN);
      if (r->left[i] <= 0.0f) g.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    }
    g.flight.state = 1;
    g.flight.time = 1.0f;
    // The difference between predicted and current time is the flight left, so with time fixed at
    // 1 the decisions see exactly left[i].
    g.flight.predicted_time = 1.0f + r->left[i];
    RiderPathState& p = g.rider->path;
    for (int k = 0; k < 2; ++k) g.body->position[k] += v[k] / 60.0f;
    // The old distance must be saved before the new one is written, or both would hold the same
    // value.
    p.path_distance_previous = p.path_distance;
    p.path_distance = g.body->position[1];
    p.path_offset = g.body->position[0];
    // The line is the y axis, so the nearest point has x = 0 and the rider's own y, the offset is
    // simply its x, and the heading is a quarter turn.
    p.path_point = RiderVec4{{0.0f, p.path_distance, 0.0f, 1.0f}};
    p.path_ahead = RiderVec4{{0.0f, p.path_distance + 796.0f, 0.0f, 1.0f}};
    p.path_heading = 1.5707964f;
  }
  // Pair data needs a second pass: computed during the first, it would mix moved riders with
  // riders still at their old positions.
  for (uint32_t i = 0; i < kRiders; ++i) {
    for (uint32_t j = 0; j < kRiders; ++j) {
      RiderPairEntry* e = rider_pair_entry(&r->rigs[i].c, j);
      if (i == j) continue;
      const float dx = r->rigs[j].body->position[0] - r->rigs[i].body->position[0];
      const float dy = r->rigs[j].body->position[1] - r->rigs[i].body->position[1];
      e->pair_active = 1;
      e->distance = float_sqrt(dx * dx + dy * dy);
      // The bearing is a world angle, not one relative to the rider's heading: a rider straight
      // ahead along +y lies at about 1.57.
      e->bearing = float_atan2(dy, dx);
    }
  }
}

// Byte-wise FNV-1a hashing. Passing the previous result back as h chains several blocks into one
// digest, so the order of the calls matters.
uint64_t fnv(uint64_t h, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// Keeps one digest and one draw count per step, so a mismatch shows the step where two races part.
// behaviours is a bit mask in which bit b says that behaviour b was seen; behaviour 0 is not
// recorded.
struct RaceResult {
  std::vector<uint64_t> digests;
  std::vector<uint32_t> draws;  // per 60 Hz step
  uint32_t jumps = 0, tricks = 0, behaviours = 0;
  uint32_t blocks = 0;  // decisions kept in the session's blocks for the sub-steps
  int error = 0;
};

// Runs one race to the end or to the first error. The rate is a character whose code is the
// frequency: '<' is 60 and 'Z' is 90.
RaceResult run_race(uint64_t seed, char rate) {
  Race r;
  race_init(&r, seed);
  RaceResult out;
  uint32_t seen = 0;
  for (uint32_t n = 0; n < kSteps && out.error == 0; ++n) {
    r.session->tick = n;
    // Clears the result marks left by the previous step, so that the first call of this step
    // decides anew instead of replaying an old decision.
    ai_session_reset(r.session);
    r.step = AiStepState{};
    r.step.rate = rate;
    r.step.step_number = (int32_t)n;
    r.step.counters[0] = n;
    r.step.step_record = &r.step_record;
    if (rate == 'Z') {
      // These words mark a prepared split step at the rider's own control stage. At 60 Hz they
      // stay zero, and the test expects no decision to be kept in the blocks then.
      r.step.split = r.step.prepared = 1;
      r.step.frame_valid = r.step.control_stage = 1;
    }
    const uint32_t before = r.draws;
    // At 90 Hz there are 1.5 updates per 60 Hz step, so the calls alternate 2, 1, 2, 1: 900 calls
    // over the 600 steps.
    const uint32_t calls = rate == 'Z' ? (n % 2 == 0 ? 2u : 1u) : 1u;
    for (uint32_t k = 0; k < calls && out.error == 0; ++k) {
      for (uint32_t i = 0; i < kRiders && out.error == 0; ++i) {
        uint64_t w = 0;
        out.error = ai_controller_update(&r.rigs[i].c, &r.rigs[i].ctx, &w);
        // Only the first call's word reaches the physics. The second call is there to show that it
        // draws nothing.
        if (k == 0) r.words[i] = w;
      }
    }
    out.draws.push_back(r.draws - before);
    for (uint32_t i = 0; i < kRiders; ++i) out.blocks += ai_session_block(r.session, i)->has_result;
    // Moving the riders after all the decisions means that each of them decided on the same
    // positions, whatever its slot.
    physics(&r, n);
    uint64_t d = 1469598103934665603ull;
    for (uint32_t i = 0; i < kRiders; ++i) {
      const ControlRig& g = r.rigs[i];
      d = fnv(d, &r.words[i], sizeof r.words[i]);
      // The raw bytes of the state are hashed, so a pointer added to it would make equal races
      // give different digests.
      d = fnv(d, &g.c.ai, sizeof g.c.ai);
      d = fnv(d, g.rider->driving.computer.decision, sizeof g.rider->driving.computer.decision);
      d = fnv(d, g.body->position, sizeof g.body->position);
      // This counts the steps on which a rider holds a trick, not separate tricks: one held for 30
      // steps adds 30.
      if (g.c.ai.trick >= 0) out.tricks++;
      if (ai_state(g.rider.get())->behaviour != 0) seen |= 1u << ai_state(g.rider.get())->behaviour;
      if (g.submode() == RIDER_SUB_AIRBORNE) out.jumps++;
    }
    out.digests.push_back(d);
  }
  out.behaviours = seen;
  // Errors end the loops through their conditions and not by a return, so the tables are restored
  // on a failed run too.
  race_close(&r);
  return out;
}

// The blocks must lie end to end from the start of the session's computer block. An index one past
// the last and a null session both give null, and a reset of a null session must do nothing.
TEST(ComputerSession, SixDecisionBlocksInTheSessionsComputerBlock) {
  std::unique_ptr<RaceSession> session(new RaceSession());
  const uint8_t* base = reinterpret_cast<const uint8_t*>(session->computer_block);
  for (uint32_t i = 0; i < AI_SESSION_BLOCKS; ++i) {
    AiSessionBlock* b = ai_session_block(session.get(), i);
    ASSERT_NE(b, nullptr) << i;
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(b), base + i * sizeof(AiSessionBlock)) << i;
    // Marks every block as used, so the reset below has something to clear.
    b->has_result = 1;
  }
  EXPECT_EQ(ai_session_block(session.get(), AI_SESSION_BLOCKS), nullptr);
  EXPECT_EQ(ai_session_block(nullptr, 0), nullptr);
  ai_session_reset(session.get());
  for (uint32_t i = 0; i < AI_SESSION_BLOCKS; ++i) EXPECT_EQ(ai_session_block(session.get(), i)->has_result, 0u);
  ai_session_reset(nullptr);
}

TEST(ComputerSession, SameRaceTwiceAndTheSameDrawsAtBothRates) {
  const RaceResult a = run_race(7, '<');
  ASSERT_EQ(a.error, 0);
  ASSERT_EQ(a.digests.size(), kSteps);
  // The race exercised the gate wiggle, jumps with tricks and more than one behaviour.
  EXPECT_GT(a.jumps, 2u);
  EXPECT_GT(a.tricks, 10u) << a.jumps;
  EXPECT_NE(a.behaviours & (1u << 1), 0u);  // the jump approach
  uint32_t total = 0;
  for (uint32_t d : a.draws) total += d;
  // Without enough draws the comparison of the two rates would pass trivially, with zeros on both
  // sides.
  EXPECT_GT(total, 20u);
  const RaceResult b = run_race(7, '<');
  EXPECT_EQ(a.digests, b.digests);
  const RaceResult c = run_race(8, '<');
  // Another seed must change the race; otherwise the equal digests above would say nothing about
  // the random numbers.
  EXPECT_NE(a.digests, c.digests);
  const RaceResult z1 = run_race(7, 'Z');
  const RaceResult z2 = run_race(7, 'Z');
  ASSERT_EQ(z1.error, 0);
  EXPECT_EQ(z1.digests, z2.digests);
  // The draws are compared step by step, so an extra draw in one step cannot be hidden by a
  // missing one in another. The digests of the two rates are not compared with each other.
  EXPECT_EQ(z1.draws, a.draws);
  EXPECT_EQ(a.blocks, 0u);
  // Each rider leaves one kept decision in each step: 600 * 4 = 2400.
  EXPECT_EQ(z1.blocks, kSteps * kRiders);
}

}  // namespace
