/*
 * Drives the game loop one call at a time over scripted processes, links and meter, with a
 * hand-set clock. LoopRig wires these together and begins the first process; a test then changes
 * that process's script or delivers frames, runs a frame, and reads the counters, the journal and
 * the loop's own fields. The cases go from start and refusal through catch-up, error codes,
 * switching and final stop to the draw rate and the traces. The links double's wait result and
 * frames per event decide how a waiting call ends, so they must be set before the call that needs
 * them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "game/loop/game_loop.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/runtime/native_actor.h"
#include "tests/support/loop_doubles.h"
#include "tests/support/manual_clock.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

// A made-up address that stands for a bridge. The rig replaces the links before it binds, so
// questions about this bridge are answered by the double.
EngineBridge* const kBridge = reinterpret_cast<EngineBridge*>(0x2000);

// A loop on this thread over scripted neighbours and a hand-stepped clock.
struct LoopRig {
  ManualClock clock;
  ManualClockScope scope{&clock};
  NativeActor* actor = nullptr;
  HostContext host;
  LoopLinksDouble links;
  MeterDouble meter;
  GameLoop loop;
  int32_t quit = 0;
  std::vector<std::string> journal;
  LoopProcess first;
  LoopProcess second;

  LoopRig() {
    int error = 0;
    EXPECT_TRUE(native_actor_create(&actor, &error));
    host_context_init(&host, actor);
    loop_links_double_init(&links, &clock);
    meter_double_init(&meter);
    EXPECT_TRUE(game_loop_init(&loop, kBridge, &host));
    // The doubles go in after init and before bind: bind needs a source worker from the links, and
    // with the default ones it fails, as InitAndBindRefusals shows.
    loop.links = &links.links;
    loop.neighbours = &meter.neighbours;
    loop.stop_request = &quit;
    EXPECT_TRUE(game_loop_bind_source(&loop));
    loop_process_init(&first, "first", true, true, true);
    loop_process_init(&second, "second", true, true, true);
    first.journal = second.journal = &journal;
  }
  ~LoopRig() {
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
  // Begins first as the current process.
  void begin() {
    int status = -1;
    loop.next = &first.header;
    ASSERT_TRUE(game_loop_begin(&loop, &first.header, &status)) << status;
    ASSERT_EQ(status, 0);
    journal.clear();
  }
  int frame(int* status) {
    int running = 0;
    return game_loop_frame(&loop, &running, status);
  }
};

// Runs fn on a new thread that sees the given time-series switch.
void with_timeseries(const char* value, const std::function<void()>& fn) {
  // The variable is set before the thread starts and unset only after the join, so it holds for
  // the whole of fn.
  test_env_set("ZARN_PROFILE_TIMESERIES", value);
  std::thread t(fn);
  t.join();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
}

TEST(GameLoop, InitAndBindRefusals) {
  ManualClock clock;
  ManualClockScope scope(&clock);
  NativeActor* actor = nullptr;
  int error = 0;
  ASSERT_TRUE(native_actor_create(&actor, &error));
  HostContext host;
  host_context_init(&host, actor);
  GameLoop loop;
  EXPECT_FALSE(game_loop_init(&loop, nullptr, &host));
  EXPECT_FALSE(game_loop_init(&loop, kBridge, nullptr));
  // Init has to run on the thread that created the actor: the same arguments are refused on
  // another thread and accepted here. The join comes before off_owner is read.
  int off_owner = -1;
  std::thread([&] { off_owner = game_loop_init(&loop, kBridge, &host); }).join();
  EXPECT_EQ(off_owner, 0);
  ASSERT_TRUE(game_loop_init(&loop, kBridge, &host));
  EXPECT_EQ(loop.step_rate, 60);
  EXPECT_EQ(loop.catch_up_limit, 12);
  // 0x3C888889 is the float nearest to 1/60. Comparing bits catches a value that is off by one
  // rounding.
  EXPECT_EQ(x87_bits32(loop.step_seconds), 0x3C888889u);
  EXPECT_EQ(x87_bits32(loop.draw_rate_keep), x87_bits32(0.9f));
  // The product's default bridge has no worker yet.
  EXPECT_FALSE(game_loop_bind_source(&loop));
  native_actor_destroy(&actor, &error);
}

TEST(GameLoop, BeginLoadsAndStartsTheQueuedProcess) {
  LoopRig rig;
  rig.links.job_polls = 2;  // the load runs for two event waits
  int status = -1;
  rig.loop.next = &rig.first.header;
  ASSERT_TRUE(game_loop_begin(&rig.loop, &rig.first.header, &status));
  EXPECT_EQ(rig.first.loads, 1u);
  EXPECT_EQ(rig.first.starts, 1u);
  // One event wait for each poll that finds the load still running: job_polls is 2, so two waits,
  // both inside the one begin call.
  EXPECT_EQ(rig.links.event_waits, 2u);
  EXPECT_EQ(rig.loop.current, &rig.first.header);
  EXPECT_EQ(rig.loop.next, nullptr);
  EXPECT_EQ(rig.first.header.owner, rig.actor);
}

TEST(GameLoop, BeginBadInput) {
  struct Case {
    const char* name;
    int expect;
  };
  const Case cases[] = {{"not queued", ZARN_EINVAL}, {"no ops", ZARN_EINVAL},   {"no load", ZARN_EINVAL},
                        {"other owner", ZARN_EBUSY}, {"load status", ZARN_EIO}, {"submit refused", ZARN_EBUSY},
                        {"start error", ZARN_ENOMEM}, {"stop request", ZARN_ECANCELED},
                        {"stop request and host error", ZARN_ENOSPC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig rig;
    std::string n = c.name;
    rig.loop.next = &rig.first.header;
    EngineProcess* given = &rig.first.header;
    if (n == "not queued") given = &rig.second.header;
    if (n == "no ops") rig.first.header.ops = nullptr;
    if (n == "no load") rig.first.header.job.run = nullptr;
    if (n == "other owner") rig.first.header.owner = reinterpret_cast<NativeActor*>(0x10);
    if (n == "load status") rig.first.script.load_status = ZARN_EIO;
    if (n == "submit refused") rig.links.submit_error = ZARN_EBUSY;
    if (n == "start error") rig.first.script.start_error = ZARN_ENOMEM;
    if (n == "stop request") rig.quit = 1;
    if (n == "stop request and host error") {
      rig.quit = 1;
      rig.host.first_error.store(ZARN_ENOSPC);
    }
    int status = 0;
    EXPECT_FALSE(game_loop_begin(&rig.loop, given, &status));
    EXPECT_EQ(status, c.expect);
    EXPECT_EQ(rig.loop.stopped, n == "stop request" ? 1u : 0u);
  }
  // Without input open nothing is written.
  LoopRig rig;
  rig.links.port_open = false;
  rig.loop.next = &rig.first.header;
  int status = 77;
  EXPECT_FALSE(game_loop_begin(&rig.loop, &rig.first.header, &status));
  EXPECT_EQ(status, 77);
}

// Kind 5 takes frames as kind 6 does but is then paced as kind 0.
TEST(GameLoop, KindZeroCatchUpDropsTheSurplus) {
  for (uint32_t kind : {ENGINE_WAIT_INPUT, ENGINE_WAIT_ALL_THEN_INPUT}) {
    SCOPED_TRACE(kind);
    LoopRig rig;
    rig.begin();
    rig.first.script.kind = kind;
    // 20 frames meet a catch-up limit of 12: twelve get an update, the thirteenth is taken before
    // the limit ends the catch-up, and the seven behind it are skipped. The draw counts all 20, so
    // the first rate is 60 / 20 = 3.
    loop_links_deliver(&rig.links, 20);
    int status = -1;
    ASSERT_TRUE(rig.frame(&status)) << status;
    EXPECT_EQ(rig.first.updates, 12u);
    EXPECT_EQ(rig.loop.update_count, 12u);
    EXPECT_EQ(rig.links.frames_taken, 13u);  // the 13th without an update
    EXPECT_EQ(rig.links.skipped_total, 7u);
    EXPECT_TRUE(rig.links.pending.empty());
    EXPECT_EQ(rig.first.draws, 1u);
    // P = 13 taken + 7 skipped.
    EXPECT_EQ(rig.loop.draw_rate, 3.0f);
  }
}

TEST(GameLoop, KindSixKeepsEveryFrame) {
  LoopRig rig;
  rig.begin();
  rig.first.script.kind = ENGINE_WAIT_ALL;
  // This kind stops at the limit without dropping anything: 20 - 12 = 8 stay pending, and the next
  // call updates those, which brings the total to 20.
  loop_links_deliver(&rig.links, 20);
  int status = -1;
  ASSERT_TRUE(rig.frame(&status)) << status;
  EXPECT_EQ(rig.first.updates, 12u);
  EXPECT_EQ(rig.first.draws, 1u);
  EXPECT_EQ(rig.links.skipped_total, 0u);
  EXPECT_EQ(rig.links.pending.size(), 8u);
  ASSERT_TRUE(rig.frame(&status));
  EXPECT_EQ(rig.first.updates, 20u);
}

TEST(GameLoop, CallErrors) {
  struct Case {
    const char* name;
    int expect;
  };
  const Case cases[] = {
      {"kind 7", ZARN_EPROTO},        {"kind 2 without step", ZARN_ENOSYS}, {"done and not now", ZARN_EPROTO},
      {"neither", ZARN_EIO},          {"next_wait error", ZARN_ENOMEM},     {"update error", ZARN_ENOSPC},
      {"poll error", ZARN_ECANCELED}, {"take latched", ZARN_EAGAIN},        {"step error", ZARN_ERANGE},
      {"kind 4 overflow", ZARN_EOVERFLOW}, {"service", ZARN_EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig rig;
    rig.begin();
    std::string n = c.name;
    LoopProcessScript& s = rig.first.script;
    // The base is a step that is due at once; each case then changes what it needs to fail in one
    // place.
    s.kind = ENGINE_WAIT_STEP;
    s.deadline = rig.clock.now();  // due now
    if (n == "kind 7") s.kind = 7;
    if (n == "kind 2 without step") rig.first.ops.step = nullptr;
    if (n == "done and not now") s.steps.push_back({0, 1, 1});
    if (n == "neither") s.steps.push_back({0, 0, 0});
    if (n == "next_wait error") s.next_wait_error = ZARN_ENOMEM;
    if (n == "step error") s.steps.push_back({ZARN_ERANGE, 1, 0});
    // All three carry the update error, so the other two statuses also prove an order: a poll or
    // service error wins over the update's ZARN_ENOSPC.
    if (n == "update error" || n == "poll error" || n == "service") {
      s.kind = ENGINE_WAIT_INPUT;
      loop_links_deliver(&rig.links, 1);
      s.update_error = ZARN_ENOSPC;
      if (n == "poll error") rig.links.poll_error = ZARN_ECANCELED;
      if (n == "service") rig.links.service_error = ZARN_EIO;
    }
    if (n == "take latched") {
      s.kind = ENGINE_WAIT_ALL;
      // No frame is delivered, so the take finds nothing. With the binding in error the call then
      // ends with ZARN_EAGAIN; the binding's own ZARN_EIO is not what the caller gets.
      rig.links.binding = ZARN_EIO;
    }
    if (n == "kind 4 overflow") {
      s.kind = ENGINE_WAIT_STARTING;
      // 2^64 - 1,000,001 ns is passed by a clock counting microseconds.
      rig.clock.frequency = 1000000;
      // The reading is 18446744073708552000 ns. Adding the 1,000,000 ns of the retry gives 385
      // more than UINT64_MAX, so the call must refuse instead of waiting for a wrapped deadline.
      rig.clock.now_ns.store(18446744073708552ll);
    }
    int status = 0;
    StderrCapture err;
    EXPECT_FALSE(rig.frame(&status));
    EXPECT_EQ(status, c.expect);
    EXPECT_EQ(rig.loop.current, &rig.first.header);
    EXPECT_EQ(err.text().find("Source service") != std::string::npos, n == "service");
  }
}

// A clock of 200 MHz reaches 2^64 - 1,000,001 ns exactly: up to there a 1 ms retry fits.
TEST(GameLoop, OneMillisecondAdditionLimit) {
  struct Case {
    int64_t counter;
    int expect;
  };
  // One tick is 5 ns. The first counter gives 18446744073708551615 ns, and 1,000,000 more is
  // exactly UINT64_MAX; the second is one tick later and the sum no longer fits.
  const Case cases[] = {{3689348814741710323ll, ZARN_ECANCELED}, {3689348814741710324ll, ZARN_EOVERFLOW}};
  for (const Case& c : cases) {
    LoopRig rig;
    rig.begin();
    rig.first.script.kind = ENGINE_WAIT_STARTING;
    rig.clock.frequency = 200000000;
    rig.clock.now_ns.store(c.counter);
    rig.links.wait_result = 2;  // the retry wait ends the call
    int status = 0;
    EXPECT_FALSE(rig.frame(&status));
    EXPECT_EQ(status, c.expect);
    if (c.expect == ZARN_ECANCELED) {
      EXPECT_EQ(rig.links.deadlines, std::vector<uint64_t>{UINT64_MAX});
    }
  }
}

// not-now waits 1 ms ("physics_retry"), done starts another pass, and a step that is
// neither ends the call with 5.
TEST(GameLoop, StepDoneAndNotNow) {
  LoopRig rig;
  rig.begin();
  LoopProcessScript& s = rig.first.script;
  s.kind = ENGINE_WAIT_STEP;
  s.deadline = rig.clock.now();
  // Each entry is status, done, not-now. The run is not-now, done, then neither, so three step
  // calls with a single recorded deadline show that done goes round again without waiting.
  s.steps = {{0, 0, 1}, {0, 1, 0}, {0, 0, 0}};
  uint64_t t0 = rig.clock.now();
  rig.clock.read_step_ns = 1000;  // every read moves the clock on: the retry reads it again
  int status = 0;
  EXPECT_FALSE(rig.frame(&status));
  EXPECT_EQ(status, ZARN_EIO);
  EXPECT_EQ(rig.first.step_calls, 3u);
  // The retry counts from a reading 1000 ns after t0, not from t0 itself, then adds its 1 ms.
  EXPECT_EQ(rig.links.deadlines, std::vector<uint64_t>{t0 + 1000 + 1000000u});
}

TEST(GameLoop, StopAndDestroyPaths) {
  {
    SCOPED_TRACE("stop not done");
    LoopRig rig;
    rig.begin();
    rig.loop.state = GAME_LOOP_FINAL_STOP;
    // A stop that is not done and gives no error of its own becomes ZARN_EBUSY, and destroy is not
    // called on a process that has not stopped.
    rig.first.script.stop_done = 0;
    int status = 0;
    EXPECT_FALSE(rig.frame(&status));
    EXPECT_EQ(status, ZARN_EBUSY);
    EXPECT_EQ(rig.loop.current, &rig.first.header);
    EXPECT_EQ(rig.first.destroys, 0u);
  }
  {
    SCOPED_TRACE("destroy error and done");
    LoopRig rig;
    rig.begin();
    rig.loop.state = GAME_LOOP_FINAL_STOP;
    // The done flag decides whether the process is let go, the error only the status: destruction
    // finished, so current is cleared although the call fails.
    rig.first.script.destroy_error = ZARN_ENOMEM;
    int status = 0;
    EXPECT_FALSE(rig.frame(&status));
    EXPECT_EQ(status, ZARN_ENOMEM);
    EXPECT_EQ(rig.loop.current, nullptr);
  }
  {
    SCOPED_TRACE("destroy not done");
    LoopRig rig;
    rig.begin();
    rig.loop.state = GAME_LOOP_FINAL_STOP;
    // Neither done nor an error gives the loop no reason to call again, so it reports ZARN_EIO and
    // keeps the process.
    rig.first.script.destroy_done = 0;
    int status = 0;
    EXPECT_FALSE(rig.frame(&status));
    EXPECT_EQ(status, ZARN_EIO);
    EXPECT_EQ(rig.loop.current, &rig.first.header);
  }
  {
    SCOPED_TRACE("a destroy that asks to be called again");
    LoopRig rig;
    rig.begin();
    rig.loop.state = GAME_LOOP_FINAL_STOP;
    // Unlike the failures above, ZARN_EAGAIN with done 0 is a normal answer: the call succeeds
    // with running 1, and each later call tries destroy once more until it is done.
    rig.first.script.destroy_error = ZARN_EAGAIN;
    rig.first.script.destroy_done = 0;
    int status = -1, running = 0;
    uint32_t updates = rig.first.updates;
    for (uint32_t i = 1; i <= 2; ++i) {
      ASSERT_TRUE(game_loop_frame(&rig.loop, &running, &status)) << status;
      EXPECT_EQ(running, 1);
      EXPECT_EQ(rig.first.destroys, i);
      EXPECT_EQ(rig.loop.current, &rig.first.header);
    }
    // Quiesced and stopped once; no frames of the process while it is being destroyed.
    EXPECT_EQ(rig.first.stops, 1u);
    EXPECT_EQ(rig.first.updates, updates);
    rig.first.script.destroy_error = 0;
    rig.first.script.destroy_done = 1;
    ASSERT_TRUE(game_loop_frame(&rig.loop, &running, &status)) << status;
    EXPECT_EQ(running, 0);
    EXPECT_EQ(rig.first.destroys, 3u);
    EXPECT_EQ(rig.loop.current, nullptr);
    EXPECT_EQ(rig.loop.destroy_pending, 0u);
  }
  {
    SCOPED_TRACE("final stop");
    LoopRig rig;
    rig.begin();
    rig.loop.state = GAME_LOOP_FINAL_STOP;
    // Not ready once, then ready. Both polls happen in one call, so the journal holds two quiesce
    // entries before a single stop and destroy.
    rig.first.script.quiesce_ready = {0, 1};
    int status = -1, running = 1;
    // Not ready: the pass goes on and draws nothing without input, then waits for an event.
    rig.first.script.kind = ENGINE_WAIT_INPUT;
    ASSERT_TRUE(game_loop_frame(&rig.loop, &running, &status)) << status;
    EXPECT_EQ(running, 0);
    EXPECT_EQ(rig.loop.current, nullptr);
    EXPECT_EQ(rig.journal, (std::vector<std::string>{"first.quiesce", "first.quiesce", "first.stop",
                                                     "first.destroy"}));
  }
}

TEST(GameLoop, StopRequestEndsWith105) {
  LoopRig rig;
  rig.begin();
  rig.quit = 1;
  int status = 0;
  EXPECT_FALSE(rig.frame(&status));
  EXPECT_EQ(status, ZARN_ECANCELED);
  EXPECT_EQ(rig.loop.stopped, 1u);
  // A worker error takes precedence and is no orderly stop.
  LoopRig other;
  other.begin();
  other.quit = 1;
  other.host.first_error.store(ZARN_EIO);
  StderrCapture err;
  EXPECT_FALSE(other.frame(&status));
  EXPECT_EQ(status, ZARN_EIO);
  EXPECT_EQ(other.loop.stopped, 0u);
}

// Callback for path 2 of the next test. The error is absent when the call begins and appears while
// the loop dispatches its callbacks, which sets this path apart from path 1, where the error is
// stored beforehand and a different line is printed.
uint32_t set_first_error(void* data, uint32_t, uint32_t) {
  static_cast<HostContext*>(data)->first_error.store(ZARN_ENOMEM);
  return 0;
}

TEST(GameLoop, EachPrintedLineOnlyOnItsPath) {
  const char* lines[] = {"game loop execution: error=", "game loop callbacks: error=",
                         "game loop callbacks dispatch: error=", "game loop Source service: error="};
  for (int path = 0; path < 4; ++path) {
    SCOPED_TRACE(path);
    LoopRig rig;
    rig.begin();
    rig.first.script.kind = ENGINE_WAIT_INPUT;
    loop_links_deliver(&rig.links, 1);
    if (path == 0) rig.links.worker_error = ZARN_EIO;
    if (path == 1) rig.host.first_error.store(ZARN_EIO);
    if (path == 2) {
      ASSERT_TRUE(host_context_notify_register(&rig.host, set_first_error, &rig.host, -1, 0));
    }
    if (path == 3) rig.links.service_error = ZARN_EIO;
    int status = 0;
    StderrCapture err;
    EXPECT_FALSE(rig.frame(&status));
    std::string text = err.text();
    for (int other = 0; other < 4; ++other)
      EXPECT_EQ(text.find(lines[other]) != std::string::npos, other == path) << text;
    EXPECT_NE(status, 0);
  }
}

TEST(GameLoop, NextLoadsWhileTheCurrentRuns) {
  LoopRig rig;
  rig.begin();
  rig.first.script.kind = ENGINE_WAIT_INPUT;
  rig.second.script.kind = ENGINE_WAIT_INPUT;
  rig.loop.next = &rig.second.header;
  rig.links.job_polls = 3;  // the load runs through three passes
  // Not ready for one poll; once the list is used up quiesce answers ready, which lets the last
  // call of this test switch.
  rig.first.script.quiesce_ready = {0};
  int status = -1;
  for (int i = 0; i < 2; ++i) {
    loop_links_deliver(&rig.links, 1);
    ASSERT_TRUE(rig.frame(&status)) << status;
    EXPECT_EQ(rig.loop.state, GAME_LOOP_LOADING);
  }
  EXPECT_EQ(rig.meter.inits, std::vector<float>{10.0f});
  EXPECT_EQ(rig.meter.steps, 3u);
  EXPECT_EQ(rig.first.updates, 2u);
  EXPECT_EQ(rig.first.draws, 2u);
  EXPECT_EQ(rig.second.loads, 1u);
  // The load has ended: quiesce is polled each pass (not ready), the current one goes on.
  loop_links_deliver(&rig.links, 1);
  ASSERT_TRUE(rig.frame(&status)) << status;
  EXPECT_EQ(rig.loop.state, GAME_LOOP_SWITCHING);
  EXPECT_EQ(rig.loop.meter.shown, 100.0f);
  EXPECT_EQ(rig.loop.meter.base, 100.0f);
  EXPECT_EQ(rig.loop.meter.delta, 0.0f);
  EXPECT_EQ(rig.first.updates, 3u);
  EXPECT_NE(rig.loop.draw_rate, 0.0f);
  // Ready now: stop, destroy, start, skip to newest; the new process then runs.
  rig.journal.clear();
  // A planted old rate: if the switch kept it, the next draw with one frame would give about 6 +
  // 6.3 = 12.3 instead of 60.
  rig.loop.draw_rate = 7.0f;
  // These three frames arrive before the switch and are skipped by it, so the new process does not
  // replay input from the old one's time. Its single update uses the frame that the event wait
  // delivers.
  loop_links_deliver(&rig.links, 3);
  uint32_t skipped = rig.links.skipped_total;
  loop_links_deliver(&rig.links, 0);
  rig.links.frames_per_event = 1;
  ASSERT_TRUE(rig.frame(&status)) << status;
  EXPECT_EQ(rig.loop.current, &rig.second.header);
  EXPECT_EQ(rig.loop.state, GAME_LOOP_RUNNING);
  EXPECT_EQ(rig.links.skipped_total, skipped + 3);
  EXPECT_EQ(rig.journal, (std::vector<std::string>{"first.quiesce", "first.stop", "first.destroy", "second.start",
                                                   "second.capture", "second.update", "second.draw"}));
  // First draw after the switch: 60 / 1.
  EXPECT_EQ(rig.loop.draw_rate, 60.0f);
}

TEST(GameLoop, SwitchBadInput) {
  struct Case {
    const char* name;
    int expect;
  };
  const Case cases[] = {{"no ops", ZARN_EINVAL}, {"other owner", ZARN_EBUSY}, {"meter", ZARN_ENOMEM},
                        {"stop error", ZARN_ERANGE}, {"quiesce error", ZARN_ENOSPC}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig rig;
    rig.begin();
    std::string n = c.name;
    rig.loop.next = &rig.second.header;
    if (n == "no ops") rig.second.header.ops = nullptr;
    if (n == "other owner") rig.second.header.owner = reinterpret_cast<NativeActor*>(0x10);
    if (n == "meter") {
      rig.links.job_polls = 5;
      rig.meter.step_error = ZARN_ENOMEM;
    }
    if (n == "stop error") rig.first.script.stop_error = ZARN_ERANGE;
    if (n == "quiesce error") rig.first.script.quiesce_error = ZARN_ENOSPC;
    int status = 0;
    int ok = 1;
    // The faults surface at different stages, some only once the load has ended, so up to three
    // calls are allowed. The loop ends at the first failure, which keeps that call's status for
    // the check.
    for (int i = 0; i < 3 && ok; ++i) {
      loop_links_deliver(&rig.links, 1);
      ok = rig.frame(&status);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(status, c.expect);
    EXPECT_EQ(rig.loop.current, &rig.first.header);
  }
}

// The draw rate after draws with these P values, in single precision step by step.
TEST(GameLoop, DrawRateBitForBit) {
  const uint32_t frames[] = {1, 3, 12, 7, 1, 2, 20, 5};
  // The same formula evaluated one rounding at a time in float arithmetic.
  float expect = 0.0f;
  std::vector<uint32_t> table;
  for (uint32_t p : frames) {
    // volatile makes each intermediate a stored float, so the compiler cannot keep extra precision
    // or fuse a multiply with an add; either could change the last bit.
    volatile float pf = (float)p;
    // The first draw has no earlier rate to blend with and takes 60 / P as it is; a rate of zero
    // marks that state.
    if (expect > 0.0f) {
      // Must stay a subtraction: 1.0f - 0.9f is about 0.10000002, a different float from 0.1f.
      volatile float rest = 1.0f - 0.9f;
      volatile float a = rest * 60.0f;
      volatile float b = a * 1.0f;
      volatile float fresh = b / pf;
      // Example for the second draw, P = 3 after a rate of 60: fresh is about 6 / 3 = 2 and kept
      // about 54, so the rate becomes about 56.
      volatile float kept = 0.9f * expect;
      expect = fresh + kept;
    } else {
      volatile float a = 60.0f * 1.0f;
      expect = a / pf;
    }
    table.push_back(x87_bits32(expect));
  }
  // Known anchors: 60/1 exactly, then 0.1f x 60 / 3 + 0.9f x 60.
  EXPECT_EQ(table[0], 0x42700000u);
  LoopRig rig;
  rig.begin();
  rig.first.script.kind = ENGINE_WAIT_ALL;
  for (size_t i = 0; i < sizeof frames / sizeof frames[0]; ++i) {
    loop_links_deliver(&rig.links, frames[i]);
    int status = -1;
    // kind 6 stops at 12, so a P above it is fed as kind 0 with the rest skipped.
    rig.first.script.kind = frames[i] > 12 ? ENGINE_WAIT_INPUT : ENGINE_WAIT_ALL;
    ASSERT_TRUE(rig.frame(&status)) << status;
    EXPECT_EQ(x87_bits32(rig.loop.draw_rate), table[i]) << i;
  }
}

TEST(GameLoop, WaitCausesAndTraces) {
  std::string text;
  with_timeseries("1", [&] {
    LoopRig rig;
    rig.begin();
    StderrCapture err;
    int status = 0;
    // presented_step: kind 2, not due, render equal to the deadline; the wait ends the call.
    LoopProcessScript& s = rig.first.script;
    s.kind = ENGINE_WAIT_STEP;
    s.deadline = rig.clock.now() + 5000000;
    s.render = s.deadline;
    rig.links.wait_result = 2;
    EXPECT_FALSE(rig.frame(&status));
    // render_slot: an earlier render time with a capture slot.
    s.deadline = rig.clock.now() + 5000000;
    s.render = rig.clock.now() + 2000000;
    EXPECT_FALSE(rig.frame(&status));
    // render_due: a wake that has passed, used once in the call.
    s.kind = ENGINE_WAIT_INPUT;
    s.deadline = 0;
    s.render = 0;
    // Already past by 1 ns, so waiting on it again and again would never block. The search below
    // for a second render_due proves that the loop uses it only once in the call.
    s.wake = rig.clock.now() - 1;
    rig.links.wait_result = 1;
    rig.links.frames_per_event = 0;
    // After the render_due wait the pass comes round again with the same wake: an event wait
    // follows, which delivers a frame and lets the call draw.
    rig.links.frames_per_event = 1;
    EXPECT_TRUE(rig.frame(&status)) << status;
    text = err.text();
  });
  EXPECT_NE(text.find("cause=presented_step mode=2 reason=2"), std::string::npos) << text;
  EXPECT_NE(text.find("cause=render_slot mode=2"), std::string::npos) << text;
  size_t due = text.find("cause=render_due");
  // Has to end the test on failure: with due at npos, due + 1 wraps to 0 and the next search would
  // start from the top.
  ASSERT_NE(due, std::string::npos) << text;
  EXPECT_EQ(text.find("cause=render_due", due + 1), std::string::npos) << text;
  EXPECT_NE(text.find("cause=execution mode=0 reason=0"), std::string::npos) << text;
  EXPECT_NE(text.find("NATIVE_LOOP_FRAME loop="), std::string::npos);
  EXPECT_NE(text.find("result=1 running=1 error=0"), std::string::npos) << text;
  EXPECT_NE(text.find("result=0 running=0 error=105"), std::string::npos) << text;
}

// With the switch off the loop reads no clock for tracing: a kind-0 call reads none at all.
TEST(GameLoop, NoClockReadsWithTracingOff) {
  for (const char* value : {"0", "yes"}) {
    SCOPED_TRACE(value);
    uint64_t reads = ~0ull;
    std::string text;
    with_timeseries(value, [&] {
      LoopRig rig;
      rig.begin();
      // The hook's lambda captures nothing, so the count and the inner hooks it needs are static.
      // They live on from one round to the next, hence the reset to 0 below.
      static std::atomic<uint64_t> counted;
      static const RuntimeTimeHooks* inner;
      counted = 0;
      inner = runtime_time_hooks();
      RuntimeTimeHooks counting = *inner;
      counting.counter = [](void* c, int64_t* out) {
        counted.fetch_add(1);
        return inner->counter(c, out);
      };
      const RuntimeTimeHooks* previous = runtime_time_hooks_install(&counting);
      rig.first.script.kind = ENGINE_WAIT_INPUT;
      rig.links.frames_per_event = 3;  // an event wait first, then three frames
      StderrCapture err;
      int status = -1;
      EXPECT_TRUE(rig.frame(&status)) << status;
      text = err.text();
      // Put back while counting and the rig still exist: the hooks belong to this scope and must
      // not stay installed after it.
      runtime_time_hooks_install(previous);
      reads = counted.load();
    });
    EXPECT_EQ(reads, 0u);
    EXPECT_EQ(text, "");
  }
}

}  // namespace
