/*
 * Makes, finds and frees the single zeroed scene record that a gameplay holds through its
 * scene_state pointer; a repeated make or free changes nothing and answers ZARN_OK.
 */
#include "scene/effects/scene_state.h"

#include <stdlib.h>

#include "game/loop/race_session.h"
#include "host/common/status.h"

SceneGameplayState* scene_state_of(const GameplayContext* g) {
  return g != nullptr ? (SceneGameplayState*)g->scene_state : nullptr;
}

int scene_state_make(GameplayContext* g) {
  if (g == nullptr) return ZARN_EINVAL;
  if (g->scene_state != nullptr) return ZARN_OK;
  SceneGameplayState* st = (SceneGameplayState*)calloc(1, sizeof(SceneGameplayState));
  if (st == nullptr) return ZARN_ENOMEM;
  g->scene_state = st;
  return ZARN_OK;
}

int scene_state_free(GameplayContext* g) {
  if (g == nullptr) return ZARN_EINVAL;
  SceneGameplayState* st = scene_state_of(g);
  if (st == nullptr) return ZARN_OK;
  if (st->effect_buckets_opened != 0) return ZARN_EBUSY;
  // Has to run before free: the hook takes the record itself and releases what its fields still
  // hold.
  if (st->rider_release != nullptr) st->rider_release(st);
  free(st);
  g->scene_state = nullptr;
  return ZARN_OK;
}
