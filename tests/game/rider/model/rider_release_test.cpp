/*
 * Tests releasing a rider's graphics part in steps that can stop and be resumed. A table of stub
 * steps writes one word per call into g_log, so the order of calls can be compared as a string.
 * rider_graphics_release keeps its phase in the rider, answers 16 when it must be called again,
 * and reports errors through StepResult once done. The globals steer the stubs, and Logged resets
 * them and installs the table for a test's scope.
 */
#include "game/rider/model/rider_release.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/support/rider_builder.h"

namespace {

std::string g_log;
int g_handle_passes = 1;  // passes the model handle takes to finish
int g_tracker_code = 0;
int g_handle_error = 0;

int handle_release(Rider*, StepResult* s) {
  g_log += "handle ";
  s->error = g_handle_error;
  // With g_handle_passes at 2 the first call leaves done at 0 and the second sets it.
  s->done = --g_handle_passes <= 0;
  return 0;
}
int loader_close(Rider*, StepResult* s) {
  g_log += "loader ";
  s->done = 1;
  return 0;
}
template <char C>
int call(Rider*) {
  g_log += C;
  g_log += ' ';
  return 0;
}
int tracker(Rider* r, void* t) {
  g_log += "tracker ";
  // A refusal returns before the record is cleared, so the next call still finds something to
  // release.
  if (g_tracker_code) return g_tracker_code;
  EXPECT_EQ(t, &g_log);
  r->attached.position_record = nullptr;
  return 0;
}
int texture(Rider*, StepResult* s) {
  g_log += "texture ";
  s->done = 1;
  return 0;
}
const RiderGraphicsReleaseOps kLogged = {handle_release, loader_close, call<'s'>, call<'m'>, tracker, call<'f'>,
                                         call<'c'>,      call<'n'>,    call<'h'>, call<'a'>, call<'o'>, texture};

struct Logged {
  Logged() {
    g_log.clear();
    g_handle_passes = 1;
    g_tracker_code = 0;
    g_handle_error = 0;
    rider_graphics_release_ops_install(&kLogged);
  }
  // A null table puts the default one back, so later tests do not run the stubs.
  ~Logged() { rider_graphics_release_ops_install(nullptr); }
};

// Its address just gives the rider non-null pointers; the stubs do not read through them.
int g_cell;

RiderHandle graphics_rider() {
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  r->lifecycle.graphics_present = 1;
  // The model, position_record, binding_owner and a skin_texture_slot other than -1 are what make
  // the handle, tracker, a and texture steps run.
  r->visuals.model = &g_cell;
  r->attached.position_record = &g_cell;
  r->attach.binding_owner = &g_cell;
  r->draw.draw_context = &g_cell;
  r->draw.skin_texture_slot = 4;
  r->select.reset_pending = 1;
  r->skeleton.assembled = 1;
  r->skeleton.bones[3] = 9;
  return r;
}

TEST(RiderGraphicsRelease, PhasesInOrderAndEverythingCleared) {
  Logged ops;
  RiderHandle r = graphics_rider();
  r->lifecycle.load_error = 7;
  r->lifecycle.load_error2 = 9;
  // This 11 shows up in neither result: res gets the 7 and the 9 set above.
  r->draw.skin_texture_error = 11;
  StepResult res = {};
  ASSERT_EQ(rider_graphics_release(r.get(), &g_log, &res), 0);
  EXPECT_EQ(g_log, "handle loader s m tracker f c n h a o texture ");
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error, 7);
  EXPECT_EQ(res.error2, 9);
  EXPECT_EQ(r->lifecycle.graphics_present, 0);
  EXPECT_EQ(r->lifecycle.load_error, 0);
  EXPECT_EQ(r->lifecycle.load_error2, 0);
  EXPECT_EQ(r->lifecycle.graphics_release_phase, 0);
  EXPECT_EQ(r->lifecycle.graphics_release_started, 0);
  EXPECT_EQ(r->select.reset_pending, 0);
  EXPECT_EQ(r->skeleton.assembled, 0);
  EXPECT_EQ(r->skeleton.bones[3], 0);
  EXPECT_EQ(r->draw.skin_texture_slot, -1);
  EXPECT_EQ(r->draw.draw_context, nullptr);
  EXPECT_EQ(r->attach.binding_owner, nullptr);
  EXPECT_EQ(r->attached.position_record, nullptr);

  // Released: a second call is done at once without touching anything.
  g_log.clear();
  ASSERT_EQ(rider_graphics_release(r.get(), &g_log, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(g_log, "");
}

TEST(RiderGraphicsRelease, StopsAndResumesWhereItStopped) {
  Logged ops;
  RiderHandle r = graphics_rider();
  StepResult res = {};
  r->select.frame_busy = 1;
  EXPECT_EQ(rider_graphics_release(r.get(), &g_log, &res), 16);
  EXPECT_EQ(res.done, 0u);
  EXPECT_EQ(g_log, "");
  EXPECT_EQ(r->skeleton.assembled, 1) << "nothing released while the frame runs";
  r->select.frame_busy = 0;

  g_handle_passes = 2;
  EXPECT_EQ(rider_graphics_release(r.get(), &g_log, &res), 16);
  // The handle has not finished, so phase 1 calls it again next time. The skeleton is already
  // cleared by then.
  EXPECT_EQ(r->lifecycle.graphics_release_phase, 1);
  EXPECT_EQ(r->skeleton.assembled, 0);
  g_tracker_code = 16;
  EXPECT_EQ(rider_graphics_release(r.get(), &g_log, &res), 16);
  // Phase 3 resumes at s, so s and m run again before the refused tracker and have to stand a
  // repeat. The handle and the loader are not called again.
  EXPECT_EQ(r->lifecycle.graphics_release_phase, 3);
  g_tracker_code = 0;
  ASSERT_EQ(rider_graphics_release(r.get(), &g_log, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(g_log, "handle handle loader s m tracker s m tracker f c n h a o texture ");
}

TEST(RiderGraphicsRelease, LatchTakesTheFirstErrors) {
  Logged ops;
  // With from_second set the 7 is dropped, the 9 moves into error and error2 is 0. The handle's 5
  // is taken when nothing was latched, but does not replace a 7. The call still returns 0, because
  // these errors travel in res.
  struct Case {
    int32_t load_error, from_second, load_error2, handle_error;
    int32_t want1, want2;
  } cases[] = {
      {7, 0, 0, 0, 7, 0},
      {7, 1, 9, 0, 9, 0},  // a second-error failure is not reported as a first error
      {0, 0, 0, 5, 5, 0},
      {7, 0, 9, 5, 7, 9},
  };
  for (const Case& c : cases) {
    RiderHandle r = graphics_rider();
    r->lifecycle.load_error = c.load_error;
    r->lifecycle.load_error_from_second = c.from_second;
    r->lifecycle.load_error2 = c.load_error2;
    g_handle_error = c.handle_error;
    g_handle_passes = 1;
    StepResult res = {};
    ASSERT_EQ(rider_graphics_release(r.get(), &g_log, &res), 0);
    EXPECT_EQ(res.error, c.want1) << c.load_error << " " << c.from_second << " " << c.handle_error;
    EXPECT_EQ(res.error2, c.want2) << c.load_error << " " << c.from_second << " " << c.handle_error;
  }
  StepResult res = {};
  EXPECT_EQ(rider_graphics_release(nullptr, nullptr, &res), 22);
}

TEST(RiderGraphicsRelease, StepsWithNothingToReleaseAreSkipped) {
  Logged ops;
  RiderHandle r = graphics_rider();
  r->visuals.model = nullptr;
  r->attached.position_record = nullptr;
  r->attach.binding_owner = nullptr;
  r->draw.skin_texture_slot = -1;
  StepResult res = {};
  ASSERT_EQ(rider_graphics_release(r.get(), &g_log, &res), 0);
  // The four steps whose field is empty are missing from the log; the others run regardless.
  EXPECT_EQ(g_log, "loader s m f c n h o ");
  EXPECT_EQ(r->draw.draw_context, nullptr);
}

TEST(RiderGraphicsRelease, NeverHadAGraphicsPart) {
  rider_graphics_release_ops_install(nullptr);  // the default table is never reached
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  r->lifecycle.graphics_present = 0;
  StepResult res = {};
  ASSERT_EQ(rider_graphics_release(r.get(), nullptr, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error, 0);
}

}  // namespace
