// The actor inventories of the module snapshot: one record per actor of bucket 1, by class
// through the class writers, and the handle list of bucket 8's markers. A restore parses
// the records by their sizes, so a bucket is checked whole before its first byte is
// written: a partial record set would recreate the wrong actors. Engine thread only.
#pragma once

#include <stdint.h>

struct ActorRegistry;
struct GameplayContext;
struct SimRegistryLookup;
struct SnapshotStream;

enum : uint32_t {
  ACTOR_INVENTORY_HEADER_SIZE = 8,  // the count and a zero word
  ACTOR_INVENTORY_LINES_MAX = 32,   // census lines per failure, then the END line
  ACTOR_INVENTORY_COUNT_MAX = 0x80000000u,
};

// The record of one bucket (the module snapshot writes bucket 1). 22 for a missing
// argument, a bucket above 8, a closed registry or an actor that is not this bucket's,
// is retiring or is not yet active; 16 while the registry is in replay mode and the grid
// does not hold this stream, or while the bucket or the registry is changing; the class
// check's first code, after the census lines; 132 over 0x80000000 actors; else the
// first failing class writer's code (the stream then holds a partial record). *count is
// the records written.
int actor_inventory_write(ActorRegistry* registry, uint32_t bucket, SnapshotStream* stream, uint32_t* count);
// Bucket 8: the count, a zero word and the world handle of each marker's object. 22 and
// 16 as above and for an unbound actor; 129 for an actor that is not a marker; 120 for an
// object no table names.
int actor_inventory_write_bucket8(ActorRegistry* registry, SnapshotStream* stream, uint32_t* count);

// The module snapshot's two actor stages find the gameplay's registry through this lookup
// (kept by pointer; null: the stages answer 129).
void actor_inventory_registry_lookup_install(const SimRegistryLookup* lookup);
// The module snapshot's bucket-1 and bucket-8 stages over that lookup's registry.
int module_snapshot_bucket1_stage(void* context, GameplayContext* gameplay, SnapshotStream* stream);
int module_snapshot_bucket8_stage(void* context, GameplayContext* gameplay, SnapshotStream* stream);
