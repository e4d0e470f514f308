/*
 * Turns an emitter's definition into the few numbers its particles are worked out from when drawn,
 * and steps those numbers through time. Spread values are stored as a base plus axes to be
 * multiplied by random factors, which the box code takes to run from 1 to 2, so bases are shifted
 * by 1.5 axes to keep the mean in place. emitter_state_create runs the whole build:
 * emitter_state_setup goes first because later steps read time_scale, and emitter_state_bounds
 * last because it reads the finished axes. emitter_fade_step then drives the state, through
 * emitter_state_advance while no stop time is running.
 */
#include "gfx/effects/emitter_state.h"

#include <string.h>

#include "game/loop/game_random.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Row vector (v, w) times a 4x4 matrix, summed in row order.
void transform_point(float out[4], const float v[3], float w, const float m[16]) {
  // With w = 1 the last matrix row shifts the point; with w = 0 directions turn and scale but do
  // not shift.
  for (int c = 0; c < 4; ++c) out[c] = ((v[0] * m[c] + v[1] * m[4 + c]) + v[2] * m[8 + c]) + w * m[12 + c];
}

void copy4(float out[4], const float in[4]) { memcpy(out, in, 16); }

// Extends the box by p with strict compares, so a NaN component never enters it.
void box_add(float mn[3], float mx[3], const float p[3]) {
  for (int i = 0; i < 3; ++i) {
    if (p[i] < mn[i]) mn[i] = p[i];
    if (p[i] > mx[i]) mx[i] = p[i];
  }
}

// P + W t_drift + (W - V) k(t_curve), component by component.
void curve_point(float out[3], const float p[3], const float w[3], const float v[3], float t_drift, float k) {
  // k is negative between 0 and the cap, so this term moves the particle along v - w: w = 0, v =
  // 10 and t = 1 give k = -0.617 and a travel of 6.17.
  for (int i = 0; i < 3; ++i) out[i] = (p[i] + w[i] * t_drift) + (w[i] - v[i]) * k;
}

}  // namespace

// At the cap this gives (0.3051 - 0.73) * 2.7, about -1.147. The minimum would come near t = 3.23,
// so capping holds the term before it could turn back.
float emitter_curve(float t) {
  float m = EMITTER_CURVE_SQUARE * t;
  float s = m + EMITTER_CURVE_LINEAR;
  return s * t;
}

// Spreads count emissions evenly over the window: 2 s at time scale 1 with count 100 give an
// interval of 0.02. It must run before the lifetime, colour and velocity setters, which read
// time_scale.
void emitter_state_setup(EmitterState* s, uint32_t count, uint32_t ghosts, float window, float spacing,
                         const float drift[3], float time_scale, const float step[4]) {
  if (!s || !drift || !step) return;
  s->count = count;
  s->ghosts = ghosts;
  s->time_scale = time_scale;
  s->interval = window * time_scale / (float)count;
  s->ghost_weight = 1.0f / (float)(ghosts + 1u);
  s->ghost_spacing = spacing * time_scale;
  for (int i = 0; i < 3; ++i) s->drift[i] = drift[i] / time_scale / time_scale;
  s->drift[3] = 0.0f;
  copy4(s->emission_step, step);
  s->unit_pair[0] = 1.0f;
  s->unit_pair[1] = 1.0f;
  s->unit_pair[2] = 0.0f;
  s->unit_pair[3] = 0.0f;
}

// First size is spread * u + base, so u from 1 to 2 stays within half a spread of start: start 10
// and spread 4 give base 4 and sizes 8 to 12.
void emitter_state_set_size(EmitterState* s, float start, float end, float spread) {
  if (!s) return;
  s->size_spread = spread;
  s->size_base = start - 1.5f * spread;
  s->size_delta = end - start;
}

// Factor 1 gives the shortest life and factor 2 the longest: 2 s and 3 s at time scale 1 store
// range 1 and base 1.
void emitter_state_set_lifetime(EmitterState* s, float shortest, float longest) {
  if (!s) return;
  s->life_range = (longest - shortest) * s->time_scale;
  s->life_base = shortest * s->time_scale - s->life_range;
}

void emitter_state_set_colours(EmitterState* s, const float start[4], const float end[4], const float axis1[4],
                               const float axis2[4], float lifetime) {
  if (!s || !start || !end || !axis1 || !axis2) return;
  const float span = lifetime * s->time_scale;
  for (int i = 0; i < 4; ++i) {
    s->colour_base[i] = start[i] - 1.5f * (axis1[i] + axis2[i]);
    s->colour_axis1[i] = axis1[i];
    s->colour_axis2[i] = axis2[i];
    s->colour_rate[i] = (end[i] - start[i]) / span;
  }
}

// Three half axes are 1.5 full ones, so factor 1 lands on centre - half and factor 2 on centre +
// half.
void emitter_state_set_area(EmitterState* s, const float centre[4], const float half1[4], const float half2[4]) {
  if (!s || !centre || !half1 || !half2) return;
  for (int i = 0; i < 4; ++i) {
    s->position_axis1[i] = 2.0f * half1[i];
    s->position_axis2[i] = 2.0f * half2[i];
    s->position_base[i] = centre[i] - 3.0f * (half1[i] + half2[i]);
  }
}

void emitter_state_set_velocity(EmitterState* s, const float base[4], const float axis1[4], const float axis2[4],
                                const float axis3[4]) {
  if (!s || !base || !axis1 || !axis2 || !axis3) return;
  const float ts = s->time_scale;
  for (int i = 0; i < 4; ++i) {
    s->velocity_axis1[i] = axis1[i] / ts;
    s->velocity_axis2[i] = axis2[i] / ts;
    s->velocity_axis3[i] = axis3[i] / ts;
    const float sum = (s->velocity_axis1[i] + s->velocity_axis2[i]) + s->velocity_axis3[i];
    s->velocity_base[i] = base[i] / ts - 1.5f * sum;
  }
}

// Rewrites the position and velocity terms only; the box keeps its old values until
// emitter_state_bounds runs again.
void emitter_state_place(EmitterState* s, const EmitterDefinition* d, const float m[16], const float step[4]) {
  if (!s || !d || !m || !step) return;
  transform_point(s->position_base, d->position, 1.0f, m);
  transform_point(s->position_axis1, d->area_axis1, 0.0f, m);
  transform_point(s->position_axis2, d->area_axis2, 0.0f, m);
  for (int i = 0; i < 4; ++i)
    s->position_base[i] = s->position_base[i] - 1.5f * (s->position_axis1[i] + s->position_axis2[i]);
  float* axes[3] = {s->velocity_axis1, s->velocity_axis2, s->velocity_axis3};
  const float vts = d->velocity_time_scale;
  transform_point(s->velocity_base, d->velocity_base, 0.0f, m);
  for (int i = 0; i < 4; ++i) s->velocity_base[i] = s->velocity_base[i] / vts;
  for (int a = 0; a < 3; ++a) {
    transform_point(axes[a], d->velocity_axis[a], 0.0f, m);
    for (int i = 0; i < 4; ++i) axes[a][i] = axes[a][i] / vts;
  }
  for (int i = 0; i < 4; ++i) {
    const float sum = (axes[0][i] + axes[1][i]) + axes[2][i];
    s->velocity_base[i] = s->velocity_base[i] - 1.5f * sum;
  }
  copy4(s->placed_step, step);
}

void emitter_state_apply_definition(EmitterState* s, const EmitterDefinition* d, const float transform[16],
                                    const float step[4], float seed, GameRandom* rng) {
  if (!s || !d || !transform || !step) return;
  const float half = d->lifetime_range / 2.0f;
  const float shortest = d->lifetime_mean - half;
  const float longest = d->lifetime_mean + half;
  emitter_state_set_size(s, d->size_start, d->size_end, d->size_spread);
  emitter_state_set_lifetime(s, shortest, longest);
  if (seed < 0.0f)
    s->random_index = rng ? (int32_t)(random_next(rng) & 0x7FFFu) : 0;
  else
    s->random_index = (int32_t)((uint64_t)x87_f32_to_int(seed) & 0x7FFFu);
  emitter_state_place(s, d, transform, step);
  float c[4][4];
  // Moves alpha from first to last: outputs 0 to 2 read sources 1 to 3, and output 3 reads (3 + 1)
  // & 3 = 0.
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 4; ++i) c[k][i] = d->colours[k][(i + 1) & 3] * 128.0f;
  const float span = longest * s->time_scale;
  for (int i = 0; i < 4; ++i) {
    s->colour_base[i] = c[0][i] - 1.5f * (c[2][i] + c[3][i]);
    s->colour_axis1[i] = c[2][i];
    s->colour_axis2[i] = c[3][i];
    s->colour_rate[i] = (c[1][i] - c[0][i]) / span;
  }
  // An emitter that runs until released starts one longest life in, as if it had already been
  // emitting; a timed one starts at 0.
  s->clock = d->stop_time < 0.0f ? longest * s->time_scale : 0.0f;
}

void emitter_definition_from_description(EmitterDefinition* d, const EmitterStateDescription* e) {
  if (!d || !e) return;
  memset(d, 0, sizeof *d);
  memcpy(d->position, e->position, sizeof d->position);
  memcpy(d->area_axis1, e->area_axis1, sizeof d->area_axis1);
  memcpy(d->area_axis2, e->area_axis2, sizeof d->area_axis2);
  memcpy(d->velocity_base, e->velocity_base, sizeof d->velocity_base);
  memcpy(d->velocity_axis, e->velocity_axis, sizeof d->velocity_axis);
  d->velocity_time_scale = e->time_scale;
  d->count = e->count;
  d->ghosts = e->ghosts;
  d->frame_count = e->frame_count;
  d->blend_index = e->blend_mode;
  d->texture_selector = e->texture_selector;
  d->frame_rate = e->frame_rate;
  d->ghost_spacing = e->ghost_spacing;
  d->time_scale = e->time_scale;
  memcpy(d->drift, e->drift, sizeof d->drift);
  d->size_start = e->size_start;
  d->size_end = e->size_end;
  d->size_spread = e->size_spread;
  d->lifetime_mean = e->lifetime_mean;
  d->lifetime_range = e->lifetime_range;
  d->stop_time = e->stop_time;
  memcpy(d->colours, e->colours, sizeof d->colours);
}

int emitter_state_create(EmitterState* s, const EmitterStateDescription* e, const float transform[16], const float step[4],
                         GameRandom* rng) {
  if (!s || !e || !transform || !step || !rng) return ZARN_EINVAL;
  EmitterDefinition d;
  emitter_definition_from_description(&d, e);
  memset(s, 0, sizeof *s);
  s->texture_selector = e->texture_selector;
  s->blend_mode = e->blend_mode;
  s->frame_count = e->frame_count;
  s->frame_rate = e->frame_rate;
  s->frame_phase = 0.0f;
  const float longest = e->lifetime_mean + e->lifetime_range / 2.0f;
  const bool timed = !(e->stop_time < 0.0f);
  // The timer covers the emission window and then the longest life of the last particle: stop time
  // 2, mean 1 and range 0.5 give 3.25 s, while the interval is spread over the 2 s alone.
  s->stop_timer = timed ? e->stop_time + longest : e->stop_time;
  const float window = timed ? e->stop_time : longest;
  emitter_state_setup(s, e->count, e->ghosts, window, e->ghost_spacing, e->drift, e->time_scale, step);
  emitter_state_apply_definition(s, &d, transform, step, -1.0f, rng);
  emitter_state_bounds(s);
  s->updated = 0;
  s->done = 0;
  return ZARN_OK;
}

void emitter_state_bounds(EmitterState* s) {
  if (!s) return;
  static const float kPairs[4][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
  float mn[3], mx[3];
  for (int i = 0; i < 3; ++i) mn[i] = mx[i] = s->position_base[i] + s->position_axis1[i] + s->position_axis2[i];
  const float n = (float)s->count;
  for (const auto& ab : kPairs) {
    float p[3], q[3];
    for (int i = 0; i < 3; ++i) {
      p[i] = (s->position_base[i] + ab[0] * s->position_axis1[i]) + ab[1] * s->position_axis2[i];
      q[i] = p[i] + n * s->placed_step[i];
    }
    box_add(mn, mx, p);
    box_add(mn, mx, q);
  }
  float vmin[3], vmax[3];
  for (int i = 0; i < 3; ++i)
    vmin[i] = vmax[i] =
        ((s->velocity_base[i] + s->velocity_axis1[i]) + s->velocity_axis2[i]) + s->velocity_axis3[i];
  for (int c = 1; c <= 2; ++c)
    for (int b = 1; b <= 2; ++b)
      for (int a = 1; a <= 2; ++a) {
        float v[3];
        for (int i = 0; i < 3; ++i)
          v[i] = ((s->velocity_base[i] + (float)a * s->velocity_axis1[i]) + (float)b * s->velocity_axis2[i]) +
                 (float)c * s->velocity_axis3[i];
        box_add(vmin, vmax, v);
      }
  // Copied because the loops below widen mn and mx while still reading the start corners.
  float start_min[3], start_max[3];
  memcpy(start_min, mn, sizeof mn);
  memcpy(start_max, mx, sizeof mx);
  const float* starts[2] = {start_min, start_max};
  const float* speeds[2] = {vmin, vmax};
  const float* w = s->drift;
  // Factor 2 gives the longest life unless the range is negative, when factor 1 does.
  float life = s->life_base + 2.0f * s->life_range;
  const float life1 = s->life_base + s->life_range;
  if (life1 > life) life = life1;
  // Only the curve term stops at the cap; drift goes on for the whole life.
  const float cap = life < EMITTER_CURVE_CAP ? life : EMITTER_CURVE_CAP;
  const float k_end = emitter_curve(cap);
  for (const float* p : starts)
    for (const float* v : speeds) {
      float q[3];
      curve_point(q, p, w, v, life, k_end);
      box_add(mn, mx, q);
    }
  for (int axis = 0; axis < 3; ++axis)
    for (const float* vt : speeds) {
      // The path turns on this axis where the derivative of w t + (w - v) k(t) is 0, at t = (w /
      // (v - w) + 0.73) / 0.226. Without drift that is about 3.23, which the cap below cuts to
      // 2.7.
      float t = (w[axis] / (vt[axis] - w[axis]) + 0.73f) * x87_from_bits32(0x408D97CAu);
      // The negated compare also skips NaN, as from v = w = 0. A turn later than the particle's
      // life is still added, which can only widen the box.
      if (!(t > 0.0f)) continue;
      if (t > EMITTER_CURVE_CAP) t = EMITTER_CURVE_CAP;
      const float k = emitter_curve(t);
      for (const float* p : starts)
        for (const float* v : speeds) {
          float q[3];
          curve_point(q, p, w, v, t, k);
          box_add(mn, mx, q);
        }
    }
  memcpy(s->bounds_min, mn, sizeof mn);
  memcpy(s->bounds_max, mx, sizeof mx);
}

int emitter_state_advance(EmitterState* s, float dt) {
  if (!s) return ZARN_EINVAL;
  s->clock = s->clock + dt * s->time_scale;
  if (s->count != 0 && (s->interval != s->interval || s->clock != s->clock)) return ZARN_ENOTSUP;
  const float span = (float)s->count * s->interval;
  // Each drop retires the oldest interval: with count 100 and interval 0.02 a clock of 2.05 drops
  // three times to 1.99, moves the origin three steps and the random index by 27, nine values per
  // particle.
  for (uint32_t dropped = 0; span < s->clock && dropped < EMITTER_ADVANCE_DROP_LIMIT; ++dropped) {
    const float c = s->clock - s->interval;
    // Catches an interval of 0 or below, or one so small that subtracting it no longer changes the
    // clock.
    if (c >= s->clock) return ZARN_ENOTSUP;
    s->clock = c;
    for (int i = 0; i < 4; ++i) s->position_base[i] = s->position_base[i] + s->placed_step[i];
    s->random_index = (s->random_index + 9) & 0x7FFF;
  }
  return ZARN_OK;
}

int emitter_fade_step(EmitterState* s, int32_t rate) {
  if (!s || rate <= 0) return ZARN_EINVAL;
  if (s->done) return ZARN_OK;
  if (s->stop_timer == 0.0f) {
    s->done = 1;
    return ZARN_OK;
  }
  const float dt = 1.0f / (float)rate;
  const bool timed = !(s->stop_timer < 0.0f);
  if (!timed) {
    int rc = emitter_state_advance(s, dt);
    if (rc != ZARN_OK) return rc;
  } else {
    // The clock runs on without dropping intervals, so the random index and origin stay put while
    // the cloud ages out.
    s->clock = s->clock + dt * s->time_scale;
    s->stop_timer = s->stop_timer - dt;
    // A value below 0 would read as "runs until released" on the next step.
    if (s->stop_timer < 0.0f) s->stop_timer = 0.0f;
  }
  s->frame_phase = EMITTER_FRAME_SECONDS * s->frame_rate + s->frame_phase;
  // The phase restarts at 0 and does not keep the overshoot.
  if (x87_f32_to_int(s->frame_phase) >= (int64_t)s->frame_count) s->frame_phase = 0.0f;
  s->updated = 1;
  if (timed && s->stop_timer <= 0.0f) s->done = 1;
  return ZARN_OK;
}
