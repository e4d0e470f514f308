#include "gfx/world/terrain_jobs.h"

#include <gtest/gtest.h>
#include <string.h>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/graphics_batcher.h"
#include "tests/support/draw_rig.h"
#include "tests/support/terrain_records.h"

namespace {

const float kX[3] = {1, 0, 0}, kZ[3] = {0, 0, 1};

// The index is shifted up by 8 bits to form the key that nodes are matched against, so patch 1 has
// key 256.
TerrainRecordSpec flat(uint32_t index, float x, float z) {
  const float origin[3] = {x, 0, z};
  return terrain_flat_spec(index << 8, origin, kX, kZ, 64.0f);
}

TEST(TerrainJobs, ListsAndBindsNodes) {
  TerrainRig rig(4, 600);
  TerrainJobList l;
  terrain_job_list_init(&l);
  EXPECT_EQ(l.enabled, 1);
  EXPECT_EQ(l.density, 8.0f);
  EXPECT_EQ(l.turn_rate, -0.01f);
  for (uint32_t i = 0; i < 513; ++i) {
    TerrainPatch* p = rig.put(flat(i, 70.0f * i, 0));
    ASSERT_NE(p, nullptr);
    // The list holds 512 patches. The 513th is turned away and keeps only the reference it had.
    EXPECT_EQ(terrain_job_list_add(&l, p), i < 512 ? 1 : 0) << i;
  }
  EXPECT_EQ(l.count, 512u);
  EXPECT_EQ(rig.patch(512)->refs, 1u);
  // Two different nodes for one key fail.
  TerrainPatchNode* n = rig.get(0);
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(terrain_job_bind_node(&l, &rig.set, n, rig.patch(0)), 1);
  EXPECT_EQ(n->pins, 1u);
  ASSERT_EQ(terrain_job_bind_node(&l, &rig.set, n, rig.patch(0)), 1);
  EXPECT_EQ(n->pins, 1u) << "recorded once";
  TerrainPatchNode* other = rig.get(1);
  // Giving the second node patch 0's key gets it past the key match, so the refusal comes from n
  // already being bound. With its own key back, it is refused because 256 is not patch 0's key.
  other->key = 0;
  EXPECT_EQ(terrain_job_bind_node(&l, &rig.set, other, rig.patch(0)), 0);
  other->key = 1 << 8;
  EXPECT_EQ(terrain_job_bind_node(&l, &rig.set, other, rig.patch(0)), 0) << "not the patch's node";
  // A suspended list empties on the next addition and reports success.
  l.suspended = 1;
  // The return value of 1 does not mean that the patch was listed: the suspended list drops what
  // it had, with its pin and references, and takes nothing new.
  EXPECT_EQ(terrain_job_list_add(&l, rig.patch(512)), 1);
  EXPECT_EQ(l.count, 0u);
  EXPECT_EQ(l.set, nullptr);
  EXPECT_EQ(n->pins, 0u);
  EXPECT_EQ(rig.patch(0)->refs, 1u);
}

TEST(TerrainJobs, PointCountFollowsTheSquaredDiagonal) {
  struct Case {
    float half;  // the box's half extent on each axis
    float parameter;
    int32_t points;
  } cases[] = {{0.5f, 1.0f, 0}, {500.0f, 1.0f, 8}, {500.0f, 0.5f, 4}, {1e6f, 1.0f, 4096}, {500.0f, -1.0f, 0}};
  // The count is the squared diagonal / 3e6 x parameter x density, cut to a whole number. A half
  // extent of 500 gives 3 x 1000^2 = 3e6 and so 8 points; 0.5 gives 3 / 3e6 x 8, which cuts to 0.
  // The huge box stops at 4096, and a negative parameter gives 0 rather than a negative count.
  for (const Case& c : cases) {
    TerrainPatch p{};
    for (uint32_t k = 0; k < 3; ++k) {
      p.box_min[k] = -c.half;
      p.box_max[k] = c.half;
    }
    EXPECT_EQ(terrain_job_point_count(&p, c.parameter, 8.0f), c.points) << c.half << " " << c.parameter;
  }
}

// The job command's life: emitted with a user of the list, cancelled or drawn once, and its
// release giving back only what it still counts.
struct JobRig {
  DrawRig rig;
  TerrainRig terrain;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  TerrainJobList jobs;
  JobRig() : terrain(4, 4, nullptr, &rig.settings) {
    EXPECT_EQ(draw_list_create(&list, &first), 1);
    rig.renderer()->draw_list = &list;
    terrain_job_list_init(&jobs);
    // terrain_job_emit is given no job list, so the settings have to point to it before a command
    // is emitted.
    rig.settings.terrain_jobs = &jobs;
    EXPECT_EQ(terrain_job_slots_create(rig.d), 1);
    // Two patches exist but only patch 0 is listed. Patch 1 stays free for refilling the list
    // after a draw has emptied it.
    for (uint32_t i = 0; i < 2; ++i) EXPECT_NE(terrain.put(flat(i, 70.0f * i, 0)), nullptr);
    EXPECT_EQ(terrain_job_list_add(&jobs, terrain.patch(0)), 1);
  }
  ~JobRig() {
    // The draw list goes first because it holds the emitted commands, and terrain_job_slots_free
    // refuses while a slot is still pending.
    EXPECT_EQ(draw_list_destroy(&list), 1);
    rig.renderer()->draw_list = nullptr;
    terrain_job_list_clear(&jobs);
    EXPECT_EQ(terrain_job_slots_free(rig.d), 1);
    rig.settings.terrain_jobs = nullptr;
  }
  TerrainJobSlot* slot(uint32_t i) { return (TerrainJobSlot*)rig.d->terrain_job_slots + i; }
};

int g_draws = 0;
// It returns 0 only while the list holds the single patch JobRig added, so a call on an emptied
// list would report failure. It leaves the list as it is, which means the emptying seen after a
// handler run is the handler's own work.
int counting_draw(DrawContext*, TerrainJobList* l) {
  ++g_draws;
  return l->count == 1 ? 0 : 5;
}

TEST(TerrainJobs, CancelWaitsForARunningCommandAndDropsPendingOnes) {
  JobRig r;
  terrain_job_emit(r.rig.d, &r.list);
  ASSERT_EQ(r.rig.d->sticky_error, 0);
  EXPECT_EQ(r.jobs.users, 1);
  EXPECT_EQ(r.slot(0)->pending, 1);
  EXPECT_EQ(terrain_job_slots_free(r.rig.d), 0) << "pending";
  r.slot(0)->running = 1;
  // With a command running, cancel must change nothing: the handler may still be reading the list,
  // so the slot, the user count and the patches stay as they were.
  EXPECT_EQ(terrain_job_cancel(r.rig.renderer()), 0);
  EXPECT_EQ(r.slot(0)->cancelled, 0);
  EXPECT_EQ(r.jobs.users, 1);
  EXPECT_EQ(r.jobs.count, 1u);
  r.slot(0)->running = 0;
  EXPECT_EQ(terrain_job_cancel(r.rig.renderer()), 1);
  EXPECT_EQ(r.slot(0)->cancelled, 1);
  EXPECT_EQ(r.jobs.users, 0);
  EXPECT_EQ(r.jobs.count, 0u);
  // A cancelled command neither draws nor counts.
  g_draws = 0;
  const TerrainJobDrawOps ops = {counting_draw};
  terrain_job_draw_ops_install(&ops);
  terrain_job_handler(r.slot(0), r.rig.d);
  // The install takes no context and so outlasts the test; it is undone before ops goes out of
  // scope.
  terrain_job_draw_ops_install(nullptr);
  EXPECT_EQ(g_draws, 0);
  EXPECT_EQ(r.rig.d->sticky_error, 0);
}

TEST(TerrainJobs, HandlerDrawsOnceAndEmptiesTheList) {
  JobRig r;
  terrain_job_emit(r.rig.d, &r.list);
  terrain_job_emit(r.rig.d, &r.list);
  EXPECT_EQ(r.jobs.users, 2);
  // A bank has two slots, so the third command of a frame finds none free and latches the error.
  // The test clears that error by hand to make the next one visible.
  terrain_job_emit(r.rig.d, &r.list);
  EXPECT_EQ(r.rig.d->sticky_error, 1) << "both slots of the bank are pending";
  r.rig.d->sticky_error = 0;
  g_draws = 0;
  const TerrainJobDrawOps ops = {counting_draw};
  terrain_job_draw_ops_install(&ops);
  terrain_job_handler(r.slot(0), r.rig.d);
  EXPECT_EQ(g_draws, 1);
  EXPECT_EQ(r.slot(0)->done, 1);
  // Only the slot that ran gives up its use of the list. The list is emptied all the same,
  // although the second command is still waiting.
  EXPECT_EQ(r.jobs.users, 1);
  EXPECT_EQ(r.jobs.count, 0u);
  EXPECT_EQ(r.terrain.patch(0)->refs, 1u);
  terrain_job_handler(r.slot(0), r.rig.d);
  EXPECT_EQ(r.rig.d->sticky_error, 1) << "a second run of a done command";
  r.rig.d->sticky_error = 0;
  // The draw still unbuilt: the list empties and the frame latches.
  terrain_job_draw_ops_install(nullptr);
  // The first run emptied the list, so a patch is added again to show that a failed draw also lets
  // go of it.
  ASSERT_EQ(terrain_job_list_add(&r.jobs, r.terrain.patch(1)), 1);
  terrain_job_handler(r.slot(1), r.rig.d);
  EXPECT_EQ(r.rig.d->sticky_error, 1);
  EXPECT_EQ(r.jobs.count, 0u);
  EXPECT_EQ(r.jobs.users, 0);
}

TEST(TerrainJobs, WorldJobEffectsTakeTenRecordsPerBank) {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  ASSERT_EQ(draw_list_create(&list, &first), 1);
  rig.renderer()->draw_list = &list;
  draw_pool_create(rig.d, DRAW_CMD_WORLD_JOB_EFFECT);
  draw_pools_select(rig.d);
  rig.d->state->textures[0] = 5;
  uint8_t parameters[136];
  // The bytes run from 1 to 136, all different and none zero, so a shifted, short or skipped copy
  // would fail the comparison.
  for (uint32_t i = 0; i < 136; ++i) parameters[i] = (uint8_t)(i + 1);
  for (uint32_t k = 0; k < 10; ++k) world_job_effect_emit(rig.d, &list, parameters);
  ASSERT_EQ(rig.d->sticky_error, 0);
  const DrawListBank& b = list.banks[rig.d->frame_index & 1];
  ASSERT_EQ(b.count, 10u);
  const uint8_t* record = (const uint8_t*)b.entries[0].command;
  EXPECT_EQ(*(const DrawHandler* const*)record, &draw_command_handlers[DRAW_CMD_WORLD_JOB_EFFECT]);
  // The parameters follow the 8-byte handler pointer at the start of the record.
  EXPECT_EQ(memcmp(record + 8, parameters, 136), 0);
  // The texture set in slot 0 of the context's state turns up in slot 3 of the entry's state.
  EXPECT_EQ(b.entries[0].state.textures[3], 5);
  // The eleventh record finds the pool's bank full: the error latches and no entry is added. b is
  // a reference to the live bank, so the count below is current.
  world_job_effect_emit(rig.d, &list, parameters);
  EXPECT_EQ(rig.d->sticky_error, 1);
  EXPECT_EQ(b.count, 10u);
  rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(draw_list_destroy(&list), 1);
  draw_pool_free(rig.d, DRAW_CMD_WORLD_JOB_EFFECT);
}

// ---- drawing the points -------------------------------------------------------------------

// A renderer with its terrain set, the random table and big flat patches whose grids are
// built and bound to the list.
struct PointsRig {
  DrawRig rig;
  TerrainRig terrain;
  GameRandom random = {};
  EffectRandomTable table = {};
  TerrainJobList jobs;
  PointsRig() : terrain(4, 4, nullptr, &rig.settings) {
    EXPECT_TRUE(rig.started);
    rig.bind_main_output(640, 480);
    graphics_batcher_set_viewport(rig.batcher, 0, 0, 640, 480, 0.0f, 1.0f);
    // The fixed seed makes the table the same in each run.
    random_seed(&random, 3);
    EXPECT_EQ(effect_random_table_create(&table, &random), 1);
    rig.d->effect_random = &table;
    terrain_job_list_init(&jobs);
    rig.settings.terrain_jobs = &jobs;
    parameter(1.0f);
    // The camera at the origin, so no turn: the projection is the base matrix.
    float view[16] = {};
    for (int i = 0; i < 4; ++i) view[5 * i] = 1.0f;
    memcpy(rig.d->m.world_view, view, sizeof view);
    // A clean flag keeps the draw from recomputing the view and overwriting the identity matrix
    // set here.
    rig.d->view_dirty = 0;
  }
  ~PointsRig() {
    graphics_batcher_clear_queue(rig.batcher);
    terrain_job_list_clear(&jobs);
    rig.settings.terrain_jobs = nullptr;
    // The context points at the table, so that pointer is cleared before the table is freed.
    rig.d->effect_random = nullptr;
    effect_random_table_free(&table);
  }
  void parameter(float v) { memcpy(rig.d->parameter_sets[rig.d->parameter_set] + 4, &v, 4); }
  // A flat square patch of side `size` at (x, y, z), listed and bound.
  TerrainPatch* list(uint32_t index, float x, float y, float z, float size) {
    const float origin[3] = {x, y, z};
    TerrainPatch* p = terrain.put(terrain_flat_spec(index << 8, origin, kX, kZ, size));
    TerrainPatchNode* n = p ? terrain.get(index) : nullptr;
    EXPECT_NE(n, nullptr);
    // From here the patch has two references and its node one pin, and a draw is expected to
    // return both counts to where they were.
    EXPECT_EQ(terrain_job_list_add(&jobs, p), 1);
    EXPECT_EQ(terrain_job_bind_node(&jobs, &terrain.set, n, p), 1);
    return p;
  }
  const BatcherQueue& queue() { return rig.batcher->queue; }
  const DrawPacket* packet(uint32_t i) { return (const DrawPacket*)queue().packets[i]; }
};

TEST(TerrainJobPoints, EachPatchDrawsItsPointsWithTheBlock) {
  PointsRig r;
  // Each source gets its own distinct value, so a block field filled from the wrong place shows up
  // in the checks below.
  r.rig.d->pass.scale = 0.5f;
  const float eye[4] = {1, 2, 3, 4};
  memcpy(r.rig.d->m.eye, eye, 16);
  r.rig.d->viewport_scale[2] = 7.0f;
  r.rig.d->viewport_offset[3] = -2.0f;
  (*r.rig.d->matrix)[13] = 11.0f;
  // Side 2000: |min - max|^2 = 8e6, 8e6 / 3e6 x 1 x 8 = 21.3 points. Side 20 draws none.
  TerrainPatch* a = r.list(0, 300.0f, 5.0f, -40000.5f, 2000.0f);
  r.list(1, 0.0f, 0.0f, 0.0f, 20.0f);
  TerrainPatch* c = r.list(2, -7.0f, 1.0f, 2.0f, 1.0e6f);
  ASSERT_EQ(terrain_job_draw(r.rig.d, &r.jobs), 0);
  EXPECT_EQ(r.jobs.count, 0u);
  EXPECT_EQ(r.jobs.set, nullptr);
  EXPECT_EQ(r.terrain.set.pins, 0u) << "every node unpinned";
  EXPECT_EQ(a->refs, 1u);
  ASSERT_EQ(r.queue().count, 2u) << "the small patch is skipped";
  struct Want {
    // The start in the random table comes from x + y x z of the patch's origin. The sign is
    // dropped after the remainder, so -3094 starts at entry 3094. The count for the patch of side
    // 1e6 would be about 5.3 million and is cut to the maximum.
    uint32_t count, first, patch;
  } want[] = {
      // trunc(300 + 5 x -40000.5) = -199702.5 -> -199702 mod 32768 = -3094.
      {21, 3094, 0},
      // trunc(-7 + 1 x 2) = -5.
      {TERRAIN_JOB_POINTS_MAX, 5, 2},
  };
  for (uint32_t k = 0; k < 2; ++k) {
    const DrawPacket* p = r.packet(k);
    EXPECT_EQ(p->kind, 16u);
    EXPECT_EQ(p->program, 23u);
    EXPECT_EQ(p->topology, 0u);
    EXPECT_EQ(p->vertex_count, want[k].count);
    EXPECT_EQ(memcmp(p->vertices, r.table.values + want[k].first, 32ull * want[k].count), 0) << k;
    const TerrainJobBlock* b = (const TerrainJobBlock*)p->blocks[DRAW_BLOCK_KIND16];
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->scale, 5.0f);
    EXPECT_EQ(b->parameters[0], 0.0f);
    EXPECT_EQ(b->parameters[1], 3.0f);
    EXPECT_EQ(b->zero, 0.0f);
    const float constants[4] = {1.5f, 6.9f, 8.0f, 9.0f}, direction[4] = {0, 0, 1, 0};
    EXPECT_EQ(memcmp(b->constants, constants, 16), 0);
    EXPECT_EQ(memcmp(b->direction, direction, 16), 0);
    EXPECT_EQ(b->view_matrix[13], 11.0f);
    EXPECT_EQ(memcmp(b->view_vectors[0], eye, 16), 0);
    EXPECT_EQ(b->view_vectors[1][2], 7.0f);
    EXPECT_EQ(b->view_vectors[2][3], -2.0f);
    // The grid of the patch's node, in grid order, with w = 1.
    const TerrainPatchNode* n = terrain_patch_node_touch(&r.terrain.set, (int32_t)(want[k].patch << 8));
    ASSERT_NE(n, nullptr);
    const TerrainVertex* g = terrain_patch_node_grid(&r.terrain.set, n);
    for (uint32_t v = 0; v < TERRAIN_GRID_VERTICES; ++v) {
      // Grid positions have three floats and the block's have four, so the 12 bytes are compared
      // first and the added w separately.
      EXPECT_EQ(memcmp(b->positions[v], g[v].position, 12), 0) << k << " " << v;
      EXPECT_EQ(b->positions[v][3], 1.0f);
    }
  }
  const TerrainJobBlock* b = (const TerrainJobBlock*)r.packet(1)->blocks[DRAW_BLOCK_KIND16];
  EXPECT_EQ(b->positions[0][0], -7.0f);
  EXPECT_EQ(b->positions[0][2], 2.0f);
  EXPECT_EQ(c->refs, 1u);
}

TEST(TerrainJobPoints, TheProjectionTurnsWithTheCameraOffset) {
  PointsRig r;
  // The camera at (0, 157.07964, 0): -1.5707964 about the first axis (x), so the forward
  // vector turns to -y. One more turn's worth (628.31855 / 0.01) changes nothing.
  struct Case {
    float camera_y, origin_y;
    float direction[4];
  } cases[] = {
      {157.07964f, 0.0f, {0, -1, 0, 0}},
      {157.07964f + 628.31855f, 0.0f, {0, -1, 0, 0}},
      {157.07964f, 157.07964f, {0, 0, 1, 0}},
      {-157.07964f, 0.0f, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    // With no rotation in the view, its translation is the camera position negated. The turn is
    // (camera - origin) x -0.01, so 157.07964 gives a quarter turn, and a camera standing at the
    // job origin gives none.
    r.rig.d->m.world_view[13] = -c.camera_y;
    r.rig.settings.job_origin[1] = c.origin_y;
    float m[16];
    ASSERT_EQ(terrain_job_projection(r.rig.d, &r.rig.settings, r.jobs.turn_rate, m), 1);
    TerrainJobBlock b;
    ASSERT_EQ(terrain_job_block_fill(r.rig.d, &r.jobs, m, &b), 1);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(b.direction[k], c.direction[k], 2e-4f) << c.camera_y << " " << k;
  }
  // The offset's x turns about the second axis: (0, 0, 1) about y by -pi/2 gives +x.
  r.rig.d->m.world_view[13] = 0.0f;
  r.rig.settings.job_origin[1] = 0.0f;
  r.rig.d->m.world_view[12] = -157.07964f;
  float m[16];
  ASSERT_EQ(terrain_job_projection(r.rig.d, &r.rig.settings, r.jobs.turn_rate, m), 1);
  TerrainJobBlock b;
  ASSERT_EQ(terrain_job_block_fill(r.rig.d, &r.jobs, m, &b), 1);
  EXPECT_NEAR(b.direction[0], 1.0f, 2e-4f);
  EXPECT_NEAR(b.direction[2], 0.0f, 2e-4f);
  // A turn out of the sine's range, or an infinite one, is refused and leaves the output
  // alone.
  const float rates[2] = {1.0e11f, 1.0e30f};
  // The offset is 1e10, so the first rate gives a finite turn of 1e21 and the second 1e40, which
  // is beyond the largest float. Both must be refused before anything is written, and the 42 in
  // m[0] shows that.
  for (float rate : rates) {
    r.rig.d->m.world_view[12] = -1.0e10f;
    m[0] = 42.0f;
    EXPECT_EQ(terrain_job_projection(r.rig.d, &r.rig.settings, rate, m), 0) << rate;
    EXPECT_EQ(m[0], 42.0f);
  }
}

TEST(TerrainJobPoints, AStaleViewIsRefreshedAndTheForwardVectorGoesThroughIt) {
  PointsRig r;
  // A quarter turn about y: row 2 is (1, 0, 0, 0). Set only as the model view and marked
  // stale, so the draw must refresh before reading the view.
  const float view[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  memcpy(r.rig.d->m.model_view, view, sizeof view);
  r.rig.d->view_dirty = 1;
  const float base[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1};
  memcpy(r.rig.settings.base_matrix, base, sizeof base);
  r.list(0, 0.0f, 0.0f, 0.0f, 2000.0f);
  ASSERT_EQ(terrain_job_draw(r.rig.d, &r.jobs), 0);
  EXPECT_EQ(r.rig.d->view_dirty, 0u);
  ASSERT_EQ(r.queue().count, 1u);
  const TerrainJobBlock* b = (const TerrainJobBlock*)r.packet(0)->blocks[DRAW_BLOCK_KIND16];
  // The forward vector (0, 0, 1) becomes (1, 0, 0) through the view, and the base matrix doubles
  // its x. Without the refresh the identity view would still be in use and the result would be (0,
  // 0, 4). The byte comparison also tells -0 from 0.
  const float direction[4] = {2, 0, 0, 0};
  EXPECT_EQ(memcmp(b->direction, direction, 16), 0)
      << b->direction[0] << " " << b->direction[1] << " " << b->direction[2] << " " << b->direction[3];
}

TEST(TerrainJobPoints, RefusalsEmptyTheListAndDrawNothing) {
  struct Case {
    const char* name;
    // Each spoiler breaks one thing after the patch is listed and bound, so the refusal has a
    // reference and a pin to give back. The case without a node unpins it first, because a cleared
    // entry no longer leads to the pin. The vertex source case sets the size one byte short of 64
    // vertices of 36 bytes (2304) past the node's base.
    void (*spoil)(PointsRig&);
    int status;
  } cases[] = {
      {"no random table", [](PointsRig& r) { r.rig.d->effect_random = nullptr; }, 22},
      {"no terrain set", [](PointsRig& r) { r.rig.settings.terrain_patches = nullptr; }, 22},
      {"node of another key", [](PointsRig& r) { r.jobs.nodes[0]->key = 5 << 8; }, 22},
      {"no node bound", [](PointsRig& r) { terrain_patch_node_unpin(&r.terrain.set, r.jobs.nodes[0]); r.jobs.nodes[0] = nullptr; }, 22},
      {"grid outside the vertex source",
       [](PointsRig& r) { r.terrain.set.source.buffer_bytes[0] = (uint64_t)r.jobs.nodes[0]->vertex_base * 36 + 2303; }, 22},
      {"empty vertex buffer", [](PointsRig& r) { r.terrain.set.source.buffers[0] = nullptr; }, 22},
      {"turn out of range", [](PointsRig& r) { r.jobs.turn_rate = 1.0e11f; r.rig.d->m.world_view[13] = -1.0e10f; }, 33},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps one spoiled setup from reaching the next.
    PointsRig r;
    TerrainPatch* p = r.list(0, 0.0f, 0.0f, 0.0f, 2000.0f);
    c.spoil(r);
    const uint8_t* kept = r.terrain.set.source.buffers[0];
    EXPECT_EQ(terrain_job_draw(r.rig.d, &r.jobs), c.status) << c.name;
    EXPECT_EQ(r.queue().count, 0u) << c.name;
    EXPECT_EQ(r.jobs.count, 0u) << c.name;
    EXPECT_EQ(p->refs, 1u) << c.name;
    EXPECT_EQ(r.terrain.set.pins, 0u) << c.name;
    r.terrain.set.source.buffers[0] = kept;
    r.terrain.set.source.buffer_bytes[0] = r.terrain.set.vertex_bytes;
  }
}

TEST(TerrainJobPoints, TheJobCommandDrawsThroughTheBuiltEntry) {
  PointsRig r;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  ASSERT_EQ(draw_list_create(&list, &first), 1);
  r.rig.renderer()->draw_list = &list;
  ASSERT_EQ(terrain_job_slots_create(r.rig.d), 1);
  r.list(0, 0.0f, 0.0f, 0.0f, 2000.0f);
  terrain_job_emit(r.rig.d, &list);
  // This installs the real draw function, so the handler runs the whole path from slot to packet.
  // The list is never drained; the handler is called on the slot directly.
  terrain_job_draw_ops_install(terrain_job_draw_ops());
  TerrainJobSlot* s = (TerrainJobSlot*)r.rig.d->terrain_job_slots;
  terrain_job_handler(s, r.rig.d);
  terrain_job_draw_ops_install(nullptr);
  EXPECT_EQ(r.rig.d->sticky_error, 0);
  EXPECT_EQ(r.queue().count, 1u);
  EXPECT_EQ(r.jobs.count, 0u);
  EXPECT_EQ(r.jobs.users, 0);
  EXPECT_EQ(draw_list_destroy(&list), 1);
  r.rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(terrain_job_slots_free(r.rig.d), 1);
}

}  // namespace
