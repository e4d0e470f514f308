// Lit object commands: the per-frame record pool (two banks, one per frame parity), their
// insertion into the draw list with consecutive records of equal state chained into one
// entry, the handler that walks a chain (a depth-only pass first for translucent records)
// and the submission of one record as a kind-14 draw with its 320-byte constant block.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_list.h"
#include "gfx/world/mesh_resource.h"

struct DrawContext;
struct LitDrawState;

enum : uint32_t {
  LIT_POOL_BANK_RECORDS = 1800,
  LIT_MATERIAL_OVERRIDES = 8,
  LIT_CONSTANT_BYTES = 320,
  LIT_PACKET_KIND = 14,
  LIT_PROGRAM_FIRST = 15,
  LIT_PROGRAM_CLASSES = 7,
  LIT_TOPOLOGY_TRIANGLES = 3,
};

struct LitObjectRecord {
  const DrawHandler* handler;  // the slot of the lit handler table
  LitDrawState* owner;
  LitObjectRecord* next;  // of the chain one list entry draws
  MeshSource position_source;
  MeshSource normal_source;
  int32_t colour_base;  // -1 for lit parts
  uint32_t vertex_base;
  uint32_t part_index;  // into the part's mesh-part list
  float alpha;
  const MeshPartList* parts;
  MeshMaterial* const* materials;
  uint32_t material_count;
  uint8_t override_words[LIT_MATERIAL_OVERRIDES][8];
  const uint8_t* overrides[LIT_MATERIAL_OVERRIDES];
  int16_t textures[2];  // of the current material
  int32_t material_flags;
  int32_t material_index;
  int32_t single_material;
  float scroll[4];  // u, v, 0, 0
  float world[16];  // transposed; the first three rows are read
  float clip[16];   // transposed
  int32_t lighting_class;
  int32_t program_class;
  float light_block[40];
};

struct LitDrawState {
  LitObjectRecord* pool;  // 2 x LIT_POOL_BANK_RECORDS
  uint32_t used[2];
  float* scratch;  // vertices of the record being submitted
  uint32_t scratch_capacity;
  // The last insertion, for chaining.
  LitObjectRecord* last;
  RenderStateRecord last_state;
  int32_t last_view;
  uint32_t light_present;  // the draw context's light block holds a record's block
  uint64_t primitives;     // triangles inserted this frame
  // The list entry of the last insertion's chain and the generation of its lit reference.
  DrawListEntry* last_entry;
  uint64_t last_generation;
};

// The handler table of the records: one slot.
extern const DrawHandler lit_object_handlers[1];

int lit_draw_state_create(LitDrawState* state);
void lit_draw_state_free(LitDrawState* state);
// Empties the bank of the context's frame parity and forgets the last insertion.
void lit_draw_state_frame(LitDrawState* state, const DrawContext* context);
// A zeroed record of the current bank bound to the handler table; null (the sticky error
// latched) when the bank is used up.
LitObjectRecord* lit_object_take(DrawContext* context, LitDrawState* state);
// 1, or 0 without a current draw state, with the sticky error set or when the list refuses.
int lit_object_insert(DrawContext* context, DrawCommandList* list, LitObjectRecord* record);
// The handler: draws every record of the chain.
void lit_object_draw(void* command, DrawContext* context);
// One indexed draw of a record; the depth pass draws with the depth-only colour.
int lit_object_submit(DrawContext* context, LitObjectRecord* record, const MeshPartEntry* part,
                      const MeshVertexStream* positions, const MeshVertexStream* normals, int depth_pass);
