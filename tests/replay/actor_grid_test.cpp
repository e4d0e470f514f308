// The actor grid's block codec: ZARNWT01 and ZARNWT02 round trips, the row and path rules,
// and the refusals of damaged, foreign and inconsistent blocks.
#include <gtest/gtest.h>
#include <string.h>

#include <utility>
#include <vector>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/actor_grid.h"

namespace {

// The identity every grid here is built with; decode compares against it unless a test passes
// another.
const CaptureIdentity kId = {5, 700, 42, 123456789, 9, 3};

// Rows and paths keep floats as raw 32-bit patterns, so values can be compared exactly and NaN can
// be put in.
uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Rows of the kinds that carry something of their own, owned by the fixture.
struct Rows {
  // The rows point into path and the three vectors of this same object. Copying a Rows, or
  // resizing those vectors after construction, would leave the pointers aimed at the wrong
  // storage.
  std::vector<ActorGridRow> rows;
  GridPathState path = {};
  std::vector<uint32_t> four, five, twenty;
  Rows() {
    // A valid combination under the path rules: flag 5 allows the rest, and flags 0 and 1 need
    // each other here because flag 4 is clear.
    path.flags[5] = 1;
    path.flags[2] = 1;
    path.flags[0] = 1;
    path.flags[1] = 1;
    // All 16 and 17 pairs are filled below, but only the first 2 and 3 count, so five pairs reach
    // the block.
    path.count_a = 2;
    path.count_b = 3;
    for (uint32_t i = 0; i < 16; ++i) path.pairs_a[i][0] = path.pairs_a[i][1] = bits(1.5f * (float)i);
    for (uint32_t i = 0; i < 17; ++i) path.pairs_b[i][0] = path.pairs_b[i][1] = bits(-2.0f * (float)i);
    // The number of extras depends on the class: two for class 4, five per node for class 5 (2
    // nodes, 10 values) and four per node for class 20 (3 nodes, 12 values).
    four = {bits(0.0f), bits(3.0f)};
    five.assign(5 * 2, bits(0.25f));
    twenty.assign(4 * 3, bits(7.0f));
    ActorGridRow r = {};
    r.bucket = 1;
    r.klass = 0;
    r.id = 11;
    r.bound = 1;
    r.object = 0x01000004;
    r.controller = 2;
    r.controller_value = 1;
    rows.push_back(r);
    r = {1, 2, 12, 1, 0x01000005, 7, 0, 0, 0, 0, &path, nullptr};
    rows.push_back(r);
    // The one unbound row; its object must be 0.
    r = {1, 4, 13, 0, 0, 0, 0, ACTOR_GRID_RATE, ACTOR_GRID_RATE, 0, nullptr, four.data()};
    rows.push_back(r);
    r = {1, 5, 14, 1, 0x01000006, 0, 0, ACTOR_GRID_RATE, 0, 2, nullptr, five.data()};
    rows.push_back(r);
    r = {1, 20, 15, 1, 0x01000007, 0, 0, ACTOR_GRID_RATE, 0, 3, nullptr, twenty.data()};
    rows.push_back(r);
    // Bucket 8 rows come after those of bucket 1, an order the check enforces.
    r = {8, 6, 16, 1, 0x02000001, 0, 0, 0, 0, 0, nullptr, nullptr};
    rows.push_back(r);
  }
  // The grid borrows this object's rows, so it must not go to actor_grid_free, which is for
  // decoded grids.
  ActorGrid grid() {
    ActorGrid g = {};
    g.identity = kId;
    g.counters[0] = 100;
    g.counters[1] = 200;
    g.row_count = (uint32_t)rows.size();
    g.rows = rows.empty() ? nullptr : rows.data();
    return g;
  }
};

// The smallest bucket block: no references, two empty inventory records.
std::vector<uint8_t> empty_bucket_block() {
  // 40 bytes: magic, total size at 8, reference count 0 at 12, inventory length 16 at 16, the
  // zeroed inventory from 20, and the checksum of the first 36 bytes at 36.
  std::vector<uint8_t> b(40, 0);
  memcpy(b.data(), "ZARNAB01", 8);
  store_le32(b.data() + 8, 40);
  store_le32(b.data() + 16, 16);
  store_le32(b.data() + 36, grid_fnv1a(b.data(), 36));
  return b;
}

// Writes under the grid's own identity, so an identity mismatch cannot be the cause of a failure.
// The writer's buffer belongs to the caller and is released with free once copied.
std::vector<uint8_t> encode(const ActorGrid& g) {
  uint8_t* out = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(world_grid_block_write(&g, &g.identity, &out, &size), 0);
  std::vector<uint8_t> v(out, out + size);
  free(out);
  return v;
}

int decode(const std::vector<uint8_t>& b, ActorGrid* g, const CaptureIdentity& ref = kId) {
  return world_grid_block_read(b.data(), b.size(), &ref, g);
}

// Recomputes the trailing checksum over everything before it. It has to be the last edit to a
// block; without it the reader stops at the checksum and never reaches the rule under test.
void reseal(std::vector<uint8_t>& b) { store_le32(b.data() + b.size() - 4, grid_fnv1a(b.data(), b.size() - 4)); }

TEST(ActorGrid, EmptyBlocksHaveTheirFixedSizesAndRoundTrip) {
  Rows none;
  none.rows.clear();
  ActorGrid g = none.grid();
  std::vector<uint8_t> one = encode(g);
  // 64 bytes of header and 4 of checksum. The two counters sit at 56 and 60, and rows would start
  // at 64.
  ASSERT_EQ(one.size(), 68u);
  EXPECT_EQ(memcmp(one.data(), "ZARNWT01", 8), 0);
  EXPECT_EQ(load_le32(one.data() + 56), 100u);
  ActorGrid back = {};
  ASSERT_EQ(decode(one, &back), 0);
  EXPECT_EQ(back.row_count, 0u);
  EXPECT_EQ(back.block, nullptr);
  EXPECT_EQ(back.counters[1], 200u);
  actor_grid_free(&back);

  std::vector<uint8_t> block = empty_bucket_block();
  g.block = block.data();
  g.block_size = (uint32_t)block.size();
  std::vector<uint8_t> two = encode(g);
  EXPECT_EQ(two.size(), 68u + 40u);
  EXPECT_EQ(memcmp(two.data(), "ZARNWT02", 8), 0);
  // Reuses the grid just freed. That works only because freeing leaves it empty: decode refuses a
  // grid that still holds something.
  ASSERT_EQ(decode(two, &back), 0);
  ASSERT_EQ(back.block_size, 40u);
  EXPECT_EQ(memcmp(back.block, block.data(), 40), 0);
  EXPECT_EQ(encode(back), two);
  actor_grid_free(&back);
  EXPECT_EQ(back.block, nullptr);
}

TEST(ActorGrid, RowsOfEveryShapeRoundTripByteForByte) {
  Rows r;
  ActorGrid g = r.grid();
  std::vector<uint8_t> b = encode(g);
  // 68, six fixed rows, the path (4 + 5 pairs), 2 + 10 + 12 extras.
  EXPECT_EQ(b.size(), 68u + 6 * 20 + 4 + 5 * 8 + 4 * (2 + 10 + 12));
  // The first word of a row packs bucket, class and controller into a byte each, then bound in bit
  // 24 and the controller value in bit 25. Row 0 gives 0x03020001.
  EXPECT_EQ(load_le32(b.data() + 64), 1u | 0u << 8 | 2u << 16 | 1u << 24 | 1u << 25);
  EXPECT_EQ(load_le32(b.data() + 64 + 16), 0u);
  // Each row is followed directly by its own path or extras. Row 0 takes 20 bytes and row 1 takes
  // 64 (20 fixed, 4 of path header, 40 of pairs), so this is the rate word of the third row, with
  // one rate in each half.
  EXPECT_EQ(load_le32(b.data() + 64 + 20 + 64 + 16), (uint32_t)ACTOR_GRID_RATE << 16 | ACTOR_GRID_RATE);
  ActorGrid back = {};
  ASSERT_EQ(decode(b, &back), 0);
  ASSERT_EQ(back.row_count, 6u);
  ASSERT_NE(back.rows[1].path, nullptr);
  EXPECT_EQ(back.rows[1].path->count_b, 3u);
  EXPECT_EQ(back.rows[1].path->pairs_b[2][0], bits(-4.0f));
  EXPECT_EQ(back.rows[2].rate2, (uint32_t)ACTOR_GRID_RATE);
  EXPECT_EQ(back.rows[2].rate, (uint32_t)ACTOR_GRID_RATE);
  // The last of the ten extras of the class 5 row, so the whole array came back.
  EXPECT_EQ(back.rows[3].extras[9], bits(0.25f));
  EXPECT_EQ(back.rows[5].bucket, 8u);
  EXPECT_EQ(encode(back), b);
  // Another capture is refused.
  ActorGrid other = {};
  CaptureIdentity moved = kId;
  moved.tick += 1;
  EXPECT_EQ(decode(b, &other, moved), ZARN_NOT_NOW);
  EXPECT_EQ(other.rows, nullptr);
  // A grid that is not empty is not overwritten.
  EXPECT_EQ(decode(b, &back), ZARN_EINVAL);
  actor_grid_free(&back);
}

TEST(ActorGrid, DamagedBlocksAreRefused) {
  Rows r;
  ActorGrid g = r.grid();
  const std::vector<uint8_t> good = encode(g);
  // Flips one bit in each byte before the checksum without resealing. Even a damaged magic or size
  // must answer EBADMSG, so the checksum has to be judged before the fields.
  for (size_t i = 0; i + 4 < good.size(); ++i) {
    std::vector<uint8_t> b = good;
    b[i] ^= 0x10;
    ActorGrid back = {};
    EXPECT_EQ(decode(b, &back), ZARN_EBADMSG) << i;
    EXPECT_EQ(back.rows, nullptr);
  }
  for (long delta : {-1L, 1L}) {
    std::vector<uint8_t> b = good;
    b.resize(b.size() + delta);
    // The stored size and checksum are made to agree with the new length, leaving only the rows
    // that no longer fill the block exactly.
    store_le32(b.data() + 8, (uint32_t)b.size());
    reseal(b);
    ActorGrid back = {};
    EXPECT_EQ(decode(b, &back), ZARN_EILSEQ) << delta;
  }
  struct Patch {
    size_t at;
    uint32_t value;
    int rc;
  } patches[] = {
      {64, load_le32(good.data() + 64) | 1u << 26, ZARN_EILSEQ},  // row word bit 26
      {64 + 20 + 4, 9u, 0},                                       // only an id: still a grid
      {12, 7u, ZARN_EILSEQ},                                      // more rows than the bytes hold
      {12, ACTOR_GRID_ROWS_MAX + 1, ZARN_EILSEQ},
      {16, 0u, ZARN_EINVAL},  // no epoch
  };
  // Resealed, so the outcome comes from the patched field alone. The grid is freed after accepted
  // and refused blocks alike.
  for (const Patch& p : patches) {
    std::vector<uint8_t> b = good;
    store_le32(b.data() + p.at, p.value);
    reseal(b);
    ActorGrid back = {};
    EXPECT_EQ(decode(b, &back), p.rc) << p.at;
    actor_grid_free(&back);
  }
  // A path header with a reserved flag bit, and a pair count beyond its list.
  const size_t path_at = 64 + 2 * 20;
  // The second header has flag 5 set and a B count of 18, one more than the 17 pairs a path can
  // hold.
  for (uint32_t head : {load_le32(good.data() + path_at) | 1u << 6, 18u << 16 | 1u << 5}) {
    std::vector<uint8_t> b = good;
    store_le32(b.data() + path_at, head);
    reseal(b);
    ActorGrid back = {};
    EXPECT_EQ(decode(b, &back), ZARN_EILSEQ) << head;
  }
  // A ZARNWT01 magic over a block that carries bytes after its rows.
  std::vector<uint8_t> block = empty_bucket_block();
  g.block = block.data();
  g.block_size = (uint32_t)block.size();
  std::vector<uint8_t> b = encode(g);
  // Turns the ZARNWT02 magic into ZARNWT01, which has no place for a bucket block.
  b[7] = '1';
  reseal(b);
  ActorGrid back = {};
  EXPECT_EQ(decode(b, &back), ZARN_EILSEQ);
}

TEST(ActorGrid, TwoRowsWithOneBucketAndIdAreADuplicate) {
  Rows r;
  // Rows 0 and 3 are both in bucket 1, so they now share bucket and id without being neighbours.
  r.rows[3].id = r.rows[0].id;
  ActorGrid g = r.grid();
  uint64_t size = 0;
  EXPECT_EQ(actor_grid_check(&g, &kId, &size), ZARN_EEXIST);
  uint8_t* out = nullptr;
  uint32_t n = 0;
  // The writer applies the same check first and hands out no buffer when it fails.
  EXPECT_EQ(world_grid_block_write(&g, &kId, &out, &n), ZARN_EEXIST);
  EXPECT_EQ(out, nullptr);
  // The same id in the other bucket is another actor.
  r.rows[3].id = 14;
  r.rows[5].id = r.rows[0].id;
  g = r.grid();
  EXPECT_EQ(actor_grid_check(&g, &kId, &size), 0);
  // Bucket 8 before bucket 1 is out of order.
  std::swap(r.rows[4], r.rows[5]);
  g = r.grid();
  EXPECT_EQ(actor_grid_check(&g, &kId, &size), ZARN_EILSEQ);
}

TEST(ActorGrid, RowRules) {
  Rows r;
  struct Case {
    const char* what;
    size_t row;
    // Each edit breaks a rule on a copy of a valid fixture row. It may change the row's own fields
    // only, as the copy still shares its path and extras with the fixture.
    void (*edit)(ActorGridRow*);
  } cases[] = {
      {"class 6 in bucket 1", 0, [](ActorGridRow* x) { x->klass = 6; }},
      {"class 12", 0, [](ActorGridRow* x) { x->klass = 12; }},
      {"class 23", 0, [](ActorGridRow* x) { x->klass = 23; }},
      {"class 0 in bucket 8", 0, [](ActorGridRow* x) { x->bucket = 8; }},
      {"unbound with an object", 0, [](ActorGridRow* x) { x->bound = 0; }},
      {"bound 2", 0, [](ActorGridRow* x) { x->bound = 2; }},
      {"unbound class 6", 5, [](ActorGridRow* x) { x->bound = 0, x->object = 0; }},
      {"controller 8", 0, [](ActorGridRow* x) { x->controller = 8; }},
      {"value without controller", 0, [](ActorGridRow* x) { x->controller = 0; }},
      {"value 2", 0, [](ActorGridRow* x) { x->controller_value = 2; }},
      {"controller on class 5", 3, [](ActorGridRow* x) { x->controller = 1; }},
      {"rate 60", 2, [](ActorGridRow* x) { x->rate = 60; }},
      {"rate2 off class 4", 3, [](ActorGridRow* x) { x->rate2 = ACTOR_GRID_RATE; }},
      {"rate without extras", 0, [](ActorGridRow* x) { x->rate = ACTOR_GRID_RATE; }},
      {"nodes on class 0", 0, [](ActorGridRow* x) { x->nodes = 1; }},
      {"class 5 without nodes", 3, [](ActorGridRow* x) { x->nodes = 0; }},
      {"class 20 with 2 nodes", 4, [](ActorGridRow* x) { x->nodes = 2; }},
      {"too many nodes", 3, [](ActorGridRow* x) { x->nodes = ACTOR_GRID_NODES_MAX + 1; }},
      {"extras without rate", 3, [](ActorGridRow* x) { x->rate = 0; }},
      {"class 2 without path", 1, [](ActorGridRow* x) { x->path = nullptr; }},
      {"class 4 with a path", 2, [](ActorGridRow* x) { static GridPathState p = {}; x->path = &p; }},
  };
  for (const Case& c : cases) {
    ActorGridRow row = r.rows[c.row];
    // The unedited row must pass first, so that the refusal below is due to the edit.
    ASSERT_EQ(actor_grid_row_check(&row), 0) << c.what;
    c.edit(&row);
    EXPECT_EQ(actor_grid_row_check(&row), ZARN_EILSEQ) << c.what;
  }
  // Class 4's second extra alone does not need a rate; its first does, and NaN never passes.
  ActorGridRow four = r.rows[2];
  // Passes with both rates 0 because the first extra is 0.0; the second, 3.0, is free of that
  // rule.
  four.rate = 0;
  four.rate2 = 0;
  EXPECT_EQ(actor_grid_row_check(&four), 0);
  // Changes what the row's extras pointer refers to, so the copy sees it as well.
  r.four[0] = bits(1.0f);
  EXPECT_EQ(actor_grid_row_check(&four), ZARN_EILSEQ);
  four.rate = ACTOR_GRID_RATE;
  r.four[1] = 0x7FC00000u;
  EXPECT_EQ(actor_grid_row_check(&four), ZARN_EILSEQ);
}

TEST(ActorGrid, PathStatesAreTheCombinationsThePathObjectMakes) {
  struct Case {
    // Flags are limited to 0 and 1, and the counts to 16 for A and 17 for B. In the accepted case
    // with three A pairs, flag 4 stands in for flag 1 both for flag 0 and for the count.
    uint8_t flags[6];
    uint8_t a, b;
    int rc;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0}, 0, 0, 0},
      {{0, 0, 0, 0, 0, 0}, 0, 1, ZARN_EILSEQ},  // flag 5 clear: nothing else
      {{0, 0, 0, 1, 0, 0}, 0, 0, ZARN_EILSEQ},
      {{0, 0, 0, 0, 0, 1}, 0, 4, 0},             // flag 5 without flag 2: B pairs only
      {{0, 0, 0, 0, 0, 1}, 1, 0, ZARN_EILSEQ},
      {{0, 0, 0, 1, 0, 1}, 0, 0, ZARN_EILSEQ},
      {{0, 1, 1, 0, 0, 1}, 0, 0, ZARN_EILSEQ},   // flag 1 needs flag 0
      {{1, 0, 1, 0, 0, 1}, 0, 0, ZARN_EILSEQ},   // flag 0 needs flag 1 or 4
      {{1, 0, 1, 0, 1, 1}, 3, 0, 0},
      {{0, 0, 1, 0, 0, 1}, 2, 0, ZARN_EILSEQ},   // count A needs flag 1 or 4
      {{0, 0, 1, 0, 1, 1}, 2, 0, 0},
      {{2, 0, 1, 0, 1, 1}, 0, 0, ZARN_EILSEQ},
      {{0, 0, 1, 0, 1, 1}, 17, 0, ZARN_EILSEQ},
      {{0, 0, 1, 0, 1, 1}, 0, 18, ZARN_EILSEQ},
  };
  for (const Case& c : cases) {
    GridPathState p = {};
    memcpy(p.flags, c.flags, 6);
    p.count_a = c.a;
    p.count_b = c.b;
    EXPECT_EQ(path_state_check(&p), c.rc) << (int)c.flags[0] << c.flags[1] << c.flags[2] << c.flags[3]
                                          << c.flags[4] << c.flags[5] << " " << (int)c.a << " " << (int)c.b;
  }
  GridPathState p = {};
  p.flags[5] = 1;
  p.count_b = 2;
  // Pair 1 lies within the count of 2, so its infinity is refused; pair 2 below lies outside it.
  p.pairs_b[1][1] = 0x7F800000u;  // infinity
  EXPECT_EQ(path_state_check(&p), ZARN_EILSEQ);
  p.pairs_b[1][1] = 0;
  p.pairs_b[2][0] = 0x7FC00000u;  // unused pairs are not looked at
  EXPECT_EQ(path_state_check(&p), 0);
}

TEST(ActorGrid, TheBucketBlockIsCheckedWithTheGrid) {
  Rows r;
  ActorGrid g = r.grid();
  std::vector<uint8_t> block = empty_bucket_block();
  g.block = block.data();
  g.block_size = (uint32_t)block.size();
  uint64_t size = 0;
  ASSERT_EQ(actor_grid_check(&g, &kId, &size), 0);
  // The check reports the size the encoded grid would have: the same grid without a bucket block,
  // plus its 40 bytes.
  EXPECT_EQ(size, (uint64_t)encode(r.grid()).size() + 40);
  g.block_size = 0;
  EXPECT_EQ(actor_grid_check(&g, &kId, &size), ZARN_EILSEQ);
  g.block_size = 40;
  // Byte 20 is the start of the inventory. The block's own checksum no longer fits, and that
  // failure is passed on by the grid's check.
  block[20] ^= 1;
  EXPECT_EQ(actor_grid_check(&g, &kId, &size), ZARN_EBADMSG);
  block[20] ^= 1;
  // One reference record of a world block: tag, length, 320 bytes of one element.
  std::vector<uint8_t> b(20 + 8 + 320 + 16 + 4, 0);
  memcpy(b.data(), "ZARNAB01", 8);
  store_le32(b.data() + 8, (uint32_t)b.size());
  // One reference: its tag at 20 stays 0, its length is at 24, and its data starts at 28 with a
  // word holding the element count in the upper half.
  store_le32(b.data() + 12, 1);
  store_le32(b.data() + 16, 16);
  store_le32(b.data() + 24, 320);
  store_le32(b.data() + 28, 3u | 1u << 16);
  reseal(b);
  // The last argument is the grid's row count, the upper limit for the number of references.
  EXPECT_EQ(actor_bucket_block_check_layout(b.data(), b.size(), 6), 0);
  EXPECT_EQ(actor_bucket_block_check_layout(b.data(), b.size(), 0), ZARN_EILSEQ);  // more references than rows
  store_le32(b.data() + 28, 3u | 2u << 16);  // two elements need 640 bytes
  reseal(b);
  EXPECT_EQ(actor_bucket_block_check_layout(b.data(), b.size(), 6), ZARN_EILSEQ);
  store_le32(b.data() + 28, 3u | 1u << 16);
  // The data would end at 28 + 324 = 352, leaving 12 bytes before the checksum where the inventory
  // needs 16.
  store_le32(b.data() + 24, 324);  // runs into the inventory
  reseal(b);
  EXPECT_EQ(actor_bucket_block_check_layout(b.data(), b.size(), 6), ZARN_EILSEQ);
}

}  // namespace
