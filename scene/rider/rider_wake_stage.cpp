/*
 * Turns one rider's state into the arguments of the scene's wake update. The update runs the
 * readiness check, finds the model instance and the surface entry for the rider's character, then
 * fills the inputs and the tuning; the first non-zero code ends the step before the wake is
 * touched. The inputs are pointers into the rider, the model's bones and the tuning entry, so they
 * are rebuilt on the stack for each update and hold only while those owners stay put.
 */
#include "scene/rider/rider_wake_stage.h"

#include <stddef.h>
#include <string.h>

#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/record/rider_record.h"
#include "gfx/draw/draw_context.h"
#include "gfx/effects/emitter_definitions.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "scene/effects/rider_wake.h"
#include "scene/rider/rider_effect_resources.h"

// The entry's three wake words are the wake's surface record.
static_assert(offsetof(SurfaceEffectTuning, wake_factor) - offsetof(SurfaceEffectTuning, wake_amount) ==
                  offsetof(RiderWakeSurface, factor),
              "the wake words line up");
static_assert(offsetof(SurfaceEffectTuning, wake_spray) - offsetof(SurfaceEffectTuning, wake_amount) ==
                  offsetof(RiderWakeSurface, spray),
              "the wake words line up");
// The tuning fill copies this block as raw bytes, so a change of size on one side has to stop the
// build.
static_assert(sizeof(RiderEffectParams::general) == sizeof(RiderWakeTuning::t), "the wake block is sixteen values");

namespace {

// The approach channels the wake reads: the steer (also the probe's lift factor), the brake
// and the state vector (its first word is the channel's value).
constexpr uint32_t kSteer = 0, kBrake = 3, kState = 11;

}  // namespace

// The surfaces slot points at a holder whose first word is the table's address, hence the second
// dereference. A null context or slot gives null, as does a null first word.
const void* rider_wake_character_table(const GameplayContext* g) {
  const void* const* holder = g ? static_cast<const void* const*>(g->course_slots.surfaces) : nullptr;
  return holder ? *holder : nullptr;
}

int rider_wake_stage_ready(const Rider* r, const RiderStepContext* step) {
  if (!r || !step) return ZARN_EINVAL;
  const GameplayContext* g = step->context;
  if (!g || !rider_render_settings_of(g) || !rider_effect_params_shared() || !rider_wake_character_table(g))
    return ZARN_ENODATA;
  return r->visuals.model ? ZARN_OK : ZARN_ENODATA;
}

int rider_wake_input_fill(const Rider* r, const ModelInstance* m, const SurfaceEffectTuning* entry,
                          RiderWakeInput* out) {
  if (!r || !m || !entry || !out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  const int32_t bone = r->ground.wake_bone;
  // With 20 nodes, bone 19 passes while 20 and -1 give ZARN_ENODATA, and the inputs stay zeroed by
  // the memset.
  if (!m->bones || bone < 0 || (uint32_t)bone >= m->node_count) return ZARN_ENODATA;
  const RiderGroundValues& g = r->ground;
  out->velocity = g.velocity.v;
  out->spread = g.ground_normal.v;
  out->alignment = g.ground_side.v;
  out->board = reinterpret_cast<const float(*)[4]>(m->bones[bone]);
  out->direction = g.ground_forward.v;
  out->lean = &g.approach[kSteer].value;
  out->length = &g.approach[kSteer].value;
  out->carve = &g.approach[kBrake].value;
  out->gate = &g.approach[kState].value;
  out->reverse = &g.travel_stance;
  out->mode = &r->mode.mode;
  // Reads wake_amount and the words after it as one record; the offset assertions at the top keep
  // this cast in step with the entry's layout.
  out->surface = reinterpret_cast<const RiderWakeSurface*>(&entry->wake_amount);
  return ZARN_OK;
}

int rider_wake_tuning_fill(const RiderEffectParams* params, const RenderSettings* settings,
                           const RiderWakeSettings* wake, int32_t slot, RiderWakeTuning* out) {
  if (!params || !settings || !wake || !out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  // The slot indexes the colours below; a refused one leaves the tuning zeroed.
  if (slot < 0 || slot >= (int32_t)RIDER_WAKE_SELECTION_SLOTS) return ZARN_ERANGE;
  memcpy(out->t, params->general, sizeof out->t);
  out->reference = settings->rider.zero_vector;
  out->unused = settings->rider.reference_offset;
  out->colour = wake->colours[slot];
  out->noise = effects_noise_table();
  return ZARN_OK;
}

int rider_wake_stage_update(Rider* r, const RiderStepContext* step) {
  int rc = rider_wake_stage_ready(r, step);
  if (rc != ZARN_OK) return rc;
  const ModelInstance* m = model_handle_instance(static_cast<const ModelHandle*>(r->visuals.model));
  if (!m) return ZARN_ENODATA;
  const SurfaceEffectTuning* entry = nullptr;
  rc = surface_effect_tuning_record(rider_wake_character_table(step->context), r->ground.character_index, &entry);
  if (rc != ZARN_OK) return rc;
  RiderWakeInput in;
  rc = rider_wake_input_fill(r, m, entry, &in);
  if (rc != ZARN_OK) return rc;
  RiderWakeTuning tuning;
  // The readiness check does not cover the shared wake settings; if they are null, the fill
  // answers ZARN_EINVAL.
  rc = rider_wake_tuning_fill(rider_effect_params_shared(), rider_render_settings_of(step->context),
                              rider_wake_settings_shared(), r->select.selection, &tuning);
  if (rc != ZARN_OK) return rc;
  return rider_wake_update(reinterpret_cast<RiderWake*>(r->visuals.strands), &in, &tuning);
}
