// The race session's replay rider: a rider of kind 2 that rides the recorded input of an
// earlier run beside the live riders. Adding it is a resumable ten-state machine driven by
// one requester at a time; removing it is resumable too. The replay pieces (the input track
// share and release, the replay admission) are reached through ReplayRiderOps, whose unbuilt
// entries answer 129. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/race_session.h"
#include "host/common/results.h"

struct GameDataService;

struct ReplayRiderOps {
  void* context;
  // One reference on the replay control's current input track, returned in both outputs.
  int (*track_share)(void* context, void* replay_control, void** first, void** second);
  int (*track_destroy)(void* context, void* track);  // drops one reference
  // 1 while the replay control holds the replay admission.
  int (*control_is_busy)(void* context, void* replay_control, int32_t* out);
  // The gameplay's replay state (0 idle) and whether its replay stage 2 lets the session
  // remove its own replay rider now.
  int (*replay_state)(void* context, GameplayContext* gameplay, uint32_t* state, int32_t* own_remove_ok);
};
const ReplayRiderOps* replay_rider_ops_unbuilt(void);
const ReplayRiderOps* replay_rider_ops_install(const ReplayRiderOps* ops);  // null: the unbuilt table

// The words of the add and the remove, kept in the session's further blocks.
struct ReplayRiderWords {
  uint32_t add_state;  // 0..10
  int32_t new_index;
  Rider* slot;        // the new rider's creation slot
  void* track[2];     // the input track; [0] holds the reference until the hand-over
  const void* add_token;
  GameDataService* add_service;
  uint32_t add_reentered;
  int32_t add_error;
  int32_t add_error2;
  uint32_t add_error_from_second;
  uint32_t abort_started;
  uint32_t abort_destroyed;
  StepResult abort_result;
  const void* remove_token;
  uint8_t own_token;         // the session's own remove token lives here
  const void* hold;          // the replay hold: only the own token removes, adds refused
  uint32_t remove_reentered;
  uint32_t remove_started;
  StepResult remove_result;
};
ReplayRiderWords* replay_rider_words(RaceSession* session);
const void* race_session_own_remove_token(RaceSession* session);

int race_session_replay_rider_add(RaceSession* session, GameDataService* service, const void* token,
                                  int32_t* in_progress, int32_t* done, int32_t* wait, StepResult* result);
int race_session_replay_rider_add_result(RaceSession* session, GameDataService* service, const void* token,
                                         int32_t* in_progress, int32_t* wait, StepResult* result);
int race_session_replay_rider_add_step(RaceSession* session, GameDataService* service, int32_t* done, int32_t* wait,
                                       StepResult* result);
int race_session_replay_rider_add_cancel(RaceSession* session, const void* token, StepResult* result);
int race_session_replay_rider_add_cancel_self(RaceSession* session, StepResult* result);
int race_session_replay_rider_add_abort_step(RaceSession* session, StepResult* result);

int race_session_replay_rider_remove(RaceSession* session, const void* token, int32_t* in_progress,
                                     StepResult* result);
int race_session_replay_rider_remove_for_replay(RaceSession* session, const void* token, StepResult* result);
int race_session_replay_rider_remove_step(RaceSession* session, StepResult* result);

// Fills the race session's replay rider remove entry.
void replay_rider_race_ops_fill(RaceSessionOps* ops);
