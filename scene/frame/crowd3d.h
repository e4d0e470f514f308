// The modelled crowds of a course: spectators placed as world objects whose models carry a
// skeleton. Members of one crowd kind share one animated skeleton: the first member of a
// kind becomes its group's template, the group poses that skeleton once per frame, and
// every member is drawn with the shared pose at its own place and frame offset (its
// phase). At most 5 groups of 32 members. Saved into replay snapshots ("crowd3d") as 268
// bytes a group and restored by read, then resolve.
//
// State word: 0 idle, 1 reading a snapshot, 2 read but not resolved, 3 resolving; every
// other operation answers 16 meanwhile. The first failure of an update, a draw, a member
// change or a snapshot stage latches and is returned by later calls until destroy or
// discard. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/anim_sampler.h"
#include "host/common/results.h"
#include "scene/frame/scene_objects.h"

struct DrawContext;
struct GameModule;
struct GameRandom;
struct SnapshotStream;
struct WorldObject;

enum : uint32_t {
  CROWD3D_GROUPS = 5,
  CROWD3D_MEMBERS = 32,
  CROWD3D_TRACKS = WORLD_SKELETON_TRACKS_MAX,
  CROWD3D_RECORD_BYTES = 268,  // count, template handle, kind, 32 x {handle, phase}
  CROWD3D_KIND_MAX = 0xFFFFFF,
  CROWD3D_SECTION_KIND = 6,  // the section and group kinds of drawn world objects
  CROWD3D_GROUP_KIND = 3,
  // An object's crowd flags (state word bits 1..2): drawn by the crowd, and left it.
  CROWD3D_FLAGS_MASK = 0x6,
  CROWD3D_FLAGS_MEMBER = 0x4,
  CROWD3D_FLAGS_LEFT = 0x2,
};

// Where the crowd finds its objects: the course's object tables and the gameplay's handle
// pool, the section and group kinds that the world's draw checks, the module (its step
// rate) and the world's random generator (the members' phases).
struct Crowd3dWorld {
  const SceneObjectTables* objects;
  WorldObjectPool* handles;
  const uint8_t* section_kinds;
  uint32_t section_count;
  const uint8_t* group_kinds;
  uint32_t group_count;
  const GameModule* module;
  GameRandom* random;
};

struct Crowd3dMember {
  uint32_t handle;  // SCENE_HANDLE_NONE free
  uint32_t phase;   // frame offset into the shared animation
  WorldObject* object;  // borrowed for tag 0x80 handles, else null
};

// One of the template model's tracks as the group plays it.
struct Crowd3dTrack {
  uint32_t animated;
  const int32_t* keys;
  uint32_t frame_count;
  int32_t key;  // the group's copy of the track's current key
};

struct Crowd3dGroup {
  int32_t kind;  // -1 free
  uint32_t template_handle;
  int64_t count;
  uint32_t bone_count;
  int64_t frames;  // of the first animated track; 0 when not animated
  Crowd3dMember members[CROWD3D_MEMBERS];
  WorldObject* template_object;  // borrowed
  AnimSampler* samplers;         // bone_count
  float (*bones)[16];            // the shared pose, bone_count
  uint32_t track_count;
  Crowd3dTrack tracks[CROWD3D_TRACKS];
  float time;
  float step;  // 1 / step rate
  float length;
};

struct Crowd3d {
  const Crowd3dWorld* world;
  Crowd3dGroup groups[CROWD3D_GROUPS];
  int32_t error;
  int32_t state;
  int32_t restore_kinds[CROWD3D_GROUPS];
  uint8_t restore_records[CROWD3D_GROUPS][CROWD3D_RECORD_BYTES];
};

// 22 on a filled slot or a world without object tables or random generator; 12 without
// memory.
int crowd3d_create(Crowd3d** slot, const Crowd3dWorld* world);
// Mode 0 adds the object, 1 removes it, others do nothing. A sixth kind, a 33rd member of a
// kind and a removal of something not in the crowd are ignored (0).
int crowd3d_member_set(Crowd3d* crowd, WorldObject* object, uint32_t mode);
// Sets a group up from its template object: 16 while its model is not ready, 129 for a
// skeleton the crowd cannot play, 120 for an animated track without keys, 12.
int crowd3d_group_init(Crowd3d* crowd, Crowd3dGroup* group, WorldObject* template_object);
int crowd3d_update(Crowd3d* crowd);
// The group's bone matrices at its time; 120 for a parent not before its bone.
int crowd3d_group_pose(Crowd3dGroup* group, const WorldObject* template_object);
// Every member through the actors' lit model draw; the request carries the patch world
// record, the member's track keys and the crowd as the pose's owner.
int crowd3d_draw(Crowd3d* crowd, DrawContext* context, void* patch_world);
// 1 when a group of that model owns the pose (its shared bones) with that frame count.
int crowd3d_pose_owned(const Crowd3d* crowd, const void* model, const void* pose, int64_t frames);
int crowd3d_release_section(Crowd3d* crowd, uint32_t section);
int crowd3d_clear(Crowd3d* crowd);
void crowd3d_free(Crowd3d** slot);
int crowd3d_destroy(Crowd3d* crowd);
int crowd3d_snapshot_write(Crowd3d* crowd, SnapshotStream* stream);
int crowd3d_snapshot_read(Crowd3d* crowd, SnapshotStream* stream);
int crowd3d_snapshot_resolve(Crowd3d* crowd);
int crowd3d_snapshot_discard(Crowd3d* crowd, StepResult* out);
bool crowd3d_busy(const Crowd3d* crowd);
// The crowd kind of an object (bits 8..31 of its model's crowd word); -1 without a skeleton.
int32_t crowd3d_object_kind(const WorldObject* object);
