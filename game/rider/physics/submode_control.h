// The control handlers of the riding submodes: cruise (0), 1, prewind (2), landing settle
// (3), trick set-up (4), grind (7), respawn (9), recovery (10) and uber grind (12), the cruise animation choice with its
// 90 Hz staging, the rail spin and the respawn point search.
//
// Every handler starts alike: 22 for null arguments, a context without gameplay or game
// module (and, for 4, 7, 10 and 12, without animation records or constant vectors), a rider
// that is not active or not in the handler's submode; then the rider's sticky placement
// error and input error. A later error is kept as the input error. A building block that
// takes the step (changes mode or submode) ends the handler with 0.
//
// The building blocks of the rider's control that are not built beside this folder (rail
// grab, jump, press layers, balance, the animation upkeep, settle and pose check, the
// animation state, the placement and trick steps, the course paths of the respawn, the
// cruise staging's step key, sounds and the screen fade) go through SubmodeBlockOps, whose
// unbuilt entries answer 129. Engine thread only, inside the control stage.
#pragma once

#include <stdint.h>

#include "game/rider/control/rider_dispatch.h"

struct RaceSession;

// The handlers' tuning roles (the game module's rider tuning block names them by role).
struct SubmodeTuning {
  float cruise_weight;
  float lean_threshold;
  float submode3_weight;
  float grind_weight;
  float uber_weight;
  float recovery_weight;
  float recovery_stop_kmh;
  float respawn_value;
  float trick_a, trick_b, trick_c;
  float prewind_rate, grind_prewind_rate;
};
void submode_tuning_default(SubmodeTuning* out);
SubmodeTuning* submode_tuning(void);

// One rider position's staged cruise choice at 90 Hz (six in the session's rider-control
// block, cleared by control_session_reset).
struct CruiseStageRecord {
  Rider* rider;
  const void* owner;
  const void* step_token;
  uint64_t step_count;
  uint32_t tick;
  int32_t error;
  uint32_t taken;
  uint32_t done;
  uint32_t choice_valid;
  int32_t choice;
};
enum : uint32_t { CRUISE_STAGE_RECORDS = 6 };
static_assert(sizeof(CruiseStageRecord) * CRUISE_STAGE_RECORDS <= 336, "fits the session's rider-control block");

// What the 90 Hz staging compares: the split frame's owner, step identity and tick, the
// session's split step counter and the rider's position in the frame.
struct CruiseStageKey {
  const void* owner;
  const void* step_token;
  uint64_t step_count;
  uint32_t tick;
  uint32_t split_counter;
  int32_t position;
};

// The state of the animation on layer 2 as the handlers read it.
struct SubmodeAnimState {
  int32_t current;  // the current animation id (438 none)
  int32_t kind;     // its kind
  uint8_t ended;    // the end flag
  uint32_t flags;   // the state's flags
  uint8_t listed;   // the id is among the player's animation list
};

struct SubmodeBlockOps {
  void* context;
  // Blocks with an out flag set it when they took the step.
  int (*rail_grab)(void* context, RiderControl* c, const RiderControlContext* ctx, int* taken);
  int (*jump)(void* context, RiderControl* c, const RiderControlContext* ctx, int held, int pressed, int* taken);
  int (*cruise_press)(void* context, RiderControl* c, const RiderControlContext* ctx, float press, int* taken);
  // The press layer with the attack buttons: *active while the press runs, *commit when its
  // choice goes to the 90 Hz staging.
  int (*press_layer)(void* context, RiderControl* c, const RiderControlContext* ctx, int left, int right, int* active,
                     int* commit);
  int (*press_stage_commit)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*board_press)(void* context, RiderControl* c, const RiderControlContext* ctx, float press, int* taken);
  int (*balance_apply)(void* context, RiderControl* c, const RiderControlContext* ctx, float balance);
  int (*anim_upkeep)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*motion_upkeep)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*landing_settle)(void* context, RiderControl* c, const RiderControlContext* ctx);
  // The pose against the ground: *turned when the rider was turned around.
  int (*pose_ground_check)(void* context, RiderControl* c, const RiderControlContext* ctx, int* turned);
  int (*anim_state)(void* context, RiderControl* c, const RiderControlContext* ctx, SubmodeAnimState* out);
  int (*anim_blend_set)(void* context, RiderControl* c, float blend);
  // The weight pair n (0..3) the physics moves toward.
  int (*target_pair_set)(void* context, RiderControl* c, uint32_t n, float weight, float value);
  // The rider's lean values: lean, second lean, side lean, balance, board value and
  // flip value; its surface class and flip timer.
  int (*lean_values)(void* context, RiderControl* c, float out[6], int32_t* surface_class);
  int (*grind_anim_play)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t variant);
  // The respawn: the path frame at the rider's path distance, the placement at a point with
  // that frame, value and animation, the reset of the rider's state, the trick commit (its
  // value out) and the award of a trick value, the screen fade of the rider's player, the
  // trick take-off with its two words (its value out).
  int (*place_on_path)(void* context, RiderControl* c, const RiderControlContext* ctx, float value, int32_t anim);
  int (*reset_state)(void* context, RiderControl* c, const RiderControlContext* ctx, int flag);
  int (*trick_commit)(void* context, RiderControl* c, const RiderControlContext* ctx, int flag, float* value);
  int (*trick_award)(void* context, RiderControl* c, const RiderControlContext* ctx, float value, int flag);
  int (*screen_fade_update)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*trick_takeoff)(void* context, RiderControl* c, const RiderControlContext* ctx, float a, float b,
                       float* value);
  // The course paths near the rider: up to six, each with its length, whether it has
  // points, the projected distance and the respawn point at a distance.
  int (*paths_near)(void* context, RiderControl* c, const RiderControlContext* ctx, const void* out[6],
                    uint32_t* count);
  int (*path_project)(void* context, const void* path, const float position[4], float* distance, float* length,
                      int* has_points, float projected[4]);
  int (*path_respawn_point)(void* context, const void* path, float distance, float out[4]);
  int (*path_nearest_find)(void* context, RiderControl* c, const RiderControlContext* ctx);
  // The rider event mark, the grind's trick feedback (style, spin score), the uber grind
  // landing (both with the value to award out), the uber grind announcement.
  int (*event_mark)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t kind);
  int (*rail_spin_score)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t style, float spin,
                         float* value);
  int (*rail_trick_land)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t style,
                         float* value);
  int (*uber_grind_sound)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t button);
  // Whether the rider may start an uber grind (its meter above 0 and its flag set).
  int (*uber_grind_ready)(void* context, RiderControl* c, const RiderControlContext* ctx, int* ready);
  // The 90 Hz staging's key: 16 unless the session's split frame runs its control stage
  // at the current step; 120 when the rider is not one of the frame's riders.
  int (*cruise_stage_key)(void* context, RiderControl* c, const RiderControlContext* ctx, CruiseStageKey* out);
  // Submodes 1, 2 and 4: the air control, the phase steps of submode 1, the rider's carve
  // value, the simple press with the attack buttons, the prewind pose (hold 1 while the
  // jump is held, 0 on its release) and the board sound.
  int (*air_control)(void* context, RiderControl* c, const RiderControlContext* ctx, int* taken);
  int (*submode1_phase)(void* context, RiderControl* c, const RiderControlContext* ctx, uint32_t phase,
                        const uint64_t* word);
  int (*carve_value)(void* context, RiderControl* c, float* out);
  int (*press_simple)(void* context, RiderControl* c, const RiderControlContext* ctx, int left, int right);
  int (*prewind_pose)(void* context, RiderControl* c, const RiderControlContext* ctx, int hold);
  int (*board_sound)(void* context, RiderControl* c, const RiderControlContext* ctx);
};
const SubmodeBlockOps* submode_block_ops_unbuilt(void);
const SubmodeBlockOps* submode_block_ops_install(const SubmodeBlockOps* ops);
const SubmodeBlockOps* submode_block_ops(void);

int rider_cruise_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
int rider_submode1_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
int rider_prewind_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
int rider_trick_setup_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
int rider_submode3_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
int rider_grind_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
int rider_respawn_control(RiderControl* c, const RiderControlContext* ctx);
int rider_recovery_control(RiderControl* c, const RiderControlContext* ctx);
int rider_uber_grind_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);


int rider_respawn_point_find(RiderControl* c, const RiderControlContext* ctx);
int cruise_anim_stage(RiderControl* c, const RiderControlContext* ctx, float crouch, float turn);
int cruise_anim_choose(RiderControl* c, const RiderControlContext* ctx, float crouch, float turn,
                       CruiseStageRecord* record, int replay);
int cruise_anim_take_current(RiderControl* c, const RiderControlContext* ctx, CruiseStageRecord* record);
int rail_spin_step(RiderControl* c, const RiderControlContext* ctx, int negative);
// Clears the session's six staged cruise choices; nothing for null.
void control_session_reset(RaceSession* session);
CruiseStageRecord* cruise_stage_records(RaceSession* session);

// The packed input's signed six-bit field at shift, over 31.
float input_unpack6(uint32_t word, uint32_t shift);

// Fills the dispatch's handler entries this folder builds (the others are left as given).
void submode_handlers_fill(RiderControlHandlers* table);
