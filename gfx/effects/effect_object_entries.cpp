/*
 * Adapts emitter states, effect textures and the animated-points draw to the untyped entries that
 * scripted actors call. The actor holds each state as an opaque pointer: create allocates it, step
 * advances it, view copies out what a caller may read, points_emit draws it and release frees it.
 * The leading context argument is ignored by every entry, so all data travels through the state
 * and the draw context.
 */
#include "gfx/effects/effect_object_entries.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/script_actor_neighbours.h"
#include "gfx/draw/draw_context.h"
#include "gfx/effects/animated_points.h"
#include "gfx/effects/emitter_state.h"
#include "gfx/texture/effect_textures.h"
#include "host/common/status.h"

int effects_emitter_create(void*, const uint8_t* description, const float transform[16], const float reference[4],
                           GameRandom* random, void** out) {
  // A filled *out is refused because overwriting it would lose the state already held there.
  if (!description || !transform || !reference || !random || !out || *out) return ZARN_EINVAL;
  EmitterStateDescription d;
  // The description arrives as plain bytes, so it is copied into a local structure instead of
  // being read through a cast pointer, which would need suitable alignment.
  memcpy(&d, description, sizeof d);
  EmitterState* s = (EmitterState*)calloc(1, sizeof *s);
  if (!s) return ZARN_ENOMEM;
  int rc = emitter_state_create(s, &d, transform, reference, random);
  if (rc != ZARN_OK) {
    // *out is still null here, so the caller has nothing to release after a failure.
    free(s);
    return rc;
  }
  *out = s;
  return ZARN_OK;
}

int effects_emitter_step(void*, void* state, int32_t rate) {
  return emitter_fade_step(static_cast<EmitterState*>(state), rate);
}

int effects_emitter_view(void*, void* state, EffectEmitterView* out) {
  const EmitterState* s = static_cast<const EmitterState*>(state);
  if (!s || !out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  out->hidden = !s->updated || s->count == 0;
  out->enabled = !s->done;
  out->blend_kind = (int32_t)s->blend_mode;
  out->base_frame = (int32_t)s->texture_selector;
  out->current_frame = s->frame_phase;
  for (int i = 0; i < 3; ++i) {
    out->box[i] = s->bounds_min[i];
    out->box[4 + i] = s->bounds_max[i];
  }
  // The box is two four-component points, minimum at 0..3 and maximum at 4..7; both get w = 1.
  out->box[3] = 1.0f;
  out->box[7] = 1.0f;
  return ZARN_OK;
}

void effects_emitter_release(void*, void* state) { free(state); }

const void* effects_texture_table(void*, void* draw_context) {
  const DrawContext* d = static_cast<const DrawContext*>(draw_context);
  return d ? d->effect_textures : nullptr;
}

bool effects_points_emit(void*, void* draw_context, void* state, int32_t frame) {
  DrawContext* d = static_cast<DrawContext*>(draw_context);
  const EmitterState* s = static_cast<const EmitterState*>(state);
  if (!d || draw_context_failed(d)) return false;
  DrawCommandList* l = d->renderer ? static_cast<DrawCommandList*>(d->renderer->draw_list) : nullptr;
  // Unlike an unloaded texture, a missing piece or a frame outside the table latches the context's
  // error, so later calls return at the check above.
  if (!s || !l || !d->state || !d->effect_textures || frame < 0 || frame >= (int32_t)EFFECT_TEXTURE_ENTRIES) {
    draw_context_fail(d);
    return false;
  }
  const int32_t slot = effect_texture_selector(d, (uint32_t)frame);
  if (slot < 0) return true;  // a texture that is not loaded draws nothing
  d->state->textures[0] = (int16_t)slot;
  AnimatedPointsSource source;
  animated_points_source_from(&source, s);
  draw_emit_animated_points(d, l, &source);
  return !draw_context_failed(d);
}

void effects_fill_script_actor(ScriptActorNeighbourOps* t) {
  if (!t) return;
  t->emitter_state_create = effects_emitter_create;
  t->emitter_state_step = effects_emitter_step;
  t->emitter_state_view = effects_emitter_view;
  t->emitter_state_release = effects_emitter_release;
  t->effect_textures = effects_texture_table;
  t->points_emit = effects_points_emit;
}
