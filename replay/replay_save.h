// Replay save: the replay manager's recording (its captured streams, the script functions
// and world blocks they refer to, the two riders' recorded inputs and, for a track
// recording, the track) written as one replay file. The whole file is built in one 8 MiB
// area, each chunk compressed on the way; a file larger than 512 KiB is decoded once more
// before it is handed out, so a save never gives out a file its own loader refuses.
//
// A save that fails keeps its record on the manager with the first error latched, and
// every further save answers that error until the record is released. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameplayContext;
struct ReplayManager;
struct ScriptFuncRef;
struct ScriptModuleRegistry;
struct ScriptPrototype;
struct SnapshotStream;
struct VolumeMaskCache;
struct WorldDataBlock;

enum : uint32_t {
  REPLAY_SAVE_PINNED = 16,
  REPLAY_SAVE_SCRIPT_FIRST = 16,
  REPLAY_SAVE_WORLD_FIRST = 8,
};

// What replay files reach of the gameplay's services: the game data's replay header record
// (48016 bytes, owned by the service), the live script scope (the prototype cache that
// restored functions join and the module registry their identities are checked against)
// and the world's property registry that world blocks parse over. Until installed every
// entry answers 129; a test installs its own.
struct ReplayFileOps {
  void* context;
  int (*header_build)(void* context, GameplayContext* gameplay, const uint8_t** data, uint64_t* length,
                      int* error);
  int (*script_scope)(void* context, GameplayContext* gameplay, ScriptPrototype*** cache,
                      const ScriptModuleRegistry** registry);
  int (*world_registry)(void* context, GameplayContext* gameplay, VolumeMaskCache** out);
};
const ReplayFileOps* replay_file_ops_unbuilt(void);
// null restores the unbuilt table; returns the one in use before.
const ReplayFileOps* replay_file_ops_install(const ReplayFileOps* ops);
const ReplayFileOps* replay_file_ops(void);

struct ReplaySaveRecord {
  SnapshotStream* pinned[REPLAY_SAVE_PINNED];
  uint32_t pinned_count;
  uint8_t* area;  // the 8 MiB file area, or null
  ScriptFuncRef** scripts;
  uint64_t script_count;
  uint64_t script_capacity;
  WorldDataBlock** worlds;
  uint64_t world_count;
  uint64_t world_capacity;
  int32_t result;  // the latched first error, 0 while none
};

// 0 and a malloc'd file (*out, *out_size) that the caller frees. 22 bad arguments, 16 busy,
// 129 a track recording that does not fit its captures, 34 more than two human riders,
// 120 nothing captured, 42 a capture the file cannot carry, 12, 28 a full area, the
// services' and the file writer's codes; from the gathering on the error stays latched.
int replay_save(ReplayManager* manager, GameplayContext* gameplay, uint8_t** out, uint64_t* out_size);
// Unpins the gathered streams and frees the record: out {done, latched result, second
// error}. 22 without a manager, or a stream that shows no pin (the record stays).
int replay_save_release(ReplayManager* manager, StepResult* out);
// The latched result once the record is released (*done 1), else the release's error.
int replay_save_finish(ReplayManager* manager, int32_t* done);
// 1 while a save record exists without a latched result.
int replay_save_in_progress(const ReplayManager* manager);
