// The career view of the lead player (position 0): its own character's career record in its
// career mode, which holds the award notice queue and the rival notice word, and that
// record's rows of the rival table. Engine thread only; the records stay the profile's.
#pragma once

#include <stdint.h>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"

struct GameDataCareerView {
  CareerBlock* career;
  CareerRelation* rivals;  // RIDER_COUNT rows {relation kind, level, points}
  uint32_t* notice_flags;  // bit 12 + character: a rival notice raised for that character
  uint32_t mode;
  uint32_t character;
};

// 22 for null arguments, 16 while the data is not loaded, 120 without a profile or a player
// record at position 0, 34 for a career mode or character out of range. The view is
// cleared first.
int game_data_career_view_get(GameDataService* service, GameDataCareerView* out);
