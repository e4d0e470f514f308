// The reward model the reward screens read: six categories of the rewards table (3..8),
// the owned bits of a rider's career block, the price and peak level of an item and its
// purchase. Engine thread only; answers 1 done / 0 failed with the code in *err.
#pragma once

#include <stdint.h>

#include "gfx/draw/texture_slots.h"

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

// ---- the icons of one category -------------------------------------------------------


struct DrawContext;
struct FileService;
struct SceneAssetTable;

enum : uint32_t {
  REWARD_ICONS_MAX = 180,
  REWARD_ICON_PRIORITY = 9,
};

struct RewardIcon {
  char name[5];  // the image's tag
  int32_t selector;  // -1 none
};

struct RewardIconSet {
  SceneAssetTable* assets;  // null while idle
  DrawContext* draw;        // owns the icon textures
  RewardIcon icons[REWARD_ICONS_MAX];
  uint64_t icon_count;
  uint64_t released;
  uint32_t group;  // the rider, 0..9
  int32_t asset_index;  // -1 none
  int32_t requested;
  int32_t done;  // the container's asset released
  int32_t ready;
  int32_t error;  // the first failure, latched
  TextureCreateReport scratch;
};

void reward_icons_init(RewardIconSet* set);
int reward_icons_load(RewardIconSet* set, SceneAssetTable* assets, FileService* files, DrawContext* draw,
                      uint32_t group, uint32_t category, uint32_t* err);
int reward_icons_poll(RewardIconSet* set, int32_t* ready, uint32_t* err);
int32_t reward_icon_find(const RewardIconSet* set, const char* name);
// 16 while a texture is still in use: call again, the released ones stay released.
int reward_icons_release(RewardIconSet* set, uint32_t* err);
