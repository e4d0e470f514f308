// The rail grind (mode 4): the board rides a rail, ledge or pipe edge that the rider's
// nearby cache holds as a curve. Stage 1 finds the rail again near the board every step,
// tests whether the board still holds it, then snaps the rider onto it, turns the velocity
// along it, applies gravity and the grind push, balances the rider across it and turns the
// rider toward it; a board that lost the rail is pushed off and marked off the rail. Stage
// 2 ends a lost grind in the air and runs the grind's contact passes: world impacts, the
// walls beside the rail (with the stall kick) and the other riders.
//
// The rider's body (RiderBody) owns position, velocity, orientation and the world matrix.
// What the grind reaches outside this folder (the curve search over the nearby cache, the
// actor a rail belongs to, the character attribute, the orientation turn, the world
// impact, wall and pair contact queries, the board sound) goes through GrindOps, whose
// unbuilt entries answer 129. Engine thread only, inside the physics stage.
#pragma once

#include <stdint.h>

#include "game/actors/physics_rate.h"
#include "game/rider/physics/ground_stage.h"

struct Rider;
struct RiderBody;
struct RiderBodyConstants;
struct RiderModeBodies;
struct RiderPhysicsContext;
struct RiderTuning;
struct ModelInstance;

// The grind's block inside the Rider (its mode state's rail record). The balance across
// the rail (-1..1) is the ground values' rail_balance, which the control handlers read.
struct RailState {
  float rail_tangent[4];  // unit, along the rider's motion on the rail
  float rail_lean;        // about the rail, radians
  float rail_time;        // seconds (time-scaled) since the board took the rail
  float rail_yaw;         // against the rail, radians
  uint8_t off_rail;       // set at every stage 1, cleared while the board holds the rail
  int32_t rail_id;        // the found curve's id word, -1 without a curve record
  float rail_stall_point[4];
  float rail_stall_time;
  // Cleared on entry for the control handlers' own use.
  float control_value;
};
RailState* rail_state_of(Rider* rider);

// A rail found by the curve search: point, unit tangent toward increasing t, the
// velocities of what carries it, its surface word, the world object (null for a static
// rail) and the curve record's id and flag byte (has_curve 0 without a record).
struct GrindContact {
  float point[4];
  float tangent[4];
  float velocity[4];
  float velocity2[4];
  int32_t surface;
  void* object;
  int32_t has_curve;
  int32_t curve_id;
  uint8_t curve_flags;  // bit 2 doubles the balance gain
};

// A wall contact of the rider's selected spheres: point, unit normal, depth, surface word.
struct GrindWallHit {
  float point[4];
  float normal[4];
  float depth;
  int32_t surface;
};

enum : int32_t {
  GRIND_CURVE_MASK_RAIL = 1,
  GRIND_MASK_IMPACTS = 22,  // spheres 1, 2 and 4
  GRIND_MASK_WALLS = 3,     // spheres 0 and 1
  GRIND_MASK_ALL = -1,
};

struct GrindOps {
  void* context;
  // The closest rail point within point +- half_size whose curve shares a bit of mask.
  int (*curve_find)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const float point[4],
                    float half_size, int32_t mask, GrindContact* out, int32_t* found);
  // The contact's object: whether it has an actor and whether that actor is a rider's.
  int (*contact_actor)(void* context, const GrindContact* contact, int* has_actor, int* is_rider);
  // The velocities of the contact filled from its actor's motion.
  int (*contact_motion)(void* context, GrindContact* contact);
  // The rider's weight handed to the actor the rail belongs to.
  int (*contact_apply)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const GrindContact* contact,
                       const float gravity[4], const PhysicsStepRate* rate);
  // The character attribute of the rider's selection slot (120 without game-data slot 3).
  int (*attribute)(void* context, Rider* rider, const RiderPhysicsContext* ctx, float* out);
  // The orientation turn toward up and forward at rate, limited to max_rate, over dt.
  int (*orient_toward)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const float up[4],
                       const float forward[4], float rate, float max_rate, float dt);
  // Stage 2: the world impact step, the nearest wall of the selected spheres (*found 0
  // when none; computer 1 for a computer rider), the wall impact reaction, the contacts
  // with the other riders and the board sound's update.
  int (*world_impacts)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
  int (*wall_nearest)(void* context, Rider* rider, const RiderPhysicsContext* ctx, int computer, GrindWallHit* out,
                      int* found);
  int (*wall_impact)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const GroundImpact* impact,
                     int32_t surface);
  int (*pair_contacts)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
  int (*board_sound_update)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
};
const GrindOps* grind_ops_unbuilt(void);
// Null restores the unbuilt table; returns the one replaced.
const GrindOps* grind_ops_install(const GrindOps* ops);
const GrindOps* grind_ops(void);

// Stage 1: 22 for a missing rider, context, context record (world, constant vectors,
// gameplay context, game module, tuning) or model; 120 without a model instance, a node
// array or with the board bone outside it; else the first failing step's code.
int rail_physics_first(Rider* rider, const RiderPhysicsContext* ctx);
// Stage 2: 22 for a missing rider, context, constant vectors, model or sphere list; 120
// without a model instance or with a submode-12 variant above 3; else the first failing
// call's code.
int rail_physics_second(Rider* rider, const RiderPhysicsContext* ctx);
// The same at a given rate and 90 Hz step number (0 at 60 Hz), as the physics step has
// them.
int rail_physics_first_at(Rider* rider, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate,
                          uint64_t step_number);
int rail_physics_second_at(Rider* rider, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate);
// The wall pass: 22 for missing arguments or context records; 0 at once in submode 9.
int rail_world_contacts(Rider* rider, const RiderPhysicsContext* ctx);
int rail_world_contacts_at(Rider* rider, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate);
// Whether the rider has stood still (2.0 per 60 Hz step, 1.3333334 per 90 Hz step) for
// more than 0.5 s; 22 for null arguments, the rate check's code.
int rail_stall_check(RailState* rail, const float position[4], const PhysicsStepRate* rate, int* stalled);

// The mode-4 entry and exit steps.
int rail_mode_enter(RailState* rail, Rider* rider, ModelInstance* model, const RiderBodyConstants* settings);
int rail_mode_leave(Rider* rider);
// rail_yaw for a grind starting along tangent: 22 for a null argument, 33 when the sine
// and cosine fail.
int rail_grind_start_yaw(RailState* rail, Rider* rider, const RiderBodyConstants* settings, const float tangent[4]);
int rail_support_normal(const RailState* rail, Rider* rider, const RiderBodyConstants* settings,
                        const float tangent[4], float normal[4]);

// What the hold test searches with: the rider's curve search again around a point.
struct RailHoldSearch {
  Rider* rider;
  const RiderPhysicsContext* ctx;
};
// Whether the board (its bone's world pose) still holds the rail at contact with hold
// factor f; 22 for a null argument, the search's code.
int rail_hold_test(const RailHoldSearch* search, const RiderBodyConstants* settings, const float bone_position[4],
                   const float bone_rotation[4], const float reference[4], float hold_factor, int32_t grab,
                   const GrindContact* contact, int* held);

// The mode-4 entries of a mode table.
void grind_mode_bodies_fill(RiderModeBodies* bodies);
