// The event rules: the rules and stakes record the race set-up reads, the fifteen rules with
// their texts, storage and offered values, which rules each event slot offers, and which
// rules exclude which. Then the rules screen (ScreenId 20, "11my_rules") that lists them as
// rows of choices and greys the rules the rules that are on exclude. Engine thread only;
// handlers and builders return 1, or 0 with the code in *err.
#pragma once

#include <stdint.h>

struct FrontEndProcess;
struct ShellContext;
struct UiPage;
struct UiScreen;

// One player's stakes. Flag bits below.
struct EventHandicap {
  uint32_t flags;
  uint32_t hole_points;  // start-in-hole points
  uint32_t head_start;   // seconds
};

enum : uint32_t {
  HANDICAP_FAST_RECOVERY = 1u << 0,
  HANDICAP_BASE_CHARACTER = 1u << 1,
  HANDICAP_HALF_POINTS = 1u << 2,
  HANDICAP_FULL_BOOST = 1u << 3,
  HANDICAP_NO_UBER = 1u << 4,
  HANDICAP_LEAKING_ADRENALINE = 1u << 5,
};

struct EventRules {
  EventHandicap players[2];
  uint32_t rule_flags;
  int32_t computer_head_start;  // seconds, negative for a lead of the players
};

enum : uint32_t {
  RULE_CONTINUE = 0,
  RULE_COUNT = 15,
  RULE_ROWS = 11,
  RULE_BLOCKS = 14,  // one per rule 1..14
};

struct RuleEntry {
  const char* text;  // a text key when keyed, else the shown text
  int32_t value;
  uint8_t keyed;
};

// The shell context's 32 bytes of event choice viewed as the record (null for null).
EventRules* fe_event_rules(ShellContext* ctx);

// Zeroes the whole record; null is ignored.
void event_choice_reset(EventRules* rules);
// Rules 1..14 (others and a null record are ignored; get gives -1). A flag rule keeps bit 0.
void rules_set(EventRules* rules, uint32_t rule, int32_t value);
int32_t rules_get(const EventRules* rules, uint32_t rule);
// The rules of an event slot in row order, or null with count 0.
const uint8_t* rules_list_for_slot(uint32_t slot, uint32_t* count);
const RuleEntry* rule_choices(uint32_t rule, uint32_t* count);
const char* rule_name_key(uint32_t rule);
const char* rule_help_key(uint32_t rule);
// The mask of a rule with a clear bit i for every rule i + 1 it excludes (0xFFFF above 14).
uint16_t rule_exclusion_mask(uint32_t rule);

// Turning a rule on counts one more block on each rule it excludes and turns those off;
// turning it off counts one less (a count of 1, or one above 128, goes to 0).
void rules_block_update(EventRules* rules, uint8_t blocks[RULE_BLOCKS], uint32_t rule, int32_t value);
// Rows 0..min(count, 11) - 1 of the page: a blocked rule's label and choice are greyed and
// take no input, the others are restored. row_rules holds each row's rule (the choice's
// item value).
int rules_grey_update(UiPage* page, uint32_t count, const uint8_t row_rules[RULE_ROWS],
                      const uint8_t blocks[RULE_BLOCKS], uint32_t* err);
// The rows from the menu's top position: names, entries and the current values.
int rules_list_build(UiPage* page, const EventRules* rules, const uint8_t* list, uint32_t count, uint32_t first,
                     const uint8_t blocks[RULE_BLOCKS], uint8_t row_rules[RULE_ROWS], uint32_t* err);
int rules_rows_hide(UiPage* page, uint32_t count, uint32_t* err);
int rules_show_help(UiPage* page, uint32_t rule, uint32_t* err);

struct RulesScreen;
int rules_create(UiScreen** slot, FrontEndProcess* process, uint32_t* err);
UiScreen* rules_as_screen(UiScreen* screen);
int rules_destroy_callback(void* user, UiScreen* screen);
