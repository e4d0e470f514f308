// The gameplay module's course entries under the real game loop: the course loads on the
// worker as the module's job, activates, runs five seconds of frames and fixed steps over
// the scripted simulation world, and the final stop retires it through the module close.
// Two runs give the same digest after every step and the same course-side calls.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/course/gameplay_loader.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "tests/support/gameplay_load_doubles.h"
#include "tests/support/gameplay_run_rig.h"

namespace {

// The course entries beside the run rig's scripted ones: the load steps the loader and
// builds the scripted race once the players load has begun; the destroy retires before the rig's world goes.
struct CourseRun {
  GameplayRunRig run;
  GameplayLoadRig load;
  std::unique_ptr<GameplayModuleCourse> record{new GameplayModuleCourse()};
  GameplayModuleNeighbours course{};
  uint32_t retire_calls = 0;
  bool race_built = false;
  inline static CourseRun* g = nullptr;

  static int words(GameplayModuleCourse*, GameplayModule* m, GameplayLoaderBegin* out) {
    CourseRun* r = g;
    r->load.links.context = &m->context;
    r->load.doubles.context = &m->context;
    *out = r->load.begin_words();
    out->context = &m->context;
    // The product's holder is the context's.
    m->context.course_slots.world = r->load.course.doubles.holder;
    return 0;
  }

  CourseRun() {
    g = this;
    record->begin_words = words;
    gameplay_module_course_fill(&course, record.get());
    GameplayModuleNeighbours& n = run.ops;
    n.load_prepare = [](void*, GameplayModule* m) { return g->course.load_prepare(g->course.context, m); };
    n.load_step = [](void*, GameplayModule* m, int32_t* done, GameplayLoadReport* report) {
      int rc = g->course.load_step(g->course.context, m, done, report);
      // The course opens before any race session: the scripted race comes with the players.
      if (rc == 0 && !g->race_built && g->record->loader.phase >= 3) {
        g->run.build_race(m);
        g->race_built = true;
      }
      return rc;
    };
    n.load_complete = [](void*, GameplayModule* m) { return g->course.load_complete(g->course.context, m); };
    n.activation_step = [](void*, GameplayModule* m, int32_t* done) {
      int rc = g->course.activation_step(g->course.context, m, done);
      if (rc == 0 && *done) m->context.current = 3;  // the race is on
      return rc;
    };
    n.context_destroy = [](void*, GameplayModule* m) {
      g->retire_calls++;
      int rc = g->course.context_destroy(g->course.context, m);
      if (rc == ZARN_EBUSY) return rc;
      g->run.destroys++;
      g->run.sim.reset();
      return rc;
    };
  }
  ~CourseRun() { g = nullptr; }
};

TEST(GameplayCourseRun, LoadsOnTheWorkerRunsAndRetiresTwiceAlike) {
  std::vector<uint64_t> digests[2];
  std::vector<std::string> calls[2];
  for (int i = 0; i < 2; ++i) {
    CourseRun r;
    // One rider stays borrowed for the first frames of the close: the close repeats.
    r.load.doubles.busy[GameplayLoadDoubles::check_name(GAMEPLAY_CHECK_RETIRE_IDLE)] = 3;
    r.run.run(5000000000ull);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_GE(r.run.digests.size(), 449u);
    EXPECT_GE(r.run.updates, 299u);
    EXPECT_EQ(r.retire_calls, 4u);
    EXPECT_EQ(r.record->module, nullptr);
    EXPECT_EQ(r.record->loader.phase, 0u);
    EXPECT_EQ(r.load.doubles.still_held(), std::vector<std::string>{});
    EXPECT_EQ(r.load.course.doubles.host_counter, 0u);
    EXPECT_EQ(r.load.course.doubles.archive_cell, nullptr);
    EXPECT_EQ(r.load.course.doubles.claims, r.load.course.doubles.claim_releases);
    digests[i] = r.run.digests;
    calls[i] = r.load.doubles.log;
  }
  EXPECT_EQ(digests[0], digests[1]);
  EXPECT_EQ(calls[0], calls[1]);
}

}  // namespace
