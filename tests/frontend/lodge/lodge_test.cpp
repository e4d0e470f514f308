/*
 * Drives the lodge screen and the career rider details screen through their handler tables and
 * checks the prompts, saved state and navigation that follow. A test builds a rig, opens the
 * screen and then sends item events and popup answers straight to the handlers, so no pad input is
 * simulated. A popup answer takes two events, the answer itself and then the close, and several
 * tests depend on which of the two makes the lodge act. The rigs replace shared function tables
 * while they live and put the old ones back in their destructors, so two rigs of a kind should be
 * nested or run one after the other.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "frontend/saves/memcard_screens.h"
#include "tests/support/lodge_rig.h"
#include "ui/dialogs/osk.h"
#include "ui/dialogs/popup.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/text/loc_text.h"

namespace {

using lodgerig::Rig;

// The title as the switchboard asks the screen table for it: a plain screen.
int plain_create(void*, uint32_t kind, UiScreen** slot, FrontEndProcess* p, const int32_t*, uint32_t, uint32_t* err) {
  // The comma expression stores 129 in err and returns 0, so a request for any screen but the
  // title fails with a code the tests can recognise.
  if (kind != FE_SCREEN_TITLE) return *err = 129, 0;
  UiScreen* s = static_cast<UiScreen*>(calloc(1, sizeof(UiScreen)));
  ui_screen_init(s, p->ui);
  s->identity = SCREEN_TITLE;
  // The lambda captures nothing, so it converts to a plain function pointer. It refuses while the
  // screen is linked, which keeps a list from holding freed memory, and its free matches the
  // calloc above.
  s->destroy = [](void*, UiScreen* screen) {
    if (screen->linked) return 0;
    ui_screen_detach(screen);
    free(screen);
    return 1;
  };
  *slot = s;
  return 1;
}
UiScreen* plain_cast(void*, uint32_t, UiScreen* const* slot) { return *slot; }

// Rig with the lodge on top: the constructor prepares the screen table, the play flag and the
// prompt texts, open() creates the lodge, and the destructor takes everything down in reverse. A
// test may stop before open().
struct LodgeRig : Rig {
  UiScreen* lodge = nullptr;
  // Starts as a copy of the unbuilt table, so every entry except the two replaced in the
  // constructor keeps its unbuilt behaviour.
  FrontScreenOps screens = *front_screen_ops_unbuilt();
  const FrontScreenOps* old_screens = nullptr;
  uint8_t play_requested = 0;
  std::vector<uint8_t> loct;
  LodgeRig() {
    screens.screen_create = plain_create;
    screens.screen_cast = plain_cast;
    // The table passed in is a member of this rig, so the destructor has to put the previous one
    // back before the member goes away.
    old_screens = front_screen_ops_install(&screens);
    // The switchboard runs on the game module's owner thread: this one.
    module->host = &data.context;
    ctx.play_requested_link = &play_requested;
    LoctBuildShape shape;
    for (const char* k : {"kT_CMNSaveProgress", "kT_OVRCMNQuitTitlePrompt", "kT_CMNSaveBeforeQuit", "kT_CMNYes",
                          "kT_CMNNo"})
      shape.rows.push_back({name_hash(k), k});
    // Each key is stored with its own name as the text, so a prompt that shows a text shows the
    // key it asked for.
    loct = loct_build(shape);
    int32_t e = 0;
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(1, loct_table_load_bytes(&texts, 0, loct.data(), loct.size(), &e));
    loaded = true;
  }
  ~LodgeRig() {
    front_screen_ops_install(old_screens);
    // A test that failed before open() has no lodge, so only the screen table needs restoring.
    if (!lodge) return;
    ui_close_all(&manager);
    for (UiScreen* s = manager.stack_first; s;) {
      // The successor is read first because unlinking takes s off the list being walked.
      UiScreen* next = s->next;
      ui_screen_unlink(s);
      s = next;
    }
    LodgeScreen* l = record();
    // The popups are reached through the lodge's own pointers, so they come off their lists even
    // if the stack walk did not meet them. This must happen before the lodge is destroyed.
    for (PopupBox* b : {l->prompt, l->quit_prompt})
      if (b) ui_screen_unlink(&b->base);
    EXPECT_EQ(1, lodge->destroy(lodge->destroy_data, lodge));
    EXPECT_EQ(nullptr, p->lodge);
  }
  // Casts the screen pointer to the full record, which gives null until open() has set it.
  LodgeScreen* record() { return reinterpret_cast<LodgeScreen*>(lodge); }
  // Writes the location into every career block of every set, so the result does not depend on
  // which block the lodge reads.
  void set_location(int32_t location) {
    for (auto& set : profile()->careers)
      for (CareerBlock& b : set) b.career_value = location;
  }
  // On a failed creation the error code is reported and lodge stays null, which makes the
  // destructor skip the screen teardown.
  bool open() {
    uint32_t err = 0;
    if (!lodge_create(&p->lodge, p, &err)) {
      ADD_FAILURE() << err;
      return false;
    }
    lodge = lodge_as_screen(&p->lodge);
    return lodge && activate(lodge);
  }
  UiElement* item(const char* name) { return Rig::element(lodge, name); }
  // Reports an event to the lodge as if it came from the given popup. The box itself is not
  // touched, so a test has to send UI_CHILD_CLOSED separately to complete an answer.
  int answer(PopupBox* box, uint32_t event, uint32_t* err) {
    return lodge->handlers->child_event(lodge, &box->base, event, err);
  }
};

TEST(Lodge, PadMaskOfPlayerZerosPortInTheScreenAndTheRouting) {
  {
    // The inner scope ends the first rig before the second one installs its screen table.
    LodgeRig rig;
    ASSERT_TRUE(rig.started);
    rig.data.session.players[0].port = -1;
    // Seeded with all four bits so that the zero expected below proves the lodge wrote the mask:
    // port -1 gives 0, while port 2 further down gives 1 << 2 = 0x4.
    rig.routing.pad_masks[0] = 0xF;
    ASSERT_TRUE(rig.open());
    EXPECT_EQ(0, rig.lodge->pad_mask);
    EXPECT_EQ(0, rig.routing.pad_masks[0]);
    EXPECT_EQ(0, rig.lodge->player);
    EXPECT_EQ(LODGE_PROMPT_NONE, rig.record()->prompt_kind);
  }
  LodgeRig rig;
  ASSERT_TRUE(rig.started);
  rig.data.session.players[0].port = 2;
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(0x4, rig.lodge->pad_mask);
  EXPECT_EQ(0x4, rig.routing.pad_masks[0]);
  // A slot holding a screen on no list is refused.
  uint32_t err = 0;
  UiScreen stray;
  ui_screen_init(&stray, &rig.manager);
  UiScreen* slot = &stray;
  EXPECT_EQ(0, lodge_create(&slot, rig.p, &err));
  EXPECT_EQ(22u, err);
}

TEST(Lodge, TheTitleFollowsTheCareerLocation) {
  const struct {
    int32_t location;
    const char* key;
  } cases[] = {{16, "kT_TITLELodgePeak3"}, {17, "kT_TITLELodgePeak1"}, {18, "kT_TITLELodgePeak1"},
               {19, "kT_TITLELodgePeak2"}, {20, "kT_TITLELodgePeak2"}, {21, "kT_TITLELodgePeak3"},
               {22, "kT_TITLELodgePeak3"}, {0, "kT_TITLELodgePeak3"}};
  // Only 17 to 20 select peaks 1 and 2 here; the other locations tried, including 0 and 16, give
  // peak 3.
  for (const auto& c : cases) EXPECT_STREQ(c.key, lodge_title_key(c.location)) << c.location;
  LodgeRig rig;
  ASSERT_TRUE(rig.started);
  rig.set_location(19);
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(name_hash("kT_TITLELodgePeak2"), Rig::key(rig.lodge, "title_lodge"));
  EXPECT_FALSE(Rig::visible(rig.lodge, "option_7"));
  // The value is available although the item is hidden, and it need not match the digit in the
  // name: option_5b gives 8. An element that is not a menu item gives -1.
  EXPECT_EQ(7, lodge_item_value(rig.item("option_7")));
  EXPECT_EQ(8, lodge_item_value(rig.item("option_5b")));
  EXPECT_EQ(-1, lodge_item_value(rig.item("title_lodge")));
}

TEST(Lodge, NoOnTheSaveProgressPromptResumesTheCareerWithoutSaving) {
  LodgeRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.open());
  uint32_t err = 0;
  ASSERT_EQ(1, rig.lodge->handlers->item_event(rig.lodge, rig.item("option_0"), 5, &err)) << err;
  LodgeScreen* l = rig.record();
  EXPECT_EQ(LODGE_PROMPT_SAVE, l->prompt_kind);
  ASSERT_NE(nullptr, l->prompt);
  EXPECT_EQ(&l->prompt->base, rig.manager.stack_first) << "the popup box is up";
  EXPECT_EQ(1, l->prompt->content.initial_cursor) << "No is preselected";
  EXPECT_EQ(2, l->prompt->content.option_count);
  // No: the career goes on; the event set-up is applied, then the race start needs a launch.
  EXPECT_EQ(0, rig.answer(l->prompt, POPUP_ANSWER_FIRST + 1, &err));
  // The call fails, yet the checks below show that the work done before the failing stage is kept.
  EXPECT_EQ(22u, err);
  EXPECT_EQ(1, l->leaving);
  EXPECT_EQ(5u, l->continue_step) << "stages 0..4 ran into the game data";
  EXPECT_EQ(1, rig.play_requested);
  EXPECT_EQ(LODGE_PROMPT_SAVE, l->prompt_kind) << "no second prompt";
  EXPECT_EQ(nullptr, l->quit_prompt);
  EXPECT_EQ(nullptr, rig.p->screens[FE_SCREEN_PROFILELOAD]) << "nothing saved";
  EXPECT_NE(0, rig.lodge->flags & UI_SCREEN_RETIRE);
  // Accepting again while leaving skips the prompt and resumes where the steps stopped.
  EXPECT_EQ(0, rig.lodge->handlers->item_event(rig.lodge, rig.item("option_0"), 5, &err));
  // Still 5, so the retry began at the stage that failed instead of repeating stages 0 to 4.
  EXPECT_EQ(5u, l->continue_step);
}

TEST(Lodge, YesOnQuitAlwaysAsksToSaveAndNoThereGoesToTheTitle) {
  LodgeRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.open());
  // Set to 1 beforehand so that the 0 checked at the end shows that going to the title cleared it.
  rig.ctx.career_mode = 1;
  uint32_t err = 0;
  ASSERT_EQ(1, rig.lodge->handlers->item_event(rig.lodge, rig.item("option_6"), 5, &err)) << err;
  LodgeScreen* l = rig.record();
  EXPECT_EQ(LODGE_PROMPT_QUIT, l->prompt_kind);
  ASSERT_NE(nullptr, l->prompt);
  ASSERT_EQ(1, rig.answer(l->prompt, POPUP_ANSWER_FIRST, &err)) << err;
  // Yes is only remembered at this point; the next prompt appears when the close event arrives.
  EXPECT_EQ(1, l->answered_yes);
  ASSERT_EQ(1, rig.answer(l->prompt, UI_CHILD_CLOSED, &err)) << err;
  EXPECT_EQ(LODGE_PROMPT_SAVE_BEFORE_QUIT, l->prompt_kind);
  ASSERT_NE(nullptr, l->quit_prompt) << "its own popup";
  EXPECT_EQ(&l->quit_prompt->base, rig.manager.stack_first);
  // The flag is cleared for the new prompt, otherwise the Yes given to the first one would count
  // as an answer to the second.
  EXPECT_EQ(0, l->answered_yes);
  // Unlike Yes, No acts on the answer event itself: the lodge is already leaving before any close
  // is reported.
  ASSERT_EQ(1, rig.answer(l->quit_prompt, POPUP_ANSWER_FIRST + 1, &err)) << err;
  EXPECT_EQ(1, l->leaving);
  EXPECT_EQ(3, l->option_phase);
  EXPECT_EQ(0, rig.ctx.career_mode) << "the title leaves the career";
  EXPECT_NE(nullptr, rig.p->title);
  EXPECT_EQ(nullptr, rig.p->screens[FE_SCREEN_PROFILELOAD]);
  // A closed popup after a No does nothing more.
  ASSERT_EQ(1, rig.answer(l->quit_prompt, UI_CHILD_CLOSED, &err));
  EXPECT_EQ(LODGE_PROMPT_SAVE_BEFORE_QUIT, l->prompt_kind);
}

// Yes on the save prompts hands the profile screen (held here as the lodge would have made
// it) its exit: 1 continues the career after the save, 2 goes on to the title.
TEST(Lodge, YesOnASavePromptOpensTheProfileScreenWithItsExit) {
  const struct {
    const char* item;
    uint32_t exit_mode;
  } cases[] = {{"option_0", 1}, {"option_6", 2}};
  for (const auto& c : cases) {
    LodgeRig rig;
    ASSERT_TRUE(rig.started);
    ASSERT_TRUE(rig.open());
    ProfileScreen* save = static_cast<ProfileScreen*>(calloc(1, sizeof(ProfileScreen)));
    ui_screen_init(&save->mc.base, &rig.manager);
    save->mc.base.identity = SCREEN_PROFILELOAD;
    save->mc.base.handlers = ui_default_handlers();
    LodgeScreen* l = rig.record();
    // plain_create refuses every kind but the title, so the profile screen is placed in the
    // lodge's own pointer before the prompt is answered.
    l->save_screen = &save->mc.base;
    uint32_t err = 0;
    ASSERT_EQ(1, rig.lodge->handlers->item_event(rig.lodge, rig.item(c.item), 5, &err)) << err;
    ASSERT_EQ(1, rig.answer(l->prompt, POPUP_ANSWER_FIRST, &err)) << err;
    ASSERT_EQ(1, rig.answer(l->prompt, UI_CHILD_CLOSED, &err)) << err;
    // The quit item needs a second round of answer and close, since its first Yes only leads to
    // the prompt about saving.
    if (c.exit_mode == 2) {
      ASSERT_EQ(LODGE_PROMPT_SAVE_BEFORE_QUIT, l->prompt_kind);
      EXPECT_EQ(0u, save->mc.base.linked) << "the quit answer alone saves nothing";
      ASSERT_EQ(1, rig.answer(l->quit_prompt, POPUP_ANSWER_FIRST, &err)) << err;
      ASSERT_EQ(1, rig.answer(l->quit_prompt, UI_CHILD_CLOSED, &err)) << err;
    }
    EXPECT_EQ(c.exit_mode, save->exit_mode) << c.item;
    EXPECT_NE(0u, save->mc.base.linked) << "pushed";
    EXPECT_EQ(nullptr, l->save_screen) << "the lodge lets go of it";
    EXPECT_EQ(1, l->option_phase);
    EXPECT_EQ(0, l->leaving);
    // The lodge has dropped its pointer, so the test owns the screen again. It must be unlinked
    // and freed here, before the rig's destructor walks the stack.
    ui_close_all(&rig.manager);
    ui_screen_unlink(&save->mc.base);
    free(save);
  }
}

TEST(Lodge, TheHiddenItemAndValuesPastTheMenuDoNothing) {
  LodgeRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.open());
  uint32_t err = 0;
  for (int32_t v : {7, 16, 99}) {
    ASSERT_EQ(1, lodge_accept(rig.record(), v, &err)) << v;
    EXPECT_EQ(0, rig.record()->option_phase) << v;
    EXPECT_EQ(LODGE_PROMPT_NONE, rig.record()->prompt_kind) << v;
  }
  uint32_t flags = 0;
  for (uint32_t kind : {5u, 6u, 8u, 9u}) {
    ASSERT_EQ(1, rig.lodge->handlers->menu_scroll(rig.lodge, nullptr, kind, 0, &flags, &err));
    // Of these four kinds only 5 also gets bit 0; kinds 6, 8 and 9 get 0x100 alone.
    EXPECT_EQ(kind == 5 ? 0x101u : 0x100u, flags) << kind;
  }
}

// ---- the career rider details ----

int g_outfit_creates = 0;
// Counts the request and then fails with 129, so a test can tell that the outfit screen was asked
// for without one being built.
int outfit_create(UiScreen**, FrontEndProcess*, UiScreen*, uint32_t, uint32_t, uint32_t* err) {
  ++g_outfit_creates;
  *err = 129;
  return 0;
}
const LodgeOutfitOps kCountingOutfit = {outfit_create, nullptr, nullptr};

struct DetailsRig : Rig {
  UiScreen* details = nullptr;
  // The initialiser installs the counting table and keeps the previous one, after the base rig is
  // built and before the constructor body runs.
  const LodgeOutfitOps* saved = lodge_outfit_ops_install(&kCountingOutfit);
  // The counter is a global shared by the tests, so each rig starts it from zero.
  DetailsRig() { g_outfit_creates = 0; }
  ~DetailsRig() { lodge_outfit_ops_install(saved); }
  RiderDetailsScreen* record() { return reinterpret_cast<RiderDetailsScreen*>(details); }
  bool open() {
    uint32_t err = 0;
    if (!riderdetails_create(&p->screens[FE_SCREEN_CAREERDETAILS], p, &err)) {
      ADD_FAILURE() << err;
      return false;
    }
    details = riderdetails_as_screen(&p->screens[FE_SCREEN_CAREERDETAILS]);
    return details && activate(details);
  }
};

TEST(RiderDetails, WithoutUnlocksTheOutfitItemIsDimmedAndDoesNothing) {
  DetailsRig rig;
  ASSERT_TRUE(rig.started);
  rig.routing.pad_masks[0] = 0x2;
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(0x2, rig.details->pad_mask);
  ASSERT_EQ(0, rig.record()->has_unlocks);
  UiElement* outfit = Rig::element(rig.details, "Option_3");
  ASSERT_NE(nullptr, outfit);
  EXPECT_EQ(11, riderdetails_item_value(outfit));
  // Set to full so that the 0.5 after the draw call can only come from the dimming.
  outfit->color[0] = 1.0f;
  rig.details->handlers->draw(rig.details, nullptr, nullptr);
  EXPECT_FLOAT_EQ(0.5f, outfit->color[0]);
  EXPECT_NE(0u, outfit->flags & UI_ELEMENT_NO_INPUT);
  uint32_t err = 0;
  // Calling the handler directly goes past the no-input flag, so this checks that the handler
  // itself ignores the item without unlocks.
  ASSERT_EQ(1, rig.details->handlers->item_event(rig.details, outfit, 5, &err)) << err;
  EXPECT_EQ(0, g_outfit_creates);
  EXPECT_EQ(0, rig.record()->option_phase);
  // With unlocks the outfit screen is asked for.
  rig.record()->has_unlocks = 1;
  EXPECT_EQ(0, rig.details->handlers->item_event(rig.details, outfit, 5, &err));
  EXPECT_EQ(129u, err);
  EXPECT_EQ(1, g_outfit_creates);
}

TEST(RiderDetails, AnEmptyKeyboardTextLeavesTheName) {
  DetailsRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.open());
  uint32_t err = 0;
  int e = 0;
  ASSERT_EQ(1, game_data_set_player_name(rig.data.service, 0, "Old", &e)) << e;
  // The keyboard as the screen holds it once it is answered.
  OnScreenKeyboard* k = static_cast<OnScreenKeyboard*>(calloc(1, sizeof(OnScreenKeyboard)));
  // The calloc leaves the text empty, so this first round is an accepted but empty entry. The
  // later rounds are a cancelled "Zed" and an accepted "Zed", and only the last changes the name.
  rig.record()->keyboard = k;
  k->accepted = 1;
  ASSERT_EQ(1, rig.details->handlers->child_event(rig.details, osk_as_screen(k), UI_CHILD_CLOSED, &err)) << err;
  const char* name = nullptr;
  ASSERT_EQ(1, game_data_get_player_name(rig.data.service, rig.manager.texts, 0, &name, &e)) << e;
  EXPECT_STREQ("Old", name);
  strcpy(k->text, "Zed");
  k->accepted = 0;
  ASSERT_EQ(1, rig.details->handlers->child_event(rig.details, osk_as_screen(k), UI_CHILD_CLOSED, &err));
  ASSERT_EQ(1, game_data_get_player_name(rig.data.service, rig.manager.texts, 0, &name, &e));
  EXPECT_STREQ("Old", name) << "a cancelled keyboard changes nothing";
  k->accepted = 1;
  ASSERT_EQ(1, rig.details->handlers->child_event(rig.details, osk_as_screen(k), UI_CHILD_CLOSED, &err));
  ASSERT_EQ(1, game_data_get_player_name(rig.data.service, rig.manager.texts, 0, &name, &e));
  EXPECT_STREQ("Zed", name);
  // Cleared before the free so that the screen keeps no pointer to the released keyboard.
  rig.record()->keyboard = nullptr;
  free(k);
  // A closed child with the outfit screen's identity that is not this screen's is refused.
  UiScreen stranger;
  ui_screen_init(&stranger, &rig.manager);
  stranger.identity = name_hash("131cheat_char");
  EXPECT_EQ(0, rig.details->handlers->child_event(rig.details, &stranger, UI_CHILD_CLOSED, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, rig.details->handlers->child_event(rig.details, nullptr, UI_CHILD_CLOSED, &err));
  EXPECT_EQ(22u, err);
}

}  // namespace

namespace {

// Which presses animate without the confirm sound: back on the lodge and the statistics
// (which only go back), option and misc everywhere.
TEST(LodgeScreens, MenuQueriesSilenceTheirOwnPresses) {
  Rig rig;
  ASSERT_TRUE(rig.started);
  uint32_t err = 0;
  ASSERT_EQ(1, riderdetails_create(&rig.p->screens[FE_SCREEN_CAREERDETAILS], rig.p, &err)) << err;
  ASSERT_EQ(1, buyattribs_create(&rig.p->screens[FE_SCREEN_BUYATTRIBUTES], rig.p, &err)) << err;
  ASSERT_EQ(1, carstats_create(&rig.p->screens[FE_SCREEN_CAREERSTATS], rig.p, &err)) << err;
  const struct {
    UiScreen* screen;
    uint32_t silent;  // bits by kind
  } cases[] = {{rig.p->screens[FE_SCREEN_CAREERDETAILS], 0x300},
               {rig.p->screens[FE_SCREEN_BUYATTRIBUTES], 0x300},
               {rig.p->screens[FE_SCREEN_CAREERSTATS], 0x340}};
  // The mask is read by bit number: 0x300 has bits 8 and 9, and 0x340 adds bit 6. Kind 6 therefore
  // expects 0x100 on the statistics screen and 0x101 on the other two.
  for (const auto& c : cases) {
    for (uint32_t kind = 0; kind < 12; ++kind) {
      uint32_t flags = 0;
      ASSERT_EQ(1, c.screen->handlers->menu_scroll(c.screen, nullptr, kind, 0, &flags, &err));
      EXPECT_EQ((c.silent >> kind) & 1 ? 0x100u : 0x101u, flags) << c.screen->identity << " kind " << kind;
    }
  }
}

}  // namespace
