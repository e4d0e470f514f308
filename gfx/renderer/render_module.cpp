/*
 * Brings the renderer up, retires it and takes it down for one RenderModule. render_module_open
 * builds the renderer, its command list and, through game_renderer_init, the draw state, then adds
 * the disc screen, the settings link and the terrain patches; what a failed open has made stays in
 * the module for render_module_close to release. Retiring and closing are polled: a call that
 * meets work in flight returns a non-zero code and is made again later. The module record carries
 * the progress between calls, and g_later supplies the steps that other owners install.
 */
#include "gfx/renderer/render_module.h"

#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/producer_ops.h"
#include "files/font_renderer.h"
#include "host/common/status.h"
#include "host/services/host_context.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/shadow_projectors.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/effects/animated_points.h"
#include "gfx/effects/trails.h"
#include "gfx/font/font.h"
#include "gfx/renderer/immediate_2d.h"
#include "gfx/renderer/renderer_frame.h"
#include "gfx/renderer/sphere_mesh.h"
#include "gfx/world/mesh_resource.h"

namespace {

int refuse(DrawContext*) { return 0; }
void nothing(DrawContext*) {}
int none_made(DrawContext*) { return 1; }
int unbuilt_disc(RenderModule*, TitleProducer*, const DiscScreenArgs*) { return ZARN_ENOTSUP; }
int unbuilt_patches(RenderModule*, uint32_t) { return ZARN_ENOTSUP; }
int unbuilt_close(RenderModule*) { return ZARN_ENOTSUP; }
// The initialiser is positional, so its order must follow the members of RendererLaterOps; several
// entries share a signature, and swapping those would compile unnoticed.
const RendererLaterOps kUnbuilt = {refuse,        refuse,        nothing,       unbuilt_disc,
                                   unbuilt_patches, unbuilt_close, unbuilt_close, none_made};
const RendererLaterOps* g_later = &kUnbuilt;

// The pools in the set-up's order; the kinds whose owners pool them later are left out.
const uint32_t kPoolOrder[] = {
    DRAW_CMD_TERRAIN_PATCH,     DRAW_CMD_SPRITES,      DRAW_CMD_SCREEN_QUAD,    DRAW_CMD_OCCLUSION_QUAD,
    DRAW_CMD_DYNAMIC_MESH,      DRAW_CMD_IMMEDIATE_MESH, DRAW_CMD_PRIMS_2D,     DRAW_CMD_VERTEX_RANGE,
    DRAW_CMD_MIST_BILLBOARDS,   DRAW_CMD_PRESENT_IMAGE, DRAW_CMD_WORLD_JOB_EFFECT, DRAW_CMD_TARGET_BEGIN,
    DRAW_CMD_TARGET_END,        DRAW_CMD_TARGET_CLEAR, DRAW_CMD_TERRAIN_PATCH_XFORM,
};

const char kModeText[] = "640x480x32 fsaa=yes\n";

}  // namespace

const RendererLaterOps* renderer_later_ops(void) { return g_later; }
// Only the pointer is kept, so the table must outlive its use. Passing the returned table back
// restores the earlier one.
const RendererLaterOps* renderer_later_ops_install(const RendererLaterOps* ops) {
  const RendererLaterOps* before = g_later;
  g_later = ops ? ops : &kUnbuilt;
  return before;
}

// Pools made before a failure stay in place; game_renderer_release walks the main kinds and frees
// them.
int game_renderer_init_modules(DrawContext* d) {
  if (!d) return 0;
  for (uint32_t kind : kPoolOrder)
    if (!draw_pool_create(d, kind)) return 0;
  return animated_points_pool_create(d) && trail_pool_create(d);
}

// Nothing is undone when a step fails: the pieces already made hang on the renderer, where
// game_renderer_release finds them. The settings must be attached to the renderer beforehand,
// because the steps write the target description into them and build the random table from them.
int game_renderer_init(GameRenderer* r, MatrixStack* stack, float (*storage)[16], uint64_t capacity,
                       const uint8_t first_frame[256]) {
  if (!r || !stack || !storage || !first_frame || capacity == 0 || !r->settings) return 0;
  DrawContext* d = &r->draw;
  RenderSettings* s = r->settings;
  gfx_install_occlusion_builder();
  font_renderer_install(gfx_font_renderer_ops());
  d->clear_mode = 1;
  if (!main_targets_create(d)) return 0;
  s->state.defaults = render_state_default_record();
  d->frame_callback = nullptr;
  d->frame_callback_data = nullptr;
  memset(d->occlusion_slots, 0, sizeof d->occlusion_slots);
  d->occlusion_next = 0;
  // The default table's mesh_buckets_open answers 0, so the set-up cannot get past this line until
  // a real table is installed.
  if (!g_later->mesh_buckets_open(d) || !palette_block_create(r) || !g_later->model_hooks_install(d)) return 0;
  if (!d->dynamic_buffers) d->dynamic_buffers = calloc(1, 16384);
  if (!d->dynamic_buffers || !game_renderer_init_modules(d)) return 0;
  // A block kept from an earlier call skips the calloc and still has its old contents, so it is
  // cleared here in either case.
  memset(d->dynamic_buffers, 0, 16384);
  g_later->model_lists_reset(d);
  d->force_apply = 1;
  r->targets_dirty = -1;
  s->target[0] = 640;
  s->target[1] = 480;
  s->target[2] = 37;
  s->target[3] = 130;
  memset(s->mode_text, 0, sizeof s->mode_text);
  // The copy leaves out the terminator; the memset before it supplies one.
  memcpy(s->mode_text, kModeText, sizeof kModeText - 1);
  if (!graphics_targets_setup(r) || !frame_vertex_buffers_create(d)) return 0;
  texture_slots_init(&d->textures);
  if (!draw_context_start_view(r, stack, storage, capacity)) return 0;
  DrawCommandList* l = (DrawCommandList*)r->draw_list;
  d->frame_index = 0;
  d->frame_counter = 0;
  // Starting from 0, the four rotations select banks 1, 0, 1 and 0, so both command banks are
  // emptied twice and the frame index ends at 4 with bank 0 selected. frame_counter reaches 4 as
  // well, since none of them is deferred.
  for (uint32_t i = 0; i < 4; i++)
    if (!draw_list_rotate(d, l, 0)) return 0;
  d->frame_vertex_words[0] = 0;
  d->frame_vertex_words[1] = 0;
  for (int16_t& t : d->state->textures) t = -1;
  if (!graphics_renderer_open(d) || !draw_context_state_defaults(d) || !game_renderer_mutex_create(r)) return 0;
  // A renderer that already has a table is refused, since replacing the pointer would leak the
  // first table.
  if (r->effect_random_table) return 0;
  EffectRandomTable* table = (EffectRandomTable*)calloc(1, sizeof *table);
  if (!table || !effect_random_table_create(table, &s->random)) {
    free(table);
    return 0;
  }
  // The renderer owns the table and the draw context borrows it. Both pointers are set only once
  // the table is complete, and the release clears both.
  r->effect_random_table = table;
  d->effect_random = table;
  if (!sphere_mesh_build(d)) return 0;
  return graphics_first_frame(d, first_frame);
}

int render_module_open(RenderModule* m, RenderSettings* s, GraphicsBatcher* b, TitleProducer* producer,
                       HostContext* host, const DiscScreenArgs* disc, float (*storage)[16], uint64_t capacity,
                       const uint8_t first_frame[256], uint32_t patch_count) {
  if (!m || !s || m->settings || !b || !producer || !host || !disc || !disc->objects[0] || !disc->objects[1] ||
      !disc->objects[2] || !storage || !first_frame || disc->word == 0 || capacity == 0 || patch_count == 0 ||
      s->bound)
    return ZARN_EINVAL;
  // The caller must be on the host's owner thread, and the batcher must already work for this very
  // producer.
  if (!host_context_is_owner(host) || b->producer != producer) return ZARN_EINVAL;
  // From here on the module is taken: even a failed open leaves settings set, so another open is
  // refused with ZARN_EINVAL until render_module_close has cleared them.
  m->settings = s;
  m->host = host;
  // Arguments refused above never get here, so they leave first_error as it was.
  auto fail = [m](int code) {
    m->first_error = code;
    return code;
  };
  if (!game_renderer_create(m, s, b)) return fail(ZARN_ENOMEM);
  GameRenderer* r = m->renderer;
  DrawCommandList* l = (DrawCommandList*)calloc(1, sizeof(DrawCommandList));
  if (!l) return fail(ZARN_ENOMEM);
  r->draw_list = l;
  if (!draw_list_create(l, nullptr)) return fail(ZARN_ENOMEM);
  if (!game_renderer_init(r, &m->matrices, storage, capacity, first_frame))
    return fail(graphics_batcher_host_quitting(b) ? ZARN_ECANCELED : ZARN_EIO);
  int rc = g_later->disc_screen_open(m, producer, disc);
  if (rc != 0) return fail(rc);
  // Set only after the screen has opened, so that the close does not shut one that never did.
  m->disc_screen_live = 1;
  rc = render_settings_link_open(&m->link, s, r);
  if (rc != 0) return fail(rc == 2 ? ZARN_ENOMEM : ZARN_EINVAL);
  rc = g_later->terrain_patch_set_open(m, patch_count);
  if (rc != 0) return fail(rc);
  m->ready = 1;
  return ZARN_OK;
}

// Each field or array element adds at most 1, whatever its size: a pending submission, 40 queued
// packets and a depth target give 3, and still 3 when 39 packets remain. Callers compare two
// counts to see whether a release attempt let something go, so a queue that only shrinks has to be
// tested separately.
uint32_t graphics_batcher_pending_count(const GraphicsBatcher* b) {
  if (!b) return 0;
  const BatcherDevice& v = b->device;
  uint32_t n = 0;
  n += b->pending_submission != 0;
  n += b->queue.count != 0;
  n += b->making_usable != 0;
  n += b->releasing != 0;
  n += v.capture_a != 0;
  n += v.capture_b != 0;
  for (uint64_t r : v.end_refs) n += r != 0;
  for (uint64_t i : v.end_images) n += i != 0;
  n += b->colour_target != 0;
  n += b->depth_target != 0;
  n += b->tickets_open != 0;
  n += v.clear_token != 0;
  n += v.state_token != 0;
  n += b->queue.capture_target != 0;
  n += b->failure_latched != 0;
  return n;
}

// One poll of the retirement. A renderer that is already retired answers ZARN_OK again without
// touching the batcher.
int render_module_retire_step(RenderModule* m) {
  if (!m) return ZARN_EINVAL;
  if (m->host && !host_context_is_owner(m->host)) return 1;
  GameRenderer* r = m->renderer;
  if (!r || r->retired) return ZARN_OK;
  DrawCommandList* l = (DrawCommandList*)r->draw_list;
  if (l && l->holds) return ZARN_EBUSY;
  GraphicsBatcher* b = r->draw.batcher;
  if (!b || !b->producer) return ZARN_EINVAL;
  const GfxProducerOps* ops = gfx_producer_ops();
  // The stop request and the count are sampled on both sides of the release attempt, so that a
  // stop arriving during it, or an item it let go, is noticed.
  const bool stop_before = ops->stop_requested(b->producer) > 0;
  const uint32_t pending_before = graphics_batcher_pending_count(b);
  if (graphics_device_release(b)) {
    terrain_source_unbind(&r->draw);
    // retired is still 0 when the reset is refused, so the next poll goes through the device
    // release again.
    if (l && !draw_list_reset(l)) return ZARN_EBUSY;
    r->retired = 1;
    return ZARN_OK;
  }
  const bool stop_now = ops->stop_requested(b->producer) > 0;
  const uint32_t pending_now = graphics_batcher_pending_count(b);
  // A count that falls from 3 to 2 is progress and asks for another poll. An unchanged count does
  // so only during a stop or with a submission or queued packets left; a lone depth target that
  // stays gives ZARN_EIO, since polling on might never end.
  if (stop_before || stop_now || pending_now < pending_before) return ZARN_EAGAIN;
  return b->pending_submission || b->queue.count ? ZARN_EAGAIN : ZARN_EIO;
}

// May be called again after a 0: several finished steps null their pointers, so the next call
// passes over them and gets to the step that refused. The draw context lies inside the renderer,
// which is therefore destroyed last.
int game_renderer_release(RenderModule* m) {
  if (!m) return 0;
  GameRenderer* r = m->renderer;
  if (!r) return 1;
  DrawContext* d = &r->draw;
  DrawCommandList* l = (DrawCommandList*)r->draw_list;
  if (r->holds || (l && l->holds)) return 0;
  // The projectors hold references on shadow textures: they go before the slots do.
  draw_context_projectors_free(d);
  if ((d->main_colour_view || d->main_depth_view || d->main_image) && !main_targets_destroy(d)) return 0;
  d->main_colour_view = nullptr;
  d->main_depth_view = nullptr;
  d->item_count = 0;
  if (!texture_slots_shutdown(d)) return 0;
  GraphicsBatcher* b = d->batcher;
  if (r->effect_random_table) {
    // The random table is kept while a submission is pending or a capture is open.
    if (b && (b->pending_submission || b->capture_open)) return 0;
    effect_random_table_free((EffectRandomTable*)r->effect_random_table);
    free(r->effect_random_table);
    r->effect_random_table = nullptr;
    d->effect_random = nullptr;
  }
  if (d->dynamic_buffers) {
    if (d->dynamic_used) return 0;
    free(d->dynamic_buffers);
    d->dynamic_buffers = nullptr;
  }
  if (!mesh_buckets_renderer_close(d)) return 0;
  palette_block_free(r);
  // A table whose initialiser stops short leaves this last member null, hence the test before the
  // call.
  if (g_later->model_hooks_remove && !g_later->model_hooks_remove(d)) return 0;
  if (r->settings) sphere_mesh_free(&r->settings->sphere);
  if (!frame_vertex_buffers_destroy(d)) return 0;
  if (l) {
    // On a refusal draw_list keeps pointing at the list, so the next call can try again; its
    // memory goes only after the destroy has succeeded.
    if (!draw_list_destroy(l)) return 0;
    free(l);
    r->draw_list = nullptr;
  }
  for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d, k);
  animated_points_pool_free(d);
  trail_pool_free(d);
  return game_renderer_destroy(m);
}

// A step that refuses returns at once and leaves settings and host in the module, so the call can
// be repeated. It also serves after a failed open, which is why the renderer and the settings are
// tested for null along the way.
int render_module_close(RenderModule* m) {
  if (!m) return ZARN_EINVAL;
  if (m->host && !host_context_is_owner(m->host)) return 1;
  GameRenderer* r = m->renderer;
  const DrawCommandList* l = r ? (const DrawCommandList*)r->draw_list : nullptr;
  if ((m->settings && m->settings->terrain_parameter) || (l && l->holds)) return ZARN_EBUSY;
  if (m->disc_screen_live) {
    const int rc = g_later->disc_screen_close(m);
    if (rc != 0) return rc;
    // Cleared so that a repeated close does not shut the screen twice.
    m->disc_screen_live = 0;
  }
  if (r) {
    GraphicsBatcher* b = r->draw.batcher;
    const GfxProducerOps* ops = gfx_producer_ops();
    const bool stop_before = b && b->producer && ops->stop_requested(b->producer) > 0;
    const uint32_t pending_before = graphics_batcher_pending_count(b);
    if (!graphics_device_release(b)) {
      const bool stop_now = b && b->producer && ops->stop_requested(b->producer) > 0;
      if (stop_before || stop_now || graphics_batcher_pending_count(b) < pending_before) return ZARN_EBUSY;
      return b && (b->pending_submission || b->queue.count) ? ZARN_EBUSY : ZARN_EIO;
    }
  }
  // Frames no longer run: what waits on the ring can go (a release asking to wait is retried).
  if (m->settings && !deferred_free_drain(&m->settings->free_ring)) return ZARN_EBUSY;
  if (m->settings && m->settings->terrain_patches) {
    const int rc = g_later->terrain_patch_set_close(m);
    // The step's own code is dropped, unlike that of the disc screen: whatever it was, the caller
    // is asked to try again.
    if (rc != 0) return ZARN_EBUSY;
  }
  if (!game_renderer_release(m)) return ZARN_EBUSY;
  render_settings_link_close(&m->link);
  m->ready = 0;
  m->first_error = 0;
  // Clearing the settings is what lets render_module_open accept this module again.
  m->settings = nullptr;
  m->host = nullptr;
  renderer_frame_failures_suppressed_report();
  return ZARN_OK;
}
