// The handplant (mode 5): the rider plants a hand on an edge of the course (a curve of
// mask 2), swings over it and leaves it with a launch that depends on how the balance hold
// ended. The start test runs from the riding handlers; stage 1 swings the rider to the edge
// point, holds it there and predicts the flight of the launch once; the mode's exit step
// hands the rider the launch velocity.
//
// The rider's body (RiderBody) owns position, velocity and orientation here. The edge
// search, the "head" bone, the layer-2 animation kind and the orientation turn sit above
// this folder and are reached through HandplantOps (unbuilt entries answer 129); the
// airborne body's start and sub-step default to the rider body's own flight. Engine thread
// only, inside the control and physics stages.
#pragma once

#include <stdint.h>

struct Rider;
struct RiderControl;
struct RiderControlContext;
struct RiderPhysicsContext;
struct AirborneMotion;
struct PlayerWorld;
struct RiderBodyConstants;
struct PhysicsStepRate;

// The mode-5 block kept in the Rider's handplant bytes.
struct HandplantState {
  float hp_start[4];
  float hp_launch[4];  // zero until computed
  float hp_tangent[4];
  float hp_edge[4];
  float hp_head_dir[4];
  float hp_body_start[4];
  float hp_body_velocity[4];
  float hp_axis[4];
  float hp_spin;
  float hp_duration;
  float hp_timer;
  float hp_edge_speed;
  uint8_t hp_edge_object;
  uint8_t hp_flipped;
};

// The record after it, kept in the Rider's handplant trick bytes.
struct HandplantTrick {
  float hp_hold;
  float hp_lean_input;
  uint8_t hp_fast;
  uint8_t hp_object;
  int32_t hp_side;
};

HandplantState* handplant_state(Rider* rider);
HandplantTrick* handplant_trick(Rider* rider);

// The handplant's tuning roles (speeds in km/h) with their defaults.
struct HandplantTuning {
  float handplant_reach, handplant_body_speed, handplant_fast_speed;
  float hp_out_3, hp_along_3, hp_out_45, hp_up_6, hp_along_6, hp_up_3_obj, hp_out_3_obj, hp_along_3_obj;
  float hp_out_45_obj, hp_up_45_obj, hp_up_3, hp_up_45;
  float hp_meter_rate, hp_hold_min, hp_ramp_time, hp_gain_a0, hp_gain_b0, hp_gain_a1, hp_gain_b1, hp_lean_rate;
};
void handplant_tuning_default(HandplantTuning* out);
HandplantTuning* handplant_tuning(void);

// An edge found by the curve search: its point, unit tangent and the flag byte of the
// object it belongs to (has_object 0 for a course edge).
struct HandplantContact {
  int32_t found;
  float point[4];
  float tangent[4];
  uint8_t has_object;
  uint8_t object_flags;
};

enum : uint32_t {
  HANDPLANT_CURVE_MASK = 2,
  HANDPLANT_HEAD_BONE = 3,
  HANDPLANT_PREDICT_CAP = 3600,  // 60 s of 1/60 s sub-steps
  HANDPLANT_PREDICT_MIN = 8,
};

struct HandplantOps {
  void* context;
  // The nearest curve of the mask within a box of half size around the probe.
  int (*curve_find)(void* context, RiderControl* c, const RiderControlContext* ctx, const float probe[4],
                    float half_size, uint32_t mask, HandplantContact* out);
  // The world position of a skeleton bone of the posed model (120 out of range).
  int (*bone_position)(void* context, RiderControl* c, const RiderControlContext* ctx, uint32_t bone,
                       float out[4]);
  // The kind of the animation on a layer of the player (120 when it cannot be read).
  int (*layer_kind)(void* context, RiderControl* c, const RiderControlContext* ctx, uint32_t layer,
                    int32_t* kind);
  // The turn toward up and forward at rate, limited to max_rate, over dt.
  int (*orient_toward)(void* context, Rider* rider, const RiderPhysicsContext* ctx, const float up[4],
                       const float forward[4], float rate, float max_rate, float dt);
  // The airborne body: start, and one sub-step at a rate and length (state 1 or 3 when the
  // flight has ended).
  int (*body_start)(void* context, AirborneMotion* m, const float position[4], const float velocity[4],
                    float speed, const RiderBodyConstants* k);
  int (*body_step)(void* context, AirborneMotion* m, PlayerWorld* world, const RiderBodyConstants* k,
                   uint32_t rate, float dt, float position[4], float velocity[4]);
  // An event of a kind posted to the rider's button sequence record (a try posts 2).
  int (*sequence_event)(void* context, RiderControl* c, uint32_t kind);
};
// Body entries run the rider body's flight; the others answer 129.
const HandplantOps* handplant_ops_default(void);
const HandplantOps* handplant_ops_install(const HandplantOps* ops);  // null: default
const HandplantOps* handplant_ops(void);

// orientation = rotation(axis, angle) x orientation; 33 when the sine and cosine fail.
int quat_turn_axis_angle(float orientation[4], const float axis[4], float angle);

// The swing's length for a speed (cm/s): 0.25 to 0.75 s.
float handplant_duration(float speed);

int handplant_try_start(RiderControl* c, const RiderControlContext* ctx, int* started);
int handplant_setup(HandplantState* s, RiderControl* c, const RiderControlContext* ctx, float duration,
                    const HandplantContact* contact);
int handplant_trick_set(HandplantTrick* t, RiderControl* c, const HandplantTuning* tuning, float duration,
                        const HandplantContact* contact, uint8_t flipped);
int handplant_mode_enter(HandplantState* s, RiderControl* c);
int handplant_mode_leave(HandplantState* s, RiderControl* c, const RiderBodyConstants* k,
                         const HandplantTuning* tuning);
int handplant_launch_compute(HandplantState* s, RiderControl* c, const RiderBodyConstants* k,
                             const HandplantTuning* tuning, int* launched);
int handplant_physics_first(Rider* rider, const RiderPhysicsContext* ctx);
// The same at a given rate (the step context's rate is not read).
int handplant_physics_first_at(Rider* rider, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate);

// The mode table's mode-5 entry, and the control record's mode-5 entry and exit steps.
int handplant_first_body(void* context, Rider* rider, const RiderPhysicsContext* ctx);
int handplant_body_enter_step(void* context, RiderControl* c, const RiderControlContext* ctx);
int handplant_body_exit_step(void* context, RiderControl* c, const RiderControlContext* ctx);
