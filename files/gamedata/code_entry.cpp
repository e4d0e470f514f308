// Typed codes. The table holds the codes in lower case; the text typed is lower-cased
// (A to Z only) and matched by its name hash, so upper and lower case are one code.
#include "files/gamedata/code_entry.h"

#include <string.h>

#include "host/common/name_hash.h"
#include "host/common/status.h"

namespace {

const CodeEntry kCodes[CODE_ENTRY_COUNT] = {
    {"amber ridge", CODE_CHARACTER, 11},   {"basalt run", CODE_CHARACTER, 13},
    {"cinder bowl", CODE_CHARACTER, 15},   {"drift hollow", CODE_CHARACTER, 17},
    {"ember flats", CODE_CHARACTER, 10},   {"frost gully", CODE_CHARACTER, 18},
    {"glacier mouth", CODE_CHARACTER, 19}, {"hail crest", CODE_CHARACTER, 20},
    {"ice chute", CODE_CHARACTER, 21},     {"juniper bend", CODE_CHARACTER, 22},
    {"krummholz", CODE_CHARACTER, 23},     {"lantern pass", CODE_CHARACTER, 24},
    {"moraine edge", CODE_CHARACTER, 25},  {"nunatak", CODE_CHARACTER, 27},
    {"obsidian lip", CODE_CHARACTER, 28},  {"powder keg", CODE_CHARACTER, 26},
    {"quartz vault", CODE_REWARD_SET, 3},  {"rime wall", CODE_REWARD_SET, 4},
    {"scree field", CODE_REWARD_SET, 5},   {"talus step", CODE_REWARD_SET, 6},
    {"upper cornice", CODE_REWARD_SET, 7}, {"vista drop", CODE_ITEM_LIST, 0},
    {"whiteout", CODE_ELIGIBILITY, 1},     {"yeti tracks", CODE_ELIGIBILITY, 2},
    {"zigzag traverse", CODE_BOLT_ON, 1},  {"xylem grove", CODE_BOLT_ON, 0},
};

// The first bit and the size of each reward kind's set, and the stock character its
// completion unlocks (0: none). The sets lie back to back, the character bits and the
// unlock masks behind them.
struct RewardSet {
  uint32_t first;
  uint32_t bits;
  uint32_t character;
};
const RewardSet kRewardSets[8] = {{0, 0, 0},    {0, 0, 0},     {0, 0, 0},   {0, 48, 20},
                                  {48, 120, 17}, {168, 104, 22}, {272, 8, 0}, {280, 32, 19}};

const uint32_t kCharacterBit = 302;  // + the stock character
const uint32_t kCareerFlag12 = 1u << 12;
const uint32_t kCareerFlag13 = 1u << 13;

uint8_t* unlock_bytes(CareerBlock* block) { return (uint8_t*)&block->unlocks; }

void set_bit(CareerBlock* block, uint32_t n) { unlock_bytes(block)[n / 8] |= (uint8_t)(1u << (n % 8)); }

bool bit_set(CareerBlock* block, uint32_t n) { return (unlock_bytes(block)[n / 8] >> (n % 8)) & 1u; }

void apply_reward_set(CareerBlock* block, const RewardSet& set, uint64_t rows) {
  for (uint64_t i = 0; i < rows; ++i) set_bit(block, set.first + (uint32_t)i);
  if (!set.character) return;
  for (uint64_t i = 0; i < rows; ++i) {
    if (!bit_set(block, set.first + (uint32_t)i)) return;
  }
  set_bit(block, kCharacterBit + set.character);
}

void apply_item_list(CareerBlock* block, uint32_t count) {
  uint64_t bits = count >= 64 ? ~0ull : (1ull << count) - 1;
  block->unlocks.masks[0] |= bits;
  block->unlocks.masks[1] = bits;
}

// Whether an entry of a rider's group gets the bolt-on unlock. The walk follows parents
// through the groups' item keys: a parent of 3 ends it well, -1 or an unknown id excludes.
int bolt_on_qualifies(const BoltOnContent* c, uint64_t index, bool walk, bool* out) {
  *out = false;
  uint8_t e2 = c->entries[index].e2;
  if (!walk) {
    *out = e2 == 1;
    return ZARN_OK;
  }
  if (e2 < 1 || e2 > 3) return ZARN_OK;
  for (uint64_t steps = 0;; ++steps) {
    if (steps > c->count) return ZARN_EINVAL;
    const BoltOnEntry& entry = c->entries[index];
    if (entry.parent_id == 3) break;
    if (entry.parent_id == -1) return ZARN_OK;
    if (entry.group >= BOLT_ON_GROUPS) return ZARN_EINVAL;
    const BoltOnGroupView& view = c->group_items[entry.group];
    uint64_t first = view.count ? (uint64_t)(view.first - c->keys) : 0;
    if (first + view.count > c->count) return ZARN_EINVAL;
    uint64_t k = 0;
    while (k < view.count && view.first[k].item_id != (uint16_t)entry.parent_id) ++k;
    if (k == view.count) return ZARN_OK;
    index = first + k;
  }
  *out = true;
  return ZARN_OK;
}

// One pass over every career's selection: checking only, or marking the slots available.
int bolt_on_unlock(ProfileState* profile, bool walk, bool apply) {
  if (!profile->catalogue) return ZARN_EINVAL;
  const BoltOnContent* c = &profile->catalogue->content;
  for (uint32_t mode = 0; mode < PROFILE_MODES; ++mode) {
    for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
      BoltOnSelection* sel = &profile->careers[mode][rider].selection;
      const BoltOnRange& range = c->ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + rider];
      if (range.first > c->count || range.count > c->count - range.first) return ZARN_EINVAL;
      for (uint64_t i = range.first; i < range.first + range.count; ++i) {
        bool qualifies = false;
        int rc = bolt_on_qualifies(c, i, walk, &qualifies);
        if (rc != ZARN_OK) return rc;
        if (!qualifies) continue;
        uint16_t id = c->keys[i].item_id;
        if (!sel->item_map || id >= sel->map_size || sel->item_map[id] >= sel->used) return ZARN_EINVAL;
        if (apply) sel->slots[sel->item_map[id]].flags |= BOLT_ON_SLOT_AVAILABLE;
      }
    }
  }
  return ZARN_OK;
}

}  // namespace

const CodeEntry* code_entry_table(void) { return kCodes; }

const CodeEntry* code_entry_find(const char* lowered) {
  uint32_t hash = name_hash(lowered);
  for (const CodeEntry& entry : kCodes) {
    if (name_hash(entry.text) == hash) return &entry;
  }
  return nullptr;
}

int code_entry_apply(ProfileState* profile, const CodeItemList* items, const char* text, int32_t* applied) {
  if (applied) *applied = 0;
  if (!profile || !text || !applied) return ZARN_EINVAL;
  char lowered[CODE_TEXT_MAX];
  size_t length = strnlen(text, CODE_TEXT_MAX);
  if (length >= CODE_TEXT_MAX) return ZARN_ERANGE;
  for (size_t i = 0; i <= length; ++i) {
    char c = text[i];
    lowered[i] = (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
  }
  const CodeEntry* entry = code_entry_find(lowered);
  if (!entry) return ZARN_OK;
  // Every check comes before the first change.
  uint64_t rows = 0;
  switch (entry->effect) {
    case CODE_REWARD_SET:
      rows = profile->rewards.tables[entry->value].count;
      // More rows than the kind's set holds would set the next kinds' bits, stock characters
      // and the unlock masks.
      if (rows > kRewardSets[entry->value].bits) return ZARN_ERANGE;
      break;
    case CODE_ITEM_LIST:
      if (!items) return ZARN_EINVAL;
      break;
    case CODE_BOLT_ON: {
      int rc = bolt_on_unlock(profile, entry->value != 0, false);
      if (rc != ZARN_OK) return rc;
      bolt_on_unlock(profile, entry->value != 0, true);
      *applied = 1;
      return ZARN_OK;
    }
    default:
      break;
  }
  for (uint32_t rider = 0; rider < RIDER_COUNT; ++rider) {
    CareerBlock* block = &profile->careers[0][rider];
    switch (entry->effect) {
      case CODE_CHARACTER:
        set_bit(block, kCharacterBit + entry->value);
        break;
      case CODE_REWARD_SET:
        apply_reward_set(block, kRewardSets[entry->value], rows);
        break;
      case CODE_ITEM_LIST:
        apply_item_list(block, items->count);
        break;
      case CODE_ELIGIBILITY:
        block->career_flags &= ~(entry->value == 1 ? kCareerFlag12 : kCareerFlag12 | kCareerFlag13);
        break;
      case CODE_BOLT_ON:
        break;
    }
  }
  *applied = 1;
  return ZARN_OK;
}

int game_data_enter_code(GameDataService* service, const CodeItemList* items, const char* text, int32_t* applied,
                         int* error) {
  if (!applied || !error) return 0;
  *applied = 0;
  *error = 0;
  if (!service || !text) {
    *error = ZARN_EINVAL;
    return 0;
  }
  if (!game_data_on_owner(service)) {
    *error = ZARN_EPERM;
    return 0;
  }
  if (game_data_ensure_loaded(service, error) != 1) return 0;
  if (!service->profile) {
    *error = ZARN_EINVAL;
    return 0;
  }
  service->busy++;
  int result = code_entry_apply(service->profile, items, text, applied);
  service->busy--;
  if (result != ZARN_OK) {
    *error = result;
    return 0;
  }
  return 1;
}
