// The rider load's entries over the rider body and the effect sets: the airborne motion
// body made at the start of the load (and freed by the graphics release), and the rider's
// attached effect set following the loader's model, then taking the rider's handle; and
// the board trail's strip of the rider's visual records.
#include "game/loop/race_session_ops.h"
#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/effects/rider_attachments.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/model/rider_loader.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/physics/rider_physics.h"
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

// The release frees the binding's animation player before this step: the control record
// lets it go here.
int motion_body_destroy(Rider* r) {
  airborne_motion_free(motion_slot(r));
  if (r && r->attached.control) product_rider_anim_follow(r);
  return 0;
}

ParticleEmitterSet* effect_set_of(Rider* r) { return static_cast<ParticleEmitterSet*>(r->attach.owner_effects); }

// Refused without the set's rider record, with a rider handle already made, without the
// loader's model or while the set is busy; the record is left as it was then.
int effect_set_use_loader_model(Rider* r) {
  ParticleEmitterSet* set = effect_set_of(r);
  const RiderLoader* l = rider_model_loader_of(r);
  if (!set || !set->rider || r->visuals.model || !l->model || set->release_phase || set->release_cursor) return 0;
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

// The load's last state resets the rider the way the race session does: through its
// control record (22 for a rider that has none yet).
const RaceSessionOps* g_race = nullptr;

// The assembly made the rider's animation player: the control record takes it first.
int rider_load_reset(Rider* r, const RiderStepContext* step, StepResult* out) {
  if (r && r->attached.control) product_rider_anim_follow(r);
  return g_race->rider_reset(g_race->context, r, step, out);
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
  g_race = &p->race_ops;
  p->rider_load.rider_reset = rider_load_reset;
  rider_load_ops_install(&p->rider_load);
  p->rider_release = p->unbuilt_rider_release;
  p->rider_release.motion_body_destroy = motion_body_destroy;
  p->rider_release.attachment_effects_release = rider_attachment_effects_release;
  rider_graphics_release_ops_install(&p->rider_release);
  p->rider_setup = *rider_graphics_setup_ops_unbuilt();
  p->rider_setup.particle_slots_init = rider_attachment_slots_init_entry;
  rider_graphics_setup_ops_install(&p->rider_setup);
  p->course_setting = *course_setting_ops_unbuilt();
  rider_light_course_setting_fill(&p->course_setting);
  // The board trail's record is scene drawing's (product_rider_trails.cpp).
  p->rider_scene = *rider_scene_ops_unbuilt();
  p->rider_scene.trail_init = product_trail_create;
  p->rider_scene.trail_reset = product_trail_reset;
  p->rider_scene.trail_release = product_trail_free;
  rider_scene_ops_install(&p->rider_scene);
  p->rider_scope = *rider_scope_ops_unbuilt();
  p->rider_scope.rider_reset = scope_rider_reset;
  rider_scope_ops_install(&p->rider_scope);
  p->rider_modes = *rider_mode_bodies_unbuilt();
  ground_mode_bodies_fill(&p->rider_modes);
  rider_mode_bodies_install(&p->rider_modes);
}
