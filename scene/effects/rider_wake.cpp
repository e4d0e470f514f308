/*
 * Keeps a fan of ribbon strands in one ring of slots, ages it each simulation step and draws it
 * from a copied snapshot. An update first ages the live slots, then decides from speed, lean and
 * surface whether the wake starts, continues or ends. A push opens a new newest slot by moving the
 * write index down, and a write fills the slot at that index, so a push must come before the write
 * meant for the new slot. Slots start with their strands at one point, and ageing spreads them
 * using the velocities stored in the sample. Drawing reads only the snapshot, which keeps the
 * ring's slot numbers and wrap point.
 */
#include "scene/effects/rider_wake.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/effects/emitter_definitions.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"

namespace {

constexpr float kStep = 0.016666668f;  // one simulation step, seconds
// Equals 1 minus the float 0.8f exactly, so the two smoothing weights in the update add up to 1
// and a steady input is not scaled.
constexpr float kNearFifth = 0.19999999f;  // the float just below 0.2

float mulf(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
float addf(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float subf(float a, float b) { return x87_store_f32(x87_sub_f32_f32(a, b)); }
float divf(float a, float b) { return x87_store_f32(x87_div_f32(x87_load_f32(a), b)); }
// Clears the sign bit, so negative zero becomes zero as well.
float absf(float a) { return x87_from_bits32(x87_bits32(a) & 0x7FFFFFFFu); }
bool gtf(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }
bool ltf(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
float clampf(float v, float lo, float hi) { return ltf(v, lo) ? lo : (gtf(v, hi) ? hi : v); }

// Sum of the squares of all four lanes, in lane order.
float dot4(const float a[4], const float b[4]) {
  // The brackets fix the order of the additions, and with it the rounding; a different order could
  // change the replayed state.
  float p[4];
  for (int l = 0; l < 4; l++) p[l] = a[l] * b[l];
  return ((p[0] + p[1]) + p[2]) + p[3];
}
float length4(const float v[4]) { return x87_sqrt_f32(dot4(v, v)); }

// A byte from a value in 0..1 times 255 (out-of-range values saturate).
uint8_t byte_of(float v) {
  // Truncates rather than rounds: 0.5 gives 127.5 and so 127.
  const int64_t t = x87_trunc64_f32(mulf(v, 255.0f));
  return (uint8_t)(t < 0 ? 0 : (t > 255 ? 255 : t));
}

RiderWakeVertex* vertex(RiderWake* w, int strand, int slot) {
  return &w->vertices[RIDER_WAKE_SLOTS * strand + slot];
}

// Guards the modulo steps and slot indexing: capacity is at least 1 and no index reaches past the
// allocated slots. Count 0 is valid and means an empty ring.
bool ring_ok(const RiderWake* w) {
  return w->samples && w->vertices && w->capacity >= 1 && w->capacity <= RIDER_WAKE_SLOTS && w->count >= 0 &&
         w->count <= w->capacity && w->write_index >= 0 && w->write_index < w->capacity;
}

bool input_ok(const RiderWakeInput* in) {
  return in && in->velocity && in->spread && in->alignment && in->board && in->direction && in->lean && in->length &&
         in->carve && in->gate && in->reverse && in->mode && in->surface;
}

}  // namespace

// Overwrites the whole struct without freeing, so a wake that still owns buffers must go through
// rider_wake_free first. If the second allocation fails, the first is released and both pointers
// are null.
int rider_wake_create(RiderWake* wake, int32_t view_index, float width, const float position[4]) {
  if (wake == nullptr || position == nullptr) return ZARN_EINVAL;
  memset(wake, 0, sizeof *wake);
  wake->samples = (RiderWakeSample*)calloc(RIDER_WAKE_SLOTS, sizeof(RiderWakeSample));
  if (wake->samples == nullptr) return ZARN_ENOMEM;
  wake->vertices = (RiderWakeVertex*)calloc(RIDER_WAKE_STRANDS * RIDER_WAKE_SLOTS, sizeof(RiderWakeVertex));
  if (wake->vertices == nullptr) {
    free(wake->samples);
    wake->samples = nullptr;
    return ZARN_ENOMEM;
  }
  // Matches neither variant, so the reset below must fill in the texture coordinates and
  // increments.
  wake->strand_count = -1;
  return rider_strands_reset(wake, view_index, width, position);
}

// Empties the ring without allocating or clearing samples; count 0 alone makes old slots dead. The
// width is read only when the strand count changes, so a reset to the same variant keeps the
// earlier increments.
int rider_strands_reset(RiderWake* wake, int32_t view_index, float width, const float position[4]) {
  if (wake == nullptr || wake->samples == nullptr || wake->vertices == nullptr || position == nullptr)
    return ZARN_EINVAL;
  const bool short_variant = view_index < 0;
  const int32_t strands = short_variant ? 4 : 5;
  const bool changed = strands != wake->strand_count;
  wake->strand_count = strands;
  wake->capacity = short_variant ? 20 : 30;
  wake->max_age = short_variant ? 0.8f : 1.25f;
  for (float& c : wake->colour) c = 1.0f;
  wake->intensity = wake->noise_time = wake->level = 0.0f;
  wake->count = wake->write_index = wake->push_counter = 0;
  wake->active = 0;
  memcpy(wake->spread, position, 16);
  memcpy(wake->side, position, 16);
  memcpy(wake->direction, position, 16);
  if (changed) {
    const float c = (float)(strands - 1);
    // Spreads v evenly from 0.99 on strand 0 to 0.01 on the last. With five strands the gap is
    // 0.245, giving 0.99, 0.745, 0.5, 0.255 and 0.01.
    const float gap = divf(0.98f, c);
    for (int i = 0; i < RIDER_WAKE_STRANDS; i++) {
      const float v = subf(0.99f, mulf(gap, (float)i));
      for (int j = 0; j < RIDER_WAKE_SLOTS; j++) {
        vertex(wake, i, j)->u = 0.0f;
        vertex(wake, i, j)->v = v;
      }
      // Added to a strand's third velocity component once per step; it grows from 0 at strand 0 to
      // width * kStep at the last strand.
      wake->increments[i] = mulf(mulf(width, divf((float)i, c)), kStep);
    }
  }
  return 0;
}

// The final clear leaves null pointers, so a second call does nothing and the other functions
// reject the wake until it is created again.
void rider_wake_free(RiderWake* wake) {
  if (wake == nullptr) return;
  free(wake->samples);
  free(wake->vertices);
  memset(wake, 0, sizeof *wake);
}

// Walks from the newest slot to the oldest and moves each live vertex by one step. The update runs
// this before writing, so the slot still being written has its age and positions replaced
// afterwards, while older slots keep their motion.
int rider_wake_age(RiderWake* w, float divisor) {
  if (w == nullptr || !ring_ok(w) || (w->strand_count != 4 && w->strand_count != 5)) return ZARN_EINVAL;
  const int32_t n = w->count;
  for (int32_t i = 0; i < n; i++) {
    const int j = (w->write_index + i) % w->capacity;
    RiderWakeSample* s = &w->samples[j];
    s->age = addf(s->age, kStep);
    // Slots further along the walk are older, so the first expired one ends the live range and
    // drops everything behind it. If i is 4 here, slots 0 to 3 of the walk stay.
    if (gtf(s->age, w->max_age)) {
      w->count = i;
      break;
    }
    float f = divf(s->age, divisor);
    if (gtf(f, 1.0f)) f = 1.0f;
    // A fresh sample fans out (1 + value) times as fast, easing to normal speed when its age
    // reaches the divisor. With value 1 and age at half the divisor the factor is 1.5.
    const float k = mulf(addf(mulf(subf(1.0f, f), s->value), 1.0f), kStep);
    // Drift fades linearly and is gone at 0.3 seconds, about 18 steps.
    float damping = subf(1.0f, divf(s->age, 0.3f));
    if (ltf(damping, 0.0f)) damping = 0.0f;
    float step[3];
    for (int c = 0; c < 3; c++) step[c] = (damping * s->drift[c]) * kStep;
    float* p0 = vertex(w, 0, j)->position;
    for (int c = 0; c < 3; c++) p0[c] = p0[c] + step[c];
    for (int st = 1; st < w->strand_count; st++) {
      float* p = vertex(w, st, j)->position;
      for (int c = 0; c < 3; c++) p[c] = p[c] + (k * s->offsets[st][c] + step[c]);
      // Raised after the move, so this step still used the old velocity.
      s->offsets[st][2] = addf(s->offsets[st][2], w->increments[st]);
    }
  }
  return 0;
}

// Opens a new newest slot and sets its u and colour on every strand. Position, alpha, age and
// velocities stay stale until rider_wake_write fills them. On a full ring the new slot replaces
// the oldest.
int rider_wake_push(RiderWake* w, const RiderWakeTuning* tuning) {
  if (w == nullptr || tuning == nullptr || tuning->colour == nullptr || !ring_ok(w)) return ZARN_EINVAL;
  w->noise_time = addf(w->noise_time, mulf(tuning->t[15], kStep));
  if (!ltf(w->noise_time, 4.0f)) w->noise_time = subf(w->noise_time, 4.0f);
  if (w->count < w->capacity) w->count++;
  // Adding the capacity first keeps the modulo operand from going negative: from index 0 with
  // capacity 30 the result is 29.
  w->write_index = (w->write_index + w->capacity - 1) % w->capacity;
  for (int k = 0; k < 4; k++) w->colour[k] = clampf(mulf(2.0f, tuning->colour[k]), 0.0f, 1.0f);
  // u grows by 50 * t[0] per push and is folded into a span of 64 centred on zero. With t[0] = 1
  // and counter 3, x is 150, whole is 2 and u is 150 - 160 = -10.
  const float x = mulf(mulf(tuning->t[0], 50.0f), (float)w->push_counter);
  const float y = mulf(x, 0.015625f);
  // A float that large has no fraction: it is its own truncation.
  const float whole = absf(y) < 8388608.0f ? (float)x87_trunc64_f32(y) : y;
  const float u = subf(x, addf(mulf(whole, 64.0f), 32.0f));
  for (int s = 0; s < RIDER_WAKE_STRANDS; s++) {
    RiderWakeVertex* v = vertex(w, s, w->write_index);
    v->u = u;
    // Only lanes 1 to 3 go into the vertex colour; the alpha byte comes from the intensity in
    // rider_wake_write.
    for (int c = 0; c < 3; c++) v->colour[c] = byte_of(w->colour[c + 1]);
  }
  w->push_counter++;
  return 0;
}

// Refills the slot at the write index in place, without advancing the ring. Called on successive
// updates, it makes the newest slot follow the board until a push leaves it behind.
int rider_wake_write(RiderWake* w, const RiderWakeInput* in, const RiderWakeTuning* tuning, const float origin[4],
                     float value) {
  if (w == nullptr || in == nullptr || tuning == nullptr || origin == nullptr || tuning->reference == nullptr ||
      w->samples == nullptr || w->vertices == nullptr)
    return ZARN_EINVAL;
  if ((w->strand_count != 4 && w->strand_count != 5) || (w->capacity != 20 && w->capacity != 30) ||
      w->write_index < 0 || w->write_index >= w->capacity)
    return ZARN_EINVAL;
  float noise = 0.0f;
  // Looked up before the slot is touched, so a failed lookup leaves the sample as it was.
  if (!noise_sample(tuning->noise, w->noise_time, &noise)) return ZARN_ERANGE;
  const float spread = mulf(addf(mulf(noise, tuning->t[14]), 1.0f), w->level);
  RiderWakeSample* s = &w->samples[w->write_index];
  s->age = 0.0f;
  const float* h = tuning->reference;
  const float speed = length4(in->velocity);
  // With a zero reference this is 0.85 * (velocity - direction * speed), the motion the smoothed
  // direction does not account for. Velocity (3, 4, 0) and direction (1, 0, 0) give speed 5 and
  // drift (-1.7, 3.4, 0).
  for (int c = 0; c < 3; c++) {
    const float a = (h[c] - w->direction[c]) * speed;
    const float b = h[c] - in->velocity[c];
    s->drift[c] = 0.85f * (a - b);
  }
  const float last = (float)(w->strand_count - 1);
  for (int i = 0; i < w->strand_count; i++) {
    float t = divf((float)i, last);
    const float t2 = mulf(t, t);
    // Only the linear term is shortened, since t2 is already taken. With five strands, strand 2
    // gets 0.5 spread + 0.1875 side, and the last gets 0.9 spread + 0.75 side.
    if (i == w->strand_count - 1) t = mulf(t, 0.9f);
    for (int c = 0; c < 3; c++) s->offsets[i][c] = (t * w->spread[c] + (t2 * w->side[c]) * 0.75f) * spread;
  }
  RiderWakeVertex* v0 = vertex(w, 0, w->write_index);
  for (int c = 0; c < 3; c++) v0->position[c] = origin[c] - 5.0f * in->spread[c];
  v0->alpha = byte_of(w->intensity);
  // Strands begin on top of each other; the fan opens only as rider_wake_age applies the offsets.
  for (int i = 1; i < w->strand_count; i++) {
    RiderWakeVertex* v = vertex(w, i, w->write_index);
    memcpy(v->position, v0->position, sizeof v->position);
    v->alpha = v0->alpha;
  }
  s->value = value;
  return 0;
}

// Runs once per step. Existing slots age even when nothing is emitted, so a finished wake keeps
// moving and expires by itself.
int rider_wake_update(RiderWake* w, const RiderWakeInput* in, const RiderWakeTuning* tn) {
  if (w == nullptr || !input_ok(in) || tn == nullptr || tn->reference == nullptr) return ZARN_EINVAL;
  const float* t = tn->t;
  const float* h = tn->reference;
  int rc = rider_wake_age(w, t[13]);
  if (rc != 0) return rc;
  const float m = -*in->lean;
  const float k = mulf(subf(1.0f, absf(*in->carve)), absf(m));
  const bool reverse = *in->reverse != 0;
  float d[4], s[4];
  for (int l = 0; l < 4; l++) d[l] = reverse ? h[l] - in->direction[l] : in->direction[l];
  const float* g = in->spread;
  // The cross product of d and the spread vector, mirrored below when the lean is negative so that
  // side follows the lean.
  s[0] = subf(mulf(d[1], g[2]), mulf(d[2], g[1]));
  s[1] = subf(mulf(d[2], g[0]), mulf(d[0], g[2]));
  s[2] = subf(mulf(d[0], g[1]), mulf(d[1], g[0]));
  s[3] = 0.0f;
  const bool negative = ltf(m, 0.0f);
  if (negative)
    for (int l = 0; l < 4; l++) s[l] = h[l] - s[l];
  float speed = length4(in->velocity);
  if (gtf(speed, 1666.6667f)) speed = 1666.6667f;
  const float F = reverse ? -1.0f : 1.0f;
  const float H = negative ? -1.0f : 1.0f;
  const float J = subf(mulf(absf(*in->length), 118.0f), 40.0f);
  float origin[4];
  // Starts at board row 3 and shifts along rows 0 and 2. Reverse flips both shifts, the lean sign
  // only the row 2 one. A length of 1 gives J = 78.
  for (int l = 0; l < 4; l++) {
    const float a = (H * (15.0f * in->board[2][l])) * F;
    const float b = (J * in->board[0][l]) * F + in->board[3][l];
    origin[l] = a + b;
  }
  // A rider at rest has no direction to align with.
  float A = 0.0f;
  const float q = dot4(in->velocity, in->velocity);
  if (q != 0.0f) {
    const float e = x87_rsqrt_estimate_f32(q);
    // One Newton step sharpens the reciprocal square root estimate: e * (3 - q * e * e) / 2.
    const float f = mulf(mulf(subf(3.0f, mulf(mulf(q, e), e)), e), 0.5f);
    float u[4];
    for (int l = 0; l < 4; l++) u[l] = in->velocity[l] * f;
    A = absf(dot4(u, in->alignment));
  }
  float U = addf(mulf(A, t[1]), mulf(t[2], k));
  if (gtf(U, 1.0f)) U = 1.0f;
  const float V = clampf(mulf(U, t[4]), 0.0f, t[3]);
  float B = 0.0f;
  if (gtf(speed, mulf(t[7], 27.777779f))) B = clampf(mulf(subf(U, t[5]), t[6]), 0.0f, t[8]);
  float P = 0.0f;
  if (in->surface->spray != 0 && gtf(speed, mulf(t[11], 27.777779f)))
    P = clampf(mulf(subf(U, t[9]), t[10]), 0.0f, t[12]);
  const float W = mulf(mulf(addf(B, V), in->surface->factor), speed);
  const float amount = in->surface->amount;
  const bool emits = *in->mode == 0 && !gtf(absf(in->gate[0]), 0.15f) && !ltf(W, 416.66669f) && !ltf(k, 0.15f);
  // The level is smoothed towards this target; zero lets a running wake fade out instead of
  // cutting it off.
  float D = emits && !ltf(amount, 0.05f) ? W : 0.0f;
  if (!w->active) {
    if (!emits || ltf(amount, 0.05f)) return 0;
    memcpy(w->spread, g, 16);
    memcpy(w->side, s, 16);
    memcpy(w->direction, d, 16);
    memcpy(w->last_origin, origin, 16);
    w->push_counter = 0;
    w->level = w->intensity = 0.0f;
    w->side_flag = gtf(m, 0.0f) ? 1 : 0;
    // Two slots are opened at the same origin: the first has alpha 0 and becomes the transparent
    // tail, the second carries the surface amount and follows the board.
    if ((rc = rider_wake_push(w, tn)) != 0) return rc;
    if ((rc = rider_wake_write(w, in, tn, origin, 0.0f)) != 0) return rc;
    w->intensity = amount;
    if ((rc = rider_wake_push(w, tn)) != 0) return rc;
    if ((rc = rider_wake_write(w, in, tn, origin, 0.0f)) != 0) return rc;
    w->active = 1;
    return 0;
  }
  // Leaning over to the other side zeroes both level and target, so the level test below fails and
  // the wake ends in this call. A later update can start a new one on that side.
  if ((w->side_flag && negative) || (!w->side_flag && gtf(m, 0.0f))) {
    w->level = 0.0f;
    D = 0.0f;
  }
  if (*in->mode != 0) {
    w->intensity = 0.0f;
    w->active = 0;
    // Rewrites the newest slot with intensity 0, so the ribbon ends in a transparent edge.
    return rider_wake_write(w, in, tn, origin, 0.0f);
  }
  w->intensity = addf(mulf(amount, 0.3f), mulf(w->intensity, 0.7f));
  for (int l = 0; l < 4; l++) {
    w->spread[l] = g[l] * kNearFifth + w->spread[l] * 0.8f;
    w->side[l] = s[l] * kNearFifth + w->side[l] * 0.8f;
    w->direction[l] = d[l] * kNearFifth + w->direction[l] * 0.8f;
  }
  // From zero, the smallest nonzero target of 416.67 gives 83.3, which passes the 55.56 test. With
  // the target at 0, a level of 416.67 shrinks by a fifth per step and fails on the tenth.
  w->level = addf(mulf(w->level, 0.8f), mulf(D, kNearFifth));
  if (gtf(w->intensity, 0.05f) && gtf(w->level, 55.555557f)) {
    float gap[4];
    for (int l = 0; l < 4; l++) gap[l] = origin[l] - w->last_origin[l];
    // A slot is added only after more than 50 units of travel since the last push; until then the
    // newest slot is just rewritten.
    if (gtf(length4(gap), 50.0f)) {
      if ((rc = rider_wake_push(w, tn)) != 0) return rc;
      memcpy(w->last_origin, origin, 16);
    }
    return rider_wake_write(w, in, tn, origin, P);
  }
  w->intensity = 0.0f;
  w->active = 0;
  return rider_wake_write(w, in, tn, origin, 0.0f);
}

// Copies live vertices to the same slot numbers they have in the ring, so start and capacity still
// describe the wrap. The count is zeroed first and set last, so an error leaves an empty snapshot.
int rider_wake_snapshot(const RiderWake* w, int hidden, int32_t texture, RiderWakeSnapshot* out) {
  if (w == nullptr || out == nullptr || w->samples == nullptr || w->vertices == nullptr) return ZARN_EINVAL;
  out->count = 0;
  if (hidden || w->count == 0) return 0;
  if (w->count < 0 || w->capacity < 1 || w->capacity > RIDER_WAKE_SLOTS || w->strand_count < 2 ||
      w->strand_count > RIDER_WAKE_STRANDS || w->write_index < 0 || w->write_index >= w->capacity ||
      w->count > w->capacity)
    return ZARN_EINVAL;
  out->strand_count = w->strand_count;
  out->start = w->write_index;
  out->capacity = w->capacity;
  out->texture = texture;
  out->max_age = w->max_age;
  out->oldest_age = w->samples[(w->write_index + w->count - 1) % w->capacity].age;
  for (int s = 0; s < w->strand_count; s++)
    for (int i = 0; i < w->count; i++) {
      const int j = (w->write_index + i) % w->capacity;
      out->strands[s][j] = w->vertices[RIDER_WAKE_SLOTS * s + j];
    }
  out->count = w->count;
  return 0;
}

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/render_state.h"

// The draw copies strands into ribbon vertices with a plain memcpy, which needs equal sizes.
static_assert(sizeof(RiderWakeVertex) == sizeof(RibbonVertex), "a wake vertex is a ribbon vertex");

int rider_wake_snapshot_draw(const RiderWakeSnapshot* s, DrawContext* d, DrawCommandList* list,
                             const RenderStateRecord* base) {
  if (s == nullptr || d == nullptr || list == nullptr || base == nullptr) return ZARN_EINVAL;
  if (s->count < 0 || s->capacity < 1 || s->capacity > RIDER_WAKE_SLOTS || s->strand_count < 2 ||
      s->strand_count > RIDER_WAKE_STRANDS || s->start < 0 || s->start >= s->capacity || s->count > s->capacity)
    return ZARN_EINVAL;
  if (s->count == 0) return 0;
  if (d->renderer == nullptr || !draw_context_state_can_push(d) || draw_context_state_push(d) != 0)
    return ZARN_EINVAL;
  RenderStateRecord st = *base;
  st.textures[0] = (int16_t)(uint16_t)((uint32_t)s->texture & 0xFFFFu);
  st.state &= ~3u;
  // Replaces bits 2 to 20 of the blend word and keeps the base's other bits; the next line keeps
  // only the low five control bits.
  st.blend = (st.blend & ~0x001FFFFCu) | (0x00020A14u & 0x001FFFFCu);
  st.control = (st.control & 0x1Fu) | (0x1E000000u & 0xFFFFFFE0u);
  *d->state = st;
  // Fade is the alpha change per slot. With max_age 1.25, oldest_age 1.0 and 10 slots, a is 0.2 /
  // 0.8 = 0.25, so fade is (0.25 - 1.25) / 10 = -0.1.
  float a = divf(subf(s->max_age, s->oldest_age), s->max_age);
  a = gtf(a, 0.8f) ? 1.0f : divf(a, 0.8f);
  const float fade = divf(subf(a, 1.25f), x87_i32_to_f32(s->count));
  if (s->count >= 2) {
    // The live slots run from the start to the capacity, then from slot 0 on.
    RibbonVertex rows[RIDER_WAKE_STRANDS][RIDER_WAKE_SLOTS];
    const RibbonVertex* row_of[RIDER_WAKE_STRANDS];
    memcpy(rows, s->strands, sizeof rows);
    for (int k = 0; k < s->strand_count; k++) row_of[k] = rows[k];
    // End stops at the capacity, and the full count tells how much continues from slot 0. Start
    // 28, count 5 and capacity 30 give end 30 and three more slots.
    const int32_t end = s->start + s->count < s->capacity ? s->start + s->count : s->capacity;
    const RibbonDesc ribbon = {row_of, s->strand_count, s->start, end, s->count, 1.25f, fade};
    draw_emit_ribbon(d, list, &ribbon);
  }
  // Balances the push above, also when a single slot gave no ribbon.
  draw_context_state_pop(d);
  return d->sticky_error ? 5 : 0;
}

int rider_wake_draw(const RiderWake* w, DrawContext* d, DrawCommandList* list, const RenderStateRecord* base,
                    const int* hidden, const int32_t* texture) {
  if (d == nullptr || list == nullptr || hidden == nullptr || texture == nullptr) return ZARN_EINVAL;
  RiderWakeSnapshot snapshot;
  const int rc = rider_wake_snapshot(w, *hidden, *texture, &snapshot);
  if (rc != 0) return rc;
  // A hidden or empty wake leaves the rest of the snapshot unwritten: nothing to draw.
  if (snapshot.count == 0) return 0;
  return rider_wake_snapshot_draw(&snapshot, d, list, base);
}

#include "game/rider/record/rider_record.h"
// The wake lives in the rider's strands bytes.
static_assert(sizeof(RiderWake) <= sizeof(RiderVisuals::strands), "the wake fits the rider's strands record");
static_assert(alignof(RiderWake) <= 16, "wake alignment");
