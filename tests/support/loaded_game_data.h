// A game-data service over the synthetic databases (the standard bolt-ons and characters, an
// empty reward table) on a synthetic volume, created on this thread.
#pragma once

#include <stdint.h>

#include "files/file_service.h"
#include "files/gamedata/game_data.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/game_module_double.h"
#include "tests/support/synthetic_volume.h"

struct LoadedGameDataService {
  GameModuleDoubleScope scope;
  SyntheticVolume media;
  NativeActor* actor = nullptr;
  HostContext context = {};
  FileService* files = nullptr;
  GameOptions options = {};
  SessionState session = {};
  HighScoreTables scores = {};
  LocationTable locations = {};
  int32_t priority = 10;
  GameDataService* service = nullptr;

  LoadedGameDataService() = default;
  LoadedGameDataService(const LoadedGameDataService&) = delete;
  LoadedGameDataService& operator=(const LoadedGameDataService&) = delete;
  ~LoadedGameDataService() { release(nullptr); }
  // Opens the volume and creates the service over module (which must outlive it); false with
  // *error where a step failed.
  bool start(GameModule* module, int* error);
  // As start, then the databases loaded (the queries that need a loaded service answer).
  bool start_loaded(GameModule* module, int* error);
  // Destroys what was created; false when destroying the service failed (its code in *error).
  bool release(int* error);
};
