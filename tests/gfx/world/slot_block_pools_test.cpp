/*
 * Tests pools of equal-sized blocks from which numbered slots carve aligned pieces. A slot is
 * first bound to a pool by name, then allocates from the blocks it has taken, fetching another
 * when none has room. Returning the slot gives its blocks back and unbinds it. The pools cannot be
 * destroyed while a slot is bound, so returning comes before destroying.
 */
#include "gfx/world/slot_block_pools.h"

#include <gtest/gtest.h>
#include <stdint.h>

namespace {

struct PoolsRig {
  SlotBlockPools pools{};
  explicit PoolsRig(uint32_t count = 3, uint32_t size = 1024) {
    const uint32_t counts[3] = {1, count, count};
    const uint32_t sizes[3] = {64, size, size};
    EXPECT_EQ(slot_block_pools_create(&pools, counts, sizes), 0);
  }
  ~PoolsRig() {
    // Every slot is returned, bound or not, since an unbound one also answers 0. One slot left
    // bound would make the destroy below answer 16.
    for (uint32_t s = 0; s < SLOT_BLOCK_SLOTS; ++s) sky_pool_return(&pools, s);
    EXPECT_EQ(slot_block_pools_destroy(&pools), 0);
  }
  uint32_t taken(uint32_t slot) const {
    uint32_t n = 0;
    for (const SlotBlock* b = pools.slots[slot].taken; b; b = b->next) ++n;
    return n;
  }
};

TEST(SlotBlockPools, NamesBindTheSkiesToPoolOne) {
  PoolsRig r;
  struct Case {
    const char* name;
    uint32_t pool;
  } cases[] = {{"ASKY", 1}, {"ESKYLINE_NIGHT", 1}, {"CSKY0", 1}, {"SKY", 2}, {"FSKY", 2}, {"esky", 2}, {"", 2}};
  uint32_t slot = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(slot_block_pool_select(&r.pools, slot, c.name), 0);
    EXPECT_EQ(r.pools.slots[slot].pool, &r.pools.pools[c.pool]);
    // A bound slot refuses a second bind even with the same name, so each case moves on to a new
    // slot.
    EXPECT_EQ(slot_block_pool_select(&r.pools, slot, c.name), 22) << "already bound";
    ++slot;
  }
  EXPECT_EQ(slot_block_pool_select(&r.pools, 255, "ASKY"), 22);
  EXPECT_EQ(slot_block_pool_select(&r.pools, 254, nullptr), 22);
  SlotBlockPools fresh{};
  EXPECT_EQ(slot_block_pool_select(&fresh, 0, "ASKY"), 22) << "pools not made";
}

TEST(SlotBlockPools, CarvesAlignedPiecesAndTakesBlocksAsNeeded) {
  PoolsRig r;
  ASSERT_EQ(slot_block_pool_select(&r.pools, 7, "TERRAIN"), 0);
  EXPECT_EQ(slot_block_alloc(&r.pools, 8, 16, 0), nullptr) << "unbound slot";
  EXPECT_EQ(slot_block_alloc(&r.pools, 7, 16, 16), nullptr) << "shift above 15";
  uint8_t* a = (uint8_t*)slot_block_alloc(&r.pools, 7, 10, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ((uintptr_t)a % 128, 0u);
  // The alignment is 4 shifted left by the last argument, here 4 << 2 = 16. The first piece ends
  // at byte 10, so this one starts at byte 16.
  uint8_t* b = (uint8_t*)slot_block_alloc(&r.pools, 7, 8, 2);  // 16-byte alignment
  EXPECT_EQ(b, a + 16);
  EXPECT_EQ(r.pools.pools[2].free_count, 2u);
  // Alignments above the blocks' own are met from the address, in a used and a fresh block.
  uint8_t* c = (uint8_t*)slot_block_alloc(&r.pools, 7, 4, 6);  // 256
  ASSERT_NE(c, nullptr);
  EXPECT_EQ((uintptr_t)c % 256, 0u);
  // The remainder of the block is too small: the next piece comes from a second block.
  uint8_t* d = (uint8_t*)slot_block_alloc(&r.pools, 7, 900, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(r.taken(7), 2u);
  // A request that fits the first block's rest goes back to it.
  uint8_t* e = (uint8_t*)slot_block_alloc(&r.pools, 7, 200, 0);
  EXPECT_GE(e, a);
  EXPECT_LT(e, a + 1024);
  EXPECT_EQ(r.taken(7), 2u);
}

// Alignments above the blocks' own 128 bytes hold from the address in fresh blocks too.
TEST(SlotBlockPools, LargeAlignmentsHoldInEveryFreshBlock) {
  PoolsRig r(8, 8192);
  ASSERT_EQ(slot_block_pool_select(&r.pools, 9, "WORLD"), 0);
  for (uint32_t k = 0; k < 8; ++k) {
    // With 128-byte block alignment the skip to a multiple of 4096 is at most 3968, and 3968 +
    // 4100 = 8068 still fits 8192. No second piece fits, so eight requests use all eight blocks.
    uint8_t* p = (uint8_t*)slot_block_alloc(&r.pools, 9, 4100, 10);  // 4096: one per block
    ASSERT_NE(p, nullptr) << k;
    EXPECT_EQ((uintptr_t)p % 4096, 0u) << k;
  }
  EXPECT_EQ(r.taken(9), 8u);
}

TEST(SlotBlockPools, WholeBlockRequestTakesASecondBlock) {
  PoolsRig r;
  ASSERT_EQ(slot_block_pool_select(&r.pools, 0, "ASKY"), 0);
  void* p = slot_block_alloc(&r.pools, 0, 1024, 0);
  ASSERT_NE(p, nullptr);
  // A single request of exactly the block size leaves the slot holding two blocks, one of them
  // filled to its last byte, and one of the three still free.
  EXPECT_EQ(r.taken(0), 2u);
  EXPECT_EQ(r.pools.slots[0].current->used, 1024u);
  EXPECT_EQ(r.pools.pools[1].free_count, 1u);
  // Too large for any block: the fresh block goes back, the slot keeps what it had.
  EXPECT_EQ(slot_block_alloc(&r.pools, 0, 1025, 0), nullptr);
  EXPECT_EQ(r.taken(0), 2u);
  EXPECT_EQ(r.pools.pools[1].free_count, 1u);
  EXPECT_EQ(r.pools.slots[0].current, r.pools.slots[0].taken);
}

TEST(SlotBlockPools, ReturnTwiceAndDestroyWhileBound) {
  PoolsRig r;
  ASSERT_EQ(slot_block_pool_select(&r.pools, 3, "BSKY"), 0);
  ASSERT_NE(slot_block_alloc(&r.pools, 3, 1000, 0), nullptr);
  ASSERT_NE(slot_block_alloc(&r.pools, 3, 1000, 0), nullptr);
  // Two pieces of 1000 bytes cannot share 1024, so two of the three blocks are out.
  EXPECT_EQ(r.pools.pools[1].free_count, 1u);
  EXPECT_EQ(slot_block_pools_destroy(&r.pools), 16);
  // The refused destroy changes nothing: the pools stay initialised and keep their block array, so
  // the slot can still be returned.
  EXPECT_EQ(r.pools.initialised, 1u);
  EXPECT_NE(r.pools.pools[1].blocks, nullptr);
  EXPECT_EQ(sky_pool_return(&r.pools, 3), 0);
  EXPECT_EQ(r.pools.pools[1].free_count, 3u);
  EXPECT_EQ(r.pools.slots[3].pool, nullptr);
  // The second return finds the slot unbound and succeeds without adding its blocks to the free
  // list again; the count stays at 3.
  EXPECT_EQ(sky_pool_return(&r.pools, 3), 0);
  EXPECT_EQ(r.pools.pools[1].free_count, 3u);
  EXPECT_EQ(sky_pool_return(&r.pools, 255), 22);
  // Blocks handed back are served again from the start.
  ASSERT_EQ(slot_block_pool_select(&r.pools, 3, "BSKY"), 0);
  ASSERT_NE(slot_block_alloc(&r.pools, 3, 1000, 0), nullptr);
  EXPECT_EQ(r.pools.pools[1].free_count, 2u);
}

TEST(SlotBlockPools, CreateRefusesBadArgumentsAndASecondCreate) {
  SlotBlockPools p{};
  const uint32_t counts[3] = {0, 2, 0};
  const uint32_t zero_size[3] = {0, 0, 0};
  const uint32_t sizes[3] = {0, 256, 0};
  EXPECT_EQ(slot_block_pools_create(nullptr, counts, sizes), 22);
  EXPECT_EQ(slot_block_pools_create(&p, nullptr, sizes), 22);
  // Pool 1 asks for two blocks of size 0, which is refused before anything is marked initialised.
  // Pools with a count of 0 may have size 0, as the next create shows.
  EXPECT_EQ(slot_block_pools_create(&p, counts, zero_size), 22);
  EXPECT_EQ(p.initialised, 0u);
  ASSERT_EQ(slot_block_pools_create(&p, counts, sizes), 0);
  EXPECT_EQ(slot_block_pools_create(&p, counts, sizes), 16);
  EXPECT_EQ(p.pools[1].free_count, 2u);
  // The free list starts in array order, block 0 leading to block 1.
  EXPECT_EQ(p.pools[1].free_head, &p.pools[1].blocks[0]);
  EXPECT_EQ(p.pools[1].blocks[0].next, &p.pools[1].blocks[1]);
  EXPECT_EQ(slot_block_pools_destroy(&p), 0);
  EXPECT_EQ(p.initialised, 0u);
  EXPECT_EQ(slot_block_pools_destroy(nullptr), 22);
}

}  // namespace
