/*
 * Builds the view matrix of a menu camera and hands it, with the perspective, to the draw context.
 * Position and rotation must be in the camera before fe_camera_set_transform, which turns them
 * into the stored view. fe_camera_apply only reads that view, so a changed position has no effect
 * until the transform is run again. The lens functions keep nothing between calls: each fills a
 * temporary camera and runs the same step on it.
 */
#include "ui/shell/fe_camera.h"

#include <string.h>

#include "game/actors/actor_math.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"

namespace {

void place_default(FeCamera* c, const uint32_t scene_words[4]) {
  c->position[0] = c->position[1] = c->position[2] = 0.0f;
  c->rotation[0] = 0.0f;
  c->rotation[1] = 1.0f;
  c->rotation[2] = 0.0f;
  c->rotation[3] = 1.0f;
  // Null leaves the camera's present scene words in place.
  if (scene_words) memcpy(c->scene_words, scene_words, sizeof c->scene_words);
}

// A plain sign flip: negation of a float changes only its sign bit.
float negated(float v) {
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  bits ^= 0x80000000u;
  memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

void fe_camera_setup(FeCamera* camera, float fov, float near_z, float far_z, const uint32_t scene_words[4],
                     const float base[16]) {
  if (!camera) return;
  camera->fov = camera->fov_copy = fov;
  camera->near_z = camera->near_copy = near_z;
  camera->far_z = camera->far_copy = far_z;
  place_default(camera, scene_words);
  if (base) memcpy(camera->view, base, sizeof camera->view);
  // Without a base, the view already in the camera serves as the base, so it must hold a matrix
  // before the call.
  fe_camera_set_transform(camera, base ? base : camera->view);
}

void fe_camera_init(FeCamera* camera, const uint32_t scene_words[4]) {
  if (!camera) return;
  place_default(camera, scene_words);
}

void fe_camera_set_transform(FeCamera* camera, const float base[16]) {
  if (!camera || !base) return;
  float m[16];
  // Works on a copy because base may be camera->view itself, as in fe_camera_setup; the view is
  // written only at the end.
  memcpy(m, base, sizeof m);
  alignas(16) float r[16];
  mat4_from_quat(camera->rotation, r);
  mat4_premul(m, r);
  const float t[4] = {negated(camera->position[0]), negated(camera->position[1]), negated(camera->position[2]),
                      1.0f};
  mat4_translate(m, t);
  memcpy(camera->view, m, sizeof m);
}

int fe_camera_apply(FeCamera* camera, DrawContext* draw, MatrixStack* stack) {
  if (!camera || !draw || !stack) return 0;
  // The perspective goes first, so that a refusal leaves the stack's matrix as it was.
  if (!draw_view_set_perspective(draw, camera->fov, camera->near_z, camera->far_z)) return 0;
  draw_matrix_set(draw, stack, camera->view);
  return 1;
}

int fe_camera_lens_transform(void*, const float eye[4], const float rotation[4], const float base[16],
                             float view[16]) {
  if (!eye || !rotation || !base || !view) return 22;
  FeCamera camera = {};
  memcpy(camera.position, eye, sizeof camera.position);
  memcpy(camera.rotation, rotation, sizeof camera.rotation);
  fe_camera_set_transform(&camera, base);
  memcpy(view, camera.view, sizeof camera.view);
  return 0;
}

int fe_camera_lens_apply(void*, void* renderer, void* draw_target, float fov, float near_z, float far_z,
                         const float view[16]) {
  if (!renderer || !draw_target || !view) return 22;
  FeCamera camera = {};
  camera.fov = fov;
  camera.near_z = near_z;
  camera.far_z = far_z;
  memcpy(camera.view, view, sizeof camera.view);
  GameRenderer* r = static_cast<GameRenderer*>(renderer);
  return fe_camera_apply(&camera, &r->draw, static_cast<MatrixStack*>(draw_target)) ? 0 : 5;
}
