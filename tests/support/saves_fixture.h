// A loaded game-data service over the synthetic game databases with the scripted game
// module, and the saves' neighbours table replaced by a scripted one for each test.
#pragma once

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "files/file_service.h"
#include "files/gamedata/game_data.h"
#include "files/saves/save_neighbours.h"
#include "files/saves/save_record.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/game_module_double.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/synthetic_volume.h"

// Scripted answers of the neighbours the record and job code calls.
struct NeighbourScript {
  uint32_t backups = 0;
  uint32_t language_calls = 0;
  uint32_t language_seen = 0xFFFFFFFF;
  int language_error = 0;
  uint32_t display_calls = 0;
  int display_error = 0;
  uint32_t validate_calls = 0;
  int validate_result = 0;
};

NeighbourScript& neighbour_script();
// The scripted table with the entries above and the stand-ins' answers for the rest.
SaveNeighbours neighbour_table();

struct NeighbourScope {
  SaveNeighbours table;
  const SaveNeighbours* before;
  explicit NeighbourScope(const SaveNeighbours& t) : table(t), before(save_neighbours_install(&table)) {
    neighbour_script() = NeighbourScript();
  }
  NeighbourScope() : NeighbourScope(neighbour_table()) {}
  ~NeighbourScope() { save_neighbours_install(before); }
};

struct LoadedGameData {
  GameModuleDoubleScope scope;
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* files = nullptr;
  ModuleDouble module;
  GameOptions options = {};
  SessionState session = {};
  HighScoreTables high_scores = {};
  LocationTable locations = {};
  int32_t priority = 10;
  GameDataService* service = nullptr;
  ProfileState* profile = nullptr;

  // Extra files beside the databases (icons and the like) go in before start.
  std::vector<XisoInputFile> extra;

  // shared: a filesystem opened already (a forked child reads its parent's package).
  bool start(bool load = true, XisoFilesystem* shared = nullptr);
  ~LoadedGameData();
};

// A career block with recognisable contents in every field the saved form carries.
void career_block_scribble(CareerBlock* block, uint32_t seed);
// The bytes of the profile that a reader may change, for before/after comparisons.
std::vector<uint8_t> profile_bytes(const ProfileState* profile);
std::vector<uint8_t> session_bytes(const SessionState* session);
