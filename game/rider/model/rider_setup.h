// The rider's graphics part, set up once after the rider record, its controllers and replay
// links exist and before its first update: the set-up mark and the release's words, the
// start values of the rider's state words, its nearby actor cache, particle slots, contact
// list and the bind of its model loader to the renderer. The release undoes it
// (rider_release.h). The steps other libraries own are reached through a table whose
// unbuilt entries answer 129. Engine thread only.
#pragma once

#include <stdint.h>

struct DrawContext;
struct RenderSettings;
struct Rider;
struct WorldOctree;

struct RiderGraphicsSetupOps {
  void* context;
  int (*nearby_cache_init)(void* context, Rider* rider, WorldOctree* octree);
  // Opens the rider's emitter set over the particle definitions the render settings hold.
  int (*particle_slots_open)(void* context, Rider* rider, RenderSettings* settings);
  int (*particle_slots_init)(void* context, Rider* rider);
  int (*contact_list_init)(void* context, Rider* rider);
  int (*model_loader_bind)(void* context, Rider* rider, DrawContext* draw);
};
const RiderGraphicsSetupOps* rider_graphics_setup_ops_unbuilt(void);
// Null restores the unbuilt table; returns the table replaced.
const RiderGraphicsSetupOps* rider_graphics_setup_ops_install(const RiderGraphicsSetupOps* ops);
const RiderGraphicsSetupOps* rider_graphics_setup_ops(void);

// 22 for a null argument or render settings without a draw context, 16 for a rider already
// set up; else the first failing step's error or the loader bind's result. A failed step
// leaves the earlier ones (and the set-up mark) for the release to undo.
int rider_graphics_setup(Rider* rider, RenderSettings* settings, WorldOctree* octree);
