/*
 * Moves every active actor of a registry through one world step and keeps the period in which such
 * steps are allowed. Beginning a period converts actor motion from rate 60 to rate 90, world_step
 * then runs repeatedly under one owner, and ending the period converts back, while closing it
 * retires the actors bucket by bucket. The registry carries the shared state: owner, rate, running
 * and closing marks, and a sticky error that blocks later steps and updates. The remaining
 * functions route sync, update, draw and contact calls by actor kind, and a table of effect node
 * operations leads into the same functions.
 */
#include "game/actors/world_step.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "game/actors/actor_internal.h"
#include "game/actors/actor_math.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/basic_actor.h"
#include "game/actors/controller.h"
#include "game/actors/world_object.h"
#include "game/actors/world_occluder.h"
#include "game/loop/game_module.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/runtime/native_actor.h"

namespace {

const uint32_t kTwoThirdsBits = 0x3F2AAAABu;

const ActorKindOps* kind_ops(const Actor* a) { return actor_kind_ops(a->kind); }

// The kinds for which actor_contact_apply checks velocity_rate before a contact and sets it again
// after a scaled one.
bool is_rate_kind(uint32_t kind) { return kind <= 2 || kind == 5 || kind == 8; }

// 1 while the kind object still holds motion.
bool holds_motion(Actor* a) {
  float* values = nullptr;
  uint32_t count = 0;
  // A kind that cannot list its values, or lists none, counts as being at rest. Negative zero also
  // compares equal to zero, whereas a NaN counts as motion.
  if (kind_ops(a)->motion_values(a, &values, &count) != ZARN_OK || !values) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (values[i] != 0.0f) return true;
  return false;
}

int owner_thread_check(const ActorRegistry* r) {
  // A missing engine and a wrong thread get different codes; actor_contact_apply folds the first
  // into ZARN_EPERM for its callers.
  if (!r->context->engine) return ZARN_ENODATA;
  return native_actor_is_owner(r->context->engine) ? ZARN_OK : ZARN_EPERM;
}

// Visits active and then pending actors of each bucket and stops at the first nonzero answer. The
// next pointer is read after fn returns, so fn must not unlink or free the actor it is given.
template <typename Fn>
int for_each_actor(ActorRegistry* r, Fn fn) {
  for (ActorBucket& b : r->buckets) {
    for (Actor* a = b.active_head; a; a = a->next)
      if (int rc = fn(a)) return rc;
    for (Actor* a = b.pending_head; a; a = a->next)
      if (int rc = fn(a)) return rc;
  }
  return ZARN_OK;
}

bool any_bucket_unsettled(const ActorRegistry* r) {
  for (const ActorBucket& b : r->buckets)
    if (actor_bucket_unsettled(&b)) return true;
  return false;
}

// Returns the registry to the state between periods. step_counter and step_running are not touched
// here: beginning a period sets the counter afterwards, closing zeroes it itself, and ending
// leaves it as it was.
void stepping_clear(ActorRegistry* r) {
  r->stepping_rate = 0;
  r->stepping_owner = nullptr;
  r->stepping_closing = 0;
  r->close_pass = 0;
  r->finished_mask = 0;
  r->sticky_error = 0;
  r->close_second = 0;
  r->step_phase = 0;
  r->stepped_count = 0;
  r->second_pass_count = 0;
  // The largest value stands for no actor, since index 0 is the first gathered one.
  r->current_index = UINT64_MAX;
  r->step_world = nullptr;
  r->step_course = nullptr;
}

int stepping_begin(ActorRegistry* r, const void* owner, uint32_t rate, uint64_t counter, void* grid) {
  if (!r || !owner || !r->context) return ZARN_EINVAL;
  if (rate != 90) return ZARN_ENOTSUP;
  if (!r->context->engine || !r->context->step_context) return ZARN_ENODATA;
  if (!native_actor_is_owner(r->context->engine)) return ZARN_EPERM;
  const ActorNeighbourOps* ops = actor_neighbours();
  int rc = ops->world_ready(ops->context, r->context->step_context, nullptr, nullptr);
  if (rc != ZARN_OK) return rc;
  // Conversion walks the actor lists, so nothing else may be stepping, retiring, merging or
  // walking them when a period begins.
  if (r->stepping_rate || r->step_running || r->closing || r->quiescing || actor_registry_effects_walked(r) ||
      any_bucket_unsettled(r))
    return ZARN_EBUSY;
  rc = for_each_actor(r, [](Actor* a) { return actor_controller_state_valid(a) ? ZARN_OK : ZARN_ENOTSUP; });
  if (rc != ZARN_OK) return rc;
  // A dry run over all actors before any is written: if the last one cannot be converted, the
  // earlier ones still hold their rate 60 values.
  rc = for_each_actor(r, [](Actor* a) { return actor_rate_convert(a, 60, 0); });
  if (rc != ZARN_OK) return rc;
  if (grid) {
    rc = ops->replay_grid_restore(ops->context, grid);
    if (rc != ZARN_OK) return rc;
  }
  // An actor the grid restore gave its recorded rate-90 values keeps them; the walk goes on
  // to the others.
  for_each_actor(r, [](Actor* a) { return a->velocity_rate == 90 ? ZARN_OK : actor_rate_convert(a, 60, 1); });
  // The clear has to come before the assignments below, because it also resets the owner and the
  // rate.
  stepping_clear(r);
  r->step_counter = counter;
  r->stepping_owner = owner;
  r->stepping_rate = 90;
  return ZARN_OK;
}

}  // namespace

// ---- rates -----------------------------------------------------------------------------------------

int actor_rate_convert(Actor* a, uint32_t from, int write) {
  if (!a || (from != 60 && from != 90)) return ZARN_EINVAL;
  // Rate 0 marks an actor at rest, with nothing to scale. Motion without a rate cannot be
  // converted, as nobody knows which rate it is in, so it answers busy.
  if (a->velocity_rate == 0) return holds_motion(a) ? ZARN_EBUSY : ZARN_OK;
  if (a->velocity_rate != from) return ZARN_EBUSY;
  float* values = nullptr;
  uint32_t count = 0;
  int rc = kind_ops(a)->motion_values(a, &values, &count);
  if (rc != ZARN_OK) return rc;
  // Going up, a value of 2.0 becomes 3.0; going down, 3.0 comes back as about 2.0. Two thirds has
  // no exact single, so a round trip may differ in the last bits.
  float factor = from == 60 ? 1.5f : x87_from_bits32(kTwoThirdsBits);
  // Every product is tried before the first is stored, so a refusal leaves the actor whole.
  // Refused are results that are not finite and nonzero values that would shrink to zero, since
  // the latter would silently stop the actor.
  for (uint32_t i = 0; i < count; ++i) {
    float v = x87_store_f32(x87_mul_f32_f32(values[i], factor));
    if (!isfinite(v) || (v == 0.0f && values[i] != 0.0f)) return ZARN_ERANGE;
  }
  if (!write) return ZARN_OK;
  // The same multiplication as in the check above, so what is stored is exactly what was found to
  // be in range. The rate tag changes only after all values have.
  for (uint32_t i = 0; i < count; ++i) values[i] = x87_store_f32(x87_mul_f32_f32(values[i], factor));
  a->velocity_rate = from == 60 ? 90 : 60;
  return ZARN_OK;
}

// ---- stepping period -------------------------------------------------------------------------------

int actor_registry_stepping_begin(ActorRegistry* r, const void* owner, uint32_t rate) {
  return stepping_begin(r, owner, rate, 0, nullptr);
}

int actor_registry_stepping_begin_replay(ActorRegistry* r, const void* owner, const uint64_t* replay_step,
                                         void* grid) {
  // A replay also needs the recorded step number and the grid. A period that already has an owner
  // is reported here as an invalid argument, before stepping_begin could call it busy.
  if (!r || !replay_step || !grid || r->stepping_owner) return ZARN_EINVAL;
  return stepping_begin(r, owner, 90, *replay_step, grid);
}

// Changes nothing: it tells whether the period could end now, including a dry run of the 90 to 60
// conversion for each actor. A sticky error also refuses, which leaves
// actor_registry_stepping_close as the way out after a failed step.
int actor_registry_stepping_end_check(ActorRegistry* r, const void* owner) {
  if (!r || !r->context || !r->stepping_rate) return ZARN_EINVAL;
  if (r->closing || r->stepping_closing || r->quiescing || owner != r->stepping_owner || r->sticky_error ||
      r->step_phase || r->step_running || actor_registry_effects_walked(r) || any_bucket_unsettled(r))
    return ZARN_EBUSY;
  return for_each_actor(r, [](Actor* a) { return actor_rate_convert(a, 90, 0); });
}

int actor_registry_stepping_end(ActorRegistry* r, const void* owner, int* done) {
  if (done) *done = 0;
  if (!done) return ZARN_EINVAL;
  int rc = actor_registry_stepping_end_check(r, owner);
  if (rc != ZARN_OK) return rc;
  // The answers can be dropped because the check just above ran the same conversion on the same
  // values without writing.
  for_each_actor(r, [](Actor* a) { return actor_rate_convert(a, 90, 1); });
  rc = r->sticky_error;
  stepping_clear(r);
  *done = 1;
  return rc;
}

// May need several calls. Until all buckets are finished it answers with an error code and keeps
// its progress in the registry; the caller calls again until out->done is 1.
int actor_registry_stepping_close(ActorRegistry* r, const void* owner, StepResult* out) {
  if (out) step_result_clear(out);
  if (!r || !out || !r->context || !r->stepping_rate) return ZARN_EINVAL;
  int rc = owner_thread_check(r);
  if (rc != ZARN_OK) return rc;
  if (owner != r->stepping_owner || r->step_running || r->close_pass || r->closing ||
      actor_registry_effects_walked(r) || r->quiescing)
    return ZARN_EBUSY;
  // Stays set between calls, so from the first close call on world_step and actor_update refuse.
  // close_pass, in contrast, covers just this call and turns away a nested close made from within
  // a retirement.
  r->stepping_closing = 1;
  r->close_pass = 1;
  int last = ZARN_OK;
  bool clean = true;
  bool progress;
  // Sweeps the buckets again as long as some retirement pass reports progress. A sweep without any
  // ends the loop, so actors that must wait for something else are left for a later call.
  do {
    progress = false;
    for (uint32_t bi = 0; bi < ACTOR_BUCKET_COUNT; ++bi) {
      if (r->finished_mask & (1u << bi)) continue;
      ActorBucket* b = &r->buckets[bi];
      last = actor_registry_retire_pass(r, bi, 1, r, 0, &progress);
      // Picks one error for the bucket, its recorded retirement errors before the pass's own
      // answer. Busy and try-again mean waiting, not failure, and are left out.
      int first = b->retirement_first ? b->retirement_first
                  : b->retirement_second ? b->retirement_second
                  : b->retirement_other ? b->retirement_other
                  : (last != ZARN_EBUSY && last != ZARN_EAGAIN ? last : 0);
      // Keeps the first error over all buckets and calls; later ones do not replace it.
      if (!r->close_second && first) r->close_second = first;
      // A finished bucket gets its bit and is skipped in later sweeps and later calls.
      if (!b->retirement_mode && actor_registry_bucket_is_quiet(r, bi)) {
        r->finished_mask |= 1u << bi;
        b->retirement_first = b->retirement_second = 0;
      } else if (!b->retirement_clean) {
        clean = false;
      }
    }
  } while (progress);
  // The mask is full when each bucket has its bit: with three buckets that would be binary 111, or
  // 7.
  if (r->finished_mask == (1u << ACTOR_BUCKET_COUNT) - 1) {
    out->done = 1;
    // Both errors must be copied out before stepping_clear zeroes them. The function itself
    // answers ZARN_OK once closed, so the caller learns of failures only from these fields.
    out->error = r->sticky_error;
    out->error2 = r->close_second;
    out->clean = !out->error && !out->error2;
    r->step_counter = 0;
    stepping_clear(r);
    return ZARN_OK;
  }
  // Lets the next call in, while stepping_closing and finished_mask stay for it to continue from.
  r->close_pass = 0;
  out->clean = clean;
  // The last bucket swept may have answered ZARN_OK although another is unfinished; busy is given
  // then, so that ZARN_OK always means closed.
  return last != ZARN_OK ? last : ZARN_EBUSY;
}

// ---- world step ------------------------------------------------------------------------------------

void world_step_bucket_report(const ActorRegistry* r, uint32_t bi) {
  const ActorBucket* b = &r->buckets[bi];
  ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "WORLD_STEP_BUCKET bucket=%u pending=%d retiring=%d merging=%u retirement=%u cursors=%d\n",
                  bi, b->pending_head ? 1 : 0, b->retiree ? 1 : 0, b->merging, b->retirement_mode,
                  b->walks ? 1 : 0);
}

namespace {

// One gathered actor. parent is an index into the entries, not a position in the stepping order.
// placed is set once the actor has its position in that order, second when a rigid body reports
// contact and needs the second pass. The table holds a reference on lifetime until release.
struct StepEntry {
  Actor* actor;
  ActorLifetime* lifetime;
  int64_t parent;  // -1 none
  uint32_t placed;
  uint32_t second;
};

// Up to 64 entries on the stack, more on the heap.
struct StepTable {
  // The two pointers below start out aimed at these arrays inside the table itself, so a table
  // must not be copied: the copy would point into the first one.
  StepEntry stack_entries[64];
  uint32_t stack_order[64];
  StepEntry* entries = stack_entries;
  uint32_t* order = stack_order;
  uint32_t count = 0;
  bool held = false;
  ~StepTable() {
    // Releasing twice is harmless because held is lowered the first time. After a reserve in which
    // just one allocation succeeded, the comparisons below free that one.
    release();
    if (entries != stack_entries) free(entries);
    if (order != stack_order) free(order);
  }
  int reserve(uint64_t n) {
    if (n <= 64) return ZARN_OK;
    // Keeps the byte count within 32 bits, and with it every index within the uint32_t fields that
    // store it.
    if (n > UINT32_MAX / sizeof(StepEntry)) return ZARN_EOVERFLOW;
    entries = (StepEntry*)malloc(n * sizeof(StepEntry));
    order = (uint32_t*)malloc(n * sizeof(uint32_t));
    if (!entries || !order) return ZARN_ENOMEM;
    return ZARN_OK;
  }
  void release() {
    if (!held) return;
    for (uint32_t i = 0; i < count; ++i) actor_lifetime_release(entries[i].lifetime);
    held = false;
  }
};

// How many heap entries the last world step used (0 when they stayed on the stack).
uint64_t g_heap_entries = 0;

// Checks all active actors before anything moves, so an actor that is refused stops the step with
// none half stepped. current_index counts in the same order as gather and stays on the refused
// actor.
int validate(ActorRegistry* r, void* world, void* course) {
  uint64_t index = 0;
  for (ActorBucket& b : r->buckets)
    for (Actor* a = b.active_head; a; a = a->next, ++index) {
      r->current_index = index;
      ActorController* c = actor_controller_get(a);
      if (c) {
        if (!c->valid || c->type > CONTROLLER_RIGID_BODY) return ZARN_ENOTSUP;
        if (c->world != world || c->course != course) return ZARN_EINVAL;
      }
      // An actor without a rate must be at rest, and one with a rate must match the period. In a
      // period at 90, an actor still tagged 60 is refused, as is an untagged one with a nonzero
      // value.
      if (a->velocity_rate == 0 ? holds_motion(a) : a->velocity_rate != r->stepping_rate) return ZARN_EBUSY;
      if (a->kind <= 3 || a->kind == 5 || a->kind == 8) {
        int rc = kind_ops(a)->references(a, world, course);
        if (rc != ZARN_OK) return rc;
      }
    }
  return ZARN_OK;
}

// Takes only active actors; pending ones wait outside the step. The first walk counts, so the
// table is sized before any reference is taken.
int gather(ActorRegistry* r, StepTable* t) {
  uint64_t n = 0;
  for (ActorBucket& b : r->buckets)
    for (Actor* a = b.active_head; a; a = a->next) ++n;
  int rc = t->reserve(n);
  if (rc != ZARN_OK) return rc;
  g_heap_entries = n > 64 ? n : 0;
  // Raised before the first hold, so that a failure halfway still gives back the references
  // already taken.
  t->held = true;
  for (ActorBucket& b : r->buckets)
    for (Actor* a = b.active_head; a; a = a->next) {
      if (actor_lifetime_hold(a->lifetime) != ZARN_OK) return ZARN_EBUSY;
      // The count grows only after the hold succeeded, so release gives back exactly what was
      // held.
      t->entries[t->count++] = {a, a->lifetime, -1, 0, 0};
    }
  return ZARN_OK;
}

// Followers after their parents, always the first unplaced actor in gather order whose
// parent is placed: a min-heap over the ready actors gives that order in n log n.
int order_entries(ActorRegistry* r, StepTable* t) {
  uint32_t n = t->count;
  bool any = false;
  // Index of each gathered actor, by address.
  struct Key {
    const Actor* actor;
    uint32_t index;
  };
  Key stack_keys[64];
  Key* keys = n <= 64 ? stack_keys : (Key*)malloc(n * sizeof(Key));
  if (!keys) return ZARN_ENOMEM;
  // Sorted by address, the keys let each follower find its parent by binary search instead of a
  // scan over all actors.
  for (uint32_t i = 0; i < n; ++i) keys[i] = {t->entries[i].actor, i};
  std::sort(keys, keys + n, [](const Key& x, const Key& y) { return x.actor < y.actor; });
  int rc = ZARN_OK;
  for (uint32_t i = 0; i < n && rc == ZARN_OK; ++i) {
    ActorController* c = actor_controller_get(t->entries[i].actor);
    if (!c || c->type != CONTROLLER_FOLLOW || !c->followed) continue;
    const Actor* parent = c->followed->actor;
    const Key* k = std::lower_bound(keys, keys + n, parent, [](const Key& x, const Actor* p) { return x.actor < p; });
    // The parent must itself be among the gathered actors: bound, active and of this registry.
    // Otherwise the follower would have nothing to be ordered after, and the step is refused.
    if (!parent || k == keys + n || k->actor != parent || parent->registry != r || parent->pending || !parent->bound)
      rc = ZARN_ENOTSUP;
    else {
      t->entries[i].parent = k->index;
      any = true;
    }
  }
  if (keys != stack_keys) free(keys);
  if (rc != ZARN_OK) return rc;
  // With no followers the gather order already is the answer, and the heap is not needed.
  if (!any) {
    for (uint32_t i = 0; i < n; ++i) t->order[i] = i;
    return ZARN_OK;
  }
  // Children lists by counting; heap of ready indices in t->order's tail is avoided by a
  // separate buffer.
  uint32_t stack_buf[3 * 64 + 1];
  uint32_t* buf = n <= 64 ? stack_buf : (uint32_t*)malloc((3 * (size_t)n + 1) * sizeof(uint32_t));
  if (!buf) return ZARN_ENOMEM;
  // The children of parent p lie at children[first[p]] up to children[first[p + 1]]. With three
  // actors where 1 and 2 follow 0, the counts 0, 2, 0, 0 sum up to the offsets 0, 2, 2, 2, and
  // children holds 1, 2.
  uint32_t* first = buf;          // n + 1 offsets
  uint32_t* children = buf + n + 1;
  uint32_t* heap = children + n;  // n - 1 would do
  memset(first, 0, (n + 1) * sizeof(uint32_t));
  for (uint32_t i = 0; i < n; ++i)
    if (t->entries[i].parent >= 0) ++first[t->entries[i].parent + 1];
  for (uint32_t i = 0; i < n; ++i) first[i + 1] += first[i];
  {
    uint32_t* fill = heap;  // scratch cursor per parent, reused before the heap runs
    memcpy(fill, first, n * sizeof(uint32_t));
    for (uint32_t i = 0; i < n; ++i)
      if (t->entries[i].parent >= 0) children[fill[t->entries[i].parent]++] = i;
  }
  uint32_t heap_size = 0;
  // The standard heap puts the largest element on top; the reversed comparison brings the smallest
  // index there instead.
  auto greater = [](uint32_t x, uint32_t y) { return x > y; };
  for (uint32_t i = 0; i < n; ++i)
    if (t->entries[i].parent < 0) heap[heap_size++] = i;  // already ascending: a valid min-heap
  uint32_t placed = 0;
  // Say actor 0 follows actor 2 and actor 1 stands alone. The heap starts as 1, 2; 1 is placed,
  // then 2, which makes 0 ready, and the order is 1, 2, 0.
  while (heap_size) {
    std::pop_heap(heap, heap + heap_size, greater);
    uint32_t i = heap[--heap_size];
    t->entries[i].placed = 1;
    t->order[placed++] = i;
    for (uint32_t k = first[i]; k < first[i + 1]; ++k) {
      // An actor has at most one parent and is pushed once, when that parent is placed, so the
      // heap never outgrows its n places.
      heap[heap_size++] = children[k];
      std::push_heap(heap, heap + heap_size, greater);
    }
  }
  if (buf != stack_buf) free(buf);
  // Actors that follow each other in a ring never become ready. If 0 follows 1 and 1 follows 0,
  // the heap starts empty and 0 of 2 are placed.
  return placed == n ? ZARN_OK : ZARN_ELOOP;
}

bool reaches(const StepTable* t, uint32_t from, uint32_t target) {
  // Climbs from parent to parent, so indirect followers are found too; an actor does not reach
  // itself. The step limit ends the walk even if the links formed a ring.
  uint32_t steps = 0;
  for (int64_t p = t->entries[from].parent; p >= 0 && steps <= t->count; p = t->entries[p].parent, ++steps)
    if ((uint32_t)p == target) return true;
  return false;
}

// Kinds 2 and 3 are synced right after their pre-step. Kinds not listed have no pre-step and
// succeed.
int pre_step(Actor* a, const PhysicsStepRate* rate) {
  switch (a->kind) {
    case 0: case 1: case 5: case 8:
      return kind_ops(a)->pre_step(a, rate);
    case 2: case 3: {
      int rc = kind_ops(a)->pre_step(a, rate);
      return rc != ZARN_OK ? rc : actor_sync(a);
    }
    default:
      return ZARN_OK;
  }
}

// A rigid body steps once per world step: its marks are cleared when the step ends.
void end_rigid_bodies(StepTable* t) {
  for (uint32_t k = 0; k < t->count; ++k)
    if (ActorController* c = actor_controller_get(t->entries[k].actor))
      if (c->type == CONTROLLER_RIGID_BODY) controller_step_end(c);
}

int run_steps(ActorRegistry* r, StepTable* t, const PhysicsStepRate* rate) {
  r->step_phase = 1;
  // Cleared for all actors before the first one moves, so a flag set below belongs to this step.
  for (uint32_t k = 0; k < t->count; ++k) t->entries[k].actor->flags &= (uint16_t)~ACTOR_STEPPED;
  bool second = false;
  for (uint32_t k = 0; k < t->count; ++k) {
    uint32_t i = t->order[k];
    StepEntry* e = &t->entries[i];
    Actor* a = e->actor;
    r->current_index = i;
    // Checked at each turn because the steps of earlier actors have run since gathering. The held
    // lifetime does not keep an actor bound or in its registry.
    if (a->registry != r || !a->bound || a->pending) return ZARN_EBUSY;
    ActorController* c = actor_controller_get(a);
    int rc = ZARN_OK;
    // A follower has no controller step of its own here; the ordering has already given its parent
    // a turn.
    if (c && c->type == CONTROLLER_FOLLOW) {
      c->marked = 1;
      a->flags |= ACTOR_STEPPED;
    } else if (c && c->type >= CONTROLLER_SPLINE_TRAIN) {
      int moved = 0;
      rc = kind_ops(a)->controller_step(a, rate, &moved);
      // A rigid body is handled by its contact instead of by moved: with contact it is noted for
      // the second pass, where its flag is set after the contact stage.
      if (c->type == CONTROLLER_RIGID_BODY) {
        if (c->contact) e->second = 1, second = true;
      } else if (moved) {
        a->flags |= ACTOR_STEPPED;
      }
    }
    // pre_step does nothing for kind 6, so its sync happens here, after its controller has moved
    // it.
    if (rc == ZARN_OK && a->kind == 6) rc = actor_sync(a);
    if (rc == ZARN_OK) rc = pre_step(a, rate);
    if (rc != ZARN_OK) return rc;
    ++r->stepped_count;
  }
  if (!second) return ZARN_OK;
  // The second pass runs the contact stage of the noted bodies, in the same order as the first.
  // step_phase is 2 during that stage and 3 while followers are brought up to date.
  for (uint32_t k = 0; k < t->count; ++k) {
    uint32_t i = t->order[k];
    if (!t->entries[i].second) continue;
    Actor* a = t->entries[i].actor;
    r->step_phase = 2;
    r->current_index = i;
    int rc = kind_ops(a)->contact_stage(a, rate);
    if (rc == ZARN_OK) {
      a->flags |= ACTOR_STEPPED;
      rc = actor_sync(a);
    }
    r->step_phase = 3;
    // Followers had their turn before the contact stage ran, so those whose chain of parents leads
    // to this body are synced again.
    for (uint32_t f = 0; f < t->count && rc == ZARN_OK; ++f) {
      ActorController* c = actor_controller_get(t->entries[f].actor);
      if (c && c->type == CONTROLLER_FOLLOW && reaches(t, f, i)) rc = actor_sync(t->entries[f].actor);
    }
    if (rc != ZARN_OK) return rc;
    ++r->second_pass_count;
  }
  return ZARN_OK;
}

// Separates answers that allow another try from failures that world_step keeps in sticky_error.
bool is_busy(int rc) { return rc == ZARN_EBUSY || rc == ZARN_EAGAIN; }

}  // namespace

uint64_t world_step_heap_entries(void) { return g_heap_entries; }

// Needs an open period of the same owner and rate, on the engine's owner thread. *done becomes 1
// only when the whole step succeeded, and the step counter rises only then.
int world_step(ActorRegistry* r, const void* owner, void* step_context, void* world, void* module_step, void* course,
               const PhysicsStepRate* rate, int* done) {
  if (done) *done = 0;
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  if (!r || !owner || !step_context || !world || !module_step || !course || !done || !r->context) return ZARN_EINVAL;
  if (r->stepping_closing) return ZARN_EBUSY;
  rc = owner_thread_check(r);
  if (rc != ZARN_OK) return rc;
  if (r->stepping_owner && owner != r->stepping_owner) return ZARN_EBUSY;
  const ActorNeighbourOps* ops = actor_neighbours();
  rc = ops->world_ready(ops->context, step_context, world, course);
  if (rc != ZARN_OK) return rc;
  // The first step that gets past the checks fixes the world and course for the period; later
  // steps must name the same ones until stepping_clear forgets them.
  if (step_context != r->context->step_context || module_step != r->context->module_step ||
      (r->step_world && r->step_world != world) || (r->step_course && r->step_course != course))
    return ZARN_EINVAL;
  if (!r->stepping_rate || r->stepping_rate != physics_rate_value(rate)) return ZARN_EINVAL;
  // After a lasting failure each further step repeats that error without touching an actor.
  if (r->sticky_error) return r->sticky_error;
  if (r->step_counter == UINT64_MAX) return ZARN_EOVERFLOW;
  if (r->step_running || r->closing || r->quiescing || actor_registry_effects_walked(r)) return ZARN_EBUSY;
  // The same test as any_bucket_unsettled, spelled out so that the log names the bucket standing
  // in the way.
  for (uint32_t bi = 0; bi < ACTOR_BUCKET_COUNT; ++bi)
    if (actor_bucket_unsettled(&r->buckets[bi])) {
      world_step_bucket_report(r, bi);
      return ZARN_EBUSY;
    }
  r->step_world = world;
  r->step_course = course;
  rc = validate(r, world, course);
  if (rc == ZARN_OK) {
    StepTable table;
    rc = gather(r, &table);
    if (rc == ZARN_OK) rc = order_entries(r, &table);
    if (rc == ZARN_OK) {
      // Raised only once the order is known. While it is set, actor_update, the node's step and
      // contacts at rate 90 answer busy, so nothing reached from inside the step can enter them.
      r->step_running = 1;
      r->stepped_count = r->second_pass_count = 0;
      rc = run_steps(r, &table, rate);
      // Also after a failure, so that no body stays marked as stepped.
      end_rigid_bodies(&table);
    }
    table.release();
    r->step_running = 0;
  }
  if (rc == ZARN_OK) {
    r->step_phase = 0;
    r->current_index = UINT64_MAX;
    ++r->step_counter;
    *done = 1;
    return ZARN_OK;
  }
  // A busy answer changes nothing; any other failure is kept for later steps and updates.
  r->step_phase = 0;
  if (!is_busy(rc)) r->sticky_error = rc;
  return rc;
}

// ---- dispatch by kind ------------------------------------------------------------------------------

ActorController* actor_controller_get(Actor* a) {
  // A null actor or one without its kind object gives null, which callers read as having no
  // controller.
  if (!a || !actor_kind_object(a)) return nullptr;
  return kind_ops(a)->controller(a);
}

int actor_controller_state_valid(Actor* a) {
  ActorController* c = actor_controller_get(a);
  return !c || (c->valid && c->type <= CONTROLLER_RIGID_BODY);
}

int actor_motion_is_zero(Actor* a) { return a && !holds_motion(a); }

int actor_is_chain(const Actor* a, int* out) {
  if (out) *out = 0;
  if (!a || !out) return ZARN_EINVAL;
  *out = a->kind <= 1;
  return ZARN_OK;
}

int actor_is_solid(Actor* a, int* out) {
  if (out) *out = 0;
  if (!a || !out) return ZARN_EINVAL;
  ActorController* c = actor_controller_get(a);
  bool body = c && c->type == CONTROLLER_RIGID_BODY;
  *out = !(body && (a->kind == 2 || a->kind == 3 || a->kind == 5 || a->kind == 6));
  return ZARN_OK;
}

int actor_swing_value_get(Actor* a, float* out) {
  if (out) *out = 0.0f;
  if (!a || !out) return ZARN_EINVAL;
  if ((a->kind == 2 || a->kind == 3) && actor_kind_object(a))
    *out = x87_store_f32(x87_mul_f32_f32(kind_ops(a)->swing_value(a), 30.0f));
  return ZARN_OK;
}

int actor_motion_get(Actor* a, void* motion) {
  if (!a || !motion || !a->bound) return ZARN_EINVAL;
  // These two kinds succeed without writing motion, so the caller's buffer keeps what it held.
  if (a->kind == 7 || a->kind == 10) return ZARN_OK;
  if (!actor_kind_object(a)) return ZARN_ENOTSUP;
  return kind_ops(a)->motion_get(a, motion);
}

int actor_registry_update_check(const ActorRegistry* r, const void* owner) {
  if (!r || !r->context) return ZARN_EINVAL;
  if (r->step_running || r->stepping_closing || r->closing) return ZARN_EBUSY;
  // Outside a period any owner may update; inside one, the owner must match and a sticky error is
  // passed on.
  if (r->stepping_rate && owner != r->stepping_owner) return ZARN_EBUSY;
  return r->stepping_rate ? r->sticky_error : ZARN_OK;
}

int actor_sync(Actor* a) {
  if (!a || !a->bound) return ZARN_EINVAL;
  // Comes before the kinds that need no sync, so even those answer ZARN_ENOTSUP without a kind
  // object. actor_update and actor_draw, by contrast, accept kind 10 before this check.
  if (!actor_kind_object(a)) return ZARN_ENOTSUP;
  switch (a->kind) {
    case 0: case 1: case 4: case 7: case 8: case 9: case 10:
      return ZARN_OK;
    default:
      return kind_ops(a)->sync(a);
  }
}

int actor_update(Actor* a, const EffectUpdateRecord* context) {
  if (!a || !a->bound) return ZARN_EINVAL;
  ActorRegistry* r = a->registry;
  if (r && (r->stepping_closing || r->step_running)) return ZARN_EBUSY;
  if (a->kind == 10) return ZARN_OK;
  if (!actor_kind_object(a)) return ZARN_ENOTSUP;
  // Stays 0 for an actor without a registry, context or module.
  float seconds = 0.0f;
  if (r && r->context && r->context->module) {
    int rc = game_module_step_seconds_get(r->context->module, &seconds);
    if (rc != ZARN_OK) return rc;
  }
  if (r && r->stepping_rate) {
    if (r->sticky_error) return r->sticky_error;
    // Within a period the world step's pre_step has charge of these kinds, so the update leaves
    // them alone.
    if (a->kind <= 1 || a->kind == 8) return ZARN_OK;
    // The third argument is 1 for the other kinds that pre_step serves inside the world step;
    // outside a period it is 0 for all.
    return kind_ops(a)->update(a, context, a->kind == 2 || a->kind == 3 || a->kind == 5, seconds);
  }
  return kind_ops(a)->update(a, context, 0, seconds);
}

namespace {

// line is a fixed tag for the stage that failed in common_draw: 116 the occlusion test, 121 the
// part poses, 125 the model draw, 82 the particles.
void common_failure(Actor* a, const WorldObject* o, int line, int rc, const ActorAttachments* set) {
  ActorController* c = actor_controller_get(a);
  ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST,
                  "ACTOR_COMMON_FAILURE line=%d class=%u id=%u error=%d key=%08x object_flags=%08x attached=%d "
                  "controller=%d particles=%d native=%d\n",
                  line, a->klass, a->id, rc, o->draw_key, o->published_state, c ? 1 : 0, c ? (int)c->type : -1,
                  set && set->particles ? 1 : 0, 0);
}

// Whether the object's bounding sphere (about its box) lies behind an occluder of the view.
int object_occluded(const WorldObject* o, void* view, int* hidden) {
  *hidden = 0;
  const ActorNeighbourOps* ops = actor_neighbours();
  const WorldOccluderSet* occluders = ops->view_occluders(ops->context, view);
  // Without an occluder set the object counts as visible. A set that exists but was not prepared
  // makes the test fail, and common_draw then reports an error instead of drawing.
  if (!occluders) return ZARN_OK;
  float sphere[4], half[4] = {0, 0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    // The sphere has its centre in the middle of the box and half the diagonal as radius, so it
    // encloses the box. A box from 0, 0, 0 to 2, 4, 4 has the halves 1, 2, 2 and gives centre 1,
    // 2, 2 and radius 3.
    half[k] = x87_store_f32(x87_mul_f32_f32(x87_store_f32(x87_sub_f32_f32(o->bounds[4 + k], o->bounds[k])), 0.5f));
    sphere[k] = x87_store_f32(x87_add_f32(x87_load_f32(o->bounds[k]), half[k]));
  }
  sphere[3] = x87_sqrt_f32(vec3_dot(half, half));
  return world_occluders_test(occluders, sphere, hidden);
}

// The common draw of kinds 2, 3, 5 and 6: the object's model with its part poses.
int common_draw(Actor* a, void* draw_context, void* view) {
  WorldObject* o = actor_object(a);
  if (!o) return ZARN_ENOTSUP;
  // An object that is not drawable, not registered or without a model is nothing to draw, not a
  // failure.
  if (!(o->lit.state & WORLD_OBJECT_DRAWABLE) || !o->registered || !o->model_link) return ZARN_OK;
  // A basic actor's effects hang on its object: they draw after it, only when it drew.
  ActorAttachments* set = a->kind == 6 && kind_ops(a) == basic_actor_kind_ops() ? actor_attachments_get(a) : nullptr;
  // Sway strips are left to the world's own culling.
  if (a->kind != 5) {
    int hidden = 0;
    int rc = object_occluded(o, view, &hidden);
    if (rc != ZARN_OK) {
      common_failure(a, o, 116, rc, set);
      return rc;
    }
    if (hidden) return ZARN_OK;
  }
  // The smaller count limits the poses: with 20 matrices and 18 nodes, 18 parts are drawn, and
  // being more than 16 they go on the heap.
  uint32_t parts = o->model_link->matrix_count < o->model_link->node_count ? o->model_link->matrix_count
                                                                          : o->model_link->node_count;
  float stack_parts[16 * 16];
  float* poses = parts <= 16 ? stack_parts : (float*)malloc((size_t)parts * 64);
  if (parts && !poses) return ZARN_ENOMEM;
  int rc = ZARN_OK;
  int line = 121;
  for (uint32_t p = 0; p < parts && rc == ZARN_OK; ++p) rc = world_object_part_transform_get(o, (int32_t)p, poses + 16 * p);
  if (rc == ZARN_OK) {
    line = 125;
    WorldLitRecord copy;
    LitDrawRequest request;
    world_object_lit_request(o, &copy, &request);
    request.part_matrices = parts ? poses : nullptr;
    request.part_count = parts;
    request.a = view;
    const ActorNeighbourOps* ops = actor_neighbours();
    if (!ops->model_draw_lit(ops->context, draw_context, &request)) rc = ZARN_EIO;
  }
  // Freed only after the draw call, since the request points at the poses.
  if (poses != stack_parts) free(poses);
  if (rc == ZARN_OK && set && set->particles) {
    line = 82;
    rc = particle_list_draw(set, draw_context);
  }
  if (rc != ZARN_OK) common_failure(a, o, line, rc, set);
  return rc;
}

}  // namespace

int actor_draw(Actor* a, void* draw_context, void* view, void* lighting) {
  if (!a || !a->bound) return ZARN_EINVAL;
  if (a->kind == 10) return ZARN_OK;
  if (!actor_kind_object(a)) return ZARN_ENOTSUP;
  switch (a->kind) {
    case 2: case 3: case 5: case 6:
      return common_draw(a, draw_context, view);
    default:
      return kind_ops(a)->draw(a, draw_context, view, lighting);
  }
}

int actor_contact_resolve(Actor* a, void* contact, float impulse[4]) {
  if (!a || !contact || !impulse) return ZARN_EINVAL;
  if (!actor_kind_object(a)) return ZARN_ENOTSUP;
  switch (a->kind) {
    // For these kinds only the controller state is checked, and the impulse is left as it came;
    // the kinds after them accept the contact unchecked.
    case 3: case 6:
      return actor_controller_state_valid(a) ? ZARN_OK : ZARN_ENOTSUP;
    case 4: case 7: case 9: case 10:
      return ZARN_OK;
    default:
      return kind_ops(a)->contact_resolve(a, contact, impulse, 1.0f);
  }
}

int actor_contact_apply(Actor* a, void* contact, float impulse[4], uint32_t side, const PhysicsStepRate* rate) {
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  WorldObject* o = actor_object(a);
  if (!a || !a->bound || !o || side > 1 || !contact || !impulse || o->actor != a) return ZARN_EINVAL;
  uint32_t hz = physics_rate_value(rate);
  ActorRegistry* r = a->registry;
  // A contact at 90 belongs to an open period and to the time between world steps, and must come
  // from the owner thread.
  if (hz == 90) {
    if (!r || !r->context || r->stepping_rate != 90 || r->sticky_error || r->closing || r->step_running)
      return ZARN_EBUSY;
    rc = owner_thread_check(r);
    if (rc != ZARN_OK) return rc == ZARN_ENODATA ? ZARN_EPERM : rc;
  }
  if (is_rate_kind(a->kind)) {
    // A period holds motion at 90, so a contact at 60 would mix units; likewise the actor's tag,
    // when set, must equal the contact's rate.
    if (hz == 60 && r && r->stepping_rate) return ZARN_EBUSY;
    if (hz == 90 && a->velocity_rate == 0 && holds_motion(a)) return ZARN_EBUSY;
    if (a->velocity_rate && a->velocity_rate != hz) return ZARN_EBUSY;
  }
  // Side 0 and rate 60 take the impulse as it is; only side 1 at the higher rate is scaled below.
  if (side == 0 || hz == 60) return actor_contact_resolve(a, contact, impulse);
  if (!actor_kind_object(a)) return ZARN_ENOTSUP;
  // Kinds 0 to 2 get the factor as an argument. For the others the caller's array itself is
  // scaled, all four components, so 2.0 comes back as 3.0 even before the kind adds its own
  // changes.
  if (a->kind <= 2) {
    rc = kind_ops(a)->contact_resolve(a, contact, impulse, 1.5f);
  } else {
    for (int i = 0; i < 4; ++i) impulse[i] = x87_store_f32(x87_mul_f32_f32(impulse[i], 1.5f));
    rc = actor_contact_resolve(a, contact, impulse);
  }
  // Restores the rule that validate checks: an actor in motion carries its rate, one at rest
  // carries 0.
  if (rc == ZARN_OK && is_rate_kind(a->kind)) a->velocity_rate = holds_motion(a) ? hz : 0;
  return rc;
}

// ---- the actor effect node -------------------------------------------------------------------------

namespace {

EffectResult node_release(EffectNode* node) {
  Actor* a = actor_of_effect_node(node);
  // While something blocks retirement the node reports that and the actor stays as it is.
  // Otherwise the result's last value tells whether the actor is really gone, which a successful
  // call alone does not.
  int rc = actor_retire_blocked(a);
  if (rc != ZARN_OK) return effect_result_make(rc, 0, false);
  a->retire_waiting = 0;
  int done = 0;
  rc = actor_retire_now(a, &done);
  return effect_result_make(rc, 0, done != 0);
}

EffectResult node_unsupported(EffectNode*, EffectNode*) { return effect_result_make(ZARN_ENOTSUP, 0, false); }

bool bucket_unsettled_for_walk(const Actor* a) {
  const ActorRegistry* r = a->registry;
  if (!r) return false;
  const ActorBucket* b = &r->buckets[a->bucket];
  // An actor in a bucket that is retiring or merging must not be drawn, as its list is changing.
  return b->retiree || b->merging || b->retirement_mode;
}

EffectResult node_draw(EffectNode* node, const EffectDrawArgs* record) {
  if (!record || !record->draw_context || !record->view_setup) return effect_result_make(ZARN_EINVAL, 0, false);
  Actor* a = actor_of_effect_node(node);
  if (bucket_unsettled_for_walk(a) || (a->registry && a->registry->quiescing))
    return effect_result_make(ZARN_EBUSY, 0, false);
  int rc = actor_draw(a, record->draw_context, record->view_setup, nullptr);
  if (rc != ZARN_OK)
    ZARN_LOG_CAPPED(ZARN_LOG_CAP_MOST, "ACTOR_DRAW_FAILURE bucket=%u class=%u kind=%d id=%u error=%d object=%p bound=%u\n",
                    a->bucket, a->klass, (int)a->kind, a->id, rc, (void*)actor_object(a), a->bound);
  return effect_result_make(rc, 0, false);
}

EffectResult node_update(EffectNode* node, const EffectUpdateRecord* record) {
  Actor* a = actor_of_effect_node(node);
  const ActorRegistry* r = a->registry;
  if (r && (r->closing || r->quiescing || r->buckets[a->bucket].retirement_mode))
    return effect_result_make(ZARN_EBUSY, 0, false);
  if (!record || !record->step_context || !record->world || !record->module_step || !record->course)
    return effect_result_make(ZARN_EINVAL, 0, false);
  return effect_result_make(actor_update(a, record), 0, false);
}

EffectResult node_step(EffectNode* node) {
  Actor* a = actor_of_effect_node(node);
  const ActorRegistry* r = a->registry;
  // Stricter than node_update, which leaves the stepping marks to actor_update; actor_sync does
  // not look at the registry, so they are tested here.
  if (r && (r->stepping_closing || r->step_running || r->closing || r->quiescing ||
            r->buckets[a->bucket].retirement_mode))
    return effect_result_make(ZARN_EBUSY, 0, false);
  return effect_result_make(actor_sync(a), 0, false);
}

const EffectNodeOps kActorNodeOps = {node_release, node_unsupported, node_unsupported,
                                     node_draw,    node_update,      node_step};

}  // namespace

const EffectNodeOps* actor_effect_node_ops(void) { return &kActorNodeOps; }

// The address of the operations table identifies an actor's node. Test this before
// actor_of_effect_node, which only makes sense for a node that belongs to an actor.
bool effect_node_is_actor(const EffectNode* node) { return node && node->ops == &kActorNodeOps; }

int effect_node_actor_lifetime_get(const EffectNode* node, ActorLifetime** out) {
  if (out) *out = nullptr;
  if (!out) return ZARN_EINVAL;
  // A node of another sort, or null, is not an error: the answer is ZARN_OK with a null lifetime,
  // so callers must look at *out as well.
  if (!effect_node_is_actor(node)) return ZARN_OK;
  ActorLifetime* l = actor_of_effect_node(node)->lifetime;
  // On success the caller owns this reference and must give it back with actor_lifetime_release;
  // on failure *out stays null.
  int rc = actor_lifetime_hold(l);
  if (rc != ZARN_OK) return rc;
  *out = l;
  return ZARN_OK;
}
