/*
 * Builds a camera's matrices and an occluder's byte record from a few points and vectors. The
 * constructor derives three perpendicular eye axes, packs them into a view matrix, adds a
 * perspective projection and exposes both through state. occluder_record works on its own, writing
 * little-endian floats.
 */
#include "tests/support/view_doubles.h"

#include <math.h>
#include <string.h>

#include "host/common/bytes.h"

namespace {

// The vector must not have zero length, since n is the divisor; eye and target must therefore
// differ.
void normalise(double v[3]) {
  double n = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; ++i) v[i] /= n;
}

void cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

void put(uint8_t* p, float v) {
  uint32_t bits;
  memcpy(&bits, &v, 4);
  store_le32(p, bits);
}

void put_point(uint8_t* p, const float v[3], float w) {
  for (int i = 0; i < 3; ++i) put(p + 4 * i, v[i]);
  put(p + 12, w);
}

}  // namespace

ViewDouble::ViewDouble(const float eye[3], const float target[3], float fov_degrees, float aspect, float n,
                       float f) {
  double z[3] = {(double)target[0] - eye[0], (double)target[1] - eye[1], (double)target[2] - eye[2]};
  normalise(z);
  double up[3] = {0, 0, 1};
  // Looking almost straight up or down, the view direction is nearly parallel to z and the cross
  // product below would vanish, so x serves as up.
  if (fabs(z[2]) > 0.999) up[0] = 1, up[2] = 0;
  double x[3], y[3];
  cross(up, z, x);
  normalise(x);
  cross(z, x, y);
  const double* axes[3] = {x, y, z};
  for (int c = 0; c < 3; ++c) {
    // Axes fill the columns and the translation elements 12 to 14, which suits row vectors.
    for (int r = 0; r < 3; ++r) view[4 * r + c] = (float)axes[c][r];
    view[12 + c] = (float)-(axes[c][0] * eye[0] + axes[c][1] * eye[1] + axes[c][2] * eye[2]);
  }
  view[15] = 1.0f;
  memcpy(camera.world_to_eye, view, sizeof view);
  // Dividing by 360 takes the half angle: 90 degrees gives pi/4, so ys is 1.
  double ys = 1.0 / tan(fov_degrees * M_PI / 360.0);
  projection[0] = (float)(ys / aspect);
  projection[5] = (float)ys;
  // With w equal to eye z, depth after the divide runs from 0 at n to 1 at f.
  projection[10] = (float)(f / (f - n));
  projection[11] = 1.0f;
  projection[14] = (float)(-n * f / (f - n));
  state = {&camera, view, projection};
}

std::vector<uint8_t> occluder_record(const float c[3], const float u[3], const float v[3], const float normal[3]) {
  std::vector<uint8_t> r(WORLD_OCCLUDER_RECORD_SIZE, 0);
  // Corners in order round the quad: the fourth is the second mirrored through the centre.
  const int su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
  float corners[4][3], lo[3], hi[3];
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 3; ++i) {
      corners[k][i] = c[i] + su[k] * u[i] + sv[k] * v[i];
      lo[i] = k == 0 || corners[k][i] < lo[i] ? corners[k][i] : lo[i];
      hi[i] = k == 0 || corners[k][i] > hi[i] ? corners[k][i] : hi[i];
    }
  put_point(r.data() + WORLD_OCCLUDER_AT_CENTRE, c, 1.0f);
  // Only three corners are stored, but the box covers all four.
  for (int k = 0; k < 3; ++k) put_point(r.data() + WORLD_OCCLUDER_AT_CORNERS + 16 * k, corners[k], 1.0f);
  put_point(r.data() + WORLD_OCCLUDER_AT_NORMAL, normal, 0.0f);
  put_point(r.data() + WORLD_OCCLUDER_AT_BOX, lo, 1.0f);
  put_point(r.data() + WORLD_OCCLUDER_AT_BOX + 16, hi, 1.0f);
  for (uint32_t i = 0; i < WORLD_OCCLUDER_WORDS; ++i) store_le32(r.data() + WORLD_OCCLUDER_AT_WORDS + 4 * i, 0xA0 + i);
  return r;
}
