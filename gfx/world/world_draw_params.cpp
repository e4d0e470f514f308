/*
 * Tests pointers first, then the calling thread, then the holder's state, so a caller with several
 * problems gets the earliest code.
 */
#include "gfx/world/world_draw_params.h"

#include <string.h>

#include "host/common/status.h"

int world_draw_params_get(const WorldDrawInputs* in, WorldDrawParams* out) {
  if (!in || !out || !in->context_open || !in->holder || !in->settings || !in->renderer) return ZARN_EINVAL;
  if (!in->renderer_thread) return ZARN_EPERM;
  const WorldDrawHolderPart* h = in->holder;
  if (!h->bound || !h->region || h->closing) return ZARN_EBUSY;
  const WorldDrawSettingsPart* s = in->settings;
  // Filled as a zeroed local, so a course without an avalanche source hands on zero level and
  // system, and an early return cannot leave out half written.
  WorldDrawParams p{};
  p.state = in->renderer->state;
  p.world_draw_word = s->world_draw_word;
  p.world_draw_record = s->world_draw_record;
  p.zero = 0;
  p.world_draw_count = in->renderer->world_draw_count;
  p.terrain_record = s->terrain_record;
  memcpy(p.world_vector, s->world_vector, sizeof p.world_vector);
  if (in->avalanche) {
    p.avalanche_level = in->avalanche->level;
    p.avalanche = in->avalanche->system;
  }
  memcpy(p.sound, h->sound, sizeof p.sound);
  p.light_caches = h->light_caches;
  p.region = h->region;
  p.frame = in->renderer->frame;
  *out = p;
  return ZARN_OK;
}
