// The octree's cell computations in native single precision against the strict helpers:
// same cells and extents bit for bit wherever the native form answers, nothing raised
// where it declines, and the public entries always equal to the strict ones.
#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "gfx/world/world_octree.h"
#include "host/float/x87.h"
#include "host/float/x87_env.h"
#include "tests/support/split_mix.h"

namespace {

float f32(uint32_t bits) { return x87_from_bits32(bits); }

// The environment of a game thread that has rounded before, as every frame has.
void game_thread_environment() {
  ASSERT_EQ(x87_environment_init(), 1);
  ASSERT_EQ(x87_raise_flags(X87_FLAG_INEXACT), 0);
}

struct Flags {
  uint32_t sw, mx;
};
Flags flags_now() { return {x87_read_status_word() & X87_FLAG_ALL, x87_read_mxcsr() & X87_FLAG_ALL}; }

// Values over every range the checks tell apart: ordinary world coordinates, tiny and huge
// magnitudes, the edges of the normal range, denormals, zeros, infinities and NaNs.
float coordinate(SplitMix64& r) {
  static const uint32_t kEdges[] = {
      0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u, 0x80800000u, 0x0C000000u,
      0x0C800000u, 0x0D000000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
      0x7F800001u, 0x4B800000u, 0xCB800000u, 0x4B7FFFFFu, 0x3E4CCCCDu, 0x45000000u, 0x4F000000u,
  };
  switch (r.below(8)) {
    case 0: return f32(kEdges[r.below(sizeof kEdges / sizeof kEdges[0])]);
    case 1: return f32((uint32_t)r.next());  // any bits: every exponent
    case 2: return (float)(int32_t)r.next() * f32(0x3A800000u);  // +-2^31 * 2^-10
    default: return (float)((int32_t)r.below(400000) - 200000) + (float)r.below(1024) / 1024.0f;
  }
}

float extent(SplitMix64& r) {
  switch (r.below(6)) {
    case 0: return 0.0f;
    case 1: return f32((uint32_t)r.next() & 0x7FFFFFFFu);
    case 2: return f32(0x0C800000u + r.below(1u << 24));  // around the coarse bound
    default: return (float)r.below(5000) / 8.0f;
  }
}

void random_box(SplitMix64& r, float b[8]) {
  for (int a = 0; a < 3; ++a) {
    b[a] = coordinate(r);
    b[4 + a] = r.below(4) == 0 ? coordinate(r) : b[a] + extent(r);
  }
  b[3] = b[7] = 1.0f;
}

struct BoxOutcome {
  int rc;
  OctreeCell cell;
};
BoxOutcome strict_cell(const float b[8]) {
  BoxOutcome o{0, {-1, -1, -1, -1}};
  o.rc = world_octree_box_cell_strict(b, &o.cell);
  return o;
}

struct BoxCheck {
  uint32_t taken = 0, declined = 0;
  // The native answer, where given, is the strict one; a declined call raised nothing; a
  // taken call raises nothing beyond inexact (what the strict form raises for it).
  void run(const float b[8], uint32_t n) {
    const BoxOutcome want = strict_cell(b);
    OctreeCell got = {-1, -1, -1, -1};
    const Flags before = flags_now();
    const int rc = world_octree_box_cell_native(b, &got);
    if (rc < 0) {
      ++declined;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, before.sw) << n;
      ASSERT_EQ(after.mx, before.mx) << n;
    } else {
      ++taken;
      ASSERT_EQ(rc, want.rc) << n << " " << b[0] << " " << b[4];
      if (rc == 1) {
        ASSERT_EQ(got.level, want.cell.level) << n;
        ASSERT_EQ(got.x, want.cell.x) << n;
        ASSERT_EQ(got.y, want.cell.y) << n;
        ASSERT_EQ(got.z, want.cell.z) << n;
      }
      game_thread_environment();
      ASSERT_EQ(world_octree_box_cell_native(b, &got), rc) << n;
      const Flags after = flags_now();
      ASSERT_EQ(after.sw, (uint32_t)X87_FLAG_INEXACT) << n;
      ASSERT_EQ(after.mx, (uint32_t)X87_FLAG_INEXACT) << n;
    }
    OctreeCell pub = {-1, -1, -1, -1};
    ASSERT_EQ(world_octree_box_cell(b, &pub), want.rc) << n;
    if (want.rc == 1) {
      ASSERT_EQ(memcmp(&pub, &want.cell, sizeof pub), 0) << n;
    }
  }
};

TEST(OctreeNative, BoxCellsMatchTheStrictFormBitForBit) {
  game_thread_environment();
  SplitMix64 r{7001};
  BoxCheck check;
  uint32_t ordinary_taken = 0;
  for (uint32_t n = 0; n < 400000; ++n) {
    float b[8];
    random_box(r, b);
    const bool ordinary = n % 4 == 0;
    if (ordinary) {
      // An ordinary object: a few metres to a few hundred around a course position.
      const float x = (float)((int32_t)r.below(400000) - 200000), y = (float)r.below(8000), z = (float)r.below(90000);
      const float h = 0.5f + (float)r.below(4000) / 16.0f;
      const float v[8] = {x - h, y - h, z - h, 1.0f, x + h, y + h, z + h, 1.0f};
      memcpy(b, v, sizeof v);
    }
    const uint32_t taken = check.taken;
    check.run(b, n);
    if (HasFatalFailure()) return;
    if (ordinary) ordinary_taken += check.taken - taken;
  }
  // Both forms ran, and every ordinary object took the native one.
  EXPECT_GT(check.declined, 10000u);
  EXPECT_GT(check.taken, 150000u);
  EXPECT_EQ(ordinary_taken, 100000u);
}

TEST(OctreeNative, EdgeBoxes) {
  game_thread_environment();
  const float kTiny = f32(0x0C000000u);  // 2^-103, the least coarse magnitude
  const float kBelow = f32(0x0BFFFFFFu);  // just below it: the lowest bit is 2^-127
  const float boxes[][8] = {
      // The centre is 2^-127 exactly: a native sum would flush it (and raise underflow).
      {-kBelow, 0.0f, 0.0f, 1.0f, kTiny, 1.0f, 1.0f, 1.0f},
      // Half the extent is 2^-103 - 2^-127, so the centre is -2^-127: floor -1, not 0.
      {-kTiny, 0.0f, 0.0f, 1.0f, f32(0x0BFFFFFEu), 1.0f, 1.0f, 1.0f},
      {-kTiny, -kTiny, 0.0f, 1.0f, kTiny, kTiny, 0.0f, 1.0f},
      {0.0f, -0.0f, 5.0f, 1.0f, 0.0f, 0.0f, 5.0f, 1.0f},  // a point
      {f32(0x00000001u), 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},  // a denormal
      {-f32(0x7F7FFFFFu), 0.0f, 0.0f, 1.0f, f32(0x7F7FFFFFu), 1.0f, 1.0f, 1.0f},  // the extent overflows
      {f32(0x7F000000u), 0.0f, 0.0f, 1.0f, f32(0x7F7FFFFFu), 1.0f, 1.0f, 1.0f},  // no cell
      {f32(0x7FC00000u), 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},  // NaN
      {-f32(0x7F800000u), 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},  // infinity
      {2.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},  // min above max
      {16777215.0f, -16777216.0f, 8388607.5f, 1.0f, 16777216.0f, -16777215.0f, 8388608.0f, 1.0f},
      {-2047.9f, 2047.9f, -0.1f, 1.0f, -2047.8f, 2048.1f, 0.1f, 1.0f},
  };
  BoxCheck check;
  uint32_t n = 0;
  for (const auto& b : boxes) {
    check.run(b, n++);
    if (HasFatalFailure()) return;
  }
  EXPECT_GE(check.taken, 4u);
}

TEST(OctreeNative, ExtentsMatchTheStrictFormBitForBit) {
  game_thread_environment();
  const int64_t kIndices[] = {0,         1,         -1,        2,          -2,         (1 << 24) - 1, -(1 << 24) + 1,
                              1 << 24,   -(1 << 24), (1 << 24) + 1, -(1 << 24) - 1, 12345678, -8388609,
                              INT32_MAX, INT32_MIN, (int64_t)1 << 40, -((int64_t)1 << 40)};
  SplitMix64 r{11};
  uint32_t taken = 0;
  for (int32_t level = -3; level <= 127; ++level) {
    std::vector<int64_t> indices(kIndices, kIndices + sizeof kIndices / sizeof kIndices[0]);
    for (int k = 0; k < 64; ++k) indices.push_back((int64_t)(int32_t)r.next() >> r.below(32));
    for (int64_t i : indices) {
      double lo = 0, hi = 0, want_lo = 0, want_hi = 0;
      octree_cell_extent_strict(level, i, &want_lo, &want_hi);
      if (octree_cell_extent_native(level, i, &lo, &hi)) {
        ++taken;
        ASSERT_EQ(x87_bits64(lo), x87_bits64(want_lo)) << level << " " << i;
        ASSERT_EQ(x87_bits64(hi), x87_bits64(want_hi)) << level << " " << i;
      } else {
        EXPECT_TRUE(level < 0 || level > 102 || i <= -(1 << 24) || i >= (1 << 24)) << level << " " << i;
      }
      octree_cell_extent(level, i, &lo, &hi);
      ASSERT_EQ(x87_bits64(lo), x87_bits64(want_lo)) << level << " " << i;
      ASSERT_EQ(x87_bits64(hi), x87_bits64(want_hi)) << level << " " << i;
    }
  }
  EXPECT_GT(taken, 5000u);
}

// A thread that does not own the environment, or one that has not rounded yet, is left to
// the strict form: there the native one could not keep the flags as they would be.
TEST(OctreeNative, DeclinedWithoutTheGameThreadsEnvironment) {
  const float b[8] = {10.0f, 20.0f, 30.0f, 1.0f, 15.0f, 25.0f, 35.0f, 1.0f};
  int unowned_box = 0, unowned_extent = 0, fresh_box = 0;
  std::thread([&] {
    OctreeCell c;
    double lo, hi;
    unowned_box = world_octree_box_cell_native(b, &c);
    unowned_extent = octree_cell_extent_native(11, 3, &lo, &hi);
  }).join();
  std::thread([&] {
    OctreeCell c;
    if (x87_environment_init() == 1) fresh_box = world_octree_box_cell_native(b, &c);
  }).join();
  EXPECT_EQ(unowned_box, -1);
  EXPECT_EQ(unowned_extent, 0);
  EXPECT_EQ(fresh_box, -1);
  game_thread_environment();
  OctreeCell c;
  EXPECT_EQ(world_octree_box_cell_native(b, &c), 1);
}

// A game thread remembers the cell each link's box was last given; the tree's answers stay
// the strict form's. The same work on a thread left to the strict form (nothing
// remembered) finds the same objects, and a box that is not the remembered one, even in
// one bit of its far corner, is given its own cell.
struct Mover {
  OctreeLink link{};
  float box[8];
};
void mover_box(float b[8], float x, float y, float z, float r) {
  const float v[8] = {x - r, y - r, z - r, 1.0f, x + r, y + r, z + r, 1.0f};
  memcpy(b, v, sizeof v);
}

std::vector<std::vector<uint32_t>> mover_work() {
  std::vector<std::vector<uint32_t>> out;
  WorldOctree t;
  world_octree_init(&t);
  std::vector<Mover> objs(200);
  SplitMix64 rng{99};
  for (Mover& o : objs) {
    mover_box(o.box, (float)rng.below(40000) - 20000.0f, (float)rng.below(40000) - 20000.0f,
              (float)rng.below(2000), (float)rng.below(1500));
    EXPECT_EQ(world_octree_insert(&t, &o.link, 2, o.box), 1);
  }
  for (int step = 0; step < 4000; ++step) {
    Mover& o = objs[rng.below(objs.size())];
    float b[8];
    memcpy(b, o.box, sizeof b);
    const float d = rng.below(8) == 0 ? (float)rng.below(6000) - 3000.0f : (float)rng.below(40) - 20.0f;
    b[0] += d, b[4] += d;
    if (rng.below(5) == 0) b[6] += (float)rng.below(3000);  // grows: another level
    int detached = 0;
    if (rng.below(10) == 0) {
      EXPECT_EQ(world_octree_remove(&t, &o.link, 2, o.box), 1);
      EXPECT_EQ(world_octree_insert(&t, &o.link, 2, b), 1);
    } else {
      EXPECT_EQ(world_octree_move(&t, &o.link, 2, o.box, b, &detached), 1);
    }
    memcpy(o.box, b, sizeof b);
    if (step % 200 == 0) {
      float q[8];
      mover_box(q, (float)rng.below(40000) - 20000.0f, (float)rng.below(40000) - 20000.0f, 1000.0f, 6000.0f);
      std::vector<OctreeLink*> items(objs.size());
      OctreeResult r{items.data(), 0, (uint32_t)items.size()};
      EXPECT_EQ(world_octree_query(&r, &t, q), 0);
      std::vector<uint32_t> ids;
      for (uint32_t k = 0; k < r.count; ++k) ids.push_back((uint32_t)((Mover*)r.items[k] - objs.data()));
      ids.push_back((uint32_t)t.nodes);
      out.push_back(ids);
    }
  }
  for (Mover& o : objs) EXPECT_EQ(world_octree_remove(&t, &o.link, 2, o.box), 1);
  EXPECT_EQ(t.nodes, 0u);
  world_octree_destroy(&t);
  return out;
}

TEST(OctreeNative, TheRememberedCellsKeepTheStrictTreesAnswers) {
  std::vector<std::vector<uint32_t>> strict;
  std::thread([&] { strict = mover_work(); }).join();
  game_thread_environment();
  const std::vector<std::vector<uint32_t>> remembered = mover_work();
  EXPECT_EQ(remembered, strict);
  EXPECT_EQ(strict.size(), 20u);

  WorldOctree t;
  world_octree_init(&t);
  Mover a;
  mover_box(a.box, 100.0f, 100.0f, 100.0f, 10.0f);
  ASSERT_EQ(world_octree_insert(&t, &a.link, 2, a.box), 1);
  // The far corner alone makes it a box of another cell: the object is not there.
  float other[8];
  memcpy(other, a.box, sizeof other);
  other[6] = 30000.0f;
  int detached = 0;
  float next[8];
  mover_box(next, 9000.0f, 100.0f, 100.0f, 10.0f);
  EXPECT_EQ(world_octree_move(&t, &a.link, 2, other, next, &detached), 0);
  EXPECT_EQ(world_octree_remove(&t, &a.link, 2, other), 0);
  // After a move the old box is not where it is.
  ASSERT_EQ(world_octree_move(&t, &a.link, 2, a.box, next, &detached), 1);
  EXPECT_EQ(world_octree_remove(&t, &a.link, 2, a.box), 0);
  EXPECT_EQ(world_octree_remove(&t, &a.link, 2, next), 1);
  EXPECT_EQ(t.nodes, 0u);
  world_octree_destroy(&t);

  // A box of zero bits on a thread that has remembered nothing yet is given its own cell
  // (the strict form's root), not a cleared entry's.
  int32_t level[2] = {};
  for (int game = 0; game < 2; ++game)
    std::thread([&] {
      if (game) game_thread_environment();
      WorldOctree z;
      world_octree_init(&z);
      Mover o;
      memset(o.box, 0, sizeof o.box);
      EXPECT_EQ(world_octree_insert(&z, &o.link, 2, o.box), 1);
      level[game] = z.roots[0].node ? z.roots[0].cell.level : -1;
      EXPECT_EQ(world_octree_remove(&z, &o.link, 2, o.box), 1);
      world_octree_destroy(&z);
    }).join();
  EXPECT_EQ(level[1], level[0]);
  EXPECT_EQ(level[0], (int32_t)OCTREE_LEVEL_MIN);
}

}  // namespace
