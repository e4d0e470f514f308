/*
 * Follows a trick from a rider's raw state to the words on screen. trick_id_build turns spin,
 * flip, grab, rail and press values into an id of two packed 32-bit words, trick_id_decode joins
 * one table word per field into a name, and trick_name_publish shows that name in HUD slot 0 and
 * queues a script event carrying the id. trick_combo_match replaces an id that fits a combination
 * row by that row's number. The table is also tested as data, since a null, repeated or overlong
 * word would otherwise surface only as a failed or ambiguous name.
 */
#include "game/rider/tricks/trick_names.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "game/rider/tricks/trick_feedback.h"
#include "host/common/status.h"
#include "script/vm/script_instance.h"
#include "tests/support/rider_builder.h"

namespace {

const float kPi = 3.14159265f;

// Player 0 gives the feedback its HUD slots, and each fixture owns a script instance, so a test
// counts only the events it caused.
struct Trick {
  RiderHandle rider = rider_build(0);
  TrickFeedback* tf = nullptr;
  std::unique_ptr<ScriptInstance> script = std::make_unique<ScriptInstance>();
  Trick() {
    EXPECT_EQ(trick_feedback_create(&tf), ZARN_OK);
    EXPECT_EQ(trick_feedback_bind(tf, rider.get(), 0), ZARN_OK);
  }
  ~Trick() { trick_feedback_destroy(&tf); }
};

// Fields that are not listed stay 0, so an expected id built here also states that nothing else
// may be set.
TrickId with_fields(std::initializer_list<std::pair<uint32_t, uint32_t>> fields) {
  TrickId id{0, 0};
  for (auto [k, v] : fields) trick_id_field_set(&id, k, v);
  return id;
}

std::string decode(TrickId id) {
  char text[TRICK_NAME_BUFFER];
  EXPECT_EQ(trick_id_decode(trick_name_table(), id, text, sizeof text), ZARN_OK);
  return text;
}

const char* word(uint32_t column, uint32_t index) { return trick_name_table()->words[column][index]; }

// Field numbers do not follow bit positions: in w1, field 12 takes the lowest three bits, field 9
// starts at bit 3 and field 16 at bit 27. In w0, field 0 starts at bit 0 and field 8 fills the top
// four bits.
TEST(TrickId, FieldsPackIntoTheirBits) {
  TrickId id = with_fields({{12, 5}, {9, 127}, {16, 24}, {0, 5}, {8, 14}});
  EXPECT_EQ(id.w1, 5u | (127u << 3) | (24u << 27));
  EXPECT_EQ(id.w0, 5u | (14u << 28));
  trick_id_field_set(&id, 10, 3);  // cut to its one bit
  EXPECT_EQ(trick_id_field(&id, 10), 1u);
  // The cut value must not spill over: fields 9 and 11 keep 127 and 0.
  EXPECT_EQ(trick_id_field(&id, 9), 127u);
  EXPECT_EQ(trick_id_field(&id, 11), 0u);
}

// Angles are in radians but count in whole degrees: 1.6 is 91.7 degrees and makes a half turn,
// 1.58 is 90.5 and makes none. Flips count full turns, so 3.0 gives none. In the air a positive
// spin is BS and a negative one FS, reversed when switch_stance is set. A rail distance of 50 is
// still a bonk, which drops the spin; 50.5 is a ridden rail.
TEST(TrickId, BuildFromTrickStates) {
  struct Case {
    const char* what;
    // The rider is passed as well because the rail word depends on its ground stance: rail kind 2
    // with stance 1 comes out as 1 in field 0.
    void (*setup)(TrickFeedback*, Rider*);
    // These go to the build as arguments of the landing. alt selects the second named-trick table
    // only together with the state's alt_names: one front flip then gives field 7 = 3, and with
    // just one of the two flags it gives fields 5 and 6.
    int32_t to_fakie, alt, to_rail, to_press;
    // Two grabs are both named: 3 and 5 give field 9 = 3 and field 11 = 5. With a third one, field
    // 11 becomes 1, the combination word, and only the first grab keeps its name.
    std::initializer_list<std::pair<uint32_t, uint32_t>> fields;
    // Not the same as a non-empty id: a straight air landed to fakie sets field 15 to 2 and still
    // reports 0.
    int32_t has_trick;
    const char* name;  // null: not checked
  } cases[] = {
      {"91 degrees rounds up", [](TrickFeedback* t, Rider*) { t->spin = 1.6f; }, 0, 0, 0, 0, {{3, 2}, {4, 1}}, 1,
       "BS 180 "},
      {"90 degrees rounds down", [](TrickFeedback* t, Rider*) { t->spin = 1.58f; }, 0, 0, 0, 0, {}, 0, ""},
      {"-90 stays, -91 rounds", [](TrickFeedback* t, Rider*) { t->spin = -1.6f; }, 0, 0, 0, 0, {{3, 1}, {4, 1}}, 1,
       "FS 180 "},
      {"-90 degrees rounds to none", [](TrickFeedback* t, Rider*) { t->spin = -1.58f; }, 0, 0, 0, 0, {}, 0, ""},
      {"riding switch", [](TrickFeedback* t, Rider*) { t->spin = 3.2f, t->switch_stance = 1; }, 0, 0, 0, 0,
       {{2, 1}, {3, 1}, {4, 1}}, 1, "Switch FS 180 "},
      {"a short rail is a bonk",
       [](TrickFeedback* t, Rider*) { t->rail_kind = 3, t->rail_distance = 50.0f, t->spin = 3.2f; }, 0, 0, 0, 0,
       {{0, 5}}, 1, "Bonk "},
      {"a ridden rail", [](TrickFeedback* t, Rider*) { t->rail_kind = 3, t->rail_distance = 50.5f, t->spin = 3.2f; },
       0, 0, 0, 0, {{0, 3}, {1, 1}}, 1, "FS Rail 180 "},
      {"stance swaps rail kinds",
       [](TrickFeedback* t, Rider* r) { t->rail_kind = 2, t->rail_distance = 80.0f, r->ground.stance = 1; }, 0, 0, 0,
       0, {{0, 1}}, 1, "50/50 Rail "},
      {"15 half turns negative", [](TrickFeedback* t, Rider*) { t->spin = -47.13f, t->grabs[0] = 3; }, 0, 0, 0, 0,
       {{7, 1}}, 1, "???"},
      {"straight air", [](TrickFeedback* t, Rider*) { t->flip = 3.0f; }, 0, 0, 0, 0, {}, 0, ""},
      {"straight air to fakie is still no trick", [](TrickFeedback* t, Rider*) { t->flip = 3.0f; }, 1, 0, 0, 0,
       {{15, 2}}, 0, "To Fakie"},
      {"three grabs",
       [](TrickFeedback* t, Rider*) { t->grabs[0] = 3, t->grabs[1] = 5, t->grabs[2] = 7; }, 0, 0, 0, 0,
       {{9, 3}, {10, 1}, {11, 1}, {15, 1}}, 1, nullptr},
      {"two grabs", [](TrickFeedback* t, Rider*) { t->grabs[0] = 3, t->grabs[1] = 5; }, 0, 0, 0, 0,
       {{9, 3}, {10, 1}, {11, 5}, {15, 1}}, 1, nullptr},
      {"a front flip", [](TrickFeedback* t, Rider*) { t->flip = 2.0f * kPi; }, 0, 0, 0, 0, {{5, 1}, {6, 1}}, 1,
       "Front Flip "},
      {"a back flip to fakie", [](TrickFeedback* t, Rider*) { t->flip = -2.0f * kPi; }, 1, 0, 0, 0,
       {{5, 1}, {6, 2}, {15, 2}}, 1, "Back Flip To Fakie"},
      {"the alternate table needs both flags",
       [](TrickFeedback* t, Rider*) { t->flip = 2.0f * kPi, t->alt_names = 1; }, 0, 1, 0, 0, {{7, 3}}, 1, nullptr},
      {"only the landing's flag", [](TrickFeedback* t, Rider*) { t->flip = 2.0f * kPi; }, 0, 1, 0, 0,
       {{5, 1}, {6, 1}}, 1, nullptr},
      {"only the rider's flag", [](TrickFeedback* t, Rider*) { t->flip = 2.0f * kPi, t->alt_names = 1; }, 0, 0, 0, 0,
       {{5, 1}, {6, 1}}, 1, nullptr},
      {"a named trick with extra turns", [](TrickFeedback* t, Rider*) { t->spin = -3.0f * kPi, t->flip = 8.0f * kPi; },
       0, 0, 0, 0, {{7, 7}, {8, 3}}, 1, nullptr},
      {"double flip", [](TrickFeedback* t, Rider*) { t->flip = 4.0f * kPi, t->late = 1; }, 0, 0, 0, 0,
       {{2, 4}, {5, 2}, {6, 1}}, 1, "Late Double Front Flip "},
      {"a merged flip", [](TrickFeedback* t, Rider*) { t->spin = 3.0f * kPi, t->flip = 2.0f * kPi; }, 0, 0, 0, 0,
       {{3, 2}, {5, 1}, {6, 4}}, 1, "BS Misty "},
      {"a named spin and flip", [](TrickFeedback* t, Rider*) { t->spin = -5.0f * kPi, t->flip = 6.0f * kPi; }, 0, 0,
       0, 0, {{7, 19}, {8, 5}}, 1, nullptr},
      {"nose press", [](TrickFeedback* t, Rider*) { t->press_kind = 1; }, 0, 0, 0, 0, {{14, 1}}, 1, "Nose Press "},
      {"tail slide", [](TrickFeedback* t, Rider*) { t->press_kind = 2, t->rail_kind = 1; }, 0, 0, 0, 0, {{14, 4}}, 1,
       "Tail Slide "},
      {"long tail butter", [](TrickFeedback* t, Rider*) { t->press_kind = 2, t->spin = kPi, t->press_time = 9.5f; },
       0, 0, 0, 0, {{14, 10}}, 1, nullptr},
      {"short spun press", [](TrickFeedback* t, Rider*) { t->press_kind = 1, t->spin = kPi, t->press_time = 2.0f; },
       0, 0, 0, 0, {{14, 1}, {1, 1}}, 1, nullptr},
      {"spun butter", [](TrickFeedback* t, Rider*) { t->press_kind = 1, t->spin = 6.0f * kPi; }, 0, 0, 0, 0,
       {{14, 14}}, 1, nullptr},
      {"long spun butter", [](TrickFeedback* t, Rider*) { t->press_kind = 2, t->spin = -12.0f * kPi; }, 0, 0, 0, 0,
       {{14, 15}}, 1, nullptr},
      {"stall onto a rail", [](TrickFeedback* t, Rider*) { t->stall_kind = 3, t->from_rail = 2, t->spin = 9.0f; }, 0,
       0, 1, 0, {{0, 2}, {12, 3}, {15, 3}}, 1, nullptr},
      {"handplant", [](TrickFeedback* t, Rider*) { t->handplant_kind = 2, t->from_press = 2; }, 0, 0, 0, 0,
       {{2, 6}, {13, 2}}, 1, "Tail Press To Handspring "},
      {"landing into a press", [](TrickFeedback* t, Rider*) { t->grabs[0] = 4; }, 0, 0, 1, 2, {{9, 4}, {15, 5}}, 1,
       nullptr},
  };
  for (const Case& c : cases) {
    // The build writes to the state it reads, so a case gets a fixture of its own.
    Trick t;
    c.setup(t.tf, t.rider.get());
    // Filled beforehand, so that bits the build fails to overwrite make the comparison fail.
    TrickId id{99, 99};
    int32_t has = -1;
    ASSERT_EQ(trick_id_build(t.tf, trick_name_table(), &id, c.to_fakie, c.alt, c.to_rail, c.to_press, &has), ZARN_OK)
        << c.what;
    // The packed words are compared as well as the name, because a field can be set and yet decode
    // to an empty word, as 1 in field 5 does.
    TrickId expect = with_fields(c.fields);
    EXPECT_EQ(id.w0, expect.w0) << c.what;
    EXPECT_EQ(id.w1, expect.w1) << c.what;
    EXPECT_EQ(has, c.has_trick) << c.what;
    if (c.name) {
      EXPECT_EQ(decode(id), c.name) << c.what;
    }
  }
}

// The build is not a read-only step: with switch_stance and a rail kind set, it stores spin 3.2 as
// -3.2 and flip 1.0 as -1.0 back into the state. Code that reads the angles after the build sees
// the reversed ones.
TEST(TrickId, BuildStoresTheNegatedAngles) {
  Trick t;
  t.tf->spin = 3.2f;
  t.tf->switch_stance = 1;
  t.tf->rail_kind = 4;
  t.tf->flip = 1.0f;
  TrickId id;
  int32_t has = 0;
  ASSERT_EQ(trick_id_build(t.tf, trick_name_table(), &id, 0, 0, 0, 0, &has), ZARN_OK);
  EXPECT_EQ(t.tf->spin, -3.2f);
  EXPECT_EQ(t.tf->flip, -1.0f);
  EXPECT_EQ(trick_id_build(nullptr, trick_name_table(), &id, 0, 0, 0, 0, &has), ZARN_EINVAL);
  EXPECT_EQ(trick_id_build(t.tf, nullptr, &id, 0, 0, 0, 0, &has), ZARN_EINVAL);
  EXPECT_EQ(trick_id_build(t.tf, trick_name_table(), nullptr, 0, 0, 0, 0, &has), ZARN_EINVAL);
  EXPECT_EQ(trick_id_build(t.tf, trick_name_table(), &id, 0, 0, 0, 0, nullptr), ZARN_EINVAL);
  EXPECT_EQ(t.tf->spin, -3.2f);  // refused calls leave the state
  // The build takes the stance from the bound rider, so a feedback without one is refused.
  TrickFeedback* unbound = nullptr;
  ASSERT_EQ(trick_feedback_create(&unbound), ZARN_OK);
  EXPECT_EQ(trick_id_build(unbound, trick_name_table(), &id, 0, 0, 0, 0, &has), ZARN_EINVAL);
  trick_feedback_destroy(&unbound);
}

TEST(TrickNames, TableCarriesTheGivenWordsAndEverySelectableIndex) {
  const TrickNameTable* table = trick_name_table();
  // Width of each field in bits. The first nine add up to 32 and fill w0; the other eight add up
  // to 32 and fill w1.
  static const uint32_t kWidths[TRICK_FIELDS] = {3, 4, 3, 2, 4, 3, 3, 6, 4, 7, 1, 7, 3, 2, 4, 3, 5};
  for (uint32_t k = 0; k < TRICK_FIELDS; ++k) {
    // An index comes straight from packed bits, so it can reach 2^width - 1 even where no trick
    // uses it. Decode fails on a null word, which is why unused indices need an empty string.
    for (uint32_t i = 0; i < (1u << kWidths[k]); ++i) ASSERT_NE(table->words[k][i], nullptr) << k << " " << i;
    // Index 0 adds nothing to a name, so a field left at 0 stays silent.
    EXPECT_STREQ(table->words[k][0], "") << k;
  }
  EXPECT_STREQ(word(0, 2), "Switch 50/50 Rail ");
  EXPECT_STREQ(word(1, 10), "1800 ");
  EXPECT_STREQ(word(4, 14), "2520 ");
  EXPECT_STREQ(word(8, 14), "2520 ");
  EXPECT_STREQ(word(2, 3), "Rail To Switch ");
  EXPECT_STREQ(word(5, 5), "5x ");
  // A single flip has no count word: one reads "Front Flip " and two read "Double Front Flip ".
  EXPECT_STREQ(word(5, 1), "");
  EXPECT_STREQ(word(6, 4), "Misty ");
  EXPECT_STREQ(word(7, 1), "???");
  EXPECT_STREQ(word(7, 55), "");
  EXPECT_STREQ(word(9, 1), "Combo Grab ");
  EXPECT_STREQ(word(11, 1), "Combo Grab ");
  EXPECT_STREQ(word(10, 1), "To Late ");
  EXPECT_STREQ(word(13, 2), "Handspring ");
  EXPECT_STREQ(word(14, 3), "Nose Slide ");
  EXPECT_STREQ(word(15, 5), "To Tail Press");
  // Fields 9 and 11 hold the first and second grab, and a given grab must read the same in either
  // place.
  for (uint32_t i = 0; i < 128; ++i) EXPECT_STREQ(word(9, i), word(11, i)) << i;
  for (uint32_t i = 2; i < 64; ++i)
    if (i != 55) {
      EXPECT_STRNE(word(7, i), "") << i;
    }
  for (uint32_t i = 1; i <= 24; ++i) EXPECT_STRNE(word(16, i), "") << i;

  // The named-trick tables: a few cells of table 0, and table 1 differing in exactly six.
  EXPECT_EQ(table->named[0][3][4], 7);
  EXPECT_EQ(table->named[0][10][8], 44);
  EXPECT_EQ(table->named[0][24][3], 16);
  EXPECT_EQ(table->named[0][28][10], 39);
  EXPECT_EQ(table->named[0][16][5], 0);
  int differing = 0;
  for (uint32_t o = 0; o < TRICK_NAMED_ROWS; ++o)
    for (uint32_t n = 0; n < TRICK_NAMED_COLUMNS; ++n) differing += table->named[0][o][n] != table->named[1][o][n];
  // The count guards the cells that are not listed: a seventh difference fails here even while the
  // checks below still pass.
  EXPECT_EQ(differing, 6);
  // Row 0, column 1 is one flip without spin, and 3 is what the build case with both alternate
  // flags gets.
  EXPECT_EQ(table->named[1][0][1], 3);
  EXPECT_EQ(table->named[1][0][6], 3);
  EXPECT_EQ(table->named[1][1][6], 2);
  EXPECT_EQ(table->named[1][5][1], 6);
  EXPECT_EQ(table->named[1][15][6], 2);
  EXPECT_EQ(table->named[1][17][1], 4);
}

// The game's own words: every used index of the content columns carries a word, the words of a
// column are distinct (the HUD and the repeat text must tell tricks apart), each is spelled as
// one piece ending in the blank the next field relies on, and the longest name that can be built
// still fits the 127 characters a posted name may have.
TEST(TrickNames, ContentWordsAreDistinctWellFormedAndFitOneName) {
  struct Column {
    uint32_t k;
    // Last index in use, which can be less than the field can hold: field 16 has five bits and
    // could reach 31, but its words are checked up to 24.
    uint32_t last;
    std::initializer_list<uint32_t> empty;  // used-range holes that must stay empty
    // False for field 16, because a matched combination clears the other fields and so nothing
    // follows its word.
    bool trailing_blank;
  };
  static const Column kColumns[] = {
      {7, 63, {55}, true}, {9, 127, {2, 18, 34}, true}, {12, 7, {5}, true},
      {14, 15, {}, true},  {16, 24, {}, false},
  };
  for (const Column& c : kColumns) {
    std::set<std::string> seen;
    uint32_t first = c.k == 7 ? 2 : 1;
    for (uint32_t i = first; i <= c.last; ++i) {
      std::string w = word(c.k, i);
      bool hole = std::find(c.empty.begin(), c.empty.end(), i) != c.empty.end();
      if (hole) {
        EXPECT_EQ(w, "") << c.k << " " << i;
        continue;
      }
      ASSERT_GE(w.size(), 2u) << c.k << " " << i;
      // The set is made anew for each column, so the same word may still occur in two different
      // columns.
      EXPECT_TRUE(seen.insert(w).second) << "repeated word " << w << " in column " << c.k;
      EXPECT_NE(w.front(), ' ') << c.k << " " << i;
      EXPECT_EQ(w.find("  "), std::string::npos) << c.k << " " << i;
      EXPECT_EQ(w.back() == ' ', c.trailing_blank) << c.k << " " << i << " '" << w << "'";
    }
  }
  // The tweaked grabs are the fifteen basic grabs in their tweaked form.
  for (uint32_t g = 3; g <= 17; ++g)
    EXPECT_EQ(std::string(word(9, g + 16)), std::string("Tweaked ") + word(9, g)) << g;

  // Longest buildable air name: a named trick excludes the spin/flip words 3..6 and the reverse;
  // stalls, presses, rails and combinations end the build before the air fields.
  auto longest = [](uint32_t k) {
    size_t m = 0;
    // Entries past a column's width may be null and are skipped.
    for (uint32_t i = 0; i < TRICK_COLUMN_WORDS; ++i)
      if (trick_name_table()->words[k][i]) m = std::max(m, strlen(trick_name_table()->words[k][i]));
    return m;
  };
  size_t shared = 0;
  // Adding up the longest word of each column gives an upper bound, even where those words cannot
  // occur in one trick. A new word that breaks the limit is thus caught here and not when a rare
  // trick is published.
  for (uint32_t k : {2u, 8u, 9u, 10u, 11u, 13u, 15u}) shared += longest(k);
  size_t named = shared + longest(7);
  size_t counted = shared + longest(3) + longest(4) + longest(5) + longest(6);
  EXPECT_LT(named, 128u);
  EXPECT_LT(counted, 128u);
  // Sums rails, stalls, presses and combinations although one trick does not use them all, so
  // staying below the limit here covers each of them alone.
  EXPECT_LT(longest(0) + longest(1) + longest(12) + longest(14) + longest(15) + longest(16), 128u);
}

TEST(TrickNames, EveryCombinationRowReplacesTheWholeId) {
  // The fields a row is compared on: direction and amount of spin, flips, extra turns and both
  // grabs. A stall, a press or a named trick plays no part in the match.
  static const uint32_t kMatched[7] = {3, 4, 5, 6, 8, 9, 11};
  const TrickNameTable* table = trick_name_table();
  for (uint32_t r = 0; r < TRICK_COMBOS; ++r) {
    const TrickComboRow& row = table->combos[r];
    // Rows are numbered from 1 because 0 in field 16 means no combination.
    EXPECT_EQ(row.index, (int32_t)r + 1);
    TrickId id = with_fields({{2, 4}, {13, 1}, {15, 1}});  // fields outside the match go too
    for (uint32_t i = 0; i < 7; ++i) trick_id_field_set(&id, kMatched[i], row.match[i]);
    EXPECT_EQ(trick_combo_match(table, &id), row.points) << r;
    EXPECT_EQ(id.w0, 0u) << r;
    // Only field 16 is left after a match, and it starts at bit 27: row 0 gives 1 << 27, row 2
    // gives 3 << 27.
    EXPECT_EQ(id.w1, (r + 1) << 27) << r;
    EXPECT_EQ(decode(id), word(16, r + 1));
    // One field off: no row of the table is that close to another.
    TrickId near = {0, 0};
    for (uint32_t i = 0; i < 7; ++i) trick_id_field_set(&near, kMatched[i], row.match[i]);
    trick_id_field_set(&near, 9, row.match[5] + 1);
    TrickId before = near;
    int32_t points = trick_combo_match(table, &near);
    if (points == 0) {
      // Without a match the id must come back untouched, so that it still decodes to the trick it
      // described.
      EXPECT_EQ(memcmp(&before, &near, sizeof near), 0) << r;
    }
  }
  EXPECT_EQ(table->combos[0].points, 10000);
  EXPECT_EQ(table->combos[13].points, 30000);
  EXPECT_EQ(table->combos[23].points, 20000);
  // The first matching row wins.
  TrickNameTable twice = *table;
  // Row 5 gets the match of row 2 and differs in its index, so the result tells which one was
  // found: 3 is row 2, while 6 would be row 5.
  twice.combos[5] = twice.combos[2];
  twice.combos[5].index = 6;
  TrickId id = {0, 0};
  for (uint32_t i = 0; i < 7; ++i) trick_id_field_set(&id, kMatched[i], twice.combos[2].match[i]);
  trick_combo_match(&twice, &id);
  EXPECT_EQ(trick_id_field(&id, 16), 3u);
  // A null id counts as no match: 0 points and no error code.
  EXPECT_EQ(trick_combo_match(table, nullptr), 0);
}

TEST(TrickNames, DecodeBounds) {
  // Works on a copy because the test puts a null word into it, and the table from
  // trick_name_table() is used by the other tests too.
  TrickNameTable table = *trick_name_table();
  TrickId id = with_fields({{0, 3}, {1, 2}, {15, 2}});
  const std::string name = "FS Rail 360 To Fakie";
  char text[64];
  memset(text, '#', sizeof text);
  // The name has 8 + 4 + 8 = 20 characters and needs 21 bytes. A size of 20 leaves no room for the
  // terminator and is refused.
  ASSERT_EQ(trick_id_decode(&table, id, text, name.size() + 1), ZARN_OK);
  EXPECT_EQ(name, text);
  memset(text, '#', sizeof text);
  EXPECT_EQ(trick_id_decode(&table, id, text, name.size()), ZARN_EOVERFLOW);
  EXPECT_EQ(trick_id_decode(&table, id, text, 0), ZARN_EOVERFLOW);
  EXPECT_EQ(text[0], '#');  // nothing written
  table.words[1][2] = nullptr;
  EXPECT_EQ(trick_id_decode(&table, id, text, sizeof text), ZARN_EINVAL);
  EXPECT_EQ(trick_id_decode(nullptr, id, text, sizeof text), ZARN_EINVAL);
  EXPECT_EQ(trick_id_decode(&table, id, nullptr, sizeof text), ZARN_EINVAL);
}

// Publishing decodes first, shows the name next and queues the event last. A name that is too long
// stops it before slot 0 or the queue changes, whereas a full queue is met only after the name is
// up. Both return ZARN_EOVERFLOW, so the code alone does not tell whether the name was shown.
TEST(TrickNames, PublishShowsTheNameAndPostsTheEvent) {
  Trick t;
  TrickNameTable table = *trick_name_table();
  std::string long_name(127, 'n');
  // The id sets field 16 alone, so the name consists of exactly these 127 characters.
  table.words[16][1] = long_name.c_str();
  TrickId id = with_fields({{16, 1}});
  ASSERT_EQ(trick_name_publish(t.tf, &table, t.script.get(), id, 5), ZARN_OK);
  const HudMessageSlot& s = t.tf->slots[0];
  EXPECT_EQ(long_name, s.text);
  EXPECT_EQ(s.id, 0);
  EXPECT_EQ(s.time, 3.0f);
  EXPECT_EQ(s.elapsed, 0.0f);
  // The last argument is reduced to a flag: 5 is passed and 1 is stored, while 0 stays 0.
  EXPECT_EQ(s.value, 1);
  EXPECT_EQ(s.number, 0);
  ASSERT_EQ(t.script->queued, 1u);
  EXPECT_EQ(t.script->queue[0].kind, 0x70003u);
  // The payload starts with the two id words, w0 first; the event identifies the trick by its id
  // and not by the shown text.
  uint32_t words[2];
  memcpy(words, t.script->queue[0].payload, sizeof words);
  EXPECT_EQ(words[0], id.w0);
  EXPECT_EQ(words[1], id.w1);

  std::string too_long(128, 'm');
  table.words[16][2] = too_long.c_str();
  EXPECT_EQ(trick_name_publish(t.tf, &table, t.script.get(), with_fields({{16, 2}}), 0), ZARN_EOVERFLOW);
  EXPECT_EQ(long_name, s.text);
  EXPECT_EQ(t.script->queued, 1u);
  table.words[16][3] = nullptr;
  EXPECT_EQ(trick_name_publish(t.tf, &table, t.script.get(), with_fields({{16, 3}}), 0), ZARN_EINVAL);
  EXPECT_EQ(trick_name_publish(nullptr, &table, t.script.get(), id, 0), ZARN_EINVAL);

  // A full queue refuses the event; the name is still shown.
  t.script->queued = SCRIPT_EVENT_QUEUE;
  EXPECT_EQ(trick_name_publish(t.tf, trick_name_table(), t.script.get(), with_fields({{0, 5}}), 0),
            ZARN_EOVERFLOW);
  EXPECT_STREQ(s.text, "Bonk ");
  EXPECT_EQ(s.value, 0);
}

// Without HUD slots, posting the name succeeds but takes no slot, so publishing goes on to the
// event as it does for a player.
TEST(TrickNames, ComputerRiderPostsTheEventOnly) {
  RiderHandle rider = rider_build(0);
  TrickFeedback* tf = nullptr;
  ASSERT_EQ(trick_feedback_create(&tf), ZARN_OK);
  ASSERT_EQ(trick_feedback_bind(tf, rider.get(), -1), ZARN_OK);
  auto script = std::make_unique<ScriptInstance>();
  EXPECT_EQ(trick_name_publish(tf, trick_name_table(), script.get(), with_fields({{0, 5}}), 0), ZARN_OK);
  EXPECT_EQ(script->queued, 1u);
  trick_feedback_destroy(&tf);
}

// Two runs with separate fixtures must agree byte for byte. The event is compared with memcmp, so
// its unused payload and any padding count too, and neither an address nor leftover memory may end
// up in it.
TEST(TrickNames, SameStateSameWordsTextsAndEvents) {
  auto run = [](std::string* name, TrickId* id, ScriptEvent* event) {
    Trick t;
    // -9.5 is about 544 degrees and 12.7 about 728, which makes three half turns and two flips.
    t.tf->spin = -9.5f;
    t.tf->flip = 12.7f;
    t.tf->grabs[0] = 21;
    t.tf->grabs[1] = 40;
    t.tf->from_rail = 1;
    int32_t has = 0;
    ASSERT_EQ(trick_id_build(t.tf, trick_name_table(), id, 1, 0, 0, 0, &has), ZARN_OK);
    ASSERT_EQ(trick_name_publish(t.tf, trick_name_table(), t.script.get(), *id, 0), ZARN_OK);
    *name = t.tf->slots[0].text;
    *event = t.script->queue[0];
  };
  std::string a, b;
  TrickId ia, ib;
  ScriptEvent ea, eb;
  run(&a, &ia, &ea);
  run(&b, &ib, &eb);
  // Two empty names would compare equal, so runs that produced nothing are caught here.
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  EXPECT_EQ(ia.w0, ib.w0);
  EXPECT_EQ(ia.w1, ib.w1);
  EXPECT_EQ(memcmp(&ea, &eb, sizeof ea), 0);
}

}  // namespace
