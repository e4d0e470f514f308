// The overlays' entries the product installs: the module's radar track and HUD tuning
// blocks, and the race flow's and the presentations' moves of a real overlay layer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "game/loop/game_launch.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/race_flow.h"
#include "game/loop/race_session.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/tricks/trick_neighbours.h"
#include "host/common/status.h"
#include "host/common/name_hash.h"
#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_tuning.h"
#include "ui/core/ui_manager.h"
#include "overlay/hud/radar_track.h"
#include "overlay/layer/overlay_layer.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "game/loop/gameplay_load.h"
#include "scene/effects/effect_buckets.h"
#include "scene/effects/scene_state.h"
#include "script/host/script_presentation.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_instance_neighbours.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "overlay/hud/hud_update.h"
#include "tests/support/draw_rig.h"
#include "ui/dialogs/ui_overlay_ops.h"

namespace {

// Looks up an installed table by its name in the product's table views and returns null when no
// view has that name. The tests use it, or a table's own accessor, to call entries on real overlay
// objects and then read the objects' state. LayerWorld supplies the module, gameplay context and
// renderer that a layer needs, while the HUD tests build smaller worlds of their own. Each test
// installs the product before it fetches a table. The result is untyped, so the name passed in
// must belong to the type the caller casts to.
const void* installed(const char* table) {
  const ProductTableView* views = nullptr;
  uint32_t n = product_table_views(&views);
  for (uint32_t i = 0; i < n; ++i)
    if (std::string(views[i].table) == table) return views[i].product;
  return nullptr;
}

TEST(ProductOverlay, TheModulesHudBlocksGetTheTrackAndTheTuning) {
  ASSERT_EQ(product_assembly_install(), 0);
  const GameOverlayOps* overlay = static_cast<const GameOverlayOps*>(installed("GameOverlayOps"));
  ASSERT_NE(overlay, nullptr);
  std::unique_ptr<GameModule> module(new GameModule());
  // The blocks are filled with a pattern first because a fresh module could already hold zeros. A
  // null race line afterwards then proves that the init wrote it.
  memset(module->hud_radar, 0x5A, sizeof module->hud_radar);
  memset(module->hud_tuning, 0x5A, sizeof module->hud_tuning);
  overlay->hud_radar_init(overlay->context, module->hud_radar, sizeof module->hud_radar);
  overlay->hud_tuning_init(overlay->context, module->hud_tuning, sizeof module->hud_tuning);
  // The module keeps both blocks as plain storage, so the test views them through the types that
  // the init entries write.
  const RadarTrack* t = reinterpret_cast<const RadarTrack*>(module->hud_radar);
  EXPECT_EQ(t->race_line, nullptr);
  EXPECT_EQ(t->progress_rate, 300.0f);
  EXPECT_EQ(t->lateral_rate, 100.0f);
  EXPECT_EQ(t->window_fraction, 0.5f);
  EXPECT_EQ(t->line_half_width, 5.4995f);
  EXPECT_EQ(t->lateral_range, 20.0f);
  EXPECT_EQ(t->lateral_pixels, 10.0f);
  EXPECT_EQ(t->margin, 20.0f);
  const HudTuning* tuning = reinterpret_cast<const HudTuning*>(module->hud_tuning);
  EXPECT_EQ(tuning->text_a_time, 4.999772f);
  EXPECT_STREQ(tuning->radar.icons[0].name, "radarline");
}

// Builds the smallest world in which an overlay layer can be created. The module and the context
// point at each other, and the loop, the links and the launch record hang off the module, so all
// of them are members that live as long as the layer. The scene state and effect buckets are
// opened before the layer, and the renderer's layout and safe area are set before it too.
struct LayerWorld {
  DrawRig draw;
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> ctx{new GameplayContext()};
  std::unique_ptr<GameLoop> loop{new GameLoop()};
  ModuleLinks links = {};
  GameRenderRecord render = {};
  GameLaunch launch = {};
  LayerWorld() {
    ctx->module = module.get();
    ctx->initialised = 1;
    module->gameplay_context = ctx.get();
    module->created = 1;
    module->links = &links;
    links.loop = loop.get();
    loop->step_rate = 60;
    render.renderer = draw.renderer();
    launch.render = &render;
    module->launch = &launch;
    EXPECT_EQ(scene_state_make(ctx.get()), 0);
    EXPECT_EQ(effect_buckets_module_open(ctx.get()), 0);
    draw.renderer()->layout = 0;
    draw.renderer()->safe_area[1] = 1.0f;
    draw.renderer()->layout_set = 1;
    EXPECT_EQ(overlay_layer_create(ctx.get(), draw.d), 0);
  }
  // Teardown runs in the reverse order of creation and expects each step to succeed. A test that
  // gives the layer up therefore makes a new one before it ends.
  ~LayerWorld() {
    EXPECT_EQ(overlay_layer_destroy(ctx.get()), 0);
    EXPECT_EQ(effect_buckets_module_close(ctx.get()), 0);
    EXPECT_EQ(scene_state_free(ctx.get()), 0);
    // The text is allocated only when a test asks for the computer riders' empty name. In the
    // other tests the pointer is null, and free accepts that.
    free(module->empty_text);
  }
  int32_t state() {
    int32_t s = -1;
    EXPECT_EQ(overlay_layer_state_get(ctx.get(), &s), 0);
    return s;
  }
};

TEST(ProductOverlay, PresentationsAndTheRaceFlowMoveTheLayer) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptPresentationOps* p = script_presentation_ops();
  const RaceFlowOps* flow = static_cast<const RaceFlowOps*>(installed("RaceFlowOps"));
  ASSERT_NE(flow, nullptr);
  LayerWorld w;
  GameplayContext* g = w.ctx.get();
  ASSERT_EQ(p->overlay_transition_in(p->context, g, 0.5f), 0);
  // Nothing ticks the layer in this test, so the half-second switch stays in progress and its
  // state can be read.
  EXPECT_EQ(w.state(), OVERLAY_VIEW_SWITCHING_ON);
  ASSERT_EQ(p->overlay_pause(p->context, g, 1), 0);
  EXPECT_EQ(((OverlayRenderLayer*)g->overlay_layer)->hold, 0) << "a call during the switch clears the hold";
  ASSERT_EQ(p->overlay_restore_view(p->context, g), 0);
  EXPECT_EQ(w.state(), OVERLAY_VIEW_OFF);
  // The same pause call as before now sets the hold, because restoring the view has ended the
  // switch.
  ASSERT_EQ(p->overlay_pause(p->context, g, 1), 0);
  EXPECT_EQ(((OverlayRenderLayer*)g->overlay_layer)->hold, 1);
  ASSERT_EQ(p->overlay_pause(p->context, g, 0), 0);
  ASSERT_EQ(overlay_layer_apply_view(g), 0);
  ASSERT_EQ(p->overlay_transition_out(p->context, g, 0.5f), 0);
  EXPECT_EQ(w.state(), OVERLAY_VIEW_SWITCHING_OFF);
  // The switch was started through the presentations' table and is ended through the race flow's,
  // which shows that both act on the one layer of the context.
  ASSERT_EQ(flow->overlay_restore_view(flow->context, g), 0);
  EXPECT_EQ(w.state(), OVERLAY_VIEW_OFF);
  // Without a layer the entries answer the layer's 22, not 129.
  GameplayContext none = {};
  // The context is marked as initialised so that the missing layer is what the entries refuse.
  none.initialised = 1;
  EXPECT_EQ(p->overlay_transition_in(p->context, &none, 1.0f), ZARN_EINVAL);
  EXPECT_EQ(flow->overlay_restore_view(flow->context, &none), ZARN_EINVAL);
  // The computer riders' empty name is the module's.
  const ComputerControllerOps* cc = computer_controller_ops();
  // Only the gameplay pointer is filled in. The entry gets from there to the module and stores the
  // text on it, where the fixture's destructor frees it.
  RiderControlContext rc = {};
  rc.gameplay = g;
  ASSERT_EQ(cc->empty_text(cc->context, &rc), 0);
  ASSERT_NE(w.module->empty_text, nullptr);
  EXPECT_EQ(w.module->empty_text[0], 0);
  EXPECT_EQ(cc->empty_text(cc->context, nullptr), ZARN_EINVAL);
}

}  // namespace

namespace {

// The gameplay load's presentation creates the layer and its close gives it up, through
// the product's presentation chain.
TEST(ProductOverlay, ThePresentationMakesAndReleasesTheLayer) {
  ASSERT_EQ(product_assembly_install(), 0);
  LayerWorld w;
  // The fixture has already made a layer. It is dropped here so that the presentation's own create
  // step is the one under test.
  ASSERT_EQ(overlay_layer_destroy(w.ctx.get()), 0);
  const PresentationNeighbours* n = &product_state()->gameplay_course.presentation;
  std::unique_ptr<PresentationRecord> record(new PresentationRecord());
  record->context = w.ctx.get();
  int32_t out = 0;
  ASSERT_EQ(n->op(n->context, record.get(), PRESENT_OVERLAY_LAYER_CREATE, 0, &out), 0);
  ASSERT_NE(w.ctx->overlay_layer, nullptr);
  EXPECT_EQ(w.draw.renderer()->overlay_layers, 1u);
  // A second create is refused as busy, and the existing layer is not replaced.
  EXPECT_EQ(n->op(n->context, record.get(), PRESENT_OVERLAY_LAYER_CREATE, 0, &out), ZARN_EBUSY);
  // A reference blocks the release step: it answers busy and leaves the layer in place, so the
  // caller has to try again once the holder has let go.
  ASSERT_EQ(overlay_layer_retain(w.ctx.get()), 0);
  EXPECT_EQ(n->op(n->context, record.get(), PRESENT_LAYER_RELEASE, 0, &out), ZARN_EBUSY) << "a screen holds it";
  ASSERT_EQ(overlay_layer_release(w.ctx.get()), 0);
  ASSERT_EQ(n->op(n->context, record.get(), PRESENT_LAYER_RELEASE, 0, &out), 0);
  EXPECT_EQ(w.ctx->overlay_layer, nullptr);
  // The dialogs hold it the same way; without one they are refused.
  const UiOverlayOps* dialogs = ui_overlay_ops();
  EXPECT_EQ(dialogs->overlay_layer_retain(w.ctx.get()), ZARN_EINVAL);
  ASSERT_EQ(n->op(n->context, record.get(), PRESENT_OVERLAY_LAYER_CREATE, 0, &out), 0);
  ASSERT_EQ(dialogs->overlay_layer_retain(w.ctx.get()), 0);
  EXPECT_EQ(((OverlayRenderLayer*)w.ctx->overlay_layer)->references, 1u);
  EXPECT_EQ(n->op(n->context, record.get(), PRESENT_LAYER_RELEASE, 0, &out), ZARN_EBUSY) << "a dialog holds it";
  ASSERT_EQ(dialogs->overlay_layer_release(w.ctx.get()), 0);
  // Releasing with no reference left is refused, so the count cannot drop below zero.
  EXPECT_EQ(dialogs->overlay_layer_release(w.ctx.get()), ZARN_EINVAL) << "none left";
  ASSERT_EQ(n->op(n->context, record.get(), PRESENT_LAYER_RELEASE, 0, &out), 0);
  EXPECT_EQ(w.draw.renderer()->overlay_layers, 0u);
  // The world's own teardown finds it gone again.
  ASSERT_EQ(n->op(n->context, record.get(), PRESENT_OVERLAY_LAYER_CREATE, 0, &out), 0);
}

}  // namespace

namespace {

TEST(ProductOverlay, PresentationsFindTheHudAndHideAndShowIt) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptPresentationOps* p = script_presentation_ops();
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  // 7 is neither of the two answers, so the 0 read later must have been written by the entry.
  int32_t present = 7;
  EXPECT_EQ(p->hud_present(p->context, g.get(), &present), ZARN_ENODATA) << "no UI manager";
  UiManager manager;
  ui_manager_init(&manager);
  g->ui_manager = &manager;
  ASSERT_EQ(p->hud_present(p->context, g.get(), &present), 0);
  EXPECT_EQ(present, 0);
  // Without a HUD the two entries differ: asking whether it is present succeeds with 0, while
  // sending it a message reports no data.
  EXPECT_EQ(p->hud_message(p->context, g.get(), 0), ZARN_ENODATA);
  HudTuning tuning;
  hud_tuning_init(&tuning);
  HudOwner owner = {};
  ASSERT_EQ(hud_element_create(&owner, &manager, &tuning), 0);
  // The presentations are given only the gameplay context, so they have to find the HUD among the
  // manager's screens. It gets the hash of "hud" as its identity and is then appended to the
  // manager.
  owner.hud->screen.identity = name_hash("hud");
  ASSERT_EQ(ui_side_append(&manager, &owner.hud->screen), 0);
  ASSERT_EQ(p->hud_present(p->context, g.get(), &present), 0);
  EXPECT_EQ(present, 1);
  // The message value is the opposite of the field it sets: 0 hides the HUD and 1 shows it again.
  ASSERT_EQ(p->hud_message(p->context, g.get(), 0), 0);
  EXPECT_EQ(owner.hud->hidden, 1);
  ASSERT_EQ(p->hud_message(p->context, g.get(), 1), 0);
  EXPECT_EQ(owner.hud->hidden, 0);
  // Tricks see the HUD up while neither busy mark of the gameplay's HUD record is set.
  const TrickNeighbourOps* tricks = trick_neighbours();
  GameplayHudFlags flags = {};
  g->hud_flags = &flags;
  int32_t up = 0;
  ASSERT_EQ(tricks->hud_up(tricks->context, g.get(), &up), 0);
  EXPECT_EQ(up, 1);
  flags.flags = 2;
  ASSERT_EQ(tricks->hud_up(tricks->context, g.get(), &up), 0);
  EXPECT_EQ(up, 0);
  // The first mark is cleared before the second is set, so each is shown to be enough by itself to
  // report the HUD as not up.
  flags.flags = 0;
  flags.word = 1;
  ASSERT_EQ(tricks->hud_up(tricks->context, g.get(), &up), 0);
  EXPECT_EQ(up, 0);
  flags.word = 0;
  // Both marks are clear by now, so the missing screen is the only reason left for the answer 0.
  // This also takes the screen off the manager's list before the HUD is destroyed.
  ui_screen_unlink(&owner.hud->screen);
  ASSERT_EQ(tricks->hud_up(tricks->context, g.get(), &up), 0);
  EXPECT_EQ(up, 0) << "no HUD";
  HudElement* slot = owner.hud;
  EXPECT_EQ(hud_element_destroy(&slot), 0);
}

TEST(ProductOverlay, AScriptsChallengeMessageReachesThePlayersRiderAndTheHud) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptInstanceNeighbourOps* ops = script_instance_neighbours();
  std::unique_ptr<GameplayContext> g(new GameplayContext());
  std::unique_ptr<GameModule> module(new GameModule());
  module->gameplay_context = g.get();
  ScriptOwnerBinding binding = {};
  binding.game_module = module.get();
  std::unique_ptr<ScriptInstance> in(new ScriptInstance());
  // The message travels from the instance through its owner binding to the module, its gameplay
  // context and the session's riders. Each refusal below breaks that path at a later point.
  EXPECT_EQ(ops->hud_message_show(ops->context, in.get(), 1, SCRIPT_HUD_CHALLENGE_START), ZARN_ENODATA)
      << "no owner";
  in->owner = &binding;
  std::unique_ptr<Rider> riders[2] = {std::unique_ptr<Rider>(new Rider()), std::unique_ptr<Rider>(new Rider())};
  TrickFeedback* tf = nullptr;
  ASSERT_EQ(trick_feedback_create(&tf), 0);
  // Only rider 1 gets a feedback queue. Rider 0 is within the count but has nowhere to put a
  // message, which is a different case from index 2, beyond the count of 2.
  ASSERT_EQ(trick_feedback_bind(tf, riders[1].get(), 0), 0);
  riders[1]->attached.trick_feedback = tf;
  g->session.riders[0] = riders[0].get();
  g->session.riders[1] = riders[1].get();
  g->session.rider_count = 2;
  EXPECT_EQ(ops->hud_message_show(ops->context, in.get(), 2, SCRIPT_HUD_CHALLENGE_START), ZARN_ENODATA)
      << "beyond the riders";
  EXPECT_EQ(ops->hud_message_show(ops->context, in.get(), 0, SCRIPT_HUD_CHALLENGE_START), ZARN_ENODATA)
      << "a rider without a HUD queue";
  ASSERT_EQ(ops->hud_message_show(ops->context, in.get(), 1, SCRIPT_HUD_CHALLENGE_START), 0);
  // The challenge start message lands in the slot whose index equals its id, 26, and its value of
  // 1 marks it for the HUD to pick up.
  EXPECT_EQ(tf->slots[26].id, 26);
  EXPECT_EQ(tf->slots[26].value, 1);
  // The HUD's next pass over the rider shows it as the go message.
  HudElement hud = {};
  // The kind starts as none, so the go message seen afterwards can only come from the trigger
  // reading the rider's queue.
  hud.kind_message = HUD_KIND_NONE;
  ASSERT_EQ(hud_kind_trigger(&hud, 0, tf), 0);
  EXPECT_EQ(hud.kind_message, (int32_t)HUD_KIND_GO);
  EXPECT_EQ(hud.kind_fade, 0.0f);
  trick_feedback_destroy(&tf);
}

}  // namespace
