// The special shots placed by the course: the 140-byte parameter record and its check.
#pragma once

#include <stdint.h>

enum : uint32_t {
  CAMERA_SPECIAL_KIND_TRACKING = 1,  // '[' shots
  CAMERA_SPECIAL_KIND_FLYBY = 2,     // '\' shots
  CAMERA_SPECIAL_FIELDS = 35,
  // Word indices of the record.
  CAMERA_SPECIAL_KIND = 0,
  CAMERA_SPECIAL_ABSOLUTE = 9,
  CAMERA_SPECIAL_DURATION = 6,  // '\'
  CAMERA_SPECIAL_SELECTOR = 13,  // '[': 0 ellipsoid, 1 box, 2 rail, 3 fixed point
  CAMERA_SPECIAL_POSITION = 14,
  CAMERA_SPECIAL_SCALES = 20,
  CAMERA_SPECIAL_POINTS = 23,
};

// 0 for a '[' record of kind 1 with selector 0..3 or a '\' record of kind 2; 22 for a null
// record, another code, kind or selector. Also 22 for records that would give the camera no
// finite eye: a field that is not finite, a fly-through duration not above 0, a zero scale
// where the scaled placement is used, and rail points that coincide.
int camera_special_check_record(const void* record, int32_t code);

#include "scene/camera/cubic_spline.h"

// The placement of a record's shot: base is the world frame's base view matrix, axes its
// forward, side and up axes (4 floats each). Forward maps the shot's own frame into the
// world, inverse the world into it; scaled applies the record's scales. 22 null, 33 a
// rotation out of range.
int camera_special_placement(const float base[16], const float axes[3][4], const void* record, int inverse,
                             int scaled, float out[16]);

// The fly-through of a '\' record: three curves through the four placed points over the
// duration, moved along at 90% of their measured length per second.
struct CameraFlyThrough {
  CubicSpline channel[3];
  float duration;
  float time;
  float speed;
  alignas(16) float eye[4];
};
// The curves, length and speed; the eye starts at the first point. Spline errors pass.
int camera_flythrough_build(CameraFlyThrough* fly, const float base[16], const float axes[3][4],
                            const void* record);
// One 1/60 s tick along the curve; stops at its end.
int camera_flythrough_step(CameraFlyThrough* fly);
int camera_flythrough_point(CameraFlyThrough* fly, float t, float out[4]);
void camera_flythrough_free(CameraFlyThrough* fly);

// Keeps a '[' shot's eye to its constraint (the record's selector): 0 inside the placed
// ellipsoid, 1 inside the placed box, 2 on the rail through points 0 and 1, 3 at the
// placement position. 129 for another selector; the eye's w ends 1.
int camera_special_constrain_eye(const float base[16], const float axes[3][4], const void* record, float eye[4]);

// ---- the camera modes of the shots ----------------------------------------------------------------

#include "scene/camera/camera_core.h"
#include "scene/camera/camera_mode.h"

enum : int32_t {
  CAMERA_FEATURE_RAIL = 'C',      // 67: a '[' shot on a rail while no replay is shown
  CAMERA_FEATURE_FLYBY = 'K',     // 75: a '\' shot
  CAMERA_FEATURE_TRACKING = '[',  // 91
  CAMERA_FEATURE_RECORD = 140,
};

struct CameraFeatureMode {
  CameraMode head;
  CameraCore core;
  alignas(4) uint8_t record[CAMERA_FEATURE_RECORD];
  CameraFlyThrough fly;          // 'K'
  alignas(16) float rail[2][4];  // 'C': points 0 and 1 placed
  // '[': the working copies, and the view angles towards the aim point.
  float distance, height, tilt, tilt_share, forward;
  float view_heading, view_pitch;
  float aim_height, aim_forward;  // 'K'
};

// 22 for a null argument, a full slot, another code or a record that does not fit the code;
// 120 unless the subject's gameplay has its view set, its module holds this tuning and its
// replay manager is there and active; 12 without memory; spline errors pass.
int camera_feature_mode_create(Rider* subject, CameraTuning* tuning, CameraWorldFrame* frame,
                               const float* constant_a, const float* constant_b, const void* record, int32_t code,
                               CameraMode** slot);
// The shot controller's maker: the controller's subject, tuning and frame and its record.
struct CameraShotController;
int camera_feature_mode_for_shot(CameraShotController* controller, int32_t code, CameraMode** slot);
extern const CameraModeOps camera_feature_mode_ops;
