/*
 * Puts one property of a course section into a slot table: claim the entry, queue the claim,
 * create the object, complete the entry. Progress is kept per kind in the caller's staging record,
 * so a call that returned 0 can be repeated with the same arguments and goes on from the step it
 * reached. Some kinds are built here, others through an installed table of functions, while kinds
 * 14 and 22 follow their own paths. Clearing the staging undoes whatever was not completed, and it
 * too can be repeated after a refusal.
 */
#include "game/world/world_registration.h"

#include <stdlib.h>
#include <string.h>

#include "game/world/world_emitters.h"
#include "game/world/world_records.h"
#include "game/world/world_sound_bank.h"
#include "host/common/status.h"

namespace {

// Stands in until a real table is installed: the non-zero code makes registration fail without an
// object, and the claim already made stays in the staging until it is cleared.
int create_unbuilt(void*, CourseWorld*, uint32_t, uint32_t, const uint8_t*, uint64_t, uint32_t, void**, uint32_t*) {
  return ZARN_ENOTSUP;
}
int discard_unbuilt(void*, CourseWorld*, uint32_t, void*) { return ZARN_ENOTSUP; }
int busy_unbuilt(void*, CourseWorld*, int32_t*) { return ZARN_ENOTSUP; }
int applies_unbuilt(void*, CourseWorld*, uint32_t, uint32_t*) { return ZARN_ENOTSUP; }
int parse_unbuilt(void*, CourseWorld*, const uint8_t*, uint64_t) { return ZARN_ENOTSUP; }
int wait_unbuilt(void*, CourseWorld*) { return ZARN_ENOTSUP; }

// The first member is the context handed back to each function. Every function pointer is filled,
// so callers use the table without a null check.
const WorldPropertyOps kUnbuilt = {nullptr,      create_unbuilt, discard_unbuilt, busy_unbuilt,
                                   applies_unbuilt, parse_unbuilt, wait_unbuilt};
const WorldPropertyOps* g_ops = &kUnbuilt;

// The code goes out through error because the return value only tells 1 from 0, and
// handle_avalanche reads error only after a 0.
int attach_unbuilt(void*, CourseWorld*, void**, WorldSlotTable*, WorldLeaseStack*, uint32_t, const uint8_t*, uint64_t,
                   int32_t* error) {
  *error = ZARN_ENOTSUP;
  return 0;
}
// 0 means refused. The clear asks for a detach only when something is pending, and the attach
// above never leaves anything pending.
int detach_unbuilt(void*, CourseWorld*, void**) { return 0; }
int drop_unbuilt(void*, CourseWorld*, WorldSlotTable*, WorldLeaseStack*, uint32_t, int* done) {
  *done = 0;
  return ZARN_ENOTSUP;
}

const WorldAvalancheOps kAvalancheUnbuilt = {nullptr, attach_unbuilt, detach_unbuilt, drop_unbuilt};
const WorldAvalancheOps* g_avalanche = &kAvalancheUnbuilt;

// The volume definitions' parameters when a definition names none of its own.
const float kDefaultParameters[16] = {};

bool world_open(const CourseWorld* w) { return w && w->owner && !w->closed; }

// Kinds with their own error word; the others report through the world's first error.
bool has_error_word(uint32_t kind) {
  return kind == 12 || kind == 13 || kind == 14 || kind == 16 || kind == 17 || kind == 18 || kind == 20 ||
         kind == 21 || kind == 22;
}

// True for kinds whose objects come from the installed table's create. Kinds 14 and 22 need no
// entry because they are dispatched before this is asked.
bool neighbour_kind(uint32_t kind) {
  switch (kind) {
    case 0: case 1: case 2: case 3: case 9: case 10: case 11: case 12: case 15: case 16: case 17: case 18:
    case 23: case 24:
      return true;
    default:
      return false;
  }
}

// Nothing claimed, held or counted. A leftover error or the broken mark does not matter here;
// world_staging_idle looks at broken as well.
bool kind_idle(const WorldKindStaging& k) {
  return !(k.claim.flags & WORLD_CLAIM_BOUND) && !k.pending && !k.counted;
}

// Always returns 0 so that a caller can record the code and refuse in one statement. For a kind
// without an error word the code is dropped.
int fail(WorldKindStaging* k, uint32_t kind, int32_t code) {
  if (has_error_word(kind)) k->error = code;
  return 0;
}

// Gives a bound claim back: cancelled when not queued yet, else its lease undone.
bool give_back(WorldKindStaging* k) {
  // An unbound claim counts as given back, which lets a repeated clear pass over kinds it has
  // already finished.
  if (!(k->claim.flags & WORLD_CLAIM_BOUND)) return true;
  if (!(k->claim.flags & WORLD_CLAIM_QUEUED)) {
    world_slot_claim_cancel(&k->claim);
    return true;
  }
  return world_slot_lease_undo(&k->claim) != 0;
}

// Releases an object of a kind built here that was never completed: true when it is gone.
bool release_native(CourseWorld* w, uint32_t kind, void* o) {
  switch (kind) {
    case 4:
      world_volume_definition_release((WorldVolumeDefinition*)o);
      return true;
    case 5:
      return world_volume_release((WorldVolume*)o) != 0;
    case 6:
      return world_marker_volume_release((WorldMarkerVolume*)o) != 0;
    case 7:
      return world_zone_volume_release((WorldZoneVolume*)o) != 0;
    case 8:
      return world_linked_chain_release((WorldLinkedChain*)o) != 0;
    case 13:
      // This release reports success as 0, the opposite of the volume releases above.
      return world_emitter_set_release((WorldEmitterSet*)o) == 0;
    case 14:
      free(o);
      return true;
    case 20: {
      int32_t freed = 0;
      const int rc = world_sound_bank_release_freed((WorldSoundBank*)o, &freed);
      // The bank can be gone although its release reported an error. That code is kept only if no
      // earlier release error is recorded, and the object still counts as released.
      if (freed && rc && w->first_release_error == 0) w->first_release_error = rc;
      return freed || rc == 0;
    }
    case 21: {
      // The parameter record may still point at this table, so the pointer is cleared before the
      // memory goes; a different bound table is left alone.
      WorldParameterRecord* r = (WorldParameterRecord*)w->parameter_record;
      if (r && r->table == (const WorldParameterTable*)o) r->table = nullptr;
      world_parameter_table_free((WorldParameterTable*)o);
      return true;
    }
    case 26:
      world_index_triples_drop((WorldIndexTriples*)o);
      return true;
    default:
      return true;
  }
}

// The neighbour mark decides who releases: an object made by the installed table goes back through
// its discard, the rest through release_native. On a refusal pending and the mark stay, so the
// same release can be tried again.
bool release_pending(CourseWorld* w, uint32_t kind, WorldKindStaging* k) {
  if (!k->pending) return true;
  bool gone;
  if (k->neighbour) {
    gone = g_ops->discard(g_ops->context, w, kind, k->pending) == 0;
  } else {
    gone = release_native(w, kind, k->pending);
  }
  if (!gone) return false;
  k->pending = nullptr;
  k->neighbour = 0;
  return true;
}

// The arguments of one registration. The stack is the section's lease stack, and slot is the full
// value whose low byte names the row.
struct Record {
  CourseWorld* world;
  WorldSlotTable* table;
  WorldLeaseStack* stack;
  uint32_t kind;
  uint32_t slot;
  const uint8_t* payload;
  uint64_t size;
  uint32_t parameter;
};

// Creates a native kind's object into k->pending (flag-only when *flag): 0, or the code.
// A record that failed half-built is released at once; when its release refuses it stays
// pending as broken until the clear gives it back.
int create_native(const Record& r, WorldKindStaging* k, uint32_t* flag) {
  CourseWorld* w = r.world;
  void* made = nullptr;
  bool ok = false;
  switch (r.kind) {
    case 4: {
      WorldVolumeDefinition* d = nullptr;
      // Success needs both the return value and the ready word. The pointer is taken over either
      // way, because a failed creation leaves its record for this function to release.
      ok = world_volume_definition_create(&d, r.payload, r.size, kDefaultParameters) && d->ready;
      made = d;
      break;
    }
    case 5: {
      WorldVolume* v = nullptr;
      ok = world_volume_create(&v, r.payload, r.size, w) && v->ready;
      made = v;
      break;
    }
    case 6: {
      WorldMarkerVolume* v = nullptr;
      ok = world_marker_volume_create(&v, r.payload, r.size, w->octree) && v->ready;
      made = v;
      break;
    }
    case 7: {
      WorldZoneVolume* v = nullptr;
      ok = world_zone_volume_create(&v, r.payload, r.size, w->octree) && v->ready;
      made = v;
      break;
    }
    case 8: {
      WorldLinkedChain* c = nullptr;
      ok = world_linked_chain_create(&c, r.payload, r.size, w->octree) && c->ready;
      made = c;
      break;
    }
    case 13: {
      // An empty payload is valid for this kind: the entry is completed without an object, by flag
      // alone.
      if (!r.size) {
        *flag = 1;
        return 0;
      }
      if (!w->emitter_set) return ZARN_ENODEV;
      WorldEmitterSet* e = nullptr;
      const int rc = world_emitter_set_create(&e, w, (EmitterListenerSet*)w->emitter_set, r.payload, r.size);
      if (rc == 0 && e && e->ready) {
        k->pending = e;
        return 0;
      }
      if (e && !release_native(w, 13, e)) {
        k->pending = e;
        k->broken = 1;
      }
      return rc ? rc : ZARN_EIO;
    }
    case 20: {
      if (!w->sound) return ZARN_ENODEV;
      WorldSoundBank* b = nullptr;
      const int rc = world_sound_bank_create(&b, w->sound, r.slot, r.payload, r.size);
      if (rc == 0 && b && b->ready) {
        k->pending = b;
        return 0;
      }
      if (b && !release_native(w, 20, b)) {
        k->pending = b;
        k->broken = 1;
      }
      return rc ? rc : ZARN_EIO;
    }
    case 21: {
      if (!r.payload || !r.size) return ZARN_EINVAL;
      WorldParameterTable* t = nullptr;
      const int rc = world_parameter_table_parse(&t, r.payload, r.size);
      if (rc != 0) {
        // A failed parse can leave a partly built table, which is freed here so that pending stays
        // empty.
        world_parameter_table_free(t);
        return rc;
      }
      k->pending = t;
      return 0;
    }
    case 26: {
      if (!r.size) {
        *flag = 1;
        return 0;
      }
      WorldIndexTriples* t = nullptr;
      const int rc = world_index_triples_create(&t, r.payload, r.size);
      if (rc != 0) return rc;
      k->pending = t;
      return 0;
    }
    default:
      return WORLD_EMALFORMED;
  }
  if (ok) {
    k->pending = made;
    return 0;
  }
  // Only a refused release keeps the half-built record; a marker, for example, may still sit in
  // the octree and must not be forgotten.
  if (made && !release_native(w, r.kind, made)) {
    k->pending = made;
    k->broken = 1;
  }
  return ZARN_EIO;
}

// Claim and queue of the common protocol: 1 bound and queued, 2 the entry was already held
// (a lease pushed), 0 refused.
int claim_and_queue(const Record& r, WorldKindStaging* k) {
  // A claim left by an earlier call may only be resumed for the same table, stack and slot.
  // Otherwise the object would end up in an entry it was not meant for.
  if (k->claim.flags & WORLD_CLAIM_BOUND) {
    if (k->claim.table != r.table || k->claim.stack != r.stack || k->claim.slot != r.slot) return 0;
  } else {
    if (k->pending) return 0;
    const int rc = world_slot_claim(r.table, r.stack, &k->claim, r.kind, r.slot);
    if (rc == 1) return 2;
    if (rc != 2) return 0;
  }
  // If queueing is refused the claim stays bound, and the next call skips the claim and tries only
  // the queue again.
  if (!(k->claim.flags & WORLD_CLAIM_QUEUED) && !world_slot_claim_queue(&k->claim)) return 0;
  return 1;
}

// Completes with an object and flag 0, or with no object and a non-zero flag: a null object with
// flag 0 is stored with flag 1. Pending is cleared only after success, since from then on the
// clear must not release the object.
int complete(WorldKindStaging* k, void* object, uint32_t flag) {
  if (!world_slot_claim_complete(&k->claim, object, object ? 0u : (flag ? flag : 1u))) return 0;
  k->pending = nullptr;
  k->neighbour = 0;
  k->error = 0;
  return 1;
}

int handle_common(const Record& r, WorldKindStaging* k) {
  CourseWorld* w = r.world;
  // A broken record can be neither completed nor replaced; world_staging_clear has to release it
  // first.
  if (k->broken) return 0;
  if (r.kind == 21) {
    // A new table is refused while another is bound. A claim that is already bound belongs to a
    // resumed call and passes.
    const WorldParameterRecord* p = (const WorldParameterRecord*)w->parameter_record;
    if (!(k->claim.flags & WORLD_CLAIM_BOUND) && p->table) return fail(k, 21, ZARN_EBUSY);
  }
  // The limit is tested before the claim, so a refusal here leaves nothing to give back. A call
  // that was already counted is not tested again.
  if (r.kind == 20 && !k->counted) {
    if (w->sound_pending >= WORLD_SOUND_PENDING_MAX) return fail(k, 20, ZARN_EOVERFLOW);
  }
  const int claimed = claim_and_queue(r, k);
  if (claimed == 2) return 1;
  if (claimed == 0) return 0;
  if (r.kind == 20 && !k->counted) {
    ++w->sound_pending;
    k->counted = 1;
  }
  uint32_t flag = 0;
  // Pending is still set when an earlier call created the object but could not complete the entry,
  // so it is not created twice.
  if (!k->pending) {
    int rc;
    if (neighbour_kind(r.kind)) {
      void* object = nullptr;
      // Three results are possible with code 0: an object, a flag without an object, or neither,
      // which is turned into ZARN_EIO.
      rc = g_ops->create(g_ops->context, w, r.kind, r.slot, r.payload, r.size, r.parameter, &object, &flag);
      if (rc == 0 && object) {
        k->pending = object;
        k->neighbour = 1;
      } else if (rc == 0 && !flag) {
        rc = ZARN_EIO;
      }
    } else {
      rc = create_native(r, k, &flag);
    }
    // The claim, and for kind 20 the pending count, stay in place here; a repeated call reuses
    // them and the clear gives them back.
    if (rc != 0) return fail(k, r.kind, rc);
  }
  void* object = k->pending;
  if (!complete(k, object, flag)) return 0;
  if (r.kind == 20 && k->counted) {
    --w->sound_pending;
    k->counted = 0;
  }
  // Bound only after the entry is complete, so the parameter record does not point at a table that
  // the clear could still free.
  if (r.kind == 21 && object) world_parameter_record_bind((WorldParameterRecord*)w->parameter_record,
                                                          (const WorldParameterTable*)object);
  return 1;
}

// Kind 22 keeps its own claim in the avalanche's staging part, held in pending until the
// entry is registered.
int handle_avalanche(const Record& r, WorldKindStaging* k) {
  int32_t error = 0;
  const int ok = g_avalanche->attach(g_avalanche->context, r.world, &k->pending, r.table, r.stack, r.slot, r.payload,
                                     r.size, &error);
  k->neighbour = 0;
  k->error = ok ? 0 : error;
  return ok ? 1 : 0;
}

// Sub state 0 means not started, 2 a parse that was begun and must be waited for, 3 ready to
// complete. Only a count of 1 from path_applies starts a parse; with a count of 3 and a payload,
// the object is just a word holding 3. An empty payload is malformed at count 1 and otherwise
// completes by flag alone.
int handle_paths(const Record& r, WorldKindStaging* k) {
  CourseWorld* w = r.world;
  int32_t busy = 0;
  int rc = g_ops->path_busy(g_ops->context, w, &busy);
  if (rc != 0) return fail(k, 14, rc);
  if (busy) return fail(k, 14, ZARN_EBUSY);
  if (!(k->claim.flags & WORLD_CLAIM_BOUND) && !k->counted && w->path_pending >= WORLD_PATH_PENDING_MAX)
    return fail(k, 14, ZARN_EOVERFLOW);
  const int claimed = claim_and_queue(r, k);
  if (claimed == 2) return 1;
  if (claimed == 0) return 0;
  if (!k->counted) {
    ++w->path_pending;
    k->counted = 1;
  }
  if (!w->paths.runtime || !w->paths.module || !w->paths.state || !w->paths.data) return fail(k, 14, ZARN_ENODEV);
  if (k->sub_state == 0) {
    uint32_t count = 0;
    rc = g_ops->path_applies(g_ops->context, w, r.slot, &count);
    if (rc != 0) return fail(k, 14, rc);
    if (!r.size && count == 1) return fail(k, 14, WORLD_EMALFORMED);
    if (r.size) {
      if (!r.payload) return fail(k, 14, ZARN_EINVAL);
      if (!k->pending) {
        uint32_t* record = (uint32_t*)malloc(sizeof *record);
        if (!record) return fail(k, 14, ZARN_ENOMEM);
        *record = count;
        k->pending = record;
      }
      if (count == 1) {
        uint8_t* copy = (uint8_t*)malloc(r.size);
        if (!copy) return fail(k, 14, ZARN_ENOMEM);
        memcpy(copy, r.payload, r.size);
        // Set before the call so that ZARN_EAGAIN leaves the state at 2 and the next registration
        // waits instead of parsing again. Any other error sets it back to 0.
        k->sub_state = 2;
        rc = g_ops->path_parse(g_ops->context, w, copy, r.size);
        free(copy);
        if (rc == ZARN_EAGAIN) return fail(k, 14, rc);
        if (rc != 0) {
          k->sub_state = 0;
          return fail(k, 14, rc);
        }
      }
    }
    // From here a refused completion can be repeated without asking for the count or parsing
    // again.
    k->sub_state = 3;
  } else if (k->sub_state == 2) {
    rc = g_ops->path_wait(g_ops->context, w);
    if (rc != 0) return fail(k, 14, rc);
    k->sub_state = 3;
  }
  if (!complete(k, k->pending, 0)) return 0;
  k->sub_state = 0;
  k->counted = 0;
  --w->path_pending;
  return 1;
}

}  // namespace

const WorldPropertyOps* world_property_ops_unbuilt(void) { return &kUnbuilt; }

// Null brings back the unbuilt table. Only the pointer is kept, so the table must live as long as
// it is installed; the previous one is returned so that a caller can restore it.
const WorldPropertyOps* world_property_ops_install(const WorldPropertyOps* ops) {
  const WorldPropertyOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const WorldPropertyOps* world_property_ops(void) { return g_ops; }

const WorldAvalancheOps* world_avalanche_ops_unbuilt(void) { return &kAvalancheUnbuilt; }

const WorldAvalancheOps* world_avalanche_ops_install(const WorldAvalancheOps* ops) {
  const WorldAvalancheOps* before = g_avalanche;
  g_avalanche = ops ? ops : &kAvalancheUnbuilt;
  return before;
}

const WorldAvalancheOps* world_avalanche_ops(void) { return g_avalanche; }

int course_world_register_property(CourseWorld* w, WorldPropertyStaging* st, uint64_t section, uint8_t kind,
                                   uint32_t slot, const uint8_t* payload, uint64_t size, uint32_t parameter) {
  if (!world_open(w) || !st || !w->sections || section >= w->section_count) return 0;
  if (kind == 19 || kind == 25 || kind > 26) return 0;
  if (size && !payload) return 0;
  // The low byte picks the row: slot 0x0305 belongs to row 5. The whole value still goes on to the
  // claim.
  const uint32_t row = slot & 0xFFu;
  if (row != WORLD_ROW_SHARED && row >= w->row_count) return 0;
  WorldSlotTable* table = course_world_row(w, row);
  if (!table) return 0;
  // One staging record carries one unfinished kind at a time; any other kind that still holds
  // something must be finished or cleared first.
  for (uint32_t i = 0; i < WORLD_PROPERTY_KINDS; ++i)
    if (i != kind && !kind_idle(st->kinds[i])) return 0;
  WorldKindStaging* k = &st->kinds[kind];
  if (kind == 21 && !w->parameter_record) return fail(k, kind, ZARN_ENODEV);
  const Record r{w, table, &w->sections[section], kind, slot, payload, size, parameter};
  if (kind == 15) {
    st->light_row = row;
    st->light_empty = size == 0;
  }
  if (kind == 22) return handle_avalanche(r, k);
  return kind == 14 ? handle_paths(r, k) : handle_common(r, k);
}

// Returns 0 at the first step that refuses and keeps the remaining state. Call it again later:
// steps already done find no pending object and no bound claim and pass.
int world_staging_clear(CourseWorld* w, WorldPropertyStaging* st) {
  if (!w || !st) return 0;
  // Kind 14 first: a resumed parse is waited for (its error is kept).
  {
    WorldKindStaging* k = &st->kinds[14];
    // While the parse is unfinished nothing is freed or given back; ZARN_EAGAIN ends the call with
    // the staging unchanged.
    if (k->sub_state == 2) {
      const int rc = g_ops->path_wait(g_ops->context, w);
      if (rc == ZARN_EAGAIN) return 0;
      if (rc != 0 && k->error == 0) k->error = rc;
    }
    free(k->pending);
    k->pending = nullptr;
    if (!give_back(k)) return 0;
    k->sub_state = 0;
    if (k->counted) {
      // Refuses instead of letting the unsigned count wrap below 0.
      if (w->path_pending == 0) return 0;
      --w->path_pending;
      k->counted = 0;
    }
  }
  // The others in the order their objects depend on one another: users before what they use.
  static const uint8_t kOrder[] = {22, 17, 18, 21, 13, 20, 5, 4, 7, 6, 11, 16, 12, 8, 3, 9, 10, 2, 0, 1, 23, 24,
                                   15, 26};
  // Kind 14 was dealt with above, and 19 and 25 cannot be registered, so the list leaves them out.
  // Kind 5 precedes 4 because a volume holds a reference to its definition.
  for (uint8_t kind : kOrder) {
    WorldKindStaging* k = &st->kinds[kind];
    // Pending is the avalanche's own staging part here, so only its detach may end it. It is set
    // to null so that release_pending has nothing left to do.
    if (kind == 22) {
      if (k->pending && !g_avalanche->detach(g_avalanche->context, w, &k->pending)) return 0;
      k->pending = nullptr;
    }
    if (!release_pending(w, kind, k)) return 0;
    k->broken = 0;
    // The object goes first and the claim after it, so a refused release leaves the entry claimed
    // for the next attempt.
    if (!give_back(k)) return 0;
    if (k->counted) {
      if (kind == 20 && w->sound_pending) --w->sound_pending;
      k->counted = 0;
    }
    k->error = 0;
  }
  st->light_row = 0;
  st->light_empty = 0;
  return 1;
}

// Stored errors do not count: a staging record can be idle and still report the error of its last
// attempt.
int world_staging_idle(const WorldPropertyStaging* st) {
  if (!st) return 0;
  for (uint32_t i = 0; i < WORLD_PROPERTY_KINDS; ++i)
    if (!kind_idle(st->kinds[i]) || st->kinds[i].broken) return 0;
  return 1;
}

// 0 also stands for an unknown kind or one without an error word, so it does not prove success.
int32_t world_staging_error(const WorldPropertyStaging* st, uint32_t kind) {
  if (!st || kind >= WORLD_PROPERTY_KINDS || !has_error_word(kind)) return 0;
  return st->kinds[kind].error;
}
