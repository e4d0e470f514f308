// The career accessors of the game-data service: single fields of the career blocks of the
// profile, found through the player at a position.
//
// A player position p resolves, in this order, to its record (the profile's player order at
// p, 0..5), its mode (the player kind: flag bit 0 of a record with a port, 2 without one) and
// its rider (the character byte of the profile record or of the session copy, as each entry
// says); the block is the career of (mode, rider). The lead player is position 0.
//
// Styles as in game_data.h: boolean entries take the error out last, status entries return
// the error. "Owner" entries refuse other threads with 1; marshalled ones also serve the
// bound worker. "Busy" entries refuse with 16 while the service retires, its image is
// reserved or another operation runs; "no load" entries never start the load.
#pragma once

#include <stdint.h>

#include "files/gamedata/career_progress.h"
#include "files/gamedata/game_data.h"

struct Rider;

struct CareerSummary {
  uint32_t end_word;
  int32_t money;  // 0 for mode 2
  uint64_t mask1;
  uint64_t mask2;
};

// Whose character names the rider of a position's career.
enum CareerRiderSource { CAREER_PROFILE_RIDER, CAREER_SESSION_RIDER };

// The career block of the player at a position (0..18), with its mode and rider (each out may
// be null): 0; 120 when the position holds no record, 34 for a mode or rider out of range.
int career_block_of_position(ProfileState* profile, const SessionState* session, uint32_t position,
                              CareerRiderSource source, CareerBlock** block, uint32_t* mode, uint32_t* rider);

// Blocks of the lead player. Owner, boolean; sections 0, 1 and 13 (the race form 0, 8, 10
// and 13): the lead's block (profile rider) and the mode-0 block of the same rider; 22.
int game_data_get_current_career(GameDataService* service, CareerBlock** block, CareerBlock** mode0, int* error);
int game_data_get_current_career_race(GameDataService* service, CareerBlock** block, CareerBlock** mode0,
                                      int* error);
// Status, no owner check: section 1, the profile and the session (120); the lead's block
// with the session rider; 34 for ranges.
int game_data_get_current_career_block(GameDataService* service, CareerBlock** out);
// Owner, boolean; sections 0, 1, 13 and the session: the lead's block (profile rider), the
// mode-0 block of session record 0's character and the lead rider's mode-0 block; 22.
int game_data_get_career_pair(GameDataService* service, CareerBlock** block, CareerBlock** other,
                              CareerBlock** mode0, int* error);
// Status, marshalled, no load: fills the context's service, profile, notice block, lead
// blocks and the blocks of the first players of kinds 0..2 (null when none). 16 unless
// loaded with an active context, profile and session; 34 for ranges.
int game_data_get_career_context(GameDataService* service, CareerContext* out);

// Career values and money.
int game_data_get_player_career_word(GameDataService* service, uint32_t position, int32_t* out, int* error);
int game_data_get_local_career_value(GameDataService* service, uint32_t local, int32_t* out, int* error);
// Status, no owner check: section 11 (120); the rider's position (0..18), profile rider.
int game_data_get_player_money(GameDataService* service, const Rider* rider, int32_t* out);
int game_data_get_career_summary(GameDataService* service, uint32_t mode, uint32_t rider, CareerSummary* out,
                                 int* error);
int game_data_set_career_word(GameDataService* service, uint32_t mode, uint32_t rider, uint32_t value, int* error);
int game_data_set_career_mask1(GameDataService* service, uint32_t mode, uint32_t rider, uint64_t value, int* error);
int game_data_set_career_mask2(GameDataService* service, uint32_t mode, uint32_t rider, uint64_t value, int* error);
// Sets bit 0..63 of the first mask; with pay, modes 0 and 1 are charged 5000 (money may go
// negative). money: the money afterwards, 0 for mode 2.
int game_data_unlock_career_bit(GameDataService* service, uint32_t mode, uint32_t rider, uint32_t bit, int pay,
                                int32_t* money, int* error);
// which 0: 0; 1: career flag 12; any other: flag 13.
int game_data_get_career_bit(GameDataService* service, uint32_t mode, uint32_t rider, uint32_t which, int32_t* out,
                             int* error);
int game_data_get_local_career_bit(GameDataService* service, uint32_t local, uint32_t which, int32_t* out,
                                   int* error);

// Lead-player marks.
// Status, marshalled, busy, no load: bit (mod 32) of the lead's mark word (session rider).
int game_data_set_lead_career_bit(GameDataService* service, uint32_t bit);
// Owner, boolean, busy, no load: the started byte of a position's block (session rider).
int game_data_get_career_byte(GameDataService* service, uint32_t position, uint8_t* out, int* error);
int game_data_set_career_byte(GameDataService* service, uint32_t position, uint8_t value, int* error);
// Owner, boolean: the started byte of the player the event set-up names first; a write also
// sets mark bit 14 when the value is 0 (clears it otherwise) and stores the players back.
int game_data_access_lead_status(GameDataService* service, int write, int32_t* value, int* error);
// Status, marshalled: bit 7 of the lead's progress word B (session rider).
int game_data_set_lead_career_flag(GameDataService* service, int on);
// Status, marshalled: 2 when the module has no first mark; else 1 the first time for the
// lead's block and 0 afterwards.
int game_data_take_lead_first_flag(GameDataService* service, GameModule* module, int32_t* out);
int game_data_mark_lead_player(GameDataService* service, GameModule* module);

// Goal rows, scores and event rows.
int game_data_get_goal_row_count(GameDataService* service, uint32_t position, uint32_t row, uint32_t* out);
int game_data_set_goal_row_bit(GameDataService* service, int32_t offset, uint32_t bit);
int game_data_get_event_high_score(GameDataService* service, CareerBlock* block, uint32_t course, uint32_t kind,
                                   int32_t* out, int* error);
int game_data_get_current_high_score(GameDataService* service, int32_t* out);
int game_data_find_event_row(GameDataService* service, uint32_t id, int32_t* index, int32_t* state);
// 2 when the id is not in the group of the first kind-0 player's character.
int game_data_find_bolt_on(GameDataService* service, uint16_t id, const char** text, int32_t* flag);
int game_data_reduce_catalogue(GameDataService* service, int* error);
int game_data_refresh_score_targets(GameDataService* service, GameModule* module);

// Player display and slots.
// The first three characters of the display name of a position's player and a zero byte.
int game_data_get_player_tag(GameDataService* service, uint32_t position, char* buffer);
int game_data_get_slot_scheme(GameDataService* service, uint32_t position, int32_t* out);
int game_data_set_slot_character(GameDataService* service, uint32_t position, int32_t character, int32_t option);
int game_data_set_first_player_character(GameDataService* service, int32_t value, int* error);
int game_data_access_lead_scheme(GameDataService* service, int write, int32_t* value, int* error);
