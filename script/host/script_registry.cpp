/*
 * Pairs script requests with handler members through a fixed table of group slots and member
 * entries. A group is added member by member, find picks an idle member that accepts a request,
 * request_start attaches the two, and finish and remove undo this. Requests in one slot that share
 * a key also share a single group start and a single group stop. Finish and remove are resumable:
 * they answer ZARN_EBUSY until done, and keep their progress and first errors in the entry or
 * group between calls.
 */
#include "script/host/script_registry.h"

#include <string.h>

#include "host/common/status.h"

namespace {

void set_status(int* status, int v) {
  if (status) *status = v;
}

// Minus one means none here, because 0 is a valid slot index.
void entry_clear(ScriptRegistryEntry* e) {
  memset(e, 0, sizeof(*e));
  e->reserved_key = -1;
  e->key = -1;
  e->previous_key = -1;
  e->group_slot = -1;
}

// The entry must point back at the member, so an out-of-range or stale index yields null instead
// of another member's entry.
ScriptRegistryEntry* entry_of(ScriptObjectRegistry* r, const ScriptHandlerMember* m) {
  if (m->entry < 0 || m->entry >= (int32_t)SCRIPT_REGISTRY_ENTRIES) return nullptr;
  ScriptRegistryEntry* e = &r->entries[m->entry];
  return e->member == m ? e : nullptr;
}

ScriptHandlerGroup* group_of(ScriptObjectRegistry* r, const ScriptRegistryEntry* e) {
  if (e->group_slot < 0 || e->group_slot >= (int64_t)SCRIPT_REGISTRY_SLOTS) return nullptr;
  return r->slots[e->group_slot];
}

// A direct group needs no callbacks. Any other must have start and at least one of stop and
// finish, which lets the code below call them without further null checks.
int group_has_functions(const ScriptHandlerGroup* g) {
  return g->direct || (g->ops && g->ops->start && (g->ops->stop || g->ops->finish));
}

// A cursor short of capacity means an add stopped partway, and such a group does not count as
// registered.
int fully_registered(const ScriptObjectRegistry* r, const ScriptHandlerGroup* g) {
  return g && g->slot >= 0 && g->slot < (int32_t)SCRIPT_REGISTRY_SLOTS && r->slots[g->slot] == g &&
         g->cursor == g->capacity;
}

int member_held_by_entry(const ScriptObjectRegistry* r, const ScriptHandlerMember* m) {
  for (const ScriptRegistryEntry& e : r->entries) {
    if (e.member == m) return 1;
  }
  return 0;
}

int in_view_rows(const ScriptObjectRegistry* r, const ScriptHandlerMember* m) {
  if (!r->owner) return 0;
  for (const ScriptHandlerGroup* g : r->owner->view_rows) {
    for (uint32_t i = 0; g && g->members && i < g->capacity; ++i) {
      if (g->members[i] == m) return 1;
    }
  }
  return 0;
}

// Shared by both public finishes; owned is 1 for the variant that may detach a held member,
// provided the request's owner is busy. A return of 0 means detached, and callback errors are then
// found in result, not in the return value.
int finish(ScriptObjectRegistry* r, ScriptHandlerMember* m, int owned, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  step_result_clear(result);
  if (!r || !m) return ZARN_EBUSY;
  ScriptRegistryEntry* e = entry_of(r, m);
  if (!e || e->state == SCRIPT_ENTRY_IDLE || !m->request) return ZARN_EINVAL;
  ScriptHandlerGroup* g = group_of(r, e);
  if (!g || !group_has_functions(g)) return ZARN_ENOTSUP;
  if (m->busy) return ZARN_EBUSY;
  ScriptTrackSet* request = m->request;
  if (owned && !(request->owner && request->owner->busy)) return ZARN_EINVAL;
  if (m->held && !owned) {
    // The first pass moves key to previous_key and leaves -1 behind, so a repeated call has to
    // read the other field.
    int32_t key = e->state == SCRIPT_ENTRY_FINISHING ? e->previous_key : e->key;
    if (script_object_registry_key_in_use(r, e->group_slot, key, m)) return ZARN_EBUSY;
    if (!in_view_rows(r, m)) return ZARN_ENOTSUP;
  }
  if (e->state != SCRIPT_ENTRY_FINISHING) {
    e->state = SCRIPT_ENTRY_FINISHING;
    e->previous_key = e->key;
    e->key = -1;
    // Decided once, on the first pass. With two members running key 7 in one slot, the first to
    // finish sees the other and stores 0, leaving the group running; the second stores 1 and stops
    // it. active_requests thus drops once per shared key, matching the start.
    e->last_with_key = script_object_registry_key_in_use(r, e->group_slot, e->previous_key, m) ? 0 : 1;
    if (!e->error) e->error = request->error;
    if (e->last_with_key && g->active_requests) g->active_requests--;
  }
  if (e->last_with_key && !g->direct && !e->group_done) {
    int code = 0;
    // While busy is set, a finish called from inside the callback is turned away with ZARN_EBUSY.
    m->busy = 1;
    if (g->ops->finish) {
      StepResult inner;
      step_result_clear(&inner);
      g->ops->finish(g, request, e->previous_key, &inner);
      if (inner.error && !e->error) e->error = inner.error;
      if (inner.error2 && !e->error2) e->error2 = inner.error2;
      if (!inner.done) code = ZARN_EBUSY;
    } else {
      int err = 0;
      if (!g->ops->stop(g, request, e->previous_key, &err)) code = err ? err : ZARN_EIO;
      if (code && code != ZARN_EBUSY && !e->error) e->error = code;
      // Only ZARN_EBUSY asks for another call. Other stop errors are kept in the entry and the
      // finish goes on, so a failing stop cannot leave the request attached.
      if (code != ZARN_EBUSY) code = 0;
    }
    m->busy = 0;
    if (code) return code;
    e->group_done = 1;
  }
  // A held member gets its group stopped but stays attached. Once held is cleared, the next call
  // skips the stop through group_done and detaches.
  if (!owned && m->held) return ZARN_EBUSY;
  // The links are cut and the entry made idle before the member's own finish runs, so that
  // callback already finds the member without a request.
  request->member = nullptr;
  request->registry = nullptr;
  m->request = nullptr;
  e->state = SCRIPT_ENTRY_IDLE;
  e->last_with_key = 0;
  e->group_done = 0;
  e->previous_key = -1;
  result->done = 1;
  result->error = e->error;
  result->error2 = e->error2;
  result->clean = 1;
  e->error = 0;
  e->error2 = 0;
  if (m->ops && m->ops->finish) m->ops->finish(m, result);
  return 0;
}

}  // namespace

// The owner link is zeroed too, so it has to be set after this call.
void script_object_registry_init(ScriptObjectRegistry* r) {
  if (!r) return;
  memset(r, 0, sizeof(*r));
  for (ScriptRegistryEntry& e : r->entries) entry_clear(&e);
}

int script_object_registry_add(ScriptObjectRegistry* r, ScriptHandlerGroup* g, int32_t* out_slot, int* status) {
  if (!r || !g || !out_slot || !status || (!g->members && g->capacity)) return 0;
  *status = 0;
  if (g->closing) {
    *status = ZARN_EBUSY;
    return 0;
  }
  uint32_t slot = 0;
  while (slot < SCRIPT_REGISTRY_SLOTS && r->slots[slot] && r->slots[slot] != g) ++slot;
  if (slot == SCRIPT_REGISTRY_SLOTS) {
    *status = ZARN_ENOSPC;
    return 0;
  }
  if (r->slots[slot] == g && g->cursor >= g->capacity) {
    *status = ZARN_EBUSY;
    return 0;
  }
  r->slots[slot] = g;
  g->slot = (int32_t)slot;
  *out_slot = (int32_t)slot;
  // The cursor lives in the group and survives a failure. With three members and the third refused
  // it stays at 2, and the first two keep their entries.
  for (; g->cursor < g->capacity; ++g->cursor) {
    ScriptHandlerMember* m = g->members[g->cursor];
    if (!m || !m->ops || !m->ops->accept) {
      *status = ZARN_EINVAL;
      return 0;
    }
    // A member stores one entry index, so it may be registered once, whether the duplicate is in
    // this group or another.
    if (member_held_by_entry(r, m)) {
      *status = ZARN_EBUSY;
      return 0;
    }
    uint32_t i = 0;
    while (i < SCRIPT_REGISTRY_ENTRIES && r->entries[i].member) ++i;
    if (i == SCRIPT_REGISTRY_ENTRIES) {
      *status = ZARN_ENOSPC;
      return 0;
    }
    r->entries[i].member = m;
    r->entries[i].group_slot = slot;
    m->entry = (int32_t)i;
  }
  return 1;
}

int script_object_registry_remove(ScriptObjectRegistry* r, uint32_t slot, StepResult* result) {
  if (!result) return ZARN_EINVAL;
  step_result_clear(result);
  if (!r || slot >= SCRIPT_REGISTRY_SLOTS) {
    result->error = ZARN_EINVAL;
    return ZARN_EINVAL;
  }
  ScriptHandlerGroup* g = r->slots[slot];
  if (!g) {
    result->done = 1;
    result->clean = 1;
    return 0;
  }
  // Checked before closing is set, so a removal refused here changes nothing.
  for (uint32_t i = 0; i < g->cursor; ++i) {
    if (g->members[i] && g->members[i]->held) return ZARN_EBUSY;
  }
  // Stays set across unfinished calls and makes add and request_start refuse the group meanwhile.
  g->closing = 1;
  for (uint32_t i = 0; i < g->cursor; ++i) {
    ScriptHandlerMember* m = g->members[i];
    if (!m) return ZARN_EINVAL;
    // Already released by an earlier call of this same removal.
    if (m->entry < 0) continue;
    if (m->entry >= (int32_t)SCRIPT_REGISTRY_ENTRIES || r->entries[m->entry].member != m) return ZARN_EINVAL;
    if (m->held) return ZARN_EBUSY;
    ScriptRegistryEntry* e = &r->entries[m->entry];
    if (m->request) {
      StepResult inner;
      int code = finish(r, m, 0, &inner);
      // Errors gather in the group because the call that reports them may come later than the one
      // that met them.
      if (inner.error && !g->error) g->error = inner.error;
      if (inner.error2 && !g->error2) g->error2 = inner.error2;
      if (!inner.done) return code ? code : ZARN_EBUSY;
    }
    entry_clear(e);
    m->entry = -1;
  }
  g->cursor = 0;
  g->closing = 0;
  g->slot = -1;
  r->slots[slot] = nullptr;
  result->done = 1;
  result->error = g->error;
  result->error2 = g->error2;
  result->clean = 1;
  g->error = 0;
  g->error2 = 0;
  return 0;
}

// The return is 1 only for a removal that is done without error; done can be 1 while the return is
// 0, with the error in status.
int script_object_registry_remove_try(ScriptObjectRegistry* r, uint32_t slot, int* done, int* status) {
  StepResult result;
  int code = script_object_registry_remove(r, slot, &result);
  if (done) *done = (int)result.done;
  int err = result.done ? result.error : code;
  set_status(status, err);
  return result.done && !result.error ? 1 : 0;
}

// Returns 1 with *out null when no member accepts, so callers must check both. Nothing is
// reserved: the member stays idle until request_start.
int script_object_registry_find(ScriptObjectRegistry* r, int32_t key, ScriptTrackSet* request, uint32_t type,
                                ScriptHandlerMember** out, int* status) {
  (void)key;
  set_status(status, 0);
  if (!r || !out) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  *out = nullptr;
  if (type == 4 && !r->owner) {
    set_status(status, ZARN_ENOTSUP);
    return 0;
  }
  if (r->owner) {
    int ready = 1;
    if (type <= 4) ready = fully_registered(r, r->owner->view_rows[0]) && fully_registered(r, r->owner->view_rows[1]);
    else if (type == 6) ready = fully_registered(r, r->owner->null_group);
    else if (type == 7) ready = fully_registered(r, r->owner->sound_group);
    if (!ready) {
      set_status(status, ZARN_ENOTSUP);
      return 0;
    }
  }
  for (ScriptRegistryEntry& e : r->entries) {
    ScriptHandlerMember* m = e.member;
    if (!m || e.state != SCRIPT_ENTRY_IDLE || m->held) continue;
    int accept = 0, err = 0;
    // A zero return is a failure of the check itself and ends the search; a plain refusal is a
    // return of 1 with accept left 0.
    if (!m->ops->accept(m, request, type, &accept, &err)) {
      set_status(status, err ? err : ZARN_EIO);
      return 0;
    }
    if (accept) {
      *out = m;
      return 1;
    }
  }
  return 1;
}

int script_object_registry_request_start(ScriptObjectRegistry* r, ScriptHandlerMember* m, ScriptTrackSet* request,
                                         int32_t key, int* status) {
  set_status(status, 0);
  if (!r || !m || !request) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  ScriptRegistryEntry* e = entry_of(r, m);
  if (!e || e->state != SCRIPT_ENTRY_IDLE || m->request || m->held || request->member) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  ScriptHandlerGroup* g = group_of(r, e);
  if (!g || !group_has_functions(g)) {
    set_status(status, ZARN_ENOTSUP);
    return 0;
  }
  if (g->closing) {
    set_status(status, ZARN_EBUSY);
    return 0;
  }
  // The whole group must be settled: a member that is starting or finishing, or one held for a
  // different owner's request, blocks a new start.
  for (uint32_t i = 0; i < g->cursor; ++i) {
    ScriptHandlerMember* other = g->members[i];
    ScriptRegistryEntry* oe = other ? entry_of(r, other) : nullptr;
    if (!oe) continue;
    if (oe->state == SCRIPT_ENTRY_STARTING || oe->state == SCRIPT_ENTRY_FINISHING ||
        (other->held && other->request && other->request->owner != request->owner)) {
      set_status(status, ZARN_EBUSY);
      return 0;
    }
  }
  if (g->kind == SCRIPT_GROUP_KIND_OWNED && !(request->owner && request->owner->allows_owned)) {
    set_status(status, ZARN_EINVAL);
    return 0;
  }
  m->request = request;
  request->member = m;
  request->registry = r;
  // Read before this entry takes the key. Key -1 never counts as shared, so each such request
  // starts the group itself.
  int shared_key = script_object_registry_key_in_use(r, e->group_slot, key, m);
  e->key = key;
  e->state = SCRIPT_ENTRY_STARTING;
  int err = 0;
  int ok = 1;
  if (!shared_key) {
    g->active_requests++;
    if (!g->direct) {
      m->busy = 1;
      ok = g->ops->start(g, request, key, &err);
      m->busy = 0;
    }
  }
  if (ok && m->ops->start) {
    m->busy = 1;
    ok = m->ops->start(m, request, &err);
    m->busy = 0;
  }
  if (!ok) {
    if (!err) err = ZARN_EIO;
    // The request stays attached in the starting state, which blocks further starts in the group
    // until request_finish detaches it and reports this error.
    if (!e->error) e->error = err;
    set_status(status, err);
    return 0;
  }
  e->state = SCRIPT_ENTRY_RUNNING;
  return 1;
}

int script_object_registry_request_finish(ScriptObjectRegistry* r, ScriptHandlerMember* m, StepResult* result) {
  return finish(r, m, 0, result);
}

int script_object_registry_request_finish_owned(ScriptObjectRegistry* r, ScriptHandlerMember* m,
                                                StepResult* result) {
  return finish(r, m, 1, result);
}

// Starting entries count as users, finishing ones do not, which lets the last running member
// recognise itself as last.
int script_object_registry_key_in_use(const ScriptObjectRegistry* r, int64_t group_slot, int32_t key,
                                      const ScriptHandlerMember* except) {
  if (!r || key == -1) return 0;
  for (const ScriptRegistryEntry& e : r->entries) {
    if (e.member && e.member != except && e.group_slot == group_slot && e.key == key &&
        (e.state == SCRIPT_ENTRY_RUNNING || e.state == SCRIPT_ENTRY_STARTING))
      return 1;
  }
  return 0;
}
