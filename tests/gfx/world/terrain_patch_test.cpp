/*
 * Builds terrain records in memory, turns them into reference-counted patches and follows those
 * through a patch set's node cache to the finished 8 x 8 vertex grid. The record tests call
 * create, retain, retire and release directly; the set tests go through TerrainRig, where put
 * supplies a patch and get returns its node, building the grid on a miss. Building order matters:
 * a new grid takes over nearby edges of grids already built, and nodes are reused in
 * least-recently-used order. Expected values are compared exactly, so rounding and the order of
 * additions are part of what is checked.
 */
#include "gfx/world/terrain_patch.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "tests/support/split_mix.h"
#include "tests/support/terrain_records.h"

namespace {

const float kX[3] = {1, 0, 0}, kZ[3] = {0, 0, 1}, kNegX[3] = {-1, 0, 0};

// Describes a level square patch with its corner at x, y, z. With the defaults it runs 64 units
// along +x and +z, so neighbours are placed by moving the origin 64 units.
TerrainRecordSpec flat(uint32_t index, float x, float y, float z, const float* along = kX, float size = 64.0f) {
  const float origin[3] = {x, y, z};
  // The index is stored above the low eight bits of the key, so patch 1 is looked up as 1 << 8 and
  // patch 3 reads back as 3 << 8.
  return terrain_flat_spec(index << 8, origin, along, kZ, size);
}

TEST(TerrainPatchRecords, SizesDecideTheAttributeIndices) {
  TerrainRecordSpec spec = flat(3, 1, 2, 3);
  spec.selectors[1] = 100;
  for (uint32_t v = 0; v < 64; ++v) spec.attribute_indices[v] = (uint16_t)(v * 3);
  spec.attributes = true;
  std::vector<uint8_t> r = terrain_record(spec);
  TerrainPatch* p = nullptr;
  EXPECT_EQ(terrain_patch_create(&p, r.data(), 441, 0), 0);
  EXPECT_EQ(p, nullptr);
  // The buffer is the same for each create here; only the size passed in changes. At 442 the
  // attribute indices are ignored and read as zero, although the spec asked for them.
  ASSERT_EQ(terrain_patch_create(&p, r.data(), 442, 5), 1);
  EXPECT_EQ(p->has_attribute_indices, 0u);
  EXPECT_EQ(p->attribute_indices[10], 0u);
  EXPECT_EQ(p->refs, 1u);
  EXPECT_EQ(p->key, 3u << 8);
  // Two 16-bit selectors share one word: 10 stays unbiased in the low half, and 100 plus the bias
  // of 5 gives 105 in the high half.
  EXPECT_EQ(p->selectors[0], 10u | (105u << 16)) << "selector 1 carries the bias";
  EXPECT_EQ(p->selectors[1], 30u);
  EXPECT_EQ(p->copied_byte, 0x5C);
  EXPECT_EQ(p->copied_word, 0xBEEF);
  EXPECT_EQ(p->link.next, nullptr);
  EXPECT_EQ(p->texture_rect[2], 0.5f);
  EXPECT_EQ(p->box_min[0], 1.0f);
  EXPECT_EQ(p->box_max[2], 67.0f);
  // q copies the pointer without taking a reference, so p's single release below is enough to free
  // the patch.
  TerrainPatch* q = p;
  EXPECT_EQ(terrain_patch_create(&q, r.data(), r.size(), 0), 0) << "slot not empty";
  terrain_patch_release(&p);
  EXPECT_EQ(p, nullptr);
  // 570 is 442 plus 64 indices of two bytes each. Vertex 10 then reads 10 x 3 = 30.
  ASSERT_EQ(terrain_patch_create(&p, r.data(), 570, 0), 1);
  EXPECT_EQ(p->has_attribute_indices, 1u);
  EXPECT_EQ(p->attribute_indices[10], 30u);
  terrain_patch_release(&p);
}

TEST(TerrainPatchRecords, RetainRefusesRetiredAndEmptyCounts) {
  std::vector<uint8_t> r = terrain_record(flat(0, 0, 0, 0));
  TerrainPatch* p = nullptr;
  ASSERT_EQ(terrain_patch_create(&p, r.data(), r.size(), 0), 1);
  // The count runs 1 after create, 2 here, still 2 after the refused retain and 3 after
  // retain_any. Retiring blocks the plain retain but gives up no reference.
  EXPECT_EQ(terrain_patch_retain(p), 1);
  terrain_patch_retire(p);
  EXPECT_EQ(terrain_patch_retain(p), 0);
  EXPECT_EQ(terrain_patch_retain_any(p), 1);
  EXPECT_EQ(p->refs, 3u);
  // One more reference on a full count would wrap it to zero while holders remain, so even
  // retain_any has to refuse.
  p->refs = ~0ull;
  EXPECT_EQ(terrain_patch_retain_any(p), 0);
  // The real count was overwritten above. Setting it to one lets a single release free the patch.
  p->refs = 1;
  TerrainPatch* keep = p;
  terrain_patch_release(&keep);
}

int g_detached = 0;
// Plays the world's detach entry. It clears both link fields, as the patch must hold no links
// afterwards, and counts its calls so the test can tell when detaching happened.
int detach_double(void* owner) {
  TerrainPatch* p = static_cast<TerrainPatch*>(owner);
  p->contact_links = nullptr;
  p->pending_contacts = nullptr;
  ++g_detached;
  return 0;
}

// The world's links of a patch are detached when it retires and before its last release
// frees it; a patch without links needs no world at all.
TEST(TerrainPatchRecords, RetireAndLastReleaseDetachTheWorldsLinks) {
  std::vector<uint8_t> r = terrain_record(flat(0, 0, 0, 0));
  TerrainPatch* p = nullptr;
  ASSERT_EQ(terrain_patch_create(&p, r.data(), r.size(), 0), 1);
  terrain_patch_release(&p);  // no links: freed without the world's entry
  const TerrainLinkOps links = {detach_double};
  terrain_link_ops_install(&links);
  g_detached = 0;
  int contact = 0;
  ASSERT_EQ(terrain_patch_create(&p, r.data(), r.size(), 0), 1);
  ASSERT_EQ(terrain_patch_retain(p), 1);
  // Either link field is enough to call for a detach: contact_links is set for the retire here,
  // pending_contacts for the last release further down.
  p->contact_links = &contact;
  terrain_patch_retire(p);
  EXPECT_EQ(g_detached, 1);
  EXPECT_EQ(p->retired, 1);
  TerrainPatch* second = p;
  // Dropping one of two references empties the slot passed in and nothing more. The patch lives on
  // with a count of 1, so p may still be read.
  terrain_patch_release(&second);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(p->refs, 1u);
  p->pending_contacts = &contact;
  terrain_patch_release(&p);
  EXPECT_EQ(g_detached, 2);
  // Installing takes no patch or set, so the table would stay in force after this test; it is
  // withdrawn here.
  terrain_link_ops_install(nullptr);
}

// The 16 strips: the coarse grid, the plain snake and the remaps of coarse edges.
TEST(TerrainPatchSet, IndexVariants) {
  TerrainRig rig(4, 1);
  const TerrainPatchSet& s = rig.set;
  // 24 indices for the coarse strip plus 15 variants of 112 each make 1704. A full strip has 7
  // bands of 8 vertex pairs, and 7 x 8 x 2 = 112.
  EXPECT_EQ(s.index_count, 1704u);
  EXPECT_EQ(s.variant_count[0], 24u);
  EXPECT_EQ(s.strips[0].n, 4u);
  // Uses rows and columns 0, 2, 5 and 7 alone: 3 bands of 4 pairs. The middle band runs backwards,
  // so 7, 23 is followed by 23, 47 and the strip turns without a jump.
  const uint16_t coarse[24] = {0, 16, 2, 18, 5, 21, 7, 23, 23, 47, 21, 45, 18, 42, 16, 40, 40, 56, 42, 58, 45, 61, 47, 63};
  EXPECT_EQ(memcmp(s.indices, coarse, sizeof coarse), 0);
  for (uint32_t j = 1; j < 16; ++j) {
    EXPECT_EQ(s.variant_first[j], 24 + 112 * (j - 1));
    EXPECT_EQ(s.variant_count[j], 112u);
    EXPECT_EQ(s.strips[j].first, s.variant_first[j]);
    EXPECT_EQ(s.strips[j].n, 8u);
  }
  const uint16_t* v15 = s.indices + s.variant_first[15];
  uint32_t at = 0;
  for (uint32_t k = 0; k < 7; ++k)
    for (uint32_t q = 0; q < 8; ++q) {
      // Odd bands run right to left so that each starts where the last one ended: band 0 closes
      // with 7, 15 and band 1 opens with 15, 23.
      const uint32_t i = (k & 1) ? 7 - q : q;
      ASSERT_EQ(v15[at++], i + 8 * k);
      ASSERT_EQ(v15[at++], i + 8 * k + 8);
    }
  const uint16_t* v14 = s.indices + s.variant_first[14];  // edge 2 coarse: 8 -> 0
  // 14 is binary 1110, and the clear bit 0 makes edge 2 coarse. The first pair 0, 8 collapses to
  // 0, 0, which leaves a triangle without area instead of a changed index count.
  EXPECT_EQ(v14[0], 0);
  EXPECT_EQ(v14[1], 0);
  // Variant 1 keeps only edge 2 full: 8 stays, 1 -> 0 (edge 0), 15 -> 7 (edge 3), 57 -> 56.
  const uint16_t* v1 = s.indices + s.variant_first[1];
  EXPECT_EQ(v1[1], 8);
  EXPECT_EQ(v1[2], 0) << "1 -> 0";
  // Every coarse edge keeps exactly the vertices 0, 2, 5, 7 of the edge.
  const uint8_t edges[4][8] = {{0, 1, 2, 3, 4, 5, 6, 7},
                               {56, 57, 58, 59, 60, 61, 62, 63},
                               {0, 8, 16, 24, 32, 40, 48, 56},
                               {7, 15, 23, 31, 39, 47, 55, 63}};
  // A set bit keeps an edge at full resolution. Edges 0 and 1 belong to bits 2 and 3, edges 2 and
  // 3 to bits 0 and 1, so the edge number cannot be used as the bit number.
  const uint32_t bit_of_edge[4] = {2, 3, 0, 1};
  for (uint32_t j = 1; j < 16; ++j)
    for (uint32_t e = 0; e < 4; ++e) {
      if (j & (1u << bit_of_edge[e])) continue;
      for (uint32_t m : {1u, 3u, 4u, 6u}) {
        const uint16_t* v = s.indices + s.variant_first[j];
        for (uint32_t k = 0; k < 112; ++k) ASSERT_NE(v[k], edges[e][m]) << "variant " << j << " edge " << e;
      }
    }
}

// Grid positions against the curve written out with the strict operations in the grid's
// order: row sums A_j, then the column weights.
TEST(TerrainPatchSet, GridPositionsMatchTheStrictEvaluation) {
  TerrainRig rig(2, 1);
  TerrainRecordSpec spec = flat(0, 0, 0, 0);
  // The fixed seed repeats the same coefficients on each run. They lie between about -1003 and
  // 1003, and dividing by 997 gives most of them fractions that have to be rounded.
  SplitMix64 rng{87};
  for (auto& block : spec.coefficients)
    for (auto& vec : block)
      for (float& f : vec) f = (float)((int32_t)rng.below(2000001) - 1000000) / 997.0f;
  ASSERT_NE(rig.put(spec), nullptr);
  TerrainPatchNode* n = rig.get(0);
  ASSERT_NE(n, nullptr);
  const TerrainVertex* g = terrain_patch_node_grid(&rig.set, n);
  float w[8][4];
  // t is a running sum and not i / 7, because the rounding gathered by repeated addition shows in
  // the last bits of the weights.
  float t = 0.0f;
  for (uint32_t i = 0; i < 8; ++i) {
    const float t2 = x87_expr_mul(t, t);
    const float row[4] = {x87_expr_mul(t2, t), t2, t, 1.0f};
    memcpy(w[i], row, sizeof row);
    t = x87_expr_add(t, 0.14285715f);
  }
  uint32_t wrong = 0;
  for (uint32_t i = 0; i < 8; ++i)
    for (uint32_t c = 0; c < 8; ++c)
      for (uint32_t l = 0; l < 3; ++l) {
        float a[4];
        for (uint32_t j = 0; j < 4; ++j) {
          const float (*b)[4] = spec.coefficients[j];
          // Float addition is not associative, so the order is part of the expected result: terms
          // 1 and 0 first, then 2, then 3.
          float s = x87_expr_add(x87_expr_mul(b[1][l], w[i][1]), x87_expr_mul(b[0][l], w[i][0]));
          s = x87_expr_add(s, x87_expr_mul(b[2][l], w[i][2]));
          a[j] = x87_expr_add(s, x87_expr_mul(b[3][l], w[i][3]));
        }
        // The last column weight is 1, so a[3] is added without a multiplication, and straight
        // after the cubic term. Moving it to the end could change the last bit.
        float v = x87_expr_add(x87_expr_mul(w[c][0], a[0]), a[3]);
        v = x87_expr_add(v, x87_expr_mul(w[c][1], a[1]));
        v = x87_expr_add(v, x87_expr_mul(w[c][2], a[2]));
        // Compares bit patterns, which also tells 0 from -0. Mismatches are counted over the 8 x 8
        // x 3 values, so a broken curve gives one failure and not up to 192.
        wrong += x87_bits32(v) != x87_bits32(g[i + 8 * c].position[l]);
      }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(rig.settings->terrain_curve_built, 1u);
}

// Corners take their pair and texture position; lines spread them in sevenths.
TEST(TerrainPatchSet, CornerValuesAndTexturePositionsSpreadAlongLines) {
  TerrainRig rig(2, 1);
  TerrainRecordSpec spec = flat(0, 0, 0, 0);
  ASSERT_NE(rig.put(spec), nullptr);
  const TerrainVertex* g = terrain_patch_node_grid(&rig.set, rig.get(0));
  EXPECT_EQ(g[0].value[0], 0.0f);
  EXPECT_EQ(g[0].value[1], 1.0f);
  EXPECT_EQ(g[0].u, 0);
  // Line (0, 56) runs after (56, 63) and leaves its running sum at 56: 7 x int(8192 / 7).
  EXPECT_EQ(g[56].v, 7 * 1170);
  // Line (0, 7): u from 0 to 16384 in steps of int(16384 / 7) = 2340.
  EXPECT_EQ(g[3].u, 3 * 2340);
  // The step is cut to a whole number, so the sum ends at 7 x 2340 = 16380, not at the 16384 the
  // line was aimed at.
  EXPECT_EQ(g[7].u, 7 * 2340) << "the end takes the running sum";
  // Column lines run after line (56, 63): vertex 9 steps from vertex 1 toward vertex 57,
  // which both hold u = 2340.
  EXPECT_EQ(g[57].u, 2340);
  EXPECT_EQ(g[9].u, 2340);
  const float seventh = 1.0f / 7.0f;
  // Vertex 3 is reached by adding the step 4 / 7 three times. Multiplying it by 3 could round
  // differently, and the comparison is exact.
  float acc = 0.0f;
  const float step = (4.0f - 0.0f) * seventh;
  for (uint32_t k = 1; k <= 3; ++k) acc += step;
  EXPECT_EQ(g[3].value[0], acc);
  // Every vertex got a pair: the fourth position lane never survives.
  for (uint32_t v = 0; v < 64; ++v) EXPECT_GE(g[v].value[1], 1.0f) << v;
}

TEST(TerrainPatchSet, AttributesNeedValidIndicesForEveryVertex) {
  std::vector<uint8_t> records(4 * 12);
  for (uint32_t k = 0; k < records.size(); ++k) records[k] = (uint8_t)k;
  struct Case {
    bool with_indices;
    uint16_t index;
    // With 4 records, index 3 is the last valid one and 4 the first beyond. 0x8001 must be refused
    // as a large number, although its low 15 bits alone would give 1.
    bool builds;
  } cases[] = {{true, 3, true}, {false, 0, false}, {true, 4, false}, {true, 0x8001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " with " << c.with_indices);
    TerrainRig rig(2, 1, &records);
    ASSERT_EQ(rig.set.attribute_count, 4u);
    TerrainRecordSpec spec = flat(0, 0, 0, 0);
    spec.attributes = c.with_indices;
    // One vertex of 64 gets the index under test and the rest keep 0, so a single bad index has to
    // stop the whole build.
    spec.attribute_indices[40] = c.index;
    ASSERT_NE(rig.put(spec), nullptr);
    TerrainPatchNode* n = rig.get(0);
    EXPECT_EQ(n != nullptr, c.builds);
    if (!n) {
      // A key of -1 marks a free node. The failed build must not leave a node that claims to hold
      // patch 0.
      EXPECT_EQ(rig.set.nodes[0].key, -1) << "the victim stays as it was";
      continue;
    }
    const TerrainVertex* g = terrain_patch_node_grid(&rig.set, n);
    EXPECT_EQ(memcmp(g[40].attribute, records.data() + 36, 12), 0);
    EXPECT_EQ(memcmp(g[41].attribute, records.data(), 12), 0);
  }
}

TEST(TerrainPatchSet, CacheEvictsTheLeastRecentlyUsedUnlessPinned) {
  // Two nodes serve four patches, so the third patch asked for has to evict one. The patches start
  // 1000 units apart, too far for their edges to be stitched.
  TerrainRig rig(2, 4);
  for (uint32_t i = 0; i < 4; ++i) ASSERT_NE(rig.put(flat(i, 1000.0f * i, 0, 0)), nullptr);
  TerrainPatchNode* a = rig.get(0);
  TerrainPatchNode* b = rig.get(1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(rig.get(0), a) << "a hit";
  // Patch 0 was touched last: patch 2 takes patch 1's node.
  TerrainPatchNode* c = rig.get(2);
  EXPECT_EQ(c, b);
  EXPECT_EQ(rig.set.rows[0].nodes[1], nullptr);
  // Touch finds cached nodes but does not build, so the evicted patch 1 gives null.
  EXPECT_EQ(terrain_patch_node_touch(&rig.set, 1 << 8), nullptr);
  int32_t base = 7;
  EXPECT_EQ(terrain_patch_node_vertex_base(&rig.set, 2 << 8, &base), 1);
  EXPECT_EQ(base, c->vertex_base);
  // The least recently used node (patch 0's) pinned: a miss fails.
  ASSERT_EQ(terrain_patch_node_pin(&rig.set, a), 1);
  // The other node is cached but not pinned, and still it is not taken: the miss looks at the
  // least recently used node alone.
  EXPECT_EQ(rig.get(3), nullptr);
  EXPECT_EQ(rig.set.rows[0].nodes[0], a);
  // Reset and close refuse while a pin is held, because the holder still uses the node and its
  // vertices.
  EXPECT_EQ(terrain_patch_set_reset(&rig.set), 0);
  EXPECT_EQ(terrain_patch_set_close(&rig.set, nullptr), 0);
  EXPECT_EQ(terrain_patch_key_in_use(&rig.set, 0), 1);
  terrain_patch_node_unpin(&rig.set, a);
  EXPECT_EQ(rig.set.pins, 0u);
  terrain_patch_node_unpin(&rig.set, a);  // nothing to drop
  EXPECT_EQ(a->pins, 0u);
  EXPECT_EQ(rig.get(3), a);
  // This node is not part of the set's own array, so pinning it must fail and leave the set's pin
  // total alone.
  TerrainPatchNode outside{};
  EXPECT_EQ(terrain_patch_node_pin(&rig.set, &outside), 0);
}

TEST(TerrainPatchSet, CacheMissFailsWithAPinnedVictimEvenWhenOtherNodesAreFree) {
  TerrainRig rig(3, 2);
  ASSERT_NE(rig.put(flat(0, 0, 0, 0)), nullptr);
  ASSERT_NE(rig.put(flat(1, 500, 0, 0)), nullptr);
  // Node 0 is first in the list; pin it while it is still free.
  ASSERT_EQ(terrain_patch_node_pin(&rig.set, &rig.set.nodes[0]), 1);
  EXPECT_EQ(rig.get(0), nullptr);
  // Node 1 was free the whole time and stays free, as the miss does not search past the pinned
  // node at the front.
  EXPECT_EQ(rig.set.nodes[1].key, -1);
}

TEST(TerrainPatchSet, RowsCloseOnlyWhenNothingHoldsThem) {
  TerrainRig rig(4, 2);
  ASSERT_NE(rig.put(flat(0, 0, 0, 0)), nullptr);
  ASSERT_NE(rig.put(flat(1, 500, 0, 0)), nullptr);
  TerrainPatchNode* n = rig.get(1);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(terrain_patch_node_pin(&rig.set, n), 1);
  EXPECT_EQ(terrain_patch_row_busy(&rig.set, 0), 1);
  EXPECT_EQ(terrain_patch_row_close(&rig.set, 0), 0);
  terrain_patch_node_unpin(&rig.set, n);
  // A queued patch of the row holds it too.
  TerrainPatch* p = rig.patch(0);
  // The queue entry filled by hand needs a reference of its own, which the release below gives
  // back. queue_count has to be reset as well, or the emptied entry would still count as queued.
  ASSERT_EQ(terrain_patch_retain_any(p), 1);
  rig.set.queue[0].patch = p;
  rig.set.queue_count = 1;
  EXPECT_EQ(terrain_patch_row_close(&rig.set, 0), 0);
  EXPECT_EQ(terrain_patch_key_in_use(&rig.set, 0), 1);
  // Patch 1 still has a cached node, but being cached without a pin does not make a key in use.
  EXPECT_EQ(terrain_patch_key_in_use(&rig.set, 1 << 8), 0);
  terrain_patch_release(&rig.set.queue[0].patch);
  rig.set.queue_count = 0;
  // Closing keeps the node where it is in the list, free.
  TerrainPatchNode* before_prev = n->prev;
  EXPECT_EQ(terrain_patch_row_busy(&rig.set, 0), 0);
  ASSERT_EQ(terrain_patch_row_close(&rig.set, 0), 1);
  EXPECT_EQ(n->key, -1);
  EXPECT_EQ(n->prev, before_prev);
  EXPECT_EQ(rig.set.rows[0].open, 0);
  EXPECT_EQ(terrain_patch_row_close(&rig.set, 64), 0);
}

TEST(TerrainPatchSet, OpenRefusesBadArguments) {
  TerrainPatchSet s{};
  EXPECT_EQ(terrain_patch_set_init(&s, 0), 0);
  EXPECT_EQ(terrain_patch_set_init(&s, TERRAIN_CAPACITY_MAX + 1), 0);
  // A refused init leaves no node array behind, so the same set can be opened below.
  EXPECT_EQ(s.nodes, nullptr);
  RenderSettings settings{};
  ASSERT_EQ(terrain_patch_set_open(&s, &settings, 1), 1);
  EXPECT_EQ(settings.terrain_patches, &s);
  TerrainPatchSet other{};
  EXPECT_EQ(terrain_patch_set_open(&other, &settings, 1), 0) << "the settings have a set";
  EXPECT_EQ(terrain_patch_set_init(&s, 1), 0) << "already made";
  const uint8_t data[12] = {};
  EXPECT_EQ(terrain_patch_row_open(&s, 64, 1, nullptr, 0), 0);
  EXPECT_EQ(terrain_patch_row_open(&s, 1, 32768, nullptr, 0), 0);
  EXPECT_EQ(terrain_patch_row_open(&s, 1, -1, nullptr, 0), 0);
  // Null attributes are refused here because the count is 1. Further down null comes with a count
  // of 0, and that call fails because the row is already open.
  EXPECT_EQ(terrain_patch_row_open(&s, 1, 2, nullptr, 1), 0);
  ASSERT_EQ(terrain_patch_row_open(&s, 1, 32767, data, 1), 1);
  EXPECT_EQ(terrain_patch_row_open(&s, 1, 2, nullptr, 0), 0) << "open";
  EXPECT_EQ(s.attribute_count, 1u);
  DrawContext d{};
  ASSERT_EQ(terrain_patch_set_attach(&s, &d), 1);
  EXPECT_EQ(d.terrain_source, &s.source);
  EXPECT_EQ(s.source.buffers[0], s.vertex_cache);
  EXPECT_EQ(s.source.buffer_bytes[0], 2u * 2304u);
  // Closing undoes each connection made above: the draw context's source, the settings' pointer to
  // the set and the node array.
  ASSERT_EQ(terrain_patch_set_close(&s, &d), 1);
  EXPECT_EQ(d.terrain_source, nullptr);
  EXPECT_EQ(settings.terrain_patches, nullptr);
  EXPECT_EQ(s.nodes, nullptr);
}

// A neighbour's edge within 0.125 on every axis (inclusive) is taken over; one that runs the
// other way is matched in reverse.
TEST(TerrainPatchStitch, EdgesSnapWithinAnEighth) {
  struct Case {
    float y;
    bool snaps;
  } cases[] = {{0.125f, true}, {-0.125f, true}, {0.0625f, true}, {0.12501f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    TerrainRig rig(4, 2);
    ASSERT_NE(rig.put(flat(0, 0, 0, 0)), nullptr);
    // Patch 0 covers z from 0 to 64 and patch 1 starts at 64, so vertices 56 to 63 of the first
    // face 0 to 7 of the second. Only the height differs.
    ASSERT_NE(rig.put(flat(1, 0, c.y, 64)), nullptr);
    // Patch 0 has to be built first: the later grid moves to the earlier one, so b is expected to
    // take a's edge.
    const TerrainVertex* a = terrain_patch_node_grid(&rig.set, rig.get(0));
    const TerrainVertex* b = terrain_patch_node_grid(&rig.set, rig.get(1));
    for (uint32_t m = 0; m < 8; ++m) {
      EXPECT_EQ(b[m].position[1], c.snaps ? a[56 + m].position[1] : c.y) << m;
      EXPECT_EQ(b[m].position[2], c.snaps ? a[56 + m].position[2] : 64.0f) << m;
    }
    EXPECT_EQ(b[8].position[1], c.y) << "the inside stays";
  }
}

TEST(TerrainPatchStitch, ReversedNeighbourMatchesInReverseOrder) {
  TerrainRig rig(4, 2);
  ASSERT_NE(rig.put(flat(0, 0, 0, 0)), nullptr);
  // The patch starts at x = 64 and runs towards -x, so its vertex 0 lies at patch 0's vertex 63
  // and its vertex 7 at vertex 56. The height gap of 0.1 is within reach.
  ASSERT_NE(rig.put(flat(1, 64, 0.1f, 64, kNegX)), nullptr);
  const TerrainVertex* a = terrain_patch_node_grid(&rig.set, rig.get(0));
  TerrainPatchNode* nb = rig.get(1);
  const TerrainVertex* b = terrain_patch_node_grid(&rig.set, nb);
  for (uint32_t m = 0; m < 8; ++m) {
    EXPECT_EQ(b[m].position[0], a[63 - m].position[0]) << m;
    EXPECT_EQ(b[m].position[1], 0.0f) << m;
  }
  // Edge keys are taken again after a match.
  EXPECT_EQ(nb->edge_keys[0], std::min(b[0].position[0], b[7].position[0]));
}

// Two built neighbours both fit a new edge: the one in the lower node wins, whichever was
// built last; evicted and closed nodes are no longer matched.
TEST(TerrainPatchStitch, TheFirstMatchingNodeInNodeOrderWins) {
  TerrainRig rig(3, 4);
  // Patches 0 and 1 cover the same square at heights 0.1 and -0.1. Being 0.2 apart they do not
  // snap to each other, yet both are within 0.125 of patch 2 at height 0.
  ASSERT_NE(rig.put(flat(0, 0, 0.1f, -64)), nullptr);
  ASSERT_NE(rig.put(flat(1, 0, -0.1f, -64)), nullptr);
  ASSERT_NE(rig.put(flat(2, 0, 0, 0)), nullptr);
  // At -0.05 this patch is 0.15 from patch 0 and from the edge patch 2 took over, both out of
  // reach, but 0.05 from patch 1.
  ASSERT_NE(rig.put(flat(3, 0, -0.05f, 0)), nullptr);
  TerrainPatchNode* a = rig.get(0);
  TerrainPatchNode* b = rig.get(1);
  ASSERT_EQ(a, &rig.set.nodes[0]);
  ASSERT_EQ(b, &rig.set.nodes[1]);
  const TerrainVertex* g = terrain_patch_node_grid(&rig.set, rig.get(2));
  for (uint32_t m = 0; m < 8; ++m) EXPECT_EQ(g[m].position[1], 0.1f) << m;
  // Patch 3 evicts patch 0 (least recently used): it now stitches to patch 1's edge.
  TerrainPatchNode* d = rig.get(3);
  ASSERT_EQ(d, a);
  g = terrain_patch_node_grid(&rig.set, d);
  for (uint32_t m = 0; m < 8; ++m) EXPECT_EQ(g[m].position[1], -0.1f) << m;
}

}  // namespace
