/*
 * Keeps one file-level pointer to the table of contact callbacks in use, starting at a default
 * table whose functions just return ZARN_ENOTSUP. Installing null returns to that default, so the
 * getter never yields null.
 */
#include "game/rider/contact/contact_neighbours.h"

#include "host/common/status.h"

namespace {

// Serves two slots of the table. Like the other stubs it leaves its outputs untouched, so callers
// must check the status before reading them.
int actor_curve_unbuilt(void*, const void*, const void*, const float*, const float*, const float*, int32_t, float*,
                        int32_t*, RailContact*) {
  return ZARN_ENOTSUP;
}
int impact_react_unbuilt(void*, Rider*, const RiderStepContext*, const RiderContactResponse*, int32_t) {
  return ZARN_ENOTSUP;
}
int is_computer_unbuilt(void*, Rider*, uint8_t*) { return ZARN_ENOTSUP; }
int path_speed_unbuilt(void*, Rider*, const CoursePath*, const RiderStepContext*, float*) { return ZARN_ENOTSUP; }
int paths_near_unbuilt(void*, const RiderStepContext*, const float*, const CoursePath**, uint32_t, uint32_t*) {
  return ZARN_ENOTSUP;
}
int hit_response_unbuilt(void*, Rider*, const WorldConstants*, const float*, const CollisionHit*,
                         RiderContactResponse*) {
  return ZARN_ENOTSUP;
}
int hit_push_unbuilt(void*, Rider*, const RiderStepContext*, const CollisionHit*, const RiderContactResponse*,
                     float) {
  return ZARN_ENOTSUP;
}
int rail_grab_unbuilt(void*, Rider*, ModelInstance*, const WorldConstants*, int32_t*) { return ZARN_ENOTSUP; }
int hit_sound_unbuilt(void*, Rider*, WorldObject*, int32_t) { return ZARN_ENOTSUP; }
int camera_unbuilt(void*, Rider*, const RiderStepContext*) { return ZARN_ENOTSUP; }
int spheres_unbuilt(void*, Rider*, const float*) { return ZARN_ENOTSUP; }
int step_world_unbuilt(void*, const RiderStepContext*, RiderStepWorld*) { return ZARN_ENOTSUP; }
int material_unbuilt(void*, const WorldObject*, int32_t, SurfaceMaterial*, int32_t*) { return ZARN_ENOTSUP; }
int bone_unbuilt(void*, ModelInstance*, int32_t, float*, float*) { return ZARN_ENOTSUP; }

// Filled by position, so the entries must follow the struct's field order; a field added at the
// end without an entry here would be null instead of a stub.
const RiderContactNeighbours kUnbuilt = {
    nullptr,           actor_curve_unbuilt,  actor_curve_unbuilt, impact_react_unbuilt, is_computer_unbuilt,
    path_speed_unbuilt, paths_near_unbuilt, hit_response_unbuilt, hit_push_unbuilt,     rail_grab_unbuilt,
    hit_sound_unbuilt, camera_unbuilt,      spheres_unbuilt,     step_world_unbuilt,   material_unbuilt,
    bone_unbuilt,
};

const RiderContactNeighbours* g_ops = &kUnbuilt;

}  // namespace

const RiderContactNeighbours* rider_contact_neighbours_unbuilt(void) { return &kUnbuilt; }
const RiderContactNeighbours* rider_contact_neighbours(void) { return g_ops; }
// Stores the pointer without copying, so the table must outlive its installation. Null slots in a
// given table are not filled from the default. The previous table is returned so a caller can put
// it back: with A installed, installing B returns A, and installing A again restores it.
const RiderContactNeighbours* rider_contact_neighbours_install(const RiderContactNeighbours* ops) {
  const RiderContactNeighbours* before = g_ops;
  g_ops = ops ? ops : &kUnbuilt;
  return before;
}
