// The two script-driven excursions of an event: the transport (state 14), which moves the
// players to another place or course with an argument 0..3, and state 13, which puts the
// riders back at their start, places the listener again and returns to state 1. Overlays
// start state 13 and the return to state 1 through the guarded run, which lets one owner
// at a time drive such an entry and collect its result.
//
// Resumable like every entry of the state machine; each has its teardown slot. Engine
// thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameplayContext;

int gameplay_transport_entry(GameplayContext* ctx);
// argument 0..3 (129 above).
int gameplay_transport_step(GameplayContext* ctx, uint32_t argument, int32_t* done);
int gameplay_transport_frame(GameplayContext* ctx);
int gameplay_transport_leave(GameplayContext* ctx);
int gameplay_transport_teardown(GameplayContext* ctx, StepResult* out);
// Pops the transport's mode-2 entry, and an overlay's mode-2 entry raised above it with
// the pop flag, back to the depth before the transport's push.
int gameplay_mode_pop(GameplayContext* ctx);

int gameplay_state13_entry(GameplayContext* ctx, int32_t* done);
int gameplay_state13_frame(GameplayContext* ctx);
int gameplay_state13_teardown(GameplayContext* ctx, StepResult* out);
// Clears the state-13 block but for what its next entry resumes from: the sub-state, the
// frame counter and the script flag.
void gameplay_state13_forget(GameplayContext* ctx);

// type 1 (the return to state 1 with the argument) or 13 (22 otherwise). Another owner,
// type or argument while one runs: 16.
int gameplay_guarded_run(GameplayContext* ctx, const void* owner, uint32_t type, uint32_t argument,
                         int32_t* in_progress, StepResult* result);
int gameplay_guarded_state13(GameplayContext* ctx, int32_t* done);
int gameplay_guarded_teardown(GameplayContext* ctx, const void* owner, StepResult* out);
