// Views: viewports against the target and the screen layout, the orthographic and
// perspective builds, the view stack and the per-bank snapshots.
#include <gtest/gtest.h>

#include <random>
#include <string.h>

#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "tests/support/draw_rig.h"

namespace {

// Runs the view code on a DrawRig, which supplies the context, renderer, batcher and view stack.
// The setters write the current view record, and the projection is also copied to the context's
// matrices. draw_view_snapshot_index then files that view in the bank of the frame, and applying
// the index brings it back. Order matters: a build uses the viewport and the output in force when
// it is called, so tests set those first. Expected matrices come from the x87 helpers and are
// compared bit for bit, so a reference has to round in the same order as the build.
TEST(DrawView, ViewportsKeepTheSafeAreaAndTheTarget) {
  DrawRig rig(1280, 960);
  ASSERT_TRUE(rig.started);
  draw_view_set_layout(rig.renderer(), DRAW_LAYOUT_LETTERBOX);
  ASSERT_EQ(draw_view_set_full_viewport(rig.d, 1280, 960), 1);
  // The letterbox keeps 720 of the 960 rows, centred: 120 + 720 + 120.
  EXPECT_EQ(rig.d->view->clipped[1], 120.0f);
  EXPECT_EQ(rig.d->view->clipped[3], 720.0f);
  EXPECT_EQ(rig.batcher->viewport.y, 120);
  EXPECT_EQ(rig.batcher->viewport.height, 720);
  draw_view_set_layout(rig.renderer(), DRAW_LAYOUT_FULL);
  ASSERT_EQ(draw_view_set_viewport(rig.d, -10.0f, 0.0f, 100.0f, 50.0f, 0), 1);
  // The span from -10 to 90 loses its first 10 units, so x becomes 0 and the width 90, while the
  // requested rectangle keeps the -10.
  EXPECT_EQ(rig.d->view->clipped[0], 0.0f);
  EXPECT_EQ(rig.d->view->clipped[2], 90.0f);
  EXPECT_EQ(rig.d->view->requested[0], -10.0f);
  // Past the right edge the width is what is left; beyond it nothing is.
  ASSERT_EQ(draw_view_set_viewport(rig.d, 1200.0f, 0.0f, 200.0f, 50.0f, 0), 1);
  EXPECT_EQ(rig.batcher->viewport.width, 80);
  ASSERT_EQ(draw_view_set_viewport(rig.d, 1300.0f, 1000.0f, 100.0f, 50.0f, 0), 1);
  // An origin beyond the target is pulled back to its edge with size 0, and the call still
  // succeeds.
  EXPECT_EQ(rig.batcher->viewport.x, 1280);
  EXPECT_EQ(rig.batcher->viewport.width, 0);
  EXPECT_EQ(rig.batcher->viewport.y, 960);
  EXPECT_EQ(rig.batcher->viewport.height, 0);
  // The screen offset moves adjusted viewports: right by x, up by y.
  game_renderer_set_screen_offset(rig.renderer(), 6, 4);
  // The last argument asks for the adjustment: x is 10 + 6 = 16 and y is 10 - 4 = 6.
  ASSERT_EQ(draw_view_set_viewport(rig.d, 10.0f, 10.0f, 100.0f, 100.0f, 1), 1);
  EXPECT_EQ(rig.batcher->viewport.x, 16);
  EXPECT_EQ(rig.batcher->viewport.y, 6);
}

TEST(DrawView, OrthographicViewsWithOverscanAndTheirMatrix) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  draw_view_set_ortho(rig.d, 0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1000.0f, 1, 0);
  // The record holds x, y, width and height. Overscan adds 40 on both sides, so 640 becomes 720
  // and 480 becomes 560.
  const float want[4] = {-40.0f, -40.0f, 720.0f, 560.0f};
  EXPECT_EQ(memcmp(rig.d->view->ortho, want, sizeof want), 0);
  EXPECT_EQ(rig.d->view->type, (uint32_t)VIEW_ORTHO);
  float ref[16];
  // The matrix takes edges instead of sizes: right is -40 + 720 = 680 and bottom is -40 + 560 =
  // 520. Bottom comes before top, so y grows downwards.
  x87_matrix_ortho_off_center(ref, -40.0f, 680.0f, 520.0f, -40.0f, 0.0f, 1000.0f);
  EXPECT_EQ(memcmp(rig.d->view->projection, ref, sizeof ref), 0);
  EXPECT_EQ(memcmp(rig.d->m.projection, ref, sizeof ref), 0);
  EXPECT_EQ(rig.d->m.orthographic, 1u);
  // Calibration: offsets added, scales multiplied.
  draw_view_set_ortho(rig.d, 0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f, 0, 1);
  EXPECT_EQ(rig.d->view->ortho[0], -9.0f);
  EXPECT_EQ(rig.d->view->ortho[2], x87_expr_mul(1.03f, 640.0f));
  ASSERT_EQ(draw_view_set_pixel_ortho(rig.d), 1);
  EXPECT_EQ(rig.d->m.pixel, 1u);
}

TEST(DrawView, PerspectiveOnAWideMainOutputIsCorrected) {
  DrawRig rig(1280, 720);
  ASSERT_TRUE(rig.started);
  rig.bind_main_output(1280, 720);
  ASSERT_EQ(draw_view_set_full_viewport(rig.d, 1280, 720), 1);
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.6f, 1.0f, 5000.0f), 1);
  const ViewRecord* v = rig.d->view;
  EXPECT_EQ(v->aspect_numerator, 1280);
  EXPECT_EQ(v->aspect_denominator, 720);
  EXPECT_EQ(v->output_corrected, 1u);
  EXPECT_EQ(v->near_z, 25.0f);  // raised to the settings' minimum
  // The reference in the order of the build.
  float t = x87_expr_div(x87_expr_sub(1280.0f, 80.0f), 1280.0f);
  // The factor is 1200 / 1280 = 0.9375, so an angle of 0.6 gives 0.9375 * 1.2 = 1.125.
  float f = x87_expr_mul(t, x87_expr_mul(2.0f, 0.6f));
  float aspect = x87_expr_div(1280.0f, 720.0f);
  EXPECT_EQ(x87_bits32(v->aspect), x87_bits32(aspect));
  // The ratio is 2880 / 3840 = 0.75, worked out in double and rounded once. It widens the aspect
  // used for the matrix from about 1.78 to 2.37, while the record keeps the uncorrected 1.78.
  float ratio = (float)((4.0 * 720) / (3.0 * 1280));
  float corrected = x87_expr_div(aspect, ratio);
  float ref[16];
  ASSERT_EQ(x87_matrix_perspective_fov(ref, f, corrected, 25.0f, 5000.0f), 1);
  EXPECT_EQ(memcmp(v->projection, ref, sizeof ref), 0);
  EXPECT_EQ(x87_bits32(v->fov), x87_bits32(f));
  EXPECT_EQ(rig.d->m.output_corrected, 1u);
  EXPECT_EQ(rig.d->m.aspect[0], 1280);
  // A 4:3 output keeps the pair 4:3.
  rig.bind_main_output(1280, 960);
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.6f, 30.0f, 5000.0f), 1);
  EXPECT_EQ(rig.d->view->aspect_numerator, 4);
  EXPECT_EQ(rig.d->view->near_z, 30.0f);
}

TEST(DrawView, AnAngleOutOfRangeLeavesThePerspectiveAsItWas) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.8f, 1.0f, 100.0f), 1);
  ViewRecord before = *rig.d->view;
  // The near and far of the refused call must not reach the record either, hence the comparison of
  // the whole record.
  EXPECT_EQ(draw_view_set_perspective(rig.d, 1e30f, 50.0f, 200.0f), 0);
  EXPECT_EQ(memcmp(rig.d->view, &before, sizeof before), 0);
  EXPECT_EQ(rig.d->view->type, (uint32_t)VIEW_PERSPECTIVE);
}

TEST(DrawView, TheViewStackRefusesWhenFullAndBelowTheFirst) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  EXPECT_EQ(draw_view_pop(rig.d), ZARN_EBUSY);
  EXPECT_EQ(rig.d->view, &rig.renderer()->views[0]);
  // The top starts at 0 and counts pushes, so three of them reach the fourth view and state, and
  // the next one is refused.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(draw_view_push(rig.d, &rig.stack), 0) << i;
  EXPECT_EQ(rig.stack.top, 3u);
  EXPECT_EQ(rig.d->state, &rig.renderer()->states[3]);
  EXPECT_EQ(draw_view_push(rig.d, &rig.stack), ZARN_EBUSY);
  EXPECT_EQ(rig.stack.top, 3u);
  // Gives the top view a projection of its own; otherwise the check after the pop could pass
  // without the pop loading anything.
  draw_view_set_ortho(rig.d, 0.0f, 0.0f, 320.0f, 240.0f, 0.0f, 1.0f, 0, 0);
  ASSERT_EQ(draw_view_pop(rig.d), 0);
  // The popped-to view's projection is in force again.
  EXPECT_EQ(memcmp(rig.d->m.projection, rig.d->view->projection, 64), 0);
}

TEST(DrawView, AFullMatrixStackRefusesThePushWithNothingMoved) {
  // With a matrix depth of 2 the second push fails, although the view stack itself has room for
  // three.
  DrawRig rig(640, 480, 2);
  ASSERT_TRUE(rig.started);
  ASSERT_EQ(draw_view_push(rig.d, &rig.stack), 0);
  ViewRecord* view = rig.d->view;
  RenderStateRecord* state = rig.d->state;
  // The view and state pointers must still match after the refusal, since a push that moved just
  // one of the stacks would leave later pops out of step.
  EXPECT_EQ(draw_view_push(rig.d, &rig.stack), ZARN_EBUSY);
  EXPECT_EQ(rig.d->view, view);
  EXPECT_EQ(rig.d->state, state);
}

TEST(DrawView, SnapshotsAreSharedByEqualViews) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.8f, 30.0f, 100.0f), 1);
  int32_t first = draw_view_snapshot_index(rig.d);
  EXPECT_EQ(first, 0);
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.8f, 30.0f, 100.0f), 1);
  EXPECT_EQ(draw_view_snapshot_index(rig.d), first);
  // A different far plane is enough to make the view a new one, so it gets the next index.
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.8f, 30.0f, 200.0f), 1);
  EXPECT_EQ(draw_view_snapshot_index(rig.d), 1);
  EXPECT_EQ(rig.d->snapshot_count[0], 2);
  const ViewSnapshot& s = rig.d->snapshots[0][1];
  EXPECT_EQ(s.far_z, 200.0f);
  EXPECT_EQ(s.aspect[0], 4);
  EXPECT_EQ(s.eye[3], 1.0f);
  // Not dirty: the last index without a walk.
  EXPECT_EQ(draw_view_snapshot_index(rig.d), 1);
  // The value goes to the snapshot of the current view, here index 1, so an index has to be taken
  // first.
  draw_view_snapshot_set_extra(rig.d, 1.0f);
  EXPECT_EQ(draw_view_snapshot_extra(rig.d, 1), 1.0f);
}

TEST(DrawView, AnotherOutputShapeMakesAnotherSnapshot) {
  DrawRig rig(1280, 720);
  ASSERT_TRUE(rig.started);
  // The viewport is set once and kept, which leaves the output shape as the difference between the
  // snapshots.
  ASSERT_EQ(draw_view_set_full_viewport(rig.d, 1280, 720), 1);
  rig.bind_main_output(1280, 720);
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.8f, 30.0f, 100.0f), 1);
  EXPECT_EQ(draw_view_snapshot_index(rig.d), 0);
  // The same view fields under an output of another shape: the aspect pair tells them apart.
  rig.bind_main_output(1280, 600);
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.8f, 30.0f, 100.0f), 1);
  EXPECT_EQ(draw_view_snapshot_index(rig.d), 1);
  // The same ratio in other numbers shares it.
  rig.bind_main_output(640, 300);
  // 1280 / 600 and 640 / 300 both reduce to 32 / 15, so the pairs are compared as ratios and not
  // number by number.
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.8f, 30.0f, 100.0f), 1);
  EXPECT_EQ(draw_view_snapshot_index(rig.d), 1);
}

TEST(DrawView, TheThirtyThirdDistinctViewReusesTheLastIndex) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  for (int i = 0; i < 33; ++i) {
    // The far plane runs from 100 to 132, so no two views match. The last one finds 32 entries in
    // place and gets index 31.
    ASSERT_EQ(draw_view_set_perspective(rig.d, 0.8f, 30.0f, 100.0f + (float)i), 1);
    EXPECT_EQ(draw_view_snapshot_index(rig.d), i < 32 ? i : 31) << i;
  }
  EXPECT_EQ(rig.d->view_dirty, 0u);
  // A negative frame index latches the sticky error.
  rig.d->frame_index = -1;
  // A far plane of 99 makes the view dirty again, so the next call has to look for a snapshot and
  // meets the bad frame index.
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.8f, 30.0f, 99.0f), 1);
  EXPECT_EQ(draw_view_snapshot_index(rig.d), 31);
  EXPECT_EQ(rig.d->sticky_error, 1);
}

TEST(DrawView, ApplyingASnapshotRestoresItsViewAndRecordsItsIndex) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_EQ(draw_view_set_viewport(rig.d, 10.0f, 20.0f, 300.0f, 200.0f, 0), 1);
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.8f, 30.0f, 100.0f), 1);
  int32_t a = draw_view_snapshot_index(rig.d);
  ASSERT_EQ(draw_view_set_full_viewport(rig.d, 640, 480), 1);
  draw_view_set_ortho(rig.d, 0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f, 0, 0);
  // The context is left on the orthographic view, so applying the first snapshot has a viewport
  // and a projection to change back.
  int32_t b = draw_view_snapshot_index(rig.d);
  ASSERT_NE(a, b);
  RenderStateRecord r = *rig.d->state;
  // The snapshot index travels in the view bits of the control word. They are cleared first,
  // because the old index would otherwise mix with the new one.
  r.control = (r.control & ~RENDER_CONTROL_VIEW_MASK) | (uint32_t)a;
  ASSERT_EQ(draw_context_apply_state(rig.d, &r, nullptr), 1);
  EXPECT_EQ(rig.d->applied.control & RENDER_CONTROL_VIEW_MASK, (uint32_t)a);
  EXPECT_EQ(rig.batcher->viewport.x, 10);
  EXPECT_EQ(rig.batcher->viewport.width, 300);
  EXPECT_EQ(memcmp(rig.d->m.projection, rig.d->snapshots[0][a].projection, 64), 0);
  EXPECT_EQ(rig.d->m.orthographic, 0u);
}

TEST(DrawView, ResizeRebuildsTheCorrectedViews) {
  DrawRig rig(1280, 720);
  ASSERT_TRUE(rig.started);
  rig.bind_main_output(1280, 720);
  ASSERT_EQ(draw_view_set_full_viewport(rig.d, 1280, 720), 1);
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.6f, 30.0f, 5000.0f), 1);
  rig.bind_main_output(1280, 960);
  // The reapply works from the angle and aspect kept in the record. At 1280 by 960 the correction
  // is 3840 / 3840 = 1, so the reference can use the aspect as it is.
  ASSERT_EQ(draw_view_reapply_after_resize(rig.d), 1);
  EXPECT_EQ(rig.d->view->aspect_numerator, 1280);
  EXPECT_EQ(rig.d->view->aspect_denominator, 960);
  float ref[16];
  ASSERT_EQ(x87_matrix_perspective_fov(ref, rig.d->view->fov, rig.d->view->aspect, 30.0f, 5000.0f), 1);
  EXPECT_EQ(memcmp(rig.d->view->projection, ref, sizeof ref), 0);
  // An output without height has no aspect, so the rebuild reports failure.
  rig.batcher->output_height = 0;
  EXPECT_EQ(draw_view_reapply_after_resize(rig.d), 0);
}

TEST(ViewConstants, TheViewportMapsToPixelsAndDepth) {
  DrawRig rig(1280, 960);
  ASSERT_TRUE(rig.started);
  ASSERT_EQ(draw_view_set_viewport(rig.d, 0.0f, 0.0f, 640.0f, 480.0f, 0), 1);
  ASSERT_EQ(draw_view_set_perspective(rig.d, 0.8f, 30.0f, 100.0f), 1);
  int32_t index = draw_view_snapshot_index(rig.d);
  ASSERT_EQ(draw_view_snapshot_apply(rig.d, (uint32_t)index), 1);
  // Near 30 and far 100 split the depth range into 0.7 for the scale and 0.3 for the offset, which
  // add up to 16777215.
  const float scale_depth = (float)((100.0 - 30.0) * 16777215.0 / 100.0);
  const float offset_depth = (float)(30.0 * 16777215.0 / 100.0);
  // Half the size both scales and offsets: x from -1 to 1 lands on 0 to 640. The negative y scale
  // turns the axis over, so y = 1 lands on row 0.
  const float scale[4] = {320.0f, -240.0f, scale_depth, 0.0f};
  const float offset[4] = {320.0f, 240.0f, offset_depth, 0.0f};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(x87_bits32(rig.d->viewport_scale[i]), x87_bits32(scale[i])) << i;
    EXPECT_EQ(x87_bits32(rig.d->viewport_offset[i]), x87_bits32(offset[i])) << i;
  }
  // With the offset flag the origin is added.
  ASSERT_EQ(draw_view_set_viewport(rig.d, 10.0f, 20.0f, 640.0f, 480.0f, 0), 1);
  index = draw_view_snapshot_index(rig.d);
  // The flag belongs to the snapshot just indexed and has to be set before the apply that reads
  // it. The offsets become 320 + 10 and 240 + 20.
  draw_view_snapshot_set_extra(rig.d, 1.0f);
  ASSERT_EQ(draw_view_snapshot_apply(rig.d, (uint32_t)index), 1);
  EXPECT_EQ(rig.d->viewport_offset[0], 330.0f);
  EXPECT_EQ(rig.d->viewport_offset[1], 260.0f);
}

}  // namespace

namespace {

// Short names for the strict operations, so that the nesting of a formula shows the order in which
// it rounds.
float mul(float a, float b) { return x87_expr_mul(a, b); }
float add(float a, float b) { return x87_expr_add(a, b); }
float sub(float a, float b) { return x87_expr_sub(a, b); }
float div(float a, float b) { return x87_expr_div(a, b); }

// Random rectangles through overscan, calibration and a sub-rectangle viewport, and random
// perspectives, against the builds written step by step with the strict helpers.
TEST(DrawView, BuildsEqualTheStrictReferenceOnRandomInputs) {
  DrawRig rig(1280, 960);
  ASSERT_TRUE(rig.started);
  // The fixed seed repeats the sequence from run to run. Adding or moving a draw changes the
  // values that follow it.
  std::mt19937 gen(5);
  auto u = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); };
  const float* cal = rig.settings.calibration;
  for (int round = 0; round < 200; ++round) {
    // The largest edges are 200 + 900 = 1100 and 200 + 700 = 900, inside the 1280 by 960 target,
    // so clipping does not enter the reference.
    const float vx = u(0, 200), vy = u(0, 200), vw = u(100, 900), vh = u(100, 700);
    ASSERT_EQ(draw_view_set_viewport(rig.d, vx, vy, vw, vh, 0), 1);
    const float x = u(-50, 50), y = u(-50, 50), w = u(100, 640), h = u(100, 480), n = u(0, 10), f = u(20, 2000);
    draw_view_set_ortho(rig.d, x, y, w, h, n, f, 1, 1);
    // The overscan margin scales with the rectangle: a width of 320 gives 320 * 40 / 640 = 20 on
    // both sides.
    const float ox = div(mul(w, 40.0f), 640.0f), oy = div(mul(h, 40.0f), 480.0f);
    const float x2 = add(cal[0], sub(x, ox)), y2 = add(cal[1], sub(y, oy));
    // Calibration comes after overscan, so the scale also covers the two margins.
    const float w2 = mul(cal[2], add(add(ox, ox), w)), h2 = mul(cal[3], add(add(oy, oy), h));
    // Moves the edges back by the viewport origin in view units: a width of 600 over a viewport of
    // 300 at x = 100 shifts left by 2 * 100 = 200.
    const float left = sub(x2, mul(div(w2, vw), vx)), top = sub(y2, mul(div(h2, vh), vy));
    float ref[16];
    x87_matrix_ortho_off_center(ref, left, add(w2, left), add(h2, top), top, n, f);
    ASSERT_EQ(memcmp(rig.d->view->projection, ref, sizeof ref), 0) << round;

    const float fov = u(0.1f, 2.5f), near_z = u(1, 60), far_z = u(100, 9000);
    ASSERT_EQ(draw_view_set_perspective(rig.d, fov, near_z, far_z), 1);
    const float t = div(sub(1280.0f, 80.0f), 1280.0f);
    float fr = mul(t, mul(2.0f, fov));
    // Here k is 0.25 * 4 = 1, so the factor k * (1 - inv) + inv comes to 1 apart from rounding.
    // The steps stay because that rounding can reach the matrix.
    const float k = mul(sub(1.0f, 0.75f), 4.0f), inv = div(1.0f, t);
    fr = mul(add(mul(k, sub(1.0f, inv)), inv), fr);
    const float aspect = mul(div(1.0f, 1.0f), div(vw, vh));
    // The near plane is drawn from 1 to 60 to meet both sides of the minimum: 10 is raised to 25
    // and 40 is kept.
    ASSERT_EQ(x87_matrix_perspective_fov(ref, fr, aspect, near_z < 25.0f ? 25.0f : near_z, far_z), 1);
    ASSERT_EQ(memcmp(rig.d->view->projection, ref, sizeof ref), 0) << round;
  }
}

}  // namespace
