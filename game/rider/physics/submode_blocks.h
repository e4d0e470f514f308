// The control building blocks the submode handlers run that belong to the rider's control
// and physics: the rail grab, the grind's board press, the balance, the press choice's
// 90 Hz commit, the two upkeep steps, the landing settle, the phase steps of submode 1,
// the prewind pose, the lean values, carve value, uber grind readiness and weight pairs
// the handlers read and set, the air's spin input set-up, and the trick steps over the
// rider's trick feedback and control record. Engine thread only, inside the control stage.
#pragma once

#include <stdint.h>

struct Rider;
struct RiderControl;
struct RiderControlContext;
struct RiderPhysicsContext;
struct SubmodeBlockOps;

enum : uint32_t { RIDER_RAIL_GRAB_REACH = 50 };

// Outside modes 0 and 1 nothing. A rider rising in the air takes no rail; otherwise the
// nearest rail within the grab reach of the rider's position starts a grind: mode 4, the
// grind's start yaw along the rail and submode 7 (*taken 1). 22 for null arguments, the
// sticky errors first; a failure after the rail was found is kept as the input error.
int rider_rail_grab_start(RiderControl* c, const RiderControlContext* ctx, int* taken);
// The grind's board press: nothing for a zero value or grind styles 3 and 4, else the
// press start of the control record (*taken when it changed the submode).
int rider_board_press(RiderControl* c, const RiderControlContext* ctx, float press, int* taken);
// The balance input drives the second steering channel, which the grind's torque reads.
int rider_balance_apply(RiderControl* c, const RiderControlContext* ctx, float balance);
// At 90 Hz the animation the press left on layer 2 becomes the rider's staged cruise
// choice of this step (its record must be free or this rider's of the same step: 16);
// nothing at 60 Hz. 120 without a staged record or the player's current id.
int rider_press_stage_commit(RiderControl* c, const RiderControlContext* ctx);
// The upkeep steps: the rider's guards; 120 without the animation records or player.
int rider_control_anim_upkeep(RiderControl* c, const RiderControlContext* ctx);
int rider_control_motion_upkeep(RiderControl* c, const RiderControlContext* ctx);
// Nothing with grind style 0. Otherwise the rider turns about its up row by the style's
// pose angle (1: 0, 2: pi, 3: -pi/2, 4: pi/2), the scope pose goes back to 0 and the style
// to 0. 22 for null arguments or an unusable or inactive rider; the sticky errors first; a
// failure is kept as the input error.
int rider_landing_settle(RiderControl* c, const RiderControlContext* ctx);
int rider_landing_settle_physics(Rider* rider, const RiderPhysicsContext* ctx);
// Submode 1's phase steps run the press step of the control record's press state (0 the
// begin, 1 the hold, 3 the release; 2 nothing) with the packed word; the rider's phase
// then follows the press state.
int rider_submode1_phase(RiderControl* c, const RiderControlContext* ctx, uint32_t phase, const uint64_t* word);
// While held (hold 1) the body shift channels 2 and 8 move toward the spin and flip axis
// values at their rates; on release (hold 0) toward 0.
int rider_prewind_pose_apply(RiderControl* c, const RiderControlContext* ctx, int hold);
// The channel values the handlers read: lean (0 turn), second lean (3 brake), side lean
// (2), balance (8), board value (4 crouch), flip value (1); the surface class is the
// body's surface index.
int rider_lean_values(RiderControl* c, float out[6], int32_t* surface_class);
// The carve value is the press angle (channel 12).
int rider_carve_value(RiderControl* c, float* out);
// Ready while the grind meter (channel 1) is above 0 and the rider's grind flag is set.
int rider_uber_grind_ready(RiderControl* c, const RiderControlContext* ctx, int* ready);
// Weight pair n (0..3; 34 above) {weight, value}.
int rider_target_pair_set(RiderControl* c, uint32_t n, float weight, float value);
// The air's new spin: the stick (spin, flip) of the input record snapped to its sectors
// with the dead zone, as the spin and flip axes' values, the record's as their inputs.
int rider_spin_input_setup(RiderControl* c, float flip, const float input[4], float sector, float dead_zone);
// The trick steps: the feedback's commit (strong flag) and its value; a trick value handed
// to the meter (the boost earned with the flag as its kind; a failure is also latched as
// the control error); the take-off (the trick value
// of type 1 with its two words); the rail spin scored on the feedback (no value of its
// own); the rail trick landed (type 4 with the style).
int rider_trick_commit(RiderControl* c, const RiderControlContext* ctx, int strong, float* value);
int rider_trick_award(RiderControl* c, const RiderControlContext* ctx, float value, int flag);
int rider_trick_takeoff(RiderControl* c, const RiderControlContext* ctx, float a, float b, float* value);
int rider_rail_spin_score(RiderControl* c, const RiderControlContext* ctx, int32_t style, float spin, float* value);
int rider_trick_rail_trick(RiderControl* c, const RiderControlContext* ctx, int32_t style, float* value);

// Fills the block entries this file builds (the others are left as given).
void submode_blocks_fill(SubmodeBlockOps* ops);
