// The rider's binding to its assembled model: the parts a rider does not draw hidden, the
// bones the physics, pose and animation code place the board, feet and upper body through
// found by name, the bone masks of the upper body, arms and head, and the three look-part
// flags. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/record/rider_record.h"

struct ModelInstance;

// The order of the binding's bones.
enum : uint32_t {
  RIDER_BONE_BOARD_ROOT = 0,
  RIDER_BONE_BOARD_CHILD,
  RIDER_BONE_HIPS,
  RIDER_BONE_HEAD,
  RIDER_BONE_MIDDLE_SPINE,
  RIDER_BONE_HAND_LEFT,
  RIDER_BONE_FOREARM_LEFT,
  RIDER_BONE_HAND_RIGHT,
  RIDER_BONE_FOREARM_RIGHT,
  RIDER_BONE_THIGH_RIGHT,
  RIDER_BONE_SHIN_RIGHT,
  RIDER_BONE_FOOT_RIGHT,
  RIDER_BONE_THIGH_LEFT,
  RIDER_BONE_SHIN_LEFT,
  RIDER_BONE_FOOT_LEFT,
  RIDER_BONES,
};
static_assert((uint32_t)RIDER_BONES == (uint32_t)RIDER_SKELETON_BONES, "the binding keeps one index per bone name");

// Part kinds: 0 body, 1 board, 7 attachment.
enum : uint32_t { RIDER_PART_KIND_BODY = 0, RIDER_PART_KIND_BOARD = 1, RIDER_PART_KIND_ATTACHMENT = 7 };

// The first part of a kind, or null.
const struct ModelPart* rider_model_part_of_kind(const ModelInstance* model, uint32_t kind);

// Hides the parts of kinds 5, 6, 8, 9 and 11 and adds the body's and board's pass bits to
// the model's second part word. 0; 22 no model or not ready; 120 without a body or board.
int rider_parts_prepare(ModelInstance* model);

// Finds the board bones in the board part, the body bones and the mask bones in the body
// part; attachment_bone is the attachment part's bone (-1 none), whose bit sits past the
// model's bones. A mask bone at position 64 or more is left out; the attachment bit there
// is 132, as is a bone index past 2^31 - 1. 0; 22; 120 without a body or board part or
// their skeletons. The part flags are cleared.
int rider_bones_bind(SkeletonBinding* binding, const ModelInstance* model, int32_t attachment_bone);

// The three look-part flags from which of their parts are drawn. 0; 22.
int rider_part_flags_set(SkeletonBinding* binding, const ModelInstance* model);

// out = (-x, -y, -z, w): the conjugate of a quaternion.
void rider_vec_negate3(float out[4], const float in[4]);
