/*
 * Fills, shows and drives a peak map that moves through three views: 0 the peak list, 1 the goals
 * of a peak, 2 the events of a group. Elements are looked up by name on a map page and a template
 * page, and the current view, peak and group live in the shared EventMode. Entering a view turns
 * the list menus off, builds the contents and then activates one menu. A rebuild also refills the
 * open and completed flags, which the event view and the item events read, so it has to run before
 * either. Map modes 0 and 1 take the front-end path, 2 to 4 the in-game path. Functions with an
 * err argument return 1, or 0 with a code.
 */
#include "frontend/map/peakmap_view.h"

#include <stdio.h>
#include <string.h>

#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_peak_labels.h"
#include "frontend/map/map_screen_common.h"
#include "game/loop/event_mode.h"
#include "host/common/name_hash.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/text/loc_text.h"

using femap::fail;
using femap::find;

namespace {

const float kHighlight[4] = {1.0f, 0.8901961f, 0.1647059f, 0.0352941f};
const float kGroupColour[4] = {1.0f, 0.8705882f, 0.5176471f, 0.1333333f};

// Path element names per peak. The third peak has five, so its last slot is null and loops over a
// row must test each entry before looking it up.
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
// Indexed by the group number, which is also EventMode's map_group, and pasted into element names:
// peak 0 with group 1 gives "Peak1FreestyleLocations". Reordering the entries would point menus at
// the wrong events.
const char* const kGroupNames[PEAKMAP_GROUPS] = {"Race", "Freestyle", "Freeride"};
// Indexed by goal kind, in the order of the goal_open flags: 0 race, 1 freestyle, 2 freeride, 3
// earnings.
const char* const kGoalNames[PEAK_GOAL_KINDS] = {"RaceGoal", "FreestyleGoal", "FreerideGoal", "EarningsGoal"};
// Indexed by row kind minus 6, so kind 6 reads "kT_EventPk1Race" and kind 11 "kT_EventAllPeakJam".
// Users must check for 6..11 first.
const char* const kSpecialTexts[6] = {"kT_EventPk1Race", "kT_EventPk2Race", "kT_EventAllPeakRace",
                                      "kT_EventPk1Jam",  "kT_EventPk2Jam",  "kT_EventAllPeakJam"};

// Accepts null so that the result of a failed lookup can be passed straight in; a page without
// that path is simply not painted.
void colour(UiElement* e, const float c[4]) {
  if (e) ui_element_set_color(e, c[0], c[1], c[2], c[3]);
}

// A name the template does not have is skipped without an error, so callers can list elements that
// only some layouts contain.
void show_t(UiPage* tmpl, const char* name, int on) {
  if (UiElement* e = peakmap_find_template_element(tmpl, name)) ui_element_set_visible(e, on);
}

// The format must hold exactly one unsigned conversion. Names are cut at 47 characters, and a cut
// name would just not be found.
void show_tf(UiPage* tmpl, const char* format, uint32_t n, int on) {
  char name[48];
  snprintf(name, sizeof name, format, n);
  show_t(tmpl, name, on);
}

// A format with a single conversion may leave b out: printf-style functions ignore surplus
// arguments.
UiElement* findf(UiPage* page, const char* format, uint32_t a, uint32_t b = 0) {
  char name[48];
  snprintf(name, sizeof name, format, a, b);
  return find(page, name);
}

// Tells two kinds of null apart: a missing element leaves *wrong at 0, an element of another type
// sets it to 1. Callers usually tolerate the first and turn the second into error 22.
UiMenu* menu_of(UiPage* page, const char* name, int* wrong) {
  *wrong = 0;
  UiElement* e = find(page, name);
  if (!e) return nullptr;
  if (!ui_is_menu(e)) {
    *wrong = 1;
    return nullptr;
  }
  // The cast is valid only because ui_is_menu has just accepted the element, and it relies on the
  // element sitting at the start of UiMenu.
  return reinterpret_cast<UiMenu*>(e);
}

// The cursor of a menu: 0 when the menu is missing, 22 (as -1) when it is no menu.
int32_t cursor_of(UiPage* page, const char* name) {
  int wrong = 0;
  UiMenu* m = menu_of(page, name, &wrong);
  if (wrong) return -1;
  // A missing menu reads the same as a menu on its first row, so callers carry on as if the first
  // entry were selected.
  return m ? m->cursor : 0;
}

int set_key(UiPage* page, const char* name, const char* key, uint32_t* err) {
  return peakmap_label_set_key(find(page, name), key, err);
}

// Null for a course past the name table. Callers either test the result or bound the course
// beforehand.
const char* course_name(const PeakEventTable* t, uint32_t course) {
  return course < PEAK_COURSE_NAMES ? t->course_names[course] : nullptr;
}

// The map tab and its button hints: shown (1), hidden (0) or left as they are (-1). 1.
int maptab_set_show(UiPage* tmpl, int on) {
  // The negative case lets the front end leave the tab alone on ordinary rows, while the same call
  // still hides it on the rows that have no map tab.
  if (on < 0) return 1;
  for (const char* n : {"maptab", "pdamaptab back", "pdabtext1", "pdaps2x", "pdaxba", "pdangca"}) show_t(tmpl, n, on);
  return 1;
}

// The goal kind under the peak's goal menu (0 without the menu, 22 for one that is no
// menu), its group highlighted in the goals view, every goal check hidden.
int goal_cursor_show(UiPage* page, UiPage* tmpl, const PeakEventTable* t, uint32_t peak, uint32_t view, int32_t* goal,
                     uint32_t* err) {
  char name[32];
  snprintf(name, sizeof name, "SPG_Peak%uGoals", peak + 1);
  *goal = cursor_of(page, name);
  if (*goal < 0) return fail(err, 22);
  if (view == 1) {
    static const char* const kSuffix[3] = {"racegroup", "fsgroup", "freeridegroup"};
    // Goals 2 and 3 share the last suffix because earnings has no path group of its own: peak 1
    // with goal 3 highlights "peak2freeridegroup".
    snprintf(name, sizeof name, "peak%u%s", peak + 1, kSuffix[*goal <= 1 ? *goal : 2]);
    if (!peakmap_highlight_group(page, t, peak, name, err)) return 0;
  }
  // Clears the checks of the peak shown before. A caller that wants met goals ticked must show
  // them after this call, as peakmap_peak_goals_build does.
  for (int i = 3; i >= 0; --i) show_tf(tmpl, "peakgoal check%u", (uint32_t)i, 0);
  return 1;
}

int careers(GameDataService* data, CareerBlock** kind, CareerBlock** base, uint32_t* err) {
  int ge = 0;
  // The data service may fail without giving a code. The fallback 5 keeps such a failure from
  // being reported as 0, and the same pattern recurs wherever ge is used.
  if (!game_data_get_current_career(data, kind, base, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  return 1;
}

// Picks an event title by priority: the course name if the row asks for it, then the row's own
// name, then the course name for kind 4, then a localized text for kinds 6..11. A row that fits
// none of these fails with 120. goal_line follows a similar order for the goal panel.
int set_title(UiPage* page, const PeakEventTable* t, const PeakEventRow* row, const char* label, uint32_t* err) {
  if (row->course_named) {
    const char* name = course_name(t, row->course);
    if (!name || row->course > 22) return fail(err, 22);
    return peakmap_label_set_ascii(page, label, name, err);
  }
  if (row->name[0]) {
    char own[33];
    // The precision stops the read after 32 characters, and the 33rd byte of the buffer holds the
    // terminator.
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

// Filled by goal_context. The profile and gameplay pointers are borrowed from the game data
// service, and rider has been checked to lie in 0..9.
struct GoalContext {
  ProfileState* profile;
  const void* gameplay;
  uint32_t rider;
};

// The lead player's profile and rider with the run's gameplay context, which the front end
// may lack and the run must have (19).
int goal_context(GameDataService* data, int need_run, GoalContext* out, uint32_t* err) {
  *out = GoalContext{};
  ProfileState* profile = nullptr;
  int32_t character = -1;
  void* gameplay = nullptr;
  int ge = 0;
  if (!game_data_get_lead_rider(data, &profile, &character, &gameplay, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  // Tested ahead of the profile and rider, so a run without gameplay reports 19 even if those are
  // bad as well.
  if (need_run && !gameplay) return fail(err, 19);
  // character starts at -1, so a lookup that succeeds without naming a rider is refused here,
  // before the value is turned unsigned.
  if (!profile || character < 0 || character > 9) return fail(err, 22);
  *out = {profile, gameplay, (uint32_t)character};
  return 1;
}

// "peaklist check1".."3": a peak whose four goal kinds are all met.
int peak_checks_show(UiPage* tmpl, const PeakEventTable* t, const GoalContext& gc, uint32_t* err) {
  for (uint32_t p = 0; p < PEAK_COUNT; ++p) {
    // Starts as met, and peak_goal_status then overwrites it for each kind. The loop ends at the
    // first unmet goal, which leaves 0 behind and hides the check.
    int32_t all = 1;
    for (uint32_t kind = 0; kind < PEAK_GOAL_KINDS && all; ++kind)
      if (!peak_goal_status(t, gc.profile, gc.gameplay, 0, gc.rider, p, kind, &all, err)) return 0;
    show_tf(tmpl, "peaklist check%u", p + 1, all != 0);
  }
  return 1;
}

// The start of both peak lists: the art, the goal checks, the plates, the locks of closed
// peaks and the boxes (the front end hides them all), the help hidden. item: the list's
// cursor, -1 without the list or a current row.
int peak_list_start(UiPage* page, UiPage* tmpl, const PeakEventTable* t, const GoalContext& gc,
                    const uint8_t peak_open[PEAK_COUNT], uint32_t view, bool art_hidden, int front_end,
                    UiElement** help, int32_t* item, uint32_t* err) {
  for (const char* n : {"SP_PeakList Art", "phl", "Locks"}) show_t(tmpl, n, !art_hidden);
  // Peaks are numbered from 1 in element names, so the elements numbered 0 stand for no peak and
  // are kept hidden.
  for (const char* n : {"peaklistcheck0", "peaklist emptybox0", "lock0"}) show_t(tmpl, n, 0);
  if (!peak_checks_show(tmpl, t, gc, err)) return 0;
  for (const char* n : {"PEAKno", "pdaPEAKno back", "fePEAKno back"}) show_t(tmpl, n, 0);
  for (uint32_t p = 1; p <= PEAK_COUNT; ++p) {
    // Outside view 0 a peak counts as unlocked whatever its flag says. Locks are only ever hidden
    // here; the lock of a closed peak keeps the state it has.
    const bool unlocked = view != 0 || peak_open[p - 1];
    if (unlocked) show_tf(tmpl, "lock%u", p, 0);
    // In a run a closed peak loses its box and an open one keeps it. With peak 2 closed, for
    // example, only "peaklist emptybox2" is hidden, while the front end hides one for every peak.
    if (front_end || !unlocked) show_tf(tmpl, "peaklist emptybox%u", p, 0);
  }
  *help = find(page, "HelpText");
  // The help label is required because both callers write to it through this pointer. It stays
  // hidden until they have found a peak under the cursor.
  if (!*help) return fail(err, 22);
  ui_element_set_visible(*help, 0);
  int wrong = 0;
  UiMenu* list = menu_of(page, "SP_PeakList", &wrong);
  if (wrong) return fail(err, 22);
  *item = list && ui_menu_current_row(list) ? (int32_t)list->cursor : -1;
  return 1;
}

}  // namespace

// An unknown group has size 0, which makes the bounds check in peakmap_row refuse every index for
// it.
uint32_t peakmap_group_size(uint32_t group) { return group == 0 ? 4 : group == 1 ? 5 : group == 2 ? 8 : 0; }

// The table holds the race rows of all peaks first, then the freestyle rows, then the freeride
// rows, with 4, 5 and 8 rows per peak. Peak 1, group 0, k 2 is row 4 + 2 = 6; peak 2, group 1, k 3
// is PEAK_FREESTYLE_FIRST + 13. The result points into the table, and is null when any index is
// out of range.
const PeakEventRow* peakmap_row(const PeakEventTable* t, uint32_t peak, uint32_t group, uint32_t k) {
  if (!t || peak >= PEAK_COUNT || k >= peakmap_group_size(group)) return nullptr;
  const uint32_t first = group == 0 ? 4 * peak : group == 1 ? PEAK_FREESTYLE_FIRST + 5 * peak
                                                            : PEAK_FREERIDE_FIRST + 8 * peak;
  return &t->rows[first + k];
}

// Accepts either the name of one path element or a symbolic name such as "peak2racegroup" or
// "peak1fspath". A symbolic name carries its own peak, which then overrides the peak argument.
// Anything else falls through to the paths of the given peak.
int peakmap_highlight_group(UiPage* page, const PeakEventTable* t, uint32_t peak, const char* location,
                            uint32_t* err) {
  if (err) *err = 0;
  if (!page || !t || !location) return fail(err, 22);
  // Symbolic names are tried only when the page has no element of that name. An empty location
  // skips the search and ends up painting the peak's paths in the group colour.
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
      // Path names are tried only if no group name matched, so at most one of group and path is
      // set afterwards.
      for (int g = 0; g < 2 && group < 0 && path < 0; ++g) {
        snprintf(name, sizeof name, "peak%u%spath", p + 1, kPathSuffix[g]);
        if (!strcmp(name, location)) path = g;
      }
      if (group < 0 && path < 0) continue;
      // Lays down the base colour before the highlights. Freeride has no finer selection, so its
      // paths are all highlighted at once and neither branch below has work for it.
      for (const char* e : kPaths[p])
        if (e) colour(find(page, e), group == 2 ? kHighlight : kGroupColour);
      if (path >= 0) {
        for (const char* e : kRoutes[p][path])
          if (e) colour(find(page, e), kHighlight);
      } else if (group < 2) {
        // These counts are one below the number of events in the group (4, or 3 on the third peak,
        // and 5 for freestyle), so the location of the last row gets no highlight of its own.
        const uint32_t rows = group == 0 ? (p == 2 ? 2 : 3) : 4;
        // Rows are not null-checked: p, group and k all lie within the bounds peakmap_row tests.
        for (uint32_t k = 0; k < rows; ++k)
          colour(find(page, peakmap_row(t, p, (uint32_t)group, k)->location), kHighlight);
      }
      return 1;
    }
  }
  // Having no peak to paint is not an error; the colours stay as they are.
  if (peak >= PEAK_COUNT) return 1;
  // Repaints every path of the peak, which also removes the highlight of the location selected
  // before.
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
      // Unlike most lookups here this one is strict: a page lacking a goal element for any peak
      // fails with 22, after the earlier elements have been marked.
      if (!e) return fail(err, 22);
      // goal_open is held per goal kind, not per peak, so the same flag marks that goal on all the
      // peaks.
      peakmap_mark_element(e, goal_open[g] != 0);
      // The front end offers only the race and freestyle goals. The other two are hidden and also
      // barred from input, since hiding alone need not keep the cursor off them.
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
  // The text names what the button will do next: with the info showing (nonzero) it offers the
  // map, with the map showing (0) it offers the info.
  return set_key(page, "maptab text", *toggle ? "kT_BTNShowMap" : "kT_BTNShowInfo", err);
}

// Brings the page to a neutral state: toggle cleared, view stored, and every list menu and the
// confirmation menu inactive and hidden. peakmap_view_focus then turns on the one that is wanted,
// so without this step the menu of the previous view would stay active beside it.
int peakmap_view_reset(UiPage* page, int32_t* view_field, uint32_t* toggle, uint32_t view, uint32_t* err) {
  if (err) *err = 0;
  if (!page || !view_field || !toggle || view > 2) return fail(err, 22);
  if (!peakmap_maptab_set(page, toggle, 0, err)) return 0;
  *view_field = (int32_t)view;
  const char* fixed[] = {"SP_PeakList", "SPG_Peak1Goals", "SPG_Peak2Goals", "SPG_Peak3Goals", "ConfirmMenu"};
  auto off = [&](UiElement* e) {
    // A page need not have every menu, so an absent one counts as already off.
    if (!e) return 1;
    // Deactivation can fail and hiding cannot, so an element is hidden only once it is really
    // inactive.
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

// Activates the single menu that should take input: the confirmation if one is pending, otherwise
// the menu of the view. It expects peakmap_view_reset to have turned the others off.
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
    // Style 1 is a confirmation with one button. The No entry is hidden and also closed to input
    // so that the cursor cannot land on it.
    ui_element_set_visible(no, confirm_style != 1);
    femap::set_no_input(no, confirm_style == 1);
  } else {
    UiElement* m = nullptr;
    if (view == 0) {
      m = find(page, "SP_PeakList");
    } else if (view == 1) {
      m = findf(page, "SPG_Peak%uGoals", peak + 1);
      // A page without a goal menu for this peak uses the third peak's instead.
      if (!m) m = find(page, "SPG_Peak3Goals");
    } else if (peak <= 2 && group <= 2) {
      char name[40];
      snprintf(name, sizeof name, "Peak%u%sLocations", peak + 1, kGroupNames[group]);
      m = find(page, name);
    }
    // m stays null for a missing menu, and in view 2 also for a peak or group above 2. Nothing is
    // activated then and the call still succeeds.
    if (m) {
      m->flags |= UI_ELEMENT_OPTION1;
      ui_element_set_visible(m, 1);
      if (!ui_element_set_active(m, 1, err)) return 0;
    }
  }
  // Only the front-end modes have their title set here; a run keeps the title it has.
  if (map_mode <= 1) {
    static const char* const kTitles[3] = {"kT_240SelectPeak", "kT_FEHelpSelectMode", "kT_240SelectEvent"};
    if (!set_key(page, "title_title", kTitles[view], err)) return 0;
  }
  return 1;
}

// Walks every row of the event table, recording whether each event is open and, for race and
// freestyle, completed, and writing its title into the matching label. Later code reads these
// flags instead of asking the career again, so they are stale until the next call once the career
// changes.
int peakmap_event_lists_build(UiPage* page, const PeakEventTable* t, const CareerBlock* kind_block,
                              CareerBlock* base_block, uint32_t map_mode, PeakMapAvailability* flags,
                              uint32_t* err) {
  if (err) *err = 0;
  if (!page || !t || !flags) return fail(err, 22);
  for (uint32_t p = 0; p < PEAK_COUNT; ++p)
    for (uint32_t g = 0; g < PEAKMAP_GROUPS; ++g)
      for (uint32_t k = 0; k < peakmap_group_size(g); ++k) {
        const PeakEventRow* row = peakmap_row(t, p, g, k);
        // Only race and freestyle rows have a completion state; the freeride entries of
        // event_completed are not touched.
        if (g < 2) {
          int32_t done = 0;
          // The peak_ functions called this way return 0 for success and an error code otherwise,
          // the reverse of the 1 or 0 used by functions with an err argument.
          if (const int rc = peak_event_completed(kind_block, base_block, row, p, &done))
            return fail(err, (uint32_t)rc);
          flags->event_completed[p][g][k] = done != 0;
        }
        char name[40];
        snprintf(name, sizeof name, "Peak%u%sLoc%u", p + 1, kGroupNames[g], k);
        UiElement* label = find(page, name);
        // Hidden rows are closed and invisible in the front end only. In a run they take the other
        // branch and get their lock state from the career.
        if (map_mode <= 1 && row->hidden) {
          flags->event_open[p][g][k] = 0;
          if (label) {
            ui_element_set_visible(label, 0);
            femap::set_no_input(label, 1);
          } else if (row->course != PEAK_COURSE_EMPTY) {
            // A label may be absent only when the row has no event.
            return fail(err, 22);
          }
        } else {
          int32_t locked = 0;
          if (const int rc = peak_event_locked(kind_block, map_mode, row->kind, p, &locked))
            return fail(err, (uint32_t)rc);
          flags->event_open[p][g][k] = locked == 0;
        }
        // Empty rows fill the unused places of a group. They take no input and need neither mark
        // nor title, whereas a hidden row with a real course still goes on and gets both.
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

// The front end's form of the goals view: plate, peak name, highlight and a general help text.
// Ticking met goals and filling the goal panel is left to peakmap_peak_goals_build, the in-game
// form.
int peakmap_peak_goals_show(UiPage* page, UiPage* tmpl, const PeakEventTable* t, GameDataService* data, uint32_t peak,
                            uint32_t view, uint32_t map_mode, uint32_t* err) {
  if (err) *err = 0;
  if (!page || !tmpl || !t || !data) return fail(err, 22);
  if (map_mode >= 2) return fail(err, 129);
  for (int i = 3; i >= 0; --i) show_tf(tmpl, "peakgoal emptybox%u", (uint32_t)i, 0);
  show_t(tmpl, "PEAKno", 1);
  show_t(tmpl, map_mode == 1 ? "pdaPEAKno back" : "fePEAKno back", 1);
  static const char* const kNames[3] = {"kT_Peak1name", "kT_Peak2name", "kT_Peak3name"};
  // A peak out of range is no error here; the plate just keeps its old text.
  if (peak < PEAK_COUNT && !set_key(page, "PEAKno", kNames[peak], err)) return 0;
  int ge = 0;
  if (!game_data_career_ready(data, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  int32_t goal = -1;
  // Called for its side effects, the group highlight and the cleared checks. The goal kind it
  // reports is not needed afterwards.
  if (!goal_cursor_show(page, tmpl, t, peak, view, &goal, err)) return 0;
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
  // Pairs of reached and required values, in the order of the numbered SP_GameStat labels. With 13
  // golds the first line reads "13 / 14" without a check; at 14 the check appears.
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
  // The doubled percent sign prints one, so a value of 57 gives "57%".
  snprintf(text, sizeof text, "%d%%", (int)peak_game_percent(&totals));
  return peakmap_label_set_ascii(page, "SP_GameComplete", text, err);
}

int peakmap_peak_list_build_fe(UiPage* page, UiPage* tmpl, const PeakEventTable* t, GameDataService* data,
                               const uint8_t peak_open[PEAK_COUNT], uint32_t view, uint32_t map_mode, uint32_t art_flag,
                               uint32_t* err) {
  if (err) *err = 0;
  if (!page || !tmpl || !t || !data || !peak_open) return fail(err, 22);
  if (map_mode >= 2) return fail(err, 129);
  GoalContext gc;
  // Zero for need_run: the goal checks must also work in the front end, where no gameplay context
  // need exist.
  if (!goal_context(data, 0, &gc, err)) return 0;
  UiElement* mountain = find(page, "Mountain");
  if (!mountain) return fail(err, 22);
  femap::set_no_input(mountain, 1);
  ui_element_set_visible(mountain, 0);
  UiElement* help = nullptr;
  int32_t item = -1;
  if (!peak_list_start(page, tmpl, t, gc, peak_open, view, art_flag != 0, 1, &help, &item, err)) return 0;
  // Without a list or a current row there is nothing to describe, so the help stays hidden and the
  // call succeeds.
  if (item < 0) return 1;
  // Rows 0..2 are the peaks. The row after them stands for the whole game and shows the overall
  // totals instead of peak help.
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

// Fills the two data lines of an event. Freeride shows collectibles and challenges as counts; race
// and freestyle show the medal and the best time or score.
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
    // An area without challenges shows "N/A" rather than "0 / 0", which would look like an
    // unfinished goal.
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
    // -1 was handled above, and 1, 2 and 3 are gold, silver and bronze. Any remaining value shows
    // as platinum, as it does in medal_key.
    const char* key = d->medal == 1   ? "kT_CMNGold"
                      : d->medal == 2 ? "kT_CMNSilver"
                      : d->medal == 3 ? "kT_CMNBronze"
                                      : "kT_CMNPlatinum";
    if (!peakmap_label_format(page, texts, "SE_Data1", key, nullptr, nullptr, err)) return 0;
  }
  if (!set_key(page, "SE_Data2Label", group == 1 ? "kT_CMNTopScore" : "kT_CMNTopTime", err)) return 0;
  // A best of 0 means no result yet, so a dash is shown instead of a zero time or score.
  if (d->best == 0) return peakmap_label_set_ascii(page, "SE_Data2", "-", err);
  if (group == 1) {
    snprintf(text, sizeof text, "%d", (int)d->best);
    return peakmap_label_set_ascii(page, "SE_Data2", text, err);
  }
  // Race times arrive already formatted in the detail, so a nonzero best without its text cannot
  // be shown and fails.
  if (!d->time_text) return fail(err, 22);
  return peakmap_label_set_ascii(page, "SE_Data2", d->time_text, err);
}

// Fills the event panel for the row under the cursor of one group's menu. picture_flag 2 asks for
// the full view with plate, path highlight and the row's own help; other values refresh only the
// remaining parts. event_open must already be filled by peakmap_event_lists_build, because it
// decides the help text.
int peakmap_event_view_show(PeakMapView* v, uint32_t peak, uint32_t group, uint32_t picture_flag, uint32_t map_mode,
                            uint32_t art_flag, const PeakMapEventFlags* completed, uint32_t* err) {
  if (err) *err = 0;
  if (!v || peak > 2 || group > 2 || !v->map_page || !v->template_page || !v->table || !v->data || !v->mode ||
      !v->texts)
    return fail(err, 22);
  // Modes 2 to 4 need the completed flags, while modes 0 and 1 may pass null. Higher modes are
  // refused with 129.
  if (map_mode > 1 && (map_mode > 4 || !completed)) return fail(err, 129);
  UiPage* page = v->map_page;
  UiPage* tmpl = v->template_page;
  UiElement* help = find(page, "HelpText");
  if (!help) return fail(err, 22);
  if (picture_flag == 2) ui_element_set_visible(help, 1);
  CareerBlock* kind = nullptr;
  CareerBlock* base = nullptr;
  if (!careers(v->data, &kind, &base, err)) return 0;
  show_t(tmpl, "Peak Locations Art", !art_flag);
  show_t(tmpl, "ehl", !art_flag);
  if (picture_flag == 2) {
    show_t(tmpl, "PEAKno", 1);
    show_t(tmpl, map_mode != 0 ? "pdaPEAKno back" : "fePEAKno back", 1);
  }
  char name[40];
  snprintf(name, sizeof name, "Peak%u%sLocations", peak + 1, kGroupNames[group]);
  int wrong = 0;
  UiMenu* menu = menu_of(page, name, &wrong);
  // Here a missing menu is an error too, since without a cursor no event can be described. The
  // bound also keeps k inside the group, so the row below is never null.
  if (!menu || menu->cursor >= peakmap_group_size(group)) return fail(err, 22);
  const uint32_t k = menu->cursor;
  const PeakEventRow* row = peakmap_row(v->table, peak, group, k);
  // A box for every real event of the group and a check for every completed one, only in
  // the transport view of map mode 2.
  const uint32_t events = group == 1 ? 5 : group == 0 ? (peak == 2 ? 3 : 4) : 0;
  for (uint32_t i = 0; i < PEAKMAP_POSITIONS; ++i) {
    // completed is read only when box is true, which requires mode 2, and the check at the top has
    // ruled out a null pointer for that mode. Dropping the box test would dereference null in the
    // front end.
    const bool box = map_mode == 2 && i < events;
    show_tf(tmpl, "SE_check%u", i, box && (*completed)[peak][group][i] != 0);
    show_tf(tmpl, "SE_box%u", i, box);
  }
  if (row->course > 21) return fail(err, 22);
  if (!peakmap_label_set_ascii(page, "SE_Run", course_name(v->table, row->course), err)) return 0;
  // Courses 17 to 21 are stations. They get their own help text and are always labelled as free
  // ride.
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
  // A free ride row takes the default kind of its course, so a course that has an event type is
  // labelled with that type rather than as free ride.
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
    // Kinds 0 to 3 were handled above, leaving 4 and 5 as rival challenges, 6 to 8 with one
    // challenge text and higher kinds with the other. The plate gets the same short word for all
    // of them.
    const char* key = kind_id <= 5 ? "kT_TITLERivalChallenge" : kind_id <= 8 ? "kT_MAPChal10" : "kT_MAPChal9";
    if (!peakmap_label_set_key(event, key, err)) return 0;
    if (plate && !peakmap_label_set_ascii(page, "PEAKno", "Rival", err)) return 0;
  }
  if (picture_flag == 2 && !peakmap_highlight_group(page, v->table, peak, row->location, err)) return 0;
  EventDetail detail = {};
  if (!peak_event_detail(v->data, v->mode, v->table, kind, base, row, group, &detail, err)) return 0;
  return peakmap_event_info_show(page, tmpl, v->texts, group, &detail, err);
}

// Passes no completed flags, so with map mode 2 or above it ends in error 129.
int peakmap_event_view_show_fe(PeakMapView* v, uint32_t peak, uint32_t group, uint32_t picture_flag, uint32_t* err) {
  if (err) *err = 0;
  if (!v || !v->mode) return fail(err, 22);
  return peakmap_event_view_show(v, peak, group, picture_flag, v->mode->map_mode, v->art_flag, nullptr, err);
}

int peakmap_event_view_show_mode(PeakMapView* v, uint32_t peak, uint32_t group, uint32_t picture_flag,
                                 uint32_t art_flag, const PeakMapEventFlags* completed, uint32_t* err) {
  if (err) *err = 0;
  if (!v || !v->mode) return fail(err, 22);
  return peakmap_event_view_show(v, peak, group, picture_flag, v->mode->map_mode, art_flag, completed, err);
}

// Sets which panels, locks and hints are visible for the view in EventMode, without changing the
// view. In view 2 it also refills the event panel. With in_game 0 only map modes 0 and 1 are
// accepted, otherwise 0 to 4.
int peakmap_panel_update(PeakMapView* v, int in_game, uint32_t* err) {
  if (err) *err = 0;
  if (!v || !v->map_page || !v->template_page || !v->mode) return fail(err, 22);
  const uint32_t map_mode = v->mode->map_mode;
  if (map_mode >= 2 && (!in_game || map_mode > 4)) return fail(err, 129);
  // In game the transport confirmation stands in for the list art.
  const uint32_t art = in_game ? (uint32_t)(v->confirm_mode != 0) : v->art_flag;
  const uint32_t view = (uint32_t)v->mode->map_view, peak = (uint32_t)v->mode->map_peak;
  const uint32_t group = (uint32_t)v->mode->map_group;
  // The fields were cast to unsigned above, so a negative view or peak becomes a huge number and
  // is caught by the same test. In the peak list the stored peak is not used and may hold
  // anything.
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
    // These names count from 0, unlike the other peak elements: peak 0 uses "peak0indicators".
    for (uint32_t i = 0; i < PEAK_COUNT; ++i) show_tf(tmpl, "peak%uindicators", i, i == peak);
    if (view == 2) {
      show_t(tmpl, "SE_Info", v->info_toggle != 0);
      if (group > 2) return fail(err, 22);
      if (!peakmap_event_view_show(v, peak, group, 2, map_mode, art, in_game ? &v->flags.event_completed : nullptr,
                                   err))
        return 0;
      show_t(tmpl, "Indicators", 1);
      for (uint32_t i = 0; i < PEAK_COUNT; ++i) show_tf(tmpl, "peak%uindicators", i, i == peak);
      if (in_game) show_t(tmpl, "maptab", 1);
      return 1;
    }
    for (const char* n : {"SE_Info", "SPG_RaceFSEvents", "SPG_FreerideGoals", "SPG_EarningsGoals", "SPG_InfoBack"})
      show_t(tmpl, n, 0);
    char name[24];
    snprintf(name, sizeof name, "SPG_Peak%uGoals", peak + 1);
    const int32_t g = cursor_of(page, name);
    if (g < 0) return fail(err, 22);
    // The earnings goal has no map to look at, so its panel shows even when the info is toggled
    // off, and the map tab is hidden for it below.
    if (v->info_toggle || g == 3) {
      show_t(tmpl, "SPG_InfoBack", 1);
      show_t(tmpl, g <= 1 ? "SPG_RaceFSEvents" : g == 2 ? "SPG_FreerideGoals" : "SPG_EarningsGoals", 1);
    }
    return maptab_set_show(tmpl, g == 3 ? 0 : in_game ? 1 : -1);
  }
  if (!art) show_t(tmpl, "Locks", 1);
  show_t(tmpl, "Indicators", 0);
  show_t(tmpl, "SP_Info", 0);
  const int32_t cursor = cursor_of(page, "SP_PeakList");
  if (cursor < 0) return fail(err, 22);
  // Row 3 is the whole-game row, which has its own panel, so the peak info stays hidden there even
  // with the toggle on.
  if (v->info_toggle && cursor != 3) show_t(tmpl, "SP_Info", 1);
  return maptab_set_show(tmpl, cursor == 3 ? 0 : in_game ? 1 : -1);
}

int peakmap_panel_build(PeakMapView* v, uint32_t* err) { return peakmap_panel_update(v, 0, err); }

int peakmap_panel_refresh(PeakMapView* v, uint32_t* err) { return peakmap_panel_update(v, 1, err); }

// Can only close a popup whose confirmation is over: confirm_mode must be cleared first, or the
// call fails with 129.
int peakmap_confirm_hide(PeakMapView* v, uint32_t* err) {
  if (err) *err = 0;
  if (!v || !v->template_page || !v->mode) return fail(err, 22);
  if (v->confirm_mode) return fail(err, 129);
  show_t(v->template_page, "ConfirmPopup", 0);
  show_t(v->template_page, "maptab", 1);
  return 1;
}

// Moves the front end to another view. Callers store the new peak or group in EventMode first,
// because entering the view reads them from there. It does not refill the open flags and relies on
// the last rebuild for them.
int peakmap_view_switch(PeakMapView* v, uint32_t view, int with_picture, uint32_t* err) {
  if (!peakmap_view_enter_fe(v, view, err) || !peakmap_panel_build(v, err)) return 0;
  if (!with_picture) return 1;
  // The graphics are needed only when the picture changes too; a switch without it works with both
  // pointers null.
  if (!v->gfx_view || !v->gfx) return fail(err, 19);
  if (const int rc = peakmap_gfx_show(v->gfx_view, v->gfx, view, (uint32_t)v->mode->map_peak))
    return fail(err, (uint32_t)rc);
  return 1;
}

// Ends the map's interaction both when an event was picked and when the player backed out of the
// peak list. choice_made is 1 in both cases; event_chosen in EventMode is set only on the first
// path.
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
  // A manager without a sound hook means silence and counts as success. A hook that has no play
  // function is an error.
  if (!hook) return 1;
  if (!hook->play) return fail(err, 129);
  uint32_t e = 0;
  if (!hook->play(hook, sound, &e)) return fail(err, e ? e : 5);
  return 1;
}

// The position among the group's children, which serves as row number into the flag arrays. The
// order of children on the page must therefore match the order of peaks, goals and event rows. -1
// for null or for an item without a group.
int32_t peakmap_item_index(const UiElement* item) {
  if (!item || !item->group) return -1;
  int32_t i = 0;
  for (const UiElement* c = item->group->first_child; c; c = c->next, ++i)
    if (c == item) return i;
  return -1;
}

// Front-end reaction to a menu event. Events 1 and 2 only change the look of an item, 5 chooses it
// and 6 goes back one view. *handled becomes 1 only when the map is finished, so a step between
// views returns 1 with *handled still 0.
int peakmap_item_event(PeakMapView* v, UiElement* item, uint32_t event, int* handled, uint32_t* err) {
  // Both outputs are written unconditionally below, so without them the call gives up and cannot
  // report a code.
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
      // The whole-game row has no open flag and is treated as closed.
      open = index < 3 ? v->flags.peak_open[index] : 0;
    } else if (view == 1 && index <= 3) {
      open = v->flags.goal_open[index];
    } else if (view == 2 && peak <= 2 && group <= 2 && index <= 7) {
      open = v->flags.event_open[peak][group][index];
    } else {
      return fail(err, 22);
    }
    if (event == 2) {
      // Puts back the open or closed look that event 1 replaced with plain white.
      peakmap_mark_element(item, open);
      return 1;
    }
    ui_element_set_color(item, 1.0f, 1.0f, 1.0f, 1.0f);
    // The goals and event views have a highlight bar that follows the item, set 100 units from its
    // vertical position. The peak list moves none.
    if (view != 0)
      if (UiElement* bar = find(v->map_page, view == 1 ? "pghl" : "ehl"))
        bar->position[1] = x87_expr_add(item->position[1], 100.0f);
    return 1;
  }
  // Back leads from the events to the goals, from the goals to the peak list, and from there out
  // of the map. Only the step to the peak list changes the picture.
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
    // Sound 4 accompanies every refused choice. The view stays and the call still succeeds, since
    // choosing a closed row is no error.
    if (index < 0 || index > 2 || !v->flags.peak_open[index]) return peakmap_play_ui_sound(v, 4, err);
    if (!peakmap_play_ui_sound(v, 6, err)) return 0;
    // Must be set before the switch, which builds the goals and the picture for the peak stored
    // here.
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
  // Only map mode 1 resets the context, and it does so before any part of the event is set.
  if (m->map_mode == 1 && !game_data_set_context(v->data, 0, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  if (!game_data_set_event_option(v->data, row->course, &ge)) return fail(err, ge ? (uint32_t)ge : 5u);
  m->event_chosen = 1;
  // The chain stops at the first failing call, so ge holds that call's code. The setup is applied
  // last, once course, type and slot are all in place.
  if (!game_data_select_event_type(v->data, (int32_t)row->type_id, &out, &ge) ||
      !game_data_select_event_slot(v->data, (int32_t)row->kind, &out, &ge) ||
      !game_data_apply_event_setup(v->data, &ge))
    return fail(err, ge ? (uint32_t)ge : 5u);
  peakmap_choice_done(v);
  *handled = 1;
  return 1;
}

// The in-game half: the peak select and session map of a run, with the goal checks and the
// transport confirmation.

namespace {

// The lead's mode-0 block and, when asked for, the block of the lead player's kind (22 for
// a kind outside 0..2).
int run_careers(GameDataService* data, CareerBlock** kind, CareerBlock** base, uint32_t* err) {
  // The outputs are cleared first, so a failure never leaves a caller with an old pointer. A null
  // kind means only the base block is wanted, and the player kind is then not looked up or
  // checked.
  if (kind) *kind = nullptr;
  *base = nullptr;
  CareerContext c = {};
  if (const int rc = game_data_get_career_context(data, &c)) return fail(err, (uint32_t)rc);
  *base = c.lead_mode0;
  if (!kind) return 1;
  int32_t k = -1;
  if (!profile_get_player_kind(c.profile, 0, &k) || k < 0 || k > 2) return fail(err, 22);
  *kind = c.kind_blocks[k];
  return 1;
}

// -1 covers no block, no record, and a record whose best place is itself -1. Use record_of_row to
// ask whether a record exists at all.
int32_t medal_of_row(CareerBlock* base, const PeakEventRow* row) {
  const EventResult* r = base ? career_find_event_record(base, row->course, row->kind) : nullptr;
  return r ? (int32_t)r->best_place : -1;
}

bool record_of_row(CareerBlock* base, const PeakEventRow* row) {
  return base && career_find_event_record(base, row->course, row->kind);
}

const char* medal_key(int32_t medal) {
  return medal == 1 ? "kT_CMNGold" : medal == 2 ? "kT_CMNSilver" : medal == 3 ? "kT_CMNBronze" : "kT_CMNPlatinum";
}

// Appends without a terminator; the caller writes that at the end. On overflow it returns false
// with the part that fitted already appended and counted.
bool put_ascii(uint16_t* out, uint32_t* n, const char* text) {
  for (const char* c = text; *c; ++c) {
    // Stops one unit short of the buffer so the terminator has room.
    if (*n >= PEAKMAP_TEXT_UNITS - 1) return false;
    // Goes through a signed byte, so characters above 127 are sign-extended: 0xE9 becomes 0xFFE9.
    // Plain ASCII is unchanged.
    out[(*n)++] = (uint16_t)(int16_t)(int8_t)*c;
  }
  return true;
}

// Null for a page that is not on a screen with a manager.
const UiTextStyle* style_of(UiPage* page) {
  return page->screen && page->screen->manager ? page->screen->manager->text_style : nullptr;
}

int format_line(UiPage* page, const char* label, int32_t a, int32_t b, uint32_t* err) {
  char text[128];
  snprintf(text, sizeof text, "%d / %d", (int)a, (int)b);
  return peakmap_label_set_ascii(page, label, text, err);
}

int format_key(UiPage* page, const LocTextSet* texts, const char* label, const char* key, int32_t a, int32_t b,
               uint32_t* err) {
  // The formatter takes its values as strings. Sixteen bytes hold any 32-bit number: the longest,
  // -2147483648, needs 12 with the terminator.
  char first[16], second[16];
  snprintf(first, sizeof first, "%d", (int)a);
  snprintf(second, sizeof second, "%d", (int)b);
  return peakmap_label_format(page, texts, label, key, first, second, err);
}

// The line text of a goal panel row; 0 with the error.
int goal_line(const PeakEventTable* t, const LocTextSet* texts, const PeakEventRow* row, int freestyle,
              uint16_t* out, uint32_t* n, uint32_t* err) {
  *n = 0;
  // Same opening order as set_title, but the text goes into a buffer so a medal can be appended. A
  // course above 22 gives 34 here instead of 22, and a full buffer gives 132.
  if (row->course_named) {
    if (row->course > 22) return fail(err, 34);
    if (!put_ascii(out, n, t->course_names[row->course])) return fail(err, 132);
    return 1;
  }
  if (row->name[0]) {
    char own[sizeof row->name + 1];
    snprintf(own, sizeof own, "%.*s", (int)sizeof row->name, row->name);
    if (!put_ascii(out, n, own)) return fail(err, 132);
    return 1;
  }
  // Race rows of kind 4 combine the course name, a space and the localized race word.
  if (row->kind == 4 && !freestyle) {
    if (row->course > 22) return fail(err, 34);
    if (!put_ascii(out, n, t->course_names[row->course]) || !put_ascii(out, n, " ")) return fail(err, 132);
    return peakmap_text_append_key(out, n, texts, "kT_cmnRaceCaps", err);
  }
  if (row->kind == 5 && freestyle) {
    if (!put_ascii(out, n, t->course_names[5]) || !put_ascii(out, n, " ") || !put_ascii(out, n, "Jam"))
      return fail(err, 132);
    return 1;
  }
  if (row->kind >= 6 && row->kind <= 11)
    return peakmap_text_append_key(out, n, texts, kSpecialTexts[row->kind - 6], err);
  return fail(err, 120);
}

}  // namespace

int peakmap_goal_events_show(UiPage* page, UiPage* tmpl, const PeakEventTable* t, CareerBlock* base_block,
                             const LocTextSet* texts, uint32_t peak, int freestyle, uint32_t* err) {
  if (err) *err = 0;
  if (!page || !tmpl || !t || !texts || peak > 2) return fail(err, 22);
  if (!set_key(page, "HelpText", freestyle ? "kT_CMNHELPGetMdlFSRival" : "kT_CMNHELPGetMdlRaceRival", err))
    return 0;
  char number[8];
  snprintf(number, sizeof number, "%u", peak + 1);
  if (find(page, "SPG_EventGoalTitle") &&
      !peakmap_label_format(page, texts, "SPG_EventGoalTitle",
                            freestyle ? "kT_CMNPeakNumFreestyleGoal" : "kT_CMNPeakNumRaceGoal", number, nullptr, err))
    return 0;
  const uint32_t rows = freestyle ? 5 : peak == 2 ? 3 : 4;
  // The race list is shorter than the freestyle list on the same page, so leftover lines must be
  // hidden: rows 3 and 4 on the third peak, row 4 on the others.
  if (!freestyle)
    for (uint32_t j = rows; j <= 4; ++j)
      for (const char* f : {"SPG_Event%ucheck", "SPG_Event%ubox", "SPG_Event%u", "SPG_Event%uback"})
        show_tf(tmpl, f, j, 0);
  uint32_t completed = 0;
  for (uint32_t j = 0; j < rows; ++j) {
    const PeakEventRow* row = peakmap_row(t, peak, freestyle ? 1 : 0, j);
    uint16_t text[PEAKMAP_TEXT_UNITS];
    uint32_t n = 0;
    if (!goal_line(t, texts, row, freestyle, text, &n, err)) return 0;
    show_tf(tmpl, "SPG_Event%ubox", j, 1);
    show_tf(tmpl, "SPG_Event%uback", j, 1);
    const int32_t medal = medal_of_row(base_block, row);
    if (!record_of_row(base_block, row)) show_tf(tmpl, "SPG_Event%ucheck", j, 0);
    if (medal != -1) {
      show_tf(tmpl, "SPG_Event%ucheck", j, 1);
      // Adds the medal in brackets after the event name, so gold on an event called X reads as X
      // followed by the localized word in [ ].
      if (!put_ascii(text, &n, " [") || !peakmap_text_append_key(text, &n, texts, medal_key(medal), err)) {
        // put_ascii reports no code, while the key lookup stores its own. 132 is filled in only if
        // none was set, so a lookup error is not overwritten.
        if (*err == 0) *err = 132;
        return 0;
      }
      if (!put_ascii(text, &n, "]")) return fail(err, 132);
      ++completed;
    }
    // put_ascii kept a unit free for this. n does not count the terminator.
    text[n] = 0;
    UiElement* line = findf(page, "SPG_Event%u", j);
    if (!line || !ui_is_label(line)) return fail(err, 22);
    UiLabel* l = reinterpret_cast<UiLabel*>(line);
    l->text_id = 0;
    if (!ui_label_set_text(l, text, n, style_of(page), err)) return 0;
    if (freestyle) show_tf(tmpl, "SPG_Event%uCheckbox", j, 1);
  }
  if (!find(page, "SPG_EventGoalComp")) return 1;
  return format_key(page, texts, "SPG_EventGoalComp", "kT_CMNNumComplete", (int32_t)completed, (int32_t)rows, err);
}

// Shows how far the challenges and collectibles of a peak have come against its thresholds. The
// two parts count as one goal each, so the last line runs from 0 to 2 of 2.
int peakmap_freeride_goals_show(UiPage* page, UiPage* tmpl, const PeakEventTable* t, const CareerBlock* kind_block,
                                CareerBlock* base_block, const LocTextSet* texts, uint32_t peak, uint32_t* err) {
  if (err) *err = 0;
  if (!page || !tmpl || !t || !texts || peak > 2) return fail(err, 22);
  if (!set_key(page, "HelpText", "kT_CMNHELPGetMdlChallColl", err)) return 0;
  char number[8];
  snprintf(number, sizeof number, "%u", peak + 1);
  if (find(page, "SPG_FreerideTitle") &&
      !peakmap_label_format(page, texts, "SPG_FreerideTitle", "kT_CMNPeakFRGoals", number, nullptr, err))
    return 0;
  int32_t collected = 0, total = 0, done = 0, count = 0;
  if (const int rc = peak_goal_totals(t, kind_block, base_block, peak, &collected, &total, &done, &count))
    return fail(err, (uint32_t)rc);
  if (find(page, "SPG_ChallengesLabel") &&
      !format_key(page, texts, "SPG_ChallengesLabel", "kT_CMNChalCompNum", done, count, err))
    return 0;
  int32_t reached_challenges = 0, reached_collectables = 0;
  if (!peakmap_threshold_line(page, tmpl, texts, "SPG_ChallengesCurrent", "SPG_Challengescheck", done,
                              t->challenge_thresholds[peak], &reached_challenges, err))
    return 0;
  if (find(page, "SPG_CollectablesLabel") &&
      !format_key(page, texts, "SPG_CollectablesLabel", "kT_CMNColllectNum", collected, total, err))
    return 0;
  if (!peakmap_threshold_line(page, tmpl, texts, "SPG_CollectablesCurrent", "SPG_Collectablescheck", collected,
                              t->collectable_thresholds[peak], &reached_collectables, err))
    return 0;
  if (!find(page, "SPG_FreerideComp")) return 1;
  // The comparisons turn each result into 0 or 1, so any nonzero value counts once: one part
  // reached gives 1 of 2.
  return format_key(page, texts, "SPG_FreerideComp", "kT_CMNNumComplete",
                    (reached_challenges != 0) + (reached_collectables != 0), 2, err);
}

int peakmap_earnings_goal_show(UiPage* page, UiPage* tmpl, const PeakEventTable* t, GameDataService* data,
                               const CareerBlock* base_block, const LocTextSet* texts, uint32_t peak, uint32_t* err) {
  if (err) *err = 0;
  if (!page || !tmpl || !t || !data || !base_block || !texts || peak > 2) return fail(err, 22);
  if (!set_key(page, "HelpText", "kT_CMNHELPEarnCashEvChalColl", err)) return 0;
  char number[8];
  snprintf(number, sizeof number, "%u", peak + 1);
  if (find(page, "SPG_EarningsTitle") &&
      !peakmap_label_format(page, texts, "SPG_EarningsTitle", "kT_CMNPeakEarnGoal", number, nullptr, err))
    return 0;
  const int32_t goal = (int32_t)t->earnings_goal[peak], earned = base_block->points_earned;
  char money[FE_MONEY_TEXT];
  if (!fe_format_money(data, goal, money, err)) return 0;
  if (find(page, "SPG_EarningsGoal") &&
      !peakmap_label_format(page, texts, "SPG_EarningsGoal", "kT_CMNEarnNum", money, nullptr, err))
    return 0;
  // Reuses the money buffer, so the goal label above has to be set before this line overwrites its
  // text.
  if (!fe_format_money(data, earned, money, err)) return 0;
  if (find(page, "SPG_Earnings") &&
      !peakmap_label_format(page, texts, "SPG_Earnings", "kT_CMNYouEarnedNum", money, nullptr, err))
    return 0;
  // A sum equal to the goal is enough here: earning exactly the goal shows 1 of 1 and the check.
  const bool reached = earned >= goal;
  if (find(page, "SPG_EarningsComp") &&
      !format_key(page, texts, "SPG_EarningsComp", "kT_CMNNumComplete", reached ? 1 : 0, 1, err))
    return 0;
  show_t(tmpl, "SPG_Earningscheck", reached);
  return 1;
}

// The in-game goals view. Beyond the plate and highlight it ticks the met goals and fills the
// panel of the goal under the cursor: events for goals 0 and 1, freeride for 2, earnings for 3.
int peakmap_peak_goals_build(UiPage* page, UiPage* tmpl, const PeakEventTable* t, GameDataService* data,
                             const LocTextSet* texts, uint32_t peak, uint32_t view, uint32_t* err) {
  if (err) *err = 0;
  if (!page || !tmpl || !t || !data || !texts || peak > 2) return fail(err, 22);
  show_t(tmpl, "PEAKno", 1);
  show_t(tmpl, "pdaPEAKno back", 1);
  static const char* const kNames[3] = {"kT_Peak1name", "kT_Peak2name", "kT_Peak3name"};
  if (!set_key(page, "PEAKno", kNames[peak], err)) return 0;
  GoalContext gc;
  if (!goal_context(data, 1, &gc, err)) return 0;
  int32_t goal = -1;
  if (!goal_cursor_show(page, tmpl, t, peak, view, &goal, err)) return 0;
  for (uint32_t kind = 0; kind < PEAK_GOAL_KINDS; ++kind) {
    int32_t complete = 0;
    if (!peak_goal_status(t, gc.profile, gc.gameplay, 0, gc.rider, peak, kind, &complete, err)) return 0;
    // The checks are numbered the other way round from the goal kinds: race (0) is "peakgoal
    // check3", earnings (3) is check0. This has to follow goal_cursor_show, which hides them all.
    if (complete) show_tf(tmpl, "peakgoal check%u", 3 - kind, 1);
  }
  if (goal > 3) return 1;
  CareerBlock* kind_block = nullptr;
  CareerBlock* base = nullptr;
  // Only the freeride panel needs the block of the player's kind, so an unsupported kind does not
  // stop the other panels.
  if (!run_careers(data, goal == 2 ? &kind_block : nullptr, &base, err)) return 0;
  if (goal <= 1) return peakmap_goal_events_show(page, tmpl, t, base, texts, peak, goal == 1, err);
  if (goal == 3) return peakmap_earnings_goal_show(page, tmpl, t, data, base, texts, peak, err);
  return peakmap_freeride_goals_show(page, tmpl, t, kind_block, base, texts, peak, err);
}

// The in-game peak list. For a peak row it writes the progress of all four goals; the row after
// the peaks shows the whole-game totals. A pending confirmation hides the list art.
int peakmap_peak_list_build(UiPage* page, UiPage* tmpl, const PeakEventTable* t, GameDataService* data,
                            const LocTextSet* texts, const uint8_t peak_open[PEAK_COUNT], uint32_t view,
                            int32_t confirm_mode, uint32_t* err) {
  if (err) *err = 0;
  if (!page || !tmpl || !t || !data || !texts || !peak_open) return fail(err, 22);
  GoalContext gc;
  if (!goal_context(data, 1, &gc, err)) return 0;
  UiElement* help = nullptr;
  int32_t item = -1;
  if (!peak_list_start(page, tmpl, t, gc, peak_open, view, confirm_mode != 0, 0, &help, &item, err)) return 0;
  if (item < 0) return 1;
  CareerBlock* kind = nullptr;
  CareerBlock* base = nullptr;
  if (!run_careers(data, &kind, &base, err)) return 0;
  if (item > 2) return peakmap_game_info_show(page, tmpl, t, kind, base, err);
  show_t(tmpl, "SP_GameInfo", 0);
  ui_element_set_visible(help, 1);
  const char* key = peak_open[item] ? "kT_MAPHELPOnPeak"
                    : item == 1     ? "kT_MAPHELPLockedPeak2"
                                    : "kT_MAPHELPLockedPeak3";
  if (!peakmap_label_set_key(help, key, err)) return 0;
  char number[8];
  snprintf(number, sizeof number, "%u", (uint32_t)item + 1);
  if (find(page, "SP_InfoLabelTitle")) {
    const uint16_t* text = nullptr;
    int32_t e = 0;
    // Checks beforehand that the title text exists, so a missing one is reported as 120. The text
    // itself is not used, as the label is formatted from the key below.
    if (!loct_lookup(texts, name_hash("kT_CMNPeakNumGoals"), &text, &e)) return fail(err, e ? (uint32_t)e : 5u);
    if (!text) return fail(err, 120);
    if (!peakmap_label_format(page, texts, "SP_InfoLabelTitle", "kT_CMNPeakNumGoals", number, number, err)) return 0;
  }
  // Race and freestyle: the rows with a medal; freeride: the last thresholds of both kinds.
  const uint32_t races = item == 2 ? 3 : 4;
  int32_t medals = 0;
  // Each comparison adds 0 or 1. Two medals and two rows without one give "2 / 4" and no check.
  for (uint32_t k = 0; k < races; ++k) medals += medal_of_row(base, peakmap_row(t, item, 0, k)) != -1;
  if (!format_line(page, "SP_RaceGoal", medals, (int32_t)races, err)) return 0;
  show_t(tmpl, "SP_Racecheck", medals == (int32_t)races);
  medals = 0;
  for (uint32_t k = 0; k < 5; ++k) medals += medal_of_row(base, peakmap_row(t, item, 1, k)) != -1;
  if (!format_line(page, "SP_FreestyleGoal", medals, 5, err)) return 0;
  show_t(tmpl, "SP_Freestylecheck", medals == 5);
  int32_t collected = 0, total = 0, done = 0, count = 0;
  if (const int rc = peak_goal_totals(t, kind, base, item, &collected, &total, &done, &count))
    return fail(err, (uint32_t)rc);
  // Only the last threshold of each kind counts. Passing the earlier ones leaves the goal at 0 of
  // 2.
  const int32_t met = (collected >= t->collectable_thresholds[item][PEAK_THRESHOLDS - 1]) +
                      (done >= t->challenge_thresholds[item][PEAK_THRESHOLDS - 1]);
  if (!format_line(page, "SP_FreerideGoal", met, 2, err)) return 0;
  show_t(tmpl, "SP_Freeridecheck", met == 2);
  // Strictly above the goal here, though the goal status counts an equal sum as met.
  const bool earned = base && (uint32_t)base->points_earned > t->earnings_goal[item];
  if (!format_line(page, "SP_EarningsGoal", earned ? 1 : 0, 1, err)) return 0;
  show_t(tmpl, "SP_Earningscheck", earned);
  return 1;
}

// Brings the popup in line with confirm_mode, for map modes 2 to 4 only. While a confirmation is
// pending it also hides the map tab, and with none pending it closes the popup and brings the tab
// back.
int peakmap_confirm_show(PeakMapView* v, uint32_t* err) {
  if (err) *err = 0;
  if (!v || !v->map_page || !v->template_page || !v->mode || v->mode->map_mode < 2 || v->mode->map_mode > 4)
    return fail(err, 22);
  UiPage* page = v->map_page;
  UiPage* tmpl = v->template_page;
  if (!v->confirm_mode) {
    show_t(tmpl, "ConfirmPopup", 0);
    show_t(tmpl, "maptab", 1);
    return 1;
  }
  show_t(tmpl, "ConfirmPopup", 1);
  int wrong = 0;
  UiMenu* menu = menu_of(page, "ConfirmMenu", &wrong);
  if (wrong) return fail(err, 22);
  // The cursor returns to the first entry, so the popup does not open on the row used last time.
  if (menu && !ui_menu_set_cursor(menu, 0, err)) return 0;
  show_t(tmpl, "Popup1", 0);
  show_t(tmpl, "Popup2", 1);
  show_t(tmpl, "maptab", 0);
  if (!set_key(page, "P2_TransportNow", v->mode->map_view != 0 ? "kT_MAPTransArea" : "kT_OVRCMNGoPeakNow", err))
    return 0;
  show_t(tmpl, "ConfirmMenu_No_x", 0);
  const bool single = v->confirm_style == 1;
  if (!set_key(page, "ConfirmMenu_Yes", single ? "kT_BTNOK" : "kT_CMNYes", err)) return 0;
  // The No entry is looked up on both the map page and the template, and both are set alike so
  // neither stays visible or selectable in the one-button form.
  for (UiElement* no : {find(page, "ConfirmMenu_No"), peakmap_find_template_element(tmpl, "ConfirmMenu_No")})
    if (no) {
      ui_element_set_visible(no, !single);
      femap::set_no_input(no, single);
    }
  return 1;
}

namespace {

// The view's enter and rebuild, the front end's (map modes 0 and 1) or the run's (2..4).
int view_enter(PeakMapView* v, uint32_t view, int in_game, uint32_t* err) {
  if (err) *err = 0;
  if (!v || !v->map_page || !v->template_page || !v->table || !v->data || !v->texts || !v->mode)
    return fail(err, 22);
  EventMode* m = v->mode;
  if (in_game && (m->map_mode < 2 || m->map_mode > 4)) return fail(err, 22);
  // Has to come first: it hides the menus and clears the info toggle, so running it after the
  // builders or the focus step would undo their work.
  if (!peakmap_view_reset(v->map_page, &m->map_view, &v->info_toggle, view, err)) return 0;
  const uint32_t peak = (uint32_t)m->map_peak;
  UiPage* page = v->map_page;
  UiPage* tmpl = v->template_page;
  if (view == 1 && !(in_game ? peakmap_peak_goals_build(page, tmpl, v->table, v->data, v->texts, peak, 1, err)
                             : peakmap_peak_goals_show(page, tmpl, v->table, v->data, peak, 1, m->map_mode, err)))
    return 0;
  // The event view has no builder at this point. Its panel is filled later, by view_rebuild or by
  // peakmap_panel_update.
  if (view == 0 &&
      !(in_game ? peakmap_peak_list_build(page, tmpl, v->table, v->data, v->texts, v->flags.peak_open, 0,
                                          v->confirm_mode, err)
                : peakmap_peak_list_build_fe(page, tmpl, v->table, v->data, v->flags.peak_open, 0, m->map_mode,
                                             v->art_flag, err)))
    return 0;
  return peakmap_view_focus(page, view, peak, (uint32_t)m->map_group, m->map_mode, v->confirm_mode, v->confirm_style,
                            err);
}

// Enters the view and then recomputes everything that depends on the career: peak and goal marks,
// event locks, completion and titles. Use it when the career or open flags may have changed;
// entering alone keeps the old flags.
int view_rebuild(PeakMapView* v, uint32_t view, int in_game, uint32_t* err) {
  if (!view_enter(v, view, in_game, err)) return 0;
  CareerBlock* kind = nullptr;
  CareerBlock* base = nullptr;
  if (!careers(v->data, &kind, &base, err)) return 0;
  if (!peakmap_colour_peaks(v->map_page, v->flags.peak_open, v->flags.goal_open, v->mode->map_mode, err)) return 0;
  // Must run before the event view is shown, which reads event_open and event_completed from the
  // flags filled here.
  if (!peakmap_event_lists_build(v->map_page, v->table, kind, base, v->mode->map_mode, &v->flags, err)) return 0;
  const uint32_t peak = (uint32_t)v->mode->map_peak, group = (uint32_t)v->mode->map_group;
  // The event list of a peak and group shows only in the event view; in a run the
  // transport confirmation stands in for the list art.
  if (view == PEAKMAP_VIEW_EVENTS &&
      !(in_game ? peakmap_event_view_show_mode(v, peak, group, view, (uint32_t)(v->confirm_mode != 0),
                                               &v->flags.event_completed, err)
                : peakmap_event_view_show_fe(v, peak, group, view, err)))
    return 0;
  // Keeps only the low byte of the toggle. view_enter has already cleared it, so the tab again
  // offers the info.
  return peakmap_maptab_set(v->map_page, &v->info_toggle, v->info_toggle & 0xFFu, err);
}

}  // namespace

// The _fe pair serves map modes 0 and 1, the plain pair 2 to 4. Enter only switches views, while
// rebuild also refreshes the flags and labels taken from the career.
int peakmap_view_enter_fe(PeakMapView* v, uint32_t view, uint32_t* err) { return view_enter(v, view, 0, err); }
int peakmap_view_rebuild_fe(PeakMapView* v, uint32_t view, uint32_t* err) { return view_rebuild(v, view, 0, err); }
int peakmap_view_enter(PeakMapView* v, uint32_t view, uint32_t* err) { return view_enter(v, view, 1, err); }
int peakmap_view_rebuild(PeakMapView* v, uint32_t view, uint32_t* err) { return view_rebuild(v, view, 1, err); }
