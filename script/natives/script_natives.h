// The frame every script native shares: parameter records of keyed words, world handles
// and their resolution, the target check that keeps natives off objects the instance or a
// rider is using, the attachment slot of an actor, the trace switch, the nearby-player
// test, and the dense table of natives 0..110 the interpreter calls. What the natives
// reach of the game beyond the VM goes through ScriptNativeNeighbourOps, whose unbuilt
// entries answer 129. Engine thread only; nothing is locked.
#pragma once

#include <stdint.h>

#include "host/common/log.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_interp.h"
#include "script/vm/script_value.h"

struct Actor;
struct WorldObject;

enum : uint32_t {
  SCRIPT_NATIVE_KEYS_MAX = 32,  // the largest parameter record, K + 1 words
  SCRIPT_NATIVE_GROUP_KIND_MEMBERS = 2,
};

// What the target check needs to know of an actor beyond its header.
struct ScriptActorFacts {
  uint32_t has_owner;
  uint32_t group_kind;  // 0 when the actor has no object group
  WorldObject* const* members;
  uint32_t member_count;
};

// The state of a controlled actor's attachment payload.
struct ScriptAttachmentState {
  void* slot;       // where the actor keeps its attachment set; null when no payload
  uint32_t busy;
  int32_t error;    // latched
  uint32_t pending;
};

// The game module's event bytes the mode tests read.
struct ScriptModuleEventBytes {
  uint32_t course;
  uint8_t category;
  uint8_t flow;  // non-zero while the normal course flow is replaced
  uint8_t event;
};

// A field of a packed trick id: word, first bit, width.
struct ScriptTrickField {
  uint8_t word;
  uint8_t bit;
  uint8_t width;
};
enum : uint32_t { SCRIPT_TRICK_FIELDS = 16 };
extern const ScriptTrickField kScriptTrickFields[SCRIPT_TRICK_FIELDS];
// 0 for a field past the table.
uint32_t script_trick_field_get(const uint32_t packed[2], uint32_t field);
// The course row native 68 asks for: rows 0..4 stay, 6..22 move down one, any other is 22.
uint32_t script_native_course_row(uint32_t row);

// What the rider-state natives read of the instance player's rider.
struct ScriptRiderState {
  uint32_t has_controller;  // with a controller table and its computer test
  uint32_t computer;        // the computer test says yes
  uint32_t mode;
  uint32_t submode;
  uint32_t board_state;
  uint32_t air_phase;
  uint32_t status;
  uint32_t float_bits;
  uint32_t mode4_value;
  uint32_t has_trick_record;
  uint32_t trick_words[36];
  int32_t step_context_error;  // of the race session's step context
  uint32_t has_animation;      // the animation player and bank
  uint32_t layer_kind[3];      // the kind code of the animation on layers 0..2
  uint32_t layer_clip_flags[3];
};

struct ScriptNativeNeighbourOps {
  void* context;
  // The gameplay object table's tag and entry count; an entry's object and in-use word.
  int (*gameplay_table)(void* context, void* gameplay_objects, uint32_t* tag, uint32_t* count);
  int (*gameplay_entry)(void* context, void* gameplay_objects, uint32_t slot, WorldObject** object,
                        uint32_t* in_use);
  int (*actor_facts)(void* context, const Actor* actor, ScriptActorFacts* out);
  // *in_use 1 when the object is the world object of the contact being delivered to the
  // instance, or a rider of the race holds it in its contact lists or nearby-actor cache.
  int (*object_in_use)(void* context, ScriptInstance* instance, const WorldObject* object, int* in_use);
  int (*attachment_state)(void* context, const Actor* actor, ScriptAttachmentState* out);
  // The script host's active player slot word.
  int (*script_player_get)(void* context, void* game_module, uint32_t* player);
  // The positions of the riders the nearby test covers: 120 when the race is missing or
  // not ready, a listed rider is missing or belongs elsewhere, or a count exceeds its
  // bound.
  int (*race_rider_positions)(void* context, void* game_module, float positions[][4], uint32_t capacity,
                              uint32_t* count);
  int (*module_event_bytes)(void* context, void* game_module, ScriptModuleEventBytes* out);
  // The option word of the game data holder.
  int (*game_options)(void* context, void* game_module, uint32_t* options);
  // 120 when the player's rider is not found.
  int (*player_rider_human)(void* context, void* game_module, uint32_t player, int* human);
  // Course streaming and the gameplay's transitions (120 without streaming or gameplay).
  int (*course_sections_load)(void* context, void* game_module, uint32_t row, uint32_t side, int32_t kind);
  int (*course_sections_refresh)(void* context, void* game_module);
  int (*transition_request)(void* context, void* game_module, uint32_t state, uint32_t argument);
  // Begins the sound transition when the game sound system is reachable (0 when not).
  int (*sound_transition_begin)(void* context, void* game_module);
  // The rider of a player: 34 outside 0..5 or the race's rider count, 22 for a rider of
  // another race, 120 without a race.
  int (*rider_state)(void* context, void* game_module, uint32_t player, ScriptRiderState* out);
  // The race outcome: the finish request of the gameplay with a kind, and the readiness of
  // a game-data section (its error).
  int (*finish_request)(void* context, void* game_module, int32_t kind);
  int (*game_data_section)(void* context, void* game_module, uint32_t section);
  // The collected entry of the current game for a set (profile player kind, rider and
  // course = set id + course offset): 120 for profile indices out of range, 34 above
  // course 22.
  int (*collected_entry)(void* context, void* game_module, uint32_t set_id, uint8_t* count, uint32_t bits[2]);
  // Sets collected bit `index` of the set: 16 while the service is busy, 34 for profile
  // indices out of range.
  int (*collectible_set)(void* context, void* game_module, uint32_t set_id, uint32_t index);
  // The world handle of an object (120 when it has none).
  int (*object_handle)(void* context, const WorldObject* object, uint32_t* handle);
  // Rider event cue of the player's rider sound system.
  int (*rider_event_cue)(void* context, void* game_module, uint32_t player, uint32_t cue, uint32_t flag);
  // The difficulty of the current course (34 for a course above 22 or a difficulty above 2).
  int (*course_difficulty)(void* context, void* game_module, uint32_t* difficulty);
  int (*rider_score_add)(void* context, void* game_module, uint32_t player, uint32_t kind, uint32_t points);
  int (*rider_collectible_award)(void* context, void* game_module, uint32_t player, uint32_t difficulty);
  // Retires the object's actor and gives it a class-6 generic actor.
  int (*object_make_passive)(void* context, void* actor_registry, WorldObject* object);
  // Hands the module's pending message-contact request to the game data (*request: the
  // module's request word).
  int (*message_contact)(void* context, void* game_module, int32_t* request);
  // The current character slot of the game state and that slot's flag byte.
  int (*character_slot)(void* context, void* game_module, uint32_t* slot, uint8_t* flags);
};

const ScriptNativeNeighbourOps* script_native_neighbours_unbuilt(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const ScriptNativeNeighbourOps* script_native_neighbours_install(const ScriptNativeNeighbourOps* ops);
const ScriptNativeNeighbourOps* script_native_neighbours(void);
// The entries the game data answers through the game module's services: section
// readiness (120 when absent), the option word, the current collected entry, collecting
// and the message-contact request (120 without a game data service).
void script_natives_game_data_fill(ScriptNativeNeighbourOps* ops);

// The natives' table for the interpreter (ids without a native yet are empty: 129).
const ScriptNativeTable* script_natives_table(void);
// The task, collectible, record, mode-test and course-control natives.
void script_natives_tasks_fill(ScriptNativeTable* table);
// The rider-state and race-outcome natives.
void script_natives_race_fill(ScriptNativeTable* table);
// The code test of natives 50 and 79 on a rider's state.
int script_native_rider_code(const ScriptRiderState* rider, uint32_t code, int32_t* out);

// Fills words[0..max_key] from the arguments (the caller put the defaults there first):
// 22 for null words or arguments with a count, 34 for a key above max_key (no word is
// written then). Bit k of float_keys marks key k as a float key.
int script_native_params(const ScriptNativeArg* args, uint32_t count, uint32_t* words, uint32_t max_key,
                         uint64_t float_keys);
inline float script_native_word_float(uint32_t word) {
  float f;
  memcpy(&f, &word, sizeof f);
  return f;
}

// World handles.
WorldObject* script_world_object_get(void* world, uint32_t handle);
WorldObject* script_native_object_resolve(const ScriptOwnerBinding* binding, uint32_t handle);
int script_native_target_check(ScriptInstance* instance, WorldObject** slot, uint32_t klass);
// 0 with *out null when the handle names nothing.
int script_native_target_get(ScriptInstance* instance, uint32_t handle, uint32_t klass, WorldObject** out);
int script_native_attachment_slot_get(const Actor* actor, void** out);

// Results.
void script_native_result_int(ScriptValue* result, int32_t value);
void script_native_result_float(ScriptValue* result, float value);
void script_native_result_id(ScriptValue* result, uint32_t value);

int script_native_trace_enabled(void);
void script_native_trace(const char* format, ...) ZARN_PRINTF_FORMAT(1, 2);

int script_native_player_near(const ScriptOwnerBinding* binding, const float position[4], int* out);
