// The overlay layer's frame step through the effect buckets' update walk during a switch
// (target: below 0.1 % of a 16.7 ms frame, i.e. 16.7 us), and the HUD element's set-up over
// a synthetic layout of 58 images and two fonts (once per run; target: under 1 ms).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "gfx/draw/draw_context.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "host/platform/thread.h"
#include "overlay/hud/hud_element.h"
#include "overlay/layer/overlay_layer.h"
#include "scene/effects/effect_buckets.h"
#include "scene/effects/scene_state.h"
#include "tests/support/draw_rig.h"
#include "ui/core/ui_resources.h"

namespace {

void BM_OverlayLayerStepThroughTheBucketWalk(benchmark::State& state) {
  DrawRig draw;
  std::unique_ptr<GameModule> module(new GameModule());
  std::unique_ptr<GameplayContext> ctx(new GameplayContext());
  std::unique_ptr<GameLoop> loop(new GameLoop());
  ModuleLinks links = {};
  GameRenderRecord render = {};
  GameLaunch launch = {};
  ctx->module = module.get();
  ctx->initialised = 1;
  module->gameplay_context = ctx.get();
  module->created = 1;
  module->links = &links;
  links.loop = loop.get();
  loop->step_rate = 60;
  render.renderer = draw.renderer();
  launch.render = &render;
  module->launch = &launch;
  draw.renderer()->safe_area[1] = 1.0f;
  draw.renderer()->layout_set = 1;
  EffectUpdateRecord update = {};
  update.module = module.get();
  if (scene_state_make(ctx.get()) != 0 || effect_buckets_module_open(ctx.get()) != 0 ||
      overlay_layer_create(ctx.get(), draw.d) != 0) {
    state.SkipWithError("the layer could not be made");
    return;
  }
  EffectBuckets* buckets = effect_buckets_of(ctx.get());
  // A switch that never ends within the run.
  overlay_layer_begin_in(ctx.get(), 1.0e9f);
  for (auto _ : state) {
    if (effect_bucket_update(buckets, OVERLAY_LAYER_BUCKET, &update) != 0) state.SkipWithError("the step failed");
    benchmark::DoNotOptimize(draw.renderer()->safe_area[0]);
  }
  overlay_layer_restore_view(ctx.get());
  overlay_layer_destroy(ctx.get());
  effect_buckets_module_close(ctx.get());
  scene_state_free(ctx.get());
}
BENCHMARK(BM_OverlayLayerStepThroughTheBucketWalk);

void BM_HudElementSetup(benchmark::State& state) {
  static HudTuning tuning;
  hud_tuning_init(&tuning);
  UiManager manager;
  ui_manager_init(&manager);
  std::vector<UiImageRecord> images;
  for (const char* name : HUD_IMAGE_NAMES) images.push_back(UiImageRecord{(int32_t)images.size(), 1, 1, 0, 0, 1, 1, name_hash(name)});
  for (const char* name : {"xbbt_a", "xbbt_b", "xbbt_y", "xbtr_R", "Left Trigger", "Left Trigger span"})
    images.push_back(UiImageRecord{(int32_t)images.size(), 1, 1, 0, 0, 1, 1, name_hash(name)});
  UiLayoutLoader layout = {};
  layout.images = images.data();
  layout.image_count = (uint32_t)images.size();
  GameFont fonts_loaded[2] = {};
  FontSet fonts = {};
  fonts.count = 2;
  fonts.entries[0].hash = name_hash("fefont");
  fonts.entries[0].loaded = &fonts_loaded[0];
  fonts.entries[1].hash = name_hash("hudfont");
  fonts.entries[1].loaded = &fonts_loaded[1];
  uint8_t texts = 0;
  manager.texts = reinterpret_cast<LocTextSet*>(&texts);
  manager.fonts = &fonts;
  manager.resources = &layout;
  std::unique_ptr<RaceSession> session(new RaceSession());
  std::unique_ptr<Rider> rider(new Rider());
  session->human_count = 1;
  session->humans[0] = rider.get();
  std::unique_ptr<GameDataService> data(new GameDataService());
  data->owner = platform_thread_identity();
  data->loaded = 1;
  DrawRig draw;
  TextureSlot particle = {};
  particle.width = particle.height = 64;
  draw.d->effect_textures[0] = 3;
  draw.d->textures.slots[3] = &particle;
  GameOptions options = {};
  int skip = 0;
  HudOwner owner = {};
  if (hud_element_create(&owner, &manager, &tuning) != 0) {
    state.SkipWithError("no element");
    return;
  }
  for (auto _ : state) {
    if (hud_element_setup(owner.hud, session.get(), draw.d, data.get(), &options, &skip) != 0)
      state.SkipWithError("the set-up failed");
  }
  HudElement* slot = owner.hud;
  hud_element_destroy(&slot);
  draw.d->textures.slots[3] = nullptr;
  draw.d->effect_textures[0] = -1;
}
BENCHMARK(BM_HudElementSetup);

}  // namespace
