// The player frame: once per game tick, or split across the 90 Hz simulation steps, every
// rider of the race session runs its frame. Begin, start stages (race state step, per-world
// checks, rider capture), the pose pass of a held game or the rider stage driver, then the
// post stages (attachment effects, course tracker, contact watch hub, completion). The frame
// is resumable at its stage, index and phase, keeps its first failure and prints it once,
// and is the one place that advances the session tick.
//
// Locked entry points take the game module's actor-call lock (a NativeActorFrame pushed on
// the module's NativeActor) and mark the session with its in-call flag and call frame
// pointer; a nested call gets 16. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameplayNeighbourOps;
struct RaceSession;
struct Rider;
struct RiderStepContext;
struct SimRiderOps;

// The state words of the rider stages the failure line prints and the begin waits on.
struct PlayerFrameStageWords {
  uint32_t through;  // the rider stage driver's state word
  uint32_t preframe[2], input[2], control[2], animation[2];  // state, index
  uint32_t pose[2];    // the physics step record
  uint32_t course[2];  // course tracking
  uint32_t effects[2], post[2], wake[2];
  uint32_t spark[2], physics[2];  // the driver's own stages
};

// The frame's neighbours: the stages other folders run, the per-rider work of the pose pass
// and the refresh, the stops, and the session words the frame reads. Entries of work that is
// not built answer 129; the landed watchers (per-world checks, course tracker, contact watch
// hub and their stops) and the session's own blocks are the defaults.
struct PlayerFrameStageOps {
  void* context;
  int (*step_context)(void* context, RaceSession* session, RiderStepContext* out);
  // The step context's RenderSettings; null when it has none.
  const void* (*render_settings)(void* context, const RiderStepContext* step);
  int (*race_state_step)(void* context, RaceSession* session, const RiderStepContext* step);
  int (*world_checks)(void* context, RaceSession* session, const RiderStepContext* step);
  int (*position_publish)(void* context, Rider* rider);
  // The pose pass.
  int (*pose_reset)(void* context, Rider* rider);
  int (*transform_update)(void* context, Rider* rider, const void* settings);
  int (*scope_driven)(void* context, const Rider* rider);
  int (*animation_play)(void* context, Rider* rider, const RiderStepContext* step, const void* settings);
  int (*pose_apply)(void* context, Rider* rider, const RiderStepContext* step, const void* settings);
  // The rider stage driver, its stop, and whether its 16 only waits (the post stage waits
  // on a rider, or the finish handling waits, with no stage keeping an error).
  int (*stage_driver)(void* context, RaceSession* session, uint32_t* done);
  int (*driver_waits)(void* context, RaceSession* session);
  int (*driver_stop)(void* context, RaceSession* session, StepResult* out);
  // One rider's attachment effects refresh, resumable over *phase (0 or 1); 0 once the rider
  // is done.
  int (*attachment_refresh)(void* context, Rider* rider, const RiderStepContext* step, uint32_t* phase);
  // 1 when the session has its course tracker and contact watch hub.
  int (*watchers_present)(void* context, RaceSession* session);
  int (*tracker_step)(void* context, RaceSession* session, const RiderStepContext* step, int* done);
  int (*tracker_stop)(void* context, RaceSession* session, StepResult* out);
  int (*hub_step)(void* context, RaceSession* session);
  int (*hub_stop)(void* context, RaceSession* session, StepResult* out);
  // 1 when the per-world checks left sound work behind, and its stop.
  int (*checks_sound_pending)(void* context, RaceSession* session);
  int (*checks_sound_stop)(void* context, RaceSession* session, StepResult* out);
  // The computer-rider and rider-control shared state of the session cleared.
  void (*shared_reset)(void* context, RaceSession* session);
  void (*stage_words)(void* context, RaceSession* session, PlayerFrameStageWords* out);
  // The gameplay's replay rejoin record and replay mode word; 129 when unknown.
  int (*replay_rejoin)(void* context, RaceSession* session, const void** record, uint32_t* mode);
  // Republishes the rider's pose to its model.
  int (*pose_publish)(void* context, Rider* rider, const void* settings);
  // One physics step of every rider (the physics stage); *done = 1 when it finished.
  int (*physics)(void* context, RaceSession* session, uint32_t* done);
};
const PlayerFrameStageOps* player_frame_stage_ops_unbuilt(void);
const PlayerFrameStageOps* player_frame_stage_ops(void);
// The product's table is the unbuilt one with the rider body's position publication, world
// matrix rebuild and pose apply. Installs a table (null: the product's) and gives back the
// previous one.
const PlayerFrameStageOps* player_frame_stage_ops_install(const PlayerFrameStageOps* ops);

// Locked entry: the whole frame.
int player_frame_run_locked(RaceSession* session, uint32_t* done);

// Unlocked operations.
int player_frame_run(RaceSession* session, uint32_t* done);
int player_frame_begin(RaceSession* session, uint32_t* done, RiderStepContext* step);
int player_frame_start_stages(RaceSession* session, const RiderStepContext* step);
int player_frame_pose_stage(RaceSession* session, const RiderStepContext* step);
int player_frame_post_stages(RaceSession* session, const RiderStepContext* step, uint32_t* done);
int player_frame_capture_riders(RaceSession* session, uint32_t publish);
// Keeps and prints the first failure; later failures return the kept error silently.
int player_frame_report_failure(RaceSession* session, int error);
// The resumable stop of the frame and everything it holds.
int player_frame_quiesce(RaceSession* session, StepResult* out);

// Split frames: the step-owned entries of the simulation step (rate 90, never reaching the
// pose pass or the post stages), the tick-begun entries of the game tick, and the hand-over
// of the staged step. The owner token is the address of the caller's simulation step record.
int player_frame_step_begin(RaceSession* session, const void* owner, uint32_t* done);
int player_frame_step_admit(RaceSession* session, const void* owner, int32_t* ready);
int player_frame_step_stage(RaceSession* session, const void* owner, uint64_t* step, int32_t* done);
int player_frame_step_physics(RaceSession* session, const void* owner, uint32_t* done);
int player_frame_step_end(RaceSession* session, const void* owner, uint32_t* done);
int player_frame_tick_begin(RaceSession* session, const void* owner, uint32_t* done);
int player_frame_tick_physics(RaceSession* session, const void* owner, uint32_t rate, uint32_t* done);
int player_frame_tick_end(RaceSession* session, const void* owner, uint32_t* done);
int player_frame_step_ready(RaceSession* session, const void* owner);
int player_frame_schedule_release(RaceSession* session, const void* owner, StepResult* out);

// 1 when the frame belongs to a replay rejoin.
int player_frame_rejoin_owner(RaceSession* session, const void* owner);
// 0 when every captured rider's published pose is current, else the first rider's code.
int player_frame_poses_current(RaceSession* session);
int player_frame_poses_refresh(RaceSession* session, const RiderStepContext* step);
// 0 when the rider's published pose carries the session's current step; 120 without a
// timeline, a published pose or a physics step; 16385 stale.
int rider_pose_current_check(RaceSession* session, Rider* rider, const void* model);

// The simulation's player-frame entries and the game tick's.
void player_frame_sim_fill(SimRiderOps* ops);
void player_frame_gameplay_fill(GameplayNeighbourOps* ops);
