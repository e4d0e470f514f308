/*
 * Holds the one table through which the contact code reaches patches, blocks, actors and scripts,
 * and fills it with refusing defaults until another is installed. The current pointer is never
 * null, so callers use its entries without a check. Installing swaps the pointer and hands back
 * the previous one, which lets a caller put it back afterwards.
 */
#include "game/rider/contact/rider_world.h"

#include <string.h>

#include "host/common/status.h"

namespace {

int patch_box_u(void*, const void*, float box[8]) {
  if (box) memset(box, 0, 8 * sizeof(float));
  return ZARN_ENOTSUP;
}
// The retain refuses, so no hold ever exists here and the release below has nothing to undo.
int patch_retain_u(void*, void*) { return ZARN_ENOTSUP; }
void patch_release_u(void*, void*) {}
LifetimeToken* part_token_u(void*, const void*) { return nullptr; }
uint32_t part_kind_u(void*, const void*) { return 0; }
int facts_u(void*, const Actor*, NearbyActorFacts* out) {
  if (out) *out = {};
  return ZARN_ENOTSUP;
}
int resolves_u(void*, const void*, const WorldObject*) { return 0; }
uint32_t handle_u(void*, const WorldObject*) { return 0xFFFFFFFFu; }
int light_u(void*, void* const*, uint32_t, const void*, void*) { return ZARN_ENOTSUP; }
int table_u(void*, const void*, ContactDataTable* out) {
  if (out) *out = {};
  return ZARN_ENOTSUP;
}
int retain_u(void*, void*) { return ZARN_ENOTSUP; }
void release_u(void*, void*) {}
int loaded_u(void*, const void*) { return 0; }
int script_u(void*, void*, void*, Rider*, RiderContact*, void*) { return ZARN_ENOTSUP; }
int actor_u(void*, Actor*, Rider*, RiderContact*, void*) { return ZARN_ENOTSUP; }

const RiderWorldOps kUnbuilt = {nullptr, patch_box_u, patch_retain_u, patch_release_u, part_token_u, part_kind_u,
                                facts_u, resolves_u, handle_u, light_u, table_u, retain_u, release_u, loaded_u,
                                script_u, actor_u};
const RiderWorldOps* g_ops = &kUnbuilt;

}  // namespace

const RiderWorldOps* rider_world_ops_unbuilt(void) { return &kUnbuilt; }
const RiderWorldOps* rider_world_ops(void) { return g_ops; }
// Keeps the pointer, not a copy, so the table must outlive its installation.
const RiderWorldOps* rider_world_ops_install(const RiderWorldOps* ops) {
  const RiderWorldOps* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}
