/*
 * Checks how terrain patches are sampled into cached point grids, how grid cells get their bounds
 * and planes, and how a segment is refined onto a patch surface. A patch built by a helper goes
 * through CacheRig, which returns the entry with its samples; corners taken from that entry then
 * feed the cell update, which computes only what is still marked unset. The refinement test works
 * straight from patch coefficients, without the cache. The last test follows the lists that tie
 * links and hints to a patch.
 */
#include "game/world/collision/terrain_sample_cache.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/rider/record/rider_utils.h"
#include "game/world/collision/collision_primitives.h"
#include "host/common/status.h"
#include "tests/support/collision_builders.h"

namespace {

// Owns one created cache for a test. Its checks are EXPECT forms because GoogleTest's ASSERT
// macros return from the enclosing function, which a constructor or a function with a result
// cannot use.
struct CacheRig {
  TerrainSampleCache cache = {};
  CacheRig() { EXPECT_EQ(terrain_sample_cache_create(&cache), ZARN_OK); }
  ~CacheRig() { terrain_sample_cache_free(&cache); }
  TerrainSampleEntry* get(const TerrainPatch* p) {
    TerrainSampleEntry* e = nullptr;
    EXPECT_EQ(terrain_sample_cache_get(&cache, p, &e), ZARN_OK);
    return e;
  }
};

TEST(TerrainSampleCache, CreateTwiceAndNullArguments) {
  CacheRig r;
  EXPECT_EQ(terrain_sample_cache_create(&r.cache), ZARN_EINVAL);
  TerrainSampleEntry* e = reinterpret_cast<TerrainSampleEntry*>(1);
  TerrainPatch p;
  collision_patch_plane(&p, 1, 0, 0, 0, 0);
  EXPECT_EQ(terrain_sample_cache_get(&r.cache, nullptr, &e), ZARN_EINVAL);
  EXPECT_EQ(e, nullptr) << "the out entry is cleared first";
  TerrainSampleCache empty = {};
  EXPECT_EQ(terrain_sample_cache_get(&empty, &p, &e), ZARN_EINVAL);
}

TEST(TerrainSampleCache, GridComesFromThePowerTable) {
  CacheRig r;
  TerrainPatch p;
  collision_patch_plane(&p, 3, 0, 0, 0, 0);
  memset(p.coefficients, 0, sizeof p.coefficients);
  // x = u^3, y = u^2, z = u (V's constant picks matrix 3).
  collision_patch_coefficient(&p, 3, 0, 0, 1.0f);
  collision_patch_coefficient(&p, 3, 1, 1, 1.0f);
  collision_patch_coefficient(&p, 3, 2, 2, 1.0f);
  TerrainSampleEntry* e = r.get(&p);
  ASSERT_NE(e, nullptr);
  // The first index steps u in ninths, the second v: samples[3][5] has u = 3/9, so x = 1/27, y =
  // 1/9 and z = 1/3. The comparison is exact, so a change in the last bit fails.
  EXPECT_EQ(e->samples[3][5][0], 0.037037041f);
  EXPECT_EQ(e->samples[3][5][1], 0.11111112f);
  EXPECT_EQ(e->samples[3][5][2], 0.33333334f);
  EXPECT_EQ(e->samples[3][5][3], 1.0f);
  EXPECT_EQ(e->samples[9][0][0], 1.0f);
  EXPECT_EQ(e->samples[0][9][2], 0.0f);

  TerrainPatch plane;
  collision_patch_plane(&plane, 4, 100, 200, 30, 60);
  e = r.get(&plane);
  EXPECT_EQ(e->samples[9][9][0], 1100.0f);
  EXPECT_EQ(e->samples[0][9][1], 1200.0f);
  EXPECT_EQ(e->samples[9][9][2], 90.0f);
  EXPECT_TRUE(collision_mark_unset(e->coarse[4].box_min[0])) << "cells wait for first use";
  EXPECT_TRUE(collision_mark_unset(e->fine[80].plane[1][0]));
}

TEST(TerrainSampleCache, LeastRecentlyUsedEntryIsRecycled) {
  CacheRig r;
  // Forty entries fill the cache; the two spare patches force recycling. Height i in each patch
  // lets a sample tell whose grid an entry holds.
  std::vector<TerrainPatch> patches(42);
  for (uint32_t i = 0; i < patches.size(); ++i) collision_patch_plane(&patches[i], 1000 + i, 0, 0, (float)i, 0);
  std::vector<TerrainSampleEntry*> entries;
  for (uint32_t i = 0; i < 40; ++i) entries.push_back(r.get(&patches[i]));
  for (uint32_t i = 1; i < 40; ++i) EXPECT_NE(entries[i], entries[i - 1]);
  // Patch 0 is used again and keeps its computed cell; patch 1 is now the oldest.
  TerrainCell* cell = &entries[0]->coarse[0];
  const float* k[4];
  terrain_cell_corners(entries[0], 0, 0, 0, k);
  terrain_cell_update(cell, k);
  EXPECT_EQ(r.get(&patches[0]), entries[0]);
  EXPECT_FALSE(collision_mark_unset(cell->box_min[0]));
  EXPECT_EQ(r.get(&patches[40]), entries[1]) << "the 41st patch takes patch 1's entry";
  EXPECT_EQ(entries[1]->key, 1040u);
  EXPECT_EQ(entries[1]->samples[9][0][2], 40.0f) << "evaluated for the new patch";
  EXPECT_EQ(r.get(&patches[41]), entries[2]);
  EXPECT_EQ(r.get(&patches[0]), entries[0]) << "still cached";
  // Patch 1 comes back into the oldest entry left (patch 3's).
  EXPECT_EQ(r.get(&patches[1]), entries[3]);
}

TEST(TerrainSampleCache, BucketChainsAscendAndEveryIdIsAKey) {
  CacheRig r;
  // Ids 5, 98 and 191 lie 93 apart and share bucket 5. They arrive as 191, 5, 98, so neither
  // adding at the head nor at the tail would give the ascending chain checked below.
  const uint32_t ids[] = {191, 5, 98, 0xFFFFFFFFu, 0x80000005u};
  TerrainPatch p[5];
  TerrainSampleEntry* e[5];
  for (int i = 0; i < 5; ++i) {
    collision_patch_plane(&p[i], ids[i], 0, 0, (float)i, 0);
    e[i] = r.get(&p[i]);
  }
  TerrainSampleEntry* head = r.cache.buckets[5];
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->key, 5u);
  ASSERT_NE(head->chain, nullptr);
  EXPECT_EQ(head->chain->key, 98u);
  ASSERT_NE(head->chain->chain, nullptr);
  EXPECT_EQ(head->chain->chain->key, 191u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(r.get(&p[i]), e[i]) << "a hit for id " << ids[i];
  EXPECT_EQ(e[3]->samples[9][0][2], 3.0f) << "id 0xFFFFFFFF is a patch like any other";
}

TEST(TerrainCells, BoundsAndPlanesOnFirstUse) {
  TerrainCell cell;
  // The value 1.0e10 marks a part as not computed yet. The box and both planes carry separate
  // marks, so all three are set in this otherwise uninitialised cell.
  cell.box_min[0] = 1.0e10f;
  cell.plane[0][0] = cell.plane[1][0] = 1.0e10f;
  const float p00[4] = {0, 0, 0, 1}, p10[4] = {10, 0, 1, 1}, p01[4] = {0, 10, -2, 1}, p11[4] = {10, 10, 3, 1};
  const float* k[4] = {p00, p10, p01, p11};
  terrain_cell_update(&cell, k);
  EXPECT_EQ(cell.box_min[2], -2.0f);
  EXPECT_EQ(cell.box_max[2], 3.0f);
  EXPECT_EQ(cell.box_max[0], 10.0f);
  // (A - B) x (B - C): with u along x and v along y both triangles face -z.
  EXPECT_LT(cell.plane[0][2], -0.85f) << "triangle 0 (P11, P10, P01)";
  // Here A - B = (-10, 10, -3) and B - C = (10, 0, 1), whose cross product (10, -20, -100) has
  // length about 102.5, giving z near -0.976.
  EXPECT_LT(cell.plane[1][2], -0.95f) << "triangle 1 (P01, P10, P00)";
  EXPECT_NEAR(cell.plane[1][0] * cell.plane[1][0] + cell.plane[1][1] * cell.plane[1][1] +
                  cell.plane[1][2] * cell.plane[1][2],
              1.0f, 1e-5f);
  // Kept once computed.
  const float moved[4] = {50, 50, 50, 1};
  const float* k2[4] = {moved, p10, p01, p11};
  terrain_cell_update(&cell, k2);
  EXPECT_EQ(cell.box_max[0], 10.0f);

  float plane[4] = {1.0e10f, 0, 0, 0};
  const float a[4] = {0, 0, 0, 1}, b[4] = {0.3f, 0, 0, 1}, c[4] = {0, 0.3f, 0, 1};
  terrain_cell_plane_update(plane, a, b, c);  // |n| = 0.09
  EXPECT_TRUE(collision_mark_degenerate(plane[0]));
  float plane2[4] = {1.0e10f, 0, 0, 0};
  const float c2[4] = {0, 0.34f, 0, 1};  // |n| = 0.102
  terrain_cell_plane_update(plane2, a, b, c2);
  EXPECT_FALSE(collision_mark_degenerate(plane2[0]));
  float plane3[4] = {1.0e10f, 0, 0, 0};
  // Ordered comparisons with NaN are false, so a plain test for a length below the limit would let
  // this corner through as a usable plane.
  const float nan[4] = {__builtin_nanf(""), 0, 0, 1};
  terrain_cell_plane_update(plane3, nan, b, c);
  EXPECT_TRUE(collision_mark_degenerate(plane3[0])) << "a NaN corner";
}

// x = 1000 u^2, y = 1000 v, z = 0.
void square_patch(TerrainPatch* p) {
  collision_patch_plane(p, 9, 0, 0, 0, 0);
  memset(p->coefficients, 0, sizeof p->coefficients);
  // The arguments pick the matrix by power of v and the row by power of u, highest first: matrix
  // 3, row 1 is u^2 in x, and matrix 2, row 3 is v in y.
  collision_patch_coefficient(p, 3, 1, 0, 1000.0f);
  collision_patch_coefficient(p, 2, 3, 1, 1000.0f);
}

// The segment crosses z = 0, so on square_patch the answer is known in advance: u = sqrt(x / 1000)
// and v = y / 1000.
MotionSegment vertical(float x, float y) {
  MotionSegment g;
  const float s[3] = {x, y, 10}, e[3] = {x, y, -10};
  collision_segment(&g, s, e, 2);
  return g;
}

TEST(PatchSurfaceRefine, ConvergesStopsOutsideAndOnSingularSteps) {
  TerrainPatch p;
  square_patch(&p);
  MotionSegment g = vertical(360, 500);  // u = 0.6
  float u = 0.5f, v = 0.5f;
  float point[4] = {-1, -1, -1, -1}, normal[4] = {-1, -1, -1, -1};
  // The first step from u = 0.5 is (360 - 250) / 1000 = 0.11, and the next brings 0.61 to about
  // 0.6001. y already matches, so v must stay exactly 0.5.
  ASSERT_EQ(patch_surface_refine(&g, p.coefficients, &u, &v, point, normal), 1);
  EXPECT_NEAR(u, 0.6f, 1e-6f);
  EXPECT_EQ(v, 0.5f);
  EXPECT_NEAR(point[0], 360.0f, 1e-3f);
  EXPECT_EQ(point[3], 1.0f);
  EXPECT_FLOAT_EQ(normal[2], -1.0f) << "Pv x Pu";

  // From u = 0.5 toward x = -100: u = 0.15 after one step, below 0 after the second.
  g = vertical(-100, 500);
  u = 0.5f;
  v = 0.5f;
  float keep[4] = {7, 7, 7, 7}, keep_n[4] = {8, 8, 8, 8};
  EXPECT_EQ(patch_surface_refine(&g, p.coefficients, &u, &v, keep, keep_n), 0);
  EXPECT_LT(u, 0.0f) << "the (u, v) reached is reported";
  EXPECT_EQ(keep[0], 7.0f);
  EXPECT_EQ(keep_n[0], 8.0f);

  // At u = 0 the derivative along u vanishes: the system is singular.
  g = vertical(100, 500);
  u = 0.0f;
  v = 0.5f;
  // dx/du = 2000u is 0 here, so no step in u can be solved for; the call has to give up with u and
  // v as they were passed in.
  EXPECT_EQ(patch_surface_refine(&g, p.coefficients, &u, &v, keep, keep_n), 0);
  EXPECT_EQ(u, 0.0f) << "no NaN written back";
  EXPECT_EQ(v, 0.5f);
  EXPECT_EQ(keep[0], 7.0f);
}

TEST(PatchCellLinks, SetDetachAndOwnerDetachAll) {
  TerrainPatch p, q;
  collision_patch_plane(&p, 1, 0, 0, 0, 0);
  collision_patch_plane(&q, 2, 0, 0, 0, 0);
  PatchCellLink a = {}, b = {}, c = {};
  patch_cell_link_set(&a, &p, 1, 2, 1, 2);
  patch_cell_link_set(&b, &p, 0, 0, 0, 0);
  patch_cell_link_set_coarse(&c, &p, 2, 2, 1);
  EXPECT_EQ(p.contact_links, &c);
  EXPECT_EQ(c.next, &b);
  EXPECT_EQ(b.next, &a);
  // Moving b to another patch unlinks it from the middle.
  patch_cell_link_set(&b, &q, 1, 1, 0, 1);
  EXPECT_EQ(c.next, &a);
  // back holds the address of the pointer that leads to the node, here c.next, so when b leaves,
  // its follower's back must be updated too.
  EXPECT_EQ(a.back, &c.next);
  EXPECT_EQ(q.contact_links, &b);
  link_node_detach(&c);
  EXPECT_EQ(p.contact_links, &a);
  EXPECT_EQ(c.patch, nullptr);
  EXPECT_EQ(c.back, nullptr);
  link_node_detach(&c);  // already detached
  link_node_detach(nullptr);
  patch_cell_link_set(nullptr, &p, 0, 0, 0, 0);

  SurfaceHint* hints[2] = {nullptr, nullptr};
  ASSERT_EQ(surface_hints_create(hints), ZARN_OK);
  surface_hint_set(hints[0], &p, (SurfaceHint**)&p.pending_contacts, 1, 1, 0, 0);
  surface_hint_set(hints[1], &p, (SurfaceHint**)&p.pending_contacts, 2, 2, 1, 0);
  patch_cell_link_set(&c, &p, 0, 1, 0, 0);
  // One call empties both lists of the patch and clears each node's patch pointer, so the hints
  // can be freed afterwards without p still leading to them.
  EXPECT_EQ(link_owner_detach_all(&p), ZARN_OK);
  EXPECT_EQ(p.contact_links, nullptr);
  EXPECT_EQ(p.pending_contacts, nullptr);
  EXPECT_EQ(a.patch, nullptr);
  EXPECT_EQ(c.patch, nullptr);
  EXPECT_EQ(hints[0]->patch, nullptr);
  EXPECT_EQ(hints[1]->patch, nullptr);
  EXPECT_EQ(b.patch, &q) << "links of other patches stay";
  EXPECT_EQ(link_owner_detach_all(nullptr), ZARN_EINVAL);
  surface_hints_free(hints);
  link_node_detach(&b);
}

}  // namespace
