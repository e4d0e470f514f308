// The replay manager: the gameplay's recorder. While a run is played it counts frames,
// keeps the track of every simulation step, takes capture nodes (module snapshots in the
// slots of a fixed ring) every 60th frame and whenever the rider layout changes, keeps the
// nodes that a later playback needs and drops the others, holds nodes for the local riders,
// and tells input sampling whether pad input is live, recorded or replayed.
//
// A capture node is a ring slot whose keyframe word is a flag word: bit 0 keyframe, bits
// 16/17 held for local rider 0/1, bits 24/25 marked for local rider 0/1; its marks 0 and 1
// are the hold measures of those riders. Nodes sit on the ring's captured list oldest first.
//
// The first error of the recorder latches in `error` and every operation that finds it set
// returns it, until a restart or the discard of the pending capture clears it. 16 is busy,
// 16385 the manager and the simulation disagree about the step, 129 the call does not fit
// the state, 120 a required object is missing, 28 nothing can be dropped, 34 a frame or
// rider count out of range. Engine thread only; no locks.
#pragma once

#include <stdint.h>

#include "game/loop/sim_neighbours.h"
#include "game/rider/input/input_record_stream.h"
#include "replay/snapshot_stream.h"
#include "replay/track_block.h"

struct GameplayContext;
struct RaceSession;
struct Rider;
struct SimStepCapture;

enum : uint32_t {
  REPLAY_STATE_LIVE = 0,
  REPLAY_STATE_PLAY_START = 9,
  REPLAY_STATE_ARMED = 10,
  REPLAY_STATE_START_REQUESTED = 11,
  REPLAY_STATE_STARTING = 12,
  REPLAY_STATE_FINISHED = 13,
  REPLAY_STATE_CLOSING = 14,
  REPLAY_STATE_NOT_OPENED = 15,

  REPLAY_CAPTURE_INTERVAL = 60,
  REPLAY_RIDER_RECORD_SIZE = 188,
  REPLAY_LOCAL_RIDERS = 2,
  REPLAY_FULL_COUNTDOWN = 180,

  REPLAY_NODE_KEYFRAME = 1u,
  REPLAY_NODE_HELD = 1u << 16,    // + slot
  REPLAY_NODE_MARKED = 1u << 24,  // + slot
  REPLAY_NODE_PROTECTING = 0xFFFFu,  // a flag word above this carries a hold or mark
};

// Where the hold measures sit in the 188-byte rider record the rider code hands over: two
// signed counters and one float measure, little-endian.
enum : uint32_t {
  REPLAY_MEASURE_FIRST = 0,
  REPLAY_MEASURE_SECOND = 4,
  REPLAY_MEASURE_FLOAT = 8,
};

struct ReplayHold {
  int32_t slot;  // the rider's bit position, 0 or 1; -1 before the first restart
  uint8_t record[REPLAY_RIDER_RECORD_SIZE];
  SnapshotStream* node;  // the held node or the pending capture's stream
};

struct ReplayNodeState {
  SnapshotStream* node;
  uint32_t keyframe;
  uint32_t marks[2];
};

// The capture assembled during a simulation step; its stream moves into a ring slot when
// the capture is committed.
struct ReplayPendingCapture {
  SnapshotStream stream;
  SnapshotStream* hold_anchor;
  uint64_t point_index;
  const void* source;
  uint64_t epoch;
  int32_t tick;
  uint32_t layout;
  uint8_t auto_replay;
  uint32_t rider_mark_bits[2];
  ReplayHold holds[2];
  ReplayNodeState nodes[SNAPSHOT_RING_IN_USE];
  uint32_t node_count;
  uint8_t rejoin;
};

// The simulation's capture request for the step it runs, set by the manager's frame step.
typedef SimCaptureRequest ReplayCaptureRequest;

// What the manager reads of the gameplay's simulation this frame. A null view is a
// simulation that is not attached.
struct ReplaySimView {
  uint32_t attached;  // attached to the race session or being set up
  uint32_t running;
  uint32_t mode;      // 0 normal, 1 first mode (run end), 2 second mode
  uint32_t step_open;  // the simulation has a step open that may carry a capture request
  ReplayCaptureRequest* request;  // the open step's request, null without one
  // The race session's step position: its race tick, the clock's completed ticks, its
  // epoch and simulation step, and how many points the current race tick recorded.
  int32_t race_tick;
  uint64_t tick_count;
  uint64_t epoch;
  uint64_t step;
  uint64_t points_this_tick;
};

struct ReplayManager;
typedef void (*ReplayNodeCallback)(void* data, GameplayContext* gameplay, SnapshotStream* node, int finished);
// The module snapshot the frame path fills a node with.
typedef int (*ReplayCaptureFn)(void* context, GameplayContext* gameplay, SnapshotStream* stream);

struct ReplayManager {
  uint32_t state;
  uint32_t rider_marks;
  int32_t open_error;
  uint32_t opened;
  uint32_t ready;
  int32_t step_repeat;
  uint32_t input_slot;
  int32_t frames;
  int32_t recorded_frames;
  SnapshotStream* saved_point;
  void* saved_point_record;
  void* save_record;
  void* load_state;
  // The replay load's latched error (until the load state is released) and its ask to be
  // called again with 11 or 16.
  int32_t load_error;
  uint8_t load_retry;
  void* saved_restore;
  void* node_restore;
  int32_t playback_frame;
  uint32_t command;
  uint32_t camera_index;
  uint32_t menu_camera_index;
  void* replay_state;
  SnapshotStream* restore_node;
  SnapshotStream* current_node;
  void* session;
  ReplayNodeCallback node_callback;
  void* node_callback_data;
  uint8_t step_toggle;
  uint8_t playback_advanced;
  uint8_t exit_requested;
  SnapshotRing ring;
  SnapshotStream* pending_node;
  SnapshotStream* evict_cursor;
  int32_t error;
  int32_t keyframe_interval;
  InputStreamSlots input_records;
  TrackBlock track;
  const void* step_open;
  const void* source;
  uint64_t resume_row;
  uint32_t resume_tick;
  uint8_t loaded;
  uint8_t run_finished;
  // recording_full is input_overflow, full_countdown is overflow_notice.
  InputStreamReplay recording;
  ReplayHold holds[2];
  ReplayPendingCapture* pending_capture;
  uint8_t loop;
  uint8_t exit_after;
  uint8_t auto_replay;
  uint32_t hold_threshold;
  SnapshotStream* hold_anchor;
  uint32_t rider_mark_bits[2];
  uint32_t borrows;
  uint32_t initialised;
  // The module snapshot of frame-path captures (null: the gameplay's module snapshot).
  ReplayCaptureFn capture;
  void* capture_context;
  // The simulation staging that claimed the manager for its step, or null.
  const void* claim;
  // The race session the manager records for; its serial names an empty track's steps.
  const RaceSession* race;
};

// The replay-state snapshot parts that another owner builds; the unbuilt entries answer 129.
struct ReplayStateSnapshotOps {
  void* context;
  int (*write)(void* context, GameplayContext* gameplay, SnapshotStream* stream, const TrackPoint* point);
  int (*check_node)(void* context, GameplayContext* gameplay, const SnapshotStream* node,
                    const TrackSegment* segment);
};
const ReplayStateSnapshotOps* replay_state_snapshot_ops_unbuilt(void);
// null restores the unbuilt table; returns the table in use before.
const ReplayStateSnapshotOps* replay_state_snapshot_ops_install(const ReplayStateSnapshotOps* ops);

// Lifecycle.
int replay_manager_init(ReplayManager* manager);
int replay_manager_open(ReplayManager* manager, uint32_t riders);
int replay_manager_restart(ReplayManager* manager, uint32_t riders);
int replay_manager_end_request(ReplayManager* manager);
int replay_manager_stop_request(ReplayManager* manager);
int replay_manager_close(ReplayManager* manager);
int replay_manager_borrow(ReplayManager* manager);
int replay_manager_unborrow(ReplayManager* manager);

// Per frame.
int replay_manager_step(ReplayManager* manager, GameplayContext* gameplay, const ReplaySimView* sim);
int replay_manager_can_step(const ReplayManager* manager);
int replay_manager_holds_world(const ReplayManager* manager);
// out: {done 1, the error that was latched}; either form clears the error.
int replay_manager_discard_capture(ReplayManager* manager, int32_t out[2]);
int replay_manager_discard_capture_short(ReplayManager* manager);

// Simulation-step captures.
int replay_capture_begin(ReplayManager* manager, const void* source);
// At the step's release when the run ends: the last frame's capture must be pending (or
// already the last segment); otherwise a rejoin capture is made for frame frames - 1 and
// the step's request names it.
int replay_capture_release(ReplayManager* manager, GameplayContext* gameplay, const ReplaySimView* sim);
int replay_capture_commit(ReplayManager* manager, GameplayContext* gameplay, const ReplaySimView* sim,
                          uint64_t time_ns, uint64_t row, const SimStepCapture* staging, const ActorGrid* grid);
// After the commit: moves frames and recorded_frames on by one.
int replay_capture_frame_done(ReplayManager* manager, GameplayContext* gameplay, const ReplaySimView* sim);
int replay_manager_check_step(ReplayManager* manager, GameplayContext* gameplay, const ReplaySimView* sim);
int replay_manager_check_recording(ReplayManager* manager, GameplayContext* gameplay, const ReplaySimView* sim);
int replay_manager_begin_check(ReplayManager* manager, uint32_t riders, int commit);
int replay_manager_finish(ReplayManager* manager, GameplayContext* gameplay, const ReplaySimView* sim);

// Nodes.
int replay_manager_node_protected(const ReplayManager* manager, const SnapshotStream* node);
int replay_manager_drop_expired(ReplayManager* manager);
int replay_manager_find_drop(ReplayManager* manager, SnapshotStream** out);
int replay_manager_drop_one(ReplayManager* manager);
int replay_manager_drop_node(ReplayManager* manager, SnapshotStream* node);
// Makes a captured node (null: the oldest) the playback position: a replay-state node
// becomes the restore node, any other the current node with the input streams moved to
// its frame.
int replay_manager_node_select(ReplayManager* manager, SnapshotStream* node);

// Riders. The local riders are the session's first two human riders.
int replay_player_hold_set(ReplayManager* manager, const RaceSession* session, const Rider* rider,
                           const uint8_t record[REPLAY_RIDER_RECORD_SIZE]);
int replay_player_hold_clear(ReplayManager* manager, const RaceSession* session, const Rider* rider);
int replay_player_hold_release(ReplayManager* manager, const RaceSession* session, const Rider* rider,
                               const uint8_t state[REPLAY_RIDER_RECORD_SIZE], int32_t kind, float threshold);
int replay_player_mark(ReplayManager* manager, const RaceSession* session, const Rider* rider, uint32_t bit);
// flags out: {frozen, live}.
int replay_input_gate(ReplayManager* manager, InputRecordStream* stream, uint64_t* value, uint32_t flags[2]);
int replay_manager_input_record_get(ReplayManager* manager, const RaceSession* session, uint32_t index,
                                    InputRecordStream** out);
