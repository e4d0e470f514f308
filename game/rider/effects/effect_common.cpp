/*
 * Gives the rider effects their common services: random numbers, bone matrices, scene calls, tint
 * requests and typed access to records held in the rider's visuals. Random state belongs to the
 * caller, while the scene calls go through one pointer shared by the whole program. That pointer
 * starts on stubs that return ZARN_ENOTSUP, so effects needing the scene fail until a table is
 * installed.
 */
#include <stdlib.h>
#include <string.h>

#include "game/rider/effects/effect_math.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_binding.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"

static_assert(sizeof(AirRibbon) == sizeof(RiderRibbon), "the ribbon is the visual build's record");
static_assert(offsetof(AirRibbon, max_count) == offsetof(RiderRibbon, count), "its maximum is the built count");
static_assert(offsetof(AirRibbon, scroll) == offsetof(RiderRibbon, value), "its scroll is the built value");

namespace {

const uint32_t kRandom[3][2] = {{102349u, 6901884u}, {1976789u, 17316u}, {6335017u, 3147720u}};

int segment_texture_unbuilt(RiderTrail*, uint32_t, const float*) { return ZARN_ENOTSUP; }
int emitter_setup_unbuilt(void*, const void*, const RiderEffectView*) { return ZARN_ENOTSUP; }
int trail_emit_unbuilt(void*, const float*, const float*, const float*, int, float) { return ZARN_ENOTSUP; }
const RiderEffectSceneOps kSceneUnbuilt = {segment_texture_unbuilt, emitter_setup_unbuilt, trail_emit_unbuilt};
const RiderEffectSceneOps* g_scene = &kSceneUnbuilt;

}  // namespace

// The new state is itself the bit pattern of a float from 1 up to 2, and subtracting 1 gives a
// result from 0 up to but not including 1: 0x3FC00000 is 1.5 and returns 0.5. An unknown variant
// uses the first constants.
float effect_random_unit(uint32_t* state, uint32_t variant) {
  const uint32_t* k = kRandom[variant <= EFFECT_RANDOM_THIRD ? variant : 0];
  *state = ((*state * k[0] + k[1]) & 0x007FFFFFu) | 0x3F800000u;
  float f;
  memcpy(&f, state, sizeof f);
  return effect_math::sub(f, 1.0f);
}

int effect_model_of(const Rider* r, ModelInstance** out) {
  *out = nullptr;
  ModelInstance* m = model_handle_instance(static_cast<const ModelHandle*>(r->visuals.model));
  if (!m || !m->bones) return ZARN_ENODATA;
  *out = m;
  return 0;
}

// Maps the rider's bone number to a model node and returns a pointer into the model's own table,
// not a copy. Both indices are checked, and *out is null on failure.
int effect_bone_matrix(const Rider* r, uint32_t bone, int second, const float** out) {
  *out = nullptr;
  ModelInstance* m;
  if (effect_model_of(r, &m)) return ZARN_ENODATA;
  const float(*table)[16] = second ? m->skins : m->bones;
  if (!table || bone >= RIDER_BONES) return ZARN_ENODATA;
  const int32_t index = r->skeleton.bones[bone];
  if (index < 0 || (uint32_t)index >= m->node_count) return ZARN_ENODATA;
  *out = table[index];
  return 0;
}

const RiderEffectSceneOps* rider_effect_scene_ops(void) { return g_scene; }
const RiderEffectSceneOps* rider_effect_scene_ops_unbuilt(void) { return &kSceneUnbuilt; }
// Returns the previous table so that a caller can put it back; null restores the stubs, so the
// pointer is never null.
const RiderEffectSceneOps* rider_effect_scene_ops_install(const RiderEffectSceneOps* ops) {
  const RiderEffectSceneOps* before = g_scene;
  g_scene = ops ? ops : &kSceneUnbuilt;
  return before;
}

int rider_tint_request(RiderTintList* list, const float scale[3], const float colour[4]) {
  if (!list || !scale || !colour) return ZARN_EINVAL;
  // A full list is refused before anything is written, leaving the queued requests intact.
  if (list->count < 0 || list->count >= (int32_t)RIDER_TINT_REQUESTS) return ZARN_ERANGE;
  list->flag = 1;
  RiderTintRequest& q = list->requests[list->count++];
  memcpy(q.scale, scale, sizeof q.scale);
  memcpy(q.colour, colour, sizeof q.colour);
  return 0;
}

AirRibbon* rider_air_ribbon_of(Rider* r) { return r ? reinterpret_cast<AirRibbon*>(r->visuals.air_ribbon) : nullptr; }
RiderTrail* rider_trail_of(Rider* r) { return r ? reinterpret_cast<RiderTrail*>(r->visuals.trail) : nullptr; }
static_assert(sizeof(RiderTintList) <= sizeof(((RiderVisuals*)nullptr)->tints), "the tint list fits the rider's slot");
RiderTintList* rider_tints_of(Rider* r) { return r ? reinterpret_cast<RiderTintList*>(r->visuals.tints) : nullptr; }
PulseRecord* rider_pulse_of(Rider* r) { return r ? reinterpret_cast<PulseRecord*>(r->visuals.pulse) : nullptr; }
AngerHalo** rider_anger_block_of(Rider* r) {
  return r ? reinterpret_cast<AngerHalo**>(&r->visuals.anger_halos) : nullptr;
}
