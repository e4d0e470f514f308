// The running script state of one course: the event queue game code posts into, the task
// lists, the dispatch round that starts tasks, delivers events and updates tasks once per
// simulation tick, the per-object handlers, and the links to the script modules and the
// game. Engine thread only.
//
// Tasks are goals described by the modules' data: a sequence of items with handlers for
// start, update, end and ten event numbers, at task and at item level.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "script/vm/script_chunk.h"
#include "script/vm/script_value.h"

struct AudioServices;
struct ScriptContinuation;
struct ScriptInstance;
struct ScriptModule;
struct ScriptModuleRegistry;
struct ScriptNativeTable;
struct WorldObject;

enum : uint32_t {
  SCRIPT_EVENT_QUEUE = 32,
  SCRIPT_EVENT_NUMBERS = 10,
  SCRIPT_EVENT_TO_ITEM = 1u << 16,
  SCRIPT_EVENT_TO_TASK = 1u << 17,
  SCRIPT_EVENT_POSTED = 1u << 18,
  SCRIPT_EVENT_KIND_BASE = SCRIPT_EVENT_TO_TASK | SCRIPT_EVENT_TO_ITEM | SCRIPT_EVENT_POSTED,  // 0x70000
  SCRIPT_MODULE_ROWS = 50,
  SCRIPT_TASK_HANDLERS = 13,   // 0 start/enter, 1 update, 2 end/exit, 3 + e event e
  SCRIPT_CHALLENGE_HANDLERS = 4,
  SCRIPT_TRIGGER_RING = 16,
  SCRIPT_NATIVE_IDS = 64,
  SCRIPT_FUNCTION_NONE = 0xFFFFFFFFu,
  SCRIPT_WORLD_HANDLE_EVENT_OBJECT = 0xFFFFFFFFu,
  SCRIPT_WORLD_TABLE_DEFAULT = 255,
  SCRIPT_HUD_CHALLENGE_START = 26,
};

enum : uint32_t {
  SCRIPT_PHASE_EVENTS = 1,
  SCRIPT_PHASE_UPDATES = 2,
  SCRIPT_PHASE_START = 3,
};

enum : uint32_t {
  SCRIPT_TASK_CREATED = 0,
  SCRIPT_TASK_STARTED = 1,
  SCRIPT_TASK_UPDATING = 2,
  SCRIPT_TASK_ENDED = 3,
};

// What a handler runs: a chunk of a module's data (a null chunk runs nothing).
struct ScriptFunctionSource {
  ScriptModule* module;  // one reference, or null
  const uint8_t* chunk;
  uint64_t size;         // from the chunk to the end of the module data
};

struct ScriptTask;

struct ScriptTaskItem {
  uint32_t id;
  uint32_t state;  // 0 idle, 1 entered, 2 updating, 3 exited
  ScriptTask* task;
  ScriptFunctionSource handlers[SCRIPT_TASK_HANDLERS];
};

struct ScriptTaskDescItem {
  uint32_t id;
  ScriptFunctionSource handlers[SCRIPT_TASK_HANDLERS];
};

struct ScriptTaskDesc {
  uint32_t id;
  int32_t item_count;
  ScriptFunctionSource handlers[SCRIPT_TASK_HANDLERS];
  ScriptTaskDescItem* items;
  ScriptFunctionSource challenge_handlers[SCRIPT_CHALLENGE_HANDLERS];
  uint32_t challenge_kind;
};

struct ScriptTaskDescs {
  ScriptTaskDesc* entries;
  uint32_t count;
};

struct ScriptTask {
  // The interpreter reads these five while a native may suspend.
  uint32_t challenge;       // 1 for a challenge task
  int32_t item_index;       // the current item; item_count before the first start
  int32_t item_count;
  uint32_t completion_step; // 0..10; 10 while waiting for the completion sound
  int32_t cancel_code;      // latched error of the completion
  ScriptTask* next;
  uint32_t id;
  uint32_t state;           // 0 created, 1 started, 2 updating, 3 ended
  ScriptFunctionSource handlers[SCRIPT_TASK_HANDLERS];
  ScriptTaskItem* items;
  ScriptFunctionSource challenge_handlers[SCRIPT_CHALLENGE_HANDLERS];
  uint32_t challenge_kind;
  ScriptTable* arguments;   // the self table of every handler, made at start
  uint32_t module_row;
  int32_t challenge_id;     // -1 for plain tasks
  uint32_t start_step;      // 0..3
  int32_t start_error;      // latched
  int32_t award;
  int32_t reward_class;
  int32_t linked_id;
  uint64_t walk_row;
  uint64_t walk_entry;
};

// Event numbers 0..9 in bits 0-15 of the kind; the payload's meaning is the event's.
struct ScriptEvent {
  uint32_t kind;
  uint8_t payload[8];
};
static_assert(sizeof(ScriptEvent) == 12, "script events are 12 bytes");

struct ScriptModuleSet {
  ScriptModuleRegistry* registry;
  ScriptValueTable* values;
  uint64_t users;  // UINT64_MAX is full
};

// How the instance and the natives reach the game; filled by the course's view layer.
struct ScriptOwnerBinding {
  void* world;             // the course world with its object tables
  void* world_link;
  void* gameplay_objects;  // optional
  void* actor_registry;
  void* effects;
  void* game_module;
  ScriptInstance* instance;
};

struct ScriptTrigger {
  int32_t argument;
  uint32_t type;
  uint32_t player;
};

struct ScriptWatchRecord {
  uint8_t flag;
  uint32_t a;
  uint32_t b;
};

struct ScriptInstance {
  // Interpreter bookkeeping.
  const ScriptNativeTable* natives;  // null: every native answers 129
  AudioServices* sound;                // the game's audio services, when reachable
  uint32_t execution_depth;          // UINT32_MAX is full
  ScriptContinuation* continuation;  // the pending suspended frame
  int32_t may_suspend;
  ScriptTask* current_task;
  ScriptTaskItem* current_item;
  WorldObject* event_object;
  uint8_t dispatch_busy;
  uint8_t dispatch_phase;
  uint8_t sound_report;
  uint64_t outer_call;    // number of the running outer call, 0 when none
  void* outer_owner;      // who numbered it when not the interpreter (the script sound handler)
  uint64_t call_counter;  // UINT64_MAX is full
  uint64_t instruction_budget;  // per outer call; running out ends the frame with 28
  uint64_t instructions_left;
  // The registers of nested frames, stacked in one block that the bottom frame of a call
  // chain allocates and frees, or that a dispatch round holds for all its calls.
  uint8_t* register_stack;
  uint64_t register_stack_top;
  ScriptOwnerBinding* owner;
  ScriptPrototype* prototypes;  // the cache list
  uint8_t initialised;

  // Stop sequence and challenge stop.
  uint8_t stop_running;
  uint32_t stop_step;
  StepResult stop_result;
  uint8_t challenge_stop_running;
  uint32_t challenge_stop_step;
  StepResult challenge_stop_result;

  // Event queue and the dispatch round.
  ScriptEvent queue[SCRIPT_EVENT_QUEUE];
  uint32_t queued;
  ScriptEvent processing[SCRIPT_EVENT_QUEUE];
  uint32_t processing_count;
  uint32_t position;
  int32_t dispatch_error;
  ScriptTask* dispatch_task;
  ScriptTask* dispatch_next;
  const uint8_t* event_payload;  // event 3's payload during its delivery

  // Trigger ring (read by the game module).
  uint32_t trigger_read;
  uint32_t trigger_write;
  ScriptTrigger triggers[SCRIPT_TRIGGER_RING];

  // Challenge start.
  uint32_t cstart_step;
  uint8_t cstart_player_saved;
  int32_t cstart_error;
  int32_t cstart_id;
  int32_t cstart_player_arg;
  uint32_t cstart_saved_player;
  ScriptTask* cstart_task;

  // Challenge end.
  AudioServices* cend_sound;
  void* cend_session;
  uint32_t cend_step;
  int32_t cend_error;
  uint8_t cend_argument;

  // Deferred request.
  uint32_t request_kind;  // 0 none, 1..6
  int32_t request_argument;
  int32_t request_error;
  uint32_t request_step;
  uint64_t request_row;
  uint64_t request_entry;
  uint32_t request_saved_player;
  uint8_t request_player_saved;

  // Native records; the fourth watch is the tracking record.
  ScriptWatchRecord watches[5];
  uint8_t tracking;
  uint32_t tracked_handle;  // -1 none
  uint32_t tracked_player;
  uint32_t native_second_handle;
  uint32_t native_ids_header[2];
  uint32_t native_id_count;
  uint32_t native_ids[SCRIPT_NATIVE_IDS];
  // 0..6, set by the course's control while it starts and restarts the instance; the
  // collectible natives wait for 5.
  int32_t run_phase;
  int32_t start_status;   // set with the run phase: the failure of the last start, 0 none
  int32_t outcome_error;  // latched by the race-outcome native until reset

  // Links.
  ScriptModuleSet* modules;
  uint32_t player;  // 0..5
  void* contact;
  void* rider_contact;
  int64_t borrows;  // -1 is full

  // Activity; each non-zero field blocks unbinding.
  uint32_t module_activity[SCRIPT_MODULE_ROWS];
  int32_t contact_error;
  uint32_t host_marker;    // set by the script host
  uint32_t native_marker;  // set by the natives
  uint32_t host_state;     // the script host's state; 0 and 6 are idle

  // Tasks.
  ScriptTask* inactive;
  ScriptTask* active;  // start order, newest first
  ScriptTask* pending;
  int32_t waiting_id;  // -1 none

  // What the HUD reads of the course script: its panel (-1 none: the running challenge's
  // id stands in), the goal line, count line, script timer, height line and phrase line
  // switches, and the script timer's ticks and direction (negative: counting down).
  // Nothing writes the switches and the timer yet.
  int32_t hud_panel;
  uint8_t hud_switches[5];
  uint32_t hud_timer_ticks;
  int32_t hud_timer_direction;
  // Sound stops the script holds open (its object sound event hold); UINT32_MAX is full.
  uint32_t sound_holds;
};

// Lifecycle and binding.
void script_instance_reset(ScriptInstance* instance);
int script_instance_bind_modules(ScriptInstance* instance, ScriptModuleSet* set);
int script_instance_unbind_modules(ScriptInstance* instance);
int script_instance_bind_owner(ScriptInstance* instance, ScriptOwnerBinding* binding);
int script_instance_unbind_owner(ScriptInstance* instance);
int script_instance_is_busy(const ScriptInstance* instance);
// 1 when one of the active tasks is updating (state 2), else 0 (also for null).
int script_instance_is_running(const ScriptInstance* instance);
// The HUD panel the course script shows: the one it set, else the challenge id of its first
// updating challenge task, else -1 (also for null).
int32_t script_instance_hud_panel(const ScriptInstance* instance);
int script_instance_borrow(ScriptInstance* instance);
int script_instance_return(ScriptInstance* instance);

// Event posts: 22 null instance, 132 with 32 queued (the event is dropped), else 0.
int script_event0_post(ScriptInstance* instance, uint32_t world_handle);
int script_event1_post(ScriptInstance* instance);
int script_event2_post(ScriptInstance* instance);
int script_event3_post(ScriptInstance* instance, const uint8_t payload[8]);
int script_event4_post(ScriptInstance* instance);
int script_event5_post(ScriptInstance* instance);
// A landed trick (its two identifier words) as event 3.
int script_instance_post_trick(ScriptInstance* instance, const uint32_t words[2]);

// One dispatch round, resumable: 0 finished, 16 while a suspended native call waits, or
// the latched error.
int script_instance_dispatch(ScriptInstance* instance, void* world);
// out null and 0 for an empty table; 120 for a bad table, a slot out of range or free.
int script_object_lookup(void* world, uint32_t handle, WorldObject** out);

// Per-object handlers (kinds 0..5 of the object's script).
int script_module_function_run(ScriptInstance* instance, uint32_t function_handle);
int script_object_handler_run(ScriptInstance* instance, WorldObject* object, uint32_t kind, int* out);
int script_object_handler1_run(ScriptInstance* instance, WorldObject* object);
int script_object_handler3_run(ScriptInstance* instance, WorldObject* object, int* out);
int script_object_handler4_run(ScriptInstance* instance, WorldObject* object, int* out);
int script_object_handler5_run(ScriptInstance* instance, WorldObject* object);

// 0 with *out 0 while tracking is off; else the tracked player's rider's height above the
// tracked object (0 when below it).
int script_instance_tracked_distance_get(ScriptInstance* instance, void* gameplay, float* out);

int script_instance_stop(ScriptInstance* instance, StepResult* result);
int script_instance_waits_cancel(ScriptInstance* instance);
int script_instance_module_unload(ScriptInstance* instance, uint32_t module_id);

// Function handles: bits 0-7 the module row, 8-31 the chunk index; 0xFFFFFFFF none.
int script_function_handle_resolve(const ScriptModuleRegistry* registry, uint32_t handle, ScriptFunctionSource* out);
int script_function_source_retain(ScriptFunctionSource* source);
void script_function_source_clear(ScriptFunctionSource* source);

// Task descriptions of one module row.
int script_task_desc_read(ScriptTaskDescs* descs, const ScriptModuleRegistry* registry, uint32_t row, int challenge);
int script_task_desc_read_tasks(ScriptTaskDescs* descs, const ScriptModuleRegistry* registry, uint32_t row);
int script_task_desc_read_challenges(ScriptTaskDescs* descs, const ScriptModuleRegistry* registry, uint32_t row);
void script_task_desc_free(ScriptTaskDescs* descs);

int script_task_create(ScriptInstance* instance, const ScriptTaskDesc* desc, uint32_t module_row,
                       int32_t challenge_id, uint32_t challenge, int pending, ScriptTask** out);
void script_task_free(ScriptTask** slot);
void script_task_lists_clear(ScriptInstance* instance);
void script_task_remove_module(ScriptTask** head, uint32_t module_row);

int script_task_handler_run(ScriptInstance* instance, ScriptTask* task, ScriptTaskItem* item,
                            const ScriptFunctionSource* source);
int script_task_item_handler_run(ScriptInstance* instance, ScriptTaskItem* item, const ScriptFunctionSource* source);
int script_task_start(ScriptInstance* instance, ScriptTask* task);
int script_task_restart(ScriptInstance* instance, ScriptTask* task);
int script_task_end(ScriptInstance* instance, ScriptTask* task);
// Ends without the end handler: state 3, to the inactive list, argument table released.
void script_task_end_silent(ScriptInstance* instance, ScriptTask* task);
int script_task_update(ScriptInstance* instance, ScriptTask* task);
int script_task_event_deliver(ScriptInstance* instance, ScriptTask* task, const ScriptEvent* event, int to_item);
int script_task_advance(ScriptInstance* instance, int32_t task_id);
int script_task_request(ScriptInstance* instance, int32_t task_id, uint32_t request);
int script_challenge_kind2_active(const ScriptInstance* instance);

// List helpers: the task of an id in a list (null when absent), unlink (1 when found).
ScriptTask* script_task_find(ScriptTask* head, int32_t id);
int script_task_unlink(ScriptTask** head, ScriptTask* task);
