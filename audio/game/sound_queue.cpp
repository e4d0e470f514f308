// The ring of recently started sounds. Records are five whole cells; an eviction whose stop
// cannot finish at once keeps the evicted record's last three cells at the head and the
// pushed record aside until its completion, and every operation answers the latched code
// meanwhile, so nobody walks a half record.
#include "audio/game/sound_queue.h"

#include <stdlib.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_engine.h"
#include "audio/game/sound_system.h"
#include "game/actors/world_object.h"
#include "host/common/status.h"

namespace {

// Truncates to the low 32 bits and reads them as signed, which undoes value_cell: -1 is stored as
// 0xFFFFFFFF and comes back as -1.
int32_t low(const SoundRingCell& c) { return static_cast<int32_t>(static_cast<uint32_t>(c.value)); }

// Object and holder stay null, so drop_cell on such a cell only clears it.
SoundRingCell value_cell(int32_t v) {
  SoundRingCell c = {};
  c.value = static_cast<uint32_t>(v);
  return c;
}

// Has to pass before any of the index helpers below runs, since they all take a modulo by
// capacity.
bool ring_ready(const SoundCommandRing* r) { return r->items && r->capacity >= SOUND_RING_RECORD_CELLS; }

// Capacity is added before head is taken off so the unsigned difference cannot wrap. With capacity
// 11, head 8 and tail 2 this is (2 + 11 - 8) % 11 = 5 cells, one record.
uint32_t used_cells(const SoundCommandRing* r) { return (r->tail + r->capacity - r->head) % r->capacity; }

// One cell stays unused so that head == tail can only mean empty. A ring of 11 cells therefore
// holds two records.
uint32_t free_cells(const SoundCommandRing* r) { return r->capacity - 1 - used_cells(r); }

// The offset counts from the oldest cell and may run past the end of the array: with capacity 11
// and head 8, offset 4 is cell 1.
SoundRingCell* at(SoundCommandRing* r, uint32_t offset) { return &r->items[(r->head + offset) % r->capacity]; }

// Drops the cell's reference: the holder's count, else the world object's.
void drop_cell(SoundRingCell* c) {
  if (c->object) {
    if (c->holder) {
      // A count already at 0 is left alone, so the release callback runs only on the step from 1
      // to 0.
      if (c->holder->count > 0 && --c->holder->count == 0 && c->holder->release) c->holder->release(c->holder->user);
    } else {
      world_object_release(static_cast<WorldObject*>(c->object));
    }
  }
  *c = {};
}

// Moves the cell out without touching its reference: the caller must drop or append the copy, or
// the reference leaks. There is no check for an empty ring, so callers count the cells first.
SoundRingCell pop(SoundCommandRing* r) {
  SoundRingCell c = r->items[r->head];
  r->items[r->head] = {};
  r->head = (r->head + 1) % r->capacity;
  return c;
}

// Takes over the cell's reference without counting it again. Free space is not checked; a caller
// has to have popped or measured enough cells beforehand.
void append(SoundCommandRing* r, const SoundRingCell& c) {
  r->items[r->tail] = c;
  r->tail = (r->tail + 1) % r->capacity;
}

// The cells after the first are voice, deadline, stop and key, in that order. Readers use the
// fixed offsets 1 to 4, so the order must not change.
void append_record(SoundCommandRing* r, const SoundRingCell& first, const int64_t values[4]) {
  append(r, first);
  for (uint32_t i = 0; i < SOUND_RING_RECORD_CELLS - 1; ++i) append(r, value_cell(static_cast<int32_t>(values[i])));
}

// Only the first cell of a record may hold an object; a ring whose used cells are no whole
// number of records is broken too.
bool record_corrupt(SoundCommandRing* r, uint32_t offset) {
  for (uint32_t i = 1; i < SOUND_RING_RECORD_CELLS; ++i)
    if (at(r, offset + i)->object) return true;
  return false;
}

// The latch makes later searches, pushes and passes refuse the ring. In this file it is reset by
// sound_queue_release, or by sound_queue_finish_pending when an eviction is waiting.
int corrupt(SoundCommandRing* r) {
  r->latched_error = ZARN_ENOTSUP;
  return ZARN_ENOTSUP;
}

// The latched error, or every record checked whole before any is rewritten, so a corrupt
// record leaves the ring as it was.
int check_records(SoundCommandRing* r) {
  if (r->latched_error) return r->latched_error;
  uint32_t used = used_cells(r);
  if (used % SOUND_RING_RECORD_CELLS) return corrupt(r);
  for (uint32_t off = 0; off < used; off += SOUND_RING_RECORD_CELLS)
    if (record_corrupt(r, off)) return corrupt(r);
  return ZARN_OK;
}

// A voice counts as live while an instance slot with its id can still be found.
int voice_live(SoundSystem* s, int32_t voice, int32_t* out) {
  SoundSlot* slot = nullptr;
  int rc = sound_slot_find(&s->host, SOUND_SLOT_INSTANCE, voice, &slot);
  *out = slot != nullptr;
  return rc;
}

// Walks from the oldest record and leaves *out alone when nothing matches, relying on find_checked
// to have set it to 0. It checks just the cells it is about to read as numbers, not whole records
// as check_records does.
int find(SoundSystem* s, bool by_object, int32_t kind, const void* object, int32_t key, int32_t* out) {
  SoundCommandRing* r = &s->command_ring;
  uint32_t used = used_cells(r);
  if (used % SOUND_RING_RECORD_CELLS) return corrupt(r);
  for (uint32_t off = 0; off < used; off += SOUND_RING_RECORD_CELLS) {
    const SoundRingCell* c0 = at(r, off);
    // The null test matters for kind 0: object records carry the marker kind in the same cell and
    // would otherwise answer a search for the marker.
    bool match = by_object ? c0->object == object : (!c0->object && low(*c0) == kind);
    if (!match) continue;
    if (at(r, off + 4)->object) return corrupt(r);
    if (low(*at(r, off + 4)) != key) continue;
    if (at(r, off + 1)->object) return corrupt(r);
    int32_t voice = low(*at(r, off + 1));
    // Voice 0 has no slot to look up, so the record itself is the answer until it is expired or
    // cancelled.
    if (voice == 0) {
      *out = 1;
      return ZARN_OK;
    }
    int32_t live = 0;
    int rc = voice_live(s, voice, &live);
    if (rc != 0) return rc;
    // A dead voice does not end the search. If two records share kind and key and the older voice
    // has ended, the newer one is still tested.
    if (live) {
      *out = 1;
      return ZARN_OK;
    }
  }
  return ZARN_OK;
}

int find_checked(SoundSystem* s, bool by_object, int32_t kind, const void* object, int32_t key, int32_t* out) {
  // Cleared before the checks, so a failing call leaves 0 and not an old answer.
  if (out) *out = 0;
  if (!s || !out || !ring_ready(&s->command_ring)) return ZARN_EINVAL;
  if (by_object && !object) return ZARN_EINVAL;
  if (s->command_ring.latched_error) return s->command_ring.latched_error;
  return find(s, by_object, kind, object, key, out);
}

// A voice of 0 or less has nothing to stop and counts as done. Otherwise done is reported even
// beside an error, and callers look at both.
int stop_voice(SoundSystem* s, int32_t voice, int32_t* out_done) {
  SoundStopStatus st = {};
  *out_done = 1;
  if (voice <= 0) return ZARN_OK;
  int rc = sound_slot_stop_by_id(&s->host, SOUND_SLOT_INSTANCE, voice, 0.0f, &st);
  *out_done = st.finished;
  return rc;
}

// Takes over the reference in first: it ends up in the ring, in the waiting eviction, or dropped.
// An error from the eviction branch does not refuse the record; sound_queue_finish_pending appends
// it later, so the caller must not push it again.
int push(SoundSystem* s, SoundRingCell first, int32_t voice, int32_t deadline, int32_t stop, int32_t key) {
  if (!s || !ring_ready(&s->command_ring)) {
    drop_cell(&first);
    return ZARN_EINVAL;
  }
  SoundCommandRing* r = &s->command_ring;
  if (r->latched_error) {
    drop_cell(&first);
    return r->latched_error;
  }
  const int64_t values[4] = {voice, deadline, stop, key};
  // Example: capacity 11 with two records has 10 used and 0 free cells, so the oldest five must go
  // first.
  if (free_cells(r) < SOUND_RING_RECORD_CELLS) {
    // The voice cell is about to be read as a number, so it is checked while the ring is still
    // untouched.
    if (used_cells(r) < SOUND_RING_RECORD_CELLS || at(r, 1)->object) {
      drop_cell(&first);
      return corrupt(r);
    }
    // The old record's object reference goes now, even when its voice needs longer to stop.
    SoundRingCell old = pop(r);
    drop_cell(&old);
    SoundRingCell old_voice = pop(r);
    int32_t evicted = low(old_voice);
    int32_t done = 0;
    int rc = stop_voice(s, evicted, &done);
    // Here two of the five cells are gone and three remain at the head, which is the number
    // sound_queue_finish_pending pops.
    if (rc != 0 || !done) {
      SoundRingEviction* e = &r->eviction;
      *e = {};
      e->pending = 1;
      // An error with the voice already finished keeps 1 here, so the completion does not stop it
      // a second time.
      e->stop_done = static_cast<uint32_t>(done);
      e->first_error = rc != 0 ? rc : ZARN_EBUSY;
      e->voice = evicted;
      // The reference now belongs to the eviction; sound_queue_release drops it if the completion
      // never comes.
      e->pushed_first = first;
      for (uint32_t i = 0; i < 4; ++i) e->pushed_values[i] = values[i];
      r->latched_error = e->first_error;
      return e->first_error;
    }
    for (uint32_t i = 0; i < 3; ++i) {
      SoundRingCell c = pop(r);
      drop_cell(&c);
    }
  }
  append_record(r, first, values);
  return ZARN_OK;
}

}  // namespace

int sound_queue_find(SoundSystem* s, int32_t kind, int32_t key, int32_t* out) {
  return find_checked(s, false, kind, nullptr, key, out);
}

int sound_queue_find_object(SoundSystem* s, const void* object, int32_t key, int32_t* out) {
  return find_checked(s, true, 0, object, key, out);
}

int sound_queue_push(SoundSystem* s, int32_t kind, int32_t voice, int32_t deadline, int32_t stop, int32_t key) {
  return push(s, value_cell(kind), voice, deadline, stop, key);
}

int sound_queue_push_object(SoundSystem* s, void* object, SoundRefHolder* holder, int32_t voice, int32_t deadline,
                            int32_t stop, int32_t key) {
  if (!s || !object) return ZARN_EINVAL;
  if (holder) {
    // A count of 0 has already been released, and a count of -1 would step to 0 when raised.
    if (holder->count == 0 || holder->count == -1) return ZARN_EBUSY;
    ++holder->count;
  } else if (!world_object_retain(static_cast<WorldObject*>(object))) {
    return ZARN_EBUSY;
  }
  // Retaining came first because push drops this reference on its failing paths.
  SoundRingCell first = value_cell(SOUND_RING_KIND_MARKER);
  first.object = object;
  first.holder = holder;
  return push(s, first, voice, deadline, stop, key);
}

int sound_queue_pending(const SoundSystem* s) { return s && s->command_ring.eviction.pending ? 1 : 0; }

// May be called again until out->done is 1. Progress is kept in the eviction, so a retry resumes
// at the step that did not finish. The result can be an error with done set, so callers must look
// at done.
int sound_queue_finish_pending(SoundSystem* s, SoundQueueCompletion* out) {
  if (out) *out = {};
  if (!s || !out || !ring_ready(&s->command_ring) || !s->services || !s->services->context) return ZARN_EINVAL;
  if (!sound_services_on_owner(s->services)) return ZARN_EPERM;
  SoundCommandRing* r = &s->command_ring;
  SoundRingEviction* e = &r->eviction;
  if (!e->pending) {
    out->done = 1;
    return ZARN_OK;
  }
  if (!e->slot_error_taken) {
    int32_t latched = 0;
    int rc = sound_slot_take_error(&s->host, SOUND_SLOT_INSTANCE, e->voice, &latched);
    if (rc != 0) {
      out->first_error = e->first_error;
      out->second_error = e->second_error;
      return rc;
    }
    e->slot_error_taken = 1;
    if (latched && !e->first_error) e->first_error = latched;
  }
  if (!e->stop_done) {
    int32_t done = 0;
    int rc = stop_voice(s, e->voice, &done);
    // Keeps the first failure over all tries; a later one does not replace it.
    if (rc != 0 && !e->second_error) e->second_error = rc;
    e->stop_done = static_cast<uint32_t>(done);
    if (!done) {
      out->first_error = e->first_error;
      out->second_error = e->second_error;
      return rc != 0 ? rc : ZARN_EBUSY;
    }
  }
  for (uint32_t i = 0; i < 3; ++i) {
    SoundRingCell c = pop(r);
    drop_cell(&c);
  }
  // The pushed reference moves into the ring, so the eviction is cleared below without dropping
  // it.
  append_record(r, e->pushed_first, e->pushed_values);
  out->done = 1;
  out->first_error = e->first_error;
  out->second_error = e->second_error;
  *e = {};
  r->latched_error = 0;
  return out->second_error;
}

// Pops records at the head and appends the kept ones at the tail. Taking the count beforehand
// means a full pass visits each record once and leaves the kept ones in order.
int sound_queue_expire(SoundSystem* s) {
  if (!s || !ring_ready(&s->command_ring) || !s->host_owner.engine) return ZARN_EINVAL;
  SoundCommandRing* r = &s->command_ring;
  if (r->latched_error) return r->latched_error;
  SoundEngine* engine = s->host_owner.engine;
  int rc = sound_engine_lock(engine);
  if (rc != 0) return rc;
  uint32_t used = used_cells(r);
  int32_t now = static_cast<int32_t>(s->host.timers.tick_count);
  if (used % SOUND_RING_RECORD_CELLS) rc = corrupt(r);
  for (uint32_t n = used / SOUND_RING_RECORD_CELLS; rc == 0 && n > 0; --n) {
    // Checked before the pops, so a corrupt record stays in the ring.
    if (record_corrupt(r, 0)) {
      rc = corrupt(r);
      break;
    }
    SoundRingCell rec[SOUND_RING_RECORD_CELLS];
    for (SoundRingCell& c : rec) c = pop(r);
    int32_t voice = low(rec[1]);
    // Voice 0 stays until its deadline, while a negative voice is dropped on this pass.
    bool keep = voice == 0;
    if (voice > 0) {
      int32_t live = 0;
      rc = voice_live(s, voice, &live);
      keep = rc == 0 && live;
    }
    int32_t deadline = low(rec[2]);
    // With a deadline of 500 the record is kept at tick 499 and dropped at 500.
    if (keep && (deadline == SOUND_RING_NO_DEADLINE || now < deadline)) {
      for (const SoundRingCell& c : rec) append(r, c);
      continue;
    }
    // Reached with keep set only when the deadline has passed, so a voice that ended by itself is
    // not stopped again.
    if (keep && low(rec[3]) != 0) {
      int32_t done = 0;
      rc = stop_voice(s, voice, &done);
    }
    for (SoundRingCell& c : rec) drop_cell(&c);
  }
  // Runs on the error paths too; an error from the pass wins over one from the unlock.
  int unlocked = sound_engine_unlock(engine);
  return rc != 0 ? rc : unlocked;
}

int sound_queue_set_deadline(SoundSystem* s, int32_t kind, int32_t deadline, int32_t key) {
  if (!s || !ring_ready(&s->command_ring)) return ZARN_EINVAL;
  SoundCommandRing* r = &s->command_ring;
  int rc = check_records(r);
  if (rc != 0) return rc;
  // Five cells are popped before five are appended, so there is room even in a full ring. Records
  // A, B, C come round as A, B, C, with the matching ones changed.
  for (uint32_t n = used_cells(r) / SOUND_RING_RECORD_CELLS; n > 0; --n) {
    SoundRingCell rec[SOUND_RING_RECORD_CELLS];
    for (SoundRingCell& c : rec) c = pop(r);
    if (!rec[0].object && low(rec[0]) == kind && low(rec[4]) == key) rec[2] = value_cell(deadline);
    for (const SoundRingCell& c : rec) append(r, c);
  }
  return ZARN_OK;
}

// Forgets the records without stopping their voices.
int sound_queue_cancel(SoundSystem* s, int32_t kind, int32_t key) {
  if (!s || !ring_ready(&s->command_ring)) return ZARN_EINVAL;
  SoundCommandRing* r = &s->command_ring;
  int rc = check_records(r);
  if (rc != 0) return rc;
  for (uint32_t n = used_cells(r) / SOUND_RING_RECORD_CELLS; n > 0; --n) {
    SoundRingCell rec[SOUND_RING_RECORD_CELLS];
    for (SoundRingCell& c : rec) c = pop(r);
    if (!rec[0].object && low(rec[0]) == kind && low(rec[4]) == key) {
      for (SoundRingCell& c : rec) drop_cell(&c);
      continue;
    }
    for (const SoundRingCell& c : rec) append(r, c);
  }
  return ZARN_OK;
}

namespace {

// The leader and marker kinds fall through to false, so a flush keeps them.
bool rider_record(const SoundRingCell& first) {
  if (first.object) return false;
  const int32_t kind = low(first);
  return kind == SOUND_RING_KIND_GRUNT || kind == SOUND_RING_KIND_STRIKE || kind == SOUND_RING_KIND_PHYSICS ||
         kind == SOUND_RING_KIND_BUMP;
}

}  // namespace

int sound_queue_flush_riders(SoundSystem* s) {
  if (!s || !ring_ready(&s->command_ring)) return ZARN_EINVAL;
  SoundCommandRing* r = &s->command_ring;
  int evicted = 0;
  // Must come before check_records, which would otherwise answer the code latched by the eviction.
  if (r->eviction.pending) {
    SoundQueueCompletion done = {};
    int rc = sound_queue_finish_pending(s, &done);
    if (!done.done) return rc != 0 ? rc : ZARN_EBUSY;
    // This error is returned after the flush has been carried out, so a nonzero result can still
    // mean the rider records are gone.
    evicted = done.first_error != 0 ? done.first_error : done.second_error;
  }
  int rc = check_records(r);
  if (rc != 0) return rc;
  for (uint32_t n = used_cells(r) / SOUND_RING_RECORD_CELLS; n > 0; --n) {
    SoundRingCell rec[SOUND_RING_RECORD_CELLS];
    for (SoundRingCell& c : rec) c = pop(r);
    if (rider_record(rec[0])) {
      for (SoundRingCell& c : rec) drop_cell(&c);
      continue;
    }
    for (const SoundRingCell& c : rec) append(r, c);
  }
  return evicted;
}

uint32_t sound_queue_rider_count(const SoundSystem* s) {
  if (!s || !ring_ready(&s->command_ring)) return 0;
  const SoundCommandRing* r = &s->command_ring;
  const uint32_t used = used_cells(r);
  // While an eviction waits, three cells of the old record remain: two records in a ring of 11
  // leave 8 cells, and the answer is 0. Nothing is latched here.
  if (used % SOUND_RING_RECORD_CELLS) return 0;
  uint32_t n = 0;
  for (uint32_t off = 0; off < used; off += SOUND_RING_RECORD_CELLS)
    if (rider_record(r->items[(r->head + off) % r->capacity])) ++n;
  return n;
}

// Goes cell by cell and not by record, so a corrupt ring or a half evicted record is emptied too.
// Voices are not stopped. The cleared ring fails ring_ready, so later calls are refused.
void sound_queue_release(SoundSystem* s) {
  if (!s) return;
  SoundCommandRing* r = &s->command_ring;
  if (r->items && r->capacity) {
    while (r->head != r->tail) {
      SoundRingCell c = pop(r);
      drop_cell(&c);
    }
  }
  // The record set aside by an eviction is outside the ring and holds its own reference.
  drop_cell(&r->eviction.pushed_first);
  free(r->items);
  *r = {};
}

uint32_t sound_queue_count(const SoundSystem* s) {
  if (!s || !ring_ready(&s->command_ring)) return 0;
  // Rounds down: 8 cells during a waiting eviction count as one record, and the pushed record set
  // aside is not included.
  return used_cells(&s->command_ring) / SOUND_RING_RECORD_CELLS;
}
