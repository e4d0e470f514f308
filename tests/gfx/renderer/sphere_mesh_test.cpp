// The unit sphere mesh: its vertex count and order, the poles, the build under the
// renderer's mutex and its refusals.
#include "gfx/renderer/sphere_mesh.h"

#include <gtest/gtest.h>

#include "files/recursive_lock.h"
#include "tests/support/draw_rig.h"

namespace {

TEST(SphereMesh, EightBandsOfEightQuadsFromPoleToPole) {
  DrawRig rig;
  ASSERT_EQ(game_renderer_mutex_create(rig.renderer()), 1);
  ASSERT_EQ(sphere_mesh_build(rig.d), 1);
  const RenderSettings::SphereMesh& m = rig.settings.sphere;
  ASSERT_EQ(m.count, 256u);
  const float* v = m.vertices;
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 1.0f);
  EXPECT_EQ(v[3], 0.0f);
  EXPECT_EQ(v[4], 0.0f);
  // The third vertex of the last quad: the other pole, at (1, 1).
  const float* last = v + 5 * (252 + 2);
  EXPECT_EQ(last[2], -1.0f);
  EXPECT_NEAR(last[0], 0.0f, 1e-6f);
  EXPECT_NEAR(last[1], 0.0f, 1e-6f);
  EXPECT_EQ(last[3], 1.0f);
  EXPECT_EQ(last[4], 1.0f);
  // Quad order: (a, a), (a, b), (b, b), (b, a) in (theta, phi); every vertex on the sphere.
  const float* q = v + 5 * 4 * 9;  // band 1, sector 1
  EXPECT_EQ(q[3], 0.125f);
  EXPECT_EQ(q[5 + 3], 0.25f);
  EXPECT_EQ(q[10 + 4], 0.25f);
  EXPECT_EQ(q[15 + 3], 0.125f);
  EXPECT_EQ(q[15 + 4], 0.25f);
  // Neighbouring quads share their edges: (b, b) of a sector is (b, a) of the next, and
  // (a, b) is (a, a) of the next.
  const float* next = q + 5 * 4;
  for (uint32_t k = 0; k < 3; k++) {
    EXPECT_EQ(q[10 + k], next[15 + k]) << k;
    EXPECT_EQ(q[5 + k], next[k]) << k;
  }
  EXPECT_NE(q[10], q[15]);
  for (uint32_t i = 0; i < 256; i++) {
    const float* p = v + 5 * i;
    EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.0f, 1e-5f) << i;
  }
  // A second build does nothing.
  float* before = m.vertices;
  EXPECT_EQ(sphere_mesh_build(rig.d), 1);
  EXPECT_EQ(m.vertices, before);
  sphere_mesh_free(&rig.settings.sphere);
  EXPECT_EQ(rig.settings.sphere.vertices, nullptr);
  EXPECT_EQ(rig.settings.sphere.count, 0u);
  recursive_lock_destroy(&rig.renderer()->mutex);
  rig.renderer()->mutex_created = 0;
}

TEST(SphereMesh, WithoutTheMutexTheBuildLatches) {
  DrawRig rig;
  EXPECT_EQ(sphere_mesh_build(rig.d), 0);
  EXPECT_EQ(rig.d->sticky_error, 1);
  EXPECT_EQ(rig.settings.sphere.count, 0u);
  sphere_mesh_free(&rig.settings.sphere);
}

}  // namespace
