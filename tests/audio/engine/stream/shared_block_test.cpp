// Shared blocks: the counting rules, the bounds of views and reads, and a reader thread
// that must never see a half-written frame.
#include "audio/engine/stream/shared_block.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>

namespace {

// Creates the provider, then a 64-byte block, then the table of operations, and tears down in the
// opposite order because a live block keeps its provider from being destroyed. The null checks let
// a test free the block or provider itself. EXPECT is used since a fatal assertion cannot return
// from a constructor or destructor.
struct Rig {
  SharedBlockProvider* provider = nullptr;
  SharedBlock* block = nullptr;
  SharedBlockOps ops = {};
  Rig() {
    EXPECT_EQ(shared_block_provider_create(&provider), 0);
    EXPECT_EQ(shared_block_alloc(provider, 64, &block), 0);
    shared_block_provider_get_ops(&ops, provider);
  }
  ~Rig() {
    if (block) {
      EXPECT_EQ(shared_block_free(&block), 0);
    }
    if (provider) {
      EXPECT_EQ(shared_block_provider_destroy(&provider), 0);
    }
  }
};

}  // namespace

TEST(SharedBlock, CreateAllocAndWriteRefuseBadArguments) {
  SharedBlockProvider* p = nullptr;
  EXPECT_EQ(shared_block_provider_create(nullptr), SHARED_BLOCK_BAD);
  ASSERT_EQ(shared_block_provider_create(&p), 0);
  // Create and alloc want a null slot, so a pointer to a live object is never overwritten and
  // lost.
  EXPECT_EQ(shared_block_provider_create(&p), SHARED_BLOCK_BAD);
  SharedBlock* b = nullptr;
  EXPECT_EQ(shared_block_alloc(p, 0, &b), SHARED_BLOCK_BAD);
  EXPECT_EQ(shared_block_alloc(nullptr, 4, &b), SHARED_BLOCK_BAD);
  ASSERT_EQ(shared_block_alloc(p, 8, &b), 0);
  SharedBlock* other = b;
  EXPECT_EQ(shared_block_alloc(p, 8, &other), SHARED_BLOCK_BAD);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // An empty write may start at the end of the 8 bytes, even with a null source, but not at 9. A
  // write of 8 at offset 1 would end at 9 and is refused.
  struct Case { uint64_t offset; const void* src; uint64_t length; int rc; } cases[] = {
      {0, bytes, 8, 0}, {8, bytes, 0, 0}, {8, nullptr, 0, 0}, {9, bytes, 0, SHARED_BLOCK_BAD},
      {1, bytes, 8, SHARED_BLOCK_BAD}, {0, nullptr, 1, SHARED_BLOCK_BAD}, {7, bytes, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(shared_block_write(b, c.offset, c.src, c.length), c.rc) << c.offset;
  EXPECT_EQ(shared_block_write(nullptr, 0, bytes, 1), SHARED_BLOCK_BAD);
  // The first case had left 8 in this byte; the last one puts bytes[0] there.
  EXPECT_EQ(b->data[7], 1);  // the write at 7 copied one byte
  EXPECT_EQ(shared_block_free(&b), 0);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(shared_block_free(&b), SHARED_BLOCK_BAD);
  EXPECT_EQ(shared_block_provider_destroy(&p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(shared_block_provider_destroy(&p), SHARED_BLOCK_BAD);
}

TEST(SharedBlock, OpsTableHoldsTheProviderAndTheFiveOperationsInOrder) {
  Rig r;
  EXPECT_EQ(r.ops.provider, r.provider);
  EXPECT_EQ(r.ops.view_acquire, &shared_block_view_acquire);
  EXPECT_EQ(r.ops.lock, &shared_block_provider_lock);
  EXPECT_EQ(r.ops.view_read, &shared_block_view_read);
  EXPECT_EQ(r.ops.unlock, &shared_block_provider_unlock);
  EXPECT_EQ(r.ops.view_release, &shared_block_view_release);
}

TEST(SharedBlock, LiveBlocksAndViewsKeepTheirOwnersAndBoundsHold) {
  Rig r;
  uint8_t pattern[64];
  // Byte i holds i + 1, so the values run from 1 to 64 and can never be mistaken for the 0xAA fill
  // used below.
  for (int i = 0; i < 64; ++i) pattern[i] = (uint8_t)(i + 1);
  ASSERT_EQ(shared_block_write(r.block, 0, pattern, 64), 0);

  // A live block keeps the provider; everything stays usable.
  EXPECT_EQ(shared_block_provider_destroy(&r.provider), SHARED_BLOCK_IN_USE);
  ASSERT_NE(r.provider, nullptr);

  // View bounds: exactly the last byte fits, one more does not.
  struct ViewCase { uint64_t offset, length; int rc; } views[] = {
      {63, 1, 0}, {63, 2, SHARED_BLOCK_BAD}, {64, 0, 0}, {65, 0, SHARED_BLOCK_BAD}, {0, 64, 0}, {0, 65, SHARED_BLOCK_BAD},
  };
  for (const ViewCase& c : views) {
    SharedBlockView* v = nullptr;
    SharedBlockViewRequest req = {r.block, c.offset, c.length};
    EXPECT_EQ(r.ops.view_acquire(r.provider, &req, &v), c.rc) << c.offset << "+" << c.length;
    if (v) {
      EXPECT_EQ(r.ops.view_release(r.provider, v), 0);
    }
  }
  // The accepted views were released and the refused requests must not have been counted.
  EXPECT_EQ(r.block->views, 0u);

  // A block of another provider is refused.
  SharedBlockProvider* other = nullptr;
  ASSERT_EQ(shared_block_provider_create(&other), 0);
  SharedBlockView* v = nullptr;
  // Position 0 of this view is byte 8 of the block, and the view ends before byte 24.
  SharedBlockViewRequest req = {r.block, 8, 16};
  EXPECT_EQ(shared_block_view_acquire(other, &req, &v), SHARED_BLOCK_BAD);
  ASSERT_EQ(r.ops.view_acquire(r.provider, &req, &v), 0);

  // A live view keeps the block.
  EXPECT_EQ(shared_block_free(&r.block), SHARED_BLOCK_IN_USE);
  ASSERT_NE(r.block, nullptr);

  void* token = nullptr;
  ASSERT_EQ(r.ops.lock(r.provider, &token), 0);
  EXPECT_EQ(token, (void*)r.provider);
  // The count starts at 77 to tell two failures apart: a read outside the view sets it to 0, while
  // a bad token leaves it alone. Position 15 with length 2 ends at 17, past the 16 bytes; position
  // 17 is outside even for an empty read.
  struct ReadCase { void* token; uint64_t position, length; int rc; uint64_t read; } reads[] = {
      {token, 0, 16, 0, 16}, {token, 16, 0, 0, 0}, {token, 17, 0, SHARED_BLOCK_OUTSIDE, 0},
      {token, 15, 2, SHARED_BLOCK_OUTSIDE, 0}, {other, 0, 4, SHARED_BLOCK_BAD, 77}, {nullptr, 0, 4, SHARED_BLOCK_BAD, 77},
  };
  for (const ReadCase& c : reads) {
    uint8_t out[16];
    memset(out, 0xAA, sizeof out);
    uint64_t n = 77;
    EXPECT_EQ(r.ops.view_read(r.provider, c.token, v, c.position, out, c.length, &n), c.rc) << c.position;
    EXPECT_EQ(n, c.read) << c.position;
    for (uint64_t i = 0; i < 16; ++i) {
      // For position 0 the first byte expected is pattern[8], which is 9. Bytes that were not read
      // must keep the fill.
      uint8_t want = c.rc == 0 && i < c.read ? pattern[8 + c.position + i] : 0xAA;
      EXPECT_EQ(out[i], want) << c.position << " byte " << i;
    }
  }
  // Provider and token agree here, but the view's block belongs to r.provider. The output is the
  // token itself, which the unlock below still needs intact.
  EXPECT_EQ(shared_block_view_read(other, other, v, 0, &token, 1, nullptr), SHARED_BLOCK_BAD);
  // The wrong token leaves the lock held; the right one releases it.
  r.ops.unlock(r.provider, other);
  // 16 says that the mutex is still held.
  EXPECT_EQ(platform_mutex_trylock(&r.provider->mutex), 16);
  r.ops.unlock(r.provider, token);
  ASSERT_EQ(platform_mutex_trylock(&r.provider->mutex), 0);
  platform_mutex_unlock(&r.provider->mutex);

  EXPECT_EQ(shared_block_view_release(other, v), SHARED_BLOCK_BAD);
  // A view whose block holds no views is not freed.
  SharedBlockView stale = {r.block, 0, 1};
  // The count is forced to 0 while v is still live, then put back to 1 so that releasing v brings
  // it to 0 and the block can be freed.
  r.block->views = 0;
  EXPECT_EQ(r.ops.view_release(r.provider, &stale), SHARED_BLOCK_BAD);
  r.block->views = 1;
  EXPECT_EQ(r.ops.view_release(r.provider, v), 0);
  EXPECT_EQ(shared_block_free(&r.block), 0);
  EXPECT_EQ(shared_block_provider_destroy(&other), 0);
}

TEST(SharedBlock, FullViewCountIsRefused) {
  Rig r;
  // One more view would wrap the count to 0, and the block would look free while views of it
  // exist.
  r.block->views = UINT64_MAX;
  SharedBlockView* v = nullptr;
  SharedBlockViewRequest req = {r.block, 0, 1};
  EXPECT_EQ(shared_block_view_acquire(r.provider, &req, &v), SHARED_BLOCK_IN_USE);
  EXPECT_EQ(v, nullptr);
  // Reset by hand, as no view was really taken; otherwise the rig could not free the block.
  r.block->views = 0;
}

TEST(SharedBlock, ReaderThreadNeverSeesAHalfWrittenFrame) {
  Rig r;
  SharedBlockView* view = nullptr;
  SharedBlockViewRequest req = {r.block, 4, 12};
  ASSERT_EQ(r.ops.view_acquire(r.provider, &req, &view), 0);
  const uint32_t rounds = 10000;
  std::atomic<uint32_t> torn{0}, reads{0};
  std::atomic<bool> stop{false};
  uint32_t zero[3] = {0, 0, 0};
  // Gives the reader a known frame before the first round. The check multiplies ~a[0] by (a[0] !=
  // 0), so {0, 0, 0} passes, while round 1 has to read as {1, 0xFFFFFFFE, 1}.
  ASSERT_EQ(shared_block_write(r.block, 4, zero, 12), 0);
  std::thread reader([&] {
    bool last = false;
    while (!last) {
      // Taken before the read, so one full pass still follows once stop is seen. The reader
      // therefore gets at least one read even if it starts after the last write.
      last = stop.load();
      void* token = nullptr;
      if (r.ops.lock(r.provider, &token) != 0) break;
      uint32_t a[3], b[3];
      uint64_t n1 = 0, n2 = 0;
      // Reads twice under one lock: a write that slipped in between would make the copies differ
      // even if each were whole.
      r.ops.view_read(r.provider, token, view, 0, a, 12, &n1);
      r.ops.view_read(r.provider, token, view, 0, b, 12, &n2);
      r.ops.unlock(r.provider, token);
      // Each frame is {round, ~round, round}; both reads within one lock agree.
      if (n1 != 12 || n2 != 12 || a[0] != a[2] || a[1] != ~a[0] * (a[0] != 0) || memcmp(a, b, 12) != 0) torn++;
      reads++;
    }
  });
  for (uint32_t round = 1; round <= rounds; ++round) {
    uint32_t frame[3] = {round, ~round, round};
    // The writer takes no lock of its own, so keeping the reader out is up to shared_block_write.
    ASSERT_EQ(shared_block_write(r.block, 4, frame, 12), 0);
  }
  stop.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_GT(reads.load(), 0u);
  // Released only after the join, because the reader uses the view until it ends.
  EXPECT_EQ(r.ops.view_release(r.provider, view), 0);
}
