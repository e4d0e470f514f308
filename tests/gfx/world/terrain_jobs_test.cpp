#include "gfx/world/terrain_jobs.h"

#include <gtest/gtest.h>
#include <string.h>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "tests/support/draw_rig.h"
#include "tests/support/terrain_records.h"

namespace {

const float kX[3] = {1, 0, 0}, kZ[3] = {0, 0, 1};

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
  other->key = 0;
  EXPECT_EQ(terrain_job_bind_node(&l, &rig.set, other, rig.patch(0)), 0);
  other->key = 1 << 8;
  EXPECT_EQ(terrain_job_bind_node(&l, &rig.set, other, rig.patch(0)), 0) << "not the patch's node";
  // A suspended list empties on the next addition and reports success.
  l.suspended = 1;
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
    rig.settings.terrain_jobs = &jobs;
    EXPECT_EQ(terrain_job_slots_create(rig.d), 1);
    for (uint32_t i = 0; i < 2; ++i) EXPECT_NE(terrain.put(flat(i, 70.0f * i, 0)), nullptr);
    EXPECT_EQ(terrain_job_list_add(&jobs, terrain.patch(0)), 1);
  }
  ~JobRig() {
    EXPECT_EQ(draw_list_destroy(&list), 1);
    rig.renderer()->draw_list = nullptr;
    terrain_job_list_clear(&jobs);
    EXPECT_EQ(terrain_job_slots_free(rig.d), 1);
    rig.settings.terrain_jobs = nullptr;
  }
  TerrainJobSlot* slot(uint32_t i) { return (TerrainJobSlot*)rig.d->terrain_job_slots + i; }
};

int g_draws = 0;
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
  terrain_job_draw_ops_install(nullptr);
  EXPECT_EQ(g_draws, 0);
  EXPECT_EQ(r.rig.d->sticky_error, 0);
}

TEST(TerrainJobs, HandlerDrawsOnceAndEmptiesTheList) {
  JobRig r;
  terrain_job_emit(r.rig.d, &r.list);
  terrain_job_emit(r.rig.d, &r.list);
  EXPECT_EQ(r.jobs.users, 2);
  terrain_job_emit(r.rig.d, &r.list);
  EXPECT_EQ(r.rig.d->sticky_error, 1) << "both slots of the bank are pending";
  r.rig.d->sticky_error = 0;
  g_draws = 0;
  const TerrainJobDrawOps ops = {counting_draw};
  terrain_job_draw_ops_install(&ops);
  terrain_job_handler(r.slot(0), r.rig.d);
  EXPECT_EQ(g_draws, 1);
  EXPECT_EQ(r.slot(0)->done, 1);
  EXPECT_EQ(r.jobs.users, 1);
  EXPECT_EQ(r.jobs.count, 0u);
  EXPECT_EQ(r.terrain.patch(0)->refs, 1u);
  terrain_job_handler(r.slot(0), r.rig.d);
  EXPECT_EQ(r.rig.d->sticky_error, 1) << "a second run of a done command";
  r.rig.d->sticky_error = 0;
  // The draw still unbuilt: the list empties and the frame latches.
  terrain_job_draw_ops_install(nullptr);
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
  for (uint32_t i = 0; i < 136; ++i) parameters[i] = (uint8_t)(i + 1);
  for (uint32_t k = 0; k < 10; ++k) world_job_effect_emit(rig.d, &list, parameters);
  ASSERT_EQ(rig.d->sticky_error, 0);
  const DrawListBank& b = list.banks[rig.d->frame_index & 1];
  ASSERT_EQ(b.count, 10u);
  const uint8_t* record = (const uint8_t*)b.entries[0].command;
  EXPECT_EQ(*(const DrawHandler* const*)record, &draw_command_handlers[DRAW_CMD_WORLD_JOB_EFFECT]);
  EXPECT_EQ(memcmp(record + 8, parameters, 136), 0);
  EXPECT_EQ(b.entries[0].state.textures[3], 5);
  world_job_effect_emit(rig.d, &list, parameters);
  EXPECT_EQ(rig.d->sticky_error, 1);
  EXPECT_EQ(b.count, 10u);
  rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(draw_list_destroy(&list), 1);
  draw_pool_free(rig.d, DRAW_CMD_WORLD_JOB_EFFECT);
}

}  // namespace
