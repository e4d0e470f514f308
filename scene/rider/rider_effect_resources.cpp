// The surface effect tuning copies and the world holder's collision query users.
#include "scene/rider/rider_effect_resources.h"

#include <stdlib.h>
#include <string.h>

#include "game/world/world_holder.h"
#include "host/common/status.h"

// The values of each kind belong to the spray, spark and wake updates; until they are
// chosen every record is zero, so no surface sprays, sparks or leaves a wake.
const SurfaceEffectTuning kSurfaceEffectTemplate[SURFACE_EFFECT_KINDS] = {};

int surface_effect_tuning_template_copy(void* table, uint32_t size) {
  if (!table || size < SURFACE_EFFECT_TABLE_BYTES) return ZARN_EINVAL;
  memcpy(table, kSurfaceEffectTemplate, SURFACE_EFFECT_TABLE_BYTES);
  return 0;
}

int surface_effect_tuning_clone(void** slot, const void* module_table) {
  if (!slot || !module_table) return ZARN_EINVAL;
  if (*slot) return ZARN_EBUSY;
  void* copy = malloc(SURFACE_EFFECT_TABLE_BYTES);
  if (!copy) return ZARN_ENOMEM;
  memcpy(copy, module_table, SURFACE_EFFECT_TABLE_BYTES);
  *slot = copy;
  return 0;
}

void surface_effect_tuning_free(void** slot) {
  if (!slot) return;
  free(*slot);
  *slot = nullptr;
}

int surface_effect_tuning_record(const void* table, int32_t kind, const SurfaceEffectTuning** out) {
  if (out) *out = nullptr;
  if (!table || !out) return ZARN_EINVAL;
  if (kind < 0 || kind >= (int32_t)SURFACE_EFFECT_KINDS) return ZARN_ERANGE;
  *out = static_cast<const SurfaceEffectTuning*>(table) + kind;
  return 0;
}

int world_holder_user_bind(WorldHolderUser* u, WorldHolder* h) {
  if (!u || !h || u->holder || u->cache.entries || !h->open || h->closing) return ZARN_EINVAL;
  uint32_t* count = world_holder_counter(h, WORLD_BORROW_PLAYER);
  if (!count) return ZARN_EINVAL;
  if (*count == UINT32_MAX) return ZARN_EOVERFLOW;
  ++*count;
  const int rc = terrain_sample_cache_create(&u->cache);
  if (rc) {
    // A user left counted would keep the holder open for good: the failed bind gives it back.
    terrain_sample_cache_free(&u->cache);
    memset(&u->cache, 0, sizeof u->cache);
    --*count;
    return rc;
  }
  u->holder = h;
  return 0;
}

int world_holder_user_unbind(WorldHolderUser* u) {
  if (!u) return ZARN_EINVAL;
  terrain_sample_cache_free(&u->cache);
  memset(&u->cache, 0, sizeof u->cache);
  WorldHolder* h = u->holder;
  u->holder = nullptr;
  if (!h) return 0;
  return world_holder_return(h, WORLD_BORROW_PLAYER);
}
