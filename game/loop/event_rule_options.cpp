// The rule options of an event's set-up: which options each player mode offers, the extra
// riders they allow and the player records they change.
#include <string.h>

#include "game/loop/event_publish.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

enum : uint32_t { RULE_OPTIONS = 67, RULE_VALUES = 14, RULE_SHARED_SEAT = 4 };

// total is a stored sum, so a change to base, extra or count needs this call afterwards.
void total_update(RuleOptionState* s) { s->total = s->base + s->extra + s->count; }

// Gives -1 when the second place in the player order holds no valid record, which callers take as
// no second player.
int32_t second_player_record(const ProfileState* profile) {
  int32_t record = profile->player_order[1];
  return record >= 0 && record < (int32_t)PROFILE_PLAYERS ? record : -1;
}

}  // namespace

// Restores base and both slot lists only; mode, option, extra and count survive and still enter
// the total.
int rule_options_reset(RuleOptionState* s, int32_t base) {
  if (!s) return ZARN_EINVAL;
  s->base = base;
  total_update(s);
  for (auto& list : s->slots)
    for (uint32_t i = 0; i < RESULT_SLOTS; ++i) list[i] = (int32_t)i;
  return ZARN_OK;
}

int rule_option_extra_set(RuleOptionState* s, int32_t extra) {
  if (!s || !s->tables || s->mode > 2 || s->option > 6) return ZARN_EINVAL;
  // The limit itself is allowed. Testing for a negative first matters, since the cast would turn
  // it into a huge number.
  if (extra < 0 || (uint32_t)extra > s->tables->option_limits[s->mode][s->option]) {
    zarn_log("rule option refused: extra=%d mode=%u option=%u", extra, s->mode, s->option);
    return ZARN_ERANGE;
  }
  s->extra = extra;
  total_update(s);
  return ZARN_OK;
}

int rule_options_mode_set(RuleOptionState* s, uint32_t mode) {
  if (!s) return ZARN_EINVAL;
  if (mode > 2) return ZARN_ENOTSUP;
  s->mode = (uint8_t)mode;
  if (mode == 1) {
    s->base = 1;
    // An extra of 7 becomes 5, which with base 1 and count 0 makes a total of 6.
    s->extra = s->extra < 0 ? 0 : s->extra > 5 ? 5 : s->extra;
  } else {
    s->base = mode == 0 ? 1 : 2;
    s->extra = 0;
  }
  total_update(s);
  return ZARN_OK;
}

int rule_option_value_check(RuleOptionState* s, uint32_t index, int32_t* out) {
  if (out) *out = 0;
  if (!s || !s->tables || !out) return ZARN_EINVAL;
  if (index >= RULE_VALUES) return ZARN_ERANGE;
  *out = s->tables->option_values[index] == s->option;
  // The index is stored whether or not it matches the option, and the step below also ignores the
  // match.
  s->value_index = (uint8_t)index;
  if ((index == 4 || index == 5) && s->mode != 2) {
    s->extra = 1;
    total_update(s);
  }
  return ZARN_OK;
}

int rule_option_select(RuleOptionState* s, uint32_t option, PlayerRecord* players, ProfileState* profile,
                       int keep_first, int32_t* out) {
  if (out) *out = 0;
  if (!s || !s->tables || !players || !profile || !out || s->mode > 2) return ZARN_EINVAL;
  if (option >= RULE_OPTIONS) return ZARN_ERANGE;
  // An unavailable option is not an error: the call succeeds with out at 0 and changes nothing. An
  // available one above 6 is refused instead.
  if (!s->tables->option_available[s->mode][option]) return ZARN_OK;
  if (option > 6) return ZARN_ENOTSUP;
  int32_t second = second_player_record(profile);
  int32_t first = profile->player_order[0];
  if (first < 0 || first >= (int32_t)PROFILE_PLAYERS) return ZARN_EINVAL;
  if (option == RULE_SHARED_SEAT) {
    // Both players ride the first player's character.
    if (second < 0) return ZARN_EINVAL;
    players[second].character = players[first].character;
    players[second].flags |= PLAYER_FLAG_KEEP_CHARACTER;
    // With keep_first the profile retains the second player's own character, and the branch below
    // reads it back when another option replaces this one.
    int rc = rule_players_apply(players, profile, !keep_first);
    if (rc) return rc;
  } else if (s->option == RULE_SHARED_SEAT && second >= 0) {
    players[second].flags &= ~PLAYER_FLAG_KEEP_CHARACTER;
    players[second].character = profile->players[second].character;
  }
  s->option = (uint8_t)option;
  if (option == 0 || option == 1 || option == 3 || option == 5 || option == 6) total_update(s);
  *out = 1;
  return ZARN_OK;
}

// Without all, only the keep-character flag, the port and the name are taken over; the profile's
// character and its other flags stay.
int rule_players_apply(const PlayerRecord* players, ProfileState* profile, int all) {
  if (!players || !profile) return ZARN_EINVAL;
  for (uint32_t i = 0; i < PROFILE_PLAYERS; ++i) {
    if (all) {
      profile->players[i] = players[i];
      continue;
    }
    PlayerRecord& p = profile->players[i];
    p.flags = (p.flags & ~PLAYER_FLAG_KEEP_CHARACTER) | (players[i].flags & PLAYER_FLAG_KEEP_CHARACTER);
    p.port = players[i].port;
    memcpy(p.name, players[i].name, sizeof p.name);
  }
  return ZARN_OK;
}
