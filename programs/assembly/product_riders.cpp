// The rider load's entries over the rider body and the effect sets: the airborne motion
// body made at the start of the load (and freed by the graphics release), and the rider's
// attached effect set following the loader's model, then taking the rider's handle.
#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/model/rider_loader.h"
#include "game/rider/scope/rider_scope.h"
#include "gfx/effects/bone_effects.h"
#include "gfx/model/model_pose.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

AirborneMotion** motion_slot(Rider* r) { return reinterpret_cast<AirborneMotion**>(&r->attached.motion_body); }

int motion_body_create(Rider* r, const float* const v[3]) {
  if (!r || !v || !v[0] || !v[1] || !v[2]) return 22;
  return airborne_motion_create(motion_slot(r), v[0], v[1], v[2]);
}

int motion_body_destroy(Rider* r) {
  airborne_motion_free(motion_slot(r));
  return 0;
}

ParticleEmitterSet* effect_set_of(Rider* r) { return static_cast<ParticleEmitterSet*>(r->attach.owner_effects); }

// Refused without the set's rider record, with a rider handle already made, without the
// loader's model or while the set is busy; the record is left as it was then.
int effect_set_use_loader_model(Rider* r) {
  ParticleEmitterSet* set = effect_set_of(r);
  const RiderLoader* l = rider_model_loader_of(r);
  if (!set || !set->rider || r->visuals.model || !l->model || set->busy[0] || set->busy[1]) return 0;
  set->rider->model_instance = l->model;
  set->rider->model_handle = nullptr;
  return emitter_set_detach_rider_model(set);
}

int effect_set_take_model(Rider* r) {
  ParticleEmitterSet* set = effect_set_of(r);
  if (!set || !set->rider || !r->visuals.model) return 0;
  ModelHandle* before = set->rider->model_handle;
  set->rider->model_handle = static_cast<ModelHandle*>(r->visuals.model);
  if (emitter_set_attach_rider_model(set)) return 1;
  set->rider->model_handle = before;
  return 0;
}

// The scope's leave resets the rider through its control record, with its step context.
int scope_rider_reset(Rider* r, void*, StepResult* result) {
  RiderControl* c = rider_control_of(r);
  if (!c || !result) return 120;
  RiderControlContext ctx;
  int rc = rider_control_context_from_step(c, &r->load.step_context, &ctx);
  if (rc) return rc;
  return rider_reset(c, &ctx, result);
}

}  // namespace

void product_riders_install(ProductState* p) {
  p->rider_load = *rider_load_ops_unbuilt();
  p->rider_load.motion_body_create = motion_body_create;
  p->rider_load.effect_set_use_loader_model = effect_set_use_loader_model;
  p->rider_load.effect_set_take_model = effect_set_take_model;
  rider_load_ops_install(&p->rider_load);
  p->rider_release = p->unbuilt_rider_release;
  p->rider_release.motion_body_destroy = motion_body_destroy;
  rider_graphics_release_ops_install(&p->rider_release);
  p->rider_scope = *rider_scope_ops_unbuilt();
  p->rider_scope.rider_reset = scope_rider_reset;
  rider_scope_ops_install(&p->rider_scope);
}
