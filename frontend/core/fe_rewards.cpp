/*
 * Keeps a career's owned rewards as bits, sells them, and loads the icon textures of a reward
 * category. Each category has a run of bits in the career's unlock sets; counting, item queries
 * and buying first pass category_block, which checks the indices and the bit range. Icons take a
 * separate path through a RewardIconSet: init, load, poll until ready, find, then release, which
 * resets the set for another load. An error met while acquiring or unpacking is latched in the
 * set, and polls repeat it until release.
 */
#include "frontend/core/fe_rewards.h"

#include <stddef.h>
#include <string.h>

#include "files/gamedata/profile_state.h"
#include "files/scene_assets.h"
#include "gfx/image/shpx.h"
#include "host/common/status.h"

namespace {

// The owned bits are the first 80 bytes of the unlock sets, bit k in byte k / 8.
static_assert(offsetof(CareerUnlockSets, masks) == 64 && sizeof(CareerUnlockSets) >= REWARD_OWNED_BITS / 8,
              "the owned-reward bits are the unlock sets' first 640 bits");

// Indexed by category minus REWARD_FIRST_CATEGORY, so the order is fixed. The two numbers are the
// first owned bit and the bit set when the category is complete, -1 for none. Runs must not
// overlap: posters start at 0 and cards at 48, so at most 48 posters fit.
const RewardCategoryInfo kCategories[6] = {
    {"poster", "poster icon", "kT_OVRCMNPosterColon", "kT_OVRCMNPosters", "data/char/rwrdxbx.big|poster_icon.xsh",
     0, 322},
    {"trading cards", "trading card icon", "kT_OVRCMNCardColon", "kT_OVRCMNTradeCard",
     "data/char/rwrdxbx.big|tradingcard_icon.xsh", 48, 319},
    {"art", "art icon", "kT_OVRCMNArtColon", "kT_OVRCMNArt", "data/char/rwrdxbx.big|gallery_icon.xsh", 168, 324},
    {"video", "video icon", "kT_OVRCMNVideoColon", "kT_OVRCMNVideos", "data/char/rwrdxbx.big|video_icon.xsh", 272,
     -1},
    {"toys", "toys icon", "kT_OVRCMNToyColon", "kT_OVRCMNToys", "data/char/rwrdxbx.big|toy_icon.xsh", 280, 321},
    {"cheat character", nullptr, "kT_OVRCMNCheatCharColon", "kT_TITLECheatCharacter", nullptr, 312, -1},
};

int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

const uint8_t* owned_bytes(const CareerBlock* b) { return reinterpret_cast<const uint8_t*>(&b->unlocks); }
uint8_t* owned_bytes(CareerBlock* b) { return reinterpret_cast<uint8_t*>(&b->unlocks); }

// Bit 50 is bit 2 of byte 6. k must stay below REWARD_OWNED_BITS, which nothing here checks.
bool owned_bit(const CareerBlock* b, uint32_t k) { return (owned_bytes(b)[k / 8] >> (k % 8)) & 1u; }
void own_bit(CareerBlock* b, uint32_t k) { owned_bytes(b)[k / 8] |= (uint8_t)(1u << (k % 8)); }

// The last category has a fixed count instead of its table's. The category must already be valid,
// as it indexes the tables directly.
uint64_t record_count(const ProfileState* p, uint32_t category) {
  if (category == REWARD_LAST_CATEGORY) return REWARD_CHEAT_ITEMS;
  return p->rewards.tables[category].count;
}

// The block, the category and its item count within the bit range: 0, 22 or 34.
int category_block(const ProfileState* p, uint32_t mode, uint32_t rider, uint32_t category,
                   const RewardCategoryInfo** info, uint64_t* count) {
  if (!p || mode >= PROFILE_MODES || rider >= RIDER_COUNT) return ZARN_EINVAL;
  *info = reward_category(category);
  if (!*info) return ZARN_EINVAL;
  *count = record_count(p, category);
  // Subtracting from the limit avoids a sum that could wrap with a huge count. Toys start at 280,
  // which leaves 640 - 280 = 360 items.
  if (*count > REWARD_OWNED_BITS - (*info)->first_bit) return ZARN_ERANGE;
  return 0;
}

// count must have passed category_block, or the loop would read beyond the owned bits.
uint32_t count_owned(const CareerBlock* b, const RewardCategoryInfo* info, uint64_t count) {
  uint32_t owned = 0;
  for (uint64_t i = 0; i < count; ++i) owned += owned_bit(b, info->first_bit + (uint32_t)i);
  return owned;
}

// Null when the table has no rows or ends before item. This uses the table's own count, for the
// last category too.
const RewardRow* item_row(const ProfileState* p, uint32_t category, uint32_t item) {
  const RewardTableView& t = p->rewards.tables[category];
  return t.rows && item < t.count ? &t.rows[item] : nullptr;
}

}  // namespace

const RewardCategoryInfo* reward_category(uint32_t category) {
  if (category < REWARD_FIRST_CATEGORY || category > REWARD_LAST_CATEGORY) return nullptr;
  return &kCategories[category - REWARD_FIRST_CATEGORY];
}

// The low 16 bits are a signed price in tens: 25 gives 250. Zero and negative values are returned
// unscaled, so 0xFFFF gives -1.
int32_t reward_price(int32_t value) {
  int32_t p = (int16_t)(value & 0xFFFF);
  return p <= 0 ? p : 10 * p;
}

// Bits 16 to 23 as a signed byte: 0x00030019 gives level 3, and 0x00FF0019 gives -1.
int32_t reward_level(int32_t value) { return (int8_t)((value >> 16) & 0xFF); }

int reward_count_owned(const ProfileState* profile, uint32_t mode, uint32_t rider, uint32_t category,
                       uint32_t* owned, uint32_t* count, uint32_t* err) {
  if (err) *err = 0;
  if (owned) *owned = 0;
  if (count) *count = 0;
  if (!owned || !count) return fail(err, ZARN_EINVAL);
  // An unknown category succeeds with both counts at 0; category_block would report it as an
  // error.
  if (!reward_category(category)) return 1;
  const RewardCategoryInfo* info = nullptr;
  uint64_t n = 0;
  int rc = category_block(profile, mode, rider, category, &info, &n);
  if (rc != 0) return fail(err, (uint32_t)rc);
  *count = (uint32_t)n;
  *owned = count_owned(&profile->careers[mode][rider], info, n);
  return 1;
}

int reward_item_info(const ProfileState* profile, uint32_t mode, uint32_t rider, uint32_t category, uint32_t item,
                     int32_t* owned, int32_t* price, int32_t* level, uint32_t* err) {
  if (err) *err = 0;
  if (owned) *owned = 0;
  if (price) *price = 0;
  if (level) *level = -1;
  if (!owned || !price || !level) return fail(err, ZARN_EINVAL);
  const RewardCategoryInfo* info = nullptr;
  uint64_t n = 0;
  int rc = category_block(profile, mode, rider, category, &info, &n);
  if (rc != 0) return fail(err, (uint32_t)rc);
  const RewardRow* row = item_row(profile, category, item);
  if (!row) return fail(err, ZARN_EINVAL);
  // Needed beside category_block: for the last category that checked the fixed count, while the
  // row was found by the table's count.
  if (item >= REWARD_OWNED_BITS - info->first_bit) return fail(err, ZARN_ERANGE);
  *owned = owned_bit(&profile->careers[mode][rider], info->first_bit + item);
  *price = reward_price(row->value);
  *level = reward_level(row->value);
  return 1;
}

// Marks an item owned, takes its price and returns the new balance in *cash. Neither a short
// balance nor an item already owned is refused, and the price is taken in both cases, so the
// caller has to decide that first.
int reward_buy(ProfileState* profile, uint32_t mode, uint32_t rider, uint32_t category, uint32_t item,
               int32_t* cash, uint32_t* err) {
  if (err) *err = 0;
  if (cash) *cash = 0;
  if (!cash) return fail(err, ZARN_EINVAL);
  const RewardCategoryInfo* info = nullptr;
  uint64_t n = 0;
  int rc = category_block(profile, mode, rider, category, &info, &n);
  if (rc != 0) return fail(err, (uint32_t)rc);
  const RewardRow* row = item_row(profile, category, item);
  if (!row) return fail(err, ZARN_EINVAL);
  if (item >= REWARD_OWNED_BITS - info->first_bit) return fail(err, ZARN_ERANGE);
  CareerBlock* b = &profile->careers[mode][rider];
  // Counted before the bit is set. With 47 of 48 owned, a new item makes 47 + 1 = 48 and completes
  // the category; buying an owned one again adds nothing.
  uint32_t before = count_owned(b, info, n);
  bool had = owned_bit(b, info->first_bit + item);
  own_bit(b, info->first_bit + item);
  // Wrapping, as the balance itself may go negative.
  b->money = (int32_t)((uint32_t)b->money - (uint32_t)reward_price(row->value));
  if (info->complete_bit >= 0 && before + (had ? 0u : 1u) == n) own_bit(b, (uint32_t)info->complete_bit);
  *cash = b->money;
  return 1;
}

// ---- icons ----------------------------------------------------------------------------


namespace {

// Keeps the first error and reports that one, even when called later with another code.
int latch(RewardIconSet* set, uint32_t* err, int32_t e) {
  if (!set->error) set->error = e;
  return fail(err, (uint32_t)set->error);
}

}  // namespace

void reward_icons_init(RewardIconSet* set) {
  if (!set) return;
  memset(set, 0, sizeof *set);
  // 0 is a valid index, so -1 has to mark both "no asset" here and "no texture" in the icons.
  set->asset_index = -1;
  for (RewardIcon& icon : set->icons) icon.selector = -1;
}

// Starts the request for a category's icon container; reward_icons_poll does the rest. The set
// must come from reward_icons_init, since one that is already in use is refused.
int reward_icons_load(RewardIconSet* set, SceneAssetTable* assets, FileService* files, DrawContext* draw,
                      uint32_t group, uint32_t category, uint32_t* err) {
  if (err) *err = 0;
  const RewardCategoryInfo* info = reward_category(category);
  if (!set || set->assets || set->requested || set->ready || !assets || !draw || group >= SCENE_ASSET_GROUPS ||
      !info)
    return fail(err, ZARN_EINVAL);
  set->assets = assets;
  set->draw = draw;
  set->group = group;
  // A category without a container is ready at once with no icons, and reward_icon_find then
  // answers -1.
  if (!info->icon_container) {
    set->ready = 1;
    return 1;
  }
  const int32_t priority = REWARD_ICON_PRIORITY;
  int32_t index = -1, e = 0;
  bool ok = scene_asset_acquire(assets, files, group, info->icon_container, 0, 0, &priority, &index, &e);
  // Stored before the result is judged, so that reward_icons_release can give back an entry even
  // if the request failed.
  set->asset_index = index;
  set->requested = index >= 0;
  if (!ok || index < 0) return latch(set, err, e ? e : (int32_t)ZARN_EIO);
  return 1;
}

// Call repeatedly after a load. While the asset is on its way this returns 1 with *ready at 0;
// once it has arrived, one call creates all the textures and releases the asset.
int reward_icons_poll(RewardIconSet* set, int32_t* ready, uint32_t* err) {
  if (err) *err = 0;
  if (ready) *ready = 0;
  if (!set || !ready) return fail(err, ZARN_EINVAL);
  if (set->error) return fail(err, (uint32_t)set->error);
  if (set->ready) {
    *ready = 1;
    return 1;
  }
  if (!set->requested || !set->assets || set->asset_index < 0 || set->asset_index >= SCENE_ASSET_ENTRIES)
    return fail(err, ZARN_EINVAL);
  const SceneAsset& asset = set->assets->groups[set->group][set->asset_index];
  if (asset.state == SCENE_ASSET_LOADING || asset.state == SCENE_ASSET_CLAIMED) return 1;
  if (asset.state != SCENE_ASSET_IN_USE) return latch(set, err, ZARN_EIO);
  ShpxDirectory directory = {};
  // Missing data or a size of 0 or less is passed as length 0, so a negative size cannot turn into
  // a huge unsigned one.
  int rc = shpx_parse(&directory, asset.data, asset.data && asset.size > 0 ? (uint64_t)asset.size : 0);
  if (rc != 0) return latch(set, err, rc == SHPX_PARSE_NO_MEMORY ? ZARN_ENOMEM : ZARN_EINVAL);
  // icons has a fixed size, so the count is checked before the first write. From here on each way
  // out must free the directory.
  if (directory.count > REWARD_ICONS_MAX) {
    shpx_free(&directory);
    return latch(set, err, ZARN_EOVERFLOW);
  }
  for (uint64_t i = 0; i < directory.count; ++i) {
    const ShpxEntry& entry = directory.entries[i];
    RewardIcon& icon = set->icons[set->icon_count];
    memcpy(icon.name, entry.tag, sizeof icon.name);
    // Ends the name after four characters, whatever the copy brought along behind them.
    icon.name[4] = 0;
    icon.selector = -1;
    if (!texture_slot_create(set->draw, -1, 1, entry.block, entry.remaining, &icon.selector, &set->scratch)) {
      // The slot a failed create may leave is released with the rest.
      ++set->icon_count;
      shpx_free(&directory);
      return latch(set, err, ZARN_EIO);
    }
    ++set->icon_count;
  }
  shpx_free(&directory);
  // Set before the release, so that reward_icons_release does not release the asset a second time,
  // even if this one fails.
  set->done = 1;
  if (scene_asset_release(set->assets, set->group, (uint32_t)set->asset_index) == -1) return latch(set, err, ZARN_EIO);
  set->ready = 1;
  *ready = 1;
  return 1;
}

int32_t reward_icon_find(const RewardIconSet* set, const char* name) {
  if (!set || !name) return -1;
  for (uint64_t i = 0; i < set->icon_count; ++i)
    if (strncmp(set->icons[i].name, name, sizeof set->icons[i].name) == 0) return set->icons[i].selector;
  return -1;
}

// Gives back the asset if polling has not done so, then the textures, then resets the set. It can
// be called again after a failure and goes on with what is left.
int reward_icons_release(RewardIconSet* set, uint32_t* err) {
  if (err) *err = 0;
  if (!set) return fail(err, ZARN_EINVAL);
  if (set->requested && !set->done && set->assets && set->asset_index >= 0) {
    int rc = scene_asset_release(set->assets, set->group, (uint32_t)set->asset_index);
    if (rc == -1 && !set->error) set->error = ZARN_EIO;
    set->done = 1;
  }
  // From where the last try stopped.
  for (; set->released < set->icon_count; ++set->released) {
    RewardIcon& icon = set->icons[set->released];
    // released is not advanced here, so the next call tries the same texture again.
    if (icon.selector >= 0 && !texture_slot_release(set->draw, icon.selector)) return fail(err, ZARN_EBUSY);
    icon.selector = -1;
  }
  // Read before the reset wipes it. The set is empty again even when the latched error makes this
  // return 0.
  int32_t error = set->error;
  reward_icons_init(set);
  if (error) return fail(err, (uint32_t)error);
  return 1;
}
