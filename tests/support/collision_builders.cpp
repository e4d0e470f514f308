#include "tests/support/collision_builders.h"

#include <string.h>

void collision_patch_coefficient(TerrainPatch* p, int m, int r, int c, float value) {
  p->coefficients[m][r][c] = value;
}

void collision_patch_plane(TerrainPatch* p, uint32_t id, float x0, float y0, float a, float b, uint16_t surface) {
  memset(p, 0, sizeof *p);
  p->key = id;
  p->type_word = COLLISION_PATCH_FLAGS | surface;
  // x: x0 + 1000 u (U rows 2 and 3 of the matrix that V's constant picks).
  p->coefficients[3][2][0] = 1000.0f;
  p->coefficients[3][3][0] = x0;
  p->coefficients[2][3][1] = 1000.0f;
  p->coefficients[3][3][1] = y0;
  p->coefficients[3][2][2] = a;
  p->coefficients[2][3][2] = b;
  const float zs[4] = {0.0f, a, b, a + b};
  float lo = zs[0], hi = zs[0];
  for (float z : zs) {
    lo = z < lo ? z : lo;
    hi = z > hi ? z : hi;
  }
  p->box_min[0] = x0;
  p->box_min[1] = y0;
  p->box_min[2] = lo;
  p->box_max[0] = x0 + 1000.0f;
  p->box_max[1] = y0 + 1000.0f;
  p->box_max[2] = hi;
}

void collision_spheres_root(CollisionSpheres* s, float x, float y, float z, float r) {
  memset(s, 0, sizeof *s);
  s->root_centre[0] = x;
  s->root_centre[1] = y;
  s->root_centre[2] = z;
  s->root_centre[3] = 1.0f;
  s->root_radius = r;
  s->valid = 1;
}

void collision_spheres_add(CollisionSpheres* s, float x, float y, float z, float r) {
  if (s->count >= (int32_t)COLLISION_SPHERES_MAX) return;
  CollisionSphere* c = &s->spheres[s->count];
  c->centre[0] = x;
  c->centre[1] = y;
  c->centre[2] = z;
  c->centre[3] = 1.0f;
  c->radius = r;
  s->mask |= 1u << s->count;
  ++s->count;
  // A generous root: the distance bound by the sum of the axis offsets.
  float sum = 0.0f;
  for (int i = 0; i < 3; ++i) {
    const float d = c->centre[i] - s->root_centre[i];
    sum += d < 0.0f ? -d : d;
  }
  if (sum + r > s->root_radius) s->root_radius = sum + r;
}

void collision_segment(MotionSegment* g, const float start[3], const float end[3], uint32_t surface_mode) {
  memset(g, 0, sizeof *g);
  for (int i = 0; i < 3; ++i) {
    g->start[i] = start[i];
    g->delta[i] = end[i] - start[i];
    g->box_min[i] = start[i] < end[i] ? start[i] : end[i];
    g->box_max[i] = start[i] < end[i] ? end[i] : start[i];
    g->midpoint[i] = (g->box_min[i] + g->box_max[i]) * 0.5f;
  }
  g->start[3] = 1.0f;
  g->box_min[3] = g->box_max[3] = g->midpoint[3] = 1.0f;
  memcpy(g->start_copy, g->start, 16);
  memcpy(g->delta_copy, g->delta, 16);
  g->surface_mode = surface_mode;
}
