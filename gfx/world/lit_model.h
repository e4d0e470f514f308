// Lit model drawing: a model part set placed by an instance (a world object, an actor, an
// effect group) becomes one lit object record per mesh part, with its composed part
// matrices, sway, decal state, lighting class and sort key, inserted into the draw list.
// The actors' lit draw entry converts their request into these forms. Engine thread only.
//
// Where a part set keeps what drawing reads: bytes 4 and 5 of its blob are the model flag
// bytes (word4: LIT_MODEL_SWAY and LIT_MODEL_TINTED in byte 4, LIT_MODEL_WORLD_LIGHT in
// byte 5), its header float at 44 is the model scale, a part's flags are the u32 at 8 of its
// mesh-part list, and a mesh part's flags and first vertex are its entry's second u16 and
// its index block's first u16.
#pragma once

#include <stdint.h>

#include "gfx/world/lit_draw.h"
#include "gfx/world/lit_object.h"
#include "gfx/world/world_lights.h"

struct ActorNeighbourOps;
struct DrawCommandList;
struct DrawContext;
struct LitDrawRequest;

enum : uint32_t {
  LIT_MODEL_SWAY = 0x1,           // model flags
  LIT_MODEL_TINTED = 0x2,
  LIT_MODEL_WORLD_LIGHT = 0x40,   // lighting flags (byte 5)
  LIT_PART_DECAL = 0x8,           // part flags
  LIT_MESH_PART_TRANSLUCENT = 0x8,  // mesh part flags
  LIT_DRAW_NO_LIGHTING = 0x4000,  // instance draw flags
  LIT_MATERIAL_TRANSLUCENT = 0x600000,
  LIT_ERROR_NO_COLOUR_SOURCE = 120,
};

// What the world light lookup of an object needs.
struct LitLightLookup {
  ObjectLightCache* cache;
  LightSetSlot* slots;  // LIGHT_SET_SLOTS
  RegionTable* regions;
  RegionLightState* region_state;
  int32_t stamp;
};

struct LitDrawOptions {
  uint32_t skip;
  uint32_t strip_translucency;  // drops LIT_MATERIAL_TRANSLUCENT from the material flags
  int32_t marked_part;          // -1 none
  uint32_t marked_counter;      // used when marked_external is null
  uint32_t* marked_external;
  uint32_t sway;
  const SwayMatrices* sway_table;
  float default_colour[4];
  float colour_factor;
  // The colour source of a tinted model that names none itself; null: none.
  const LitColourSource* (*colour_provider)(void* context, const struct ModelPartSet* model);
  void* provider_context;
  // Accepts a mesh binding that is not the model's own: 1 yes.
  int (*binding_check)(void* context, const void* binding, const struct ModelPartSet* model);
  void* binding_context;
  LitLightLookup light;
};

// One instance of a model to draw.
struct LitInstanceDraw {
  const struct ModelPartSet* model;
  // The instance's mesh binding: its part set and part table (the model's own, or accepted
  // by the binding check).
  const void* binding;
  const void* binding_parts;
  const float* world;  // 16
  float alpha;
  float part_scale[3];
  const float* part_matrices;  // 16 per part, or null: composed from the model
  uint32_t part_count;
  uint32_t flags;  // LIT_DRAW_NO_LIGHTING
  uint32_t light_key;
  const uint8_t (*override_materials)[8];  // two texture ids, then the flag word
  uint32_t override_count;
  const LitColourSource* colour_source;  // the model's, or null
  const float* scroll;                   // u, v; null: 0, 0
};

// 1 when the model data has no owning renderer, else whether that renderer is ready (not
// retired).
int mesh_owner_flag(const struct ModelPartSet* model);
// 1 drawn or nothing to draw, 0 failure (the sticky error latched, except for missing
// arguments).
int model_instance_draw_lit(DrawContext* context, DrawCommandList* list, LitDrawState* state,
                            LitDrawOptions* options, const LitInstanceDraw* draw);

// One part of an instance: its mesh parts as records.
struct LitPartDraw {
  const LitInstanceDraw* instance;
  uint32_t part;
  const float* composed;  // the part's composed matrix, or null
  uint32_t lit;           // the instance requests lighting
  const LightRecord* light;  // the object's light, for lit parts
};
int lit_object_emit_part(DrawContext* context, DrawCommandList* list, LitDrawState* state,
                         LitDrawOptions* options, const LitPartDraw* part);

// The actors' lit draw entry: it draws into the renderer's current list with the state and
// options of the installed LitDrawEntry (its pool made on the first draw). It does not read
// the table's context, so it sits beside entries of other owners.
struct LitDrawEntry {
  LitDrawState state;
  LitDrawOptions options;
  // Materials the entry's instances draw with instead of their models'.
  const uint8_t (*override_materials)[8];
  uint32_t override_count;
  uint32_t frame_counter;  // the frame the bank was last emptied for
  uint32_t framed;
};
bool lit_model_draw_entry(void* context, void* draw_context, const LitDrawRequest* request);
// The entry whose state draws use (null: every draw fails); returns the one before.
LitDrawEntry* lit_model_entry_install(LitDrawEntry* entry);
void lit_model_fill_actor_neighbours(ActorNeighbourOps* table);
// Options with nothing marked, no sway, white default colour and factor 1.
void lit_draw_options_default(LitDrawOptions* options);
