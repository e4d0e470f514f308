// The crash tumble (mode 2, owner word "board"): the crashed rider's body tumbles as one
// rigid body, by turns flying on its airborne body and sliding on the snow with friction,
// until it rests. A board thrown off is a second body with its own position, velocity,
// spin and orientation that flies and bounces by itself. Stage 1 moves both bodies, stage
// 2 resolves their collisions. Gravity is -1800 cm/s^2 for both, whatever the surface.
//
// The rider's body (RiderBody) owns position, velocity and orientation; the control
// record's board_airborne says whether the body flies; the board's own values live in the
// Rider record. Moving objects take their contacts through their actors directly. The
// sweeps and sphere hits against the nearby objects, the board's spheres, the orientation
// turn, the effect record, the fall entry and the bounds, world-impact and pair steps sit
// above this folder and are reached through TumbleOps (unbuilt entries answer 129); the
// airborne body is the one HandplantOps names. Engine thread only, inside the physics
// stage.
#pragma once

#include <stdint.h>

#include "game/actors/physics_rate.h"
#include "game/rider/physics/air_physics.h"

struct Rider;
struct RiderPhysicsContext;

// What the tumble reads of a surface row of the step's table; grip is the row's grip curve
// at the speed given (km/h).
struct TumbleSurface {
  float grip;
  float support_hard_depth;
  uint8_t crash_surface;
};

struct WorldObject;

// A sphere hit: depth (0 or less for none), point, unit normal, the velocity of what was
// hit and the object (null on static ground; a moving one has an actor).
struct TumbleHit {
  int32_t found;
  float depth;
  float point[4];
  float normal[4];
  float velocity[4];
  WorldObject* object;
};

enum : uint32_t { TUMBLE_BOARD_NODE = 1 };

struct TumbleOps {
  void* context;
  int (*layer_kind)(void* context, Rider* rider, const RiderPhysicsContext* ctx, uint32_t layer, int32_t* kind);
  int (*orient_toward)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const float up[4],
                       const float forward[4], float rate, float max_rate, float dt);
  // A sweep of radius from..to against the nearby objects (a moving object's hit refreshed).
  int (*ground_probe)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const float from[4],
                      const float to[4], float radius, AirGroundHit* out);
  int (*impact_note)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const float velocity[4]);
  int (*fall_entry)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
  // The board's spheres placed at the board node (120 when the node is out of the model's
  // range) and tested against the world; the board points out.
  int (*board_hit)(void* context, Rider* rider, const RiderPhysicsContext* ctx, uint32_t node, float points[2][4],
                   TumbleHit* out);
  int (*board_spheres_move)(void* context, Rider* rider, const float offset[4]);
  // The nearest hit of the rider's spheres against the nearby objects (normal: the ground
  // normal, or null); a moving object's hit refreshed.
  int (*sphere_hit)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const float normal[4],
                    int non_human, TumbleHit* out);
  int (*spheres_move)(void* context, Rider* rider, const float offset[4]);
  int (*bounds_refresh)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
  int (*world_impacts)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
  int (*pair_contacts)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
};
const TumbleOps* tumble_ops_unbuilt(void);
const TumbleOps* tumble_ops_install(const TumbleOps* ops);  // null: unbuilt
const TumbleOps* tumble_ops(void);

// The friction factor of the slide at speed s (cm/s): grip 3 + 1.5, blended toward 40
// below 40 km/h when the board is off (or layer 2 plays kind 25 or 29), times the normal's
// lift and at most 1/dt.
// 120 without the surface table or for a row outside 0..18.
int tumble_surface(const RiderPhysicsContext* ctx, int32_t row, float speed_kmh, TumbleSurface* out);
float tumble_friction(float grip, float s, int blend, float normal_z, float dt);

int board_physics_first(Rider* rider, const RiderPhysicsContext* ctx);
// Stage 1 at a given rate (the step context's rate is not read).
int board_physics_first_at(Rider* rider, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate);
int board_physics_second(Rider* rider, const RiderPhysicsContext* ctx);
int board_fly_step(Rider* rider, const RiderPhysicsContext* ctx);
int tumble_air_step(Rider* rider, const RiderPhysicsContext* ctx);
int tumble_ground_step(Rider* rider, const RiderPhysicsContext* ctx);
int tumble_ground_probe(Rider* rider, const RiderPhysicsContext* ctx, const float direction[4], AirGroundHit* out);
int board_collide(Rider* rider, const RiderPhysicsContext* ctx);
int tumble_air_collide(Rider* rider, const RiderPhysicsContext* ctx);
int tumble_ground_collide(Rider* rider, const RiderPhysicsContext* ctx);
int tumble_launch_start(Rider* rider, const RiderPhysicsContext* ctx);
// A contact impulse on a moving object at a point with a normal, times the steps per
// second, handed to the object's actor; nothing for static ground (no object or actor).
int moving_contact_apply(Rider* rider, const RiderPhysicsContext* ctx, WorldObject* object, const float point[4],
                         const float normal[4], const float impulse[4]);
// A hit on a moving object takes the object's current velocity at the hit point.
int moving_hit_refresh(TumbleHit* hit);

// The mode table's mode-2 entries.
int board_first_body(void* context, Rider* rider, const RiderPhysicsContext* ctx);
int board_second_body(void* context, Rider* rider, const RiderPhysicsContext* ctx);
