// The game module's entries in the tables through which the folders below the game reach
// it: the game data's module link and the boot service's neighbours. Whoever builds the
// game installs them before any service exists.
#pragma once

#include "files/boot/boot_neighbours.h"
#include "files/gamedata/career_link.h"
#include "files/gamedata/game_module_link.h"

// base with the module's own entries (its counts, gameplay, event mode and the event
// name); the event
// set-up, option defaults and text lookup stay base's until their owners exist.
GameModuleLink game_module_data_link(const GameModuleLink* base);
// base with the module's entries: fonts and texts, the script-host link, the start mark,
// the track name and the current module's bindings.
BootNeighbours game_module_boot_neighbours(const BootNeighbours* base);
// base with the event mode's entries: the generator, the award notice queue (its ui is a
// NoticeUi), the kind and flags and the finish handlers of every kind.
CareerLink game_module_career_link(const CareerLink* base);
