/*
 * Each test opens the peak map through the rig's UI manager, drives it with pad presses, whole
 * frames or a direct handler call, and reads back the mode record, element flags, menu cursors and
 * recorded next screens. What a test writes to the mode record before opening decides where the
 * map starts. The lock flags live in the opened screen's view, so tests overwrite them only after
 * opening. Failures during opening appear in the manager's error, while the factory calls report
 * through their own error argument.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "frontend/map/peakmap_screen.h"
#include "tests/support/peakmap_screen_rig.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"

namespace {

using pmrig::Rig;
using uiwidget::BTN_DOWN;
using uiwidget::BTN_NEXT;
using uiwidget::BTN_PREVIOUS;

TEST(PeakMapScreen, OpensInThePeakListUnlessTheViewIsKept) {
  Rig rig;
  // Leftovers as if from an earlier visit: keep_view is not set here, so opening has to write both
  // back to 0.
  rig.mode->map_view = 2;
  rig.mode->map_mode = 1;
  UiScreen* s = rig.open();
  ASSERT_EQ(rig.manager.error, 0u);
  ASSERT_EQ(ui_screen_phase(s), SCREEN_PHASE_RUNNING);
  EXPECT_EQ(rig.mode->map_view, 0);
  EXPECT_EQ(rig.mode->map_mode, 0);
  EXPECT_NE(rig.element(s, "SP_PeakList")->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_EQ(rig.element(s, "Peak1RaceLocations")->flags & UI_ELEMENT_VISIBLE, 0u);
  // One bit per player: this open gives 0x01, while opening for 255, both players, gives 0x03.
  EXPECT_EQ(s->pad_mask, 0x01);
  // The freeride and earnings goal kinds are hidden and take no input in the front end.
  EXPECT_NE(rig.element(s, "Peak1FreerideGoal")->flags & UI_ELEMENT_NO_INPUT, 0u);
  EXPECT_EQ(rig.element(s, "Peak2EarningsGoal")->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_EQ(rig.menu(s, "SP_PeakList")->cursor, 2);  // the set-up's cursor
}

TEST(PeakMapScreen, AKeptViewReopensWhereItWasLeft) {
  Rig rig;
  // Must be set before open(), since the view and peak below survive the opening only with it.
  rig.mode->keep_view = 1;
  rig.mode->map_view = 1;
  rig.mode->map_peak = 0;
  UiScreen* s = rig.open();
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rig.mode->map_view, 1);
  EXPECT_NE(rig.element(s, "SPG_Peak1Goals")->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_EQ(rig.element(s, "SP_PeakList")->flags & UI_ELEMENT_VISIBLE, 0u);
}

TEST(PeakMapScreen, BothPlayersOutsideAMultiplayerSessionCheckNoPads) {
  Rig rig;
  rig.session.players[0].port = 3;  // no pad record of that port is ever read
  rig.pads[3] = {};
  UiScreen* s = rig.open(255);
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(s->pad_mask, 0x03);
  // -1 means no controller is missing, even though the pad record at player 0's port was blanked.
  EXPECT_EQ(rig.ctx.counters[1], -1);
}

TEST(PeakMapScreen, AnUnpluggedPadIsTheMissingController) {
  Rig rig;
  rig.open();
  ASSERT_EQ(rig.manager.error, 0u);
  // A serial of 0 reads as unplugged. The counter changes only once a frame has run, and it
  // recovers the same way when the serial returns.
  rig.pad->serial.store(0);
  rig.frame();
  EXPECT_EQ(rig.ctx.counters[1], 0);
  rig.pad->serial.store(1);
  rig.frame();
  EXPECT_EQ(rig.ctx.counters[1], -1);
}

TEST(PeakMapScreen, PreviousInThePeakListNavigatesAway) {
  Rig rig;
  UiScreen* s = rig.open();
  ASSERT_EQ(rig.manager.error, 0u);
  PeakMapScreen* m = peakmap_screen_of(s);
  ASSERT_NE(m, nullptr);
  uint32_t err = 0;
  // Calling the handler directly, without a pad press or a frame, lets the checks below see the
  // state right after the event, before the map starts to leave.
  ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "Peak1"), 6, &err)) << err;
  EXPECT_EQ(m->view.choice_made, 1);
  EXPECT_EQ(rig.element(s, "MapPic")->flags & UI_ELEMENT_VISIBLE, 0u);
  EXPECT_EQ(m->item_step, 5u);
  ASSERT_EQ(rig.made.size(), 1u);
  EXPECT_EQ(rig.made[0], (uint32_t)FE_SCREEN_RIDERSETUP);  // back through the navigation
  // The map leaves for the next screen, which the manager opens in its place.
  rig.frames(6);
  EXPECT_EQ(rig.manager.error, 0u);
  // The emptied slot shows that the map has closed, so s and m should not be used after the frames
  // above.
  EXPECT_EQ(rig.p->screens[FE_SCREEN_PEAKMAP], nullptr);
}

TEST(PeakMapScreen, ALockedPeakRefusesAndAnOpenOneShowsItsGoals) {
  Rig rig;
  UiScreen* s = rig.open();
  ASSERT_EQ(rig.manager.error, 0u);
  PeakMapScreen* m = peakmap_screen_of(s);
  UiMenu* list = rig.menu(s, "SP_PeakList");
  // Peak 3 (the cursor) is locked in a fresh profile.
  ASSERT_EQ(list->cursor, 2);
  // Written after opening so that the refusal does not depend on what the profile unlocks.
  m->view.flags.peak_open[2] = 0;
  rig.press(BTN_NEXT);
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rig.mode->map_view, 0);
  rig.press(uiwidget::BTN_UP);
  rig.press(uiwidget::BTN_UP);
  ASSERT_EQ(list->cursor, 0);
  m->view.flags.peak_open[0] = 1;
  rig.press(BTN_NEXT);
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rig.mode->map_view, 1);
  EXPECT_EQ(rig.mode->map_peak, 0);
  // The overview is picture 1 and a peak's picture is its index plus 2, so peak index 0 gives 2.
  EXPECT_EQ(m->gfx_view.shown, 2);  // peak 1's picture asked for
  EXPECT_TRUE(rig.made.empty());
}

TEST(PeakMapScreen, ChoosingAnOpenEventSetsItUpAndMakesTheNextScreen) {
  Rig rig;
  rig.mode->keep_view = 1;
  rig.mode->map_view = 2;
  rig.mode->map_peak = 1;
  rig.mode->map_group = 1;  // peak 2's freestyle events
  UiScreen* s = rig.open();
  ASSERT_EQ(rig.manager.error, 0u);
  PeakMapScreen* m = peakmap_screen_of(s);
  UiMenu* events = rig.menu(s, "Peak2FreestyleLocations");
  ASSERT_NE(events->base.flags & UI_ELEMENT_VISIBLE, 0u);
  rig.press(BTN_DOWN);
  ASSERT_EQ(events->cursor, 1);
  // A closed event refuses and changes nothing.
  m->view.flags.event_open[1][1][1] = 0;
  // The cursor is on the second event of peak 2's freestyle group, which is why all three indices
  // of the flag are 1.
  rig.press(BTN_NEXT);
  ASSERT_EQ(rig.manager.error, 0u);
  EXPECT_EQ(rig.mode->event_chosen, 0);
  EXPECT_TRUE(rig.made.empty());
  m->view.flags.event_open[1][1][1] = 1;
  rig.press(BTN_NEXT);
  EXPECT_EQ(rig.mode->event_chosen, 1);
  const PeakEventRow* row = peakmap_row(&rig.mode->peaks, 1, 1, 1);
  // Peak 1 takes the first five freestyle rows, so peak 2's second event lies 5 + 1 = 6 rows past
  // the start.
  EXPECT_EQ(row, &rig.mode->peaks.rows[PEAK_FREESTYLE_FIRST + 5 + 1]);
  EXPECT_EQ(rig.setup.option, row->course);
  EXPECT_EQ(rig.setup.type, (int32_t)row->type_id);
  EXPECT_EQ(rig.setup.slot, row->kind);
  ASSERT_EQ(rig.manager.error, 0u);
  ASSERT_EQ(rig.made.size(), 1u);
  EXPECT_EQ(rig.made[0], (uint32_t)FE_SCREEN_MYRULES);
}

TEST(PeakMapScreen, TheFactoryRefusesWithoutItsLinks) {
  Rig rig;
  UiScreen* slot = nullptr;
  uint32_t err = 0;
  EXPECT_EQ(0, peakmap_create(&slot, rig.p, nullptr, 0, &err));
  EXPECT_EQ(err, 22u);
  // Player 4 is out of range, yet 255 is accepted below because it stands for both players.
  EXPECT_EQ(0, peakmap_create(&slot, rig.p, rig.pictures.gfx, 4, &err));
  EXPECT_EQ(err, 22u);
  ASSERT_EQ(1, peakmap_create(&slot, rig.p, rig.pictures.gfx, 255, &err));
  EXPECT_EQ(slot->player, 255);
  // A linked screen cannot be destroyed: the call answers 16, and the link must be cleared before
  // a second try succeeds and nulls the slot.
  slot->linked = 1;
  EXPECT_EQ(0, peakmap_destroy(&slot, &err));
  EXPECT_EQ(err, 16u);
  slot->linked = 0;
  EXPECT_EQ(1, peakmap_destroy(&slot, &err));
  EXPECT_EQ(slot, nullptr);
  // The in-game peak select's map modes have no front-end peak list: the set-up refuses.
  rig.mode->map_mode = 2;
  // Map mode 1 is quietly reset to 0 on opening, but mode 2 makes the set-up fail with 129.
  rig.open();
  EXPECT_EQ(rig.manager.error, 129u);
}

TEST(PeakMapScreen, WithoutRegisteredMapGraphicsTheActivationIs19) {
  Rig rig;
  // Only the module's registration is removed, so the fault shows up at activation as 19, unlike
  // the 22 the factory gives for a null graphics pointer.
  rig.module->map = nullptr;
  rig.open();
  EXPECT_EQ(rig.manager.error, 19u);
}

}  // namespace
