// The board trail's arrays, index lists, fade and drawing: the rider's trail record
// (game/rider/effects/rider_trail.h) made, reset and freed, the counted copy that is drawn,
// and the five meshes a trail draws as. Engine thread only; snapshot and block counts are
// atomic because the command list releases its items on the renderer's retirement.
#pragma once

#include <stdint.h>

#include "game/rider/effects/rider_trail.h"

struct DrawContext;
struct DrawCommandList;
struct RenderStateRecord;
struct RiderTrailParams;

enum : int32_t { TRAIL_FADE_REFUSED = 2147483647, TRAIL_PASSES = 5 };

// Built once per view by the trail stage.
struct TrailSettings {
  int32_t trail_word;   // non-zero: no trails
  int32_t fade_length;  // TRAIL_FADE_REFUSED refused with 22
  int32_t tail_trim;
  float emission;       // the third strip pass's
  int16_t texture_slot;
};
// From the trail tuning record (fade length, tail trim, emission value): 0; 22 for null.
int trail_settings_build(TrailSettings* out, int32_t trail_word, const RiderTrailParams* tuning,
                         int16_t texture_slot);

struct TrailLists {
  const uint16_t* strip;
  const uint16_t* band;
  const uint16_t* cap;
  uint32_t strip_count;
  uint32_t band_count;
  uint32_t cap_count;
};

struct TrailSnapshot {
  int64_t count;
  RiderTrailPositions positions[RIDER_TRAIL_STREAMS];
  RiderTrailColours colours[RIDER_TRAIL_STREAMS];
  RiderTrailUv uv[RIDER_TRAIL_STREAMS];
  uint16_t strip[RIDER_TRAIL_STRIP_INDICES];
  uint16_t band[RIDER_TRAIL_BAND_INDICES];
  uint16_t cap[RIDER_TRAIL_CAP_INDICES];
  const uint16_t* strip_list;
  const uint16_t* band_list;
  const uint16_t* cap_list;
  uint32_t strip_count;
  uint32_t band_count;
  uint32_t cap_count;
  float emission;
  int32_t texture_slot;
};

// 22 for null arguments or a record that has arrays, 12 when an allocation fails (nothing
// kept); then the point flags 1, the marks 15, no cut points, and a reset.
int rider_trail_create(RiderTrail* trail, const float u[3], const float last_point[4], const float direction[4]);
// 22 for a null record, streams or argument.
int rider_trail_reset(RiderTrail* trail, const float u[3], const float last_point[4], const float direction[4]);
// Clears the record and drops its block reference (null: nothing).
void rider_trail_free(RiderTrail* trail);
void rider_trail_block_release(TrailBlock* block);
// The six u values of one point: 22 out of range or null.
int rider_trail_point_set_u(RiderTrail* trail, uint32_t point, const float u[3]);
bool rider_trail_is_bound(const RiderTrail* trail);

// The tail's alpha ramp over n points from the slot after the head (n <= 0 or the refused
// length: nothing).
void trail_alpha_ramp(RiderTrailColours* colours, int32_t head, int32_t fade_length);
void rider_trail_fade_apply(RiderTrail* trail, int32_t fade_length);
// The three lists into the given buffers: 22 for a head outside 0..63, a count outside
// 2..64 or null; 34 for a cut point above 63.
int trail_strip_indices_build(int32_t head, int32_t count, int32_t tail_trim, const int16_t cuts[RIDER_TRAIL_CUTS],
                              uint16_t* strip, uint16_t* band, uint16_t* cap, TrailLists* out);
// The same into the trail's current strip buffer.
int rider_trail_strips_build(RiderTrail* trail, int32_t tail_trim, TrailLists* out);

// 0 with *out a counted copy, or 0 with *out null when there is nothing to draw; 22 for an
// unbound record, a refused fade length or a strip buffer other than 0 and 1; 12.
int rider_trail_snapshot(const RiderTrail* trail, const TrailSettings* settings, TrailSnapshot** out);
void trail_snapshot_retain(TrailSnapshot* snapshot);
// Drops one reference; the last frees it.
void trail_snapshot_release(TrailSnapshot* snapshot);
// The live trail stage: fade in place, lists in the current buffer, one snapshot drawn.
int rider_trail_stage_draw(RiderTrail* trail, DrawContext* context, DrawCommandList* list,
                           const TrailSettings* settings);
// The stage's steps before the draw, into *out (nothing drawn: counts 0).
int rider_trail_strips_current(RiderTrail* trail, DrawContext* context, const TrailSettings* settings,
                               TrailLists* out);

// The render state of each pass from the state it starts from: passes 1 and 4 from the
// current record, 2, 3 and 5 from the one before.
void trail_pass_state(uint32_t pass, const RenderStateRecord* from, int16_t texture_slot, RenderStateRecord* out);
// 0 for a null snapshot; 28 when the render-state stack is full; 22 for counts out of
// range; else the first failing mesh's code.
int trail_snapshot_draw(TrailSnapshot* snapshot, DrawContext* context, DrawCommandList* list);
// One indexed mesh over the snapshot's streams: 22 for 0 indices, 12 when the item cannot
// be made or recorded (nothing kept), 5 on the sticky error.
int trail_mesh_emit(TrailSnapshot* snapshot, DrawContext* context, DrawCommandList* list,
                    const RenderStateRecord* state, const uint16_t* indices, uint32_t count, float emission);
// The live mesh items (made and not yet released by the command list).
int64_t trail_mesh_items_live(void);
// The live snapshots (made and not yet freed by their last release).
int64_t trail_snapshots_live(void);
