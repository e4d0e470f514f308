// The clip a grind on a caught object starts with, by the rider's object contact kind.
#pragma once

#include <stdint.h>

#include "game/rider/control/rider_control.h"

// Kind 3 plays 19 (70 with flag), kind 4 plays 20 (69), any other 18 (68). 22 for a null
// rider; 120, latched, without the course or the animation tables; the play's failure is
// latched in the control error.
int rider_object_grind_start(RiderControl* c, const RiderControlContext* ctx, int32_t flag);
int32_t rider_object_grind_clip(int32_t contact_kind, int32_t flag);
