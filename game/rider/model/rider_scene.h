// The scene drawing services the rider's visual records and assembly use: the strands and
// board trail records, particle emitters and the collision spheres. Scene drawing owns
// them; until it is built each entry answers 129. Engine thread only.
#pragma once

#include <stdint.h>

struct DrawContext;
struct ModelInstance;
struct RenderStateRecord;

struct RiderSceneOps {
  // The strands (the board wake) and trail live in the rider's records. The wake takes the
  // rider's camera view index (negative: the short wake of a rider without a view), the
  // width that lifts its outer strands and the position it starts at; position and frame
  // place the trail.
  int (*strands_init)(void* strands, int32_t view_index, float width, const float position[4]);
  int (*strands_reset)(void* strands, int32_t view_index, float width, const float position[4]);
  int (*strands_release)(void* strands);
  int (*trail_init)(void* trail, const float position[4], const float frame[4]);
  int (*trail_reset)(void* trail, const float position[4], const float frame[4]);
  int (*trail_release)(void* trail);
  // A particle emitter object, configured from a definition block.
  int (*emitter_create)(DrawContext* draw, void** out);
  int (*emitter_setup)(void* emitter, const void* definition, DrawContext* draw);
  int (*emitter_release)(void* emitter);
  // The draw context's spark material: eight values (the sprites' colour, uv origin and
  // uv size) and the render states the flare's points and the hot points' sprites draw
  // under.
  int (*spark_material)(const DrawContext* draw, float out[8], RenderStateRecord* points,
                        RenderStateRecord* sprites);
  // The rider's collision spheres on its model, sized by the rider's scale.
  int (*spheres_init)(void* spheres, ModelInstance* model, float scale);
  int (*spheres_bind)(void* spheres, ModelInstance* model);
};
const RiderSceneOps* rider_scene_ops(void);
const RiderSceneOps* rider_scene_ops_unbuilt(void);
// Null puts the unbuilt table back; returns the table that was installed.
const RiderSceneOps* rider_scene_ops_install(const RiderSceneOps* ops);
