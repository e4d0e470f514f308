// The rider control entries the product fills over a rider's script instance, trick
// feedback, effect record and animation player: the script events of a wipeout, a launch
// and a restart, the script's trick count and points, the landing's counts, the pivot, uber
// grind and commit-all trick records, the effect flags and impact note and the layer word.
#include <gtest/gtest.h>

#include <math.h>

#include <memory>
#include <vector>

#include "files/gamedata/game_data.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/model/rider_visuals.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/rider/tricks/trick_step.h"
#include "game/world/types/rider_tuning.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/platform/thread.h"
#include "programs/assembly/product_assembly.h"
#include "script/vm/script_instance.h"
#include "tests/support/gameplay_doubles.h"
#include "tests/support/rider_builder.h"

namespace {

const RiderControlOps* ops() { return rider_control_ops(); }
// The table's entries take its own context as their first argument, so each call below pairs ops()
// with cx().
void* cx() { return rider_control_ops()->context; }

// An active rider in a running race of its gameplay, with its control record, trick
// feedback (with a HUD unless asked otherwise), script instance and game data.
struct EventRider {
  // Builds the rider ready for the control entries. The members are already constructed when this
  // body runs, and several hold pointers to one another (own_context to ctx, game_data to data),
  // so an EventRider must stay where it was built. A hud_index of -1 binds the feedback without a
  // HUD.
  explicit EventRider(int32_t hud_index = 0) {
    EXPECT_EQ(product_assembly_install(), 0);
    EXPECT_EQ(rider_control_init(&c, rider.get(), body.get()), 0);
    EXPECT_EQ(trick_feedback_create(&tf), 0);
    EXPECT_EQ(trick_feedback_bind(tf, rider.get(), hud_index), 0);
    rider->attached.trick_feedback = tf;
    rider->attached.control = &c;
    GameplayContext* g = gameplay.ctx.get();
    // The course and overlay links get the addresses of two plain ints, which makes them non-null
    // and gives them no content.
    g->course = &course_word;
    g->overlay_layer = &overlay_word;
    g->current = 4;
    g->state_valid = 1;
    g->session.riders[0] = rider.get();
    rider->select.selection = 0;
    rider->motion.time_scale = 1.0f;
    // Built from the bit pattern, so the field holds exactly the unset marker and not a number
    // converted to float.
    rider->mode.rotation_command = x87_from_bits32(TRICK_COMMAND_UNSET_BITS);
    rider->lifecycle.load_state = (int32_t)RIDER_ACTIVE_STATE;
    rider->embedded.params.gameplay = g;
    rider->links.race_session = &g->session;
    rider->load.step_context.context = g;
    rider->load.step_context.session = &g->session;
    c.physics_ready = 1;
    ctx.gameplay = g;
    ctx.session = &g->session;
    ctx.tuning = &g->module->tuning;
    ctx.script_instance = script.get();
    c.own_context = &ctx;
    // The game data is owned by the thread that constructs the fixture.
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data.active_context = &data_context;
    data.game_module = g->module;
    data.sections[0] = &present;
    c.game_data = &data;
  }
  // The links are cleared first because c and the feedback are gone before the rider member is
  // destroyed: trick_feedback_destroy runs here, and c, declared after rider, is destroyed ahead
  // of it.
  ~EventRider() {
    rider->attached.control = nullptr;
    rider->attached.trick_feedback = nullptr;
    trick_feedback_destroy(&tf);
  }
  uint8_t present = 1;
  GameDataService data = {};
  GameDataContext data_context = {};
  // Declared before rider, and so destroyed after it: the rider's params, session link and step
  // context point into this context.
  GameplayRig gameplay;
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RiderBody> body = std::make_unique<RiderBody>();
  std::unique_ptr<ScriptInstance> script = std::make_unique<ScriptInstance>();
  int course_word = 0, overlay_word = 0;
  RiderControl c = {};
  TrickFeedback* tf = nullptr;
  RiderControlContext ctx = {};
};

TEST(ProductRiderEvents, WipeoutLaunchAndRestartPostTheirEventsToTheScript) {
  EventRider r;
  ScriptInstance* s = r.script.get();
  ASSERT_EQ(ops()->script_post_wipeout(cx(), s), 0);
  ASSERT_EQ(ops()->script_post_launch(cx(), s), 0);
  ASSERT_EQ(ops()->script_post_restart(cx(), s), 0);
  // Asserted before the queue is read, so the three entries below are known to be filled. They
  // stand in posting order, which is not the order of their kind numbers.
  ASSERT_EQ(s->queued, 3u);
  EXPECT_EQ(s->queue[0].kind, 0x70004u);
  EXPECT_EQ(s->queue[1].kind, 0x70001u);
  EXPECT_EQ(s->queue[2].kind, 0x70005u);
  // A full queue drops the event and says so.
  s->queued = SCRIPT_EVENT_QUEUE;
  // Only the count was raised to the limit, with no further entries written, so the refusal rests
  // on queued alone.
  EXPECT_EQ(ops()->script_post_wipeout(cx(), s), 132);
  EXPECT_EQ(ops()->script_post_launch(cx(), s), 132);
  EXPECT_EQ(ops()->script_post_restart(cx(), s), 132);
  EXPECT_EQ(ops()->script_post_restart(cx(), nullptr), 22);
}

TEST(ProductRiderEvents, AScriptedTrickCountsAndMovesTheBestOfAHudRider) {
  EventRider r;
  r.rider->mode.mode = RIDER_MODE_AIR;
  r.tf->stats.best_trick_points = 300;
  // The landed script native: the count, the best and its HUD slot (the sound and boost
  // that follow are other owners').
  (void)rider_script_event(&r.c, &r.ctx, r.script.get(), 3, 450.75f);
  EXPECT_EQ(r.tf->stats.tricks_landed, 1);
  // 450.75 is cut to 450, not rounded up to 451, and replaces the 300 set above.
  EXPECT_EQ(r.tf->stats.best_trick_points, 450);
  EXPECT_EQ(r.tf->slots[4].id, 4);
  EXPECT_EQ(r.tf->slots[4].number, 450);
  EXPECT_EQ(r.tf->slots[4].time, -1.0f) << "the best stays shown";

  // Starts at 7 so that the 0 expected below must have been written by the entry.
  int best = 7;
  uint32_t slots = 0;
  ASSERT_EQ(ops()->trick_script_count(cx(), r.tf, 450.0f, &best, &slots), 0);
  EXPECT_EQ(best, 0) << "equal is no better";
  EXPECT_EQ(slots, 44u);
  EXPECT_EQ(r.tf->stats.tricks_landed, 2);
  // NaN is still a valid call and answers 0, but it compares as no better than any number, so the
  // best stays at 450.
  ASSERT_EQ(ops()->trick_script_count(cx(), r.tf, NAN, &best, &slots), 0);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(r.tf->stats.best_trick_points, 450);
  EXPECT_EQ(ops()->trick_script_count(cx(), nullptr, 1.0f, &best, &slots), 22);
  // The feedback is valid here, so this 22 comes from the argument 64 and not from a null check.
  EXPECT_EQ(ops()->hud_best_set(cx(), r.tf, 64, 1), 22) << "the HUD's refusal is passed back";
}

TEST(ProductRiderEvents, ARiderWithoutAHudCountsButKeepsNoBest) {
  // With -1 as the HUD index the trick is still counted, but the slots word comes back as 0 where
  // a HUD rider gets 44.
  EventRider r(-1);
  int best = 7;
  uint32_t slots = 9;
  ASSERT_EQ(ops()->trick_script_count(cx(), r.tf, 5000.0f, &best, &slots), 0);
  EXPECT_EQ(best, 0);
  EXPECT_EQ(slots, 0u);
  EXPECT_EQ(r.tf->stats.tricks_landed, 1);
  // 5000 would beat any earlier best, so the -1 left here shows that the comparison is skipped
  // without a HUD.
  EXPECT_EQ(r.tf->stats.best_trick_points, -1);
}

TEST(ProductRiderEvents, ScriptedPointsAreScaledByTheScoreScaleAndAddedToTheScoreAlone) {
  EventRider r;
  r.tf->score_scale = 0.5f;
  // Set to show that it plays no part: with the multiplier applied, 101 x 0.5 x 3 + 0.5 would give
  // 152 points and a score of 1152.
  r.tf->multiplier = 3.0f;
  r.tf->stats.score = 1000;
  r.tf->combo_count = 2;
  r.tf->combo_total = 40;
  // 101 x 0.5 + 0.5 = 51 points.
  (void)rider_script_event(&r.c, &r.ctx, r.script.get(), 6, 101.0f);
  EXPECT_EQ(r.tf->stats.score, 1051);
  EXPECT_EQ(r.tf->combo_count, 2) << "no combo is touched";
  EXPECT_EQ(r.tf->combo_total, 40);
  int32_t active = 0;
  // The scripted points also raise HUD message 24, besides changing the score.
  ASSERT_EQ(hud_message_is_active(r.tf, 24, &active), 0);
  EXPECT_EQ(active, 1);

  float factor = 0.0f;
  ASSERT_EQ(ops()->trick_points_factor(cx(), r.tf, &factor), 0);
  EXPECT_EQ(factor, 0.5f);
  EXPECT_EQ(ops()->trick_points_factor(cx(), nullptr, &factor), 22);
  EXPECT_EQ(ops()->trick_total_add(cx(), nullptr, 5), 22);
  // The amount is signed: adding -51 takes 1051 back to 1000.
  ASSERT_EQ(ops()->trick_total_add(cx(), r.tf, -51), 0);
  EXPECT_EQ(r.tf->stats.score, 1000);
}

TEST(ProductRiderEvents, TheLandingCountsAreTheTricksLandedTheUberTricksAndTheScore) {
  EventRider r;
  r.tf->stats.tricks_landed = 3;
  r.tf->stats.uber_tricks = 2;
  r.tf->stats.score = 7000;
  uint32_t count = 0;
  // Both totals start at -1 so an entry that left one unwritten would show. The first receives the
  // uber tricks, the second the score, both converted to float.
  float totals[2] = {-1.0f, -1.0f};
  ASSERT_EQ(ops()->trick_counts(cx(), r.tf, &count, totals), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(totals[0], 2.0f);
  EXPECT_EQ(totals[1], 7000.0f);
  EXPECT_EQ(ops()->trick_counts(cx(), nullptr, &count, totals), 22);
}

TEST(ProductRiderEvents, PivotAndUberGrindRecordTheirTricksForNoPoints) {
  EventRider r;
  r.tf->spin = 1.0f;
  float points = 7.0f;
  ASSERT_EQ(ops()->trick_pivot(cx(), r.tf, 2, &points), 0);
  EXPECT_EQ(points, 0.0f);
  EXPECT_EQ(r.tf->press_kind, 2);
  // A pivot adds half a turn in radians to the spin already there, so 1 becomes 1 + pi.
  EXPECT_FLOAT_EQ(r.tf->spin, 1.0f + 3.1415927f);
  points = 7.0f;
  // Of the two arguments, 5 and 3, it is the 3 that ends up in both rail_kind and from_rail.
  ASSERT_EQ(ops()->trick_uber_grind_begin(cx(), r.tf, 5, 3, &points), 0);
  EXPECT_EQ(points, 0.0f);
  EXPECT_EQ(r.tf->rail_kind, 3);
  EXPECT_EQ(r.tf->from_rail, 3);
  // This is the feedback's own count, a different field from the stats.uber_tricks that
  // trick_counts reports.
  EXPECT_EQ(r.tf->uber_tricks, 1);
  EXPECT_EQ(r.tf->combo_timer, -1.0f);
  EXPECT_EQ(ops()->trick_pivot(cx(), nullptr, 0, &points), 22);
  EXPECT_EQ(ops()->trick_uber_grind_begin(cx(), nullptr, 0, 0, &points), 22);
}

TEST(ProductRiderEvents, CommitAllLandsThePendingTrickAndBanksTheCombo) {
  EventRider r;
  r.tf->points = 0.2f;  // 2000 points
  r.tf->combo_count = 1;
  r.tf->combo_total = 500;
  // The pending trick has to land before the combo is banked. That is why the best combo count is
  // 1 + 1 = 2 and its total passes 500.
  ASSERT_EQ(rider_feedback_commit_all(&r.c, &r.ctx), 0);
  EXPECT_EQ(r.tf->stats.tricks_landed, 1);
  EXPECT_EQ(r.tf->points, 0.0f) << "the trick is cleared";
  EXPECT_EQ(r.tf->combo_count, 0);
  EXPECT_EQ(r.tf->stats.best_combo_count, 2) << "the landed trick joined the combo";
  EXPECT_GT(r.tf->stats.best_combo_total, 500);
  EXPECT_GT(r.tf->stats.score, r.tf->stats.best_combo_total) << "the trick's own score and the combo's";
  // Nothing pending: nothing changes.
  const int32_t score = r.tf->stats.score;
  // A second commit finds no points and no combo, so it succeeds without counting a trick or
  // scoring again.
  ASSERT_EQ(rider_feedback_commit_all(&r.c, &r.ctx), 0);
  EXPECT_EQ(r.tf->stats.tricks_landed, 1);
  EXPECT_EQ(r.tf->stats.score, score);
  EXPECT_EQ(ops()->feedback_commit_all(cx(), &r.c, nullptr), 22);
}

TEST(ProductRiderEvents, EffectFlagsImpactNoteAndLayerWord) {
  EventRider r;
  // Indices 0, 1 and 2 set bits 1, 2 and 4, which add up to 7. Index 3 also answers 0 but sets no
  // bit.
  for (uint32_t e = 0; e < 4; ++e) ASSERT_EQ(ops()->effect_request(cx(), &r.c, e), 0);
  EXPECT_EQ(r.c.effect_flags, 7u) << "index 3 is ignored";

  // In order: position, normal and strength, as the checks below read them back.
  RiderImpact hit = {{500, 2, 3, 1}, {0, 0, 1, 0}, 250.0f, {0, 0, 0, 0}};
  RiderEmitterSet* set = rider_emitters_of(r.rider.get());
  ASSERT_EQ(ops()->effect_impact_note(cx(), &r.c, &hit), 0) << "no emitters: nothing to note into";
  EXPECT_EQ(set->state.impact_strength, 0.0f);
  RiderEmitterDefinition definitions[RIDER_EMITTERS] = {};
  set->usable = 1;
  set->count = RIDER_EMITTERS;
  // The set borrows this local array, which is destroyed before the rider. The set is therefore
  // reset further down, so the rider's teardown finds no pointer to it.
  set->definitions = definitions;
  // The impact record carries no material. The kind noted with it is taken from the control's
  // ground material.
  r.c.ground_material = 6;
  ASSERT_EQ(ops()->effect_impact_note(cx(), &r.c, &hit), 0);
  EXPECT_EQ(set->state.impact_strength, 250.0f) << "kept as given, not doubled";
  EXPECT_EQ(set->state.impact_position[2], 3.0f);
  EXPECT_EQ(set->state.impact_normal[2], 1.0f);
  EXPECT_EQ(set->state.impact_kind, 6);
  // A null impact is accepted and does nothing, while a null control is refused.
  ASSERT_EQ(ops()->effect_impact_note(cx(), &r.c, nullptr), 0);
  EXPECT_EQ(ops()->effect_impact_note(cx(), nullptr, &hit), 22);
  *set = RiderEmitterSet{};

  AnimPlayer player = {};
  ASSERT_EQ(ops()->anim_layer_word_set(cx(), &player, 0x55ull), 0);
  EXPECT_EQ(player.mask, 0x55ull);
  // The whole 64-bit word is stored, with no bits masked off.
  ASSERT_EQ(ops()->anim_layer_word_set(cx(), &player, ~0ull), 0);
  EXPECT_EQ(player.mask, ~0ull);
  EXPECT_EQ(ops()->anim_layer_word_set(cx(), nullptr, 0), 22);
}

TEST(ProductRiderEvents, TheEventsSecondFlagAndTheObjectGrindsRefusals) {
  EventRider r;
  int set = 7;
  ASSERT_EQ(ops()->game_mode_second_flag(cx(), &r.data, &set), 0);
  EXPECT_EQ(set, 0) << "no event mode, no event";
  // The second of the current event's two flag bytes.
  auto mode = std::make_unique<EventMode>();
  auto event = std::make_unique<EventRecord>();
  GameModule* module = r.data.game_module;
  module->event_mode = mode.get();
  // An event mode without a current event is an error, unlike a missing event mode, which answers
  // 0 with the flag clear.
  EXPECT_EQ(ops()->game_mode_second_flag(cx(), &r.data, &set), 120) << "no current event";
  mode->current = event.get();
  // Each byte is set alone in turn: this one leaves the answer at 0, and results_ready by itself
  // makes it 1.
  event->display_flags[4] = 1;
  ASSERT_EQ(ops()->game_mode_second_flag(cx(), &r.data, &set), 0);
  EXPECT_EQ(set, 0);
  event->display_flags[4] = 0;
  event->results_ready = 1;
  ASSERT_EQ(ops()->game_mode_second_flag(cx(), &r.data, &set), 0);
  EXPECT_EQ(set, 1);
  // The event mode is a local that is destroyed before the fixture, so the module must let go of
  // it. The missing module tested next gives 120, not the 0 of a missing event mode.
  module->event_mode = nullptr;
  r.data.game_module = nullptr;
  EXPECT_EQ(ops()->game_mode_second_flag(cx(), &r.data, &set), 120);
  EXPECT_EQ(ops()->game_mode_second_flag(cx(), nullptr, &set), 22);

  // The rider's step context holds no animation tables: 120, latched.
  EXPECT_EQ(ops()->object_grind_start(cx(), &r.c, 1), 120);
  // The failure is kept in the control as well as returned. A null control has nowhere to keep it
  // and just answers 22.
  EXPECT_EQ(r.c.control_error, 120);
  EXPECT_EQ(ops()->object_grind_start(cx(), nullptr, 0), 22);
}

// The parts' release steps as a table of their own: the steps released, in order, and the
// one that refuses.
struct PartsStandIn {
  // Static because the release lambdas capture nothing and receive just the rider. The values
  // outlive one object, so a test must reset them before use.
  static std::vector<int> released;
  static int refusing;
  RiderVisualOps table{};
  const RiderVisualOps* before = rider_visual_ops();
  PartsStandIn() {
    // Starts from a copy of the installed table, so entries other than the three release steps
    // keep their behaviour.
    table = *before;
    table.steps[0].release = [](Rider*) { return release(1); };
    table.steps[1].release = [](Rider*) { return release(2); };
    table.steps[2].release = [](Rider*) { return release(3); };
    rider_visual_ops_install(&table);
  }
  ~PartsStandIn() { rider_visual_ops_install(before); }
  static int release(int step) {
    // A refusing step returns before it is recorded. Steps are numbered from 1, so 0 makes none of
    // them refuse.
    if (step == refusing) return 16;
    released.push_back(step);
    return 0;
  }
};
std::vector<int> PartsStandIn::released;
int PartsStandIn::refusing = 0;

TEST(ProductRiderEvents, ThePhysicsCloseClosesThePartsDownFromTheLastBuiltAndResumes) {
  EventRider r;
  // Declared after the rider, so the previous table is back in place before the rider is torn
  // down.
  PartsStandIn parts;
  PartsStandIn::released.clear();
  PartsStandIn::refusing = 2;
  // Three parts count as built, and closing starts with step 3.
  r.rider->visuals.visual_build_phase = 3;
  r.c.physics_open = 1;
  EXPECT_EQ(rider_physics_close(&r.c), 16) << "a refusing part is passed back";
  EXPECT_EQ(PartsStandIn::released, (std::vector<int>{3}));
  // Step 3 was released and step 2 refused, so the phase stops at 2, where the next close resumes.
  // The physics stays open until the parts are done.
  EXPECT_EQ(r.rider->visuals.visual_build_phase, 2);
  EXPECT_EQ(r.c.physics_open, 1u);
  PartsStandIn::refusing = 0;
  ASSERT_EQ(rider_physics_close(&r.c), 0);
  // The record was not cleared between the two calls, so a single 3 shows that the resumed close
  // did not release that part again.
  EXPECT_EQ(PartsStandIn::released, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(r.rider->visuals.visual_build_phase, 0);
  EXPECT_EQ(r.c.physics_open, 0u);
  EXPECT_EQ(ops()->parts_close(cx(), &r.c), 0) << "nothing left to close";
  EXPECT_EQ(ops()->parts_close(cx(), nullptr), 22);
}

}  // namespace
