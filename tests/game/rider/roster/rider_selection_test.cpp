/*
 * Tests how riders are set up, selected, loaded and bound to a port by calling the roster
 * functions against an operations table whose entries the tests replace. Two fixtures install such
 * a table in SetUp and take it out in TearDown; between the two, lambdas stand in for the game's
 * services and answer from shared state that the test writes first. A typical test puts a rider in
 * a known state, calls one roster function, then checks the returned code and the fields it left
 * in the rider. Several table-driven tests call SetUp again for each row, so SetUp must stay
 * repeatable within one test.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/input/input_map_set.h"
#include "game/rider/roster/rider_roster.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"
#include "tests/support/rider_builder.h"

namespace {

// Answers that the replaced operations give, and what they record about being called. A test
// changes these fields and then calls the roster; the operations read them at call time, so a
// change takes effect on the next call.
struct Inputs {
  RiderComputerInputs in = {};
  int fail = 0;
  int installs = 0;
  int32_t course_class = 0;
  float table[52];
  RiderStartEntry entries[3] = {};
  int entries_answer = 0;
  int tracker_answer = 0;
  Rider* tracked = nullptr;
};
// The replaced operations are lambdas without captures, because the table holds plain function
// pointers, so they reach the running test's Inputs through this pointer. It is null outside SetUp
// and TearDown, and the lambdas dereference it unchecked, so they must not run then.
Inputs* g_in = nullptr;

// Starts from a copy of the unbuilt table and replaces five entries. The others keep the unbuilt
// table's behaviour, so a test that needs more of them must set them on its own ops member.
RiderRosterOps selection_ops() {
  RiderRosterOps o = *rider_roster_ops_unbuilt();
  o.computer_inputs = [](void*, Rider*, GameModule*, ProfileState*, GameDataService*, RiderComputerInputs* out) {
    // A failure returns before the output is written, so the caller gets a code and an untouched
    // structure.
    if (g_in->fail) return g_in->fail;
    *out = g_in->in;
    return 0;
  };
  o.computer_controller_install = [](void*, Rider*) {
    g_in->installs++;
    return 0;
  };
  o.course_class = [](void*, RaceSession*, GameDataService*, int32_t* out) {
    *out = g_in->course_class;
    return 0;
  };
  o.start_entries = [](void*, GameplayContext*, RiderStartEntry out[3]) {
    // The entries are copied out even when entries_answer is a failure, so a caller has to go by
    // the returned code and not by the contents.
    memcpy(out, g_in->entries, sizeof g_in->entries);
    return g_in->entries_answer;
  };
  o.tracker_attach = [](void*, Rider* r, RacePositionTracker*) {
    // The rider is recorded before the answer is given, so a test can prove that the call arrived
    // even when the tracker refuses it.
    g_in->tracked = r;
    return g_in->tracker_answer;
  };
  return o;
}

// Holds one computer rider, marked active, together with the table and the answers it runs
// against. The table is installed by address, so it has to live as long as it is installed; as a
// fixture member it outlasts TearDown.
struct Selection : ::testing::Test {
  Inputs inputs;
  RiderRosterOps ops = selection_ops();
  std::unique_ptr<Rider> rider{new Rider()};
  RiderCreateParams params = {};
  // Runs before the test body and again inside the row loops. It restores the record, the tables
  // and the career word, but not the other inputs such as fail, installs or course_index; a test
  // that loops must write those itself.
  void SetUp() override {
    g_in = &inputs;
    rider_roster_ops_install(&ops);
    for (int i = 0; i < 52; i++) inputs.table[i] = (float)(i + 1);
    inputs.in.speed_table = inputs.table;
    inputs.in.path_table = inputs.table;
    inputs.in.career_word = 1;
    ASSERT_EQ(rider_record_init(rider.get(), RIDER_KIND_COMPUTER, &params), 0);
    rider->life.active = 1;
  }
  void TearDown() override {
    // Takes the table out while the fixture still exists, so the roster is not left with the
    // address of a destroyed member.
    rider_roster_ops_install(nullptr);
    g_in = nullptr;
  }
  // Seats the rider at `slot` of the fixture's profile: the player record of the same
  // number with `spec`, the slot mapped to it, the rider's selection on it.
  void seat(RiderProfileFixture* f, uint32_t slot, const RiderPlayerSpec& spec) {
    f->player(slot, spec);
    f->map(slot, (int32_t)slot);
    // The record is already initialised, so the profile and session are written straight into its
    // stored parameters. Both pointers are borrowed from the profile fixture, which must outlive
    // every roster call made after this.
    rider->embedded.params.profile = f->profile.get();
    rider->embedded.params.session_state = f->session.get();
    rider->select.selection = (int32_t)slot;
  }
};

TEST_F(Selection, ComputerPaceBySelectionEventCareerOptionsAndCourse) {
  // The table holds i + 1 at index i, so each value names the index it came from.
  struct Case {
    int32_t selection, kind;
    uint8_t style, line;
    int32_t course;
    // The value 4 is bit 2. Both rows that set it expect the same fixed pace and mode 2 although
    // their selections are 2 and 4, so the table lookup is overridden; only ai_line still differs
    // between them.
    uint32_t options;
    int32_t career;
    int16_t ai_line;
    uint8_t flag0, flag1;
    // With career word 1 and course 0 the expected pair sits at twice the selection. Selection 1
    // reads index 2 and 3, which hold 3 and 4, giving 3.0 and 0.04; selection 4 reads index 8 and
    // 9, giving 9.0 and 0.10. The second value is divided by 100.
    float min, max, pace0, pace1;
    int32_t mode;
  } cases[] = {
      {-1, 3, 1, 0, 0, 0, 1, 2, 1, 1, 3.0f, 0.04f, 4400.0f, 4300.0f, 0},  // negative: selection 1
      {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f, 0},           // no pace values
      {3, 1, 5, 0, 2, 0, 0, 0, 0, 1, 17.0f, 0.36f, 4800.0f, 2500.0f, 1},   // career 0, course 2 scales
      {5, 2, 6, 0, 4, 0, 2, 0, 0, 1, 36.0f, 1.0f, 5200.0f, 4200.0f, 1},    // career 2, course 4, capped
      {4, 0, 0, 4, 0, 0, 1, 0, 0, 0, 9.0f, 0.10f, 5000.0f, 4900.0f, 1},    // line style 4
      {1, 1, 0, 5, 0, 0, 1, 2, 0, 0, 3.0f, 0.04f, 4400.0f, 4300.0f, 0},    // line style 5
      {2, 2, 0, 0, 3, 4, 1, 2, 1, 0, 100.0f, 1.0f, -100.0f, 100.0f, 2},    // options bit 2
      {4, 2, 0, 5, 3, 4, 1, 1, 1, 0, 100.0f, 1.0f, -100.0f, 100.0f, 2},    // options bit 2, d >= 2
  };
  for (const Case& c : cases) {
    SetUp();
    rider->select.selection = c.selection;
    inputs.in.event_kind = c.kind;
    inputs.in.event_style = c.style;
    inputs.in.line_style = c.line;
    inputs.in.course_index = c.course;
    inputs.in.option_flags = c.options;
    inputs.in.career_word = c.career;
    // The row number printed on a failure comes from the address of c inside the array, so c must
    // stay a reference; a copy would make the subtraction meaningless.
    const int n = (int)(&c - cases);
    ASSERT_EQ(rider_computer_setup_run(rider.get()), 0) << n;
    const RiderComputerLayout& ai = rider->driving.computer;
    EXPECT_EQ(ai.ai_line, c.ai_line) << n;
    EXPECT_EQ(ai.flags[0], c.flag0) << n;
    EXPECT_EQ(ai.flags[1], c.flag1) << n;
    EXPECT_FLOAT_EQ(ai.ai_speed_min, c.min) << n;
    EXPECT_FLOAT_EQ(ai.ai_speed_max, c.max) << n;
    EXPECT_FLOAT_EQ(rider->pace.pace[0], c.pace0) << n;
    EXPECT_FLOAT_EQ(rider->pace.pace[1], c.pace1) << n;
    EXPECT_EQ(rider->pace.pace_mode, c.mode) << n;
  }
}

TEST_F(Selection, SetUpFailureLatchesAndInstallResetsTheLayout) {
  inputs.fail = ZARN_ENODATA;
  EXPECT_EQ(rider_computer_setup_run(rider.get()), ZARN_ENODATA);
  inputs.fail = 0;
  EXPECT_EQ(rider_computer_setup_run(rider.get()), ZARN_ENODATA) << "the first failure stays";
  EXPECT_EQ(rider->life.ai_setup_error, ZARN_ENODATA);
  // Clears the stored failure by hand. Otherwise the next calls could answer with it instead of
  // showing their own refusals.
  rider->life.ai_setup_error = 0;
  rider->embedded.kind = RIDER_KIND_HUMAN;
  EXPECT_EQ(rider_computer_setup_run(rider.get()), ZARN_EBUSY);
  // Restores the kind before the active flag is dropped, so each EBUSY has a single cause.
  rider->embedded.kind = RIDER_KIND_COMPUTER;
  rider->life.active = 0;
  EXPECT_EQ(rider_computer_setup_run(rider.get()), ZARN_EBUSY);
  EXPECT_EQ(rider_computer_setup_run(nullptr), ZARN_EINVAL);

  // These two integers only supply non-null addresses to pass as handles; the replaced operations
  // do not look behind them.
  int module = 0, data = 0;
  // A leftover value that the install has to wipe, checked as 0 below. The rider is still inactive
  // from the block above, so installing the controller does not depend on the active flag.
  rider->driving.computer.decision[5] = 9;
  inputs.in.reference = RiderVec4{{1.0f, 2.0f, 3.0f, 1.0f}};
  ASSERT_EQ(rider_controller_install_computer(rider.get(), 1, (GameModule*)&module, nullptr, (GameDataService*)&data),
            0);
  const RiderComputerLayout& ai = rider->driving.computer;
  EXPECT_EQ(inputs.installs, 1);
  EXPECT_EQ(rider->ground.computer_group1, 1);
  EXPECT_EQ(ai.line_state, -1);
  EXPECT_EQ(ai.path_index, -1);
  EXPECT_FLOAT_EQ(ai.path_speed, 1.0f);
  EXPECT_FLOAT_EQ(ai.path_vectors[1].v[2], 3.0f);
  EXPECT_EQ(ai.path_table, inputs.table);
  EXPECT_EQ(ai.setup_done, 1);
  EXPECT_EQ(ai.decision[5], 0);
  inputs.in.path_table = nullptr;
  EXPECT_EQ(rider_controller_install_computer(rider.get(), 0, (GameModule*)&module, nullptr, (GameDataService*)&data),
            ZARN_ENODATA);
  EXPECT_EQ(rider_controller_install_computer(rider.get(), 0, nullptr, nullptr, (GameDataService*)&data),
            ZARN_ENODATA);
  // Still one, so neither refused call got as far as installing the controller.
  EXPECT_EQ(inputs.installs, 1);
}

TEST_F(Selection, StartFlagsForComputerAndPlayers) {
  struct Case {
    int32_t kind;    // the rider's kind
    uint32_t player;
    // The own flags go into the entry of the row's player and the shared flags into entry 2. Own
    // flag 2 is what moves a player to attribute row 1; the race entry test shows it with that
    // flag alone.
    uint32_t own, shared;
    int32_t mode, mask_a, mask_b, mask_c, row;
    float gauge, gauge_start;
    // The delay is the latest time among the three entries less the rider's own. The times are 10,
    // 30 and 20, so player 0 waits 30 - 10 = 20, player 1 waits 0, and the computer rider, which
    // uses entry 2, waits 30 - 20 = 10.
    int32_t delay;
  } cases[] = {
      {1, 0, 0, 8, 3, 1, 31, 3, 0, 0.0f, 0.25f, 10},
      {1, 0, 0x20, 1, 0, 1, 31, 3, 0, 1.0f, 0.25f, 10},
      {1, 0, 0x28, 0x12, 2, 1, 2, 1, 0, 0.25f, 1.0f, 10},
      {1, 0, 0x10 | 1, 2, 1, 1, 31, 1, 0, 0.25f, 0.25f, 10},  // own 0x10 and 1 are the players' only
      {0, 1, 0x10, 2, 1, 1, 31, 0, 0, 0.25f, 0.25f, 0},
      {0, 0, 1 | 2 | 4, 2, 1, 2, 31, 1, 1, 0.25f, 0.25f, 20},
  };
  for (const Case& c : cases) {
    SetUp();
    const int n = (int)(&c - cases);
    rider->embedded.kind = c.kind;
    // A start value unlike 0 and 1, so the rows show whether the gauge was emptied, filled or
    // taken from here. The third row expects the gauge at 0.25 and the start value at 1.0: raising
    // the start value must not raise the gauge in the same call.
    rider->attach.boost_gauge_start = 0.25f;
    TrickFeedback* tf = nullptr;
    ASSERT_EQ(trick_feedback_create(&tf), 0);
    rider->attached.trick_feedback = tf;
    rider->ground.trick_meter_level = 3;
    RiderStartEntry e[3] = {{0, 11, 10}, {0, 22, 30}, {c.shared, 33, 20}};
    e[c.player].flags = c.own;
    // Computer riders and players have separate entry points, and each refuses the other kind, as
    // the checks after the loop show. The player version also needs the index of the player's
    // entry.
    int rc = c.kind == 1 ? rider_slot_flags_apply(rider.get(), e) : rider_slot_flags_apply_player(rider.get(), e, c.player);
    ASSERT_EQ(rc, 0) << n;
    const RiderGroundValues& g = rider->ground;
    EXPECT_EQ(g.boost_mode, c.mode) << n;
    EXPECT_EQ(g.start_mask_a, c.mask_a) << n;
    EXPECT_EQ(g.start_mask_b, c.mask_b) << n;
    EXPECT_EQ(g.start_mask_c, c.mask_c) << n;
    EXPECT_EQ(g.attribute_row, c.row) << n;
    EXPECT_FLOAT_EQ(g.boost_gauge, c.gauge) << n;
    EXPECT_FLOAT_EQ(rider->attach.boost_gauge_start, c.gauge_start) << n;
    EXPECT_EQ(g.start_delay, c.delay) << n;
    // Carried score, score scale and trick meter belong to players. Own flag 4 halves the scale
    // and own flag 0x10 drops the meter from the 3 set above to 0.
    if (c.kind == 0) {
      EXPECT_EQ(tf->carried_score, c.player == 0 ? 11 : 22) << n;
      EXPECT_FLOAT_EQ(tf->score_scale, (c.own & 4u) ? 0.5f : 1.0f) << n;
      EXPECT_EQ(g.trick_meter_level, (c.own & 0x10u) ? 0 : 3) << n;
    }
    trick_feedback_destroy(&tf);
    // The rider holds a plain pointer to the feedback just destroyed, so it is cleared before the
    // rider is used again.
    rider->attached.trick_feedback = nullptr;
  }
  RiderStartEntry e[3] = {};
  rider->embedded.kind = RIDER_KIND_COMPUTER;
  EXPECT_EQ(rider_slot_flags_apply_player(rider.get(), e, 0), ZARN_EINVAL) << "computer rider";
  rider->embedded.kind = RIDER_KIND_HUMAN;
  rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(rider_slot_flags_apply_player(rider.get(), e, 0), ZARN_EINVAL) << "no trick feedback";
  EXPECT_EQ(rider_slot_flags_apply_player(rider.get(), e, 2), ZARN_EINVAL);
  EXPECT_EQ(rider_slot_flags_apply(rider.get(), e), ZARN_EINVAL) << "human rider";
}

// The level is 5 plus 15 for each course class from 0 to 2, so class 2 gives 5 + 30 = 35, and
// class 3 falls back to 5. It is written to the loadout of the seated character, which is why the
// checks index by 8.
TEST_F(Selection, AttributeLevelByCourseClass) {
  RiderProfileFixture f = rider_profile_build();
  seat(&f, 1, {.character = 8});
  RaceSession session;
  const struct {
    int32_t course_class;
    int8_t want;
  } cases[] = {{2, 35}, {1, 20}, {0, 5}, {3, 5}};
  for (const auto& c : cases) {
    inputs.course_class = c.course_class;
    ASSERT_EQ(rider_computer_attributes_set(&session, rider.get(), nullptr), 0);
    EXPECT_EQ(f.session->loadout[0][8][6], c.want) << c.course_class;
  }
  // Selections run up to 5, so 6 is the first value past the end.
  rider->select.selection = 6;
  EXPECT_EQ(rider_computer_attributes_set(&session, rider.get(), nullptr), ZARN_ERANGE);
  EXPECT_EQ(rider_computer_attributes_set(nullptr, rider.get(), nullptr), ZARN_EINVAL);
}

TEST_F(Selection, AccessorsAnswerByKindAndState) {
  // Starts as the rider itself, so the null checked below must have been written by the call.
  Rider* out = rider.get();
  EXPECT_EQ(rider_input_target(rider.get(), &out), 0);
  EXPECT_EQ(out, nullptr) << "a computer rider takes no input";
  FileService* service = nullptr;
  RiderStepContext step;
  EXPECT_EQ(rider_load_context_get(rider.get(), &service, &step), ZARN_EINVAL);
  rider->embedded.kind = RIDER_KIND_HUMAN;
  EXPECT_EQ(rider_input_target(rider.get(), &out), 0);
  EXPECT_EQ(out, rider.get());
  EXPECT_EQ(rider_load_context_get(rider.get(), &service, &step), ZARN_ENODATA);
  // The stored service and step are given out only once this flag is set; before that a human
  // rider gets ENODATA.
  rider->load.load_context_set = 1;
  rider->load.file_service = (FileService*)&inputs;
  EXPECT_EQ(rider_load_context_get(rider.get(), &service, &step), 0);
  EXPECT_EQ(service, (FileService*)&inputs);
  EXPECT_EQ(rider_check_ready(rider.get()), 0);
  rider->embedded.kind = RIDER_KIND_REPLAY;
  EXPECT_EQ(rider_check_ready(rider.get()), ZARN_ECANCELED) << "no replay track yet";
  rider->life.closing = 1;
  EXPECT_EQ(rider_input_target(rider.get(), &out), ZARN_ECANCELED);
  EXPECT_EQ(rider_gameplay_get(rider.get()), nullptr);
  // Back to a human rider with a load context still set, which leaves closing as the only reason
  // to refuse. The code differs from the ECANCELED that the input target gives for the same state.
  rider->embedded.kind = RIDER_KIND_HUMAN;
  EXPECT_EQ(rider_load_context_get(rider.get(), &service, &step), ZARN_EBUSY);
}

}  // namespace

namespace {

// Holds a human rider and a step context that agree on gameplay, world and profile, so a load step
// is accepted until a test spoils one of them. The counters are static because the capture-free
// lambdas cannot reach members.
struct LoadRig : ::testing::Test {
  RiderRosterOps ops = *rider_roster_ops_unbuilt();
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  std::unique_ptr<Rider> rider{new Rider()};
  RiderStepContext step = {};
  int world = 0, profile = 0, service = 0;
  ScopeObject object = {};
  int call = 0;
  static int waits;
  static int pending_call;
  void SetUp() override {
    // Static values outlive a fixture, so they are reset here and not by construction.
    waits = 0;
    pending_call = 0;
    ops.script_call_pending = [](void*, const RiderScope*) { return pending_call; };
    ops.load_inputs = [](void*, Rider*, const RiderStepContext*, RiderLoadInputs*) { return 0; };
    ops.load_wait_link = [](void*, GameplayContext*, NativeActor**, int32_t*) -> int {
      // Counts each attempt to wait and then fails it. A count of 0 therefore proves that a load
      // step ended before it reached the waiting part.
      waits++;
      return ZARN_ENODATA;
    };
    rider_roster_ops_install(&ops);
    RiderCreateParams p = {};
    p.gameplay = gameplay.get();
    p.profile = (ProfileState*)&profile;
    ASSERT_EQ(rider_record_init(rider.get(), RIDER_KIND_HUMAN, &p), 0);
    rider->life.active = 1;
    // The step's world path has to be this same address. The integers serve as identities to
    // compare, and their values play no part.
    gameplay->world_holder = &world;
    step.context = gameplay.get();
    step.session = &gameplay->session;
    step.world_path = &world;
    step.profile = &profile;
  }
  void TearDown() override { rider_roster_ops_install(nullptr); }
};
int LoadRig::waits = 0;
int LoadRig::pending_call = 0;

// The wait is a whole-number division of 1000 by the rate, so 60 gives 16 and not 16.67. Rate 0
// avoids the division and gives 10, the same as rate 100; a negative rate is refused.
TEST_F(LoadRig, WaitIsAThousandOverTheRate) {
  const struct {
    int32_t rate;
    int rc;
    uint32_t ms;
  } cases[] = {{0, 0, 10}, {100, 0, 10}, {60, 0, 16}, {1000, 0, 1}, {-1, ZARN_EINVAL, 0}};
  for (const auto& c : cases) {
    uint32_t ms = 0;
    EXPECT_EQ(rider_load_wait_ms(c.rate, &ms), c.rc) << c.rate;
    EXPECT_EQ(ms, c.ms) << c.rate;
  }
}

TEST_F(LoadRig, LoadStepChecksItsContextAndALoadedRiderDoesNotWait) {
  int32_t done = 0;
  StepResult res;
  FileService* fs = (FileService*)&service;
  struct Case {
    const char* name;
    // Breaks one condition right after SetUp has made the rig acceptable, so the code that comes
    // back belongs to that condition.
    void (*spoil)(LoadRig& r);
    int code;
  } cases[] = {
      {"another gameplay", [](LoadRig& r) { r.step.context = nullptr; }, ZARN_EINVAL},
      {"another world", [](LoadRig& r) { r.step.world_path = &r.profile; }, ZARN_EINVAL},
      {"another profile", [](LoadRig& r) { r.step.profile = &r.world; }, ZARN_EINVAL},
      {"resetting", [](LoadRig& r) { r.rider->life.resetting = 1; }, ZARN_EBUSY},
      {"closing", [](LoadRig& r) { r.rider->life.closing = 1; }, ZARN_EBUSY},
      {"a script call running",
       [](LoadRig& r) {
         // A running call is seen through the scope's object holding a call, while a waiting one
         // is reported by script_call_pending; the two are separate checks with the same code.
         r.object.call = &r.call;
         rider_scope_of(r.rider.get())->object = &r.object;
       },
       ZARN_EBUSY},
      {"a script call waiting", [](LoadRig&) { pending_call = 1; }, ZARN_EBUSY},
      {"the script host failing", [](LoadRig&) { pending_call = ZARN_EIO; }, ZARN_EIO},
  };
  for (const Case& k : cases) {
    SetUp();
    k.spoil(*this);
    EXPECT_EQ(rider_load_step_wait(rider.get(), fs, &step, &done, &res), k.code) << k.name;
    // A refused step must not leave a load context behind, since a later step would be compared
    // with it.
    EXPECT_EQ(rider->load.load_context_set, 0) << k.name;
    EXPECT_EQ(waits, 0) << k.name;
  }
  SetUp();
  // State 7 counts as loaded: the step stores its context, reports done and returns without
  // waiting.
  rider->lifecycle.load_state = 7;
  EXPECT_EQ(rider_load_step_wait(rider.get(), fs, &step, &done, &res), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(waits, 0) << "a loaded rider does not wait";
  EXPECT_EQ(rider->load.file_service, fs);
  // A second address stands for a different file service. The context stored by the previous call
  // stays bound to the first one, so this step is refused.
  int other = 0;
  EXPECT_EQ(rider_load_step_wait(rider.get(), (FileService*)&other, &step, &done, &res), ZARN_EBUSY)
      << "a load context of another file service";
}

}  // namespace

namespace {

TEST_F(Selection, PortBindChecksTheModuleTheSlotAndTheArguments) {
  static int refused;
  // Assigned apart from the declaration because a static is initialised once per process, while
  // the test can run repeatedly.
  refused = 0;
  // The table is already installed, so this and the next two assignments rely on the roster
  // reading entries through the installed address at call time.
  ops.bindings_refused = [](void*, GameModule*) { return refused; };
  static int world, owner_runs;
  owner_runs = 0;
  ops.services = [](void*, GameplayContext*, RiderRosterServices* out) -> int {
    out->world_holder = out->render_settings = out->draw_context = &world;
    return 0;
  };
  ops.run_on_owner = [](void*, void*, void (*fn)(void*), void* data, int32_t*) {
    owner_runs++;
    // Runs the request at once on the calling thread, so its effects are complete when the bind
    // call continues.
    fn(data);
    return 1;
  };
  std::unique_ptr<GameplayContext> gameplay{new GameplayContext()};
  rider->embedded.params.gameplay = gameplay.get();
  RiderProfileFixture f = rider_profile_build();
  seat(&f, 1, {.port = 2, .character = 3, .scheme = 1});
  rider->embedded.kind = RIDER_KIND_HUMAN;
  std::unique_ptr<InputMapSet> set{new InputMapSet()};
  struct Case {
    // A refusal of 1 becomes ENOTSUP, while another non-zero answer such as 5 is handed back as it
    // is.
    const char* name;
    int refuse;
    // The seated player has pad 2 and scheme 1. Pad 4 is both out of range and not the player's,
    // and expects ERANGE, so the range is checked before the match; pad 1 is in range but not the
    // player's, and expects EBUSY.
    uint32_t pad, scheme;
    int code;
  } cases[] = {
      {"module refuses", 1, 2, 1, ZARN_ENOTSUP}, {"module's code", 5, 2, 1, 5},
      {"pad 4", 0, 4, 1, ZARN_ERANGE},           {"scheme 2", 0, 2, 2, ZARN_ERANGE},
      {"another pad", 0, 1, 1, ZARN_EBUSY},      {"another scheme", 0, 2, 0, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    refused = c.refuse;
    EXPECT_EQ(rider_port_bind(rider.get(), set.get(), c.pad, c.scheme), c.code) << c.name;
    EXPECT_EQ(rider->load.input_map_set, nullptr) << c.name;
  }
  refused = 0;
  // The slot's own pad and scheme reach the set, which is not bound here.
  EXPECT_EQ(owner_runs, 0) << "refused before the owner request";
  EXPECT_EQ(rider_port_bind(rider.get(), set.get(), 2, 1), ZARN_ENODATA);
  EXPECT_EQ(owner_runs, 1) << "the port is borrowed on the owner";
  EXPECT_EQ(rider->select.port_binding, nullptr);
  // The failure comes after the port was borrowed on the owner, and still nothing may stay
  // attached to the rider.
  EXPECT_EQ(rider->load.input_map_set, nullptr);
  EXPECT_EQ(rider_port_bind(rider.get(), nullptr, 2, 1), ZARN_EINVAL);
  // Set by hand to imitate a binding already held, then cleared again so that the missing
  // selection is the sole reason for the last refusal.
  rider->load.input_map_set = set.get();
  EXPECT_EQ(rider_port_bind(rider.get(), set.get(), 2, 1), ZARN_EBUSY) << "a binding held";
  rider->load.input_map_set = nullptr;
  rider->select.selection = -1;
  EXPECT_EQ(rider_port_bind(rider.get(), set.get(), 2, 1), ZARN_EINVAL);
}

}  // namespace

namespace {

TEST_F(Selection, SoundRefsNeedAUsableRiderWithItsScope) {
  void *system = nullptr, *voice = nullptr, *request = nullptr, *scope = nullptr;
  EXPECT_EQ(rider_sound_refs_get(rider.get(), &system, &voice, &request, &scope), ZARN_ENODATA);
  int sound = 0;
  rider->embedded.params.sound_system = &sound;
  EXPECT_EQ(rider_sound_refs_get(rider.get(), &system, &voice, &request, &scope), ZARN_ENODATA)
      << "the scope is not set up";
  // Completes the scope by hand: the initialised flag and the pointer back to the same rider.
  RiderScope* s = rider_scope_of(rider.get());
  s->initialised = 1;
  s->rider = rider.get();
  ASSERT_EQ(rider_sound_refs_get(rider.get(), &system, &voice, &request, &scope), 0);
  EXPECT_EQ(system, &sound);
  EXPECT_EQ(voice, rider->embedded.voice_ref);
  EXPECT_EQ(request, rider->embedded.sound_request);
  EXPECT_EQ(scope, s);
  EXPECT_EQ(rider_sound_refs_get(rider.get(), nullptr, &voice, &request, &scope), ZARN_EINVAL);
  // The references are all still present, so this refusal comes from the teardown phase alone.
  rider->life.teardown_phase = 3;
  EXPECT_EQ(rider_sound_refs_get(rider.get(), &system, &voice, &request, &scope), ZARN_ECANCELED);
}

}  // namespace

namespace {

TEST_F(Selection, RaceEntriesApplyTheSlotAndTheEventStartValues) {
  // The race session reaches riders through a table of function pointers. It is filled by the
  // roster here and called directly, with a null context.
  RaceSessionOps race = {};
  rider_roster_race_ops_fill(&race);
  RiderProfileFixture f = rider_profile_build();
  seat(&f, 2, {.character = 4});
  RaceSession session;
  rider->links.race_session = &session;
  inputs.course_class = 2;
  RiderStartEntry e[3] = {{0, 11, 5}, {2, 22, 9}, {8, 33, 7}};
  memcpy(inputs.entries, e, sizeof e);
  Rider* r = rider.get();
  ASSERT_EQ(race.rider_selection_apply(nullptr, r, 2), 0);
  EXPECT_EQ(f.session->loadout[0][4][0], 35) << "the attribute level of the course class";
  EXPECT_EQ(r->ground.boost_mode, 3);
  EXPECT_EQ(r->ground.start_delay, 2) << "the latest time less the shared one";
  EXPECT_EQ(race.rider_selection_apply(nullptr, r, 3), ZARN_EINVAL) << "another slot than the rider's";
  inputs.entries_answer = ZARN_ENOTSUP;
  EXPECT_EQ(race.rider_selection_apply(nullptr, r, 2), ZARN_ENOTSUP);
  // Restored so that the next refusal is caused by the rider's kind and not by the entries.
  inputs.entries_answer = 0;
  EXPECT_EQ(race.rider_selection_apply_human(nullptr, r, 0), ZARN_EINVAL) << "a computer rider";

  r->embedded.kind = RIDER_KIND_HUMAN;
  TrickFeedback* tf = nullptr;
  ASSERT_EQ(trick_feedback_create(&tf), 0);
  r->attached.trick_feedback = tf;
  ASSERT_EQ(race.rider_selection_apply_human(nullptr, r, 1), 0);
  EXPECT_EQ(r->ground.attribute_row, 1) << "player 1's own flags";
  EXPECT_EQ(tf->carried_score, 22);
  // Entry 2 is the shared one, so 0 and 1 are the indexes that name a player.
  EXPECT_EQ(race.rider_selection_apply_human(nullptr, r, 2), ZARN_EINVAL);
  EXPECT_EQ(race.rider_selection_apply(nullptr, r, 2), ZARN_EINVAL) << "a human rider";
  trick_feedback_destroy(&tf);
  r->attached.trick_feedback = nullptr;

  // Values from -1 to 5 are accepted. The rows depend on their order: 5 is stored by the second,
  // and the two refused values after it must leave it in place.
  const struct {
    int32_t value;
    int code;
    int32_t kept;
  } selections[] = {{-1, 0, -1}, {5, 0, 5}, {6, ZARN_ERANGE, 5}, {-2, ZARN_ERANGE, 5}};
  for (const auto& c : selections) {
    EXPECT_EQ(race.rider_second_selection_set(nullptr, r, c.value), c.code) << c.value;
    EXPECT_EQ(r->select.second_selection, c.kept) << c.value;
  }
  EXPECT_EQ(race.rider_index_flag_set(nullptr, r, 4), 0);
  EXPECT_EQ(r->select.index_flag, 4);
  r->select.standing_weight = 0.7f;
  EXPECT_EQ(race.rider_standing_weight_clear(nullptr, r), 0);
  EXPECT_EQ(r->select.standing_weight, 0.0f);

  // A computer rider begins from the set-up's decision state, whatever an earlier race left.
  AiRiderState* ai = ai_state(r);
  ai->speed_factor = 0.25f;
  ai->rival_slot = 3;
  ASSERT_EQ(race.rider_computer_begin(nullptr, r), 0);
  EXPECT_EQ(ai->speed_factor, 1.0f);
  EXPECT_EQ(ai->rival_slot, -1);

  RacePositionTracker tracker = {};
  EXPECT_EQ(race.rider_position_tracker_attach(nullptr, r, nullptr), ZARN_EINVAL);
  // An arbitrary code, used to show that the tracker's own answer is passed on unchanged.
  inputs.tracker_answer = 28;
  EXPECT_EQ(race.rider_position_tracker_attach(nullptr, r, &tracker), 28) << "a full tracker";
  EXPECT_EQ(inputs.tracked, r);

  RiderPoseParts parts = {};
  EXPECT_EQ(race.rider_pose_parts(nullptr, r, &parts), ZARN_ENODATA) << "no control record";
  std::unique_ptr<RiderControl> control(new RiderControl());
  int model = 0, player = 0;
  control->rider = r;
  control->model = (ModelInstance*)&model;
  control->anim_player = &player;
  // The rider borrows the control record, which the local unique_ptr owns, so the pointer is
  // cleared again further down.
  r->attached.control = control.get();
  ASSERT_EQ(race.rider_pose_parts(nullptr, r, &parts), 0);
  EXPECT_EQ(parts.session, &session);
  EXPECT_EQ(parts.model, (void*)&model);
  EXPECT_EQ(parts.anim_player, (void*)&player);

  // The roster's own table gives a computer rider the computer controller through its
  // control record.
  const RiderRosterOps* roster = rider_roster_ops_unbuilt();
  RiderBody body = {};
  body.human = 1;
  control->body = &body;
  // Called from the unbuilt table because the fixture's copy replaces this entry with a counter.
  // The body starts as human, so the 0 checked below proves that the install changed it.
  ASSERT_EQ(roster->computer_controller_install(roster->context, r), 0);
  EXPECT_EQ(r->links.controller, &COMPUTER_RIDER_CONTROLLER);
  EXPECT_EQ(body.human, 0);
  r->attached.control = nullptr;
  r->links.controller = nullptr;
  EXPECT_EQ(roster->computer_controller_install(roster->context, r), ZARN_EINVAL) << "no control record";

  // A rider that never went through rider_record_init. The race entries must recognise this and
  // refuse it.
  Rider foreign = {};
  // These two entries share one signature, which lets them sit in a single list; the ones below
  // take no value and are called separately.
  for (auto entry : {race.rider_index_flag_set, race.rider_second_selection_set})
    EXPECT_EQ(entry(nullptr, &foreign, 0), ZARN_EINVAL);
  EXPECT_EQ(race.rider_standing_weight_clear(nullptr, &foreign), ZARN_EINVAL);
  EXPECT_EQ(race.rider_computer_begin(nullptr, &foreign), ZARN_EINVAL);
}

}  // namespace
