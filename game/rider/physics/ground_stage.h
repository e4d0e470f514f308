// The ground mode (0): the board on the snow. Stage 1 moves the rider over the ground for
// one physics step (push, speed cap, snow depths, support, drive, drag along the board,
// grip across it, lean, penetration, creep stop, integration, pump bob) and then turns it,
// probes the ground and finishes the step (moving ground, landing damping, take-off, the
// up-axis turn, chatter and wobble). Stage 2 works on the posed rider: special surfaces,
// bounds, walls, world impacts and rider pairs, the take-off into the air, the smoothed
// normal, the speed cap and the values control reads next step.
//
// The rider's body (RiderBody, through the control record) owns position, velocity,
// orientation and the world matrix; the Rider record keeps the ground frame. The world
// queries, moving objects, animation player, crash entries and sound are reached through
// GroundOps; its default entries call the landed control operations where they exist and
// answer 129 elsewhere. Engine thread only, inside the physics stage.
#pragma once

#include <stdint.h>

#include "game/actors/physics_rate.h"
#include "game/world/types/collision_types.h"
#include "game/world/types/surface_row.h"

struct Rider;
struct RiderBody;
struct RiderControl;
struct RiderModeBodies;
struct RiderPhysicsContext;

// The scalars of the rider tuning block the ground stages read, with their defaults.
struct GroundTuning {
  float brake_drag_gain, rising_grip, switch_grip, brake_drag_base, creep_speed, kicker_grip, deep_snow_grip;
  float drive_base, drive_slope_gain, push_grip_divisor, drive_steer_margin, pump_drive, drive_speed_fraction;
  float push_drive_gain, anim_drive_gain, facing_drive_gain, drive_attribute_gain;
  float grip_attribute_gain_slow, grip_attribute_gain_fast, brake_attribute_gain, cross_attribute_gain;
  float lean_attribute_gain, turn_damping;
  int32_t ground_sphere_mask;  // spheres 0 and 1
  float wall_sound_volume;
};
const GroundTuning* ground_tuning_default(void);

// A hit of the ground probe or of the wall query, with what the collision layer's surface
// record says of it.
struct GroundProbeHit {
  CollisionHit hit;       // point and normal; depth: the segment parameter, or the wall depth
  float velocity[4];      // of the ground at the hit; zero on static ground
  int32_t surface_index;  // 0..18, -1 when the hit gives none
  int32_t surface_word;   // -1 without a surface record
  uint16_t surface_flags;
  uint8_t moving;      // on a moving object: refreshed before use
  int32_t object_id;   // -1 on static ground; orders equal hits
};

// What a wall impact hands on: the hit point, the unit relative velocity, the wall normal
// and the speed into the wall.
struct GroundImpact {
  float point[4];
  float direction[4];
  float normal[4];
  float speed;
};

enum : uint32_t {
  GROUND_PROBE_HITS = 16,
  GROUND_WALL_SOUND = 54,
  GROUND_WALL_SOUND_KIND = 6,  // the queue command that holds the next wall sound back
  GROUND_WALL_SOUND_HOLD = 50,
  GROUND_CRASH_ANIM = 360,
};

struct GroundOps {
  void* context;
  // The animation player: the kind of the animation on a layer, and its state word.
  int (*anim_layer_kind)(void* context, void* player, uint32_t layer, int32_t* kind);
  int (*anim_state)(void* context, void* player, int32_t* state);
  // The hits of a probe segment against the rider's nearby objects, in hit order (at most
  // max; *count the number written).
  int (*probe_gather)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const MotionSegment* segment,
                      GroundProbeHit* hits, uint32_t max, uint32_t* count);
  // The nearest wall hit of the rider's enabled spheres against its nearby objects with
  // the ground normal; *found 0 when none.
  int (*wall_nearest)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const float normal[4],
                      int non_human, GroundProbeHit* out, int* found);
  // A hit on a moving object read again from the object's motion.
  int (*hit_refresh)(void* context, GroundProbeHit* hit);
  // The step's applied acceleration handed to the moving object under the board.
  int (*contact_apply)(void* context, const GroundProbeHit* hit, float acceleration[4], const PhysicsStepRate* rate);
  // The turn away from an obstacle and the wall impact reaction of rider control.
  int (*turn_from_obstacle)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const GroundProbeHit* hit);
  int (*wall_impact)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const GroundImpact* impact,
                     int32_t surface_word);
  // The world impact step with the model instance, and the contacts with the other riders.
  int (*world_impacts)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
  int (*pair_contacts)(void* context, Rider* rider, const RiderPhysicsContext* ctx);
  // Rider control: the take-off launch, the mode change, the crash start with its
  // animation, word, surface and placement (point, normal, word), the fall entry.
  int (*takeoff_start)(void* context, RiderControl* c, const RiderPhysicsContext* ctx, float launch);
  int (*set_mode)(void* context, RiderControl* c, const RiderPhysicsContext* ctx, int32_t mode);
  int (*crash_start)(void* context, RiderControl* c, const RiderPhysicsContext* ctx, int32_t anim, int32_t word,
                     int32_t surface, const float point[4], const float normal[4], int32_t place_word);
  int (*fall_entry)(void* context, RiderControl* c, const RiderPhysicsContext* ctx, int32_t a, int32_t b);
  // Sound: the board sound stopped; the rider's sound system; whether its queue holds a
  // pending command of a kind with argument 0; a sound played through the rider's voice
  // (its handle out); the sound system's clock read under the sound engine lock; a queue
  // command pushed with a voice handle and a time.
  int (*board_sound_stop)(void* context, Rider* rider);
  int (*sound_system)(void* context, RiderControl* c, void** out);
  int (*sound_pending)(void* context, void* sound_system, uint32_t kind, int* pending);
  int (*sound_play)(void* context, void* sound_system, void* voice, void* request, uint32_t sound, float volume,
                    uint32_t* handle);
  int (*sound_clock)(void* context, void* sound_system, uint32_t* clock);
  int (*sound_queue_push)(void* context, void* sound_system, uint32_t kind, uint32_t handle, uint32_t time);
};
// The default table: the control entries call the landed operations (launch, mode,
// wipeout start, the reset entry as the fall entry, the rider's sound system); the others
// answer 129.
const GroundOps* ground_ops_default(void);
// Null restores the default table; returns the one replaced.
const GroundOps* ground_ops_install(const GroundOps* ops);
const GroundOps* ground_ops(void);

// The ground step record stage 1 fills and its sub-steps read.
struct GroundStep {
  const SurfaceRow* surface;
  PhysicsStepRate rate;
  int sixty;  // the step carries a 60 Hz frame boundary
  float dt;
  float speed_before;  // |V| at the start of the step
  float relative[4];   // V - ground velocity
  float u, f, c;       // its parts along n, A and B
  float e;             // -steer
  float support;
  float applied[4];  // (0, 0, -g, 0) - F
  float plane;
  float speed;  // |R| after the integration
  float yaw;
  int found;  // the probe found ground
  GroundProbeHit ground;
};

// Runs a stage at the step's rate (from the step context) and its step number (from the
// physics step record, 0 without one): 22 for null arguments, the rate's failure as read.
using GroundStageAt = int (*)(Rider* rider, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate,
                              uint64_t step_number);
int ground_stage_run(Rider* rider, const RiderPhysicsContext* ctx, GroundStageAt at);
// The staged step number of the step's physics step record, 0 without one.
uint64_t ground_step_number(const RiderPhysicsContext* ctx);

// Stage 1 through ground_stage_run.
int ground_physics_first(Rider* rider, const RiderPhysicsContext* ctx);
// The same with the rate and step number given.
int ground_physics_first_at(Rider* rider, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate,
                            uint64_t step_number);
int ground_turn_rate(Rider* rider, const RiderPhysicsContext* ctx, GroundStep* step);
int ground_skid_yaw(Rider* rider, const RiderPhysicsContext* ctx, GroundStep* step);
int ground_probe(Rider* rider, const RiderPhysicsContext* ctx, GroundStep* step);
int ground_finish(Rider* rider, const RiderPhysicsContext* ctx, GroundStep* step);
// The index of the hit the probe keeps (-1 for none): a hit facing the ground normal (dot
// 0.3 or more) beats one that does not; then the parameter nearer 0.5; then a hit on an
// object before one without, the lower object id, or between static hits the lower
// surface word.
int32_t ground_probe_pick(const GroundProbeHit* hits, uint32_t count, const float normal[4]);

int ground_physics_second(Rider* rider, const RiderPhysicsContext* ctx);
int ground_physics_second_at(Rider* rider, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate,
                             uint64_t step_number);
int ground_wall_resolve(Rider* rider, const RiderPhysicsContext* ctx);
int ground_wall_sound(Rider* rider, const RiderPhysicsContext* ctx);

// Fills the ground entries (mode 0) of a mode table.
void ground_mode_bodies_fill(RiderModeBodies* bodies);
