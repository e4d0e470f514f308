#include "game/rider/frame/rider_effect_links.h"

#include <string.h>

#include "game/loop/race_session.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/effect_stage_driver.h"
#include "game/rider/frame/rider_post_stages.h"
#include "game/rider/model/rider_effects.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"

namespace {

RiderEffectSettings* settings() {
  static RiderEffectSettings s;
  static bool made = false;
  if (!made) {
    rider_effect_settings_defaults(&s);
    made = true;
  }
  return &s;
}

// The links every effect reads: the gameplay with its game module, the course world's
// render settings and the shared effect parameters.
int links(void*, RaceSession*, const RiderStepContext* step) {
  if (!step) return ZARN_EINVAL;
  const GameplayContext* g = step->context;
  if (!g || !g->module) return ZARN_ENODATA;
  const WorldHolder* holder = g->course_slots.world;
  if (!holder || !holder->render_settings) return ZARN_ENODATA;
  return rider_effect_params_shared() ? ZARN_OK : ZARN_ENODATA;
}

const RiderEffectParams* params() { return rider_effect_params_shared(); }

int trail(void*, Rider* r, const RiderStepContext* step) {
  const GameplayContext* g = step ? step->context : nullptr;
  const WorldHolder* holder = g ? g->course_slots.world : nullptr;
  if (!holder || !holder->render_settings) return ZARN_ENODATA;
  RiderEffectSettings* s = settings();
  RiderEffectView view;
  rider_effect_view_of(holder->render_settings, s, &view);
  return rider_board_trail_update(rider_trail_of(r), r, s->bank, rider_trail_params_of(params()), &view);
}

// The air ribbon reads the same block as the planes.
int air_ribbon(void*, Rider* r, const RiderStepContext* step) {
  if (!step || !step->session) return ZARN_ENODATA;
  return rider_air_ribbon_update(rider_air_ribbon_of(r), r, step->session->tick,
                                 reinterpret_cast<const RiderPlanesParams*>(params()->planes));
}

int anger(void*, Rider* r, const RiderStepContext* step) {
  GameplayContext* g = step ? step->context : nullptr;
  if (!g || !g->module) return ZARN_ENODATA;
  GameDataService* data = g->module->links ? g->module->links->services.game_data : nullptr;
  return rider_anger_halo_update(rider_anger_block_of(r), r, reinterpret_cast<const RiderAngerParams*>(params()->anger),
                                 g, data);
}

int pulse(void*, Rider* r, const RiderStepContext*) {
  if (!r) return ZARN_EINVAL;
  rider_pulse_update(rider_pulse_of(r), r, params()->pulse_rate);
  return ZARN_OK;
}

const EffectDriverOps* build_driver() {
  static EffectDriverOps ops;
  ops = *effect_driver_ops_unbuilt();
  ops.links = links;
  ops.trail = trail;
  ops.air_ribbon = air_ribbon;
  ops.anger = anger;
  ops.pulse = pulse;
  return &ops;
}

int sound_system(void*, Rider* r, void** out) {
  if (!out) return ZARN_EINVAL;
  *out = nullptr;
  RiderControl* c = rider_control_of(r);
  if (!c) return ZARN_ENODATA;
  return rider_sound_system(c, out);
}

const PostStageOps* build_post() {
  static PostStageOps ops;
  ops = *post_stage_ops_unbuilt();
  ops.sound_system = sound_system;
  return &ops;
}

}  // namespace

RiderEffectSettings* rider_effect_settings_shared(void) { return settings(); }

void rider_effect_settings_defaults(RiderEffectSettings* s) {
  if (!s) return;
  memset(s, 0, sizeof *s);
  for (RiderColourEntry& c : s->colours)
    for (float& v : c.effect) v = 1.0f;
}

void rider_effect_view_of(RenderSettings* render, RiderEffectSettings* s, RiderEffectView* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  if (s) out->colours = s->colours;
  if (!render) return;
  RenderSettings::RiderConstants& k = render->rider;
  out->random = &k.effect_random;
  memcpy(out->rsqrt_three, k.rsqrt_three, sizeof out->rsqrt_three);
  memcpy(out->rsqrt_half, k.rsqrt_half, sizeof out->rsqrt_half);
  memcpy(out->transform_row, k.transform_row, sizeof out->transform_row);
}

const EffectDriverOps* effect_driver_ops_landed(void) {
  static const EffectDriverOps* ops = build_driver();
  return ops;
}

const PostStageOps* post_stage_ops_landed(void) {
  static const PostStageOps* ops = build_post();
  return ops;
}
