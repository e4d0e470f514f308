/*
 * Drives the per-rider steps of a player frame: the preframe, the control settle, the animation
 * rate and look, the ground probe and the input control. Most tests run them against a scripted
 * neighbour table that is installed globally, supplies fixed answers and journals the calls worth
 * checking. The table it displaces is kept, and the later tests call that one directly to check
 * how the real neighbours read their owners. Expected values are built from the same rates and
 * thresholds the steps use, so rate scaling, clamping and tick selection can be checked by number.
 * Every installed table or borrowed pointer has to be put back before its object goes away.
 */
#include "game/rider/frame/rider_stage_steps.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "game/actors/physics_rate.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/nearby_cache.h"
#include "gfx/world/world_octree.h"
#include "game/rider/contact/rider_contact.h"
#include "game/loop/game_module.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/frame/stage_chain.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/airborne_motion.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "tests/game/rider/frame/journal_text.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/step_session.h"

namespace {

// The steps' neighbours as scripted answers and a journal of the calls that matter.
struct OpsDouble {
  RiderStepOps ops = {};
  // The table that was active before, restored on destruction and used by the product tests as the
  // real implementation.
  const RiderStepOps* before = nullptr;
  // The first vector is what the preframe copies into the collision reference; the second points
  // up along z and is the ground normal when a probe finds nothing.
  RiderWorldFrame frame = {{0.5f, 0.25f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {3, 3, 3, 3}, {0.5f, 0.5f, 0.5f, 0.5f}};
  int32_t replay_value = 0;
  uint8_t bone = 0;
  RiderProbeHit hit = {};
  float previous_speed = 0.0f;
  uint32_t flight_state = 0;
  float flight[2] = {};
  int32_t layer_kind = 0;
  RiderLookChannel channels[3] = {};
  float look_rate = -1.0f;
  std::vector<std::string> calls;
  static OpsDouble* of(void* c) { return static_cast<OpsDouble*>(c); }
  OpsDouble() {
    // Starting from the unbuilt table gives every entry not replaced below a defined answer.
    ops = *rider_step_ops_unbuilt();
    ops.context = this;
    ops.world_frame = [](void* c, RaceSession*, RiderWorldFrame* out) {
      *out = of(c)->frame;
      return 0;
    };
    ops.replay_tick = [](void* c, RaceSession*, int32_t* v) {
      *v = of(c)->replay_value;
      return 0;
    };
    ops.reference_bone = [](void* c, Rider*, const void** b) {
      *b = &of(c)->bone;
      return 0;
    };
    ops.attributes_update = [](void* c, Rider*) {
      of(c)->calls.push_back("attributes");
      return 0;
    };
    ops.probe_origin = [](void*, Rider*, uint32_t, float* o, float* scale) {
      o[0] = o[1] = o[2] = o[3] = 0.0f;
      *scale = 1.0f;
      return 0;
    };
    ops.probe = [](void* c, Rider*, const float*, const float*, RiderProbeHit* out) {
      *out = of(c)->hit;
      return 0;
    };
    // Hands out an address and not a value, so the step can also store the speed it wants to find
    // at the next probe.
    ops.scope_speed = [](void* c, Rider*, float** s) {
      *s = &of(c)->previous_speed;
      return 0;
    };
    ops.impact_note = [](void* c, Rider*, const RiderProbeHit*, float) {
      of(c)->calls.push_back("impact");
      return 0;
    };
    ops.flight = [](void* c, Rider*, uint32_t* st, float* a, float* b) {
      *st = of(c)->flight_state;
      *a = of(c)->flight[0];
      *b = of(c)->flight[1];
      return 0;
    };
    // Only the cause is journalled and the rider is left as it was, which lets one rider serve
    // several table rows.
    ops.reset = [](void* c, Rider*, const RiderStepContext*, int32_t cause) {
      of(c)->calls.push_back("reset:" + std::to_string(cause));
      return 0;
    };
    ops.controller_step = [](void*, Rider*) { return 0; };
    ops.wait_fade = [](void*, Rider*, const RiderStepContext*, float) { return 0; };
    ops.layer_kind = [](void* c, Rider*, const RiderStepContext*, int32_t* k) {
      *k = of(c)->layer_kind;
      return 0;
    };
    ops.look_rate = [](void* c, Rider*, float rate) {
      of(c)->look_rate = rate;
      return 0;
    };
    ops.look_channel = [](void* c, Rider*, uint32_t ch, RiderLookChannel* out) {
      *out = of(c)->channels[ch];
      return 0;
    };
    // The switch is recorded but the channel's playing id is not changed, so each table row starts
    // from the same ids.
    ops.look_switch = [](void* c, Rider*, const RiderStepContext*, uint32_t ch, int32_t id) {
      of(c)->calls.push_back("look" + std::to_string(ch) + ":" + std::to_string(id));
      return 0;
    };
    // Installed last, once all entries are in place. The global table points into this object, so
    // it must not be moved.
    before = rider_step_ops_install(&ops);
  }
  ~OpsDouble() { rider_step_ops_install(before); }
  std::string journal() const { return journal_text(calls); }
};

struct Steps : ::testing::Test {
  // Declared before the double, so it is destroyed after it: the global table is restored while
  // the session still exists.
  StepSession rig;
  OpsDouble d;
  NearbyWorld world = {};
  RiderControl control = {};
  Rider* rider = nullptr;
  void SetUp() override {
    rider = rig.add_human();
    // The preframe accepts a rider only in load state 7; another test shows that 6 is refused.
    rider->lifecycle.load_state = 7;
    // The selection decides on which ticks a rider's periodic work falls: the cache refresh
    // compares it with the tick modulo 3, the look with the tick modulo 6.
    rider->select.selection = 1;
    // Control and rider refer to each other, and the settle needs the rider's side of this link.
    control.rider = rider;
    rider->attached.control = &control;
    // Only a non-null address is needed.
    static int course = 0;
    rig.context->course = &course;
  }
  // The rider's cache attached and filled once, so that a preframe neither refreshes nor lights.
  void cache_ready() {
    NearbyActorCache* c = rider_nearby_cache(rider);
    ASSERT_EQ(nearby_cache_attach(c, &world), 0);
    float box[8] = {};
    ASSERT_EQ(nearby_cache_refresh(c, box), 0);
    rig.s->tick = 2;  // 2 % 3 is not selection 1 % 3
  }
  PhysicsStepRate rate(uint32_t code) {
    PhysicsStepRate r;
    physics_rate_init(&r, code);
    return r;
  }
};

TEST_F(Steps, ContactTimerGrowsByTheStepLengthAndStaysWhileNegative) {
  cache_ready();
  rig.frame_begin();
  // The running step only supplies a valid record; each case below sets its own rate on it.
  ASSERT_EQ(rig.prepare_running(60), 0);
  PhysicsStepRecord* record = rig.record();
  struct Case {
    uint32_t rate;  // 0: outside a physics step
    float start;
    // At 90 two steps add 2/90 = 0.0222. At 60 a start of 0.5 ends at 0.5333. Without a physics
    // step the fixed length 0.016666668 is used. A negative timer does not run, so -0.25 stays
    // -0.25.
    float after_two;
  } cases[] = {
      {PHYSICS_RATE_90, 0.0f, (float)(1.0f / 90.0f) + (float)(1.0f / 90.0f)},
      {PHYSICS_RATE_60, 0.5f, 0.5f + (float)(1.0f / 60.0f) + (float)(1.0f / 60.0f)},
      {0, 0.0f, 0.016666668f + 0.016666668f},
      {PHYSICS_RATE_90, -0.25f, -0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    if (c.rate) physics_rate_init(&record->rate, c.rate);
    rider->ground.contact_timer = c.start;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(player_frame_rider_preframe(rig.s, rider, c.rate ? record : nullptr), 0);
      // The step's contact phase closes what the preframe opened.
      if (c.rate) {
        ASSERT_EQ(rider_contact_step_close(rider_contact_list(rider)), 0);
      }
    }
    EXPECT_FLOAT_EQ(rider->ground.contact_timer, c.after_two);
    if (c.rate == PHYSICS_RATE_90 && c.start == 0.0f) {
      // Exact equality is possible here because the expected value is the same sum of two rounded
      // floats, starting from zero.
      EXPECT_EQ(rider->ground.contact_timer, c.after_two);
    }
  }
  // Four cases with two preframes each. The update also runs when the timer stands still.
  EXPECT_EQ(d.calls.size(), 8u);  // the attribute update once per preframe
}

// Off the rider's tick the cache is still taken afresh (and the rider lit again) once the
// world's octree counted a removal.
TEST_F(Steps, AnOctreeRemovalRefreshesTheCacheOffItsTick) {
  WorldOctree tree = {};
  world.octree = &tree;
  cache_ready();
  ASSERT_EQ(player_frame_rider_preframe(rig.s, rider, nullptr), 0) << "nothing due";
  // Tick 2 is not this rider's refresh tick, so the changed counter is the only thing that can
  // make the cache due.
  tree.changes = 5;
  EXPECT_EQ(player_frame_rider_preframe(rig.s, rider, nullptr), ZARN_ENOTSUP)
      << "lit again: the world's lighting entry is not built here";
  // The revision has moved on although the call failed, which shows that the refresh comes before
  // the lighting.
  EXPECT_EQ(rider_nearby_cache(rider)->revision, nearby_world_revision(&world));
  EXPECT_EQ(rider_nearby_cache(rider)->revision, 5);
}

TEST_F(Steps, PreframeSetsTheModelOffsetAndRefusesForeignRiders) {
  cache_ready();
  // Non-zero marks show that the preframe clears both.
  rider->ground.contact_marks[0] = rider->ground.contact_marks[1] = 7;
  ASSERT_EQ(player_frame_rider_preframe(rig.s, rider, nullptr), 0);
  EXPECT_EQ(rider->ground.contact_marks[0] + rider->ground.contact_marks[1], 0);
  EXPECT_EQ(rider->position.bounds.collision_reference.v[0], 0.5f);
  EXPECT_EQ(rider->position.bounds.collision_reference.v[1], 0.25f);
  struct Case {
    const char* name;
    void (*spoil)(Rider*, RaceSession*);
  } cases[] = {
      {"other session", [](Rider* r, RaceSession*) { r->links.race_session = nullptr; }},
      {"not active", [](Rider* r, RaceSession*) { r->lifecycle.load_state = 6; }},
      {"activation pending", [](Rider* r, RaceSession*) { r->select.reset_pending = 1; }},
      {"cache detached", [](Rider* r, RaceSession*) { rider_nearby_cache(r)->world = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new rider that would pass in every respect, so the one spoiled field
    // is the cause of the refusal.
    Rider* other = rig.add_computer();
    other->lifecycle.load_state = 7;
    ASSERT_EQ(nearby_cache_attach(rider_nearby_cache(other), &world), 0);
    c.spoil(other, rig.s);
    EXPECT_EQ(player_frame_rider_preframe(rig.s, other, nullptr), ZARN_ENODATA);
  }
}

TEST_F(Steps, SettleDampsByTheRatePowerAndThreeStepsAt90EqualTwoAt60) {
  RiderStepContext step = rig.context_of_step();
  const PhysicsStepRate r60 = rate(PHYSICS_RATE_60), r90 = rate(PHYSICS_RATE_90);
  Rider* other = rig.add_computer();
  RiderControl other_control = {};
  other_control.rider = other;
  other->attached.control = &other_control;
  for (Rider* r : {rider, other})
    for (float& x : r->motion.damped_motion.v) x = 100.0f;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(rider_control_settle_rated(rider, &step, &r60), 0);
  // The factor at 90 is 0.98 to the power 2/3, about 0.9866. Three such steps multiply to 0.98
  // squared, so both riders end at about 96.04 after the same 1/30 second.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rider_control_settle_rated(other, &step, &r90), 0);
  EXPECT_FLOAT_EQ(rider->motion.damped_motion.v[0], 100.0f * 0.98f * 0.98f);
  EXPECT_NEAR(other->motion.damped_motion.v[0], rider->motion.damped_motion.v[0], 1e-4);
  float f90 = 0.0f;
  ASSERT_EQ(physics_rate_pow(&r90, 0.98f, &f90), 0);
  // Guards against an unscaled factor: three steps of plain 0.98 would end at 94.12 and let the
  // damping depend on the frame rate.
  EXPECT_NE(f90, 0.98f);
}

TEST_F(Steps, FirstShockAboveFourAndAHalfStartsTheResetWithCauseTwo) {
  RiderStepContext step = rig.context_of_step();
  const PhysicsStepRate r60 = rate(PHYSICS_RATE_60);
  float f2 = 0.0f;
  ASSERT_EQ(physics_rate_pow(&r60, 0.97833335f, &f2), 0);
  // The shock is damped first, so pick values that land exactly on 4.5 and one ulp above.
  const float exact = 4.5f / f2;
  float at = exact;
  while ((float)(at * f2) > 4.5f) at = nextafterf(at, 0.0f);
  while ((float)(at * f2) < 4.5f) at = nextafterf(at, 10.0f);
  ASSERT_EQ((float)(at * f2), 4.5f);
  // Several neighbouring inputs can round to the same product, so the walk goes on until the
  // product itself changes. That gives the smallest step past 4.5 and shows that the comparison is
  // strict.
  float above = at;
  while ((float)(above * f2) == 4.5f) above = nextafterf(above, 10.0f);
  ASSERT_EQ((float)(above * f2), nextafterf(4.5f, 10.0f));
  struct Case {
    float shock;
    int32_t mode;
    uint32_t flight_state;
    float flight_a;
    const char* journal;
  } cases[] = {
      {at, 0, 0, 0.0f, ""},
      {above, 0, 0, 0.0f, "reset:2"},
      {0.0f, 1, 1, 45.5f, "reset:2"},  // the flight ended more than 45 below its start
      {0.0f, 1, 2, 90.0f, ""},         // still flying
      {0.0f, 0, 1, 90.0f, ""},         // the flight counts only in the air
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shock);
    // Journal, shock and flight values are reloaded for every row, because the settle damps the
    // shock in place.
    d.calls.clear();
    rider->motion.shock[0] = c.shock;
    rider->motion.shock[1] = 0.0f;
    rider->mode.mode = c.mode;
    d.flight_state = c.flight_state;
    d.flight[0] = c.flight_a;
    d.flight[1] = 0.0f;
    ASSERT_EQ(rider_control_settle_rated(rider, &step, &r60), 0);
    EXPECT_EQ(d.journal(), c.journal);
  }
}

TEST_F(Steps, SettleMovesTimersAndLayerBlendAndNeedsAControlRecord) {
  RiderStepContext step = rig.context_of_step();
  const PhysicsStepRate r60 = rate(PHYSICS_RATE_60);
  rider->motion.time_scale = 1.0f;
  rider->ground.push_enable = 1.0f;
  rider->ground.second_timer = 0.01f;
  rider->mode.mode = 1;  // a second timer at most 1/60 stays in the air
  d.layer_kind = 21;
  rider->ground.layer_blend = 1.0f;
  ASSERT_EQ(rider_control_settle_rated(rider, &step, &r60), 0);
  // The push timer loses one 1/60 step, from 1.0 to about 0.9833, while the layer blend falls by
  // 0.05 to 0.95 for layer kind 21.
  EXPECT_FLOAT_EQ(rider->ground.push_enable, 1.0f - 0.016666668f);
  EXPECT_EQ(rider->ground.second_timer, 0.01f);
  EXPECT_FLOAT_EQ(rider->ground.layer_blend, 1.0f - 0.050000004f);
  rider->mode.mode = 0;
  // On the ground the second timer does run: 0.01 is less than one step of 0.0167, so it stops at
  // exactly 0 and does not go negative.
  ASSERT_EQ(rider_control_settle_rated(rider, &step, &r60), 0);
  EXPECT_EQ(rider->ground.second_timer, 0.0f);
  rider->attached.control = nullptr;
  EXPECT_EQ(rider_control_settle_rated(rider, &step, &r60), ZARN_EINVAL);
}

TEST_F(Steps, PlaybackRateFollowsTheRelativeSpeedClamped) {
  RiderStepContext step = rig.context_of_step();
  struct Case {
    // The speed is taken relative to the ground: 2000 - 333.3333 = 1666.6667 plays at 1.0. Moving
    // with the ground at 500 counts as standing still and gets the lower limit 0.5, while 4000 is
    // held at the upper limit 2.0.
    float vx, ground_vx, rate;
  } cases[] = {{0.0f, 0.0f, 0.5f}, {4000.0f, 0.0f, 2.0f}, {2000.0f, 333.3333f, 1.0f}, {500.0f, 500.0f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vx);
    rider->ground.velocity.v[0] = c.vx;
    rider->motion.ground_velocity.v[0] = c.ground_vx;
    // The rate is set even when the last argument is 0; that argument only gates the look
    // switches.
    ASSERT_EQ(rider_animation_rate_look(rider, rig.s, &step, 0), 0);
    EXPECT_FLOAT_EQ(d.look_rate, c.rate);
  }
}

TEST_F(Steps, LookIdsFollowTheDirectionOnTheSelectionsTick) {
  RiderStepContext step = rig.context_of_step();
  for (RiderLookChannel& c : d.channels) {
    c.enabled = 1;
    // The pointer difference is the channel index, so the channels start with ids 411, 418 and
    // 425. Each channel has a block of seven ids, one per direction 0 to 6.
    c.playing = 411 + 7 * (int32_t)(&c - d.channels);
    // Identity rotations leave the velocity's direction unchanged, so the table can be read
    // directly in world axes.
    c.bone_orientation[3] = 1.0f;
    c.offset[3] = 1.0f;
  }
  struct Case {
    float v[3];
    int32_t submode;
    // Tick 7 is due because 7 % 6 = 1 equals the rider's selection.
    uint32_t tick;
    uint32_t first;
    // The id is the channel's base plus the direction. A velocity of 500 along x is direction 3,
    // giving 411 + 3 = 414, 418 + 3 = 421 and 425 + 3 = 428. A channel that already plays its id
    // is not switched, so direction 0 journals nothing.
    const char* journal;
  } cases[] = {
      {{100.0f, 0, 0}, 0, 7, 1, ""},  // direction 0: every channel already plays it
      {{100.0f, 0, 0}, 11, 7, 1, "look0:416 look1:423 look2:430"},  // slow, but submode 11 looks
      {{0, 0, 1000.0f}, 0, 7, 1, "look0:412 look1:419 look2:426"},
      {{0, 0, -1000.0f}, 0, 7, 1, "look0:413 look1:420 look2:427"},
      {{500.0f, 0, 0}, 0, 7, 1, "look0:414 look1:421 look2:428"},
      {{-500.0f, 0, 0}, 0, 7, 1, "look0:415 look1:422 look2:429"},
      {{0, 300.0f, 0}, 0, 7, 1, "look0:416 look1:423 look2:430"},
      {{0, -300.0f, 0}, 0, 7, 1, "look0:417 look1:424 look2:431"},
      {{500.0f, 0, 0}, 0, 8, 1, ""},  // 8 % 6 is not the selection
      {{500.0f, 0, 0}, 0, 7, 0, ""},  // not the first pass
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.journal);
    d.calls.clear();
    memcpy(rider->ground.velocity.v, c.v, sizeof c.v);
    rider->mode.submode = c.submode;
    rig.s->tick = c.tick;
    ASSERT_EQ(rider_animation_rate_look(rider, rig.s, &step, c.first), 0);
    EXPECT_EQ(d.journal(), c.journal);
  }
  d.calls.clear();
  // Channel 1 is disabled and channel 2 already plays 425 + 3 = 428, so only channel 0 is
  // switched.
  d.channels[1].enabled = 0;
  d.channels[2].playing = 428;
  rider->ground.velocity.v[0] = 500.0f;
  rig.s->tick = 1;
  ASSERT_EQ(rider_animation_rate_look(rider, rig.s, &step, 1), 0);
  EXPECT_EQ(d.journal(), "look0:414");
}

TEST_F(Steps, ProbeThatFindsNothingResetsTheGroundAndNotesNoImpact) {
  rider->ground.bone_origin = 1;
  // The rider begins on the ground with stale ground data, so each field checked below must have
  // been reset by the failed probe.
  rider->ground.grounded = 1;
  rider->motion.ground_velocity.v[0] = 99.0f;
  rider->ground.sink_ratio = 0.3f;
  rider->frame.axis_y.v[1] = 1.0f;
  d.hit.found = 0;
  d.hit.distance = -1.0f;
  ASSERT_EQ(rider_ground_probe(rig.s, rider), 0);
  EXPECT_EQ(rider->ground.grounded, 0);
  EXPECT_EQ(rider->ground.ground_normal.v[2], 1.0f);
  // The old 99 is replaced by a value from the scripted world frame, not kept from the last
  // ground.
  EXPECT_EQ(rider->motion.ground_velocity.v[0], 0.5f);
  EXPECT_EQ(rider->ground.sink_ratio, 0.0f);
  EXPECT_EQ(rider->ground.surface_word, -1);
  EXPECT_EQ(d.journal(), "");
  // A landing from the air with the bone origin is noted once.
  d.hit = {1, 10.0f, {0, 0, 5, 1}, {0, 0, 1, 0}, {3, 4, 0, 0}, 2, &d, 17, &d, 9};
  ASSERT_EQ(rider_ground_probe(rig.s, rider), 0);
  EXPECT_EQ(rider->ground.grounded, 1);
  EXPECT_EQ(rider->ground.surface_index, 2);
  EXPECT_EQ(rider->ground.surface_word, 17);
  EXPECT_EQ(rider->motion.ground_velocity.v[0], 3.0f);
  EXPECT_EQ(rider->ground.sink_ratio, 0.3f);
  // The rider's y axis already lies in the plane of the normal (0, 0, 1), so the forward direction
  // on the ground stays along y.
  EXPECT_FLOAT_EQ(rider->ground.ground_forward.v[1], 1.0f);
  // The rider is already grounded at this second probe, so it is no landing and the journal keeps
  // its single impact.
  ASSERT_EQ(rider_ground_probe(rig.s, rider), 0);
  EXPECT_EQ(d.journal(), "impact");
}

// The input stage's control is the rider control's dispatch: the controller's word reaches
// the submode's handler, and a failure is latched in the control record.
TEST_F(Steps, TheInputStagesControlIsTheRiderControlsDispatch) {
  const RiderStageSteps* steps = rider_stage_steps();
  RiderStepContext step = rig.context_of_step();
  EXPECT_EQ(steps->control(steps->context, rider, &step), ZARN_ENODATA);  // no game module
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  rig.context->module = module.get();
  RiderBody body = {};
  control.body = &body;
  control.physics_ready = 1;
  rider->mode.submode = RIDER_SUB_IDLE;  // no handler: the word is only read
  // The callback below is a plain function pointer and cannot capture locals, so its counters are
  // static. They are reset here so that a repeated run starts from zero.
  static int samples, sample_rc;
  samples = sample_rc = 0;
  RiderController controller = {};
  controller.sample_input = [](RiderControl*, const RiderControlContext* ctx, uint64_t* word) {
    ++samples;
    *word = ctx->step_rate;
    return sample_rc;
  };
  rider->links.controller = &controller;
  EXPECT_EQ(steps->control(steps->context, rider, &step), 0);
  EXPECT_EQ(samples, 1);
  sample_rc = ZARN_EIO;
  StderrCapture err;
  // This call samples and fails; the next returns the stored error without sampling, which leaves
  // the count at 2 and not 3.
  EXPECT_EQ(steps->control(steps->context, rider, &step), ZARN_EIO);
  EXPECT_EQ(steps->control(steps->context, rider, &step), ZARN_EIO);  // latched: not sampled again
  EXPECT_EQ(samples, 2);
  EXPECT_EQ(control.control_error, ZARN_EIO);
  EXPECT_NE(err.text().find("PLAYER_INPUT_FAILURE selection=1 stage=read error=5"), std::string::npos) << err.text();
  rider->attached.control = nullptr;
  EXPECT_EQ(steps->control(steps->context, rider, &step), ZARN_ENODATA);
  // The controller and the module belong to this test, so the rider and the context let go of them
  // before they are destroyed.
  rider->links.controller = nullptr;
  rig.context->module = nullptr;
}

// The product's step neighbours over their landed owners: the airborne motion body, the
// controller's slot 1, the spray emitters' impact record and the control's attribute step.
TEST_F(Steps, TheProductsStepNeighboursReadTheirOwners) {
  // Calls go straight to the displaced table, since the steps themselves would reach the scripted
  // double.
  const RiderStepOps* product = d.before;
  uint32_t state = 9;
  float first = -1.0f, second = -1.0f;
  EXPECT_EQ(product->flight(product->context, rider, &state, &first, &second), ZARN_ENODATA);
  AirborneMotion body = {};
  body.state = AIRBORNE_FORCED;
  body.predicted_time = 50.0f;
  body.time = 2.0f;
  rider->attached.motion_body = &body;
  ASSERT_EQ(product->flight(product->context, rider, &state, &first, &second), 0);
  EXPECT_EQ(state, (uint32_t)AIRBORNE_FORCED);
  EXPECT_EQ(first, 50.0f);  // the landing time
  EXPECT_EQ(second, 2.0f);  // the flight time
  // The body is a local object, so it is detached as soon as the flight has been read.
  rider->attached.motion_body = nullptr;

  EXPECT_EQ(product->controller_step(product->context, rider), ZARN_ENODATA);  // no controller
  static int asked;
  asked = 0;
  RiderController controller = {};
  rider->links.controller = &controller;
  // A controller without the callback is answered like a missing controller, so a partly filled
  // one is not called through a null pointer.
  EXPECT_EQ(product->controller_step(product->context, rider), ZARN_ENODATA);  // no slot 1
  // The callback returns a non-zero answer, yet the step reports 0: its value is not taken for an
  // error code.
  controller.is_computer = [](const RiderControl*) -> uint8_t { return (uint8_t)++asked; };
  EXPECT_EQ(product->controller_step(product->context, rider), 0);
  EXPECT_EQ(asked, 1);
  rider->links.controller = nullptr;

  RiderProbeHit hit = {};
  hit.point[0] = 700.0f;  // far from the stored impact
  hit.normal[2] = 1.0f;
  hit.surface_kind = 4;
  // The emitter set has to be marked usable and have definitions before an impact can be stored.
  EXPECT_EQ(product->impact_note(product->context, rider, &hit, 3.0f), ZARN_EINVAL);  // no usable set
  RiderEmitterSet* set = rider_emitters_of(rider);
  RiderEmitterDefinition definitions[RIDER_EMITTERS] = {};
  set->definitions = definitions;
  set->count = RIDER_EMITTERS;
  set->usable = 1;
  ASSERT_EQ(product->impact_note(product->context, rider, &hit, -3.0f), 0);
  // The strength is stored as a magnitude, so an impact speed of -3 becomes 3.
  EXPECT_EQ(set->state.impact_strength, 3.0f);  // a landing is not doubled
  EXPECT_EQ(set->state.impact_kind, 4);
  EXPECT_EQ(set->state.impact_position[0], 700.0f);
  hit.surface_kind = 5;
  ASSERT_EQ(product->impact_note(product->context, rider, &hit, 2.0f), 0);
  // Strength 2 is below the stored 3, so the record of the stronger impact, including its surface
  // kind 4, stays.
  EXPECT_EQ(set->state.impact_kind, 4);  // a weaker impact is not kept
  // The set points at the local definitions array, so it is cleared before that array goes out of
  // scope.
  memset(set, 0, sizeof *set);

  EXPECT_EQ(product->attributes_update(product->context, rider), ZARN_EINVAL);  // no body
  RiderBody rider_body = {};
  control.body = &rider_body;
  control.physics_ready = 1;
  control.reset_error = ZARN_EIO;
  EXPECT_EQ(product->attributes_update(product->context, rider), ZARN_EIO);  // the control's own guard
  // The stored reset error is still there, but the answer is now ZARN_ENODATA: readiness is
  // checked before the error.
  control.physics_ready = 0;
  EXPECT_EQ(product->attributes_update(product->context, rider), ZARN_ENODATA);
  // Past the guard the session's own step context is built; this session has none.
  control.physics_ready = 1;
  control.reset_error = 0;
  RiderStepContext none;
  // The expected code is asked from the session and not written down, because what matters is that
  // the update passes this very error on.
  const int no_context = race_session_step_context_get(rig.s, &none);
  ASSERT_NE(no_context, 0);
  EXPECT_EQ(product->attributes_update(product->context, rider), no_context);
  rider->attached.control = nullptr;
  EXPECT_EQ(product->attributes_update(product->context, rider), ZARN_ENODATA);
}

// The replay value comes from the gameplay's replay control through the frame order's
// replay table; without a replay control there is none.
TEST_F(Steps, TheProductsReplayValueIsTheReplayControlsTick) {
  const RiderStepOps* product = d.before;
  struct Replay {
    uint32_t tick = 3;
    int rc = 0;
    // Records which control pointer the table was called with; null means it was not called.
    const void* asked = nullptr;
  } replay;
  FrameOrderReplayOps table = {&replay, [](void* c, void* control, uint32_t* out) {
                                 Replay* r = static_cast<Replay*>(c);
                                 r->asked = control;
                                 *out = r->tick;
                                 return r->rc;
                               }};
  const FrameOrderReplayOps* before = frame_order_replay_ops_install(&table);
  // Starts at 9 so that the 0 below is seen to be written, not left over.
  int32_t value = 9;
  EXPECT_EQ(product->replay_tick(product->context, rig.s, &value), 0);
  EXPECT_EQ(value, 0);
  // Without a replay control the value is 0 with success, and the replay table is not consulted.
  EXPECT_EQ(replay.asked, nullptr);
  // Serves only as a distinct address that must arrive unchanged at the table.
  int control = 0;
  rig.context->replay_control = &control;
  EXPECT_EQ(product->replay_tick(product->context, rig.s, &value), 0);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(replay.asked, &control);
  replay.rc = ZARN_EIO;
  EXPECT_EQ(product->replay_tick(product->context, rig.s, &value), ZARN_EIO);
  // The control and the table are locals, so the context pointer and the global table are put back
  // before they go out of scope.
  rig.context->replay_control = nullptr;
  frame_order_replay_ops_install(before);
}

// The steps' world frame is read from the render settings bound to the course world.
TEST(StageStepsProduct, TheWorldFrameIsTheCourseWorldsRenderSettings) {
  // Installing returns the previous table, so swapping in null and back again is how the active
  // table is obtained.
  const RiderStepOps* product = rider_step_ops_install(nullptr);
  rider_step_ops_install(product);
  StepSession rig;
  WorldHolder* saved = rig.context->course_slots.world;
  WorldHolder* holder = static_cast<WorldHolder*>(calloc(1, sizeof(WorldHolder)));
  RenderSettings* settings = static_cast<RenderSettings*>(calloc(1, sizeof(RenderSettings)));
  RenderSettings::RiderConstants& k = settings->rider;
  for (int i = 0; i < 4; ++i) {
    // Each vector has its own range of ten, so element 2 of the up axis must read 22 and a swapped
    // vector or index would show.
    k.reference_offset[i] = 10.0f + (float)i;
    k.up_axis[i] = 20.0f + (float)i;
    k.rsqrt_three[i] = 30.0f + (float)i;
    k.rsqrt_half[i] = 40.0f + (float)i;
    k.zero_vector[i] = 50.0f;
  }
  RiderWorldFrame wf;
  // A non-zero fill makes it visible that the output is cleared even when the call fails.
  memset(&wf, 0x5A, sizeof wf);
  rig.context->course_slots.world = nullptr;
  EXPECT_EQ(product->world_frame(product->context, rig.s, &wf), ZARN_ENODATA) << "no world holder";
  EXPECT_EQ(wf.three[0], 0.0f) << "cleared";
  rig.context->course_slots.world = holder;
  // The holder was allocated zeroed, so it has no settings yet; this is a different missing link
  // from the one above but gives the same code.
  EXPECT_EQ(product->world_frame(product->context, rig.s, &wf), ZARN_ENODATA) << "no settings bound";
  EXPECT_EQ(product->world_frame(product->context, nullptr, &wf), ZARN_ENODATA);
  holder->render_settings = settings;
  EXPECT_EQ(product->world_frame(product->context, rig.s, nullptr), ZARN_EINVAL);
  ASSERT_EQ(product->world_frame(product->context, rig.s, &wf), ZARN_OK);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(wf.reference_offset[i], 10.0f + (float)i) << i;
    EXPECT_EQ(wf.up[i], 20.0f + (float)i) << i;
    EXPECT_EQ(wf.three[i], 30.0f + (float)i) << i;
    EXPECT_EQ(wf.half[i], 40.0f + (float)i) << i;
  }
  // The context gets its own world back before the holder is freed, so the session's teardown does
  // not see a dangling pointer.
  rig.context->course_slots.world = saved;
  free(settings);
  free(holder);
}

// Past the world frame the product's preframe needs the nearby cache over the collision world.
TEST(StageStepsUnbuilt, TheProductsPreframeNeedsTheCollisionWorld) {
  // With null installed the product's own neighbours answer, so the preframe runs here without any
  // double.
  const RiderStepOps* before = rider_step_ops_install(nullptr);
  StepSession rig;
  WorldHolder holder = {};
  RenderSettings* settings = static_cast<RenderSettings*>(calloc(1, sizeof(RenderSettings)));
  holder.render_settings = settings;
  // A missing world frame would also give ZARN_ENODATA, so the holder and its settings are
  // supplied to let the preframe get as far as the nearby cache.
  rig.context->course_slots.world = &holder;
  Rider* r = rig.add_human();
  // Makes the rider active, so that the refusal does not come from its load state.
  r->lifecycle.load_state = 7;
  EXPECT_EQ(player_frame_rider_preframe(rig.s, r, nullptr), ZARN_ENODATA);
  rig.context->course_slots.world = nullptr;
  free(settings);
  rider_step_ops_install(before);
}

}  // namespace
