/*
 * Spawns chain actors for tests on a registry whose rail calls are answered from a
 * ChainRailDouble's script. The constructor swaps in the chain kinds and the rail double; the
 * destructor puts the earlier tables back. In between, spawn places node objects, packs their
 * handles with params and calls chain_spawn.
 */
#include "tests/support/chain_rig.h"

#include <string.h>

#include "host/common/status.h"

namespace {

ChainRailDouble* of(void* c) { return static_cast<ChainRailDouble*>(c); }

int closest(void* c, const ChainSegmentCurve*, const float*, const float*, const float*, float* best, int32_t* side,
            ControllerContact* result, int* improved) {
  ChainRailDouble* d = of(c);
  *improved = 0;
  if (d->at_once) return ZARN_OK;
  uint32_t call = d->calls++;
  if (d->error) return d->error;
  // With distances 5, 3, 4 and a best of 10 carried from call to call, calls 0 and 1 improve and
  // call 2 does not, leaving side at 1. An equal distance is no improvement.
  if (call >= d->distances.size() || !(d->distances[call] < *best)) return ZARN_OK;
  *best = d->distances[call];
  *side = (int32_t)call;
  memcpy(result->point, d->point, sizeof d->point);
  result->parameter = d->parameter;
  *improved = 1;
  return ZARN_OK;
}

int property(void* c, const WorldObject* o, uint32_t index, uint32_t* word) {
  ChainRailDouble* d = of(c);
  *word = 0;
  auto it = d->properties.find(o);
  if (it == d->properties.end() || index >= it->second.size()) return ZARN_ENODATA;
  *word = it->second[index];
  return ZARN_OK;
}

}  // namespace

void chain_rail_double_install(ChainRailDouble* d) {
  // The table keeps d itself as its context, so d must stay at its address until the uninstall.
  d->ops = {d, closest, property};
  d->before = chain_rail_ops_install(&d->ops);
}

void chain_rail_double_uninstall(ChainRailDouble* d) { chain_rail_ops_install(d->before); }

ChainRig::ChainRig() {
  before[0] = actor_kind_ops_install(CHAIN_ANCHORED, chain_kind_ops());
  before[1] = actor_kind_ops_install(CHAIN_HANGING, chain_kind_ops());
  chain_rail_double_install(&rail);
  catmull_rom_basis_init(&rig.world.module->curve_basis);
}

ChainRig::~ChainRig() {
  // Actors are retired while the chain kinds and the rail double are still installed.
  rig.retire_everything();
  chain_rail_double_uninstall(&rail);
  actor_kind_ops_install(CHAIN_HANGING, before[1]);
  actor_kind_ops_install(CHAIN_ANCHORED, before[0]);
}

WorldObject* ChainRig::object_at(float x, float y, float z) {
  WorldObject* o = rig.object();
  if (!o) return nullptr;
  o->lit.transform[12] = x;
  o->lit.transform[13] = y;
  o->lit.transform[14] = z;
  return o;
}

ChainSpawnParams ChainRig::params(const std::vector<WorldObject*>& nodes, float k, float c, float g) const {
  ChainSpawnParams p = {};
  for (uint32_t i = 0; i < CHAIN_SPAWN_NODES; ++i) {
    // Slots past the given nodes get UINT32_MAX; nodes past CHAIN_SPAWN_NODES are dropped.
    p.handles[i] = i < nodes.size() ? handle_of(nodes[i]) : UINT32_MAX;
    p.parts[i] = -1;
  }
  p.mask = 1;
  p.k = k;
  p.c = c;
  p.g = g;
  return p;
}

uint64_t ChainRig::borrows(const WorldObject* o) const {
  uint64_t n = o->borrows;
  if (rig.set.owner)
    for (uint32_t i = 0; i < rig.set.owner->count; ++i)
      if (rig.set.members[i] == o) --n;
  return n;
}

Actor* ChainRig::spawn(uint32_t variant, uint32_t count, int* rc) {
  std::vector<WorldObject*> nodes;
  for (uint32_t i = 0; i < count; ++i)
    nodes.push_back(object_at(100.0f * (float)i, 0.0f, variant == CHAIN_HANGING ? -100.0f * (float)i : 500.0f));
  WorldObject* own = object_at(0, 0, 0);
  ChainSpawnParams p = params(nodes);
  Actor* slot = nullptr;
  int created = 0;
  int r = chain_spawn(&slot, &created, &rig.context, own, variant, &p);
  if (rc) *rc = r;
  // A zero result that created nothing also gives null, so rc can be 0 with no actor.
  return r == 0 && created ? slot : nullptr;
}
