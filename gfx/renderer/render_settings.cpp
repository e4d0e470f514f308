/*
 * Writes the default render settings and fills the tables of other modules with entries that reach
 * the draw context. Entries given an untyped pointer turn it back into a DrawContext, then test
 * boxes against its current view, push or pop its state, or read its sticky error. The rider hook
 * is the one piece of changeable state kept here, and it must be installed before
 * render_settings_init runs to take part in the defaults.
 */
#include "gfx/renderer/render_settings.h"

#include <string.h>

#include "enginehost/engine/engine_neighbours.h"
#include "files/boot/boot_neighbours.h"
#include "game/actors/actor_math.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/script_actor_neighbours.h"
#include "game/loop/game_neighbours.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/effects/emitter_definitions.h"
#include "gfx/effects/trails.h"
#include "gfx/renderer/immediate_2d.h"
#include "gfx/renderer/screen_fades.h"
#include "host/common/status.h"

// The engine host keeps the settings as a block of its own, since it may not see this type.
static_assert(sizeof(RenderSettings) <= RENDER_SETTINGS_SIZE, "the engine host's block holds the settings");

namespace {

DrawContext* draw_of(void* p) { return (DrawContext*)p; }

// The clip matrix of the current view: the world-view times the projection.
int classify(DrawContext* d, const float box[8]) {
  float clip[16];
  memcpy(clip, d->m.projection, sizeof clip);
  mat4_premul(clip, d->m.world_view);
  return box_frustum_classify(box, box + 4, clip);
}

// The error output is optional. A call that did not run and left no status still has to look like
// an error, so it becomes ZARN_EINVAL; a call that ran gives 0.
int run_on_owner(void*, DrawContext* d, RendererOwnerFn fn, void* data, int32_t* error) {
  int32_t status = 0;
  int ran = draw_context_run_on_owner(d, fn, data, &status);
  if (error) *error = ran ? 0 : status != 0 ? status : ZARN_EINVAL;
  return ran;
}

int set_screen_format(void*, GameRenderer* r, uint32_t format) {
  if (!r) return ZARN_EINVAL;
  draw_view_set_layout(r, format);
  return ZARN_OK;
}

int set_screen_offset(void*, GameRenderer* r, int32_t x, int32_t y) {
  if (!r) return ZARN_EINVAL;
  game_renderer_set_screen_offset(r, x, y);
  return ZARN_OK;
}

// size goes into both half extents, so a size of 4 gives a sprite 8 across. The texture
// coordinates run from 0 to 1, uv[0] keeping the zeros of the initialiser.
void trail_sprite(DrawContext* d, DrawCommandList* l, const float position[4], float size, const float colour[4]) {
  ImmediateSprite s = {};
  s.position = position;
  s.half[0] = s.half[1] = size;
  s.uv[1][0] = s.uv[1][1] = 1.0f;
  memcpy(s.colour, colour, sizeof s.colour);
  draw_emit_sprite(d, l, &s);
}

// A sprite takes up to nine vertex units (one to reach an even unit) and a sprite record.
bool trail_sprite_room(DrawContext* d) { return sprite_vertices_room(d, 9) && sprite_pool_room(d); }

const TrailSpriteOps kTrailSprites = {trail_sprite, trail_sprite_room};

// Read at each render_settings_init, so a hook installed later does not reach settings already
// written.
RiderDrawSettingsInit g_rider_init = nullptr;

int bind_worker(void*, GameRenderer* r, SourceWorker* worker) {
  return game_renderer_bind_worker_direct(r, worker) ? 0 : ZARN_EINVAL;
}

}  // namespace

// Clears the whole record first, so only the non-zero defaults are written below. That also wipes
// pointers such as link_cell and terrain_patches without releasing anything, so it must not run on
// settings in use.
void render_settings_init(RenderSettings* s) {
  if (!s) return;
  memset(s, 0, sizeof *s);
  RenderStateBlock* b = &s->state;
  b->defaults = render_state_default_record();
  b->clear_alpha = 255;
  b->fog_start = 500.0f;
  // The frame passes elements 1 to 3 to the batcher first and element 0 last. Its conversion to
  // bytes truncates: 0.462 times 255 is 117.81 and gives 117.
  b->fog_colour[0] = 1.0f;
  b->fog_colour[1] = 0.462f;
  b->fog_colour[2] = 0.568f;
  b->fog_colour[3] = 0.741f;
  b->fog_density = 0.05f;
  b->fog_terms[2] = 1.0f;
  b->terrain_drawing = 1;
  for (uint32_t& t : b->model_textures) t = 1;
  b->effect_scale = 1.0f;
  s->calibration[0] = -9.0f;
  s->calibration[1] = 0.0f;
  s->calibration[2] = 1.03f;
  s->calibration[3] = 1.0f;
  s->mist[0] = 25000.0f;
  s->mist[1] = 18000.0f;
  s->fov_scale = 2.0f;
  s->min_near = 25.0f;
  // Stepping by 5 walks the diagonal of a 4x4 matrix, elements 0, 5, 10 and 15, which leaves an
  // identity matrix.
  for (int i = 0; i < 4; ++i) s->base_matrix[5 * i] = 1.0f;
  s->projection_mode = 1;
  for (int i = 0; i < 3; ++i) s->job_turn_axes[i][i] = 1.0f;
  s->job_origin[3] = 1.0f;
  random_seed(&s->random, 0);
  RenderSettings::RiderConstants& k = s->rider;
  for (int i = 0; i < 4; ++i) {
    k.rsqrt_three[i] = 3.0f;
    k.rsqrt_half[i] = 0.5f;
  }
  k.up_axis[2] = 1.0f;
  k.transform_row[3] = 1.0f;
  screen_flash_init(s);
  // The emitter definitions' template and the gates' noise belong to the run, not to one
  // settings block: the engine host's block has no room for them.
  emitter_definition_library_init(effects_definition_library());
  noise_table_init_seeded(effects_noise_table());
  // Called last, so that the hook finds the finished defaults and nothing here overwrites what it
  // changes.
  if (g_rider_init) g_rider_init(s);
}

RiderDrawSettingsInit rider_draw_settings_init_install(RiderDrawSettingsInit init) {
  const RiderDrawSettingsInit before = g_rider_init;
  g_rider_init = init;
  return before;
}

void render_settings_defaults(void*, void* settings, uint32_t size) {
  // A short block cannot be filled in part, since render_settings_init clears the full record size
  // before it writes.
  if (!settings || size < sizeof(RenderSettings)) return;
  render_settings_init((RenderSettings*)settings);
}

// Class 1 alone counts as out of view. A missing context or box answers 0, as if the box were not
// visible.
int gfx_box_in_view(void*, void* dc, const float box[8]) {
  DrawContext* d = draw_of(dc);
  if (!d || !box) return 0;
  return classify(d, box) != 1;
}

// A missing argument answers 1, the class gfx_box_in_view takes for out of view, so the two
// entries agree.
int gfx_box_classify(void*, void* dc, const float box[8]) {
  DrawContext* d = draw_of(dc);
  if (!d || !box) return 1;
  return classify(d, box);
}

// On ZARN_ENOSPC the push was refused and the blend is left alone, so a caller should pop only
// after ZARN_OK.
int gfx_render_state_push(void*, void* dc, int32_t blend) {
  DrawContext* d = draw_of(dc);
  if (!d || !d->renderer) return ZARN_EINVAL;
  if (draw_context_state_push(d) != 0) return ZARN_ENOSPC;
  // The preset occupies bits 2 to 6. For a blend of 3 those five bits are cleared and 12 is put
  // in, while the other bits keep their values. Only the low five bits count, so 35 acts as 3.
  if (blend >= 0) d->state->blend = (d->state->blend & ~(0x1Fu << 2)) | (((uint32_t)blend & 0x1Fu) << 2);
  return ZARN_OK;
}

void gfx_render_state_pop(void*, void* dc) { draw_context_state_pop(draw_of(dc)); }

int gfx_draw_error(void*, void* dc) {
  DrawContext* d = draw_of(dc);
  return d ? d->sticky_error : ZARN_EINVAL;
}

int gfx_draw_status(void*, void* dc) {
  DrawContext* d = draw_of(dc);
  if (!d) return ZARN_EINVAL;
  if (d->sticky_error) return d->sticky_error;
  // The vertex buffers are looked up modulo three, unlike the two command banks: frame index 7
  // tests buffer 1. A negative index could give a negative remainder, so it is taken as 0.
  const int32_t frame = d->frame_index < 0 ? 0 : d->frame_index % 3;
  return d->frame_vertex_buffers[frame] ? ZARN_OK : ZARN_ENODATA;
}

void gfx_fill_boot_neighbours(BootNeighbours* t) {
  if (!t) return;
  t->draw_context_run_on_owner = run_on_owner;
  t->render_view_set_screen_format = set_screen_format;
  t->game_renderer_set_screen_offset = set_screen_offset;
}

void gfx_fill_game_graphics(GameGraphicsOps* t) {
  if (t) t->game_renderer_bind_worker = bind_worker;
}

void gfx_fill_engine_graphics(GraphicsOps* t) {
  if (t) t->render_settings_defaults = render_settings_defaults;
}

void gfx_fill_script_actor_draw(ScriptActorNeighbourOps* t) {
  if (!t) return;
  t->box_in_view = gfx_box_in_view;
  t->render_state_push = gfx_render_state_push;
  t->render_state_pop = gfx_render_state_pop;
  t->draw_error = gfx_draw_error;
}

// The table is a constant with static storage, so the pointer stays valid for the whole run.
const TrailSpriteOps* gfx_trail_sprite_ops(void) { return &kTrailSprites; }

void gfx_fill_controller_draw(ControllerNeighbourOps* t) {
  if (!t) return;
  t->box_classify = gfx_box_classify;
  t->draw_status = gfx_draw_status;
}
