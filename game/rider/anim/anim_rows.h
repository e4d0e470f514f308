// Animations played by row number under script control: playing a row, sampling the root
// transform a row's clip has at some time without disturbing the player, and setting or
// applying the player's root pose.
#pragma once

#include <stdint.h>

#include "game/rider/anim/anim_player.h"
#include "game/rider/record/rider_utils.h"

enum : uint32_t {
  ANIM_ROWS = 437,
};

// The two row parameters shape the queued node as a record would: A holds the blend mode
// and the end action (two i32), B the blend time and the fade-out time (two f32).
struct AnimRow {
  uint8_t param_a[8];
  int32_t layer;  // 0 to 5
  float start;    // seconds, the default start time
  uint8_t param_b[8];
  uint32_t word;
};

struct AnimRows {
  AnimRow rows[ANIM_ROWS];
  uint32_t clips[ANIM_DIRECTORY_CLIPS];  // clip locations by weighted-pick index
  AnimBankSlots* banks;
};

// Queues `clip` (a location) on the row's layer from `start` seconds (below 0: the row's
// default): 0; 22 bad arguments or no banks; 34 a row layer above 5; 12 out of memory.
int anim_row_play(const AnimRows* rows, AnimPlayer* player, uint32_t row, uint32_t clip, float start,
                  const Transform* transform);
// The root transform row `row` played with `clip` has at `time`, about `pivot`: 0, 22, 34,
// 12 or 120. A clip without a root channel gives `transform` itself.
int anim_row_root_sample(AnimPlayer* player, const AnimRows* rows, uint32_t row, uint32_t clip, float time,
                         const Transform* transform, const float pivot[4], Transform* out);

// The player's root pose: the position and the turn by -angle about the axis; 22, 33.
int rider_scope_set_pose(AnimPlayer* player, float angle, const float axis[4], const float position[4]);
// The same turn applied to every node's root about `point`: 0, 22, 33.
int rider_scope_apply_pose(AnimPlayer* player, float angle, const float axis[4], const float point[4]);
// Every node's root becomes T o (root about pivot): 0, 22.
int anim_player_root_apply(AnimPlayer* player, const Transform* transform, const float pivot[4]);
int anim_node_instance_time_set(AnimNode* node, uint32_t instance, float time);
// The rotation of three angles (radians) from their half-angle sines and cosines; 33 when
// a sine or cosine cannot be taken.
int quat_from_angles(float out[4], float a, float b, float c);
