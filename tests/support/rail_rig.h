// The rail grind's test world: straight rails (flat, steep, carried by a moving actor or
// by a rider actor) with their curve records, walls beside them, the doubles of the
// grind's neighbours (curve search, the rail's actor, the attribute, the orientation turn
// over the real turn, the contact passes and the board sound) and of the press layers, and
// a grinding rider built over the ground rig's rider.
#pragma once

#include <stdint.h>

#include <memory>

#include "game/rider/physics/grind_physics.h"
#include "game/rider/physics/grind_poses.h"
#include "gfx/model/model_pose.h"
#include "tests/support/ground_rig.h"

enum : uint32_t {
  RAIL_RIG_RAILS = 8,
  RAIL_RIG_WALLS = 4,
  RAIL_RIG_PASSES = 16,
};

struct RailRigRail {
  float a[4], b[4];
  float velocity[4];  // of what carries the rail
  int32_t surface;
  int32_t has_actor, is_rider;
  int32_t has_curve, curve_id;
  uint8_t curve_flags;
  WorldObject* object;  // a tag; null for a static rail
};

// A plane wall: points p with dot(normal, p) = offset; the rider's body is a sphere of
// `radius` against it.
struct RailRigWall {
  float normal[4];
  float offset;
  float radius;
  int32_t surface;
};

struct RailRigRecord {
  int finds = 0, applies = 0, attributes = 0, orients = 0, impacts = 0, walls = 0, wall_impacts = 0, pairs = 0;
  int sounds = 0;
  float orient_rate = 0, orient_max = 0, orient_dt = 0, orient_up[4] = {}, orient_forward[4] = {};
  float apply_gravity[4] = {};
  GroundImpact impact = {};
  int32_t impact_surface = -1;
  // The sphere mask each pass saw, in order.
  uint32_t masks[RAIL_RIG_PASSES] = {};
  uint32_t mask_count = 0;
  float attribute = 0.0f;
  int attribute_error = 0;
  int real_turn = 1;  // the orientation double runs the real turn
};

struct RailRig {
  RailRigRail rails[RAIL_RIG_RAILS] = {};
  uint32_t rail_count = 0;
  RailRigWall walls[RAIL_RIG_WALLS] = {};
  uint32_t wall_count = 0;
  RailRigRecord record;
  GroundRig ground;
  GrindOps ops = {};
  const GrindOps* previous = nullptr;
};
void rail_rig_install(RailRig* rig);
void rail_rig_uninstall(RailRig* rig);

// A rail from a to b (w ignored); returns its index.
uint32_t rail_rig_flat(RailRig* rig, float x, float z, float y0, float y1);
uint32_t rail_rig_steep(RailRig* rig, float x, float y, float z0, float z1);
uint32_t rail_rig_moving(RailRig* rig, float x, float z, float y0, float y1, const float velocity[4],
                         WorldObject* object, int rider_actor);
uint32_t rail_rig_wall(RailRig* rig, float nx, float ny, float nz, float offset, float radius);
// Moves every carried rail by its velocity over dt.
void rail_rig_advance(RailRig* rig, float dt);

// A grinding rider: the ground rig's rider with a one-node model (the board bone) that
// follows the body, in mode 4 and submode 7.
struct GrindRider {
  std::unique_ptr<GroundRider> g;
  ModelPose nodes[2] = {};
  uint8_t world[8] = {};
  Rider* rider() { return g->rider.get(); }
  RiderBody* body() { return g->body.get(); }
  RailState* rail() { return rail_state_of(g->rider.get()); }
  const RiderPhysicsContext* ctx() { return &g->pctx; }
};
std::unique_ptr<GrindRider> grind_rider_build(int32_t selection);
// At the point, heading along +y at speed, the board bone on the body.
int grind_rider_place(GrindRider* r, float x, float y, float z, float speed);
// The pose phase: the board bone follows the body.
void grind_rider_pose(GrindRider* r);

// The press layers' double: layer views as the test sets them, and what the press did.
struct PressRig {
  PressLayerView layers[2] = {};
  int speed_sets[2] = {};
  float speed[2] = {};
  int weight_sets = 0;
  float weight = 0.0f;
  int take_overs = 0;
  int clears = 0;
  uint32_t clear_layer = 99;
  float clear_blend = 0.0f;
  int32_t plays[8] = {};
  uint8_t starts[8] = {};
  uint32_t play_count = 0;
  uint64_t masks[16] = {};
  uint32_t mask_count = 0;
  int view_error = 0;
  int stance_switches = 0;
  float root_angle = 0.0f;
  int root_turns = 0;
  GrindPoseOps ops = {};
  const GrindPoseOps* previous = nullptr;
};
void press_rig_install(PressRig* rig);
void press_rig_uninstall(PressRig* rig);
