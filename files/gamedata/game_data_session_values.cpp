// The session values the debug launcher sets directly: the current player's control scheme
// and pad, the first-time flag and the board word.
#include "files/gamedata/game_data.h"
#include "host/common/status.h"

namespace {

int fail(int* error, int code) {
  if (error) *error = code;
  return 0;
}

bool enter(GameDataService* s, int* error) {
  if (!s) return fail(error, ZARN_EINVAL);
  if (!game_data_on_owner(s)) return fail(error, ZARN_EPERM);
  return game_data_ensure_loaded(s, error) == 1;
}

// Picks the session record by the profile's character_slot, not by player_order. The slot must be
// below PROFILE_PLAYERS.
PlayerRecord* current_record(GameDataService* s, int* error) {
  // A missing profile is turned into the first invalid index, so it takes the same ZARN_ERANGE
  // path as a bad slot.
  const uint32_t r = s->profile ? s->profile->character_slot : PROFILE_PLAYERS;
  if (r >= PROFILE_PLAYERS) {
    fail(error, ZARN_ERANGE);
    return nullptr;
  }
  return &s->session->players[r];
}

}  // namespace

int game_data_control_map_set(GameDataService* service, int set, int32_t* value, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!value) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  PlayerRecord* record = current_record(service, error);
  if (!record) return 0;
  if (!set) {
    *value = (int8_t)record->control_scheme;
    return 1;
  }
  // Stored as an unsigned byte and read back as a signed one: -1 is kept as 255 and returned as
  // -1. The store that follows carries the scheme into the profile only when store_back copies
  // whole records.
  record->control_scheme = (uint8_t)*value;
  return game_data_store_players(service, error);
}

int game_data_first_time_flag(GameDataService* service, int set, int32_t* value, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!value) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  // Touches the session alone; neither direction reaches the profile.
  if (set)
    service->session->first_time_flag = *value;
  else
    *value = service->session->first_time_flag;
  return 1;
}

// The caller gets the live session field, so writes through the pointer take effect at once.
int game_data_board_word(GameDataService* service, int32_t** out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (out) *out = nullptr;
  if (!out) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  *out = &service->session->board_word;
  return 1;
}

int game_data_player_setup_init(GameDataService* service, int32_t* value, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!value) return fail(error, ZARN_EINVAL);
  *value = 0;
  if (!service) return fail(error, ZARN_EINVAL);
  if (!game_data_on_owner(service)) return fail(error, ZARN_EPERM);
  if (service->retiring || service->image_reserved || service->busy != 0) return fail(error, ZARN_EBUSY);
  if (!game_data_ensure_loaded(service, error)) return 0;
  PlayerRecord* record = current_record(service, error);
  if (!record) return 0;
  // Only a missing port is replaced: -1 becomes 0, while 3 stays 3. These edits are left in the
  // session without a store.
  if (record->port < 0) record->port = 0;
  record->flags &= ~(PLAYER_FLAG_LOCAL_INDEX | PLAYER_FLAG_KEEP_CHARACTER);
  *value = (int8_t)record->control_scheme;
  return 1;
}
