/*
 * Builds small octree worlds on the stack, runs collision queries against them and checks the
 * exact hits, counts and return codes. Spheres, a motion segment or a volume fill a query; the
 * gather call then walks the roots, tests terrain patches and hands object links to an installed
 * callback. Gathering appends to the query's hits, so tests that reuse a query set its count back
 * first. Some tests skip the octree and call the patch tests or the nearest pick directly.
 * Patches, links and hints point at each other without ownership, so tests detach remembered links
 * before their storage goes away.
 */
#include "game/world/collision/collision_query.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/actors/world_object.h"
#include "game/rider/record/rider_utils.h"
#include "game/world/volume_octree.h"
#include "game/world/collision/terrain_sample_cache.h"
#include "gfx/world/world_octree.h"
#include "host/common/status.h"
#include "tests/support/collision_builders.h"
#include "tests/support/volume_builder.h"

namespace {

// Queries keep a pointer to their reference, as the random segment case shows by assigning it
// directly, so this array has static storage and outlives them.
const float kZero[4] = {0, 0, 0, 0};

// Pushes at the head, so the link added last comes first in the list. The link is not removed from
// a list it is already in. In these tests list 0 holds objects and list 1 terrain patches.
void link_into(WorldOctreeNode* node, uint32_t list, OctreeLink* link) {
  link->prev = nullptr;
  link->next = node->head[list];
  if (link->next) link->next->prev = link;
  node->head[list] = link;
}

// One root at level 12 over cell (0, 0, 0): 0..4096 on each axis, with level-11 children.
struct WorldRig {
  // The root entry points at this rig's own node, and child() points at its own children. A copied
  // rig would therefore still refer to the first one and would free the same cache twice, so build
  // it in place.
  WorldOctreeRoot roots[8] = {};
  WorldOctreeNode root = {};
  WorldOctreeNode children[8] = {};
  TerrainSampleCache cache = {};
  WorldRig() {
    roots[0].cell = {12, 0, 0, 0};
    roots[0].node = &root;
    EXPECT_EQ(terrain_sample_cache_create(&cache), ZARN_OK);
  }
  ~WorldRig() { terrain_sample_cache_free(&cache); }
  void child(uint32_t c) { root.child[c] = &children[c]; }
  // Counts the cache entries in use. Zero after a gather proves that a patch was rejected before
  // any of its surface was sampled.
  uint32_t entries_used() const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < TERRAIN_SAMPLE_ENTRIES; ++i) n += cache.entries[i].used;
    return n;
  }
};

CollisionQuery* new_query() { return new CollisionQuery(); }

// The query stores the address of the spheres member, so this pair must stay where it was built.
struct SpheresQuery {
  CollisionSpheres spheres;
  std::unique_ptr<CollisionQuery> q{new_query()};
  SpheresQuery(WorldRig* w, float x, float y, float z, float r) {
    collision_spheres_root(&spheres, x, y, z, r);
    EXPECT_EQ(collision_query_init_spheres(q.get(), &spheres, &w->cache, kZero, kZero), ZARN_OK);
  }
};

// The box is the sphere's centre minus and plus its radius: 10 - 2 = 8 for the lowest x, 30 + 2 =
// 32 for the highest z. Clearing the valid flag afterwards makes the same spheres be refused.
TEST(CollisionQueryInit, SpheresSetBoxCentreAndDefaults) {
  WorldRig w;
  SpheresQuery s(&w, 10, 20, 30, 2);
  EXPECT_EQ(s.q->capacity, 64u);
  EXPECT_EQ(s.q->mode, (int32_t)COLLISION_MODE_ACTORS);
  EXPECT_EQ(s.q->box_min[0], 8.0f);
  EXPECT_EQ(s.q->box_max[2], 32.0f);
  EXPECT_EQ(s.q->centre[1], 20.0f);
  EXPECT_EQ(s.q->spheres, &s.spheres);
  s.spheres.valid = 0;
  EXPECT_EQ(collision_query_init_spheres(s.q.get(), &s.spheres, &w.cache, kZero, kZero), ZARN_EINVAL);
  EXPECT_EQ(collision_query_init_volume(s.q.get(), nullptr, &w.cache, kZero), ZARN_EINVAL);
}

TEST(CollisionGather, FacesDoNotTouchAndModeOneSkipsTerrain) {
  WorldRig w;
  TerrainPatch p;
  collision_patch_plane(&p, 50, 1000, 1000, 0, 0);
  link_into(&w.root, 1, &p.link);
  // The sphere box ends exactly at the patch's x = 1000.
  SpheresQuery touching(&w, 999, 1500, 0.5f, 1);
  // The box reaches 999 + 1 = 1000, just where the patch begins. Overlap is strict, so equal faces
  // do not count as contact.
  ASSERT_EQ(collision_query_gather(touching.q.get(), w.roots), ZARN_OK);
  EXPECT_EQ(touching.q->count, 0u);
  EXPECT_EQ(w.entries_used(), 0u) << "the patch was never fetched";

  SpheresQuery inside(&w, 1500, 1500, 0.5f, 1);
  inside.q->mode = COLLISION_MODE_PATHS;
  ASSERT_EQ(collision_query_gather(inside.q.get(), w.roots), ZARN_OK);
  EXPECT_EQ(inside.q->count, 0u);
  EXPECT_EQ(w.entries_used(), 0u) << "mode 1 touches no terrain";

  inside.q->mode = COLLISION_MODE_ACTORS;
  ASSERT_EQ(collision_query_gather(inside.q.get(), w.roots), ZARN_OK);
  ASSERT_EQ(inside.q->count, 1u);
  const CollisionHit& h = inside.q->hits[0];
  EXPECT_EQ(h.patch, &p);
  EXPECT_EQ(h.source_kind, (int32_t)COLLISION_SOURCE_SURFACE);
  EXPECT_EQ(h.part, -1);
  EXPECT_EQ(h.triangle, -1);
  EXPECT_EQ(h.surface, 7);
  EXPECT_EQ(h.object, nullptr);
  // Depth is the radius minus the centre's distance along the normal. The centre lies 0.5 behind
  // the plane, so 1 - (-0.5) = 1.5.
  EXPECT_FLOAT_EQ(h.depth, 1.5f) << "the front side of this patch is -z";
  EXPECT_FLOAT_EQ(h.normal[2], -1.0f);
  // Three coarse cells span the patch's 1000 units. x = 1500 is halfway, in cell 1, whose centre
  // is (1 + 0.5) / 3 = 0.5.
  EXPECT_EQ(h.cell[0], 0.5f) << "coarse cell 1 centre";
  EXPECT_EQ(h.cell[1], 0.5f);

  // A patch lacking either collision bit is skipped.
  for (uint32_t drop : {0x10000u, 0x400000u}) {
    p.type_word &= ~drop;
    inside.q->count = 0;
    ASSERT_EQ(collision_query_gather(inside.q.get(), w.roots), ZARN_OK);
    EXPECT_EQ(inside.q->count, 0u) << drop;
    // Puts the bit back so that the next pass lacks only the other one; both are needed for a hit.
    p.type_word |= drop;
  }
}

// Each row starts a gather with a preset capacity and count. A full list gives ZARN_ENOSPC and
// leaves the count alone. For spheres, terrain hits stop at 64 even when the capacity is 128, so
// 128/64 is full and 128/65 is refused as invalid. Capacity must be 1 to 128, and the count may
// not exceed it.
TEST(CollisionGather, FullListsAndTheTerrainCapacity) {
  WorldRig w;
  TerrainPatch p;
  collision_patch_plane(&p, 50, 1000, 1000, 0, 0, 0x8001);
  link_into(&w.root, 1, &p.link);
  SpheresQuery s(&w, 1500, 1500, 0.5f, 1);
  struct Case {
    uint64_t capacity, count;
    int code;
    uint64_t after;
  } cases[] = {
      {64, 63, ZARN_OK, 64},     {64, 64, ZARN_ENOSPC, 64}, {3, 3, ZARN_ENOSPC, 3},
      {128, 64, ZARN_ENOSPC, 64}, {128, 65, ZARN_EINVAL, 65}, {0, 0, ZARN_EINVAL, 0},
      {129, 0, ZARN_EINVAL, 0},  {8, 9, ZARN_EINVAL, 9},
  };
  for (const Case& k : cases) {
    s.q->capacity = k.capacity;
    s.q->count = k.count;
    EXPECT_EQ(collision_query_gather(s.q.get(), w.roots), k.code) << k.capacity << "/" << k.count;
    EXPECT_EQ(s.q->count, k.after) << k.capacity << "/" << k.count;
  }
  // Index 63 was written by the first row, which went from 63 to 64 hits; the later rows stored
  // nothing. 0x8001 read as a signed 16-bit value is 32769 - 65536 = -32767.
  EXPECT_EQ(s.q->hits[63].surface, -32767) << "the surface value sign-extended";
  EXPECT_EQ(collision_query_gather(nullptr, w.roots), ZARN_EINVAL);
  EXPECT_EQ(collision_query_gather(s.q.get(), nullptr), ZARN_EINVAL);
}

TEST(CollisionGather, ChildrenInTheirOrderAndTheLevelStop) {
  WorldRig w;
  w.child(4);  // x high, y low
  w.child(6);  // x high, y high
  TerrainPatch a, b;
  collision_patch_plane(&a, 50, 3000, 1500, 0, 0);
  collision_patch_plane(&b, 60, 3000, 1500, 0, 0);
  link_into(&w.children[4], 1, &a.link);
  link_into(&w.children[6], 1, &b.link);
  // y 1800..2200 lies in both loose halves of y; x in the upper half only.
  SpheresQuery s(&w, 3500, 2000, 0.5f, 200);
  ASSERT_EQ(collision_query_gather(s.q.get(), w.roots), ZARN_OK);
  // The sphere's box covers x 3300..3700 and so touches all three coarse columns of each patch,
  // yet each patch adds a single hit.
  ASSERT_EQ(s.q->count, 2u);
  EXPECT_EQ(s.q->hits[0].patch, &b) << "child 6 is visited before child 4";
  EXPECT_EQ(s.q->hits[1].patch, &a);

  // Children of a level-11 node are never visited.
  WorldRig low;
  low.roots[0].cell = {11, 0, 0, 0};
  low.child(0);
  TerrainPatch c;
  collision_patch_plane(&c, 70, 100, 100, 0, 0);
  link_into(&low.children[0], 1, &c.link);
  SpheresQuery t(&low, 500, 500, 0.5f, 1);
  ASSERT_EQ(collision_query_gather(t.q.get(), low.roots), ZARN_OK);
  EXPECT_EQ(t.q->count, 0u);
  // The link now heads both the root's list and the child's. The gather below still counts one
  // hit, because only the root's list is walked at this level.
  link_into(&low.root, 1, &c.link);
  ASSERT_EQ(collision_query_gather(t.q.get(), low.roots), ZARN_OK);
  EXPECT_EQ(t.q->count, 1u);

  // A query away from the root's cell visits nothing.
  SpheresQuery far(&w, -90000, 2000, 0.5f, 200);
  ASSERT_EQ(collision_query_gather(far.q.get(), w.roots), ZARN_OK);
  EXPECT_EQ(far.q->count, 0u);
}

// Context for the callback below: it records each call and supplies the code to return, so a test
// can make the object test fail on demand.
struct ObjectCalls {
  int calls = 0;
  int answer = ZARN_OK;
  OctreeLink* last = nullptr;
};
int object_test(void* context, CollisionQuery*, OctreeLink* link) {
  ObjectCalls* c = (ObjectCalls*)context;
  ++c->calls;
  c->last = link;
  return c->answer;
}

TEST(CollisionGather, ObjectsGoToTheObjectTestAfterTerrain) {
  WorldRig w;
  TerrainPatch p;
  collision_patch_plane(&p, 50, 1000, 1000, 0, 0);
  link_into(&w.root, 1, &p.link);
  OctreeLink object = {};
  link_into(&w.root, 0, &object);
  SpheresQuery s(&w, 1500, 1500, 0.5f, 1);
  // With no object test installed, meeting an object link ends the gather with an error. Terrain
  // is tested first, so its hit is already stored by then.
  EXPECT_EQ(collision_query_gather(s.q.get(), w.roots), ZARN_ENOTSUP) << "unbuilt";
  EXPECT_EQ(s.q->count, 1u) << "the terrain hit before it stays";
  ObjectCalls calls;
  const CollisionObjectOps ops = {&calls, object_test};
  // The installed table is global and points at locals of this test, so the previous one is kept
  // and put back at the end. An ASSERT between here and that restore could return early and leave
  // dangling pointers installed.
  const CollisionObjectOps* before = collision_object_ops_install(&ops);
  s.q->count = 0;
  EXPECT_EQ(collision_query_gather(s.q.get(), w.roots), ZARN_OK);
  EXPECT_EQ(calls.calls, 1);
  EXPECT_EQ(calls.last, &object);
  s.q->mode = COLLISION_MODE_PATHS;
  // Any code other than ZARN_OK from the callback becomes the result of the gather.
  calls.answer = ZARN_EBUSY;
  EXPECT_EQ(collision_query_gather(s.q.get(), w.roots), ZARN_EBUSY) << "mode 1 still tests objects";
  collision_object_ops_install(before);
}

// A vertical segment from z = 10 to z = -10, which crosses a flat patch at z = 0 halfway along.
MotionSegment down_at(float x, float y, uint32_t mode = 0) {
  MotionSegment g;
  const float s[3] = {x, y, 10}, e[3] = {x, y, -10};
  collision_segment(&g, s, e, mode);
  return g;
}

// Tests one patch directly, without octree or query, so every box and link is under the test's
// control. Hits are appended from count on, up to the four slots, so tests zero count between
// calls.
struct PatchRig {
  TerrainSampleCache cache = {};
  TerrainPatch patch;
  CollisionHit hits[4];
  uint64_t count = 0;
  PatchRig() {
    EXPECT_EQ(terrain_sample_cache_create(&cache), ZARN_OK);
    collision_patch_plane(&patch, 5, 0, 0, 0, 0);
  }
  ~PatchRig() { terrain_sample_cache_free(&cache); }
  int segment(const MotionSegment& g, const float box[8], PatchCellLink* link) {
    return collision_patch_test_segment(&cache, &patch, &g, box, kZero, hits, 4, &count, link, nullptr);
  }
};

// A link remembers the cell and triangle last hit. The patch test tries that triangle first, falls
// back to scanning the cells, and leaves the link on whatever was hit or detached if nothing was.
// The x = 500 used here is in column 1, since a coarse cell is 1000 / 3 = 333.3 wide.
TEST(RememberedCell, ReusedRelinkedOrDetached) {
  PatchRig r;
  const MotionSegment g = down_at(500, 100);  // coarse cell (1, 0)
  const float box[8] = {400, 0, -10, 1, 600, 200, 10, 1};
  PatchCellLink link = {};
  ASSERT_EQ(r.segment(g, box, &link), ZARN_OK);
  ASSERT_EQ(r.count, 1u);
  EXPECT_EQ(link.patch, &r.patch);
  EXPECT_EQ(link.u_cell, 1);
  EXPECT_EQ(link.v_cell, 0);
  const int32_t triangle = link.triangle;

  // A box that no cell box overlaps strictly: the scan finds nothing, the remembered
  // triangle (tested without its box) still hits and the link stays.
  r.patch.box_min[2] = -100;
  r.patch.box_max[2] = 100;
  // The widened patch box, z -100..100, overlaps this box's 0..10, so the patch itself is not
  // rejected. Its cells lie at z = 0 and only touch the lower face, so the scan rejects them.
  const float flat[8] = {400, 0, 0, 1, 600, 200, 10, 1};
  r.count = 0;
  ASSERT_EQ(r.segment(g, flat, &link), ZARN_OK);
  EXPECT_EQ(r.count, 1u) << "the remembered triangle was reused";
  EXPECT_EQ(link.triangle, triangle);
  EXPECT_EQ(r.patch.contact_links, &link);
  r.count = 0;
  ASSERT_EQ(r.segment(g, flat, nullptr), ZARN_OK);
  EXPECT_EQ(r.count, 0u) << "without the link the scan alone misses";

  // Remembering another cell: the scan relinks to the cell hit.
  patch_cell_link_set(&link, &r.patch, 2, 2, 1, 0);
  r.count = 0;
  // Cell (2, 2) begins at x = 666.7, so its triangle cannot meet a segment at x = 500. The scan
  // then finds cell (1, 0).
  ASSERT_EQ(r.segment(g, box, &link), ZARN_OK);
  EXPECT_EQ(r.count, 1u);
  EXPECT_EQ(link.u_cell, 1);
  EXPECT_EQ(link.v_cell, 0);
  EXPECT_EQ(link.triangle, triangle);

  // Nothing hit: the link is detached.
  patch_cell_link_set(&link, &r.patch, 2, 2, 1, 0);
  const MotionSegment above = down_at(500, 100);
  MotionSegment high = above;
  // The segment now runs from z = 20 to 20 - 5 = 15 and ends above the plane. The query box is
  // unchanged, so the patch is still reached and the miss comes from the triangles.
  high.start[2] = 20;
  high.delta[2] = -5;
  r.count = 0;
  ASSERT_EQ(r.segment(high, box, &link), ZARN_OK);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(link.patch, nullptr);
  EXPECT_EQ(r.patch.contact_links, nullptr);

  // A link of another surface mode is not this query's memory.
  patch_cell_link_set(&link, &r.patch, 7, 7, 0, 1);
  r.count = 0;
  // Index 7 would be out of range among three coarse cells, yet the call succeeds: a link whose
  // fine flag does not match is ignored, not judged by its indices.
  ASSERT_EQ(r.segment(g, box, &link), ZARN_OK);
  EXPECT_EQ(link.fine, 0);
  EXPECT_EQ(link.u_cell, 1);

  // For a coarse link, u and v must be 0..2 and the triangle 0 or 1. Each row breaks one of these
  // limits, and the call refuses it instead of falling back to a scan.
  struct Bad {
    int32_t u, v, t;
  } bad[] = {{3, 0, 0}, {0, 3, 0}, {0, 0, 2}, {-1, 0, 0}};
  for (const Bad& b : bad) {
    patch_cell_link_set(&link, &r.patch, b.u, b.v, b.t, 0);
    r.count = 0;
    EXPECT_EQ(r.segment(g, box, &link), ZARN_EINVAL) << b.u << "," << b.v << "," << b.t;
  }
  // The last loop pass left the link attached to the patch, so it is taken off before either goes
  // out of scope.
  link_node_detach(&link);

  MotionSegment refused = g;
  refused.flags[1] = 1;
  EXPECT_EQ(r.segment(refused, box, nullptr), ZARN_ENOTSUP);
}

TEST(PatchSegment, FineCellsAndTheRefinedSurface) {
  PatchRig r;
  collision_patch_plane(&r.patch, 5, 0, 0, 100, 0);  // z = 100 u
  const float box[8] = {0, 0, -200, 1, 1000, 1000, 200, 1};
  // In mode 1, x = 620 gives 0.62 x 9 = 5.58, so fine column 5, and y = 310 gives 2.79, so row 2.
  // The hit reports that cell's centre, while the point stays exact: z = 100 x 0.62 = 62.
  MotionSegment g;
  const float s[3] = {620, 310, 200}, e[3] = {620, 310, -200};
  collision_segment(&g, s, e, 1);
  ASSERT_EQ(r.segment(g, box, nullptr), ZARN_OK);
  ASSERT_EQ(r.count, 1u);
  EXPECT_FLOAT_EQ(r.hits[0].cell[0], 5.0f / 9.0f + 1.0f / 18.0f) << "fine cell 5";
  EXPECT_FLOAT_EQ(r.hits[0].cell[1], 2.0f / 9.0f + 1.0f / 18.0f);
  EXPECT_NEAR(r.hits[0].point[2], 62.0f, 1e-3f);

  // Mode 2 reports the refined surface position itself, 0.62 and 0.31, in place of a cell centre.
  g.surface_mode = 2;
  r.count = 0;
  ASSERT_EQ(r.segment(g, box, nullptr), ZARN_OK);
  ASSERT_EQ(r.count, 1u);
  EXPECT_NEAR(r.hits[0].cell[0], 0.62f, 1e-6f) << "the refined (u, v)";
  EXPECT_NEAR(r.hits[0].cell[1], 0.31f, 1e-6f);
  EXPECT_NEAR(r.hits[0].point[2], 62.0f, 1e-3f);
}

// A refinement that walks out of the patch gives no surface point: the hit keeps the cell
// triangle's point and normal and takes the (u, v) the refinement left.
TEST(PatchSegment, ARefinementLeavingThePatchKeepsTheCellHit) {
  PatchRig r;
  collision_patch_plane(&r.patch, 5, 0, 0, 100, 0);  // z = 100 u
  const float box[8] = {0, 0, -200, 1, 1000, 1000, 300, 1};
  MotionSegment g;
  const float s[3] = {420, 310, 262}, e[3] = {820, 310, -138};  // crosses z = 100 u at u = 0.62
  collision_segment(&g, s, e, 1);
  // This run has to come before the coefficient is changed: it fills the cache with samples of the
  // straight patch, which the second run reuses.
  ASSERT_EQ(r.segment(g, box, nullptr), ZARN_OK);
  ASSERT_EQ(r.count, 1u);
  // Copied because the second run starts again at count 0 and overwrites slot 0.
  const CollisionHit cell_hit = r.hits[0];
  // The sampled cells stay; the surface the refinement follows drops far below them, so its
  // intersection with the slanted segment lies beyond u = 1.
  r.patch.coefficients[3][3][2] = -2000.0f;
  g.surface_mode = 2;
  r.count = 0;
  ASSERT_EQ(r.segment(g, box, nullptr), ZARN_OK);
  ASSERT_EQ(r.count, 1u);
  EXPECT_EQ(memcmp(r.hits[0].point, cell_hit.point, 16), 0);
  EXPECT_EQ(memcmp(r.hits[0].normal, cell_hit.normal, 16), 0);
  EXPECT_GT(r.hits[0].cell[0], 1.0f) << "the (u, v) the refinement left";
}

// Every overlap test widens a cell by 0.2 of its size: a query that lies below x = 2048 only
// by less than that still reaches the upper x half's patches.
TEST(CollisionGather, AChildsMarginIsPartOfItsCell) {
  WorldRig w;
  w.child(4);  // x high, y low, z low
  TerrainPatch p;
  collision_patch_plane(&p, 50, 1000, 1000, 0, 0);
  link_into(&w.children[4], 1, &p.link);
  SpheresQuery s(&w, 1800, 1500, 0.5f, 1);  // 2048 - 0.2 x 2048 = 1638.4 < 1799
  ASSERT_EQ(collision_query_gather(s.q.get(), w.roots), ZARN_OK);
  ASSERT_EQ(s.q->count, 1u);
  EXPECT_EQ(s.q->hits[0].patch, &p);
  SpheresQuery below(&w, 1600, 1500, 0.5f, 1);  // outside the margin
  // The patch covers x 1000..2000 and would be hit at 1600. The empty result therefore comes from
  // skipping the child node, whose widened cell starts at 1638.4.
  ASSERT_EQ(collision_query_gather(below.q.get(), w.roots), ZARN_OK);
  EXPECT_EQ(below.q->count, 0u);
}

// The pick takes the hit whose depth is closest to x: for x = 0.5, depth 0.4 is 0.1 away and beats
// 0.9 at 0.4 away. On a tie an object beats terrain, then the smaller draw key or patch id wins.
// The tie depths, such as 0.25 and 0.75 around 0.5, are exact in binary, so the distances are
// truly equal.
TEST(NearestPick, DistanceThenObjectsThenKeys) {
  WorldObject o1 = {}, o2 = {};
  o1.draw_key = 5;
  o2.draw_key = 9;
  TerrainPatch p1, p2;
  collision_patch_plane(&p1, 3, 0, 0, 0, 0);
  collision_patch_plane(&p2, 4, 0, 0, 0, 0);
  auto object_hit = [](WorldObject* o, float depth) {
    CollisionHit h = {};
    h.source_kind = COLLISION_SOURCE_OBJECT;
    h.object = o;
    h.depth = depth;
    return h;
  };
  auto terrain_hit = [](TerrainPatch* p, float depth) {
    CollisionHit h = {};
    h.source_kind = COLLISION_SOURCE_SURFACE;
    h.patch = p;
    h.depth = depth;
    return h;
  };
  struct Case {
    const char* what;
    std::vector<CollisionHit> hits;
    float x;
    uint64_t pick;
  } cases[] = {
      {"nearest", {terrain_hit(&p1, 0.9f), terrain_hit(&p2, 0.4f)}, 0.5f, 1},
      {"object over terrain", {terrain_hit(&p1, 0.25f), object_hit(&o2, 0.75f)}, 0.5f, 1},
      {"object kept over later terrain", {object_hit(&o2, 0.75f), terrain_hit(&p1, 0.25f)}, 0.5f, 0},
      {"smaller object key", {object_hit(&o2, 1.0f), object_hit(&o1, 1.0f)}, 0.0f, 1},
      {"smaller patch id", {terrain_hit(&p2, -1.0f), terrain_hit(&p1, -1.0f)}, -1.0f, 1},
      {"equal keys keep the first", {terrain_hit(&p1, 2.0f), terrain_hit(&p1, 2.0f)}, -1.0f, 0},
  };
  for (const Case& k : cases) {
    CollisionHit out;
    int found = 0;
    ASSERT_EQ(collision_hit_nearest_pick(k.hits.data(), k.hits.size(), k.x, &out, &found), ZARN_OK) << k.what;
    EXPECT_EQ(found, 1) << k.what;
    EXPECT_EQ(memcmp(&out, &k.hits[k.pick], sizeof out), 0) << k.what;
  }
  CollisionHit out;
  // Starts at a value the function would not write, so the 0 below shows that an empty list still
  // sets it.
  int found = 7;
  EXPECT_EQ(collision_hit_nearest_pick(nullptr, 0, 0, &out, &found), ZARN_OK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(collision_hit_nearest_pick(nullptr, 1, 0, &out, &found), ZARN_EINVAL);
  // The vector holds only two hits, so a count over 128 has to be refused before any hit is read.
  EXPECT_EQ(collision_hit_nearest_pick(cases[0].hits.data(), 129, 0, &out, &found), ZARN_EINVAL);
  EXPECT_EQ(collision_hit_nearest_pick(cases[0].hits.data(), 1, 0, nullptr, &found), ZARN_EINVAL);
}

// A fixed-seed generator: the same geometry every run.
struct Lcg {
  uint32_t s;
  uint32_t next() { return s = s * 1664525u + 1013904223u; }
  // One draw in 48 each gives NaN, plus infinity, minus infinity and zero. The rest use the top 24
  // bits, which a float holds exactly, scaled to -1000 up to just under 3000; for example, 8388608
  // / 16777216 = 0.5 gives 1000.
  float value() {
    const uint32_t r = next();
    switch (r % 48) {
      case 0: return __builtin_nanf("");
      case 1: return __builtin_inff();
      case 2: return -__builtin_inff();
      case 3: return 0.0f;
      default: return ((float)(r >> 8) / 16777216.0f) * 4000.0f - 1000.0f;
    }
  }
};

// Runs the same 40 rounds twice from one seed, alternating segment and sphere queries. Broken
// shapes may fail, but only with the listed codes and never with more hits than the capacity. The
// second run has to match the first byte for byte, so results may not depend on addresses or
// leftover state.
TEST(CollisionGather, RandomGeometryStaysInBoundsAndRepeatsBitForBit) {
  std::vector<CollisionHit> first;
  for (int run = 0; run < 2; ++run) {
    Lcg rng{12345};
    std::vector<CollisionHit> all;
    for (int round = 0; round < 40; ++round) {
      WorldRig w;
      w.child(0);
      std::vector<TerrainPatch> patches(6);
      for (uint32_t i = 0; i < patches.size(); ++i) {
        collision_patch_plane(&patches[i], rng.next() % 200, 0, 0, 0, 0);
        for (int m = 0; m < 4; ++m)
          for (int row = 0; row < 4; ++row)
            for (int c = 0; c < 3; ++c)
              if (rng.next() % 3 == 0) patches[i].coefficients[m][row][c] = rng.value();
        if (rng.next() % 4 == 0) memset(patches[i].coefficients, 0, sizeof patches[i].coefficients);  // a point
        // The boxes are set by hand, wide and finite, so random or NaN coefficients do not decide
        // whether a patch is reached.
        patches[i].box_min[0] = patches[i].box_min[1] = patches[i].box_min[2] = -2000;
        patches[i].box_max[0] = patches[i].box_max[1] = patches[i].box_max[2] = 3000;
        // Odd patches hang on the root and even ones on child 0, so both levels of the walk are
        // used. The links live inside the vector's elements, so it must not grow after this.
        link_into(i % 2 ? &w.root : &w.children[0], 1, &patches[i].link);
      }
      std::unique_ptr<CollisionQuery> q(new_query());
      CollisionSpheres spheres;
      MotionSegment segment;
      PatchCellLink link = {};
      if (round % 2) {
        collision_spheres_root(&spheres, rng.value(), rng.value(), rng.value(), 300.0f + rng.value());
        for (int k = 0; k < 22; ++k) collision_spheres_add(&spheres, rng.value(), rng.value(), rng.value(), 50);
        // The result is not checked: the radius can be negative or not finite, and ZARN_EINVAL
        // from the gather is an accepted outcome.
        collision_query_init_spheres(q.get(), &spheres, &w.cache, kZero, kZero);
      } else {
        const float s[3] = {rng.value(), rng.value(), rng.value()}, e[3] = {rng.value(), rng.value(), rng.value()};
        collision_segment(&segment, s, e, rng.next() % 3);
        // The segment query is filled in by hand, so everything not set below has to be zero, the
        // count above all.
        memset(q.get(), 0, sizeof *q);
        q->segment = &segment;
        q->cell_link = &link;
        memcpy(q->box_min, segment.box_min, 16);
        memcpy(q->box_max, segment.box_max, 16);
        q->sample_cache = &w.cache;
        q->reference = kZero;
        // A capacity of 1 to 8 lets a round with several hits fill the list.
        q->capacity = 1 + rng.next() % 8;
        q->mode = COLLISION_MODE_ACTORS;
      }
      const int rc = collision_query_gather(q.get(), w.roots);
      EXPECT_TRUE(rc == ZARN_OK || rc == ZARN_ENOSPC || rc == ZARN_EINVAL) << rc;
      // Holds on error returns too, and stops the test before the loop reads past the stored hits.
      ASSERT_LE(q->count, q->capacity);
      for (uint64_t i = 0; i < q->count; ++i) all.push_back(q->hits[i]);
      // Patches can still refer to this round's link, so all of them let go before the locals are
      // destroyed.
      for (TerrainPatch& p : patches) link_owner_detach_all(&p);
    }
    if (run == 0) {
      first = all;
    } else {
      // An ASSERT, because the loop below indexes both vectors by the same i.
      ASSERT_EQ(all.size(), first.size());
      for (size_t i = 0; i < all.size(); ++i) {
        CollisionHit a = all[i], b = first[i];
        a.patch = b.patch = nullptr;  // the patches of each run live elsewhere
        // Comparing bytes lets identical NaNs match, which == would not, and tells -0 from +0.
        EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << i;
      }
    }
  }
  EXPECT_FALSE(first.empty()) << "some random shapes do touch";
}

}  // namespace

namespace {

// Holds a parsed two-level volume and destroys it at the end of its scope. A copy would destroy
// the same contents a second time, so tests build it in place.
struct Volume {
  std::vector<uint8_t> bytes;
  VolumeOctree v = {};
  explicit Volume(float x, float y, float z) {
    VolumeSpec spec;
    spec.levels = 2;
    spec.centre[0] = x;
    spec.centre[1] = y;
    spec.centre[2] = z;
    bytes = volume_stored(spec);
    uint64_t used = 0;
    EXPECT_EQ(volume_octree_parse(&v, 1, nullptr, bytes.data(), bytes.size(), &used), ZARN_OK);
  }
  ~Volume() { volume_octree_destroy(&v); }
};

TEST(CollisionVolumeQuery, BoundsGatherAndTheCoarseLink) {
  WorldRig w;
  TerrainPatch p;
  collision_patch_plane(&p, 50, 0, 0, 0, 0);
  link_into(&w.root, 1, &p.link);
  Volume vol(500, 100, -3);  // on the front (-z) side
  std::unique_ptr<CollisionQuery> q(new_query());
  ASSERT_EQ(collision_query_init_volume(q.get(), &vol.v, &w.cache, kZero), ZARN_OK);
  // The volume's centre x is 500 and level 0's radius is 10, giving 490; the highest z is -3 + 10
  // = 7.
  EXPECT_EQ(q->box_min[0], 490.0f) << "level 0's radius";
  EXPECT_EQ(q->box_max[2], 7.0f);
  EXPECT_EQ(q->centre[0], 500.0f);
  EXPECT_EQ(q->capacity, 64u);
  PatchCellLink link = {};
  q->cell_link = &link;
  ASSERT_EQ(collision_query_gather(q.get(), w.roots), ZARN_OK);
  ASSERT_EQ(q->count, 1u);
  const CollisionHit& h = q->hits[0];
  EXPECT_EQ(h.patch, &p);
  EXPECT_GT(h.depth, 0.0f);
  EXPECT_NEAR(h.normal[0] * h.normal[0] + h.normal[1] * h.normal[1] + h.normal[2] * h.normal[2], 1.0f, 1e-4f);
  EXPECT_EQ(link.patch, &p) << "the volume's hit is remembered";
  EXPECT_EQ(link.fine, 0);
  EXPECT_EQ(link.u_cell, 1);
  // The link goes out of scope before the patch does, so it is removed from the patch's list
  // first.
  link_node_detach(&link);

  Volume high(500, 100, -40);
  // Also resets the count: the previous gather left 1, and gathering only appends. This volume
  // spans z -50..-30 and stays clear of the patch at z = 0.
  ASSERT_EQ(collision_query_init_volume(q.get(), &high.v, &w.cache, kZero), ZARN_OK);
  ASSERT_EQ(collision_query_gather(q.get(), w.roots), ZARN_OK);
  EXPECT_EQ(q->count, 0u);
}

TEST(PatchSpheresHinted, FineCellsTheDirectionAndTheHint) {
  PatchRig r;
  CollisionSpheres s;
  collision_spheres_root(&s, 620, 310, 0.5f, 1);
  const float box[8] = {619, 309, -0.5f, 1, 621, 311, 1.5f, 1};
  SurfaceHint* hints[2] = {nullptr, nullptr};
  ASSERT_EQ(surface_hints_create(hints), ZARN_OK);
  // Mode 1 uses fine cells: x = 620 falls in column 5 and y = 310 in row 2. The hit stores that
  // cell in the hint and puts the hint on the patch's pending list.
  ASSERT_EQ(collision_patch_test_spheres_hinted(&r.cache, &r.patch, &s, box, kZero, 1, nullptr, hints[0], r.hits, 4,
                                                &r.count),
            ZARN_OK);
  ASSERT_EQ(r.count, 1u);
  EXPECT_FLOAT_EQ(r.hits[0].cell[0], 5.0f / 9.0f + 1.0f / 18.0f) << "a fine cell";
  EXPECT_EQ(hints[0]->patch, &r.patch);
  EXPECT_EQ(hints[0]->cell_a, 5);
  EXPECT_EQ(hints[0]->cell_b, 2);
  EXPECT_EQ(r.patch.pending_contacts, hints[0]);
  // The patch's triangles face -z: a direction along -z skips all of them, and the miss
  // clears the hint.
  const float down[4] = {0, 0, -1, 0};
  r.count = 0;
  ASSERT_EQ(collision_patch_test_spheres_hinted(&r.cache, &r.patch, &s, box, kZero, 1, down, hints[0], r.hits, 4,
                                                &r.count),
            ZARN_OK);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(hints[0]->patch, nullptr);
  EXPECT_EQ(r.patch.pending_contacts, nullptr);
  // The miss above already took the hint off the patch, so freeing the pair leaves no pointer
  // behind.
  surface_hints_free(hints);
}

// Only the volume probe's terrain tests run at the query's own capacity.
TEST(CollisionVolumeQuery, ACapacityOf128StoresTerrainHitsPast64) {
  WorldRig w;
  TerrainPatch p;
  collision_patch_plane(&p, 50, 0, 0, 0, 0);
  link_into(&w.root, 1, &p.link);
  Volume vol(500, 100, -3);
  std::unique_ptr<CollisionQuery> q(new_query());
  ASSERT_EQ(collision_query_init_volume(q.get(), &vol.v, &w.cache, kZero), ZARN_OK);
  q->capacity = 128;
  // Spheres get ZARN_ENOSPC from this same 128/64 start. The volume goes on to store its hit at
  // index 64.
  q->count = 64;
  ASSERT_EQ(collision_query_gather(q.get(), w.roots), ZARN_OK);
  EXPECT_EQ(q->count, 65u);
  EXPECT_EQ(q->hits[64].patch, &p);
}

}  // namespace
