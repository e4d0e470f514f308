// Bolt-ons: the items a rider or stock character can wear or use, read from
// "data/char/boltxbx.dat", and the per-rider selection state built over them.
//
// Every item belongs to one owner group: 0..9 are the riders, 10..29 the stock characters.
// A selection holds one group's items in catalogue order with their flags, and the item
// rules of the catalogue (siblings, children, links, defaults) resolved into direct links
// so a choice touches only the records involved.
//
// The rules walk from item to item. The catalogue refuses parent cycles when it is parsed,
// and every walk is bounded in depth, so an edited file can neither loop nor overflow the
// stack.
#pragma once

#include <stdint.h>

#include "files/file_service.h"
#include "files/gamedata/gamedata_results.h"

enum : uint32_t {
  BOLT_ON_GROUPS = 30,
  BOLT_ON_RIDER_GROUPS = 10,
  BOLT_ON_SELECTION_SLOTS = 525,
  BOLT_ON_STRINGS = 8,
  BOLT_ON_ENTRY_SIZE = 56,
  BOLT_ON_LINK_ROW_SIZE = 12,
  BOLT_ON_PAIR_ROW_SIZE = 8,
  // Item ids live in signed 16-bit fields (slots, parents, links), so no count above this
  // can name all of its items. The file format would allow counts up to 0x7FFFFFFE, but
  // every selection sizes its item map from this one word (two bytes per id): kept this
  // low so that a damaged or hostile catalogue cannot ask for maps of up to 4 GiB each.
  BOLT_ON_ITEM_ID_COUNT_MAX = 0x8000,
  // The deepest chain of choices and unchoices one call may walk; an acyclic group of 525
  // items stays far below it through its parents, links add at most a few levels each.
  BOLT_ON_WALK_DEPTH_MAX = 1100,
  BOLT_ON_NAME_MAX = 256,  // a display-name template must be shorter
  // Group range lists of the catalogue: ranges[list * 30 + group].
  BOLT_ON_LIST_ENTRIES = 0,
  BOLT_ON_LIST_LINKS = 1,
  BOLT_ON_LIST_COMPANIONS = 2,
  BOLT_ON_LIST_DEFAULTS = 3,
  BOLT_ON_LISTS = 4,
};

// Item flags.
enum : uint32_t {
  BOLT_ON_ITEM_EXCLUSIVE = 1u << 0,  // choosing it clears its chosen siblings
  BOLT_ON_ITEM_CASCADE = 1u << 3,
  BOLT_ON_ITEM_IN_USE = 1u << 7,     // run-time mark of the reduction; 0 when loaded
  BOLT_ON_ITEM_KIND_SHIFT = 8,
  BOLT_ON_ITEM_KIND_MASK = 0xFu << 8,
};

// Selection slot flags; other bits are carried unchanged.
enum : uint16_t {
  BOLT_ON_SLOT_AVAILABLE = 1u << 1,
  BOLT_ON_SLOT_SAVED = 1u << 2,
  BOLT_ON_SLOT_CHOSEN = 1u << 4,
  BOLT_ON_SLOT_DEFAULT = 1u << 5,
};

enum : uint32_t { BOLT_ON_NAME_FAILED = 0xFFFFFFFFu };

struct BoltOnItemKey {
  uint16_t item_id;
  uint8_t e17;
  uint8_t e18;
  uint8_t e19;
};

struct BoltOnEntry {
  int16_t parent_id;
  int16_t x1;
  int16_t x2;
  int16_t x3;
  int16_t price;  // -1 free and worn from the start, 0 free
  uint8_t group;
  uint8_t e1;
  uint8_t e2;
  uint8_t name_category;  // 0xFF: no display name
  uint8_t e16;
  uint32_t flags;
  const char* strings[BOLT_ON_STRINGS];  // into the pool; the first is the name template
};

struct BoltOnGroupView {
  const BoltOnItemKey* first;
  uint64_t count;
};

struct BoltOnRange {
  uint64_t first;
  uint64_t count;
};

struct BoltOnLinkRow {
  int16_t source_id;
  int16_t condition_id;  // -1 none
  int16_t target_id;     // -1 none
  uint8_t k0;            // 0: applied when the source is unchosen, else when chosen
  uint8_t k1;            // the chosen state the condition must have
  uint8_t k2;            // the chosen state the target is given
};

struct BoltOnPairRow {
  uint8_t group;
  uint8_t value;
  int16_t x;
  int16_t y;
  int16_t z;
  uint32_t zero;
};

// What a catalogue holds once parsed; moved whole between catalogues by swaps and reductions.
struct BoltOnContent {
  BoltOnItemKey* keys;
  BoltOnEntry* entries;
  uint64_t count;
  BoltOnGroupView group_items[BOLT_ON_GROUPS];
  BoltOnRange ranges[BOLT_ON_LISTS * BOLT_ON_GROUPS];
  BoltOnLinkRow* links;
  BoltOnPairRow* companions;
  BoltOnPairRow* defaults;
  uint64_t link_count;
  uint64_t companion_count;
  uint64_t default_count;
  char* pool;
  uint64_t pool_size;
  uint32_t item_id_limit;  // the item id count rounded up to even
  int32_t loaded;
};

// Zeroed before first use.
struct BoltOnCatalogue {
  BoltOnContent content;
  int32_t users;  // selections built on it
  int32_t busy;   // set by the game-data service while it works on the catalogue
  uint32_t gear_lists;  // shop lists open over its selections; 0xFFFFFFFF is full
  // Load fields, kept by swaps.
  uint8_t* file_buffer;
  uint64_t file_size;
  FileHandle* handle;
  int32_t priority;
  FileStatus status;
};

struct SelectionSlot {
  int16_t item_id;  // -1 for a free slot
  uint16_t flags;
};

struct SelectionLink;

struct SelectionRecord {
  SelectionSlot* slot;
  int32_t item_id;
  const BoltOnEntry* entry;  // null when the item is not in the catalogue group
  BoltOnRange siblings;      // indices into the entry records
  BoltOnRange children;
  SelectionLink* off_links;
  uint64_t off_link_count;
  SelectionLink* on_links;
  uint64_t on_link_count;
};

struct SelectionLink {
  SelectionRecord* condition;  // null for none
  SelectionRecord* target;     // null for a link row that does not apply to the group
  uint8_t k1;
  uint8_t k2;
};

struct BoltOnSelection {
  BoltOnCatalogue* catalogue;
  uint16_t* item_map;  // item id -> slot index, 0xFFFF when not in the group
  uint64_t map_size;
  uint64_t used;
  SelectionSlot slots[BOLT_ON_SELECTION_SLOTS];
  SelectionRecord* records;         // one per used slot
  SelectionRecord** entry_records;  // one per group entry of the catalogue content
  SelectionLink* links;             // one per link row of the group
  uint8_t group;
  int32_t built;
};

// Catalogue.
int bolt_on_catalogue_load(BoltOnCatalogue* catalogue, FileService* service, const int32_t* priority);
int bolt_on_catalogue_parse(BoltOnCatalogue* catalogue, const uint8_t* data, uint64_t size);
int bolt_on_catalogue_free(BoltOnCatalogue* catalogue, FileService* service);
int bolt_on_catalogue_release(BoltOnCatalogue* catalogue);
int bolt_on_catalogue_swap(BoltOnCatalogue* live, BoltOnCatalogue* other);
// Frees what a content holds and zeroes it.
void bolt_on_content_clear(BoltOnContent* content);
// Fills the group item views from the entry ranges.
void bolt_on_content_index(BoltOnContent* content);

// Selections.
int bolt_on_selection_build(BoltOnSelection* selection, BoltOnCatalogue* catalogue, uint32_t group);
int bolt_on_selection_rebuild(BoltOnSelection* selection, uint32_t group);
void bolt_on_selection_release(BoltOnSelection* selection);
int bolt_on_select_item(BoltOnSelection* selection, int32_t item_id, int on);
int bolt_on_apply_links_item(BoltOnSelection* selection, int32_t item_id, int on);
int bolt_on_selection_set_slots(BoltOnSelection* selection, const SelectionSlot* slots, uint64_t count);
void bolt_on_selection_restore(BoltOnSelection* selection);
// text holds BOLT_ON_NAME_MAX bytes.
uint32_t bolt_on_format_name(const BoltOnSelection* selection, const BoltOnCatalogue* catalogue, uint32_t group,
                             uint64_t entry_index, char* text);

// The slot of an item in the selection, null when it is not one of its used items.
SelectionSlot* bolt_on_selection_slot(BoltOnSelection* selection, int32_t item_id);

// New records, entry records and links of a selection against some catalogue content,
// bound from the records' own item ids (from the slots when the selection has none yet).
// The selection itself is not changed; bolt_on_bound_install puts them in place.
struct BoltOnBound {
  SelectionRecord* records;
  SelectionRecord** entry_records;
  SelectionLink* links;
};
int bolt_on_bound_prepare(const BoltOnSelection* selection, const BoltOnContent* content, BoltOnBound* out);
void bolt_on_bound_install(BoltOnSelection* selection, BoltOnBound* bound);
void bolt_on_bound_free(BoltOnBound* bound);
