// Event results: the standings of up to ten competitors, the finish estimates of riders
// still on the course when every human is done, the medal levels of the career records,
// the top-five tables of each event and the queue of award notices the HUD shows.
//
// Everything runs on the engine thread. A refused call changes nothing.
#pragma once

#include <stdint.h>

#include "files/gamedata/profile_state.h"
#include "game/loop/game_random.h"

enum : uint32_t {
  STANDINGS_MAX = 10,
  STANDINGS_EMPTY = 0x09090909u,     // the key of a competitor without a result
  STANDINGS_DISQUALIFIED_TICKS = 360000u,
  HIGH_SCORE_ENTRIES = 5,
  HIGH_SCORE_NAME = 12,
  AWARD_CATEGORIES = 8,
  AWARD_NOTICE_IDS = 256,
  AWARD_NOTICE_HUD_COMMAND = 8,
};

struct EventStandings {
  int32_t order[STANDINGS_MAX];  // competitor at each place
  int32_t rank[STANDINGS_MAX];   // place of each competitor
  uint32_t value[STANDINGS_MAX]; // the sort key of each competitor
  uint8_t out[STANDINGS_MAX];    // 1: disqualified
};

// Every competitor empty, order and rank the identity.
void standings_clear(EventStandings* standings);
// Rebuilds order and rank from the first count keys: descending for scores, ascending for
// times. Ties fall exactly as this sort leaves them (recorded results depend on it). 22 for
// a missing standings or a count above 10.
int standings_sort(EventStandings* standings, uint32_t count, int descending);
// The competitor's key: its score, or 0 marked out when disqualified. 22, 34 above 9.
int standings_value_set(EventStandings* standings, uint32_t competitor, int32_t score, int disqualified);

// What the estimates read of a rider still riding.
struct RaceEstimateRider {
  float progress_mark;  // the remaining distance at the last reset
  float remaining;      // the remaining distance now
  uint32_t rider_index;
  int32_t score;
};
// 1 when a finish contact time counts as a finish (neither negative nor NaN).
int race_finish_counted(float finish_time);
// The estimated finish in ticks at race clock clock (ticks). A clock of 0 (every human
// done in the first tick) rides on at the rider's minimum speed.
int race_estimate_finish(const RaceEstimateRider* rider, int32_t clock, int32_t* out);
int race_estimate_score(const RaceEstimateRider* rider, int32_t* out);

// The first result slot (0..5) whose player record belongs to a local controller, -1 when
// none; 22 for missing arguments, 34 for a slot holding a record above 5.
int event_result_slot_find(const ProfileState* profile, const PlayerRecord* players, int32_t* out);
// The position of the n-th (0 or 1) such slot; 120 when there are fewer, 22 for n above 1.
int event_mode_human_slot(const ProfileState* profile, const PlayerRecord* players, uint32_t n, int32_t* out);

// Raises the medal level (1 bronze, 2 silver, 3 gold) of a category to what value reaches;
// never lowers it. levels holds four categories per word, category 0 in the low byte.
int award_level_raise(uint32_t levels[2], uint32_t category, int32_t value);
// The level a value reaches in a category (0 none); -1 for a category above 7.
int award_level_for(uint32_t category, int32_t value);

struct TopFiveEntry {
  int32_t value;
  int32_t character;
  char name[HIGH_SCORE_NAME];  // without a final zero byte when full
};

// Enters a run into a five-entry table, best first: lower is better when timed, else
// higher. Only a strictly better run displaces an entry; the fifth drops out. *place is the
// place entered, -1 when the run did not make the table. 22 for missing arguments, 34 for
// a name longer than 12 bytes.
int high_score_insert(TopFiveEntry table[HIGH_SCORE_ENTRIES], int timed, int32_t value, int32_t character,
                      const char* name, int32_t* place);
// The value a timed run enters with: its time in whole seconds (ticks x 1/60, truncated).
int32_t high_score_time_value(int32_t ticks);
// The other player's stored place after an entry at place: down by one when at or below
// it, off the table (-1) from the last place.
int32_t high_score_place_after(int32_t other_place, int32_t new_place);
// The table of an event: 0..5 for events 6..11, else the course's row of the slot table
// (17 rows of event kind, table, second kind, table); -1 when none. 34 for a course above
// 16 on a course event.
int high_score_table_index(const uint8_t slot_table[17][4], uint32_t course, uint32_t event_kind, int32_t event,
                           int32_t* out);

// The UI call the notice queue makes: a command to an element found by its name hash.
struct NoticeUi {
  void* context;
  int (*element_command)(void* context, uint32_t element_hash, uint32_t command);
};

uint8_t award_notice_class(uint32_t id);
uint8_t award_notice_group(uint32_t id);
// Appends a notice (its shown bit clear) and tells "hud" with command 8; a full queue drops
// its oldest. Notices of classes 3, 4, 5 and 8 take a random variant as value. 22 for a
// missing block, an id above 255 or a count above 25.
int award_notice_add(CareerBlock* block, GameRandom* random, const NoticeUi* ui, uint32_t id, int32_t value);
// Removes every notice of the group, closing the gaps; shown bits stay with their notices.
int award_notice_withdraw(CareerBlock* block, uint32_t group);

// The difficulty of generated results follows the player: two wins in a row raise the level
// (up to 2), two losses lower it (down to 0). 22 for missing arguments or a level above 2.
int career_difficulty_step(uint8_t* level, int16_t* streak, int won);
