/*
 * Checks the parameter record of a placed camera shot, builds the matrix that places it, runs its
 * fly-through and holds a shot's eye to a constraint. The record is copied out as 35 words and its
 * floats are made from their bits. Placement, build and constraint do not repeat the check, so a
 * record must pass camera_special_check_record first, or zero scales and durations reach the
 * divisions. A fly-through is built once, stepped once per tick and then freed; CameraFlyThrough
 * holds its splines, time and eye.
 */
#include "scene/camera/camera_feature_shot.h"

#include <string.h>

#include "host/float/x87.h"

namespace {

float word_float(const uint32_t* w, uint32_t i) { return x87_from_bits32(w[i]); }

// An exponent of all ones means infinity or NaN.
int finite(float v) { return (x87_bits32(v) & 0x7F800000u) != 0x7F800000u; }

// Negative zero compares equal to 0.0f, so it counts as a zero scale too.
int zero_scale(const uint32_t* w) {
  for (uint32_t k = 0; k < 3; k++)
    if (word_float(w, CAMERA_SPECIAL_SCALES + k) == 0.0f) return 1;
  return 0;
}

}  // namespace

int camera_special_check_record(const void* record, int32_t code) {
  if (!record) return 22;
  uint32_t w[CAMERA_SPECIAL_FIELDS];
  memcpy(w, record, sizeof w);
  uint32_t kind = w[CAMERA_SPECIAL_KIND];
  uint32_t selector = w[CAMERA_SPECIAL_SELECTOR];
  if (code == '[') {
    if (kind != CAMERA_SPECIAL_KIND_TRACKING || selector > 3) return 22;
  } else if (code == '\\') {
    if (kind != CAMERA_SPECIAL_KIND_FLYBY) return 22;
  } else {
    return 22;
  }
  // Course data reaches here unchecked: refuse what would divide by zero or carry a NaN.
  for (uint32_t i = 3; i < CAMERA_SPECIAL_FIELDS; i++) {
    // The selector is an integer, so the float test does not apply to it. Word 9 is left out as
    // well.
    if (i == CAMERA_SPECIAL_ABSOLUTE || i == CAMERA_SPECIAL_SELECTOR) continue;
    if (!finite(word_float(w, i))) return 22;
  }
  if (code == '\\') {
    if (!(word_float(w, CAMERA_SPECIAL_DURATION) > 0.0f)) return 22;
    return zero_scale(w) ? 22 : 0;
  }
  // Selector 0 divides by the scales on its way into the ellipsoid's frame. The box uses them only
  // as extents, so selector 1 passes with zeros.
  if (selector == 0 && zero_scale(w)) return 22;
  if (selector == 2) {
    if (zero_scale(w)) return 22;
    // A placement with non-zero scales is invertible: points equal after it are equal before.
    const uint32_t* p = &w[CAMERA_SPECIAL_POINTS];
    int same = 1;
    for (uint32_t k = 0; k < 3; k++)
      if (word_float(p, k) != word_float(p, 3 + k)) same = 0;
    if (same) return 22;
  }
  return 0;
}

// ---- placement, the fly-through and the eye constraints ----------------------------------------

#include "game/actors/actor_math.h"
#include "host/float/x87_expr.h"

namespace {

int rotate(float m[16], const float axis[4], float angle) {
  float r[16];
  if (!mat4_from_axis_angle(r, axis[0], axis[1], axis[2], angle)) return 33;
  mat4_premul(m, r);
  return 0;
}

// Leaves row 3, the translation, alone, so for a row vector the scale acts before everything
// already in m. Inverting uses reciprocals: a scale of 4 becomes a factor of 0.25.
void scale_rows(float m[16], const uint32_t* w, int invert) {
  for (int k = 0; k < 3; k++) {
    float s = word_float(w, CAMERA_SPECIAL_SCALES + (uint32_t)k);
    if (invert) s = x87_store_f32(x87_div_f32(1.0, s));
    for (int j = 0; j < 4; j++) m[4 * k + j] = x87_store_f32(x87_mul_f32_f32(m[4 * k + j], s));
  }
}

void map(float out[4], const float p[4], const float m[16]) {
  float v[4];
  memcpy(v, p, sizeof v);
  x87_vec4_mul_mat4(out, v, m);
}

double dot4(const float a[4], const float b[4]) {
  double s = x87_mul_f32_f32(a[0], b[0]);
  for (int i = 1; i < 4; i++) s = x87_add(s, x87_mul_f32_f32(a[i], b[i]));
  return s;
}

void point_of(const uint32_t* w, uint32_t first, float out[4]) {
  for (uint32_t k = 0; k < 3; k++) out[k] = word_float(w, first + k);
  out[3] = 1.0f;
}

}  // namespace

// Both directions start from base and add one step at a time. The inverse takes the forward steps
// in reverse order with negated angles and position and reciprocal scales; rotations do not
// commute, so the order matters. After an error, out is only partly built.
int camera_special_placement(const float base[16], const float axes[3][4], const void* record, int inverse,
                             int scaled, float out[16]) {
  if (!base || !axes || !record || !out) return 22;
  uint32_t w[CAMERA_SPECIAL_FIELDS];
  memcpy(w, record, sizeof w);
  const float heading = word_float(w, 17), roll = word_float(w, 18), pitch = word_float(w, 19);
  float pos[4];
  point_of(w, CAMERA_SPECIAL_POSITION, pos);
  memcpy(out, base, 16 * sizeof(float));
  if (!inverse) {
    mat4_translate(out, pos);
    if (int rc = rotate(out, axes[0], roll)) return rc;
    if (int rc = rotate(out, axes[1], pitch)) return rc;
    if (int rc = rotate(out, axes[2], heading)) return rc;
    if (scaled) scale_rows(out, w, 0);
    return 0;
  }
  if (scaled) scale_rows(out, w, 1);
  if (int rc = rotate(out, axes[2], -heading)) return rc;
  if (int rc = rotate(out, axes[1], -pitch)) return rc;
  if (int rc = rotate(out, axes[0], -roll)) return rc;
  const float back[4] = {-pos[0], -pos[1], -pos[2], 1.0f};
  mat4_translate(out, back);
  return 0;
}

int camera_flythrough_point(CameraFlyThrough* f, float t, float out[4]) {
  for (int k = 0; k < 3; k++)
    if (int rc = cubic_spline_eval(&f->channel[k], t, &out[k])) return rc;
  out[3] = 1.0f;
  return 0;
}

int camera_flythrough_build(CameraFlyThrough* f, const float base[16], const float axes[3][4], const void* record) {
  if (!f || !record) return 22;
  uint32_t w[CAMERA_SPECIAL_FIELDS];
  memcpy(w, record, sizeof w);
  float m[16];
  if (int rc = camera_special_placement(base, axes, record, 0, 1, m)) return rc;
  const float d = word_float(w, CAMERA_SPECIAL_DURATION);
  // Knots at the start, about one third, about two thirds and the end: a duration of 3 gives 0,
  // about 1, about 2 and 3.
  const float keys[4] = {0.0f, x87_store_f32(x87_mul_f32_f32(d, 0.333333f)),
                         x87_store_f32(x87_mul_f32_f32(d, 0.66666698f)), d};
  float p[4][4];
  for (uint32_t i = 0; i < 4; i++) {
    float local[4];
    point_of(w, CAMERA_SPECIAL_POINTS + 3 * i, local);
    map(p[i], local, m);
  }
  for (int k = 0; k < 3; k++) {
    if (int rc = cubic_spline_init(&f->channel[k], 4, 0, 0.0f, 0.0f)) return rc;
    for (int i = 0; i < 4; i++)
      if (int rc = cubic_spline_add_knot(&f->channel[k], keys[i], p[i][k])) return rc;
  }
  f->duration = d;
  f->time = 0.0f;
  float prev[4], at[4];
  if (int rc = camera_flythrough_point(f, 0.0f, prev)) return rc;
  memcpy(f->eye, prev, sizeof prev);
  float length = 0.0f;
  // Sums 100 chords as the curve's length. A length of 50 over a duration of 5 gives a speed of 50
  // * 0.9 / 5 = 9 per second.
  for (int32_t i = 1; i <= 100; i++) {
    float t = x87_expr_int_scale(i, d, 100);
    if (t > d) t = d;
    if (int rc = camera_flythrough_point(f, t, at)) return rc;
    float diff[4];
    x87_vec4_sub(diff, at, prev);
    length = x87_add_f32_store(x87_load_f32(length), x87_vec4_length_packed(diff));
    memcpy(prev, at, sizeof at);
  }
  f->speed = x87_store_f32(x87_div_f32(x87_mul_f32_f32(length, 0.9f), d));
  return 0;
}

// Evens out the eye's speed, since equal times on a spline do not cover equal distances. It looks
// 1/60 ahead, measures the distance to that point and scales the time step by what one tick may
// cover. If the look-ahead covers 0.3 and a tick may cover 0.15, ticks is 2 and time advances by
// 1/120.
int camera_flythrough_step(CameraFlyThrough* f) {
  if (!f) return 22;
  const float d = f->duration;
  float n = x87_store_f32(x87_add_f32(x87_load_f32(f->time), 0.016666668f));
  if (n > d) n = d;
  float p[4], diff[4];
  if (int rc = camera_flythrough_point(f, n, p)) return rc;
  x87_vec4_sub(diff, p, f->eye);
  const float dist = x87_vec4_length_packed(diff);
  const float s = x87_store_f32(x87_mul_f32_f32(f->speed, 0.016666668f));
  // At the end n equals the time, the distance is 0 and the eye stays. The test also keeps ticks
  // from being a zero divisor.
  if (dist > 0.0f) {
    const float ticks = x87_store_f32(x87_div_f32(x87_load_f32(dist), s));
    float t = x87_store_f32(x87_add_f32(x87_div_f32(x87_sub_f32_f32(n, f->time), ticks), f->time));
    f->time = t < d ? t : d;
    return camera_flythrough_point(f, f->time, f->eye);
  }
  return 0;
}

void camera_flythrough_free(CameraFlyThrough* f) {
  if (!f) return;
  for (CubicSpline& s : f->channel) cubic_spline_free(&s);
}

int camera_special_constrain_eye(const float base[16], const float axes[3][4], const void* record, float eye[4]) {
  if (!base || !axes || !record || !eye) return 22;
  uint32_t w[CAMERA_SPECIAL_FIELDS];
  memcpy(w, record, sizeof w);
  float fwd[16], inv[16];
  switch (w[CAMERA_SPECIAL_SELECTOR]) {
    case 0: {
      if (int rc = camera_special_placement(base, axes, record, 1, 1, inv)) return rc;
      if (int rc = camera_special_placement(base, axes, record, 0, 1, fwd)) return rc;
      float q[4];
      eye[3] = 1.0f;
      map(q, eye, inv);
      q[3] = 0.0f;
      const double len2 = dot4(q, q);
      // In the scaled frame the ellipsoid is a unit sphere. An eye at (3, 0, 4) has len2 25 and r
      // 0.2, and is pulled to (0.6, 0, 0.8).
      if (len2 >= 1.0) {
        const float r = x87_store_f32(x87_div(1.0, x87_sqrt(len2)));
        for (int k = 0; k < 3; k++) q[k] = x87_store_f32(x87_mul_f32_f32(q[k], r));
      }
      // Back as a point: the placement's position comes with it.
      q[3] = 1.0f;
      map(eye, q, fwd);
      break;
    }
    case 1: {
      if (int rc = camera_special_placement(base, axes, record, 1, 0, inv)) return rc;
      if (int rc = camera_special_placement(base, axes, record, 0, 0, fwd)) return rc;
      float p[4], s[4], m[4], o[4];
      eye[3] = 1.0f;
      map(p, eye, inv);
      point_of(w, CAMERA_SPECIAL_SCALES, s);
      // The scales are half extents here: m is the eye's offset from the positive corner, o from
      // the negative one. Along an axis (1, 0, 0) with extent 2, an eye at -5 gives o = -3 and uo
      // = 3, and moves to -2.
      x87_vec4_sub(m, p, s);
      x87_vec4_add(o, p, s);
      // The reference point R is the origin.
      const float origin[4] = {0, 0, 0, 0};
      for (int k = 0; k < 3; k++) {
        float u[4];
        x87_vec4_sub(u, origin, axes[k]);
        const double uo = dot4(u, o);
        if (uo > 0.0)
          for (int j = 0; j < 4; j++) p[j] = x87_store_f32(x87_sub(p[j], x87_mul_f32(uo, u[j])));
        const double tm = dot4(axes[k], m);
        if (tm > 0.0)
          for (int j = 0; j < 4; j++) p[j] = x87_store_f32(x87_sub(p[j], x87_mul_f32(tm, axes[k][j])));
      }
      p[3] = 1.0f;
      map(eye, p, fwd);
      break;
    }
    case 2: {
      if (int rc = camera_special_placement(base, axes, record, 0, 1, fwd)) return rc;
      float b[4], c[4], lb[4], lc[4], cb[4], eb[4];
      point_of(w, CAMERA_SPECIAL_POINTS, lb);
      point_of(w, CAMERA_SPECIAL_POINTS + 3, lc);
      map(b, lb, fwd);
      map(c, lc, fwd);
      x87_vec4_sub(cb, c, b);
      eye[3] = 1.0f;
      x87_vec4_sub(eb, eye, b);
      cb[3] = eb[3] = 0.0f;
      // Projects the eye onto the line through both points. f is not clamped, so the eye may lie
      // beyond either one. With b at the origin, c at (10, 0, 0) and the eye at (4, 3, 0), f is
      // 0.4 and the eye goes to (4, 0, 0).
      const double f = x87_div(dot4(eb, cb), dot4(cb, cb));
      for (int k = 0; k < 3; k++) eye[k] = x87_store_f32(x87_add_f32(x87_mul_f32(f, cb[k]), b[k]));
      break;
    }
    case 3:
      // Taken from the record as it stands, without base or rotations.
      point_of(w, CAMERA_SPECIAL_POSITION, eye);
      break;
    default:
      return 129;
  }
  eye[3] = 1.0f;
  return 0;
}
