/*
 * Tests setting up a rider's graphics part: start values are written first, then five steps run
 * from a replaceable table. The stub steps log their names and return g_code at the step number in
 * g_fail_at, which lets a test stop the run at a chosen step. SetUp fills the rider with values
 * that differ from the start values, so expect_start_values can tell that each was written.
 * Refused calls leave the rider byte for byte as it was.
 */
#include "game/rider/model/rider_setup.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>

#include "gfx/draw/draw_context.h"
#include "tests/support/rider_builder.h"

namespace {

std::string g_log;
// Steps count from 0, nearby, to 4, bind; -1 lets them all succeed.
int g_fail_at = -1;  // the step that fails
int g_code = 0;
// The last pointer passed to nearby or bind, which tells the two apart afterwards.
const void* g_arg = nullptr;

int result(int step) { return step == g_fail_at ? g_code : 0; }
int nearby(void*, Rider*, WorldOctree* o) {
  g_log += "nearby ";
  g_arg = o;
  return result(0);
}
int open(void*, Rider*, RenderSettings*) {
  g_log += "open ";
  return result(1);
}
int init(void*, Rider*) {
  g_log += "init ";
  return result(2);
}
int contacts(void*, Rider* r) {
  g_log += "contacts ";
  EXPECT_EQ(r->ground.sound_cue, 0);  // the flag block is written after the contact list
  return result(3);
}
int bind(void*, Rider*, DrawContext* d) {
  g_log += "bind";
  g_arg = d;
  return result(4);
}
const RiderGraphicsSetupOps kLogged = {nullptr, nearby, open, init, contacts, bind};

struct Setup : ::testing::Test {
  RiderHandle rider = rider_build(0);
  std::unique_ptr<RenderSettings> settings = std::make_unique<RenderSettings>();
  // Raw storage that lends an address for a draw context and an octree; the stubs just compare or
  // store it.
  alignas(16) uint8_t draw[64] = {};
  alignas(16) uint8_t octree[64] = {};

  void SetUp() override {
    g_log.clear();
    g_fail_at = -1;
    g_arg = nullptr;
    rider_graphics_setup_ops_install(&kLogged);
    Rider* r = rider.get();
    // A rider as allocated: the builder's start values undone, junk in the release's words.
    r->lifecycle.graphics_present = 0;
    r->lifecycle.load_error = 7;
    r->lifecycle.load_error2 = 8;
    r->lifecycle.load_error_from_second = 9;
    r->lifecycle.graphics_release_started = 1;
    r->lifecycle.graphics_release_phase = 3;
    r->lifecycle.graphics_release_result.error = 5;
    r->lifecycle.load_state = 4;
    r->lifecycle.init_byte = 0;
    r->lifecycle.init_word = 6;
    r->select.selection = 2;
    r->select.player_index = 1;
    r->ground.words[0] = r->ground.words[1] = 3;
    r->ground.ground_state = 0;
    r->ground.surface_word = 0;
    r->ground.grounded = 0;
    r->ground.sound_cue = 0;
    settings->bound = reinterpret_cast<DrawContext*>(draw);
  }
  void TearDown() override { rider_graphics_setup_ops_install(nullptr); }
  int setup() { return rider_graphics_setup(rider.get(), settings.get(), reinterpret_cast<WorldOctree*>(octree)); }
  void expect_start_values() {
    const Rider* r = rider.get();
    EXPECT_EQ(r->lifecycle.graphics_present, 1);
    // An OR is 0 just when all its parts are, so one check covers three fields.
    EXPECT_EQ(r->lifecycle.load_error | r->lifecycle.load_error2 | r->lifecycle.load_error_from_second, 0);
    EXPECT_EQ(r->lifecycle.graphics_release_started | r->lifecycle.graphics_release_phase, 0);
    EXPECT_EQ(r->lifecycle.graphics_release_result.error, 0);
    EXPECT_EQ(r->ground.words[0], -1);
    EXPECT_EQ(r->ground.words[1], -1);
    EXPECT_EQ(r->lifecycle.load_state, 0);
    EXPECT_EQ(r->lifecycle.init_byte, 1);
    EXPECT_EQ(r->lifecycle.init_word, -1);
    EXPECT_EQ(r->select.selection, -1);
    EXPECT_EQ(r->select.player_index, -1);
    EXPECT_EQ(r->ground.grounded, 1);
    EXPECT_EQ(r->ground.ground_state, 49);
    EXPECT_EQ((uint32_t)r->ground.surface_word, 0xFFFFFFFFu);
  }
};

TEST_F(Setup, WritesTheStartValuesAndRunsEveryStepInOrder) {
  // Failing the last step leaves nothing to skip, so the bind's code can be checked while all five
  // steps still appear in the log.
  g_fail_at = 4;
  g_code = 3;  // the bind's result is the set-up's
  EXPECT_EQ(setup(), 3);
  EXPECT_EQ(g_log, "nearby open init contacts bind");
  EXPECT_EQ(g_arg, draw);
  expect_start_values();
  // The cue is 1 although the bind failed: it depends on contacts succeeding, not on the bind.
  EXPECT_EQ(rider->ground.sound_cue, 1);
}

TEST_F(Setup, ASecondSetUpChangesNothing) {
  ASSERT_EQ(setup(), 0);
  // 4 differs from the start value -1, so writing the start values a second time would show in the
  // byte comparison.
  rider->select.selection = 4;
  auto before = std::make_unique<uint8_t[]>(sizeof(Rider));
  memcpy(before.get(), rider.get(), sizeof(Rider));
  g_log.clear();
  EXPECT_EQ(setup(), 16);
  EXPECT_EQ(g_log, "");
  EXPECT_EQ(memcmp(before.get(), rider.get(), sizeof(Rider)), 0);
}

TEST_F(Setup, RefusalsWriteNothing) {
  auto before = std::make_unique<uint8_t[]>(sizeof(Rider));
  memcpy(before.get(), rider.get(), sizeof(Rider));
  // The required pointers are withheld in turn. The bound draw context counts as one, although it
  // sits inside the settings.
  settings->bound = nullptr;
  EXPECT_EQ(setup(), 22);
  settings->bound = reinterpret_cast<DrawContext*>(draw);
  EXPECT_EQ(rider_graphics_setup(rider.get(), nullptr, reinterpret_cast<WorldOctree*>(octree)), 22);
  EXPECT_EQ(rider_graphics_setup(rider.get(), settings.get(), nullptr), 22);
  EXPECT_EQ(rider_graphics_setup(nullptr, settings.get(), reinterpret_cast<WorldOctree*>(octree)), 22);
  EXPECT_EQ(g_log, "");
  EXPECT_EQ(memcmp(before.get(), rider.get(), sizeof(Rider)), 0);
}

TEST_F(Setup, AFailingStepLeavesTheEarlierOnesAndStops) {
  struct Case {
    int step;
    int code;
    const char* log;
  } cases[] = {
      {0, 132, "nearby "},
      {1, 12, "nearby open "},
      {2, 22, "nearby open init "},
      {3, 28, "nearby open init contacts "},
  };
  for (const Case& c : cases) {
    // Puts the rider back between cases: graphics_present is 1 after the previous one even though
    // a step failed, and a rider already set up is refused with 16.
    SetUp();
    g_fail_at = c.step;
    g_code = c.code;
    EXPECT_EQ(setup(), c.code) << c.step;
    EXPECT_EQ(g_log, c.log);
    expect_start_values();
    EXPECT_EQ(rider->ground.sound_cue, 0) << c.step;
  }
  // No case got as far as bind, so the last pointer is still the octree given to nearby.
  EXPECT_EQ(g_arg, octree);
}

TEST_F(Setup, TheUnbuiltStepsAnswer129AfterTheStartValues) {
  rider_graphics_setup_ops_install(nullptr);
  // Installing null selects the unbuilt table, whose code 129 is passed on like that of a failing
  // step.
  EXPECT_EQ(rider_graphics_setup_ops(), rider_graphics_setup_ops_unbuilt());
  EXPECT_EQ(setup(), 129);
  expect_start_values();
}

}  // namespace
