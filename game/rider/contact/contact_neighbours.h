// What the rider's curve, impact and path queries reach above this folder: the actors'
// curve searches, the rider controller's impact reactions and path slots, the course's
// paths near a point, the rider's hit response and push, its rail grab test, its hit
// sound, the course camera triggers and the move of its collision spheres. Each belongs
// to a later folder; rider_contact_neighbours_unbuilt() gives entries answering 129 and
// the owners (or the tests) install theirs. Engine thread only.
#pragma once

#include <stdint.h>

struct CollisionHit;
struct CoursePath;
struct ModelInstance;
struct RailContact;
struct Rider;
struct RiderContactResponse;
struct RiderStepContext;
struct RiderStepWorld;
struct SurfaceMaterial;
struct WorldConstants;
struct WorldObject;

struct RiderContactNeighbours {
  void* context;
  // The actors' curve parts (cache kinds 3 and 2): the same running best and found flag.
  int (*actor_curve_closest)(void* context, const void* part, const void* world, const float box_min[4],
                             const float box_max[4], const float position[4], int32_t mask, float* best,
                             int32_t* found, RailContact* contact);
  int (*object_curve_closest)(void* context, const void* part, const void* world, const float box_min[4],
                              const float box_max[4], const float position[4], int32_t mask, float* best,
                              int32_t* found, RailContact* contact);
  // Rider control: the reaction to an impact with the surface word.
  int (*impact_react)(void* context, Rider* rider, const RiderStepContext* step, const RiderContactResponse* impact,
                      int32_t surface);
  // The rider controller's slots 1 and 2 (129 when the controller lacks the slot).
  int (*is_computer)(void* context, Rider* rider, uint8_t* out);
  int (*path_speed_target)(void* context, Rider* rider, const CoursePath* candidate, const RiderStepContext* step,
                           float* out);
  // Up to capacity course paths near the point (22 when the step has no path set).
  int (*paths_near)(void* context, const RiderStepContext* step, const float point[4], const CoursePath** out,
                    uint32_t capacity, uint32_t* count);
  // The rider's reaction to a world hit and the push off a surface with flag bit 0.
  int (*hit_response)(void* context, Rider* rider, const WorldConstants* settings, const float reference[4],
                      const CollisionHit* hit, RiderContactResponse* out);
  int (*hit_push)(void* context, Rider* rider, const RiderStepContext* step, const CollisionHit* hit,
                  const RiderContactResponse* response, float distance);
  // 1 in *out when the rider (modes 0 and 1) can take the rail near its board now.
  int (*rail_grab_test)(void* context, Rider* rider, ModelInstance* model, const WorldConstants* settings,
                        int32_t* out);
  int (*hit_sound)(void* context, Rider* rider, WorldObject* object, int32_t surface);
  int (*camera_triggers)(void* context, Rider* rider, const RiderStepContext* step);
  int (*spheres_translate)(void* context, Rider* rider, const float offset[4]);
  // What the step context links for the impacts: the constants, the collision world, the
  // module's reference offset, rate and steps per second (22 when a link is missing).
  int (*step_world)(void* context, const RiderStepContext* step, RiderStepWorld* out);
  // The material entry of an object's surface index and its table id: 120 without a
  // table or for an index outside it.
  int (*surface_material)(void* context, const WorldObject* object, int32_t surface, SurfaceMaterial* out,
                          int32_t* table_id);
  // A bone of the posed model: its world position and orientation; 120 for an index
  // outside the model's bones or a model without bone records.
  int (*model_bone)(void* context, ModelInstance* model, int32_t bone, float position[4], float orientation[4]);
};

const RiderContactNeighbours* rider_contact_neighbours_unbuilt(void);
const RiderContactNeighbours* rider_contact_neighbours(void);
// Null restores the unbuilt table; returns the one replaced.
const RiderContactNeighbours* rider_contact_neighbours_install(const RiderContactNeighbours* ops);
