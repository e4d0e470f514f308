/*
 * Extends the script-actor rig by swapping in the impulse prop and sway strip operations and the
 * mesh double, and by giving the world model a chain of parts. The destructor undoes this before
 * the base rig goes. To step, call stepping_begin and then world_step_once, which share one owner
 * and a rate of 90.
 */
#include "tests/support/impulse_sway_rig.h"

#include <string.h>

#include "game/actors/world_step.h"
#include "host/common/status.h"
#include "host/float/x87.h"

ImpulsePropParams impulse_params(float k1, float c1, float k2, float c2, float g1, float g2) {
  return ImpulsePropParams{WORLD_HANDLE_SELF, k1, c1, k2, c2, g1, g2};
}

// Deterministic in step and h: step 50 with h 3 gives impulses 53, 165 and 50. Sums go through the
// x87 helpers and are stored back as 32-bit floats.
PropHit prop_hit(const WorldObject* o, uint32_t step, uint32_t h) {
  const float* t = o->lit.transform;
  PropHit hit = {};
  ControllerContact& k = hit.contact;
  // Starts from the object's translation; the next two lines shift x and z, and y stays.
  for (int i = 0; i < 3; ++i) k.point[i] = t[12 + i];
  k.point[0] = x87_store_f32(x87_add_f32(x87_load_f32(t[12]), x87_u32_to_f32(h % 5)));
  k.point[2] = x87_store_f32(x87_add_f32(x87_load_f32(t[14]), 20.0f));
  k.axis[2] = 1.0f;
  hit.impulse[0] = x87_u32_to_f32((step * 7 + h) % 300);
  hit.impulse[1] = x87_u32_to_f32((step * 3 + h * 5) % 200);
  hit.impulse[2] = 50.0f;
  return hit;
}

ImpulseSwayRig::ImpulseSwayRig(uint32_t parts, bool with_set) : ScriptActorRig(with_set) {
  // Keeps the operations that were installed before, for the destructor to put back.
  before5 = actor_kind_ops_install(IMPULSE_PROP_KIND, impulse_prop_kind_ops());
  before9 = actor_kind_ops_install(SWAY_STRIP_KIND, sway_strip_kind_ops());
  mesh_double_install(&meshes);
  quad = flat_quad_model(70.0f, 50.0f);
  meshes.models[&quad->model] = quad.get();
  world.constants.draw_context = &draw_context;
  part_data.assign((size_t)parts * 16, 0.0f);
  for (uint32_t p = 0; p < parts; ++p) {
    float* m = part_data.data() + 16 * p;
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    m[14] = 10.0f;
    // The root's parent is -1; three parts give -1, 0, 1.
    parents.push_back((int32_t)p - 1);
  }
  for (uint32_t p = 0; p < parts; ++p) part_ptrs.push_back(part_data.data() + 16 * p);
  WorldModel& model = world.fixture.model;
  model.node_count = model.matrix_count = parts;
  // Both arrays are complete by now, since a later push_back could move them and leave the model
  // with a stale pointer.
  model.parts = parts ? part_ptrs.data() : nullptr;
  model.parents = parts ? parents.data() : nullptr;
  // Same addresses as world_step_once passes, so the registry and the step agree on their
  // contexts.
  registry_context.step_context = &step_context;
  registry_context.module_step = &module_step;
  physics_rate_init(&rate60, PHYSICS_RATE_60);
  physics_rate_init(&rate90, PHYSICS_RATE_90);
}

ImpulseSwayRig::~ImpulseSwayRig() {
  // Clears the stepping owner and rate before actors are retired, whether or not a test began
  // stepping.
  registry.stepping_rate = 0;
  registry.stepping_owner = nullptr;
  retire_everything();
  mesh_double_uninstall(&meshes);
  // The quad model goes before the base's objects do.
  for (WorldObject* o : world.fixture.objects)
    if (o->model_link == &quad->model) {
      o->model_link = nullptr;
      o->lit.model = nullptr;
    }
  actor_kind_ops_install(SWAY_STRIP_KIND, before9);
  actor_kind_ops_install(IMPULSE_PROP_KIND, before5);
}

WorldObject* ImpulseSwayRig::strip_object() {
  WorldObject* o = object();
  quad->attach(o);
  return o;
}

int ImpulseSwayRig::stepping_begin() { return actor_registry_stepping_begin(&registry, &owner, 90); }

int ImpulseSwayRig::world_step_once() {
  // Bucket 1 is settled first; if that fails, no step runs.
  int rc = actor_registry_bucket_settle_self(&registry, 1);
  if (rc != ZARN_OK) return rc;
  int done = 0;
  return world_step(&registry, &owner, &step_context, &step_world, &module_step, &step_course, &rate90, &done);
}
