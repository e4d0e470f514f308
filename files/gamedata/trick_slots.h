// The trick shop and the stat shop: the built-in descriptors of the fifteen trick slots,
// the trick names, and the seven stat levels with their prices and upgrade rules.
#pragma once

#include <stdint.h>

#include "files/gamedata/game_data.h"

enum : uint32_t {
  TRICK_SLOT_NONE_ID = 438,
  TRICK_LEVELS_MAX = 11,
  TRICK_FIRST_ID = 35,
  TRICK_LAST_ID = 80,
  STAT_LEVEL_MAX = 55,
  STAT_LEVEL_LIMIT = 63,  // a level plus 4 must stay within it
  STAT_BANDS = 12,
  // The purchase record: [i] shown level, [7 + i] level / 5, [14 + i] pending upgrades,
  // [21] pending cost, [22] money.
  STAT_PURCHASE_FIELDS = 23,
  STAT_PURCHASE_BANDS = 7,
  STAT_PURCHASE_PENDING = 14,
  STAT_PURCHASE_COST = 21,
  STAT_PURCHASE_MONEY = 22,
};

struct TrickLevel {
  uint16_t open_id;   // the pair that opens the level: open_id, open_id + 50
  uint16_t open_id2;
  uint16_t trick_id;
  uint16_t cost;
};

struct TrickSlotInfo {
  uint16_t ids[6];  // three pairs; TRICK_SLOT_NONE_ID for none
  uint32_t level_count;
  const TrickLevel* levels;
};

// The descriptor of trick slot 0..14, null for any other slot.
const TrickSlotInfo* game_data_attribute_info(uint32_t slot);
// The display name of trick 35..80 (ending in one blank), null for any other id.
const char* game_data_trick_name(uint32_t trick_id);

// Where shown stat i is stored among a block's seven attributes.
uint32_t stat_stored_index(uint32_t shown);
// The price of raising a stat from this level (0..55).
int32_t stat_upgrade_cost(uint32_t level);

// Fills the purchase record from the block: 0, 22 for null arguments, 34 for a stored
// level that does not fit a signed byte (the record is then all zeros).
int stat_purchase_fill(const CareerBlock* block, int32_t* record);
// Applies the pending upgrades of the record to the block and settles the record (below);
// refresh (may be null) runs after every level raised. 0; 22 for null arguments; 34 when a
// level met on the way would pass STAT_LEVEL_LIMIT, with nothing changed.
int stat_purchase_apply(CareerBlock* block, int32_t* record, void (*refresh)(void* user), void* user);

// Service entries (owner-only, boolean with the error out).
int game_data_get_lead_career_mode0(GameDataService* service, CareerBlock** out, int* error);
int game_data_init_stat_purchase(GameDataService* service, int32_t* record, int* error);
int game_data_apply_stat_purchases(GameDataService* service, int32_t* record, int* error);
int game_data_get_loadout(GameDataService* service, uint32_t mode, uint32_t rider, int8_t* values, int* error);
int game_data_store_attributes(GameDataService* service, int* error);
// The local player's (0..1) career mode and profile character give the session attribute
// slot of trick slot 0..14, with the slot's level list and count.
int game_data_rider_attribute_get(GameDataService* service, uint32_t local, uint32_t slot, const TrickLevel** levels,
                                  uint32_t* level_count, AttributeSlot** attribute, int* error);
// After that lookup: charges the cost to the money of career (mode = local, rider), which may
// go negative (the screen checks the price first), and unlocks the level in the slot.
int game_data_buy_attribute_level(GameDataService* service, uint32_t local, uint32_t rider, uint32_t slot,
                                  uint32_t level, uint16_t cost, int32_t* money, int* error);
// The local player's level: the sum of its seven loadout levels / 5, over 7, at least 1.
int game_data_get_local_level(GameDataService* service, uint32_t local, int32_t* out, int* error);
