#include "game/world/course_world_objects.h"

#include "game/actors/world_object.h"
#include "game/world/course_world.h"
#include "game/world/script_modules.h"
#include "gfx/world/world_slots.h"
#include "host/common/status.h"

namespace {

// The slot of the object in a row's object pool, -1 when it is not there.
int32_t slot_in(WorldSlotTable* table, const WorldObject* object) {
  if (!table || !table->entries[WORLD_POOL_OBJECTS]) return -1;
  for (int32_t i = 0; i < table->counts[WORLD_POOL_OBJECTS]; ++i)
    if (table->entries[WORLD_POOL_OBJECTS][i].object == object) return i;
  return -1;
}

}  // namespace

WorldObject* course_world_object_get(CourseWorld* world, uint32_t handle) {
  WorldSlotTable* table = course_world_row(world, handle & 0xFFu);
  if (!table) return nullptr;
  const uint32_t index = handle >> 8;
  if (table->counts[WORLD_POOL_OBJECTS] <= 0 || index >= (uint32_t)table->counts[WORLD_POOL_OBJECTS]) return nullptr;
  const WorldSlotEntry* entry = world_slot_entry(table, WORLD_POOL_OBJECTS, index);
  return entry ? static_cast<WorldObject*>(entry->object) : nullptr;
}

int course_world_object_handle(CourseWorld* world, const WorldObject* object, uint32_t* handle) {
  if (handle) *handle = 0xFFFFFFFFu;
  if (!world || !object || !handle) return ZARN_EINVAL;
  // Handles are asked for again and again for the same objects: the slot found last (the
  // actors' identity keeps the same words) is tried before the search.
  const uint32_t hint = object->identity_hint;
  if (course_world_object_get(world, hint) == object) {
    *handle = hint;
    return ZARN_OK;
  }
  const uint64_t limit = WORLD_ROW_SHARED;
  const uint64_t rows = world->rows ? (world->row_count < limit ? world->row_count : limit) : 0;
  for (uint32_t row = 0; row < rows; ++row) {
    const int32_t slot = slot_in(world->rows[row], object);
    if (slot >= 0) {
      *handle = object->identity_hint = world_slot_word((uint32_t)slot, row);
      return ZARN_OK;
    }
  }
  const int32_t slot = slot_in(world->shared_row, object);
  if (slot < 0) return ZARN_ENODATA;
  *handle = object->identity_hint = world_slot_word((uint32_t)slot, WORLD_ROW_SHARED);
  return ZARN_OK;
}
