// Authored part animation: per model part a set of cubic channels evaluated at an
// animation time into a position and three rotations, their rates, the part's local
// matrix, and the world matrices of a whole part hierarchy. Engine thread only.
#pragma once

#include <stdint.h>

enum : uint32_t {
  CURVE_CHANNELS = 16,
  CURVE_DEGREES_BITS = 0x3C8EFA35,  // 0.0174532924
};

// The value at time x is ((a x + b) x + c) x + d over [t0, t1), x absolute.
struct CurveSegment {
  float a, b, c, d;
  float t0, t1;
};

struct CurveChannel {
  const CurveSegment* segments;
  uint64_t count;
};

// Channels 0..2 position, 3..5 rotation in degrees about x, y and z, 6..15 further
// channels; the channels are stored in the order of the mask's set bits.
struct PartAnimation {
  float defaults[6];
  uint32_t mask;
  const CurveChannel* channels;
  uint64_t channel_count;
};

struct PartCurveSet {
  const PartAnimation* animation;
  uint32_t cursors[CURVE_CHANNELS];
  float values[CURVE_CHANNELS];
  float matrix[16];
  uint32_t valid;
};
static_assert(sizeof(PartCurveSet) == 208, "part curve set");

// One part of a prop's model: its animation, or its static local matrix, and its parent
// (negative for the base).
struct PropModelPart {
  const PartAnimation* animation;
  const float* local;
  int32_t parent;
};

struct PropModel {
  const PropModelPart* parts;
  int32_t part_count;
  uint32_t capacity;
};

int curve_set_init(PartCurveSet* set, const PartAnimation* animation);
int curve_set_eval(PartCurveSet* set, float time);
// Linear rate (r0, r1, r2, 0) and angular rate (-r3, -r4, -r5, 0) in degrees per unit time.
int curve_set_rates(PartCurveSet* set, float time, float linear[4], float angular[4]);
int curve_set_matrix(PartCurveSet* set, float time, float out[16]);

// The world matrix of every part: local x parent, the base for a root; the translation of
// each local matrix scaled by scale. overrides (one 4 x 4 per part, may be null) multiply
// the animated parts' local matrices.
int prop_part_transforms(const PropModel* model, PartCurveSet* sets, float time, float scale, const float base[16],
                         float* out, int32_t count, const float* overrides);
int prop_part_transforms_plain(const PropModel* model, PartCurveSet* sets, float time, float scale,
                               const float base[16], float* out, int32_t count);
