// Moving a playback: the saved point kept when playback begins, the node restore that puts
// a capture node back into the gameplay (a module capture through the module restore, a
// replay-state node through a state restore job that leaves a rebuild as the manager's
// replay state), and the saved restore that puts the saved point back and drops it.
//
// Both restores are resumable operations a replay session embeds and runs frame after
// frame; each borrows its node for its whole run and holds a playback token, the
// gameplay's own when it holds one, else one it opens. Errors latch in the restore's
// `error` until it is cancelled. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "replay/replay_manager.h"
#include "replay/replay_restore.h"
#include "replay/replay_token.h"

struct GameplayContext;
struct ReplayManager;
struct ReplayRebuild;
struct SnapshotStream;
struct StateRestoreJob;

enum : uint32_t {
  NODE_RESTORE_START = 0,
  NODE_RESTORE_INPUTS = 1,
  NODE_RESTORE_MODULE = 2,
  NODE_RESTORE_FINISH = 3,
  NODE_RESTORE_JOB_BEGIN = 4,
  NODE_RESTORE_JOB_STEP = 5,
  NODE_RESTORE_JOB_FINISH = 6,

  SAVED_RESTORE_START = 0,
  SAVED_RESTORE_RESTORING = 1,
  SAVED_RESTORE_RELEASING = 2,
  SAVED_RESTORE_CLOSING = 3,
};

// Zeroed when idle.
struct NodeRestore {
  StateRestoreJob* job;
  ReplayRebuild* old_state;  // the manager's previous replay state, freed at the finish
  ReplayRestoreContext restore;
  uint32_t restore_failed;
  ReplayPlaybackToken own_token;
  ReplayPlaybackToken* token;
  ReplayManager* manager;
  GameplayContext* gameplay;
  SnapshotStream* node;
  StepResult result;
  uint32_t cancelling;
  uint32_t closing;
  uint32_t phase;
  uint32_t stream_pos;
  uint32_t borrowed;
  uint32_t token_opened;
  int32_t error;
};

// Zeroed when idle.
struct SavedRestore {
  ReplayRestoreContext restore;
  uint32_t restore_failed;
  StateRestoreJob* job;
  ReplayPlaybackToken own_token;
  ReplayPlaybackToken* token;
  uint32_t token_opened;
  ReplayManager* manager;
  GameplayContext* gameplay;
  SnapshotStream* node;  // the saved point
  ReplayNodeCallback callback;
  void* callback_data;
  StepResult result;
  uint32_t cancelling;
  uint32_t closing;
  uint32_t phase;
  uint32_t borrowed;
  int32_t error;
};

// Keeps the live game before playback: through a saved-point record while the track holds
// points, else as a keyframe module capture in a ring slot. 22 bad arguments; 16 while the
// simulation is attached, a restore runs, a node is pending, an error is latched, the
// token is unconfirmed or the gameplay is broken; 0 when a saved point exists; 120 unless
// the manager is ready.
int replay_manager_save_point(ReplayManager* manager, GameplayContext* gameplay);

// Starts or resumes a node restore; *done 1 once finished. scene and sound pass through to
// the module restore and the state restore job.
int replay_node_restore_run(NodeRestore* restore, ReplayManager* manager, GameplayContext* gameplay, void* scene,
                            void* sound, int* done);
int replay_node_restore_cancel(NodeRestore* restore, StepResult* out);
int replay_node_restore_finish(NodeRestore* restore);

int replay_saved_restore_run(SavedRestore* restore, ReplayManager* manager, GameplayContext* gameplay, void* scene,
                             void* sound, int* done);
int replay_saved_restore_cancel(SavedRestore* restore, StepResult* out);
int replay_saved_restore_finish(SavedRestore* restore, int* done);
int replay_saved_restore_waiting(const SavedRestore* restore);
int replay_saved_restore_owns_stream(const ReplayManager* manager, const SnapshotStream* stream);
