/*
 * Builds and changes the selection of one group's items, and carries each choice through siblings,
 * children and links. Building gives every entry of the group a slot, maps item ids to slot
 * indices, binds records and links as direct pointers and then applies the defaults. From there a
 * choice walks records recursively, changing the chosen bit in the slots they point to. Slots,
 * item map and records share one order, so a reordered slot table needs the map and the records
 * made anew. New arrays are prepared apart and installed together, which lets a failed binding
 * leave the current ones in place.
 */
#include <stdlib.h>
#include <string.h>

#include "files/gamedata/bolt_on.h"

namespace {

// Cannot collide with a real index, as a selection has 525 slots.
const uint16_t NO_SLOT = 0xFFFF;

// Choosing, unchoosing and applying links call one another, so two of them are declared ahead.
bool choose_record(BoltOnSelection* s, SelectionRecord* r, uint32_t depth);
bool unchoose(BoltOnSelection* s, SelectionRecord* r, uint32_t depth);

const BoltOnRange& range_of(const BoltOnContent* c, uint32_t list, uint32_t group) {
  return c->ranges[list * BOLT_ON_GROUPS + group];
}

// Turns an id into a slot index, or -1 when it is negative, beyond the map, not in the group or
// mapped past the used slots. Callers can therefore pass ids straight from catalogue rows, where
// -1 stands for none.
int64_t slot_index(const BoltOnSelection* s, int32_t id) {
  if (id < 0 || !s->item_map || (uint64_t)id >= s->map_size) return -1;
  uint16_t i = s->item_map[id];
  return i == NO_SLOT || i >= s->used ? -1 : i;
}

SelectionRecord* record_of(BoltOnSelection* s, int32_t id) {
  int64_t i = slot_index(s, id);
  return i < 0 || !s->records ? nullptr : &s->records[i];
}

bool is_chosen(const SelectionRecord* r) { return (r->slot->flags & BOLT_ON_SLOT_CHOSEN) != 0; }
// An item with this flag passes an unchoice on to its children even when it was not chosen itself.
bool has_cascade(const SelectionRecord* r) { return r->entry && (r->entry->flags & BOLT_ON_ITEM_CASCADE); }
void set_chosen(SelectionRecord* r, bool on) {
  if (on) {
    r->slot->flags |= BOLT_ON_SLOT_CHOSEN;
  } else {
    r->slot->flags &= (uint16_t)~BOLT_ON_SLOT_CHOSEN;
  }
}

// The group's entries are sorted by parent id: the first run with this parent, stopping
// at a larger one.
BoltOnRange parent_run(const BoltOnContent* c, const BoltOnRange& er, int32_t parent) {
  // Indices are relative to the start of the group, the same numbering as entry_records. With
  // parents -1,-1,4,4,7 the run for 4 is first 2, count 2; the search for 5 stops at 7 with count
  // 0.
  BoltOnRange run = {0, 0};
  for (uint64_t k = 0; k < er.count; ++k) {
    int32_t p = c->entries[er.first + k].parent_id;
    if (p == parent) {
      if (run.count == 0) run.first = k;
      run.count++;
    } else if (run.count || p > parent) {
      break;
    }
  }
  return run;
}

// The group's link rows are sorted by source id: the first run of rows of one kind.
void link_run(const BoltOnContent* c, const BoltOnRange& lr, SelectionLink* links, int32_t id, bool on,
              SelectionLink** first, uint64_t* count) {
  *first = nullptr;
  *count = 0;
  // Links are stored one for one with the rows, so a run of rows is also a run of links. If source
  // 5 has rows with k0 of 1,1,0, the chosen run is the first two and the unchosen run is the
  // third.
  for (uint64_t l = 0; l < lr.count; ++l) {
    const BoltOnLinkRow& row = c->links[lr.first + l];
    if (row.source_id == id && (row.k0 != 0) == on) {
      if (*count == 0) *first = &links[l];
      ++*count;
    } else if (*count || row.source_id > id) {
      break;
    }
  }
}

// A zero count asks for one element, since calloc may answer null for zero bytes and that would
// pass for a lack of memory.
void* alloc_zeroed(uint64_t count, size_t size) { return calloc(count ? count : 1, size); }

// Gives the three arrays together or none of them; on failure the bound is left empty.
int bound_alloc(const BoltOnContent* c, uint32_t group, uint64_t used, BoltOnBound* b) {
  *b = BoltOnBound{};
  b->records = (SelectionRecord*)alloc_zeroed(used, sizeof(SelectionRecord));
  b->entry_records = (SelectionRecord**)alloc_zeroed(range_of(c, BOLT_ON_LIST_ENTRIES, group).count,
                                                     sizeof(SelectionRecord*));
  b->links = (SelectionLink*)alloc_zeroed(range_of(c, BOLT_ON_LIST_LINKS, group).count, sizeof(SelectionLink));
  if (b->records && b->entry_records && b->links) return GAMEDATA_OK;
  bolt_on_bound_free(b);
  return GAMEDATA_NO_MEMORY;
}

// Binds records for the used slots of s against c, taking each record's item id from the
// slots (from_slots) or from s's current records.
// b is allocated for s's group and used count; freed on failure.
int fill(const BoltOnSelection* s, const BoltOnContent* c, bool from_slots, BoltOnBound* b) {
  const BoltOnRange& er = range_of(c, BOLT_ON_LIST_ENTRIES, s->group);
  const BoltOnRange& lr = range_of(c, BOLT_ON_LIST_LINKS, s->group);
  for (uint64_t i = 0; i < s->used; ++i) {
    SelectionRecord* r = &b->records[i];
    // The record points into the selection's own slot array, so a selection must not be copied or
    // moved in memory while it has records.
    r->slot = const_cast<SelectionSlot*>(&s->slots[i]);
    // Slots are the source while building or reordering, when the current records are absent or
    // belong to the former order. Otherwise the records give the ids.
    r->item_id = from_slots || !s->records ? s->slots[i].item_id : s->records[i].item_id;
    for (uint64_t k = 0; k < er.count; ++k) {
      if ((int32_t)c->keys[er.first + k].item_id != r->item_id) continue;
      // An item the content does not have keeps a null entry, and choosing or unchoosing it then
      // fails.
      r->entry = &c->entries[er.first + k];
      // The siblings include the item itself; choose_record steps over it.
      r->siblings = parent_run(c, er, r->entry->parent_id);
      r->children = parent_run(c, er, r->item_id);
      break;
    }
  }
  for (uint64_t j = 0; j < er.count; ++j) {
    int64_t i = slot_index(s, c->keys[er.first + j].item_id);
    // Every entry of the group needs a slot, so content holding an item the selection lacks cannot
    // be bound.
    if (i < 0) goto fail;
    b->entry_records[j] = &b->records[i];
  }
  for (uint64_t l = 0; l < lr.count; ++l) {
    const BoltOnLinkRow& row = c->links[lr.first + l];
    // The skipped link stays zeroed. Its null target tells apply_links to pass over it, and the
    // numbering stays in step with the rows.
    if (slot_index(s, row.source_id) < 0 || row.target_id == -1) continue;
    int64_t t = slot_index(s, row.target_id);
    int64_t k = row.condition_id == -1 ? -1 : slot_index(s, row.condition_id);
    // A condition that names no item of the group would silently turn the link on always.
    if (t < 0 || (row.condition_id != -1 && k < 0)) goto fail;
    b->links[l] = {k < 0 ? nullptr : &b->records[k], &b->records[t], row.k1, row.k2};
  }
  for (uint64_t i = 0; i < s->used; ++i) {
    SelectionRecord* r = &b->records[i];
    link_run(c, lr, b->links, r->item_id, true, &r->on_links, &r->on_link_count);
    link_run(c, lr, b->links, r->item_id, false, &r->off_links, &r->off_link_count);
  }
  return GAMEDATA_OK;
fail:
  bolt_on_bound_free(b);
  return GAMEDATA_FAILED;
}

// Allocates and fills in one go for the selection's current group and used count. After a failure
// nothing is left to free.
int bind(const BoltOnSelection* s, const BoltOnContent* c, bool from_slots, BoltOnBound* b) {
  int rc = bound_alloc(c, s->group, s->used, b);
  return rc != GAMEDATA_OK ? rc : fill(s, c, from_slots, b);
}

// Runs the link rows for the state the record has just taken. A row counts when it has no
// condition, or when the condition's chosen state agrees with k1; the target is then brought to
// the state in k2. With k1 1 and k2 0, for example, the target is unchosen while the condition is
// chosen.
bool apply_links(BoltOnSelection* s, SelectionRecord* r, bool on, uint32_t depth) {
  SelectionLink* links = on ? r->on_links : r->off_links;
  uint64_t count = on ? r->on_link_count : r->off_link_count;
  for (uint64_t i = 0; i < count; ++i) {
    const SelectionLink& link = links[i];
    SelectionRecord* t = link.target;
    if (!t) continue;
    if (link.condition && is_chosen(link.condition) != (link.k1 != 0)) continue;
    bool want = link.k2 != 0;
    if (is_chosen(t) != want) {
      // A link back to its own source changes just the flag, without starting another walk from
      // the same record.
      if (t->item_id == r->item_id) {
        set_chosen(r, want);
        continue;
      }
      SelectionRecord* other = record_of(s, t->item_id);
      if (!other) return false;
      if (!(want ? choose_record(s, other, depth) : unchoose(s, other, depth))) return false;
    } else if (!want) {
      if (!t->entry) return false;
      if (!has_cascade(t)) continue;
      if (t->item_id == r->item_id) {
        set_chosen(r, false);
        continue;
      }
      SelectionRecord* other = record_of(s, t->item_id);
      if (!other || !unchoose(s, other, depth)) return false;
    }
  }
  return true;
}

bool unchoose(BoltOnSelection* s, SelectionRecord* r, uint32_t depth) {
  // The depth limit ends chains of links that keep switching each other on and off. A false result
  // stops the whole walk, and flags changed up to then stay changed.
  if (depth > BOLT_ON_WALK_DEPTH_MAX || !r->entry) return false;
  bool was = is_chosen(r);
  set_chosen(r, false);
  // An item that was not chosen and does not cascade has nothing to pass on.
  if (!was && !has_cascade(r)) return true;
  for (uint64_t k = 0; k < r->children.count; ++k) {
    if (!unchoose(s, s->entry_records[r->children.first + k], depth + 1)) return false;
  }
  // Links for the unchosen state run after the children are cleared, and only when the state
  // really changed.
  return was ? apply_links(s, r, false, depth + 1) : true;
}

// Puts the group's entries into slots 0 up to used in catalogue order. The group must have passed
// group_fits, since the ids index the map unchecked. The whole map is cleared first, because on a
// rebuild it still names the items of the former group.
void reset_slots(BoltOnSelection* s, const BoltOnContent* c) {
  const BoltOnRange& er = range_of(c, BOLT_ON_LIST_ENTRIES, s->group);
  for (uint64_t i = 0; i < s->map_size; ++i) s->item_map[i] = NO_SLOT;
  for (uint32_t i = 0; i < BOLT_ON_SELECTION_SLOTS; ++i) s->slots[i] = {-1, 0};
  for (uint64_t i = 0; i < s->used; ++i) {
    uint16_t id = c->keys[er.first + i].item_id;
    s->slots[i].item_id = (int16_t)id;
    s->item_map[id] = (uint16_t)i;
  }
}

int apply_defaults(BoltOnSelection* s) {
  const BoltOnContent* c = &s->catalogue->content;
  const BoltOnRange& dr = range_of(c, BOLT_ON_LIST_DEFAULTS, s->group);
  for (uint64_t d = 0; d < dr.count; ++d) {
    // The third number of a default row, z, is the id of the item to choose.
    SelectionRecord* r = record_of(s, c->defaults[dr.first + d].z);
    if (!r || !choose_record(s, r, 0)) return GAMEDATA_FAILED;
  }
  // Marked before the price pass, so the default bit goes to what the default rows led to and not
  // to items chosen for their price.
  for (uint64_t i = 0; i < s->used; ++i) {
    if (s->slots[i].flags & BOLT_ON_SLOT_CHOSEN)
      s->slots[i].flags |= BOLT_ON_SLOT_AVAILABLE | BOLT_ON_SLOT_SAVED | BOLT_ON_SLOT_DEFAULT;
  }
  const BoltOnRange& er = range_of(c, BOLT_ON_LIST_ENTRIES, s->group);
  bool worn = false;
  for (uint64_t j = 0; j < er.count; ++j) {
    SelectionRecord* r = s->entry_records[j];
    int16_t price = c->entries[er.first + j].price;
    // Price -1 makes the item available and chooses it by the same rules as a player's choice, so
    // it can push out a default. Price 0 just makes it available; other prices add no flag here.
    if (price == -1) {
      r->slot->flags |= BOLT_ON_SLOT_AVAILABLE;
      if (!choose_record(s, r, 0)) return GAMEDATA_FAILED;
      worn = true;
    } else if (price == 0) {
      r->slot->flags |= BOLT_ON_SLOT_AVAILABLE;
    }
  }
  // Choices may have moved since the first marking, so the saved bit is brought in line with the
  // chosen one. A default with flags 0x36 that a worn item pushed out ends at 0x22: still
  // available and default, no longer saved or chosen.
  if (worn) {
    for (uint64_t i = 0; i < s->used; ++i) {
      SelectionSlot& slot = s->slots[i];
      if (slot.flags & BOLT_ON_SLOT_CHOSEN) {
        slot.flags |= BOLT_ON_SLOT_AVAILABLE | BOLT_ON_SLOT_SAVED;
      } else {
        slot.flags &= (uint16_t)~(BOLT_ON_SLOT_SAVED | BOLT_ON_SLOT_CHOSEN);
      }
    }
  }
  return GAMEDATA_OK;
}

// The group's items must fit the selection and the item map.
bool group_fits(const BoltOnContent* c, uint32_t group) {
  // Guards the writes of reset_slots: at most 525 items, and each id below the map size. With an
  // item id limit of 6 the ids 0..5 pass and 6 is refused.
  const BoltOnRange& er = range_of(c, BOLT_ON_LIST_ENTRIES, group);
  if (er.count > BOLT_ON_SELECTION_SLOTS) return false;
  for (uint64_t k = 0; k < er.count; ++k) {
    if (c->keys[er.first + k].item_id >= c->item_id_limit) return false;
  }
  return true;
}

// Slots, binding and defaults of a selection, with its new arrays in b.
int complete(BoltOnSelection* s, BoltOnBound* b) {
  // The order matters: filling looks ids up in the map that reset_slots has just written, and the
  // defaults walk the records that have just been installed. The built mark comes last, so a
  // selection that failed on the way is refused by the calls that need a built one.
  const BoltOnContent* c = &s->catalogue->content;
  reset_slots(s, c);
  int rc = fill(s, c, true, b);
  if (rc != GAMEDATA_OK) return rc;
  bolt_on_bound_install(s, b);
  rc = apply_defaults(s);
  if (rc == GAMEDATA_OK) s->built = 1;
  return rc;
}

bool choose_record(BoltOnSelection* s, SelectionRecord* r, uint32_t depth) {
  if (depth > BOLT_ON_WALK_DEPTH_MAX || !r->entry) return false;
  // The flag is set before siblings and links are visited, so links that lead back to a chosen
  // item end here instead of going round.
  if (is_chosen(r)) return true;
  set_chosen(r, true);
  if (r->entry->flags & BOLT_ON_ITEM_EXCLUSIVE) {
    // Clears the other items under the same parent. A sibling that cascades is visited even when
    // unchosen, since its children may still be chosen.
    for (uint64_t k = 0; k < r->siblings.count; ++k) {
      SelectionRecord* sibling = s->entry_records[r->siblings.first + k];
      if (sibling == r || !(is_chosen(sibling) || has_cascade(sibling))) continue;
      if (!unchoose(s, sibling, depth + 1)) return false;
    }
  }
  return apply_links(s, r, true, depth + 1);
}

}  // namespace

SelectionSlot* bolt_on_selection_slot(BoltOnSelection* selection, int32_t item_id) {
  if (!selection) return nullptr;
  int64_t i = slot_index(selection, item_id);
  return i < 0 ? nullptr : &selection->slots[i];
}

// The pointers are emptied too, so freeing the same bound again does nothing.
void bolt_on_bound_free(BoltOnBound* bound) {
  free(bound->records);
  free(bound->entry_records);
  free(bound->links);
  *bound = BoltOnBound{};
}

// Takes over the arrays of the bound and empties it, so a later free of the bound leaves them
// alone. The bound must have been made for the same used count; pointers to the former records,
// entry records or links are dead afterwards.
void bolt_on_bound_install(BoltOnSelection* selection, BoltOnBound* bound) {
  free(selection->records);
  free(selection->entry_records);
  free(selection->links);
  selection->records = bound->records;
  selection->entry_records = bound->entry_records;
  selection->links = bound->links;
  // Points the records at the slots of the selection they are installed in.
  for (uint64_t i = 0; i < selection->used; ++i) selection->records[i].slot = &selection->slots[i];
  *bound = BoltOnBound{};
}

// Binds against content that need not be the catalogue's current one, which lets a caller have new
// records ready before changing anything. Every entry the content has for the group must already
// have a slot in the selection.
int bolt_on_bound_prepare(const BoltOnSelection* selection, const BoltOnContent* content, BoltOnBound* out) {
  if (out) *out = BoltOnBound{};
  if (!selection || !content || !out || !content->loaded || selection->group >= BOLT_ON_GROUPS) return GAMEDATA_FAILED;
  return bind(selection, content, false, out);
}

int bolt_on_selection_build(BoltOnSelection* selection, BoltOnCatalogue* catalogue, uint32_t group) {
  if (!selection || !catalogue || group >= BOLT_ON_GROUPS || !catalogue->content.loaded) return GAMEDATA_FAILED;
  BoltOnSelection* s = selection;
  // The selection must be zeroed or released; a second build over a live one is refused rather
  // than losing its arrays.
  if (s->catalogue || s->built || s->item_map || s->records || s->entry_records || s->links) return GAMEDATA_FAILED;
  const BoltOnContent* c = &catalogue->content;
  if (!group_fits(c, group)) return GAMEDATA_FAILED;
  uint64_t used = range_of(c, BOLT_ON_LIST_ENTRIES, group).count;
  BoltOnBound b;
  if (bound_alloc(c, group, used, &b) != GAMEDATA_OK) return GAMEDATA_NO_MEMORY;
  s->item_map = (uint16_t*)alloc_zeroed(c->item_id_limit, sizeof(uint16_t));
  if (!s->item_map) {
    bolt_on_bound_free(&b);
    return GAMEDATA_NO_MEMORY;
  }
  // Counted before the remaining steps, because the release after a failure takes the count down
  // again.
  catalogue->users++;
  s->catalogue = catalogue;
  s->group = (uint8_t)group;
  s->map_size = c->item_id_limit;
  s->used = used;
  int rc = complete(s, &b);
  if (rc != GAMEDATA_OK) bolt_on_selection_release(s);
  return rc;
}

int bolt_on_selection_rebuild(BoltOnSelection* selection, uint32_t group) {
  if (!selection || !selection->built || !selection->catalogue || group >= BOLT_ON_GROUPS) return GAMEDATA_FAILED;
  BoltOnSelection* s = selection;
  const BoltOnContent* c = &s->catalogue->content;
  // The item map is kept and not allocated again, so its size must still match the catalogue.
  if (!c->loaded || s->map_size != c->item_id_limit || !group_fits(c, group)) return GAMEDATA_FAILED;
  // Nothing changes until the new arrays are there.
  uint64_t used = range_of(c, BOLT_ON_LIST_ENTRIES, group).count;
  BoltOnBound fresh;
  if (bound_alloc(c, group, used, &fresh) != GAMEDATA_OK) return GAMEDATA_NO_MEMORY;
  // From here a failure leaves the selection unbuilt but still counted as a user. Neither build
  // nor rebuild accepts it then; it has to be released first.
  s->built = 0;
  s->group = (uint8_t)group;
  s->used = used;
  return complete(s, &fresh);
}

// Takes the selection off the catalogue's user count, so the catalogue must still exist. The
// zeroed selection can be built again, and releasing it twice changes nothing.
void bolt_on_selection_release(BoltOnSelection* selection) {
  if (!selection) return;
  if (selection->catalogue && selection->catalogue->users > 0) selection->catalogue->users--;
  free(selection->item_map);
  free(selection->records);
  free(selection->entry_records);
  free(selection->links);
  memset(selection, 0, sizeof *selection);
}

// Repeating the current state succeeds, and choosing a chosen item changes nothing. The available
// bit is not looked at here. After a failure part of the walk may already have taken effect.
int bolt_on_select_item(BoltOnSelection* selection, int32_t item_id, int on) {
  if (!selection || !selection->built) return GAMEDATA_FAILED;
  SelectionRecord* r = record_of(selection, item_id);
  if (!r) return GAMEDATA_FAILED;
  bool ok = on ? choose_record(selection, r, 0) : unchoose(selection, r, 0);
  return ok ? GAMEDATA_OK : GAMEDATA_FAILED;
}

// Runs the item's links for the given state without first setting the item's own chosen bit.
int bolt_on_apply_links_item(BoltOnSelection* selection, int32_t item_id, int on) {
  if (!selection || !selection->built) return GAMEDATA_FAILED;
  SelectionRecord* r = record_of(selection, item_id);
  if (!r) return GAMEDATA_FAILED;
  return apply_links(selection, r, on != 0, 0) ? GAMEDATA_OK : GAMEDATA_FAILED;
}

int bolt_on_selection_set_slots(BoltOnSelection* selection, const SelectionSlot* slots, uint64_t count) {
  if (!selection || !slots || count != BOLT_ON_SELECTION_SLOTS || !selection->built) return GAMEDATA_FAILED;
  BoltOnSelection* s = selection;
  // Each used slot must name a different item of the selection. With as many slots as items, that
  // proves the table to be a reordering with nothing missing or doubled.
  bool named[BOLT_ON_SELECTION_SLOTS] = {};
  bool reordered = false;
  for (uint64_t i = 0; i < s->used; ++i) {
    int64_t at = slot_index(s, slots[i].item_id);
    if (at < 0 || named[at]) return GAMEDATA_FAILED;
    named[at] = true;
    reordered = reordered || (uint64_t)at != i;
  }
  // Slots past the used ones must be free, with a negative id.
  for (uint64_t i = s->used; i < BOLT_ON_SELECTION_SLOTS; ++i) {
    if (slots[i].item_id >= 0) return GAMEDATA_FAILED;
  }
  // In the same order the map and the records still fit, and only the flags can differ.
  if (!reordered) {
    memcpy(s->slots, slots, sizeof s->slots);
    return GAMEDATA_OK;
  }
  // The stored table orders the items differently: the map and the records follow it.
  SelectionSlot before[BOLT_ON_SELECTION_SLOTS];
  memcpy(before, s->slots, sizeof before);
  memcpy(s->slots, slots, sizeof s->slots);
  for (uint64_t i = 0; i < s->used; ++i) s->item_map[before[i].item_id] = NO_SLOT;
  // If items 7 and 9 sat in slots 0 and 1 and the table lists 9 first, the map now gives 0 for 9
  // and 1 for 7.
  for (uint64_t i = 0; i < s->used; ++i) s->item_map[slots[i].item_id] = (uint16_t)i;
  BoltOnBound b;
  // Ids come from the slots here, since the current records still follow the former order. On
  // failure the map and slots are put back, and the records were never touched.
  if (bind(s, &s->catalogue->content, true, &b) != GAMEDATA_OK) {
    for (uint64_t i = 0; i < s->used; ++i) s->item_map[before[i].item_id] = (uint16_t)i;
    memcpy(s->slots, before, sizeof before);
    return GAMEDATA_FAILED;
  }
  bolt_on_bound_install(s, &b);
  return GAMEDATA_OK;
}

// Goes back to the saved choice by copying bits, without running siblings, children or links.
void bolt_on_selection_restore(BoltOnSelection* selection) {
  if (!selection) return;
  for (uint64_t i = 0; i < selection->used; ++i) {
    SelectionSlot& slot = selection->slots[i];
    // Shifting the saved bit 4 left by two gives the chosen bit 16. Flags 0x26 become 0x36, and
    // 0x12, chosen but not saved, becomes 0x02.
    slot.flags = (uint16_t)((slot.flags & ~BOLT_ON_SLOT_CHOSEN) | ((slot.flags & BOLT_ON_SLOT_SAVED) << 2));
  }
}

// Answers 0 when the item has no display name, 1 when text holds one, and BOLT_ON_NAME_FAILED
// otherwise. Each "$" from the first one up to the next dot is filled with the character at the
// same position in the template of a chosen item of the same name category. entry_index counts
// over the whole catalogue, not within the group.
uint32_t bolt_on_format_name(const BoltOnSelection* selection, const BoltOnCatalogue* catalogue, uint32_t group,
                             uint64_t entry_index, char* text) {
  if (text) text[0] = 0;
  if (!selection || !catalogue || !text || group >= BOLT_ON_GROUPS || entry_index >= catalogue->content.count)
    return BOLT_ON_NAME_FAILED;
  const BoltOnContent* c = &catalogue->content;
  const BoltOnEntry* e = &c->entries[entry_index];
  const char* tpl = e->strings[0];
  if (e->name_category == 0xFF || !tpl) return 0;
  // A template of 255 characters still fits with its end mark; one of 256 is refused.
  size_t len = strnlen(tpl, BOLT_ON_NAME_MAX);
  if (len >= BOLT_ON_NAME_MAX) return BOLT_ON_NAME_FAILED;
  memcpy(text, tpl, len + 1);
  const char* dollar = strchr(text, '$');
  if (!dollar) return 1;
  size_t start = (size_t)(dollar - text);
  const char* dot = strchr(dollar, '.');
  size_t end = dot ? (size_t)(dot - text) : len;
  const BoltOnRange& gr = range_of(c, BOLT_ON_LIST_ENTRIES, group);
  int32_t own_id = c->keys[entry_index].item_id;
  // For "cap_$$.x", a chosen "cap_07.x" fills positions 4 and 5 and gives "cap_07.x". A chosen
  // "cap_$3.x" fills just position 5, and the next matching item is tried for position 4.
  for (uint64_t k = 0; k < gr.count; ++k) {
    uint64_t j = gr.first + k;
    const BoltOnEntry* other = &c->entries[j];
    if (other->name_category != e->name_category || !other->strings[0] || (int32_t)c->keys[j].item_id == own_id)
      continue;
    int64_t at = slot_index(selection, c->keys[j].item_id);
    if (at < 0 || !(selection->slots[at].flags & BOLT_ON_SLOT_CHOSEN)) continue;
    const char* fill = other->strings[0];
    // The search for the string's end is bounded by the pool, which holds only for a pointer
    // inside it.
    if (fill < c->pool || fill >= c->pool + c->pool_size) return BOLT_ON_NAME_FAILED;
    // Only the other template's own characters fill; past its end the "$" stays open.
    size_t fill_len = strnlen(fill, (size_t)(c->pool + c->pool_size - fill));
    bool open = false;
    for (size_t p = start; p < end; ++p) {
      if (text[p] != '$') continue;
      if (p < fill_len && fill[p] != '$') {
        text[p] = fill[p];
      } else {
        open = true;
      }
    }
    if (!open) return 1;
  }
  // With no chosen item left to fill them, the remaining "$" signs stay in the text and the name
  // still counts as made.
  return 1;
}
