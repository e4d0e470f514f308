#include "ui/shell/fe_camera.h"

#include <gtest/gtest.h>

#include <string.h>

#include "gfx/draw/draw_context.h"
#include "tests/support/draw_rig.h"

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

TEST(FeCamera, SetupStoresTheValuesTwiceAndPlacesTheDefaultView) {
  FeCamera c;
  memset(&c, 0x5A, sizeof c);
  const uint32_t words[4] = {1, 2, 3, 4};
  fe_camera_setup(&c, 0.7853982f, 5.0f, 5000.0f, words, kIdentity);
  EXPECT_EQ(c.fov, 0.7853982f);
  EXPECT_EQ(c.fov_copy, 0.7853982f);
  EXPECT_EQ(c.near_copy, 5.0f);
  EXPECT_EQ(c.far_copy, 5000.0f);
  EXPECT_EQ(c.position[0], 0.0f);
  EXPECT_EQ(c.rotation[1], 1.0f);
  EXPECT_EQ(c.rotation[3], 1.0f);
  EXPECT_EQ(c.scene_words[3], 4u);
  // The rotation (0, 1, 0, 1) is not normalised: its matrix scales as well as turns.
  EXPECT_EQ(c.view[0], -1.0f);
  EXPECT_EQ(c.view[15], 1.0f);
}

TEST(FeCamera, TheTransformTranslatesByTheNegatedPositionAfterTheRotation) {
  FeCamera c = {};
  const uint32_t words[4] = {};
  fe_camera_init(&c, words);
  c.rotation[0] = c.rotation[1] = c.rotation[2] = 0.0f;
  c.rotation[3] = 1.0f;  // no turn
  c.position[0] = 1.0f;
  c.position[1] = -2.0f;
  c.position[2] = -195.0f;
  fe_camera_set_transform(&c, kIdentity);
  EXPECT_EQ(c.view[12], -1.0f);
  EXPECT_EQ(c.view[13], 2.0f);
  EXPECT_EQ(c.view[14], 195.0f);
  EXPECT_EQ(c.view[0], 1.0f);
  // Init keeps the view and the lens values.
  const float fov = c.fov;
  fe_camera_init(&c, words);
  EXPECT_EQ(c.fov, fov);
  EXPECT_EQ(c.position[2], 0.0f);
}

TEST(FeCamera, TheRotationPremultipliesTheBase) {
  FeCamera c = {};
  c.rotation[2] = 0.70710677f;
  c.rotation[3] = 0.70710677f;  // a quarter turn about z
  float base[16];
  memcpy(base, kIdentity, sizeof base);
  base[12] = 10.0f;  // the base's translation row stays where the rotation leaves it
  fe_camera_set_transform(&c, base);
  EXPECT_NEAR(c.view[0], 0.0f, 1e-6f);
  EXPECT_NEAR(c.view[1], 1.0f, 1e-6f);
  EXPECT_NEAR(c.view[4], -1.0f, 1e-6f);
  EXPECT_EQ(c.view[12], 10.0f);
}

// The lens of a scene camera view, given by its values: the same matrix as a front-end
// camera at that place, the apply's refusals as codes.
TEST(FeCameraLens, TheSceneLensIsTheCamerasTransformAndApply) {
  const float eye[4] = {3.0f, 4.0f, -5.0f, 1.0f}, q[4] = {0.0f, 0.0f, 0.70710677f, 0.70710677f};
  float base[16];
  memcpy(base, kIdentity, sizeof base);
  base[13] = 7.0f;
  float view[16] = {};
  ASSERT_EQ(fe_camera_lens_transform(nullptr, eye, q, base, view), 0);
  FeCamera c = {};
  memcpy(c.position, eye, sizeof c.position);
  memcpy(c.rotation, q, sizeof q);
  fe_camera_set_transform(&c, base);
  EXPECT_EQ(memcmp(view, c.view, sizeof view), 0);
  EXPECT_EQ(fe_camera_lens_transform(nullptr, nullptr, q, base, view), 22);
  EXPECT_EQ(fe_camera_lens_transform(nullptr, eye, q, base, nullptr), 22);

  DrawRig draw;
  EXPECT_EQ(fe_camera_lens_apply(nullptr, draw.renderer(), &draw.stack, 0.7853982f, 5.0f, 5000.0f, view), 0);
  EXPECT_EQ(memcmp(draw.stack.storage[draw.stack.top], view, sizeof view), 0);
  EXPECT_EQ(fe_camera_lens_apply(nullptr, draw.renderer(), nullptr, 0.7853982f, 5.0f, 5000.0f, view), 22);
  ViewRecord* was = draw.d->view;
  draw.d->view = nullptr;  // no view record: the perspective is refused
  EXPECT_EQ(fe_camera_lens_apply(nullptr, draw.renderer(), &draw.stack, 0.7853982f, 5.0f, 5000.0f, view), 5);
  draw.d->view = was;
}

}  // namespace
