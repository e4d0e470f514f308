// What the game tick and the gameplay state machine need of the effects, crowds, cameras,
// script host, course script, replays, course sound, streaming, player frame, UI and game
// data. Those live in other folders (or do not exist yet): the game fills this table at
// start-up, gameplay_neighbours_unbuilt() gives entries answering 129 (the game-data
// peek goes to the game-data service), and the tests install scripted doubles.
//
// The entry sequences of the states come later: the machine reaches them through one
// table of entry operations, one operation number per sequence or frame.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct AudioServices;
struct GameplayContext;
struct ScriptHost;

// What the machine reads of the game module beyond its links.
struct GameplayModuleWords {
  uint32_t flags;  // the current mode-stack flags word
  int32_t category;
  int32_t session;
  int32_t event;
  uint8_t controller_override;
  uint32_t retiring;  // the module no longer lends its script host
  uint32_t in_event;
};

// What the stages read of the script host and the course script instance.
struct GameplayScriptState {
  uint32_t running;
  uint32_t idle;
  int32_t errors[4];  // the host's latched errors, in their order
  // The course script instance.
  uint32_t pending_wait;
  uint32_t running_handler;
  uint32_t suspended_call;
  uint32_t wait_state;  // 4 waiting
  uint32_t wait_set;
  int32_t instance_error;
};

struct GameplayNeighbourOps {
  void* context;
  // The monotonic clock of the tick's profile; 0 or a code.
  int (*clock_ns)(void* context, uint64_t* out);
  // Told each stage of the tick as it begins (the profile's and the tests' view of the
  // chain); may be a no-op.
  void (*stage_begin)(void* context, GameplayContext* gameplay, uint32_t stage);
  // Game module and game data.
  int (*module_words)(void* context, GameplayContext* gameplay, GameplayModuleWords* out);
  int (*data_peek)(void* context, GameplayContext* gameplay, uint32_t section, int32_t* out);
  // Effect buckets, crowds and effect groups.
  int (*effects_update)(void* context, GameplayContext* gameplay, uint32_t bucket, float seconds);
  int (*effects_merge)(void* context, GameplayContext* gameplay, uint32_t bucket);
  int (*effects_spatial)(void* context, GameplayContext* gameplay, uint32_t bucket);
  // The world's bucket-1 actors of kind 3, and how many have stepped; the world's steps.
  int (*start_gate_counts)(void* context, GameplayContext* gameplay, uint32_t* basic, uint32_t* stepped,
                           uint64_t* world_steps);
  int (*crowd2d_update)(void* context, GameplayContext* gameplay);
  int (*crowd3d_update)(void* context, GameplayContext* gameplay);
  int (*effect_groups_update)(void* context, GameplayContext* gameplay);
  // Cameras: the view set's count and capacity, one view's update, its shot switch.
  int (*view_count)(void* context, GameplayContext* gameplay, uint32_t* count, uint32_t* capacity);
  int (*camera_view_update)(void* context, GameplayContext* gameplay, uint32_t view);
  // 1 while the view's shot controller switches shots and is not restoring.
  int (*shot_switching)(void* context, GameplayContext* gameplay, uint32_t view);
  int (*shot_stop)(void* context, GameplayContext* gameplay, uint32_t view, StepResult* out);
  int (*camera_view_set_layout)(void* context, GameplayContext* gameplay, uint32_t layout, uint32_t replay_state,
                                int32_t view_index);
  // The second view's player index.
  int (*view_player)(void* context, GameplayContext* gameplay, int32_t* out);
  // Script host and course script.
  int (*script_borrow)(void* context, ScriptHost* host);
  int (*script_return)(void* context, ScriptHost* host);
  int (*script_host_run)(void* context, GameplayContext* gameplay);
  int (*script_state)(void* context, GameplayContext* gameplay, GameplayScriptState* out);
  int (*course_script_run)(void* context, GameplayContext* gameplay);
  int (*script_player_status)(void* context, ScriptHost* host, uint32_t player, int32_t* out);
  // The course event record's event slot for a course id; 22 without the course's script
  // instance, 120 when the instance lacks the world holder's value table.
  int (*world_event_slot)(void* context, GameplayContext* gameplay, int32_t course_id, int32_t* slot);
  // Calls the slot table's handler of a name hash with the table: 0 when the slot has no
  // table or the table no function of that name.
  int (*world_event_call)(void* context, GameplayContext* gameplay, int32_t slot, uint32_t name_hash);
  // Replays.
  int (*replay_admit)(void* context, GameplayContext* gameplay, uint32_t type);
  int (*replay_admit_end)(void* context, GameplayContext* gameplay, uint32_t type);
  int (*replay_step)(void* context, GameplayContext* gameplay);
  // 1 while the manager's capture is stopping.
  int (*replay_capture_stopping)(void* context, GameplayContext* gameplay);
  int (*replay_playback)(void* context, GameplayContext* gameplay);
  int (*replay_course_input)(void* context, GameplayContext* gameplay, int32_t* took);
  int (*replay_riders_publish)(void* context, GameplayContext* gameplay, uint32_t riders);
  // Sound: the loan under the sound engine lock, the course sound world per view.
  int (*sound_borrow)(void* context, GameplayContext* gameplay, AudioServices** out);
  int (*sound_return)(void* context, AudioServices* sound);
  int (*sound_world_update)(void* context, GameplayContext* gameplay, uint32_t view);
  // Player frame.
  int (*player_frame_run_locked)(void* context, GameplayContext* gameplay, int32_t* done);
  // 1 while the player frame is in its split and error-free.
  int (*player_frame_split_ok)(void* context, GameplayContext* gameplay);
  int (*player_frame_quiesce)(void* context, GameplayContext* gameplay, StepResult* out);
  int (*player_frame_position)(void* context, GameplayContext* gameplay, uint32_t* stage, uint32_t* index);
  // The stops of the flows the tick may hold, by number (see game_tick.h).
  int (*flow_stop)(void* context, GameplayContext* gameplay, uint32_t flow, StepResult* out);
  // Streaming. The course streaming's words for the transport failure line: loading,
  // caller, active pass, budget pending, release pending, completion stage, select phase,
  // selected course, index; 120 when there is no course streaming.
  int (*course_streaming_words)(void* context, GameplayContext* gameplay, int32_t words[9]);
  int (*streaming_op)(void* context, GameplayContext* gameplay, uint32_t op, uint32_t arg, int32_t* out);
  // UI: the screen of a name hash and its handler.
  int (*ui_screen_message)(void* context, GameplayContext* gameplay, uint32_t screen_hash, uint32_t message);
};

// The entry sequences and per-state frames the state machine starts and continues.
enum GameplayEntryOp : uint32_t {
  GAMEPLAY_OP_STATE16_ENTRY = 1,
  GAMEPLAY_OP_LEAVE,
  GAMEPLAY_OP_RACE_ENTRY,  // argument: the race entry's argument
  GAMEPLAY_OP_PRE_EVENT,
  GAMEPLAY_OP_PRE_EVENT_SKIP,
  GAMEPLAY_OP_START_LIGHTS,
  GAMEPLAY_OP_START_GATE,
  GAMEPLAY_OP_RETURN_TO_ONE,
  GAMEPLAY_OP_TRANSPORT_ENTRY,
  GAMEPLAY_OP_TRANSPORT_FRAME,
  GAMEPLAY_OP_STATE15_ENTRY,
  GAMEPLAY_OP_STATE15_FRAME,
  GAMEPLAY_OP_STATE13_ENTRY,  // through the guarded run
  GAMEPLAY_OP_STATE13_FRAME,
  GAMEPLAY_OP_FINISH,  // state 5
  GAMEPLAY_OP_RESULTS,
  GAMEPLAY_OP_STATE7_ENTRY,
  GAMEPLAY_OP_STATE12_ENTRY,
  GAMEPLAY_OP_STATE1_FRAME,
  GAMEPLAY_OP_STATE11_FRAME,
  GAMEPLAY_OP_COURSE_PHASE_ENTRY,
  GAMEPLAY_OP_COURSE_PHASE_FRAME,
  GAMEPLAY_OP_COURSE_PHASE_ACCEPT,
  // Continuations of entries in progress.
  GAMEPLAY_OP_CONTINUE_STATE7,
  GAMEPLAY_OP_CONTINUE_STATE12,
  GAMEPLAY_OP_CONTINUE_STATE5,
  GAMEPLAY_OP_CONTINUE_STATE15,
  GAMEPLAY_OP_CONTINUE_STATE14,
  GAMEPLAY_OP_COUNT,
};

struct GameplayEntryOps {
  void* context;
  int (*run)(void* context, GameplayContext* gameplay, GameplayEntryOp op, uint32_t arg);
  // 1 while the entry of the op is in progress (the CONTINUE ops).
  int (*in_progress)(void* context, GameplayContext* gameplay, GameplayEntryOp op);
};

struct RaceFlowOps;
struct RaceSessionOps;
struct StateEntryOps;

struct GameplayNeighbours {
  const GameplayNeighbourOps* ops;
  const GameplayEntryOps* entries;
  const RaceFlowOps* flow;  // the race flow's neighbours (race_flow.h); null gives the stand-ins
  const StateEntryOps* states;  // the state entries' (state_entry_neighbours.h); null likewise
  // The race session's operations a context takes when it is set up without its own
  // (race_session_ops.h); null likewise.
  const RaceSessionOps* race;
};

// Every entry answering 129 (none in progress); the game-data peek and the module words
// are the bound module's own.
const GameplayNeighbours* gameplay_neighbours_unbuilt(void);
// 1 when the default entries' run does the op's work; the others answer 129 before
// reading the gameplay.
int gameplay_entry_op_built(GameplayEntryOp op);
// The table a context takes when it is set up without one (gameplay_context_setup): the
// program installs its own at start-up, before any context exists. Installing null
// restores the stand-ins; returns the table it replaces.
const GameplayNeighbours* gameplay_neighbours_install(const GameplayNeighbours* table);
// The table in force; never null.
const GameplayNeighbours* gameplay_neighbours(void);
