// Outside catalogue and selection bytes through the equipment shop's gear lists. The first
// byte picks the group, the next two give the length of a bolt-on catalogue image read by
// the catalogue reader; the rest are operations of three bytes (kind, then a signed 16-bit
// id or value): slot flags set from save bytes, list builds, toggles, trials and buys.
// A trial must leave every slot word as it was, a refused change too, and no list passes
// its capacity.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "files/gamedata/bolt_on.h"
#include "frontend/shops/gear_list.h"

namespace {

struct Slots {
  SelectionSlot s[BOLT_ON_SELECTION_SLOTS];
};

void run(BoltOnSelection* selection, const uint8_t* ops, size_t size) {
  int32_t cash = 100000;
  GearList list;
  const bool listed = gear_list_init(&list, selection, 0, -1) == 0;
  for (size_t at = 0; at + 3 <= size; at += 3) {
    const uint8_t kind = ops[at];
    const int32_t value = (int16_t)(ops[at + 1] | ops[at + 2] << 8);
    Slots before;
    memcpy(before.s, selection->slots, sizeof before.s);
    switch (kind % 6) {
      case 0:
        // A saved flag word for slot (value & 0x3FF) % used.
        if (selection->used) selection->slots[(uint32_t)(value & 0x3FF) % selection->used].flags = (uint16_t)(value >> 2);
        break;
      case 1: {
        uint64_t out[GEAR_LIST_CAPACITY];
        uint64_t n = 0;
        const int rc = gear_list_build(selection, value, kind & 0x40, (int8_t)(kind >> 3), out, GEAR_LIST_CAPACITY, &n);
        if (n > GEAR_LIST_CAPACITY || (rc != 0 && n != 0)) abort();
        if (memcmp(before.s, selection->slots, sizeof before.s) != 0) abort();
        break;
      }
      case 2: {
        int changed = 0;
        if (gear_selection_toggle(selection, value, &changed) != 0 &&
            memcmp(before.s, selection->slots, sizeof before.s) != 0)
          abort();
        break;
      }
      case 3: {
        int32_t delta = 0;
        int possible = 0;
        gear_selection_trial_delta(selection, value, &delta, &possible);
        if (memcmp(before.s, selection->slots, sizeof before.s) != 0) abort();
        break;
      }
      case 4: {
        int32_t left = 0;
        if (gear_selection_buy(selection, value, cash, 1, &left) == 0)
          cash = left;
        else if (memcmp(before.s, selection->slots, sizeof before.s) != 0)
          abort();
        break;
      }
      default:
        if (listed) {
          int inside = 0;
          list.depth = (value & 0xFF) % GEAR_STACK;
          if (gear_list_refresh_parent(&list, &inside) == 0 && list.count > GEAR_LIST_CAPACITY) abort();
          list.depth = 0;
        }
        break;
    }
  }
  if (listed) gear_list_release(&list);
  if (selection->catalogue->gear_lists != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint32_t group = data[0] % BOLT_ON_GROUPS;
  size_t length = (size_t)(data[1] | data[2] << 8);
  if (length > size - 3) length = size - 3;
  BoltOnCatalogue catalogue = {};
  if (bolt_on_catalogue_parse(&catalogue, data + 3, length) == GAMEDATA_OK) {
    BoltOnSelection selection = {};
    if (bolt_on_selection_build(&selection, &catalogue, group) == GAMEDATA_OK)
      run(&selection, data + 3 + length, size - 3 - length);
    bolt_on_selection_release(&selection);
  }
  bolt_on_catalogue_free(&catalogue, nullptr);
  return 0;
}
