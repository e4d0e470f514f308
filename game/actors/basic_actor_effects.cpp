// The particle lists of the basic actors: effect objects (kind 1) next to the emitters and
// sprites of the particle attachments.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/basic_actor.h"
#include "game/actors/carried_spline.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// Render-state blends by blend kind.
const int32_t kBlends[7] = {7, 5, 9, 1, 1, 1, -1};

// A null counter block is accepted, so a node can live without being counted. The delta is added
// as an unsigned value, so -1 wraps round and takes one off: 5 + 0xFFFFFFFF gives 4.
void counts(ParticleCounters* c, uint32_t kind, int delta) {
  if (!c) return;
  c->all += (uint32_t)delta;
  if (kind == PARTICLE_EFFECT) c->effects += (uint32_t)delta;
  if (kind == PARTICLE_SPRITE) c->sprites += (uint32_t)delta;
}

// Expects a node already unlinked from its list. The cast back to EffectObject holds because node
// is its first member, and the effect is freed here because effect_object_attach allocated it with
// calloc.
void node_free(ParticleAttachment* n) {
  if (n->kind != PARTICLE_EFFECT) {
    if (n->kind == PARTICLE_EMITTER) emitter_stop(n);
    particle_release(n);
    return;
  }
  EffectObject* e = reinterpret_cast<EffectObject*>(n);
  if (e->state) {
    const ScriptActorNeighbourOps* s = script_actor_neighbours();
    s->emitter_state_release(s->context, e->state);
  }
  counts(n->counters, PARTICLE_EFFECT, -1);
  free(e);
}

int effect_draw(EffectObject* e, void* dc) {
  const ScriptActorNeighbourOps* s = script_actor_neighbours();
  EffectEmitterView v = {};
  int rc = s->emitter_state_view(s->context, e->state, &v);
  if (rc != ZARN_OK) return rc;
  // A hidden, disabled or out-of-view effect counts as drawn. This comes before the blend and
  // texture checks, so an effect that would not show cannot end the list's draw pass with
  // ZARN_ENOTSUP.
  if (v.hidden || !v.enabled || !s->box_in_view(s->context, dc, v.box)) return ZARN_OK;
  if (v.blend_kind < 0 || v.blend_kind > 6 || !s->effect_textures(s->context, dc)) return ZARN_ENOTSUP;
  // A NaN or a frame outside the 32-bit range converts to the integer indefinite, which is
  // negative and so refused with the rest of the negative indexes.
  int64_t wide = x87_f32_to_int(v.current_frame);
  int32_t current = wide < INT32_MIN || wide > INT32_MAX ? INT32_MIN : (int32_t)wide;
  int64_t frame = (int64_t)v.base_frame + current;
  // The sum is made in 64 bits, so it cannot overflow. Base 78 with current frame 2 gives 80, the
  // last index accepted; current frame 3 gives ZARN_ERANGE.
  if (frame < 0 || frame > EFFECT_FRAME_MAX) return ZARN_ERANGE;
  rc = s->render_state_push(s->context, dc, kBlends[v.blend_kind]);
  if (rc == ZARN_ENOSPC) return ZARN_ENODATA;
  if (rc != ZARN_OK) return rc;
  bool drawn = s->points_emit(s->context, dc, e->state, (int32_t)frame);
  // The pop runs whether or not points came out, which keeps it paired with the push; the reason
  // for a failed draw is looked up after it.
  s->render_state_pop(s->context, dc);
  if (drawn) return ZARN_OK;
  int sticky = s->draw_error(s->context, dc);
  return sticky ? sticky : ZARN_EIO;
}

}  // namespace

// The state is created from the copies inside the effect, not from the caller's buffers. Linking
// and counting come after the last step that can fail, so an error leaves the list and the
// counters as they were.
int effect_object_attach(ActorAttachments** slot, GameModule* module, ParticleCounters* counters,
                         const WorldConstants* w, const float transform[16], const uint8_t* description) {
  if (!slot || !module || !w || !transform || !description) return ZARN_EINVAL;
  EffectObject* e = (EffectObject*)calloc(1, sizeof *e);
  if (!e) return ZARN_ENOMEM;
  memcpy(e->description, description, EFFECT_DESCRIPTION_SIZE);
  memcpy(e->transform, transform, 64);
  const ScriptActorNeighbourOps* s = script_actor_neighbours();
  int rc = s->emitter_state_create(s->context, e->description, e->transform, w->rows, &module->random, &e->state);
  if (rc != ZARN_OK) {
    free(e);
    return rc;
  }
  e->node.kind = PARTICLE_EFFECT;
  e->node.module = module;
  e->node.counters = counters;
  if (!*slot) {
    *slot = (ActorAttachments*)calloc(1, sizeof(ActorAttachments));
    if (!*slot) {
      s->emitter_state_release(s->context, e->state);
      free(e);
      return ZARN_ENOMEM;
    }
  }
  counts(counters, PARTICLE_EFFECT, 1);
  e->node.next = (*slot)->particles;
  (*slot)->particles = &e->node;
  return ZARN_OK;
}

// Stopped emitters stay linked, and effects are left alone by both modes. Any other mode does
// nothing and still returns ZARN_OK.
int particle_list_command(ActorAttachments* set, uint32_t mode) {
  if (!set) return ZARN_EINVAL;
  if (mode == 0) {
    for (ParticleAttachment* n = set->particles; n; n = n->next)
      if (n->kind == PARTICLE_EMITTER) emitter_stop(n);
  } else if (mode == 1) {
    // link is the address of the pointer that leads to n, so the head needs no special case. After
    // a removal it stays put, and two sprites in a row are both found.
    ParticleAttachment** link = &set->particles;
    while (ParticleAttachment* n = *link) {
      if (n->kind == PARTICLE_SPRITE) {
        *link = n->next;
        particle_release(n);
      } else {
        link = &n->next;
      }
    }
  }
  return ZARN_OK;
}

// The first failure ends the pass: nodes ahead of it have already been stepped, those behind it
// have not.
int particle_list_step(ActorAttachments* set, int32_t rate) {
  if (!set) return ZARN_EINVAL;
  const ScriptActorNeighbourOps* s = script_actor_neighbours();
  for (ParticleAttachment* n = set->particles; n; n = n->next) {
    int rc;
    switch (n->kind) {
      case PARTICLE_EFFECT: rc = s->emitter_state_step(s->context, reinterpret_cast<EffectObject*>(n)->state, rate); break;
      case PARTICLE_EMITTER: rc = emitter_step(n); break;
      case PARTICLE_SPRITE: rc = sprite_step(n); break;
      default: rc = ZARN_ENOTSUP; break;
    }
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

int particle_list_draw(ActorAttachments* set, void* dc) {
  if (!set || !dc) return ZARN_EINVAL;
  for (ParticleAttachment* n = set->particles; n; n = n->next) {
    int rc;
    switch (n->kind) {
      case PARTICLE_EFFECT: rc = effect_draw(reinterpret_cast<EffectObject*>(n), dc); break;
      case PARTICLE_EMITTER: rc = emitter_draw(n, dc); break;
      case PARTICLE_SPRITE: rc = sprite_draw(n, dc); break;
      default: rc = ZARN_ENOTSUP; break;
    }
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

void particle_list_free(ActorAttachments* set) {
  if (!set) return;
  // The head moves on before the node is freed, so the list ends empty and a second call finds
  // nothing to do.
  while (ParticleAttachment* n = set->particles) {
    set->particles = n->next;
    node_free(n);
  }
}

int actor_attachments_retire(ActorAttachments** slot) {
  if (!slot) return ZARN_EINVAL;
  ActorAttachments* att = *slot;
  if (!att) return ZARN_OK;
  particle_list_free(att);
  // When this fails the set is kept, because it holds the head of the remaining splines. The next
  // call passes over the emptied particle list and resumes here.
  int rc = spline_carry_release_all(&att->splines);
  if (rc != ZARN_OK) return rc;
  free(att);
  *slot = nullptr;
  return ZARN_OK;
}
