/*
 * Builds one set over one or two views of a gameplay, doing the checks, the allocation and the
 * init before any link is written, so a failed create leaves no link behind; release takes the
 * same links back, and a second release finds no set and returns OK.
 */
#include "scene/camera/camera_view_set.h"

#include <stdlib.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "scene/camera/camera_view.h"

int camera_view_set_create(GameplayContext* g, void* renderer, CameraView* const* views, uint32_t count) {
  if (!g || !renderer || !views || count < 1 || count > 2) return ZARN_EINVAL;
  for (uint32_t i = 0; i < count; ++i)
    if (!views[i] || views[i]->owner != g || views[i]->index != i) return ZARN_EINVAL;
  if (g->view_set) return ZARN_EBUSY;
  CameraViewSet* set = static_cast<CameraViewSet*>(calloc(1, sizeof(CameraViewSet)));
  if (!set) return ZARN_ENOMEM;
  const int rc = camera_view_set_init(set, renderer, &views[0]->params, count == 2 ? &views[1]->params : nullptr,
                                      (int32_t)count);
  if (rc != ZARN_OK) {
    free(set);
    return rc;
  }
  set->owner = g;
  for (uint32_t i = 0; i < count; ++i) {
    set->views[i] = views[i];
    set->shot_controllers[i] = views[i]->shot_controller;
    views[i]->set = set;
  }
  g->view_set = set;
  return ZARN_OK;
}

int camera_view_set_release(GameplayContext* g) {
  if (!g) return ZARN_EINVAL;
  CameraViewSet* set = static_cast<CameraViewSet*>(g->view_set);
  if (!set) return ZARN_OK;
  if (set->busy) return ZARN_EBUSY;
  // Slots that create did not fill are skipped, and a view since linked to another set keeps that
  // link.
  for (CameraView* v : set->views)
    if (v && v->set == set) v->set = nullptr;
  g->view_set = nullptr;
  free(set);
  return ZARN_OK;
}
