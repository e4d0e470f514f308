// Opening and closing a view over a gameplay of the chase rig's rider: the sources it makes,
// the three ports it borrows, and a close after any failed step freeing everything.
#include <gtest/gtest.h>

#include "tests/support/camera_open_rig.h"

namespace {

using namespace open_rig;

TEST(CameraViewOpen, OpensOnTheShotControllerAndClosesClean) {
  OpenRig rig;
  ASSERT_EQ(0, rig.open());
  EXPECT_EQ(2, rig.view.source_kind);
  EXPECT_EQ(1u, rig.view.initialised);
  ASSERT_NE(nullptr, rig.view.fixed);
  EXPECT_EQ(rig.view.stack, &rig.view.fixed->stack);
  ASSERT_EQ(1, rig.view.stack->count);
  EXPECT_EQ('Q', camera_mode_code(rig.view.stack->head->mode));
  ASSERT_NE(nullptr, rig.view.shot_controller);
  EXPECT_EQ(rig.g.get(), rig.view.shot_controller->snowfall);
  EXPECT_EQ(&rig.view, rig.set.views[0]);
  EXPECT_EQ(rig.view.shot_controller, rig.set.shot_controllers[0]);
  EXPECT_EQ(0u, rig.view.core.chase.needs_restart) << "the chase is restarted";
  EXPECT_FLOAT_EQ(0.9f, rig.view.params.fov);
  EXPECT_FLOAT_EQ(1.2f, rig.view.params.fov_limit);
  EXPECT_FLOAT_EQ(30.0f, rig.view.params.plane_floor);
  EXPECT_FLOAT_EQ(30000.0f, rig.view.params.far_limit);
  EXPECT_EQ(1.0f, rig.view.last_hit_normal[2]);
  EXPECT_EQ(1u, rig.view.los_first);
  EXPECT_EQ(3, g_borrows);
  EXPECT_EQ(0, g_ports[0]);
  EXPECT_EQ(0, g_ports[2]);
  EXPECT_EQ(22, rig.open()) << "already open";

  ASSERT_EQ(0, camera_view_close(&rig.view));
  EXPECT_EQ(3, g_returns);
  EXPECT_EQ(0u, rig.view.initialised);
  EXPECT_EQ(nullptr, rig.view.fixed);
  EXPECT_EQ(nullptr, rig.view.shot_controller);
  EXPECT_EQ(nullptr, rig.view.script);
  EXPECT_EQ(nullptr, rig.set.views[0]);
  EXPECT_EQ(0, camera_view_close(&rig.view)) << "a closed view";
  EXPECT_EQ(22, camera_view_close(nullptr));
}

TEST(CameraViewOpen, RefusalsBeforeAnythingIsMade) {
  struct Case {
    const char* name;
    void (*arrange)(OpenRig&);
    uint32_t index;
    int want;
  };
  const Case cases[] = {
      {"no module", [](OpenRig& r) { r.g->module = nullptr; }, 0, 22},
      {"no view set", [](OpenRig& r) { r.g->view_set = nullptr; }, 0, 22},
      {"no session", [](OpenRig& r) { r.g->session_link = nullptr; }, 0, 22},
      {"no rider in the player slot", [](OpenRig&) {}, 1, 22},
      {"index 2", [](OpenRig&) {}, 2, 22},
      {"no frame", [](OpenRig& r) { scene_state_free(r.g.get()); }, 0, 120},
  };
  for (const Case& c : cases) {
    OpenRig rig;
    c.arrange(rig);
    EXPECT_EQ(c.want, rig.open(c.index)) << c.name;
    EXPECT_EQ(0u, rig.view.initialised) << c.name;
  }
  OpenRig rig;
  EXPECT_EQ(22, camera_view_open(&rig.view, rig.g.get(), nullptr, (InputMapSet*)&rig.input_set, 0, 1.0f));
  EXPECT_EQ(22, camera_view_open(&rig.view, rig.g.get(), &rig.registry, nullptr, 0, 1.0f));
}

TEST(CameraViewOpen, EveryFailedOpenClosesClean) {
  // A borrow or a run failing at each of the three ports; the close gives back exactly what
  // was borrowed and AddressSanitizer finds nothing left.
  for (int n = 1; n <= 3; n++)
    for (int run = 0; run < 2; run++) {
      OpenRig rig;
      if (run)
        g_fail_run = n;
      else
        g_fail_borrow = n;
      EXPECT_EQ(run ? 5 : 120, rig.open()) << n;
      EXPECT_EQ(0, rig.view.source_kind) << n;
      EXPECT_EQ(n - 1, g_borrows);
      g_fail_run = 0;
      ASSERT_EQ(0, camera_view_close(&rig.view)) << n;
      EXPECT_EQ(n - 1, g_returns) << n;
    }
}

TEST(CameraViewOpen, CloseResumesAFailedReturn) {
  OpenRig rig;
  ASSERT_EQ(0, rig.open());
  g_fail_return = 1;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(16, camera_view_close(&rig.view));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("HUD47_VIEW_CLOSE where=manual_input error=16")) << err;
  EXPECT_EQ(1u, rig.view.initialised);
  ASSERT_EQ(0, camera_view_close(&rig.view));
  EXPECT_EQ(3, g_returns);
}

TEST(CameraViewOpen, CloseLinesAreCappedAtSixteen) {
  // One counter for the process: however many failed closes ran before, twenty more leave
  // at most sixteen lines in all, and the last of them none.
  OpenRig rig;
  ASSERT_EQ(0, rig.open());
  const size_t before = camera_view_close_lines();
  size_t lines = 0, last = 0;
  for (int i = 0; i < 20; i++) {
    g_fail_return = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(16, camera_view_close(&rig.view));
    const std::string err = ::testing::internal::GetCapturedStderr();
    last = 0;
    for (size_t at = err.find("HUD47_VIEW_CLOSE"); at != std::string::npos; at = err.find("HUD47_VIEW_CLOSE", at + 1))
      last++;
    lines += last;
  }
  EXPECT_EQ(16u - before, lines);
  EXPECT_EQ(16u, camera_view_close_lines());
  EXPECT_EQ(0u, last);
  g_fail_return = 0;
  ASSERT_EQ(0, camera_view_close(&rig.view));
}

}  // namespace
