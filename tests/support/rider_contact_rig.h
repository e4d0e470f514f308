// Fixtures of the rider's curve, impact and path queries: cubic segments (a line, a
// quarter arc, a curve whose coarse chord degenerates), a hand-filled nearby cache of
// curve parts and objects that passes the cache check, course paths of straight
// segments with fork markers, and a double of the contact neighbours that records every
// call in order and answers what the test scripts.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "game/actors/controller.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/contact/curve_search.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/contact/world_impacts.h"
#include "game/rider/contact/rider_contact.h"
#include "game/world/types/course_path_types.h"

// P(t) = a + (b - a) t.
SplineSegment curve_line(const float a[3], const float b[3]);
// A quarter circle of the radius about the centre in the xy plane, from +x to +y, as a
// cubic.
SplineSegment curve_quarter_arc(const float centre[3], float radius);
// x(t) = 1600 (t - 0.5)(t - 0.75), y(t) = 6400 t (t - 0.5)(t - 0.75): the coarse points
// at 0.5 and 0.75 are both the origin, so the chord between them has no length.
SplineSegment curve_degenerate_chord(void);

WorldConstants contact_constants(void);

// A cache the searches accept: attached to its own world, active, with no actors until
// the test adds objects. Parts are curve-part records whose kind the rig's world table
// reports; the table's handle of an object is its draw key.
struct ContactCacheRig {
  NearbyWorld world = {};
  std::unique_ptr<NearbyActorCache> own;
  NearbyActorCache* cache;  // its own, or the one handed in (a rider's)
  std::vector<std::unique_ptr<NearbyCurvePart>> parts;
  std::vector<std::unique_ptr<CurveRecord>> records;
  RiderWorldOps ops = {};
  const RiderWorldOps* before = nullptr;

  explicit ContactCacheRig(NearbyActorCache* target = nullptr);
  ~ContactCacheRig();
  ContactCacheRig(const ContactCacheRig&) = delete;
  ContactCacheRig& operator=(const ContactCacheRig&) = delete;

  // A curve part with its box around the segment's five coarse points grown by margin.
  NearbyCurvePart* curve(const SplineSegment& segment, int32_t mask, int32_t id, int32_t surface = 0,
                         float margin = 10.0f);
  NearbyCurvePart* other(int32_t kind);
  void object(WorldObject* object);
  // 512 parts: 50 rail curves spread along x every 1000 units at y = 0, the rest lights
  // and other kinds between them.
  void fill_course(void);
};

// Records "name" for every call; each entry answers its scripted code.
struct ContactNeighboursDouble {
  RiderContactNeighbours ops = {};
  const RiderContactNeighbours* before = nullptr;
  std::vector<std::string> log;
  std::map<std::string, int> rc;
  // Controller path slots.
  uint8_t computer = 0;
  std::map<const CoursePath*, float> speed_targets;
  std::vector<const CoursePath*> near;
  std::vector<std::vector<float>> near_points;  // where each paths_near looked
  // The step's links.
  WorldConstants constants = {};
  RiderCollisionWorld collision = {};
  float reference[4] = {0, 0, 0, 0};
  const float* rail_tangent = nullptr;
  float steps_per_second = 60.0f;
  // Materials by object and surface index; a missing one answers 120.
  std::map<std::pair<const WorldObject*, int32_t>, SurfaceMaterial> materials;
  float bone_position[4] = {0, 0, 0, 1};
  float bone_orientation[4] = {0, 0, 0, 1};
  int32_t bone_count = 16;
  int32_t can_grab = 0;
  // What the calls were handed.
  std::vector<CollisionHit> responses;
  std::vector<RiderContactResponse> reactions;
  std::vector<int32_t> reaction_ids;
  std::vector<std::vector<float>> translations;
  std::vector<float> push_distances;
  std::vector<std::pair<const WorldObject*, int32_t>> sounds;

  ContactNeighboursDouble();
  ~ContactNeighboursDouble();
  ContactNeighboursDouble(const ContactNeighboursDouble&) = delete;
  ContactNeighboursDouble& operator=(const ContactNeighboursDouble&) = delete;
  int answer(const char* name);
};

// A course path of straight segments from start; markers {kind, start, end}.
struct PathRig {
  CoursePath path = {};
  std::vector<CoursePathSegment> segments;
  std::vector<CoursePathEvent> events;
  PathRig(const float start[3], const std::vector<std::pair<std::vector<float>, float>>& legs,
          const std::vector<CoursePathEvent>& markers = {});
  PathRig(const PathRig&) = delete;
  PathRig& operator=(const PathRig&) = delete;
};
