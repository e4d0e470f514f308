// The rider stage chain of a player frame: start, preframe, input, control and animation.
// Each stage first runs its predecessor until that one is done, so calling the animation
// stage drives the whole chain; each keeps a state word, a rider index and a sticky error
// in the race session, answers 16 while it waits and resumes where it stopped. Each stage
// has a stop of the same chained shape that brings it and its predecessors back to idle,
// with its own QuiesceRecord; the physics stop ends the chain. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/physics_rate.h"
#include "host/common/results.h"

struct PhysicsStepRecord;
struct RaceSession;
struct Rider;
struct RiderApproach;
struct RiderStepContext;

// The per-rider steps of the stages, reached through a table whose unbuilt entries answer
// 129. The step context and the stop's rider clean-up default to the session's own.
struct RiderStageSteps {
  void* context;
  int (*step_context)(void* context, RaceSession* session, RiderStepContext* out);
  int (*preframe)(void* context, Rider* rider, const PhysicsStepRecord* record);
  // The control dispatch of the input stage.
  int (*control)(void* context, Rider* rider, const RiderStepContext* step);
  int (*settle)(void* context, Rider* rider, const RiderStepContext* step);
  int (*rate_look)(void* context, Rider* rider, const RiderStepContext* step, const PhysicsStepRate* rate,
                   uint32_t first_pass);
  // The stops' clean-up of one rider: the nearby cache synchronised when linked, the
  // contact list cleared.
  int (*rider_stop)(void* context, RaceSession* session, Rider* rider);
};
const RiderStageSteps* rider_stage_steps_unbuilt(void);
const RiderStageSteps* rider_stage_steps(void);
// The product's table is the unbuilt one with the preframe, control, settle and look steps
// of rider_stage_steps.h. Installs a table (null: the product's) and gives back the previous one.
const RiderStageSteps* rider_stage_steps_install(const RiderStageSteps* steps);

// The 19 approach channels of a rider: each value moves toward its target by its step, at
// 90 by the step times the rate's per-step power (single precision).
void rider_approach_channels_advance(RiderApproach* channels, const PhysicsStepRate* rate);

// Runners: 0 with *done = 1 when the stage finished over every rider; 16 while waiting.
int player_frame_start_stage(RaceSession* session, uint32_t* done, PhysicsStepRecord* record);
int player_frame_preframe_stage(RaceSession* session, uint32_t* done, PhysicsStepRecord* record);
int player_frame_input_stage(RaceSession* session, uint32_t* done, PhysicsStepRecord* record);
int player_frame_control_stage(RaceSession* session, uint32_t* done, PhysicsStepRecord* record);
int player_frame_animation_stage(RaceSession* session, uint32_t* done, PhysicsStepRecord* record);

// Stops: out->done = 1 when the stage and its predecessors are idle; the second error is
// returned.
int player_frame_start_stop(RaceSession* session, StepResult* out, PhysicsStepRecord* record);
int player_frame_preframe_stop(RaceSession* session, StepResult* out, PhysicsStepRecord* record);
int player_frame_input_stop(RaceSession* session, StepResult* out, PhysicsStepRecord* record);
int player_frame_control_stop(RaceSession* session, StepResult* out, PhysicsStepRecord* record);
int player_frame_animation_stop(RaceSession* session, StepResult* out, PhysicsStepRecord* record);
int player_frame_physics_stop(RaceSession* session, StepResult* out);
