// The grind's small control steps: the turn into the pose of the grind style, the grind
// animation of the style, the grind submode's entry and exit values, and the board press
// that plays press animations on the rider's upper body (layer 1) from two press inputs.
//
// The animation player's layers and nodes, the animation plays and the root pose are
// reached through GrindPoseOps, whose unbuilt entries answer 129. Engine thread only,
// inside the control stage.
#pragma once

#include <stdint.h>

struct Rider;
struct RiderBodyConstants;
struct RiderControlContext;

enum : int32_t {
  PRESS_BOTH = 322,        // both inputs, kind 3
  PRESS_ONE_B = 323,       // + stance: one input, kind 13
  PRESS_ONE_A = 324,       // - stance
  PRESS_BOTH_HOLD = 325,
  PRESS_RELEASE_B = 326,
  PRESS_RELEASE_A = 327,
  PRESS_KIND_BOTH = 3,
  PRESS_KIND_ONE = 13,
};

// A layer as the press reads it: the kind and id of its current animation (kind -1, id
// 438 without one), whether it has a newest node, the events that node fired in this
// update (bit i for event i), its weight and target, and whether it is blending with the
// blend's target and time left.
struct PressLayerView {
  int32_t kind;
  int32_t current;
  uint8_t has_node;
  uint32_t fired;
  float weight;
  float target;
  uint8_t blending;
  float blend_target;
  float blend_left;
};

struct GrindPoseOps {
  void* context;
  // 22 when the kind of the layer's animation cannot be read.
  int (*layer_view)(void* context, void* player, const RiderControlContext* ctx, uint32_t layer, PressLayerView* out);
  // The newest node of a layer: its speed; its weight and target; its weight, target and
  // blend taken from a view with remove-when-faded cleared. 120 without a node.
  int (*node_speed_set)(void* context, void* player, uint32_t layer, float speed);
  int (*node_weight_set)(void* context, void* player, uint32_t layer, float weight);
  int (*node_take_over)(void* context, void* player, uint32_t layer, const PressLayerView* from);
  // A layer cleared with a blend time, as the player's own layer clear does.
  int (*layer_clear)(void* context, void* player, uint32_t layer, float blend);
  int (*node_mask_set)(void* context, void* player, uint64_t mask);
  // An animation played on the rider's player with a start value, and the plain play.
  int (*anim_play_at)(void* context, Rider* rider, const RiderControlContext* ctx, int32_t id, uint8_t start);
  int (*anim_play)(void* context, Rider* rider, const RiderControlContext* ctx, int32_t id);
  // The stance switch with the layers' root rigs turned, and the player's root pose turned
  // and set about the up axis.
  int (*stance_switch)(void* context, Rider* rider, const RiderBodyConstants* settings);
  int (*root_pose_turn)(void* context, Rider* rider, const RiderBodyConstants* settings, float angle);
};
const GrindPoseOps* grind_pose_ops_unbuilt(void);
// Null restores the unbuilt table; returns the one replaced.
const GrindPoseOps* grind_pose_ops_install(const GrindPoseOps* ops);
const GrindPoseOps* grind_pose_ops(void);

// The grind animation id of a style (0..4) plain or with the flag.
int32_t grind_anim_id(int32_t style, int flag);

int grind_style_pose_apply(Rider* rider, const RiderBodyConstants* settings);
// 22 for null arguments, 120 without the constant vectors or the animation records; a
// play failure is latched in the input error.
int grind_anim_play(Rider* rider, const RiderControlContext* ctx, int flag);
int grind_submode_enter(Rider* rider, float grind_meter_rate);
int grind_submode_leave(Rider* rider, float grind_meter_rate);

// pressing 1 while a press animation holds layer 1, started 1 when this call started one.
int board_press_control(Rider* rider, const RiderControlContext* ctx, uint8_t press_a, uint8_t press_b,
                        int* pressing, int* started);
int board_press_control_simple(Rider* rider, const RiderControlContext* ctx, uint8_t press_a, uint8_t press_b,
                               int* pressing);
int press_anim_play(Rider* rider, const RiderControlContext* ctx, int32_t id, uint8_t start);
// Layer 1's newest node back to speed 1, then layer 0 cleared with blend time 0.1.
int press_layer_release(void* player);
