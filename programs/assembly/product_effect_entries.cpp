// The scene's particle emitters behind the actors' particle attachments: an emitter made
// and set up from the attachment's 216-byte description, its emissions, the state the
// attachment reads and its replay record keeps, its release and its draw.
#include "game/actors/controller_neighbours.h"
#include "game/loop/game_random.h"
#include "gfx/draw/draw_context.h"
#include "gfx/effects/emitter_state.h"
#include "gfx/effects/trails.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/particle_emitter.h"

#include <stdio.h>
#include <string.h>

namespace {

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The effect layer table of every effect item draw: the layer value of each layer index.
const uint32_t kEffectLayers[7] = {7, 5, 9, 1, 1, 1, 0xFFFFFFFFu};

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

}  // namespace

void product_effect_entries_install(ProductState* p) {
  p->controller.emitter_spawn = actor_emitter_spawn;
  p->controller.emitter_emit = actor_emitter_emit;
  p->controller.emitter_state = actor_emitter_state;
  p->controller.emitter_state_set = actor_emitter_state_set;
  p->controller.emitter_release = actor_emitter_release;
  p->controller.emitter_draw = actor_emitter_draw;
  controller_neighbours_install(&p->controller);
}
