// Putting a running course back to its start without reloading it: the course script, the
// actor buckets, the world database, the cameras, crowds and effect groups, the HUD, the
// replay recording and the context's script slots are rewound, and the race's rider and
// looped sounds are quiesced. The overlays (a restart from the pause menu), the state-13
// and transport entries run it.
//
// Both operations are resumable and owned: the first caller owns the operation, another
// gets 16 and changes nothing. A call that is not finished answers 0 (or 16 where a
// neighbour is busy) and the caller calls again. A failure is latched in the block and
// returned until the teardown clears it. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct AudioServices;
struct GameplayContext;
struct RaceSession;
struct Rider;
struct ScriptHost;

enum : uint32_t {
  COURSE_RESET_DONE = 29,
  COURSE_RESET_SOUND_END = 33,
  RACE_QUIESCE_MAX_RIDERS = 6,
  RACE_QUIESCE_LOOP_VOICES = 2,
};

// The course reset for an owner: *in_progress is set when the block is active for this
// owner. The out record is done once the reset reached phase 29 with nothing latched.
int gameplay_course_reset(GameplayContext* ctx, const void* owner, int32_t* in_progress, StepResult* out);
// The same with the context as owner: the result's first error when done, else the status.
int gameplay_course_reset_self(GameplayContext* ctx);
// 0 and the block cleared when this owner's reset is done with nothing held; 16 otherwise.
int gameplay_course_reset_finish(GameplayContext* ctx, const void* owner);
// The sound-only pass the overlays run after a reset (the same owner rule and gates).
int gameplay_course_reset_sound(GameplayContext* ctx, const void* owner, int32_t* in_progress, StepResult* out);
// Teardown slot 5: gives back whatever the block holds and clears it; done at once for
// another owner.
int gameplay_course_reset_teardown(GameplayContext* ctx, const void* owner, StepResult* out);
int gameplay_course_reset_teardown_self(GameplayContext* ctx, StepResult* out);
// For the teardowns that cancel whatever reset is running: whether the block is held (by
// any owner or its teardown), and one call of the teardown for the owner holding it.
int gameplay_course_reset_held(const GameplayContext* ctx);
int gameplay_course_reset_teardown_held(GameplayContext* ctx, StepResult* out);

// The race sound quiesce of the sound system: stops the race's rider loop voices and
// looped cue, releases the mix duck and flushes the rider sound queue, holding a borrow
// of the session meanwhile. More than 6 riders answer 34; a full session borrow 132. The
// sound system's own words and voices are reached through the table (null: the session's
// context's table).
struct CourseResetOps;
int sound_race_quiesce(const CourseResetOps* ops, AudioServices* sound, RaceSession* session, const void* owner,
                       int32_t* in_progress, StepResult* out);
int sound_race_quiesce_finish(const CourseResetOps* ops, AudioServices* sound, const void* owner, StepResult* out);
// For the sound system's update: finishes whatever operation is left.
int sound_race_quiesce_finish_self(const CourseResetOps* ops, AudioServices* sound, StepResult* out);

// The quiesce operation a sound system keeps (64 bytes).
struct RaceSoundQuiesce {
  RaceSession* session;
  const void* owner;
  uint32_t step;  // 1..8; 0 with no operation
  uint32_t busy_started;
  uint32_t rider_count;
  uint32_t rider;
  uint32_t voice;
  uint32_t clean;
  int32_t error;
  int32_t error2;
  uint32_t running;  // set while a call runs
  uint32_t reserved[3];
};
static_assert(sizeof(RaceSoundQuiesce) == 64, "the quiesce operation is 64 bytes");

// What the sound system's words say to the quiesce and the reset.
struct CourseResetSoundWords {
  uint32_t engine_linked;
  uint32_t owner_linked;
  uint32_t owner_thread;  // the caller is on the sound system's thread
  uint32_t busy;
  uint32_t slot_elsewhere;  // the engine's gameplay slot belongs to another sound system
  uint32_t ring_busy;
  uint32_t rider_queue_busy;
  uint32_t rider_queue_entries;
  uint32_t work_pending;
  int32_t cue_counter;
};

// What the course reset's view of the course and its neighbours says.
struct CourseResetWorldWords {
  uint32_t script_instance;  // the course has a script instance
  uint32_t script_busy;
  uint32_t world_db_busy;
  uint32_t registry_ours;  // the actor registry belongs to this course
  uint32_t registry_busy;
  uint32_t sim_linked;  // the course still links the simulation step block
  uint32_t hud_open;
};

enum : uint32_t {
  COURSE_SCRIPT_STEP_REWIND = 1,
  COURSE_SCRIPT_STEP_RESTART = 2,
  COURSE_SCRIPT_SINGLE_PLAYER = 3,
  COURSE_SCRIPT_RUN_FOR = 4,
  COURSE_SCRIPT_END_FOR = 5,
};

enum : uint32_t {
  COURSE_RESET_CROWD2D = 0,
  COURSE_RESET_CROWD3D = 1,
  COURSE_RESET_EFFECT_GROUPS = 2,
};

enum : uint32_t {
  RACE_SOUND_CUE_RECORD = 0,
  RACE_SOUND_CUE_OBJECT = 1,
  RACE_SOUND_PENDING_CUE = 2,
};

// What the reset and the quiesce need of the course script, the world database, the
// replay control, the cameras, crowds and effects, the sound world and the sound system.
// The product default answers 129 until those subsystems exist; the tests script it.
struct CourseResetOps {
  void* context;
  int (*world_words)(void* context, GameplayContext* gameplay, CourseResetWorldWords* out);
  // The replay control's rewind for an owner; *owned whether the owner holds it.
  int (*replay_rewind)(void* context, GameplayContext* gameplay, const void* owner, int32_t* owned,
                       StepResult* out);
  int (*replay_rewind_cancel)(void* context, GameplayContext* gameplay, const void* owner);
  int (*course_script_step)(void* context, GameplayContext* gameplay, uint32_t kind, const void* owner,
                            StepResult* out);
  int (*course_script_cancel)(void* context, GameplayContext* gameplay, const void* owner);
  int (*world_db_reset)(void* context, GameplayContext* gameplay, const void* owner, StepResult* out);
  int (*world_db_finish)(void* context, GameplayContext* gameplay, const void* owner, StepResult* out);
  int (*camera_view_reset)(void* context, GameplayContext* gameplay, uint32_t view, uint32_t tick);
  int (*course_cameras_reset)(void* context, GameplayContext* gameplay);
  // *restored: a temporary mode had to be put back first.
  int (*camera_shot_reset)(void* context, GameplayContext* gameplay, uint32_t view, uint32_t tick,
                           int32_t* restored);
  int (*scene_reset)(void* context, GameplayContext* gameplay, uint32_t which);
  int (*sound_world_silence_loops)(void* context, GameplayContext* gameplay);
  int (*slot_release)(void* context, ScriptHost* host, uint32_t slot, const void* owner, int32_t* still_held,
                      StepResult* out);
  // Sound system.
  int (*sound_words)(void* context, AudioServices* sound, CourseResetSoundWords* out);
  int (*sound_quiesce_record)(void* context, AudioServices* sound, RaceSoundQuiesce** out);
  int (*sound_cue_clear)(void* context, AudioServices* sound, uint32_t which);
  int (*sound_loop_stop)(void* context, AudioServices* sound);
  int (*sound_mix_duck)(void* context, AudioServices* sound, uint32_t mode, float seconds, float level);
  int (*sound_slot_stop_by_id)(void* context, AudioServices* sound, uint32_t id, float fade);
  int (*rider_queue_flush)(void* context, AudioServices* sound);
  int (*sound_queue_find)(void* context, AudioServices* sound, uint32_t kind, int32_t* found);
  int (*sound_queue_push)(void* context, AudioServices* sound, uint32_t kind, int32_t a, int32_t b);
  int (*sound_queue_cancel)(void* context, AudioServices* sound);
  // Riders: the session a rider belongs to and its two loop voice ids (0 for none).
  int (*rider_loop_voices)(void* context, Rider* rider, RaceSession** session, uint32_t ids[2]);
  int (*rider_loop_voice_forget)(void* context, Rider* rider, uint32_t voice);
};

const CourseResetOps* course_reset_ops_unbuilt(void);

// The duck ramp time the quiesce releases the mix duck with (0.5 seconds at start).
extern float g_sound_duck_ramp_seconds;
