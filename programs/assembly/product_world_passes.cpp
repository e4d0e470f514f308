// The course world's passes of the scene's views: the view's world patch record, the lens
// batch's view count for an extra frame and its collection for a view's markers, the mist
// pass over the course's fog pass, and the frame's surface list the terrain pass adds
// flagged patches to; and the course's 2D overlay of the frame. Each reads the gameplay of the frame being drawn; engine thread only.
#include <stdint.h>

#include "game/course/course_checks.h"
#include "game/course/course_types.h"
#include "game/loop/game_module.h"
#include "game/world/fog_pass.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "gfx/world/lens_batch.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/frame/scene_frame.h"
#include "scene/frame/scene_views.h"

namespace {

ProductPatchWorld g_patch_world;
ProductSurfaceList g_surfaces;

GameplayContext* gameplay_of(void* context) {
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  return f ? f->gameplay : nullptr;
}

DrawContext* draw_of(const GameplayContext* g) {
  const ModuleServices* s = g && g->module ? course_module_services(g) : nullptr;
  return s ? s->draw_context : nullptr;
}

GameplayFog* fog_of(const GameplayContext* g) {
  CourseLoader* loader = g ? reinterpret_cast<CourseLoader*>(g->course_slots.loader) : nullptr;
  return loader ? &loader->course.fog : nullptr;
}

int patch_world_setup(void* context, void** record) {
  if (!record) return ZARN_EINVAL;
  *record = nullptr;
  GameplayContext* g = gameplay_of(context);
  DrawContext* d = draw_of(g);
  if (!d || !g->course_slots.world) return ZARN_EINVAL;
  if (!draw_context_on_owner_thread(d)) return ZARN_EPERM;
  WorldHolder* world = g->course_slots.world;
  if (!world->open || world->closing) return ZARN_EBUSY;
  const RenderModule* m = product_state()->gfx_engine.module;
  g_patch_world = ProductPatchWorld{world, d, m ? static_cast<TerrainPatchSet*>(m->terrain_patches) : nullptr,
                                    d->frame_counter};
  *record = &g_patch_world;
  return ZARN_OK;
}

// An extra frame draws the lens from what the last normal frame collected: the batch must
// be idle, on this draw context, with the views it was counted for.
int lens_view_count_begin(void* context, DrawContext* draw, uint32_t count) {
  GameplayContext* g = gameplay_of(context);
  LensBatch* lens = g ? g->course_slots.lens : nullptr;
  if (!lens || !draw || count < 1 || count > LENS_VIEWS) return ZARN_EINVAL;
  if (!draw_context_on_owner_thread(draw)) return ZARN_EPERM;
  if (lens->error) return lens->error;
  if (lens->open || lens->collecting || draw != draw_of(g)) return ZARN_EBUSY;
  return count == lens->view_count ? ZARN_OK : ZARN_EAGAIN;
}

// The view's bank of the lens batch: the sun's query and flare. The markers carry no light
// source of their own yet, so the bank holds none of them.
int lens_markers_draw(void* context, uint32_t view, WorldDrawItem* const* markers, uint32_t count) {
  GameplayContext* g = gameplay_of(context);
  LensBatch* lens = g ? g->course_slots.lens : nullptr;
  DrawContext* d = draw_of(g);
  if (!lens || !d || view >= LENS_VIEWS || count > WORLD_DRAW_MARKERS || (count && !markers)) return ZARN_EINVAL;
  if (!draw_context_on_owner_thread(d)) return ZARN_EPERM;
  return lens_batch_collect(lens, view, lens->view_count, nullptr, 0);
}

// The mist pass rides on the course's fog pass: it is usable only while that pass is idle
// on its renderer. No world record places a mist curve yet, so a list that holds any is
// refused as not built rather than drawn wrong.
int mist_curves_draw(void* context, WorldDrawItem* const* curves, uint32_t count) {
  GameplayFog* fog = fog_of(gameplay_of(context));
  if (!fog || (count && !curves)) return ZARN_EINVAL;
  if (int rc = fog_pass_state(fog)) return rc;
  if (count > FOG_PASS_OBJECTS) return ZARN_EOVERFLOW;
  return count ? ZARN_ENOTSUP : ZARN_OK;
}

int mist_curves_finish(void* context) {
  GameplayFog* fog = fog_of(gameplay_of(context));
  return fog ? fog_pass_state(fog) : ZARN_EINVAL;
}

int surface_add(void*, TerrainPatch* patch) {
  if (!patch) return ZARN_ENODATA;
  if (g_surfaces.count >= PRODUCT_SURFACES) return ZARN_EOVERFLOW;
  g_surfaces.patches[g_surfaces.count++] = patch;
  return ZARN_OK;
}

// The course's 2D layer over the scene: the course world keeps no overlay record of its own,
// so the draw context's latched failure is all there is to report.
int course_overlay_draw(void* context) {
  DrawContext* d = draw_of(gameplay_of(context));
  if (!d) return ZARN_EINVAL;
  return d->sticky_error;
}

}  // namespace

const ProductSurfaceList* product_scene_surfaces(void) { return &g_surfaces; }

void product_scene_surfaces_drain(void) { g_surfaces.count = 0; }

void product_course_overlay_fill(SceneFrameOps* ops) { ops->course_overlay_draw = course_overlay_draw; }

void product_world_passes_fill(SceneViewOps* ops) {
  ops->patch_world_setup = patch_world_setup;
  ops->lens_view_count_begin = lens_view_count_begin;
  ops->lens_markers_draw = lens_markers_draw;
  ops->mist_curves_draw = mist_curves_draw;
  ops->mist_curves_finish = mist_curves_finish;
  ops->surface_add = surface_add;
}
