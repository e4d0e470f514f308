// The board trail record as the scene draws it: six streams of 64 points in a counted
// block the snapshots outlive, the per-point bytes and cut points the rider's update keeps,
// and the two rules that update asks each step (is the trail laid, is a point due). The
// arrays are made, reset and freed by scene drawing (scene/rider/rider_trail_draw.h).
// Engine thread only; the block's count is atomic because drawn copies are released by the
// renderer's retirement.
#pragma once

#include <stdint.h>

struct AnimDirectory;
struct AnimPlayer;

enum : uint32_t {
  RIDER_TRAIL_STREAMS = 6,
  RIDER_TRAIL_POINTS = 64,
  RIDER_TRAIL_VERTICES = RIDER_TRAIL_STREAMS * RIDER_TRAIL_POINTS,
  RIDER_TRAIL_CUTS = 48,
  RIDER_TRAIL_STRIP_INDICES = 132,
  RIDER_TRAIL_BAND_INDICES = 910,
  RIDER_TRAIL_CAP_INDICES = 294,
  RIDER_TRAIL_POSITION_BYTES = RIDER_TRAIL_VERTICES * 12,
  RIDER_TRAIL_COLOUR_BYTES = RIDER_TRAIL_VERTICES * 4,
  RIDER_TRAIL_UV_BYTES = RIDER_TRAIL_VERTICES * 4,
  RIDER_TRAIL_UV_ONE = 32767,
};

typedef float RiderTrailPositions[RIDER_TRAIL_POINTS][3];
typedef uint32_t RiderTrailColours[RIDER_TRAIL_POINTS];  // alpha in the top byte
typedef int16_t RiderTrailUv[RIDER_TRAIL_POINTS][2];     // u, v of 0..32767

// Owns the nine arrays; count starts at 1, the last release frees them and the block.
struct TrailBlock {
  int64_t count;
  RiderTrailPositions* positions;  // [stream][point]
  RiderTrailColours* colours;
  RiderTrailUv* uv;
  uint16_t* strips[2];
  uint16_t* bands[2];
  uint16_t* caps[2];
};

struct RiderTrail {
  TrailBlock* block;
  RiderTrailPositions* positions;  // vertex = stream x 64 + point
  RiderTrailColours* colours;
  RiderTrailUv* uv;
  uint16_t* strips[2];  // RIDER_TRAIL_STRIP_INDICES each
  uint16_t* bands[2];   // RIDER_TRAIL_BAND_INDICES each
  uint16_t* caps[2];    // RIDER_TRAIL_CAP_INDICES each
  uint8_t point_flags[RIDER_TRAIL_STREAMS][RIDER_TRAIL_POINTS];  // 1 at creation
  uint8_t point_marks[RIDER_TRAIL_STREAMS][RIDER_TRAIL_POINTS];  // 15 at creation
  int16_t cuts[RIDER_TRAIL_CUTS];  // point indices, -1 none
  int32_t cut_cursor;              // modulo 48
  int32_t strip_buffer;            // 0 or 1
  int32_t count;                   // 0..64
  int32_t head;                    // 0..63, the newest point
  int32_t state;                   // 0, 1 or 2; 2 after reset
  int32_t hold;                    // steps before the next point may be taken
  uint64_t spare;
  float last_point[4];
  float last_direction[4];
  float last_side[4];
  float scale[2];
  float factor;
  float lift;  // the rider's update's own: lift over the ground for this factor
};

// What the factor rule reads of the rider, each by pointer (null: 22).
struct RiderTrailFactorInputs {
  const int32_t* mode;
  const int32_t* mode2_lift;  // the mode-2 lift flag
  const int32_t* surface_kind;
  const uint8_t* scripted;
  const uint8_t* hidden;
  const uint8_t* script_trail;
  const uint8_t* trail_allowed;
  const AnimPlayer* player;     // null: no layer of kind 22
  const AnimDirectory* clips;   // the clip records the layer's kind indexes
  const float* factor_words[4];  // surface kinds 0/5/6/12, 1, 2/13, 3
};

enum : int32_t { RIDER_TRAIL_CLIP_LAYER = 2, RIDER_TRAIL_CLIP_KIND = 22 };

// Whether the trail is laid: *active 1 with the factor stored, or 0. 0; 22 for null
// arguments or a null chosen factor word; 120 when the current clip of kind 22 is missing.
int rider_trail_factor_select(RiderTrail* trail, const RiderTrailFactorInputs* in, int* active);
// 1 when a new point is due (the position stored as the last point), else 0; a null trail
// or position gives 0.
int rider_trail_point_due(RiderTrail* trail, const float position[4], int scripted, int hidden, int script_trail,
                          float direction_cosine);
