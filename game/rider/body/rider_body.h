// The rider's body: its orientation quaternion with the world matrix rebuilt from it, the
// turns, the half turn when riding backwards, the stance flip that mirrors the rider and
// its animation root, the rate-limited control block, the position tracker entry, the
// trick feedback link and the human flag, and the float steps the rider code shares.
//
// The body is a record of its own: the rider operations above this folder keep one per
// rider beside the Rider and hand both in. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/record/rider_record.h"
#include "game/rider/record/rider_utils.h"

enum : uint32_t {
  RIDER_CONTROL_TRIPLES = 19,
  RIDER_CONTROL_WORDS = 57,
  RIDER_HEAD_TRIPLES = 7,
};

// Constant vectors the body operations use; rider_body_constants_default fills the values
// the engine writes at start-up.
struct RiderBodyConstants {
  float zero_vector[4];   // 0, 0, 0, 0
  float origin_point[4];  // 0, 0, 0, 1; also the identity rotation
  float turn_axis_a[4];   // 1, 0, 0, 0
  float turn_axis_b[4];   // 0, 1, 0, 0
  float up_axis[4];       // 0, 0, 1, 0
  float rsqrt_three[4];   // 3 in every lane
  float rsqrt_half[4];    // 0.5 in every lane
  float jump_rate;        // 7.00038481
};
void rider_body_constants_default(RiderBodyConstants* out);

struct ModelInstance;

// The animation player's root as the body sees it; present is 0 while the rider has no
// player or layer table.
struct RiderAnimRoot {
  float root_position[4];
  float root_rotation[4];
  const ModelInstance* model;  // the model the player poses
  const uint8_t* model_busy;   // that model's busy flag, null when it has none
  uint8_t mirrored;
  uint8_t present;
};

struct RiderBody;
struct ModelPose;

// What the body reaches above it. The unbuilt entries answer 129.
struct RiderBodyOps {
  void* context;
  // Compose the root transform of every queued clip node of the six layers, in order,
  // with {origin, rotation}.
  int (*anim_queue_compose)(void* context, RiderBody* body, const float origin[4], const float rotation[4]);
  // Place the rider's collision spheres on their bones of the posed model.
  int (*spheres_pose)(void* context, RiderBody* body, ModelInstance* model);
  // The effects' particle emitter sets: create from definitions, free, release one
  // emitter slot, spawn an emitter of a definition (its slot out).
  int (*particle_set_create)(void* context, const void* definitions, void** out_set);
  int (*particle_set_free)(void* context, void* set);
  int (*particle_slot_release)(void* context, void* set, int32_t slot);
  int (*particle_spawn)(void* context, void* set, int32_t definition, const float arguments[4], int32_t* out_slot);
  // The animation player: reset to the root record; start a clip of the bank's sets (33
  // for an id out of range); evaluate into the model (flag RIDER_ANIM_EVAL_DEFAULT for the
  // default evaluation) with a failure mapped through the player's status with code and
  // code_for_2; play on with the flag, the speed and the root record.
  int (*anim_reset)(void* context, RiderBody* body, const void* root_record);
  int (*anim_play_clip)(void* context, RiderBody* body, void* bank, const void* sets, void* random, int32_t clip,
                        const void* root_record);
  int (*anim_evaluate)(void* context, RiderBody* body, int32_t flag, int code, int code_for_2);
  int (*anim_play)(void* context, RiderBody* body, int32_t flag, float speed, const void* root_record);
  // Drops the model's published pose snapshots and bumps its generation (132 at its limit).
  int (*model_pose_reset)(void* context, RiderBody* body, ModelInstance* model);
  // The rider's bounds from its position and matrix rows; the nearby cache rebuilt over
  // the rider's sphere box; the rider lit from that cache at a bone into its light record.
  int (*bounds_update)(void* context, RiderBody* body);
  int (*nearby_refresh)(void* context, RiderBody* body);
  int (*nearby_light)(void* context, RiderBody* body, const ModelPose* bone);
  // The rider controller's reset; with check set only whether the rider has a controller
  // with a reset (0, else 22), calling nothing.
  int (*controller_reset)(void* context, RiderBody* body, int check);
};
enum : int32_t { RIDER_ANIM_EVAL_DEFAULT = -1 };
const RiderBodyOps* rider_body_ops_unbuilt(void);
// Null restores the unbuilt table; returns the table replaced.
const RiderBodyOps* rider_body_ops_install(const RiderBodyOps* ops);
const RiderBodyOps* rider_body_ops(void);

// Jump values of the current jump.
struct RiderJump {
  float spin_step;
  float spin_total;
  float flip_step;
  float flip_total;
  float rotation_mix;
};

struct alignas(16) RiderBody {
  float position[4];     // w 1
  float orientation[4];  // x, y, z, w
  float world_matrix[16];  // rows: 0 side, 1 forward, 2 up, 3 the position
  float model_matrix[16];
  float forward_axis[4];
  float side_axis[4];
  float velocity[4];
  float ground_normal[4];
  float landing_normal[4];
  float previous_position[4];
  // 19 triples {value, step, target}: 0 turn, 2 and 8 body shifts, 3 brake, 4 crouch, 5
  // second steering, 12 press angle (words 36..38), 9 and 11 the two gains (words 27 and 29).
  RiderApproach control_block[RIDER_CONTROL_TRIPLES];
  int32_t object_contact_kind;
  uint8_t stance_flipped;
  uint8_t stance_default;
  uint8_t human;
  uint8_t board_anchor_set;
  RiderAnimRoot anim;
  PositionRecord* tracker_entry;
  Rider* rider;  // the rider whose block holds this body; set where the two are joined
  void* sphere_binding;  // the rider's collision spheres on its bones, null while unbound
  // Pose.
  int32_t root_bone;
  int32_t link_bone;
  int32_t pivot_bone;
  int32_t limb_bones[6];
  Transform limb_targets[2];
  Transform board_anchor;
  float limb_weight;
  float lean_weight;
  float lean_lift;
  float body_offset;
  RiderJump jump;
  int32_t mode;  // the rider's mode and submode as its control sets them
  int32_t submode;
  int32_t placement_word;
  int32_t surface_index;
  float speed_words[2];
  float control_word;
  float press_side;
  float spin_rate;
  float flip_rate;
  // The pose step and the start gate.
  int32_t pose_error;   // sticky: the pose step returns it first
  uint8_t pose_frozen;  // publish without evaluating
  uint8_t pose_busy;
  uint8_t anim_eval_flag;
  int32_t gate_state;  // 2 picks the second start clip
  int32_t gate_words[4];
  int32_t selection;            // the rider's selection slot
  SurfaceHint** surface_hints;  // the rider's pair of hints; null until they are set up
};
static_assert(sizeof(RiderApproach) * RIDER_CONTROL_TRIPLES == RIDER_CONTROL_WORDS * sizeof(float),
              "control block words");

// The control values the pose and the turn around read.
static inline float rider_body_turn_value(const RiderBody* b) { return b->control_block[0].value; }
static inline float rider_body_brake_value(const RiderBody* b) { return b->control_block[3].value; }

// ---- the quaternion ---------------------------------------------------------------------------------

// Renormalise the orientation by one refined reciprocal root step (the estimate is the
// software one of host/float, the same bits everywhere) and rebuild the world matrix.
int rider_update_transform(RiderBody* body, const float three[4], const float half[4]);
// {axis sin(angle / 2), cos(angle / 2)}; 33 when the sine and cosine fail (out kept).
int rider_quat_from_axis_angle(float out[4], const float axis[4], float angle);
// orientation = q(axis, angle) x orientation, renormalised and rebuilt.
int rider_turn_about(RiderBody* body, const RiderBodyConstants* k, const float axis[4], float angle);
// The half turn about the up row when riding backwards at 4 km/h or more with no brake;
// *turned 1 when it happened.
int rider_turn_around(RiderBody* body, const RiderBodyConstants* k, int* turned);
int rider_rig_mirror(RiderBody* body, const RiderBodyConstants* k);
int rider_stance_flip(RiderBody* body, const RiderBodyConstants* k);

// ---- the control block ------------------------------------------------------------------------------

void rider_control_block_mirror(RiderApproach block[RIDER_CONTROL_TRIPLES]);
void rider_control_block_reset(RiderApproach block[RIDER_CONTROL_TRIPLES]);
void rider_control_head_clear(RiderApproach block[RIDER_CONTROL_TRIPLES]);

// ---- links ------------------------------------------------------------------------------------------

// An entry of the rider's own in the course tracker: 22 when held or an argument is
// missing, 28 with six entries, 12 without memory, 16 while the tracker is busy.
int rider_position_tracker_attach(RiderBody* body, TrackerBlock* tracker);
void rider_position_publish(RiderBody* body);
int rider_position_tracker_detach(RiderBody* body, TrackerBlock* tracker);

int rider_trick_feedback_open(Rider* rider);
int rider_trick_feedback_reset(Rider* rider);
void rider_trick_feedback_close(Rider* rider);

struct CoursePathSet;
struct RiderTuning;

// Starts the rider's course path state (group 4 of the Rider) on the route and line of the
// kind-1 record of its selection slot (else the first record), at its position, looking
// ai_look_ahead ahead on the line. 22 on a null argument or a foreign rider, 129 with
// the flag set, 120 without a usable record (the path state is then kept as it was).
int rider_path_tracker_start(Rider* rider, const CoursePathSet* paths, const RiderTuning* tuning, uint8_t flag);

enum : uint32_t { RIDER_PARTICLE_SLOTS = 15 };

struct RiderParticleSlot {
  int32_t emitter;  // -1 free
  int32_t tag;
  int32_t definition;
};

struct RiderParticleSlots {
  void* owner;
  void* set;
  RiderParticleSlot slots[RIDER_PARTICLE_SLOTS];
  uint8_t ready;
};

// 16 when the record has an owner or a set already.
int rider_particle_slots_open(RiderParticleSlots* slots, void* owner, const void* definitions);
// 5 when the set cannot be freed.
int rider_particle_slots_close(RiderParticleSlots* slots);
int rider_particle_slots_init(RiderParticleSlots* slots, void* owner, void* set);
// Every used slot released; 5 on a bad id or a failed release (the rest stay).
int rider_particle_slots_release(RiderParticleSlots* slots);
// The first free slot takes the emitter; *out its index, 0 when all 15 are in use.
int rider_particle_spawn(RiderParticleSlots* slots, int32_t definition, int32_t tag, const float arguments[4],
                         int32_t* out);

uint8_t rider_is_human(const RiderBody* body);
void rider_set_human(RiderBody* body);

// ---- shared float steps -----------------------------------------------------------------------------

// value moved toward target by step, landing on the target when within a step.
float float_approach(float value, float target, float step);
void float_approach_all(RiderApproach triples[RIDER_CONTROL_TRIPLES]);
// Four (x, y) points with ascending x, linear between them, flat outside; the result at
// register precision (callers round when they store).
double curve4_eval(const float points[8], float x);
