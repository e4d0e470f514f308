/*
 * Checks that the map textures stage of the gameplay module reaches the frontend's map step
 * through the registered game module. A logging step takes the place of the rig's own, so the test
 * sees the call count, the map passed and the answer handed back.
 */
#include <gtest/gtest.h>

#include <memory>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "game/loop/gameplay_module_neighbours.h"
#include "host/common/status.h"
#include "tests/game/loop/module_rig.h"

namespace {

struct StepLog {
  int calls = 0;
  MapGraphics* map = nullptr;
  int answer = 0;
};

// Matches the frontend table's map_graphics_step; the table's context comes in as the first
// argument.
int logged_step(void* c, MapGraphics* map) {
  StepLog* log = static_cast<StepLog*>(c);
  ++log->calls;
  log->map = map;
  return log->answer;
}

TEST(GameplayMapStage, StepsTheModulesMapPicturesInsteadOfAnswering129) {
  ModuleRig r;
  GameModule* m = r.module.get();
  ASSERT_EQ(game_module_create(m, &r.links, r.bridge.get(), r.launch.get(), &r.services.context), 0);
  // The stage call below gets no game module, so it has to find this one by its registration.
  ASSERT_EQ(game_module_register(m), 0);
  StepLog log;
  // The other frontend doubles expect a ModuleRig as context, so none of them that uses it may run
  // after this.
  r.frontend.context = &log;
  r.frontend.map_graphics_step = logged_step;
  ASSERT_TRUE(gameplay_stage_built(GAMEPLAY_STAGE_MAP_TEXTURES));
  auto gameplay = std::make_unique<GameplayModule>();
  const GameplayModuleNeighbours* n = gameplay_module_neighbours_unbuilt();
  int32_t flag = 0;
  // Without map graphics there is nothing to step.
  EXPECT_EQ(0, n->stage_run(nullptr, gameplay.get(), GAMEPLAY_STAGE_MAP_TEXTURES, &flag));
  EXPECT_EQ(0, log.calls);
  // A made-up address that is compared and passed on but not read through.
  MapGraphics* map = reinterpret_cast<MapGraphics*>(static_cast<uintptr_t>(0x3A90));
  m->map = map;
  EXPECT_EQ(0, n->stage_run(nullptr, gameplay.get(), GAMEPLAY_STAGE_MAP_TEXTURES, &flag));
  EXPECT_EQ(1, log.calls);
  EXPECT_EQ(map, log.map);
  log.answer = ZARN_EBUSY;
  EXPECT_EQ(ZARN_EBUSY, n->stage_run(nullptr, gameplay.get(), GAMEPLAY_STAGE_MAP_TEXTURES, &flag));
  // The made-up map is taken out before the module is unregistered.
  m->map = nullptr;
  EXPECT_EQ(game_module_unregister(m), 0);
}

}  // namespace
