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
  BridgeCallResult out{};
  EngineBridgeHostResult hr{};
  TitleStatus ts{};
  BridgeBindJob job{{bridge_bind_from_worker, 0}, nullptr, {}, {0}};
  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_create(&bridge, title, &out), 1) << out.error;
    ASSERT_EQ(engine_bridge_start_source(bridge, timers, 60, &out), 1) << out.error;
    ts = engine_bridge_request_open(title, &bridge, 1, 16, 100, &hr);
  }));
  ASSERT_EQ(ts.code, TITLE_OK);
  ASSERT_EQ(hr.done, 1) << hr.error;
  job.bridge = bridge;
  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_attach_input(bridge, &out), 1) << out.error;
    ASSERT_EQ(engine_bridge_open_ports(bridge, &out), 1) << out.error;
    ASSERT_TRUE(source_worker_submit(bridge->source_worker, &job.job, &error)) << error;
  }));
  ASSERT_TRUE(drive([&] {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!job.ran.load() && std::chrono::steady_clock::now() < limit) {
      source_worker_service_call(bridge->source_worker, &error);
      std::this_thread::yield();
    }
  }));
  ASSERT_EQ(job.result.ok, 1) << job.result.error;
  bool present = false;
  ASSERT_TRUE(drive([&] {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!present && std::chrono::steady_clock::now() < limit && bridge_consume(bridge, 1)) {
      present = engine_bridge_port_frame(bridge, 0)->count == INPUT_PORT_VALUES;
    }
  }));
  ASSERT_TRUE(present);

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

  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_unbind(bridge, &out), 1) << out.error;
    ASSERT_EQ(engine_bridge_close(bridge, &out), 1) << out.error;
    ts = engine_bridge_request_close(title, &bridge, &hr);
  }));
  ASSERT_EQ(hr.done, 1) << hr.error;
  SourceWorkerErrors detail;
  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_stop_source(bridge, &out, &detail), 1) << out.error;
    ts = engine_bridge_request_destroy(title, &bridge, &hr);
  }));
  EXPECT_EQ(hr.done, 1) << hr.error;
  EXPECT_EQ(bridge, nullptr);
  ASSERT_TRUE(timer_service_destroy(&timers, &error));
}

}  // namespace
