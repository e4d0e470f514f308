// The key light of a drawn character: a fixed light shape turned so that it comes from the
// scene's key light as seen from the model, scaled and added into the model's light
// environment, and the small vector operations it is made of. Engine thread only; every
// scalar step is a strict single-precision operation.
//
// A light environment is 10 entries of (x, y, z, w); entry k's w is coefficient k of the
// polynomial in the surface normal n: e0 + e1 nx^2 + e2 ny^2 + e3 nz^2 + e4 nx ny
// + e5 nx nz + e6 ny nz + e7 nx + e8 ny + e9 nz.
#pragma once

#include <stdint.h>

enum : uint32_t { LIGHT_ENV_ENTRIES = 10, LIGHT_ENV_FLOATS = 40 };

// What the renderer's lighting keeps for the key light: the light's position, the base
// orientation (4 rows), the pivot the turns are made about, the elevation and azimuth
// axes and the direction an azimuth of 0 points along.
struct KeyLightState {
  float position[4];
  float base[16];
  float pivot[4];
  float elevation_axis[4];
  float azimuth_axis[4];
  float reference[4];
};

// 1 after adding the key light to env with weight x scale; 0 (env untouched) for a
// missing argument or a turn out of the sine's range. model_matrix is the renderer's
// current model matrix, target the model's position.
int character_light_add_key(const KeyLightState* light, const float model_matrix[16], float env[LIGHT_ENV_FLOATS],
                            const float target[4], float weight, float scale);

// out.x += (weight tint[1]) in.x, y by tint[2], z by tint[3], w by tint[0], for 10 entries.
void light_block_add_tinted(float out[LIGHT_ENV_FLOATS], const float in[LIGHT_ENV_FLOATS], float weight,
                            const float tint[4]);
// out[k].w = s in[k].w + out[k].w.
void light_block_add_scaled_w(float out[LIGHT_ENV_FLOATS], const float in[LIGHT_ENV_FLOATS], float s);
// The w coefficients turned by the 3 x 3 rows r: the new polynomial at n is the old one at
// r^T n. The x, y and z parts are left alone.
void light_shape_rotate(float shape[LIGHT_ENV_FLOATS], const float r[9]);
// The light seen from the model: point = (light - model row 3) x model^T with w 1, the unit
// direction from it to target with z cleared, its horizontal length and the elevation
// -atan(d.z / h). When the point is the target the direction is zero and the elevation 0.
void light_direction_in_model_space(float point[4], float direction[4], float* horizontal, float* elevation,
                                    const float light[4], const float model_matrix[16], const float target[4]);
// The angle between a and b (four components), 0 when either is shorter than about 0.001.
float vec_angle_between(const float a[4], const float b[4]);
// The angle from b to a over a whole turn: 0 unless s > 0, past pi when a.x is negative.
float vec_angle_full_turn(const float a[4], float s, const float b[4]);
