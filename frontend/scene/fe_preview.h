// The front-end camera placements of the rider screens and the character select's preview
// pose. Z is up; every value goes through the strict single-precision helpers.
#pragma once

#include <stdint.h>

#include "frontend/scene/char_scene.h"

struct AnimDirectory;
struct AnimRig;
struct AnimSet;
struct FeCamera;
struct GameRandom;

// What the placements and the preview read of the render context's view record.
struct FePreviewView {
  float base[16];      // the base front-end view matrix
  float reference[4];  // handed to every axis rotation
  CharSceneView pose;  // the board bones' reference
  const AnimRig* rig;
  GameRandom* random;
};

extern const float kPreviewPosition[3];      // (136, -250, -82)
extern const float kPreviewParkPosition[3];  // (0, 10000, 0): the board out of view
extern const float kFeCameraNearOffset[4];   // (0, 200, 0, 1)
extern const float kFeCameraFarOffset[4];    // (0, 660, 80, 1)

// q := q x (axis sin(angle / 2), cos(angle / 2)): 1, or 0 (q untouched) when the half
// angle is outside the sine instruction's range.
int quat_rotate_axis(float q[4], const float axis[3], float angle);

// The camera at the base view translated by the offset and turned to look along +Y. The
// view direction (the camera matrix's third column, w 0) goes to `direction` when given.
// 1, or 0 for a missing camera or view or a failed rotation.
int fe_camera_place_preset(FeCamera* camera, const FePreviewView* view, const float offset[4], float direction[4]);
int fe_camera_place_near(FeCamera* camera, const FePreviewView* view, float direction[4]);
int fe_camera_place_far(FeCamera* camera, const FePreviewView* view, float direction[4]);
// The camera at the eye looking at the target. Eye and target at the same point keep pitch
// and yaw 0.
int fe_camera_look_at(FeCamera* camera, const FePreviewView* view, const float eye[4], const float target[4],
                      float direction[4]);

// The character select's preview: the player's scene, the screen's yaw (degrees) and flags,
// and the animation data of the UI services.
struct CharSelectPreview {
  CharacterScene* scene;
  float yaw;
  uint8_t active;
  uint8_t pose_reset_pending;
  const AnimSet* animation_set;
  AnimDirectory* animation_bank;
};

// 1 (also when the scene is not ready or the preview is off), or 0 with *err 34 (turn
// failed), 22 (no view or animation data) or 5 (pose or animation failure).
int charselect_preview_update(CharSelectPreview* preview, const FePreviewView* view, uint32_t* err);

enum : uint32_t {
  CHAR_SCENE_SETUP_GROUP = 435,  // the rider set-up screens' idle animations
};

// The rider set-up screens' preview of a player's scene: the idle animation's restart asked
// for, the preview on, a spoken line still due; the animation data of the UI services and
// the audio services the line goes through (null: the line waits).
struct RiderSetupPreview {
  CharacterScene* scene;
  uint8_t restart, active, pending;
  const AnimSet* animation_set;
  AnimDirectory* animation_bank;
  void* sound;
};

// One frame of it: the rider at the fixed turn with the board parked out of view, the idle
// animation restarted from the set-up group when asked, then the pending line, then shown.
// 1 (also when the scene is not ready or the preview is off), or 0 with *err 22 (no
// preview, view or animation data), 34 (turn failed), 5 (pose or animation failure) or the
// speech step's error (the line then stays due only while the scene is busy).
int ridersetup_preview_step(RiderSetupPreview* preview, const FePreviewView* view, uint32_t* err);
