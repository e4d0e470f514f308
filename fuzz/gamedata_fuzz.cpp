// Feeds arbitrary bytes as each of the three game databases: the rewards table, the
// character database and the bolt-on catalogue. A catalogue that parses has a selection
// built for every group, and every item chosen and unchosen, its links applied, its
// display name formed and the slot table stored back, so the item rules walk whatever
// the bytes describe.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/gamedata/bolt_on.h"
#include "files/gamedata/reward_table.h"

static volatile uint64_t sink;

static void walk_group(BoltOnCatalogue* catalogue, uint32_t group) {
  BoltOnSelection* s = (BoltOnSelection*)calloc(1, sizeof(BoltOnSelection));
  if (!s) return;
  if (bolt_on_selection_build(s, catalogue, group) == GAMEDATA_OK) {
    for (uint64_t i = 0; i < s->used; ++i) {
      int32_t id = s->slots[i].item_id;
      sink = sink + (uint64_t)bolt_on_select_item(s, id, 1);
      sink = sink + (uint64_t)bolt_on_apply_links_item(s, id, (int)(i & 1));
      sink = sink + (uint64_t)bolt_on_select_item(s, id, 0);
      if (i % 3 == 0) sink = sink + (uint64_t)bolt_on_select_item(s, id, 1);
    }
    const BoltOnRange& r = catalogue->content.ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + group];
    char text[BOLT_ON_NAME_MAX];
    for (uint64_t k = 0; k < r.count; ++k) {
      sink = sink + bolt_on_format_name(s, catalogue, group, r.first + k, text) + strlen(text);
    }
    SelectionSlot stored[BOLT_ON_SELECTION_SLOTS];
    memcpy(stored, s->slots, sizeof stored);
    if (s->used > 1) {
      SelectionSlot first = stored[0];
      stored[0] = stored[s->used - 1];
      stored[s->used - 1] = first;
    }
    sink = sink + (uint64_t)bolt_on_selection_set_slots(s, stored, BOLT_ON_SELECTION_SLOTS);
    bolt_on_selection_restore(s);
    if (s->used) sink = sink + (uint64_t)bolt_on_select_item(s, s->slots[0].item_id, 1);
    sink = sink + (uint64_t)bolt_on_selection_rebuild(s, (group + 1) % BOLT_ON_GROUPS);
  }
  bolt_on_selection_release(s);
  free(s);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RewardTable rewards = {};
  if (reward_table_parse(&rewards, data, size) == REWARD_OK) {
    for (const RewardTableView& v : rewards.tables) {
      for (uint64_t i = 0; i < v.count; ++i) {
        for (const char* s : v.rows[i].strings) sink = sink + (s ? strlen(s) : 0);
      }
    }
  }
  reward_table_free(&rewards);

  RiderRecord riders[RIDER_COUNT];
  if (character_records_parse(riders, data, size)) {
    for (const RiderRecord& r : riders) sink = sink + strlen(r.name) + r.h2;
  }

  BoltOnCatalogue catalogue = {};
  if (bolt_on_catalogue_parse(&catalogue, data, size) == GAMEDATA_OK) {
    for (uint32_t g = 0; g < BOLT_ON_GROUPS; ++g) walk_group(&catalogue, g);
  }
  if (bolt_on_catalogue_free(&catalogue, nullptr) != GAMEDATA_OK) abort();  // no users are left
  return 0;
}
