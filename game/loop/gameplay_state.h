// The gameplay state machine: a state number 0..16, a pending transition (kind and
// argument) that any layer may request, and the per-frame step that turns a pending
// request into the entry sequence of the next state (pre-event screen, start lights and
// start gate, race, finish and results, course switch, course phase, transport, leaving).
//
// The entry sequences and per-state frames are reached through the context's entry
// operations. Every entry moves the machine in one step (previous := current, current :=
// N, the request consumed, entry := 1), sets the camera layout on its next step, then
// runs its own steps and clears entry at its end. A refused request is never cleared:
// it stays until a caller replaces it or an entry consumes it. Engine thread only.
#pragma once

#include <stdint.h>

struct GameModule;
struct GameplayContext;

// Zeroes nothing: writes the defaults of a zeroed context (pause port, state-1 mode and
// its completion, results sub-state, transport course, the successor table, the installed
// neighbours when it has none and their race session operations when it has none) and
// marks it initialised. 22 without a context, 16 when set up twice.
int gameplay_context_setup(GameplayContext* ctx);
// Binds the context and the module to each other and links the context's HUD flag record
// to the module's (unless it has one); 22 for a missing one or a context not set up, 16
// when either is bound elsewhere or the module's current gameplay is another.
int gameplay_context_bind(GameplayContext* ctx, GameModule* module);

int gameplay_request_transition(GameplayContext* ctx, uint32_t kind, uint32_t arg);
int gameplay_state_step(GameplayContext* ctx);
int gameplay_tick_step(GameplayContext* ctx);
int gameplay_input_gate(GameplayContext* ctx, int32_t* out);
int gameplay_input_consume(GameplayContext* ctx, int32_t* out);
int gameplay_state16_clean(const GameplayContext* ctx);

// Whether a rider's tricks count now. 16 when the question has no answer yet: the course
// is loading (its stage running or no course), the caller is not the engine thread, or the
// rider is not the one in its selection slot of the session. Otherwise *ignore is 0 only
// while the race itself runs (state 4, a valid state); the pre-event screen, start lights
// and gate, finish, results, transport and every other state ignore tricks. 22 for nulls.
int gameplay_trick_gate(const GameplayContext* ctx, const struct Rider* rider, int32_t selection,
                        int32_t* ignore);

// The rules every entry shares. The common gate: the data section 7 peek's error, else 1
// when the step may go on, 0 (with *held 1) while a controller is missing.
int gameplay_common_gate(GameplayContext* ctx, int32_t* held);
// The first step of an entry into state n.
void gameplay_entry_begin(GameplayContext* ctx, uint32_t state, uint32_t previous_valid);
// The camera layout of state n for the view set; max_error is the code for a negative
// second-view player (120, or 34 in the course switch, course phase and return entries).
int gameplay_entry_layout(GameplayContext* ctx, uint32_t layout, int max_error);
// The last step of an entry.
void gameplay_entry_end(GameplayContext* ctx);
