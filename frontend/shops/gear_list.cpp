/*
 * Builds the rows of a gear shop page from a group of catalogue entries linked as a tree, and
 * changes which gear a rider wears and owns. A collection walks the tree along one link, the list
 * builder filters and sorts what it finds, and a GearList keeps the resulting catalogue indices
 * for the menu calls. Wearing an item changes the working flags, fills open parts with default
 * items and applies links again; a toggle then commits the result, while a trial puts the slots
 * back. A purchase sets the owned flag and hands back the cash left. Calls with an err pointer
 * return 1 on success and 0 on failure; status calls without one return 0 on success.
 */
#include "frontend/shops/gear_list.h"

#include <limits.h>
#include <string.h>

#include <algorithm>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "host/common/name_hash.h"
#include "ui/core/ui_image.h"
#include "ui/core/ui_label.h"
#include "ui/core/ui_menu.h"

namespace {

// Returns 0, the failure value of the calls that report through err, so a caller can write return
// fail(err, 22) in one step.
int fail(uint32_t* err, uint32_t e) {
  if (err) *err = e;
  return 0;
}

const BoltOnContent* content_of(const BoltOnSelection* s) { return &s->catalogue->content; }

// The ranges lie flat, one run of BOLT_ON_GROUPS per list, so the caller must have checked group
// against BOLT_ON_GROUPS or the index reaches into the next list.
BoltOnRange group_range(const BoltOnContent* c, uint32_t list, uint32_t group) {
  return c->ranges[list * BOLT_ON_GROUPS + group];
}

// Testing first before subtracting keeps c->count - r.first from wrapping, and comparing with the
// difference avoids an overflowing first + count. With 100 entries, first 90 and count 10 passes,
// count 11 does not.
bool range_sound(const BoltOnContent* c, BoltOnRange r) {
  return r.first <= c->count && r.count <= c->count - r.first;
}

// A selection the shop can work on: built over a loaded catalogue, its group's entries
// inside the catalogue and no more slots than the table holds.
bool selection_sound(const BoltOnSelection* s) {
  // The order matters: each pointer is tested before it is followed, and the group before it
  // indexes the ranges below.
  if (!s || !s->built || !s->catalogue || !s->catalogue->content.loaded || s->group >= BOLT_ON_GROUPS ||
      s->used > BOLT_ON_SELECTION_SLOTS)
    return false;
  const BoltOnContent* c = content_of(s);
  return range_sound(c, group_range(c, BOLT_ON_LIST_ENTRIES, s->group)) &&
         range_sound(c, group_range(c, BOLT_ON_LIST_DEFAULTS, s->group)) &&
         group_range(c, BOLT_ON_LIST_DEFAULTS, s->group).first + group_range(c, BOLT_ON_LIST_DEFAULTS, s->group).count <=
             c->default_count;
}

// The slot word of an id, null for an id outside the map or a slot outside the table.
const SelectionSlot* slot_of(const BoltOnSelection* s, int32_t id) {
  // The sign test comes first because a negative id cast to uint64_t would turn into a huge index.
  if (id < 0 || !s->item_map || (uint64_t)id >= s->map_size) return nullptr;
  const uint16_t i = s->item_map[id];
  // The map can hold values that name no slot; these give null here, so callers must test the
  // result.
  return i < s->used && i < BOLT_ON_SELECTION_SLOTS ? &s->slots[i] : nullptr;
}
// Casting const away is fine here because the caller passed a selection it may change; the lookup
// rules stay in one place.
SelectionSlot* slot_of(BoltOnSelection* s, int32_t id) {
  return const_cast<SelectionSlot*>(slot_of(static_cast<const BoltOnSelection*>(s), id));
}

bool working(const SelectionSlot* slot) { return (slot->flags & BOLT_ON_SLOT_CHOSEN) != 0; }

// Any link value other than GEAR_MATCH_PART reads the parent link.
int32_t link_of(const BoltOnEntry* e, int32_t link) { return link == GEAR_MATCH_PART ? e->x1 : e->parent_id; }

// A copy of the whole slot table, not just the used slots, so restoring needs no count and two
// states can be compared with one memcmp.
struct SlotCopy {
  SelectionSlot slots[BOLT_ON_SELECTION_SLOTS];
};
void save(const BoltOnSelection* s, SlotCopy* copy) { memcpy(copy->slots, s->slots, sizeof copy->slots); }
void restore(BoltOnSelection* s, const SlotCopy* copy) { memcpy(s->slots, copy->slots, sizeof copy->slots); }

// The page's test of one item. Folder subtrees compare the category strictly.
int item_passes(const BoltOnSelection* s, uint64_t index, int buy_mode, int32_t category, bool strict, bool* pass) {
  const BoltOnContent* c = content_of(s);
  const SelectionSlot* slot = slot_of(s, gear_entry_id(c, index));
  if (!slot) return 22;
  const bool owned = (slot->flags & BOLT_ON_SLOT_AVAILABLE) != 0;
  // Read as signed so that a stored byte of 255 compares equal to -1.
  const int32_t own = (int8_t)c->entries[index].e1;
  if (!buy_mode)
    *pass = owned;
  else
    *pass = !owned && (strict ? own == category : category == -1 || own == category);
  return 0;
}

bool named(const BoltOnEntry* e) { return gear_entry_name(e) != nullptr; }

int32_t order_key(const BoltOnContent* c, uint64_t index) { return c->entries[index].x2; }

void swap_at(uint64_t* list, int64_t a, int64_t b) {
  const uint64_t t = list[a];
  list[a] = list[b];
  list[b] = t;
}

}  // namespace

// Ids are 16 bits and sign-extended, so a stored 0xFFFF becomes -1. Child links are matched
// against this value, hence the walks and the slot lookup must all take ids from here.
int32_t gear_entry_id(const BoltOnContent* content, uint64_t index) {
  return (int32_t)(int16_t)content->keys[index].item_id;
}

int32_t gear_entry_cost(const BoltOnEntry* entry) {
  if (!entry) return 0;
  // A stored 12 costs 120, while 0 and negative values come back unchanged. A negative price also
  // marks a companion of another item, see gear_selection_buy.
  return entry->price > 0 ? (int32_t)entry->price * 10 : entry->price;
}

// An empty string counts as no name, and such an entry is left out of shop lists. The result
// points into the entry itself.
const char* gear_entry_name(const BoltOnEntry* entry) {
  return entry && entry->strings[0] && entry->strings[0][0] ? entry->strings[0] : nullptr;
}

const char* gear_entry_icon(const BoltOnEntry* entry) {
  return entry && entry->strings[1] && entry->strings[1][0] ? entry->strings[1] : nullptr;
}

// Scans the whole range once per level. It appends at *count and never resets it, because the
// recursion shares the counter; the outer caller must set it to 0 and pass depth 0.
int gear_tree_collect(const BoltOnContent* content, BoltOnRange range, int32_t match, int32_t budget, int descend,
                      int32_t link, uint64_t* out, uint64_t capacity, uint64_t* count, uint32_t depth) {
  if (!content || !out || !count || !range_sound(content, range)) return 22;
  // Counting down from INT_MIN would overflow at budget - 1.
  if (budget == INT_MIN) return 132;
  // Deeper than the range has entries can only be a cycle.
  if (depth > range.count) return 114;
  for (uint64_t i = range.first; i < range.first + range.count; ++i) {
    const BoltOnEntry* e = &content->entries[i];
    if (link_of(e, link) != match) continue;
    // Entries found so far stay in out when the space runs out, so on a nonzero result the output
    // is partial.
    if (*count >= capacity) return 28;
    out[(*count)++] = i;
    // Budget 0 takes only direct matches and budget 1 also takes their children. Without descend a
    // folder is listed but stays closed, while the children of a plain item are still followed.
    if (budget == 0 || (!descend && (e->flags & GEAR_ENTRY_FOLDER))) continue;
    // Children are matched by this entry's id on the same link, and -1 is passed on as it is so
    // that it never counts down.
    const int rc = gear_tree_collect(content, range, gear_entry_id(content, i), budget == -1 ? -1 : budget - 1,
                                     descend, link, out, capacity, count, depth + 1);
    if (rc != 0) return rc;
  }
  return 0;
}

namespace {

// The group's entries ordered by (link, entry index): each level of a walk is a binary
// search and a run, not a scan of the whole group.
struct LinkIndex {
  int32_t link[GEAR_LIST_CAPACITY];
  uint64_t at[GEAR_LIST_CAPACITY];
  uint64_t count;
};

// The arguments that stay the same through a whole walk, so the recursion passes only match,
// budget and depth.
struct LinkWalk {
  const BoltOnContent* content;
  const LinkIndex* index;
  uint64_t range_count;
  int descend;
  uint64_t* out;
  uint64_t capacity;
  uint64_t* count;
};

// Same order and codes as gear_tree_collect: the run of one link value is in entry order.
int walk_indexed(const LinkWalk& w, int32_t match, int32_t budget, uint32_t depth) {
  if (budget == INT_MIN) return 132;
  if (depth > w.range_count) return 114;
  // Finds the first entry with this link; if there is none, the loop condition fails at once and
  // the walk adds nothing.
  const int32_t* first = std::lower_bound(w.index->link, w.index->link + w.index->count, match);
  for (uint64_t k = (uint64_t)(first - w.index->link); k < w.index->count && w.index->link[k] == match; ++k) {
    const uint64_t i = w.index->at[k];
    if (*w.count >= w.capacity) return 28;
    w.out[(*w.count)++] = i;
    if (budget == 0 || (!w.descend && (w.content->entries[i].flags & GEAR_ENTRY_FOLDER))) continue;
    const int rc = walk_indexed(w, gear_entry_id(w.content, i), budget == -1 ? -1 : budget - 1, depth + 1);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

namespace {

// 0 with the index of a group that fits the list, 22 for a bad group or range; *small 0
// when the group is larger than any list and must be scanned.
int index_group(const BoltOnContent* content, uint32_t group, int32_t link, LinkIndex* index, bool* small) {
  *small = false;
  if (!content || group >= BOLT_ON_GROUPS) return 22;
  const BoltOnRange r = group_range(content, BOLT_ON_LIST_ENTRIES, group);
  if (!range_sound(content, r)) return 22;
  index->count = 0;
  // Too large a group is no error: the index stays empty, *small stays false and collect_with
  // falls back to the scan.
  if (r.count > GEAR_LIST_CAPACITY) return 0;
  struct Pair {
    int32_t link;
    uint64_t at;
  } pairs[GEAR_LIST_CAPACITY];
  for (uint64_t k = 0; k < r.count; ++k) pairs[k] = {link_of(&content->entries[r.first + k], link), r.first + k};
  // std::sort does not keep the order of equal elements, so the entry index breaks ties. Entries
  // 10, 11 and 12 with links 3, -1 and 3 become (-1, 11), (3, 10), (3, 12).
  std::sort(pairs, pairs + r.count,
            [](const Pair& a, const Pair& b) { return a.link != b.link ? a.link < b.link : a.at < b.at; });
  for (uint64_t k = 0; k < r.count; ++k) {
    index->link[k] = pairs[k].link;
    index->at[k] = pairs[k].at;
  }
  index->count = r.count;
  *small = true;
  return 0;
}

// A collection over an index made by index_group (or a scan when there is none).
int collect_with(const BoltOnContent* content, uint32_t group, const LinkIndex* index, bool small, int32_t match,
                 int32_t budget, int descend, int32_t link, uint64_t* out, uint64_t capacity, uint64_t* count) {
  *count = 0;
  const BoltOnRange r = group_range(content, BOLT_ON_LIST_ENTRIES, group);
  // A null out also goes to the scan, because that one checks for it and returns 22, while the
  // indexed walk would write through it.
  if (!small || !out) return gear_tree_collect(content, r, match, budget, descend, link, out, capacity, count, 0);
  const LinkWalk w = {content, index, r.count, descend, out, capacity, count};
  return walk_indexed(w, match, budget, 0);
}

}  // namespace

// Does the index and the collection in one call. Callers that collect repeatedly from one group
// build the index once and use collect_with instead.
int gear_group_collect(const BoltOnContent* content, uint32_t group, int32_t match, int32_t budget, int descend,
                       int32_t link, uint64_t* out, uint64_t capacity, uint64_t* count) {
  if (!count) return 22;
  *count = 0;
  LinkIndex index;
  bool small = false;
  const int rc = index_group(content, group, link, &index, &small);
  if (rc != 0) return rc;
  return collect_with(content, group, &index, small, match, budget, descend, link, out, capacity, count);
}

// *count is set only at the very end, so it reads 0 after any failure even when out already holds
// some rows.
int gear_list_build(const BoltOnSelection* selection, int32_t parent, int buy_mode, int32_t category,
                    uint64_t* out, uint64_t capacity, uint64_t* count) {
  if (count) *count = 0;
  if (!selection_sound(selection) || !out || !count) return 22;
  const BoltOnContent* c = content_of(selection);
  LinkIndex index;
  bool small = false;
  int rc = index_group(c, selection->group, GEAR_MATCH_PARENT, &index, &small);
  if (rc != 0) return rc;
  uint64_t found[GEAR_LIST_CAPACITY];
  uint64_t n = 0;
  // One open level: folders come back as single rows, but children hanging below plain items are
  // listed with them.
  rc = collect_with(c, selection->group, &index, small, parent, -1, 0, GEAR_MATCH_PARENT, found, GEAR_LIST_CAPACITY,
                    &n);
  if (rc != 0) return rc;
  uint64_t kept = 0;
  for (uint64_t k = 0; k < n; ++k) {
    const uint64_t i = found[k];
    const BoltOnEntry* e = &c->entries[i];
    if (!named(e) || !(e->flags & (GEAR_ENTRY_ITEM | GEAR_ENTRY_FOLDER))) continue;
    bool pass = false;
    // A folder is shown only if at least one item anywhere below it passes, so an empty folder or
    // one with nothing for this page disappears.
    if (e->flags & GEAR_ENTRY_FOLDER) {
      uint64_t below[GEAR_LIST_CAPACITY];
      uint64_t m = 0;
      rc = collect_with(c, selection->group, &index, small, gear_entry_id(c, i), -1, 1, GEAR_MATCH_PARENT, below,
                        GEAR_LIST_CAPACITY, &m);
      if (rc != 0) return rc;
      for (uint64_t j = 0; j < m && !pass; ++j) {
        // Only true items decide. Subfolders are skipped because their contents are already in
        // below, and an entry with both flags counts as a folder.
        if ((c->entries[below[j]].flags & (GEAR_ENTRY_ITEM | GEAR_ENTRY_FOLDER)) != GEAR_ENTRY_ITEM) continue;
        if ((rc = item_passes(selection, below[j], buy_mode, category, true, &pass)) != 0) return rc;
      }
    } else if ((rc = item_passes(selection, i, buy_mode, category, false, &pass)) != 0) {
      return rc;
    }
    if (!pass) continue;
    // Tested only for rows that pass, so capacity limits the rows shown, not the entries looked
    // at.
    if (kept >= capacity) return 28;
    out[kept++] = i;
  }
  if (kept > 1) gear_list_sort(c, out, 0, (int64_t)kept - 1);
  *count = kept;
  return 0;
}

// Sorts list[first..last], both ends included, by rising order key. Entries with equal keys may
// change places, and an empty range with last below first is left alone.
void gear_list_sort(const BoltOnContent* content, uint64_t* list, int64_t first, int64_t last) {
  if (!content || !list) return;
  while (last - first + 1 >= 8) {
    // Median of three to the end as the pivot.
    const int64_t mid = first + (last - first) / 2;
    if (order_key(content, list[mid]) < order_key(content, list[first])) swap_at(list, mid, first);
    if (order_key(content, list[last]) < order_key(content, list[first])) swap_at(list, last, first);
    // The smallest of the three is now at first, so the smaller of the other two is the median.
    // Keys 5, 9, 2 at first, mid and last become 2, 9, 5, and the pivot is 5.
    if (order_key(content, list[mid]) < order_key(content, list[last])) swap_at(list, mid, last);
    const int32_t pivot = order_key(content, list[last]);
    int64_t store = first;
    for (int64_t i = first; i < last; ++i)
      if (order_key(content, list[i]) < pivot) swap_at(list, i, store++);
    // Everything before store is below the pivot and everything after it is not, so the pivot is
    // in its final place and both sides leave it out.
    swap_at(list, store, last);
    // The smaller side by recursion, the larger by the loop: the stack stays shallow.
    if (store - first < last - store) {
      gear_list_sort(content, list, first, store - 1);
      first = store + 1;
    } else {
      gear_list_sort(content, list, store + 1, last);
      last = store - 1;
    }
  }
  // Fewer than 8 entries remain: each pass moves the largest key to the end of the open part.
  for (int64_t end = last; end > first; --end) {
    int64_t top = first;
    for (int64_t i = first + 1; i <= end; ++i)
      if (order_key(content, list[i]) > order_key(content, list[top])) top = i;
    swap_at(list, top, end);
  }
}

// Makes the working state the stored one for the used slots. The owned flag is not touched.
int gear_selection_commit(BoltOnSelection* selection) {
  if (!selection || !selection->built || selection->used > BOLT_ON_SELECTION_SLOTS) return 22;
  for (uint64_t i = 0; i < selection->used; ++i) {
    SelectionSlot& slot = selection->slots[i];
    if (working(&slot))
      slot.flags |= BOLT_ON_SLOT_SAVED;
    else
      slot.flags &= (uint16_t)~(BOLT_ON_SLOT_SAVED | BOLT_ON_SLOT_CHOSEN);
  }
  return 0;
}

// Sums the working flags, not the committed ones, so during a trial it gives the load of the state
// being tried. Entries without a slot add nothing.
int gear_load_total(const BoltOnSelection* selection, int32_t* total) {
  if (total) *total = 0;
  if (!selection_sound(selection) || !total) return 22;
  const BoltOnContent* c = content_of(selection);
  const BoltOnRange r = group_range(c, BOLT_ON_LIST_ENTRIES, selection->group);
  int32_t sum = 0;
  for (uint64_t i = r.first; i < r.first + r.count; ++i) {
    const SelectionSlot* slot = slot_of(selection, gear_entry_id(c, i));
    if (slot && working(slot)) sum += c->entries[i].x3;
  }
  *total = sum;
  return 0;
}

// Puts on the default item of each rule row whose part has no worn filling item. A failure can
// leave earlier rows applied; gear_selection_set_equipped undoes that with its copy.
int gear_selection_fill_defaults(BoltOnSelection* selection) {
  if (!selection_sound(selection)) return 22;
  const BoltOnContent* c = content_of(selection);
  const BoltOnRange dr = group_range(c, BOLT_ON_LIST_DEFAULTS, selection->group);
  if (dr.count == 0) return 0;
  LinkIndex index;
  bool small = false;
  // One index serves all rows, because the loop changes slots and not the catalogue entries.
  int rc = index_group(c, selection->group, GEAR_MATCH_PART, &index, &small);
  if (rc != 0) return rc;
  for (uint64_t d = dr.first; d < dr.first + dr.count; ++d) {
    const BoltOnPairRow& row = c->defaults[d];
    uint64_t part[GEAR_LIST_CAPACITY];
    uint64_t n = 0;
    rc = collect_with(c, selection->group, &index, small, row.x, -1, 1, GEAR_MATCH_PART, part, GEAR_LIST_CAPACITY,
                      &n);
    if (rc != 0) return rc;
    bool filled = false;
    for (uint64_t k = 0; k < n && !filled; ++k) {
      const SelectionSlot* slot = slot_of(selection, gear_entry_id(c, part[k]));
      // Being worn is not enough: without GEAR_ENTRY_FILLS an item sits on the part but its
      // default still goes on. The flags are read afresh per row, so a default just put on can
      // count for a later row.
      filled = slot && working(slot) && (c->entries[part[k]].flags & GEAR_ENTRY_FILLS);
    }
    if (filled) continue;
    if (bolt_on_select_item(selection, row.z, 1) != GAMEDATA_OK) return 22;
  }
  return 0;
}

// Changes the working state with all its consequences, or nothing at all. The committed state is a
// separate step, gear_selection_commit.
int gear_selection_set_equipped(BoltOnSelection* selection, int32_t id, int on, int* changed) {
  if (changed) *changed = 0;
  if (!selection_sound(selection)) return 22;
  SelectionSlot* own = slot_of(selection, id);
  if (!own) return 22;
  SlotCopy copy;
  save(selection, &copy);
  int rc = bolt_on_select_item(selection, id, on) == GAMEDATA_OK ? 0 : 22;
  if (rc == 0) {
    // The item's own flag must be right before the defaults are filled, since filling judges by
    // it: taking off the only filling item opens the part for its default.
    if (on)
      own->flags |= BOLT_ON_SLOT_CHOSEN;
    else
      own->flags &= (uint16_t)~BOLT_ON_SLOT_CHOSEN;
    rc = gear_selection_fill_defaults(selection);
  }
  if (rc == 0) {
    const BoltOnContent* c = content_of(selection);
    const BoltOnRange r = group_range(c, BOLT_ON_LIST_ENTRIES, selection->group);
    bool relinked = false;
    for (uint64_t i = r.first; i < r.first + r.count && rc == 0; ++i) {
      if (!(c->entries[i].flags & GEAR_ENTRY_RELINK)) continue;
      const SelectionSlot* slot = slot_of(selection, gear_entry_id(c, i));
      // Only gear still worn after the change and the default fill has its links applied again.
      if (!slot || !working(slot)) continue;
      if (bolt_on_apply_links_item(selection, gear_entry_id(c, i), 1) != GAMEDATA_OK) rc = 22;
      relinked = true;
    }
    // Applying links can change what is worn, so parts may be open again and the defaults get a
    // second pass.
    if (rc == 0 && relinked) rc = gear_selection_fill_defaults(selection);
  }
  if (rc != 0) {
    restore(selection, &copy);
    return rc;
  }
  // Compares all slots, so a default or linked item that moved counts as well. Asking for a state
  // that already holds gives 0 if nothing else moved.
  if (changed) *changed = memcmp(copy.slots, selection->slots, sizeof copy.slots) != 0;
  return 0;
}

int gear_selection_toggle(BoltOnSelection* selection, int32_t id, int* changed) {
  if (changed) *changed = 0;
  if (!selection_sound(selection)) return 22;
  const SelectionSlot* slot = slot_of(selection, id);
  if (!slot) return 22;
  int moved = 0;
  // The direction comes from the committed flag, which is what the page shows, not from the
  // working one.
  const int on = (slot->flags & BOLT_ON_SLOT_SAVED) == 0;
  int rc = gear_selection_set_equipped(selection, id, on, &moved);
  if (rc != 0) return rc;
  // If no slot word moved there is nothing to commit.
  if (moved && (rc = gear_selection_commit(selection)) != 0) return rc;
  if (changed) *changed = moved;
  return 0;
}

// Runs the real change on the live selection and then puts the slots back, so the answer includes
// defaults and linked items. Nothing else may read the selection during the call.
int gear_selection_trial_delta(BoltOnSelection* selection, int32_t id, int32_t* delta, int* possible) {
  if (delta) *delta = 0;
  if (possible) *possible = 0;
  if (!selection_sound(selection) || !delta || !possible) return 22;
  const SelectionSlot* slot = slot_of(selection, id);
  if (!slot) return 22;
  SlotCopy copy;
  save(selection, &copy);
  int32_t before = 0;
  int rc = gear_load_total(selection, &before);
  if (rc == 0) {
    int moved = 0;
    const int on = (slot->flags & BOLT_ON_SLOT_SAVED) == 0;
    // A refused change is a valid answer and not an error: the result stays 0 with *possible 0.
    if (gear_selection_set_equipped(selection, id, on, &moved) == 0) {
      int32_t after = 0;
      rc = gear_load_total(selection, &after);
      if (rc == 0) {
        *possible = 1;
        *delta = after - before;
      }
    }
  }
  // Runs on every path past the copy; after a successful trial it is the only thing that undoes
  // it.
  restore(selection, &copy);
  return rc;
}

// Marks the item and its companions, the entries whose price is minus its id, as owned: buying id
// 7 also gives the entries priced -7. *out_cash starts as the old cash, so a refusal shows no
// change.
int gear_selection_buy(BoltOnSelection* selection, int32_t id, int32_t cash, int deduct, int32_t* out_cash) {
  if (out_cash) *out_cash = cash;
  if (!selection_sound(selection) || !out_cash) return 22;
  const BoltOnContent* c = content_of(selection);
  const BoltOnRange r = group_range(c, BOLT_ON_LIST_ENTRIES, selection->group);
  const BoltOnEntry* entry = nullptr;
  for (uint64_t i = r.first; i < r.first + r.count && !entry; ++i)
    if (gear_entry_id(c, i) == id) entry = &c->entries[i];
  SelectionSlot* own = entry ? slot_of(selection, id) : nullptr;
  if (!own) return 22;
  // Every check before the first write: companions need slots too, the cash its range.
  for (uint64_t i = r.first; i < r.first + r.count; ++i)
    if (c->entries[i].price == -id && id > 0 && !slot_of(selection, gear_entry_id(c, i))) return 22;
  // Worked out in 64 bits so the subtraction cannot wrap before the range test on the next line.
  const int64_t left = deduct ? (int64_t)cash - gear_entry_cost(entry) : cash;
  if (left < INT32_MIN || left > INT32_MAX) return 34;
  own->flags |= BOLT_ON_SLOT_AVAILABLE;
  for (uint64_t i = r.first; i < r.first + r.count; ++i)
    if (id > 0 && c->entries[i].price == -id) slot_of(selection, gear_entry_id(c, i))->flags |= BOLT_ON_SLOT_AVAILABLE;
  *out_cash = (int32_t)left;
  return 0;
}

namespace {

// Uses player and rider as array indices without a test, so callers must check both first. On
// null, err is already filled.
CareerBlock* block_of(GameDataService* service, uint32_t player, uint32_t rider, uint32_t* err) {
  ProfileState* profile = nullptr;
  SessionState* session = nullptr;
  const int rc = game_data_get_state_local(service, &profile, &session);
  if (rc != 0 || !profile) {
    fail(err, rc ? (uint32_t)rc : 22u);
    return nullptr;
  }
  return &profile->careers[player][rider];
}

}  // namespace

// The three outputs are written only on success. *selection points into the profile's own career
// block, so changes made through it are changes to the profile.
int gear_selection_of_player(GameDataService* service, uint32_t player, int32_t* rider,
                             BoltOnSelection** selection, int32_t* cash, uint32_t* err) {
  if (err) *err = 0;
  if (!service || player > 1 || !rider || !selection || !cash) return fail(err, 22);
  int e = 0;
  int32_t who = -1;
  if (!game_data_get_player_character(service, player, &who, &e)) return fail(err, e ? (uint32_t)e : 22u);
  // The character number becomes an array index in block_of, so it must be within the riders
  // first.
  if (who < 0 || who >= (int32_t)RIDER_COUNT) return fail(err, 22);
  CareerBlock* block = block_of(service, player, (uint32_t)who, err);
  if (!block) return 0;
  if (!selection_sound(&block->selection)) return fail(err, 22);
  *rider = who;
  *selection = &block->selection;
  *cash = block->money;
  return 1;
}

int gear_buy_with_cash(GameDataService* service, uint32_t player, uint32_t rider, int32_t id, int deduct,
                       int32_t* out_cash, uint32_t* err) {
  if (err) *err = 0;
  if (!service || player > 1 || rider >= RIDER_COUNT || !out_cash) return fail(err, 22);
  CareerBlock* block = block_of(service, player, rider, err);
  if (!block) return 0;
  int32_t left = block->money;
  // Checks the selection itself and works on a local cash value, so the block's money changes only
  // after the purchase went through.
  const int rc = gear_selection_buy(&block->selection, id, block->money, deduct, &left);
  if (rc != 0) return fail(err, (uint32_t)rc);
  block->money = left;
  *out_cash = left;
  return 1;
}

namespace {

// Zero is a real value for a parent and for a category, so both are set to -1, top level and any,
// after the memset.
void list_clear(GearList* list) {
  memset(list, 0, sizeof *list);
  for (int32_t& s : list->stack) s = -1;
  list->category = -1;
}

// Builds into a local array first, so a failed rebuild leaves the rows and count as they were.
// Depth and stack are not touched.
int list_rebuild(GearList* list, int32_t parent) {
  uint64_t made[GEAR_LIST_CAPACITY];
  uint64_t n = 0;
  const int rc = gear_list_build(list->selection, parent, list->buy_mode, list->category, made,
                                 GEAR_LIST_CAPACITY, &n);
  if (rc != 0) return rc;
  memcpy(list->entries, made, n * sizeof made[0]);
  list->count = n;
  return 0;
}

}  // namespace

// Overwrites the list without releasing it, so a list in use must go through gear_list_release
// first or its catalogue count is never given back.
int gear_list_init(GearList* list, BoltOnSelection* selection, int buy_mode, int32_t category) {
  if (!list || !selection_sound(selection)) return 22;
  // gear_lists counts the live lists on the catalogue, and one more here would wrap it to 0.
  if (selection->catalogue->gear_lists == UINT32_MAX) return 132;
  list_clear(list);
  list->selection = selection;
  list->buy_mode = buy_mode != 0;
  list->category = category;
  const int rc = list_rebuild(list, -1);
  if (rc != 0) {
    list_clear(list);
    return rc;
  }
  // Counted only once the first build worked; the failure path above clears the list, so a later
  // release takes nothing off.
  selection->catalogue->gear_lists++;
  return 0;
}

// Follows the selection to its catalogue, so call it while both still exist. Clearing the list
// makes a second release harmless.
void gear_list_release(GearList* list) {
  if (!list) return;
  if (list->selection && list->selection->catalogue && list->selection->catalogue->gear_lists)
    list->selection->catalogue->gear_lists--;
  list_clear(list);
}

// Replaces the rows only; the folder stack and depth stay as they are.
int gear_list_open_folder(GearList* list, int32_t parent) {
  if (!list || !list->selection) return 22;
  return list_rebuild(list, parent);
}

int gear_list_refresh_parent(GearList* list, int* inside) {
  if (inside) *inside = 0;
  if (!list || !list->selection || list->depth < 0 || list->depth > GEAR_DEPTH_MAX) return 22;
  if (list->depth == 0) return 0;
  if (inside) *inside = 1;
  // Shows the level above without leaving the current one. At depth 2, stack[2] is the open folder
  // and stack[1] its parent, so the rows come from stack[1]; depth itself drops in
  // gear_list_query, kind 7.
  return list_rebuild(list, list->stack[list->depth - 1]);
}

int gear_list_query(GearList* list, uint32_t kind, int32_t row, uint32_t* answer) {
  if (!list || !answer) return 22;
  const BoltOnContent* c = list->selection ? content_of(list->selection) : nullptr;
  // The sign test must come before the cast, or row -1 would turn into a huge number.
  const bool listed = row >= 0 && (uint64_t)row < list->count;
  switch (kind) {
    case 0:
      *answer = listed && c && (c->entries[list->entries[row]].flags & GEAR_ENTRY_ITEM) ? 1u : 0u;
      return 0;
    case 1:
      *answer = row == 0 || listed || list->count == 0 ? 1u : 0u;
      return 0;
    case 7:
      // The back press's feedback leaves the folder the back event rebuilt the list for.
      if (list->depth > 0) {
        list->depth--;
        *answer = 1;
      } else {
        *answer = 257;
      }
      return 0;
    case 9:
      *answer = 256;
      return 0;
    default:
      *answer = 129;
      return 0;
  }
}

int gear_list_accept_feedback(const GearList* list, const UiMenu* menu, const int32_t* deltas, int32_t total,
                              uint32_t* answer) {
  if (!list || !menu || !deltas || !answer) return 22;
  // deltas holds one value per visible row, while the list is indexed by absolute row. With top 4
  // and cursor 6 the code reads deltas[2] and entries[6].
  const int32_t r = (int32_t)menu->cursor - (int32_t)menu->top;
  if (r < 0 || r >= GEAR_ROWS) return 22;
  const uint64_t index = menu->cursor;
  if (index >= list->count) {
    *answer = 272;
    return 0;
  }
  const BoltOnEntry* e = &content_of(list->selection)->entries[list->entries[index]];
  // Opening a folder or buying puts nothing on, so the load limit does not apply.
  if ((e->flags & GEAR_ENTRY_FOLDER) || list->buy_mode) {
    *answer = 257;
    return 0;
  }
  *answer = (int64_t)total + deltas[r] < GEAR_LOAD_LIMIT + 1 ? 257u : 272u;
  return 0;
}

int gear_list_remove_row(GearList* list, uint64_t row, UiMenu* menu, int* removed) {
  if (removed) *removed = 0;
  if (!list || !menu) return 22;
  if (row >= list->count) return 0;
  // Closes the gap; for the last row the size is 0 and nothing moves.
  memmove(&list->entries[row], &list->entries[row + 1], (list->count - row - 1) * sizeof list->entries[0]);
  list->count--;
  const int64_t n = (int64_t)list->count;
  // Scrolls up so the page stays full where it can. With 10 rows, top 4 and cursor 9, removing row
  // 9 leaves n at 9, top becomes 3 and the cursor 8, again the last visible row.
  if (n < (int64_t)menu->top + GEAR_ROWS) menu->top = (uint8_t)(n - GEAR_ROWS > 0 ? n - GEAR_ROWS : 0);
  int64_t cursor = menu->cursor;
  if (cursor > n - 1) cursor = n - 1;
  // Needed for a list that just became empty, where n - 1 is -1.
  if (cursor < 0) cursor = 0;
  menu->cursor = (uint8_t)cursor;
  if (removed) *removed = 1;
  return 0;
}

// The delta is written before the label and icon are checked, so it can be set even when the call
// fails. Folders and buy pages leave it at GEAR_NO_DELTA.
int gear_row_fill(BoltOnSelection* selection, uint64_t index, int buy_mode, int32_t cash, UiElement* label,
                  UiElement* icon, const UiImageRecord* images, uint32_t image_count, const UiTextStyle* font,
                  int32_t* delta, uint32_t* err) {
  if (err) *err = 0;
  if (delta) *delta = GEAR_NO_DELTA;
  if (!selection_sound(selection)) return fail(err, 22);
  const BoltOnContent* c = content_of(selection);
  if (index >= c->count) return fail(err, 22);
  const BoltOnEntry* e = &c->entries[index];
  const char* name = gear_entry_name(e);
  const int32_t id = gear_entry_id(c, index);
  const SelectionSlot* slot = slot_of(selection, id);
  if (!name || !slot) return fail(err, 22);
  const bool folder = (e->flags & GEAR_ENTRY_FOLDER) != 0;
  const char* picture = nullptr;
  if (folder) {
    picture = "empty box";
  } else if (buy_mode) {
    // Cash equal to the cost is enough for the green picture.
    picture = cash < gear_entry_cost(e) ? "dollarred" : "dollargreen";
  } else {
    int32_t d = 0;
    int possible = 0;
    const int rc = gear_selection_trial_delta(selection, id, &d, &possible);
    if (rc != 0) return fail(err, (uint32_t)rc);
    if (delta) *delta = d;
    // The slot is read after the trial has put it back, so the box shows the committed state. If
    // the toggle would be refused there is no picture and the icon is hidden.
    if (possible) picture = (slot->flags & BOLT_ON_SLOT_SAVED) ? "checkbox" : "empty box";
  }
  if (!label || !ui_is_label(label)) return fail(err, 22);
  UiLabel* l = reinterpret_cast<UiLabel*>(label);
  if (folder) {
    // A folder's name is a text key, looked up by its hash, while an item's name is the text
    // itself. The kept flag is cleared in case the label showed an item before.
    l->text_id = name_hash(name);
    label->flags &= ~(uint32_t)UI_ELEMENT_TEXT_KEPT;
  } else {
    const size_t n = strlen(name);
    if (n > (size_t)GEAR_NAME_MAX) return fail(err, 132);
    uint16_t wide[GEAR_NAME_MAX + 1];
    // The cast to uint8_t stops bytes from 0x80 up being sign-extended where char is signed: 0xE9
    // must become 0x00E9, not 0xFFE9.
    for (size_t k = 0; k < n; ++k) wide[k] = (uint8_t)name[k];
    wide[n] = 0;
    // The bytes stand for themselves: no key reloads them.
    l->text_id = 0;
    label->flags |= UI_ELEMENT_TEXT_KEPT;
    if (!ui_label_set_text(l, wide, (uint32_t)n, font, err)) return 0;
  }
  ui_element_set_visible(label, 1);
  if (!icon) return 1;
  if (!ui_is_image(icon)) return fail(err, 22);
  if (!picture) {
    ui_element_set_visible(icon, 0);
    return 1;
  }
  UiImage* image = reinterpret_cast<UiImage*>(icon);
  // With no image table, or no record for the picture, the icon is hidden and the row still
  // succeeds.
  const uint32_t found = images ? ui_image_set(image, images, image_count, name_hash(picture)) : 0;
  ui_element_set_visible(icon, found != 0);
  return 1;
}
