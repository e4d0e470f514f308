/*
 * Gives read access to the gameplay's object table, clearing the outputs before any check so that
 * a failed call leaves no stale values in them.
 */
#include "game/loop/gameplay_objects.h"

#include "host/common/status.h"

// The tag is cut to its low byte: a stored 0x1A5 comes out as 0xA5.
int gameplay_objects_view(const GameplayObjectTable* t, uint32_t* tag, uint32_t* count) {
  if (tag != nullptr) *tag = 0;
  if (count != nullptr) *count = 0;
  if (t == nullptr || tag == nullptr || count == nullptr) return ZARN_EINVAL;
  if (t->count != 0 && t->entries == nullptr) return ZARN_ENODATA;
  *tag = t->tag & 0xFFu;
  *count = t->count;
  return ZARN_OK;
}

int gameplay_object_entry(const GameplayObjectTable* t, uint32_t slot, WorldObject** object, uint32_t* in_use) {
  if (object != nullptr) *object = nullptr;
  if (in_use != nullptr) *in_use = 0;
  if (t == nullptr || object == nullptr || in_use == nullptr) return ZARN_EINVAL;
  // The slot is tested before the array, so an empty table answers 34 for any slot, whether or not
  // it has an array.
  if (slot >= t->count) return ZARN_ERANGE;
  if (t->entries == nullptr) return ZARN_ENODATA;
  *object = t->entries[slot].object;
  *in_use = t->entries[slot].in_use;
  return ZARN_OK;
}
