// Small vector and matrix helpers of the actors, in strict single precision: each product
// and sum is stored as a float in the order written.
#pragma once

#include <stdint.h>

// The rotation of angles a, b, c (radians) with translation t, row-major with the
// translation in the last row:
//   row 0: (cc cb, -sc cb, sb, 0)
//   row 1: (cc sb sa + sc ca, cc ca - sc sb sa, -cb sa, 0)
//   row 2: (sc sa - cc sb ca, cc sa + sc sb ca, cb ca, 0)
//   row 3: (t.x, t.y, t.z, 1)
// 33 when a sine and cosine cannot be formed (out is left as it was).
int euler_matrix(const float translation[3], float a, float b, float c, float out[16]);

// The rotation of angle a (radians) about a unit axis, for row vectors; 33 when the sine
// and cosine cannot be formed.
int mat4_axis_rotation(const float axis[4], float a, float out[16]);

// The inverse of a rigid transform: the rotation transposed, the translation -t R^T.
void mat4_invert_rigid(const float m[16], float out[16]);
// The strict form, and the native one where it gives the same bits (0, out untouched and
// nothing raised, where it declines); mat4_invert_rigid takes the native one when it can.
void mat4_invert_rigid_strict(const float m[16], float out[16]);
int mat4_invert_rigid_native(const float m[16], float out[16]);

// v scaled by the refined reciprocal root of its squared length (x, y, z; w kept 0). A
// zero vector gives a zero vector.
void vec3_normalise(const float v[4], float out[4]);
float vec3_dot(const float a[4], const float b[4]);  // x, then y, then z
void vec3_cross(const float a[4], const float b[4], float out[4]);
// out = m (3 x 3 rows) x v.
void mat3_mul_vec(const float m[9], const float v[4], float out[4]);
// out = v x m for the rotation rows of a 4 x 4 (v.x row0 + v.y row1 + v.z row2).
void vec3_mul_rows(const float v[4], const float m[16], float out[4]);
// The rotation of a unit quaternion (x, y, z, w) as rows; translation zero.
void mat4_from_quat(const float q[4], float out[16]);
// The quaternion of a rotation matrix's upper 3 x 3.
void quat_from_mat4(const float m[16], float q[4]);
// Quaternions are (x, y, z, w). The Hamilton product a b, each component summed left to
// right (z = aw bz + ax by + az bw - ay bx).
void quat_multiply(const float a[4], const float b[4], float out[4]);
// v rotated by the quaternion (q v q*) in the cross-product form, out w = 0.
void quat_rotate_vector(const float q[4], const float v[4], float out[4]);

// m = a x m (rows of a combine the rows of m).
void mat4_premul(float m[16], const float a[16]);
// Row 3 of m becomes ((w row 3 + z row 2) + y row 1) + x row 0 for v = (x, y, z, w).
void mat4_translate(float m[16], const float v[4]);
// The rotation of angle (radians) about the unit axis (x, y, z) in the graphics' form:
// 1, or 0 with out untouched when the sine and cosine are out of the x87 range.
int mat4_from_axis_angle(float out[16], float x, float y, float z, float angle);
// m = [rows 0..2 of m; r] x R, where R is the rotation with m's old translation as its row
// 3; r = (0, 0, 0, 1) keeps the translation. 1, or 0 (m untouched) out of range.
int mat4_rotate_axis(float m[16], const float axis[3], float angle, const float r[4]);
// The box of corners a and b (x, y, z) against a clip matrix (row vectors): 1 when every
// corner is outside one plane, 0 when every corner is inside, 2 otherwise.
int box_frustum_classify(const float a[3], const float b[3], const float clip[16]);
// (axis sin(angle / 2), cos(angle / 2)); 33 when the angle is outside the sine
// instruction's range (out untouched), 22 for null.
int quat_from_axis_angle(const float axis[4], float angle, float out[4]);
// The angle (0..2 pi) and unit axis of a rotation; below 0.00001 (or NaN) the axis is the
// fallback. 22 for null.
int quat_to_axis_angle(const float q[4], const float fallback[4], float* angle_out, float axis_out[4]);
// q moved a share t toward target (the target negated when they point apart) and
// normalised; a zero blend gives zero.
void quat_nlerp_toward(float q[4], const float target[4], float t);
