// The fixed simulation step of the gameplay at 90 steps per second, and its surroundings:
// the start that brings the riders, the staging clock and the world into step mode, the
// step itself in five resumable phases, the wait answer for the game loop, the pause when
// the input binding moves, checkpoints, the failure record, the schedule release that
// hands the world back to the per-frame tick owner by owner (player, contact, world,
// input), and the stop used when the module closes.
//
// All of it is one block inside the gameplay context. The first failure latches in the
// block and is reported once ("NATIVE_SIM_FAILURE ..."); 11 and 16 are try-again answers
// and never latch. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/sim_step_staging.h"
#include "host/common/results.h"

struct GameplayContext;

enum : uint32_t {
  SIM_RATE_FRAME = 60,
  SIM_RATE_STEP = 90,
};

// The wait kinds the step answers to the game loop.
enum : uint32_t {
  SIM_WAIT_NONE = 0,      // not in step mode
  SIM_WAIT_DEADLINE = 1,  // the next step is due at the deadline
  SIM_WAIT_RECORD = 2,    // due, steps only (no input frames taken meanwhile)
  SIM_WAIT_RECORDED = 3,  // due, and the manager already holds its entry
  SIM_WAIT_RETRY = 4,     // a start is under way; ask again
  SIM_WAIT_PAUSED = 6,    // paused for a new binding or a rejoin
};

// The rider pose sampling between steps.
struct SimDrawSampling {
  uint64_t session_id;
  uint64_t generation;
  uint64_t committed;
  uint64_t step_index;
  uint32_t active;
  int32_t error;
};

struct SimStepBlock {
  uint32_t active;
  uint32_t start_phase;  // 0 idle, 1 start under way, 2 the split is held by this block
  uint32_t phase;        // step phase 0..4
  uint32_t tick_half;
  uint32_t stop;
  uint32_t stop_phase;
  uint32_t running;
  uint32_t input_failed;
  uint32_t paused;
  uint32_t rejoin;
  uint32_t rate;  // 90 in step mode, 60 otherwise
  uint32_t kept;  // survives the zeroing at the end of a release or stop
  SimDrawSampling sampling;
  uint64_t expected_time, expected_token;
  uint64_t expected_session, expected_generation;
  uint64_t committed;
  uint64_t binding_time, binding_token;
  uint32_t checkpoint_armed;
  uint32_t checkpoint_pending;
  uint64_t checkpoint_index;
  uint64_t capture_time, capture_token;
  SimStepCapture* capture;
  uint32_t release_pending;
  uint32_t release_player;
  int32_t first_error;
  StepResult release_result;
  // What phase 1 recorded of the claimed step, checked again by phase 2.
  uint64_t step_deadline;
  uint64_t step_number;
  uint64_t world_count;
  // The start request.
  uint32_t start_requested;
  // The gameplay's pending transition kind, set by the state machine.
  uint32_t pending_transition;
  // Set by the game tick while its scheduler stage runs.
  uint32_t in_scheduler;
  // The session whose resume is pending after a release from the tick, with the sampled
  // draw range.
  uint64_t resume_session;
  uint64_t resume_range[2];
  // Set by the finish entry: 1 the run finished, 2 finished without a finish link.
  uint32_t finish_mark;
  // The replay manager's capture request on the next step.
  SimCaptureRequest capture_request;
};

// The race phase rules of step mode (on the session's phase words): 0, 129 or 16385.
int race_phase_step_check(const RaceSession* session);
int race_phase_release_check(const RaceSession* session, uint32_t mode_kind);
int race_phase_release_check_short(const RaceSession* session, uint32_t mode_kind);

// Records what a start must find: the bridge binding and the session identity now.
int sim_step_request_start(GameplayContext* ctx, uint64_t binding_time, uint64_t binding_token);
int sim_step_start(GameplayContext* ctx, int32_t* started);
int sim_step_run(GameplayContext* ctx, int32_t* stepped);
int sim_step_next_wait(GameplayContext* ctx, uint64_t* deadline, uint32_t* kind);
int sim_step_binding_check(GameplayContext* ctx);
int sim_step_handoff(GameplayContext* ctx, uint32_t resume);
int schedule_release(GameplayContext* ctx, StepResult* out, uint32_t from_tick);
// The game tick's scheduler: runs the release when one is pending.
int sim_step_schedule(GameplayContext* ctx);
// The tick-side half of the player frame, from the game tick.
int sim_step_tick_half(GameplayContext* ctx, int32_t* done);
int sim_step_stop(GameplayContext* ctx, StepResult* out);
// Latches and reports the first failure; later calls return it and print nothing.
int sim_step_report_failure(GameplayContext* ctx, int error);
