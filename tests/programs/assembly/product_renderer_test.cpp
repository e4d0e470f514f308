// The renderer entries the product gives the gameplay module: a module whose frame fails
// with the host's orderly stop marks its renderer lost only when the renderer's own failure
// record is that stop; the render time is the wake the scene recorded for its last
// deferred frame.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "scene/effects/scene_state.h"
#include "scene/rider/rider_pose_sample.h"
#include "tests/support/draw_rig.h"

namespace {

// Walks the views that product_table_views reports and returns the product pointer of the one
// whose table string matches. A name that is absent gives null, so both tests assert on the result
// before calling through it.
const GameplayModuleNeighbours* product_gameplay_module_table() {
  const ProductTableView* views = nullptr;
  const uint32_t count = product_table_views(&views);
  for (uint32_t i = 0; i < count; i++)
    if (strcmp(views[i].table, "GameplayModuleNeighbours") == 0)
      return (const GameplayModuleNeighbours*)views[i].product;
  return nullptr;
}

TEST(ProductRenderer, AFrameStoppedWithTheHostMarksTheRendererLost) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayModuleNeighbours* table = product_gameplay_module_table();
  ASSERT_NE(table, nullptr);
  // Each later row changes one input of the first: the latched code, the draw error or the frame
  // error. In each of them lost falls to 0, so the mark needs all three together.
  struct Case {
    const char* name;
    uint32_t code;  // the batcher's latched host failure, 0 none
    int frame_error;
    int draw_error;
    uint32_t lost;
  } cases[] = {{"the host's stop", TITLE_STOPPED, ZARN_ECANCELED, ZARN_ECANCELED, 1},
               {"the host refused", TITLE_REFUSED, ZARN_ECANCELED, ZARN_ECANCELED, 0},
               {"no host failure", 0, ZARN_ECANCELED, ZARN_ECANCELED, 0},
               {"the draw did not stop", TITLE_STOPPED, ZARN_ECANCELED, 0, 0},
               {"another frame error", TITLE_STOPPED, ZARN_EIO, ZARN_ECANCELED, 0}};
  for (const Case& c : cases) {
    // A new rig for each row keeps a failure latched by one row out of the next; the row with code
    // 0 depends on that.
    DrawRig rig;
    ASSERT_NE(rig.d, nullptr);
    if (c.code != 0) {
      TitleStatus s = {};
      s.code = c.code;
      graphics_batcher_latch_failure(rig.batcher, &s, nullptr);
    }
    // Zeroed memory starts renderer_lost at 0, so a 1 after the latch can only come from the call.
    GameplayModule* m = (GameplayModule*)calloc(1, sizeof(GameplayModule));
    ModuleLinks* links = (ModuleLinks*)calloc(1, sizeof(ModuleLinks));
    ASSERT_NE(m, nullptr);
    ASSERT_NE(links, nullptr);
    links->services.draw_context = rig.d;
    m->links = links;
    m->neighbours = table;
    m->draw_error = c.draw_error;
    // The frame error comes back unchanged in each row, whether or not the renderer is marked
    // lost.
    EXPECT_EQ(gameplay_frame_error_latch(m, c.frame_error), c.frame_error) << c.name;
    EXPECT_EQ(m->renderer_lost, c.lost) << c.name;
    free(links);
    free(m);
  }
  // The outputs start at 1 so that the zero sum shows the refused call cleared them.
  uint64_t at = 1, row = 1;
  uint32_t stable = 1;
  EXPECT_EQ(table->render_time(table->context, nullptr, &at, &row, &stable), ZARN_EINVAL);
  EXPECT_EQ(at + row + stable, 0u);
}

TEST(ProductRenderer, TheRenderTimeIsTheScenesWakeWhileTheSessionKeepsItsEpochAndClock) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameplayModuleNeighbours* table = product_gameplay_module_table();
  ASSERT_NE(table, nullptr);
  GameplayModule* m = (GameplayModule*)calloc(1, sizeof(GameplayModule));
  ASSERT_NE(m, nullptr);
  // Frees the scene state before the module that contains it, also when an ASSERT returns early.
  struct Guard {
    GameplayModule* m;
    ~Guard() {
      scene_state_free(&m->context);
      free(m);
    }
  } guard{m};
  uint64_t at = 1, row = 1;
  uint32_t stable = 1;
  EXPECT_EQ(table->render_time(table->context, m, &at, &row, &stable), ZARN_ENODATA);  // no scene record yet
  ASSERT_EQ(scene_state_make(&m->context), 0);
  static const int token = 0;
  RaceSession* s = &m->context.session;
  // The token's address, the step count 3 and the clock start 100 reappear in the wake record
  // below; this agreement makes the wake count as stable.
  s->physics.step_token = &token;
  s->physics.step_count = 3;
  s->staging.clock.started = 1;
  s->staging.clock.start = 100;
  SceneWakeRecord* w = scene_wake_record_of(&m->context);
  ASSERT_NE(w, nullptr);
  *w = SceneWakeRecord{&token, 3, 41, 100, 123456789, 144};
  ASSERT_EQ(table->render_time(table->context, m, &at, &row, &stable), 0);
  EXPECT_EQ(at, 123456789u);
  EXPECT_EQ(row, 41u);
  EXPECT_EQ(stable, 1u);
  s->physics.step_count = 4;  // a new epoch: the wake belongs to the old one
  // A stale wake is still a successful read: only stable drops to 0, so the return code alone does
  // not reveal it.
  ASSERT_EQ(table->render_time(table->context, m, &at, &row, &stable), 0);
  EXPECT_EQ(stable, 0u);
}

}  // namespace
