/*
 * Checks how a script node's items get one element per group, when a node's items are accepted at
 * all, and how long the node then is. The tests build groups, items and node in memory and call
 * the choosing, checking or length function directly. The first choosing test predicts the random
 * picks with a second generator started from the same seed, so the number and order of draws are
 * tested along with the results. A refused call answers 0 and leaves the reason in the status.
 */
#include <gtest/gtest.h>

#include <vector>

#include "game/loop/game_random.h"
#include "host/common/status.h"
#include "script/host/script_host.h"

namespace {

// The parts of an element that vary between tests. Kind 5 carries a condition: mask_word names the
// mask word it looks in, counted from 1, with 0 for the words not yet taken, and bits are what it
// looks for there.
struct ElementSpec {
  uint8_t kind;
  uint8_t mask_word;
  uint16_t bits;
};

// Groups of elements and a node with one item per group, each at its group's first
// element unless given.
struct NodeRig {
  std::vector<std::vector<ScriptMasterElement>> elements;
  std::vector<ScriptMasterGroup> groups;
  std::vector<ScriptNodeItem> items;
  ScriptObjectNode node = {};
  explicit NodeRig(const std::vector<std::vector<ElementSpec>>& specs) {
    for (const auto& g : specs) {
      std::vector<ScriptMasterElement> list;
      for (const ElementSpec& e : g) {
        ScriptMasterElement m = {};
        m.length = 10;
        m.kind = e.kind;
        m.params.mask_word = e.mask_word;
        m.params.condition_bits = e.bits;
        list.push_back(m);
      }
      elements.push_back(list);
    }
    // Addresses are taken only after the vectors have their final sizes, because later growth
    // could move the storage and leave the items pointing at freed memory.
    groups.resize(specs.size());
    items.resize(specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
      groups[i].elements = elements[i].data();
      groups[i].element_count = (uint32_t)elements[i].size();
      items[i].group = &groups[i];
      // Needs at least one element in the group. element_index stays 0, which agrees with this
      // pointer.
      items[i].element = &elements[i][0];
    }
    node.items = items.data();
    node.item_count = (uint32_t)items.size();
  }
};

// Word 1 is words[0] and word 3 is words[2]. Group 0 takes word 1 through its first element, since
// word 3 holds 0x2 and not 0x4. That leaves 0x2 for group 1: its 0x1 fails, its 0x2 matches and
// the empty condition passes, so elements 2 and 3 remain.
TEST(ScriptNodeElements, NamedMaskWordsServeOneGroupEach) {
  NodeRig rig({
      {{5, 1, 0x1}, {5, 3, 0x4}},                            // only the first meets its word
      {{5, 1, 0x1}, {5, 0, 0x1}, {5, 0, 0x2}, {5, 0, 0}},    // word 1 is taken: the last two
      {{5, 1, 0x1}, {5, 1, 0x1}},                            // nothing qualifies
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},          // a uniform draw
      {{5, 2, 0x8}},                                         // a single element stays
  });
  // Starts group 2 on its second element, so that a kept choice can be told from a reset to
  // element 0.
  rig.items[2].element = &rig.elements[2][1];
  rig.items[2].element_index = 1;
  ScriptConditionMask mask = {};
  mask.words[0] = 0x1;
  mask.words[2] = 0x2;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    GameRandom random, mirror;
    random_seed(&random, seed);
    random_seed(&mirror, seed);
    int32_t status = -1;
    ASSERT_EQ(script_node_choose_from_mask(&rig.node, &mask, &random, &status), 1) << status;
    random_next(&mirror);  // the first group's draw among one
    uint32_t second = 2 + random_next(&mirror) % 2;
    uint32_t fourth = random_next(&mirror) % 4;
    EXPECT_EQ(rig.items[0].element_index, 0u) << seed;
    EXPECT_EQ(rig.items[1].element_index, second) << seed;
    EXPECT_EQ(rig.items[1].element, &rig.elements[1][second]);
    EXPECT_EQ(rig.items[2].element_index, 1u) << "kept; seed " << seed;
    EXPECT_EQ(rig.items[3].element_index, fourth) << seed;
    EXPECT_EQ(rig.items[3].element, &rig.elements[3][fourth]);
    EXPECT_EQ(rig.items[4].element_index, 0u);
    // Three draws were mirrored, for groups 0, 1 and 3. One draw more or less inside the call
    // would put the two generators out of step.
    EXPECT_EQ(random_next(&random), random_next(&mirror)) << "no draw for the kept and single groups";
  }
}

// The bits 0x3 and the word 0x1 share one bit, which is enough for the first group to take word 1.
// The second group's 0x1 then has nothing to match, so index 1 is the sole candidate whatever the
// seed.
TEST(ScriptNodeElements, AnyWordMeansTheWordsNotYetTaken) {
  // The first group takes word 1; an element of the second that asks for any word finds
  // only word 2's bits.
  NodeRig rig({{{5, 1, 0x3}, {5, 1, 0x3}}, {{5, 0, 0x1}, {5, 0, 0x4}}});
  ScriptConditionMask mask = {};
  mask.words[0] = 0x1;
  mask.words[1] = 0x4;
  GameRandom random;
  random_seed(&random, 3);
  int32_t status = 0;
  ASSERT_EQ(script_node_choose_from_mask(&rig.node, &mask, &random, &status), 1);
  EXPECT_EQ(rig.items[1].element_index, 1u);
}

TEST(ScriptNodeElements, BrokenGroupsAreRefused) {
  NodeRig rig({{{0, 0, 0}, {0, 0, 0}}});
  GameRandom random;
  random_seed(&random, 1);
  ScriptConditionMask mask = {};
  int32_t status = 0;
  rig.items[0].group = nullptr;
  EXPECT_EQ(script_node_choose_from_mask(&rig.node, &mask, &random, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
  // The counts agree with each other, so the size alone causes the refusal.
  std::vector<ScriptMasterElement> many(26);
  ScriptMasterGroup big = {many.data(), 26, 26, 26};
  rig.items[0].group = &big;
  EXPECT_EQ(script_node_choose_from_mask(&rig.node, &mask, &random, &status), 0);
  EXPECT_EQ(status, ZARN_ENOTSUP);
  // The oversized group is still in place, so ZARN_EINVAL here shows that the missing generator is
  // noticed before the group's size.
  EXPECT_EQ(script_node_choose_from_mask(&rig.node, &mask, nullptr, &status), 0);
  EXPECT_EQ(status, ZARN_EINVAL);
}

}  // namespace

namespace {

// A zero length in both groups is refused because a draw could pick element 1 of group 0 and
// element 0 of group 1, giving a node of 0 frames. With one group left intact, its 10 frames rule
// that out.
TEST(ScriptNodeCheck, LengthsElementCountsAndKinds) {
  struct Case {
    const char* what;
    void (*change)(NodeRig&);
    int want;  // 1 valid, else the status
  } cases[] = {
      {"as built", [](NodeRig&) {}, 1},
      {"the longest element 0 frames",
       [](NodeRig& r) {
         for (auto& g : r.elements)
           for (auto& e : g) e.length = 0;
       },
       ZARN_ENOTSUP},
      {"a zero length in every group", [](NodeRig& r) { r.elements[0][1].length = 0, r.elements[1][0].length = 0; },
       ZARN_ENOTSUP},
      {"a zero length in one group", [](NodeRig& r) { r.elements[0][1].length = 0; }, 1},
      {"the longest at the limit", [](NodeRig& r) { r.elements[1][0].length = 16777216; }, 1},
      {"the longest past the limit", [](NodeRig& r) { r.elements[1][0].length = 16777217; }, ZARN_ENOTSUP},
      {"a group not fully parsed", [](NodeRig& r) { r.groups[0].elements_parsed = 1; }, ZARN_ENOTSUP},
      {"a chosen element outside its group", [](NodeRig& r) { r.items[1].element_index = 1; }, ZARN_ENOTSUP},
      {"a conditioned group with another kind", [](NodeRig& r) { r.elements[0][1].kind = 1; }, ZARN_ENOTSUP},
      {"a word number past 15", [](NodeRig& r) { r.elements[0][1].params.mask_word = 16; }, ZARN_ENOTSUP},
      {"an item without its group", [](NodeRig& r) { r.items[1].group = nullptr; }, ZARN_ENOTSUP},
      {"no items", [](NodeRig& r) { r.node.item_count = 0; }, ZARN_ENOTSUP},
      {"a missing item array", [](NodeRig& r) { r.node.items = nullptr; }, ZARN_EINVAL},
  };
  for (const Case& k : cases) {
    // Word number 15 is accepted here, so the case that sets 16 sits just past the limit.
    NodeRig rig({{{5, 1, 0x1}, {5, 15, 0x2}}, {{0, 0, 0}}});
    // The constructor fills in element_count alone. The other counts are made to agree before the
    // case's change, which must come last to have its effect.
    for (auto& g : rig.groups) g.elements_parsed = g.raw_element_count = g.element_count;
    rig.groups[1].raw_element_count = 0;  // a raw count of 0 is one element
    k.change(rig);
    int32_t status = -1;
    int ok = script_node_items_check(&rig.node, &status);
    if (k.want == 1) {
      EXPECT_EQ(ok, 1) << k.what << " " << status;
    } else {
      EXPECT_EQ(ok, 0) << k.what;
      EXPECT_EQ(status, k.want) << k.what;
    }
  }

  // 25 elements pass; 26 do not.
  for (uint32_t n : {25u, 26u}) {
    NodeRig rig({std::vector<ElementSpec>(n, ElementSpec{0, 0, 0})});
    rig.groups[0].elements_parsed = rig.groups[0].raw_element_count = n;
    int32_t status = 0;
    EXPECT_EQ(script_node_items_check(&rig.node, &status), n == 25 ? 1 : 0) << n;
  }
}

TEST(ScriptNodeCheck, TheLengthIsTheLongestChosenElement) {
  NodeRig rig({{{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}}});
  rig.elements[0][1].length = 40;
  rig.elements[1][0].length = 12;
  EXPECT_EQ(script_node_length(&rig.node), 12u) << "the first group plays its 10-frame element";
  // Only the pointer moves while element_index stays 0, so the length is read through the pointer.
  // The longest goes from 12, against 10, to 40, against 12.
  rig.items[0].element = &rig.elements[0][1];
  EXPECT_EQ(script_node_length(&rig.node), 40u);
}

}  // namespace
