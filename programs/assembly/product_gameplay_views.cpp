// What the world holder's view set and the gameplay draw ask of the camera views, for tables
// whose context is the GameplayContext: a view opened over the context's race, module input
// maps and script registry, closed and freed again; the views' sound listeners.
#include <stdlib.h>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/world/gameplay_draw.h"
#include "game/world/gameplay_views.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_source.h"
#include "script/host/script_host.h"

namespace {

int view_open(void* context, GameplayViews*, uint32_t index, float far_plane, void** view, void** record) {
  GameplayContext* g = static_cast<GameplayContext*>(context);
  if (!g || !view || !record) return 22;
  if (!g->module || !g->module->script_host || !g->module->input_maps) return 120;
  CameraView* v = static_cast<CameraView*>(calloc(1, sizeof(CameraView)));
  if (!v) return 12;
  const int rc = camera_view_open(v, g, &g->module->script_host->registry,
                                  static_cast<InputMapSet*>(g->module->input_maps), index, far_plane);
  if (rc) {
    // What the failed open made is closed with it; a close that cannot finish keeps the view.
    if (camera_view_close(v) == 0) free(v);
    return rc;
  }
  *view = v;
  *record = &v->params;
  return 0;
}

int view_close(void*, void* view, uint32_t) { return camera_view_close(static_cast<CameraView*>(view)); }
void view_free(void*, void* view) { free(view); }

CameraViewSet* views_of(void* context) {
  const GameplayContext* g = static_cast<const GameplayContext*>(context);
  return g ? static_cast<CameraViewSet*>(g->view_set) : nullptr;
}

int listeners_update(void* context) { return camera_view_set_update_listeners(views_of(context)); }

int listeners_in_range(void* context, uint32_t* in_range) {
  if (!in_range) return 22;
  int all = 0;
  const int rc = camera_view_set_listeners_in_range(views_of(context), &all);
  *in_range = all ? 1u : 0u;
  return rc;
}

}  // namespace

void product_gameplay_view_ops_fill(GameplayViewOps* o) {
  o->view_open = view_open;
  o->view_close = view_close;
  o->view_free = view_free;
  product_gameplay_scene_views_fill(o);
}

void product_gameplay_draw_listeners_fill(GameplayDrawOps* o) {
  o->listeners_update = listeners_update;
  o->listeners_in_range = listeners_in_range;
}
