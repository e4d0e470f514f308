// The nearby actor cache of a rider: the world objects, terrain patches and world parts
// near it, taken from the world's octree with the rider's bounds as the query box. Rider
// collision queries and lighting read the cache instead of the world. It is refreshed
// every third tick (or when the world changed), activated for a physics step by borrowing
// its objects so that none is destroyed while the step runs, and synchronised at the end
// of the step, when the borrows are exchanged for references on the objects' lifetime
// tokens. Engine thread only; fixed arrays, no allocation.
#pragma once

#include <stdint.h>

struct LifetimeToken;
struct Rider;
struct WorldObject;
struct WorldOctree;

enum : uint32_t {
  NEARBY_ACTORS = 64,
  NEARBY_PATCHES = 64,
  NEARBY_PARTS = 512,
  NEARBY_PART_LIGHT = 6,
  NEARBY_LEVEL_STOP = 11,
};

// The world's dynamic object index the caches attach to.
struct NearbyWorld {
  int32_t revision;  // changed whenever the index changes (see nearby_world_revision)
  uint32_t pad;
  uint64_t attached;  // caches attached; UINT64_MAX is full
  const WorldOctree* octree;
};

struct NearbyActorCache {
  NearbyWorld* world;  // null while detached
  int32_t revision;    // the world's at the last refresh
  WorldObject* actors[NEARBY_ACTORS];
  int32_t actor_count;  // -1 after attach, else 0..64
  void* patches[NEARBY_PATCHES];
  int32_t patch_count;
  void* parts[NEARBY_PARTS];
  int32_t part_count;
  LifetimeToken* object_tokens[NEARBY_ACTORS];  // held while the actor is not borrowed
  LifetimeToken* actor_tokens[NEARBY_ACTORS];
  uint8_t borrowed[NEARBY_ACTORS];
  uint32_t active;  // every actor borrowed for a physics step
  uint32_t strict;  // the revision must not move while active
};

// The index's revision as the caches compare it: the world's own revision moved on by the
// octree's change count, which its owners raise before each removal (the world parts of
// list 2 among them), so that no cache keeps counting on a part gone from the tree.
int32_t nearby_world_revision(const NearbyWorld* world);

// The rider's own cache (kept in the rider record).
NearbyActorCache* rider_nearby_cache(Rider* rider);

// 22 null; 16 attached; 132 when the world's count is full.
int nearby_cache_attach(NearbyActorCache* cache, NearbyWorld* world);
void nearby_cache_release(NearbyActorCache* cache);
// Bounds: minimum x, y, z, w, maximum x, y, z, w. 132 with the overflow line when the box
// selects more than the cache holds (the content stays); 129 with the unbacked line for an
// actor without a geometry source; 16 when a borrow, hold or reference is refused; 16385
// for a strict cache whose world moved. A refused refresh gives back what it took.
int nearby_cache_refresh(NearbyActorCache* cache, const float bounds[8]);
// The preframe's update: refreshes when the world moved or a cached object is gone, then
// borrows every actor.
int nearby_cache_activate(NearbyActorCache* cache, const void* table, const float bounds[8], int32_t* out_refreshed);
// For a physics step that continues within the same tick: refresh, activate, strict.
int nearby_cache_update_continuing(NearbyActorCache* cache, const void* table, const float bounds[8]);
// The end of a step: borrowed actors that still resolve exchange the borrow for tokens.
int nearby_cache_sync(NearbyActorCache* cache, const void* table);
int nearby_cache_check(const NearbyActorCache* cache);
int nearby_cache_holds_object(const NearbyActorCache* cache, const WorldObject* object);
int nearby_cache_light_rider(const NearbyActorCache* cache, const void* bone, void* lighting);

// 1 when the boxes overlap (touching ones do; a NaN never does).
int nearby_box_overlap(const float box[8], const float query[8]);

// Prints the counts of the overflow and unbacked lines the caps dropped (once each, then
// cleared); the physics stage calls it when it stops.
void nearby_cache_suppressed_report(void);
