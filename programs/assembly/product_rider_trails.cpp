// The rider effects' scene side in the product: the board trail record in the rider's slot
// and its u values, the game module's surface effect table from the template, each
// gameplay's clone in its holder and its free at the close, and the player-world record's
// link to the race's world holder.
#include <stdio.h>
#include <stdlib.h>

#include "game/course/course_ops.h"
#include "game/loop/game_module.h"
#include "game/loop/game_neighbours.h"
#include "game/loop/race_session.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/model/rider_scene.h"
#include "game/world/gameplay_services.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/rider/rider_effect_resources.h"
#include "scene/rider/rider_effect_stages.h"
#include "scene/rider/rider_trail_draw.h"

namespace {

GameSceneOps g_trails_scene;

void effect_table_init(void*, void* table, uint32_t size) {
  const int rc = surface_effect_tuning_template_copy(table, size);
  if (rc) fprintf(stderr, "SURFACE_EFFECT_TEMPLATE_FAILURE code=%d size=%u\n", rc, (unsigned)size);
}

// The gameplay's holder: 16 while a copy exists or one is still waiting to be retired.
int surface_set_open(void*, GameplayContext* g) {
  if (!g || !g->module) return ZARN_EINVAL;
  GameplayCourseSlots* s = &g->course_slots;
  if (s->surfaces || s->parked_surfaces) return ZARN_EBUSY;
  void** holder = static_cast<void**>(calloc(1, sizeof(void*)));
  if (!holder) return ZARN_ENOMEM;
  const int rc = surface_effect_tuning_clone(holder, g->module->effect_table);
  if (rc) {
    free(holder);
    return rc;
  }
  s->surfaces = holder;
  return 0;
}

// The close frees the holder itself afterwards.
int surfaces_destroy(void*, GameplayContext*, void* surfaces) {
  if (!surfaces) return ZARN_EINVAL;
  surface_effect_tuning_free(static_cast<void**>(surfaces));
  return 0;
}

int point_set_u(RiderTrail* trail, uint32_t point, const float u[3]) {
  return rider_trail_point_set_u(trail, point, u);
}

const float* trail_u_values() { return rider_trail_params_of(rider_effect_params_shared())->texture; }

int player_world_link(void*, PlayerWorld* world, WorldHolder* holder) { return world_holder_user_bind(world, holder); }
int player_world_unlink(void*, PlayerWorld* world) { return world_holder_user_unbind(world); }

RiderEffectSceneOps g_trails_effects;
RiderSceneOps g_trails_rider_scene;

}  // namespace

int product_trail_create(void* trail, const float position[4], const float frame[4]) {
  return rider_trail_create(static_cast<RiderTrail*>(trail), trail_u_values(), position, frame);
}

int product_trail_reset(void* trail, const float position[4], const float frame[4]) {
  return rider_trail_reset(static_cast<RiderTrail*>(trail), trail_u_values(), position, frame);
}

int product_trail_free(void* trail) {
  if (!trail) return ZARN_EINVAL;
  rider_trail_free(static_cast<RiderTrail*>(trail));
  return 0;
}

void product_rider_trails_install(ProductState* p) {
  g_trails_scene = *p->game.neighbours.scene;
  g_trails_scene.effect_table_init = effect_table_init;
  p->game.neighbours.scene = &g_trails_scene;
  p->gameplay_services = *gameplay_service_ops();
  p->gameplay_services.surfaces_destroy = surfaces_destroy;
  gameplay_service_ops_install(&p->gameplay_services);
  p->course.surface_set_open = surface_set_open;
  p->course.player_world_link = player_world_link;
  p->course.player_world_unlink = player_world_unlink;
  course_ops_install(&p->course);
  g_trails_rider_scene = *rider_scene_ops();
  g_trails_rider_scene.spark_material = rider_spark_material;
  rider_scene_ops_install(&g_trails_rider_scene);
  g_trails_effects = *rider_effect_scene_ops();
  g_trails_effects.trail_segment_texture = point_set_u;
  rider_effect_scene_ops_install(&g_trails_effects);
}
