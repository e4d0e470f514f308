// The start of a ride on a caught object (mode 4): the body is squared up after the
// catch turned it, and the rail state begins along the velocity the catch turned onto
// the object. Stage 1 of the grind finds the rail again from there. Engine thread only.
#pragma once

#include "game/rider/control/rider_control.h"

// The body stops spinning and flipping, leaves the board's own flight and rebuilds its
// world matrix from its orientation; 22 for a missing record, body or constants.
int rider_mode4_setup(RiderControl* c, const RiderBodyConstants* settings);
// The rail state of the rider starts: its tangent the unit velocity (the object's
// direction as the catch turned it), no lean, time or yaw, on the rail, no curve id yet and
// no stall; 22 for a missing record or constants, 120 for a rider at rest (no direction).
int rider_mode4_state_start(RiderControl* c, const RiderBodyConstants* settings);

struct GrindContact;
struct RailHoldSearch;
// The contact test of a catch: the grind's hold test (rail_hold_test) of the rail the catch
// query found, from the bone's world pose about the body origin, with the catch value as
// the hold factor and the press side as the grab. *caught 1 when the board holds it.
int nearby_catch_test(const RailHoldSearch* search, const RiderBodyConstants* settings, const float bone_position[4],
                      const float bone_rotation[4], const float body_origin[4], float catch_value, int32_t press_side,
                      const GrindContact* object, int* caught);
