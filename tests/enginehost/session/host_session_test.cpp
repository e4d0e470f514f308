// The host session over the real executor, presenter and binding.
#include <gtest/gtest.h>

#include <thread>

#include "tests/enginehost/session/session_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/virtual_pad.h"

namespace {

using namespace session_test;

// Each test works on the one slot s. It may leave the session at any stage, since TearDown looks
// at the session's state and does just the steps that are still due.
struct Session : Pieces {
  HostSession* s = nullptr;

  // The status is returned and not checked here, so a test can also use this for a creation that
  // has to fail.
  HostSessionStatus create(const HostSessionConfig& c = session_config()) { return host_session_create(&s, &c); }
  // The order is the one the session demands: seal and destroy are busy while input runs, and
  // destroy is unavailable before a seal. A null slot means the test never created a session or
  // has destroyed it.
  void TearDown() override {
    if (!s) return;
    if (s->input) {
      EXPECT_EQ(host_session_stop_input(s).kind, 0u);
    }
    if (!s->sealed) {
      // Mode 2 aborts requests that are still posted, where mode 1 would leave them to be served.
      EXPECT_EQ(host_session_seal(s, 2).kind, 0u);
    }
    HostSessionStatus st = host_session_destroy(&s);
    EXPECT_EQ(st.kind, 0u) << st.executor.code << " " << st.window_code;
    EXPECT_EQ(s, nullptr);
  }
  uint32_t window_id() {
    HostSessionInfo info;
    EXPECT_EQ(host_session_info(s, &info).kind, 0u);
    return info.window.presenter.window_id;
  }
  HostSessionPumpReport pump(uint32_t expect_kind = 0) {
    HostSessionPumpReport r;
    HostSessionStatus st = host_session_pump(s, &r);
    // EXPECT is needed in a function that returns a value, because a failing ASSERT returns
    // without one. The test therefore goes on after a mismatch.
    EXPECT_EQ(st.kind, expect_kind) << st.window_code << " " << st.executor.code;
    return r;
  }
};

TEST_F(Session, CreationAttachesThePresentersDeviceAndMakesTheWindowCurrent) {
  ASSERT_EQ(create().kind, 0u);
  EXPECT_EQ(s->window_current, 1u);
  HostSessionFailureRecord f;
  ASSERT_EQ(host_session_failure_record(s, &f).kind, 0u);
  EXPECT_EQ(f.serial, s->serial);
  EXPECT_EQ(f.target_attached, 1u);
  EXPECT_EQ(f.failed, 0u);
  HostSessionInfo info;
  ASSERT_EQ(host_session_info(s, &info).kind, 0u);
  EXPECT_EQ(info.has_executor, 1u);
  EXPECT_EQ(info.has_window_host, 1u);
  EXPECT_EQ(info.sealed, 0u);
  EXPECT_NE(info.window.presenter.window_id, 0u);
  // Looking the id up in SDL shows that a window really exists behind the number in the report.
  EXPECT_NE(SDL_GetWindowFromID(info.window.presenter.window_id), nullptr);
}

TEST_F(Session, ASecondCreateIntoAFilledSlotIsRefusedAndLeavesTheSlot) {
  ASSERT_EQ(create().kind, 0u);
  // The pointer is kept to show that the refused call neither replaced nor cleared the slot;
  // TearDown then destroys this first session.
  HostSession* first = s;
  EXPECT_EQ(create().kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  EXPECT_EQ(s, first);
}

TEST_F(Session, BadConfigurationsAreRefusedAndTheSlotStaysEmpty) {
  // Each entry starts out valid and gets one wrong field, so each refusal in the loop has a single
  // cause. The seal modes 0 and 3 lie just outside the accepted 1 and 2.
  HostSessionConfig bad[4] = {session_config(), session_config(), session_config(), session_config()};
  bad[0].version = 2;
  bad[1].seal_mode = 0;
  bad[2].seal_mode = 3;
  bad[3].version = 0;
  for (const HostSessionConfig& c : bad) {
    EXPECT_EQ(host_session_create(&s, &c).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(host_session_create(nullptr, &bad[0]).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  EXPECT_EQ(host_session_create(&s, nullptr).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
}

TEST_F(Session, DestroyNeedsASealFirst) {
  ASSERT_EQ(create().kind, 0u);
  // Being refused does not cost the caller the session: the slot stays filled and the same call
  // succeeds after the seal.
  EXPECT_EQ(host_session_destroy(&s).kind, (uint32_t)HOST_SESSION_UNAVAILABLE);
  ASSERT_NE(s, nullptr);
  // A bad mode is refused without using up the seal, as the next line's seal with mode 1 still
  // succeeds.
  EXPECT_EQ(host_session_seal(s, 3).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  ASSERT_EQ(host_session_seal(s, 1).kind, 0u);
  EXPECT_EQ(s->window_current, 0u);
  EXPECT_EQ(host_session_destroy(&s).kind, 0u);
  EXPECT_EQ(s, nullptr);
}

TEST_F(Session, AFailingWindowHostGivesKind7AndDestroyReleasesIt) {
  HostSessionConfig c = session_config();
  c.window.presenter.width = 0;  // the presenter refuses the configuration
  HostSessionStatus st = create(c);
  EXPECT_EQ(st.kind, (uint32_t)HOST_SESSION_WINDOW);
  EXPECT_EQ(st.window_code, (uint32_t)WINDOW_HOST_PRESENTER);
  // Unlike a bad argument, a window host failure leaves a session in the slot. It holds the record
  // of what went wrong, and the caller has to destroy it.
  ASSERT_NE(s, nullptr);
  HostSessionFailureRecord f;
  ASSERT_EQ(host_session_failure_record(s, &f).kind, 0u);
  EXPECT_EQ(f.failed, 1u);
  EXPECT_EQ(f.creation.kind, (uint32_t)HOST_SESSION_WINDOW);
  // The failed session is already sealed and owes no seal, so the destroy below works without a
  // call to seal. The failure record can be read in this state, but the session info cannot.
  EXPECT_EQ(s->sealed, 1u);
  EXPECT_EQ(s->seal_owed, 0u);
  HostSessionInfo info;
  EXPECT_EQ(host_session_info(s, &info).kind, (uint32_t)HOST_SESSION_UNAVAILABLE);
  EXPECT_EQ(host_session_destroy(&s).kind, 0u);
  EXPECT_EQ(s, nullptr);
}

TEST_F(Session, OnceTheWindowIsNotCurrentEveryProducerOpenPrintsTheRefusal) {
  ASSERT_EQ(create().kind, 0u);
  ASSERT_EQ(host_session_seal(s, 1).kind, 0u);
  RequestProducer* producer = nullptr;
  RequestResult r[2];
  StderrCapture capture;
  // Producers may be opened from a thread other than the host's: the answer is 3 for the window,
  // not a wrong-thread refusal. The text is read after the join, when both calls have printed.
  std::thread t([&] {
    r[0] = host_session_open_producer(s, &producer);
    r[1] = host_session_open_producer(s, &producer);
  });
  t.join();
  std::string text = capture.text();
  for (const RequestResult& x : r) EXPECT_EQ(x.code, 3u);
  EXPECT_EQ(producer, nullptr);
  const std::string line =
      "ZARN_NATIVE_CURRENT_FIRST_REFUSAL stage=producer_open predicate=window_current actual=0 required=1\n";
  // The line is expected twice in full, so it is printed for each refusal and not just for the
  // first. A null session is told apart by code 1.
  EXPECT_EQ(text, line + line);
  EXPECT_EQ(host_session_open_producer(nullptr, &producer).code, 1u);
}


TEST_F(Session, AnIdlePumpServesNothingAndTakesNoEvent) {
  ASSERT_EQ(create().kind, 0u);
  HostSessionPumpReport r = pump();
  // Version 0 in the service part means that no request was served. Other tests pump until they
  // see it.
  EXPECT_EQ(r.service.version, 0u);
  EXPECT_EQ(r.event_step_code, 0u);
  EXPECT_EQ(r.take_code, 0u);
  EXPECT_EQ(r.taken, 0u);
  EXPECT_EQ(r.close, 0u);
  // The quiet pump also succeeds, but gives 3 for the event step and the take where the ordinary
  // pump gave 0, so a reader of the report can tell them apart.
  HostSessionStatus st = host_session_pump_quiet(s, &r);
  EXPECT_EQ(st.kind, 0u);
  EXPECT_EQ(r.event_step_code, 3u);
  EXPECT_EQ(r.take_code, 3u);
}

TEST_F(Session, APumpAppliesAQueuedEventAndThePresenterFollowsTheWindow) {
  ASSERT_EQ(create().kind, 0u);
  uint32_t id = window_id();
  SDL_SetWindowSize(SDL_GetWindowFromID(id), 800, 600);
  // The resize can make SDL queue window events of its own. They are dropped so that the pushed
  // event is the one taken, which the counts of 1 below rely on.
  SDL_FlushEvent(SDL_WINDOWEVENT);
  push_window_event(id, SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600);
  HostSessionPumpReport r = pump();
  EXPECT_EQ(r.taken, 1u);
  EXPECT_EQ(r.event.event.kind, (uint32_t)WINDOW_EVENT_SIZE);
  EXPECT_EQ(r.event.event.data1, 800);
  HostSessionInfo info;
  ASSERT_EQ(host_session_info(s, &info).kind, 0u);
  EXPECT_EQ(info.window.presenter.width, 800u);
  EXPECT_EQ(info.window.presenter.height, 600u);
  EXPECT_EQ(info.window.binding.consumed, 1u);
}

TEST_F(Session, ACloseBeforeEngagementSealsWithTheConfiguredMode) {
  ASSERT_EQ(create(session_config(1)).kind, 0u);
  push_window_event(window_id(), SDL_WINDOWEVENT_CLOSE);
  // This one pump takes the close event, seals the session and gives up the current window; no
  // separate seal call is needed.
  HostSessionPumpReport r = pump();
  EXPECT_EQ(r.taken, 1u);
  EXPECT_EQ(r.close, 1u);
  EXPECT_EQ(s->sealed, 1u);
  EXPECT_EQ(s->window_current, 0u);
  ExecutorState es;
  ExecutorStatus st;
  // The executor is asked directly, to show that the seal reached it and did not stop at the
  // session's own flag.
  executor_state(&st, s->executor, &es);
  EXPECT_EQ(es.sealed, 1u);
  EXPECT_EQ(host_session_engage(s).kind, (uint32_t)HOST_SESSION_UNAVAILABLE);
  RequestProducer* producer = nullptr;
  // The refused open prints its line to stderr; the capture keeps it out of the test output.
  StderrCapture quiet;
  EXPECT_EQ(host_session_open_producer(s, &producer).code, 3u);
}

// Events the window sent after an early close are still taken, so the queue drains and
// the session can be destroyed.
TEST_F(Session, EventsBehindACloseBeforeEngagementAreTakenAndTheQueueDrains) {
  ASSERT_EQ(create(session_config(1)).kind, 0u);
  uint32_t id = window_id();
  push_window_event(id, SDL_WINDOWEVENT_CLOSE);
  push_window_event(id, SDL_WINDOWEVENT_MINIMIZED);
  // A pump takes one event at a time, so the two pushed events need two pumps.
  HostSessionPumpReport r = pump();
  EXPECT_EQ(r.taken, 1u);
  EXPECT_EQ(r.close, 1u);
  EXPECT_EQ(s->sealed, 1u);
  r = pump();
  EXPECT_EQ(r.taken, 1u);
  EXPECT_EQ(r.take_code, 0u);
  EXPECT_EQ(r.event.event.kind, (uint32_t)WINDOW_EVENT_MINIMIZED);
  // The close stays reported although this pump took a minimise: once seen, it is repeated in
  // later reports.
  EXPECT_EQ(r.close, 1u);
  HostSessionInfo info;
  ASSERT_EQ(host_session_info(s, &info).kind, 0u);
  EXPECT_EQ(info.window.binding.queued, 0u);
  EXPECT_EQ(info.window.binding.consumed, 2u);
  // The minimise was applied to the presenter even after the seal. After engagement it would be
  // discarded instead.
  EXPECT_EQ(info.window.presenter.suspended, 1u);
}

TEST_F(Session, TheSealACloseTriggersKeepsOrAbortsWhatWasPostedByTheConfiguredMode) {
  for (uint32_t mode : {1u, 2u}) {
    // The second round needs an empty slot, or create would refuse it. The producer of the first
    // round has gone out of scope by now, so it cannot hold up the destroy.
    if (s) TearDown();
    ASSERT_EQ(create(session_config(mode)).kind, 0u);
    SessionProducer producer(s);
    ASSERT_EQ(producer.open().code, 0u);
    // Two requests are needed because the pump serves one before it takes the close. The second is
    // then still posted when the seal comes, and shows what the mode does to it.
    RequestTicket first, second;
    ASSERT_TRUE(producer.post(EXECUTOR_REQUEST_OPEN_CORE, {}, &first));
    ASSERT_TRUE(producer.post(EXECUTOR_REQUEST_OPEN_CORE, {}, &second));
    push_window_event(window_id(), SDL_WINDOWEVENT_CLOSE);
    HostSessionPumpReport r = pump();  // serves the first, then takes the close
    EXPECT_EQ(r.close, 1u);
    ASSERT_EQ(s->sealed, 1u);
    HostSessionInfo info;
    ASSERT_EQ(host_session_info(s, &info).kind, 0u);
    // With mode 1 the second request stays posted (1 posted, 0 aborted); with mode 2 it is aborted
    // (0 posted, 1 aborted).
    EXPECT_EQ(info.executor.channel.posted, mode == 1 ? 1u : 0u) << mode;
    EXPECT_EQ(info.executor.channel.aborted_total, mode == 1 ? 0u : 1u) << mode;
    EXPECT_TRUE(producer.give_back(first));
    for (int i = 0; i < 8; i++) pump();
    if (mode == 1) {
      producer.give_back(second);  // served after the seal (a second core is refused)
    } else {
      EXPECT_TRUE(producer.release(second));
    }
    for (int i = 0; i < 8; i++) pump();
  }
}

TEST_F(Session, ACloseCheckOfAClosedWindowHostIsCancelled) {
  ASSERT_EQ(create().kind, 0u);
  uint32_t out = 0;
  push_window_event(window_id(), SDL_WINDOWEVENT_CLOSE);
  // The check finds the close without a pump having been run first.
  ASSERT_EQ(host_session_close_requested(s, &out), 0);
  EXPECT_EQ(out, 1u);
  // Setting the flag by hand reaches the cancelled answer while the window host stays intact. It
  // is put back so that TearDown destroys the host in its real state.
  s->window_host->closed = 1;
  EXPECT_EQ(host_session_close_requested(s, &out), ZARN_ECANCELED);
  s->window_host->closed = 0;
  // SDL's event queue belongs to the process, so window events left in it could reach the next
  // test.
  SDL_FlushEvent(SDL_WINDOWEVENT);
}

TEST_F(Session, ACloseAfterEngagementIsOnlyReportedAndLaterEventsAreDrained) {
  ASSERT_EQ(create().kind, 0u);
  ASSERT_EQ(host_session_engage(s).kind, 0u);
  // Engaging works once; a second call is refused and the session carries on as engaged.
  EXPECT_EQ(host_session_engage(s).kind, (uint32_t)HOST_SESSION_UNAVAILABLE);
  uint32_t id = window_id();
  push_window_event(id, SDL_WINDOWEVENT_CLOSE);
  HostSessionPumpReport r = pump();
  EXPECT_EQ(r.close, 1u);
  // After engagement the pump tells the caller about the close and does nothing more: the session
  // stays unsealed and the window stays current.
  EXPECT_EQ(r.event.in_sync, 0u);
  EXPECT_EQ(s->sealed, 0u);
  EXPECT_EQ(s->window_current, 1u);
  HostSessionInfo info;
  ASSERT_EQ(host_session_info(s, &info).kind, 0u);
  EXPECT_EQ(info.window.presenter.suspended, 0u);
  // Whatever the window sends now is drained, not applied.
  ASSERT_EQ(window_host_pump_events(s->window_host), (uint32_t)WINDOW_HOST_BINDING);  // closed: nothing taken
  // The binding takes no events after a close, so the flag is lowered just long enough to queue
  // the minimise and then raised again. The next pump meets a closed window with one event
  // waiting: taken 0, discarded 1, and the presenter is not suspended.
  s->window_host->binding->close_received = 0;
  push_window_event(id, SDL_WINDOWEVENT_MINIMIZED);
  ASSERT_EQ(window_host_pump_events(s->window_host), 0u);
  s->window_host->binding->close_received = 1;
  r = pump();
  EXPECT_EQ(r.close, 1u);
  EXPECT_EQ(r.taken, 0u);
  ASSERT_EQ(host_session_info(s, &info).kind, 0u);
  EXPECT_EQ(info.window.binding.queued, 0u);
  EXPECT_EQ(info.window.binding.discarded, 1u);
  EXPECT_EQ(info.window.presenter.suspended, 0u);
  uint32_t out = 0;
  EXPECT_EQ(host_session_close_requested(s, &out), 0);
  EXPECT_EQ(out, 1u);
}

TEST_F(Session, DestroyWaitsForInputAndForOutstandingWork) {
  ASSERT_EQ(create().kind, 0u);
  {
    // The inner block sets how long the producer lives. While it is attached even a sealed session
    // answers busy; once the block ends, the same destroy succeeds.
    SessionProducer producer(s);
    ASSERT_EQ(producer.open().code, 0u);
    ASSERT_EQ(host_session_seal(s, 1).kind, 0u);
    EXPECT_EQ(host_session_destroy(&s).kind, (uint32_t)HOST_SESSION_BUSY);  // a producer is attached
    ASSERT_NE(s, nullptr);
  }
  EXPECT_EQ(host_session_destroy(&s).kind, 0u);
  EXPECT_EQ(s, nullptr);
}

TEST_F(Session, InputStartsOnThePresentersWindowAndMustStopBeforeDestroy) {
  ASSERT_EQ(create().kind, 0u);
  // Without this hint SDL holds back joystick events while no window of the program has the focus,
  // and a test window may not have it.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
  virtual_pad_sdl_begin();
  SdlPadBackend* backend = nullptr;
  InputDeviceOps ops{};
  InputDeviceRegistry* registry = nullptr;
  HostInputMailbox* mailbox = nullptr;
  InputRegistryConfig rc = {4, 1};
  ASSERT_EQ(sdl_pad_backend_create(&backend, 100), 0);
  ASSERT_EQ(sdl_pad_backend_ops(backend, &ops), 0);
  ASSERT_EQ(input_registry_create(&registry, &rc, &ops), 0);
  ASSERT_EQ(host_input_mailbox_create(&mailbox), 0);
  InputServiceConfig config = {registry, backend, nullptr, mailbox, {}, {}, 16, 100};
  // A static can be used by a lambda without a capture, and only a lambda without captures
  // converts to the plain function pointer used here.
  static int wakes = 0;
  InputWake wake = {[](void*) { wakes++; }, nullptr};
  InputWake no_wake = {nullptr, nullptr};
  // A wake without a function is refused before anything is started, so the next call can use the
  // same config.
  EXPECT_EQ(host_session_start_input(s, &config, &no_wake).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  ASSERT_EQ(host_session_start_input(s, &config, &wake).kind, 0u);
  EXPECT_TRUE(host_session_has_input(s));
  EXPECT_EQ(s->input->window_id, window_id());
  EXPECT_EQ(host_session_start_input(s, &config, &wake).kind, (uint32_t)HOST_SESSION_BUSY);
  EXPECT_EQ(host_session_pump_input(s).kind, 0u);
  pump();
  PadState* pad = nullptr;
  // Pad 4 is refused and pad 3 accepted, so 3 is the last index. A null output is refused even for
  // a good index.
  EXPECT_EQ(host_session_pad(s, 4, &pad).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  EXPECT_EQ(host_session_pad(s, 3, nullptr).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  ASSERT_EQ(host_session_pad(s, 3, &pad).kind, 0u);
  EXPECT_NE(pad, nullptr);
  // Running input blocks the seal as well as the destroy, so a host has to stop input before it
  // can begin to shut down.
  EXPECT_EQ(host_session_seal(s, 1).kind, (uint32_t)HOST_SESSION_BUSY);
  EXPECT_EQ(host_session_destroy(&s).kind, (uint32_t)HOST_SESSION_BUSY);
  ASSERT_EQ(host_session_stop_input(s).kind, 0u);
  EXPECT_FALSE(host_session_has_input(s));
  EXPECT_EQ(host_session_stop_input(s).kind, (uint32_t)HOST_SESSION_UNAVAILABLE);
  // Stopping twice is refused, but pumping without input succeeds, so a host loop can make this
  // call whether or not input runs.
  EXPECT_EQ(host_session_pump_input(s).kind, 0u);
  // Stopping input does not free these objects; their creator does, after the stop. The registry
  // was built on the backend's operations, so it goes before the backend.
  host_input_mailbox_destroy(&mailbox);
  input_registry_destroy(&registry);
  sdl_pad_backend_destroy(&backend);
  virtual_pad_sdl_end();
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, nullptr);
}

TEST_F(Session, AReleaseCommandRunsAfterTheWindowIsLostOthersNeedACurrentWindow) {
  ASSERT_EQ(create().kind, 0u);
  SessionProducer producer(s);
  ASSERT_EQ(producer.open().code, 0u);
  RequestTicket key;
  ASSERT_TRUE(producer.post(EXECUTOR_REQUEST_OPEN_CORE, {}, &key));
  HostSessionPumpReport r = pump();
  ASSERT_EQ(r.service.form, (uint32_t)REQUEST_CLAIM_EXECUTE);
  ASSERT_TRUE(producer.give_back(key));
  // Pumping goes on until a pump serves nothing, with 8 as the bound so that a request that never
  // finishes cannot hang the test.
  for (int i = 0; i < 8 && r.service.version; i++) r = pump();
  void* texture = &key;
  RenderCommand empty = {2, 0, nullptr, nullptr};
  void* none = nullptr;
  // This slot pointer is set but the texture behind it is null. It is refused below like a command
  // with no slot at all, while a real texture pointer gets through: the value in the slot counts.
  RenderCommand empty_slot = {2, 0, &none, nullptr};
  RenderCommand with_texture = {2, 0, &texture, nullptr};
  RenderCommand draw = {4, 0, nullptr, nullptr};
  RenderCommand release = {1, 0, nullptr, nullptr};
  EXPECT_EQ(host_session_execute(s, &empty), 0);
  // The render double shows that the command reached the renderer, which the result 0 alone would
  // not.
  EXPECT_EQ(render_double_last_command(), 2);
  EXPECT_EQ(host_session_execute(s, &draw), 0);
  // The presenter latches a failure; the next gated call sees it and the window is lost.
  s->window_host->presenter->failed = 1;
  HostSessionInfo info;
  // The call is made for its effect: it notices the failed presenter and clears window_current.
  // Setting the flag did not do that by itself.
  host_session_info(s, &info);
  EXPECT_EQ(s->window_current, 0u);
  EXPECT_EQ(host_session_execute(s, &empty), 12);
  EXPECT_EQ(host_session_execute(s, &empty_slot), 12);
  EXPECT_EQ(host_session_execute(s, &draw), 12);
  // Commands that give something back must run without a window, or it could not be released any
  // more. Command 2 with a texture and command 1 pass; the other commands tried here get 12.
  EXPECT_EQ(host_session_execute(s, &with_texture), 0);
  EXPECT_EQ(host_session_execute(s, &release), 0);
  RenderCommand beyond = {28, 0, nullptr, nullptr};
  EXPECT_EQ(host_session_execute(s, &beyond), 12);
  EXPECT_EQ(host_session_execute(s, nullptr), 1);
  EXPECT_EQ(host_session_execute(nullptr, &release), 10);
  uint32_t out = 0;
  VideoPreferences prefs = {};
  // The other calls that need a current window refuse too, each in its own kind of result: an
  // error number here, a session status for the gamma ramp.
  EXPECT_EQ(host_session_apply_video(s, &prefs, &out), ZARN_ENODEV);
  uint8_t ramp[768] = {};
  EXPECT_EQ(host_session_gamma_ramp(s, ramp, 0, &out).kind, (uint32_t)HOST_SESSION_UNAVAILABLE);
  {
    StderrCapture capture;
    RequestProducer* second = nullptr;
    EXPECT_EQ(host_session_open_producer(s, &second).code, 3u);
    EXPECT_NE(capture.text().find("ZARN_NATIVE_CURRENT_FIRST_REFUSAL"), std::string::npos);
  }
  s->window_host->presenter->failed = 0;
  producer.close();
}

TEST_F(Session, AReenteredCallIsAnsweredBusyWithoutBlocking) {
  ASSERT_EQ(create().kind, 0u);
  // Holding the session's mutex puts the calls below in the place of one made from inside another
  // session call. Each has to return at once; one that waited for the lock would hang this thread.
  ASSERT_EQ(platform_mutex_trylock(&s->mutex), 0);
  HostSessionPumpReport r;
  HostSessionInfo info;
  uint32_t out;
  RenderCommand release = {1, 0, nullptr, nullptr};
  EXPECT_EQ(host_session_pump(s, &r).kind, (uint32_t)HOST_SESSION_BUSY);
  EXPECT_EQ(host_session_info(s, &info).kind, (uint32_t)HOST_SESSION_BUSY);
  EXPECT_EQ(host_session_engage(s).kind, (uint32_t)HOST_SESSION_BUSY);
  EXPECT_EQ(host_session_stop_input(s).kind, (uint32_t)HOST_SESSION_BUSY);
  EXPECT_EQ(host_session_destroy(&s).kind, (uint32_t)HOST_SESSION_BUSY);
  // Functions that return a plain int have their own busy results: 10 for a render command,
  // ZARN_EAGAIN for the others.
  EXPECT_EQ(host_session_execute(s, &release), 10);
  EXPECT_EQ(host_session_close_requested(s, &out), ZARN_EAGAIN);
  EXPECT_EQ(host_session_release_target_switch(s), ZARN_EAGAIN);
  EXPECT_EQ(host_session_restore_render_resources(s), ZARN_EAGAIN);
  platform_mutex_unlock(&s->mutex);
  // A working pump shows that the refused calls, the destroy among them, left the session usable
  // and the mutex free.
  EXPECT_EQ(host_session_pump(s, &r).kind, 0u);
}

TEST_F(Session, OffTheHostThreadEveryCallIsRefused) {
  ASSERT_EQ(create().kind, 0u);
  HostSessionStatus kinds[3];
  int codes[3];
  // The thread only stores results; they are checked after the join, when nothing else touches
  // them. The refused destroy leaves s filled for TearDown.
  std::thread t([&] {
    HostSessionPumpReport r;
    kinds[0] = host_session_pump(s, &r);
    kinds[1] = host_session_seal(s, 1);
    kinds[2] = host_session_destroy(&s);
    RenderCommand release = {1, 0, nullptr, nullptr};
    uint32_t out;
    codes[0] = host_session_execute(s, &release);
    codes[1] = host_session_close_requested(s, &out);
    codes[2] = host_session_restore_render_resources(s);
  });
  t.join();
  for (const HostSessionStatus& k : kinds) EXPECT_EQ(k.kind, (uint32_t)HOST_SESSION_WRONG_THREAD);
  // The wrong thread has no single number among the int results: 11 for a command, ZARN_EPERM for
  // the close check and ZARN_EINVAL for the restore.
  EXPECT_EQ(codes[0], 11);
  EXPECT_EQ(codes[1], ZARN_EPERM);
  EXPECT_EQ(codes[2], ZARN_EINVAL);
}

TEST_F(Session, OutputsThatAreNullWrapOrOverlapTheSessionAreRefusedAndTheSessionGoesOn) {
  ASSERT_EQ(create().kind, 0u);
  // This address is 64 bytes below the top of the address space, so a longer report would wrap
  // past the end. It has to be refused before anything is written.
  HostSessionPumpReport* wrapping = (HostSessionPumpReport*)(UINTPTR_MAX - 64);
  EXPECT_EQ(host_session_pump(s, nullptr).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  EXPECT_EQ(host_session_pump(s, wrapping).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  // An output laid over the session would overwrite the state the call is reading. Pointers to
  // fields inside it, as with serial and sealed below, are refused like this one to its start.
  EXPECT_EQ(host_session_info(s, (HostSessionInfo*)s).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  EXPECT_EQ(host_session_failure_record(s, (HostSessionFailureRecord*)(void*)&s).kind,
            (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  EXPECT_EQ(host_session_window_status(s, nullptr).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  EXPECT_EQ(host_session_present_target(s, nullptr, nullptr).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  EXPECT_EQ(host_session_cancel_present(s, (PresentCompletion*)&s->serial).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  EXPECT_EQ(host_session_frame_shown(s, nullptr).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  uint32_t* inside = &s->sealed;
  EXPECT_EQ(host_session_close_requested(s, inside), ZARN_EINVAL);
  VideoStateReport* vs = (VideoStateReport*)s;
  EXPECT_EQ(host_session_video_state(s, vs), ZARN_EINVAL);
  EXPECT_EQ(host_session_video_state(nullptr, vs), ZARN_EINVAL);
  EXPECT_EQ(host_session_seal(nullptr, 1).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  EXPECT_EQ(host_session_seal(s, 3).kind, (uint32_t)HOST_SESSION_BAD_ARGUMENT);
  // The refused seals had no effect. From here on good outputs are passed, to show that the
  // refusals did not disturb the session.
  EXPECT_EQ(s->sealed, 0u);
  HostSessionPumpReport r;
  EXPECT_EQ(host_session_pump(s, &r).kind, 0u);
  WindowHostStatus ws;
  EXPECT_EQ(host_session_window_status(s, &ws).kind, 0u);
  VideoStateReport state;
  EXPECT_EQ(host_session_video_state(s, &state), 0);
  EXPECT_EQ(state.prefs.width, 640u);
}

}  // namespace
