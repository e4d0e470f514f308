/*
 * Draws a frame's camera views through a table of pass callbacks and reports failed passes by
 * capped log lines. scene_views_draw checks its links, fixes the cameras, handles the deferred
 * frees and the lens count, then for each view draws the sky, fills the one WorldDrawSet with
 * world_draw_begin, runs view_stages over it and releases it before the next view. The passes
 * share the draw context's render-state words, so their order matters. scene_movie_views_draw
 * takes a shorter path without a draw set. The first failure ends the call, leaving later passes
 * and views undrawn.
 */
#include "scene/frame/scene_views.h"

#include <atomic>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/effect_node.h"
#include "game/actors/world_occluder.h"
#include "game/loop/race_session.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/renderer/immediate_2d.h"
#include "gfx/texture/effect_textures.h"
#include "host/common/log.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "scene/camera/camera_view.h"
#include "scene/camera/camera_view_history.h"
#include "scene/effects/effect_buckets.h"
#include "scene/effects/scene_state.h"
#include "scene/rider/rider_draw_set.h"
#include "scene/rider/rider_shadow.h"

namespace {

enum : int { kUnbuilt = 129 };

int u_count(void*, uint32_t) { return kUnbuilt; }
int u_begin(void*, DrawContext*, uint32_t) { return kUnbuilt; }
// Clears the caller's pointer as well, so no stale record is left behind the error.
int u_patch_world(void*, void** record) {
  if (record) *record = nullptr;
  return kUnbuilt;
}
int u_sky(void*, void*, const CameraViewParams*) { return kUnbuilt; }
int u_effects(void*, const EffectDrawArgs*) { return kUnbuilt; }
int u_players(void*, RiderDrawSet*, uint32_t) { return kUnbuilt; }
int u_items(void*, WorldDrawItem* const*, uint32_t) { return kUnbuilt; }
int u_call(void*) { return kUnbuilt; }
int u_view_items(void*, uint32_t, WorldDrawItem* const*, uint32_t) { return kUnbuilt; }
int u_surface(void*, TerrainPatch*) { return kUnbuilt; }

// The entries are positional and must follow the field order of SceneViewOps. u_view_items appears
// twice because the normal and the extra lens draw have the same signature.
const SceneViewOps kUnbuilt_ops = {nullptr, u_count, u_begin,      u_patch_world, u_sky,       u_effects,
                                   u_players, u_items, u_call,     u_view_items,  u_view_items, u_surface};

const SceneViewOps* ops_of(const SceneViews* v) { return v->ops ? v->ops : &kUnbuilt_ops; }

// Lines of every kind share one cap: a course failing one view prints at most 32 lines,
// then the count at module close.
LogCap g_cap;
std::atomic<uint64_t> g_dropped{0};

// True when the caller may print. A refused line is counted instead: with a cap of 32, 40 failures
// print 32 lines and leave 8 in g_dropped.
bool line_take() {
  if (log_cap_take(&g_cap, ZARN_LOG_CAP_MOST)) return true;
  g_dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

// Render-state words of the passes: the blend word's masks and bits, the sort layer in
// bits 26..31 of the control word, the flag bits of the state word.
constexpr uint32_t kSkyKeep = 0xFFE2087Fu, kWorldKeep = 0xFFE2007Fu, kViewBlend = 0x58680u;
// The object pass clears bits 7..11 of the blend word and sets bits 7 and 11.
constexpr uint32_t kObjectClear = 0xF80u, kObjectBlend = 0x880u, kPassFlags = 0x0Cu;

// The layer must fit six bits. Layer 4 puts 0x10000000 in the control word, layer 2 puts
// 0x08000000, and the low 26 bits stay as they were.
void layer_set(RenderStateRecord* r, uint32_t layer) { r->control = (r->control & 0x03FFFFFFu) | layer << 26; }

// 0, or the sticky error (5 without one) after a refused view set-up call.
int refused(const DrawContext* d) { return d->sticky_error ? d->sticky_error : ZARN_EIO; }

// Looks at the ring without advancing it, which lets an extra frame test for waiting frees and
// leave them alone.
bool ring_pending(const DeferredFreeRing* ring) {
  for (uint32_t i = 0; i < DEFERRED_FREE_SLOTS; ++i)
    if (ring->slots[i]) return true;
  return false;
}

// Reads the set's counts, so it has to run before world_draw_release.
void stage_line(const char* stage, int rc, uint32_t view, const WorldDrawSet* s) {
  if (!line_take()) return;
  zarn_log(
      "SCENE_VIEW_FAILURE stage=%s error=%d view=%u patches=%zu/%zu objects=%zu/%zu curves=%zu/%zu markers=%zu\n",
      stage, rc, view, (size_t)s->patch_count[0], (size_t)s->patch_count[1], (size_t)s->object_count[0],
      (size_t)s->object_count[1], (size_t)s->curve_count[0], (size_t)s->curve_count[1], (size_t)s->marker_count);
}

void count_line(const char* stage, int rc, uint32_t active, int32_t cameras) {
  if (line_take())
    zarn_log("SCENE_VIEW_FAILURE stage=%s error=%d active=%u camera_count=%u\n", stage, rc, active,
             (uint32_t)cameras);
}

// The texture selector of the world's render state: the table entry the world selector names.
int16_t world_texture(const DrawContext* d) {
  // The selector is an index into the table; callers check it against SCENE_RENDER_STATE_LAST
  // first.
  return (int16_t)effect_texture_selector(d, d->world_states.world_selector);
}

// The frame's cached option wins while valid; otherwise bits 16..23 of the options word count. An
// options word of 0x02030000 gives terrain option 3, and view-rectangle mode 2 from its top byte.
uint32_t terrain_option(const SceneViews* v) {
  if (v->frame && v->frame->options_valid) return v->frame->option_terrain;
  return (v->render_options >> 16) & 0xFFu;
}

// The view's passes after the world begin, in their order; *stage names a failed one.
int view_stages(SceneViews* v, RiderDrawSet* rider_set, uint32_t view, uint32_t view_count, const CameraViewParams* cam,
                const EffectDrawArgs* args, bool extra, WorldDrawSet* s, const char** stage) {
  const SceneViewOps* ops = ops_of(v);
  DrawContext* d = v->draw;
  *stage = "effects";
  // Each stage name is stored before its call, so an early return leaves the failing stage's name
  // for the caller's log line.
  int rc = ops->effects_draw(ops->context, args);
  if (rc != ZARN_OK) return rc;

  *stage = "players";
  layer_set(d->state, SCENE_LAYER_WORLD);
  rc = ops->players_draw(ops->context, rider_set, view);
  if (rc != ZARN_OK) return rc;

  *stage = "objects";
  // scene_views_draw made this check at entry, but other passes have run since, and the selector
  // is about to index the table again.
  if (d->world_states.world_selector > SCENE_RENDER_STATE_LAST) return ZARN_ERANGE;
  d->state->textures[0] = world_texture(d);
  d->state->blend = (d->state->blend & ~kObjectClear) | kObjectBlend;
  d->state->state |= kPassFlags;
  void* patch_world = nullptr;
  // Fetched anew for the objects; the sky and the effects use the record that scene_views_draw
  // obtained before the view loop.
  rc = ops->patch_world_setup(ops->context, &patch_world);
  if (rc == ZARN_OK) rc = world_objects_draw(s, d, patch_world, view_count);
  if (rc != ZARN_OK) return rc;

  *stage = "fog";
  if ((rc = world_curves_draw(v, s)) != ZARN_OK) return rc;

  *stage = "lens";
  // Both branches get the same culled markers. An extra frame goes to lens_draw_extra, a normal
  // one through world_markers_draw, which also checks that the set is held.
  rc = extra ? ops->lens_draw_extra(ops->context, view, s->markers, s->marker_count) : world_markers_draw(v, view, s);
  if (rc != ZARN_OK) return rc;

  *stage = "terrain";
  // The terrain's layer stays in the control word after this pass; the next view puts the world
  // layer back before its own world passes.
  layer_set(d->state, SCENE_LAYER_TERRAIN);
  const WorldSurfaceList surfaces = {ops->context, ops->surface_add};
  return world_patches_draw(s, v->patches, d, cam->eye, &surfaces);
}

}  // namespace

const SceneViewOps* scene_view_ops_unbuilt(void) { return &kUnbuilt_ops; }

int scene_views_draw(SceneViews* v, RiderDrawSet* rider_set, uint32_t* extra) {
  if (!v || !v->gameplay || !v->gameplay->ready || !v->gameplay->module || !v->engine || !v->world || !v->draw ||
      !v->views || !v->session || !v->collector || !v->set)
    return ZARN_EINVAL;
  DrawContext* d = v->draw;
  const RenderModule* m = v->render_module;
  // The renderer, the world's render settings and this call must share one draw context, since the
  // free ring used below belongs to those settings while the drawing goes to d.
  if (!m || !m->ready || !m->renderer || &m->renderer->draw != d || !v->world->render_settings ||
      v->world->render_settings->bound != d)
    return ZARN_ENODATA;
  if (!d->state || !d->view || !v->list || !v->matrices || v->views->owner != v->gameplay || v->script_driven)
    return ZARN_ENODATA;
  const SceneViewOps* ops = ops_of(v);

  CameraViewSnapshot camera;
  int rc;
  // With a rider set the cameras come from the same sample as the riders, so both show one moment.
  // The count is checked here because it bounds the loop and the two-row arrays below.
  if (rider_set) {
    camera = rider_set->camera;
    rc = camera.count <= SCENE_VIEWS_MAX ? ZARN_OK : ZARN_ERANGE;
  } else {
    rc = camera_view_set_capture(v->views, &camera);
  }
  if (rc != ZARN_OK) return rc;
  const uint32_t count = camera.count;

  DrawContext::DrawWorldStates* t = &d->world_states;
  if (!d->effect_textures) return ZARN_ENODATA;
  if (t->world_selector > SCENE_RENDER_STATE_LAST || t->second_selector > SCENE_RENDER_STATE_LAST)
    return ZARN_ERANGE;

  DeferredFreeRing* ring = &v->world->render_settings->free_ring;
  // An extra frame refuses while frees are waiting and does not advance the ring; a normal frame
  // advances it and stops if that fails. *extra becomes 1 only after the lens has accepted the
  // count, so the caller can tell a refusal before that point from a later one.
  if (extra) {
    if (ring_pending(ring)) return ZARN_EBUSY;
    if ((rc = ops->lens_view_count_begin(ops->context, d, count)) != ZARN_OK) return rc;
    *extra = 1;
  } else if (!deferred_free_advance(ring)) {
    return ZARN_EBUSY;
  }
  t->current[0] = effect_texture_selector(d, t->world_selector);
  t->current[1] = effect_texture_selector(d, t->second_selector);
  if (!extra && (rc = ops->lens_view_count_set(ops->context, count)) != ZARN_OK) {
    count_line("lens_view_count", rc, count, v->views->view_count);
    return rc;
  }

  void* patch_world = nullptr;
  if ((rc = ops->patch_world_setup(ops->context, &patch_world)) != ZARN_OK) {
    count_line("patch_world", rc, count, v->views->view_count);
    return rc;
  }

  RiderDrawTiming timing;
  EffectDrawArgs args = {};
  args.gameplay = v->gameplay;
  args.draw_context = d;
  args.command_list = v->list;
  args.view_setup = v->view_setup;
  args.patch_world = patch_world;
  args.rider_view = rider_set ? &rider_set->camera : nullptr;
  // timing is filled only if the getter succeeds; otherwise the pointer is null and the
  // uninitialised local is not exposed.
  args.sample_timing = rider_set && rider_draw_set_timing_get(rider_set, &timing) == ZARN_OK ? &timing : nullptr;
  args.extra = extra ? 1 : 0;
  args.draw_time = v->draw_time;

  // Zeroed, so with a single view the second rectangle reaches the final command as four zeros.
  int32_t rects[SCENE_VIEWS_MAX][4] = {};
  WorldDrawSet* s = v->set;
  for (uint32_t i = 0; i < count; ++i) {
    const CameraViewParams* cam = &camera.params[i];
    const float* port = camera.viewport[i];
    // Cleared per view, so shadow projectors set up for the first view do not carry into the
    // second.
    shadow_projectors_clear(d);
    v->views->drawing = i;
    // The sky is drawn with a near distance of 1.0; the camera's own near distance is set after
    // it, before the world is culled and drawn.
    if (!draw_view_set_viewport(d, port[0], port[1], port[2], port[3], 1) ||
        !draw_matrix_set(d, v->matrices, cam->view_matrix) ||
        !draw_view_set_perspective(d, cam->fov, 1.0f, cam->far_distance))
      return refused(d);
    for (uint32_t k = 0; k < 4; ++k) rects[i][k] = x87_low32(x87_f32_to_int(port[k]));

    d->state->blend = (d->state->blend & kSkyKeep) | kViewBlend;
    if ((rc = ops->sky_draw(ops->context, patch_world, cam)) != ZARN_OK) {
      count_line("sky", rc, count, v->views->view_count);
      return rc;
    }
    if (!draw_view_set_perspective(d, cam->fov, cam->near_distance, cam->far_distance)) return refused(d);

    // Unlike the sky's mask, this one also drops bit 11, which the object pass sets again later.
    d->state->blend = (d->state->blend & kWorldKeep) | kViewBlend;
    layer_set(d->state, SCENE_LAYER_WORLD);
    d->state->textures[0] = world_texture(d);
    d->state->state |= kPassFlags;

    // The set is released on this path too, so a begin that fails part way leaves nothing held for
    // the next frame.
    if ((rc = world_draw_begin(v, i, cam, s)) != ZARN_OK) {
      if (line_take()) zarn_log("SCENE_VIEW_FAILURE stage=world_begin error=%d view=%u\n", rc, i);
      world_draw_release(s);
      return rc;
    }
    const char* stage = "";
    rc = view_stages(v, rider_set, i, count, cam, &args, extra != nullptr, s, &stage);
    // Log, release, then return: the line needs the counts, and the release must happen whether or
    // not a stage failed.
    if (rc != ZARN_OK) stage_line(stage, rc, i, s);
    world_draw_release(s);
    if (rc != ZARN_OK) return rc;
  }

  const uint32_t mode = v->frame && v->frame->options_valid ? v->frame->option_view_rects : v->render_options >> 24;
  if (!draw_emit_view_rects(d, v->list, mode, count, rects)) return refused(d);
  return ZARN_OK;
}

int scene_movie_views_draw(SceneViews* v) {
  if (!v || !v->gameplay || !v->gameplay->module || !v->draw || !v->views || !v->world) return ZARN_EINVAL;
  DrawContext* d = v->draw;
  const RenderModule* m = v->render_module;
  if (!m || !m->ready || !m->renderer || &m->renderer->draw != d || !d->state || !v->list || !v->matrices)
    return ZARN_ENODATA;
  CameraViewSet* views = v->views;
  if (views->owner != v->gameplay || views->busy || v->script_driven) return ZARN_ENODATA;
  if (!v->world->open || v->world->closing) return ZARN_ENODATA;
  EffectBuckets* buckets = effect_buckets_of(v->gameplay);
  if (!buckets || !buckets->open) return ZARN_ENODATA;
  // Together the tests keep active_count within two: a layout using 2 views with a view_count of 1
  // is refused, as is a view_count of 3.
  if (views->view_count > (int32_t)SCENE_VIEWS_MAX || views->view_count < views->active_count ||
      d->world_states.world_selector > SCENE_RENDER_STATE_LAST)
    return ZARN_ERANGE;
  const uint32_t used = views->active_count > 0 ? (uint32_t)views->active_count : 0u;
  // Cameras are checked in a loop of their own, so an unready second camera is found before the
  // first view has drawn anything.
  for (uint32_t i = 0; i < used; ++i) {
    const CameraView* camera = views->views[i];
    if (!camera || !camera->initialised || !camera->ready) return ZARN_ENODATA;
  }

  EffectDrawArgs args = {};
  args.gameplay = v->gameplay;
  args.draw_context = d;
  args.command_list = v->list;
  args.view_setup = v->view_setup;
  for (uint32_t i = 0; i < used; ++i) {
    views->drawing = i;
    const float* port = views->viewport[i];
    if (!draw_view_set_viewport(d, port[0], port[1], port[2], port[3], 1)) return refused(d);
    int rc = camera_view_apply(views->views[i], v->matrices);
    if (rc != ZARN_OK) return rc;
    d->state->textures[0] = world_texture(d);
    d->state->state |= kPassFlags;
    layer_set(d->state, SCENE_LAYER_WORLD);
    if ((rc = effect_bucket_draw(buckets, SCENE_MOVIE_BUCKET, &args)) != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

int world_draw_begin(SceneViews* v, uint32_t view, const CameraViewParams* cam, WorldDrawSet* s) {
  if (!v || !s || !cam || !v->world || !v->world->render_settings || !v->world->render_settings->bound ||
      !v->occluders || !v->views || !v->draw || !v->collector)
    return ZARN_EINVAL;
  const CameraViewSet* views = v->views;
  // The bound of two comes first, which makes the signed cast harmless. A negative view_count then
  // refuses view 0 as well.
  if (view >= SCENE_VIEWS_MAX || (int32_t)view >= views->view_count) return ZARN_EINVAL;
  // Tested before the memset, because clearing a held set would wipe the record of what it holds.
  if (s->held || !v->world->open || v->world->closing) return ZARN_EBUSY;
  memset(s, 0, sizeof *s);
  s->world = v->world;
  DrawContext* d = v->draw;
  const CameraView* camera = views->views[view];
  if (!d->view || !camera) return ZARN_ENODATA;
  if (!draw_context_on_owner_thread(d)) return ZARN_EPERM;
  if (!camera->initialised || !camera->ready) return ZARN_EINVAL;

  // Clip = point x view x projection: the projection premultiplied by the current matrix.
  float clip[16];
  memcpy(clip, d->view->projection, sizeof clip);
  // Uses the context's current matrix when there is one, so the caller must set the view matrix
  // before beginning the world.
  mat4_premul(clip, d->matrix ? *d->matrix : cam->view_matrix);
  OccluderCamera eye_camera;
  memcpy(eye_camera.world_to_eye, cam->view_matrix, sizeof eye_camera.world_to_eye);
  const OccluderView eye = {&eye_camera, cam->view_matrix, d->view->projection};

  WorldDrawView w = {};
  w.world = v->world;
  w.tables = v->tables;
  w.occluders = v->occluders;
  w.clip = clip;
  w.view = view;
  w.terrain_detail = (int32_t)terrain_option(v);
  w.eye = &eye;
  w.near_distance = cam->near_distance;
  w.far_distance = cam->far_distance;
  // w points at clip and eye, which are locals of this function, so they serve the collect during
  // this call and no longer.
  return world_draw_collect(&w, v->collector, s);
}

int world_curves_draw(const SceneViews* v, const WorldDrawSet* s) {
  if (!v || !s || !s->held) return ZARN_EINVAL;
  const SceneViewOps* ops = ops_of(v);
  for (uint32_t list = 0; list < 2; ++list) {
    if (!s->curve_count[list]) continue;
    const int rc = ops->mist_curves_draw(ops->context, s->curves[list], s->curve_count[list]);
    if (rc != ZARN_OK) return rc;
  }
  // The finish call also runs when both lists are empty, but not after a failed list.
  return ops->mist_curves_finish(ops->context);
}

int world_markers_draw(const SceneViews* v, uint32_t view, const WorldDrawSet* s) {
  if (!v || !s || !s->held) return ZARN_EINVAL;
  const SceneViewOps* ops = ops_of(v);
  return ops->lens_markers_draw(ops->context, view, s->markers, s->marker_count);
}

uint64_t scene_views_failures_suppressed(void) { return g_dropped.load(std::memory_order_relaxed); }

void scene_views_failures_report(void) {
  // Reading and zeroing in one exchange keeps a drop counted at the same moment from being lost.
  // Resetting the cap's use lets lines print again.
  const uint64_t n = g_dropped.exchange(0, std::memory_order_relaxed);
  if (n) zarn_log("SCENE_VIEW_FAILURE_SUPPRESSED count=%llu\n", (unsigned long long)n);
  g_cap.used.store(0, std::memory_order_relaxed);
}
