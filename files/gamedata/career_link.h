// What the career accessors and the finish rules need of the game above the game data: the
// race flow (event mode, result handlers, score and rank publishing, the game's random
// generator and the award notice queue), the riders and their trick feedback, the HUD
// messages, the frontend's slot and peak helpers, and the game module's fields they read.
//
// Until those subsystems exist the installed table answers 129 (unsupported) and holds
// nothing; tests install scripted tables of their own.
#pragma once

#include <stdint.h>

struct CareerBlock;
struct CareerContext;
struct CareerDefinitions;
struct EventMode;
struct EventSetup;
struct GameDataService;
struct GameModule;
struct HighScoreTables;
struct ProfileState;
struct RaceSession;
struct Rider;
struct SessionState;
struct TrickFeedback;

// The game module's per-position values handed to result publishing.
enum : uint32_t {
  CAREER_POSITION_VALUE_SCORE = 0,  // with the score
  CAREER_POSITION_VALUE_RANK_A = 1,  // the rank's two
  CAREER_POSITION_VALUE_RANK_B = 2,
};

struct CareerLink {
  // Race flow.
  uint32_t (*random_next)(void* random);
  int (*award_notice_add)(CareerBlock* block, void* random, void* ui, uint32_t id, uint32_t value);
  int (*event_mode_kind_get)(EventMode* mode, int32_t* kind);
  int (*event_mode_flags_get)(EventMode* mode, uint8_t* first, uint8_t* second);
  int (*race_result_kind0)(EventMode* mode, RaceSession* race, GameDataService* service, ProfileState* profile,
                           SessionState* session, int32_t position);
  int (*race_result_kind1)(EventMode* mode, RaceSession* race, GameDataService* service, ProfileState* profile,
                           SessionState* session, int32_t position);
  int (*race_result_challenge)(EventMode* mode, RaceSession* race, GameDataService* service, ProfileState* profile,
                               SessionState* session, int32_t position);
  int (*race_result_multiplayer_race)(EventMode* mode, RaceSession* race, int32_t position);
  int (*race_result_multiplayer_competition)(EventMode* mode, RaceSession* race, int32_t position);
  int (*result_publish_score)(GameDataService* service, SessionState* session, ProfileState* profile,
                              HighScoreTables* high_scores, EventSetup* setup, const CareerDefinitions* definitions,
                              void* score_owner, int32_t position, const void* totals, int32_t value);
  int (*result_publish_rank)(CareerContext* context, SessionState* session, EventSetup* setup, int32_t replay_state,
                             int32_t position, int32_t value_a, int32_t value_b);
  // The event mode's second flag bytes the lead-player mark tests, and its 88 event row ids.
  uint8_t (*event_mode_mark_flag)(const EventMode* mode);
  uint8_t (*event_setup_mark_flag)(const EventSetup* setup);
  const uint32_t* (*event_mode_row_ids)(const EventMode* mode);
  // The event kind the set-up selects and the current course row of the profile's event
  // set-up (negative: none).
  int32_t (*event_setup_kind)(const EventSetup* setup);
  int32_t (*profile_course_row)(const ProfileState* profile);

  // The game module.
  void* (*second_event_mode)(GameModule* module);  // needed by event kind 2
  const CareerDefinitions* (*event_definitions)(GameModule* module);
  // Completes a career context with the module's notices record, generator, UI manager,
  // game type and next threshold.
  void (*career_links)(GameModule* module, CareerContext* context);
  int32_t (*course_id)(GameModule* module);
  int32_t (*course_value)(GameModule* module, int32_t course);  // above 16: no scores
  void* (*score_owner)(GameModule* module);
  int32_t (*position_value)(GameModule* module, int32_t position, uint32_t which);
  int32_t* (*first_mark)(GameModule* module);  // -1: no first mark
  int (*score_targets_refresh)(GameModule* module, GameDataService* service);
  // Of the gameplay context: its race session, and 1 with its replay state (0 without one).
  RaceSession* (*race_session)(void* gameplay_context);
  int (*replay_state)(void* gameplay_context, int32_t* state);

  // Riders and their trick feedback.
  void* (*rider_result)(Rider* rider);        // the result sub-object
  Rider* (*result_owner)(void* result);       // the rider it points back to
  RaceSession* (*rider_race)(Rider* rider);
  int32_t (*rider_position)(const Rider* rider);
  const void* (*rider_totals)(Rider* rider);
  void* (*feedback_rider)(TrickFeedback* feedback);  // its rider record
  int32_t (*feedback_counter)(const TrickFeedback* feedback);
  int (*rider_record_position)(const void* record, int32_t* out);
  int (*hud_message_show)(TrickFeedback* feedback, uint32_t id, int32_t number, float seconds, int32_t value,
                          int32_t* slot);

  // Frontend and roster helpers.
  int (*profile_slot_scheme)(ProfileState* profile, SessionState* session, uint32_t slot, int32_t* out);
  int (*profile_slot_set_character)(ProfileState* profile, SessionState* session, uint32_t slot, int32_t character);
  int (*profile_slot_set_option)(ProfileState* profile, SessionState* session, uint32_t slot, int32_t value);
  int (*peak_goal_totals)(const CareerDefinitions* definitions, const CareerBlock* goal_block,
                          const CareerBlock* event_block, uint32_t peak, int32_t* goals, int32_t* goal_total,
                          int32_t* events, int32_t* event_count);
};

// The table in use; never null.
const CareerLink* career_link(void);
// Installs a table (null: the stand-ins) and returns the one it replaces.
const CareerLink* career_link_install(const CareerLink* link);
