// The curve parts that world objects and actors add to a rider's nearby cache: an
// object's own curve (cache kind 2) and an actor's curve (kind 3), each a chain of cubic
// segments between its curve points with a table word per segment (its upper 16 bits the
// surface word, all ones for none). The rider's curve search reaches them through the
// contact neighbours with its running best and found flag. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/contact/curve_search.h"

struct WorldObject;

struct CurveChain {
  uint8_t busy;  // the owner is rebuilding it
  int32_t mask;  // CURVE_MASK_*
  uint32_t point_count;
  const SplineSegment* segments;  // point_count - 1
  const uint32_t* segment_index;  // per segment, into table
  const uint32_t* table;
  uint32_t table_count;
};

// Like every cache part both start with their octree link and kind, aligned as the curve
// parts are (the cache reads a part's kind before it knows which it is).
struct alignas(16) ActorCurvePart {
  OctreeLink link;
  int32_t kind;  // NEARBY_PART_ACTOR_CURVE
  WorldObject* object;
  CurveChain curve;
};
struct alignas(16) ObjectCurvePart {
  OctreeLink link;
  int32_t kind;  // NEARBY_PART_OBJECT_CURVE
  WorldObject* object;
  const ObjectCurvePart* own;  // the object's curve part: this one
  CurveChain curve;
};

// 16 while the part is busy; 0 (skipped) when its mask shares no bit with mask or it has
// fewer than 2 points; 120 without its segments or table, or for a table index out of
// range. A taken segment fills the contact: zero velocities, kind RAIL_CONTACT_CURVE, the
// surface word, the object, no curve record, the table word and the segment index.
int actor_curve_closest(const ActorCurvePart* part, const float position[4], int32_t mask, float* best,
                        int32_t* found, RailContact* contact);
// 22 for bad arguments, 129 for a part that is not its object's own; else as above.
int object_curve_closest(const ObjectCurvePart* part, const float position[4], int32_t mask, float* best,
                         int32_t* found, RailContact* contact);
