/*
 * Resets the two settings words to their defaults and copies them to and from the backup pair in
 * words 2 and 3.
 */
#include "ui/shell/game_options.h"

#include "files/gamedata/game_data.h"
#include "host/userdata/user_settings.h"

void game_settings_backup(GameOptions* options) {
  if (!options) return;
  options->words[2] = options->words[0];
  options->words[3] = options->words[1];
}

void game_settings_restore(GameOptions* options) {
  if (!options) return;
  options->words[0] = options->words[2];
  options->words[1] = options->words[3];
}

void game_options_defaults(GameOptions* options, int32_t region) {
  if (!options) return;
  options->words[1] = (options->words[1] & 0xFF0000F0u) | 4u;
  // Only the top two bits of flags A survive: an old 0xC0000000 becomes 0xD2071AAA, or 0xD2271AAA
  // for region 1, before the language goes in.
  uint32_t a = (options->words[0] & 0xC0000000u) | 0x12000000u | 0x71AAAu;
  if (region == 1) a |= 0x200000u;
  if (region == 2) a |= 0x100000u;
  options->words[0] = user_settings_language_bits(a, 0);
  game_settings_backup(options);
}
