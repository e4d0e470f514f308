/*
 * Checks a fixed-size record arena through its handles: rounding, splitting, merging of freed
 * neighbours, payloads kept outside the buffer, and refusals. Each block costs an 8-byte header,
 * and an empty arena offers one free block of 16376 bytes. The Arena fixture expects create and
 * destroy to succeed, and destroy refuses while a block is in use, so a test has to give every
 * handle back before it ends.
 */
#include <gtest/gtest.h>

#include <string.h>

#include "host/common/status.h"
#include "script/host/script_arena.h"

namespace {

struct Arena {
  ScriptRecordArena arena = {};
  Arena() {
    int error = -1;
    EXPECT_EQ(script_arena_create(&arena, &error), 1);
    EXPECT_EQ(error, 0);
  }
  ~Arena() { EXPECT_EQ(script_arena_destroy(&arena), 1); }
};

TEST(ScriptArena, SizesRoundUpAndTheWholeBlockCanBeTaken) {
  Arena a;
  ScriptArenaHandle h = {};
  int error = -1;
  ASSERT_EQ(script_arena_alloc(&a.arena, 5, &h, &error), 1);
  // Sizes go up to a multiple of 4: 5 becomes 8, while 16356 in the next test stays as it is.
  EXPECT_EQ(h.size, 8u);
  EXPECT_EQ((uint8_t*)h.data, a.arena.buffer + SCRIPT_ARENA_HEADER);
  EXPECT_EQ(script_arena_free_blocks(&a.arena), 1u);
  EXPECT_EQ(script_arena_largest_free(&a.arena), 16376u - 8u - 8u);
  ASSERT_EQ(script_arena_free(&a.arena, &h), 1);
  EXPECT_EQ(h.block, nullptr);

  ScriptArenaHandle all = {};
  ASSERT_EQ(script_arena_alloc(&a.arena, 16376, &all, &error), 1);
  EXPECT_EQ(all.size, 16376u);
  EXPECT_EQ(script_arena_free_blocks(&a.arena), 0u);
  ScriptArenaHandle more = {};
  EXPECT_EQ(script_arena_alloc(&a.arena, 4, &more, &error), 0);
  EXPECT_EQ(error, ZARN_ENOMEM);
  EXPECT_EQ(script_arena_destroy(&a.arena), 0) << "refused while a block is in use";
  ASSERT_EQ(script_arena_free(&a.arena, &all), 1);
  EXPECT_EQ(script_arena_free(&a.arena, &all), 0) << "a handle already given back";
}

TEST(ScriptArena, SmallSpareIsTakenWholeLargerSpareSplits) {
  Arena a;
  int error = 0;
  // 16376 - 16360 = 16 spare bytes: not more than 16, so the block goes whole.
  ScriptArenaHandle h = {};
  ASSERT_EQ(script_arena_alloc(&a.arena, 16360, &h, &error), 1);
  EXPECT_EQ(h.size, 16376u);
  EXPECT_EQ(script_arena_free_blocks(&a.arena), 0u);
  ASSERT_EQ(script_arena_free(&a.arena, &h), 1);
  // 20 spare bytes: split, the rest less its header stays free.
  ASSERT_EQ(script_arena_alloc(&a.arena, 16356, &h, &error), 1);
  EXPECT_EQ(h.size, 16356u);
  // 20 spare bytes less a header of 8 give 12.
  EXPECT_EQ(script_arena_largest_free(&a.arena), 12u);
  ASSERT_EQ(script_arena_free(&a.arena, &h), 1);
  EXPECT_EQ(script_arena_largest_free(&a.arena), 16376u);
}

TEST(ScriptArena, NeighboursMergeInEitherOrder) {
  for (int order = 0; order < 2; ++order) {
    Arena a;
    int error = 0;
    ScriptArenaHandle h[3] = {};
    for (auto& x : h) ASSERT_EQ(script_arena_alloc(&a.arena, 64, &x, &error), 1);
    // Order 0 frees the lower block first and order 1 the upper one. h[2] stays in use between the
    // pair and the tail, so two free blocks remain instead of one.
    ASSERT_EQ(script_arena_free(&a.arena, &h[order == 0 ? 0 : 1]), 1);
    ASSERT_EQ(script_arena_free(&a.arena, &h[order == 0 ? 1 : 0]), 1);
    EXPECT_EQ(script_arena_free_blocks(&a.arena), 2u) << order;
    EXPECT_EQ(script_arena_largest_free(&a.arena), 16376u - 3u * 72u) << "the tail";
    ScriptArenaHandle big = {};
    ASSERT_EQ(script_arena_alloc(&a.arena, 136, &big, &error), 1) << "one merged block of 64 + 8 + 64";
    // The merged pair is taken although the tail has room as well, so the data starts right behind
    // the first header.
    EXPECT_EQ(big.data, (void*)(a.arena.buffer + 8)) << order;
    ASSERT_EQ(script_arena_free(&a.arena, &big), 1);
    ASSERT_EQ(script_arena_free(&a.arena, &h[2]), 1);
    EXPECT_EQ(script_arena_free_blocks(&a.arena), 1u);
    EXPECT_EQ(script_arena_largest_free(&a.arena), 16376u);
  }
}

TEST(ScriptArena, PayloadsAndRefusals) {
  Arena a;
  int error = -1;
  ScriptArenaHandle h = {};
  ASSERT_EQ(script_arena_alloc_payload(&a.arena, 40, 104, &h, &error), 1);
  EXPECT_NE(h.data, nullptr);
  EXPECT_FALSE((uint8_t*)h.data >= a.arena.buffer && (uint8_t*)h.data < a.arena.buffer + SCRIPT_ARENA_BYTES);
  memset(h.data, 0xAB, 104);
  // A handle in use gives 0 with error 0, whereas the oversized request below gives 0 with
  // ZARN_ENOMEM.
  EXPECT_EQ(script_arena_alloc(&a.arena, 8, &h, &error), 0) << "handle in use";
  EXPECT_EQ(error, 0);
  ScriptArenaHandle zero = {};
  EXPECT_EQ(script_arena_alloc(&a.arena, 0, &zero, &error), 0);
  EXPECT_EQ(script_arena_alloc(&a.arena, UINT32_MAX, &zero, &error), 0);
  EXPECT_EQ(error, ZARN_ENOMEM);
  // The copy shares the first arena's buffer, so create must refuse without replacing it; only
  // a.arena is destroyed.
  ScriptRecordArena again = a.arena;
  EXPECT_EQ(script_arena_create(&again, &error), 0) << "already set up";
  ASSERT_EQ(script_arena_free(&a.arena, &h), 1);
}

}  // namespace
