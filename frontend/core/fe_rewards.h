// The reward model the reward screens read: six categories of the rewards table (3..8),
// the owned bits of a rider's career block, the price and peak level of an item and its
// purchase. Engine thread only; answers 1 done / 0 failed with the code in *err.
#pragma once

#include <stdint.h>

struct ProfileState;
struct RewardRow;

enum : uint32_t {
  REWARD_FIRST_CATEGORY = 3,
  REWARD_LAST_CATEGORY = 8,
  REWARD_OWNED_BITS = 640,
  REWARD_CHEAT_ITEMS = 20,  // the cheat characters always count 20
};

struct RewardCategoryInfo {
  const char* room_item;
  const char* icon_image;  // null: none
  const char* name_key;
  const char* title_key;
  const char* icon_container;  // null: none
  uint32_t first_bit;
  int32_t complete_bit;  // -1: none
};

// Null outside 3..8.
const RewardCategoryInfo* reward_category(uint32_t category);
// p <= 0: free (0) or the negative id of the item it comes with; else 10 x p.
int32_t reward_price(int32_t value);
int32_t reward_level(int32_t value);  // negative: none

int reward_count_owned(const ProfileState* profile, uint32_t mode, uint32_t rider, uint32_t category,
                       uint32_t* owned, uint32_t* count, uint32_t* err);
int reward_item_info(const ProfileState* profile, uint32_t mode, uint32_t rider, uint32_t category, uint32_t item,
                     int32_t* owned, int32_t* price, int32_t* level, uint32_t* err);
// Sets the owned bit, takes the price from the cash (no balance check: the gallery checks)
// and, completing a category with a complete bit, owns its cheat character item.
int reward_buy(ProfileState* profile, uint32_t mode, uint32_t rider, uint32_t category, uint32_t item,
               int32_t* cash, uint32_t* err);
