/*
 * Derives a rider's size, ratings, level, event class, animation ids and relation values from the
 * profile and the session set-up. Lookups start by mapping the slot to a player record through the
 * profile's order; the record's pad and flags then pick an attribute table, and the character
 * picks the row. Some answers take the character from the profile's record and others from the
 * session's, so the two can differ for one slot. Nothing here changes the profile or the session;
 * results go to out parameters that are cleared before the lookup.
 */
#include "game/rider/record/rider_attributes.h"

#include <string.h>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_results.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Indexed by character; each entry is a single bit that no other character shares.
const uint32_t kAnimFlags[RIDER_CHARACTERS] = {1, 4, 32, 2, 8, 256, 512, 128, 16, 64};
// Indexed by outfit minus 10, covering outfits 10 to 29.
const float kOutfitSize[20] = {0.98f, 0.85f, 0.9f, 1.0f, 0.85f, 0.75f, 0.9f, 0.75f, 1.0f, 1.0f,
                               1.2f,  1.0f,  1.3f, 1.3f, 0.9f,  0.9f,  1.5f, 0.9f,  0.7f, 2.0f};
const int32_t kLevelScore[11] = {3000, 5000, 7000, 9000, 12000, 15000, 20000, 25000, 30000, 40000, 50000};
// Rows are the requested column. The first three entries belong to outfits 20, 24 and 28, the
// fourth to outfit 25.
const uint16_t kOutfitAnim[3][4] = {{160, 159, 161, 162}, {210, 209, 211, 212}, {82, 81, 83, 84}};

// The same bit as kFixedSize but read from the session's record, whereas kFixedSize is tested on
// the profile's record.
constexpr uint32_t kSessionKeepRatings = 1u << 2;  // every rating 0.5, no score threshold
constexpr uint32_t kFixedSize = 1u << 2;
constexpr int32_t kCareerValid = 30;

int ok_character(int32_t c) { return c >= 0 && c < (int32_t)RIDER_CHARACTERS; }

// The record, its table and the session's character for a slot.
int session_record(const ProfileState* p, const SessionState* s, uint32_t slot, uint32_t* record, uint32_t* table,
                   uint32_t* character) {
  if (!p || !s) return ZARN_EINVAL;
  int rc = rider_slot_record(p, slot, record, table);
  if (rc != 0) return rc;
  // The record and table come from the profile, the character from the session. It is checked here
  // so that callers can index with it directly.
  int32_t c = s->players[*record].character;
  if (!ok_character(c)) return ZARN_ERANGE;
  *character = (uint32_t)c;
  return ZARN_OK;
}

}  // namespace

// Neither the profile nor the index is checked, so callers must validate the character first, as
// rider_scale_get does.
int32_t rider_character_base_size(const ProfileState* profile, uint32_t character) {
  return (int32_t)profile->riders[character].c1;
}

int8_t rider_character_divisor(const ProfileState* profile, uint32_t character, uint32_t attribute) {
  // The byte is read as signed, so 200 becomes -56 and would turn a rating negative.
  return (int8_t)profile->riders[character].block_b[attribute];
}

int rider_slot_record(const ProfileState* profile, uint32_t slot, uint32_t* record, uint32_t* table) {
  if (!profile || slot >= RIDER_SLOTS) return ZARN_EINVAL;
  uint32_t r = (uint32_t)profile->player_order[slot];
  if (r >= PROFILE_PLAYERS) return ZARN_ERANGE;
  const PlayerRecord& p = profile->players[r];
  if (record) *record = r;
  // A pad of -1 selects table 2; otherwise the masked flag bits are themselves the table index.
  if (table) *table = p.port == -1 ? 2u : (p.flags & PLAYER_FLAG_LOCAL_INDEX);
  return ZARN_OK;
}

int rider_anim_flags_get(const ProfileState* profile, uint32_t slot, uint32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  uint32_t r = 0;
  // Every lookup failure is reported as 22 here, even a bad record number that other getters
  // report as 34.
  if (rider_slot_record(profile, slot, &r, nullptr) != 0) return ZARN_EINVAL;
  // An out-of-range character is not an error: the call succeeds with all bits set.
  int32_t c = profile->players[r].character;
  *out = ok_character(c) ? kAnimFlags[c] : 0xFFFFFFFFu;
  return ZARN_OK;
}

int rider_scale_get(const ProfileState* profile, const RiderEventParams* event, uint32_t slot, float* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0.0f;
  uint32_t r = 0;
  if (!event || rider_slot_record(profile, slot, &r, nullptr) != 0) return ZARN_EINVAL;
  const PlayerRecord& p = profile->players[r];
  uint8_t outfit = (uint8_t)p.option;
  // An outfit outranks the fixed size and the character's own size, but slot 0 wears one only when
  // the event's outfit flag is set. Outfit 26 gives 1.5, while outfits 1 to 9 and those above 29
  // give 0.9.
  if (outfit != 0 && (slot != 0 || event->outfit_flag != 0)) {
    *out = outfit >= 10 && outfit <= 29 ? kOutfitSize[outfit - 10] : 0.9f;
    return ZARN_OK;
  }
  if (p.flags & kFixedSize) {
    *out = 0.8f;
    return ZARN_OK;
  }
  if (!ok_character(p.character)) return ZARN_EINVAL;
  // The base size is a percentage: 95 gives 0.95.
  float percent = x87_i32_to_f32(rider_character_base_size(profile, (uint32_t)p.character));
  *out = x87_store_f32(x87_div_f32(x87_load_f32(percent), 100.0f));
  return ZARN_OK;
}

int rider_rating_get(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t v,
                     uint32_t index, double* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0.0;
  if (index >= RIDER_RATINGS) return ZARN_EINVAL;
  uint32_t r = 0, t = 0, c = 0;
  int rc = session_record(profile, session, slot, &r, &t, &c);
  if (rc != 0) return rc;
  // Tested before the divisor, so such a record gets 0.5 even where the divisor is zero.
  if (session->players[r].flags & kSessionKeepRatings) {
    *out = 0.5;
    return ZARN_OK;
  }
  int32_t d = rider_character_divisor(profile, c, index);
  // A save with a zero divisor would give infinite or NaN ratings to grip, drive and landing.
  if (d == 0) return ZARN_ERANGE;
  // A v of at least 1 replaces the stored rating. Otherwise a stored byte of 35 gives 7, and with
  // a divisor of 10 the rating is 0.7.
  if (v < 1) v = (int8_t)session->loadout[t][c][index] / 5;
  *out = x87_div_f32(x87_load_f32(x87_i32_to_f32(v)), x87_i32_to_f32(d));
  return ZARN_OK;
}

// Each accessor fixes the index and passes everything else on. Index 4 gets no accessor and is
// reached through rider_rating_get.
#define RATING_ACCESSOR(n)                                                                                   \
  int rider_rating##n##_get(const ProfileState* p, const SessionState* s, uint32_t slot, int32_t v, double* out) { \
    return rider_rating_get(p, s, slot, v, n, out);                                                          \
  }
RATING_ACCESSOR(0)
RATING_ACCESSOR(1)
RATING_ACCESSOR(2)
RATING_ACCESSOR(3)
RATING_ACCESSOR(5)
RATING_ACCESSOR(6)
#undef RATING_ACCESSOR

int rider_level_get(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  uint32_t r = 0, t = 0, c = 0;
  int rc = session_record(profile, session, slot, &r, &t, &c);
  if (rc != 0) return rc;
  int32_t kind = -1;
  // The table comes from the player kind here, not from the pad and flags that session_record
  // used.
  if (!profile_get_player_kind(profile, slot, &kind) || kind < 0 || kind >= (int32_t)RIDER_ATTRIBUTE_TABLES)
    return ZARN_ERANGE;
  int32_t sum = 0;
  // Each byte is divided before summing, so remainders are lost one by one: 34 counts as 6. A sum
  // of 45 then gives level 6.
  for (uint32_t k = 0; k < RIDER_RATINGS; ++k) sum += (int8_t)session->loadout[kind][c][k] / 5;
  int32_t level = sum / 7;
  if ((int16_t)level < 1) level = 1;
  *out = level;
  return ZARN_OK;
}

int rider_score_reaches_level(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t score,
                              int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  uint32_t r = 0, t = 0, c = 0;
  int rc = session_record(profile, session, slot, &r, &t, &c);
  if (rc != 0) return rc;
  // Such a record has no threshold to reach, so the call succeeds with 0 whatever the score.
  if (session->players[r].flags & kSessionKeepRatings) return ZARN_OK;
  int32_t level = 0;
  rc = rider_level_get(profile, session, slot, &level);
  if (rc != 0) return rc;
  // Level 5 reads entry 4, so a score of exactly 12000 reaches it. Levels above 11 share the last
  // threshold.
  uint32_t index = level < 1 ? 0u : level < 12 ? (uint32_t)(level - 1) : 10u;
  *out = score >= kLevelScore[index] ? 1 : 0;
  return ZARN_OK;
}

int rider_career_byte_get(const ProfileState* profile, const SessionState* session, uint32_t slot, uint8_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  // The career blocks are read only when the profile's block count has the expected value; any
  // other count is refused before the slot is looked up.
  if (!profile || profile->blocks_built != kCareerValid) return ZARN_EINVAL;
  uint32_t r = 0, t = 0, c = 0;
  int rc = session_record(profile, session, slot, &r, &t, &c);
  if (rc != 0) return rc;
  *out = profile->careers[t][c].started;
  return ZARN_OK;
}

int rider_event_class_get(const ProfileState* profile, const SessionState* session, const RiderEventParams* event,
                          const int32_t* class_table, uint32_t slot, RiderEventClass* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  if (!profile || !session || !event || !class_table) return ZARN_EINVAL;
  uint8_t career = 0;
  int rc = rider_career_byte_get(profile, session, slot, &career);
  if (rc != 0) return rc;
  // Only noted here. A bad course is refused where the class table is about to be read, so an
  // event that needs no class still succeeds with mode 0.
  const int in_range = event->course >= 0 && event->course < (int32_t)RIDER_COURSES;
  int32_t c = 0;
  int taken = 0;
  if (career != 0 && event->outfit_flag == 0) {
    if (!in_range) return ZARN_EINVAL;
    c = class_table[event->course];
    taken = 1;
    // This case must come before the kind test below, since kind 4 would otherwise go on to mode
    // 2.
    if (c == 14 && event->kind == 4) {
      out->mode = 1;
      return ZARN_OK;
    }
  }
  if (event->kind < 4 || event->kind > 6) return ZARN_OK;  // mode 0
  if (!taken) {
    if (!in_range) return ZARN_EINVAL;
    c = class_table[event->course];
  }
  out->mode = 2;
  // Class 15 gives kind 1 with the slot as value; class 18 gives kind 2 with value 0, and class 5
  // kind 2 with value 1.
  if (c >= 14 && c <= 16) {
    out->kind = 1;
    out->value = (int32_t)slot;
  } else {
    out->kind = 2;
    out->value = c >= 17 && c <= 21 ? 0 : 1;
  }
  return ZARN_OK;
}

int rider_attribute_anim_get(const ProfileState* profile, const CharacterMoveTable* moves, RiderAttributeInfoFn info,
                             uint32_t slot, uint32_t attribute, int flag, uint32_t column, uint16_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!profile || !moves || column > 2 || attribute >= RIDER_ATTRIBUTES || slot >= RIDER_SLOTS) return ZARN_EINVAL;
  uint32_t r = 0, t = 0;
  int rc = rider_slot_record(profile, slot, &r, &t);
  if (rc != 0) return rc;
  const PlayerRecord& p = profile->players[r];
  const uint8_t outfit = (uint8_t)p.option;
  // These outfits bypass the move table, so they work even when the character is out of range.
  // Outfit 24 gives index (24 - 20) / 4 = 1, which in column 0 is 159.
  if (attribute == 4 && (outfit == 20 || outfit == 24 || outfit == 28)) {
    *out = kOutfitAnim[column][(outfit - 20) / 4];
    return ZARN_OK;
  }
  if (attribute == 9 && outfit == 25) {
    *out = kOutfitAnim[column][3];
    return ZARN_OK;
  }
  // A null info function falls back to the game data's own lookup.
  const TrickSlotInfo* d = (info ? info : game_data_attribute_info)(attribute);
  if (!d) return ZARN_ERANGE;
  // An attribute without levels is a valid answer, not an error, and its move table entry is not
  // read.
  if (d->level_count == 0) {
    *out = column == 2 ? (uint16_t)0 : (uint16_t)RIDER_ANIM_NONE;
    return ZARN_OK;
  }
  if (!ok_character(p.character)) return ZARN_ERANGE;
  // The character comes from the profile's record here. The stored level is data, so it is checked
  // against the attribute's level count before it indexes the rows.
  uint8_t level = moves->levels[t][p.character][attribute][flag ? 1 : 0];
  if (level >= d->level_count || !d->levels) return ZARN_ERANGE;
  const TrickLevel& row = d->levels[level];
  *out = column == 0 ? row.open_id : column == 1 ? row.open_id2 : row.trick_id;
  return ZARN_OK;
}

int rider_relation_focus_get(const RiderRelationSources* s, int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!s || !s->profile || !s->session || !s->course_class) return ZARN_EINVAL;
  int32_t position = -1;
  int rc = event_result_slot_find(s->profile, s->session->players, &position);
  if (rc != 0) return rc;
  // A search that succeeds without a usable position is reported as no data, which also keeps the
  // index below in range.
  if (position < 0 || position > 5) return ZARN_ENODATA;
  uint32_t r = (uint32_t)s->profile->player_order[position];
  if (r >= PROFILE_PLAYERS) return ZARN_ERANGE;
  int32_t x = s->session->players[r].character;
  if (s->course_index < 0 || s->course_index >= (int32_t)RIDER_COURSES) return ZARN_ERANGE;
  // Classes 0 to 2 each name a character and a substitute for when the found rider already is that
  // character: class 2 gives 8, or 6 if the rider is 8. Other classes give 3 without that test.
  switch (s->course_class[s->course_index]) {
    case 2: *out = x == 8 ? 6 : 8; break;
    case 1: *out = x == 7 ? 4 : 7; break;
    case 0: *out = x == 3 ? 5 : 3; break;
    default: *out = 3; break;
  }
  return ZARN_OK;
}

namespace {

int relation_byte(const RiderRelationSources* s, uint32_t i, uint32_t j, uint32_t byte, int32_t focus_value,
                  int32_t* out) {
  if (!out) return ZARN_EINVAL;
  *out = 0;
  if (!s || !s->profile || !s->session || !s->course_class || i >= RIDER_SLOTS || j >= RIDER_SLOTS)
    return ZARN_EINVAL;
  uint32_t ri = 0, rj = 0;
  int rc = rider_slot_record(s->profile, i, &ri, nullptr);
  if (rc == 0) rc = rider_slot_record(s->profile, j, &rj, nullptr);
  if (rc != 0) return rc;
  int32_t table = -1;
  // The table follows the player kind of slot j, although the career row read from it is that of
  // slot i's character.
  if (!profile_get_player_kind(s->profile, j, &table) || table < 0 || table >= (int32_t)RIDER_ATTRIBUTE_TABLES)
    return ZARN_ERANGE;
  int32_t ei = s->session->players[ri].character, ej = s->session->players[rj].character;
  if (!ok_character(ei) || !ok_character(ej)) return ZARN_ERANGE;
  int32_t focus = 0;
  // The focus is needed before any value can be chosen, so its failure refuses the relation. When
  // slot i's character is the focus, the caller's fixed value replaces the stored byte.
  rc = rider_relation_focus_get(s, &focus);
  if (rc != 0) return rc;
  *out = ei == focus ? focus_value : s->profile->careers[table][ei].relations[ej].values[byte];
  return ZARN_OK;
}

}  // namespace

// Reads stored byte 2, or gives 3 when slot i holds the focus character.
int rider_relation_get(const RiderRelationSources* s, uint32_t i, uint32_t j, int32_t* out) {
  return relation_byte(s, i, j, 2, 3, out);
}

// Reads stored byte 1, or gives 2 for the focus character.
int rider_relation_alt_get(const RiderRelationSources* s, uint32_t i, uint32_t j, int32_t* out) {
  return relation_byte(s, i, j, 1, 2, out);
}
