// What the course switch, the transport and state 13 need beyond the race flow's table:
// the course streaming holder and its sections, the course phase record's hand-over, the
// script host's transport and course operations, the listener, the overlay screens, the
// rider's transport step, the event mode, the course reset and the return to state 1.
// Reached through RaceFlowOps::travel; the product default answers the game data, the
// event mode, the course reset and the return from their own objects and 129 for the rest
// until those exist; the tests install a scripted table.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameplayContext;
struct RaceFlowHostStep;
struct RiderStepContext;
struct ScriptHost;

// The course streaming holder's words.
struct TravelStreamingWords {
  uint8_t switch_requested;
  int32_t course_id;  // 0..22
  uint32_t mode;
  uint8_t sections_busy;
  uint8_t busy;
};

// The course phase record's words the hand-over reads.
struct TravelPhaseWords {
  uint32_t loaded;
  ScriptHost* host;
  uint32_t ready_stage;  // 6 ready
  uint32_t state;        // 5 finished
  uint32_t next_kind;
  uint32_t busy;         // any of its busy words
  uint32_t entry_stage;  // 1 layout, 2 running, 3 entered
  int32_t error;
};

// The overlay screens the transport holds.
enum : uint32_t { TRAVEL_SCREEN_LODGE = 0, TRAVEL_SCREEN_PEAK = 2 };
// The host operation records of the transport.
enum : uint32_t { TRAVEL_HOST_QUERY = 1, TRAVEL_HOST_COURSE_CHANGE = 2 };

struct TravelOps {
  void* context;
  // Course streaming.
  int (*streaming_read)(void* context, GameplayContext* gameplay, TravelStreamingWords* out);
  int (*streaming_switch_clear)(void* context, GameplayContext* gameplay);
  int (*sections_ready)(void* context, GameplayContext* gameplay, int32_t course, int32_t* loaded);
  int (*sections_load)(void* context, GameplayContext* gameplay, int32_t course, uint32_t side, uint32_t mode);
  int (*sections_complete)(void* context, GameplayContext* gameplay, int32_t course, uint32_t side, uint32_t mode,
                           StepResult* out);
  int (*sections_finish_pending)(void* context, GameplayContext* gameplay, StepResult* out);
  // *started once streaming of the course runs; *other when another course is requested.
  int (*streaming_start)(void* context, GameplayContext* gameplay, int32_t course, int32_t* started,
                         int32_t* other, int32_t* sections_busy);
  int (*streaming_cancel)(void* context, GameplayContext* gameplay);
  // Game data and the module's course table.
  int (*event_setup_apply)(void* context, GameplayContext* gameplay);
  int (*event_record_load)(void* context, GameplayContext* gameplay, uint32_t index);
  int (*section10_set)(void* context, GameplayContext* gameplay, uint32_t value);
  int (*event_count_set)(void* context, GameplayContext* gameplay, int32_t count);
  int (*players_store)(void* context, GameplayContext* gameplay);
  // The course table's entry for a course id; *loaded 0 while the table is not loaded.
  int (*course_table_entry)(void* context, GameplayContext* gameplay, int32_t course, int32_t* entry,
                            int32_t* loaded);
  // The course phase record.
  int (*phase_words)(void* context, GameplayContext* gameplay, TravelPhaseWords* out);
  int (*phase_load)(void* context, GameplayContext* gameplay);
  int (*phase_mark)(void* context, GameplayContext* gameplay, uint32_t entry_stage, uint32_t loaded);
  int (*phase_step)(void* context, GameplayContext* gameplay);
  int (*phase_entry_run)(void* context, GameplayContext* gameplay, int32_t* done);
  int (*phase_script_clear)(void* context, GameplayContext* gameplay);
  // The script host and the course script.
  int (*waits_cancel)(void* context, GameplayContext* gameplay);
  int (*host_operation)(void* context, ScriptHost* host, uint32_t record, uint32_t argument, int32_t* done);
  int (*host_operation_finish)(void* context, ScriptHost* host, uint32_t record, StepResult* out);
  int (*player_step_start)(void* context, ScriptHost* host, uint32_t slot, const RaceFlowHostStep* step);
  // Starts the slot's command; new_command marks it a fresh command; *still_owned whether
  // the slot is still owned after a failure.
  int (*player_command_start)(void* context, ScriptHost* host, uint32_t slot, const RaceFlowHostStep* step,
                              uint32_t new_command, int32_t* still_owned);
  int (*next_command)(void* context, ScriptHost* host, uint32_t slot, int32_t* out);
  // 1 while the host's active player has a command in progress.
  int (*player_busy)(void* context, ScriptHost* host, int32_t* out);
  int (*course_change_script)(void* context, GameplayContext* gameplay, ScriptHost* host,
                              const RaceFlowHostStep* step, int32_t* done);
  int (*end_commands_queue)(void* context, GameplayContext* gameplay, uint32_t count);
  // The listener of the first view's player, set at the first rider with a radius; the
  // distance to the nearest course sound emitter (*found 0 without one); the menu skin.
  int (*listener_place)(void* context, GameplayContext* gameplay, float radius);
  int (*listener_distance)(void* context, GameplayContext* gameplay, float* distance, int32_t* found);
  int (*menu_skin_busy)(void* context, GameplayContext* gameplay, int32_t* out);
  // Overlays: a screen into the held slot; the close says whether it stays held.
  int (*screen_open)(void* context, GameplayContext* gameplay, uint32_t which, void** slot);
  int (*screen_close)(void* context, GameplayContext* gameplay, void* screen, int32_t* still_held);
  int (*lodge_leave)(void* context, GameplayContext* gameplay);
  // Riders.
  int (*rider_transport_step)(void* context, GameplayContext* gameplay, const RiderStepContext* step,
                              uint32_t argument, int32_t* done);
  int (*rider_quiesce)(void* context, GameplayContext* gameplay, int32_t* had_work);
  // The event mode.
  int (*event_kind)(void* context, GameplayContext* gameplay, int32_t* out);
  int (*event_setup)(void* context, GameplayContext* gameplay, const void* owner, int32_t* done);
  int (*event_end)(void* context, GameplayContext* gameplay, const void* owner, StepResult* out);
  int (*event_ridden_last)(void* context, GameplayContext* gameplay, int32_t* out);
  int (*event_first_flag)(void* context, GameplayContext* gameplay, int32_t* out);
  // The course reset: run to its end and finish it; the cancel of a held one.
  int (*course_reset_run)(void* context, GameplayContext* gameplay, const void* owner, int32_t* done);
  int (*course_reset_cancel)(void* context, GameplayContext* gameplay, const void* owner, StepResult* out);
  // The return to state 1 and its cancel.
  int (*return_request)(void* context, GameplayContext* gameplay, uint32_t argument, int32_t* done);
  int (*return_cancel)(void* context, GameplayContext* gameplay, StepResult* out);
};

const TravelOps* travel_ops_unbuilt(void);
