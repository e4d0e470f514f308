// The Rider: the one record of a rider of a race, created zero-filled as one heap block and
// freed by the last step of its teardown. Its 24 groups follow in a fixed order; every rider
// operation of the later folders reads and writes it. A group whose inner fields belong to a
// folder not built yet is a reserved block of plain bytes that the folder lays out.
//
// Every operation that is handed a rider checks `self` first (22 when it is not the rider)
// and, when it needs a usable rider, the active check (105, or 16 where the caller says so).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session_ops.h"
#include "host/common/results.h"

struct FileService;
struct GameDataService;
struct GameplayContext;
struct ProfileState;
struct PoseTimeline;
struct RaceSession;
struct SessionState;
struct Rider;
struct AnimDirectory;
struct AnimSet;

struct alignas(16) RiderVec4 {
  float v[4];
};

// ---- shared sub-records ----------------------------------------------------------------------------

// The start of the position block: the collision sphere set's four points.
struct RiderBounds {
  RiderVec4 position;             // the centre, w = 1
  RiderVec4 collision_reference;  // moved with the position
  RiderVec4 min;
  RiderVec4 max;
};

// Centre x, y, z and the radius (always 250.0).
struct BoundingSphere {
  float centre[3];
  float radius;
};

enum : uint32_t { RIDER_LIGHTS = 5 };

struct RiderLightSet {
  float ambient[3];
  int32_t count;  // 0..5
  float directions[RIDER_LIGHTS][3];
  float colours[RIDER_LIGHTS][4];
  uint8_t cleared;
  uint8_t flag;
};

// A course path marker passed since the last step.
struct RiderPathMarker {
  int32_t kind;
  float value;
  float begin;
  float end;
};

// Where the next nearest-point search on a path starts; segment -1 after a path switch.
struct RiderPathHint {
  float point[4];
  float distance;
  int32_t segment;
};

struct RiderApproach {
  float value;
  float step;
  float target;
};

enum : uint32_t {
  RIDER_PATH_MARKERS = 12,
  RIDER_APPROACH_CHANNELS = 19,
  RIDER_CONTACT_IDS = 65,
  RIDER_ATTACHMENT_SLOTS = 15,
  RIDER_SKELETON_BONES = 15,
  RIDER_KIND_HUMAN = 0,
  RIDER_KIND_COMPUTER = 1,
  RIDER_KIND_REPLAY = 2,
};

// The nine creation parameters, as passed to rider creation.
struct RiderCreateParams {
  GameplayContext* gameplay;
  void* script_registry;
  void* sound_system;
  void* sound_state;  // its back-link names sound_system
  GameDataService* game_data;
  SessionState* session_state;
  ProfileState* profile;
  void* scope_links[2];
};

// ---- the groups, in record order --------------------------------------------------------------------

// 1: identity and links.
struct RiderLinks {
  Rider* self;
  RaceSession* race_session;  // null until the race flow registers the rider
  void* voice_ref;            // the embedded voice reference of group 22
  void* sound_request;        // the embedded sound request of group 22
  const void* controller;     // the human or computer controller table
};

// 2: position block.
struct RiderPositionBlock {
  RiderBounds bounds;
  void* collision_spheres;
  void* board_spheres;
};

// 3: the contact list (the rider contact library's RiderContactList).
struct RiderContactBlock {
  alignas(8) uint8_t reserved[1024];
};

// 4: course path state.
struct RiderPathState {
  const void* course_path;
  const void* path;
  RiderPathHint course_hint;
  RiderPathHint path_hint;
  RiderPathMarker markers[RIDER_PATH_MARKERS];  // their count is in group 14
  float remaining;
  float remaining_previous;
  float path_distance;
  float path_distance_previous;
  float path_offset;
  RiderVec4 path_point;
  RiderVec4 path_ahead;
  RiderVec4 path_ahead_copy;
  float path_heading;
  // The remaining distance stored at the last pair table reset, and the rider the last
  // contact was with (-1 none).
  float progress_mark;
  int32_t last_contact;
};

// 5: draw binding.
struct RiderDrawBinding {
  void* draw_context;
  int32_t skin_texture_slot;  // -1 when none
  int32_t skin_texture_width;
  int32_t skin_texture_height;
  int32_t skin_texture_error;
  int32_t draw_bones[6];  // head, left hand, right hand, left foot, right foot, hips
  uint8_t further[64];
};

// 6: the model loader (its name lists and file reads live here, not on the heap).
struct RiderModelLoader {
  alignas(16) uint8_t reserved[16384];
};

// The rider's animation player with the clip directory and animation sets it was made
// over (the assembly's), which every step of the rider plays and reads its clips through.
struct RiderAnimHandle {
  void* player;
  Rider* rider;
  int32_t clip;
  uint32_t word;
  AnimDirectory* directory;
  const AnimSet* set;
};

// 7: skeleton binding.
struct SkeletonBinding {
  int32_t bones[RIDER_SKELETON_BONES];
  uint64_t upper_body_mask;
  uint64_t arms_mask;
  uint64_t head_mask;
  uint64_t attachment_mask;
  uint8_t part_flags[3];
  RiderAnimHandle anim;
  uint8_t reference[256];  // the reference pose
  RiderLightSet lighting;
  float scale;
  uint32_t anim_flags;
  int32_t assembled;
  int32_t error;
};

// 8: the nearby actor cache, then one pair record per other rider.
struct RiderNearby {
  alignas(8) uint8_t cache[6400];  // the rider's nearby actor cache
  RiderPairEntry pair[6];
};

// 9: model and visual records.
struct RiderVisuals {
  void* model;
  // The pose timeline of the rider's model (the rider frame's); null while it has none.
  PoseTimeline* pose_timeline;
  // The records that hold pointers are laid out by the model library; keep them aligned.
  alignas(16) uint8_t strands[256];
  alignas(16) uint8_t sparks[256];
  alignas(16) uint8_t trail[1088];  // the board trail record with its per-point bytes
  alignas(16) uint8_t streaks[1024];
  alignas(16) uint8_t planes[256];
  alignas(16) uint8_t air_ribbon[128];
  void* anger_halos;
  uint8_t pulse[64];
  alignas(16) uint8_t spray[512];
  alignas(16) uint8_t glow[160];
  uint8_t button_sequence[64];
  uint8_t visual_build_phase;  // 0..11
  alignas(4) uint8_t tints[160];
};

// The jump the rider is in while airborne (mode 1): its phase and two time values.
struct RiderAirRecord {
  uint32_t phase;
  float first;
  float second;
};

// 10: mode and per-mode state.
struct RiderModeState {
  int32_t mode;     // 0..6
  int32_t submode;  // 0..14
  int32_t placement_marker;
  float drive_h;
  // Animation drive value C, which rider motion writes beside H; the other ten drive
  // values are approach channels (anim_rider_drive_of).
  float drive_c;
  uint32_t submode1_phase;
  int32_t tumble_airborne;
  uint8_t tumble_launch;
  RiderVec4 board_points[2];
  RiderVec4 board_velocity;
  RiderVec4 board_spin;
  RiderVec4 tumble_spin;
  int32_t crash_phase;
  float crash_recovery;
  float rail_spin;
  int32_t uber_grind_button_previous;
  uint32_t uber_grind_phase;
  int32_t uber_grind;
  uint8_t rail[256];
  uint8_t handplant[256];
  uint8_t handplant_trick[128];
  uint32_t recovery_phase;
  float reset_fade;
  uint32_t reset_cause;
  float spin_phase;
  float snow_soft_depth;
  float snow_hard_depth;
  uint8_t takeoff_pending;
  float trick_aim_angle;
  float trick_aim_timer;
  uint8_t press_enabled;
  uint8_t trick_hold;
  int32_t held_trick;
  uint8_t landing_hold;
  int32_t air_spin_state;
  int32_t trick_state;
  float air_spin_goal[2];
  float air_spin_angle;
  float air_flip_angle;
  float air_spin_angles[2];
  float air_spin_offsets[2];  // the first is air_spin
  float air_further[8];
  float rotation_command;
};

// 11: open flags and the control error.
struct RiderOpenFlags {
  int32_t visual_open;
  int32_t usable;
  int32_t input_error;
};

// 12: rider operation state.
struct RiderOperation {
  int32_t placement_error;
  int32_t placement_error2;
  uint8_t placement_busy;
  // The course placement the rider stands at (-1 none) and whether it was placed there;
  // the course placement sets both.
  int32_t course_place;
  uint8_t course_placed;
};

// 13: AI pace and rivalry.
struct RiderPace {
  float pace[2];
  int32_t pace_mode;  // 0..2
  uint32_t rival_mark;
  int32_t rival_index;  // -1 none
};

// 14: motion values.
struct RiderMotion {
  float time_scale;
  int32_t grind_style;
  int32_t handplant_phase;
  RiderVec4 press_dir;
  int32_t grind_flag;
  RiderVec4 ground_velocity;
  RiderVec4 damped_motion;
  float shock[2];
  uint32_t finish_time;
  uint32_t finish_base;
  uint32_t path_marker_count;  // 0..12
  int32_t alert_level;
};

// 15: attachment state.
struct RiderAttachments {
  float boost_gauge_start;
  uint32_t camera_refs;
  Rider* owner_rider;
  void* owner_effects;
  Rider* binding_rider;
  void* binding_owner;
  uint8_t slots[RIDER_ATTACHMENT_SLOTS][32];
  uint8_t attachments_dirty;
};

// 16: load and graphics lifecycle.
struct RiderLifecycle {
  int32_t graphics_present;
  int32_t load_error2;
  int32_t load_error;
  int32_t load_error_from_second;
  int32_t graphics_release_started;
  int32_t graphics_release_phase;
  StepResult graphics_release_result;
  int32_t load_state;  // 0..7
  uint8_t init_byte;
  int32_t init_word;
};

// 17: attached objects.
struct RiderAttached {
  void* motion_body;
  void* position_record;
  void* trick_feedback;
  void* surface_hints[2];
  void* control;  // the control record (game/rider/control), null until it is made
};

// 18: frame vectors.
struct RiderFrameVectors {
  BoundingSphere sphere;
  RiderVec4 orientation;
  RiderVec4 axis_x;
  RiderVec4 axis_y;
  RiderVec4 axis_z;
  RiderVec4 position_row;
  RiderVec4 pose[4];
  RiderVec4 air_up;
  RiderVec4 published_position;
  RiderVec4 published_orientation;
  uint64_t published_generation;
  RiderVec4 board_position;
  RiderVec4 board_orientation;
};

// 19: ground and physics values.
struct RiderGroundValues {
  RiderVec4 ground_normal;
  RiderVec4 previous_normal;
  RiderVec4 ground_forward;
  RiderVec4 ground_side;
  RiderVec4 ground_vector;
  RiderVec4 smooth_normal;
  RiderVec4 contact_point;
  RiderVec4 velocity;
  float speed_ratio;
  float slope_angle;
  float ground_height;
  float along_force;
  int32_t words[2];  // -1, -1 at creation
  float sink_ratio;
  float impact_speed;
  float last_brake;
  float last_steer;
  float max_speed;
  RiderApproach approach[RIDER_APPROACH_CHANNELS];
  uint8_t sound_cue;
  float push_factor;
  float push_enable;
  float second_timer;
  float boost_time_left;
  float punch_charge;
  int32_t trick_meter_level;
  float boost_gauge;
  float speed_cap;
  float heading_pull;
  float speed_approach;
  float layer_blend;
  float chatter;
  float skid_angle;
  int32_t boost_mode;
  uint8_t free_flight;
  int32_t ground_state;
  int32_t surface_index;
  uint8_t board_detached;
  uint8_t stance;
  uint8_t travel_stance;
  uint8_t anim_flag;
  uint8_t full_physics;
  uint8_t computer_group1;
  uint8_t contact_marks[2];
  uint8_t rail_on_rider;
  uint8_t scope_driven;
  uint8_t scope_second;
  uint8_t bone_origin;
  uint8_t grounded;
  int32_t effect_variant;
  uint16_t surface_flags;
  int32_t surface_word;
  uint8_t disqualified;
  uint8_t disqualified_companion;
  int32_t relation;
  int32_t last_checkpoint;
  int32_t rank;
  int32_t start_mask_a;
  int32_t start_mask_b;
  int32_t start_mask_c;
  float contact_timer;
  int32_t start_delay;
  int32_t attribute_row;
  void* surface_object;
  // ground stage: the pump bob, the step's time in 1/100 s units, the board chatter's
  // channel and whether the wall sound may play.
  float bob_value;
  float bob_output;
  float step_units;
  float chatter_target;
  float chatter_rate;
  float chatter_step;
  float chatter_gain;
  float chatter_blend;
  uint32_t wall_sound;
  // air stage: the collision sphere mask the wall step uses (-1 all spheres) and the rail
  // balance the grind steers by.
  int32_t air_sphere_mask;
  float rail_balance;
  // Course tracking and the closing stages: the checkpoint value a passed key copies, the
  // racing and checkpoint-sound bytes, the ground probe's surface id (-1 none), the
  // character (0..18) and the bone the board wake follows.
  int32_t checkpoint_source;
  uint8_t racing;
  uint8_t checkpoint_sound;
  int32_t surface_id;
  int32_t character_index;
  int32_t wake_bone;
  // grind stage: the rail's contact point, the velocity of what carries it, the support
  // normal the wall pass reads, the contact's surface word, the grab the grind started
  // with (0: the board itself on the rail) and the push strength the control handlers set.
  RiderVec4 rail_point;
  RiderVec4 rail_velocity;
  RiderVec4 rail_up;
  int32_t rail_surface;
  int32_t grind_grab;
  float rail_push;
  // The spin index that follows the rail spin (-1 none) and the layer-0 weight ramp of a
  // two-input board press.
  int32_t rail_spin_index;
  float press_weight;
};

// 20: selection and frame flags.
struct RiderSelection {
  void* port_binding;
  int32_t selection;     // 0..5, -1 until the race flow sets it
  int32_t player_index;  // local player 0..1, 0 replay, -1 computer
  int32_t second_selection;  // -1 none
  int32_t index_flag;        // the rider's index in the session while the session asks for it, else 0
  float standing_weight;     // set by the finish from the first human rider's rank
  int32_t grab_kind;
  uint32_t contact_ids[RIDER_CONTACT_IDS];  // ended by -1
  uint8_t frame_busy;
  uint8_t reset_pending;
};

// 21: input or driving state, laid out by kind.
struct RiderInputLayout {
  void* input_pool;
  void* input_stream;
  uint8_t packet_queue[128];
  void* replay_track;
  // The human controller's own words: the short and the long rumble components and the
  // replay manager's stream slot pair the input stream came from (null: none).
  float rumble_strength;
  float rumble_sustain;
  void* stream_slots;
};

struct RiderComputerLayout {
  float path_speed;
  float ai_speed_min;
  float ai_speed_max;
  int16_t ai_line;
  uint8_t flags[2];
  int32_t line_state;
  uint8_t ai_flags[16];
  RiderVec4 path_vectors[2];
  int32_t path_index;
  const void* path_table;
  uint8_t decision[128];
  int32_t setup_done;
};

struct RiderDriving {
  union {
    RiderInputLayout input;        // kinds 0 and 2
    RiderComputerLayout computer;  // kind 1
  };
};

// 22: kind, creation parameters and embedded records.
// The room of the records game audio keeps in the rider: the voice reference and the sound request.
enum : uint32_t { RIDER_VOICE_REF_BYTES = 72, RIDER_SOUND_REQUEST_BYTES = 112 };
struct RiderEmbedded {
  int32_t kind;
  RiderCreateParams params;
  alignas(16) uint8_t scope[1024];  // the RiderScope (game/rider/scope)
  alignas(8) uint8_t voice_ref[RIDER_VOICE_REF_BYTES];
  alignas(8) uint8_t sound_request[RIDER_SOUND_REQUEST_BYTES];
  uint8_t sound_release[32];
  void* scope_binding[2][8];
};

// 23: load context.
struct RiderLoadContext {
  RiderStepContext step_context;
  FileService* file_service;
  int32_t load_context_set;
  int32_t scope_bound;
  void* input_map_set;
};

// 24: lifecycle flags and errors.
// 25: the points the rider earned by kind and the collected items by course difficulty.
enum : uint32_t { RIDER_SCORE_KINDS = 8, RIDER_DIFFICULTIES = 3 };
struct RiderScore {
  uint32_t points[RIDER_SCORE_KINDS];
  uint32_t collected[RIDER_DIFFICULTIES];
};

struct RiderLife {
  int32_t holds_gameplay;
  int32_t holds_world;
  int32_t holds_replay_manager;
  int32_t holds_sound_requests;
  int32_t voice_ref_open;
  int32_t sound_registered;
  int32_t active;
  int32_t teardown_phase;  // 0..8
  int32_t closing;
  int32_t guard_logged;
  int32_t speech_stop_started;
  uint32_t speech_slot_cursor;  // 0..64
  int32_t resetting;
  int32_t teardown_started;
  StepResult teardown_result;
  int32_t shutdown_error;
  int32_t error2;
  int32_t error;
  int32_t ai_setup_error;
};

struct Rider {
  RiderLinks links;             // 1
  RiderPositionBlock position;  // 2
  RiderContactBlock contacts;   // 3
  RiderPathState path;          // 4
  RiderDrawBinding draw;        // 5
  RiderModelLoader loader;      // 6
  SkeletonBinding skeleton;     // 7
  RiderNearby nearby;           // 8
  RiderVisuals visuals;         // 9
  RiderModeState mode;          // 10
  RiderOpenFlags open;          // 11
  RiderOperation operation;     // 12
  RiderPace pace;               // 13
  RiderMotion motion;           // 14
  RiderAttachments attach;      // 15
  RiderLifecycle lifecycle;     // 16
  RiderAttached attached;       // 17
  RiderFrameVectors frame;      // 18
  RiderGroundValues ground;     // 19
  RiderSelection select;        // 20
  RiderDriving driving;         // 21
  RiderEmbedded embedded;       // 22
  RiderLoadContext load;        // 23
  RiderLife life;               // 24
  RiderScore score;             // 25
  // Set by the physics set-up that makes the rider serializable, cleared at teardown.
  uint32_t physics_setup;
  uint32_t physics_ready;
  // Present in mode 1 only; the crowd's anticipation reads it.
  RiderAirRecord* air;
};

// 0 when rider->links.self is the rider; 22 for null or a foreign record.
int rider_check_self(const Rider* rider);
// rider_check_self, then `inactive` (105, or 16 where a caller says so) unless the rider is
// active, not tearing down and not closing.
int rider_check_active(const Rider* rider, int inactive);

// The creation values of group 19: everything zero but speed_cap 4000.0, heading_pull
// 0.18, speed_approach 0.015, boost_mode 1, free_flight 1, the start masks 1, 31 and 3 and
// the two words before sink_ratio -1, and surface_id -1.
void rider_ground_values_init(RiderGroundValues* values);

// A zeroed record as creation leaves it: self, the group-1 links to its embedded records,
// the kind, the parameters, the group-19 values and no last contact (-1). 22 for null or a
// kind above 2.
int rider_record_init(Rider* rider, int32_t kind, const RiderCreateParams* params);
