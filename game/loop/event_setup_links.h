// The event set-up record and the module's result words as the game data reaches them: the
// set-up entries of its game-module link, and the career link's entries over the set-up,
// the event mode's flag bytes and row ids, the module's result words and the score and
// rank publishing. Each fill sets only its own entries.
#pragma once

#include "files/gamedata/career_link.h"
#include "files/gamedata/game_module_link.h"

// event_setup, event_setup_from_profile, event_setup_to_profile, event_setup_first_player,
// event_setup_slot and event_setup_set_option.
void event_setup_data_link_fill(GameModuleLink* link);

// result_publish_score (the run result record of the position's player, with the set-up's
// mode tables and the score owner's session record), result_publish_rank (the event result
// of the position at place value_a with score value_b, over the selection the set-up
// holds), event_mode_mark_flag, event_setup_mark_flag, event_mode_row_ids,
// event_setup_kind, profile_course_row, second_event_mode, event_definitions, course_id,
// course_value, score_owner, position_value and first_mark.
void event_setup_career_fill(CareerLink* link);
