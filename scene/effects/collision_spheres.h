// The rider's two sphere sets: the body set riding on ten named bones of the skeleton and
// the board set laid along the snowboard, both owned by the rider's position block. The
// contact test between two riders reports the first touching sphere pair.
//
// Codes: 0, 12 no memory, 22 bad argument or missing set, 34 a count above 20, 120 a
// bone name or index the skeleton lacks, 132 a bone index beyond the int32 range.
#pragma once

#include <stdint.h>

#include "game/world/types/collision_types.h"

struct ModelInstance;
struct RiderPositionBlock;

enum : int {
  COLLISION_BODY_SPHERES = 10,
  COLLISION_BOARD_SPHERES = 4,
};

// The bone names and radii of the body set, in member order.
extern const char* const collision_body_bone_names[COLLISION_BODY_SPHERES];
extern const float collision_body_radii[COLLISION_BODY_SPHERES];

int collision_spheres_create_body(RiderPositionBlock* owner);
int collision_spheres_create_board(RiderPositionBlock* owner);
void collision_spheres_free_body(RiderPositionBlock* owner);
void collision_spheres_free_ext(RiderPositionBlock* owner);

// The model's bone records are its world poses; its first part holds the node names and
// the first bone index. A failure leaves the set as it was.
int collision_spheres_bind_body(RiderPositionBlock* owner, const ModelInstance* model, float scale);
int collision_spheres_pose(RiderPositionBlock* owner);
// frame: a 32-byte bone record (position, then quaternion x, y, z, w).
int collision_spheres_place_board(RiderPositionBlock* owner, const float frame[8], float scale);
// Moves the four bound vectors, the body set's root and members; never the board set.
int collision_spheres_translate(RiderPositionBlock* owner, const float offset[4]);
// Moves the board set's root and members (a tumbling board is pushed out of the ground).
int collision_spheres_move_board(RiderPositionBlock* owner, const float offset[4]);

// k and h are the four-lane constants of the Newton step (3 and 0.5 for a unit normal).
// flag 1: push and point hold the first touching pair's push and contact point.
int collision_spheres_contact(const CollisionSpheres* a, const CollisionSpheres* b, const float k[4],
                              const float h[4], float push[4], float point[4], int* flag);
