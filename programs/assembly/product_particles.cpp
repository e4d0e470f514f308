// The scene's particle emitters, trails and emitter sets behind the tables of the riders,
// the bone-attached effects and the avalanche.
#include "game/avalanche/avalanche_neighbours.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/effects/rider_attachments.h"
#include "game/worldjobs/world_jobs.h"
#include "gfx/effects/bone_effects.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/particle_emitter.h"

#include <string.h>

namespace {

// ---- The bone-attached effects' scene table ----

int scene_emit(ParticleEmitter* e, const float position[4], const float velocity[4], uint8_t visible, float step) {
  return particle_emitter_emit(e, position, velocity, visible, step);
}

int scene_spawn(ParticleEmitterSet* set, int32_t definition, int32_t bone, const float transform[16],
                const float start[4], const RenderStateRecord* draw_state, GameRandom* random, int32_t* out) {
  return particle_emitter_spawn(set, definition, bone, transform, start, draw_state, random, out);
}

int scene_release(ParticleEmitterSet* set, int32_t slot) { return particle_emitter_slot_release(set, slot); }

const EmitterSceneOps kScene = {scene_emit, scene_spawn, scene_release};

// ---- The rider body's emitter set ----

RiderBodyOps g_body_particles;

// The caller hands no rider over: the set records the caller's slot as its owner.
int body_set_create(void*, const void* definitions, void** out_set) {
  if (!out_set) return ZARN_EINVAL;
  return particle_emitter_set_create(reinterpret_cast<ParticleEmitterSet**>(out_set),
                                     const_cast<EmitterDefinitionLibrary*>(
                                         static_cast<const EmitterDefinitionLibrary*>(definitions)),
                                     out_set);
}

// 16 while the set's release is not finished; the caller keeps the set and asks again.
int body_set_free(void*, void* set) {
  ParticleEmitterSet* s = static_cast<ParticleEmitterSet*>(set);
  if (!s) return ZARN_EINVAL;
  return particle_emitter_set_release(&s) == 1 ? ZARN_OK : ZARN_EBUSY;
}

int body_slot_release(void*, void* set, int32_t slot) {
  if (!set) return ZARN_EINVAL;
  return particle_emitter_slot_release(static_cast<ParticleEmitterSet*>(set), slot) == 1 ? ZARN_OK : ZARN_EIO;
}

// ---- The avalanche's trail emitters (one ParticleTrail per chunk) ----

int avalanche_trail_create(void*, void** out) {
  if (!out || *out) return ZARN_EINVAL;
  ParticleTrail* t = nullptr;
  const int rc = particle_trail_new(&t);
  if (rc == ZARN_OK) *out = t;
  return rc;
}

int avalanche_emitter_release(void*, void* emitter) {
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  return particle_trail_delete(&t);
}

int avalanche_emitter_reset(void*, void* emitter, const float origin[4]) {
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  if (!t || !t->emitter || !origin) return ZARN_EINVAL;
  return particle_emitter_reset_points(t->emitter, origin) ? ZARN_OK : ZARN_EIO;
}

// The member's particle parameters are an emitter description; the avalanche runs its
// particles at time scale 2.0. The drift comes from the zone's kind-12 values 12..14.
int avalanche_emitter_setup(void*, void* emitter, const AvalancheMember* member, const AvalancheRenderView* view) {
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  if (!t || !t->emitter || !member || !view || !view->base_state || !view->random || !view->zone12)
    return ZARN_ENOTSUP;
  static_assert(sizeof member->particle_params == sizeof(EmitterStateDescription), "a description's words");
  EmitterStateDescription description;
  memcpy(&description, member->particle_params, sizeof description);
  EmitterDefinition definition;
  emitter_definition_from_description(&definition, &description);
  definition.time_scale = 2.0f;
  ParticleEmitter* e = t->emitter;
  if (!particle_emitter_setup(e, &definition, (uint32_t)e->state.random_index, view->base, view->origin,
                              static_cast<const RenderStateRecord*>(view->base_state),
                              static_cast<GameRandom*>(view->random)))
    return ZARN_ENOTSUP;
  e->enabled = 1;
  e->state.drift[0] = view->zone12[12];
  e->state.drift[1] = view->zone12[13];
  e->state.drift[2] = view->zone12[14];
  e->state.drift[3] = 0.0f;
  return ZARN_OK;
}

int avalanche_trail_emit(void*, void* emitter, float alpha, const float position[4], const float colour[4],
                         const float origin[4], float step) {
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  if (!t || !t->emitter) return ZARN_EINVAL;
  t->emitter->alpha = alpha;
  return particle_trail_emit(t, position, origin, colour, 1, step);
}

// A chunk's trail gives up its ring: no points, not shown.
int world_job_emitter_free_points(void*, void* emitter) {
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  if (!t || !t->emitter) return ZARN_EINVAL;
  particle_emitter_free_points(t->emitter);
  t->emitter->count = -1;
  t->emitter->enabled = 0;
  return ZARN_OK;
}

// ---- The rider's attached effect set ----

// One frame of every emitter of the rider's set; the held-back skid puff may go again.
int attachment_effect_set_advance(ParticleEmitterSet* set, const void*, const void*) {
  if (!set || !set->rider) return ZARN_EINVAL;
  if (!emitter_set_update_rider(set, set->rider, effects_noise_table())) return ZARN_EIO;
  set->skip = 0;
  return ZARN_OK;
}

const RiderAttachmentOps kAttachments = {attachment_effect_set_advance};

}  // namespace

void product_particles_install(ProductState* p) {
  particle_emitter_ops_install(&kScene);
  rider_attachment_ops_install(&kAttachments);
  g_body_particles = *rider_body_ops();
  g_body_particles.particle_set_create = body_set_create;
  g_body_particles.particle_set_free = body_set_free;
  g_body_particles.particle_slot_release = body_slot_release;
  rider_body_ops_install(&g_body_particles);
  p->avalanche.trail_create = avalanche_trail_create;
  p->avalanche.emitter_release = avalanche_emitter_release;
  p->avalanche.emitter_reset = avalanche_emitter_reset;
  p->avalanche.emitter_setup = avalanche_emitter_setup;
  p->avalanche.trail_emit = avalanche_trail_emit;
  p->world_jobs.emitter_free_points = world_job_emitter_free_points;
}
