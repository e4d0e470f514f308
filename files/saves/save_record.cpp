// Save records: layouts, CRC-16, builders and readers.
#include "files/saves/save_record.h"

#include <stdlib.h>
#include <string.h>

#include "files/saves/save_neighbours.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/userdata/user_settings.h"

namespace {

// Offsets of the saved career block.
enum : uint32_t {
  // The element sizes explain the gaps: goal rows take 12 bytes, so offsets 4 to 280 hold 23 of
  // them, and 656 to 2756 holds 525 four-byte slots. Some offsets are not multiples of four, so
  // fields go through the byte helpers or memcpy, not through a struct laid over the bytes.
  CB_STARTED = 0,
  CB_GOALS = 4,
  CB_EVENTS = 280,
  CB_FLAGS = 632,
  CB_VALUE = 636,
  CB_PROGRESS = 640,
  CB_SEL_COUNT = 652,
  CB_SLOTS = 656,
  CB_COUNTERS = 2756,
  CB_MARK = 2764,
  CB_RESULTS = 2768,
  CB_FIRSTS = 2976,
  CB_GROUP = 3008,
  CB_RELATIONS = 3009,
  CB_ATTRIBUTES = 3039,
  CB_ATTR_SLOTS = 3046,
  CB_PROGRESS_VALUES = 3556,
  CB_NOTICES = 3640,
  CB_WORD_A = 3840,
  CB_NOTICE_COUNT = 3844,
  CB_WORDS_BC = 3848,
  CB_UNLOCK_BITS = 3880,
  CB_KEPT = 3884,
  CB_UNLOCKS = 3888,
};

// Offsets of the records.
enum : uint32_t {
  // Each offset is the sum of what comes before it. Options: 8 + 2600 bytes of scores = 2608, then
  // six 4-byte player entries end at 2632. Game: 12 + 10 * 3976 = 39772. Replay header: 19 words
  // end at 76 and six 32-byte players at 268.
  OPT_SCORES = 8,
  OPT_PLAYERS = 2608,
  OPT_CRC = 2632,
  GAME_BLOCKS = 12,
  GAME_RIDER = 39772,
  GAME_CRC = 39773,
  RH_PLAYERS = 76,
  RH_FIRST_BLOCK = 268,
  RH_CRC = 48012,
  PLAYER_SIZE = 32,
  PLAYER_CHARACTER = 20,  // the rider byte inside a PlayerRecord
  SETUP_WORDS = 19,
};

// The structures checked here are copied to and from records in bulk, so a changed field or
// padding would silently shift saved bytes. The asserts turn that into a build error.
static_assert(sizeof(PlayerRecord) == PLAYER_SIZE, "player records are saved as held in memory");
static_assert(offsetof(PlayerRecord, character) == PLAYER_CHARACTER, "rider byte of a player record");
static_assert(sizeof(HighScoreTables) == 2600, "high-score tables are saved as held in memory");
static_assert(sizeof(((ProfileState*)nullptr)->player_order) == SETUP_WORDS * 4, "event set-up area");
// The unlock sets' bytes before the two masks.
constexpr size_t kUnlockBytes = offsetof(CareerUnlockSets, masks);
// The first 64 bytes of the sets are copied raw; the masks and the word after them are stored
// field by field at +64, +72 and +80, so this size must match those offsets.
static_assert(kUnlockBytes == 64, "unlock set bytes");

// Returns 0 so that a caller can set the error and leave with its failure result in one statement.
int fail(int* error, int code) {
  *error = code;
  return 0;
}

// Compares all 32 stored bits, so a record whose upper CRC half is not zero is a mismatch even
// when the lower half is right. The CRC covers every byte before its own offset, padding included.
bool crc_matches(const uint8_t* record, uint32_t crc_at) {
  return load_le32(record + crc_at) == (uint32_t)save_crc16(record, crc_at);
}

// Has to be the last write into a record: a byte changed before crc_at afterwards would make the
// reader see a mismatch.
void store_crc(uint8_t* record, uint32_t crc_at) { store_le32(record + crc_at, save_crc16(record, crc_at)); }

// A new built record of length bytes in the session: the old one goes first.
uint8_t* new_record(SessionState* session, uint64_t length) {
  // Pointers handed out by an earlier build become invalid here. If the allocation then fails, the
  // session has no built record at all, hence the null before calloc.
  free(session->last_record);
  session->last_record = nullptr;
  // Zero-filled memory matters: gaps, short names and an absent second player's space are never
  // written, yet the CRC covers them.
  uint8_t* buffer = (uint8_t*)calloc(1, sizeof(uint64_t) + length);
  if (!buffer) return nullptr;
  store_le64(buffer, length);
  session->last_record = buffer;
  return buffer + sizeof(uint64_t);
}

// The packer writes out the selection's count and slots, so an unbuilt selection or a count beyond
// the slot array is refused before any record is allocated.
bool block_buildable(const CareerBlock* block) {
  return block->selection.built && block->selection.used <= BOLT_ON_SELECTION_SLOTS;
}

// Item ids are read back as signed, so a saved 0xFFFF becomes -1, which the selection checks count
// as a free slot.
void load_slots(SelectionSlot* slots, const uint8_t* saved) {
  for (uint32_t i = 0; i < BOLT_ON_SELECTION_SLOTS; ++i) {
    slots[i].item_id = (int16_t)load_le16(saved + CB_SLOTS + i * 4);
    slots[i].flags = load_le16(saved + CB_SLOTS + i * 4 + 2);
  }
}

// Whether the selection rules would take the saved slots, without changing the selection:
// every used slot names a distinct item of the group, and the rest are free.
bool slots_acceptable(BoltOnSelection* selection, const SelectionSlot* slots) {
  // One mark for each slot of the selection, not for each saved position: saved slots may come in
  // another order, but two of them may not resolve to the same place. With ids 7, 4, 7 the third
  // lookup finds the mark left by the first and the record is refused.
  bool named[BOLT_ON_SELECTION_SLOTS] = {};
  for (uint64_t i = 0; i < selection->used; ++i) {
    SelectionSlot* at = bolt_on_selection_slot(selection, slots[i].item_id);
    if (!at) return false;
    size_t index = (size_t)(at - selection->slots);
    // A pointer before the array would give a negative difference, which becomes a huge size_t and
    // fails this same range test.
    if (index >= BOLT_ON_SELECTION_SLOTS || named[index]) return false;
    named[index] = true;
  }
  for (uint64_t i = selection->used; i < BOLT_ON_SELECTION_SLOTS; ++i) {
    if (slots[i].item_id >= 0) return false;
  }
  return true;
}

// The profile's block takes the saved one: a built selection of the same count and group
// that accepts the saved slots.
bool block_fits(CareerBlock* block, const uint8_t* saved) {
  // The count is checked against the slot array first, because slots_acceptable uses it as a loop
  // bound over the local arrays. Reads only, so a reader can test all its blocks before it changes
  // one.
  BoltOnSelection* sel = &block->selection;
  if (!sel->built || sel->used > BOLT_ON_SELECTION_SLOTS) return false;
  if (load_le32(saved + CB_SEL_COUNT) != (uint32_t)sel->used || saved[CB_GROUP] != sel->group) return false;
  SelectionSlot slots[BOLT_ON_SELECTION_SLOTS];
  load_slots(slots, saved);
  return slots_acceptable(sel, slots);
}

// Stores the saved slots through the selection rules, then the rest of the block.
bool block_apply(CareerBlock* block, const uint8_t* saved) {
  // Expects a block that block_fits has accepted. The slots go first: if the selection rules
  // refuse them, the other fields of this block stay as they were.
  SelectionSlot slots[BOLT_ON_SELECTION_SLOTS];
  load_slots(slots, saved);
  if (bolt_on_selection_set_slots(&block->selection, slots, BOLT_ON_SELECTION_SLOTS) != GAMEDATA_OK) return false;
  career_block_unpack(block, saved);
  return true;
}

// Brings the session's copies in line with the profile. Call it once the player records are final,
// since it copies them as they are at that moment.
void refresh_session(SessionState* session, ProfileState* profile) {
  memcpy(session->players, profile->players, sizeof session->players);
  game_data_copy_section_state(session, profile, 6);
  game_data_copy_section_state(session, profile, 3);
}

// Rider bytes of a replay header's players 0 and 1: player 0 must have a rider, player 1
// may have none (negative); anything else does not fit.
bool replay_riders(int8_t first, int8_t second, uint32_t* rider0, int32_t* rider1) {
  // The unsigned cast catches both ends at once: -1 becomes 255 and is refused like 10. For the
  // second player a negative value is allowed and is reduced to -1, so -5 gives -1 as well.
  if ((uint8_t)first > 9 || second >= 10) return false;
  *rider0 = (uint32_t)first;
  *rider1 = second < 0 ? -1 : second;
  return true;
}

}  // namespace

namespace {

// The eight shifts of one byte under the reflected polynomial, for every byte value.
struct Crc16Table {
  uint16_t entries[256];
};

// Evaluated at compile time. For byte 1 the eight steps run 0xA001, 0xF001, 0xD801, 0xCC01,
// 0xC601, 0xC301, 0xC181 and end at 0xC0C1, which is entries[1].
constexpr Crc16Table crc16_table() {
  Crc16Table t = {};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t crc = b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    t.entries[b] = (uint16_t)crc;
  }
  return t;
}

constexpr Crc16Table kCrc16 = crc16_table();

}  // namespace

// Handles one byte per step through the table. From the initial 0xFBEA, a first byte 0xEA selects
// entry 0, which is 0, and leaves 0x00FB. With length 0 nothing is read and the initial value is
// returned.
uint16_t save_crc16(const void* bytes, size_t length) {
  const uint8_t* p = (const uint8_t*)bytes;
  uint16_t crc = SAVE_CRC16_INITIAL;
  for (size_t i = 0; i < length; ++i) crc = (uint16_t)((crc >> 8) ^ kCrc16.entries[(crc ^ p[i]) & 0xFF]);
  return crc;
}

void career_block_pack(uint8_t saved[SAVE_CAREER_BLOCK_SIZE], const CareerBlock* b) {
  // Clears the bytes no field writes, such as 1 to 3, 648 to 651 and 3972 to 3975, so equal blocks
  // always give equal bytes and equal CRCs.
  memset(saved, 0, SAVE_CAREER_BLOCK_SIZE);
  saved[CB_STARTED] = b->started;
  for (uint32_t i = 0; i < CAREER_GOAL_ROWS; ++i) {
    uint8_t* row = saved + CB_GOALS + i * 12;
    row[0] = b->goal_rows[i].count;
    store_le32(row + 4, b->goal_rows[i].mask[0]);
    store_le32(row + 8, b->goal_rows[i].mask[1]);
  }
  for (uint32_t i = 0; i < PROFILE_EVENT_ROWS; ++i) store_le32(saved + CB_EVENTS + i * 4, b->event_rows[i]);
  store_le32(saved + CB_FLAGS, b->career_flags);
  store_le32(saved + CB_VALUE, (uint32_t)b->career_value);
  // Saved in the order 1, 3, 2, 4.
  store_le16(saved + CB_PROGRESS, b->progress[0]);
  store_le16(saved + CB_PROGRESS + 2, b->progress[2]);
  store_le16(saved + CB_PROGRESS + 4, b->progress[1]);
  store_le16(saved + CB_PROGRESS + 6, b->progress[3]);
  // The count and the group byte are written for comparison: block_fits tests them against the
  // profile, and career_block_unpack leaves them alone.
  store_le32(saved + CB_SEL_COUNT, (uint32_t)b->selection.used);
  for (uint32_t i = 0; i < BOLT_ON_SELECTION_SLOTS; ++i) {
    // A free slot's negative id is kept as its 16-bit pattern, -1 as 0xFFFF, and load_slots turns
    // it back.
    store_le16(saved + CB_SLOTS + i * 4, (uint16_t)b->selection.slots[i].item_id);
    store_le16(saved + CB_SLOTS + i * 4 + 2, b->selection.slots[i].flags);
  }
  store_le32(saved + CB_COUNTERS, (uint32_t)b->money);
  store_le32(saved + CB_COUNTERS + 4, (uint32_t)b->points_earned);
  store_le32(saved + CB_MARK, b->mark_word);
  for (uint32_t i = 0; i < CAREER_EVENT_RESULTS; ++i) {
    uint8_t* r = saved + CB_RESULTS + i * 8;
    r[0] = b->event_results[i].played;
    r[1] = (uint8_t)b->event_results[i].best_place;
    store_le16(r + 2, b->event_results[i].top_two);
    store_le32(r + 4, (uint32_t)b->event_results[i].best_score);
  }
  for (uint32_t i = 0; i < 6; ++i) store_le32(saved + CB_FIRSTS + i * 4, (uint32_t)b->first_results[i]);
  // These two counters follow the six first results directly: 2976 + 24 = 3000, ending at the
  // group byte at 3008.
  for (uint32_t i = 0; i < 2; ++i) store_le32(saved + CB_FIRSTS + 24 + i * 4, (uint32_t)b->further_counters[i]);
  saved[CB_GROUP] = b->selection.group;
  // Three bytes per rider with no padding, so ten riders fill 3009 to 3038 and the attributes
  // start at the odd offset 3039.
  for (uint32_t i = 0; i < RIDER_COUNT; ++i) memcpy(saved + CB_RELATIONS + i * 3, b->relations[i].values, 3);
  memcpy(saved + CB_ATTRIBUTES, b->attributes, PROFILE_STATS);
  for (uint32_t i = 0; i < CAREER_ATTRIBUTE_SLOTS; ++i) {
    // Six bytes per slot, so the second one starts at 3052, whatever the padding of the structure
    // in memory.
    uint8_t* s = saved + CB_ATTR_SLOTS + i * 6;
    s[0] = b->attribute_slots[i].a;
    s[1] = b->attribute_slots[i].b;
    store_le16(s + 2, b->attribute_slots[i].mask);
    store_le16(s + 4, b->attribute_slots[i].full_mask);
  }
  for (uint32_t i = 0; i < CAREER_PROGRESS_VALUES; ++i) {
    store_le32(saved + CB_PROGRESS_VALUES + i * 4, b->progress_values[i]);
  }
  for (uint32_t i = 0; i < CAREER_AWARD_NOTICES; ++i) {
    store_le32(saved + CB_NOTICES + i * 8, b->award_notices[i].id);
    store_le32(saved + CB_NOTICES + i * 8 + 4, b->award_notices[i].value);
  }
  store_le32(saved + CB_WORD_A, b->progress_a);
  // A single byte between progress_a and progress_b; the three bytes after it stay zero.
  saved[CB_NOTICE_COUNT] = b->award_notice_count;
  store_le32(saved + CB_WORDS_BC, b->progress_b);
  store_le32(saved + CB_WORDS_BC + 4, b->progress_c);
  for (uint32_t i = 0; i < 6; ++i) store_le32(saved + CB_WORDS_BC + 8 + i * 4, b->progress_more[i]);
  store_le32(saved + CB_UNLOCK_BITS, b->unlock_bits);
  store_le32(saved + CB_KEPT, b->kept_word);
  // Raw bytes up to the masks, then little-endian values. The word ends at 3972, four bytes short
  // of the block size.
  memcpy(saved + CB_UNLOCKS, &b->unlocks, kUnlockBytes);
  store_le64(saved + CB_UNLOCKS + 64, b->unlocks.masks[0]);
  store_le64(saved + CB_UNLOCKS + 72, b->unlocks.masks[1]);
  store_le32(saved + CB_UNLOCKS + 80, b->unlocks.word);
}

void career_block_unpack(CareerBlock* b, const uint8_t saved[SAVE_CAREER_BLOCK_SIZE]) {
  // Must mirror career_block_pack field by field. Nothing is checked here, so the caller has to
  // have tested the CRC and block_fits first.
  b->started = saved[CB_STARTED];
  for (uint32_t i = 0; i < CAREER_GOAL_ROWS; ++i) {
    const uint8_t* row = saved + CB_GOALS + i * 12;
    b->goal_rows[i].count = row[0];
    b->goal_rows[i].mask[0] = load_le32(row + 4);
    b->goal_rows[i].mask[1] = load_le32(row + 8);
  }
  for (uint32_t i = 0; i < PROFILE_EVENT_ROWS; ++i) b->event_rows[i] = load_le32(saved + CB_EVENTS + i * 4);
  b->career_flags = load_le32(saved + CB_FLAGS);
  b->career_value = (int32_t)load_le32(saved + CB_VALUE);
  b->progress[0] = load_le16(saved + CB_PROGRESS);
  // Undoes the swapped saving order: saved halves a, b, c, d land in progress[0], [2], [1] and
  // [3].
  b->progress[2] = load_le16(saved + CB_PROGRESS + 2);
  b->progress[1] = load_le16(saved + CB_PROGRESS + 4);
  b->progress[3] = load_le16(saved + CB_PROGRESS + 6);
  b->money = (int32_t)load_le32(saved + CB_COUNTERS);
  b->points_earned = (int32_t)load_le32(saved + CB_COUNTERS + 4);
  b->mark_word = load_le32(saved + CB_MARK);
  for (uint32_t i = 0; i < CAREER_EVENT_RESULTS; ++i) {
    const uint8_t* r = saved + CB_RESULTS + i * 8;
    b->event_results[i].played = r[0];
    // The cast restores the sign of a negative place, which was saved as its unsigned byte.
    b->event_results[i].best_place = (int8_t)r[1];
    b->event_results[i].top_two = load_le16(r + 2);
    b->event_results[i].best_score = (int32_t)load_le32(r + 4);
  }
  for (uint32_t i = 0; i < 6; ++i) b->first_results[i] = (int32_t)load_le32(saved + CB_FIRSTS + i * 4);
  for (uint32_t i = 0; i < 2; ++i) b->further_counters[i] = (int32_t)load_le32(saved + CB_FIRSTS + 24 + i * 4);
  for (uint32_t i = 0; i < RIDER_COUNT; ++i) memcpy(b->relations[i].values, saved + CB_RELATIONS + i * 3, 3);
  memcpy(b->attributes, saved + CB_ATTRIBUTES, PROFILE_STATS);
  for (uint32_t i = 0; i < CAREER_ATTRIBUTE_SLOTS; ++i) {
    const uint8_t* s = saved + CB_ATTR_SLOTS + i * 6;
    b->attribute_slots[i].a = s[0];
    b->attribute_slots[i].b = s[1];
    b->attribute_slots[i].mask = load_le16(s + 2);
    b->attribute_slots[i].full_mask = load_le16(s + 4);
  }
  for (uint32_t i = 0; i < CAREER_PROGRESS_VALUES; ++i) {
    b->progress_values[i] = load_le32(saved + CB_PROGRESS_VALUES + i * 4);
  }
  for (uint32_t i = 0; i < CAREER_AWARD_NOTICES; ++i) {
    b->award_notices[i].id = load_le32(saved + CB_NOTICES + i * 8);
    b->award_notices[i].value = load_le32(saved + CB_NOTICES + i * 8 + 4);
  }
  b->progress_a = load_le32(saved + CB_WORD_A);
  b->award_notice_count = saved[CB_NOTICE_COUNT];
  b->progress_b = load_le32(saved + CB_WORDS_BC);
  b->progress_c = load_le32(saved + CB_WORDS_BC + 4);
  for (uint32_t i = 0; i < 6; ++i) b->progress_more[i] = load_le32(saved + CB_WORDS_BC + 8 + i * 4);
  b->unlock_bits = load_le32(saved + CB_UNLOCK_BITS);
  b->kept_word = load_le32(saved + CB_KEPT);
  memcpy(&b->unlocks, saved + CB_UNLOCKS, kUnlockBytes);
  b->unlocks.masks[0] = load_le64(saved + CB_UNLOCKS + 64);
  b->unlocks.masks[1] = load_le64(saved + CB_UNLOCKS + 72);
  b->unlocks.word = load_le32(saved + CB_UNLOCKS + 80);
}

int save_record_build_options(const GameOptions* options, const HighScoreTables* scores, const ProfileState* profile,
                              SessionState* session, const uint8_t** data, uint64_t* length, int* error) {
  if (!data || !length || !error) return 0;
  *data = nullptr;
  *length = 0;
  *error = 0;
  // Inputs are checked before new_record runs, so a refused call leaves the session's previous
  // record in place.
  if (!options || !scores || !profile || !session) return fail(error, ZARN_EINVAL);
  uint8_t* r = new_record(session, SAVE_OPTIONS_RECORD_SIZE);
  if (!r) return fail(error, ZARN_ENOMEM);
  store_le32(r, options->words[0]);
  store_le32(r + 4, options->words[1]);
  memcpy(r + OPT_SCORES, scores, sizeof *scores);
  for (uint32_t i = 0; i < PROFILE_PLAYERS; ++i) {
    const PlayerRecord& p = profile->players[i];
    // The control scheme sits above the setting bit: scheme 3 with the setting on is saved as 7,
    // with it off as 6. save_record_read_options splits it the same way.
    uint32_t entry = ((uint32_t)p.control_scheme << 1) | ((p.flags & PLAYER_FLAG_SETTING) ? 1u : 0u);
    store_le32(r + OPT_PLAYERS + i * 4, entry);
  }
  store_crc(r, OPT_CRC);
  *data = r;
  *length = SAVE_OPTIONS_RECORD_SIZE;
  return 1;
}

int save_record_build_game(ProfileState* profile, SessionState* session, uint32_t set, const uint8_t** data,
                           uint64_t* length, int* error) {
  if (!data || !length || !error) return 0;
  *data = nullptr;
  *length = 0;
  *error = 0;
  if (!profile || !session || set >= PROFILE_MODES) return fail(error, ZARN_EINVAL);
  // All ten blocks are tested before the old record is freed, so an unsuitable block costs
  // nothing.
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
    if (!block_buildable(&profile->careers[set][rider])) return fail(error, ZARN_ENOTSUP);
  }
  uint8_t* r = new_record(session, SAVE_GAME_RECORD_SIZE);
  if (!r) return fail(error, ZARN_ENOMEM);
  // The same set number picks the player record and the career set; the name and rider byte in the
  // record belong to that player.
  const PlayerRecord& player = profile->players[set];
  // Stops at the terminator, or at the full field for a name without one; the zero-filled buffer
  // pads the rest.
  memcpy(r, player.name, strnlen(player.name, sizeof player.name));
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
    career_block_pack(r + GAME_BLOCKS + rider * SAVE_CAREER_BLOCK_SIZE, &profile->careers[set][rider]);
  }
  r[GAME_RIDER] = (uint8_t)player.character;
  store_crc(r, GAME_CRC);
  // Building a game record also touches the session: its copies are refreshed and its result is
  // reset, but only once the record is complete.
  refresh_session(session, profile);
  session_result_reset(session->result);
  *data = r;
  *length = SAVE_GAME_RECORD_SIZE;
  return 1;
}

int save_record_build_replay_header(const ProfileState* profile, const uint32_t words[SAVE_REPLAY_WORDS],
                                    SessionState* session, const uint8_t** data, uint64_t* length, int* error) {
  if (!data || !length || !error) return 0;
  *data = nullptr;
  *length = 0;
  *error = 0;
  if (!profile || !words || !session) return fail(error, ZARN_EINVAL);
  uint32_t rider0 = 0;
  int32_t rider1 = -1;
  // Works on the characters in the profile. rider1 stays -1 when there is no second player, and
  // the code below must test for that before it indexes set 1.
  if (!replay_riders(profile->players[0].character, profile->players[1].character, &rider0, &rider1)) {
    return fail(error, ZARN_ENOTSUP);
  }
  // The test for a negative rider1 comes first so that careers[1] is never indexed with -1.
  bool fits = block_buildable(&profile->careers[0][rider0]) && (rider1 < 0 || block_buildable(&profile->careers[1][rider1]));
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) fits = fits && block_buildable(&profile->careers[2][rider]);
  if (!fits) return fail(error, ZARN_ENOTSUP);
  uint8_t* r = new_record(session, SAVE_REPLAY_HEADER_SIZE);
  if (!r) return fail(error, ZARN_ENOMEM);
  for (uint32_t i = 0; i < SETUP_WORDS; ++i) store_le32(r + i * 4, (uint32_t)profile->player_order[i]);
  memcpy(r + RH_PLAYERS, profile->players, sizeof profile->players);
  // The set-2 blocks move with the second player: they start at 268 + 3976 = 4244 without one and
  // at 8220 with one.
  uint32_t at = RH_FIRST_BLOCK;
  career_block_pack(r + at, &profile->careers[0][rider0]);
  at += SAVE_CAREER_BLOCK_SIZE;
  if (rider1 >= 0) {
    career_block_pack(r + at, &profile->careers[1][rider1]);
    at += SAVE_CAREER_BLOCK_SIZE;
  }
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider, at += SAVE_CAREER_BLOCK_SIZE) {
    career_block_pack(r + at, &profile->careers[2][rider]);
  }
  // The words come straight after the last block, at 44004 with one player and 47980 with two. The
  // CRC stays at 48012 in both cases, and the space left between is zero.
  for (uint32_t i = 0; i < SAVE_REPLAY_WORDS; ++i) store_le32(r + at + i * 4, words[i]);
  store_crc(r, RH_CRC);
  *data = r;
  *length = SAVE_REPLAY_HEADER_SIZE;
  return 1;
}

int save_record_read_options(GameOptions* options, HighScoreTables* scores, ProfileState* profile,
                             SessionState* session, const uint8_t* record, uint64_t size, int* applied, int* error) {
  if (!applied || !error) return 0;
  *applied = 0;
  *error = 0;
  if (!options || !scores || !profile || !session || !record || size != SAVE_OPTIONS_RECORD_SIZE) {
    return fail(error, ZARN_EINVAL);
  }
  if (!crc_matches(record, OPT_CRC)) return 1;
  // Bits 20 and 21 keep their present values; the record's own copies of them are masked out.
  const uint32_t kept = (1u << 20) | (1u << 21);
  uint32_t word0 = (load_le32(record) & ~kept) | (options->words[0] & kept);
  options->words[0] = user_settings_language_bits(word0, 1);
  options->words[1] = load_le32(record + 4);
  // Runs after both words are replaced, so the backup is given the options just read.
  save_neighbours()->game_settings_backup(options);
  memcpy(scores, record + OPT_SCORES, sizeof *scores);
  session_result_reset(session->result);
  for (uint32_t i = 0; i < PROFILE_PLAYERS; ++i) {
    PlayerRecord& p = profile->players[i];
    uint32_t entry = load_le32(record + OPT_PLAYERS + i * 4);
    // Only the setting bit is replaced; the player's other flags keep their values. An entry of 7
    // turns the bit on and gives scheme 3.
    p.flags = (p.flags & ~PLAYER_FLAG_SETTING) | ((entry & 1u) ? PLAYER_FLAG_SETTING : 0u);
    p.control_scheme = (uint8_t)(entry >> 1);
  }
  // Comes after the loop so that the session receives the updated flags and schemes.
  memcpy(session->players, profile->players, sizeof session->players);
  *applied = 1;
  return 1;
}

int save_record_read_game(ProfileState* profile, SessionState* session, uint32_t set, const uint8_t* record,
                          uint64_t size, int* applied, int* error) {
  if (!applied || !error) return 0;
  *applied = 0;
  *error = 0;
  if (!profile || !session || !record || set >= PROFILE_MODES || size != SAVE_GAME_RECORD_SIZE) {
    return fail(error, ZARN_EINVAL);
  }
  if (!crc_matches(record, GAME_CRC)) return 1;
  // First of two passes. It only compares, so a block that does not fit, even the tenth, is
  // refused with ZARN_ENOTSUP while the profile is still unchanged.
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
    if (!block_fits(&profile->careers[set][rider], record + GAME_BLOCKS + rider * SAVE_CAREER_BLOCK_SIZE)) {
      return fail(error, ZARN_ENOTSUP);
    }
  }
  PlayerRecord& player = profile->players[set];
  // Cleared first, or a shorter saved name would leave the end of the old one behind.
  memset(player.name, 0, sizeof player.name);
  memcpy(player.name, record, strnlen((const char*)record, sizeof player.name));
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
    // ZARN_EIO means a failure after changes began, unlike the ZARN_ENOTSUP of the first pass.
    if (!block_apply(&profile->careers[set][rider], record + GAME_BLOCKS + rider * SAVE_CAREER_BLOCK_SIZE)) {
      return fail(error, ZARN_EIO);
    }
  }
  player.character = (int8_t)record[GAME_RIDER];
  refresh_session(session, profile);
  // Comes last, when all ten selections hold their saved slots and the session copies are
  // refreshed.
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) bolt_on_selection_restore(&profile->careers[set][rider].selection);
  *applied = 1;
  return 1;
}

int save_record_read_replay_header(ProfileState* profile, SessionState* session, uint32_t words[SAVE_REPLAY_WORDS],
                                   const uint8_t* record, uint64_t size, int* applied, int* error) {
  if (!applied || !error) return 0;
  *applied = 0;
  *error = 0;
  if (!profile || !session || !words || !record || size != SAVE_REPLAY_HEADER_SIZE) return fail(error, ZARN_EINVAL);
  if (!crc_matches(record, RH_CRC)) return 1;
  // Tested after the CRC, so a damaged record still returns 1 with applied 0 even when the session
  // has no event set-up.
  if (!session->event_setup) return fail(error, ZARN_EINVAL);
  uint32_t rider0 = 0;
  int32_t rider1 = -1;
  // The riders are taken from the record, not from the profile, whose players are replaced only
  // further down. Their bytes are at 76 + 20 = 96 and 128.
  const uint8_t* players = record + RH_PLAYERS;
  if (!replay_riders((int8_t)players[PLAYER_CHARACTER], (int8_t)players[PLAYER_SIZE + PLAYER_CHARACTER], &rider0,
                     &rider1)) {
    return fail(error, ZARN_ENOTSUP);
  }
  // The blocks in record order: set 0 of player 0's rider, set 1 of player 1's, set 2.
  CareerBlock* blocks[2 + RIDER_COUNT];
  // Ends at 11 or 12. The checking pass, the applying pass and the position of the trailing words
  // all use this one list, so they cannot disagree about the layout.
  uint32_t count = 0;
  blocks[count++] = &profile->careers[0][rider0];
  if (rider1 >= 0) blocks[count++] = &profile->careers[1][rider1];
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) blocks[count++] = &profile->careers[2][rider];
  const uint8_t* first = record + RH_FIRST_BLOCK;
  for (uint32_t i = 0; i < count; ++i) {
    if (!block_fits(blocks[i], first + i * SAVE_CAREER_BLOCK_SIZE)) return fail(error, ZARN_ENOTSUP);
  }
  for (uint32_t i = 0; i < SETUP_WORDS; ++i) profile->player_order[i] = (int32_t)load_le32(record + i * 4);
  // Needs the new player_order, stored just above; at this point the profile's players and career
  // blocks are still the old ones.
  game_module_link()->event_setup_from_profile(session->event_setup, profile);
  memcpy(profile->players, players, sizeof profile->players);
  memcpy(session->players, profile->players, sizeof session->players);
  for (uint32_t i = 0; i < count; ++i) {
    if (!block_apply(blocks[i], first + i * SAVE_CAREER_BLOCK_SIZE)) return fail(error, ZARN_EIO);
  }
  // 268 + 11 * 3976 = 44004 without a second player, 47980 with one, matching the builder.
  const uint8_t* saved_words = first + count * SAVE_CAREER_BLOCK_SIZE;
  for (uint32_t i = 0; i < SAVE_REPLAY_WORDS; ++i) words[i] = load_le32(saved_words + i * 4);
  game_data_copy_section_state(session, profile, 6);
  session_result_reset(session->result);
  game_data_copy_section_state(session, profile, 3);
  *applied = 1;
  return 1;
}

void trick_record_reset(int32_t record[TRICK_RECORD_WORDS], int32_t value) {
  if (!record) return;
  // Clears the whole record first; the two words set afterwards would otherwise be lost. A null
  // record is ignored.
  memset(record, 0, TRICK_RECORD_WORDS * sizeof *record);
  record[25] = -1;
  record[28] = value;
}
