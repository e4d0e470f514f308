// The trick shop's built-in slot table and the stat shop's prices and upgrade rules.
#include "files/gamedata/trick_slots.h"

#include <string.h>

#include "host/common/status.h"

namespace {

// Indexed by level 0 to 5, so the first two levels are free; level 6 and up cost kLateCost.
constexpr uint16_t kSixCosts[6] = {0, 0, 10000, 10000, 15000, 15000};
constexpr uint16_t kLateCost = 30000;

// The levels of one slot: the first ids come from a run of six consecutive numbers in the
// order first, fourth, second, fifth, third, sixth, then (eleven levels) five more in order.
struct SlotLevels {
  // Entries past the slot's count stay zero, so readers must stop at level_count.
  TrickLevel levels[TRICK_LEVELS_MAX];
};

// Example with kSlot4 (137, 154, 65, 71, 11): level 1 gets open ids 140 and 190, trick 66 and cost
// 0; level 6 switches to the late runs and gets 154 and 204, trick 71 and cost 30000. Evaluated at
// compile time for the constants below, where a count above TRICK_LEVELS_MAX would not compile.
constexpr SlotLevels make_levels(uint16_t run, uint16_t late_run, uint16_t trick, uint16_t late_trick,
                                 uint32_t count) {
  SlotLevels out = {};
  const uint16_t order[6] = {0, 3, 1, 4, 2, 5};
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t id = i < 6 ? (uint16_t)(run + order[i]) : (uint16_t)(late_run + (i - 6));
    uint16_t t = i < 6 ? (uint16_t)(trick + i) : (uint16_t)(late_trick + (i - 6));
    out.levels[i] = {id, (uint16_t)(id + 50), t, i < 6 ? kSixCosts[i] : kLateCost};
  }
  return out;
}

// Together the six lists use each trick id from 35 to 80 once, the same range as kTrickNames, and
// open ids 113 to 158 with partners 163 to 208. Lists of six levels never reach the late runs, so
// those arguments are zero.
constexpr SlotLevels kSlot0 = make_levels(119, 0, 47, 0, 6);
constexpr SlotLevels kSlot1 = make_levels(125, 0, 53, 0, 6);
constexpr SlotLevels kSlot2 = make_levels(131, 0, 35, 0, 6);
constexpr SlotLevels kSlot3 = make_levels(113, 0, 41, 0, 6);
constexpr SlotLevels kSlot4 = make_levels(137, 154, 65, 71, 11);
constexpr SlotLevels kSlot9 = make_levels(143, 149, 59, 76, 11);

const uint16_t N = TRICK_SLOT_NONE_ID;
// The pairs are ids[0] with ids[3], ids[1] with ids[4] and ids[2] with ids[5]; slot 0 pairs 75
// with 96, 87 with 108 and 4 with 20. Slots without levels have no middle pair and a null list, so
// level_count must be checked before levels is read.
const TrickSlotInfo kSlots[CAREER_TRICK_SLOTS] = {
    {{75, 87, 4, 96, 108, 20}, 6, kSlot0.levels},  {{76, 88, 5, 97, 109, 21}, 6, kSlot1.levels},
    {{81, 89, 6, 102, 110, 22}, 6, kSlot2.levels}, {{72, 86, 3, 93, 107, 19}, 6, kSlot3.levels},
    {{77, 90, 7, 98, 111, 23}, 11, kSlot4.levels}, {{74, N, 12, 95, N, 28}, 0, nullptr},
    {{83, N, 9, 104, N, 25}, 0, nullptr},          {{73, N, 11, 94, N, 27}, 0, nullptr},
    {{84, N, 17, 105, N, 33}, 0, nullptr},         {{85, 91, 8, 106, 112, 24}, 11, kSlot9.levels},
    {{82, N, 16, 103, N, 32}, 0, nullptr},         {{78, N, 13, 99, N, 29}, 0, nullptr},
    {{71, N, 10, 92, N, 26}, 0, nullptr},          {{80, N, 15, 101, N, 31}, 0, nullptr},
    {{79, N, 14, 100, N, 30}, 0, nullptr},
};

// Position is the trick id minus 35, so inserting a name shifts all those after it. Too many names
// fail to compile, while too few leave null pointers at the end.
const char* const kTrickNames[TRICK_LAST_ID - TRICK_FIRST_ID + 1] = {
    "Nose Press ", "Tail Press ", "Rail Slide ", "Box Slide ",  "Butter ",     "Manual ",
    "Mute ",       "Indy ",       "Stalefish ",  "Melon ",      "Method ",     "Tail Grab ",
    "Spin 180 ",   "Spin 360 ",   "Spin 540 ",   "Spin 720 ",   "Spin 900 ",   "Spin 1080 ",
    "Front Flip ", "Back Flip ",  "Rodeo ",      "Misty ",      "Cork ",       "Double ",
    "Handplant ",  "Stall ",      "Tap ",        "Poke ",       "Tweak ",      "Bone ",
    "Wheelie ",    "Ollie ",      "Nollie ",     "Shifty ",     "Switch ",     "Fakie ",
    "Roll ",       "Twist ",      "Whip ",       "Drop ",       "Float ",      "Swoop ",
    "Carve ",      "Hop ",        "Pop ",        "Slam ",
};

// Maps shown order to stored order; shown stat 2 is attributes[0]. Each stored index occurs once,
// so a loop over the shown stats reaches every stored level exactly once.
const uint8_t kStoredIndex[PROFILE_STATS] = {1, 3, 0, 4, 6, 5, 2};
// Indexed by level / 5: levels 0 to 4 are free, level 23 is in band 4 and costs 1000, levels 50 to
// 54 cost 5000. buy_one refuses level 55, so the last entry is never charged there.
const int32_t kBandCosts[STAT_BANDS] = {0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2500, 5000, 250};

// The zero also converts to false, so the int entries and the bool helpers can both return through
// it.
int fail(int* error, int code) {
  *error = code;
  return 0;
}

// Owner-only entries: the owner check, then the load.
bool enter(GameDataService* s, int* error) {
  if (!s) return fail(error, ZARN_EINVAL);
  // Tested before the load, so a caller that is not the owner cannot start one.
  if (!game_data_on_owner(s)) return fail(error, ZARN_EPERM);
  return game_data_ensure_loaded(s, error) == 1;
}

// Matches the refresh parameter of stat_purchase_apply. The cast is unchecked, so user must be the
// service, and lead_block must have succeeded first because session and profile are used here
// without a test.
void refresh_loadout(void* user) {
  GameDataService* s = (GameDataService*)user;
  game_data_copy_section_state(s->session, s->profile, 3);
}

// The lead player's first-career block after the owner check and the load.
bool lead_block(GameDataService* s, CareerBlock** out, int* error) {
  if (!enter(s, error)) return false;
  // The first section that fails supplies the error code; section 11 is not asked for when 3
  // fails.
  int rc = game_data_require_section(s, 3);
  if (rc == 0) rc = game_data_require_section(s, 11);
  if (rc != 0) return fail(error, rc);
  if (!s->profile || !s->session) return fail(error, ZARN_EINVAL);
  // The order list gives a record index and that record gives the character. Both values are used
  // as array indexes, so each is range-checked first.
  int32_t record = s->profile->player_order[0];
  if (record < 0 || record >= (int32_t)PROFILE_PLAYERS) return fail(error, ZARN_EINVAL);
  int32_t rider = s->profile->players[record].character;
  if (rider < 0 || rider >= (int32_t)RIDER_COUNT) return fail(error, ZARN_EINVAL);
  *out = &s->profile->careers[0][rider];
  return true;
}

// The career mode and profile character of a local player, after the load; error 22 for a
// player without a record or out of range, 120 when there is no such local player.
bool local_career(GameDataService* s, uint32_t local, uint32_t* mode, uint32_t* rider, int* error) {
  int32_t position = -1;
  if (!game_data_find_local_player(s, local, &position, error)) return false;
  // The lookup can succeed without finding anyone; position then is still negative.
  if (position < 0) return fail(error, ZARN_ENODATA);
  if (!s->profile || !s->session) return fail(error, ZARN_EINVAL);
  int32_t record = s->profile->player_order[position];
  int32_t kind = -1;
  // The kind is asked for by position, while the character below is read from the record that
  // position leads to. Mixing the two indexes would read another player's data.
  if (record < 0 || record >= (int32_t)PROFILE_PLAYERS || !profile_get_player_kind(s->profile, (uint32_t)position, &kind) ||
      kind < 0 || kind >= (int32_t)PROFILE_MODES)
    return fail(error, ZARN_EINVAL);
  int32_t character = s->profile->players[record].character;
  if (character < 0 || character >= (int32_t)RIDER_COUNT) return fail(error, ZARN_EINVAL);
  *mode = (uint32_t)kind;
  *rider = (uint32_t)character;
  return true;
}

}  // namespace

const TrickSlotInfo* game_data_attribute_info(uint32_t slot) {
  return slot < CAREER_TRICK_SLOTS ? &kSlots[slot] : nullptr;
}

const char* game_data_trick_name(uint32_t trick_id) {
  // Checked before the subtraction, which would wrap for an unsigned id below 35.
  if (trick_id < TRICK_FIRST_ID || trick_id > TRICK_LAST_ID) return nullptr;
  return kTrickNames[trick_id - TRICK_FIRST_ID];
}

uint32_t stat_stored_index(uint32_t shown) { return shown < PROFILE_STATS ? kStoredIndex[shown] : 0; }

int32_t stat_upgrade_cost(uint32_t level) {
  uint32_t band = level / 5;
  // Levels from 60 up run past the table and take its last price.
  return band < STAT_BANDS ? kBandCosts[band] : kBandCosts[STAT_BANDS - 1];
}

int stat_purchase_fill(const CareerBlock* block, int32_t* record) {
  if (!record) return ZARN_EINVAL;
  memset(record, 0, STAT_PURCHASE_FIELDS * sizeof *record);
  if (!block) return ZARN_EINVAL;
  for (uint32_t i = 0; i < PROFILE_STATS; ++i) {
    if (block->attributes[kStoredIndex[i]] > 127) {
      // Earlier stats are already written by now, so the record is cleared again rather than left
      // half filled.
      memset(record, 0, STAT_PURCHASE_FIELDS * sizeof *record);
      return ZARN_ERANGE;
    }
    record[i] = block->attributes[kStoredIndex[i]];
    record[STAT_PURCHASE_BANDS + i] = record[i] / 5;
  }
  record[STAT_PURCHASE_MONEY] = block->money;
  return ZARN_OK;
}

// One pending upgrade of a stored level against the money: true when it was bought.
static bool buy_one(uint8_t* level, int32_t* money) {
  // Both refusals come before any change, so level and money move together or not at all.
  if (*level >= STAT_LEVEL_MAX) return false;
  int32_t cost = stat_upgrade_cost(*level);
  if (*money < cost) return false;
  *money -= cost;
  ++*level;
  return true;
}

// Upgrades are bought one at a time, each at the price of the level reached so far. With level 9,
// three pending and 800 money, the first costs 250 and the second 500; the third also costs 500
// but only 50 is left, so the stat ends at 11.
int stat_purchase_apply(CareerBlock* block, int32_t* record, void (*refresh)(void* user), void* user) {
  if (!block || !record) return ZARN_EINVAL;
  // A dry run first, so a refused record changes nothing.
  uint8_t levels[PROFILE_STATS];
  memcpy(levels, block->attributes, sizeof levels);
  int32_t money = block->money;
  for (uint32_t i = 0; i < PROFILE_STATS; ++i) {
    uint8_t* level = &levels[kStoredIndex[i]];
    for (int32_t n = 0; n < record[STAT_PURCHASE_PENDING + i]; ++n) {
      // Tested only for a stat with upgrades pending. Level 59 passes, as 59 + 4 is 63, and 60 is
      // refused. Buying stops at 55, so this can only catch a level that was stored too high
      // beforehand.
      if (*level + 4 > (int32_t)STAT_LEVEL_LIMIT) return ZARN_ERANGE;
      // Ends this stat only; later stats may still buy with what is left.
      if (!buy_one(level, &money)) break;
    }
  }
  // Must visit the stats in the same order as the dry run: they share the money, so the order
  // decides which upgrades are affordable.
  for (uint32_t i = 0; i < PROFILE_STATS; ++i) {
    uint8_t* level = &block->attributes[kStoredIndex[i]];
    for (int32_t n = 0; n < record[STAT_PURCHASE_PENDING + i]; ++n) {
      if (!buy_one(level, &block->money)) break;
      if (refresh) refresh(user);
    }
  }
  // The record shows what was bought, not what was asked for.
  record[STAT_PURCHASE_COST] = 0;
  record[STAT_PURCHASE_MONEY] = block->money;
  for (uint32_t i = 0; i < PROFILE_STATS; ++i) {
    record[i] = block->attributes[kStoredIndex[i]];
    record[STAT_PURCHASE_PENDING + i] = 0;
    // The recorded band can rise but not fall: going from level 14 to 15 lifts it from 2 to 3.
    if (record[i] / 5 > record[STAT_PURCHASE_BANDS + i]) record[STAT_PURCHASE_BANDS + i] = record[i] / 5;
  }
  return ZARN_OK;
}

int game_data_get_lead_career_mode0(GameDataService* service, CareerBlock** out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!out) return fail(error, ZARN_EINVAL);
  *out = nullptr;
  // On success out points into the service's profile, not at a copy, so writes through it change
  // the career itself.
  return lead_block(service, out, error) ? 1 : 0;
}

int game_data_init_stat_purchase(GameDataService* service, int32_t* record, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!record) return fail(error, ZARN_EINVAL);
  // Cleared before the lookup, so a failed load or check leaves zeros instead of old values.
  memset(record, 0, STAT_PURCHASE_FIELDS * sizeof *record);
  CareerBlock* block = nullptr;
  if (!lead_block(service, &block, error)) return 0;
  int rc = stat_purchase_fill(block, record);
  return rc == ZARN_OK ? 1 : fail(error, rc);
}

int game_data_apply_stat_purchases(GameDataService* service, int32_t* record, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!record) return fail(error, ZARN_EINVAL);
  CareerBlock* block = nullptr;
  if (!lead_block(service, &block, error)) return 0;
  // On an error the record keeps the caller's pending upgrades, since it is settled only after the
  // purchases.
  int rc = stat_purchase_apply(block, record, refresh_loadout, service);
  return rc == ZARN_OK ? 1 : fail(error, rc);
}

int game_data_get_loadout(GameDataService* service, uint32_t mode, uint32_t rider, int8_t* values, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!values || mode >= PROFILE_MODES || rider >= RIDER_COUNT) return fail(error, ZARN_EINVAL);
  // Comes after the range checks and before the load: bad arguments leave values untouched, later
  // failures leave seven zeros.
  memset(values, 0, PROFILE_STATS);
  if (!enter(service, error)) return 0;
  if (!service->session) return fail(error, ZARN_EINVAL);
  // The session keeps stored order and the caller gets shown order, so values[0] comes from
  // loadout index 1.
  for (uint32_t i = 0; i < PROFILE_STATS; ++i) values[i] = (int8_t)service->session->loadout[mode][rider][kStoredIndex[i]];
  return 1;
}

int game_data_store_attributes(GameDataService* service, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!enter(service, error)) return 0;
  if (!service->profile || !service->session) return fail(error, ZARN_EINVAL);
  for (uint32_t mode = 0; mode < PROFILE_MODES; ++mode) {
    for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
      // Copies from session to profile. A purchase clears its bit in the session's slot but takes
      // the money from the profile, so this step carries the unlock over to the profile. The size
      // is that of the session's array, which the profile's must be able to hold.
      memcpy(service->profile->careers[mode][rider].attribute_slots, service->session->attribute_slots[mode][rider],
             sizeof service->session->attribute_slots[mode][rider]);
    }
  }
  return 1;
}

// The attribute returned is the live session slot, so the caller can change it in place. A slot
// without levels still succeeds, with a null list and a count of 0.
int game_data_rider_attribute_get(GameDataService* service, uint32_t local, uint32_t slot, const TrickLevel** levels,
                                  uint32_t* level_count, AttributeSlot** attribute, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!levels || !level_count || !attribute) return fail(error, ZARN_EINVAL);
  *levels = nullptr;
  *level_count = 0;
  *attribute = nullptr;
  if (local > 1 || slot >= CAREER_TRICK_SLOTS) return fail(error, ZARN_EINVAL);
  if (!enter(service, error)) return 0;
  uint32_t mode = 0, rider = 0;
  if (!local_career(service, local, &mode, &rider, error)) return 0;
  *levels = kSlots[slot].levels;
  *level_count = kSlots[slot].level_count;
  *attribute = &service->session->attribute_slots[mode][rider][slot];
  return 1;
}

int game_data_buy_attribute_level(GameDataService* service, uint32_t local, uint32_t rider, uint32_t slot,
                                  uint32_t level, uint16_t cost, int32_t* money, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!money) return fail(error, ZARN_EINVAL);
  *money = 0;
  const TrickLevel* levels = nullptr;
  uint32_t count = 0;
  AttributeSlot* attribute = nullptr;
  if (!game_data_rider_attribute_get(service, local, slot, &levels, &count, &attribute, error)) return 0;
  // Also turns away slots without levels, whose count is 0, and keeps the shift below within bits
  // 0 to 10.
  if (rider >= RIDER_COUNT || level >= count) return fail(error, ZARN_EINVAL);
  CareerBlock* block = &service->profile->careers[local][rider];
  // Unsigned arithmetic keeps the subtraction defined at the extremes; 100 minus 10000 comes back
  // as -9900.
  block->money = (int32_t)((uint32_t)block->money - cost);
  *money = block->money;
  // A set bit means locked: buying level 3 clears bit 3, turning 0x7FF into 0x7F7. Clearing a bit
  // that is already clear changes nothing.
  attribute->mask = (uint16_t)(attribute->mask & ~(1u << level));
  return 1;
}

int game_data_get_local_level(GameDataService* service, uint32_t local, int32_t* out, int* error) {
  if (!error) return 0;
  *error = 0;
  if (!out || local > 1) return fail(error, ZARN_EINVAL);
  *out = 0;
  if (!enter(service, error)) return 0;
  uint32_t mode = 0, rider = 0;
  if (!local_career(service, local, &mode, &rider, error)) return 0;
  int32_t sum = 0;
  // Each level is divided before it is added, so remainders are dropped per stat. Levels 20, 20,
  // 20, 15, 15, 14 and 9 give 4+4+4+3+3+2+1 = 21 and a result of 3; seven levels below 5 give 0,
  // which is raised to 1.
  for (uint8_t level : service->session->loadout[mode][rider]) sum += level / 5;
  *out = sum / 7 < 1 ? 1 : sum / 7;
  return 1;
}
