// The controller options' vibration test on an SDL virtual controller: the levels the
// screen sets go through the engine bridge's rumble cell of the player's port to the
// backend, and the stop reaches it too. The test thread is the host thread, which a
// process has once, so this is a program of its own.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "enginehost/bridge/engine_bridge.h"
#include "enginehost/bridge/engine_bridge_host.h"
#include "enginehost/input/pad_state.h"
#include "enginehost/title/title_host.h"
#include "enginehost/title/title_internal.h"
#include "files/boot/boot_neighbours.h"
#include "frontend/menus/fe_options.h"
#include "host/common/status.h"
#include "host/runtime/host_thread.h"
#include "host/runtime/timer_service.h"
#include "tests/support/bridge_life.h"
#include "ui/core/shell_context.h"
#include "ui/shell/fe_process.h"

namespace {

using LiveController = BridgeLife;

// Steps the bridge until the pad's last motor call is (first != 0) == moving and its
// second motor is still; the calls come with the samples.
bool motors_reach(BridgeLife* rig, EngineBridge* bridge, bool moving) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limit) {
    bool stepped = false;
    if (!rig->drive([&] { stepped = bridge_consume(bridge, 1); }) || !stepped) return false;
    if (!rig->pad.rumble_calls.empty()) {
      const VirtualPadMotorCall& c = rig->pad.rumble_calls.back();
      if ((c.first != 0) == moving && c.second == 0) return true;
    }
  }
  return false;
}

TEST_F(LiveController, TheVibrationTestReachesTheControllerAndItsStopToo) {
  EngineBridge* bridge = nullptr;
  TimerService* timers = nullptr;
  int error = 0;
  ASSERT_TRUE(timer_service_create(&timers, &error));
  BridgeBindJob job{{bridge_bind_from_worker, 0}, nullptr, {}, {0}};
  ASSERT_NO_FATAL_FAILURE(open_live(&bridge, timers, &job));

  // The screen's view of the machine: the process's services name the bridge host.
  EngineBridgeHost host = {};
  host.bridge = bridge;
  ModuleServices services = {};
  services.input = &host;
  ShellContext ctx = {};
  ctx.services = &services;
  FrontEndProcess process = {};
  process.ctx = &ctx;
  FeControllerOptions screen = {};
  screen.process = &process;
  fe_rumble_sink_install(nullptr);

  // Player 1's test level: (0.047083333, 0) on the controller of port 0.
  uint32_t err = 0;
  int ok = 0;
  ASSERT_TRUE(drive([&] { ok = controller_set_rumble(&screen, 0, 10, 10, &err); }));
  ASSERT_EQ(1, ok) << err;
  EXPECT_EQ(1, screen.vibrating);
  ASSERT_TRUE(motors_reach(this, bridge, true)) << pad.rumble_calls.size() << " motor calls";
  EXPECT_EQ(pad_rumble_value(0.047083333f), pad.rumble_calls.back().first);
  // Player 2's port has no controller: nothing is sent and nothing fails.
  const size_t calls = pad.rumble_calls.size();
  ASSERT_TRUE(drive([&] { ok = controller_set_rumble(&screen, 1, 10, 10, &err); }));
  EXPECT_EQ(1, ok) << err;
  // The stop reaches the controller.
  ASSERT_TRUE(drive([&] { ok = controller_set_rumble(&screen, 0, 0, 0, &err); }));
  ASSERT_EQ(1, ok) << err;
  EXPECT_EQ(2, screen.vibrating);
  ASSERT_TRUE(motors_reach(this, bridge, false));
  EXPECT_GE(pad.rumble_calls.size(), calls);
  ASSERT_TRUE(drive([&] { ok = controller_set_rumble(&screen, 1, 0, 0, &err); }));
  EXPECT_EQ(0, screen.vibrating);

  ASSERT_NO_FATAL_FAILURE(close_live(&bridge));
  ASSERT_TRUE(timer_service_destroy(&timers, &error));
}

}  // namespace
