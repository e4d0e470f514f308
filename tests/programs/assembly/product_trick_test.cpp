// The trick feedback entries the product fills over the landed trick events: the opening
// with the rider, the five evaluations by type, the air naming, the combo close, the
// per-step update, a handplant's exit and an air trick's grabs and rotation.
#include <gtest/gtest.h>

#include <math.h>

#include <functional>
#include <memory>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/physics/handplant_control.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "game/rider/tricks/trick_step.h"
#include "game/world/types/rider_tuning.h"
#include "host/float/x87.h"
#include "host/platform/thread.h"
#include "programs/assembly/product_assembly.h"
#include "script/vm/script_instance.h"
#include "tests/support/gameplay_doubles.h"
#include "tests/support/rider_builder.h"

namespace {

// The table is looked up again on each call, so it is used after a TrickRider has been built,
// whose constructor installs the product.
const RiderControlOps* ops() { return rider_control_ops(); }

// A rider with its control record, body and trick feedback, its own context holding the
// script instance and its step context the gameplay.
struct TrickRider {
  // The product is installed first, before any other call here. The checks are EXPECT because
  // ASSERT returns from its function, which a constructor does not allow.
  TrickRider() {
    EXPECT_EQ(product_assembly_install(), 0);
    EXPECT_EQ(rider_control_init(&c, rider.get(), body.get()), 0);
    EXPECT_EQ(trick_feedback_create(&tf), 0);
    EXPECT_EQ(trick_feedback_bind(tf, rider.get(), 0), 0);
    rider->attached.trick_feedback = tf;
    rider->attached.control = &c;
    own.script_instance = script.get();
    c.own_context = &own;
    // A running race of a shown course, the rider its first.
    GameplayContext* g = gameplay.ctx.get();
    // Course and overlay point at two ints of the fixture, so both links are non-null for as long
    // as the fixture lives.
    g->course = &course_word;
    g->overlay_layer = &overlay_word;
    g->current = 4;
    g->state_valid = 1;
    g->session.riders[0] = rider.get();
    rider->select.selection = 0;
    rider->motion.time_scale = 1.0f;
    rider->mode.rotation_command = x87_from_bits32(TRICK_COMMAND_UNSET_BITS);
    rider->lifecycle.load_state = (int32_t)RIDER_ACTIVE_STATE;
    // Part of what makes the rider active: the feedback step answers 120 once this flag is
    // cleared.
    c.physics_ready = 1;
    rider->load.step_context.context = g;
    rider->load.step_context.session = &g->session;
    // This context is the one tests pass as an argument, while own hangs on the control record.
    // Tuning, control tuning and session stay unset here, so a test that needs them fills them in.
    ctx.gameplay = g;
    ctx.script_instance = script.get();
  }
  // Members are destroyed in reverse order, so the control record goes before the rider. Both
  // links are cut first so that the rider never holds a pointer to something already gone.
  ~TrickRider() {
    rider->attached.control = nullptr;
    rider->attached.trick_feedback = nullptr;
    trick_feedback_destroy(&tf);
  }
  // Loaded game data of this thread, for the readiness query and the step.
  void load_data() {
    // The owner is the calling thread, so this has to be called on the thread that runs the step.
    // Until it is called the control record has no game data, which several tests rely on for a
    // 22.
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data.active_context = &data_context;
    data.game_module = module.get();
    c.game_data = &data;
  }
  GameDataService data = {};
  GameDataContext data_context = {};
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  GameplayRig gameplay;
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RiderBody> body = std::make_unique<RiderBody>();
  std::unique_ptr<ScriptInstance> script = std::make_unique<ScriptInstance>();
  int course_word = 0, overlay_word = 0;
  RiderControl c = {};
  TrickFeedback* tf = nullptr;
  RiderControlContext own = {};
  RiderControlContext ctx = {};
};

TEST(ProductTrick, TrickValueTypesRunTheirTrickEvents) {
  struct Case {
    const char* what;
    int32_t type;
    // What a word means depends on the type. For 1 and 2, word 0 is the switch stance and word 1
    // the alternate names. Type 2 also reads word 2 as the rail kind and word 3 as the press. Type
    // 4 reads word 0 as the rail kind.
    float words[4];
    std::function<void(TrickFeedback*)> before;
    std::function<void(const TrickFeedback*)> check;
  };
  const Case cases[] = {
      {"0 ends the trick keeping its rail", 0, {0, 0, 0, 0},
       [](TrickFeedback* tf) { tf->rail_kind = 2, tf->rail_distance = 5.0f; },
       [](const TrickFeedback* tf) {
         // The rail set beforehand survives, and its kind is copied to from_rail as well.
         EXPECT_EQ(tf->rail_kind, 2);
         EXPECT_EQ(tf->from_rail, 2);
         EXPECT_EQ(tf->rail_distance, 5.0f);
       }},
      {"1 takes off switch with alternate names", 1, {1, 1, 0, 0}, [](TrickFeedback*) {},
       [](const TrickFeedback* tf) {
         EXPECT_EQ(tf->switch_stance, 1);
         EXPECT_EQ(tf->alt_names, 1);
         EXPECT_EQ(tf->air_time, 0.0f);
       }},
      {"1 during a stall drops it", 1, {0, 0, 0, 0},
       [](TrickFeedback* tf) { tf->stall_kind = 1, tf->rail_kind = 3, tf->rail_distance = 2.0f; },
       [](const TrickFeedback* tf) {
         // With a stall set, the earlier rail of kind 3 at distance 2 is dropped: the kind goes to
         // 0 and the distance to -1, not to 0.
         EXPECT_EQ(tf->rail_kind, 0);
         EXPECT_EQ(tf->rail_distance, -1.0f);
       }},
      {"2 lands onto a rail", 2, {0, 0, 3, 0}, [](TrickFeedback*) {},
       [](const TrickFeedback* tf) {
         // Word 2 is 3, and it arrives both as the current rail and as the rail the next trick
         // comes from.
         EXPECT_EQ(tf->rail_kind, 3);
         EXPECT_EQ(tf->from_rail, 3);
       }},
      {"2 lands into a press", 2, {1, 0, 0, 2}, [](TrickFeedback*) {},
       [](const TrickFeedback* tf) {
         EXPECT_EQ(tf->switch_stance, 1);
         EXPECT_EQ(tf->from_press, 2);
         EXPECT_EQ(tf->from_rail, 0);
       }},
      {"any other type lands as 2", 9, {0, 1, 0, 0}, [](TrickFeedback*) {},
       [](const TrickFeedback* tf) { EXPECT_EQ(tf->alt_names, 1); }},
      {"3 ends a handplant", 3, {0, 0, 0, 0}, [](TrickFeedback* tf) { tf->handplant_kind = 1; },
       [](const TrickFeedback* tf) {
         EXPECT_EQ(tf->handplant_kind, 0);
         EXPECT_EQ(tf->air_time, 0.0f);
       }},
      {"4 ends a rail trick onto a rail kind", 4, {2, 0, 0, 0}, [](TrickFeedback* tf) { tf->air_time = 0.5f; },
       [](const TrickFeedback* tf) {
         EXPECT_EQ(tf->rail_kind, 2);
         EXPECT_EQ(tf->from_rail, 2);
         // The air time of 0.5 set beforehand is kept, while types 1 and 3 leave it at 0.
         EXPECT_EQ(tf->air_time, 0.5f);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case gets a new rider, so state left by one trick event cannot reach the next case.
    TrickRider r;
    k.before(r.tf);
    // Starting at 7 makes the later 0 prove that the call wrote its result.
    float out = 7.0f;
    ASSERT_EQ(ops()->trick_value(ops()->context, &r.c, &r.ctx, k.type, k.words, &out), 0);
    EXPECT_EQ(out, 0.0f) << "nothing scored, no boost";
    k.check(r.tf);
  }
}

TEST(ProductTrick, TrickValueRefusesMissingLinksAndWordsOutsideTheIntegers) {
  TrickRider r;
  const float words[4] = {0, 0, 0, 0};
  float out = 7.0f;
  void* cx = ops()->context;
  EXPECT_EQ(ops()->trick_value(cx, &r.c, &r.ctx, 1, words, nullptr), 22);
  const float nan_words[4] = {0, NAN, 0, 0};
  EXPECT_EQ(ops()->trick_value(cx, &r.c, &r.ctx, 1, nan_words, &out), 34);
  // Still 7 after the null call above, so the refused call itself set the result to 0.
  EXPECT_EQ(out, 0.0f);
  // 3,000,000,000 is above 2,147,483,647, the largest 32-bit signed integer, so the word cannot be
  // converted and gives 34, as NaN does.
  const float huge[4] = {3.0e9f, 0, 0, 0};
  EXPECT_EQ(ops()->trick_value(cx, &r.c, &r.ctx, 4, huge, &out), 34);
  // The control record's own context still holds the script, so the refusal comes from the context
  // passed in.
  r.ctx.script_instance = nullptr;
  EXPECT_EQ(ops()->trick_value(cx, &r.c, &r.ctx, 1, words, &out), 22) << "the trick events want a script";
  r.rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(ops()->trick_value(cx, &r.c, &r.ctx, 1, words, &out), 22);
  r.rider->attached.trick_feedback = r.tf;
}

TEST(ProductTrick, TrickLandNamesTheAirTrickAndStartsALateOne) {
  TrickRider r;
  void* cx = ops()->context;
  // Points and spin both start non-zero to tell apart what landing keeps from what it clears.
  r.tf->points = 0.1f;
  r.tf->spin = 3.0f;
  float out = 7.0f;
  ASSERT_EQ(ops()->trick_land(cx, &r.c, 1.0f, &out), 0);
  EXPECT_EQ(out, 0.0f);
  EXPECT_EQ(r.tf->late, 1);
  EXPECT_EQ(r.tf->switch_stance, 1);
  EXPECT_EQ(r.tf->spin, 0.0f);
  // A negative timer means that no combo window is running.
  EXPECT_EQ(r.tf->combo_timer, -1.0f);
  EXPECT_FLOAT_EQ(r.tf->points, 0.1f) << "points are kept";
  EXPECT_EQ(ops()->trick_land(cx, &r.c, NAN, &out), 34);
  EXPECT_EQ(ops()->trick_land(cx, &r.c, 0.0f, nullptr), 22);
  r.rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(ops()->trick_land(cx, &r.c, 0.0f, &out), 22) << "no trick feedback";
  r.rider->attached.trick_feedback = r.tf;
}

TEST(ProductTrick, FlushBanksACombosOfTwoAndAsksForTheGameData) {
  TrickRider r;
  void* cx = ops()->context;
  r.tf->combo_count = 1;
  r.tf->combo_total = 500;
  ASSERT_EQ(ops()->feedback_flush(cx, &r.c, &r.ctx), 0) << "a single trick is no combo";
  EXPECT_EQ(r.tf->stats.score, 0);
  r.tf->combo_count = 2;
  r.tf->combo_total = 500;
  // The rider has no game data: the combo is banked, then its readiness fails.
  EXPECT_EQ(ops()->feedback_flush(cx, &r.c, &r.ctx), 22);
  // Banking comes before the game data check, so a return of 22 does not mean that the score is
  // unchanged.
  EXPECT_EQ(r.tf->stats.score, 500);
  EXPECT_EQ(r.tf->stats.best_combo_count, 2);
  // With its game data the combo is banked and shown.
  r.load_data();
  r.tf->combo_count = 3;
  r.tf->combo_total = 700;
  ASSERT_EQ(ops()->feedback_flush(cx, &r.c, &r.ctx), 0);
  // The 500 banked by the failed call plus the 700 of this one.
  EXPECT_EQ(r.tf->stats.score, 1200);
  EXPECT_EQ(r.tf->combo_count, 0);
  const HudMessageSlot* shown = nullptr;
  for (uint64_t i = 0; i < r.tf->slot_count; ++i) {
    if (r.tf->slots[i].id == 38) shown = &r.tf->slots[i];
  }
  ASSERT_NE(shown, nullptr);
  // The message carries the total of this combo, 700, and not the running score of 1,200.
  EXPECT_EQ(shown->number, 700);
  EXPECT_EQ(ops()->feedback_flush(cx, &r.c, nullptr), 22);
}

TEST(ProductTrick, FeedbackOpenCreatesOneFeedbackPerRider) {
  // No TrickRider here, since its constructor already attaches a feedback and the first open would
  // then be refused.
  ASSERT_EQ(product_assembly_install(), 0);
  const RaceSessionOps* race = gameplay_neighbours()->race;
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  ASSERT_EQ(race->trick_feedback_open(race->context, rider.get()), 0);
  TrickFeedback* tf = static_cast<TrickFeedback*>(rider->attached.trick_feedback);
  ASSERT_NE(tf, nullptr);
  EXPECT_EQ(tf->rider, rider.get());
  EXPECT_EQ(race->trick_feedback_open(race->context, rider.get()), 22) << "already open";
  EXPECT_EQ(race->trick_feedback_reset(race->context, rider.get()), 0);
  EXPECT_EQ(race->trick_feedback_open(race->context, nullptr), 22);
  // The rider outlives this line, so its link is cut before the feedback is destroyed by the test.
  rider->attached.trick_feedback = nullptr;
  trick_feedback_destroy(&tf);
}

TEST(ProductTrick, FeedbackStepWantsAnActiveRiderWithItsFeedback) {
  TrickRider r;
  const CourseTrackingOps* t = course_tracking_ops();
  r.c.physics_ready = 0;
  // An inactive rider or a missing attachment gives 120, while an active rider without game data
  // gives 22.
  EXPECT_EQ(t->feedback_step(t->context, r.rider.get()), 120) << "not active";
  r.c.physics_ready = 1;
  EXPECT_EQ(t->feedback_step(t->context, r.rider.get()), 22) << "no game data";
  r.rider->attached.control = nullptr;
  EXPECT_EQ(t->feedback_step(t->context, r.rider.get()), 120) << "no control record";
  r.rider->attached.control = &r.c;
  r.rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(t->feedback_step(t->context, r.rider.get()), 120) << "no trick feedback";
  r.rider->attached.trick_feedback = r.tf;
  r.load_data();
  // The trick level goes to the sound system of the rider, which is not the view's focus.
  TrickNeighbourOps sound = *trick_neighbours();
  sound.sound_system = [](void*, Rider*, void** out) {
    // Static, so that the address handed out stays valid after the lambda returns.
    static int system = 0;
    *out = &system;
    return 0;
  };
  sound.focus_rider = [](void*, const RiderStepContext*, uint32_t, Rider** out, uint32_t* shown) {
    *out = nullptr;
    *shown = 1;
    return 0;
  };
  // The table installed is a local, so the previous one must be put back before the test ends.
  const TrickNeighbourOps* before = trick_neighbours_install(&sound);
  // The step runs: its air timer counts and its combo window runs out.
  r.rider->mode.mode = 0;
  r.rider->mode.submode = 0;
  // Shorter than one step of a sixtieth of a second, so a single step is enough to run the window
  // out.
  r.tf->combo_timer = 0.001f;
  r.tf->air_time = 0.0f;
  HudMessageSlot* slots = r.tf->slots;
  r.tf->slots = nullptr;  // no HUD to wait for
  // EXPECT and not ASSERT: a failure must still reach the lines below that restore the slots and
  // the neighbour table.
  EXPECT_EQ(t->feedback_step(t->context, r.rider.get()), 0);
  r.tf->slots = slots;
  trick_neighbours_install(before);
  EXPECT_LT(r.tf->combo_timer, 0.0f);
  // One sixtieth of a second, counted up from 0.
  EXPECT_FLOAT_EQ(r.tf->air_time, 0.016666668f);
}

}  // namespace

namespace {

TEST(ProductTrick, HandplantExitEndsTheHandplantThroughTheRiderGuards) {
  TrickRider r;
  RiderTuning tuning{};
  RiderControlTuning control{};
  // These three links are unset in the fixture. With them filled, the script removed further down
  // is the one link missing from the second call.
  r.ctx.tuning = &tuning;
  r.ctx.control = &control;
  r.ctx.session = &r.gameplay.ctx->session;
  const HandplantControlOps* h = handplant_control_ops();
  r.tf->handplant_kind = 1;
  float value = 7.0f;
  ASSERT_EQ(h->exit_trick_value(h->context, &r.c, &r.ctx, &value), 0);
  EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(r.tf->handplant_kind, 0);
  EXPECT_EQ(r.tf->air_time, 0.0f);
  r.ctx.script_instance = nullptr;
  // The same missing script gives 22 from trick_value, but the guards on this path answer 120 and
  // also store the code in the control record.
  EXPECT_EQ(h->exit_trick_value(h->context, &r.c, &r.ctx, &value), 120) << "no script instance";
  EXPECT_EQ(r.c.control_error, 120) << "latched";
}

TEST(ProductTrick, AirGrabsAndRotationScoreInTheTrick) {
  TrickRider r;
  const RiderAirOps* a = rider_air_ops();
  float out = 7.0f;
  ASSERT_EQ(a->feedback_record(a->context, &r.c, 40, &out), 0);
  ASSERT_EQ(a->feedback_record(a->context, &r.c, 5, &out), 0);
  EXPECT_EQ(out, 0.0f);
  // Grabs are kept in the order they were recorded, and the two ids are counted apart, one as an
  // uber trick and one as a basic grab.
  EXPECT_EQ(r.tf->grabs[0], 40);
  EXPECT_EQ(r.tf->grabs[1], 5);
  EXPECT_EQ(r.tf->uber_tricks, 1);
  EXPECT_EQ(r.tf->basic_grabs, 1);
  EXPECT_EQ(a->feedback_record(a->context, &r.c, 5, nullptr), 22);

  float spin_out = 7.0f, flip_out = 7.0f;
  // A full spin is worth 1,000 points and a full flip 1,800.
  ASSERT_EQ(a->feedback_spin(a->context, &r.c, -6.2831855f, 6.2831855f, &spin_out, &flip_out), 0);
  EXPECT_EQ(spin_out, 0.0f);
  EXPECT_EQ(flip_out, 0.0f);
  // The sign of the spin is kept in the total, although the points below count its size.
  EXPECT_FLOAT_EQ(r.tf->spin, -6.2831855f);
  EXPECT_FLOAT_EQ(r.tf->flip, 6.2831855f);
  // Points are held in units of 10,000: 1,000 for the spin plus 1,800 for the flip is 2,800, or
  // 0.28. The two grabs recorded before added nothing.
  EXPECT_NEAR(r.tf->points, 0.28f, 1e-5f);
  r.rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(a->feedback_spin(a->context, &r.c, 1.0f, 1.0f, &spin_out, &flip_out), 22);
  EXPECT_EQ(a->feedback_record(a->context, &r.c, 5, &out), 22);
  r.rider->attached.trick_feedback = r.tf;
}

}  // namespace

namespace {

TEST(ProductTrick, GrabBeginScoresByTheProfilesTrickValues) {
  TrickRider r;
  r.load_data();
  std::unique_ptr<ProfileState> profile = std::make_unique<ProfileState>();
  // The entry is indexed by the trick id, which the calls below pass as a float.
  profile->event_params[40] = EventParams{1000, 3000};
  void* cx = ops()->context;
  float out = 7.0f;
  EXPECT_EQ(ops()->trick_goal_value(cx, &r.c, 40.0f, &out), 120) << "no profile, no entry";
  r.rider->load.step_context.profile = profile.get();
  ASSERT_EQ(ops()->trick_goal_value(cx, &r.c, 40.0f, &out), 0);
  EXPECT_EQ(out, 0.0f);
  EXPECT_FLOAT_EQ(r.tf->points, 0.1f);
  // The second value, 3,000, is 0.3 in the same units as the points, and spread over sixty steps
  // that is 0.005 a step. The first value, 1,000, is the 0.1 scored at once.
  EXPECT_FLOAT_EQ(r.tf->hold_rate, 0.005f);
  EXPECT_EQ(r.tf->hold_time, 0.0f);
  EXPECT_EQ(r.tf->hold_active, 1) << "a special trick is held";
  // Ids must fall inside the table: 85 and -1 are refused with 34, as is NaN, which has no integer
  // value.
  EXPECT_EQ(ops()->trick_goal_value(cx, &r.c, 85.0f, &out), 34);
  EXPECT_EQ(ops()->trick_goal_value(cx, &r.c, -1.0f, &out), 34);
  EXPECT_EQ(ops()->trick_goal_value(cx, &r.c, NAN, &out), 34);
  EXPECT_EQ(ops()->trick_goal_value(cx, &r.c, 3.0f, nullptr), 22);
  r.c.game_data = nullptr;
  EXPECT_EQ(ops()->trick_goal_value(cx, &r.c, 3.0f, &out), 22) << "no game data to load";
  EXPECT_FLOAT_EQ(r.tf->points, 0.1f) << "refusals score nothing";
}

}  // namespace
