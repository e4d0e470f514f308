// The riders of one display frame drawn from prepared entries: per rider the sampled pose
// and the draw state taken from the snapshot frame of the sampled row, drawn view by view
// through the same stages as the live draw. A set that no longer matches the world (a view
// moved, a rider left the roster, a model changed) is refused with 16385; from the model
// stage on the first failure latches and later views of the frame return it. Engine
// thread only.
#pragma once

#include <stdint.h>

#include "scene/camera/camera_view_history.h"
#include "scene/rider/rider_snapshots.h"

struct CameraViewSet;
struct PoseBuffer;
struct TextureSlot;
struct RiderPoseFrameSource;

// What the sampling (or the rider's current state) gives of a rider.
struct RiderDrawHeader {
  float position[4];
  float orientation[4];
  float up[3];
  float box_centre[3];
  float box_half[3];
  float sphere[4];  // occlusion sphere: centre, radius
  float box2_centre[3];
  float box2_half[3];
  uint32_t valid;
  uint32_t second_box;
};

struct RiderDrawEntry {
  RiderDrawHeader header;
  TrailSnapshot* trail;  // counted
  RiderWakeSnapshot wake;
  RiderEffectsCopy effects;
  RiderPulseSnapshot pulse;  // the base at the sampled head bone
  RiderDrawRider* rider;
  ModelHandle* model;  // retained
  PoseBuffer* pose;    // retained: the sampled pose
  uint64_t generation;
  uint32_t second_box;
};

enum : uint32_t {
  RIDER_SET_SOURCE_OVERLAY = 0,
  RIDER_SET_SOURCE_FALLBACK = 1,
};

struct RiderDrawSet {
  CameraViewSnapshot camera;     // the sampled views
  CameraViewSnapshot reference;  // the views the set was built against
  const void* owner;             // the gameplay
  DrawContext* context;
  uint64_t row;
  uint64_t pair_time;
  uint64_t step;
  uint64_t pair_steps[2];  // the older and the newer pose snapshot's steps
  float alpha;
  uint32_t drawn_mask;
  uint32_t source;
  uint32_t current_state;
  uint32_t event_state;  // a current-state set's event state (0, 3 or 6)
  uint32_t cycle;
  int32_t latched;
  // The sampled set's keys: the newer pose snapshot's epoch, the pose epoch key's step
  // rate, the clock sample's slot, the rate words, and the snapshot set that the last view
  // records the draw in (null for a set built from the current state).
  const void* epoch;
  uint64_t epoch_count;
  uint32_t step_rate;
  uint64_t clock_slot;
  uint64_t clock_wake;  // the clock sample's wake time: the next scene wake after the last view
  uint32_t rate_a, rate_b;
  uint32_t pose_word;  // the step word every rider's pose pair carries
  RiderSnapshotSet* snapshots;
  // Each rider's shadow as the set rendered it in its first view, and the set's reference
  // on its texture; the later views project the same record.
  TextureSlot* shadow_textures[RIDER_DRAW_MAX];
  RiderShadow shadows[RIDER_DRAW_MAX];
  // The intro's (3) or countdown's (4) held-shadow phase of the set, 0 for none; the keys
  // of its entries (kind 0: not kept) and how many shadows an overlay set reused.
  int32_t shadow_phase;
  HeldShadowKey shadow_keys[RIDER_DRAW_MAX];
  uint32_t shadows_reused;
  uint32_t count;
  RiderDrawEntry entries[RIDER_DRAW_MAX];
};

// What the effect draw of a view reads of a sampled set.
struct RiderDrawTiming {
  const void* epoch;
  uint64_t epoch_count;
  uint64_t step;
  uint32_t step_rate;
  uint64_t lag;  // the step minus the older pose snapshot's step
  float alpha;
};
// 0 with the record; 2 for a set built from the current state, a step rate of 0 or a lag
// that is not positive; 22 null.
int rider_draw_set_timing_get(const RiderDrawSet* set, RiderDrawTiming* out);

typedef int (*RiderSetModelDraw)(DrawContext* context, ModelHandle* model, PoseBuffer* pose,
                                 const float environment[40], uint32_t model_word, int32_t level, uint8_t first_flag,
                                 uint8_t second_flag);

// The shadow texture of a prepared record with the entry's sampled pose, in the rider's mode.
typedef int (*RiderSetShadowRender)(DrawContext* context, const RiderShadow* shadow, ModelHandle* model,
                                    PoseBuffer* pose, int32_t mode);
// The model's shadow pass over the renderer's target commands and matrix stack: 120 unless
// the context is its renderer's own with a matrix stack, or without a model.
int rider_set_shadow_render(DrawContext* context, const RiderShadow* shadow, ModelHandle* model, PoseBuffer* pose,
                            int32_t mode);

// One view's draw of a set.
struct RiderDrawSetView {
  const CameraViewSet* views;
  const RiderRosterSource* roster;
  RiderDrawFrame* frame;  // context, view index, clip matrix, occluders, model word, effect base
  uint32_t cycle;         // the draw context's cycle stamp
  RiderSetModelDraw model_draw;  // null: rider_model_draw_lit
  // The gameplay and its session as they stand at the draw: the thread, busy, hold and
  // schedule checks read it, the last view writes the shown step and the scene wake.
  const RiderPoseFrameSource* source;
  RiderSetShadowRender shadow_render;  // null: rider_set_shadow_render
  // Every rider of the session, for a fallback frame's hide stamps.
  RiderDrawRider* const* session_riders;
  int32_t session_count;
};

// 22 for an index beyond the set; 16385 unless the rider still has the entry's model,
// state 7, no reset or error, the same second-box flag and generation.
int rider_draw_set_entry_check(const RiderDrawSet* set, uint32_t index, const RiderDrawRider* rider);
// Fills entry `index` (rider, model, pose, generation and flag already set) from the
// rider's snapshot entry: 16385 for another rider, model, generation or flag; 120 for a
// pulse whose head bone is outside the pose.
int rider_draw_set_entry_fill(RiderDrawSet* set, uint32_t index, const RiderSnapshotEntry* snapshot);
// Draws the frame's current view: 0; 22; 1 off the owner thread; the latched error; 16 for
// a busy gameplay, a sampled set without a prepared packet or under a draw hold, an
// overlay set without the held draw, a held set whose holds are gone, a view out of range
// or out of order; 120 for another or a failed context; 16385 (one line, not latched) for
// the layout, schedule, cycle, camera and roster checks and a held event whose state or
// phase moved on; a per-rider stage failure (one line; from the model stage on latched).
// A visible rider is lit (the frame's light table and lighting steps), gets its detail
// level and draw flags, and its shadow record is prepared from its own (120 unless it is
// this context's with a slot 0..2047 and nothing pending) over the sampled pose's bones
// with the sampled up axis as the light. The set renders each rider's shadow once, in the
// first view that shows it, and projects the held record in every view; the last view and
// a latched failure release the set's shadow textures. A fallback set writes the visible
// flag, and for visible riders the light environment, detail level, far flag and (when
// the rider has none prepared) the shadow record, into the roster riders; it also updates
// the session's hide stamps, prints the intro trace after visibility and runs the live
// trails' fade and lists (34 for a missing selector table or a trail choice above 80)
// before the entries' trails draw.
// In the intro and the countdown (one view, one human among several riders, no hold) each
// keyed entry's shadow goes to the gameplay's held records after a fallback set's last
// view; an overlay set reuses a held record whose key, context, slot and texture match
// instead of rendering, and its last view prints the shadows trace.
int rider_draw_set_draw(RiderDrawSet* set, const RiderDrawSetView* view);
// Releases every entry's trail, pose and model and the set, and clears the slot.
void rider_draw_set_free(RiderDrawSet** slot);

// "PLAYER_SAMPLE_FAILURE ..." (at most 32 lines a stage word); returns error.
int rider_sample_failure_report(const RiderDrawSet* set, const char* stage, int error, uint32_t view, int32_t rider,
                                int32_t pass);
// The count lines of the capped records, once at module close.
void rider_sample_failures_close(void);
