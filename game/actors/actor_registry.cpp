/*
 * Keeps actors in numbered buckets, each with an active list in falling id order and a pending
 * list, and takes them out again. A settle merges pending actors into the active list; where ids
 * match, the newcomer takes the place of the old actor, which becomes the bucket's retiree until
 * its kind's retire call reports done. Retire passes and the quiesce empty buckets over repeated
 * calls: mode, owner and errors stay in the bucket, so the same owner resumes by calling again.
 * Opening comes first, and closing is refused until the buckets are empty and idle.
 */
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "game/actors/actor.h"
#include "game/actors/actor_internal.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/world_step.h"
#include "game/actors/world_object.h"
#include "host/common/status.h"

namespace {

int unbuilt_retire(Actor*, int* done) {
  if (done) *done = 0;
  return ZARN_ENOTSUP;
}
int unbuilt_sync(Actor*) { return ZARN_ENOTSUP; }
int unbuilt_update(Actor*, const EffectUpdateRecord*, int, float) { return ZARN_ENOTSUP; }
int unbuilt_draw(Actor*, void*, void*, void*) { return ZARN_ENOTSUP; }
int unbuilt_pre_step(Actor*, const PhysicsStepRate*) { return ZARN_ENOTSUP; }
// Succeeds with an empty list, unlike the stubs around it that return an error, so a caller
// looping over count does nothing.
int no_motion(Actor*, float** values, uint32_t* count) {
  *values = nullptr;
  *count = 0;
  return ZARN_OK;
}
int unbuilt_contact(Actor*, void*, float*, float) { return ZARN_ENOTSUP; }
ActorController* no_controller(Actor*) { return nullptr; }
int unbuilt_controller_step(Actor*, const PhysicsStepRate*, int* moved) {
  *moved = 0;
  return ZARN_ENOTSUP;
}
int unbuilt_contact_stage(Actor*, const PhysicsStepRate*) { return ZARN_ENOTSUP; }
int unbuilt_references(Actor*, void*, void*) { return ZARN_ENOTSUP; }
int unbuilt_part(const Actor*, const WorldObject*, int32_t, float*) { return ZARN_ENOTSUP; }
int unbuilt_motion_get(Actor*, void*) { return ZARN_ENOTSUP; }
float no_swing(Actor*) { return 0.0f; }

// Filled by position in the field order of ActorKindOps; a new entry there needs a stub in the
// same place here.
const ActorKindOps kUnbuiltKind = {unbuilt_retire,  unbuilt_sync,    unbuilt_update,       unbuilt_draw,
                                   unbuilt_pre_step, no_motion,      unbuilt_contact,      no_controller,
                                   unbuilt_controller_step, unbuilt_contact_stage, unbuilt_references,
                                   unbuilt_part, unbuilt_motion_get, no_swing};

// Needs one initialiser per kind. If ACTOR_KIND_COUNT grows past this list, the extra entries are
// null and actor_kind_ops would hand them out.
const ActorKindOps* g_kinds[ACTOR_KIND_COUNT] = {&kUnbuiltKind, &kUnbuiltKind, &kUnbuiltKind, &kUnbuiltKind,
                                                 &kUnbuiltKind, &kUnbuiltKind, &kUnbuiltKind, &kUnbuiltKind,
                                                 &kUnbuiltKind, &kUnbuiltKind, &kUnbuiltKind};

ActorBucket* bucket_of(ActorRegistry* r, uint32_t b) { return &r->buckets[b]; }

bool effects_walked(const ActorRegistry* r) {
  if (!r->effects) return false;
  const ActorNeighbourOps* ops = actor_neighbours();
  return ops->effect_walked(ops->context, r->effects) != 0;
}

bool bucket_empty(const ActorBucket* b) { return !b->active_head && !b->pending_head && !b->retiree; }

// Leaves out the active list, so attach and close test bucket_empty beside it. It also leaves out
// settle_owner, which actor_registry_bucket_is_quiet tests itself.
bool bucket_idle(const ActorBucket* b) {
  return !b->pending_head && !b->retiree && !b->merging && !b->retirement_mode && !b->walks && !b->settle_running &&
         !b->retirement_walk;
}

// Clears the links of a, so a caller that still needs the following actor must read it, or repair
// its cursors, before this call.
void list_remove(Actor** head, Actor** tail, Actor* a) {
  if (a->prev) a->prev->next = a->next; else *head = a->next;
  if (a->next) a->next->prev = a->prev; else *tail = a->prev;
  a->prev = a->next = nullptr;
}

void list_insert_after(Actor** tail, Actor* at, Actor* a) {
  a->prev = at;
  a->next = at->next;
  if (at->next) at->next->prev = a; else *tail = a;
  at->next = a;
}

// Puts a in old's place.
void list_replace(Actor** head, Actor** tail, Actor* old, Actor* a) {
  a->prev = old->prev;
  a->next = old->next;
  if (old->prev) old->prev->next = a; else *head = a;
  if (old->next) old->next->prev = a; else *tail = a;
  old->prev = old->next = nullptr;
}

// Both counts stop at zero instead of wrapping. The shared block is tested on its own because it
// can hold a different number from the registry's.
void counts_lower(ActorRegistry* r, uint32_t klass) {
  if (r->class_counts[klass]) --r->class_counts[klass];
  if (r->counters && r->counters->class_counts[klass]) --r->counters->class_counts[klass];
}

// Leaves the registry: counts, effect node, scratch; the list links are the caller's.
void unregister(ActorRegistry* r, Actor* a) {
  // The ops pointer tells whether the node was put into an effect bucket: actor_register_checked
  // sets it before the insert and puts the old one back when the insert fails.
  if (r->effects && a->node.ops == actor_effect_node_ops()) {
    const ActorNeighbourOps* ops = actor_neighbours();
    ops->effect_unlink(ops->context, r->effects, &a->node);
  }
  counts_lower(r, a->klass);
  free(a->scratch);
  a->scratch = nullptr;
  // Without a registry the actor passes actor_retire_blocked and can be registered again.
  a->registry = nullptr;
  a->pending = 0;
}

// The first nonzero value wins: an empty slot offered 0, then 5, then 16 ends up holding 5.
void keep_first(int32_t* slot, int32_t value) {
  if (!*slot && value) *slot = value;
}

}  // namespace

const ActorKindOps* actor_kind_ops_install(uint32_t kind, const ActorKindOps* ops) {
  if (kind >= ACTOR_KIND_COUNT) return nullptr;
  const ActorKindOps* before = g_kinds[kind];
  // Null puts the stubs back. An unknown kind changes nothing and returns null, which a caller can
  // tell from the previous table, as that is a real pointer.
  g_kinds[kind] = ops ? ops : &kUnbuiltKind;
  return before;
}

const ActorKindOps* actor_kind_ops(uint32_t kind) { return kind < ACTOR_KIND_COUNT ? g_kinds[kind] : &kUnbuiltKind; }

int actor_state_value_get(const Actor* a, float* value) {
  if (!a || !value || !a->bound) return ZARN_EINVAL;
  *value = a->value;
  return ZARN_OK;
}

int actor_kind_part_transform(const Actor* a, const WorldObject* object, int32_t part, float out[16]) {
  if (!actor_kind_object(a)) return ZARN_ENOTSUP;
  return actor_kind_ops(a->kind)->part_transform(a, object, part, out);
}

// ---- lifetime ------------------------------------------------------------------------------------

int actor_lifetime_hold(ActorLifetime* l) {
  if (!l) return ZARN_ENODATA;
  // A count of 0 means the record has already ended and cannot be revived. At UINT64_MAX one more
  // hold would wrap to 0 and lose every hold.
  if (l->count == 0 || l->count == UINT64_MAX) return ZARN_EOVERFLOW;
  ++l->count;
  return ZARN_OK;
}

void actor_lifetime_release(ActorLifetime* l) {
  // The callback runs on the step from 1 to 0, so the caller must not read the record after giving
  // up its own hold. Null and an ended record are ignored.
  if (l && l->count && --l->count == 0 && l->release) l->release(l->user);
}

// ---- open, attach, close ---------------------------------------------------------------------------

int actor_registry_open(ActorRegistry* r, const ActorRegistryContext* context) {
  // A context that is not null marks the registry as open, which is why a second open fails and
  // the attach calls require one.
  if (!r || !context || r->context) return ZARN_EINVAL;
  r->closing = 0;
  r->context = context;
  r->current_index = UINT64_MAX;
  r->buckets[1].deferred = 1;
  return ZARN_OK;
}

int actor_registry_counters_attach(ActorRegistry* r, ActorCounterBlock* block) {
  if (!r || !block || !r->context || r->counters) return ZARN_EINVAL;
  if (effects_walked(r)) return ZARN_EBUSY;
  // The buckets must be empty because counts_lower also lowers this block: an actor registered
  // before the attach would lower a count it never raised there.
  for (const ActorBucket& b : r->buckets)
    if (!bucket_empty(&b) || !bucket_idle(&b)) return ZARN_EBUSY;
  r->counters = block;
  return ZARN_OK;
}

int actor_registry_effects_attach(ActorRegistry* r, void* buckets) {
  const ActorNeighbourOps* ops = actor_neighbours();
  if (!r || !buckets || !r->context || r->effects) return ZARN_EINVAL;
  // Buckets 1 and 8 are claimed, so at least nine are needed. Both must also be empty.
  if (ops->effect_bucket_count(ops->context, buckets) <= 8) return ZARN_EINVAL;
  if (ops->effect_busy(ops->context, buckets) || ops->effect_walked(ops->context, buckets) ||
      !ops->effect_bucket_empty(ops->context, buckets, 1) || !ops->effect_bucket_empty(ops->context, buckets, 8))
    return ZARN_EBUSY;
  if (r->buckets[8].deferred) return ZARN_ENOTSUP;
  int rc = ops->effect_bucket_claim(ops->context, buckets, 8, r);
  if (rc != ZARN_OK) return rc;
  rc = ops->effect_bucket_claim(ops->context, buckets, 1, r);
  if (rc != ZARN_OK) {
    // Undoes the first claim so that a failed attach leaves neither bucket claimed. r->effects is
    // set last for the same reason.
    ops->effect_bucket_unclaim(ops->context, buckets, 8, r);
    return rc;
  }
  r->effects = buckets;
  return ZARN_OK;
}

int actor_registry_close(ActorRegistry* r) {
  if (!r || !r->context) return ZARN_EINVAL;
  if (r->closing || r->step_running || r->stepping_rate || r->quiescing || effects_walked(r)) return ZARN_EBUSY;
  // Active actors, pending ones, a retiree or a walk in progress each keep the registry open. The
  // class counts are checked after that, so a leftover count blocks the close too.
  for (const ActorBucket& b : r->buckets)
    if (!bucket_empty(&b) || !bucket_idle(&b)) return ZARN_EBUSY;
  for (uint32_t c : r->class_counts)
    if (c) return ZARN_EBUSY;
  if (r->effects) {
    const ActorNeighbourOps* ops = actor_neighbours();
    ops->effect_bucket_unclaim(ops->context, r->effects, 1, r);
    ops->effect_bucket_unclaim(ops->context, r->effects, 8, r);
  }
  // Comes after the unclaims, which still need r->effects. Zeroing also clears context and
  // closing, so the registry can be opened again.
  memset(r, 0, sizeof(*r));
  return ZARN_OK;
}

// ---- binding -------------------------------------------------------------------------------------

int actor_bind_chain(Actor* a, void* chain, WorldObject* object, uint32_t kind, ActorLifetime* lifetime) {
  if (kind > 1) return ZARN_EINVAL;
  return actor_bind(a, kind, chain, object, lifetime);
}

int actor_bind_chain_flags(Actor* a, void* chain, WorldObject* object, uint32_t kind, ActorLifetime* lifetime,
                           uint32_t flags) {
  int rc = actor_bind_chain(a, chain, object, kind, lifetime);
  if (rc != ZARN_OK) return rc;
  uint32_t old = object->lit.state;
  // Takes the low 16 bits from flags except bits 8 and 9, and keeps those two and the high half as
  // the bind left them. With flags 0x0312 and old 0x00010100 the result is 0x00010112.
  world_object_state_set(object, (flags & 0xFCFFu) | (old & 0xFFFF0300u));
  return ZARN_OK;
}

int actor_object_flags_reset(Actor* a, int all) {
  WorldObject* o = a && a->bound ? actor_object(a) : nullptr;
  if (!o) return ZARN_EINVAL;
  // The two masks differ in bits 8 and 9 (0x0300), which are left out when all is set.
  world_object_state_set(o, world_object_state_compute(o->lit.state, all ? 0xFFFF0000u : 0xFFFF0300u));
  return ZARN_OK;
}

void actor_unbind(Actor* a) {
  if (!a) return;
  if (WorldObject* o = actor_object(a)) {
    // The object may meanwhile belong to another actor, whose link must stay.
    if (o->actor == a) o->actor = nullptr;
    world_object_state_set(o, world_object_state_compute(o->lit.state, 0xFFFF0300u));
  }
  a->bound = 0;
  a->kind_object = nullptr;
  a->object = nullptr;
  lifetime_token_end(&a->token);
}

// ---- registration ----------------------------------------------------------------------------------

int actor_register(ActorRegistry* r, Actor* a, uint32_t bucket, uint32_t klass) {
  if (!r) return ZARN_EINVAL;
  if (r->closing || r->step_running || r->stepping_closing) return ZARN_EBUSY;
  if (!a || !r->context || klass >= ACTOR_CLASS_COUNT || bucket >= ACTOR_BUCKET_COUNT || a->registry)
    return ZARN_EINVAL;
  uint32_t* next = actor_id_counter(r, klass);
  // A wrapped counter would hand out the id of a live actor, which the merge then replaces.
  if (*next == UINT32_MAX) return ZARN_EOVERFLOW;
  return actor_register_as(r, a, bucket, klass, *next);
}

// Expects bucket and klass to be range checked already, as actor_register does, because the bucket
// is indexed before any test. The effect node goes in before the actor is linked, so a refused
// insert leaves the lists and counts as they were.
int actor_register_checked(ActorRegistry* r, Actor* a, uint32_t bucket, uint32_t klass, uint32_t id) {
  ActorBucket* b = bucket_of(r, bucket);
  if (r->step_running || r->stepping_closing) return ZARN_EBUSY;
  // While a retirement is open, newcomers are let in just during the walk itself, so a retire call
  // may register an actor. The pass takes a new snapshot after each round that finishes something,
  // and so sees it.
  if (b->retirement_mode && !b->retirement_walk) return ZARN_EBUSY;
  if (r->quiescing && !r->buckets[1].retirement_walk && !r->buckets[8].retirement_walk) return ZARN_EBUSY;
  if (r->effects) {
    if (!(bucket == 1 || (bucket == 8 && klass == ACTOR_CLASS_MARKER_BUCKET8))) return ZARN_ENOTSUP;
    const EffectNodeOps* before = a->node.ops;
    a->node.ops = actor_effect_node_ops();
    const ActorNeighbourOps* ops = actor_neighbours();
    int rc = ops->effect_insert(ops->context, r->effects, bucket, &a->node);
    if (rc != ZARN_OK) {
      // Left in place, the effect ops would make unregister unlink a node that was never inserted.
      a->node.ops = before;
      return rc;
    }
  }
  return actor_register_link(r, a, b, bucket, klass, id);
}

void actor_unlink(Actor* a) {
  if (!a || !a->registry) return;
  ActorRegistry* r = a->registry;
  ActorBucket* b = bucket_of(r, a->bucket);
  // Cursors are moved before the links go, since list_remove clears a->next. Every walk on the
  // bucket is repaired: a frame about to visit this actor skips to the one after it, and a frame
  // visiting it now forgets it, which tells the walk not to read its links again.
  if (b->merging && b->merge_cursor == a) b->merge_cursor = a->next;
  for (ActorWalkFrame* f = b->walks; f; f = f->previous) {
    if (f->next == a) f->next = a->next;
    if (f->current == a) f->current = nullptr;
  }
  if (a->pending) list_remove(&b->pending_head, &b->pending_tail, a);
  else list_remove(&b->active_head, &b->active_tail, a);
  unregister(r, a);
}

// ---- walks -----------------------------------------------------------------------------------------

int actor_registry_bucket_walk(ActorRegistry* r, uint32_t bucket, int (*fn)(Actor*, void*), void* data) {
  if (!r || !fn || bucket >= ACTOR_BUCKET_COUNT) return ZARN_EINVAL;
  ActorBucket* b = bucket_of(r, bucket);
  // The frame lives on this stack and is chained to the walks already running on the bucket, so
  // walks can nest and actor_unlink finds them all. Pending actors are not visited.
  ActorWalkFrame frame = {b->walks, nullptr, b->active_head};
  b->walks = &frame;
  int rc = ZARN_OK;
  while (Actor* a = frame.next) {
    frame.current = a;
    frame.next = a->next;
    ActorLifetime* lifetime = a->lifetime;
    // The hold keeps the actor's lifetime record from ending inside the callback. The pointer is
    // saved because the callback may clear the actor's own link.
    rc = actor_lifetime_hold(lifetime);
    if (rc != ZARN_OK) break;
    rc = fn(a, data);
    // Reads the link again so that an actor inserted behind this one during the callback is
    // visited too. If this one was unlinked, current is null and the next saved earlier, which
    // actor_unlink keeps valid, is used.
    if (rc == ZARN_OK && frame.current == a) frame.next = a->next;
    actor_lifetime_release(lifetime);
    if (rc != ZARN_OK) break;
  }
  b->walks = frame.previous;
  return rc;
}

int actor_registry_bucket_sync(ActorRegistry* r, uint32_t bucket) {
  if (!r || bucket >= ACTOR_BUCKET_COUNT) return ZARN_EINVAL;
  const ActorBucket* b = &r->buckets[bucket];
  if (r->closing || r->stepping_closing || r->step_running || b->retiree || b->retirement_mode || r->quiescing)
    return ZARN_EBUSY;
  return actor_registry_bucket_walk(r, bucket, [](Actor* a, void*) { return actor_sync(a); }, nullptr);
}

// ---- retirement ------------------------------------------------------------------------------------

int actor_retire_blocked(const Actor* a) {
  if (!a) return ZARN_EINVAL;
  const ActorRegistry* r = a->registry;
  if (!r) return ZARN_OK;
  // While stepping is closing, retirement is allowed just inside the close pass.
  if (r->step_running || (r->stepping_closing && !r->close_pass) || r->closing) return ZARN_EBUSY;
  const ActorBucket* b = &r->buckets[a->bucket];
  // The merge still holds this actor as its cursor. A retirement walk may take it all the same,
  // since actor_unlink moves the cursor on.
  if (b->merging && b->merge_cursor == a && !b->retirement_walk) return ZARN_EBUSY;
  return ZARN_OK;
}

// Skips the checks of actor_retire_blocked apart from closing, so the merge can use it for a
// retiree. The result may be ZARN_OK with done still 0, which means that the retirement needs
// another call.
int actor_retire_now(Actor* a, int* done) {
  if (done) *done = 0;
  if (!a || !done) return ZARN_EINVAL;
  if (a->registry && a->registry->closing) return ZARN_EBUSY;
  if (!actor_kind_object(a)) return ZARN_ENOTSUP;
  return actor_kind_ops(a->kind)->retire(a, done);
}

namespace {

int retire_checked(Actor* a, int* done) {
  *done = 0;
  int rc = actor_retire_blocked(a);
  if (rc != ZARN_OK) return rc;
  // Cleared before the attempt, so a flag found set afterwards comes from this attempt and not
  // from an earlier one.
  a->retire_waiting = 0;
  return actor_retire_now(a, done);
}

}  // namespace

int actor_retire(Actor* a) {
  int done = 0;
  return retire_checked(a, &done);
}

// ---- merge and settle ------------------------------------------------------------------------------

namespace {

void effect_relink_for(ActorRegistry* r, Actor* a) {
  if (!r->effects) return;
  const ActorNeighbourOps* ops = actor_neighbours();
  // The effect bucket runs opposite to the active list. With active ids 9, 7, 4 the effect order
  // is 4, 7, 9, so the node goes just before that of its active predecessor, or to the end when it
  // is the new head.
  ops->effect_relink(ops->context, r->effects, &a->node, a->prev ? &a->prev->node : nullptr);
}

// Retires the held retiree; done when it has gone.
int retiree_run(ActorBucket* b) {
  Actor* old = b->retiree;
  ActorLifetime* held = old->lifetime;  // the retire may clear the actor's link
  int done = 0;
  int rc = actor_retire_now(old, &done);
  // Errors are kept even when the actor has not finished, because it may be gone by the time the
  // settle reports.
  keep_first(&b->settle_first, old->first_error);
  keep_first(&b->settle_second, old->second_error);
  if (!done) return rc != ZARN_OK ? rc : ZARN_EBUSY;
  b->retiree = nullptr;
  actor_lifetime_release(held);
  return ZARN_OK;
}

// Moves pending actors into the active list one by one and can stop at any of them. merging, the
// retiree and settle_owner then stay set, so a later call by the same owner first finishes the
// retiree and then goes on with the pending list.
int merge(ActorRegistry* r, uint32_t bi, const void* owner, int* waiting) {
  if (waiting) *waiting = 0;
  if (!waiting || !r || !owner || bi >= ACTOR_BUCKET_COUNT) return ZARN_EINVAL;
  if (r->step_running || (r->stepping_closing && !r->close_pass)) return ZARN_EBUSY;
  ActorBucket* b = bucket_of(r, bi);
  // Another owner's unfinished merge may not be taken over. actor_registry_bucket_settle_release
  // passes it to the registry instead.
  if (b->settle_owner && b->settle_owner != owner) return ZARN_EBUSY;
  if (!b->settle_owner && (b->merging || b->retiree)) return ZARN_EBUSY;
  if (r->closing || b->retirement_mode || (r->quiescing && !r->quiesce_walk) || b->settle_running) return ZARN_EBUSY;
  if (b->settle_owner == owner && b->retiree) b->retiree->retire_waiting = 0;
  b->settle_owner = owner;
  b->settle_running = 1;
  int rc = ZARN_OK;
  if (b->retiree) rc = retiree_run(b);
  if (rc == ZARN_OK) {
    b->merging = 1;
    while (Actor* a = b->pending_head) {
      b->merge_cursor = a;
      // Searches from the tail, where the smallest ids are. With active ids 9, 7, 4 and a newcomer
      // 5, the search passes 4 and stops at 7, giving 9, 7, 5, 4. A newcomer 10 runs off the front
      // and becomes the head.
      Actor* at = b->active_tail;
      while (at && at->id < a->id) at = at->prev;
      if (at && at->id == a->id) {
        // Taken before any link changes, so on failure the newcomer is still pending and the old
        // actor still active. The hold lasts until the retiree has gone, possibly several calls
        // later.
        rc = actor_lifetime_hold(at->lifetime);
        if (rc != ZARN_OK) {
          if (rc == ZARN_ENODATA) rc = ZARN_EINVAL;
          else rc = ZARN_EBUSY;
          break;
        }
        list_remove(&b->pending_head, &b->pending_tail, a);
        a->pending = 0;
        list_replace(&b->active_head, &b->active_tail, at, a);
        effect_relink_for(r, a);
        // The old actor has already lost its place in the list, so just its counts, effect node
        // and scratch remain to be given up. It must leave the registry before its retire call
        // runs.
        unregister(r, at);
        b->retiree = at;
        rc = retiree_run(b);
        if (rc != ZARN_OK) break;
        continue;
      }
      list_remove(&b->pending_head, &b->pending_tail, a);
      a->pending = 0;
      if (at) list_insert_after(&b->active_tail, at, a);
      else actor_list_push_head(&b->active_head, &b->active_tail, a);
      effect_relink_for(r, a);
    }
    if (rc == ZARN_OK) {
      b->merging = 0;
      b->merge_cursor = nullptr;
    }
  }
  // Ownership ends when nothing is left over; after an early stop it stays with the caller.
  if (!b->retiree && !b->merging) b->settle_owner = nullptr;
  *waiting = b->retiree && b->retiree->retire_waiting;
  b->settle_running = 0;
  return rc;
}

}  // namespace

int actor_registry_bucket_settle(ActorRegistry* r, uint32_t bi, const void* owner, StepResult* out) {
  if (out) step_result_clear(out);
  if (!out || !r || !owner || bi >= ACTOR_BUCKET_COUNT) return ZARN_EINVAL;
  ActorBucket* b = bucket_of(r, bi);
  int waiting = 0;
  int rc = merge(r, bi, owner, &waiting);
  // The errors gathered so far are reported on every call but cleared just when the settle is
  // done, so an unfinished settle shows them again.
  out->error = b->settle_first;
  out->error2 = b->settle_second;
  // Says that the settle is held up by a retiree that is waiting and by no recorded error.
  out->clean = waiting && !b->settle_first && !b->settle_second;
  if (rc == ZARN_OK && b->settle_owner && b->settle_owner != owner) rc = ZARN_EBUSY;
  if (rc == ZARN_OK && !b->merging && !b->retiree && !b->settle_owner) {
    out->done = 1;
    b->settle_first = b->settle_second = 0;
  }
  return rc;
}

int actor_registry_bucket_settle_release(ActorRegistry* r, uint32_t bi, const void* owner) {
  if (!r || bi >= ACTOR_BUCKET_COUNT) return ZARN_EINVAL;
  ActorBucket* b = bucket_of(r, bi);
  if (!b->settle_owner || b->settle_owner == r) return ZARN_OK;
  if (b->settle_running || b->settle_owner != owner) return ZARN_EBUSY;
  // The registry becomes the owner, so actor_registry_bucket_settle_self or a retire pass can
  // finish what the former owner leaves.
  b->settle_owner = r;
  return ZARN_OK;
}

int actor_registry_bucket_settle_self(ActorRegistry* r, uint32_t bi) {
  StepResult res;
  int rc = actor_registry_bucket_settle(r, bi, r, &res);
  // A finished settle returns its first recorded error, or 0. An unfinished one never returns
  // success.
  if (res.done) return res.error ? res.error : res.error2;
  return rc != ZARN_OK ? rc : ZARN_EBUSY;
}

// ---- retirement passes -----------------------------------------------------------------------------

namespace {

// The actors of a bucket with the lifetime records held for them (kept apart: a retire
// may clear the actor's own link).
struct Snapshot {
  struct Item {
    Actor* actor;
    ActorLifetime* lifetime;
  };
  // Up to 64 actors need no allocation; beyond that the array doubles on the heap to 128, 256 and
  // so on.
  Item stack[64];
  Item* items = stack;
  uint32_t count = 0, capacity = 64;
  ~Snapshot() {
    release();
    if (items != stack) free(items);
  }
  int add(Actor* a) {
    if (count == capacity) {
      uint32_t grown = capacity * 2;
      Item* next = (Item*)malloc(grown * sizeof(Item));
      if (!next) return ZARN_ENOMEM;
      memcpy(next, items, count * sizeof(Item));
      if (items != stack) free(items);
      items = next;
      capacity = grown;
    }
    int rc = actor_lifetime_hold(a->lifetime);
    if (rc != ZARN_OK) return rc;
    // Counted after the hold succeeds, so release gives back exactly the holds that were taken.
    items[count++] = {a, a->lifetime};
    return ZARN_OK;
  }
  void release() {
    for (uint32_t i = 0; i < count; ++i) actor_lifetime_release(items[i].lifetime);
    count = 0;
  }
};

// A retire call changes the lists, so the pass works from this copy. On failure the destructor
// drops the holds already taken.
int snapshot_take(ActorBucket* b, Snapshot* s) {
  for (Actor* a = b->active_head; a; a = a->next)
    if (int rc = s->add(a)) return rc;
  for (Actor* a = b->pending_head; a; a = a->next)
    if (int rc = s->add(a)) return rc;
  if (b->retiree)
    if (int rc = s->add(b->retiree)) return rc;
  return ZARN_OK;
}

bool is_busy_code(int rc) { return rc == ZARN_EAGAIN || rc == ZARN_EBUSY; }

}  // namespace

// Mode 1 retires everything in the bucket, mode 2 the actors whose object group equals set. Mode,
// owner and set are stored in the bucket at the first call, and later calls must repeat them until
// the pass completes. Callers must pass a registry, since r is read unchecked.
int actor_registry_retire_pass(ActorRegistry* r, uint32_t bi, uint32_t mode, const void* owner, uint32_t set, bool* progress) {
  if (r->closing || r->step_running) return ZARN_EBUSY;
  if (bi >= ACTOR_BUCKET_COUNT || !owner || !r->context) return ZARN_EINVAL;
  ActorBucket* b = bucket_of(r, bi);
  if ((b->settle_owner && b->settle_owner != owner && b->settle_owner != r) || b->walks || effects_walked(r) ||
      (r->quiescing && !r->quiesce_walk) || b->settle_running || b->retirement_walk)
    return ZARN_EBUSY;
  if (b->retirement_mode) {
    if (b->retirement_mode != mode || b->retirement_owner != owner || b->retirement_set != set) return ZARN_EBUSY;
  } else {
    // An open merge of bucket 1 is settled under the registry's own name before the retirement
    // starts. Its errors move to the retirement's, since a finished settle clears them.
    if (mode == 1 && bi == 1 && (b->pending_head || b->retiree || b->merging)) {
      StepResult settled;
      int rc = actor_registry_bucket_settle(r, 1, r, &settled);
      keep_first(&b->retirement_first, settled.error);
      keep_first(&b->retirement_second, settled.error2);
      if (!settled.done) return rc != ZARN_OK ? rc : ZARN_EBUSY;
    }
    b->retirement_mode = mode;
    b->retirement_owner = owner;
    b->retirement_set = set;
    b->retirement_clean = 0;
  }
  uint32_t tried = 0;
  bool clean = true;
  // Goes round until a round finishes nobody. If two of three actors finish and the third refuses,
  // the second round tries one, finishes none and ends with tried at 1; if all three finish, it
  // ends with tried at 0.
  for (;;) {
    Snapshot snap;
    int rc = snapshot_take(b, &snap);
    if (rc != ZARN_OK) return rc;
    // Set after the snapshot, so running out of memory there does not leave the flag on.
    b->retirement_walk = 1;
    uint32_t finished = 0;
    tried = 0;
    for (uint32_t i = 0; i < snap.count; ++i) {
      Actor* a = snap.items[i].actor;
      bool is_retiree = a == b->retiree;
      // An earlier retire call of this round may have taken the actor out or let it move to
      // another bucket. The retiree is exempt because the merge has already cleared its registry.
      if (!is_retiree && (a->registry != r || a->bucket != bi)) continue;
      if (mode == 2) {
        if (a->kind == 10) continue;
        WorldObject* o = actor_object(a);
        if (!o) {
          keep_first(&b->retirement_other, ZARN_EINVAL);
          continue;
        }
        // Compares the low byte of the group, which is why actor_registry_bucket_retire_set
        // refuses sets of 256 and more.
        if ((uint8_t)o->lit.group != set) continue;
      }
      ++tried;
      int done = 0;
      int code = is_retiree ? actor_retire_now(a, &done) : retire_checked(a, &done);
      keep_first(&b->retirement_first, a->first_error);
      keep_first(&b->retirement_second, a->second_error);
      // A real error replaces a stored busy code, but neither a later error nor a busy code
      // replaces a real one: EBUSY, EINVAL, ENOMEM leaves EINVAL.
      if (code != ZARN_OK && (b->retirement_other == 0 || is_busy_code(b->retirement_other)) && !is_busy_code(code))
        b->retirement_other = code;
      else if (code != ZARN_OK && b->retirement_other == 0)
        b->retirement_other = code;
      if (done) {
        ++finished;
        if (is_retiree) {
          b->retiree = nullptr;
          actor_lifetime_release(snap.items[i].lifetime);  // the merge's hold
        }
      } else if (!a->retire_waiting) {
        clean = false;
      }
    }
    b->retirement_walk = 0;
    snap.release();
    if (!finished) break;
    if (progress) *progress = true;
  }
  if (tried) {
    b->retirement_clean = clean && !b->retirement_first && !b->retirement_second;
    int rc = b->retirement_other;
    // A busy code is dropped so the next call starts afresh, while a real error stays and is
    // returned again until the pass completes.
    if (is_busy_code(rc)) b->retirement_other = 0;
    return rc != ZARN_OK ? rc : ZARN_EBUSY;
  }
  if (mode == 1) {
    if (!bucket_empty(b)) return ZARN_EBUSY;
    // With the bucket empty no merge can resume, so its errors join the retirement's and its state
    // is reset here.
    keep_first(&b->retirement_first, b->settle_first);
    keep_first(&b->retirement_second, b->settle_second);
    b->settle_first = b->settle_second = 0;
    b->merging = 0;
    b->merge_cursor = nullptr;
    b->settle_owner = nullptr;
  }
  int rc = b->retirement_other;
  b->retirement_mode = 0;
  b->retirement_set = 0;
  b->retirement_owner = nullptr;
  b->retirement_other = 0;
  b->retirement_clean = 1;
  return rc;
}

bool actor_bucket_unsettled(const ActorBucket* b) {
  return b->pending_head || b->retiree || b->merging || b->retirement_mode || b->walks;
}

bool actor_registry_effects_walked(const ActorRegistry* r) { return effects_walked(r); }

namespace {

int retire_result(ActorRegistry* r, uint32_t bi, int rc, StepResult* out) {
  ActorBucket* b = bucket_of(r, bi);
  out->done = b->retirement_mode == 0;
  out->error = b->retirement_first;
  out->error2 = b->retirement_second;
  out->clean = b->retirement_clean;
  if (out->done) {
    // A code that went into neither stored error is put in error2, so a reader of the result alone
    // still sees it.
    if (rc != ZARN_OK && !out->error && !out->error2) out->error2 = rc;
    b->retirement_first = b->retirement_second = 0;
  }
  return rc;
}

}  // namespace

int actor_registry_bucket_retire_owned(ActorRegistry* r, uint32_t bi, const void* owner, int* mine, StepResult* out) {
  if (out) step_result_clear(out);
  if (mine) *mine = 0;
  if (!r || !out || !owner || bi >= ACTOR_BUCKET_COUNT) return ZARN_EINVAL;
  int rc = actor_registry_retire_pass(r, bi, 1, owner, 0, nullptr);
  // The pass clears retirement_owner on completion, so this is 1 just while a pass of this owner
  // stays open.
  if (mine) *mine = r->buckets[bi].retirement_owner == owner;
  return retire_result(r, bi, rc, out);
}

int actor_registry_bucket_retire_all(ActorRegistry* r, uint32_t bi, StepResult* out) {
  return actor_registry_bucket_retire_owned(r, bi, r, nullptr, out);
}

int actor_registry_bucket_retire_set(ActorRegistry* r, uint32_t bi, uint32_t set, StepResult* out) {
  if (out) step_result_clear(out);
  if (!r || !out || bi >= ACTOR_BUCKET_COUNT || set >= 256) return ZARN_EINVAL;
  int rc = actor_registry_retire_pass(r, bi, 2, r, set, nullptr);
  return retire_result(r, bi, rc, out);
}

// ---- quiesce ---------------------------------------------------------------------------------------

int actor_registry_bucket_is_quiet(const ActorRegistry* r, uint32_t bi) {
  if (!r || bi >= ACTOR_BUCKET_COUNT) return 0;
  const ActorBucket* b = &r->buckets[bi];
  return bucket_empty(b) && bucket_idle(b) && !b->settle_owner && !effects_walked(r);
}

int actor_registry_effect_buckets_idle(const ActorRegistry* r) { return r && !effects_walked(r); }

int actor_registry_bucket_kind_count(const ActorRegistry* r, uint32_t bi, uint32_t kind, uint32_t* count,
                                     uint32_t* stepped) {
  if (count) *count = 0;
  if (stepped) *stepped = 0;
  if (!r || !count || !stepped || bi >= ACTOR_BUCKET_COUNT || kind >= ACTOR_KIND_COUNT) return ZARN_EINVAL;
  for (const Actor* a = r->buckets[bi].active_head; a; a = a->next) {
    if (!a->bound || a->kind != kind) continue;
    ++*count;
    if (a->flags & ACTOR_STEPPED) ++*stepped;
  }
  return 0;
}

// Empties buckets 1 and 8 over as many calls as it takes. quiescing stays set between calls and
// blocks new registrations outside a retirement walk, while quiesce_walk lets this function's own
// passes through.
int actor_registry_quiesce(ActorRegistry* r, StepResult* out) {
  if (out) step_result_clear(out);
  if (!r || !out || !r->context) return ZARN_EINVAL;
  if (r->stepping_closing || r->closing || effects_walked(r)) return ZARN_EBUSY;
  // Both buckets are checked before anything is marked, so a refusal leaves no quiesce begun.
  for (uint32_t bi : {1u, 8u}) {
    const ActorBucket* b = &r->buckets[bi];
    if ((b->settle_owner && b->settle_owner != r) || b->walks || b->retirement_walk ||
        (b->retirement_mode && (b->retirement_mode != 1 || b->retirement_owner != r)))
      return ZARN_EBUSY;
  }
  r->quiescing = 1;
  r->quiesce_walk = 1;
  int last = ZARN_OK;
  bool progress;
  // An actor retired in one bucket may free one in the other, so both are tried again as long as
  // either made progress.
  do {
    progress = false;
    for (uint32_t bi : {1u, 8u}) {
      ActorBucket* b = bucket_of(r, bi);
      last = actor_registry_retire_pass(r, bi, 1, r, 0, &progress);
      keep_first(&r->quiesce_first, b->retirement_first);
      keep_first(&r->quiesce_second, b->retirement_second);
      // Busy codes are left out, as they just mean that another call is needed.
      if (last != ZARN_OK && !is_busy_code(last)) keep_first(&r->quiesce_other, last);
    }
  } while (progress);
  r->quiesce_walk = 0;
  if (actor_registry_bucket_is_quiet(r, 1) && actor_registry_bucket_is_quiet(r, 8)) {
    out->done = 1;
    out->error = r->quiesce_first;
    out->error2 = r->quiesce_second ? r->quiesce_second : r->quiesce_other;
    out->clean = !out->error && !out->error2;
    r->quiescing = r->quiesce_clean = 0;
    r->quiesce_first = r->quiesce_second = r->quiesce_other = 0;
    // These errors were gathered into the result above and would otherwise show up again in a
    // later retirement.
    for (ActorBucket& b : r->buckets) b.retirement_first = b.retirement_second = 0;
    return ZARN_OK;
  }
  r->quiesce_clean = r->buckets[1].retirement_clean && r->buckets[8].retirement_clean;
  out->clean = r->quiesce_clean;
  out->error = r->quiesce_first;
  out->error2 = r->quiesce_second;
  if (r->quiesce_other) return r->quiesce_other;
  return last != ZARN_OK ? last : ZARN_EBUSY;
}

// True when the code is a busy one and the last attempt left both buckets clean, so the remaining
// actors are waiting and have not failed.
int actor_registry_quiesce_waiting(const ActorRegistry* r, int code) {
  return r && r->quiescing && r->quiesce_clean && (code == ZARN_EAGAIN || code == ZARN_EBUSY);
}

// Hands over the stored error once and clears it, so later quiesce calls stop returning it.
// Outside a quiesce it succeeds with 0.
int actor_registry_quiesce_error_take(ActorRegistry* r, int* out) {
  if (out) *out = 0;
  if (!r || !out) return ZARN_EINVAL;
  for (const ActorBucket& b : r->buckets)
    if (b.walks || b.settle_running || b.retirement_walk || b.retirement_mode == 2) return ZARN_EBUSY;
  if (r->quiescing) {
    *out = r->quiesce_other;
    r->quiesce_other = 0;
  }
  return ZARN_OK;
}
