/*
 * Turns the course's camera block into an array of definitions and answers questions about them:
 * their bounding box, whether a position lies inside their trigger volume, which camera mode a
 * course code means and how fast to blend. Parsing goes through a bounds-checked reader that
 * consumes the block strictly in order, so the sequence of reads is the file format. The parsed
 * array belongs to the CourseCameraData and is returned with course_camera_data_free.
 */
#include "scene/camera/course_camera.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// Every word is checked against what is left before it is read.
struct Reader {
  const uint8_t* p;
  size_t left;
};

// Assembles the word from little-endian bytes, so neither the block's alignment nor the host's
// byte order matters. A failed read leaves the position unchanged.
int read_word(Reader* r, uint32_t* out) {
  if (r->left < 4) return 22;
  *out = (uint32_t)r->p[0] | (uint32_t)r->p[1] << 8 | (uint32_t)r->p[2] << 16 | (uint32_t)r->p[3] << 24;
  r->p += 4;
  r->left -= 4;
  return 0;
}

int read_words(Reader* r, uint32_t* out, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    if (int rc = read_word(r, &out[i])) return rc;
  return 0;
}

int read_floats(Reader* r, float* out, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    uint32_t w;
    if (int rc = read_word(r, &w)) return rc;
    // Copies the bits, since a cast would convert the integer's value instead.
    memcpy(&out[i], &w, 4);
  }
  return 0;
}

// The words after field 13 of a tracking shot, by its constraint selector.
constexpr uint32_t k_tracking_tail[4] = {9, 9, 15, 3};

// Shots vary in length in the file but land in fixed field slots. Slots that a type does not fill
// keep the zeros from the calloc in course_camera_data_parse.
int read_shot(Reader* r, CourseCameraShot* shot) {
  uint32_t* f = shot->field;
  if (int rc = read_word(r, &f[0])) return rc;
  switch (f[0]) {
    case COURSE_SHOT_COURSE:
      // The file stores the blend time before the code, the reverse of the field order.
      if (int rc = read_word(r, &f[2])) return rc;
      return read_word(r, &f[1]);
    case COURSE_SHOT_TRACKING:
      // Fills fields 3 to 13, so the selector in field 13 is available for the next check.
      if (int rc = read_words(r, &f[3], 11)) return rc;
      // Must precede the table lookup, which has four entries. Selector 2 has the longest tail, 15
      // words in fields 14 to 28.
      if (f[13] > 3) return 129;
      return read_words(r, &f[14], k_tracking_tail[f[13]]);
    case COURSE_SHOT_FLYBY:
      if (int rc = read_words(r, &f[3], 5)) return rc;
      // Fills fields 14 to 34, exactly up to the end of the 35-word record; fields 8 to 13 are
      // skipped.
      return read_words(r, &f[14], 21);
    case COURSE_SHOT_NONE:
      return 0;
    default:
      return 129;
  }
}

// The shortest record has 12 words of its own plus one type word for each of two empty shots: 14
// words, or 56 bytes.
int read_def(Reader* r, CourseCameraDef* d) {
  uint32_t w;
  if (int rc = read_word(r, &w)) return rc;
  d->id = (int32_t)w;
  if (int rc = read_word(r, &d->flags)) return rc;
  if (int rc = read_word(r, &d->volume_type)) return rc;
  if (d->volume_type > COURSE_CAMERA_VOLUME_BOX) return 129;
  // The file keeps the extents before the angles.
  if (int rc = read_floats(r, d->centre, 3)) return rc;
  if (int rc = read_floats(r, d->extents, 3)) return rc;
  if (int rc = read_floats(r, d->angles, 3)) return rc;
  if (int rc = read_shot(r, &d->enter)) return rc;
  return read_shot(r, &d->exit);
}

// Rounds the product to single precision, unlike dot4, which carries its sum as a double.
float strict_mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }

// The 4-lane dot product, strict products summed in lane order.
double dot4(const float a[4], const float b[4]) {
  double s = x87_mul_f32_f32(a[0], b[0]);
  for (int i = 1; i < 4; i++) s = x87_add(s, x87_mul_f32_f32(a[i], b[i]));
  return s;
}

int rotate(float m[16], const float axis[4], float angle) {
  float r[16];
  if (!mat4_from_axis_angle(r, axis[0], axis[1], axis[2], angle)) return 33;
  mat4_premul(m, r);
  return 0;
}

}  // namespace

int course_camera_data_parse(CourseCameraData* out, const void* block, size_t size) {
  if (!out || !block) return 22;
  // The caller must zero the struct before its first parse; refusing a filled one keeps its array
  // from being lost.
  if (out->defs) return 16;
  if (size < 4) return 22;
  Reader r{static_cast<const uint8_t*>(block), size};
  uint32_t head[4];
  read_word(&r, &head[0]);
  // Tested before the rest of the header is read, so a short block of another version reports 129
  // and not 22.
  if (head[0] != COURSE_CAMERA_VERSION) return 129;
  if (size / 4 < 4) return 22;
  read_words(&r, &head[1], 3);
  // Read as signed, so a value with the top bit set is rejected as negative. A block of 128 bytes
  // allows (128 - 16) / 8 / 7 = 2 records.
  int32_t count = (int32_t)head[2];
  // Each record takes at least 56 bytes (the count test is the block's own form of it).
  if (count < 0 || (uint64_t)count > ((size - 16) / 8) / 7) return 22;
  // Collected in a local, so *out changes only once the whole block has been read.
  CourseCameraData data{head[1], head[3], nullptr, 0};
  if (count > 0) {
    data.defs = static_cast<CourseCameraDef*>(calloc((size_t)count, sizeof *data.defs));
    if (!data.defs) return 12;
    for (int32_t i = 0; i < count; i++) {
      if (int rc = read_def(&r, &data.defs[i])) {
        free(data.defs);
        return rc;
      }
    }
    data.count = count;
  }
  *out = data;
  return 0;
}

void course_camera_data_free(CourseCameraData* out) {
  if (!out) return;
  free(out->defs);
  // Clearing the struct lets it be parsed into again and makes a second free harmless.
  memset(out, 0, sizeof *out);
}

int course_camera_bounds(const CourseCameraDef* def, float out_box[8]) {
  if (!def || !out_box) return 22;
  if (def->volume_type > COURSE_CAMERA_VOLUME_BOX) return 129;
  const float* e = def->extents;
  // For centre (100, 0, 5) and extents (10, 40, 20), h is 40 and the box runs from (60, -40, -35)
  // to (140, 40, 45).
  float h = e[0] > e[1] ? e[0] : e[1];
  h = h > e[2] ? h : e[2];
  for (int k = 0; k < 3; k++) {
    out_box[k] = x87_store_f32(x87_sub_f32_f32(def->centre[k], h));
    out_box[4 + k] = x87_store_f32(x87_add_f32(x87_load_f32(def->centre[k]), h));
  }
  out_box[3] = out_box[7] = 1.0f;
  return 0;
}

// Carries the position into the volume's own space by undoing its centre and angles, then compares
// it there with a unit sphere or with the box's half sizes.
int course_camera_trigger_test(const CourseCameraDef* def, const float base[16], const float basis[3][4],
                               CourseCameraTriggerRef* ref, const float position[4], int* out_inside) {
  if (!def || !base || !basis || !ref || !position || !out_inside) return 22;
  if (def->volume_type > COURSE_CAMERA_VOLUME_BOX) return 129;
  float m[16];
  memcpy(m, base, sizeof m);
  const float* a = def->angles;
  const float* e = def->extents;
  if (def->volume_type == COURSE_CAMERA_VOLUME_ELLIPSOID) {
    for (int k = 0; k < 3; k++) {
      // Dividing by the radii turns the ellipsoid into a unit sphere. With an identity base and no
      // rotation, a point 10 from the centre along a radius of 20 becomes 0.5, and its square 0.25
      // is inside.
      float inv = x87_store_f32(x87_div_f32(1.0, e[k]));
      for (int j = 0; j < 4; j++) m[4 * k + j] = strict_mul(m[4 * k + j], inv);
    }
    if (int rc = rotate(m, basis[2], -a[0])) return rc;
    if (int rc = rotate(m, basis[1], -a[2])) return rc;
    if (int rc = rotate(m, basis[0], -a[1])) return rc;
  } else {
    // Rotations do not commute, so each volume type keeps its own order; a box uses angles 1 and 0
    // only.
    if (int rc = rotate(m, basis[0], -a[1])) return rc;
    if (int rc = rotate(m, basis[2], -a[0])) return rc;
  }
  const float back[4] = {-def->centre[0], -def->centre[1], -def->centre[2], 1.0f};
  mat4_translate(m, back);
  float p[4];
  x87_vec4_mul_mat4(p, position, m);
  if (def->volume_type == COURSE_CAMERA_VOLUME_ELLIPSOID) {
    // The sum stays unrounded: a point on the surface is inside.
    double s = x87_add(x87_add(x87_mul_f32_f32(p[2], p[2]), x87_mul_f32_f32(p[1], p[1])),
                       x87_mul_f32_f32(p[0], p[0]));
    *out_inside = s <= 1.0;
    return 0;
  }
  // Makes the fourth lanes of u and v zero, so they add nothing to the dot products.
  p[3] = 1.0f;
  const float lo[4] = {-e[0], -e[1], -e[2], 1.0f};
  const float hi[4] = {e[0], e[1], e[2], 1.0f};
  float u[4], v[4];
  x87_vec4_sub(u, p, lo);
  x87_vec4_sub(v, p, hi);
  // Only a box test reaches this. Once the flag is set, later calls use the stored axes whatever
  // basis they pass; the origin must already be filled in.
  if (!(ref->flags & 1u)) {
    memcpy(ref->axes, basis, sizeof ref->axes);
    ref->flags |= 1u;
  }
  int inside = 1;
  // With the origin's lanes at zero, the first product is positive below the low face and the
  // second above the high face. For a half size of 5, a coordinate of 6 gives 1 and is outside,
  // while exactly 5 gives 0 and is inside.
  for (int k = 0; k < 3 && inside; k++) {
    float to_origin[4];
    x87_vec4_sub(to_origin, ref->origin, ref->axes[k]);
    if (dot4(to_origin, u) > 0.0 || dot4(ref->axes[k], v) > 0.0) inside = 0;
  }
  *out_inside = inside;
  return 0;
}

// Codes 0 to 10 are permuted and 11 to 32 map to themselves. Code 33 moves to the end of its run,
// so 34 to 41 shift down by one, and 44 to 75 shift down by two. Unknown codes give 0.
int32_t course_camera_code_map(uint32_t c) {
  static const int32_t k_low[11] = {0, 2, 1, 4, 7, 5, 6, 3, 8, 10, 9};
  if (c <= 10) return k_low[c];
  if (c <= 32) return (int32_t)c;
  if (c == 33) return 41;
  if (c <= 41) return (int32_t)c - 1;
  if (c == 42) return 76;  // 'L': the player's chosen shot
  if (c == 43) return 0;
  if (c <= 75) return (int32_t)c - 2;
  return 0;
}

float course_camera_blend_rate(float t) {
  // Avoids the division by zero. A blend time of 2 gives 0.5 / 60, about 0.00833 per tick, which
  // adds up to 1 after 120 ticks.
  if (t == 0.0f) return 1.0f;
  return x87_store_f32(x87_mul_f32(x87_div_f32(1.0, t), 0.016666668f));
}
