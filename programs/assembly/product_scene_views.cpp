// What the camera views of a frame give the tables below them: the screen fades draw only in
// the view whose row the scene is drawing, and the actors' occlusion test uses the occluder
// set the scene views prepared for that view.
#include "game/actors/actor_neighbours.h"
#include "game/actors/effect_node.h"
#include "game/actors/world_occluder.h"
#include "game/loop/race_session.h"
#include "gfx/renderer/screen_fade_process.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/camera/camera_view.h"

namespace {

// The gameplay's occluders: the world adds them, each view's draw set chooses those that
// apply to its eye.
WorldOccluderSet g_occluders;

int viewing_row(void*, const EffectDrawArgs* record, int32_t* row) {
  if (!record || !row || !record->gameplay) return ZARN_EINVAL;
  const CameraViewSet* views = static_cast<const CameraViewSet*>(record->gameplay->view_set);
  if (!views) return ZARN_ENODATA;
  *row = (int32_t)views->drawing;
  return ZARN_OK;
}

// Null while no view has chosen its occluders: nothing is hidden then.
const WorldOccluderSet* view_occluders(void*, void*) { return g_occluders.prepared ? &g_occluders : nullptr; }

}  // namespace

WorldOccluderSet* product_scene_occluders(void) { return &g_occluders; }

void product_scene_views_fill(ActorNeighbourOps* actors, ScreenFadeNeighbourOps* fade) {
  if (actors) actors->view_occluders = view_occluders;
  if (fade) fade->viewing_row = viewing_row;
}
