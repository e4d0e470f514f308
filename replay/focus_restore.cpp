// The focus record and its object set restored from a module snapshot's focus stage.
#include "replay/focus_restore.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/controller.h"
#include "game/actors/world_object.h"
#include "game/loop/gameplay_snapshot_words.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/module_snapshot.h"
#include "replay/snapshot_stream.h"

namespace {

// Keeps the first failure, so later steps return it at once instead of reading on from a
// half-consumed stream. ZARN_EBUSY passes through unlatched because the same call may be retried.
int latch(FocusRestore* r, int rc) {
  if (rc && rc != ZARN_EBUSY && !r->latched) r->latched = rc;
  return rc;
}

void arrays_free(FocusRestore* r) {
  free(r->objects);
  free(r->handles);
  free(r->saved);
  r->objects = nullptr;
  r->handles = nullptr;
  r->saved = nullptr;
}

int header(FocusRestore* r) {
  FocusRecord* f = r->record;
  SnapshotStream* s = r->stream;
  uint8_t word[4];
  int rc = snapshot_stream_read(s, word, 4);
  if (rc != 0) return rc;
  const int32_t index = (int32_t)load_le32(word);
  // One bit per entry: a count of 3 gives 7. The caller has already limited the count to
  // FOCUS_ENTRIES_MAX, so the byte can hold the mask.
  const uint8_t full = (uint8_t)((1u << f->count) - 1u);
  uint8_t mask = full, mode = 1;
  if (s->content == SNAPSHOT_CONTENT_MODULE) {
    uint8_t h[MODULE_FOCUS_MODULE_HEADER];
    rc = snapshot_stream_read(s, h, sizeof h);
    if (rc != 0) return rc;
    // The saved count must match the live record, no bit may name an entry beyond it, and a
    // non-negative index is accepted only when the mask is full.
    if (h[0] != f->count || (h[1] & (uint8_t)~full) || (index >= 0 && h[1] != full)) return ZARN_EILSEQ;
    mask = h[1];
    mode = h[2];
  }
  for (uint32_t i = 0; i < f->count; ++i)
    if (!f->entries[i].object) return ZARN_ENODATA;
  uint8_t data[FOCUS_ENTRIES_MAX][FOCUS_DATA_BYTES] = {};
  for (uint32_t i = 0; i < f->count; ++i) {
    // An entry outside the mask has no bytes in the stream; reading for it would shift everything
    // that follows.
    if (!(mask & (1u << i))) continue;
    rc = snapshot_stream_read(s, data[i], FOCUS_DATA_BYTES);
    if (rc != 0) return rc;
  }
  rc = snapshot_stream_read(s, word, 4);
  if (rc != 0) return rc;
  const uint32_t n = load_le32(word);
  if (n > FOCUS_OBJECTS_MAX) return ZARN_ERANGE;
  // With no objects the arrays stay null. calloc of zero elements may itself return null, which
  // would look like a lack of memory.
  if (n) {
    r->objects = static_cast<WorldObject**>(calloc(n, sizeof *r->objects));
    r->handles = static_cast<uint32_t*>(calloc(n, sizeof *r->handles));
    r->saved = static_cast<uint32_t*>(calloc(n, sizeof *r->saved));
    if (!r->objects || !r->handles || !r->saved) {
      arrays_free(r);
      return ZARN_ENOMEM;
    }
  }
  // The entries change only once the whole header has been read.
  for (uint32_t i = 0; i < f->count; ++i) {
    f->entries[i].valid = (mask >> i) & 1u;
    if (f->entries[i].valid) memcpy(f->entries[i].data, data[i], FOCUS_DATA_BYTES);
  }
  f->mode = mode;
  r->index = index;
  r->count = n;
  r->header_read = 1;
  return 0;
}

}  // namespace

void focus_object_set_release(FocusObjectSet* set) {
  if (!set) return;
  for (uint32_t i = 0; set->objects && i < set->count; ++i) world_object_return(set->objects[i]);
  if (set->owned) {
    free(set->objects);
    free(set->handles);
  }
  set->objects = nullptr;
  set->handles = nullptr;
  set->count = 0;
  set->owned = 0;
}

int focus_record_restore_step(FocusRestore* r, FocusRecord* f, FocusObjectSet* set, const ActorSpawnContext* tables,
                              SnapshotStream* s, int* done) {
  if (done) *done = 0;
  if (!r || !f || !set || !tables || !s || !done || set->record != f || !tables->tables ||
      s->format != SNAPSHOT_FORMAT_CURRENT)
    return ZARN_EINVAL;
  if (r->started && (r->record != f || r->set != set || r->tables != tables || r->stream != s)) return ZARN_EBUSY;
  if (r->latched) return r->latched;
  if (!r->started) {
    if (f->busy || set->busy) return ZARN_EBUSY;
    if (f->count > FOCUS_ENTRIES_MAX || f->object_count > FOCUS_OBJECTS_MAX || set->count < f->object_count)
      return ZARN_ENODATA;
    f->busy = 1;
    *r = FocusRestore{};
    r->record = f;
    r->set = set;
    r->tables = tables;
    r->stream = s;
    r->started = 1;
  }
  if (!r->header_read) {
    int rc = header(r);
    if (rc != 0) return latch(r, rc);
  }
  // taken survives between calls, so a resumed step goes on with the first object not yet
  // borrowed.
  for (; r->taken < r->count; ++r->taken) {
    uint8_t word[4];
    int rc = snapshot_stream_read(s, word, 4);
    if (rc != 0) return latch(r, rc);
    const uint32_t handle = load_le32(word);
    WorldObject* o = world_handle_object(tables, handle, nullptr);
    if (!o) return latch(r, ZARN_ENODATA);
    if (!world_object_borrow(o)) {
      s->read_pos -= 4;  // the handle is read again on the next call
      return ZARN_EBUSY;
    }
    r->objects[r->taken] = o;
    r->handles[r->taken] = handle;
    r->saved[r->taken] = o->lit.state;
    // Replaces just the two mask bits: a state of 0x2A5 becomes 0x1A5. The old word is saved
    // beforehand for focus_record_restore_cancel.
    world_object_state_set(o, (o->lit.state & ~FOCUS_STATE_MASK) | FOCUS_STATE_HELD);
  }
  // Reached only once each new object is borrowed. The release also clears owned and count, so it
  // must come before the new arrays are installed.
  focus_object_set_release(set);
  set->objects = r->objects;
  set->handles = r->handles;
  set->count = r->count;
  set->owned = 1;
  // The set now owns objects and handles, while saved served the undo alone. Resetting the restore
  // below drops its pointers, so a later cancel cannot free the set's arrays.
  free(r->saved);
  f->object_count = r->count;
  f->index = r->index;
  f->busy = 0;
  *r = FocusRestore{};
  *done = 1;
  return 0;
}

int focus_record_restore_cancel(FocusRestore* r) {
  if (!r) return ZARN_EINVAL;
  const int latched = r->latched;
  // Undoing last first matters if one object was taken twice: its second saved state is already
  // the held one, and the first, put back last, is the original.
  for (uint32_t i = r->taken; i-- > 0;) {
    WorldObject* o = r->objects[i];
    world_object_state_set(o, (o->lit.state & ~FOCUS_STATE_MASK) | (r->saved[i] & FOCUS_STATE_MASK));
    world_object_return(o);
  }
  arrays_free(r);
  if (r->record) r->record->busy = 0;
  *r = FocusRestore{};
  return latched;
}
