// What the gameplay module needs of the course loader, the view and scene, the overlays
// and HUD, the replays, the renderer, the map graphics, the sound set-up and the engine
// services. gameplay_module_neighbours_unbuilt() answers 129 where the subsystem does not
// exist yet and reaches the real thing where it does (the file service pump, the actor
// pump, the game tick, the streaming pass, the rumble, the simulation hand-off and stop,
// the bridge binding); the tests install scripted doubles.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameModule;
struct GameplayContext;
struct GameplayModule;

// The course load driver's words that the load failure lines print.
struct GameplayLoadReport {
  uint32_t loader;
  uint32_t prefix;
  uint32_t course;
  uint32_t roster;
  uint32_t post_menu;
  uint32_t initial_phase;
  int32_t phase_state;
  uint32_t entry;
  uint32_t update;
  uint32_t script_entry;
  uint32_t roster_rebuild;
  uint32_t construction;
  uint32_t reset;
};

// The stop's neighbour actions, in the order the stop reaches them.
enum GameplayStopOp : uint32_t {
  GAMEPLAY_STOP_REPLAY_CONTROL_CLOSE = 1,
  GAMEPLAY_STOP_REPLAY_STOP,
  GAMEPLAY_STOP_SCENE_CLOSE,
  GAMEPLAY_STOP_MOVIE,          // stop, or retire in close mode
  GAMEPLAY_STOP_QUIET,          // *done 1 once nothing of the context remains
  GAMEPLAY_STOP_CAMERAS_CLOSE,
  GAMEPLAY_STOP_RENDERER_DRAIN, // then the players' draw state closes
  GAMEPLAY_STOP_MAP_RETIRE,
  GAMEPLAY_STOP_COURSE_PHASE_CLOSE,
  GAMEPLAY_STOP_LOAD_CLOSE,
  GAMEPLAY_STOP_SCENE_RELEASE,
  GAMEPLAY_STOP_DEFERRED_FREE,  // one advance of the draw command pool's deferred frees
  GAMEPLAY_STOP_COURSE_STAGE_CLOSE,
  GAMEPLAY_STOP_OP_COUNT,
};

// The frame teardown's items, in their order.
enum GameplayTeardownItem : uint32_t {
  GAMEPLAY_TEARDOWN_COURSE_SCRIPT = 0,
  GAMEPLAY_TEARDOWN_OVERLAY_SEQUENCER,
  GAMEPLAY_TEARDOWN_COURSE_FLOWS,   // course owner, course reset, state-4 entry
  GAMEPLAY_TEARDOWN_SIMULATION,     // the game tick's stop
  GAMEPLAY_TEARDOWN_START_FLOWS,    // course switch, start gate, start lights, pre-event
  GAMEPLAY_TEARDOWN_RESULTS_SCRIPT,
  GAMEPLAY_TEARDOWN_SOUND_REQUESTS,
  GAMEPLAY_TEARDOWN_STATE_FLOWS,    // results, transport, states 15, 16, 2 and 1
  GAMEPLAY_TEARDOWN_OVERLAYS,
  GAMEPLAY_TEARDOWN_STREAMING,      // the streaming pass's stop
  GAMEPLAY_TEARDOWN_ITEMS,
};

// What the draw policy reads: the camera views and the menu-skin setting.
struct GameplayDrawSetting {
  uint32_t views;
  uint32_t setting_known;
  float setting;
  float query_x;
  float query_y;
  uint32_t layer_now_known;
  uint32_t layer_now;
};

// The bridge's binding of the current input frames, and the input row it was read at.
struct GameplayBinding {
  uint64_t time;
  uint64_t token;
  uint64_t row;
};

// The replay manager's words the module's timing and rejoin read.
struct GameplayReplayWords {
  uint32_t present;   // a replay manager exists
  uint32_t state;
  uint32_t recording;
  uint32_t reported;  // its open recording has been reported
  uint32_t busy;
  uint32_t rejoin;    // live rejoin pending
  uint64_t rejoin_row;
  uint64_t rejoin_step;
  uint32_t playback;  // a playback record is held
  uint32_t playback_flagged;
  uint32_t playback_pending;
  uint64_t playback_row;
  uint64_t playback_step;
  uint64_t track_row;
  uint64_t step_counters[2];
};

// The sound system's words the activation lines print.
struct GameplaySoundWords {
  uint32_t state;
  int32_t error;
  uint32_t countdown;
  int32_t countdown_error;
  uint32_t music_stop;
  int32_t operation;
  int32_t cleanup;
  uint32_t pending;
};

struct GameplayModuleNeighbours {
  void* context;
  int (*clock_ns)(void* context, uint64_t* out);
  GameModule* (*module_current)(void* context);
  int (*event_mode_reset)(void* context, GameModule* module);
  // Takes the boot service's slots and prepares the course load state.
  int (*load_prepare)(void* context, GameplayModule* module);
  // One step of the course load driver, on the worker; fills the report's words.
  int (*load_step)(void* context, GameplayModule* module, int32_t* done, GameplayLoadReport* report);
  int (*load_complete)(void* context, GameplayModule* module);
  int (*activation_step)(void* context, GameplayModule* module, int32_t* done);
  // Physics rate and frame limit of the host's video settings; 129 without a snapshot.
  int (*video_snapshot)(void* context, GameplayModule* module, uint32_t* physics, uint32_t* limit);
  int (*file_pump)(void* context, GameplayModule* module);
  int (*actor_pump)(void* context, GameplayModule* module);
  // One update stage: *flag selects the next stage where the stage chooses, *done 0 keeps
  // the stage (the tick, the handoff).
  int (*stage_run)(void* context, GameplayModule* module, uint32_t stage, int32_t* flag);
  int (*replay_admission)(void* context, GameplayModule* module);
  // 1 while a replay restore holds the context; *playing 1 when its replay plays, *damaged 1
  // when the restore found the replay state damaged.
  int (*replay_restore)(void* context, GameplayModule* module, int32_t* playing, int32_t* damaged);
  // The course draw: *drew, and the scene kind the draw ran (0, 1 sound, 2 world audio).
  int (*course_draw)(void* context, GameplayModule* module, int32_t* drew, uint32_t* scene_kind);
  int (*present_sampled)(void* context, GameplayModule* module, uint32_t limit, uint64_t* wake);
  // 1 when the extra frame has something to present.
  int (*extra_frame_ready)(void* context, GameplayModule* module);
  int (*quiesce_check)(void* context, GameplayModule* module, int32_t* ready);
  // out->done once the action has finished; out->error and out->error2 are what a finished
  // close leaves behind.
  int (*stop_op)(void* context, GameplayModule* module, GameplayStopOp op, StepResult* out);
  // 1 while the item's operation is active.
  int (*teardown_active)(void* context, GameplayModule* module, GameplayTeardownItem item);
  int (*teardown_run)(void* context, GameplayModule* module, GameplayTeardownItem item, StepResult* out);
  // 1 when the renderer's failure record shows it lost.
  int (*renderer_lost)(void* context, GameplayModule* module);
  int (*sim_start)(void* context, GameplayModule* module);
  int (*boot_return)(void* context, GameplayModule* module);
  int (*context_destroy)(void* context, GameplayModule* module);
  // The camera views and the menu-skin setting; a failure leaves the setting unknown.
  int (*draw_setting)(void* context, GameplayModule* module, GameplayDrawSetting* out);
  int (*binding_query)(void* context, GameplayModule* module, GameplayBinding* out);
  // The presentation slot's render time; *stable 1 with *row the row it last presented.
  int (*render_time)(void* context, GameplayModule* module, uint64_t* render, uint64_t* row, uint32_t* stable);
  // 129 without a replay manager.
  int (*replay_words)(void* context, GameplayModule* module, GameplayReplayWords* out);
  // Where the playback's step lies in the track: 0 nowhere, 1 at the live row, 2 and up a
  // position to restore.
  int (*replay_locate)(void* context, GameplayModule* module, uint32_t* answer);
  int (*replay_state_restore)(void* context, GameplayModule* module, uint32_t answer);
  // The race session's latched player-frame error, 0 when none.
  int (*player_error)(void* context, GameplayModule* module);
  // 129 without a sound system.
  int (*sound_words)(void* context, GameplayModule* module, GameplaySoundWords* out);
};

const GameplayModuleNeighbours* gameplay_module_neighbours_unbuilt(void);

// 1 when the default table's entry does the work of the stage, stop action or teardown
// item; the others answer 129 before reading the module.
int gameplay_stage_built(uint32_t stage);
int gameplay_stop_op_built(GameplayStopOp op);
int gameplay_teardown_item_built(GameplayTeardownItem item);

// The product's frame teardown items over the gameplay context. An item made of several
// entries' teardowns runs the first that is active per call and reports done only when
// none is left.
struct GameplayContext;
int gameplay_context_teardown_active(const GameplayContext* ctx, GameplayTeardownItem item);
int gameplay_context_teardown_run(GameplayContext* ctx, GameplayTeardownItem item, StepResult* out);
// 1 while the course switch, or the transport, holds anything its teardown takes down (the
// game tick's stop asks the same of its flows).
int gameplay_course_switch_active(const GameplayContext* ctx);
int gameplay_transport_active(const GameplayContext* ctx);
