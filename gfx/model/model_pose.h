// Model instances, their handles and poses. The rider animation writes local node
// transforms into a ModelInstance; composing turns them into world poses, publishing
// snapshots them into immutable, reference-counted PoseBuffers that draw records hold
// while the next frame is built. A ModelHandle is the shared owner whose last release
// frees the instance. Engine thread only, except the reference counts, which are atomic.
//
// Quaternions are (x, y, z, w); matrices are 16 floats in rows for row vectors (a point p
// maps to p M, translation in row 3).
#pragma once

#include <stdint.h>

#include <atomic>

#include "gfx/model/model_data.h"

struct DrawContext;
struct SharedBuffer;

enum : uint32_t {
  POSE_KIND_INITIAL = 0,
  POSE_KIND_ANIMATION = 1,
  POSE_KIND_MATRICES = 2,
  POSE_KIND_BLENDED = 3,
  MODEL_PART_ROOM = 100,
  MODEL_ROOTS_MAX = 2,
  MODEL_INVERSE_BIND_MAX = 64,
};

// ---- Arithmetic ----

// The Hamilton product p q and v rotated by q, in the strict single-precision operations.
void quat_multiply_x87(float out[4], const float p[4], const float q[4]);
void quat_rotate_x87(float out[4], const float q[4], const float v[4]);
// Spherical interpolation in double precision along the shorter arc, stored as floats.
// 0, 22 for t not finite or outside 0..1, 33 for a non-finite or zero-length quaternion.
int quat_slerp(const float a[4], const float b[4], double t, float out[4]);
// The row-vector matrix of a unit quaternion with the position (w 1) as row 3: strict
// operations over doubled components, and the same in plain single precision.
void quat_pos_to_matrix(float out[16], const float position[4], const float q[4]);
struct ModelPose {
  float position[4];
  float rotation[4];
};
void pose_to_matrix(float out[16], const ModelPose* pose);

// ---- Generation blocks and poses ----

// One per instance, shared by all its poses: poses of one block may be blended.
struct GenerationBlock {
  std::atomic<uint64_t> references;
};
GenerationBlock* generation_block_create(void);  // one reference
bool generation_block_retain(GenerationBlock* block);
void generation_block_release(GenerationBlock** slot);

struct PoseBuffer {
  std::atomic<uint64_t> references;
  GenerationBlock* generation;  // retained
  uint64_t pose_index;
  int64_t pose_counter;
  uint32_t kind;
  float scale[4];  // the instance's scale, or the pose key of a blended pose
  uint64_t node_count;
  uint64_t weight_count;
  float (*bones)[16];
  float (*skins)[16];
  ModelPose* poses;
  float* weights;
  uint8_t* weight_flags;
  // the arrays follow
};

bool pose_buffer_retain(PoseBuffer* pose);
void pose_buffer_release(PoseBuffer** slot);

// ---- Instances ----

struct ModelHandle;
struct BlendListGlobalEntry;

// One level of a part's mesh set: the part block's data and what drawing it needs.
struct ModelMeshRecord {
  ModelHandle* handle;  // the handle it draws under, set when the handle is made
  ModelData* data;      // null: no data at this level
  uint32_t off;         // not drawn
  uint32_t material_kind;  // 5: drawn with the second control class
  // The palette of per-part skinning: one matrix per list.
  const BlendListGlobalEntry* blend_lists;
  uint32_t blend_list_count;
  // Weight flags (from the part's offset into the pose's) that must be set to draw.
  const uint16_t* required;
  uint32_t required_count;
};

struct ModelMeshSetRef {
  ModelMeshRecord* meshes;  // by level
  uint32_t count;
};

struct ModelPart {
  uint32_t first_node;
  ModelNodeTable* nodes;
  ModelMeshSetRef sets[4];
  uint8_t enable[4];
  uint32_t kind;
  uint32_t level;
  uint32_t name_offset;
  uint32_t name_length;
};

struct ModelTextureRecord {
  uint32_t words[2];
  int32_t selector;  // -1 released
};

struct ModelInstance {
  ModelPart* parts;
  uint32_t part_count;
  uint32_t part_words[2];
  float scale[4];
  uint32_t skinned;  // non-zero: each part builds its own palette from its mesh record
  uint32_t loaded;
  float root_position[4];
  float root_rotation[4];
  uint32_t root_kind;
  uint32_t root_id;
  int32_t root_node;
  float (*inverse_bind)[16];
  uint32_t inverse_bind_count;
  float (*bones)[16];
  float (*skins)[16];
  ModelPose* world;
  float (*local_position)[4];
  float (*local_rotation)[4];
  uint32_t node_count;
  PoseBuffer* current;
  PoseBuffer* previous;
  float pose_key[4];
  GenerationBlock* generation;
  int64_t last_pose_index;  // -1 exhausted
  int64_t pose_counter;     // -1 exhausted
  uint32_t last_pose_error;
  uint32_t fresh;
  float* weights;
  uint8_t* weight_flags;
  uint32_t weight_count;
  ModelTextureRecord* textures;
  uint32_t texture_count;
  SharedBuffer** resources;
  uint32_t resource_count;
  // The blend lists of each set's one palette (when not skinned per part).
  const BlendListGlobalTable* set_blends[4];
  uint32_t shading;  // carried by every skinned record of the instance
  void* rider_parts;  // the rider model loader's build, released through its table
};

// A zeroed instance with scale 1 into the empty slot; false when taken or out of memory.
bool model_instance_create(ModelInstance** slot);
// Room for 100 parts, the two part-list words 15; false when parts exist.
bool model_instance_parts_create(ModelInstance* instance);
// An array of `count` 152-byte part entries, each's first word `value`; false when the
// record holds one, count is 0 or memory runs out.
struct ModelPartEntry {
  uint8_t bytes[152];
};
struct ModelPartArray {
  ModelPartEntry* entries;
  uint32_t count;
};
bool model_part_array_create(ModelPartArray* record, uint32_t count, uint32_t value);
void model_part_array_free(ModelPartArray* record);
// The per-node arrays (identity locals) and the morph weights; false when they exist.
bool model_instance_nodes_create(ModelInstance* instance, uint32_t node_count, uint32_t weight_count);
// Frees the node arrays, the poses, the generation reference, the resources, the parts and
// the instance (the parts' node tables are the loader's).
void model_instance_free(ModelInstance* instance);

// World poses of all nodes from the locals: parents first, roots from the attachment
// poses in turn (two at most). `pivot` is subtracted from each scaled local position.
bool model_instance_compose_pose(ModelInstance* instance, const ModelPose attachments[2], const float pivot[4]);
// Publish a pose of kind 0, 1 or 2 (the last rebuilds the matrices first). False with
// last_pose_error 132 (counter or index exhausted, generation full), 22 or 12.
bool model_instance_publish_initial(ModelInstance* instance);
bool model_instance_publish_animation(ModelInstance* instance);
bool model_instance_publish_pose(ModelInstance* instance);
PoseBuffer* model_instance_pose_retain(ModelInstance* instance);

// A new blended pose into the empty *out: 0, 22, 33, 132, 12.
int pose_blend(ModelInstance* a, ModelInstance* b, float t, PoseBuffer** out);
// The same (t strictly inside 0..1) with both sides measured from their roots: when the
// root kinds and ids agree and the roots are within 30 degrees (half-angle cosine at least
// 0.9659258), each node is blended relative to its side's root and placed on the blended
// root (positions interpolated, A's root turned by the slerped relative rotation); else as
// pose_blend. Side B uses A's root when only A's root kind is 5. A root node index (>= 0)
// must be the same on both sides and below the node count; that node's pose is the root.
int pose_blend_rooted(ModelInstance* a, ModelInstance* b, float t, PoseBuffer** out);
// The pose relative to a root (the offset and rotation undone by the root's rotation), and
// a relative pose placed on a centre (rotated by it, then moved to it). w carried through.
void pose_make_relative(ModelPose* out, const ModelPose* pose, const ModelPose* root);
void pose_rotate_about(ModelPose* out, const ModelPose* pose, const ModelPose* centre);

// One bone's transform with its further parameters and the matrix built from it.
enum : int { BONE_POSE_FURTHER = 10, BONE_POSE_OPTIONAL = 6 };
struct BonePose {
  float position[4];
  float rotation[4];
  float further[BONE_POSE_FURTHER];
  float optional[BONE_POSE_OPTIONAL];
  uint32_t has_optional;
  uint32_t kind;
  uint32_t valid;
  float matrix[16];
};
// 0; 11 for a side not valid or kinds that differ, 22 for t outside 0..1, 33 from the
// slerp. t 0 or 1 copies a side; otherwise positions and further floats are interpolated
// in double, the rotation slerped and the matrix rebuilt.
int bone_pose_blend(const BonePose* a, const BonePose* b, float t, BonePose* out);

// ---- Inverse bind matrices ----

struct ModelInverseBind {
  float (*matrices)[16];
  uint32_t count;
};

// The bind matrix of every node of every part (its node position and rotation, after its
// parent's: own x parent for row vectors), each inverted as a rigid transform about
// `pivot`. 0, 1 for a parent not done before its child or nodes past node_total, 2.
int model_inverse_bind_build(ModelInverseBind* table, const ModelPart* parts, uint32_t count, uint32_t node_total,
                             const float pivot[4]);
void model_inverse_bind_free(ModelInverseBind* table);

// ---- Handles ----

struct DrawModelHandle;

// The first two words are the draw list's model handle (count, last release): entries that
// record a model keep a reference on the handle itself.
struct ModelHandle {
  std::atomic<uint64_t> references;
  void (*last_release)(DrawModelHandle* handle);
  ModelInstance* instance;
  DrawContext* context;
  SharedBuffer** resources;
  uint32_t resource_count;
  uint64_t retire_position;
  uint32_t retired;
  std::atomic<uint32_t> retiring;
  uint32_t failure_codes[2];
  uint32_t failure_set;
  uint32_t reported;  // the FATAL_SCENE_RETIRE record was printed
};

// False for bad arguments, a filled slot or an instance not loaded; retains each given
// resource.
bool model_handle_create(ModelHandle** slot, ModelInstance* instance, DrawContext* context,
                         SharedBuffer* const* resources, uint32_t count);
ModelInstance* model_handle_instance(const ModelHandle* handle);
// The handle as the draw list sees it (the same object).
DrawModelHandle* model_handle_draw_link(ModelHandle* handle);
bool model_handle_retain(ModelHandle* handle);
bool model_handle_retain_live(ModelHandle* handle);
void model_handle_release(ModelHandle** slot);
// Releases the instance's textures from the retire position on, then the handle's own
// reference (clearing the slot): 1 done (also for an empty slot or a handle already
// retired), 0 try again.
int model_handle_retire(ModelHandle** slot);
// The same with reported releases: 16 to try again (the position kept), 22 for a handle
// already retired or none; once the walk is done, the first failure code of a release
// (those selectors are given up), else 0.
struct TextureReleaseReport;
int model_handle_retire_report(ModelHandle** slot, TextureReleaseReport* report);

// Releases every texture of the instance's list (-1 after each), then frees the instance
// and clears the slot: 1 done, 0 try again (resumable). The report form keeps the first
// failure code in *first_error and returns 16 while a release asks to wait.
int model_instance_release(ModelInstance** slot, DrawContext* context);
int model_instance_release_report(ModelInstance** slot, DrawContext* context, uint32_t* first_error,
                                  TextureReleaseReport* report);
