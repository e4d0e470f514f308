// What the race session needs of the riders, the course, the replays, the game data and
// the module. The riders, the course placement, the replay rider and the result records
// live in later subsystems: until they exist the game fills this table from
// race_session_ops_unbuilt(), whose entries answer 129 (its allocator is the real one);
// the tests fill the whole table with doubles.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/common/results.h"

struct GameModule;
struct GameplayContext;
struct RaceSession;
struct RacePositionTracker;
struct Rider;
struct RiderStepContext;

// One entry of a rider's pair table, which the contact code fills between riders.
struct RiderPairEntry {
  float distance;
  float bearing;  // radians in [-pi, pi), from this rider toward the other
  uint64_t values[2];
  uint32_t word;
  uint8_t pair_active;
  uint8_t other_is_human;
  uint8_t zero;  // the rival byte: 1 when the relation to the other rider is above 1
};

// The words of a rider the session reads.
struct RiderStatus {
  uint32_t active;         // load state 7
  uint32_t reset_pending;  // a reset is wanted before the rider counts as ready
  uint32_t resetting;      // in the middle of its reset
  uint32_t computer;       // its controller is a computer controller
  uint32_t human;
  uint32_t sound_pending;  // a sound request still waits to be finished
  int32_t selection_index;
  int32_t load_state;
  int32_t load_error;
  uint32_t scene[2];
  int32_t prefix[2];
  int32_t reset_error;
  int32_t physics_error;
  float finish_time;  // finish contact time; negative or NaN until finished
};

// What a rider was created with; the step context takes these over.
struct RiderCreationParams {
  void* view;
  GameplayContext* context;
  RaceSession* session;
  void* profile;
  void* session_state;
  void* loading_record;
  void* loading_resources;
  void* loading_input;
};

// The module's blocks that every rider operation receives.
struct RaceModuleBlocks {
  void* gameplay;
  void* control_table;
  void* scoring;
  void* rider_defaults;
  uintptr_t* timing;  // four consecutive words
};

// What the roster pose reset needs of a rider.
struct RiderPoseParts {
  RaceSession* session;  // the session the rider belongs to
  void* model;
  void* anim_player;
};

struct RaceSessionOps {
  void* context;
  // Memory of the session's pool and tracker.
  void* (*allocate)(void* context, size_t size);
  void (*free)(void* context, void* block);

  // Riders.
  int (*rider_status)(void* context, Rider* rider, RiderStatus* out);
  int (*rider_creation_params)(void* context, Rider* rider, const RiderCreationParams** out);
  int (*rider_pair_table)(void* context, Rider* rider, RiderPairEntry** out);  // six entries
  // Stores the current path progress as the progress mark and forgets the last contact.
  int (*rider_progress_mark)(void* context, Rider* rider);
  int (*rider_placement)(void* context, Rider* rider, int32_t** index, uint8_t** flag);
  int (*rider_reset)(void* context, Rider* rider, const RiderStepContext* step, StepResult* out);
  int (*rider_quiesce)(void* context, Rider* rider, StepResult* out);
  int (*rider_index_flag_set)(void* context, Rider* rider, int32_t value);
  // Creation into an empty handle; the handle stays empty when it fails.
  int (*rider_create_human)(void* context, Rider** handle, RaceSession* session, const RiderCreationParams* params,
                            int32_t pad);
  int (*rider_create_computer)(void* context, Rider** handle, RaceSession* session, uint32_t flag);
  int (*rider_link)(void* context, Rider* rider, RaceSession* session, int32_t player_index, int32_t selection_index);
  int (*rider_second_selection_set)(void* context, Rider* rider, int32_t value);
  int (*rider_input_bind)(void* context, Rider* rider, const void* controllers, int32_t pad, int32_t scheme);
  int (*rider_position_tracker_attach)(void* context, Rider* rider, RacePositionTracker* tracker);
  int (*trick_feedback_open)(void* context, Rider* rider);
  int (*trick_feedback_reset)(void* context, Rider* rider);
  int (*rider_selection_apply_human)(void* context, Rider* rider, uint32_t player);
  int (*rider_standing_weight_clear)(void* context, Rider* rider);
  int (*rider_computer_profile_setup)(void* context, Rider* rider);
  int (*rider_computer_begin)(void* context, Rider* rider);
  int (*rider_selection_apply)(void* context, Rider* rider, uint32_t slot);
  // Load steps: *ready 1 once loaded.
  int (*rider_human_load_step)(void* context, Rider* rider, const RiderStepContext* step, const void* load_args,
                               int32_t* ready);
  int (*rider_computer_load_step)(void* context, Rider* rider, const RiderStepContext* step, int32_t* ready);
  int (*rider_retire)(void* context, Rider* rider, StepResult* out);
  // Destroy requests: done once the handle is clear.
  int (*rider_destroy_request)(void* context, Rider** handle, StepResult* out);
  int (*rider_group_destroy_request)(void* context, Rider** handle, StepResult* out);
  int (*rider_replay_destroy_request)(void* context, Rider** handle, StepResult* out);
  int (*rider_rumble_apply)(void* context, Rider* rider, GameplayContext* gameplay);
  // The riders' animation-bank request: 0 started, 1 bad argument, 2 out of memory, 5
  // busy, 6 failed with *error.
  int (*anim_request_start)(void* context, void* request, const void* file_list, const void* archive,
                            uint32_t count, int32_t* error);
  int (*anim_request_release)(void* context, void* request, StepResult* out);

  // The selection slots of the profile.
  int (*profile_slot_pad)(void* context, uint32_t slot, int32_t* out);
  int (*profile_slot_scheme)(void* context, uint32_t slot, int32_t* out);
  int (*profile_slot_character)(void* context, uint32_t slot, int32_t* out);
  int (*profile_slot_set_character)(void* context, uint32_t slot, int32_t character);
  int (*profile_slot_set_option)(void* context, uint32_t slot, uint8_t value);
  int (*profile_player_kind)(void* context, uint32_t slot, int32_t* out);
  int (*profile_no_results)(void* context, int32_t* out);
  // Publishes a rider's trick statistics into the career records (no time, no score).
  int (*result_publish)(void* context, Rider* rider, uint32_t slot);

  // Game data.
  int (*game_data_has_section)(void* context, uint32_t section, int32_t* out);
  int (*game_data_apply_event_setup)(void* context, int* error);
  int (*game_data_store_players)(void* context, int* error);
  int (*session_player_count)(void* context, int32_t* out);
  int (*session_single_player)(void* context, int32_t* out);

  // The module.
  int (*module_opponent_count)(void* context, GameModule* module, int32_t* out);
  int (*module_player_map_set)(void* context, GameModule* module, uint32_t rider, uint32_t slot);
  int (*module_second_start_mode)(void* context, GameModule* module, int32_t* out);
  int (*module_blocks)(void* context, GameModule* module, RaceModuleBlocks* out);

  // Course and world.
  int (*course_placement_count)(void* context, GameplayContext* gameplay, int32_t* out);
  void (*course_path_unbind)(void* context, RaceSession* session);
  int (*world_objects_owned)(void* context, GameplayContext* gameplay, RaceSession* session,
                             RacePositionTracker* tracker);
  int (*world_objects_clear)(void* context, GameplayContext* gameplay);

  // Replays.
  void (*replay_snapshot_release)(void* context, RaceSession* session);
  int (*replay_rider_remove)(void* context, RaceSession* session);

  // The rider's pose: its idle animation at a weight, the pose applied to its model, and
  // the model's publish (1 accepted, else 0 with the model's error, 0 when it has none).
  int (*rider_pose_parts)(void* context, Rider* rider, RiderPoseParts* out);
  int (*anim_player_play_idle)(void* context, Rider* rider, const RiderStepContext* step, float weight);
  int (*rider_pose_apply)(void* context, Rider* rider);
  int (*model_instance_publish_pose)(void* context, void* model, int32_t* model_error);
  // The selection-slot entries' own context (the profile and session set-up they read),
  // where their maker is not the maker of the rest; null: they take context.
  void* slot_context;
};

// The context the selection-slot entries are called with.
inline void* race_session_ops_slot_context(const RaceSessionOps* ops) {
  return ops->slot_context != nullptr ? ops->slot_context : ops->context;
}

// Every entry answers 129 (lookups answer none), except the allocator.
const RaceSessionOps* race_session_ops_unbuilt(void);
