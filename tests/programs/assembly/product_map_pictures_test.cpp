// The map pictures through the product's tables: the game module's open, step, retire and
// close and the front end's map step over a test archive and a recording draw context.
#include <gtest/gtest.h>

#include "files/file_service_internal.h"
#include "frontend/map/mapgfx.h"
#include "game/loop/game_neighbours.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "tests/support/mapgfx_rig.h"
#include "ui/shell/front_screen_ops.h"

namespace {

TEST(ProductMapPictures, TheInstalledEntriesLoadAPictureAndRetireEveryTexture) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameFrontendOps* f = product_state()->game.neighbours.frontend;
  ASSERT_NE(f, nullptr);
  mgrig::MapRig rig;
  ASSERT_TRUE(rig.started);
  MapGraphics* map = nullptr;
  ASSERT_EQ(0, f->map_graphics_open(f->context, &map, rig.files, rig.draw.d, &rig.names, &rig.priority));
  ASSERT_NE(nullptr, map);
  ASSERT_NE(nullptr, rig.files->archives_head);
  // The picture of entry id 5 is found by its name; the front end's step is the same call.
  uint32_t slot = 0;
  ASSERT_EQ(0, mapgfx_attach_view(map, mgrig::view(0), &slot));
  ASSERT_EQ(0, mapgfx_slot_load(map, mgrig::view(0), 5, slot, 1));
  const FrontScreenOps* screens = front_screen_ops();
  int rc = 0;
  for (int i = 0; i < 100000 && rc == 0 && map->slots[slot].texture < 0; ++i)
    rc = (i & 1) ? f->map_graphics_step(f->context, map) : screens->mapgfx_load_step(screens->context, map);
  ASSERT_EQ(0, rc);
  EXPECT_GE(map->slots[slot].texture, 0);
  EXPECT_STREQ("|lodge.xsh", map->slots[slot].path);
  ASSERT_EQ(0, mapgfx_slot_clear(map, mgrig::view(0), slot));
  ASSERT_EQ(0, mapgfx_detach_view(map, mgrig::view(0), slot));
  ASSERT_EQ(0, f->map_graphics_retire(f->context, &map));
  EXPECT_EQ(nullptr, map);
  EXPECT_EQ(nullptr, rig.files->archives_head);
  EXPECT_EQ(0, f->map_graphics_close(f->context, &map));
  EXPECT_EQ(0, f->map_graphics_step(f->context, nullptr));
}

}  // namespace
