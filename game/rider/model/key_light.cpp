// The key light: its shape is built on each call, turned into the model's frame and added.
#include "game/rider/model/key_light.h"

#include "game/actors/actor_math.h"
#include "game/actors/world_object.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_estimate.h"
#include "host/float/x87_expr.h"

namespace {

constexpr float kTwoPi = 6.2831855f;

// Rounds a wider intermediate to single precision. The three helpers below round after each
// operation, so regrouping their sums can change the last bits.
float F(double v) { return x87_store_f32(v); }
float mul(float a, float b) { return F(x87_mul_f32_f32(a, b)); }
float add(float a, float b) { return F(x87_add_f32(x87_load_f32(a), b)); }
float sub(float a, float b) { return F(x87_sub_f32_f32(a, b)); }

// Four squares as the vector unit sums them: (x x + y y) + (z z + w w).
float length_squared4(const float v[4]) { return add(add(mul(v[0], v[0]), mul(v[1], v[1])), add(mul(v[2], v[2]), mul(v[3], v[3]))); }

float dot4(const float a[4], const float b[4]) { return add(add(mul(a[0], b[0]), mul(a[1], b[1])), add(mul(a[2], b[2]), mul(a[3], b[3]))); }

// The fourth floats of entries 0 to 9 are the coefficients of a quadratic in a direction:
// constant, xx, yy, zz, xy, xz, yz, x, y, z. This shape is 0.495416 - 1.48625 z z + 0.204666 x,
// about 0.700 along +x and -0.991 along z.
void key_shape(float shape[LIGHT_ENV_FLOATS]) {
  for (uint32_t i = 0; i < LIGHT_ENV_FLOATS; i++) shape[i] = 0.0f;
  shape[0 * 4 + 3] = 0.495416f;
  shape[3 * 4 + 3] = -1.48625f;
  shape[7 * 4 + 3] = 0.204666f;
}

void transpose(const float m[16], float out[16]) {
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++) out[c * 4 + r] = m[r * 4 + c];
}

// q at row u: e1 ux ux + e2 uy uy + e3 uz uz + e4 ux uy + e5 ux uz + e6 uy uz.
float quadratic_at(const float e[10], const float u[3]) {
  double s = x87_mul_f32(x87_mul_f32_f32(e[1], u[0]), u[0]);
  s = x87_add(s, x87_mul_f32(x87_mul_f32_f32(e[2], u[1]), u[1]));
  s = x87_add(s, x87_mul_f32(x87_mul_f32_f32(e[3], u[2]), u[2]));
  s = x87_add(s, x87_mul_f32(x87_mul_f32_f32(e[4], u[0]), u[1]));
  s = x87_add(s, x87_mul_f32(x87_mul_f32_f32(e[5], u[0]), u[2]));
  s = x87_add(s, x87_mul_f32(x87_mul_f32_f32(e[6], u[1]), u[2]));
  return F(s);
}

// The mixed term of q for rows u and v.
float quadratic_mixed(const float e[10], const float u[3], const float v[3]) {
  double d = x87_mul_f32(x87_mul_f32_f32(e[1], u[0]), v[0]);
  d = x87_add(d, x87_mul_f32(x87_mul_f32_f32(e[2], u[1]), v[1]));
  d = x87_add(d, x87_mul_f32(x87_mul_f32_f32(e[3], u[2]), v[2]));
  // Expanding (a u + b v) squared gives 2 a b for a square term, hence the doubling. The cross
  // terms below add both orders of u and v instead.
  double s = x87_add(d, d);
  s = x87_add(s, x87_mul(x87_load_f32(e[4]), x87_add(x87_mul_f32_f32(u[0], v[1]), x87_mul_f32_f32(u[1], v[0]))));
  s = x87_add(s, x87_mul(x87_load_f32(e[5]), x87_add(x87_mul_f32_f32(u[0], v[2]), x87_mul_f32_f32(u[2], v[0]))));
  s = x87_add(s, x87_mul(x87_load_f32(e[6]), x87_add(x87_mul_f32_f32(u[1], v[2]), x87_mul_f32_f32(u[2], v[1]))));
  return F(s);
}

float linear_row(const float u[3], float a, float b, float c) {
  return F(x87_add(x87_add(x87_mul_f32_f32(u[0], a), x87_mul_f32_f32(u[1], b)), x87_mul_f32_f32(u[2], c)));
}

}  // namespace

void light_block_add_tinted(float out[LIGHT_ENV_FLOATS], const float in[LIGHT_ENV_FLOATS], float weight,
                            const float tint[4]) {
  if (!out || !in || !tint) return;
  // The tint's first element scales the fourth float and its other three the first three: tint {1,
  // 0, 0, 0} at weight 0.5 adds half of each entry's fourth float and leaves the rest.
  const float fx = mul(weight, tint[1]), fy = mul(weight, tint[2]), fz = mul(weight, tint[3]), fw = mul(weight, tint[0]);
  for (uint32_t k = 0; k < LIGHT_ENV_ENTRIES; k++) {
    float* o = out + k * 4;
    const float* i = in + k * 4;
    o[0] = add(o[0], mul(fx, i[0]));
    o[1] = add(o[1], mul(fy, i[1]));
    o[2] = add(o[2], mul(fz, i[2]));
    o[3] = add(o[3], mul(fw, i[3]));
  }
}

void light_block_add_scaled_w(float out[LIGHT_ENV_FLOATS], const float in[LIGHT_ENV_FLOATS], float s) {
  if (!out || !in) return;
  for (uint32_t k = 0; k < LIGHT_ENV_ENTRIES; k++) out[k * 4 + 3] = add(mul(s, in[k * 4 + 3]), out[k * 4 + 3]);
}

// Rewrites the quadratic for the axes in the rows of r, by substituting x u0 + y u1 + z u2 for the
// old direction. The constant doesn't change. With u0 = (0, 0, 1) the old zz coefficient becomes
// the new xx one. The old values are copied first because the new ones mix them.
void light_shape_rotate(float shape[LIGHT_ENV_FLOATS], const float r[9]) {
  if (!shape || !r) return;
  float e[10];
  for (int k = 0; k < 10; k++) e[k] = shape[k * 4 + 3];
  const float* u0 = r;
  const float* u1 = r + 3;
  const float* u2 = r + 6;
  float n[10];
  n[0] = e[0];
  n[1] = quadratic_at(e, u0);
  n[2] = quadratic_at(e, u1);
  n[3] = quadratic_at(e, u2);
  n[4] = quadratic_mixed(e, u0, u1);
  n[5] = quadratic_mixed(e, u0, u2);
  n[6] = quadratic_mixed(e, u1, u2);
  n[7] = linear_row(u0, e[7], e[8], e[9]);
  n[8] = linear_row(u1, e[7], e[8], e[9]);
  n[9] = linear_row(u2, e[7], e[8], e[9]);
  for (int k = 0; k < 10; k++) shape[k * 4 + 3] = n[k];
}

float vec_angle_between(const float a[4], const float b[4]) {
  if (!a || !b) return 0.0f;
  const float m = x87_sqrt_f32(mul(length_squared4(b), length_squared4(a)));
  // The negated test also catches a NaN, and near-zero vectors get angle 0 instead of a
  // meaningless quotient.
  if (!(m >= 0.001f)) return 0.0f;
  float c = F(x87_div_f32(x87_load_f32(dot4(a, b)), m));
  // Rounding can leave the cosine just outside -1 to 1, which would make 1 - c c negative under
  // the root.
  if (c > 1.0f) c = 1.0f;
  if (c < -1.0f) c = -1.0f;
  return float_atan2(x87_sqrt_f32(sub(1.0f, mul(c, c))), c);
}

// Extends the 0 to pi angle to a full turn by the sign of a[0]: a quarter turn with a[0] negative
// becomes 6.283 - 1.571 = 4.712. A zero, negative or NaN s gives 0.
float vec_angle_full_turn(const float a[4], float s, const float b[4]) {
  if (!(s > 0.0f)) return 0.0f;
  const float angle = vec_angle_between(a, b);
  return a && a[0] < 0.0f ? sub(kTwoPi, angle) : angle;
}

void light_direction_in_model_space(float point[4], float direction[4], float* horizontal, float* elevation,
                                    const float light[4], const float model_matrix[16], const float target[4]) {
  float v[4], t[16], p[4], d[4];
  for (int i = 0; i < 4; i++) v[i] = light[i] - model_matrix[12 + i];
  // The transpose serves as the inverse rotation, which holds only while the model matrix's axes
  // are unit length and perpendicular.
  transpose(model_matrix, t);
  x87_vec4_mul_mat4(p, v, t);
  p[3] = 1.0f;
  for (int i = 0; i < 4; i++) d[i] = target[i] - p[i];
  const float l = (d[0] * d[0] + d[1] * d[1]) + (d[2] * d[2] + d[3] * d[3]);
  if (l == 0.0f) {
    // The light sits on the target: no direction, and no elevation rather than 0 / 0.
    for (int i = 0; i < 4; i++) d[i] = 0.0f;
  } else {
    const float r = x87_rsqrt_estimate_f32(l);
    // One Newton step sharpens the estimate of 1 / sqrt(l): for l = 4 and r = 0.49 it gives about
    // 0.4997.
    const float k = ((3.0f - l * r * r) * r) * 0.5f;
    for (int i = 0; i < 4; i++) d[i] = k * d[i];
  }
  const float h = x87_sqrt_f32(add(add(mul(d[0], d[0]), mul(d[1], d[1])), mul(d[3], d[3])));
  float elev = 0.0f;
  // Positive when the light is above the target along component 2: d = (0.6, 0, -0.8, 0) gives
  // -atan(-0.8 / 0.6), about 0.927.
  if (h != 0.0f || d[2] != 0.0f) elev = -float_atan(F(x87_div_f32(x87_load_f32(d[2]), h)));
  for (int i = 0; i < 4; i++) point[i] = p[i];
  direction[0] = d[0];
  direction[1] = d[1];
  direction[2] = 0.0f;
  direction[3] = d[3];
  *horizontal = h;
  *elevation = elev;
}

// Returns 1 once the light is added. env is written only by the last step, so a null argument or a
// failed rotation returns 0 and leaves it unchanged.
int character_light_add_key(const KeyLightState* light, const float model_matrix[16], float env[LIGHT_ENV_FLOATS],
                            const float target[4], float weight, float scale) {
  if (!light || !model_matrix || !env || !target) return 0;
  float shape[LIGHT_ENV_FLOATS];
  key_shape(shape);
  float p[4], dir[4], h = 0.0f, elev = 0.0f;
  light_direction_in_model_space(p, dir, &h, &elev, light->position, model_matrix, target);
  const float azimuth = vec_angle_full_turn(dir, h, light->reference);
  float m[16];
  for (int i = 0; i < 12; i++) m[i] = light->base[i];
  x87_vec4_mul_mat4(m + 12, p, light->base);
  // Elevation goes first and azimuth second; rotations about different axes don't commute, so
  // swapping the calls would aim the shape elsewhere.
  if (!mat4_rotate_axis(m, light->elevation_axis, -elev, light->pivot)) return 0;
  if (!mat4_rotate_axis(m, light->azimuth_axis, -azimuth, light->pivot)) return 0;
  static const float kAxes[16] = {0, 0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  float mt[16], c[16];
  transpose(m, mt);
  mat4_mul(c, kAxes, mt);
  // Takes the 3x3 part row by row, as light_shape_rotate reads it, and drops the fourth row and
  // column because the shape depends on direction alone.
  const float r[9] = {c[0], c[1], c[2], c[4], c[5], c[6], c[8], c[9], c[10]};
  light_shape_rotate(shape, r);
  light_block_add_scaled_w(env, shape, mul(weight, scale));
  return 1;
}
