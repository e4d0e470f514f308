// The actor grid against the live registry: the build of a step's grid with its bucket
// block, the comparison that tells playback it has drifted, and the write-back of the
// recorded values at the start of a replay period.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/actor.h"
#include "game/actors/basic_actor.h"
#include "game/actors/chain_actor.h"
#include "game/actors/controller.h"
#include "game/actors/controller_internal.h"
#include "game/actors/conveyor.h"
#include "game/actors/generic_actor.h"
#include "game/actors/hidden_splines.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/prop_actor.h"
#include "game/actors/ribbon.h"
#include "game/actors/sway_strip.h"
#include "game/world/world_data_block.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/actor_census.h"
#include "replay/actor_grid.h"
#include "replay/actor_inventory.h"
#include "replay/replay_grid_binding.h"
#include "replay/snapshot_stream.h"

namespace {

// Turns the live actor lists into a grid of rows, checks a recorded grid against those lists, and
// puts recorded values back into the actors. Build and comparison share row_head for an actor's
// identity and for_each_live for the order, so a row is matched to an actor purely by its position
// in the walk. A census runs first in both and supplies the live count. The build then attaches a
// block framing both inventories, which actor_bucket_block_open_stream can unpack into a fresh
// stream. Write-back is a second walk that starts only after the first has accepted each row.
const uint8_t kBlockMagic[8] = {'Z', 'A', 'R', 'N', 'A', 'B', '0', '1'};

const ActorSpawnContext* script_spawn(const ActorScriptContext* c) { return c ? c->spawn : nullptr; }

// The tables the actor's own records name its object in.
const ActorSpawnContext* spawn_of(const Actor* a) {
  // Null comes back both for a kind with no tables here and for an actor whose kind record cannot
  // be obtained; row_head turns either into ZARN_ENODATA when the actor has a bound object to
  // name.
  switch (a->kind) {
    case CHAIN_ANCHORED:
    case CHAIN_HANGING: {
      const ChainActor* c = chain_of(a);
      return c ? &c->links : nullptr;
    }
    case PROP_KIND_HINGED:
    case PROP_KIND_PLAYBACK: {
      const PropActor* p = prop_actor_of(a);
      return p ? script_spawn(p->context) : nullptr;
    }
    case CONVEYOR_KIND: {
      const ConveyorActor* c = conveyor_of(a);
      return c ? script_spawn(c->context) : nullptr;
    }
    case IMPULSE_PROP_KIND: {
      const ImpulseProp* p = impulse_prop_of(a);
      return p ? script_spawn(p->context) : nullptr;
    }
    case BASIC_ACTOR_KIND:
      return actor_kind_object(a) ? script_spawn(((const BasicActor*)a)->context) : nullptr;
    case GENERIC_ACTOR_KIND:
      return actor_kind_object(a) == (const void*)a ? script_spawn(((const GenericActor*)a)->context) : nullptr;
    case RIBBON_KIND: {
      const RibbonActor* r = ribbon_of(a);
      return r ? script_spawn(r->context) : nullptr;
    }
    case SWAY_STRIP_KIND: {
      const SwayStrip* s = sway_strip_of(a);
      return s ? script_spawn(s->context) : nullptr;
    }
    default: return nullptr;
  }
}

ActorController* controller_of(Actor* a) {
  const ActorKindOps* ops = actor_kind_ops(a->kind);
  return ops && ops->controller ? ops->controller(a) : nullptr;
}

// The class's float values as the kind keeps them (what a rate change converts); none when
// the kind holds no motion, as the world step reads it.
bool motion_of(Actor* a, float** values, uint32_t* count) {
  *values = nullptr;
  *count = 0;
  const ActorKindOps* ops = actor_kind_ops(a->kind);
  if (!ops || !ops->motion_values || ops->motion_values(a, values, count) != ZARN_OK || !*values) {
    *values = nullptr;
    *count = 0;
    return false;
  }
  return true;
}

// The identity part of a row, everything the comparison looks at. A comparison passes the
// recorded handle: when it still names the actor's object it is the object's handle, with
// no search of the tables.
int row_head(Actor* a, ActorGridRow* r, const uint32_t* recorded = nullptr) {
  *r = {};
  r->bucket = a->bucket;
  r->klass = a->klass;
  r->id = a->id;
  r->bound = a->bound ? 1u : 0u;
  r->rate = a->velocity_rate;
  if (r->klass >= 1 && r->klass <= 3) return ZARN_ENOTSUP;
  if (a->bound && a->object && a->klass != HIDDEN_SPLINE_CLASS) {
    uint32_t handle = 0;
    const ActorSpawnContext* spawn = spawn_of(a);
    if (!spawn) return ZARN_ENODATA;
    // The recorded handle is only a shortcut and counts when it resolves to this very object.
    // Otherwise the tables are searched, and a different handle then shows up as a mismatch in
    // compare. WORLD_HANDLE_SELF never takes the shortcut.
    if (recorded && *recorded != WORLD_HANDLE_SELF && world_handle_object(spawn, *recorded, nullptr) == a->object)
      handle = *recorded;
    else if (!world_object_identity(spawn, a->object, &handle))
      return ZARN_ENODATA;
    r->object = handle;
  }
  if (const ActorController* c = controller_of(a)) {
    if (c->type >= CONTROLLER_TYPE_COUNT) return ZARN_ENOTSUP;
    if (c->type == CONTROLLER_RIGID_BODY && (!c->body || !c->valid)) return ZARN_EBUSY;
    // Shifted by one so that 0 can mean no controller: type 0 is stored as 1 and type 6 as 7.
    r->controller = c->type + 1;
    r->controller_value = c->dirty ? 1u : 0u;
  }
  switch (a->kind) {
    case CHAIN_ANCHORED:
    case CHAIN_HANGING: {
      const ChainActor* c = chain_of(a);
      // The node count decides how many extras are copied, so it is bounded before it is stored: 2
      // nodes are refused, 3 are accepted. The mode must also agree with the kind.
      if (!c || !c->nodes || c->count < 3 || c->count > ACTOR_GRID_NODES_MAX || c->mode != (int32_t)a->kind)
        return ZARN_NOT_NOW;
      r->nodes = (uint32_t)c->count;
      break;
    }
    case PROP_KIND_HINGED: {
      const PropActor* p = prop_actor_of(a);
      if (!p) return ZARN_EBUSY;
      r->rate2 = p->hinge.rate;
      break;
    }
    case RIBBON_KIND: {
      const RibbonActor* rb = ribbon_of(a);
      if (!rb || rb->retiring || rb->sim.count <= 0 || (uint32_t)rb->sim.count > ACTOR_GRID_NODES_MAX)
        return ZARN_NOT_NOW;
      r->nodes = (uint32_t)rb->sim.count;
      break;
    }
    default: break;
  }
  return ZARN_OK;
}

// The extras of a row: exactly the class's count of values, or zeros for a kind that
// holds no motion.
int row_extras(Actor* a, ActorGridRow* r, uint64_t* budget) {
  const uint64_t n = actor_grid_extras_count(r->klass, r->nodes);
  if (!n) return ZARN_OK;
  *budget += 4 * n;
  // The budget is shared by the rows of one build and charged before allocation, so a huge node
  // count is refused without asking for the memory. 1000 values cost 4000 bytes of the 8388608.
  if (*budget > ACTOR_GRID_BYTES_MAX) return ZARN_ENOSPC;
  r->extras = static_cast<uint32_t*>(calloc(n, 4));
  if (!r->extras) return ZARN_ENOMEM;
  float* values = nullptr;
  uint32_t count = 0;
  if (motion_of(a, &values, &count)) {
    // The buffer was sized from the class and nodes, so a differing count would not fit the row.
    // The buffer already hangs on the row, and actor_grid_build releases it with the grid.
    if (count != n) return ZARN_NOT_NOW;
    memcpy(r->extras, values, 4 * n);
  }
  return ZARN_OK;
}

// Calls fn for each active actor in bucket order and stops at the first nonzero result, which it
// returns. The index runs on across buckets: with 3 actors in bucket 1, 2 in bucket 8 and the
// others empty, bucket 8 gets 3 and 4. The next pointer is read after fn returns, so fn must not
// unlink or free the actor.
template <typename Fn>
int for_each_live(ActorRegistry* reg, Fn fn) {
  uint32_t i = 0;
  for (uint32_t b = 0; b < ACTOR_BUCKET_COUNT; ++b)
    for (Actor* a = reg->buckets[b].active_head; a; a = a->next, ++i)
      if (int rc = fn(a, i)) return rc;
  return ZARN_OK;
}

uint32_t* counter_of(ActorRegistry* r, uint32_t which) {
  return actor_id_counter(r, which ? (uint32_t)ACTOR_CLASS_MARKER_BUCKET8 : 0u);
}

// The bucket block of the grid: both inventories written while the registry is bound to
// one stream, framed with the world references and the trailer.
int bucket_block_build(ActorRegistry* reg, void* world, ActorGrid* g) {
  SnapshotStream s;
  snapshot_stream_init(&s);
  int rc = snapshot_stream_alloc(&s, ACTOR_GRID_BYTES_MAX);
  if (rc != ZARN_OK) return rc;
  // The inventory writers refuse a registry in replay mode unless the stream is the bound one, so
  // binding comes first. Unbinding happens whenever the bind succeeded, even if a writer failed.
  rc = replay_grid_bind(reg, &s, world, g->identity.step);
  uint32_t one = 0, eight = 0;
  if (rc == ZARN_OK) {
    rc = actor_inventory_write(reg, 1, &s, &one);
    if (rc == ZARN_OK) rc = actor_inventory_write_bucket8(reg, &s, &eight);
    replay_grid_unbind(reg, &s);
  }
  if (rc == ZARN_OK && (uint64_t)one + eight != g->row_count) rc = ZARN_NOT_NOW;
  // Serialising a stream's world data blocks is not in this build: a block that needs
  // them is refused rather than written without them.
  if (rc == ZARN_OK && (s.worlds.count || s.scripts.count)) rc = ZARN_ENOTSUP;
  uint64_t grid_size = 0;
  // The block is not attached yet, so this is the size of the grid without it; the block's own
  // size is added for the 8 MiB limit.
  if (rc == ZARN_OK) rc = actor_grid_check(g, &g->identity, &grid_size);
  // Twenty bytes of framing come before the payload and four of hash after it: a payload of 100
  // makes 124, with the hash at offset 120.
  const uint64_t size = 24ull + s.used;
  if (rc == ZARN_OK && grid_size + size > ACTOR_GRID_BYTES_MAX) rc = ZARN_ENOSPC;
  uint8_t* b = nullptr;
  if (rc == ZARN_OK && !(b = static_cast<uint8_t*>(malloc(size)))) rc = ZARN_ENOMEM;
  if (rc == ZARN_OK) {
    memcpy(b, kBlockMagic, 8);
    store_le32(b + 8, (uint32_t)size);
    store_le32(b + 12, 0);
    store_le32(b + 16, s.used);
    memcpy(b + 20, s.data, s.used);
    store_le32(b + size - 4, grid_fnv1a(b, size - 4));
    rc = actor_bucket_block_check_layout(b, size, g->row_count);
  }
  snapshot_stream_release(&s);
  if (rc != ZARN_OK) {
    free(b);
    return rc;
  }
  g->block = b;
  g->block_size = (uint32_t)size;
  return ZARN_OK;
}

void mismatch_line(uint32_t index, const ActorGridRow* l, const ActorGridRow* r) {
  fprintf(stderr,
          "REPLAY_GRID_MISMATCH index=%zu bucket=%u/%u class=%u/%u id=%u/%u bound=%u/%u object=%08x/%08x "
          "nodes=%u/%u controller=%u/%u\n",
          (size_t)index, l->bucket, r->bucket, l->klass, r->klass, l->id, r->id, l->bound, r->bound, l->object,
          r->object, l->nodes, r->nodes, l->controller, r->controller);
}

int compare(ActorRegistry* reg, void* world, const CaptureIdentity* id, const ActorGrid* g, uint32_t mode,
            int apply) {
  if (!reg || !world || !id || !g || apply < 0 || apply > 1) return ZARN_EINVAL;
  uint32_t live = 0;
  int rc = actor_registry_census(reg, world, id, mode, &live);
  if (rc != ZARN_OK) return rc;
  uint64_t size = 0;
  rc = actor_grid_check(g, id, &size);
  if (rc != ZARN_OK) return rc;
  if (!g->block) return ZARN_ENODATA;
  const bool loud = mode == ACTOR_CENSUS_VERIFY;
  // Rows are looked up by walk index below, so equal counts have to be established first.
  if (live != g->row_count) {
    if (loud) fprintf(stderr, "REPLAY_GRID_COUNT live=%zu expected=%zu\n", (size_t)live, (size_t)g->row_count);
    return ZARN_NOT_NOW;
  }
  rc = for_each_live(reg, [&](Actor* a, uint32_t i) {
    const ActorGridRow* want = &g->rows[i];
    ActorGridRow got;
    int c = row_head(a, &got, &want->object);
    if (c != ZARN_OK) return c;
    // A bucket-8 id may differ: live 12 against recorded 40 passes, and the write-back sets 40.
    // Rates, controller values and extras are left out too, as the write-back overwrites them; a
    // plain comparison does not report such differences.
    if (got.bucket != want->bucket || got.klass != want->klass || (got.bucket != 8 && got.id != want->id) ||
        got.bound != want->bound || got.object != want->object || got.nodes != want->nodes ||
        got.controller != want->controller) {
      if (loud) mismatch_line(i, &got, want);
      return (int)ZARN_NOT_NOW;
    }
    // The write-back must not stop half way: a kind whose values it cannot take is a
    // mismatch before anything is written.
    const uint64_t n = actor_grid_extras_count(want->klass, want->nodes);
    float* values = nullptr;
    uint32_t count = 0;
    // An actor without motion passes, and the write pass skips its extras in the same way. Only a
    // kind that reports a different number of values stops here.
    if (apply && n && motion_of(a, &values, &count) && count != n) return (int)ZARN_NOT_NOW;
    if (apply && a->kind == PROP_KIND_HINGED && !prop_actor_of(a)) return (int)ZARN_NOT_NOW;
    return (int)ZARN_OK;
  });
  if (rc != ZARN_OK || !apply) return rc;
  for_each_live(reg, [&](Actor* a, uint32_t i) {
    const ActorGridRow* row = &g->rows[i];
    if (row->bucket == 8) a->id = row->id;
    if (ActorController* c = controller_of(a)) c->dirty = row->controller_value;
    float* values = nullptr;
    uint32_t count = 0;
    const uint64_t n = actor_grid_extras_count(row->klass, row->nodes);
    // The first walk has shown that count equals n, which keeps this copy inside the actor's
    // values.
    if (n && motion_of(a, &values, &count)) memcpy(values, row->extras, 4 * n);
    if (a->kind == PROP_KIND_HINGED) prop_actor_of(a)->hinge.rate = row->rate2;
    a->velocity_rate = row->rate;
    return (int)ZARN_OK;
  });
  *counter_of(reg, 0) = g->counters[0];
  *counter_of(reg, 1) = g->counters[1];
  return ZARN_OK;
}

}  // namespace

int actor_grid_build(ActorRegistry* reg, void* world, const CaptureIdentity* id, ActorGrid* g) {
  if (!reg || !world || !id || !g || g->rows || g->block || g->row_count) return ZARN_EINVAL;
  uint32_t live = 0;
  int rc = actor_registry_census(reg, world, id, ACTOR_CENSUS_BUILD, &live);
  if (rc != ZARN_OK) return rc;
  // Everything is gathered in a local grid and handed over at the end, so a failed build leaves
  // the caller's grid untouched.
  ActorGrid out = {};
  out.identity = *id;
  out.counters[0] = *counter_of(reg, 0);
  out.counters[1] = *counter_of(reg, 1);
  if (live) {
    // Zeroed rows have null extras and paths, so actor_grid_free can be given a grid that was
    // filled only in part. With no live actors the rows stay null.
    out.rows = static_cast<ActorGridRow*>(calloc(live, sizeof(ActorGridRow)));
    if (!out.rows) return ZARN_ENOMEM;
    out.row_count = live;
  }
  uint64_t budget = 0;
  rc = for_each_live(reg, [&](Actor* a, uint32_t i) {
    if (i >= live) return (int)ZARN_NOT_NOW;
    int c = row_head(a, &out.rows[i]);
    return c != ZARN_OK ? c : row_extras(a, &out.rows[i], &budget);
  });
  if (rc == ZARN_OK) {
    uint64_t size = 0;
    rc = actor_grid_check(&out, id, &size);
  }
  if (rc == ZARN_OK) rc = bucket_block_build(reg, world, &out);
  if (rc == ZARN_OK) {
    uint64_t size = 0;
    rc = actor_grid_check(&out, id, &size);
  }
  if (rc != ZARN_OK) {
    actor_grid_free(&out);
    return rc;
  }
  *g = out;
  return ZARN_OK;
}

int actor_grid_verify_apply(ActorRegistry* reg, void* world, const CaptureIdentity* id, const ActorGrid* g,
                            int apply) {
  return compare(reg, world, id, g, ACTOR_CENSUS_BUILD, apply);
}

int actor_grid_verify(ActorRegistry* reg, const CaptureIdentity* id, const ActorGrid* g) {
  // Outside the stepping the registry's world link is its world-step context.
  void* link = reg && reg->context ? reg->context->step_context : nullptr;
  // A null registry or context gives a null link, which compare answers with ZARN_EINVAL. Apply is
  // 0, so no actor is written.
  return compare(reg, link, id, g, ACTOR_CENSUS_VERIFY, 0);
}

int replay_grid_restore(void*, void* record) {
  ReplayGridRecord* rec = static_cast<ReplayGridRecord*>(record);
  if (!rec || !rec->registry || !rec->world || !rec->grid) return ZARN_EINVAL;
  ActorRegistry* r = rec->registry;
  // A nonzero rate is refused here, which is why the rate can be put back as plain 0 below.
  if (r->stepping_rate || r->step_running) return ZARN_EBUSY;
  void* world = r->step_world;
  const uint64_t step = r->step_counter;
  r->step_world = rec->world;
  r->stepping_rate = ACTOR_GRID_RATE;
  r->step_counter = rec->identity.step;
  int rc = actor_grid_verify_apply(r, rec->world, &rec->identity, rec->grid, 1);
  // These lines run on failure too; otherwise the registry would go on looking as if it were in
  // replay.
  r->step_world = world;
  r->stepping_rate = 0;
  r->step_counter = step;
  return rc;
}

int actor_bucket_block_open_stream(const ActorGrid* g, const ActorBucketResolver* resolver, SnapshotStream* out) {
  if (!g || !out || out->data || out->parent || out->borrows || out->worlds.count || out->scripts.count)
    return ZARN_EINVAL;
  if (!g->block) return ZARN_ENODATA;
  uint64_t size = 0;
  int rc = actor_grid_check(g, &g->identity, &size);
  if (rc != ZARN_OK) return rc;
  const uint8_t* b = g->block;
  const uint32_t refs = load_le32(b + 12), length = load_le32(b + 16);
  if (refs && (!resolver || !resolver->resolve)) return ZARN_ENODATA;
  // The bucket-1 count and the bucket-8 record closing the inventory must account for
  // every row before a stream is made of them.
  const uint8_t* inv = b + g->block_size - 4 - length;
  // Two inventory headers of 8 bytes are the least a payload can hold, and the second word of a
  // header is zero.
  if (length < 16 || load_le32(inv + 4) != 0) return ZARN_EILSEQ;
  const uint32_t one = load_le32(inv);
  if (one > g->row_count) return ZARN_EILSEQ;
  const uint64_t eight = g->row_count - one;
  // Tested before the tail pointer is formed. With 5 rows and a bucket-1 count of 3, bucket 8 has
  // 2 entries: the payload needs at least 24 bytes and the closing record starts 16 bytes before
  // its end.
  if (length < 16 + 4 * eight) return ZARN_EILSEQ;
  const uint8_t* tail = inv + length - 4 * eight - 8;
  if (load_le32(tail) != eight || load_le32(tail + 4) != 0) return ZARN_EILSEQ;
  SnapshotStream s;
  snapshot_stream_init(&s);
  rc = snapshot_stream_alloc(&s, length);
  uint64_t at = 20;
  for (uint32_t i = 0; i < refs && rc == ZARN_OK; ++i) {
    const uint32_t tag = load_le32(b + at), n = load_le32(b + at + 4);
    WorldDataBlock* block = nullptr;
    rc = resolver->resolve(resolver->context, tag, b + at + 8, n, &block);
    if (rc == ZARN_OK && !block) rc = ZARN_ENODATA;
    uint32_t id = 0;
    if (rc == ZARN_OK) rc = snapshot_stream_add_world_ref(&s, block, &id);
    // The resolver's reference is given back even when the add failed.
    if (block) world_data_block_release(block);
    // Ids must be one-based positions: the first reference gets 1, the second 2.
    if (rc == ZARN_OK && id != i + 1) rc = ZARN_EILSEQ;
    at += 8ull + n;
  }
  if (rc == ZARN_OK) rc = snapshot_stream_write(&s, inv, length);
  if (rc != ZARN_OK) {
    snapshot_stream_release(&s);
    return rc;
  }
  *out = s;
  return ZARN_OK;
}
