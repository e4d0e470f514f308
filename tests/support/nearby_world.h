// A synthetic world for the nearby actor cache and the rider contacts: an octree built node
// by node (8 roots, any levels), world objects with flags 0x20 (own box) and 0x40 (actor
// geometry), actors of kinds 0 to 11 whose geometry facts (link, record, busy, error, box)
// the test sets, terrain patches and world parts with lifetime tokens, world data blocks
// with type-3 tables, and contact receivers scripted to succeed, fail or call back. It
// installs itself as the rider world table for its lifetime.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_world.h"
#include "gfx/world/world_octree.h"

struct SynthPatch {
  OctreeLink link;  // first: the octree's entry is the patch
  float box[8];
  uint32_t holds = 0;
  bool refuse = false;
};

struct SynthPart {
  OctreeLink link;
  uint32_t kind = 0;
  LifetimeToken* token = nullptr;
};

// A world data block: its type-3 table of entries of 16 bytes.
struct SynthBlock {
  uint32_t type = 3;
  uint32_t entries_count = 4;
  uint8_t entries[4][16] = {};
  uint32_t holds = 0;
  bool loaded = true;
  int retain_rc = 0;
};

struct NearbyWorldBuilder {
  WorldOctree tree = {};
  NearbyWorld world = {};
  std::vector<std::unique_ptr<WorldOctreeNode>> nodes;
  std::vector<WorldObject*> objects;
  std::vector<std::unique_ptr<Actor>> actors;
  std::vector<std::unique_ptr<SynthPatch>> patches;
  std::vector<std::unique_ptr<SynthPart>> parts;
  std::map<const Actor*, NearbyActorFacts> facts;
  std::map<const WorldObject*, bool> unresolved;  // objects whose handle no longer resolves
  int registry_word = 0;                          // the registry pointer of registered actors
  // What the receivers did: one entry per delivery, and their scripted answer.
  std::vector<const WorldObject*> delivered;
  int deliver_rc = 0;
  std::function<void()> on_deliver;
  uint32_t lights_passed = 0;
  RiderWorldOps ops = {};
  const RiderWorldOps* before = nullptr;
  // The table handle the tests pass; any non-null pointer.
  const void* table() const { return this; }

  NearbyWorldBuilder();
  ~NearbyWorldBuilder();
  NearbyWorldBuilder(const NearbyWorldBuilder&) = delete;
  NearbyWorldBuilder& operator=(const NearbyWorldBuilder&) = delete;

  // A root of octant r with its cell.
  WorldOctreeNode* root(uint32_t r, int32_t level, int32_t x, int32_t y, int32_t z);
  WorldOctreeNode* child(WorldOctreeNode* node, uint32_t k);
  // An object with its own box (flags 0x20), or with another flag word.
  WorldObject* object(WorldOctreeNode* node, const float box[8], uint32_t flags = WORLD_OBJECT_COLLIDE_BOX);
  // An actor-geometry object (0x40) with a registered actor of the kind; facts start as a
  // present record with the box.
  WorldObject* actor_object(WorldOctreeNode* node, uint32_t kind, const float box[8]);
  SynthPatch* patch(WorldOctreeNode* node, const float box[8]);
  SynthPart* part(WorldOctreeNode* node, uint32_t kind = 0);
  // Retires an object as its destroy would: out of the node's list, no longer resolvable,
  // its token ended. The world's revision stays unless asked, so that only the cache's
  // own token and table checks can notice.
  void retire(WorldOctreeNode* node, WorldObject* object, bool bump_revision = false);
};

// A box around a point with a half size.
void synth_box(float out[8], float x, float y, float z, float half);
