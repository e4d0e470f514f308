// The environment job's per-frame work for two views: the update (nine zone sets a view,
// the kind-5, -6 and -7 blocks and the view records), the patch draw and the tint of both
// views (target: under 0.3% of the 16.7 ms frame).
#include <benchmark/benchmark.h>

#include <memory>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "game/tuning/world_job_defaults.h"
#include "game/worldjobs/world_jobs.h"
#include "host/float/x87_env.h"

namespace {

// Zone values by view, then by kind counted from ENVIRONMENT_ZONE_FIRST_KIND, then by value. The
// zone hook returns pointers into this array instead of copies, so it has to outlive the job.
float g_zone[2][ENVIRONMENT_ZONE_KINDS][ENVIRONMENT_ZONE_VALUES];
uint64_t g_quads;

uint32_t buckets(void*) { return 7; }
int no(void*, uint32_t) { return 0; }
// Accepts the node without storing it. The bucket_holds hook below answers 1 to match, as if the
// node were in its bucket.
int insert(void*, uint32_t, EffectNode*) { return 0; }
int zone(void*, uint32_t view, uint32_t kind, const float** values) {
  *values = g_zone[view][kind - ENVIRONMENT_ZONE_FIRST_KIND];
  return 0;
}
int ok(void*) { return 0; }
int record_ok(void*, const EffectDrawArgs*) { return 0; }
int patch(void*, const EffectDrawArgs*, uint32_t program) {
  benchmark::DoNotOptimize(program);
  return 0;
}
int tint_begin(void*, const EffectDrawArgs*, float x, float) {
  benchmark::DoNotOptimize(x);
  return 0;
}
// Counts the quads so that the benchmark can tell afterwards whether the tint path ran at all.
int tint_quad(void*, const EffectDrawArgs*, const TintQuad* q) {
  g_quads++;
  benchmark::DoNotOptimize(q->colour[0]);
  return 0;
}

void BM_EnvironmentTwoViews(benchmark::State& state) {
  x87_environment_init();  // as every game thread does
  // The values rise with the index and differ between the views, whatever the kind: view 1 at
  // index 4 gets 0.3 + 0.2 + 0.1 = 0.6.
  for (int v = 0; v < 2; v++)
    for (uint32_t k = 0; k < ENVIRONMENT_ZONE_KINDS; k++)
      for (uint32_t i = 0; i < ENVIRONMENT_ZONE_VALUES; i++)
        g_zone[v][k][i] = 0.3f + 0.05f * (float)i + 0.1f * (float)v;
  auto module = std::make_unique<GameModule>();
  auto context = std::make_unique<GameplayContext>();
  auto settings = std::make_unique<EnvironmentSettings>();
  world_job_colour_defaults(&module->job_colour);
  // The job reaches its colour defaults through a chain of pointers: site to presentation, to
  // context, to module. These objects must stay alive until the job is closed.
  context->module = module.get();
  PresentationRecord presentation{};
  presentation.context = context.get();
  presentation.state = WORLD_JOB_STATE_ENVIRONMENT;
  // Starts from the unbuilt table, so hooks that are not replaced below keep its entries.
  WorldJobNeighbours ops = *world_job_neighbours_unbuilt();
  ops.bucket_count = buckets;
  ops.bucket_refuses = no;
  ops.insert = insert;
  ops.unlink = [](void*, EffectNode*) { return 0; };
  ops.buckets_walking = ok;
  ops.bucket_holds = [](void*, uint32_t, const EffectNode*) { return 1; };
  ops.zone_set = zone;
  ops.transforms_rebuild = ok;
  ops.flash_step = ok;
  ops.draw_check = record_ok;
  ops.patch_command = patch;
  ops.tint_begin = tint_begin;
  ops.tint_quad = tint_quad;
  ops.tint_end = record_ok;
  ops.command_pool_idle = ok;
  settings->live = 1;
  settings->view_count = 2;
  settings->has_replay_manager = 1;
  settings->has_base_state = 1;
  settings->program_table_present = 1;
  settings->flash_gate = 1;
  settings->flash_level = 0.25f;
  WorldJobSite site{};
  site.presentation = &presentation;
  site.ops = &ops;
  site.settings = settings.get();
  if (world_job_environment_open(&site) != 0) {
    state.SkipWithError("the job did not open");
    return;
  }
  // The addresses of these 64 ints serve as distinct patch handles, and their contents are not set
  // or read here.
  static int patches[64];
  EffectUpdateRecord update{};
  EffectDrawArgs draw{};
  // A non-null handle that is not a real DrawContext. The hooks installed above ignore the draw
  // arguments, so they never follow it.
  draw.draw_context = reinterpret_cast<DrawContext*>(&site);
  EffectNode* node = &site.environment->node;
  // One pass is one frame: collect the patches, update once for both views, then draw each view.
  // The current view has to be set before its draw, because the node and arguments are the same
  // for both.
  for (auto _ : state) {
    for (int& p : patches)
      if (environment_patch_collect(&site, &p)) state.SkipWithError("the collect failed");
    // Update and draw return a packed result, so effect_result_error extracts the error part
    // before it is tested.
    if (effect_result_error(node->ops->update(node, &update))) state.SkipWithError("the update failed");
    for (uint32_t v = 0; v < 2; v++) {
      settings->current_view = v;
      if (effect_result_error(node->ops->draw(node, &draw))) state.SkipWithError("the draw failed");
    }
    // Without this reset the list would gain 64 patches a pass, and later passes would not measure
    // the same work.
    settings->patch_list.count = 0;  // the frame's patches are consumed
  }
  // Fails the run if the draws never reached the tint hook, since the timing would then leave out
  // part of the work.
  if (g_quads == 0) state.SkipWithError("no tint drawn");
  // Marks the presentation as closing before the job is asked to close.
  presentation.closing = 1;
  world_job_environment_close(&site);
}
BENCHMARK(BM_EnvironmentTwoViews);

}  // namespace
