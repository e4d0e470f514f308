// The creation order of the bucket-1 inventory and the bucket-8 restore.
#include "replay/inventory_restore.h"

#include "game/actors/actor.h"
#include "game/actors/basic_actor.h"
#include "game/actors/controller.h"
#include "game/actors/generic_actor.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "replay/snapshot_stream.h"

namespace {

// The constant must be 64 bits wide, as a 32-bit one could not reach slots 32 to 63.
uint64_t bit(uint32_t slot) { return 1ull << slot; }

// Undefined for an empty mask, so the loops below test m before each call.
int lowest(uint64_t mask) { return __builtin_ctzll(mask); }

}  // namespace

int actor_inventory_dynamic_slot(uint32_t handle, int32_t* slot) {
  if (!slot) return ZARN_EINVAL;
  *slot = -1;
  if ((handle & 0xFF) != INVENTORY_DYNAMIC_TAG) return 0;
  // 0x0580 names slot 5 and 0x3F80 slot 63. Without this limit 0x4080 would wrap to slot 0 in the
  // mask below.
  if (handle > INVENTORY_DYNAMIC_HANDLE_MAX) return ZARN_ERANGE;
  *slot = (int32_t)((handle >> 8) & (INVENTORY_DYNAMIC_SLOTS - 1));
  return 0;
}

int actor_inventory_mask_add(ActorInventoryEntry* e, int which, uint32_t handle) {
  if (!e || which < 0 || which > 1) return ZARN_EINVAL;
  int32_t slot = -1;
  int rc = actor_inventory_dynamic_slot(handle, &slot);
  if (rc != 0 || slot < 0) return rc;
  (which ? e->refers : e->provides) |= bit((uint32_t)slot);
  return 0;
}

int actor_inventory_owns_add(ActorInventoryEntry* e, uint32_t handle) {
  if (!e) return ZARN_EINVAL;
  int32_t slot = -1;
  int rc = actor_inventory_dynamic_slot(handle, &slot);
  if (rc != 0) return rc;
  if (slot < 0) return ZARN_ERANGE;  // an owned object must be a dynamic one
  if (e->owns & bit((uint32_t)slot)) return ZARN_EILSEQ;
  e->owns |= bit((uint32_t)slot);
  return 0;
}

int actor_inventory_index_order(ActorInventoryEntry* e, uint32_t count, uint32_t* order, uint32_t* owner_count) {
  if ((count && (!e || !order)) || !owner_count) return ZARN_EINVAL;
  *owner_count = 0;
  uint32_t owners[INVENTORY_OWNERS_MAX];
  uint32_t owner_n = 0;
  // Maps a slot to an owner number, counted in stream order; owners[] maps that number back to an
  // entry index. With 64 owners at most, a set of owner numbers fits one 64-bit mask.
  int32_t slot_owner[INVENTORY_DYNAMIC_SLOTS];
  for (int32_t& s : slot_owner) s = -1;
  for (uint32_t i = 0; i < count; ++i) {
    e[i].placed = 0;
    e[i].depends = 0;
    if (!e[i].owns) continue;
    if (owner_n == INVENTORY_OWNERS_MAX) return ZARN_EOVERFLOW;
    // m &= m - 1 clears the lowest set bit, so a mask of 10 visits slots 1 and 3.
    for (uint64_t m = e[i].owns; m; m &= m - 1) {
      const int s = lowest(m);
      if (slot_owner[s] >= 0) return ZARN_EILSEQ;
      slot_owner[s] = (int32_t)owner_n;
    }
    owners[owner_n++] = i;
  }
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t k = i + 1; k < count; ++k)
      if (e[i].id == e[k].id) return ZARN_EILSEQ;
  for (uint32_t i = 0; i < count; ++i) {
    ActorInventoryEntry& x = e[i];
    if (x.provides & x.owns) return INVENTORY_ORDER_CYCLE;
    for (uint64_t m = x.provides | (x.refers & ~x.owns); m; m &= m - 1) {
      const int s = lowest(m);
      if (slot_owner[s] < 0) return ZARN_ENODATA;
      // For an owner only provides forces an order; a slot it merely refers to needs an owner, but
      // that owner may be placed later. Two owners that refer to each other are thus no cycle. For
      // a non-owner both masks count.
      if (!x.owns || (x.provides & bit((uint32_t)s))) x.depends |= bit((uint32_t)slot_owner[s]);
    }
  }
  uint32_t n = 0;
  uint64_t placed = 0;
  // Each round takes the lowest-numbered owner whose dependencies are all placed. If owner 0 of
  // three depends on owner 2, the order is 1, 2, 0.
  for (uint32_t round = 0; round < owner_n; ++round) {
    uint32_t k = 0;
    while (k < owner_n && ((placed & bit(k)) || (e[owners[k]].depends & ~placed))) ++k;
    if (k == owner_n) return INVENTORY_ORDER_CYCLE;
    placed |= bit(k);
    e[owners[k]].placed = 1;
    order[n++] = owners[k];
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (e[i].owns) continue;
    if (e[i].depends & ~placed) return INVENTORY_ORDER_CYCLE;
    e[i].placed = 1;
    order[n++] = i;
  }
  if (n != count) return ZARN_EIO;
  *owner_count = owner_n;
  return 0;
}

int actor_inventory_restore_bucket8(const ActorScriptContext* env, SnapshotStream* s, int* done) {
  if (done) *done = 0;
  if (!env || !s || !done || !env->registry || !env->spawn || !s->data || !s->read_pos) return ZARN_EINVAL;
  if (env->registry->stepping_rate == 90) return ZARN_EBUSY;
  const uint8_t* at = s->read_pos;
  const uint8_t* end = s->data + s->used;
  if (end - at < 8) return ZARN_EILSEQ;
  const int32_t count = (int32_t)load_le32(at);
  if (count < 0) return ZARN_EILSEQ;
  // The product is taken in 64 bits: a count of 0x40000000 times 4 would be 0 in 32 bits and pass.
  if ((uint64_t)(end - at - 8) < 4ull * (uint32_t)count) return ZARN_EILSEQ;
  const bool reverse = s->content == SNAPSHOT_CONTENT_REBUILT || s->content == SNAPSHOT_CONTENT_MODULE;
  for (int32_t i = 0; i < count; ++i) {
    // Reversed, three handles are taken from positions 2, 1, 0.
    const int32_t position = reverse ? count - 1 - i : i;
    const uint32_t handle = load_le32(at + 8 + 4 * position);
    WorldObject* object = world_handle_object(env->spawn, handle, nullptr);
    if (!object) return ZARN_ENODATA;
    Actor* made = nullptr;
    int rc = generic_spawn_restore(&made, env, object);
    if (rc != 0) return rc;
  }
  // The position moves once, after the last spawn, so a failure above leaves the stream at the
  // start of the record. Three handles take 20 bytes.
  s->read_pos += 8 + 4ull * (uint32_t)count;
  *done = 1;
  return 0;
}
