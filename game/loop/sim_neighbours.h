// What the fixed-step simulation needs of the riders and their player frame, the engine
// bridge's input channels, the replay manager, the world's actor registry and the scene's
// rider pose sampling. Those live in other folders (or do not exist yet): the game fills
// this table at start-up, sim_neighbours_unbuilt() gives entries answering 129, and the
// tests install scripted doubles.
#pragma once

#include <stdint.h>

#include "enginehost/input/input_frame_capture.h"
#include "game/loop/sim_packet_queue.h"
#include "host/common/results.h"

struct ActorRegistry;
struct GameplayContext;
struct RaceSession;
struct ReplayManager;
struct Rider;

// The words of one rider the staging reads.
struct SimRiderInfo {
  uint32_t valid;     // a live rider of the session
  uint32_t computer;  // a computer rider takes no input
  uint32_t closing;
  uint32_t busy;
  int32_t selection;  // 0..5
  uint32_t submode;
  InputPortBinding* binding;  // pad riders (with a channel) and replay riders (without)
  void* input_area;
  SimPacketQueue* queue;
  void* replay_queue;  // the rider's replay record queue, null for none
  void* model;
};

// The player frame's record of the step it runs.
struct SimFrameRecord {
  uint32_t in_stage;          // a frame stage runs
  uint32_t control_rider_loop;  // the control stage is in its rider loop
  uint32_t control_position;  // the rider it reads there
  uint32_t control_read_all;  // the control stage read every rider
  uint32_t physics_done;      // the last physics stage ran over every rider
  uint32_t rate;              // 60 or 90
  uint64_t step_index;
  uint64_t generation;
  uint64_t deadline;
  uint64_t step_number;
  uint32_t race_tick;
};

// Riders and the player frame.
struct SimRiderOps {
  void* context;
  // 0 when the caller holds the frame lock and its call frame is the top one; 16 else.
  int (*frame_lock_held)(void* context, RaceSession* session);
  // Up to 6 riders in frame order: the humans, then the computer groups.
  int (*collect_riders)(void* context, RaceSession* session, Rider** riders, uint32_t* count);
  int (*rider_info)(void* context, Rider* rider, SimRiderInfo* out);
  // 0 for a consistent binding; 129, 120 or 22.
  int (*input_binding_check)(void* context, const InputPortBinding* binding);
  int (*input_actions_pack)(void* context, const InputPortBinding* binding, uint32_t submode, uint64_t* out);
  // A replay rider's recorded port record for a deadline.
  int (*rider_replay_input_read)(void* context, Rider* rider, uint64_t deadline, InputPortFrame* out,
                                 uint64_t* index);
  int (*frame_record)(void* context, RaceSession* session, SimFrameRecord* out);
  int (*model_pose_reset)(void* context, void* model);
  int (*rider_contact_check_all)(void* context, RaceSession* session);
  // The split entries of the player frame that step mode drives.
  int (*split_open)(void* context, RaceSession* session, void* block, int32_t* ready);
  int (*split_claim)(void* context, RaceSession* session, void* block, uint64_t* deadline, int32_t* ready);
  int (*split_close)(void* context, RaceSession* session, void* block, int32_t* done);
  int (*physics)(void* context, RaceSession* session, void* block, uint32_t split, int32_t* ready);
  int (*tick_half)(void* context, RaceSession* session, void* block, int32_t* done);
  int (*quiesce)(void* context, RaceSession* session, StepResult* out);
  int (*step_ready)(void* context, RaceSession* session, void* block);
  int (*schedule_release)(void* context, RaceSession* session, void* block, StepResult* out);
  int (*timeline_reset)(void* context, RaceSession* session);
  // The player frame's latched error and the physics error, for the failure record.
  int (*frame_errors)(void* context, RaceSession* session, int32_t* player, int32_t* physics);
  // Starts the step clock from inside the split frame the start opened, where the frame
  // lock the clock's start checks is held; *started = 1 once the clock runs.
  int (*split_admit)(void* context, RaceSession* session, void* block, int32_t* started);
};

// The engine bridge's input channels. A null channel is the engine's own bridge.
struct SimBridgeOps {
  void* context;
  // The monotonic time the staging observes its clock at.
  uint64_t (*now)(void* context);
  int (*query_binding)(void* context, void* channel, uint64_t* base_ns, uint64_t* token);
  int (*deadline_passed)(void* context, void* channel, uint64_t deadline_ns);
  int (*lease_open)(void* context, void* channel, uint64_t base_ns, uint64_t token, void** lease);
  int (*lease_close)(void* context, void* lease);
  int (*acquire_next)(void* context, void* lease, uint64_t tick_ns, InputFrameLease* out);
  int (*acquire_replay)(void* context, void* lease, uint64_t tick_ns, InputFrameLease* out);
  int (*frame_get)(void* context, void* lease, const InputFrameLease* frame, const InputFrame** out);
  int (*commit)(void* context, void* lease, InputFrameLease* frame);
  int (*release)(void* context, void* lease, InputFrameLease* frame);
  int (*catch_up)(void* context, void* lease, uint64_t until_ns);
  int (*capture)(void* context, void* lease, uint64_t base_ns, uint64_t clock_ns, InputFrameCapture* out);
};

// What the staging reads of the replay manager.
struct SimReplayState {
  uint32_t initialised;
  uint32_t state;     // the manager's state: 0 live recording, 10 armed with nothing recorded, 13 finished
  uint32_t recording;  // not stopped, stopping or closing
  uint32_t claimed;
  uint32_t checkpoint_pending;
  uint32_t idle;
  int32_t can_step;  // 0, the latched error, or 129 while busy
  uint64_t step_list_session;
  uint32_t queues_empty;
  uint64_t checkpoints;
};

// One step of a recording.
struct SimStepRecord {
  uint64_t generation;
  uint64_t step_index;
  uint64_t world_tick;
  uint64_t clock_offset;  // clock start minus binding base time
  uint32_t race_tick;
  int32_t player_bits;
};

struct SimReplayOps {
  void* context;
  ReplayManager* (*manager)(void* context, GameplayContext* gameplay);
  int (*state)(void* context, ReplayManager* manager, SimReplayState* out);
  // Claims (claim 1) or gives back (claim 0) the manager for one step.
  int (*claim)(void* context, ReplayManager* manager, const void* staging, uint32_t claim);
  // Appends the step and opens it; *deadline_offset is the manager's own derivation.
  int (*step_open)(void* context, ReplayManager* manager, const SimStepRecord* record, uint64_t session_id,
                   uint64_t* deadline_offset);
  // 0 while the open step still carries the record and read mask; 16385 when not.
  int (*step_check)(void* context, ReplayManager* manager, const SimStepRecord* record, uint32_t read_mask);
  int (*rider_word)(void* context, ReplayManager* manager, uint32_t position, uint64_t word);
  int (*step_close)(void* context, ReplayManager* manager, uint64_t session_id);
  int (*step_drop)(void* context, ReplayManager* manager);
  // The step's captures, both called by a recorded step while it holds the claim: before
  // the step opens its point, the capture the frame asked for on the step (the gameplay's
  // capture request) is committed and its frame counted; once the point is open, the
  // capture of the point's frame is begun when one is due.
  int (*capture_commit)(void* context, ReplayManager* manager, GameplayContext* gameplay);
  int (*capture_begin)(void* context, ReplayManager* manager, GameplayContext* gameplay);
  // At the start in the manager's starting state: 0 when the manager is untouched and may
  // record the run (commit 1 then makes it live).
  int (*start_check)(void* context, ReplayManager* manager, uint32_t riders, uint32_t commit);
  // At the release of a run that ends (pending transition 5): the last frame is counted and
  // its capture made and committed. 0 when nothing is left to capture.
  int (*capture_release)(void* context, ReplayManager* manager, GameplayContext* gameplay);
};

// The replay manager's capture request on the gameplay's next step, set by the manager's
// frame step and answered by the step's capture commit.
struct SimCaptureRequest {
  uint32_t present;
  uint32_t due;
  int32_t frame;
  uint64_t point_count;
};

// What the simulation reads of the world's actor registry.
struct SimWorldState {
  const void* owner;  // of the stepping period
  uint32_t rate;      // 0 or 90
  uint32_t idle;      // no world step runs and nothing is pending for the owner
  uint64_t count;     // world steps taken
  int32_t error;
  uint32_t current_actor;  // index of the actor being stepped, all ones for none
};

// What the failure record prints of an actor.
struct SimActorReport {
  uint32_t bucket, actor_class, id;
  int32_t kind;
  uint32_t bound, pending, retiring, contact;
  int32_t controller;
  uint32_t activation;
};

struct SimWorldOps {
  void* context;
  ActorRegistry* (*registry)(void* context, GameplayContext* gameplay);
  int (*state)(void* context, ActorRegistry* registry, SimWorldState* out);
  int (*stepping_begin)(void* context, ActorRegistry* registry, const void* owner, uint32_t rate);
  int (*world_step)(void* context, ActorRegistry* registry, const void* owner, GameplayContext* gameplay,
                    uint32_t rate_code, int* done);
  // 0 when the registry takes the release of the owner's period.
  int (*release_accept)(void* context, ActorRegistry* registry, const void* owner);
  int (*stepping_close)(void* context, ActorRegistry* registry, const void* owner, StepResult* out);
  // The actor at a walk index, counted through buckets 0..8; 120 when there is none.
  int (*actor_report)(void* context, ActorRegistry* registry, uint32_t index, SimActorReport* out);
};

// The scene's sampling of rider poses between steps.
struct SimSceneOps {
  void* context;
  int (*pose_sampling_reset)(void* context, GameplayContext* gameplay);
  // Offers a committed step; *covered is 1 when the sampler asks for the step's snapshots.
  int (*pose_sampling_offer)(void* context, GameplayContext* gameplay, uint64_t committed, uint64_t time_ns,
                             uint64_t step_index, int32_t* covered);
  int (*pose_snapshots_take)(void* context, GameplayContext* gameplay, uint32_t rate);
  void (*pose_snapshots_free)(void* context, GameplayContext* gameplay);
};

struct SimNeighbours {
  const SimRiderOps* riders;
  const SimBridgeOps* bridge;
  const SimReplayOps* replay;
  const SimWorldOps* world;
  const SimSceneOps* scene;
};

// Every table present, every entry answering 129 (the clock reads the monotonic clock).
const SimNeighbours* sim_neighbours_unbuilt(void);
