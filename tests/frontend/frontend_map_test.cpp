#include <gtest/gtest.h>

#include "files/file_service_internal.h"
#include "frontend/frontend_fill.h"
#include "frontend/map/mapgfx.h"
#include "game/loop/game_neighbours.h"
#include "host/common/status.h"
#include "frontend/map/peakmap_screen.h"
#include "tests/support/mapgfx_rig.h"
#include "tests/support/peakmap_screen_rig.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

using mgrig::MapRig;
using mgrig::view;

TEST(FrontendMapFill, ReplacesTheMapEntriesOnly) {
  GameFrontendOps ops;
  frontend_fill_game_ops(&ops);
  const GameFrontendOps* u = game_neighbours_unbuilt()->frontend;
  EXPECT_NE(u->map_graphics_open, ops.map_graphics_open);
  EXPECT_NE(u->map_graphics_retire, ops.map_graphics_retire);
  EXPECT_NE(u->map_graphics_close, ops.map_graphics_close);
  EXPECT_NE(u->map_graphics_step, ops.map_graphics_step);
  EXPECT_EQ(u->memory_card_release, ops.memory_card_release);
  FrontScreenOps screens;
  frontend_fill_screen_ops(&screens);
  EXPECT_NE(front_screen_ops_unbuilt()->mapgfx_load_step, screens.mapgfx_load_step);
  // With null arguments both step entries report 0, so a caller may step before any map exists.
  EXPECT_EQ(0, screens.mapgfx_load_step(nullptr, nullptr));
  EXPECT_EQ(0, ops.map_graphics_step(nullptr, nullptr));
}

TEST(FrontendMapFill, OpenStepRetireAndClose) {
  GameFrontendOps ops;
  frontend_fill_game_ops(&ops);
  MapRig rig;
  ASSERT_TRUE(rig.started);
  MapGraphics* map = nullptr;
  ASSERT_EQ(0, ops.map_graphics_open(nullptr, &map, rig.files, rig.draw.d, &rig.names, &rig.priority));
  ASSERT_NE(nullptr, map);
  EXPECT_NE(nullptr, map->archive);
  // The slot already holds a map, so a second open is refused, and the existing object stays
  // usable for the steps below.
  EXPECT_EQ(ZARN_EBUSY, ops.map_graphics_open(nullptr, &map, rig.files, rig.draw.d, &rig.names, &rig.priority));
  // Entry id 5's picture is found by its name and loads through the step entry.
  uint32_t slot = 0;
  // A view has to be attached first, because the load goes into the slot that this call hands
  // back.
  ASSERT_EQ(0, mapgfx_attach_view(map, view(0), &slot));
  ASSERT_EQ(0, mapgfx_slot_load(map, view(0), 5, slot, 1));
  int rc = 0;
  // Loading is spread over many steps, and the loaded state alone is not enough: the loop also
  // waits for a texture index of 0 or more. The step limit turns a stalled load into a failed
  // check instead of a hang.
  for (int i = 0; i < 100000 && rc == 0 && (map->slots[slot].state != MAPGFX_LOADED || map->slots[slot].texture < 0);
       ++i)
    rc = ops.map_graphics_step(nullptr, map);
  ASSERT_EQ(0, rc);
  EXPECT_GE(map->slots[slot].texture, 0);
  // The retirement waits for the views; then every texture goes with the object.
  EXPECT_EQ(ZARN_EBUSY, ops.map_graphics_retire(nullptr, &map));
  // Once the slot is cleared and its view detached, the same retire call that was busy succeeds
  // and nulls the caller's pointer.
  ASSERT_EQ(0, mapgfx_slot_clear(map, view(0), slot));
  ASSERT_EQ(0, mapgfx_detach_view(map, view(0), slot));
  ASSERT_EQ(0, ops.map_graphics_retire(nullptr, &map));
  EXPECT_EQ(nullptr, map);
  EXPECT_EQ(nullptr, rig.files->archives_head);
  // Retiring or closing an already empty slot succeeds, so teardown can be repeated.
  EXPECT_EQ(0, ops.map_graphics_retire(nullptr, &map));
  EXPECT_EQ(0, ops.map_graphics_close(nullptr, &map));
  // A fresh object closes at once.
  ASSERT_EQ(0, ops.map_graphics_open(nullptr, &map, rig.files, rig.draw.d, &rig.names, &rig.priority));
  ASSERT_EQ(0, ops.map_graphics_close(nullptr, &map));
  EXPECT_EQ(nullptr, map);
}

TEST(FrontendMapFill, AFailedOpenLeavesTheSlotEmpty) {
  GameFrontendOps ops;
  frontend_fill_game_ops(&ops);
  MapRig rig;
  ASSERT_TRUE(rig.started);
  // Fills the whole name buffer and leaves no terminator, which the open must reject.
  memset(rig.names.texts[0], 'p', sizeof rig.names.texts[0]);
  MapGraphics* map = nullptr;
  EXPECT_EQ(ZARN_EINVAL, ops.map_graphics_open(nullptr, &map, rig.files, rig.draw.d, &rig.names, &rig.priority));
  EXPECT_EQ(nullptr, map);
  // Because the first failure left the pointer null, this call reaches the check for missing names
  // instead of returning busy.
  EXPECT_EQ(ZARN_EINVAL, ops.map_graphics_open(nullptr, &map, rig.files, rig.draw.d, nullptr, &rig.priority));
  EXPECT_EQ(nullptr, map);
}

TEST(FrontendMapFill, TheRulesAndStakesFactoriesAreInstalled) {
  FrontScreenOps ops;
  frontend_fill_screen_ops(&ops);
  for (uint32_t kind : {(uint32_t)FE_SCREEN_MYRULES, (uint32_t)FE_SCREEN_BRAGRIGHTS}) {
    uint32_t err = 0, unbuilt = 0;
    EXPECT_EQ(0, ops.screen_create(ops.context, kind, nullptr, nullptr, nullptr, 0, &err));
    EXPECT_EQ(err, 22u) << kind;  // the factory's own refusal, not the stand-in's
    front_screen_ops_unbuilt()->screen_create(nullptr, kind, nullptr, nullptr, nullptr, 0, &unbuilt);
    EXPECT_EQ(unbuilt, 129u);
    EXPECT_EQ(ops.screen_cast(ops.context, kind, nullptr), nullptr);
  }
  // A zeroed screen with just its identity set is enough for the cast; changing that one field
  // below flips which kind accepts it.
  UiScreen rules = {};
  rules.identity = SCREEN_MYRULES;
  UiScreen* slot = &rules;
  EXPECT_EQ(ops.screen_cast(ops.context, FE_SCREEN_MYRULES, &slot), &rules);
  EXPECT_EQ(ops.screen_cast(ops.context, FE_SCREEN_BRAGRIGHTS, &slot), nullptr);
  rules.identity = SCREEN_BRAGRIGHTS;
  EXPECT_EQ(ops.screen_cast(ops.context, FE_SCREEN_BRAGRIGHTS, &slot), &rules);
}

// The switchboard makes the next screen through the installed table from the map's choice:
// the rules screen for one player, the stakes screen for two.
TEST(FrontendMapScreens, AnEventChosenOnTheMapOpensItsRulesOrStakes) {
  for (uint8_t mode : {0, 2}) {
    // A new rig for each mode, so no screen or choice carries over; the fill function passed in
    // supplies the table under test.
    pmrig::Rig rig(frontend_fill_screen_ops);
    rig.setup.mode = mode;
    rig.session.players[1].port = 1;
    rig.mode->keep_view = 1;
    rig.mode->map_view = 2;
    const FrontScreenOps* ops = front_screen_ops();
    UiScreen** slot = &rig.p->screens[FE_SCREEN_PEAKMAP];
    const int32_t args[1] = {0};
    uint32_t err = 0;
    ASSERT_EQ(1, ops->screen_create(ops->context, FE_SCREEN_PEAKMAP, slot, rig.p, args, 1, &err)) << err;
    UiScreen* map = ops->screen_cast(ops->context, FE_SCREEN_PEAKMAP, slot);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(0, ui_screen_open_next(&rig.manager, map));
    // Lets the map finish opening before the press below.
    rig.frames(4);
    ASSERT_EQ(rig.manager.error, 0u) << (int)mode;
    // Opens the event by hand, so the choice does not depend on earlier progress. The flag lives
    // in the map screen's own view, so the screen must exist first.
    peakmap_screen_of(map)->view.flags.event_open[0][0][0] = 1;
    rig.press(uiwidget::BTN_NEXT);
    rig.frames(6);
    ASSERT_EQ(rig.manager.error, 0u) << (int)mode;
    EXPECT_EQ(rig.p->screens[FE_SCREEN_PEAKMAP], nullptr);  // the map left and was freed
    const uint32_t kind = mode == 2 ? FE_SCREEN_BRAGRIGHTS : FE_SCREEN_MYRULES;
    UiScreen* next = rig.p->screens[kind];
    ASSERT_NE(next, nullptr) << (int)mode;
    EXPECT_EQ(next->identity, mode == 2 ? (uint32_t)SCREEN_BRAGRIGHTS : (uint32_t)SCREEN_MYRULES);
    // Running, not merely created: the six frames covered the map's exit and the new screen's
    // opening.
    EXPECT_EQ(ui_screen_phase(next), SCREEN_PHASE_RUNNING);
    EXPECT_EQ(rig.mode->event_chosen, 1);
  }
}

}  // namespace
