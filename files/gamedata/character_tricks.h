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
