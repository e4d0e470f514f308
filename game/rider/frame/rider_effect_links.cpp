/*
 * Fills two operation tables, for the effect driver and for the post stage, with adapters that
 * fetch a rider's own record and the data it needs and hand both to the module that does the work.
 * Course data is reached from the step context through the gameplay context to the world's render
 * settings; colours and animation bank come from one shared settings block. A missing world or
 * missing render settings gives ZARN_ENODATA. The links entry checks the shared parameters that
 * other adapters dereference untested, so it has to succeed before they run.
 */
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
#include "game/world/types/surface_row.h"
#include "game/world/world_holder.h"
#include "game/actors/physics_rate.h"
#include "game/rider/record/physics_step.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"

namespace {

// One block for the whole process, filled with the defaults on the first call. The flag is a plain
// bool with no lock, so this relies on the single engine thread. Later writes through the returned
// pointer persist, because the defaults are not applied again here.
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
  // A module without links still updates the halo: the data service is then passed as null.
  GameDataService* data = g->module->links ? g->module->links->services.game_data : nullptr;
  return rider_anger_halo_update(rider_anger_block_of(r), r, reinterpret_cast<const RiderAngerParams*>(params()->anger),
                                 g, data);
}

int pulse(void*, Rider* r, const RiderStepContext*) {
  if (!r) return ZARN_EINVAL;
  rider_pulse_update(rider_pulse_of(r), r, params()->pulse_rate);
  return ZARN_OK;
}

// The effect words of a surface row, in row order: the sparks and rail sparks switches,
// then the spray's skid switch, skid lift, spray chance, mist amount, landing switch,
// landing deep switch, landing decay, edge amounts A and B, strand switch and strand speeds.
uint32_t effect_word(const SurfaceRow& row, uint32_t index) {
  uint32_t w = 0;
  memcpy(&w, row.effect_words + 4 * index, sizeof w);
  return w;
}

// The rider's surface table is its control context's; 120 without one.
int surface_rows_of(Rider* r, const RiderStepContext* step, const SurfaceRow** out) {
  *out = nullptr;
  RiderControl* c = rider_control_of(r);
  if (!c) return ZARN_ENODATA;
  RiderControlContext ctx;
  const int rc = rider_control_context_from_step(c, step, &ctx);
  if (rc != ZARN_OK) return rc;
  *out = reinterpret_cast<const SurfaceRow*>(ctx.surface_table);
  // The context call can succeed and still leave no table, so success here also needs a non-null
  // pointer.
  return *out ? ZARN_OK : ZARN_ENODATA;
}

// The module's view of the course world's render settings and the colour table.
int view_of(const RiderStepContext* step, RiderEffectView* view) {
  const GameplayContext* g = step ? step->context : nullptr;
  const WorldHolder* holder = g ? g->course_slots.world : nullptr;
  if (!holder || !holder->render_settings) return ZARN_ENODATA;
  rider_effect_view_of(holder->render_settings, settings(), view);
  return ZARN_OK;
}

// The flare advances by one step of the physics rate.
int spark(void*, Rider* r, const RiderStepContext* step) {
  if (!r || !step) return ZARN_EINVAL;
  RiderEffectView view;
  int rc = view_of(step, &view);
  if (rc != ZARN_OK) return rc;
  const SurfaceRow* rows = nullptr;
  if ((rc = surface_rows_of(r, step, &rows)) != ZARN_OK) return rc;
  SparkSurface surfaces[SURFACE_ROWS];
  // Only the first two effect words of each row go to the sparks. The loop reads SURFACE_ROWS
  // rows, so the table must be at least that long. The array is on the stack and valid only during
  // the update call.
  for (uint32_t i = 0; i < SURFACE_ROWS; ++i) surfaces[i] = {effect_word(rows[i], 0), effect_word(rows[i], 1)};
  PhysicsStepRate rate;
  if ((rc = physics_rate_get(step, &rate)) != ZARN_OK) return rc;
  return rider_sparks_update(rider_spark_of(r), r, rider_spark_params_of(params()), &view, physics_rate_value(&rate),
                             surfaces, SURFACE_ROWS);
}

int boost(void*, Rider* r, const RiderStepContext* step) {
  RiderEffectView view;
  const int rc = view_of(step, &view);
  if (rc != ZARN_OK) return rc;
  return rider_boost_update(rider_streaks_of(r), r, settings()->bank, rider_boost_params_of(params()), &view);
}

// The planes' tint requests are kept in the rider's tint slot.
int planes(void*, Rider* r, const RiderStepContext*) {
  if (!r) return ZARN_EINVAL;
  return rider_planes_update(rider_planes_of(r), r, reinterpret_cast<const RiderPlanesParams*>(params()->planes),
                             rider_tints_of(r));
}

int glow(void*, Rider* r, const RiderStepContext* step) {
  RiderEffectView view;
  const int rc = view_of(step, &view);
  if (rc != ZARN_OK) return rc;
  return rider_glow_update(rider_glow_of(r), r, settings()->bank, reinterpret_cast<const RiderGlowParams*>(params()->glow),
                           &view);
}

const EffectDriverOps* build_driver() {
  static EffectDriverOps ops;
  // The copy overwrites the whole table, so it must come before the assignments; an entry not set
  // below keeps its unbuilt value.
  ops = *effect_driver_ops_unbuilt();
  ops.links = links;
  ops.trail = trail;
  ops.air_ribbon = air_ribbon;
  ops.anger = anger;
  ops.pulse = pulse;
  ops.spark = spark;
  ops.boost = boost;
  ops.planes = planes;
  ops.glow = glow;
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
  // Only the sound system is replaced. The other entries stay the unbuilt ones, so the surface
  // table, the sound step and the wake update still return ZARN_ENOTSUP through this table.
  ops = *post_stage_ops_unbuilt();
  ops.sound_system = sound_system;
  return &ops;
}

}  // namespace

RiderEffectSettings* rider_effect_settings_shared(void) { return settings(); }

void rider_effect_settings_defaults(RiderEffectSettings* s) {
  if (!s) return;
  // The zeroing also sets the bank to null. Only the effect part of each colour entry then becomes
  // 1; its other fields stay zero.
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
  // The random state is passed by address, so views of one RenderSettings share one state and a
  // number drawn through one view moves it on for the others. The constants below are copied. The
  // view must not outlive the render settings.
  out->random = &k.effect_random;
  memcpy(out->rsqrt_three, k.rsqrt_three, sizeof out->rsqrt_three);
  memcpy(out->rsqrt_half, k.rsqrt_half, sizeof out->rsqrt_half);
  memcpy(out->transform_row, k.transform_row, sizeof out->transform_row);
}

const EffectDriverOps* effect_driver_ops_landed(void) {
  // The local static builds the table on the first call, not at program start, and later calls
  // return the same pointer.
  static const EffectDriverOps* ops = build_driver();
  return ops;
}

const PostStageOps* post_stage_ops_landed(void) {
  static const PostStageOps* ops = build_post();
  return ops;
}
