// The per-rider work of the physics stage's phases that this folder owns: the pose sample
// of phase 4 with the air-spin trace, the model offset move after stage 2, the pose
// publication with the timeline entry of the step, the contact step close of phase 7, and
// the reads of a rider's input inside the step's input stage. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/record/physics_step.h"

struct InputPortBinding;
struct InputPortFrame;
struct ModelInstance;
struct PhysicsStageOps;
struct RaceSession;
struct Rider;

// Adds v to the position of every bone of every part of the instance in the bone
// matrices, the world pose records and the skin matrices. 22 for null; 120 unless the
// instance has its parts, world records and bone matrices, or when a part's bone range
// leaves the node table (nothing is moved then).
int model_instance_translate(ModelInstance* instance, const float v[4]);

// The physics sample of rider i after its pose apply: position, orientation, sampled,
// submode, stance, trick state and reference bone (the animation value and air-layer flag
// are the pose apply's); for rider 0 the air-spin trace line.
void physics_pose_sample_fill(const PhysicsStepRecord* record, uint32_t index, const Rider* rider,
                              PoseSample* sample);

// The punch and air-layer traces of rider 0 after its sample, over the stage table's
// animation view (nothing when the switch is off or the view fails).
void physics_anim_traces(const PhysicsStepRecord* record, const Rider* rider, const PoseSample* sample);

// The staged step a rider's input reads at 90.
struct PhysicsStagedStep {
  const void* owner;
  uint64_t deadline;
  uint64_t step;
};
// 22 null; 16 unless the record runs the chain with the input stage at this rider and the
// physics stop idle; the step check's code; 129 at 60; the staged step's status.
int physics_input_source_get(RaceSession* session, Rider* rider, PhysicsStagedStep* out);
// 22 null or an occupied slot; 2 without a record or a rider binding; 129 over recorded
// input; 16 as above; the step check's code. A bound service gives the stored copy and the
// port record of the step's frame reference at the record's rate; else, at 90 only, the
// rider's staged input of the step.
int physics_input_frame_get(RaceSession* session, Rider* rider, InputPortBinding* out, const InputPortFrame** frame,
                            uint32_t* rate);

// The product's phase bodies: scope-driven flag, offset move, publication, contacts and
// the air blend; the animation advance and pose apply stay the table's own.
void physics_stage_ops_fill(PhysicsStageOps* ops);

struct SimFrameRecord;
struct SimRiderOps;
// The player frame's record of the step for the simulation's staging: a stage runs while
// the physics record runs; the control rider loop is the input stage's; the inputs were
// all read and the physics done once the last phase finished over every rider.
int physics_frame_record(RaceSession* session, SimFrameRecord* out);
void physics_frame_sim_fill(SimRiderOps* ops);
