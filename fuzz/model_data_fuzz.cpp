// Model part blocks from the disc: validates the input as one block (header, then its data
// base) and as a block inside a resource, then runs every parser over the same bytes
// whether or not the validation passed, each on its own, with the header's offsets and
// counts. A parser that fails must leave its output empty; the rider loader after a passed
// validation is a recording stand-in that must run exactly then. The node loader runs over
// the same records with group bases from the header.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/shared_buffer.h"
#include "gfx/model/model_data.h"

static int g_loads;
static int record_load(void*, void*) {
  ++g_loads;
  return 0;
}

// The node loader: parse, then parents made absolute by group bases the header's last
// bytes give (a count of 0..7 groups). It fails exactly when the parse fails or a node
// with a parent names a group outside them, and then holds nothing; else every parent is
// its group's base (low 16 bits) past the parsed one and the rest is as parsed.
static void load_nodes(const uint8_t* header, const uint8_t* base, uint64_t size, const ModelBlockHeader& h) {
  const uint32_t group_count = header[440] & 7;
  uint32_t groups[8];
  for (uint32_t g = 0; g < 8; ++g) groups[g] = (uint32_t)header[441 + (g % 5)] << (g * 3);
  ModelNodeTable parsed = {}, loaded = {};
  const int parse = model_nodes_parse(&parsed, base, size, h.node_offset, h.node_count);
  const int status = model_nodes_load(&loaded, base, size, h.node_offset, h.node_count, groups, group_count);
  bool groups_ok = true;
  for (uint32_t i = 0; i < parsed.count; ++i) {
    const ModelNode& n = parsed.nodes[i];
    if (n.parent >= 0 && (n.group < 0 || (uint32_t)n.group >= group_count)) groups_ok = false;
  }
  if ((status == MODEL_OK) != (parse == MODEL_OK && groups_ok)) abort();
  if (status != MODEL_OK) {
    if (loaded.nodes || loaded.count || loaded.base) abort();
  } else {
    if (loaded.count != parsed.count || loaded.base != parsed.base || loaded.table_offset != parsed.table_offset) abort();
    for (uint32_t i = 0; i < loaded.count; ++i) {
      const ModelNode& a = parsed.nodes[i];
      const ModelNode& b = loaded.nodes[i];
      const int16_t parent = a.parent < 0 ? a.parent : (int16_t)(a.parent + (uint16_t)(groups[a.group] & 0xFFFF));
      if (b.parent != parent || b.group != a.group || memcmp(b.name, a.name, sizeof a.name) != 0) abort();
    }
  }
  model_nodes_free(&loaded);
  model_nodes_free(&parsed);
}

static void parse_all(const uint8_t* header, const uint8_t* base, uint64_t size) {
  ModelData data = {};
  model_block_header_read(header, &data.header);
  const ModelBlockHeader& h = data.header;
  load_nodes(header, base, size, h);

  if (model_nodes_parse(&data.nodes, base, size, h.node_offset, h.node_count) == MODEL_OK) {
    const uint32_t groups[4] = {0, 3, 0x1FFFF, 7};
    model_nodes_rebase(&data.nodes, groups, 4);
    for (uint32_t i = 0; i < data.nodes.count; ++i)
      if (model_data_find_node(&data.nodes, data.nodes.nodes[i].name) > (int32_t)i) abort();
  } else if (data.nodes.nodes || data.nodes.count) {
    abort();
  }

  float weights[MODEL_MORPH_MAX];
  if (morph_targets_parse(&data.morph, &data, base, size, h.morph_offset, weights, MODEL_MORPH_MAX) == MODEL_OK) {
    for (uint32_t t = 0; t < data.morph.target_count; ++t)
      for (int32_t k = 0; k < data.morph.targets[t].delta_count; ++k)
        if (data.morph.targets[t].deltas[k].vertex >= h.vertex_count) abort();
    if (morph_buffers_create(&data) == MODEL_OK) morph_buffers_free(&data);
  } else if (data.morph.copy_count || data.morph.target_count) {
    abort();
  }

  uint32_t blend_count = h.blend_count < 0 ? 0 : (uint32_t)h.blend_count;
  if (blend_lists_parse(&data.blends, base, size, h.blend_offset, blend_count) == MODEL_OK) {
    static BlendListGlobalEntry storage[64];
    BlendListGlobalTable global = {storage, 0, 64};
    const uint32_t groups[256] = {};
    blend_lists_register(&data.blends, &global, groups, 256);
  } else if (data.blends.lists || data.blends.count) {
    abort();
  }

  if (model_meshes_parse(&data.meshes, &data, base, size, h.mesh_offset, h.mesh_count) == MODEL_OK) {
    static uint16_t map[64];
    for (uint32_t i = 0; i < data.meshes.count; ++i) {
      ModelMesh& m = data.meshes.meshes[i];
      model_palette_remap(m.data, m.total, m.palette_count, m.index_count, map, 64);
    }
  } else if (data.meshes.meshes || data.meshes.count) {
    abort();
  }

  if ((uint64_t)h.vertex_offset <= size) {
    data.vertex_data = base + h.vertex_offset;
    data.vertex_size = size - h.vertex_offset;
    if (data.vertex_size > (uint64_t)h.vertex_count * MODEL_PACKED_VERTEX)
      data.vertex_size = (uint64_t)h.vertex_count * MODEL_PACKED_VERTEX;
    if (model_mesh_cache_build(&data) == MODEL_OK) {
      ModelVertex* scratch = nullptr;
      uint32_t capacity = 0;
      static uint8_t extra[MODEL_COUNT_LIMIT * MODEL_EXTRA_SIZE];
      for (uint32_t i = 0; i < data.meshes.count; ++i) {
        ModelBatchView view;
        for (uint32_t stride : {0u, 12u})
          if (model_mesh_batch_get(&data, i, &data.meshes.meshes[i], data.vertex_data, data.vertex_size, extra,
                                   sizeof extra, stride, &scratch, &capacity, &view)) {
            for (uint32_t k = 0; k < view.index_count; ++k) {
              uint32_t at = view.indices[k] - view.index_base;
              if (at >= view.range) abort();
              volatile float sink = view.vertices[at].palette;
              (void)sink;
            }
          }
      }
      free(scratch);
    }
  }
  model_mesh_cache_free(&data);
  model_meshes_free(&data.meshes);
  blend_lists_free(&data.blends);
  morph_set_free(&data.morph);
  model_nodes_free(&data.nodes);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const ModelRiderLoaderOps loader = {nullptr, record_load, model_rider_release_unbuilt};
  model_rider_loader_install(&loader);
  // An exact-size copy, so a read past the end is caught.
  SharedBuffer* buffer = shared_buffer_create(size);
  if (!buffer) return 0;
  if (size) memcpy(shared_buffer_data(buffer), bytes, size);
  const uint8_t* file = shared_buffer_data(buffer);

  int model = 0;
  ModelBlockRef refs[2] = {};
  refs[0].buffer = buffer;
  refs[1].resource = file;
  refs[1].resource_size = size;
  refs[1].resource_state = 1;
  refs[1].header_offset = size > 8 ? file[0] % 8 : 0;
  for (uint64_t count = 1; count <= 2; ++count) {
    ModelRiderBlocks blocks = {refs + (count - 1), 1};
    g_loads = 0;
    int status = model_parts_validate(&model, &blocks);
    if (status != MODEL_OK && status != MODEL_BAD && status != MODEL_NO_MEMORY) abort();
    if ((status == MODEL_OK) != (g_loads == 1)) abort();
  }
  if (size >= MODEL_HEADER_SIZE) parse_all(file, file + MODEL_HEADER_SIZE, size - MODEL_HEADER_SIZE);
  if (size >= MODEL_HEADER_REGION) parse_all(file, file, size);
  shared_buffer_release(&buffer);
  return 0;
}
