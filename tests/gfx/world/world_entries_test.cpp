/*
 * Runs the graphics module's entries for the actor and game modules against a real octree and real
 * light tables. RealWorld installs the actor entries for the length of a test; world objects then
 * reach the tree and the lights through that table, and the test calls the same entries directly.
 * The game entries are filled into a table of their own and checked for loading state and
 * unloading.
 */
#include "gfx/world/world_entries.h"

#include <gtest/gtest.h>
#include <string.h>

#include "game/actors/actor_neighbours.h"
#include "game/actors/world_object.h"
#include "game/loop/game_neighbours.h"
#include "gfx/world/light_table.h"
#include "gfx/world/world_octree.h"
#include "host/common/bytes.h"
#include "tests/support/actor_doubles.h"
#include "tests/support/world_files.h"

namespace {

// Starts from the unbuilt table so that entries the graphics module does not fill keep a defined
// value. The destructor puts the previous table back, so a later test does not run with this one.
struct RealWorld {
  ActorNeighbourOps ops;
  const ActorNeighbourOps* before;
  WorldOctree tree;
  WorldLightTable lights{};
  RealWorld() {
    ops = *actor_neighbours_unbuilt();
    gfx_world_fill_actor_neighbours(&ops);
    before = actor_neighbours_install(&ops);
    world_octree_init(&tree);
    const std::vector<uint8_t> f = light_file_write({"a", "b"}, {light_record_pattern(1), light_record_pattern(2)});
    EXPECT_EQ(world_light_table_parse(&lights, f.data(), f.size()), 1);
  }
  ~RealWorld() {
    actor_neighbours_install(before);
    world_octree_destroy(&tree);
    world_light_table_free(&lights);
  }
};

TEST(WorldEntries, AWorldObjectLivesInTheRealOctreeWithItsLight) {
  RealWorld w;
  WorldModel model{};
  WorldBindingRecord binding{0x00050000u};
  WorldObjectWorld world{&w.tree, &w.lights, 0};
  WorldObject* o = world_object_create();
  ASSERT_NE(o, nullptr);
  std::vector<uint8_t> r = placement_record(5000, -6000, 70, 0);
  store_le32(r.data() + 0x0C, 9);  // past the table: the last light
  ASSERT_EQ(world_object_init(o, r.data(), (uint32_t)r.size(), &model, &binding, &w.lights, &world), 1);
  EXPECT_EQ(o->lit.lighting, &w.lights.records[1]);
  EXPECT_EQ(w.tree.counts[0], 1u);
  OctreeCell c{};
  ASSERT_EQ(world_octree_box_cell(o->bounds, &c), 1);
  EXPECT_NE(w.tree.roots[2].node, nullptr);  // negative y
  // The actors' move through the entry, then the object's destroy takes it out.
  const ActorNeighbourOps* ops = actor_neighbours();
  float moved[8];
  memcpy(moved, o->bounds, sizeof moved);
  // A box is its low corner followed by its high corner, four floats each, so x has to move in
  // elements 0 and 4 alike.
  moved[0] += 40000, moved[4] += 40000;
  // Preset to true so that the check below proves the move wrote false.
  bool dropped = true;
  ASSERT_TRUE(ops->octree_move(ops->context, &w.tree, o, 0, o->bounds, moved, &dropped));
  EXPECT_FALSE(dropped);
  // The tree now files the object under the moved box, so removing it with the old one finds
  // nothing. For the same reason o->bounds is updated before the destroy.
  EXPECT_FALSE(ops->octree_remove(ops->context, &w.tree, o, 0, o->bounds));
  memcpy(o->bounds, moved, sizeof moved);
  WorldObject* slot = o;
  EXPECT_EQ(world_object_destroy(&slot, &world), 1);
  EXPECT_EQ(w.tree.counts[0], 0u);
  EXPECT_EQ(w.tree.nodes, 0u);
  // No table, or none loaded: no light, and the object is refused.
  EXPECT_EQ(ops->light_lookup(ops->context, nullptr, 0), nullptr);
  WorldLightTable empty{};
  EXPECT_EQ(ops->light_lookup(ops->context, &empty, 0), nullptr);
}

TEST(WorldEntries, ListsOtherThanObjectsUseTheEntryAsItsLink) {
  RealWorld w;
  // The link is the first member, so the entry's address is also its link's address. Insert is
  // given the one and the query returns the other.
  struct Entry {
    OctreeLink link;
    uint32_t word;
  } e{{}, 3};
  const float box[8] = {1, 1, 1, 1, 2, 2, 2, 1};
  const ActorNeighbourOps* ops = actor_neighbours();
  ASSERT_TRUE(ops->octree_insert(ops->context, &w.tree, &e, 2, box));
  OctreeLink* found[4];
  OctreeResult res{found, 0, 4};
  ASSERT_EQ(world_octree_query(&res, &w.tree, box), 0);
  ASSERT_EQ(res.count, 1u);
  EXPECT_EQ((void*)found[0], (void*)&e);
  EXPECT_TRUE(ops->octree_remove(ops->context, &w.tree, &e, 2, box));
  EXPECT_FALSE(ops->octree_insert(ops->context, &w.tree, &e, 3, box));
}

TEST(WorldEntries, TheGameModuleSeesTheLightsLoadedAndUnloadsThem) {
  GameGraphicsOps g{};
  gfx_world_fill_game_graphics(&g);
  WorldLights l{};
  EXPECT_EQ(g.world_lights_loaded(g.context, &l), 0);
  const std::vector<uint8_t> f = light_file_write({"a"}, {light_record_pattern(1)});
  ASSERT_EQ(world_light_table_parse(&l.table, f.data(), f.size()), 1);
  EXPECT_EQ(g.world_lights_loaded(g.context, &l), 1);
  // With one user left, unload returns 16 and keeps the table. Once the count is zero the same
  // call succeeds and the lights are gone.
  l.users = 1;
  EXPECT_EQ(g.world_lights_unload(g.context, &l), 16);
  EXPECT_EQ(g.world_lights_loaded(g.context, &l), 1);
  l.users = 0;
  EXPECT_EQ(g.world_lights_unload(g.context, &l), 0);
  EXPECT_EQ(g.world_lights_loaded(g.context, &l), 0);
  EXPECT_EQ(g.world_lights_unload(g.context, nullptr), 22);
}

}  // namespace
