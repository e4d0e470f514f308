// The pose timeline of a rider model: the last three poses published by the physics steps,
// each with the identity of its step, so that drawing can interpolate between two
// consecutive steps at any presentation time; and the air blend, which replaces a new pose
// that jumps (a large bone turn, a move into or out of the air) by a blend of old and new
// converging over a few steps. A timeline from before a pose reset (an older generation)
// is never pushed nor sampled. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/record/physics_step.h"

struct ModelInstance;
struct PoseBuffer;

// One published pose with what it was taken from.
struct PoseTimelineEntry {
  // The pose-sample part, from the rider after its second physics stage.
  float position[4];
  float orientation[4];
  float motion[3];
  uint32_t motion_word;
  float bounds[2][3];
  float state[4];
  float special[2][3];  // only with special_pose
  uint32_t sampled;
  uint32_t special_pose;
  // The physics sample, taken at pose apply.
  PoseSample physics;
  StepIdentity identity;
  uint64_t generation;
  PoseBuffer* pose;   // counted reference: the pose published in this step
  PoseBuffer* blend;  // counted reference: the blended pose, or null
  float root[4];      // the model's pose key at sampling
  uint32_t blend_count, blend_length;
};

enum : uint32_t { POSE_CURRENT = 0, POSE_PREVIOUS = 1, POSE_OLDER = 2, POSE_TIMELINE_ENTRIES = 3 };

// A rider model's timeline.
struct PoseTimeline {
  ModelInstance* instance;
  PoseTimelineEntry entries[POSE_TIMELINE_ENTRIES];
  uint64_t generation;  // all ones: exhausted
  uint32_t ready;
  uint32_t moved;  // set when the model's bones were moved by an offset
  // The stamp of the pose last published for drawing.
  uint32_t stamped;
  const void* stamp_token;
  uint64_t stamp_count, stamp_step;
  // The entry the running physics step published, pushed by the step's air blend.
  PoseTimelineEntry next;
};

// 0 valid; 22 a zero token, count or step number; 129 a rate other than 60 and 90.
int step_identity_check(const StepIdentity* id);
int step_identity_equal(const StepIdentity* a, const StepIdentity* b);

// Releases the entry's references and zeroes it.
void pose_timeline_entry_release(PoseTimelineEntry* entry);
// 22 for null, 132 when the generation is exhausted; the entries released, the generation
// advanced.
int rider_model_pose_reset(PoseTimeline* model);
// A new entry from the model's just-published pose (the sample parts cleared).
int rider_model_timeline_take(PoseTimeline* model, const StepIdentity* id, PoseTimelineEntry* entry);
// 0 when the entry may be pushed; 22, 16 or 16385.
int rider_model_timeline_check(const PoseTimeline* model, const PoseTimelineEntry* entry);
// Moves the new entry in as current (nothing when the check fails).
void rider_model_timeline_push(PoseTimeline* model, PoseTimelineEntry* entry);
int pose_entries_consecutive(const PoseTimelineEntry* a, const PoseTimelineEntry* b);
// The angle in radians between bone n - 1 of two poses; 0 when n is past either's bones.
float pose_bone_angle(const PoseBuffer* a, const PoseBuffer* b, uint32_t n);
// Starts or continues the blend of the new entry n against the current entry c.
int pose_air_blend(PoseTimelineEntry* c, PoseTimelineEntry* n);
// The pose between steps a and b for drawing into the empty *out: 22, 11 (no two
// consecutive steps), 16385 (another generation or other steps), or pose_blend's code.
int rider_model_pose_sample(const PoseTimeline* model, const StepIdentity* a, const StepIdentity* b,
                            uint64_t generation, float weight, PoseBuffer** out);

struct RaceSession;
struct Rider;
// The pose-sample part of a new entry from the rider after its second physics stage.
void rider_pose_sample_fill(const Rider* rider, PoseTimelineEntry* entry);
// The last part of a physics step: every rider's published entry checked, sampled, blended
// against its current entry and pushed, the published stamps set, the session's step
// number advanced. The step check's code; 16 unless the step ran its last phase over every
// rider, a rider is missing or its published model is no longer its own; the check's, or
// the blend's code.
int physics_air_blend(RaceSession* session);

// A new step epoch for the whole session: the distinct timelines of the 6 rider slots
// reset once each, the session step count advanced, the step number back to 0. 22 for a
// session that is not open; 16 while a simulation step owns the session, a physics step is
// prepared or running, or the session is halted; 132 when the step count or a timeline's
// generation is exhausted (then nothing is reset).
int player_frame_timeline_reset(RaceSession* session);

struct SimRiderOps;
// The simulation's model pose reset over the riders' timelines (the rider information's
// model is the rider's PoseTimeline) and its session epoch reset. Only the gameplay module's creator hands it on.
void pose_timeline_sim_fill(SimRiderOps* ops);
