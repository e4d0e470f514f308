// Career progress: points, the thresholds of the current event definitions, the unlock
// positions they open, random unlocks of the four reward kinds, stock characters and the
// award notices queued for the HUD. Engine thread only.
//
// What lies above the game data (the game's random generator, the award notice queue, the
// finish rules' goal and rank checks, the service's sections) is reached through the
// CareerOps table of the context.
#pragma once

#include <stdint.h>

#include "files/gamedata/profile_state.h"

struct PeakEventTable;

enum : uint32_t {
  CAREER_RANKS = 3,
  CAREER_CONDITION_TYPES = 4,
  CAREER_CONDITION_PAIRS = 5,
  CAREER_CONDITION_END = 0x80,  // a kind with this bit ends a list
  CAREER_NOTICE_POSITIONS = 32,
  CAREER_NOTICE_KINDS = 8,
  CAREER_NOTICE_SET_BYTES = 15,
  CAREER_UNLOCK_POSITIONS = 17,
  CAREER_NOTICE_FIRST = 247,
  CAREER_NOTICE_LAST = 255,
};

struct CareerConditionPair {
  uint8_t kind;
  uint8_t course;
};

enum : uint32_t {
  CAREER_GOAL_GROUPS = 4,
  CAREER_GOAL_ENTRIES = 5,
  CAREER_THRESHOLDS = 4,
};

struct CareerGoalEntry {
  int8_t kind;  // negative: the group ends
  uint8_t course;
};

// What one rank (0..2) asks for: its goal groups, and the goal-row score and completed
// event-row counts of which one of the four must be reached. The peak map reads the same
// thresholds for peak = rank.
struct CareerRankTargets {
  CareerGoalEntry goal_groups[CAREER_GOAL_GROUPS][CAREER_GOAL_ENTRIES];
  int32_t score_thresholds[CAREER_THRESHOLDS];
  int32_t event_thresholds[CAREER_THRESHOLDS];
};

// The current event definitions, as far as the career rules and the finish read them.
struct CareerDefinitions {
  int32_t points_thresholds[CAREER_RANKS];  // ascending by rank
  CareerConditionPair conditions[CAREER_RANKS][CAREER_CONDITION_TYPES][CAREER_CONDITION_PAIRS];
  CareerRankTargets ranks[CAREER_RANKS];
  uint8_t goal_row_ranks[PROFILE_GOAL_SLOTS];  // the rank each of the first 22 goal rows counts for
  uint8_t event_row_ranks[PROFILE_EVENT_ROWS];
  const PeakEventTable* peaks;  // the event mode's peak table; null: none bound
};

struct CareerNoticePosition {
  uint8_t counts[CAREER_NOTICE_KINDS];
  uint8_t character;  // kind 8
  uint8_t flag;       // kind 9
};

// What the last result unlocked, for the results screen.
struct CareerNotices {
  int32_t points;
  int16_t word;
  CareerNoticePosition positions[CAREER_NOTICE_POSITIONS];
  uint8_t sets[CAREER_NOTICE_KINDS][CAREER_NOTICE_SET_BYTES];
};

struct CareerContext;
struct GameDataService;
struct TrickFeedback;

struct CareerOps {
  uint32_t (*random_next)(void* random);
  // Queues award notice id to the block; 0 or an error.
  int (*award_notice_add)(CareerBlock* block, void* random, void* ui, uint32_t id);
  // 0 with *present for a game-data section.
  int (*has_section)(CareerContext* context, uint32_t section, int32_t* present);
  // The block whose progress marks the notices of positions 0..4 use.
  int (*current_block)(CareerContext* context, CareerBlock** out);
  // Every goal of the current event met by (mode, rider).
  int (*event_goals_met)(CareerContext* context, uint32_t mode, uint32_t rider, int32_t* out);
  // The rank threshold check (condition type 2).
  int (*rank_threshold_met)(CareerContext* context, uint32_t mode, uint32_t rider, uint32_t rank, int32_t* out);
  // The two rank awards, run when positions 11 and 12 open.
  int (*rank_awards)(CareerContext* context, uint32_t mode);
  // Fills the context's service, profile and career blocks afresh.
  int (*refresh)(CareerContext* context);
};

struct CareerContext {
  const CareerOps* ops;
  GameDataService* service;
  ProfileState* profile;
  const CareerDefinitions* definitions;
  CareerNotices* notices;
  void* random;
  CareerBlock* notice_block;
  void* ui;
  CareerBlock* kind_blocks[PROFILE_MODES];
  CareerBlock* lead_mode0;
  CareerBlock* lead_session;
  CareerBlock* lead_profile;
  const int32_t* game_type;       // 1..9: no notices of positions 0..4 and no result points
  int32_t* next_threshold;        // 0: none
};

void career_notices_reset(CareerNotices* notices);
int career_notice_add(CareerNotices* notices, uint32_t position, uint32_t kind, uint32_t value);
int career_points_earned_get(const ProfileState* profile, uint32_t mode, uint32_t rider, int32_t* out);
int career_points_add(ProfileState* profile, uint32_t mode, uint32_t rider, int32_t points);
int career_next_threshold_get(const ProfileState* profile, const CareerDefinitions* definitions, uint32_t mode,
                              uint32_t rider, int32_t* out);
int career_check_condition(const CareerDefinitions* definitions, CareerBlock* block, uint32_t mode, uint32_t rank,
                           uint32_t type, int32_t* out);
int career_award_notice(CareerContext* context, CareerBlock* block, uint32_t id);
int career_unlock_random(CareerContext* context, CareerBlock* block, uint32_t position, uint32_t kind,
                         uint32_t count);
int career_notice_flags(CareerBlock* block, CareerNotices* notices, uint32_t position, uint32_t rider,
                        uint32_t step);
int career_unlock_position(CareerContext* context, uint32_t mode, uint32_t rider, uint32_t position);
int career_unlock_award(CareerContext* context, uint32_t mode, uint32_t rider, uint32_t rank, uint32_t type);
int career_reevaluate(CareerContext* context, uint32_t mode, uint32_t rider);
int career_add_points(CareerContext* context, uint32_t mode, uint32_t rider, int32_t points);
// Notices 247 and 248 for the lead player (position 0) about to earn points: each once, for
// a career with its notice flag that reaches points threshold 0 or 1.
int career_points_notices(CareerContext* context, uint32_t position, int32_t points);
// The two rank awards of the lead player (nothing with skip): for career flag 12 and rank 0,
// flag 13 and rank 1, a reached rank threshold queues notice 249 or 250 once, marked in the
// current block's progress.
int career_rank_awards(CareerContext* context, uint32_t mode, uint32_t rider, int skip);

// The peak map's test for peak 0..2: one of the peak's goal thresholds reached by the goal
// block's achieved goals and one of its event thresholds by the event block's completed rows.
int career_check_goal_totals(const CareerDefinitions* definitions, const CareerBlock* goal_block,
                             const CareerBlock* event_block, uint32_t peak, int32_t* out);
// The career mode and character of the player at position 0..5 (profile record); each out is
// written as soon as it is known. 34 without a record or for a mode or character out of range.
int career_player_career_get(const CareerContext* context, uint32_t position, int32_t* mode, int32_t* rider);
// Requires game-data section 13, then fills the context's service, profile and blocks.
int career_context_refresh(CareerContext* context);
// The player position a trick feedback's rider record holds.
int trick_feedback_position_get(const void* rider_record, int32_t* out);
// After a result: notices, points, the thresholds they cross and the HUD messages of points
// earned (message kind 0..3 picks the second message; any other shows only the first).
int career_award_result_points(CareerContext* context, TrickFeedback* feedback, uint32_t message_kind,
                               int32_t points);

// The course goal threshold rows of the three peaks (each four values, highest first): the
// goal-row scores and the completed events the definitions ask of a rider in a mode. 22 for
// nulls, 34 for a mode or rider out of range.
int career_goal_tables_fill(const ProfileState* profile, const CareerDefinitions* definitions, uint32_t mode,
                            int32_t rider, int32_t out[CAREER_RANKS][2][CAREER_THRESHOLDS]);
