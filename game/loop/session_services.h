// The game session's side of a course switch's commit, the race session's count of the
// course transports and the engine state's sky switches. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameModule;
struct GameplayContext;
struct RaceSession;

// Commits a course switch whose sections are ready: the course phase transition becomes
// the context's pending state. 22 without a context, 129 for a non-zero argument, 16
// while the context is in a transition; else the request's own answer.
int game_session_course_commit(GameplayContext* ctx, uint8_t argument);
// 1 while the context is in a transition.
int game_session_in_transition(const GameplayContext* ctx);

// One transport step of the session: counts the transport and hands the count back in
// *word with a done, clean result. 22 for a missing argument or a session that is not
// initialised, 16 while a player frame or one of the session's own operations runs, 132
// when the counter is full (nothing changes then).
int race_session_transport_step(RaceSession* session, uint32_t* word, StepResult* result);
// Clears the transport counter; 22 for a missing or uninitialised session.
int race_session_transport_clear(RaceSession* session);
// 1 while one of the session's own resumable operations is recorded.
int race_session_operation_active(const RaceSession* session);

// *on while the module's sky switch is on, *off while its sky-off flag is set; 22 without
// a module or an output.
int game_module_sky_switches(const GameModule* module, int32_t* on, int32_t* off);
