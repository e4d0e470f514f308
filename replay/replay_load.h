// Replay load: a replay file checked, every record decoded into a load state, and the
// decoded streams, inputs and track moved into the replay manager; and the dry run of the
// same decode without a race, which the save system uses to check the files it transfers.
//
// Files come from memory cards and folders anyone can fill. A script function in a file is
// accepted only when its identity names a function of a loaded module (chunk word, module
// index, an offset where that module's data holds a chunk) and its body is that function's
// own serialized form; anything else refuses the whole file with 42, so no function of a
// file's making ever reaches the script machine. The dry run has no modules: it checks that
// every body decodes and keeps the layout rules, and runs no script.
//
// The load latches its first error on the manager (answered until the load state is
// released) and asks to be called again with 11 or 16 (replay_load_should_retry). Engine
// thread only.
#pragma once

#include <stdint.h>

#include "game/world/volume_octree.h"
#include "replay/snapshot_stream.h"
#include "replay/track_block.h"

struct GameplayContext;
struct ReplayManager;
struct ReplayRebuild;
struct ScriptFuncRef;
struct ScriptModuleRegistry;
struct ScriptPrototype;
struct WorldDataBlock;

struct ReplayLoadState {
  ReplayRebuild* rebuild;  // the replay-state rebuild under check, or null
  void* legacy;            // the legacy replay set, or null
  ScriptPrototype** cache;  // where the restored functions are made
  const ScriptModuleRegistry* registry;  // the live modules they are checked against, or null
  ScriptFuncRef** scripts;
  uint64_t script_count;
  uint32_t* script_uses;
  int32_t* script_roots;
  WorldDataBlock** worlds;
  uint64_t world_count;
  uint32_t* world_uses;
  SnapshotStream streams[SNAPSHOT_RING_SLOTS];
  uint8_t* inputs[2];  // 8-byte entries
  uint32_t input_counts[2];
  uint32_t stream_count;
  int32_t error;
  int32_t failed;
};

// The header's facts (16 bytes).
struct ReplayFileInfo {
  uint32_t human_count;
  uint32_t characters[2];
  uint32_t stream_count;
};

// replay_file_verify for 0x80001..0x800000 bytes; 22 otherwise (a 512 KiB file is applied
// while it streams).
int replay_file_check(const uint8_t* file, uint64_t size);
// The full dry-run decode: validation (a ZARNRT01 unwrapped and its track checked), then
// every record under the reading rules with scratch prototypes and a scratch world
// registry. info may be null.
int replay_file_verify(const uint8_t* file, uint64_t size, ReplayFileInfo* info);
// The header's facts: a ZARNRT01 is verified whole, a ZARNRP01 validated, a legacy file's
// header checked (legacy_replay_info).
int replay_file_info(const uint8_t* file, uint64_t size, ReplayFileInfo* info);

// Loads a ZARNRP01 or ZARNRT01 file into the gameplay's manager; *done 1 once loaded.
int replay_load(ReplayManager* manager, GameplayContext* gameplay, const uint8_t* file, uint64_t size,
                int32_t* done);
// The work of replay_load for a ZARNRP01 file, with the track of its wrapper or null (moved
// into the manager on success).
int replay_load_file(ReplayManager* manager, GameplayContext* gameplay, const uint8_t* file, uint64_t size,
                     int32_t* done, TrackBlock* track);
// Decodes the record area of a validated file (header = file + 48016) into the state and,
// with a track, checks each replay-state snapshot against it. gameplay may be null.
int replay_load_records(ReplayLoadState* state, const uint8_t* header, const TrackBlock* track,
                        GameplayContext* gameplay, VolumeMaskCache* registry);
// 22 without a manager; 16 while a session or a restore runs; frees the manager's state.
int replay_load_state_release(ReplayManager* manager);
// Frees the state and everything it holds; the first error stops it (the state stays).
int replay_load_state_free(ReplayLoadState* state);
int replay_loaded_ok(const ReplayManager* manager);
int replay_load_should_retry(const ReplayManager* manager, int result);
