/*
 * Tests the bolt-on catalogue and the selections built on it, mostly with files made in memory
 * from a BoltOnFileSpec. A catalogue is parsed from bytes or loaded through the file service. A
 * selection is then built for one group, counts as a user of the catalogue, and handles a choice
 * by walking siblings, children and links. The two wrappers release what they hold at the end of
 * their scope, so the catalogue is declared first and the selection after it. While a catalogue
 * has users it can be swapped but neither released nor freed.
 */
#include "files/gamedata/bolt_on.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/files/gamedata/gamedata_fixture.h"
#include "host/common/bytes.h"
#include "tests/support/gamedata_builder.h"

namespace {

struct Catalogue {
  BoltOnCatalogue c = {};
  ~Catalogue() {
    // Locals are destroyed in reverse order, so a Selection declared after its Catalogue has
    // already given up its use by now. Declared the other way round, this check fails.
    EXPECT_EQ(c.users, 0);
    // The wrapped catalogues are parsed from memory, so there is no file to give back and no
    // service is passed.
    bolt_on_catalogue_free(&c, nullptr);
  }
  int parse(const std::vector<uint8_t>& bytes) { return bolt_on_catalogue_parse(&c, bytes.data(), bytes.size()); }
};

// The release also runs on a selection whose build was refused, so it has to cope with one that
// holds no catalogue.
struct Selection {
  BoltOnSelection s = {};
  ~Selection() { bolt_on_selection_release(&s); }
  std::set<int> chosen() const {
    std::set<int> out;
    // Slots from used on are free and carry the item id -1, so they are left out.
    for (uint64_t i = 0; i < s.used; ++i) {
      if (s.slots[i].flags & BOLT_ON_SLOT_CHOSEN) out.insert(s.slots[i].item_id);
    }
    return out;
  }
  uint16_t flags(int id) {
    SelectionSlot* slot = bolt_on_selection_slot(&s, id);
    // An item without a slot must not read as 0, because 0 is what the tests expect of an item
    // that is for sale and not chosen.
    return slot ? slot->flags : 0xFFFF;
  }
};

// Parent -1 puts the item at the root. The price decides the flags after a build: 100 leaves it
// for sale with no flags, 0 makes it available, -1 has it worn from the start.
BoltOnItem item(uint8_t group, uint16_t id, int16_t parent = -1, uint32_t flags = 0, int16_t price = 100) {
  BoltOnItem it;
  it.group = group;
  it.id = id;
  it.parent = parent;
  it.flags = flags;
  it.price = price;
  return it;
}

// Item ids must lie below the id limit, so the default of 64 takes ids up to 63. A selection build
// checks this, not the parse.
BoltOnFileSpec spec_of(std::vector<BoltOnItem> items, uint32_t id_count = 64) {
  BoltOnFileSpec spec;
  spec.id_count = id_count;
  spec.items = std::move(items);
  return spec;
}

}  // namespace

TEST(BoltOnCatalogue, ParsesEveryFieldIntoItsPlace) {
  BoltOnFileSpec spec;
  spec.id_count = 7;
  // The fields get different values where they can, so one stored in another's place is noticed.
  // The negative ones show that the sign survives, and 0x305 needs more than one byte.
  BoltOnItem a = item(2, 5, -1, 0x305, -1);
  a.category = 9;
  a.e1 = 1, a.e2 = 2, a.e16 = 16, a.e17 = 17, a.e18 = 18, a.e19 = 19;
  a.x1 = -3, a.x2 = 300, a.x3 = 7;
  // An empty string is stored as a null pointer, not as "".
  a.strings = {"tpl$", "", "third", "", "", "", "", "eighth"};
  spec.items = {a, item(2, 6, 5), item(0, 1)};
  // In order: group, source, k0, condition, k1, target, k2.
  spec.links = {{2, 5, 1, 6, 1, 6, 0}};
  spec.companions = {{2, 8, 1, 5, 6}};
  spec.defaults = {{0, 3, -1, -2, 1}};
  Catalogue cat;
  ASSERT_EQ(cat.parse(bolt_on_file_build(spec)), GAMEDATA_OK);
  const BoltOnContent& c = cat.c.content;
  EXPECT_EQ(c.item_id_limit, 8u);  // rounded up to even
  ASSERT_EQ(c.count, 3u);
  const BoltOnEntry& e = c.entries[0];
  EXPECT_EQ(e.parent_id, -1);
  EXPECT_EQ(e.x1, -3);
  EXPECT_EQ(e.x2, 300);
  EXPECT_EQ(e.x3, 7);
  EXPECT_EQ(e.price, -1);
  EXPECT_EQ(e.group, 2);
  EXPECT_EQ(e.e1, 1);
  EXPECT_EQ(e.e2, 2);
  EXPECT_EQ(e.name_category, 9);
  EXPECT_EQ(e.e16, 16);
  EXPECT_EQ(e.flags, 0x305u);
  EXPECT_STREQ(e.strings[0], "tpl$");
  EXPECT_EQ(e.strings[1], nullptr);
  EXPECT_STREQ(e.strings[2], "third");
  EXPECT_STREQ(e.strings[7], "eighth");
  EXPECT_EQ(c.keys[0].item_id, 5);
  EXPECT_EQ(c.keys[0].e17, 17);
  EXPECT_EQ(c.keys[0].e19, 19);
  // The groups point into one key array in file order. The file holds groups 2, 2, 0, so group 2
  // starts at key 0 with two items and group 0 at key 2; group 1 has none.
  EXPECT_EQ(c.group_items[2].first, &c.keys[0]);
  EXPECT_EQ(c.group_items[2].count, 2u);
  EXPECT_EQ(c.group_items[0].first, &c.keys[2]);
  EXPECT_EQ(c.group_items[1].count, 0u);
  ASSERT_EQ(c.link_count, 1u);
  EXPECT_EQ(c.links[0].source_id, 5);
  EXPECT_EQ(c.links[0].condition_id, 6);
  EXPECT_EQ(c.links[0].target_id, 6);
  EXPECT_EQ(c.links[0].k0, 1);
  EXPECT_EQ(c.links[0].k1, 1);
  EXPECT_EQ(c.links[0].k2, 0);
  EXPECT_EQ(c.companions[0].value, 8);
  EXPECT_EQ(c.companions[0].y, 5);
  EXPECT_EQ(c.defaults[0].x, -1);
  EXPECT_EQ(c.defaults[0].z, 1);
  // All lists share one range table, a row of BOLT_ON_GROUPS ranges for each list, so the index is
  // list times groups plus group.
  EXPECT_EQ(c.ranges[BOLT_ON_LIST_COMPANIONS * BOLT_ON_GROUPS + 2].count, 1u);
  EXPECT_EQ(c.ranges[BOLT_ON_LIST_DEFAULTS * BOLT_ON_GROUPS + 0].count, 1u);
  // A second parse into a loaded catalogue is refused.
  EXPECT_EQ(cat.parse(bolt_on_file_build(spec)), GAMEDATA_FAILED);
}

TEST(BoltOnCatalogue, RefusesMalformedFilesAndLeavesTheCatalogueEmpty) {
  auto build = [](std::function<void(BoltOnFileSpec*)> edit) {
    // Item id 1 stands in both groups, which is allowed: ids must be unique only within a group.
    // The unedited file therefore parses, and each edit makes one change to it.
    BoltOnFileSpec spec = spec_of({item(5, 1), item(5, 2, 1), item(3, 1)});
    edit(&spec);
    return bolt_on_file_build(spec);
  };
  auto groups = [](std::vector<uint8_t> order) {
    BoltOnFileSpec spec;
    // The ids run 1, 2, 3 and so on without repeats, so only the group numbers and their order can
    // cause a refusal.
    for (size_t i = 0; i < order.size(); ++i) spec.items.push_back(item(order[i], (uint16_t)(i + 1)));
    return bolt_on_file_build(spec);
  };
  std::vector<uint8_t> empty_tables = bolt_on_file_build(BoltOnFileSpec());
  std::vector<uint8_t> pool_end = build([](BoltOnFileSpec* s) { s->items[0].strings = {"x"}; });
  std::vector<uint8_t> open_pool = pool_end;
  open_pool.back() = 'y';  // the pool's only string loses its NUL
  std::vector<uint8_t> past_pool = pool_end;
  // The 8 skips the two leading words and the 20 leads to the first string reference inside the
  // first entry.
  store_le32(past_pool.data() + 8 + 20, 3);  // pool is "x\0": reference 2 is its NUL, 3 is past it
  std::vector<uint8_t> at_pool_end = pool_end;
  store_le32(at_pool_end.data() + 8 + 20, 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int expected;
  } cases[] = {
      {"no tables and no pool", empty_tables, GAMEDATA_OK},
      {"only the two words", std::vector<uint8_t>(empty_tables.begin(), empty_tables.begin() + 8), GAMEDATA_FAILED},
      {"no trailer", build([](BoltOnFileSpec* s) { s->trailer = false; }), GAMEDATA_FAILED},
      {"the trailer cut", std::vector<uint8_t>(empty_tables.begin(), empty_tables.end() - 1), GAMEDATA_FAILED},
      {"groups 5 5 3 3", groups({5, 5, 3, 3}), GAMEDATA_OK},
      {"groups 3 3 5 3", groups({3, 3, 5, 3}), GAMEDATA_FAILED},
      {"group 30 in the entries", groups({30}), GAMEDATA_FAILED},
      {"group 30 in the links", build([](BoltOnFileSpec* s) { s->links = {{30, 1}}; }), GAMEDATA_FAILED},
      {"group 30 in the companions", build([](BoltOnFileSpec* s) { s->companions = {{30}}; }), GAMEDATA_FAILED},
      {"group 30 in the defaults", build([](BoltOnFileSpec* s) { s->defaults = {{30}}; }), GAMEDATA_FAILED},
      {"link groups 1 2 1", build([](BoltOnFileSpec* s) { s->links = {{1}, {2}, {1}}; }), GAMEDATA_FAILED},
      {"more entries than bytes", build([](BoltOnFileSpec* s) { s->entry_count = 4; }), GAMEDATA_FAILED},
      {"negative entry count", build([](BoltOnFileSpec* s) { s->entry_count = -1 & 0xFFFFFFFF; }), GAMEDATA_FAILED},
      {"string at the pool's end", at_pool_end, GAMEDATA_OK},
      {"string past the pool", past_pool, GAMEDATA_FAILED},
      {"string without its NUL", open_pool, GAMEDATA_FAILED},
      {"largest item id count", build([](BoltOnFileSpec* s) { s->id_count = 0x8000; }), GAMEDATA_OK},
      {"item id count too large", build([](BoltOnFileSpec* s) { s->id_count = 0x8001; }), GAMEDATA_FAILED},
      {"largest count of the format", build([](BoltOnFileSpec* s) { s->id_count = 0x7FFFFFFE; }), GAMEDATA_FAILED},
      {"an item id twice in a group", build([](BoltOnFileSpec* s) { s->items[1].id = 1; }), GAMEDATA_FAILED},
      {"the same id in two groups", build([](BoltOnFileSpec*) {}), GAMEDATA_OK},
      {"its own parent", build([](BoltOnFileSpec* s) { s->items[0].parent = 1; }), GAMEDATA_FAILED},
      {"a lone item its own parent", build([](BoltOnFileSpec* s) { s->items[2].parent = 1; }), GAMEDATA_FAILED},
      {"two items each other's parent", build([](BoltOnFileSpec* s) { s->items[0].parent = 2; }), GAMEDATA_FAILED},
      {"a cycle of three", build([](BoltOnFileSpec* s) {
         // Items 1, 3 and 2 form the ring, and 4 only hangs from it. A walk up from 4 never meets
         // 4 again, so looking just for a return to the start would not end there.
         s->items = {item(5, 1, 3), item(5, 2, 1), item(5, 3, 2), item(5, 4, 3)};
       }), GAMEDATA_FAILED},
      {"a parent in another group", build([](BoltOnFileSpec* s) { s->items[2].parent = 2; }), GAMEDATA_OK},
  };
  for (const Case& c : cases) {
    // A loaded catalogue refuses a second parse, so each case needs its own.
    Catalogue cat;
    EXPECT_EQ(cat.parse(c.bytes), c.expected) << c.name;
    // A refusal must not leave a half-built catalogue: the loaded mark stays 0 and the pointers
    // are null.
    if (c.expected != GAMEDATA_OK) {
      EXPECT_EQ(cat.c.content.loaded, 0) << c.name;
      EXPECT_EQ(cat.c.content.pool, nullptr) << c.name;
      EXPECT_EQ(cat.c.content.entries, nullptr) << c.name;
    }
  }
}

TEST(BoltOnSelection, BuildsTheGroupWithItsDefaults) {
  Catalogue cat;
  ASSERT_EQ(cat.parse(bolt_on_file_build(bolt_on_standard_spec())), GAMEDATA_OK);
  Selection sel;
  ASSERT_EQ(bolt_on_selection_build(&sel.s, &cat.c, 3), GAMEDATA_OK);
  EXPECT_EQ(sel.s.built, 1);
  EXPECT_EQ(cat.c.users, 1);
  EXPECT_EQ(sel.s.group, 3);
  ASSERT_EQ(sel.s.used, 7u);
  EXPECT_EQ(sel.s.map_size, 42u);
  // File order: 4, 12, 20, 30, 10, 11, 21; then free slots.
  const int16_t order[] = {4, 12, 20, 30, 10, 11, 21};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(sel.s.slots[i].item_id, order[i]);
  // Free slots are marked to the very end: index 524 is the last, as 525 items are the most a
  // selection holds.
  EXPECT_EQ(sel.s.slots[7].item_id, -1);
  EXPECT_EQ(sel.s.slots[524].item_id, -1);
  const uint16_t A = BOLT_ON_SLOT_AVAILABLE, S = BOLT_ON_SLOT_SAVED, C = BOLT_ON_SLOT_CHOSEN, D = BOLT_ON_SLOT_DEFAULT;
  EXPECT_EQ(sel.flags(4), A | S | C);       // price -1: worn from the start
  EXPECT_EQ(sel.flags(30), A | S | C | D);  // the default row
  EXPECT_EQ(sel.flags(10), A);              // price 0: free
  EXPECT_EQ(sel.flags(11), A);
  EXPECT_EQ(sel.flags(12), 0);              // for sale
  EXPECT_EQ(sel.flags(20), 0);
  // Records: siblings and children by parent id, links by source.
  SelectionRecord* r10 = &sel.s.records[4];
  // Records lie in the same order as the slots, so item 10, fifth in the file, is record 4.
  EXPECT_EQ(r10->item_id, 10);
  // A range is a first index and a count. Items 10, 11 and 21 lie side by side at 4 to 6 and share
  // the parent 20, so this is also the range of 20's children below.
  EXPECT_EQ(r10->siblings.first, 4u);
  EXPECT_EQ(r10->siblings.count, 3u);
  SelectionRecord* r20 = &sel.s.records[2];
  EXPECT_EQ(r20->children.first, 4u);
  EXPECT_EQ(r20->children.count, 3u);
  EXPECT_EQ(r20->on_link_count, 1u);
  // Link targets are held as record pointers: record 6 is item 21.
  EXPECT_EQ(r20->on_links[0].target, &sel.s.records[6]);
  EXPECT_EQ(r20->off_link_count, 0u);

  // A built selection is not built again; a stock group holds its own items.
  EXPECT_EQ(bolt_on_selection_build(&sel.s, &cat.c, 3), GAMEDATA_FAILED);
  Selection stock;
  ASSERT_EQ(bolt_on_selection_build(&stock.s, &cat.c, 29), GAMEDATA_OK);
  EXPECT_EQ(stock.chosen(), (std::set<int>{4}));
  Selection bad;
  // Groups run from 0 to 29, so 30 is the first one refused.
  EXPECT_EQ(bolt_on_selection_build(&bad.s, &cat.c, 30), GAMEDATA_FAILED);

  // A rebuild for another group starts over from that group's items.
  sel.s.slots[0].flags |= 0x100;
  // Item 4 is in both groups, so the bit set by hand on its slot would still be there if the
  // rebuild kept old flags.
  ASSERT_EQ(bolt_on_selection_rebuild(&sel.s, 12), GAMEDATA_OK);
  EXPECT_EQ(sel.s.used, 2u);
  EXPECT_EQ(sel.s.slots[2].item_id, -1);
  EXPECT_EQ(sel.chosen(), (std::set<int>{4}));
  EXPECT_EQ(sel.flags(4) & 0x100, 0);
  // These are sel and stock. The rebuild kept the one use sel already had, and the refused build
  // took none.
  EXPECT_EQ(cat.c.users, 2);
}

TEST(BoltOnSelection, RefusesGroupsThatDoNotFit) {
  struct Case {
    const char* name;
    BoltOnFileSpec spec;
  };
  BoltOnFileSpec big;
  big.id_count = 600;
  // Ids 0 to 525 make 526 items, all below the limit of 600, so only their number is too great.
  // Dropping one gives the largest group that fits.
  for (uint16_t i = 0; i < 526; ++i) big.items.push_back(item(1, i));
  BoltOnFileSpec fits = big;
  fits.items.pop_back();
  BoltOnFileSpec id_high = spec_of({item(1, 7)}, 7);  // limit 8: id 7 fits
  // The count 7 is rounded up to a limit of 8, and ids must be below it.
  BoltOnFileSpec id_out = spec_of({item(1, 8)}, 7);
  BoltOnFileSpec bad_default = spec_of({item(1, 1)});
  // The last number is the item, and the group has only item 1.
  bad_default.defaults = {{1, 0, 0, 0, 9}};
  BoltOnFileSpec bad_target = spec_of({item(1, 1)});
  bad_target.links = {{1, 1, 1, -1, 0, 9, 1}};
  BoltOnFileSpec bad_condition = spec_of({item(1, 1), item(1, 2)});
  // The source 1 and the target 2 both exist, so the missing condition 9 is the one reason to
  // refuse.
  bad_condition.links = {{1, 1, 1, 9, 1, 2, 1}};
  struct {
    const char* name;
    BoltOnFileSpec* spec;
    int expected;
  } cases[] = {{"526 entries", &big, GAMEDATA_FAILED},   {"525 entries", &fits, GAMEDATA_OK},
               {"id below the limit", &id_high, GAMEDATA_OK}, {"id at the limit", &id_out, GAMEDATA_FAILED},
               {"default not in the group", &bad_default, GAMEDATA_FAILED},
               {"link target not in the group", &bad_target, GAMEDATA_FAILED},
               {"link condition not in the group", &bad_condition, GAMEDATA_FAILED}};
  for (auto& c : cases) {
    Catalogue cat;
    // All these files parse: the limits of a group are checked when a selection is built, not
    // before.
    ASSERT_EQ(cat.parse(bolt_on_file_build(*c.spec)), GAMEDATA_OK) << c.name;
    Selection sel;
    EXPECT_EQ(bolt_on_selection_build(&sel.s, &cat.c, 1), c.expected) << c.name;
    // A refused build must neither count as a user nor keep the catalogue, or the catalogue could
    // not be freed at the end of the case.
    if (c.expected != GAMEDATA_OK) {
      EXPECT_EQ(cat.c.users, 0) << c.name;
      EXPECT_EQ(sel.s.catalogue, nullptr) << c.name;
    }
  }
}

// Group 0: 1 (exclusive), 2 (exclusive), 3 under the root; 5, 6 (cascade) under 1; 7 under 6;
// 8 with on and off links to 9; 10 chooses 11 when 1 is chosen, 12 unchooses 13 when 1 is
// not; 14 unchooses the cascade item 6; 16 free (price 0); 17 worn from the start (price -1)
// under 18 (exclusive); 19 a cascade item at the root with its child 15, whose off-link
// chooses 16.
BoltOnFileSpec rules_spec() {
  const uint32_t X = BOLT_ON_ITEM_EXCLUSIVE, K = BOLT_ON_ITEM_CASCADE;
  // Children of the same parent stand next to each other, as records describe siblings and
  // children by a first index and a count.
  BoltOnFileSpec spec = spec_of({item(0, 1, -1, X), item(0, 2, -1, X), item(0, 3), item(0, 8), item(0, 9),
                                 item(0, 10), item(0, 11), item(0, 12), item(0, 13), item(0, 14), item(0, 16, -1, 0, 0),
                                 item(0, 18, -1, X), item(0, 19, -1, K), item(0, 5, 1), item(0, 6, 1, K),
                                 item(0, 7, 6), item(0, 17, 18, 0, -1), item(0, 15, 19)});
  // A link reads: group, source, the source's new state, condition item or -1 for none, the state
  // the condition must have, target, the target's new state. So {0, 12, 1, 1, 0, 13, 0} says: when
  // 12 is chosen and 1 is not, unchoose 13.
  spec.links = {{0, 8, 1, -1, 0, 9, 1}, {0, 8, 0, -1, 0, 9, 0},  {0, 10, 1, 1, 1, 11, 1},
                {0, 12, 1, 1, 0, 13, 0},  {0, 14, 1, -1, 0, 6, 0}, {0, 19, 0, -1, 0, 16, 1}};
  return spec;
}

TEST(BoltOnSelection, ChoiceRules) {
  Catalogue cat;
  ASSERT_EQ(cat.parse(bolt_on_file_build(rules_spec())), GAMEDATA_OK);
  struct Op {
    int id;
    int on;
  };
  // For the cascade, take {7, 1}, {1, 1}, {1, 0}. Unchoosing 1 goes to its children 5 and 6; 6 is
  // not chosen, but as a cascade item it still passes the unchoice on, and 7 goes. Without {1, 1}
  // the walk ends at once, because 1 is neither chosen nor a cascade item, and 7 stays.
  struct Case {
    const char* name;
    std::vector<Op> ops;
    int last_result;
    // Item 17 is in each set. Choosing 1 or 2 also unchooses their root sibling 18, but 18 is not
    // chosen and has no cascade, so its child 17 is not reached.
    std::set<int> chosen;
  } cases[] = {
      {"after the build only the worn item", {}, GAMEDATA_OK, {17}},
      {"exclusive unchooses its chosen sibling", {{3, 1}, {1, 1}, {2, 1}}, GAMEDATA_OK, {2, 17}},
      {"a non-exclusive item keeps its siblings", {{1, 1}, {3, 1}}, GAMEDATA_OK, {1, 3, 17}},
      {"unchoosing unchooses the children", {{1, 1}, {5, 1}, {1, 0}}, GAMEDATA_OK, {17}},
      {"an unchosen item without cascade stops", {{7, 1}, {1, 0}}, GAMEDATA_OK, {7, 17}},
      {"a cascade item passes the unchoice down", {{7, 1}, {1, 1}, {1, 0}}, GAMEDATA_OK, {17}},
      {"exclusive reaches a cascade sibling's children", {{15, 1}, {2, 1}, {1, 1}}, GAMEDATA_OK, {1, 17}},
      {"exclusive leaves other branches", {{7, 1}, {2, 1}, {1, 1}}, GAMEDATA_OK, {1, 7, 17}},
      {"an unchosen cascade item applies no off-links", {{2, 1}, {19, 0}}, GAMEDATA_OK, {2, 17}},
      {"a chosen one does", {{19, 1}, {19, 0}}, GAMEDATA_OK, {16, 17}},
      {"on-link chooses its target", {{8, 1}}, GAMEDATA_OK, {8, 9, 17}},
      {"off-link unchooses it again", {{8, 1}, {8, 0}}, GAMEDATA_OK, {17}},
      {"a condition not met skips the link", {{10, 1}}, GAMEDATA_OK, {10, 17}},
      {"a condition met applies the link", {{1, 1}, {10, 1}}, GAMEDATA_OK, {1, 10, 11, 17}},
      {"a negative condition", {{13, 1}, {12, 1}}, GAMEDATA_OK, {12, 17}},
      {"a negative condition not met", {{1, 1}, {13, 1}, {12, 1}}, GAMEDATA_OK, {1, 12, 13, 17}},
      {"an unchosen cascade target is walked", {{1, 1}, {7, 1}, {14, 1}}, GAMEDATA_OK, {1, 14, 17}},
      {"choosing twice changes nothing", {{8, 1}, {9, 0}, {8, 1}}, GAMEDATA_OK, {8, 17}},
      {"an item not in the group", {{99, 1}}, GAMEDATA_FAILED, {17}},
      {"a negative item id", {{-1, 0}}, GAMEDATA_FAILED, {17}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so no choice carries over from the one before.
    Selection sel;
    ASSERT_EQ(bolt_on_selection_build(&sel.s, &cat.c, 0), GAMEDATA_OK);
    int rc = GAMEDATA_OK;
    // Only the result of the last choice is kept. The two refused ones, 99 and -1, also show that
    // a failed choice leaves the selection as it was.
    for (const Op& op : c.ops) rc = bolt_on_select_item(&sel.s, op.id, op.on);
    EXPECT_EQ(rc, c.last_result) << c.name;
    EXPECT_EQ(sel.chosen(), c.chosen) << c.name;
  }

  Selection sel;
  ASSERT_EQ(bolt_on_selection_build(&sel.s, &cat.c, 0), GAMEDATA_OK);
  const uint16_t A = BOLT_ON_SLOT_AVAILABLE, S = BOLT_ON_SLOT_SAVED, C = BOLT_ON_SLOT_CHOSEN;
  EXPECT_EQ(sel.flags(16), A);      // free
  EXPECT_EQ(sel.flags(17), A | S | C);
  EXPECT_EQ(sel.flags(1), 0);       // to be bought
  // Links alone leave the item itself as it is.
  EXPECT_EQ(bolt_on_apply_links_item(&sel.s, 8, 1), GAMEDATA_OK);
  // Item 9 is chosen through the on-link of 8, while 8 itself stays unchosen.
  EXPECT_EQ(sel.chosen(), (std::set<int>{9, 17}));
  // Restoring brings back the saved choice: the defaults.
  ASSERT_EQ(bolt_on_select_item(&sel.s, 18, 1), GAMEDATA_OK);
  ASSERT_EQ(bolt_on_select_item(&sel.s, 17, 0), GAMEDATA_OK);
  // At this point 18 is chosen and 17 is not, the reverse of what was saved, so the restore has to
  // clear one item and set another.
  bolt_on_selection_restore(&sel.s);
  EXPECT_EQ(sel.chosen(), (std::set<int>{17}));
  // Unchoosing 17 cleared its chosen flag but not its saved one, which is what the restore works
  // from.
  EXPECT_EQ(sel.flags(17), A | S | C);
}

TEST(BoltOnSelection, WalksAreBoundedInDepth) {
  // 20 and 21 switch each other on and off through their links: without a bound the
  // choice would never end.
  BoltOnFileSpec spec = spec_of({item(0, 20), item(0, 21)});
  // Choosing 20 chooses 21, which unchooses 20, which unchooses 21, which chooses 20 again, and so
  // on round the ring.
  spec.links = {{0, 20, 0, -1, 0, 21, 0}, {0, 20, 1, -1, 0, 21, 1}, {0, 21, 0, -1, 0, 20, 1},
                {0, 21, 1, -1, 0, 20, 0}};
  // A chain of 524 cascade items, each the parent of the next, is deep but ends.
  BoltOnFileSpec chain;
  chain.id_count = 600;
  // Item 0 is the root and each later item has the one before it as parent, down to 523.
  for (uint16_t i = 0; i < 524; ++i) chain.items.push_back(item(1, i, (int16_t)(i ? i - 1 : -1), BOLT_ON_ITEM_CASCADE));
  Catalogue loop, deep;
  ASSERT_EQ(loop.parse(bolt_on_file_build(spec)), GAMEDATA_OK);
  ASSERT_EQ(deep.parse(bolt_on_file_build(chain)), GAMEDATA_OK);
  Selection a;
  ASSERT_EQ(bolt_on_selection_build(&a.s, &loop.c, 0), GAMEDATA_OK);
  // The walk gives up at its depth bound and reports the failure. The state it stops in is not
  // checked.
  EXPECT_EQ(bolt_on_select_item(&a.s, 20, 1), GAMEDATA_FAILED);
  Selection b;
  ASSERT_EQ(bolt_on_selection_build(&b.s, &deep.c, 1), GAMEDATA_OK);
  ASSERT_EQ(bolt_on_select_item(&b.s, 523, 1), GAMEDATA_OK);
  // Item 0 is not chosen, but each link of the chain cascades, so the unchoice travels all the way
  // to 523. The depth bound must therefore leave room for a chain of 524 items.
  ASSERT_EQ(bolt_on_select_item(&b.s, 0, 0), GAMEDATA_OK);
  EXPECT_TRUE(b.chosen().empty());
}

TEST(BoltOnSelection, StoredSlotTables) {
  Catalogue cat;
  ASSERT_EQ(cat.parse(bolt_on_file_build(rules_spec())), GAMEDATA_OK);
  Selection sel;
  ASSERT_EQ(bolt_on_selection_build(&sel.s, &cat.c, 0), GAMEDATA_OK);
  // A stored table has the full number of slots, the free ones included.
  std::vector<SelectionSlot> before(sel.s.slots, sel.s.slots + BOLT_ON_SELECTION_SLOTS);
  auto refused = [&](const char* name, std::function<void(std::vector<SelectionSlot>*)> edit) {
    std::vector<SelectionSlot> t = before;
    edit(&t);
    EXPECT_EQ(bolt_on_selection_set_slots(&sel.s, t.data(), t.size()), GAMEDATA_FAILED) << name;
    // A refused table must not be applied in part: the slots are compared byte for byte with those
    // from before.
    EXPECT_EQ(memcmp(sel.s.slots, before.data(), sizeof sel.s.slots), 0) << name;
  };
  refused("an item named twice", [](std::vector<SelectionSlot>* t) { (*t)[1].item_id = (*t)[0].item_id; });
  refused("an item of no slot", [](std::vector<SelectionSlot>* t) { (*t)[0].item_id = 99; });
  // The group has 18 items, so slot 20 is a free one and has to carry -1.
  refused("an item past the used slots", [](std::vector<SelectionSlot>* t) { (*t)[20].item_id = 0; });
  refused("a short table", [](std::vector<SelectionSlot>* t) { t->pop_back(); });

  // The same items in another order: the flags land on the right items and the rules follow.
  std::vector<SelectionSlot> t = before;
  // Items 1 and 8 change places, so flags copied by position would end up on the wrong item.
  std::swap(t[0], t[3]);
  for (uint64_t i = 0; i < sel.s.used; ++i) t[i].flags = t[i].item_id == 9 ? BOLT_ON_SLOT_CHOSEN : 0;
  ASSERT_EQ(bolt_on_selection_set_slots(&sel.s, t.data(), t.size()), GAMEDATA_OK);
  EXPECT_EQ(sel.chosen(), (std::set<int>{9}));
  // Item 1 is exclusive and 9 is its sibling at the root, so 9 goes. Item 8 then brings 9 back
  // through its on-link and drops it through its off-link, which leaves 1 alone.
  ASSERT_EQ(bolt_on_select_item(&sel.s, 1, 1), GAMEDATA_OK);
  ASSERT_EQ(bolt_on_select_item(&sel.s, 8, 0), GAMEDATA_OK);  // was not chosen: links untouched
  ASSERT_EQ(bolt_on_select_item(&sel.s, 8, 1), GAMEDATA_OK);
  ASSERT_EQ(bolt_on_select_item(&sel.s, 8, 0), GAMEDATA_OK);
  EXPECT_EQ(sel.chosen(), (std::set<int>{1}));
}

TEST(BoltOnSelection, DisplayNames) {
  BoltOnFileSpec spec;
  BoltOnItem board = item(0, 1), top = item(0, 2), other = item(0, 3), hidden = item(0, 4), plain = item(0, 5),
             longer = item(0, 6), stub = item(0, 7), tiny = item(0, 8);
  // The shared category ties these five together: chosen items of category 5 fill the "$" places
  // of the template in board.
  board.category = top.category = other.category = stub.category = tiny.category = 5;
  board.strings = {"AB$$.C"};
  top.strings = {"xyZW"};
  other.strings = {"qr$Q"};
  stub.strings = {"ab"};
  tiny.strings = {"abc"};
  // An item of this category has no display name: the text comes back empty and the result is 0.
  hidden.category = 0xFF;
  hidden.strings = {"never"};
  plain.category = 2;
  plain.strings = {"Plain"};
  longer.category = 2;
  // Too long for the name buffer: the call reports a failure and does not cut the name short.
  longer.strings = {std::string(256, 'L')};
  spec.items = {board, top, other, hidden, plain, longer, stub, tiny};
  Catalogue cat;
  ASSERT_EQ(cat.parse(bolt_on_file_build(spec)), GAMEDATA_OK);
  Selection sel;
  ASSERT_EQ(bolt_on_selection_build(&sel.s, &cat.c, 0), GAMEDATA_OK);
  char text[BOLT_ON_NAME_MAX];
  // The number before the buffer is the place in the group, counted from 0, not the item id: 3 is
  // hidden, whose id is 4.
  EXPECT_EQ(bolt_on_format_name(&sel.s, &cat.c, 0, 3, text), 0u);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(bolt_on_format_name(&sel.s, &cat.c, 0, 4, text), 1u);
  EXPECT_STREQ(text, "Plain");
  EXPECT_EQ(bolt_on_format_name(&sel.s, &cat.c, 0, 5, text), BOLT_ON_NAME_FAILED);
  EXPECT_EQ(bolt_on_format_name(&sel.s, &cat.c, 0, 99, text), BOLT_ON_NAME_FAILED);
  // Nothing chosen: the template stays open.
  EXPECT_EQ(bolt_on_format_name(&sel.s, &cat.c, 0, 0, text), 1u);
  EXPECT_STREQ(text, "AB$$.C");
  // One with "$" in place fills the rest, a short one fills nothing, the next one fills.
  ASSERT_EQ(bolt_on_select_item(&sel.s, 7, 1), GAMEDATA_OK);
  ASSERT_EQ(bolt_on_select_item(&sel.s, 3, 1), GAMEDATA_OK);
  EXPECT_EQ(bolt_on_format_name(&sel.s, &cat.c, 0, 0, text), 1u);
  // A "$" takes the letter at the same position of the chosen item's string. In "qr$Q" position 2
  // is itself "$" and leaves the place open, while position 3 gives Q; "ab" ends before either
  // place.
  EXPECT_STREQ(text, "AB$Q.C");
  ASSERT_EQ(bolt_on_select_item(&sel.s, 8, 1), GAMEDATA_OK);
  EXPECT_EQ(bolt_on_format_name(&sel.s, &cat.c, 0, 0, text), 1u);
  // "abc" gives its c to the place still open at position 2. The Q stays, as a filled place is not
  // written again.
  EXPECT_STREQ(text, "ABcQ.C");
  ASSERT_EQ(bolt_on_select_item(&sel.s, 2, 1), GAMEDATA_OK);  // earlier in the group: fills both
  EXPECT_EQ(bolt_on_format_name(&sel.s, &cat.c, 0, 0, text), 1u);
  // Chosen items are taken in group order, not in the order of choosing. "xyZW" comes first and
  // fills both places, so nothing is left for the later ones.
  EXPECT_STREQ(text, "ABZW.C");
}

TEST(BoltOnCatalogue, SwapAndReleaseRespectTheirUsers) {
  Catalogue live, other;
  ASSERT_EQ(live.parse(bolt_on_file_build(bolt_on_standard_spec())), GAMEDATA_OK);
  ASSERT_EQ(other.parse(bolt_on_file_build(rules_spec())), GAMEDATA_OK);
  EXPECT_EQ(bolt_on_catalogue_swap(&live.c, &other.c), GAMEDATA_FAILED);  // not 30 users
  // Created at full size and never grown: growing would copy elements, and the destructor of a
  // copy would release a use that the original still holds.
  std::vector<Selection> sels(30);
  // The remainder spreads the 30 users over groups 0 to 9, three for each; the swap looks at their
  // number.
  for (uint32_t i = 0; i < 30; ++i) ASSERT_EQ(bolt_on_selection_build(&sels[i].s, &live.c, i % 10), GAMEDATA_OK);
  EXPECT_EQ(bolt_on_catalogue_release(&live.c), GAMEDATA_BUSY);
  EXPECT_EQ(bolt_on_catalogue_free(&live.c, nullptr), GAMEDATA_BUSY);
  // The busy mark on either side of a load is respected too: with it set, the swap is refused
  // although the number of users is right.
  other.c.busy = 1;
  EXPECT_EQ(bolt_on_catalogue_swap(&live.c, &other.c), GAMEDATA_FAILED);
  other.c.busy = 0;
  BoltOnEntry* full = live.c.content.entries;
  ASSERT_EQ(bolt_on_catalogue_swap(&live.c, &other.c), GAMEDATA_OK);
  // Only the contents change places. The user counts stay with their catalogues, so live still has
  // its 30 users and other has none.
  EXPECT_EQ(other.c.content.entries, full);
  EXPECT_EQ(live.c.users, 30);
  EXPECT_EQ(other.c.users, 0);
  // Swapped back, so live again holds the content that the selections were built from.
  ASSERT_EQ(bolt_on_catalogue_swap(&live.c, &other.c), GAMEDATA_OK);
  // Destroying the selections gives back all 30 uses, and only then does the release go through.
  sels.clear();
  EXPECT_EQ(bolt_on_catalogue_release(&live.c), GAMEDATA_OK);
  EXPECT_EQ(live.c.content.loaded, 0);
}

TEST(BoltOnLoad, LoadsThroughTheFileService) {
  GameDataVolume v;
  // A fatal failure inside start would only return from start, so it is checked here to end the
  // test as well.
  ASSERT_NO_FATAL_FAILURE(v.start({game_file("data/char/boltxbx.dat", bolt_on_file_build(bolt_on_standard_spec()))}));
  int32_t priority = 40;
  BoltOnCatalogue c = {};
  EXPECT_EQ(bolt_on_catalogue_load(nullptr, v.service, &priority), GAMEDATA_FAILED);
  EXPECT_EQ(bolt_on_catalogue_load(&c, v.service, nullptr), GAMEDATA_FAILED);
  c.busy = 1;  // the service's mark while it loads
  ASSERT_EQ(bolt_on_catalogue_load(&c, v.service, &priority), GAMEDATA_OK);
  c.busy = 0;
  // Ten groups of 7 items and twenty of 2 make 110 entries.
  EXPECT_EQ(c.content.count, 10u * 7 + 20 * 2);
  // After a successful load the contents stand on their own: the file's buffer and handle are
  // already given back.
  EXPECT_EQ(c.file_buffer, nullptr);
  EXPECT_EQ(c.handle, nullptr);
  // Loading again is accepted and needs no work, unlike a second parse, which is refused.
  EXPECT_EQ(bolt_on_catalogue_load(&c, v.service, &priority), GAMEDATA_OK);  // already loaded
  // There is no wrapper here, so the catalogue is freed by hand, with the service it was loaded
  // through and before v ends.
  EXPECT_EQ(bolt_on_catalogue_free(&c, v.service), GAMEDATA_OK);
  EXPECT_EQ(c.content.loaded, 0);
}

TEST(BoltOnLoad, MissingEmptyAndMalformedFiles) {
  std::vector<uint8_t> bad = bolt_on_file_build(bolt_on_standard_spec());
  // The entries start after the two leading words, at byte 8. Groups end at 29, so the parse
  // refuses 31.
  bad[8] = 31;  // the first entry's group
  struct Case {
    const char* name;
    std::vector<XisoInputFile> files;
    int expected;
    // True where the file was read but refused by the parse. A missing or an empty file leaves no
    // buffer behind.
    bool keeps_file;
  } cases[] = {
      {"missing", {game_file("other.dat", {1})}, GAMEDATA_READ_FAILED, false},
      {"empty", {game_file("data/char/boltxbx.dat", {})}, GAMEDATA_FAILED, false},
      {"malformed", {game_file("data/char/boltxbx.dat", bad)}, GAMEDATA_FAILED, true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    GameDataVolume v;
    ASSERT_NO_FATAL_FAILURE(v.start(c.files));
    int32_t priority = 40;
    BoltOnCatalogue cat = {};
    EXPECT_EQ(bolt_on_catalogue_load(&cat, v.service, &priority), c.expected);
    EXPECT_EQ(cat.content.loaded, 0);
    // A file that did not parse stays until the catalogue is freed; a new load waits for that.
    EXPECT_EQ(cat.file_buffer != nullptr, c.keeps_file);
    if (c.keeps_file) {
      EXPECT_EQ(bolt_on_catalogue_load(&cat, v.service, &priority), GAMEDATA_BUSY);
    }
    // The free is accepted in all three cases, and for the malformed file it is what drops the
    // buffer that kept new loads waiting.
    EXPECT_EQ(bolt_on_catalogue_free(&cat, v.service), GAMEDATA_OK);
    EXPECT_EQ(cat.file_buffer, nullptr);
  }
}
