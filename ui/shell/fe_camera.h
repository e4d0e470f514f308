// The front-end camera: a perspective view placed by a position and a rotation quaternion
// over the renderer's base view matrix. The scene reaches the transform and apply steps
// through its UI neighbours rather than keeping copies of its own.
#pragma once

#include <stdint.h>

struct DrawContext;
struct MatrixStack;

struct FeCamera {
  float fov, near_z, far_z;
  float fov_copy, near_copy, far_copy;  // the three values are kept twice
  float position[3];
  float rotation[4];  // x, y, z, w
  alignas(16) float view[16];
  uint32_t scene_words[4];
};

enum : uint32_t { FE_CAMERA_SCENE_WORDS_BYTES = 16 };

// The menus' values: field of view 0.7853982, near 5 and far 5000.
void fe_camera_setup(FeCamera* camera, float fov, float near_z, float far_z, const uint32_t scene_words[4],
                     const float base[16]);
// Only the position (0, 0, 0), the rotation (0, 1, 0, 1) and the scene words.
void fe_camera_init(FeCamera* camera, const uint32_t scene_words[4]);
// view := translate(rotation(q) x base, -position).
void fe_camera_set_transform(FeCamera* camera, const float base[16]);
// 1 when the perspective was set and the view made the stack's current matrix; 0 when the
// perspective was refused.
int fe_camera_apply(FeCamera* camera, DrawContext* draw, MatrixStack* stack);

// The same two steps for a lens the scene's camera views hold in their own records, given
// by its values, in the form of the scene's UI neighbour entries: the view of a camera at eye
// (x, y, z) with the rotation q over base (22 for null); and the lens applied to the
// renderer's (a GameRenderer) draw context with draw_target its matrix stack (0; 22 for null;
// 5 when the perspective was refused).
int fe_camera_lens_transform(void* context, const float eye[4], const float rotation[4], const float base[16],
                             float view[16]);
int fe_camera_lens_apply(void* context, void* renderer, void* draw_target, float fov, float near_z, float far_z,
                         const float view[16]);
