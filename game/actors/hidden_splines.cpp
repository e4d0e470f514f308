/*
 * Takes whole splines out of the world octree and later puts them back, node by node, keeping one
 * entry per hidden spline in a registered actor. Switches and restores go through switch_entry,
 * which picks or fills an entry and lets entry_step do the octree work. An entry's cursor and
 * state survive a failure, so repeating the same call resumes where it stopped. The replay record
 * holds handles without progress, so it is written only while the used entries are idle, and
 * reading it hides the splines again in their recorded slots. While a restore is unfinished,
 * switches and tag shows answer busy.
 */
#include "game/actors/hidden_splines.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_neighbours.h"
#include "game/actors/basic_actor.h"
#include "game/actors/controller.h"
#include "game/actors/object_pool.h"
#include "game/actors/spline_cursor.h"
#include "game/loop/game_module.h"
#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

// Marks an empty slot in the record and in saved; show_where also takes it as the tag that matches
// any entry.
constexpr uint32_t kNoHandle = 0xFFFFFFFFu;

// The spline pointer alone decides, so a zeroed entry is free whatever its handle reads.
bool in_use(const HiddenSplineEntry* e) { return e->spline != nullptr; }

// Drops one reference; the callback runs only on the step from 1 to 0, and a count already at 0 is
// left alone.
void spline_release(CourseSpline* s) {
  if (s->refs && --s->refs == 0 && s->release) s->release(s, s->release_user);
}

// Whether the spline may be taken out: present, ready, not busy (120), not hidden
// already and every node there and ready (129), its reference count able to grow (132).
int hide_check(const CourseSpline* s, const WorldOctreeRecord* octree) {
  if (!s || !octree || !s->ready || s->busy[0] || s->busy[1]) return ZARN_ENODATA;
  if (s->hidden) return ZARN_ENOTSUP;
  // node_count sets the length, not the null link, so a list that ends early is refused here
  // before any node has left the octree.
  const SplineNode* n = s->first;
  for (uint32_t i = 0; i < s->node_count; ++i, n = n->next)
    if (!n || !n->ready) return ZARN_ENOTSUP;
  if (s->refs == 0 || s->refs == UINT64_MAX) return ZARN_EOVERFLOW;
  return ZARN_OK;
}

// Runs the entry's operation from its cursor to the end.
int entry_step(HiddenSplineEntry* e) {
  const ActorNeighbourOps* ops = actor_neighbours();
  // The cursor counts finished nodes. If node 3 of 5 failed, the cursor is 3: the next call skips
  // nodes 0 to 2 and tries node 3 again.
  SplineNode* n = e->spline->first;
  for (uint64_t i = 0; i < e->cursor && n; ++i) n = n->next;
  for (uint64_t i = e->cursor; i < e->spline->node_count; ++i, n = n->next) {
    if (!n) return ZARN_ENODATA;
    if (e->state == HIDDEN_SPLINE_HIDING) {
      if (n->in_octree) {
        // Counted before the call, so a removal that fails is counted too; insertions are not
        // counted here.
        ++e->octree->changes;
        // Set just for the duration of the remove call and cleared before its result is looked at,
        // so a failure does not leave it on.
        e->removing = 1;
        bool ok = ops->octree_remove(ops->context, e->octree->octree, n, HIDDEN_SPLINE_NODE_KIND, n->box);
        e->removing = 0;
        if (!ok) return ZARN_EIO;
        n->in_octree = 0;
      }
    } else if (!n->in_octree) {
      if (!ops->octree_insert(ops->context, e->octree->octree, n, HIDDEN_SPLINE_NODE_KIND, n->box)) return ZARN_ENOMEM;
      n->in_octree = 1;
    }
    // Advanced only after the node's octree state and its in_octree flag agree.
    e->cursor = i + 1;
  }
  e->cursor = 0;
  if (e->state == HIDDEN_SPLINE_SHOWING) {
    // The memset frees the entry and wipes its spline pointer, hence the copy. The reference goes
    // last because dropping it may run the spline's release callback.
    CourseSpline* s = e->spline;
    s->hidden = 0;
    memset(e, 0, sizeof *e);
    spline_release(s);
  } else {
    e->state = HIDDEN_SPLINE_IDLE;
  }
  return ZARN_OK;
}

// Finishes a running hide, then shows the entry.
int entry_show(HiddenSplineEntry* e) {
  // Both directions share the cursor. Turning round a hide stopped at node 3 would start showing
  // at node 3 and leave nodes 0 to 2 out of the octree. An entry already showing just resumes.
  if (e->state == HIDDEN_SPLINE_HIDING) {
    int rc = entry_step(e);
    if (rc != ZARN_OK) return rc;
  }
  e->state = HIDDEN_SPLINE_SHOWING;
  return entry_step(e);
}

// The switch without the restore check; a new hide goes into entry wanted, or the first
// free one when wanted is -1.
int switch_entry(HiddenSplineSet* set, uint32_t handle, CourseSpline* spline, WorldOctreeRecord* octree, uint32_t mode,
                 int32_t wanted) {
  for (HiddenSplineEntry& e : set->entries) {
    if (!in_use(&e) || e.handle != handle) continue;
    // An idle entry is fully hidden, so a second hide succeeds without taking another reference.
    // An entry in progress accepts only its own direction again, as a resume; the opposite one
    // gets busy.
    if (e.state == HIDDEN_SPLINE_IDLE) {
      if (mode == HIDDEN_SPLINE_HIDE) return ZARN_OK;
      e.state = HIDDEN_SPLINE_SHOWING;
    } else if (e.state != (mode == HIDDEN_SPLINE_HIDE ? HIDDEN_SPLINE_HIDING : HIDDEN_SPLINE_SHOWING)) {
      return ZARN_EBUSY;
    }
    return entry_step(&e);
  }
  // Showing a spline that has no entry succeeds with nothing to do.
  if (mode == HIDDEN_SPLINE_SHOW) return ZARN_OK;
  HiddenSplineEntry* free_entry = nullptr;
  if (wanted >= 0) {
    if (!in_use(&set->entries[wanted])) free_entry = &set->entries[wanted];
  } else {
    for (HiddenSplineEntry& e : set->entries)
      if (!in_use(&e)) {
        free_entry = &e;
        break;
      }
  }
  // A full set refuses: answering 0 would let the script believe a spline is off that
  // riders still find.
  if (!free_entry) return ZARN_ENOSPC;
  int rc = hide_check(spline, octree);
  if (rc != ZARN_OK) return rc;
  // The reference keeps the spline for as long as the entry points at it; the octree is only
  // borrowed and must outlive the entry. Both changes come after the check, so a refused hide
  // leaves the spline untouched.
  ++spline->refs;
  spline->hidden = 1;
  *free_entry = HiddenSplineEntry{handle, spline, octree, 0, HIDDEN_SPLINE_HIDING, 0};
  // On failure the entry stays in use in the hiding state, and the same request later finds it by
  // handle and continues.
  return entry_step(free_entry);
}

// Shows the entries a filter picks; tag -1 picks all.
int show_where(HiddenSplineSet* set, uint32_t tag) {
  for (HiddenSplineEntry& e : set->entries) {
    // The tag is the low byte of the handle: 0x00020105 matches tag 5. Stopping at a failure loses
    // nothing, as entries already shown are free and a repeated call passes over them.
    if (!in_use(&e) || (tag != kNoHandle && (e.handle & 0xFFu) != tag)) continue;
    int rc = entry_show(&e);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

void set_free(void* user) { free(user); }

// The set starts with one lifetime reference, whose release frees it. The holder is remembered
// here but filled by the caller, once registration has succeeded.
HiddenSplineSet* set_new(HiddenSplineSet** holder) {
  HiddenSplineSet* set = static_cast<HiddenSplineSet*>(calloc(1, sizeof(HiddenSplineSet)));
  if (!set) return nullptr;
  set->actor.kind = HIDDEN_SPLINE_KIND;
  set->actor.kind_object = set;
  set->actor.bound = 1;
  set->lifetime = ActorLifetime{1, set_free, set};
  set->actor.lifetime = &set->lifetime;
  set->holder = holder;
  // Zero would count as a handle to restore, so the cleared memory is not enough.
  for (uint32_t& h : set->saved) h = kNoHandle;
  return set;
}

bool tables_busy(const ActorSpawnContext* ctx) {
  for (uint32_t i = 0; ctx->tables && i < ctx->table_count; ++i)
    if (ctx->tables[i].busy) return true;
  return ctx->special && ctx->special->busy;
}

int restore_apply(HiddenSplineSet* set) {
  const ActorSpawnContext* ctx = set->restore_tables;
  for (; set->restore_cursor < HIDDEN_SPLINE_ENTRIES; ++set->restore_cursor) {
    uint32_t i = (uint32_t)set->restore_cursor;
    uint32_t h = set->saved[i];
    if (h == kNoHandle) continue;
    // Slot i of the record goes back into entry i, so handles in slots 0 and 2 leave entry 1 free.
    // After a failure the cursor still names this slot, and an entry already begun is found by its
    // handle and resumed.
    int rc = switch_entry(set, h, world_handle_spline(ctx, h), ctx->octree, HIDDEN_SPLINE_HIDE, (int32_t)i);
    if (rc != ZARN_OK) {
      // Keeps the first failure; later ones reach the caller through the return value alone.
      if (!set->actor.first_error) set->actor.first_error = rc;
      return rc;
    }
  }
  set->restoring = 0;
  return ZARN_OK;
}

}  // namespace

int hidden_spline_set_create(HiddenSplineSet** holder, ActorRegistry* registry) {
  if (!holder || !registry) return ZARN_EINVAL;
  // An existing set is a success, so callers may ask for it before each use.
  if (*holder) return ZARN_OK;
  HiddenSplineSet* set = set_new(holder);
  if (!set) return ZARN_ENOMEM;
  int rc = actor_register(registry, &set->actor, HIDDEN_SPLINE_BUCKET, HIDDEN_SPLINE_CLASS);
  if (rc != ZARN_OK) {
    free(set);
    return rc;
  }
  *holder = set;
  return ZARN_OK;
}

int hidden_spline_switch(HiddenSplineSet* set, uint32_t handle, CourseSpline* spline, WorldOctreeRecord* octree,
                         uint32_t mode) {
  if (!set || mode > HIDDEN_SPLINE_SHOW) return ZARN_EINVAL;
  if (set->restoring) return ZARN_EBUSY;
  return switch_entry(set, handle, spline, octree, mode, -1);
}

int hidden_spline_native(HiddenSplineSet** holder, ActorRegistry* registry, const ActorSpawnContext* tables,
                         uint32_t handle, uint32_t mode) {
  if (!holder || !registry || !tables) return ZARN_EINVAL;
  // No handle or an unknown mode is a successful no-op here, tested before a set is made, whereas
  // hidden_spline_switch rejects such a mode.
  if (handle == kNoHandle || mode > HIDDEN_SPLINE_SHOW) return ZARN_OK;
  int rc = hidden_spline_set_create(holder, registry);
  if (rc != ZARN_OK) return rc;
  return hidden_spline_switch(*holder, handle, world_handle_spline(tables, handle), tables->octree, mode);
}

int hidden_splines_show_tag(HiddenSplineSet* set, uint32_t tag) {
  if (!set || tag > 0xFFu) return ZARN_EINVAL;
  if (set->restoring) return ZARN_EBUSY;
  return show_where(set, tag);
}

int hidden_spline_set_retire(HiddenSplineSet* set) {
  if (!set || !set->holder || *set->holder != set) return ZARN_EINVAL;
  // Splines go back before the set does. If one fails, the set stays registered and held, so
  // retirement can be tried again. A set still restoring is accepted: what it has hidden is shown
  // and its remaining saved handles are dropped.
  int rc = show_where(set, kNoHandle);
  if (rc != ZARN_OK) return rc;
  actor_unlink(&set->actor);
  *set->holder = nullptr;
  set->holder = nullptr;
  actor_lifetime_release(&set->lifetime);
  return ZARN_OK;
}

int hidden_spline_set_replay_write(const HiddenSplineSet* set, uint8_t* out, uint64_t room, uint64_t* out_size) {
  if (out_size) *out_size = 0;
  if (!set || !out || !out_size || room < HIDDEN_SPLINE_RECORD_SIZE || !set->actor.registry ||
      set->actor.klass != HIDDEN_SPLINE_CLASS)
    return ZARN_EINVAL;
  if (set->restoring) return ZARN_EBUSY;
  // The record has no place for a cursor or direction, so a half-done entry cannot be written.
  for (const HiddenSplineEntry& e : set->entries)
    if (in_use(&e) && e.state != HIDDEN_SPLINE_IDLE) return ZARN_EBUSY;
  store_le16(out, HIDDEN_SPLINE_CLASS);
  store_le16(out + 2, set->actor.flags);
  store_le32(out + 4, set->actor.id);
  // Slot i lies at byte 8 + 4 * i, after class, flags and id; slot 2 is at 16. Free entries are
  // written too, which preserves positions.
  for (uint32_t i = 0; i < HIDDEN_SPLINE_ENTRIES; ++i)
    store_le32(out + 8 + 4 * i, in_use(&set->entries[i]) ? set->entries[i].handle : kNoHandle);
  *out_size = HIDDEN_SPLINE_RECORD_SIZE;
  return ZARN_OK;
}

int hidden_spline_set_replay_read(HiddenSplineSet** holder, ActorRegistry* registry, const ActorSpawnContext* tables,
                                  uint32_t bucket, const uint8_t* record, uint64_t size, uint64_t* consumed) {
  if (consumed) *consumed = 0;
  if (!holder || *holder || !registry || !tables || !record || !consumed) return ZARN_EINVAL;
  if (tables_busy(tables)) return ZARN_EBUSY;
  if (size < HIDDEN_SPLINE_RECORD_SIZE || load_le16(record) != HIDDEN_SPLINE_CLASS) return ZARN_EINVAL;
  // The whole record is resolved and checked before a set exists, so a bad handle in the last slot
  // leaves no spline hidden.
  uint32_t handles[HIDDEN_SPLINE_ENTRIES];
  for (uint32_t i = 0; i < HIDDEN_SPLINE_ENTRIES; ++i) {
    handles[i] = load_le32(record + 8 + 4 * i);
    if (handles[i] == kNoHandle) continue;
    CourseSpline* s = world_handle_spline(tables, handles[i]);
    // A spline named twice would be hidden once and its second entry never filled.
    for (uint32_t k = 0; s && k < i; ++k)
      if (handles[k] == handles[i] || (handles[k] != kNoHandle && world_handle_spline(tables, handles[k]) == s))
        return ZARN_ENOTSUP;
    int rc = hide_check(s, tables->octree);
    if (rc != ZARN_OK) return rc;
  }
  HiddenSplineSet* set = set_new(holder);
  if (!set) return ZARN_ENOMEM;
  int rc = actor_register_as(registry, &set->actor, bucket, HIDDEN_SPLINE_CLASS, load_le32(record + 4));
  if (rc != ZARN_OK) {
    free(set);
    return rc;
  }
  set->actor.flags = load_le16(record + 2);
  memcpy(set->saved, handles, sizeof handles);
  set->restoring = 1;
  // Borrowed until the restore has finished, since a continued restore resolves its handles
  // through it.
  set->restore_tables = tables;
  *holder = set;
  *consumed = HIDDEN_SPLINE_RECORD_SIZE;
  // The set is already held and the record consumed, so an error from here leaves a live set for
  // hidden_spline_set_restore_continue.
  return restore_apply(set);
}

int hidden_spline_set_restore_continue(HiddenSplineSet* set) {
  if (!set || !set->restore_tables) return ZARN_EINVAL;
  // restore_tables stays set after the restore, so further calls on a restored set succeed, while
  // a set that was not read from a record is refused.
  if (!set->restoring) return ZARN_OK;
  return restore_apply(set);
}

int hidden_splines_record_write(Actor* a, uint8_t* buffer, uint32_t size, uint32_t* out) {
  if (out) *out = 0;
  HiddenSplineSet* set = hidden_spline_set_of(a);
  if (!set || !out) return ZARN_EINVAL;
  uint64_t written = 0;
  int rc = hidden_spline_set_replay_write(set, buffer, size, &written);
  *out = (uint32_t)written;
  return rc;
}

int hidden_splines_record_read(Actor** slot, const ActorScriptContext* c, uint32_t bucket, const uint8_t* record,
                               uint32_t size, uint32_t* consumed) {
  if (consumed) *consumed = 0;
  if (!slot || *slot || !consumed || !c || !c->spawn || !c->spawn->module) return ZARN_EINVAL;
  HiddenSplineSet** holder = &c->spawn->module->hidden_splines;
  bool was_held = *holder != nullptr;
  uint64_t used = 0;
  int rc = hidden_spline_set_replay_read(holder, c->registry, c->spawn, bucket, record, size, &used);
  *consumed = (uint32_t)used;
  // Filled even when the read reports an error, provided this call made the set; one that was
  // there before is not handed out.
  if (!was_held && *holder) *slot = &(*holder)->actor;
  return rc;
}

HiddenSplineSet* hidden_spline_set_of(const Actor* a) {
  return a && a->kind == HIDDEN_SPLINE_KIND ? static_cast<HiddenSplineSet*>(actor_kind_object(a)) : nullptr;
}

// ---- kind 10 -------------------------------------------------------------------------------------

namespace {

int k_retire(Actor* a, int* done) {
  *done = 0;
  HiddenSplineSet* set = hidden_spline_set_of(a);
  if (!set) return ZARN_EINVAL;
  // Success may have freed the set, and the actor lives inside it, so neither is touched
  // afterwards.
  int rc = hidden_spline_set_retire(set);
  if (rc == ZARN_OK) *done = 1;
  return rc;
}
int k_none(Actor*) { return ZARN_OK; }
int k_update(Actor*, const EffectUpdateRecord*, int, float) { return ZARN_OK; }
int k_draw(Actor*, void*, void*, void*) { return ZARN_OK; }
int k_pre_step(Actor*, const PhysicsStepRate*) { return ZARN_OK; }
int k_motion(Actor*, float** values, uint32_t* count) {
  *values = nullptr;
  *count = 0;
  return ZARN_OK;
}
int k_contact(Actor*, void*, float*, float) { return ZARN_ENOTSUP; }
ActorController* k_controller(Actor*) { return nullptr; }
int k_step(Actor*, const PhysicsStepRate*, int* moved) {
  *moved = 0;
  return ZARN_OK;
}
int k_references(Actor*, void*, void*) { return ZARN_OK; }
int k_part(const Actor*, const WorldObject*, int32_t, float*) { return ZARN_ENOTSUP; }
int k_motion_get(Actor*, void*) { return ZARN_ENOTSUP; }
float k_swing(Actor*) { return 0.0f; }

// Apart from retirement the entries do nothing or answer unsupported. k_pre_step fills two places
// in the table.
const ActorKindOps kHiddenSplineKind = {k_retire,     k_none,    k_update,     k_draw,      k_pre_step,
                                        k_motion,     k_contact, k_controller, k_step,      k_pre_step,
                                        k_references, k_part,    k_motion_get, k_swing};

}  // namespace

const ActorKindOps* hidden_spline_kind_ops(void) { return &kHiddenSplineKind; }
