// The natives that build and steer the course world: actor constructors and retirement,
// emitters, controllers, attachments and actor properties; object and rider queries,
// rider placement, object sounds, camera shakes, race contact messages, scene objects,
// effect groups and the watch list. What they reach of the actors, world, riders, scene
// and sound goes through ScriptWorldNativeOps, whose unbuilt entries answer 129.
// Engine thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "script/natives/script_natives.h"

struct ActorScriptContext;
struct PropModel;

enum : uint32_t {
  SCRIPT_EMITTER_WORDS = 54,  // an emitter description, keys 0..53
  SCRIPT_EMITTER_LIFETIME_MEAN = 5,
  SCRIPT_EMITTER_LIFETIME_RANGE = 7,
  SCRIPT_TOUCHED_MAX = 64,
  SCRIPT_WINDOW_SEGMENTS = 17,
  SCRIPT_RIDER_SLOTS = 6,
};

// The attachment set a controlled actor owns through its payload slot, made zeroed on
// first use. A new UV scroll, texture animation or impulse replaces the one in its word.
struct ScriptAttachmentSet {
  void* reserved;
  void* uv_scroll;
  void* texture;
  void* impulse;
  void* nodes;  // head of the timed and particle node list
  void* pad;
};
static_assert(sizeof(ScriptAttachmentSet) == 48, "the set is a 48-byte record");

// Which word of the set an attachment goes to.
enum : uint32_t {
  SCRIPT_ATTACH_UV_SCROLL = 1,
  SCRIPT_ATTACH_TEXTURE = 2,
  SCRIPT_ATTACH_IMPULSE = 3,
};

// The record forms of the controller entry points.
enum : uint32_t {
  SCRIPT_CONTROLLER_PATH = 0,
  SCRIPT_CONTROLLER_LINK = 1,
  SCRIPT_CONTROLLER_FORM_A = 2,
  SCRIPT_CONTROLLER_FORM_B = 3,
  SCRIPT_CONTROLLER_FORM_C = 4,
};

// Contact message list operations of natives 101..104.
enum : uint32_t {
  SCRIPT_CONTACT_ADD = 0,
  SCRIPT_CONTACT_REMOVE = 1,
  SCRIPT_CONTACT_COUNT_ADD = 2,
  SCRIPT_CONTACT_COUNT_DROP = 3,
};

// What the queries read of an actor's kind payload.
struct ScriptActorPayload {
  uint32_t has_payload;
  uint32_t registered;     // the actor is in its registry
  WorldObject* main;       // the actor's main object
  float clock;             // kinds 2 and 3, in steps
  float window[2];         // kinds 2 and 3
  uint32_t segment_count;  // kind 3; 0 without a segment list
  float segments[SCRIPT_WINDOW_SEGMENTS][2];
  float speed;
  float second_speed;
  uint32_t second_speed_set;
};

// What the rider natives read of a rider.
struct ScriptNativeRider {
  float position[4];
  float velocity[4];
  uint32_t touched[SCRIPT_TOUCHED_MAX];  // pairs ended by -1
  uint32_t touched_count;
  void* view;  // its camera view, null without a view index
};

struct ScriptWorldNativeOps {
  void* context;
  // Actors: retirement (16 while the bucket changes) and the class constructors, which get
  // the record words in key order.
  int (*actor_retire)(void* context, Actor* actor);
  int (*actor_create)(void* context, ScriptInstance* instance, uint32_t klass, WorldObject* object,
                      const uint32_t* words, uint32_t count);
  // The course's actor context, and the generic actors made over it.
  int (*actor_context)(void* context, ScriptInstance* instance, const ActorScriptContext** out);
  int (*generic_spawn)(void* context, ScriptInstance* instance, WorldObject* object, uint32_t klass);
  int (*plain_create)(void* context, ScriptInstance* instance, WorldObject* object, int box_collision, int force);
  // Emitters: a class-13 actor with its emitter, another emitter on an actor, an emitter
  // in an attachment set, and a particle attachment.
  int (*emitter_create)(void* context, ScriptInstance* instance, WorldObject* object, const uint32_t* description);
  int (*emitter_add)(void* context, ScriptInstance* instance, Actor* actor, const uint32_t* description);
  int (*emitter_attach)(void* context, ScriptInstance* instance, Actor* actor, ScriptAttachmentSet* set,
                        const float transform[16], const uint32_t* description);
  int (*particle_attachment_create)(void* context, ScriptInstance* instance, Actor* actor, ScriptAttachmentSet* set,
                                    const uint32_t* words, uint32_t count);
  int (*object_transform)(void* context, const WorldObject* object, int32_t part, float out[16]);
  // Controllers: the form's entry point; driver null when none drives.
  int (*controller_apply)(void* context, ScriptInstance* instance, uint32_t form, WorldObject* object, Actor* driver,
                          const uint32_t* words, uint32_t count);
  int (*controller_clear)(void* context, ScriptInstance* instance, WorldObject* object);
  int (*course_stopping)(void* context, ScriptInstance* instance, int* stopping);
  // Rows 0..3 of the render settings' orientation matrix (120 without settings).
  int (*orientation_rows)(void* context, ScriptInstance* instance, float rows[4][4]);
  // Attachments: made into *out, freed by which.
  int (*attachment_create)(void* context, ScriptInstance* instance, uint32_t which, WorldObject* object,
                           const uint32_t* words, uint32_t count, void** out);
  void (*attachment_free)(void* context, uint32_t which, void* attachment);
  int (*timed_node_add)(void* context, ScriptInstance* instance, void** list, WorldObject* object,
                        const uint32_t* words, uint32_t count);
  int (*nodes_command)(void* context, ScriptAttachmentSet* set, uint32_t command);
  // Properties: on an attachment set; by class on a kind-3 or kind-7 actor; a kind-8 or
  // kind-9 payload's latched result.
  int (*attachment_property)(void* context, ScriptAttachmentSet* set, uint32_t key, uint32_t value);
  int (*actor_property)(void* context, Actor* actor, uint32_t key, uint32_t value);
  int (*script_word_set)(void* context, Actor* actor, float value);
  int (*cooldown_set)(void* context, Actor* actor, float seconds);
  // Natives 93, 94 and 96 hand their arguments to the world whole.
  int (*world_call)(void* context, ScriptInstance* instance, uint32_t native, const ScriptNativeArg* args,
                    uint32_t count);
  // Queries.
  int (*actor_payload)(void* context, const Actor* actor, ScriptActorPayload* out);
  // The object's identity word and the world's object registered under it.
  int (*object_identity)(void* context, ScriptInstance* instance, const WorldObject* object, uint32_t* id,
                         WorldObject** registered);
  // Riders: 34 for a missing race or rider, 22 for a rider of another race.
  int (*rider_get)(void* context, ScriptInstance* instance, uint32_t player, ScriptNativeRider* out);
  int (*rider_action)(void* context, ScriptInstance* instance, uint32_t slot, uint32_t action, float value);
  int (*rider_place)(void* context, ScriptInstance* instance, uint32_t player, WorldObject* object, int gate);
  int (*replay_hold)(void* context, ScriptInstance* instance, uint32_t player);
  int (*rider_flag_set)(void* context, ScriptInstance* instance, uint32_t player);
  int (*step_seconds)(void* context, ScriptInstance* instance, float* out);
  int (*random_float)(void* context, ScriptInstance* instance, float a, float b, float* out);
  // Sound and camera.
  int (*sound_object_event)(void* context, ScriptInstance* instance, WorldObject* object, uint32_t event);
  int (*sound_object_play)(void* context, ScriptInstance* instance, WorldObject* object, uint32_t event,
                           uint32_t part);
  int (*sound_call_start)(void* context, ScriptInstance* instance, WorldObject* object, uint32_t event,
                          uint32_t value, int* started, int* held);
  // The race's two camera views with their riders' positions; null views have no index.
  int (*camera_views)(void* context, ScriptInstance* instance, void* views[2], float positions[2][4]);
  int (*camera_shake)(void* context, void* view, uint32_t kind, float strength, float distance);
  int (*screen_flash)(void* context, ScriptInstance* instance);
  // Race contact messages, scene objects, highlights, effect groups and the watch list.
  int (*contact_message)(void* context, ScriptInstance* instance, uint32_t op, WorldObject* object, uint32_t a,
                         uint32_t b);
  int (*scene_object_state)(void* context, ScriptInstance* instance, WorldObject* object, uint32_t state);
  int (*highlight)(void* context, ScriptInstance* instance, uint32_t mode, WorldObject* object, uint32_t part,
                   uint32_t value);
  int (*effect_group_start)(void* context, ScriptInstance* instance, uint32_t group, const uint32_t* description,
                            uint32_t value);
  int (*effect_group_attach)(void* context, ScriptInstance* instance, uint32_t a, uint32_t handle, uint32_t b);
  int (*attachment_child_add)(void* context, ScriptInstance* instance, const uint32_t* words, uint32_t count);
  int (*module_watch)(void* context, ScriptInstance* instance, uint32_t handle, WorldObject* object, uint32_t flag);
  int (*host_command)(void* context, ScriptInstance* instance, int32_t value, uint32_t type);
  int (*actor_dismiss)(void* context, ScriptInstance* instance, Actor* actor, uint32_t run_handler);
  int (*actor_message_release)(void* context, Actor* actor);
  // The animated model of the object, which the props made over it pose and play.
  int (*prop_model)(void* context, ScriptInstance* instance, const WorldObject* object, const PropModel** out);
};

const ScriptWorldNativeOps* script_world_natives_unbuilt(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const ScriptWorldNativeOps* script_world_natives_install(const ScriptWorldNativeOps* ops);
const ScriptWorldNativeOps* script_world_natives(void);
// The entries the actors and the game loop answer: retirement, the class constructors,
// emitter carriers, generic actors and the spline and chase controllers over the course's
// actor context (props also over the object's prop model), object transforms, the game
// step and the game random generator.
void script_world_natives_fill(ScriptWorldNativeOps* ops);

// The allocator of attachment sets (null restores calloc); returns the one before.
typedef void* (*ScriptSetAlloc)(size_t count, size_t size);
ScriptSetAlloc script_attachment_set_alloc_install(ScriptSetAlloc alloc);

// The emitter description's defaults, keys 0..53.
void script_emitter_defaults(uint32_t words[SCRIPT_EMITTER_WORDS]);
// The float keys of the description (2..48, 51, 53).
uint64_t script_emitter_float_keys(void);

// The window test of native 55 on a payload, with t in seconds times 30.
int script_window_test(const ScriptActorPayload* payload, uint32_t kind, float t, int32_t* out);

// Failure records of native 31 past the cap, and the one line that reports them (printed
// when lines were dropped; the count restarts).
uint64_t script_native31_suppressed(void);
void script_native31_suppressed_report(void);

// Natives 93 (avalanche members), 94 (start a group) and 96 (a member's particle trail),
// and the world_call entry that hands them out.
int script_native_avalanche_register(ScriptInstance* instance, const ScriptNativeArg* args, uint32_t count);
int script_native_avalanche_trigger(ScriptInstance* instance, const ScriptNativeArg* args, uint32_t count);
int script_native_avalanche_particles(ScriptInstance* instance, const ScriptNativeArg* args, uint32_t count);
int script_native_avalanche_call(void* context, ScriptInstance* instance, uint32_t native,
                                 const ScriptNativeArg* args, uint32_t count);

void script_natives_actors_fill(ScriptNativeTable* table);
void script_natives_world_fill(ScriptNativeTable* table);
