#include "tests/support/impulse_sway_rig.h"

#include <string.h>

#include "game/actors/world_step.h"
#include "host/common/status.h"

namespace {

SwayGraphicsDouble* g_of(void* c) { return static_cast<SwayGraphicsDouble*>(c); }

struct MeshDouble {
  void* draw_context;
};

int quad_read(void* c, const WorldObject*, SwayQuad* out) {
  if (g_of(c)->quad_error) return g_of(c)->quad_error;
  *out = g_of(c)->quad;
  return ZARN_OK;
}
void* record_context(void* c, const WorldConstants* record) { return record ? &g_of(c)->draw_context : nullptr; }
bool create(void* c, void* dc, uint32_t columns, uint32_t rows, void** out) {
  *out = nullptr;
  if (!g_of(c)->create_ok || columns != 8 || rows != 2) return false;
  *out = new MeshDouble{dc};
  ++g_of(c)->live;
  return true;
}
bool fill(void* c, void*, const float*, uint32_t pb, const float*, uint32_t cb, const float*, uint32_t ub) {
  ++g_of(c)->fills;
  return g_of(c)->fill_ok && pb == 192 && cb == 256 && ub == 128;
}
bool update(void* c, void*, const float* positions, uint32_t bytes) {
  SwayGraphicsDouble* d = g_of(c);
  if (!d->update_ok || bytes != sizeof d->last_upload) return false;
  ++d->uploads;
  memcpy(d->last_upload, positions, bytes);
  return true;
}
bool release(void* c, void** slot) {
  SwayGraphicsDouble* d = g_of(c);
  if (d->release_refusals) {
    --d->release_refusals;
    return false;
  }
  delete static_cast<MeshDouble*>(*slot);
  *slot = nullptr;
  --d->live;
  return true;
}
void* mesh_context(void* c, const void* mesh) {
  if (g_of(c)->mesh_context_override) return g_of(c)->mesh_context_override;
  return static_cast<const MeshDouble*>(mesh)->draw_context;
}
int ready(void* c, const WorldObject*) { return g_of(c)->ready; }
bool draw(void* c, void*, void*, void*, const WorldObject*) {
  ++g_of(c)->draws;
  return g_of(c)->draw_ok;
}

}  // namespace

ImpulsePropParams impulse_params(float k1, float c1, float k2, float c2, float g1, float g2) {
  return ImpulsePropParams{WORLD_HANDLE_SELF, k1, c1, k2, c2, g1, g2};
}

ImpulseSwayRig::ImpulseSwayRig(uint32_t parts) {
  before5 = actor_kind_ops_install(IMPULSE_PROP_KIND, impulse_prop_kind_ops());
  before9 = actor_kind_ops_install(SWAY_STRIP_KIND, sway_strip_kind_ops());
  graphics.ops = {&graphics, quad_read, record_context, create, fill, update, release, mesh_context, ready, draw};
  graphics.before = sway_strip_neighbours_install(&graphics.ops);
  // A quad 70 wide and 50 high in the x-z plane.
  const float corners[4][3] = {{0, 0, 0}, {70, 0, 0}, {0, 0, 50}, {70, 0, 50}};
  for (int i = 0; i < 4; ++i) {
    memcpy(graphics.quad.positions[i], corners[i], 12);
    graphics.quad.uvs[i][0] = (float)(i & 1);
    graphics.quad.uvs[i][1] = (float)(i >> 1);
    for (int k = 0; k < 4; ++k) graphics.quad.colours[i][k] = 0.25f * (float)(k + 1);
  }
  part_data.assign((size_t)parts * 16, 0.0f);
  for (uint32_t p = 0; p < parts; ++p) {
    float* m = part_data.data() + 16 * p;
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    m[14] = 10.0f;
    parents.push_back((int32_t)p - 1);
  }
  for (uint32_t p = 0; p < parts; ++p) part_ptrs.push_back(part_data.data() + 16 * p);
  WorldModel& model = world.fixture.model;
  model.node_count = model.matrix_count = parts;
  model.parts = parts ? part_ptrs.data() : nullptr;
  model.parents = parts ? parents.data() : nullptr;
  registry_context.step_context = &step_context;
  registry_context.module_step = &module_step;
  physics_rate_init(&rate60, PHYSICS_RATE_60);
  physics_rate_init(&rate90, PHYSICS_RATE_90);
}

ImpulseSwayRig::~ImpulseSwayRig() {
  registry.stepping_rate = 0;
  registry.stepping_owner = nullptr;
  retire_everything();
  sway_strip_neighbours_install(graphics.before);
  actor_kind_ops_install(SWAY_STRIP_KIND, before9);
  actor_kind_ops_install(IMPULSE_PROP_KIND, before5);
}

int ImpulseSwayRig::stepping_begin() { return actor_registry_stepping_begin(&registry, &owner, 90); }

int ImpulseSwayRig::world_step_once() {
  int rc = actor_registry_bucket_settle_self(&registry, 1);
  if (rc != ZARN_OK) return rc;
  int done = 0;
  return world_step(&registry, &owner, &step_context, &step_world, &module_step, &step_course, &rate90, &done);
}
