// Video apply over the scripted window system: the fast path, swapchain-only changes,
// windows that reach their mode late or never, reverts and the default-window fallback.
#include "host/common/status.h"
#include "tests/enginehost/present/presenter_fixture.h"

namespace {

// An apply runs in steps: each call with the same record moves it on and returns PRESENTER_BUSY
// until it ends. The tests take the current record, change a field, and drive those calls against
// a fake clock.
struct Applying : PresenterFixture {
  VideoPreferences current() {
    VideoStateReport v;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_EQ(presenter_query_video(p, &v), 0);
    return v.prefs;
  }
  void open() {
    ASSERT_EQ(create(presenter_config(PRESENTER_FLAG_WINDOW | PRESENTER_FLAG_SCALE_POINT, 1280, 960)), 0);
    // The tests below edit this record, so it must be valid to begin with; otherwise a refusal
    // could have another cause.
    ASSERT_EQ(video_prefs_validate(&p->video.prefs), 0);
  }
  // Calls until the apply stops running, moving the window system's clock past each wait.
  int apply_until_done(const VideoPreferences& prefs) {
    int rc = PRESENTER_BUSY;
    // The limit of 12 calls turns an apply that never ends into a failed test instead of a hang.
    for (int n = 0; n < 12 && rc == PRESENTER_BUSY; n++) {
      rc = presenter_apply_video_kind(p, &prefs, 0);
      // One more than the 2000 ms a window is given, so every wait has run out by the next call.
      window_fake().ticks += 2001;
    }
    return rc;
  }
};

TEST_F(Applying, ABrightnessChangeTakesOneCallAndLeavesTheSwapchain) {
  open();
  VideoPreferences prefs = current();
  prefs.brightness = 150;
  ASSERT_EQ(presenter_apply_video_kind(p, &prefs, 0), 0);
  EXPECT_EQ(p->brightness, 150u);
  // Input 128 at brightness 150 gives 161, so the output table was rebuilt within this one call.
  EXPECT_EQ(p->output_table[128], 161);
  EXPECT_EQ(swapchain_double().calls[SD_CLOSE], 0u);
  // The one open is the one made at creation.
  EXPECT_EQ(swapchain_double().calls[SD_OPEN], 1u);
  EXPECT_EQ(window_fake().window_calls, 0);
  EXPECT_EQ(p->apply_phase, 0u);
}

TEST_F(Applying, APresentModeChangeReopensTheSwapchainOnly) {
  open();
  uint8_t table[768];
  // A reversed table has 255 at entry 0, which makes it easy to tell from the neutral table
  // checked at the end.
  for (int i = 0; i < 768; i++) table[i] = (uint8_t)(255 - (i & 255));
  uint32_t out = 0;
  ASSERT_EQ(presenter_set_colour_table(p, table, 1, &out), 0);
  VideoPreferences prefs = current();
  prefs.presentation = 2;
  ASSERT_EQ(presenter_apply_video_kind(p, &prefs, 0), 0);
  EXPECT_EQ(swapchain_double().calls[SD_CLOSE], 1u);
  EXPECT_EQ(swapchain_double().calls[SD_OPEN], 2u);
  EXPECT_EQ(swapchain_double().open_mode, 2u);
  EXPECT_EQ(window_fake().window_calls, 0);
  EXPECT_EQ(p->present_mode, 2u);
  EXPECT_NE(p->table_window, 0u);  // an explicit table stays bound
  // One the presenter bound on its own is dropped by an apply.
  p->table_explicit = 0;
  prefs.presentation = 1;
  ASSERT_EQ(presenter_apply_video_kind(p, &prefs, 0), 0);
  EXPECT_EQ(p->table_window, 0u);
  // Back to the neutral value; the reversed table had 255 here.
  EXPECT_EQ(p->base_table[0], 0);
}

TEST_F(Applying, AWindowThatNeverReachesFullscreenIsReverted) {
  open();
  // The window system takes the fullscreen request but the window never changes, so only the time
  // limit can end the wait.
  window_fake().fullscreen_ignored = 1;
  VideoPreferences before = current();
  VideoPreferences prefs = before;
  prefs.mode = 1;
  ASSERT_EQ(presenter_apply_video_kind(p, &prefs, 0), PRESENTER_BUSY);
  EXPECT_EQ(p->apply_phase, 4u);
  // Another record while it runs is refused and leaves it alone, even past its wait.
  window_fake().ticks += 2500;
  VideoPreferences other = before;
  other.brightness = 60;
  EXPECT_EQ(presenter_apply_video_kind(p, &other, 0), PRESENTER_BUSY);
  EXPECT_EQ(p->apply_phase, 4u);
  EXPECT_EQ(p->reverting, 0u);
  EXPECT_EQ(p->last_requested.mode, 1u);
  window_fake().ticks -= 2500;
  // The window gets exactly 2000 ms from the mode change.
  window_fake().ticks += 1999;
  EXPECT_EQ(presenter_apply_video_kind(p, &prefs, 0), PRESENTER_BUSY);
  EXPECT_EQ(p->reverting, 0u);
  // 1999 ms still waits; the 2000th starts the revert. The call returns busy all the same, because
  // going back takes further calls.
  window_fake().ticks += 1;
  EXPECT_EQ(presenter_apply_video_kind(p, &prefs, 0), PRESENTER_BUSY);
  EXPECT_EQ(p->reverting, 1u);
  PresentCompletion block = {};
  RequestTicket key;
  ASSERT_TRUE(source.frame(&key));
  EXPECT_EQ(presenter_submit_frame(p, source.executor(), &key, &block), PRESENTER_BUSY);
  // A refused submit does not take the frame, so the ticket goes back to its source.
  ASSERT_TRUE(source.give_back(key));
  EXPECT_EQ(apply_until_done(prefs), PRESENTER_REVERTED);
  PresenterStatus st;
  ASSERT_EQ(presenter_status_copy(p, &st), 0);
  // The result only says the apply was reverted; the status keeps the reason.
  EXPECT_EQ(st.code, PRESENTER_WINDOW_UNUSABLE);
  EXPECT_EQ(st.stage, PRESENTER_STAGE_WINDOW);
  VideoPreferences after = current();
  EXPECT_EQ(after.mode, 0u);
  EXPECT_EQ(after.window_width, before.window_width);
  EXPECT_EQ(after.window_x, before.window_x);
  EXPECT_EQ(p->last_apply_reverted, 1u);
  EXPECT_EQ(p->apply_phase, 0u);
  EXPECT_NE(p->window->swapchain, nullptr);

  // The errno form reports the revert through its flag.
  uint32_t reverted = 0;
  // This form reports a running apply as ZARN_EAGAIN and a finished revert as 0, so a caller must
  // read the flag to learn that the settings were not applied.
  int rc = ZARN_EAGAIN;
  for (int i = 0; i < 12 && rc == ZARN_EAGAIN; i++) {
    rc = presenter_apply_preferences(p, &prefs, &reverted);
    window_fake().ticks += 2001;
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(reverted, 1u);
}

TEST_F(Applying, ARevertWhoseDisplayWentAwayEndsOnTheDefaultWindow) {
  open();
  window_fake().fullscreen_ignored = 1;
  VideoPreferences prefs = current();
  prefs.mode = 1;
  ASSERT_EQ(presenter_apply_video_kind(p, &prefs, 0), PRESENTER_BUSY);
  // Renamed while the apply runs, so the identity saved for the revert no longer finds a display
  // and the default window is used instead.
  window_fake().displays[0].name = "Another display";
  window_fake().displays[0].usable = WindowBounds{0, 0, 1920, 1040};
  EXPECT_EQ(apply_until_done(prefs), PRESENTER_REVERTED);
  EXPECT_EQ(p->fallback_used, 1u);
  VideoPreferences after = current();
  EXPECT_EQ(after.mode, 0u);
  EXPECT_EQ(after.width, 640u);
  EXPECT_EQ(after.height, 480u);
  EXPECT_STREQ(after.name, "Another display");
  EXPECT_EQ(after.window_x, (1920 - 640) / 2);  // centred on the display
  // Centring uses the full height of 1080, giving 300; the usable height of 1040 would give 280.
  EXPECT_EQ(after.window_y, (1080 - 480) / 2);
  EXPECT_EQ(p->config.width, 640u);
  EXPECT_EQ(swapchain_double().open_width, 640u);
}

TEST_F(Applying, AMinimisedWindowWaitsAndADestroyStillCloses) {
  open();
  VideoPreferences prefs = current();
  prefs.mode = 1;
  // Points at the fake's own window, so flag changes are seen by the next call.
  FakeWindow* w = window_fake_find(p->window->id);
  w->flags |= WINDOW_FLAG_MINIMIZED;
  EXPECT_EQ(presenter_apply_video_kind(p, &prefs, 0), PRESENTER_BUSY);
  EXPECT_EQ(presenter_apply_video_kind(p, &prefs, 0), PRESENTER_BUSY);
  // Time does not end this wait; the apply stays in its phase until the window is restored.
  EXPECT_EQ(p->apply_phase, 2u);
  EXPECT_EQ(presenter_device_handle(p), nullptr);  // applying
  w->flags &= ~WINDOW_FLAG_MINIMIZED;
  EXPECT_EQ(apply_until_done(prefs), 0);
  EXPECT_EQ(current().mode, 1u);
  EXPECT_EQ(p->config.width, 1920u);
  // Minimised again in the middle of an apply: destroy closes everything all the same.
  prefs = current();
  prefs.mode = 0;
  prefs.width = prefs.window_width = 1024;
  prefs.height = prefs.window_height = 768;
  w->flags |= WINDOW_FLAG_MINIMIZED;
  // Leaves an apply unfinished on purpose, so that destroy meets one in progress.
  EXPECT_EQ(presenter_apply_video_kind(p, &prefs, 0), PRESENTER_BUSY);
  ASSERT_EQ(presenter_destroy(&p), 0);
}

TEST_F(Applying, BadRecordsAndLimitsAreRefusedBeforeAnythingStarts) {
  open();
  VideoPreferences prefs = current();
  prefs.brightness = 151;
  EXPECT_EQ(presenter_apply_video_kind(p, &prefs, 0), PRESENTER_BAD_ARGUMENT);
  EXPECT_EQ(presenter_apply_video_kind(p, nullptr, 0), PRESENTER_BAD_ARGUMENT);
  // A value other than 0 or 1, to show that the flag is cleared on a refusal too.
  uint32_t reverted = 7;
  EXPECT_EQ(presenter_apply_preferences(p, &prefs, &reverted), ZARN_EINVAL);
  EXPECT_EQ(reverted, 0u);
  // Start again from a valid record so that the anisotropy, 16 against a limit of 8, is the only
  // thing wrong.
  prefs = current();
  prefs.anisotropy = 16;
  swapchain_double().caps.max_anisotropy = 8;
  EXPECT_EQ(presenter_apply_preferences(p, &prefs, &reverted), ZARN_ERANGE);
  EXPECT_EQ(p->apply_phase, 0u);
  // Limits are checked before the swapchain is closed, so a refused record does not interrupt
  // presenting.
  EXPECT_EQ(swapchain_double().calls[SD_CLOSE], 0u);
  EXPECT_EQ(presenter_apply_preferences(p, &prefs, nullptr), ZARN_EINVAL);
}

TEST_F(Applying, AWindowResizeAppliesTheNewSize) {
  open();
  FakeWindow* w = window_fake_find(p->window->id);
  // The window has already changed when the presenter hears of it, as after a user drags its edge.
  w->width = 1024;
  w->height = 768;
  int rc = PRESENTER_BUSY;
  for (int i = 0; i < 6 && rc == PRESENTER_BUSY; i++) rc = presenter_resize(p, 1024, 768);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(p->config.width, 1024u);
  EXPECT_EQ(swapchain_double().open_width, 1024u);
  // A resize is recorded as kind 1, whereas the other tests here pass 0.
  EXPECT_EQ(p->apply_kind, 1u);
}

TEST_F(Applying, TheVideoStateShowsARunningApply) {
  open();
  window_fake().fullscreen_ignored = 1;
  VideoPreferences prefs = current();
  prefs.mode = 1;
  ASSERT_EQ(presenter_apply_video_kind(p, &prefs, 0), PRESENTER_BUSY);
  VideoStateReport v;
  ASSERT_EQ(presenter_video_state(p, &v), 0);
  EXPECT_EQ(v.applying, 1u);
  EXPECT_EQ(v.failed, 0u);
  EXPECT_EQ(v.producer_busy, 0u);
  EXPECT_EQ(apply_until_done(prefs), PRESENTER_REVERTED);
  ASSERT_EQ(presenter_video_state(p, &v), 0);
  EXPECT_EQ(v.applying, 0u);
  // The revert brought the drawable back to the width the presenter was opened with.
  EXPECT_EQ(v.drawable_width, 1280u);
}

TEST_F(Applying, TheDisplaysComeWithTheWindowsLimits) {
  open();
  DisplayList list = {};
  ASSERT_EQ(presenter_list_displays(p, &list), 0);
  EXPECT_EQ(list.count, 1u);
  // display_list_fill alone leaves these limits at 0; here they come from the swapchain.
  EXPECT_EQ(list.present_modes, 7u);
  EXPECT_EQ(list.max_anisotropy, 16u);
  EXPECT_EQ(list.antialiasing_mask, 0x3Fu);
  EXPECT_EQ(presenter_query_displays(p, &list), ZARN_EBUSY);  // not empty
  // The list must be emptied before the next query, or that would stop at ZARN_EBUSY and never
  // reach the failing limits.
  display_list_clear(&list);
  swapchain_double().caps_code = 129;
  EXPECT_EQ(presenter_query_displays(p, &list), ZARN_ENOTSUP);
  DisplayList empty = {};
  // After a failed query the list is all zero, so the caller has nothing to release.
  EXPECT_EQ(memcmp(&list, &empty, sizeof list), 0);
}

}  // namespace
