// The camera tuning record: every number the cameras read, held in the game module and
// filled once with its defaults when the module is made. Only the published-curve slots at
// its end change afterwards.
#pragma once

#include <stdint.h>

struct CubicSpline;

// Rate and slope rows: ordinary surfaces first, then surface kinds 2, 3 and 13.
struct CameraSlopeRows {
  float low_rate, high_rate, slope_start, slope_full;
  float soft_low_rate, soft_high_rate, soft_slope_start, soft_slope_full;
};

struct CameraFollowBlock {
  CameraSlopeRows slopes;
  float pitch_lag_limit[2];  // degrees
  float pitch_rate[2];
  float reset_forward, reset_down, reset_height;
  float position_rate, distance, direction_rate, target_height;
  float near_distance, far_distance, look_bone_blend, zoom;
};

struct CameraModeBlock2 {
  CameraSlopeRows slopes;
  float values[11];
};

struct CameraModeBlock3 {
  CameraSlopeRows slopes;
  float values[12];
};

struct CameraModeBlock4 {
  CameraSlopeRows slopes;
  float values[15];
  int32_t ints[12];
};

struct CameraShakeKind {
  float base_period, period_spread;  // seconds
  float strength_scale, range;
  uint8_t distance_flag;
};

enum : uint32_t {
  CAMERA_PROFILE_WORDS = 37,
  CAMERA_PROFILES = 6,
  CAMERA_SHAKE_KINDS = 5,
  CAMERA_JUMP_POINTS = 12,
  // Bit 0 of the flags: no speed shakes, no mode-5 shot, no per-tick shot stack update.
  CAMERA_TUNING_QUIET = 1u,
};

// Profile blocks: '<', '=', '>', codes 9 and 10, codes 18..25, code ' '.
enum : uint32_t {
  CAMERA_PROFILE_NEAR = 0,
  CAMERA_PROFILE_MIDDLE = 1,
  CAMERA_PROFILE_FAR = 2,
  CAMERA_PROFILE_ORBIT = 3,
  CAMERA_PROFILE_RING = 4,
  CAMERA_PROFILE_SPACE = 5,
};

struct CameraProfile {
  int32_t kind;
  float mode_param_a, mode_param_b;
  float distance_base, distance_speed_gain, distance_speed_floor;
  float charge_distance_gain, charge_distance_decay;
  float distance_rate_grow, distance_rate_shrink;
  float height_speed_gain, height_base, height_charge_gain, height_steer_gain, height_rate_copy;
  float zoom_speed_gain, zoom_scale, zoom_charge_gain, zoom_rate;
  float lift_base, lift_speed_gain, lift_steer_gain, lift_charge_gain, lift_rate;
  float reset_height, reset_forward, reset_down;
  float launch_return_time;
  float end_a, end_b, end_c, end_d;
  float pitch_rate_a, pitch_rate_b;
  float jump_amp_takeoff, jump_amp_scale, jump_damping;
};
static_assert(sizeof(CameraProfile) == CAMERA_PROFILE_WORDS * 4, "a camera profile is 37 words");

struct CameraTuning {
  CameraFollowBlock follow;
  CameraModeBlock2 mode2;
  CameraModeBlock3 mode3;
  CameraModeBlock4 mode4;
  uint8_t tuning_flags;
  CameraShakeKind shakes[CAMERA_SHAKE_KINDS];
  CameraSlopeRows chase_slopes;
  float angle_dead_zone, angle_full, fast_rate, slow_rate;  // chase direction gates
  float recovery_time, drift5_goal, drift5_rate, drift_rate;
  float jump_a[CAMERA_JUMP_POINTS][2];  // (time, value)
  float jump_b[CAMERA_JUMP_POINTS][2];
  float jump_ramp_time;
  CameraProfile profiles[CAMERA_PROFILES];
  float mode_values[15];
  float launch_curve[7];
  float direction_gain_p, direction_gain_i, direction_gain_d;
  float height_rate;
  float end_rate_1, end_rate_2;
  float end3_a, end3_b, end3_c;
  float chase_lag_limit_a, chase_lag_limit_b;  // degrees
  int32_t default_shot[2];
  float default_fov;
  CubicSpline* published_jump_a;
  CubicSpline* published_jump_b;
  uint32_t jump_published;
  CubicSpline* published_launch;
  uint32_t launch_published;
};

// Fills the whole record; fields without a default are 0.
void camera_tuning_defaults(CameraTuning* tuning);
