/*
 * Joins the stream entries of several operation tables to the snapshot stream functions. The
 * public functions do the shared work of clearing outputs and checking 64-bit lengths; the small
 * adapters drop a table's context argument and, where a table passes its stream as a plain
 * pointer, cast it back. The fill functions place these in a caller's table. Nothing is stored
 * here, so the stream's own result codes pass straight through.
 */
#include "replay/replay_streams.h"

#include "files/saves/save_neighbours.h"
#include "game/actors/class_records.h"
#include "game/actors/controller_neighbours.h"
#include "host/common/status.h"
#include "replay/snapshot_stream.h"
#include "script/vm/script_snapshot.h"

// Outputs are cleared before the checks, so a refused call leaves 0 and no stale value. state_only
// may be null but mode may not: a null mode is refused even with a good stream.
int replay_stream_mode(const SnapshotStream* s, uint32_t* mode, uint32_t* state_only) {
  if (mode) *mode = 0;
  if (state_only) *state_only = 0;
  if (!s || !mode) return ZARN_EINVAL;
  *mode = s->format;
  if (state_only) *state_only = s->legacy_mark;
  return 0;
}

int replay_stream_write64(SnapshotStream* s, const void* bytes, uint64_t length) {
  // 4294967295 still passes. 4294967296 would become 0 in the cast, and the stream would be asked
  // for an empty write.
  if (length > UINT32_MAX) return ZARN_ENOSPC;
  return snapshot_stream_write(s, bytes, static_cast<uint32_t>(length));
}

int replay_stream_read64(SnapshotStream* s, void* bytes, uint64_t length) {
  if (length > UINT32_MAX) return ZARN_ENODATA;
  return snapshot_stream_read(s, bytes, static_cast<uint32_t>(length));
}

int replay_stream_remaining64(const SnapshotStream* s, uint64_t* out) {
  if (out) *out = 0;
  if (!out) return ZARN_EINVAL;
  // Starts at 0 so that *out is defined even if the call fails before it stores a count.
  uint32_t left = 0;
  int rc = snapshot_stream_remaining(s, &left);
  *out = left;
  return rc;
}

namespace {

// The cast is unchecked: a table's user must hand back the SnapshotStream it was given.
SnapshotStream* as_stream(void* stream) { return static_cast<SnapshotStream*>(stream); }

int controller_write(void*, void* stream, const void* bytes, uint32_t length) {
  return snapshot_stream_write(as_stream(stream), bytes, length);
}
int controller_read(void*, void* stream, void* bytes, uint32_t length) {
  return snapshot_stream_read(as_stream(stream), bytes, length);
}
int controller_remaining(void*, void* stream, uint64_t* out) { return replay_stream_remaining64(as_stream(stream), out); }

int record_mode(void*, void* stream, uint32_t* mode, uint32_t* state_only) {
  return replay_stream_mode(as_stream(stream), mode, state_only);
}

// This entry has no output for the legacy mark, so null is passed for it.
int script_mode(void*, SnapshotStream* stream, uint32_t* mode) { return replay_stream_mode(stream, mode, nullptr); }
int script_write(void*, SnapshotStream* stream, const void* data, uint64_t length) {
  return replay_stream_write64(stream, data, length);
}
int script_read(void*, SnapshotStream* stream, void* data, uint64_t length) {
  return replay_stream_read64(stream, data, length);
}
int script_remaining(void*, SnapshotStream* stream, uint64_t* out) { return replay_stream_remaining64(stream, out); }
int script_funcref_index(void*, SnapshotStream* stream, ScriptFuncRef* funcref, uint32_t* out) {
  return snapshot_stream_add_script_ref(stream, funcref, out);
}
int script_funcref_get(void*, SnapshotStream* stream, uint32_t number, ScriptFuncRef** out) {
  return snapshot_stream_get_script_ref(stream, number, out);
}

}  // namespace

void replay_streams_fill_controller(ControllerNeighbourOps* t) {
  if (!t) return;
  t->stream_write = controller_write;
  t->stream_read = controller_read;
  t->stream_remaining = controller_remaining;
}

void replay_streams_fill_actor_records(ActorRecordStreamOps* t) {
  if (t) t->mode = record_mode;
}

void replay_streams_fill_script_snapshot(ScriptSnapshotOps* t) {
  if (!t) return;
  t->stream_mode = script_mode;
  t->stream_write = script_write;
  t->stream_read = script_read;
  t->stream_remaining = script_remaining;
  t->funcref_index = script_funcref_index;
  t->funcref_get = script_funcref_get;
}

// These entries take no context argument, so the public functions fit without an adapter.
void replay_streams_fill_saves(SaveNeighbours* t) {
  if (!t) return;
  t->snapshot_stream_write = replay_stream_write64;
  t->snapshot_stream_read = replay_stream_read64;
}
