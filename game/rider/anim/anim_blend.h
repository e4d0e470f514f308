// The blend solver and the pose evaluation. The solver splits the model's nodes into
// groups and gives each playing clip a weight per group: bands of equal priority blend to
// their normalised average, each band scaled by the coverage the higher bands left. The
// evaluation samples the clips and blends them into the model's node buffers.
#pragma once

#include <stdint.h>

#include "game/rider/anim/anim_bank.h"
#include "gfx/model/model_anim_view.h"

enum : uint32_t {
  ANIM_BLEND_MAX_REQUESTS = 64,
  ANIM_BLEND_MAX_GROUPS = 65,
  ANIM_SAMPLE_MAX = 128,
};

// One playing clip instance.
struct AnimBlendRequest {
  uint32_t location;  // slot | clip index << 8
  float time;  // seconds
  float weight;
  float root_offset[4];
  float root_orientation[4];
  int32_t priority;
  uint64_t node_mask;
  uint8_t mirror;
};

struct AnimBlendGroup {
  uint64_t mask;
  float weights[ANIM_BLEND_MAX_REQUESTS];
  float coverage;  // of the bands above
  float band_sum;  // of the current band
};

// The model a player animates and the slot table its clips live in.
struct AnimPoseTarget {
  AnimBankSlots* slots;
  ModelAnimView* model;
};

// 1 with the groups; 0 on a failed check (too many requests or groups, a clip that does
// not resolve, a lock error).
int anim_blend(const AnimPoseTarget* target, const AnimBlendRequest* requests, uint32_t request_count,
               int restricted, AnimBlendGroup* groups, uint32_t* group_count);
// 1 with the pose written; 0 on any failed check (the buffers may be partly written).
int anim_pose_evaluate(const AnimPoseTarget* target, const AnimBlendRequest* requests, uint32_t request_count,
                       const AnimBlendGroup* groups, uint32_t group_count);
// The rotation of three angle channels (quarter turns on the unit circle).
void quat_from_angle_channels(float a0, float a1, float a2, float out[4]);
