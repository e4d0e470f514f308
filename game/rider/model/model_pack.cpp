// Part lookup in a model pack and the node groups of an assembly.
#include <stdlib.h>
#include <string.h>

#include "files/lz.h"
#include "files/shared_buffer.h"
#include "game/rider/model/rider_model.h"

namespace {

// Both bytes are promoted to int before the shift, and the cast narrows the result: the bytes
// 0x34, 0x12 give 0x1234.
uint16_t rd16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t rd32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// Folds ASCII letters only, so the result does not depend on the locale.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// The pack header fields; false for a pack this reader refuses.
struct PackHeader {
  // Read as signed, so a stored count of 0x8000 or more turns negative and is refused.
  int16_t part_count;
  uint16_t directory;
  // Offset from the start of the pack; the data position in each entry is counted from here.
  uint32_t data;
};

bool pack_header(const ModelPack* pack, PackHeader* h) {
  if (!pack->data || pack->size < MODEL_PACK_MIN_SIZE) return false;
  h->part_count = (int16_t)rd16(pack->data + 4);
  h->directory = rd16(pack->data + 6);
  h->data = rd32(pack->data + 8);
  if (h->part_count < 0 || (h->directory & 0x8000) || h->directory > pack->size || h->data > pack->size) return false;
  // The check above keeps the subtraction from wrapping. Dividing the remaining bytes counts whole
  // entries only, so a directory cut off in its last entry is refused.
  return (pack->size - h->directory) / MODEL_PACK_ENTRY_SIZE >= (uint64_t)h->part_count;
}

void node_list_free(RiderNodeList** slot) {
  if (!*slot) return;
  model_nodes_free(&(*slot)->table);
  free(*slot);
  *slot = nullptr;
}

// A node list of the part's node records. 0, 12, or 22 for records the data does not hold.
int node_list_decode(const uint8_t* header, const uint8_t* data, uint64_t size, RiderNodeList** out) {
  ModelBlockHeader h;
  model_block_header_read(header, &h);
  RiderNodeList* list = (RiderNodeList*)calloc(1, sizeof *list);
  if (!list) return 12;
  int status = model_nodes_parse(&list->table, data, size, h.node_offset, h.node_count);
  if (status != MODEL_OK) {
    free(list);
    return status == MODEL_NO_MEMORY ? 12 : 22;
  }
  list->data = data;
  list->offset = h.node_offset;
  list->count = h.node_count;
  *out = list;
  return 0;
}

// Serves stored groups and half-built ones alike. It leaves g->buffer alone, since the buffer list
// releases that, and does not free the parts' draw data, which rider_model_teardown must have done
// before.
void group_free(RiderModelGroup* g) {
  for (uint32_t p = 0; p < MODEL_PACK_PASSES; ++p) {
    free(g->passes[p]);
    free(g->pass_meshes[p]);
  }
  node_list_free(&g->nodes);
  free(g->remap);
  memset(g, 0, sizeof *g);
}

// The part buffer of one entry: the entry, then its decoded data. 0, 12 or 22.
int part_buffer_make(const ModelPack* pack, const PackHeader& h, const uint8_t* entry, SharedBuffer** out) {
  uint64_t position = rd32(entry + MODEL_PACK_ENTRY_DATA);
  uint64_t decoded = rd32(entry + MODEL_PACK_ENTRY_DECODED);
  // Cannot wrap, because pack_header has already checked the data offset against the size.
  uint64_t available = pack->size - h.data;
  if (position > available) return 22;
  // In 32 bits the buffer size wraps for sizes near 2^32 and the decode then writes past a
  // small buffer; a size the build limit refuses is never allocated.
  if (decoded > MODEL_PART_DECODED_MAX) return 22;
  SharedBuffer* buffer = shared_buffer_create(MODEL_PACK_ENTRY_SIZE + decoded);
  if (!buffer) return 12;
  uint8_t* bytes = shared_buffer_data(buffer);
  memcpy(bytes, entry, MODEL_PACK_ENTRY_SIZE);
  // An entry with a decoded size of 0 skips the decoder and gives a buffer that holds just the
  // entry.
  if (decoded) {
    uint64_t produced = 0;
    const uint8_t* source = pack->data + h.data + position;
    int status = lz_decode(source, available - position, bytes + MODEL_PACK_ENTRY_SIZE, decoded, &produced);
    // Output that is shorter than announced fails as well, so the rest of the buffer is never used
    // undecoded.
    if (status != LZ_OK || produced != decoded) {
      shared_buffer_release(&buffer);
      return 22;
    }
  }
  *out = buffer;
  return 0;
}

// On true the assembly owns the buffer; on false the caller still does and has to release it. A
// failed realloc leaves the old array in place.
bool buffers_append(ModelAssembly* a, SharedBuffer* buffer) {
  if (a->buffer_count == a->buffer_capacity) {
    uint64_t capacity = a->buffer_capacity ? (uint64_t)a->buffer_capacity * 2 : (uint64_t)MODEL_PACK_BUFFERS_FIRST;
    if (capacity > UINT32_MAX) return false;
    SharedBuffer** grown = (SharedBuffer**)realloc(a->buffers, capacity * sizeof *grown);
    if (!grown) return false;
    a->buffers = grown;
    a->buffer_capacity = (uint32_t)capacity;
  }
  a->buffers[a->buffer_count++] = buffer;
  return true;
}

int fail(int32_t* error, int code) {
  *error = code;
  return 0;
}

}  // namespace

// Compares without regard to ASCII case and needs both names to end together: "Wheel" matches
// "WHEEL", but not "wheel2", where a 0 meets the '2'. A field without a terminator never matches.
bool model_part_name_equal(const char* name, const uint8_t* entry) {
  if (!name || !entry) return false;
  for (uint32_t i = 0; i < MODEL_PACK_NAME_SIZE; ++i) {
    char a = fold(name[i]);
    char b = fold((char)entry[i]);
    if (a != b) return false;
    if (a == 0) return true;
  }
  return false;
}

// The group array gets its full capacity here and is never enlarged, so rider_model_add_mesh
// reports 28 once it is full.
int model_assembly_init(ModelAssembly* assembly, uint32_t groups, uint32_t slots) {
  if (!assembly || groups == 0 || groups > RIDER_MODEL_MASK_BITS || slots == 0 || slots > 255) return 22;
  memset(assembly, 0, sizeof *assembly);
  assembly->groups = (RiderModelGroup*)calloc(groups, sizeof *assembly->groups);
  if (!assembly->groups) return 12;
  assembly->group_capacity = groups;
  assembly->slot_count = slots;
  return 0;
}

void model_assembly_free(ModelAssembly* assembly) {
  if (!assembly) return;
  for (uint32_t i = 0; i < assembly->group_count; ++i) group_free(&assembly->groups[i]);
  free(assembly->groups);
  // Slots and groups point at these buffers too, but each is released once, through this list.
  for (uint32_t i = 0; i < assembly->buffer_count; ++i) shared_buffer_release(&assembly->buffers[i]);
  free(assembly->buffers);
  memset(assembly, 0, sizeof *assembly);
}

// Returns 0 with *error set on failure and 1 otherwise; a name the pack does not hold gives 1 with
// *added still 0. The first matching entry wins. Filling a used slot replaces its pointer, and the
// earlier buffer stays in the list until the assembly is freed.
int rider_model_add_mesh(ModelAssembly* assembly, const ModelPack* pack, const char* name, uint32_t pass, uint32_t slot,
                         int32_t* added, int32_t* error) {
  if (added) *added = 0;
  if (error) *error = 0;
  if (!assembly || !pack || !name || !added || !error) return error ? fail(error, 22) : 0;
  if (pack->loaded != 1 || slot > 255 || slot >= assembly->slot_count || pass >= MODEL_PACK_PASSES ||
      assembly->built || !assembly->groups)
    return fail(error, 22);
  PackHeader h;
  if (!pack_header(pack, &h)) return fail(error, 22);
  for (int32_t k = 0; k < h.part_count; ++k) {
    const uint8_t* entry = pack->data + h.directory + (uint64_t)k * MODEL_PACK_ENTRY_SIZE;
    // Checked for every entry up to the match, so an unterminated name ahead of the wanted one
    // fails the call.
    if (!memchr(entry, 0, MODEL_PACK_NAME_SIZE)) return fail(error, 22);
    if (!model_part_name_equal(name, entry)) continue;

    SharedBuffer* buffer = nullptr;
    int status = part_buffer_make(pack, h, entry, &buffer);
    if (status) return fail(error, status);
    int32_t channel = entry[MODEL_PACK_ENTRY_CHANNEL];
    RiderModelGroup* group = nullptr;
    for (uint32_t i = 0; i < assembly->group_count && !group; ++i)
      if (assembly->groups[i].channel_id == channel) group = &assembly->groups[i];
    // A new group is put together aside and copied into the array only after the buffer is
    // appended, so a failure leaves the assembly's groups as they were.
    RiderModelGroup fresh = {};
    if (!group) {
      if (assembly->group_count >= assembly->group_capacity) {
        shared_buffer_release(&buffer);
        return fail(error, 28);
      }
      uint8_t* bytes = shared_buffer_data(buffer);
      uint64_t size = shared_buffer_size(buffer) - MODEL_PACK_ENTRY_SIZE;
      ModelBlockHeader mh;
      model_block_header_read(bytes, &mh);
      fresh.channel_id = channel;
      fresh.buffer = buffer;
      // The first part of a channel fixes the group's float count and node list; later parts of
      // that channel only fill slots.
      fresh.float_count = mh.morph_count;
      fresh.float_group = -1;
      status = node_list_decode(bytes, bytes + MODEL_PACK_ENTRY_SIZE, size, &fresh.nodes);
      for (uint32_t p = 0; p < MODEL_PACK_PASSES && !status; ++p) {
        // Every pass gets its zeroed slots at once, used or not, because rider_model_load demands
        // the arrays for all passes.
        fresh.passes[p] = (RiderModelPart*)calloc(assembly->slot_count, sizeof(RiderModelPart));
        if (!fresh.passes[p]) status = 12;
        fresh.pass_counts[p] = assembly->slot_count;
      }
      if (status) {
        group_free(&fresh);
        shared_buffer_release(&buffer);
        return fail(error, status);
      }
    }
    // From here the list owns the buffer, and the group and slot pointers set below only borrow
    // it.
    if (!buffers_append(assembly, buffer)) {
      if (!group) group_free(&fresh);
      shared_buffer_release(&buffer);
      return fail(error, 12);
    }
    if (!group) {
      group = &assembly->groups[assembly->group_count++];
      *group = fresh;
    }
    group->pass_flags |= 1u << pass;
    group->passes[pass][slot].buffer = buffer;
    *added = 1;
    return 1;
  }
  return 1;
}

int rider_model_add_mesh_first_slot(ModelAssembly* assembly, const ModelPack* pack, const char* name, uint32_t pass,
                                    int32_t* added, int32_t* error) {
  return rider_model_add_mesh(assembly, pack, name, pass, 0, added, error);
}
