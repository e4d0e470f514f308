// The snapshot streams as the lower folders reach them: the actors' and controllers'
// records, the script machine's snapshot and the saves' game-data parts write and read
// through these entries. Lengths that a caller passes in 64 bits and a stream cannot hold
// in 32 are refused (28 for a write, 120 for a read) before any byte moves, never cut.
#pragma once

#include <stdint.h>

struct ActorRecordStreamOps;
struct ControllerNeighbourOps;
struct SaveNeighbours;
struct ScriptSnapshotOps;
struct SnapshotStream;

// 0 with *mode the stream's format and *state_only its legacy mark; 22 without a stream.
int replay_stream_mode(const SnapshotStream* stream, uint32_t* mode, uint32_t* state_only);
int replay_stream_write64(SnapshotStream* stream, const void* bytes, uint64_t length);
int replay_stream_read64(SnapshotStream* stream, void* bytes, uint64_t length);
int replay_stream_remaining64(const SnapshotStream* stream, uint64_t* out);

// Each fills only its table's stream entries.
void replay_streams_fill_controller(ControllerNeighbourOps* table);
void replay_streams_fill_actor_records(ActorRecordStreamOps* table);
void replay_streams_fill_script_snapshot(ScriptSnapshotOps* table);
void replay_streams_fill_saves(SaveNeighbours* table);
