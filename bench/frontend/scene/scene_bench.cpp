// The equipment shop looks up the highlighted item's small icon on every highlight change:
// one icon of a 200-image icon shape file, its pixels replaced in the existing texture on
// the recording draw context, under 0.3 ms. And the shop camera's per-frame step (glide,
// both object turns and the look-at placement) for scale. And a shown rider's frame: its
// pose over 100 bones and its draw under its light set (under 1.5 ms with the meshes; these
// parts carry none, so it is the scene's own share).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "files/scene_assets.h"
#include "frontend/scene/gear_camera.h"
#include "frontend/scene/gear_icons.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/model/model_data.h"
#include "gfx/model/model_pose.h"
#include "gfx/world/light_table.h"
#include "tests/support/draw_rig.h"
#include "tests/support/shpx_builder.h"
#include "ui/shell/fe_camera.h"

namespace {

// Three benchmarks set up their scene state in memory, without reading a file, and time one icon
// change or one frame's work. The icon one places a built shape file in the asset table as if it
// had been loaded, then opens an icon set on it. The other two build a 100-node model instance,
// hand it to the scene's handle and step the camera, or animate and draw the rider. A failure
// inside a timed loop breaks out of it, so the cleanup below the loop still runs.
uint8_t g_service_stand_in;
const int32_t kPriority = 0;

void BM_GearIconsSmall(benchmark::State& state) {
  ShpxTestFile f;
  for (uint32_t i = 0; i < 200; ++i) {
    ShpxTestEntry e;
    char name[16];
    snprintf(name, sizeof name, "item%03u", i);
    // The tag is the first four characters, so all 200 entries share "item" and only the long name
    // tells them apart.
    e.tag = std::string(name).substr(0, 4);
    e.long_name = name;
    e.block = shpx_image_block(ShpxTestImage{});
    f.entries.push_back(e);
  }
  // The asset entry below points into this buffer, so it must stay unchanged until the icon set is
  // released.
  std::vector<uint8_t> bytes = shpx_file(f);
  DrawRig rig;
  auto table = std::make_unique<SceneAssetTable>();
  scene_asset_table_init(table.get());
  const char* path = "data/char/rider03tx.big|rider03_icons.xsh";
  // Group 3 and this path are the same ones passed to the open call, which is how the set can find
  // the asset.
  SceneAsset& a = table->groups[3][0];
  strcpy(a.path, path);
  a.data = bytes.data();
  a.size = (int32_t)bytes.size();
  // Marked as in use already, so the set has no load to wait for.
  a.state = SCENE_ASSET_IN_USE;
  GearIconSet set;
  gear_icons_reset(&set);
  uint32_t err = 0;
  int32_t changed = 0, selector = -1;
  // The service pointer is the address of a single byte, so this works only while nothing reads a
  // file service through it. The first small icon is fetched here, which leaves the timed calls to
  // replace pixels in a texture that exists.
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
    // A negative selector counts as a failure even when the call reports success. Names run from
    // item199 down to item192 and round again, so every call asks for a different icon from the
    // one before.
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
  // Until the handle exists, the instance has to be freed by hand; after that, releasing the
  // handle is the whole cleanup.
  if (!model_handle_create(&scene.handle, m, nullptr, nullptr, 0)) {
    model_instance_free(m);
    state.SkipWithError("handle");
    return;
  }
  scene.instance = m;
  // Node indices are filled in directly and marked as found, so no names are needed on the nodes.
  // This relies on CHAR_SCENE_NODES being no more than the 100 nodes created above.
  for (uint32_t i = 0; i < CHAR_SCENE_NODES; ++i) scene.nodes[i] = (int32_t)i;
  scene.nodes_found = 1;
  scene.rider = 3;
  scene.textures_ready = 1;
  scene.actor_started = 1;
  FePreviewView view = {};
  // Indices 0, 5, 10 and 15 are the diagonal, which makes the zeroed 4 by 4 matrix an identity.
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
    // Turns the camera round whenever it has arrived: close starts the glide to normal, normal
    // starts the glide to close, and a glide under way is left alone. Without this the loop would
    // soon be timing a camera at rest.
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

void BM_CharSceneShownFrame(benchmark::State& state) {
  static const char* const kBody[] = {"hips", "head", "handleft", "forearmleft", "thighleft", "shinleft",
                                      "footleft", "handright", "forearmright", "thighright", "shinright",
                                      "footright"};
  // 98 body nodes and 2 board nodes make up the 100 bones.
  const uint32_t body = 98;
  std::vector<ModelNode> nodes[2];
  nodes[0].assign(body, ModelNode{});
  nodes[1].assign(2, ModelNode{});
  // The first 12 nodes take the names in kBody and the other 86 are all "spine". Each node's
  // parent is the one before it, so node 5 hangs from node 4 and the body is a single chain from
  // the root at 0.
  for (uint32_t i = 0; i < body; ++i) {
    snprintf(nodes[0][i].name, sizeof nodes[0][i].name, "%s", i < 12 ? kBody[i] : "spine");
    nodes[0][i].parent = i == 0 ? -1 : (int16_t)(i - 1);
  }
  snprintf(nodes[1][0].name, sizeof nodes[1][0].name, "board_rootg");
  snprintf(nodes[1][1].name, sizeof nodes[1][1].name, "board_childg");
  nodes[1][0].parent = -1;
  // Parents are numbered across the whole instance, not within the part: 98 is board_rootg, the
  // first node after the body's 0 to 97.
  nodes[1][1].parent = (int16_t)body;
  // The tables point into the two vectors, which must not be resized while the instance uses them.
  ModelNodeTable tables[2] = {{nodes[0].data(), body, nullptr, 0}, {nodes[1].data(), 2, nullptr, 0}};
  CharacterScene scene;
  const CharSceneTransform base = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  character_scene_init(&scene, &base);
  ModelInstance* m = nullptr;
  if (!model_instance_create(&m) || !model_instance_parts_create(m) || !model_instance_nodes_create(m, body + 2, 0)) {
    model_instance_free(m);
    state.SkipWithError("instance");
    return;
  }
  m->parts[0] = ModelPart{};
  m->parts[0].nodes = &tables[0];
  m->parts[1] = ModelPart{};
  m->parts[1].kind = 1;
  // Places the board's nodes straight after the body's, as instance nodes 98 and 99.
  m->parts[1].first_node = body;
  m->parts[1].nodes = &tables[1];
  m->part_count = 2;
  m->loaded = 1;
  m->skinned = 1;
  if (!model_handle_create(&scene.handle, m, nullptr, nullptr, 0)) {
    model_instance_free(m);
    state.SkipWithError("handle");
    return;
  }
  scene.instance = m;
  scene.rider = 3;
  scene.career_set = 0;
  scene.textures_ready = scene.actor_started = 1;
  scene.shown = 1;
  scene.draw_layer = 18;
  const CharSceneView view = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  // The scene needs a first pose before the loop can animate it; a failure here releases the
  // handle, which by now holds the instance.
  if (!character_scene_initial_pose(&scene, &base)) {
    model_handle_release(&scene.handle);
    state.SkipWithError("first pose");
    return;
  }
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  const char* names[2] = {"fe_map", "rider03"};
  LightRecord records[2] = {};
  // The count of 2 must match the lengths of both the name and the record arrays.
  WorldLightTable lights = {2, nullptr, names, records, 1};
  const CharSceneLighting lighting = {{1, 1, 1, 1}, {0, 0, 0, 0}};
  for (auto _ : state) {
    if (!character_scene_animate(&scene, &view, nullptr, nullptr, nullptr, nullptr)) {
      state.SkipWithError("animate");
      break;
    }
    // Draws the pose that the animate call has just made. The result is not returned, so a failure
    // is read from the context's sticky error.
    character_scene_draw(&scene, rig.d, &list, &lights, &lighting, 1);
    if (rig.d->sticky_error) {
      state.SkipWithError("draw");
      break;
    }
    benchmark::DoNotOptimize(rig.d->lights[0]);
  }
  // The batcher's queue and the renderer's list pointer are cleared before the list is destroyed,
  // since the rig lives on to the end of the function and must not keep pointers into it.
  graphics_batcher_clear_queue(rig.batcher);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  frame_vertex_buffers_destroy(rig.d);
  rig.d->main_colour_view = nullptr;
  model_handle_release(&scene.handle);
}
BENCHMARK(BM_CharSceneShownFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
