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

enum : int32_t { RIDER_SUBMODE_JUMP = 5, RIDER_SUBMODE_START = 13 };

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
// Height below 0 places at the position without probing; otherwise the ground from 7000
// below to 200 above is probed and the rider set height above it.
int rider_set_placement(RiderBody* body, PlayerWorld* world, const float position[4], const float direction[4],
                        float height, float radius, const float up[4], const float zero[4], const float three[4],
                        const float half[4]);
