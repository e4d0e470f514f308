// Ribbons (kind 8, class 5): the flat quad of a world object's model turned into a strip
// that hangs between its two fixed ends, sags, sways and twists, and that riders push and
// twist. The strip is a line of segments, each a centre with a velocity and a twist angle
// with its rate; two rails of vertices rebuilt from them after every step make the
// dynamic mesh that is drawn. Bucket 1, engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/basic_actor.h"
#include "game/actors/controller.h"
#include "game/actors/triangle_tests.h"

enum : uint32_t {
  RIBBON_KIND = 8,
  RIBBON_CLASS = 5,
  RIBBON_BUCKET = 1,
  RIBBON_PARAM_COUNT = 9,  // keys: the seven parameters, the count and the handle
  RIBBON_SEGMENTS_MIN = 2,
  RIBBON_SEGMENTS_MAX = 32768,
  RIBBON_GROUP_TRIANGLES = 10,
  RIBBON_SEGMENT_SIZE = 80,
  RIBBON_RECORD_HEAD = 52,  // before the segments
  RIBBON_RECORD_TAIL = 48,  // after them
};

// The spawn parameters as the script native fills them (defaults in the comments).
struct RibbonParams {
  float tension;        // 500
  float damping;        // 1
  float stiffness;      // 2400: of the twist
  float twist_damping;  // 0.1
  float push_gain;      // 0.1
  float twist_gain;     // 10, held x 0.000001
  float rest;           // 0: the rest length as a share of the segment length
  int32_t count;        // 16 segments
  int32_t object;       // -1: the calling object
};
static_assert(sizeof(RibbonParams) == 36, "ribbon parameters");

void ribbon_params_default(RibbonParams* params);
// Keys 0..6 take integers as floats; 7 and 8 take integers only (22 otherwise).
int ribbon_param_set(RibbonParams* params, uint32_t key, bool is_int, int32_t ivalue, float fvalue);

struct RibbonSegment {
  float centre[4];  // model space
  float velocity[4];
  float angle;
  float rate;
  uint32_t zero0[2];
  float push[4];  // accumulated until the next step
  float twist;
  uint32_t zero1[3];
};
static_assert(sizeof(RibbonSegment) == RIBBON_SEGMENT_SIZE, "ribbon segment");

struct RibbonSim {
  int32_t count;
  float tension, damping, stiffness, twist_damping, push_gain, twist_gain, rest;
  float length;  // of a segment: rail 0 over count - 1
  RibbonSegment* segments;
  float (*accelerations)[4];
  float* angular;
  float* rows;  // working rows of the packed steps, count floats each
};

// Rail 0 holds vertices 0..n-1, rail 1 vertices n..2n-1; quad i is the triangles
// (i, n+i, i+1) and (n+i, n+i+1, i+1).
struct RibbonMesh {
  uint64_t count;
  uint64_t triangles;  // 2n - 2
  uint64_t groups;     // of 10 triangles, when n is at least 7
  float (*positions)[4];
  float (*normals)[4];
  float (*uvs)[2];
  float (*colours)[4];  // A = 1, R, G, B
  uint32_t* indices;
  float (*group_boxes)[6];  // minimum x, y, z, maximum x, y, z
};

struct RibbonActor {
  Actor actor;  // the kind object is the record itself
  ActorLifetime lifetime;
  WorldObject* object;  // borrowed while object_held
  uint32_t object_held;
  WorldOctreeRecord* octree;
  const WorldConstants* draw_record;
  GameModule* module;
  const ActorScriptContext* context;
  RibbonSim sim;
  RibbonMesh mesh;
  void* dyn_mesh;
  float box[8];  // in the octree: minimum xyz1, maximum xyz1
  float half1[4], half0[4];  // the rails' half-widths, model space
  float* upload;  // 2n positions of x, y, z
  uint32_t words[4];  // carried through replays: 100.0, 12, 0, 0 at creation
  int32_t box_registered;
  int32_t object_dropped;  // a box move made the octree drop the object
  int32_t retiring;
  int32_t error;  // latched
};

RibbonActor* ribbon_of(const Actor* actor);

// The script's spawn: an unresolved handle, or an object whose actor is of class 5, 6, 9
// or 22, is left alone (0); another actor is retired first.
int ribbon_spawn(const ActorScriptContext* context, WorldObject* self, const RibbonParams* params);
// 22 for a full slot, a missing link or an object that has an actor, or fewer than 2
// segments; 132 for more than 32768; the quad's answer; 16 when the object refuses the
// borrow; 5 when the mesh or the octree refuses. A failure after registration retires
// what was made.
int ribbon_create(Actor** slot, const ActorScriptContext* context, WorldObject* object, const RibbonParams* params);
// One step at the rate of the world step (16 at 90 outside a running step).
int ribbon_step(Actor* actor, const PhysicsStepRate* rate);
// One step at the module's step rate, outside fixed steps.
int ribbon_update(Actor* actor);
// The contact names a triangle in its segment field: a negative one takes nothing; 34
// past the mesh.
int ribbon_motion_get(Actor* actor, ControllerContact* contact);
int ribbon_contact_apply(Actor* actor, const ControllerContact* contact, const float impulse[4]);
// The world's triangle tests against the current strip, for queries of actor geometry
// (others test nothing and answer 0). The hits are appended in world space with the
// object, the model's last part and its surface. 16 retiring; 120 without a model or a
// part table as long as the model's; 22 for a query whose count or capacity is out of
// order or that has no shape, or an object of scale 0; 28 past the query's room.
int ribbon_collide(Actor* actor, CollisionQuery* query);
// Resumable: 0 with *slot cleared when done; 16 while the mesh cannot be released.
int ribbon_retire(Actor** slot);
int ribbon_draw(Actor* actor, void* draw_context);

// The record of 52 + 80 n + 48 bytes.
int ribbon_replay_write(const Actor* actor, void* stream);
int ribbon_replay_read(Actor** slot, const ActorScriptContext* context, uint32_t bucket, void* stream);

// The step and the pose run four segments at a time wherever that gives the bits and flags
// of the strict operations one at a time (see host/float/x87_lanes.h), and one at a time
// otherwise. Tests turn the packed form off on the calling thread to compare the two, and
// count on it how often the packed form was kept and how often it was run again strictly.
struct RibbonLaneCounts {
  uint64_t packed;
  uint64_t redone;
};
void ribbon_lanes_enable(bool on);
RibbonLaneCounts ribbon_lane_counts(void);

// The table of kind 8 (install with actor_kind_ops_install).
const ActorKindOps* ribbon_kind_ops(void);
