// The per-rider steps of the rider stage chain: the preframe (contact mark, nearby cache and
// lighting, ground probe of a scope-driven rider, contact step, attribute update, contact
// timer), the ground probe, the control settle (rate-corrected decay, crash test, timers,
// fade and layer blend) and the animation rate and look step. Scalar maths is strict single
// precision; vectors are plain lane arithmetic. What the steps read of the world, the
// model, the animation player and the control record goes through RiderStepOps, whose
// unbuilt entries answer 129. Engine thread only.
#pragma once

#include <stdint.h>

struct PhysicsStepRate;
struct PhysicsStepRecord;
struct RaceSession;
struct Rider;
struct RiderStageSteps;
struct RiderStepContext;

// The render settings' parts the steps use.
struct RiderWorldFrame {
  float reference_offset[4];  // the model offset of an unmoved rider
  float up[4];                // the default up vector
  float three[4], half[4];    // the normalisation constants
};

struct GameplayContext;
struct RenderSettings;

// The render settings bound to the gameplay's course world; null when the gameplay, its
// world holder or the settings miss.
const RenderSettings* rider_render_settings_of(const GameplayContext* gameplay);
// The steps' parts of the render settings; 120 (out cleared) without settings.
int rider_world_frame_of(const RenderSettings* settings, RiderWorldFrame* out);

// What the probe segment met.
struct RiderProbeHit {
  int32_t found;
  float distance;  // -1 when nothing was found
  float point[4], normal[4], surface_velocity[4];
  int32_t surface_kind;  // -1 none
  void* surface_object;
  int32_t surface_id;
  void* surface_handle;
  uint16_t surface_value;
};

// A look channel of the rider's animation player.
struct RiderLookChannel {
  uint32_t enabled;
  int32_t playing;           // the animation id the channel plays
  float bone_orientation[4]; // the model's orientation of the channel's bone
  float offset[4];           // the channel's offset rotation for the rider's stance
};

struct RiderStepOps {
  void* context;
  // The world's render settings; 120 when the gameplay, its world holder or settings miss.
  int (*world_frame)(void* context, RaceSession* session, RiderWorldFrame* out);
  // The replay control's current value.
  int (*replay_tick)(void* context, RaceSession* session, int32_t* value);
  // The reference bone's record; 120 without model instance, bone records or a valid bone.
  int (*reference_bone)(void* context, Rider* rider, const void** bone);
  int (*attributes_update)(void* context, Rider* rider);
  // The probe bone's position (the bone-origin flag) and the model scale; 120 as above.
  int (*probe_origin)(void* context, Rider* rider, uint32_t bone_origin, float origin[4], float* scale);
  // The segment against the rider's nearby world objects and the collision world.
  int (*probe)(void* context, Rider* rider, const float from[4], const float to[4], RiderProbeHit* out);
  // The scope's previous speed (read and write).
  int (*scope_speed)(void* context, Rider* rider, float** speed);
  int (*impact_note)(void* context, Rider* rider, const RiderProbeHit* hit, float strength);
  // The airborne motion body: its state and its two values; 120 when missing.
  int (*flight)(void* context, Rider* rider, uint32_t* state, float* first, float* second);
  // The board-contact word of mode 2.
  int (*board_contact)(void* context, Rider* rider, uint32_t* word);
  // The reset and respawn of the crash test.
  int (*reset)(void* context, Rider* rider, const RiderStepContext* step, int32_t cause);
  // The rider controller's slot 1 operation; 120 when the table or the slot is missing.
  int (*controller_step)(void* context, Rider* rider);
  // The wait timer and the fade, moved by step.
  int (*wait_fade)(void* context, Rider* rider, const RiderStepContext* step, float step_length);
  // The kind of the animation on layer 2; 120 without player or animation records.
  int (*layer_kind)(void* context, Rider* rider, const RiderStepContext* step, int32_t* kind);
  // The playback rate of the look layers that exist; 120 without player or bank layers.
  int (*look_rate)(void* context, Rider* rider, float rate);
  int (*look_channel)(void* context, Rider* rider, uint32_t channel, RiderLookChannel* out);
  int (*look_switch)(void* context, Rider* rider, const RiderStepContext* step, uint32_t channel, int32_t id);
};
const RiderStepOps* rider_step_ops_unbuilt(void);
const RiderStepOps* rider_step_ops(void);
// The product's table is the unbuilt one with the landed owners' entries: the rider
// control's attribute update and controller slot, the spray emitters' impact note, the
// airborne motion body and the replay control's tick (through the frame order's table). Installs a table (null: the product's) and gives back the previous
// one.
const RiderStepOps* rider_step_ops_install(const RiderStepOps* ops);

// Sub-states 0 to 5 of one rider. 120 for a rider of another session, inactive or
// activating, a missing world frame or a cache linked elsewhere. A failure is kept by the
// preframe stage until its stop, so a rider always starts again at sub-state 0.
int player_frame_rider_preframe(RaceSession* session, Rider* rider, const PhysicsStepRecord* record);
int rider_ground_probe(RaceSession* session, Rider* rider);
int rider_control_settle(Rider* rider, const RiderStepContext* step);
// The settle at a given rate (rider_control_settle reads the step's).
int rider_control_settle_rated(Rider* rider, const RiderStepContext* step, const PhysicsStepRate* rate);
int rider_animation_rate_look(Rider* rider, RaceSession* session, const RiderStepContext* step, uint32_t first_pass);

// The rider stage chain's built steps, the rider control's dispatch among them.
void rider_stage_steps_fill(RiderStageSteps* steps);
