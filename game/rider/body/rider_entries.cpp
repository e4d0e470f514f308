/*
 * Adapts the body's path start and the player world's collision probes to the callback tables of
 * lower libraries. The callbacks ignore their context argument and cast the untyped pointers they
 * receive, so the caller must supply a RiderTuning and a PlayerWorld.
 */
#include "game/rider/body/rider_entries.h"

#include <string.h>

#include "game/actors/controller_neighbours.h"
#include "game/rider/body/body_math.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/body/rider_probes.h"
#include "game/world/course_paths.h"
#include "host/common/status.h"

namespace {

int tracker_start(void*, Rider* rider, CoursePathSet* set, const void* rider_context) {
  // The last argument stays 0 because rider_path_tracker_start refuses any other flag.
  return rider_path_tracker_start(rider, set, (const RiderTuning*)rider_context, 0);
}
const CoursePathRiderOps kCoursePaths = {nullptr, tracker_start};

int collision_ready(void*, void* collision_world) {
  return player_world_ready((const PlayerWorld*)collision_world) ? ZARN_OK : ZARN_ENODEV;
}

int ground_query(void*, void* collision_world, const RigidShape* shape, GroundHit* out, int* found) {
  // Cleared before the checks, so a refused query cannot leave an old hit marked.
  if (found) *found = 0;
  if (!shape || !out || !found) return ZARN_EINVAL;
  CollisionHit hit;
  int rc = player_world_sphere_probe((PlayerWorld*)collision_world, shape->centre,
                                     body_math::mul(shape->radius, shape->scale), &hit, found);
  // On an error or a miss, out keeps its previous contents.
  if (rc != 0 || !*found) return rc;
  out->distance = hit.depth;
  memcpy(out->normal, hit.normal, sizeof out->normal);
  memcpy(out->point, hit.point, sizeof out->point);
  return ZARN_OK;
}

}  // namespace

const CoursePathRiderOps* rider_body_course_path_ops(void) { return &kCoursePaths; }

void rider_body_fill_controller(ControllerNeighbourOps* ops) {
  if (!ops) return;
  ops->collision_ready = collision_ready;
  ops->ground_query = ground_query;
}
