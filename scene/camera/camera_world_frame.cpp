#include <string.h>

#include "scene/camera/camera_mode.h"
#include "scene/effects/scene_state.h"

static_assert(sizeof(CameraWorldFrame) <= SCENE_CAMERA_FRAME_BYTES, "the scene record holds the camera frame");
static_assert(alignof(CameraWorldFrame) <= 16, "the scene record's camera frame is 16-byte aligned");

// Course axes are x forward, y to the left and z up; the renderer's view axes are x right,
// y up and z into the screen. A row vector times this matrix changes the one to the other.
static const float k_view_base[16] = {
    0, 0, 1, 0,   // course x (forward) -> view z
    -1, 0, 0, 0,  // course y (left)    -> view -x
    0, 1, 0, 0,   // course z (up)      -> view y
    0, 0, 0, 1,
};

int camera_world_frame_init(CameraWorldFrame* frame, void* renderer, const float lens[3], const GameRandom* random) {
  if (!frame || !lens || !random) return 22;
  memset(frame, 0, sizeof *frame);
  frame->renderer = renderer;
  const float x[4] = {1, 0, 0, 0}, y[4] = {0, 1, 0, 0}, up[4] = {0, 0, 1, 0}, origin[4] = {0, 0, 0, 1};
  memcpy(frame->rest_direction, x, sizeof x);
  memcpy(frame->rest_point, origin, sizeof origin);
  for (int i = 0; i < 4; i++) frame->orientation_base[5 * i] = 1.0f;
  memcpy(frame->view_base, k_view_base, sizeof k_view_base);
  memcpy(frame->axis_x, x, sizeof x);
  memcpy(frame->axis_y, y, sizeof y);
  memcpy(frame->axis_up, up, sizeof up);
  for (int i = 0; i < 4; i++) {
    frame->constant_three[i] = 3.0f;
    frame->constant_half[i] = 0.5f;
  }
  memcpy(frame->default_lens, lens, sizeof frame->default_lens);
  frame->random = *random;
  return 0;
}

CameraWorldFrame* camera_world_frame_of(const GameplayContext* gameplay) {
  SceneGameplayState* st = scene_state_of(gameplay);
  return st ? reinterpret_cast<CameraWorldFrame*>(st->camera_frame) : nullptr;
}
