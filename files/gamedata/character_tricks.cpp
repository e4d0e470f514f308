#include "files/gamedata/character_tricks.h"

const CharacterTrickValue* character_trick_value_get(const CharacterTrickValues* data, uint32_t index) {
  if (!data || index >= CHARACTER_TRICK_VALUES) return nullptr;
  return &data->entries[index];
}
