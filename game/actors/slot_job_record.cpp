// The slot job's replay record and its staged restore: read, commit, cancel.
#include <stdlib.h>
#include <string.h>

#include "game/actors/class_records.h"
#include "game/actors/controller.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/slot_job.h"
#include "game/actors/slot_job_internal.h"
#include "game/actors/spawn_target.h"
#include "game/actors/world_object.h"
#include "game/loop/race_session.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// The four byte-sized fields at the front come off first; what remains of the description is
// counted in 32-bit floats.
const uint32_t kDescriptionFloats = (WAVE_DESCRIPTION_SIZE - 4) / 4;
const uint32_t kNoHandle = 0xFFFFFFFFu;

// Encode and decode have to agree byte for byte: four single bytes, then the floats as
// little-endian bit patterns starting at offset 4, so float k sits at 4 + 4k.
void description_encode(const WaveDescription* d, uint8_t* p) {
  p[0] = d->attach_first;
  p[1] = d->attach_last;
  p[2] = d->first_row_pinned;
  p[3] = d->key_word;
  const float* f = d->speeds;  // the floats follow one another to the end of the record
  for (uint32_t k = 0; k < kDescriptionFloats; ++k) store_le32(p + 4 + 4 * k, x87_bits32(f[k]));
}

void description_decode(const uint8_t* p, WaveDescription* d) {
  d->attach_first = p[0];
  d->attach_last = p[1];
  d->first_row_pinned = p[2];
  d->key_word = p[3];
  float* f = d->speeds;
  for (uint32_t k = 0; k < kDescriptionFloats; ++k) f[k] = x87_from_bits32(load_le32(p + 4 + 4 * k));
}

int stream_write(void* stream, const void* bytes, uint32_t length) {
  const ControllerNeighbourOps* n = controller_neighbours();
  return n->stream_write(n->context, stream, bytes, length);
}
int stream_read(void* stream, void* bytes, uint32_t length) {
  const ControllerNeighbourOps* n = controller_neighbours();
  return n->stream_read(n->context, stream, bytes, length);
}

// Keeps the first lasting error and hands every code back unchanged. ZARN_EBUSY is not kept,
// because the caller may come back with the same staging, while a kept error is the answer to each
// later read or commit.
int latch(SlotJobStaging* s, int rc) {
  if (rc != ZARN_OK && rc != ZARN_EBUSY && !s->error) s->error = rc;
  return rc;
}

// Releases a staged slot's mesh and borrows; false while the renderer holds the mesh.
bool staged_release(WaveSlot* s) {
  // The mesh goes first: while the renderer holds it, the borrows and the grid stay as they were
  // and the whole release can be tried again.
  if (!slot_job_mesh_release(s)) return false;
  slot_job_borrows_return(s);
  free(s->grid);
  s->grid = nullptr;
  return true;
}

// Looks through all entries of the earlier slots and the entries before this one in its own slot.
// For slot 1, entry 2 that is the whole of slot 0 plus entries 0 and 1 of slot 1.
bool named_before(const SlotJobStaging* st, uint32_t slot, uint64_t entry, uint32_t handle) {
  for (uint32_t i = 0; i <= slot; ++i) {
    uint64_t end = i == slot ? entry : st->slots[i].object_count;
    for (uint64_t k = 0; k < end; ++k)
      if (st->slots[i].handles[k] == handle) return true;
  }
  return false;
}

// Every handle resolved in the course's tables and borrowed, then each slot's mesh from
// its first object. Tables of another world, or ones being rebuilt, would name other
// objects: 120, as for the records that resolve handles.
int resolve(SlotJobStaging* st) {
  if (!world_tables_restorable(st->tables)) return ZARN_ENODATA;
  for (uint32_t i = 0; i < WAVE_SLOTS; ++i) {
    WaveSlot* s = &st->slots[i];
    for (uint64_t k = 0; k < s->object_count; ++k) {
      uint32_t h = s->handles[k];
      // An object pointer is set only after its borrow succeeded, so it marks entries finished by
      // an earlier call. A commit repeated after ZARN_EBUSY therefore borrows nothing twice.
      // Entries saved without an object stay null.
      if (h == kNoHandle || s->objects[k]) continue;
      // One object may be listed once over all slots; a second mention refuses the record.
      if (named_before(st, i, k, h)) return ZARN_ENOTSUP;
      WorldObject* o = world_handle_object(st->tables, h, nullptr);
      if (!o) return ZARN_ENODATA;
      if (!world_object_borrow(o)) return ZARN_EBUSY;
      s->objects[k] = o;
    }
  }
  // Meshes wait until every handle is resolved. Slots that already have a mesh or a grid are
  // passed over when a commit is repeated, and a slot with no resolved object gets none.
  for (WaveSlot& s : st->slots) {
    if (s.mesh || s.grid) continue;
    for (uint64_t k = 0; k < s.object_count; ++k)
      if (s.objects[k]) {
        int rc = slot_job_mesh_build(st->job, &s, s.objects[k]);
        if (rc != ZARN_OK) return rc;
        break;
      }
  }
  return ZARN_OK;
}

// Frees the staging block alone, so its meshes, borrows and grids must have moved to the live
// slots or been released before. It also lifts the restoring mark that makes slot_job_save answer
// ZARN_EBUSY.
void staging_end(SlotJobStaging** slot) {
  SlotJobStaging* st = *slot;
  st->job->restoring = 0;
  if (st->job->members) --st->job->members;
  free(st);
  *slot = nullptr;
}

}  // namespace

int slot_job_save(SlotJob* job, void* stream) {
  if (!job || !stream) return ZARN_EINVAL;
  uint32_t state_only = 0;
  int rc = actor_record_stream_check(stream, &state_only);
  if (rc != ZARN_OK) return rc;
  if (!job->context || !job->context->initialised || !job->module || !job->draw_record || !*job->draw_record)
    return ZARN_EINVAL;
  if (job->closing || slot_job_pending(job) || job->restoring) return ZARN_EBUSY;
  // The counts of all slots are checked in a pass of their own, so a slot out of range fails
  // before the first byte reaches the stream.
  for (const WaveSlot& s : job->slots)
    if (s.object_count > WAVE_SLOT_OBJECTS) return ZARN_ERANGE;
  for (const WaveSlot& s : job->slots) {
    // Zeroed first, so bytes of the head that no field fills are the same in every record.
    uint8_t head[WAVE_SLOT_RECORD_SIZE] = {};
    description_encode(&s.description, head);
    store_le32(head + 88, s.world_id);
    head[92] = (uint8_t)s.object_count;
    rc = stream_write(stream, head, sizeof head);
    if (rc != ZARN_OK) return rc;
    uint8_t handles[4 * WAVE_SLOT_OBJECTS];
    // A missing object keeps its place in the list as kNoHandle. The list follows the head
    // directly and varies in length: three objects give 12 bytes, an empty slot none.
    for (uint64_t k = 0; k < s.object_count; ++k) store_le32(handles + 4 * k, s.objects[k] ? s.handles[k] : kNoHandle);
    if (s.object_count) rc = stream_write(stream, handles, (uint32_t)(4 * s.object_count));
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

// The first call, with *staging null, checks the job and creates the staging; further calls pass
// the same staging and may leave job null. *out becomes 1 once all slots are read. The live slots
// are not changed here, only the staged copies.
int slot_job_restore_read(SlotJobStaging** staging, SlotJob* job, const ActorSpawnContext* tables, void* stream,
                          int* out) {
  if (out) *out = 0;
  if (!staging || !stream || !out) return ZARN_EINVAL;
  SlotJobStaging* st = *staging;
  if (!st) {
    if (!job || !tables || !job->context || job->context->slot_job != job || !slot_job_usable(job)) return ZARN_EINVAL;
    if (job->closing || slot_job_pending(job) || job->restoring || job->members) return ZARN_EBUSY;
    uint32_t state_only = 0;
    int rc = actor_record_stream_check(stream, &state_only);
    if (rc != ZARN_OK) return rc;
    st = (SlotJobStaging*)calloc(1, sizeof *st);
    if (!st) return ZARN_ENOMEM;
    st->job = job;
    st->tables = tables;
    for (WaveSlot& s : st->slots) s.world_id = WAVE_WORLD_NONE;
    // From here until staging_end, a save or a second restore of this job answers ZARN_EBUSY.
    job->members = 1;
    job->restoring = 1;
    *staging = st;
  } else if (job && job != st->job) {
    return ZARN_EINVAL;
  }
  if (st->error) return st->error;
  for (; st->read_slot < WAVE_SLOTS; ++st->read_slot) {
    WaveSlot* s = &st->slots[st->read_slot];
    uint8_t head[WAVE_SLOT_RECORD_SIZE];
    int rc = stream_read(stream, head, sizeof head);
    if (rc != ZARN_OK) return latch(st, rc);
    uint32_t count = head[92];
    // Has to come before the handle loop, where count is the bound for writing into the fixed
    // handles array.
    if (count > WAVE_SLOT_OBJECTS) return latch(st, ZARN_ERANGE);
    description_decode(head, &s->description);
    s->world_id = load_le32(head + 88);
    // The parity is not part of the record; it is carried over from the live slot that this one
    // will replace.
    s->parity = st->job->slots[st->read_slot].parity;
    for (uint32_t k = 0; k < count; ++k) {
      uint8_t word[4];
      rc = stream_read(stream, word, 4);
      if (rc != ZARN_OK) return latch(st, rc);
      s->handles[k] = load_le32(word);
    }
    // Set only after all handles have arrived, so a slot whose reading failed still counts as
    // empty when it is cancelled.
    s->object_count = count;
    // Phases are not recorded either. They are drawn anew, and only for slots that have objects.
    if (count) slot_job_phases_new(st->job, s);
  }
  *out = 1;
  return ZARN_OK;
}

int slot_job_restore_commit(SlotJobStaging** staging, int* out) {
  if (out) *out = 0;
  if (!staging || !*staging || !out) return ZARN_EINVAL;
  SlotJobStaging* st = *staging;
  if (st->error) return st->error;
  if (st->read_slot < WAVE_SLOTS) return ZARN_EINVAL;
  // No live slot is touched before the whole record has resolved. The flag spares a repeated
  // commit this work.
  if (!st->resolved) {
    int rc = resolve(st);
    if (rc != ZARN_OK) return latch(st, rc);
    st->resolved = 1;
  }
  SlotJob* job = st->job;
  // commit_slot advances only after a complete exchange, so a commit stopped by a held mesh goes
  // on with that same slot next time.
  for (; st->commit_slot < WAVE_SLOTS; ++st->commit_slot) {
    WaveSlot* live = &job->slots[st->commit_slot];
    WaveSlot* staged = &st->slots[st->commit_slot];
    if (!slot_job_mesh_release(live)) return ZARN_EBUSY;
    slot_job_borrows_return(live);
    free(live->grid);
    *live = *staged;
    live->active = live->object_count ? 1u : 0u;
    // The copy above moved ownership of mesh, borrows and grid to the live slot. Zeroing the
    // staged one keeps them from having two owners.
    memset((void*)staged, 0, sizeof *staged);
  }
  staging_end(staging);
  *out = 1;
  return ZARN_OK;
}

// Slots already committed cannot get their former contents back, so they are emptied; the others
// lose only their staged copy and stay live as they were. After ZARN_EBUSY the staging remains,
// and the next call starts again at slot 0, passing over slots it has already released. The
// latched error is reported in result, while the call itself returns ZARN_OK.
int slot_job_restore_cancel(SlotJobStaging** staging, StepResult* result) {
  if (result) *result = {};
  if (!staging || !*staging || !result) return ZARN_EINVAL;
  SlotJobStaging* st = *staging;
  for (uint32_t i = 0; i < WAVE_SLOTS; ++i) {
    if (i < st->commit_slot) {
      WaveSlot* live = &st->job->slots[i];
      if (!slot_job_mesh_release(live)) return ZARN_EBUSY;
      slot_job_borrows_return(live);
      slot_job_slot_reset(live);
    } else if (!staged_release(&st->slots[i])) {
      return ZARN_EBUSY;
    }
  }
  result->done = 1;
  result->error = st->error;
  result->clean = 1;
  staging_end(staging);
  return ZARN_OK;
}

int slot_job_restore_error(const SlotJobStaging* staging) { return staging ? staging->error : ZARN_EINVAL; }
