// The rider against the world through its nearby actor cache: the nearest hit of its
// collision spheres and of a moving segment, the wall impacts of one physics step (the
// hits gathered over the cached objects, one picked, its normal bent into the rider's
// support plane, the reaction, the contact record, the push and the hit sound, then the
// course camera triggers), the bump away from rails and poles passing its hips, and the
// turn that keeps an obstacle off its forward axis. Engine thread.
#pragma once

#include <stdint.h>

#include "game/actors/physics_rate.h"
#include "game/world/types/collision_types.h"

struct ModelInstance;
struct NearbyActorCache;
struct Rider;
struct RiderStepContext;
struct SurfaceHint;
struct TerrainSampleCache;
struct WorldConstants;
struct ChainRailOps;
struct ControllerNeighbourOps;

enum : uint32_t {
  SURFACE_PUSHES = 0x1,
  SURFACE_REPORTS_CONTACTS = 0x2,
  WORLD_OBJECT_SILENT = 0x2000,
  RIDER_SUBMODE_NO_IMPACTS = 9,
  RIDER_MODE_RAIL = 4,
};

// The collision world the queries run in: the terrain sample cache and the world base
// (null: no world).
struct RiderCollisionWorld {
  TerrainSampleCache* samples;
  const void* world;
};

// One entry of a world object's material table.
struct SurfaceMaterial {
  float value;
  uint32_t word;
  uint32_t flags;  // SURFACE_*
};

// What a step context links for the impacts.
struct RiderStepWorld {
  const WorldConstants* settings;
  const RiderCollisionWorld* collision;
  const float* reference;     // the game module's reference offset
  const float* rail_tangent;  // the rail grind's tangent in mode 4, else null
  PhysicsStepRate rate;
  float steps_per_second;
};

// The nearest hit of the rider's spheres over the cached terrain patches and objects
// (mode 2); x of the pick -1 for a non-human, else twice the root radius.
int nearby_segment_nearest(const NearbyActorCache* cache, CollisionSpheres* spheres, const RiderCollisionWorld* world,
                           const float reference[4], uint32_t non_human, const float direction[4], SurfaceHint* hint,
                           CollisionHit* out, float* distance);
// Every hit of a moving segment, and the nearest of them (x the segment's reference).
int nearby_sweep_gather(const NearbyActorCache* cache, MotionSegment* segment, const RiderCollisionWorld* world,
                        SurfaceHint* hint, CollisionQuery* out);
int nearby_sweep_nearest(const NearbyActorCache* cache, MotionSegment* segment, const RiderCollisionWorld* world,
                         SurfaceHint* hint, CollisionHit* out, float* distance);

// The wall hits of the cached objects (mode 1). A failing object test prints the
// PLAYER_NEARBY_IMPACT_STOP line (capped) and returns its error.
int rider_impact_gather(const NearbyActorCache* cache, CollisionSpheres* spheres, const RiderCollisionWorld* world,
                        const float reference[4], CollisionQuery* out);
// One hit of the gather: marked, then facing, then the smaller key, then the smaller
// handle. The rider's contact id list gets the distinct handles, ended by -1.
int rider_impact_pick(Rider* rider, const CollisionQuery* gather, CollisionHit* out, float* distance,
                      int32_t* found);
int rider_world_impact_step(Rider* rider, ModelInstance* model, const RiderStepContext* context,
                            const float support[4]);
int rider_curve_bump(Rider* rider, ModelInstance* model, const RiderStepContext* context);
int rider_turn_from_obstacle(Rider* rider, const WorldConstants* settings, const CollisionHit* hit);
void quat_axis_y(const float q[4], float out[3]);

// Prints the count of impact stop lines the cap dropped (once, then cleared); the
// physics stage calls it when it stops.
void rider_impact_suppressed_report(void);

// The actors' entry this library builds: a session rider's velocity and touched objects.
void rider_touch_fill(ControllerNeighbourOps* ops);
