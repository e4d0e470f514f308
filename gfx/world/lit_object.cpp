#include "gfx/world/lit_object.h"

#include <emmintrin.h>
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

namespace {

// The largest of the indices, eight at a time: the unsigned order is the signed one with the
// top bit flipped.
uint32_t highest_index(const uint16_t* indices, uint32_t count) {
  uint32_t i = 0, highest = 0;
  if (count >= 8) {
    const __m128i flip = _mm_set1_epi16((int16_t)0x8000);
    __m128i m = _mm_set1_epi16((int16_t)0x8000);  // 0 flipped
    for (; i + 8 <= count; i += 8) m = _mm_max_epi16(m, _mm_xor_si128(_mm_loadu_si128((const __m128i*)(indices + i)), flip));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_max_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
    highest = (uint32_t)(uint16_t)(_mm_cvtsi128_si32(m) ^ 0x8000);
  }
  for (; i < count; ++i)
    if (indices[i] > highest) highest = indices[i];
  return highest;
}

}  // namespace

int lit_vertices_count(const LitVertexSource* s, uint32_t* count) {
  if (!count || !s || !s->indices || s->index_count == 0 || !s->positions || !s->normals ||
      s->lighting_class > LIT_CLASS_NONE)
    return 0;
  const uint32_t highest = highest_index(s->indices, s->index_count);
  const uint32_t cls = s->lighting_class;
  const bool lit = cls == LIT_CLASS_LIT || cls == LIT_CLASS_LIT_TRANSLUCENT;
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
  *count = (uint32_t)n;
  return 1;
}

namespace {

// One loop per class, so that each vertex is a run of plain stores: the streams' floats move
// as they are, and a field the class does not carry is zero.
//
// Every vertex but the last is five 16-byte moves of raw bits, in order, each later one
// writing over the spare lane of the one before: position (and the next position's x), the
// normal (and colour r), the second normal or zeros, the colour or zeros, then u and v. The
// last vertex copies by pieces, as its position is the last the stream may hold.
template <bool kLit, bool kSecond, bool kUnlit>
void write_class(float* v, const float* pos, const float* uv, const float* nq, const float* n2, uint32_t n) {
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t i = 1; i < n; ++i, v += LIT_VERTEX_FLOATS, pos += 3, uv += 2, nq += MESH_NORMAL_FLOATS) {
    _mm_storeu_si128((__m128i*)v, _mm_loadu_si128((const __m128i*)pos));
    _mm_storeu_si128((__m128i*)(v + 3), kLit ? _mm_loadu_si128((const __m128i*)nq) : zero);
    if (kSecond) {
      _mm_storeu_si128((__m128i*)(v + 6), _mm_loadu_si128((const __m128i*)n2));
      n2 += MESH_NORMAL_FLOATS;
    } else {
      _mm_storeu_si128((__m128i*)(v + 6), zero);
    }
    _mm_storeu_si128((__m128i*)(v + 9), kUnlit ? _mm_loadu_si128((const __m128i*)(nq + 3)) : zero);
    _mm_storel_epi64((__m128i*)(v + 13), _mm_loadl_epi64((const __m128i*)uv));
  }
  if (n == 0) return;
  // Copies of fixed sizes (bit for bit, whatever the floats hold), zeros between.
  {
    memcpy(v, pos, 12);
    if (kLit) memcpy(v + 3, nq, 12);
    else memset(v + 3, 0, 12);
    if (kSecond) memcpy(v + 6, n2, 12);
    else memset(v + 6, 0, 12);
    if (kUnlit) memcpy(v + 9, nq + 3, 16);
    else memset(v + 9, 0, 16);
    memcpy(v + 13, uv, 8);
  }
}

}  // namespace

void lit_vertices_write(float* v, const LitVertexSource* s, uint32_t n) {
  const uint32_t cls = s->lighting_class;
  const bool lit = cls == LIT_CLASS_LIT || cls == LIT_CLASS_LIT_TRANSLUCENT;
  const uint64_t vb = s->vertex_base;
  const uint64_t cb = lit ? vb : (uint64_t)s->colour_base;
  const float* pos = s->positions->positions + vb * 3;
  const float* uv = s->positions->uvs + vb * 2;
  const float* nq = s->normals->normals + cb * MESH_NORMAL_FLOATS;
  const float* n2 = s->positions->normals ? s->positions->normals + vb * MESH_NORMAL_FLOATS : nullptr;
  switch (cls) {
    case LIT_CLASS_LIT: write_class<true, false, false>(v, pos, uv, nq, n2, n); break;
    case LIT_CLASS_LIT_TRANSLUCENT: write_class<true, true, false>(v, pos, uv, nq, n2, n); break;
    case LIT_CLASS_UNLIT: write_class<false, false, true>(v, pos, uv, nq, n2, n); break;
    case LIT_CLASS_UNLIT_TRANSLUCENT: write_class<false, true, true>(v, pos, uv, nq, n2, n); break;
    default: write_class<false, false, false>(v, pos, uv, nq, n2, n); break;
  }
}

int lit_object_build_vertices(float** out, uint32_t* count, float** scratch, uint32_t* capacity,
                              const LitVertexSource* s) {
  if (!out || !count || (scratch && !capacity)) return 0;
  *out = nullptr;
  *count = 0;
  uint32_t n = 0;
  if (!lit_vertices_count(s, &n)) return 0;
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
    v = (float*)malloc((size_t)n * LIT_VERTEX_FLOATS * sizeof(float));
    if (!v) return 0;
  }
  lit_vertices_write(v, s, n);
  *out = v;
  *count = n;
  return 1;
}

void lit_vertices_release(float* vertices, float* const* scratch) {
  if (vertices && (!scratch || vertices != *scratch)) free(vertices);
}
