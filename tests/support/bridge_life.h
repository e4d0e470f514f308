// An engine bridge's whole life with the test thread as the host thread: the real title
// host over a window session on the render core and swapchain doubles, an SDL virtual
// controller, and an engine thread that the host pumps for (drive). A process has one host
// thread, so a test program using this fixture holds only such tests.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>

#include "enginehost/bridge/engine_bridge.h"
#include "tests/support/bridge_rig.h"
#include "enginehost/title/title_host.h"
#include "tests/support/present_doubles.h"
#include "tests/support/render_core_double.h"
#include "tests/support/session_rig.h"
#include "tests/support/thread_runner.h"
#include "tests/support/virtual_pad.h"

struct BridgeLife : ::testing::Test {
  PlainWindowScope windows;
  SwapchainDoubleScope swapchain;
  RenderDoubleScope render;
  HostSessionConfig session = session_config(2, 8);
  TitleHost* title = nullptr;
  ThreadRunner engine;
  VirtualPad pad;

  void SetUp() override;
  void TearDown() override;
  // One main-loop pass of the title host.
  void pass();
  // Runs fn on the engine thread while the host pumps.
  bool drive(std::function<void()> fn);

  // On the engine thread: attaches the bridge's input, opens its ports and submits `job` to
  // bind it from the source worker, then services the worker until the job ran (for at
  // most `seconds`). A fatal failure when a step fails; the job's result is the caller's.
  void bind_input(EngineBridge* bridge, BridgeBindJob* job, int seconds);
  // Steps the bridge until port 0 holds a whole frame (for at most `seconds`); true when it
  // did.
  bool port_present(EngineBridge* bridge, int seconds);
  // A bridge created over `timers`, opened with input, bound by `job` and the pad present
  // on port 0; a fatal failure when a step fails.
  void open_live(EngineBridge** bridge, TimerService* timers, BridgeBindJob* job);
  // Unbinds, closes, stops and destroys what open_live made.
  void close_live(EngineBridge** bridge);
};
