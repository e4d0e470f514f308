// The rider screens over their pages in the menus' front end: the character select's
// attributes, titles, rider names, pad check and options; the rider set-up and details
// with the name keyboard and the outfit child; the outfit screen's list and pictures.
#include <gtest/gtest.h>

#include <string>

#include "game/rider/anim/anim_directory.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/anim/anim_set.h"
#include "host/float/x87_estimate.h"
#include "gfx/model/model_pose.h"
#include "tests/support/rider_screens_rig.h"

namespace {

using lui::Bytes;
using menurig::h;
using namespace riderrig;

}  // namespace

TEST(CharSelectPage, FocusShowsTheAttributesAndStoresRiderAndPadAtOnce) {
  RiderRig rig;
  // Rider 4 sits at menu position 0; rider 8 at position 2.
  loadout(rig, 0, 4, {5, 5, 5, 5, 5, 5, 4});  // 34 in all
  loadout(rig, 0, 8, {0, 0, 0, 0, 0, 0, 0});
  UiScreen* s = rig.run(FE_SCREEN_CHARSELECT, {0});
  ASSERT_NE(s, nullptr);
  // The rider items carry the riders' names and are hidden until focused.
  EXPECT_EQ(rig.label_text(s, "0"), "RIDER4");
  EXPECT_EQ(rig.label_text(s, "9"), "RIDER1");
  uint32_t err = 0;
  s->current_pad = 2;
  ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "0"), 1, &err)) << err;
  EXPECT_EQ(rig.label_text(s, "NumAttrOver"), "0.9");
  EXPECT_EQ(rig.bar(s, "overall")->value, 4);
  EXPECT_EQ(rig.bar(s, "overall")->maximum, 55);
  EXPECT_EQ(rig.session.players[0].character, 4);
  EXPECT_EQ(rig.session.players[0].port, 2);
  // A rider of nothing but zeros: "0.0" and empty bars.
  ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "2"), 1, &err)) << err;
  for (int j = 0; j < 7; ++j) {
    const std::string n = std::to_string(j);
    EXPECT_EQ(rig.label_text(s, ("NumAttr" + n).c_str()), "0.0") << j;
    EXPECT_EQ(rig.bar(s, (n + "pb").c_str())->value, 0) << j;
  }
  // A focus no pad brought (the cursor placed by the screen) keeps the player's port.
  s->current_pad = UI_PAD_NONE;
  ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "1"), 1, &err)) << err;
  EXPECT_EQ(rig.session.players[0].character, 0);
  EXPECT_EQ(rig.session.players[0].port, 2);
  ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "2"), 1, &err)) << err;
  // Backing out keeps the last focused rider.
  ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "2"), 6, &err)) << err;
  EXPECT_EQ(rig.session.players[0].character, 8);
}

TEST(CharSelectPage, MissingOverallElementsFailAFocusWhileMissingPairsAreSkipped) {
  {
    PageShape shape;
    shape.overall = false;
    RiderRig rig(shape);
    // The enter's cursor already focuses a rider: the screen stops there.
    UiScreen* s = rig.run(FE_SCREEN_CHARSELECT, {0}, 22);
    uint32_t err = 0;
    EXPECT_EQ(0, s->handlers->item_event(s, rig.element(s, "0"), 1, &err));
    EXPECT_EQ(err, 22u);
    EXPECT_EQ(rig.label_text(s, "NumAttr6"), "0.0");  // the pairs were written first
    rig.manager.error = 0;
  }
  {
    PageShape shape;
    shape.pairs = 3;
    RiderRig rig(shape);
    loadout(rig, 0, 8, {10, 10, 10, 10, 10, 10, 10});
    UiScreen* s = rig.run(FE_SCREEN_CHARSELECT, {0});
    uint32_t err = 0;
    ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "2"), 1, &err)) << err;
    EXPECT_EQ(rig.label_text(s, "NumAttr2"), "2.0");
    EXPECT_EQ(rig.label_text(s, "NumAttrOver"), "2.0");  // all seven still count
    EXPECT_EQ(rig.bar(s, "overall")->value, 10);
  }
}

TEST(CharSelectPage, MultiplayerTitleAndTheCursorOnTheHeldRider) {
  RiderRig rig;
  rig.setup.mode = 2;
  rig.session.players[1].character = 8;
  UiScreen* s = rig.run(FE_SCREEN_CHARSELECT, {1});
  EXPECT_FALSE(rig.element(s, "titlesel_character")->flags & UI_ELEMENT_VISIBLE);
  UiLabel* multi = reinterpret_cast<UiLabel*>(rig.element(s, "titlesel_character_multi"));
  EXPECT_EQ(multi->text_id, h("kT_TITLEPlayer2SelectCharacter"));
  EXPECT_EQ(rig.menu(s)->cursor, 2);
  // Closing remembers the cursor under ScreenId 9.
  s->handlers->close(s, 0);
  uint8_t* cursor = nullptr;
  ASSERT_TRUE(ui_menu_memory_get(&rig.ctx.menu_memory, SCREEN_CHARSELECT, &cursor));
  EXPECT_EQ(*cursor, 2);
  EXPECT_EQ(rig.manager.error, 0u);
}

TEST(CharSelectPage, ThePortCheckPublishesADisconnectedPadAndRefusesAPortWithoutEntry) {
  RiderRig rig;
  UiScreen* s = rig.run(FE_SCREEN_CHARSELECT, {0});
  // Pad 1's record exists, its controller does not.
  rig.session.players[0].port = 1;
  EXPECT_EQ(1, s->handlers->input_update(&rig.input, s));
  EXPECT_EQ(rig.ctx.counters[1], 1);
  // This screen draws with the default draw: no notice of its own.
  EXPECT_EQ(s->handlers->draw, ui_default_draw);
  uint32_t two = 2;
  rig.ctx.pad_count = &two;
  rig.session.players[0].port = 3;
  EXPECT_EQ(0, s->handlers->input_update(&rig.input, s));
  EXPECT_EQ(rig.manager.error, 34u);
  rig.manager.error = 0;
}

TEST(CharSelectPage, OptionsStoreThePortAndOpenQueuedOverTheScreen) {
  RiderRig rig;
  UiScreen* s = rig.run(FE_SCREEN_CHARSELECT, {0});
  uint32_t err = 0;
  s->current_pad = 3;
  ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "0"), 7, &err)) << err;
  EXPECT_EQ(rig.session.players[0].port, 3);
  ASSERT_NE(rig.p->options, nullptr);
  EXPECT_TRUE(rig.p->options->linked);
  // Queued and inactive: the screen's close activates it.
  EXPECT_EQ(ui_screen_phase(rig.p->options), SCREEN_PHASE_QUEUED);
  EXPECT_EQ(uint32_t(rig.p->options->flags & UI_SCREEN_ACTIVE), 0u);
  EXPECT_EQ(reinterpret_cast<CharSelectScreen*>(s)->preview_active, 0);
}

TEST(CharSelectPage, AScreenLeftUnlinkedInTheSlotRefusesANewOne) {
  RiderRig rig;
  uint32_t err = 0;
  UiScreen** slot = &rig.p->screens[FE_SCREEN_CHARSELECT];
  ASSERT_EQ(1, charselect_create(slot, rig.p, 0, &err)) << err;
  UiScreen* held = *slot;
  EXPECT_EQ(0, charselect_create(slot, rig.p, 0, &err));
  EXPECT_EQ(err, 16u);
  held->linked = 1;
  ASSERT_EQ(1, charselect_create(slot, rig.p, 1, &err)) << err;
  EXPECT_NE(*slot, held);
  held->linked = 0;
  EXPECT_EQ(1, charselect_destroy(&held, &err)) << err;
  EXPECT_NE(*slot, nullptr);  // the new screen keeps its slot
}

TEST(RiderSetupScreen, CreationRefusalsAndTheSlotRule) {
  RiderRig rig;
  uint32_t err = 0;
  UiScreen** slot = &rig.p->screens[FE_SCREEN_RIDERSETUP];
  EXPECT_EQ(0, ridersetup_create(slot, rig.p, 2, 0, &err));
  EXPECT_EQ(err, 22u);
  rig.p->transition = nullptr;
  EXPECT_EQ(0, ridersetup_create(slot, rig.p, 0, 0, &err));
  EXPECT_EQ(err, 22u);
  rig.p->transition = &rig.routing;
  ASSERT_EQ(1, ridersetup_create(slot, rig.p, 0, 1, &err)) << err;
  EXPECT_EQ((*slot)->identity, (uint32_t)SCREEN_RIDERDETAILS);
  // A screen left in the slot that is on no list any more refuses a new one.
  UiScreen* held = *slot;
  EXPECT_EQ(0, ridersetup_create(slot, rig.p, 0, 0, &err));
  EXPECT_EQ(err, 16u);
  // A linked one is replaced; its destroy leaves the new screen's slot alone.
  held->linked = 1;
  ASSERT_EQ(1, ridersetup_create(slot, rig.p, 1, 0, &err)) << err;
  EXPECT_NE(*slot, held);
  EXPECT_EQ((*slot)->identity, (uint32_t)SCREEN_RIDERSETUP);
  EXPECT_EQ(0, ridersetup_destroy(&held, &err));
  EXPECT_EQ(err, 16u);
  held->linked = 0;
  EXPECT_EQ(1, ridersetup_destroy(&held, &err)) << err;
  EXPECT_NE(*slot, nullptr);
}

TEST(RiderSetupScreen, SetUpModeShowsTheFourItemsAndHidesTheHandheldOne) {
  RiderRig rig;
  rig.setup.mode = 2;
  rig.session.players[1].character = 7;
  rig.routing.pad_masks[1] = 0x04;
  UiScreen* s = rig.run(FE_SCREEN_RIDERSETUP, {1, 0});
  EXPECT_EQ(s->pad_mask, 0x04);
  for (const char* item : kSetupItems) EXPECT_TRUE(rig.element(s, item)->flags & UI_ELEMENT_VISIBLE) << item;
  UiElement* gba = rig.element(s, "Option_GBA");
  EXPECT_EQ(gba->flags & 0x60u, 0x20u);
  EXPECT_EQ(reinterpret_cast<UiLabel*>(rig.element(s, "title"))->text_id, h("kT_TITLEPlayer2SetupCharacter"));
  EXPECT_EQ(rig.label_text(s, "rider name"), "RIDER7");
  RiderSetupScreen* r = rig.rider_setup();
  EXPECT_EQ(r->activation, 7);
  EXPECT_EQ(r->preview_active, 1);
  // The menu query gives press feedback for UIMisc alone.
  uint32_t flags = 0, err = 0;
  ASSERT_EQ(1, s->handlers->menu_scroll(s, nullptr, 9, 0, &flags, &err));
  EXPECT_EQ(flags, 256u);
  ASSERT_EQ(1, s->handlers->menu_scroll(s, nullptr, 7, 0, &flags, &err));
  EXPECT_EQ(flags, 257u);
}

TEST(RiderSetupScreen, OptionsOpenOverTheRiderWhichStaysShown) {
  RiderRig rig;
  rig.attach_stage();
  UiScreen* s = rig.run(FE_SCREEN_RIDERSETUP, {0, 0});
  RiderSetupScreen* r = rig.rider_setup();
  EXPECT_EQ(rig.p->camera.fov, 0.4363323f);
  EXPECT_EQ(rig.scenes[0].requested_rider, 4);  // the player's rider asked for at activation
  rig.scenes[0].shown = 1;
  uint32_t err = 0;
  ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "Option_Equip"), 7, &err)) << err;
  ASSERT_NE(rig.p->options, nullptr);
  EXPECT_TRUE(rig.p->options->linked);
  EXPECT_EQ(ui_screen_phase(rig.p->options), SCREEN_PHASE_QUEUED);
  EXPECT_EQ(uint32_t(rig.p->options->flags & UI_SCREEN_ACTIVE), 0u);
  EXPECT_EQ(rig.scenes[0].shown, 1);
  EXPECT_EQ(r->preview_active, 1);
}

TEST(RiderDetailsScreen, WithoutUnlocksTheOutfitItemIsGreyAndOpensNothing) {
  RiderRig rig;
  UiScreen* s = rig.run(FE_SCREEN_RIDERSETUP, {0, 1});
  RiderSetupScreen* r = rig.rider_setup();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->has_unlocks, 0);
  UiElement* outfit = rig.element(s, "Option_2");
  outfit->color[3] = 1.0f;
  s->handlers->draw(s, rig.text.d(), nullptr);
  EXPECT_TRUE(outfit->flags & 0x20u);
  EXPECT_LE(outfit->color[3], 0.5f);
  uint32_t err = 0;
  ASSERT_EQ(1, s->handlers->item_event(s, outfit, 5, &err)) << err;
  EXPECT_EQ(r->outfit, nullptr);
  EXPECT_EQ(r->preview_active, 0);  // handed over all the same
  EXPECT_EQ(r->pose_reset, 1);
}

TEST(RiderDetailsScreen, TheOutfitChildStoresOnlyAChosenOutfit) {
  RiderRig rig;
  rig.outfit_records({10, 11});
  rig.own(0, 4, 11);
  UiScreen* s = rig.run(FE_SCREEN_RIDERSETUP, {0, 1});
  RiderSetupScreen* r = rig.rider_setup();
  EXPECT_EQ(r->has_unlocks, 1);
  rig.session.players[0].option = 0;
  uint32_t err = 0;
  ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "Option_2"), 5, &err)) << err;
  ASSERT_NE(r->outfit, nullptr);
  rig.frames(4);
  UiScreen* child = r->outfit;
  CheatCharScreen* c = reinterpret_cast<CheatCharScreen*>(child);
  EXPECT_EQ(child->identity, h("131cheat_char"));
  EXPECT_EQ(c->list.count, 2u);
  // Back: nothing chosen, nothing stored.
  rig.session.players[0].option = 7;
  ASSERT_EQ(1, child->handlers->item_event(child, c->pictures[1], 6, &err)) << err;
  ASSERT_EQ(1, s->handlers->child_event(s, child, 22, &err)) << err;
  EXPECT_EQ(rig.session.players[0].option, 7);
  EXPECT_EQ(r->preview_active, 1);
  // Confirmed: the outfit becomes the option byte.
  ASSERT_EQ(1, child->handlers->item_event(child, c->pictures[1], 5, &err)) << err;
  int32_t chosen = 0, id = 0;
  ASSERT_EQ(1, cheatchar_result(child, &chosen, &id));
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(id, 11);
  rig.session.players[0].option = 0;
  ASSERT_EQ(1, s->handlers->child_event(s, child, 22, &err)) << err;
  EXPECT_EQ(rig.session.players[0].option, 11);
  // Another screen with the outfit screen's identity is refused.
  UiScreen other = {};
  other.identity = h("131cheat_char");
  EXPECT_EQ(0, s->handlers->child_event(s, &other, 22, &err));
  EXPECT_EQ(err, 22u);
}

TEST(RiderDetailsScreen, TheNameKeyboardOpensOnceAndOnlyAnAcceptedTextRenames) {
  RiderRig rig;
  UiScreen* s = rig.run(FE_SCREEN_RIDERSETUP, {0, 1});
  RiderSetupScreen* r = rig.rider_setup();
  snprintf(rig.session.players[0].name, sizeof rig.session.players[0].name, "OLD");
  UiElement* name_item = rig.element(s, "Option_4");
  uint32_t err = 0;
  ASSERT_EQ(1, s->handlers->item_event(s, name_item, 5, &err)) << err;
  ASSERT_NE(r->keyboard, nullptr);
  EXPECT_EQ(r->keyboard_step, 4);
  EXPECT_EQ(r->keyboard->max_length, 55);
  EXPECT_STREQ(osk_get_text(r->keyboard), "OLD");
  EXPECT_EQ(0, s->handlers->item_event(s, name_item, 5, &err));
  EXPECT_EQ(err, 16u);
  UiScreen* kb = osk_as_screen(r->keyboard);
  struct Case {
    int accepted;
    const char* text;
    const char* stored;
  };
  for (const Case& c : {Case{0, "IGNORED", "OLD"}, Case{1, "", "OLD"}, Case{1, "A NAME LONGER THAN TWELVE", "A NAME LONGE"}}) {
    r->keyboard_step = 4;
    r->keyboard->accepted = (uint8_t)c.accepted;
    snprintf(r->keyboard->text, sizeof r->keyboard->text, "%s", c.text);
    ASSERT_EQ(1, s->handlers->child_event(s, kb, 22, &err)) << err;
    EXPECT_EQ(r->keyboard_step, 0);
    EXPECT_EQ(std::string(rig.session.players[0].name, strnlen(rig.session.players[0].name, 12)), c.stored) << c.text;
  }
}

TEST(OutfitScreen, OneEntryWithoutOwnedOutfits) {
  RiderRig rig;
  rig.outfit_records({10, 12});  // none owned
  UiScreen* parent = rig.run(FE_SCREEN_RIDERSETUP, {0, 1});
  UiScreen*& slot = rig.outfit_slot;
  uint32_t err = 0;
  ASSERT_EQ(1, cheatchar_create(&slot, rig.p, parent, 0, 4, &err)) << err;
  ASSERT_EQ(0, ui_screen_open_child(&rig.manager, slot));
  rig.frames(4);
  ASSERT_EQ(rig.manager.error, 0u);
  CheatCharScreen* c = reinterpret_cast<CheatCharScreen*>(slot);
  EXPECT_EQ(c->list.count, 1u);
  EXPECT_EQ(c->list.image_hash[0], h(kOutfitRiderFaces[4]));
  EXPECT_FALSE(c->arrows[0]->flags & UI_ELEMENT_VISIBLE);
  EXPECT_FALSE(c->arrows[1]->flags & UI_ELEMENT_VISIBLE);
  EXPECT_FALSE(reinterpret_cast<UiMenu*>(c->list_menu)->options & UI_MENU_VIRTUAL);
  EXPECT_EQ(reinterpret_cast<UiImage*>(c->pictures[0])->record, &rig.images[0]);
  EXPECT_EQ(c->pictures[0]->size[0], 130.0f);
  for (int k = 1; k < 6; ++k) {
    EXPECT_FALSE(c->pictures[k]->flags & UI_ELEMENT_VISIBLE) << k;
    EXPECT_TRUE(c->pictures[k]->flags & 0x20u) << k;
  }
  EXPECT_EQ(0, cheatchar_show_picture(c, 0, 1, &err));
  EXPECT_EQ(err, 34u);
  // A picture past the list confirms nothing.
  rig.session.players[0].option = 5;
  EXPECT_EQ(0, slot->handlers->item_event(slot, c->pictures[1], 5, &err));
  EXPECT_EQ(err, 34u);
  EXPECT_EQ(rig.session.players[0].option, 5);
  // Confirming the default look stores outfit 0, chosen.
  ASSERT_EQ(1, slot->handlers->item_event(slot, c->pictures[0], 1, &err)) << err;
  EXPECT_EQ(rig.label_text(slot, "nametext"), "RIDER4");
  ASSERT_EQ(1, slot->handlers->item_event(slot, c->pictures[0], 5, &err)) << err;
  int32_t chosen = 0, id = -1;
  ASSERT_EQ(1, cheatchar_result(slot, &chosen, &id));
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(rig.session.players[0].option, 0);
  // Its remembered cursor lives at index 34.
  EXPECT_EQ(h("131cheat_char") & 0xFFu, 0x22u);
  rig.frames(8);
}

TEST(OutfitScreen, ALinkedScreenIsNotDestroyed) {
  RiderRig rig;
  UiScreen* parent = rig.run(FE_SCREEN_RIDERSETUP, {0, 1});
  UiScreen*& slot = rig.outfit_slot;
  uint32_t err = 0;
  ASSERT_EQ(1, cheatchar_create(&slot, rig.p, parent, 0, 4, &err)) << err;
  UiScreen* made = slot;
  UiScreen* occupied = made;
  EXPECT_EQ(0, cheatchar_create(&occupied, rig.p, parent, 0, 4, &err));
  EXPECT_EQ(err, 22u);
  made->linked = 1;
  EXPECT_EQ(0, cheatchar_destroy(&slot, &err));
  EXPECT_EQ(err, 16u);
  EXPECT_EQ(0, made->destroy(made->destroy_data, made));
  EXPECT_EQ(slot, made);
  made->linked = 0;
  // Another slot's record is not this screen's callback record.
  UiScreen* other = nullptr;
  EXPECT_EQ(0, made->destroy(&other, made));
  EXPECT_EQ(1, made->destroy(made->destroy_data, made));
  EXPECT_EQ(slot, nullptr);
}

TEST(OutfitScreen, ListSizesScrollingArrowsAndRefusals) {
  struct Case {
    uint32_t owned;
    bool scrolls, arrows;
  };
  for (const Case& k : {Case{5, true, false}, Case{6, true, true}}) {
    RiderRig rig;
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < k.owned; ++i) ids.push_back(10 + i);
    rig.outfit_records(ids);
    for (uint32_t id : ids) rig.own(1, 2, id);
    UiScreen* parent = rig.run(FE_SCREEN_RIDERSETUP, {1, 1});
    UiScreen*& slot = rig.outfit_slot;
    uint32_t err = 0;
    ASSERT_EQ(1, cheatchar_create(&slot, rig.p, parent, 1, 2, &err)) << err;
    ASSERT_EQ(0, ui_screen_open_child(&rig.manager, slot));
    rig.frames(4);
    CheatCharScreen* c = reinterpret_cast<CheatCharScreen*>(slot);
    EXPECT_EQ(c->list.count, k.owned + 1);
    UiMenu* menu = reinterpret_cast<UiMenu*>(c->list_menu);
    EXPECT_EQ((menu->options & UI_MENU_VIRTUAL) != 0, k.scrolls) << k.owned;
    EXPECT_EQ(menu->count, k.owned + 1);
    EXPECT_EQ((c->arrows[0]->flags & UI_ELEMENT_VISIBLE) != 0, k.arrows) << k.owned;
    uint32_t out = 0;
    ASSERT_EQ(1, cheatchar_menu_scroll(slot, menu, 1, (int32_t)k.owned, &out, &err));
    EXPECT_EQ(out, 1u);
    ASSERT_EQ(1, cheatchar_menu_scroll(slot, menu, 1, (int32_t)k.owned + 1, &out, &err));
    EXPECT_EQ(out, 0u);
    rig.frames(8);
  }
  RiderRig rig;
  UiScreen* parent = rig.run(FE_SCREEN_RIDERSETUP, {0, 1});
  uint32_t err = 0;
  std::vector<uint32_t> ids(30, 10);
  rig.outfit_records(ids);
  rig.own(0, 4, 10);
  UiScreen* slot = nullptr;
  EXPECT_EQ(0, cheatchar_create(&slot, rig.p, parent, 0, 4, &err));
  EXPECT_EQ(err, 22u);  // a 31st entry
  EXPECT_EQ(slot, nullptr);
  rig.outfit_records({10, 30});
  EXPECT_EQ(0, cheatchar_create(&slot, rig.p, parent, 0, 4, &err));
  EXPECT_EQ(err, 129u);  // outfit 30, owned or not
  rig.outfit_records({10}, true);
  EXPECT_EQ(0, cheatchar_create(&slot, rig.p, parent, 0, 4, &err));
  EXPECT_EQ(err, 22u);  // owned without its texts
  EXPECT_EQ(0, cheatchar_create(&slot, rig.p, nullptr, 0, 4, &err));
  EXPECT_EQ(err, 22u);
  EXPECT_EQ(0, cheatchar_create(&slot, rig.p, parent, 0, 10, &err));
  EXPECT_EQ(err, 22u);
}

TEST(CharSelectPage, TheRiderStageFollowsFocusConfirmAndTheRiderSetUp) {
  RiderRig rig;
  rig.attach_stage();
  rig.setup.mode = 1;  // quick play: the rider set-up of player 0 follows
  // With section 1 loaded a stored choice reaches the profile, which the set-up reloads.
  uint8_t section1[4] = {1};
  rig.data.sections[1] = section1;
  rig.p->camera.fov = 0.7853982f;
  UiScreen* s = rig.run(FE_SCREEN_CHARSELECT, {0});
  CharacterScene& scene = rig.scenes[0];
  EXPECT_EQ(rig.p->camera.fov, 0.4363323f);
  EXPECT_EQ(scene.shown, 0);
  // The enter asks for the menu's first rider, a focus for the focused one, at the frame.
  EXPECT_EQ(scene.requested_rider, 4);
  EXPECT_EQ(scene.switch_deadline, 100 + (int32_t)CHAR_SCENE_SWITCH_DELAY);
  uint32_t err = 0;
  s->current_pad = 1;
  ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "2"), 1, &err)) << err;
  EXPECT_EQ(scene.requested_rider, 8);
  EXPECT_EQ(rig.scenes[1].requested_rider, -1);  // player 1's scene is not touched
  scene.shown = 1;
  scene.equipment_cue = 1;
  ASSERT_EQ(1, s->handlers->item_event(s, rig.element(s, "2"), 5, &err)) << err;
  EXPECT_EQ(scene.chosen_cue, 1);
  EXPECT_EQ(scene.equipment_cue, 0);
  EXPECT_EQ(scene.shown, 0);
  EXPECT_EQ(rig.routing.pad_masks[0], 0x02);
  EXPECT_EQ(reinterpret_cast<CharSelectScreen*>(s)->preview_active, 0);
  rig.frames(4);
  RiderSetupScreen* r = rig.rider_setup();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->base.identity, (uint32_t)SCREEN_RIDERSETUP);
  EXPECT_EQ(r->activation, 7);
  EXPECT_EQ(rig.session.players[0].character, 8);
  EXPECT_EQ(rig.session.players[0].port, 1);
  EXPECT_EQ(rig.manager.error, 0u);
  // Continue goes on to the peak map through the switchboard.
  UiScreen* set_up = &r->base;
  ASSERT_EQ(1, set_up->handlers->item_event(set_up, rig.element(set_up, "Option_Continue"), 5, &err)) << err;
  EXPECT_EQ(rig.made, (std::vector<uint32_t>{FE_SCREEN_PEAKMAP}));
  EXPECT_EQ(r->preview_active, 0);
}

// The set-up's preview over a posable rider: the fixed turn, the board parked, the idle
// animation restarted from the set-up group (a pick from the character select's group would
// start a clip the rig has no banks for and fail the screen) and the line then due.
TEST(RiderSetupScreen, ThePreviewRestartsTheIdleFromTheSetUpGroup) {
  RiderRig rig;
  rig.attach_stage();
  // A loaded model instance of 16 bones under a handle, the board bones the last two.
  CharacterScene& posable = rig.scenes[0];
  ModelInstance* m = nullptr;
  ASSERT_TRUE(model_instance_create(&m));
  ASSERT_TRUE(model_instance_nodes_create(m, 16, 0));
  m->loaded = 1;
  ASSERT_TRUE(model_handle_create(&posable.handle, m, nullptr, nullptr, 0));
  struct Released {
    CharacterScene* s;
    ~Released() { model_handle_release(&s->handle); }
  } released{&posable};
  posable.instance = m;
  for (uint32_t i = 0; i < CHAR_SCENE_NODES; ++i) posable.nodes[i] = (int32_t)i;
  posable.nodes[12] = 14;
  posable.nodes[13] = 15;
  posable.nodes_found = 1;
  posable.rider = 4;  // the player's rider: the activation's select keeps it
  posable.career_set = 0;
  posable.textures_ready = posable.actor_started = posable.mesh_ready = posable.equipment_published = 1;
  AnimPlayer* player = static_cast<AnimPlayer*>(calloc(1, sizeof(AnimPlayer)));
  struct Freed {
    AnimPlayer* p;
    CharacterScene* s;
    ~Freed() {
      s->player = nullptr;
      free(p);
    }
  } freed{player, &rig.scenes[0]};
  rig.scenes[0].player = player;
  rig.scenes[0].anim_selection = 3;
  AnimSetIndex index[ANIM_SET_IDS] = {};
  AnimSetRow rows[2] = {{7, 1, 0xFFFFFFFFu}, {CHAR_SCENE_NO_CLIP, 1, 0xFFFFFFFFu}};
  index[CHAR_SCENE_IDLE_GROUP] = {0, 1};
  index[CHAR_SCENE_SETUP_GROUP] = {1, 1};
  AnimSet set = {index, ANIM_SET_IDS, rows, 2};
  AnimDirectory bank = {};
  GameRandom random = {};
  rig.view.random = &random;
  rig.view.pose.reference_rotation[3] = 1.0f;
  rig.view.pose.reference_offset[3] = 1.0f;
  rig.stage.animation_set = &set;
  rig.stage.animation_bank = &bank;
  rig.run(FE_SCREEN_RIDERSETUP, {0, 0});
  RiderSetupScreen* r = rig.rider_setup();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(rig.manager.error, 0u);
  CharacterScene& scene = rig.scenes[0];
  EXPECT_EQ(scene.anim_selection, (uint32_t)CHAR_SCENE_NO_CLIP);
  EXPECT_EQ(r->pose_reset, 0);
  EXPECT_EQ(r->speech_pending, 1);  // the stage has no audio services: the line waits
  EXPECT_EQ(scene.transform_a.position[0], 136.0f);
  EXPECT_EQ(scene.transform_b.position[1], 10000.0f);
  EXPECT_NEAR(2.0f * x87_atan2_f32(scene.transform_a.rotation[2], scene.transform_a.rotation[3]),
              100.0f * 0.017453292f, 1e-5f);
  EXPECT_EQ(scene.pose_published, 1);
  EXPECT_EQ(scene.shown, 1);
}
