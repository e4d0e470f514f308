/*
 * Drives the typed-code entry over profiles with known bits and checks which career data changes.
 * Tests pick a code from the table by its effect and value, so its text is not repeated here. Most
 * call code_entry_apply directly on a zeroed profile, then compare single unlock bits or the bytes
 * of the career blocks. The last two go through the service with a fixture, where the profile is
 * loaded from built files. Status and applied count are separate results: an unknown text is a
 * successful call that applies nothing, while a refused call must leave the careers as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <memory>
#include <set>
#include <string.h>
#include <string>

#include "files/gamedata/code_entry.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "tests/files/gamedata/game_data_fixture.h"
#include "tests/support/gamedata_builder.h"

namespace {

// The zero fill gives two blank profiles equal bytes, padding included, which the whole-block
// comparisons rely on.
std::unique_ptr<ProfileState> blank_profile() {
  std::unique_ptr<ProfileState> p(new ProfileState);
  memset((void*)p.get(), 0, sizeof(ProfileState));
  return p;
}

// Numbers the bits straight through the unlocks struct, across its fields, low bit first in each
// byte: bit 313 is bit 1 of byte 39.
bool unlock_bit(const CareerBlock& block, uint32_t n) {
  return (((const uint8_t*)&block.unlocks)[n / 8] >> (n % 8)) & 1u;
}

// Returns the text of the first row with this effect and value, or nullptr when no row has both.
const char* code_of(CodeEffect effect, uint8_t value) {
  for (uint32_t i = 0; i < CODE_ENTRY_COUNT; ++i) {
    const CodeEntry& e = code_entry_table()[i];
    if (e.effect == effect && e.value == value) return e.text;
  }
  return nullptr;
}

// Bytes of every career block, to show a call changed nothing.
std::string careers_of(const ProfileState& p) { return std::string((const char*)p.careers, sizeof(p.careers)); }

TEST(CodeEntry, TableIsLowerCaseWithDistinctHashesAndTheFixedEffects) {
  // A set drops repeats, so its size equals the row count only if no two texts share a hash. A
  // multiset keeps them, so a character or reward set given by two codes would fail the
  // comparison.
  std::set<uint32_t> hashes;
  std::multiset<uint32_t> characters, sets;
  int lists = 0, resets = 0, bolt_ons = 0;
  for (uint32_t i = 0; i < CODE_ENTRY_COUNT; ++i) {
    const CodeEntry& e = code_entry_table()[i];
    for (const char* c = e.text; *c; ++c) EXPECT_FALSE(*c >= 'A' && *c <= 'Z') << e.text;
    EXPECT_LT(strlen(e.text), CODE_TEXT_MAX);
    hashes.insert(name_hash(e.text));
    if (e.effect == CODE_CHARACTER) characters.insert(e.value);
    if (e.effect == CODE_REWARD_SET) sets.insert(e.value);
    lists += e.effect == CODE_ITEM_LIST;
    resets += e.effect == CODE_ELIGIBILITY;
    bolt_ons += e.effect == CODE_BOLT_ON;
  }
  EXPECT_EQ(hashes.size(), (size_t)CODE_ENTRY_COUNT);
  EXPECT_EQ(characters, (std::multiset<uint32_t>{11, 13, 15, 17, 10, 18, 19, 20, 21, 22, 23, 24, 25, 27, 28, 26}));
  EXPECT_EQ(sets, (std::multiset<uint32_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(bolt_ons, 2);
}

TEST(CodeEntry, CaseFoldsButABlankMakesAnotherText) {
  auto p = blank_profile();
  std::string code = code_of(CODE_CHARACTER, 11);
  std::string upper = code;
  for (char& c : upper) c = (char)toupper((unsigned char)c);
  int32_t applied = -1;
  // The trailing blank is not trimmed. It makes a text that matches no row, which gives ZARN_OK
  // with applied 0 rather than an error.
  ASSERT_EQ(code_entry_apply(p.get(), nullptr, (code + " ").c_str(), &applied), ZARN_OK);
  EXPECT_EQ(applied, 0);
  ASSERT_EQ(code_entry_apply(p.get(), nullptr, "no such code", &applied), ZARN_OK);
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(careers_of(*p), careers_of(*blank_profile()));
  ASSERT_EQ(code_entry_apply(p.get(), nullptr, upper.c_str(), &applied), ZARN_OK);
  EXPECT_EQ(applied, 1);
  for (uint32_t r = 0; r < RIDER_COUNT; ++r) {
    EXPECT_TRUE(unlock_bit(p->careers[0][r], 302 + 11)) << r;
    EXPECT_FALSE(unlock_bit(p->careers[1][r], 302 + 11)) << r;  // only the first career
    // Character 11 is bit 302 + 11 = 313, which is bit 1 of characters[0]. Comparing the whole
    // field also shows that its other bits stay clear.
    EXPECT_EQ(p->careers[0][r].unlocks.characters[0], 1u << 1);
  }
}

// Each reward set: its bits, its completion character, and a second application that
// leaves the same bits.
TEST(CodeEntry, RewardSetsFillTheirBitsAndUnlockTheCompletionCharacter) {
  struct Case {
    uint8_t table;
    uint32_t first;
    uint32_t rows;
    int character;  // -1 none
  };
  // Table 4 with 5 rows, for example, must set bits 48 to 52 plus 302 + 17 = 319 for its
  // character, and nothing else.
  const Case cases[] = {{3, 0, 48, 20}, {4, 48, 5, 17}, {5, 168, 104, 22}, {6, 272, 8, -1}, {7, 280, 32, 19}};
  for (const Case& c : cases) {
    auto p = blank_profile();
    p->rewards.tables[c.table].count = c.rows;
    int32_t applied = 0;
    ASSERT_EQ(code_entry_apply(p.get(), nullptr, code_of(CODE_REWARD_SET, c.table), &applied), ZARN_OK);
    ASSERT_EQ(applied, 1);
    std::string once = careers_of(*p);
    const CareerBlock& b = p->careers[0][9];
    for (uint32_t n = 0; n < CODE_UNLOCK_BITS; ++n) {
      // The test for -1 has to come first; without it, set 6 would expect bit 302 - 1 = 301.
      bool expected = (n >= c.first && n < c.first + c.rows) || (c.character >= 0 && n == 302u + c.character);
      EXPECT_EQ(unlock_bit(b, n), expected) << "table " << (int)c.table << " bit " << n;
    }
    ASSERT_EQ(code_entry_apply(p.get(), nullptr, code_of(CODE_REWARD_SET, c.table), &applied), ZARN_OK);
    EXPECT_EQ(careers_of(*p), once);
  }
}

TEST(CodeEntry, ItemListSetsTheFirstMaskAndReplacesTheSecond) {
  auto p = blank_profile();
  for (auto& block : p->careers[0]) {
    block.unlocks.masks[0] = 1ull << 40;
    block.unlocks.masks[1] = 1ull << 50;
  }
  const char* code = code_of(CODE_ITEM_LIST, 0);
  int32_t applied = 0;
  EXPECT_EQ(code_entry_apply(p.get(), nullptr, code, &applied), ZARN_EINVAL);
  EXPECT_EQ(p->careers[0][0].unlocks.masks[1], 1ull << 50);
  CodeItemList items = {3};
  ASSERT_EQ(code_entry_apply(p.get(), &items, code, &applied), ZARN_OK);
  // Three items make the mask 7. The first mask gains those bits and keeps bit 40, while the
  // second loses bit 50.
  EXPECT_EQ(p->careers[0][4].unlocks.masks[0], (1ull << 40) | 7u);
  EXPECT_EQ(p->careers[0][4].unlocks.masks[1], 7u);
  items.count = 70;  // only the first 64 count
  ASSERT_EQ(code_entry_apply(p.get(), &items, code, &applied), ZARN_OK);
  EXPECT_EQ(p->careers[0][4].unlocks.masks[1], ~0ull);
}

TEST(CodeEntry, EligibilityResetsClearTheirFlags) {
  for (uint8_t which : {1, 2}) {
    auto p = blank_profile();
    for (auto& block : p->careers[0]) block.career_flags = 0x3001;
    int32_t applied = 0;
    ASSERT_EQ(code_entry_apply(p.get(), nullptr, code_of(CODE_ELIGIBILITY, which), &applied), ZARN_OK);
    // From 0x3001, code 1 clears 0x1000 and leaves 0x2001, while code 2 clears both 0x1000 and
    // 0x2000. Bit 0 belongs to neither and stays.
    EXPECT_EQ(p->careers[0][7].career_flags, which == 1 ? 0x2001u : 0x0001u);
  }
}

TEST(CodeEntry, RefusedCallsChangeNothing) {
  auto p = blank_profile();
  std::string before = careers_of(*p);
  int32_t applied = 7;
  std::string long_text(CODE_TEXT_MAX, 'a');
  EXPECT_EQ(code_entry_apply(p.get(), nullptr, long_text.c_str(), &applied), ZARN_ERANGE);
  // Even a refusal writes the count, so the 7 put in beforehand must not survive.
  EXPECT_EQ(applied, 0);
  long_text.pop_back();  // 127 characters are hashed
  EXPECT_EQ(code_entry_apply(p.get(), nullptr, long_text.c_str(), &applied), ZARN_OK);
  p->rewards.tables[7].count = 300;  // would reach character 10 and both masks
  EXPECT_EQ(code_entry_apply(p.get(), nullptr, code_of(CODE_REWARD_SET, 7), &applied), ZARN_ERANGE);
  p->rewards.tables[7].count = CODE_UNLOCK_BITS - 280 + 1;
  EXPECT_EQ(code_entry_apply(p.get(), nullptr, code_of(CODE_REWARD_SET, 7), &applied), ZARN_ERANGE);
  // Cut to 32 bits this count would be 0 and pass as an empty table, so the range check has to see
  // its full width.
  p->rewards.tables[7].count = 1ull << 32;
  EXPECT_EQ(code_entry_apply(p.get(), nullptr, code_of(CODE_REWARD_SET, 7), &applied), ZARN_ERANGE);
  EXPECT_EQ(code_entry_apply(p.get(), nullptr, code_of(CODE_BOLT_ON, 1), &applied), ZARN_EINVAL);  // no catalogue
  EXPECT_EQ(code_entry_apply(p.get(), nullptr, nullptr, &applied), ZARN_EINVAL);
  EXPECT_EQ(careers_of(*p), before);
}

// A rewards table may fill its own kind's set exactly; one row more is refused before any
// bit changes, so no table reaches the next set, the characters or the unlock masks.
TEST(CodeEntry, ARewardTableLongerThanItsSetIsRefused) {
  struct Case {
    uint8_t table;
    uint32_t first;
    uint32_t bits;
    int character;  // -1 none
  };
  // The sets lie end to end: 0 + 48 = 48, 48 + 120 = 168, 168 + 104 = 272, 272 + 8 = 280, and 280
  // + 32 = 312, the bit of character 10. One row too many would therefore land in a neighbour.
  const Case cases[] = {{3, 0, 48, 20}, {4, 48, 120, 17}, {5, 168, 104, 22}, {6, 272, 8, -1}, {7, 280, 32, 19}};
  for (const Case& c : cases) {
    auto p = blank_profile();
    p->rewards.tables[c.table].count = c.bits + 1;
    int32_t applied = 7;
    EXPECT_EQ(code_entry_apply(p.get(), nullptr, code_of(CODE_REWARD_SET, c.table), &applied), ZARN_ERANGE)
        << (int)c.table;
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(careers_of(*p), careers_of(*blank_profile())) << (int)c.table;
    p->rewards.tables[c.table].count = c.bits;
    ASSERT_EQ(code_entry_apply(p.get(), nullptr, code_of(CODE_REWARD_SET, c.table), &applied), ZARN_OK);
    const CareerBlock& b = p->careers[0][3];
    for (uint32_t n = 0; n < CODE_UNLOCK_BITS; ++n) {
      bool expected = (n >= c.first && n < c.first + c.bits) || (c.character >= 0 && n == 302u + c.character);
      EXPECT_EQ(unlock_bit(b, n), expected) << "table " << (int)c.table << " bit " << n;
    }
    EXPECT_EQ(b.unlocks.masks[0] | b.unlocks.masks[1], 0u);
  }
}

TEST(CodeEntry, TheServiceEntryLoadsAndAppliesOnTheOwnerThread) {
  GameDataFixture f;
  ASSERT_TRUE(f.start());
  int32_t applied = 0;
  int error = 0;
  // The service call returns 1 or 0 and reports the ZARN code through error, unlike
  // code_entry_apply, which returns the code itself.
  EXPECT_EQ(game_data_enter_code(f.service, nullptr, "x", nullptr, &error), 0);
  EXPECT_EQ(game_data_enter_code(f.service, nullptr, nullptr, &applied, &error), 0);
  EXPECT_EQ(error, ZARN_EINVAL);
  ASSERT_EQ(game_data_enter_code(f.service, nullptr, code_of(CODE_CHARACTER, 27), &applied, &error), 1) << error;
  EXPECT_EQ(applied, 1);
  EXPECT_TRUE(unlock_bit(f.service->profile->careers[0][3], 302 + 27));
  EXPECT_EQ(f.service->busy, 0);
  EXPECT_EQ(game_data_enter_code(f.service, nullptr, "", &applied, &error), 1);
  EXPECT_EQ(applied, 0);
  EXPECT_EQ(f.service->busy, 0);
}

// Rider groups: item 30 (e2 1, no parent), item 20 (e2 0, parent 3) and its child 21 (e2 3).
// The code without the walk takes e2 1 only; the code with it takes e2 1..3 whose parents
// lead to 3.
TEST(CodeEntry, BoltOnCodesMarkTheirSlotsAvailableInEveryCareer) {
  for (uint8_t walk : {0, 1}) {
    GameDataFixture f;
    BoltOnFileSpec spec = bolt_on_standard_spec();
    std::vector<BoltOnItem> items;
    for (BoltOnItem item : spec.items) {
      if (item.group < 10 && item.id == 30) item.e2 = 1;
      if (item.group < 10 && item.id == 20) item.parent = 3;
      if (item.group < 10 && item.id == 21) item.e2 = 3;
      items.push_back(item);
    }
    // Kept sorted by parent id: item 20 after the items without a parent.
    std::stable_sort(items.begin(), items.end(), [](const BoltOnItem& a, const BoltOnItem& b) {
      return a.group == b.group && a.parent < b.parent;
    });
    spec.items = items;
    f.data.bolt_ons = bolt_on_file_build(spec);
    ASSERT_TRUE(f.start());
    int32_t applied = 0;
    int error = 0;
    // Loading comes first because the flags before the code are read from the loaded profile.
    ASSERT_EQ(game_data_ensure_loaded(f.service, &error), 1) << error;
    // Indexed by item id, so 31 entries are needed for ids up to 30.
    uint16_t before[PROFILE_MODES][RIDER_COUNT][31] = {};
    for (uint32_t mode = 0; mode < PROFILE_MODES; ++mode) {
      for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
        for (int32_t id : {4, 10, 11, 12, 20, 21, 30}) {
          before[mode][rider][id] = bolt_on_selection_slot(&f.service->profile->careers[mode][rider].selection, id)->flags;
          // Items 20 and 21 must start unavailable, so that the bit found on 21 afterwards can
          // only come from the code.
          EXPECT_FALSE((id == 20 || id == 21) && (before[mode][rider][id] & BOLT_ON_SLOT_AVAILABLE)) << id;
        }
      }
    }
    ASSERT_EQ(game_data_enter_code(f.service, nullptr, code_of(CODE_BOLT_ON, walk), &applied, &error), 1) << error;
    EXPECT_EQ(applied, 1);
    for (uint32_t mode = 0; mode < PROFILE_MODES; ++mode) {
      for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
        BoltOnSelection* sel = &f.service->profile->careers[mode][rider].selection;
        for (int32_t id : {4, 10, 11, 12, 20, 21, 30}) {
          SelectionSlot* slot = bolt_on_selection_slot(sel, id);
          ASSERT_NE(slot, nullptr) << id;
          // With the walk, item 21 qualifies: its e2 is 3 and its parent 20 has parent 3. Item 20
          // fails on e2 0, and item 30 has no parent to lead there. Without the walk only e2 1
          // counts, which is item 30.
          bool expected = walk ? id == 21 : id == 30;
          // The expected flags are the old ones with at most one bit added, so a code that
          // overwrote a slot's other flags would fail.
          EXPECT_EQ(slot->flags, before[mode][rider][id] | (expected ? BOLT_ON_SLOT_AVAILABLE : 0))
              << mode << " " << rider << " " << id;
        }
      }
    }
  }
}

}  // namespace
