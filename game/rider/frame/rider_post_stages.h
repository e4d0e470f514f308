// The three rider stages after course tracking: the surface stage maps each rider's ground
// surface into the world's surface table and updates its surface effects; the post stage
// runs each rider's sound step and alert level; the wake stage updates each rider's board
// wake. Each completes its predecessor first (wake: post, post: surface, surface: course
// tracking), keeps a state word, a rider index and a sticky error, and has a stop of the
// same chained shape. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct RaceSession;
struct Rider;
struct RiderStepContext;

enum : uint32_t {
  SURFACE_TABLE_ENTRIES = 50,  // the index of a surface id the table does not hold
  WAKE_CHARACTERS = 19,
  WAKE_SELECTION_SLOTS = 8,
};

// The result record of a rider's sound step.
struct RiderSoundStepResult {
  uint32_t done;
  int32_t error;
  int32_t error2;
};

// The neighbours of the three stages; the unbuilt entries answer 129 (the alert level and
// the predecessor are the real ones).
struct PostStageOps {
  void* context;
  int (*step_context)(void* context, RaceSession* session, RiderStepContext* out);
  // The course tracking entries the surface stage completes.
  int (*course_run)(void* context, RaceSession* session, uint32_t* done, uint32_t split);
  int (*course_stop)(void* context, RaceSession* session, StepResult* out);
  // The gameplay's surface table of the current world: 50 surface ids. 120 without the
  // gameplay, its world holder or its render settings; *current 0 when the table belongs
  // to another world.
  int (*surface_table)(void* context, RaceSession* session, const int32_t** ids, uint32_t* current);
  // The rider's surface effects for its surface index; *value non-zero is a failure.
  int (*surface_effect_update)(void* context, RaceSession* session, Rider* rider, uint32_t table_current,
                               int32_t* value);
  void (*surface_effect_reset)(void* context, Rider* rider);
  int (*sound_system)(void* context, Rider* rider, void** out);
  int (*sound_step)(void* context, void* sound, Rider* rider, RiderSoundStepResult* out);
  int (*sound_stop)(void* context, void* sound, Rider* rider, StepResult* out);
  int (*alert_update)(void* context, Rider* rider, RaceSession* session);
  // 120 unless the step context carries the effect parameters, the render settings and the
  // character table and the rider has a model.
  int (*wake_ready)(void* context, Rider* rider, const RiderStepContext* step);
  // Assembles the wake parameters and updates the rider's wake emitter (120 without a model
  // instance or a valid wake bone).
  int (*wake_update)(void* context, Rider* rider, const RiderStepContext* step);
};
const PostStageOps* post_stage_ops_unbuilt(void);
const PostStageOps* post_stage_ops(void);
// Installs a table (null: the unbuilt one) and gives back the previous one.
const PostStageOps* post_stage_ops_install(const PostStageOps* ops);

// Runners: 0 with *done = 1 when the stage finished over every rider; 16 while waiting.
int player_frame_surface_stage(RaceSession* session, uint32_t* done);
int player_frame_post_stage(RaceSession* session, uint32_t* done);
int player_frame_wake_stage(RaceSession* session, uint32_t* done);

// Stops: out->done = 1 when the stage and its predecessors are idle; the second error is
// returned.
int player_frame_surface_stop(RaceSession* session, StepResult* out);
int player_frame_post_stop(RaceSession* session, StepResult* out);
int player_frame_wake_stop(RaceSession* session, StepResult* out);
