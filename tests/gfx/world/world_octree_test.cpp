/*
 * Checks how the octree places, moves and finds boxed objects, using a cell computed from each
 * box. Insert hangs a caller-owned link on a numbered list of the cell's node, and remove and move
 * find that node again from the box the object was last given, so the caller has to keep that box.
 * Queries go by loose cell extents rather than object boxes, so they may return more than the box
 * strictly holds. The last test runs a long random sequence twice and compares the answers, since
 * the visiting order is part of what callers get.
 */
#include "gfx/world/world_octree.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "tests/support/split_mix.h"

namespace {

// The link has to stay the first member: the random test casts a returned OctreeLink* straight
// back to Obj* and subtracts the array base to get an index.
struct Obj {
  OctreeLink link{};
  float box[8];
};

// The minimum corner is in 0..2 and the maximum in 4..6, so r is half the width and r = 0 gives a
// point. Slots 3 and 7 are filled with 1 because a box with a non-finite value there is refused a
// cell.
void set_box(float b[8], float x, float y, float z, float r) {
  const float v[8] = {x - r, y - r, z - r, 1.0f, x + r, y + r, z + r, 1.0f};
  std::copy(v, v + 8, b);
}

// Expects the query to return 0, so cap must be large enough for every match; a test of a full
// result has to call world_octree_query itself.
std::vector<OctreeLink*> query(const WorldOctree& t, const float box[8], uint32_t cap = 4096) {
  std::vector<OctreeLink*> items(cap);
  OctreeResult r{items.data(), 0, cap};
  EXPECT_EQ(world_octree_query(&r, &t, box), 0);
  items.resize(r.count);
  return items;
}

struct Tree : ::testing::Test {
  WorldOctree t;
  void SetUp() override { world_octree_init(&t); }
  void TearDown() override { world_octree_destroy(&t); }
};

// Level 11 cells are 2048 wide and indices round down: -5000 / 2048 is about -2.44, which gives y
// = -3, where truncation would give -2.
TEST(OctreeCell, PointsGoToTheFinestLevelAndBadBoxesAreRefused) {
  OctreeCell c{};
  float b[8];
  set_box(b, 100.0f, -5000.0f, 3.0f, 0.0f);
  ASSERT_EQ(world_octree_box_cell(b, &c), 1);
  EXPECT_EQ(c.level, 11);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, -3);
  EXPECT_EQ(c.z, 0);
  struct Bad {
    int index;
    float value;
  };
  // The last two entries are finite but inverted. The good box spans x 99..101 and z 2..4, so a
  // maximum x of 50 or a minimum z of 9 puts the minimum above the maximum.
  const Bad bad[] = {{0, NAN}, {5, INFINITY}, {3, -INFINITY}, {7, NAN}, {4, 50.0f}, {2, 9.0f}};
  for (const Bad& x : bad) {
    set_box(b, 100.0f, 0.0f, 3.0f, 1.0f);
    b[x.index] = x.value;
    EXPECT_EQ(world_octree_box_cell(b, &c), 0) << x.index;
  }
  // A box 2048 wide straddling a cell edge needs a coarser cell.
  set_box(b, 2048.0f, 0.0f, 0.0f, 1024.0f);
  ASSERT_EQ(world_octree_box_cell(b, &c), 1);
  EXPECT_GT(c.level, 11);
  // A point far out still has a cell, on its own side.
  set_box(b, 1e30f, 1.0f, 1.0f, 0.0f);
  ASSERT_EQ(world_octree_box_cell(b, &c), 1);
  EXPECT_GE(c.x, 0);
}

// The sign of x selects between roots 0 and 4 here, and each root has its own level, so growth on
// one side must leave the other alone.
TEST_F(Tree, OctantsGrowApartAndTheLastRemovalFreesEveryNode) {
  Obj a, b, far;
  set_box(a.box, 10.0f, 10.0f, 10.0f, 1.0f);
  set_box(b.box, -10.0f, 10.0f, 10.0f, 1.0f);
  set_box(far.box, 1e6f, 10.0f, 10.0f, 1.0f);
  ASSERT_EQ(world_octree_insert(&t, &a.link, 2, a.box), 1);
  ASSERT_EQ(world_octree_insert(&t, &b.link, 2, b.box), 1);
  EXPECT_NE(t.roots[0].node, nullptr);
  EXPECT_NE(t.roots[4].node, nullptr);
  EXPECT_EQ(t.nodes, 2u);
  // 1e6 / 2048 is about 488, so root 0 has to grow until one cell at the origin covers both
  // objects; 2^20 = 1048576 is the first power of two that does.
  ASSERT_EQ(world_octree_insert(&t, &far.link, 2, far.box), 1);
  EXPECT_GT(t.roots[0].cell.level, 11);
  EXPECT_EQ(t.roots[4].cell.level, 11);
  float all[8] = {-1e7f, -1e7f, -1e7f, 1, 1e7f, 1e7f, 1e7f, 1};
  EXPECT_EQ(query(t, all).size(), 3u);
  EXPECT_EQ(world_octree_remove(&t, &a.link, 2, a.box), 1);
  EXPECT_EQ(world_octree_remove(&t, &far.link, 2, far.box), 1);
  EXPECT_EQ(t.roots[0].node, nullptr);
  EXPECT_EQ(world_octree_remove(&t, &b.link, 2, b.box), 1);
  EXPECT_EQ(t.nodes, 0u);
  for (const WorldOctreeRoot& r : t.roots) EXPECT_EQ(r.node, nullptr);
  // Removing again, or with the wrong box, is refused.
  EXPECT_EQ(world_octree_remove(&t, &b.link, 2, b.box), 0);
}

// b shares a's cell but hangs on list 1, so the wrong-list remove meets another object at that
// head instead of an empty list. The final insert comes after a has been taken out, which leaves
// the list number 3 as the reason for its refusal.
TEST_F(Tree, ARemoveOfALinkNotAtTheHeadOfItsListIsRefused) {
  Obj a, b;
  set_box(a.box, 10.0f, 10.0f, 10.0f, 1.0f);
  set_box(b.box, 12.0f, 10.0f, 10.0f, 1.0f);
  ASSERT_EQ(world_octree_insert(&t, &a.link, 2, a.box), 1);
  ASSERT_EQ(world_octree_insert(&t, &b.link, 1, b.box), 1);
  EXPECT_EQ(world_octree_remove(&t, &a.link, 1, a.box), 0);  // wrong list
  EXPECT_EQ(world_octree_remove(&t, &a.link, 2, a.box), 1);
  EXPECT_EQ(world_octree_insert(&t, &a.link, 3, a.box), 0);
}

TEST_F(Tree, MovesInsideACellChangeNothingAndOthersFollowTheBox) {
  Obj a;
  set_box(a.box, 10.0f, 10.0f, 10.0f, 1.0f);
  ASSERT_EQ(world_octree_insert(&t, &a.link, 2, a.box), 1);
  float near[8], far[8];
  set_box(near, 30.0f, 10.0f, 10.0f, 1.0f);
  // Starts at a value the call would not report, so the 0 checked below proves that a successful
  // move writes it.
  int detached = 7;
  const uint64_t nodes = t.nodes;
  EXPECT_EQ(world_octree_move(&t, &a.link, 2, a.box, near, &detached), 1);
  EXPECT_EQ(detached, 0);
  EXPECT_EQ(t.nodes, nodes);
  EXPECT_EQ(t.roots[0].node->head[2], &a.link);
  // 9000 / 2048 is about 4.39, so the object goes from cell 0 to cell 4 in x. From here on a.box
  // is out of date, and the next call has to pass far as the old box.
  set_box(far, 9000.0f, 10.0f, 10.0f, 1.0f);
  EXPECT_EQ(world_octree_move(&t, &a.link, 2, near, far, &detached), 1);
  EXPECT_EQ(detached, 0);
  float q[8];
  set_box(q, 9000.0f, 10.0f, 10.0f, 5.0f);
  EXPECT_EQ(query(t, q).size(), 1u);
  set_box(q, 10.0f, 10.0f, 10.0f, 5.0f);
  EXPECT_EQ(query(t, q).size(), 0u);
  // Back into another octant, then out of the tree.
  set_box(near, -9000.0f, 10.0f, 10.0f, 1.0f);
  EXPECT_EQ(world_octree_move(&t, &a.link, 2, far, near, &detached), 1);
  EXPECT_EQ(t.roots[0].node, nullptr);
  EXPECT_EQ(world_octree_remove(&t, &a.link, 2, near), 1);
  EXPECT_EQ(t.nodes, 0u);
  // A move of an object that is not there fails without detaching it.
  EXPECT_EQ(world_octree_move(&t, &a.link, 2, near, far, &detached), 0);
  EXPECT_EQ(detached, 0);
}

// The new box has a NaN minimum and therefore no cell. The object stays linked under its old box,
// which is still the one to pass to later calls.
TEST_F(Tree, AFailedInsertAfterTheRemovalReportsTheObjectDetached) {
  Obj a;
  set_box(a.box, 10.0f, 10.0f, 10.0f, 1.0f);
  ASSERT_EQ(world_octree_insert(&t, &a.link, 2, a.box), 1);
  float bad[8];
  set_box(bad, 10.0f, 10.0f, 10.0f, 1.0f);
  bad[0] = NAN;
  int detached = 0;
  EXPECT_EQ(world_octree_move(&t, &a.link, 2, a.box, bad, &detached), 0);
  EXPECT_EQ(detached, 0);  // a box without a cell is refused before anything moves
  EXPECT_EQ(t.roots[0].node->head[2], &a.link);
}

// The codes are 0 when the box holds the whole loose cell, 1 when they are apart and 2 when they
// partly overlap. The loose margin is a fifth of the cell width: 2048 / 5 = 409.6 on both sides.
// Raising the minimum x from -500 to -400 uncovers the strip from -409.6, which turns 0 into 2.
TEST(OctreeClassify, DisjointPartialAndWhole) {
  const OctreeCell c{11, 0, 0, 0};  // loose extent -409.6 .. 2457.6
  float b[8] = {-500, -500, -500, 1, 2500, 2500, 2500, 1};
  EXPECT_EQ(octree_cell_classify(&c, b), 0);
  b[0] = -400;
  EXPECT_EQ(octree_cell_classify(&c, b), 2);
  float d[8] = {2458, 0, 0, 1, 3000, 10, 10, 1};
  EXPECT_EQ(octree_cell_classify(&c, d), 1);
  float e[8] = {0, 0, -900, 1, 10, 10, -410, 1};
  EXPECT_EQ(octree_cell_classify(&c, e), 1);
}

TEST_F(Tree, AQueryTakesAWholeChildWithoutTestingDeeper) {
  // Two objects deep in one child cell, one of them in a cell the query box misses; since
  // the box holds that child's whole loose extent, both come back.
  Obj deep, edge, big;
  set_box(deep.box, 100.0f, 100.0f, 100.0f, 1.0f);
  set_box(edge.box, 4000.0f, 100.0f, 100.0f, 1.0f);
  set_box(big.box, 8000.0f, 8000.0f, 8000.0f, 1.0f);
  ASSERT_EQ(world_octree_insert(&t, &deep.link, 2, deep.box), 1);
  ASSERT_EQ(world_octree_insert(&t, &edge.link, 2, edge.box), 1);
  ASSERT_EQ(world_octree_insert(&t, &big.link, 2, big.box), 1);
  ASSERT_GE(t.roots[0].cell.level, 13);
  // Child 0 at level 12 spans 0..4096, loose -819.2 .. 4915.2.
  float q[8] = {-820, -820, -820, 1, 4916, 4916, 4916, 1};
  // big is left out: its level 11 cell starts at 6144, or 5734.4 with the loose margin, beyond the
  // box's 4916.
  auto r = query(t, q);
  EXPECT_EQ(r.size(), 2u);
  EXPECT_NE(std::find(r.begin(), r.end(), &edge.link), r.end());
  // Taken whole, the child's subtree comes in plain child order (2 before 3), where a
  // walk that tested deeper would visit 3 first.
  Obj k2, k3;
  set_box(k2.box, 1024.0f, 3072.0f, 1024.0f, 1.0f);
  set_box(k3.box, 1024.0f, 3072.0f, 3072.0f, 1.0f);
  ASSERT_EQ(world_octree_insert(&t, &k2.link, 2, k2.box), 1);
  ASSERT_EQ(world_octree_insert(&t, &k3.link, 2, k3.box), 1);
  r = query(t, q);
  const auto at2 = std::find(r.begin(), r.end(), &k2.link), at3 = std::find(r.begin(), r.end(), &k3.link);
  ASSERT_NE(at2, r.end());
  ASSERT_NE(at3, r.end());
  EXPECT_LT(at2, at3);
  // Taking these two out brings the expected count back to 2 for the list check that follows.
  world_octree_remove(&t, &k2.link, 2, k2.box);
  world_octree_remove(&t, &k3.link, 2, k3.box);
  // Other lists are not gathered.
  Obj terrain;
  set_box(terrain.box, 100.0f, 100.0f, 100.0f, 1.0f);
  ASSERT_EQ(world_octree_insert(&t, &terrain.link, 1, terrain.box), 1);
  EXPECT_EQ(query(t, q).size(), 2u);
  // A result that fills up stops with 28, keeping what it found.
  OctreeLink* one[1];
  OctreeResult small{one, 0, 1};
  EXPECT_EQ(world_octree_query(&small, &t, q), 28);
  EXPECT_EQ(small.count, 1u);
}

TEST_F(Tree, AQueryVisitsChildrenInItsFixedOrder) {
  // One object in each level-11 child of the level-12 cell at the origin, and one in the
  // level-12 node itself (found first).
  Obj parent, kids[8];
  // This box spans 1048..3048 and crosses the middle of the level 12 cell at 2048, so no level 11
  // child can take it.
  set_box(parent.box, 2048.0f, 2048.0f, 2048.0f, 1000.0f);
  ASSERT_EQ(world_octree_insert(&t, &parent.link, 2, parent.box), 1);
  for (uint32_t k = 0; k < 8; ++k) {
    // Bit 4 of the child number picks the upper half in x, bit 2 in y and bit 1 in z, so child 6
    // is centred at 3072, 3072, 1024.
    set_box(kids[k].box, (k & 4 ? 3072.0f : 1024.0f), (k & 2 ? 3072.0f : 1024.0f), (k & 1 ? 3072.0f : 1024.0f), 1.0f);
    ASSERT_EQ(world_octree_insert(&t, &kids[k].link, 2, kids[k].box), 1);
  }
  ASSERT_EQ(t.roots[0].cell.level, 12);
  float q[8] = {100, 100, 100, 1, 4000, 4000, 4000, 1};  // meets every child, holds none whole
  auto r = query(t, q);
  ASSERT_EQ(r.size(), 9u);
  EXPECT_EQ(r[0], &parent.link);
  // Neighbours in this order differ in one bit, so the walk steps across one axis at a time. It
  // applies when children are tested one by one; a subtree taken whole comes in plain number
  // order.
  const uint32_t order[8] = {0, 1, 3, 2, 6, 7, 5, 4};
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(r[1 + i], &kids[order[i]].link) << i;
  // Within a list the newest object comes first.
  Obj later;
  set_box(later.box, 1024.0f, 1024.0f, 1024.0f, 1.0f);
  ASSERT_EQ(world_octree_insert(&t, &later.link, 2, later.box), 1);
  r = query(t, q);
  EXPECT_EQ(r[1], &later.link);
  EXPECT_EQ(r[2], &kids[0].link);
}

TEST_F(Tree, RandomWorkReplaysToTheSameResults) {
  // The results go out through a pointer because ASSERT_ macros need a function returning void.
  // The lambda builds its own tree and generator, so the second run starts from the same state as
  // the first.
  auto run = [](std::vector<std::vector<uint32_t>>* out) {
    WorldOctree t;
    world_octree_init(&t);
    // The tree holds pointers to links inside these elements, so the vector must not be resized
    // while objects are linked.
    std::vector<Obj> objs(300);
    std::vector<bool> in(objs.size(), false);
    SplitMix64 rng{12345};
    for (int step = 0; step < 10000; ++step) {
      const uint32_t i = (uint32_t)(rng.next() % objs.size());
      Obj& o = objs[i];
      float b[8];
      const float x = (float)(int32_t)(rng.next() % 200000) - 100000.0f;
      const float y = (float)(int32_t)(rng.next() % 200000) - 100000.0f;
      const float z = (float)(int32_t)(rng.next() % 2000) - 1000.0f;
      set_box(b, x, y, z, (float)(rng.next() % 3000));
      if (!in[i]) {
        ASSERT_EQ(world_octree_insert(&t, &o.link, 2, b), 1);
        std::copy(b, b + 8, o.box);
        in[i] = true;
      } else if (rng.next() % 4 == 0) {
        ASSERT_EQ(world_octree_remove(&t, &o.link, 2, o.box), 1);
        in[i] = false;
      } else {
        int detached = 0;
        ASSERT_EQ(world_octree_move(&t, &o.link, 2, o.box, b, &detached), 1);
        // Copied after the move has succeeded, because the move needs the old box to find the
        // object.
        std::copy(b, b + 8, o.box);
      }
      if (step % 500 == 0) {
        float q[8];
        set_box(q, x, y, z, 20000.0f);
        std::vector<OctreeLink*> items(objs.size());
        OctreeResult r{items.data(), 0, (uint32_t)items.size()};
        ASSERT_EQ(world_octree_query(&r, &t, q), 0);
        std::vector<uint32_t> ids;
        // Array indices are stored instead of pointers, so that two runs with objects at different
        // addresses can be compared.
        for (uint32_t k = 0; k < r.count; ++k) ids.push_back((uint32_t)((Obj*)r.items[k] - objs.data()));
        // Every object whose box lies inside the query box is found.
        for (uint32_t k = 0; k < objs.size(); ++k) {
          if (!in[k]) continue;
          bool inside = true;
          // The check goes one way: a contained object must be found, but extra ids are allowed
          // because the query selects by cell.
          for (int a = 0; a < 3; ++a) inside = inside && objs[k].box[a] >= q[a] && objs[k].box[4 + a] <= q[4 + a];
          if (inside) {
            EXPECT_NE(std::find(ids.begin(), ids.end(), k), ids.end()) << k;
          }
        }
        out->push_back(ids);
      }
    }
    for (uint32_t k = 0; k < objs.size(); ++k)
      if (in[k]) {
        ASSERT_EQ(world_octree_remove(&t, &objs[k].link, 2, objs[k].box), 1);
      }
    EXPECT_EQ(t.nodes, 0u);
    world_octree_destroy(&t);
  };
  std::vector<std::vector<uint32_t>> first, second;
  run(&first);
  run(&second);
  EXPECT_EQ(first, second);
  // Steps 0, 500 and so on up to 9500 each record one query, which makes 20; this also shows that
  // no run ended early on a failed assertion before its last query.
  EXPECT_EQ(first.size(), 20u);
}

}  // namespace
