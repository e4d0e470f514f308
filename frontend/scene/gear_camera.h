// GearCamera: the equipment shop's rider and board placement under the camera sticks, and
// the front-end camera that looks at them.
#pragma once

#include <stdint.h>

#include "frontend/scene/fe_preview.h"

enum : uint32_t {
  GEAR_CAMERA_NORMAL = 1,
  GEAR_CAMERA_CLOSE = 2,
  GEAR_CAMERA_TO_CLOSE = 3,
  GEAR_CAMERA_TO_NORMAL = 4,
};

enum : uint32_t {
  GEAR_ACTION_ZOOM = 144,
  GEAR_ACTION_ROTATE = 145,
  GEAR_ACTION_PAN = 146,
};

struct GearCamera {
  float zoom;  // 0..1
  float pan;   // -1..1
  float yaw;   // degrees, [0, 360)
  float spin;  // degrees, the board's turntable
  float rider[4];
  float board[4];
  uint32_t mode;
};

// The shop's showcase view: the rider's X and Y angles (degrees) and the camera's eye
// height and target y and z.
struct GearShowcase {
  float a, b;
  float e, f, g;
};

// The screen's input binding as the camera reads it: an action's value, 0 when idle; 0 or
// an error from the evaluation.
struct GearInput {
  void* context;
  int (*value)(void* context, uint32_t action, float* value);
};

void gear_camera_init(GearCamera* camera);
// Glides and places the rider and board while the scene is ready, then places the
// front-end camera: 1, or 0 with *err 34 (a turn or the placement failed), 5 (the scene
// refused the pose) or 22.
int gear_camera_step(GearCamera* camera, const GearShowcase* showcase, CharacterScene* scene,
                     const FePreviewView* view, FeCamera* fe_camera, uint32_t* err);
// The transform at the point turned by a about X, b about Y, c about Z (degrees; reversed
// order when `reversed`), then posed by the scene.
int gear_camera_place_object(CharacterScene* scene, const FePreviewView* view, CharSceneTransform* transform,
                             const float point[4], float a, float b, float c, int reversed, uint32_t* err);
// The sticks in the equip view (modes 1 and 4): rotate x 3, zoom and pan x -0.1 clamped.
// *handled when any action was active. 19 without input, 5 for a failed evaluation.
int gear_camera_input(GearCamera* camera, const GearInput* input, int buy_view, int* handled, uint32_t* err);
