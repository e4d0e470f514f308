/*
 * Checks how terrain patches get a detail word from their distance to the camera, wait in a queue
 * and become draw commands. The first two tests work on bare corner positions. The queue and drain
 * tests share DrainRig, where queued() gives a patch a second reference and leaves it in the set
 * until terrain_patches_draw turns the queue into entries in the current frame's bank of the draw
 * list. Sort key, layer and stitch mask are stored in the item at queue time, so the drain reads
 * them from there. The last test opens, drains and closes a set through the render module instead.
 */
#include "gfx/world/terrain_detail.h"

#include <gtest/gtest.h>

#include <vector>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/world/terrain_jobs.h"
#include "host/float/x87_expr.h"
#include "tests/support/draw_rig.h"
#include "tests/support/terrain_records.h"

namespace {

const float kX[3] = {1, 0, 0}, kZ[3] = {0, 0, 1};

// The index goes into the record above the low 8 bits, so index 1 gives 256. With unit axes and a
// side of 64, a patch covers x to x + 64 and z to z + 64, and the 100 units that queued() puts
// between origins keep patches apart.
TerrainRecordSpec flat(uint32_t index, float x, float z) {
  const float origin[3] = {x, 0, z};
  return terrain_flat_spec(index << 8, origin, kX, kZ, 64.0f);
}

// Corners whose squared distances from the camera at the origin are s0..s3 (on the x axis).
void corners_at(float c[4][3], const float s[4]) {
  for (uint32_t k = 0; k < 4; ++k) {
    c[k][0] = 0;
    c[k][1] = 0;
    c[k][2] = 0;
  }
  // Exact squares: x = sqrt(s) for perfect squares only.
  for (uint32_t k = 0; k < 4; ++k) {
    // Counting up in whole steps avoids a rounded square root: 10201 stops at x = 101 exactly. A
    // value that is no perfect square would stop at the next whole number, so 5 would give x = 3
    // and a squared distance of 9.
    float x = 0;
    while (x * x < s[k]) x += 1.0f;
    c[k][0] = x;
  }
}

const float kCamera[4] = {0, 0, 0, 1};

// Each byte of a detail word carries one edge in the six bits above its lowest two, hence the
// shifts 2, 10, 18 and 26. A byte of 0x04 reads as 1 and a byte of 0x08 as 2.
uint32_t field(uint32_t word, uint32_t shift) { return word >> shift & 63u; }

TEST(TerrainDetail, PairMapsTwiceTheSquareToFullDetail) {
  TerrainDetail t{};
  ASSERT_EQ(terrain_detail_setup(&t, 100.0f, 0), 1);
  // The two ends of the ramp are 2 x 100^2 = 20000 and 2 x 101^2 = 20402. The slope is therefore
  // -1/402, and the line passes through 2 at the first end and 1 at the second. The x87 helpers
  // take the same rounding steps as the code under test, which lets the comparison be exact.
  const float a = 20000.0f, b = x87_expr_add(x87_expr_mul(101.0f, 101.0f), x87_expr_mul(101.0f, 101.0f));
  EXPECT_EQ(t.base_scale, x87_expr_div(-1.0f, x87_expr_sub(b, a)));
  EXPECT_EQ(t.base_offset, x87_expr_sub_product(2.0f, t.base_scale, a));
  EXPECT_EQ(t.draw_scale, t.base_scale);
  // E0 = s1 + s0 exactly 2 D^2 is full; one more is not. E1 = s3 + s1, E2 = s0 + s2, E3 = s2 + s3.
  float c[4][3];
  const float at_edge[4] = {10000, 10000, 10000, 10000};
  corners_at(c, at_edge);
  uint32_t draw = 0, base = 0;
  float distance = 0;
  terrain_detail_word(&t, c, kCamera, &draw, &base, &distance);
  EXPECT_EQ(base, TERRAIN_DETAIL_FULL);
  EXPECT_EQ(draw, base);
  EXPECT_EQ(distance, 10000.0f);
  const float beyond[4] = {10000, 10201, 10000, 10000};  // corner 1 one unit further out
  corners_at(c, beyond);
  terrain_detail_word(&t, c, kCamera, &draw, &base, &distance);
  // Corner 1 raises the two sums it takes part in to 20201, which is 201 past the limit: 2 -
  // 201/402 = 1.5, stored as 1. The two edges without corner 1 still sum to 20000 and keep 2.
  EXPECT_EQ(field(base, 2), 1u) << "E0 = s1 + s0";
  EXPECT_EQ(field(base, 26), 1u) << "E1 = s3 + s1";
  EXPECT_EQ(field(base, 18), 2u) << "E2 = s0 + s2";
  EXPECT_EQ(field(base, 10), 2u) << "E3 = s2 + s3";
  // Bit k of the mask goes with byte k of the word. The edges still at 2 sit in bytes 1 and 2,
  // which gives 0b0110.
  EXPECT_EQ(terrain_stitch_mask(base), 0b0110u);
  EXPECT_EQ(distance, 10201.0f);
  EXPECT_EQ(terrain_detail_setup(&t, 100.0f, 4), 0);
  EXPECT_EQ(terrain_detail_setup(nullptr, 100.0f, 0), 0);
}

TEST(TerrainDetail, ModesChooseTheDrawPair) {
  float c[4][3];
  const float near_enough[4] = {3600, 3600, 3600, 3600};  // 60 units: full at D = 100, not at 50
  corners_at(c, near_enough);
  struct Case {
    int32_t mode;
    uint32_t draw;
  } cases[] = {{0, TERRAIN_DETAIL_FULL}, {1, 0x04040404u}, {2, TERRAIN_DETAIL_FULL}, {3, TERRAIN_DETAIL_FULL}};
  // Two corners sum to 7200 here. That is below the limit of 20000 for a distance of 100 but above
  // the 5000 for a distance of 50, so mode 1 lowers the draw word while the base word stays full.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    TerrainDetail t{};
    ASSERT_EQ(terrain_detail_setup(&t, 100.0f, k.mode), 1);
    uint32_t draw = 0, base = 0;
    terrain_detail_word(&t, c, kCamera, &draw, &base, nullptr);
    EXPECT_EQ(base, TERRAIN_DETAIL_FULL);
    EXPECT_EQ(draw, k.draw);
  }
  // Far away: only mode 3 draws full edges.
  const float far_out[4] = {1e8f, 1e8f, 1e8f, 1e8f};
  corners_at(c, far_out);
  for (int32_t mode = 0; mode < 4; ++mode) {
    TerrainDetail t{};
    ASSERT_EQ(terrain_detail_setup(&t, 100.0f, mode), 1);
    uint32_t draw = 0, base = 0;
    terrain_detail_word(&t, c, kCamera, &draw, &base, nullptr);
    EXPECT_EQ(base, 0x04040404u);
    EXPECT_EQ(draw, mode == 3 ? TERRAIN_DETAIL_FULL : 0x04040404u) << mode;
  }
}

// A draw context with the terrain pools and a list, over a patch set opened on its settings.
struct DrainRig {
  // The member order matters: terrain is built with a pointer to rig.settings, so rig must be
  // constructed before it and destroyed after it. rows points at the tables array inside this same
  // object, so a DrainRig must not be copied or moved.
  DrawRig rig;
  TerrainRig terrain;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  WorldSlotTable* tables[1];
  TerrainWorldRows rows;
  DrainRig(uint32_t capacity = 8, int32_t entries = 8) : terrain(capacity, entries, nullptr, &rig.settings) {
    EXPECT_TRUE(rig.started);
    EXPECT_EQ(draw_list_create(&list, &first), 1);
    rig.renderer()->draw_list = &list;
    for (uint32_t k : {DRAW_CMD_TERRAIN_PATCH, DRAW_CMD_TERRAIN_PATCH_XFORM}) EXPECT_EQ(draw_pool_create(d(), k), 1);
    tables[0] = &terrain.table;
    rows = TerrainWorldRows{tables, 1};
    EXPECT_EQ(terrain_patch_set_attach(&terrain.set, d()), 1);
  }
  ~DrainRig() {
    EXPECT_EQ(draw_list_destroy(&list), 1);
    rig.renderer()->draw_list = nullptr;
    for (uint32_t k : {DRAW_CMD_TERRAIN_PATCH, DRAW_CMD_TERRAIN_PATCH_XFORM}) draw_pool_free(d(), k);
    // terrain is destroyed before rig, so the context has to drop its pointer into the patch set
    // here.
    d()->terrain_source = nullptr;
  }
  DrawContext* d() { return rig.d; }
  // The list keeps two banks and the low bit of the frame index picks one: frame 6 uses bank 0,
  // frame 7 bank 1.
  uint64_t entries() const { return list.banks[rig.d->frame_index & 1].count; }
  const DrawListEntry* entry(uint64_t i) const { return &list.banks[rig.d->frame_index & 1].entries[i]; }
  TerrainPatch* queued(uint32_t index, uint32_t word = TERRAIN_DETAIL_FULL) {
    TerrainRecordSpec spec = flat(index, 100.0f * index, 0);
    for (uint16_t& selector : spec.selectors) selector = 0xFFFF;  // none
    TerrainPatch* p = terrain.put(spec);
    EXPECT_EQ(terrain_patch_queue(&terrain.set, d(), p, word), 1);
    return p;
  }
};

TEST(TerrainQueue, RecordsTheItemAndItsSubOrder) {
  DrainRig r;
  r.rig.settings.terrain_order_factor = 0.5f;
  r.d()->sort_key = 1234;
  // The layer is the top six bits of the control word. They are cleared first so that no old bit
  // mixes into the 9.
  r.d()->state->control = (r.d()->state->control & ~(63u << 26)) | 9u << 26;
  terrain_patch_set_distance(&r.terrain.set, 100.0f);
  TerrainPatch* p = r.queued(0, 0x04080408u);
  ASSERT_EQ(r.terrain.set.queue_count, 1u);
  const TerrainQueueItem& item = r.terrain.set.queue[0];
  EXPECT_EQ(item.patch, p);
  EXPECT_EQ(p->refs, 2u);
  EXPECT_EQ(item.stitch, 0b0101u);
  EXPECT_EQ(item.layer, 9u);
  EXPECT_EQ(item.sort_key, 1234);
  EXPECT_EQ(item.sub_order, 50u);
  EXPECT_EQ(r.terrain.set.queue_busy, 1u);
  struct Case {
    float distance;
    float sub_order;
  } cases[] = {{-4.0f, 0.0f}, {510.0f, 255.0f}, {1e30f, 255.0f}, {7.0f, 3.5f}};
  // The sub-order is distance times factor, held within 0 to 255: -4 x 0.5 = -2 becomes 0, 510 x
  // 0.5 lands exactly on 255, and 7 x 0.5 stays 3.5 without rounding.
  for (const Case& c : cases) {
    terrain_patch_set_distance(&r.terrain.set, c.distance);
    EXPECT_EQ(terrain_patch_sub_order(&r.terrain.set), c.sub_order) << c.distance;
  }
  // Retired patches, hidden terrain and a failed context.
  TerrainPatch* q = r.terrain.put(flat(1, 100, 0));
  terrain_patch_retire(q);
  EXPECT_EQ(terrain_patch_queue(&r.terrain.set, r.d(), q, 0), 0);
  r.rig.settings.state.terrain_hidden = 1;
  q->retired = 0;
  // Hidden terrain counts as success although nothing is queued, unlike the retired patch and the
  // failed context, which return 0. In none of the three cases may q gain a reference, as the last
  // check shows.
  EXPECT_EQ(terrain_patch_queue(&r.terrain.set, r.d(), q, 0), 1);
  EXPECT_EQ(r.terrain.set.queue_count, 1u);
  r.rig.settings.state.terrain_hidden = 0;
  draw_context_fail(r.d());
  EXPECT_EQ(terrain_patch_queue(&r.terrain.set, r.d(), q, 0), 0);
  EXPECT_EQ(q->refs, 1u);
}

TEST(TerrainQueue, AFullQueueRefuses) {
  // The first argument limits the queue to two patches. The refused third must not keep the
  // reference a queued patch would hold.
  DrainRig r(2, 4);
  r.queued(0);
  r.queued(1);
  TerrainPatch* p = r.terrain.put(flat(2, 200, 0));
  EXPECT_EQ(terrain_patch_queue(&r.terrain.set, r.d(), p, 0), 0);
  EXPECT_EQ(p->refs, 1u);
}

TEST(TerrainDrain, AnEmptyQueueDrainsWithoutCommands) {
  DrainRig r;
  // The flag is set by hand, because no patch was queued to raise it, to show that an empty drain
  // still clears it.
  r.terrain.set.queue_busy = 1;
  EXPECT_EQ(terrain_patches_draw(&r.terrain.set, &r.rows, r.d(), &r.list), 1);
  EXPECT_EQ(r.entries(), 0u);
  EXPECT_EQ(r.terrain.set.queue_busy, 0u);
  EXPECT_EQ(r.d()->sticky_error, 0);
}

// Every queued patch gets its grid and one command, plus one for each of the first six
// extra views that see it; the queue empties and the references go back.
TEST(TerrainDrain, DrawsMainAndTheFirstSixExtraViews) {
  DrainRig r;
  TerrainPatch* a = r.queued(0);
  TerrainPatch* b = r.queued(1, 0);
  r.d()->extra_view_count = 8;
  for (uint32_t v = 0; v < 8; ++v) {
    DrawContext::ExtraView& e = r.d()->extra_views[v];
    // The scale of 1/4096 with w = 1 keeps both patches well inside the view, since their x runs
    // only to 164. Setting clip[12] to 100 for view 2 moves every corner to x of at least 100
    // against w = 1.
    for (uint32_t i = 0; i < 16; ++i) e.clip[i] = (i % 5 == 0) ? 1.0f / 4096.0f : 0.0f;
    e.clip[15] = 1.0f;
    for (uint32_t i = 0; i < 16; ++i) e.transform[i] = (float)(v * 16 + i);
    e.tag = (uint16_t)(0x100 + v);
  }
  // View 2 looks elsewhere: every corner beyond its x plane.
  r.d()->extra_views[2].clip[12] = 100.0f;
  r.d()->sort_key = 77;
  ASSERT_EQ(terrain_patches_draw(&r.terrain.set, &r.rows, r.d(), &r.list), 1)
      << r.d()->sticky_error << " " << r.terrain.set.queue_count << " " << r.entries();
  // The items took their key before it became 77, so the drain must leave the context's own key as
  // it found it.
  EXPECT_EQ(r.d()->sort_key, 77);
  EXPECT_EQ(r.terrain.set.queue_count, 0u);
  EXPECT_EQ(r.terrain.set.queue[0].patch, nullptr);
  EXPECT_EQ(a->refs, 1u);
  EXPECT_EQ(b->refs, 1u);
  // Views 6 and 7 fall past the limit of six and view 2 sees nothing, which leaves 0, 1, 3, 4 and
  // 5. Each patch thus gets one main and five extra commands.
  ASSERT_EQ(r.entries(), 2u * (1 + 5));
  uint32_t kinds[2] = {};
  for (uint64_t i = 0; i < r.entries(); ++i) {
    const DrawListEntry* e = r.entry(i);
    ASSERT_NE(e->command, nullptr);
    // A command begins with a pointer to its handler, so the handler's address in the table tells
    // which kind it is and whether the cast below is valid.
    const DrawHandler* h = *(const DrawHandler* const*)e->command;
    if (h == &draw_command_handlers[DRAW_CMD_TERRAIN_PATCH]) ++kinds[0];
    if (h == &draw_command_handlers[DRAW_CMD_TERRAIN_PATCH_XFORM]) {
      ++kinds[1];
      const TerrainXformCommand* x = (const TerrainXformCommand*)e->command;
      EXPECT_NE(x->tag, 0x102u);
      EXPECT_LT(x->tag, 0x106u);
    }
  }
  EXPECT_EQ(kinds[0], 2u);
  EXPECT_EQ(kinds[1], 10u);
  // Items run from the last: patch b (mask 0) first.
  const TerrainPatchCommand* first = (const TerrainPatchCommand*)r.entry(0)->command;
  EXPECT_EQ(first->index_set, 0u);
  // Each command pins its node.
  EXPECT_EQ(r.terrain.set.pins, 12u);
}

TEST(TerrainDrain, ANodeThatCannotBeBuiltFailsAndLatches) {
  DrainRig r(2, 4);
  TerrainPatch* a = r.queued(0);
  TerrainPatch* b = r.queued(1);
  // With a capacity of 2 and one node held, the two patches cannot both get a grid. The drain then
  // emits no command for either one.
  ASSERT_EQ(terrain_patch_node_pin(&r.terrain.set, &r.terrain.set.nodes[0]), 1);
  EXPECT_EQ(terrain_patches_draw(&r.terrain.set, &r.rows, r.d(), &r.list), 0);
  EXPECT_NE(r.d()->sticky_error, 0);
  EXPECT_EQ(r.entries(), 0u);
  EXPECT_EQ(r.terrain.set.queue_count, 2u) << "nothing drawn stays queued";
  EXPECT_EQ(a->refs, 2u);
  EXPECT_EQ(b->refs, 2u);
  terrain_patch_node_unpin(&r.terrain.set, &r.terrain.set.nodes[0]);
}

// The render module's set: opened once with its job list, drained by the frame's prepare
// stage, and closed only once nothing pins a grid.
TEST(TerrainModule, OpensDrainsAndClosesTheRenderersSet) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  RenderModule& m = rig.module;
  m.settings = &rig.settings;  // as the module's open sets it
  DrawCommandList list = {};
  ASSERT_EQ(draw_list_create(&list, nullptr), 1);
  rig.renderer()->draw_list = &list;
  EXPECT_EQ(terrain_module_patches_open(&m, 0), 22);
  ASSERT_EQ(terrain_module_patches_open(&m, 16), 0);
  // This 16 is a status, not the capacity passed in: closing a set with a pinned node returns the
  // same value below.
  EXPECT_EQ(terrain_module_patches_open(&m, 16), 16);
  TerrainPatchSet* set = (TerrainPatchSet*)m.terrain_patches;
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(rig.settings.terrain_patches, set);
  EXPECT_EQ(set->capacity, 16u);
  EXPECT_EQ(rig.d->terrain_source, &set->source);
  const TerrainJobList* jobs = (const TerrainJobList*)rig.settings.terrain_jobs;
  ASSERT_NE(jobs, nullptr);
  EXPECT_EQ(jobs->enabled, 1);
  EXPECT_NE(rig.d->terrain_job_slots, nullptr);
  EXPECT_EQ(game_renderer_terrain_prepare(rig.d), 1) << "an empty queue";
  ASSERT_EQ(terrain_patch_node_pin(set, &set->nodes[3]), 1);
  // A refused close must leave the module's pointer in place, so that the caller can try again
  // once the node is unpinned.
  EXPECT_EQ(terrain_module_patches_close(&m), 16);
  EXPECT_EQ(m.terrain_patches, set);
  terrain_patch_node_unpin(set, &set->nodes[3]);
  EXPECT_EQ(terrain_module_patches_close(&m), 0);
  EXPECT_EQ(m.terrain_patches, nullptr);
  EXPECT_EQ(rig.settings.terrain_patches, nullptr);
  EXPECT_EQ(rig.settings.terrain_jobs, nullptr);
  EXPECT_EQ(rig.d->terrain_job_slots, nullptr);
  EXPECT_EQ(rig.d->terrain_source, nullptr);
  EXPECT_EQ(game_renderer_terrain_prepare(rig.d), 0) << "no set";
  rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(draw_list_destroy(&list), 1);
  m.settings = nullptr;
}

}  // namespace
