/*
 * Brings up a game-data service in dependency order, from the volume and actor through the host
 * context and file service to the service itself, and takes it down in reverse.
 */
#include "tests/support/loaded_game_data.h"

#include <utility>
#include <vector>

#include "tests/support/gamedata_builder.h"

namespace {

XisoInputFile game_file(const char* path, std::vector<uint8_t> bytes) {
  XisoInputFile f;
  f.path = path;
  f.data = std::move(bytes);
  return f;
}

}  // namespace

bool LoadedGameDataService::start(GameModule* module, int* error) {
  RewardFileBuilder rewards;
  rewards.table(0, {});
  FileStatus status;
  if (!media.open({game_file("data/char/boltxbx.dat", bolt_on_file_build(bolt_on_standard_spec())),
                   game_file("data/be/charDB.dbl", character_database_build(character_standard_names())),
                   game_file("data/be/rwrdxbx.dat", rewards.finish())}) ||
      !native_actor_create(&actor, error))
    return false;
  host_context_init(&context, actor);
  // A failed step leaves the earlier objects in their members, where release, also run by the
  // destructor, finds them.
  if (!file_service_create(&files, media.filesystem, &context, &status)) return false;
  return game_data_create(&service, files, &priority, module, &options, &session, &scores, &locations, error) == 1;
}

bool LoadedGameDataService::start_loaded(GameModule* module, int* error) {
  return start(module, error) && game_data_ensure_loaded(service, error) == 1;
}

bool LoadedGameDataService::release(int* error) {
  int local = 0;
  // With no error pointer given, the codes go to a local.
  if (!error) error = &local;
  FileStatus status;
  bool ok = true;
  if (service) ok = game_data_destroy(&service, error);
  if (files) file_service_destroy(&files, &status);
  // The actor's code goes to the local so that it cannot overwrite the one from destroying the
  // service.
  if (actor) native_actor_destroy(&actor, &local);
  return ok;
}
