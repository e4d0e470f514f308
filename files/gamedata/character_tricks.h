// A character's trick values: for each of the 85 trick indices (0..18 basic grabs, 19..34
// tweaked grabs, 35..84 special tricks) the points of the trick and the points per second
// while it is held.
#pragma once

#include <stdint.h>

enum : uint32_t { CHARACTER_TRICK_VALUES = 85 };

struct CharacterTrickValue {
  int32_t points;
  int32_t rate;  // per second held
};

struct CharacterTrickValues {
  CharacterTrickValue entries[CHARACTER_TRICK_VALUES];
};

// The entry of trick index 0..84; null for a higher index or no data.
const CharacterTrickValue* character_trick_value_get(const CharacterTrickValues* data, uint32_t index);

struct GameDataService;
struct ProfileState;

// The career value of the rider in a player slot 0..18: the slot's player record (0..5),
// its character (0..9) and its career mode (0..2) choose one career block. 34 for any of
// them out of range, 22 for nulls.
int career_rider_best(const ProfileState* profile, int32_t slot, int32_t* out);
// The same through the game data, which must hold section 11 (120 otherwise); the load's
// error, or 5 when the profile cannot be had without one.
int game_data_rider_best_get(GameDataService* service, int32_t slot, int32_t* out);
