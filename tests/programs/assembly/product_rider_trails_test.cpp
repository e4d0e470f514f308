// The rider effects' race resources as the product installs them: the module's surface
// effect table from the template, the gameplay's clone in its holder and its free, and the
// player world's link to the holder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "game/course/course_ops.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_probes.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_holder.h"
#include "programs/assembly/product_assembly.h"
#include "scene/rider/rider_effect_resources.h"

namespace {

// Reaches the product's installed operation tables and checks what their entries do to real
// records. Each test installs the assembly first, since the tables it reads are the installed
// ones, then builds zeroed records by hand, calls through a table and compares the fields left
// behind. The lookup here compares table names by content and yields null when no view matches,
// which the first test asserts before using the result. Refusals are checked beside successes, and
// after a refused surface open the holder pointer must be unchanged.
const GameSceneOps* installed_scene() {
  const ProductTableView* views = nullptr;
  uint32_t n = product_table_views(&views);
  for (uint32_t i = 0; i < n; ++i)
    if (std::string(views[i].table) == "GameSceneOps") return static_cast<const GameSceneOps*>(views[i].product);
  return nullptr;
}

TEST(ProductRiderTrails, TheModulesTableIsTheTemplateAndEachGameplayClonesIt) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameSceneOps* scene = installed_scene();
  ASSERT_NE(scene, nullptr);
  GameModule* module = static_cast<GameModule*>(calloc(1, sizeof(GameModule)));
  GameplayContext* g = static_cast<GameplayContext*>(calloc(1, sizeof(GameplayContext)));
  ASSERT_TRUE(module && g);
  // The 0x5A fill means the later match with the template can come only from the init call, not
  // from bytes that were there already.
  memset(module->effect_table, 0x5A, sizeof module->effect_table);
  scene->effect_table_init(scene->context, module->effect_table, sizeof module->effect_table);
  EXPECT_EQ(memcmp(module->effect_table, kSurfaceEffectTemplate, sizeof module->effect_table), 0);
  module->effect_table[100] = 9;  // the clone copies the module's table, not the template
  g->module = module;
  const CourseOps* course = course_ops();
  ASSERT_EQ(course->surface_set_open(course->context, g), 0);
  void** holder = static_cast<void**>(g->course_slots.surfaces);
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(*holder, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(*holder)[100], 9);
  EXPECT_EQ(course->surface_set_open(course->context, g), 16) << "a copy exists";
  EXPECT_EQ(g->course_slots.surfaces, holder);
  const GameplayServiceOps* services = gameplay_service_ops();
  ASSERT_EQ(services->surfaces_destroy(services->context, g, holder), 0);
  // Destroying frees the copy and empties the holder, but the holder block itself stays allocated,
  // so the test frees it and clears the slot before trying another open.
  EXPECT_EQ(*holder, nullptr);
  free(holder);
  g->course_slots.surfaces = nullptr;
  // An int's address is enough here: a non-null parked pointer alone makes the open refuse, even
  // with the surfaces slot empty.
  int parked = 0;
  g->course_slots.parked_surfaces = &parked;
  EXPECT_EQ(course->surface_set_open(course->context, g), 16) << "one is still being retired";
  EXPECT_EQ(g->course_slots.surfaces, nullptr);
  g->course_slots.parked_surfaces = nullptr;
  g->module = nullptr;
  EXPECT_EQ(course->surface_set_open(course->context, g), 22);
  free(g);
  free(module);
}

TEST(ProductRiderTrails, ThePlayerWorldCountsAsTheHoldersPlayer) {
  ASSERT_EQ(product_assembly_install(), 0);
  const CourseOps* course = course_ops();
  WorldHolder* h = static_cast<WorldHolder*>(calloc(1, sizeof(WorldHolder)));
  ASSERT_NE(h, nullptr);
  h->open = 1;
  PlayerWorld w = {};
  ASSERT_EQ(course->player_world_link(course->context, &w, h), 0);
  EXPECT_EQ(w.holder, h);
  EXPECT_NE(w.cache.entries, nullptr);
  EXPECT_EQ(h->player, 1u);
  // The world is still linked, so a second link is refused; the unlink below must then bring the
  // player count from 1 back to 0.
  EXPECT_EQ(course->player_world_link(course->context, &w, h), 22);
  ASSERT_EQ(course->player_world_unlink(course->context, &w), 0);
  EXPECT_EQ(h->player, 0u);
  EXPECT_EQ(w.cache.entries, nullptr);
  h->closing = 1;
  EXPECT_EQ(course->player_world_link(course->context, &w, h), 22);
  free(h);
}

}  // namespace

#include "game/rider/model/rider_effects.h"
#include "game/rider/model/rider_scene.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/render_state.h"

namespace {

// The spark record's reset takes its states from the installed material: drawn added onto
// the scene in the effect pass, with the draw context's spark texture.
TEST(ProductRiderTrails, TheSparkResetTakesTheInstalledMaterial) {
  ASSERT_EQ(product_assembly_install(), 0);
  ASSERT_NE(rider_scene_ops()->spark_material, rider_scene_ops_unbuilt()->spark_material);
  std::unique_ptr<DrawContext> d(new DrawContext());
  int32_t table[EFFECT_TEXTURE_TABLE_SIZE / 4] = {};
  // With -1 everywhere except entry 22, reading 0x2A back proves which entry the reset took.
  for (int32_t& t : table) t = -1;
  table[22] = 0x2A;
  d->effect_textures = reinterpret_cast<int8_t*>(table);
  SparkRecord rec = {};
  RiderVisualSettings settings = {};
  ASSERT_EQ(rider_spark_reset(&rec, &settings, d.get()), 0);
  EXPECT_EQ(rec.points_state.textures[0], 0x2A);
  // The preset sits in bits 2 to 6 of the blend word, so the shift and the 31 mask isolate it from
  // the depth-write bit at 17.
  EXPECT_EQ((rec.points_state.blend >> 2) & 31u, 7u) << "the effects' additive preset";
  EXPECT_EQ(rec.points_state.blend & (1u << 17), 1u << 17) << "no depth write";
  EXPECT_EQ(rec.points_state.control >> 26, 7u);
  // Points and sprites must leave the reset with byte-identical states, so the checks above cover
  // both.
  EXPECT_EQ(memcmp(&rec.points_state, &rec.sprites_state, sizeof rec.points_state), 0);
  EXPECT_EQ(rec.material[0], 1.0f);
  EXPECT_EQ(rec.material[7], 1.0f);
}

}  // namespace
