// What a script instance reaches of the course and the game beyond the VM's own table: the
// modules' chunk and task tables, the course world's object tables and per-object handler
// tables, the registry's links and row release, the HUD, the game sound system and the
// replay control. Until those exist the table comes from
// script_instance_neighbours_unbuilt(), whose entries answer 129; the tests install
// scripted doubles. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct ScriptInstance;
struct ScriptTask;
struct ScriptModule;
struct ScriptModuleRegistry;
struct WorldObject;

// One object table of the course world; a null slot is free.
struct ScriptObjectTableView {
  WorldObject* const* slots;
  uint32_t count;
};

struct ScriptRegistryLinks {
  void* world;
  void* world_link;
  void* effects;
};

struct ScriptInstanceNeighbourOps {
  void* context;
  // Rows of the registry (at most 50).
  int (*registry_rows)(void* context, const ScriptModuleRegistry* registry, uint32_t* count);
  int (*registry_links)(void* context, const ScriptModuleRegistry* registry, ScriptRegistryLinks* out);
  int (*module_row_release)(void* context, ScriptModuleRegistry* registry, uint32_t row);
  // The module's chunk table: offsets of its chunks in the module data (null: missing).
  int (*module_chunks)(void* context, const ScriptModule* module, const uint32_t** offsets, uint32_t* count);
  // The module's entry count of its task (0) or challenge (1) table, and the byte offset
  // in the module data of an entry's item records.
  int (*module_task_count)(void* context, const ScriptModule* module, int challenge, uint32_t* count);
  int (*module_task_items)(void* context, const ScriptModule* module, int challenge, uint32_t entry,
                           uint64_t* offset);
  // Object table index (255 the default table) of the course world; 120 when invalid.
  int (*world_table)(void* context, void* world, uint32_t index, ScriptObjectTableView* out);
  // *closing 1 while the world closes.
  int (*world_closing)(void* context, void* world, int* closing);
  // The function handle of the object's handler kind 0..5 (0xFFFFFFFF none).
  int (*object_handler)(void* context, const WorldObject* object, uint32_t kind, uint32_t* handle);
  int (*hud_message_show)(void* context, ScriptInstance* instance, uint32_t player, uint32_t message);
  // Steps of the stop sequence; each answers 16 until done.
  int (*sound_instance_stop)(void* context, ScriptInstance* instance);
  int (*sound_object_stop)(void* context, ScriptInstance* instance);
  int (*replay_control_active)(void* context, ScriptInstance* instance, int* active);
  int (*replay_control_poll)(void* context, ScriptInstance* instance);
  // 0 when the gameplay holds no transport.
  int (*transport_finish)(void* context, ScriptInstance* instance);
  // *active 1 while the gameplay's bound scene record is active in its state 2 (the
  // owner may then be unbound with tasks still listed).
  int (*scene_record_active)(void* context, ScriptInstance* instance, int* active);
  // On the owner thread of the gameplay's native actor: the position z of the tracked
  // object (120 when invalid or inactive) and of the tracked player's rider (120 or 22
  // when not in the race session).
  int (*tracked_positions)(void* context, ScriptInstance* instance, void* gameplay, uint32_t handle, uint32_t player,
                           float* rider_z, float* object_z);
  // The challenge part of the instance: a deferred request (kinds 1..6), the release and
  // stop of challenge sequences, and the completion of a challenge task's last item.
  int (*deferred_request_serve)(void* context, ScriptInstance* instance);
  int (*challenge_release)(void* context, ScriptInstance* instance, StepResult* result);
  int (*challenge_stop)(void* context, ScriptInstance* instance, StepResult* result);
  int (*challenge_complete)(void* context, ScriptInstance* instance, ScriptTask* task);
};

const ScriptInstanceNeighbourOps* script_instance_neighbours_unbuilt(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const ScriptInstanceNeighbourOps* script_instance_neighbours_install(const ScriptInstanceNeighbourOps* ops);
const ScriptInstanceNeighbourOps* script_instance_neighbours(void);
