// Registration of a section's property records into the course world: each record claims
// one entry of its kind's pool in its row, queues the section's lease, creates the kind's
// runtime object from the payload and completes the entry with it. A failed record leaves
// its claim bound and queued in the staging record, so that the call can be repeated or the
// staging record cleared; every claim and pending count then comes back exactly once.
// Kinds whose objects belong to the renderer, actors, cameras, scope data, avalanche, light
// grid, data blocks or script modules are created through a table of operations. Engine
// thread only.
#pragma once

#include <stdint.h>

#include "game/world/course_world.h"

enum : uint32_t {
  WORLD_PROPERTY_KINDS = 27,  // 0..26; 19 and 25 are never registered
  WORLD_PATH_PENDING_MAX = UINT32_MAX,
  WORLD_SOUND_PENDING_MAX = UINT32_MAX,
};

// A malformed world record (bad kind, a path entry with items but no payload, an oversized
// or undecodable chunk).
enum : int32_t { WORLD_EMALFORMED = 130 };

// One kind's progress: idle -> claimed -> queued -> object pending -> completed (idle).
struct WorldKindStaging {
  WorldSlotClaim claim;
  void* pending;         // the object created and not completed yet
  int32_t error;         // the kind's own error word
  uint32_t counted;      // a pending count is held on the world (kinds 14 and 20)
  uint32_t sub_state;    // kind 14: 0 ask, 2 parse resumed, 3 parsed
  uint32_t neighbour;    // the pending object came from the neighbours' table
  uint32_t broken;       // the pending object failed half-built: only the clear takes it
};

struct WorldPropertyStaging {
  WorldKindStaging kinds[WORLD_PROPERTY_KINDS];
  uint32_t light_row;    // kind 15: the row and whether its payload is empty
  uint32_t light_empty;
};

// The neighbours' side: objects of kinds owned above or beside the world, and the course
// paths' runtime. Unbuilt entries answer 129.
struct WorldPropertyOps {
  void* context;
  // Creates the object of kind from the payload: 0 with *object, or with *object null and
  // *flag_only for an empty form; any other code fails the record (its claim stays bound).
  // The section release frees a kind-12 object as a heap WorldDataBlock (registered set)
  // and a kind-16 object as a heap ScriptModule.
  int (*create)(void* context, CourseWorld* world, uint32_t kind, uint32_t slot, const uint8_t* payload,
                uint64_t size, uint32_t parameter, void** object, uint32_t* flag_only);
  // Gives back an object create made that was never completed: 0, or a refusal (16).
  int (*discard)(void* context, CourseWorld* world, uint32_t kind, void* object);
  // *busy while the attached race session's path state is busy.
  int (*path_busy)(void* context, CourseWorld* world, int32_t* busy);
  // *count 1 when a kind-14 record placed with this slot word applies to the event, else 0.
  int (*path_applies)(void* context, CourseWorld* world, uint32_t slot, uint32_t* count);
  // Parses a copy of the payload into the game module's path storage (the copy stays the
  // caller's): 0 done, 11 resumed later through path_wait, another code on failure.
  int (*path_parse)(void* context, CourseWorld* world, const uint8_t* copy, uint64_t size);
  // Waits for a resumed parse: 0 done, 11 not yet, another code on failure.
  int (*path_wait)(void* context, CourseWorld* world);
};
const WorldPropertyOps* world_property_ops_unbuilt(void);
// Null restores the unbuilt entries; returns the table replaced.
const WorldPropertyOps* world_property_ops_install(const WorldPropertyOps* ops);
const WorldPropertyOps* world_property_ops(void);

// World property kind 22, the avalanche data, belongs to the avalanche above the world: its
// attach, the staging clear's detach and the release walk's op 22 go through this table.
// The unbuilt entries answer 129 (the attach as its error).
struct WorldAvalancheOps {
  void* context;
  // 1 registered (or the entry was already held: a lease was recorded), 0 not yet with
  // *error the attach's latched error (0 while the load is busy: call again). *part is the
  // kind's staging part: made here on first use and null again once registered.
  int (*attach)(void* context, CourseWorld* world, void** part, WorldSlotTable* table, WorldLeaseStack* stack,
                uint32_t slot, const uint8_t* payload, uint64_t size, int32_t* error);
  // Undoes an attach that had not completed and frees the part: 1 done (*part null), 0 not
  // yet or refused.
  int (*detach)(void* context, CourseWorld* world, void** part);
  // Op 22 for the stack's top lease (entry index of the row's pool 22): *done once the
  // entry's count and the lease are given back; the last holder retires the avalanche and
  // withdraws its data first (16 while that runs).
  int (*drop)(void* context, CourseWorld* world, WorldSlotTable* table, WorldLeaseStack* stack, uint32_t index,
              int* done);
};
const WorldAvalancheOps* world_avalanche_ops_unbuilt(void);
// Null restores the unbuilt entries; returns the table replaced.
const WorldAvalancheOps* world_avalanche_ops_install(const WorldAvalancheOps* ops);
const WorldAvalancheOps* world_avalanche_ops(void);

// 1 when registered (or when the entry was already held: the lease was recorded), 0
// otherwise with the reason in the world's first error or the kind's error word.
int course_world_register_property(CourseWorld* world, WorldPropertyStaging* staging, uint64_t section,
                                   uint8_t kind, uint32_t slot, const uint8_t* payload, uint64_t size,
                                   uint32_t parameter);
// Gives back every pending object and claim: 1 when everything went back, 0 where an
// object or undo refused (call again).
int world_staging_clear(CourseWorld* world, WorldPropertyStaging* staging);
// 1 when every kind is idle.
int world_staging_idle(const WorldPropertyStaging* staging);
// The kind's own error word, or 0 for kinds without one.
int32_t world_staging_error(const WorldPropertyStaging* staging, uint32_t kind);
