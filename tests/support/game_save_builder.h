// A game save written into a user-data folder from outside the game, the way the game writes
// one: the record by the save record builder from a profile loaded over the synthetic game
// databases (the ones the synthetic disc holds), the slot and its icon by the save icon
// copy, and the data with its signature by the primary save store.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "files/saves/save_record.h"

struct GameSaveSpec {
  std::string player = "Zed";  // the player's name: 1 to 12 bytes
  int8_t rider = 3;             // the player's rider, 0..9
  // The careers: every rider's block of the set gets recognisable values from the seed (0
  // leaves them as a fresh profile has them); scribble fills every field the saved form
  // carries, else only the counters a player's progress moves.
  uint32_t seed = 31;
  bool scribble = false;
  uint32_t set = 0;             // the career set the record is built from
  std::vector<uint8_t> icon;    // the game icon the copy puts in the slot; empty: a pattern
};

struct GameSave {
  std::u16string name;          // the save's name: "game " and the player's name
  std::string folder;           // the slot folder's path
  std::vector<uint8_t> record;  // the record written, SAVE_GAME_RECORD_SIZE bytes
  std::vector<uint8_t> icon;    // the icon the slot got
  std::string failure;          // what failed; empty once written
};

// Writes the save into user_data + "/saves" (both created when missing) and closes the store
// again; false with out->failure saying which step failed.
bool game_save_write(const std::string& user_data, const GameSaveSpec& spec, GameSave* out);

// The CRC-16 of a game record's ten career blocks in their saved form: what the careers a
// loaded profile packs to give once the record is in place.
uint16_t game_save_careers_crc(const std::vector<uint8_t>& record);
// The player's name a game record carries.
std::string game_save_record_player(const std::vector<uint8_t>& record);
