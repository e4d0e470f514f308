// The scene frame's draw services over the gameplay and race record of the frame being
// drawn: the rider draw sets (sampled between steps, built from the current state, the
// anchor check, the release, the pose history's clear), the rider snapshot set's overlay
// slot, the draw snapshots, the bank counts and frame-limit clock, the 2D view and state,
// the debug font and menu skin checks, and the game renderer's submit and readiness.
#include "files/boot/boot_neighbours.h"
#include "game/course/course_checks.h"
#include "game/course/course_types.h"
#include "game/loop/race_session.h"
#include "game/world/debug_font.h"
#include "game/world/menu_skin.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_snapshot.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/producer_ops.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/common/status.h"
#include "host/runtime/fixed_clock.h"
#include "host/runtime/monotonic.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_view_history.h"
#include "scene/frame/game_movie.h"
#include "scene/rider/rider_pose_frame.h"
#include "scene/rider/rider_snapshots.h"
#include "ui/core/ui_draw.h"

namespace {

// The sampling's source from the gameplay and what the frame's race record holds of the
// words no gameplay record keeps.
int frame_source(void* context, RiderPoseFrameSource* out) {
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  if (!f || !f->gameplay || !f->race || !f->race->state) return ZARN_EINVAL;
  uint64_t now = 0;
  if (int rc = monotonic_now_ns(&now)) return rc;
  if (int rc = rider_pose_frame_source_of(f->gameplay, now, out)) return rc;
  const SceneFrameRace* r = f->race;
  out->owner_thread = r->owner_thread;
  out->busy = out->busy || r->busy;
  out->gameplay.display_rate = r->frame_limit;
  out->holds_set = r->rider_set_held;
  out->anchor_step = r->anchor_step;
  out->anchor_row_time = 0;
  if (r->anchor_step && r->anchor_row && camera_tick_time(r->anchor_row, out->gameplay.step_rate, &out->anchor_row_time))
    out->anchor_row_time = 0;
  out->event_state = r->state->event_state;
  out->in_event_phase = r->state->event_state != 0 && r->race_phase == r->state->event_state;
  out->hold_flag = r->paused;
  out->module_hold = r->pause_capture;
  // The extra frames replay the snapshot the full frame kept; the full frame frees it first.
  out->held_snapshot = r->state->overlay_snapshot != nullptr;
  out->serial = f->gameplay->frame_counter;
  return ZARN_OK;
}

int pose_sample(void* context, uint32_t limit, uint32_t flag, void** set) {
  if (!set || *set) return ZARN_EINVAL;
  RiderPoseFrameSource src;
  if (int rc = frame_source(context, &src)) return rc;
  uint64_t wake = 0;
  return rider_pose_sample(&src, limit, 1, flag, reinterpret_cast<RiderDrawSet**>(set), &wake);
}

int build_current(void* context, uint32_t, void** set) {
  if (!set || *set) return ZARN_EINVAL;
  RiderPoseFrameSource src;
  if (int rc = frame_source(context, &src)) return rc;
  const uint32_t source = src.held_snapshot ? RIDER_SET_SOURCE_OVERLAY : RIDER_SET_SOURCE_FALLBACK;
  return rider_draw_set_build_current(&src, source, reinterpret_cast<RiderDrawSet**>(set));
}

int anchor_check(void* context, uint32_t* allowed) {
  if (!allowed) return ZARN_EINVAL;
  *allowed = 0;
  RiderPoseFrameSource src;
  if (int rc = frame_source(context, &src)) return rc;
  *allowed = (uint32_t)rider_snapshot_anchor_check(&src);
  return ZARN_OK;
}

void set_free(void*, void** set) {
  if (set) rider_draw_set_free(reinterpret_cast<RiderDrawSet**>(set));
}

void history_clear(void* context) {
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  if (f && f->gameplay) rider_pose_history_clear(rider_pose_history_slot(f->gameplay));
}

// ---- the renderer of the gameplay's module ------------------------------------------------

struct FrameDraw {
  GameRenderer* renderer;
  DrawContext* draw;
  DrawCommandList* list;
};

// The linked gameplay's renderer, its draw context and current command list; false while
// any is missing or the services name another renderer's context.
bool frame_draw(void* context, FrameDraw* out) {
  *out = FrameDraw{};
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  const ModuleServices* s = f && f->gameplay ? course_module_services(f->gameplay) : nullptr;
  if (!s || !s->renderer || s->draw_context != &s->renderer->draw || !s->renderer->draw_list) return false;
  *out = FrameDraw{s->renderer, s->draw_context, static_cast<DrawCommandList*>(s->renderer->draw_list)};
  return true;
}

DrawContext* draw_of(void* context) {
  FrameDraw fd;
  return frame_draw(context, &fd) ? fd.draw : nullptr;
}

// The producer's options packed as its title keeps them: anisotropy, mip bias, terrain detail
// and the view-rectangle mode in bytes 0 to 3. 120 without a producer (the frame uses 0).
int render_options(void* context, uint32_t* word) {
  if (!word) return ZARN_EINVAL;
  *word = 0;
  const DrawContext* d = draw_of(context);
  if (!d || !d->batcher || !d->batcher->producer) return ZARN_ENODATA;
  RenderOptions o = {};
  gfx_producer_ops()->render_options(d->batcher->producer, &o);
  *word = (o.anisotropy & 0x1Fu) | ((uint32_t)(uint8_t)o.mip_bias << 8) | (o.terrain_detail & 0xFFu) << 16 |
          (o.antialiasing & 0xFFu) << 24;
  return ZARN_OK;
}

int bank_counts(void* context, uint32_t* entries, uint32_t* vertices) {
  if (!entries || !vertices) return ZARN_EINVAL;
  *entries = *vertices = 0;
  FrameDraw fd;
  if (!frame_draw(context, &fd)) return ZARN_ENODATA;
  const uint64_t count = fd.list->banks[fd.draw->frame_index & 1].count;
  *entries = count > UINT32_MAX ? UINT32_MAX : (uint32_t)count;
  *vertices = fd.draw->frame_vertex_count;
  return ZARN_OK;
}

int snapshot_capture(void* context, uint64_t key, uint32_t first_entry, uint32_t first_vertex, DrawSnapshot** out) {
  if (!out) return ZARN_EINVAL;
  FrameDraw fd;
  if (!frame_draw(context, &fd)) return ZARN_ENODATA;
  return draw_snapshot_capture(out, fd.draw, fd.list, first_entry, first_vertex, key);
}

void snapshot_free(void*, DrawSnapshot** slot) { draw_snapshot_free(slot); }

int snapshot_check(void* context, const void* snapshot, uint64_t key) {
  const DrawContext* d = draw_of(context);
  if (!d) return ZARN_ENODATA;
  return draw_snapshot_check(static_cast<const DrawSnapshot*>(snapshot), d, key);
}

// The replay records into the interface pass, as the capture took it.
int snapshot_replay(void* context, const void* snapshot) {
  FrameDraw fd;
  if (!frame_draw(context, &fd)) return ZARN_ENODATA;
  const uint32_t pass = fd.draw->pass_tag;
  fd.draw->pass_tag = DRAW_PASS_INTERFACE;
  const int rc = draw_snapshot_replay(static_cast<const DrawSnapshot*>(snapshot), fd.draw, fd.list);
  fd.draw->pass_tag = pass;
  return rc;
}

// ---- the rider snapshot set's overlay slot ----------------------------------------------

void** overlay_slot(void* context) {
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  RiderSnapshotSet** set = f && f->gameplay ? rider_snapshots_slot(f->gameplay) : nullptr;
  return set && *set ? rider_snapshots_overlay_slot(*set) : nullptr;
}

void overlay_slot_free(void* context) {
  void** slot = overlay_slot(context);
  if (!slot) return;
  DrawSnapshot* held = static_cast<DrawSnapshot*>(*slot);
  *slot = nullptr;
  draw_snapshot_free(&held);
}

int overlay_slot_capture(void* context, uint64_t key, uint32_t first_entry, uint32_t first_vertex) {
  void** slot = overlay_slot(context);
  if (!slot) return ZARN_ENODATA;
  DrawSnapshot* held = static_cast<DrawSnapshot*>(*slot);
  draw_snapshot_free(&held);
  *slot = nullptr;
  DrawSnapshot* made = nullptr;
  const int rc = snapshot_capture(context, key, first_entry, first_vertex, &made);
  if (rc == ZARN_OK) *slot = made;
  return rc;
}

// The slot keeps its snapshot: the extra frame replays it and the next full frame frees it.
void* overlay_slot_take(void* context) {
  void** slot = overlay_slot(context);
  return slot ? *slot : nullptr;
}

int clock_tick(void*, uint32_t rate, uint64_t* tick, uint64_t* wake_ns) {
  if (!tick || !wake_ns) return ZARN_EINVAL;
  return clock_tick_at_rate(rate, tick, wake_ns);
}

// ---- the 2D layer --------------------------------------------------------------------------

int hud_view_begin(void* context) {
  FrameDraw fd;
  if (!frame_draw(context, &fd)) return ZARN_ENODATA;
  return scene_hud_view_begin(fd.draw, fd.renderer->matrices);
}

void render_state_2d(void* context) { scene_render_state_2d(draw_of(context)); }

DebugFont* debug_font_of(void* context) {
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  // The link is the first member of the course loader that holds it.
  const CourseLoader* loader =
      f && f->gameplay ? reinterpret_cast<const CourseLoader*>(f->gameplay->course_slots.loader) : nullptr;
  return loader ? loader->debug_font : nullptr;
}

// The debug text style back to its values; scaled: its sizes too, to 0.8 of the base.
int font_style_reset(void* context, uint32_t scaled) {
  DebugFont* font = debug_font_of(context);
  if (!font) return ZARN_ENODATA;
  return gameplay_debug_font_style(font, scaled ? 1 : 0);
}

// The style's two spacing values back to 0.
int font_spacing_clear(void* context) {
  DebugFont* font = debug_font_of(context);
  if (!font) return ZARN_ENODATA;
  return gameplay_debug_font_style_reset(font);
}

// A gameplay that never made a menu skin has no menu up.
int menu_skin_ready(void* context, uint32_t* ready) {
  if (!ready) return ZARN_EINVAL;
  *ready = 0;
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  if (!f || !f->gameplay) return ZARN_ENODATA;
  const GameplayMenuSkin* menu = f->gameplay->course_slots.menu_skin;
  if (!menu || !menu->skin) return ZARN_OK;
  int32_t up = 0;
  const int rc = gameplay_menu_skin_ready(menu, &up);
  *ready = up == 1 ? 1u : 0u;
  return rc;
}

// The UI manager's screens over the 2D view; a failed draw gives the sticky error.
int ui_draw(void* context) {
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  FrameDraw fd;
  if (!f || !f->gameplay || !f->gameplay->ui_manager || !frame_draw(context, &fd)) return ZARN_ENODATA;
  if (ui_manager_draw(static_cast<UiManager*>(f->gameplay->ui_manager), fd.draw, fd.list, fd.renderer->matrices))
    return ZARN_OK;
  return fd.draw->sticky_error ? fd.draw->sticky_error : ZARN_EIO;
}

// The module's full-screen movie, when one plays.
int movie_draw(void* context) {
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  if (!f || !f->gameplay) return ZARN_ENODATA;
  GameMovieLinks links;
  GameModule* module = product_movie_links(f->gameplay, &links);
  return module ? game_module_movie_draw(module, &links) : ZARN_ENODATA;
}

// ---- the submit ------------------------------------------------------------------------------

void frame_callback_clear(void* context) {
  DrawContext* d = draw_of(context);
  if (!d) return;
  d->frame_callback = nullptr;
  d->frame_callback_data = nullptr;
}

int renderer_frame(void* context) {
  FrameDraw fd;
  if (!frame_draw(context, &fd)) return ZARN_ENODATA;
  game_renderer_frame(fd.draw, fd.list);
  return fd.draw->sticky_error;
}

int renderer_frame_deferred(void* context) {
  FrameDraw fd;
  if (!frame_draw(context, &fd)) return ZARN_ENODATA;
  game_renderer_frame_deferred(fd.draw, fd.list);
  return fd.draw->sticky_error;
}

int renderer_ready(void* context, uint32_t* empty) {
  if (!empty) return ZARN_EINVAL;
  *empty = 0;
  FrameDraw fd;
  if (!frame_draw(context, &fd)) return ZARN_ENODATA;
  int is_empty = 0;
  if (!game_renderer_ready(fd.renderer, &is_empty)) return fd.draw->sticky_error ? fd.draw->sticky_error : ZARN_EIO;
  *empty = is_empty ? 1u : 0u;
  return ZARN_OK;
}

uint32_t pass_mark_get(void* context) {
  const DrawContext* d = draw_of(context);
  return d ? d->pass_tag : 0;
}

void pass_mark_set(void* context, uint32_t mark) {
  DrawContext* d = draw_of(context);
  if (d) d->pass_tag = mark;
}

int32_t sticky_error(void* context) {
  const DrawContext* d = draw_of(context);
  return d ? d->sticky_error : 0;
}

}  // namespace

void product_scene_frame_install(ProductState* p) {
  p->scene_frame = *scene_frame_ops_unbuilt();
  p->scene_frame.context = &p->scene_frame_link;
  p->scene_frame.pose_history_clear = history_clear;
  p->scene_frame.draw_set_build_current = build_current;
  p->scene_frame.pose_sample = pose_sample;
  p->scene_frame.anchor_check = anchor_check;
  p->scene_frame.draw_set_free = set_free;
  p->scene_frame.render_options = render_options;
  p->scene_frame.overlay_slot_free = overlay_slot_free;
  p->scene_frame.overlay_slot_capture = overlay_slot_capture;
  p->scene_frame.overlay_slot_take = overlay_slot_take;
  p->scene_frame.snapshot_capture = snapshot_capture;
  p->scene_frame.snapshot_free = snapshot_free;
  p->scene_frame.snapshot_check = snapshot_check;
  p->scene_frame.snapshot_replay = snapshot_replay;
  p->scene_frame.bank_counts = bank_counts;
  p->scene_frame.clock_tick = clock_tick;
  p->scene_frame.hud_view_begin = hud_view_begin;
  p->scene_frame.font_style_reset = font_style_reset;
  p->scene_frame.menu_skin_ready = menu_skin_ready;
  p->scene_frame.font_spacing_clear = font_spacing_clear;
  p->scene_frame.render_state_2d = render_state_2d;
  p->scene_frame.movie_draw = movie_draw;
  p->scene_frame.ui_draw = ui_draw;
  p->scene_frame.frame_callback_clear = frame_callback_clear;
  p->scene_frame.renderer_frame = renderer_frame;
  p->scene_frame.renderer_frame_deferred = renderer_frame_deferred;
  p->scene_frame.renderer_ready = renderer_ready;
  p->scene_frame.pass_mark_get = pass_mark_get;
  p->scene_frame.pass_mark_set = pass_mark_set;
  p->scene_frame.sticky_error = sticky_error;
}
