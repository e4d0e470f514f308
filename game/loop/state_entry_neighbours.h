// What the state entries and the state-1 frame need beyond the race flow's table: the
// replays' finish checkpoint and flags, the transport and state-13 blocks and the course
// reset (built beside these entries), the overlay screens of states 7, 15 and 16, the
// course script's operations, the game data's event records, the sound system's
// end-of-event cue and the script host's player slots.
//
// state_entry_ops_unbuilt() answers 129 until those exist (the event records come from the
// game data); the tests install a scripted table. Every operation takes the table's
// context first.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct AudioServices;
struct GameplayContext;
struct ScriptHost;

// What the state-1 frame and the return read of the script host.
struct StateHostWords {
  int32_t active_player;  // the active player slot, -1 for none
  uint32_t command_in_progress;  // the active player has a command running
  uint32_t eighth_record_active;
};

struct StateEntryOps {
  void* context;
  // Replays: the manager's results flag and its first results flag.
  int (*replay_flags)(void* context, GameplayContext* gameplay, uint32_t* results, uint32_t* first_results);
  int (*replay_finish_checkpoint)(void* context, GameplayContext* gameplay);
  int (*replay_stop_request)(void* context, GameplayContext* gameplay);

  // The neighbouring entries: the transport's leave, the state-13 block's release on the
  // way back to state 1, and the teardowns the return's teardown runs for them.
  int (*transport_leave)(void* context, GameplayContext* gameplay);
  int (*state13_release)(void* context, GameplayContext* gameplay);
  int (*state13_teardown_needed)(void* context, GameplayContext* gameplay);
  int (*state13_teardown)(void* context, GameplayContext* gameplay, StepResult* out);
  int (*course_reset_held)(void* context, GameplayContext* gameplay);
  int (*course_reset_teardown)(void* context, GameplayContext* gameplay, StepResult* out);

  // Overlays and UI.
  int (*lodge_entry_step)(void* context, GameplayContext* gameplay);
  int (*lodge_leave)(void* context, GameplayContext* gameplay);
  int (*state16_screen_open)(void* context, GameplayContext* gameplay, void** slot);
  int (*screen_close)(void* context, GameplayContext* gameplay, void* screen, StepResult* out);
  int (*event_results_open)(void* context, GameplayContext* gameplay, void** slot);
  int (*event_results_step)(void* context, GameplayContext* gameplay, void* screen, int32_t* done);
  // *out 1 when the screen is on the UI manager's side list, its stack or owns its input.
  int (*ui_screen_present)(void* context, GameplayContext* gameplay, const void* screen, int32_t* out);

  // The course script instance.
  int (*course_script_busy)(void* context, GameplayContext* gameplay, int32_t* out);
  int (*course_script_step)(void* context, GameplayContext* gameplay, const void* owner, uint32_t type,
                            StepResult* out);
  int (*course_script_finish)(void* context, GameplayContext* gameplay, const void* owner);
  int (*course_script_cancel)(void* context, GameplayContext* gameplay);
  int (*course_script_single_player_step)(void* context, GameplayContext* gameplay);
  // The instance's open operation, 0 for none.
  int (*course_script_operation)(void* context, GameplayContext* gameplay, int32_t* out);

  // Game data.
  int (*event_record_load)(void* context, GameplayContext* gameplay, uint32_t index);

  // Sound: one step of the end-of-event cue. *cue_set while the cue word is set; with
  // started 0 and the word set the cue is another's, and nothing is stepped.
  int (*end_cue_step)(void* context, AudioServices* sound, uint32_t started, int32_t* cue_set, int32_t* done);

  // The script host's players.
  int (*host_state)(void* context, ScriptHost* host, StateHostWords* out);
  int (*player_resume)(void* context, ScriptHost* host, uint32_t slot, uint32_t first_run);
  // The queued command of a slot's ring (34 for a bad ring index).
  int (*queued_command)(void* context, ScriptHost* host, uint32_t slot, int32_t* out);
  int (*queue_end_commands)(void* context, ScriptHost* host, uint32_t count);
  int (*player_step_start)(void* context, ScriptHost* host, const void* step);
  int (*player_release)(void* context, ScriptHost* host, uint32_t slot);
  int (*slot_run_self)(void* context, ScriptHost* host, uint32_t slot, StepResult* out);
};

const StateEntryOps* state_entry_ops_unbuilt(void);
