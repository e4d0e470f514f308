// Rider models assembled from model packs: parts are looked up by name in a pack's
// directory, decoded into part buffers and gathered into node groups by channel id; the
// build then numbers the groups' nodes and floats, makes the node masks, the per-node
// arrays and the draw data of every part, sets up skinning and publishes the first pose.
//
// The pack comes from the user's disc: every offset and size in it is checked before it is
// used, sizes are computed in 64 bits and a decoded part is refused above a build limit
// before anything is allocated. Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/model/model_anim_view.h"
#include "gfx/model/model_data.h"
#include "gfx/model/model_pose.h"

struct DrawContext;
struct SharedBuffer;
struct ShpxDirectory;
struct TextureCreateReport;
struct TextureNameTable;

enum : uint32_t {
  MODEL_PACK_MIN_SIZE = 12,  // a pack must be longer than 11 bytes
  MODEL_PACK_ENTRY_SIZE = 448,
  MODEL_PACK_NAME_SIZE = 16,
  MODEL_PACK_PASSES = 4,
  MODEL_PACK_BUFFERS_FIRST = 16,
  MODEL_PART_DECODED_MAX = 64u << 20,  // larger decoded parts are refused

  // Directory entry fields.
  MODEL_PACK_ENTRY_DATA = 16,
  MODEL_PACK_ENTRY_DECODED = 20,
  MODEL_PACK_ENTRY_REMAP = 48,
  MODEL_PACK_ENTRY_CHANNEL = 446,

  RIDER_MODEL_MASK_BITS = 64,  // nodes plus float groups
};

// A whole model pack as the asset loader left it; usable only when loaded (1).
struct ModelPack {
  const uint8_t* data;
  uint64_t size;
  uint32_t loaded;
};

// Decoded model nodes and where they were read from.
struct RiderNodeList {
  ModelNodeTable table;
  const uint8_t* data;  // the decoded part data
  uint64_t offset;      // of the node records within it
  uint32_t count;
  uint32_t rebased;     // parents made absolute by the build
};

// One part in one pass slot.
struct RiderModelPart {
  SharedBuffer* buffer;         // entry header then decoded data; held by the assembly
  const RiderNodeList* nodes;   // the node list it draws with
  RiderNodeList* own_nodes;     // decoded for this part alone
  ModelData draw;               // its draw data
  uint32_t built;
  uint32_t complete;
  uint32_t float_count;
  uint32_t vertex_count;
};

// One node group per channel id.
struct RiderModelGroup {
  int32_t channel_id;
  uint32_t pass_flags;  // bit p: pass p holds a part
  uint32_t first_node;
  uint32_t first_float;
  int32_t float_count;
  int32_t float_group;  // -1 none
  uint8_t* remap;       // float remap table (entries below the float count)
  uint32_t remap_length;
  uint32_t remap_max;
  uint64_t node_bits;
  RiderModelPart* passes[MODEL_PACK_PASSES];  // slot count records each
  uint32_t pass_counts[MODEL_PACK_PASSES];
  ModelMeshRecord* pass_meshes[MODEL_PACK_PASSES];  // what the instance's part draws, by slot
  SharedBuffer* buffer;  // the part that made the group
  RiderNodeList* nodes;  // the group's own node list
};

struct ModelAssembly {
  RiderModelGroup* groups;
  uint32_t group_capacity;
  uint32_t group_count;
  uint32_t slot_count;
  SharedBuffer** buffers;  // every part buffer added, one reference each
  uint32_t buffer_count;
  uint32_t buffer_capacity;
  uint32_t built;
};

// The status handed to the texture and draw-set bindings.
struct RiderModelStatus {
  int32_t native;   // the binding's result
  int32_t service;  // its second code
};

// The rider side of a ModelInstance: the assembly and what the build made. It hangs off
// the instance (`rider_parts`) and is freed with it.
struct RiderModel {
  ModelInstance* instance;
  ModelAssembly assembly;
  uint32_t shared;             // shared mode: every pass has shared_slot_count parts
  uint32_t shared_slot_count;  // else 1 part per pass
  // Made by the build.
  RiderNodeList** node_lists;
  uint8_t* node_list_owned;
  uint32_t node_list_count;
  uint32_t node_list_capacity;
  int32_t* channel_table;  // channel id -> first node, -1 none
  uint32_t channel_table_length;
  uint32_t node_count;
  uint32_t float_count;
  uint32_t float_groups;
  uint64_t animated_mask;
  ModelAnimNode* anim_nodes;
  uint32_t* channel_offsets;
  ModelChannelGroup* channel_groups;
  ModelAnimView view;
  BlendListGlobalTable blends;
  ShpxDirectory** textures;  // the texture reference table copy (ordinary mode)
  uint64_t texture_count;
  uint32_t built;
};

// ---- Assembly ----

// True (added 1, or 0 when no entry has the name) or false with the error: 22 bad
// arguments, pack or entry, or a failed decode; 12 out of memory; 28 no free group record;
// the node decode's own error (12 for out of memory, else 22).
bool model_part_name_equal(const char* name, const uint8_t* entry);
int rider_model_add_mesh(ModelAssembly* assembly, const ModelPack* pack, const char* name, uint32_t pass, uint32_t slot,
                         int32_t* added, int32_t* error);
int rider_model_add_mesh_first_slot(ModelAssembly* assembly, const ModelPack* pack, const char* name, uint32_t pass,
                                    int32_t* added, int32_t* error);
// An empty assembly of `groups` group records and `slots` part slots per pass. 0, 22, 12.
int model_assembly_init(ModelAssembly* assembly, uint32_t groups, uint32_t slots);
// Frees the group records, their node lists and part arrays and drops the part buffers.
void model_assembly_free(ModelAssembly* assembly);

// ---- The rider model of an instance ----

// Attaches an empty rider model to the instance. 0; 22 bad arguments or one attached; 12.
int rider_model_attach(ModelInstance* instance, uint32_t groups, uint32_t slots, RiderModel** out);
RiderModel* rider_model_of(const ModelInstance* instance);

// 0 built; 1 bad input or data; 2 out of memory; 3 a part's draw data or the texture set
// failed; 4 the skinning set-up failed. `skin_bind` is the environment selector table
// (MODEL_ENV_SELECTORS entries); `course_frame` the pivot of the bind pose.
int rider_model_load(RiderModel* model, DrawContext* context, TextureNameTable* textures, const int32_t* skin_bind,
                     const float course_frame[4], RiderModelStatus* status, int32_t* partial_texture);
// Frees everything the build made and clears the built flag; the assembly stays.
void rider_model_teardown(RiderModel* model);

// 0 built; 1 bad header or arguments; 2 node list; 3 node-reference table; 4 float-driven
// table; 5 renderer-bound table; 6 draw data.
struct RiderPartDrawArgs {
  const RiderNodeList* shared_nodes;  // null: the part decodes its own
  const int32_t* channel_table;
  uint32_t channel_table_length;
  float* floats;  // the group's float range
  uint32_t float_count;
  DrawContext* context;
  TextureNameTable* textures;
  const int32_t* skin_bind;
  BlendListGlobalTable* blends;
  RiderModelStatus* status;
  int32_t* partial_texture;
};
int model_part_build_draw(RiderModelPart* part, const RiderPartDrawArgs* args);

// The table entries gfx/model calls: the load of a RiderModelLoadArgs and the release of an
// instance's rider model (first thing when the instance is freed).
struct RiderModelLoadArgs {
  RiderModel* model;
  DrawContext* context;
  TextureNameTable* textures;
  const int32_t* skin_bind;
  const float* course_frame;
  RiderModelStatus* status;
  int32_t* partial_texture;
};
int rider_model_load_entry(void* context, void* args);
int rider_model_release_entry(void* context, void* instance);
const ModelRiderLoaderOps* rider_model_loader_ops(void);

// ---- Scene asset release walk ----

struct AssetRegistry;
struct SceneAsset;
struct SceneAssetTable;

// Adds the named mesh of a loaded scene asset (a model pack) to the instance's rider model
// in the pass: 1 with *channel the channel id of the group it joined (-1 when the pack has
// no mesh of that name), or 0 with *error (22 no rider model, an asset not loaded or a bad
// pack; the mesh add's own codes).
int model_instance_add_part(ModelInstance* instance, const SceneAsset* asset, const char* mesh_name, uint32_t pass,
                            int32_t* channel, int32_t* error);

// The release of the scene assets registered under a list of ids, a step at a time.
struct SceneAssetWalk {
  SceneAssetTable* table;
  AssetRegistry* registry;
  const int16_t (*ids)[2];      // id pairs; the first of each is the id
  const uint32_t* count_source;  // read when the walk starts
  uint32_t count;
  uint32_t cursor;
  const int32_t* kind;      // scene asset kind 0..9; negative: nothing to release
  const int32_t* key_kind;  // the registry key kind
  uint32_t step;            // 0..3
  uint32_t stopped;
  uint32_t started;
};

// 0 done, 1 error, 2 stopped (a release failed; the walk stays stopped).
int scene_asset_release_walk(SceneAssetWalk* walk);
