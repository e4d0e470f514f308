#include "frontend/map/peakmap_view.h"

#include <stdio.h>
#include <string.h>

#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/fe_peak_labels.h"
#include "frontend/map/map_screen_common.h"
#include "game/loop/event_mode.h"
#include "host/common/name_hash.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"

using femap::fail;
using femap::find;

namespace {

const float kHighlight[4] = {1.0f, 0.8901961f, 0.1647059f, 0.0352941f};
const float kGroupColour[4] = {1.0f, 0.8705882f, 0.5176471f, 0.1333333f};

const char* const kPaths[PEAK_COUNT][6] = {
    {"abc1path", "ass1path", "ara1path", "aba1path", "bra0path", "bhp1path"},
    {"cra3path", "cba2path", "chp2path", "dbc2path", "dss2path", "dra4path"},
    {"ebc3path", "eba3path", "ehp3path", "era5path", "ess3path", nullptr},
};
// Route highlights of (peak, race or freestyle).
const char* const kRoutes[PEAK_COUNT][2][3] = {
    {{"abc1path", "ara1path", "bra0path"}, {"abc1path", "ass1path", nullptr}},
    {{"dbc2path", "dra4path", nullptr}, {"dbc2path", "dss2path", nullptr}},
    {{"ebc3path", "era5path", nullptr}, {"ebc3path", "ess3path", nullptr}},
};
const char* const kGroupNames[PEAKMAP_GROUPS] = {"Race", "Freestyle", "Freeride"};
const char* const kGoalNames[PEAK_GOAL_KINDS] = {"RaceGoal", "FreestyleGoal", "FreerideGoal", "EarningsGoal"};
const char* const kSpecialTexts[6] = {"kT_EventPk1Race", "kT_EventPk2Race", "kT_EventAllPeakRace",
                                      "kT_EventPk1Jam",  "kT_EventPk2Jam",  "kT_EventAllPeakJam"};

void colour(UiElement* e, const float c[4]) {
  if (e) ui_element_set_color(e, c[0], c[1], c[2], c[3]);
}

void show_t(UiPage* tmpl, const char* name, int on) {
  if (UiElement* e = peakmap_find_template_element(tmpl, name)) ui_element_set_visible(e, on);
}

void show_tf(UiPage* tmpl, const char* format, uint32_t n, int on) {
  char name[48];
  snprintf(name, sizeof name, format, n);
  show_t(tmpl, name, on);
}

UiElement* findf(UiPage* page, const char* format, uint32_t a, uint32_t b = 0) {
  char name[48];
  snprintf(name, sizeof name, format, a, b);
  return find(page, name);
}

UiMenu* menu_of(UiPage* page, const char* name, int* wrong) {
  *wrong = 0;
  UiElement* e = find(page, name);
  if (!e) return nullptr;
  if (!ui_is_menu(e)) {
    *wrong = 1;
    return nullptr;
  }
  return reinterpret_cast<UiMenu*>(e);
}

// The cursor of a menu: 0 when the menu is missing, 22 (as -1) when it is no menu.
int32_t cursor_of(UiPage* page, const char* name) {
  int wrong = 0;
  UiMenu* m = menu_of(page, name, &wrong);
  if (wrong) return -1;
  return m ? m->cursor : 0;
}

int set_key(UiPage* page, const char* name, const char* key, uint32_t* err) {
  return peakmap_label_set_key(find(page, name), key, err);
}

const char* course_name(const PeakEventTable* t, uint32_t course) {
  return course < PEAK_COURSE_NAMES ? t->course_names[course] : nullptr;
}

int careers(GameDataService* data, CareerBlock** kind, CareerBlock** base, uint32_t* err) {
  int ge = 0;
  if (!game_data_get_current_career(data, kind, base, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  return 1;
}

int set_title(UiPage* page, const PeakEventTable* t, const PeakEventRow* row, const char* label, uint32_t* err) {
  if (row->course_named) {
    const char* name = course_name(t, row->course);
    if (!name || row->course > 22) return fail(err, 22);
    return peakmap_label_set_ascii(page, label, name, err);
  }
  if (row->name[0]) {
    char own[33];
    snprintf(own, sizeof own, "%.32s", row->name);
    return peakmap_label_set_ascii(page, label, own, err);
  }
  if (row->kind == 4) {
    const char* name = course_name(t, row->course);
    if (!name) return fail(err, 22);
    return peakmap_label_set_ascii(page, label, name, err);
  }
  if (row->kind >= 6 && row->kind <= 11) return set_key(page, label, kSpecialTexts[row->kind - 6], err);
  return fail(err, 120);
}

}  // namespace

uint32_t peakmap_group_size(uint32_t group) { return group == 0 ? 4 : group == 1 ? 5 : group == 2 ? 8 : 0; }

const PeakEventRow* peakmap_row(const PeakEventTable* t, uint32_t peak, uint32_t group, uint32_t k) {
  if (!t || peak >= PEAK_COUNT || k >= peakmap_group_size(group)) return nullptr;
  const uint32_t first = group == 0 ? 4 * peak : group == 1 ? PEAK_FREESTYLE_FIRST + 5 * peak
                                                            : PEAK_FREERIDE_FIRST + 8 * peak;
  return &t->rows[first + k];
}

int peakmap_highlight_group(UiPage* page, const PeakEventTable* t, uint32_t peak, const char* location,
                            uint32_t* err) {
  if (err) *err = 0;
  if (!page || !t || !location) return fail(err, 22);
  if (!find(page, location) && location[0]) {
    for (uint32_t p = 0; p < PEAK_COUNT; ++p) {
      static const char* const kGroupSuffix[3] = {"racegroup", "fsgroup", "freeridegroup"};
      static const char* const kPathSuffix[2] = {"race", "fs"};
      char name[48];
      int group = -1, path = -1;
      for (int g = 0; g < 3 && group < 0; ++g) {
        snprintf(name, sizeof name, "peak%u%s", p + 1, kGroupSuffix[g]);
        if (!strcmp(name, location)) group = g;
      }
      for (int g = 0; g < 2 && group < 0 && path < 0; ++g) {
        snprintf(name, sizeof name, "peak%u%spath", p + 1, kPathSuffix[g]);
        if (!strcmp(name, location)) path = g;
      }
      if (group < 0 && path < 0) continue;
      for (const char* e : kPaths[p])
        if (e) colour(find(page, e), group == 2 ? kHighlight : kGroupColour);
      if (path >= 0) {
        for (const char* e : kRoutes[p][path])
          if (e) colour(find(page, e), kHighlight);
      } else if (group < 2) {
        const uint32_t rows = group == 0 ? (p == 2 ? 2 : 3) : 4;
        for (uint32_t k = 0; k < rows; ++k)
          colour(find(page, peakmap_row(t, p, (uint32_t)group, k)->location), kHighlight);
      }
      return 1;
    }
  }
  if (peak >= PEAK_COUNT) return 1;
  for (const char* e : kPaths[peak])
    if (e) colour(find(page, e), !strcmp(e, location) ? kHighlight : kGroupColour);
  return 1;
}

int peakmap_colour_peaks(UiPage* page, const uint8_t peak_open[PEAK_COUNT], const uint8_t goal_open[PEAK_GOAL_KINDS],
                         uint32_t map_mode, uint32_t* err) {
  if (err) *err = 0;
  if (!page || !peak_open || !goal_open) return fail(err, 22);
  for (int p = 2; p >= 0; --p) peakmap_mark_element(findf(page, "Peak%u", (uint32_t)p + 1), peak_open[p] != 0);
  peakmap_mark_element(find(page, "Mountain"), 0);
  for (uint32_t p = 1; p <= PEAK_COUNT; ++p)
    for (uint32_t g = 0; g < PEAK_GOAL_KINDS; ++g) {
      char name[32];
      snprintf(name, sizeof name, "Peak%u%s", p, kGoalNames[g]);
      UiElement* e = find(page, name);
      if (!e) return fail(err, 22);
      peakmap_mark_element(e, goal_open[g] != 0);
      if (map_mode <= 1 && g >= 2) {
        femap::set_no_input(e, 1);
        ui_element_set_visible(e, 0);
      }
    }
  return 1;
}

int peakmap_maptab_set(UiPage* page, uint32_t* toggle, uint32_t value, uint32_t* err) {
  if (err) *err = 0;
  if (!toggle) return fail(err, 22);
  *toggle = value;
  return set_key(page, "maptab text", *toggle ? "kT_BTNShowMap" : "kT_BTNShowInfo", err);
}

int peakmap_view_reset(UiPage* page, int32_t* view_field, uint32_t* toggle, uint32_t view, uint32_t* err) {
  if (err) *err = 0;
  if (!page || !view_field || !toggle || view > 2) return fail(err, 22);
  if (!peakmap_maptab_set(page, toggle, 0, err)) return 0;
  *view_field = (int32_t)view;
  const char* fixed[] = {"SP_PeakList", "SPG_Peak1Goals", "SPG_Peak2Goals", "SPG_Peak3Goals", "ConfirmMenu"};
  auto off = [&](UiElement* e) {
    if (!e) return 1;
    if (!ui_element_set_active(e, 0, err)) return 0;
    ui_element_set_visible(e, 0);
    return 1;
  };
  for (const char* n : fixed)
    if (!off(find(page, n))) return 0;
  for (uint32_t p = 1; p <= PEAK_COUNT; ++p)
    for (const char* g : kGroupNames) {
      char name[40];
      snprintf(name, sizeof name, "Peak%u%sLocations", p, g);
      if (!off(find(page, name))) return 0;
    }
  return 1;
}

int peakmap_view_focus(UiPage* page, uint32_t view, uint32_t peak, uint32_t group, uint32_t map_mode,
                       int32_t confirm_mode, uint32_t confirm_style, uint32_t* err) {
  if (err) *err = 0;
  if (!page || view > 2) return fail(err, 22);
  if (confirm_mode) {
    femap::show(page, "Locks", 0);
    UiElement* menu = find(page, "ConfirmMenu");
    UiElement* no = find(page, "ConfirmMenu_No");
    if (!menu || !no) return fail(err, 22);
    if (!ui_element_set_active(menu, 1, err)) return 0;
    ui_element_set_visible(menu, 1);
    ui_element_set_visible(no, confirm_style != 1);
    femap::set_no_input(no, confirm_style == 1);
  } else {
    UiElement* m = nullptr;
    if (view == 0) {
      m = find(page, "SP_PeakList");
    } else if (view == 1) {
      m = findf(page, "SPG_Peak%uGoals", peak + 1);
      if (!m) m = find(page, "SPG_Peak3Goals");
    } else if (peak <= 2 && group <= 2) {
      char name[40];
      snprintf(name, sizeof name, "Peak%u%sLocations", peak + 1, kGroupNames[group]);
      m = find(page, name);
    }
    if (m) {
      m->flags |= UI_ELEMENT_OPTION1;
      ui_element_set_visible(m, 1);
      if (!ui_element_set_active(m, 1, err)) return 0;
    }
  }
  if (map_mode <= 1) {
    static const char* const kTitles[3] = {"kT_240SelectPeak", "kT_FEHelpSelectMode", "kT_240SelectEvent"};
    if (!set_key(page, "title_title", kTitles[view], err)) return 0;
  }
  return 1;
}

int peakmap_event_lists_build(UiPage* page, const PeakEventTable* t, const CareerBlock* kind_block,
                              CareerBlock* base_block, uint32_t map_mode, PeakMapAvailability* flags,
                              uint32_t* err) {
  if (err) *err = 0;
  if (!page || !t || !flags) return fail(err, 22);
  for (uint32_t p = 0; p < PEAK_COUNT; ++p)
    for (uint32_t g = 0; g < PEAKMAP_GROUPS; ++g)
      for (uint32_t k = 0; k < peakmap_group_size(g); ++k) {
        const PeakEventRow* row = peakmap_row(t, p, g, k);
        if (g < 2) {
          int32_t done = 0;
          if (const int rc = peak_event_completed(kind_block, base_block, row, p, &done))
            return fail(err, (uint32_t)rc);
          flags->event_completed[p][g][k] = done != 0;
        }
        char name[40];
        snprintf(name, sizeof name, "Peak%u%sLoc%u", p + 1, kGroupNames[g], k);
        UiElement* label = find(page, name);
        if (map_mode <= 1 && row->hidden) {
          flags->event_open[p][g][k] = 0;
          if (label) {
            ui_element_set_visible(label, 0);
            femap::set_no_input(label, 1);
          } else if (row->course != PEAK_COURSE_EMPTY) {
            return fail(err, 22);
          }
        } else {
          int32_t locked = 0;
          if (const int rc = peak_event_locked(kind_block, map_mode, row->kind, p, &locked))
            return fail(err, (uint32_t)rc);
          flags->event_open[p][g][k] = locked == 0;
        }
        if (row->course == PEAK_COURSE_EMPTY) {
          femap::set_no_input(label, 1);
          continue;
        }
        if (!label || !ui_is_label(label)) return fail(err, 22);
        peakmap_mark_element(label, flags->event_open[p][g][k]);
        if (!set_title(page, t, row, name, err)) return 0;
      }
  peakmap_mark_element(find(page, "ConfirmMenu_Yes"), 1);
  peakmap_mark_element(find(page, "ConfirmMenu_No"), 1);
  return 1;
}

int peakmap_peak_goals_show(UiPage* page, UiPage* tmpl, const PeakEventTable* t, GameDataService* data, uint32_t peak,
                            uint32_t view, uint32_t map_mode, uint32_t* err) {
  if (err) *err = 0;
  if (!page || !tmpl || !t || !data) return fail(err, 22);
  if (map_mode >= 2) return fail(err, 129);
  for (int i = 3; i >= 0; --i) show_tf(tmpl, "peakgoal emptybox%u", (uint32_t)i, 0);
  show_t(tmpl, "PEAKno", 1);
  show_t(tmpl, map_mode == 1 ? "pdaPEAKno back" : "fePEAKno back", 1);
  static const char* const kNames[3] = {"kT_Peak1name", "kT_Peak2name", "kT_Peak3name"};
  if (peak < PEAK_COUNT && !set_key(page, "PEAKno", kNames[peak], err)) return 0;
  int ge = 0;
  if (!game_data_career_ready(data, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  char name[32];
  snprintf(name, sizeof name, "SPG_Peak%uGoals", peak + 1);
  const int32_t goal = cursor_of(page, name);
  if (goal < 0) return fail(err, 22);
  if (view == 1) {
    static const char* const kSuffix[3] = {"racegroup", "fsgroup", "freeridegroup"};
    snprintf(name, sizeof name, "peak%u%s", peak + 1, kSuffix[goal <= 1 ? goal : 2]);
    if (!peakmap_highlight_group(page, t, peak, name, err)) return 0;
  }
  for (int i = 3; i >= 0; --i) show_tf(tmpl, "peakgoal check%u", (uint32_t)i, 0);
  return set_key(page, "HelpText", "kT_FEChooseModeSelEvent", err);
}

int peakmap_game_info_show(UiPage* page, UiPage* tmpl, const PeakEventTable* t, const CareerBlock* kind_block,
                           CareerBlock* base_block, uint32_t* err) {
  if (err) *err = 0;
  GameInfoTotals totals = {};
  if (const int rc = peak_game_totals(t, kind_block, base_block, &totals)) return fail(err, (uint32_t)rc);
  show_t(tmpl, "SP_GameInfo", 1);
  show_t(tmpl, "SP_Info", 0);
  if (!set_key(page, "SP_GameStat1Label", "kT_MAPGoldColon", err) ||
      !set_key(page, "SP_GameStat2Label", "kT_MAPRivalChalColon", err) ||
      !set_key(page, "SP_GameStat5Label", "kT_MAPCareerHighColon", err))
    return 0;
  const uint32_t stats[5][2] = {{totals.golds, 14},
                                {totals.medalled, 12},
                                {totals.challenges_done, totals.challenge_total},
                                {totals.collected, totals.collectable_total},
                                {totals.career_high_sum, 24}};
  for (uint32_t i = 0; i < 5; ++i) {
    char name[24], text[128];
    snprintf(name, sizeof name, "SP_GameStat%u", i + 1);
    snprintf(text, sizeof text, "%d / %d", (int)stats[i][0], (int)stats[i][1]);
    if (!peakmap_label_set_ascii(page, name, text, err)) return 0;
    show_tf(tmpl, "SP_GameStat%ucheck", i + 1, stats[i][0] >= stats[i][1]);
  }
  char text[16];
  snprintf(text, sizeof text, "%d%%", (int)peak_game_percent(&totals));
  return peakmap_label_set_ascii(page, "SP_GameComplete", text, err);
}

int peakmap_peak_list_build_fe(UiPage* page, UiPage* tmpl, const PeakEventTable* t, GameDataService* data,
                               const uint8_t peak_open[PEAK_COUNT], uint32_t view, uint32_t map_mode, uint32_t art_flag,
                               uint32_t* err) {
  if (err) *err = 0;
  if (!page || !tmpl || !t || !data || !peak_open) return fail(err, 22);
  if (map_mode >= 2) return fail(err, 129);
  for (const char* n : {"SP_PeakList Art", "phl", "Locks"}) show_t(tmpl, n, !art_flag);
  for (const char* n : {"peaklistcheck0", "peaklist emptybox0", "lock0"}) show_t(tmpl, n, 0);
  UiElement* mountain = find(page, "Mountain");
  if (!mountain) return fail(err, 22);
  femap::set_no_input(mountain, 1);
  ui_element_set_visible(mountain, 0);
  for (const char* n : {"PEAKno", "pdaPEAKno back", "fePEAKno back"}) show_t(tmpl, n, 0);
  for (uint32_t p = 1; p <= PEAK_COUNT; ++p) {
    if (view != 0 || peak_open[p - 1]) show_tf(tmpl, "lock%u", p, 0);
    show_tf(tmpl, "peaklist emptybox%u", p, 0);
  }
  UiElement* help = find(page, "HelpText");
  if (!help) return fail(err, 22);
  ui_element_set_visible(help, 0);
  int wrong = 0;
  UiMenu* list = menu_of(page, "SP_PeakList", &wrong);
  if (wrong) return fail(err, 22);
  if (!list || !ui_menu_current_row(list)) return 1;
  const uint32_t item = list->cursor;
  if (item > 2) {
    CareerBlock* kind = nullptr;
    CareerBlock* base = nullptr;
    if (!careers(data, &kind, &base, err)) return 0;
    return peakmap_game_info_show(page, tmpl, t, kind, base, err);
  }
  show_t(tmpl, "SP_GameInfo", 0);
  ui_element_set_visible(help, 1);
  const char* key = peak_open[item] ? "kT_FEChoosePeakSelMode"
                    : item == 1     ? "kT_10HELPUnlockPeak2"
                                    : "kT_10HELPUnlockPeak3";
  return peakmap_label_set_key(help, key, err);
}

int peakmap_event_info_show(UiPage* page, UiPage* tmpl, const LocTextSet* texts, uint32_t group,
                            const EventDetail* d, uint32_t* err) {
  if (err) *err = 0;
  if (!page || !tmpl || !texts || !d || group > 2) return fail(err, 22);
  char text[128];
  if (group == 2) {
    if (!set_key(page, "SE_Data1Label", "kT_MAPCollectibles", err)) return 0;
    snprintf(text, sizeof text, "%d / %d", (int)d->collected, (int)d->collectable_total);
    if (!peakmap_label_set_ascii(page, "SE_Data1", text, err)) return 0;
    if (!set_key(page, "SE_Data2Label", "kT_MAPBigChallenges", err)) return 0;
    if (d->challenge_count == 0) {
      snprintf(text, sizeof text, "N/A");
    } else {
      snprintf(text, sizeof text, "%d / %d", (int)d->challenges_done, (int)d->challenge_count);
    }
    return peakmap_label_set_ascii(page, "SE_Data2", text, err);
  }
  show_t(tmpl, "SE_Data1Label", 1);
  show_t(tmpl, "SE_Data1", 1);
  if (!set_key(page, "SE_Data1Label", "kT_MAPMedal", err)) return 0;
  if (d->medal == -1) {
    if (!set_key(page, "SE_Data1", "kT_CMNNoMedal", err)) return 0;
  } else {
    const char* key = d->medal == 1   ? "kT_CMNGold"
                      : d->medal == 2 ? "kT_CMNSilver"
                      : d->medal == 3 ? "kT_CMNBronze"
                                      : "kT_CMNPlatinum";
    if (!peakmap_label_format(page, texts, "SE_Data1", key, nullptr, nullptr, err)) return 0;
  }
  if (!set_key(page, "SE_Data2Label", group == 1 ? "kT_CMNTopScore" : "kT_CMNTopTime", err)) return 0;
  if (d->best == 0) return peakmap_label_set_ascii(page, "SE_Data2", "-", err);
  if (group == 1) {
    snprintf(text, sizeof text, "%d", (int)d->best);
    return peakmap_label_set_ascii(page, "SE_Data2", text, err);
  }
  if (!d->time_text) return fail(err, 22);
  return peakmap_label_set_ascii(page, "SE_Data2", d->time_text, err);
}

int peakmap_event_view_show_fe(PeakMapView* v, uint32_t peak, uint32_t group, uint32_t picture_flag, uint32_t* err) {
  if (err) *err = 0;
  if (!v || peak > 2 || group > 2 || !v->map_page || !v->template_page || !v->table || !v->data || !v->mode ||
      !v->texts)
    return fail(err, 22);
  if (v->mode->map_mode > 1) return fail(err, 129);
  UiPage* page = v->map_page;
  UiPage* tmpl = v->template_page;
  UiElement* help = find(page, "HelpText");
  if (!help) return fail(err, 22);
  if (picture_flag == 2) ui_element_set_visible(help, 1);
  CareerBlock* kind = nullptr;
  CareerBlock* base = nullptr;
  if (!careers(v->data, &kind, &base, err)) return 0;
  show_t(tmpl, "Peak Locations Art", !v->art_flag);
  show_t(tmpl, "ehl", !v->art_flag);
  if (picture_flag == 2) {
    show_t(tmpl, "PEAKno", 1);
    show_t(tmpl, v->mode->map_mode != 0 ? "pdaPEAKno back" : "fePEAKno back", 1);
  }
  char name[40];
  snprintf(name, sizeof name, "Peak%u%sLocations", peak + 1, kGroupNames[group]);
  int wrong = 0;
  UiMenu* menu = menu_of(page, name, &wrong);
  if (!menu || menu->cursor >= peakmap_group_size(group)) return fail(err, 22);
  const uint32_t k = menu->cursor;
  const PeakEventRow* row = peakmap_row(v->table, peak, group, k);
  for (uint32_t i = 0; i < PEAKMAP_POSITIONS; ++i) {
    // The boxes and checks belong to the in-game transport view (map mode 2).
    show_tf(tmpl, "SE_check%u", i, 0);
    show_tf(tmpl, "SE_box%u", i, 0);
  }
  if (row->course > 21) return fail(err, 22);
  if (!peakmap_label_set_ascii(page, "SE_Run", course_name(v->table, row->course), err)) return 0;
  const bool station = row->course >= 17 && row->course <= 21;
  const bool open = v->flags.event_open[peak][group][k] != 0;
  if (picture_flag == 2 && station) {
    if (!peakmap_label_set_key(help, "kT_CMNHELPStations", err)) return 0;
  } else if (picture_flag == 2 && row->help[0]) {
    if (!peakmap_label_set_key(help, row->help, err)) return 0;
  } else if (open || (row->kind != 4 && row->kind != 5 && (row->kind < 6 || row->kind > 11))) {
    if (!peakmap_label_set_key(help, "kT_HELPChalAvail", err)) return 0;
  } else if (row->kind == 5) {
    if (!peakmap_label_set_key(help, "kT_HELPLockCompFree", err)) return 0;
  } else if (row->kind == 4) {
    if (!peakmap_label_set_key(help, "kT_HELPLockCompRace", err)) return 0;
  } else if (!peakmap_locked_event_help(page, v->texts, course_name(v->table, row->course), row->kind >= 9, err)) {
    return 0;
  }
  UiElement* plate = find(page, "PEAKno");
  UiElement* event = find(page, "SE_Event");
  uint32_t kind_id = row->kind == FE_KIND_FREE_RIDE ? peak_event_default_kind(row->course) : row->kind;
  if (station || kind_id == FE_KIND_FREE_RIDE) {
    if (!peakmap_label_set_key(event, "kT_CMNStateFreeRide", err) ||
        !peakmap_label_set_key(plate, "kT_CMNStateFreeRide", err))
      return 0;
  } else if (kind_id <= 3) {
    static const char* const kKinds[4] = {"kT_cmnRaceCaps", "kT_cmnSlopeCaps", "kT_CMNSuperpipe", "kT_cmnBigAirCaps"};
    if (!peakmap_label_set_key(event, kKinds[kind_id], err) || !peakmap_label_set_key(plate, kKinds[kind_id], err))
      return 0;
  } else {
    const char* key = kind_id <= 5 ? "kT_TITLERivalChallenge" : kind_id <= 8 ? "kT_MAPChal10" : "kT_MAPChal9";
    if (!peakmap_label_set_key(event, key, err)) return 0;
    if (plate && !peakmap_label_set_ascii(page, "PEAKno", "Rival", err)) return 0;
  }
  if (picture_flag == 2 && !peakmap_highlight_group(page, v->table, peak, row->location, err)) return 0;
  EventDetail detail = {};
  if (!peak_event_detail(v->data, v->mode, v->table, kind, base, row, group, &detail, err)) return 0;
  return peakmap_event_info_show(page, tmpl, v->texts, group, &detail, err);
}

int peakmap_panel_build(PeakMapView* v, uint32_t* err) {
  if (err) *err = 0;
  if (!v || !v->map_page || !v->template_page || !v->mode) return fail(err, 22);
  if (v->mode->map_mode >= 2) return fail(err, 129);
  const uint32_t view = (uint32_t)v->mode->map_view, peak = (uint32_t)v->mode->map_peak;
  const uint32_t group = (uint32_t)v->mode->map_group;
  if (view > 2 || (view != 0 && peak > 2)) return fail(err, 22);
  UiPage* page = v->map_page;
  UiPage* tmpl = v->template_page;
  static const char* const kSub[3] = {"kT_FESelRaceEvent", "kT_FESelFSEvent", "kT_FESelFREvent"};
  const char* sub = view == 0 ? "kT_240SelectPeak" : view == 1 ? "kT_FESelPeakGoal" : kSub[group <= 2 ? group : 2];
  if (!set_key(page, "SubTitle", sub, err)) return 0;
  if (view == 2) femap::show(page, "Locks", 0);
  show_t(tmpl, "SelectPeak", view == 0);
  if (view == 0) show_t(tmpl, "SP_Info", 0);
  show_t(tmpl, "SelectPeakGoal", view == 1);
  show_t(tmpl, "SelectEvent", view == 2);
  if (view != 0) {
    if (view == 1) show_t(tmpl, "Locks", 0);
    show_t(tmpl, "Indicators", 1);
    for (uint32_t i = 0; i < PEAK_COUNT; ++i) show_tf(tmpl, "peak%uindicators", i, i == peak);
    if (view == 2) {
      show_t(tmpl, "SE_Info", v->info_toggle != 0);
      if (group > 2) return fail(err, 22);
      if (!peakmap_event_view_show_fe(v, peak, group, 2, err)) return 0;
      show_t(tmpl, "Indicators", 1);
      for (uint32_t i = 0; i < PEAK_COUNT; ++i) show_tf(tmpl, "peak%uindicators", i, i == peak);
      return 1;
    }
    for (const char* n : {"SE_Info", "SPG_RaceFSEvents", "SPG_FreerideGoals", "SPG_EarningsGoals", "SPG_InfoBack"})
      show_t(tmpl, n, 0);
    char name[24];
    snprintf(name, sizeof name, "SPG_Peak%uGoals", peak + 1);
    const int32_t g = cursor_of(page, name);
    if (g < 0) return fail(err, 22);
    if (v->info_toggle || g == 3) {
      show_t(tmpl, "SPG_InfoBack", 1);
      show_t(tmpl, g <= 1 ? "SPG_RaceFSEvents" : g == 2 ? "SPG_FreerideGoals" : "SPG_EarningsGoals", 1);
    }
    return 1;
  }
  if (!v->art_flag) show_t(tmpl, "Locks", 1);
  show_t(tmpl, "Indicators", 0);
  show_t(tmpl, "SP_Info", 0);
  const int32_t cursor = cursor_of(page, "SP_PeakList");
  if (cursor < 0) return fail(err, 22);
  if (v->info_toggle && cursor != 3) show_t(tmpl, "SP_Info", 1);
  return 1;
}

int peakmap_confirm_hide(PeakMapView* v, uint32_t* err) {
  if (err) *err = 0;
  if (!v || !v->template_page || !v->mode) return fail(err, 22);
  if (v->confirm_mode) return fail(err, 129);
  show_t(v->template_page, "ConfirmPopup", 0);
  show_t(v->template_page, "maptab", 1);
  return 1;
}

int peakmap_view_enter_fe(PeakMapView* v, uint32_t view, uint32_t* err) {
  if (err) *err = 0;
  if (!v || !v->map_page || !v->template_page || !v->table || !v->data || !v->texts || !v->mode)
    return fail(err, 22);
  EventMode* m = v->mode;
  if (!peakmap_view_reset(v->map_page, &m->map_view, &v->info_toggle, view, err)) return 0;
  const uint32_t peak = (uint32_t)m->map_peak;
  if (view == 1 &&
      !peakmap_peak_goals_show(v->map_page, v->template_page, v->table, v->data, peak, 1, m->map_mode, err))
    return 0;
  if (view == 0 && !peakmap_peak_list_build_fe(v->map_page, v->template_page, v->table, v->data, v->flags.peak_open, 0,
                                               m->map_mode, v->art_flag, err))
    return 0;
  return peakmap_view_focus(v->map_page, view, peak, (uint32_t)m->map_group, m->map_mode, v->confirm_mode,
                            v->confirm_style, err);
}

int peakmap_view_rebuild_fe(PeakMapView* v, uint32_t view, uint32_t* err) {
  if (!peakmap_view_enter_fe(v, view, err)) return 0;
  CareerBlock* kind = nullptr;
  CareerBlock* base = nullptr;
  if (!careers(v->data, &kind, &base, err)) return 0;
  if (!peakmap_colour_peaks(v->map_page, v->flags.peak_open, v->flags.goal_open, v->mode->map_mode, err)) return 0;
  if (!peakmap_event_lists_build(v->map_page, v->table, kind, base, v->mode->map_mode, &v->flags, err)) return 0;
  const uint32_t peak = (uint32_t)v->mode->map_peak, group = (uint32_t)v->mode->map_group;
  // The event list of a peak and group shows only in the event view.
  if (view == PEAKMAP_VIEW_EVENTS && !peakmap_event_view_show_fe(v, peak, group, view, err)) return 0;
  return peakmap_maptab_set(v->map_page, &v->info_toggle, v->info_toggle & 0xFFu, err);
}

int peakmap_view_switch(PeakMapView* v, uint32_t view, int with_picture, uint32_t* err) {
  if (!peakmap_view_enter_fe(v, view, err) || !peakmap_panel_build(v, err)) return 0;
  if (!with_picture) return 1;
  if (!v->gfx_view || !v->gfx) return fail(err, 19);
  if (const int rc = peakmap_gfx_show(v->gfx_view, v->gfx, view, (uint32_t)v->mode->map_peak))
    return fail(err, (uint32_t)rc);
  return 1;
}

void peakmap_choice_done(PeakMapView* v) {
  if (!v) return;
  if (v->gfx_view) v->gfx_view->picture_shown = 0;
  v->choice_made = 1;
  if (v->picture) ui_element_set_visible(&v->picture->base, 0);
}

int peakmap_play_ui_sound(PeakMapView* v, uint32_t sound, uint32_t* err) {
  if (err) *err = 0;
  UiScreen* s = v && v->map_page ? v->map_page->screen : nullptr;
  if (!s || !s->manager) return fail(err, 22);
  UiSoundHook* hook = s->manager->sound;
  if (!hook) return 1;
  if (!hook->play) return fail(err, 129);
  uint32_t e = 0;
  if (!hook->play(hook, sound, &e)) return fail(err, e ? e : 5);
  return 1;
}

int32_t peakmap_item_index(const UiElement* item) {
  if (!item || !item->group) return -1;
  int32_t i = 0;
  for (const UiElement* c = item->group->first_child; c; c = c->next, ++i)
    if (c == item) return i;
  return -1;
}

int peakmap_item_event(PeakMapView* v, UiElement* item, uint32_t event, int* handled, uint32_t* err) {
  if (!handled || !err) return 0;
  *handled = 0;
  *err = 0;
  if (!v || !v->mode || !v->map_page || !v->data || !v->table) return fail(err, 22);
  EventMode* m = v->mode;
  if (m->map_mode > 1) return fail(err, 129);
  int ge = 0;
  if (!game_data_career_ready(v->data, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  if (!item) return 1;
  if (v->confirm_mode) return fail(err, 129);
  const uint32_t view = (uint32_t)m->map_view, peak = (uint32_t)m->map_peak, group = (uint32_t)m->map_group;
  const int32_t index = peakmap_item_index(item);
  if (event == 1 || event == 2) {
    uint8_t open = 0;
    if (index < 0) return fail(err, 22);
    if (view == 0 && index <= 3) {
      open = index < 3 ? v->flags.peak_open[index] : 0;
    } else if (view == 1 && index <= 3) {
      open = v->flags.goal_open[index];
    } else if (view == 2 && peak <= 2 && group <= 2 && index <= 7) {
      open = v->flags.event_open[peak][group][index];
    } else {
      return fail(err, 22);
    }
    if (event == 2) {
      peakmap_mark_element(item, open);
      return 1;
    }
    ui_element_set_color(item, 1.0f, 1.0f, 1.0f, 1.0f);
    if (view != 0)
      if (UiElement* bar = find(v->map_page, view == 1 ? "pghl" : "ehl"))
        bar->position[1] = x87_expr_add(item->position[1], 100.0f);
    return 1;
  }
  if (event == 6) {
    if (view == 0) {
      peakmap_choice_done(v);
      *handled = 1;
      return 1;
    }
    return view == 1 ? peakmap_view_switch(v, 0, 1, err) : peakmap_view_switch(v, 1, 0, err);
  }
  if (event != 5) return 1;
  if (view == 0) {
    if (index < 0 || index > 2 || !v->flags.peak_open[index]) return peakmap_play_ui_sound(v, 4, err);
    if (!peakmap_play_ui_sound(v, 6, err)) return 0;
    m->map_peak = index;
    return peakmap_view_switch(v, 1, 1, err);
  }
  if (view == 1) {
    if (index < 0 || index > 3) return fail(err, 22);
    if (!v->flags.goal_open[index]) return peakmap_play_ui_sound(v, 4, err);
    if (!peakmap_play_ui_sound(v, 6, err)) return 0;
    m->map_group = index;
    return peakmap_view_switch(v, 2, 1, err);
  }
  if (view != 2) return 1;
  if (peak > 2 || group > 2 || index < 0 || (uint32_t)index >= peakmap_group_size(group)) return fail(err, 22);
  if (!v->flags.event_open[peak][group][index]) return peakmap_play_ui_sound(v, 4, err);
  if (!peakmap_play_ui_sound(v, m->map_mode == 1 ? 6 : 0, err)) return 0;
  const PeakEventRow* row = peakmap_row(v->table, peak, group, (uint32_t)index);
  int32_t out = 0;
  if (m->map_mode == 1 && !game_data_set_context(v->data, 0, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  if (!game_data_set_event_option(v->data, row->course, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  m->event_chosen = 1;
  if (!game_data_select_event_type(v->data, (int32_t)row->type_id, &out, &ge) ||
      !game_data_select_event_slot(v->data, (int32_t)row->kind, &out, &ge) ||
      !game_data_apply_event_setup(v->data, &ge))
    return fail(err, ge ? (uint32_t)ge : 5u);
  peakmap_choice_done(v);
  *handled = 1;
  return 1;
}
