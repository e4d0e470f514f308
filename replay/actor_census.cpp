// The registry census: buckets 0..8 in order, each actor checked as a replay would save it.
#include "replay/actor_census.h"

#include "game/actors/actor.h"
#include "game/actors/class_records.h"
#include "game/actors/generic_actor.h"
#include "host/common/status.h"
#include "replay/actor_grid.h"
#include "replay/replay_grid_binding.h"

namespace {

// Any one of these marks holds off the census, whose walk needs lists that stay put.
bool bucket_changing(const ActorBucket* b) {
  return b->pending_head || b->retiree || b->merging || b->retirement_mode || b->walks || b->settle_running ||
         b->retirement_walk;
}

// The size is computed for its check alone and dropped. One actor in a bucket other than 1 or 8
// fails the whole census.
int saveable(const Actor* a, uint32_t bucket) {
  uint32_t size = 0;
  if (bucket == 1) return actor_record_size_check(a, &size);
  if (bucket == 8)
    return a->klass == GENERIC_CLASS_MARKER && a->kind == GENERIC_ACTOR_KIND && a->bound && a->object ? ZARN_OK
                                                                                                     : ZARN_ENOTSUP;
  return ZARN_ENOTSUP;
}

}  // namespace

int actor_registry_census(const ActorRegistry* r, const void* world, const CaptureIdentity* id, uint32_t mode,
                          uint32_t* total) {
  if (total) *total = 0;
  if (!r || !r->context || !world || !total || mode > ACTOR_CENSUS_BUILD) return ZARN_EINVAL;
  if (mode == ACTOR_CENSUS_VERIFY) {
    if (replay_grid_bound() || r->stepping_rate) return ZARN_EBUSY;
  } else {
    if (!id) return ZARN_EINVAL;
    if (r->step_world != world || r->stepping_rate != ACTOR_GRID_RATE || r->step_counter != id->step)
      return ZARN_NOT_NOW;
  }
  if (r->sticky_error) return r->sticky_error;
  if (r->closing || r->quiescing || r->step_running || r->stepping_closing) return ZARN_EBUSY;
  // All buckets are tested before the first is walked, so a changing bucket is reported ahead of
  // any bad actor.
  for (uint32_t bi = 0; bi < ACTOR_BUCKET_COUNT; ++bi)
    if (bucket_changing(&r->buckets[bi])) return ZARN_EBUSY;
  uint32_t counts[ACTOR_CLASS_COUNT] = {};
  uint32_t n = 0;
  for (uint32_t bi = 0; bi < ACTOR_BUCKET_COUNT; ++bi) {
    const ActorBucket* b = &r->buckets[bi];
    // Trails the walk by one actor: for a list of A then B, A's prev must be null and B's must be
    // A. An empty bucket leaves it null, and so its tail must be null.
    const Actor* last = nullptr;
    for (const Actor* a = b->active_head; a; last = a, a = a->next) {
      // The class limit also protects the index into counts below.
      if (a->registry != r || a->bucket != bi || a->prev != last || a->klass >= ACTOR_CLASS_COUNT || a->pending ||
          a->retire_waiting)
        return ZARN_EINVAL;
      int rc = saveable(a, bi);
      if (rc != ZARN_OK) return rc;
      // Tested before the increment, so exactly the maximum passes.
      if (n == ACTOR_GRID_ROWS_MAX) return ZARN_ENOSPC;
      ++n;
      ++counts[a->klass];
    }
    if (b->active_tail != last) return ZARN_NOT_NOW;
  }
  // Comparing per class catches errors that cancel out in the total.
  for (uint32_t k = 0; k < ACTOR_CLASS_COUNT; ++k)
    if (counts[k] != r->class_counts[k]) return ZARN_NOT_NOW;
  *total = n;
  return ZARN_OK;
}
