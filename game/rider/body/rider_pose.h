// Laying the rider's physical state onto its sampled model pose: the jump and pivot turns
// of the body, the board and body roots, the tilt toward the ground and the two-bone limb
// solver; and setting a rider's orientation from a heading and a ground normal, or
// dropping it onto the ground below a point. The model's bone transforms are its world
// poses, its pivots the local positions and its rest rotations the local rotations.
// Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/body/rider_body.h"
#include "gfx/model/model_pose.h"

struct PlayerWorld;
struct ProfileState;
struct WorldParameterRecord;

enum : int32_t {
  RIDER_MODE_START = 3,
  RIDER_SUBMODE_JUMP = 5,
  RIDER_SUBMODE_GATE = 6,
  RIDER_SUBMODE_START = 13,
  RIDER_STATE_RACING = 7,
};

// sign(x) max(|x| - 2|d|, 0).
float signed_excess(float x, float d);
// The first column of q's rotation.
void quat_axis_x(float out[4], const float q[4]);
// pose.rotation = pose.rotation x q(axis, angle): post-multiplied. 33 when the sine fails.
int pose_rotate_about(ModelPose* pose, const float axis[4], float angle);
int pose_quat_from_axis_angle(float out[4], const float axis[4], float angle);

// Blend bone c toward the target and bend the chain a, b, c to reach it; 120 for a bone
// outside the model.
int rider_limb_solve(ModelInstance* model, const int32_t bones[3], const ModelPose* target, float weight,
                     const RiderBodyConstants* k);
// 0..1: how evenly the spin and flip rates are mixed.
float rider_rotation_mix(const RiderBody* body, const RiderBodyConstants* k);
int rider_pose_jump(RiderBody* body, ModelInstance* model, const RiderBodyConstants* k, ModelPose* pose);
int rider_pose_pivot(RiderBody* body, ModelInstance* model, const RiderBodyConstants* k, ModelPose* pose);
int rider_pose_pivot_get(RiderBody* body, ModelInstance* model, const RiderBodyConstants* k, ModelPose* out);
// Bakes the jump turn into the position and orientation.
int rider_pose_snap(RiderBody* body, ModelInstance* model, const RiderBodyConstants* k);
int rider_pose_apply(RiderBody* body, ModelInstance* model, const RiderBodyConstants* k);

int rider_orientation_set(RiderBody* body, const float position[4], float heading, const float normal[4],
                          const float up[4], const float three[4], const float half[4]);
// The rider's state as its control keeps it, which the pose step only reads.
struct RiderPoseGuard {
  uint32_t physics_ready;
  int32_t rider_state;  // RIDER_STATE_RACING while the pose is stepped
  int32_t reset_error;
  int32_t control_error;
  uint8_t resetting;
  uint8_t quiescing;
};

// Per frame: evaluate the animation (unless the pose is frozen), apply the rider's state,
// publish the pose and place the collision spheres. The body's pose error, then the guard's
// reset and control errors are returned first; nothing is latched here.
int rider_pose_step(RiderBody* body, ModelInstance* model, const RiderBodyConstants* k, const RiderPoseGuard* guard);

// The start gate pose: submode 6, the profile's stance, the animation player reset to the
// root record with the root at the position turned about the axis, and start clip 0 (1
// when the gate state is 2). The posed form only from mode 3 and submode 13 (else 22).
int rider_pose_start_gate(RiderBody* body, void* bank, const void* sets, void* random, const void* root_record,
                          const float root_position[4], const float axis[4]);
int rider_pose_start_gate_posed(RiderBody* body, void* bank, const void* sets, void* random,
                                const void* root_record, const float root_position[4], const float axis[4]);
// The player reset as for the start gate, then the clip started, evaluated and played on.
int rider_anim_restart(RiderBody* body, void* bank, const void* sets, void* random, int32_t clip,
                       const void* root_record, const float root_position[4], const float axis[4]);
// Apply and publish the pose, update the bounds, refresh the nearby cache, light the rider
// at its pivot bone, mark the pose record's slot of the rider's selection and reset the
// controller. 22 when submode is not the rider's.
int rider_model_pose_update(RiderBody* body, ModelInstance* model, const RiderBodyConstants* k, int32_t submode,
                            WorldParameterRecord* pose_record);
// The stance of the character the rider's selection slot maps to (22 for a slot above 18,
// a player record above 5 or a character above 9).
int rider_stance_default_load(RiderBody* body, const ProfileState* profile);

// 22 while the body's surface hints are not set up; they are cleared first. Height below 0 places at the position without probing; otherwise the ground from 7000
// below to 200 above is probed and the rider set height above it.
int rider_set_placement(RiderBody* body, PlayerWorld* world, const float position[4], const float direction[4],
                        float height, float radius, const float up[4], const float zero[4], const float three[4],
                        const float half[4]);
