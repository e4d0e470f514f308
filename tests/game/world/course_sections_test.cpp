/*
 * Runs the course section streaming against a scripted streamed world, with releases and the
 * begin, ready and commit of a course switch answered by the rig. A test loads a row, steps the
 * walk, marks requested groups as loaded between steps, and then compares requests, releases and
 * set states with what the row needs. The installed ops are shared state, so the rig puts its own
 * in before init and restores the earlier ones when it goes. Later tests reach the same sections
 * through the entries the game loop uses.
 */
#include "game/world/course_sections.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "game/actors/world_object.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "game/loop/game_module_links.h"
#include "game/world/course_neighbours.h"
#include "game/world/course_sets.h"
#include "game/loop/course_phase_neighbours.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "game/loop/transport_ops.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "game/loop/course_switch.h"
#include "tests/support/course_streamer_double.h"
#include "tests/support/transport_doubles.h"

namespace {

// The codes are pushed in id order, so name n belongs to set n. The rig's group table then maps
// each set to the group of the same number, which is why the tests can use a set id as a group
// index.
std::vector<std::string> all_codes() {
  std::vector<std::string> codes;
  for (uint32_t set = 0; set < COURSE_DATA_SETS; set++) codes.push_back(course_set_code(set));
  return codes;
}

// An active set counts too, because the walk may turn a resident set active before the test looks.
bool resident(const CourseStreaming& s, uint32_t set) {
  return s.state[set] == COURSE_SET_RESIDENT || s.state[set] == COURSE_SET_ACTIVE;
}

// The streaming over a holder whose streamed world has one group per data set (group index
// = set id), a module whose pacer takes the stream rate, and scripted gameplay-side
// releases and game-session answers.
struct SectionsRig {
  // The members point at one another (the holder at the streamer, the pacer at the module, the ops
  // at the rig itself), so a rig has to stay where it was built and must not be copied or moved.
  CourseStreamerDouble streamer{all_codes(), COURSE_DATA_SETS};
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  ModuleLinks links{};
  GameLoop loop{};
  WorldStreamPacer pacer{};
  std::unique_ptr<WorldHolder> holder = std::make_unique<WorldHolder>();
  CourseSetGroups groups{};
  CourseStreaming s{};
  CourseSky* sky = nullptr;

  // Releases: a release finishes after release_calls calls (began on the first).
  uint32_t release_calls = 1;
  // A release can fail in two ways: release_error is reported through the StepResult, release_code
  // is the callback's return value. They are set apart because the streaming must latch either
  // one.
  int32_t release_error = 0;
  int release_code = 0;
  std::vector<int32_t> releases;  // groups whose release began
  // Calls made so far for each group's current release. The count goes back to 0 when a release
  // finishes, so a second release of the same group is recorded as a new one.
  std::vector<uint32_t> release_steps;
  int accept_code = 0;
  int begin_code = 0, ready_code = 0, commit_code = 0;
  int32_t ready = 1;
  int32_t course_id = 0;
  std::vector<uint32_t> begins;
  uint32_t commits = 0;
  CourseSectionsOps ops{};
  const CourseSectionsOps* previous = nullptr;

  SectionsRig() {
    memset((void*)module.get(), 0, sizeof(GameModule));
    loop.step_rate = 60;
    links.loop = &loop;
    module->links = &links;
    module->created = 1;
    pacer.module = module.get();
    // None of the values course_stream_rate gives, so a test can tell an untouched rate from a
    // written one.
    pacer.rate = 12345;
    streamer.world.pacer = &pacer;
    holder->open = 1;
    holder->stream.open = 1;
    holder->stream.world.world = &streamer.world;
    holder->stream.world.table = &streamer.table;
    holder->stream.world.groups = {streamer.names.data(), streamer.names.size()};
    holder->stream.world.initialised = 1;
    release_steps.assign(COURSE_DATA_SETS, 0);
    CourseGroupList list{streamer.names.data(), streamer.names.size()};
    EXPECT_EQ(course_set_groups_build(&groups, &list), 0);
    // The fields are filled by position, so the callbacks must stay in the order the struct
    // declares them. They capture nothing, as plain function pointers require, and find the rig
    // through the context pointer given first.
    ops = {this,
           [](void* c, CourseStreaming*, int32_t g, StepResult* r, uint32_t* began, uint32_t* progress) {
             SectionsRig* rig = (SectionsRig*)c;
             uint32_t& n = rig->release_steps[g];
             // With release_calls at 2, the first call finds n at 0, records the group and leaves
             // n at 1, so the release stays open. The second makes n 2, which reports done, idles
             // the group and resets n.
             if (n++ == 0) rig->releases.push_back(g);
             *began = 1;
             *progress = 1;
             // The error is written on each call, also on one that does not finish the release.
             // This lets a test change the error between two calls of a single release.
             r->error = rig->release_error;
             if (n >= rig->release_calls) {
               r->done = 1;
               rig->streamer.groups[g].state = CourseStreamerDouble::IDLE;
               n = 0;
             }
             return rig->release_code;
           },
           [](void* c, CourseStreaming*, int32_t) { return ((SectionsRig*)c)->accept_code; },
           [](void* c, GameplayContext*, uint32_t row) {
             SectionsRig* rig = (SectionsRig*)c;
             rig->begins.push_back(row);
             return rig->begin_code;
           },
           [](void* c, GameplayContext*, int32_t* ready) {
             *ready = ((SectionsRig*)c)->ready;
             return ((SectionsRig*)c)->ready_code;
           },
           [](void* c, GameplayContext*, uint8_t) {
             ((SectionsRig*)c)->commits++;
             return ((SectionsRig*)c)->commit_code;
           },
           [](void* c, GameplayContext*, int32_t* id) {
             *id = ((SectionsRig*)c)->course_id;
             return 0;
           },
           [](void*, GameplayContext*) { return 0; }};
    // The ops in force before are kept for the destructor, so that one test's callbacks, which
    // hold a pointer to this rig, do not outlive it.
    previous = course_sections_ops_install(&ops);
    EXPECT_EQ(course_sky_open(&sky), 0);
    EXPECT_EQ(course_sections_init(&s, nullptr, holder.get(), &groups, sky), 0);
  }
  // The sky is closed while the holder and the streamer still exist, since the members are
  // destroyed after this body has run.
  ~SectionsRig() {
    course_sky_close(&sky, holder.get());
    course_sections_ops_install(previous);
  }

  // Every requested group finishes loading.
  void stream_in() {
    // Groups nobody asked for stay as they are, so a set can't appear loaded without a request
    // from the walk.
    for (auto& g : streamer.groups)
      if (g.state == CourseStreamerDouble::REQUESTED) g.state = CourseStreamerDouble::LOADED;
  }
  // Steps with the streamed world loading everything asked, until the queue is empty and
  // no switch is pending.
  void settle(int limit = 40) {
    // Loading happens after the step, so a group requested in one step is first seen loaded by the
    // next. A failed ASSERT returns from this helper but not from the test that called it.
    for (int i = 0; i < limit; i++) {
      ASSERT_EQ(course_sections_step(&s), 0) << "step " << i;
      stream_in();
      // An empty queue is not enough: a switch can still wait for its commit, and a walk can have
      // stopped in the middle.
      if (s.head == COURSE_QUEUE_END && s.switch_state == 0 && !s.walking) return;
    }
    FAIL() << "the walk never settled";
  }
  // Both sides are set together, the streaming's own state and the streamer's group, so that the
  // two agree when the next step compares them.
  void make_resident(uint32_t set) {
    s.state[set] = COURSE_SET_RESIDENT;
    streamer.groups[set].state = CourseStreamerDouble::LOADED;
  }
  // Keeps the order of the requests and drops their priorities, so a test can compare the groups
  // alone.
  std::vector<int32_t> requested() const {
    std::vector<int32_t> out;
    for (auto& r : streamer.requests) out.push_back(r.first);
    return out;
  }
};

TEST(CourseSectionsTables, RowsRatesAndNames) {
  const uint8_t* sets = nullptr;
  // The call returns the count and points sets at the row's list. Row 17 lists six sets beginning
  // with its own, row 22 lists just set 49, and row 23 is past the table and gives 0.
  ASSERT_EQ(course_section_listed(17, &sets), 6u);
  EXPECT_EQ(std::vector<uint8_t>(sets, sets + 6), (std::vector<uint8_t>{17, 37, 38, 39, 35, 36}));
  ASSERT_EQ(course_section_listed(22, &sets), 1u);
  EXPECT_EQ(sets[0], 49);
  EXPECT_EQ(course_section_listed(23, &sets), 0u);
  // The variant and the light set go together: 44 pairs with a name in A, 45 with B, 47 with D and
  // 48 with E. Row 22 is the exception, with 49 as both variant and shared set, switch mode 0 and
  // the A lights.
  struct Case {
    uint32_t row;
    int32_t variant, shared, mode;
    const char* lights;
  } cases[] = {{0, 44, 43, 2, "APBR1"}, {4, 48, 43, 2, "EPBR1"},  {5, 44, 43, 3, "APBR1"},
               {7, 48, 43, 3, "EPBR1"}, {8, 44, 43, 4, "APBR1"},  {11, 45, 43, 5, "BPBR1"},
               {14, 44, 43, 6, "APBR1"}, {16, 48, 43, 6, "EPBR1"}, {17, 44, 43, 1, "APBR1"},
               {21, 48, 43, 1, "EPBR1"}, {22, 49, 49, 0, "APBR1"}, {6, 47, 43, 3, "DPBR1"}};
  for (const Case& c : cases) {
    EXPECT_EQ(course_section_variant(c.row), c.variant) << c.row;
    EXPECT_EQ(course_section_shared(c.row), c.shared) << c.row;
    EXPECT_EQ(course_section_switch_mode(c.row), c.mode) << c.row;
    EXPECT_STREQ(course_light_set_name(c.row), c.lights) << c.row;
  }
  EXPECT_EQ(course_section_variant(23), -1);
  // There are five rates, at indexes 0 to 4. Index 5 is past them and gives 0.
  const uint32_t rates[] = {250000, 460800, 819200, 819200, 819200, 0};
  for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(course_stream_rate(i), rates[i]) << i;
  // Variants rank highest at 0.92, the shared set 43 follows at 0.91, and the others checked here,
  // 49 and 0, get 0.9. Set 49 takes the plain priority although it is row 22's variant.
  EXPECT_EQ(course_set_priority(44), 0.92f);
  EXPECT_EQ(course_set_priority(48), 0.92f);
  EXPECT_EQ(course_set_priority(43), 0.91f);
  EXPECT_EQ(course_set_priority(49), 0.9f);
  EXPECT_EQ(course_set_priority(0), 0.9f);
}

TEST(CourseSections, InitChecksTheStreamerAndTheTable) {
  SectionsRig rig;
  // The state before the first load: row 22, no current variant, a settled stream and an empty
  // queue.
  EXPECT_EQ(rig.groups.row, 22);
  EXPECT_EQ(rig.s.current_variant, -1);
  EXPECT_EQ(rig.s.stream_settled, 1);
  EXPECT_EQ(rig.s.head, COURSE_QUEUE_END);
  CourseStreaming again{};
  CourseSetGroups bad = rig.groups;
  // Valid groups run from 0 to COURSE_DATA_SETS - 1, so this is the first number that must be
  // refused.
  bad.group[3] = COURSE_DATA_SETS;  // beyond the streamer's groups
  EXPECT_EQ(course_sections_init(&again, nullptr, rig.holder.get(), &bad, nullptr), ZARN_EINVAL);
  EXPECT_EQ(course_sections_init(&rig.s, nullptr, rig.holder.get(), &rig.groups, nullptr), ZARN_EINVAL) << "in use";
  WorldHolder unset{};
  // A zeroed holder is not open and has no streamed world, so init must refuse it rather than
  // follow its null pointers.
  EXPECT_EQ(course_sections_init(&again, nullptr, &unset, &rig.groups, nullptr), ZARN_EINVAL);
}

// One table of scripted walks: a start (sets made resident), a load, and what the walk
// then asks of the streamed world and the gameplay side.
TEST(CourseSections, ScriptedWalks) {
  struct Case {
    const char* name;
    std::vector<uint32_t> resident;
    std::vector<int32_t> groupless;
    uint32_t row, side;
    std::vector<int32_t> requests;  // in order
    std::vector<int32_t> released;  // sorted
    std::vector<uint32_t> untouched;  // still resident afterwards
    int32_t ready;
  };
  // Set 49 is left out on purpose, so that row 22 still has one set to ask for.
  std::vector<uint32_t> everything;
  for (uint32_t set = 0; set < 49; set++) everything.push_back(set);
  std::vector<int32_t> below_shared;
  for (int32_t set = 0; set < 43; set++) below_shared.push_back(set);
  // Requests come in the order listed sets, variant, shared set: a fresh row 0 asks for 0, 37, 40,
  // then 44, then 43. In the row 1 case the old variant 44 stays, as a plain load drops the sets
  // the row doesn't list but not other variants. A missing group for the shared set still lets the
  // row be ready, while one for a listed set keeps it from ever being so.
  const Case cases[] = {
      {"row 22 asks for 49 and lets 0..42 go", everything, {}, 22, 0, {49}, below_shared, {43, 44, 45, 46, 47, 48}, 1},
      {"a fresh row 0", {}, {}, 0, 0, {0, 37, 40, 44, 43}, {}, {}, 1},
      {"row 1 keeps its sets and drops row 0's", {0, 1, 37, 40, 41, 43, 44}, {}, 1, 0, {45}, {0, 37, 40}, {1, 41, 43, 44}, 1},
      {"a shared set without a group is not waited for", {}, {43}, 0, 0, {0, 37, 40, 44}, {}, {}, 1},
      {"a listed set without a group is never resident", {}, {37, 43}, 0, 0, {0, 40, 44}, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionsRig rig;
    // Done before the load, so the walk meets these sets with no group to request.
    for (int32_t set : c.groupless) rig.groups.group[set] = -1;
    for (uint32_t set : c.resident) rig.make_resident(set);
    ASSERT_EQ(course_sections_load(&rig.s, c.row, c.side, 0), 0);
    EXPECT_EQ(rig.groups.row, (int32_t)c.row);
    rig.settle();
    EXPECT_EQ(rig.requested(), c.requests);
    // Sorted because the order of the releases is not part of what this test fixes, unlike the
    // order of the requests.
    std::vector<int32_t> released = rig.releases;
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, c.released);
    // The variant a walk makes current is activated (2); the rest stay or become 1.
    for (uint32_t set : c.untouched) EXPECT_TRUE(resident(rig.s, set)) << set;
    for (int32_t set : c.requests) EXPECT_TRUE(resident(rig.s, (uint32_t)set)) << set;
    for (int32_t set : c.released) EXPECT_EQ(rig.s.state[set], COURSE_SET_ABSENT) << set;
    // Starts at neither 0 nor 1, so the comparison also shows that the call wrote an answer.
    int32_t ready = -1;
    ASSERT_EQ(course_sections_ready(&rig.s, c.row, &ready), 0);
    EXPECT_EQ(ready, c.ready);
  }
}

TEST(CourseSections, PrioritiesFollowTheSetKind) {
  SectionsRig rig;
  ASSERT_EQ(course_sections_load(&rig.s, 0, 0, 0), 0);
  rig.settle();
  // Row 0 asks for five sets: 0, 37 and 40 at 0.9, the variant 44 at 0.92 and the shared set 43 at
  // 0.91.
  ASSERT_EQ(rig.streamer.requests.size(), 5u);
  for (auto& r : rig.streamer.requests) EXPECT_EQ(r.second, course_set_priority((uint32_t)r.first)) << r.first;
}

TEST(CourseSections, AListedSetWaitingForItsReleaseComesBackWithoutAReload) {
  SectionsRig rig;
  rig.make_resident(0);
  rig.release_calls = 100;  // nothing releases while we look
  ASSERT_EQ(course_sections_load(&rig.s, 1, 0, 0), 0);
  // Loading a row just marks the sets it drops; the release itself is begun by a later step. Set 0
  // can therefore go straight back to resident when row 0 is loaded again, with no request and no
  // release.
  EXPECT_EQ(rig.s.state[0], COURSE_SET_RELEASE_WANTED);
  ASSERT_EQ(course_sections_load(&rig.s, 0, 0, 0), 0);
  EXPECT_EQ(rig.s.state[0], COURSE_SET_RESIDENT);
  rig.release_calls = 1;
  rig.settle();
  EXPECT_EQ(rig.s.state[0], COURSE_SET_RESIDENT);
  for (int32_t g : rig.requested()) EXPECT_NE(g, 0);
  EXPECT_TRUE(std::find(rig.releases.begin(), rig.releases.end(), 0) == rig.releases.end());
}

TEST(CourseSections, ASetStillLoadingWhenItsRowIsLeftIsReleased) {
  SectionsRig rig;
  ASSERT_EQ(course_sections_load(&rig.s, 0, 0, 0), 0);
  ASSERT_EQ(course_sections_step(&rig.s), 0);  // everything of row 0 is requested
  // No group was streamed in after the step, so set 37 is still on its way when row 1, which
  // doesn't list it, is loaded.
  ASSERT_EQ(rig.s.state[37], COURSE_SET_LOADING);
  ASSERT_EQ(course_sections_load(&rig.s, 1, 0, 0), 0);
  EXPECT_EQ(rig.s.state[37], COURSE_SET_RELEASE_WANTED);
  rig.settle();
  EXPECT_TRUE(std::find(rig.releases.begin(), rig.releases.end(), 37) != rig.releases.end());
  EXPECT_EQ(rig.s.state[37], COURSE_SET_ABSENT);
}

TEST(CourseSections, TheFirstReleaseErrorIsTheOneKept) {
  SectionsRig rig;
  // Row 0 doesn't use set 3, so the load marks it for release, and the next step begins that
  // release with the scripted error.
  rig.make_resident(3);
  ASSERT_EQ(course_sections_load(&rig.s, 0, 0, 0), 0);
  rig.release_calls = 2;  // the release stays pending over the quiesce
  rig.release_error = ZARN_EIO;
  // The first of two calls already reports the error, so the step fails while the release is still
  // open, which release_pending shows.
  EXPECT_EQ(course_sections_step(&rig.s), ZARN_EIO);
  EXPECT_EQ(rig.s.release_pending, 1);
  // The quiesce makes the second call, which now reports ZARN_ENOMEM. The result must still be
  // ZARN_EIO, because a later error doesn't replace the one already held.
  rig.release_error = ZARN_ENOMEM;
  StepResult r;
  ASSERT_EQ(course_sections_quiesce(&rig.s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO);
  EXPECT_EQ(rig.s.release_pending, 0);
  rig.release_calls = 1;
  // A release that fails without reporting an error latches its own code.
  rig.release_error = 0;
  rig.release_code = ZARN_EIO;
  // The quiesce cleared the held error, so set 5, unused by row 1, can start a fresh failure.
  rig.make_resident(5);
  ASSERT_EQ(course_sections_load(&rig.s, 1, 0, 0), 0);
  EXPECT_EQ(course_sections_step(&rig.s), ZARN_EIO);
  EXPECT_EQ(rig.s.result.error, ZARN_EIO);
}

TEST(CourseSections, AnotherRowsLoadDuringTheListedStageIsRefused) {
  SectionsRig rig;
  rig.make_resident(0);
  rig.streamer.groups[0].activate_code = ZARN_EBUSY;  // the first listed set's activation stalls
  // Side 1 activates resident listed sets within the load itself, so a stalled activation makes
  // the load return and stay pending at stage 2.
  EXPECT_EQ(course_sections_load(&rig.s, 0, 1, 0), ZARN_EBUSY);
  EXPECT_EQ(rig.s.load_stage, 2);
  // A pending load can be continued only by the same row, side and mode. A change in any one of
  // the three is refused, as are a step, a refresh request, a ready query and a close.
  EXPECT_EQ(course_sections_load(&rig.s, 1, 1, 0), ZARN_EBUSY);
  EXPECT_EQ(course_sections_load(&rig.s, 0, 0, 0), ZARN_EBUSY) << "another side";
  EXPECT_EQ(course_sections_load(&rig.s, 0, 1, 7), ZARN_EBUSY) << "another mode";
  EXPECT_EQ(course_sections_step(&rig.s), ZARN_EBUSY) << "a load is pending";
  EXPECT_EQ(course_sections_refresh_request(&rig.s), ZARN_EBUSY);
  int32_t ready;
  EXPECT_EQ(course_sections_ready(&rig.s, 0, &ready), ZARN_EBUSY);
  EXPECT_EQ(course_sections_close(&rig.s), ZARN_EBUSY);
  // The same request continues where it stopped.
  rig.streamer.groups[0].activate_code = 0;
  // Cleared so that the next check sees just what the resumed load activates: set 0 again, the
  // point where it stopped.
  rig.streamer.activations.clear();
  // No light table on the region record: the side-1 light choice says 120.
  EXPECT_EQ(course_sections_load(&rig.s, 0, 1, 0), ZARN_ENODATA);
  EXPECT_EQ(rig.streamer.activations, (std::vector<int32_t>{0}));
  // The listed stage is now behind it, and the load stays pending at stage 3, where choosing the
  // light failed.
  EXPECT_EQ(rig.s.load_stage, 3);
}

TEST(CourseSections, AnEmptyQueueLeavesTheRateAlone) {
  SectionsRig rig;
  // With nothing queued no walk begins, so the pacer keeps the rig's 12345 over three steps.
  for (int i = 0; i < 3; i++) EXPECT_EQ(course_sections_step(&rig.s), 0);
  EXPECT_EQ(rig.pacer.rate, 12345u);
  EXPECT_FALSE(rig.s.walking);
}

TEST(CourseSections, RateIndexByWhatTheWalkSaw) {
  // A set still loading gives 2 and a wanted switch gives 4, both on side 0, where the side alone
  // would give 3. On side 1 the views decide: 1 when both are active, 0 when one is missing.
  struct Case {
    const char* name;
    uint32_t side;
    bool views;
    bool loading;  // a set still on its way in
    int32_t switch_state;
    int32_t index;
  } cases[] = {
      {"something started", 0, true, true, 0, 2},
      {"activate side, both views", 1, true, false, 0, 1},
      {"activate side, a view missing", 1, false, false, 0, 0},
      {"background side", 0, false, false, 0, 3},
      {"an activate switch wanted", 0, true, false, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SectionsRig rig;
    rig.streamer.views_active = c.views;
    rig.s.side = (uint8_t)c.side;
    // Keeps the wanted switch of the last case from committing in the same step.
    rig.ready = 0;
    rig.s.state[5] = c.loading ? COURSE_SET_LOADING : COURSE_SET_ABSENT;
    rig.streamer.groups[5].state = c.loading ? CourseStreamerDouble::REQUESTED : CourseStreamerDouble::IDLE;
    rig.s.switch_state = c.switch_state;
    // A queue of one, linked by hand: set 5 is both head and tail, and the queued flag and the
    // length must agree with that.
    rig.s.head = rig.s.tail = 5;
    rig.s.queued[5] = 1;
    rig.s.queue_length = 1;
    ASSERT_EQ(course_sections_step(&rig.s), 0);
    // Indexes 2, 3 and 4 share the rate 819200, so the rate alone could not tell these cases
    // apart.
    EXPECT_EQ(rig.s.rate_index, c.index);
    EXPECT_EQ(rig.pacer.rate, course_stream_rate((uint32_t)c.index));
  }
}

TEST(CourseSections, ACourseSwitchBeginsWaitsAndCommits) {
  SectionsRig rig;
  WorldLights lights{};
  // The row's light set sits at index 1, not 0, so a default_index that was never written can't
  // pass for a correct choice.
  const char* names[] = {"XX", "CPBR1", "APBR1"};
  lights.table.count = 3;
  lights.table.names = names;
  lights.table.loaded = 1;
  RegionTable region{};
  region.lights = &lights.table;
  rig.holder->region_node.region = &region;
  rig.course_id = 2;  // row 2's lights: "CPBR1"
  rig.ready = 0;
  ASSERT_EQ(course_sections_load(&rig.s, 2, 1, COURSE_SECTIONS_MODE_TABLE), 0);
  // A side-1 load with the table mode asks for an activating switch, state 3, and takes mode 2
  // from row 2. The next step begins it and moves to 4, and the commit returns it to 0.
  EXPECT_EQ(rig.s.switch_state, 3);
  EXPECT_EQ(rig.s.switch_mode, 2);
  EXPECT_EQ(region.default_index, 1) << "the row's light set";
  // Put back to 0 so that the 1 checked at the end has to come from a second choice made at the
  // commit.
  region.default_index = 0;
  ASSERT_EQ(course_sections_step(&rig.s), 0);
  EXPECT_EQ(rig.begins, (std::vector<uint32_t>{2}));
  EXPECT_EQ(rig.s.switch_state, 4);
  EXPECT_EQ(rig.s.rate_index, 4);
  EXPECT_EQ(rig.s.stream_settled, 0);
  // The sets stream in during these steps, yet nothing is committed: the game session's ready
  // answer, still 0, holds the switch back too.
  for (int i = 0; i < 10 && rig.s.switch_state; i++) {
    rig.stream_in();
    ASSERT_EQ(course_sections_step(&rig.s), 0);
  }
  EXPECT_EQ(rig.commits, 0u) << "not ready yet";
  rig.ready = 1;
  for (int i = 0; i < 10 && rig.s.switch_state; i++) {
    rig.stream_in();
    ASSERT_EQ(course_sections_step(&rig.s), 0);
  }
  EXPECT_EQ(rig.commits, 1u);
  EXPECT_EQ(rig.s.switch_state, 0);
  EXPECT_EQ(rig.s.switch_mode, 0);
  EXPECT_EQ(rig.s.commit_prepared, 0);
  EXPECT_EQ(region.default_index, 1) << "chosen again for the course id at the commit";
}

TEST(CourseSections, ReleaseErrorsAreLatchedUntilTheQuiesce) {
  SectionsRig rig;
  rig.make_resident(3);
  rig.release_error = ZARN_EIO;
  ASSERT_EQ(course_sections_load(&rig.s, 0, 0, 0), 0);
  EXPECT_EQ(course_sections_step(&rig.s), ZARN_EIO);
  // The release itself has ended and no longer fails, but steps go on returning the held error
  // until a quiesce collects it.
  rig.release_error = 0;
  EXPECT_EQ(course_sections_step(&rig.s), ZARN_EIO);
  EXPECT_EQ(course_sections_step(&rig.s), ZARN_EIO);
  StepResult r;
  // The quiesce returns 0 and hands the held error over in the StepResult, clearing its own copy.
  // The walk can then go on, and set 3 ends up absent.
  EXPECT_EQ(course_sections_quiesce(&rig.s, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_EIO);
  EXPECT_EQ(rig.s.result.error, 0);
  rig.settle();
  EXPECT_EQ(rig.s.state[3], COURSE_SET_ABSENT);
}

TEST(CourseSections, BadWalksStopWhereTheyAre) {
  SectionsRig rig;
  ASSERT_EQ(course_sections_load(&rig.s, 0, 0, 0), 0);
  const uint8_t head = rig.s.head;
  // No state has this number, so the walk must stop with its cursor on this set instead of passing
  // over it.
  rig.s.state[head] = 9;
  EXPECT_EQ(course_sections_step(&rig.s), ZARN_ENOTSUP);
  EXPECT_EQ(rig.s.cursor, head);
  rig.s.state[head] = COURSE_SET_LOAD_WANTED;
  // The streaming reads the rig's own table rather than a copy, so this change reaches a walk that
  // has already begun.
  rig.groups.group[head] = COURSE_DATA_SETS + 3;  // stale
  EXPECT_EQ(course_sections_step(&rig.s), ZARN_EINVAL);
  EXPECT_EQ(rig.s.cursor, head);
  EXPECT_TRUE(rig.s.walking);
  // With the entry put right, the walk takes up again from the set it stopped at and can settle.
  rig.groups.group[head] = head;
  rig.settle();
  // Row 23 and side 2 are each one past the valid range. The load answers ZARN_ENOTSUP, but the
  // ready query below answers the same bad row with ZARN_EINVAL.
  EXPECT_EQ(course_sections_load(&rig.s, 23, 0, 0), ZARN_ENOTSUP);
  EXPECT_EQ(course_sections_load(&rig.s, 0, 2, 0), ZARN_ENOTSUP);
  int32_t ready;
  EXPECT_EQ(course_sections_ready(&rig.s, 23, &ready), ZARN_EINVAL);
}

TEST(CourseSections, CloseAndCancelRefuseWhileWorkIsOpen) {
  SectionsRig rig;
  // The blocking fields are set one at a time and cleared again, so each refusal has a single
  // cause.
  rig.s.commit_prepared = 1;
  EXPECT_EQ(course_sections_close(&rig.s), ZARN_EBUSY);
  EXPECT_EQ(course_sections_cancel(&rig.s), ZARN_EBUSY);
  rig.s.commit_prepared = 0;
  rig.s.cancel_block = 1;
  EXPECT_EQ(course_sections_cancel(&rig.s), ZARN_EBUSY);
  rig.s.cancel_block = 0;
  rig.s.switch_state = 1;
  EXPECT_EQ(course_sections_cancel(&rig.s), ZARN_EBUSY);
  rig.s.switch_state = 0;
  EXPECT_EQ(course_sections_cancel(&rig.s), 0);
  // The cancel detaches the record from its table, so the init below is accepted instead of being
  // refused as in use.
  EXPECT_EQ(rig.s.groups, nullptr);
  // Abort of a pending load.
  ASSERT_EQ(course_sections_init(&rig.s, nullptr, rig.holder.get(), &rig.groups, nullptr), 0);
  rig.make_resident(0);
  rig.streamer.groups[0].activate_code = ZARN_EBUSY;
  EXPECT_EQ(course_sections_load(&rig.s, 0, 1, 0), ZARN_EBUSY);
  StepResult r;
  // The abort must name the pending load. Row 1 doesn't match row 0, so it is refused and reports
  // done as 0.
  EXPECT_EQ(course_sections_load_abort(&rig.s, 1, 1, 0, &r), ZARN_EBUSY);
  EXPECT_EQ(r.done, 0u);
  // Cleared by hand so that no activation counts as under way. The abort with the matching row,
  // side and mode then takes the load back to stage 0, and the close is accepted.
  rig.s.activating = 0;
  EXPECT_EQ(course_sections_load_abort(&rig.s, 0, 1, 0, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(rig.s.load_stage, 0);
  EXPECT_EQ(course_sections_close(&rig.s), 0);
}

// A variant refresh gives the variant's sky row its world object and lets the other
// variants go.
TEST(CourseSections, AVariantRefreshSelectsItsSky) {
  SectionsRig rig;
  std::vector<XdbRow> rows(COURSE_DATA_SETS);
  // Row 45 declares one object in the table and has one entry in the world rows below. The sky
  // looks at both, so a test that sets up one without the other gets no object.
  rows[45].pool_sizes[WORLD_POOL_OBJECTS] = 1;
  rig.streamer.table.rows = rows.data();
  WorldObject object{};
  WorldSlotEntry entry{};
  entry.object = &object;
  WorldSlotEntry* entries = &entry;
  WorldSlotTable row45{};
  row45.entries[WORLD_POOL_OBJECTS] = entries;
  row45.counts[WORLD_POOL_OBJECTS] = 1;
  std::vector<WorldSlotTable*> world_rows(COURSE_DATA_SETS, nullptr);
  world_rows[45] = &row45;
  rig.streamer.world.rows = world_rows.data();

  rig.make_resident(44);
  ASSERT_EQ(course_sections_load(&rig.s, 1, 0, 0), 0);  // row 1's variant is 45 (BSKY)
  // A plain load would leave variant 44 resident; the refresh is what makes the walk let the other
  // variants go.
  ASSERT_EQ(course_sections_refresh_request(&rig.s), 0);
  rig.settle();
  rig.settle();
  EXPECT_EQ(rig.sky->row, 45);
  EXPECT_EQ(rig.sky->object, &object);
  // The hold on the object is counted on both the object and the holder, and both counts must
  // return to 0 when the sky lets go.
  EXPECT_EQ(object.borrows, 1u);
  EXPECT_EQ(rig.holder->sky, 1u);
  EXPECT_EQ(rig.s.state[44], COURSE_SET_ABSENT) << "the other variant went";
  EXPECT_EQ(rig.s.refresh_wanted, 0);
  EXPECT_EQ(rig.s.current_variant, -1);
  EXPECT_EQ(rig.s.variant_activations, 1u) << "45 came in ahead of the shared set, not as the queue's tail";
  // Another row gives the object back.
  EXPECT_EQ(course_sky_select(rig.sky, rig.holder.get(), -1), 0);
  EXPECT_EQ(object.borrows, 0u);
  EXPECT_EQ(rig.holder->sky, 0u);
  EXPECT_EQ(rig.sky->holder, nullptr);
  // The vectors were declared after the rig and are destroyed before it, so these pointers must be
  // cleared before the rig's destructor closes the sky.
  rig.streamer.table.rows = nullptr;
  rig.streamer.world.rows = nullptr;
}

// A resident variant the walk makes current is counted as activated out of order unless it
// is the queue's last set.
TEST(CourseSections, VariantActivationsCountOnlyOutOfOrder) {
  struct Case {
    std::vector<uint8_t> queue;
    uint32_t counted;
  } cases[] = {{{46}, 0}, {{46, 3}, 1}, {{3, 46}, 0}};
  for (const Case& c : cases) {
    SectionsRig rig;
    rig.make_resident(46);
    // Wanted in each case but queued in just two of them. In the first case set 3 must not be
    // requested, which shows that the walk follows the queue and not the states.
    rig.s.state[3] = COURSE_SET_LOAD_WANTED;
    for (uint8_t set : c.queue) {
      // Appends to a list linked by set id: the new set becomes the end first, then either the
      // head of an empty queue or the successor of the old tail.
      rig.s.next[set] = COURSE_QUEUE_END;
      if (rig.s.tail == COURSE_QUEUE_END)
        rig.s.head = set;
      else
        rig.s.next[rig.s.tail] = set;
      rig.s.tail = set;
      rig.s.queued[set] = 1;
      rig.s.queue_length++;
    }
    ASSERT_EQ(course_sections_step(&rig.s), 0);
    // For the queue 46, 3 the variant is ahead of the tail and counts 1. For 3, 46, and for 46
    // alone, it is the tail and counts 0.
    EXPECT_EQ(rig.s.variant_activations, c.counted) << c.queue.size() << " " << (int)c.queue[0];
    EXPECT_EQ(rig.s.state[46], COURSE_SET_ACTIVE);
    EXPECT_EQ(rig.s.current_variant, 46);
    EXPECT_EQ(rig.s.queued[46], 0);
    // The walk went on past the variant it moved and took set 3 in the same step.
    EXPECT_EQ(rig.requested(), c.queue.size() > 1 ? std::vector<int32_t>{3} : std::vector<int32_t>{});
  }
}

TEST(CourseSky, SelectRefusals) {
  SectionsRig rig;
  std::vector<XdbRow> rows(COURSE_DATA_SETS);
  rows[3].pool_sizes[WORLD_POOL_OBJECTS] = 1;
  rig.streamer.table.rows = rows.data();
  // Rows run from 0 to COURSE_DATA_SETS - 1, and -1 stands for no row.
  EXPECT_EQ(course_sky_select(rig.sky, rig.holder.get(), COURSE_DATA_SETS), ZARN_ERANGE);
  // The table says row 3 has an object, but the streamed world has no rows to take it from.
  EXPECT_EQ(course_sky_select(rig.sky, rig.holder.get(), 3), ZARN_ENODATA) << "no row table";
  rig.holder->closing = 1;
  EXPECT_EQ(course_sky_select(rig.sky, rig.holder.get(), 3), ZARN_ENODATA);
  rig.holder->closing = 0;
  // The refused selections changed nothing, so the sky still has no row.
  EXPECT_EQ(rig.sky->row, -1);
  // The table gives row 2 no objects, so the missing world rows don't matter: the row is taken and
  // the object stays null.
  EXPECT_EQ(course_sky_select(rig.sky, rig.holder.get(), 2), 0) << "a row without objects";
  EXPECT_EQ(rig.sky->row, 2);
  EXPECT_EQ(rig.sky->object, nullptr);
  // Opening refuses a handle that is already set, which keeps an open sky from being overwritten
  // and lost.
  CourseSky* second = rig.sky;
  EXPECT_EQ(course_sky_open(&second), ZARN_EINVAL);
  int course;
  rig.holder->course = &course;
  // The sky can't be closed while the holder has a course. The field is cleared right after, so
  // that the rig's destructor can close it.
  EXPECT_EQ(course_sky_close(&rig.sky, rig.holder.get()), ZARN_EBUSY);
  rig.holder->course = nullptr;
  rig.streamer.table.rows = nullptr;
}

// The game loop's course switch reaches the sections through these entries: they answer
// from the context's course streaming record.
TEST(CourseNeighbours, TheLoopsEntriesDriveTheRealSections) {
  SectionsRig rig;
  std::unique_ptr<CourseStreamingRecord> record = std::make_unique<CourseStreamingRecord>();
  // The record holds its own copy of the table, and its sections must be given that copy: later
  // row changes are checked on record->groups, not on the rig's table.
  record->groups = rig.groups;
  ASSERT_EQ(course_sections_init(&record->sections, nullptr, rig.holder.get(), &record->groups, nullptr), 0);
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  TravelOps travel{};
  course_travel_entries_fill(&travel);
  GameplayNeighbourOps play{};
  course_gameplay_entries_fill(&play);
  CoursePhaseNeighbours phase{};
  course_phase_entries_fill(&phase);

  TravelStreamingWords w{};
  // The entries take their state from the context's streaming pointer, so they answer ZARN_ENODATA
  // until it is set, whatever the first argument.
  EXPECT_EQ(travel.streaming_read(nullptr, g.get(), &w), ZARN_ENODATA) << "no streaming record";
  int32_t words[9] = {};
  EXPECT_EQ(play.course_streaming_words(nullptr, g.get(), words), ZARN_ENODATA);
  EXPECT_EQ(play.sound_world_update(nullptr, g.get(), 0), ZARN_ENODATA);
  g->streaming = record.get();

  // A background load with the row's switch mode asks for the course switch.
  ASSERT_EQ(travel.sections_load(nullptr, g.get(), 3, 0, COURSE_SECTIONS_MODE_TABLE), 0);
  ASSERT_EQ(travel.streaming_read(nullptr, g.get(), &w), 0);
  EXPECT_EQ(w.switch_requested, 1);
  EXPECT_EQ(w.course_id, 3);
  EXPECT_EQ(w.mode, 2u);
  EXPECT_EQ(w.busy, 0);
  ASSERT_EQ(play.course_streaming_words(nullptr, g.get(), words), 0);
  EXPECT_EQ(words[6], 1) << "switch wanted";
  EXPECT_EQ(words[7], 3);
  int32_t loaded = -1;
  ASSERT_EQ(travel.sections_ready(nullptr, g.get(), 3, &loaded), 0);
  EXPECT_EQ(loaded, 0);
  rig.ready = 1;
  // A fixed number of steps in place of settle, which steps the rig's own streaming and not the
  // record's. A begun background switch also stays pending, so waiting for state 0 would not end.
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(course_sections_step(&record->sections), 0);
    rig.stream_in();
  }
  EXPECT_EQ(rig.begins, (std::vector<uint32_t>{3}));
  ASSERT_EQ(travel.sections_ready(nullptr, g.get(), 3, &loaded), 0);
  EXPECT_EQ(loaded, 1);
  // Another course while a switch is under way is reported, not started.
  record->sections.switch_state = 2;
  int32_t started = -1, other = -1, busy = -1;
  ASSERT_EQ(travel.streaming_start(nullptr, g.get(), 5, &started, &other, &busy), 0);
  EXPECT_EQ(started, 0);
  EXPECT_EQ(other, 1);
  record->sections.switch_state = 0;
  ASSERT_EQ(travel.streaming_start(nullptr, g.get(), 5, &started, &other, &busy), 0);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(record->groups.row, 5);
  StepResult r;
  EXPECT_EQ(travel.sections_finish_pending(nullptr, g.get(), &r), 0);
  EXPECT_EQ(r.done, 1u);
  // Marked busy by hand to show that completing the sections clears the flag as well as reporting
  // done.
  record->section_busy = 1;
  EXPECT_EQ(travel.sections_complete(nullptr, g.get(), 5, 0, COURSE_SECTIONS_MODE_TABLE, &r), 0);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(record->section_busy, 0);
  EXPECT_EQ(travel.streaming_cancel(nullptr, g.get()), 0);
  EXPECT_EQ(phase.sections_refresh_request(nullptr, g.get()), 0);
  EXPECT_EQ(record->sections.refresh_wanted, 1);
  // The sound world update goes to the holder's streamed world.
  g->course_slots.world = rig.holder.get();
  // Set before the update so that the call goes through to the streamer, whose counter then shows
  // a single update.
  rig.holder->stream.world.views_ready = 1;
  EXPECT_EQ(play.sound_world_update(nullptr, g.get(), 1), 0);
  EXPECT_EQ(rig.streamer.updates, 1u);
}

// The loop's state 11 over the real sections: a background request of row 9 asks for the
// course switch, the frame waits for the row's sets, takes the course over with an
// activating load, and the next steps commit the switch with the row's light set.
TEST(CourseNeighbours, StateElevenSwitchesTheCourseOverTheRealSections) {
  SectionsRig rig;
  WorldLights lights{};
  const char* names[] = {"APBR1", "BPBR1", "CPBR1"};
  lights.table = {3, nullptr, names, nullptr, 1};
  RegionTable region{};
  region.lights = &lights.table;
  rig.holder->region_node.region = &region;
  // The commit chooses the lights by this course id, so it must match the row being loaded.
  rig.course_id = 9;
  std::unique_ptr<CourseStreamingRecord> record = std::make_unique<CourseStreamingRecord>();
  record->groups = rig.groups;
  ASSERT_EQ(course_sections_init(&record->sections, nullptr, rig.holder.get(), &record->groups, nullptr), 0);
  CourseStreaming& s = record->sections;

  TransportRig r;
  course_travel_entries_fill(&r.travel);
  GameplayContext* c = r.ctx();
  c->streaming = record.get();
  c->state_valid = 1;
  c->current = 11;
  r.distance = 20000.0f;
  EXPECT_EQ(gameplay_state11_frame(c), 0) << "no switch requested";

  ASSERT_EQ(course_sections_load(&s, 9, 0, COURSE_SECTIONS_MODE_TABLE), 0);
  // A background load asks with state 1, where an activating one asks with 3. The steps take it to
  // 2 and no further, because the commit needs an activating load to take it over.
  EXPECT_EQ(s.switch_state, 1);
  rig.ready = 0;
  ASSERT_EQ(gameplay_state11_frame(c), 0);
  EXPECT_EQ(c->stream_step, 0u) << "the row's sets are not in yet";
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(course_sections_step(&s), 0);
    rig.stream_in();
  }
  EXPECT_EQ(rig.begins, (std::vector<uint32_t>{9}));
  EXPECT_EQ(s.switch_state, 2);

  // The sets are in now, so this frame makes the activating load itself and the switch goes from 2
  // to 4 without being begun again.
  ASSERT_EQ(gameplay_state11_frame(c), 0);
  EXPECT_EQ(c->stream_step, 2u);
  EXPECT_EQ(c->streamed_course, 9);
  EXPECT_EQ(s.switch_state, 4) << "the activating load took the begun switch over";
  EXPECT_EQ(region.default_index, 2) << "row 9's light set";
  // Set 9 and 30 are listed by row 9, 46 is its variant and 43 the shared set. Each must be
  // active, not merely resident, once the course is taken over.
  for (uint8_t set : {9, 30, 46, 43}) EXPECT_EQ(s.state[set], COURSE_SET_ACTIVE) << (int)set;

  rig.ready = 1;
  // Nothing is streamed in here, since the sets are already loaded and the commit waits just for
  // the ready answer.
  for (int i = 0; i < 5 && s.switch_state; i++) ASSERT_EQ(course_sections_step(&s), 0);
  EXPECT_EQ(rig.commits, 1u);
  EXPECT_EQ(s.switch_state, 0);
  TravelStreamingWords w{};
  ASSERT_EQ(r.travel.streaming_read(nullptr, c, &w), 0);
  EXPECT_EQ(w.switch_requested, 0);
}

}  // namespace
