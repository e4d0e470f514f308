/*
 * Checks the gear shop's list, tree, selection, feedback and row-filling functions against one
 * small synthetic catalogue. Shop builds that catalogue in memory, parses it, derives rider 0's
 * selection from it and releases both at the end, so a test can damage its own copy without
 * touching another test. Expected values are tied to the ids, prices, order keys and loads in
 * shop_spec, and a change there has to be carried through the case tables. Error returns are
 * compared as plain numbers, and the refusal tests also check that outputs or slot words stay as
 * the rules demand.
 */
#include "frontend/shops/gear_list.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/gamedata_builder.h"
#include "host/common/name_hash.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"

namespace {

constexpr uint32_t kItem = GEAR_ENTRY_ITEM;
constexpr uint32_t kFills = GEAR_ENTRY_FILLS;
constexpr uint32_t kFolder = GEAR_ENTRY_FOLDER;

// Maps readable argument names onto the catalogue's short field names: x1 holds the part, x2 the
// sort key, x3 the load and e1 the category. A parent of -1 puts the entry at the root. A positive
// price is stored in tens, so 20 costs 200, while a negative one names the item it comes with.
BoltOnItem entry(uint16_t id, int16_t parent, int16_t price, uint32_t flags, std::vector<std::string> strings,
                 int16_t part = 0, int16_t order = 0, int16_t load = 0, uint8_t category = 0) {
  BoltOnItem it;
  it.group = 0;
  it.id = id;
  it.parent = parent;
  it.price = price;
  it.flags = flags;
  it.strings = std::move(strings);
  it.x1 = part;
  it.x2 = order;
  it.x3 = load;
  it.e1 = category;
  return it;
}

// Rider 0's group: folders three deep, two jackets on one part with a default, two boards
// whose loads put the outfit at exactly the limit and one past it, a hat with a companion,
// a relinking visor and a nameless owned item. Every other group holds one item.
BoltOnFileSpec shop_spec() {
  BoltOnFileSpec spec;
  // No item may take id 63: several tests use it as an id without an entry.
  spec.id_count = 64;
  // Wearing an exclusive item takes off the others on its part, which is what lets one jacket or
  // board replace another.
  const uint32_t ex = BOLT_ON_ITEM_EXCLUSIVE;
  // Positions matter as well as ids: the name length test edits items[6], the cap, and another
  // test restores this group's entry count as the literal 16. The loads add up to the limit case:
  // plain jacket 1000 plus board A 1892 is 2892, and swapping in the red jacket adds 500 for 3392.
  // Board B is one heavier and gives 3393.
  spec.items = {
      entry(1, -1, 0, kFolder, {"kT_FolderHats"}, 0, 3),
      entry(2, -1, 0, kFolder, {"kT_FolderBoards"}, 0, 1),
      entry(3, -1, 0, kFolder, {"kT_FolderDeep"}, 0, 4),
      entry(4, -1, 0, kFolder, {"kT_FolderJackets"}, 0, 2),
      entry(9, -1, 0, kItem, {}, 0, 0, 0, 1),
      entry(40, -1, 0, kItem | GEAR_ENTRY_RELINK, {"Visor", "visor01"}, 0, 5),
      entry(10, 1, 20, kItem | kFills | ex, {"Cap", "cap01"}, 8, 1, 200, 1),
      entry(11, 1, 30, kItem | kFills, {"Beanie", "beanie01"}, 8, 2, 300, 2),
      entry(12, 1, -10, kItem, {"Cap Strap"}, 8, 3, 10, 1),
      entry(20, 2, 0, kItem | ex, {"Board A", "boarda"}, 9, 1, 1892),
      entry(21, 2, 0, kItem | ex, {"Board B", "boardb"}, 9, 2, 1893),
      entry(30, 3, 0, kFolder, {"kT_Sub"}),
      entry(5, 4, 0, kItem | kFills | ex, {"Plain Jacket", "jacket01"}, 7, 2, 1000),
      entry(6, 4, 50, kItem | kFills | ex, {"Red Jacket", "jacket02"}, 7, 1, 1500, 1),
      entry(31, 30, 0, kFolder, {"kT_SubSub"}),
      entry(32, 31, 40, kItem, {"Goggles", "goggles01"}, 0, 1, 100, 1),
  };
  // The other groups reuse id 1, so an id identifies an entry only together with its group.
  // Searches over the whole catalogue below therefore test the group too.
  for (uint8_t g = 1; g < BOLT_ON_GROUPS; ++g) {
    BoltOnItem it = entry(1, -1, 0, kItem, {"Other"});
    it.group = g;
    spec.items.push_back(it);
  }
  spec.links.push_back({0, 40, 1, -1, 0, 11, 1});  // the visor wears the beanie
  spec.links.push_back({0, 40, 1, -1, 0, 6, 0});   // and takes the red jacket off
  spec.defaults.push_back({0, 0, 7, 0, 5});        // the jacket part falls back to the plain jacket
  return spec;
}

// Owns a parsed catalogue and the selection built from it for group 0. The helpers take item ids,
// while the library's lists hold catalogue indices.
struct Shop {
  BoltOnCatalogue catalogue = {};
  BoltOnSelection selection = {};
  explicit Shop(const BoltOnFileSpec& spec = shop_spec()) {
    const std::vector<uint8_t> bytes = bolt_on_file_build(spec);
    // Non-fatal checks are used because googletest's ASSERT macros return from the function, which
    // a constructor or a helper with a return value can't do.
    EXPECT_EQ(bolt_on_catalogue_parse(&catalogue, bytes.data(), bytes.size()), GAMEDATA_OK);
    EXPECT_EQ(bolt_on_selection_build(&selection, &catalogue, 0), GAMEDATA_OK);
  }
  ~Shop() {
    // The selection was built from the catalogue, so it is released first, while the catalogue is
    // still there.
    bolt_on_selection_release(&selection);
    bolt_on_catalogue_free(&catalogue, nullptr);
  }
  // 0xFFFF marks an id without a slot. It has all bits set, so worn() and owned() say something
  // about an item only when its id has a slot.
  uint16_t flags(int id) {
    SelectionSlot* s = bolt_on_selection_slot(&selection, id);
    return s ? s->flags : 0xFFFF;
  }
  bool worn(int id) { return (flags(id) & BOLT_ON_SLOT_SAVED) != 0; }
  bool owned(int id) { return (flags(id) & BOLT_ON_SLOT_AVAILABLE) != 0; }
  // Grants ownership directly, without cash or companion items. The id must have a slot, since the
  // pointer is used unchecked.
  void own(int id) { bolt_on_selection_slot(&selection, id)->flags |= BOLT_ON_SLOT_AVAILABLE; }
  // Builds one page and translates its entry indices to ids, keeping their order, so a test can
  // compare contents and sorting in one step. buy picks the for-sale view over the owned one, and
  // rc receives the result code when a test wants it.
  std::vector<int> list(int32_t parent, int buy, int32_t category = -1, int* rc = nullptr) {
    uint64_t out[GEAR_LIST_CAPACITY];
    uint64_t n = 99;
    const int r = gear_list_build(&selection, parent, buy, category, out, GEAR_LIST_CAPACITY, &n);
    if (rc) *rc = r;
    std::vector<int> ids;
    for (uint64_t i = 0; i < n; ++i) ids.push_back(gear_entry_id(&catalogue.content, out[i]));
    return ids;
  }
  // t starts at -1, a total no worn outfit here can have, so a call that leaves it unset can't
  // pass for an empty outfit.
  int32_t total() {
    int32_t t = -1;
    EXPECT_EQ(gear_load_total(&selection, &t), 0);
    return t;
  }
  int toggle(int id, int* changed = nullptr) {
    int c = 0;
    const int rc = gear_selection_toggle(&selection, id, &c);
    if (changed) *changed = c;
    return rc;
  }
};

TEST(GearListBuild, PagesListNamedEntriesThatPassTheirViewSortedByOrderKey) {
  Shop shop;
  // Owned from the start: free items (price 0) and the default jacket.
  struct Case {
    int32_t parent;
    int buy;
    int32_t category;
    std::vector<int> ids;
  } cases[] = {
      // The nameless owned item 9 never shows; the deep folder owns nothing below it.
      {-1, 0, -1, {2, 4, 40}},
      {4, 0, -1, {5}},
      {2, 0, -1, {20, 21}},
      {3, 0, -1, {}},
      // For sale in category 1: hats, jackets and the deep folder's goggles.
      {-1, 1, 1, {4, 1, 3}},
      {1, 1, 1, {10, 12}},
      {1, 1, -1, {10, 11, 12}},
      {1, 1, 2, {11}},
      {3, 1, 1, {30}},
      {30, 1, 1, {31}},
      {31, 1, 1, {32}},
      // Folders compare the category strictly: -1 matches no category of 0..
      {-1, 1, -1, {}},
      {-1, 1, 2, {1}},
  };
  for (const Case& c : cases) {
    int rc = -1;
    EXPECT_EQ(shop.list(c.parent, c.buy, c.category, &rc), c.ids)
        << "parent " << c.parent << " buy " << c.buy << " category " << c.category;
    EXPECT_EQ(rc, 0);
  }
}

TEST(GearListBuild, BuyingMovesTheDeepItemBetweenViewsAndOwnsItsCompanions) {
  Shop shop;
  int32_t cash = 0;
  // The goggles store price 40 and cost 400, which leaves 600 of 1000. They lie three folders
  // down, so owning them makes folder 3 appear in the owned root, between keys 2 and 5, and drops
  // it from the sale root.
  ASSERT_EQ(gear_selection_buy(&shop.selection, 32, 1000, 1, &cash), 0);
  EXPECT_EQ(cash, 600);
  EXPECT_EQ(shop.list(-1, 0), (std::vector<int>{2, 4, 3, 40}));
  EXPECT_EQ(shop.list(-1, 1, 1), (std::vector<int>{4, 1}));
  EXPECT_EQ(shop.list(31, 0), (std::vector<int>{32}));

  // Item 12's cost value -10: it comes with item 10, free.
  ASSERT_FALSE(shop.owned(12));
  // The cap costs 20 times 10, so 600 becomes 400. The strap is granted in the same call and adds
  // nothing to the cost.
  ASSERT_EQ(gear_selection_buy(&shop.selection, 10, cash, 1, &cash), 0);
  EXPECT_EQ(cash, 400);
  EXPECT_TRUE(shop.owned(10));
  EXPECT_TRUE(shop.owned(12));
  EXPECT_FALSE(shop.owned(11));
  EXPECT_EQ(shop.list(1, 1, -1), (std::vector<int>{11}));
  // Without the deduct flag the cash stays.
  ASSERT_EQ(gear_selection_buy(&shop.selection, 11, cash, 0, &cash), 0);
  EXPECT_EQ(cash, 400);
  EXPECT_EQ(shop.list(1, 1, -1), (std::vector<int>{}));
}

TEST(GearListBuild, BadSelectionsIdsAndFullOutputsAreRefusedBeforeAnyWrite) {
  Shop shop;
  const SelectionSlot before = *bolt_on_selection_slot(&shop.selection, 6);
  int32_t cash = 5;
  EXPECT_EQ(gear_selection_buy(&shop.selection, 63, 100, 1, &cash), 22);  // no such entry
  EXPECT_EQ(gear_selection_buy(&shop.selection, -3, 100, 1, &cash), 22);
  // Taking the red jacket's cost of 500 from INT32_MIN would leave the int32 range, so the
  // purchase is refused and the slot compared below keeps its old bytes.
  EXPECT_EQ(gear_selection_buy(&shop.selection, 6, INT32_MIN, 1, &cash), 34);
  EXPECT_EQ(memcmp(bolt_on_selection_slot(&shop.selection, 6), &before, sizeof before), 0);
  int changed = 1;
  // changed starts at 1, so this also shows that a refused toggle resets it to 0.
  EXPECT_EQ(gear_selection_toggle(&shop.selection, 200, &changed), 22);
  EXPECT_EQ(changed, 0);
  int32_t delta = 0;
  int possible = 1;
  EXPECT_EQ(gear_selection_trial_delta(&shop.selection, 63, &delta, &possible), 22);

  uint64_t out[2];
  uint64_t n = 7;
  // The owned root page has three entries, 2, 4 and 40, and room for two is reported as an error
  // instead of a shortened list.
  EXPECT_EQ(gear_list_build(&shop.selection, -1, 0, -1, out, 2, &n), 28);
  EXPECT_EQ(gear_list_build(nullptr, -1, 0, -1, out, 2, &n), 22);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(gear_group_collect(&shop.catalogue.content, 30, -1, -1, 0, GEAR_MATCH_PARENT, out, 2, &n), 22);
  // The argument after the key is the depth budget. -1 means no limit, but INT_MIN is refused with
  // its own code.
  EXPECT_EQ(gear_group_collect(&shop.catalogue.content, 0, -1, INT_MIN, 0, GEAR_MATCH_PARENT, out, 2, &n), 132);

  // A group range past the catalogue's entries.
  BoltOnRange& range = shop.catalogue.content.ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + 0];
  const BoltOnRange kept = range;
  range.count = shop.catalogue.content.count + 1;
  EXPECT_EQ(gear_group_collect(&shop.catalogue.content, 0, -1, -1, 0, GEAR_MATCH_PARENT, out, 2, &n), 22);
  EXPECT_EQ(gear_selection_toggle(&shop.selection, 6, &changed), 22);
  range = kept;
}

// Descent lists a folder before its contents. A budget of 1 opens one level below the start, so
// from folder 3 it gives 30 and 31 but not 32, which lies inside 31.
TEST(GearTreeCollect, PreOrderWithBudgetsAndACycleStopsAt114) {
  Shop shop;
  const BoltOnContent* c = &shop.catalogue.content;
  uint64_t out[GEAR_LIST_CAPACITY];
  uint64_t n = 0;
  auto ids = [&] {
    std::vector<int> v;
    for (uint64_t i = 0; i < n; ++i) v.push_back(gear_entry_id(c, out[i]));
    return v;
  };
  ASSERT_EQ(gear_group_collect(c, 0, 3, -1, 1, GEAR_MATCH_PARENT, out, GEAR_LIST_CAPACITY, &n), 0);
  EXPECT_EQ(ids(), (std::vector<int>{30, 31, 32}));
  ASSERT_EQ(gear_group_collect(c, 0, 3, 1, 1, GEAR_MATCH_PARENT, out, GEAR_LIST_CAPACITY, &n), 0);
  EXPECT_EQ(ids(), (std::vector<int>{30, 31}));
  // Without descent folders are not opened.
  ASSERT_EQ(gear_group_collect(c, 0, 3, -1, 0, GEAR_MATCH_PARENT, out, GEAR_LIST_CAPACITY, &n), 0);
  EXPECT_EQ(ids(), (std::vector<int>{30}));

  // Part links are not checked by the catalogue: an entry filling the part named by its
  // own id would recurse for ever.
  shop.catalogue.content.entries[0].x1 = 1;
  EXPECT_EQ(gear_group_collect(c, 0, 1, -1, 1, GEAR_MATCH_PART, out, GEAR_LIST_CAPACITY, &n), 114);
  // The same endless descent with room for 3 entries fails on the full output first, because each
  // round writes an entry before going deeper.
  EXPECT_EQ(gear_group_collect(c, 0, 1, -1, 1, GEAR_MATCH_PART, out, 3, &n), 28);
}

TEST(GearListSort, AscendingOrderKeysForShortAndLongRanges) {
  Shop shop;
  BoltOnContent* c = &shop.catalogue.content;
  // The sizes cover short and long ranges. Indices wrap at the catalogue's count, so a size above
  // it puts some entries in the list more than once.
  for (int64_t size : {2, 5, 7, 8, 9, 16, 40}) {
    std::vector<uint64_t> list;
    for (int64_t i = 0; i < size; ++i) {
      const uint64_t at = (uint64_t)(i % (int64_t)c->count);
      list.push_back(at);
    }
    // Keys with repeats, in a shuffled order.
    std::vector<int16_t> saved;
    for (uint64_t i = 0; i < c->count; ++i) saved.push_back(c->entries[i].x2);
    // 7919 leaves 2 when divided by 13, so the keys run 0, 2, 4 up to 12, then 1, 3 and so on.
    // Entries 0 and 13 both get key 0, which provides the ties.
    for (uint64_t i = 0; i < c->count; ++i) c->entries[i].x2 = (int16_t)((i * 7919u) % 13u);
    // The bounds are both inclusive, hence size - 1.
    gear_list_sort(c, list.data(), 0, size - 1);
    for (int64_t i = 1; i < size; ++i)
      EXPECT_LE(c->entries[list[i - 1]].x2, c->entries[list[i]].x2) << "size " << size << " at " << i;
    // Ordered keys alone would also pass if the sort lost or doubled an entry. Comparing both
    // lists in index order proves that the result is a permutation of the input. The order among
    // equal keys is left open.
    std::vector<uint64_t> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    std::vector<uint64_t> expect;
    for (int64_t i = 0; i < size; ++i) expect.push_back((uint64_t)(i % (int64_t)c->count));
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(sorted, expect) << "size " << size;
    for (uint64_t i = 0; i < c->count; ++i) c->entries[i].x2 = saved[i];
  }
}

TEST(GearSelection, TakingOffTheLastFillingItemPutsThePartsDefaultBack) {
  Shop shop;
  shop.own(6);
  ASSERT_TRUE(shop.worn(5));
  int changed = 0;
  // The red jacket is exclusive on part 7, so it pushes the plain one off and the load goes from
  // 1000 to 1500. Taking it off leaves nothing filling the part, and the default row brings item 5
  // back.
  ASSERT_EQ(shop.toggle(6, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(shop.worn(6));
  EXPECT_FALSE(shop.worn(5));
  EXPECT_EQ(shop.total(), 1500);
  ASSERT_EQ(shop.toggle(6, &changed), 0);
  EXPECT_EQ(changed, 1);
  EXPECT_FALSE(shop.worn(6));
  EXPECT_TRUE(shop.worn(5));
  EXPECT_EQ(shop.total(), 1000);
  // Taking off the default itself changes nothing: it comes straight back, uncommitted.
  const SelectionSlot before = *bolt_on_selection_slot(&shop.selection, 5);
  ASSERT_EQ(shop.toggle(5, &changed), 0);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(memcmp(bolt_on_selection_slot(&shop.selection, 5), &before, sizeof before), 0);
}

TEST(GearSelection, OnlyAWornItemThatFillsThePartKeepsItsDefaultOff) {
  Shop shop;
  shop.own(6);
  for (uint64_t i = 0; i < shop.catalogue.content.count; ++i)
    if (shop.catalogue.content.entries[i].group == 0 && gear_entry_id(&shop.catalogue.content, i) == 6)
      shop.catalogue.content.entries[i].flags &= ~GEAR_ENTRY_FILLS;
  // The red jacket no longer fills the part: the plain one comes back and, exclusive,
  // takes it off again.
  ASSERT_EQ(shop.toggle(6), 0);
  EXPECT_TRUE(shop.worn(5));
  EXPECT_FALSE(shop.worn(6));
}

TEST(GearSelection, RelinkingItemsKeepTheirLinksThroughLaterChanges) {
  Shop shop;
  shop.own(10);
  ASSERT_EQ(shop.toggle(40), 0);
  EXPECT_TRUE(shop.worn(40));
  // The beanie was neither bought nor granted here, so a link can put on an item that isn't owned.
  EXPECT_TRUE(shop.worn(11));  // through the visor's link
  // The cap is exclusive among the hats and takes the beanie off; the visor puts it back.
  ASSERT_EQ(shop.toggle(10), 0);
  EXPECT_TRUE(shop.worn(10));
  EXPECT_TRUE(shop.worn(11));
  // The red jacket goes on, the visor's links take it off again: the part's default
  // comes back after the links.
  shop.own(6);
  int changed = 0;
  // Order decides the result: were the default applied before the links, the red jacket would
  // still fill part 7 at that point and the rider would end up without a jacket.
  ASSERT_EQ(shop.toggle(6, &changed), 0);
  EXPECT_FALSE(shop.worn(6));
  EXPECT_TRUE(shop.worn(5));
}

// Deltas are measured against the starting load of 1000. Item 6 swaps 1000 for 1500, giving 500.
// Item 5 returns as the default, giving 0. The visor weighs nothing itself but brings the beanie's
// 300.
TEST(GearSelection, TrialsReportDeltasAndNeverTouchTheSelection) {
  Shop shop;
  shop.own(6);
  SelectionSlot before[BOLT_ON_SELECTION_SLOTS];
  memcpy(before, shop.selection.slots, sizeof before);
  struct Case {
    int id;
    int32_t delta;
  } cases[] = {{6, 500}, {20, 1892}, {5, 0}, {40, 300}};
  for (const Case& c : cases) {
    int32_t delta = -1;
    int possible = 0;
    ASSERT_EQ(gear_selection_trial_delta(&shop.selection, c.id, &delta, &possible), 0) << c.id;
    EXPECT_EQ(possible, 1) << c.id;
    EXPECT_EQ(delta, c.delta) << c.id;
    EXPECT_EQ(memcmp(before, shop.selection.slots, sizeof before), 0) << c.id;
  }
}

TEST(GearSelection, ARefusedChangeLeavesAllSlotWordsAsTheyWere) {
  Shop shop;
  shop.own(6);
  ASSERT_EQ(shop.toggle(6), 0);
  // The default row now names an item outside the group: taking the jacket off fails in
  // the default rules, after the jacket itself was already changed.
  shop.catalogue.content.defaults[0].z = 63;
  SelectionSlot before[BOLT_ON_SELECTION_SLOTS];
  memcpy(before, shop.selection.slots, sizeof before);
  int changed = 1;
  EXPECT_EQ(shop.toggle(6, &changed), 22);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(memcmp(before, shop.selection.slots, sizeof before), 0);
  int32_t delta = 7;
  int possible = 1;
  // A trial of a change the rules refuse is not an error: it returns 0 and reports the refusal
  // through possible. An unknown id, by contrast, is an error return.
  EXPECT_EQ(gear_selection_trial_delta(&shop.selection, 6, &delta, &possible), 0);
  EXPECT_EQ(possible, 0);
  EXPECT_EQ(memcmp(before, shop.selection.slots, sizeof before), 0);
}

// Commit copies in both directions: a chosen item becomes saved, and one no longer chosen loses
// its saved mark. Ownership stays as it was.
TEST(GearSelection, CommitCopiesWorkingIntoCommitted) {
  Shop shop;
  SelectionSlot* a = bolt_on_selection_slot(&shop.selection, 20);
  SelectionSlot* b = bolt_on_selection_slot(&shop.selection, 5);
  a->flags |= BOLT_ON_SLOT_CHOSEN;
  b->flags &= (uint16_t)~BOLT_ON_SLOT_CHOSEN;
  ASSERT_EQ(gear_selection_commit(&shop.selection), 0);
  EXPECT_TRUE(a->flags & BOLT_ON_SLOT_SAVED);
  EXPECT_FALSE(b->flags & (BOLT_ON_SLOT_SAVED | BOLT_ON_SLOT_CHOSEN));
  EXPECT_TRUE(b->flags & BOLT_ON_SLOT_AVAILABLE);
  // A slot count above the array's size must be refused before the slots are walked. The real
  // count is put back afterwards.
  shop.selection.used = BOLT_ON_SELECTION_SLOTS + 1;
  EXPECT_EQ(gear_selection_commit(&shop.selection), 22);
  shop.selection.used = shop.catalogue.content.ranges[0].count;
}

// cursor and top are both list rows, so a cursor of 9 with a top of 4 means row 9 and not the
// ninth line of the window.
UiMenu menu_at(uint8_t cursor, uint8_t top) {
  UiMenu m;
  memset(&m, 0, sizeof m);
  m.cursor = cursor;
  m.top = top;
  return m;
}

TEST(GearListFeedback, TheLoadLimitAdmitsExactly3392) {
  Shop shop;
  shop.own(6);
  GearList list;
  ASSERT_EQ(gear_list_init(&list, &shop.selection, 0, -1), 0);
  ASSERT_EQ(gear_list_open_folder(&list, 4), 0);  // red jacket row 0, plain row 1
  ASSERT_EQ(list.count, 2u);
  struct Case {
    int board;
    uint32_t answer;
  } cases[] = {{20, 257}, {21, 272}};
  for (const Case& c : cases) {
    // The second pass toggles board B while board A is worn. Both are exclusive on part 9, so B
    // replaces A and the total becomes 2893 instead of adding up. With the jacket's 500 that is
    // 3393, one past the limit, and the answer changes from 257 to 272.
    ASSERT_EQ(shop.toggle(c.board), 0);
    int32_t deltas[GEAR_ROWS] = {};
    int possible = 0;
    ASSERT_EQ(gear_selection_trial_delta(&shop.selection, 6, &deltas[0], &possible), 0);
    ASSERT_EQ(possible, 1);
    uint32_t answer = 0;
    UiMenu m = menu_at(0, 0);
    ASSERT_EQ(gear_list_accept_feedback(&list, &m, deltas, shop.total(), &answer), 0);
    EXPECT_EQ(shop.total() + deltas[0], 2892 + 500 + (c.board == 21 ? 1 : 0));
    EXPECT_EQ(answer, c.answer) << c.board;
  }
  uint32_t answer = 0;
  int32_t deltas[GEAR_ROWS] = {};
  // Row 2 is just past a list of two, and that still gets an answer, the same 272 as for too much
  // load. A cursor of 6 is an error return instead.
  UiMenu past = menu_at(2, 0);
  EXPECT_EQ(gear_list_accept_feedback(&list, &past, deltas, 0, &answer), 0);
  EXPECT_EQ(answer, 272u);
  UiMenu outside = menu_at(6, 0);
  EXPECT_EQ(gear_list_accept_feedback(&list, &outside, deltas, 0, &answer), 22);
  gear_list_release(&list);
}

TEST(GearListFeedback, QueriesAndTheBackFeedbackDropTheDepth) {
  Shop shop;
  GearList list;
  ASSERT_EQ(gear_list_init(&list, &shop.selection, 0, -1), 0);
  EXPECT_EQ(shop.catalogue.gear_lists, 1u);
  // The owned root has three rows. Kind 0 answers 1 for the last of them, row 2, and kind 1
  // answers 1 for a row inside the list, so row 3 gets 0 from both.
  struct Case {
    uint32_t kind;
    int32_t row;
    uint32_t answer;
  } cases[] = {{0, 0, 0}, {0, 2, 1}, {0, 3, 0}, {1, 0, 1}, {1, 2, 1}, {1, 3, 0}, {9, 0, 256}, {4, 0, 129}};
  for (const Case& c : cases) {
    uint32_t answer = 7;
    ASSERT_EQ(gear_list_query(&list, c.kind, c.row, &answer), 0);
    EXPECT_EQ(answer, c.answer) << c.kind << " " << c.row;
  }
  uint32_t answer = 0;
  ASSERT_EQ(gear_list_query(&list, 7, 0, &answer), 0);
  EXPECT_EQ(answer, 257u);
  // Places the list by hand two folders deep, inside 30 within 3. Query kind 7 answers 1 and drops
  // one level here, while at depth 0 above it answered 257.
  list.depth = 2;
  list.stack[1] = 3;
  list.stack[2] = 30;
  int inside = 0;
  ASSERT_EQ(gear_list_refresh_parent(&list, &inside), 0);
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(list.depth, 2);  // the event rebuilds; the feedback query leaves the folder
  ASSERT_EQ(gear_list_query(&list, 7, 0, &answer), 0);
  EXPECT_EQ(answer, 1u);
  EXPECT_EQ(list.depth, 1);
  list.depth = GEAR_DEPTH_MAX + 1;
  EXPECT_EQ(gear_list_refresh_parent(&list, &inside), 22);
  list.depth = 0;
  ASSERT_EQ(gear_list_open_folder(&list, 3), 0);
  EXPECT_EQ(list.count, 0u);  // nothing owned below
  ASSERT_EQ(gear_list_query(&list, 1, 4, &answer), 0);
  EXPECT_EQ(answer, 1u);  // an empty list takes the cursor anywhere
  gear_list_release(&list);
  EXPECT_EQ(shop.catalogue.gear_lists, 0u);

  // The catalogue counts its open lists. At the maximum another init is refused, since wrapping to
  // 0 would make the catalogue look unused.
  shop.catalogue.gear_lists = UINT32_MAX;
  EXPECT_EQ(gear_list_init(&list, &shop.selection, 0, -1), 132);
  shop.catalogue.gear_lists = 0;
  // A failed build leaves the list cleared and uncounted.
  shop.catalogue.content.ranges[0].count = shop.catalogue.content.count + 1;
  EXPECT_EQ(gear_list_init(&list, &shop.selection, 0, -1), 22);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.selection, nullptr);
  EXPECT_EQ(shop.catalogue.gear_lists, 0u);
  shop.catalogue.content.ranges[0].count = 16;
}

TEST(GearListRemoveRow, CursorAndWindowFollowTheShorterList) {
  Shop shop;
  struct Case {
    uint64_t count, row;
    uint8_t cursor, top;
    int removed;
    uint64_t count_after;
    uint8_t cursor_after, top_after;
  } cases[] = {
      {1, 0, 0, 0, 1, 0, 0, 0},   // the last row: cursor and top at 0
      {10, 9, 9, 4, 1, 9, 8, 3},  // window pulled up to the end
      {10, 2, 2, 0, 1, 9, 2, 0},  // window stays
      {12, 1, 5, 1, 1, 11, 5, 1},
      {3, 3, 2, 0, 0, 3, 2, 0},  // outside the list: nothing
  };
  for (const Case& c : cases) {
    GearList list;
    memset(&list, 0, sizeof list);
    // The list is filled by hand and never passed through gear_list_init, so the catalogue doesn't
    // count it and it needs no release. Entries are 100 plus their row, which makes a shift
    // visible: after row 2 is removed, row 2 holds 103.
    list.selection = &shop.selection;
    list.count = c.count;
    for (uint64_t i = 0; i < c.count; ++i) list.entries[i] = 100 + i;
    UiMenu m = menu_at(c.cursor, c.top);
    int removed = -1;
    ASSERT_EQ(gear_list_remove_row(&list, c.row, &m, &removed), 0);
    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(list.count, c.count_after);
    EXPECT_EQ(m.cursor, c.cursor_after) << c.count << " " << c.row;
    EXPECT_EQ(m.top, c.top_after) << c.count << " " << c.row;
    if (c.removed && c.row + 1 < c.count) {
      EXPECT_EQ(list.entries[c.row], 100 + c.row + 1);
    }
  }
}

// 3276 is the largest price whose tenfold value still fits in 16 bits. Negative values name a
// companion item, so scaling them would point at another id.
TEST(GearEntryCost, StoredValuesTimesTenAndCompanionValuesAsTheyAre) {
  BoltOnEntry e = {};
  struct Case {
    int16_t price;
    int32_t cost;
  } cases[] = {{1, 10}, {3276, 32760}, {0, 0}, {-1, -1}, {-12, -12}};
  for (const Case& c : cases) {
    e.price = c.price;
    EXPECT_EQ(gear_entry_cost(&e), c.cost);
  }
}

// Holds one row's label and icon plus a small image table. Pictures are found by name hash, so the
// table needs only hashes and no image data.
struct Row {
  UiLabel label;
  UiImage icon;
  UiImageRecord images[4] = {};
  Row() {
    const float base[3] = {0, 0, 0};
    ui_label_init(&label, nullptr, base, nullptr);
    ui_image_init(&icon, base);
    const char* names[4] = {"empty box", "dollarred", "dollargreen", "checkbox"};
    for (int i = 0; i < 4; ++i) images[i].name_hash = name_hash(names[i]);
  }
  ~Row() { free(label.text); }
  // Turns an id of group 0 into the catalogue index gear_row_fill expects, or UINT64_MAX if there
  // is no such entry.
  uint64_t index_of(Shop& shop, int id) {
    for (uint64_t i = 0; i < shop.catalogue.content.count; ++i)
      if (shop.catalogue.content.entries[i].group == 0 && gear_entry_id(&shop.catalogue.content, i) == id) return i;
    return UINT64_MAX;
  }
  int fill(Shop& shop, int id, int buy, int32_t cash, int32_t* delta, uint32_t* err) {
    // The row owns its label text, so the old one is freed and the pointer cleared before
    // refilling. Clearing flags and record as well ensures that what picture() and text() see
    // comes from this fill alone.
    free(label.text);
    label.text = nullptr;
    label.base.flags = 0;
    icon.base.flags = 0;
    icon.record = nullptr;
    return gear_row_fill(&shop.selection, index_of(shop, id), buy, cash, &label.base, &icon.base, images, 4,
                         nullptr, delta, err);
  }
  const char* picture() const {
    if (!(icon.base.flags & UI_ELEMENT_VISIBLE) || !icon.record) return "";
    const char* names[4] = {"empty box", "dollarred", "dollargreen", "checkbox"};
    // The record points into images, so the difference is its index. This name order must match
    // the one in the constructor.
    return names[icon.record - images];
  }
  std::string text() const {
    std::string t;
    for (uint32_t i = 0; label.text && label.text[i]; ++i) t.push_back((char)label.text[i]);
    return t;
  }
};

TEST(GearRowFill, IconsLabelsAndDeltasByViewAndState) {
  Shop shop;
  shop.own(6);
  // The cap costs 200, so cash of 199 shows the red picture and 200 the green one. Deltas exist
  // only for items in the owned view: folders and items for sale report GEAR_NO_DELTA.
  struct Case {
    int id;
    int buy;
    int32_t cash;
    const char* picture;
    const char* text;  // null: the folder's key
    int32_t delta;
  } cases[] = {
      {4, 0, 0, "empty box", nullptr, GEAR_NO_DELTA},
      {4, 1, 0, "empty box", nullptr, GEAR_NO_DELTA},
      {10, 1, 199, "dollarred", "Cap", GEAR_NO_DELTA},
      {10, 1, 200, "dollargreen", "Cap", GEAR_NO_DELTA},
      {5, 0, 0, "checkbox", "Plain Jacket", 0},
      {6, 0, 0, "empty box", "Red Jacket", 500},
  };
  for (const Case& c : cases) {
    Row row;
    int32_t delta = 1;
    uint32_t err = 9;
    ASSERT_EQ(row.fill(shop, c.id, c.buy, c.cash, &delta, &err), 1) << c.id << " error " << err;
    EXPECT_STREQ(row.picture(), c.picture) << c.id;
    EXPECT_EQ(delta, c.delta) << c.id;
    EXPECT_TRUE(row.label.base.flags & UI_ELEMENT_VISIBLE);
    if (c.text) {
      EXPECT_EQ(row.text(), c.text);
      EXPECT_EQ(row.label.text_id, 0u);
    } else {
      // A folder's label refers to its key by hash, to be looked up as text, whereas an item's
      // name is stored as characters with a text id of 0.
      EXPECT_EQ(row.label.text_id, name_hash("kT_FolderJackets"));
    }
  }
  // A change the rules refuse has no icon at all.
  ASSERT_EQ(shop.toggle(6), 0);
  shop.catalogue.content.defaults[0].z = 63;
  Row row;
  int32_t delta = 0;
  uint32_t err = 0;
  // Filling still succeeds, because the refused change is the row's state and not a failure of the
  // call.
  ASSERT_EQ(row.fill(shop, 6, 0, 0, &delta, &err), 1);
  EXPECT_STREQ(row.picture(), "");
  EXPECT_FALSE(row.icon.base.flags & UI_ELEMENT_VISIBLE);
}

TEST(GearRowFill, NamelessEntriesAndOverlongNamesAreRefused) {
  for (size_t length : {size_t(UI_LABEL_MAX_TEXT), size_t(1023), size_t(1024)}) {
    BoltOnFileSpec spec = shop_spec();
    // items[6] is the cap, id 10. A name of 1023 characters is accepted and one of 1024 is refused
    // with 132.
    spec.items[6].strings[0] = std::string(length, 'n');
    Shop shop(spec);
    Row row;
    int32_t delta = 0;
    uint32_t err = 0;
    EXPECT_EQ(row.fill(shop, 10, 1, 0, &delta, &err), length <= 1023 ? 1 : 0);
    EXPECT_EQ(err, length <= 1023 ? 0u : 132u);
    if (length == UI_LABEL_MAX_TEXT) {
      EXPECT_EQ(row.text(), std::string(length, 'n'));
    }
    // The label keeps at most UI_LABEL_MAX_TEXT characters of its own; longer ones leave it empty.
  }
  Shop shop;
  Row row;
  int32_t delta = 0;
  uint32_t err = 0;
  EXPECT_EQ(row.fill(shop, 9, 0, 0, &delta, &err), 0);
  EXPECT_EQ(err, 22u);
  // Missing label, icon and image table are refused with the same code as a nameless entry.
  EXPECT_EQ(gear_row_fill(&shop.selection, row.index_of(shop, 10), 1, 0, nullptr, nullptr, nullptr, 0, nullptr,
                          &delta, &err),
            0);
  EXPECT_EQ(err, 22u);
}

}  // namespace
