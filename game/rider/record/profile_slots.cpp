/*
 * Reads and changes the set-up of a race's selection slots. The profile's order table turns a slot
 * into a record number, and that number then indexes the session's player records, where pad,
 * scheme, character and option live. The race session's operations and the career rules reach the
 * same slot functions through thin adapters, installed by the two fill functions at the end.
 */
#include "game/rider/record/profile_slots.h"

#include "files/gamedata/career_link.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/race_session_ops.h"
#include "host/common/status.h"

namespace {

constexpr uint32_t kFollowFirst = 1u << 2;

// The slot's player record, without touching anything.
int slot_record(const ProfileState* profile, const SessionState* session, uint32_t slot, uint32_t* record) {
  if (!profile || !session || slot >= RIDER_SELECTION_SLOTS) return ZARN_EINVAL;
  // A negative entry becomes a huge unsigned number, so this single upper bound refuses it too.
  uint32_t r = (uint32_t)profile->player_order[slot];
  if (r >= PROFILE_PLAYERS) return ZARN_ERANGE;
  *record = r;
  return ZARN_OK;
}

enum class Field { pad, scheme, character };

int slot_read(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t* out, Field f) {
  // The result is zeroed before the lookup, so a refused read leaves 0. That is also a possible
  // pad or character, so callers must look at the code.
  if (!out) return ZARN_EINVAL;
  *out = 0;
  uint32_t r = 0;
  int rc = slot_record(profile, session, slot, &r);
  if (rc != 0) return rc;
  const PlayerRecord& p = session->players[r];
  *out = f == Field::pad ? p.port : f == Field::scheme ? (int32_t)p.control_scheme : (int32_t)p.character;
  return ZARN_OK;
}

RiderProfileSource* source_of(void* context) { return (RiderProfileSource*)context; }

// The adapters test only the context; a null profile or session inside it is refused by the slot
// lookup.
int ops_pad(void* c, uint32_t slot, int32_t* out) {
  RiderProfileSource* s = source_of(c);
  return s ? profile_slot_pad(s->profile, s->session, slot, out) : ZARN_EINVAL;
}
int ops_scheme(void* c, uint32_t slot, int32_t* out) {
  RiderProfileSource* s = source_of(c);
  return s ? profile_slot_scheme(s->profile, s->session, slot, out) : ZARN_EINVAL;
}
int ops_character(void* c, uint32_t slot, int32_t* out) {
  RiderProfileSource* s = source_of(c);
  return s ? profile_slot_character(s->profile, s->session, slot, out) : ZARN_EINVAL;
}
int ops_set_character(void* c, uint32_t slot, int32_t character) {
  RiderProfileSource* s = source_of(c);
  return s ? profile_slot_set_character(s->profile, s->session, slot, character) : ZARN_EINVAL;
}
int ops_set_option(void* c, uint32_t slot, uint8_t value) {
  RiderProfileSource* s = source_of(c);
  return s ? profile_slot_set_option(s->profile, s->session, slot, value) : ZARN_EINVAL;
}
int ops_player_kind(void* c, uint32_t slot, int32_t* out) {
  RiderProfileSource* s = source_of(c);
  if (!s || !s->profile || !out) return ZARN_EINVAL;
  // The limit here is the profile's position count, not the selection slot count, and a refusal
  // leaves the out value untouched.
  if (slot >= PROFILE_POSITIONS) return ZARN_EINVAL;
  int32_t kind = 0;
  if (!profile_get_player_kind(s->profile, slot, &kind)) return ZARN_ERANGE;
  *out = kind;
  return ZARN_OK;
}

// Function pointer types do not convert between const and non-const parameters, so the career
// table needs these forwarding functions.
int career_scheme(ProfileState* p, SessionState* s, uint32_t slot, int32_t* out) {
  return profile_slot_scheme(p, s, slot, out);
}
int career_set_character(ProfileState* p, SessionState* s, uint32_t slot, int32_t character) {
  return profile_slot_set_character(p, s, slot, character);
}
int career_set_option(ProfileState* p, SessionState* s, uint32_t slot, int32_t value) {
  return profile_slot_set_option(p, s, slot, value);
}

}  // namespace

int profile_slot_pad(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t* out) {
  return slot_read(profile, session, slot, out, Field::pad);
}

int profile_slot_scheme(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t* out) {
  return slot_read(profile, session, slot, out, Field::scheme);
}

int profile_slot_character(const ProfileState* profile, const SessionState* session, uint32_t slot, int32_t* out) {
  return slot_read(profile, session, slot, out, Field::character);
}

int profile_slot_set_character(const ProfileState* profile, SessionState* session, uint32_t slot, int32_t character) {
  uint32_t r = 0;
  int rc = slot_record(profile, session, slot, &r);
  if (rc != 0) return rc;
  PlayerRecord& p = session->players[r];
  p.port = -1;
  // With the flag set the argument is ignored, and record 0 simply keeps its own character. No
  // range is checked here: a character of 12 is stored and refused later when attributes are set.
  p.character = (p.flags & kFollowFirst) ? session->players[0].character : (int8_t)character;
  return ZARN_OK;
}

int profile_slot_set_option(const ProfileState* profile, SessionState* session, uint32_t slot, int32_t value) {
  uint32_t r = 0;
  int rc = slot_record(profile, session, slot, &r);
  if (rc != 0) return rc;
  // Only the low byte survives: 300 is stored as 44, and 200 as -56, which reads as 200 again
  // through uint8_t.
  session->players[r].option = (int8_t)(uint8_t)value;
  return ZARN_OK;
}

int profile_slot_map_set(RiderSlotMap* map, uint32_t slot, uint32_t player) {
  if (!map || slot >= RIDER_SELECTION_SLOTS || player >= RIDER_SELECTION_SLOTS) return ZARN_EINVAL;
  // An earlier pair is not cleared. The two arrays are inverses of each other only after a full
  // one-to-one set has been written.
  map->slot_to_player[slot] = player;
  map->player_to_slot[player] = slot;
  return ZARN_OK;
}

int profile_slot_attributes_set(const ProfileState* profile, SessionState* session, uint32_t slot, int32_t level) {
  uint32_t r = 0;
  int rc = slot_record(profile, session, slot, &r);
  if (rc != 0) return rc;
  // The profile's record picks the table, while the session's record gives the character. Clearing
  // the session pad in profile_slot_set_character therefore does not change the table.
  const PlayerRecord& pr = profile->players[r];
  const PlayerRecord& sr = session->players[r];
  if (sr.character < 0 || sr.character >= (int32_t)RIDER_COUNT) return ZARN_ERANGE;
  const uint32_t table = pr.port == -1 ? 2u : (pr.flags & PLAYER_FLAG_LOCAL_INDEX);
  // Readers divide the signed byte by 5, so level 7 is stored as 35 and comes back as 7. Levels 0
  // to 25 survive the round trip; 26 gives 130, which is negative as a signed byte.
  const uint8_t value = (uint8_t)((uint32_t)level * 5u);
  for (uint8_t& b : session->loadout[table][sr.character]) b = value;
  return ZARN_OK;
}

// Only these entries are written; the context and the rest of the table stay as the caller set
// them.
void rider_profile_slot_ops_fill(RaceSessionOps* ops) {
  if (!ops) return;
  ops->profile_slot_pad = ops_pad;
  ops->profile_slot_scheme = ops_scheme;
  ops->profile_slot_character = ops_character;
  ops->profile_slot_set_character = ops_set_character;
  ops->profile_slot_set_option = ops_set_option;
  ops->profile_player_kind = ops_player_kind;
}

void rider_profile_slot_career_fill(CareerLink* link) {
  if (!link) return;
  link->profile_slot_scheme = career_scheme;
  link->profile_slot_set_character = career_set_character;
  link->profile_slot_set_option = career_set_option;
}
