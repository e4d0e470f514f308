/*
 * Answers the part pose of one or two world steps back from a ring of three stored poses, blending
 * between two of them where needed. pose_history_select checks the request, stores the current
 * parts once per step counter and picks the stored steps around the target; mat4_blend then mixes
 * them part by part. The answer points into the history, or at the caller's parts when there is no
 * request, so a later call may overwrite or free it.
 */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/world_step.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Part counts beyond this would overflow the history's size.
const uint32_t kMaxParts = 1u << 20;

float blend_lerp(float a, float b, float t) { return x87_store_f32(x87_add_f32(x87_mul_f32(x87_sub_f32_f32(b, a), t), a)); }

double dot3(const float* p, const float* q) {
  return x87_add(x87_add(x87_mul_f32_f32(p[0], q[0]), x87_mul_f32_f32(p[1], q[1])), x87_mul_f32_f32(p[2], q[2]));
}

// Scaled rows pass, but sheared or zero-length ones fail: the dot product of two rows may reach
// 0.001 of the product of their lengths.
bool rows_orthogonal(const float m[16]) {
  for (int i = 0; i < 3; ++i) {
    if (dot3(m + 4 * i, m + 4 * i) == 0.0) return false;
    for (int j = 0; j < i; ++j) {
      double d = fabs(dot3(m + 4 * i, m + 4 * j));
      double lengths = x87_sqrt(dot3(m + 4 * i, m + 4 * i)) * x87_sqrt(dot3(m + 4 * j, m + 4 * j));
      if (d > 0.001 * lengths) return false;
    }
  }
  return true;
}

float* slot_of(PoseHistory* h, uint32_t slot) { return h->slots + (size_t)slot * h->part_count * 16; }

}  // namespace

void mat4_blend(float out[16], const float a[16], const float b[16], float t) {
  // Copying a first gives the early returns a complete matrix and supplies the fourth column,
  // which is not blended. out must not overlap b, which is still read below.
  memcpy(out, a, 64);
  if (t == 0.0f || memcmp(a, b, 64) == 0) return;
  for (int c = 0; c < 3; ++c) out[12 + c] = blend_lerp(a[12 + c], b[12 + c], t);
  bool same = true;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) same = same && a[4 * r + c] == b[4 * r + c];
  if (same || !rows_orthogonal(a) || !rows_orthogonal(b)) return;
  float rows[3][3];
  for (int i = 0; i < 3; ++i) {
    const float* ra = a + 4 * i;
    const float* rb = b + 4 * i;
    float v[3] = {blend_lerp(ra[0], rb[0], t), blend_lerp(ra[1], rb[1], t), blend_lerp(ra[2], rb[2], t)};
    // Removes the part of v that lies along the earlier rows, so the blended rows stay at right
    // angles.
    for (int j = 0; j < i; ++j) {
      float k = x87_store_f32(x87_div(dot3(v, rows[j]), dot3(rows[j], rows[j])));
      for (int c = 0; c < 3; ++c) v[c] = x87_store_f32(x87_sub_f32(x87_load_f32(v[c]), x87_store_f32(x87_mul_f32_f32(k, rows[j][c]))));
    }
    double length_a = x87_sqrt(dot3(ra, ra));
    float length = blend_lerp(x87_store_f32(length_a), x87_store_f32(x87_sqrt(dot3(rb, rb))), t);
    double squared = dot3(v, v);
    // Opposite rows cancel near t = 0.5 and leave no direction to scale. The negated test also
    // catches NaN.
    if (!(squared > 1e-12 * x87_mul(length_a, length_a))) {
      memcpy(out, a, 48);  // keep a's rotation; the blended translation stays
      return;
    }
    float scale = x87_store_f32(x87_div(x87_load_f32(length), x87_sqrt(squared)));
    for (int c = 0; c < 3; ++c) rows[i][c] = x87_store_f32(x87_mul_f32_f32(v[c], scale));
  }
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) out[4 * i + c] = rows[i][c];
}

void pose_history_free(PoseHistory** history) {
  if (!history) return;
  free(*history);
  *history = nullptr;
}

int pose_history_select(PoseHistory** history, const PoseRequest* req, const float* parts, uint32_t count,
                        const float** out) {
  if (out) *out = nullptr;
  if (!history || !out) return ZARN_EINVAL;
  if (!req) {
    pose_history_free(history);
    *out = parts;
    return ZARN_OK;
  }
  if (req->rate != 60 && req->rate != 90) return ZARN_EINVAL;
  uint32_t max_lag = req->rate == 90 ? 2 : 1;
  // A lag above the counter would wrap the unsigned subtraction that gives target.
  if (req->lag < 1 || req->lag > max_lag || req->lag > req->step_counter) return ZARN_EINVAL;
  if (!(req->fraction >= 0.0f && req->fraction <= 1.0f) || !parts || count == 0) return ZARN_EINVAL;
  if (count > kMaxParts) return ZARN_EOVERFLOW;
  PoseHistory* h = *history;
  if (!h || h->part_count != count) {
    pose_history_free(history);
    // Three ring slots and a fourth for the blend share the struct's allocation, so one free
    // releases them all.
    size_t bytes = sizeof(PoseHistory) + (size_t)4 * count * 64;
    h = (PoseHistory*)calloc(1, bytes);
    if (!h) return ZARN_ENOMEM;
    h->slots = (float*)(h + 1);
    h->part_count = count;
    *history = h;
  }
  uint64_t counter = req->step_counter;
  // At rate 90 a jump from step 10 to 12 continues the ring, while a jump to 13 starts it over.
  bool restart = h->filled == 0 || memcmp(h->header.sequence, req->sequence, sizeof(req->sequence)) != 0 ||
                 h->header.rate != req->rate || counter < h->slot_steps[h->newest] ||
                 counter - h->slot_steps[h->newest] > max_lag;
  if (restart) {
    h->filled = 1;
    h->newest = 0;
    h->slot_steps[0] = counter;
    memcpy(slot_of(h, 0), parts, (size_t)count * 64);
  } else if (counter != h->slot_steps[h->newest]) {
    // A second call within the same step skips this branch, so the first pose given for a step
    // stays.
    h->newest = (h->newest + 1) % 3;
    h->slot_steps[h->newest] = counter;
    memcpy(slot_of(h, h->newest), parts, (size_t)count * 64);
    if (h->filled < 3) ++h->filled;
  }
  // Must follow the restart test, which compares against the previous call's request.
  h->header = *req;
  h->fraction = req->fraction;
  uint64_t target = counter - req->lag;
  // With newest 1 and three filled, oldest is (1 + 3 - 2) % 3 = 2, and the ring reads 2, 0, 1.
  uint32_t oldest = (h->newest + 3 - (h->filled - 1)) % 3;
  uint32_t chosen = oldest;
  for (uint32_t i = 0; i < h->filled; ++i) {
    uint32_t s = (oldest + i) % 3;
    if (h->slot_steps[s] <= target) chosen = s;
  }
  // When the ring does not reach back to the target, its oldest pose is the answer.
  if (chosen == h->newest || h->slot_steps[chosen] > target) {
    *out = slot_of(h, chosen);
    return ZARN_OK;
  }
  uint32_t next = (chosen + 1) % 3;
  uint64_t span = h->slot_steps[next] - h->slot_steps[chosen];
  // With steps 10 and 12 stored, target 11 and fraction 0.5, t is (1 + 0.5) / 2 = 0.75.
  float t = x87_store_f32(x87_div(x87_add_f32(x87_round24((double)(target - h->slot_steps[chosen])), req->fraction),
                                  x87_round24((double)span)));
  if (t <= 0.0f) {
    *out = slot_of(h, chosen);
  } else if (t >= 1.0f) {
    *out = slot_of(h, next);
  } else {
    // Slot 3 lies outside the modulo-3 ring, so blending leaves the stored poses intact.
    float* blend = slot_of(h, 3);
    for (uint32_t p = 0; p < count; ++p)
      mat4_blend(blend + 16 * p, slot_of(h, chosen) + 16 * p, slot_of(h, next) + 16 * p, t);
    *out = blend;
  }
  return ZARN_OK;
}
