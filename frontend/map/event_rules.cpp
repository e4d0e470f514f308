/*
 * Keeps the event rules in the shell context's event choice and runs the screen that edits them.
 * Activation goes in steps: load the page, pick the rule list of the event slot, zero the record,
 * then fill one page row per list entry. A changed choice arrives as an element event, goes
 * through rules_set into the record and through rules_block_update into the block counts, and
 * rules_grey_update shows those counts on the rows. The record belongs to the shell and outlives
 * the screen, while the counts live in the screen, so the two have to be zeroed together.
 */
#include "frontend/map/event_rules.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/game_data.h"
#include "frontend/core/fe_buy_popup.h"
#include "frontend/core/fe_routing.h"
#include "frontend/core/fe_screen_base.h"
#include "frontend/map/map_screen_common.h"
#include "host/common/name_hash.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_choice.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_parts.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/screen_switchboard.h"

// fe_event_rules casts the shell's bytes straight to EventRules, so a record of another size would
// reach into neighbouring shell fields or leave part of the choice unused. A field added to one
// side needs the other side changed too.
static_assert(sizeof(EventRules) == SHELL_EVENT_CHOICE_BYTES, "the rules fill the shell's event choice");
static_assert(offsetof(ShellContext, event_choice) % alignof(EventRules) == 0, "the event choice holds words");

using femap::fail;
using femap::find;

namespace {

// Where a rule's value lives: a bit of the rule flags, a bit of player 0's flags, or the
// computer head start.
enum : uint8_t { STORE_NONE, STORE_RULE_BIT, STORE_PLAYER_BIT, STORE_HEAD_START };
struct RuleInfo {
  const char* name;
  const char* help;
  uint8_t store;
  uint8_t bit;
};
// Indexed by rule number, so the order must agree with the slot lists and kExclusions. The bit
// counts within the word that store names: rule 4 is bit 0 of rule_flags, while the head start
// ignores its bit. Player bits 3, 4 and 5 are HANDICAP_FULL_BOOST, HANDICAP_NO_UBER and
// HANDICAP_LEAKING_ADRENALINE.
const RuleInfo kRules[RULE_COUNT] = {
    {"kT_CMNContinue", "kT_OVRCMNContinueRules", STORE_NONE, 0},
    {"kT_11SuperAI", "kT_11HELPSuperAI", STORE_RULE_BIT, 2},
    {"kT_11HeadStart", "kT_11HELPAIHeadstart", STORE_HEAD_START, 0},
    {"kT_11StartEventFullBoost", "kT_11HELPStartFullBst", STORE_PLAYER_BIT, 3},
    {"kT_OVRCMNUnlimBoost", "kT_11HELPUnlimBoost", STORE_RULE_BIT, 0},
    {"kT_11NoBoost", "kT_11HELPNoBoost", STORE_RULE_BIT, 3},
    {"kT_11KOBoostOnly", "kT_11HELPKOBstOnly", STORE_RULE_BIT, 4},
    {"kT_OVRCMNNoUberTrick", "kT_11HELPNoUberTrick", STORE_PLAYER_BIT, 4},
    {"kT_OVRCMNNoUberRail", "kT_11HELPNoUberRail", STORE_RULE_BIT, 1},
    {"kT_11NoKnockdowns", "kT_11HELPNoKO", STORE_RULE_BIT, 5},
    {"kT_11Multipliers", "kT_11HELPNoMult", STORE_RULE_BIT, 6},
    {"kT_OVRCMNNoPtIcons", "kT_11HELPNoPtIcon", STORE_RULE_BIT, 7},
    {"kT_11PowerUps", "kT_11HELPNoPowerUp", STORE_RULE_BIT, 8},
    {"kT_OVRCMNNoCheckpoints", "kT_11HELPNoCheckpoint", STORE_RULE_BIT, 9},
    {"kT_OVRCMNLeakAdren", "kT_11HELPLeakAdren", STORE_PLAYER_BIT, 5},
};

// Bit i stands for rule i + 1, and a clear bit means excluded. 0x1FCB for rule 4 has bits 2, 4, 5
// and 13 clear, so it excludes rules 3, 5, 6 and 14; 0x3FFF excludes none. The table is symmetric:
// those four rules each have bit 3 clear in turn. Keep it so, or rules_block_update could turn off
// a rule whose own counts on others then stay behind.
const uint16_t kExclusions[RULE_COUNT] = {0xFFFF, 0x3FFF, 0x3FFF, 0x3FE7, 0x1FCB, 0x1FD3, 0x3EE7, 0x3FFF,
                                          0x3FFF, 0x3FDF, 0x3FFF, 0x3FFF, 0x3FFF, 0x3FFF, 0x3FE7};

const RuleEntry kOffOn[2] = {{"kT_CMNOff", 0, 1}, {"kT_CMNOn", 1, 1}};
// Values are seconds. The 0 entry at index 3 is what a zeroed record selects, and a value without
// an entry here makes rules_list_build fail.
const RuleEntry kHeadStart[7] = {{"10s", 10, 0}, {"5s", 5, 0},   {"3s", 3, 0},     {"kT_CMNOff", 0, 1},
                                 {"-3s", -3, 0}, {"-5s", -5, 0}, {"-10s", -10, 0}};

// Each list opens with rule 0, so position 0 is the continue row. A list may not exceed RULE_ROWS,
// since rules_rows_hide refuses a larger count; this one has exactly 11 entries.
const uint8_t kSlotRace[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14};
const uint8_t kSlotOne[] = {0, 3, 4, 5, 7, 8, 10, 11, 13, 14};
const uint8_t kSlotOther[] = {0, 3, 4, 5, 7, 8, 11, 14};

// Row 10 is "a", which keeps row names to one character and part names to two: its choice is "ab"
// and its label "at".
const char kRowNames[RULE_ROWS][2] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a"};

UiElement* row_part(UiPage* page, uint32_t row, char suffix) {
  char name[3] = {kRowNames[row][0], suffix, 0};
  return find(page, name);
}

void set_grey(UiElement* e, int on) {
  femap::set_no_input(e, on);
  if (ui_is_choice(e)) {
    UiChoice* c = reinterpret_cast<UiChoice*>(e);
    if (on) {
      c->options |= UI_CHOICE_DIM;
    } else {
      c->options &= (uint8_t)~UI_CHOICE_DIM;
    }
  }
}

}  // namespace

EventRules* fe_event_rules(ShellContext* ctx) {
  return ctx ? reinterpret_cast<EventRules*>(ctx->event_choice) : nullptr;
}

void event_choice_reset(EventRules* rules) {
  if (rules) memset(rules, 0, sizeof *rules);
}

void rules_set(EventRules* rules, uint32_t rule, int32_t value) {
  // Rule 0 has no store and would fall through to player 0's word, where bit 0 is
  // HANDICAP_FAST_RECOVERY, so it must be turned away here.
  if (!rules || rule == 0 || rule >= RULE_COUNT) return;
  const RuleInfo& r = kRules[rule];
  const uint32_t bit = 1u << r.bit;
  uint32_t* word = r.store == STORE_RULE_BIT ? &rules->rule_flags : &rules->players[0].flags;
  if (r.store == STORE_HEAD_START) {
    rules->computer_head_start = value;
  } else if (value & 1) {
    *word |= bit;
  } else {
    *word &= ~bit;
  }
}

// The -1 for a bad call can't be confused with a chosen value: flag rules give 0 or 1, and -1 is
// not among the head starts on offer.
int32_t rules_get(const EventRules* rules, uint32_t rule) {
  if (!rules || rule == 0 || rule >= RULE_COUNT) return -1;
  const RuleInfo& r = kRules[rule];
  if (r.store == STORE_HEAD_START) return rules->computer_head_start;
  const uint32_t word = r.store == STORE_RULE_BIT ? rules->rule_flags : rules->players[0].flags;
  return (int32_t)((word >> r.bit) & 1u);
}

const uint8_t* rules_list_for_slot(uint32_t slot, uint32_t* count) {
  uint32_t n = 0;
  const uint8_t* list = nullptr;
  switch (slot) {
    case 0:
    case 4: list = kSlotRace, n = sizeof kSlotRace; break;
    case 1: list = kSlotOne, n = sizeof kSlotOne; break;
    case 2:
    case 3:
    case 5: list = kSlotOther, n = sizeof kSlotOther; break;
    default: break;
  }
  if (count) *count = n;
  return list;
}

const RuleEntry* rule_choices(uint32_t rule, uint32_t* count) {
  uint32_t n = 0;
  const RuleEntry* e = nullptr;
  if (rule == 2) {
    e = kHeadStart, n = 7;
  } else if (rule >= 1 && rule < RULE_COUNT) {
    e = kOffOn, n = 2;
  }
  if (count) *count = n;
  return e;
}

const char* rule_name_key(uint32_t rule) { return rule < RULE_COUNT ? kRules[rule].name : nullptr; }
const char* rule_help_key(uint32_t rule) { return rule < RULE_COUNT ? kRules[rule].help : nullptr; }
uint16_t rule_exclusion_mask(uint32_t rule) { return rule < RULE_COUNT ? kExclusions[rule] : 0xFFFF; }

// Counts are kept instead of flags because two rules can block the same one. With rules 3 and 6
// both on, blocks[3] for rule 4 is 2; turning 6 off leaves 1, so rule 4 stays blocked until 3 is
// off as well. Each call with a nonzero value counts again, so make one call per real change. A
// null record still updates the counts, as rules_set ignores null.
void rules_block_update(EventRules* rules, uint8_t blocks[RULE_BLOCKS], uint32_t rule, int32_t value) {
  if (!blocks || rule >= RULE_COUNT) return;
  const uint16_t mask = kExclusions[rule];
  for (uint32_t i = 0; i < RULE_BLOCKS; ++i) {
    if (mask & (1u << i)) continue;
    if (value != 0) {
      if (blocks[i] < 255) ++blocks[i];
      // Only the stored value is cleared; the counts that the excluded rule itself put on others
      // are not taken back here.
      rules_set(rules, i + 1, 0);
    } else if (blocks[i] >= 2 && blocks[i] <= 128) {
      --blocks[i];
    } else {
      // A count of 1 becomes 0 here, and a count already at 0 stays there instead of wrapping to
      // 255.
      blocks[i] = 0;
    }
  }
}

// Reads row_rules, so rules_list_build must have filled it for the rows now shown. A row lacking a
// part is skipped, but a part of the wrong type fails with 22, and the rows before it are already
// updated by then.
int rules_grey_update(UiPage* page, uint32_t count, const uint8_t row_rules[RULE_ROWS],
                      const uint8_t blocks[RULE_BLOCKS], uint32_t* err) {
  if (err) *err = 0;
  if (!page || !row_rules || !blocks) return fail(err, 22);
  const uint32_t rows = count < RULE_ROWS ? count : RULE_ROWS;
  for (uint32_t r = 0; r < rows; ++r) {
    UiElement* choice = row_part(page, r, 'b');
    UiElement* label = row_part(page, r, 't');
    if (!choice || !label) continue;
    if (!ui_is_choice(choice) || !ui_is_label(label) || row_rules[r] >= RULE_COUNT) return fail(err, 22);
    const uint32_t rule = row_rules[r];
    // Testing for rule 0 first keeps the index from going below zero, and means the continue row
    // is not greyed. Rule 4 looks at blocks[3].
    const int grey = rule != 0 && blocks[rule - 1] > 0;
    set_grey(choice, grey);
    set_grey(label, grey);
  }
  return 1;
}

int rules_show_help(UiPage* page, uint32_t rule, uint32_t* err) {
  if (err) *err = 0;
  if (rule >= RULE_COUNT) return fail(err, 22);
  UiElement* e = find(page, "rule help");
  if (!e) return 1;
  if (!ui_is_label(e)) return fail(err, 22);
  reinterpret_cast<UiLabel*>(e)->text_id = name_hash(kRules[rule].help);
  e->flags &= ~UI_ELEMENT_TEXT_KEPT;
  return 1;
}

// Row r gets list[first + r]: with first 2 in the race list, row 0 shows rule 2. Entries are
// cleared and added anew each time, because after a scroll the same row can show a rule with a
// different set of values. An error stops the work and leaves the rows already filled as they are.
int rules_list_build(UiPage* page, const EventRules* rules, const uint8_t* list, uint32_t count, uint32_t first,
                     const uint8_t blocks[RULE_BLOCKS], uint8_t row_rules[RULE_ROWS], uint32_t* err) {
  if (err) *err = 0;
  // first may equal count, which fills no rows; anything larger would make count - first wrap to a
  // huge number.
  if (!page || !rules || !list || !blocks || !row_rules || first > count) return fail(err, 22);
  for (uint32_t r = 0; r < count - first && r < RULE_ROWS; ++r) {
    UiElement* choice = row_part(page, r, 'b');
    UiElement* label = row_part(page, r, 't');
    if (!choice || !label) continue;
    const uint32_t rule = list[first + r];
    const char* key = rule_name_key(rule);
    if (!key || !ui_is_choice(choice) || !ui_is_label(label)) return fail(err, 22);
    UiLabel* l = reinterpret_cast<UiLabel*>(label);
    l->text_id = name_hash(key);
    label->flags &= ~UI_ELEMENT_TEXT_KEPT;
    UiChoice* c = reinterpret_cast<UiChoice*>(choice);
    ui_choice_clear(c);
    row_rules[r] = (uint8_t)rule;
    uint32_t n = 0;
    const RuleEntry* entries = rule_choices(rule, &n);
    for (uint32_t i = 0; i < n; ++i) {
      const int ok = entries[i].keyed ? ui_choice_add(c, name_hash(entries[i].text), entries[i].value, err)
                                      : ui_choice_add_ascii(c, entries[i].text, entries[i].value, err);
      if (!ok) return 0;
    }
    // Rule 0 has no entries, so its choice is hidden. Other rules show theirs again below, since a
    // scroll may put them on a row that held this one.
    if (rule == RULE_CONTINUE) {
      ui_element_set_visible(choice, 0);
      continue;
    }
    ui_element_set_visible(choice, 1);
    const int32_t value = rules_get(rules, rule);
    // n stands for not found. A head start of -5 gives position 5, while a value outside the
    // entries fails with 22 instead of showing a wrong choice.
    uint32_t at = n;
    for (uint32_t i = 0; i < n && at == n; ++i)
      if (entries[i].value == value) at = i;
    if (at == n) return fail(err, 22);
    ui_choice_select(c, at);
  }
  int other = 0;
  UiMenu* menu = fe_screen_menu(page, &other);
  // The cursor is a position in the whole list, not a row, so it is checked against count and
  // indexes list without adding first.
  if (!menu || menu->cursor >= count) return fail(err, 22);
  if (list[menu->cursor] == RULE_CONTINUE) {
    femap::show(page, "arrw_left", 0);
    femap::show(page, "arrw_right", 0);
    if (!femap::queue_action(page, "normal", 1, 0, err)) return 0;
  } else if (!femap::queue_action(page, "greyedout", 1, 0, err)) {
    return 0;
  }
  return rules_grey_update(page, count - first, row_rules, blocks, err);
}

int rules_rows_hide(UiPage* page, uint32_t count, uint32_t* err) {
  if (err) *err = 0;
  if (!page || count > RULE_ROWS) return fail(err, 22);
  for (uint32_t r = 0; r < RULE_ROWS; ++r) {
    UiElement* choice = row_part(page, r, 'b');
    UiElement* row = find(page, kRowNames[r]);
    if (!choice || !row) return fail(err, 22);
    choice->flags &= ~UI_ELEMENT_OPTION1;
    if (r >= count) {
      ui_element_set_visible(row, 0);
      femap::set_no_input(row, 1);
    }
  }
  return 1;
}

// ---- the screen ------------------------------------------------------------------------------

struct RulesScreen {
  // Must stay first: the handlers get a UiScreen pointer, which rules_of casts to the whole
  // record, and rules_destroy_callback frees that same address.
  UiScreen base;
  UiScreen** owner;
  FrontEndProcess* process;
  UiPage* page;
  EventRules* rules;
  const uint8_t* list;
  uint32_t count;
  // 0 while staying, 1 once next is created but not open, 2 once it is open. This lets a failed
  // open be tried again without creating a second screen.
  uint32_t item_step;
  // blocks[i] counts the rules now on that exclude rule i + 1.
  uint8_t blocks[RULE_BLOCKS];
  uint8_t row_rules[RULE_ROWS];
  uint8_t* cursor;  // the remembered cursor byte
  UiScreen* next;
  uint32_t activate_step;
  uint32_t error;  // latched by the activation
  uint32_t leaving_back;
};

namespace {

RulesScreen* rules_of(UiScreen* s) {
  return s && s->identity == SCREEN_MYRULES ? reinterpret_cast<RulesScreen*>(s) : nullptr;
}

// activate_step moves on only after a step succeeds, so finished steps are not repeated. The first
// failure is kept in r->error and returned by each later call, with no second try.
int rules_activate(UiScreen* s, uint32_t* err) {
  RulesScreen* r = rules_of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  if (r->error) return fail(err, r->error);
  if (r->activate_step > 3) return 1;
  uint32_t e = 0;
  if (r->activate_step == 0) {
    if (!femap::load_page(s, &r->page, "11my_rules", &e)) goto failed;
    r->activate_step = 1;
  }
  if (r->activate_step == 1) {
    if (!femap::queue_opening(r->page, &e)) goto failed;
    r->activate_step = 2;
  }
  if (r->activate_step == 2) {
    uint8_t slot = 0;
    int ge = 0;
    GameDataService* data = femap::data_of(r->process);
    if (!data) {
      e = 22;
      goto failed;
    }
    if (!game_data_get_event_slot(data, &slot, &ge)) {
      e = ge ? (uint32_t)ge : 5u;
      goto failed;
    }
    r->list = rules_list_for_slot(slot, &r->count);
    if (!r->list || r->count == 0) {
      e = 129;
      goto failed;
    }
    // Counts and record are zeroed before the build reads the values, so the screen opens with the
    // flag rules off, head start 0 and no row greyed.
    memset(r->blocks, 0, sizeof r->blocks);
    event_choice_reset(r->rules);
    if (!rules_list_build(r->page, r->rules, r->list, r->count, 0, r->blocks, r->row_rules, &e)) goto failed;
    r->activate_step = 3;
  }
  {
    int other = 0;
    UiMenu* menu = fe_screen_menu(r->page, &other);
    if (!menu) {
      e = 22;
      goto failed;
    }
    uint32_t items = 0;
    for (UiElement* c = menu->base.first_child; c; c = c->next) ++items;
    // menu->visible is a byte, so a larger number of children would be cut.
    if (items > 255) {
      e = 132;
      goto failed;
    }
    menu->base.flags |= UI_ELEMENT_OPTION2;
    menu->options |= UI_MENU_VIRTUAL;
    menu->cursor = 0;
    menu->top = 0;
    menu->count = (uint8_t)r->count;
    menu->visible = (uint8_t)items;
    if (!ui_menu_set_cursor(menu, 0, &e) || !rules_show_help(r->page, r->list[0], &e) ||
        !rules_rows_hide(r->page, r->count, &e))
      goto failed;
    r->activate_step = 4;
  }
  return 1;
failed:
  // 0 in r->error means no failure, so a failure that gave no code is stored as 5.
  r->error = e ? e : 5u;
  return fail(err, r->error);
}

int rules_enter(UiScreen* s, uint32_t, uint32_t* err) {
  RulesScreen* r = rules_of(s);
  if (err) *err = 0;
  if (!r || !r->page) return fail(err, 22);
  uint32_t e = 0;
  if (!ui_page_set_active(r->page, 1, &e)) return fail(err, e ? e : 5);
  return 1;
}

void rules_close(UiScreen* s, uint32_t) {
  RulesScreen* r = rules_of(s);
  if (!r) return;
  if (!r->cursor) {
    femap::latch(s->manager, 22);
    return;
  }
  fe_screen_close_store(s, r->page, r->cursor);
}

int rules_release(UiScreen* s, uint32_t* err) {
  RulesScreen* r = rules_of(s);
  if (err) *err = 0;
  ui_screen_free_pages(s);
  if (r) {
    // The page was freed with the screen's pages, so the pointer must not be kept; rules_enter
    // refuses a null page.
    r->page = nullptr;
    r->item_step = 0;
  }
  return 1;
}

int rules_input_update(UiInputContext* input, UiScreen* s) {
  RulesScreen* r = rules_of(s);
  if (!r) return 0;
  return fe_player_input_update(input, s, r->process, 0);
}

void rules_draw(UiScreen* s, void* context, void* argument) {
  RulesScreen* r = rules_of(s);
  femap::draw_with_notice(s, r ? r->process : nullptr, context, argument);
}

// Kind 1 asks about the entry at index and kind 4 gives a new top position to refill the rows
// from. index is a position in the list, not a rule number: in the slot 1 list index 1 is rule 3,
// whose count is blocks[2].
int rules_menu_query(UiScreen* s, void*, uint32_t kind, int32_t index, uint32_t* flags, uint32_t* err) {
  RulesScreen* r = rules_of(s);
  if (err) *err = 0;
  if (flags) *flags = 0x101;
  if (!r) return fail(err, 22);
  if (kind == 1) {
    if (index < 0 || (uint32_t)index >= r->count) return fail(err, 22);
    const uint32_t rule = r->list[index];
    // A blocked rule answers with flags 0 and returns before the help, the arrows or the page
    // action change, so these keep matching the entry shown before.
    if (rule != RULE_CONTINUE && r->blocks[rule - 1] >= 1) {
      if (flags) *flags = 0;
      return 1;
    }
    if (flags) *flags = 1;
    if (!rules_show_help(r->page, rule, err)) return 0;
    femap::show(r->page, "arrw_left", rule != RULE_CONTINUE);
    femap::show(r->page, "arrw_right", rule != RULE_CONTINUE);
    return femap::queue_action(r->page, rule != RULE_CONTINUE ? "greyedout" : "normal", 1, 0, err);
  }
  if (kind == 4) {
    if (index < 0) return fail(err, 22);
    return rules_list_build(r->page, r->rules, r->list, r->count, (uint32_t)index, r->blocks, r->row_rules, err);
  }
  if (kind == 9 && flags) *flags = 0x100;
  return 1;
}

// The row of the page whose choice is the element, or -1.
int32_t row_of_choice(RulesScreen* r, const UiElement* e) {
  // e must not be null: a row whose choice is missing gives null too and would match it. Both
  // callers check first.
  for (uint32_t i = 0; i < RULE_ROWS; ++i)
    if (row_part(r->page, i, 'b') == e) return (int32_t)i;
  return -1;
}

// The row's choice when the element is a two-part row of this page, else null. The landed
// pager hands its input to its second part, so the choice may be either part.
UiElement* row_choice(RulesScreen* r, UiElement* e, int32_t* row) {
  if (!ui_is_pager(e)) return nullptr;
  UiPager* p = reinterpret_cast<UiPager*>(e);
  for (UiElement* part : p->part) {
    if (!part || !ui_is_choice(part)) continue;
    *row = row_of_choice(r, part);
    if (*row >= 0) return part;
  }
  return nullptr;
}

int rules_element_event(UiScreen* s, void* element, uint32_t event, uint32_t* err) {
  RulesScreen* r = rules_of(s);
  if (err) *err = 0;
  if (!r) return fail(err, 22);
  UiElement* e = static_cast<UiElement*>(element);
  if (!e) return 1;
  // Once the next screen is open, later presses change nothing.
  if (r->item_step >= 2) return 1;
  if (event == 7) {
    if (!r->process) return fail(err, 22);
    if (!optionsmenu_create(&r->process->options, r->process, 1, err)) return 0;
    UiScreen* o = optionsmenu_as_screen(r->process->options);
    if (!o) return fail(err, 22);
    ui_screen_set_phase(o, SCREEN_PHASE_QUEUED);
    if (ui_screen_open(s->manager, o, 0, 0) != 0) return fail(err, s->manager->error ? s->manager->error : 22);
    return 1;
  }
  if (event == 9) {
    const int32_t row = ui_is_choice(e) ? row_of_choice(r, e) : -1;
    if (row < 0) return fail(err, 22);
    const uint32_t rule = r->row_rules[row];
    UiChoice* c = reinterpret_cast<UiChoice*>(e);
    if (rule >= RULE_COUNT || c->current >= c->count) return fail(err, 22);
    const int32_t value = c->entries[c->current].value;
    // The rule's own value goes in first. No mask excludes its own rule, so the update leaves that
    // value alone: rule 6 turned on stays on, while rules 4, 5 and 9 are cleared, counted and
    // greyed.
    rules_set(r->rules, rule, value);
    rules_block_update(r->rules, r->blocks, rule, value);
    return rules_grey_update(r->page, r->count, r->row_rules, r->blocks, err);
  }
  if (event != 5 && event != 6) return 1;
  if (r->item_step == 0) {
    if (event == 5) {
      int32_t row = -1;
      if (!row_choice(r, e, &row)) return fail(err, 22);
      if (r->row_rules[row] != RULE_CONTINUE) return 1;
      if (!fe_create_screen(r->process, s, 0, &r->next, err)) return 0;
    } else if (!fe_navigate(r->process, s, 0, &r->next, err)) {
      return 0;
    }
    r->leaving_back = event == 6;
    r->item_step = 1;
  }
  // On failure item_step stays 1, so the next event 5 or 6 skips the creation and opens the same
  // screen, in the direction first chosen. The reset comes after the open, so a way back that
  // failed to open still has its rules.
  if (!femap::open_next(s, r->next, err)) return 0;
  // Leaving forward keeps the rules for the race; going back drops them with the stakes.
  if (r->leaving_back) event_choice_reset(r->rules);
  r->item_step = 2;
  return 1;
}

int rules_toggle_feedback(UiScreen*, void* element, int32_t, uint32_t* flags, uint32_t* err) {
  const UiElement* e = static_cast<const UiElement*>(element);
  if (flags) *flags = e && e->identifier == name_hash("0") ? 0x101u : 0x100u;
  if (err) *err = 0;
  return 1;
}

int rules_choice_feedback(UiScreen*, void*, uint32_t, uint32_t* flags, uint32_t* err) {
  if (flags) *flags = 0x101;
  if (err) *err = 0;
  return 1;
}

ScreenHandlerTable make_table() {
  ScreenHandlerTable t = {};
  t.activate = rules_activate;
  t.show_step = femap::done_zero;
  t.enter = rules_enter;
  t.hide_step = femap::hide_zero;
  t.close = rules_close;
  t.release = rules_release;
  t.child_event = femap::accept_child;
  t.input_update = rules_input_update;
  t.layout_event = femap::page_event_zero;
  t.draw = rules_draw;
  t.menu_scroll = rules_menu_query;
  t.item_event = rules_element_event;
  t.toggle_changed = rules_toggle_feedback;
  t.choice_changed = rules_choice_feedback;
  return t;
}
const ScreenHandlerTable kRulesTable = make_table();

}  // namespace

// The checks and look-ups all come before the allocation, so no failure path has a half-made
// screen to free.
int rules_create(UiScreen** slot, FrontEndProcess* p, uint32_t* err) {
  if (err) *err = 0;
  if (!fe_screen_slot_check(slot, p, err)) return 0;
  if (!p->ctx->counter_links[1] || !p->ctx->services || !p->ctx->services->game_data) return fail(err, 22);
  uint8_t* cursor = nullptr;
  if (!p->ctx->menu_memory.bytes || !ui_menu_memory_get(&p->ctx->menu_memory, SCREEN_MYRULES, &cursor) || !cursor)
    return fail(err, 22);
  FeInputRouting* routing = p->ui ? static_cast<FeInputRouting*>(p->ui->event_sink) : nullptr;
  uint8_t mask = 0x0F;
  if (routing && !fe_routing_get_pad_mask(routing, 0, &mask, err)) return 0;
  RulesScreen* r = static_cast<RulesScreen*>(calloc(1, sizeof *r));
  if (!r) return fail(err, 12);
  ui_screen_init(&r->base, p->ui);
  r->owner = slot;
  r->process = p;
  r->rules = fe_event_rules(p->ctx);
  r->base.identity = SCREEN_MYRULES;
  r->base.player = 0;
  r->base.handlers = &kRulesTable;
  // rules_destroy_callback compares its user pointer with this address and refuses any other.
  r->base.destroy_data = &p->screen_hooks;
  r->base.destroy = rules_destroy_callback;
  r->cursor = cursor;
  r->base.pad_mask = mask;
  *p->ctx->counter_links[1] = -1;
  *slot = &r->base;
  return 1;
}

UiScreen* rules_as_screen(UiScreen* s) { return s; }

// Returns 0 with the screen kept while it is still linked, or when user is not this process's
// hooks. A next screen that can't be released stops the work before anything here is freed, so the
// call can be made again.
int rules_destroy_callback(void* user, UiScreen* s) {
  RulesScreen* r = rules_of(s);
  if (!r || !r->process || user != &r->process->screen_hooks || s->linked) return 0;
  // A next screen made but never opened goes with this one.
  if (r->next && r->item_step == 1 && !r->next->linked) {
    if (!ui_screen_release(r->next)) return 0;
    r->next = nullptr;
  }
  ui_screen_detach(s);
  // The slot may hold another screen by now, so it is cleared only when it still points here.
  if (r->owner && *r->owner == s) *r->owner = nullptr;
  free(r);
  return 1;
}
