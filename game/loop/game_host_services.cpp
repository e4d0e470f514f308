/*
 * Holds one constant table of the real service functions, listed in the field order of
 * GameHostServices because the initialiser goes by position.
 */
#include "game/loop/game_host_services.h"

namespace {

const GameHostServices kDefault = {
    save_key_derive,     game_data_create,    game_data_bind_source,         game_data_destroy,
    startup_images_load, boot_service_create, boot_service_retire,           boot_service_unmount_archives,
    boot_service_unmount_audio, boot_service_error, boot_service_destroy,
};

}  // namespace

const GameHostServices* game_host_services_default(void) { return &kDefault; }
