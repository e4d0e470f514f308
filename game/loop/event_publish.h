// How a finished run becomes lasting progress: the career records with their medal levels,
// the top-five table of the event, the event result with its award notices and the rank
// award with its points and unlocks. Engine thread only.
#pragma once

#include <stdint.h>

#include "files/gamedata/career_progress.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/run_stats.h"
#include "host/media/game_tables.h"

struct GameDataService;
struct LocTextSet;

enum : uint32_t {
  RUN_STATS_SIZE = 188,
  SELECTION_SLOTS = 17,
  CAREER_RECORDS = 11,
  PLAYER_SLOTS = 19,  // 0..18
  RESULT_SLOTS = 6,
};

static_assert(sizeof(RunStats) == RUN_STATS_SIZE, "the run statistics block");
// A word of the run statistics by byte offset, for the tables of rules that read them.
int32_t run_stats_i32(const RunStats* stats, uint32_t offset);
float run_stats_f32(const RunStats* stats, uint32_t offset);
enum : uint32_t { RUN_STATS_SCORE = offsetof(RunStats, score) };

// The event selection as the profile keeps it after the player order: the result slots, the
// course and four bytes.
struct EventSelection {
  int32_t slots[SELECTION_SLOTS];
  int32_t course;
  uint8_t mode;
  uint8_t no_results;
  uint8_t event_kind;  // 0..11; 6..11 are the numbered events
  uint8_t option;
};
int event_selection_save(EventSelection* selection, const ProfileState* profile);
// Writes back the slots, the course and the mode, event kind and option bytes; the
// no-results flag the profile holds stays.
int event_selection_load(const EventSelection* selection, ProfileState* profile);

// The eleven records of a career block: value and course record id of records 1..10, then
// record 11, and the medal levels of the eight award categories.
int32_t* career_record(CareerBlock* block, uint32_t record);         // 1..11: its value
int32_t* career_record_course(CareerBlock* block, uint32_t record);  // 1..10
uint32_t* career_award_levels(CareerBlock* block);                   // two words

// The records and medal levels of one run of the player in slot (0..18): nothing when the
// selection blocks results or the slot holds no player (0), 22 for a slot above 18 or a
// result slot above 5, 34 for a course or character out of its table. stats may be null.
int career_records_publish(ProfileState* profile, const uint32_t course_ids[EVENT_COURSES], uint32_t slot,
                           const RunStats* stats, int32_t score, int32_t time);

// What the session keeps of each local player's runs.
struct RunResultSession {
  RunStats stats[2];
  int32_t place[2];  // the place of the last top-five entry, -1 none
  // What the loading pages' statistics show beside the run statistics: the riders each local
  // player knocked down and the uber grinds of the run (nothing counts them yet: both read 0).
  int32_t knockdowns[2];
  int32_t uber_grinds[2];
};

// Where a run result finds the player's name when its record has none.
struct RunResultNames {
  void* context;
  int (*name_get)(void* context, GameDataService* data, LocTextSet* texts, uint32_t record, const char** out);
};

// Records a finished run of the player in slot: the statistics, the career records, the
// top-five table (unless a rule option blocks it), the best time or score and the career
// event record. Kinds other than 0 and 1 do nothing; 34 for a result slot above 5 or a name
// longer than 12 bytes.
int run_result_record(GameDataService* data, ProfileState* profile, HighScoreTables* tables,
                      const uint8_t slot_table[EVENT_SLOT_ROWS][4], const uint32_t course_ids[EVENT_COURSES],
                      RunResultSession* session, const RunResultNames* names, LocTextSet* texts, uint32_t slot,
                      const RunStats* stats, int32_t value);

// The target of an event (hundreds of points or seconds), -1 when it has none.
int32_t event_target_get(const EventTables* tables, uint32_t course, uint32_t event_kind);
// The points of rank index d (0..3) of an event, x 100; 34 out of the table.
int event_points_get(const EventTables* tables, uint32_t course, uint32_t event_kind, uint32_t d, int32_t* out);

// What the rank award hands back.
struct EventAwardResult {
  int32_t place;
  int32_t award;   // the rank award index, -1 none
  int32_t points;  // awarded
  int32_t unlocked;
};

// The award notice choosers; each skips a game type of 1..9 and queues a notice only once.
int award_notices_milestone(CareerContext* context, CareerBlock* block, uint32_t event_kind, uint32_t course,
                            int reserved);
int award_notices_ranking(CareerContext* context, CareerBlock* block, uint32_t row, uint32_t place);
int award_notices_progress(CareerContext* context, CareerBlock* block, const EventTables* tables,
                           CareerBlock* events, uint32_t course, int reserved);
// One of the sixteen course notices of (group, reserved) whose character is not the
// player's and that is not queued yet; nothing, and no random value drawn, when none is left.
int award_notices_course(CareerContext* context, CareerBlock* block, uint32_t group, int reserved,
                         int32_t character);

// Publishes the event result of the player in slot at place and runs the rank award.
// "RESULT_PUBLISH_FAILURE line=%d error=%d" on a failed step.
int event_result_publish(CareerContext* context, EventMode* mode, const EventSelection* selection,
                         EventAwardResult* io_result, uint32_t slot, int32_t place, int32_t score);
// The rank award d (-1 none, 0 the goal, 1..3 the place) of (kind, character) at (course,
// event). "RANK_AWARD_FAILURE line=%d error=%d" on a failed step, and
// "RANK_AWARD_SCORE_MISSING ..." with 120 without the career event record.
int rank_award_apply(CareerContext* context, EventMode* mode, EventAwardResult* io_result, uint32_t kind,
                     uint32_t character, uint32_t course, uint32_t event, int32_t d);

// The rule options of an event's set-up, over the rule tables of the executable.
struct RuleOptionState {
  const EventTables* tables;
  int32_t total;
  int32_t base;
  int32_t count;
  int32_t extra;
  uint8_t option;  // 0..6
  uint8_t mode;    // 0..2
  uint8_t value_index;  // 0..13
  int32_t slots[2][RESULT_SLOTS];
};
int rule_options_reset(RuleOptionState* state, int32_t base);
int rule_option_extra_set(RuleOptionState* state, int32_t extra);
int rule_options_mode_set(RuleOptionState* state, uint32_t mode);
int rule_option_value_check(RuleOptionState* state, uint32_t index, int32_t* out);
int rule_option_select(RuleOptionState* state, uint32_t option, PlayerRecord* players, ProfileState* profile,
                       int keep_first, int32_t* out);
int rule_players_apply(const PlayerRecord* players, ProfileState* profile, int all);
