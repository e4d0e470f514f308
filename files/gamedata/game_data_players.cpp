// The six player records: the session copy the frontend edits, storing it back into the
// profile, default names, and finding the local players and their riders.
#include <stdio.h>
#include <string.h>

#include "files/gamedata/game_data.h"
#include "files/gamedata/gamedata_results.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"

namespace {

// Answers 0, which is the failed result of the int entries and also false in enter, so one return
// statement both records the code and leaves. With a null error pointer the code is dropped.
int fail(int* error, int code) {
  if (error) *error = code;
  return 0;
}

// Taken from the field itself, so the clears, copies and default names below follow it if its
// length changes.
const uint32_t kNameBytes = sizeof(((PlayerRecord*)nullptr)->name);

// Owner-only entries: the error out cleared, the owner check, then the load.
bool enter(GameDataService* s, int* error) {
  if (!s) return fail(error, ZARN_EINVAL);
  // The owner check stands before the load, so a call refused with ZARN_EPERM never starts loading
  // the profile.
  if (!game_data_on_owner(s)) return fail(error, ZARN_EPERM);
  return game_data_ensure_loaded(s, error) == 1;
}

bool record_ok(int32_t index) { return index >= 0 && index < (int32_t)PROFILE_PLAYERS; }

// The record index of the player at a position, -1 when none.
int32_t record_at(const ProfileState* profile, uint32_t position) {
  // The position is used unchecked, so callers bound it first. With player_order[0] equal to 3,
  // position 0 means record 3, not record 0.
  int32_t r = profile->player_order[position];
  return record_ok(r) ? r : -1;
}

// Writes the session records into the profile, whole or in part. Whole records need an active
// context and a section 1 whose first element is not zero; otherwise port, character, option and
// control scheme stay in the session only, and the next copy_players replaces them with the
// profile's values.
void store_back(GameDataService* s) {
  bool whole = s->active_context && s->sections[1] && s->sections[1][0];
  for (uint32_t i = 0; i < PROFILE_PLAYERS; ++i) {
    PlayerRecord* to = &s->profile->players[i];
    const PlayerRecord* from = &s->session->players[i];
    if (whole) {
      *to = *from;
    } else {
      memcpy(to->name, from->name, kNameBytes);
      // Swaps in just the setting bit; the profile keeps its other flag bits, so a local index
      // changed in the session does not leak through a partial store.
      to->flags = (to->flags & ~PLAYER_FLAG_SETTING) | (from->flags & PLAYER_FLAG_SETTING);
    }
  }
}

// Replaces all session records at once, so any session edit that store_back has not written to the
// profile is lost here.
void copy_players(GameDataService* s) { memcpy(s->session->players, s->profile->players, sizeof s->session->players); }

// The default name of player number into out (size bytes, the text shorter than that).
int default_name(LocTextSet* texts, uint32_t number, char* out, size_t size) {
  const uint16_t* text = nullptr;
  int error = 0;
  if (!game_module_link()->loct_lookup(texts, name_hash("kT_MEMPlayerName"), &text, &error)) {
    // A failed lookup that leaves no code still has to return something other than 0, because 0
    // means success here, unlike in the public entries.
    return error ? error : ZARN_EIO;
  }
  char format[48];
  int is_unsigned = 0;
  // The format comes from the text tables, so it is checked before snprintf sees it: a format
  // wanting other arguments than the one number would read arguments that were not passed.
  int rc = player_name_format_check(text, format, &is_unsigned);
  if (rc != 0) return rc;
  char wide[64];
  int n = is_unsigned ? snprintf(wide, sizeof wide, format, (unsigned)number) : snprintf(wide, sizeof wide, format, (int)number);
  // snprintf returns the length it wanted, not the length it wrote. A format such as "%70d" gives
  // 70, which does not fit the 64 bytes and ends as ZARN_EOVERFLOW with out untouched.
  if (n < 0 || (size_t)n >= size || (size_t)n >= sizeof wide) return ZARN_EOVERFLOW;
  memcpy(out, wide, (size_t)n + 1);
  return 0;
}

void copy_careers(GameDataService* s) {
  game_data_copy_section_state(s->session, s->profile, 3);
  game_data_copy_section_state(s->session, s->profile, 6);
}

// Rebuilds one record in the profile first and refreshes the session from it last. Returns 0 or an
// error code, and turns the results of profile_reset_mode into the ZARN codes that callers of this
// service expect.
int reset_work(GameDataService* s, LocTextSet* texts, uint32_t index) {
  if (!s->loaded || s->retiring) return ZARN_EBUSY;
  PlayerRecord* record = &s->profile->players[index];
  memset(record, 0, sizeof *record);
  record->flags = PLAYER_FLAG_SETTING;
  record->character = 4;
  char name[kNameBytes];
  // Names count from 1 while records count from 0, so record 0 gets the name of player 1.
  int rc = default_name(texts, index + 1, name, kNameBytes);
  if (rc != 0) return rc;
  // The terminator is not copied: the record was zeroed above and default_name keeps the text
  // shorter than the field, so a zero byte always follows it.
  memcpy(record->name, name, strlen(name));
  rc = profile_reset_mode(s->profile, index, 1);
  if (rc == GAMEDATA_NO_MEMORY) return ZARN_ENOMEM;
  if (rc == GAMEDATA_BUSY) return ZARN_EBUSY;
  if (rc != 0) return ZARN_EINVAL;
  // Refreshes every player, not just the reset one. Session edits to the other records survive
  // only if they were stored beforehand, as reset_half does when clear is set.
  copy_players(s);
  copy_careers(s);
  return 0;
}

struct PlayerArgs {
  LocTextSet* texts;
  uint32_t index;
  int clear;
};

// Runs as the request handed to game_data_call_owner. The busy count is raised across the load and
// the store, and entries that test it, such as game_data_setup_two_players, answer ZARN_EBUSY
// meanwhile.
void store_half(GameDataRequest* r) {
  GameDataService* s = r->service;
  s->busy++;
  int rc = game_data_load_error(s);
  if (rc == 0) store_back(s);
  s->busy--;
  r->done = rc == 0;
  r->error = rc;
}

void reset_half(GameDataRequest* r) {
  GameDataService* s = r->service;
  PlayerArgs* a = (PlayerArgs*)r->arguments;
  s->busy++;
  int rc = game_data_load_error(s);
  // Clearing pushes the session records into the profile before the reset, so what store_back
  // carries for the other players is still there when copy_players reads the profile back. Without
  // clear, unstored edits are dropped.
  if (rc == 0 && a->clear) {
    memset(s->session->players[a->index].name, 0, kNameBytes);
    store_back(s);
  }
  if (rc == 0) rc = reset_work(s, a->texts, a->index);
  s->busy--;
  r->done = rc == 0;
  r->error = rc;
}

// A port of 0 or more makes the record a local player: the kept character is released and the
// local index bit is set for any index but 0. A negative port changes the port alone and leaves
// both flags as they were.
int set_port(PlayerRecord* record, uint32_t index, int32_t port) {
  record->port = port;
  if (port >= 0) {
    record->flags &= ~(PLAYER_FLAG_LOCAL_INDEX | PLAYER_FLAG_KEEP_CHARACTER);
    record->flags |= index ? (uint32_t)PLAYER_FLAG_LOCAL_INDEX : 0u;
  }
  return 0;
}

// Shared body of the lead rider entries, which differ only in the sections they demand. It answers
// 1 with the profile, the character of the record at position 0 and the gameplay context; the
// context may be null even on success.
int lead_rider(GameDataService* s, const uint8_t* sections, uint32_t count, ProfileState** profile,
               int32_t* character, void** context, int* error) {
  if (!error) return 0;
  *error = 0;
  // Each output that was passed gets its empty value before the pointers are checked, so a caller
  // never reads a stale profile after a failure.
  if (profile) *profile = nullptr;
  if (character) *character = -1;
  if (context) *context = nullptr;
  if (!profile || !character || !context) return fail(error, ZARN_EINVAL);
  if (!enter(s, error)) return 0;
  // All listed sections must be present, and one missing section fails the call before any output
  // is filled.
  for (uint32_t i = 0; i < count; ++i) {
    if (!s->active_context || !s->sections[sections[i]]) return fail(error, ZARN_EINVAL);
  }
  int32_t r = record_at(s->profile, 0);
  if (r < 0) return fail(error, ZARN_EINVAL);
  *profile = s->profile;
  *character = s->profile->players[r].character;
  *context = game_module_link()->gameplay_context(s->game_module);
  return 1;
}

// Section indexes that must be present. The lists hold single bytes, so sizeof doubles as the
// entry count; a wider element type would make the loop in lead_rider run past the end.
const uint8_t kLeadSections[] = {0, 10, 11, 13};
const uint8_t kRaceSections[] = {8, 10, 11, 13};
const uint8_t kLocalSections[] = {1, 8, 10, 11, 13};

}  // namespace

// Narrows the text into buffer and accepts at most one conversion, one that takes an int or
// unsigned argument. For "Player %02d" it skips the flag 0 and the width 2, accepts d and leaves
// unsigned_out at 0. A text with no conversion passes too.
int player_name_format_check(const uint16_t* text, char* buffer, int* unsigned_out) {
  if (unsigned_out) *unsigned_out = 0;
  if (!text || !buffer || !unsigned_out) return ZARN_EINVAL;
  uint32_t n = 0;
  while (text[n]) {
    // Exactly PLAYER_NAME_FORMAT_UNITS units are accepted, so buffer needs one byte more than that
    // for the terminator.
    if (n >= PLAYER_NAME_FORMAT_UNITS) return ZARN_EOVERFLOW;
    // Only the low byte is kept. The scan below reads these narrowed bytes, the same ones snprintf
    // will get, so the check cannot differ from the use.
    buffer[n] = (char)(text[n] & 0xFF);
    ++n;
  }
  buffer[n] = 0;
  bool seen = false;
  for (uint32_t i = 0; i < n; ++i) {
    if (buffer[i] != '%') continue;
    // A doubled percent sign prints one and takes no argument, so both are stepped over. Looking
    // one ahead is fine at the end, where the terminator is read.
    if (buffer[i + 1] == '%') {
      ++i;
      continue;
    }
    // A second conversion would need a second argument: "%d-%d" stops here.
    if (seen) return ZARN_ENOTSUP;
    seen = true;
    ++i;
    while (buffer[i] && strchr(" #+-0", buffer[i])) ++i;
    while (buffer[i] >= '0' && buffer[i] <= '9') ++i;
    if (buffer[i] == '.') {
      ++i;
      while (buffer[i] >= '0' && buffer[i] <= '9') ++i;
    }
    // The test for the terminator is needed because strchr also finds the zero that ends its list.
    // A star width and length modifiers such as l fail here too, since neither is in the list.
    if (!buffer[i] || !strchr("diuoxXc", buffer[i])) return ZARN_ENOTSUP;
    *unsigned_out = strchr("uoxX", buffer[i]) ? 1 : 0;
  }
  return 0;
}

// Drops unstored session edits by copying the profile's records over them.
int game_data_load_players(GameDataService* service, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!enter(service, error)) return 0;
  copy_players(service);
  return 1;
}

// The request is a local, so game_data_call_owner has to be finished with it before returning.
// There is no owner check here, as store_half is what runs for the owner.
int game_data_store_players(GameDataService* service, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!service) return fail(error, ZARN_EINVAL);
  GameDataRequest request = {service, store_half, nullptr, 0, 0};
  return game_data_call_owner(&request, store_half, error);
}

// Changes the profile as well as the session: each record gets the setting bit and control scheme
// 0 before the copy, and unstored session edits are lost.
int game_data_reload_players(GameDataService* service, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!enter(service, error)) return 0;
  for (PlayerRecord& record : service->profile->players) {
    record.flags |= PLAYER_FLAG_SETTING;
    record.control_scheme = 0;
  }
  copy_players(service);
  return 1;
}

// The index is a record index, limited to the first two records, and player_order plays no part.
int game_data_get_player_character(GameDataService* service, uint32_t index, int32_t* out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!out || index > 1) return fail(error, ZARN_EINVAL);
  *out = 0;
  if (!enter(service, error)) return 0;
  *out = service->session->players[index].character;
  return 1;
}

int game_data_get_player_port(GameDataService* service, uint32_t index, int32_t* out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!out || index >= PROFILE_PLAYERS) return fail(error, ZARN_EINVAL);
  *out = -1;
  if (!enter(service, error)) return 0;
  if (!service->profile || !service->session) return fail(error, ZARN_EINVAL);
  *out = service->session->players[index].port;
  return 1;
}

// Goes through the profile's player_order to find the record, then reads the port from the
// session, so a port not yet stored is seen. An order entry out of range gives ZARN_ERANGE.
int game_data_get_local_player_port(GameDataService* service, uint32_t local, int32_t* out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!out || local > 1) return fail(error, ZARN_EINVAL);
  *out = -1;
  if (!enter(service, error)) return 0;
  int32_t r = record_at(service->profile, local);
  if (r < 0) return fail(error, ZARN_ERANGE);
  *out = service->session->players[r].port;
  return 1;
}

int game_data_get_player_option(GameDataService* service, uint32_t index, int32_t* out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!out || index > 1) return fail(error, ZARN_EINVAL);
  *out = 0;
  if (!enter(service, error)) return 0;
  *out = service->session->players[index].option;
  return 1;
}

int game_data_set_player_option(GameDataService* service, uint32_t index, int32_t value, int* error) {
  if (!error) return 0;
  *error = 0;
  if (index > 1) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  // Kept as a signed byte: 200 is stored as -56.
  service->session->players[index].option = (int8_t)value;
  store_back(service);
  return 1;
}

int game_data_get_player_setting(GameDataService* service, uint32_t position, int32_t* out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!out || position >= PROFILE_PLAYERS) return fail(error, ZARN_EINVAL);
  *out = 0;
  if (!enter(service, error)) return 0;
  if (!service->session) return fail(error, ZARN_ENODATA);
  int32_t r = record_at(service->profile, position);
  if (r < 0) return fail(error, ZARN_ERANGE);
  *out = (service->session->players[r].flags & PLAYER_FLAG_SETTING) ? 1 : 0;
  return 1;
}

// The scheme is read back as a signed byte, so a stored 255 comes out as -1.
int game_data_get_local_player_options(GameDataService* service, uint32_t local, int32_t* bit, int32_t* scheme,
                                       int* error) {
  if (!error) return 0;
  *error = 0;
  if (!bit || !scheme || local > 1) return fail(error, ZARN_EINVAL);
  *bit = 0;
  *scheme = 0;
  if (!enter(service, error)) return 0;
  int32_t r = record_at(service->profile, local);
  if (r < 0) return fail(error, ZARN_ERANGE);
  const PlayerRecord& record = service->session->players[r];
  *bit = (record.flags & PLAYER_FLAG_SETTING) ? 1 : 0;
  *scheme = (int8_t)record.control_scheme;
  return 1;
}

// which 1 sets the control scheme and 0 the setting bit, where any value but 0 turns it on. The
// edit stays in the session until the players are stored.
int game_data_set_local_player_option(GameDataService* service, uint32_t local, uint32_t which, int32_t value,
                                      int* error) {
  if (!error) return 0;
  *error = 0;
  if (local > 1 || which > 1) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  int32_t r = record_at(service->profile, local);
  if (r < 0) return fail(error, ZARN_ERANGE);
  PlayerRecord& record = service->session->players[r];
  if (which == 1) {
    record.control_scheme = (uint8_t)value;
  } else {
    record.flags = (record.flags & ~PLAYER_FLAG_SETTING) | (value != 0 ? (uint32_t)PLAYER_FLAG_SETTING : 0u);
  }
  return 1;
}

// Works on the session alone, unlike game_data_reload_players, so loading the players again brings
// the profile's values back.
int game_data_reset_controller_options(GameDataService* service, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!service) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  for (PlayerRecord& record : service->session->players) {
    record.flags |= PLAYER_FLAG_SETTING;
    record.control_scheme = 0;
  }
  return 1;
}

int game_data_set_player_name(GameDataService* service, uint32_t index, const char* text, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!text || index > 1) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  char* name = service->session->players[index].name;
  // Clearing the whole field first keeps the tail of a longer old name from showing after a
  // shorter new one.
  memset(name, 0, kNameBytes);
  memcpy(name, text, strnlen(text, kNameBytes));
  store_back(service);
  return 1;
}

int game_data_set_player_port(GameDataService* service, uint32_t index, int32_t port, int* error) {
  if (!error) return 0;
  *error = 0;
  if (index > 1) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  set_port(&service->session->players[index], index, port);
  store_back(service);
  return 1;
}

int game_data_set_player_selection(GameDataService* service, uint32_t index, int32_t port, int32_t character,
                                   int32_t option, int* error) {
  if (!error) return 0;
  *error = 0;
  if (index > 1) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  PlayerRecord* record = &service->session->players[index];
  set_port(record, index, port);
  // set_port has just dropped the keep flag if the port is 0 or more, so this applies only with a
  // negative port. Record 1 with the flag and port -1 then takes record 0's character and ignores
  // the argument.
  if (record->flags & PLAYER_FLAG_KEEP_CHARACTER) character = service->session->players[0].character;
  record->character = (int8_t)character;
  record->option = (int8_t)option;
  store_back(service);
  return 1;
}

// Returns a ZARN code rather than 1 or 0, and leaves the values in the session without storing
// them.
int game_data_store_player_values(GameDataService* service, uint32_t index, int32_t character, int32_t option) {
  if (!service) return ZARN_EINVAL;
  int error = 0;
  if (!enter(service, &error)) return error != 0 ? error : ZARN_EIO;
  if (index >= PROFILE_PLAYERS) return ZARN_ERANGE;
  if (!service->session) return ZARN_ENODATA;
  // The competitors' records take the values as they are: no kept character applies to them.
  PlayerRecord* record = &service->session->players[index];
  record->character = (int8_t)character;
  record->option = (int8_t)option;
  return ZARN_OK;
}

int game_data_get_player_name(GameDataService* service, LocTextSet* texts, uint32_t index, const char** out,
                              int* error) {
  if (!error) return 0;
  *error = 0;
  if (out) *out = nullptr;
  if (!out || index >= PROFILE_PLAYERS) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  char* name = service->session->players[index].name;
  // An empty name is filled in on first use, in the session only. The default is built in a
  // separate buffer, so a failure leaves the record as it was. The returned pointer aims into the
  // session record, and later name changes or player copies show through it.
  if (name[0] == 0) {
    char fresh[kNameBytes];
    int rc = default_name(texts, index + 1, fresh, kNameBytes);
    if (rc != 0) return fail(error, rc);
    memset(name, 0, kNameBytes);
    memcpy(name, fresh, strlen(fresh));
  }
  *out = name;
  return 1;
}

// Needs the owner but no loaded profile, since the text depends only on the index and the text
// tables. On failure buffer holds an empty string.
int game_data_format_player_name(GameDataService* service, LocTextSet* texts, uint32_t index, char* buffer,
                                 size_t length, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!buffer || length == 0 || index > 2) return fail(error, ZARN_EINVAL);
  buffer[0] = 0;
  if (!service) return fail(error, ZARN_EINVAL);
  if (!game_data_on_owner(service)) return fail(error, ZARN_EPERM);
  int rc = default_name(texts, index + 1, buffer, length);
  if (rc != 0) {
    buffer[0] = 0;
    return fail(error, rc);
  }
  return 1;
}

// Differs from game_data_reset_player in the clear argument, which makes reset_half store the
// session records first.
int game_data_clear_player(GameDataService* service, LocTextSet* texts, uint32_t index, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!service || index > 2) return fail(error, ZARN_EINVAL);
  PlayerArgs a = {texts, index, 1};
  GameDataRequest request = {service, reset_half, &a, 0, 0};
  return game_data_call_owner(&request, reset_half, error);
}

int game_data_reset_player(GameDataService* service, LocTextSet* texts, uint32_t index, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!service || index > 2) return fail(error, ZARN_EINVAL);
  PlayerArgs a = {texts, index, 0};
  GameDataRequest request = {service, reset_half, &a, 0, 0};
  return game_data_call_owner(&request, reset_half, error);
}

int game_data_setup_two_players(GameDataService* service, int32_t* scheme, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!scheme) return fail(error, ZARN_EINVAL);
  *scheme = 0;
  if (!service) return fail(error, ZARN_EINVAL);
  if (!game_data_on_owner(service)) return fail(error, ZARN_EPERM);
  // Refused before the load is even tried, because the records are changed directly below while a
  // running request may be using them.
  if (service->retiring || service->image_reserved || service->busy != 0) return fail(error, ZARN_EBUSY);
  if (!game_data_ensure_loaded(service, error)) return 0;
  EventSetup* setup = service->session->event_setup;
  if (!setup) return fail(error, ZARN_EINVAL);
  PlayerRecord* players = service->session->players;
  // Makes record 0 the first local player on port 0 and record 1 the second on port 1. Nothing is
  // stored, so the profile keeps its old values until a store.
  players[0].port = 0;
  players[0].flags &= ~(PLAYER_FLAG_LOCAL_INDEX | PLAYER_FLAG_KEEP_CHARACTER);
  players[1].port = 1;
  players[1].flags = (players[1].flags | PLAYER_FLAG_LOCAL_INDEX) & ~PLAYER_FLAG_KEEP_CHARACTER;
  players[0].character = 2;
  int32_t first = game_module_link()->event_setup_first_player(setup);
  if (!record_ok(first)) return fail(error, ZARN_ERANGE);
  *scheme = (int8_t)players[first].control_scheme;
  return 1;
}

int game_data_find_local_player(GameDataService* service, uint32_t local, int32_t* position, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!position || local > 1) return fail(error, ZARN_EINVAL);
  *position = -1;
  if (!enter(service, error)) return 0;
  for (uint32_t p = 0; p < PROFILE_PLAYERS; ++p) {
    int32_t r = record_at(service->profile, p);
    if (r < 0) return fail(error, ZARN_EINVAL);
    // The masked bit is compared with the number itself, so finding local 1 relies on the flag
    // having the value 1. The flags come from the profile, so a change not yet stored is not seen.
    if ((service->profile->players[r].flags & PLAYER_FLAG_LOCAL_INDEX) == local) {
      *position = (int32_t)p;
      return 1;
    }
  }
  // No match is still a success: the caller must test position for -1.
  return 1;
}

int game_data_get_lead_rider(GameDataService* service, ProfileState** profile, int32_t* character, void** context,
                             int* error) {
  return lead_rider(service, kLeadSections, sizeof kLeadSections, profile, character, context, error);
}

int game_data_get_lead_rider_in_race(GameDataService* service, ProfileState** profile, int32_t* character,
                                     void** context, int* error) {
  return lead_rider(service, kRaceSections, sizeof kRaceSections, profile, character, context, error);
}

// Runs the full lead rider lookup and throws its outputs away, so 0 means either no lead player or
// a failed entry, and only the error code tells them apart.
int game_data_has_lead_player(GameDataService* service, int* error) {
  ProfileState* profile = nullptr;
  int32_t character = 0;
  void* context = nullptr;
  return lead_rider(service, kLeadSections, sizeof kLeadSections, &profile, &character, &context, error);
}

// Takes the character from session record 0 or 1 directly, without player_order, unlike the lead
// rider lookup, which reads the profile.
int game_data_get_local_rider(GameDataService* service, uint32_t local, ProfileState** profile, int32_t* character,
                              void** context, int* error) {
  if (!error) return 0;
  *error = 0;
  if (profile) *profile = nullptr;
  if (character) *character = -1;
  if (context) *context = nullptr;
  if (!profile || !character || !context || local > 1) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  for (uint8_t section : kLocalSections) {
    if (!service->active_context || !service->sections[section]) return fail(error, ZARN_EINVAL);
  }
  if (!service->game_module) return fail(error, ZARN_EINVAL);
  *profile = service->active_context->profile;
  *character = service->session->players[local].character;
  *context = game_module_link()->gameplay_context(service->game_module);
  return 1;
}

// Hands out the address inside the session, so the caller reads and writes the live word without
// further checks and must not keep it beyond the session.
int game_data_get_session_word(GameDataService* service, uint32_t** out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (out) *out = nullptr;
  if (!out) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  *out = &service->session->word;
  return 1;
}

int game_data_player_rumble_enabled(GameDataService* service, uint32_t selection, int32_t* flag, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!flag || selection >= PROFILE_PLAYERS) return fail(error, ZARN_EINVAL);
  *flag = 0;
  if (!enter(service, error)) return 0;
  if (!service->session) return fail(error, ZARN_ENODATA);
  int32_t r = service->profile->player_order[selection];
  if (r < 0 || r >= (int32_t)PROFILE_PLAYERS) return fail(error, ZARN_ERANGE);
  *flag = (service->session->players[r].flags & PLAYER_FLAG_SETTING) ? 1 : 0;
  return 1;
}
