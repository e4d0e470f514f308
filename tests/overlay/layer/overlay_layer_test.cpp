// The overlay render layer through the real effect buckets and a real game renderer.
#include "overlay/layer/overlay_layer.h"

#include <gtest/gtest.h>

#include <math.h>
#include <memory>

#include "game/loop/game_launch.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "scene/effects/effect_buckets.h"
#include "scene/effects/scene_state.h"
#include "tests/support/draw_rig.h"

namespace {

// Wires a gameplay context, module, loop and launch record around the renderer of a DrawRig, which
// is as much as overlay_layer_create and the bucket walk ask for. The layer itself is not created
// here; a test calls create(), then drives switches through frame() and reads the result from the
// renderer's layout and safe_area.
struct LayerRig {
  DrawRig draw;
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> ctx{new GameplayContext()};
  std::unique_ptr<GameLoop> loop{new GameLoop()};
  ModuleLinks links = {};
  GameRenderRecord render = {};
  GameLaunch launch = {};
  EffectUpdateRecord update = {};

  explicit LayerRig(uint32_t mode = 0) {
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
    update.module = module.get();
    // The scene state is made before the buckets are opened, and the destructor takes them down in
    // the opposite order, with the layer first because its node is linked into a bucket.
    EXPECT_EQ(scene_state_make(ctx.get()), 0);
    EXPECT_EQ(effect_buckets_module_open(ctx.get()), 0);
    view(mode, 0.0f, 1.0f, 1.3333334f, 0.0f);
  }
  ~LayerRig() {
    if (ctx->overlay_layer) {
      // References and a running presentation record both make destroy answer ZARN_EBUSY, so the
      // two are cleared to let the teardown succeed whatever state a test left behind.
      layer()->references = 0;
      ctx->presentation_record = nullptr;
      EXPECT_EQ(overlay_layer_destroy(ctx.get()), 0);
    }
    ctx->presentation_record = nullptr;
    EXPECT_EQ(effect_buckets_module_close(ctx.get()), 0);
    EXPECT_EQ(scene_state_free(ctx.get()), 0);
  }
  GameRenderer* r() { return draw.renderer(); }
  GameplayContext* g() { return ctx.get(); }
  OverlayRenderLayer* layer() { return (OverlayRenderLayer*)ctx->overlay_layer; }
  EffectBuckets* buckets() { return effect_buckets_of(ctx.get()); }
  // Writes the renderer's view directly, past the layer, and marks it valid through layout_set;
  // without that mark a capture fails with ZARN_ENODATA.
  void view(uint32_t mode, float a, float b, float c, float d) {
    r()->layout = mode;
    r()->safe_area[0] = a;
    r()->safe_area[1] = b;
    r()->safe_area[2] = c;
    r()->safe_area[3] = d;
    r()->layout_set = 1;
  }
  int create() { return overlay_layer_create(ctx.get(), draw.d); }
  // One frame of the buckets' update walk.
  int frame() { return effect_bucket_update(buckets(), OVERLAY_LAYER_BUCKET, &update); }
  void expect_view(uint32_t mode, float a, float b, float c, float d) {
    EXPECT_EQ(r()->layout, mode);
    EXPECT_EQ(r()->layout_set, 1u);
    EXPECT_FLOAT_EQ(r()->safe_area[0], a);
    EXPECT_FLOAT_EQ(r()->safe_area[1], b);
    EXPECT_FLOAT_EQ(r()->safe_area[2], c);
    EXPECT_FLOAT_EQ(r()->safe_area[3], d);
  }
};

// The layer is recorded in three places: the context's overlay_layer pointer, the node in the
// bucket and the renderer's overlay_layers count. A second create must change none of them, and
// destroy must undo all three. Destroying when there is no layer counts as success.
TEST(OverlayLayer, CreateLinksOneLayerIntoBucketThreeAndCountsIt) {
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  OverlayRenderLayer* first = rig.layer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(effect_bucket_first(rig.buckets(), OVERLAY_LAYER_BUCKET), &first->node);
  EXPECT_EQ(rig.r()->overlay_layers, 1u);
  EXPECT_EQ(first->transition[0], 1u);
  EXPECT_EQ(first->transition[1], 1u);
  EXPECT_EQ(first->state, OVERLAY_VIEW_OFF);
  EXPECT_EQ(rig.create(), ZARN_EBUSY);
  EXPECT_EQ(rig.layer(), first);
  EXPECT_EQ(rig.r()->overlay_layers, 1u);
  EXPECT_EQ(game_renderer_destroy(&rig.draw.module), 0) << "the renderer waits for its layer";
  EXPECT_EQ(overlay_layer_destroy(rig.g()), 0);
  EXPECT_EQ(rig.r()->overlay_layers, 0u);
  EXPECT_EQ(rig.g()->overlay_layer, nullptr);
  EXPECT_TRUE(effect_bucket_empty(rig.buckets(), OVERLAY_LAYER_BUCKET));
  EXPECT_EQ(overlay_layer_destroy(rig.g()), 0) << "no layer";
}

// Each case breaks one precondition on a fresh rig and expects its own code, with no layer left
// behind. The bucket count of 3 is refused because it covers indexes 0 to 2, while the layer goes
// into bucket 3.
TEST(OverlayLayer, CreateRefusesInThePartsOrder) {
  struct Case {
    const char* what;
    void (*spoil)(LayerRig&);
    int code;
  };
  static const Case kCases[] = {
      {"not live", [](LayerRig& r) { r.ctx->initialised = 0; }, ZARN_EINVAL},
      {"foreign draw context", [](LayerRig& r) { r.r()->draw.renderer = nullptr; }, ZARN_EINVAL},
      {"no module", [](LayerRig& r) { r.ctx->module = nullptr; }, ZARN_EINVAL},
      {"layer held", [](LayerRig& r) { r.ctx->overlay_layer = r.ctx.get(); }, ZARN_EBUSY},
      {"another renderer", [](LayerRig& r) { r.render.renderer = nullptr; }, ZARN_ENODATA},
      {"three buckets", [](LayerRig& r) { r.buckets()->count = 3; }, ZARN_ENODATA},
      {"no buckets", [](LayerRig& r) { r.buckets()->open = 0; }, ZARN_ENODATA},
      {"limits not valid", [](LayerRig& r) { r.r()->layout_set = 0; }, ZARN_ENODATA},
      {"bucket 3 stages", [](LayerRig& r) { r.buckets()->buckets[3].flags |= 1u; }, ZARN_ENOTSUP},
      {"count full", [](LayerRig& r) { r.r()->overlay_layers = 0xFFFFFFFFu; }, ZARN_EOVERFLOW},
  };
  for (const Case& c : kCases) {
    LayerRig rig;
    c.spoil(rig);
    DrawContext* d = rig.draw.d;
    EXPECT_EQ(overlay_layer_create(rig.g(), d), c.code) << c.what;
    if (rig.r()->draw.renderer == nullptr) rig.r()->draw.renderer = rig.r();
    if (rig.ctx->overlay_layer == rig.ctx.get()) rig.ctx->overlay_layer = nullptr;
    rig.ctx->module = rig.module.get();
    // Reached through the module's own pointer so that open is set again before buckets() is used
    // on the next line; the module link was put back just before for the same reason.
    static_cast<EffectBuckets*>(rig.module->effect_buckets)->open = 1;
    rig.buckets()->count = 9;
    rig.buckets()->buckets[3].flags = 0;
    EXPECT_EQ(rig.ctx->overlay_layer, nullptr) << c.what;
    // The overflow case set the count to its maximum itself, so zero is not expected there; the
    // reset below clears it for the teardown.
    if (c.code != ZARN_EOVERFLOW) {
      EXPECT_EQ(rig.r()->overlay_layers, 0u) << c.what;
    }
    rig.r()->overlay_layers = 0;
  }
  LayerRig rig;
  EXPECT_EQ(overlay_layer_create(rig.g(), nullptr), ZARN_EINVAL);
  EXPECT_EQ(overlay_layer_create(nullptr, rig.draw.d), ZARN_EINVAL);
}

// Mode 2 keeps its first two limits, 0 and 1, in the overlay view. Modes 0, 1 and 3 all go to mode
// 1 with 0.125 and 0.75, which leaves an equal 0.125 on the far side: 1 - 0.125 - 0.75. The last
// two limits become 1 in both cases, and restore brings back the saved mode and limits.
TEST(OverlayLayer, CaptureKeepsModeTwoAndSqueezesEveryOther) {
  {
    LayerRig rig(2);
    ASSERT_EQ(rig.create(), 0);
    EXPECT_EQ(rig.layer()->overlay_mode, 2u);
    EXPECT_EQ(overlay_layer_apply_view(rig.g()), 0);
    rig.expect_view(2, 0.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(overlay_layer_restore_view(rig.g()), 0);
    rig.expect_view(2, 0.0f, 1.0f, 1.3333334f, 0.0f);
  }
  for (uint32_t mode : {0u, 1u, 3u}) {
    LayerRig rig(mode);
    ASSERT_EQ(rig.create(), 0);
    EXPECT_EQ(overlay_layer_apply_view(rig.g()), 0);
    rig.expect_view(1, 0.125f, 0.75f, 1.0f, 1.0f);
    int32_t state = -1;
    EXPECT_EQ(overlay_layer_state_get(rig.g(), &state), 0);
    EXPECT_EQ(state, OVERLAY_VIEW_ON);
    EXPECT_EQ(overlay_layer_restore_view(rig.g()), 0);
    rig.expect_view(mode, 0.0f, 1.0f, 1.3333334f, 0.0f);
  }
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  rig.r()->layout_set = 0;
  EXPECT_EQ(overlay_layer_capture_view(rig.layer()), ZARN_ENODATA);
  EXPECT_EQ(overlay_layer_apply_view(rig.g()), ZARN_ENODATA) << "state 0 captures first";
  EXPECT_EQ(rig.layer()->state, OVERLAY_VIEW_OFF);
}

// The view set here differs from the one captured at creation in the mode and in all four limits,
// so writing the saved view back would be visible. layout_set is cleared to show that the flag is
// not touched either.
TEST(OverlayLayer, RestoreInStateZeroWritesNothing) {
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  rig.view(3, 0.5f, 0.25f, 2.0f, 7.0f);
  rig.r()->layout_set = 0;
  EXPECT_EQ(overlay_layer_restore_view(rig.g()), 0);
  EXPECT_EQ(rig.r()->layout, 3u);
  EXPECT_EQ(rig.r()->layout_set, 0u);
  EXPECT_EQ(rig.r()->safe_area[3], 7.0f);
}

// During a switch the limits move linearly while the layout stays at the saved mode; the overlay
// mode is written only when the switch ends. After the first frame t is (1/60) / 0.05 = 1/3, so
// the first limit is about 0.0417 and the second about 0.9167. Expected values use the x87_expr
// helpers so that exact comparison holds.
TEST(OverlayLayer, SwitchingOnKeepsTheSavedModeUntilTheEnd) {
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  ASSERT_EQ(overlay_layer_begin_in(rig.g(), 0.05f), 0);
  EXPECT_EQ(rig.layer()->state, OVERLAY_VIEW_SWITCHING_ON);
  // Frames of 1/60 s: 3/60 = 0.05 is not past the duration, the fourth is.
  float progress = 0.0f;
  for (int frame = 1; frame <= 3; ++frame) {
    ASSERT_EQ(rig.frame(), 0);
    progress = x87_expr_add(progress, x87_expr_div(1.0f, 60.0f));
    EXPECT_EQ(rig.layer()->progress, progress);
    // Leaves the loop if rounding puts the third sum just above 0.05: the switch would then have
    // ended, and the interpolated values below would not apply.
    if (progress > 0.05f) break;
    const float t = x87_expr_div(progress, 0.05f);
    EXPECT_EQ(rig.r()->layout, 0u) << frame;
    EXPECT_EQ(rig.layer()->state, OVERLAY_VIEW_SWITCHING_ON);
    EXPECT_EQ(rig.r()->safe_area[0], x87_expr_add(0.0f, x87_expr_diff_mul(0.125f, 0.0f, t))) << frame;
    EXPECT_EQ(rig.r()->safe_area[1], x87_expr_add(1.0f, x87_expr_diff_mul(0.75f, 1.0f, t))) << frame;
    EXPECT_EQ(rig.r()->safe_area[2], x87_expr_add(1.3333334f, x87_expr_diff_mul(1.0f, 1.3333334f, t))) << frame;
  }
  while (rig.layer()->state == OVERLAY_VIEW_SWITCHING_ON) ASSERT_EQ(rig.frame(), 0);
  EXPECT_EQ(rig.layer()->state, OVERLAY_VIEW_ON);
  rig.expect_view(1, 0.125f, 0.75f, 1.0f, 1.0f);
  // And off again, back to the saved view at the end.
  ASSERT_EQ(overlay_layer_begin_out(rig.g(), 0.05f), 0);
  EXPECT_EQ(rig.layer()->progress, 0.0f);
  ASSERT_EQ(rig.frame(), 0);
  // The saved mode is back from the first frame of switching off, while the limits are still about
  // two thirds of the way towards the overlay view.
  EXPECT_EQ(rig.r()->layout, 0u);
  EXPECT_GT(rig.r()->safe_area[0], 0.0f) << "switching off starts from the overlay view";
  // Bounded at ten frames, so a switch that did not end would fail the next check instead of
  // looping forever.
  for (int i = 0; i < 10 && rig.layer()->state != OVERLAY_VIEW_OFF; ++i) ASSERT_EQ(rig.frame(), 0);
  EXPECT_EQ(rig.layer()->state, OVERLAY_VIEW_OFF);
  rig.expect_view(0, 0.0f, 1.0f, 1.3333334f, 0.0f);
  EXPECT_EQ(rig.frame(), 0) << "nothing runs in state 0";
}

// Progress is counted from the start of the current direction, so a reversal takes the complement.
// At 0.3 of 1.0 on, the view is 70 % of the way through switching off: (1 - 0.3) x 2 = 1.4.
// Keeping 0.3 instead would make the view jump.
TEST(OverlayLayer, AReversalKeepsTheVisiblePosition) {
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  ASSERT_EQ(overlay_layer_begin_in(rig.g(), 1.0f), 0);
  rig.layer()->progress = 0.3f;
  ASSERT_EQ(overlay_layer_begin_out(rig.g(), 2.0f), 0);
  EXPECT_EQ(rig.layer()->state, OVERLAY_VIEW_SWITCHING_OFF);
  EXPECT_EQ(rig.layer()->duration, 2.0f);
  EXPECT_EQ(rig.layer()->progress, x87_expr_mul(x87_expr_sub(1.0f, 0.3f), 2.0f)) << "70 % of the new duration";
  // The same direction again keeps the fraction.
  const float kept = x87_expr_mul(x87_expr_div(rig.layer()->progress, 2.0f), 4.0f);
  ASSERT_EQ(overlay_layer_begin_out(rig.g(), 4.0f), 0);
  EXPECT_EQ(rig.layer()->progress, kept);
  EXPECT_FLOAT_EQ(rig.layer()->progress, 2.8f);
  // With this transition flag cleared, both starting a switch and running a frame of one are
  // refused.
  rig.layer()->transition[1] = 0;
  EXPECT_EQ(overlay_layer_begin_in(rig.g(), 1.0f), ZARN_ENODATA);
  EXPECT_EQ(rig.frame(), ZARN_ENODATA);
}

// A fraction is progress over duration, so a zero duration needs its own rule: it counts as
// complete. NaN and the infinities are stored as 0, because progress would not compare as past
// them as intended and the limits could become NaN. The first frame then ends the switch, as 1/60
// is greater than 0.
TEST(OverlayLayer, DurationsThatWouldNeverEndOrDivideByZero) {
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  // A reversal before the first update of a switch of duration 0: that switch was complete.
  ASSERT_EQ(overlay_layer_begin_in(rig.g(), 0.0f), 0);
  ASSERT_EQ(overlay_layer_begin_out(rig.g(), 1.0f), 0);
  EXPECT_EQ(rig.layer()->progress, 0.0f) << "1 - 1 of the way back";
  // The first pass begins from the switch-off still running above and so goes through the reversal
  // path; the later passes begin from the resting off state.
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    ASSERT_EQ(overlay_layer_begin_in(rig.g(), bad), 0);
    EXPECT_EQ(rig.layer()->duration, 0.0f);
    EXPECT_FALSE(isnan(rig.layer()->progress));
    ASSERT_EQ(rig.frame(), 0);
    EXPECT_EQ(rig.layer()->state, OVERLAY_VIEW_ON) << "it ends in the first update";
    for (float v : rig.r()->safe_area) EXPECT_FALSE(isnan(v));
    ASSERT_EQ(overlay_layer_begin_out(rig.g(), bad), 0);
    ASSERT_EQ(rig.frame(), 0);
    EXPECT_EQ(rig.layer()->state, OVERLAY_VIEW_OFF);
  }
}

// Switching off while already off keeps the old progress and duration, here 0.5 past 0.25.
// Switching on from off takes a new capture, so the saved view is whatever the renderer shows at
// that moment and not the one from creation.
TEST(OverlayLayer, BeginFromRestingStates) {
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  // Off while off: only the state moves, and the next frame ends it.
  rig.layer()->progress = 0.5f;
  rig.layer()->duration = 0.25f;
  ASSERT_EQ(overlay_layer_begin_out(rig.g(), 9.0f), 0);
  EXPECT_EQ(rig.layer()->state, OVERLAY_VIEW_SWITCHING_OFF);
  EXPECT_EQ(rig.layer()->progress, 0.5f);
  EXPECT_EQ(rig.layer()->duration, 0.25f);
  ASSERT_EQ(overlay_layer_restore_view(rig.g()), 0);
  // On from off captures the renderer's present view.
  rig.view(2, 0.1f, 0.9f, 1.0f, 0.0f);
  ASSERT_EQ(overlay_layer_begin_in(rig.g(), 0.5f), 0);
  EXPECT_EQ(rig.layer()->saved_mode, 2u);
  EXPECT_EQ(rig.layer()->saved_limits[0], 0.1f);
  EXPECT_EQ(rig.layer()->progress, 0.0f);
  EXPECT_EQ(rig.layer()->duration, 0.5f);
  rig.r()->layout_set = 0;
  ASSERT_EQ(overlay_layer_restore_view(rig.g()), 0);
  // Cleared after the restore as well, so that begin_in meets a view not marked valid whatever the
  // restore wrote. The failed capture must leave the state off.
  rig.r()->layout_set = 0;
  EXPECT_EQ(overlay_layer_begin_in(rig.g(), 0.5f), ZARN_ENODATA);
  EXPECT_EQ(rig.layer()->state, OVERLAY_VIEW_OFF);
}

// At rest the holds count: 1, 1, then 0 gives 1 + 1 - 1 = 1. While that is above zero, frames
// succeed but progress stands still. During a switch the flag's value does not matter, and a call
// with 1 brings the hold to 0 instead of raising it to 2.
TEST(OverlayLayer, AHoldFreezesTheSwitchAndOneCallDuringItClearsIt) {
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  ASSERT_EQ(overlay_layer_hold(rig.g(), 1), 0);
  ASSERT_EQ(overlay_layer_hold(rig.g(), 1), 0);
  ASSERT_EQ(overlay_layer_hold(rig.g(), 0), 0);
  EXPECT_EQ(rig.layer()->hold, 1);
  ASSERT_EQ(overlay_layer_begin_in(rig.g(), 1.0f), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(rig.frame(), 0);
  EXPECT_EQ(rig.layer()->progress, 0.0f);
  ASSERT_EQ(overlay_layer_hold(rig.g(), 1), 0) << "any flag during a switch";
  EXPECT_EQ(rig.layer()->hold, 0);
  ASSERT_EQ(rig.frame(), 0);
  EXPECT_GT(rig.layer()->progress, 0.0f);
  ASSERT_EQ(overlay_layer_apply_view(rig.g()), 0);
  ASSERT_EQ(overlay_layer_hold(rig.g(), 0), 0);
  EXPECT_EQ(rig.layer()->hold, 0) << "never below 0";
}

// Destroy is refused while references are held or a presentation record that is not closing is
// attached. A node release in that state reports ZARN_EBUSY and not done, so the node stays linked
// for another attempt.
TEST(OverlayLayer, ReferencesBlockDestroyAndReleaseAtZeroFails) {
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  EXPECT_EQ(overlay_layer_release(rig.g()), ZARN_EINVAL);
  ASSERT_EQ(overlay_layer_retain(rig.g()), 0);
  EXPECT_EQ(overlay_layer_destroy(rig.g()), ZARN_EBUSY);
  EXPECT_EQ(rig.r()->overlay_layers, 1u);
  EXPECT_NE(rig.layer(), nullptr);
  // The buckets' release asks again later.
  EffectResult res = overlay_layer_node_release(&rig.layer()->node);
  EXPECT_EQ(effect_result_error(res), ZARN_EBUSY);
  EXPECT_FALSE(effect_result_done(res));
  rig.layer()->references = 0xFFFFFFFFu;
  EXPECT_EQ(overlay_layer_retain(rig.g()), ZARN_EOVERFLOW);
  // Puts back the one reference taken by the retain above, so that the release brings the count to
  // zero.
  rig.layer()->references = 1;
  ASSERT_EQ(overlay_layer_release(rig.g()), 0);
  // A running set-up keeps it; a cancelled one does not.
  PresentationRecord setup = {};
  rig.ctx->presentation_record = &setup;
  EXPECT_EQ(overlay_layer_destroy(rig.g()), ZARN_EBUSY);
  setup.closing = 1;
  // The overlay view is switched on before the destroy, so the view check afterwards proves that
  // destroy itself restores the saved one.
  ASSERT_EQ(overlay_layer_apply_view(rig.g()), 0);
  EXPECT_EQ(overlay_layer_destroy(rig.g()), 0);
  rig.ctx->presentation_record = nullptr;
  rig.expect_view(0, 0.0f, 1.0f, 1.3333334f, 0.0f);
  EXPECT_EQ(rig.r()->overlay_layers, 0u);
  // With the layer gone these calls answer ZARN_EINVAL, unlike destroy, which treats an absent
  // layer as done.
  for (int (*op)(GameplayContext*) : {overlay_layer_retain, overlay_layer_release, overlay_layer_restore_view,
                                      overlay_layer_apply_view, overlay_layer_update})
    EXPECT_EQ(op(rig.g()), ZARN_EINVAL);
  int32_t state = 0;
  EXPECT_EQ(overlay_layer_state_get(rig.g(), &state), ZARN_EINVAL);
  EXPECT_EQ(overlay_layer_hold(rig.g(), 1), ZARN_EINVAL);
  EXPECT_EQ(overlay_layer_begin_in(rig.g(), 1.0f), ZARN_EINVAL);
  EXPECT_EQ(overlay_layer_destroy(nullptr), ZARN_EINVAL);
}

// Destroy and the node release both verify the bookkeeping before unlinking. A cursor resting on
// the node would be left pointing at a removed layer, and an overlay_layers count of 0 would wrap
// when lowered.
TEST(OverlayLayer, DestroyChecksItsLinks) {
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  OverlayRenderLayer* l = rig.layer();
  EffectWalkCursor parked = {nullptr, nullptr, &l->node, nullptr, 0};
  l->node.cursors = &parked;
  EXPECT_EQ(overlay_layer_destroy(rig.g()), ZARN_EBUSY) << "a walk rests on it";
  EXPECT_EQ(effect_result_error(overlay_layer_node_release(&l->node)), ZARN_EBUSY);
  l->node.cursors = nullptr;
  rig.r()->overlay_layers = 0;
  EXPECT_EQ(overlay_layer_destroy(rig.g()), ZARN_EINVAL) << "uncounted";
  EXPECT_EQ(effect_result_error(overlay_layer_node_release(&l->node)), ZARN_EINVAL);
  rig.r()->overlay_layers = 1;
  rig.ctx->overlay_layer = nullptr;
  EXPECT_EQ(effect_result_error(overlay_layer_node_release(&l->node)), ZARN_EINVAL) << "not the gameplay's";
  // Linked again so that the rig's destructor finds the layer and destroys it.
  rig.ctx->overlay_layer = l;
}

// Releasing the bucket goes through the node and has the same effects as a direct destroy,
// including restoring the view that was on.
TEST(OverlayLayer, TheBucketReleaseTakesItDown) {
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  ASSERT_EQ(overlay_layer_apply_view(rig.g()), 0);
  ASSERT_EQ(effect_bucket_release(rig.buckets(), OVERLAY_LAYER_BUCKET), 0);
  EXPECT_EQ(rig.g()->overlay_layer, nullptr);
  EXPECT_EQ(rig.r()->overlay_layers, 0u);
  rig.expect_view(0, 0.0f, 1.0f, 1.3333334f, 0.0f);
}

// The time step is one over the loop's step_rate, reached through the module's links. Without the
// links the update fails before progress moves; at a rate of 30 one update adds 1/30.
TEST(OverlayLayer, UpdateNeedsTheModuleRate) {
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  ASSERT_EQ(overlay_layer_begin_in(rig.g(), 1.0f), 0);
  rig.module->links = nullptr;
  EXPECT_EQ(overlay_layer_update(rig.g()), ZARN_ENODATA);
  EXPECT_EQ(rig.layer()->progress, 0.0f);
  rig.module->links = &rig.links;
  rig.loop->step_rate = 30;
  ASSERT_EQ(overlay_layer_update(rig.g()), 0);
  EXPECT_EQ(rig.layer()->progress, x87_expr_div(1.0f, 30.0f));
}

}  // namespace

namespace {

TEST(OverlayLayer, ASwitchEndsOnlyOnceProgressPassesTheDuration) {
  LayerRig rig;
  ASSERT_EQ(rig.create(), 0);
  const float step = x87_expr_div(1.0f, 60.0f);
  // Summed in the same way as the layer adds its frames, so progress equals the duration exactly
  // after two of them. That is what lets the test tell "past" from "reached": the switch ends in
  // the third frame.
  const float two = x87_expr_add(step, step);
  ASSERT_EQ(overlay_layer_begin_in(rig.g(), two), 0);
  ASSERT_EQ(rig.frame(), 0);
  ASSERT_EQ(rig.frame(), 0);
  EXPECT_EQ(rig.layer()->progress, two);
  EXPECT_EQ(rig.layer()->state, OVERLAY_VIEW_SWITCHING_ON) << "equal is not past";
  EXPECT_EQ(rig.r()->layout, 0u);
  EXPECT_EQ(rig.r()->safe_area[0], 0.125f) << "fully interpolated, still the saved mode";
  ASSERT_EQ(rig.frame(), 0);
  EXPECT_EQ(rig.layer()->state, OVERLAY_VIEW_ON);
  EXPECT_EQ(rig.r()->layout, 1u);
}

}  // namespace
