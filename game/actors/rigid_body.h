// The rigid body controller: an object a rider hit, kicked up and away, falling under
// gravity, bouncing and sliding on the course's collision triangles, resting, sinking and
// then finished. At 60 steps per second one call per step; at 90 two stages (free motion
// for every body, then ground contact). Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/controller.h"
#include "game/actors/controller_neighbours.h"

enum : uint32_t {
  RIGID_RECORD_SIZE = 128,
  RIGID_STAGE_IDLE = 0,
  RIGID_STAGE_FREE = 1,
  RIGID_STAGE_CONTACT = 2,
};

struct RigidBody {
  float centre[4];
  float quat[4];  // x, y, z, w
  float momentum[4];
  float angular_momentum[4];
  float inverse_mass;
  float world_inverse_inertia[9];
  float velocity[4];
  float angular_velocity[4];
  float measure;  // smoothed squared speed
  float mass;
  float value;  // kept and saved
  float reserved;
  float restitution;
  float friction;
  float threshold;
  float rest_timer;
  float contact_time;
  float body_inverse_inertia[9];
  float offset[4];
  RigidShape shape;
  void* contact_link;
  WorldObject* object;  // borrowed
  void* block;          // retained
  uint32_t entry;
  uint32_t stage;
  uint32_t in_step;
  void* collision_world;
};

// Through the common attach path; a mass that is 0, negative or not finite gives 22.
int rigid_body_create(ActorController** slot, ActorSpawnContext* context, Actor* actor, const RigidBodySpec* spec,
                      const RigidContactRecord* contact, const RigidHitRecord* hit);
int rigid_body_step_60(ActorController* c, const PhysicsStepRate* rate);
int rigid_body_step(ActorController* c);
int rigid_body_stage_free(ActorController* c, const PhysicsStepRate* rate, int* moved);
int rigid_body_stage_contact(ActorController* c, const PhysicsStepRate* rate);
int rigid_body_check(ActorController* c);
void rigid_body_release(ActorController* c);
int rigid_body_save(const ActorController* c, const ActorSpawnContext* context, void* stream);
int rigid_body_restore(ActorController** slot, ActorSpawnContext* context, Actor* actor, void* stream);
// The world step's entries: at 90 the free-motion stage (c->contact = moved), else the
// rate step; and the contact stage.
int controller_world_step(ActorController* c, const PhysicsStepRate* rate, int* moved);
int controller_contact_stage(ActorController* c, const PhysicsStepRate* rate);
// Whether the rest timer reached 17 s.
int rigid_body_finished(const ActorController* c);
