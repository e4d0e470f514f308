/*
 * Keeps the world objects, collision patches and parts near a rider, with references that hold
 * them while they are cached. A refresh walks the octree into a separate selection, takes every
 * reference and then replaces the old contents. The cache moves between two states: activate
 * borrows the objects for direct use, and sync turns those borrows back into lifetime tokens for
 * the time between uses. A revision summed from the world and its octree tells when the contents
 * are out of date; in strict mode such a change is refused instead of repaired. Attach comes
 * first, and a refresh must succeed before the first activate.
 */
#include "game/rider/contact/nearby_cache.h"

#include <stddef.h>
#include <string.h>

#include <atomic>

#include "game/actors/actor.h"
#include "game/actors/lifetime_token.h"
#include "game/actors/world_object.h"
#include "game/rider/contact/rider_world.h"
#include "game/rider/record/rider_record.h"
#include "gfx/world/world_octree.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// The per-step lines keep 32 of their kind; the rest are counted for the stop's report.
std::atomic<uint64_t> g_overflow_dropped{0};
std::atomic<uint64_t> g_unbacked_dropped{0};
LogCap g_overflow_cap;
LogCap g_unbacked_cap;

// The selection of one refresh, built aside so that a refused one changes nothing.
struct Selection {
  WorldObject* actors[NEARBY_ACTORS];
  void* patches[NEARBY_PATCHES];
  void* parts[NEARBY_PARTS];
  // These go on counting past the array sizes, so a refresh can tell an overflow and log how much
  // was selected.
  uint64_t actor_count, patch_count, part_count;
};

// An object's list link is its member next, so stepping back by that member's offset gives the
// object. This holds for list 0 of a node alone, since the other lists link other types.
WorldObject* object_of(OctreeLink* link) {
  return (WorldObject*)(void*)((char*)link - offsetof(WorldObject, next));
}

// a <= b with an ordered compare: false for a NaN.
bool at_most(float a, float b) {
  int c = x87_compare_f32(a, b);
  return c == X87_LESS || c == X87_EQUAL;
}

// Refuses at the largest value instead of wrapping to 0, which would make an overfull selection
// look small.
bool counted(uint64_t* n) {
  if (*n == UINT64_MAX) return false;
  ++*n;
  return true;
}

// The error it returns ends the whole refresh, so one such object leaves the cache with its
// previous contents.
int unbacked(const RiderWorldOps* w, const WorldObject* o, const Actor* a) {
  if (log_cap_take(&g_unbacked_cap, ZARN_LOG_CAP_MOST))
    zarn_log("PLAYER_NEARBY_ACTOR_UNBACKED handle=%08x kind=%d class=%u spatial=%08x\n",
             w->object_handle(w->context, o), (int)a->kind, (unsigned)a->klass, o->lit.state);
  else
    g_unbacked_dropped.fetch_add(1);
  return ZARN_ENOTSUP;
}

// Whether an actor-geometry object takes part, by its actor's kind; *box gets its box.
int actor_geometry(const RiderWorldOps* w, const WorldObject* o, bool* take, float box[8]) {
  *take = false;
  const Actor* a = o->actor;
  if (!a || !a->registry || !a->bound) return ZARN_EINVAL;
  NearbyActorFacts f = {};
  // Higher kinds get no facts and fall to the default case below.
  if (a->kind <= 10) {
    int rc = w->actor_facts(w->context, a, &f);
    if (rc != ZARN_OK) return rc;
  }
  switch (a->kind) {
    case 0:
    case 1:
    case 4:
    case 7:
    case 10:
      // A linked actor of these kinds is accepted but adds no box, so the object stays out of the
      // selection.
      if (f.linked) return ZARN_OK;
      return unbacked(w, o, a);
    case 2:
    case 3:
    case 5:
    case 6:
    case 8:
    case 9:
      // The order decides which answer wins: a missing actor first, then a rebuild in progress
      // (asked of kinds 6, 8 and 9), then the actor's own error, and last the box.
      if (!f.present) return unbacked(w, o, a);
      if (a->kind >= 6 && f.busy) return ZARN_EBUSY;
      if (f.error) return f.error;
      if (a->kind == 9) return ZARN_OK;  // a record of its own, never a collision box
      // Kind 5 must have a box, while the others may be without one and are then left out.
      if (!f.has_box) return a->kind == 5 ? ZARN_ENODATA : ZARN_OK;
      memcpy(box, f.box, sizeof f.box);
      *take = true;
      return ZARN_OK;
    default:
      return unbacked(w, o, a);
  }
}

// Gathers a node's three lists: objects, patches and parts. The node's cell says nothing final
// about its objects and patches, so their own boxes are tested against the query as well.
int collect_node(const RiderWorldOps* w, const WorldOctreeNode* node, const float q[8], Selection* s) {
  for (OctreeLink* l = node->head[0]; l; l = l->next) {
    WorldObject* o = object_of(l);
    const uint32_t flags = o->lit.state;
    bool take = false;
    // The box flag wins when both are set, and an object with neither flag is not collected.
    if (flags & WORLD_OBJECT_COLLIDE_BOX) {
      take = nearby_box_overlap(o->bounds, q);
    } else if (flags & WORLD_OBJECT_COLLIDE_ACTOR) {
      float box[8];
      int rc = actor_geometry(w, o, &take, box);
      if (rc != ZARN_OK) return rc;
      take = take && nearby_box_overlap(box, q);
    }
    if (!take) continue;
    if (s->actor_count < NEARBY_ACTORS) s->actors[s->actor_count] = o;
    if (!counted(&s->actor_count)) return ZARN_EOVERFLOW;
  }
  for (OctreeLink* l = node->head[1]; l; l = l->next) {
    float box[8];
    int rc = w->patch_box(w->context, l, box);
    if (rc != ZARN_OK) return rc;
    if (!nearby_box_overlap(box, q)) continue;
    if (s->patch_count < NEARBY_PATCHES) s->patches[s->patch_count] = l;
    if (!counted(&s->patch_count)) return ZARN_EOVERFLOW;
  }
  // Parts are cached whole: their users test them against their own shapes.
  for (OctreeLink* l = node->head[2]; l; l = l->next) {
    if (s->part_count < NEARBY_PARTS) s->parts[s->part_count] = l;
    if (!counted(&s->part_count)) return ZARN_EOVERFLOW;
  }
  return ZARN_OK;
}

// Takes a node and everything below it without testing cells. Children come in plain index order
// here, unlike in walk, so the order of the cache depends on which of the two reached them.
int collect_subtree(const RiderWorldOps* w, const WorldOctreeNode* node, const float q[8], Selection* s) {
  int rc = collect_node(w, node, q, s);
  for (int i = 0; rc == ZARN_OK && i < 8; ++i)
    if (node->child[i]) rc = collect_subtree(w, node->child[i], q, s);
  return rc;
}

// One edge of a half cell in world units, moved outward by a fifth of a half cell. With a = 4 and
// scale 8 a lower edge is 3.8 * 8 = 30.4 and an upper one 4.2 * 8 = 33.6. Each step is rounded to
// float, so the edges come out the same on every run.
float slab_edge(int64_t a, float sign, float scale) {
  float f = x87_store_f32(x87_round24((double)a));
  float t = x87_store_f32(sign < 0 ? x87_sub_f32(x87_load_f32(f), 0.2f) : x87_add_f32(x87_load_f32(f), 0.2f));
  return x87_store_f32(x87_mul_f32_f32(t, scale));
}

// Descends through the cells that the query touches, and hands a child over to collect_subtree
// once the query encloses it.
int walk(const RiderWorldOps* w, const WorldOctreeNode* node, const OctreeCell& cell, const float q[8],
         Selection* s) {
  int rc = collect_node(w, node, q, s);
  // A node at the stop level gives its own lists, but its children are not visited.
  if (rc != ZARN_OK || cell.level <= (int32_t)NEARBY_LEVEL_STOP) return rc;
  // s = 2^(L-1), built exactly from its exponent bits.
  const float scale = x87_from_bits32((uint32_t)(cell.level - 1 + 127) << 23);
  const int32_t index[3] = {cell.x, cell.y, cell.z};
  bool overlap[3][2], inside[3][2];
  for (int axis = 0; axis < 3; ++axis) {
    // In half-cell units the cell runs from 2x to 2x + 2. For x = 3 at level 5 the halves are 96
    // to 112 and 112 to 128, padded to 92.8..115.2 and 108.8..131.2, so a query near the middle
    // touches both. The doubling is done in 64 bits because it could overflow the index type.
    const int64_t c2 = 2 * (int64_t)index[axis];
    for (int half = 0; half < 2; ++half) {
      float bottom = slab_edge(c2 + half, -1.0f, scale), top = slab_edge(c2 + half + 1, 1.0f, scale);
      const float lo = q[axis], hi = q[4 + axis];
      overlap[axis][half] = at_most(lo, top) && at_most(bottom, hi);
      // Strict on both sides: the query must reach beyond the padded half on this axis.
      inside[axis][half] = x87_compare_f32(lo, bottom) == X87_LESS && x87_compare_f32(top, hi) == X87_LESS;
    }
    // With neither half touched on one axis no child can be touched; the node's own lists are
    // already collected.
    if (!overlap[axis][0] && !overlap[axis][1]) return ZARN_OK;
  }
  // Neighbours in this order differ in one bit, so each step crosses one face between children. It
  // sets the order of the cache, and with it which of two equally close curves wins.
  static const int kOrder[8] = {0, 1, 3, 2, 6, 7, 5, 4};
  for (int k : kOrder) {
    const WorldOctreeNode* child = node->child[k];
    if (!child) continue;
    // Bit 2 picks the half on x, bit 1 on y and bit 0 on z: child 6 is upper x, upper y, lower z.
    const int b[3] = {(k >> 2) & 1, (k >> 1) & 1, k & 1};
    if (!overlap[0][b[0]] || !overlap[1][b[1]] || !overlap[2][b[2]]) continue;
    if (inside[0][b[0]] && inside[1][b[1]] && inside[2][b[2]]) {
      rc = collect_subtree(w, child, q, s);
    } else {
      OctreeCell sub = {cell.level - 1, 2 * cell.x + b[0], 2 * cell.y + b[1], 2 * cell.z + b[2]};
      rc = walk(w, child, sub, q, s);
    }
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

// Counts the three lists of the whole tree with no box test, for the overflow line alone.
int count_all(const WorldOctreeNode* node, uint64_t totals[3]) {
  for (int list = 0; list < 3; ++list)
    for (OctreeLink* l = node->head[list]; l; l = l->next)
      if (!counted(&totals[list])) return ZARN_EOVERFLOW;
  for (int i = 0; i < 8; ++i)
    if (node->child[i]) {
      int rc = count_all(node->child[i], totals);
      if (rc != ZARN_OK) return rc;
    }
  return ZARN_OK;
}

void overflow_line(const NearbyActorCache* c, const Selection& s, int32_t revision, const float q[8],
                   const uint64_t totals[3]) {
  (void)c;
  if (!log_cap_take(&g_overflow_cap, ZARN_LOG_CAP_MOST)) {
    g_overflow_dropped.fetch_add(1);
    return;
  }
  zarn_log("PLAYER_NEARBY_OVERFLOW selected=%zu/%zu/%zu total=%zu/%zu/%zu revision=%u bounds=%g,%g,%g:%g,%g,%g\n",
           (size_t)s.actor_count, (size_t)s.patch_count, (size_t)s.part_count, (size_t)totals[0], (size_t)totals[1],
           (size_t)totals[2], (unsigned)revision, (double)q[0], (double)q[1], (double)q[2], (double)q[4],
           (double)q[5], (double)q[6]);
}

// The counts are -1 from attach until the first refresh, so a cache that was never filled answers
// 120 here and not as an empty one.
bool counts_valid(const NearbyActorCache* c, int* rc) {
  if (c->actor_count < 0 || c->patch_count < 0 || c->part_count < 0) {
    *rc = ZARN_ENODATA;
    return false;
  }
  if (c->actor_count > (int32_t)NEARBY_ACTORS || c->patch_count > (int32_t)NEARBY_PATCHES ||
      c->part_count > (int32_t)NEARBY_PARTS) {
    *rc = ZARN_EOVERFLOW;
    return false;
  }
  return true;
}

// Gives back everything the cache holds; the counts become 0.
void empty(NearbyActorCache* c) {
  const RiderWorldOps* w = rider_world_ops();
  // An entry is held either by a borrow or by its tokens, and both are given back here. The
  // pointer is cleared last because the return still needs it.
  for (int32_t i = 0; i < c->actor_count && i < (int32_t)NEARBY_ACTORS; ++i) {
    if (c->borrowed[i]) world_object_return(c->actors[i]);
    lifetime_token_release(c->object_tokens[i]);
    lifetime_token_release(c->actor_tokens[i]);
    c->actors[i] = nullptr;
    c->object_tokens[i] = c->actor_tokens[i] = nullptr;
    c->borrowed[i] = 0;
  }
  for (int32_t i = 0; i < c->patch_count && i < (int32_t)NEARBY_PATCHES; ++i) {
    w->patch_release(w->context, c->patches[i]);
    c->patches[i] = nullptr;
  }
  for (int32_t i = 0; i < c->part_count && i < (int32_t)NEARBY_PARTS; ++i) {
    // The token is looked up through the part, so this must come while the reference still keeps
    // the part alive.
    lifetime_token_release(w->part_token(w->context, c->parts[i]));
    c->parts[i] = nullptr;
  }
  c->actor_count = c->patch_count = c->part_count = 0;
}

// An exponent field of all ones means an infinity or a NaN.
bool float_ok(float v) { return (x87_bits32(v) & 0x7F800000u) != 0x7F800000u; }

// Whether a cached, unborrowed actor still is what the cache saw: the same tokens and a
// handle that resolves to it. 120 without a table.
int still_same(const RiderWorldOps* w, const NearbyActorCache* c, int32_t i, const void* table, bool* same) {
  const WorldObject* o = c->actors[i];
  *same = false;
  // A retired or replaced object is not an error: the answer stays false, and the caller decides
  // whether to refresh or give up.
  if (o->retired) return ZARN_OK;
  if (!c->borrowed[i]) {
    if (c->object_tokens[i] != o->token) return ZARN_OK;
    const LifetimeToken* actor_token = o->actor ? o->actor->token : nullptr;
    // Catches an object that survived but now carries another actor.
    if (c->actor_tokens[i] != actor_token) return ZARN_OK;
  }
  // Reached only when nothing has ruled the object out yet, so a missing table does not hide a
  // plain mismatch.
  if (!table) return ZARN_ENODATA;
  *same = w->object_resolves(w->context, table, o) == 1;
  return ZARN_OK;
}

}  // namespace

static_assert(sizeof(NearbyActorCache) <= sizeof(((Rider*)nullptr)->nearby.cache) && alignof(NearbyActorCache) <= 8,
              "the cache fits the rider's nearby block");

// A change of either counter moves the sum. It is added unsigned so that it may wrap, and it is
// meant for equality tests, not for telling which is newer.
int32_t nearby_world_revision(const NearbyWorld* world) {
  if (!world) return 0;
  const uint32_t changes = world->octree ? world->octree->changes : 0u;
  return (int32_t)((uint32_t)world->revision + changes);
}

NearbyActorCache* rider_nearby_cache(Rider* rider) {
  return rider ? (NearbyActorCache*)(void*)rider->nearby.cache : nullptr;
}

int nearby_box_overlap(const float a[8], const float q[8]) {
  for (int i = 0; i < 3; ++i) {
    // Ordered compares: a NaN never overlaps, touching boxes do.
    if (!at_most(q[i], a[4 + i]) || !at_most(a[i], q[4 + i])) return 0;
  }
  return 1;
}

// The world pointer marks a cache in use, so the block must be zeroed or released before this
// call. The memset also clears active, strict and the revision.
int nearby_cache_attach(NearbyActorCache* c, NearbyWorld* world) {
  if (!c || !world) return ZARN_EINVAL;
  if (c->world) return ZARN_EBUSY;
  if (world->attached == UINT64_MAX) return ZARN_EOVERFLOW;
  memset(c, 0, sizeof *c);
  c->world = world;
  c->actor_count = c->patch_count = c->part_count = -1;
  ++world->attached;
  return ZARN_OK;
}

// Gives up the contents before the world and may be called twice, as the second call finds no
// world.
void nearby_cache_release(NearbyActorCache* c) {
  if (!c || !c->world) return;
  if (c->actor_count > 0 || c->patch_count > 0 || c->part_count > 0) empty(c);
  if (c->world->attached) --c->world->attached;
  c->world = nullptr;
  c->active = c->strict = 0;
  c->actor_count = c->patch_count = c->part_count = 0;
}

// Works in three stages: select, take references, replace. A failure in the first two leaves the
// cache with its old contents and counts. The active flag is not changed here.
int nearby_cache_refresh(NearbyActorCache* c, const float q[8]) {
  if (!c || !q || !c->world) return ZARN_EINVAL;
  const RiderWorldOps* w = rider_world_ops();
  // Read before the walk, so a change made during it leaves the stored revision behind and shows
  // up at the next comparison.
  const int32_t revision = nearby_world_revision(c->world);
  Selection s;
  s.actor_count = s.patch_count = s.part_count = 0;
  const WorldOctree* tree = c->world->octree;
  for (int r = 0; tree && r < 8; ++r) {
    const WorldOctreeRoot& root = tree->roots[r];
    if (!root.node) continue;
    int rc = ZARN_OK;
    // Answer 0 takes the root's whole subtree without cell tests, 2 descends cell by cell, and
    // other answers skip the root.
    switch (octree_cell_classify(&root.cell, q)) {
      case 0: rc = collect_subtree(w, root.node, q, &s); break;
      case 2: rc = walk(w, root.node, root.cell, q, &s); break;
      default: break;
    }
    if (rc != ZARN_OK) return rc;
  }
  // Nothing is held yet at this point. Counts above the limits can come only from a tree, so tree
  // is not null inside.
  if (s.actor_count > NEARBY_ACTORS || s.patch_count > NEARBY_PATCHES || s.part_count > NEARBY_PARTS) {
    uint64_t totals[3] = {};
    for (int r = 0; r < 8; ++r)
      if (tree->roots[r].node && count_all(tree->roots[r].node, totals) != ZARN_OK) return ZARN_EOVERFLOW;
    overflow_line(c, s, revision, q, totals);
    return ZARN_EOVERFLOW;
  }
  // Take the selection; a refusal gives back, newest first, what this pass took.
  uint32_t actors = 0, patches = 0, parts = 0;
  int rc = ZARN_OK;
  // Each counter holds what was really taken, since the element that fails is not counted. The
  // unwinding below therefore gives back exactly those.
  for (; actors < s.actor_count; ++actors)
    if (!world_object_borrow(s.actors[actors])) {
      rc = ZARN_EBUSY;
      break;
    }
  if (rc == ZARN_OK)
    for (; patches < s.patch_count; ++patches)
      if (w->patch_retain(w->context, s.patches[patches]) != ZARN_OK) {
        rc = ZARN_EBUSY;
        break;
      }
  if (rc == ZARN_OK)
    for (; parts < s.part_count; ++parts)
      if (lifetime_token_take(w->part_token(w->context, s.parts[parts])) != ZARN_OK) {
        rc = ZARN_EBUSY;
        break;
      }
  // Taking references may itself alter the world; in strict mode the selection is then dropped.
  if (rc == ZARN_OK && c->strict && nearby_world_revision(c->world) != revision) rc = ZARN_NOT_NOW;
  if (rc != ZARN_OK) {
    while (parts) lifetime_token_release(w->part_token(w->context, s.parts[--parts]));
    while (patches) w->patch_release(w->context, s.patches[--patches]);
    while (actors) world_object_return(s.actors[--actors]);
    return rc;
  }
  // The old contents go only once the new ones are held, so an entry present in both does not lose
  // its last reference in between.
  if (c->actor_count > 0 || c->patch_count > 0 || c->part_count > 0) empty(c);
  c->revision = revision;
  memcpy(c->actors, s.actors, s.actor_count * sizeof(WorldObject*));
  memcpy(c->patches, s.patches, s.patch_count * sizeof(void*));
  memcpy(c->parts, s.parts, s.part_count * sizeof(void*));
  for (uint32_t i = 0; i < s.actor_count; ++i) {
    // Fresh entries are held by their borrow and need no tokens until sync.
    c->borrowed[i] = 1;
    c->object_tokens[i] = c->actor_tokens[i] = nullptr;
  }
  c->actor_count = (int32_t)s.actor_count;
  c->patch_count = (int32_t)s.patch_count;
  c->part_count = (int32_t)s.part_count;
  return ZARN_OK;
}

// Makes the cached objects usable: refreshes first if the world or one of the objects changed,
// then borrows those held only by tokens. *refreshed tells whether the contents were replaced.
int nearby_cache_activate(NearbyActorCache* c, const void* table, const float q[8], int32_t* refreshed) {
  if (refreshed) *refreshed = 0;
  if (!c || !refreshed || !c->world) return ZARN_EINVAL;
  int rc = ZARN_OK;
  if (!counts_valid(c, &rc)) return rc;
  // An active cache is checked and not refilled, so q may be null here but not further down.
  if (c->active) {
    if (c->strict && c->revision != nearby_world_revision(c->world)) return ZARN_NOT_NOW;
    for (int32_t i = 0; i < c->actor_count; ++i)
      if (!c->actors[i] || !c->borrowed[i]) return ZARN_ENODATA;
    return ZARN_OK;
  }
  if (!q) return ZARN_EINVAL;
  const RiderWorldOps* w = rider_world_ops();
  // One outdated object is enough to refresh everything, and the loop stops at the first.
  bool need = c->revision != nearby_world_revision(c->world);
  for (int32_t i = 0; !need && i < c->actor_count; ++i) {
    if (!c->actors[i]) return ZARN_ENODATA;
    bool same = false;
    rc = still_same(w, c, i, table, &same);
    if (rc != ZARN_OK) return rc;
    need = !same;
  }
  if (need) {
    rc = nearby_cache_refresh(c, q);
    if (rc != ZARN_OK) return rc;
    *refreshed = 1;
  }
  int32_t taken[NEARBY_ACTORS];
  int32_t n = 0;
  for (int32_t i = 0; rc == ZARN_OK && i < c->actor_count; ++i) {
    // After a refresh every entry is already borrowed, so the rest of the loop serves a cache kept
    // from an earlier sync.
    if (c->borrowed[i]) continue;
    bool same = false;
    rc = still_same(w, c, i, table, &same);
    // The object passed the same test above, so a mismatch now means that it changed during this
    // call.
    if (rc == ZARN_OK && !same) rc = ZARN_NOT_NOW;
    if (rc == ZARN_OK && !world_object_borrow(c->actors[i])) rc = ZARN_EBUSY;
    if (rc == ZARN_OK) taken[n++] = i;
  }
  if (rc != ZARN_OK) {
    while (n) world_object_return(c->actors[taken[--n]]);
    return rc;
  }
  // Runs once every borrow has succeeded. Until then the tokens stay in place, and a refusal can
  // return the borrows and leave the entries as they were.
  for (int32_t k = 0; k < n; ++k) {
    int32_t i = taken[k];
    c->borrowed[i] = 1;
    lifetime_token_release(c->object_tokens[i]);
    lifetime_token_release(c->actor_tokens[i]);
    c->object_tokens[i] = c->actor_tokens[i] = nullptr;
  }
  c->active = 1;
  return ZARN_OK;
}

// Refills an inactive cache and leaves it active and strict, so its users get a refusal as soon as
// the world changes. The box must be finite, with no minimum above its maximum.
int nearby_cache_update_continuing(NearbyActorCache* c, const void* table, const float q[8]) {
  if (!c || !q || !c->world) return ZARN_EINVAL;
  if (c->active) return ZARN_EBUSY;
  for (int i = 0; i < 3; ++i)
    if (!float_ok(q[i]) || !float_ok(q[4 + i]) || x87_compare_f32(q[i], q[4 + i]) == X87_GREATER)
      return ZARN_EINVAL;
  int rc = nearby_cache_refresh(c, q);
  if (rc != ZARN_OK) return rc;
  int32_t refreshed = 0;
  // The entries are borrowed already, so this normally just sets active; if the revision moved
  // meanwhile, it refreshes once more with the same box.
  rc = nearby_cache_activate(c, table, q, &refreshed);
  if (rc != ZARN_OK) return rc;
  c->strict = 1;
  if (nearby_world_revision(c->world) == c->revision) return ZARN_OK;
  // The world moved during the update, so the cache is made inactive again and the caller is told
  // to retry, unless sync itself failed.
  rc = nearby_cache_sync(c, table);
  return rc != ZARN_OK ? rc : ZARN_NOT_NOW;
}

// The reverse of activate: tokens replace the borrows, so the objects are not kept borrowed
// between uses. A refusal leaves active and strict as they are.
int nearby_cache_sync(NearbyActorCache* c, const void* table) {
  if (!c || !c->world) return ZARN_EINVAL;
  int rc = ZARN_OK;
  if (!counts_valid(c, &rc)) return rc;
  const RiderWorldOps* w = rider_world_ops();
  if (table) {
    // Every reference first, so that a refusal leaves the cache as it was.
    LifetimeToken* objects[NEARBY_ACTORS] = {};
    LifetimeToken* actors[NEARBY_ACTORS] = {};
    bool moving[NEARBY_ACTORS] = {};
    for (int32_t i = 0; rc == ZARN_OK && i < c->actor_count; ++i) {
      WorldObject* o = c->actors[i];
      if (!o) {
        rc = ZARN_ENODATA;
        break;
      }
      // An object that no longer resolves keeps its borrow, since its tokens could not prove later
      // that it is the same one.
      if (!c->borrowed[i] || w->object_resolves(w->context, table, o) != 1) continue;
      LifetimeToken* ot = o->token;
      LifetimeToken* at = o->actor ? o->actor->token : nullptr;
      if (!ot || (o->actor && !at)) {
        rc = ZARN_ENODATA;
        break;
      }
      if (lifetime_token_take(ot) != ZARN_OK) {
        rc = ZARN_EOVERFLOW;
        break;
      }
      // Recorded before the actor's token is tried, so the rollback also releases this one when
      // the second take fails.
      objects[i] = ot;
      if (at && lifetime_token_take(at) != ZARN_OK) {
        rc = ZARN_EOVERFLOW;
        break;
      }
      actors[i] = at;
      moving[i] = true;
    }
    if (rc != ZARN_OK) {
      for (int32_t i = 0; i < c->actor_count; ++i) {
        lifetime_token_release(objects[i]);
        lifetime_token_release(actors[i]);
      }
      return rc;
    }
    for (int32_t i = 0; i < c->actor_count; ++i) {
      if (!moving[i]) continue;
      // The new tokens are already held, so the object has a reference throughout; the borrow goes
      // last.
      lifetime_token_release(c->object_tokens[i]);
      lifetime_token_release(c->actor_tokens[i]);
      c->object_tokens[i] = objects[i];
      c->actor_tokens[i] = actors[i];
      c->borrowed[i] = 0;
      world_object_return(c->actors[i]);
    }
  } else {
    // Without a table no object can be resolved, so the borrows stay and each entry is merely
    // checked to be held in one way or the other.
    for (int32_t i = 0; i < c->actor_count; ++i)
      if (!c->actors[i] || (!c->borrowed[i] && !c->object_tokens[i])) return ZARN_ENODATA;
  }
  c->active = 0;
  c->strict = 0;
  return ZARN_OK;
}

// The test that users run before following cached pointers: it needs an active cache with every
// object borrowed, and in strict mode an unchanged world.
int nearby_cache_check(const NearbyActorCache* c) {
  if (!c || !c->world) return ZARN_EINVAL;
  int rc = ZARN_OK;
  if (!counts_valid(c, &rc)) return rc;
  if (!c->active) return ZARN_EBUSY;
  if (c->strict && c->revision != nearby_world_revision(c->world)) return ZARN_NOT_NOW;
  for (int32_t i = 0; i < c->actor_count; ++i)
    if (!c->actors[i] || !c->borrowed[i]) return ZARN_ENODATA;
  return ZARN_OK;
}

// Bad arguments and an inactive cache both answer 0, so a 0 does not prove that the object is far
// away.
int nearby_cache_holds_object(const NearbyActorCache* c, const WorldObject* o) {
  if (!c || !o || !c->active || c->actor_count < 1 || c->actor_count > (int32_t)NEARBY_ACTORS) return 0;
  for (int32_t i = 0; i < c->actor_count; ++i)
    if (c->actors[i] == o && c->borrowed[i]) return 1;
  return 0;
}

// Does not ask for an active cache, because parts stay held by their tokens between uses as well.
int nearby_cache_light_rider(const NearbyActorCache* c, const void* bone, void* lighting) {
  if (!c || !bone || !lighting || !c->world) return ZARN_EINVAL;
  if (c->strict && c->revision != nearby_world_revision(c->world)) return ZARN_NOT_NOW;
  if (c->part_count < 0) return ZARN_ENODATA;
  const RiderWorldOps* w = rider_world_ops();
  void* lights[NEARBY_PARTS];
  uint32_t n = 0;
  // The loop is bounded by the size of lights, so the list fits even if every part is a light.
  for (int32_t i = 0; i < c->part_count && i < (int32_t)NEARBY_PARTS; ++i)
    if (w->part_kind(w->context, c->parts[i]) == NEARBY_PART_LIGHT) lights[n++] = c->parts[i];
  int rc = w->light_from_parts(w->context, lights, n, bone, lighting);
  return rc;
}

void nearby_cache_suppressed_report(void) {
  // Reading and clearing in one step keeps a drop counted on another thread from being lost or
  // reported twice.
  uint64_t n = g_overflow_dropped.exchange(0);
  if (n) zarn_log("PLAYER_NEARBY_OVERFLOW_SUPPRESSED count=%llu\n", (unsigned long long)n);
  n = g_unbacked_dropped.exchange(0);
  if (n) zarn_log("PLAYER_NEARBY_ACTOR_UNBACKED_SUPPRESSED count=%llu\n", (unsigned long long)n);
}
