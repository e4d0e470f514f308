// The actor grid: one compact row per live actor of buckets 1 and 8, taken at a recorded
// simulation step and kept in the replay's track segments as a ZARNWT01 block (ZARNWT02
// when it also carries the ZARNAB01 block of that step's actor inventories). Playback
// compares the live registry against it to notice drift, so the codec refuses any block it
// cannot account for byte by byte: the blocks come from other players' files. Engine
// thread only.
#pragma once

#include <stdint.h>

enum : uint32_t {
  ACTOR_GRID_ROWS_MAX = 149796,
  ACTOR_GRID_NODES_MAX = 0x80000,
  ACTOR_GRID_BYTES_MAX = 8u * 1024u * 1024u,
  ACTOR_GRID_HEADER_SIZE = 64,
  ACTOR_GRID_EMPTY_SIZE = 68,  // header and trailer
  ACTOR_GRID_ROW_SIZE = 20,    // the fixed part of an encoded row
  ACTOR_GRID_PATH_COST = 296,  // what a path state costs against the budget
  ACTOR_GRID_PAIRS_A = 16,
  ACTOR_GRID_PAIRS_B = 17,
  ACTOR_GRID_RATE = 90,
  ACTOR_BLOCK_MIN_SIZE = 40,
};

// Which capture a grid belongs to; every field must match the reference capture.
struct CaptureIdentity {
  uint64_t epoch;
  uint64_t ticks;
  uint64_t step;  // the world's simulation step
  uint64_t epoch_start_ns;
  uint32_t tick;
  uint32_t layout;
};

// The replay copy of a class 1..3 actor's position on its path.
struct GridPathState {
  uint8_t flags[6];  // 0 or 1 each
  uint8_t count_a;   // 0..16
  uint8_t count_b;   // 0..17
  uint32_t pairs_a[ACTOR_GRID_PAIRS_A][2];  // float bits
  uint32_t pairs_b[ACTOR_GRID_PAIRS_B][2];
};

struct ActorGridRow {
  uint32_t bucket;  // 1 or 8
  uint32_t klass;   // 0..22, never 12; 6 exactly in bucket 8
  uint32_t id;
  uint32_t bound;   // 0 or 1
  uint32_t object;  // world handle of the bound object, 0 unbound
  uint32_t controller;  // 0 none, else the controller type + 1
  uint32_t controller_value;  // 0 or 1
  uint32_t rate;   // 0 or 90
  uint32_t rate2;  // 0, or 90 for a class-4 actor's own rate word
  uint32_t nodes;  // classes 5, 20 and 21 only
  GridPathState* path;  // classes 1..3 only
  uint32_t* extras;     // float bits, actor_grid_extras_count of them
};

struct ActorGrid {
  CaptureIdentity identity;
  uint32_t counters[2];  // the registry's id counters
  uint32_t row_count;
  ActorGridRow* rows;  // bucket 1 rows in list order, then bucket 8
  uint8_t* block;      // ZARNAB01 bytes of a keyframe grid, else null
  uint32_t block_size;
};

// The number of extras values a row of the class with that many nodes carries.
uint64_t actor_grid_extras_count(uint32_t klass, uint32_t nodes);
// 42 unless the flags are a combination the path object produces and every used pair
// holds two finite values.
int path_state_check(const GridPathState* path);
// 42 when a row rule is broken.
int actor_grid_row_check(const ActorGridRow* row);
// The encoded size of the grid against the reference capture in *size: 22 for a missing
// identity field or rows that disagree with the count; 16385 another capture; 42 rows out
// of bucket order, a bad row or a block without its length; 17 two rows with one bucket
// and id; 28 over 8 MiB; the block's own check.
int actor_grid_check(const ActorGrid* grid, const CaptureIdentity* reference, uint64_t* size);
// The structure of a ZARNAB01 block: 42 layout, 104 hash; rows the grid's row count.
int actor_bucket_block_check_layout(const uint8_t* block, uint64_t size, uint32_t rows);
// ZARNWT01 or ZARNWT02 of the grid into a new buffer (free it) of *size bytes.
int world_grid_block_write(const ActorGrid* grid, const CaptureIdentity* identity, uint8_t** out, uint32_t* size);
// A block into *grid, which must be empty (22): 42 layout, 104 hash, 28 budget, 17
// duplicates, 16385 another capture; nothing is kept on failure.
int world_grid_block_read(const uint8_t* bytes, uint64_t size, const CaptureIdentity* reference, ActorGrid* grid);
void actor_grid_free(ActorGrid* grid);
uint32_t grid_fnv1a(const uint8_t* bytes, uint64_t size);

struct ActorRegistry;
struct SnapshotStream;

// The grid of the current step with its ZARNAB01 block, from a registry in replay mode
// stepping this world at the identity's step (the census's codes). 12; 129 for a
// controller type above 6 or a class 1..3 actor (its path state is not captured in this
// build); 16 while an actor or its controller is changing; 16385 for a missing or
// inconsistent node count; 120 for an object no table of the actor's names; 28 over the
// 8 MiB budget; the inventory writers' codes. *grid must be empty (22); nothing is kept on
// failure.
int actor_grid_build(ActorRegistry* registry, void* world, const CaptureIdentity* identity, ActorGrid* grid);
// Compares the live registry (in replay mode at the identity's step) with the grid and,
// with apply 1 and every row matching, writes the recorded values back: bucket-8 ids,
// controller values, extras, rates and the two id counters. 120 for a grid without its
// bucket block; 16385 on the first difference, silently; the census's and the grid
// check's codes. Nothing changes unless the answer is 0.
int actor_grid_verify_apply(ActorRegistry* registry, void* world, const CaptureIdentity* identity,
                            const ActorGrid* grid, int apply);
// The comparison outside the replay stepping: the same checks in the census's verify
// mode, printing REPLAY_GRID_COUNT or REPLAY_GRID_MISMATCH on a difference.
int actor_grid_verify(ActorRegistry* registry, const CaptureIdentity* identity, const ActorGrid* grid);

// What the registry's replay period begins with: the grid to restore and the capture it
// was taken at, for the world the period steps.
struct ReplayGridRecord {
  ActorRegistry* registry;
  void* world;
  CaptureIdentity identity;
  const ActorGrid* grid;
};
// ActorNeighbourOps::replay_grid_restore over a ReplayGridRecord: the grid's verify and
// apply with the registry presented in replay mode at the record's step, as the period
// about to begin will be; the registry's stepping words are left as they were.
int replay_grid_restore(void* context, void* grid_record);

struct WorldDataBlock;
// Makes a world data block from a ZARNAB01 world-reference record (tag, bytes); the block
// holds one reference, which the caller gives back.
struct ActorBucketResolver {
  void* context;
  int (*resolve)(void* context, uint32_t tag, const uint8_t* bytes, uint32_t length, WorldDataBlock** out);
};
// The grid's bucket block back as a format-2 stream (*stream must be fresh: 22) holding
// the bucket-1 and bucket-8 inventories and their world references: 120 without a block,
// or with references and no resolver; 42 for a reference whose id does not come out as
// its position or inventories whose counts do not add up to the grid's rows; the grid
// check's and the stream's codes. Nothing is kept on failure.
int actor_bucket_block_open_stream(const ActorGrid* grid, const ActorBucketResolver* resolver,
                                   SnapshotStream* stream);
