/*
 * Checks the placement list, which copies raw records into nodes linked newest first, and the
 * release of a placed world object. The first two tests drive add and remove through node slots
 * held by the caller: add fills an empty slot, remove empties it again, and the count must agree
 * with a walk from the head. The last test does the same for an object slot, where an outstanding
 * borrow postpones the release.
 */
#include "game/actors/actor_placements.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "game/actors/world_object.h"
#include "host/common/status.h"

namespace {

// Bytes count up from the seed and wrap at 256, so seeds 0, 1 and 2 give records that differ at
// each offset.
std::vector<uint8_t> record(uint8_t seed, size_t n = 240) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(seed + i);
  return v;
}

TEST(ActorPlacements, NodesCopyTheRecordNewestFirstAndUnlinkFromAnywhere) {
  ActorPlacementList list{};
  ActorPlacementNode* nodes[3] = {};
  for (uint8_t i = 0; i < 3; ++i) {
    const std::vector<uint8_t> r = record(i);
    ASSERT_EQ(actor_placement_add(&list, &nodes[i], r.data(), r.size()), 0);
    EXPECT_EQ(memcmp(nodes[i]->record, r.data(), ACTOR_PLACEMENT_RECORD), 0);
  }
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(list.head, nodes[2]);
  EXPECT_EQ(nodes[2]->next, nodes[1]);
  EXPECT_EQ(nodes[1]->next, nodes[0]);
  // The middle one, then the head, then the last.
  for (int i : {1, 2, 0}) {
    // From the order 2, 1, 0 these removals leave 2, 0, then 0, then nothing.
    EXPECT_EQ(actor_placement_remove(&list, &nodes[i]), 0) << i;
    EXPECT_EQ(nodes[i], nullptr);
    uint64_t walked = 0;
    for (ActorPlacementNode* n = list.head; n; n = n->next) {
      if (n->next) {
        EXPECT_EQ(n->next->previous, n);
      }
      ++walked;
    }
    EXPECT_EQ(walked, list.count);
  }
  EXPECT_EQ(list.head, nullptr);
}

TEST(ActorPlacements, Refusals) {
  ActorPlacementList list{}, other{};
  ActorPlacementNode* node = nullptr;
  const std::vector<uint8_t> r = record(9);
  EXPECT_EQ(actor_placement_add(&list, &node, r.data(), 207), ZARN_EINVAL);
  EXPECT_EQ(actor_placement_add(nullptr, &node, r.data(), r.size()), ZARN_EINVAL);
  EXPECT_EQ(actor_placement_add(&list, &node, nullptr, r.size()), ZARN_EINVAL);
  ASSERT_EQ(actor_placement_add(&list, &node, r.data(), ACTOR_PLACEMENT_RECORD), 0);
  // Kept to show that a refused add leaves an occupied slot untouched.
  ActorPlacementNode* taken = node;
  EXPECT_EQ(actor_placement_add(&list, &node, r.data(), r.size()), ZARN_EINVAL);  // slot in use
  EXPECT_EQ(node, taken);
  EXPECT_EQ(actor_placement_remove(&other, &node), ZARN_EINVAL);  // not that list's node
  EXPECT_EQ(other.head, nullptr);
  EXPECT_EQ(list.head, node);
  EXPECT_EQ(actor_placement_remove(&list, &node), 0);
  EXPECT_EQ(actor_placement_remove(&list, &node), ZARN_EINVAL);
  EXPECT_EQ(list.count, 0u);
}

TEST(ActorPlacements, APlacedObjectIsReleasedAndItsSlotCleared) {
  WorldObjectWorld world{};
  WorldObject* o = world_object_create();
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(world_object_borrow(o), 1);
  EXPECT_EQ(world_object_release_placed(&o, &world), 0);  // still borrowed
  EXPECT_NE(o, nullptr);
  world_object_return(o);
  EXPECT_EQ(world_object_release_placed(&o, &world), 1);
  EXPECT_EQ(o, nullptr);
  // An empty slot gives 0 just as a borrowed object does; only the slot tells the two apart.
  EXPECT_EQ(world_object_release_placed(&o, &world), 0);
}

}  // namespace
