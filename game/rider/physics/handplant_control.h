// Submode 11, the handplant's control: the plant (phase 1), the balance hold (2) or the
// quick handplant (3), and the exits (4 and 5 lean one way or the other, 6 centred on an
// object edge), each with its animation. While the trick input is held the rider balances
// on the hand with the stick; how the hold ends picks the exit and, through the launch
// table, the flight. Channel 8 of the body's control block is the balance b (-1..1),
// channel 7 follows the stick.
//
// The animation layer's state and speed, the trick records, the pose placement, the grind
// start, the clip durations, the player's speed and the start cue sit above this folder
// and are reached through HandplantControlOps (unbuilt entries answer 129). Engine thread
// only, inside the control stage.
#pragma once

#include <stdint.h>

#include "game/actors/physics_rate.h"

struct RiderControl;
struct RiderControlContext;
struct HandplantTuning;

enum : int32_t { HANDPLANT_PHASES = 7, HANDPLANT_EXIT_GROUND = 61, HANDPLANT_EXIT_AIR = 287 };

struct HandplantPhaseEntry {
  int32_t anim[2];  // by side
  uint8_t half_turn;
};
extern const HandplantPhaseEntry HANDPLANT_PHASE_TABLE[HANDPLANT_PHASES];

// The newest node of animation layer 2: whether its clip came to its end in this update,
// the events fired (bit n for event n), its duration and time in seconds.
struct HandplantLayerState {
  uint8_t wrapped;
  uint32_t fired;
  float duration;
  float time;
};

struct HandplantControlOps {
  void* context;
  int (*layer_state)(void* context, RiderControl* c, const RiderControlContext* ctx, HandplantLayerState* out);
  int (*layer_speed_set)(void* context, RiderControl* c, const RiderControlContext* ctx, float speed);
  // The handplant trick of a kind (1 balance, 2 quick) begun, its value out; the exit trick
  // value (kind 3).
  int (*trick_begin)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t kind, float* value);
  int (*exit_trick_value)(void* context, RiderControl* c, const RiderControlContext* ctx, float* value);
  // The rider's position and orientation from its current pose.
  int (*pose_place)(void* context, RiderControl* c, const RiderControlContext* ctx, float position[4],
                    float orientation[4]);
  int (*grind_try)(void* context, RiderControl* c, const RiderControlContext* ctx, int* started);
  int (*anim_duration)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t anim, float* out);
  int (*player_speed_set)(void* context, RiderControl* c, const RiderControlContext* ctx, float speed);
  int (*start_cue)(void* context, RiderControl* c, const RiderControlContext* ctx);
};
const HandplantControlOps* handplant_control_ops_unbuilt(void);
const HandplantControlOps* handplant_control_ops_install(const HandplantControlOps* ops);  // null: unbuilt
const HandplantControlOps* handplant_control_ops(void);

// word: the packed input (bit 12 reset, bit 13 the trick input, bits 14..19 the stick).
int handplant_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
int handplant_submode_enter(RiderControl* c, const RiderControlContext* ctx);
// *done 1 when the hold ended (the rider's handplant phase then holds the exit).
int handplant_balance_step(RiderControl* c, const HandplantTuning* tuning, uint32_t input, int* done,
                           const PhysicsStepRate* rate);
int handplant_anim_phase_play(RiderControl* c, const RiderControlContext* ctx, int32_t phase, int32_t side);
int rider_anim_play_id(RiderControl* c, const RiderControlContext* ctx, int32_t anim);

// The dispatch's submode-11 entry and the control record's submode-11 entry step.
int handplant_control_handler(void* context, RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
int handplant_submode_enter_step(void* context, RiderControl* c, const RiderControlContext* ctx);
