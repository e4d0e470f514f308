/*
 * Gives back a section's leases from the top of its stack downward and destroys an entry's object
 * when its last claim goes. course_world_section_release gates the walk with the busy check, then
 * course_world_section_release_step takes one lease after another and hands objects to
 * release_object. An object that cannot go yet stays in w->parked_release, with section_in_release
 * naming its stack, so the next call resumes there and does not give the count back twice. Kinds
 * without code of their own here go through g_ops, whose default entries refuse with ZARN_ENOTSUP.
 */
#include "game/world/section_release.h"

#include <stdlib.h>

#include "game/world/script_modules.h"
#include "game/world/world_data_block.h"
#include "game/world/world_emitters.h"
#include "game/world/world_records.h"
#include "game/world/world_registration.h"
#include "game/world/world_sound_bank.h"
#include "host/common/status.h"

namespace {

int pending_unbuilt(void*, CourseWorld*, int32_t*) { return ZARN_ENOTSUP; }
int in_use_unbuilt(void*, CourseWorld*, uint32_t, uint32_t, void*, int32_t*) { return ZARN_ENOTSUP; }
int dispose_unbuilt(void*, CourseWorld*, uint32_t, uint32_t, uint32_t, void*, uint32_t) { return ZARN_ENOTSUP; }

const CourseWorldReleaseOps kUnbuilt = {nullptr, pending_unbuilt, in_use_unbuilt, dispose_unbuilt};
// Not null at any time: a null install puts kUnbuilt back, so callers use the table without a
// check.
const CourseWorldReleaseOps* g_ops = &kUnbuilt;

void keep_first(int32_t* slot, int32_t code) {
  if (*slot == 0) *slot = code;
}

// A later code does not replace an earlier one. While the fatal slot is set,
// course_world_section_release and course_world_section_open refuse to run, so a plain not-yet
// must not be passed here.
void latch_release(CourseWorld* w, int32_t code) {
  if (code == 0) return;
  keep_first(&w->first_release_error, code);
  keep_first(&w->fatal_release_error, code);
}

// Pools whose last count may only go while the object is no longer drawn.
bool checked_pool(uint32_t pool, int32_t index) {
  return pool == 1 || pool == 2 || pool == 9 || pool == 10 || (pool == 23 && index == 0);
}

// The entry a lease names, or null (22) outside its row or pool.
WorldSlotEntry* lease_entry(CourseWorld* w, const WorldLease& l) {
  // Tested before the cast to uint32_t below, which would turn -1 into 4294967295.
  if (l.index < 0) return nullptr;
  if (l.row != WORLD_ROW_SHARED && l.row >= w->row_count) return nullptr;
  WorldSlotTable* t = course_world_row(w, l.row);
  if (!t) return nullptr;
  return world_slot_entry(t, l.pool, (uint32_t)l.index);
}

int neighbour_in_use(CourseWorld* w, const WorldLease& l, void* object, int32_t* in_use) {
  *in_use = 0;
  // The patch set holds terrain lists for rows 0 to 63, so a list in row 64 is refused before the
  // table is asked.
  if (l.pool == 23 && l.row >= WORLD_TERRAIN_ROWS) return ZARN_ENODATA;
  return g_ops->in_use(g_ops->context, w, l.pool, l.row, object, in_use);
}

// DONE lets the walk clear the parked state and pop the lease. WAIT and FAIL both leave the object
// parked and its lease on the stack.
enum Outcome { DONE, WAIT, FAIL };

// Releases an object whose last count came back. WAIT keeps it parked; FAIL stops with *error.
Outcome release_object(CourseWorld* w, WorldReleaseState* p, int32_t* error) {
  void* o = p->object;
  switch (p->pool) {
    case 4:
      world_volume_definition_release((WorldVolumeDefinition*)o);
      return DONE;
    case 5:
      return world_volume_release((WorldVolume*)o) ? DONE : WAIT;
    case 6:
      return world_marker_volume_release((WorldMarkerVolume*)o) ? DONE : WAIT;
    case 7:
      return world_zone_volume_release((WorldZoneVolume*)o) ? DONE : WAIT;
    case 8:
      return world_linked_chain_release((WorldLinkedChain*)o) ? DONE : WAIT;
    case 12: {
      WorldDataBlock* b = (WorldDataBlock*)o;
      b->registered = 0;
      // A refusal leaves the parked state pointing at b, so the struct may be freed only after the
      // destroy has succeeded.
      if (!world_data_block_destroy(b)) return WAIT;
      free(b);
      return DONE;
    }
    case 13: {
      const int rc = world_emitter_set_release((WorldEmitterSet*)o);
      if (rc == 0) return DONE;
      // A refused octree removal is a not-yet, never a latched failure.
      if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return WAIT;
      *error = rc;
      return FAIL;
    }
    case 14:
      free(o);
      return DONE;
    case 16: {
      ScriptModule* m = (ScriptModule*)o;
      // The module's reference may be given back once only, while the free below can refuse over
      // many calls. The done mark lives in the parked state, so a retry goes straight to
      // script_module_free.
      if (!p->done) {
        script_module_release(m);
        p->done = 1;
      }
      if (!script_module_free(m)) return WAIT;
      free(m);
      return DONE;
    }
    case 20: {
      int32_t freed = 0;
      const int rc = world_sound_bank_release_freed((WorldSoundBank*)o, &freed);
      // freed decides here, not rc alone. A living bank with a busy code waits and one with
      // another code fails, both still parked. A bank that is gone must count as DONE even with an
      // error, or the next call would offer a dead pointer.
      if (rc == 0) return DONE;
      if (!freed && (rc == ZARN_EBUSY || rc == ZARN_EAGAIN)) return WAIT;
      if (!freed) {
        p->sound_error = (uint32_t)rc;
        *error = rc;
        return FAIL;
      }
      // Gone: the record's error is latched and the walk goes on.
      latch_release(w, rc);
      *error = rc;
      return DONE;
    }
    case 21: {
      WorldParameterRecord* r = (WorldParameterRecord*)w->parameter_record;
      // The parameter record may still point at this table, so the link is cut before the memory
      // goes.
      if (r && r->table == (const WorldParameterTable*)o) r->table = nullptr;
      world_parameter_table_free((WorldParameterTable*)o);
      return DONE;
    }
    case 26:
      world_index_triples_drop((WorldIndexTriples*)o);
      return DONE;
    default: {
      if (p->pool == 23 && p->index == 0 && p->row >= WORLD_TERRAIN_ROWS) {
        *error = ZARN_ENODATA;
        return FAIL;
      }
      // o is null when only the flag of a pool 15, 23 or 24 entry came back, which is why the flag
      // is passed along.
      const int rc = g_ops->dispose(g_ops->context, w, p->pool, p->row, p->index, o, p->flag);
      if (rc == 0) return DONE;
      if (rc == ZARN_EAGAIN || rc == ZARN_EBUSY) return WAIT;
      *error = rc;
      return FAIL;
    }
  }
}

// Kinds that are released through their own code even when only the flag came back.
bool flag_released(uint32_t pool) { return pool == 15 || pool == 23 || pool == 24; }

}  // namespace

const CourseWorldReleaseOps* course_world_release_ops_unbuilt(void) { return &kUnbuilt; }

const CourseWorldReleaseOps* course_world_release_ops_install(const CourseWorldReleaseOps* ops) {
  const CourseWorldReleaseOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}

const CourseWorldReleaseOps* course_world_release(void) { return g_ops; }

// Looks over the whole stack before the walk starts and changes neither counts nor leases. Terrain
// patches still queued make any section busy.
int course_world_section_busy(CourseWorld* w, const WorldLeaseStack* s, int32_t* busy) {
  if (!busy) return ZARN_EINVAL;
  *busy = 0;
  if (!w || !s) return ZARN_EINVAL;
  int32_t pending = 0;
  const int prc = g_ops->patches_pending(g_ops->context, w, &pending);
  if (prc != 0) return prc;
  if (pending) {
    *busy = 1;
    return 0;
  }
  // What is left on a sealed stack is counted by cursor, on an open one by pushed.
  const uint64_t n = (s->flags & WORLD_STACK_SEALED) ? s->cursor : s->pushed;
  if (n > s->capacity || (n && !s->records)) return ZARN_EINVAL;
  for (uint64_t i = 0; i < n; ++i) {
    const WorldLease& l = s->records[i];
    if (!checked_pool(l.pool, l.index)) continue;
    WorldSlotEntry* e = lease_entry(w, l);
    if (!e) return ZARN_EINVAL;
    if (e->claims == 0) continue;
    int32_t in_use = 0;
    const int rc = neighbour_in_use(w, l, e->object, &in_use);
    if (rc != 0) return rc;
    if (!in_use) continue;
    // Only when this section's leases would take the last count.
    uint64_t own = 0;
    // A section can hold several leases on one entry. With 3 claims and 2 of them its own, another
    // holder keeps the object alive; with 2 and 2 this release would destroy it, so the section is
    // busy.
    for (uint64_t j = 0; j < n; ++j) {
      const WorldLease& m = s->records[j];
      if (m.pool == l.pool && m.row == l.row && m.index == l.index) ++own;
    }
    if (own >= e->claims) {
      *busy = 1;
      return 0;
    }
  }
  return 0;
}

// Runs until the stack is empty or something stops it. After a return of 0 the top lease and the
// parked object still belong together, so the caller simply calls again with the same stack.
int course_world_section_release_step(CourseWorld* w, WorldLeaseStack* s, int32_t* error) {
  int32_t spare = 0;
  if (!error) error = &spare;
  *error = 0;
  if (!w || !s) {
    *error = ZARN_EINVAL;
    return 0;
  }
  // The parked object belongs to the top lease of one stack. Walking another stack now would
  // release that object and pop the wrong lease.
  if (w->section_in_release && w->section_in_release != s) return 0;
  if (!(s->flags & WORLD_STACK_SEALED) && !world_slot_stack_seal(s)) return 0;
  WorldReleaseState* p = &w->parked_release;
  while (const WorldLease* top = world_slot_lease_top(s)) {
    const WorldLease l = *top;
    WorldSlotEntry* held = l.pool == 22 && !p->parked ? lease_entry(w, l) : nullptr;
    if (held && held->object) {
      // The avalanche data copy: the avalanche gives back the entry's count and pops the
      // lease itself. A placeholder without data goes the common way below.
      const WorldAvalancheOps* a = world_avalanche_ops();
      int done = 0;
      // Set before the drop, so that an unfinished one keeps other sections out until this stack
      // comes back.
      w->section_in_release = s;
      const int rc = a->drop(a->context, w, course_world_row(w, l.row), s, (uint32_t)l.index, &done);
      if (!done) {
        if (rc == 0 || rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return 0;
        latch_release(w, rc);
        *error = rc;
        return 0;
      }
      // Gone: the data's error is latched and the walk goes on.
      latch_release(w, rc);
      if (rc) *error = rc;
      w->section_in_release = nullptr;
      continue;
    }
    if (!p->parked) {
      WorldSlotEntry* e = lease_entry(w, l);
      if (!e || e->claims == 0) {
        *error = ZARN_EINVAL;
        return 0;
      }
      // With 2 or more claims the object outlives this lease and needs no question. The test has
      // to precede world_slot_release, because a count once given back is not restored here.
      if (checked_pool(l.pool, l.index) && e->claims == 1) {
        int32_t in_use = 0;
        const int rc = neighbour_in_use(w, l, e->object, &in_use);
        if (rc != 0) {
          *error = rc;
          return 0;
        }
        if (in_use) return 0;
      }
      if (l.pool == 21 && !w->parameter_record) {
        *error = ZARN_ENODEV;
        return 0;
      }
      void* object = nullptr;
      uint32_t flag = 0;
      world_slot_release(course_world_row(w, l.row), l.pool, (uint32_t)l.index, &object, &flag);
      // Nothing is parked while other claims remain. A flag without an object is also dropped
      // silently outside the flag_released pools, as for a flag-only entry of pool 26, and just
      // the lease is popped.
      if (object || (flag && flag_released(l.pool))) {
        *p = WorldReleaseState{object, flag, 0, (uint16_t)l.index, l.pool, l.row, 1, 0};
      }
    }
    // A resumed call arrives here directly, its count having been given back earlier.
    if (p->parked) {
      w->section_in_release = s;
      int32_t code = 0;
      const Outcome o = release_object(w, p, &code);
      if (o == WAIT) return 0;
      if (o == FAIL) {
        latch_release(w, code);
        *error = code;
        return 0;
      }
      *p = WorldReleaseState{};
      if (code) *error = code;
    }
    // Popped only after the object is gone, so an interrupted walk finds the same lease on top.
    world_slot_lease_pop(s);
    w->section_in_release = nullptr;
  }
  world_slot_stack_free(s);
  return 1;
}

// Status and *done are separate answers: *done can be 1 together with an error, for instance when
// a sound bank went away but reported a code.
int course_world_section_release(CourseWorld* w, uint64_t section, int32_t* done) {
  if (!done) return ZARN_EINVAL;
  *done = 0;
  if (!w || !w->owner || w->closed || !w->sections || section >= w->section_count) return ZARN_EINVAL;
  WorldLeaseStack* s = &w->sections[section];
  if (w->section_streaming == s) return ZARN_EBUSY;
  if (w->fatal_release_error) {
    w->release_error = w->fatal_release_error;
    return w->fatal_release_error;
  }
  int32_t busy = 0;
  int rc = course_world_section_busy(w, s, &busy);
  if (rc != 0) return rc;
  if (busy) return 0;
  int32_t error = 0;
  if (course_world_section_release_step(w, s, &error)) {
    *done = 1;
    w->release_error = error;
    return error;
  }
  w->release_error = error;
  if (error) return error;
  // The walk stopped without a code of its own, so an error the world already holds is reported in
  // preference to a not-yet.
  if (w->first_error) return w->first_error;
  return ZARN_EBUSY;
}

// Only the parked object changes hands; section_in_release keeps its value.
void course_world_release_state_swap(CourseWorld* w, WorldReleaseState* saved) {
  if (!w || !saved) return;
  const WorldReleaseState t = w->parked_release;
  w->parked_release = *saved;
  *saved = t;
}

int course_world_section_release_close_step(void*, CourseWorld* w, WorldLeaseStack* s, WorldReleaseState*,
                                            GameStepResult* result, uint64_t* released) {
  const uint64_t before = (s->flags & WORLD_STACK_SEALED) ? s->cursor : s->pushed;
  int32_t error = 0;
  const int finished = course_world_section_release_step(w, s, &error);
  // A finished walk has freed the stack, so cursor is not read then. Going from 7 leases to 4
  // reports 3 released.
  const uint64_t after = finished ? 0 : s->cursor;
  *released = before > after ? before - after : 0;
  result->done = (uint32_t)finished;
  result->error = error;
  return error;
}
