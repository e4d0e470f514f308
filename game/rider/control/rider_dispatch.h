// Rider control dispatch: once per simulation step the player frame reads each rider's
// packed input word (through its controller, and at 90 Hz through the step's input track)
// and hands it to the control handler of the rider's submode. A failure of either stage is
// printed once and latched in the rider's control error until the rider is reset.
//
// The start gate (submode 6), the air tricks (submode 5) and the wipeout (submode 8) are
// built here; the physics share's handlers of the other submodes, its contact list and the
// session-wide contact pass are reached through RiderControlHandlers, whose unbuilt entries
// answer 129. The air tricks' animation records, variant picks, trick feedback and sounds
// are reached through RiderAirOps likewise. Engine thread only, inside the player frame.
#pragma once

#include <stdint.h>

#include "game/rider/control/rider_control.h"

struct RiderControlHandlers {
  void* context;
  // Submodes 0..4, 7, 11 and 12 take the word; 9 and 10 do not.
  int (*cruise)(void* context, RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
  int (*press)(void* context, RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
  int (*prewind)(void* context, RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
  int (*stumble)(void* context, RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
  int (*airborne)(void* context, RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
  int (*grind)(void* context, RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
  int (*stopped)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*recovery)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*handplant)(void* context, RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
  int (*uber_grind)(void* context, RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
  // Contacts: the rider's current contact (*with_object set when it is an object contact,
  // *found when there is one), whether the rider's own current-contact slot is occupied,
  // whether the session runs one of its shared contact passes (with its contact table),
  // the session-wide resolution and the rider's own list resolution.
  int (*contact_current)(void* context, RiderControl* c, int* found, int* with_object);
  int (*contact_slot_held)(void* context, RiderControl* c, int* held);
  int (*session_pass_active)(void* context, RaceSession* session, int* active);
  int (*session_contacts_resolve)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*own_contacts_resolve)(void* context, RiderControl* c, const RiderControlContext* ctx);
};
const RiderControlHandlers* rider_control_handlers_unbuilt(void);
// Null restores the unbuilt table; returns the table replaced.
const RiderControlHandlers* rider_control_handlers_install(const RiderControlHandlers* handlers);
const RiderControlHandlers* rider_control_handlers(void);

// 22 for null arguments, 129 without a controller or its sample slot, else the slot's code.
int rider_input_read(RiderControl* c, const RiderControlContext* ctx, uint64_t* word);
// tuning is the game module's block (only the start gate reads the gate values beside it).
int rider_control_dispatch(RiderControl* c, const RiderControlContext* ctx, const RiderTuning* tuning);
int rider_contacts_resolve(RiderControl* c, const RiderControlContext* ctx);
// The failure lines dropped past the cap of each form, as one line (nothing when none);
// the rider reset and retire call it. Returns the count printed and starts it again.
uint64_t rider_dispatch_suppressed_report(void);

// ---- start gate -------------------------------------------------------------------------------------

struct RiderGateTuning {
  float target;       // progress target of a forward stick; the launch threshold
  float rate;         // progress speed factor
  float minimum_rate; // lower bound of the progress speed; the released speed factor
  float boost_gain;   // km/h of launch boost per unit of pump
  float launch_kmh;   // the launch speed without boost
};
void rider_gate_tuning_default(RiderGateTuning* out);
// The rider code's gate values (the defaults until a test changes them).
RiderGateTuning* rider_gate_tuning(void);

// The gate progress, steady timer and low and high marks are the body's gate words (the
// start-gate pose clears them); the gate phase is its gate state.
float rider_gate_word(const RiderBody* b, uint32_t i);
void rider_gate_word_set(RiderBody* b, uint32_t i, float v);
enum : uint32_t { RIDER_GATE_PROGRESS = 0, RIDER_GATE_STEADY = 1, RIDER_GATE_LOW = 2, RIDER_GATE_HIGH = 3 };

int rider_start_gate_control(RiderControl* c, const uint64_t* word, const RiderControlContext* ctx,
                             const RiderTuning* tuning);
int start_gate_anim_play(RiderControl* c, const RiderControlContext* ctx, int32_t id);
int rider_pose_height_set(RiderControl* c, const RiderControlContext* ctx);
float start_gate_rate(float a, float b, float c);

// ---- air tricks -------------------------------------------------------------------------------------

struct AirTrickVariant {
  uint16_t anims[2];
  uint16_t code;
  uint16_t threshold;
};
struct AirTrickRow {
  uint16_t grab, hold, code, tweak, tweak_hold, tweak_code;
  uint32_t variant_count;
  const AirTrickVariant* variants;
};
enum : uint32_t { AIR_TRICK_ROWS = 15 };
extern const AirTrickRow AIR_TRICK_TABLE[AIR_TRICK_ROWS];

struct RiderAirTuning {
  float trick_speed_base, trick_speed_gain;
  float spin_widen, spin_rate_boost, spin_rate_floor, against_stick_rate;
  float spin_rate_near, spin_rate_far, spin_step_gain, flip_step_gain;
  float air_attribute_factor, spin_near_window, spin_tolerance, spin_step_speed;
  float press_speed_normal, press_speed_pressing, spin_target_limit, flip_target_limit, flip_step_cap;
};
void rider_air_tuning_default(RiderAirTuning* out);
RiderAirTuning* rider_air_tuning(void);

// The clip record of a layer as the air tricks read it.
struct RiderAirClip {
  uint32_t flags;  // bit 0 grab reached, 1 hold point, 2 catch allowed, 3 chain
  uint8_t motion;
  float length;
};

struct RiderAirOps {
  void* context;
  // The body layer's clip record (120 without one), a layer's clip rate, a play with the
  // start flag, the next-clip speed, a clip's length for the rider.
  int (*clip_get)(void* context, RiderControl* c, RiderAirClip* out);
  int (*clip_rate_set)(void* context, RiderControl* c, uint32_t layer, float rate);
  int (*play_at)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t id, int start);
  int (*next_speed_set)(void* context, RiderControl* c, float speed);
  int (*clip_length)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t id, float* out);
  // The variant pick of a trick row (mode 0..2; 438 none) and the rider's stat 2.
  int (*trick_clip_get)(void* context, RiderControl* c, int32_t selection, int32_t trick, int boosted, int32_t mode,
                        int32_t* out);
  int (*stat2_value)(void* context, RiderControl* c, const RiderControlContext* ctx, float* out);
  // The handplant try and the spin set-up of a new spin (the race stop is the crash
  // table's).
  int (*handplant_try)(void* context, RiderControl* c, const RiderControlContext* ctx, int* done);
  int (*spin_input_setup)(void* context, RiderControl* c, float flip, const float input[4], float a, float b);
  // The trick feedback: a trick code recorded, the spin and flip scoring (the boost value
  // back); the trick cue sound.
  int (*feedback_record)(void* context, RiderControl* c, int32_t code, float* out);
  int (*feedback_spin)(void* context, RiderControl* c, float spin, float flip, float* spin_out, float* flip_out);
  int (*trick_cue)(void* context, RiderControl* c);
};
const RiderAirOps* rider_air_ops_unbuilt(void);
const RiderAirOps* rider_air_ops_install(const RiderAirOps* ops);
const RiderAirOps* rider_air_ops(void);

int rider_air_trick_control(RiderControl* c, const RiderControlContext* ctx, const uint64_t* word);
int32_t air_sector(float angle);
int32_t air_landing_anim(int32_t id);
// The rotation rate of one axis.
float air_rate(const RiderAirTuning* t, float input, float other, float target, float done, float rate, float a,
               float b, float spin_boost_timer);
// One axis of the integration; cap <= 0 means none.
void air_axis_step(float input, float speed, float limit, float gain, float rate, float cap, float* step, float* done,
                   float target, float* total, float dt);
int air_trick_points(RiderControl* c, const RiderControlContext* ctx, int32_t code);
int air_trick_feedback(RiderControl* c, const RiderControlContext* ctx, int32_t code);
