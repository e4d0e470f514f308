// The module restore: a running gameplay put back into the state a full module snapshot
// saved. It is a resumable step machine the replay control, the session and the rebuild
// drive frame after frame: each call advances as far as it can and answers 16 (or 11)
// when something must settle first. It tears the live state down, then reads the stages
// back in the order the snapshot wrote them. A failure is printed once and latched; the
// caller then runs the cancel until done, which gives back everything the restore took,
// in a fixed order, and leaves the gameplay marked for a fresh restore.
//
// Engine thread only.
#pragma once

#include <stdint.h>

#include "game/avalanche/avalanche.h"
#include "host/common/results.h"
#include "replay/focus_restore.h"
#include "scene/frame/crowd2d.h"
#include "replay/module_restore.h"
#include "replay/replay_token.h"

struct GameplayContext;
struct SnapshotStream;
struct ReplayRestoreContext;
struct GameplayModuleNeighbours;

enum : uint32_t {
  REPLAY_RESTORE_STAGE_DONE = 25,
  REPLAY_RESTORE_SUB_RECORD = 64,
  REPLAY_RESTORE_LOST = 16385,  // a part the restore runs over has gone
};

// One part of another owner that a stage runs. Resumable parts set *done once finished;
// a part that answers 0 with *done 0 has stalled, which the restore takes as a failure.
typedef int (*ReplayRestorePart)(void* context, ReplayRestoreContext* restore, int* done);

// The parts the stages run. The default table reaches the landed owners directly (the
// game-data parts, the module record, the players, the avalanche's step and abort, the
// Crowd2d and the effect groups, the focus record, the slot job's clear, the rebuild's
// phases); the parts whose owners are not reachable from here yet (the rider caches, the
// registry's quiesce, the sound loops, the avalanche's begin, the Crowd3d, bucket 1 and
// bucket 8, the rider views) answer 129 until installed (an undo of theirs ends at once with 129, so a
// cancel still completes). Tests install doubles; null restores the default.
struct ReplayRestoreParts {
  void* context;
  // On the private copy of the stream at its start: past the process and services parts.
  int (*services_check)(void* context, GameplayContext* gameplay, SnapshotStream* copy);
  ReplayRestorePart riders_detach;  // stage 1, once: the rider caches and the focus set
  ReplayRestorePart teardown;       // stage 1, resumable: slot job, crowds, effects
  ReplayRestorePart crowd3d_destroy;  // the default teardown's Crowd3d part
  ReplayRestorePart quiesce;        // stage 2; 16 or 11 while the registry settles
  ReplayRestorePart quiesce_cancel;
  ReplayRestorePart silence;  // stage 4
  ReplayRestorePart process;  // 5
  ReplayRestorePart services;
  ReplayRestorePart module_apply;  // 7
  ReplayRestorePart players;
  ReplayRestorePart avalanche_begin;  // 9, the 128 bytes read first
  ReplayRestorePart avalanche_step;   // 10; 16 or 11 while it catches up
  ReplayRestorePart wscript;
  ReplayRestorePart crowd2d_begin;  // 12
  ReplayRestorePart crowd3d_read;
  ReplayRestorePart effects_read;
  ReplayRestorePart bucket1_begin;  // 15
  ReplayRestorePart module_finish;
  ReplayRestorePart crowd2d_finish;  // 17
  ReplayRestorePart crowd3d_finish;
  ReplayRestorePart effects_finish;
  ReplayRestorePart bucket1_step;  // 20; 16 or 11 while it waits
  ReplayRestorePart bucket8;
  ReplayRestorePart focus;  // 22
  ReplayRestorePart views;
  ReplayRestorePart rebuild;  // 24, content 2 only
  // The undo, in the cancel's order.
  ReplayRestorePart module_cancel;
  ReplayRestorePart slot_clear;
  ReplayRestorePart avalanche_cancel;
  ReplayRestorePart crowd2d_cancel;
  ReplayRestorePart crowd2d_release;
  ReplayRestorePart crowd3d_cancel;
  ReplayRestorePart effects_cancel;
  ReplayRestorePart focus_cancel;
  ReplayRestorePart views_cancel;
  ReplayRestorePart focus_set_clear;
  ReplayRestorePart inventory_cancel;
};
const ReplayRestoreParts* replay_restore_parts_default(void);
const ReplayRestoreParts* replay_restore_parts_install(const ReplayRestoreParts* table);
const ReplayRestoreParts* replay_restore_parts(void);

// Owned by the caller, all zero when idle.
struct ReplayRestoreContext {
  GameplayContext* gameplay;
  void* playback;  // its first member is the SnapshotStream read
  SnapshotStream* stream;
  void* rider_restore;
  void* course_record;
  uint32_t stage;  // 0 idle, 1..25
  ModuleRestoreContext module;
  FocusRestore focus;
  AvalancheRestore avalanche;
  CrowdRestore crowd2d;
  uint8_t inventory[REPLAY_RESTORE_SUB_RECORD * 4];  // the actor inventory restore's
  uint8_t views[REPLAY_RESTORE_SUB_RECORD];          // the rider view refresh's
  ReplayPlaybackToken own_token;
  ReplayPlaybackToken* token;  // in use
  int32_t first_error;
  int32_t second_error;
  int32_t latched;  // set once the failure record was printed
  uint32_t cancelling;
  uint32_t retry;
  uint32_t stream_borrowed;
  uint32_t cancel_started;
  uint32_t crowd2d_touched;
  uint32_t crowd3d_touched;
  uint32_t effects_touched;
  uint32_t stage1_done;
  uint32_t registry_drained;
  uint32_t quiesce_in_flight;
  uint32_t slot_clear_cursor;  // 0..15
  uint32_t teardown_part;      // the default teardown's next part
  uint32_t undo;               // the next undo part of a resumed cancel
  uint32_t preflight_reported;
  uint32_t lifted_cancelled;  // this restore lifted a cancelled module restore's word
  uint32_t avalanche_started;
  uint32_t focus_started;
  uint32_t views_started;
  uint32_t inventory_started;
  ReplayRestoreContext* next_active;  // the running restores, for the neighbours' queries
};

// 22 missing arguments or an unready gameplay; 129 for a rebuild token or (stage 0) a
// stream that is not format 2 or holds a replay state (content 1); 16 while a prepared
// step, the registry's replay mode or a packet binding stands, when resumed with other
// arguments, or while something must settle; 120 without the Source actor or a required
// object; 1 off its owner thread; the preflight's codes at stage 0; later a stage's code,
// latched. *done 1 once restored.
int replay_restore_step(ReplayRestoreContext* context, GameplayContext* gameplay, void* playback,
                        void* rider_restore, void* course_record, ReplayPlaybackToken* token, int* done);
// Resumable undo: *result {done, first error, second error}; the second error once done,
// 16 or an undo part's code while not.
int replay_restore_cancel(ReplayRestoreContext* context, StepResult* result);
// The cancel in the token's callback form.
int replay_restore_cancel_callback(void* context, StepResult* result);
// True when the restore stopped to wait and nothing failed: call the step again.
bool replay_restore_waiting(const ReplayRestoreContext* context);
// The final step: the token's use given back (its own token closed), the stream's borrow
// returned, the context zeroed.
int replay_restore_release(ReplayRestoreContext* context);

// 1 while a restore holds a context over the gameplay (from its admission to its release,
// a failed one until its cancel is done); *playing 1 when its replay plays, *damaged 1 once
// it failed. 0 with both words 0 otherwise.
int replay_restore_active(const GameplayContext* gameplay, int32_t* playing, int32_t* damaged);
// *done 1 once no restore runs over the gameplay: it is over or never started.
int replay_restore_wait(const GameplayContext* gameplay, int32_t* done);
// The gameplay module's restore query.
void replay_restore_fill_module(GameplayModuleNeighbours* table);
