// GameDataService: the player's progress while the game module runs (profile, bolt-on
// catalogue, session copy, options, high scores and the location table), loaded on first
// use and reached only through these accessors.
//
// The service belongs to the engine thread that created it; nothing in it is locked. Game
// code on the SourceWorker calls the same marshalled accessors, which hand their work to
// the engine thread through source_worker_call_owner and wait; any other thread gets 1.
//
// Two calling styles: boolean entries return 1 done / 0 failed with the error through the
// last parameter (cleared first; a null error out makes them return 0 and do nothing),
// status entries return 0 or an error code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "files/file_service.h"
#include "files/gamedata/bolt_on.h"
#include "files/gamedata/game_module_link.h"
#include "files/gamedata/profile_state.h"
#include "host/media/game_tables.h"
#include "host/services/source_worker.h"

enum : uint32_t {
  GAME_DATA_SECTIONS = 14,
  GAME_DATA_CONTEXTS = 3,
  SESSION_RESULT_WORDS = 99,
  SESSION_LOADOUT_STATS = PROFILE_STATS,
  PLAYER_NAME_FORMAT_UNITS = 47,
};

struct GameOptions {
  uint32_t words[4];  // flags A, flags B, the copy of A, the backup
};
static_assert(sizeof(GameOptions) == 16, "GameOptions is 16 bytes");

struct SessionSaveImage {
  uint64_t capacity;
  uint8_t data[1];
};

struct GameDataService;

struct SessionState {
  GameDataService* service;  // back pointer while a service owns the session
  uint32_t word;
  PlayerRecord players[PROFILE_PLAYERS];
  EventSetup* event_setup;
  uint8_t* last_record;  // length-prefixed, malloc'd
  SessionSaveImage* image;
  uint64_t image_used;
  uint8_t image_ready;
  int32_t result[SESSION_RESULT_WORDS];
  uint8_t loadout[PROFILE_MODES][RIDER_COUNT][SESSION_LOADOUT_STATS];
  AttributeSlot attribute_slots[PROFILE_MODES][RIDER_COUNT][CAREER_ATTRIBUTE_SLOTS];
  // The board the front end picked for the race (0: the rider's own) and the first-time
  // flag of the world cup.
  int32_t board_word;
  int32_t first_time_flag;
};

struct SectionValueRecord {
  uint8_t enable;
  uint32_t value;
  int32_t value_set;
};

struct MarkerRecord {
  int32_t value;
  int32_t index;  // -1 none
  int32_t set;
};

struct MarkerSection {
  uint8_t enable;
  MarkerRecord marker;
};

struct GameDataContext {
  GameOptions* options;
  ProfileState* profile;
};

struct LoadFailureRecord {
  FileStatus status;
};

struct GameDataService {
  uintptr_t owner;
  SourceWorker** source_slot;
  FileService* file_service;
  const int32_t* read_priority;
  GameModule* game_module;
  EventMode* event_mode;
  GameOptions* options;
  SessionState* session;
  BoltOnCatalogue catalogue;
  ProfileState* profile;
  const HighScoreTables* high_score_defaults;
  const LocationTable* location_table;
  HighScoreTables high_scores;
  uint8_t* sections[GAME_DATA_SECTIONS];  // each begins with its enable byte
  GameDataContext* contexts;              // three records
  GameDataContext* active_context;
  uint32_t loading;
  uint32_t loaded;
  int32_t busy;
  uint32_t retiring;
  uint32_t image_reserved;
  void* export_owner;
  void* detached_image;
  LoadFailureRecord load_failure;
  int32_t sticky_error;
};

// Creation and destruction (engine thread).
int game_data_create(GameDataService** slot, FileService* file_service, const int32_t* read_priority,
                     GameModule* module, GameOptions* options, SessionState* session,
                     const HighScoreTables* high_score_defaults, const LocationTable* location_table, int* error);
int game_data_bind_source(GameDataService* service, SourceWorker** worker_slot);
int game_data_destroy(GameDataService** slot, int* error);

// Lazy load and release (owner thread only; no owner check of their own).
int game_data_ensure_loaded_local(GameDataService* service);
int game_data_copy_section_state(SessionState* session, ProfileState* profile, uint32_t section);
int game_data_release(GameDataService* service, int* error);
// The not-loaded error: 16 while retiring, else the sticky error, else 5.
int game_data_not_loaded_error(const GameDataService* service);
void session_result_reset(int32_t* result);
// The load run by every owner half: 0 when loaded, else the error to report. A call made
// while the load runs (a posted call pumped during a file wait) answers 16 and leaves the
// load to finish.
int game_data_load_error(GameDataService* service);
// Sets the enable bytes of a context's list.
void game_data_enable_context(GameDataService* service, uint32_t context);

// Central accessors.
int game_data_ensure_loaded(GameDataService* service, int* error);
int game_data_has_section(GameDataService* service, uint32_t section, int32_t* out);
int game_data_require_section(GameDataService* service, uint32_t section);
int game_data_peek_section(GameDataService* service, uint32_t section, int32_t* out);
int game_data_peek_section_local(GameDataService* service, uint32_t section, int32_t* out);
int game_data_is_ready(GameDataService* service, int32_t* out, int* error);
int game_data_is_ready_local(GameDataService* service, int* error);
int game_data_career_ready(GameDataService* service, int* error);
int game_data_get_options(GameDataService* service, GameOptions** out, int* error);
int game_data_get_profile(GameDataService* service, ProfileState** out, int* error);
int game_data_get_state(GameDataService* service, ProfileState** profile, SessionState** session);
int game_data_get_state_local(GameDataService* service, ProfileState** profile, SessionState** session);
int game_data_set_context(GameDataService* service, uint32_t context, int* error);

// The shared hand-off: the owner half runs on the owner thread, directly or posted from the
// bound worker. The half fills done and error of its request.
struct GameDataRequest;
typedef void (*GameDataOwnerHalf)(GameDataRequest* request);
struct GameDataRequest {
  GameDataService* service;
  GameDataOwnerHalf half;
  void* arguments;
  int32_t done;
  int32_t error;
};
int game_data_call_owner(GameDataRequest* request, GameDataOwnerHalf half, int* error);
// 1 on the owner thread.
int game_data_on_owner(const GameDataService* service);

// Event selection (marshalled, boolean).
int game_data_select_event_mode(GameDataService* service, int32_t mode, int* error);
int game_data_select_event_type(GameDataService* service, int32_t type, int32_t* available, int* error);
int game_data_select_event_slot(GameDataService* service, int32_t slot, int32_t* match, int* error);
int game_data_set_event_count(GameDataService* service, int32_t count, int32_t* within, int* error);
int game_data_set_event_name(GameDataService* service, const char* text, int* error);
// Event set-up access (owner-only; the last one marshalled).
int game_data_set_event_option(GameDataService* service, uint32_t value, int* error);
int game_data_get_event_slot(GameDataService* service, uint8_t* out, int* error);
int game_data_apply_event_setup(GameDataService* service, int* error);

// Section values and service tables (status style).
int game_data_set_section10_value(GameDataService* service, uint32_t value);
int game_data_get_section10_value(GameDataService* service, uint32_t* out);
int game_data_get_marker_record(GameDataService* service, MarkerRecord** out);
int game_data_get_marker_record_local(GameDataService* service, MarkerRecord** out);
// The collected entry of a course-relative index in the current game: the player kind of
// position 0, the rider of the current character slot's record and course = index + the
// course offset; 120 when the kind, slot or rider is out of range, 34 above course 22.
int profile_collected_entry(ProfileState* profile, uint32_t index, CollectedEntry** out);
// Sets collected bit 0..63 of a course-relative index in the current game's entry and
// counts the entry's bits again:
// 22 for a bit above 63, 16 while the service is busy or changing, 34 when the slot,
// rider, kind or course is out of range.
int game_data_collectible_set(GameDataService* service, uint32_t index, uint32_t bit);
// The found count the profile keeps for a course row 0..22, for the player kind (mode)
// and rider of the player in a race slot 0..5; run on the owner thread. 22 for missing
// arguments or a slot or row out of range; a failed post or lookup gives its code (5
// without one; 120 when the slot's kind or rider is out of range).
int course_item_count_get(GameDataService* service, uint32_t race_slot, uint32_t row, int32_t* out);
// Runs the module's pending message-contact request: 0, or its error (5 without one).
int game_data_message_contact(GameDataService* service, GameModule* module);
int game_data_get_high_scores(GameDataService* service, HighScoreTables** out);
int game_data_get_high_scores_local(GameDataService* service, HighScoreTables** out);
int game_data_get_location_value(GameDataService* service, uint32_t key, uint32_t* out);
int game_data_get_location_entry(GameDataService* service, uint32_t key, LocationEntry* out);

// Player records. Owner-only unless marked; each loads on first use and returns the load
// error unchanged. An index is a record index; a local argument is local player 0..1,
// found through the profile's player order.
// The default-name text as a one-conversion format: 0, 129 for a second conversion or a bad
// one, 132 for more than 47 units; *unsigned_out tells a "uoxX" conversion.
int player_name_format_check(const uint16_t* text, char* buffer, int* unsigned_out);
int game_data_load_players(GameDataService* service, int* error);
int game_data_store_players(GameDataService* service, int* error);  // marshalled
int game_data_reload_players(GameDataService* service, int* error);
int game_data_get_player_character(GameDataService* service, uint32_t index, int32_t* out, int* error);
int game_data_get_player_port(GameDataService* service, uint32_t index, int32_t* out, int* error);
int game_data_get_local_player_port(GameDataService* service, uint32_t local, int32_t* out, int* error);
int game_data_get_player_option(GameDataService* service, uint32_t index, int32_t* out, int* error);
int game_data_set_player_option(GameDataService* service, uint32_t index, int32_t value, int* error);
int game_data_get_player_setting(GameDataService* service, uint32_t position, int32_t* out, int* error);
// The vibration option of the player a selection 0..5 maps to (bit 1 of its flags): 22
// selection above 5 or null flag, 1 off the owner, the load error, 120 no player records,
// 34 a mapped player out of range.
int game_data_player_rumble_enabled(GameDataService* service, uint32_t selection, int32_t* flag, int* error);
int game_data_get_local_player_options(GameDataService* service, uint32_t local, int32_t* bit, int32_t* scheme,
                                       int* error);
int game_data_set_local_player_option(GameDataService* service, uint32_t local, uint32_t which, int32_t value,
                                      int* error);
// Every player's vibration on and the default control scheme: 22 null, 1 off the owner, the
// load error.
int game_data_reset_controller_options(GameDataService* service, int* error);
int game_data_set_player_name(GameDataService* service, uint32_t index, const char* text, int* error);
int game_data_set_player_port(GameDataService* service, uint32_t index, int32_t port, int* error);
int game_data_set_player_selection(GameDataService* service, uint32_t index, int32_t port, int32_t character,
                                   int32_t option, int* error);
// The event mode's two values of a player record 0..5 (its character and option byte) into
// the session copy, which the players store then carries into the profile. Status style,
// owner-only: 22 null, 1 off the owner, the load error, 34 for a record beyond the six, 120
// without the session.
int game_data_store_player_values(GameDataService* service, uint32_t index, int32_t character, int32_t option);
int game_data_get_player_name(GameDataService* service, LocTextSet* texts, uint32_t index, const char** out,
                              int* error);
int game_data_format_player_name(GameDataService* service, LocTextSet* texts, uint32_t index, char* buffer,
                                 size_t length, int* error);
int game_data_clear_player(GameDataService* service, LocTextSet* texts, uint32_t index, int* error);  // marshalled
int game_data_reset_player(GameDataService* service, LocTextSet* texts, uint32_t index, int* error);  // marshalled
int game_data_setup_two_players(GameDataService* service, int32_t* scheme, int* error);
int game_data_find_local_player(GameDataService* service, uint32_t local, int32_t* position, int* error);
int game_data_get_lead_rider(GameDataService* service, ProfileState** profile, int32_t* character, void** context,
                             int* error);
int game_data_get_lead_rider_in_race(GameDataService* service, ProfileState** profile, int32_t* character,
                                     void** context, int* error);
int game_data_has_lead_player(GameDataService* service, int* error);
int game_data_get_local_rider(GameDataService* service, uint32_t local, ProfileState** profile, int32_t* character,
                              void** context, int* error);
int game_data_get_session_word(GameDataService* service, uint32_t** out, int* error);

// The current player is the profile's character slot (its player record 0..5).
// Reads (set 0) or stores (set 1) the current player's control scheme; a store also stores
// the players back. 22, 1, the load error, 34 for a current player above 5.
int game_data_control_map_set(GameDataService* service, int set, int32_t* value, int* error);
// Reads (set 0) or stores (set 1) the session's first-time flag. 22, 1, the load error.
int game_data_first_time_flag(GameDataService* service, int set, int32_t* value, int* error);
// The address of the session's board word. 22, 1, the load error.
int game_data_board_word(GameDataService* service, int32_t** out, int* error);
// Makes the current player's session record a local player on pad 0 with its own character
// (port 0 when it had none, flag bits 0 and 2 cleared) and gives its control scheme. 22, 1,
// 16 while the service is retiring, reserved or busy, the load error, 34 for a current
// player above 5.
int game_data_player_setup_init(GameDataService* service, int32_t* value, int* error);
