// The race session's rider entries over the control records: a Rider reaches its control
// record through its control link, and a session's step context becomes the control
// context of one rider operation. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/control/rider_control.h"

struct RaceSessionOps;
struct Rider;
struct RiderStepContext;

// The control record the rider's link names, when it names one whose rider is this rider;
// null for a null or foreign rider (one whose self link is not itself) or a missing link.
RiderControl* rider_control_of(Rider* rider);

// The control context of one operation of c within a session's step: the rider's own
// context first; the step's gameplay and session always (and its profile when it has one);
// the clip directory and animation sets of the rider's animation handle; from the
// gameplay's game module the rider tuning, course paths and random generator
// where the own context leaves them null; the default body constants, and, beside a rider
// tuning, the default control tuning with its air speed and landing keep, the placement
// radius 0.979166687 and the air start height 2,999.94263, likewise; the step's rate (60
// or 90). 22 for a null argument; the rate's refusal (16 while a step moved).
int rider_control_context_from_step(const RiderControl* c, const RiderStepContext* step, RiderControlContext* out);

// The control record takes the rider's animation player as its skeleton binding holds it
// now: the player once the rider is assembled, none after the binding's release. 22 for a
// rider without a control record.
int rider_control_anim_follow(Rider* rider);

// Retire and player-borrow test by the Rider, for the tables that hold riders: a rider that
// is not itself or has no control record has nothing to retire (done at once, 0) and holds
// no borrow.
int rider_retire_of(Rider* rider, StepResult* result);
int rider_holds_player_borrow_of(Rider* rider);

// Fills the race session's rider_status, rider_placement, rider_reset, rider_quiesce and
// rider_retire. They use no context of the table. Status, reset and quiesce answer 22 for a
// rider without a control record; the placement is the Rider's own (22 only for a foreign
// rider).
void rider_control_race_ops_fill(RaceSessionOps* ops);
