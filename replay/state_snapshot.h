// Replay-state snapshots and the rebuild. A replay-state snapshot ("ZARNST01") is the
// self-checking picture of a race at one capture frame: the module state without its actor
// buckets, the focus part, the computer riders' PAI1 record and the riders' contact block,
// behind a 32-byte header whose lengths must add up exactly. The actors travel in the track
// segment of the same frame, so a rebuild splices that segment's bucket inventory back
// between the two module parts and gets a full module snapshot the module restore reads.
//
// Snapshots are read back from replay files: every length is checked against the stream's
// written bytes before a part is located. Engine thread only; nothing here logs except the
// rebuild's one REPLAY_REBUILD_FAILURE line per failed phase.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "game/loop/sim_step_capture.h"
#include "host/runtime/fixed_clock.h"
#include "replay/actor_grid.h"
#include "replay/replay_manager.h"
#include "replay/snapshot_stream.h"
#include "replay/track_block.h"

struct ContactRestore;
struct GameplayContext;

enum : uint32_t {
  STATE_SNAPSHOT_HEADER = 32,
  STATE_SNAPSHOT_LIMIT = 0x800000,
};

// Where the four parts of a checked snapshot lie in its stream.
struct StateSnapshotParts {
  uint32_t module_len;   // A: the module state up to where the actor buckets would follow
  uint32_t focus_len;    // B: the rest of the module snapshot
  uint32_t ai_len;       // P
  uint32_t contact_len;  // R
  const uint8_t* module;
  const uint8_t* ai;
  const uint8_t* contacts;
};

// The parts that other owners write into a snapshot. The default module part is the module
// snapshot's state form and the default contact part the riders' contact block; the
// computer riders' capture is not in this build yet and answers 129 until installed.
struct StateSnapshotSources {
  void* context;
  int (*module_state)(void* context, GameplayContext* gameplay, SnapshotStream* stream, uint32_t* split);
  int (*ai_capture)(void* context, GameplayContext* gameplay, const CaptureIdentity* identity, uint8_t** bytes,
                    uint32_t* length);
  int (*contact_capture)(void* context, GameplayContext* gameplay, const CaptureIdentity* identity,
                         SnapshotStream* stream, uint8_t** bytes, size_t* length);
};
const StateSnapshotSources* state_snapshot_sources_default(void);
// Every entry answering 129; the default's computer-rider entry is this table's.
const StateSnapshotSources* state_snapshot_sources_unbuilt(void);
// null restores the default; returns the table in use before.
const StateSnapshotSources* state_snapshot_sources_install(const StateSnapshotSources* sources);

// Writes a snapshot into an empty capture stream (content 0, nothing written, no list, no
// references) whose tick is the manager's capture frame: 22 otherwise or without a session
// and manager, or while another stream is under capture; the parts' codes as they come; 42
// when the module part added world references, its split lies outside the written bytes or
// a part does not fit. On success the stream holds content 1 and checks.
int state_snapshot_write(GameplayContext* gameplay, SnapshotStream* stream, const CaptureIdentity* identity);
// 42 for null arguments and every layout fault; 104 a PAI1 record of another capture; the
// contact block check's codes. parts may be null.
int state_snapshot_check(const SnapshotStream* stream, const CaptureIdentity* identity, StateSnapshotParts* parts);
// The snapshot against segment index of the track: 22 bad arguments or index; 16385 a
// segment of another frame, without an actor grid or naming a point past the track.
int state_snapshot_check_node(const SnapshotStream* stream, const TrackBlock* track, uint32_t index);

// The replay manager's writer and node check over these functions.
const ReplayStateSnapshotOps* state_snapshot_manager_ops(void);

struct ReplayRebuild {
  SnapshotStream own;   // the rebuilt full module snapshot, content 2
  SnapshotStream view;  // borrows the whole snapshot stream
  FixedClock clock;     // the 90 Hz step clock at the segment
  SimStepCapture* staging;
  TrackInputRestore inputs;
  ActorGrid grid;
  TrackPoint identity;
  uint64_t track_pos;  // the segment's point index + 1
  uint64_t ai_len;
  uint64_t contact_len;
  const uint8_t* ai;        // into the view
  const uint8_t* contacts;  // into the view
  uint64_t time_ns;
  uint64_t row;
  ContactRestore* contact_restore;
  const void* source;
  uint64_t epoch;
  uint32_t rebuilt;
  uint32_t resuming;  // a resumed session is driven by this rebuild
  // The resume's ending: the track's classification that ends it (1 continue, 2 end of
  // track, 3 new epoch, 4 layout change, 5 gap), the segment to restore next (index + 1, 0
  // none), and whether a step was committed, the recorded point reached, the resume done or
  // claimed by a results screen.
  uint32_t end_mode;
  uint32_t end_segment;
  uint32_t advanced;
  uint32_t reached;
  uint32_t done;
  uint32_t claimed;
};

// 22 null arguments or a full slot; 2 no segment of the stream's frame; 42 a segment point
// past the track, no actor grid, a splice over 8 MiB or references that do not keep their
// ids; 12; the snapshot check's and the segment restore's codes. The slot stays empty on
// failure. resolver makes the world data blocks the bucket block names.
int replay_rebuild_create(ReplayRebuild** slot, SnapshotStream* stream, const TrackBlock* track, uint64_t time_base,
                          const ActorBucketResolver* resolver);
// 0 for an empty slot; 16 while resuming or while either stream is borrowed.
int replay_rebuild_free(ReplayRebuild** slot);


// The phases of the rebuild after the module restore, by the names its failure line gives.
enum ReplayRebuildPhase : uint32_t {
  REBUILD_PHASE_GRID,
  REBUILD_PHASE_ROSTER,
  REBUILD_PHASE_IMPACT_PREPARE,
  REBUILD_PHASE_IMPACT_COMMIT,
  REBUILD_PHASE_AI,
  REBUILD_PHASE_COUNT,
};
const char* replay_rebuild_phase_name(uint32_t phase);

// The phases whose owners this build cannot reach yet: the live actors against the grid
// (the gameplay's actor registry), the roster's bind of riders and recorded inputs, and the
// computer riders' apply. They answer 129 until installed; the contact phases are the
// riders' contact restore.
// The roster's mode: 0 checks a loaded replay, 1 checks before a rebuild, 2 binds the
// riders' inputs and queues their recorded packets; the computer riders' apply 0 only
// checks the record against the session, 1 writes it back.
struct ReplayRebuildPhases {
  void* context;
  int (*grid)(void* context, GameplayContext* gameplay, ReplayRebuild* rebuild);
  int (*roster)(void* context, GameplayContext* gameplay, ReplayRebuild* rebuild, uint32_t mode);
  int (*ai)(void* context, GameplayContext* gameplay, ReplayRebuild* rebuild, uint32_t apply);
};
const ReplayRebuildPhases* replay_rebuild_phases_unbuilt(void);
// null restores the unbuilt table; returns the table in use before.
const ReplayRebuildPhases* replay_rebuild_phases_install(const ReplayRebuildPhases* phases);

// A loaded replay's snapshot against the gameplay present: 22 without a session, a view of
// its snapshot, its own stream or a roster of at most six riders and captures; then the
// computer riders' check and the roster's mode 0.
int replay_rebuild_verify_loaded(GameplayContext* gameplay, ReplayRebuild* rebuild);
// Before the module restore reads the rebuilt stream: 22 without a session and world, a
// playing replay or a rebuild that owns a content-2 stream; 16 when it is rebuilt already,
// holds contacts, resumes a session, or the simulation or a capture is under way; 16385 a
// view without its snapshot, a step clock not paused at the identity's ticks, no actor
// grid or more than six riders or captures; then the computer riders' check and the
// roster's mode 1.
int replay_rebuild_verify(GameplayContext* gameplay, ReplayRebuild* rebuild);
// After the module restore read the rebuilt stream: the verify; 42 unless the own stream
// was read to its end and the session stands at the identity's tick + 1. Then the five phases; a failing phase prints one
// REPLAY_REBUILD_FAILURE line and its code is answered; a failing ai phase first undoes the
// committed contacts (the undo's error wins).
int replay_rebuild_run(GameplayContext* gameplay, ReplayRebuild* rebuild);
