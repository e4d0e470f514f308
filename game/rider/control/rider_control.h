// The rider's control record: mode and submode with the exit and entry steps that every
// landing, take-off, wipeout and grind passes, the steering, crouch, brake, top speed and
// boost targets the physics stages follow, the jump launch, and the status and scoring
// operations with their sticky errors.
//
// The record is kept beside the Rider and its RiderBody (both linked from it); the body
// holds the physical values (velocity, normals, control block, stance, spin and flip
// rates), the Rider the two state words. Everything above this folder (animation player,
// trick feedback, sound, script, replays, the per-mode physics bodies, the start gate
// pose) is reached through RiderControlOps, whose unbuilt entries answer 129.
// Engine thread only, inside the player frame.
#pragma once

#include <stdint.h>

#include "game/rider/body/rider_body.h"
#include "game/rider/control/computer_request.h"
#include "game/rider/record/rider_attributes.h"  // RIDER_ANIM_NONE
#include "game/world/types/airborne_motion.h"

struct AnimDirectory;
struct AnimSet;
struct CoursePathSet;
struct GameplayContext;
struct ModelInstance;
struct PlayerWorld;
struct StepResult;
struct WorldParameterRecord;
struct RaceSession;
struct RiderTuning;

enum : int32_t {
  RIDER_MODE_GROUND = 0,
  RIDER_MODE_AIR = 1,
  RIDER_MODE_BOARD = 2,
  RIDER_MODE_POSED = 3,
  RIDER_MODE_MODE4 = 4,
  RIDER_MODE_HANDPLANT = 5,
  RIDER_MODE_INACTIVE = 6,
};

enum : int32_t {
  RIDER_SUB_CRUISE = 0,
  RIDER_SUB_PRESS = 1,
  RIDER_SUB_PREWIND = 2,
  RIDER_SUB_STUMBLE = 3,
  RIDER_SUB_AIRBORNE = 4,
  RIDER_SUB_JUMP = 5,
  RIDER_SUB_START_GATE = 6,
  RIDER_SUB_GRIND = 7,
  RIDER_SUB_WIPEOUT = 8,
  RIDER_SUB_STOPPED = 9,
  RIDER_SUB_RECOVERY = 10,
  RIDER_SUB_HANDPLANT = 11,
  RIDER_SUB_UBER_GRIND = 12,
  RIDER_SUB_POSED = 13,
  RIDER_SUB_IDLE = 14,
};

enum : uint32_t {
  RIDER_SURFACE_ROWS = 19,
  RIDER_SURFACE_ROW_BYTES = 176,
  RIDER_ANIM_LAST = 436,
  RIDER_ACTIVE_STATE = 7,
  RIDER_UBER_GRINDS = 4,
  RIDER_UBER_COLUMNS = 9,
};

// The control values of the rider tuning block not laid out in RiderTuning; filled by
// rider_control_tuning_default with the world defaults.
struct RiderControlTuning {
  float steer_gain, steer_rate_limit, full_steer_kmh, surface_steer_factor;
  float second_steer_gain, second_steer_rate_limit;
  float crouch_rate, brake_rate;
  float boost_drain, boost_earn_bonus;
  float jump_low_kmh, jump_high_kmh, jump_limit_kmh, jump_min_impulse_kmh;
  float jump_brake_factor, jump_chain_first, jump_chain_second, jump_chain_factor;
  float air_speed_kmh, landing_keep, press_rate;
  float jump_spin_min, jump_rate_gain, jump_spin_snap, handplant_exit_rate, recovery_speed;
  float stop_limit, stop_limit_event;
  const void* grind_tuning;
};
void rider_control_tuning_default(RiderControlTuning* out);

// The clip ids of the four uber grinds (columns kind 4, kind 3, kind 2, other, four unread,
// level). The prewind clips are the tuning block's prewind_anims.
extern const int32_t RIDER_UBER_GRIND_ANIMS[RIDER_UBER_GRINDS][RIDER_UBER_COLUMNS];

// What one step of a rider reads. A null member is a missing link.
struct RiderControlContext {
  const RiderBodyConstants* settings;
  const void* anim_root_record;
  GameplayContext* gameplay;
  const RiderTuning* tuning;          // the game module's block; null without a game module
  const RiderControlTuning* control;  // beside it, null likewise
  RaceSession* session;
  AnimDirectory* anim_bank;  // the clip directory: clip records and kinds, the banks' slots
  const AnimSet* anim_sets;
  void* random;
  const uint8_t* surface_table;  // RIDER_SURFACE_ROWS rows of RIDER_SURFACE_ROW_BYTES
  void* script_instance;
  void* replay_manager;
  void* profile;
  void* options;
  const float* air_speed_kmh;
  const float* landing_keep;
  uint32_t step_rate;  // 60 or 90
  // Placement and reset: the course paths (their records place the riders), the world
  // the rider is placed in with the probe radius, the pose record, the air start height
  // and the start record (its first byte the start flag).
  const CoursePathSet* path_set;
  PlayerWorld* world;
  const float* place_radius;
  WorldParameterRecord* pose_record;
  const float* air_start_height;
  const uint8_t* start_record;
};

// The 88-byte jump record.
struct RiderJumpBlock {
  uint32_t active;
  int32_t trick;
  int32_t kind;
  uint32_t word3;
  float flip_target, spin_target, flip_done, spin_done, spin_total, flip_total, spin_step, flip_step;
  float words12[2];
  float spin_rate, flip_rate, rotation_mix;
  float words19[3];
  float best;
  float word22;
};
static_assert(sizeof(RiderJumpBlock) == 88, "the jump record is 88 bytes");

enum : uint32_t { RIDER_RIVALS = 6, RIDER_PRESS_ANGLE = 12 };

struct RiderRival {
  uint8_t valid[2];
  float distance;
  float bearing;  // world heading towards the rival
  int32_t last_glance_tick;
};

struct RiderControl {
  Rider* rider;
  RiderBody* body;
  void* anim_player;
  ModelInstance* model;
  AirborneMotion* airborne_motion;
  void* collision_spheres;  // the sphere list, null until the board entry builds it
  uint32_t physics_open, physics_ready;
  int32_t control_error;
  // Ground and air.
  float body_origin[4];
  float ground_timer, ground_coef_a, ground_coef_b;
  uint8_t landed_flag, from_handplant, board_contact, fade_on_stop;
  int32_t landing_tick, takeoff_tick;
  float ground_exit_timers[6];
  uint32_t board_airborne;
  float board_entry_positions[2][4];
  float board_contact_vector[4], board_contact_point[4], board_velocity[4];
  // Submode values.
  uint32_t uber_grind_index, uber_grind_timer;
  float glance_timer, prewind_block;
  uint32_t press_state;
  float press_timer, press_hold, press_charge;
  uint8_t ollie_held;
  // The press weight's rate and target, and the press clip blend's time and target.
  float press_rate, press_blend, press_timers[2];
  float prewind_timers[2];
  float air_control[7];  // air value, prewind spin, timer pair, prewind flip, timer pair
  float air_heading, air_reach;
  uint8_t air_flags[2];
  int32_t air_trick;
  RiderJumpBlock jump;
  float jump_blend[2], jump_blend_rate;
  uint32_t handplant_hold;
  float handplant_timer, handplant_rate;
  Transform wipeout_anchors[2];
  int32_t wipeout_stage;
  float recover_meter;
  uint8_t impact_pending;
  // The impact fields: the velocity at the last impact of a wipeout, the last impact
  // normal with the hardness the changes of direction add up to; the clip progress at the
  // last wipeout anchor capture; the recovery class (0..2, picks the mash gain) and the
  // camera shake switch of the local view.
  float impact_vector[4];
  float impact_normal[4];
  float impact_hardness;
  float tumble_progress;
  int32_t recovery_class;
  uint8_t shake_enabled;
  float event_counters[2];
  float stop_timer;
  uint32_t recovery_standing;
  // Speed and boost.
  float top_speed;
  float boost, charge_level;
  int32_t boost_enable;  // 3: no earning
  float boost_lock, spin_boost_timer, boost_full_timer;
  int32_t boost_full_count;
  uint32_t earn_mask, full_event_enable;
  float boost_speed_floor;
  int32_t ground_material;
  uint32_t effect_flags;
  int32_t event_tick, event_kind;
  float ground_support_ratio;
  float contact_normal[4];
  float slope_direction[4];
  float launch_spin;
  uint8_t launched;
  uint32_t flag_word;
  // Status.
  uint32_t module_retired, sound_bound, player_borrowed;
  int32_t reset_error, reset_error2, effects_error, boost_error, impact_error;
  uint32_t shutdown_begun, scope_links_held, scope_state;
  // Lifecycle: the reset and quiesce flags, retire and shutdown state with the result
  // kept across shutdown calls, the fallback module errors, the last reset's tick and
  // the boost a start gives (the boost enable then decides).
  uint8_t resetting, quiescing;
  uint32_t retire_done, shutdown_phase, shutdown_done;
  int32_t retire_error, retire_error2, retire_error_hard, module_error, module_error2;
  int32_t shutdown_result[4];  // done, error, error2, clean
  int32_t reset_tick;
  float start_boost;
  void* sound_system;
  void* game_data;
  // Transitions: the press clip blend and weight the physics move towards their targets
  // (the press angle is triple 12 of the body's control block), the recovery due once
  // non-negative, the glance layer words and the rivals the pair contacts keep.
  float press_mix, press_weight;
  float recovery_trigger;
  uint64_t glance_words[3];
  RiderRival rivals[RIDER_RIVALS];
  // The rider's own context: the links a race session's step context does not carry
  // (rider_race_links.h); null leaves them to the defaults.
  const RiderControlContext* own_context;
  // The start gate: the race second this rider's gate opens and the vertical pose offset
  // from its size (offset, base, blend).
  int32_t start_second;
  float pose_height[3];
  // The air tricks beside the jump record: the spin lock (0 free, 1 late spin released, 2
  // held, 3 none), the grab's trick (-1 none) and state (0..5), the spin phase (0..3),
  // the spin and flip sums since the spin started, the input timers and the stick heading.
  int32_t spin_lock, air_trick_current, air_trick_state, spin_phase;
  float spin_sum, flip_sum;
  uint8_t spin_started;
  float spin_timer, flip_timer, late_spin_timer, stick_heading;
  // A computer rider's behaviour and trick request.
  AiRequest ai;
  // The four animation weight pairs {weight, value} the control handlers set each step for
  // the physics to move toward.
  float anim_targets[4][2];
  // The stuck accumulator: slow object hits in the air add to it; the rider frame decays
  // and tests it.
  float stuck;
  // What the cameras read beside the physical values: the model bone the chase camera
  // looks at, the take-off's launch measure and the push flag the physics sets.
  int32_t camera_bone;
  float launch_measure;
  uint8_t push_flag;
  // The follow cameras' bones (the 'D' camera's anchor, the follow camera's look bone) and
  // the velocity the cameras follow while the rider is in mode 5.
  int32_t anchor_bone, look_bone;
  float mode5_velocity[4];
};

// Zero record linked to its rider and body (the rider's control link names it, the body's
// rider link names the rider), with the creation values: mode 6, submode 14, boost enable
// 1, boost speed floor 4000, earn mask 1, event tick -1, no recovery due. Physics not ready.
int rider_control_init(RiderControl* c, Rider* rider, RiderBody* body);

struct RiderLaunchRecord {
  float velocity[4];
  float speed;
  float charge;
  float cos50, cos70;
  uint8_t bent;
};

// ---- neighbours -------------------------------------------------------------------------------------

// What the session says about a rider's reset now.
struct RiderResetGate {
  uint8_t stopping;     // stopping or in a pending state
  uint8_t frame_pass;   // its frame pass runs with a frame pushed
  uint8_t top_frame;    // the call runs as the top frame of the module's actor-call lock
  uint8_t op_pending;   // its rider operation is pending
};

// The career counts one goal check works on. sum: the rider's own counters of the event
// (or the award group's flags of the player in selection 0); total: the same over the
// career block of the player of the rider's mode (equal to sum for an award group).
struct RiderGoalData {
  int32_t sum, total;
  int32_t* threshold;  // the event's threshold word, moved through the rank values
  int32_t ranks[4];
  uint8_t unlock_held;       // the unlock condition of type 2 for the index held
  uint8_t event_goals_met;   // the event goals of the rider's career block are met
  uint8_t position_flag;     // bit 0 of the block's flags
};

struct RiderControlOps {
  void* context;
  // The animation player: the current clip of a layer (438 none), whether a layer has a
  // queued clip, a layer's clear with its blend-out rate, the head clip's weight and
  // speed, the kind code of a clip of the bank and of a layer's clip, and a clip's play.
  int (*anim_layer_clip)(void* context, void* player, uint32_t layer, int32_t* clip);
  int (*anim_layer_queued)(void* context, void* player, uint32_t layer, int* queued);
  int (*anim_layer_clear)(void* context, void* player, uint32_t layer, float rate);
  int (*anim_head_weight_set)(void* context, void* player, uint32_t layer, float weight);
  int (*anim_head_speed_set)(void* context, void* player, uint32_t layer, float speed);
  int (*anim_clip_kind)(void* context, void* bank, int32_t clip, int32_t* kind);
  int (*anim_layer_kind)(void* context, void* player, uint32_t layer, int32_t* kind);
  int (*anim_play)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t clip);
  int (*scope_set_pose)(void* context, RiderControl* c, const RiderControlContext* ctx, float angle);
  // The rider body's poses built beside this folder.
  int (*pose_start_gate)(void* context, RiderControl* c, const RiderControlContext* ctx);
  // The per-mode bodies and the submode steps of the physics share.
  int (*mode4_body_exit)(void* context, RiderControl* c, float value);
  int (*mode4_body_enter)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*handplant_body_exit)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*handplant_body_enter)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*grind_enter)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*grind_exit)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*handplant_control_enter)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*spheres_list_create)(void* context, RiderControl* c);
  void (*spheres_list_free)(void* context, RiderControl* c);
  int (*parts_close)(void* context, RiderControl* c);
  // The rider's attributes: stat 1, speed and boost (0..1), and the level test.
  int (*stat1_value)(void* context, RiderControl* c, const RiderControlContext* ctx, float* out);
  int (*speed_attribute)(void* context, RiderControl* c, const RiderControlContext* ctx, float* out);
  int (*boost_attribute)(void* context, RiderControl* c, const RiderControlContext* ctx, float* out);
  int (*level_reached)(void* context, RiderControl* c, const RiderControlContext* ctx, float value, int32_t* out);
  // Sound: the wipeout start and end, the boost charge cue start and end, the empty boost
  // cue, the boost gain accent and the landing.
  int (*sound_wipeout_start)(void* context, RiderControl* c, void* sound);
  int (*sound_wipeout_end)(void* context, RiderControl* c, void* sound);
  int (*charge_cue_start)(void* context, RiderControl* c, int pressed);
  int (*charge_cue_end)(void* context, RiderControl* c);
  int (*empty_boost_cue)(void* context, RiderControl* c);
  int (*boost_gain_accent)(void* context, RiderControl* c, void* sound);
  int (*sound_land)(void* context, RiderControl* c, float points);
  // Script events of the rider's script instance.
  int (*script_post_wipeout)(void* context, void* script_instance);
  int (*script_post_launch)(void* context, void* script_instance);
  // The trick feedback.
  int (*trick_commit)(void* context, void* feedback, int32_t value);
  int (*trick_uber_grind_begin)(void* context, void* feedback, int32_t level, int32_t kind, float* points);
  int (*trick_impact)(void* context, void* feedback, int32_t kind, float* value);
  int (*trick_value)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t type,
                     const float words[4], float* out);
  int (*trick_goal_value)(void* context, RiderControl* c, float a, float* out);
  int (*trick_land)(void* context, RiderControl* c, float a, float* out);
  int (*trick_counts)(void* context, void* feedback, uint32_t* count, float totals[2]);
  // Replays, game data, effects, the camera fade of the stop and the controller.
  int (*replay_score_event)(void* context, void* replay_manager, int32_t selection, int32_t kind);
  int (*replay_hold_set)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*game_data_has_section)(void* context, void* game_data, uint32_t section, int32_t* loaded);
  int (*game_mode_get)(void* context, void* game_data, int32_t* mode);
  int (*effects_step)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*effect_impact_note)(void* context, RiderControl* c, const void* impact);
  int (*stop_fade)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*rumble_pulse)(void* context, RiderControl* c, float strength);
  // Transitions: the animation player's layer word for the next clip start (-1 none), the
  // root pose angle, the press and pivot records of the trick feedback with their points,
  // the press creak, board, and attack sounds, the effect request, the computer
  // controller's jump taken mark, the object grind start, one random value, the visual
  // parts reset, the camera restart and the restart script event.
  int (*anim_layer_word_set)(void* context, void* player, uint64_t word);
  int (*scope_apply_pose)(void* context, RiderControl* c, const RiderControlContext* ctx, float angle);
  int (*trick_press_begin)(void* context, void* feedback, int32_t side, float* points);
  int (*trick_pivot)(void* context, void* feedback, int32_t side, float* points);
  int (*sound_press_creak)(void* context, RiderControl* c, void* sound);
  int (*sound_board_update)(void* context, RiderControl* c, void* sound);
  int (*sound_attack)(void* context, RiderControl* c, int flag);
  int (*effect_request)(void* context, RiderControl* c, uint32_t effect);
  int (*ai_jump_taken)(void* context, RiderControl* c);
  int (*object_grind_start)(void* context, RiderControl* c, int32_t value);
  int (*random_value)(void* context, void* random, uint32_t* out);
  int (*visual_parts_reset)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*camera_restart)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*script_post_restart)(void* context, void* script_instance);
  // At 90 Hz: 0 while the session's 90 Hz rider pass runs with this rider in it, else 16;
  // *replayed set when the session marks the step as a replayed one.
  int (*rider_pass_check)(void* context, RiderControl* c, const RiderControlContext* ctx, int* replayed);
  // Lifecycle: what the session says about a reset now, whether a retire must wait (a
  // rider operation of the session, a locked contact list, the session's reset flag), the
  // sound request's finish, the scope's release and unbind step, the animation player's
  // reset, the size scale, the start kind with its node, the pose and contact list resets
  // and clear, the nearby cache's sync and release, the camera shot reset of a placement
  // (0, 16 switching, or its error) and the local view's fade step of a reset.
  int (*reset_gate)(void* context, RiderControl* c, const RiderControlContext* ctx, RiderResetGate* out);
  int (*retire_wait)(void* context, RiderControl* c, int* wait);
  int (*sound_request_finish)(void* context, void* request, StepResult* out);
  int (*scope_release)(void* context, RiderControl* c);
  int (*scope_unbind_step)(void* context, RiderControl* c, StepResult* out);
  int (*anim_player_reset)(void* context, void* player, const void* root_record);
  int (*size_scale_get)(void* context, RiderControl* c, const RiderControlContext* ctx, float* out);
  int (*start_kind_get)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t* kind,
                        int32_t* node);
  int (*pose_reset)(void* context, RiderControl* c);
  int (*contact_reset)(void* context, RiderControl* c);
  int (*contact_clear)(void* context, RiderControl* c);
  int (*nearby_sync)(void* context, RiderControl* c, const RiderControlContext* ctx);
  void (*nearby_release)(void* context, RiderControl* c);
  int (*camera_shot_reset)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*camera_fade_step)(void* context, RiderControl* c, const RiderControlContext* ctx);
  // Script events and awards: a trick of the script counted (new_best set when the
  // feedback records bests and value beat it, which becomes the best; hud_slots its HUD
  // slot count), the best-trick HUD slot's fill, a HUD message for some seconds, the
  // trick feedback's points factor and total, the race stop, the rider event cue and
  // sound, the game mode's second flag, whether the gameplay context is busy, the career
  // award, the feedback's commit and flush with a scoring context, and the result record.
  int (*trick_script_count)(void* context, void* feedback, float value, int* new_best, uint32_t* hud_slots);
  int (*hud_best_set)(void* context, void* feedback, int32_t message, int32_t number);
  int (*hud_message_show)(void* context, RiderControl* c, int32_t message, float seconds, int32_t value);
  int (*trick_points_factor)(void* context, void* feedback, float* out);
  int (*trick_total_add)(void* context, void* feedback, int32_t points);
  int (*race_stop)(void* context, RiderControl* c, const RiderControlContext* ctx, int32_t a, int32_t b);
  int (*sound_rider_event)(void* context, RiderControl* c, int32_t cue, float value);
  int (*sound_event)(void* context, RiderControl* c, int32_t kind);
  int (*game_mode_second_flag)(void* context, void* game_data, int* set);
  int (*gameplay_busy)(void* context, GameplayContext* gameplay, int* busy);
  int (*career_award)(void* context, RiderControl* c, const RiderControlContext* ctx, void* feedback, int32_t a,
                      int32_t b);
  int (*feedback_commit_all)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*feedback_flush)(void* context, RiderControl* c, const RiderControlContext* ctx);
  int (*result_record)(void* context, RiderControl* c);
  // Career goal counting: the counts of a goal event (kind 0) or of an award group (kind
  // 1) with the threshold word to move, and the two unlocks.
  int (*goal_data)(void* context, RiderControl* c, const RiderControlContext* ctx, uint32_t kind, uint32_t index,
                   RiderGoalData* out);
  int (*career_unlock_award)(void* context, RiderControl* c, const RiderControlContext* ctx, uint32_t index,
                             uint32_t rank);
  int (*career_unlock_position)(void* context, RiderControl* c, const RiderControlContext* ctx, uint32_t position);
};
const RiderControlOps* rider_control_ops_unbuilt(void);
// Null restores the unbuilt table; returns the table replaced.
const RiderControlOps* rider_control_ops_install(const RiderControlOps* ops);
const RiderControlOps* rider_control_ops(void);

// ---- modes and submodes -----------------------------------------------------------------------------

int rider_set_mode(RiderControl* c, const RiderControlContext* ctx, int32_t mode);
int rider_set_submode(RiderControl* c, const RiderControlContext* ctx, int32_t submode);
int rider_submode_leave(RiderControl* c, const RiderControlContext* ctx, int32_t next);
// Stores glance timer and prewind block 0 (the cruise entry).
void rider_cruise_timers_clear(RiderControl* c);
int rider_prewind_anim(RiderControl* c, const RiderControlContext* ctx, const int32_t table[9][5]);
// The sector 0..8 of a prewind stick direction at angle a with the larger magnitude m.
int32_t rider_prewind_sector(float a, float m);
int rider_jump_begin(RiderControl* c, const RiderControlContext* ctx);
int rider_wipeout_begin(RiderControl* c, const RiderControlContext* ctx);
int rider_stop_begin(RiderControl* c, const RiderControlContext* ctx);
int rider_recovery_begin(RiderControl* c, const RiderControlContext* ctx);
int rider_uber_grind_begin(RiderControl* c, const RiderControlContext* ctx);
void rider_board_contact_set(RiderControl* c, const float velocity[4], const float contact[4], const Transform* anchor);
int rider_board_velocity_set(RiderControl* c, const RiderControlContext* ctx, const float velocity[4],
                             const float contact[4]);
int rider_physics_close(RiderControl* c);
int32_t rider_gfx_mode_get(const RiderControl* c);

// ---- steering, speed, boost and launch --------------------------------------------------------------

void rider_steer_set(RiderControl* c, const RiderControlTuning* t, float turn);
void rider_steer_second_set(RiderControl* c, const RiderControlTuning* t, float turn);
void rider_crouch_brake_set(RiderControl* c, const RiderControlTuning* t, float crouch, float brake);
int rider_top_speed_update(RiderControl* c, const RiderControlContext* ctx);
int rider_event_post(RiderControl* c, RaceSession* session, int32_t kind, float delay);
int rider_boost_earn(RiderControl* c, const RiderControlContext* ctx, float amount, uint32_t mask);
int rider_boost_step(RiderControl* c, const RiderControlTuning* t, int held, int pressed, uint32_t rate);
int rider_boost_update(RiderControl* c, const RiderControlContext* ctx, int held, int pressed);
int rider_ground_support(RiderControl* c, float a, float b, float stiffness, float damping, float height,
                         float vertical_speed, float* out);
int rider_launch_velocity(RiderControl* c, const RiderControlContext* ctx, float charge, RiderLaunchRecord* out);
int rider_launch_finish(RiderControl* c, const RiderControlContext* ctx, uint32_t flags,
                        const RiderLaunchRecord* launch);
int rider_landing_commit(RiderControl* c, const RiderControlContext* ctx, float a, float b, float trick_c,
                         const void* impact, float strength);

// ---- status and scoring -----------------------------------------------------------------------------

int rider_module_guard(const RiderControl* c);
int rider_active_guard(const RiderControl* c);
void* rider_sound_request(RiderControl* c);
int rider_sound_system(RiderControl* c, void** out);
int rider_data_slot_ready(RiderControl* c, uint32_t slot, int32_t* out);
int rider_effects_update(RiderControl* c, const RiderControlContext* ctx);
int rider_stop_limit_get(RiderControl* c, const RiderControlContext* ctx, float* out);
int rider_attributes_step(RiderControl* c, const RiderControlContext* ctx);
int rider_boost_add(RiderControl* c, const RiderControlContext* ctx, float points, uint32_t kind);
int rider_impact_feedback(RiderControl* c, const RiderControlContext* ctx, float strength, int32_t kind,
                          float* out);
int rider_trick_value(RiderControl* c, const RiderControlContext* ctx, int32_t type, float a, float b, float tc,
                      float d, float* out);
int rider_trick_value_end(RiderControl* c, const RiderControlContext* ctx, float* out);
int rider_trick_value_begin(RiderControl* c, const RiderControlContext* ctx, float a, float b, float* out);
int rider_trick_value_reset(RiderControl* c, const RiderControlContext* ctx, float* out);
int rider_trick_value_count(RiderControl* c, const RiderControlContext* ctx, float a, float* out);
int rider_trick_value_set(RiderControl* c, const RiderControlContext* ctx, float a, float b, float tc, float d,
                          float* out);
int rider_trick_goal_set(RiderControl* c, float a, float* out);
int rider_trick_land(RiderControl* c, float a, float* out);
int rider_level_check(RiderControl* c, const RiderControlContext* ctx, float value, int32_t* out);
int rider_score_event(RiderControl* c, const RiderControlContext* ctx, int32_t kind);
int rider_jump_launch(RiderControl* c, const RiderControlContext* ctx, float charge);
int rider_shutdown_pending(const RiderControl* c);
int rider_holds_player_borrow(const RiderControl* c);

// ---- transitions ------------------------------------------------------------------------------------
// The input word is the packed input of the rider's submode (cruise or press layout). The
// actions with an out flag clear it first and set it when they acted.

enum : uint32_t { RIDER_PRESS_STARTING = 0, RIDER_PRESS_HOLDING = 1, RIDER_PRESS_AIR = 2, RIDER_PRESS_RELEASING = 3 };

int rider_anim_play_latched(RiderControl* c, const RiderControlContext* ctx, int32_t clip);
int rider_press_try(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out);
int rider_press_start(RiderControl* c, const RiderControlContext* ctx, float press, int* out);
int rider_press_begin_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out);
int rider_press_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out);
int rider_press_switch_step(RiderControl* c, const RiderControlContext* ctx, int* out);
int rider_press_ollie_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out);
int rider_press_pivot_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out);
int rider_press_hold_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out);
int rider_press_end_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out);
int rider_press_settle(RiderControl* c, const RiderControlContext* ctx);
// out: acted; rearmed (may be null): the press was pushed again.
int rider_press_rearm_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out,
                           int* rearmed);
int rider_press_release_step(RiderControl* c, const RiderControlContext* ctx, const uint64_t* input, int* out);
int rider_press_air_step(RiderControl* c, const RiderControlContext* ctx, int* out);
int rider_press_to_prewind(RiderControl* c, const RiderControlContext* ctx);
int rider_prewind_start(RiderControl* c, const RiderControlContext* ctx, int held, int pressed, int* out);
int rider_recovery_check(RiderControl* c, const RiderControlContext* ctx, int* out);
int rider_object_contact_clear(RiderControl* c, const RiderControlContext* ctx);
int rider_event_step(RiderControl* c, const RiderControlContext* ctx);
int rider_glance_step(RiderControl* c, const RiderControlContext* ctx);
int rider_launch_forward(RiderControl* c, const RiderControlContext* ctx, int camera);
void rider_jump_targets_set(RiderJumpBlock* jump, float flip, float spin);
int rider_enter_posed(RiderControl* c, const RiderControlContext* ctx);
int rider_posed_to_ground(RiderControl* c, const RiderControlContext* ctx);
int rider_posed_to_air(RiderControl* c, const RiderControlContext* ctx);

// ---- lifecycle and placement ------------------------------------------------------------------------
// The resumable steps fill a StepResult and return 16 while not finished.

int rider_quiesce(RiderControl* c, StepResult* result);
// The course transport's step of the first player's rider: the transport moves riders only
// between resets, so 16 (not done) while a reset or its quiesce runs; then done, with the
// reset's latched error.
int rider_transport_step(RiderControl* c, const struct RiderStepContext* step, int32_t* done);
int rider_reset(RiderControl* c, const RiderControlContext* ctx, StepResult* result);
int rider_reset_code(RiderControl* c, const RiderControlContext* ctx, int* done);
int rider_reset_body(RiderControl* c, const RiderControlContext* ctx);
int rider_retire(RiderControl* c, StepResult* result);
int rider_shutdown_step(RiderControl* c, StepResult* result);
void rider_status_fill(const RiderControl* c, StepResult* result);
int rider_respawn(RiderControl* c, const RiderControlContext* ctx, int32_t node);
int rider_respawn_default(RiderControl* c, const RiderControlContext* ctx);
int rider_place_at_path_node(RiderControl* c, const RiderControlContext* ctx, int32_t kind, int32_t node,
                             int line_up, float height, int32_t clip);
int rider_place(RiderControl* c, const RiderControlContext* ctx, const float position[4], const float direction[4],
                float height, int32_t clip);

// ---- script events, awards and results --------------------------------------------------------------

// The script native's rider event 1..6 (other kinds do nothing); ctx is the rider's own
// step context, whose script instance must be the caller's.
int rider_script_event(RiderControl* c, const RiderControlContext* ctx, void* script_instance, int32_t kind,
                       float value);
int rider_award(RiderControl* c, const RiderControlContext* ctx, int32_t a, int32_t b);
int rider_award_apply(RiderControl* c, const RiderControlContext* ctx, void* feedback, int32_t a, int32_t b);
int rider_feedback_commit_all(RiderControl* c, const RiderControlContext* ctx);
int rider_feedback_flush(RiderControl* c, const RiderControlContext* ctx);
int rider_result_record(RiderControl* c);
// Career goal counting after a script event 0..2, and after an award of kind 4 of group
// 0..2 (which first shows HUD message 27 with the value and awards it).
int rider_goal_check(RiderControl* c, const RiderControlContext* ctx, uint32_t event);
int rider_goal_check_b(RiderControl* c, const RiderControlContext* ctx, uint32_t index, int32_t value);
// The next goal threshold of a total against four rank values: 0 once the first is
// reached, else the nearest positive rank value the total is still below.
int32_t rider_goal_threshold(int32_t total, const int32_t ranks[4]);
