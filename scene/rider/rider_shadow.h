// Rider shadows: the light-view record each rider casts from, the view's projector list the
// ground draw reads, and the held records the intro and countdown reuse between frames.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/shadow_projectors.h"

struct DrawContext;
struct TextureSlot;

enum : uint32_t {
  SHADOW_TARGET_SIZE = 128,
  SHADOW_BOUND_BONES = 6,
  SHADOW_HELD_RECORDS = 6,
  SHADOW_PROJECTORS_FIRST = 8,
  SHADOW_PHASE_PRERACE = 3,
  SHADOW_PHASE_COUNTDOWN = 4,
};

struct RiderShadow {
  DrawContext* owner;
  int32_t texture_slot;  // -1 until the target exists
  uint32_t target_width;
  uint32_t target_height;
  uint32_t pending;
  uint32_t bound_bones[SHADOW_BOUND_BONES];
  float light[3];
  float centre[3];
  float down[3];
  float plane_distance;
  float light_view[16];
  float clip[16];     // transposed
  float texture[16];  // not transposed
  float target[16];   // transposed
  float bounds[4];    // left, right, top, bottom
  float half_target[2];
  float zero_a[2];
  float depth[2];
  float zero_b[2];
  int32_t valid;
};
static_assert(sizeof(RiderShadow) == 400, "the shadow record's layout");

struct HeldShadowKey {
  const void* rider;
  const void* instance;
  const void* pose;
  uint64_t row;
  uint64_t epoch[2];
  uint64_t serial;
  int32_t mode;
  int32_t phase;  // SHADOW_PHASE_PRERACE or SHADOW_PHASE_COUNTDOWN
  int32_t source;
};
static_assert(sizeof(HeldShadowKey) == 72, "the held key's layout");

struct HeldShadow {
  TextureSlot* reference;
  RiderShadow shadow;
  HeldShadowKey key;
};
static_assert(sizeof(HeldShadow) == 480, "the held record's layout");

struct HeldShadows {
  HeldShadow records[SHADOW_HELD_RECORDS];
};

// Owner, slot -1, a 128 x 128 target and not valid: 0; 22 for null, 16 when already set up.
int rider_shadow_init(RiderShadow* shadow, DrawContext* owner);

// The light view and its three projections from the pose's bone matrices (64 bytes each,
// translation in the fourth row). 22 for null or a centre index negative or not below the
// count, 120 for a bound bone out of range, 5 for a failed product, 33 when the bounds are
// empty or not finite (the record stays not valid).
int rider_shadow_view_compute(RiderShadow* shadow, const float (*bones)[16], uint32_t bone_count, int32_t centre_a,
                              int32_t centre_b, const float light[3], float margin);

// The view's projector list. Add: 0; 120 for a record not valid or without a slot (or no
// reference results); 129 when the list is not owned; 132 on capacity overflow; 12; 5
// when the reference is refused. Clear drops the references of an owned list and always
// empties it; free also releases the storage.
int shadow_projector_add(const RiderShadow* shadow, DrawContext* context);
void shadow_projectors_clear(DrawContext* context);
void shadow_projectors_free(DrawContext* context);

// Kinds 3 or 4 only, and every field equal.
bool shadow_key_equal(const HeldShadowKey* a, const HeldShadowKey* b);
// Drops the held records' texture references.
void gameplay_shadow_textures_release(HeldShadows* held);

// The strict vector steps the light view is made of: length ((x x + y y) + z z), a zero
// length copies, else each component times 1 / length in z, y, x order.
void shadow_vec3_normalize(const float in[3], float out[3]);

struct MatrixStack;

// The target and mesh steps of the shadow render. The draw context has no render-target
// sequence of its own yet, so the caller hands these in; shadow_render_ops_unbuilt()
// answers 129 from each.
struct ShadowRenderOps {
  void* context;
  // Draw into the slot's target; border: viewport (2, 2, 124, 124) of 128 x 128.
  int (*target_begin)(void* context, DrawContext* draw, int32_t slot, int border);
  int (*target_clear)(void* context, DrawContext* draw);
  int (*target_end)(void* context, DrawContext* draw);
  // The saved viewport back, the view record popped and no current target.
  void (*target_undo)(void* context, DrawContext* draw);
  // Mesh set 3 of the model: parts of kind 1 or 2 take the first colour, the rest the second.
  int (*mesh_draw)(void* context, DrawContext* draw, uint32_t mesh_set, const float first[4], const float second[4]);
};
const ShadowRenderOps* shadow_render_ops_unbuilt(void);

enum : uint32_t { SHADOW_MESH_SET = 3 };

struct ModelHandle;
struct PoseBuffer;
// Mesh set `set` of the model in its shadow colours into the renderer's command list
// (posed when a pose is given): 0; 120 without the renderer's command list; 5 when the
// draw latched the sticky error.
int rider_model_draw_shadow(DrawContext* draw, ModelHandle* model, PoseBuffer* pose, uint32_t set,
                            const float first[4], const float second[4]);
// The render steps over the draw context's render-target commands and the model's shadow
// pass; their context is a ShadowModelDraw.
struct ShadowModelDraw {
  ModelHandle* model;
  PoseBuffer* pose;  // null: the instance's current pose
};
const ShadowRenderOps* shadow_render_ops_model(void);

// (1, x, x, x) with x = 0.3 for a non-zero mode, else 0; the second is (1, 0.3, 0.3, 0.3).
void shadow_colours_set(int32_t mode, float first[4], float second[4]);

// The shadow texture of the record: 0; 120 when the state stack is full (nothing pushed),
// 16 when the matrix push fails, else the sticky error or 5 from a failed step (the target
// undone). The state top, matrix depth and target are as before on every return.
int rider_shadow_render(DrawContext* draw, MatrixStack* stack, const RiderShadow* shadow, const ShadowRenderOps* ops,
                        int32_t mode);

// The held shadows apply with more than one roster rider, exactly one human, one view and
// the hold flag clear.
bool held_shadows_apply(uint32_t roster_count, int32_t human_count, uint32_t view_count, uint32_t hold_flag);
// An overlay frame's entry reuses the held record of its roster position when that holds
// the entry's texture, was rendered for this context with this slot and its key equals the
// entry's: the record is copied into *out and true returned.
bool held_shadow_reuse(const HeldShadows* held, uint32_t position, const TextureSlot* texture,
                       const DrawContext* context, int32_t slot, const HeldShadowKey* key, RiderShadow* out);
// One entry of a fallback frame's set as the store reads it.
struct HeldShadowEntry {
  TextureSlot** reference;  // moved out (cleared) when stored
  const RiderShadow* shadow;
  const HeldShadowKey* key;
};
// After the last view of a fallback frame: entries from position 0 (PreRace) or 1
// (Countdown) on that hold a reference move it with their record and key into the held
// record of their position; a reference held there before is dropped. 22 for another kind.
int held_shadows_store(HeldShadows* held, int32_t phase, const HeldShadowEntry* entries, uint32_t count);
// "NATIVE_INTRO_SHADOWS ..." or "NATIVE_COUNTDOWN_SHADOWS ..." while the time-series trace
// is on.
void held_shadows_trace(int32_t phase, uint64_t row, uint64_t serial, uint32_t riders, uint32_t reused);
