// The video settings page over the real controller: the texts it builds, the confirmation
// prompt and its time-out, the notices, the wide-screen placement, the actions, the mouse
// and keyboard events from the mailbox, and leaving while a change is pending.

#include <random>
#include <string>

#include "tests/support/files.h"
#include "tests/support/ui_screen_doubles.h"
#include "tests/ui/settings/settings_rig.h"

using namespace settings_rig;

namespace {

// Fixture around a real controller, a real mailbox and an owner screen double. No layout is
// attached, so the tests read the texts from wanted, which a draw fills all the same. They drive
// the page through settings_page_action, settings_page_event or its handlers.
class SettingsPage : public SettingsRig {
 protected:
  void SetUp() override {
    SettingsRig::SetUp();
    ui_manager_init(&manager_);
    owner_ = new ScreenDouble(&manager_, "o", &log_);
    ASSERT_EQ(ui_screen_open(&manager_, owner_->screen(), 1, 0), 0);
    ASSERT_EQ(host_input_mailbox_create(&mailbox_), 0);
    // Both sizes are 640 x 480, so event coordinates can be used as layout coordinates.
    HostInputGeometry g = {1, 640, 480, 640, 480, 4, 3, 1, 0};
    ASSERT_EQ(host_input_mailbox_set_geometry(mailbox_, &g), 0);
    route_ = SettingsPageRoute{vs_, mailbox_, nullptr, &link_};
    uint32_t err = 0;
    ASSERT_EQ(settings_page_create(owner_->screen(), &route_, &sp_, &err), 1) << err;
  }
  void TearDown() override {
    if (sp_) {
      // Bring the controller to rest so the page can be freed.
      video_settings_cancel(vs_, snap().request);
      // settings_page_destroy refuses while a change is still being worked on, so the ticks must
      // reach idle first.
      tick_to(VIDEO_SETTINGS_IDLE);
      EXPECT_EQ(settings_page_destroy(sp_, &sp_->base), 1);
    }
    EXPECT_EQ(link_, nullptr);
    host_input_mailbox_destroy(&mailbox_);
    // The page, a child of this screen, is gone by now. The owner is unlinked from the manager
    // before its memory is freed, or the manager would keep a dangling pointer.
    ui_screen_unlink(owner_->screen());
    delete owner_;
    SettingsRig::TearDown();
  }

  // A text build; then, while the displays are still unknown, the controller's tick that
  // lists them and the build that copies and fits them.
  void build() {
    ASSERT_EQ(settings_page_draw(sp_), 0);
    if (sp_->display_generation == 0) {
      ASSERT_EQ(video_settings_tick(vs_), 0);
      ASSERT_EQ(settings_page_draw(sp_), 0);
      ASSERT_NE(sp_->display_generation, 0u);
    }
  }
  std::string text(uint32_t slot) { return sp_->wanted[slot]; }
  // Runs one action and builds the texts again, so that text() shows its result. In the calls
  // below the position of the 1 names the button: act(0, 0, 0, 0, 1, 0) is accept and act(0, 0, 0,
  // 0, 0, 1) is back.
  void act(int up, int down, int left, int right, int accept, int back) {
    ASSERT_EQ(settings_page_action(sp_, up, down, left, right, accept, back), 0);
    build();
  }
  // Jumps straight to a page and row without going through an action, so the row must exist on
  // that page. The build also brings row_height up to date, which row_y() relies on.
  void select(uint32_t page_index, uint32_t row) {
    sp_->page_index = page_index;
    sp_->selected = row;
    build();
  }
  // The press is put at the same point as the release, as a click counts only on the row where it
  // was pressed. A test of a drag changes press_y afterwards.
  HostInputEvent event(uint32_t kind, int32_t x, int32_t y, int32_t wheel = 0) {
    HostInputEvent e = {};
    e.kind = kind;
    e.x = e.press_x = x;
    e.y = e.press_y = y;
    e.wheel_steps = wheel;
    e.geometry = HostInputGeometry{1, 640, 480, 640, 480, 4, 3, 1, 0};
    return e;
  }
  // A point inside the row's band, which starts at 146 + row * height. With a height of 24, row 1
  // spans 170 to 194 and this gives 176.
  int32_t row_y(uint32_t row) { return (int32_t)(148.0f + row * sp_->row_height + 4.0f); }
  // Apply from page 1 after a render resolution step; ends waiting for Keep.
  void apply_a_change() {
    build();
    // Row 5 is the render resolution, and one step right takes the width from 1280 to 1600. Row 7
    // is Apply, which only asks for the change; the controller's ticks carry it out.
    select(1, 5);
    act(0, 0, 0, 1, 0, 0);
    EXPECT_EQ(sp_->error, 0u);
    sp_->selected = 7;
    act(0, 0, 0, 0, 1, 0);
    EXPECT_EQ(sp_->error, 0u);
    ASSERT_TRUE(tick_to(VIDEO_SETTINGS_CONFIRMING));
    build();
  }

  UiManager manager_;
  UiInputContext input_ = {};
  ScreenLog log_;
  ScreenDouble* owner_ = nullptr;
  HostInputMailbox* mailbox_ = nullptr;
  SettingsPageRoute route_;
  VideoSettingsPage* link_ = nullptr;
  VideoSettingsPage* sp_ = nullptr;
};

TEST_F(SettingsPage, CreationOpensAChildOnceAndOnlyWithAController) {
  EXPECT_EQ(link_, sp_);
  EXPECT_TRUE(settings_page_is_kind(&sp_->base));
  EXPECT_FALSE(settings_page_is_kind(owner_->screen()));
  EXPECT_EQ(sp_->base.identity, 0x80000000u);
  EXPECT_EQ(sp_->base.parent, owner_->screen());
  EXPECT_EQ(manager_.stack_first, &sp_->base);
  uint32_t err = 0;
  VideoSettingsPage* second = nullptr;
  // The link already names a page, so a second one is refused. The next case has an empty link of
  // its own and is refused for the missing controller.
  EXPECT_EQ(settings_page_create(owner_->screen(), &route_, &second, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EBUSY);
  SettingsPageRoute none = route_;
  VideoSettingsPage* other_link = nullptr;
  none.controller = nullptr;
  none.link = &other_link;
  EXPECT_EQ(settings_page_create(owner_->screen(), &none, &second, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EBUSY);
  EXPECT_EQ(settings_page_close_check(owner_->screen()), ZARN_EINVAL);
  const uint16_t* caption = settings_menu_caption();
  std::string c;
  for (; *caption; caption++) c += (char)*caption;
  EXPECT_EQ(c, "Settings");
}

TEST_F(SettingsPage, TheTopPageListsTheSummariesAndTheFirstHelp) {
  build();
  EXPECT_EQ(text(SETTINGS_LABEL_TITLE), "Settings");
  EXPECT_EQ(text(SETTINGS_LABEL_SUBTITLE), "Video settings");
  EXPECT_EQ(text(SETTINGS_LABEL_NAME0 + 4), "Apply");
  EXPECT_EQ(text(SETTINGS_LABEL_NAME0 + 5), "Back");
  EXPECT_EQ(text(SETTINGS_LABEL_NAME0 + 6), "");
  EXPECT_EQ(text(SETTINGS_LABEL_VALUE0), "1280 x 960");
  EXPECT_EQ(text(SETTINGS_LABEL_DESCRIPTION), "Display, resolution, aspect ratio and VSync settings.");
  EXPECT_EQ(text(SETTINGS_LABEL_SELECT_HINT), "Select");
  EXPECT_EQ(text(SETTINGS_LABEL_BACK_HINT), "Back");
  // A pending change renames Apply.
  VideoPreferences p = edited();
  p.frame_limit = 144;
  set_edited(p);
  build();
  EXPECT_EQ(text(SETTINGS_LABEL_NAME0 + 4), "Apply changes");
}

TEST_F(SettingsPage, OneDisplayShowsItsNameWithoutArrows) {
  select(1, 0);
  EXPECT_EQ(text(SETTINGS_LABEL_VALUE0), "Panel");
  EXPECT_EQ(text(SETTINGS_LABEL_DESCRIPTION), "Only one display is connected.");
  // The window mode can be stepped and so has arrows, while the single display above has nothing
  // to step to.
  EXPECT_EQ(text(SETTINGS_LABEL_VALUE0 + 1), "< Windowed >");
  EXPECT_EQ(text(SETTINGS_LABEL_VALUE0 + 3), "Desktop (60 Hz)");
}

TEST_F(SettingsPage, BorderlessShowsTheDesktopSizeWithoutArrows) {
  build();
  VideoPreferences p = edited();
  p.mode = 1;
  p.width = 1920;
  p.height = 1080;
  set_edited(p);
  select(1, 2);
  EXPECT_EQ(text(SETTINGS_LABEL_VALUE0 + 2), "1920 x 1080");
  EXPECT_EQ(text(SETTINGS_LABEL_DESCRIPTION), "Borderless uses the display's desktop resolution.");
  EXPECT_EQ(text(SETTINGS_LABEL_VALUE0 + 3), "Desktop (60 Hz)");
  host_.displays.entries[0].desktop.refresh_rate = 0;  // an unknown rate, at the next listing
  // The new rate takes three steps to reach the text: the refresh asks for a listing, the tick
  // makes it, and the build copies it into the page.
  ASSERT_EQ(video_settings_refresh_displays(vs_), 0);
  ASSERT_EQ(video_settings_tick(vs_), 0);
  build();
  EXPECT_EQ(text(SETTINGS_LABEL_VALUE0 + 3), "Desktop");
}

TEST_F(SettingsPage, AnUnansweredPromptCountsDownAndRevertsByItself) {
  VideoPreferences before = edited();
  apply_a_change();
  EXPECT_EQ(text(SETTINGS_LABEL_TITLE), "Keep video settings?");
  EXPECT_EQ(text(SETTINGS_LABEL_SUBTITLE), "Reverting in 15 seconds");
  EXPECT_EQ(text(SETTINGS_LABEL_NAME0), "Keep changes");
  EXPECT_EQ(text(SETTINGS_LABEL_NAME0 + 1), "Revert");
  EXPECT_EQ(text(SETTINGS_LABEL_NAME0 + 2), "");
  EXPECT_EQ(text(SETTINGS_LABEL_VALUE0), "");
  EXPECT_EQ(sp_->selected, 0u);
  advance_ms(14000);
  build();
  EXPECT_EQ(text(SETTINGS_LABEL_SUBTITLE), "Reverting in 1 seconds");
  // The seconds are rounded up: after 14999 ms there is 1 ms left and the text still says 1. One
  // more millisecond reaches 15000, and the ticks revert the change.
  advance_ms(999);
  build();
  EXPECT_EQ(text(SETTINGS_LABEL_SUBTITLE), "Reverting in 1 seconds");
  advance_ms(1);
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  // The scripted host restores at once; the revert is shown while the controller works.
  vs_->state = VIDEO_SETTINGS_REVERTING;
  build();
  EXPECT_EQ(text(SETTINGS_LABEL_DESCRIPTION), "Timed out. Restoring previous settings...");
  vs_->state = VIDEO_SETTINGS_IDLE;
  build();
  EXPECT_EQ(text(SETTINGS_LABEL_DESCRIPTION), "Timed out. Previous settings restored.");
  EXPECT_TRUE(video_prefs_same_target(&host_.st.prefs, &before));
  EXPECT_FALSE(file_exists(env_.program + "/userdata/video.conf"));
  // The notice stays over further builds, and goes with the next input.
  build();
  EXPECT_EQ(text(SETTINGS_LABEL_DESCRIPTION), "Timed out. Previous settings restored.");
  // Leaving the prompt selected row 0 of page 1, so one step down lands on row 1, the window mode,
  // and shows its help.
  act(0, 1, 0, 0, 0, 0);
  EXPECT_EQ(text(SETTINGS_LABEL_DESCRIPTION), "Choose windowed, borderless or fullscreen display.");
}

TEST_F(SettingsPage, BackDuringThePromptRevertsAndKeepCommits) {
  VideoPreferences before = edited();
  apply_a_change();
  act(0, 0, 0, 0, 0, 1);
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  EXPECT_TRUE(video_prefs_same_target(&host_.st.prefs, &before));
  EXPECT_EQ(sp_->closing, 0u);  // a revert, not a leave
  apply_a_change();
  act(0, 0, 0, 0, 1, 0);  // "Keep changes"
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  EXPECT_EQ(snap().saved, 1u);
  EXPECT_TRUE(file_exists(env_.program + "/userdata/video.conf"));
  EXPECT_EQ(snap().committed.render_width, 1600u);
}

TEST_F(SettingsPage, KeepWithAFailedSaveSaysSo) {
  // A video.conf the program cannot accept is never written over.
  file_put(env_.program + "/userdata/video.conf", "not a video configuration");
  apply_a_change();
  act(0, 0, 0, 0, 1, 0);
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  // The controller is idle although the save failed: the kept change stays, and the notice tells
  // of the failure.
  ASSERT_NE(snap().save_result, 0u);
  build();
  EXPECT_EQ(text(SETTINGS_LABEL_DESCRIPTION), "Changes kept, but could not be saved.");
}

TEST_F(SettingsPage, WideRenderSizesWidenTheList) {
  VideoPreferences wide = host_.st.prefs;
  wide.aspect = 2;
  wide.render_width = 1920;
  wide.render_height = 1080;
  host_.st.prefs = wide;
  ASSERT_EQ(video_settings_tick(vs_), 0);
  ASSERT_EQ(snap().observed.render_width, 1920u);
  build();
  EXPECT_NEAR(sp_->list_left, -21.73f, 0.01f);
  EXPECT_NEAR(sp_->list_right, 690.13f, 0.01f);
  // The title starts 2 to the left of the list: -21.73 - 2 = -23.73. In the 4:3 placement that is
  // 70 - 2 = 68.
  EXPECT_NEAR(sp_->title_x, -23.73f, 0.01f);
  EXPECT_EQ(sp_->row_height, 28.0f);
  select(1, 0);
  // Page 1 has nine rows and keeps the height of 24 even on a wide picture, while the top page and
  // page 2 get 28.
  EXPECT_EQ(sp_->row_height, 24.0f);
  select(2, 0);
  EXPECT_EQ(sp_->row_height, 28.0f);
  // Narrow: the 4:3 values.
  host_.st.prefs.aspect = 0;
  host_.st.prefs.render_width = 1280;
  host_.st.prefs.render_height = 960;
  ASSERT_EQ(video_settings_tick(vs_), 0);
  build();
  EXPECT_EQ(sp_->list_left, 70.0f);
  EXPECT_EQ(sp_->list_right, 592.0f);
  EXPECT_EQ(sp_->row_height, 24.0f);
}

TEST_F(SettingsPage, ClicksOnTheArrowEndStepBackAndElsewhereForward) {
  select(4, 1);  // frame limit 60
  const int32_t y = row_y(1);
  // Two units into the value is on its left arrow. A step back from 60 wraps to 240, and the click
  // 100 further right steps forward and wraps to 60 again.
  const int32_t arrow = (int32_t)sp_->value_x + 2;
  HostInputEvent click = event(HOST_INPUT_LEFT_CLICK, arrow, y);
  ASSERT_EQ(settings_page_event(sp_, &click), 0);
  EXPECT_EQ(edited().frame_limit, 240u);
  click = event(HOST_INPUT_LEFT_CLICK, arrow + 100, y);
  ASSERT_EQ(settings_page_event(sp_, &click), 0);
  EXPECT_EQ(edited().frame_limit, 60u);
  // A release on another row than the press does nothing.
  click.press_y = row_y(0);
  ASSERT_EQ(settings_page_event(sp_, &click), 0);
  EXPECT_EQ(edited().frame_limit, 60u);
  EXPECT_EQ(sp_->pointer_input, 1u);
  build();
  EXPECT_EQ(text(SETTINGS_LABEL_SELECT_HINT), "Arrows / Click");
  EXPECT_EQ(text(SETTINGS_LABEL_BACK_HINT), "Esc / Right click");
}

TEST_F(SettingsPage, TheWheelChangesValuesAndMovesOverOtherRows) {
  select(4, 0);  // physics 60
  const int32_t x = (int32_t)sp_->value_x + 60;
  HostInputEvent wheel = event(HOST_INPUT_WHEEL, x, row_y(0), 1);
  // Over the selected row's value the wheel changes the value and leaves the selection alone.
  ASSERT_EQ(settings_page_event(sp_, &wheel), 0);
  EXPECT_EQ(edited().physics_hz, 90u);
  EXPECT_EQ(sp_->selected, 0u);
  wheel = event(HOST_INPUT_WHEEL, x, row_y(2), 1);  // over Apply: up
  // The row under the pointer is selected first and the step goes from there: over row 2 one step
  // up gives 1, and over row 3 one step down wraps to 0. Stepping from the old selection, row 0,
  // would give other rows.
  ASSERT_EQ(settings_page_event(sp_, &wheel), 0);
  EXPECT_EQ(sp_->selected, 1u);
  wheel = event(HOST_INPUT_WHEEL, x, row_y(3), -1);  // over Back: down, wrapping
  ASSERT_EQ(settings_page_event(sp_, &wheel), 0);
  EXPECT_EQ(sp_->selected, 0u);
  HostInputEvent move = event(HOST_INPUT_MOTION, x, row_y(2));
  ASSERT_EQ(settings_page_event(sp_, &move), 0);
  EXPECT_EQ(sp_->selected, 2u);
  move = event(HOST_INPUT_MOTION, (int32_t)sp_->list_left - 3, row_y(1));  // left of the list
  ASSERT_EQ(settings_page_event(sp_, &move), 0);
  EXPECT_EQ(sp_->selected, 2u);
}

TEST_F(SettingsPage, PageChangesAndTheirBacks) {
  build();
  // Row 3 of the top page opens page 4, and going back selects row 3 again. Likewise page 2
  // returns to row 1 at the end of this test.
  sp_->selected = 3;
  act(0, 0, 0, 0, 1, 0);
  EXPECT_EQ(sp_->page_index, 4u);
  EXPECT_EQ(sp_->selected, 0u);
  EXPECT_EQ(text(SETTINGS_LABEL_SUBTITLE), "Performance");
  act(0, 0, 0, 0, 0, 1);
  EXPECT_EQ(sp_->page_index, 0u);
  EXPECT_EQ(sp_->selected, 3u);
  // Restore defaults on page 2.
  VideoPreferences p = edited();
  p.anisotropy = 8;
  p.brightness = 120;
  set_edited(p);
  select(2, 4);
  act(0, 0, 0, 0, 1, 0);
  EXPECT_EQ(edited().anisotropy, 0u);
  EXPECT_EQ(edited().brightness, 100u);
  // Up from the first row wraps to Back, and Back's accept returns to the top page.
  select(2, 0);
  act(1, 0, 0, 0, 0, 0);
  EXPECT_EQ(sp_->selected, 6u);
  act(0, 0, 0, 0, 1, 0);
  EXPECT_EQ(sp_->page_index, 0u);
  EXPECT_EQ(sp_->selected, 1u);
}

TEST_F(SettingsPage, ApplyIsRefusedWhileTheDisplaysAreUnknownOrTheChoiceIsUnsupported) {
  // No list yet: the copy is empty and the check fails.
  sp_->page_index = 1;
  sp_->selected = 7;
  // A refused Apply is not a failed call: the action returns 0, the reason is left in error and
  // the controller stays idle. No draw has copied the displays yet at this point.
  ASSERT_EQ(settings_page_action(sp_, 0, 0, 0, 0, 1, 0), 0);
  EXPECT_NE(sp_->error, 0u);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_IDLE);
  build();
  VideoPreferences p = edited();
  p.antialiasing = 1;
  set_edited(p);
  // Changes only the page's own copy of the display list, and no build runs between these
  // attempts. Antialiasing doubles the render width, 2 * 1280 = 2560, which is over the limit of
  // 2000.
  sp_->displays.max_render_width = 2000;  // doubled 2560 does not fit
  sp_->displays.max_render_height = 2000;
  ASSERT_EQ(settings_page_action(sp_, 0, 0, 0, 0, 1, 0), 0);
  EXPECT_EQ(sp_->error, (uint32_t)ZARN_ENOTSUP);
  sp_->displays.max_render_width = 0;  // no limit for the check, but no supported size either
  ASSERT_EQ(settings_page_action(sp_, 0, 0, 0, 0, 1, 0), 0);
  EXPECT_EQ(sp_->error, (uint32_t)ZARN_ERANGE);
  sp_->displays.present_modes = 0;
  // The maximum is still 0, so ZARN_ENOTSUP and not ZARN_ERANGE shows that the present modes are
  // checked before the supported size.
  ASSERT_EQ(settings_page_action(sp_, 0, 0, 0, 0, 1, 0), 0);
  EXPECT_EQ(sp_->error, (uint32_t)ZARN_ENOTSUP);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_IDLE);
  build();
  EXPECT_EQ(text(SETTINGS_LABEL_DESCRIPTION), "Could not change video settings.");
  host_.list_code = ZARN_EIO;  // the displays cannot be listed any more
  advance_ms(2000);
  ASSERT_EQ(video_settings_refresh_displays(vs_), 0);
  ASSERT_EQ(video_settings_tick(vs_), 0);
  ASSERT_EQ(snap().displays_error, (uint32_t)ZARN_EIO);
  ASSERT_EQ(settings_page_action(sp_, 0, 0, 0, 0, 1, 0), 0);
  EXPECT_EQ(sp_->error, (uint32_t)ZARN_EIO);
  EXPECT_EQ(snap().state, VIDEO_SETTINGS_IDLE);
  // While error is set the description speaks of the failed change, so it is cleared to see the
  // notice about the displays.
  sp_->error = 0;
  build();
  EXPECT_EQ(text(SETTINGS_LABEL_DESCRIPTION), "Display mode unavailable.");
}

TEST_F(SettingsPage, LeavingWhileTheControllerSavesKeepsThePageUntilIdle) {
  build();
  vs_->state = VIDEO_SETTINGS_SAVING;  // held there by the test
  act(0, 0, 0, 0, 0, 1);               // back on the top page leaves
  EXPECT_EQ(sp_->closing, 1u);
  // While the controller saves, the page can be neither closed nor destroyed and stays linked.
  // close_step below reports the same wait as done = 0, with a return value of 1, so waiting is
  // not an error.
  EXPECT_EQ(settings_page_close_check(&sp_->base), ZARN_EBUSY);
  EXPECT_EQ(settings_page_destroy(sp_, &sp_->base), 0);
  EXPECT_EQ(link_, sp_);
  int done = 1;
  uint32_t err = 0;
  ASSERT_EQ(sp_->base.handlers->close_step(&sp_->base, 0, &done, &err), 1);
  EXPECT_EQ(done, 0);
  // input_update tries the leave again. While the controller saves, closing stays 1; once it is
  // idle, closing goes to 0 and the phase to hiding, and close_step then reports done.
  ASSERT_EQ(sp_->base.handlers->input_update(&input_, &sp_->base), 1);
  EXPECT_EQ(sp_->closing, 1u);
  vs_->state = VIDEO_SETTINGS_IDLE;
  ASSERT_EQ(sp_->base.handlers->input_update(&input_, &sp_->base), 1);
  EXPECT_EQ(sp_->closing, 0u);
  EXPECT_EQ(ui_screen_phase(&sp_->base), (uint32_t)SCREEN_PHASE_HIDING);
  ASSERT_EQ(sp_->base.handlers->close_step(&sp_->base, 0, &done, &err), 1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(settings_page_close_check(&sp_->base), 0);
}

TEST_F(SettingsPage, TheCloseCheckCancelsAPendingChange) {
  apply_a_change();
  // The check also acts: it cancels the change that waits for confirmation and answers ZARN_EBUSY.
  // The caller has to let the controller tick to idle and ask again.
  EXPECT_EQ(settings_page_close_check(&sp_->base), ZARN_EBUSY);
  EXPECT_EQ(settings_page_destroy(sp_, &sp_->base), 0);
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  EXPECT_EQ(snap().committed.render_width, 1280u);
  EXPECT_EQ(settings_page_close_check(&sp_->base), 0);
}

TEST_F(SettingsPage, TheHitTestFindsRowsHintsAndNothingElse) {
  select(1, 0);
  const float left = sp_->list_left, right = sp_->list_right;
  // The bounds are half open: the left edge and a row's top belong to the row, the right edge and
  // its bottom do not. Page 1 has nine rows of 24 from y = 146, so 170 is row 1 and 146 + 216 =
  // 362 is past the end.
  struct {
    float x, y;
    int target;
  } cases[] = {
      {left, 146.0f, 0},          {left - 0.01f, 150.0f, -1}, {right, 150.0f, -1},  {right - 0.01f, 150.0f, 0},
      {300.0f, 145.99f, -1},      {300.0f, 169.99f, 0},       {300.0f, 170.0f, 1},  {300.0f, 146.0f + 9 * 24 - 0.01f, 8},
      {300.0f, 146.0f + 9 * 24, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(settings_page_hit_test(sp_, c.x, c.y), c.target) << c.x << "," << c.y;
  // In the prompt only its two rows count.
  apply_a_change();
  // y = 175 lies in row 1, which spans 170 to 194. 195 would be in row 2, which the prompt does
  // not have.
  EXPECT_EQ(settings_page_hit_test(sp_, 300.0f, 175.0f), 1);
  EXPECT_EQ(settings_page_hit_test(sp_, 300.0f, 195.0f), -1);
}

TEST_F(SettingsPage, EnteringAndLeavingThePromptSelectsTheFirstRow) {
  apply_a_change();
  act(0, 1, 0, 0, 0, 0);
  EXPECT_EQ(sp_->selected, 1u);
  act(0, 0, 0, 0, 1, 0);  // "Revert"
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  build();
  EXPECT_EQ(sp_->selected, 0u);
  EXPECT_EQ(snap().committed.render_width, 1280u);
}

TEST_F(SettingsPage, TheMailboxReaderKeyFollowsThePageAndTheState) {
  uint64_t a = settings_page_reader_key(sp_, 0);
  // The key is the page's address with the second argument XORed in from bit 52 and the page index
  // plus one from bit 56. Page 2 with a 3 therefore has 3 in both places, and a change of either
  // gives another key.
  EXPECT_EQ(a, (uint64_t)(uintptr_t)sp_ ^ (1ull << 56));
  EXPECT_NE(a, settings_page_reader_key(sp_, 3));
  sp_->page_index = 2;
  EXPECT_EQ(settings_page_reader_key(sp_, 3), (uint64_t)(uintptr_t)sp_ ^ (3ull << 52) ^ (3ull << 56));
}

TEST_F(SettingsPage, MailboxEventsReachThePageOnlyWhileItRunsOnTop) {
  select(4, 1);
  ui_screen_set_phase(&sp_->base, SCREEN_PHASE_RUNNING);
  sp_->base.flags |= UI_SCREEN_DRAWN;
  // The first pop attaches the reader; events pushed after it are delivered.
  ASSERT_EQ(sp_->base.handlers->input_update(&input_, &sp_->base), 1);
  HostInputEvent right = event(HOST_INPUT_RIGHT, 0, 0);
  ASSERT_EQ(host_input_mailbox_push(mailbox_, &right), 0);
  ASSERT_EQ(sp_->base.handlers->input_update(&input_, &sp_->base), 1);
  EXPECT_EQ(edited().frame_limit, 90u);
  EXPECT_EQ(sp_->pointer_input, 1u);
  // Not running: the mailbox is cleared, nothing changes.
  ui_screen_set_phase(&sp_->base, SCREEN_PHASE_HIDING);
  ASSERT_EQ(host_input_mailbox_push(mailbox_, &right), 0);
  ASSERT_EQ(sp_->base.handlers->input_update(&input_, &sp_->base), 1);
  ui_screen_set_phase(&sp_->base, SCREEN_PHASE_RUNNING);
  // Running again, the page must not find the event that was pushed while it was hiding; a late
  // step to the right would move the limit away from 90.
  ASSERT_EQ(sp_->base.handlers->input_update(&input_, &sp_->base), 1);
  EXPECT_EQ(edited().frame_limit, 90u);
}

TEST_F(SettingsPage, AnyEventSequenceKeepsTheSelectionInRangeAndTheEditsValid) {
  // The seed is fixed, so a step that fails comes back on the next run of the same build.
  std::mt19937 rng(238);
  build();
  for (int i = 0; i < 3000; i++) {
    HostInputEvent e = event(rng() % 256, (int32_t)(rng() % 900) - 100, (int32_t)(rng() % 700) - 100,
                             (int32_t)(rng() % 5) - 2);
    // The kinds above run from 0 to 255 and the points from -100 to beyond the right and lower
    // edges. One event in four gets a kind from 1 to 11 instead, so that low kinds come up far
    // more often than by chance.
    if (rng() % 4 == 0) e.kind = 1 + rng() % 11;
    e.press_x = rng() % 2 ? e.x : (int32_t)(rng() % 640);
    ASSERT_EQ(settings_page_event(sp_, &e), 0);
    switch (rng() % 16) {
      case 0: ASSERT_EQ(video_settings_tick(vs_), 0); break;
      case 1: advance_ms(rng() % 20000); break;
      // Drops a leave that the events may have begun, so that later events can go on changing
      // things.
      case 2: sp_->closing = 0; break;
      default: break;
    }
    // The draw brings row_count in line with the current page and state, so the selection is
    // checked against the rows that now exist.
    ASSERT_EQ(settings_page_draw(sp_), 0);
    VideoSettingsSnapshot s = snap();
    ASSERT_LT(sp_->selected, sp_->row_count) << i;
    ASSERT_LT(sp_->page_index, (uint32_t)SETTINGS_PAGES);
    ASSERT_EQ(video_prefs_validate(&s.edited), 0) << i;
    for (uint32_t k = 0; k < SETTINGS_LABELS; k++) ASSERT_LT(strlen(sp_->wanted[k]), 128u);
  }
}

}  // namespace
