// The module record read back: whether a snapshot's module stage can be restored into the
// live gameplay. The recorded game state may need holds the live gameplay lacks, or be a
// state the live flow cannot take at all; the check reads the record on private copies of
// the stream and of the gameplay, so a refused restore has changed nothing.
//
// Engine thread only.
#pragma once

#include <stdint.h>

struct GameplayContext;
struct SnapshotStream;

// On a private copy of the stream's read position: the 15 slot records skipped (34 for a
// slot of more than 60 objects, 120 when the stream ends), the live gameplay copied into
// scratch and the module record read into it.
int module_record_peek(GameplayContext* gameplay, const SnapshotStream* stream, GameplayContext* scratch);
// 22 unready gameplay or no stream; 129 not format 2; 16 while a restore is in progress or
// was cancelled; the quiet check's code; the peek's codes; then the recorded state's rules
// (129 for a state the live flow cannot take, 42 for an impossible recorded sub-state).
// *recorded (may be null) is the recorded game state on success.
int module_record_check(GameplayContext* gameplay, const SnapshotStream* stream, uint32_t* recorded);
int module_restore_preflight(GameplayContext* gameplay, const SnapshotStream* stream);
// Same-run mode: the gameplay's replay manager records or plays and the stream is one of
// its 16 most recent capture streams (or views of them).
int module_restore_same_run(const GameplayContext* gameplay, const SnapshotStream* stream);

// ---- the resumable apply, finish and cancel ----

struct ActorSpawnContext;
struct SlotJobStaging;

struct ModuleRestoreResult {
  uint32_t done;
  int32_t first_error;
  int32_t second_error;
};

struct ModuleSlotJobRestore {
  GameplayContext* gameplay;
  SnapshotStream* stream;
  SlotJobStaging* staging;
  uint32_t sub_state;  // 0..3
  uint32_t cancelling;
  ModuleRestoreResult result;
  int32_t latched;
};

enum : uint32_t {
  MODULE_HOLD_13 = 1,
  MODULE_HOLD_14 = 2,
  MODULE_HOLD_15 = 4,
};

// Zero when idle. The caller sets `tables` (where the slot job's handles resolve) before
// the first call.
struct ModuleRestoreContext {
  ModuleSlotJobRestore slot;
  const ActorSpawnContext* tables;
  GameplayContext* gameplay;
  SnapshotStream* stream;
  uint32_t state;  // 0 idle, 1 holds taken, 2 slot job restored, 3 record read, 4 applied
  uint32_t race_hold_taken;
  uint32_t overlay_holds;  // MODULE_HOLD_* taken by this restore
  uint32_t cancelling;
  ModuleRestoreResult result;
  int32_t latched;
};

// One step: the check and the holds the recording needs (state 0), the slot job's slots
// read (1), the record read into the gameplay (2), the holds it does not need released
// (3). 16 while a part must settle; *done 1 once applied. Every failure after state 0 is
// latched and answered until the cancel.
int module_restore_apply_step(ModuleRestoreContext* context, GameplayContext* gameplay, SnapshotStream* stream,
                              int* done);
// After the rest of the restore: the slot job's staged slots committed, the gameplay's
// restore words cleared, the context zeroed.
int module_restore_finish(ModuleRestoreContext* context, int* done);
// Resumable undo: the staged slots, the race hold and the overlay holds this restore took
// are given back; the gameplay's restore-cancelled word is set. Returns the second error
// once done.
int module_restore_cancel(ModuleRestoreContext* context, ModuleRestoreResult* result);
