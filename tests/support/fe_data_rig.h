// A game-data service over the synthetic databases (rider bolt-ons, character names and an
// empty reward table), created and loaded on the test's thread, with its options, session
// and location records open to the test. For the front-end screens that read the game data.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "files/file_service.h"
#include "files/gamedata/game_data.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/game_module_double.h"
#include "tests/support/gamedata_builder.h"
#include "tests/support/synthetic_volume.h"

namespace fedata {

inline XisoInputFile game_file(const char* path, std::vector<uint8_t> bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = std::move(bytes);
  return f;
}

struct DataRig {
  GameModuleDoubleScope scope;
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* files = nullptr;
  ModuleDouble module;
  GameOptions options = {};
  SessionState session = {};
  HighScoreTables scores = {};
  LocationTable locations = {};
  int32_t priority = 10;
  GameDataService* service = nullptr;
  int error = 0;
  bool start() {
    RewardFileBuilder rewards;
    rewards.table(0, {});
    FileStatus status;
    if (!media.open({game_file("data/char/boltxbx.dat", bolt_on_file_build(bolt_on_standard_spec())),
                     game_file("data/be/charDB.dbl", character_database_build(character_standard_names())),
                     game_file("data/be/rwrdxbx.dat", rewards.finish())}) ||
        !native_actor_create(&actor, &error))
      return false;
    host_context_init(&context, actor);
    if (!file_service_create(&files, media.filesystem, &context, &status)) return false;
    if (game_data_create(&service, files, &priority, &module, &options, &session, &scores, &locations, &error) != 1)
      return false;
    return game_data_ensure_loaded(service, &error) == 1;
  }
  ~DataRig() {
    int e = 0;
    FileStatus status;
    if (service) {
      EXPECT_TRUE(game_data_destroy(&service, &e)) << e;
    }
    if (files) file_service_destroy(&files, &status);
    if (actor) native_actor_destroy(&actor, &e);
  }
};

}  // namespace fedata
