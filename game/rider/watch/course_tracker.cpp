/*
 * Keeps the set of world objects near the tracked positions and tells objects when they enter or
 * leave it. An update turns the positions into boxes, collects the objects of the overlapping
 * octree cells and compares them with the former set through flag bits on the objects. The new set
 * is stored first; then notify walks the leaving and the entering objects, which leads to script
 * handlers, activation counters or actor restarts. The objects in both lists stay borrowed until
 * that walk ends. A failed notification is recorded and blocks further updates until
 * course_tracker_stop clears it.
 */
#include "game/rider/watch/course_tracker.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "game/rider/record/rider_utils.h"
#include "game/rider/watch/watch_ops.h"
#include "gfx/world/world_octree.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

static_assert(sizeof(CourseTrackerState) <= sizeof(CourseObjectTracker) &&
                  alignof(CourseTrackerState) <= alignof(TrackerBlock) &&
                  offsetof(CourseTrackerState, busy) == offsetof(CourseObjectTracker, busy),
              "the tracker state lies over the block's course object tracker");
static_assert(offsetof(TrackerBlock, tracker) % alignof(CourseTrackerState) == 0, "aligned in the block");

namespace {

// Octree links point at the next field inside the object, so the object starts at that address
// minus the field's offset.
WorldObject* object_of(OctreeLink* link) { return (WorldObject*)(void*)((char*)link - offsetof(WorldObject, next)); }

uint32_t id_of(const WorldObject* o) {
  const WatchOps* w = watch_ops();
  return w->object_id(w->context, o);
}

// The low byte of the id selects the world: id 0x0503 reads entry 3. Outside the list the result
// is UINT32_MAX, which differs from the kind 3 the callers test for.
uint32_t world_kind(const WatchWorldList* worlds, const WorldObject* o) {
  const uint32_t world = id_of(o) & 0xFFu;
  return worlds && worlds->kinds && world < worlds->count ? worlds->kinds[world] : UINT32_MAX;
}

void flags_set(WorldObject* o, uint32_t word) { world_object_state_set(o, word); }

struct Collect {
  const float (*boxes)[8];
  uint32_t box_count;
  const WatchWorldList* worlds;
  void* script;
  WorldObject** out;
  uint32_t capacity;
  uint32_t count;
};

int take_node(Collect* c, const WorldOctreeNode* node) {
  const WatchOps* w = watch_ops();
  for (OctreeLink* l = node->head[0]; l; l = l->next) {
    WorldObject* o = object_of(l);
    bool take = o->actor != nullptr;
    // Without an actor, an object is tracked if its world has kind 3 and the script has a handler
    // 1 or 3 for it, the ones run on entering and leaving.
    if (!take && world_kind(c->worlds, o) == 3) {
      int32_t fn = -1;
      int rc = w->handler_find(w->context, c->script, o, 1, &fn);
      if (rc != ZARN_OK) return rc;
      if (fn < 0) {
        rc = w->handler_find(w->context, c->script, o, 3, &fn);
        if (rc != ZARN_OK) return rc;
      }
      take = fn >= 0;
    }
    if (!take) continue;
    // A full output is an error and not a shortened set, since a tracked object missing from the
    // result would count as having left.
    if (c->count >= c->capacity) return ZARN_EOVERFLOW;
    c->out[c->count++] = o;
  }
  return ZARN_OK;
}

// Takes the node and everything below it without box tests, and stops at the first error.
int take_subtree(Collect* c, const WorldOctreeNode* node) {
  int rc = take_node(c, node);
  for (int i = 0; rc == ZARN_OK && i < 8; ++i)
    if (node->child[i]) rc = take_subtree(c, node->child[i]);
  return rc;
}

// The index, the sum and the product are rounded one after the other, so merging the steps could
// shift a cell's edge slightly.
float edge(int64_t index, float offset, float scale) {
  const float f = x87_store_f32(x87_round24((double)index));
  const float t = x87_store_f32(x87_add_f32(x87_load_f32(f), offset));
  return x87_store_f32(x87_mul_f32_f32(t, scale));
}

bool overlaps(const OctreeCell& cell, const float box[8]) {
  // Builds 2 to the power of level from its exponent bits: level 10 gives 137 << 23, which is
  // 1024. The cell is then widened by a fifth of its size on each side, so index 3 covers about
  // 2867.2 to 4300.8.
  const float scale = x87_from_bits32((uint32_t)(cell.level + 127) << 23);
  const int64_t index[3] = {cell.x, cell.y, cell.z};
  for (int a = 0; a < 3; ++a) {
    const float lo = edge(index[a], -0.2f, scale);
    const float hi = edge(index[a] + 1, 0.2f, scale);
    // Ordered compares: a NaN bound overlaps nothing.
    const int l = x87_compare_f32(lo, box[4 + a]);
    const int h = x87_compare_f32(hi, box[a]);
    if (!(l == X87_LESS || l == X87_EQUAL) || !(h == X87_GREATER || h == X87_EQUAL)) return false;
  }
  return true;
}

int take_cell(Collect* c, const WorldOctreeNode* node, const OctreeCell& cell) {
  bool hit = false;
  for (uint32_t b = 0; b < c->box_count && !hit; ++b) hit = overlaps(cell, c->boxes[b]);
  if (!hit) return ZARN_OK;
  // From this level down a cell is taken whole, so the set may contain objects that lie outside
  // the boxes.
  if (cell.level <= (int32_t)TRACKER_SUBTREE_LEVEL) return take_subtree(c, node);
  int rc = take_node(c, node);
  // This order decides the order of the collected list, and so the order in which objects are
  // borrowed.
  static const int kOrder[8] = {0, 4, 6, 2, 3, 7, 5, 1};
  for (int k : kOrder) {
    if (rc != ZARN_OK) return rc;
    const WorldOctreeNode* child = node->child[k];
    if (!child) continue;
    // The child number holds one bit per axis: x in bit 2, y in bit 1, z in bit 0. Child 6 of cell
    // (1, 2, 3) is (3, 5, 6) one level down.
    const OctreeCell sub = {cell.level - 1, 2 * cell.x + ((k >> 2) & 1), 2 * cell.y + ((k >> 1) & 1),
                            2 * cell.z + (k & 1)};
    rc = take_cell(c, child, sub);
  }
  return rc;
}

// Stable: an entry moves past larger ids only.
void sort_by_id(WorldObject** list, uint64_t n) {
  for (uint64_t i = 1; i < n; ++i) {
    WorldObject* o = list[i];
    const uint32_t id = id_of(o);
    uint64_t j = i;
    for (; j > 0 && id_of(list[j - 1]) > id; --j) list[j] = list[j - 1];
    list[j] = o;
  }
}

void borrows_give(CourseTrackerLists* l) {
  if (!l) return;
  for (uint64_t i = 0; i < l->next_count; ++i) world_object_return(l->next[i]);
  for (uint64_t i = 0; i < l->left_count; ++i) world_object_return(l->left[i]);
  // Zero counts keep a second call from returning an object twice. The entered list needs no
  // return of its own, since its objects are also in next.
  l->next_count = l->left_count = 0;
}

void tracker_clear(CourseTrackerState* t) {
  if (t->lists) {
    borrows_give(t->lists);
    free(t->lists);
  }
  // The error outlives the clearing; course_tracker_stop removes it with a memset of its own.
  const int32_t error = t->error;
  memset(t, 0, sizeof *t);
  t->error = error;
}

// Keeps the first error in both the tracker and the binding. Phase, cursor and lists stay as they
// are, because the stop reads from them which object failed.
int fail(CourseTrackerState* t, int rc) {
  if (t->binding && !t->binding->error) t->binding->error = rc;
  if (!t->error) t->error = rc;
  return rc;
}

int notify(CourseTrackerState* t, int* done) {
  CourseTrackerLists* l = t->lists;
  // Leaving objects are told before entering ones. The cursor moves on after a success, so on a
  // failure it still names the object concerned.
  if (t->phase == 1) {
    for (; l->cursor < l->left_count; ++l->cursor) {
      int rc = tracker_object_leave(t->script, t->worlds, l->left[l->cursor]);
      if (rc != ZARN_OK) return fail(t, rc);
    }
    t->phase = 2;
    l->cursor = 0;
  }
  for (; l->cursor < l->entered_count; ++l->cursor) {
    int rc = tracker_object_enter(t->script, t->worlds, l->entered[l->cursor]);
    if (rc != ZARN_OK) return fail(t, rc);
  }
  // Returns the borrows and frees the lists, so l must not be used after this.
  tracker_clear(t);
  *done = 1;
  return ZARN_OK;
}

int respawn(Actor* a, const WatchActorState& st, uint32_t klass) {
  if (st.torn_down) return ZARN_OK;
  WorldObject* o = a->object;
  // The object is held across the retirement because the spawn still uses it, and it is returned
  // whether or not those calls succeed. A klass of 0 retires without spawning.
  if (!world_object_borrow(o)) return ZARN_EBUSY;
  const WatchOps* w = watch_ops();
  int rc = w->kind6_retire(w->context, a);
  if (rc == ZARN_OK && klass) rc = w->spawn(w->context, o, klass);
  world_object_return(o);
  return rc;
}

int generic_restart(Actor* a, int flag) {
  const WatchOps* w = watch_ops();
  // Asked first, so a refusal leaves the object's flags untouched.
  int rc = w->retire_ready(w->context, a);
  if (rc != ZARN_OK) return rc;
  rc = actor_state_reset(a, flag);
  if (rc != ZARN_OK) return rc;
  return w->retire(w->context, a);
}

int state_of(const Actor* a, WatchActorState* st) {
  const WatchOps* w = watch_ops();
  *st = {};
  return w->actor_state(w->context, a, st);
}

}  // namespace

CourseTrackerState* course_tracker_of(TrackerBlock* block) {
  return block ? (CourseTrackerState*)(void*)&block->tracker : nullptr;
}

void course_tracker_binding_release(CourseTrackerBinding* b) {
  if (!b) return;
  // Frees the array of pointers, not the objects they point to.
  free(b->objects);
  b->objects = nullptr;
  b->capacity = 0;
}

int actor_state_reset(Actor* a, int restart) {
  if (!a || !a->bound || !a->object) return ZARN_EINVAL;
  WorldObject* o = a->object;
  const uint32_t flags = o->lit.state;
  const uint32_t mask = restart ? 0xFFFF0000u : 0xFFFF0300u;
  // The high half is copied into the low half and bit 1 is set. A restart drops the old low half,
  // otherwise bits 8 and 9 survive: 0x00050300 becomes 0x00050007 with restart and 0x00050307
  // without.
  flags_set(o, (flags & mask) | (uint32_t)((int32_t)flags >> 16) | 2u);
  return ZARN_OK;
}

int course_octree_collect(const WorldOctree* tree, const float (*boxes)[8], uint32_t box_count,
                          const WatchWorldList* worlds, void* script, WorldObject** out, uint32_t capacity,
                          uint32_t* count) {
  if (count) *count = 0;
  if (!tree || (!boxes && box_count) || !out || !count) return ZARN_EINVAL;
  Collect c = {boxes, box_count, worlds, script, out, capacity, 0};
  int rc = ZARN_OK;
  // An error ends the walk, but count still reports what was stored up to then.
  for (int r = 0; rc == ZARN_OK && r < 8; ++r)
    if (tree->roots[r].node) rc = take_cell(&c, tree->roots[r].node, tree->roots[r].cell);
  *count = c.count;
  return rc;
}

int tracker_object_enter(void* script, const WatchWorldList* worlds, WorldObject* o) {
  if (!o) return ZARN_EINVAL;
  const WatchOps* w = watch_ops();
  if (!o->actor) {
    if (world_kind(worlds, o) != 3) return ZARN_OK;
    return w->handler_run(w->context, script, o, 1, nullptr, nullptr);
  }
  int32_t* counter = nullptr;
  int rc = w->activation(w->context, o->actor, &counter);
  if (rc != ZARN_OK) return rc;
  // Matched by the decrement in tracker_object_leave, so the two calls have to come in pairs for
  // an object.
  if (counter) ++*counter;
  return ZARN_OK;
}

int tracker_object_leave(void* script, const WatchWorldList* worlds, WorldObject* o) {
  (void)worlds;
  if (!o) return ZARN_EINVAL;
  const WatchOps* w = watch_ops();
  Actor* a = o->actor;
  WorldObject* target = o;
  if (a) {
    int32_t* counter = nullptr;
    int rc = w->activation(w->context, a, &counter);
    if (rc != ZARN_OK) return rc;
    // An actor with a counter is finished here; neither the handler nor the restart below applies
    // to it.
    if (counter) {
      --*counter;
      return ZARN_OK;
    }
    WatchActorState st;
    rc = state_of(a, &st);
    if (rc != ZARN_OK) return rc;
    if (st.state == 6) return ZARN_OK;
    target = a->object;
    if (!target) return ZARN_ENODATA;
  }
  int ran = 0;
  int rc = w->handler_run(w->context, script, target, 3, &ran, nullptr);
  // A handler that ran replaces the default restart, and without an actor there is nothing to
  // restart.
  if (rc != ZARN_OK || ran || !a) return rc;
  return actor_restart(a);
}

int actor_restart(Actor* a) {
  if (!a) return ZARN_EINVAL;
  WatchActorState st;
  int rc = state_of(a, &st);
  if (rc != ZARN_OK) return rc;
  const WatchOps* w = watch_ops();
  const uint32_t s = st.state;
  if (s == 6) return ZARN_OK;
  // The special cases have to come before the generic restart at the end, which would otherwise
  // catch them too.
  if (a->kind == 3 && s == 3 && st.hold) return ZARN_OK;
  // With pending_mode 0 the object is spawned again with 6; with another value the actor is just
  // retired.
  if (a->kind == 6 && s == 0) return respawn(a, st, st.pending_mode == 0 ? 6 : 0);
  if (s == 22) return w->mode_restore(w->context, a);
  if (s == 16) return ZARN_OK;
  if (s == 11) return w->kind11_restart(w->context, a);
  return generic_restart(a, 1);
}

int actor_restart_checked(void* script, Actor* a, int check) {
  if (!a) return ZARN_EINVAL;
  WatchActorState st;
  int rc = state_of(a, &st);
  if (rc != ZARN_OK) return rc;
  if (st.state == 6 || st.state == 16 || a->kind == 10) return ZARN_OK;
  const WatchOps* w = watch_ops();
  if (check) {
    if (!a->object) return ZARN_ENODATA;
    int ran = 0;
    int32_t answer = 0;
    rc = w->handler_run(w->context, script, a->object, 4, &ran, &answer);
    // A nonzero answer from handler 4 vetoes the restart, and the call still returns ZARN_OK.
    if (rc != ZARN_OK || answer != 0) return rc;
  }
  if (a->kind == 3) return ZARN_OK;
  if (a->kind == 6 && st.state == 0)
    return respawn(a, st, st.pending_mode == 3 ? 19 : st.pending_mode == 0 ? 6 : 0);
  // Flag 0 keeps bits 8 and 9 of the object state, unlike actor_restart, which passes 1.
  return generic_restart(a, 0);
}

int course_tracker_update(CourseTrackerState* t, CourseTrackerBinding* b, const WorldOctree* octree,
                          const WatchWorldList* worlds, void* script, const float half[4], uint32_t tick, int* done) {
  if (done) *done = 0;
  if (!t || !b || !b->query || !octree || !worlds || !half || !done || b->query->count > TRACKER_POSITIONS)
    return ZARN_EINVAL;
  TrackerQuery* q = b->query;
  if (t->stop.active || q->busy) return ZARN_EBUSY;
  if (t->error) return t->error;
  if (b->error) return b->error;
  // Notifications in progress continue with the same inputs alone, as the stored lists were built
  // from them.
  if (t->phase == 1 || t->phase == 2) {
    if (t->binding != b || t->octree != octree || t->worlds != worlds || t->script != script) return ZARN_EBUSY;
    return notify(t, done);
  }
  if (q->tracked > TRACKER_SET_MAX) return ZARN_EOVERFLOW;
  if (b->capacity < q->tracked || (worlds->count && !worlds->kinds)) return ZARN_ENODATA;
  for (uint32_t i = 0; i < q->tracked; ++i)
    if (!b->objects[i]) return ZARN_ENODATA;
  float boxes[TRACKER_POSITIONS][8];
  bool force = false;
  for (uint64_t i = 0; i < q->count; ++i) {
    const TrackerEntry& e = q->entries[i];
    // An entry not yet queried is accepted only before the first query, while last_query_tick is
    // negative.
    if (!e.record || !e.record->fresh || (!e.queried && q->last_query_tick >= 0)) return ZARN_ENODATA;
    const float* p = e.record->position;
    for (int a = 0; a < 3; ++a) {
      // Elements 0 to 2 are the low corner and 4 to 6 the high one, as overlaps reads them.
      boxes[i][a] = x87_store_f32(x87_sub_f32_f32(p[a], half[a]));
      boxes[i][4 + a] = x87_store_f32(x87_add_f32(x87_load_f32(p[a]), half[a]));
    }
    boxes[i][3] = boxes[i][7] = 1.0f;
    if (e.queried) {
      double sum = 0.0;
      for (int a = 0; a < 3; ++a) {
        const float d = x87_store_f32(x87_sub_f32_f32(p[a], e.centre[a]));
        sum = x87_add_f32(sum, x87_store_f32(x87_mul_f32_f32(d, d)));
      }
      // A position that moved TRACKER_JUMP or more since it was last queried forces a query ahead
      // of the period.
      if (x87_compare_f32(float_sqrt(x87_store_f32(sum)), TRACKER_JUMP) != X87_LESS) force = true;
    }
  }
  // After a query at tick 100 the next periodic one runs at 100 + TRACKER_PERIOD; before that the
  // call is done with the set unchanged.
  if (!force && q->last_query_tick >= 0 && (int64_t)tick - q->last_query_tick <= (int64_t)TRACKER_PERIOD - 1) {
    *done = 1;
    return ZARN_OK;
  }
  // Until all objects are borrowed, a failure frees the lists and leaves the query, the flags and
  // the tracked set as they were.
  CourseTrackerLists* l = (CourseTrackerLists*)calloc(1, sizeof(CourseTrackerLists));
  if (!l) return ZARN_ENOMEM;
  uint32_t n = 0;
  int rc = course_octree_collect(octree, boxes, (uint32_t)q->count, worlds, script, l->next, TRACKER_SET_MAX, &n);
  if (rc != ZARN_OK) {
    free(l);
    return rc;
  }
  // Every tracked object carries the tracked bit, so the objects that leave are the tracked
  // ones the query did not find again.
  uint32_t entering = 0, staying = 0;
  for (uint32_t i = 0; i < n; ++i) (l->next[i]->lit.state & TRACKER_OBJECT_TRACKED) ? ++staying : ++entering;
  // With 10 tracked and 12 found, 9 of them staying, 3 enter and 1 leaves.
  if (entering > TRACKER_CHANGES_MAX || q->tracked - staying > TRACKER_CHANGES_MAX) {
    free(l);
    return ZARN_EOVERFLOW;
  }
  if (b->capacity < n) {
    // On failure realloc leaves the old array valid, so the binding keeps its set.
    WorldObject** grown = (WorldObject**)realloc(b->objects, n * sizeof(WorldObject*));
    if (!grown) {
      free(l);
      return ZARN_ENOMEM;
    }
    b->objects = grown;
    b->capacity = n;
  }
  // All or nothing: if one object refuses, those borrowed before it are returned in reverse order.
  for (uint32_t i = 0; i < n; ++i)
    if (!world_object_borrow(l->next[i])) {
      while (i) world_object_return(l->next[--i]);
      free(l);
      return ZARN_EBUSY;
    }
  // Set once all borrows succeeded, because borrows_give returns this many. The commit starts
  // here, and no error return follows before notify.
  l->next_count = n;
  l->previous_count = q->tracked;
  // Copied before b->objects is overwritten below, since the search for leaving objects needs the
  // old set.
  memcpy(l->previous, b->objects, q->tracked * sizeof(WorldObject*));
  q->last_query_tick = (int32_t)tick;
  for (uint64_t i = 0; i < q->count; ++i) {
    memcpy(q->entries[i].centre, q->entries[i].record->position, sizeof q->entries[i].centre);
    q->entries[i].queried = 1;
  }
  // The parity flips with each query and found objects get the new value. A former object still
  // showing the other value was not found: when the bit goes from clear to set, those with it
  // clear have left.
  q->parity = q->parity ? 0 : 1;
  const uint32_t parity = q->parity ? (uint32_t)TRACKER_OBJECT_PARITY : 0u;
  for (uint32_t i = 0; i < n; ++i) {
    WorldObject* o = l->next[i];
    uint32_t flags = o->lit.state;
    if (!(flags & TRACKER_OBJECT_TRACKED)) {
      l->entered[l->entered_count++] = o;
      flags |= TRACKER_OBJECT_TRACKED;
    }
    flags_set(o, (flags & ~TRACKER_OBJECT_PARITY) | parity);
  }
  for (uint64_t i = 0; i < l->previous_count; ++i) {
    WorldObject* o = l->previous[i];
    if ((o->lit.state & TRACKER_OBJECT_PARITY) == parity) continue;
    flags_set(o, o->lit.state & ~TRACKER_OBJECT_TRACKED);
    // Held until told; an object retired since the last query is not told.
    if (world_object_borrow(o)) l->left[l->left_count++] = o;
  }
  memcpy(b->objects, l->next, n * sizeof(WorldObject*));
  q->tracked = n;
  // Sorting makes the notifications follow object ids instead of the order of the octree walk.
  sort_by_id(l->entered, l->entered_count);
  sort_by_id(l->left, l->left_count);
  t->binding = b;
  t->octree = octree;
  t->worlds = worlds;
  t->script = script;
  t->lists = l;
  t->phase = 1;
  // Makes course_tracker_step refuse while handlers run, and stays set after a failed notification
  // until the stop.
  t->busy = 1;
  l->cursor = 0;
  return notify(t, done);
}

int course_tracker_stop(CourseTrackerState* t, StepResult* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!t || !out) return ZARN_EINVAL;
  if (!t->stop.active) {
    t->stop.active = 1;
    t->stop.phase = 0;
    memset(&t->stop.result, 0, sizeof t->stop.result);
    t->stop.result.error = t->error;
    t->busy = 1;
  }
  CourseTrackerLists* l = t->lists;
  // After a failed notification the cursor names the object concerned, and its sound events are
  // released before the lists go.
  if (t->error && l && (t->phase == 1 || t->phase == 2)) {
    WorldObject* const* list = t->phase == 1 ? l->left : l->entered;
    const uint64_t count = t->phase == 1 ? l->left_count : l->entered_count;
    if (l->cursor < count) {
      const WatchOps* w = watch_ops();
      StepResult r = {};
      int rc = w->sound_events_release(w->context, t->script, list[l->cursor], &r);
      // Not finished yet: the stop record stays active and the stop has to be called again.
      if (!r.done) return rc != ZARN_OK ? rc : ZARN_EBUSY;
      if (r.error && !t->stop.result.error) t->stop.result.error = r.error;
      if (r.error2 && !t->stop.result.error2) t->stop.result.error2 = r.error2;
    }
  }
  *out = t->stop.result;
  out->done = 1;
  // A notification failure lasts until the stop, which hands it out in the result.
  if (t->binding) t->binding->error = 0;
  tracker_clear(t);
  // Comes second, because tracker_clear needs the list pointer to return the borrows and keeps the
  // error, which this wipes.
  memset(t, 0, sizeof *t);
  return out->error2;
}

int course_tracker_step(TrackerBlock* block, RaceSession* s, const RiderStepContext* c, int* done) {
  if (done) *done = 0;
  if (!block || !s || !c || !done) return ZARN_EINVAL;
  CourseTrackerState* t = course_tracker_of(block);
  if (block->query.busy || t->busy || t->stop.active) return ZARN_EBUSY;
  if (!s->initialised || block != &rider_session_blocks(s)->tracker || c->session != s || !c->context ||
      c->context != s->context)
    return ZARN_EINVAL;
  if (!c->context->module) return ZARN_ENODATA;
  const WatchOps* w = watch_ops();
  WatchTrackerSources src = {};
  int rc = w->tracker_sources(w->context, s, c, &src);
  if (rc != ZARN_OK) return rc;
  CourseTrackerBindingRecord* r = src.record;
  // The record must agree with the sources on session, block, query and both script entries, so
  // one that belongs elsewhere cannot drive an update.
  if (!r || !src.octree || !src.worlds || !src.script || !src.lists_match || r->session != s || !r->world_holder ||
      !r->active || r->block != block || !r->ready || r->script[0] != src.script || r->script[1] != src.script ||
      r->binding.query != &block->query)
    return ZARN_ENODATA;
  return course_tracker_update(t, &r->binding, src.octree, src.worlds, src.script, src.half_extents,
                               race_session_tick_get(s), done);
}

int course_tracker_stop_forward(TrackerBlock* block, StepResult* out) {
  if (out) memset(out, 0, sizeof *out);
  if (!block || !out) return ZARN_EINVAL;
  return course_tracker_stop(course_tracker_of(block), out);
}
