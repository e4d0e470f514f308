/*
 * Checks the career statistics at two levels: the calculations that turn career blocks into rows,
 * platinum counts and target values, and the live screen driven by button presses. The calculation
 * tests build their own blocks and tables. The screen tests use StatsRig, whose open() has to
 * succeed before a button is pressed or a label is read, because those helpers work on the screen
 * it stores. Career blocks are filled before open(), and the expected texts come from the marker
 * names and targets written by the rig's constructor.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "files/gamedata/career_access.h"
#include "frontend/core/fe_peak.h"
#include "game/loop/event_publish.h"
#include "tests/support/lodge_rig.h"

namespace {

using lodgerig::Rig;

// Without a peak flag there are eight race and twelve freestyle rows. Bit 0x2000 takes away two
// race and four freestyle rows, bit 0x1000 three and four, so both together leave 8 - 2 - 3 = 3
// and 12 - 4 - 4 = 4.
TEST(CareerStatsCompute, RowsFollowThePeakFlagsAndOnlyPlatinumCounts) {
  CareerBlock* flags = static_cast<CareerBlock*>(calloc(1, sizeof(CareerBlock)));
  CareerBlock* results = static_cast<CareerBlock*>(calloc(1, sizeof(CareerBlock)));
  // calloc leaves best_place at 0, which counts as platinum, so -1 is written first and just the
  // places set below can count.
  for (EventResult& r : results->event_results) r.best_place = -1;
  const struct {
    uint32_t bits;
    int32_t race, freestyle;
  } cases[] = {{0, 8, 12}, {0x2000, 6, 8}, {0x1000, 5, 8}, {0x3000, 3, 4}};
  for (const auto& c : cases) {
    // The extra 0x40 lies outside the two peak bits and must not change the row counts.
    flags->career_flags = c.bits | 0x40;
    CareerStats st = {};
    ASSERT_EQ(0, carstats_compute(&st, flags, results));
    EXPECT_EQ(c.race, st.race_rows) << c.bits;
    EXPECT_EQ(c.freestyle, st.freestyle_rows) << c.bits;
  }
  // Race row 0 is the peak race of course 14, row 1 course 0's race; freestyle row 0 the
  // jam of course 14, row 1 course 5 by its own kind (1), row 2 course 8 (kind 3).
  career_find_event_record(results, 14, 4)->best_place = 0;
  career_find_event_record(results, 0, 0)->best_place = 1;  // gold: not counted
  career_find_event_record(results, 4, 0)->best_place = 0;  // row 7
  career_find_event_record(results, 15, 4)->best_place = 0;  // row 3, the second peak race
  career_find_event_record(results, 15, 0);  // no race record of its own: null
  career_find_event_record(results, 14, 5)->best_place = 0;
  career_find_event_record(results, 5, 1)->best_place = 0;
  career_find_event_record(results, 8, 3)->best_place = 2;
  CareerStats st = {};
  st.page = 3;
  // The flags still hold 0x3040 from the last case, which lists three race rows; the platinum
  // count takes in rows 3 and 7 all the same.
  ASSERT_EQ(0, carstats_compute(&st, flags, results));
  EXPECT_EQ(0, st.page) << "the record starts clear";
  EXPECT_EQ(3, st.race_platinum);
  // Bit n stands for row n: rows 0, 3 and 7 give 1 + 8 + 128 = 0x89, while the gold in row 1
  // leaves its bit clear.
  EXPECT_EQ(0x89, st.race_mask);
  EXPECT_EQ(2, st.freestyle_platinum);
  // Rows 0 and 1 are platinum; row 2 has place 2, so its bit stays clear.
  EXPECT_EQ(0x3, st.freestyle_mask);
  EXPECT_EQ(22, carstats_compute(&st, nullptr, results));
  free(flags);
  free(results);
}

// Entry i holds i + 1, so a result tells which entry it was read from. Kinds 0 and 4 give the
// entry as it is, kinds 1, 2 and 5 give it times 100. Kind 5 reads three entries past the course
// number: course 14 takes entry 17, which holds 18, and gives 1800. A pair without a target is
// still a success, with -1 as its value; courses 17 and 200 fail with 22.
TEST(CareerStatsCompute, EventTargetsByCourseAndKind) {
  int16_t t[PEAK_EVENT_TARGETS];
  for (int i = 0; i < (int)PEAK_EVENT_TARGETS; ++i) t[i] = (int16_t)(i + 1);
  const struct {
    uint32_t course, kind;
    int32_t rc, out;
  } cases[] = {{3, 0, 0, 4},    {3, 1, 0, 400},   {13, 2, 0, 1400}, {14, 5, 0, 1800}, {16, 5, 0, 2000},
               {15, 4, 0, 16},  {14, 0, 0, -1},   {14, 1, 0, -1},   {2, 7, 0, -1},    {30, 9, 0, -1},
               {17, 0, 22, -1}, {200, 4, 22, -1}};
  for (const auto& c : cases) {
    // 77 is not an expected answer, so it shows that out is written on a refusal too.
    int32_t out = 77;
    EXPECT_EQ(c.rc, event_target_value(t, c.course, c.kind, &out)) << c.course << "/" << c.kind;
    EXPECT_EQ(c.out, out) << c.course << "/" << c.kind;
  }
}

// The three blocks are handed out by the game data and are not freed here, unlike the calloc
// blocks above. screen_ stays null until open() has created the screen.
struct StatsRig : Rig {
  UiScreen* screen_ = nullptr;
  CareerBlock* flags = nullptr;
  CareerBlock* results = nullptr;
  CareerBlock* stats = nullptr;
  CareerStatsScreen* record() { return reinterpret_cast<CareerStatsScreen*>(screen_); }
  StatsRig() {
    int e = 0;
    EXPECT_TRUE(game_data_get_career_pair(data.service, &flags, &results, &stats, &e)) << e;
    // Targets start at 60 so that a figure on screen can be traced to its entry: 74 is entry 14.
    for (uint32_t i = 0; i < PEAK_EVENT_TARGETS; ++i) mode->peaks.event_targets[i] = (int16_t)(60 + i);
    for (uint32_t c = 0; c < GAME_MODULE_COURSES; ++c) snprintf(module->course_display_names[c], 32, "C%u", c);
    for (uint32_t k = 0; k < 8; ++k) {
      snprintf(module->monster_trick_names[k], 100, "T%u", k);
      snprintf(module->monster_trick_texts[k], 100, "Done%u", k);
    }
  }
  // A failed creation reports its error number; a failed activation or show step just gives false,
  // so tests assert on the result before going on.
  bool open() {
    uint32_t err = 0;
    if (!carstats_create(&p->screens[FE_SCREEN_CAREERSTATS], p, &err)) {
      ADD_FAILURE() << err;
      return false;
    }
    screen_ = carstats_as_screen(&p->screens[FE_SCREEN_CAREERSTATS]);
    if (!screen_ || !activate(screen_)) return false;
    int done = 0;
    return screen_->handlers->show_step(screen_, 1, &done, &err) == 1;
  }
  // One input pass with only this button down; the UI sound it gave.
  int32_t press(uint32_t button, int* handled = nullptr) {
    for (auto& entry : port.entries) entry.value = 0;
    port.entries[button].value = 1;
    tap.played.clear();
    int h = 0;
    uint32_t err = 0;
    EXPECT_EQ(1, screen_->handlers->input_pre(&input, screen_, &h, &err)) << err;
    port.entries[button].value = 0;
    if (handled) *handled = h;
    // -1 means no sound or more than one. A result of 0 is a sound number that was really played,
    // as on the riders best page.
    return tap.played.size() == 1 ? (int32_t)tap.played[0] : -1;
  }
  std::string shown(const char* name) { return Rig::shown(screen_, name); }
  bool visible(const char* name) { return Rig::visible(screen_, name); }
};

TEST(CareerStatsScreen, BothPeaksLockedShowThreeRacesAndFourJamsWithoutArrows) {
  StatsRig rig;
  ASSERT_TRUE(rig.started);
  rig.flags->career_flags |= 0x3000;
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(3, rig.record()->stats.race_rows);
  EXPECT_TRUE(rig.visible("highlights"));
  EXPECT_FALSE(rig.visible("race_platinum"));
  EXPECT_EQ(1, rig.press(uiwidget::BTN_RIGHT)) << "a page turn sounds 1";
  EXPECT_EQ(1, rig.record()->stats.page);
  EXPECT_TRUE(rig.visible("race_platinum"));
  EXPECT_TRUE(rig.visible("horizontal dash"));
  EXPECT_FALSE(rig.visible("race_arrowup"));
  EXPECT_FALSE(rig.visible("race_arrowdown"));
  EXPECT_EQ("0 / 3", rig.shown("race_medals"));
  for (uint32_t i = 0; i < 5; ++i)
    EXPECT_EQ(i < 3, rig.visible(lodgerig::numbered("race_track%u", i).c_str())) << i;
  EXPECT_EQ("C14 Race", rig.shown("race_track0"));
  EXPECT_EQ("C0", rig.shown("race_track1"));
  EXPECT_EQ("1", rig.shown("race_peakNum0"));
  const char* time = nullptr;
  GameOptions* options = nullptr;
  int e = 0;
  ASSERT_TRUE(game_data_get_options(rig.data.service, &options, &e));
  // Course 14 reads entry 14, so the value is 60 + 14 = 74, formatted with the game's own options
  // instead of a fixed text.
  ASSERT_EQ(0, fe_format_time(rig.mode, options, 60 + 14, &time));
  EXPECT_EQ(time, rig.shown("time0")) << "the peak race's target time";
  EXPECT_EQ(4, rig.press(uiwidget::BTN_DOWN)) << "three rows do not scroll";
  // Freestyle: the jam of course 14 takes target entry 17 in points.
  EXPECT_EQ(1, rig.press(uiwidget::BTN_RIGHT));
  EXPECT_EQ("0 / 4", rig.shown("fs_medals"));
  EXPECT_EQ("C14 Jam", rig.shown("fs_track0"));
  // Entry 17 is course 14 plus three: (60 + 17) * 100 = 7700 points.
  EXPECT_EQ(std::to_string((60 + 17) * 100), rig.shown("fs_points0"));
  EXPECT_EQ(std::to_string((60 + 5) * 100), rig.shown("fs_points1")) << "course 5 by its own kind";
  EXPECT_FALSE(rig.visible("fs_track4"));
  EXPECT_FALSE(rig.visible("fs_arrowdown"));
}

TEST(CareerStatsScreen, PagesTurnBothWaysAndScrollWithinTheirRows) {
  StatsRig rig;
  ASSERT_TRUE(rig.started);
  rig.flags->career_flags &= ~0x3000u;
  ASSERT_TRUE(rig.open());
  int handled = 0;
  // Pages run from 0 to 3 and wrap: left from 0 reaches 3, and right from 3 returns to 0.
  EXPECT_EQ(1, rig.press(uiwidget::BTN_LEFT, &handled));
  EXPECT_EQ(1, handled);
  EXPECT_EQ(3, rig.record()->stats.page) << "left of the highlights is riders best";
  // This page does not scroll: up gives sound 0 and stays unhandled, where the scrolling pages
  // give 2 for a step and 4 at a limit.
  EXPECT_EQ(0, rig.press(uiwidget::BTN_UP, &handled));
  EXPECT_EQ(0, handled);
  EXPECT_EQ(0, rig.press(uiwidget::BTN_DOWN));
  EXPECT_EQ(1, rig.press(uiwidget::BTN_RIGHT));
  EXPECT_EQ(0, rig.record()->stats.page);
  // The highlights scroll to offset 21, which shows the last trick's three levels.
  EXPECT_EQ(4, rig.press(uiwidget::BTN_UP)) << "already at the top";
  // Eight tricks of three levels make 24 rows with three in view, so the last offset is 24 - 3 =
  // 21.
  for (int i = 0; i < 21; ++i) ASSERT_EQ(2, rig.press(uiwidget::BTN_DOWN)) << i;
  EXPECT_EQ(21, rig.record()->stats.highlight_offset);
  EXPECT_EQ(4, rig.press(uiwidget::BTN_DOWN));
  EXPECT_EQ(name_hash("kT_CMNDoXCombo1"), Rig::key(rig.screen_, "hl1"));
  EXPECT_EQ(name_hash("kT_CMNDoXCombo3"), Rig::key(rig.screen_, "hl3"));
  EXPECT_EQ("T7 Monster Trick", rig.shown("hlsec1"));
  EXPECT_TRUE(rig.visible("HL_arrowup"));
  EXPECT_FALSE(rig.visible("HL_arrowdown"));
  // The race page of eight rows scrolls by up to three.
  rig.record()->stats.page = 1;
  // Eight rows in five slots allow 8 - 5 = 3 steps. Slot 4 then shows row 3 + 4 = 7, which is
  // course 4.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(2, rig.press(uiwidget::BTN_DOWN)) << i;
  EXPECT_EQ(4, rig.press(uiwidget::BTN_DOWN));
  EXPECT_EQ("C4", rig.shown("race_track4")) << "rows 3..7";
  EXPECT_EQ("3", rig.shown("race_peakNum4"));
}

TEST(CareerStatsScreen, HighlightsCheckTheGoalLevelsOfTheStatisticsBlock) {
  StatsRig rig;
  ASSERT_TRUE(rig.started);
  // Level 2 of trick 0 ticks the first two rows and leaves the third open. The level of trick 7
  // lies below the rows in view.
  int8_t levels[8] = {2, 0, 0, 0, 0, 0, 0, 3};
  memcpy(career_award_levels(rig.stats), levels, sizeof levels);
  ASSERT_TRUE(rig.open());
  EXPECT_EQ(name_hash("kT_STATStayOnRail1"), Rig::key(rig.screen_, "hl1"));
  EXPECT_TRUE(rig.visible("checkmark1"));
  EXPECT_FALSE(rig.visible("checkbox1"));
  EXPECT_TRUE(rig.visible("checkmark2"));
  EXPECT_FALSE(rig.visible("checkmark3")) << "level 3 of trick 0 is not reached";
  EXPECT_TRUE(rig.visible("checkbox3"));
  EXPECT_EQ("Done0", rig.shown("hlsec1a"));
  // A level not yet reached shows a general unlock line in place of the trick's own text.
  EXPECT_EQ(name_hash("kT_FEUnlockMonsterTrick"), Rig::key(rig.screen_, "hlsec3a"));
  EXPECT_FALSE(rig.visible("HL_arrowup"));
  EXPECT_TRUE(rig.visible("HL_arrowdown"));
}

TEST(CareerStatsScreen, RidersBestFormatsTheFeatsAndTheirCourses) {
  StatsRig rig;
  ASSERT_TRUE(rig.started);
  *career_record(rig.stats, 7) = 1234;       // word 12: the long rail
  *career_record_course(rig.stats, 7) = 30;  // past the table: the last name
  *career_record(rig.stats, 6) = 9;          // word 10: hand plants
  *career_record_course(rig.stats, 6) = 3;
  *career_record(rig.stats, 5) = 0;  // word 8: no best combo
  ASSERT_TRUE(rig.open());
  rig.press(uiwidget::BTN_LEFT);
  // The stored number counts hundredths: 1234 is 12.34, shown with one decimal.
  EXPECT_EQ("12.3 m.", rig.shown("longrail"));
  // The rig names the courses C0 to C22, so course 30 ends up at C22.
  EXPECT_EQ("[C22]", rig.shown("longrail_event"));
  EXPECT_EQ("9 sec.", rig.shown("handplants"));
  EXPECT_EQ("[C3]", rig.shown("handplants_event"));
  // A feat this test never writes is shown as missing, and so is the stored 0 of the best combo.
  EXPECT_EQ("-", rig.shown("ko"));
  EXPECT_EQ("- - -", rig.shown("ko_event"));
  EXPECT_EQ("-", rig.shown("favoriteEvent"));
  EXPECT_EQ(name_hash("kT_ovrcmnBestCombo"), Rig::key(rig.screen_, "favoriteEvent_label"));
}

}  // namespace
