// The closest point of the rails, ledges and edges near a rider: cubic curve segments held
// as curve parts of the rider's nearby actor cache, or carried by world objects and actors
// (their own searches, reached through the contact neighbours, call spline_closest_point
// with the same running best). A search keeps the first candidate whatever its distance
// and later ones only when strictly closer, so ties go to cache order. Engine thread.
#pragma once

#include <stdint.h>

#include "gfx/world/world_octree.h"

struct NearbyActorCache;
struct WorldConstants;
struct WorldObject;

enum : int32_t {
  NEARBY_PART_CURVE = 1,
  NEARBY_PART_OBJECT_CURVE = 2,
  NEARBY_PART_ACTOR_CURVE = 3,
  CURVE_MASK_RAIL = 1,
  CURVE_MASK_EDGE = 2,
  RAIL_CONTACT_CURVE = 2,
  CURVE_GOLDEN_PASSES = 24,
};

// P(t) = c[0] t^3 + c[1] t^2 + c[2] t + c[3], t in [0, 1].
struct SplineSegment {
  alignas(16) float c[4][4];
};

struct CurveRecord {
  int32_t id;
  uint8_t flags;  // bit 2: read by the rail grind
  uint8_t pad[3];
  int32_t surface;
  int32_t mask;  // CURVE_MASK_*
};

// A cache part of kind 1; like every cache part it starts with its octree link.
struct NearbyCurvePart {
  OctreeLink link;
  int32_t kind;
  float box_min[3];
  float box_max[3];
  const CurveRecord* curve;
  SplineSegment segment;
};

struct RailContact {
  float point[4];
  float tangent[4];  // unit, toward increasing t
  float velocity[4];
  float velocity2[4];
  int32_t kind;
  int32_t surface;
  WorldObject* object;
  const CurveRecord* curve;
  int32_t segment_word;
  int32_t segment;
  float t;
};

void spline_eval(const SplineSegment* segment, float t, float out[4]);
void spline_tangent_eval(const SplineSegment* segment, float t, float out[4]);
// The closest point of one segment; *taken 1 when it became the best so far (point,
// tangent and t written). three and half: the constant vectors of the normalise step.
int spline_closest_point(const SplineSegment* segment, const float position[4], const float three[4],
                         const float half[4], float* best, int32_t* found, RailContact* contact, int32_t* taken);
// One kind-1 part: skipped when its box misses the query box.
int curve_part_closest(const NearbyCurvePart* part, const float box_min[4], const float box_max[4],
                       const float position[4], const float three[4], const float half[4], const float zero[4],
                       float* best, int32_t* found, RailContact* contact);
// The closest curve point within position +- half_size whose curve shares a bit of mask.
int nearby_curve_find(const NearbyActorCache* cache, const WorldConstants* settings, const float position[4],
                      float half_size, int32_t mask, RailContact* contact, int32_t* found);

// The evaluations spline_closest_point made on this thread since the last reset (the
// benchmarks and tests count the cost of a search with it).
uint64_t spline_eval_count(void);
void spline_eval_count_reset(void);

struct ChainRailOps;
// The chains' rail search entry this library builds: closest_point.
void chain_rail_closest_fill(ChainRailOps* ops);
