// The game-data parts of a replay snapshot: the game module's random state and two module
// words, the service's race-relevant career data (the active context, the lead rider's
// goal and event rows with section 10's enable byte, and each positioned player's rider
// relations), and the script VM state once it is known to be the current one. A stored
// game-data part can also be skipped without applying it.
//
// Saving and restoring walk the same items in the same order, so the two directions
// cannot disagree on the layout. Records and riders are range-checked on the live profile
// before each item moves. Status entries, marshalled to the service's owner thread; the
// first snapshot stream error comes back unchanged.
#pragma once

#include "files/gamedata/game_data.h"
#include "files/saves/save_neighbours.h"

enum : uint32_t {
  SNAPSHOT_MODULE_PART_SIZE = 32,
  SNAPSHOT_PLAYER_COUNT_LIMIT = 20,
};

int game_data_snapshot_module_save(GameDataService* service, SnapshotStream* stream);
int game_data_snapshot_module_restore(GameDataService* service, SnapshotStream* stream);
int game_data_snapshot_save(GameDataService* service, SnapshotStream* stream);
int game_data_snapshot_restore(GameDataService* service, SnapshotStream* stream);
// Reads and discards a module part followed by a service part.
int game_data_snapshot_skip(GameDataService* service, SnapshotStream* stream);
int game_data_snapshot_script_save(GameDataService* service, ScriptState* state, SnapshotStream* stream);
int game_data_snapshot_script_restore(GameDataService* service, ScriptState* state, SnapshotStream* stream);
