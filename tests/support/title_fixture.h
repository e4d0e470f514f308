// A title host on the test's (host) thread over a scripted host session whose executor and
// channel are the real ones on the render core double, and a producer on an engine thread.
// The host side is driven as the engine host's main loop drives it: pump, confirm the
// awaited present, wait on the change counter.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <vector>

#include "enginehost/executor/request_executor.h"
#include "enginehost/title/title_host.h"
#include "enginehost/title/title_producer.h"
#include "host/runtime/host_thread.h"
#include "tests/support/render_core_double.h"
#include "tests/support/thread_runner.h"

// State behind the scripted session table. A test sets the answers (slots, info_kind,
// execute_code, gamma_out) before the calls and reads the counters after them. The create callback
// fills ex, and it goes back to null once the destroy callback has got rid of the executor.
struct ScriptSession {
  RequestExecutor* ex = nullptr;
  uint32_t slots = 8;
  uint32_t frame_shown = 0;
  uint32_t info_kind = 0;  // the kind info answers
  TitleSessionInfo info = {};
  int execute_code = 0;
  uint32_t fake_present = 0;  // the next pump reports a frame to present
  uint32_t close = 0;         // pumps report a window close
  uint32_t pumps = 0;
  uint32_t input_pumps = 0;
  uint32_t presents = 0;
  uint32_t cancels = 0;
  std::vector<uint32_t> executed;
  uint32_t gamma_calls = 0;
  uint32_t gamma_out = 1;
  uint32_t gamma_kind = 0;  // the kind the gamma ramp answers
  int texture = 0;          // what created slots are filled with
};

inline TitleSessionResult session_ok() { return TitleSessionResult{}; }
inline TitleSessionResult session_kind(uint32_t kind, uint32_t code = 0) {
  TitleSessionResult r = {};
  r.kind = kind;
  r.executor_code = code;
  return r;
}
// BUSY and STATE become kind 3 and any other failure kind 6. The executor's own code travels along
// in executor_code, so a test can still tell the two kind 3 cases apart.
inline TitleSessionResult from_executor(const ExecutorStatus& st) {
  if (st.code == EXECUTOR_OK) return session_ok();
  TitleSessionResult r = session_kind(st.code == EXECUTOR_BUSY || st.code == EXECUTOR_STATE ? 3 : 6, st.code);
  r.report_code = st.handle.code;
  r.cause_stage = st.handle.core_code;
  return r;
}

inline ScriptSession* ss(void* c) { return static_cast<ScriptSession*>(c); }

inline const TitleSessionOps* script_session_ops(ScriptSession* s) {
  // One table per thread, so the returned pointer outlives the call. A second call on the same
  // thread rewrites that table, context included, so a host still holding the pointer would then
  // reach the newer session.
  static thread_local TitleSessionOps o;
  o = TitleSessionOps{};
  o.context = s;
  o.create = [](void* c, void** slot, const void*) {
    ExecutorConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.version = 1;
    uint32_t n = ss(c)->slots;
    // The payload total grows with the slot count: the default 8 slots give 8 times
    // EXECUTOR_MIN_PAYLOAD, one minimum payload for each slot.
    cfg.channel = RequestChannelConfig{1, n, 2, 4, EXECUTOR_MIN_PAYLOAD, EXECUTOR_MIN_PAYLOAD * n};
    cfg.core.version = 1;
    cfg.core.core_version = 1;
    cfg.core.max_targets = 2;
    cfg.core.colour_budget = 0x80000000u;
    cfg.core.depth_budget = 0x40000000u;
    ExecutorResult r;
    executor_create(&r, &ss(c)->ex, &cfg);
    if (r.code == EXECUTOR_OK) executor_bind_device(ss(c)->ex, 7);
    // The session itself serves as the non-null handle. The other callbacks ignore the handle they
    // are given and work from the context.
    if (r.code == EXECUTOR_OK) *slot = c;
    return from_executor(r);
  };
  o.destroy = [](void* c, void** slot) {
    ExecutorResult r;
    executor_close(&r, ss(c)->ex, REQUEST_SEAL_ABORT);
    // Destruction can need several steps after the abort, so stepping and destroying alternate
    // until ex is null, at most 64 times.
    for (int i = 0; i < 64 && ss(c)->ex; i++) {
      ExecutorStepReport rep;
      executor_step(&r, ss(c)->ex, &rep);
      executor_destroy(&r, &ss(c)->ex);
    }
    // An executor that is still there answers kind 3 and leaves the slot set, so the caller keeps
    // its handle and can try again.
    if (ss(c)->ex) return session_kind(3);
    *slot = nullptr;
    return session_ok();
  };
  o.engage = [](void*, void*) { return session_ok(); };
  o.pump = [](void* c, void*, uint32_t, TitleSessionPumpReport* out) {
    ScriptSession* s = ss(c);
    s->pumps++;
    ExecutorStatus st;
    ExecutorStepReport rep;
    executor_service(&st, s->ex, &rep);
    memset(out, 0, sizeof *out);
    out->served = rep.version;
    out->claim_mode = rep.form;
    // A frame is reported when the executor has one ready or the test asked for one. fake_present
    // is cleared just below, so one request yields one report.
    out->frame_to_present = rep.frame_ready || s->fake_present;
    out->close = s->close;
    s->fake_present = 0;
    out->ticket = rep.key;
    out->completion = rep.completion;
    // The report is filled before the status is converted, so a failing service call still
    // delivers it.
    return from_executor(st);
  };
  o.pump_input = [](void* c, void*) {
    ss(c)->input_pumps++;
    return session_ok();
  };
  o.frame_shown = [](void* c, void*, uint32_t* out) {
    *out = ss(c)->frame_shown;
    return session_ok();
  };
  o.info = [](void* c, void*, TitleSessionInfo* out) {
    *out = ss(c)->info;
    return session_kind(ss(c)->info_kind);
  };
  o.execute = [](void* c, void*, RenderCommand* cmd) {
    ScriptSession* s = ss(c);
    s->executed.push_back(cmd->kind);
    // The command is recorded first, so a scripted failure still shows up in executed, but the
    // slots below stay untouched.
    if (s->execute_code) return s->execute_code;
    // Kinds 0 and 6 fill the texture slot and kind 3 empties it; kinds 4 and 5 do the same for the
    // view slot. The address of texture only has to be non-null.
    if ((cmd->kind == 0 || cmd->kind == 6) && cmd->texture_slot) *cmd->texture_slot = &s->texture;
    if (cmd->kind == 3 && cmd->texture_slot) *cmd->texture_slot = nullptr;
    if (cmd->kind == 4 && cmd->view_slot) *cmd->view_slot = &s->texture;
    if (cmd->kind == 5 && cmd->view_slot) *cmd->view_slot = nullptr;
    return 0;
  };
  o.gamma_ramp = [](void* c, void*, const uint8_t*, uint32_t, uint32_t* out) {
    ss(c)->gamma_calls++;
    *out = ss(c)->gamma_out;
    return session_kind(ss(c)->gamma_kind);
  };
  o.seal = [](void* c, void*, uint32_t mode) {
    ExecutorStatus st;
    executor_seal(&st, ss(c)->ex, mode);
    return from_executor(st);
  };
  o.represent = [](void*, void*, uint32_t) { return session_ok(); };
  o.release_render_resources = [](void*, void*) { return session_ok(); };
  o.present_target = [](void* c, void*, const RequestTicket* ticket, TitlePresentToken* token) {
    ss(c)->presents++;
    token->active = 1;
    token->kind = TITLE_PRESENT_TARGET;
    token->ticket = *ticket;
    // The serial is the count after the increment, so the first present gets 1 and no token starts
    // at 0.
    token->serial = ss(c)->presents;
    return session_ok();
  };
  o.continue_present = [](void*, void*) { return session_ok(); };
  o.cancel_present = [](void* c, void*, TitlePresentToken* token) {
    ss(c)->cancels++;
    memset(token, 0, sizeof *token);
    return session_ok();
  };
  o.retire_present = [](void*, void*) { return session_ok(); };
  o.release_target = [](void*, void*, const RequestTicket*) { return session_ok(); };
  o.release_target_switch = [](void*, void*) { return 0; };
  o.has_input = [](void*, void*) { return 0u; };
  o.window_status = [](void*, void*, TitleWindowDetail* out) { memset(out, 0, sizeof *out); };
  o.open_producer = [](void* c, void*, RequestProducer** holder) {
    ExecutorResult r;
    executor_open_producer(&r, ss(c)->ex, holder);
    // A channel code wins over the executor's. An executor failure without a channel code is
    // answered as REQUEST_STATE, so it cannot pass for success.
    return RequestResult{r.channel_code ? r.channel_code : (r.code ? REQUEST_STATE : REQUEST_OK), r.channel_error, 0};
  };
  o.release_producer_item = [](void* c, void*, RequestItem* item) {
    ExecutorResult r;
    executor_release_producer_item(&r, ss(c)->ex, item);
    return RequestResult{r.channel_code ? r.channel_code : (r.code ? REQUEST_STATE : REQUEST_OK), r.channel_error, 0};
  };
  return &o;
}

// The config points to the session through the table's context, so the session has to outlive the
// host made from it.
inline TitleHostConfig title_config(ScriptSession* s, uint32_t wait_ms = 2000) {
  TitleHostConfig c;
  memset(&c, 0, sizeof c);
  c.version = 1;
  c.request_wait_ms = wait_ms;
  c.session_ops = script_session_ops(s);
  return c;
}

inline TargetSpec spec(uint32_t w = 640, uint32_t h = 480) { return TargetSpec{w, h, 37, 130, 1}; }

// A test calls create, then open_producer, then drives frames. The thread running the test is the
// host thread; producer calls go through engine. TearDown undoes the same chain from the producer
// back to the host.
struct TitleFixture : ::testing::Test {
  RenderDoubleScope scope;
  ScriptSession session;
  TitleHost* title = nullptr;
  TitleProducer* producer = nullptr;
  ThreadRunner engine;
  TitleStatus st;

  void SetUp() override { ASSERT_EQ(host_thread_claim(), 1); }

  void create(uint32_t wait_ms = 2000) {
    TitleHostConfig c = title_config(&session, wait_ms);
    ASSERT_EQ(title_host_create(&title, &c, 1).code, TITLE_OK);
    ASSERT_EQ(title_host_engage(title).code, TITLE_OK);
  }

  void open_producer() {
    ASSERT_TRUE(engine.run([&] { EXPECT_EQ(title_producer_open(title, &producer).code, TITLE_OK); }));
    ASSERT_NE(producer, nullptr);
  }

  // One main-loop pass: pump, confirm an awaited present, then wait briefly for a change.
  TitleStatus pass() {
    // The count is read before the pump. A change that arrives during the pump then already
    // differs from the count waited on; reading it afterwards would lose that wake-up.
    uint64_t count = 0;
    title_host_change_count(title, &count);
    TitlePumpReport report;
    TitleStatus s = title_host_pump(title, &report);
    if (report.present_awaited) title_host_present_confirm(title, &report.ticket);
    title_host_wait_change(title, count);
    return s;
  }

  // Runs fn on the engine thread while the main loop passes; false when it did not end in
  // 10 s.
  bool drive(std::function<void()> fn) { return engine.start(std::move(fn)) && finish(); }

  // Passes until the function started on the engine thread has ended (10 s at most).
  bool finish() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The poll does not block, because the engine thread may itself be waiting for the next pass.
    // The deadline is checked between passes, so one long pass can overrun it.
    while (!engine.wait_done(std::chrono::milliseconds(0))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pass();
    }
    return true;
  }

  // Drives until the engine thread's request area holds a request (bounded).
  bool wait_area_pending() {
    for (int i = 0; i < 100000; i++) {
      // pending and done are read under the title's mutex so that they form one consistent pair.
      // Nothing here pumps, so the request found is still unanswered when the test goes on.
      platform_mutex_lock(&title->mutex);
      uint32_t p = title->area.pending && !title->area.done;
      platform_mutex_unlock(&title->mutex);
      if (p) return true;
      uint64_t count = 0;
      title_host_change_count(title, &count);
      title_host_wait_change(title, count);
    }
    return false;
  }

  // Returns the status fn produced on the engine thread. A drive that does not finish is recorded
  // as a test failure without stopping the caller.
  TitleStatus frame(std::function<TitleStatus(TitleFrameRecord*)> fn, TitleFrameRecord* record) {
    TitleStatus s = {};
    EXPECT_TRUE(drive([&] { s = fn(record); }));
    return s;
  }

  // Needs create and open_producer first. The status stays in st for the test, and the frame must
  // have finished, not merely been accepted.
  void open_frame() {
    TitleFrameRecord r = {};
    TargetSpec sp = spec();
    st = frame([&](TitleFrameRecord* o) { return title_producer_frame_open(producer, &sp, o); }, &r);
    ASSERT_EQ(st.code, TITLE_OK);
    ASSERT_EQ(r.finished, 1u);
  }

  void close_all() {
    TitleFrameRecord r = {};
    // A non-zero core_id or target_id means the producer still holds frame state, which is closed
    // before the producer itself. The close needs main loop passes and so goes through frame.
    if (producer && (producer->core_id || producer->target_id)) {
      st = frame([&](TitleFrameRecord* o) { return title_producer_frame_close(producer, o); }, &r);
    }
    if (producer) {
      EXPECT_TRUE(engine.run([&] { st = title_producer_close(&producer); }));
      EXPECT_EQ(st.producer_closed, 1u);
    }
  }

  // Passes and destroys until the title host is gone (a few tries).
  void destroy_title() {
    // title_host_destroy clears title when it succeeds, which ends the loop. A pass before each
    // try lets outstanding work move on; after 8 tries title stays set and TearDown reports it.
    for (int i = 0; i < 8 && title; i++) {
      pass();
      title_host_destroy(&title);
    }
  }

  void TearDown() override {
    if (producer) close_all();
    destroy_title();
    EXPECT_EQ(title, nullptr);
    RenderDoubleLive live = render_double_live();
    // The counts are added up, so a single leaked core, target or frame is enough to fail the
    // test.
    EXPECT_EQ(live.cores + live.targets + live.frames, 0u);
  }
};
