// The animation player: six layers of playing clip nodes that fade in and out, fire their
// clips' events on time and hand finished clips to their follow-ups, evaluated into the
// model's pose through the blend solver. Random picks and timings belong to the replayed
// simulation: every step is strict single precision in a fixed order.
#pragma once

#include <stdint.h>

#include "game/loop/game_random.h"
#include "game/rider/anim/anim_blend.h"
#include "game/rider/anim/anim_directory.h"
#include "game/rider/anim/anim_set.h"

struct ModelInstance;

enum : uint32_t {
  ANIM_LAYERS = 6,
  ANIM_ID_NONE = 438,
  ANIM_ID_MAX = 436,
  ANIM_CLIP_NONE = 519,
  ANIM_CLIP_MAX = 517,
  ANIM_END_MARKER = 63,
  ANIM_MAX_FINISHED = 32,
  ANIM_SCENE_MAX_FINISHED = 64,
};

struct AnimMarker {
  uint8_t end;  // the end marker (index 63)
  int32_t index;
  float time;  // seconds
};

struct AnimInstance {
  uint32_t location;
  float time;
  float rate;
  float duration;
  float weight;
  int32_t looping;
  uint8_t active;
};

struct AnimRig {
  float offset[4];
  float orientation[4];
};

struct AnimNode {
  AnimNode* next;
  AnimMarker* markers;
  uint32_t marker_count;
  AnimInstance instances[3];  // 0 the main clip, 1 and 2 its blend partners
  float root_offset[4];
  float root_orientation[4];
  float weight;
  float fade_in;
  float fade_out;
  float target;
  float blend_left;
  float speed;
  uint8_t remove_when_faded;
  uint64_t fired;  // bit 63: the end marker was passed
  uint64_t fired_frame;
  uint8_t wrapped;
  uint32_t id;
  uint8_t just_started;
  int32_t priority;
  uint64_t mask;
  uint8_t mirror;
};

struct AnimLayer {
  AnimNode* head;  // newest first
  int32_t count;
};

// The model a player poses: its animation view, and the instance that holds the float
// flags, the latched error and the published poses. The snapshot buffers are kept between
// evaluations.
struct AnimModel {
  ModelAnimView* view;
  ModelInstance* instance;
  uint8_t busy;
  float (*saved_translations)[4];
  float (*saved_rotations)[4];
  float* saved_floats;
  uint8_t* saved_flags;
  uint32_t saved_nodes;
  uint32_t saved_rotation_nodes;
  uint32_t saved_float_count;
  uint32_t saved_flag_count;
};
void anim_model_release(AnimModel* model);  // the snapshot buffers

struct AnimPlayer {
  AnimLayer layers[ANIM_LAYERS];
  AnimModel* model;
  AnimBankSlots* slots;  // of the last start
  int32_t current[ANIM_LAYERS];
  AnimRig rig;
  float speed;
  uint64_t mask;
  uint8_t mirror;
};

// False when the slot is taken, an argument is missing or memory runs out.
bool anim_player_create(AnimPlayer** slot, AnimModel* model, const AnimRig* rig);
void anim_player_destroy(AnimPlayer** slot);
void anim_player_reset(AnimPlayer* player, const AnimRig* rig);
int anim_player_layer_clear(AnimPlayer* player, uint32_t layer, float blend_time);

// 1 with *id_out the animation playing, or 0. Clip 519 plays nothing and reports 438.
int anim_player_start(AnimDirectory* directory, AnimPlayer* player, uint32_t id, uint32_t clip, int takeover,
                      float blend_time, const AnimRig* rig, uint32_t* id_out);
int anim_player_start_locked(AnimDirectory* directory, AnimPlayer* player, uint32_t id, uint32_t clip,
                             int takeover, float blend_time, const AnimRig* rig, uint32_t* id_out);
// The queueing step of a start (the caller holds the lock): 0; 1 bad arguments or an
// unresolved clip; 2 out of memory; 3 a taken-over node missing from its list.
int anim_player_queue(AnimDirectory* directory, AnimPlayer* player, uint32_t id, uint32_t clip, int takeover,
                      float blend_time, const AnimRig* rig);

// What one queued node is made of: the clip, its layer and priority, the record values
// that shape it, and the time its main clip starts at.
struct AnimQueue {
  AnimBankSlots* slots;
  uint32_t id;
  uint32_t location;
  uint32_t layer;
  int32_t blend_mode;
  int32_t end_action;
  float blend_time;  // 0 frees the layer's other nodes at once
  float start;       // 0: alone in its layer, the node starts at full weight
  float fade_out;
  int32_t priority;
  int takeover;  // 1: never take over an older node
  float time;
  const AnimRig* rig;
};
int anim_player_queue_node(AnimPlayer* player, const AnimQueue* queue);

int anim_layer_kind_get(const AnimDirectory* directory, const AnimPlayer* player, uint32_t layer, int32_t* kind);
int anim_player_has_polled_kind(const AnimDirectory* directory, const AnimPlayer* player);

// One instance's advance by dt seconds, firing the node's markers for instance 0.
void anim_instance_advance(AnimNode* node, uint32_t k, float dt);
// 1 when the node faded out and is to be removed.
int anim_node_fade(AnimNode* node, float dt);
// Unlinks and frees a node of the layer: 1, or 0 when it is not in the list.
int anim_layer_remove(AnimLayer* layer, AnimNode* node);
int anim_layer_holds(const AnimLayer* layer, const AnimNode* node);

// The frontend character's update: 1, or 0 on any failure.
int anim_player_update_scene(AnimPlayer* player, AnimDirectory* directory, const AnimSet* set,
                             GameRandom* random, uint32_t flags, const AnimRig* rig, float ticks);

// 0 success; 1 failure (the model's error latched); 2 a mirrored request over floats
// without a remap table. A failure leaves the model's buffers as they were.
int anim_player_evaluate(AnimPlayer* player, int restricted);
int anim_player_evaluate_default(AnimPlayer* player);
int anim_player_status(const AnimPlayer* player, int status, int code, int code_for_2);

// ---- The rider's update ----

// What the rider's sound side takes from the animation: the request status of the scope
// sound and the cues of newly fired clip events. The stand-ins answer 129.
struct AnimSoundOps {
  int32_t (*request_status)(void* sound);
  // The words of the events the track newly fired, with the track and the banks it plays
  // from, so that the sound side can clear the crossed bits of the words it takes.
  int32_t (*cues_from_events)(void* sound, AnimBankSlots* banks, AnimNode* track, const int16_t* codes,
                              uint32_t count);
};
const AnimSoundOps* anim_sound_ops_unbuilt(void);

// The rider values the update reads: the twelve drive values A to L that rider motion
// writes every step, the stance, the variant value, the scope sound flags and state.
struct AnimRiderDrive {
  float drive[12];
  uint8_t stance;
  int32_t variant;
  uint8_t scope_sound[2];
  void* sound;
  const AnimSoundOps* sound_ops;  // null: the stand-ins
};

int anim_player_update(AnimPlayer* player, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                       uint32_t flags, int restricted, float ticks, float step, int use_step, const AnimRig* rig,
                       const AnimRiderDrive* rider);
int anim_player_play(AnimPlayer* player, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                     uint32_t flags, int restricted, float ticks, const AnimRig* rig, const AnimRiderDrive* rider);
int anim_player_update_step(AnimPlayer* player, AnimDirectory* directory, const AnimSet* set, GameRandom* random,
                            uint32_t flags, int restricted, float step, const AnimRig* rig,
                            const AnimRiderDrive* rider);
// Prints how many overflow lines were held back since the last report, then starts over.
void anim_player_overflow_report(void);
