// The camera mode kinds that follow one rider through a camera core: the follow camera
// ('B'), the fixed-direction camera ('D'), the chase kinds ('<', '=', '>') and the course
// family (standing, side-offset, fixed-bearing, look-ahead, orbit, spin and manual
// cameras). The factory's rows make them. Engine thread only; the manual camera reads
// its pad and borrows its port on the renderer's owner thread.
#pragma once

#include <stdint.h>

#include "scene/camera/camera_core.h"
#include "scene/camera/camera_mode.h"

struct InputMapSet;
struct InputPortBinding;
struct GameplayContext;

// ---- the follow camera ----------------------------------------------------------------------------

struct FollowCamera {
  CameraCore core;
  alignas(16) float direction[4];  // unit, the direction the eye trails along
};

// 22 unless the core is initialised; the follow block's numbers throughout.
int follow_camera_update(FollowCamera* camera);
// 0 without effect for another player's index.
int follow_camera_restart(FollowCamera* camera, int32_t player_index);
int follow_camera_step(FollowCamera* camera);
// The eye's goal for a velocity; turns the follow direction. 120 without the look bone.
int follow_camera_goal(FollowCamera* camera, const float velocity[4], float out[4]);
int follow_camera_limit_pitch(FollowCamera* camera);

// ---- the kinds of the factory ----------------------------------------------------------------------

struct CameraCoreMode {
  CameraMode head;
  CameraCore core;
};

struct CameraFollowMode {
  CameraMode head;
  FollowCamera follow;
};

struct CameraDirectionMode {
  CameraMode head;
  CameraCore core;
  alignas(16) float direction[4];  // flat and unit
  int32_t counter;                 // 0..1099, the wobble's tick
};

struct CameraCourseMode {
  CameraMode head;
  CameraCore core;
  int32_t variant;  // the code as asked for
  float angle;
  alignas(16) float smoothed_target[4];
  float eye_offset[4];  // target minus eye of the tick before
  uint8_t smoothing;
  // The manual camera's pad: the borrowed binding, the set it came from and its pad.
  InputPortBinding* port;
  InputMapSet* port_set;
  int32_t port_pad;
};

// 22 for a null slot or tuning or a full slot, 12 without memory, or the core's error.
int camera_mode_direction_create(Rider* subject, CameraTuning* tuning, CameraWorldFrame* frame,
                                 const float* constant_a, const float* constant_b, CameraMode** slot);
int camera_mode_direction_restart(CameraDirectionMode* mode, int32_t player_index);
int camera_mode_direction_update(CameraDirectionMode* mode);
// The eye and target of the tick: the wobbling direction from the anchor bone.
int camera_mode_direction_place(CameraDirectionMode* mode);

int camera_mode_course_restart(CameraCourseMode* mode, int32_t player_index, uint32_t tick);
int camera_mode_course_update(CameraCourseMode* mode, uint32_t tick);
int camera_mode_course_step(CameraCourseMode* mode, uint32_t tick);
// Moves eye and target the look-ahead distance along the line of sight, the target on the
// camera bone's projection. 120 without the camera bone.
int camera_mode_look_ahead(CameraCore* core, float distance);
// The manual camera's three actions (190, 191, 192) of the replay's pad; borrows the
// pad's port on the first read. Call on the renderer's owner thread.
int camera_manual_input_read(CameraCourseMode* mode, float out[3]);
int camera_mode_course_release(CameraCourseMode* mode);

// The manual camera's conditions on the subject's gameplay (the factory's check of code 11):
// the view set open, the replay manager present and active, the module's input set there
// (else 120), the replay pad 0..3 (else 34) and the set bound with its map (else 120).
int camera_manual_conditions(Rider* subject, CameraTuning* tuning);

// The factory's rows.
int camera_make_follow(const CameraModeMakeArgs* args, CameraMode** out);
int camera_make_direction(const CameraModeMakeArgs* args, CameraMode** out);
int camera_make_chase(const CameraModeMakeArgs* args, CameraMode** out);
int camera_make_course(const CameraModeMakeArgs* args, CameraMode** out);

// The evaluate of every core kind: the core's view, blended 0.
int camera_core_evaluate(const CameraCore* core, CameraSample* out);
