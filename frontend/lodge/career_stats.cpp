// The career statistics: four read-only pages (monster-trick highlights, race and freestyle
// platinum medals, the rider's best feats) turned with left and right, the first three
// scrolled with up and down. Three career blocks take part: the flags block decides the
// rows, the results block holds the medals, the statistics block the goals and records.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/career_access.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_peak.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/lodge/lodge.h"
#include "frontend/lodge/lodge_internal.h"
#include "game/loop/event_mode.h"
#include "game/loop/event_publish.h"
#include "game/loop/game_module.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_input.h"
#include "ui/core/ui_label.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

using lodgeu::fail;
using lodgeu::find;

namespace {

// Shows the career statistics by filling the labels of one page that holds four groups, of which
// one is visible. Activation fetches the three career blocks and has carstats_compute turn flags
// and results into row counts, medal counts and medal masks; the fill functions read these, so
// activation must come first. The current group and the three scroll offsets sit in the same
// CareerStats. Input changes them and then refills the labels, through carstats_show_page for a
// turn and carstats_fill_page for a scroll. The career blocks are only read.
const uint32_t kLabelLimit = 512;
// The largest offset that still fills all visible rows; one more would ask for a highlight past
// the end.
const int32_t kHighlightLast = CARSTATS_HIGHLIGHTS - CARSTATS_HIGHLIGHT_ROWS;  // 21
// Also the name shown for a course number out of range, see course_name.
const uint32_t kCourseLast = 22;

// Course of each race row, in display order. Rows 0, 3 and 6 lead their peak and are looked up as
// event kind 4, the others as kind 0. The row number is also the bit in race_mask, so a new order
// here must suit the peak table and the row counts as well.
const uint8_t kRaceRowCourse[8] = {14, 0, 1, 15, 2, 3, 16, 4};
const uint8_t kRaceRowPeak[8] = {0, 0, 0, 1, 1, 1, 2, 2};
// Four rows to a peak, the lead row first: row 5 is course 6 on the second peak. The row number is
// the bit in freestyle_mask.
const uint8_t kFsRowCourse[12] = {14, 5, 8, 11, 15, 6, 9, 12, 16, 7, 10, 13};
// Stems of text keys, one per monster trick; fill_highlights appends the goal number 1 to 3.
const char* const kHighlightKey[8] = {"kT_STATStayOnRail",   "kT_STATHoldHandplt", "kT_STATStayInAir",
                                      "kT_STATKOPeopleRace", "kT_STATDoUberGrind", "kT_STATDoSupUber",
                                      "kT_STATGetPoints",    "kT_CMNDoXCombo"};

// One line of the best-feats page. The label names the value's element, and the same name with
// "_event" added is the element for the course. The words are numbered as stat_word expects: even
// for a value, the odd one after it for its course.
struct Feat {
  const char* label;
  uint8_t value_word;
  uint8_t course_word;
  uint8_t format;  // 0 "%d", 1 "%d sec.", 2 metres from centimetres
};
// Words 8 and 9 are absent because the best combo has its own label and is filled separately at
// the end of fill_best.
const Feat kFeats[7] = {{"ko", 0, 1, 0},         {"handplants", 10, 11, 1}, {"ubers", 2, 3, 0},
                        {"superubers", 4, 5, 0}, {"ubergrinds", 6, 7, 0},   {"longrail", 12, 13, 2},
                        {"airtime", 14, 15, 1}};
const uint32_t kBestComboWord = 8;

struct PageNames {
  const char* group;
  const char* menu;
};
// Indexed by stats.page, so the order here is the order in which left and right turn the pages.
const PageNames kPages[CARSTATS_PAGES] = {{"highlights", "highlightsMenu"},
                                          {"race_platinum", "race_platinumdummyMenu"},
                                          {"freestyle_platinum", "fs_platinumdummyMenu"},
                                          {"ridersbest", "ridersbestDummyMenu"}};

CareerStatsScreen* stats_of(UiScreen* s) {
  return s && s->identity == SCREEN_CAREERSTATS ? reinterpret_cast<CareerStatsScreen*>(s) : nullptr;
}

// Gives null if a link on the way is missing; the fill functions turn that into error 22.
GameModule* module_of(CareerStatsScreen* c) {
  FrontEndProcess* p = c->process;
  return p && p->ctx && p->ctx->services ? p->ctx->services->module : nullptr;
}

// The statistics words are the career records: record r's value at word 2(r - 1), its
// course at the word after.
int32_t stat_word(CareerBlock* block, uint32_t word) {
  if (!block) return 0;
  // Word 12 is the value of record 7 and word 13 its course, as both halve to 6. A missing record
  // reads as 0, which fill_best shows as dashes.
  const int32_t* w = (word & 1u) ? career_record_course(block, word / 2 + 1) : career_record(block, word / 2 + 1);
  return w ? *w : 0;
}

int8_t goal_level(CareerBlock* block, uint32_t trick) {
  const uint32_t* words = career_award_levels(block);
  if (!words || trick >= 8) return 0;
  // The award levels are packed one byte per trick and copied out in memory order, so trick n is
  // byte n of the block.
  int8_t bytes[8];
  memcpy(bytes, words, sizeof bytes);
  return bytes[trick];
}

const char* course_name(GameModule* m, int32_t course) {
  // A negative or too large course number falls back to the last name instead of reading outside
  // the table.
  const uint32_t c = course < 0 || (uint32_t)course > kCourseLast ? kCourseLast : (uint32_t)course;
  return m->course_display_names[c];
}

int label_text(UiPage* page, const char* name, const char* text, uint32_t* err) {
  return lodgeu::set_label(page, name, text, kLabelLimit, err);
}

int show_format(UiPage* page, const char* format, uint32_t n, int on) {
  char name[32];
  snprintf(name, sizeof name, format, n);
  lodgeu::show(page, name, on);
  return 1;
}

// Fills the visible highlight rows from the scroll offset. The 24 highlights are 8 tricks with 3
// goals each, and a row shows its goal, a mark or an empty box, and the trick it belongs to.
int fill_highlights(CareerStatsScreen* c, uint32_t* err) {
  UiPage* page = c->page;
  GameModule* m = module_of(c);
  if (!m) return fail(err, 22);
  const int32_t o = c->stats.highlight_offset;
  lodgeu::show(page, "HL_arrowup", o > 0);
  lodgeu::show(page, "HL_arrowdown", o < kHighlightLast);
  char name[32], text[160];
  for (uint32_t k = 0; k < CARSTATS_HIGHLIGHT_ROWS; ++k) {
    const int32_t n = o + (int32_t)k;
    if (n < 0 || n >= (int32_t)CARSTATS_HIGHLIGHTS) return fail(err, 22);
    // Highlight 4 is trick 1, goal 1, and its key becomes "kT_STATHoldHandplt2", since the keys
    // count goals from 1.
    const uint32_t e = (uint32_t)n / 3, f = (uint32_t)n % 3;
    snprintf(name, sizeof name, "hl%u", k + 1);
    UiElement* hl = find(page, name);
    if (!hl || !ui_is_label(hl)) return fail(err, 22);
    snprintf(text, sizeof text, "%s%u", kHighlightKey[e], f + 1);
    if (!lodgeu::set_label_key(hl, text, err)) return 0;
    // The level counts the goals reached: at level 2 goals 0 and 1 are marked and goal 2 is open.
    const bool done = (int32_t)f < goal_level(c->stats_block, e);
    show_format(page, "checkmark%u", k + 1, done);
    show_format(page, "checkbox%u", k + 1, !done);
    // The length is capped at the field size, so a name that fills its field without a closing
    // zero is not read past its end.
    const int width = (int)strnlen(m->monster_trick_names[e], GAME_MODULE_MONSTER_TEXT_BYTES);
    snprintf(text, sizeof text, "%.*s Monster Trick", width, m->monster_trick_names[e]);
    snprintf(name, sizeof name, "hlsec%u", k + 1);
    if (!label_text(page, name, text, err)) return 0;
    snprintf(name, sizeof name, "hlsec%ua", k + 1);
    UiElement* second = find(page, name);
    if (!second || !ui_is_label(second)) return fail(err, 22);
    // The trick's own text appears only once the goal is reached; until then the line shows the
    // general unlock text.
    if (!done) {
      if (!lodgeu::set_label_key(second, "kT_FEUnlockMonsterTrick", err)) return 0;
      continue;
    }
    const int second_width = (int)strnlen(m->monster_trick_texts[e], GAME_MODULE_MONSTER_TEXT_BYTES);
    snprintf(text, sizeof text, "%.*s", second_width, m->monster_trick_texts[e]);
    if (!label_text(page, name, text, err)) return 0;
  }
  return 1;
}

// Fills the race or the freestyle page; the two differ in their tables, the element prefix and the
// form of the target. Offset, row count and mask come ready from carstats_compute and the input
// handler.
int fill_events(CareerStatsScreen* c, bool race, uint32_t* err) {
  UiPage* page = c->page;
  GameModule* m = module_of(c);
  if (!m) return fail(err, 22);
  EventMode* mode = m->event_mode;
  const int16_t* targets = mode ? mode->peaks.event_targets : nullptr;
  const char* prefix = race ? "race" : "fs";
  const int32_t o = race ? c->stats.race_offset : c->stats.freestyle_offset;
  const int32_t rows = race ? c->stats.race_rows : c->stats.freestyle_rows;
  const int32_t count = race ? c->stats.race_platinum : c->stats.freestyle_platinum;
  const uint32_t mask = (uint32_t)(race ? c->stats.race_mask : c->stats.freestyle_mask);
  char name[40], text[96];
  snprintf(name, sizeof name, "%s_arrowup", prefix);
  lodgeu::show(page, name, o > 0);
  snprintf(name, sizeof name, "%s_arrowdown", prefix);
  // More rows lie below only if the window ends before the last one: with 8 rows the arrow goes
  // out once the offset plus the visible rows reaches 8.
  lodgeu::show(page, name, o + (int32_t)CARSTATS_EVENT_ROWS < rows);
  snprintf(name, sizeof name, "%s_medals", prefix);
  snprintf(text, sizeof text, "%d / %d", count, rows);
  if (!label_text(page, name, text, err)) return 0;
  GameOptions* options = nullptr;
  int ge = 0;
  // Only race targets are times, and fe_format_time needs the options to write them; the freestyle
  // page does without.
  if (race && !game_data_get_options(lodgeu::data_of(c->process), &options, &ge))
    return fail(err, ge ? (uint32_t)ge : 5u);
  for (uint32_t i = 0; i < CARSTATS_EVENT_ROWS; ++i) {
    const int32_t r = o + (int32_t)i;
    const char* value_format = race ? "time%u" : "fs_points%u";
    // Locked peaks can leave fewer rows than the page has lines. The spare lines are hidden
    // element by element, and the row tables are not read for them.
    if (r < 0 || r >= rows) {
      for (const char* f : {"%s_peakNum%u", "%s_track%u", "%s_medal%u"}) {
        snprintf(name, sizeof name, f, prefix, i);
        lodgeu::show(page, name, 0);
      }
      show_format(page, value_format, i, 0);
      continue;
    }
    uint32_t course = race ? kRaceRowCourse[r] : kFsRowCourse[r];
    if (course > kCourseLast) course = kCourseLast;
    const bool lead = race ? r % 3 == 0 : r % 4 == 0;
    snprintf(name, sizeof name, "%s_peakNum%u", prefix, i);
    // Peaks are shown from 1: freestyle row 5 gives 5 / 4 + 1 = 2.
    snprintf(text, sizeof text, "%d", race ? kRaceRowPeak[r] + 1 : r / 4 + 1);
    if (!label_text(page, name, text, err)) return 0;
    const char* track = course_name(m, (int32_t)course);
    const int width = (int)strnlen(track, CARSTATS_COURSE_NAME_BYTES);
    if (lead) {
      snprintf(text, sizeof text, race ? "%.*s Race" : "%.*s Jam", width, track);
    } else {
      snprintf(text, sizeof text, "%.*s", width, track);
    }
    snprintf(name, sizeof name, "%s_track%u", prefix, i);
    if (!label_text(page, name, text, err)) return 0;
    // The kind must follow the same rule as in carstats_compute, or a row would show the target of
    // one event beside the medal of another.
    const uint32_t kind = race ? (lead ? 4u : 0u) : (lead ? 5u : peak_event_default_kind(course));
    int32_t target = -1;
    if (event_target_value(targets, course, kind, &target) != 0) return fail(err, 22);
    snprintf(name, sizeof name, value_format, i);
    if (race) {
      const char* time = nullptr;
      const int rc = fe_format_time(mode, options, target, &time);
      if (rc != 0) return fail(err, (uint32_t)rc);
      if (!label_text(page, name, time, err)) return 0;
    } else {
      snprintf(text, sizeof text, "%d", target);
      if (!label_text(page, name, text, err)) return 0;
    }
    snprintf(name, sizeof name, "%s_medal%u", prefix, i);
    // The bit is the row in the whole list, not the line on the page: at offset 2 the top line
    // tests bit 2.
    lodgeu::show(page, name, (mask >> r) & 1u);
  }
  return 1;
}

int fill_best(CareerStatsScreen* c, uint32_t* err) {
  UiPage* page = c->page;
  GameModule* m = module_of(c);
  if (!m) return fail(err, 22);
  char name[40], text[96];
  for (const Feat& f : kFeats) {
    const int32_t v = stat_word(c->stats_block, f.value_word);
    snprintf(name, sizeof name, "%s_event", f.label);
    // A value below 1 counts as no record, so both the value and its course are shown as dashes.
    if (v < 1) {
      if (!label_text(page, f.label, "-", err) || !label_text(page, name, "- - -", err)) return 0;
      continue;
    }
    if (f.format == 2) {
      // Centimetres become metres with one decimal: 1234 reads "12.3 m.".
      snprintf(text, sizeof text, "%0.1f m.", (double)v / 100.0);
    } else {
      snprintf(text, sizeof text, f.format == 1 ? "%d sec." : "%d", v);
    }
    if (!label_text(page, f.label, text, err)) return 0;
    const char* course = course_name(m, stat_word(c->stats_block, f.course_word));
    snprintf(text, sizeof text, "[%.*s]", (int)strnlen(course, CARSTATS_COURSE_NAME_BYTES), course);
    if (!label_text(page, name, text, err)) return 0;
  }
  UiElement* combo = find(page, "favoriteEvent_label");
  if (!combo || !ui_is_label(combo)) return fail(err, 22);
  if (!lodgeu::set_label_key(combo, "kT_ovrcmnBestCombo", err)) return 0;
  const int32_t best = stat_word(c->stats_block, kBestComboWord);
  if (best < 1) return label_text(page, "favoriteEvent", "-", err);
  snprintf(text, sizeof text, "%d", best);
  return label_text(page, "favoriteEvent", text, err);
}

// Makes the current page's group visible and hides the other three. The dash elements are shared
// by the two medal pages, so they are set apart from the groups.
void show_groups(CareerStatsScreen* c) {
  for (uint32_t i = 0; i < CARSTATS_PAGES; ++i) lodgeu::show(c->page, kPages[i].group, (int32_t)i == c->stats.page);
  const int dashes = c->stats.page == 1 || c->stats.page == 2;
  lodgeu::show(c->page, "horizontal dash", dashes);
  lodgeu::show(c->page, "vertical dash", dashes);
}

int activate(UiScreen* s, uint32_t* err) {
  CareerStatsScreen* c = stats_of(s);
  if (err) *err = 0;
  if (!c || !c->process) return fail(err, 22);
  if (c->error) return fail(err, c->error);
  uint32_t e = 0;
  if (!lodgeu::open_page(s, &c->page, &c->activate_step, 0, "35car_stat", &e)) goto failed;
  // The blocks are fetched and the counts made before step 3 is recorded, so the handlers that run
  // after activation find them filled in.
  if (c->activate_step == 2) {
    CareerBlock* mode0 = nullptr;
    int ge = 0;
    if (!game_data_get_career_pair(lodgeu::data_of(c->process), &c->flags_block, &c->results_block, &mode0, &ge)) {
      e = ge ? (uint32_t)ge : 22u;
      goto failed;
    }
    c->stats_block = mode0;
    // The computation zeroes the whole CareerStats first, so a fresh activation starts on page 0
    // with all lists at the top.
    int rc = carstats_compute(&c->stats, c->flags_block, c->results_block);
    if (rc != 0) {
      e = (uint32_t)rc;
      goto failed;
    }
    show_groups(c);
    c->activate_step = 3;
  }
  if (c->activate_step == 3) {
    if (!lodgeu::play_theme(c->process, 8, &e)) goto failed;
    c->activate_step = 4;
  }
  return 1;
failed:
  // The first error is kept and returned by each later activation, with no new try.
  c->error = e ? e : 5u;
  return fail(err, c->error);
}

int show_step(UiScreen* s, int first, int* done, uint32_t* err) {
  if (done) *done = 0;
  if (err) *err = 0;
  CareerStatsScreen* c = stats_of(s);
  if (!c) return fail(err, 22);
  // The highlights are filled on the first show step because page 0 is the one a fresh activation
  // selects.
  if (first && !fill_highlights(c, err)) return 0;
  return 1;
}

int enter(UiScreen* s, uint32_t, uint32_t* err) {
  CareerStatsScreen* c = stats_of(s);
  if (err) *err = 0;
  if (!c) return fail(err, 22);
  if (!fe_screen_enter(s, c->page, lodgeu::cursor_of(c->process, SCREEN_CAREERSTATS), err)) return 0;
  // Fills the current page again and sets its menu active, so the labels and the input target
  // match stats.page.
  return carstats_show_page(c, err);
}

void close_store(UiScreen* s, uint32_t) { lodgeu::close_store_remembered(s, stats_of(s), SCREEN_CAREERSTATS); }

int release(UiScreen* s, uint32_t* err) {
  return lodgeu::release_page(s, stats_of, &CareerStatsScreen::activate_step, err);
}

int input_update(UiInputContext* input, UiScreen* s) { return lodgeu::player_input(input, s, stats_of(s)); }

void draw(UiScreen* s, void* context, void* argument) { lodgeu::draw_page(s, stats_of(s), context, argument); }

int menu_query(UiScreen*, void*, uint32_t kind, int32_t, uint32_t* flags, uint32_t* err) {
  if (err) *err = 0;
  if (flags) *flags = kind == 6 || kind == 8 || kind == 9 ? 0x100u : 0x101u;
  return 1;
}

int element_event(UiScreen* s, void*, uint32_t event, uint32_t* err) {
  CareerStatsScreen* c = stats_of(s);
  if (err) *err = 0;
  if (!c) return fail(err, 22);
  if (event != 6) return 1;
  // Leaving takes two steps, each counted after it succeeded. With no next screen the step stays 0
  // and the statistics stay open. The destroy callback reads the same counter to tell whether the
  // next screen was opened.
  if (c->handover_step == 0) {
    if (!fe_navigate(c->process, s, 0, &c->next, err)) return 0;
    if (!c->next) return 1;
    c->handover_step = 1;
  }
  if (c->handover_step == 1) {
    if (!lodgeu::open_next(s, c->next, err)) return 0;
    c->handover_step = 2;
  }
  return 1;
}

int active(UiInputContext* input, uint32_t action, uint32_t* on, uint32_t* err) {
  if (!ui_input_action_active(input, action, on)) return fail(err, 5);
  return 1;
}

// Asks for left, right, up and down in that order and stops at the first one held, so turning a
// page wins over scrolling. Handled is set only if something moved, not for a blocked scroll.
int input_pre(UiInputContext* input, UiScreen* s, int* handled, uint32_t* err) {
  CareerStatsScreen* c = stats_of(s);
  if (err) *err = 0;
  if (handled) *handled = 0;
  if (!c) return fail(err, 22);
  uint32_t left = 0, right = 0, up = 0, down = 0;
  if (!active(input, 116, &left, err)) return 0;
  if (!left && !active(input, 117, &right, err)) return 0;
  bool turned = false, scrolled = false, blocked = false;
  CareerStats& st = c->stats;
  if (left || right) {
    if (!lodgeu::queue_action(c->page, left ? "hll" : "hlr", err)) return 0;
    // Adding 3 steps back by one without going negative: page 0 turns left to (0 + 3) % 4 = 3, and
    // page 3 turns right to 0.
    st.page = left ? (st.page + 3) % 4 : (st.page + 1) % 4;
    if (!carstats_show_page(c, err)) return 0;
    turned = true;
  } else {
    if (!active(input, 114, &up, err)) return 0;
    if (!up && !active(input, 115, &down, err)) return 0;
    // Only the four directions make a sound: any other press is someone else's.
    if (!up && !down) return 1;
    // The last page has no list: up and down change nothing there and end at the sound call with
    // number 0.
    if (st.page <= 2) {
      static const char* const kActions[3][2] = {{"high up", "high down"}, {"race up", "race down"},
                                                 {"free up", "free down"}};
      // Each list keeps its own offset, so a page turned away from is found again at the same
      // place.
      int32_t* offset = st.page == 0 ? &st.highlight_offset : st.page == 1 ? &st.race_offset : &st.freestyle_offset;
      const int32_t last = st.page == 0 ? kHighlightLast
                           : st.page == 1 ? st.race_rows - (int32_t)CARSTATS_EVENT_ROWS
                                          : st.freestyle_rows - (int32_t)CARSTATS_EVENT_ROWS;
      const int32_t moved = *offset + (up ? -1 : 1);
      // The offset is stored only if it stays in range: down from highlight offset 21 gives 22 and
      // is blocked. If a list is shorter than its page, the last offset is negative and both
      // directions are blocked.
      if (moved < 0 || moved > last) {
        blocked = true;
      } else {
        *offset = moved;
        if (!carstats_fill_page(c, err)) return 0;
        // Still the old page number, as scrolling does not change it; the test for pages 0 to 2
        // above keeps the index inside the table.
        if (!lodgeu::queue_action(c->page, kActions[st.page][up ? 0 : 1], err)) return 0;
        scrolled = true;
      }
    }
  }
  if (handled) *handled = turned || scrolled;
  return lodgeu::play_sound(s, blocked ? 4 : scrolled ? 2 : turned ? 1 : 0, err);
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = lodgeu::page_table(activate, enter, close_store, release, input_update, draw);
  t.show_step = show_step;
  t.hide_step = lodgeu::hide_zero;
  // The screen opens no popup, so it has no child events to answer.
  t.child_event = nullptr;
  t.menu_scroll = menu_query;
  t.item_event = element_event;
  t.input_pre = input_pre;
  return t;
}
const ScreenHandlerTable kTable = make_table();

}  // namespace

// Returns an error code, 0 for success, unlike the handlers around it. The result is zeroed before
// the blocks are tested, so a missing block leaves clean zeros and 22.
int carstats_compute(CareerStats* stats, const CareerBlock* flags_block, CareerBlock* results_block) {
  if (!stats) return 22;
  memset(stats, 0, sizeof *stats);
  if (!flags_block || !results_block) return 22;
  // Peak 2 locked (0x1000) takes its races and jams off, peak 3 locked (0x2000) its own.
  const bool second = (flags_block->career_flags & 0x1000u) != 0;
  const bool third = (flags_block->career_flags & 0x2000u) != 0;
  // Indexed by the two flags, second peak first. With only 0x2000 set there are 6 races and 8
  // jams, with both set 3 and 4.
  static const int32_t kRaceRows[2][2] = {{8, 6}, {5, 3}};
  static const int32_t kFsRows[2][2] = {{12, 8}, {8, 4}};
  stats->race_rows = kRaceRows[second][third];
  stats->freestyle_rows = kFsRows[second][third];
  for (uint32_t i = 0; i < 8; ++i) {
    const EventResult* r = career_find_event_record(results_block, kRaceRowCourse[i], i % 3 == 0 ? 4u : 0u);
    // Best place 0 is what counts as platinum; a missing record counts as none. Platinum in rows 0
    // and 4 gives mask 0x11 and count 2.
    if (r && r->best_place == 0) {
      stats->race_mask |= (int32_t)(1u << i);
      ++stats->race_platinum;
    }
  }
  // The same count for the freestyle rows, where every fourth row is the lead event of kind 5 and
  // the others ask peak_event_default_kind for theirs.
  for (uint32_t k = 0; k < 12; ++k) {
    const uint32_t course = kFsRowCourse[k];
    const EventResult* r =
        career_find_event_record(results_block, course, k % 4 == 0 ? 5u : peak_event_default_kind(course));
    if (r && r->best_place == 0) {
      stats->freestyle_mask |= (int32_t)(1u << k);
      ++stats->freestyle_platinum;
    }
  }
  return 0;
}

// Looks up the target of an event and returns an error code, with 0 for success. A result of -1
// together with 0 means that the event has no target.
int event_target_value(const int16_t* targets, uint32_t course, uint32_t kind, int32_t* out) {
  if (!out) return 22;
  *out = -1;
  // Tested before the table and the course, so these kinds succeed with -1 even without a table.
  if (kind >= 6 && kind <= 11) return 0;
  if (!targets || course > 16) return 22;
  if (course <= 13) {
    *out = kind == 0 ? targets[course] : targets[course] * 100;
    return 0;
  }
  // Courses 14 to 16 have two targets each: kind 4 at entries 14 to 16, kind 5 three further on at
  // 17 to 19. Course 15 with kind 5 reads entry 18. Other kinds leave -1.
  if (kind == 5) {
    *out = targets[course + 3] * 100;
  } else if (kind == 4) {
    *out = targets[course];
  }
  return 0;
}

// Refills the labels of the current page only, with no change to menus or visible groups, which is
// all a scroll needs.
int carstats_fill_page(CareerStatsScreen* c, uint32_t* err) {
  if (err) *err = 0;
  if (!c) return fail(err, 22);
  switch (c->stats.page) {
    case 0: return fill_highlights(c, err);
    case 1: return fill_events(c, true, err);
    case 2: return fill_events(c, false, err);
    case 3: return fill_best(c, err);
    default: return fail(err, 22);
  }
}

int carstats_show_page(CareerStatsScreen* c, uint32_t* err) {
  if (err) *err = 0;
  if (!c) return fail(err, 22);
  for (uint32_t i = 0; i < CARSTATS_PAGES; ++i) {
    UiElement* menu = find(c->page, kPages[i].menu);
    uint32_t e = 0;
    // One menu is active at a time, the current page's; a page without that menu element is passed
    // over.
    if (menu && !ui_element_set_active(menu, (int32_t)i == c->stats.page, &e)) return fail(err, e ? e : 5u);
  }
  // The labels are filled before the group is shown. If filling fails, the group seen before stays
  // on screen.
  if (!carstats_fill_page(c, err)) return 0;
  show_groups(c);
  return 1;
}

const ScreenHandlerTable* carstats_handlers(void) { return &kTable; }

int carstats_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  FeInputRouting* routing = lodgeu::routing_of(p);
  // The module and the game data are required up front because the fill functions and activation
  // depend on them. The career blocks themselves are fetched only on activation.
  if (!p->ctx->counter_links[1] || !routing || !p->ctx->services || !p->ctx->services->module ||
      !lodgeu::data_of(p))
    return fail(err, 22);
  CareerStatsScreen* c = static_cast<CareerStatsScreen*>(calloc(1, sizeof *c));
  if (!c) return fail(err, 12);
  fe_screen_setup(&c->base, p, SCREEN_CAREERSTATS, &kTable, 0);
  c->base.player = 0;
  c->base.destroy = carstats_destroy_callback;
  c->base.pad_mask = routing->pad_masks[0];
  c->owner = slot;
  c->process = p;
  *slot = &c->base;
  return 1;
}

UiScreen* carstats_as_screen(UiScreen* const* slot) {
  return slot && *slot && (*slot)->identity == SCREEN_CAREERSTATS ? *slot : nullptr;
}

// Returns 1 once the screen is freed and 0 if it must stay: wrong anchor, still linked or in the
// stack, or a next screen that could not be released.
int carstats_destroy_callback(void* anchor, UiScreen* s) {
  CareerStatsScreen* c = stats_of(s);
  if (!c || !c->process || anchor != &c->process->screen_hooks) return 0;
  if (s->linked || s->in_stack) return 0;
  // Below step 2 the next screen was made but not opened, so it is released here along with this
  // one.
  if (c->next && c->handover_step < 2 && !c->next->linked) {
    if (!ui_screen_release(c->next)) return 0;
    c->next = nullptr;
  }
  ui_screen_detach(s);
  // The owner's slot is cleared only if it still holds this screen; it may have been given another
  // one since.
  if (c->owner && *c->owner == s) *c->owner = nullptr;
  free(c);
  return 1;
}
