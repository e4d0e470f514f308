// The air (mode 1): stage 1 flies the rider along its airborne motion body and turns it
// toward the landing the flight prediction found; stage 2 looks for the ground under the
// board, and on touch-down picks a clean landing (back to mode 0) or one of the crash
// clips from the rider's axes against the ground, then resolves walls and contacts.
//
// The rider's body (RiderBody) owns position, velocity and orientation here; the Rider
// record's frame rows and ground values are written from it. What the air reaches above
// this folder (the orientation turn, the ground probe over the nearby cache, the animation
// layer's kind and flags, the rating, the landing scoring and settle, the pose check, the
// landing event, the wall, world-impact and pair-contact steps) goes through AirPhysicsOps;
// its own entries read the surface rows (the same SurfaceRow record as the ground), move
// the sphere set with the body, read the rating from the profile as the ground does and
// run the wall step over the ground's wall query and wall impact (GroundOps); the others
// answer 129 until their owners fill them. Engine thread only, inside the physics stage.
#pragma once

#include <stdint.h>

struct Rider;
struct RiderPhysicsContext;

enum : int32_t {
  AIR_OUTCOME_CLEAN = 0,
  AIR_CRASH_NOSE = 348,
  AIR_CRASH_TAIL = 349,
  AIR_CRASH_BACK = 350,
  AIR_CRASH_TUMBLE_A = 351,
  AIR_CRASH_TUMBLE_B = 352,
  AIR_CRASH_TUMBLE_C = 353,
  AIR_CRASH_LEFT = 354,
  AIR_CRASH_RIGHT = 355,
  AIR_CRASH_SIDE_A = 356,
  AIR_CRASH_SIDE_B = 357,
  AIR_CRASH_GRAB = 361,
};

enum : uint32_t {
  AIR_LANDING_EVENT = 0x70002,
  AIR_SURFACE_LAST = 18,
};

// The air's tuning values (the game module's rider tuning roles); air_tuning() is the
// block the stages read, written with the defaults at start.
struct AirTuning {
  int32_t air_sphere_mask;       // 3: spheres 0 and 1
  float landing_tolerance;       // 0.69996232
  float landing_tolerance_gain;  // 1.299991
  float landing_speed_loss;      // 0
  float hard_landing_fast;       // km/h, 80
  float hard_landing_slow;       // km/h, 45
};
void air_tuning_default(AirTuning* out);
AirTuning* air_tuning(void);

// The surface row values the air reads.
struct AirSurfaceValues {
  uint8_t crash_surface;
  float support_hard_depth;
  float landing_absorb;
  float landing_max_normal_speed;
};

// The ground under the board: found with the hit parameter (0 at the probe's low end, 1
// at its top), point, normal, the velocity of what was hit, its surface flags and word
// (-1 without a surface record), the surface row and the moving object (null for none).
struct AirGroundHit {
  int32_t found;
  float param;
  float point[4];
  float normal[4];
  float velocity[4];
  uint32_t surface_flags;
  int32_t surface_word;
  int32_t surface_index;
  void* object;
};

// The touch-down as the landing and crash steps receive it: the hit point and normal and
// the speed into the ground |vn|.
struct AirLandingRecord {
  float point[4];
  float normal[4];
  float speed;
};

struct AirPhysicsOps {
  void* context;
  // Row 0..18 of the step's surface table (120 without the table or for another row).
  int (*surface_values)(void* context, const RiderPhysicsContext* ctx, int32_t row, AirSurfaceValues* out);
  // Turns the rider toward up and forward (null: keep the heading) at rate, limited to
  // max_rate, over dt.
  int (*orient_toward)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const float up[4],
                       const float forward[4], float rate, float max_rate, float dt);
  // The sphere sweep of a segment against the rider's nearby objects; a hit on a moving
  // object comes with its current velocity.
  int (*ground_probe)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const float from[4],
                      const float to[4], float radius, AirGroundHit* out);
  // Moves the rider's collision spheres by the offset.
  int (*spheres_move)(void* context, Rider* rider, const float offset[4]);
  // The contact on a moving object with the (rate-scaled) impulse.
  int (*object_contact)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const AirGroundHit* hit,
                        const float impulse[4]);
  // The kind of the animation on layer 2 and the flags of the animation it plays.
  int (*layer_kind)(void* context, Rider* rider, const RiderPhysicsContext* ctx, int32_t* kind, uint32_t* flags);
  // The rider's rating 0..6.
  int (*rating)(void* context, Rider* rider, const RiderPhysicsContext* ctx, uint32_t index, float* out);
  // The crash start with the crash clip, the word, the surface and the landing record.
  int (*crash_start)(void* context, Rider* rider, const RiderPhysicsContext* ctx, int32_t clip, int32_t word,
                     int32_t surface, const AirLandingRecord* landing);
  // The landing scored: steep flag, grab kind, landing record and landing speed.
  int (*landing_score)(void* context, Rider* rider, const RiderPhysicsContext* ctx, int steep, int32_t grab_kind,
                       const AirLandingRecord* landing, float speed);
  int (*landing_settle)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
  // Whether the rider's pose suits the ground (*flag 1) or the rider was turned.
  int (*pose_ground_check)(void* context, Rider* rider, const RiderPhysicsContext* ctx, int* flag);
  int (*anim_play)(void* context, Rider* rider, const RiderPhysicsContext* ctx, int32_t entry);
  // The landing event (AIR_LANDING_EVENT) in the step's script event queue: 132 when its
  // 32 slots are full, 120 without the queue.
  int (*landing_event_push)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
  // The nearest wall hit along air_up pushing the spheres out, the bounce and the wall
  // impact; then the world impact step and the rider pair contacts.
  int (*wall_step)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
  int (*world_impacts)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
  int (*pair_contacts)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
};
// The surface rows, the sphere move, the rating and the wall step as this folder gives
// them, 129 for the rest.
const AirPhysicsOps* air_physics_ops_unbuilt(void);
// Null restores that table; returns the one replaced.
const AirPhysicsOps* air_physics_ops_install(const AirPhysicsOps* ops);
const AirPhysicsOps* air_physics_ops(void);

// Stage 1: 22 for null arguments, a context without its world or constant vectors, or a
// rider without its control record, body or motion body; 120 when the surface table is
// missing or a predicted landing's surface is outside 0..18; else the first failing
// call's code.
int air_physics_first(Rider* rider, const RiderPhysicsContext* ctx);
// Stage 2 (a crash surface hands the rider to the reset entry with cause 1, which takes it
// to the respawn): 22 for null arguments, a rider without model or motion body or a context
// without its world; 120 when the model has no nodes or the board bone is outside them;
// 34 for a hit surface above 18; else the first failing call's code.
int air_physics_second(Rider* rider, const RiderPhysicsContext* ctx);

// The outcome of a touch-down from the layer-2 kind, its animation's flags, the rider's
// axes (x side, y forward, z up) against the hit normal n, the grab kind, the tolerance t
// (already scaled by the rating), the ground forward and the speed |V|. random is drawn
// only for the falls on the up axis; 120 when it is needed and null.
struct AirOutcomeInput {
  int32_t kind;
  uint32_t flags;
  float axis_x[4], axis_y[4], axis_z[4];
  float normal[4];
  float ground_forward[4];
  int32_t grab_kind;
  float tolerance;
  float speed;
};
int air_landing_outcome(const AirOutcomeInput* in, void* random, int32_t* out);

int air_landing(Rider* rider, const RiderPhysicsContext* ctx, const AirLandingRecord* landing, int32_t outcome);
// vn is the velocity along the normal at touch-down (negative into the ground).
int air_hard_landing(Rider* rider, const RiderPhysicsContext* ctx, float vn, int flag);
// The entry air_hard_landing plays: 61 to 67.
int32_t air_hard_landing_entry(float vn, int flag, float skid_angle, const AirTuning* tuning);
int air_wall_resolve(Rider* rider, const RiderPhysicsContext* ctx);

// The mode-1 entries of the physics mode table.
int air_first_body(void* context, Rider* rider, const RiderPhysicsContext* ctx);
int air_second_body(void* context, Rider* rider, const RiderPhysicsContext* ctx);
