/*
 * Places the shop's rider and board for a frame and aims the front-end camera at them.
 * gear_camera_init sets the equip view, gear_camera_input turns stick values into yaw, zoom and
 * pan, and gear_camera_step reads these with the mode to work out both points. A caller starts a
 * glide by writing one of the two TO modes; the step ends it by switching to the matching resting
 * mode. The calls share the GearCamera, which must be initialised first.
 */
#include "frontend/scene/gear_camera.h"

#include <string.h>

#include "host/common/status.h"
#include "ui/shell/fe_camera.h"

namespace {

const float kDegree = 0.017453292f;
const float kFieldOfView = 0.4363323f;  // 25 degrees
const float kAxisX[3] = {1.0f, 0.0f, 0.0f};
const float kAxisY[3] = {0.0f, 1.0f, 0.0f};
const float kAxisZ[3] = {0.0f, 0.0f, 1.0f};
const float kBoardNormal[4] = {265.75f, -1073.5f, -232.0f, 1.0f};
const float kRiderClose[4] = {-250.0f, -650.0f, -215.0f, 1.0f};
const float kBoardClose[4] = {-100.0f, 45.0f, 15.0f, 1.0f};
const float kGlide = 0.2f;
const float kSettled = 0.2f;

void copy4(float out[4], const float in[4]) { memcpy(out, in, sizeof(float) * 4); }

float clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Moves both points a fifth of the way and reports the board's squared distance as it
// stood before the move.
float glide(GearCamera* c, const float rider[4], const float board[4]) {
  float d = 0.0f;
  for (int i = 0; i < 4; ++i) {
    float gap = board[i] - c->board[i];
    d += gap * gap;
  }
  for (int i = 0; i < 4; ++i) {
    // Moving a fifth of what is left slows down near the goal: a gap of 10 goes to 8, then to 6.4.
    // It does not land exactly; the resting mode's copy does that on the next step.
    c->rider[i] += (rider[i] - c->rider[i]) * kGlide;
    c->board[i] += (board[i] - c->board[i]) * kGlide;
  }
  return d;
}

}  // namespace

void gear_camera_init(GearCamera* camera) {
  if (!camera) return;
  *camera = {};
  camera->pan = -1.0f;
  const float rider[4] = {-105.0f, -100.0f, -80.0f, 1.0f};
  copy4(camera->rider, rider);
  copy4(camera->board, kBoardNormal);
  camera->mode = GEAR_CAMERA_NORMAL;
}

int gear_camera_place_object(CharacterScene* scene, const FePreviewView* view, CharSceneTransform* transform,
                             const float point[4], float a, float b, float c, int reversed, uint32_t* err) {
  uint32_t dummy = 0;
  if (!err) err = &dummy;
  if (!scene || !view || !transform || !point) {
    *err = ZARN_EINVAL;
    return 0;
  }
  float q[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  // Rotations do not commute, so the order of the axes is part of the result. The chain stops at
  // the first failed turn, and the transform is not written until the whole rotation is there.
  bool ok = reversed ? quat_rotate_axis(q, kAxisZ, c * kDegree) && quat_rotate_axis(q, kAxisY, b * kDegree) &&
                           quat_rotate_axis(q, kAxisX, a * kDegree)
                     : quat_rotate_axis(q, kAxisX, a * kDegree) && quat_rotate_axis(q, kAxisY, b * kDegree) &&
                           quat_rotate_axis(q, kAxisZ, c * kDegree);
  if (!ok) {
    *err = ZARN_ERANGE;
    return 0;
  }
  copy4(transform->position, point);
  copy4(transform->rotation, q);
  if (!character_scene_apply_pose(scene, &view->pose)) {
    *err = ZARN_EIO;
    return 0;
  }
  return 1;
}

int gear_camera_step(GearCamera* camera, const GearShowcase* showcase, CharacterScene* scene,
                     const FePreviewView* view, FeCamera* fe_camera, uint32_t* err) {
  uint32_t dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  if (!camera || !showcase || !view || !fe_camera) {
    *err = ZARN_EINVAL;
    return 0;
  }
  // While the scene is not ready, glide and turntable stand still but the camera below is still
  // placed.
  if (character_scene_ready(scene)) {
    // Pan counts in proportion to zoom: at zoom 0 the rider stands at y -100, z -80 whatever the
    // pan, while at zoom 1 it stands at y 220 and z from -145 to -15.
    const float rider_normal[4] = {-105.0f, -100.0f + 320.0f * camera->zoom,
                                   -80.0f + 65.0f * camera->pan * camera->zoom, 1.0f};
    switch (camera->mode) {
      case GEAR_CAMERA_NORMAL:
        copy4(camera->rider, rider_normal);
        copy4(camera->board, kBoardNormal);
        break;
      case GEAR_CAMERA_CLOSE:
        copy4(camera->rider, kRiderClose);
        copy4(camera->board, kBoardClose);
        break;
      case GEAR_CAMERA_TO_CLOSE:
        // The limit is a squared distance, so 0.2 means about 0.45 units, measured before this
        // step's move.
        if (glide(camera, kRiderClose, kBoardClose) < kSettled) camera->mode = GEAR_CAMERA_CLOSE;
        break;
      case GEAR_CAMERA_TO_NORMAL:
        if (glide(camera, rider_normal, kBoardNormal) < kSettled) camera->mode = GEAR_CAMERA_NORMAL;
        break;
      default:
        break;
    }
    if (!gear_camera_place_object(scene, view, &scene->transform_a, camera->rider, showcase->a, showcase->b,
                                  80.0f + camera->yaw, 0, err)) {
      return 0;
    }
    // Wraps at a full turn: 359 becomes 360 and then 0.
    camera->spin += 1.0f;
    if (camera->spin >= 360.0f) camera->spin -= 360.0f;
    if (!gear_camera_place_object(scene, view, &scene->transform_b, camera->board, 245.0f, 320.0f,
                                  90.0f + camera->spin, 1, err)) {
      return 0;
    }
  }
  const float eye[4] = {-110.0f, 394.0f, showcase->e, 1.0f};
  const float target[4] = {-35.0f, showcase->f, showcase->g, 1.0f};
  if (!fe_camera_look_at(fe_camera, view, eye, target, nullptr)) {
    *err = ZARN_ERANGE;
    return 0;
  }
  fe_camera->fov = kFieldOfView;
  return 1;
}

int gear_camera_input(GearCamera* camera, const GearInput* input, int buy_view, int* handled, uint32_t* err) {
  uint32_t dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  if (handled) *handled = 0;
  if (!camera) {
    *err = ZARN_EINVAL;
    return 0;
  }
  // Sticks count only in the equip view at rest or on its way back; otherwise this returns success
  // with *handled 0 and does not look at the input.
  if (buy_view || (camera->mode != GEAR_CAMERA_NORMAL && camera->mode != GEAR_CAMERA_TO_NORMAL)) return 1;
  if (!input || !input->value) {
    *err = ZARN_ENODEV;
    return 0;
  }
  float rotate = 0.0f, zoom = 0.0f, pan = 0.0f;
  if (input->value(input->context, GEAR_ACTION_ROTATE, &rotate) ||
      input->value(input->context, GEAR_ACTION_ZOOM, &zoom) ||
      input->value(input->context, GEAR_ACTION_PAN, &pan)) {
    *err = ZARN_EIO;
    return 0;
  }
  // A full stick turns 3 degrees a call, so one subtraction or addition is enough to wrap: 359
  // goes to 362 and then 2.
  camera->yaw += rotate * 3.0f;
  if (camera->yaw >= 360.0f) {
    camera->yaw -= 360.0f;
  } else if (camera->yaw < 0.0f) {
    camera->yaw += 360.0f;
  }
  // A stick value far outside -1..1 would leave it out of the turn.
  if (!(camera->yaw >= 0.0f && camera->yaw < 360.0f)) camera->yaw = 0.0f;
  camera->zoom = clamp(camera->zoom + zoom * -0.1f, 0.0f, 1.0f);
  camera->pan = clamp(camera->pan + pan * -0.1f, -1.0f, 1.0f);
  if (handled && (rotate != 0.0f || zoom != 0.0f || pan != 0.0f)) *handled = 1;
  return 1;
}
