// The physics stage: one physics step of every rider of a race session. It prepares the
// session's step record, runs the rider stage chain through its animation stage, then six
// phases each over all riders before the next: stage 1, animation advance, pose apply with
// the pose sample, stage 2 with the model offset move, pose publication, and the nearby
// cache and contact synchronisation; the air blend ends the step. The step check runs
// before and after every rider, so a world that moved under the step stops it. The stage
// resumes where a 16 left it and keeps its first failure until the physics stop. Engine
// thread only.
#pragma once

#include <stdint.h>

#include "game/rider/record/physics_step.h"

struct RaceSession;
struct Rider;
struct RiderStepContext;

// What the time-series traces of rider 0 read of its animation player: the arm and base
// animation ids with the first layer's time, and the nodes of the two air-layer lists.
enum : uint32_t { PHYSICS_TRACE_NODES = 8 };
struct PhysicsTraceNode {
  uint32_t clip;
  float time, gain, target, remaining;
};
struct PhysicsAnimView {
  uint32_t has_bank;
  uint32_t arm, base;
  uint32_t first_layer;  // 1 when the first layer exists
  float first_layer_time;
  uint32_t node_count[2];
  PhysicsTraceNode nodes[2][PHYSICS_TRACE_NODES];
};

// The neighbours of the stage, reached through a table: the stage chain, the per-rider
// work of phases 3 to 7 and the air blend. The unbuilt entries answer 129; the step context,
// the rider stage chain and the staged finish are the session's own.
struct PhysicsStageOps {
  void* context;
  // The step context of a rider operation (the session's own by default).
  int (*step_context)(void* context, RaceSession* session, RiderStepContext* out);
  // The rider stage chain's animation stage with this step's record.
  int (*chain)(void* context, RaceSession* session, uint32_t* done, PhysicsStepRecord* record);
  // 1 when the rider is driven by its script scope (no animation advance, no pose apply).
  int (*scope_driven)(void* context, const Rider* rider);
  int (*animation_advance)(void* context, Rider* rider, const RiderStepContext* step);
  // Applies the pose and fills the sample's animation value, air-layer flag and reference
  // bone; the stage fills the rest of the sample.
  int (*pose_apply)(void* context, Rider* rider, const RiderStepContext* step, PoseSample* sample);
  // After stage 2: moves the rider's model by its offset when it differs from the world's
  // reference offset, the sample (when taken) with it.
  int (*offset_move)(void* context, Rider* rider, const RiderStepContext* step, PoseSample* sample);
  // Publishes the pose and takes the rider's timeline entry; *model is the published model.
  int (*publish)(void* context, Rider* rider, const StepIdentity* id, const PoseSample* sample, void** model);
  int (*contacts)(void* context, RaceSession* session, Rider* rider);
  int (*air_blend)(void* context, PhysicsStepRecord* record);
  // At 90 after a finished step: commits the staged input and finishes the staged step.
  int (*step_finish)(void* context, RaceSession* session);
  // The animation player's view for the traces; a failure prints nothing.
  int (*anim_view)(void* context, const Rider* rider, PhysicsAnimView* out);
};
const PhysicsStageOps* physics_stage_ops_unbuilt(void);
const PhysicsStageOps* physics_stage_ops(void);
// The product's table fills the scope flag, offset move, publication, contacts and air
// blend (physics_phases.h). Installs a table (null: the product's) and gives back the
// previous one.
const PhysicsStageOps* physics_stage_ops_install(const PhysicsStageOps* ops);

// The staged step's finish of a 90 Hz step: the input staging committed, the session's
// committed steps raised, sim_step_finish.
int physics_step_finish_staged(RaceSession* session);

// Fills the session's record for a new step. 22 without a session or when prepared; 16
// while anything of a step is still in use; 34 for more than 6 riders, 120 for a position
// without its rider, 132 for exhausted counters, 129 for an unknown rate.
int physics_step_prepare(RaceSession* session);
// Phases 2 to 7 and the air blend; *done = 1 when finished.
int physics_phases_run(RaceSession* session, uint32_t* done);
// Runs or resumes one step; *done = 1 when it finished. Prepare failures are returned
// unkept; every later failure is kept.
int physics_stage_run(RaceSession* session, uint32_t* done);
// Drops the input bindings, resets the samples and zeroes the record.
void physics_step_release(PhysicsStepRecord* record);
void physics_pose_samples_reset(PhysicsStepRecord* record);
