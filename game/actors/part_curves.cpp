/*
 * Evaluates cubic curves over time for the parts of a prop and builds their matrices.
 * curve_set_init ties a set to its animation and must come first; curve_set_eval then fills the
 * values through each_channel and segment_find, curve_set_matrix turns them into a matrix, and
 * prop_part_transforms chains the matrices from parent to child. A set keeps a cursor per channel,
 * so even curve_set_rates changes it.
 */
#include "game/actors/part_curves.h"

#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/world_object.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

inline float S(double v) { return x87_store_f32(v); }
inline double L(float v) { return x87_load_f32(v); }
// Each product and sum is rounded to 32 bits on its own, so regrouping an expression can change
// its result.
inline float mul(float a, float b) { return S(x87_mul_f32_f32(a, b)); }
inline float add(float a, float b) { return S(x87_add_f32(L(a), b)); }

// The end is exclusive, so a time on a joint belongs to the later segment.
bool within(const CurveSegment& s, float x) {
  int lo = x87_compare_f32(s.t0, x), hi = x87_compare_f32(x, s.t1);
  return (lo == X87_LESS || lo == X87_EQUAL) && hi == X87_LESS;
}

// The channel's segment for time x, moving its cursor.
int segment_find(const CurveChannel& ch, uint32_t* cursor, float x, const CurveSegment** out) {
  uint32_t k = *cursor;
  if (k >= ch.count) return ZARN_EINVAL;
  if (!within(ch.segments[k], x)) {
    if (k + 1 < ch.count && within(ch.segments[k + 1], x)) {
      k = k + 1;
    } else {
      // Neither the current nor the next segment fits, so the search restarts. With ends at 1, 2
      // and 3, time 2 picks the third segment, time 5 stays on the third as well, and a time
      // before the start takes the first.
      k = 0;
      while (k + 1 < ch.count && x87_compare_f32(ch.segments[k].t1, x) != X87_GREATER) ++k;
    }
  }
  *cursor = k;
  *out = &ch.segments[k];
  return ZARN_OK;
}

template <typename Fn>
int each_channel(PartCurveSet* set, float x, Fn fn) {
  if (!set || !set->animation) return ZARN_EINVAL;
  const PartAnimation* a = set->animation;
  uint32_t r = 0;
  for (uint32_t j = 0; j < CURVE_CHANNELS; ++j) {
    // Channels and cursors are packed by set mask bits while values go by bit number: mask 0x25
    // pairs channels 0, 1, 2 with values 0, 2, 5.
    if (!(a->mask >> j & 1)) continue;
    const CurveSegment* s = nullptr;
    int rc = segment_find(a->channels[r], &set->cursors[r], x, &s);
    if (rc != ZARN_OK) return rc;
    fn(j, *s);
    ++r;
  }
  return ZARN_OK;
}

}  // namespace

int curve_set_init(PartCurveSet* set, const PartAnimation* a) {
  if (!set || !a) return ZARN_EINVAL;
  if (set->animation) return ZARN_EINVAL;
  uint32_t bits = (uint32_t)__builtin_popcount(a->mask & 0xFFFF);
  if (a->channel_count < bits || (bits && !a->channels)) return ZARN_ENODATA;
  for (uint32_t r = 0; r < bits; ++r)
    if (!a->channels[r].segments || !a->channels[r].count) return ZARN_ENODATA;
  memset(set, 0, sizeof *set);
  set->animation = a;
  // Values whose mask bit is clear keep these defaults through each evaluation.
  memcpy(set->values, a->defaults, sizeof a->defaults);
  return ZARN_OK;
}

int curve_set_eval(PartCurveSet* set, float x) {
  return each_channel(set, x, [&](uint32_t j, const CurveSegment& s) {
    // x is used as it is, not relative to t0: a 0, b 1, c 2, d 3 at x 2 give 11.
    set->values[j] = add(mul(add(mul(add(mul(s.a, x), s.b), x), s.c), x), s.d);
  });
}

int curve_set_rates(PartCurveSet* set, float x, float linear[4], float angular[4]) {
  if (!linear || !angular) return ZARN_EINVAL;
  float rate[CURVE_CHANNELS] = {};
  int rc = each_channel(set, x, [&](uint32_t j, const CurveSegment& s) {
    float x2 = mul(x, x);
    rate[j] = add(add(mul(mul(3.0f, s.a), x2), mul(mul(2.0f, s.b), x)), s.c);
  });
  if (rc != ZARN_OK) return rc;
  auto neg = [](float v) { return x87_from_bits32(x87_bits32(v) ^ 0x80000000u); };
  // The angular rates are negated like the angles in curve_set_matrix, but not multiplied by its
  // factor k.
  const float lin[4] = {rate[0], rate[1], rate[2], 0.0f}, ang[4] = {neg(rate[3]), neg(rate[4]), neg(rate[5]), 0.0f};
  memcpy(linear, lin, 16);
  memcpy(angular, ang, 16);
  return ZARN_OK;
}

int curve_set_matrix(PartCurveSet* set, float x, float out[16]) {
  if (!out) return ZARN_EINVAL;
  int rc = curve_set_eval(set, x);
  if (rc != ZARN_OK) return rc;
  const float k = x87_from_bits32(CURVE_DEGREES_BITS);
  const float* v = set->values;
  auto angle = [&](float deg) { return mul(x87_from_bits32(x87_bits32(deg) ^ 0x80000000u), k); };
  float m[16];
  rc = euler_matrix(v, angle(v[3]), angle(v[4]), angle(v[5]), m);
  if (rc != ZARN_OK) return rc;
  memcpy(set->matrix, m, 64);
  set->valid = 1;
  memcpy(out, m, 64);
  return ZARN_OK;
}

int prop_part_transforms(const PropModel* model, PartCurveSet* sets, float x, float s, const float base[16],
                         float* out, int32_t count, const float* overrides) {
  if (!model || !base || !out || !sets || !model->parts || count != model->part_count || count < 0 ||
      (uint32_t)count > model->capacity)
    return ZARN_EINVAL;
  for (int32_t i = 0; i < count; ++i) {
    const PropModelPart& part = model->parts[i];
    float local[16];
    if (part.animation) {
      if (sets[i].animation != part.animation) return ZARN_EINVAL;
      int rc = curve_set_matrix(&sets[i], x, local);
      if (rc != ZARN_OK) return rc;
      if (overrides && part.animation->channel_count) {
        mat4_mul(local, local, overrides + 16 * i);
        // The stored matrix takes in the override, but not the scaling or the parent applied
        // below.
        memcpy(sets[i].matrix, local, 64);
      }
    } else {
      if (!part.local) return ZARN_EINVAL;
      memcpy(local, part.local, 64);
    }
    for (int k = 0; k < 3; ++k) local[12 + k] = mul(local[12 + k], s);
    // The parent's result is read from out, so parents must come first; a negative parent means
    // base.
    if (part.parent >= i) return ZARN_EINVAL;
    const float* parent = part.parent < 0 ? base : out + 16 * part.parent;
    mat4_mul(out + 16 * i, local, parent);
  }
  return ZARN_OK;
}

int prop_part_transforms_plain(const PropModel* model, PartCurveSet* sets, float x, float s, const float base[16],
                               float* out, int32_t count) {
  return prop_part_transforms(model, sets, x, s, base, out, count, nullptr);
}
