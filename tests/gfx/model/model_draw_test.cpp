/*
 * Builds palette lists, applies morph weights and cycles pooled skinned records through a DrawRig,
 * checking results against values worked out by hand. PaletteRig supplies bone matrices whose
 * elements tell which bone and position they came from, and MorphRig a three-vertex morph set with
 * two output buffers. Bit comparisons are used where the order of float operations matters.
 * Reference counts are followed through pool reuse, pool destruction and the freeing of a heap
 * copy.
 */
#include "gfx/model/model_draw.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/model/model_pose.h"
#include "tests/support/draw_rig.h"

namespace {

// Comparing representations is stricter than comparing floats: 0.0 and -0.0 differ here, and a
// one-bit rounding difference shows.
uint32_t bits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}

// Element e of bone b is b * 100 + e, so 207 can only be element 7 of bone 2. The palette block is
// created only when list 0 is absent, so a renderer that already has one keeps it.
struct PaletteRig {
  DrawRig rig;
  float pose[3][16];
  PaletteRig() {
    if (!palette_list_get(rig.renderer(), 0)) {
      EXPECT_EQ(palette_block_create(rig.renderer()), 1);
    }
    for (int b = 0; b < 3; ++b)
      for (int e = 0; e < 16; ++e) pose[b][e] = (float)(b * 100 + e);
  }
  const float (*list(uint32_t row))[16] { return (const float(*)[16])palette_list_get(rig.renderer(), row); }
};

TEST(ModelPalette, DefaultModeSumsWeightedBonesTransposedIntoTheNextList) {
  PaletteRig p;
  BlendListGlobalEntry lists[3] = {};
  lists[0].count = 2;
  // Weights are percentages: 30 and 70 become 0.3 and 0.7. Bone 1 is left out, so picking the
  // wrong bone changes the sum.
  lists[0].entries[0] = {30, 0, 0};
  lists[0].entries[1] = {70, 2, 0};
  lists[1].count = 0;  // the zero matrix
  lists[2].count = 1;
  lists[2].entries[0] = {100, 1, 0};
  const uint32_t mode[2] = {0, 0};
  p.rig.d->palette_next = 63;
  uint32_t row = 99;
  ASSERT_TRUE(model_palette_build(p.rig.d, p.pose, 3, lists, 3, mode, &row));
  EXPECT_EQ(row, 0u);  // round robin past 63
  EXPECT_EQ(p.rig.d->palette_next, 0u);
  EXPECT_EQ(palette_list_count(p.rig.renderer(), 0), 3u);
  const float (*out)[16] = p.list(0);
  float w0 = 30.0f / 100.0f, w1 = 70.0f / 100.0f;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // The grouping matters for the bit comparison, since float addition is not associative. At r
      // 0, c 1 the sum is 0.3 * 1 + 0.7 * 201, about 141, and it lands transposed in out[0][4].
      float want = (0.0f + w0 * p.pose[0][r * 4 + c]) + w1 * p.pose[2][r * 4 + c];
      EXPECT_EQ(bits(out[0][c * 4 + r]), bits(want)) << r << "," << c;
      EXPECT_EQ(out[1][c * 4 + r], 0.0f);
      EXPECT_EQ(out[2][c * 4 + r], p.pose[1][r * 4 + c]);
    }
  // The draw record copies the mesh's palette back out.
  const uint16_t palette[2] = {2, 0};
  // The output holds 32 matrices, the most one request may ask for; the count of 33 below is
  // refused. Rows follow the palette's order, so {2, 0} gives matrix 2 first.
  float rows[32][16];
  ASSERT_TRUE(model_palette_rows(p.rig.d, row, palette, 2, rows));
  EXPECT_EQ(memcmp(rows[0], out[2], 64), 0);
  EXPECT_EQ(memcmp(rows[1], out[0], 64), 0);
  // The list was built with three matrices, so 2 is the last valid index.
  const uint16_t past[1] = {3};
  EXPECT_FALSE(model_palette_rows(p.rig.d, row, past, 1, rows));
  EXPECT_FALSE(model_palette_rows(p.rig.d, row, palette, 33, rows));

  ASSERT_TRUE(model_palette_build(p.rig.d, p.pose, 3, lists, 3, mode, &row));
  EXPECT_EQ(row, 1u);
}

TEST(ModelPalette, BadListsAreRefusedWithoutTakingAList) {
  PaletteRig p;
  const uint32_t mode[2] = {0, 0};
  BlendListGlobalEntry lists[2] = {};
  lists[0].count = 1;
  lists[0].entries[0] = {100, 3, 0};  // bone 3 of 3 matrices
  p.rig.d->palette_next = 5;
  EXPECT_FALSE(model_palette_build(p.rig.d, p.pose, 3, lists, 1, mode, nullptr));
  lists[0].entries[0].bone = 2;
  // Bone 2 has just made the first list valid, so this refusal comes from the second list's count
  // alone.
  lists[1].count = 4;
  EXPECT_FALSE(model_palette_build(p.rig.d, p.pose, 3, lists, 2, mode, nullptr));
  std::vector<BlendListGlobalEntry> many(1025);
  EXPECT_FALSE(model_palette_build(p.rig.d, p.pose, 3, many.data(), 1025, mode, nullptr));
  // None of the three refusals moved the round robin, so the accepted build of 1024 lists goes
  // into list 6.
  EXPECT_EQ(p.rig.d->palette_next, 5u);
  EXPECT_TRUE(model_palette_build(p.rig.d, p.pose, 3, many.data(), 1024, mode, nullptr));
  EXPECT_EQ(palette_list_count(p.rig.renderer(), 6), 1024u);
}

TEST(ModelPalette, ThreeWeightModeCarriesBonesInTheWeightBits) {
  PaletteRig p;
  BlendListGlobalEntry lists[1] = {};
  lists[0].count = 2;
  lists[0].entries[0] = {50, 1, 0};
  lists[0].entries[1] = {50, 2, 0};
  for (uint32_t last_row_one : {0u, 1u}) {
    const uint32_t mode[2] = {1, last_row_one};
    uint32_t row = 0;
    ASSERT_TRUE(model_palette_build(p.rig.d, p.pose, 3, lists, 1, mode, &row));
    float half = 0.5f;
    uint32_t u = bits(half);
    // The bone number replaces the low eight bits of the weight. 0.5f is 0x3F000000, so bone 1
    // gives 0x3F000001, a weight about 0.00000006 larger, and the bits of the products change with
    // it.
    uint32_t u1 = (u & ~0xFFu) | 1, u2 = (u & ~0xFFu) | 2;
    float w1, w2;
    memcpy(&w1, &u1, 4);
    memcpy(&w2, &u2, 4);
    const float (*out)[16] = p.list(row);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        // The unused third influence still takes part, as weight 0 on bone 0.
        float want = (w1 * p.pose[1][r * 4 + c] + w2 * p.pose[2][r * 4 + c]) + 0.0f * p.pose[0][r * 4 + c];
        // The second mode word forces the last element to exactly 1; the weighted sum there would
        // be about 165.
        if (last_row_one && r == 3 && c == 3) want = 1.0f;
        EXPECT_EQ(bits(out[0][c * 4 + r]), bits(want)) << r << "," << c;
      }
  }
}

// ---- Morph weights ----

struct MorphRig {
  // Deltas are in 1/256 units with the vertex number last. At full weight target 0 moves vertex 1
  // by (1, -2, 0), floats 3 and 4, and target 1 moves vertex 2 by 4 in z, float 8.
  MorphDelta deltas[2] = {{256, -512, 0, 1}, {0, 0, 1024, 2}};
  float stored[2] = {};
  float buffers[2][9] = {};
  MorphSet set{};
  MorphRig() {
    set.target_count = 2;
    set.vertex_count = 3;
    set.targets[0] = {1, &deltas[0]};
    set.targets[1] = {1, &deltas[1]};
    set.buffers[0] = buffers[0];
    set.buffers[1] = buffers[1];
    // Binding comes last, once the targets and both buffers are in place, and leaves the set
    // dirty, so the first apply computes whatever the weights are.
    EXPECT_TRUE(morph_set_bind(&set, stored, 2));
  }
  const float* current() const { return set.buffers[set.current]; }
};

TEST(MorphWeights, OnlyWeightsAboveTheThresholdContribute) {
  MorphRig m;
  const float exact[2] = {0.001f, 0.0011f};
  morph_weights_apply(&m.set, exact);
  EXPECT_EQ(m.set.current, 1u);  // dirty after binding: computed into the other buffer
  EXPECT_EQ(m.set.dirty, 0);
  EXPECT_EQ(m.current()[3], 0.0f);  // target 0 at exactly 0.001: nothing
  // The weight is divided by 256 before the multiplication; the bit comparison holds the code to
  // that order.
  EXPECT_EQ(bits(m.current()[8]), bits(1024.0f * (0.0011f / 256.0f)));
  const float same[2] = {0.001f, 0.0011f};
  morph_weights_apply(&m.set, same);
  EXPECT_EQ(m.set.current, 1u);  // unchanged weights: no switch
  const float full[2] = {1.0f, 0.0f};
  morph_weights_apply(&m.set, full);
  EXPECT_EQ(m.set.current, 0u);
  EXPECT_EQ(m.current()[3], 1.0f);
  EXPECT_EQ(m.current()[4], -2.0f);
  EXPECT_EQ(m.current()[8], 0.0f);  // the buffer was cleared first
  EXPECT_EQ(m.stored[0], 1.0f);
  const float none[2] = {0.0f, 0.0f};
  morph_weights_apply(&m.set, none);
  EXPECT_EQ(m.set.current, 1u);
  EXPECT_EQ(m.current()[8], 0.0f);  // cleared before the (no) targets were added again

  float out[9];
  const float half[2] = {0.5f, 0.5f};
  // Half weights give 0.5 * 256 / 256 = 0.5 and 0.5 * 1024 / 256 = 2, written to the caller's
  // array only.
  morph_offsets_compute(&m.set, half, out);
  EXPECT_EQ(out[3], 0.5f);
  EXPECT_EQ(out[8], 2.0f);
  EXPECT_EQ(m.current()[8], 0.0f);  // the set untouched
  EXPECT_EQ(m.stored[1], 0.0f);
}

TEST(MorphBlobs, CopiesCountsAndRefusals) {
  MorphRig m;
  const float w[2] = {1.0f, 1.0f};
  MorphBlob* b = morph_blob_from_weights(&m.set, w, 2);
  ASSERT_NE(b, nullptr);
  MorphBlobBuffer buffer = morph_blob_buffer(b);
  // Three vertices of three floats take 36 bytes.
  EXPECT_EQ(buffer.length, 36u);
  EXPECT_EQ(buffer.data[3], 1.0f);
  EXPECT_EQ(buffer.data[8], 4.0f);
  EXPECT_EQ(morph_blob_from_weights(&m.set, w, 1), nullptr);  // fewer weights than targets
  EXPECT_TRUE(morph_blob_retain(b));
  EXPECT_EQ(b->references.load(), 2u);
  MorphBlob* copy = b;
  morph_blob_release(&copy);
  EXPECT_EQ(copy, nullptr);
  // At the largest count one more reference would wrap to zero, so retain refuses. The count goes
  // back to 1 so that the release below is the last one.
  b->references.store(UINT64_MAX);
  EXPECT_FALSE(morph_blob_retain(b));
  b->references.store(1);
  morph_blob_release(&b);
  EXPECT_EQ(morph_blob_buffer(nullptr).data, nullptr);

  const float offsets[4] = {1, 2, 3, 4};
  MorphBlob* odd = morph_blob_from_buffer(offsets, 16);
  ASSERT_NE(odd, nullptr);
  // Entries are 12 bytes, so 16 bytes round up to 24 and the part past the input reads as zero.
  EXPECT_EQ(odd->length, 24u);  // whole entries
  EXPECT_EQ(odd->data[3], 4.0f);
  EXPECT_EQ(odd->data[5], 0.0f);
  morph_blob_release(&odd);
}

}  // namespace

namespace {

// ---- Skinned-model pool ----

TEST(SkinnedPool, BanksOf256ByParityWithTheHandlerPresetAndReferencesDroppedOnDestroy) {
  DrawRig rig;
  DrawContext* d = rig.d;
  ASSERT_TRUE(skinned_pool_create(d));
  EXPECT_FALSE(skinned_pool_create(d));
  // The parity of the frame index picks the bank, and only the select call after it moves the pool
  // there.
  d->frame_index = 0;
  draw_pools_select(d);
  SkinnedModelCommand* first = skinned_pool_take(d);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->handler, (const void*)&draw_command_handlers[DRAW_CMD_SKINNED_MODEL]);
  for (uint32_t i = 1; i < SKINNED_BANK_RECORDS; ++i) ASSERT_EQ(skinned_pool_take(d), first + i) << i;
  EXPECT_EQ(skinned_pool_take(d), nullptr);  // the bank is used up
  d->frame_index = 1;
  draw_pools_select(d);
  SkinnedModelCommand* odd = skinned_pool_take(d);
  EXPECT_EQ(odd, first + SKINNED_BANK_RECORDS);
  EXPECT_EQ(odd->handler, first->handler);

  // A record holding references: reuse and destroy both drop them.
  ModelInstance* instance = nullptr;
  ASSERT_TRUE(model_instance_create(&instance));
  instance->loaded = 1;
  ModelHandle* h = nullptr;
  ASSERT_TRUE(model_handle_create(&h, instance, d, nullptr, 0));
  const float offsets[3] = {1, 2, 3};
  MorphBlob* blob = morph_blob_from_buffer(offsets, 12);
  ASSERT_NE(blob, nullptr);
  // Storing a pointer in a record takes no reference, so one is retained by hand for each of the
  // two records.
  ASSERT_TRUE(model_handle_retain(h));
  ASSERT_TRUE(morph_blob_retain(blob));
  odd->handle = h;
  odd->blob = blob;
  ASSERT_TRUE(model_handle_retain(h));
  ASSERT_TRUE(morph_blob_retain(blob));
  SkinnedModelCommand* next = odd + 1;
  next->handle = h;
  next->blob = blob;
  EXPECT_EQ(h->references.load(), 3u);
  EXPECT_EQ(skinned_pool_take(d), next);  // taking it again clears what it held
  EXPECT_EQ(next->handle, nullptr);
  EXPECT_EQ(h->references.load(), 2u);
  EXPECT_EQ(blob->references.load(), 2u);

  DrawCommandList list{};  // only its executing word is read
  // The list lives on this test's stack, so the renderer's own pointer is kept and put back
  // afterwards.
  void* saved = rig.renderer()->draw_list;
  rig.renderer()->draw_list = &list;
  list.executing = 1;
  EXPECT_FALSE(skinned_pool_destroy(d));  // refused while the list executes
  EXPECT_EQ(h->references.load(), 2u);
  list.executing = 0;
  EXPECT_TRUE(skinned_pool_destroy(d));
  rig.renderer()->draw_list = saved;
  EXPECT_EQ(h->references.load(), 1u);
  EXPECT_EQ(blob->references.load(), 1u);
  EXPECT_EQ(draw_pool_of(d, DRAW_CMD_SKINNED_MODEL)->bank[0], nullptr);
  EXPECT_EQ(skinned_pool_take(d), nullptr);
  EXPECT_TRUE(skinned_pool_destroy(d));  // nothing left to destroy

  // A heap copy's release drops its references and frees it.
  SkinnedModelCommand* copy = (SkinnedModelCommand*)calloc(1, sizeof *copy);
  ASSERT_NE(copy, nullptr);
  // No retain here: the copy takes over the test's own last references.
  copy->handle = h;
  copy->blob = blob;
  skinned_record_free(copy);  // the last references: the blob and the instance go
}

}  // namespace
