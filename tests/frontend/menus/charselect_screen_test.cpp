/*
 * Exercises the character select screen through its create and destroy calls and its handler
 * table, calling the handlers directly instead of running UI passes. The rig supplies the
 * front-end process and a routing record, which has to hang on the process before a screen can be
 * created. Each test makes the screen in the process's slot, feeds it one input or event, and
 * reads back the return value and the error code. Screens still in their slots at the end are
 * destroyed by the rig.
 */
#include <gtest/gtest.h>

#include "frontend/core/fe_routing.h"
#include "frontend/menus/fe_charselect.h"
#include "host/common/name_hash.h"
#include "tests/support/fe_data_rig.h"
#include "tests/support/fe_screen_rig.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

struct CharSelectRig : ferig::FeRig {
  FeInputRouting routing = {};
  CharSelectRig() {
    fe_routing_init(&routing, nullptr);
    p->transition = &routing;
  }
  ~CharSelectRig() {
    // The loop takes references because the destroy call empties the slot itself. Slots that
    // charselect_as_screen does not recognise are passed over.
    for (UiScreen*& s : p->screens)
      if (s && charselect_as_screen(&s)) {
        uint32_t e = 0;
        EXPECT_EQ(charselect_destroy(&s, &e), 1);
      }
  }
};

}  // namespace

TEST(CharSelectScreen, EachPlayerListensToHisOwnPads) {
  CharSelectRig rig;
  uint32_t err = 0;
  // Player 0 is given bit 0 alone, so player 1's mask below is 0xFF without that bit, 0xFE.
  ASSERT_EQ(fe_routing_set_pad_mask(&rig.routing, 0, 0x01, &err), 1);
  UiScreen*& slot = rig.p->screens[FE_SCREEN_CHARSELECT];
  ASSERT_EQ(charselect_create(&slot, rig.p, 0, &err), 1) << err;
  UiScreen* s = charselect_as_screen(&slot);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->identity, (uint32_t)SCREEN_CHARSELECT);
  EXPECT_EQ(s->pad_mask, 0xFF);  // player 0 listens to every pad
  EXPECT_EQ(s->player, 0);
  EXPECT_EQ(charselect_destroy(&slot, &err), 1);
  EXPECT_EQ(slot, nullptr);

  ASSERT_EQ(charselect_create(&slot, rig.p, 1, &err), 1) << err;
  EXPECT_EQ(slot->pad_mask, 0xFE);  // never player 0's pad
  EXPECT_EQ(slot->player, 1);
}

TEST(CharSelectScreen, CreationRefusals) {
  CharSelectRig rig;
  uint32_t err = 0;
  UiScreen*& slot = rig.p->screens[FE_SCREEN_CHARSELECT];
  EXPECT_EQ(charselect_create(&slot, rig.p, 2, &err), 0);
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(charselect_create(nullptr, rig.p, 0, &err), 0);
  EXPECT_EQ(err, 22u);
  rig.p->transition = nullptr;
  EXPECT_EQ(charselect_create(&slot, rig.p, 0, &err), 0);
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(charselect_destroy(nullptr, &err), 0);
  EXPECT_EQ(err, 22u);
  // An empty slot counts as already destroyed and succeeds, unlike a null slot pointer.
  UiScreen* empty = nullptr;
  EXPECT_EQ(charselect_destroy(&empty, &err), 1);
}

TEST(CharSelectScreen, CameraInputNeedsThePadsRecords) {
  CharSelectRig rig;
  uint32_t err = 0;
  UiScreen*& slot = rig.p->screens[FE_SCREEN_CHARSELECT];
  ASSERT_EQ(charselect_create(&slot, rig.p, 0, &err), 1);
  const ScreenHandlerTable* t = charselect_handlers();
  ASSERT_NE(t->input_pre, nullptr);
  UiPadRecord pad = {};
  UiInputContext input = {};
  int handled = 0;
  EXPECT_EQ(t->input_pre(&input, slot, &handled, &err), 0);
  EXPECT_EQ(err, 22u);
  // Supplying the current record alone is still refused, and handled stays 0.
  input.current = &pad;
  EXPECT_EQ(t->input_pre(&input, slot, &handled, &err), 0);
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(handled, 0);
}

TEST(CharSelectScreen, RiderEventsCheckPositionsPadsAndTheAttributes) {
  CharSelectRig rig;
  fedata::DataRig data;
  ASSERT_TRUE(data.start()) << data.error;
  rig.services.game_data = data.service;
  uint32_t err = 0;
  UiScreen*& slot = rig.p->screens[FE_SCREEN_CHARSELECT];
  ASSERT_EQ(charselect_create(&slot, rig.p, 0, &err), 1);
  const ScreenHandlerTable* t = charselect_handlers();
  int ge = 0;
  int32_t before = -7;
  ASSERT_EQ(game_data_get_player_character(data.service, 0, &before, &ge), 1) << ge;

  UiElement rider = {};
  rider.identifier = name_hash("3");
  // Without the page's overall elements a focus fails and stores nothing.
  EXPECT_EQ(t->item_event(slot, &rider, 1, &err), 0);
  EXPECT_EQ(err, 22u);
  // The element is made visible before the focus fails, so the refusal does not undo it.
  EXPECT_TRUE(rider.flags & UI_ELEMENT_VISIBLE);
  int32_t after = -7;
  ASSERT_EQ(game_data_get_player_character(data.service, 0, &after, &ge), 1);
  EXPECT_EQ(after, before);
  // Unfocused, the rider's name is hidden again.
  EXPECT_EQ(t->item_event(slot, &rider, 2, &err), 1);
  EXPECT_FALSE(rider.flags & UI_ELEMENT_VISIBLE);
  // A confirm from a pad of 4 or more, and an element that is no rider.
  slot->current_pad = 4;
  EXPECT_EQ(t->item_event(slot, &rider, 5, &err), 0);
  EXPECT_EQ(err, 22u);
  UiElement other = {};
  other.identifier = name_hash("title");
  // Pad 0 is put back so that the refusal comes from the identifier and not from the pad.
  slot->current_pad = 0;
  EXPECT_EQ(t->item_event(slot, &other, 1, &err), 0);
  EXPECT_EQ(err, 22u);
  // The profile load refuses a pad above 3.
  slot->current_pad = 4;
  EXPECT_EQ(t->item_event(slot, &rider, 8, &err), 0);
  EXPECT_EQ(err, 22u);
  // The refusal comes before anything is made, so the profile load slot is still empty.
  EXPECT_EQ(rig.p->screens[FE_SCREEN_PROFILELOAD], nullptr);
}
