// The camera core every rider-following camera embeds, and the chase camera that runs on it
// once per simulation tick: the eye trails the rider along a smoothed travel direction at a
// speed-dependent distance and height, lifts over jumps, swings round a straight-up launch,
// eases into a still shot while the rider is slow, and ends by limiting how fast the view may
// pitch. Also the shared orientation builder the views use. Engine thread only.
#pragma once

#include <stdint.h>

#include "scene/camera/camera_mode.h"
#include "scene/camera/camera_tuning.h"
#include "scene/camera/cubic_spline.h"

struct Rider;
struct CameraCore;
struct ChaseState;

// Yaw 0..2 pi, pitch positive when looking down.
struct CameraAngles {
  float yaw, pitch, previous_pitch;
};

// A lens: what a view draws with, and the copy every core writes.
struct CameraViewParams {
  float fov, near_distance, far_distance;
  float fov_limit, plane_floor, far_limit;
  alignas(16) float eye[4];
  float orientation[4];  // x, y, z, w: the inverse of the view rotation
  float view_matrix[16];
  float forward[4];
};

// The shake oscillator of the owning view: channels 0..2 are x, y, z, channels 3..5 the same
// axes at half rate.
struct CameraShakeState {
  float period[6];  // seconds
  float target[6];
  float previous[6];
  float timer[6];
  float fade;  // seconds left of the fade-out
};

struct ChaseState {
  CameraCore* core;
  float distance;
  float height_offset;
  float zoom;
  float recovery_timer;  // inactive above 5
  float vertical_drift;
  float held_height_steer;
  float held_lift_steer;
  float target_lift;
  float charge_boost;
  float last_charge;
  alignas(16) float saved_offset[4];
  float last_bone_position[4];
  float fov;
  uint8_t needs_restart;
};

// Built every tick from the rider, read by every later step of the tick.
struct ChaseInput {
  alignas(16) float eye[4];
  float bone_position[4];
  float velocity[4];
  float travel_direction[4];
  int32_t rider_mode;
  float speed;
  float charge;
  float charge_ramp;
  float steer;
  uint8_t on_board, in_mode5, airborne, in_mode4;
};

struct ChaseEndState {
  ChaseState* chase;
  alignas(16) float push_velocity[4];
  float still_offset[4];
  float push_weight;
  float still_ramp;
  int32_t still_state;  // 0 ramping in, 1 ramping out, 2 in, 3 out
};

struct ChaseJumpState {
  ChaseState* chase;
  CubicSpline curve_a, curve_b;  // jump pair: target lift, eye lift
  CubicSpline curve_c, curve_d;  // take-off pair
  float elapsed;
  float value_scale, time_scale;
  float duration;
  float out_a, out_b;
  float timer_cd;
  float out_c, out_d;
  float damping;
  float ramp;
  uint8_t settled;
  uint8_t cd_playing;
};

struct ChaseLaunchState {
  ChaseState* chase;
  CubicSpline curve;
  alignas(16) float start_offset[4];
  float end_offset[4];
  float axis[4];
  float rotated_offset[4];
  float lift[4];
  float lift_now[4];
  float return_offset[4];
  float return_target_delta[4];
  float timer, duration, angle;
  float return_timer;
  float blend_timer, blend_length;
};

struct CameraCore {
  Rider* rider;
  alignas(16) float eye[4];
  float stored_velocity[4];
  float smoothed_horizontal_velocity[4];
  float charge_copy, charge_ramp;
  alignas(16) float target[4];
  float direction[4];
  float fallback_velocity[4];
  float error_raw[5], error_filtered[5], error_delta[5];
  int32_t ring_index;
  float gain_p, gain_i, gain_d;
  int32_t last_air_tick;
  int32_t launch_countdown;
  float launch_timer;
  uint8_t airborne_latch, launch_straight_up, launch_started, jump_active, mode5_flag;
  ChaseState chase;
  ChaseJumpState jump;
  ChaseLaunchState launch;
  ChaseEndState end_stages;
  CameraAngles angles;
  CameraShakeState shake;
  uint8_t shake_active;
  CameraViewParams lens;
  CameraTuning* tuning;
  const CameraProfile* profile;
  const CameraWorldFrame* frame;
  const float* vec_three;
  const float* vec_half;
  uint32_t initialised;
};

// ---- the core -------------------------------------------------------------------------------------

// 22 for a null argument or an initialised core; 132 / 22 from the rider binding.
int camera_core_init(CameraCore* core, Rider* rider, CameraTuning* tuning, const CameraWorldFrame* frame,
                     const float* vec_three, const float* vec_half);
// 0 when not initialised. Clears the tuning's published curves that point into this core.
int camera_core_release(CameraCore* core);
// The rider's camera borrow: 22 for null arguments or a filled slot, 132 at the full count.
int camera_core_bind_rider(Rider** slot, Rider* rider);
// 0 for an empty slot, 22 when the count is already 0.
int camera_core_unbind_rider(Rider** slot);
int camera_rider_ref_set(Rider** slot, Rider* rider);
// 22 for a null argument or no bound rider, 120 without the rider's body.
int camera_core_rider_velocity(const CameraCore* core, float out[4]);
int camera_core_rider_forward(const CameraCore* core, float out[4]);
int camera_core_player_index(const CameraCore* core, int32_t* out);
// direction := unit(forward_amount * rider forward - down_amount * up); a zero or non-finite
// result leaves the direction as it was.
int camera_core_set_direction(CameraCore* core, float forward_amount, float down_amount);

// ---- the chase camera -----------------------------------------------------------------------------

int chase_camera_update(CameraCore* core, uint32_t tick);
int chase_camera_restart(CameraCore* core, int32_t player_index, uint32_t tick);
int chase_camera_reset(CameraCore* core, int32_t player_index, float height);
int chase_camera_step(CameraCore* core, uint32_t tick);
int chase_camera_orient(CameraAngles* angles, ChaseState* chase, CameraViewParams* lens, const CameraWorldFrame* frame);
int chase_camera_limit_pitch(CameraAngles* angles, ChaseState* chase, CameraViewParams* lens,
                             const CameraWorldFrame* frame, float limit_a, float limit_b, float rate_a, float rate_b);
// Re-places eye and target when they are closer than 20 or farther than 1e20 (or the
// distance is not a number); 120 without the rider's camera bone.
int chase_camera_check_distance(ChaseState* chase, const float up[4]);

int chase_input_gather(CameraCore* core, const CameraSlopeRows* rows, const float rest_direction[4],
                       const float vec_three[4], const float vec_half[4], ChaseInput* out);
int chase_air_track(CameraCore* core, const ChaseInput* input, uint32_t tick);
// Gates: angle dead zone, angle full, fast rate, slow rate.
int chase_direction_update(CameraCore* core, ChaseInput* input, const float gates[4]);
int chase_distance_step(ChaseState* chase, const ChaseInput* input, const CameraProfile* profile, const float up[4]);
int chase_height_step(ChaseState* chase, const ChaseInput* input, const CameraProfile* profile, float height_rate,
                      const float up[4]);
int chase_zoom_step(ChaseState* chase, const ChaseInput* input, const CameraProfile* profile, const float up[4]);
int chase_recovery_step(ChaseState* chase, const ChaseInput* input, const CameraTuning* tuning, const float up[4]);
int chase_target_lift_step(ChaseState* chase, const ChaseInput* input, const CameraProfile* profile, const float up[4]);

// ---- end stages -----------------------------------------------------------------------------------

int chase_end_motion_push(ChaseEndState* record, const ChaseInput* input, float lift, float keep, const float up[4],
                          const float rest_point[4]);
int chase_end_flag_push(ChaseEndState* record, float side_distance, float back_distance, float lift, float keep,
                        const float up[4], const float constant_a[4], const float constant_b[4]);
int chase_end_still_blend(ChaseEndState* record, const ChaseInput* input, float speed_limit, float ramp_in,
                          float ramp_out, const float up[4]);

// ---- jump and launch moves ------------------------------------------------------------------------

// The profile's three jump words: take-off amplitude, amplitude scale, touchdown damping.
struct ChaseJumpGroup {
  float amp_takeoff, amp_scale, damping;
};
// The tuning's published jump curves.
struct ChasePublishedJump {
  CubicSpline** a;
  CubicSpline** b;
  uint32_t* flag;
};
struct ChasePublishedLaunch {
  CubicSpline** curve;
  uint32_t* flag;
};

int chase_jump_step(ChaseJumpState* jump, const ChaseInput* input, const CameraTuning* tuning,
                    const ChaseJumpGroup* group, const ChasePublishedJump* published, const float up[4],
                    const float rest_direction[4]);
int chase_launch_step(ChaseLaunchState* launch, const ChaseInput* input, float launch_return_time,
                      const float launch_curve_values[7], const ChasePublishedLaunch* published, const float up[4]);
// 13 knots with natural ends: (0, 0), then the table's twelve (time, value) pairs, the time
// scaled when scale_time is set and the value always.
int chase_jump_curve_build(CubicSpline* curve, const float table[12][2], float time_scale, float value_scale,
                           int scale_time);
int chase_jump_curves_eval(CubicSpline* first, CubicSpline* second, float t, float scale, float out[2]);
// 16 while the tuning publishes one of this state's curves.
int chase_jump_free(ChaseJumpState* jump, const ChasePublishedJump* published);
int chase_launch_curve_build(ChaseLaunchState* launch, const float values[7]);
int chase_launch_free(ChaseLaunchState* launch, const ChasePublishedLaunch* published);
// out := 1 while the rider's flight prediction has found its landing; 22 without one.
int chase_jump_state_active(const CameraCore* core, int* out);
int chase_jump_angle(const CameraCore* core, const float point[4], float* out);
void vec_project(const float a[4], const float b[4], float out[4]);
int chase_quat_from_axis_angle(float out[4], const float axis[4], float angle);

// ---- the orientation builder ----------------------------------------------------------------------

// Angles from the pose's eye and target, then the orientation; a zero or non-finite line of
// sight keeps the previous angles. 33 when a rotation cannot be formed.
int camera_view_orient(CameraAngles* angles, const CameraCore* pose, CameraViewParams* out,
                       const CameraWorldFrame* frame);
// Matrix, eye and quaternion from the pose's eye and the angles' pitch and yaw.
int camera_orientation_build(const CameraAngles* angles, const CameraCore* pose, CameraViewParams* out,
                             const CameraWorldFrame* frame);
void mat4_to_quat(float out[4], const float m[16]);
