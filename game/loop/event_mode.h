// EventMode: the rules object of the event being played. The game module keeps it from race
// to race: the module's random generator, the two table blocks read from the console
// executable (and the event tables decoded from them), the event record in force with one
// mode object per kind, the standings of up to ten competitors and the single-owner lock of
// a begin.
//
// Engine thread only. What the rules need of the game data, the riders and the HUD goes
// through the EventModeServices table, so that tests can script it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "game/loop/event_mode_rules.h"
#include "game/loop/event_results.h"
#include "game/loop/event_setup.h"
#include "game/loop/game_random.h"
#include "game/loop/peak_event_table.h"
#include "host/common/results.h"
#include "host/media/game_tables.h"

struct GameDataService;
struct PlayerRecord;
struct ProfileState;
struct RaceSession;
struct Rider;

enum : uint32_t {
  EVENT_COURSES = 23,
  EVENT_GOAL_ROWS = 30,
  EVENT_CHALLENGE_ROWS = 20,
  EVENT_SPLIT_VALUES = 220,
  EVENT_SLOT_ROWS = 17,
  EVENT_KIND_OBJECTS = 9,  // kinds 0, 1, 2, 4, 5, 6, 7, 8 and 9
  EVENT_KIND_NONE = 0xFFFFFFFFu,
  EVENT_FIRST_NUMBERED = 6,
  EVENT_LAST_NUMBERED = 11,
  EVENT_TICKS_PER_SECOND = 60,
};

struct EventModeText {
  char* text;
  uint64_t capacity;  // bytes, including the terminator
};

// One goal row: two (course, level) keys with their values (seconds or hundreds of points).
struct EventGoalRow {
  uint16_t course[2];
  uint16_t level[2];
  uint16_t value[2];
};

// The event tables the rules read, decoded from the executable's table block at bind.
struct EventTables {
  uint32_t course_ids[EVENT_COURSES];    // the course's record id (22 is stored as 0)
  uint32_t course_class[EVENT_COURSES];  // 0, 1 or 2: which character is the course's own
  EventGoalRow goal_rows[EVENT_GOAL_ROWS];
  uint16_t challenge[EVENT_CHALLENGE_ROWS][2];  // (event - 6) x 3 + level: target, time limit
  uint16_t split[EVENT_SPLIT_VALUES];
  uint8_t slot_table[EVENT_SLOT_ROWS][4];  // event kind, table, second event kind, table
  int32_t fallback_course;
  uint32_t course_targets[EVENT_COURSES];  // hundreds of points or seconds
  uint8_t course_group[EVENT_COURSES];     // the award group, 0..2
  uint8_t points[EVENT_COURSES][4];        // by rank award index, hundreds of points
  uint8_t unlocks[3][4][2];                // the course-unlock table: (event, course) pairs
  // The rule options: availability by (mode, option), the option of each value word and
  // the extra limit by (mode, option).
  uint8_t option_available[3][67];
  uint32_t option_values[14];
  uint32_t option_limits[3][7];
};

struct EventRecord {
  int32_t round;  // 1..3
  uint32_t kind;  // 0..9, EVENT_KIND_NONE after a reset
  int32_t position;
  int32_t mode;
  int32_t last;       // index of the last competitor
  int32_t generated;  // competitors whose results are generated, not ridden
  int32_t character[STANDINGS_MAX];  // 10 or more: none
  int32_t option[STANDINGS_MAX];
  int32_t spare;
  int32_t marker;
  int32_t stage;  // the round being shown
  int32_t saved_stage;
  uint32_t time_limit;  // ticks
  int32_t goal;         // points or ticks
  uint32_t counter;
  uint8_t needs_setup;
  uint8_t display_flags[5];
  uint8_t results_ready;
  uint16_t spare_half;
};

// Every mode object begins with its own release.
struct EventModeServices;
struct EventKindObject {
  void (*release)(EventKindObject* object, const EventModeServices* services);
};
struct EventRoundsObject {  // kind 0: the score of each competitor in each round
  EventKindObject head;
  int32_t scores[3][STANDINGS_MAX];
};
struct EventHeatsObject {  // kind 1: the heats' line-up and the times of each round
  EventKindObject head;
  int32_t heats[3][4];  // characters: the heat's rider first
  int32_t chosen[2];
  uint32_t times[3][STANDINGS_MAX];
};
struct EventChallengeObject {  // kinds 4 and 7
  EventKindObject head;
  uint32_t target;
  uint16_t attempts;
  int16_t level;
};
struct EventVersusRaceObject {  // kind 8
  EventKindObject head;
  int32_t times[STANDINGS_MAX];
};
struct EventVersusScoreObject {  // kind 9: one attempt counter per player
  EventKindObject head;
  int16_t counts[2];
};

// What a finished or riding competitor looks like to the finish rules.
struct EventRiderResult {
  int32_t competitor;  // standing index 0..9
  uint8_t human;
  uint8_t disqualified;
  float finish_time;  // finish contact time; negative or NaN until finished
  uint32_t race_ticks;
  float remaining;
  float progress_mark;
  uint32_t rider_index;
  int32_t score;  // TrickFeedback total
};

struct EventModeServices {
  void* context;
  void* (*allocate)(void* context, size_t size);  // zeroed
  void (*release)(void* context, void* block);
  int (*has_section)(void* context, GameDataService* data, uint32_t section, int32_t* present);
  // The value stored in the career record of (course, event) of the player's character, -1
  // when none.
  int (*event_value_get)(void* context, GameDataService* data, ProfileState* profile, int32_t player_kind,
                         int32_t character, uint32_t course, int32_t event, int32_t* out);
  // The character of the session's event rider 0 or 1.
  int (*event_rider_character)(void* context, RaceSession* session, uint32_t index, int32_t* out);
  int (*rider_result)(void* context, Rider* rider, EventRiderResult* out);
  // The standing weight the rider frame reads, and whether the rider goes on to the next
  // round (advance -1: left as it is).
  int (*rider_marks_set)(void* context, Rider* rider, float weight, int32_t advance);
  // The result marker of the game data: {points, rank award index, 1}.
  int (*marker_record_set)(void* context, GameDataService* data, int32_t points, int32_t award);
  // A HUD message on the rider's trick feedback for seconds.
  int (*hud_message_show)(void* context, Rider* rider, uint32_t id, int32_t value, float seconds);
};

struct EventMode {
  GameRandom random;
  ImageTables* tables;          // the course tables, goal rows and challenge targets
  ImageTextTable* text_tables;  // the event names and the rule tables
  uint32_t tables_bound;
  EventTables events;  // decoded at bind
  EventModeText text;
  EventRecord* setup_record;
  EventRecord* current;
  EventKindObject* kinds[EVENT_KIND_OBJECTS];
  EventStandings standings;
  uint32_t value_spare;
  uint32_t course_index;  // 0..22
  uint8_t course_variant;
  uint8_t player_mode;  // 2: two players
  int8_t event_number;  // 6..11: a numbered challenge
  EventBeginLock lock;
  uint8_t standings_valid;
  const EventModeServices* services;  // null: event_mode_services_default()
  // The event set-up the game data fronts (present: the record is there), the course item
  // id of each career event row and the two flag bytes the lead-player mark reads.
  uint8_t setup_present;
  EventSetup setup;
  uint32_t row_ids[EVENT_ROW_IDS];
  uint8_t flag_bytes[2];
  // What the screens read of the event: the peak event table filled at bind, the one time
  // text the formatters hand out (valid until their next call) and the peak map's choice.
  PeakEventTable peaks;
  char time_text[64];
  uint8_t map_mode;
  uint8_t keep_view;
  int32_t map_view;
  int32_t map_group;
  int32_t map_peak;
  int32_t event_chosen;
  // The rider the event features (its finishing position picks the character tune) and
  // the event's stage value.
  uint32_t featured_rider;
  uint32_t stage_value;
};

void event_mode_random_reset(EventMode* mode);
void event_mode_random_seed(EventMode* mode, uint32_t seed);
// Fills both table blocks from the executable image once: 22 for a missing argument or
// when already bound, 12 out of memory, or a reader's refusal of the image (nothing kept).
int event_mode_tables_bind(EventMode* mode, const uint8_t* image, uint64_t size);
// The event tables from the executable's table blocks.
void event_tables_decode(EventTables* out, const ImageTables* tables, const ImageTextTable* texts);
// Copies text into the buffer, reusing it when long enough; null empties it. 22, 132 for a
// text longer than 2,147,483,647 bytes, 12 out of memory.
int event_mode_text_set(EventModeText* buffer, const char* text);
void event_mode_text_free(EventModeText* buffer);
// Releases the record and kind objects (when no begin holds them), the tables and the text;
// the mode is zeroed.
void event_mode_storage_release(EventMode* mode);

// The table over the game data; riders and the HUD answer 129 until they exist.
const EventModeServices* event_mode_services_default(void);

// The record, allocated with the kind objects on first use: 12 when it cannot be, 16 while
// a set-up runs.
int event_mode_record_get(EventMode* mode, EventRecord** out);
// 22 without a record, 16 while a begin is owned or busy.
int event_mode_release(EventMode* mode);
// The kind's mode object, null for kind 3, kinds above 9 or one that could not be made.
EventKindObject* event_mode_kind_object(const EventMode* mode, uint32_t kind);

// Begins the event at position (0..12) for owner: the lock, the kind, section 0, the record
// reset and the kind's set-up. See event_begin_run for the lock's answers.
int event_mode_begin(EventMode* mode, uint32_t position, RaceSession* session, GameDataService* data,
                     ProfileState* profile, const PlayerRecord* players, const void* owner, int* out_is_owner,
                     StepResult* result);
// Runs the current kind's set-up again for owner.
int event_mode_setup(EventMode* mode, RaceSession* session, GameDataService* data, ProfileState* profile,
                     const PlayerRecord* players, const void* owner, int* out_is_owner, StepResult* result);
int event_mode_end(EventMode* mode, const void* owner, StepResult* result);

// Accessors: 120 without a current record (or during a set-up), 22 for missing outputs.
int event_mode_kind_get(EventMode* mode, int32_t* out);
int event_mode_ridden_last_get(EventMode* mode, int32_t* out);
int event_mode_player_values_get(EventMode* mode, uint32_t index, int32_t* out_character, int32_t* out_option);
int event_mode_event_get(EventMode* mode, int32_t* out_round, int32_t* out_goal, uint8_t* out_flag2,
                         uint32_t* out_time_limit, uint8_t* out_flag1);
int event_mode_event_ids_get(EventMode* mode, int32_t* out_last, int32_t* out_stage);
int event_mode_event_value_get(EventMode* mode, int32_t* out_stage);
int event_mode_flags_get(EventMode* mode, uint8_t* out_flag5, uint8_t* out_results_ready);
int event_mode_stage_get(EventMode* mode, int32_t* out_stage, int32_t* out_saved_stage);
int event_mode_stage_restore(EventMode* mode);
int event_mode_standing_get(EventMode* mode, uint32_t index, uint32_t column, int32_t* out);

// The target of the event for round (seconds or hundreds of points), -1 when none.
int event_mode_goal_lookup(const EventMode* mode, uint32_t round, int32_t* out);
// Adds goal time (seconds) for player and answers whether the run goes on.
int event_mode_goal_time_add(EventMode* mode, RaceSession* session, uint32_t player, int32_t seconds, int32_t* out);
// Whether a rider of this selection slot passing a checkpoint now is within the current
// event's time: *hit = 1 when the session's state ticks do not exceed the event's time
// limit plus argument x 60 ticks (a negative argument that reaches below 0 gives 0). 22 for
// null arguments or no current event.
int event_mode_checkpoint_test(EventMode* mode, RaceSession* session, int32_t slot, int32_t argument, int32_t* hit);

// The character reserved for the course's own rider when the player rides player_character.
int32_t event_mode_reserved_character(const EventMode* mode, int32_t player_character);

// The difficulty of the first local player's character after a won or lost event.
int career_difficulty_adapt(ProfileState* profile, int won);

// The finish handlers, run by the result recording when the rider at standing position has
// finished. Each stores the rider's result; once every human is through, riders still out
// get estimates, the standings are sorted and results_ready is set. Last the first human's
// standing weight is set (0.7 first, 0.35 second, else 0). 22 for missing arguments, 34 for
// a position above the line-up, 129 when the current kind is another.
int event_mode_finish_rounds(EventMode* mode, RaceSession* session, ProfileState* profile, int32_t position);
int event_mode_finish_heat(EventMode* mode, RaceSession* session, ProfileState* profile, int32_t position);
// Kinds 4 to 7; kind 6 goes on in event_mode_finish_duel.
int event_mode_finish_challenge(EventMode* mode, RaceSession* session, ProfileState* profile, int32_t position);
int event_mode_finish_duel(EventMode* mode, RaceSession* session, ProfileState* profile, int32_t position);
int event_mode_finish_versus_race(EventMode* mode, RaceSession* session, int32_t position);
int event_mode_finish_versus_score(EventMode* mode, RaceSession* session, int32_t position);
