// Snapshot streams: bounds of writes and reads against the written bytes, views and their
// borrows, the two reference tables with their dense ids and counters, the lists and the
// capture ring.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "game/world/world_data_block.h"
#include "host/common/status.h"
#include "replay/snapshot_stream.h"
#include "script/vm/script_chunk.h"

namespace {

// Script functions and world blocks whose counters the tests watch. Each starts with one
// reference of its own so that no release here ever frees it.
struct Fakes {
  ScriptPrototype prototype[4] = {};
  ScriptFuncRef funcs[4] = {};
  WorldDataBlock blocks[3] = {};
  Fakes() {
    for (int i = 0; i < 4; ++i) {
      funcs[i].references = 1;
      funcs[i].prototype = &prototype[i];
    }
    for (WorldDataBlock& b : blocks) {
      b.loaded = 1;
      b.type = WORLD_BLOCK_VOLUMES;
      b.count = 1;
      b.refs = 1;
      b.registered = 1;
    }
  }
};

struct Stream {
  SnapshotStream s;
  explicit Stream(uint32_t size = 64) {
    snapshot_stream_init(&s);
    if (size) {
      EXPECT_EQ(snapshot_stream_alloc(&s, size), 0);
    }
  }
  ~Stream() {
    s.borrows = 0;
    s.parent = nullptr;
    snapshot_stream_release(&s);
  }
};

void fill(SnapshotStream* s, uint32_t n) {
  std::vector<uint8_t> bytes(n);
  for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_EQ(snapshot_stream_write(s, bytes.data(), n), 0);
}

TEST(SnapshotStream, InitAndAllocSetTheirFields) {
  SnapshotStream s;
  memset(&s, 0x5A, sizeof s);
  snapshot_stream_init(&s);
  EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(s.tick, 0);
  EXPECT_EQ(s.aux, UINT32_MAX);
  for (uint32_t m : s.marks) EXPECT_EQ(m, UINT32_MAX);
  EXPECT_EQ(s.format, 0u);
  EXPECT_EQ(snapshot_stream_alloc(nullptr, 8), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_alloc(&s, 0), ZARN_EINVAL);
  ASSERT_EQ(snapshot_stream_alloc(&s, 16), 0);
  EXPECT_EQ(s.write_pos, s.data);
  EXPECT_EQ(s.read_pos, s.data);
  EXPECT_EQ(s.capacity, 16u);
  EXPECT_EQ(s.format, SNAPSHOT_FORMAT_CURRENT);
  EXPECT_EQ(s.external, 0u);
  EXPECT_EQ(snapshot_stream_alloc(&s, 16), ZARN_EBUSY);
  EXPECT_EQ(snapshot_stream_release(&s), 0);
  SnapshotStream other;
  snapshot_stream_init(&other);
  other.parent = &s;
  EXPECT_EQ(snapshot_stream_alloc(&other, 8), ZARN_EBUSY);
  other.parent = nullptr;
  other.borrows = 1;
  EXPECT_EQ(snapshot_stream_alloc(&other, 8), ZARN_EBUSY);
  other.borrows = 0;
  Fakes f;
  ScriptFuncRef* array[1] = {&f.funcs[0]};
  other.scripts.refs = array;
  EXPECT_EQ(snapshot_stream_alloc(&other, 8), ZARN_EBUSY);
}

// The edge table: writes and reads at the bounds, views, borrows.
TEST(SnapshotStream, BoundsAndViews) {
  Stream a(32);
  uint8_t buf[64] = {};
  // A zero-length write with no source changes nothing.
  EXPECT_EQ(snapshot_stream_write(&a.s, nullptr, 0), 0);
  EXPECT_EQ(a.s.used, 0u);
  EXPECT_EQ(snapshot_stream_write(&a.s, nullptr, 1), ZARN_EINVAL);
  fill(&a.s, 20);
  // Exactly the rest fits; one byte more is refused with used unchanged.
  EXPECT_EQ(snapshot_stream_write(&a.s, buf, 13), ZARN_ENOSPC);
  EXPECT_EQ(a.s.used, 20u);
  EXPECT_EQ(snapshot_stream_write(&a.s, buf, 12), 0);
  EXPECT_EQ(a.s.used, 32u);
  EXPECT_EQ(a.s.write_pos, a.s.data + 32);
  EXPECT_EQ(snapshot_stream_write(&a.s, buf, 1), ZARN_ENOSPC);
  // Reads: one byte past the end is 120 with the cursor kept; 0 bytes at the end is fine.
  EXPECT_EQ(snapshot_stream_read(&a.s, buf, 30), 0);
  uint8_t* at = a.s.read_pos;
  EXPECT_EQ(snapshot_stream_read(&a.s, buf, 3), ZARN_ENODATA);
  EXPECT_EQ(a.s.read_pos, at);
  EXPECT_EQ(snapshot_stream_read(&a.s, buf, 2), 0);
  EXPECT_EQ(snapshot_stream_read(&a.s, nullptr, 0), 0);
  EXPECT_EQ(snapshot_stream_read(&a.s, nullptr, 1), ZARN_EINVAL);
  uint32_t left = 99;
  EXPECT_EQ(snapshot_stream_remaining(&a.s, &left), 0);
  EXPECT_EQ(left, 0u);
  snapshot_stream_rewind_read(&a.s);
  EXPECT_EQ(snapshot_stream_read(&a.s, buf, 4), 0);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[3], 22);
  EXPECT_EQ(snapshot_stream_remaining(&a.s, &left), 0);
  EXPECT_EQ(left, 28u);

  // A view over bytes 4..11; writing into it is 22, into its parent 16; both read.
  SnapshotStream v;
  snapshot_stream_init(&v);
  a.s.legacy_mark = 1;
  ASSERT_EQ(snapshot_stream_borrow(&v, &a.s, a.s.data + 4, 8), 0);
  EXPECT_EQ(a.s.borrows, 1u);
  EXPECT_EQ(v.parent, &a.s);
  EXPECT_EQ(v.external, 1u);
  EXPECT_EQ(v.write_pos, nullptr);
  EXPECT_EQ(v.used, 8u);
  EXPECT_EQ(v.legacy_mark, 1u);
  EXPECT_EQ(snapshot_stream_write(&v, buf, 1), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_write(&a.s, buf, 0), ZARN_EBUSY);
  EXPECT_EQ(snapshot_stream_read(&v, buf, 8), 0);
  EXPECT_EQ(buf[0], static_cast<uint8_t>(4 * 7 + 1));
  EXPECT_EQ(snapshot_stream_read(&v, buf, 1), ZARN_ENODATA);
  EXPECT_EQ(snapshot_stream_read(&a.s, buf, 1), 0);
  // The parent cannot be restarted, cleared or released while the view lives.
  EXPECT_EQ(snapshot_stream_restart(&a.s), ZARN_EBUSY);
  EXPECT_EQ(snapshot_stream_clear(&a.s), ZARN_EBUSY);
  EXPECT_EQ(snapshot_stream_release(&a.s), ZARN_EBUSY);
  EXPECT_EQ(snapshot_stream_alloc(&v, 4), ZARN_EBUSY);
  // A view of a view is refused (the source has a parent).
  SnapshotStream w;
  snapshot_stream_init(&w);
  EXPECT_EQ(snapshot_stream_borrow(&w, &v, v.data, 1), ZARN_EINVAL);
  // Releasing a view whose parent shows no borrows is 22 and keeps the view.
  a.s.borrows = 0;
  EXPECT_EQ(snapshot_stream_release(&v), ZARN_EINVAL);
  EXPECT_EQ(v.parent, &a.s);
  EXPECT_NE(v.data, nullptr);
  a.s.borrows = 1;
  EXPECT_EQ(snapshot_stream_release(&v), 0);
  EXPECT_EQ(a.s.borrows, 0u);
  EXPECT_EQ(v.parent, nullptr);
  EXPECT_EQ(v.data, nullptr);
  EXPECT_NE(a.s.data, nullptr);  // the view never frees its parent's bytes

  // A view of 0 bytes at the very end is allowed; one byte past it is 34.
  ASSERT_EQ(snapshot_stream_borrow(&v, &a.s, a.s.data + 32, 0), 0);
  EXPECT_EQ(snapshot_stream_release(&v), 0);
  EXPECT_EQ(snapshot_stream_borrow(&v, &a.s, a.s.data + 33, 0), ZARN_ERANGE);
  EXPECT_EQ(snapshot_stream_borrow(&v, &a.s, a.s.data + 30, 3), ZARN_ERANGE);
  EXPECT_EQ(snapshot_stream_borrow(&v, &a.s, a.s.data - 1, 1), ZARN_ERANGE);
  EXPECT_EQ(a.s.borrows, 0u);
}

TEST(SnapshotStream, BorrowErrorsInOrder) {
  Stream a(16);
  Stream b(0);
  fill(&a.s, 8);
  const uint8_t* start = a.s.data;
  EXPECT_EQ(snapshot_stream_borrow(nullptr, &a.s, start, 1), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_borrow(&b.s, nullptr, start, 1), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_borrow(&a.s, &a.s, start, 1), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_borrow(&b.s, &a.s, nullptr, 1), ZARN_EINVAL);
  a.s.format = SNAPSHOT_FORMAT_LEGACY;
  EXPECT_EQ(snapshot_stream_borrow(&b.s, &a.s, start, 1), ZARN_EINVAL);
  a.s.format = SNAPSHOT_FORMAT_CURRENT;
  uint64_t capacity = a.s.capacity;
  a.s.capacity = UINT64_MAX;  // wraps, and is also larger than used
  EXPECT_EQ(snapshot_stream_borrow(&b.s, &a.s, start, 1), ZARN_EOVERFLOW);
  a.s.capacity = capacity;
  a.s.used = 17;
  EXPECT_EQ(snapshot_stream_borrow(&b.s, &a.s, start, 1), ZARN_EBADMSG);
  a.s.used = 8;
  a.s.scripts.count = 1;  // a count beyond its capacity
  EXPECT_EQ(snapshot_stream_borrow(&b.s, &a.s, start, 1), ZARN_EBADMSG);
  a.s.scripts.count = 0;
  b.s.borrows = 1;
  EXPECT_EQ(snapshot_stream_borrow(&b.s, &a.s, a.s.data + 9, 1), ZARN_EBUSY);  // 16 before 34
  b.s.borrows = 0;
  a.s.borrows = UINT32_MAX;
  EXPECT_EQ(snapshot_stream_borrow(&b.s, &a.s, a.s.data + 9, 1), ZARN_ERANGE);  // 34 before 132
  EXPECT_EQ(snapshot_stream_borrow(&b.s, &a.s, start, 1), ZARN_EOVERFLOW);
  a.s.borrows = 0;
}

TEST(SnapshotStream, WriteReadRemainingErrorsInOrder) {
  Stream a(16);
  uint8_t buf[16] = {};
  SnapshotStream empty;
  snapshot_stream_init(&empty);
  EXPECT_EQ(snapshot_stream_write(nullptr, buf, 1), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_write(&empty, buf, 1), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_read(&empty, buf, 1), ZARN_EINVAL);
  uint32_t out = 7;
  EXPECT_EQ(snapshot_stream_remaining(&a.s, nullptr), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_remaining(&empty, &out), ZARN_EINVAL);
  EXPECT_EQ(out, 0u);
  // Borrowed and wrapping: the borrow is tested first.
  uint64_t capacity = a.s.capacity;
  a.s.capacity = UINT64_MAX;
  a.s.borrows = 1;
  EXPECT_EQ(snapshot_stream_write(&a.s, buf, 1), ZARN_EBUSY);
  a.s.borrows = 0;
  EXPECT_EQ(snapshot_stream_write(&a.s, buf, 1), ZARN_EOVERFLOW);
  EXPECT_EQ(snapshot_stream_read(&a.s, buf, 0), ZARN_EOVERFLOW);
  EXPECT_EQ(snapshot_stream_remaining(&a.s, &out), ZARN_EOVERFLOW);
  a.s.capacity = capacity;
  a.s.used = 17;
  EXPECT_EQ(snapshot_stream_write(&a.s, buf, 0), ZARN_EBADMSG);
  EXPECT_EQ(snapshot_stream_read(&a.s, buf, 0), ZARN_EBADMSG);
  EXPECT_EQ(snapshot_stream_remaining(&a.s, &out), ZARN_EBADMSG);
  a.s.used = 0;
  // A displaced write cursor is 28 and nothing moves.
  a.s.write_pos = a.s.data + 1;
  EXPECT_EQ(snapshot_stream_write(&a.s, buf, 1), ZARN_ENOSPC);
  EXPECT_EQ(a.s.used, 0u);
  a.s.write_pos = a.s.data;
  // Reads are checked against used, never the capacity.
  fill(&a.s, 4);
  EXPECT_EQ(snapshot_stream_read(&a.s, buf, 5), ZARN_ENODATA);
  a.s.read_pos = a.s.data + 5;  // beyond used, inside the capacity
  EXPECT_EQ(snapshot_stream_read(&a.s, buf, 0), ZARN_ENODATA);
  EXPECT_EQ(snapshot_stream_remaining(&a.s, &out), ZARN_ENODATA);
  a.s.read_pos = a.s.data - 1;
  EXPECT_EQ(snapshot_stream_read(&a.s, buf, 0), ZARN_ENODATA);
  a.s.read_pos = nullptr;
  EXPECT_EQ(snapshot_stream_read(&a.s, buf, 0), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_remaining(&a.s, &out), ZARN_EINVAL);
  snapshot_stream_rewind_read(&a.s);
  EXPECT_EQ(snapshot_stream_remaining(&a.s, &out), 0);
  EXPECT_EQ(out, 4u);
}

TEST(SnapshotStream, ClearRestartAndRelease) {
  Fakes f;
  Stream a(16);
  fill(&a.s, 6);
  uint32_t id = 0;
  ASSERT_EQ(snapshot_stream_add_script_ref(&a.s, &f.funcs[0], &id), 0);
  ASSERT_EQ(snapshot_stream_add_world_ref(&a.s, &f.blocks[0], &id), 0);
  a.s.tick = 60;
  a.s.aux = 5;
  a.s.keyframe = 1;
  a.s.marks[2] = 3;
  a.s.content = SNAPSHOT_CONTENT_MODULE;
  a.s.legacy_mark = 1;
  uint8_t* data = a.s.data;
  ASSERT_EQ(snapshot_stream_clear(&a.s), 0);
  EXPECT_EQ(a.s.data, data);
  EXPECT_EQ(a.s.capacity, 16u);
  EXPECT_EQ(a.s.write_pos, nullptr);
  EXPECT_EQ(a.s.read_pos, nullptr);
  EXPECT_EQ(a.s.used, 0u);
  EXPECT_EQ(a.s.tick, 0);
  EXPECT_EQ(a.s.aux, UINT32_MAX);
  EXPECT_EQ(a.s.marks[2], UINT32_MAX);
  EXPECT_EQ(a.s.keyframe, 0u);
  EXPECT_EQ(a.s.content, 0);
  EXPECT_EQ(a.s.legacy_mark, 0u);
  EXPECT_EQ(a.s.scripts.refs, nullptr);
  EXPECT_EQ(f.funcs[0].references, 1u);
  EXPECT_EQ(f.blocks[0].refs, 1u);
  // Cleared: no writing until restart; the read cursor stays where it was (null).
  uint8_t b = 1;
  EXPECT_EQ(snapshot_stream_write(&a.s, &b, 1), ZARN_EINVAL);
  ASSERT_EQ(snapshot_stream_restart(&a.s), 0);
  EXPECT_EQ(a.s.read_pos, nullptr);
  EXPECT_EQ(snapshot_stream_write(&a.s, &b, 1), 0);
  SnapshotStream none;
  snapshot_stream_init(&none);
  EXPECT_EQ(snapshot_stream_restart(&none), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_restart(nullptr), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_clear(nullptr), ZARN_EINVAL);
  // Restart releases the references and the legacy mark, keeps the read cursor.
  ASSERT_EQ(snapshot_stream_add_script_ref(&a.s, &f.funcs[1], &id), 0);
  EXPECT_EQ(f.funcs[1].references, 2u);
  a.s.legacy_mark = 1;
  snapshot_stream_rewind_read(&a.s);
  uint8_t* read = a.s.read_pos;
  ASSERT_EQ(snapshot_stream_restart(&a.s), 0);
  EXPECT_EQ(f.funcs[1].references, 1u);
  EXPECT_EQ(a.s.legacy_mark, 0u);
  EXPECT_EQ(a.s.read_pos, read);
  EXPECT_EQ(a.s.used, 0u);
  // Bad tables are 104 for clear, restart and release; restart tests 104 before 132.
  a.s.worlds.capacity = 4;  // without an array
  EXPECT_EQ(snapshot_stream_clear(&a.s), ZARN_EBADMSG);
  uint64_t capacity = a.s.capacity;
  a.s.capacity = UINT64_MAX;
  EXPECT_EQ(snapshot_stream_restart(&a.s), ZARN_EBADMSG);
  a.s.worlds.capacity = 0;
  EXPECT_EQ(snapshot_stream_restart(&a.s), ZARN_EOVERFLOW);
  a.s.capacity = capacity;
  a.s.scripts.capacity = 1ull << 61;
  EXPECT_EQ(snapshot_stream_release(&a.s), ZARN_EBADMSG);
  a.s.scripts.capacity = 0;
  // Release keeps the list links and the metadata, and frees the owned buffer.
  SnapshotStream link;
  snapshot_stream_init(&link);
  a.s.next = &link;
  a.s.tick = 90;
  a.s.aux = 4;
  a.s.owner = &link;
  ASSERT_EQ(snapshot_stream_add_world_ref(&a.s, &f.blocks[1], &id), 0);
  ASSERT_EQ(snapshot_stream_release(&a.s), 0);
  EXPECT_EQ(a.s.next, &link);
  EXPECT_EQ(a.s.tick, 90);
  EXPECT_EQ(a.s.aux, 4u);
  EXPECT_EQ(a.s.owner, nullptr);
  EXPECT_EQ(a.s.data, nullptr);
  EXPECT_EQ(a.s.format, 0u);
  EXPECT_EQ(f.blocks[1].refs, 1u);
  EXPECT_EQ(snapshot_stream_release(nullptr), ZARN_EINVAL);
  a.s.next = nullptr;
}

// An external buffer (a view's) is never freed by its stream.
TEST(SnapshotStream, ReleaseKeepsAnExternalBuffer) {
  uint8_t outside[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SnapshotStream s;
  snapshot_stream_init(&s);
  s.data = s.read_pos = outside;
  s.capacity = s.used = 8;
  s.external = 1;
  s.format = SNAPSHOT_FORMAT_CURRENT;
  ASSERT_EQ(snapshot_stream_release(&s), 0);  // the sanitizer catches a free of the stack
  EXPECT_EQ(s.external, 0u);
  EXPECT_EQ(outside[7], 8);
}

TEST(SnapshotStream, ReferenceTables) {
  Fakes f;
  {
    Stream a(16);
    uint32_t id = 0;
    // Dense, 1-based, first-use order in each table; a repeat answers its id, retained once.
    ASSERT_EQ(snapshot_stream_add_script_ref(&a.s, &f.funcs[2], &id), 0);
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(snapshot_stream_add_world_ref(&a.s, &f.blocks[1], &id), 0);
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(snapshot_stream_add_script_ref(&a.s, &f.funcs[0], &id), 0);
    EXPECT_EQ(id, 2u);
    ASSERT_EQ(snapshot_stream_add_script_ref(&a.s, &f.funcs[2], &id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(f.funcs[2].references, 2u);
    ASSERT_EQ(snapshot_stream_add_world_ref(&a.s, &f.blocks[0], &id), 0);
    EXPECT_EQ(id, 2u);
    ASSERT_EQ(snapshot_stream_add_world_ref(&a.s, &f.blocks[1], &id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(f.blocks[1].refs, 2u);
    ScriptFuncRef* got = nullptr;
    ASSERT_EQ(snapshot_stream_get_script_ref(&a.s, 2, &got), 0);
    EXPECT_EQ(got, &f.funcs[0]);
    EXPECT_EQ(snapshot_stream_get_script_ref(&a.s, 0, &got), ZARN_ENODATA);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(snapshot_stream_get_script_ref(&a.s, 3, &got), ZARN_ENODATA);
    WorldDataBlock* block = nullptr;
    ASSERT_EQ(snapshot_stream_get_world_ref(&a.s, 2, &block), 0);
    EXPECT_EQ(block, &f.blocks[0]);
    EXPECT_EQ(snapshot_stream_get_world_ref(&a.s, 0, &block), ZARN_ENODATA);
    EXPECT_EQ(snapshot_stream_get_world_ref(&a.s, 3, &block), ZARN_ENODATA);
    // A view answers from its parent's table; it cannot add to it.
    fill(&a.s, 4);
    SnapshotStream v;
    snapshot_stream_init(&v);
    ASSERT_EQ(snapshot_stream_borrow(&v, &a.s, a.s.data, 4), 0);
    ASSERT_EQ(snapshot_stream_get_script_ref(&v, 1, &got), 0);
    EXPECT_EQ(got, &f.funcs[2]);
    ASSERT_EQ(snapshot_stream_get_world_ref(&v, 2, &block), 0);
    EXPECT_EQ(block, &f.blocks[0]);
    EXPECT_EQ(snapshot_stream_add_script_ref(&v, &f.funcs[3], &id), ZARN_EBUSY);
    EXPECT_EQ(snapshot_stream_add_script_ref(&a.s, &f.funcs[3], &id), ZARN_EBUSY);
    EXPECT_EQ(snapshot_stream_add_world_ref(&a.s, &f.blocks[2], &id), ZARN_EBUSY);
    ASSERT_EQ(snapshot_stream_release(&v), 0);
    // An empty entry is 120.
    a.s.scripts.refs[1] = nullptr;
    EXPECT_EQ(snapshot_stream_get_script_ref(&a.s, 2, &got), ZARN_ENODATA);
    a.s.scripts.refs[1] = &f.funcs[0];
  }
  // Release returned every reference.
  for (const ScriptFuncRef& r : f.funcs) EXPECT_EQ(r.references, 1u);
  for (const WorldDataBlock& b : f.blocks) EXPECT_EQ(b.refs, 1u);
}

TEST(SnapshotStream, ReferenceErrors) {
  Fakes f;
  Stream a(16);
  Stream none(0);
  uint32_t id = 0;
  ScriptFuncRef bare = {};
  bare.references = 1;
  EXPECT_EQ(snapshot_stream_add_script_ref(nullptr, &f.funcs[0], &id), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_add_script_ref(&a.s, nullptr, &id), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_add_script_ref(&a.s, &f.funcs[0], nullptr), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_add_script_ref(&none.s, &f.funcs[0], &id), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_add_script_ref(&a.s, &bare, &id), ZARN_EINVAL);
  a.s.format = SNAPSHOT_FORMAT_LEGACY;
  EXPECT_EQ(snapshot_stream_add_script_ref(&a.s, &f.funcs[0], &id), ZARN_EINVAL);
  ScriptFuncRef* got = &bare;
  EXPECT_EQ(snapshot_stream_get_script_ref(&a.s, 1, &got), ZARN_EINVAL);
  a.s.format = SNAPSHOT_FORMAT_CURRENT;
  EXPECT_EQ(snapshot_stream_get_script_ref(nullptr, 1, &got), ZARN_EINVAL);
  EXPECT_EQ(snapshot_stream_get_script_ref(&a.s, 1, nullptr), ZARN_EINVAL);
  // Damaged tables: 104 for add, lookup and the check.
  a.s.worlds.count = 2;
  EXPECT_EQ(snapshot_stream_add_script_ref(&a.s, &f.funcs[0], &id), ZARN_EBADMSG);
  EXPECT_EQ(snapshot_stream_get_world_ref(&a.s, 1, nullptr), ZARN_EINVAL);
  WorldDataBlock* block = nullptr;
  EXPECT_EQ(snapshot_stream_get_world_ref(&a.s, 1, &block), ZARN_EBADMSG);
  EXPECT_EQ(snapshot_stream_check_refs(&a.s), ZARN_EBADMSG);
  a.s.worlds.count = 0;
  EXPECT_EQ(snapshot_stream_check_refs(&a.s), 0);
  // A funcref at its counter's maximum is 132, and the table stays as it was.
  f.funcs[1].references = UINT64_MAX;
  EXPECT_EQ(snapshot_stream_add_script_ref(&a.s, &f.funcs[1], &id), ZARN_EOVERFLOW);
  EXPECT_EQ(a.s.scripts.count, 0u);
  EXPECT_EQ(a.s.scripts.refs, nullptr);
  EXPECT_EQ(a.s.scripts.capacity, 0u);
  f.funcs[1].references = 1;
  // World blocks must be loaded volumes with entries; a refused retain appends nothing.
  WorldDataBlock bad = f.blocks[2];
  bad.loaded = 0;
  EXPECT_EQ(snapshot_stream_add_world_ref(&a.s, &bad, &id), ZARN_EINVAL);
  bad = f.blocks[2];
  bad.type = WORLD_BLOCK_MESHES;
  EXPECT_EQ(snapshot_stream_add_world_ref(&a.s, &bad, &id), ZARN_EINVAL);
  bad = f.blocks[2];
  bad.count = 0;
  EXPECT_EQ(snapshot_stream_add_world_ref(&a.s, &bad, &id), ZARN_EINVAL);
  bad = f.blocks[2];
  bad.refs = UINT64_MAX;
  EXPECT_EQ(snapshot_stream_add_world_ref(&a.s, &bad, &id), ZARN_EOVERFLOW);
  EXPECT_EQ(a.s.worlds.count, 0u);
  EXPECT_EQ(a.s.worlds.refs, nullptr);
  // A lookup through a view of a legacy stream is refused by the answering stream.
  fill(&a.s, 2);
  SnapshotStream v;
  snapshot_stream_init(&v);
  ASSERT_EQ(snapshot_stream_borrow(&v, &a.s, a.s.data, 2), 0);
  a.s.format = SNAPSHOT_FORMAT_LEGACY;
  EXPECT_EQ(snapshot_stream_get_script_ref(&v, 1, &got), ZARN_EINVAL);
  a.s.format = SNAPSHOT_FORMAT_CURRENT;
  EXPECT_EQ(snapshot_stream_get_script_ref(&v, 1, &got), ZARN_ENODATA);
  ASSERT_EQ(snapshot_stream_release(&v), 0);
}

// Growth: 8 entries, then twice as many; ids stay dense across a growth.
TEST(SnapshotStream, TableGrowth) {
  static ScriptPrototype prototypes[20] = {};
  static ScriptFuncRef refs[20] = {};
  Stream a(8);
  for (uint32_t i = 0; i < 20; ++i) {
    refs[i].references = 1;
    refs[i].prototype = &prototypes[i];
    uint32_t id = 0;
    ASSERT_EQ(snapshot_stream_add_script_ref(&a.s, &refs[i], &id), 0);
    EXPECT_EQ(id, i + 1);
    EXPECT_EQ(a.s.scripts.capacity, i < 8 ? 8u : i < 16 ? 16u : 32u);
  }
  ScriptFuncRef* got = nullptr;
  ASSERT_EQ(snapshot_stream_get_script_ref(&a.s, 9, &got), 0);
  EXPECT_EQ(got, &refs[8]);
  snapshot_stream_drop_refs(&a.s);
  EXPECT_EQ(a.s.scripts.count, 0u);
  EXPECT_EQ(a.s.scripts.capacity, 0u);
  for (const ScriptFuncRef& r : refs) EXPECT_EQ(r.references, 1u);
}

TEST(SnapshotList, PushUnlinkPopAndFind) {
  SnapshotStream s[4];
  SnapshotList list;
  snapshot_list_init(&list);
  EXPECT_EQ(snapshot_list_pop_front(&list), nullptr);
  EXPECT_EQ(snapshot_list_pop_front(nullptr), nullptr);
  EXPECT_EQ(snapshot_list_find_tick(&list.head, 5), nullptr);
  EXPECT_EQ(snapshot_list_find_tick(nullptr, 5), nullptr);
  const int32_t ticks[3] = {0, 60, 120};
  for (int i = 0; i < 3; ++i) {
    snapshot_stream_init(&s[i]);
    s[i].tick = ticks[i];
    snapshot_list_push_back(&list, &s[i]);
  }
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(list.head, &s[0]);
  EXPECT_EQ(list.tail, &s[2]);
  EXPECT_EQ(s[1].prev, &s[0]);
  struct Case {
    int32_t tick;
    int expect;
  };
  const Case cases[] = {{0, 0}, {30, 0}, {60, 1}, {90, 1}, {120, 2}, {500, 2}, {-5, 2}};
  for (const Case& c : cases) EXPECT_EQ(snapshot_list_find_tick(&list.head, c.tick), &s[c.expect]) << c.tick;
  snapshot_list_unlink(&list, &s[1]);
  EXPECT_EQ(list.count, 2u);
  EXPECT_EQ(s[0].next, &s[2]);
  EXPECT_EQ(s[2].prev, &s[0]);
  EXPECT_EQ(s[1].next, nullptr);
  EXPECT_EQ(s[1].prev, nullptr);
  snapshot_list_unlink(&list, &s[2]);
  EXPECT_EQ(list.tail, &s[0]);
  EXPECT_EQ(s[0].next, nullptr);
  EXPECT_EQ(snapshot_list_pop_front(&list), &s[0]);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.count, 0u);
}

struct Ring {
  SnapshotRing r;
  Ring() { snapshot_ring_init(&r); }
  ~Ring() {
    for (SnapshotStream& s : r.slots) {
      s.borrows = 0;
      s.parent = nullptr;
    }
    snapshot_ring_release(&r);
  }
};

TEST(SnapshotRing, AllocResetAndRelease) {
  Ring ring;
  SnapshotRing* r = &ring.r;
  EXPECT_EQ(snapshot_ring_alloc(nullptr), ZARN_EINVAL);
  // Slot count 0: reset only empties the lists.
  SnapshotStream loose;
  snapshot_stream_init(&loose);
  snapshot_list_push_back(&r->captured, &r->slots[3]);
  snapshot_list_push_back(&r->free_list, &loose);
  ASSERT_EQ(snapshot_ring_reset(r), 0);
  EXPECT_EQ(r->captured.count, 0u);
  EXPECT_EQ(r->free_list.count, 0u);
  EXPECT_EQ(r->free_list.head, nullptr);
  EXPECT_EQ(r->slots[3].data, nullptr);

  ASSERT_EQ(snapshot_ring_alloc(r), 0);
  EXPECT_EQ(r->slot_count, 10u);
  EXPECT_EQ(r->slot_size, 81920u);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_EQ(r->slots[i].data != nullptr, i < 10) << i;
    if (i < 10) {
      EXPECT_EQ(r->slots[i].capacity, 81920u);
    }
  }
  EXPECT_EQ(snapshot_ring_alloc(r), ZARN_EBUSY);
  // Reset: every slot in use is cleared and the ten go to the free list in order.
  fill(&r->slots[2], 10);
  r->slots[2].tick = 60;
  snapshot_list_push_back(&r->captured, &r->slots[2]);
  ASSERT_EQ(snapshot_ring_reset(r), 0);
  EXPECT_EQ(r->captured.count, 0u);
  EXPECT_EQ(r->free_list.count, 10u);
  SnapshotStream* n = r->free_list.head;
  for (uint32_t i = 0; i < 10; ++i, n = n->next) ASSERT_EQ(n, &r->slots[i]);
  EXPECT_EQ(r->slots[2].used, 0u);
  EXPECT_EQ(r->slots[2].tick, 0);
  EXPECT_EQ(r->slots[2].write_pos, nullptr);
  EXPECT_NE(r->slots[2].data, nullptr);

  // Idle checks: a view of slot 4 makes the ring busy except for that view.
  ASSERT_EQ(snapshot_stream_restart(&r->slots[4]), 0);
  fill(&r->slots[4], 8);
  SnapshotStream v;
  snapshot_stream_init(&v);
  ASSERT_EQ(snapshot_stream_borrow(&v, &r->slots[4], r->slots[4].data, 8), 0);
  EXPECT_EQ(snapshot_ring_check_idle(r), ZARN_EBUSY);
  EXPECT_EQ(snapshot_ring_check_idle_except(r, &v), 0);
  EXPECT_EQ(snapshot_ring_check_idle_except(r, &loose), ZARN_EBUSY);
  EXPECT_EQ(snapshot_ring_check_idle_except(r, nullptr), ZARN_EINVAL);
  EXPECT_EQ(snapshot_ring_reset(r), ZARN_EBUSY);
  EXPECT_EQ(snapshot_ring_release(r), ZARN_EBUSY);
  r->slots[4].borrows = 2;
  EXPECT_EQ(snapshot_ring_check_idle_except(r, &v), ZARN_EBUSY);
  r->slots[4].borrows = 1;
  ASSERT_EQ(snapshot_stream_release(&v), 0);
  EXPECT_EQ(snapshot_ring_check_idle(r), 0);
  EXPECT_EQ(snapshot_ring_check_idle(nullptr), ZARN_EINVAL);
  // 34 before 16 before 104.
  r->slots[12].scripts.count = 3;
  EXPECT_EQ(snapshot_ring_check_idle(r), ZARN_EBADMSG);
  r->slots[12].parent = &loose;
  EXPECT_EQ(snapshot_ring_check_idle(r), ZARN_EBUSY);
  EXPECT_EQ(snapshot_ring_reset(r), ZARN_EBUSY);
  r->slot_count = 17;
  EXPECT_EQ(snapshot_ring_check_idle(r), ZARN_ERANGE);
  EXPECT_EQ(snapshot_ring_reset(r), ZARN_ERANGE);
  EXPECT_EQ(snapshot_ring_release(r), ZARN_ERANGE);
  r->slot_count = 10;
  r->slots[12].parent = nullptr;
  EXPECT_EQ(snapshot_ring_release(r), ZARN_EBADMSG);
  r->slots[12].scripts.count = 0;
  // Release frees every slot and zeroes the counters.
  snapshot_list_push_back(&r->captured, &r->slots[1]);
  ASSERT_EQ(snapshot_ring_release(r), 0);
  EXPECT_EQ(r->slot_count, 0u);
  EXPECT_EQ(r->slot_size, 0u);
  EXPECT_EQ(r->free_list.count, 0u);
  EXPECT_EQ(r->captured.head, nullptr);
  for (const SnapshotStream& s : r->slots) EXPECT_EQ(s.data, nullptr);
  EXPECT_EQ(r->slots[1].next, nullptr);
  // A released ring can be allocated again.
  ASSERT_EQ(snapshot_ring_alloc(r), 0);
}

}  // namespace
