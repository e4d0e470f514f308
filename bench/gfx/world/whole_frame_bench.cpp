// One 60 fps draw frame as far as the landed drawing code can be driven together: into one
// renderer's command list, a warm terrain frame of 1,500 patches, 160 lit world objects of
// 5 parts of 200 vertices and 200 lit model instances of the same size (the 1,800 lit
// records a bank holds), and the rest of a frame's draws as the draw list benchmark makes
// them (quads over several layers, states and textures, a quarter with a release record)
// up to the bank's 10,240 entries; then the
// sort, the execution of every entry through the batcher and the frame-end flush into the
// recording producer, and the next frame's bank rotation. Its split is printed as
// counters, in seconds per frame; producer_s is the time spent inside the recording
// producer (a test double), and product_s the whole without it, which is judged against
// the 16.7 ms frame.
//
// What this does not drive: the scene's frame and views (the product's view draw has no
// owner of its render states and world tables yet, and its patch setup, lens and mist
// are unbuilt), the riders' models, particles and the interface pass, and the producer's
// own work on the device (the recording producer stands for it; the device's batch
// submission has its own benchmark under bench/vulkan).
#include <benchmark/benchmark.h>

#include <string.h>

#include <random>
#include <vector>

#include "bench/support/bench_util.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/world/lit_draw.h"
#include "gfx/world/lit_model.h"
#include "gfx/world/lit_object.h"
#include "gfx/world/mesh_resource.h"
#include "gfx/world/terrain_detail.h"
#include "host/float/x87_env.h"
#include "tests/support/draw_quad.h"
#include "tests/support/draw_rig.h"
#include "tests/support/mesh_writer.h"
#include "tests/support/terrain_records.h"

namespace {

const float kWhite[4] = {1, 1, 1, 1};
const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// A bank's lit records (1,800) are the frame's lit parts: 160 objects and 200 instances of
// 5 parts each. Terrain patches, lit objects and instances take an entry each; the other
// draws fill the rest of the bank.
constexpr uint32_t kPatches = 1500, kColumns = 50, kLitObjects = 160, kObjects = 200, kParts = 5, kVertices = 200;
static_assert((kLitObjects + kObjects) * kParts == LIT_POOL_BANK_RECORDS, "the frame's lit parts fill the pool");
constexpr uint32_t kOtherDraws = DRAW_LIST_BANK_ENTRIES - kPatches - kLitObjects - kObjects;

DrawQuad* g_quad;
void draw_one(void*, DrawContext* d) {
  static const BatcherBindings kOne = {1, {0, 0, 0}};
  DrawRequest r = g_quad->packet;
  graphics_batcher_draw(d->batcher, &r, &kOne);
}
const DrawHandler kDraw = draw_one;
void no_release(DrawCommand*) {}

struct Frame {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  bool ok = true;
  uint32_t frame = 0;

  // Terrain.
  TerrainRig terrain{TERRAIN_RENDERER_CAPACITY, kPatches, nullptr, &rig.settings};
  WorldSlotTable* tables[1] = {&terrain.table};
  TerrainWorldRows rows = {tables, 1};

  // Lit objects and models over one decoded stream.
  MeshVertexStream stream{}, colours{};
  void* buckets = nullptr;
  MeshPartList parts{};
  MeshMaterial object_material{}, model_material{};
  MeshMaterial* object_materials[1] = {&object_material};
  ModelPartSet set{};
  LitDrawState lit{};
  LitDrawOptions options{};
  std::vector<float> worlds = std::vector<float>(16 * kObjects);

  // The other draws.
  DrawQuad quad{640, 480, 0, 0, 16, 16, kWhite};
  std::vector<TextureSlot> slots = std::vector<TextureSlot>(64);
  std::vector<RenderStateRecord> keys;
  DrawCommand command = {&kDraw};

  Frame() {
    g_quad = &quad;
    rig.start_frame(&list, &first);
    ok = rig.started && draw_pool_create(rig.d, DRAW_CMD_TERRAIN_PATCH) == 1;
    terrain_patch_set_attach(&terrain.set, rig.d);
    const float along[3] = {1, 0, 0}, across[3] = {0, 0, 1};
    for (uint32_t i = 0; i < kPatches; ++i) {
      const float origin[3] = {64.0f * (i % kColumns), 0, 64.0f * (i / kColumns)};
      TerrainRecordSpec spec = terrain_flat_spec(i << 8, origin, along, across, 64.0f);
      for (uint16_t& s : spec.selectors) s = 0xFFFF;
      terrain.put(spec);
      terrain.get(i);
    }
    lit_setup();
    for (uint32_t i = 0; i < slots.size(); ++i) rig.d->textures.slots[i] = &slots[i];
    std::mt19937 gen(11);
    for (uint32_t i = 0; i < kOtherDraws; ++i) {
      RenderStateRecord r = render_state_default_record();
      r.control = (uint32_t)(gen() % 33) << 26 | (uint32_t)(gen() % 8) << 5;
      r.blend = RENDER_BLEND_DEFAULT ^ ((uint32_t)(gen() % 4) << 2);
      r.state = RENDER_STATE_DEFAULT ^ (gen() & 0x3u);
      r.textures[0] = (int16_t)(gen() % slots.size());
      keys.push_back(r);
    }
  }

  void lit_setup() {
    std::vector<int16_t> pos, uv;
    std::vector<uint32_t> nor;
    for (uint32_t i = 0; i < kVertices * kParts; ++i) {
      pos.insert(pos.end(), {(int16_t)(i * 7), (int16_t)(i * 13), (int16_t)(-(int32_t)i)});
      uv.insert(uv.end(), {(int16_t)i, (int16_t)(2 * i)});
      nor.push_back(0x3FFu | i << 24);
    }
    const std::vector<uint8_t> blob = mesh_full_stream_blob(pos, nor, uv);
    const std::vector<uint8_t> colour_blob =
        mesh_normal_stream_blob(std::vector<uint32_t>(kVertices * kParts, 0x80402010u));
    int stored = 0;
    ok = ok && mesh_stream_decode_full(&stream, blob.data(), blob.size()) == 0 &&
         mesh_stream_decode_normals(&colours, colour_blob.data(), colour_blob.size()) == 0 &&
         mesh_buckets_open(&buckets, nullptr) &&
         mesh_bucket_store((MeshBucketTable*)buckets, 1, &stream, 0, &stored) &&
         mesh_bucket_store((MeshBucketTable*)buckets, 1, &colours, 1, &stored);
    std::vector<uint16_t> strip;
    for (uint32_t t = 0; t + 2 < kVertices; ++t) strip.insert(strip.end(), {(uint16_t)t, (uint16_t)(t + 1), (uint16_t)(t + 2)});
    std::vector<MeshPartEntrySpec> entries(1);
    entries[0].indices = strip;
    uint32_t at = 0;
    const std::vector<uint8_t> lb = mesh_part_list_blob(entries, 0, &at);
    ok = ok && mesh_part_list_decode(&parts, lb.data(), lb.size(), at, 1) == 0;
    MeshPartSetSpec spec;
    spec.mesh_key = 1;
    spec.material_refs = {0x0100};
    for (uint32_t p = 0; p < kParts; ++p) {
      MeshPartSpec part;
      part.parent = p ? 0 : -1;
      part.matrix[12] = (float)p;
      part.entries.resize(1);
      part.entries[0].vertex_base = (uint16_t)(p * kVertices);
      part.entries[0].indices = strip;
      spec.parts.push_back(part);
    }
    const std::vector<uint8_t> set_blob = mesh_part_set_blob(spec);
    model_material.textures[0] = model_material.textures[1] = -1;
    model_material.slot_held = 1;
    ok = ok &&
         model_part_set_decode(&set, set_blob.data(), set_blob.size(), nullptr, 0, (MeshBucketTable*)buckets,
                               kIdentity) == 0 &&
         mesh_material_retain(&model_material);
    if (ok) set.materials[0] = &model_material;
    ok = ok && lit_draw_state_create(&lit);
    lit_draw_options_default(&options);
    for (uint32_t o = 0; o < kObjects; ++o) {
      memcpy(&worlds[16 * o], kIdentity, sizeof kIdentity);
      worlds[16 * o + 12] = (float)o;
    }
  }

  ~Frame() {
    graphics_batcher_clear_queue(rig.batcher);
    draw_list_reset(&list);
    rig.renderer()->draw_list = nullptr;
    for (uint32_t i = 0; i < slots.size(); ++i) rig.d->textures.slots[i] = nullptr;
    draw_list_destroy(&list);
    draw_pool_free(rig.d, DRAW_CMD_TERRAIN_PATCH);
    rig.d->terrain_source = nullptr;
    lit_draw_state_free(&lit);
    model_part_set_free(&set);
    mesh_material_release(&model_material);
    int stored = 0;
    mesh_bucket_store((MeshBucketTable*)buckets, 1, nullptr, 0, &stored);
    mesh_bucket_store((MeshBucketTable*)buckets, 1, nullptr, 1, &stored);
    mesh_buckets_close(&buckets);
    mesh_stream_clear(&stream);
    mesh_stream_clear(&colours);
    mesh_part_list_free(&parts);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->main_colour_view = nullptr;
  }

  // The next frame's bank, pools, vertex buffer and lit records.
  bool rotate() {
    rig.producer.clear();
    rig.d->frame_index = (int32_t)++frame;
    if (!draw_list_reset(&list)) return false;
    draw_pools_select(rig.d);
    lit_draw_state_frame(&lit, rig.d);
    return frame_vertex_buffer_select(rig.d) == 1;
  }
  bool terrain_frame() {
    const float camera[4] = {1600, 50, 960, 1};
    TerrainDetail detail;
    terrain_detail_setup(&detail, terrain.set.detail_distance, 0);
    for (uint32_t i = 0; i < kPatches; ++i) {
      TerrainPatch* p = terrain.patch(i);
      uint32_t draw = 0, base = 0;
      float distance = 0;
      terrain_detail_word(&detail, p->corner_points, camera, &draw, &base, &distance);
      terrain_patch_set_distance(&terrain.set, distance);
      terrain_patch_queue(&terrain.set, rig.d, p, draw);
    }
    return terrain_patches_draw(&terrain.set, &rows, rig.d, &list);
  }
  bool lit_objects() {
    DrawContext* d = rig.d;
    for (uint32_t o = 0; o < kLitObjects; ++o) {
      d->state->blend ^= 0x100;  // each object its own entry
      for (uint32_t p = 0; p < kParts; ++p) {
        LitObjectRecord* r = lit_object_take(d, &lit);
        if (!r) return false;
        r->position_source = MeshSource{mesh_bucket_node((MeshBucketTable*)buckets, 1), 0};
        r->normal_source = r->position_source;
        r->vertex_base = p * kVertices;
        r->parts = &parts;
        r->materials = object_materials;
        r->material_count = 1;
        r->textures[0] = r->textures[1] = -1;
        r->world[0] = (float)o;
        lit_object_insert(d, &list, r);
      }
    }
    return true;
  }
  void lit_models() {
    DrawContext* d = rig.d;
    for (uint32_t o = 0; o < kObjects; ++o) {
      LitInstanceDraw in{};
      in.model = &set;
      in.binding = &set;
      in.binding_parts = set.parts;
      in.world = &worlds[16 * o];
      in.alpha = 1.0f;
      in.part_scale[0] = in.part_scale[1] = in.part_scale[2] = 1.0f;
      d->state->blend ^= 0x100;
      model_instance_draw_lit(d, &list, &lit, &options, &in);
    }
  }
  bool other_draws() {
    for (uint32_t i = 0; i < keys.size(); ++i) {
      DrawListEntry* e = draw_list_entry_alloc(rig.d, &list, &keys[i]);
      if (!e) return false;
      if (i % 4 == 0 ? !draw_entry_attach_textures_release(e, &command, no_release)
                     : !draw_entry_attach_textures(e, &command))
        return false;
    }
    return true;
  }
  uint64_t entries() const { return list.banks[rig.d->frame_index & 1].count; }
};

enum Split { ROTATE, TERRAIN, LIT_OBJECTS, LIT_MODELS, OTHER, SORT, EXECUTE, SPLITS };
const char* const kSplitNames[SPLITS] = {"rotate_s",     "terrain_s", "lit_objects_s", "lit_models_s",
                                         "other_draws_s", "sort_s",    "execute_s"};

void whole_frame(benchmark::State& state) {
  x87_environment_init();
  Frame f;
  if (!f.ok) {
    state.SkipWithError("the frame's fixtures refused");
    return;
  }
  double split[SPLITS] = {}, inside_s = 0, whole_s = 0;
  uint64_t entries = 0;
  for (auto _ : state) {
    double t[SPLITS + 1];
    const double inside0 = f.rig.producer.seconds_inside();
    bool good = true;
    t[0] = bench_now_s();
    good = f.rotate();
    t[1] = bench_now_s();
    good = good && f.terrain_frame();
    t[2] = bench_now_s();
    good = good && f.lit_objects();
    t[3] = bench_now_s();
    if (good) f.lit_models();
    t[4] = bench_now_s();
    good = good && f.other_draws();
    t[5] = bench_now_s();
    entries += f.entries();
    if (good) draw_list_sort(f.rig.d, &f.list);
    t[6] = bench_now_s();
    if (good) {
      draw_list_execute(&f.list, f.rig.d, DRAW_LIST_LAST_LAYERS);
      graphics_batcher_flush(f.rig.batcher, BATCHER_FLUSH_FRAME_END);
    }
    t[7] = bench_now_s();
    if (!good || draw_context_failed(f.rig.d) || f.rig.d->sticky_error) {
      state.SkipWithError("the frame failed");
      return;
    }
    for (int i = 0; i < SPLITS; ++i) split[i] += t[i + 1] - t[i];
    whole_s += t[SPLITS] - t[0];
    inside_s += f.rig.producer.seconds_inside() - inside0;
  }
  const double n = state.iterations() ? (double)state.iterations() : 1.0;
  for (int i = 0; i < SPLITS; ++i) state.counters[kSplitNames[i]] = split[i] / n;
  state.counters["producer_s"] = inside_s / n;
  state.counters["product_s"] = (whole_s - inside_s) / n;
  state.counters["budget_s"] = 1.0 / 60.0;
  state.counters["entries"] = (double)entries / n;
}
BENCHMARK(whole_frame)->Unit(benchmark::kMicrosecond);

}  // namespace
