// The page on a real window of the system's driver: key and mouse events of the window go
// through the mailbox's window filter to the page, which changes the render resolution and
// applies it; the controller (over a scripted host, on the test clock) waits for Keep and,
// 15 seconds later, goes back to the preferences it had, with no video.conf written. Under
// X the keys and the click are X events that the server hands to SDL's connection; the
// Windows build pushes them into SDL's queue.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "enginehost/present/presenter.h"
#include "host/userdata/user_settings.h"
#include "tests/support/files.h"
#include "tests/support/manual_clock.h"
#include "tests/support/media_identity.h"
#include "tests/support/ui_screen_doubles.h"
#include "tests/support/user_env.h"
#include "tests/support/video_host_double.h"
#include "tests/support/window_driver.h"
#include "tests/ui/settings/window/x_events.h"
#include "ui/settings/settings_page.h"

namespace {

class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_window_display()) GTEST_SKIP() << "no display for " << kTestWindowDriver;
    user_env_open(&env_);
    ASSERT_EQ(user_settings_load(&settings_, "x.iso", 1, 0, &kNoReleaseIdentity), 0);
    // One 1920 x 1080 display.
    ASSERT_EQ(settled_video_one_panel(&host_), 0);
    callbacks_ = settled_video_callbacks(&host_);
    ASSERT_EQ(video_settings_create(&vs_, &callbacks_), 0);
    // A click right after the window took the focus is still a click.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("settings", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480, 0);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    id_ = SDL_GetWindowID(window_);
#if !defined(_WIN32)
    const char* why = "";
    ASSERT_TRUE(x_sender_open(&x_, window_, &why)) << why;
    // Key events name the window only while it holds the keyboard focus.
    SDL_SetWindowInputFocus(window_);
    ASSERT_TRUE(pump_until([this] { return SDL_GetKeyboardFocus() == window_; })) << "the window never took the focus";
#endif
    ui_manager_init(&manager_);
    owner_ = new ScreenDouble(&manager_, "menu", &log_);
    ASSERT_EQ(ui_screen_open(&manager_, owner_->screen(), 1, 0), 0);
    ASSERT_EQ(host_input_mailbox_create(&mailbox_), 0);
    HostInputGeometry g = {id_, 640, 480, 640, 480, 4, 3, 1, 0};
    ASSERT_EQ(host_input_mailbox_set_geometry(mailbox_, &g), 0);
    filter_.mailbox = mailbox_;
    filter_.window_id = id_;
    SettingsPageRoute route = {vs_, mailbox_, nullptr, &link_};
    uint32_t err = 0;
    ASSERT_EQ(settings_page_create(owner_->screen(), &route, &sp_, &err), 1) << err;
    ui_screen_set_phase(&sp_->base, SCREEN_PHASE_RUNNING);
    sp_->base.flags |= UI_SCREEN_DRAWN;
  }
  void TearDown() override {
    if (sp_) {
      video_settings_cancel(vs_, snap().request);
      tick_to(VIDEO_SETTINGS_IDLE);
      EXPECT_EQ(settings_page_destroy(sp_, &sp_->base), 1);
    }
    if (mailbox_) host_input_mailbox_destroy(&mailbox_);
    if (owner_) {
      ui_screen_unlink(owner_->screen());
      delete owner_;
    }
#if !defined(_WIN32)
    x_sender_close(&x_);
#endif
    if (window_) SDL_DestroyWindow(window_);
    if (window_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (vs_) {
      video_settings_stop(vs_);
      EXPECT_EQ(video_settings_destroy(&vs_), 0);
      display_list_clear(&host_.displays);
      user_settings_close(&settings_);
      user_env_close(&env_);
    }
  }
  VideoSettingsSnapshot snap() {
    VideoSettingsSnapshot s;
    EXPECT_EQ(video_settings_snapshot(vs_, &s), 0);
    return s;
  }
  bool tick_to(uint32_t state) {
    for (int i = 0; i < 8; i++) {
      if (video_settings_tick(vs_) != 0) return false;
      if (snap().state == state) return true;
    }
    return false;
  }
  void advance_ms(uint64_t ms) { clock_.advance((int64_t)ms * 1000000); }
  void update() { ASSERT_EQ(sp_->base.handlers->input_update(&input_, &sp_->base), 1); }
  // SDL's events pumped until the condition holds; false after a generous deadline.
  template <class F>
  bool pump_until(F done) {
    const uint64_t deadline = SDL_GetTicks64() + 30000;
    while (SDL_GetTicks64() < deadline) {
      SDL_PumpEvents();
      if (done()) return true;
      SDL_Delay(1);
    }
    return false;
  }
  // What the window queued so far goes through the filter, with the page's reader attached
  // under its current key: the mailbox generation of the next delivery.
  uint64_t drain() {
    update();
    uint32_t attached = 0;
    uint64_t generation = 0;
    EXPECT_EQ(host_input_mailbox_query(mailbox_, &attached, &generation), 0);
    EXPECT_EQ(attached, 1u);
    host_input_filter_run(&filter_, generation);
    update();
    return generation;
  }
  // One window event, from SDL's queue through the filter to the page.
  void deliver(SDL_Event e) {
    const uint64_t generation = drain();
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    host_input_filter_run(&filter_, generation);
    update();
  }
#if !defined(_WIN32)
  // X events sent by send(), read by SDL until the last one (of type last) is queued, then
  // through the filter to the page.
  template <class F>
  void deliver_x(uint32_t first, uint32_t last, F send) {
    const uint64_t generation = drain();
    SDL_FlushEvents(first, last);
    ASSERT_TRUE(send());
    ASSERT_TRUE(pump_until([last] { return SDL_HasEvent(last) == SDL_TRUE; })) << "SDL never read the X event";
    host_input_filter_run(&filter_, generation);
    // One mailbox event an update: a click comes after the pointer's moves.
    for (int i = 0; i < (int)HOST_INPUT_RING && mailbox_->count != 0; ++i) update();
  }
  void key(SDL_Keycode sym) {
    const char* name = sym == SDLK_RETURN ? "Return" : sym == SDLK_DOWN ? "Down" : sym == SDLK_UP ? "Up"
                       : sym == SDLK_RIGHT ? "Right" : "Left";
    deliver_x(SDL_KEYDOWN, SDL_KEYUP, [&] { return x_send_key(x_, name); });
  }
  void click(int32_t x, int32_t y) {
    deliver_x(SDL_MOUSEMOTION, SDL_MOUSEBUTTONUP, [&] { return x_send_click(x_, x, y); });
  }
#else
  void key(SDL_Keycode sym) {
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.windowID = id_;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    deliver(e);
  }
  void click(int32_t x, int32_t y) {
    SDL_Event e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = id_;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    e.button.x = x;
    e.button.y = y;
    deliver(e);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.state = SDL_RELEASED;
    deliver(e);
  }
#endif

  UserEnv env_;
  UserSettings settings_;
  ManualClock clock_;
  ManualClockScope scope_{&clock_};
  SettledVideoHost host_;
  VideoSettingsHost callbacks_;
  VideoSettings* vs_ = nullptr;
  SDL_Window* window_ = nullptr;
  XEventSender* x_ = nullptr;
  uint32_t id_ = 0;
  UiManager manager_;
  UiInputContext input_ = {};
  ScreenLog log_;
  ScreenDouble* owner_ = nullptr;
  HostInputMailbox* mailbox_ = nullptr;
  HostInputFilter filter_ = {};
  VideoSettingsPage* link_ = nullptr;
  VideoSettingsPage* sp_ = nullptr;
};

TEST_F(SettingsWindow, KeysAndAClickApplyARenderSizeThatGoesBackAfterFifteenSeconds) {
  VideoPreferences before = snap().edited;
  ASSERT_EQ(settings_page_draw(sp_), 0);
  ASSERT_EQ(video_settings_tick(vs_), 0);  // the displays are listed
  key(SDLK_RETURN);                        // "Display"
  ASSERT_EQ(sp_->page_index, 1u);
  for (int i = 0; i < 5; i++) key(SDLK_DOWN);
  ASSERT_EQ(sp_->selected, 5u);
  key(SDLK_RIGHT);
  EXPECT_EQ(snap().edited.render_width, 1600u);
  click(300, (int32_t)(148.0f + 7 * sp_->row_height + 6.0f));  // "Apply changes"
  EXPECT_EQ(sp_->error, 0u);
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_CONFIRMING));
  update();
  EXPECT_STREQ(sp_->wanted[SETTINGS_LABEL_TITLE], "Keep video settings?");
  advance_ms(VIDEO_SETTINGS_CONFIRM_MS);
  ASSERT_TRUE(tick_to(VIDEO_SETTINGS_IDLE));
  update();
  EXPECT_STREQ(sp_->wanted[SETTINGS_LABEL_DESCRIPTION], "Timed out. Previous settings restored.");
  VideoSettingsSnapshot s = snap();
  EXPECT_TRUE(video_prefs_equal(&s.edited, &before));
  EXPECT_TRUE(video_prefs_same_target(&host_.st.prefs, &before));
  EXPECT_FALSE(file_exists(env_.program + "/userdata/video.conf"));
}

}  // namespace
