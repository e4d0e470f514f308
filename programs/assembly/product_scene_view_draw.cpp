// The scene frame's views over the gameplay of the frame being drawn: every camera view with
// its world draw set (normal and extra frames) and the movie frame's views. The views read
// the world's render states from the gameplay renderer's draw context, the kind tables
// from the course's world holder, the cameras from the gameplay's view set and the
// occluders from the set the views choose them in; the passes of the world, lens and riders
// with no function yet stay the view table's unbuilt entries. Engine thread only: the
// culling's working records are this file's, one set for the one frame drawn at a time.
#include <stdint.h>

#include "files/boot/boot_neighbours.h"
#include "game/actors/effect_node.h"
#include "game/course/course_checks.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/course_sections.h"
#include "game/world/gameplay_services.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_view.h"
#include "scene/effects/scene_state.h"
#include "scene/frame/effect_component.h"
#include "scene/frame/scene_views.h"
#include "scene/rider/rider_draw_set.h"

namespace {

// The view loop's working records (about 75 KiB): too large for the engine thread's stack
// and never needed twice at once.
CellCollector g_collector;
WorldDrawSet g_set;
WorldDrawTables g_tables;
SceneViewOps g_ops;

GameplayContext* gameplay_of(void* context) {
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  return f ? f->gameplay : nullptr;
}

// The view count is the lens batch's view mode: the lens waits for that many views.
int lens_count_set(void* context, uint32_t count) { return gameplay_lens_views_set(gameplay_of(context), count); }

// The course's sky at the camera's position.
int sky_draw(void* context, void*, const CameraViewParams* camera) {
  return course_sky_draw(gameplay_of(context), camera, nullptr);
}

int effects_draw(void*, const EffectDrawArgs* args) {
  return args ? effect_component_draw(args->gameplay, args) : ZARN_EINVAL;
}

// What the views read, from the linked gameplay: 22 without one (the views refuse the
// missing links themselves).
int views_fill(void* context, SceneViews* v) {
  *v = SceneViews{};
  const ProductSceneFrame* f = static_cast<const ProductSceneFrame*>(context);
  GameplayContext* g = f ? f->gameplay : nullptr;
  if (!g) return ZARN_EINVAL;
  ProductState* p = product_state();
  const ModuleServices* s = g->module ? course_module_services(g) : nullptr;
  GameRenderer* r = s ? s->renderer : nullptr;
  RenderModule* m = p->gfx_engine.module;
  WorldHolder* world = g->course_slots.world;
  v->gameplay = g;
  v->engine = g->module ? g->module->links : nullptr;
  v->world = world;
  v->draw = s ? s->draw_context : nullptr;
  v->list = r ? static_cast<DrawCommandList*>(r->draw_list) : nullptr;
  v->views = static_cast<CameraViewSet*>(g->view_set);
  v->session = g->session_link;
  v->render_module = m;
  v->matrices = r ? r->matrices : nullptr;
  v->view_setup = v->matrices;
  v->frame = f->race ? f->race->state : nullptr;
  if (!v->frame || !v->frame->options_valid) p->scene_frame.render_options(p->scene_frame.context, &v->render_options);
  if (world) {
    g_tables = world->kinds;
    v->tables = &g_tables;
  }
  v->occluders = product_scene_occluders();
  v->patches = m ? static_cast<TerrainPatchSet*>(m->terrain_patches) : nullptr;
  v->ops = &g_ops;
  v->collector = &g_collector;
  v->set = &g_set;
  return ZARN_OK;
}

int views_draw(void* context, void* set, uint32_t extra, uint32_t* lens_passed) {
  if (lens_passed) *lens_passed = 0;
  SceneViews v;
  if (int rc = views_fill(context, &v)) return rc;
  uint32_t flag = 0;
  // An extra frame redraws the normal frame's world: the stage keeps that frame's list.
  if (!extra) product_scene_surfaces_drain();
  const int rc = scene_views_draw(&v, static_cast<RiderDrawSet*>(set), extra ? &flag : nullptr);
  if (lens_passed) *lens_passed = flag;
  return rc;
}

int movie_views(void* context) {
  SceneViews v;
  if (int rc = views_fill(context, &v)) return rc;
  return scene_movie_views_draw(&v);
}

}  // namespace

const SceneViewOps* product_scene_view_ops(void) { return &g_ops; }

void product_scene_view_draw_install(ProductState* p) {
  g_ops = *scene_view_ops_unbuilt();
  g_ops.context = &p->scene_frame_link;
  g_ops.lens_view_count_set = lens_count_set;
  g_ops.sky_draw = sky_draw;
  g_ops.effects_draw = effects_draw;
  product_world_passes_fill(&g_ops);
  p->scene_frame.views_draw = views_draw;
  p->scene_frame.movie_views = movie_views;
  product_course_overlay_fill(&p->scene_frame);
}
