/*
 * Computes the renderer's sphere as separate quads in one array held by the render settings. A
 * non-zero count marks the mesh as built and makes later builds return at once; freeing resets it
 * so that the mesh can be built again.
 */
#include "gfx/renderer/sphere_mesh.h"

#include <stdlib.h>

#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// Writes one vertex and returns the place for the next. theta runs from 0 at z = 1 to pi, where
// the sine is never negative, so the square root gives it without a sign.
float* put(float* out, float theta, float phi, float u, float v) {
  const float z = x87_cos_f32(theta);
  const float s = x87_sqrt_f32(x87_expr_sub(1.0f, x87_expr_mul(z, z)));
  out[0] = x87_expr_mul(x87_cos_f32(phi), s);
  out[1] = x87_expr_mul(x87_sin_f32(phi), s);
  out[2] = z;
  out[3] = u;
  out[4] = v;
  return out + SPHERE_VERTEX_FLOATS;
}

}  // namespace

int sphere_mesh_build(DrawContext* d) {
  if (!d || !d->renderer || !d->renderer->settings) return 0;
  RenderSettings::SphereMesh& m = d->renderer->settings->sphere;
  if (m.count != 0) return 1;
  // An array left by an attempt that failed at the lock is used again.
  if (!m.vertices) m.vertices = (float*)calloc(1, SPHERE_BYTES);
  if (!m.vertices || !draw_context_lock(d)) {
    draw_context_fail(d);
    return 0;
  }
  // 8 x 8 x 4 vertices of 5 floats fill the 5120 bytes exactly.
  float* out = m.vertices;
  for (uint32_t i = 0; i < 8; i++) {
    const float ta = x87_expr_div(x87_expr_mul((float)i, 3.1415927f), 8.0f);
    const float tb = x87_expr_div(x87_expr_mul((float)(i + 1), 3.1415927f), 8.0f);
    const float va = x87_expr_div((float)i, 8.0f), vb = x87_expr_div((float)(i + 1), 8.0f);
    for (uint32_t j = 0; j < 8; j++) {
      const float pa = x87_expr_div(x87_expr_mul((float)j, 6.2831855f), 8.0f);
      const float pb = x87_expr_div(x87_expr_mul((float)(j + 1), 6.2831855f), 8.0f);
      const float ua = x87_expr_div((float)j, 8.0f), ub = x87_expr_div((float)(j + 1), 8.0f);
      // The corners go round the quad. Neighbours repeat shared corners, which lets u reach 1 at
      // the seam where the next turn would start at 0.
      out = put(out, ta, pa, ua, va);
      out = put(out, ta, pb, ub, va);
      out = put(out, tb, pb, ub, vb);
      out = put(out, tb, pa, ua, vb);
    }
  }
  m.count = SPHERE_VERTICES;
  if (draw_context_unlock(d)) return 1;
  draw_context_fail(d);
  return 0;
}

void sphere_mesh_free(RenderSettings::SphereMesh* m) {
  if (!m) return;
  free(m->vertices);
  m->vertices = nullptr;
  m->count = 0;
}
