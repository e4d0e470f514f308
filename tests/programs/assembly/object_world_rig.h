// A course world for the product tests that resolve world objects: rows 0 and 1 and the
// shared row, each with four slots of the object pool. The rig owns the tables; the test
// owns the objects it puts there (the slots are cleared before the tables go).
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>

#include <memory>

#include "game/world/course_world.h"
#include "gfx/world/world_slots.h"

// The world object pool of the slot tables (the world's script modules name it too; their
// header clashes with the script doubles some of these tests use).
constexpr uint32_t kObjectWorldPool = 3;

struct ObjectWorld {
  std::unique_ptr<CourseWorld> world{new CourseWorld()};
  WorldSlotTable rows[2] = {};
  WorldSlotTable shared = {};
  WorldSlotTable* row_list[2] = {&rows[0], &rows[1]};
  ObjectWorld() {
    int16_t sizes[WORLD_SLOT_POOLS] = {};
    sizes[kObjectWorldPool] = 4;
    for (WorldSlotTable& t : rows) EXPECT_EQ(world_slot_table_create(&t, sizes), 1);
    EXPECT_EQ(world_slot_table_create(&shared, sizes), 1);
    world->rows = row_list;
    world->row_count = 2;
    world->shared_row = &shared;
  }
  ObjectWorld(const ObjectWorld&) = delete;
  ObjectWorld& operator=(const ObjectWorld&) = delete;
  void put(uint32_t row, uint32_t slot, WorldObject* o) {
    WorldSlotTable* t = row == WORLD_ROW_SHARED ? &shared : &rows[row];
    t->entries[kObjectWorldPool][slot].object = o;
  }
  ~ObjectWorld() {
    for (WorldSlotTable* t : {&rows[0], &rows[1], &shared}) {
      for (int32_t i = 0; i < t->counts[kObjectWorldPool]; ++i) t->entries[kObjectWorldPool][i].object = nullptr;
      EXPECT_EQ(world_slot_table_destroy(t), 1);
    }
  }
};
