// The per-draw computations of model drawing: skinning palettes written round robin into
// the renderer's palette lists, morph target weights applied to the offset buffers, and
// the reference-counted MorphBlob copies that draw records keep.
#pragma once

#include <stdint.h>

#include <atomic>

#include "gfx/draw/draw_list.h"
#include "gfx/model/model_data.h"

struct DrawContext;
struct ModelHandle;

enum : uint32_t {
  MODEL_PALETTE_LISTS_MAX = 1024,  // blend lists per palette
};

// A morph weight contributes only above this (strictly).
static constexpr float MORPH_WEIGHT_MIN = 0.001f;

// Fills the next palette list (the one after d->palette_next, modulo 64) with one matrix
// per blend list, transposed: the weighted sum of its bones' pose matrices. mode[0] set:
// three-weight mode (each weight's low 8 bits carry its bone); mode[1] set with it: the
// last row's fourth component is 1. False on bad input; *out_row is the list used.
bool model_palette_build(DrawContext* d, const float (*pose)[16], uint32_t matrix_count,
                         const BlendListGlobalEntry* lists, uint32_t list_count, const uint32_t mode[2],
                         uint32_t* out_row);
// Copies the `palette_count` matrices a mesh names (`palette`: global list numbers) from
// palette list `row` into out (room for 32); false for a count above 32 or a number past
// the list.
bool model_palette_rows(DrawContext* d, uint32_t row, const uint16_t* palette, uint32_t palette_count,
                        float (*out)[16]);

// Applies the weights (one per target) to the set's offset buffers when they changed or
// the set is dirty: the other buffer becomes current and receives the offsets.
void morph_weights_apply(MorphSet* set, const float* weights);
// The offsets of the weights into out (vertex count x 3 floats), the set untouched.
void morph_offsets_compute(const MorphSet* set, const float* weights, float* out);

struct MorphBlob {
  std::atomic<uint64_t> references;
  float* data;
  uint64_t length;  // bytes, whole 12-byte entries
  // the data follows
};

struct MorphBlobBuffer {
  const float* data;
  uint64_t length;
};

// A blob of the given offsets (`length` bytes, rounded up to whole entries, the rest zero).
MorphBlob* morph_blob_from_buffer(const float* offsets, uint64_t length);
// A blob of the offsets of `weight_count` weights (at least the target count).
MorphBlob* morph_blob_from_weights(const MorphSet* set, const float* weights, uint32_t weight_count);
bool morph_blob_retain(MorphBlob* blob);
void morph_blob_release(MorphBlob** slot);
MorphBlobBuffer morph_blob_buffer(const MorphBlob* blob);  // {null, 0} for none

// ---- Skinned-model records ----

enum : uint32_t {
  SKINNED_PALETTE_MAX = 32,
  SKINNED_BANK_RECORDS = 256,  // per bank; two banks, one per frame parity
};

// One mesh batch of a posed model, drawn with its palette and the frame's light block.
// The record holds a reference on its handle and on its blob.
struct SkinnedModelCommand {
  const void* handler;  // the skinned kind's slot of the main handler table
  ModelHandle* handle;
  const void* mesh;  // the part's mesh record
  MorphBlob* blob;   // the mesh's vertex override data, or null
  uint32_t batch;
  float eye[4];          // the eye in the model's frame, w 1
  uint32_t view_words[4];  // words 3..6 of the view snapshot
  int32_t viewport[4];   // the applied viewport state
  uint32_t pass;
  uint32_t shading;
  uint32_t palette_row;
  uint32_t palette_count;
  float palette[SKINNED_PALETTE_MAX][16];
  float lights[40];
};

// The 512-record pool of the context (its skinned kind's pool slot), records zeroed with
// the handler word preset; false when it exists, without a context or memory.
bool skinned_pool_create(DrawContext* d);
// False (nothing freed) while the renderer's draw list executes; drops the handle and blob
// references the records still hold.
bool skinned_pool_destroy(DrawContext* d);
// The next record of the current bank with what it held released, or null when the bank
// is used up or there is no pool.
SkinnedModelCommand* skinned_pool_take(DrawContext* d);
// Drops the record's handle and blob references (the release of an attached heap copy,
// which it then frees).
void skinned_record_clear(SkinnedModelCommand* record);
void skinned_record_free(SkinnedModelCommand* record);

// ---- Drawing a model ----

struct DrawCommandList;
struct ModelMeshRecord;
struct PoseBuffer;

// One mesh record of a posed model to emit as skinned records, one per mesh batch.
struct SkinnedDrawItem {
  ModelHandle* handle;
  ModelMeshRecord* mesh;
  const float* weights;  // the pose's weights from the part's offset
  uint32_t weight_count;
  uint32_t shading;
  uint32_t part_flag;
  uint32_t program;  // 24: the second blend preset
  uint32_t posed;    // a pose was given: the weights make a blob of their own
  uint32_t palette_row;
};

// Emits one skinned record per mesh batch of the item's mesh, each attached to a fresh
// list entry (its heap copy keeps the handle and blob alive until the entry is released).
// Stops quietly on a used-up bank, with models off, or for a mesh without batches; other
// refusals latch the sticky error.
void skinned_mesh_emit(DrawContext* context, DrawCommandList* list, const SkinnedDrawItem* item);
// The handler of the skinned kind: the record's batch drawn with its palette and lights.
void skinned_model_execute(void* record, DrawContext* context);

// Set `set` (0..3) of the model, posed with the instance's current pose or the given one;
// parts whose enable byte for the set is clear are skipped. flag_a marks parts of kind 2,
// flag_b the others. Any refusal latches the sticky error.
void model_draw(ModelHandle* handle, DrawContext* context, DrawCommandList* list, uint32_t set, uint32_t flag_a,
                uint32_t flag_b);
void model_draw_posed(ModelHandle* handle, DrawContext* context, DrawCommandList* list, uint32_t set,
                      uint32_t flag_a, uint32_t flag_b, PoseBuffer* pose);

// The shadow pass of set `set`: the parts drawn as model_draw_posed draws them (the given
// pose, else the instance's current one), each in one flat colour, `first` for parts of
// kind 1 or 2 and `second` for the rest; the context's lights are as before afterwards.
// Any refusal latches the sticky error.
void model_draw_shadow_pass(ModelHandle* handle, DrawContext* context, DrawCommandList* list, uint32_t set,
                            const float first[4], const float second[4], PoseBuffer* pose);

// ---- The renderer's model set-up ----

// What the renderer's set-up runs: the skinned kind's handler, the skinned and morph-model
// pools and the dynamic meshes' records; 1 or 0 (nothing left behind).
int model_draw_hooks_install(DrawContext* context);
// The palette lists and dynamic transform counts back to empty.
void model_draw_lists_reset(DrawContext* context);
// Frees what the install made: 1, or 0 while the renderer's draw list executes.
int model_draw_hooks_remove(DrawContext* context);

// ---- Morph models ----

// The morph-model kind's own handler table: its one slot is morph_model_execute.
extern const DrawHandler morph_model_handlers[1];

enum : uint32_t { MORPH_MODEL_BANK_RECORDS = 256 };

// The palettes of one mesh batch as recorded.
struct MorphPaletteCopy {
  uint64_t count;
  float matrices[SKINNED_PALETTE_MAX][16];
};

// A model part drawn with its morph offsets, one request per mesh batch. The attached heap
// copy holds a reference on its handle and blob and owns its palette copies.
struct MorphModelCommand {
  const DrawHandler* handler;
  ModelHandle* handle;
  ModelMeshRecord* part;
  MorphBlob* blob;
  uint32_t palette_row;
  uint32_t zero;
  MorphPaletteCopy* palettes;
  uint64_t batch_count;
  int32_t words[4];  // the caller's colour and flags
};

// The pool (two banks of 256, handler preset) in the context's morph-model slot; false when
// it exists, without a context or memory. Destroy refuses while the renderer's list
// executes and drops what the records hold.
bool morph_model_pool_create(DrawContext* context);
bool morph_model_pool_destroy(DrawContext* context);
// The release of an attached copy: its references, its palette copies, then the copy.
void morph_model_record_free(MorphModelCommand* record);

struct MorphModelDraw {
  ModelHandle* handle;
  ModelMeshRecord* part;
  const float* weights;
  uint32_t weight_count;
  uint32_t palette_row;
  int32_t words[4];
};
// The weights applied to the part's morph set now, or (weighted) offsets of their own in
// the record's blob. A part without batches records nothing; a used-up bank and other
// refusals latch the sticky error.
void morph_model_emit(DrawContext* context, DrawCommandList* list, const MorphModelDraw* draw);
void morph_model_emit_weighted(DrawContext* context, DrawCommandList* list, const MorphModelDraw* draw);
void morph_model_emit_body(DrawContext* context, DrawCommandList* list, const MorphModelDraw* draw, bool weighted);
// The handler: each batch drawn through the batcher with its palette (kind 13, program 14).
void morph_model_execute(void* record, DrawContext* context);
