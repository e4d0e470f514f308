/*
 * Searches the whole table before writing, because a matching entry may sit behind an earlier
 * empty slot.
 */
#include "game/loop/cleanup_table.h"

#include "host/common/status.h"

int cleanup_table_add(CleanupTable* table, CleanupFn function, void* data, int* added) {
  if (added) *added = 0;
  if (!table || !function || !added) return ZARN_EINVAL;
  CleanupSlot* empty = nullptr;
  for (CleanupSlot& slot : table->slots) {
    if (slot.callback == function) {
      if (slot.data != data) return ZARN_EBUSY;
      *added = 1;
      return 0;
    }
    if (!slot.callback && !empty) empty = &slot;
  }
  // With a full table, *added staying 0 is the caller's one sign.
  if (!empty) return 0;
  empty->callback = function;
  empty->data = data;
  *added = 1;
  return 0;
}
