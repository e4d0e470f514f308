/*
 * Turns one player slot of a profile into a list of part records, and gives the rider loader the
 * same service as callbacks. Collecting checks the slot, picks one range of catalogue entries,
 * filters it through the career selection when no outfit is worn, and borrows the catalogue last.
 * The list carries its store as the texture-name context, so the naming callback and the release
 * both find their data there. Every list and every successful begin counts once in the catalogue's
 * users, and each needs its own release or end.
 */
#include "game/rider/model/rider_parts.h"

#include <stdlib.h>
#include <string.h>

#include "files/gamedata/bolt_on.h"
#include "files/gamedata/profile_state.h"
#include "host/common/status.h"

namespace {

const char* string_of(const BoltOnEntry& e, uint32_t i) { return e.strings[i] ? e.strings[i] : ""; }

// The display texture name of a character's own part, built from its career selection.
int career_texture_name(void* context, const RiderPartRecord* part, char* out) {
  const RiderPartStore* s = (const RiderPartStore*)context;
  if (!s || !part || !out || !s->selection || part < s->records) return -1;
  // The callback gets only a record's address, so its offset in the records array gives the index
  // that leads back to the catalogue entry. This works only for the record itself, not for a copy
  // of it.
  const uint64_t index = (uint64_t)(part - s->records);
  const uint32_t r = bolt_on_format_name(s->selection, s->catalogue, (uint32_t)s->character, s->entries[index], out);
  if (r == BOLT_ON_NAME_FAILED) return -1;
  return r == 0 ? 0 : 1;
}

int borrow(BoltOnCatalogue* c) {
  // Refuses at -1, where one more borrow would wrap the count to zero and make a borrowed
  // catalogue look unused.
  if (c->users == -1) return ZARN_EOVERFLOW;
  ++c->users;
  return ZARN_OK;
}

void store_free(RiderPartStore* s) {
  // Also takes a half-built store: calloc left the unset pointers null, and free ignores null.
  if (!s) return;
  free(s->pointers);
  free(s->records);
  free(s->entries);
  free(s);
}

}  // namespace

int rider_parts_collect(RiderPartList* out, ProfileState* profile, uint32_t slot) {
  // The list must come in empty, because overwriting a filled one would lose its store and its
  // borrow.
  if (!out || out->parts || out->count || out->texture_name_context || !profile || slot >= PROFILE_POSITIONS)
    return ZARN_EINVAL;
  BoltOnCatalogue* cat = profile->catalogue;
  if (!cat || !cat->content.loaded) return ZARN_EINVAL;
  const uint32_t record = (uint32_t)profile->player_order[slot];
  if (record >= PROFILE_PLAYERS) return ZARN_EINVAL;
  const PlayerRecord& player = profile->players[record];
  // The cast makes a negative option large, so -1 becomes 255 and fails the group limit below
  // instead of counting as an outfit. Any nonzero outfit takes precedence over the character.
  const int32_t outfit = (uint8_t)player.option;
  const int32_t group = outfit != 0 ? outfit : (int32_t)player.character;
  if (group < 0 || group > (int32_t)RIDER_OUTFITS_MAX) return ZARN_EINVAL;
  const BoltOnRange range = cat->content.ranges[BOLT_ON_LIST_ENTRIES * BOLT_ON_GROUPS + (uint32_t)group];
  // Subtracting after first is known to be within count avoids a sum that could wrap. With 10
  // entries, first 8 and count 3, 3 exceeds the 2 left and the range is refused.
  if (range.count > (1ull << 61) || range.first > cat->content.count || range.count > cat->content.count - range.first)
    return ZARN_EINVAL;
  const BoltOnSelection* selection = nullptr;
  int32_t kind = -1;
  if (outfit == 0) {
    if (player.character < 0 || player.character >= (int8_t)RIDER_COUNT) return ZARN_EINVAL;
    if (!profile_get_player_kind(profile, slot, &kind) || kind < 0 || kind >= (int32_t)PROFILE_MODES)
      return ZARN_EINVAL;
    const BoltOnSelection& s = profile->careers[kind][player.character].selection;
    // The item map is indexed below with item ids from this catalogue, so a selection built from
    // another one would pick the wrong slots.
    if (!s.built || s.catalogue != cat) return ZARN_ENODATA;
    selection = &s;
  }
  RiderPartStore* store = (RiderPartStore*)calloc(1, sizeof *store);
  // At least one element is asked for, since calloc may return null for zero and an empty range
  // would then look like lack of memory.
  const uint64_t n = range.count ? range.count : 1;
  if (store) {
    store->pointers = (const RiderPartRecord**)calloc(n, sizeof *store->pointers);
    store->records = (RiderPartRecord*)calloc(n, sizeof *store->records);
    store->entries = (uint64_t*)calloc(n, sizeof *store->entries);
  }
  if (!store || !store->pointers || !store->records || !store->entries) {
    store_free(store);
    return ZARN_ENOMEM;
  }
  uint64_t taken = 0;
  for (uint64_t i = 0; i < range.count; ++i) {
    const uint64_t at = range.first + i;
    const BoltOnEntry& e = cat->content.entries[at];
    const uint16_t item = cat->content.keys[at].item_id;
    if (selection) {
      if (item >= BOLT_ON_ITEM_ID_COUNT_MAX || item >= selection->map_size) {
        store_free(store);
        return ZARN_EINVAL;
      }
      // Two lookups, each bounded before use: the catalogue's item id gives a career slot, and
      // that slot's flags say whether the part is chosen.
      const uint16_t career = selection->item_map[item];
      if (career >= BOLT_ON_ITEM_ID_COUNT_MAX || career >= selection->used) {
        store_free(store);
        return ZARN_EINVAL;
      }
      if (!(selection->slots[career].flags & RIDER_PART_CHOSEN)) continue;
    }
    RiderPartRecord& p = store->records[taken];
    p.model = string_of(e, RIDER_PART_MODEL_STRING);
    p.texture = string_of(e, RIDER_PART_TEXTURE_STRING);
    for (uint32_t m = 0; m < RIDER_MESH_NAMES; ++m) p.meshes[m] = string_of(e, RIDER_PART_MESH_STRING + m);
    p.pass = e.e1;
    p.item_id = (int16_t)item;
    // Skipped entries leave no gap in the records, so the entry index is kept beside each one.
    // With first 40, count 3 and the middle part not chosen, entries holds 40 and 42.
    store->entries[taken] = at;
    store->pointers[taken] = &p;
    ++taken;
  }
  // Borrowing after the last check that can fail means the error paths above have only the store
  // to free.
  int rc = borrow(cat);
  if (rc != 0) {
    store_free(store);
    return rc;
  }
  store->profile = profile;
  store->catalogue = cat;
  store->selection = selection;
  store->character = player.character;
  store->outfit = outfit;
  store->kind = kind;
  out->parts = store->pointers;
  out->count = taken;
  out->outfit = outfit;
  out->texture_name = career_texture_name;
  out->texture_name_context = store;
  return ZARN_OK;
}

void rider_parts_release(RiderPartList* list) {
  if (!list) return;
  RiderPartStore* s = (RiderPartStore*)list->texture_name_context;
  // The callback's address marks a list filled here; a context set by other code is not freed.
  if (s && list->texture_name == career_texture_name) {
    if (s->catalogue && s->catalogue->users > 0) --s->catalogue->users;
    store_free(s);
  }
  // Clearing makes a second release harmless and lets the same list be collected into again.
  memset(list, 0, sizeof *list);
}

namespace {

int source_begin(void* context) {
  ProfileState* p = (ProfileState*)context;
  // A null profile given to the fill call is reported here, when the loader begins.
  if (!p || !p->catalogue || !p->catalogue->content.loaded) return ZARN_ENODATA;
  return borrow(p->catalogue);
}

int source_collect(void* context, uint32_t slot, RiderPartList* out) {
  return rider_parts_collect(out, (ProfileState*)context, slot);
}

void source_release(void*, RiderPartList* list) { rider_parts_release(list); }

int source_end(void* context) {
  ProfileState* p = (ProfileState*)context;
  // With no borrow outstanding there is nothing to give back, and the count must not drop below
  // zero.
  if (!p || !p->catalogue || p->catalogue->users <= 0) return ZARN_EINVAL;
  --p->catalogue->users;
  return ZARN_OK;
}

}  // namespace

void rider_catalogue_part_source_fill(RiderPartSource* out, ProfileState* profile) {
  if (!out) return;
  out->context = profile;
  out->begin = source_begin;
  out->collect = source_collect;
  out->release = source_release;
  out->end = source_end;
}
