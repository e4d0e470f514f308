// Morph weights: 64 targets of 2,000 deltas each applied to a 4,000-vertex set, with the
// weights changed before every apply so each one recomputes (reported per apply); and six
// riders of 64 nodes per frame composed, published, given their palettes and emitted as
// skinned records (budget: under 3% of a 16.7 ms frame, 0.5 ms; the list's reset between
// frames is left out). Run by hand on an idle machine.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/model/model_draw.h"
#include "gfx/model/model_pose.h"
#include "host/float/x87_env.h"
#include "tests/support/draw_rig.h"
#include "tests/support/model_builder.h"

namespace {

// Builds synthetic morph and skinned-model data in memory and times the per-frame work on it. The
// morph benchmark gives one set new weights on each pass and applies them. The rider benchmark
// parses one generated model block, shares its data between six instances, and then composes,
// publishes and draws each instance through its handle. The parsed data points into local buffers,
// so those have to outlive the loop and the teardown.
void MorphWeightsApply(benchmark::State& state) {
  x87_environment_init();  // as the engine thread does
  const uint32_t targets = 64, deltas = 2000, vertices = 4000;
  std::vector<std::vector<MorphDelta>> copies(targets);
  MorphSet set{};
  set.target_count = targets;
  set.vertex_count = vertices;
  for (uint32_t t = 0; t < targets; ++t) {
    // Stepping by 7 modulo 4000 gives the 2,000 deltas of a target distinct vertices, because 7
    // and 4000 share no factor. Target 5 at k = 571 wraps: 3997 + 5 = 4002 becomes vertex 2.
    for (uint32_t k = 0; k < deltas; ++k)
      copies[t].push_back(MorphDelta{(int16_t)(k % 512), (int16_t)(t * 3), (int16_t)-(int)k, (uint16_t)((k * 7 + t) % vertices)});
    // The pointer is taken once the target's deltas are all added, since a later push_back could
    // move them.
    set.targets[t] = {(int32_t)deltas, copies[t].data()};
  }
  std::vector<float> stored(targets), a(vertices * 3), b(vertices * 3), weights(targets);
  // Two buffers of three floats per vertex; set.current tells which one holds the result to read.
  set.buffers[0] = a.data();
  set.buffers[1] = b.data();
  morph_set_bind(&set, stored.data(), targets);
  float step = 0;
  for (auto _ : state) {
    step += 0.01f;
    // The growing step makes the weights differ from the previous pass. On the first pass target
    // 10 gets 0.5 + 0.01 + 0.01 = 0.52.
    for (uint32_t t = 0; t < targets; ++t) weights[t] = 0.5f + 0.001f * (float)t + step;
    morph_weights_apply(&set, weights.data());
    benchmark::DoNotOptimize(set.buffers[set.current][0]);
  }
}
BENCHMARK(MorphWeightsApply)->Unit(benchmark::kMicrosecond);

// Six riders of 64 nodes, each one part of four meshes with 32-entry palettes over 64
// blend lists, drawn into a recording frame.
void SixRidersDrawn(benchmark::State& state) {
  x87_environment_init();  // as the engine thread does
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  rig.bind_main_output(640, 480);
  rig.batcher->target_width = 640;
  rig.batcher->target_height = 480;
  graphics_batcher_set_viewport(rig.batcher, 0, 0, 640, 480, 0.0f, 1.0f);
  DrawContext* d = rig.d;
  // The palette block is created only if list 0 is not there yet.
  if (!rig.started || draw_list_create(&list, &first) != 1 || (!palette_list_get(rig.renderer(), 0) &&
                                                                 palette_block_create(rig.renderer()) != 1)) {
    state.SkipWithError("no draw context");
    return;
  }
  rig.renderer()->draw_list = &list;
  model_draw_hooks_install(d);
  const uint32_t nodes = 64, meshes = 4;
  ModelTestBlock block;
  for (uint32_t k = 0; k < meshes; ++k) {
    ModelTestMesh mesh;
    // Neighbouring meshes share half their palette: mesh 0 uses 0 to 31 and mesh 1 uses 16 to 47,
    // while mesh 3 wraps and uses 48 to 63, then 0 to 15.
    for (uint16_t j = 0; j < 32; ++j) mesh.palette.push_back((uint16_t)((k * 16 + j) % nodes));
    // The modulus matches the 256 vertices below. Mesh 2 runs from 100 to 255 and goes on with 0
    // to 43.
    for (uint16_t j = 0; j < 200; ++j) mesh.indices.push_back((uint16_t)((k * 50 + j) % 256));
    block.meshes.push_back(mesh);
  }
  block.vertices.resize(256);
  std::vector<uint8_t> bytes = model_test_block(block);
  ModelData data{};
  model_block_header_read(bytes.data(), &data.header);
  const uint8_t* base = bytes.data() + MODEL_HEADER_SIZE;
  const uint64_t size = bytes.size() - MODEL_HEADER_SIZE;
  model_meshes_parse(&data.meshes, &data, base, size, data.header.mesh_offset, meshes);
  morph_buffers_create(&data);
  // Points into the block's bytes without a copy, and the offset counts from the end of the
  // header.
  data.vertex_data = base + data.header.vertex_offset;
  data.vertex_size = 256ull * MODEL_PACKED_VERTEX;
  // Comes after the meshes are parsed and the vertex pointer and size are set, because it gets all
  // its input through data.
  model_mesh_cache_build(&data);
  std::vector<BlendListGlobalEntry> lists(nodes);
  for (uint32_t j = 0; j < nodes; ++j) {
    lists[j].count = 2;
    // The two shares add up to 100. The second entry names the next node, and node 63 wraps to 0.
    lists[j].entries[0] = {60, (uint8_t)j, 0};
    lists[j].entries[1] = {40, (uint8_t)((j + 1) % nodes), 0};
  }
  BlendListGlobalTable table = {lists.data(), nodes, nodes};
  std::vector<ModelNode> table_nodes(nodes);
  // A binary tree in which a parent has a lower index than its children: nodes 1 and 2 hang from
  // 0, and 63 from 31.
  for (uint32_t i = 0; i < nodes; ++i) table_nodes[i].parent = (int16_t)(i == 0 ? -1 : (i - 1) / 2);
  ModelNodeTable node_table = {table_nodes.data(), nodes, nullptr, 0};
  ModelMeshRecord records[6] = {};
  ModelHandle* handles[6] = {};
  for (uint32_t r = 0; r < 6; ++r) {
    ModelInstance* m = nullptr;
    model_instance_create(&m);
    model_instance_parts_create(m);
    model_instance_nodes_create(m, nodes, 0);
    m->loaded = 1;
    m->parts[0].nodes = &node_table;
    m->parts[0].sets[0] = {&records[r], 1};
    m->parts[0].enable[0] = 1;
    m->part_count = 1;
    // calloc zeroes the 64-byte matrices, so setting the diagonals is enough to make them
    // identities.
    m->inverse_bind = (float(*)[16])calloc(nodes, 64);
    for (uint32_t i = 0; i < nodes; ++i) {
      m->inverse_bind[i][0] = m->inverse_bind[i][5] = m->inverse_bind[i][10] = m->inverse_bind[i][15] = 1.0f;
      // A unit quaternion: 0.01 + 0.04 + 0.09 + 0.86 = 1.
      float rot[4] = {0.1f, 0.2f, 0.3f, 0.9273618f};
      float pos[4] = {0.1f * (float)i, 0.5f, 0.25f, 1.0f};
      for (int k = 0; k < 4; ++k) m->local_rotation[i][k] = rot[k], m->local_position[i][k] = pos[k];
    }
    m->inverse_bind_count = nodes;
    m->set_blends[0] = &table;
    records[r].data = &data;
    model_instance_publish_initial(m);
    model_handle_create(&handles[r], m, d, nullptr, 0);
  }
  const ModelPose roots[2] = {{{1, 2, 3, 1}, {0, 0, 0, 1}}, {{0, 0, 0, 1}, {0, 0, 0, 1}}};
  for (auto _ : state) {
    for (ModelHandle* h : handles) {
      ModelInstance* m = model_handle_instance(h);
      // The order matters: the pose is composed from the local transforms, then published, and
      // then drawn.
      model_instance_compose_pose(m, roots, nullptr);
      model_instance_publish_pose(m);
      model_draw(h, d, &list, 0, 0, 0);
    }
    state.PauseTiming();
    if (d->sticky_error) state.SkipWithError("the draw failed");
    draw_list_reset(&list);
    draw_pools_select(d);
    state.ResumeTiming();
  }
  draw_list_reset(&list);
  model_draw_hooks_remove(d);
  // The handles go before the mesh cache, morph buffers and meshes, because the riders' records
  // point at that shared data. The loop takes references so that the array's own entries are
  // passed.
  for (ModelHandle*& h : handles) model_handle_release(&h);
  rig.renderer()->draw_list = nullptr;
  draw_list_destroy(&list);
  model_mesh_cache_free(&data);
  morph_buffers_free(&data);
  model_meshes_free(&data.meshes);
  rig.d->main_colour_view = nullptr;
}
BENCHMARK(SixRidersDrawn)->Unit(benchmark::kMicrosecond);

}  // namespace
