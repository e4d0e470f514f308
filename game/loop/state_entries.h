// The entries of the gameplay states that follow the pre-event flow: the race (state 4)
// from states 3, 10, 14 and 16 and from the pre-event screen, the return to state 1 with
// its request, teardown and cancel, the course phase frame and leave of state 10, state 16
// with its work, leave and teardown, the leave into state 6, the entries of states 7 and
// 12, the finish (state 5) and state 15. And the state-1 frame that prepares the riders
// and scripts of the next run before it asks for the pre-event set-up.
//
// Each entry keeps a phase word in the context and follows the entry protocol of
// gameplay_state.h: a refused call keeps the phase and changes nothing, a busy one (11 or
// 16) is resumed at the same step next frame. Teardowns run whatever their entry left
// behind and always end. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/state_entry_neighbours.h"
#include "host/common/results.h"

struct GameplayContext;

int gameplay_race_entry(GameplayContext* ctx);
int gameplay_race_entry_from_pre_event(GameplayContext* ctx, uint32_t argument);
// For the module's teardown while the race entry is in 100..105; 22 for another phase.
int gameplay_race_entry_abandon(GameplayContext* ctx, StepResult* out);

int gameplay_return_to_state_one(GameplayContext* ctx);
// For the overlay's guarded run: asks for the return (argument 1 or 2) from states 2..4 and
// runs it; *done 1 once the machine stands in state 1 with the return over.
int gameplay_return_request(GameplayContext* ctx, uint32_t argument, int32_t* done);
int gameplay_return_teardown(GameplayContext* ctx, StepResult* out);
int gameplay_return_cancel(GameplayContext* ctx, StepResult* out);

int gameplay_course_phase_frame(GameplayContext* ctx);
int gameplay_course_phase_leave(GameplayContext* ctx);

int gameplay_state16_entry(GameplayContext* ctx);
int gameplay_state16_work(GameplayContext* ctx);
int gameplay_state16_leave(GameplayContext* ctx);
int gameplay_state16_teardown(GameplayContext* ctx, StepResult* out);

int gameplay_leave(GameplayContext* ctx);
int gameplay_leave_teardown(GameplayContext* ctx, StepResult* out);

int gameplay_state7_entry(GameplayContext* ctx);
int gameplay_state12_entry(GameplayContext* ctx);
int gameplay_finish_entry(GameplayContext* ctx);
int gameplay_state15_entry(GameplayContext* ctx);

// 1 when the screen is on the gameplay UI manager's side list, on its screen stack, or
// owns its input; 0 otherwise (and for a missing context or screen).
int gameplay_ui_screen_present(GameplayContext* ctx, const void* screen);

// The state-1 frame, run by the state step with pending 0, 2, 14 or 15.
int gameplay_state_one_step(GameplayContext* ctx);
int gameplay_state_one_teardown(GameplayContext* ctx, StepResult* out);
