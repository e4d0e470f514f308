// The game settings words of GameOptions (flags A, flags B, then their 8-byte backup):
// the options screens back them up before editing and restore them on cancel; the game
// data builds its default options through game_options_defaults.
#pragma once

#include <stdint.h>

struct GameOptions;

void game_settings_backup(GameOptions* options);
void game_settings_restore(GameOptions* options);
// Region 1 and 2 set their own region bit, any other none; the user's language goes into
// bits 22..24 of flags A; the backup takes both words.
void game_options_defaults(GameOptions* options, int32_t region);
