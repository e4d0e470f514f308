// The rider control's career entries over the game data's career rules, and its race session
// questions over the session's words: the goal counting's rank award and position unlocks,
// an award's points, the 90 Hz pass, the reset gate and the retire wait.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "files/gamedata/career_link.h"
#include "files/gamedata/career_progress.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"
#include "host/platform/thread.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/gameplay_doubles.h"
#include "tests/support/rider_builder.h"
#include "tests/support/step_session.h"

namespace {

const RiderControlOps* ops() { return rider_control_ops(); }
void* cx() { return rider_control_ops()->context; }

// The career link's event definitions and module links are the event code's; these stand
// for them, with the HUD messages of the award recorded.
struct LinkStandIn {
  static LinkStandIn* current;
  CareerDefinitions definitions{};
  int32_t game_type = 0;
  int32_t next_threshold = 2000000000;
  std::vector<uint32_t> messages;
  void* feedback_record = nullptr;
  CareerLink link{};
  const CareerLink* before = nullptr;
  LinkStandIn() {
    current = this;
    for (auto& t : definitions.points_thresholds) t = 2000000000;
    // Every rank asks for an event result nobody has: no unlock follows from another.
    for (auto& rank : definitions.conditions)
      for (auto& type : rank) type[0].kind = 1, type[1].kind = CAREER_CONDITION_END;
    for (auto& rank : definitions.ranks) {
      for (auto& t : rank.score_thresholds) t = 2000000000;
      for (auto& t : rank.event_thresholds) t = 2000000000;
    }
    link = *career_link();
    link.event_definitions = [](GameModule*) -> const CareerDefinitions* { return &current->definitions; };
    link.career_links = [](GameModule*, CareerContext* k) {
      k->game_type = &current->game_type;
      k->next_threshold = &current->next_threshold;
    };
    link.feedback_rider = [](TrickFeedback*) { return current->feedback_record; };
    link.rider_record_position = [](const void*, int32_t* out) {
      *out = 0;
      return 0;
    };
    link.feedback_counter = [](const TrickFeedback*) { return 0; };
    link.hud_message_show = [](TrickFeedback*, uint32_t id, int32_t, float, int32_t, int32_t* slot) {
      current->messages.push_back(id);
      *slot = 0;
      return 0;
    };
    before = career_link_install(&link);
  }
  ~LinkStandIn() {
    career_link_install(before);
    current = nullptr;
  }
};
LinkStandIn* LinkStandIn::current = nullptr;

// A rider of the lead player (record 0: mode 0, character 0) with loaded game data on this
// thread holding the profile, the session set-up and every section.
struct CareerRider {
  CareerRider() {
    EXPECT_EQ(product_assembly_install(), 0);
    EXPECT_EQ(rider_control_init(&c, rider.get(), body.get()), 0);
    EXPECT_EQ(trick_feedback_create(&tf), 0);
    EXPECT_EQ(trick_feedback_bind(tf, rider.get(), 0), 0);
    rider->attached.trick_feedback = tf;
    rider->select.selection = 0;
    GameplayContext* g = gameplay.ctx.get();
    ctx.gameplay = g;
    ctx.session = &g->session;
    ctx.tuning = &g->module->tuning;
    ctx.replay_manager = &word;
    c.sound_system = &word;
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data.active_context = &data_context;
    data.game_module = g->module;
    data.profile = people.profile.get();
    data.session = people.session.get();
    for (auto& s : data.sections) s = &present;
    c.game_data = &data;
  }
  ~CareerRider() {
    rider->attached.trick_feedback = nullptr;
    trick_feedback_destroy(&tf);
  }
  CareerBlock& block(uint32_t mode, uint32_t rider_index) { return data.profile->careers[mode][rider_index]; }
  uint8_t present = 1;
  int word = 0;
  RiderProfileFixture people = rider_profile_build();
  GameDataService data = {};
  GameDataContext data_context = {};
  GameplayRig gameplay;
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RiderBody> body = std::make_unique<RiderBody>();
  RiderControl c = {};
  TrickFeedback* tf = nullptr;
  RiderControlContext ctx = {};
};

// The goal data is the career block's side of the count (no counters are kept for it yet):
// this one has the count reach the last rank value with the unlock condition held and the
// event's goals met.
struct GoalDataStandIn {
  static int32_t threshold;
  RiderControlOps table{};
  const RiderControlOps* before = nullptr;
  GoalDataStandIn() {
    table = *rider_control_ops();
    table.goal_data = [](void*, RiderControl*, const RiderControlContext*, uint32_t, uint32_t, RiderGoalData* out) {
      *out = RiderGoalData{4, 4, &threshold, {9, 8, 6, 4}, 1, 1, 0};
      return 0;
    };
    before = rider_control_ops_install(&table);
  }
  ~GoalDataStandIn() { rider_control_ops_install(before); }
};
int32_t GoalDataStandIn::threshold = 0;

TEST(ProductRiderCareer, AGoalCountUnlocksItsRankAwardAndThePositionThroughTheCareer) {
  CareerRider r;  // installs the product's tables first: the stand-in goes over them
  LinkStandIn link;
  GoalDataStandIn goals;
  for (uint32_t event = 0; event < 3; ++event) {
    SCOPED_TRACE(event);
    r.block(0, 0).unlock_bits = 0;
    GoalDataStandIn::threshold = 4;
    ASSERT_EQ(rider_goal_check(&r.c, &r.ctx, event), 0);
    EXPECT_EQ(GoalDataStandIn::threshold, 6) << "the next rank value above the count";
    // Rank 2 of the event's group, then the all-goals position.
    const uint32_t award = 1u << (5 + 2 + 3 * event);
    EXPECT_EQ(r.block(0, 0).unlock_bits, award | 1u);
    EXPECT_EQ(r.block(0, 1).unlock_bits, 0u) << "no other career is touched";
  }
}

TEST(ProductRiderCareer, TheUnlocksFollowTheRidersSelectionAndPassRefusalsBack) {
  CareerRider r;  // installs the product's tables first: the stand-in goes over them
  LinkStandIn link;
  // Selection 1 is record 1: mode 1 (its port's flag), character 1.
  r.people.profile->players[1].flags |= 1u;
  r.rider->select.selection = 1;
  ASSERT_EQ(ops()->career_unlock_award(cx(), &r.c, &r.ctx, 1, 0), 0);
  EXPECT_EQ(r.block(1, 1).unlock_bits, 1u << (5 + 0 + 3 * 1)) << "rank 0 of group 1";
  EXPECT_EQ(r.block(0, 0).unlock_bits, 0u);
  ASSERT_EQ(ops()->career_unlock_position(cx(), &r.c, &r.ctx, 13), 0);
  EXPECT_NE(r.block(1, 1).unlock_bits & (1u << 13), 0u);
  // The career rules' refusals come back as they are.
  EXPECT_EQ(ops()->career_unlock_position(cx(), &r.c, &r.ctx, 14), 22);
  EXPECT_EQ(ops()->career_unlock_award(cx(), &r.c, &r.ctx, 4, 0), 22);
  r.people.profile->players[1].character = 10;
  EXPECT_EQ(ops()->career_unlock_award(cx(), &r.c, &r.ctx, 0, 0), 34);
  r.ctx.gameplay = nullptr;
  EXPECT_EQ(ops()->career_unlock_position(cx(), &r.c, &r.ctx, 0), 120);
}

TEST(ProductRiderCareer, AnAwardsKindPicksItsMessageAndItsValueIsThePoints) {
  CareerRider r;  // installs the product's tables first: the stand-in goes over them
  LinkStandIn link;
  link.feedback_record = r.rider.get();
  ASSERT_EQ(ops()->career_award(cx(), &r.c, &r.ctx, r.tf, 1, 300), 0);
  EXPECT_EQ(r.block(0, 0).points_earned, 300);
  EXPECT_EQ(link.messages, (std::vector<uint32_t>{24, 46}));
  link.messages.clear();
  ASSERT_EQ(ops()->career_award(cx(), &r.c, &r.ctx, r.tf, 2, 50), 0);
  EXPECT_EQ(r.block(0, 0).points_earned, 350);
  EXPECT_EQ(link.messages, (std::vector<uint32_t>{24, 48}));
  link.game_type = 3;  // an event that earns no career points
  ASSERT_EQ(ops()->career_award(cx(), &r.c, &r.ctx, r.tf, 1, 300), 0);
  EXPECT_EQ(r.block(0, 0).points_earned, 350);
  link.feedback_record = nullptr;
  link.game_type = 0;
  EXPECT_EQ(ops()->career_award(cx(), &r.c, &r.ctx, r.tf, 1, 300), 22) << "the career's refusal";
  r.c.game_data = nullptr;
  EXPECT_EQ(ops()->career_award(cx(), &r.c, &r.ctx, r.tf, 1, 300), 120);
}

// ---- the race session's questions ---------------------------------------------------------

struct SessionRider {
  SessionRider() {
    EXPECT_EQ(product_assembly_install(), 0);
    EXPECT_EQ(rider_control_init(&c, rider.get(), body.get()), 0);
    session = &gameplay.ctx->session;
    rider->links.race_session = session;
    ctx.session = session;
  }
  GameplayRig gameplay;
  RaceSession* session = nullptr;
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RiderBody> body = std::make_unique<RiderBody>();
  RiderControl c = {};
  RiderControlContext ctx = {};
};

TEST(ProductRiderSession, TheNinetyHertzPassMustHoldTheRider) {
  SessionRider r;
  PlayerFrameState& f = r.session->player_frame;
  int replayed = 7;
  EXPECT_EQ(ops()->rider_pass_check(cx(), &r.c, &r.ctx, &replayed), 16) << "no frame";
  EXPECT_EQ(replayed, 0);
  f.active = 1;
  f.rate = 90;
  f.count = 2;
  Rider* other = reinterpret_cast<Rider*>(&f);
  f.riders[0] = other;
  EXPECT_EQ(ops()->rider_pass_check(cx(), &r.c, &r.ctx, &replayed), 16) << "not among its riders";
  f.riders[1] = r.rider.get();
  ASSERT_EQ(ops()->rider_pass_check(cx(), &r.c, &r.ctx, &replayed), 0);
  EXPECT_EQ(replayed, 0);
  f.count = 1;
  EXPECT_EQ(ops()->rider_pass_check(cx(), &r.c, &r.ctx, &replayed), 16) << "beyond the captured count";
  f.count = 2;
  int track = 0;
  r.session->staging.playback = &track;
  ASSERT_EQ(ops()->rider_pass_check(cx(), &r.c, &r.ctx, &replayed), 0);
  EXPECT_EQ(replayed, 1);
  r.session->staging.playback = nullptr;
  f.rate = 60;
  EXPECT_EQ(ops()->rider_pass_check(cx(), &r.c, &r.ctx, &replayed), 16);
  r.ctx.session = nullptr;
  EXPECT_EQ(ops()->rider_pass_check(cx(), &r.c, &r.ctx, &replayed), 120);
  f = PlayerFrameState{};
}

TEST(ProductRiderSession, TheResetGateReadsTheSessionsStopsAndFrame) {
  SessionRider r;
  RiderResetGate g = {};
  ASSERT_EQ(ops()->reset_gate(cx(), &r.c, &r.ctx, &g), 0);
  EXPECT_EQ(g.stopping + g.frame_pass + g.top_frame + g.op_pending, 0);
  r.session->quiesce[RACE_QUIESCE_CONTROL_STOP].active = 1;
  ASSERT_EQ(ops()->reset_gate(cx(), &r.c, &r.ctx, &g), 0);
  EXPECT_EQ(g.stopping, 1);
  r.session->quiesce[RACE_QUIESCE_CONTROL_STOP].active = 0;
  r.session->player_frame.active = 1;
  ASSERT_EQ(ops()->reset_gate(cx(), &r.c, &r.ctx, &g), 0);
  EXPECT_EQ(g.op_pending, 1);
  EXPECT_EQ(g.frame_pass, 0) << "no frame pushed";
  r.session->player_frame.active = 0;
  // The landed reset waits while the session stops.
  r.session->quiesce[RACE_QUIESCE_FRAME].active = 1;
  StepResult out = {};
  EXPECT_EQ(rider_reset(&r.c, &r.ctx, &out), 16);
  r.session->quiesce[RACE_QUIESCE_FRAME].active = 0;
  EXPECT_EQ(ops()->reset_gate(cx(), &r.c, &r.ctx, nullptr), 22);
}

TEST(ProductRiderSession, TheRetireWaitsForTheFrameTheResetAndTheContactDelivery) {
  SessionRider r;
  int wait = 7;
  ASSERT_EQ(ops()->retire_wait(cx(), &r.c, &wait), 0);
  EXPECT_EQ(wait, 0);
  struct Case {
    const char* what;
    uint32_t frame, reset_stage, busy;
    int wait;
  };
  const Case cases[] = {
      {"a player frame", 1, 0, 0, 1},     {"a running reset", 0, 3, 0, 1},  {"a replay rider's reset", 0, 6, 0, 1},
      {"a reset stopped on its error", 0, 5, 0, 0}, {"a contact delivery", 0, 0, 1, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    r.session->player_frame.active = k.frame;
    r.session->reset.stage = k.reset_stage;
    rider_contact_list(r.rider.get())->busy = k.busy;
    ASSERT_EQ(ops()->retire_wait(cx(), &r.c, &wait), 0);
    EXPECT_EQ(wait, k.wait);
  }
  r.session->player_frame.active = 0;
  r.session->reset.stage = 0;
  rider_contact_list(r.rider.get())->busy = 0;
  r.rider->links.race_session = nullptr;
  ASSERT_EQ(ops()->retire_wait(cx(), &r.c, &wait), 0);
  EXPECT_EQ(wait, 0);
  EXPECT_EQ(ops()->retire_wait(cx(), &r.c, nullptr), 22);
}

TEST(ProductRiderSession, TheControllersInputFetchReadsThePadWithoutAStep) {
  SessionRider r;
  RiderInputFetch fetch = {};
  const RiderControllerOps* o = rider_controller_ops();
  EXPECT_EQ(o->input_fetch(o->context, r.rider.get(), nullptr, &fetch), 2) << "no session: its own pad";
  EXPECT_EQ(o->input_fetch(o->context, r.rider.get(), r.session, &fetch), 2) << "no physics step";
  EXPECT_EQ(o->input_fetch(o->context, nullptr, r.session, &fetch), 22);
}

// A live pad's read inside a 60 Hz physics step: the binding's copy, the port record of the
// step's frame and the record's rate, with no staged deadline.
TEST(ProductRiderSession, TheInputFetchHandsOverTheStepsLiveInput) {
  EXPECT_EQ(product_assembly_install(), 0);
  {
    const uint32_t rate = 60;
    StepSession rig;
    StepBridgeDouble bridge;
    Rider* a = rig.add_human();
    rig.bind_pad(0, 2, &bridge);
    rig.frame_begin();
    ASSERT_EQ(rig.prepare_running(rate), 0);
    rig.s->input_stage.state = 2;
    rig.s->input_stage.index = 0;
    const RiderControllerOps* o = rider_controller_ops();
    RiderInputFetch fetch = {};
    ASSERT_EQ(o->input_fetch(o->context, a, rig.s, &fetch), 0);
    EXPECT_EQ(fetch.source.port, 2u);
    EXPECT_EQ(fetch.packet, &bridge.frames[2]);
    EXPECT_EQ(fetch.rate, rate);
    EXPECT_EQ(fetch.deadline, 0u);
    // Another rider's turn: the step moved past this one.
    rig.s->input_stage.index = 1;
    EXPECT_EQ(o->input_fetch(o->context, a, rig.s, &fetch), 16);
    rig.s->input_stage.index = 0;
    int track = 0;
    rig.s->staging.playback = &track;
    EXPECT_EQ(o->input_fetch(o->context, a, rig.s, &fetch), 129) << "recorded input is replayed";
    rig.s->staging.playback = nullptr;
  }
}

}  // namespace
