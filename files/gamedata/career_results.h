// Finish results: a rider's finish turned into results, scores, the all-perfect reward and
// the published rank; the goal and rank checks the career rules ask; and the two rank awards.
#pragma once

#include <stdint.h>

#include "files/gamedata/career_progress.h"
#include "files/gamedata/game_data.h"

struct Rider;

// Status, marshalled. 0 when the finish was handled (also when it needs no result); 16 with
// no line while the service retires, its image is reserved or another operation runs; else
// the error of the failed stage, after one line
// "FINISH_RESULT_FAILURE stage=%s handler=%d player=%d error=%d".
int game_data_finish_result(GameDataService* service, Rider* rider);
// Owner-only: out = 1 when (mode, rider) has met every goal of the definitions and the lead
// player's first career its counters (all-perfect).
int game_data_check_event_goals(GameDataService* service, const CareerDefinitions* definitions, ProfileState* profile,
                                uint32_t mode, uint32_t rider, int32_t* out);
// No owner check: out = 1 when the first player of kind 0..2 reaches the rank's score
// thresholds and the lead's first career its event-row thresholds (only the first of each
// with first_only).
int game_data_check_rank_threshold(GameDataService* service, const CareerDefinitions* definitions,
                                   ProfileState* profile, uint32_t kind, uint32_t rank, int first_only, int32_t* out);
// Owner-only: condition type 0..3 of a rank on the career (mode, rider); type 2 is the rank
// threshold of kind = mode, type 3 requires section 11.
int game_data_check_unlock(GameDataService* service, const CareerDefinitions* definitions, ProfileState* profile,
                           uint32_t mode, uint32_t rider, uint32_t rank, uint32_t type, int32_t* out);
// The two rank awards of the lead player (notices 249 and 250, each once); nothing with skip.
int game_data_check_rank_awards(CareerContext* context, int skip);

// The career rules' operations over the game-data service and the game's neighbours.
const CareerOps* career_service_ops(void);
