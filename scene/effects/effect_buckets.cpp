/*
 * Keeps effect nodes in numbered buckets and runs their draw, update and step operations. A bucket
 * has two rings, live and staged, each closed by a sentinel; walks visit the live ring, and a
 * retirement pass moves staged nodes into it, where they may replace live ones. Operations may
 * unlink nodes during a walk, so the walk holds its place through cursors parked on the nodes.
 * Retirement and release can stop half way: their progress stays in the set, and the caller calls
 * again until they are done. A bucket with a delegate hands both to an actor registry, whose
 * delegates must be cleared before the set can close.
 */
#include "scene/effects/effect_buckets.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "game/actors/actor.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/loop/race_session.h"
#include "game/actors/slot_job.h"
#include "game/snowfall/snowfall.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "scene/effects/scene_state.h"

namespace {

// One broken node would print every frame for the rest of the race: the lines are capped
// per race, and the rest counted for the report at module close.
LogCap g_update_cap;
LogCap g_draw_cap;
// Counts the failures that the caps kept out of the log. Relaxed order is enough because no other
// data is published through these counters.
std::atomic<uint64_t> g_update_dropped{0};
std::atomic<uint64_t> g_draw_dropped{0};

// A node on no list has both pointers null. Insertion relies on this to refuse a node that is
// already in a ring.
bool linked(const EffectNode* n) { return n->next != nullptr || n->prev != nullptr; }
// Null ops mark a sentinel, which is one reason why insertion refuses a node without ops: it would
// be taken for the end of a list.
bool is_sentinel(const EffectNode* n) { return n->ops == nullptr; }

void sentinel_init(EffectNode* s) {
  s->ops = nullptr;
  s->next = s->prev = s;
  s->cursors = nullptr;
}
bool list_empty(const EffectNode* s) { return s->next == s; }

// Keeps the first error: after 5 and then 7 the slot still holds 5, and a zero never clears it.
void latch(int32_t* slot, int32_t value) {
  if (*slot == 0 && value != 0) *slot = value;
}

bool usable(const EffectBuckets* s) { return s != nullptr && s->open != 0 && s->buckets != nullptr; }
bool in_range(const EffectBuckets* s, int32_t bucket) { return bucket >= 0 && bucket < s->count; }
// The range check also protects the delegates array, which may be shorter than the buckets; a
// bucket beyond it simply has no delegate.
ActorRegistry* delegate_of(const EffectBuckets* s, int32_t bucket) {
  return bucket >= 0 && bucket < (int32_t)EFFECT_DELEGATES ? s->delegates[bucket] : nullptr;
}

// ---- cursors ----

void cursor_park(EffectWalkCursor* c, EffectNode* n) {
  // Pushes the cursor onto the front of the node's own cursor list. The cursor must be unparked
  // beforehand, since its old links are overwritten here without being repaired.
  c->node = n;
  c->prev = nullptr;
  c->next = n->cursors;
  if (n->cursors != nullptr) n->cursors->prev = c;
  n->cursors = c;
}

void cursor_unpark(EffectWalkCursor* c) {
  // An unparked cursor has a null node, so the walks can call this without asking whether the
  // cursor was ever parked.
  if (c->node == nullptr) return;
  if (c->prev != nullptr) c->prev->next = c->next;
  else c->node->cursors = c->next;
  if (c->next != nullptr) c->next->prev = c->prev;
  c->node = nullptr;
  c->prev = c->next = nullptr;
}

// The cursors parked on a node that leaves its place: advancing ones follow its successor,
// the others park nowhere.
void cursors_move(EffectNode* node) {
  // Must run while node->next still holds, before the node is cut out. In a ring A, B, C,
  // unlinking B moves an advancing cursor from B to C and leaves a fixed one with a null node.
  // Unlinking C, the last node, parks neither, which a walk reads as the end. Each turn removes
  // the head cursor and never parks it on the same node, so the loop ends.
  while (EffectWalkCursor* c = node->cursors) {
    EffectNode* s = c->advance != 0 ? node->next : nullptr;
    if (s == node) s = nullptr;
    cursor_unpark(c);
    if (s == c->end || (s != nullptr && is_sentinel(s))) s = nullptr;
    if (s != nullptr) cursor_park(c, s);
  }
}

// Joins the neighbours but leaves the node's own pointers alone; the caller decides whether they
// are cleared.
void join_out(EffectNode* node) {
  if (node->next != nullptr && node->prev != nullptr) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
  }
}

void link_after(EffectNode* at, EffectNode* node) {
  node->next = at->next;
  node->prev = at;
  // The old successor is reached through at->next, so it has to be updated before at->next is
  // overwritten.
  at->next->prev = node;
  at->next = node;
}

// The sentinel of the list holding a linked node (bounded: a broken list is not walked for
// ever).
EffectNode* sentinel_of(EffectNode* node) {
  EffectNode* n = node->next;
  for (uint32_t steps = 0; n != nullptr && n != node && steps < (1u << 24); ++steps, n = n->next)
    if (is_sentinel(n)) return n;
  return nullptr;
}

// ---- the delegate ----

// The registry refuses walks of a bucket while it retires, merges, settles or holds a claim
// on it, and of every bucket while it closes or quiesces.
bool delegate_busy(const ActorRegistry* r, int32_t bucket) {
  const ActorBucket* b = &r->buckets[bucket];
  return r->closing != 0 || r->quiescing != 0 || b->retiree != nullptr || b->merging != 0 ||
         b->retirement_mode != 0 || b->settle_running != 0 || b->retirement_walk != 0;
}

// ---- walks ----

const char* update_kind(const EffectNode* node, const EffectUpdateRecord* args) {
  const GameModule* m = args != nullptr ? args->module : nullptr;
  const GameplayContext* g = m != nullptr ? m->gameplay_context : nullptr;
  if (g == nullptr) return "other";
  if (node->ops == snowfall_node_ops()) return "snowfall";
  if (g->slot_job != nullptr && node == &g->slot_job->node) return "surface";
  return "other";
}

// A node lacking the requested operation answers ZARN_ENOTSUP, and the walk treats that as a
// failure. So each node in a walked bucket needs the operation for that walk.
int call_slot(EffectNode* n, uint32_t slot, const void* args) {
  const EffectNodeOps* ops = n->ops;
  switch (slot) {
    case EFFECT_WALK_DRAW:
      return ops->draw != nullptr ? effect_result_error(ops->draw(n, (const EffectDrawArgs*)args)) : ZARN_ENOTSUP;
    case EFFECT_WALK_UPDATE:
      return ops->update != nullptr ? effect_result_error(ops->update(n, (const EffectUpdateRecord*)args))
                                    : ZARN_ENOTSUP;
    default:
      return ops->step != nullptr ? effect_result_error(ops->step(n)) : ZARN_ENOTSUP;
  }
}

int walk(EffectBuckets* set, int32_t bucket, uint32_t slot, const void* args) {
  if (!usable(set) || !in_range(set, bucket)) return ZARN_EINVAL;
  if (slot != EFFECT_WALK_STEP && args == nullptr) return ZARN_EINVAL;
  // During a retirement pass or an unfinished release a node may be off its list or partly
  // released, so no walk starts until that is over.
  if (set->retiring != 0 || set->pending_release != nullptr) return ZARN_EBUSY;
  if (ActorRegistry* r = delegate_of(set, bucket)) {
    if (delegate_busy(r, bucket)) return ZARN_EBUSY;
  }
  // The depth is counted as unsigned, and from -1 the next step would wrap to 0, which reads as no
  // walk running.
  if (set->walk_depth == -1) return ZARN_EOVERFLOW;
  set->walk_depth = (int32_t)((uint32_t)set->walk_depth + 1u);
  EffectNode* live = &set->buckets[bucket].live;
  // The two cursors answer different questions. This one does not advance, so it loses its node if
  // the node is unlinked by its own operation; next advances, so it still names a valid successor
  // when the one it was parked on leaves.
  EffectWalkCursor current = {nullptr, nullptr, nullptr, nullptr, 0};
  EffectWalkCursor next = {nullptr, nullptr, nullptr, live, 1};
  int rc = ZARN_OK;
  uint32_t ordinal = 0;
  for (EffectNode* n = live->next; n != nullptr && n != live; ++ordinal) {
    cursor_park(&current, n);
    // At the last node next stays unparked, and its null node ends the loop.
    if (n->next != nullptr && n->next != live && !is_sentinel(n->next)) cursor_park(&next, n->next);
    ActorLifetime* pin = nullptr;
    // The lifetime obtained here is held across the operation and released afterwards. If it
    // cannot be obtained, the operation is skipped and the walk fails.
    rc = effect_node_actor_lifetime_get(n, &pin);
    if (rc == ZARN_OK) rc = call_slot(n, slot, args);
    const bool stayed = current.node == n;
    // Unparking writes to the node's cursor list, so it comes before the lifetime is let go.
    cursor_unpark(&current);
    actor_lifetime_release(pin);
    // An update keeps the successor chosen before the call, so a node linked directly behind the
    // current one waits for a later update walk. If A links X behind itself while drawing, X is
    // drawn in the same walk. A node that left its place is not read again for this; next already
    // knows where to go on.
    if (rc == ZARN_OK && slot != EFFECT_WALK_UPDATE && stayed) {
      // The node may have linked others behind itself: go on from its present successor.
      cursor_unpark(&next);
      if (n->next != nullptr && n->next != live && !is_sentinel(n->next)) cursor_park(&next, n->next);
    }
    if (rc != ZARN_OK) {
      if (slot == EFFECT_WALK_UPDATE) {
        if (log_cap_take(&g_update_cap, ZARN_LOG_CAP_MOST))
          zarn_log("EFFECT_UPDATE_FAILURE bucket=%d kind=%s error=%d\n", bucket,
                   update_kind(n, (const EffectUpdateRecord*)args), rc);
        else
          g_update_dropped.fetch_add(1, std::memory_order_relaxed);
      } else if (slot == EFFECT_WALK_DRAW) {
        if (log_cap_take(&g_draw_cap, ZARN_LOG_CAP_MOST))
          zarn_log("EFFECT_DRAW_FAILURE bucket=%d ordinal=%u node=%p error=%d\n", bucket, ordinal, (void*)n, rc);
        else
          g_draw_dropped.fetch_add(1, std::memory_order_relaxed);
      }
      // The first failure ends the walk, and the nodes behind it are not visited this time.
      break;
    }
    // The node is read before unparking, which sets it to null.
    n = next.node;
    cursor_unpark(&next);
  }
  // Both exits of the loop come through here. A cursor left parked would leave a node pointing
  // into this function's finished stack frame.
  cursor_unpark(&current);
  cursor_unpark(&next);
  set->walk_depth = (int32_t)((uint32_t)set->walk_depth - 1u);
  return rc;
}

// ---- retirement and release ----

// A release slot's answer: done clears the pending node and latches its error (returned);
// not done keeps it pending and returns its error, or 16.
int release_answer(EffectBuckets* set, EffectSlotResult r, bool* done) {
  *done = effect_result_done(r);
  int error = effect_result_error(r);
  // A pending node blocks further walks, and a later retire or release of an undelegated bucket
  // first repeats its release.
  if (!*done) return error != ZARN_OK ? error : ZARN_EBUSY;
  set->pending_release = nullptr;
  latch(&set->first_error, error);
  return error;
}

int release_node(EffectBuckets* set, EffectNode* n, bool* done) {
  // Recorded before the call, so that the set already counts as busy while the release operation
  // runs, and an unfinished release can be found again.
  set->pending_release = n;
  if (n->ops == nullptr || n->ops->release == nullptr) {
    *done = true;
    set->pending_release = nullptr;
    latch(&set->first_error, ZARN_ENOTSUP);
    return ZARN_ENOTSUP;
  }
  return release_answer(set, n->ops->release(n), done);
}

int pending_retry(EffectBuckets* set, bool* done) {
  *done = true;
  EffectNode* n = set->pending_release;
  if (n == nullptr) return ZARN_OK;
  return release_node(set, n, done);
}

void retire_clear_place(EffectBuckets* set) {
  // Forgets the node being placed but not the pass itself: retiring and retire_next stay, so the
  // next staged node follows.
  set->retire_node = nullptr;
  set->retire_scan = nullptr;
  set->retire_phase = 0;
}

int retire_not_done(EffectBuckets* set, StepResult* out, int rc) {
  out->done = 0;
  if (set->first_error != 0) out->error2 = set->first_error;
  return rc;
}

int delegated_release(EffectBuckets* set, int32_t bucket, ActorRegistry* r) {
  if (set->retiring != 0 || set->retire_node != nullptr) return ZARN_EBUSY;
  // The registry has to settle the bucket before it is asked to retire everything in it. Its two
  // errors are kept in their own latches, and the first non-zero of error, error2 and the return
  // code goes to the set's latch.
  int rc = actor_registry_bucket_settle_release(r, (uint32_t)bucket, set);
  if (rc != ZARN_OK) return rc;
  StepResult res{};
  rc = actor_registry_bucket_retire_all(r, (uint32_t)bucket, &res);
  latch(&set->delegate_first_error, res.error);
  latch(&set->delegate_second_error, res.error2);
  if (!res.done) return rc != ZARN_OK ? rc : ZARN_EBUSY;
  latch(&set->first_error, res.error != 0 ? res.error : (res.error2 != 0 ? res.error2 : rc));
  if (rc != ZARN_OK) return rc;
  return res.error != 0 ? res.error : res.error2;
}

bool bucket_lists_empty(const EffectBucketHead* h) { return list_empty(&h->live) && list_empty(&h->staged); }

// The release of every bucket shared by clear and close.
int release_all(EffectBuckets* set) {
  for (int32_t b = 0; b < set->count; ++b) {
    ActorRegistry* r = delegate_of(set, b);
    // A delegated bucket 1 is settled and its registry quiesced before the ordinary release; until
    // the registry reports that as done, the call stops here and has to be repeated.
    if (b == 1 && r != nullptr) {
      int rc = actor_registry_bucket_settle_release(r, 1, set);
      if (rc != ZARN_OK) return rc;
      StepResult q{};
      rc = actor_registry_quiesce(r, &q);
      latch(&set->delegate_first_error, q.error);
      latch(&set->delegate_second_error, q.error2);
      if (!q.done) return rc != ZARN_OK ? rc : ZARN_EBUSY;
    }
    int rc = effect_bucket_release(set, b);
    // An error is passed over when the bucket came out empty with nothing pending, so one failed
    // release does not keep the remaining buckets from being emptied.
    if (rc != ZARN_OK && !(bucket_lists_empty(&set->buckets[b]) && set->pending_release == nullptr)) return rc;
  }
  // Looked at again after the whole round, since a release operation may have linked a node into a
  // bucket already passed.
  for (int32_t b = 0; b < set->count; ++b)
    if (!bucket_lists_empty(&set->buckets[b])) return ZARN_EBUSY;
  return ZARN_OK;
}

// A pending release is left out on purpose: clear and close can retry it themselves, while a walk
// or a retirement pass has to end first.
bool held_by_work(const EffectBuckets* set) {
  return set->walk_depth != 0 || set->retiring != 0 || set->retire_node != nullptr;
}

}  // namespace

// ---- open, insert, unlink ----

int effect_buckets_open(EffectBuckets* set, int32_t count) {
  if (set == nullptr || set->open != 0 || count < 0) return ZARN_EINVAL;
  EffectBucketHead* heads = nullptr;
  if (count > 0) {
    heads = (EffectBucketHead*)calloc((size_t)count, sizeof(EffectBucketHead));
    if (heads == nullptr) return ZARN_ENOMEM;
    // The sentinels point at themselves, so the array must not be moved or copied once it is set
    // up.
    for (int32_t i = 0; i < count; ++i) {
      sentinel_init(&heads[i].live);
      sentinel_init(&heads[i].staged);
    }
  }
  // The set is written only after the allocation has succeeded, so a failure leaves it unchanged.
  // Because open is tested on entry, the memory must be zeroed before the first call.
  memset(set, 0, sizeof(*set));
  set->buckets = heads;
  set->count = count;
  set->open = 1;
  return ZARN_OK;
}

int effect_bucket_stage_inserts(EffectBuckets* set, int32_t bucket) {
  if (!usable(set) || !in_range(set, bucket)) return ZARN_EINVAL;
  if (bucket == 8 && delegate_of(set, 8) != nullptr) return ZARN_ENOTSUP;
  // Affects later inserts only; nodes already in the live ring stay there.
  set->buckets[bucket].flags |= EFFECT_BUCKET_STAGED;
  return ZARN_OK;
}

int effect_bucket_insert(EffectBuckets* set, int32_t bucket, EffectNode* node) {
  if (!usable(set) || node == nullptr || !in_range(set, bucket)) return ZARN_EINVAL;
  const EffectNodeOps* ops = node->ops;
  if (ops == nullptr || ops->release == nullptr || ops->retire_prepare == nullptr || ops->retire_finish == nullptr)
    return ZARN_EINVAL;
  // Linking a node a second time would overwrite its pointers and break the ring it is in.
  if (linked(node)) return ZARN_EBUSY;
  if (delegate_of(set, bucket) != nullptr && !effect_node_is_actor(node)) return ZARN_ENOTSUP;
  EffectBucketHead* h = &set->buckets[bucket];
  // Nodes go in at the front: inserting A, B and C gives the order C, B, A.
  link_after((h->flags & EFFECT_BUCKET_STAGED) != 0 ? &h->staged : &h->live, node);
  return ZARN_OK;
}

void effect_node_unlink(EffectNode* node) {
  if (node == nullptr) return;
  // The cursors come first because they still need node->next; afterwards the null pointers allow
  // the node to be inserted again.
  cursors_move(node);
  join_out(node);
  node->next = node->prev = nullptr;
}

// Unlike effect_node_unlink this keeps the node's old next and prev, so the node still reads as
// linked and effect_bucket_insert refuses it with ZARN_EBUSY.
void effect_job_unlink(EffectNode* node) {
  if (node == nullptr) return;
  cursors_move(node);
  join_out(node);
}

int effect_node_relink(EffectBuckets* set, EffectNode* node, EffectNode* before) {
  if (!usable(set) || node == nullptr || node == before || !linked(node)) return ZARN_EINVAL;
  if (before != nullptr && (!linked(before) || is_sentinel(before))) return ZARN_EINVAL;
  EffectNode* at = nullptr;  // the node goes after this one
  if (before != nullptr) {
    // This may be the sentinel, which puts the node first: in A, B, C, moving C before A gives C,
    // A, B.
    at = before->prev;
    if (at == node) return ZARN_OK;  // already just before it
  } else {
    // Without a target the node goes to the end of its bucket's live ring. A staged node is
    // therefore made live here without passing through retirement.
    EffectNode* s = sentinel_of(node);
    for (int32_t b = 0; s != nullptr && at == nullptr && b < set->count; ++b) {
      EffectBucketHead* h = &set->buckets[b];
      if (s == &h->live || s == &h->staged) at = h->live.prev;
    }
    if (at == nullptr) return ZARN_EINVAL;
    if (at == node) return ZARN_OK;  // already last
  }
  effect_node_unlink(node);
  link_after(at, node);
  return ZARN_OK;
}

EffectNode* effect_bucket_first(const EffectBuckets* set, int32_t bucket) {
  if (!usable(set) || !in_range(set, bucket)) return nullptr;
  EffectNode* first = set->buckets[bucket].live.next;
  return first == &set->buckets[bucket].live ? nullptr : first;
}

// ---- walks ----

int effect_bucket_update(EffectBuckets* set, int32_t bucket, const EffectUpdateRecord* args) {
  return walk(set, bucket, EFFECT_WALK_UPDATE, args);
}
int effect_bucket_draw(EffectBuckets* set, int32_t bucket, const EffectDrawArgs* args) {
  return walk(set, bucket, EFFECT_WALK_DRAW, args);
}
int effect_bucket_step(EffectBuckets* set, int32_t bucket) { return walk(set, bucket, EFFECT_WALK_STEP, nullptr); }

int effect_buckets_draw_all(EffectBuckets* set, const EffectDrawArgs* args) {
  // The order is fixed and differs from the bucket numbers; buckets not listed are not drawn by
  // this call. An error in one bucket leaves the later ones undrawn.
  static const int32_t kOrder[] = {1, 5, 6, 2, 3, 4};
  for (int32_t b : kOrder) {
    int rc = effect_bucket_draw(set, b, args);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

// ---- retirement ----

int effect_bucket_retire(EffectBuckets* set, int32_t bucket, StepResult* out) {
  // Places each staged node by comparing it with the live nodes from the last to the first. The
  // operations decide whether it replaces a match, goes behind it or, without a match, goes to the
  // front. Any step may stop the pass with done at 0; the node, scan position and phase remain in
  // the set, and the next call for the same bucket resumes there.
  if (out == nullptr) return ZARN_EINVAL;
  step_result_clear(out);
  if (!usable(set) || !in_range(set, bucket)) return ZARN_EINVAL;
  if (ActorRegistry* r = delegate_of(set, bucket)) {
    if (set->retiring != 0 || set->pending_release != nullptr) return ZARN_EBUSY;
    return actor_registry_bucket_settle(r, (uint32_t)bucket, set, out);
  }
  if (set->walk_depth != 0) return retire_not_done(set, out, ZARN_EBUSY);
  if (set->retiring != 0 && set->retire_bucket != bucket) return retire_not_done(set, out, ZARN_EBUSY);
  if (set->pending_release != nullptr) {
    bool done = false;
    int rc = pending_retry(set, &done);
    if (!done || rc != ZARN_OK) return retire_not_done(set, out, rc);
  }
  EffectBucketHead* h = &set->buckets[bucket];
  EffectNode* live = &h->live;
  EffectNode* staged = &h->staged;
  if (set->retiring == 0) {
    set->retiring = 1;
    set->retire_bucket = bucket;
    // New inserts go to the front of the staged ring, behind the direction of travel, so nodes
    // staged during the pass wait for the next one.
    set->retire_next = list_empty(staged) ? nullptr : staged->next;
  }
  for (;;) {
    if (set->retire_node == nullptr) {
      EffectNode* n = set->retire_next;
      if (n == nullptr) {
        set->retiring = 0;
        out->done = set->pending_release == nullptr ? 1u : 0u;
        if (set->first_error != 0) out->error2 = set->first_error;
        return ZARN_OK;
      }
      // The successor has to be saved before the unlink below clears the node's pointers.
      set->retire_next = (n->next == staged || n->next == nullptr) ? nullptr : n->next;
      set->retire_node = n;
      set->retire_scan = live->prev;  // the sentinel when the list is empty
      set->retire_phase = 0;
      effect_node_unlink(n);
    }
    EffectNode* node = set->retire_node;
    while (set->retire_scan != live) {
      EffectNode* l = set->retire_scan;
      if (set->retire_phase == 0) {
        EffectSlotResult r = node->ops->retire_prepare(node, l);
        if (!effect_result_done(r)) {
          int e = effect_result_error(r);
          return retire_not_done(set, out, e != ZARN_OK ? e : ZARN_EBUSY);
        }
        set->prepare_flag = (uint8_t)effect_result_flag(r);
        // The phase moves on before the error is returned, and the flag is kept in the set, so a
        // resumed call does not run prepare twice for the same pair.
        set->retire_phase = 1;
        if (int e = effect_result_error(r)) {
          latch(&set->first_error, e);
          return retire_not_done(set, out, e);
        }
      }
      // A zero flag means no match: the scan steps to the previous live node and starts again with
      // prepare.
      if (set->retire_phase == 1 && set->prepare_flag == 0) {
        set->retire_scan = l->prev;
        set->retire_phase = 0;
        continue;
      }
      if (set->retire_phase == 1) {
        EffectSlotResult r = node->ops->retire_finish(node, l);
        if (!effect_result_done(r)) {
          int e = effect_result_error(r);
          return retire_not_done(set, out, e != ZARN_OK ? e : ZARN_EBUSY);
        }
        set->finish_flag = (uint8_t)effect_result_flag(r);
        // As with prepare, a finish that is done but failed is not repeated; the next call goes
        // straight to placing the node.
        set->retire_phase = 2;
        if (int e = effect_result_error(r)) {
          latch(&set->first_error, e);
          return retire_not_done(set, out, e);
        }
      }
      // Phase 2: a match.
      if (set->finish_flag != 0) {
        // Replace: the staged node takes the live one's place, which is then released.
        cursors_move(l);
        // The neighbour in front is noted before the live node is cut out, and may be the
        // sentinel. Linking behind it gives the staged node the same position.
        EffectNode* at = l->prev;
        join_out(l);
        l->next = l->prev = nullptr;
        link_after(at, node);
        // Cleared before the release, since the staged node is already placed. If the release does
        // not finish, the next call retries that alone and then goes on with the next staged node.
        retire_clear_place(set);
        bool done = false;
        int rc = release_node(set, l, &done);
        if (!done || rc != ZARN_OK) return retire_not_done(set, out, rc);
      } else {
        link_after(l, node);
        retire_clear_place(set);
      }
      break;
    }
    // The node is still set only if the scan ran out without a match, or the live ring was empty.
    // With A, B and C inserted in turn, the staged ring reads C, B, A, and placing each at the
    // front leaves A, B, C.
    if (set->retire_node != nullptr) {
      link_after(live, set->retire_node);
      retire_clear_place(set);
    }
  }
}

// Makes one attempt and does not loop. A finished pass can still answer with an error latched
// earlier in the set, which comes back through error2.
int effect_bucket_retire_poll(EffectBuckets* set, int32_t bucket) {
  StepResult r{};
  int rc = effect_bucket_retire(set, bucket, &r);
  if (!r.done) return rc != ZARN_OK ? rc : ZARN_EBUSY;
  return r.error != 0 ? r.error : r.error2;
}

// ---- release, clear, close ----

int effect_bucket_release(EffectBuckets* set, int32_t bucket) {
  if (!usable(set) || !in_range(set, bucket)) return ZARN_EINVAL;
  bool done = false;
  int rc = pending_retry(set, &done);
  if (!done || rc != ZARN_OK) return rc;
  if (ActorRegistry* r = delegate_of(set, bucket)) return delegated_release(set, bucket, r);
  EffectBucketHead* h = &set->buckets[bucket];
  // A node taken out by an interrupted retirement is in neither ring, so the loop below would miss
  // it.
  if (EffectNode* n = set->retire_node; n != nullptr && set->retire_bucket == bucket) {
    n->next = n->prev = nullptr;
    set->retire_node = nullptr;
    rc = release_node(set, n, &done);
    if (!done || rc != ZARN_OK) return rc;
  }
  // Abandons the interrupted pass; the staged nodes it had not reached are released with the
  // others below.
  if (set->retire_bucket == bucket) {
    set->retiring = 0;
    set->retire_phase = 0;
    set->retire_next = nullptr;
    set->retire_scan = nullptr;
  }
  int first = ZARN_OK;
  // Staged nodes are released too: nothing would retire them once the set goes. The next
  // node is held by a cursor, so a release that unlinks it does not lose the place.
  for (EffectNode* list : {&h->live, &h->staged}) {
    EffectWalkCursor next = {nullptr, nullptr, nullptr, list, 1};
    for (EffectNode* n = list->next; n != list && n != nullptr;) {
      if (n->next != nullptr && n->next != list && !is_sentinel(n->next)) cursor_park(&next, n->next);
      // Nothing here unlinks the node. Its release operation has to do so, or the bucket stays
      // non-empty and clear and close answer ZARN_EBUSY.
      rc = release_node(set, n, &done);
      if (!done) {
        cursor_unpark(&next);
        return rc;
      }
      // An error from a finished release is remembered while the loop carries on; only an
      // unfinished one stops it.
      if (first == ZARN_OK) first = rc;
      n = next.node;
      cursor_unpark(&next);
    }
  }
  return first;
}

int effect_buckets_clear(EffectBuckets* set) {
  if (set == nullptr) return ZARN_EINVAL;
  if (set->open == 0) return ZARN_OK;
  if (set->buckets == nullptr && set->count > 0) return ZARN_EINVAL;
  if (held_by_work(set)) return ZARN_EBUSY;
  int rc = release_all(set);
  if (rc != ZARN_OK) return rc;
  // The set stays open and the latch is not reset, so an old error is returned by later clears as
  // well.
  return set->first_error;
}

int effect_buckets_close(EffectBuckets* set) {
  if (set == nullptr) return ZARN_EINVAL;
  if (set->open == 0) return ZARN_OK;
  if (held_by_work(set)) return ZARN_EBUSY;
  for (ActorRegistry* d : set->delegates)
    if (d != nullptr) return ZARN_EBUSY;
  int rc = release_all(set);
  if (rc != ZARN_OK) return rc;
  // Saved before the memset wipes it. A close that succeeded can therefore still return an error,
  // and the caller has to look at open to tell the cases apart.
  int first = set->first_error;
  free(set->buckets);
  memset(set, 0, sizeof(*set));
  return first;
}

// ---- delegates and the registry's questions ----

int effect_bucket_delegate_set(EffectBuckets* set, int32_t bucket, ActorRegistry* registry) {
  if (!usable(set) || registry == nullptr || bucket < 0 || bucket >= set->count || bucket >= (int32_t)EFFECT_DELEGATES)
    return ZARN_EINVAL;
  // Setting the same registry again is harmless, but another one cannot take over until the first
  // is cleared.
  if (set->delegates[bucket] != nullptr && set->delegates[bucket] != registry) return ZARN_ENOTSUP;
  set->delegates[bucket] = registry;
  return ZARN_OK;
}

int effect_bucket_delegate_clear(EffectBuckets* set, int32_t bucket, const ActorRegistry* registry) {
  if (!usable(set) || bucket < 0 || bucket >= set->count || bucket >= (int32_t)EFFECT_DELEGATES) return ZARN_EINVAL;
  // Only the registry that was set can be cleared, so one owner cannot remove another's delegate.
  if (set->delegates[bucket] != registry) return ZARN_EPERM;
  set->delegates[bucket] = nullptr;
  return ZARN_OK;
}

int effect_bucket_empty(const EffectBuckets* set, int32_t bucket) {
  // An unusable set or a bad index also answers 0, so 0 does not prove that the bucket holds
  // nodes.
  if (!usable(set) || !in_range(set, bucket)) return 0;
  return bucket_lists_empty(&set->buckets[bucket]) ? 1 : 0;
}

// Reports unfinished retirement and release; a running walk is not included.
int effect_buckets_busy(const EffectBuckets* set) {
  if (set == nullptr) return 0;
  return set->retiring != 0 || set->retire_node != nullptr || set->pending_release != nullptr ? 1 : 0;
}

int effect_bucket_holds(const EffectBuckets* set, int32_t bucket, const EffectNode* node) {
  // A node held by an interrupted retirement is in neither ring and answers 0.
  if (!usable(set) || !in_range(set, bucket) || node == nullptr || !linked(node)) return 0;
  const EffectBucketHead* h = &set->buckets[bucket];
  for (const EffectNode* list : {&h->live, &h->staged}) {
    for (const EffectNode* n = list->next; n != list && n != nullptr; n = n->next)
      if (n == node) return 1;
  }
  return 0;
}

// ---- the module's set ----

EffectBuckets* effect_buckets_of(const GameplayContext* g) {
  if (g == nullptr || g->module == nullptr) return nullptr;
  EffectBuckets* set = (EffectBuckets*)g->module->effect_buckets;
  return set != nullptr && set->open != 0 ? set : nullptr;
}

int effect_buckets_module_open(GameplayContext* g) {
  if (g == nullptr || g->initialised == 0 || g->module == nullptr) return ZARN_EINVAL;
  SceneGameplayState* st = scene_state_of(g);
  if (st == nullptr) return ZARN_EINVAL;
  if (st->effect_buckets_opened != 0) return ZARN_EBUSY;
  GameModule* m = g->module;
  EffectBuckets* set = (EffectBuckets*)m->effect_buckets;
  if (set != nullptr && set->open != 0) return ZARN_EBUSY;
  bool made = false;
  if (set == nullptr) {
    set = (EffectBuckets*)calloc(1, sizeof(EffectBuckets));
    if (set == nullptr) return ZARN_ENOMEM;
    // Remembers who allocated the set, so that a failure below frees only memory made here and
    // leaves a closed set that was already present.
    made = true;
  }
  int rc = effect_buckets_open(set, (int32_t)EFFECT_BUCKETS_GAME);
  // Bucket 1 is staged from the start, so its inserts become live through a retirement pass.
  if (rc == ZARN_OK) rc = effect_bucket_stage_inserts(set, 1);
  if (rc != ZARN_OK) {
    effect_buckets_close(set);
    if (made) free(set);
    return rc;
  }
  m->effect_buckets = set;
  st->effect_buckets_opened = 1;
  return ZARN_OK;
}

int effect_buckets_module_close(GameplayContext* g) {
  if (g == nullptr || g->module == nullptr) return ZARN_EINVAL;
  SceneGameplayState* st = scene_state_of(g);
  if (st == nullptr || st->effect_buckets_opened == 0) return ZARN_OK;
  GameModule* m = g->module;
  EffectBuckets* set = (EffectBuckets*)m->effect_buckets;
  // The set has already gone or been closed, so only the context's flag needs dropping.
  if (set == nullptr || set->open == 0) {
    st->effect_buckets_opened = 0;
    return ZARN_OK;
  }
  // The actor world holds the registry's delegates until it has gone, and the
  // presentation's world jobs live in the set until its close has passed their releases.
  for (ActorRegistry* d : set->delegates)
    if (d != nullptr) return ZARN_EBUSY;
  const PresentationRecord* p = g->presentation_record;
  if (p != nullptr && p->close_state < PRESENT_CLOSE_LAST) return ZARN_EBUSY;
  int rc = effect_bucket_retire_poll(set, 1);
  // Busy and try-again leave everything open for another call. Other errors are kept in rc and do
  // not stop the close.
  if (rc == ZARN_EBUSY || rc == ZARN_EAGAIN) return rc;
  int closed = effect_buckets_close(set);
  // Still open means the close did not finish, so the memory and the flag must stay for the next
  // attempt.
  if (set->open != 0) return closed;
  free(set);
  m->effect_buckets = nullptr;
  st->effect_buckets_opened = 0;
  effect_failures_report();
  // The close's own error takes precedence over the one from the retirement.
  return closed != ZARN_OK ? closed : rc;
}

// ---- the capped lines ----

uint64_t effect_failures_suppressed(void) {
  return g_update_dropped.load(std::memory_order_relaxed) + g_draw_dropped.load(std::memory_order_relaxed);
}

void effect_failures_report(void) {
  // The exchange reads and zeroes in one step, so a failure counted at the same moment falls into
  // this report or the next and is not lost.
  const uint64_t updates = g_update_dropped.exchange(0, std::memory_order_relaxed);
  const uint64_t draws = g_draw_dropped.exchange(0, std::memory_order_relaxed);
  if (updates != 0) zarn_log("EFFECT_UPDATE_FAILURE_SUPPRESSED count=%llu\n", (unsigned long long)updates);
  if (draws != 0) zarn_log("EFFECT_DRAW_FAILURE_SUPPRESSED count=%llu\n", (unsigned long long)draws);
  // Resetting the caps lets the next race print its failures again.
  g_update_cap.used.store(0, std::memory_order_relaxed);
  g_draw_cap.used.store(0, std::memory_order_relaxed);
}
