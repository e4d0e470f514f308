// ProfileState: the player's whole progress in memory, owned by the game-data service on
// the engine thread (no lock of its own).
//
// Six player records, the ten rider records of the character database, the career block
// of every rider in each of three career sets (modes), the stock character names, the peak
// and event tables the career rules consult, and the rewards table. It is one flat block:
// the only pointers into itself are the selection records of the career blocks, so it can
// be zeroed, copied field by field and rebuilt at any time.
//
// Terms: rider 0..9; stock character 10..29 (character c has stock name c - 10); mode 0..2,
// the player kind (0 or 1: flag bit 0 of a record with a controller port; 2: no port);
// peak 0..2; course 0..16; event kind 0..11.
#pragma once

#include <stdint.h>

#include "files/asset_file.h"
#include "files/gamedata/bolt_on.h"
#include "files/gamedata/reward_table.h"

enum : uint32_t {
  PROFILE_PLAYERS = 6,
  PROFILE_POSITIONS = 19,
  PROFILE_MODES = 3,
  PROFILE_STOCK_NAMES = 20,
  PROFILE_STOCK_NAME_SIZE = 8,
  PROFILE_STOCK_FIRST = 10,
  PROFILE_STOCK_LAST = 29,
  PROFILE_EVENT_ROWS = 88,
  PROFILE_LEVEL_COUNTS = 15,
  PROFILE_STAT_ROWS = 11,
  PROFILE_STATS = 7,
  PROFILE_EVENT_PARAMS = 85,
  PROFILE_GOAL_SLOTS = 22,
  PROFILE_PEAKS = 3,
  PROFILE_COURSES = 17,
  CAREER_GOAL_ROWS = 23,
  CAREER_EVENT_RESULTS = 26,
  CAREER_ATTRIBUTE_SLOTS = 85,
  CAREER_TRICK_SLOTS = 15,
  CAREER_AWARD_NOTICES = 25,
  CAREER_PROGRESS_VALUES = 21,
  CAREER_BLOCKS = 30,  // modes x riders
};

// Player record flags.
enum : uint32_t {
  PLAYER_FLAG_LOCAL_INDEX = 1u << 0,  // local player 0/1: the player kind
  PLAYER_FLAG_SETTING = 1u << 1,      // set at load
  PLAYER_FLAG_KEEP_CHARACTER = 1u << 2,
};

// Career event row flags.
enum : uint32_t {
  CAREER_EVENT_ROW_FIRST = 1u << 0,
  CAREER_EVENT_ROW_OPEN = 1u << 1,
  CAREER_EVENT_ROW_COMPLETED = 1u << 3,
  CAREER_EVENT_ROW_SECOND = 1u << 4,
};

// Career flags gating the two points notices.
enum : uint32_t {
  CAREER_FLAG_POINTS_NOTICE_A = 1u << 12,
  CAREER_FLAG_POINTS_NOTICE_B = 1u << 13,
};

struct PlayerRecord {
  char name[12];         // NUL-ended unless all 12 bytes are used
  int32_t port;          // controller port, -1 none
  uint32_t flags;
  int8_t character;      // rider 0..9
  int8_t option;         // 10..29: a stock character for the displayed name
  uint8_t control_scheme;
  uint8_t further[9];
};

struct EventRowDefault {
  uint8_t first;   // bit 0 only
  uint8_t second;  // bit 0 only
};

struct RelationTriple {
  int32_t first_rider;
  int32_t second_rider;
  int32_t third;
};

struct StatRow {
  uint8_t index;
  uint8_t levels[PROFILE_STATS];
  uint8_t limits[PROFILE_STATS];
};

struct EventParams {
  uint32_t first;
  uint32_t second;
};

struct EventResult {
  uint8_t played;
  int8_t best_place;  // -1 none; lower is better
  uint16_t top_two;   // results with place 0 or 1
  int32_t best_score; // 0 none
};

struct GoalRow {
  uint8_t count;     // set bits of the mask
  uint32_t mask[2];  // 64 bits, low word first
};

struct AttributeSlot {
  uint8_t a;
  uint8_t b;           // the level index that starts unlocked for this rider
  uint16_t mask;       // a set bit is a level still locked
  uint16_t full_mask;  // the lock mask with only levels 0 and 1 unlocked
};

struct CareerRelation {
  uint8_t values[3];
};

struct AwardNotice {
  uint32_t id;
  uint32_t value;
};

// 84 bytes of unlock sets.
struct CareerUnlockSets {
  uint8_t kind3[6];        // 48 bits
  uint8_t kind4[15];       // 120 bits
  uint8_t kind5[13];       // 104 bits
  uint8_t byte;
  uint8_t kind7[4];        // 32 bits
  uint8_t characters[3];   // 20 bits: bit i = stock character 10 + i
  uint8_t further[22];
  uint64_t masks[2];
  uint32_t word;
};

// The collectibles found on one course: how many, and which of 64.
struct CollectedEntry {
  uint8_t count;
  uint32_t bits[2];
};
static_assert(sizeof(CollectedEntry) == 12, "collected entries are 12 bytes");
enum : uint32_t { PROFILE_COLLECTION_COURSES = 23 };

// One rider in one mode.
struct CareerBlock {
  BoltOnSelection selection;  // group = the rider
  uint8_t started;
  uint8_t unused0;
  uint16_t progress[4];
  GoalRow goal_rows[CAREER_GOAL_ROWS];
  uint32_t event_rows[PROFILE_EVENT_ROWS];
  uint32_t career_flags;
  int32_t career_value;
  int32_t money;
  int32_t points_earned;
  uint32_t mark_word;  // one bit per goal slot 0..21
  EventResult event_results[CAREER_EVENT_RESULTS];
  int32_t first_results[6];  // [peak * 2 + (event kind != 0)]
  int32_t further_counters[2];
  CareerRelation relations[RIDER_COUNT];
  uint8_t attributes[PROFILE_STATS];
  uint8_t unused1;
  AttributeSlot attribute_slots[CAREER_ATTRIBUTE_SLOTS];  // 0..14 are the trick slots
  uint32_t progress_values[CAREER_PROGRESS_VALUES];
  AwardNotice award_notices[CAREER_AWARD_NOTICES];
  uint32_t progress_a;  // bits 0..24: one per award notice entry
  uint32_t progress_b;
  uint32_t progress_c;  // bits 20, 21: the two points notices were sent
  uint32_t progress_more[6];
  uint8_t award_notice_count;
  uint32_t unlock_bits;  // bits 0..16
  uint32_t kept_word;
  CareerUnlockSets unlocks;
  CollectedEntry collected[PROFILE_COLLECTION_COURSES];
};

struct ProfileState {
  EventRowDefault event_row_defaults[PROFILE_EVENT_ROWS];
  RelationTriple relations[RIDER_COUNT];
  uint16_t level_counts[PROFILE_LEVEL_COUNTS];
  uint8_t base_stat_levels[PROFILE_STAT_ROWS][PROFILE_STATS];
  StatRow stat_rows[PROFILE_STAT_ROWS];
  RiderRecord riders[RIDER_COUNT];
  char stock_names[PROFILE_STOCK_NAMES][PROFILE_STOCK_NAME_SIZE];
  PlayerRecord players[PROFILE_PLAYERS];
  EventParams event_params[PROFILE_EVENT_PARAMS];
  int32_t peak_of_slot[PROFILE_GOAL_SLOTS];
  int32_t further_values[2];
  int32_t player_order[PROFILE_POSITIONS];  // player record of each position; 0 is the lead
  // The current game's character slot (its player record, 0..5) and the course offset that
  // turns a course-relative index into a course row (0..22) of the collected entries.
  uint32_t character_slot;
  uint32_t course_offset;
  CareerBlock careers[PROFILE_MODES][RIDER_COUNT];
  RewardTable rewards;
  AssetFile character_file;
  FileService* service;  // non-null: loaded
  BoltOnCatalogue* catalogue;
  BoltOnCatalogue* stashed_catalogue;  // the full catalogue while a reduced one is live
  int32_t blocks_built;                // 30 after a complete load
  int32_t priority;
};

void profile_init_defaults(ProfileState* profile);
// GAMEDATA_OK; GAMEDATA_FAILED for bad arguments, a loaded profile, a catalogue that is not
// loaded, a malformed file or a failed block; GAMEDATA_NO_MEMORY; GAMEDATA_READ_FAILED when
// a file cannot be read. A failed load leaves the profile as it was before the call, unless
// a file it opened could not be closed: then what was done stays for profile_release.
int profile_load(ProfileState* profile, BoltOnCatalogue* catalogue, FileService* service, int32_t priority);
// The same, with the FileStatus of the reader that failed when the result is GAMEDATA_READ_FAILED.
int profile_load_status(ProfileState* profile, BoltOnCatalogue* catalogue, FileService* service, int32_t priority,
                        FileStatus* failed);
// 1 when done (also for null); 0 to be called again, with the FileStatus of a failed close.
int profile_release(ProfileState* profile, FileStatus* status_out);
int profile_reset_mode(ProfileState* profile, uint32_t mode, int rebuild);
int career_block_reset(CareerBlock* block, ProfileState* profile, const uint8_t* stat_levels, uint32_t rider,
                       int rebuild);
void career_relations_init(CareerBlock* block, const ProfileState* profile, uint32_t rider);
void career_attribute_slots_init(AttributeSlot* slots, const uint16_t* level_counts, uint32_t rider);
// The character database image into the rider records: 1, or 0 (see character_records_parse).
int character_database_parse(ProfileState* profile, const uint8_t* data, uint64_t size);

// Accessors: out-of-range arguments give null, 0 or false; outs are written on success only.
const char* profile_get_player_display_name(const ProfileState* profile, uint32_t position);
const char* profile_get_rider_name(const ProfileState* profile, uint32_t rider, int32_t character);
int profile_get_player_kind(const ProfileState* profile, uint32_t position, int32_t* out);
int profile_find_player_by_kind(const ProfileState* profile, int32_t kind, int32_t* out);
EventParams* profile_event_params_get(ProfileState* profile, uint32_t n);
EventResult* career_find_event_record(CareerBlock* block, uint32_t course, uint32_t kind);
bool career_event_score_set(CareerBlock* block, uint32_t course, uint32_t kind, int32_t score);
int career_event_place_record(const ProfileState* profile, CareerBlock* block, uint32_t course, uint32_t kind,
                              int32_t place);
void career_mark_set(CareerBlock* block, uint32_t n, int on);
int career_peak_marks_any(const CareerBlock* block, uint32_t peak);
int career_count_marks(const ProfileState* profile, uint32_t mode, uint32_t rider, uint32_t peak, uint32_t* out);
int career_count_unlocks(const ProfileState* profile, uint32_t mode, uint32_t rider, uint32_t* out);
int goal_row_set_bit(GoalRow* row, uint32_t bit);

// The session callbacks of the catalogue reduction.
struct ProfileCatalogueCallbacks;
typedef int32_t (*ProfileCatalogueCheckFn)(void* user, const ProfileCatalogueCallbacks* callbacks, int32_t* error,
                                           void* argument);
typedef int32_t (*ProfileCataloguePlayerFn)(void* user, uint32_t local_player, int32_t* out);
struct ProfileCatalogueCallbacks {
  void* user;
  ProfileCatalogueCheckFn check;         // 0 when the session is ready; given the profile
  ProfileCataloguePlayerFn option;       // option byte of the session's player record 0 or 1
  ProfileCataloguePlayerFn character;    // character of the session's player record 0 or 1
};

// GAMEDATA_OK; GAMEDATA_FAILED (with *error for a failed callback); GAMEDATA_NO_MEMORY;
// GAMEDATA_BUSY when the catalogue is busy or a block is not bound to it.
int profile_catalogue_reduce(ProfileState* profile, const ProfileCatalogueCallbacks* callbacks, int32_t* error);
// ZARN_OK, ZARN_EINVAL (bad state), ZARN_EBUSY, ZARN_ENOMEM.
int profile_catalogue_restore(ProfileState* profile);
// GAMEDATA_OK, GAMEDATA_FAILED, GAMEDATA_NO_MEMORY.
int profile_catalogue_apply(ProfileState* profile, BoltOnCatalogue* other);
// Binds the records of the 30 career blocks' selections again to what the live catalogue
// holds now, keeping their slots (the player's choices); all or none. ZARN_OK; ZARN_EBUSY while the catalogue is busy; ZARN_EINVAL when the
// catalogue is missing or not loaded or does not serve all 30 blocks; ZARN_ENOMEM.
int profile_career_refresh(ProfileState* profile);
