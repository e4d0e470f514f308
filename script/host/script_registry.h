// The script object registry: ties the handler groups of native handlers (and of other
// objects that scripts drive) to the requests of running script masters. 20 group slots,
// 30 member entries; a request (a track set) is started on the first idle member that
// accepts its type, keyed by the node that plays it, and finished when the node stops.
// Engine thread only; the member busy flags guard against re-entry.
//
// Calls answer 1 done, 0 refused with the error in *status (0 for a plain refusal).
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "script/host/script_track_set.h"

enum : uint32_t {
  SCRIPT_REGISTRY_SLOTS = 20,
  SCRIPT_REGISTRY_ENTRIES = 30,
  SCRIPT_ENTRY_IDLE = 0,
  SCRIPT_ENTRY_RUNNING = 1,
  SCRIPT_ENTRY_STARTING = 2,
  SCRIPT_ENTRY_FINISHING = 3,
  SCRIPT_GROUP_KIND_OWNED = 4,  // needs requests whose owner allows them
};

struct ScriptHandlerGroup;

// Each gets the request whose start or finish runs it (the first or last of its key).
struct ScriptHandlerGroupOps {
  int (*start)(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t key, int* status);
  int (*stop)(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t key, int* error);
  int (*finish)(ScriptHandlerGroup* group, ScriptTrackSet* request, int32_t key, StepResult* result);  // resumable
};

struct ScriptHandlerGroup {
  ScriptHandlerMember** members;
  uint32_t capacity;
  uint32_t cursor;  // members registered so far
  int32_t slot;     // -1 none
  uint32_t kind;
  int32_t closing;
  int32_t error, error2;
  int32_t direct;  // no group functions
  uint32_t active_requests;  // distinct keys running
  const ScriptHandlerGroupOps* ops;
  void* context;
};

// The groups whose registration some request types need (the handler set's).
struct ScriptRegistryOwner {
  ScriptHandlerGroup* view_rows[2];
  ScriptHandlerGroup* null_group;
  ScriptHandlerGroup* sound_group;
};

struct ScriptRegistryEntry {
  ScriptHandlerMember* member;
  int32_t state;
  int32_t reserved_key;
  int32_t key;
  int64_t group_slot;
  int32_t previous_key;
  int32_t last_with_key;
  int32_t group_done;
  int32_t error, error2;
};

struct ScriptObjectRegistry {
  ScriptRegistryOwner* owner;
  ScriptHandlerGroup* slots[SCRIPT_REGISTRY_SLOTS];
  ScriptRegistryEntry entries[SCRIPT_REGISTRY_ENTRIES];
};

void script_object_registry_init(ScriptObjectRegistry* registry);
int script_object_registry_add(ScriptObjectRegistry* registry, ScriptHandlerGroup* group, int32_t* slot, int* status);
// Resumable: result.done once the group's requests are finished and the slot is free.
int script_object_registry_remove(ScriptObjectRegistry* registry, uint32_t slot, StepResult* result);
int script_object_registry_remove_try(ScriptObjectRegistry* registry, uint32_t slot, int* done, int* status);
int script_object_registry_find(ScriptObjectRegistry* registry, int32_t key, ScriptTrackSet* request, uint32_t type,
                                ScriptHandlerMember** member, int* status);
int script_object_registry_request_start(ScriptObjectRegistry* registry, ScriptHandlerMember* member,
                                         ScriptTrackSet* request, int32_t key, int* status);
int script_object_registry_request_finish(ScriptObjectRegistry* registry, ScriptHandlerMember* member,
                                          StepResult* result);
int script_object_registry_request_finish_owned(ScriptObjectRegistry* registry, ScriptHandlerMember* member,
                                                StepResult* result);
int script_object_registry_key_in_use(const ScriptObjectRegistry* registry, int64_t group_slot, int32_t key,
                                      const ScriptHandlerMember* except);
