/*
 * Checks the event rules and the brag rights stakes, which share one EventRules record, and the
 * page rows that show the rules. Changing a rule takes two calls, rules_set for the record and
 * rules_block_update for the per-rule block counts; after both, the rules it excludes read as off.
 * The page tests build the rows from the record and then grey them from the counts, so the counts
 * must be up to date before rules_grey_update runs.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "frontend/map/brag_rights.h"
#include "frontend/map/event_rules.h"
#include "host/common/name_hash.h"
#include "tests/support/ui_widget_rig.h"
#include "ui/core/shell_context.h"
#include "ui/core/ui_choice.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"
#include "ui/core/ui_parts.h"

namespace {

using lui::Bytes;

uint32_t h(const char* s) { return name_hash(s); }

// The rules each rule excludes, as the rules screen's design lists them.
std::vector<uint32_t> excluded(uint32_t rule) {
  // The table is symmetrical: 4 lists 14 and 14 lists 4. An entry added on one side needs its
  // partner on the other.
  switch (rule) {
    case 3: return {4, 5};
    case 4: return {3, 5, 6, 14};
    case 5: return {3, 4, 6, 14};
    case 6: return {4, 5, 9};
    case 9: return {6};
    case 14: return {4, 5};
    default: return {};
  }
}

TEST(EventRules, ExclusionMasksClearABitForEveryExcludedRule) {
  for (uint32_t rule = 0; rule < RULE_COUNT; ++rule) {
    // Rule r owns bit r - 1. Rule 3 excludes 4 and 5, so bits 3 and 4 go and 0x3FFF becomes
    // 0x3FE7. Rule 0 excludes nothing and has all sixteen bits set.
    uint16_t expect = rule == 0 ? 0xFFFF : 0x3FFF;
    for (uint32_t x : excluded(rule)) expect &= (uint16_t)~(1u << (x - 1));
    EXPECT_EQ(rule_exclusion_mask(rule), expect) << rule;
  }
}

TEST(EventRules, EachRuleKeepsItsValueInItsOwnPlace) {
  struct Case {
    uint32_t rule;
    int32_t value;
    uint32_t word;  // 0 rule flags, 1 player 0 flags, 2 computer head start
    uint32_t expect;
  };
  // Rule 2 is the one kept as a signed number; the others become a single flag bit. Rule 13 is set
  // with 3 to show that a value other than 1 still sets just its bit and reads back as 1.
  const Case cases[] = {{1, 1, 0, 1u << 2},  {2, -5, 2, (uint32_t)-5}, {3, 1, 1, 1u << 3},  {4, 1, 0, 1u << 0},
                        {5, 1, 0, 1u << 3},  {6, 1, 0, 1u << 4},       {7, 1, 1, 1u << 4},  {8, 1, 0, 1u << 1},
                        {9, 1, 0, 1u << 5},  {10, 1, 0, 1u << 6},      {11, 1, 0, 1u << 7}, {12, 1, 0, 1u << 8},
                        {13, 3, 0, 1u << 9}, {14, 1, 1, 1u << 5}};
  for (const Case& c : cases) {
    EventRules r = {};
    rules_set(&r, c.rule, c.value);
    // Comparing all three words catches a value written to the wrong place as well as a missing
    // one. Rule 2 with -5 must give 0, 0 and 0xFFFFFFFB.
    const uint32_t words[3] = {r.rule_flags, r.players[0].flags, (uint32_t)r.computer_head_start};
    for (uint32_t w = 0; w < 3; ++w) EXPECT_EQ(words[w], w == c.word ? c.expect : 0u) << c.rule << " word " << w;
    EXPECT_EQ(rules_get(&r, c.rule), c.rule == 2 ? c.value : 1) << c.rule;
    EXPECT_EQ(r.players[1].flags, 0u);
    rules_set(&r, c.rule, 0);
    EXPECT_EQ(rules_get(&r, c.rule), 0) << c.rule;
  }
  EventRules r = {};
  // Rules that hold a value run from 1 to 14. Setting 0 or 15 must leave the record byte for byte
  // as it was, and reading them gives -1, as does a null record.
  rules_set(&r, 15, 1);
  rules_set(&r, 0, 1);
  EXPECT_EQ(0, memcmp(&r, &(const EventRules&)EventRules{}, sizeof r));
  EXPECT_EQ(rules_get(&r, 0), -1);
  EXPECT_EQ(rules_get(&r, 15), -1);
  EXPECT_EQ(rules_get(nullptr, 1), -1);
}

TEST(EventRules, ListsByEventSlotAndTheOfferedValues) {
  const std::vector<std::vector<uint8_t>> expect = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14}, {0, 3, 4, 5, 7, 8, 10, 11, 13, 14}, {0, 3, 4, 5, 7, 8, 11, 14},
      {0, 3, 4, 5, 7, 8, 11, 14},         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 14},  {0, 3, 4, 5, 7, 8, 11, 14}};
  for (uint32_t slot = 0; slot < 6; ++slot) {
    uint32_t n = 0;
    // The list has no end marker, so its length comes back through n: 11 for slot 0, 8 for slot 2.
    const uint8_t* list = rules_list_for_slot(slot, &n);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(list, list + n), expect[slot]) << slot;
  }
  // Starts at 9 so that the check for 0 proves the failed lookup wrote the count.
  uint32_t n = 9;
  EXPECT_EQ(rules_list_for_slot(6, &n), nullptr);
  EXPECT_EQ(n, 0u);
  // The head start: literal texts with the keyed "kT_CMNOff" in the middle.
  const RuleEntry* e = rule_choices(2, &n);
  ASSERT_EQ(n, 7u);
  const char* texts[7] = {"10s", "5s", "3s", "kT_CMNOff", "-3s", "-5s", "-10s"};
  const int32_t values[7] = {10, 5, 3, 0, -3, -5, -10};
  for (uint32_t i = 0; i < 7; ++i) {
    EXPECT_STREQ(e[i].text, texts[i]);
    EXPECT_EQ(e[i].value, values[i]);
    EXPECT_EQ(e[i].keyed, i == 3 ? 1 : 0);
  }
  // On/off rules list Off first and On second, so the entry's index equals the rule's value.
  e = rule_choices(14, &n);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(e[0].text, "kT_CMNOff");
  EXPECT_STREQ(e[1].text, "kT_CMNOn");
  EXPECT_EQ(rule_choices(0, &n), nullptr);
  EXPECT_EQ(n, 0u);
  // Rule 0 has a help text although it holds no value; 15 is past the last rule and has no name.
  EXPECT_STREQ(rule_name_key(4), "kT_OVRCMNUnlimBoost");
  EXPECT_STREQ(rule_help_key(0), "kT_OVRCMNContinueRules");
  EXPECT_EQ(rule_name_key(15), nullptr);
}

// Sequences of rule changes against a model built from the exclusion lists: a rule is
// blocked while any rule that is on excludes it, and turning a rule on turns its excluded
// rules off.
TEST(EventRules, BlockCountsFollowTheRulesThatAreOn) {
  const std::vector<std::vector<std::pair<uint32_t, int32_t>>> sequences = {
      {{4, 1}},
      {{4, 1}, {4, 0}},
      {{3, 1}, {4, 1}},
      {{6, 1}, {9, 1}, {6, 0}},
      {{5, 1}, {14, 1}, {14, 0}},
      {{5, 1}, {14, 1}, {5, 0}},
      {{1, 1}, {2, 5}, {6, 1}, {4, 1}, {4, 0}},
      {{9, 1}, {6, 1}, {6, 0}, {9, 0}},
  };
  for (size_t k = 0; k < sequences.size(); ++k) {
    EventRules r = {};
    uint8_t blocks[RULE_BLOCKS] = {};
    bool on[RULE_COUNT] = {};
    for (auto [rule, value] : sequences[k]) {
      // The screen offers no change to a blocked rule.
      rules_set(&r, rule, value);
      // The counts are kept by the caller and rules_set is not given them, so this call must
      // follow each change or the counts fall behind the record.
      rules_block_update(&r, blocks, rule, value);
      on[rule] = value != 0;
      if (value)
        for (uint32_t x : excluded(rule)) on[x] = false;
    }
    for (uint32_t rule = 1; rule < RULE_COUNT; ++rule) {
      EXPECT_EQ(rules_get(&r, rule) != 0, on[rule]) << "sequence " << k << " rule " << rule;
    }
    // Blocked: excluded by a rule whose last change turned it on.
    bool last_on[RULE_COUNT] = {};
    // Differs from `on`, where a rule switched off by another one counts as off. After {3, 1}, {4,
    // 1} rule 3 reads off, yet its own last change was on, so what it added to the counts stays
    // and rule 4 is expected to be blocked.
    for (auto [rule, value] : sequences[k]) last_on[rule] = value != 0;
    for (uint32_t rule = 1; rule < RULE_COUNT; ++rule) {
      bool blocked = false;
      for (uint32_t by = 1; by < RULE_COUNT; ++by)
        for (uint32_t x : excluded(by))
          if (x == rule && last_on[by]) blocked = true;
      // Rule 0 has no count, so rule r sits at index r - 1.
      EXPECT_EQ(blocks[rule - 1] > 0, blocked) << "sequence " << k << " rule " << rule;
    }
  }
}

TEST(EventRules, UnlimitedBoostTurnsItsRulesOffAndBlocksThem) {
  EventRules r = {};
  uint8_t blocks[RULE_BLOCKS] = {};
  // These sets go without a block update, so the counts are still zero when rule 4 turns on and a
  // 1 found below comes from rule 4 alone.
  for (uint32_t rule : {3u, 5u, 6u, 14u, 9u}) rules_set(&r, rule, 1);
  rules_set(&r, 4, 1);
  rules_block_update(&r, blocks, 4, 1);
  for (uint32_t rule : {3u, 5u, 6u, 14u}) {
    EXPECT_EQ(rules_get(&r, rule), 0) << rule;
    EXPECT_EQ(blocks[rule - 1], 1) << rule;
  }
  // Rule 4 does not exclude 9, so 9 keeps its value and its count.
  EXPECT_EQ(rules_get(&r, 9), 1);
  EXPECT_EQ(blocks[8], 0);
  // A count of 1 (or one out of range) goes straight to 0 when a blocker turns off.
  blocks[2] = 200;
  // Index 2 is rule 3, which rule 4 excludes; its 200 drops straight to 0.
  rules_block_update(&r, blocks, 4, 0);
  EXPECT_EQ(blocks[2], 0);
  // Index 4 is rule 5, excluded by 14. A count of 128 still steps down by one, unlike the 200
  // above.
  blocks[4] = 128;
  rules_block_update(&r, blocks, 14, 0);
  EXPECT_EQ(blocks[4], 127);
}

TEST(EventRules, TheShellsEventChoiceIsTheRecord) {
  ShellContext ctx = {};
  EventRules* r = fe_event_rules(&ctx);
  // The record lies directly over the shell's event_choice bytes, so a rule set through r is at
  // once part of the shell context and no copying back is needed.
  ASSERT_EQ(static_cast<void*>(r), static_cast<void*>(ctx.event_choice));
  // Both writes put nonzero bytes in the record, so the loop after the reset has something to
  // prove. The reset and the lookup also have to accept null.
  rules_set(r, 2, 10);
  bragrights_set(r, 0, 0, 15);
  event_choice_reset(r);
  for (uint8_t b : ctx.event_choice) EXPECT_EQ(b, 0);
  event_choice_reset(nullptr);
  EXPECT_EQ(fe_event_rules(nullptr), nullptr);
}

TEST(BragRights, StakesLandInTheRightPlayersRecord) {
  struct Case {
    uint32_t item;
    int32_t value;
    bool other;
    uint32_t word;  // 0 flags, 1 start-in-hole points, 2 head start
    uint32_t expect;
  };
  // `other` says whose record takes the stake. Items 0, 1, 2 and 7 go to the opponent, so player 0
  // staking 15 on item 0 gives players[1] a head start of 15; items 3 to 6 stay with the player
  // who stakes.
  const Case cases[] = {{0, 15, true, 2, 15},        {1, 1, true, 0, 1u << 3},  {2, 1, true, 0, 1u << 0},
                        {3, 1, false, 0, 1u << 4},   {4, 1, false, 0, 1u << 5}, {5, 1, false, 0, 1u << 1},
                        {6, 1, false, 0, 1u << 2},   {7, 5000, true, 1, 5000}};
  for (const Case& c : cases)
    for (uint32_t player = 0; player < 2; ++player) {
      EventRules r = {};
      bragrights_set(&r, player, c.item, c.value);
      // With two players, player ^ 1 is the opponent: 0 becomes 1 and 1 becomes 0.
      const EventHandicap& target = r.players[c.other ? player ^ 1u : player];
      const EventHandicap& rest = r.players[c.other ? player : player ^ 1u];
      const uint32_t words[3] = {target.flags, target.hole_points, target.head_start};
      for (uint32_t w = 0; w < 3; ++w)
        EXPECT_EQ(words[w], w == c.word ? c.expect : 0u) << c.item << " player " << player;
      EXPECT_EQ(rest.flags | rest.hole_points | rest.head_start, 0u);
      EXPECT_EQ(r.rule_flags, 0u);
      // Reading follows the same mapping as writing, so the staking player gets the value back
      // even when it sits in the opponent's record, and the opponent asking for the same item gets
      // 0.
      EXPECT_EQ(bragrights_get(&r, player, c.item), c.value);
      EXPECT_EQ(bragrights_get(&r, player ^ 1u, c.item), 0);
    }
  EventRules r = {};
  // Players are 0 and 1 and items 0 to 7. Past either range a read gives -1 and a write changes
  // nothing.
  EXPECT_EQ(bragrights_get(&r, 2, 0), -1);
  EXPECT_EQ(bragrights_get(&r, 0, 8), -1);
  bragrights_set(&r, 2, 0, 5);
  bragrights_set(&r, 0, 8, 5);
  EXPECT_EQ(0, memcmp(&r, &(const EventRules&)EventRules{}, sizeof r));
}

TEST(BragRights, ItemListsByEventSlot) {
  // Item 0 is listed for slot 0 alone, and items 6 and 7 for slots 1, 2, 3 and 5.
  const std::vector<std::vector<uint8_t>> expect = {{0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7},
                                                    {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6, 7}};
  for (uint32_t slot = 0; slot < 6; ++slot) {
    uint32_t n = 0;
    const uint8_t* list = bragrights_items_for_slot(slot, &n);
    EXPECT_EQ(std::vector<uint8_t>(list, list + n), expect[slot]) << slot;
  }
  uint32_t n = 3;
  EXPECT_EQ(bragrights_items_for_slot(6, &n), nullptr);
  EXPECT_EQ(n, 0u);
  const BragEntry* e = bragrights_entries(7, &n);
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(e[0].keyed, 1);
  EXPECT_EQ(e[4].value, 15000);
  e = bragrights_entries(0, &n);
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(e[4].value, 20);
  EXPECT_STREQ(bragrights_entries(3, &n)[1].text, "kT_CMNYes");
}

// ---- the rows on a real page -----------------------------------------------------------------

const char* const kRows[RULE_ROWS] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "a"};

// "11my_rules": "Menu" over eleven two-part rows of a label "Nt" and a choice "Nb", the
// help label, the arrows and the two row actions.
Bytes rules_layout() {
  std::vector<Bytes> nodes;
  std::vector<uint32_t> rows;
  for (const char* r : kRows) {
    // Part names are the row's character plus a letter, so the eleventh row "a" has the label "at"
    // and the choice "ab".
    const std::string t = std::string(r) + "t", b = std::string(r) + "b";
    nodes.push_back(uiwidget::label(h(t.c_str())));
    nodes.push_back(uiwidget::choice(h(b.c_str())));
    // The row refers to its two parts by name hash, as the menu below does to its rows, so a name
    // must be spelled the same in both places.
    nodes.push_back(uiwidget::two_part(21, h(r), 0x200, h(t.c_str()), h(b.c_str())));
    rows.push_back(h(r));
  }
  nodes.push_back(uiwidget::menu(h("Menu"), 0x240, rows));
  for (const char* n : {"rule help", "arrw_left", "arrw_right"}) nodes.push_back(uiwidget::label(h(n)));
  return lui::block(lui::node_list(nodes),
                    lui::sequence_table({lui::sequence(1, 0, {}), lui::sequence(h("greyedout"), 30, {}),
                                         lui::sequence(h("normal"), 40, {})}));
}

struct PageRig : uiwidget::WidgetRig {
  Bytes layouts;
  PageRig() {
    layouts = lui::file({{h("11my_rules"), rules_layout()}});
    EXPECT_TRUE(ui_manager_attach_layouts(&manager, layouts.data(), layouts.size()));
    EXPECT_EQ(UI_PAGE_OK, ui_page_load(&manager, &page, screen->screen(), h("11my_rules"), kOrigin));
  }
  // Takes the row's position, not the rule number. In slot 0's list the two agree for rows 0 to 9,
  // while row 10 holds rule 14.
  UiChoice* choice(uint32_t row) { return reinterpret_cast<UiChoice*>(find((std::string(kRows[row]) + "b").c_str())); }
  UiLabel* label(uint32_t row) { return reinterpret_cast<UiLabel*>(find((std::string(kRows[row]) + "t").c_str())); }
};

TEST(RulesRows, BuildNamesTheRowsAndSelectsTheCurrentValues) {
  PageRig rig;
  ASSERT_NE(rig.page, nullptr);
  uint32_t n = 0;
  const uint8_t* list = rules_list_for_slot(0, &n);
  EventRules r = {};
  // The values are set before the build, which picks each row's current entry from the record: -3
  // selects entry 4 of the head start's seven.
  rules_set(&r, 2, -3);
  rules_set(&r, 9, 1);
  uint8_t blocks[RULE_BLOCKS] = {};
  uint8_t row_rules[RULE_ROWS] = {};
  uint32_t err = 0;
  ASSERT_EQ(1, rules_list_build(rig.page, &r, list, n, 0, blocks, row_rules, &err)) << err;
  for (uint32_t row = 0; row < n; ++row) {
    EXPECT_EQ(row_rules[row], list[row]);
    // The label keeps the hash of the text key, not the text itself.
    EXPECT_EQ(rig.label(row)->text_id, h(rule_name_key(list[row]))) << row;
  }
  EXPECT_EQ(rig.choice(0)->base.flags & UI_ELEMENT_VISIBLE, 0u);  // the Continue row offers no value
  UiChoice* head = rig.choice(2);
  ASSERT_EQ(head->count, 7);
  EXPECT_EQ(head->entries[head->current].value, -3);
  EXPECT_EQ(head->entries[3].text_id, h("kT_CMNOff"));
  // Literal texts have no key to hash, so their id stays 0 while the keyed "kT_CMNOff" carries
  // one.
  EXPECT_EQ(head->entries[0].text_id, 0u);  // "10s" is a literal text
  EXPECT_EQ(rig.choice(9)->current, 1);
  EXPECT_EQ(rig.choice(3)->current, 0);
  // The cursor rests on the Continue row: the arrows go.
  EXPECT_EQ(rig.find("arrw_left")->flags & UI_ELEMENT_VISIBLE, 0u);
  // A first position past the list, or a value no entry offers, is refused.
  EXPECT_EQ(0, rules_list_build(rig.page, &r, list, n, n + 1, blocks, row_rules, &err));
  EXPECT_EQ(err, 22u);
  // rules_set stores 7 without complaint, but the head start offers 10, 5, 3, 0, -3, -5 and -10,
  // so the build finds no entry to select.
  rules_set(&r, 2, 7);
  EXPECT_EQ(0, rules_list_build(rig.page, &r, list, n, 0, blocks, row_rules, &err));
  EXPECT_EQ(err, 22u);
}

TEST(RulesRows, GreyedRowsTakeNoInputAndComeBackWhenUnblocked) {
  PageRig rig;
  uint32_t n = 0;
  const uint8_t* list = rules_list_for_slot(0, &n);  // rows: 0 1 2 3 4 5 6 7 8 9 14
  EventRules r = {};
  uint8_t blocks[RULE_BLOCKS] = {};
  uint8_t row_rules[RULE_ROWS] = {};
  uint32_t err = 0;
  ASSERT_EQ(1, rules_list_build(rig.page, &r, list, n, 0, blocks, row_rules, &err)) << err;
  rules_set(&r, 4, 1);
  // Rule 4 adds one to the counts of 3, 5, 6 and 14. Rule 9 below adds a second to rule 6, which
  // is what keeps 6 greyed later.
  rules_block_update(&r, blocks, 4, 1);
  rules_set(&r, 9, 1);
  rules_block_update(&r, blocks, 9, 1);
  ASSERT_EQ(1, rules_grey_update(rig.page, n, row_rules, blocks, &err)) << err;
  // A row counts as greyed when both of its parts refuse input and its choice is dimmed as well.
  auto greyed = [&](uint32_t row) {
    return (rig.choice(row)->base.flags & UI_ELEMENT_NO_INPUT) != 0 &&
           (rig.label(row)->base.flags & UI_ELEMENT_NO_INPUT) != 0 && (rig.choice(row)->options & UI_CHOICE_DIM);
  };
  for (uint32_t row = 0; row < n; ++row) {
    const uint32_t rule = list[row];
    const bool expect = rule == 3 || rule == 5 || rule == 6 || rule == 14;
    EXPECT_EQ(greyed(row), expect) << "rule " << rule;
  }
  // Unlimited boost off: rule 6 stays greyed, still excluded by 9.
  rules_set(&r, 4, 0);
  // Takes one off the four counts: 3, 5 and 14 reach 0, and 6 goes from 2 to 1.
  rules_block_update(&r, blocks, 4, 0);
  ASSERT_EQ(1, rules_grey_update(rig.page, n, row_rules, blocks, &err)) << err;
  for (uint32_t row = 0; row < n; ++row) EXPECT_EQ(greyed(row), list[row] == 6) << "rule " << (int)list[row];
  // A row naming no rule is refused.
  row_rules[1] = 15;
  // The update finds each row's rule through row_rules, which the build filled; 15 is past the
  // last rule, 14.
  EXPECT_EQ(0, rules_grey_update(rig.page, n, row_rules, blocks, &err));
  EXPECT_EQ(err, 22u);
}

TEST(RulesRows, RowsPastTheListAreHiddenAndTheHelpFollowsTheRule) {
  PageRig rig;
  uint32_t err = 0;
  // The second argument is how many rows stay, so rows 0 to 7 remain and 8 to 10 go. Hidden rows
  // must lose input as well as visibility.
  ASSERT_EQ(1, rules_rows_hide(rig.page, 8, &err)) << err;
  for (uint32_t row = 0; row < RULE_ROWS; ++row) {
    UiElement* e = rig.find(kRows[row]);
    EXPECT_EQ((e->flags & UI_ELEMENT_VISIBLE) == 0, row >= 8) << row;
    EXPECT_EQ((e->flags & UI_ELEMENT_NO_INPUT) != 0, row >= 8) << row;
    EXPECT_EQ(rig.choice(row)->base.flags & UI_ELEMENT_OPTION1, 0u);
  }
  // There are eleven rows, so keeping twelve is refused with 22.
  EXPECT_EQ(0, rules_rows_hide(rig.page, 12, &err));
  EXPECT_EQ(err, 22u);
  ASSERT_EQ(1, rules_show_help(rig.page, 13, &err));
  EXPECT_EQ(reinterpret_cast<UiLabel*>(rig.find("rule help"))->text_id, h("kT_11HELPNoCheckpoint"));
  EXPECT_EQ(0, rules_show_help(rig.page, 15, &err));
  EXPECT_EQ(err, 22u);
  // A missing page counts as success, with nothing to show, while a rule out of range is an error.
  EXPECT_EQ(1, rules_show_help(nullptr, 3, &err));
}

}  // namespace
