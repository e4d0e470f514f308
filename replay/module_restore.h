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
