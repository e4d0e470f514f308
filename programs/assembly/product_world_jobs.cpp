// The world jobs', the snowfall's, the avalanche's, the controllers' and the screen fade's
// entries over the course the current game module runs: its world holder, the render
// settings the holder is bound to, the riders' light state (whose camera slots hold the
// views' zone parameter sets), the world data blocks and the race session's riders.
#include <string.h>

#include "audio/game/audio_services.h"
#include "audio/game/avalanche_sound.h"

#include "game/actors/actor_neighbours.h"
#include "game/actors/controller.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/world_object.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/game_module.h"
#include "game/loop/game_module_links.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/model/rider_light.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"
#include "game/snowfall/snowfall.h"
#include "game/world/collision/collision_object.h"
#include "game/world/world_data_block.h"
#include "game/world/world_holder.h"
#include "game/worldjobs/world_jobs.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_point_data.h"
#include "gfx/renderer/immediate_2d.h"
#include "gfx/renderer/screen_fade_process.h"
#include "gfx/renderer/screen_fades.h"
#include "gfx/world/param_blend.h"
#include "gfx/world/region_grid.h"
#include "gfx/world/terrain_command_pool.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "programs/assembly/product_world_jobs.h"
#include "scene/effects/particle_emitter.h"

namespace {

// ---- the running course ---------------------------------------------------------------------------

GameplayContext* current_gameplay() {
  GameModule* m = game_module_current_get();
  return m ? m->gameplay_context : nullptr;
}

WorldHolder* course_holder() {
  GameplayContext* g = current_gameplay();
  return g && g->course_slots.open ? g->course_slots.world : nullptr;
}

RenderSettings* course_settings() {
  WorldHolder* h = course_holder();
  return h ? h->render_settings : nullptr;
}

// The zone parameter set of a kind (4..12) of a view's entry: the riders' light state's
// camera slot of that view.
ParamBlendSet* view_zone_set(uint32_t view, uint32_t kind) {
  if (view >= ENVIRONMENT_VIEWS_MAX || kind < PARAM_KIND_FIRST || kind > PARAM_KIND_LAST) return nullptr;
  RiderLightState* s = rider_light_state_shared();
  if (!s || !s->ready) return nullptr;
  return s->slots[RIDER_LIGHT_CAMERA_FIRST + view].zone[kind - PARAM_KIND_FIRST];
}

// ---- the controllers -----------------------------------------------------------------------------

// The shape of a type-3 entry as the rigid bodies read it: the volume's identity, its first
// block of nine copied values as the inertia, its root centre as stored as the offset and its
// root sphere's radius at its current scale. The record is read at once by every caller.
thread_local RigidShapeEntry t_shape;

int shape_entry(void*, void* block, uint32_t index, const RigidShapeEntry** out) {
  if (out) *out = nullptr;
  if (!block || !out) return ZARN_EINVAL;
  const WorldDataTable* t = world_data_block_table_get(static_cast<const WorldDataBlock*>(block));
  if (!t || t->type != (int16_t)WORLD_BLOCK_VOLUMES || !t->entries) return ZARN_ENODATA;
  if (index >= t->count) return ZARN_EINVAL;
  const VolumeOctree* v = &static_cast<const VolumeOctree*>(t->entries)[index];
  t_shape = RigidShapeEntry{};
  t_shape.identity = (uint32_t)v->identity;
  t_shape.loaded = v->levels ? 1u : 0u;
  memcpy(t_shape.inertia, v->box_b, sizeof t_shape.inertia);
  memcpy(t_shape.offset, v->base_centre, 3 * sizeof(float));
  t_shape.offset[3] = 0.0f;
  t_shape.radius = v->levels ? x87_expr_mul(v->levels[0].radius, v->scale) : 0.0f;
  *out = &t_shape;
  return ZARN_OK;
}

int block_retain(void*, void* block) { return world_data_block_retain(static_cast<WorldDataBlock*>(block)); }
void block_release(void*, void* block) { world_data_block_release(static_cast<WorldDataBlock*>(block)); }

// The object's own shapes are the volumes of its collision mesh set.
void* object_block(void*, const WorldObject* o) {
  if (!o || !o->collision || !o->collision->mesh) return nullptr;
  const CollisionMeshSet* m = o->collision->mesh;
  return m->kind == COLLISION_MESH_VOLUMES ? m->block : nullptr;
}

// The world constants as the rider controller's contact context reads them; the values the
// constants do not carry keep the riders' defaults.
void body_constants_of(const WorldConstants* k, RiderBodyConstants* out) {
  rider_body_constants_default(out);
  if (!k) return;
  memcpy(out->zero_vector, k->zero, sizeof out->zero_vector);
  memcpy(out->origin_point, &k->identity[12], sizeof out->origin_point);
  memcpy(out->turn_axis_a, &k->rows[0], sizeof out->turn_axis_a);
  memcpy(out->turn_axis_b, &k->rows[4], sizeof out->turn_axis_b);
  memcpy(out->up_axis, k->up, sizeof out->up_axis);
  memcpy(out->rsqrt_three, k->three, sizeof out->rsqrt_three);
  memcpy(out->rsqrt_half, k->half, sizeof out->rsqrt_half);
}

// A push zone's push through the rider controller's impulse entry, with a zeroed contact
// context carrying the world constants and the race session.
int rider_push(void*, void* session, uint32_t index, const void* constants, const float push[4]) {
  RaceSession* s = static_cast<RaceSession*>(session);
  if (!s || !push) return ZARN_EINVAL;
  if (index >= RACE_MAX_RIDERS) return ZARN_ENOTSUP;
  Rider* r = s->riders[index];
  if (!r || rider_check_self(r) != 0 || r->links.race_session != s) return ZARN_ENOTSUP;
  RiderControl* c = static_cast<RiderControl*>(r->attached.control);
  const RiderController* controller = c ? rider_controller_of(c) : nullptr;
  if (!controller || !controller->add_impulse) return ZARN_ENOTSUP;
  RiderBodyConstants k;
  body_constants_of(static_cast<const WorldConstants*>(constants), &k);
  RiderControlContext ctx = {};
  ctx.settings = &k;
  ctx.session = s;
  return controller->add_impulse(c, &ctx, push);
}

// ---- the avalanche -------------------------------------------------------------------------------

AvalancheRaceCounters* race_counters(void*, void* gameplay) {
  GameplayContext* g = static_cast<GameplayContext*>(gameplay);
  if (!g || !g->initialised) return nullptr;
  RaceSession* s = &g->session;
  if (!s->initialised || s->init_error != 0) return nullptr;
  return &s->avalanche_counters;
}

// The view a run keeps of the course's render settings, filled again by every run's links (one
// course runs at a time). The avalanche's particles are placed in world space: the origin is
// the world's; the axis rotations keep the homogeneous row of the identity.
AvalancheRenderView g_run_view;

// A run's links belong together: an open context with a set-up race session and its world
// holder, the holder's render settings, the live sound system drawing with those settings and
// its rumble record.
int run_links(void*, void* gameplay, void* settings, void* sound, AvalancheRumble* rumble,
              const AvalancheRenderView** view) {
  if (view) *view = nullptr;
  if (!view) return ZARN_EINVAL;
  GameplayContext* g = static_cast<GameplayContext*>(gameplay);
  if (!race_counters(nullptr, g)) return ZARN_ENODATA;
  const WorldHolder* holder = g->course_slots.world;
  RenderSettings* rs = static_cast<RenderSettings*>(settings);
  if (!holder || !rs || holder->render_settings != rs) return ZARN_ENODATA;
  const AudioServices* audio = static_cast<const AudioServices*>(sound);
  if (!audio || !audio->sound_system || !audio->renderer || audio->renderer->settings != rs) return ZARN_ENODATA;
  if (!rumble || rumble != avalanche_sound_rumble(nullptr, sound)) return ZARN_ENODATA;
  AvalancheRenderView& v = g_run_view;
  v = {};
  memcpy(v.base, rs->base_matrix, sizeof v.base);
  v.reference[3] = 1.0f;
  v.random = &rs->random;
  v.base_state = rs->bound ? &rs->state.defaults : nullptr;
  const RiderLightState* light = rider_light_state_shared();
  const ParamBlendSet* z = light && light->ready ? light->slots[0].zone[PARAM_KIND_LAST - PARAM_KIND_FIRST] : nullptr;
  v.zone12 = z && z->kind == PARAM_KIND_LAST ? z->current : nullptr;
  *view = &v;
  return ZARN_OK;
}

// ---- the snowfall --------------------------------------------------------------------------------

// The camera entries carry no weight of their own: their values count in full.
int snow_zone_values(void*, uint32_t view, float* weight, float values[SNOW_ZONE_VALUES]) {
  if (!weight || !values) return ZARN_EINVAL;
  const ParamBlendSet* z = view_zone_set(view, PARAM_KIND_LAST);
  if (!z || z->kind != PARAM_KIND_LAST || !z->owner) return ZARN_ENODATA;
  static_assert((uint32_t)SNOW_ZONE_VALUES <= (uint32_t)REGION_PARAM_SLOTS, "the kind-12 values a view setting reads");
  *weight = 0.0f;
  memcpy(values, z->current, SNOW_ZONE_VALUES * sizeof(float));
  return ZARN_OK;
}

void snow_zone_report(void*, uint32_t view, int32_t* kind, int32_t* world) {
  const ParamBlendSet* z = view_zone_set(view, PARAM_KIND_LAST);
  if (kind) *kind = z ? (int32_t)z->kind : -1;
  if (world) *world = z ? (z->owner ? 1 : 0) : -1;
}

DrawContext* course_draw() {
  RenderSettings* s = course_settings();
  return s ? s->bound : nullptr;
}

const float* snow_point_data(void*, uint32_t seed, int32_t count) {
  if (count < 0) return nullptr;
  return draw_point_data_get(course_draw(), seed, (uint32_t)count, 3 * sizeof(float));
}

// One far flake: width and height size (half extents of half the size), the whole
// texture, the colour (alpha, red, green, blue) packed from the top byte down as it comes.
int snow_sprite(void*, const float v[4], float size, const float colour[4]) {
  DrawContext* d = course_draw();
  if (!d || !v || !colour || !d->renderer || !d->renderer->draw_list) return ZARN_EINVAL;
  ImmediateSprite s = {};
  s.position = v;
  s.half[0] = s.half[1] = x87_expr_mul(size, 0.5f);
  s.uv[1][0] = s.uv[1][1] = 1.0f;
  memcpy(s.colour, colour, sizeof s.colour);
  draw_emit_sprite(d, static_cast<DrawCommandList*>(d->renderer->draw_list), &s);
  return draw_context_failed(d) ? ZARN_EIO : ZARN_OK;
}

// ---- the world jobs ------------------------------------------------------------------------------

int job_zone_set(void*, uint32_t view, uint32_t kind, const float** values) {
  if (values) *values = nullptr;
  if (!values || view >= ENVIRONMENT_VIEWS_MAX || kind < PARAM_KIND_FIRST || kind > PARAM_KIND_LAST)
    return ZARN_EINVAL;
  const ParamBlendSet* z = view_zone_set(view, kind);
  if (!z || z->kind != kind) return ZARN_ENODATA;
  *values = z->current;
  return ZARN_OK;
}

int job_flash_step(void*) {
  RenderSettings* s = course_settings();
  if (!s) return ZARN_ENODATA;
  screen_flash_update(s);
  return ZARN_OK;
}

// The job commands of the course's draw context.
int job_command_pool_idle(void*) { return terrain_command_pool_idle(course_draw()); }

// A draw record names a draw context of a renderer whose command list is the one it draws
// into; the list is reached through the context's own renderer.
int job_draw_check(void*, const EffectDrawArgs* record) {
  if (!record || !record->draw_context) return ZARN_EINVAL;
  DrawContext* d = static_cast<DrawContext*>(record->draw_context);
  GameRenderer* r = d->renderer;
  if (!r || &r->draw != d || !r->draw_list) return ZARN_EINVAL;
  return ZARN_OK;
}

// A chunk's trail drawn in the course's draw context into its renderer's command list, the
// options as the layer table; a context that failed gives 5 (the trail draw's own codes
// otherwise).
int job_emitter_draw(void*, void* emitter, uint32_t kind, const AvalancheDrawOptions* options) {
  ParticleTrail* t = static_cast<ParticleTrail*>(emitter);
  DrawContext* d = course_draw();
  if (!t || !options || !d) return ZARN_EINVAL;
  if (!d->renderer || !d->renderer->draw_list) {
    draw_context_fail(d);
    return ZARN_EINVAL;
  }
  uint32_t values[sizeof options->words / sizeof options->words[0]];
  for (uint32_t i = 0; i < sizeof values / sizeof values[0]; ++i) values[i] = (uint32_t)options->words[i];
  const ParticleLayerTable layers = {values, sizeof values / sizeof values[0]};
  return particle_trail_draw(t, kind, d, static_cast<DrawCommandList*>(d->renderer->draw_list), &layers);
}

// The links of a run the job starts: the running course's context and render settings, its
// module's sound system and that system's rumble.
int job_run_links(void*, void** gameplay, void** settings, void** sound, void** rumble) {
  if (gameplay) *gameplay = nullptr;
  if (settings) *settings = nullptr;
  if (sound) *sound = nullptr;
  if (rumble) *rumble = nullptr;
  if (!gameplay || !settings || !sound || !rumble) return ZARN_EINVAL;
  GameModule* m = game_module_current_get();
  GameplayContext* g = m ? m->gameplay_context : nullptr;
  RenderSettings* rs = course_settings();
  AudioServices* audio = m && m->links ? m->links->sound_system : nullptr;
  AvalancheRumble* r = audio ? avalanche_sound_rumble(nullptr, audio) : nullptr;
  if (!g || !rs || !r) return ZARN_ENODATA;
  *gameplay = g;
  *settings = rs;
  *sound = audio;
  *rumble = r;
  return ZARN_OK;
}

// ---- the world step ------------------------------------------------------------------------------

// The world-step context is the course's world holder: the course it was opened for comes
// first, its streamed world is the world the actors step in.
int world_ready(void*, void* step_context, void* world, void* course) {
  const WorldHolder* h = static_cast<const WorldHolder*>(step_context);
  if (!h || !h->course || !h->open) return ZARN_ENODATA;
  if (h->closing) return ZARN_EBUSY;
  if (h->first_error) return h->first_error;
  if ((course && course != h->course) || (world && world != &h->stream.world)) return ZARN_NOT_NOW;
  return ZARN_OK;
}

// ---- the screen fades ----------------------------------------------------------------------------

int fade_step_rate(void*, int32_t* rate) { return game_module_step_rate_get(game_module_current_get(), rate); }

// The light region values of the course the renderer draws: the region table its world
// holder is bound to.
int fade_region_values_reset(void*, void* renderer) {
  GameRenderer* r = static_cast<GameRenderer*>(renderer);
  if (!r) return ZARN_EINVAL;
  WorldHolder* h = course_holder();
  if (!h || !h->region_node.region) return ZARN_ENODATA;
  if (h->render_settings != r->settings) return ZARN_EINVAL;
  region_values_reset(&h->region_node.region->subscribers);
  return ZARN_OK;
}

}  // namespace

void product_world_jobs_actor_fill(ActorNeighbourOps* actors) {
  if (actors) actors->world_ready = world_ready;
}

void product_world_jobs_fill(ControllerNeighbourOps* controller, AvalancheNeighbourOps* avalanche,
                             SnowfallNeighbours* snowfall, WorldJobNeighbours* jobs, ScreenFadeNeighbourOps* fade) {
  if (controller) {
    controller->shape_entry = shape_entry;
    controller->block_retain = block_retain;
    controller->block_release = block_release;
    controller->object_block = object_block;
    controller->rider_push = rider_push;
  }
  if (avalanche) {
    avalanche->race_counters = race_counters;
    avalanche->run_links = run_links;
  }
  if (snowfall) {
    snowfall->zone_values = snow_zone_values;
    snowfall->zone_report = snow_zone_report;
    snowfall->point_data = snow_point_data;
    snowfall->sprite = snow_sprite;
  }
  if (jobs) {
    jobs->zone_set = job_zone_set;
    jobs->flash_step = job_flash_step;
    jobs->command_pool_idle = job_command_pool_idle;
    jobs->draw_check = job_draw_check;
    jobs->emitter_draw = job_emitter_draw;
    jobs->run_links = job_run_links;
  }
  if (fade) {
    fade->step_rate = fade_step_rate;
    fade->region_values_reset = fade_region_values_reset;
  }
}
