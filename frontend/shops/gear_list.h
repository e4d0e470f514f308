// Gear lists: what one equipment shop page lists of a rider's bolt-on selection (owned
// gear to wear, or gear for sale in a category), walked folder by folder, and the changes
// to the worn and owned state behind it.
//
// Worn state has two flags per slot: the working one that trials and rule walks change and
// the committed one that is stored and shown. Every change works on the working flags and
// restores all slot words when it is refused, so a refused change leaves nothing behind.
//
// Catalogue entry fields as read here: list parent = parent_id, part link = x1, order key
// = x2, load value = x3, cost value = price, category = e1 (signed), name = strings[0],
// icon name = strings[1]; a default rule row holds the part link in x and the item in z.
#pragma once

#include <stdint.h>

#include "files/gamedata/bolt_on.h"

struct GameDataService;
struct UiElement;
struct UiImageRecord;
struct UiMenu;
struct UiTextStyle;

enum : int32_t {
  GEAR_LOAD_LIMIT = 3392,  // the worn load a shop accepts
  GEAR_LIST_CAPACITY = 525,
  GEAR_DEPTH_MAX = 19,
  GEAR_STACK = 20,
  GEAR_ROWS = 6,  // visible rows of a shop page
  GEAR_NO_DELTA = -99999,
  GEAR_NAME_MAX = 1023,  // characters of an item label
};

// Entry flags.
enum : uint32_t {
  GEAR_ENTRY_ITEM = 0x4,
  GEAR_ENTRY_FILLS = 0x10,  // fills its part: the part's default stays off while it is worn
  GEAR_ENTRY_FOLDER = 0x20,
  GEAR_ENTRY_RELINK = 0x1000,  // links applied again after every change
};

// Which link of an entry a collection matches.
enum : int32_t { GEAR_MATCH_PARENT = 0, GEAR_MATCH_PART = 1 };

struct GearList {
  BoltOnSelection* selection;
  uint64_t entries[GEAR_LIST_CAPACITY];  // catalogue indices in display order
  uint64_t count;
  int32_t stack[GEAR_STACK];  // stack[0] = -1 (top level), stack[d] the folder open at depth d
  int32_t depth;
  int32_t category;  // -1 any
  uint8_t buy_mode;
};

// Entry fields.
int32_t gear_entry_id(const BoltOnContent* content, uint64_t index);
int32_t gear_entry_cost(const BoltOnEntry* entry);  // stored value x 10, or the value itself when not above 0
const char* gear_entry_name(const BoltOnEntry* entry);  // null without a name
const char* gear_entry_icon(const BoltOnEntry* entry);

// Pre-order collection over content entries [range.first, +range.count): each entry whose
// chosen link equals `match` is appended and, while the budget is not 0 and the entry is
// not a folder (or `descend`), followed by its own children. Budget -1 is unlimited.
// 0, 22 bad range, 28 output full, 114 recursion deeper than the range, 132 budget INT_MIN.
int gear_tree_collect(const BoltOnContent* content, BoltOnRange range, int32_t match, int32_t budget, int descend,
                      int32_t link, uint64_t* out, uint64_t capacity, uint64_t* count, uint32_t depth);
int gear_group_collect(const BoltOnContent* content, uint32_t group, int32_t match, int32_t budget, int descend,
                       int32_t link, uint64_t* out, uint64_t capacity, uint64_t* count);

// The named items and folders under `parent` that pass the page's test, sorted by order key.
int gear_list_build(const BoltOnSelection* selection, int32_t parent, int buy_mode, int32_t category,
                    uint64_t* out, uint64_t capacity, uint64_t* count);
void gear_list_sort(const BoltOnContent* content, uint64_t* list, int64_t first, int64_t last);

int gear_selection_commit(BoltOnSelection* selection);
int gear_load_total(const BoltOnSelection* selection, int32_t* total);
int gear_selection_set_equipped(BoltOnSelection* selection, int32_t id, int on, int* changed);
int gear_selection_fill_defaults(BoltOnSelection* selection);
int gear_selection_toggle(BoltOnSelection* selection, int32_t id, int* changed);
// The load change of toggling the item; *possible 0 when the change would be refused.
// The selection is always left as it was.
int gear_selection_trial_delta(BoltOnSelection* selection, int32_t id, int32_t* delta, int* possible);
// 0, 22 no such item, 34 cash out of range (nothing written).
int gear_selection_buy(BoltOnSelection* selection, int32_t id, int32_t cash, int deduct, int32_t* out_cash);

// The local player's rider with its career selection and cash: 1, or 0 with *err.
int gear_selection_of_player(GameDataService* service, uint32_t player, int32_t* rider,
                             BoltOnSelection** selection, int32_t* cash, uint32_t* err);
int gear_buy_with_cash(GameDataService* service, uint32_t player, uint32_t rider, int32_t id, int deduct,
                       int32_t* out_cash, uint32_t* err);

int gear_list_init(GearList* list, BoltOnSelection* selection, int buy_mode, int32_t category);
void gear_list_release(GearList* list);
int gear_list_open_folder(GearList* list, int32_t parent);
int gear_list_refresh_parent(GearList* list, int* inside);
int gear_list_query(GearList* list, uint32_t kind, int32_t row, uint32_t* answer);
int gear_list_accept_feedback(const GearList* list, const UiMenu* menu, const int32_t* deltas, int32_t total,
                              uint32_t* answer);
int gear_list_remove_row(GearList* list, uint64_t row, UiMenu* menu, int* removed);

// One visible row: its label and icon. 1, or 0 with *err.
int gear_row_fill(BoltOnSelection* selection, uint64_t index, int buy_mode, int32_t cash, UiElement* label,
                  UiElement* icon, const UiImageRecord* images, uint32_t image_count, const UiTextStyle* font,
                  int32_t* delta, uint32_t* err);
