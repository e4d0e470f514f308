// Actor controllers: what moves the world object of an actor without rider physics. A
// controller holds the object at a fixed transform, glues it to a part of another
// object, runs it (or a train of pool copies) along a course spline, lets it chase a
// rider, ride an avalanche chunk, or tumble as a rigid body. Engine thread only.
//
// The kind objects of the actor kinds that own controllers (2, 3, 5 and 6) begin with a
// ControllerOwner; the controller links back to it.
#pragma once

#include <stdint.h>

#include "game/actors/actor.h"
#include "game/actors/object_pool.h"
#include "game/actors/physics_rate.h"
#include "game/actors/spline_cursor.h"
#include "game/actors/world_object.h"

struct GameModule;
struct GameRandom;
struct RigidBody;
struct UvScroll;
struct TextureAnimation;
struct ImpulseZone;
struct ParticleAttachment;
struct CarriedSpline;

enum : uint32_t {
  CONTROLLER_TYPE_COUNT = 7,
  CONTROLLER_SPEED_SCALE_BITS = 0x41DE38E4,   // 27.777779: km/h to cm/s
  CONTROLLER_DEGREES_BITS = 0x3C8EFA35,       // 0.017453292: degrees to radians
  CONTROLLER_CHASE_REACH_CM = 50,
  WORLD_HANDLE_SELF = 0xFFFFFFFFu,  // the calling actor's own object
  WORLD_TABLE_SPECIAL = 255,
};

// The attachments of one actor, created on first use and released when it retires.
struct ActorAttachments {
  ActorController* controller;
  UvScroll* uv_scroll;
  TextureAnimation* texture;
  ImpulseZone* impulse;
  ParticleAttachment* particles;
  CarriedSpline* splines;
};

// The step record of an owner's payload: the rate it was prepared at and whether the
// current rate-90 step is open.
struct ControllerStepRecord {
  uint32_t rate;
  uint32_t active;
  uint32_t busy;
};

// The head of the kind objects of kinds 2, 3, 5 and 6.
struct ControllerOwner {
  Actor* actor;
  ActorAttachments* attachments;
  ControllerStepRecord step;
  int32_t error;       // latched
  uint32_t retiring;
  uint32_t restoring;
  uint32_t changed;       // kind 6: the controller changed
  uint32_t flagged;       // kinds 2, 3 and 5: refreshed by the train
  uint32_t pending_pose;  // kinds 2 and 3 without parts
  uint32_t part_count;
  // Computes the payload's own transform again (kind 5) or its part 0 pose (kinds 2, 3).
  int (*refresh)(ControllerOwner* owner);
  void* script_instance;
};

// World handles: the low byte a table tag, the upper 24 bits the slot.
struct WorldObjectTable {
  WorldObject** objects;
  uint32_t object_count;
  uint32_t spline_count;
  CourseSpline** splines;
  uint32_t busy;
};

// The course's world constants: zero vector, identity rows and matrix, the up axis and
// the two constant vectors of the reciprocal-root step; and the draw context that draws
// the course and the random generator its actor effects draw from.
struct WorldConstants {
  float zero[4];
  float rows[12];
  float identity[16];
  float up[4];
  float three[4];
  float half[4];
  void* draw_context;
  GameRandom* random;
};

// What every creation, attachment and restore takes.
struct ActorSpawnContext {
  WorldObjectTable* tables;
  uint32_t table_count;
  WorldObjectTable* special;  // tag 255
  WorldOctreeRecord* octree;
  WorldObjectPool* pool;
  const WorldConstants* constants;
  GameModule* module;
  void* rider_context;
  void* sound_world;
  void* race_session;
  void* collision_world;
  void* step_world;  // the world and course the world step checks controllers against
  void* step_course;
};

struct ControllerSample {
  float position[4];
  float direction[4];
  float curvature[4];
  void* cache;  // freed when the sample jumps
  float distance;
  float box[8];  // minimum xyz1, maximum xyz1: the box in the octree
  float dx2;
  float dy2;
};

struct ActorController {
  RigidBody* body;
  uint32_t type;
  uint32_t train;  // bit 8 of the owner object's flag word
  ControllerSample* samples;
  WorldObject** objects;  // one per sample; entry 0 null except for trains
  uint64_t sample_count;
  uint32_t dirty;
  uint32_t valid;  // cleared when the controller's state broke
  ControllerOwner* owner_props;   // kinds 2 and 3
  ControllerOwner* owner_impulse; // kind 5
  ControllerOwner* owner_basic;   // kind 6
  WorldObjectPool* pool;
  WorldOctreeRecord* octree;
  float* part_matrices;
  uint64_t part_count;
  uint32_t colours[4];
  int32_t moving;
  SplineCursor cursor;
  uint32_t spline_handle;
  uint32_t spline_valid;
  const WorldConstants* constants;
  GameModule* module;
  float distance;
  float speed;
  float extra_rotation;
  float radius;
  uint32_t orientation;
  alignas(16) float transform[16];
  float position[4];
  WorldObject* followed;  // borrowed
  int32_t followed_part;
  WorldObject* controlled;  // avalanche
  uint32_t guard;
  uint32_t end_mode;
  float acceleration;
  float acceleration_time;
  uint32_t end_reached;
  int32_t chased;
  float chase_time;
  uint32_t reached;
  uint32_t reinsert;
  // Read by the world step.
  void* world;
  void* course;
  void* race_session;
  uint32_t marked;   // set by the world step for follow controllers
  uint32_t contact;  // rigid bodies: moved in the free-motion stage
  // Release progress.
  uint64_t release_index;
  int32_t release_error;
  uint32_t release_error_reported;
};

struct SplineTrainSpec {
  uint32_t object;
  uint32_t spline;
  uint32_t orientation;
  float speed;           // km/h
  float extra_rotation;  // degrees
  float start;           // cm; 0 the default
  uint32_t colours[4];
  uint32_t moving;
  int32_t car_count;
};

struct SplineMoverSpec {
  uint32_t object;
  uint32_t spline;
  uint32_t end_mode;
  uint32_t orientation;
  float speed;
  float extra_rotation;
  float start;
  float jitter;  // cm
  uint32_t moving;
  float acceleration;  // m/s^2
  float acceleration_time;
};

struct ChaseSpec {
  uint32_t object;
  float value;  // kept in the radius field
  float speed;  // km/h
};

struct RigidBodySpec {
  uint32_t object;
  float mass;
  float value;
};

// What a rider's hit gives a new rigid body.
struct RigidHitRecord {
  float velocity[4];
  float spin[4];
  float scale;
};

// The rider contact that names the hit object's block and shape entry.
struct RigidContactRecord {
  WorldObject* object;
  void* block;
  uint32_t entry;
};

// The contact record of a rider touching an actor: point, accumulators, object and part.
struct ControllerContact {
  float point[4];
  float axis[4];
  float velocity[4];
  float angular[4];
  float scalar;
  uint32_t pad;
  WorldObject* object;
  int32_t part;
  int32_t segment;
  float parameter;
};

// Handles. The object lookup is inline: every replay record resolves its handle, and a
// writer confirms the one it keeps.
[[gnu::always_inline]] inline WorldObjectTable* world_handle_table(const ActorSpawnContext* context, uint32_t tag) {
  if (tag == WORLD_TABLE_SPECIAL) return context->special;
  if (!context->tables || tag >= context->table_count) return nullptr;
  return &context->tables[tag];
}
// The handle's object: self for -1; the pool's copy for the pool's tag; null when the
// handle names nothing.
[[gnu::always_inline]] inline WorldObject* world_handle_object(const ActorSpawnContext* context, uint32_t handle,
                                                              WorldObject* self) {
  if (handle == WORLD_HANDLE_SELF) return self;
  if (!context) return nullptr;
  if (context->pool && (handle & 0xFF) == context->pool->tag) return world_object_handle_resolve(context->pool, handle);
  const WorldObjectTable* t = world_handle_table(context, handle & 0xFF);
  uint32_t slot = handle >> 8;
  if (!t || !t->objects || slot >= t->object_count) return nullptr;
  return t->objects[slot];
}
CourseSpline* world_handle_spline(const ActorSpawnContext* context, uint32_t handle);

// Creation through the common attach path.
int controller_attach_spline_train(ActorSpawnContext* context, WorldObject* self, const SplineTrainSpec* spec);
int controller_attach_follow(ActorSpawnContext* context, WorldObject* self, uint32_t object, uint32_t followed,
                             int32_t part, const float offset[4]);
int controller_attach_spline(ActorSpawnContext* context, WorldObject* self, const SplineMoverSpec* spec);
int controller_attach_chase(ActorSpawnContext* context, WorldObject* self, const ChaseSpec* spec);
int controller_attach_avalanche(ActorSpawnContext* context, WorldObject* self, uint32_t object);
int controller_attach_rigid_body(ActorSpawnContext* context, WorldObject* self, const RigidBodySpec* spec,
                                 const RigidContactRecord* contact, const RigidHitRecord* hit);

// The owner payload of an object's actor, and its attachments slot.
int controller_owner_of(const WorldObject* object, ControllerOwner** out);
int controller_create_fixed(ActorController** slot, Actor* actor, const float transform[16]);
int controller_release(ActorController** slot, void* rider_context, void* sound_world);

int controller_step_at_rate(ActorController* c, const PhysicsStepRate* rate, int* out);
int controller_step(ActorController* c, int* out, const float* step_seconds, const float* exponent);
int controller_step_default(ActorController* c, int* out);
int controller_update_poll(ActorController* c, int* out);
int controller_event_poll(ActorController* c, int* out);
int controller_transform_get(ActorController* c, const float** out);
int controller_bounds_get(ActorController* c, const float** out);
int controller_bounds_sync(Actor* actor, ActorController* c);
int controller_bind_object(ActorController* c, WorldObject* object);
int controller_train_check(Actor* actor, ActorController* c);
int controller_spline_command(ActorController* c, uint32_t command, float value);
int controller_conflict_check(void* rider_context, const ActorController* c);
int controller_replace_check(void* rider_context, const ActorController* existing, const WorldObject* followed);
// Clears the rigid body's step marks at the end of a world step.
void controller_step_end(ActorController* c);

// Motion and boxes.
int controller_motion_get(ActorController* c, ControllerContact* contact);
int controller_boxes_refresh(Actor* actor, ActorController* c, const float transform[16]);
int controller_boxes_refresh_payload(ControllerOwner* owner);
int actor_script_end(ControllerOwner* owner, int* retired);

// Path drawing of a moving train.
int controller_path_draw(const ActorController* c, void* draw_context);

// Replay records: the controller code of the attachment header, then the type's record.
uint32_t controller_replay_code(uint32_t type);
int controller_save(const ActorController* c, const ActorSpawnContext* context, void* stream);
int controller_restore(ActorController** slot, ActorSpawnContext* context, Actor* actor, uint32_t code,
                       void* stream);

// Bounding radius of an object: the largest distance from its translation to its box corners.
float object_bounding_radius(const WorldObject* object);
