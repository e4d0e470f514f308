// Contacts of riders with world objects that carry script behaviour: the per-kind filter
// with its cooldowns and player-bound triggers, and the delivery of an accepted contact to
// the object's script instance as event 0 and a run of its contact handler. What the
// filter reaches of the game goes through ScriptContactOps, whose unbuilt entries answer
// 129. Engine thread only.
#pragma once

#include <stdint.h>

struct ScriptInstance;
struct WorldObject;

enum : uint32_t {
  SCRIPT_TRIGGER_PLAYER_BOUND = 4,
  SCRIPT_TRIGGER_WORLD = 6,
  SCRIPT_CONTACT_HANDLER_KIND = 2,
  SCRIPT_GAMEPLAY_STATE_OPEN = 4,  // the state in which disqualified riders still deliver
};

struct ScriptTriggerState {
  uint32_t type;    // 0..6
  int32_t player;   // -1 unbound
  uint32_t enabled;
};

// The script record of kinds 2, 3, 5 and 6 (kind 6 adds the error words and sub-kind).
struct ScriptContactRecord {
  uint32_t busy;
  ScriptTriggerState* trigger;
  int32_t cooldown;  // steps
  void* game_module;
  ScriptInstance* instance;
  int32_t errors[3];
  uint16_t sub_kind;
};

// The object state the filter reads (from the object's actor record).
struct ScriptContactObject {
  uint32_t kind;  // 0..10
  uint32_t active;
  void* owner;                  // kinds 0 and 1
  ScriptContactRecord* record;  // kinds 2, 3, 5 and 6
  void* payload;                // kinds 4, 7 and 10
  uint32_t busy;                // kinds 8 and 9
  int32_t status;               // kinds 8 and 9, latched
};

struct ScriptContactRider {
  uint32_t index;  // 0..5
  uint32_t human;
  uint32_t disqualified;
};

// What the rider contact code hands over: the touched object and its world handle.
struct ScriptRiderContact {
  WorldObject* object;
  uint32_t handle;
};

struct ScriptContactOps {
  void* context;
  // Steps per second of the game.
  int (*step_rate_get)(void* context, void* game_module, uint32_t* rate);
  // The module's gameplay (null when none).
  int (*gameplay_get)(void* context, void* game_module, void** gameplay);
  // 0 when the gameplay takes contacts of human riders.
  int (*gameplay_contacts_ready)(void* context, void* gameplay);
  int (*gameplay_state)(void* context, void* gameplay, uint32_t* state);
  // The human flag of the session's rider of an index: 120 without a session or rider, 22
  // when the rider belongs to another session.
  int (*session_rider_human)(void* context, void* gameplay, const ScriptContactRider* rider, int* human);
  int (*world_trigger_contact)(void* context, ScriptContactObject* object, void* contact);
  int (*actor_contact_forward)(void* context, ScriptContactObject* object, void* contact);
};

const ScriptContactOps* script_contact_ops_unbuilt(void);
const ScriptContactOps* script_contact_ops_install(const ScriptContactOps* ops);
const ScriptContactOps* script_contact_ops(void);

int script_contact_object_deliver(ScriptContactObject* object, const ScriptContactRider* rider,
                                  ScriptRiderContact* rider_contact, void* contact);
int script_contact_deliver(ScriptInstance* instance, const ScriptContactRider* rider, ScriptRiderContact* rider_contact,
                           void* contact, void* gameplay, ScriptContactObject* object);
int script_object_cooldown_set(ScriptContactObject* object, float seconds);
int script_contact_player_match(ScriptTriggerState* trigger, const ScriptContactRider* rider, void* gameplay, int* out);
