// The equipment shop looks up the highlighted item's small icon on every highlight change:
// one icon of a 200-image icon shape file, its pixels replaced in the existing texture on
// the recording draw context, under 0.3 ms. And the shop camera's per-frame step (glide,
// both object turns and the look-at placement) for scale.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "files/scene_assets.h"
#include "frontend/scene/gear_camera.h"
#include "frontend/scene/gear_icons.h"
#include "gfx/model/model_pose.h"
#include "tests/support/draw_rig.h"
#include "tests/support/shpx_builder.h"
#include "ui/shell/fe_camera.h"

namespace {

uint8_t g_service_stand_in;
const int32_t kPriority = 0;

void BM_GearIconsSmall(benchmark::State& state) {
  ShpxTestFile f;
  for (uint32_t i = 0; i < 200; ++i) {
    ShpxTestEntry e;
    char name[16];
    snprintf(name, sizeof name, "item%03u", i);
    e.tag = std::string(name).substr(0, 4);
    e.long_name = name;
    e.block = shpx_image_block(ShpxTestImage{});
    f.entries.push_back(e);
  }
  std::vector<uint8_t> bytes = shpx_file(f);
  DrawRig rig;
  auto table = std::make_unique<SceneAssetTable>();
  scene_asset_table_init(table.get());
  const char* path = "data/char/rider03tx.big|rider03_icons.xsh";
  SceneAsset& a = table->groups[3][0];
  strcpy(a.path, path);
  a.data = bytes.data();
  a.size = (int32_t)bytes.size();
  a.state = SCENE_ASSET_IN_USE;
  GearIconSet set;
  gear_icons_reset(&set);
  uint32_t err = 0;
  int32_t changed = 0, selector = -1;
  if (!gear_icons_open(&set, table.get(), reinterpret_cast<FileService*>(&g_service_stand_in), rig.d, 3, path,
                       &kPriority, &err) ||
      !gear_icons_poll(&set, 0, &changed, &err) || !gear_icons_small(&set, "item000", &selector, &err)) {
    state.SkipWithError("icon set");
    return;
  }
  uint32_t i = 0;
  char name[16];
  for (auto _ : state) {
    snprintf(name, sizeof name, "item%03u", 199 - (i++ % 8));  // names near the end: the longest search
    if (!gear_icons_small(&set, name, &selector, &err) || selector < 0) {
      state.SkipWithError("small icon");
      break;
    }
    benchmark::DoNotOptimize(selector);
  }
  gear_icons_release(&set, &err);
}
BENCHMARK(BM_GearIconsSmall)->Unit(benchmark::kMicrosecond);

void BM_GearCameraStep(benchmark::State& state) {
  CharacterScene scene;
  const CharSceneTransform base = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  character_scene_init(&scene, &base);
  ModelInstance* m = nullptr;
  if (!model_instance_create(&m) || !model_instance_nodes_create(m, 100, 0)) {
    state.SkipWithError("instance");
    return;
  }
  m->loaded = 1;
  if (!model_handle_create(&scene.handle, m, nullptr, nullptr, 0)) {
    model_instance_free(m);
    state.SkipWithError("handle");
    return;
  }
  scene.instance = m;
  for (uint32_t i = 0; i < CHAR_SCENE_NODES; ++i) scene.nodes[i] = (int32_t)i;
  scene.nodes_found = 1;
  scene.rider = 3;
  scene.textures_ready = 1;
  scene.actor_started = 1;
  FePreviewView view = {};
  for (int i = 0; i < 4; ++i) view.base[i * 5] = 1.0f;
  view.reference[3] = 1.0f;
  view.pose.reference_rotation[3] = 1.0f;
  view.pose.reference_offset[3] = 1.0f;
  FeCamera camera;
  memset(&camera, 0, sizeof(camera));
  GearCamera gear;
  gear_camera_init(&gear);
  const GearShowcase showcase = {10, 20, 30, -200, 15};
  uint32_t err = 0;
  for (auto _ : state) {
    gear.mode = gear.mode == GEAR_CAMERA_CLOSE ? GEAR_CAMERA_TO_NORMAL : gear.mode == GEAR_CAMERA_NORMAL
                                                                            ? GEAR_CAMERA_TO_CLOSE
                                                                            : gear.mode;
    if (!gear_camera_step(&gear, &showcase, &scene, &view, &camera, &err)) {
      state.SkipWithError("step");
      break;
    }
    benchmark::DoNotOptimize(camera.view[0]);
  }
  model_handle_release(&scene.handle);
}
BENCHMARK(BM_GearCameraStep)->Unit(benchmark::kMicrosecond);

}  // namespace
