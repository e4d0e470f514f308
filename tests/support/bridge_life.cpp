/*
 * Plays the host thread on the test thread: SetUp claims it and engages a title host, and each
 * drive pumps that host through pass while a closure runs on the engine thread. open_live and
 * close_live split their work into several drives, because the results of one stage are checked on
 * the test thread before the next begins. Binding happens inside a source worker job, so the
 * engine thread must keep serving the worker until that job reports that it ran.
 */
#include "tests/support/bridge_life.h"

#include <SDL2/SDL.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "enginehost/title/title_internal.h"
#include "host/runtime/host_thread.h"
#include "tests/support/title_drive.h"

void BridgeLife::SetUp() {
  ASSERT_EQ(host_thread_claim(), 1);
  // The dummy video driver never gives the window keyboard focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  virtual_pad_sdl_begin();
  virtual_pad_attach(&pad);
  TitleHostConfig c;
  memset(&c, 0, sizeof c);
  c.version = 1;
  c.request_wait_ms = 50;
  c.session_config = &session;
  ASSERT_EQ(title_host_create(&title, &c, 1).code, TITLE_OK);
  ASSERT_EQ(title_host_engage(title).code, TITLE_OK);
}

// Also runs when SetUp stopped early, hence the null check. Sealing and destroying may need
// several host passes, so each is retried up to 16 times; a title that never goes away fails the
// expectation and does not hang the program.
void BridgeLife::TearDown() {
  if (title != nullptr) {
    title_host_close(title);
    for (int i = 0; i < 16 && title_host_seal(title, 2).code != TITLE_OK; i++) pass();
    for (int i = 0; i < 16 && title; i++) {
      pass();
      title_host_destroy(&title);
    }
    EXPECT_EQ(title, nullptr);
  }
  virtual_pad_detach(&pad);
  virtual_pad_sdl_end();
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, nullptr);
}

// The change count is read before the pump, so a change made during the pump already differs from
// the count handed to the wait.
void BridgeLife::pass() {
  uint64_t count = 0;
  title_host_change_count(title, &count);
  TitlePumpReport report;
  title_host_pump(title, &report);
  title_host_wait_change(title, count);
}

bool BridgeLife::drive(std::function<void()> fn) { return title_drive(engine, [this] { pass(); }, std::move(fn)); }

void BridgeLife::bind_input(EngineBridge* bridge, BridgeBindJob* job, int seconds) {
  int error = 0;
  BridgeCallResult out{};
  job->bridge = bridge;
  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_attach_input(bridge, &out), 1) << out.error;
    ASSERT_EQ(engine_bridge_open_ports(bridge, &out), 1) << out.error;
    ASSERT_TRUE(source_worker_submit(bridge->source_worker, &job->job, &error)) << error;
  }));
  // Running out of time is not reported here; open_live learns of a missing bind from the job's
  // result.
  ASSERT_TRUE(drive([&] {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!job->ran.load() && std::chrono::steady_clock::now() < limit) {
      source_worker_service_call(bridge->source_worker, &error);
      std::this_thread::yield();
    }
  }));
}

bool BridgeLife::port_present(EngineBridge* bridge, int seconds) {
  bool present = false;
  const bool driven = drive([&] {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The step comes last in the condition, so the port is looked at only after a further entry
    // was consumed, and a failed step ends the loop.
    while (!present && std::chrono::steady_clock::now() < limit && bridge_consume(bridge, 1)) {
      present = engine_bridge_port_frame(bridge, 0)->count == INPUT_PORT_VALUES;
    }
  });
  return driven && present;
}

void BridgeLife::open_live(EngineBridge** bridge, TimerService* timers, BridgeBindJob* job) {
  BridgeCallResult out{};
  EngineBridgeHostResult hr{};
  TitleStatus ts{};
  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_create(bridge, title, &out), 1) << out.error;
    ASSERT_EQ(engine_bridge_start_source(*bridge, timers, 60, &out), 1) << out.error;
    ts = engine_bridge_request_open(title, bridge, 1, 16, 100, &hr);
  }));
  ASSERT_EQ(ts.code, TITLE_OK);
  ASSERT_EQ(hr.done, 1) << hr.error;
  // A fatal assertion returns only from the function it stands in, so this wrapper is what makes
  // open_live stop when bind_input failed.
  ASSERT_NO_FATAL_FAILURE(bind_input(*bridge, job, 60));
  ASSERT_EQ(job->result.ok, 1) << job->result.error;
  ASSERT_TRUE(port_present(*bridge, 60));
}

void BridgeLife::close_live(EngineBridge** bridge) {
  BridgeCallResult out{};
  EngineBridgeHostResult hr{};
  TitleStatus ts{};
  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_unbind(*bridge, &out), 1) << out.error;
    ASSERT_EQ(engine_bridge_close(*bridge, &out), 1) << out.error;
    ts = engine_bridge_request_close(title, bridge, &hr);
  }));
  ASSERT_EQ(hr.done, 1) << hr.error;
  SourceWorkerErrors detail;
  // The source is stopped only after the bridge was unbound and closed, and before its destruction
  // is requested.
  ASSERT_TRUE(drive([&] {
    ASSERT_EQ(engine_bridge_stop_source(*bridge, &out, &detail), 1) << out.error;
    ts = engine_bridge_request_destroy(title, bridge, &hr);
  }));
  EXPECT_EQ(hr.done, 1) << hr.error;
  EXPECT_EQ(*bridge, nullptr);
}
