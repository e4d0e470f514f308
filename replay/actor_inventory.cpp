// The actor inventories: the census before the writes, the class dispatch and bucket 8.
#include "replay/actor_inventory.h"

#include <stdio.h>

#include "game/actors/actor.h"
#include "game/actors/basic_actor.h"
#include "game/actors/chain_actor.h"
#include "game/actors/class_records.h"
#include "game/actors/conveyor.h"
#include "game/actors/generic_actor.h"
#include "game/actors/impulse_prop.h"
#include "game/actors/object_identity.h"
#include "game/actors/prop_actor.h"
#include "game/actors/ribbon.h"
#include "game/actors/sim_world_actors.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/module_snapshot.h"
#include "replay/replay_grid_binding.h"
#include "replay/snapshot_stream.h"

namespace {

// Writes the actors of a bucket into a snapshot stream as a counted inventory: a header, then one
// record per actor in list order. Bucket 8 has its own compact form, a world handle per actor.
// Both writers ask quiet whether the registry may be saved, then walk the list once to validate
// and count, and write only after that walk, because the header carries the total. The module
// snapshot stages reach the same writers through the registry lookup held in this pointer, which
// has to be installed first.
const SimRegistryLookup* g_lookup = nullptr;

// A registry in replay mode saves only into the stream the grid binds; a bucket or
// registry in the middle of a change has no list to save.
int quiet(const ActorRegistry* r, uint32_t bucket, const SnapshotStream* s) {
  if (r->stepping_rate == 90 && !replay_grid_accepts_stream(r, s)) return ZARN_EBUSY;
  const ActorBucket* b = &r->buckets[bucket];
  if (b->pending_head || b->merging || b->merge_cursor || b->retiree || b->retirement_mode || b->settle_running)
    return ZARN_EBUSY;
  if (r->closing || r->quiescing || r->step_running) return ZARN_EBUSY;
  return ZARN_OK;
}

// An actor that names another registry or bucket, or is pending or waiting to retire, makes the
// writers fail with ZARN_EINVAL. It is not skipped, so the count never silently leaves out a list
// entry.
bool listed(const ActorRegistry* r, const Actor* a, uint32_t bucket) {
  return a->registry == r && a->bucket == bucket && !a->retire_waiting && !a->pending;
}

int write_header(SnapshotStream* s, uint32_t count) {
  uint8_t head[ACTOR_INVENTORY_HEADER_SIZE];
  store_le32(head, count);
  // The second word is zero, and actor_bucket_block_open_stream refuses a payload whose headers
  // hold anything else there.
  store_le32(head + 4, 0);
  return snapshot_stream_write(s, head, sizeof head);
}

// The census: every actor listed with its own check's code, capped at the project's
// line limit; the END line carries the totals.
void census_lines(const ActorBucket* b, uint32_t bucket, uint32_t total, int first) {
  uint32_t index = 0;
  uint32_t printed = 0;
  for (const Actor* a = b->active_head; a; a = a->next, ++index) {
    if (printed == ACTOR_INVENTORY_LINES_MAX) break;
    uint32_t size = 0;
    int rc = actor_record_size_check(a, &size);
    fprintf(stderr, "REPLAY_ACTOR_INVENTORY bucket=%u index=%u class=%u kind=%d id=%u error=%d\n", bucket, index,
            (unsigned)a->klass, (int)a->kind, a->id, rc);
    ++printed;
  }
  fprintf(stderr, "REPLAY_ACTOR_INVENTORY_END bucket=%u total=%u printed=%u error=%d\n", bucket, total, printed,
          first);
}

int write_actor(Actor* a, SnapshotStream* s) {
  int rc = ZARN_OK;
  switch (a->klass) {
    case 1:
    case 2:
    case 3:
      // The path objects' own record is not in this build: refusing keeps the stream from
      // holding a record of another layout.
      rc = ZARN_ENOTSUP;
      fprintf(stderr,
              "REPLAY_ACTOR_FAILURE phase=basic class=%u kind=%d id=%u error=%d bytes=%u object=%08x attachments=%d "
              "controller=%d clones=%zu path_valid=%u path=%08x uv=%d texture=%d impulse=%d particles=%d splines=%d\n",
              (unsigned)a->klass, (int)a->kind, a->id, rc, s->used, 0u, 0, -1, (size_t)0, 0u, 0u, 0, 0, 0, 0, 0);
      return rc;
    case BASIC_CLASS_TAKEOVER:
    case BASIC_CLASS_EMITTER:
    case BASIC_CLASS_PLAIN:
      rc = actor_record_write(a, s);
      if (rc != ZARN_OK)
        fprintf(stderr, "REPLAY_ACTOR_FAILURE phase=class0 class=%u kind=%d id=%u error=%d bytes=%u\n",
                (unsigned)a->klass, (int)a->kind, a->id, rc, s->used);
      return rc;
    case HINGED_CLASS: {
      PropActor* p = prop_actor_of(a);
      if (!p || !p->context) return ZARN_ENODATA;
      // The hinged record is written against the spawn tables of the actor's context, so a missing
      // context is refused before the record is begun.
      return hinged_prop_replay_write(a, p->context->spawn, s);
    }
    case RIBBON_CLASS: return ribbon_replay_write(a, s);
    case CONVEYOR_CLASS: return conveyor_replay_write(a, s);
    case IMPULSE_PROP_CLASS:
    case CHAIN_CLASS_ANCHORED:
    case CHAIN_CLASS_HANGING:
    case GENERIC_CLASS_FADE: return actor_record_write(a, s);
    default:
      // The fixed records go through the class table's 520-byte buffer.
      rc = actor_record_write(a, s);
      if (rc != ZARN_OK)
        fprintf(stderr, "REPLAY_ACTOR_FAILURE phase=write class=%u kind=%d id=%u error=%d bytes=%u\n",
                (unsigned)a->klass, (int)a->kind, a->id, rc, s->used);
      return rc;
  }
}

// The module snapshot's stages.
int stage_registry(GameplayContext* g, ActorRegistry** out) {
  *out = g_lookup && g_lookup->fn ? g_lookup->fn(g_lookup->context, g) : nullptr;
  // An installed lookup that finds no registry still answers ZARN_OK with a null *out; the
  // inventory writers then turn the null into ZARN_EINVAL.
  return g_lookup ? ZARN_OK : ZARN_ENOTSUP;
}

}  // namespace

int actor_inventory_write(ActorRegistry* r, uint32_t bucket, SnapshotStream* s, uint32_t* count) {
  if (count) *count = 0;
  if (!r || !s || !count || bucket >= ACTOR_BUCKET_COUNT || !r->context) return ZARN_EINVAL;
  int rc = quiet(r, bucket, s);
  if (rc != ZARN_OK) return rc;
  const ActorBucket* b = &r->buckets[bucket];
  uint32_t total = 0;
  int first = ZARN_OK;
  for (const Actor* a = b->active_head; a; a = a->next) {
    if (!listed(r, a, bucket)) return ZARN_EINVAL;
    if (total == ACTOR_INVENTORY_COUNT_MAX) return ZARN_EOVERFLOW;
    ++total;
    uint32_t size = 0;
    int check = actor_record_size_check(a, &size);
    // The walk goes on after a failure, so the census gets the full total while the first code is
    // the one returned.
    if (check != ZARN_OK && first == ZARN_OK) first = check;
  }
  // Nothing has been written at this point, so an actor that cannot be saved leaves the stream as
  // it was.
  if (first != ZARN_OK) {
    census_lines(b, bucket, total, first);
    return first;
  }
  rc = write_header(s, total);
  if (rc != ZARN_OK) return rc;
  for (Actor* a = b->active_head; a; a = a->next) {
    rc = write_actor(a, s);
    if (rc != ZARN_OK) return rc;
    // Counts finished records only. If the third of five fails, the count is 2 while the header
    // already says 5, so the stream has to be discarded on failure.
    ++*count;
  }
  return ZARN_OK;
}

int actor_inventory_write_bucket8(ActorRegistry* r, SnapshotStream* s, uint32_t* count) {
  enum : uint32_t { BUCKET = 8 };
  if (count) *count = 0;
  if (!r || !s || !count || !r->context) return ZARN_EINVAL;
  int rc = quiet(r, BUCKET, s);
  if (rc != ZARN_OK) return rc;
  uint32_t total = 0;
  for (const Actor* a = r->buckets[BUCKET].active_head; a; a = a->next) {
    if (!listed(r, a, BUCKET) || !a->bound || !a->object) return ZARN_EINVAL;
    // The writing walk casts each actor to GenericActor, so class, kind and object identity are
    // all settled here first.
    if (a->klass != GENERIC_CLASS_MARKER || a->kind != GENERIC_ACTOR_KIND || actor_kind_object(a) != (const void*)a) {
      fprintf(stderr, "REPLAY_ACTOR_FAILURE phase=bucket8 class=%u kind=%d id=%u object=%08x error=%d\n",
              (unsigned)a->klass, (int)a->kind, a->id, a->object ? a->object->identity_hint : 0u, ZARN_ENOTSUP);
      return ZARN_ENOTSUP;
    }
    if (total == ACTOR_INVENTORY_COUNT_MAX) return ZARN_EOVERFLOW;
    ++total;
  }
  rc = write_header(s, total);
  for (const Actor* a = r->buckets[BUCKET].active_head; a && rc == ZARN_OK; a = a->next) {
    const GenericActor* g = (const GenericActor*)a;
    uint32_t handle = 0;
    WorldObject* registered = nullptr;
    rc = actor_object_identity(g->context, a->object, &handle, &registered);
    // The handle must lead back to the very object the actor is bound to; an identity registered
    // for another object is refused before its handle is written.
    if (rc == ZARN_OK && registered != a->object) rc = ZARN_ENODATA;
    uint8_t word[4];
    store_le32(word, handle);
    // No per-actor size is stored: 3 actors take an 8-byte header and 12 bytes, and
    // actor_bucket_block_open_stream relies on this when it counts back 4 bytes per row.
    if (rc == ZARN_OK) rc = snapshot_stream_write(s, word, sizeof word);
    if (rc == ZARN_OK) ++*count;
  }
  return rc;
}

// Keeps the pointer and copies nothing, so the lookup must outlive its use. Null uninstalls it,
// and the stages then answer ZARN_ENOTSUP.
void actor_inventory_registry_lookup_install(const SimRegistryLookup* lookup) { g_lookup = lookup; }

// The module snapshot's bucket stages (module_snapshot.cpp's default table).
int module_snapshot_bucket1_stage(void*, GameplayContext* g, SnapshotStream* s) {
  ActorRegistry* r = nullptr;
  int rc = stage_registry(g, &r);
  if (rc != ZARN_OK) return rc;
  uint32_t n = 0;
  return actor_inventory_write(r, 1, s, &n);
}

int module_snapshot_bucket8_stage(void*, GameplayContext* g, SnapshotStream* s) {
  ActorRegistry* r = nullptr;
  int rc = stage_registry(g, &r);
  if (rc != ZARN_OK) return rc;
  uint32_t n = 0;
  return actor_inventory_write_bucket8(r, s, &n);
}
