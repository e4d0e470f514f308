/*
 * Drives the audio menu and its song list on hand-built pages, texts and a library of twelve
 * songs, and checks what reaches the career. Both screens come from one creation call, whose radio
 * argument selects the song list. Tests set the career first, because opening works from its song
 * masks, and then send row events straight to the handlers. Results are read from the screen's
 * list, the lead career block and the visible labels.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "files/gamedata/career_access.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/lodge/audio_screen.h"
#include "tests/support/lodge_rig.h"
#include "tests/support/shop_pages.h"
#include "tests/support/loct_builder.h"
#include "ui/core/ui_label.h"

namespace {

using lodgerig::numbered;
using lodgerig::Rig;
using lui::Bytes;
using shoprig::audio_page;
using shoprig::radio_page;

struct AudioRig : Rig {
  // Keeps the built page bytes alive for as long as the rig, whose manager is given a pointer into
  // them.
  Bytes pages;
  LocTextSet* set = nullptr;
  AudioRig() {
    // The base rig's layouts are detached first, so page lookups go to the pages built here.
    ui_manager_detach_layouts(&manager);
    pages = lui::file({{name_hash("transition"), ferig::plain_block()},
                       {name_hash("140audio"), audio_page()},
                       {name_hash("16radio"), radio_page()}});
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, pages.data(), pages.size()));
    LoctBuildShape shape;
    // The count is inserted as it is, which is why a single song reads "1 songs" in the tests
    // below.
    shape.rows = {{name_hash("kT_OVRCMNSongsInList"), "%d songs"}, {name_hash("kT_OVRCMNSongBy"), "by %s"}};
    table = loct_build(shape);
    int32_t e = 0;
    EXPECT_EQ(1, loct_table_load_bytes(&texts, 0, table.data(), table.size(), &e));
    loaded = true;
    manager.texts = &texts;
    // Twelve is as many songs as the screen accepts; one test raises the front end count to 13 to
    // be refused.
    sound_music.library.song_count = 12;
    sound_music.library.frontend_song_count = 12;
    for (uint32_t s = 0; s < 12; ++s) {
      snprintf(sound_music.library.songs[s].title, sizeof sound_music.library.songs[s].title, "Song %u", s);
      snprintf(sound_music.library.songs[s].artist, sizeof sound_music.library.songs[s].artist, "Band %u", s);
    }
  }
  uint32_t rider() {
    ProfileState* pr = profile();
    return (uint32_t)pr->players[pr->player_order[0]].character;
  }
  // Both masks hold one bit per song: the first for owned songs, the second for the custom list.
  // For example, 0x3F means songs 0 to 5. The mode is the selected radio mode.
  void career(uint64_t owned, uint64_t custom, int32_t cash, uint32_t mode = 0) {
    CareerBlock* b = lead_block();
    b->unlocks.masks[0] = owned;
    b->unlocks.masks[1] = custom;
    b->unlocks.word = mode;
    b->money = cash;
  }
  // Brings a screen to the point where it takes events: create, cast, activate, one show step,
  // then enter. It returns null if creation, the cast or activation fails, so callers assert the
  // result before using it.
  AudioScreen* open(uint32_t radio, uint32_t purchases) {
    uint32_t err = 0;
    UiScreen** slot = &p->screens[FE_SCREEN_AUDIOMENU];
    if (!audio_screen_create(slot, p, 0, radio, purchases, &err)) {
      ADD_FAILURE() << err;
      return nullptr;
    }
    UiScreen* s = audiomenu_as_screen(slot);
    if (!s || !activate(s)) return nullptr;
    int done = 0;
    EXPECT_EQ(1, s->handlers->show_step(s, 1, &done, &err)) << err;
    EXPECT_EQ(1, s->handlers->enter(s, 0, &err)) << err;
    return audio_screen_of(s);
  }
  // Returns the handler's own result instead of checking it, because some tests expect 0.
  static int event(AudioScreen* a, const char* row, uint32_t event, uint32_t* err) {
    return a->base.handlers->item_event(&a->base, element(&a->base, row), event, err);
  }
  // Asks the handlers about one row and returns the flags they set. In these tests 16 comes back
  // for a row that cannot be acted on.
  static uint32_t query(AudioScreen* a, uint32_t kind, int32_t position) {
    uint32_t flags = 0, err = 0;
    EXPECT_EQ(1, a->base.handlers->menu_scroll(&a->base, nullptr, kind, position, &flags, &err)) << err;
    return flags;
  }
};

TEST(AudioScreen, RefusedInTheFrontEndWhileARunExists) {
  AudioRig rig;
  ASSERT_TRUE(rig.started);
  // Only whether this pointer is null matters here. The made-up address must never be followed, so
  // it is cleared again before the other cases run.
  rig.module->gameplay_context = reinterpret_cast<GameplayContext*>(0x1000);
  UiScreen* slot = nullptr;
  uint32_t err = 0;
  EXPECT_EQ(0, audio_screen_create(&slot, rig.p, 0, 0, 1, &err));
  EXPECT_EQ(129u, err);
  EXPECT_EQ(nullptr, slot);
  rig.module->gameplay_context = nullptr;
  // More songs than the table holds.
  rig.sound_music.library.frontend_song_count = 13;
  // With the run gone, the refusal now comes from the song count, as error 22 instead of 129.
  EXPECT_EQ(0, audio_screen_create(&slot, rig.p, 0, 1, 1, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(0, audio_screen_create(&slot, rig.p, 2, 0, 1, &err));
  EXPECT_EQ(22u, err);
}

TEST(AudioScreen, WithoutACustomListTheRequestRowsDoNothingAndLookDisabled) {
  AudioRig rig;
  ASSERT_TRUE(rig.started);
  // One song is owned, the custom list is empty and radio mode 2 is selected. Opening without
  // purchases matters too: with them, "edit req" would open the song list.
  rig.career(0x01, 0, 0, 2);
  AudioScreen* a = rig.open(0, 0);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(SCREEN_AUDIO, a->base.identity);
  // The icons follow the mode by index, so mode 2 checks icon 2 and leaves icon 0 empty.
  EXPECT_STREQ("checkbox", a->icons[2]);
  EXPECT_STREQ("empty box", a->icons[0]);
  for (const char* row : {"request line", "playlist", "edit req"}) {
    const UiLabel* l = reinterpret_cast<const UiLabel*>(Rig::element(&a->base, row));
    ASSERT_NE(nullptr, l);
    // Disabled is a look, not absence: one option bit is set and one element flag is clear, while
    // the row stays visible.
    EXPECT_NE(0, l->options & 0x20) << row;
    EXPECT_EQ(0, l->base.flags & 0x08) << row;
    EXPECT_TRUE(Rig::visible(&a->base, row)) << row;
  }
  uint32_t err = 0;
  for (const char* row : {"request line", "playlist", "edit req"}) {
    // The event counts as handled, so the result is 1, but neither the mode nor the song list slot
    // changes.
    ASSERT_EQ(1, AudioRig::event(a, row, 5, &err)) << row << " " << err;
    EXPECT_EQ(2, a->list.radio_mode) << row;
    EXPECT_EQ(nullptr, a->radio_slot) << row;
  }
  EXPECT_EQ(16u, AudioRig::query(a, 6, 2));
  EXPECT_EQ(16u, AudioRig::query(a, 6, 4));
  EXPECT_EQ(0u, AudioRig::query(a, 8, 0));
  ASSERT_EQ(1, AudioRig::event(a, "playlist", 1, &err));
  EXPECT_EQ(name_hash("kT_HELPAUDIOCreateInCTM"), Rig::key(&a->base, "helptext"));
}

TEST(AudioScreen, TheRadioModeIsInTheCareerAsSoonAsItChanges) {
  AudioRig rig;
  ASSERT_TRUE(rig.started);
  rig.career(0x01, 0x01, 0, 0);
  AudioScreen* a = rig.open(0, 0);
  ASSERT_NE(nullptr, a);
  uint32_t err = 0;
  // The rig's music is not running, so the change waits; the career already has it.
  EXPECT_EQ(0, AudioRig::event(a, "big mountain", 5, &err));
  // The mode is written to the career before the music accepts it: the event returned 0, yet the
  // word has already gone from 0 to 2.
  EXPECT_EQ(2u, rig.lead_block()->unlocks.word);
  EXPECT_STREQ("checkbox", a->icons[2]);
  EXPECT_STREQ("empty box", a->icons[0]);
  EXPECT_EQ(1, a->apply.applying);
}

TEST(AudioScreen, EditReqOpensTheSongListOnlyWithPurchasesOrAList) {
  AudioRig rig;
  ASSERT_TRUE(rig.started);
  // The custom list is empty here as well, so being allowed to purchase is what lets the row open
  // the song list.
  rig.career(0x01, 0, 0, 0);
  AudioScreen* a = rig.open(0, 1);
  ASSERT_NE(nullptr, a);
  uint32_t err = 0;
  EXPECT_EQ(1, AudioRig::event(a, "edit req", 5, &err)) << err;
  ASSERT_NE(nullptr, a->radio_slot);
  EXPECT_EQ(SCREEN_RADIO, a->radio_slot->identity);
  EXPECT_EQ(radio_list_handlers(), a->radio_slot->handlers);
  EXPECT_TRUE(a->radio_slot->linked);
  // The song list is on screen: the manager's retirement would destroy it, here the test.
  UiScreen* list = a->radio_slot;
  // Unlinking comes before destruction, so the manager keeps no pointer to the list. Destroying it
  // also clears the parent's slot.
  ui_screen_unlink(list);
  list->destroy(list->destroy_data, list);
  EXPECT_EQ(nullptr, a->radio_slot);
}

TEST(RadioScreen, SixOwnedAndNotEnoughCashHideTheSelectButton) {
  AudioRig rig;
  ASSERT_TRUE(rig.started);
  // Six songs are owned, one is on the custom list, and 4999 is not enough for another song.
  rig.career(0x3F, 0x01, 4999);
  AudioScreen* a = rig.open(1, 1);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(SCREEN_RADIO, a->base.identity);
  uint32_t err = 0;
  // Row 6 is song 6, the first not owned.
  ASSERT_EQ(1, AudioRig::event(a, "songs6", 1, &err)) << err;
  EXPECT_FALSE(Rig::visible(&a->base, "btext_select"));
  EXPECT_FALSE(Rig::visible(&a->base, "xba"));
  EXPECT_EQ(name_hash("kT_16SaveMoreCarsh"), Rig::key(&a->base, "helptext"));
  EXPECT_EQ(16u, AudioRig::query(a, 6, 6));
  EXPECT_EQ("Song 0", Rig::shown(&a->base, "songs0"));
  EXPECT_EQ("1 songs", Rig::shown(&a->base, "song list"));
  uint32_t flags = 0, past = 0;
  // Rows run from 0 to 11 for the twelve songs, so position 12 is past the end and gives error 34.
  EXPECT_EQ(0, a->base.handlers->menu_scroll(&a->base, nullptr, 6, 12, &flags, &past));
  EXPECT_EQ(34u, past);
  // There are six free tokens and each owned song uses one, so six owned songs leave none showing.
  for (uint32_t t = 0; t < 6; ++t) EXPECT_FALSE(Rig::visible(&a->base, numbered("%ufree", t).c_str())) << t;
}

TEST(RadioScreen, TheLastSongStaysAndABoughtSongIsCheckedInItsRow) {
  AudioRig rig;
  ASSERT_TRUE(rig.started);
  // Song 1 is both the only owned song and the only one on the custom list.
  rig.career(0x02, 0x02, 100);
  AudioScreen* a = rig.open(1, 1);
  ASSERT_NE(nullptr, a);
  // Owned song 1 first, then 0, 2, 3 ...
  EXPECT_EQ(1, a->list.order[0]);
  EXPECT_EQ(0, a->list.order[1]);
  uint32_t err = 0;
  // Row 0 holds the last song on the list, so it cannot be taken off: the query marks the row, and
  // the event leaves the mask at 0x02.
  EXPECT_EQ(16u, AudioRig::query(a, 6, 0));
  ASSERT_EQ(1, AudioRig::event(a, "songs0", 5, &err)) << err;
  EXPECT_EQ(0x02u, a->list.custom);
  EXPECT_STREQ("checkbox", a->icons[0]);
  // Five free tokens for one owned song.
  for (uint32_t t = 0; t < 6; ++t) EXPECT_EQ(t < 5, Rig::visible(&a->base, numbered("%ufree", t).c_str())) << t;
  // Song 3 sits in row 3; the purchase is free and keeps the row.
  reinterpret_cast<UiMenu*>(a->menu)->cursor = 3;
  a->popup = nullptr;
  a->purchase_step = 0;
  int done = 0;
  // The popup's yes is taken as given: the purchase steps run on the child close.
  BuyPopup popup = {};
  popup.confirmed = 1;
  popup.base.identity = SCREEN_BUY_POPUP;
  a->popup = &popup;
  // The closed popup is what triggers the purchase. A free token pays for it, so the cash stays at
  // 100, and bit 3 joins bit 1 in the owned mask, giving 0x0A.
  ASSERT_EQ(1, a->base.handlers->child_event_step(&a->base, &popup.base, UI_CHILD_CLOSED, &done, &err)) << err;
  // The popup is a local variable, so the screen must let go of it before the test ends.
  a->popup = nullptr;
  EXPECT_EQ(100, a->list.cash);
  EXPECT_EQ(0x0Au, rig.lead_block()->unlocks.masks[0]);
  // The rows are not sorted again after a purchase, so the cursor still points at the song just
  // bought.
  EXPECT_EQ(3, a->list.order[3]);
  EXPECT_STREQ("checkbox", a->icons[3]);
  EXPECT_EQ("2 songs", Rig::shown(&a->base, "song list"));
  // Two owned songs now leave four of the six tokens.
  for (uint32_t t = 0; t < 6; ++t) EXPECT_EQ(t < 4, Rig::visible(&a->base, numbered("%ufree", t).c_str())) << t;
}

TEST(RadioScreen, LeavingStoresThePlaylistAndTheOwnedSongs) {
  AudioRig rig;
  ASSERT_TRUE(rig.started);
  rig.career(0x03, 0x01, 0);
  AudioScreen* a = rig.open(1, 0);
  ASSERT_NE(nullptr, a);
  uint32_t err = 0;
  // Row 1 is song 1, owned but not yet on the list; selecting it turns the custom mask from 0x01
  // into 0x03.
  ASSERT_EQ(1, AudioRig::event(a, "songs1", 5, &err)) << err;
  EXPECT_EQ(0x03u, a->list.custom);
  // The career takes the list at once on leaving, the music's refusal stops the rest.
  EXPECT_EQ(0, AudioRig::event(a, "songs0", 6, &err));
  EXPECT_EQ(0x03u, rig.lead_block()->unlocks.masks[1]);
  EXPECT_EQ(0x03u, rig.lead_block()->unlocks.masks[0]);
  // Leaving runs in steps. It stopped at step 2 with both masks already in the career, so the
  // store comes before the part that failed.
  EXPECT_EQ(2, a->leave_step);
}

}  // namespace
