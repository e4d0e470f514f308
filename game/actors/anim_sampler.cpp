/*
 * Turns a bone's keyed channel into a local matrix at a given time. anim_sampler_init ties a
 * sampler to its channel, by pointer, and each sample call then moves a cursor that the next call
 * starts from.
 */
#include "game/actors/anim_sampler.h"

#include <string.h>

#include "game/actors/actor_math.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Each operation is stored back to 32 bits before the next, so merging steps could change the low
// bits.
float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float sub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }
float mul(float a, float b) { return x87_store_f32(x87_mul_f32(x87_load_f32(a), b)); }
float divide(float a, float b) { return x87_store_f32(x87_div_f32(x87_load_f32(a), b)); }
float lerp(float a, float b, float t) { return add(a, mul(sub(b, a), t)); }
bool finite(float f) {
  // All exponent bits set means infinity or NaN.
  uint32_t b;
  memcpy(&b, &f, 4);
  return (b & 0x7F800000u) != 0x7F800000u;
}

}  // namespace

int anim_sampler_init(AnimSampler* s, const BoneChannel* channel) {
  if (!s || !channel || channel->key_count == 0 || !channel->times || !channel->translations || !channel->rotations)
    return ZARN_EINVAL;
  s->channel = channel;
  s->cursor = 0;
  return ZARN_OK;
}

int anim_sampler_sample(AnimSampler* s, float time, float out[16]) {
  if (!s || !out || !s->channel) return ZARN_EINVAL;
  if (!finite(time)) return ZARN_EDOM;
  const BoneChannel* c = s->channel;
  const uint32_t last = c->key_count - 1;
  // Times mostly move forward a step at a time: search on from the last key, back only on
  // a wrap.
  uint32_t k = s->cursor <= last ? s->cursor : 0;
  if (c->times[k] > time) k = 0;
  while (k < last && c->times[k + 1] <= time) ++k;
  s->cursor = k;
  float t = 0.0f;
  // With n equal to k and t at 0, the blend returns the key itself, which holds the first and last
  // pose.
  uint32_t n = k;
  if (k < last && time > c->times[k]) {
    const float span = sub(c->times[k + 1], c->times[k]);
    n = k + 1;
    // Keys at 2.0 and 4.0 with time 2.5 give 0.5 / 2.0 = 0.25.
    t = span > 0.0f ? divide(sub(time, c->times[k]), span) : 1.0f;
  }
  float q[4], p[4];
  for (int i = 0; i < 4; ++i) {
    q[i] = lerp(c->rotations[k][i], c->rotations[n][i], t);
    p[i] = lerp(c->translations[k][i], c->translations[n][i], t);
  }
  float len2 = 0.0f;
  for (float v : q) len2 = add(len2, mul(v, v));
  if (len2 > 0.0f) {
    const float inv = divide(1.0f, x87_sqrt_f32(len2));
    for (float& v : q) v = mul(v, inv);
  } else {
    // Opposite quaternions cancel midway; the identity avoids dividing by zero.
    q[0] = q[1] = q[2] = 0.0f;
    q[3] = 1.0f;
  }
  mat4_from_quat(q, out);
  out[12] = p[0];
  out[13] = p[1];
  out[14] = p[2];
  out[15] = 1.0f;
  return ZARN_OK;
}
