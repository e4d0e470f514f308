// A rider ready for the effect modules: a zeroed Rider with its skeleton binding, a model
// instance with both bone tables (axes identity, positions per bone), an animation player
// and bank, the effect view with its random state and colour table, a surface table with
// the spark and trail switches, and the default effect parameters.
#pragma once

#include <stdint.h>

#include "game/rider/anim/anim_directory.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "gfx/model/model_pose.h"

struct RiderEffectRig {
  Rider* rider;
  ModelInstance instance;
  ModelHandle* handle;
  float bones[RIDER_SKELETON_BONES][16];
  float skins[RIDER_SKELETON_BONES][16];
  AnimPlayer player;
  AnimDirectory* bank;
  uint32_t random;
  RiderColourEntry colours[RIDER_COLOUR_SLOTS];
  RiderEffectView view;
  SparkSurface surfaces[RIDER_SURFACE_KINDS];
  RiderEffectParams params;
  RiderTrailParams trail;
};

// `index` shifts the bone positions so that riders differ.
RiderEffectRig* effect_rig_create(int index);
void effect_rig_free(RiderEffectRig* rig);
// Sets a bone in both tables: axes rows 0..2 and position row 3.
void effect_rig_bone(RiderEffectRig* rig, uint32_t bone, const float r0[3], const float r2[3], const float pos[3]);
void effect_rig_velocity(RiderEffectRig* rig, float x, float y, float z);
