// What a race session says about the current step to a computer rider's controller, read
// from the session's player frame, its rider stage words and its physics step record.
#pragma once

#include "game/rider/control/computer_controller.h"

// split the frame's split stepping; pending while a physics step's phases run; rate '<' or
// 'Z' from the prepared step (else the frame's rate, 60 without one); prepared while the
// session's own record is prepared and the frame runs its rider stages (the step check's
// code then in frame_check); the rider's frame position and validity; control_stage while
// the stage that samples the riders' input is at this rider; the step identity from the
// session's physics words. 22 without the record, its rider or its race session.
int ai_step_state_get(RiderControl* c, AiStepState* out);
