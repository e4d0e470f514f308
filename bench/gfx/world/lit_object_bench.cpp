// A frame of lit world objects: 200 objects of 5 parts of 200 vertices. The whole lit draw
// (records, insertion, the handler with its vertices and requests) must stay under 5% of
// the 16.7 ms frame (835 us); the vertices alone are also reported per vertex.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/world/lit_draw.h"
#include "gfx/world/lit_model.h"
#include "gfx/world/lit_object.h"
#include "gfx/world/mesh_resource.h"
#include "host/float/x87_env.h"
#include "tests/support/draw_rig.h"
#include "tests/support/mesh_writer.h"

namespace {

// 1,000 parts stand for the 200 objects of 5 parts. Only the vertex building is timed; no draw
// list or batcher is involved.
void lit_vertices_frame(benchmark::State& state) {
  x87_environment_init();
  const uint32_t kParts = 1000, kVertices = 200;
  std::vector<int16_t> pos, uv;
  std::vector<uint32_t> nor;
  // One stream holds five blocks of 200 vertices. The largest coordinate, 999 * 13 = 12,987, still
  // fits an int16_t.
  for (uint32_t i = 0; i < kVertices * 5; ++i) {
    pos.insert(pos.end(), {(int16_t)(i * 7), (int16_t)(i * 13), (int16_t)(-(int32_t)i)});
    uv.insert(uv.end(), {(int16_t)i, (int16_t)(2 * i)});
    // The shift binds before the OR. Only the low eight bits of i survive in the top byte, so
    // vertex 300 carries 44 there and the pattern repeats every 256 vertices.
    nor.push_back(0x3FFu | i << 24);
  }
  const std::vector<uint8_t> blob = mesh_full_stream_blob(pos, nor, uv);
  MeshVertexStream s{};
  if (mesh_stream_decode_full(&s, blob.data(), blob.size()) != 0) state.SkipWithError("no stream");
  std::vector<uint16_t> indices;
  // Overlapping triangles 0-1-2, 1-2-3 and so on: 198 triangles, 594 indices. They count from the
  // start of a part, and the vertex base moves them to the right block.
  for (uint32_t t = 0; t + 2 < kVertices; ++t) indices.insert(indices.end(), {(uint16_t)t, (uint16_t)(t + 1), (uint16_t)(t + 2)});
  // Passed by address with its capacity, so the buffer is kept from part to part and across
  // iterations, then freed once after the loop.
  float* scratch = nullptr;
  uint32_t capacity = 0;
  for (auto _ : state) {
    for (uint32_t p = 0; p < kParts; ++p) {
      // One part in four is translucent, 250 of the 1,000. The base cycles through the five
      // blocks: part 7 uses block 2, starting at vertex 400.
      const LitVertexSource src{p % 4 == 1 ? LIT_CLASS_LIT_TRANSLUCENT : LIT_CLASS_LIT, (p % 5) * kVertices, -1,
                                indices.data(), (uint32_t)indices.size(), &s, &s};
      float* v = nullptr;
      uint32_t count = 0;
      if (!lit_object_build_vertices(&v, &count, &scratch, &capacity, &src)) state.SkipWithError("refused");
      // Reading the last float built keeps the work observable. It needs a count above zero, since
      // a count of 0 would index before the array.
      benchmark::DoNotOptimize(v[count * LIT_VERTEX_FLOATS - 1]);
    }
  }
  free(scratch);
  mesh_stream_clear(&s);
  state.SetItemsProcessed(state.iterations() * kParts * kVertices);
  state.counters["budget_us"] = 835.0;
  // The rate multiplies 200,000 vertices by the iterations and divides by the time; the inversion
  // turns that into seconds per vertex. A frame of 835 us would show about 4.2 ns.
  state.counters["s_per_vertex"] =
      benchmark::Counter((double)(kParts * kVertices), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}
BENCHMARK(lit_vertices_frame)->Unit(benchmark::kMicrosecond);

// Records taken and inserted (five parts of an object chain into one entry), then every
// entry's handler run into the batcher's queue, which is emptied outside the timing.
void lit_objects_frame(benchmark::State& state) {
  x87_environment_init();
  const uint32_t kObjects = 200, kParts = 5, kVertices = 200;
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  std::vector<int16_t> pos, uv;
  std::vector<uint32_t> nor;
  for (uint32_t i = 0; i < kVertices * kParts; ++i) {
    pos.insert(pos.end(), {(int16_t)(i * 7), (int16_t)(i * 13), (int16_t)(-(int32_t)i)});
    uv.insert(uv.end(), {(int16_t)i, (int16_t)(2 * i)});
    nor.push_back(0x3FFu | i << 24);
  }
  const std::vector<uint8_t> blob = mesh_full_stream_blob(pos, nor, uv);
  MeshVertexStream s{};
  void* buckets = nullptr;
  int stored = 0;
  // The order matters: the stream must be decoded and the table open before the store, and the ||
  // chain stops at the first step that fails.
  if (mesh_stream_decode_full(&s, blob.data(), blob.size()) != 0 || !mesh_buckets_open(&buckets, nullptr) ||
      !mesh_bucket_store((MeshBucketTable*)buckets, 1, &s, 0, &stored))
    state.SkipWithError("no stream");
  MeshKeyNode* node = mesh_bucket_node((MeshBucketTable*)buckets, 1);
  std::vector<MeshPartEntrySpec> entries(1);
  // All five parts share this one index list; each record's vertex_base picks its own block.
  for (uint32_t t = 0; t + 2 < kVertices; ++t) entries[0].indices.insert(entries[0].indices.end(), {(uint16_t)t, (uint16_t)(t + 1), (uint16_t)(t + 2)});
  uint32_t at = 0;
  const std::vector<uint8_t> lb = mesh_part_list_blob(entries, 0, &at);
  MeshPartList parts{};
  if (mesh_part_list_decode(&parts, lb.data(), lb.size(), at, 1) != 0) state.SkipWithError("no part list");
  MeshMaterial material{};
  MeshMaterial* materials[1] = {&material};
  LitDrawState lit{};
  if (!lit_draw_state_create(&lit)) state.SkipWithError("no pool");
  DrawContext* d = rig.d;
  for (auto _ : state) {
    state.PauseTiming();
    // The previous iteration's queue and entries go before the record pool is set up for the next
    // frame, because those entries refer to records taken from it.
    graphics_batcher_clear_queue(rig.batcher);
    draw_list_reset(&list);
    lit_draw_state_frame(&lit, d);
    state.ResumeTiming();
    for (uint32_t o = 0; o < kObjects; ++o) {
      // Flipping one bit makes the state differ from the previous object's while the five parts of
      // an object see the same value. 200 flips are an even number, so each frame ends on the
      // value it began with.
      d->state->blend ^= 0x100;  // each object its own entry
      for (uint32_t p = 0; p < kParts; ++p) {
        LitObjectRecord* r = lit_object_take(d, &lit);
        // A null record ends this object's parts only; the outer loop goes on to the next object.
        if (!r) break;
        // Positions and normals come from the same node and channel, as the full stream was built
        // with both.
        r->position_source = MeshSource{node, 0};
        r->normal_source = r->position_source;
        r->vertex_base = p * kVertices;
        r->parts = &parts;
        r->materials = materials;
        r->material_count = 1;
        r->textures[0] = r->textures[1] = -1;
        r->world[0] = (float)o;
        lit_object_insert(d, &list, r);
      }
    }
    // The low bit of the frame index selects the bank that is read back here.
    const DrawListBank& b = list.banks[d->frame_index & 1];
    // handler points to a function pointer, hence the extra dereference, and the command passes
    // itself as the first argument.
    for (uint64_t i = 0; i < b.count; ++i) (*b.entries[i].command->handler)(b.entries[i].command, d);
    benchmark::DoNotOptimize(rig.batcher->queue.count);
  }
  // The handlers' results aren't checked in the loop, so a failure shows up only in this latched
  // flag.
  if (d->sticky_error) state.SkipWithError("drawing latched");
  state.counters["budget_us"] = 835.0;
  // Teardown runs from user to used: queue and entries first, then the list, and the stream leaves
  // its bucket before the table closes and its memory is cleared.
  graphics_batcher_clear_queue(rig.batcher);
  draw_list_reset(&list);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  mesh_bucket_store((MeshBucketTable*)buckets, 1, nullptr, 0, &stored);
  mesh_buckets_close(&buckets);
  mesh_stream_clear(&s);
  mesh_part_list_free(&parts);
  lit_draw_state_free(&lit);
  frame_vertex_buffers_destroy(d);
  d->main_colour_view = nullptr;
}
BENCHMARK(lit_objects_frame)->Unit(benchmark::kMicrosecond);

// The same frame from the model side: 200 instances of a decoded part set of 5 parts (one
// mesh part of 200 vertices each) emitted through the instance draw, then every entry's
// handler.
void lit_models_frame(benchmark::State& state) {
  x87_environment_init();
  const uint32_t kObjects = 200, kParts = 5, kVertices = 200;
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.start_frame(&list, &first);
  std::vector<int16_t> pos, uv;
  std::vector<uint32_t> nor;
  for (uint32_t i = 0; i < kVertices * kParts; ++i) {
    pos.insert(pos.end(), {(int16_t)(i * 7), (int16_t)(i * 13), (int16_t)(-(int32_t)i)});
    uv.insert(uv.end(), {(int16_t)i, (int16_t)(2 * i)});
    nor.push_back(0x3FFu | i << 24);
  }
  const std::vector<uint8_t> blob = mesh_full_stream_blob(pos, nor, uv);
  // One colour for each of the 1,000 vertices, stored below under the same key as the positions
  // but in channel 1.
  const std::vector<uint8_t> colour_blob = mesh_normal_stream_blob(std::vector<uint32_t>(kVertices * kParts, 0x80402010u));
  MeshVertexStream s{}, colours{};
  void* buckets = nullptr;
  int stored = 0;
  if (mesh_stream_decode_full(&s, blob.data(), blob.size()) != 0 ||
      mesh_stream_decode_normals(&colours, colour_blob.data(), colour_blob.size()) != 0 ||
      !mesh_buckets_open(&buckets, nullptr) || !mesh_bucket_store((MeshBucketTable*)buckets, 1, &s, 0, &stored) ||
      !mesh_bucket_store((MeshBucketTable*)buckets, 1, &colours, 1, &stored))
    state.SkipWithError("no stream");
  MeshPartSetSpec spec;
  spec.mesh_key = 1;
  spec.material_refs = {0x0100};
  for (uint32_t p = 0; p < kParts; ++p) {
    MeshPartSpec part;
    // Part 0 is the root and the other four are its direct children, each moved along x by its own
    // index.
    part.parent = p ? 0 : -1;
    part.matrix[12] = (float)p;
    part.entries.resize(1);
    part.entries[0].vertex_base = (uint16_t)(p * kVertices);
    for (uint32_t t = 0; t + 2 < kVertices; ++t)
      part.entries[0].indices.insert(part.entries[0].indices.end(), {(uint16_t)t, (uint16_t)(t + 1), (uint16_t)(t + 2)});
    spec.parts.push_back(part);
  }
  const std::vector<uint8_t> set_blob = mesh_part_set_blob(spec);
  static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  ModelPartSet set{};
  MeshMaterial material{};
  material.textures[0] = material.textures[1] = -1;
  material.slot_held = 1;
  // Decoding is given the bucket table, so it follows the stores under key 1, the key named in the
  // spec.
  if (model_part_set_decode(&set, set_blob.data(), set_blob.size(), nullptr, 0, (MeshBucketTable*)buckets,
                            kIdentity) != 0 ||
      !mesh_material_retain(&material))
    state.SkipWithError("no part set");
  set.materials[0] = &material;
  LitDrawState lit{};
  if (!lit_draw_state_create(&lit)) state.SkipWithError("no pool");
  LitDrawOptions options;
  lit_draw_options_default(&options);
  std::vector<float> worlds(16 * kObjects);
  for (uint32_t o = 0; o < kObjects; ++o) {
    // Each object owns 16 consecutive floats. Object 3 starts at 48, and its x translation, at 60,
    // is 3.
    memcpy(&worlds[16 * o], kIdentity, sizeof kIdentity);
    worlds[16 * o + 12] = (float)o;
  }
  DrawContext* d = rig.d;
  for (auto _ : state) {
    state.PauseTiming();
    graphics_batcher_clear_queue(rig.batcher);
    draw_list_reset(&list);
    lit_draw_state_frame(&lit, d);
    state.ResumeTiming();
    for (uint32_t o = 0; o < kObjects; ++o) {
      LitInstanceDraw in{};
      // The set serves as both model and binding, so the parts come straight from it.
      in.model = &set;
      in.binding = &set;
      in.binding_parts = set.parts;
      in.world = &worlds[16 * o];
      in.alpha = 1.0f;
      in.part_scale[0] = in.part_scale[1] = in.part_scale[2] = 1.0f;
      d->state->blend ^= 0x100;  // each object its own entry
      model_instance_draw_lit(d, &list, &lit, &options, &in);
    }
    const DrawListBank& b = list.banks[d->frame_index & 1];
    for (uint64_t i = 0; i < b.count; ++i) (*b.entries[i].command->handler)(b.entries[i].command, d);
    benchmark::DoNotOptimize(rig.batcher->queue.count);
  }
  if (d->sticky_error) state.SkipWithError("drawing latched");
  state.counters["budget_us"] = 835.0;
  // Entries go first, as they were made from the set, its material and the streams. The material's
  // release pairs with the retain above, and both channels are emptied before the table closes.
  graphics_batcher_clear_queue(rig.batcher);
  draw_list_reset(&list);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  lit_draw_state_free(&lit);
  model_part_set_free(&set);
  mesh_material_release(&material);
  mesh_bucket_store((MeshBucketTable*)buckets, 1, nullptr, 0, &stored);
  mesh_bucket_store((MeshBucketTable*)buckets, 1, nullptr, 1, &stored);
  mesh_buckets_close(&buckets);
  mesh_stream_clear(&s);
  mesh_stream_clear(&colours);
  frame_vertex_buffers_destroy(d);
  d->main_colour_view = nullptr;
}
BENCHMARK(lit_models_frame)->Unit(benchmark::kMicrosecond);

}  // namespace
