// Replay sessions: the resumable playback operations the manager runs one at a time
// (entering playback at a node, seeking, restarting, stopping back to the live game,
// cycling the replay camera, refreshing the cameras while paused), the per-frame playback
// step with the player's replay controls and the pending playback command, and the close
// every session ends through (also the cancel handler of its playback token).
//
// A session holds the gameplay's playback token for its whole life. Phase errors latch in
// `error`; 11 and 16 are not latched, so a camera switch or a sound request that takes more
// than one frame only makes the session wait, until one phase has stayed busy for
// REPLAY_SESSION_BUSY_LIMIT consecutive calls, which latches 16. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "replay/node_restore.h"
#include "replay/replay_token.h"

struct GameplayContext;
struct InputPortBinding;
struct ReplayManager;
struct SnapshotStream;

enum : uint32_t {
  REPLAY_SESSION_ENTER = 1,
  REPLAY_SESSION_SEEK = 2,
  REPLAY_SESSION_RESTART = 3,
  REPLAY_SESSION_STOP = 4,
  REPLAY_SESSION_CAMERA = 5,
  REPLAY_SESSION_REFRESH = 6,

  REPLAY_CAMERA_MODES = 9,
  REPLAY_SWITCH_BYTES = 96,
  REPLAY_SESSION_BUSY_LIMIT = 600,  // 10 s of frames

  // Playback states of the manager this file moves between.
  REPLAY_STATE_PLAYING = 1,
  REPLAY_STATE_TO_LIVE_EDGE = 2,
  REPLAY_STATE_PAUSED = 3,
  REPLAY_STATE_STEPPED = 4,
  REPLAY_STATE_SEEK_FORWARD = 5,
  REPLAY_STATE_SEEK_BACK = 6,
  REPLAY_STATE_ENTERING = 7,
  REPLAY_STATE_ENTER_PAUSED = 8,
  REPLAY_STATE_ENTER_LOOP = 9,

  // Replay controls (input actions of the input map).
  REPLAY_ACTION_EXIT = 102,
  REPLAY_ACTION_PLAY = 103,
  REPLAY_ACTION_NEXT_NODE = 104,
  REPLAY_ACTION_PREVIOUS_NODE = 105,
  REPLAY_ACTION_STEP = 106,
  REPLAY_ACTION_STEP_HELD = 107,
  REPLAY_ACTION_NEXT_CAMERA = 108,

  // How a camera's shot controller switches.
  REPLAY_SHOT_MODE = 0,    // to a camera mode id
  REPLAY_SHOT_BACK = 1,    // back to its previous shot
  REPLAY_SHOT_REPLAY = 2,  // restart of its replay shot

  REPLAY_VIEW_SOURCE_SHOT = 2,
};

// The camera mode ids of the replay camera table, by the manager's camera_index.
extern const int32_t replay_camera_modes[REPLAY_CAMERA_MODES];

// What the sessions reach of the gameplay's cameras, game sound and pads. The shot
// controller's replay switches and the sound's replay modes are not landed, so the product
// fills what it can and the rest answers 129 (replay_playback_ops_unbuilt).
struct ReplayPlaybackOps {
  void* context;
  // 0 when the gameplay has its presentation, scene, sound manager and race session; 120 else.
  int (*parts_present)(void* context, GameplayContext* gameplay);
  // The camera set's cameras and active cameras; 120 without a camera set.
  int (*cameras)(void* context, GameplayContext* gameplay, uint32_t* count, uint32_t* active);
  // 1 when the camera has its view and shot controller.
  int (*camera_present)(void* context, GameplayContext* gameplay, uint32_t camera);
  // 1 while the camera's own shot switch is busy.
  int (*camera_switching)(void* context, GameplayContext* gameplay, uint32_t camera);
  int (*shot_can_switch)(void* context, GameplayContext* gameplay, uint32_t camera, uint32_t how, int32_t mode);
  // Resumable over record (REPLAY_SWITCH_BYTES, zeroed when idle); *done once switched.
  int (*shot_switch)(void* context, GameplayContext* gameplay, uint32_t camera, uint32_t how, int32_t mode,
                     uint32_t tick, void* record, int* done);
  int (*shot_reset)(void* context, GameplayContext* gameplay, uint32_t camera, uint32_t tick);
  // Ends a pending switch: the session's record, or the camera's own with record null.
  // *failed 1 when the switch had released its previous camera or passed its fourth stage.
  int (*shot_restore)(void* context, GameplayContext* gameplay, uint32_t camera, void* record, uint32_t* failed);
  int (*view_update)(void* context, GameplayContext* gameplay, uint32_t camera);
  int (*view_source_set)(void* context, GameplayContext* gameplay, uint32_t camera, uint32_t source);
  // The pass over the course cameras with a mask, resumable at *pos.
  int (*course_cameras_pass)(void* context, GameplayContext* gameplay, uint32_t mask, uint64_t* pos, int* done);
  // Game sound's replay modes.
  int (*sound_replay_enter)(void* context, GameplayContext* gameplay, int* done);
  int (*sound_replay_leave_step)(void* context, GameplayContext* gameplay, int* done);
  int (*sound_replay_leave_waiting)(void* context, GameplayContext* gameplay);
  int (*sound_replay_leave)(void* context, GameplayContext* gameplay, int* done);
  int (*sound_quiesce_all)(void* context, GameplayContext* gameplay, int* done);
  // 1 while the game sound manager has a request in flight.
  int (*sound_in_flight)(void* context, GameplayContext* gameplay);
  // The input binding of a local input slot: 0 with out->map null when the slot has none;
  // 120 when the bindings are missing.
  int (*input_binding)(void* context, GameplayContext* gameplay, uint32_t slot, InputPortBinding* out);
  // The first rider's trick feedback slots reset; 120 when the rider or its view is missing.
  int (*rider_feedback_reset)(void* context, GameplayContext* gameplay);
  // The scene and sound records the node and saved restores hand to the module restore.
  void (*restore_args)(void* context, GameplayContext* gameplay, void** scene, void** sound);
};
const ReplayPlaybackOps* replay_playback_ops_unbuilt(void);
// null restores the unbuilt table; returns the one before.
const ReplayPlaybackOps* replay_playback_ops_install(const ReplayPlaybackOps* ops);
const ReplayPlaybackOps* replay_playback_ops(void);

// Allocated zeroed; the manager's `session`.
struct ReplaySession {
  GameplayContext* gameplay;
  SnapshotStream* saved_node;
  SnapshotStream* start_node;
  ReplayPlaybackToken token;
  ReplayPlaybackToken* token_ref;
  uint32_t token_held;
  NodeRestore node_restore;
  SavedRestore saved_restore;
  alignas(8) uint8_t camera_switch[REPLAY_SWITCH_BYTES];
  uint64_t course_camera_pos;
  uint32_t tick;
  uint32_t restores_saved;
  const void* stop_requester;
  const void* requester;
  uint32_t gameplay_state;
  uint32_t rollback_logged;
  uint32_t kind;
  uint32_t phase;
  uint32_t camera_pos;
  uint32_t close_phase;
  uint32_t close_camera_pos;
  uint32_t close_view_pos;
  uint32_t sound_phase;
  uint32_t camera_failed;
  uint32_t instant;
  uint32_t keep_sound;
  uint32_t seek_command;
  uint32_t apply_command_after;
  uint32_t sound_quiesced;
  uint32_t sound_quiesce_started;
  uint32_t resume_sound;
  uint32_t cameras_saved;
  uint32_t reset_rider_view;
  uint32_t repeat;
  StepResult result;
  uint32_t busy;
  int32_t error;
  int32_t camera_id;
  uint32_t target_state;
  uint32_t manager_state;
  // The camera_switch record is between calls of one switch.
  uint32_t switch_active;
  // Consecutive busy answers of one phase of kinds 1 and 4.
  uint32_t busy_phase;
  uint32_t busy_calls;
  // A close handled some views of a kind-5 switch.
  uint32_t views_handled;
};

// Session life.
int replay_session_create(ReplayManager* manager, GameplayContext* gameplay, uint32_t kind, uint32_t phase,
                          int* error);
int replay_session_fail(ReplaySession* session, int code);
int replay_session_destroy(ReplayManager* manager);
int replay_session_close(ReplayManager* manager, StepResult* out);

// Starting and polling sessions.
int replay_playback_enter(ReplayManager* manager, GameplayContext* gameplay, const void* requester,
                          SnapshotStream* node, uint32_t instant, uint32_t keep_sound, uint32_t target);
struct ReplayStopOut {
  uint32_t done;
  uint32_t waiting;
  uint32_t stopping;
};
int replay_stop_run(ReplayManager* manager, GameplayContext* gameplay, const void* requester, ReplayStopOut* out);
int replay_playback_stop(ReplayManager* manager, GameplayContext* gameplay, const void* requester,
                         ReplayStopOut* out);
int replay_playback_stop_self(ReplayManager* manager, GameplayContext* gameplay, uint32_t* done);
int replay_playback_status(ReplayManager* manager, GameplayContext* gameplay, const void* requester,
                           StepResult* out);
int replay_playback_enter_status(ReplayManager* manager, GameplayContext* gameplay, const void* requester,
                                 StepResult* out);
int replay_menu_camera_status(ReplayManager* manager, GameplayContext* gameplay, StepResult* out);
int replay_playback_is_entering(const ReplayManager* manager, const GameplayContext* gameplay,
                                const void* requester);
int replay_playback_is_stopping(const ReplayManager* manager, const GameplayContext* gameplay,
                                const void* requester);
int replay_playback_restore_waiting(const ReplayManager* manager, const GameplayContext* gameplay,
                                    const void* requester);
int replay_camera_refresh(ReplayManager* manager, GameplayContext* gameplay);
int replay_playback_ready(ReplayManager* manager, GameplayContext* gameplay);
int replay_cameras_check(GameplayContext* gameplay, uint32_t back, int32_t mode);

// Per frame.
int replay_playback_step(ReplayManager* manager, GameplayContext* gameplay);
int replay_controls_read(ReplayManager* manager, GameplayContext* gameplay, uint32_t exit_allowed,
                         uint32_t* changed, uint32_t* exit);
int replay_command_apply(ReplayManager* manager, GameplayContext* gameplay);
int replay_seek_run(ReplayManager* manager, ReplaySession* session);
int replay_ui_notify(GameplayContext* gameplay, uint32_t code);
int replay_control_test(ReplayManager* manager, GameplayContext* gameplay, uint32_t action, uint32_t* out);

// The stops the tick and the gameplay module run by number, for their dispatchers: the
// tick's flow 3 (the running session's close) and flow 4 (the pending capture discarded),
// and the module's stop op 2 (playback stopped with the gameplay as requester). Without a
// manager each is done at once.
int replay_session_flow_stop(ReplayManager* manager, StepResult* out);
int replay_manager_flow_stop(ReplayManager* manager, StepResult* out);
int replay_playback_stop_op(ReplayManager* manager, GameplayContext* gameplay, StepResult* out);
