// A bridge's whole life between a test engine thread and the host thread, which pumps the
// title host over the real window session as the main loop does: input opens on an SDL
// virtual controller, samples reach the live ports, rumble reaches the controller, and
// everything comes down again through the host requests.
//
// The test thread is the host thread here, and a process has one host thread for good;
// the other bridge tests keep the host on a thread of their own, so these run as a program
// of their own.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "enginehost/bridge/engine_bridge.h"
#include "enginehost/title/title_host.h"
#include "enginehost/title/title_internal.h"
#include "host/common/status.h"
#include "host/runtime/host_thread.h"
#include "host/runtime/timer_service.h"
#include "tests/support/bridge_life.h"

namespace {

using Life = BridgeLife;

TEST_F(Life, FromCreateToDestroyWithSamplesAndRumble) {
  EngineBridge* bridge = nullptr;
  TimerService* timers = nullptr;
  int error = 0;
  ASSERT_TRUE(timer_service_create(&timers, &error));
  BridgeCallResult out{};
  EngineBridgeHostResult hr{};
  TitleStatus ts{};
  BridgeBindJob job{{bridge_bind_from_worker, 0}, nullptr, {}, {0}};

  // Requests refused before anything is sent: bad arguments, or from the host thread.
  ASSERT_TRUE(drive([&] { ASSERT_EQ(engine_bridge_create(&bridge, title, &out), 1) << out.error; }));
  struct Bad {
    uint32_t flag, first, last;
  } bad[] = {{0, 16, 16}, {0, 0, 100}, {2, 16, 100}};
  for (const Bad& b : bad) {
    ASSERT_TRUE(drive([&] { ts = engine_bridge_request_open(title, &bridge, b.flag, b.first, b.last, &hr); }));
    EXPECT_EQ(ts.code, TITLE_BAD_ARGUMENT) << b.flag << " " << b.first << " " << b.last;
  }
  EXPECT_EQ(engine_bridge_request_open(title, &bridge, 1, 16, 100, &hr).code, TITLE_WRONG_THREAD);

  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_start_source(bridge, timers, 60, &out), 1) << out.error;
    ts = engine_bridge_request_open(title, &bridge, 1, 16, 100, &hr);
  }));
  ASSERT_EQ(ts.code, TITLE_OK);
  ASSERT_EQ(hr.done, 1) << hr.error << " device " << hr.device_error << " session " << hr.session.kind;
  EXPECT_EQ(bridge->session_input, 1u);
  EXPECT_NE(engine_bridge_input_mailbox(bridge), nullptr);

  ASSERT_NO_FATAL_FAILURE(bind_input(bridge, &job, 5));
  ASSERT_EQ(job.ran.load(), 1);
  ASSERT_EQ(job.result.ok, 1) << job.result.error;

  // Samples arrive once per tick; the controller reaches port 0.
  ASSERT_TRUE(port_present(bridge, 5));
  InputFrameSet* set = nullptr;
  ASSERT_TRUE(drive([&] { EXPECT_EQ(engine_bridge_acquire_frame_set(bridge, &set), 0); }));
  input_frame_set_release(&set);

  // Rumble from game code reaches the controller with the next samples.
  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_rumble_set(bridge, 0, 1.0f, 0.5f, &out), 1) << out.error;
    EXPECT_TRUE(bridge_consume(bridge, 4));
  }));
  bool rumbled = false;
  for (const VirtualPadMotorCall& c : pad.rumble_calls) rumbled = rumbled || (c.first != 0 && c.second != 0);
  EXPECT_TRUE(rumbled) << pad.rumble_calls.size() << " motor calls";
  ASSERT_TRUE(drive([&] {
    uint32_t cursor = 0;
    EXPECT_EQ(engine_bridge_rumble_stop_all(bridge, &cursor), 0);
    EXPECT_TRUE(bridge_consume(bridge, 4));
  }));
  ASSERT_FALSE(pad.rumble_calls.empty());
  EXPECT_EQ(pad.rumble_calls.back().first, 0u);
  EXPECT_EQ(pad.rumble_calls.back().second, 0u);

  // The host refuses destruction while bound, then while input is open, then while the
  // source runs, and nothing changes.
  ASSERT_TRUE(drive([&] { ts = engine_bridge_request_destroy(title, &bridge, &hr); }));
  EXPECT_EQ(ts.code, TITLE_OK);
  EXPECT_EQ(hr.done, 0);
  EXPECT_EQ(hr.error, ZARN_EBUSY);
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->bound, 1u);
  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_unbind(bridge, &out), 1) << out.error;
    ts = engine_bridge_request_destroy(title, &bridge, &hr);
  }));
  EXPECT_EQ(hr.error, ZARN_EBUSY) << "input open";
  ASSERT_TRUE(drive([&] {
    ts = engine_bridge_request_close(title, &bridge, &hr);
    EXPECT_EQ(hr.error, ZARN_EBUSY) << "close input before the engine side closed";
    ASSERT_EQ(engine_bridge_close(bridge, &out), 1) << out.error;
    ts = engine_bridge_request_close(title, &bridge, &hr);
  }));
  ASSERT_EQ(ts.code, TITLE_OK);
  ASSERT_EQ(hr.done, 1) << hr.error << " session " << hr.session.kind;
  EXPECT_EQ(bridge->session_input, 0u);
  ASSERT_TRUE(drive([&] { ts = engine_bridge_request_destroy(title, &bridge, &hr); }));
  EXPECT_EQ(hr.error, ZARN_EBUSY) << "source running";
  ASSERT_NE(bridge, nullptr);
  SourceWorkerErrors detail;
  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_stop_source(bridge, &out, &detail), 1) << out.error;
    ts = engine_bridge_request_destroy(title, &bridge, &hr);
  }));
  ASSERT_EQ(ts.code, TITLE_OK);
  EXPECT_EQ(hr.done, 1) << hr.error;
  EXPECT_EQ(bridge, nullptr);
  ASSERT_TRUE(timer_service_destroy(&timers, &error));
}

TEST_F(Life, OpenInputIsRefusedOnceSealedWhileTheTeardownRequestsStillRun) {
  EngineBridge* bridge = nullptr;
  BridgeCallResult out{};
  EngineBridgeHostResult hr{};
  TitleStatus ts{};
  ASSERT_TRUE(drive([&] { ASSERT_EQ(engine_bridge_create(&bridge, title, &out), 1) << out.error; }));
  ASSERT_EQ(title_host_close(title).code, TITLE_OK);
  for (int i = 0; i < 16 && title_host_seal(title, 2).code != TITLE_OK; i++) pass();
  ASSERT_EQ(title->sealed, 1u);
  ASSERT_TRUE(drive([&] { ts = engine_bridge_request_open(title, &bridge, 1, 16, 100, &hr); }));
  EXPECT_EQ(ts.code, TITLE_NOT_NOW);
  EXPECT_EQ(hr.done, 0);
  EXPECT_EQ(bridge->host_thread_known, 0u) << "the host side never ran";
  // A closing host still serves the requests that take the bridge down.
  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_close(bridge, &out), 1) << out.error;
    ts = engine_bridge_request_close(title, &bridge, &hr);
    EXPECT_EQ(ts.code, TITLE_OK);
    EXPECT_EQ(hr.done, 1) << hr.error;
    ts = engine_bridge_request_destroy(title, &bridge, &hr);
  }));
  EXPECT_EQ(ts.code, TITLE_OK);
  EXPECT_EQ(hr.done, 1) << hr.error;
  EXPECT_EQ(bridge, nullptr);
}

TEST_F(Life, ARequestWhileAnotherIsPendingIsRefusedForNow) {
  EngineBridge* bridge = nullptr;
  BridgeCallResult out{};
  EngineBridgeHostResult first{}, second{};
  TitleStatus ts_first{}, ts_second{};
  ASSERT_TRUE(drive([&] { ASSERT_EQ(engine_bridge_create(&bridge, title, &out), 1) << out.error; }));
  // The first request waits in the area, since nothing pumps the host yet.
  ASSERT_TRUE(engine.start([&] { ts_first = engine_bridge_request_destroy(title, &bridge, &first); }));
  auto pending = [&] {
    if (title_lock(title) != 0) return false;
    const bool p = title->area.pending != 0;
    title_unlock(title);
    return p;
  };
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pending() && std::chrono::steady_clock::now() < limit) title_host_wait_change(title, ~0ull);
  ASSERT_TRUE(pending()) << "the first request never reached the area";
  std::thread other([&] { ts_second = engine_bridge_request_close(title, &bridge, &second); });
  other.join();
  EXPECT_EQ(ts_second.code, TITLE_NOT_NOW);
  EXPECT_EQ(second.done, 0);
  // Served now, the first request completes as if the second had never come.
  for (int i = 0; i < 1000 && !engine.wait_done(std::chrono::milliseconds(1)); i++) pass();
  EXPECT_EQ(ts_first.code, TITLE_OK);
  EXPECT_EQ(first.done, 1) << first.error;
  EXPECT_EQ(bridge, nullptr);
}

TEST_F(Life, TheBridgeHostsEntriesReachTheBridge) {
  const EngineBridgeNeighbours* n = engine_bridge_neighbours_built();
  EngineBridge* bridge = nullptr;
  TimerService* timers = nullptr;
  int error = 0;
  ASSERT_TRUE(timer_service_create(&timers, &error));
  BridgeStatus bs{};
  BridgeCallResult r{};
  BridgeTitleStatus ts{};
  int32_t done = 0, code = 0;
  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(n->bridge_create(n->context, &bridge, title, &bs), 1) << bs.code;
    ASSERT_EQ(n->bridge_start_tick_source(n->context, bridge, timers, 60, &code), 1) << code;
    EXPECT_EQ(n->bridge_source_worker(n->context, bridge), bridge->source_worker);
    ts = n->title_bridge_request(n->context, title, BRIDGE_REQUEST_OPEN_INPUT, &bridge, 1, 16, 100, &done);
  }));
  ASSERT_EQ(ts.code, 0) << ts.native;
  EXPECT_EQ(done, 1);
  ASSERT_TRUE(drive([&] {
    n->bridge_attach_input(n->context, bridge, &r);
    EXPECT_EQ(r.ok, 1) << r.error;
    n->bridge_open_frames(n->context, bridge, &r);
    EXPECT_EQ(r.ok, 1) << r.error;
    // A served refusal comes back as a failed request with the host side's code.
    ts = n->title_bridge_request(n->context, title, BRIDGE_REQUEST_RETIRE_INPUT, &bridge, 0, 0, 0, &done);
    EXPECT_EQ(ts.code, static_cast<int32_t>(TITLE_SYSTEM));
    EXPECT_EQ(ts.native, ZARN_EBUSY);
    EXPECT_EQ(done, 0);
    n->bridge_unbind_frames(n->context, bridge, &r);
    EXPECT_EQ(r.error, ZARN_EINVAL) << "never bound";
    n->bridge_close_input(n->context, bridge, &r);
    EXPECT_EQ(r.ok, 1) << r.error;
    ts = n->title_bridge_request(n->context, title, BRIDGE_REQUEST_RETIRE_INPUT, &bridge, 0, 0, 0, &done);
    EXPECT_EQ(done, 1) << ts.code << " " << ts.native;
    SourceWorkerErrors detail;
    EXPECT_EQ(n->bridge_stop_tick_source(n->context, bridge, &bs, &detail), 1) << bs.code;
    ts = n->title_bridge_request(n->context, title, BRIDGE_REQUEST_RELEASE, &bridge, 0, 0, 0, &done);
    EXPECT_EQ(done, 1) << ts.code << " " << ts.native;
  }));
  EXPECT_EQ(bridge, nullptr);
  ASSERT_TRUE(timer_service_destroy(&timers, &error));
}

}  // namespace
