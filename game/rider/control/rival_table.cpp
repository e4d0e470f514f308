// The career rival table: what a hit between two characters adds, the levels the points
// reach, the notice that names a new rival, and the decay between races.
#include "files/gamedata/profile_state.h"
#include "game/loop/event_results.h"
#include "game/loop/game_random.h"
#include "game/rider/control/pair_contacts.h"
#include "host/common/status.h"

namespace {

enum : uint32_t { KIND = 0, LEVEL = 1, POINTS = 2 };
// Any nonzero attack or wiped_out selects index 1, so a contact with neither adds 1 and an attack
// that wipes the victim out adds 6.
constexpr int32_t kGains[2][2] = {{1, 2}, {4, 6}};  // [attack][wiped out]
constexpr uint32_t kNoticeBase = 85;
constexpr int32_t kMaxPlayers = 20;

uint8_t byte_of(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

int32_t min_i(int32_t a, int32_t b) { return a < b ? a : b; }

// The rider's slot, profile slot, character and career mode, each in range.
int rider_profile(RiderControl* c, const RiderControlContext* ctx, RiderContactStats* st) {
  // The selection is checked before the stats call, the profile slot and character after it. The
  // career mode passes through unchecked; rival_points_add tests it for the attacker, whose career
  // it indexes.
  if (c->rider->select.selection < 0 || c->rider->select.selection > 5) return ZARN_ERANGE;
  const int rc = rider_pair_ops()->contact_stats(rider_pair_ops()->context, c, ctx, st);
  if (rc != 0) return rc;
  if (st->profile_slot < 0 || st->profile_slot > 5 || st->character < 0 || st->character > 9) return ZARN_ERANGE;
  return ZARN_OK;
}

}  // namespace

// The level is rewritten as points / 5 on each call, but the kind rules run only when that exceeds
// the stored level. Kind 0 at level 2 with 14 points and a gain of 1 reaches 15, which would be
// level 3, so it drops back to level 2 and 10 points.
void rival_entry_gain(uint8_t entry[3], int32_t gain, int* raised) {
  const int32_t k = entry[KIND];
  const int32_t p = (int32_t)entry[POINTS] + gain;
  const int32_t o = p / 5;
  int32_t level = o, points = p;
  *raised = entry[LEVEL] < o;
  if (*raised) {
    if (k == 0 && p >= 15) {
      level = 2, points = 10;
    } else if (k == 1 && p >= 20) {
      // This is the one place where a gain changes the kind: 1 becomes 3 and restarts at 10
      // points.
      level = 2, points = 10, entry[KIND] = 3;
    } else if (k == 2 || k == 3) {
      // Kind 2 stops at level 3 and kind 3 at level 4. Kind 2 with 19 points and a gain of 4 makes
      // 23, level 4, so it is stored as level 3 with 15 points.
      const int32_t cap = k == 2 ? 3 : 4;
      if (p <= 4) {
        level = 1, points = 5;
      } else if (cap >= o) {
        level = o;
      } else {
        level = cap, points = k == 2 ? 15 : 20;
      }
    }
  }
  entry[LEVEL] = byte_of(level);
  entry[POINTS] = byte_of(points);
}

// One flag bit per character remembers that the notice was given. It is set above a random
// threshold and cleared only at 4 points or fewer, so points hovering near the threshold do not
// repeat the notice.
int rival_notice_update(const RivalLinks* links, uint32_t character, int32_t points) {
  if (!links || !links->profile) return ZARN_EINVAL;
  if (links->event_kind != 0 && links->event_kind < 10) return ZARN_OK;
  if (!links->section1_loaded) return ZARN_ENODATA;
  const ProfileState* profile = links->profile;
  int32_t slot = -1;
  int rc = event_result_slot_find(profile, profile->players, &slot);
  if (rc != 0) return rc;
  if (slot < 0 || slot > 5) return ZARN_ERANGE;
  const int32_t own = profile->players[profile->player_order[slot]].character;
  if ((int32_t)character == own) return ZARN_OK;
  // Must precede the shift below: characters 0 to 9 use bits 12 to 21.
  if (character > 9) return ZARN_ERANGE;
  if (!links->career || !links->notice_flags) return ZARN_ENODATA;
  const uint32_t bit = 1u << (12 + character);
  if (*links->notice_flags & bit) {
    if (points <= 4) *links->notice_flags &= ~bit;
    return ZARN_OK;
  }
  if (!links->random) return ZARN_ENODATA;
  // The threshold is drawn anew from 15 to 22 on each call with the bit clear: 15 points never
  // pass, 23 always do. The draw advances the shared random state even when no notice follows.
  if ((int32_t)(random_next(links->random) & 7u) + 15 >= points) return ZARN_OK;
  const uint32_t id = kNoticeBase + 3 * character + random_next(links->random) % 3u;
  // The bit is set only after the notice is accepted, so a failure leaves the character eligible.
  if ((rc = award_notice_add(links->career, links->random, links->hud, id, 0)) != 0) return rc;
  *links->notice_flags |= bit;
  return ZARN_OK;
}

int rival_points_add(RiderControl* victim, RiderControl* attacker, const RiderControlContext* ctx, int attack,
                     int wiped_out) {
  if (!victim || !victim->body || !victim->rider || !attacker || !attacker->body || !attacker->rider || !ctx) return ZARN_EINVAL;
  const RiderPairOps* o = rider_pair_ops();
  int rc = o->contact_speech(o->context, victim, attacker, ctx, attack, wiped_out);
  if (rc != 0) return rc;
  RivalLinks links = {};
  if ((rc = o->rival_links(o->context, ctx, &links)) != 0) return rc;
  if (!links.profile) return ZARN_ERANGE;
  RiderContactStats v = {}, a = {};
  if ((rc = rider_profile(victim, ctx, &v)) != 0) return rc;
  if ((rc = rider_profile(attacker, ctx, &a)) != 0) return rc;
  if (a.career_mode < 0 || a.career_mode > 2) return ZARN_ERANGE;
  // The entry lies in the attacker's career, in the row for the victim's character; the victim's
  // own table is not touched.
  uint8_t* e = links.profile->careers[a.career_mode][a.character].relations[v.character].values;
  const int32_t gain = kGains[attack ? 1 : 0][wiped_out ? 1 : 0];
  const int32_t p = (int32_t)e[POINTS] + gain;
  // Same test as in rival_entry_gain, made on the sum before any cap. It runs before the entry
  // changes, so a failed notice adds no points.
  if (e[LEVEL] < p / 5 && attacker->rider->select.selection == 0 && !links.notice_off) {
    if ((rc = rival_notice_update(&links, (uint32_t)v.character, p)) != 0) return rc;
  }
  int raised = 0;
  rival_entry_gain(e, gain, &raised);
  if (!attack || !wiped_out) return ZARN_OK;
  if ((rc = o->feedback_hit(o->context, attacker)) != 0) return rc;
  const RiderControlOps* co = rider_control_ops();
  if ((rc = co->hud_message_show(co->context, attacker, 44, 1.5f, 0)) != 0) return rc;
  return rider_boost_add(attacker, ctx, 1.0f, 2);
}

// Takes 3 points off, stopping at 0, and applies the kind limits to the result: kind 0 with 18
// points would keep 15, so it resets to 10 and level 2.
void rival_entry_decay(uint8_t entry[3], int32_t* notice_points) {
  const int32_t p = entry[POINTS], k = entry[KIND];
  const int32_t q = (p > 3 ? p : 3) - 3;
  if (notice_points) *notice_points = q;
  if (k == 0 && p > 17) {
    entry[POINTS] = 10, entry[LEVEL] = 2;
    return;
  }
  if (k == 1 && p > 22) {
    entry[KIND] = 3, entry[POINTS] = 10, entry[LEVEL] = 2;
    return;
  }
  int32_t points = q, level = q / 5;
  if (k == 3) {
    if (p >= 28) {
      level = 4, points = 20;
    } else if (p <= 7) {
      // Kind 3 falls back to kind 1 once fewer than 5 points would remain, restarting at 15
      // points.
      entry[KIND] = 1, level = 3, points = 15;
    }
  } else if (k == 2) {
    if (p <= 7) {
      // Level 1 is held here even below 5 points: 6 points become 3 at level 1.
      level = 1;
    } else if (p > 22) {
      level = 3, points = 15;
    }
  }
  entry[POINTS] = byte_of(points);
  entry[LEVEL] = byte_of(min_i(level, 255));
}

// The cursor and error live in decay. After a failure, later calls return the same error without
// touching the table, so entries already decayed are not decayed twice.
int rival_table_decay_step(RivalDecay* decay, const RivalLinks* links, const ProfileState* context_profile) {
  if (!decay || !links || !links->profile || links->profile != context_profile) return ZARN_EINVAL;
  if (decay->error != 0) return decay->error;
  ProfileState* profile = links->profile;
  if (links->player_count < 0 || links->player_count >= kMaxPlayers) return decay->error = ZARN_ERANGE;
  for (; (int32_t)decay->player < links->player_count; ++decay->player, decay->character = 0) {
    const uint32_t position = decay->player;
    int32_t mode = -1;
    const int32_t slot = position < PROFILE_POSITIONS ? profile->player_order[position] : -1;
    if (slot < 0 || slot > 5 || !profile_get_player_kind(profile, position, &mode) || mode < 0 || mode > 2) {
      return decay->error = ZARN_ERANGE;
    }
    const int32_t character = profile->players[slot].character;
    if (character < 0 || character > 9) return decay->error = ZARN_ERANGE;
    CareerBlock* block = &profile->careers[mode][character];
    for (; decay->character < RIDER_COUNT; ++decay->character) {
      uint8_t* e = block->relations[decay->character].values;
      const int32_t p = e[POINTS];
      if (!links->notice_off) {
        // Passes the points as they will stand after the decay, which lets a faded rivalry clear
        // its bit.
        const int rc = rival_notice_update(links, decay->character, (p > 3 ? p : 3) - 3);
        if (rc != 0) return decay->error = rc;
      }
      rival_entry_decay(e, nullptr);
    }
  }
  decay->player = 0;
  decay->character = 0;
  return ZARN_OK;
}
