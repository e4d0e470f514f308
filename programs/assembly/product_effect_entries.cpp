// The scene's particle emitters behind the actors' particle attachments: an emitter made
// and set up from the attachment's 216-byte description, its emissions, the state the
// attachment reads and its replay record keeps, its release and its draw.
#include "game/actors/controller_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/body/rider_probes.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/world_impacts.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_scene.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/collision_types.h"
#include "gfx/model/model_pose.h"
#include "gfx/draw/draw_context.h"
#include "gfx/effects/emitter_state.h"
#include "gfx/effects/trails.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/collision_spheres.h"
#include "scene/effects/particle_emitter.h"
#include "scene/effects/rider_wake.h"

#include <stdio.h>
#include <string.h>

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The effect layer table of every effect item draw: the layer value of each layer index.
const uint32_t kEffectLayers[7] = {7, 5, 9, 1, 1, 1, 0xFFFFFFFFu};

// The words of an emitter definition that set-up and placing read.
constexpr uint32_t kDefinitionWords = 55;

ParticleEmitter* emitter_of(void* emitter) { return static_cast<ParticleEmitter*>(emitter); }

// The attachment hands world points, so the emission matrix is the identity. The phase is
// drawn from the module's generator (the description fixes none), and the emitter draws as
// particles. A refused set-up gives 129 with nothing left behind.
int actor_emitter_spawn(void*, void*, const uint8_t* definition, void* random, void** out) {
  if (out) *out = nullptr;
  if (!definition || !random || !out) return ZARN_EINVAL;
  EmitterStateDescription description;
  memcpy(&description, definition, sizeof description);
  EmitterDefinition d;
  emitter_definition_from_description(&d, &description);
  ParticleEmitter* e = nullptr;
  if (!particle_emitter_create(&e)) return ZARN_ENOMEM;
  const float position[4] = {description.position[0], description.position[1], description.position[2], 0.0f};
  const RenderStateRecord base = e->render_state;
  if (!particle_emitter_setup(e, &d, PARTICLE_PHASE_RANDOM, kIdentity, position, &base,
                              static_cast<GameRandom*>(random))) {
    particle_emitter_release(&e);
    return ZARN_ENOTSUP;
  }
  e->draw_flag = 1;
  *out = e;
  return ZARN_OK;
}

int actor_emitter_emit(void*, void* emitter, const float position[4], const float direction[4], int visible,
                       float step) {
  ParticleEmitter* e = emitter_of(emitter);
  if (!e) return ZARN_EINVAL;
  return particle_emitter_emit(e, position, direction, visible ? 1 : 0, step) ? ZARN_OK : ZARN_ENOTSUP;
}

// The life left is the emitter's life word from set-up (the fixed life plus the mean for a
// timed emitter); one that runs until it is released keeps it negative, read here as
// positive so the attachment goes on. The count is the ring's visible points, the flags
// the state's finished byte and the forced gate, the value the spin phase word.
int actor_emitter_state(void*, void* emitter, EmitterStateView* out) {
  const ParticleEmitter* e = emitter_of(emitter);
  if (!e || !out) return ZARN_EINVAL;
  out->lifetime = e->spin_mode < 0.0f ? -e->spin_mode : e->spin_mode;
  out->count = (uint32_t)e->visible_count;
  out->flags[0] = e->state.done;
  out->flags[1] = e->gate_forced;
  out->value = (uint32_t)e->state.random_index;
  return ZARN_OK;
}

// The inverse of the state read, on an emitter set up from the same description: a life
// word that runs until release stays as set up.
int actor_emitter_state_set(void*, void* emitter, const EmitterStateView* state) {
  ParticleEmitter* e = emitter_of(emitter);
  if (!e || !state) return ZARN_EINVAL;
  if (!(e->spin_mode < 0.0f)) e->spin_mode = state->lifetime;
  e->visible_count = (int32_t)state->count;
  e->state.done = state->flags[0] ? 1 : 0;
  e->gate_forced = state->flags[1] ? 1 : 0;
  e->state.random_index = (int32_t)(state->value & 0x7FFFu);
  return ZARN_OK;
}

void actor_emitter_release(void*, void* emitter) {
  ParticleEmitter* e = emitter_of(emitter);
  const int rc = particle_emitter_release(&e);
  if (rc != 0) fprintf(stderr, "actor_emitter_release error=%d\n", rc);
}

// An effect item on the pass the attachment names, into the renderer's command list;
// failures latch in the draw context, whose status the attachment reads next.
int actor_emitter_draw(void*, void* draw_context, void* emitter, uint32_t texture) {
  DrawContext* d = static_cast<DrawContext*>(draw_context);
  ParticleEmitter* e = emitter_of(emitter);
  if (!d || !e) return ZARN_EINVAL;
  if (!d->renderer || !d->renderer->draw_list) {
    draw_context_fail(d);
    return ZARN_EINVAL;
  }
  effect_item_draw(e, texture, d, static_cast<DrawCommandList*>(d->renderer->draw_list), kEffectLayers,
                   sizeof kEffectLayers / sizeof kEffectLayers[0]);
  return ZARN_OK;
}

// ---- The rider body's emitter spawn ----

RiderBodyOps g_body_spawn;

// A point of the rider's set at the start position the caller hands (world space, so the
// emission matrix is the identity), with the emitter's own creation render state and the
// game's random generator, which the replay repeats. A full set succeeds with slot -1.
int body_particle_spawn(void*, void* set, int32_t definition, const float arguments[4], int32_t* out_slot) {
  if (out_slot) *out_slot = -1;
  if (!set || !arguments || !out_slot || definition < 0) return ZARN_EINVAL;
  GameModule* m = game_module_current_get();
  if (!m) {
    fprintf(stderr, "RIDER_PARTICLE_SPAWN error=22 reason=no-game-module\n");
    return ZARN_EINVAL;
  }
  const RenderStateRecord base = {0, 0, 0, {-1, -1, -1, -1}};
  const float start[4] = {arguments[0], arguments[1], arguments[2], 0.0f};
  return particle_emitter_spawn(static_cast<ParticleEmitterSet*>(set), definition, -1, kIdentity, start, &base,
                                &m->random, out_slot)
             ? ZARN_OK
             : ZARN_EIO;
}

// ---- The spray's strand point ----

// The newest sample of the wake (the one at the write index) gives the velocity of its
// last strand. A rider whose wake was never made, or holds no sample, has none.
int spray_strand_point(const Rider* r, int* has, float out[4]) {
  if (has) *has = 0;
  if (!r || !has || !out) return ZARN_EINVAL;
  const RiderWake* w = reinterpret_cast<const RiderWake*>(r->visuals.strands);
  if (!w->samples || w->count == 0) return ZARN_OK;
  if (w->capacity < 1 || w->capacity > RIDER_WAKE_SLOTS || w->write_index < 0 || w->write_index >= w->capacity ||
      w->strand_count < 1 || w->strand_count > RIDER_WAKE_STRANDS)
    return ZARN_ENODATA;
  const float* d = w->samples[w->write_index].offsets[w->strand_count - 1];
  out[0] = d[0];
  out[1] = d[1];
  out[2] = d[2];
  out[3] = 0.0f;
  *has = 1;
  return ZARN_OK;
}

const RiderSprayOps kSpray = {spray_strand_point};

// ---- The tumble's board hit ----

TumbleOps g_tumble_board;

// The board set laid on the model's bone record at the node (the model's scale), its two
// end centres out as the board points, then the nearest hit of the set over the rider's
// nearby cache in the control's player world over the course world.
int tumble_board_hit(void*, Rider* r, const RiderPhysicsContext* ctx, uint32_t node, float points[2][4],
                     TumbleHit* out) {
  if (out) *out = TumbleHit{};
  if (!r || !ctx || !points || !out || !ctx->step || !ctx->step->context || !ctx->step->context->course ||
      !ctx->control || !ctx->control->world)
    return ZARN_EINVAL;
  CollisionSpheres* board = static_cast<CollisionSpheres*>(r->position.board_spheres);
  const ModelInstance* model = r->visuals.model ? model_handle_instance(static_cast<const ModelHandle*>(r->visuals.model))
                                                : nullptr;
  if (!board || !model || !model->world) return ZARN_EINVAL;
  if (node >= model->node_count) return ZARN_ENODATA;
  float frame[8];
  memcpy(frame, &model->world[node], sizeof frame);
  int rc = collision_spheres_place_board(&r->position, frame, model->scale[0]);
  if (rc != ZARN_OK) return rc;
  memcpy(points[0], board->spheres[0].centre, 16);
  memcpy(points[1], board->spheres[COLLISION_BOARD_SPHERES - 1].centre, 16);
  RiderCollisionWorld world = {&ctx->control->world->cache, ctx->step->context->course};
  CollisionHit hit = {};
  float distance = -1.0f;
  rc = nearby_segment_nearest(rider_nearby_cache(r), board, &world, r->position.bounds.collision_reference.v, 0,
                              nullptr, nullptr, &hit, &distance);
  if (rc != ZARN_OK || distance < 0.0f) return rc;
  out->found = 1;
  out->depth = distance;
  memcpy(out->point, hit.point, sizeof out->point);
  memcpy(out->normal, hit.normal, sizeof out->normal);
  out->object = hit.object;
  return product_hit_velocity(&hit, out->velocity);
}

// ---- The rider's trail emitters (sparks and spray) ----

RiderSceneOps g_scene_emitters;
RiderEffectSceneOps g_effect_scene;

// A rider's emitter is a trail: a colour per ring point. The draw context sets it up later.
int scene_emitter_create(DrawContext*, void** out) {
  if (!out || *out) return ZARN_EINVAL;
  ParticleTrail* t = nullptr;
  const int rc = particle_trail_new(&t);
  if (rc == ZARN_OK) *out = t;
  return rc;
}

// 16 while the emitter refuses its release (the rider keeps it and asks again).
int scene_emitter_release(void* emitter) {
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  if (!t) return ZARN_EINVAL;
  return particle_trail_delete(&t);
}

// The definition's first 55 words (what set-up reads; the spark record keeps as many) as an
// emitter definition, set up at the origin with the emitter's own phase, the draw
// context's current render state and its render settings' random generator. A refused
// set-up gives 5.
int scene_emitter_setup(void* emitter, const void* definition, DrawContext* draw) {
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  if (!t || !t->emitter || !definition || !draw || !draw->state || !draw->renderer || !draw->renderer->settings)
    return ZARN_EINVAL;
  static_assert(sizeof(EmitterDefinition) >= 4 * kDefinitionWords, "the definition's first part");
  EmitterDefinition d;
  memset(&d, 0, sizeof d);
  memcpy(&d, definition, 4 * kDefinitionWords);
  const float origin[4] = {0, 0, 0, 0};
  ParticleEmitter* e = t->emitter;
  return particle_emitter_setup(e, &d, (uint32_t)e->state.random_index, kIdentity, origin, draw->state,
                                &draw->renderer->settings->random)
             ? ZARN_OK
             : ZARN_EIO;
}

// Set up again from the kept copy of the definition (its first 55 words): at its last
// point, with its own phase and render state, the view's transforms as the emission matrix
// and the random generator of the render settings that are the view's particle context.
int effect_emitter_setup(void* emitter, const void* definitions, const RiderEffectView* view) {
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  if (!t || !t->emitter || !definitions || !view) return ZARN_EINVAL;
  if (!view->view_transforms || !view->particle_context) return ZARN_ENODATA;
  EmitterDefinition d;
  memset(&d, 0, sizeof d);
  memcpy(&d, definitions, 4 * kDefinitionWords);
  ParticleEmitter* e = t->emitter;
  float at[4];
  memcpy(at, e->last_position, sizeof at);
  const RenderStateRecord own = e->render_state;
  RenderSettings* settings = static_cast<RenderSettings*>(view->particle_context);
  return particle_emitter_setup(e, &d, (uint32_t)e->state.random_index, static_cast<const float*>(view->view_transforms),
                                at, &own, &settings->random)
             ? ZARN_OK
             : ZARN_EIO;
}

// Without a velocity and colour the point follows the last ones; emit 0 leaves it unseen.
int effect_trail_emit(void* emitter, const float position[4], const float* velocity, const float* colour, int emit,
                      float step) {
  return particle_trail_emit(static_cast<ParticleTrail*>(emitter), position, velocity, colour, emit ? 1 : 0, step);
}

}  // namespace

void product_effect_entries_install(ProductState* p) {
  p->controller.emitter_spawn = actor_emitter_spawn;
  p->controller.emitter_emit = actor_emitter_emit;
  p->controller.emitter_state = actor_emitter_state;
  p->controller.emitter_state_set = actor_emitter_state_set;
  p->controller.emitter_release = actor_emitter_release;
  p->controller.emitter_draw = actor_emitter_draw;
  controller_neighbours_install(&p->controller);

  g_body_spawn = *rider_body_ops();
  g_body_spawn.particle_spawn = body_particle_spawn;
  rider_body_ops_install(&g_body_spawn);
  rider_spray_ops_install(&kSpray);
  g_tumble_board = *tumble_ops();
  g_tumble_board.board_hit = tumble_board_hit;
  tumble_ops_install(&g_tumble_board);

  g_scene_emitters = *rider_scene_ops();
  g_scene_emitters.emitter_create = scene_emitter_create;
  g_scene_emitters.emitter_release = scene_emitter_release;
  g_scene_emitters.emitter_setup = scene_emitter_setup;
  rider_scene_ops_install(&g_scene_emitters);
  g_effect_scene = *rider_effect_scene_ops();
  g_effect_scene.particle_trail_emit = effect_trail_emit;
  g_effect_scene.particle_emitter_setup = effect_emitter_setup;
  rider_effect_scene_ops_install(&g_effect_scene);
}
