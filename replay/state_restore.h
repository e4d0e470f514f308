// State restore jobs and the saved point. Two moves of a playback need more than the plain
// module restore: putting the game at a replay-state node (the game is rebuilt from the
// snapshot and the rebuild becomes the manager's replay state), and keeping the live game
// when playback begins so that stopping returns to it. Both run as a resumable job that
// first takes an undo of the live game (a full module snapshot, the computer riders' record
// and the riders' contacts), so that a failed or abandoned restore puts the game back.
//
// A job is reached through the gameplay's playback token, whose job and stream links name
// it and the stream being restored; the module restore asks state_restore_accepts_stream
// before it reads a rebuilt, saved-point or undo stream. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "replay/ai_record.h"
#include "replay/replay_restore.h"
#include "replay/snapshot_stream.h"

struct ActorBucketResolver;
struct ContactCheckpoint;
struct GameplayContext;
struct RaceSession;
struct ReplayManager;
struct ReplayRebuild;

enum : uint32_t {
  STATE_JOB_RESTORING = 1,
  STATE_JOB_RESTORED = 2,
  STATE_JOB_APPLIED = 3,  // saved point only

  STATE_END_NONE = 0,
  STATE_END_UNDO = 1,
  STATE_END_SNAPSHOT = 2,  // restore the undo snapshot
  STATE_END_REAPPLY = 3,   // the undo AI record and contacts
  STATE_END_CANCEL_UNDO = 4,
  STATE_END_CLOSED = 5,
};

struct SavedPointRecord {
  SnapshotStream stream;  // content 3, keyframe 1, tick = the manager's frames
  AiRecord ai;
  ContactCheckpoint* contacts;
  RaceSession* session;
  const void* source;
  uint32_t tick;  // the session's tick when the point was kept
};

struct StateRestoreJob {
  GameplayContext* gameplay;
  ReplayManager* manager;
  RaceSession* session;
  ReplayPlaybackToken* token;
  void* frame_state;
  void* restore_arg;
  SavedPointRecord* saved;  // saved-point restores only
  ReplayRebuild* rebuild;   // node restores only
  SnapshotStream undo;
  AiRecord undo_ai;
  ContactCheckpoint* undo_contacts;
  ReplayRestoreContext restore;
  uint32_t restore_running;
  uint64_t track_pos;  // the manager's track read position when the job began
  const void* source;  // the manager's source when the job began
  uint32_t state;
  uint32_t touched;
  uint32_t end_state;
  uint32_t ending;  // an end call runs
  uint32_t busy;
  int32_t error;
  StepResult record;  // {done, first, second} that ending reports
};

// What the job reaches of other owners: the computer riders' record collected from and
// applied to the game (unbuilt until the computer riders' capture is: 129), the live actors
// against the rebuild's grid (the actor registry, unbuilt: 129), and the world blocks a
// segment's bucket block names (null: no resolver). The module snapshot, restore step and
// cancel are the landed ones; tests install doubles. null restores the default.
struct StateRestoreOps {
  void* context;
  int (*ai_collect)(void* context, GameplayContext* gameplay, AiRecord* out);
  int (*ai_apply)(void* context, GameplayContext* gameplay, const AiRecord* record, uint32_t apply);
  int (*grid_verify)(void* context, GameplayContext* gameplay, ReplayRebuild* rebuild);
  const ActorBucketResolver* resolver;
  int (*module_capture)(void* context, GameplayContext* gameplay, SnapshotStream* stream);
  int (*restore_step)(void* context, ReplayRestoreContext* restore, GameplayContext* gameplay, void* playback,
                      void* frame_state, void* restore_arg, ReplayPlaybackToken* token, int* done);
  int (*restore_cancel)(void* context, ReplayRestoreContext* restore, StepResult* result);
};
const StateRestoreOps* state_restore_ops_default(void);
// Every entry answering 129; the default's computer-rider and grid entries are this table's.
const StateRestoreOps* state_restore_ops_unbuilt(void);
const StateRestoreOps* state_restore_ops_install(const StateRestoreOps* ops);
// The table in use (the node and saved restores run their module restores through it).
const StateRestoreOps* state_restore_ops(void);

// The gameplay's replay state was left half restored by a failed undo.
bool state_restore_gameplay_broken(const GameplayContext* gameplay);

// 22 bad arguments or a full slot; 16 unless a replay plays over an unbroken gameplay with
// an idle token and nothing else restoring, capturing or driving, and the manager is
// initialised with no open step, pending node, save or saved restore; 2 a node not on the
// captured list or the saved point; 12; the node check's, the rebuild's and the undo's
// codes. A failed begin destroys the job; when that fails too the job stays in the slot
// with its error latched and the destroy's code is answered.
int state_restore_begin(StateRestoreJob** slot, GameplayContext* gameplay, SnapshotStream* node, void* frame_state,
                        void* restore_arg, uint64_t now_ns);
int state_restore_save_undo(StateRestoreJob* job);
// *done 1 once the rebuild is restored with its contacts committed.
int state_restore_step(StateRestoreJob* job, int* done);
int state_restore_error(const StateRestoreJob* job);
// Hands out the rebuild (which becomes the manager's replay state) and destroys the job.
int state_restore_finish(StateRestoreJob** slot, ReplayRebuild** out);
// Ends an unfinished job: the rebuild's contacts undone, its module restore cancelled, the
// undo snapshot restored when the game was touched, then the undo AI record and contacts.
// *out gets {done, first, second}; resumable while it answers 16 without done.
int state_restore_end(StateRestoreJob** slot, StepResult* out);
int state_restore_destroy(StateRestoreJob** slot);
int state_restore_check_position(const StateRestoreJob* job);
int state_restore_accepts_stream(const GameplayContext* gameplay, const SnapshotStream* stream);
int state_restore_is_waiting(const StateRestoreJob* job);

// The live game kept when playback begins (the manager's saved point and record).
int saved_point_capture(GameplayContext* gameplay);
int saved_point_free(ReplayManager* manager);
// Called until *done: restores the saved point through a job in the slot.
int saved_point_restore(StateRestoreJob** slot, GameplayContext* gameplay, void* frame_state, void* restore_arg,
                        int* done);
