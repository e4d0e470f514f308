// The build of an assembled rider model into its ModelInstance, the draw data of one part,
// and the teardown. Every failure returns before the built flag is set and leaves what was
// made attached to the model, for the teardown to free.
#include <stdlib.h>
#include <string.h>

#include "files/shared_buffer.h"
#include "game/rider/model/rider_model.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/image/shpx.h"
#include "gfx/texture/texture_names.h"

namespace {

// The casts to uint32_t come before the shifts, so a top byte of 0x80 or more does not shift into
// the sign bit of an int.
uint32_t rd32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// Status values of rider_model_load. BUILD_DRAW stands for every nonzero result of
// model_part_build_draw, so the finer 1 to 6 code is dropped there; BUILD_SKIN is a failed inverse
// bind build.
enum : int { BUILD_OK = 0, BUILD_BAD = 1, BUILD_NO_MEMORY = 2, BUILD_DRAW = 3, BUILD_SKIN = 4 };

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The decoded data of a part buffer: the entry header first.
bool part_bytes(const SharedBuffer* buffer, const uint8_t** header, const uint8_t** data, uint64_t* size) {
  // A buffer shorter than one entry is refused before the subtraction below could wrap. One of
  // exactly the entry size passes and yields a data size of 0, so callers still have to check
  // every offset against size.
  uint64_t length = shared_buffer_size(buffer);
  if (length < MODEL_PACK_ENTRY_SIZE) return false;
  // The cast only satisfies the accessor; the pointers are handed back as const.
  uint8_t* bytes = shared_buffer_data(const_cast<SharedBuffer*>(buffer));
  *header = bytes;
  *data = bytes + MODEL_PACK_ENTRY_SIZE;
  *size = length - MODEL_PACK_ENTRY_SIZE;
  return true;
}

// Visits the parts in group, pass, slot order and skips slots that hold no buffer. The walk cannot
// be stopped by f, so callers that can fail keep a status outside the lambda and return early once
// it is set.
template <typename F>
void each_part(RiderModel* m, F f) {
  ModelAssembly& a = m->assembly;
  for (uint32_t g = 0; g < a.group_count; ++g)
    for (uint32_t p = 0; p < MODEL_PACK_PASSES; ++p)
      for (uint32_t s = 0; s < a.groups[g].pass_counts[p]; ++s)
        if (a.groups[g].passes[p] && a.groups[g].passes[p][s].buffer) f(a.groups[g], p, s, a.groups[g].passes[p][s]);
}

// The float remap table of a group from every part over the group's node data.
int remap_build(RiderModel* m, RiderModelGroup* group) {
  // A group without floats keeps a null remap and length 0, and masks_build copies those into its
  // channel group.
  if (group->float_count == 0) return BUILD_OK;
  const uint8_t *gh, *gd;
  uint64_t gs;
  if (!part_bytes(group->buffer, &gh, &gd, &gs)) return BUILD_BAD;
  uint32_t count = (uint32_t)group->float_count;
  uint8_t* table = (uint8_t*)calloc(count, 1);
  if (!table) return BUILD_NO_MEMORY;
  int status = BUILD_OK;
  uint32_t sources = 0;
  uint32_t largest = 0;
  // Checks one buffer's remap against the table so far. The first source fills the table and later
  // ones must match it entry for entry.
  auto take = [&](const SharedBuffer* buffer) {
    const uint8_t *h, *d;
    uint64_t size;
    if (status || !part_bytes(buffer, &h, &d, &size)) {
      if (!status) status = BUILD_BAD;
      return;
    }
    ModelBlockHeader mh;
    model_block_header_read(h, &mh);
    // The data pointers are compared, not the contents, so only a part backed by the same decoded
    // bytes and the same node offset takes part; others are passed over without an error.
    if (d != gd || mh.node_offset != group->nodes->offset) return;  // other node data
    uint64_t at = rd32(h + MODEL_PACK_ENTRY_REMAP);
    // The offset is tested first so that size - at cannot wrap, and the byte count is widened to
    // 64 bits before it is compared.
    if (mh.morph_count != group->float_count || at > size || size - at < (uint64_t)count * 4) {
      status = BUILD_BAD;
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t v = rd32(d + at + 4ull * i);
      // Values must index the group's own floats: with count 3, the entries 2, 0, 1 are accepted
      // and give a largest of 2, while a 3 fails the build.
      if (v >= count || (sources && table[i] != v)) {
        status = BUILD_BAD;
        return;
      }
      table[i] = (uint8_t)v;
      if (v > largest) largest = v;
    }
    ++sources;
  };
  // The group's own buffer goes first and sets the table. The walk below normally meets it again
  // in its pass slot, where it merely agrees with itself.
  take(group->buffer);
  each_part(m, [&](RiderModelGroup&, uint32_t, uint32_t, RiderModelPart& part) { take(part.buffer); });
  if (!status && !sources) status = BUILD_BAD;
  // The table is attached to the group only on success, so a failure has to free it here; the
  // teardown would not find it.
  if (status) {
    free(table);
    return status;
  }
  group->remap = table;
  group->remap_length = count;
  group->remap_max = largest;
  return BUILD_OK;
}

// Tests half-open byte ranges in the same data. Lists that merely touch, one ending where the next
// begins, do not overlap. The 64-bit products keep large counts from wrapping.
bool ranges_overlap(const RiderNodeList* a, const RiderNodeList* b) {
  if (a->data != b->data) return false;
  uint64_t a_end = a->offset + (uint64_t)a->count * MODEL_NODE_SIZE;
  uint64_t b_end = b->offset + (uint64_t)b->count * MODEL_NODE_SIZE;
  return a->offset < b_end && b->offset < a_end;
}

// Makes no bounds check: node_lists_build sizes both arrays for one entry per group plus one per
// filled part slot, which is the most it can add. An owned value of 1 makes the teardown free the
// list.
void node_list_table_add(RiderModel* m, RiderNodeList* list, uint8_t owned) {
  m->node_lists[m->node_list_count] = list;
  m->node_list_owned[m->node_list_count] = owned;
  ++m->node_list_count;
}

// Decodes a node list of the part's records. 0, 12, 22.
int node_list_new(const uint8_t* header, const uint8_t* data, uint64_t size, RiderNodeList** out) {
  // Returns BUILD_NO_MEMORY or BUILD_BAD on failure, after freeing the list itself and leaving
  // *out untouched. On success the caller owns the list, whose data pointer still refers into the
  // part buffer, so the buffer must outlive it.
  ModelBlockHeader h;
  model_block_header_read(header, &h);
  RiderNodeList* list = (RiderNodeList*)calloc(1, sizeof *list);
  if (!list) return BUILD_NO_MEMORY;
  int status = model_nodes_parse(&list->table, data, size, h.node_offset, h.node_count);
  if (status != MODEL_OK) {
    free(list);
    return status == MODEL_NO_MEMORY ? BUILD_NO_MEMORY : BUILD_BAD;
  }
  list->data = data;
  list->offset = h.node_offset;
  list->count = h.node_count;
  *out = list;
  return BUILD_OK;
}

// Parents become absolute: each node's group names a channel id of the table.
bool node_list_rebase(RiderNodeList* list, const int32_t* table, uint32_t length) {
  // A list can be shared by several parts, and its parents may be converted only once; the flag
  // turns a repeated call into a no-op.
  if (list->rebased) return true;
  for (uint32_t i = 0; i < list->table.count; ++i) {
    const ModelNode& n = list->table.nodes[i];
    if (n.parent < 0) continue;
    // All nodes are checked before any parent is changed. An unused channel holds -1 in the table,
    // which the cast below would turn into a huge unsigned node index, so it has to be caught
    // here.
    if (n.group < 0 || (uint32_t)n.group >= length || table[n.group] < 0) return false;
  }
  if (model_nodes_rebase(&list->table, (const uint32_t*)table, length) != MODEL_OK) return false;
  list->rebased = 1;
  return true;
}

// Gathers each distinct node list once. The group lists go in first as borrowed entries, then each
// part either reuses a listed one or adds a decoded list of its own. It runs after groups_sort and
// before numbering_build, which rebases everything gathered here.
int node_lists_build(RiderModel* m) {
  ModelAssembly& a = m->assembly;
  uint64_t capacity = a.group_count;
  each_part(m, [&](RiderModelGroup&, uint32_t, uint32_t, RiderModelPart&) { ++capacity; });
  m->node_lists = (RiderNodeList**)calloc(capacity ? capacity : 1, sizeof *m->node_lists);
  m->node_list_owned = (uint8_t*)calloc(capacity ? capacity : 1, 1);
  if (!m->node_lists || !m->node_list_owned) return BUILD_NO_MEMORY;
  m->node_list_capacity = (uint32_t)capacity;
  for (uint32_t g = 0; g < a.group_count; ++g) {
    RiderNodeList* list = a.groups[g].nodes;
    // Two groups over common node records would number the same nodes twice, so any overlap
    // between group lists ends the build.
    for (uint32_t k = 0; k < m->node_list_count; ++k)
      if (ranges_overlap(list, m->node_lists[k])) return BUILD_BAD;
    // Borrowed, because the assembly frees the group lists itself in group_free.
    node_list_table_add(m, list, 0);
  }
  int status = BUILD_OK;
  each_part(m, [&](RiderModelGroup&, uint32_t, uint32_t, RiderModelPart& part) {
    if (status) return;
    const uint8_t *h, *d;
    uint64_t size;
    if (!part_bytes(part.buffer, &h, &d, &size)) {
      status = BUILD_BAD;
      return;
    }
    ModelBlockHeader mh;
    model_block_header_read(h, &mh);
    if (mh.node_count >= MODEL_COUNT_LIMIT) {
      status = BUILD_BAD;
      return;
    }
    for (uint32_t k = 0; k < m->node_list_count; ++k) {
      const RiderNodeList* l = m->node_lists[k];
      // Only an exact match of data, offset and count is shared. A part that covers just some of a
      // group's records gets a separate list.
      if (l->data == d && l->offset == mh.node_offset && l->count == mh.node_count) {
        part.nodes = l;
        return;
      }
    }
    RiderNodeList* list = nullptr;
    status = node_list_new(h, d, size, &list);
    if (status) return;
    node_list_table_add(m, list, 1);
    part.nodes = list;
  });
  return status;
}

// Insertion sort by channel id, ascending.
void groups_sort(ModelAssembly* a) {
  for (uint32_t i = 1; i < a->group_count; ++i) {
    RiderModelGroup g = a->groups[i];
    uint32_t j = i;
    while (j > 0 && a->groups[j - 1].channel_id > g.channel_id) {
      a->groups[j] = a->groups[j - 1];
      --j;
    }
    a->groups[j] = g;
  }
}

// Lays the groups' nodes and floats end to end and maps each channel id to its first node. Channel
// 2 with 5 nodes and channel 4 with 3 give a table of -1, -1, 0, -1, 5 and a node count of 8.
int numbering_build(RiderModel* m) {
  ModelAssembly& a = m->assembly;
  uint32_t length = a.group_count ? (uint32_t)a.groups[a.group_count - 1].channel_id + 1 : 0;
  m->channel_table = (int32_t*)malloc((length ? length : 1) * sizeof *m->channel_table);
  if (!m->channel_table) return BUILD_NO_MEMORY;
  for (uint32_t i = 0; i < length; ++i) m->channel_table[i] = -1;
  m->channel_table_length = length;
  uint64_t nodes = 0, floats = 0;
  uint32_t float_groups = 0;
  for (uint32_t g = 0; g < a.group_count; ++g) {
    RiderModelGroup& group = a.groups[g];
    group.first_node = (uint32_t)nodes;
    group.first_float = (uint32_t)floats;
    // Float groups are numbered densely, counting only groups that have floats; the others keep -1
    // and take no mask bit.
    group.float_group = group.float_count > 0 ? (int32_t)float_groups++ : -1;
    m->channel_table[group.channel_id] = (int32_t)nodes;
    nodes += group.nodes->count;
    floats += (uint32_t)group.float_count;
    // Keeps the totals below 2^31, so that every first node fits the signed table, where negative
    // means absent.
    if (nodes >= 0x80000000ull || floats >= 0x80000000ull) return BUILD_BAD;
  }
  m->node_count = (uint32_t)nodes;
  m->float_count = (uint32_t)floats;
  m->float_groups = float_groups;
  // Rebasing waits until the whole table is filled, since a node's parent may belong to a group
  // that comes later.
  for (uint32_t k = 0; k < m->node_list_count; ++k)
    if (!node_list_rebase(m->node_lists[k], m->channel_table, length)) return BUILD_BAD;
  return BUILD_OK;
}

// Allocates the per-node arrays and fills them from the group lists. The parents it copies are
// already absolute, so numbering_build has to come first.
int node_arrays_build(RiderModel* m) {
  ModelInstance* in = m->instance;
  ModelAssembly& a = m->assembly;
  if (!model_instance_nodes_create(in, m->node_count, m->float_count)) return BUILD_NO_MEMORY;
  // At least one element is asked for, so a null result from calloc always means that memory ran
  // out.
  uint32_t n = m->node_count ? m->node_count : 1;
  m->anim_nodes = (ModelAnimNode*)calloc(n, sizeof *m->anim_nodes);
  m->channel_offsets = (uint32_t*)calloc(n, sizeof *m->channel_offsets);
  m->channel_groups = (ModelChannelGroup*)calloc(a.group_count ? a.group_count : 1, sizeof *m->channel_groups);
  if (!m->anim_nodes || !m->channel_offsets || !m->channel_groups) return BUILD_NO_MEMORY;
  uint32_t offset = 0;
  for (uint32_t g = 0; g < a.group_count; ++g) {
    const RiderModelGroup& group = a.groups[g];
    for (uint32_t i = 0; i < group.nodes->count; ++i) {
      uint32_t at = group.first_node + i;
      const ModelNode& node = group.nodes->table.nodes[i];
      memcpy(in->bones[at], kIdentity, sizeof kIdentity);
      memcpy(in->skins[at], kIdentity, sizeof kIdentity);
      ModelAnimNode& an = m->anim_nodes[at];
      an.parent = node.parent < 0 ? (int16_t)-1 : node.parent;
      // The node record's first kept byte says which of its channels the animation drives.
      an.flags = (uint8_t)(node.kept20[0] & (MODEL_ANIM_NODE_TRANSLATION | MODEL_ANIM_NODE_ROTATION));
      for (uint8_t c = 0; c < 4; ++c) {
        an.remap[c] = c;
        an.mirror_scale[c] = 1.0f;
      }
      memcpy(an.rest_translation, node.position, sizeof an.rest_translation);
      memcpy(an.rest_rotation, node.rotation, sizeof an.rest_rotation);
      // Offsets count floats, 3 for an animated translation and 3 for an animated rotation. Nodes
      // that drive both, rotation only and neither get offsets 0, 6 and 9, and the node after them
      // also gets 9.
      m->channel_offsets[at] = offset;
      offset += 3 * ((an.flags & MODEL_ANIM_NODE_TRANSLATION) ? 1 : 0) + 3 * ((an.flags & MODEL_ANIM_NODE_ROTATION) ? 1 : 0);
    }
  }
  return BUILD_OK;
}

// Gives each node one bit at its absolute index and each float group one bit after all the nodes.
// rider_model_load checks beforehand that they fit, which keeps these shifts in range.
void masks_build(RiderModel* m) {
  ModelAssembly& a = m->assembly;
  m->animated_mask = 0;
  for (uint32_t g = 0; g < a.group_count; ++g) {
    RiderModelGroup& group = a.groups[g];
    uint32_t count = group.nodes->count;
    // A 64-bit value cannot be shifted by 64, hence the separate case. In a model of 8 nodes, 3
    // nodes from first node 5 give 0xE0, and float group 0 adds bit 8, for 0x1E0.
    uint64_t bits = count >= 64 ? ~0ull : ((1ull << count) - 1);
    bits = count == 0 ? 0 : bits << group.first_node;
    if (group.float_group >= 0) bits |= 1ull << (m->node_count + (uint32_t)group.float_group);
    group.node_bits = bits;
    m->animated_mask |= bits;
    ModelChannelGroup& cg = m->channel_groups[g];
    cg.channel_id = (uint32_t)group.channel_id;
    cg.first_node = group.first_node;
    cg.node_count = count;
    cg.first_float = group.first_float;
    cg.float_count = (uint32_t)group.float_count;
    cg.float_group = group.float_group;
    cg.remap = group.remap;
    cg.remap_length = group.remap_length;
    cg.remap_max = group.remap_max;
    cg.node_bits = bits;
  }
}

// Creates the instance's parts and mesh records, then builds the draw data of every filled slot.
// The records are allocated before any part is built, so a failure midway leaves them in the
// groups, where the teardown finds them.
int draw_build(RiderModel* m, DrawContext* context, TextureNameTable* textures, const int32_t* skin_bind,
               RiderModelStatus* status, int32_t* partial) {
  ModelInstance* in = m->instance;
  ModelAssembly& a = m->assembly;
  if (!model_instance_parts_create(in)) return BUILD_NO_MEMORY;
  if (a.group_count > MODEL_PART_ROOM) return BUILD_BAD;
  for (uint32_t g = 0; g < a.group_count; ++g) {
    RiderModelGroup& group = a.groups[g];
    ModelPart& part = in->parts[g];
    part.first_node = group.first_node;
    part.nodes = &group.nodes->table;
    for (uint32_t p = 0; p < MODEL_PACK_PASSES; ++p) {
      group.pass_meshes[p] = (ModelMeshRecord*)calloc(group.pass_counts[p] ? group.pass_counts[p] : 1,
                                                      sizeof(ModelMeshRecord));
      if (!group.pass_meshes[p]) return BUILD_NO_MEMORY;
      // The instance only borrows these records; the group owns them. A slot without a buffer
      // keeps the null data pointer that calloc gave it.
      part.sets[p].meshes = group.pass_meshes[p];
      part.sets[p].count = group.pass_counts[p];
      part.enable[p] = (group.pass_flags >> p) & 1;
    }
  }
  in->part_count = a.group_count;
  // The blend lists of all parts are counted before anything registers, because the single table
  // allocated from this total is shared by every pass. A negative count adds nothing here and is
  // refused later by model_part_build_draw.
  uint64_t lists = 0;
  each_part(m, [&](RiderModelGroup&, uint32_t, uint32_t, RiderModelPart& part) {
    const uint8_t *h, *d;
    uint64_t size;
    if (!part_bytes(part.buffer, &h, &d, &size)) return;
    ModelBlockHeader mh;
    model_block_header_read(h, &mh);
    if (mh.blend_count > 0) lists += (uint64_t)mh.blend_count;
  });
  if (lists > MODEL_BIND_BLEND_LISTS_MAX) return BUILD_BAD;
  m->blends.entries = (BlendListGlobalEntry*)calloc(lists ? lists : 1, sizeof *m->blends.entries);
  if (!m->blends.entries) return BUILD_NO_MEMORY;
  m->blends.capacity = (uint32_t)(lists ? lists : 1);
  for (uint32_t p = 0; p < MODEL_PACK_PASSES; ++p) in->set_blends[p] = &m->blends;
  int result = BUILD_OK;
  // Passes are the outer loop, so all groups of one pass register their blend lists before the
  // next pass starts. This differs from the group-first order of each_part.
  for (uint32_t p = 0; p < MODEL_PACK_PASSES && !result; ++p)
    for (uint32_t g = 0; g < a.group_count && !result; ++g) {
      RiderModelGroup& group = a.groups[g];
      for (uint32_t s = 0; s < group.pass_counts[p] && !result; ++s) {
        RiderModelPart& part = group.passes[p][s];
        if (!part.buffer) continue;
        RiderPartDrawArgs args = {};
        args.shared_nodes = part.nodes;
        args.channel_table = m->channel_table;
        args.channel_table_length = m->channel_table_length;
        // Parts receive a pointer into the instance's weights, not a copy, so the weights array
        // must not be reallocated while the draw data exists.
        args.floats = in->weights + group.first_float;
        args.float_count = (uint32_t)group.float_count;
        args.context = context;
        args.textures = textures;
        args.skin_bind = skin_bind;
        args.blends = &m->blends;
        args.status = status;
        args.partial_texture = partial;
        if (model_part_build_draw(&part, &args) != 0) {
          result = BUILD_DRAW;
          break;
        }
        // Marks the floats this part uses. The second condition keeps the index inside the model's
        // float range.
        for (uint32_t f = 0; f < part.float_count && group.first_float + f < m->float_count; ++f)
          in->weight_flags[group.first_float + f] = 1;
        group.pass_meshes[p][s].data = &part.draw;
      }
    }
  return result;
}

}  // namespace

// Builds one part's draw data. Returns 0, or 1 for bad arguments or header, 2 for nodes, 3 for
// blend lists, 4 for morphs, 5 for meshes or their binding and 6 for morph buffers or the mesh
// cache. A failure leaves what was parsed in the part for rider_model_teardown.
int model_part_build_draw(RiderModelPart* part, const RiderPartDrawArgs* args) {
  if (!part || !args || part->built || !part->buffer || !args->context || !args->textures || !args->skin_bind ||
      !args->blends)
    return 1;
  const uint8_t *header, *data;
  uint64_t size;
  if (!part_bytes(part->buffer, &header, &data, &size)) return 1;
  ModelData& d = part->draw;
  memset(&d, 0, sizeof d);
  model_block_header_read(header, &d.header);
  const ModelBlockHeader& h = d.header;
  // The vertex offset is compared with size first so the subtraction cannot wrap, and the vertex
  // byte count is computed in 64 bits.
  if (h.morph_count < 0 || h.morph_count > (int16_t)MODEL_MORPH_MAX || h.blend_count < 0 ||
      h.vertex_count >= MODEL_COUNT_LIMIT || h.vertex_offset > size ||
      size - h.vertex_offset < (uint64_t)h.vertex_count * MODEL_PACKED_VERTEX || h.node_count >= MODEL_COUNT_LIMIT)
    return 1;
  // Set before the first allocation, so a part that fails further down cannot be built again over
  // its leftovers; complete is set only at the very end.
  part->built = 1;
  part->float_count = (uint32_t)h.morph_count;
  part->vertex_count = h.vertex_count;
  if (h.morph_count) {
    if ((uint32_t)h.morph_count > args->float_count || !args->floats ||
        morph_targets_parse(&d.morph, &d, data, size, h.morph_offset, args->floats, (uint32_t)h.morph_count) !=
            MODEL_OK)
      return 4;
  }
  const RiderNodeList* shared = args->shared_nodes;
  if (shared) {
    // The shared list must describe exactly this part's records, since its absolute parents are
    // used as they stand.
    if (shared->data != data || shared->offset != h.node_offset || shared->count != h.node_count) return 2;
    part->nodes = shared;
  } else {
    RiderNodeList* own = nullptr;
    if (node_list_new(header, data, size, &own) != BUILD_OK) return 2;
    // Stored before the rebase can fail, so the teardown can still free the list.
    part->own_nodes = own;
    if (!node_list_rebase(own, args->channel_table, args->channel_table_length)) return 2;
    part->nodes = own;
  }
  // Blend lists are parsed and registered before the meshes, because model_meshes_bind takes them
  // as input.
  if (blend_lists_parse(&d.blends, data, size, h.blend_offset, (uint32_t)h.blend_count) != MODEL_OK) return 3;
  if (blend_lists_register(&d.blends, args->blends, (const uint32_t*)args->channel_table,
                           args->channel_table_length) != MODEL_OK)
    return 3;
  if (model_meshes_parse(&d.meshes, &d, data, size, h.mesh_offset, h.mesh_count) != MODEL_OK) return 5;
  if (d.meshes.count) {
    TextureCreateReport report = {};
    int32_t selector = -1;
    int bound = model_meshes_bind(&d.meshes, args->context, args->textures, &d.blends, args->skin_bind, &report,
                                  &selector);
    // Written before the result is tested, so the caller gets the binding code on failure too. A
    // part without meshes leaves the status as it was.
    if (args->status) {
      args->status->native = bound;
      args->status->service = (int32_t)report.second;
    }
    if (args->partial_texture && selector >= 0) *args->partial_texture = selector;
    if (bound != MODEL_OK) return 5;
  }
  d.vertex_data = data + h.vertex_offset;
  d.vertex_size = (uint64_t)h.vertex_count * MODEL_PACKED_VERTEX;
  if (morph_buffers_create(&d) != MODEL_OK) return 6;
  if (model_mesh_cache_build(&d) != MODEL_OK) return 6;
  part->complete = 1;
  return 0;
}

// Creates an empty model and hands it to the instance, which may hold only one. Returns 0, 12 or
// 22, with *out null on failure. More than one slot makes the model shared, which changes the slot
// count load expects and skips its texture list.
int rider_model_attach(ModelInstance* instance, uint32_t groups, uint32_t slots, RiderModel** out) {
  if (out) *out = nullptr;
  if (!instance || !out || instance->rider_parts) return 22;
  RiderModel* m = (RiderModel*)calloc(1, sizeof *m);
  if (!m) return 12;
  int status = model_assembly_init(&m->assembly, groups, slots);
  if (status) {
    free(m);
    return status;
  }
  m->instance = instance;
  m->shared = slots > 1;
  m->shared_slot_count = slots;
  instance->rider_parts = m;
  *out = m;
  return 0;
}

RiderModel* rider_model_of(const ModelInstance* instance) {
  return instance ? (RiderModel*)instance->rider_parts : nullptr;
}

// Validates everything first, then runs the build steps in a fixed order, each using the results
// of the one before. On failure the caller has to run the teardown.
int rider_model_load(RiderModel* m, DrawContext* context, TextureNameTable* textures, const int32_t* skin_bind,
                     const float course_frame[4], RiderModelStatus* status, int32_t* partial) {
  // Node lists, textures or parts that are still set belong to an earlier load and would be
  // overwritten; the teardown clears them.
  if (!m || !m->instance || m->built || m->node_lists || m->textures || m->instance->parts) return BUILD_BAD;
  ModelAssembly& a = m->assembly;
  if (!context || (!a.groups && a.group_count) || !textures || !skin_bind || !course_frame) return BUILD_BAD;
  if (textures->directory_count && !textures->directories) return BUILD_BAD;
  // Must agree with the slot count given to the assembly, because rider_model_add_mesh allocates
  // that many slots in every pass.
  uint32_t per_pass = m->shared ? m->shared_slot_count : 1;
  for (uint32_t g = 0; g < a.group_count; ++g) {
    const RiderModelGroup& group = a.groups[g];
    if (!group.nodes || !group.nodes->table.nodes || group.nodes->count == 0 || group.channel_id < 0 ||
        group.float_count < 0 || group.float_count > (int32_t)MODEL_MORPH_MAX || !group.buffer)
      return BUILD_BAD;
    for (uint32_t p = 0; p < MODEL_PACK_PASSES; ++p) {
      if (group.pass_counts[p] != per_pass || !group.passes[p]) return BUILD_BAD;
      for (uint32_t s = 0; s < group.pass_counts[p]; ++s) {
        const RiderModelPart& part = group.passes[p][s];
        if (part.built || part.nodes || part.own_nodes) return BUILD_BAD;
      }
    }
  }
  for (uint32_t g = 0; g < a.group_count; ++g) {
    int r = remap_build(m, &a.groups[g]);
    if (r) return r;
  }
  // A repeated channel id would overwrite the first group's entry in the channel table.
  for (uint32_t i = 0; i < a.group_count; ++i)
    for (uint32_t j = i + 1; j < a.group_count; ++j)
      if (a.groups[i].channel_id == a.groups[j].channel_id) return BUILD_BAD;
  groups_sort(&a);
  int r = node_lists_build(m);
  if (!r) r = numbering_build(m);
  if (r) return r;
  // The animated mask needs one bit per node and one per float group. This has to pass before
  // masks_build shifts by those indices.
  if ((uint64_t)m->node_count + m->float_groups > RIDER_MODEL_MASK_BITS) return BUILD_BAD;
  r = node_arrays_build(m);
  if (r) return r;
  masks_build(m);
  r = draw_build(m, context, textures, skin_bind, status, partial);
  if (r) return r;
  // Reads the instance's parts, so it can only follow draw_build.
  ModelInverseBind bind = {};
  int skin = model_inverse_bind_build(&bind, m->instance->parts, a.group_count, m->node_count, course_frame);
  if (skin != 0) return BUILD_SKIN;
  // The instance takes over the matrices, and the teardown frees them with its other arrays.
  m->instance->inverse_bind = bind.matrices;
  m->instance->inverse_bind_count = bind.count;
  if (!m->shared && textures->directory_count) {
    if (textures->directory_count > UINT32_MAX) return BUILD_BAD;
    // Only the array of pointers is copied and later freed; the directories themselves are not
    // released by the teardown.
    m->textures = (ShpxDirectory**)malloc(textures->directory_count * sizeof *m->textures);
    if (!m->textures) return BUILD_NO_MEMORY;
    memcpy(m->textures, textures->directories, textures->directory_count * sizeof *m->textures);
    m->texture_count = textures->directory_count;
  }
  if (!model_instance_publish_initial(m->instance))
    return m->instance->last_pose_error == 12 ? BUILD_NO_MEMORY : BUILD_BAD;
  // The view owns nothing. It points into arrays of the model and the instance, so the teardown
  // zeroes it along with them.
  ModelAnimView& v = m->view;
  v.node_count = m->node_count;
  v.nodes = m->anim_nodes;
  v.translations = m->instance->local_position;
  v.rotations = m->instance->local_rotation;
  v.channel_offsets = m->channel_offsets;
  v.groups = m->channel_groups;
  v.group_count = a.group_count;
  v.floats = m->instance->weights;
  v.float_count = m->float_count;
  v.animated_mask = m->animated_mask;
  m->instance->loaded = 1;
  // Closes the assembly: rider_model_add_mesh refuses a built one, whose numbering and masks would
  // no longer match after an addition.
  a.built = 1;
  m->built = 1;
  return BUILD_OK;
}

// Undoes a complete or a partial load, relying on zeroed fields for whatever was never made. The
// model, its groups and the part buffers survive; model_assembly_free releases the latter two.
void rider_model_teardown(RiderModel* m) {
  if (!m) return;
  ModelInstance* in = m->instance;
  ModelAssembly& a = m->assembly;
  if (in) {
    pose_buffer_release(&in->current);
    pose_buffer_release(&in->previous);
    generation_block_release(&in->generation);
    free(in->bones), free(in->skins), free(in->world), free(in->local_position), free(in->local_rotation);
    free(in->weights), free(in->weight_flags), free(in->inverse_bind), free(in->parts);
    in->bones = in->skins = nullptr;
    in->world = nullptr;
    in->local_position = in->local_rotation = nullptr;
    in->weights = nullptr;
    in->weight_flags = nullptr;
    in->inverse_bind = nullptr;
    in->inverse_bind_count = 0;
    in->parts = nullptr;
    in->part_count = 0;
    // These point at the blend table inside the model and must not outlive it.
    for (uint32_t p = 0; p < MODEL_PACK_PASSES; ++p) in->set_blends[p] = nullptr;
    in->node_count = in->weight_count = 0;
    in->last_pose_index = 0;
    in->loaded = 0;
  }
  for (uint32_t g = 0; g < a.group_count; ++g) {
    RiderModelGroup& group = a.groups[g];
    free(group.remap);
    group.remap = nullptr;
    group.remap_length = group.remap_max = 0;
    for (uint32_t p = 0; p < MODEL_PACK_PASSES; ++p) {
      free(group.pass_meshes[p]);
      group.pass_meshes[p] = nullptr;
      for (uint32_t s = 0; group.passes[p] && s < group.pass_counts[p]; ++s) {
        RiderModelPart& part = group.passes[p][s];
        morph_buffers_free(&part.draw);
        model_mesh_cache_free(&part.draw);
        model_meshes_free(&part.draw.meshes);
        blend_lists_free(&part.draw.blends);
        morph_parse_free(&part.draw.morph);
        memset(&part.draw, 0, sizeof part.draw);
        // Only a list the part decoded for itself is freed here. One reached through part.nodes
        // alone belongs to the group or to the node list table below.
        if (part.own_nodes) {
          model_nodes_free(&part.own_nodes->table);
          free(part.own_nodes);
        }
        // The buffer pointer is kept across the clearing because the assembly still holds the
        // buffer; the memset also drops the pointer to a node list that is about to be freed.
        SharedBuffer* keep = part.buffer;
        memset(&part, 0, sizeof part);
        part.buffer = keep;
      }
    }
  }
  // Frees the lists decoded for parts. Borrowed entries are group lists, which group_free handles,
  // so freeing them here would free them twice.
  for (uint32_t k = 0; k < m->node_list_count; ++k)
    if (m->node_list_owned && m->node_list_owned[k]) {
      model_nodes_free(&m->node_lists[k]->table);
      free(m->node_lists[k]);
    }
  free(m->node_lists), free(m->node_list_owned), free(m->channel_table);
  free(m->anim_nodes), free(m->channel_offsets), free(m->channel_groups), free(m->textures);
  free(m->blends.entries);
  m->node_lists = nullptr;
  m->node_list_owned = nullptr;
  m->node_list_count = m->node_list_capacity = 0;
  m->channel_table = nullptr;
  m->channel_table_length = 0;
  m->anim_nodes = nullptr;
  m->channel_offsets = nullptr;
  m->channel_groups = nullptr;
  m->textures = nullptr;
  m->texture_count = 0;
  memset(&m->blends, 0, sizeof m->blends);
  memset(&m->view, 0, sizeof m->view);
  m->node_count = m->float_count = m->float_groups = 0;
  m->animated_mask = 0;
  a.built = 0;
  m->built = 0;
}

int rider_model_load_entry(void*, void* args) {
  const RiderModelLoadArgs* a = (const RiderModelLoadArgs*)args;
  if (!a) return BUILD_BAD;
  return rider_model_load(a->model, a->context, a->textures, a->skin_bind, a->course_frame, a->status,
                          a->partial_texture);
}

// Detaches and frees the whole model. The teardown must run first because it walks the groups and
// slots that model_assembly_free then destroys. With nothing attached it returns 22, so a second
// release does no harm.
int rider_model_release_entry(void*, void* instance) {
  ModelInstance* in = (ModelInstance*)instance;
  RiderModel* m = rider_model_of(in);
  if (!m) return 22;
  rider_model_teardown(m);
  model_assembly_free(&m->assembly);
  in->rider_parts = nullptr;
  free(m);
  return 0;
}

const ModelRiderLoaderOps* rider_model_loader_ops(void) {
  static const ModelRiderLoaderOps ops = {nullptr, rider_model_load_entry, rider_model_release_entry};
  return &ops;
}
