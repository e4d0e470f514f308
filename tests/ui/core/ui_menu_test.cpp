// Menus over pages built from layout files: moves, wrapping, skipped rows, the scroll
// window, pending cursors, presses with their fallback, the UI sounds, the move trace and
// the remembered cursors.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <random>

#include "tests/support/ui_widget_rig.h"

namespace {

using lui::Bytes;
using namespace uiwidget;

using Calls = std::vector<std::string>;

// The variable belongs to the whole process, so a test that switches it on has to switch it off
// again, or the menu tests that run later would write trace lines too.
void set_trace(bool on) {
#ifdef _WIN32
  _putenv_s("ZARN_NATIVE_TEST_HUD47_PRODUCTION_FRAME", on ? "1" : "");
#else
  if (on) setenv("ZARN_NATIVE_TEST_HUD47_PRODUCTION_FRAME", "1", 1);
  else unsetenv("ZARN_NATIVE_TEST_HUD47_PRODUCTION_FRAME");
#endif
}

// The first three are bits of a node's flags. kMenu is an identifier, so it must stay clear of the
// row identifiers 1..n that build hands out.
enum : uint32_t { kVertical = 0x40, kWrap = 0x80, kShown = 0x200, kMenu = 100 };

struct MenuRig : WidgetRig {
  // Null until build has loaded the page; activate and the tests follow it without a check, so
  // build comes first.
  UiMenu* m = nullptr;
  // A menu of n label rows 1..n, named 0..n-1 in the log; the menu itself is named 7.
  void build(uint32_t flags, uint32_t n = 5, uint32_t layout = 0x1234) {
    std::vector<Bytes> nodes;
    std::vector<uint32_t> rows;
    for (uint32_t i = 1; i <= n; ++i) {
      nodes.push_back(label(i));
      rows.push_back(i);
    }
    // The menu node goes in last because the builder adopts only children that were built before
    // their parent.
    nodes.push_back(menu(kMenu, flags | kShown, rows));
    // A failing ASSERT here leaves only build, not the test that called it, and m then stays null.
    ASSERT_EQ(UI_PAGE_OK, load(layout, nodes));
    m = (UiMenu*)find(kMenu);
    ASSERT_TRUE(ui_is_menu(&m->base));
    // Row identifiers start at 1 and log names at 0, so identifier 3 is logged as 2. The loop
    // stops at seven names because 7 is taken by the menu itself.
    for (uint32_t i = 0; i < n && i < 7; ++i) name((int)i, find(i + 1));
    name(7, &m->base);
  }
  void activate() {
    uint32_t err = 0;
    // Activation already focuses a row and logs it. The log is taken right after, so a test's
    // first comparison holds only the calls it caused itself.
    ASSERT_EQ(1, ui_element_set_active(&m->base, 1, &err)) << err;
    log.take();
  }
};

TEST(UiMenu, BuiltFromItsNode) {
  MenuRig rig;
  rig.build(kVertical);
  EXPECT_EQ(5, rig.m->count);
  // With no scrolling set up, the window is as tall as the list.
  EXPECT_EQ(5, rig.m->visible);
  EXPECT_EQ(UI_MENU_NO_CURSOR, rig.m->pending);
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(i, rig.m->input_slots[i]);
  EXPECT_EQ(rig.find(1), rig.m->base.first_child);
  EXPECT_EQ(rig.find(1)->group, &rig.m->base);
  // Activation focuses the first item that can take the cursor.
  rig.find(1)->flags |= UI_ELEMENT_NO_INPUT;
  uint32_t err = 0;
  ASSERT_EQ(1, ui_element_set_active(&rig.m->base, 1, &err));
  EXPECT_EQ(1, rig.m->cursor);
  // Item entries read slot:event@row. Event 1 goes to the row that gains the cursor and event 2 to
  // the row that loses it; row 1 is identifier 2, since identifier 1 was just flagged.
  EXPECT_EQ((Calls{"16:1@1"}), rig.log.take());
  ASSERT_EQ(1, ui_element_set_active(&rig.m->base, 0, &err));
  EXPECT_EQ((Calls{"16:2@1"}), rig.log.take());
  EXPECT_FALSE(rig.find(2)->flags & UI_ELEMENT_ACTIVE);
}

TEST(UiMenu, MovesByOrientationWrapAndSkippedRows) {
  struct Case {
    const char* what;
    uint32_t flags;
    uint8_t start;
    uint32_t button;
    uint8_t cursor;
    Calls calls;
  };
  // A move logs three calls: event 2 for the row left, event 1 for the row entered, then 15:5 with
  // the top of the window, which stays 0 here because the five rows all fit. An empty list means
  // the cursor must not move.
  const Case cases[] = {
      {"vertical down", kVertical, 0, BTN_DOWN, 1, {"16:2@0", "16:1@1", "15:5=0"}},
      {"vertical up", kVertical, 2, BTN_UP, 1, {"16:2@2", "16:1@1", "15:5=0"}},
      {"vertical ignores left", kVertical, 2, BTN_LEFT, 2, {}},
      {"vertical ignores right", kVertical, 2, BTN_RIGHT, 2, {}},
      {"horizontal right", 0, 0, BTN_RIGHT, 1, {"16:2@0", "16:1@1", "15:5=0"}},
      {"horizontal left", 0, 1, BTN_LEFT, 0, {"16:2@1", "16:1@0", "15:5=0"}},
      {"horizontal ignores up", 0, 2, BTN_UP, 2, {}},
      {"horizontal ignores down", 0, 2, BTN_DOWN, 2, {}},
      {"stops at the end", kVertical, 4, BTN_DOWN, 4, {}},
      {"stops at the start", kVertical, 0, BTN_UP, 0, {}},
      {"wraps forward", kVertical | kWrap, 4, BTN_DOWN, 0, {"16:2@4", "16:1@0", "15:5=0"}},
      {"wraps back", kVertical | kWrap, 0, BTN_UP, 4, {"16:2@0", "16:1@4", "15:5=0"}},
  };
  // Each case gets its own rig, so no cursor, log or sound carries over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MenuRig rig;
    rig.build(c.flags);
    rig.activate();
    uint32_t err = 0;
    // Placing the cursor makes calls of its own, so log and sounds are both emptied before the
    // press that is measured.
    ASSERT_EQ(1, ui_menu_set_cursor(rig.m, c.start, &err));
    rig.log.take();
    rig.log.sounds.clear();
    int handled = 0;
    const bool moves = !c.calls.empty();
    ASSERT_EQ(1, rig.press(c.button, &rig.m->base, &handled, &err)) << err;
    EXPECT_EQ(c.cursor, rig.m->cursor);
    EXPECT_EQ(c.calls, rig.log.take());
    EXPECT_EQ(rig.find(c.cursor + 1u), rig.m->current);
    // True when no move is expected although the button lies on the menu's own axis. Down on a
    // vertical menu at its last row gives true == true, so it is blocked; up on a horizontal menu
    // gives true == false, so it is merely ignored.
    const bool blocked = !moves && (c.button == BTN_DOWN || c.button == BTN_UP) == ((c.flags & kVertical) != 0);
    if (moves) {
      EXPECT_EQ(1, handled);
      EXPECT_EQ((std::vector<uint32_t>{2}), rig.log.sounds);  // position 1
    } else if (blocked) {
      // The row's first sound position (4): event 13.
      EXPECT_EQ(1, handled);
      EXPECT_EQ((std::vector<uint32_t>{13}), rig.log.sounds);
    } else {
      // A press across the menu's axis is left unhandled and silent, so something else may still
      // use it.
      EXPECT_EQ(0, handled);
      EXPECT_TRUE(rig.log.sounds.empty());
    }
  }
}

TEST(UiMenu, SkipsRowsThatCannotTakeTheCursor) {
  MenuRig rig;
  rig.build(kVertical | kWrap);
  rig.activate();
  // Identifiers 2 and 3 are items 1 and 2, so one press down from item 0 has to pass both and land
  // on 3.
  rig.find(2)->flags |= UI_ELEMENT_NO_INPUT;
  rig.find(3)->flags |= UI_ELEMENT_NO_INPUT;
  ASSERT_EQ(1, rig.press(BTN_DOWN, &rig.m->base));
  EXPECT_EQ(3, rig.m->cursor);
  // Every row flagged: the search gives up and the cursor becomes 0.
  for (uint32_t i = 1; i <= 5; ++i) rig.find(i)->flags |= UI_ELEMENT_NO_INPUT;
  // With wrapping on, the search runs in a circle and no end of the list stops it, so it needs a
  // limit of its own. The press still succeeds, and item 0 becomes current although it is flagged
  // as well.
  ASSERT_EQ(1, rig.press(BTN_DOWN, &rig.m->base));
  EXPECT_EQ(0, rig.m->cursor);
  EXPECT_EQ(rig.find(1), rig.m->current);
}

TEST(UiMenu, VirtualItemsAreAskedAndTheWindowScrolls) {
  MenuRig rig;
  rig.build(kVertical);
  rig.m->options |= UI_MENU_VIRTUAL;
  // The page still has five label rows; only the item count grows. From here on an item's number
  // and the row showing it differ by top.
  rig.m->count = 10;
  // Indexed by item number: the zero at index 5 makes that item refuse the cursor. It is filled in
  // before activation, which already looks for an item to focus.
  rig.log.virtual_ok = {1, 1, 1, 1, 1, 0, 1, 1, 1, 1};
  rig.activate();
  uint32_t err = 0;
  ASSERT_EQ(1, ui_menu_set_cursor(rig.m, 4, &err));
  rig.log.take();
  // Item 5 refuses: the move asks 5, then 6, scrolls the window by two and focuses row 4.
  ASSERT_EQ(1, rig.press(BTN_DOWN, &rig.m->base, nullptr, &err)) << err;
  EXPECT_EQ(6, rig.m->cursor);
  // Five rows are visible, so item 6 fits on the last one when top is 6 - 5 + 1 = 2.
  EXPECT_EQ(2, rig.m->top);
  // The 15:1 calls are the questions, and 15:3 and 15:4 carry the new top. Row 4 loses the cursor
  // and gains it again, because the window moved under it and the same row now shows item 6
  // instead of item 4.
  EXPECT_EQ((Calls{"15:1=5", "15:1=6", "15:3=2", "15:4=2", "16:2@4", "16:1@4", "15:5=2"}), rig.log.take());
  // A cursor 3 below the window: the cursor becomes the last visible row.
  rig.m->top = 0;
  ASSERT_EQ(1, ui_menu_set_cursor(rig.m, 7, &err));
  // The same sum as for the press: 7 - 5 + 1 = 3.
  EXPECT_EQ(3, rig.m->top);
  Calls calls = rig.log.take();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ("15:3=3", calls[0]);
  EXPECT_EQ("15:4=3", calls[1]);
  // Item 7 under top 3 is row 7 - 3 = 4, whose identifier is 5.
  EXPECT_EQ(rig.find(5), rig.m->current);
  // Above the window: top follows the cursor with events 2 and 4.
  ASSERT_EQ(1, ui_menu_set_cursor(rig.m, 1, &err));
  calls = rig.log.take();
  EXPECT_EQ("15:2=1", calls[0]);
  EXPECT_EQ("15:4=1", calls[1]);
  // A window larger than the rows: the row of the cursor is missing, 22.
  rig.m->top = 0;
  // Cursor 6 now counts as inside the window, so nothing scrolls and row 6 - 0 = 6 is looked up,
  // but the page has only rows 0 to 4.
  rig.m->visible = 7;
  EXPECT_EQ(0, ui_menu_set_cursor(rig.m, 6, &err));
  EXPECT_EQ(22u, err);
}

TEST(UiMenu, PendingCursorWaitsForTheActivation) {
  MenuRig rig;
  rig.build(kVertical);
  // An inactive screen is what makes ui_menu_set_cursor hold the request back. Activating the menu
  // itself still succeeds in this state.
  rig.screen->base.flags &= (uint16_t)~UI_SCREEN_ACTIVE;
  rig.activate();
  uint32_t err = 0;
  ASSERT_EQ(1, ui_menu_set_cursor(rig.m, 3, &err));
  // The number is kept in pending and no event goes out, so neither the old row nor the new one
  // hears of the change yet.
  EXPECT_EQ(3, rig.m->pending);
  EXPECT_TRUE(rig.log.take().empty());
  // The menu is taken out and put back in, because the waiting cursor is applied by an activation
  // and not by the screen's flag alone.
  ASSERT_EQ(1, ui_element_set_active(&rig.m->base, 0, &err));
  rig.screen->base.flags |= UI_SCREEN_ACTIVE;
  rig.log.take();
  ASSERT_EQ(1, ui_element_set_active(&rig.m->base, 1, &err));
  EXPECT_EQ(3, rig.m->cursor);
  // Emptied once it is used, so a later activation does not jump back to item 3.
  EXPECT_EQ(UI_MENU_NO_CURSOR, rig.m->pending);
  EXPECT_EQ(rig.find(4), rig.m->current);
}

TEST(UiMenu, PressesFollowUpsAndTheFallback) {
  MenuRig rig;
  rig.build(kVertical, 5, 0x1234);
  rig.activate();
  uint32_t err = 0;
  ASSERT_EQ(1, ui_menu_set_cursor(rig.m, 2, &err));
  rig.log.take();
  rig.log.sounds.clear();
  // UISelect: event 4, the callback with position 0, which plays nothing.
  ASSERT_EQ(1, rig.press(BTN_SELECT, &rig.m->base));
  EXPECT_EQ((Calls{"16:4@2"}), rig.log.take());
  EXPECT_TRUE(rig.log.sounds.empty());
  struct Press {
    uint32_t button;
    Calls calls;
  };
  // Each button sends an item event for the row and then a slot 15 event numbered one higher, as
  // in 5 and 6 for BTN_NEXT. The value after the equals sign is the cursor, 2, not the top, which
  // is 0.
  const Press presses[] = {{BTN_NEXT, {"16:5@2", "15:6=2"}},
                           {BTN_PREVIOUS, {"16:6@2", "15:7=2"}},
                           {BTN_MISC, {"16:8@2", "15:9=2"}},
                           {BTN_OPTION, {"16:7@2", "15:8=2"}}};
  for (const Press& p : presses) {
    ASSERT_EQ(1, rig.press(p.button, &rig.m->base));
    EXPECT_EQ(p.calls, rig.log.take());
  }
  EXPECT_TRUE(rig.log.sounds.empty());
  // Out flags bit 0: the second position (6, event 3); bit 4: the first (4, event 13).
  rig.log.scroll_flags = 0x01;
  // ui_menu_press is called directly here. The flags that the slot 15 double hands back choose the
  // sound, so the same press on row 0 plays event 3 once and event 13 once.
  ASSERT_EQ(1, ui_menu_press(rig.m, 0, &err));
  rig.log.scroll_flags = 0x10;
  ASSERT_EQ(1, ui_menu_press(rig.m, 0, &err));
  EXPECT_EQ((std::vector<uint32_t>{3, 13}), rig.log.sounds);
  rig.log.take();
  // Refused as busy: slot 11 takes it and its success counts as handled.
  rig.log.scroll_fail = 16;
  int handled = 0;
  ASSERT_EQ(1, rig.press(BTN_NEXT, &rig.m->base, &handled, &err));
  EXPECT_EQ(1, handled);
  // Slot 11 comes last: it is tried only after the item event and the refused slot 15 call.
  EXPECT_EQ((Calls{"16:5@2", "15:6=2", "11:2/0"}), rig.log.take());
  // Any other refusal is the input's failure; without slot 11 so is 16.
  rig.log.scroll_fail = 34;
  EXPECT_EQ(0, rig.press(BTN_NEXT, &rig.m->base, &handled, &err));
  EXPECT_EQ(34u, err);
  rig.log.scroll_fail = 16;
  // With the entry for slot 11 gone there is no fallback left, so the 16 that was absorbed above
  // now reaches the caller.
  rig.screen->table.menu_button = nullptr;
  EXPECT_EQ(0, rig.press(BTN_NEXT, &rig.m->base, &handled, &err));
  EXPECT_EQ(16u, err);
  // Bad positions and a missing slot 16.
  EXPECT_EQ(0, ui_menu_press(rig.m, 5, &err));
  EXPECT_EQ(22u, err);
  rig.screen->table.item_event = nullptr;
  // Position 4 is within range, so the 129 comes from the missing entry and not from the range
  // check.
  EXPECT_EQ(0, ui_menu_press(rig.m, 4, &err));
  EXPECT_EQ(129u, err);
}

TEST(UiMenu, SoundRecords) {
  MenuRig rig;
  rig.build(kVertical);
  rig.activate();
  // Silent option: nothing plays.
  rig.m->options |= UI_MENU_SILENT;
  // The press still moves the cursor and succeeds; only the sound is left out.
  ASSERT_EQ(1, rig.press(BTN_DOWN, &rig.m->base));
  EXPECT_TRUE(rig.log.sounds.empty());
  rig.m->options = 0;
  // The positions of the callback.
  const uint32_t events[7] = {0, 2, 1, 4, 13, 3, 3};
  // Runs from 0 to 7 to touch both neighbours of the valid range 1..6; those succeed without a
  // sound. The range test below also keeps events[7] from being read.
  for (uint32_t p = 0; p <= 7; ++p) {
    rig.log.sounds.clear();
    uint32_t err = 0;
    ASSERT_EQ(1, ui_sound_callback_play(&rig.sound.hook, p, &err));
    if (p >= 1 && p <= 6) EXPECT_EQ((std::vector<uint32_t>{events[p]}), rig.log.sounds);
    else EXPECT_TRUE(rig.log.sounds.empty());
  }
  // The unbuilt game sounds answer 129; a record without function too.
  ui_game_sound_ops_install(nullptr);
  uint32_t err = 0;
  EXPECT_EQ(0, ui_sound_callback_play(&rig.sound.hook, 1, &err));
  EXPECT_EQ(129u, err);
  // A position outside 1..6 has nothing to play, so it succeeds even with no game sounds
  // installed.
  EXPECT_EQ(1, ui_sound_callback_play(&rig.sound.hook, 9, &err));
  // The installed sounds are shared by the whole process, so the recording ones go back before
  // anything else has to play.
  ui_game_sound_ops_install(&kRecordingSounds);
  rig.sound.hook.play = nullptr;
  err = 0;
  // A sound that cannot be played fails the whole press, and its error is the one the caller sees.
  EXPECT_EQ(0, rig.press(BTN_DOWN, &rig.m->base, nullptr, &err));
  EXPECT_EQ(129u, err);
  // No callback at all: success.
  rig.manager.sound = nullptr;
  EXPECT_EQ(1, rig.press(BTN_DOWN, &rig.m->base));
}

TEST(UiMenu, MoveTraceIsCapped) {
  MenuRig rig;
  rig.build(kVertical | kWrap);
  rig.activate();
  // The trace counter outlives a single menu, so it is reset here and again at the end to keep the
  // tests independent of their order.
  ui_menu_trace_reset();
  // Takes the cursor from 0 to 3 with the trace off. The first traced press therefore goes from 3
  // to 4, as the line expected below says.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(1, rig.press(BTN_DOWN, &rig.m->base));
  EXPECT_EQ(0u, ui_menu_trace_count());
  set_trace(true);
  // The destructor switches the trace off even when an ASSERT leaves the test early.
  struct Unset {
    ~Unset() { set_trace(false); }
  } unset;
  rig.port.entries[1].value = 0.0f;
  testing::internal::CaptureStderr();
  ASSERT_EQ(1, rig.press(BTN_DOWN, &rig.m->base));
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, line.find("HUD47_MENU_MOVE slot=0 previous=3 next=4 limit=5")) << line;
  EXPECT_NE(std::string::npos, line.find("down=0/0/0/0/0 stick=0/0/0/0/0")) << line;
  // 126 more presses after the first traced one make 127, one short of the cap of 128.
  for (int i = 1; i < 127; ++i) ASSERT_EQ(1, rig.press(BTN_DOWN, &rig.m->base));
  EXPECT_EQ(127u, ui_menu_trace_count());
  testing::internal::CaptureStderr();
  ASSERT_EQ(1, rig.press(BTN_DOWN, &rig.m->base));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("HUD47_MENU_MOVE"));
  testing::internal::CaptureStderr();
  // Two presses beyond the cap: both still move the cursor, but they write nothing and the count
  // stays at 128.
  ASSERT_EQ(1, rig.press(BTN_DOWN, &rig.m->base));
  ASSERT_EQ(1, rig.press(BTN_DOWN, &rig.m->base));
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  EXPECT_EQ(128u, ui_menu_trace_count());
  ui_menu_trace_reset();
}

TEST(UiMenu, Memory) {
  UiMenuMemory mem{};
  uint32_t err = 0;
  ASSERT_EQ(1, ui_menu_memory_create(&mem, &err));
  // 86 bytes give the valid indexes 0 to 85, both ends of which are tried below.
  EXPECT_EQ(86u, mem.size);
  uint8_t* b = nullptr;
  ASSERT_EQ(1, ui_menu_memory_get(&mem, 85, &b));
  EXPECT_EQ(&mem.bytes[85], b);
  EXPECT_EQ(0, *b);
  EXPECT_EQ(0, ui_menu_memory_get(&mem, 86, &b));
  // 0x80 reads as -128 and 0xFF as -1, so both are refused as below zero.
  EXPECT_EQ(0, ui_menu_memory_get(&mem, 0x80, &b));  // negative as a signed byte
  EXPECT_EQ(0, ui_menu_memory_get(&mem, 0xFF, &b));
  // 0x105 keeps only its low byte, 0x05.
  ASSERT_EQ(1, ui_menu_memory_get(&mem, 0x105, &b));  // only the byte counts
  EXPECT_EQ(&mem.bytes[5], b);
  ASSERT_EQ(1, ui_menu_memory_create(&mem, &err));  // again: the old array is freed
  ui_menu_memory_free(&mem);
  EXPECT_EQ(nullptr, mem.bytes);
  EXPECT_EQ(0u, mem.size);
  // Freeing also zeroes the size, so even index 0 is refused afterwards.
  EXPECT_EQ(0, ui_menu_memory_get(&mem, 0, &b));
}

TEST(UiMenu, RandomPressesKeepTheCursorOnAnItem) {
  // A fixed seed repeats the same presses on every run, so a failure can be reproduced.
  std::mt19937 rng(230);
  for (int round = 0; round < 20; ++round) {
    MenuRig rig;
    rig.build(kVertical | ((round & 1) ? (uint32_t)kWrap : 0u), 6);
    rig.activate();
    // Rows are flagged after the activation, so the row holding the cursor may itself be one that
    // cannot take it.
    for (uint32_t i = 1; i <= 6; ++i)
      if (rng() % 3 == 0) rig.find(i)->flags |= UI_ELEMENT_NO_INPUT;
    for (int step = 0; step < 60; ++step) {
      const uint32_t r = rng() % 4;
      uint32_t err = 0;
      if (r == 3) {
        // Placements past the 6 items are refused and leave the cursor where it was.
        const uint8_t before = rig.m->cursor;
        // Gives 0 to 8, so 6, 7 and 8 fall outside the six items.
        const uint32_t at = rng() % 9;
        const int ok = ui_menu_set_cursor(rig.m, at, &err);
        if (at >= 6) {
          ASSERT_EQ(0, ok);
          ASSERT_EQ(22u, err);
          ASSERT_EQ(before, rig.m->cursor);
        }
      } else {
        // The result is not checked, since what must hold after any step is tested below: the
        // cursor is below the count and current is one of the menu's own children.
        rig.press(r == 0 ? (uint32_t)BTN_DOWN : r == 1 ? (uint32_t)BTN_UP : (uint32_t)BTN_NEXT, &rig.m->base, nullptr, &err);
      }
      ASSERT_LT(rig.m->cursor, rig.m->count);
      bool in_list = false;
      for (UiElement* c = rig.m->base.first_child; c; c = c->next) in_list |= c == rig.m->current;
      ASSERT_TRUE(in_list);
      for (const std::string& call : rig.log.take()) ASSERT_EQ(std::string::npos, call.find("@?")) << call;
    }
  }
}

TEST(UiMenu, DrawUpdatesTheScrollBarFirst) {
  MenuRig rig;
  std::vector<Bytes> nodes = {label(1), label(2), label(3), menu(kMenu, kVertical | kShown, {1, 2, 3}),
                              lui::group_node(20, kShown, {}), lui::group_node(21, kShown, {}), two_part(33, 22, 0x240, 20, 21)};
  ASSERT_EQ(UI_PAGE_OK, rig.load(0x1234, nodes));
  UiMenu* m = (UiMenu*)rig.find(kMenu);
  UiScrollBar* bar = (UiScrollBar*)rig.find(22);
  ASSERT_TRUE(ui_is_scrollbar(&bar->base));
  // The bar is linked by hand, and drawing the menu is what copies top and count into it.
  m->scrollbar = bar;
  m->count = 6;
  m->top = 3;
  bar->part[0]->size[1] = 60;
  ASSERT_EQ(1, m->base.klass->draw(&m->base, rig.d(), nullptr, 0, 0));
  EXPECT_EQ(3, bar->top);
  EXPECT_EQ(6, bar->count);
  // The track is 60 long and three of six items are visible from item 3 on: the offset is 60 * 3 /
  // 6 = 30 and the length is 60 * 3 / 6 = 30.
  EXPECT_FLOAT_EQ(30.0f, bar->part[1]->position[1]);
  EXPECT_FLOAT_EQ(30.0f, bar->part[1]->size[1]);
}

}  // namespace

namespace {

// The default draw's menu rows on wide output: the highlight bar (1772) follows the
// current item down and grows with it; everything is put back after the page is drawn.
TEST(UiMenuRows, HighlightFollowsTheCurrentItem) {
  struct Case {
    const char* layout;
    // f0 is the step from row to row as a share of the widescreen margin, and d divides that step
    // to give the bar's growth in height.
    float f0, d;
    bool widens;
  };
  const Case cases[] = {{"18options", 0.06f, 20.0f, false}, {"07main_men", 0.09f, 25.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    MenuRig rig;
    // Two triangles over four corners, which is why six vertices are expected after the draw.
    const std::vector<uint8_t> quad = {0, 1, 2, 0, 2, 3};
    // Layout and menu are given by hashed names, because the row handling is tied to these layouts
    // and identifiers.
    ASSERT_EQ(UI_PAGE_OK, rig.load(name_hash(c.layout), {label(1), label(2), label(3),
                                                         menu(name_hash("Menu"), kVertical | kShown, {1, 2, 3}),
                                                         shape(1772, 4, quad)}));
    UiMenu* m = (UiMenu*)rig.find("Menu");
    UiShape* bar = (UiShape*)rig.find(1772);
    ASSERT_TRUE(ui_is_shape(&bar->base));
    const float p[4][2] = {{20, 0}, {120, 0}, {120, 10}, {20, 10}};
    for (int i = 0; i < 4; ++i) {
      bar->positions[i * 3] = p[i][0];
      bar->positions[i * 3 + 1] = p[i][1];
    }
    ui_element_set_color(&bar->base, 1, 1, 1, 1);
    bar->base.position[0] = 50;
    bar->base.position[1] = 100;
    m->cursor = 2;
    rig.output(1280, 720);
    const float mm = ui_widescreen_margin(rig.d());
    rig.page->root.flags |= UI_ELEMENT_VISIBLE;
    ui_default_draw(rig.screen->screen(), rig.d(), &rig.text.list);
    ASSERT_EQ(6u, rig.vertex_count());
    // The limits start the wrong way round, so the first vertex replaces all four.
    float lo_x = 1e9f, hi_x = -1e9f, lo_y = 1e9f, hi_y = -1e9f;
    for (uint32_t i = 0; i < 6; ++i) {
      lo_x = std::min(lo_x, rig.vertices()[i].x);
      hi_x = std::max(hi_x, rig.vertices()[i].x);
      lo_y = std::min(lo_y, rig.vertices()[i].y);
      hi_y = std::max(hi_y, rig.vertices()[i].y);
    }
    // On "18options" with cursor 2, the bar moves down by 1.64 * 0.06 = 0.0984 of the margin from
    // its own y of 100.
    const float top = 100.0f + (2.0f - 0.36f) * c.f0 * mm;
    EXPECT_NEAR(top, lo_y, 1e-2);
    EXPECT_NEAR(top + 10.0f * (c.f0 * mm / c.d + 1.0f), hi_y, 1e-2);
    // The main menu's widening keeps the first anchor's x in place.
    const float sx = c.widens ? 1.0f + 0.0015f * mm : 1.0f;
    // 70 is the element's x of 50 plus the quad's left edge at 20; the layout's own widescreen
    // shift comes on top.
    const float left = 70.0f + ui_widescreen_shift(name_hash(c.layout), 1772, mm);
    EXPECT_NEAR(left, lo_x, 1e-2);
    EXPECT_NEAR(left + 100.0f * sx, hi_x, 1e-2);
    // Position and scale must read as before the draw; otherwise each frame would start from the
    // last one's result and the bar would drift.
    EXPECT_EQ(100.0f, bar->base.position[1]);
    EXPECT_EQ(1.0f, bar->base.scale[1]);
    EXPECT_EQ(50.0f, bar->base.position[0]);
  }
}

}  // namespace

namespace {

// On "19game_opt" a menu's label rows are drawn 0.26 m left on wide output.
TEST(UiMenu, GameOptionsLabelRowsMoveLeft) {
  for (bool wide : {false, true}) {
    SCOPED_TRACE(wide);
    MenuRig rig;
    rig.build(kVertical, 1, name_hash("19game_opt"));
    UiLabel* l = (UiLabel*)rig.find(1);
    // One character makes one glyph quad, hence the four vertices expected after the draw.
    const uint16_t a[1] = {'A'};
    uint32_t err = 0;
    ASSERT_EQ(1, ui_label_set_text(l, a, 1, &rig.style, &err));
    rig.output(wide ? 1280 : 640, wide ? 720 : 480);
    const float m = ui_widescreen_margin(rig.d());
    ASSERT_EQ(1, rig.m->base.klass->draw(&rig.m->base, rig.d(), &rig.text.list, 100, 0));
    ASSERT_EQ(4u, rig.vertex_count());
    // One formula serves both output sizes, as the shift is a share of the margin: with a margin
    // of 0 the glyph would start at the 100 passed to draw.
    EXPECT_NEAR(100.0f - 0.26f * m, uirig::glyph_left(rig.vertices(), 0) + 0.0f, 1e-3);
  }
}

}  // namespace
