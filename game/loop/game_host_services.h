// The services of the folders below the game that the game module's start and retirement
// call: the save key, the game-data service, the start-up images and the boot service.
// game_host_services_default() holds their own functions; a test gives the start a
// recording set of its own.
#pragma once

#include <stdint.h>

#include "files/boot/boot_service.h"
#include "files/gamedata/game_data.h"
#include "files/startup_images.h"
#include "host/media/release_identity.h"
#include "host/media/xbe_image.h"

struct GameHostServices {
  int (*save_key_derive)(SaveSigningKey* out, const void* executable, uint64_t length, const uint8_t* given_key,
                         uint64_t given_length, const uint8_t* console_key, uint64_t console_length,
                         const ReleaseIdentity* expected);
  int (*game_data_create)(GameDataService** slot, FileService* file_service, const int32_t* read_priority,
                          GameModule* module, GameOptions* options, SessionState* session,
                          const HighScoreTables* high_score_defaults, const LocationTable* location_table,
                          int* error);
  int (*game_data_bind_source)(GameDataService* service, SourceWorker** worker_slot);
  int (*game_data_destroy)(GameDataService** slot, int* error);
  int (*startup_images_load)(StartupImages* images, RendererContext* context, const uint8_t* executable,
                             uint64_t size);
  int (*boot_service_create)(BootService** slot, EngineBridgeHost* bridge_host, ModuleServices* services,
                             FileService* file_service, int32_t* read_priority, AnimManager* animation,
                             const BootSoundObjects* sound, GameDataService* game_data, int32_t* error);
  int (*boot_service_retire)(BootService* service, BootResult* result);
  int (*boot_service_unmount_archives)(BootService* service, int32_t* error);
  int (*boot_service_unmount_audio)(BootService* service, int32_t* error);
  int32_t (*boot_service_error)(const BootService* service);
  int (*boot_service_destroy)(BootService** slot, int32_t* error);
};

const GameHostServices* game_host_services_default(void);
