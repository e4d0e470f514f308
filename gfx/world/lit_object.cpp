#include "gfx/world/lit_object.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/world_object.h"
#include "gfx/world/mesh_resource.h"
#include "host/float/float_math.h"

namespace {

constexpr float kDegrees = 0.017453292f;

}  // namespace

int sway_matrices_build(SwayMatrices* t, uint32_t time, const float base[16], const float axis[3]) {
  if (!t || !base || !axis) return 0;
  const float n = (float)time;
  const float da = t->direction_a * kDegrees, db = t->direction_b * kDegrees;
  for (uint32_t i = 0; i < SWAY_MATRICES; ++i) {
    const float c = (float)i / 8.0f;
    const float a = t->amplitude[0] * float_sin((float)t->rate_a * n / 600.0f + c) + t->offset_a;
    const float b = t->amplitude[1] * float_sin(t->rate_b2 * c / 600.0f + float_sin(t->rate_b1 * n / 600.0f + c));
    const float cc = t->amplitude[2] * float_sin(t->rate_c * n / 600.0f + c);
    float r[16];
    if (!mat4_from_axis_angle(r, axis[0], axis[1], axis[2], cc)) return 0;
    float m[16], out[16];
    memcpy(m, base, sizeof m);
    mat4_premul(m, r);
    memcpy(out, base, sizeof out);
    out[8] += float_sin(da) * a;
    out[9] += float_cos(da) * a;
    m[2] += float_sin(db) * b;
    m[6] += float_cos(db) * b;
    mat4_mul(t->matrices[i], out, m);
  }
  return 1;
}

int sway_matrix_index(const SwayMatrices* t, float x, float y, uint32_t* out) {
  if (!t || !out) return 0;
  const int32_t i = x87_expr_hypot_mul_mod8(x, y, t->frequency);
  // The remainder truncates: a negative product gives -7..-1, which names no matrix.
  if (i < 0 || i >= (int32_t)SWAY_MATRICES) return 0;
  *out = (uint32_t)i;
  return 1;
}

void lit_object_colour(const LitColourSource* s, const float fallback[4], float factor, float out[4]) {
  if (s && s->override_colour) {
    const float* o = s->override_colour;
    out[0] = o[3];
    out[1] = o[0];
    out[2] = o[1];
    out[3] = o[2];
  } else if (s && s->bytes) {
    out[0] = 1.0f * factor;
    for (int i = 0; i < 3; ++i) out[i + 1] = (float)s->bytes[i] / 128.0f * factor;
  } else {
    memcpy(out, fallback, 4 * sizeof(float));
  }
}

void light_block_tint(float block[LIGHT_BLOCK_FLOATS], const float c[4]) {
  for (uint32_t e = 0; e < LIGHT_BLOCK_FLOATS; e += 4) {
    block[e] *= c[1];
    block[e + 1] *= c[2];
    block[e + 2] *= c[3];
    block[e + 3] *= c[0];
  }
}

int lit_object_build_vertices(float** out, uint32_t* count, float** scratch, uint32_t* capacity,
                              const LitVertexSource* s) {
  if (!out || !count || !s || !s->indices || s->index_count == 0 || !s->positions || !s->normals ||
      (scratch && !capacity) || s->lighting_class > LIT_CLASS_NONE)
    return 0;
  *out = nullptr;
  *count = 0;
  uint32_t highest = 0;
  for (uint32_t i = 0; i < s->index_count; ++i)
    if (s->indices[i] > highest) highest = s->indices[i];
  const uint32_t cls = s->lighting_class;
  const bool lit = cls == LIT_CLASS_LIT || cls == LIT_CLASS_LIT_TRANSLUCENT;
  const bool unlit = cls == LIT_CLASS_UNLIT || cls == LIT_CLASS_UNLIT_TRANSLUCENT;
  const bool second = cls == LIT_CLASS_LIT_TRANSLUCENT || cls == LIT_CLASS_UNLIT_TRANSLUCENT;
  if (!lit && s->colour_base < 0) return 0;
  const uint64_t n = (uint64_t)highest + 1;
  const uint64_t vb = s->vertex_base;
  const uint64_t cb = lit ? vb : (uint64_t)s->colour_base;
  const MeshVertexStream* p = s->positions;
  const MeshVertexStream* q = s->normals;
  if (vb + n > p->position_count || vb + n > p->uv_count || cb + n > q->normal_count ||
      (second && vb + n > p->normal_count))
    return 0;
  float* v = nullptr;
  if (scratch) {
    if (*capacity < n || !*scratch) {
      uint64_t grow = 2 * (uint64_t)*capacity;
      if (grow < LIT_SCRATCH_MIN) grow = LIT_SCRATCH_MIN;
      if (grow < n) grow = n;
      float* bigger = (float*)realloc(*scratch, grow * LIT_VERTEX_FLOATS * sizeof(float));
      if (!bigger) return 0;
      *scratch = bigger;
      *capacity = (uint32_t)grow;
    }
    v = *scratch;
  } else {
    v = (float*)malloc(n * LIT_VERTEX_FLOATS * sizeof(float));
    if (!v) return 0;
  }
  for (uint64_t i = 0; i < n; ++i) {
    float* o = v + i * LIT_VERTEX_FLOATS;
    memset(o, 0, LIT_VERTEX_FLOATS * sizeof(float));
    memcpy(o, p->positions + (vb + i) * 3, 3 * sizeof(float));
    const float* nq = q->normals + (cb + i) * MESH_NORMAL_FLOATS;
    if (lit) memcpy(o + 3, nq, 3 * sizeof(float));
    if (second) memcpy(o + 6, p->normals + (vb + i) * MESH_NORMAL_FLOATS, 3 * sizeof(float));
    if (unlit) memcpy(o + 9, nq + 3, 4 * sizeof(float));
    memcpy(o + 13, p->uvs + (vb + i) * 2, 2 * sizeof(float));
  }
  *out = v;
  *count = (uint32_t)n;
  return 1;
}

void lit_vertices_release(float* vertices, float* const* scratch) {
  if (vertices && (!scratch || vertices != *scratch)) free(vertices);
}
