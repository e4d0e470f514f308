// The matrix stack on caller storage and the products of the matrix state.
#include <gtest/gtest.h>

#include <random>
#include <string.h>

#include "game/actors/world_object.h"
#include "gfx/draw/draw_state.h"
#include "host/float/x87.h"
#include "tests/support/draw_rig.h"

namespace {

// Checks a matrix stack that lives in the caller's storage, then the products that the matrix
// state derives from base, model-view and projection. The bottom matrix takes one place, so a
// capacity of two leaves room for one push, and a refused push or pop moves nothing. Push, pop and
// set work on the context's current matrix, which has to be the top of the stack passed in.
TEST(MatrixStack, CapacityTwoTakesOnePush) {
  DrawRig rig(640, 480, 2);
  ASSERT_TRUE(rig.started);
  EXPECT_EQ(draw_matrix_pop(rig.d, &rig.stack), 0);
  ASSERT_EQ(draw_matrix_push(rig.d, &rig.stack), 1);
  EXPECT_EQ(rig.stack.top, 1u);
  EXPECT_EQ(draw_matrix_push(rig.d, &rig.stack), 0);
  EXPECT_EQ(rig.stack.top, 1u);
  const float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};
  ASSERT_EQ(draw_matrix_set(rig.d, &rig.stack, m), 1);
  EXPECT_EQ(memcmp(rig.d->m.model_view, m, sizeof m), 0);
  ASSERT_EQ(draw_matrix_pop(rig.d, &rig.stack), 1);
  EXPECT_EQ(rig.d->matrix, &rig.storage[0]);
  EXPECT_EQ(rig.d->m.model_view[0], 1.0f);
  // An operation through a stack whose top is not the context's matrix is refused.
  MatrixStack other = rig.stack;
  other.top = 1;
  EXPECT_EQ(draw_matrix_set(rig.d, &other, m), 0);
  EXPECT_EQ(draw_matrix_push(rig.d, &other), 0);
}

TEST(MatrixState, ProductsAndTransposesFollowTheMatrices) {
  DrawRig rig;
  ASSERT_TRUE(rig.started);
  std::mt19937 gen(99);
  std::uniform_real_distribution<float> u(-4.0f, 4.0f);
  for (int round = 0; round < 50; ++round) {
    float base[16], m[16], p[16];
    for (int i = 0; i < 16; ++i) {
      base[i] = u(gen);
      m[i] = u(gen);
      p[i] = u(gen);
    }
    memcpy(rig.settings.base_matrix, base, sizeof base);
    ASSERT_EQ(draw_matrix_state_refresh(rig.d), 1);
    ASSERT_EQ(draw_matrix_set_projection(rig.d, p), 1);
    // The expected products are built with the same multiply in the same order, base x model-view
    // and then x projection, so the bytes can be compared exactly.
    ASSERT_EQ(draw_matrix_set_model_view(rig.d, m), 1);
    float w[16], v[16], t[16];
    mat4_mul(w, base, m);
    mat4_mul(v, w, p);
    ASSERT_EQ(memcmp(rig.d->m.world_view, w, sizeof w), 0) << round;
    ASSERT_EQ(memcmp(rig.d->m.world_view_projection, v, sizeof v), 0) << round;
    mat4_transpose(t, v);
    ASSERT_EQ(memcmp(rig.d->m.transposed_wvp, t, sizeof t), 0) << round;
    // The handlers' refresh drops the base: W = M.
    ASSERT_EQ(draw_matrix_state_refresh(rig.d), 1);
    ASSERT_EQ(memcmp(rig.d->m.world_view, m, sizeof m), 0) << round;
    ASSERT_EQ(draw_matrix_rows_upload(rig.d), 1);
    mat4_transpose(t, m);
    // Row 0 of the upload is the third row of the transposed model-view, elements 2, 6, 10 and 14
    // of m; the four rows after it hold the transposed product with the projection.
    ASSERT_EQ(memcmp(rig.batcher->matrix_rows[0], t + 8, 16), 0) << round;
    mat4_mul(v, m, p);
    mat4_transpose(t, v);
    ASSERT_EQ(memcmp(rig.batcher->matrix_rows[1], t, 64), 0) << round;
  }
}

}  // namespace
