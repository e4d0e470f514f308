/*
 * Reads trick values by index, and follows a player slot through the profile to one career value;
 * the service entry first settles that section 11 and the profile are there, then uses the same
 * lookup.
 */
#include "files/gamedata/character_tricks.h"

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "host/common/status.h"

const CharacterTrickValue* character_trick_value_get(const CharacterTrickValues* data, uint32_t index) {
  if (!data || index >= CHARACTER_TRICK_VALUES) return nullptr;
  return &data->entries[index];
}

int career_rider_best(const ProfileState* profile, int32_t slot, int32_t* out) {
  if (!profile || !out) return ZARN_EINVAL;
  if (slot < 0 || slot >= (int32_t)PROFILE_POSITIONS) return ZARN_ERANGE;
  // Each step's index is range-checked before use. With player_order[4] = 2, character 7 in record
  // 2 and mode 1, slot 4 yields careers[1][7].career_value.
  int32_t record = profile->player_order[slot];
  if (record < 0 || record >= (int32_t)PROFILE_PLAYERS) return ZARN_ERANGE;
  int32_t character = profile->players[record].character;
  if (character < 0 || character >= (int32_t)RIDER_COUNT) return ZARN_ERANGE;
  int32_t mode = -1;
  if (!profile_get_player_kind(profile, (uint32_t)slot, &mode) || mode < 0 || mode >= (int32_t)PROFILE_MODES) {
    return ZARN_ERANGE;
  }
  *out = profile->careers[mode][character].career_value;
  return ZARN_OK;
}

int game_data_rider_best_get(GameDataService* service, int32_t slot, int32_t* out) {
  if (!service || !out) return ZARN_EINVAL;
  int32_t present = 0;
  int rc = game_data_has_section(service, 11, &present);
  if (rc != 0) return rc;
  if (!present) return ZARN_ENODATA;
  ProfileState* profile = nullptr;
  int error = 0;
  if (!game_data_get_profile(service, &profile, &error)) return error ? error : ZARN_EIO;
  return career_rider_best(profile, slot, out);
}
