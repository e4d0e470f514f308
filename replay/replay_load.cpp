/*
 * Decodes replay files and installs them in a replay manager. replay_load unwraps a track wrapper
 * if there is one and passes the embedded file to replay_load_file, which checks the manager,
 * decodes through replay_load_records into a ReplayLoadState, and then moves the streams into the
 * snapshot ring. replay_file_verify runs the same decoding against scratch caches, without a game.
 * Temporary conflicts set load_retry, while lasting errors are latched in load_error and answered
 * again until replay_load_state_release clears them. The state stays with the manager after a
 * load, because it owns the script and world references.
 */
#include "replay/replay_load.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/world/world_data_block.h"
#include "host/common/status.h"
#include "replay/actor_grid.h"
#include "replay/legacy_replay.h"
#include "replay/ai_record.h"
#include "replay/replay_file.h"
#include "replay/replay_manager.h"
#include "replay/replay_records.h"
#include "replay/replay_save.h"
#include "replay/state_snapshot.h"
#include "script/vm/script_chunk.h"
#include "script/vm/script_vm_neighbours.h"

namespace {

// Where replay loading reads the players of the game data's replay header record.
enum : uint32_t {
  // Offsets count from the start of the file, not from the header pointer. The record of slot 2
  // begins at 80 + 32 * 2 = 144.
  RECORD_PLAYER_COUNT = 52,
  RECORD_PLAYERS = 80,
  RECORD_PLAYER_SIZE = 32,
  RECORD_PLAYER_SLOTS = 6,
};

// Builds the value byte by byte, lowest first, so the pointer needs no alignment: 34 12 00 00
// gives 0x1234.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// These two codes mean the same call may succeed later; other failures are latched by the loader.
bool retry_code(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

// Passed through the record walk as the callbacks' user pointer. The limit is the buffer size each
// stream is allocated with, and with_track selects how its content is marked.
struct Decode {
  ReplayLoadState* state;
  VolumeMaskCache* registry;
  GameplayContext* gameplay;
  uint32_t limit;
  int with_track;
};

// The live function the identity names: a loaded module of that index whose data carries
// the chunk word, with a chunk at the offset. 42 when there is none.
int live_function(ReplayLoadState* st, const ScriptPrototypeIdentity& id, ScriptModule** module,
                  ScriptFuncRef** out) {
  *module = nullptr;
  *out = nullptr;
  const ScriptVmNeighbourOps* vm = script_vm_neighbours();
  uint32_t row_state = 0;
  ScriptModule* m = nullptr;
  if (vm->registry_row(vm->context, st->registry, id.module_id, &row_state, &m) != 0 ||
      row_state != SCRIPT_MODULE_LOADED || m == nullptr) {
    return ZARN_EILSEQ;
  }
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  // The size is tested before the word at byte 12 is read, and the offset must lie inside the
  // data, so that size - chunk_offset cannot wrap below zero.
  if (vm->module_data(vm->context, m, &data, &size) != 0 || data == nullptr || size < SCRIPT_CHUNK_HEADER ||
      get32(data + 12) != id.module_data_word || id.chunk_offset >= size) {
    return ZARN_EILSEQ;
  }
  const ScriptChunkSource source = {m, data + id.chunk_offset, size - id.chunk_offset};
  ScriptFuncRef* live = nullptr;
  int rc = script_prototype_get(st->cache, &source, &live);
  // Only a memory shortage keeps its own code; other failures count as a file that does not fit
  // the loaded modules.
  if (rc == ZARN_ENOMEM) return rc;
  if (rc != 0 || live == nullptr) return ZARN_EILSEQ;
  *module = m;
  *out = live;
  return 0;
}

// A file's function is accepted only as the serialized form of the live one it names.
int accept_script(ReplayLoadState* st, const ScriptPrototypeIdentity& id, const uint8_t* body, uint64_t length,
                  ScriptModule** module) {
  ScriptFuncRef* live = nullptr;
  int rc = live_function(st, id, module, &live);
  if (rc != 0) return rc;
  ScriptPrototypeIdentity theirs = {};
  uint8_t* blob = nullptr;
  uint64_t size = 0;
  // The live function is encoded again and compared with the file's body by length, bytes and
  // identity. A module that changed since the recording therefore fails here even if its index and
  // offset still match.
  rc = script_funcref_encode(live, nullptr, nullptr, &theirs, &blob, &size);
  if (rc == ZARN_ENOMEM) return rc;
  const bool same = rc == 0 && size == length && memcmp(blob, body, size_t(size)) == 0 &&
                    theirs.module_data_word == id.module_data_word && theirs.module_id == id.module_id &&
                    theirs.chunk_offset == id.chunk_offset;
  free(blob);
  return same ? 0 : ZARN_EILSEQ;
}

// Compares three identity fields; the callback receives a fourth word that plays no part here.
bool same_function(const ScriptPrototype* a, const ScriptPrototype* b) {
  return a->identity_record.module_data_word == b->identity_record.module_data_word &&
         a->identity_record.module_id == b->identity_record.module_id &&
         a->identity_record.chunk_offset == b->identity_record.chunk_offset;
}

int on_script(void* user, uint32_t index, const uint32_t identity[4], uint32_t root, const uint8_t* body,
              uint64_t length) {
  Decode* d = static_cast<Decode*>(user);
  ReplayLoadState* st = d->state;
  const ScriptPrototypeIdentity id = {identity[0], identity[1], identity[2], identity[3]};
  ScriptModule* module = nullptr;
  // replay_file_verify passes no module registry, so there the comparison with live functions is
  // skipped and the module stays null.
  if (st->registry != nullptr) {
    int rc = accept_script(st, id, body, length, &module);
    if (rc != 0) return rc;
  }
  ScriptFuncRef* ref = nullptr;
  int rc = script_prototype_restore(st->cache, &id, body, length, st, module, &ref);
  if (rc == ZARN_ENOMEM || rc == ZARN_EOVERFLOW) return rc;
  if (rc != 0) return ZARN_EILSEQ;  // a body the script machine cannot decode
  // The reference is not in the table yet, so replay_load_state_free would not find it; it has to
  // be undone by hand.
  if (!script_funcref_retain(ref)) {
    script_prototype_detach_owner(ref, st);
    script_prototype_free_unused(ref->prototype);
    return ZARN_EOVERFLOW;
  }
  // Entered before the remaining checks, so that a failure below still leaves the reference where
  // replay_load_state_free releases it.
  st->scripts[index] = ref;
  st->script_count = index + 1;
  st->script_roots[index] = int32_t(root);
  // References of one root function share its upvalues, and one function has one root.
  for (uint32_t j = 0; j < index; ++j) {
    // If entries 2 and 5 name the same function but give roots 0 and 5, the file is refused.
    if (same_function(st->scripts[j]->prototype, ref->prototype) && uint32_t(st->script_roots[j]) != root) {
      return ZARN_EILSEQ;
    }
  }
  // An entry that is its own root has nothing to merge. Otherwise its prototype is joined to the
  // root's, and an invalid pairing is reported as a damaged file.
  if (root != index) {
    rc = script_prototype_merge(ref->prototype, st->scripts[root]->prototype, st);
    if (rc != 0) return rc == ZARN_EINVAL ? ZARN_EILSEQ : rc;
  }
  return 0;
}

int on_world(void* user, uint32_t index, uint32_t kind, const uint8_t* body, uint64_t length) {
  Decode* d = static_cast<Decode*>(user);
  ReplayLoadState* st = d->state;
  WorldDataBlock* block = nullptr;
  int rc = world_data_block_from_bytes(&block, d->registry, kind, body, length);
  if (rc != 0) return rc;
  // The block is counted as soon as it is stored, so a later failure in the walk still releases
  // it.
  st->worlds[index] = block;
  st->world_count = index + 1;
  return 0;
}

int on_stream(void* user, uint32_t index, const ReplayStreamRecord* r, const uint8_t* bytes) {
  Decode* d = static_cast<Decode*>(user);
  ReplayLoadState* st = d->state;
  SnapshotStream* s = &st->streams[index];
  int rc = snapshot_stream_alloc(s, d->limit);
  // Counted even when the allocation failed, since the result is only tested after the write.
  st->stream_count = index + 1;
  if (rc == 0) rc = snapshot_stream_write(s, bytes, r->used);
  if (rc != 0) return rc;
  s->content = d->with_track ? SNAPSHOT_CONTENT_STATE : SNAPSHOT_CONTENT_CAPTURE;
  s->legacy_mark = r->tag == REPLAY_TAG_CAPTURE_LEGACY ? 1u : 0u;
  s->tick = r->tick;
  s->aux = r->aux;
  s->keyframe = r->keyframe;
  memcpy(s->marks, r->marks, sizeof s->marks);
  for (uint32_t k = 0; k < r->script_ref_count; ++k) {
    // The reference holds an index into the table of functions decoded earlier in the walk, so
    // scripts have to be visited before streams.
    const uint32_t at = get32(r->script_refs + 4 * k);
    uint32_t id = 0;
    rc = snapshot_stream_add_script_ref(s, st->scripts[at], &id);
    if (rc != 0) return rc;
    // Stream ids count from 1, so the entry at k = 0 must get id 1. Another id would put the
    // stream's table out of step with the file's order.
    if (id != k + 1) return ZARN_EILSEQ;
    ++st->script_uses[at];
  }
  for (uint32_t k = 0; k < r->world_ref_count; ++k) {
    const uint32_t at = get32(r->world_refs + 4 * k);
    uint32_t id = 0;
    rc = snapshot_stream_add_world_ref(s, st->worlds[at], &id);
    // An invalid world reference comes from the file, so it is reported as damaged data rather
    // than as a bad argument.
    if (rc != 0) return rc == ZARN_EINVAL ? ZARN_EILSEQ : rc;
    if (id != k + 1) return ZARN_EILSEQ;
    ++st->world_uses[at];
  }
  // Writing moved the stream's position; the read side is put back so that the first reader starts
  // at the beginning.
  snapshot_stream_rewind_read(s);
  return 0;
}

int on_input(void* user, uint32_t list, const uint8_t* entries, uint32_t count) {
  ReplayLoadState* st = static_cast<Decode*>(user)->state;
  // The count is stored even for an empty list, whose pointer stays null; the loader tests the
  // count before it copies.
  st->input_counts[list] = count;
  if (count == 0) return 0;
  st->inputs[list] = static_cast<uint8_t*>(malloc(size_t(count) * REPLAY_INPUT_ENTRY));
  if (st->inputs[list] == nullptr) return ZARN_ENOMEM;
  memcpy(st->inputs[list], entries, size_t(count) * REPLAY_INPUT_ENTRY);
  return 0;
}

// Adapter with the resolver's signature: the context is the volume mask registry that the rebuilt
// blocks are made in.
int resolve_world(void* context, uint32_t tag, const uint8_t* bytes, uint32_t length, WorldDataBlock** out) {
  *out = nullptr;
  return world_data_block_from_bytes(out, static_cast<VolumeMaskCache*>(context), tag, bytes, length);
}

// The players of the header record that a track's replay-state snapshots bind.
int check_players(const uint8_t* file, uint32_t humans) {
  // Track replays need one or two humans, and the header's count must agree with the one in the
  // player record.
  if (humans < 1 || humans > 2 || get32(file + RECORD_PLAYER_COUNT) != humans) return ZARN_EILSEQ;
  for (uint32_t i = 0; i < humans; ++i) {
    // The slot index is bounded before it is used to find the record, so the offset stays within
    // the six slots.
    const uint32_t slot = get32(file + 4 * i);
    if (slot >= RECORD_PLAYER_SLOTS) return ZARN_EILSEQ;
    const uint8_t* p = file + RECORD_PLAYERS + RECORD_PLAYER_SIZE * slot;
    if (get32(p + 8) > 3 || p[16] > 9 || p[18] > 1) return ZARN_EILSEQ;
  }
  return 0;
}

int check_track_streams(ReplayLoadState* st, const ReplayFileHeader& h, const uint8_t* file, const TrackBlock* track,
                        GameplayContext* g, VolumeMaskCache* registry) {
  int rc = check_players(file, h.human_count);
  if (rc != 0) return rc;
  // The rebuild is checked and freed here, never run: its clock needs no time base.
  const uint64_t time_base = 0;
  const ActorBucketResolver resolver = {registry, resolve_world};
  for (uint32_t i = 0; i < st->stream_count; ++i) {
    SnapshotStream* s = &st->streams[i];
    rc = state_snapshot_check_node(s, track, i);
    // Stream i belongs to segment i, which is why both callers compare the stream and segment
    // counts before getting here.
    if (rc != 0) return rc;
    ReplayRebuild* rebuild = nullptr;
    rc = replay_rebuild_create(&rebuild, s, track, time_base, &resolver);
    if (rc != 0) return rc;
    const TrackSegment& seg = track->segments[i];
    // The rebuild must agree with its source: a segment with point_index 11 needs track_pos 12, a
    // grid without rows must count none, and the tick must be the stream's own.
    if (rebuild->track_pos != seg.point_index + 1 || (rebuild->grid.rows == nullptr && rebuild->grid.row_count != 0) ||
        rebuild->own.tick != s->tick || rebuild->own.content != SNAPSHOT_CONTENT_REBUILT) {
      rc = ZARN_EILSEQ;
    }
    if (rc == 0 && rebuild->ai != nullptr) {
      const CaptureIdentity id = track_point_identity(&rebuild->identity);
      rc = ai_record_validate(rebuild->ai, rebuild->ai_len, &id);
    }
    // Comparing with the loaded game is only possible when a gameplay is given; replay_file_verify
    // passes null and skips it.
    if (rc == 0 && g != nullptr) rc = replay_rebuild_verify_loaded(g, rebuild);
    // The state takes the rebuild before it is freed. If the free fails, the pointer is still
    // owned there and replay_load_state_free tries again.
    st->rebuild = rebuild;
    const int freed = replay_rebuild_free(&st->rebuild);
    if (rc == 0) rc = freed;
    if (rc != 0) return rc;
  }
  return 0;
}

// The state borrows cache and registry, which must outlive it. Streams are initialised at once, so
// the state can be freed at any later point.
ReplayLoadState* state_new(ScriptPrototype** cache, const ScriptModuleRegistry* registry) {
  ReplayLoadState* st = static_cast<ReplayLoadState*>(calloc(1, sizeof(ReplayLoadState)));
  if (st == nullptr) return nullptr;
  st->cache = cache;
  st->registry = registry;
  for (SnapshotStream& s : st->streams) snapshot_stream_init(&s);
  return st;
}

// Returns true when the code was latched and false when it only asks for a retry; an earlier
// latched error is kept.
bool retry_and_latch(ReplayManager* m, int rc) {
  if (retry_code(rc)) {
    m->load_retry = 1;
    return false;
  }
  if (m->load_error == 0) m->load_error = rc;
  return true;
}

// The first error stays latched, but the caller gets the current one back.
int latch(ReplayManager* m, int rc) {
  if (m->load_error == 0) m->load_error = rc;
  return rc;
}

void fill_info(const ReplayFileHeader& h, ReplayFileInfo* info) {
  if (info == nullptr) return;
  info->human_count = h.human_count;
  info->characters[0] = h.characters[0];
  info->characters[1] = h.characters[1];
  info->stream_count = h.stream_count;
}

bool is_wrapper(const uint8_t* file, uint64_t size) {
  // The size range is tested before the marker is compared, so a short buffer is not read at the
  // header offset.
  return file != nullptr && size >= REPLAY_FILE_MIN_SIZE && size <= REPLAY_FILE_MAX_SIZE &&
         memcmp(file + REPLAY_FILE_HEADER_OFFSET, "ZARNRT01", 8) == 0;
}

// A wrapper's track against the embedded file's header (verify's step 1).
int check_wrapped(const ReplayFileHeader& h, const TrackBlock* track) {
  if (track->segment_count == 0 || h.human_count == 0) return ZARN_ENOTSUP;
  // A recording that did not fill up must have recorded each frame: 900 of 900 passes, 600 of 900
  // fails. With recording_full set, 600 of 900 is accepted.
  if (track->segment_count != h.stream_count || h.recording_full > 1 || h.recorded_frames > h.frames ||
      (h.recording_full == 0 && h.recorded_frames != h.frames)) {
    return ZARN_EILSEQ;
  }
  // The track is validated against the frames really recorded, not the total.
  return track_validate(track, int32_t(h.recorded_frames));
}

// A legacy file is read whole, so a damaged one answers its own fault; its streams keep
// the older record format, whose migration into the current one is not built, so a sound
// legacy file still answers 129 and nothing of it reaches the manager.
int legacy_load(const uint8_t* file, uint64_t size) {
  LegacyReplaySet* set = nullptr;
  int rc = legacy_replay_read(&set, file, size);
  const int freed = legacy_replay_free(&set);
  if (rc == 0) rc = freed != 0 ? freed : ZARN_ENOTSUP;
  return rc;
}

}  // namespace

// Fills a new state from the file around the given header. On failure the parts already made stay
// in the state, and the caller frees them with replay_load_state_free.
int replay_load_records(ReplayLoadState* st, const uint8_t* header, const TrackBlock* track, GameplayContext* g,
                        VolumeMaskCache* registry) {
  if (st == nullptr || header == nullptr || registry == nullptr) return ZARN_EINVAL;
  // A state is filled once; filling it again would overwrite tables that still own references.
  if (st->scripts != nullptr || st->worlds != nullptr || st->stream_count != 0) return ZARN_EBUSY;
  // Steps back from the header to the file's start, so the header pointer must lie inside the
  // whole file buffer.
  const uint8_t* file = header - REPLAY_FILE_HEADER_OFFSET;
  ReplayFileHeader h = {};
  replay_file_header_get(file, &h);
  // The walk refuses the same counts before its own tables; these are sized alike.
  const uint64_t room = h.area_length > REPLAY_FILE_HEADER_SIZE ? h.area_length - REPLAY_FILE_HEADER_SIZE : 0;
  const uint32_t worlds = h.version >= 3 ? h.world_count : 0;
  // Each script needs at least 33 bytes and each world 21, which bounds the tables before they are
  // allocated. With 330 bytes of room, 10 scripts pass and 11 are refused. The products are taken
  // in 64 bits so they cannot wrap.
  if (uint64_t(h.script_count) * 33 > room || uint64_t(worlds) * 21 > room) return ZARN_EILSEQ;
  // At least one element is requested, because calloc may return null for zero and an empty table
  // would then look like a memory shortage.
  st->scripts = static_cast<ScriptFuncRef**>(calloc(h.script_count ? h.script_count : 1, sizeof(ScriptFuncRef*)));
  st->script_uses = static_cast<uint32_t*>(calloc(h.script_count ? h.script_count : 1, sizeof(uint32_t)));
  st->script_roots = static_cast<int32_t*>(calloc(h.script_count ? h.script_count : 1, sizeof(int32_t)));
  st->worlds = static_cast<WorldDataBlock**>(calloc(worlds ? worlds : 1, sizeof(WorldDataBlock*)));
  st->world_uses = static_cast<uint32_t*>(calloc(worlds ? worlds : 1, sizeof(uint32_t)));
  if (!st->scripts || !st->script_uses || !st->script_roots || !st->worlds || !st->world_uses) return ZARN_ENOMEM;
  Decode d = {st, registry, g, track != nullptr ? uint32_t(REPLAY_STATE_LIMIT) : uint32_t(REPLAY_CAPTURE_LIMIT),
              track != nullptr ? 1 : 0};
  const ReplayRecordVisitor visitor = {&d, on_script, on_world, on_stream, on_input};
  int rc = replay_records_walk(header, d.with_track, &visitor);
  if (rc == 0 && track != nullptr) rc = check_track_streams(st, h, file, track, g, registry);
  // The restored functions are checked only after the whole walk, when the entries and their
  // merges are complete.
  for (uint64_t i = 0; rc == 0 && i < st->script_count; ++i) {
    rc = script_prototype_check_restored(st->scripts[i], st);
  }
  return rc;
}

// Releases in order of dependence: the rebuild, then the streams, then the scripts and worlds they
// refer to. An error returns early with the state still allocated, so the caller must keep the
// pointer.
int replay_load_state_free(ReplayLoadState* st) {
  if (st == nullptr) return 0;
  int rc = replay_rebuild_free(&st->rebuild);
  if (rc != 0) return rc;
  if (st->legacy != nullptr) return ZARN_ENOTSUP;  // only the legacy reader can free its set
  for (SnapshotStream& s : st->streams) {
    rc = snapshot_stream_release(&s);
    if (rc != 0) return rc;
  }
  for (uint64_t i = 0; i < st->script_count; ++i) {
    if (st->scripts[i] == nullptr) continue;
    // The state is removed as owner before its reference is dropped; on_script uses the same owner
    // pointer when it restores the function.
    script_prototype_detach_owner(st->scripts[i], st);
    script_funcref_release(st->scripts[i]);
    st->scripts[i] = nullptr;
  }
  for (uint64_t i = 0; i < st->world_count; ++i) {
    world_data_block_release(st->worlds[i]);
    st->worlds[i] = nullptr;
  }
  free(st->scripts);
  free(st->script_uses);
  free(st->script_roots);
  free(st->worlds);
  free(st->world_uses);
  free(st->inputs[0]);
  free(st->inputs[1]);
  free(st);
  return 0;
}

int replay_file_check(const uint8_t* file, uint64_t size) {
  if (file == nullptr || size <= REPLAY_FILE_MIN_SIZE || size > REPLAY_FILE_MAX_SIZE) return ZARN_EINVAL;
  return replay_file_verify(file, size, nullptr);
}

int replay_file_verify(const uint8_t* file, uint64_t size, ReplayFileInfo* info) {
  if (info != nullptr) *info = ReplayFileInfo{};
  if (file == nullptr) return ZARN_EINVAL;
  TrackBlock track = {};
  uint8_t* inner = nullptr;
  uint64_t inner_size = 0;
  const uint8_t* header = nullptr;
  ReplayFileHeader h = {};
  const bool wrapped = is_wrapper(file, size);
  int rc = 0;
  if (wrapped) {
    // The embedded file is a separate buffer that has to outlive the decoding, as the header
    // pointer points into it.
    rc = replay_file_unwrap_track(file, size, &track, &inner, &inner_size);
    if (rc == 0) rc = replay_file_validate(inner, inner_size, &header, 0);
    if (rc == 0) {
      replay_file_header_get(inner, &h);
      rc = check_wrapped(h, &track);
    }
  } else {
    rc = replay_file_validate(file, size, &header, 0);
    if (rc == 0) {
      replay_file_header_get(file, &h);
      if (h.human_count == 0) rc = ZARN_EILSEQ;
    }
  }
  ScriptPrototype* scratch = nullptr;
  VolumeMaskCache* registry = nullptr;
  ReplayLoadState* st = nullptr;
  if (rc == 0) {
    registry = static_cast<VolumeMaskCache*>(calloc(1, sizeof(VolumeMaskCache)));
    rc = registry != nullptr ? world_property_registry_init(registry) : ZARN_ENOMEM;
  }
  if (rc == 0) {
    // The scratch cache and the null module registry keep this check apart from the running game:
    // the file has to decode, but its scripts are not compared with live ones.
    st = state_new(&scratch, nullptr);
    rc = st != nullptr ? replay_load_records(st, header, wrapped ? &track : nullptr, nullptr, registry) : ZARN_ENOMEM;
  }
  // The state goes first, then the prototypes, then the registry, since the state's references
  // point into both. The first error is the one returned.
  int freed = replay_load_state_free(st);
  if (rc == 0) rc = freed;
  script_prototype_drop_all(&scratch);
  if (registry != nullptr) {
    freed = world_property_registry_free(registry);
    if (rc == 0) rc = freed;
    // A registry still in use is left rather than freed under its blocks.
    if (freed == 0) free(registry);
  }
  free(inner);
  track_clear(&track);
  // Filled on success only; after a failure the caller sees the cleared info.
  if (rc == 0) fill_info(h, info);
  return rc;
}

int replay_file_info(const uint8_t* file, uint64_t size, ReplayFileInfo* info) {
  if (info == nullptr) return ZARN_EINVAL;
  *info = ReplayFileInfo{};
  if (file == nullptr) return ZARN_EINVAL;
  // A wrapper is decoded completely even for this query, while a plain file is only validated and
  // has its header read.
  if (is_wrapper(file, size)) return replay_file_verify(file, size, info);
  const uint8_t* header = nullptr;
  int rc = replay_file_validate(file, size, &header, 0);
  // A legacy file is recognised by the refused layout together with its exact size; neither is
  // enough alone.
  if (rc == ZARN_ENOTSUP && size == LEGACY_FILE_SIZE) return legacy_replay_info(file, size, info);
  if (rc != 0) return rc;
  ReplayFileHeader h = {};
  replay_file_header_get(file, &h);
  fill_info(h, info);
  return 0;
}

int replay_load(ReplayManager* m, GameplayContext* g, const uint8_t* file, uint64_t size, int32_t* done) {
  if (done != nullptr) *done = 0;
  if (m == nullptr || m->initialised == 0 || file == nullptr || done == nullptr) return ZARN_EINVAL;
  if (!is_wrapper(file, size)) return replay_load_file(m, g, file, size, done, nullptr);
  // An earlier latched error is answered before the file is unwrapped, so a failed manager does no
  // decoding work.
  if (m->load_error != 0) return m->load_error;
  TrackBlock track = {};
  uint8_t* inner = nullptr;
  uint64_t inner_size = 0;
  int rc = replay_file_unwrap_track(file, size, &track, &inner, &inner_size);
  if (rc != 0) {
    m->load_retry = 0;
    track_clear(&track);
    return latch(m, rc);
  }
  rc = replay_load_file(m, g, inner, inner_size, done, &track);
  free(inner);
  // On success replay_load_file has moved the track into the manager and zeroed this one, so
  // nothing is left to clear. After a refusal this frees it.
  track_clear(&track);
  return rc;
}

int replay_load_file(ReplayManager* m, GameplayContext* g, const uint8_t* file, uint64_t size, int32_t* done,
                     TrackBlock* track) {
  if (done != nullptr) *done = 0;
  if (m == nullptr || m->initialised == 0 || g == nullptr || g->replay_manager != &m->state || file == nullptr ||
      done == nullptr) {
    return ZARN_EINVAL;
  }
  // Each attempt starts without the retry mark, so the mark describes the latest call alone.
  m->load_retry = 0;
  if (m->load_error != 0) return m->load_error;
  // Step 3: what the manager is doing.
  if (m->session != nullptr || m->track.building != 0 || m->track.read_pos != 0 || m->current_node != nullptr) {
    m->load_retry = 1;
    return ZARN_EBUSY;
  }
  // An existing track or saved state does not go away by waiting, so the refusal is latched.
  if (m->track.point_count != 0 || m->saved_point != nullptr || m->replay_state != nullptr) {
    return latch(m, ZARN_ENOTSUP);
  }
  if (track != nullptr && (m->state == REPLAY_STATE_CLOSING || m->restore_node != nullptr ||
                           g->replay_admitted != nullptr || track->segment_count < 1 ||
                           track->segment_count > REPLAY_FILE_MAX_STREAMS)) {
    return latch(m, ZARN_ENOTSUP);
  }
  // Step 4: a 512 KiB file of another layout may be a legacy replay.
  const uint8_t* header = nullptr;
  int rc = replay_file_validate(file, size, &header, 0);
  if (rc == ZARN_ENOTSUP && size == LEGACY_FILE_SIZE && track == nullptr) return latch(m, legacy_load(file, size));
  if (rc != 0) return latch(m, rc);
  // Steps 5 and 6.
  if (m->load_state != nullptr) return latch(m, ZARN_EBUSY);
  const ReplaySaveRecord* save = static_cast<const ReplaySaveRecord*>(m->save_record);
  if (m->error != 0) return latch(m, m->error);
  // A finished save that failed passes its result on as the load's error, while a save without an
  // error only delays the load.
  if (save != nullptr && save->result != 0) return latch(m, save->result);
  if (save != nullptr || m->saved_restore != nullptr || m->node_restore != nullptr || m->pending_capture != nullptr ||
      m->pending_node != nullptr || m->step_open != nullptr || g->replay_admitted != nullptr) {
    m->load_retry = 1;
    return ZARN_EBUSY;
  }
  if (m->ring.slot_count != SNAPSHOT_RING_IN_USE) return latch(m, ZARN_ENODATA);
  rc = snapshot_ring_check_idle(&m->ring);
  if (rc != 0) {
    if (retry_and_latch(m, rc)) return rc;
    return rc;
  }
  // Steps 7 and 8.
  ReplayFileHeader h = {};
  replay_file_header_get(file, &h);
  if (track != nullptr) {
    // A wrapped file must be of version 3 or later and have one stream per track segment, since
    // the check below pairs them by index.
    if (h.version < 3 || h.stream_count != track->segment_count) return latch(m, ZARN_EILSEQ);
    rc = replay_header_check_track(&h, track);
    if (rc != 0) return latch(m, rc);
  }
  const RaceSession* session = &g->session;
  // The replay must match the session's riders. With one human only the first character is
  // compared; with none, neither is.
  if (int64_t(h.human_count) != session->human_count ||
      (h.human_count > 0 && h.characters[0] != session->human_characters[0]) ||
      (h.human_count > 1 && h.characters[1] != session->human_characters[1])) {
    return latch(m, ZARN_EILSEQ);
  }
  // Step 9: the records, in the live script scope and the world's registry.
  const ReplayFileOps* ops = replay_file_ops();
  ScriptPrototype** cache = nullptr;
  const ScriptModuleRegistry* registry = nullptr;
  VolumeMaskCache* world = nullptr;
  // Unlike the verification, this decodes into the live script cache and world registry, so a
  // missing one ends the load.
  rc = ops->script_scope(ops->context, g, &cache, &registry);
  if (rc == 0 && (cache == nullptr || registry == nullptr)) rc = ZARN_ENODATA;
  if (rc == 0) rc = ops->world_registry(ops->context, g, &world);
  if (rc == 0 && world == nullptr) rc = ZARN_ENODATA;
  if (rc != 0) return latch(m, rc);
  ReplayLoadState* st = state_new(cache, registry);
  if (st == nullptr) return latch(m, ZARN_ENOMEM);
  rc = replay_load_records(st, header, track, g, world);
  // Step 10: the riders' input records.
  InputRecordStream* inputs[2] = {nullptr, nullptr};
  for (uint32_t i = 0; rc == 0 && i < 2; ++i) {
    rc = replay_manager_input_record_get(m, session, i, &inputs[i]);
    // Only riders driven by a human need a record with entries; for the others a missing record is
    // accepted.
    if (rc == 0 && int32_t(i) < session->human_count && (inputs[i] == nullptr || inputs[i]->entries == nullptr)) {
      rc = ZARN_ENODATA;
    }
  }
  // Step 11.
  if (rc == 0) rc = replay_manager_restart(m, uint32_t(session->human_count));
  if (rc != 0) {
    const int freed = replay_load_state_free(st);
    // A state that could not be freed is parked in the manager and marked failed, so
    // replay_load_state_release can try again.
    if (freed != 0) {
      st->failed = 1;
      st->error = rc;
      m->load_state = st;
    }
    if (retry_code(rc)) {
      m->load_retry = 1;
      return rc;
    }
    return latch(m, rc);
  }
  // Step 12: the decoded streams take the first slots in file order, without copies.
  snapshot_list_init(&m->ring.captured);
  snapshot_list_init(&m->ring.free_list);
  for (uint32_t i = 0; i < SNAPSHOT_RING_IN_USE; ++i) {
    SnapshotStream* slot = &m->ring.slots[i];
    slot->next = slot->prev = nullptr;
    if (i >= st->stream_count) {
      snapshot_list_push_back(&m->ring.free_list, slot);
      continue;
    }
    // The slot's old buffer is released first, because the assignment below overwrites the only
    // pointer to it.
    rc = snapshot_stream_release(slot);
    if (rc != 0) {
      // The slot keeps its buffer; the manager cannot take this replay.
      st->failed = 1;
      st->error = rc;
      m->load_state = st;
      return latch(m, rc);
    }
    *slot = st->streams[i];
    slot->next = slot->prev = nullptr;
    // The slot now owns the buffer. Resetting the source keeps replay_load_state_free from
    // releasing it a second time.
    snapshot_stream_init(&st->streams[i]);
    snapshot_list_push_back(&m->ring.captured, slot);
  }
  // Step 13.
  for (uint32_t i = 0; i < 2; ++i) {
    if (inputs[i] == nullptr) continue;
    if (st->input_counts[i] != 0) {
      memcpy(inputs[i]->entries, st->inputs[i], size_t(st->input_counts[i]) * REPLAY_INPUT_ENTRY);
    }
    // Count, position and repeat are reset for both records, so reading starts at the first entry
    // and an empty list leaves no old entries in use.
    inputs[i]->count = st->input_counts[i];
    inputs[i]->position = 0;
    inputs[i]->repeat_left = 0;
  }
  // Step 14: the functions join their modules.
  for (uint64_t i = 0; i < st->script_count; ++i) {
    // A failure here comes after the ring has changed, so the state is not freed but kept with the
    // manager and marked failed.
    rc = script_prototype_list(st->scripts[i], st);
    if (rc != 0) {
      st->failed = 1;
      st->error = rc;
      m->load_state = st;
      return latch(m, rc);
    }
  }
  // Steps 15 and 16.
  if (track != nullptr) {
    m->track = *track;
    // Ownership of the track moves to the manager; zeroing the caller's copy stops track_clear
    // from freeing the same memory.
    memset(track, 0, sizeof *track);
    m->source = nullptr;
  }
  m->keyframe_interval = int32_t(h.keyframe_interval);
  m->recording.input_overflow = h.recording_full;
  m->loaded = 1;
  m->frames = int32_t(h.frames);
  m->recorded_frames = int32_t(h.recorded_frames);
  m->state = 8;
  // The state remains attached after success, as the streams in the ring refer to its scripts and
  // worlds.
  m->load_state = st;
  *done = 1;
  return 0;
}

int replay_load_state_release(ReplayManager* m) {
  if (m == nullptr) return ZARN_EINVAL;
  if (m->load_state == nullptr) {
    // A load that failed before its state was made leaves only its latched error.
    m->load_error = 0;
    m->load_retry = 0;
    return 0;
  }
  // While a session or a restore is active, the loaded data may still be in use, so the release
  // has to wait.
  if (m->session != nullptr || m->saved_restore != nullptr || m->node_restore != nullptr) return ZARN_EBUSY;
  int rc = replay_load_state_free(static_cast<ReplayLoadState*>(m->load_state));
  if (rc != 0) return rc;
  // The latched error is cleared only once the state is gone; a failed free keeps both, and the
  // call can be repeated.
  m->load_state = nullptr;
  m->load_error = 0;
  m->load_retry = 0;
  return 0;
}

int replay_loaded_ok(const ReplayManager* m) {
  if (m == nullptr || m->load_state == nullptr || m->loaded == 0) return 0;
  // A parked state from a failed load is present too, so the failed flag has to be tested besides
  // the pointer.
  return static_cast<const ReplayLoadState*>(m->load_state)->failed == 0 ? 1 : 0;
}

int replay_load_should_retry(const ReplayManager* m, int result) {
  // Needs the retry mark, no latched error and a retry code together: ZARN_EBUSY from a second
  // load over an attached state is latched and gives 0.
  return m != nullptr && m->load_retry != 0 && m->load_error == 0 && retry_code(result) ? 1 : 0;
}
