// The rider profile on the lodge rig's screen set-up with its own layout: the sections'
// elements and keys, the pictures of the chosen rider and the list box entries added once.
#include "frontend/shops/rider_profile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/gamedata/game_data.h"
#include "tests/support/fe_menus_rig.h"
#include "tests/support/lodge_rig.h"
#include "ui/core/ui_choice.h"
#include "ui/shell/fe_process.h"

namespace {

// Builds a rider profile screen over a hand-made layout and checks which elements show, which text
// keys they carry and how list box filling resumes after a failure. The rig swaps in its own
// layout, creates the screen and leaves activation to the tests. After that the tests write the
// screen's section, rider or progress fields directly and call the function that reads them. The
// order of these names matters, because the tests index this table by position.
const char* const kGrid[9] = {"DNALabels", "DNAText",           "FavesLabels",   "FavesText",      "QNALabels",
                              "QNAText",   "BIOAutoScrollText", "vertical dash", "horizontal dash"};

// Makes one layout page holding the elements the tests look up by name. The two flags choose
// whether the list box and the biography list exist, which lets a test run the screen with either
// one absent.
lui::Bytes profile_page(bool with_box, bool with_bio) {
  std::vector<lui::Bytes> nodes;
  std::vector<std::string> labels(kGrid, kGrid + 9);
  // Index 6 is BIOAutoScrollText. When the biography is wanted it is added further down as a list
  // node, not as a label.
  labels.erase(labels.begin() + 6);  // no biography list: the section has nothing to do
  for (const char* s : {"DNA", "FAVES", "QNA"}) {
    // The first letter picks the line count: 8 for DNA, 12 for FAVES, 4 for QNA. The names then
    // run from DNA1 to DNA8, and so on.
    const uint32_t lines = s[0] == 'D' ? 8 : s[0] == 'F' ? 12 : 4;
    for (uint32_t n = 1; n <= lines; ++n) labels.push_back(lodgerig::numbered((std::string(s) + "%u").c_str(), n));
  }
  for (uint32_t r = 0; r < 10; ++r) {
    // Each of the ten riders gets two elements, the code name and the same name with "_s", and the
    // screen shows or hides them as a pair.
    labels.push_back(rider_profile_code_name(r));
    labels.push_back(std::string(rider_profile_code_name(r)) + "_s");
  }
  for (const std::string& l : labels) nodes.push_back(ferig::row(l.c_str()));
  nodes.push_back(ferig::row("row0"));
  nodes.push_back(uiwidget::menu(name_hash("Menu"), 0x240, {name_hash("row0")}));
  if (with_box) nodes.push_back(uiwidget::choice(name_hash("ListBox0000")));
  if (with_bio) nodes.push_back(menurig::list_node(name_hash("BIOAutoScrollText")));
  return lui::block(lui::node_list(nodes), lui::sequence_table({lui::sequence(1, 0, {})}));
}

// Extends the lodge rig with a created but not yet activated profile screen. The layout bytes are
// a member, so they live as long as the rig whose manager was given their address.
struct ProfileRig : lodgerig::Rig {
  lui::Bytes own;
  RiderProfileScreen* screen_ = nullptr;
  const UiWidgetNeighbourOps* old_widgets = nullptr;
  explicit ProfileRig(bool with_box = true, bool with_bio = false) {
    // Keeps the table that was installed before, so that the destructor can put it back for later
    // tests.
    old_widgets = ui_widget_neighbours_install(&menurig::kLists);
    ui_manager_detach_layouts(&manager);
    own = lui::file({{name_hash("transition"), ferig::plain_block()},
                     {name_hash("14rid_prof"), profile_page(with_box, with_bio)}});
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, own.data(), own.size()));
    uint32_t err = 0;
    EXPECT_EQ(rider_profile_create(&p->screens[FE_SCREEN_RIDERPROFILE], p, 0, &err), 1) << err;
    screen_ = reinterpret_cast<RiderProfileScreen*>(p->screens[FE_SCREEN_RIDERPROFILE]);
  }
  // Unlinks a screen that is still linked before destroying it, and skips slots that are empty or
  // have no destroy function. The widget table is restored last, after the screens are gone.
  ~ProfileRig() {
    for (UiScreen*& sc : p->screens) {
      if (!sc || !sc->destroy) continue;
      if (sc->linked) ui_screen_unlink(sc);
      sc->destroy(sc->destroy_data, sc);
    }
    ui_widget_neighbours_install(old_widgets);
  }
  UiScreen* s() { return &screen_->base; }
  bool visible(const char* name) {
    UiElement* e = element(s(), name);
    return e && (e->flags & UI_ELEMENT_VISIBLE);
  }
  // Gives 0 for a missing element or one that is not a label, so a key comparison fails instead of
  // reading the wrong type.
  uint32_t key_of(const char* name) {
    UiElement* e = element(s(), name);
    return e && ui_is_label(e) ? reinterpret_cast<UiLabel*>(e)->text_id : 0;
  }
};

TEST(RiderProfile, SectionsShowTheirElementsKeysAndTheChosenRidersPictures) {
  ProfileRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.activate(rig.s()));
  int32_t rider = -1;
  int e = 0;
  ASSERT_EQ(game_data_get_player_character(rig.data.service, 0, &rider, &e), 1);
  ASSERT_EQ(rig.screen_->rider, rider);
  const std::string suffix = rider_profile_text_suffix((uint32_t)rider);
  // Runs parallel to kGrid: the DNA labels and text at 0 and 1 and the two dashes at 7 and 8 are
  // shown, the rest hidden.
  const bool dna[9] = {1, 1, 0, 0, 0, 0, 0, 1, 1};
  for (int i = 0; i < 9; ++i) {
    if (i == 6) continue;
    EXPECT_EQ(rig.visible(kGrid[i]), dna[i]) << kGrid[i];
  }
  EXPECT_EQ(rig.key_of("DNA1"), name_hash(("kT_DNA1" + suffix).c_str()));
  EXPECT_EQ(rig.key_of("DNA8"), name_hash(("kT_DNA8" + suffix).c_str()));
  for (uint32_t r = 0; r < 10; ++r) {
    EXPECT_EQ(rig.visible(rider_profile_code_name(r)), (int32_t)r == rider) << r;
    EXPECT_EQ(rig.visible((std::string(rider_profile_code_name(r)) + "_s").c_str()), (int32_t)r == rider) << r;
  }
  uint32_t err = 0;
  rig.screen_->section = 1;
  // Writing the section field changes nothing on screen by itself; this call applies it.
  ASSERT_EQ(rider_profile_show_section(rig.screen_, &err), 1) << err;
  EXPECT_EQ(rig.key_of("FAVES12"), name_hash(("kT_FAVES12" + suffix).c_str()));
  EXPECT_TRUE(rig.visible("FavesText"));
  EXPECT_FALSE(rig.visible("DNAText"));

  // The biography hides every grid element and both dashes.
  rig.screen_->section = 3;
  ASSERT_EQ(rider_profile_show_section(rig.screen_, &err), 1) << err;
  for (int i = 0; i < 9; ++i) {
    if (i == 6) continue;
    EXPECT_FALSE(rig.visible(kGrid[i])) << kGrid[i];
  }

  // Sections run from 0 to 3, so 4 is the first value refused.
  rig.screen_->section = 4;
  EXPECT_EQ(rider_profile_show_section(rig.screen_, &err), 0);
  EXPECT_EQ(err, 22u);
  // The section goes back to a valid one so that rider 10 is the only cause of the next refusal.
  rig.screen_->section = 0;
  rig.screen_->rider = 10;
  EXPECT_EQ(rider_profile_show_section(rig.screen_, &err), 0);
  EXPECT_EQ(err, 22u);
}

TEST(RiderProfile, AFailedListBoxEntryResumesWithoutAddingAnyTwice) {
  ProfileRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.activate(rig.s()));
  UiChoice* box = reinterpret_cast<UiChoice*>(rig.element(rig.s(), "ListBox0000"));
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->count, 4u);
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(box->entries[i].text_id, name_hash(lodgerig::numbered("kT_14Heading%u", i + 1).c_str()));
  // Re-run the entry step with the box all but full: the third entry fits, the fourth not.
  rig.screen_->activate_step = 2;
  rig.screen_->entries_added = 2;
  // Leaves exactly one free place in the box.
  box->count = UI_CHOICE_ENTRIES - 1;
  uint32_t err = 0;
  EXPECT_EQ(rig.s()->handlers->activate(rig.s(), &err), 0);
  EXPECT_EQ(err, 22u);
  // The count moves on only for entries that went in, which is what lets a retry start at the
  // fourth.
  EXPECT_EQ(rig.screen_->entries_added, 3u);
  EXPECT_EQ(box->entries[UI_CHOICE_ENTRIES - 1].text_id, name_hash("kT_14Heading3"));
  // With room again the next call adds only the entry that failed.
  box->count = 10;
  ASSERT_EQ(rig.s()->handlers->activate(rig.s(), &err), 1) << err;
  EXPECT_EQ(box->count, 11u);
  EXPECT_EQ(box->entries[10].text_id, name_hash("kT_14Heading4"));
  EXPECT_EQ(rig.screen_->entries_added, 4u);
  // A release forgets the count with the page.
  ASSERT_EQ(rig.s()->handlers->release(rig.s(), &err), 1);
  EXPECT_EQ(rig.screen_->entries_added, 0u);
  EXPECT_EQ(rig.screen_->activate_step, 0u);
}

TEST(RiderProfile, TheBiographyKeyNeedsTheRidersName) {
  // No list box here, but a real biography list.
  ProfileRig rig(false, true);
  ASSERT_TRUE(rig.started);
  ASSERT_TRUE(rig.activate(rig.s()));
  UiList* list = reinterpret_cast<UiList*>(rig.element(rig.s(), "BIOAutoScrollText"));
  ASSERT_TRUE(list && ui_is_list(&list->base));
  EXPECT_FALSE(list->base.flags & UI_ELEMENT_VISIBLE);
  char* name = rig.profile()->riders[rig.screen_->rider].name;
  strcpy(name, "Rider");
  rig.screen_->section = 3;
  uint32_t err = 0;
  // Whether the rig's text table holds the key is the list's business; the key is set.
  rider_profile_show_section(rig.screen_, &err);
  // The key is the hash of "kT_FULLBIO1" followed by the rider's name from the profile.
  EXPECT_EQ(list->text_key, name_hash("kT_FULLBIO1Rider"));
  EXPECT_TRUE(list->base.flags & UI_ELEMENT_VISIBLE);
  // Cleared so that a key written by the refused call below would show up.
  list->text_key = 0;
  name[0] = 0;
  EXPECT_EQ(rider_profile_show_section(rig.screen_, &err), 0);
  EXPECT_EQ(err, 120u);
  EXPECT_EQ(list->text_key, 0u);
}

}  // namespace
