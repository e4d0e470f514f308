// The course world's sound emitters: sets of up to four shapes (spheres, ellipsoids, cones,
// near-field spheres) attached to world objects and placed in the world octree. Each step
// the listeners collect the emitters whose cells hold them, and every shape's gain goes to
// the world audio trigger. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/world_object.h"
#include "game/world/world_records.h"

struct CourseWorld;
struct WorldObject;
struct WorldEmitterSet;

enum : uint32_t {
  WORLD_EMITTER_ENTRY = 24,
  WORLD_EMITTER_SHAPES_MAX = 4,
  WORLD_EMITTER_LIST_FIRST = 16,
  WORLD_EMITTER_LISTENERS = 2,
  WORLD_EMITTER_SHAPE_SPHERE = 0,
  WORLD_EMITTER_SHAPE_ELLIPSOID = 1,
  WORLD_EMITTER_SHAPE_CONE = 2,
  WORLD_EMITTER_SHAPE_NEAR = 3,
};

struct WorldEmitterShape {
  uint32_t type;
  uint32_t trigger;
  float offset[3];  // from the object's position
  float radii[3];   // ellipsoid semi-axes along the axis frame
  float axis[3];
  float radius;
  float mode;  // falloff, truncated when used
  float cone_cos;
  float cone_mode;
  // The ellipsoid's axis frame made when the set was read, for the axis bits it was made
  // from (frame_kept 0: none). Kept only for an axis whose frame raises nothing but
  // inexact, and taken only on a thread that already holds it, in place of making it again.
  uint32_t frame_kept;
  float frame_axis[3], frame_u[3], frame_w[3], frame_length;
};

struct WorldShapeSet {
  uint32_t* values;  // the world sound ids of a rider's touch, by part index
  uint32_t value_count;
  WorldSoundList sound_list;  // the values as the objects' sound description reads them
  WorldSoundDescription sound;
  uint32_t shape_count;
  WorldEmitterShape shapes[WORLD_EMITTER_SHAPES_MAX];
};

struct WorldEmitterEntry {
  WorldPlacement place;  // first: the octree's lists hold the entry by its links
  WorldEmitterSet* record;
  WorldObject* object;
  WorldShapeSet* shapes;
  uint32_t word0, word4, word8;
  uint32_t slot_word;  // row in bits 0..7, pool index from bit 8; 0xFFFFFFFF none
};

// The listeners' emitter lists; the gameplay context keeps it.
struct EmitterListenerSet {
  WorldEmitterEntry** lists[WORLD_EMITTER_LISTENERS];
  uint64_t counts[WORLD_EMITTER_LISTENERS];
  uint64_t capacity[WORLD_EMITTER_LISTENERS];
  uint64_t attached;  // emitter records attached; UINT64_MAX is full
  uint64_t uses;
  float last[WORLD_EMITTER_LISTENERS][4];
};

struct WorldEmitterSet {
  WorldRecordHead head;
  uint8_t* payload;
  uint64_t size;
  WorldEmitterEntry* emitters;
  uint32_t emitter_count;
  WorldShapeSet* sets;
  uint32_t* offsets;  // of the parsed shape sets
  uint32_t set_count;
  EmitterListenerSet* listeners;
  WorldOctree* octree;
  uint32_t ready;
  uint32_t closing;
  uint32_t detached;
};

// The world audio trigger the evaluation hands each gain to; its unbuilt entry answers 129.
struct WorldAudioTriggerOps {
  void* context;
  int (*trigger)(void* context, void* target, WorldObject* object, EmitterListenerSet* set, uint32_t shape,
                 uint32_t trigger_id, uint32_t listener, float gain, uint32_t flag, const float centre[4]);
};
const WorldAudioTriggerOps* world_audio_trigger_ops_unbuilt(void);
const WorldAudioTriggerOps* world_audio_trigger_ops_install(const WorldAudioTriggerOps* ops);
const WorldAudioTriggerOps* world_audio_trigger_ops(void);

int emitter_listener_set_free(EmitterListenerSet* set);

// Status; a failure leaves the record in the slot for the caller to release.
int world_emitter_set_create(WorldEmitterSet** slot, CourseWorld* world, EmitterListenerSet* set,
                             const uint8_t* payload, uint64_t size);
// Takes the emitters out of the octree and the lists, detaches from the listener set and
// drops a reference; 16 while the octree refuses a removal (call again).
int world_emitter_set_release(WorldEmitterSet* record);

int world_object_emitter_ids(const WorldObject* object, uint32_t out[4]);
// The trigger ids of the object's sound shapes in shape order, empty entries 0; 22 when the
// object has no emitter record or no shape list.
int world_object_sound_shape_ids(const WorldObject* object, int32_t ids[4]);
int world_emitter_retain(WorldObject* object);
// Drops the object's emitter link and the reference it held.
int world_emitter_release(WorldObject* object);

// The shape's box around the object's position (min x, y, z, 1, max x, y, z, 1).
void world_emitter_box(const WorldEmitterEntry* emitter, float box[8]);

float world_emitter_falloff(float mode, float t);
int world_listener_collect(EmitterListenerSet* set, uint32_t listener, const WorldOctree* octree,
                           const float position[4]);
int world_emitters_evaluate(EmitterListenerSet* set, uint32_t listener, const WorldOctree* octree,
                            const float position[4], void* target);
