/*
 * Runs the build, teardown and reset of a rider's visuals against a table of eleven fake steps
 * that write to one shared log, so a test can compare the exact order of calls as a string. The
 * fakes read shared globals that make a chosen step refuse with a chosen code. A guard object
 * clears this state and installs the table for the length of a test, then puts the default back.
 * The last test works on the default table and calls two of its steps directly.
 */
#include "game/rider/model/rider_visuals.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/support/rider_builder.h"

namespace {

// A table whose every step logs its build, release and reset and fails where told.
std::string g_log;
// Steps are numbered from 1, so a fail number of 0 matches none. Build and release share the one
// code.
int g_fail_build = 0, g_fail_release = 0, g_fail_code = 0;

template <int N>
int build(Rider*, DrawContext*, const void*) {
  g_log += "b" + std::to_string(N) + " ";
  return N == g_fail_build ? g_fail_code : 0;
}
// The entry is logged before the failure check, so a refusing step still shows: "r5 r4 r3 " ends
// with the release that refused.
template <int N>
int release(Rider*) {
  g_log += "r" + std::to_string(N) + " ";
  return N == g_fail_release ? g_fail_code : 0;
}
template <int N>
int reset(Rider*, DrawContext*, const void*) {
  g_log += "s" + std::to_string(N) + " ";
  return 0;
}
#define STEP(n) {build<n>, release<n>, reset<n>}
const RiderVisualOps kLogged = {{STEP(1), STEP(2), STEP(3), STEP(4), STEP(5), STEP(6), STEP(7), STEP(8), STEP(9),
                                 STEP(10), STEP(11)}};
#undef STEP

struct Logged {
  Logged() {
    g_log.clear();
    g_fail_build = g_fail_release = 0;
    g_fail_code = 0;
    rider_visual_ops_install(&kLogged);
  }
  ~Logged() { rider_visual_ops_install(nullptr); }
};

DrawContext* const kDraw = reinterpret_cast<DrawContext*>(&g_fail_code);  // never read by the logged steps
const int kParams = 0;

TEST(RiderVisuals, BuildCountsPhasesAndTeardownWalksBack) {
  Logged ops;
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  // Filled with a non-zero byte, so the 0 read from trail[100] after the build can only come from
  // the build clearing it.
  memset(r->visuals.trail, 0x5A, sizeof r->visuals.trail);
  ASSERT_EQ(rider_visual_build(r.get(), kDraw, &kParams), 0);
  EXPECT_EQ(g_log, "b1 b2 b3 b4 b5 b6 b7 b8 b9 b10 b11 ");
  EXPECT_EQ(r->visuals.visual_build_phase, 11);
  EXPECT_EQ(r->visuals.trail[100], 0) << "the records start zeroed";
  // A rider already at phase 11 is refused with 16. The phase survives the refusal, as the
  // teardown below still releases all eleven steps.
  EXPECT_EQ(rider_visual_build(r.get(), kDraw, &kParams), 16);
  g_log.clear();
  ASSERT_EQ(rider_visual_teardown(r.get()), 0);
  EXPECT_EQ(g_log, "r11 r10 r9 r8 r7 r6 r5 r4 r3 r2 r1 ");
  EXPECT_EQ(r->visuals.visual_build_phase, 0);

  // A failing step leaves the phase at the last finished one; the teardown starts there.
  g_log.clear();
  g_fail_build = 6;
  g_fail_code = 12;
  EXPECT_EQ(rider_visual_build(r.get(), kDraw, &kParams), 12);
  EXPECT_EQ(r->visuals.visual_build_phase, 5);
  g_log.clear();
  g_fail_release = 3;
  g_fail_code = 16;
  EXPECT_EQ(rider_visual_teardown(r.get()), 16);
  EXPECT_EQ(g_log, "r5 r4 r3 ");
  EXPECT_EQ(r->visuals.visual_build_phase, 3) << "kept at the refusing release";
  g_log.clear();
  // The refusing release kept phase 3, so the next teardown starts at step 3 again and does not
  // run releases 5 and 4 twice.
  g_fail_release = 0;
  ASSERT_EQ(rider_visual_teardown(r.get()), 0);
  EXPECT_EQ(g_log, "r3 r2 r1 ");
  // 12 is past the eleven steps and is refused with 22. The phase is set back by hand so that the
  // two calls after it are judged on their null arguments.
  r->visuals.visual_build_phase = 12;
  EXPECT_EQ(rider_visual_teardown(r.get()), 22);
  r->visuals.visual_build_phase = 0;
  EXPECT_EQ(rider_visual_build(nullptr, kDraw, &kParams), 22);
  EXPECT_EQ(rider_visual_build(r.get(), nullptr, &kParams), 22);
}

TEST(RiderVisuals, ResetNeedsEveryStepAndALocalPlayersView) {
  Logged ops;
  // Player -1 needs no views. Players 0 and 1 clear the marks at their own index, player 1 without
  // views gives 129, and player 2 lies past the two views and gives 34. The two refusals come
  // after the reset steps, since the full log is expected in each case.
  struct Case {
    int32_t player;
    bool views;
    int want;
    int cleared;  // the view whose marks are cleared, -1 none
  } cases[] = {{-1, false, 0, -1}, {0, true, 0, 0}, {1, true, 0, 1}, {1, false, 129, -1}, {2, true, 34, -1}};
  for (const Case& c : cases) {
    RiderHandle r = rider_build(RIDER_KIND_HUMAN);
    r->select.player_index = c.player;
    ASSERT_EQ(rider_visual_build(r.get(), kDraw, &kParams), 0);
    RiderViewMarks views[2];
    memset(views, 0x11, sizeof views);
    g_log.clear();
    EXPECT_EQ(rider_visual_reset(r.get(), kDraw, &kParams, nullptr, c.views ? views : nullptr), c.want)
        << "player " << c.player;
    EXPECT_EQ(g_log, "s1 s2 s3 s4 s5 s6 s7 s8 s9 s10 s11 ");
    // The comparison works both ways: the player's own view has to be zero and the other has to
    // keep its 0x11 fill. With -1 neither may be cleared.
    for (int v = 0; v < 2; v++) EXPECT_EQ(views[v].marks[3] == 0, v == c.cleared) << "player " << c.player << " view " << v;
    ASSERT_EQ(rider_visual_teardown(r.get()), 0);
  }
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  // A failure in the last step leaves phase 10, one short of complete. Reset then refuses before
  // it runs a step, so the log stays empty.
  g_fail_build = 11;
  g_fail_code = 5;
  EXPECT_EQ(rider_visual_build(r.get(), kDraw, &kParams), 5);
  g_log.clear();
  EXPECT_EQ(rider_visual_reset(r.get(), kDraw, &kParams, nullptr, nullptr), 129) << "phase 10";
  EXPECT_EQ(g_log, "");
  ASSERT_EQ(rider_visual_teardown(r.get()), 0);
}

TEST(RiderVisuals, DefaultTableBuildsTheOwnRecordsAndWaitsForTheOthers) {
  rider_visual_ops_install(nullptr);
  // The full build stops at its first step, so the later ones are called by hand. The array counts
  // from 0: steps[7] is the eighth step and steps[6] the seventh.
  const RiderVisualOps* d = rider_visual_ops();
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  EXPECT_EQ(rider_visual_build(r.get(), kDraw, &kParams), 129) << "strands come from scene drawing";
  EXPECT_EQ(r->visuals.visual_build_phase, 0);
  // The records of this library: the pulse values and the anger block.
  ASSERT_EQ(d->steps[7].build(r.get(), kDraw, &kParams), 0);
  float pulse[12];
  memcpy(pulse, r->visuals.pulse + 4, sizeof pulse);
  EXPECT_EQ(pulse[0], 0.5f);
  EXPECT_EQ(pulse[4], 0.7f);
  EXPECT_EQ(pulse[9], 1.0f);
  ASSERT_EQ(d->steps[6].build(r.get(), kDraw, &kParams), 0);
  ASSERT_NE(r->visuals.anger_halos, nullptr);
  // Byte 87 is the last of the 88 filled here, so finding it zero shows that the reset reaches the
  // end of the block.
  memset(r->visuals.anger_halos, 0x33, 88);
  ASSERT_EQ(d->steps[6].reset(r.get(), kDraw, &kParams), 0);
  EXPECT_EQ(static_cast<uint8_t*>(r->visuals.anger_halos)[87], 0);
  EXPECT_EQ(d->steps[6].build(r.get(), kDraw, &kParams), 22) << "made once";
  ASSERT_EQ(d->steps[6].release(r.get()), 0);
  EXPECT_EQ(r->visuals.anger_halos, nullptr);
}

}  // namespace
