// The course's score targets, set up with its events: for each of the three peaks the
// next goal-row score threshold above the rider's best and the next count of completed
// events, from the threshold rows of the current event definitions.
#pragma once

struct CareerLink;
struct GameDataService;
struct GameModule;

// Clears the module's targets, then fills them for the first local player's character and
// career mode. 22 for nulls; the profile's error (5 without one); 120 for no local player,
// missing sections 10 or 11 or no event definitions; 34 for a player record, character or
// career mode out of range; the errors of the goal tables and the peak totals.
int score_targets_refresh(GameModule* module, GameDataService* game_data);
// Fills the career link's entry with the one above.
void score_targets_career_fill(CareerLink* link);
