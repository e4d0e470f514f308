// The main menu's "Settings" entry driven as a player drives it: key and pointer events of a
// window of SDL's dummy video driver go through the input service's window filter into the
// mailbox, and whole UI passes (the manager's frame and draw) read them, open the real video
// settings page over the menu and take it down again.
#define SDL_MAIN_HANDLED
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "tests/support/fe_menus_rig.h"

namespace {

using namespace menurig;

struct Window {
  SDL_Window* window = nullptr;
  uint32_t id = 0;
  bool up = false;
  Window() {
    // The dummy driver whatever the suite sets for its window tests: no display is needed.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
    up = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    EXPECT_TRUE(up) << SDL_GetError();
    if (up) window = SDL_CreateWindow("menu", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
    EXPECT_NE(window, nullptr) << SDL_GetError();
    if (window) id = SDL_GetWindowID(window);
  }
  ~Window() {
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (window) SDL_DestroyWindow(window);
    if (up) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

struct WindowMenu : SettingsRig {
  Window win;
  HostInputFilter filter = {};
  MainMenu* mm = nullptr;
  UiMenu* m = nullptr;

  WindowMenu() {
    HostInputGeometry g = {win.id, 640, 480, 640, 480, 640, 480, 1, 0};
    EXPECT_EQ(0, host_input_mailbox_set_geometry(mailbox, &g));
    filter.mailbox = mailbox;
    filter.window_id = win.id;
    mm = settings_menu();
    if (mm) m = menu(&mm->base);
  }
  // The host thread's pump: what is queued goes through the filter for the mailbox's
  // current reader; what the filter keeps belongs to the window and is dropped here.
  void pump() {
    uint32_t attached = 0;
    uint64_t generation = 0;
    ASSERT_EQ(0, host_input_mailbox_query(mailbox, &attached, &generation));
    host_input_filter_run(&filter, generation);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  // A pump over an empty queue notes a new reader's generation (the first pump after a
  // change drops what it sees), so that the events pushed next reach that reader.
  void sync() {
    uint32_t attached = 0;
    uint64_t generation = 0;
    ASSERT_EQ(0, host_input_mailbox_query(mailbox, &attached, &generation));
    if (generation != filter.generation) pump();
  }
  void key(SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
    sync();
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.windowID = win.id;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    ASSERT_EQ(1, SDL_PushEvent(&e));
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    ASSERT_EQ(1, SDL_PushEvent(&e));
  }
  void motion(int32_t x, int32_t y) {
    sync();
    SDL_Event e = {};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = win.id;
    e.motion.x = x;
    e.motion.y = y;
    ASSERT_EQ(1, SDL_PushEvent(&e));
  }
  void button(bool down, int32_t x, int32_t y) {
    sync();
    SDL_Event e = {};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = win.id;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    ASSERT_EQ(1, SDL_PushEvent(&e));
  }
  void wheel(int32_t steps, int32_t x, int32_t y) {
    sync();
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = win.id;
    e.wheel.y = steps;
    e.wheel.mouseX = x;
    e.wheel.mouseY = y;
    ASSERT_EQ(1, SDL_PushEvent(&e));
  }
  void click(int32_t px, int32_t py, int32_t rx, int32_t ry) {
    button(true, px, py);
    button(false, rx, ry);
  }
  // n whole passes (the menu reads one event a pass).
  void passes(int n) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(1, pass()) << "pass " << i << " error " << manager.error;
  }
  uint32_t queued() { return mailbox->count; }
  bool page_open() { return mm->settings_page != nullptr; }
  // Back out of the page with the window's Escape key, until the menu reads the mailbox again.
  void leave_page() {
    for (int i = 0; i < 40 && page_open(); ++i) {
      key(SDLK_ESCAPE);
      pump();
      ASSERT_EQ(1, pass()) << manager.error;
    }
    ASSERT_FALSE(page_open()) << "the page never closed";
    passes(2);
    ASSERT_EQ(mm->mailbox_in_use, 1);
  }
};

TEST(MenuWindowInput, KeysAndThePointerReachTheSettingsEntryThroughWholeUiPasses) {
  WindowMenu r;
  ASSERT_NE(r.mm, nullptr);
  ASSERT_NE(r.m, nullptr);
  ASSERT_NE(r.mm->settings_item, nullptr);
  r.passes(1);  // the first read makes the menu the mailbox's reader
  ASSERT_EQ(r.mm->mailbox_in_use, 1);
  uint32_t err = 0;
  ASSERT_EQ(1, main_menu_layout_settings_item(r.mm, &err));
  float box[4];
  ASSERT_EQ(1, ui_label_bounds(r.mm->settings_item, box));
  const int32_t cx = (int32_t)((box[0] + box[2]) / 2), cy = (int32_t)((box[1] + box[3]) / 2);
  const int32_t wide_x = (int32_t)box[2] + 10;  // inside only once widened by 12
  const int32_t below = (int32_t)box[3] + 40;

  // Motion away from the entry, and off the window, moves nothing; over its widened edge it
  // highlights the entry, which the next draw shows with its hint.
  r.motion(cx, below);
  r.motion(-40, 9000);
  r.pump();
  r.passes(2);
  EXPECT_EQ(r.m->cursor, 0);
  r.motion(wide_x, cy);
  r.pump();
  r.passes(1);
  EXPECT_EQ(r.m->cursor, 5);
  EXPECT_NE(r.mm->settings_hint->base.flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_FALSE(r.page_open());

  // Return elsewhere confirms nothing; other kinds (a key, the wheel over the entry) are
  // read and ignored, and a modified F10 is no event at all.
  ASSERT_EQ(1, ui_menu_set_cursor(r.m, 0, &err));
  r.key(SDLK_RETURN);
  r.key(SDLK_UP);
  r.wheel(-1, cx, cy);
  r.key(SDLK_F10, KMOD_LCTRL);
  r.pump();
  EXPECT_EQ(r.queued(), 3u);
  r.passes(4);
  EXPECT_EQ(r.queued(), 0u);
  EXPECT_FALSE(r.page_open());
  EXPECT_EQ(r.m->cursor, 0);

  // A click pressed outside and released inside presses nothing.
  r.click(cx, below, cx, cy);
  r.pump();
  r.passes(2);
  EXPECT_FALSE(r.page_open());

  // F10 from the first row selects and confirms the entry in one pass; the page's first
  // frame is drawn in the next.
  r.key(SDLK_F10);
  r.pump();
  r.passes(1);
  EXPECT_EQ(r.m->cursor, 5);
  ASSERT_TRUE(r.page_open());
  VideoSettingsPage* page = r.mm->settings_page;
  EXPECT_EQ(page->base.parent, &r.mm->base);
  EXPECT_EQ(r.mm->mailbox_in_use, 0);
  r.passes(1);
  EXPECT_NE(page->page, nullptr);
  EXPECT_NE(uint32_t(page->base.flags & UI_SCREEN_DRAWN), 0u);
  EXPECT_EQ(r.manager.stack_first, &page->base);
  // While it is up, F10 opens no second page and a press of the entry is refused with 16.
  r.key(SDLK_F10);
  r.pump();
  r.passes(2);
  EXPECT_EQ(r.mm->settings_page, page);
  EXPECT_EQ(r.manager.stack_first->next, &r.mm->base);
  EXPECT_EQ(0, r.mm->base.handlers->item_event(&r.mm->base, &r.mm->settings_item->base, 5, &err));
  EXPECT_EQ(err, 16u);
  EXPECT_EQ(0, main_menu_free(&r.p->screens[FE_SCREEN_MAINMENU], &err));
  EXPECT_EQ(err, 16u);
  r.leave_page();

  // Back on the menu with the entry highlighted: Return confirms it.
  EXPECT_EQ(r.m->cursor, 5);
  r.key(SDLK_RETURN);
  r.pump();
  r.passes(1);
  ASSERT_TRUE(r.page_open());
  r.leave_page();

  // A click pressed and released inside the widened rectangle confirms it.
  ASSERT_EQ(1, ui_menu_set_cursor(r.m, 1, &err));
  r.click(wide_x, cy, cx, cy);
  r.pump();
  r.passes(1);
  EXPECT_EQ(r.m->cursor, 5);
  EXPECT_TRUE(r.page_open());
  EXPECT_EQ(r.manager.error, 0u);
}

}  // namespace
