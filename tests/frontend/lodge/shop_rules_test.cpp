/*
 * Checks the shop, audio menu and radio rules first on hand-built bit masks, then runs purchases,
 * assignments and a radio mode change through the game data service of a rig. The rule tests need
 * no service: they fill a slot or song list directly and compare the help key, image and press
 * result. The service tests write a starting state into the rig's live data, make the call, then
 * read the career block or profile back. Two return conventions meet here: list building and label
 * formatting return 0 on success and an error number otherwise, while service calls return 1 on
 * success, or 0 with the error in an out parameter.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "files/gamedata/career_access.h"
#include "files/gamedata/profile_state.h"
#include "files/gamedata/trick_slots.h"
#include "frontend/lodge/shop_rules.h"
#include "tests/support/lodge_rig.h"

namespace {

using lodgerig::Rig;

// Bit j of both masks stands for candidate j, while the assigned value is a plain candidate index
// and not a bit. A candidate counts as owned when its available bit is set and its for-sale bit is
// clear.
AttributeSlot slot_of(uint16_t for_sale, uint16_t available, uint8_t assigned) {
  AttributeSlot s = {};
  s.b = assigned;
  s.mask = for_sale;
  s.full_mask = available;
  return s;
}

// Turns a null key or image into readable text, so that a missing result compares by content with
// an expected one and prints well in a failure message.
std::string str(const char* s) { return s ? s : "(none)"; }

TEST(TrickShopRules, GrabTableAndCandidateCounts) {
  const int32_t grabs[7] = {1, 3, 2, 0, 4, 9, -1};
  const char* names[7] = {"mute", "indy", "stalefish", "method", "nose", "tail", "done"};
  for (uint32_t i = 0; i < 7; ++i) {
    // ASSERT stops the test here, because the next checks dereference the returned entry.
    ASSERT_NE(nullptr, trick_shop_grab(i));
    EXPECT_EQ(grabs[i], trick_shop_grab(i)->grab) << i;
    EXPECT_STREQ(names[i], trick_shop_grab(i)->element);
  }
  EXPECT_EQ(nullptr, trick_shop_grab(7));
  EXPECT_STREQ("Nose Grab", trick_shop_grab(4)->label);
  // Grabs 0 to 3 have six candidates, 4 and 9 have eleven. Numbers in between, such as 5 and 8,
  // and the -1 of the "done" row have none, so a grab number cannot be used as a row index.
  for (int32_t g : {0, 1, 2, 3}) EXPECT_EQ(6u, trick_shop_candidate_count(g));
  for (int32_t g : {4, 9}) EXPECT_EQ(11u, trick_shop_candidate_count(g));
  for (int32_t g : {-1, 5, 8, 10}) EXPECT_EQ(0u, trick_shop_candidate_count(g));
}

TEST(TrickShopRules, RowsListOnlyAvailableCandidatesAndStopPastNine) {
  // Candidate 2 is for sale but not available: it is not listed.
  AttributeSlot s = slot_of(0x0006, 0x0013, 4);
  uint8_t rows[9] = {};
  // The count starts at a wrong value so that a call that fails to write it is noticed.
  uint32_t n = 99;
  ASSERT_EQ(0, trick_shop_list(&s, 6, rows, &n));
  // Available 0x0013 has bits 0, 1 and 4, which become the three rows in ascending order. Of
  // these, bit 1 is also in the for-sale mask 0x0006 and gets the dollar sign, 4 is the assigned
  // one and gets the checkbox, and 0 gets the empty box.
  ASSERT_EQ(3u, n);
  EXPECT_EQ(0, rows[0]);
  EXPECT_EQ(1, rows[1]);
  EXPECT_EQ(4, rows[2]);
  EXPECT_EQ("empty box", str(trick_shop_check_image(&s, 0)));
  EXPECT_EQ("yell_dollar sign", str(trick_shop_check_image(&s, 1)));
  EXPECT_EQ("checkbox", str(trick_shop_check_image(&s, 4)));
  // Eleven candidates of a nose grab: nine fit, ten do not.
  AttributeSlot nine = slot_of(0, 0x01FF, 0), ten = slot_of(0, 0x03FF, 0);
  EXPECT_EQ(0, trick_shop_list(&nine, 11, rows, &n));
  EXPECT_EQ(9u, n);
  EXPECT_EQ(132, trick_shop_list(&ten, 11, rows, &n));
  // A refused list reports no rows, so the count of 9 from the call before does not survive.
  EXPECT_EQ(0u, n);
  // Bits past the count are ignored.
  AttributeSlot high = slot_of(0, 0xFFC0, 0);
  // 0xFFC0 has bits 6 to 15, all beyond the six candidates asked for. An empty list is still a
  // success.
  EXPECT_EQ(0, trick_shop_list(&high, 6, rows, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(22, trick_shop_list(nullptr, 6, rows, &n));
}

TEST(TrickShopRules, InstructionButtonsBySchemeAndLanguage) {
  // One row gives the control scheme, the language and the grab, then the expected images and
  // scales. Trigger images change with the language: 0 and 2 use picture names, 1 and 3 use words,
  // and 4 gives none. Face buttons such as "xbbt_x" are the same in the languages tried.
  struct Case {
    int alt;
    uint32_t language;
    int32_t grab;
    const char* b0;
    float s0;
    const char* b1;
    float s1;
    const char* b2;
  } cases[] = {
      {0, 0, 0, "xbbt_y", 0.8f, nullptr, 0.8f, "xbtr_L"},
      {0, 0, 2, "xbtr_R", 0.65f, nullptr, 0.8f, "xbtr_L"},
      {0, 1, 2, "Right Trigger", 0.65f, nullptr, 0.8f, "Left Trigger"},
      {0, 3, 4, "xbbt_x", 0.8f, "Right Trigger", 0.65f, "Left Trigger span"},
      {0, 2, 9, "xbbt_x", 0.8f, "xbtr_R", 0.65f, "xbtr_L"},
      {1, 0, 2, "xbbt_a", 0.8f, nullptr, 0.8f, "xbtr_L"},
      {1, 0, 4, "xbbt_x", 0.8f, "xbbt_y", 0.8f, "xbtr_L"},
      {1, 0, 9, "xbbt_a", 0.8f, "xbbt_b", 0.8f, "xbtr_L"},
      {0, 4, 2, nullptr, 0.65f, nullptr, 0.8f, nullptr},
      {0, 0, 5, nullptr, 0.8f, nullptr, 0.8f, "xbtr_L"},
  };
  for (const Case& c : cases) {
    TrickButton b[3];
    trick_shop_buttons(c.alt, c.language, c.grab, b);
    SCOPED_TRACE(testing::Message() << c.alt << " " << c.language << " " << c.grab);
    EXPECT_EQ(str(c.b0), str(b[0].image));
    EXPECT_EQ(str(c.b1), str(b[1].image));
    EXPECT_EQ(str(c.b2), str(b[2].image));
    // A scale is compared only where an image is expected, so the scales beside a null image in
    // the table are not checked.
    if (c.b0) {
      EXPECT_FLOAT_EQ(c.s0, b[0].scale);
    }
    if (c.b1) {
      EXPECT_FLOAT_EQ(c.s1, b[1].scale);
    }
    // The third button has one fixed scale, which holds even when the language gives it no image.
    EXPECT_FLOAT_EQ(0.65f, b[2].scale);
  }
}

TEST(TrickShopRules, HelpAndPressOutsideAndInsideACareer) {
  // 0 owned, 1 for sale and shown, 2 for sale and hidden.
  AttributeSlot s = slot_of(0x0006, 0x0003, 0);
  const char* key = nullptr;
  // With a price of 500, cash of 499 is refused and 500 is enough, so the comparison includes
  // equality. Outside a career even 99999 does not help. Candidate 3 is in neither mask, which is
  // no error: the call returns 0 with a null key and the press does nothing.
  struct Case {
    uint32_t j;
    int32_t kind;
    int32_t cash;
    const char* help;
    TrickPress press;
  } cases[] = {
      {0, PLAY_QUICK, 0, "kT_66HELPCustomUber", TRICK_PRESS_ASSIGN},
      {0, PLAY_CAREER, 0, "kT_66HELPCustomUber", TRICK_PRESS_ASSIGN},
      {1, PLAY_QUICK, 99999, "kT_FEHELPTrickBuyCTM", TRICK_PRESS_REFUSE},
      {1, PLAY_MULTI, 99999, "kT_FEHELPTrickBuyCTM", TRICK_PRESS_REFUSE},
      {1, PLAY_CAREER, 499, "kT_OVRCMNSaveCashUber", TRICK_PRESS_REFUSE},
      {1, PLAY_CAREER, 500, "kT_FEHELPTrickAvailBuy", TRICK_PRESS_OFFER},
      {3, PLAY_CAREER, 500, "(none)", TRICK_PRESS_NOTHING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.j << " " << c.kind << " " << c.cash);
    ASSERT_EQ(0, trick_shop_cost_help(&s, 6, c.j, c.kind, c.cash, 500, &key));
    EXPECT_EQ(str(c.help), str(key));
    EXPECT_EQ(c.press, trick_shop_press(&s, 6, c.j, c.kind, c.cash, 500));
  }
  // Six candidates mean indexes 0 to 5, so index 6 is the first out of range and gives an error
  // number instead of a quiet null key.
  EXPECT_EQ(34, trick_shop_cost_help(&s, 6, 6, PLAY_CAREER, 0, 0, &key));
  EXPECT_EQ(nullptr, key);
}

// Adds lookups to the rig for the purchase tests. The rider is the character of the player who
// comes first in the player order, not simply of players[0].
struct DataRig : Rig {
  uint32_t rider() {
    ProfileState* pr = profile();
    return (uint32_t)pr->players[pr->player_order[0]].character;
  }
  // Returns a pointer to the slot the service itself works on, so writing through it sets up what
  // a later purchase sees. Checks in here are EXPECT because ASSERT cannot be used in a function
  // that returns a value; after a failed lookup the pointer can stay null, so callers test it
  // first.
  AttributeSlot* grab(int32_t g, const TrickLevel** levels = nullptr) {
    const TrickLevel* l = nullptr;
    uint32_t count = 0;
    AttributeSlot* a = nullptr;
    int e = 0;
    EXPECT_EQ(1, game_data_rider_attribute_get(data.service, 0, (uint32_t)g, &l, &count, &a, &e)) << e;
    EXPECT_EQ(trick_shop_candidate_count(g), count);
    if (levels) *levels = l;
    return a;
  }
};

TEST(TrickShopPurchase, ACareerBuyChargesOnceAssignsAndStores) {
  DataRig rig;
  ASSERT_TRUE(rig.started);
  AttributeSlot* a = rig.grab(4);
  ASSERT_NE(nullptr, a);
  *a = slot_of(0x0008, 0x000F, 0);
  // The price is 1200, so one charge leaves 1800 and a second would leave 600.
  rig.lead_block()->money = 3000;
  TrickPurchase p = {0, rig.rider(), 4, 3, 1200, 0, 0};
  int e = 0;
  ASSERT_EQ(1, trick_shop_purchase(rig.data.service, PLAY_CAREER, &p, &e)) << e;
  EXPECT_EQ(1800, p.cash);
  EXPECT_EQ(1800, rig.lead_block()->money);
  EXPECT_EQ(3, a->b);
  // Buying takes the candidate out of the for-sale mask. That cleared bit is what makes a later
  // attempt with a new record fail.
  EXPECT_EQ(0, a->mask & 0x0008);
  // The stored copy in the profile holds the assignment.
  const uint32_t mode = 0, rider = rig.rider();
  EXPECT_EQ(3, rig.profile()->careers[mode][rider].attribute_slots[4].b);
  // A finished purchase run again charges nothing more.
  ASSERT_EQ(1, trick_shop_purchase(rig.data.service, PLAY_CAREER, &p, &e));
  // The purchase record carries its own progress, so calling again with the same one returns
  // success without a second charge.
  EXPECT_EQ(1800, rig.lead_block()->money);
  // A trick no longer for sale is not bought again.
  TrickPurchase again = {0, rig.rider(), 4, 3, 1200, 0, 0};
  // Same rider, grab, candidate and price as before, but in a new record with no progress in it.
  // This one is judged afresh and refused, as candidate 3 has lost its for-sale bit.
  EXPECT_EQ(0, trick_shop_purchase(rig.data.service, PLAY_CAREER, &again, &e));
  EXPECT_EQ(22, e);
  EXPECT_EQ(1800, rig.lead_block()->money);
}

TEST(TrickShopPurchase, OutsideACareerNothingIsBoughtAndOwnedTricksAreAssigned) {
  DataRig rig;
  ASSERT_TRUE(rig.started);
  AttributeSlot* a = rig.grab(1);
  ASSERT_NE(nullptr, a);
  *a = slot_of(0x0002, 0x0007, 0);
  rig.lead_block()->money = 3000;
  int e = 0;
  for (int32_t kind : {PLAY_QUICK, PLAY_MULTI}) {
    // Cash of 3000 easily covers the price of 100 and candidate 1 is for sale, so the play kind
    // alone causes the refusal.
    TrickPurchase p = {0, rig.rider(), 1, 1, 100, 0, 0};
    EXPECT_EQ(0, trick_shop_purchase(rig.data.service, kind, &p, &e));
    EXPECT_EQ(22, e);
  }
  EXPECT_EQ(3000, rig.lead_block()->money);
  EXPECT_EQ(0x0002, a->mask);
  // Masks 0x0002 and 0x0007 make candidate 1 for sale and candidates 0 and 2 owned. Assigning 1 is
  // refused with 22, index 6 is past the six candidates and gives 34, and 2 succeeds.
  EXPECT_EQ(0, trick_shop_assign(rig.data.service, 0, 1, 1, &e)) << "for sale";
  EXPECT_EQ(22, e);
  EXPECT_EQ(0, trick_shop_assign(rig.data.service, 0, 1, 6, &e));
  EXPECT_EQ(34, e);
  ASSERT_EQ(1, trick_shop_assign(rig.data.service, 0, 1, 2, &e)) << e;
  EXPECT_EQ(2, a->b);
  // Assigning also updates the copy in the profile, without needing a purchase or a play kind.
  EXPECT_EQ(2, rig.profile()->careers[0][rig.rider()].attribute_slots[1].b);
  EXPECT_EQ(0, trick_shop_assign(rig.data.service, 0, 5, 0, &e)) << "no such grab";
  EXPECT_EQ(22, e);
}

TEST(TrickShopRules, TheCandidatesHaveNames) {
  // These six grabs are the ones with candidates; a candidate without a name would leave a shop
  // row with no text.
  for (int32_t g : {0, 1, 2, 3, 4, 9}) {
    const TrickSlotInfo* info = game_data_attribute_info((uint32_t)g);
    ASSERT_NE(nullptr, info);
    for (uint32_t j = 0; j < info->level_count; ++j)
      EXPECT_NE(nullptr, game_data_trick_name(info->levels[j].trick_id)) << g << " " << j;
  }
}

TEST(AudioMenuRules, HelpPressAndQueryFollowTheCustomList) {
  // The second argument tells whether a custom list exists. It changes the help of rows 1, 3 and
  // 4; row 5 is past the menu and has no help.
  EXPECT_EQ("kT_HELPAUDIORadioBig", str(audio_menu_help(0, 0)));
  EXPECT_EQ("kT_FEHELPCustPlayDJ", str(audio_menu_help(1, 1)));
  EXPECT_EQ("kT_HELPAUDIOCreateInCTM", str(audio_menu_help(1, 0)));
  EXPECT_EQ("kT_HELPAUDIOBMA", str(audio_menu_help(2, 0)));
  EXPECT_EQ("kT_FEHELPCustPlayNoDJ", str(audio_menu_help(3, 1)));
  EXPECT_EQ("kT_HELPAUDIOCreateInCTM", str(audio_menu_help(3, 0)));
  EXPECT_EQ("kT_HELPAUDIOEditReq", str(audio_menu_help(4, 1)));
  EXPECT_EQ("kT_HELPAUDIOCreateInCTM", str(audio_menu_help(4, 0)));
  EXPECT_EQ(nullptr, audio_menu_help(5, 1));
  // Without a custom list the request line and the playlist do nothing.
  EXPECT_EQ(AUDIO_PRESS_NOTHING, audio_menu_press(1, 0, 1));
  EXPECT_EQ(AUDIO_PRESS_NOTHING, audio_menu_press(3, 0, 1));
  EXPECT_EQ(AUDIO_PRESS_MODE, audio_menu_press(1, 1, 0));
  EXPECT_EQ(AUDIO_PRESS_MODE, audio_menu_press(0, 0, 0));
  EXPECT_EQ(AUDIO_PRESS_MODE, audio_menu_press(2, 0, 0));
  EXPECT_EQ(AUDIO_PRESS_NOTHING, audio_menu_press(5, 1, 1));
  // "edit req" only with purchases allowed or a custom list.
  EXPECT_EQ(AUDIO_PRESS_NOTHING, audio_menu_press(4, 0, 0));
  EXPECT_EQ(AUDIO_PRESS_OPEN_RADIO, audio_menu_press(4, 0, 1));
  EXPECT_EQ(AUDIO_PRESS_OPEN_RADIO, audio_menu_press(4, 1, 0));
  // The first argument picks the query, and 8 and 9 answer 0 whatever else is passed here. For
  // query 6 the answer turns from 16 to 257 for value 2 when a custom list exists, and for value 4
  // when purchases are allowed. Its rule is separate from the press rule: value 1 gives 257
  // without a list, though the press on row 1 does nothing then.
  EXPECT_EQ(0u, audio_menu_query(8, 0, 0, 0));
  EXPECT_EQ(0u, audio_menu_query(9, 4, 1, 1));
  EXPECT_EQ(257u, audio_menu_query(6, 1, 0, 0));
  EXPECT_EQ(16u, audio_menu_query(6, 2, 0, 1));
  EXPECT_EQ(16u, audio_menu_query(6, 3, 0, 1));
  EXPECT_EQ(16u, audio_menu_query(6, 4, 0, 0));
  EXPECT_EQ(257u, audio_menu_query(6, 4, 0, 1));
  EXPECT_EQ(257u, audio_menu_query(6, 2, 1, 0));
  EXPECT_EQ(257u, audio_menu_query(4, 2, 0, 0));
}

// A song list over a career with the owned songs, the playlist and the cash.
RadioList list_of(uint64_t owned, uint64_t custom, int32_t cash, uint32_t count = 20, uint8_t purchases = 1) {
  // The leading 2 is the radio mode of the career, which the list takes over.
  CareerSummary c = {2, cash, owned, custom};
  RadioList l = {};
  EXPECT_EQ(0, radio_list_init(&l, &c, count, 64));
  // Set after the init call, which is given neither flag; tests change them later to close the
  // shop or leave the career.
  l.purchases = purchases;
  l.career = 1;
  return l;
}

TEST(RadioRules, TheOrderPutsOwnedSongsFirstAndBadCountsAreRefused) {
  RadioList l = list_of(0x24, 0x04, 0, 6);
  // Owned 0x24 is bits 2 and 5. They come first in ascending order, then the remaining songs, also
  // ascending.
  const uint8_t want[6] = {2, 5, 0, 1, 3, 4};
  EXPECT_EQ(0, memcmp(want, l.order, 6));
  EXPECT_EQ(2u, radio_owned_count(&l));
  EXPECT_EQ(2, l.radio_mode);
  CareerSummary c = {};
  RadioList bad = {};
  // The count may exceed neither 64 nor the last argument: 65 of 100 and 10 of 9 are refused, 64
  // of 64 is accepted. Songs are kept as bits of 64-bit masks, so a larger count would have no bit
  // to use.
  EXPECT_EQ(22, radio_list_init(&bad, &c, 65, 100));
  EXPECT_EQ(22, radio_list_init(&bad, &c, 10, 9));
  EXPECT_EQ(0, radio_list_init(&bad, &c, 64, 64));
  EXPECT_EQ(22, radio_list_init(nullptr, &c, 1, 1));
}

TEST(RadioRules, TheLastSongOfThePlaylistStays) {
  // Songs 0 and 1 are owned and song 0 alone is on the playlist. As the owned songs are the lowest
  // bits, the order is 0, 1, 2 and so on, and list position equals song number.
  RadioList l = list_of(0x03, 0x01, 0);
  EXPECT_EQ(16u, radio_feedback(&l, 0));
  // The press changes nothing for the last song, in step with the feedback of 16, the missing
  // button text and the help key that explains it.
  EXPECT_EQ(RADIO_PRESS_KEPT, radio_press(&l, 0));
  EXPECT_EQ(0x01u, l.custom);
  EXPECT_EQ("checkbox", str(radio_icon(&l, 0)));
  EXPECT_EQ(nullptr, radio_select_text(&l, 0));
  EXPECT_EQ("kT_HELPAudio1SongMin", str(radio_help(&l, 0)));
  // Adding the second makes the first removable again.
  EXPECT_EQ("kT_BTNAddSong", str(radio_select_text(&l, 1)));
  EXPECT_EQ(RADIO_PRESS_ADDED, radio_press(&l, 1));
  EXPECT_EQ("kT_HELPAUDIOAddRem", str(radio_help(&l, 0)));
  EXPECT_EQ("kT_BTNRemSong", str(radio_select_text(&l, 0)));
  EXPECT_EQ(257u, radio_feedback(&l, 0));
  EXPECT_EQ(RADIO_PRESS_REMOVED, radio_press(&l, 0));
  // The playlist went from 0x01 to 0x03 to 0x02, so songs can be swapped by adding before
  // removing.
  EXPECT_EQ(0x02u, l.custom);
  EXPECT_EQ("empty box", str(radio_icon(&l, 0)));
  EXPECT_EQ("yell_dollar sign", str(radio_icon(&l, 7)));
  EXPECT_EQ(RADIO_PRESS_NOTHING, radio_press(&l, 20)) << "past the list";
}

TEST(RadioRules, HelpButtonsAndFeedbackOfSongsNotOwned) {
  // Six owned, 4999 cash: no seventh song.
  RadioList poor = list_of(0x3F, 0x01, 4999);
  EXPECT_EQ(nullptr, radio_select_text(&poor, 10));
  EXPECT_EQ("kT_16SaveMoreCarsh", str(radio_help(&poor, 10)));
  EXPECT_EQ(16u, radio_feedback(&poor, 10));
  EXPECT_EQ(RADIO_PRESS_NOTHING, radio_press(&poor, 10));
  // The cost kind does not look at cash: 1 means the song has a price once six are owned, even if
  // the career cannot pay it.
  EXPECT_EQ(1, radio_cost_kind(&poor, 10));
  RadioList rich = list_of(0x3F, 0x01, 5000);
  EXPECT_EQ("kT_16BuyMusicTracks", str(radio_select_text(&rich, 10)));
  EXPECT_EQ("kT_HELPAUDIOAvailBuy", str(radio_help(&rich, 10)));
  EXPECT_EQ(257u, radio_feedback(&rich, 10));
  EXPECT_EQ(RADIO_PRESS_OFFER, radio_press(&rich, 10));
  // No purchases: the career and the other play kinds differ only in the help.
  RadioList closed = list_of(0x01, 0x01, 99999, 20, 0);
  EXPECT_EQ("kT_FAQRADIOBA", str(radio_help(&closed, 4)));
  closed.career = 0;
  EXPECT_EQ("kT_CMNHELPBuySongCTM", str(radio_help(&closed, 4)));
  EXPECT_EQ(nullptr, radio_select_text(&closed, 4));
  EXPECT_EQ(16u, radio_feedback(&closed, 4));
  EXPECT_EQ(RADIO_PRESS_NOTHING, radio_press(&closed, 4));
  // An empty playlist with purchases allowed still offers songs not owned.
  RadioList empty = list_of(0, 0, 0);
  // With nothing owned the six free songs are still open, so no cash is needed and the cost kind
  // is 0. An owned song has no cost kind and gives -1.
  EXPECT_EQ(257u, radio_feedback(&empty, 3));
  EXPECT_EQ(0, radio_cost_kind(&empty, 3));
  EXPECT_EQ(-1, radio_cost_kind(&rich, 0));
}

TEST(RadioPurchase, SixFreeSongsThenTheSeventhCostsFiveThousand) {
  DataRig rig;
  ASSERT_TRUE(rig.started);
  CareerBlock* b = rig.lead_block();
  b->money = 5000;
  // Both masks are cleared before the summary is read, because the song list is built from the
  // summary and would not see a later change.
  b->unlocks.masks[0] = 0;
  b->unlocks.masks[1] = 0;
  CareerSummary c = {};
  int e = 0;
  ASSERT_EQ(1, game_data_get_career_summary(rig.data.service, 0, rig.rider(), &c, &e)) << e;
  RadioList l = {};
  ASSERT_EQ(0, radio_list_init(&l, &c, 12, 64));
  l.purchases = 1;
  l.career = 1;
  // The purchase call takes no rider of its own, so the list must carry the right one.
  l.rider = rig.rider();
  for (uint32_t k = 0; k < 6; ++k) {
    std::vector<int> tokens;
    // Tokens are read before the purchase in the same round. With k = 2, tokens 0 to 3 show and
    // the offer has 4 credits.
    for (uint32_t t = 0; t < 6; ++t) tokens.push_back(radio_free_token_visible(&l, t));
    // With k owned the tokens 0..5-k show: 6 - k of them.
    for (uint32_t t = 0; t < 6; ++t) EXPECT_EQ(t < 6 - k ? 1 : 0, tokens[t]) << k << " " << t;
    RadioOffer o = {};
    radio_offer(&l, &o);
    EXPECT_EQ((int32_t)(6 - k), o.credits);
    EXPECT_STREQ("kT_OVRCMNBuySongCredit", o.question_key);
    EXPECT_EQ(0, radio_cost_kind(&l, k));
    ASSERT_EQ(1, radio_purchase(&l, rig.data.service, k, &e)) << e;
    EXPECT_EQ(5000, l.cash) << "song " << k << " is free";
    EXPECT_EQ("checkbox", str(radio_icon(&l, k)));
  }
  for (uint32_t t = 0; t < 6; ++t) EXPECT_EQ(0, radio_free_token_visible(&l, t));
  RadioOffer o = {};
  radio_offer(&l, &o);
  EXPECT_EQ(0, o.credits);
  EXPECT_STREQ("kT_16BuyMusicTrack", o.question_key);
  EXPECT_STREQ("kT_OVRSong", o.type_key);
  EXPECT_EQ(5000, o.cost);
  ASSERT_EQ(1, radio_purchase(&l, rig.data.service, 6, &e)) << e;
  EXPECT_EQ(0, l.cash);
  EXPECT_EQ(0, b->money);
  // 0x7F is bits 0 to 6, the six free songs and the paid one. The playlist holds the same bits, so
  // a bought song is put on it at once.
  EXPECT_EQ(0x7Fu, b->unlocks.masks[0]);
  EXPECT_EQ(0x7Fu, l.custom);
  // The eighth with no cash left is refused and nothing changes.
  EXPECT_EQ(0, radio_purchase(&l, rig.data.service, 7, &e));
  EXPECT_EQ(22, e);
  EXPECT_EQ(0x7Fu, b->unlocks.masks[0]);
  // The list has 12 songs, so 12 is the first index past it and gets 34, unlike the 22 of a song
  // that cannot be paid for.
  EXPECT_EQ(0, radio_purchase(&l, rig.data.service, 12, &e));
  EXPECT_EQ(34, e);
  // The order stays as it was made.
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(i, l.order[i]);
}

// Widens byte by byte, which is enough for plain ASCII test text. The cast to uint8_t keeps a byte
// above 127 from being sign-extended, and the closing zero is added because the loop stops before
// it.
std::vector<uint16_t> wide(const char* s) {
  std::vector<uint16_t> w;
  for (; *s; ++s) w.push_back((uint8_t)*s);
  w.push_back(0);
  return w;
}

// Reads up to the zero, so the formatter must leave its output terminated even when it refuses the
// text.
std::string narrow(const uint16_t* w) {
  std::string s;
  for (; *w; ++w) s += (char)*w;
  return s;
}

TEST(AudioLabelFormat, ConversionsBadSequencesAndTheLimit) {
  uint16_t out[1024];
  struct Case {
    const char* text;
    const char* string;
    int rc;
    const char* want;
  } cases[] = {
      {"%d songs", nullptr, 0, "-7 songs"},
      {"%i/%u", nullptr, 0, "-7/-7"},
      {"by %s (%S)", "Band", 0, "by Band (Band)"},
      {"100%%", nullptr, 0, "100%"},
      {"by %s", nullptr, 129, ""},
      {"%x", nullptr, 129, ""},
      {"end %", nullptr, 129, ""},
  };
  for (const Case& c : cases) {
    // The number is -7 throughout, and %u prints it signed like %d and %i. A %s without a string,
    // an unknown conversion and a lone % at the end are refused with 129 and leave an empty text,
    // even after "end " could have been written.
    std::vector<uint16_t> t = wide(c.text);
    EXPECT_EQ(c.rc, audio_label_format(t.data(), -7, c.string, out, 1024)) << c.text;
    EXPECT_EQ(c.want, narrow(out)) << c.text;
  }
  // The limit counts the closing zero: 1023 characters and the zero fill 1024 units, and one more
  // character gives 132.
  std::string fits(1023, 'a'), over(1024, 'a');
  std::vector<uint16_t> t = wide(fits.c_str());
  EXPECT_EQ(0, audio_label_format(t.data(), 0, nullptr, out, 1024));
  t = wide(over.c_str());
  EXPECT_EQ(132, audio_label_format(t.data(), 0, nullptr, out, 1024));
  // The limit holds for the expanded text, not the template: 1020 characters from %s plus four
  // exclamation marks make 1024, leaving no room for the zero.
  std::string title(1020, 'b');
  t = wide("%s!!!!");
  EXPECT_EQ(132, audio_label_format(t.data(), 0, title.c_str(), out, 1024));
  EXPECT_EQ(132, audio_label_format(wide("abc").data(), 0, nullptr, out, 3));
  EXPECT_EQ(22, audio_label_format(nullptr, 0, nullptr, out, 1024));
}

}  // namespace

namespace {

TEST(AudioApplyRadioMode, TheCareerHoldsTheModeBeforeTheMusicTakesIt) {
  DataRig rig;
  ASSERT_TRUE(rig.started);
  CareerBlock* b = rig.lead_block();
  // Starts from mode 0, so that the 3 read back later can only come from the call.
  b->unlocks.word = 0;
  AudioModeApply apply = {};
  int32_t e = 0;
  // The rig's sound system is not running: the music refuses, the career has the mode.
  EXPECT_EQ(0, audio_apply_radio_mode(&apply, rig.data.service, &rig.audio, 0, rig.rider(), 3, 0, &e));
  EXPECT_NE(0, e);
  // The career keeps the new mode although the call as a whole failed, so a failure here does not
  // mean that nothing was stored.
  EXPECT_EQ(3u, b->unlocks.word);
  // The record stays marked as applying after the music refuses. The next call with it is
  // therefore turned away with 16 before it reaches the career.
  EXPECT_EQ(1, apply.applying);
  // Another mode while the change runs is busy and leaves the career alone.
  EXPECT_EQ(0, audio_apply_radio_mode(&apply, rig.data.service, &rig.audio, 0, rig.rider(), 1, 0, &e));
  EXPECT_EQ(16, e);
  EXPECT_EQ(3u, b->unlocks.word);
  // A new record is needed here, since the old one would answer 16 again. Mode 4 is refused with
  // 22 and the career still holds 3, so the mode is checked before it is stored.
  AudioModeApply fresh = {};
  EXPECT_EQ(0, audio_apply_radio_mode(&fresh, rig.data.service, &rig.audio, 0, rig.rider(), 4, 0, &e));
  EXPECT_EQ(22, e);
  EXPECT_EQ(3u, b->unlocks.word);
}

}  // namespace
