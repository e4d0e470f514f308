// The computer rider's air time: at a jump event it rolls whether it plans its tricks and
// signs the spin and flip the event asks for; in the air it picks tricks that fit the
// flight time left (its own variant, a tweak, then a random one), releases each in time
// for the landing and drops a rotation that can no longer finish. The airborne and jump
// controls and their 90 Hz sub-step forms fill the Spin, Flip, Tweak and trick fields.
// Engine thread only, inside the rider's control stage.
#pragma once

#include <stdint.h>

#include "game/rider/control/computer_controller.h"

int ai_chance_roll(RiderControl* c, const RiderControlContext* ctx, float low, float high, int* success);
int ai_jump_prepare(RiderControl* c, const RiderControlContext* ctx, int spin, int flip, int lean, int hold);
int ai_airborne_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);
int ai_airborne_substep(RiderControl* c, const RiderControlContext* ctx, uint64_t* word, AiSessionBlock* block);
int ai_jump_control(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);
int ai_jump_substep(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);
int ai_trick_choose(RiderControl* c, const RiderControlContext* ctx, float t, int32_t* out);
int ai_trick_pick_best(RiderControl* c, const RiderControlContext* ctx, float t, int natural, int32_t* out);
int ai_trick_speed_factor(RiderControl* c, const RiderControlContext* ctx, float* out);
int ai_clip_time(RiderControl* c, const RiderControlContext* ctx, int32_t clip, uint32_t index, float* out);
int ai_rotation_window(RiderControl* c, const RiderControlContext* ctx, uint32_t axis, float* needed, float* full);
int ai_spin_flip_update(RiderControl* c, const RiderControlContext* ctx, float t);
// The flight time left: predicted time less time when a landing is predicted or forced,
// else none_value.
float ai_flight_left(const RiderControl* c, float none_value, int* predicted);
