/*
 * Opens the main menu, the movie screen and the credits in a rig and checks how they react to
 * buttons, mailbox events and direct handler calls. A test acts on a screen, runs frames or whole
 * passes so the manager moves screens through their phases, then reads the result from the
 * screen's fields, the stack and the manager's error. Calls that take `err` return 1 on success
 * and 0 on a refusal, with the code in `err`; the mailbox, stack and page request calls return 0
 * on success instead. Failures that come up during frames or draws land in `rig.manager.error`, so
 * many tests end by checking it. State lives in the rig, and a case that needs a clean start
 * builds a new one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/map/event_rules.h"
#include "tests/support/fe_menus_rig.h"
#include "ui/shell/screen_switchboard.h"

namespace {

using namespace menurig;

// ---- main menu ----------------------------------------------------------------------------------

TEST(MainMenu, TheSettingsEntryFollowsTheModesWithItsHiddenHint) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  ASSERT_NE(mm, nullptr);
  ASSERT_NE(mm->settings_item, nullptr);
  ASSERT_NE(mm->settings_hint, nullptr);
  UiMenu* m = rig.menu(&mm->base);
  // The page brings five rows, and the settings entry is appended as the sixth. That is why index
  // 5 means this entry wherever a test below sets or reads the cursor.
  EXPECT_EQ(m->count, 6);
  EXPECT_EQ(row_index(m, &mm->settings_item->base), 5);
  EXPECT_EQ(mm->settings_hint->base.flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_FLOAT_EQ(mm->settings_hint->base.position[0], 48.0f);
  EXPECT_FLOAT_EQ(mm->settings_hint->base.scale[0], 0.6f);
  // The online entry is never offered.
  EXPECT_EQ(rig.element(&mm->base, "5online")->flags & UI_ELEMENT_VISIBLE, 0u);
  uint32_t err = 0;
  // The cursor is still elsewhere, so this layout places the label and leaves it unhighlighted.
  ASSERT_EQ(1, main_menu_layout_settings_item(mm, &err));
  EXPECT_FLOAT_EQ(mm->settings_item->base.position[1], 220.0f);  // below "4bonus material"
  EXPECT_FLOAT_EQ(mm->settings_item->base.color[1], 0.0f);       // not highlighted
  // The layout derives the highlight from the cursor, so it has to run again after the move. It
  // then shows the hint and puts "hl" at 223, three more than the entry's own 220.
  ASSERT_EQ(1, ui_menu_set_cursor(m, 5, &err));
  ASSERT_EQ(1, main_menu_layout_settings_item(mm, &err)) << err;
  EXPECT_NE(mm->settings_hint->base.flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_FLOAT_EQ(rig.element(&mm->base, "hl")->position[1], 223.0f);
  EXPECT_FLOAT_EQ(rig.element(&mm->base, "1conquer")->color[1], 0.0f);
  EXPECT_FLOAT_EQ(ui_page_find_element(&mm->page->table, MAIN_MENU_HINT_TEMPLATE)->color[0], 0.0f);
  // Without the video settings there is no entry.
  Rig plain;
  // Opened with open() instead of main_menu(), the menu has no video settings behind it, so
  // nothing is appended and the count stays at the page's five.
  UiScreen* s = plain.open(FE_SCREEN_MAINMENU);
  EXPECT_EQ(main_menu_of(s)->settings_item, nullptr);
  EXPECT_EQ(plain.menu(s)->count, 5);
}

TEST(MainMenu, OnePadLeavesMultiplayerInputlessAndMovesTheCursorOffIt) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiMenu* m = rig.menu(&mm->base);
  UiElement* multi = rig.element(&mm->base, "3multi play");
  rig.frame();
  EXPECT_EQ(mm->connected_pads, 1);
  EXPECT_NE(multi->flags & UI_ELEMENT_NO_INPUT, 0u);
  EXPECT_LE(multi->color[0], 0.5f);
  uint32_t err = 0;
  // The flag is taken off by hand so that the cursor can be put on row 2. The next frame finds one
  // pad, and the cursor ends on row 1 instead of staying on a row that takes no input.
  multi->flags &= ~UI_ELEMENT_NO_INPUT;
  ASSERT_EQ(1, ui_menu_set_cursor(m, 2, &err));
  rig.frame();
  EXPECT_EQ(m->cursor, 1);
  // A second controller gives multiplayer back.
  rig.pads[1].pad_state = rig.pad2.get();
  rig.frame();
  EXPECT_EQ(mm->connected_pads, 2);
  ASSERT_EQ(1, main_menu_layout_settings_item(mm, &err));
  EXPECT_EQ(multi->flags & UI_ELEMENT_NO_INPUT, 0u);
  EXPECT_FLOAT_EQ(multi->color[0], 1.0f);
  ASSERT_EQ(1, ui_menu_set_cursor(m, 2, &err));
  // The same cursor position that was pushed away with one pad now survives a frame, so the move
  // above came from the pad count.
  rig.frame();
  EXPECT_EQ(m->cursor, 2);
}

// Without the video settings (no "Settings" entry) one pad still leaves multiplayer
// input-less, so that moves down pass it on the way to the bonus material.
TEST(MainMenu, WithoutTheSettingsEntryMovesDownPassMultiplayerWithOnePad) {
  Rig rig;
  UiScreen* s = rig.open(FE_SCREEN_MAINMENU);
  ASSERT_EQ(main_menu_of(s)->settings_item, nullptr);
  UiMenu* m = rig.menu(s);
  // With row 2 taking no input the cursor goes from 0 to 1 to 3, and the third press finds no
  // further row and does not wrap round to the top.
  for (int i = 0; i < 3; ++i) rig.press(BTN_DOWN);
  EXPECT_EQ(rig.manager.error, 0u);
  EXPECT_NE(rig.element(s, "3multi play")->flags & UI_ELEMENT_NO_INPUT, 0u);
  EXPECT_EQ(m->cursor, 3) << "on the bonus material, the last row offered";
}

TEST(MainMenu, SevenMiscPressesFreeQuickPlayAndMultiplayer) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiElement* quick = rig.element(&mm->base, "2quick play");
  // Quick play is locked by hand. The second pad matters too: with one pad a frame marks
  // multiplayer input-less, and the unlocking of that row could not be seen.
  quick->flags |= UI_ELEMENT_NO_INPUT;
  rig.pads[1].pad_state = rig.pad2.get();
  // Stopping at six checks that the lock still holds, so the seventh press is the one that opens
  // it.
  for (int i = 0; i < 6; ++i) rig.press(BTN_MISC);
  EXPECT_EQ(mm->misc_count, 6);
  EXPECT_NE(quick->flags & UI_ELEMENT_NO_INPUT, 0u);
  rig.press(BTN_MISC);
  EXPECT_EQ(mm->misc_count, 7);
  EXPECT_EQ(quick->flags & UI_ELEMENT_NO_INPUT, 0u);
  EXPECT_EQ(rig.element(&mm->base, "3multi play")->flags & UI_ELEMENT_NO_INPUT, 0u);
}

TEST(MainMenu, ConfirmedModesSelectTheirEventModeAndOpenTheNextScreen) {
  struct Case {
    uint32_t row;
    // In the first two cases the mode before differs from the mode after, so a handler that wrote
    // nothing would fail. In the third they are equal because the mode must be left as it was.
    uint8_t mode_before, mode_after;
    uint32_t next_kind;
  };
  // "4bonus material" chooses no event mode: the mode set before stays.
  const Case cases[] = {{0, 2, 0, FE_SCREEN_CHARSELECT}, {1, 0, 1, FE_SCREEN_CHARSELECT},
                        {3, 1, 1, FE_SCREEN_BONUSMENU}};
  // Confirming a row sets mode_chosen and sends the menu on to another screen, so one menu cannot
  // serve two cases and each gets its own rig.
  for (const Case& c : cases) {
    Rig rig;
    MainMenu* mm = rig.main_menu();
    rig.setup.mode = c.mode_before;
    uint32_t err = 0;
    UiScreen* s = &mm->base;
    UiElement* row = ui_menu_row(rig.menu(s), c.row);
    ASSERT_EQ(1, s->handlers->item_event(s, row, 5, &err)) << err;
    EXPECT_EQ(rig.manager.error, 0u) << c.row;
    EXPECT_EQ(rig.setup.mode, c.mode_after) << c.row;
    EXPECT_EQ(mm->mode_chosen, 1) << c.row;
    rig.frames(3);
    // The bonus menu does not show up in rig.made, which lists the other next screens, so it is
    // looked up in its slot in the process.
    if (c.next_kind == FE_SCREEN_BONUSMENU) {
      EXPECT_TRUE(rig.made.empty());
      EXPECT_NE(rig.p->screens[FE_SCREEN_BONUSMENU], nullptr);
    } else {
      EXPECT_EQ(rig.made, std::vector<uint32_t>{c.next_kind}) << c.row;
    }
  }
}

TEST(MainMenu, F10SelectsAndConfirmsTheSettingsEntryWhereverTheCursorIs) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiScreen* s = &mm->base;
  UiMenu* m = rig.menu(s);
  ASSERT_EQ(1, rig.update(s));  // the first read attaches the menu as the mailbox's reader
  EXPECT_EQ(mm->mailbox_in_use, 1);
  // The key is pushed after the update that attached the menu, since the menu has to be the
  // mailbox's reader to receive it. One update then both moves the cursor and opens the page.
  rig.push(HOST_INPUT_F10);
  ASSERT_EQ(1, rig.update(s));
  EXPECT_EQ(m->cursor, 5);
  ASSERT_NE(mm->settings_page, nullptr);
  EXPECT_EQ(mm->settings_page->base.parent, s);
  EXPECT_EQ(mm->mailbox_in_use, 0);
  // While the page is up the menu leaves the mailbox alone, and its entry is refused.
  ASSERT_EQ(1, rig.update(s));
  uint32_t attached = 0;
  uint64_t generation = 0;
  ASSERT_EQ(0, host_input_mailbox_query(rig.mailbox, &attached, &generation));
  EXPECT_EQ(attached, 0u);
  EXPECT_EQ(mm->mailbox_in_use, 0);
  uint32_t err = 0;
  EXPECT_EQ(0, s->handlers->item_event(s, &mm->settings_item->base, 5, &err));
  EXPECT_EQ(err, 16u);
  // The open page keeps a pointer to the menu as its parent, so freeing the menu now would leave
  // that pointer dangling. The refusal has the same code, 16, as a second press of the entry.
  EXPECT_EQ(0, main_menu_free(&rig.p->screens[FE_SCREEN_MAINMENU], &err));
  EXPECT_EQ(err, 16u);
}

TEST(MainMenu, TheConfirmKeyPressesTheEntryOnlyWhenHighlighted) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiScreen* s = &mm->base;
  ASSERT_EQ(1, rig.update(s));
  // With the cursor on row 0 the key neither opens the page nor moves the cursor. Unlike F10, it
  // acts on the entry only if the entry is already highlighted.
  rig.push(HOST_INPUT_ACCEPT);
  ASSERT_EQ(1, rig.update(s));
  EXPECT_EQ(mm->settings_page, nullptr);
  EXPECT_EQ(rig.menu(s)->cursor, 0);
  uint32_t err = 0;
  ASSERT_EQ(1, ui_menu_set_cursor(rig.menu(s), 5, &err));
  rig.push(HOST_INPUT_ACCEPT);
  ASSERT_EQ(1, rig.update(s));
  EXPECT_NE(mm->settings_page, nullptr);
}

TEST(MainMenu, PointerHoverHighlightsAndAClickInsideBothWaysConfirms) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiScreen* s = &mm->base;
  UiMenu* m = rig.menu(s);
  uint32_t err = 0;
  // The layout positions the label, so it must run before the bounds are read; the pointer events
  // below are aimed at those bounds. They come as left, top, right, bottom.
  ASSERT_EQ(1, main_menu_layout_settings_item(mm, &err));
  float r[4];
  ASSERT_EQ(1, ui_label_bounds(mm->settings_item, r));
  const int32_t cx = (int32_t)((r[0] + r[2]) / 2), cy = (int32_t)((r[1] + r[3]) / 2);
  // Ten units past the label's right edge. A hit test against the bare bounds would miss this
  // point.
  const int32_t edge_x = (int32_t)r[2] + 10;  // inside the widened rectangle only
  ASSERT_EQ(1, rig.update(s));
  rig.push(HOST_INPUT_MOTION, cx, (int32_t)r[3] + 40);  // below it: nothing
  rig.push(HOST_INPUT_MOTION, -50, 9000);               // outside the window: nothing
  // The menu reads one event per update, so the two motions need two updates before the cursor is
  // checked.
  ASSERT_EQ(1, rig.update(s));
  ASSERT_EQ(1, rig.update(s));
  EXPECT_EQ(m->cursor, 0);
  rig.push(HOST_INPUT_MOTION, edge_x, cy);
  ASSERT_EQ(1, rig.update(s));
  EXPECT_EQ(m->cursor, 5);
  EXPECT_EQ(mm->settings_page, nullptr);
  // Pressed outside, released inside: no press.
  rig.push(HOST_INPUT_LEFT_CLICK, cx, cy, cx, cy + 60);
  ASSERT_EQ(1, rig.update(s));
  EXPECT_EQ(mm->settings_page, nullptr);
  // Both points of a click are tested against the widened rectangle, so this one confirms although
  // edge_x lies outside the label itself.
  rig.push(HOST_INPUT_LEFT_CLICK, cx, cy, edge_x, cy);
  ASSERT_EQ(1, rig.update(s));
  EXPECT_NE(mm->settings_page, nullptr);
  EXPECT_EQ(rig.manager.error, 0u);
}

TEST(MainMenu, AMenuNoLongerOnTopClearsTheMailboxItRead) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiScreen* s = &mm->base;
  ASSERT_EQ(1, rig.update(s));
  ASSERT_EQ(mm->mailbox_in_use, 1);
  // The link is recorded twice, as mailbox_in_use in the menu and as attached in the mailbox, and
  // both must change together. The test reads the mailbox's side before and after the close.
  uint32_t attached = 0;
  uint64_t generation = 0;
  ASSERT_EQ(0, host_input_mailbox_query(rig.mailbox, &attached, &generation));
  EXPECT_EQ(attached, 1u);
  // The menu closes (the options menu goes over it): the mailbox is let go.
  s->handlers->close(s, 0);
  EXPECT_EQ(mm->mailbox_in_use, 0);
  ASSERT_EQ(0, host_input_mailbox_query(rig.mailbox, &attached, &generation));
  EXPECT_EQ(attached, 0u);
}

// The option button closes the running menu without retiring it and queues the options
// menu, which takes the stack over once the menu has closed.
TEST(MainMenu, TheOptionButtonOpensTheOptionsMenuOnceTheMenuHasClosed) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  rig.press(BTN_OPTION);
  // The options menu is only queued by the press. It takes the top of the stack after the main
  // menu has gone through its closing phases, which needs several frames.
  rig.frames(4);
  EXPECT_EQ(rig.manager.error, 0u);
  UiScreen* o = optionsmenu_as_screen(rig.p->options);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(rig.manager.stack_first, o);
  EXPECT_EQ(ui_screen_phase(o), SCREEN_PHASE_RUNNING);
  EXPECT_EQ(ui_screen_phase(&mm->base), SCREEN_PHASE_CLOSED);
  // No retire flag, and the slot still points at the menu: it is closed but kept, so that it can
  // be activated again later.
  EXPECT_EQ(uint32_t(mm->base.flags & UI_SCREEN_RETIRE), 0u);
  EXPECT_EQ(rig.p->screens[FE_SCREEN_MAINMENU], &mm->base);
}

TEST(MainMenu, ComingBackAfterAClosePassReloadsThePageAndResetsItsCounts) {
  Rig rig;
  MainMenu* mm = rig.main_menu();
  UiScreen* s = &mm->base;
  rig.pads[1].pad_state = rig.pad2.get();
  for (int i = 0; i < 3; ++i) rig.press(BTN_MISC);
  ASSERT_EQ(mm->misc_count, 3);
  // The mode flag and the rule flags get non-zero values, like the three presses already counted,
  // so that the resets checked at the end cannot pass by default.
  mm->mode_chosen = 1;
  fe_event_rules(&rig.ctx)->rule_flags = 5;
  // What the manager runs when the options menu goes over it and when it has gone.
  uint32_t err = 0;
  s->handlers->close(s, 0);
  // Release drops the page and the pointers taken from it, so a menu, row or element fetched
  // before this is stale. Activation builds new ones, and the row count at the end is read through
  // a fresh rig.menu(s).
  ASSERT_EQ(1, s->handlers->release(s, &err));
  EXPECT_EQ(mm->page, nullptr);
  EXPECT_EQ(mm->settings_item, nullptr);
  ASSERT_EQ(1, s->handlers->activate(s, &err)) << err;
  EXPECT_NE(mm->page, nullptr);
  EXPECT_NE(mm->settings_item, nullptr);
  EXPECT_EQ(mm->misc_count, 0);
  EXPECT_EQ(mm->mode_chosen, 0);
  EXPECT_EQ(fe_event_rules(&rig.ctx)->rule_flags, 0u);
  EXPECT_EQ(rig.menu(s)->count, 6);
}

// UIOption opens the options menu with a fresh cursor over the main menu, which closes
// without being retired and comes back with a fresh activation once the options have gone.
TEST(MainMenu, UIOptionOpensTheOptionsOverItAndItComesBackAfresh) {
  Rig rig;
  // Handlers that do nothing of their own keep the options menu up until the test hides it, so the
  // main menu's return happens at a known point.
  rig.screens.options_handlers = [](void*) { return &kPlain; };  // an options menu that only shows
  MainMenu* mm = rig.main_menu();
  ASSERT_NE(mm, nullptr);
  // This points at the remembered cursor of the options menu. It is given a value of 3 so that the
  // 0 found after the option button shows that opening resets it.
  uint8_t* cursor = nullptr;
  ASSERT_TRUE(ui_menu_memory_get(&rig.ctx.menu_memory, SCREEN_OPTIONS, &cursor));
  *cursor = 3;
  rig.pads[1].pad_state = rig.pad2.get();
  rig.press(BTN_MISC);
  ASSERT_EQ(mm->misc_count, 1);
  rig.press(BTN_OPTION);
  UiScreen* options = optionsmenu_as_screen(rig.p->options);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(*cursor, 0);
  rig.frames(4);
  EXPECT_EQ(rig.manager.stack_first, options);
  EXPECT_EQ(mm->page, nullptr);  // closed and released, not retired
  EXPECT_EQ(rig.p->screens[FE_SCREEN_MAINMENU], &mm->base);
  // Hiding the options starts the way back. The frames after it let them leave and the main menu
  // activate again; the count of one misc press falling back to 0 shows that this was a new
  // activation.
  ASSERT_EQ(0, ui_screen_stack_hide(&rig.manager, 1));
  rig.frames(8);
  EXPECT_EQ(rig.manager.stack_first, &mm->base);
  EXPECT_EQ(ui_screen_phase(&mm->base), (uint32_t)SCREEN_PHASE_RUNNING);
  EXPECT_NE(mm->page, nullptr);
  EXPECT_NE(mm->settings_item, nullptr);
  EXPECT_EQ(mm->misc_count, 0);
  EXPECT_EQ(rig.menu(&mm->base)->count, 6);
  EXPECT_EQ(rig.manager.error, 0u);
}

// Its hide step never finishes by itself: the menu waits hidden, behind the next screen
// queued over it, until its page's own action closes it. Whole passes, nothing moved along.
TEST(MainMenu, TheHideStepWaitsForThePagesCloseActionAndTheNextScreenWaitsBehindIt) {
  Rig rig;
  // The page gets its own sequence table, set up before the menu opens. Hiding does not run its
  // "leave" sequence: that hangs on action 20, which the test requests itself near the end.
  rig.attach(lui::block(lui::node_list(main_menu_nodes()),
                        lui::sequence_table({lui::sequence(1, 0, {lui::command(66)}),
                                             lui::sequence(2, 1, {lui::command(16)}),
                                             lui::sequence(h("leave"), 20, {lui::command(65)})})));
  MainMenu* mm = rig.main_menu();
  ASSERT_NE(mm, nullptr);
  UiScreen* s = &mm->base;
  ASSERT_EQ(1, rig.pass());
  ASSERT_EQ(mm->mailbox_in_use, 1);
  uint32_t err = 0;
  ASSERT_EQ(1, s->handlers->item_event(s, ui_menu_row(rig.menu(s), 0), 5, &err)) << err;
  ASSERT_EQ(rig.made, std::vector<uint32_t>{FE_SCREEN_CHARSELECT});
  UiScreen* next = rig.p->screens[FE_SCREEN_CHARSELECT];
  ASSERT_NE(next, nullptr);
  // Six passes in a row must leave both phases unchanged. A menu that timed out of its hide step,
  // or a next screen that did not wait for it, would show up here.
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(1, rig.pass()) << i;
    ASSERT_EQ(ui_screen_phase(s), (uint32_t)SCREEN_PHASE_HIDING) << i;
    ASSERT_EQ(ui_screen_phase(next), (uint32_t)SCREEN_PHASE_QUEUED) << i;
  }
  // `done` starts at 1 so that a 0 must have been written by the call. The return value says that
  // the step worked and `done` whether hiding is over, so waiting is not an error.
  int done = 1;
  EXPECT_EQ(1, s->handlers->hide_step(s, &done, &err));
  EXPECT_EQ(done, 0);
  EXPECT_EQ(err, 0u);
  // Covered while it hides, the menu has let the mailbox go.
  uint32_t attached = 1;
  uint64_t generation = 0;
  ASSERT_EQ(0, host_input_mailbox_query(rig.mailbox, &attached, &generation));
  EXPECT_EQ(attached, 0u);
  EXPECT_EQ(mm->mailbox_in_use, 0);
  // The page's leaving action closes it; the next screen then comes in.
  ASSERT_EQ(0, ui_page_request_action(&mm->page->requests, 20, 0));
  // The loop ends as soon as the next screen runs and gives up after eight passes, so a screen
  // that never comes in fails the check below instead of hanging the test.
  for (int i = 0; i < 8 && ui_screen_phase(next) != SCREEN_PHASE_RUNNING; ++i) ASSERT_EQ(1, rig.pass()) << i;
  EXPECT_EQ(ui_screen_phase(next), (uint32_t)SCREEN_PHASE_RUNNING);
  EXPECT_EQ(rig.manager.stack_first, next);
  EXPECT_EQ(rig.manager.error, 0u);
}

// ---- bonus material and the movie screen ----------------------------------------------------------

TEST(MovieScreen, APathOf255BytesIsTakenAnd256AreRefused) {
  Rig rig;
  UiScreen* bonus = rig.open(FE_SCREEN_BONUSMENU);
  ASSERT_NE(bonus, nullptr);
  UiScreen** slot = &rig.p->screens[FE_SCREEN_MOVIE];
  // With its terminator this path takes 256 bytes. One more character is refused with 38 and not
  // cut to fit.
  std::string path(255, 'a');
  uint32_t err = 0;
  ASSERT_EQ(1, movie_screen_create(slot, rig.p, bonus, path.c_str(), &err));
  EXPECT_STREQ(reinterpret_cast<MovieScreen*>(*slot)->path, path.c_str());
  // The slot has to be emptied before it is used again, because a create into an occupied slot is
  // refused in its own right, as the last case here shows.
  ASSERT_EQ(1, movie_screen_free_step(slot, &err));
  EXPECT_EQ(*slot, nullptr);
  path.push_back('b');
  EXPECT_EQ(0, movie_screen_create(slot, rig.p, bonus, path.c_str(), &err));
  EXPECT_EQ(err, 38u);
  // The path is valid in the last two cases, so the 22 comes from the other arguments: first a
  // missing parent, then a slot that already holds the bonus menu.
  EXPECT_EQ(0, movie_screen_create(slot, rig.p, nullptr, "x", &err));
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(0, movie_screen_create(&rig.p->screens[FE_SCREEN_BONUSMENU], rig.p, bonus, "x", &err));
  EXPECT_EQ(err, 22u);
}

TEST(MovieScreen, ASkipEndsTheMovieOnlyOnceAFrameWasDrawnAndTheMusicComesBack) {
  Rig rig;
  UiScreen* bonus = rig.open(FE_SCREEN_BONUSMENU);
  uint32_t err = 0;
  UiElement* second = rig.element(bonus, "2");
  ASSERT_EQ(1, bonus->handlers->item_event(bonus, second, 5, &err)) << err;
  rig.frames(3);
  UiScreen* s = rig.p->screens[FE_SCREEN_MOVIE];
  ASSERT_NE(s, nullptr);
  MovieScreen* v = reinterpret_cast<MovieScreen*>(s);
  EXPECT_EQ(rig.movie.path, "data\\movies\\dovxsell.mad");
  // The size check guards the three index reads below. Their order matters: the music is paused
  // before the movie is opened, so a failed open has to give it back.
  ASSERT_GE(rig.movie.calls.size(), 3u);
  EXPECT_EQ(rig.movie.calls[0], "create");
  EXPECT_EQ(rig.movie.calls[1], "pause");
  EXPECT_EQ(rig.movie.calls[2], "open 32");
  ASSERT_EQ(v->activation, 3);
  // A skip before any frame is drawn keeps the movie going.
  v->drawn = 0;
  // The button is down for a single frame. skip_requested remembers the press, so the skip is
  // still pending when a picture is drawn some frames later.
  rig.port.entries[BTN_NEXT].value = 1;
  rig.frame();
  rig.port.entries[BTN_NEXT].value = 0;
  EXPECT_EQ(v->skip_requested, 1);
  ASSERT_EQ(v->leave, 0);
  rig.frame();
  ASSERT_EQ(v->leave, 0);
  EXPECT_EQ(std::count(rig.movie.calls.begin(), rig.movie.calls.end(), "resume"), 0);
  // One draw, and the next update ends it.
  s->handlers->draw(s, rig.text.d(), nullptr);
  // The frames above drew nothing, which is why the draw handler is called by hand. It sets
  // `drawn`, and the pending skip can then take effect in the next update.
  EXPECT_EQ(v->drawn, 1);
  rig.frame();
  EXPECT_EQ(std::count(rig.movie.calls.begin(), rig.movie.calls.end(), "resume"), 1);
  EXPECT_EQ(v->skip_requested, 0);
  rig.frames(6);
  EXPECT_EQ(rig.p->screens[FE_SCREEN_MOVIE], nullptr);  // hidden, released and freed
  EXPECT_EQ(std::count(rig.movie.calls.begin(), rig.movie.calls.end(), "close"), 1);
  EXPECT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rig.manager.stack_first, bonus);
}

TEST(MovieScreen, AFinishedMovieEndsWithoutADrawAndBonusValuesPastTheThreeAreRefused) {
  Rig rig;
  UiScreen* bonus = rig.open(FE_SCREEN_BONUSMENU);
  uint32_t err = 0;
  // The menu element itself is passed as the item. It matches none of the three movie rows, so the
  // handler refuses it with 22 and starts nothing.
  UiElement* menu_row = &rig.menu(bonus)->base;  // not one of the three items
  EXPECT_EQ(0, bonus->handlers->item_event(bonus, menu_row, 5, &err));
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(bonus_movie_path(3), nullptr);
  EXPECT_STREQ(bonus_movie_path(0), "data\\movies\\vykxsell.mad");
  ASSERT_EQ(1, bonus->handlers->item_event(bonus, rig.element(bonus, "3"), 5, &err));
  rig.frames(3);
  MovieScreen* v = reinterpret_cast<MovieScreen*>(rig.p->screens[FE_SCREEN_MOVIE]);
  ASSERT_NE(v, nullptr);
  // `drawn` is not touched here: the end of the movie closes the screen in one frame whatever was
  // drawn, where a skip has to wait for a picture.
  rig.movie.finished = 1;
  rig.frame();
  EXPECT_EQ(v->leave, 2);
  EXPECT_EQ(std::count(rig.movie.calls.begin(), rig.movie.calls.end(), "resume"), 1);
}

TEST(MovieScreen, AMovieThatCannotOpenPassesItsErrorOnAndGivesTheMusicBack) {
  Rig rig;
  UiScreen* bonus = rig.open(FE_SCREEN_BONUSMENU);
  // The open fails only in a later frame, so confirming the row still returns 1 and the 38 turns
  // up in the manager's error instead of in `err`.
  rig.movie.open_code = 38;
  uint32_t err = 0;
  ASSERT_EQ(1, bonus->handlers->item_event(bonus, rig.element(bonus, "1"), 5, &err));
  rig.frames(3);
  EXPECT_EQ(rig.manager.error, 38u);
  // The whole call list is compared: the music resumes because it was paused before the open, and
  // no "close" follows for a movie that never opened.
  const std::vector<std::string> want = {"create", "pause", "open 32", "resume"};
  EXPECT_EQ(rig.movie.calls, want);
}

// However the movie ends, the music paused for it comes back exactly once.
TEST(MovieScreen, TheMusicComesBackOnceOnEveryWayOut) {
  enum Way { kFinished, kUpdateFails, kClosedWhilePlaying };
  for (Way way : {kFinished, kUpdateFails, kClosedWhilePlaying}) {
    Rig rig;
    UiScreen* bonus = rig.open(FE_SCREEN_BONUSMENU);
    uint32_t err = 0;
    ASSERT_EQ(1, bonus->handlers->item_event(bonus, rig.element(bonus, "1"), 5, &err)) << way;
    rig.frames(3);
    ASSERT_NE(rig.p->screens[FE_SCREEN_MOVIE], nullptr) << way;
    // No resume may have happened yet, or the single one counted at the end could not be put down
    // to the way out under test.
    ASSERT_EQ(std::count(rig.movie.calls.begin(), rig.movie.calls.end(), "resume"), 0) << way;
    if (way == kFinished) rig.movie.finished = 1;
    if (way == kUpdateFails) rig.movie.update_code = 5;
    if (way == kClosedWhilePlaying) ui_close_all(&rig.manager);
    // The frames run on well past the end of the movie, so a second resume from the later hiding
    // or releasing steps would be counted too.
    rig.frames(8);
    EXPECT_EQ(std::count(rig.movie.calls.begin(), rig.movie.calls.end(), "pause"), 1) << way;
    EXPECT_EQ(std::count(rig.movie.calls.begin(), rig.movie.calls.end(), "resume"), 1) << way;
    EXPECT_EQ(rig.manager.error, way == kUpdateFails ? 5u : 0u) << way;
  }
}

TEST(MovieScreen, ADrawOverAnotherRendererFailsWith22) {
  Rig rig;
  UiScreen* bonus = rig.open(FE_SCREEN_BONUSMENU);
  uint32_t err = 0;
  ASSERT_EQ(1, bonus->handlers->item_event(bonus, rig.element(bonus, "1"), 5, &err));
  rig.frames(3);
  UiScreen* s = rig.p->screens[FE_SCREEN_MOVIE];
  ASSERT_NE(s, nullptr);
  // The movie was started with the rig's own renderer, and swapping the service afterwards leaves
  // the screen with a different one at draw time. The refusal is visible both in the manager's
  // error and in the failed draw context.
  GameRenderer other = {};
  rig.services.renderer = &other;
  s->handlers->draw(s, rig.text.d(), nullptr);
  EXPECT_EQ(rig.manager.error, 22u);
  EXPECT_TRUE(draw_context_failed(rig.text.d()));
}

// ---- credits ----------------------------------------------------------------------------------------

TEST(Credits, TheKeysFollowTheirGroupsWithTheExtras) {
  // Index and key number drift apart. The extras 006a and 006b at 7 and 8 put 007 at index 9; by
  // 49 the two agree again, so some numbers are left out in between; at 157 the key is 167, ten
  // ahead.
  EXPECT_EQ(credits_key_count(), 158u);
  EXPECT_EQ(credits_key(0), h("kT_CREDITS000"));
  EXPECT_EQ(credits_key(7), h("kT_CREDITS006a"));
  EXPECT_EQ(credits_key(8), h("kT_CREDITS006b"));
  EXPECT_EQ(credits_key(9), h("kT_CREDITS007"));
  EXPECT_EQ(credits_key(49), h("kT_CREDITS049"));
  EXPECT_EQ(credits_key(75), h("kT_CREDITS074a"));
  EXPECT_EQ(credits_key(82), h("kT_CREDITS087"));
  EXPECT_EQ(credits_key(143), h("kT_CREDITS153"));
  EXPECT_EQ(credits_key(144), h("kT_CREDITS154"));
  EXPECT_EQ(credits_key(157), h("kT_CREDITS167"));
  // The valid indexes are 0 to 157, and one past the end gives 0 instead of a key.
  EXPECT_EQ(credits_key(158), 0u);
}

// The credits over a text table that holds the first three keys; the others are blank.

TEST(Credits, TheListTakesEveryKeyAtTheCreditsWidthAndIsDrawnByTheScreen) {
  CreditsRig rig;
  CreditsScreen* c = rig.open_credits();
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->list, nullptr);
  EXPECT_FLOAT_EQ(c->list->base.size[0], 600.0f);
  // The list's visible flag stays off because credits_draw_lines draws its lines itself, at the
  // scroll position.
  EXPECT_EQ(c->list->base.flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_EQ(c->list->line_count, credits_key_count());  // one line per key here
  ASSERT_NE(c->marker, nullptr);
  EXPECT_EQ(c->marker->flags & UI_ELEMENT_VISIBLE, 0u);
  // The "~" line (line 1) shows the marker centred where the line falls.
  c->position = 0;
  c->marker->size[0] = 100.0f;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), nullptr));
  EXPECT_NE(c->marker->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_FLOAT_EQ(c->marker->position[0], 270.0f);
  EXPECT_FLOAT_EQ(c->marker->position[1], c->list->base.position[1] + 13.0f);
  // Scrolled past it, the marker goes.
  c->position = 13 * 3;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), nullptr));
  EXPECT_EQ(c->marker->flags & UI_ELEMENT_VISIBLE, 0u);
}

// A name's leading spaces are no part of it: "  NAME" is drawn as "NAME" is, centred on its
// letters, and a blank line draws nothing.
TEST(Credits, LeadingSpacesAreSkippedBeforeALineIsCentred) {
  CreditsRig rig;
  LoctBuildShape shape;
  shape.rows = {{h("kT_CREDITS000"), "  NAME"}, {h("kT_CREDITS001"), "NAME"}, {h("kT_CREDITS002"), "   "}};
  rig.table = loct_build(shape);
  int32_t e = 0;
  // The rig's table is unloaded from slot 0 before the new bytes go in, and all of this comes
  // before the credits open and take their lines.
  loct_table_unload(&rig.texts, 0, nullptr, &e);
  ASSERT_EQ(1, loct_table_load_bytes(&rig.texts, 0, rig.table.data(), rig.table.size(), &e));
  CreditsScreen* c = rig.open_credits();
  ASSERT_NE(c, nullptr);
  c->position = 0;
  // Counting starts from zero here, so the vertices checked below come from this one draw.
  rig.text.d()->frame_vertex_count = 0;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), &rig.text.list));
  const FrameVertex* v = static_cast<const FrameVertex*>(rig.text.d()->frame_vertices);
  ASSERT_NE(v, nullptr);
  // Eight letters in all, the two lines' first letters one above the other.
  ASSERT_EQ(rig.text.d()->frame_vertex_count, 8u * 4u);
  // Glyph 0 is the N of the first line and glyph 4 the N of the second. Equal left edges mean that
  // the two spaces were left out of the width used for centring.
  EXPECT_FLOAT_EQ(uirig::glyph_left(v, 0), uirig::glyph_left(v, 4));
  EXPECT_LT(uirig::glyph_top(v, 0), uirig::glyph_top(v, 4));
}

TEST(Credits, NineFramesOfUpTurnSpeedOneIntoMinusEightAndNoFurther) {
  CreditsRig rig;
  CreditsScreen* c = rig.open_credits();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->speed, 1);
  rig.port.entries[BTN_UP].value = 1;
  // Each frame with the button held takes one off the speed: 1 - 9 = -8, the lower limit. The
  // three frames after that must not go past it.
  for (int i = 0; i < 9; ++i) rig.frame();
  EXPECT_EQ(c->speed, -8);
  for (int i = 0; i < 3; ++i) rig.frame();
  EXPECT_EQ(c->speed, -8);
  rig.port.entries[BTN_UP].value = 0;
  rig.port.entries[BTN_DOWN].value = 1;
  // From -8 to 8 takes 16 frames, so the last four of the twenty press against the upper limit.
  for (int i = 0; i < 20; ++i) rig.frame();
  rig.port.entries[BTN_DOWN].value = 0;
  EXPECT_EQ(c->speed, 8);
}

TEST(Credits, TheTextComesRoundAgainFromBelowAndFromAbove) {
  CreditsRig rig;
  CreditsScreen* c = rig.open_credits();  // line height 13, seven lines in view
  ASSERT_NE(c, nullptr);
  // The scroll range runs from n lines before the text to n lines past its end. With 158 lines,
  // total is 13 x (7 + 158) = 2145 and the low end is -(13 x 7) = -91.
  const int32_t n = 7, d = 13, total = d * (n + (int32_t)c->list->line_count);
  c->speed = 1;
  c->position = total;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), nullptr));
  EXPECT_EQ(c->position, total);  // the last line only just off
  // Both limits belong to the range. Moving forward, 2145 stays and 2146 becomes -91; moving back,
  // -92 becomes 2145.
  c->position = total + 1;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), nullptr));
  EXPECT_EQ(c->position, -(d * n));
  c->speed = -1;
  c->position = -(d * n) - 1;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), nullptr));
  EXPECT_EQ(c->position, total);
  // The frames move it by the speed.
  c->speed = 3;
  c->position = 0;
  rig.frame();
  EXPECT_EQ(c->position, 3);
}

TEST(Credits, ATallFontKeepsItsLineHeightAndAZeroOneIsRefusedWith33) {
  CreditsRig rig;
  CreditsScreen* c = rig.open_credits(1000.0f);
  ASSERT_NE(c, nullptr);
  // Line height 10 x 20 + 3 = 203: past a byte, still a whole line height.
  c->list->base.scale[1] = 20.0f;
  // With 158 lines, total is 203 x (4 + 158) = 32886, and a position one past it must come back as
  // -(203 x 4) = -812. A line height cut short on the way would give other limits.
  const int32_t d = 203, n = 4, total = d * (n + (int32_t)c->list->line_count);
  c->speed = 1;
  c->position = total + 1;
  ASSERT_EQ(1, credits_draw_lines(c, rig.text.d(), nullptr));
  EXPECT_EQ(c->position, -(d * n));
  EXPECT_EQ(rig.manager.error, 0u);
  for (float scale : {-0.3f, -1.0f}) {  // -3 + 3 = 0, -10 + 3 = -7
    // A failed draw leaves its code in the manager and marks the draw context, so a shared rig
    // would let the second scale pass on the first one's failure.
    CreditsRig bad;
    CreditsScreen* b = bad.open_credits();
    ASSERT_NE(b, nullptr);
    b->list->base.scale[1] = scale;
    EXPECT_EQ(0, credits_draw_lines(b, bad.text.d(), nullptr)) << scale;
    EXPECT_EQ(bad.manager.error, 33u) << scale;
    EXPECT_TRUE(draw_context_failed(bad.text.d())) << scale;
  }
}

TEST(Credits, ADisconnectedSecondPadInTwoPlayerModeIsTheMissingController) {
  CreditsRig rig;
  // The second player is put on port 1, where no pad is connected until the end of the test.
  rig.session.players[1].port = 1;
  rig.profile->player_order[1] = 1;
  CreditsScreen* c = rig.open_credits();
  ASSERT_NE(c, nullptr);
  rig.frame();
  EXPECT_EQ(rig.ctx.counters[1], -1);  // not a two-player game
  // The empty port counts only from here on: the counter goes from -1, nothing missing, to 1 once
  // the mode is a two-player one.
  rig.setup.mode = 2;
  rig.frame();
  EXPECT_EQ(rig.ctx.counters[1], 1);
  EXPECT_EQ(rig.manager.error, 0u);
  // The check is repeated as frames run, so connecting the pad clears the counter in the next one
  // with no other call.
  rig.pads[1].pad_state = rig.pad2.get();
  rig.frame();
  EXPECT_EQ(rig.ctx.counters[1], -1);
}

}  // namespace
