/*
 * Writes the manager's captures into one file buffer in two stages, joined by a record on the
 * manager. Gathering pins the streams and collects their scripts and worlds without duplicates;
 * building then writes scripts, worlds, streams and inputs in that order, so a stream can name its
 * references by table index. The record owns the area, the tables and the pins and is attached
 * before gathering, so an early return has nothing to clean up. On success the file leaves the
 * record and the release drops the pins; on failure the record stays with its error. The header
 * data and the script registry come from a replaceable service table.
 */
#include "replay/replay_save.h"

#include <stdlib.h>
#include <string.h>

#include "game/loop/race_session.h"
#include "game/world/world_data_block.h"
#include "host/common/status.h"
#include "replay/replay_file.h"
#include "replay/replay_load.h"
#include "replay/replay_manager.h"
#include "replay/replay_records.h"
#include "replay/state_snapshot.h"
#include "script/vm/script_chunk.h"

namespace {

// Here 0 means failure, unlike in the other two entries: build() tests the return as a truth value
// and takes the code from *error.
int unbuilt_header(void*, GameplayContext*, const uint8_t** data, uint64_t* length, int* error) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (error) *error = ZARN_ENOTSUP;
  return 0;
}
int unbuilt_scope(void*, GameplayContext*, ScriptPrototype*** cache, const ScriptModuleRegistry** registry) {
  if (cache) *cache = nullptr;
  if (registry) *registry = nullptr;
  return ZARN_ENOTSUP;
}
int unbuilt_world(void*, GameplayContext*, VolumeMaskCache** out) {
  if (out) *out = nullptr;
  return ZARN_ENOTSUP;
}

const ReplayFileOps k_unbuilt = {nullptr, unbuilt_header, unbuilt_scope, unbuilt_world};
// Not null at any time, as installing null puts k_unbuilt back; callers use the table without a
// test.
const ReplayFileOps* g_ops = &k_unbuilt;

ReplaySaveRecord* record_of(const ReplayManager* m) { return static_cast<ReplaySaveRecord*>(m->save_record); }

// The stream whose reference tables a capture's ids name: the parent of a view.
const SnapshotStream* table_owner(const SnapshotStream* s) { return s->parent != nullptr ? s->parent : s; }

// Adds an item once, compared by pointer, so a script shared by several captures gets one entry in
// the file. The array doubles when full: with a first size of 16 it goes 16, 32, 64. A failed
// realloc leaves the old array and its capacity as they were, still owned by the save record.
template <typename T>
int table_add(T*** array, uint64_t* count, uint64_t* capacity, uint64_t first, T* item) {
  for (uint64_t i = 0; i < *count; ++i) {
    if ((*array)[i] == item) return 0;
  }
  if (*count == *capacity) {
    // Keeps the doubled capacity within 32 bits, since positions go into the file as 32-bit words
    // and table_index uses UINT32_MAX for an absent item.
    if (*capacity > (UINT32_MAX >> 1)) return ZARN_EOVERFLOW;
    const uint64_t grown = *capacity == 0 ? first : *capacity * 2;
    T** bigger = static_cast<T**>(realloc(*array, size_t(grown) * sizeof(T*)));
    if (bigger == nullptr) return ZARN_ENOMEM;
    *array = bigger;
    *capacity = grown;
  }
  (*array)[(*count)++] = item;
  return 0;
}

template <typename T>
uint32_t table_index(T* const* array, uint64_t count, const T* item) {
  for (uint64_t i = 0; i < count; ++i) {
    if (array[i] == item) return uint32_t(i);
  }
  return UINT32_MAX;
}

// Appends the whole group or nothing: the room is checked in 64 bits before the copy, and pos
// moves after it.
int put_words(ReplayAreaWriter* w, const uint32_t* words, uint32_t count) {
  if (w->pos + uint64_t(count) * 4 > w->limit) return ZARN_EFBIG;
  memcpy(w->area + w->pos, words, size_t(count) * 4);
  w->pos += uint64_t(count) * 4;
  return 0;
}

// Step 7: pins every captured stream but the restore node and gathers its references.
int gather(ReplayManager* m, ReplaySaveRecord* r, bool with_track) {
  const uint32_t limit = with_track ? uint32_t(REPLAY_STATE_LIMIT) : uint32_t(REPLAY_CAPTURE_LIMIT);
  uint32_t index = 0;
  for (SnapshotStream* s = m->ring.captured.head; s != nullptr; s = s->next) {
    // The restore node takes neither a pin nor an index, so index is the position among the pinned
    // streams, which is checked as the segment number when there is a track.
    if (s == m->restore_node) continue;
    // The borrow count is compared with its maximum because the increment below would wrap it to
    // 0, and the pin count with the size of the file's stream list.
    if (r->pinned_count == REPLAY_FILE_MAX_STREAMS || s->format != SNAPSHOT_FORMAT_CURRENT || s->data == nullptr ||
        s->used == 0 || s->used > limit || s->used > s->capacity || s->borrows == UINT32_MAX) {
      return ZARN_EILSEQ;
    }
    if (!with_track && s->content != SNAPSHOT_CONTENT_CAPTURE) return ZARN_ENOTSUP;
    if (with_track) {
      if (s->legacy_mark != 0) return ZARN_EILSEQ;
      int rc = state_snapshot_check_node(s, &m->track, index);
      if (rc != 0) return rc;
    }
    // The count and the entry in pinned change together, before the reference tables, which can
    // fail. Whatever happens next, replay_save_release finds this raised count and lowers it.
    ++s->borrows;
    r->pinned[r->pinned_count++] = s;
    ++index;
    const SnapshotStream* owner = table_owner(s);
    for (uint64_t i = 0; i < owner->scripts.count; ++i) {
      int rc = table_add(&r->scripts, &r->script_count, &r->script_capacity, REPLAY_SAVE_SCRIPT_FIRST,
                         owner->scripts.refs[i]);
      if (rc != 0) return rc;
    }
    for (uint64_t i = 0; i < owner->worlds.count; ++i) {
      int rc = table_add(&r->worlds, &r->world_count, &r->world_capacity, REPLAY_SAVE_WORLD_FIRST,
                         owner->worlds.refs[i]);
      if (rc != 0) return rc;
    }
  }
  return r->pinned_count == 0 ? ZARN_ENODATA : 0;
}

bool same_function(const ScriptPrototypeIdentity& a, const ScriptPrototypeIdentity& b) {
  return a.module_data_word == b.module_data_word && a.module_id == b.module_id && a.chunk_offset == b.chunk_offset;
}

// Step 11: each function as its identity and serialized chunk; functions of one identity
// share the first one's index as their root.
int write_scripts(ReplaySaveRecord* r, const ScriptModuleRegistry* registry, ReplayAreaWriter* w) {
  // At least one element is asked for, so a null result means a lack of memory even when there are
  // no scripts.
  ScriptPrototypeIdentity* ids =
      static_cast<ScriptPrototypeIdentity*>(calloc(r->script_count ? size_t(r->script_count) : 1, sizeof *ids));
  if (ids == nullptr) return ZARN_ENOMEM;
  int rc = 0;
  for (uint64_t i = 0; i < r->script_count && rc == 0; ++i) {
    uint8_t* blob = nullptr;
    uint64_t size = 0;
    rc = script_funcref_encode(r->scripts[i], nullptr, registry, &ids[i], &blob, &size);
    if (rc != 0) break;
    uint32_t root = uint32_t(i);
    // Three functions with the identities A, B, A get the roots 0, 1, 0: the third finds entry 0
    // first, and a function without an earlier match is its own root.
    for (uint64_t j = 0; j < i; ++j) {
      if (same_function(ids[j], ids[i])) {
        root = uint32_t(j);
        break;
      }
    }
    // The length goes into the file as a 32-bit word, so a larger blob is refused. Both branches
    // reach the free below.
    if (size < REPLAY_RESOURCE_MIN_LENGTH || size > UINT32_MAX) {
      rc = ZARN_EILSEQ;
    } else {
      const uint32_t words[6] = {ids[i].module_data_word, ids[i].module_id, ids[i].chunk_offset, ids[i].bindable,
                                 root, uint32_t(size)};
      rc = put_words(w, words, 6);
      if (rc == 0) rc = replay_chunk_write(w, blob, size);
    }
    free(blob);
  }
  free(ids);
  return rc;
}

// Two words, the kind and the length before compression, precede the chunk of a block.
int write_worlds(ReplaySaveRecord* r, ReplayAreaWriter* w) {
  for (uint64_t i = 0; i < r->world_count; ++i) {
    uint32_t kind = 0;
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    int rc = world_data_block_serialize(r->worlds[i], &kind, &data, &length);
    if (rc != 0) return rc;
    if (length > UINT32_MAX) return ZARN_EOVERFLOW;
    const uint32_t words[2] = {kind, uint32_t(length)};
    rc = put_words(w, words, 2);
    if (rc == 0) rc = replay_chunk_write(w, data, length);
    if (rc != 0) return rc;
  }
  return 0;
}

int write_streams(ReplaySaveRecord* r, bool with_track, ReplayAreaWriter* w) {
  for (uint32_t i = 0; i < r->pinned_count; ++i) {
    const SnapshotStream* s = r->pinned[i];
    // With a track the streams are tagged as states; without one, the legacy mark picks between
    // the two capture tags.
    const uint32_t tag = with_track ? REPLAY_TAG_STATE : s->legacy_mark ? REPLAY_TAG_CAPTURE_LEGACY : REPLAY_TAG_CAPTURE;
    const uint32_t head[9] = {tag,           s->used,       uint32_t(s->tick), s->aux, s->keyframe,
                              s->marks[0],   s->marks[1],   s->marks[2],       s->marks[3]};
    int rc = put_words(w, head, 9);
    // A view keeps its references in its parent's tables. The word written is the position in the
    // file-wide table: with file scripts A, B, an owner that lists B, A yields 1, 0.
    const SnapshotStream* owner = table_owner(s);
    uint32_t count = uint32_t(owner->scripts.count);
    if (rc == 0) rc = put_words(w, &count, 1);
    for (uint64_t k = 0; rc == 0 && k < owner->scripts.count; ++k) {
      const uint32_t at = table_index(r->scripts, r->script_count, owner->scripts.refs[k]);
      rc = put_words(w, &at, 1);
    }
    count = uint32_t(owner->worlds.count);
    if (rc == 0) rc = put_words(w, &count, 1);
    for (uint64_t k = 0; rc == 0 && k < owner->worlds.count; ++k) {
      const uint32_t at = table_index(r->worlds, r->world_count, owner->worlds.refs[k]);
      rc = put_words(w, &at, 1);
    }
    if (rc == 0) rc = replay_chunk_write(w, s->data, s->used);
    if (rc != 0) return rc;
  }
  return 0;
}

// Step 14: the riders' recorded inputs, as 8-byte entries.
int write_inputs(ReplayManager* m, const RaceSession* session, bool with_track, ReplayAreaWriter* w) {
  // Both lists are written even when a rider has no input stream, then with a count of 0. In a
  // track recording a list with entries is an error.
  for (uint32_t list = 0; list < 2; ++list) {
    InputRecordStream* stream = nullptr;
    int rc = replay_manager_input_record_get(m, session, list, &stream);
    if (rc != 0) return rc;
    const uint32_t count = stream != nullptr ? stream->count : 0;
    if ((with_track && count != 0) || count > REPLAY_INPUT_LIMIT || (count != 0 && stream->entries == nullptr)) {
      return ZARN_EILSEQ;
    }
    for (uint32_t k = 0; k < count; ++k) {
      // One entry with none of its repeat bits set refuses the save before a word of this list is
      // written.
      if ((stream->entries[k] & INPUT_STREAM_REPEAT_MAX) == 0) return ZARN_EILSEQ;
    }
    const uint32_t words[2] = {list, count};
    rc = put_words(w, words, 2);
    if (rc == 0) rc = replay_chunk_write(w, count ? stream->entries : nullptr, uint64_t(count) * REPLAY_INPUT_ENTRY);
    if (rc != 0) return rc;
  }
  return 0;
}

// Steps 8 to 17 over a gathered record: the finished file in *out.
int build(ReplayManager* m, GameplayContext* g, ReplaySaveRecord* r, bool with_track, uint8_t** out,
          uint64_t* out_size) {
  // The record owns the area from here on, so the error returns below leave it to
  // replay_save_release.
  r->area = static_cast<uint8_t*>(calloc(1, REPLAY_FILE_MAX_SIZE));
  if (r->area == nullptr) return ZARN_ENOMEM;
  const ReplayFileOps* ops = replay_file_ops();
  const uint8_t* record = nullptr;
  uint64_t record_length = 0;
  int error = 0;
  if (!ops->header_build(ops->context, g, &record, &record_length, &error)) return error != 0 ? error : ZARN_EIO;
  // The copy below takes exactly this many bytes, so a record of another length has to be refused
  // first.
  if (record == nullptr || record_length != REPLAY_FILE_HEADER_OFFSET) return ZARN_EILSEQ;
  memcpy(r->area, record, REPLAY_FILE_HEADER_OFFSET);

  const RaceSession* session = &g->session;
  ReplayFileHeader h = {};
  memcpy(h.magic, "ZARNRP01", 8);
  h.version = 3;
  // Gathering is over, so the counts put into the header are the numbers of entries the writers
  // below go through.
  h.stream_count = r->pinned_count;
  h.keyframe_interval = uint32_t(m->keyframe_interval);
  h.recording_full = m->recording.input_overflow;
  h.frames = uint32_t(m->frames);
  h.recorded_frames = uint32_t(m->recorded_frames);
  h.human_count = uint32_t(session->human_count);
  h.characters[0] = session->human_characters[0];
  h.characters[1] = session->human_characters[1];
  h.script_count = uint32_t(r->script_count);
  h.layout_a = 1;
  h.layout_b = 2;
  h.world_count = uint32_t(r->world_count);
  memcpy(r->area + REPLAY_FILE_HEADER_OFFSET, &h, sizeof h);

  ScriptPrototype** cache = nullptr;
  const ScriptModuleRegistry* registry = nullptr;
  // Without a live scope a function's bound flag is written as its prototype says.
  ops->script_scope(ops->context, g, &cache, &registry);
  // Positions count from the replay header, not from the start of the area: the first chunk goes
  // to REPLAY_FILE_HEADER_SIZE, directly behind the header copied above.
  ReplayAreaWriter w = {r->area + REPLAY_FILE_HEADER_OFFSET, REPLAY_FILE_MAX_AREA, REPLAY_FILE_HEADER_SIZE, 0};
  int rc = write_scripts(r, registry, &w);
  if (rc == 0) rc = write_worlds(r, &w);
  if (rc == 0) rc = write_streams(r, with_track, &w);
  if (rc == 0) rc = write_inputs(m, session, with_track, &w);
  uint64_t size = 0;
  if (rc == 0) rc = replay_file_finish(r->area, REPLAY_FILE_MAX_SIZE, w.pos, &size, 0);
  if (rc != 0) return rc;
  uint8_t* file = r->area;
  if (with_track) {
    // The header is read back from the finished area and matched with the track before wrapping.
    // The plain area is freed once the wrapped file exists, so a failure leaves the record with an
    // area it can still release.
    ReplayFileHeader finished = {};
    replay_file_header_get(r->area, &finished);
    rc = replay_header_check_track(&finished, &m->track);
    uint8_t* wrapped = nullptr;
    uint64_t wrapped_size = 0;
    if (rc == 0) rc = replay_file_wrap_track(r->area, size, &m->track, &wrapped, &wrapped_size);
    if (rc != 0) return rc;
    free(r->area);
    r->area = wrapped;
    file = wrapped;
    size = wrapped_size;
  }
  if (size > REPLAY_FILE_MIN_SIZE) {
    rc = replay_file_verify(file, size, nullptr);
    if (rc != 0) return rc;
  }
  // A shrink that fails leaves the block as it was, and the larger block is handed out. The record
  // must let go of the area here, or replay_save_release would free the file the caller receives.
  uint8_t* shrunk = static_cast<uint8_t*>(realloc(file, size_t(size)));
  if (shrunk != nullptr) file = shrunk;
  r->area = nullptr;
  *out = file;
  *out_size = size;
  return 0;
}

}  // namespace

const ReplayFileOps* replay_file_ops_unbuilt(void) { return &k_unbuilt; }

const ReplayFileOps* replay_file_ops_install(const ReplayFileOps* ops) {
  const ReplayFileOps* before = g_ops;
  g_ops = ops != nullptr ? ops : &k_unbuilt;
  return before;
}

const ReplayFileOps* replay_file_ops(void) { return g_ops; }

int replay_save(ReplayManager* m, GameplayContext* g, uint8_t** out, uint64_t* out_size) {
  // Cleared ahead of the checks, so *out is null after a failure and a caller may pass it to free.
  if (out != nullptr) *out = nullptr;
  if (out_size != nullptr) *out_size = 0;
  if (m == nullptr || m->initialised == 0 || g == nullptr || g->replay_manager != &m->state || out == nullptr ||
      out_size == nullptr) {
    return ZARN_EINVAL;
  }
  if (m->session != nullptr || m->track.building != 0 || m->track.read_pos != 0) return ZARN_EBUSY;
  const bool with_track = m->track.point_count != 0;
  // A track needs one capture for each segment and no restore node, because gather() checks a
  // capture against the segment at its own position in the list.
  if (with_track && (m->track.segment_count == 0 || m->track.segment_count != m->ring.captured.count ||
                     m->restore_node != nullptr)) {
    return ZARN_ENOTSUP;
  }
  if (m->save_record != nullptr) {
    // A record still on the manager either carries the error of a failed save, which is answered
    // again, or has no error yet, which answers busy.
    const int32_t latched = record_of(m)->result;
    return latched != 0 ? latched : ZARN_EBUSY;
  }
  const ReplayLoadState* loaded = static_cast<const ReplayLoadState*>(m->load_state);
  if (m->pending_capture != nullptr || m->pending_node != nullptr || m->error != 0 || m->saved_restore != nullptr ||
      m->node_restore != nullptr || (loaded != nullptr && loaded->failed) || g->replay_admitted != nullptr) {
    return ZARN_EBUSY;
  }
  if (g->session.human_count < 0 || g->session.human_count > 2) return ZARN_ERANGE;
  ReplaySaveRecord* r = static_cast<ReplaySaveRecord*>(calloc(1, sizeof(ReplaySaveRecord)));
  if (r == nullptr) return ZARN_ENOMEM;
  m->save_record = r;
  uint8_t* file = nullptr;
  uint64_t size = 0;
  int rc = gather(m, r, with_track);
  if (rc == 0) rc = build(m, g, r, with_track, &file, &size);
  if (rc != 0) {
    r->result = rc;
    return rc;
  }
  int32_t done = 0;
  // The pins go before the file is given out. build() has already detached the file from the
  // record, so a failed release means freeing it here.
  rc = replay_save_finish(m, &done);
  if (rc != 0 || !done) {
    free(file);
    return rc != 0 ? rc : ZARN_EBUSY;
  }
  *out = file;
  *out_size = size;
  return 0;
}

int replay_save_release(ReplayManager* m, StepResult* out) {
  if (out != nullptr) step_result_clear(out);
  if (m == nullptr) return ZARN_EINVAL;
  ReplaySaveRecord* r = record_of(m);
  if (r != nullptr) {
    if (out != nullptr) out->error = r->result;
    // The whole list is tested before the first count goes down. One stream without a borrow
    // therefore leaves the pins and the record untouched, and the call can be repeated.
    for (uint32_t i = 0; i < r->pinned_count; ++i) {
      if (r->pinned[i]->borrows == 0) return ZARN_EINVAL;
    }
    for (uint32_t i = 0; i < r->pinned_count; ++i) --r->pinned[i]->borrows;
    free(r->area);
    free(r->scripts);
    free(r->worlds);
    free(r);
    m->save_record = nullptr;
  }
  if (out != nullptr) out->done = 1;
  return 0;
}

int replay_save_finish(ReplayManager* m, int32_t* done) {
  if (done != nullptr) *done = 0;
  StepResult result = {};
  int rc = replay_save_release(m, &result);
  if (rc != 0) return rc;
  if (done != nullptr) *done = int32_t(result.done);
  // Even after a good release the answer can be an error: it is the one the save latched, or 0
  // after a save that worked.
  return result.error;
}

int replay_save_in_progress(const ReplayManager* m) {
  return m != nullptr && m->save_record != nullptr && record_of(m)->result == 0 ? 1 : 0;
}
