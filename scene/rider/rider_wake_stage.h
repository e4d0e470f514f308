// The rider frame's wake stage over the scene's wake: what a rider's step needs before its
// wake is updated (the readiness check), the wake's twelve inputs taken from the rider and
// its model, and its tuning from the run's effect block, the render settings' constant
// vectors, the wake settings' slot colour and the run's noise table. Engine thread only.
#pragma once

#include <stdint.h>

struct GameplayContext;
struct ModelInstance;
struct RenderSettings;
struct Rider;
struct RiderEffectParams;
struct RiderStepContext;
struct RiderWakeInput;
struct RiderWakeSettings;
struct RiderWakeTuning;
struct SurfaceEffectTuning;

// The gameplay's surface effect table (its clone of the module's), null without one.
const void* rider_wake_character_table(const GameplayContext* gameplay);

// 0 when the step can update the rider's wake: the gameplay carries its render settings and
// its character table and the rider has a model; 22 null; 120 otherwise.
int rider_wake_stage_ready(const Rider* rider, const RiderStepContext* step);

// The twelve inputs: the rider's velocity, probe direction (the spread), ground side vector
// (the alignment), the wake bone's matrix (the board rows), ground forward vector (the
// direction), steer channel (lean and length), brake channel (carve), state vector (the
// gate), stance byte (reverse), mode and the entry's three wake words. 22 null; 120 for a
// model without its bone matrices or a wake bone outside them.
int rider_wake_input_fill(const Rider* rider, const ModelInstance* model, const SurfaceEffectTuning* entry,
                          RiderWakeInput* out);
// The tuning: the effect block's sixteen general values, the settings' zero vector as the
// reference, the slot's colour and the run's noise table. 22 null; 34 for a slot outside
// 0..7.
int rider_wake_tuning_fill(const RiderEffectParams* params, const RenderSettings* settings,
                           const RiderWakeSettings* wake, int32_t slot, RiderWakeTuning* out);

// The readiness check, then the rider's wake updated from its inputs and tuning: 0; 22;
// 120 (the check, a model without an instance or a bad wake bone); 34 for a character
// above 18 or a selection slot above 7; the update's code.
int rider_wake_stage_update(Rider* rider, const RiderStepContext* step);
