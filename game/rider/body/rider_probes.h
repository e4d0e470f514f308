// The rider's questions to the course surface: does a sphere set touch it now, and where
// does a moving segment first meet it. Each probe builds one collision query on the stack
// over the player world's sample cache, gathers over the course octree and reduces the hits
// to one with the nearest pick. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/collision/terrain_sample_cache.h"
#include "game/world/types/collision_types.h"

struct WorldHolder;

// The gameplay context's player-world record: the holder it borrows and the terrain
// sample cache every probe of the course shares.
struct PlayerWorld {
  WorldHolder* holder;
  TerrainSampleCache cache;
};

// Bound to a holder that is open and not closing, with its render settings and the
// sample cache: what every probe needs.
int player_world_ready(const PlayerWorld* world);

// Every field of the segment from start to end: box, midpoint, reference value and
// surface mode (0 coarse, 1 fine, 2 fine refined). 22 for a null pointer.
int motion_segment_init(MotionSegment* segment, const float start[4], const float end[4], float reference,
                        uint32_t surface_mode);

// Capacity 64, mode 2; the shallowest contact wins. *found 1 or 0.
int player_world_spheres_probe(PlayerWorld* world, CollisionSpheres* spheres, const float sphere_reference[4],
                               CollisionHit* out, int* found);
// One sphere of that centre and radius: capacity 128, mode 2, both reference vectors the
// zero vector; the shallowest contact wins. *found 1 or 0.
int player_world_sphere_probe(PlayerWorld* world, const float centre[4], float radius, CollisionHit* out,
                              int* found);
// Capacity 64, mode 2; the pick aims at the segment's reference value. *t the hit's
// parameter, or -1.0 when nothing was hit. The link (or null) remembers the terrain cell.
int player_world_segment_probe_linked(PlayerWorld* world, MotionSegment* segment, CollisionHit* out, float* t,
                                      PatchCellLink* link);
int player_world_segment_probe(PlayerWorld* world, MotionSegment* segment, CollisionHit* out, float* t);
// Capacity 128, mode 1: no terrain, only parts without a surface id, and path boxes.
int player_world_segment_probe_plain(PlayerWorld* world, MotionSegment* segment, CollisionHit* out, float* t);
