// The window host over the real presenter and binding.
#include <gtest/gtest.h>

#include <thread>

#include "tests/enginehost/session/session_fixture.h"

namespace {

using namespace session_test;

// A window host on top of Pieces, together with a frame source that supplies the frames to
// present. Tests create the host themselves; h can be non-null even after a creation that failed.
struct Host : Pieces {
  FrameSource source;
  WindowHost* h = nullptr;
  uint32_t window_id = 0;

  void SetUp() override {
    Pieces::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a source.
    ASSERT_TRUE(source.open(640, 480));
  }
  uint32_t create(const WindowHostConfig& c = window_host_config()) {
    WindowHostStatus st;
    uint32_t k = window_host_create(&h, &c, &st);
    if (k == 0) {
      window_id = info().presenter.window_id;
      // SDL_FlushEvent removes what is already in the queue. Pumping first brings in the events
      // that opening the window caused, so the tests then see just what they push.
      SDL_PumpEvents();
      SDL_FlushEvent(SDL_WINDOWEVENT);
    }
    return k;
  }
  void TearDown() override {
    if (!h) return;
    // Retires presents still held until the host answers with something other than 0, at most four
    // times. The work is in the condition, so the body is empty.
    for (int i = 0; i < 4 && window_host_retire_present(h) == 0; i++) {
    }
    window_host_drain_events(h);
    // Draw packets a present left with the presenter hold the close until they are released.
    WindowHostInfo last = {};
    // A host whose creation failed may have no presenter, hence the first test. Where packets are
    // held, the close is tried once to see it refused, then the resources are released and the
    // close below must succeed.
    if (h->presenter && window_host_info(h, &last) == 0 && last.presenter.busy[0]) {
      EXPECT_EQ(window_host_close(&h), (uint32_t)WINDOW_HOST_BUSY);
      EXPECT_EQ(window_host_release_render_resources(h), 0u);
    }
    EXPECT_EQ(window_host_close(&h), 0u);
    EXPECT_EQ(h, nullptr);
  }
  WindowHostInfo info() {
    WindowHostInfo i;
    EXPECT_EQ(window_host_info(h, &i), 0u);
    return i;
  }
  WindowHostStatus status() {
    WindowHostStatus st;
    EXPECT_EQ(window_host_status(h, &st), 0u);
    return st;
  }
  // Makes a new frame for each call. key is its ticket, and the test gives it back with give_back,
  // whether or not the present was accepted.
  uint32_t present(PresentCompletion* token, RequestTicket* key) {
    EXPECT_TRUE(source.frame(key));
    memset(token, 0, sizeof *token);
    return window_host_present_target(h, source.executor(), key, token);
  }
};

TEST_F(Host, ConfigurationsOutOfRangeAreRefusedAndTheSlotStaysEmpty) {
  // The first two rows hand 0 and 33 to window_host_config; the other three are put out of range
  // below, through the version or the presentation mode.
  WindowHostConfig bad[5] = {window_host_config(0), window_host_config(33), window_host_config(), window_host_config(),
                             window_host_config()};
  bad[2].version = 2;
  bad[3].presentation_mode = 3;
  bad[4].version = 0;
  for (const WindowHostConfig& c : bad) {
    EXPECT_EQ(window_host_create(&h, &c, nullptr), (uint32_t)WINDOW_HOST_BAD_ARGUMENT);
    EXPECT_EQ(h, nullptr);
  }
}

TEST_F(Host, CreationOpensThePresenterAndBindsItsWindow) {
  ASSERT_EQ(create(), 0u);
  WindowHostInfo i = info();
  EXPECT_NE(i.serial, 0u);
  EXPECT_EQ(i.binding.window_id, i.presenter.window_id);
  EXPECT_EQ(i.binding.bind_generation, 1u);
  EXPECT_EQ(i.closed, 0u);
  EXPECT_EQ(SDL_GetWindowData(SDL_GetWindowFromID(window_id), WINDOW_EVENT_BINDING_KEY), h->binding);
  EXPECT_NE(window_host_device(h), nullptr);
  WindowHostStatus st = status();
  EXPECT_EQ(st.kind, 0u);
  EXPECT_EQ(st.report.failure.latched, 0u);
}

TEST_F(Host, AFailedCreationStaysInTheSlotClosedAndRefusesPresenting) {
  WindowHostConfig c = window_host_config();
  // The host's own check lets this width through and the presenter refuses it. That gives
  // WINDOW_HOST_PRESENTER and a host left in the slot, where a bad argument would leave the slot
  // empty.
  c.presenter.width = 0;
  WindowHostStatus st;
  EXPECT_EQ(window_host_create(&h, &c, &st), (uint32_t)WINDOW_HOST_PRESENTER);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(st.kind, (uint32_t)WINDOW_HOST_PRESENTER);
  EXPECT_NE(st.presenter_code, 0u);
  // The failed host can still be asked for things, and the calls say that it is closed:
  // WINDOW_HOST_CLOSED, a null device or ZARN_ECANCELED, depending on what the call returns.
  EXPECT_EQ(window_host_continue_present(h), (uint32_t)WINDOW_HOST_CLOSED);
  EXPECT_EQ(window_host_pump_events(h), (uint32_t)WINDOW_HOST_CLOSED);
  EXPECT_EQ(window_host_device(h), nullptr);
  VideoPreferences prefs = {};
  uint32_t out = 5;
  EXPECT_EQ(window_host_apply_video(h, &prefs, &out), ZARN_ECANCELED);
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(window_host_restore_render_resources(h), ZARN_ECANCELED);
}

TEST_F(Host, APresentWithAnEventQueuedIsBusyAndLeavesTheStatus) {
  ASSERT_EQ(create(), 0u);
  push_window_event(window_id, SDL_WINDOWEVENT_MINIMIZED);
  ASSERT_EQ(window_host_pump_events(h), 0u);
  ASSERT_EQ(info().binding.queued, 1u);
  // Holding the presenter's lock puts a code other than 0 in the status. Without it the comparison
  // below would pass even if the refused present had cleared the status.
  ASSERT_EQ(platform_mutex_trylock(&h->presenter->mutex), 0);
  EXPECT_EQ(window_host_continue_present(h), (uint32_t)WINDOW_HOST_BUSY);  // a recorded busy presenter
  platform_mutex_unlock(&h->presenter->mutex);
  WindowHostStatus before = status();
  ASSERT_EQ(before.presenter_code, (uint32_t)PRESENTER_BUSY);
  PresentCompletion token;
  RequestTicket key;
  EXPECT_EQ(present(&token, &key), (uint32_t)WINDOW_HOST_BUSY);
  WindowHostStatus after = status();
  EXPECT_EQ(after.kind, before.kind);
  EXPECT_EQ(after.presenter_code, before.presenter_code);
  EXPECT_EQ(after.binding_code, before.binding_code);
  EXPECT_EQ(info().presenter.present_count, 0u);
  // The host did not take the frame, so it goes back to the source here.
  EXPECT_TRUE(source.give_back(key));
}

TEST_F(Host, AfterACloseIsTakenPresentingIsUnavailable) {
  ASSERT_EQ(create(), 0u);
  push_window_event(window_id, SDL_WINDOWEVENT_CLOSE);
  ASSERT_EQ(window_host_pump_events(h), 0u);
  WindowEventResult r;
  ASSERT_EQ(window_host_take_event(h, &r), 0u);
  EXPECT_EQ(r.close_received, 1u);
  PresentCompletion token;
  RequestTicket key;
  EXPECT_EQ(present(&token, &key), (uint32_t)WINDOW_HOST_UNAVAILABLE);
  // The host reports that the binding refused, and the binding's own reason is in the status as
  // BINDING_CLOSED.
  EXPECT_EQ(window_host_pump_events(h), (uint32_t)WINDOW_HOST_BINDING);
  EXPECT_EQ(status().binding_code, (uint32_t)BINDING_CLOSED);
  EXPECT_TRUE(source.give_back(key));
}

TEST_F(Host, PeekOnAnEmptyQueueGives8) {
  ASSERT_EQ(create(), 0u);
  WindowEvent e;
  EXPECT_EQ(window_host_peek_event(h, &e), (uint32_t)WINDOW_HOST_UNAVAILABLE);
  EXPECT_EQ(window_host_peek_event(h, nullptr), (uint32_t)WINDOW_HOST_BAD_ARGUMENT);
  // An output that lies over the host itself is refused, as with the binding's calls.
  EXPECT_EQ(window_host_peek_event(h, (WindowEvent*)h), (uint32_t)WINDOW_HOST_BAD_ARGUMENT);
}

TEST_F(Host, APresentedFrameIsRetiredThroughTheHost) {
  ASSERT_EQ(create(), 0u);
  PresentCompletion token;
  RequestTicket key;
  ASSERT_EQ(present(&token, &key), 0u);
  // Render resources cannot go while the present is unretired: busy, not a failure.
  EXPECT_EQ(window_host_release_render_resources(h), (uint32_t)WINDOW_HOST_BUSY);
  EXPECT_EQ(status().kind, (uint32_t)WINDOW_HOST_BUSY);
  // present_in_flight ends when the present itself is through, while in_flight falls to 0 once it
  // has been retired below. The loop is bounded, so a stuck present fails the next check.
  for (int i = 0; i < 100 && info().presenter.present_in_flight; i++) window_host_continue_present(h);
  EXPECT_EQ(info().presenter.present_count, 1u);
  EXPECT_EQ(window_host_retire_present(h), 0u);
  EXPECT_EQ(info().presenter.in_flight, 0u);
  // Nothing is left to retire. The host reports it as a presenter refusal with PRESENTER_NOTHING
  // as the detail, which is what ends the loop in TearDown.
  EXPECT_EQ(window_host_retire_present(h), (uint32_t)WINDOW_HOST_PRESENTER);
  EXPECT_EQ(status().presenter_code, (uint32_t)PRESENTER_NOTHING);
  EXPECT_TRUE(source.give_back(key));
}

TEST_F(Host, AVideoApplyWaitsForThePresentAndRebindsBeforeItReturns) {
  ASSERT_EQ(create(), 0u);
  VideoStateReport vs;
  ASSERT_EQ(window_host_video_state(h, &vs), 0);
  // Starting from the preferences in use leaves the sizes as the one thing that changes.
  VideoPreferences prefs = vs.prefs;
  prefs.width = 800;
  prefs.height = 600;
  prefs.window_width = 800;
  prefs.window_height = 600;
  PresentCompletion token;
  RequestTicket key;
  ASSERT_EQ(present(&token, &key), 0u);
  uint32_t out = 9;
  // Nothing is applied while a present is outstanding; the caller is told to come back, and out is
  // set to 0 over the 9 put there.
  EXPECT_EQ(window_host_apply_video(h, &prefs, &out), ZARN_EAGAIN);
  EXPECT_EQ(out, 0u);
  for (int i = 0; i < 100 && info().presenter.in_flight; i++) {
    window_host_continue_present(h);
    window_host_retire_present(h);
  }
  ASSERT_EQ(info().presenter.in_flight, 0u);
  EXPECT_TRUE(source.give_back(key));
  int rc = ZARN_EAGAIN;
  // An apply is finished by calling it again with the same preferences until it stops answering
  // ZARN_EAGAIN. Since the frame has been retired by now, it can get through.
  for (int i = 0; i < 400 && rc == ZARN_EAGAIN; i++) rc = window_host_apply_video(h, &prefs, &out);
  ASSERT_EQ(rc, 0);
  WindowHostInfo i = info();
  EXPECT_EQ(i.rebind_pending, 0u);
  EXPECT_EQ(i.presenter.width, 800u);
  // The resize must not leave the binding stale, so it is checked right after the apply, before
  // another host call could repair it.
  EXPECT_EQ(window_event_binding_validate(h->binding), 0);
  SDL_FlushEvent(SDL_WINDOWEVENT);
}

TEST_F(Host, CloseWithAnEventQueuedIsBusyAndTheHostStaysOpen) {
  ASSERT_EQ(create(), 0u);
  push_window_event(window_id, SDL_WINDOWEVENT_RESTORED);
  ASSERT_EQ(window_host_pump_events(h), 0u);
  EXPECT_EQ(window_host_close(&h), (uint32_t)WINDOW_HOST_BUSY);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(info().closed, 0u);
  EXPECT_EQ(window_host_drain_events(h), 0u);
  EXPECT_EQ(window_host_close(&h), 0u);
  EXPECT_EQ(h, nullptr);
  // Closing the host took the window with it: SDL no longer knows the id.
  EXPECT_EQ(SDL_GetWindowFromID(window_id), nullptr);
}

TEST_F(Host, AFailedOrReplacedPresenterMakesTheTakeStaleAndKeepsTheEvent) {
  ASSERT_EQ(create(), 0u);
  push_window_event(window_id, SDL_WINDOWEVENT_MINIMIZED);
  ASSERT_EQ(window_host_pump_events(h), 0u);
  // The flag is set by hand to stand in for a presenter failure, and taken back below. The event
  // is neither lost nor applied in between, since the last take still succeeds.
  h->presenter->failed = 1;
  WindowEventResult r;
  EXPECT_EQ(window_host_take_event(h, &r), (uint32_t)WINDOW_HOST_BINDING);
  WindowHostStatus st = status();
  EXPECT_EQ(st.binding_code, (uint32_t)BINDING_STALE);
  h->presenter->failed = 0;
  h->binding->presenter_serial++;  // validate passes only for the bound serial
  EXPECT_EQ(window_host_take_event(h, &r), (uint32_t)WINDOW_HOST_BINDING);
  h->binding->presenter_serial--;
  EXPECT_EQ(window_host_take_event(h, &r), 0u);
}

TEST_F(Host, AnotherThreadIsRefusedAndAHeldLockIsBusy) {
  ASSERT_EQ(create(), 0u);
  uint32_t kinds[3] = {};
  int codes[2] = {};
  std::thread t([&] {
    WindowHostInfo i;
    kinds[0] = window_host_info(h, &i);
    kinds[1] = window_host_pump_events(h);
    kinds[2] = window_host_close(&h);
    VideoStateReport vs;
    codes[0] = window_host_video_state(h, &vs);
    codes[1] = window_host_restore_render_resources(h);
  });
  t.join();
  for (uint32_t k : kinds) EXPECT_EQ(k, (uint32_t)WINDOW_HOST_WRONG_THREAD);
  // The same mistake reads differently by call: the video state query gives ZARN_EPERM, the
  // restore gives ZARN_EINVAL, and the calls that return a kind give WINDOW_HOST_WRONG_THREAD.
  EXPECT_EQ(codes[0], ZARN_EPERM);
  EXPECT_EQ(codes[1], ZARN_EINVAL);
  EXPECT_EQ(window_host_device(nullptr), nullptr);
  ASSERT_EQ(platform_mutex_trylock(&h->mutex), 0);
  WindowHostInfo i;
  EXPECT_EQ(window_host_info(h, &i), (uint32_t)WINDOW_HOST_BUSY);
  uint32_t out;
  // The preferences are null, yet the answer is ZARN_EAGAIN: the lock is tried before the argument
  // is looked at. The display list reports the same held lock as ZARN_EBUSY.
  EXPECT_EQ(window_host_apply_video(h, nullptr, &out), ZARN_EAGAIN);
  DisplayList list = {};
  EXPECT_EQ(window_host_list_displays(h, &list), ZARN_EBUSY);
  platform_mutex_unlock(&h->mutex);
  // A binding or presenter held by someone else is busy too, and recorded as such.
  ASSERT_EQ(platform_mutex_trylock(&h->binding->mutex), 0);
  EXPECT_EQ(window_host_pump_events(h), (uint32_t)WINDOW_HOST_BUSY);
  platform_mutex_unlock(&h->binding->mutex);
  WindowHostStatus st = status();
  EXPECT_EQ(st.kind, (uint32_t)WINDOW_HOST_BUSY);
  EXPECT_EQ(st.binding_code, (uint32_t)BINDING_BUSY);
  // Once the lock is free the pump works again, so a recorded busy answer does not stick.
  EXPECT_EQ(window_host_pump_events(h), 0u);
}

}  // namespace
