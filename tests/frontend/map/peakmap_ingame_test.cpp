#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "frontend/map/peakmap_screen.h"
#include "tests/support/peakmap_screen_rig.h"
#include "ui/core/ui_label.h"

// The run's half of the peak map: the transport view of the in-game peak select with its
// boxes and checks, the goal panels, the peak list's goal checks and the confirmation,
// driven on the view record of a map opened in the real UI manager.
namespace {

using pmrig::Rig;

int g_gameplay = 0;
void* run_gameplay(GameModule*) { return &g_gameplay; }

struct RunRig : Rig {
  PeakMapScreen* m = nullptr;
  UiScreen* s = nullptr;
  std::vector<uint8_t> words;
  ScreenHandlerTable run_handlers = {};
  const ScreenHandlerTable* own_handlers = nullptr;
  RunRig() {
    s = open();
    EXPECT_EQ(manager.error, 0u);
    m = peakmap_screen_of(s);
    // The run's overlays handle their own items: the front-end screen's handler, which
    // refuses the run's map modes, is left out of the menus' focus changes here.
    own_handlers = s->handlers;
    run_handlers = *s->handlers;
    run_handlers.item_event = [](UiScreen*, void*, uint32_t, uint32_t* err) { return *err = 0, 1; };
    s->handlers = &run_handlers;
    link.gameplay_context = run_gameplay;
    mode->map_mode = 2;
    LoctBuildShape shape;
    shape.rows = {{name_hash("kT_CMNNumComplete"), "%u of %u"},
                  {name_hash("kT_CMNGold"), "Gold"},
                  {name_hash("kT_CMNPeakNumGoals"), "Peak %d goals"},
                  {name_hash("kT_cmnRaceCaps"), "RACE"}};
    words = loct_build(shape);
    int32_t e = 0;
    if (loaded) loct_table_unload(&texts, 0, nullptr, &e);
    EXPECT_EQ(1, loct_table_load_bytes(&texts, 0, words.data(), words.size(), &e));
    loaded = true;
    // A fresh career has no places yet.
    for (EventResult& e : base().event_results) e.best_place = -1;
  }
  ~RunRig() {
    // The screen closes as the front end's own again.
    if (s) s->handlers = own_handlers;
    mode->map_mode = 0;
  }
  bool visible(const char* name) {
    UiElement* e = element(s, name);
    EXPECT_NE(e, nullptr) << name;
    return e && (e->flags & UI_ELEMENT_VISIBLE);
  }
  std::string text(const char* name) {
    UiLabel* l = reinterpret_cast<UiLabel*>(element(s, name));
    std::string out;
    for (const uint16_t* c = l && l->text ? l->text : nullptr; c && *c; ++c) out += (char)*c;
    return out;
  }
  uint32_t key(const char* name) { return reinterpret_cast<UiLabel*>(element(s, name))->text_id; }
  CareerBlock& base() { return profile->careers[0][0]; }
};

TEST(PeakMapRun, MapModeTwoShowsABoxPerRealEventAndACheckPerCompletedOne) {
  RunRig r;
  ASSERT_NE(r.m, nullptr);
  PeakMapView* v = &r.m->view;
  PeakMapEventFlags done = {};
  done[2][0][1] = 1;
  done[2][0][3] = 1;  // past the third peak's three races: no box, so no check
  done[1][1][4] = 1;
  uint32_t err = 0;
  struct Case {
    uint32_t peak, group, map_mode;
    uint32_t boxes;
    int checked;  // -1 none
  } cases[] = {{2, 0, 2, 3, 1}, {1, 1, 2, 5, 4}, {0, 2, 2, 0, -1}, {2, 0, 3, 0, -1}, {1, 1, 0, 0, -1}};
  for (const Case& c : cases) {
    ASSERT_EQ(1, peakmap_event_view_show(v, c.peak, c.group, 0, c.map_mode, 0, &done, &err))
        << c.peak << " " << c.group << " " << err;
    for (uint32_t i = 0; i < 8; ++i) {
      char box[16], check[16];
      snprintf(box, sizeof box, "SE_box%u", i);
      snprintf(check, sizeof check, "SE_check%u", i);
      EXPECT_EQ(r.visible(box), i < c.boxes) << c.peak << c.group << c.map_mode << " " << box;
      EXPECT_EQ(r.visible(check), (int)i == c.checked) << c.peak << c.group << c.map_mode << " " << check;
    }
  }
  // The front end's own view shows neither, and the run's modes need the completed flags.
  r.mode->map_mode = 1;
  ASSERT_EQ(1, peakmap_event_view_show_fe(v, 2, 0, 0, &err)) << err;
  EXPECT_FALSE(r.visible("SE_box0"));
  EXPECT_EQ(0, peakmap_event_view_show(v, 2, 0, 0, 2, 0, nullptr, &err));
  EXPECT_EQ(err, 129u);
  EXPECT_EQ(0, peakmap_event_view_show(v, 2, 0, 0, 5, 0, &done, &err));
  EXPECT_EQ(err, 129u);
  EXPECT_EQ(0, peakmap_event_view_show(v, 3, 0, 0, 2, 0, &done, &err));
  EXPECT_EQ(err, 22u);
}

TEST(PeakMapRun, TheConfirmationOffersOnlyOkInStyleOne) {
  RunRig r;
  PeakMapView* v = &r.m->view;
  uint32_t err = 0;
  v->confirm_mode = 1;
  v->confirm_style = 1;
  r.mode->map_view = 0;
  ASSERT_EQ(1, peakmap_confirm_show(v, &err)) << err;
  EXPECT_TRUE(r.visible("ConfirmPopup"));
  EXPECT_TRUE(r.visible("Popup2"));
  EXPECT_FALSE(r.visible("Popup1"));
  EXPECT_FALSE(r.visible("maptab"));
  EXPECT_EQ(r.key("ConfirmMenu_Yes"), name_hash("kT_BTNOK"));
  EXPECT_EQ(r.key("P2_TransportNow"), name_hash("kT_OVRCMNGoPeakNow"));
  EXPECT_FALSE(r.visible("ConfirmMenu_No"));
  EXPECT_NE(r.element(r.s, "ConfirmMenu_No")->flags & UI_ELEMENT_NO_INPUT, 0u);
  // Yes and No otherwise, the No taking input again.
  v->confirm_style = 0;
  r.mode->map_view = 1;
  ASSERT_EQ(1, peakmap_confirm_show(v, &err)) << err;
  EXPECT_EQ(r.key("ConfirmMenu_Yes"), name_hash("kT_CMNYes"));
  EXPECT_EQ(r.key("P2_TransportNow"), name_hash("kT_MAPTransArea"));
  EXPECT_TRUE(r.visible("ConfirmMenu_No"));
  EXPECT_EQ(r.element(r.s, "ConfirmMenu_No")->flags & UI_ELEMENT_NO_INPUT, 0u);
  // Hiding refuses while confirming; without confirm mode the show hides the popup.
  EXPECT_EQ(0, peakmap_confirm_hide(v, &err));
  EXPECT_EQ(err, 129u);
  v->confirm_mode = 0;
  ASSERT_EQ(1, peakmap_confirm_show(v, &err));
  EXPECT_FALSE(r.visible("ConfirmPopup"));
  EXPECT_TRUE(r.visible("maptab"));
  r.mode->map_mode = 1;
  EXPECT_EQ(0, peakmap_confirm_show(v, &err));
  EXPECT_EQ(err, 22u);
}

TEST(PeakMapRun, TheThirdPeaksRacePanelHidesLinesThreeAndFourAndCountsAgainstThree) {
  RunRig r;
  PeakEventTable& t = r.mode->peaks;
  for (uint32_t k = 0; k < 3; ++k) {
    t.rows[8 + k] = {};
    t.rows[8 + k].course = k;  // race results 12 + course
    t.rows[8 + k].kind = 0;
    snprintf(t.rows[8 + k].name, sizeof t.rows[8 + k].name, "Run %u", k);
  }
  t.rows[9].name[0] = 0;
  t.rows[9].kind = 4;  // a rival race: its course name and the race text
  t.rows[9].course = 14;
  r.base().event_results[12].best_place = 1;  // a gold on course 0
  t.rows[10].course = 11;  // no result record for a race there
  uint32_t err = 0;
  UiPage* page = r.m->view.map_page;
  UiPage* tmpl = r.m->view.template_page;
  ASSERT_EQ(1, peakmap_goal_events_show(page, tmpl, &t, &r.base(), &r.texts, 2, 0, &err)) << err;
  EXPECT_EQ(r.text("SPG_Event0"), "Run 0 [Gold]");
  EXPECT_EQ(r.text("SPG_Event1"), "Course 14 RACE");
  EXPECT_EQ(r.text("SPG_Event2"), "Run 2");
  EXPECT_TRUE(r.visible("SPG_Event0check"));
  EXPECT_FALSE(r.visible("SPG_Event2check"));
  for (const char* hidden : {"SPG_Event3", "SPG_Event4", "SPG_Event3box", "SPG_Event4back", "SPG_Event3check"})
    EXPECT_FALSE(r.visible(hidden)) << hidden;
  EXPECT_TRUE(r.visible("SPG_Event2box"));
  EXPECT_EQ(r.text("SPG_EventGoalComp"), "1 of 3");
  EXPECT_EQ(r.key("HelpText"), name_hash("kT_CMNHELPGetMdlRaceRival"));
  // The rival race text belongs to the race panel: in the freestyle panel a nameless
  // kind-4 row has no text.
  t.rows[PEAK_FREESTYLE_FIRST + 10] = t.rows[9];
  EXPECT_EQ(0, peakmap_goal_events_show(page, tmpl, &t, &r.base(), &r.texts, 2, 1, &err));
  EXPECT_EQ(err, 120u);
  // A kind with no text of its own is refused.
  t.rows[10].name[0] = 0;
  t.rows[10].kind = 1;
  EXPECT_EQ(0, peakmap_goal_events_show(page, tmpl, &t, &r.base(), &r.texts, 2, 0, &err));
  EXPECT_EQ(err, 120u);
  t.rows[10].course_named = 1;
  t.rows[10].course = 23;
  EXPECT_EQ(0, peakmap_goal_events_show(page, tmpl, &t, &r.base(), &r.texts, 2, 0, &err));
  EXPECT_EQ(err, 34u);
}

TEST(PeakMapRun, TheGoalCursorPicksTheFreerideOrEarningsPanel) {
  RunRig r;
  PeakEventTable& t = r.mode->peaks;
  PeakMapView* v = &r.m->view;
  const int32_t none[4] = {0, 0, 0, 0}, far_off[4] = {40, 30, 20, 10};
  memcpy(t.challenge_thresholds[0], none, sizeof none);
  memcpy(t.collectable_thresholds[0], far_off, sizeof far_off);
  UiMenu* goals = r.menu(r.s, "SPG_Peak1Goals");
  uint32_t err = 0;
  goals->cursor = 2;
  ASSERT_EQ(1, peakmap_peak_goals_build(v->map_page, v->template_page, &t, &r.data, &r.texts, 0, 1, &err)) << err;
  EXPECT_EQ(r.key("HelpText"), name_hash("kT_CMNHELPGetMdlChallColl"));
  EXPECT_EQ(r.text("SPG_FreerideComp"), "1 of 2");
  EXPECT_TRUE(r.visible("SPG_Challengescheck"));
  EXPECT_FALSE(r.visible("SPG_Collectablescheck"));
  EXPECT_FALSE(r.visible("SPG_ChallengesCurrent"));
  EXPECT_TRUE(r.visible("SPG_CollectablesCurrent"));
  // The panel counts an equal sum as earned, unlike the peak list.
  t.earnings_goal[0] = 500;
  r.base().points_earned = 500;
  goals->cursor = 3;
  ASSERT_EQ(1, peakmap_peak_goals_build(v->map_page, v->template_page, &t, &r.data, &r.texts, 0, 1, &err)) << err;
  EXPECT_EQ(r.key("HelpText"), name_hash("kT_CMNHELPEarnCashEvChalColl"));
  EXPECT_EQ(r.text("SPG_EarningsComp"), "1 of 1");
  EXPECT_TRUE(r.visible("SPG_Earningscheck"));
  EXPECT_TRUE(r.visible("peakgoal check0"));  // the earnings goal's check
  r.base().points_earned = 499;
  ASSERT_EQ(1, peakmap_peak_goals_build(v->map_page, v->template_page, &t, &r.data, &r.texts, 0, 1, &err)) << err;
  EXPECT_EQ(r.text("SPG_EarningsComp"), "0 of 1");
  EXPECT_FALSE(r.visible("SPG_Earningscheck"));
  EXPECT_FALSE(r.visible("peakgoal check0"));
}

TEST(PeakMapRun, ThePeakListsEarningsCheckIsStrictWhileTheGoalStatusIsNot) {
  RunRig r;
  PeakEventTable& t = r.mode->peaks;
  PeakMapView* v = &r.m->view;
  t.earnings_goal[0] = 500;
  r.base().points_earned = 500;
  UiMenu* list = r.menu(r.s, "SP_PeakList");
  uint32_t err = 0;
  list->cursor = 0;
  const uint8_t open[3] = {1, 0, 0};
  ASSERT_EQ(1, peakmap_peak_list_build(v->map_page, v->template_page, &t, &r.data, &r.texts, open, 0, 0, &err))
      << err;
  EXPECT_EQ(r.text("SP_EarningsGoal"), "0 / 1");
  EXPECT_FALSE(r.visible("SP_Earningscheck"));
  int32_t complete = 0;
  ASSERT_EQ(1, peak_goal_status(&t, r.profile, &g_gameplay, 0, 0, 0, 3, &complete, &err));
  EXPECT_EQ(complete, 1);
  EXPECT_EQ(r.key("HelpText"), name_hash("kT_MAPHELPOnPeak"));
  EXPECT_EQ(r.text("SP_InfoLabelTitle"), "Peak 1 goals");
  EXPECT_EQ(r.text("SP_RaceGoal"), "0 / 4");
  EXPECT_FALSE(r.visible("lock1"));
  r.base().points_earned = 501;
  ASSERT_EQ(1, peakmap_peak_list_build(v->map_page, v->template_page, &t, &r.data, &r.texts, open, 0, 0, &err));
  EXPECT_EQ(r.text("SP_EarningsGoal"), "1 / 1");
  EXPECT_TRUE(r.visible("SP_Earningscheck"));
  // Without the run's gameplay the in-game list has nothing to read.
  r.link.gameplay_context = [](GameModule*) -> void* { return nullptr; };
  EXPECT_EQ(0, peakmap_peak_list_build(v->map_page, v->template_page, &t, &r.data, &r.texts, open, 0, 0, &err));
  EXPECT_EQ(err, 19u);
}

TEST(PeakMapRun, TheRefreshShowsTheMapTabUnlessTheEarningsOrTotalsHideIt) {
  RunRig r;
  PeakMapView* v = &r.m->view;
  uint32_t err = 0;
  const char* const tabs[] = {"maptab", "pdamaptab back", "pdabtext1", "pdaps2x", "pdaxba", "pdangca"};
  auto tabs_shown = [&](bool on) {
    for (const char* n : tabs) EXPECT_EQ(r.visible(n), on) << n;
  };
  r.mode->map_view = 1;
  r.mode->map_peak = 0;
  UiMenu* goals = r.menu(r.s, "SPG_Peak1Goals");
  goals->cursor = 1;
  ASSERT_EQ(1, peakmap_panel_refresh(v, &err)) << err;
  tabs_shown(true);
  goals->cursor = 3;
  ASSERT_EQ(1, peakmap_panel_refresh(v, &err)) << err;
  tabs_shown(false);
  EXPECT_TRUE(r.visible("SPG_EarningsGoals"));
  EXPECT_TRUE(r.visible("SPG_InfoBack"));
  // The event view of the run shows the map tab again.
  r.mode->map_view = 2;
  r.mode->map_group = 0;
  ASSERT_EQ(1, peakmap_panel_refresh(v, &err)) << err;
  EXPECT_TRUE(r.visible("maptab"));
  // The front end's update refuses the run's modes.
  EXPECT_EQ(0, peakmap_panel_build(v, &err));
  EXPECT_EQ(err, 129u);
  r.mode->map_mode = 5;
  EXPECT_EQ(0, peakmap_panel_refresh(v, &err));
  EXPECT_EQ(err, 129u);
}

TEST(PeakMapRun, TheRunsViewChangesWorkOnlyInItsModes) {
  RunRig r;
  PeakMapView* v = &r.m->view;
  uint32_t err = 0;
  r.mode->map_peak = 2;
  r.mode->map_group = 0;
  v->confirm_mode = 1;
  ASSERT_EQ(1, peakmap_view_rebuild(v, 2, &err)) << err;
  EXPECT_EQ(r.mode->map_view, 2);
  EXPECT_TRUE(r.visible("SE_box2"));
  EXPECT_FALSE(r.visible("SE_box3"));
  EXPECT_TRUE(r.visible("ConfirmMenu"));
  ASSERT_EQ(1, peakmap_view_enter(v, 1, &err)) << err;
  EXPECT_EQ(r.key("PEAKno"), name_hash("kT_Peak3name"));
  EXPECT_EQ(r.mode->map_view, 1);
  r.mode->map_mode = 1;
  EXPECT_EQ(0, peakmap_view_enter(v, 0, &err));
  EXPECT_EQ(err, 22u);
}

}  // namespace

namespace {

TEST(PeakMapLists, APeakWithEveryGoalKindMetIsCheckedInBothLists) {
  RunRig r;
  PeakEventTable& t = r.mode->peaks;
  PeakMapView* v = &r.m->view;
  // Peak 1's race and freestyle lists end at once; freeride and earnings have no thresholds.
  t.requirements[0][0][0].kind = PEAK_GOAL_LIST_END;
  t.requirements[0][1][0].kind = PEAK_GOAL_LIST_END;
  t.earnings_goal[1] = 1;  // peak 2's races are unmet anyway
  const uint8_t open[3] = {1, 1, 1};
  uint32_t err = 0;
  for (int run = 0; run < 2; ++run) {
    r.mode->map_mode = run ? 2 : 0;
    r.link.gameplay_context = run ? run_gameplay : [](GameModule*) -> void* { return nullptr; };
    ui_element_set_visible(r.element(r.s, "peaklist emptybox1"), 1);
    const int ok = run ? peakmap_peak_list_build(v->map_page, v->template_page, &t, &r.data, &r.texts, open, 0, 0, &err)
                       : peakmap_peak_list_build_fe(v->map_page, v->template_page, &t, &r.data, open, 0, 0, 0, &err);
    ASSERT_EQ(1, ok) << run << " " << err;
    // The front end hides every empty box; the run only those of locked peaks, and then
    // keeps their locks.
    EXPECT_EQ(r.visible("peaklist emptybox1"), run == 1) << run;
    EXPECT_TRUE(r.visible("peaklist check1")) << run;
    EXPECT_FALSE(r.visible("peaklist check2")) << run;
    EXPECT_FALSE(r.visible("peaklist check3")) << run;
    // A race of peak 1 required and not yet placed takes the check away.
    t.requirements[0][0][0] = {0, 0};
    t.requirements[0][0][1].kind = PEAK_GOAL_LIST_END;
    ASSERT_EQ(1, run ? peakmap_peak_list_build(v->map_page, v->template_page, &t, &r.data, &r.texts, open, 0, 0, &err)
                     : peakmap_peak_list_build_fe(v->map_page, v->template_page, &t, &r.data, open, 0, 0, 0, &err));
    EXPECT_FALSE(r.visible("peaklist check1")) << run;
    t.requirements[0][0][0].kind = PEAK_GOAL_LIST_END;
  }
  const uint8_t locked[3] = {1, 0, 1};
  for (const char* n : {"peaklist emptybox2", "lock2", "lock1"}) ui_element_set_visible(r.element(r.s, n), 1);
  ASSERT_EQ(1, peakmap_peak_list_build(v->map_page, v->template_page, &t, &r.data, &r.texts, locked, 0, 0, &err));
  EXPECT_FALSE(r.visible("peaklist emptybox2"));
  EXPECT_TRUE(r.visible("lock2"));
  EXPECT_FALSE(r.visible("lock1"));
}

}  // namespace
