// The lodge's screens through the product's installed screen table and the real
// switchboard: the lodge comes back after the rider details and the profile screen, leads
// to the attribute shop and the rider details, and its career-continue step runs the
// switchboard's career event start into the game data.
#include <gtest/gtest.h>

#include "frontend/lodge/lodge.h"
#include "frontend/lodge/lodge_rooms.h"
#include "frontend/menus/fe_outfits.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "tests/support/lodge_rig.h"
#include "tests/support/lodge_rooms_rig.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/shell/screen_switchboard.h"

namespace {

struct ProductLodgeRig : lodgerig::Rig {
  uint8_t play_requested = 0;
  UiScreen* made[4] = {};
  ProductLodgeRig() {
    module->host = &data.context;
    ctx.play_requested_link = &play_requested;
    ctx.career_mode = 1;
  }
  ~ProductLodgeRig() {
    if (p->lodge) p->lodge->destroy(p->lodge->destroy_data, p->lodge);
  }
};

TEST(ProductLodge, TheSwitchboardMakesTheLodgeScreensAndTheCareerGoesOn) {
  ASSERT_EQ(product_assembly_install(), 0);
  ProductLodgeRig rig;
  ASSERT_TRUE(rig.started);
  // Back from the rider details: the lodge, made by the product's table.
  UiScreen from;
  ui_screen_init(&from, &rig.manager);
  from.identity = SCREEN_CAREERDETAILS;
  UiScreen* next = nullptr;
  uint32_t err = 0;
  ASSERT_EQ(1, fe_navigate(rig.p, &from, 0, &next, &err)) << err;
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(next, rig.p->lodge);
  EXPECT_EQ((uint32_t)SCREEN_LODGE, next->identity);
  EXPECT_EQ(lodge_handlers(), next->handlers);
  const FrontScreenOps* ops = front_screen_ops();
  EXPECT_EQ(next, ops->screen_cast(ops->context, FE_SCREEN_LODGE, &rig.p->lodge));
  // Its choices lead to the attribute shop and the rider details, which leads on to the
  // statistics.
  const struct {
    UiScreen* screen;
    uint32_t code, kind, identity;
    const ScreenHandlerTable* handlers;
  } steps[] = {{next, 3, FE_SCREEN_BUYATTRIBUTES, SCREEN_BUYATTRIBUTES, buyattribs_handlers()},
               {next, 4, FE_SCREEN_CAREERDETAILS, SCREEN_CAREERDETAILS, riderdetails_handlers()}};
  for (const auto& s : steps) {
    UiScreen* made = nullptr;
    ASSERT_EQ(1, fe_create_screen(rig.p, s.screen, s.code, &made, &err)) << s.code << " " << err;
    ASSERT_NE(nullptr, made) << s.code;
    EXPECT_EQ(s.identity, made->identity);
    EXPECT_EQ(s.handlers, made->handlers);
    EXPECT_EQ(made, ops->screen_cast(ops->context, s.kind, &rig.p->screens[s.kind]));
  }
  UiScreen* stats = nullptr;
  ASSERT_EQ(1, fe_create_screen(rig.p, rig.p->screens[FE_SCREEN_CAREERDETAILS], 13, &stats, &err)) << err;
  ASSERT_NE(nullptr, stats);
  EXPECT_EQ(carstats_handlers(), stats->handlers);
  EXPECT_EQ(nullptr, ops->screen_cast(ops->context, FE_SCREEN_LODGE, &rig.p->screens[FE_SCREEN_CAREERSTATS]));
  // Leaving for the career's next event: the continue steps run into the game data, up to
  // the race start, which needs the launch this rig has not.
  LodgeScreen* lodge = reinterpret_cast<LodgeScreen*>(next);
  ASSERT_TRUE(rig.activate(next));
  lodge->leaving = 1;
  EXPECT_EQ(0, lodge_accept(lodge, 0, &err));
  EXPECT_EQ(22u, err);
  EXPECT_EQ(5u, lodge->continue_step);
  EXPECT_EQ(1, rig.play_requested);
}

// After a career event the front end's start opens the lodge as its first screen.
TEST(ProductLodge, TheFrontEndsStartOpensTheLodgeAfterACareerEvent) {
  ASSERT_EQ(product_assembly_install(), 0);
  ProductLodgeRig rig;
  ASSERT_TRUE(rig.started);
  // The start's earlier stages need these links only to be there.
  int32_t priority = 10;
  int token = 0;
  rig.services.texts = &rig.texts;
  rig.services.file_service = reinterpret_cast<FileService*>(&token);
  rig.services.read_priority = &priority;
  rig.services.draw_context = rig.text.d();
  rig.ctx.scene = reinterpret_cast<const ShellSceneRecord*>(&token);
  rig.ctx.ui_data = &token;
  rig.ctx.career_mode = 0;
  rig.ctx.next_screen = SHELL_NEXT_SCREEN_LODGE;
  rig.p->start_stage = 6;
  ASSERT_EQ(0, fe_process_start(&rig.p->header));
  ASSERT_NE(nullptr, rig.p->lodge);
  EXPECT_EQ((uint32_t)SCREEN_LODGE, rig.p->lodge->identity);
  EXPECT_EQ(lodge_handlers(), rig.p->lodge->handlers);
  EXPECT_EQ(rig.p->lodge, rig.manager.stack_first);
  EXPECT_EQ(1, rig.ctx.career_mode);
  EXPECT_EQ((uint32_t)SHELL_NEXT_SCREEN_TITLE, rig.ctx.next_screen);
  ui_close_all(&rig.manager);
  ui_screen_unlink(rig.p->lodge);
}

}  // namespace

// The career rider details reach the menus' outfit screen.
TEST(ProductLodge, TheRiderDetailsOutfitScreenIsTheMenusOne) {
  ASSERT_EQ(product_assembly_install(), 0);
  const LodgeOutfitOps* ops = lodge_outfit_ops();
  ASSERT_NE(ops, lodge_outfit_ops_unbuilt());
  EXPECT_EQ(ops->create, &cheatchar_create);
  EXPECT_EQ(ops->destroy, &cheatchar_destroy);
  int32_t chosen = -1, outfit = -1;
  uint32_t err = 0;
  EXPECT_EQ(ops->result(nullptr, &chosen, &outfit, &err), 0);
  EXPECT_EQ(err, (uint32_t)ZARN_EINVAL);
  UiScreen* slot = nullptr;
  EXPECT_EQ(ops->destroy(&slot, &err), 1);  // nothing to free
}

// The trophy rooms through the product's table: the rider details lead to the mountain
// room, the mountain room to a peak room, an earned trophy there to its trophy room, and
// each one back again.
TEST(ProductLodge, TheRoomsOpenFromTheRiderDetailsThroughTheInstalledTable) {
  ASSERT_EQ(product_assembly_install(), 0);
  roomrig::RoomRig rig(false);
  ASSERT_TRUE(rig.started);
  rig.module->host = &rig.data.context;
  rig.ctx.career_mode = 1;
  rig.goals(1, 1, {{1, 5}});
  rig.medal(5, 1, 0);
  const FrontScreenOps* ops = front_screen_ops();
  UiScreen from;
  ui_screen_init(&from, &rig.manager);
  from.identity = SCREEN_CAREERDETAILS;
  from.player = 0;
  UiScreen* mountain = nullptr;
  uint32_t err = 0;
  ASSERT_EQ(1, fe_create_screen(rig.p, &from, 10, &mountain, &err)) << err;
  ASSERT_NE(nullptr, mountain);
  EXPECT_EQ(mountainroom_handlers(), mountain->handlers);
  EXPECT_EQ(mountain, ops->screen_cast(ops->context, FE_SCREEN_MOUNTAINROOM, &rig.p->screens[FE_SCREEN_MOUNTAINROOM]));
  UiScreen* peak = nullptr;
  ASSERT_EQ(1, fe_create_screen(rig.p, mountain, 1, &peak, &err)) << err;
  ASSERT_NE(nullptr, peak);
  EXPECT_EQ(peakroom_handlers(), peak->handlers);
  EXPECT_EQ(1u, reinterpret_cast<PeakRoomScreen*>(peak)->peak);
  EXPECT_EQ(peak, ops->screen_cast(ops->context, FE_SCREEN_PEAKROOM, &rig.p->screens[FE_SCREEN_PEAKROOM]));
  UiScreen* trophy = nullptr;
  ASSERT_EQ(1, fe_create_screen(rig.p, peak, 1 + 1 * 65536, &trophy, &err)) << err;
  ASSERT_NE(nullptr, trophy);
  EXPECT_EQ(trophyroom_handlers(), trophy->handlers);
  EXPECT_EQ(1u, reinterpret_cast<TrophyRoomScreen*>(trophy)->goal_kind);
  EXPECT_EQ(trophy, ops->screen_cast(ops->context, FE_SCREEN_TROPHYROOM, &rig.p->screens[FE_SCREEN_TROPHYROOM]));
  EXPECT_EQ(nullptr, ops->screen_cast(ops->context, FE_SCREEN_PEAKROOM, &rig.p->screens[FE_SCREEN_TROPHYROOM]));
  // Back from the trophy room: the peak room of the same peak, made afresh.
  rig.p->screens[FE_SCREEN_PEAKROOM]->destroy(rig.p->screens[FE_SCREEN_PEAKROOM]->destroy_data,
                                              rig.p->screens[FE_SCREEN_PEAKROOM]);
  UiScreen* back = nullptr;
  ASSERT_EQ(1, fe_navigate(rig.p, trophy, 1, &back, &err)) << err;
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(1u, reinterpret_cast<PeakRoomScreen*>(back)->peak);
}
