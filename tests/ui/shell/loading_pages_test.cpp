/*
 * Exercises the loading-page helpers from plain text formatting up to a drawn frame. The first
 * tests feed tables of inputs to functions that need no user interface: number and percent text,
 * rider level, hint counter, course tables, and the walk from finishing position to occupied
 * player slot. The later ones build a small page in PageRig, set its labels through the same kind
 * of formatting, and read them back with label_text. The wide-draw test sets labels first, then
 * picks an output size, draws, and inspects the emitted vertices, so its steps depend on that
 * order.
 */
#include "ui/shell/loading_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <memory>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "host/common/name_hash.h"
#include "tests/support/loct_builder.h"
#include "tests/support/ui_draw_rig.h"

namespace {

// Widens each char to one 16-bit unit and appends the terminating zero, which is the input form
// the formatter is handed. The widening is unit for unit, so it suits the plain ASCII used here.
std::vector<uint16_t> units(const std::string& s) {
  std::vector<uint16_t> out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

std::string narrow(const uint16_t* text, uint32_t length) {
  std::string out;
  for (uint32_t i = 0; i < length; ++i) out.push_back((char)text[i]);
  return out;
}

// The cast is unchecked, so pass only elements built as labels. A label whose text was never set
// reads as an empty string instead of being dereferenced.
std::string label_text(UiElement* e) {
  UiLabel* l = (UiLabel*)e;
  return l->text ? loct_text(l->text) : std::string();
}

// The long rows pin the size limit: 253 letters plus "42" make 255 units and fit with their
// terminator, while 254 plus "42" make 256 and give 132. A lone or trailing percent sign is kept,
// "%%" collapses to one, and a conversion other than plain %d or %i gives 129. Output and length
// are compared only on success.
TEST(LoadingText, LocalizedNumbersReplaceTheirPlaceholders) {
  struct Case {
    std::string text;
    int32_t n;
    int rc;
    std::string out;
  } cases[] = {
      {"%d ft", 6946, 0, "6946 ft"},
      {"Level %i", 3, 0, "Level 3"},
      {"100%%", 7, 0, "100%"},
      {"up %d%", 5, 0, "up 5%"},
      {"%d/%d", -12, 0, "-12/-12"},
      {"no number", 1, 0, "no number"},
      {"%s rider", 1, 129, ""},
      {"%", 1, 0, "%"},
      {"% d", 1, 129, ""},
      {std::string(253, 'a') + "%d", 42, 0, std::string(253, 'a') + "42"},  // 255 units
      {std::string(254, 'a') + "%d", 42, 132, ""},
      {std::string(256, 'a'), 0, 132, ""},
  };
  for (const Case& c : cases) {
    std::vector<uint16_t> in = units(c.text);
    uint16_t out[LOADING_TEXT_UNITS];
    uint32_t length = 999;
    EXPECT_EQ(c.rc, loading_format_localized_number(in.data(), c.n, out, &length)) << c.text;
    if (c.rc == 0) {
      EXPECT_EQ(c.out, narrow(out, length)) << c.text;
      EXPECT_EQ(0, out[length]);
    }
  }
}

// Truncation, not rounding, keeps 99.9 from showing as 100 too early. Values under three digits
// are padded with spaces on the left, and -0.5 truncates to zero without a minus sign.
TEST(LoadingText, PercentTruncatesTheShownValueIntoThreePlaces) {
  struct Case {
    float shown;
    const char* text;
  } cases[] = {{99.9f, " 99%"}, {100.0f, "100%"}, {0.0f, "  0%"}, {5.99f, "  5%"}, {-0.5f, "  0%"}};
  for (const Case& c : cases) {
    char out[32];
    ASSERT_EQ(0, loading_percent_text(c.shown, out)) << c.shown;
    EXPECT_STREQ(c.text, out);
  }
}

// The rows separate dividing first from summing first. Each value is divided by 5, the quotients
// are summed, and the sum is divided by 7, truncating every time. Six 13s and a 10 give 6*2+2 =
// 14, so level 2; with a 9 instead the sum is 13, so level 1, although seven 10s with a smaller
// raw total reach 2. For -9 and 60 the sum is -1+12 = 11, so level 1. A set forced flag overrides
// everything with 1.
TEST(LoadingText, RiderLevelsTruncateEachDivisionAndShowOneBelowTwo) {
  struct Case {
    int8_t values[7];
    int forced;
    int32_t level;
  } cases[] = {
      {{55, 55, 55, 55, 55, 55, 55}, 0, 11},
      {{14, 14, 14, 14, 14, 14, 14}, 0, 2},
      {{13, 13, 13, 13, 13, 13, 10}, 0, 2},
      {{13, 13, 13, 13, 13, 13, 9}, 0, 1},
      {{10, 10, 10, 10, 10, 10, 10}, 0, 2},
      {{9, 9, 9, 9, 9, 9, 9}, 0, 1},
      {{49, 0, 0, 0, 0, 0, 0}, 0, 1},
      {{35, 35, 0, 0, 0, 0, 0}, 0, 2},
      {{55, 55, 55, 55, 55, 55, 55}, 1, 1},
      {{-9, 60, 0, 0, 0, 0, 0}, 0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.level, loading_rider_level(c.values, c.forced)) << (int)c.values[0];
}

TEST(LoadingText, HintsSkipTwelveAndWrapAfterFifteen) {
  uint8_t counter = 0;
  std::vector<uint32_t> shown;
  for (int i = 0; i < 15; ++i) {
    uint32_t hint = 0;
    ASSERT_EQ(0, loading_hint_take(&counter, &hint));
    shown.push_back(hint);
  }
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 1}), shown);
  // Starting from 11 the hint jumps to 13 and the counter follows it, so 12 never appears. Taking
  // hint 15 resets the counter to 0, which makes the next hint 1.
  struct Case {
    uint8_t counter;
    uint32_t hint;
    uint8_t next;
  } cases[] = {{11, 13, 13}, {13, 14, 14}, {14, 15, 0}, {0, 1, 1}};
  for (const Case& c : cases) {
    uint8_t value = c.counter;
    uint32_t hint = 0;
    ASSERT_EQ(0, loading_hint_take(&value, &hint));
    EXPECT_EQ(c.hint, hint);
    EXPECT_EQ(c.next, value);
  }
  // A counter of 15 is out of range because a take never leaves it there. The call must refuse it
  // and leave both counter and hint untouched.
  counter = 15;
  uint32_t hint = 77;
  EXPECT_EQ(22, loading_hint_take(&counter, &hint));
  EXPECT_EQ(15, counter);
  EXPECT_EQ(77u, hint);
}

TEST(LoadingText, CourseTablesHoldTheirFirstAndLastFacts) {
  EXPECT_EQ(6946u, kLoadingVerticalDrop[0]);
  EXPECT_EQ(9966u, kLoadingVerticalDrop[16]);
  EXPECT_EQ(11155u, kLoadingCourseLength[0]);
  EXPECT_EQ(9906u, kLoadingCourseLength[16]);
  EXPECT_STREQ("ARA1", kLoadingCoursePicture[0]);
  EXPECT_STREQ("EBC3", kLoadingCoursePicture[16]);
}

TEST(LoadingResults, TheWalkSkipsEmptySlotsAndLevelsComeFromTheSessionLoadouts) {
  auto profile = std::make_unique<ProfileState>();
  auto session = std::make_unique<SessionState>();
  // The session is zero-filled and port 0 counts as a real player, so every port is first set to
  // -1. Position 0 names player 3, who has no port, so the walk passes over it and the first hit
  // is position 1.
  int32_t order[6] = {3, 1, 0, 2, 4, 5};
  for (int i = 0; i < 6; ++i) {
    profile->player_order[i] = order[i];
    session->players[i].port = -1;
  }
  session->players[1].port = 0;  // position 1
  session->players[4].port = 1;  // position 4
  uint32_t position = 99, slot = 99;
  ASSERT_EQ(0, loading_result_slot_walk(profile.get(), session.get(), 0, &position, &slot));
  EXPECT_EQ(1u, position);
  EXPECT_EQ(1u, slot);
  ASSERT_EQ(0, loading_result_slot_walk(profile.get(), session.get(), 1, &position, &slot));
  EXPECT_EQ(4u, position);
  EXPECT_EQ(4u, slot);
  EXPECT_EQ(120, loading_result_slot_walk(profile.get(), session.get(), 2, &position, &slot));
  // Player index 6 is one past the last of the six slots. It sits at the first position, so even a
  // request for the first occupied slot meets it.
  profile->player_order[0] = 6;
  EXPECT_EQ(22, loading_result_slot_walk(profile.get(), session.get(), 0, &position, &slot));

  PlayerRecord computer = {};
  computer.port = -1;
  computer.flags = 1;
  PlayerRecord human = {};
  human.flags = 3;
  EXPECT_EQ(2u, loading_rider_mode(&computer));
  EXPECT_EQ(1u, loading_rider_mode(&human));
  human.flags = 2;
  EXPECT_EQ(0u, loading_rider_mode(&human));

  // Seven values of 55 give level 11 as in the table above. Rider 9 in row 2 is the last accepted
  // pair: index 10 or row 3 is refused with 22.
  for (uint8_t& v : session->loadout[2][9]) v = 55;
  int32_t level = 0;
  ASSERT_EQ(0, loading_session_level(session.get(), 2, 9, 0, &level));
  EXPECT_EQ(11, level);
  ASSERT_EQ(0, loading_session_level(session.get(), 2, 9, 1, &level));
  EXPECT_EQ(1, level);  // the option bit shows 1
  ASSERT_EQ(0, loading_session_level(session.get(), 0, 9, 0, &level));
  EXPECT_EQ(1, level);
  EXPECT_EQ(22, loading_session_level(session.get(), 2, 10, 0, &level));
  EXPECT_EQ(22, loading_session_level(session.get(), 3, 0, 0, &level));
}

struct PageRig {
  uirig::UiRig ui;
  // Element order matters to the wide-draw test, which finds quads by their position in the vertex
  // list. A failed load only records an expectation here, so each test checks the page pointer
  // before using it.
  PageRig() {
    EXPECT_EQ(UI_PAGE_OK, ui.load("99QPEvent", {lui::node(23, LOADING_PERCENT_ELEMENT, 0x200, uirig::label_data()),
                                                lui::node(23, name_hash("rider name"), 0x200, uirig::label_data(9)),
                                                lui::node(17, name_hash("map box"), 0x200, uirig::image_data(1)),
                                                lui::node(23, 0x0EFD5AF4u, 0x200, uirig::label_data()),
                                                lui::node(23, 0x07AC4687u, 0x200, uirig::label_data())}));
  }
};

TEST(LoadingLabels, SetNarrowWideNumberAndLocalizedTextsOnLabelsOnly) {
  PageRig r;
  ASSERT_NE(r.ui.page, nullptr);
  UiElement* rider = r.ui.find("rider name");
  UiElement* map = r.ui.find("map box");
  ASSERT_NE(rider, nullptr);
  ASSERT_NE(map, nullptr);
  int err = -1;
  ASSERT_TRUE(loading_label_set_narrow(rider, &r.ui.style, "Rider", &err)) << err;
  EXPECT_EQ("Rider", label_text(rider));
  EXPECT_EQ(0u, ((UiLabel*)rider)->text_id);
  // 510 characters is the longest narrow text taken. One more still returns true but leaves the
  // old text in place, so the return value alone does not show that the label changed.
  std::string long_text(511, 'x');
  EXPECT_TRUE(loading_label_set_narrow(rider, &r.ui.style, long_text.c_str(), &err));
  EXPECT_EQ("Rider", label_text(rider));  // ignored
  std::string longest(510, 'y');
  EXPECT_TRUE(loading_label_set_narrow(rider, &r.ui.style, longest.c_str(), &err)) << err;
  EXPECT_EQ(longest, label_text(rider));
  ASSERT_TRUE(loading_label_set_number(rider, &r.ui.style, -42, &err)) << err;
  EXPECT_EQ("-42", label_text(rider));
  EXPECT_FALSE(loading_label_set_narrow(map, &r.ui.style, "x", &err));
  EXPECT_EQ(22, err);
  EXPECT_FALSE(loading_label_set_number(rider, nullptr, 1, &err));
  EXPECT_EQ(22, err);

  LoctBuildShape shape;
  shape.rows = {{name_hash("kT_CMNLvNum"), "Lv %d"}, {name_hash("kT_Bad"), "%s"}};
  std::vector<uint8_t> bytes = loct_build(shape);
  int32_t e = 0;
  ASSERT_EQ(1, loct_table_load_bytes(&r.ui.texts, 0, bytes.data(), bytes.size(), &e));
  ASSERT_TRUE(loading_label_set_localized_number(rider, &r.ui.style, &r.ui.texts, "kT_CMNLvNum", 7, &err)) << err;
  EXPECT_EQ("Lv 7", label_text(rider));
  // The text "%s" fails in the formatter with 129 before the label is touched, so "Lv 7" survives.
  EXPECT_FALSE(loading_label_set_localized_number(rider, &r.ui.style, &r.ui.texts, "kT_Bad", 7, &err));
  EXPECT_EQ(129, err);
  EXPECT_EQ("Lv 7", label_text(rider));
  EXPECT_FALSE(loading_label_set_localized_number(map, &r.ui.style, &r.ui.texts, "kT_CMNLvNum", 7, &err));
  EXPECT_EQ(22, err);
  int32_t unload = 0;
  EXPECT_EQ(1, loct_table_unload(&r.ui.texts, 0, nullptr, &unload));
}

TEST(LoadingLabels, ThePercentLabelFollowsTheShownValue) {
  PageRig r;
  ASSERT_NE(r.ui.page, nullptr);
  int err = -1;
  ASSERT_TRUE(loading_page_set_percent(r.ui.page, &r.ui.style, 99.9f, &err)) << err;
  EXPECT_EQ(" 99%", label_text(r.ui.find(LOADING_PERCENT_ELEMENT)));
  ASSERT_TRUE(loading_page_set_percent(r.ui.page, &r.ui.style, 100.0f, &err)) << err;
  EXPECT_EQ("100%", label_text(r.ui.find(LOADING_PERCENT_ELEMENT)));
  EXPECT_TRUE(loading_page_set_percent(nullptr, &r.ui.style, 1.0f, &err));
}

TEST(LoadingWideDraw, SideElementsMoveByTheUncappedMarginOnlyWhileDrawing) {
  struct Case {
    uint32_t w, h;
    // The margin is half the width left over once the height is scaled to 480. For 1280x720 the
    // scale is 1.5, the width becomes 853.33, and (853.33 - 640) / 2 = 106.67. For 3840x1080 the
    // same sum gives 533.33, which shows there is no upper limit.
    float shift;
  } cases[] = {{640, 480, 0.0f}, {1280, 720, 106.66668f}, {3840, 1080, 533.33337f}};
  for (const Case& c : cases) {
    PageRig r;
    ASSERT_NE(r.ui.page, nullptr);
    UiElement* percent = r.ui.find(LOADING_PERCENT_ELEMENT);
    UiElement* side = r.ui.find(0x0EFD5AF4u);
    UiElement* nudged = r.ui.find(0x07AC4687u);
    percent->position[0] = 20.0f;
    side->position[0] = 30.0f;
    nudged->position[0] = 40.0f;
    int err = 0;
    // A full "100%" has no padding spaces, so quad 0 is its first digit. The rider label gets no
    // text and adds no quad, which puts S at index 6 and N at 7.
    ASSERT_TRUE(loading_page_set_percent(r.ui.page, &r.ui.style, 100.0f, &err));
    ASSERT_TRUE(loading_label_set_narrow(side, &r.ui.style, "S", &err));
    ASSERT_TRUE(loading_label_set_narrow(nudged, &r.ui.style, "N", &err));
    r.ui.output(c.w, c.h);
    EXPECT_NEAR(c.shift, loading_wide_margin(r.ui.d()), 1e-3) << c.w;
    r.ui.page->root.flags |= UI_ELEMENT_VISIBLE;
    r.ui.screen->screen()->flags |= UI_SCREEN_DRAWN;
    loading_page_draw_wide(r.ui.screen->screen(), r.ui.d(), &r.ui.text.list);
    ASSERT_FALSE(draw_context_failed(r.ui.d()));
    // In element order: the four glyphs of "100%", the map box's two quads, S and N.
    ASSERT_GE(r.ui.vertex_count(), 4u * 8u) << c.w;
    const FrameVertex* v = r.ui.vertices();
    EXPECT_NEAR(20.0f + c.shift, uirig::glyph_left(v, 0), 1e-2) << c.w;
    EXPECT_NEAR(30.0f + c.shift, uirig::glyph_left(v, 6), 1e-2) << c.w;
    EXPECT_NEAR(40.0f, uirig::glyph_left(v, 7), 1e-2) << c.w;  // not moved
    // Exact equality is intended: the shift may exist only during the draw, or repeated frames
    // would push the elements further out each time.
    EXPECT_EQ(20.0f, percent->position[0]);
    EXPECT_EQ(30.0f, side->position[0]);
    EXPECT_EQ(40.0f, nudged->position[0]);
  }
}

}  // namespace
