// The per-frame game tick of a running course: a resumable chain of 28 named stages that
// advances one frame of an event in a fixed order (state step and scheduler, replay,
// scripts, effect buckets, the player frame, crowds, cameras, course sound), holding the
// script host and the course sound system on loan from its first stage to its last.
//
// A stage that answers 11 or 16 is resumed at the same stage on the next call. The first
// failure latches, prints one failure record and is returned by every later call until
// a stop zeroes the tick. With ZARN_PROFILE_FRAMES "1" each tick's stage times print as
// one NATIVE_SIMULATION_TIMING line when the tick is slow or fails, and once a second.
//
// Also here: the streaming pass between frames, the firing of course script events by
// name, the start-gate message to the HUD and the replay manager's rider count. Engine
// thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameplayContext;

enum : uint32_t {
  GAME_TICK_STAGES = 28,
  GAME_TICK_PROFILE_SLOTS = 32,
  GAME_TICK_SCHEDULER_REPORTS = 16,  // per process
  GAME_TICK_STOP_DONE_PHASE = 14,
  GAME_TICK_STOP_IDLE_PHASE = 100,
  GAMEPLAY_EVENT_SLOTS = 50,
};

// The flows the stop winds down, in its order (the neighbours' flow_stop numbers).
enum : uint32_t {
  GAME_FLOW_COURSE_SCRIPT = 1,
  GAME_FLOW_SHOTS,  // per view
  GAME_FLOW_REPLAY_SESSION,
  GAME_FLOW_REPLAY_MANAGER,
  GAME_FLOW_START,  // the start lights and start gate
  GAME_FLOW_RESULTS,
  GAME_FLOW_TRANSPORT,
  GAME_FLOW_EVENT_SWITCH,
  GAME_FLOW_OVERLAYS,
  GAME_FLOW_TRANSPORT_FINISH,
  GAME_FLOW_SCRIPT_HOST,
};

// The streaming pass's neighbour steps (the neighbours' streaming_op numbers).
enum : uint32_t {
  STREAMING_CHECK_LINKS = 1,  // 120 missing, 22 inconsistent
  STREAMING_LOADER_ERROR,     // the world holder's loaders' latched error, or 0
  STREAMING_PRESENTER_FAILED, // *out 1 when the presenter reports a failure
  STREAMING_AUDIBLE,          // *out 1 when every view's listener hears an emitter
  STREAMING_WANTS_REFRESH,    // *out 1
  STREAMING_VIEW_UPDATE,      // arg 1 refresh mode, 0 normal
  STREAMING_STEP,             // the world holder's streaming step
  STREAMING_COMPLETION,       // the course streaming's completion step
  STREAMING_RENDERER_DRAIN,
  STREAMING_LISTENERS_PLACE,
  STREAMING_SOUND_REFRESH,
  STREAMING_STOP,             // the course streaming's stop; *out 1 when done
  STREAMING_LOOP_COUNTERS,    // *out: the host loop counter (arg 0) or the game loop's (arg 1)
};

// The name a failure record and the profile print for a stage: "invalid_stage" above 27.
const char* game_tick_stage_name(uint32_t stage);

int game_tick_profiled(GameplayContext* ctx, int32_t* completed);
int game_tick(GameplayContext* ctx, int32_t* completed);
// Resumable stop of everything the tick may hold; the module close.
int game_tick_stop(GameplayContext* ctx, StepResult* out);

// *ui_next 1 sends the module's stage machine to its UI stage, 0 to the map textures.
int streaming_pass(GameplayContext* ctx, int32_t* ui_next);
int streaming_pass_stop(GameplayContext* ctx, StepResult* out);

int world_event_fire(GameplayContext* ctx, uint32_t name_hash);
int hud_start_gate_notify(GameplayContext* ctx, StepResult* out);
int replay_session_riders_publish(GameplayContext* ctx);
// 1 when any of the context's teardown slots is active.
int gameplay_async_busy(const GameplayContext* ctx);

// For tests: forgets this thread's profile switch and last periodic print, and sets the
// count of scheduler failures reported so far in the process.
void game_tick_profile_thread_reset(void);
void game_tick_scheduler_reports_set(uint32_t count);
