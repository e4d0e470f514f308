// A rider bound to its ready model in fourteen steps: the parts hidden, the animation
// player made, the bones found, the animation flags and scale looked up, the draw bones
// set, the idle played, the reference pose captured, the look-part flags decided, the
// frame vectors, the nearby cache refreshed and lit at the hips, and the collision spheres
// set up. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/model/rider_anim.h"

struct NearbyActorCache;
struct ProfileState;
struct RiderEventParams;

struct RiderAssembleArgs {
  SkeletonBinding* binding;
  Rider* rider;
  void* spheres;  // the position block that owns the rider's collision sphere sets
  RiderDrawBinding* draw;
  NearbyActorCache* cache;
  ModelInstance* model;
  AnimModel* anim_model;  // the player's view of the model
  const ProfileState* profile;
  const RiderEventParams* event;  // the event's outfit flag for the scale lookup
  uint32_t slot;  // the rider's selection slot
  AnimDirectory* directory;
  const AnimSet* set;
  GameRandom* random;
  const RiderCaptureFrame* frame;
  const float* axes[3];    // the three rider vectors the frame vectors are built on
  int32_t attachment_bone;  // of the model's attachment part, -1 none
};

// Steps 2 to 14, in order. The collision spheres are scene drawing's (rider_scene.h).
typedef int (*RiderAssembleStep)(const RiderAssembleArgs* args);
struct RiderAssemblyOps {
  RiderAssembleStep parts_prepare;
  RiderAssembleStep anim_handle_create;
  RiderAssembleStep bones_bind;
  RiderAssembleStep anim_flags;
  RiderAssembleStep scale_apply;
  RiderAssembleStep draw_bones;
  RiderAssembleStep play_idle;
  RiderAssembleStep reference_capture;
  RiderAssembleStep part_flags;
  RiderAssembleStep frame_vectors;
  RiderAssembleStep nearby_refresh;
  RiderAssembleStep nearby_light;
  RiderAssembleStep collision_spheres;
};
const RiderAssemblyOps* rider_assembly_ops(void);
// Null puts the default table back.
void rider_assembly_ops_install(const RiderAssemblyOps* ops);

// 0, or the first failing step's code, also kept in the binding's error; 22 for a missing
// argument or a binding assembled before (then nothing changes).
int rider_assemble(const RiderAssembleArgs* args);
