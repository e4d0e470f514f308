// Control of the course's script instance: stopping it cleanly, rebuilding its value
// tables, starting it again from scratch (a restart) or bringing it back to a restored
// state (a restore, then a continue). One request at a time, owned by the caller's owner
// pointer; each operation is a resumable step that reports through a StepResult and
// refuses with 16 while the instance still has running work. A restart also retires every
// avalanche of the course.
//
// The instance's threads, waits, callbacks and child lists, its entry, start and init
// functions and the course's replay hand-over are reached through CourseScriptVmOps,
// whose unbuilt entries answer 129. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct AvalancheSystem;
struct CourseResetOps;
struct GameplayContext;
struct ScriptInstance;
struct ScriptModule;
struct ScriptValueTable;
struct WorldScriptModuleSet;

enum : uint32_t {
  COURSE_SCRIPT_TABLES = 50,
  COURSE_SCRIPT_HANDLER_SLOTS = 32,
  COURSE_SCRIPT_RECORD_LISTS = 3,
  COURSE_SCRIPT_TABLE_B_ENTRY = 84,
  COURSE_SCRIPT_TABLE_B_AT = 36,        // header word: the module offset of table B
  COURSE_SCRIPT_TABLE_B_FUNCTION = 76,  // entry word: the function building the entry's table
  COURSE_SCRIPT_TABLE_BUCKETS = 8,
  COURSE_SCRIPT_COURSES = 22,
};

enum : uint32_t {
  COURSE_SCRIPT_RESTART = 0,
  COURSE_SCRIPT_RESTORE = 1,
  COURSE_SCRIPT_CONTINUE = 2,
};

// Restart stages: 0 idle, 1 tables reset, 2 entry functions, 3 entries started (a restore
// stops here), 4 run state reset, 5 init functions, 6 done.
enum : uint32_t { COURSE_SCRIPT_STAGE_DONE = 6 };

// One record of a script record list; the list owns its records (malloc'd).
struct ScriptRecord {
  ScriptRecord* next;
};

// What of the instance's VM is still running.
struct CourseScriptPending {
  uint32_t waits;
  uint32_t callbacks;
  uint32_t threads;  // a thread is running (the VM is inside it)
  uint32_t children;
  uint32_t closing;  // a VM close is under way
};

struct CourseScriptControl {
  ScriptInstance* instance;
  WorldScriptModuleSet* modules;  // the module link; null: none
  ScriptValueTable* values;       // the instance's own value tables, one slot per row
  AvalancheSystem* avalanche;
  int32_t own_id;                 // table B entries with this first word are skipped
  // The current request.
  const void* owner;  // null when none
  void* engine_state;
  uint32_t type;
  StepResult result;
  int32_t request_error;
  uint32_t stage;
  uint64_t cursor;  // module item
  uint64_t count;   // entry within the item
  uint32_t avalanche_pending;
  uint32_t avalanche_clean;
  int32_t mode;  // 5 and 6 have their own handling
  uint32_t busy;
  // Table rebuild.
  uint32_t table_stage;  // 0 none, 1 building, 2 built
  uint64_t table_item, table_entry;
  int32_t table_error;
  // Module start.
  uint32_t start_stage;  // 0..3
  uint64_t start_item;
  int32_t start_error;
  // Close.
  uint32_t close_started;
  StepResult close_result;
  // Run state.
  int32_t handler, saved_handler, next_handler;
  int32_t handlers[COURSE_SCRIPT_HANDLER_SLOTS];
  uint32_t pending_callbacks;
  ScriptRecord* records[COURSE_SCRIPT_RECORD_LISTS];
};

struct CourseScriptVmOps {
  void* context;
  int (*pending)(void* context, CourseScriptControl* control, CourseScriptPending* out);
  // 0 when no script-driven restore waits or the waiting one is complete; 16 otherwise.
  int (*restore_ready)(void* context, CourseScriptControl* control, void* engine_state);
  // A pending wait may be skipped (the context in its final restore phase with this
  // instance as its scripts' instance): 1, else 0.
  int (*wait_skippable)(void* context, CourseScriptControl* control);
  // Drops the pending wait when the gameplay context is active on the engine thread: 0
  // dropped, 16 not now.
  int (*wait_drop)(void* context, CourseScriptControl* control);
  int (*threads_reset)(void* context, CourseScriptControl* control);
  int (*waits_clear)(void* context, CourseScriptControl* control);
  // Entry functions of a module item, each started as a thread.
  int (*entries_start)(void* context, CourseScriptControl* control, ScriptModule* module, uint32_t row);
  // The module's start entries, each started as a thread with its entry kind.
  int (*start_entries_start)(void* context, CourseScriptControl* control, ScriptModule* module, uint32_t row);
  // The init function at a module offset, started as a thread.
  int (*init_start)(void* context, CourseScriptControl* control, ScriptModule* module, uint32_t offset);
  // A table B entry: an 8-bucket table, the function named by name, its prototype, the
  // call with the table, and the result assigned to the entry.
  int (*table_entry_build)(void* context, CourseScriptControl* control, ScriptModule* module, uint32_t name,
                           const uint8_t* entry);
  // The current course id (120 without game data section 0) and the hand-over of the
  // course's name to the replay control.
  int (*course_id)(void* context, GameplayContext* gameplay, int32_t* course);
  int (*course_name_hand)(void* context, GameplayContext* gameplay, int32_t course);
  // The gameplay context's replay restore: *done once it is over or was never started.
  int (*replay_restore_wait)(void* context, GameplayContext* gameplay, int32_t* done);
  // The course's script control of a gameplay context (for the course reset).
  int (*course_control)(void* context, GameplayContext* gameplay, CourseScriptControl** out);
};
const CourseScriptVmOps* course_script_vm_ops_unbuilt(void);
// Null restores the unbuilt entries; returns the table replaced.
const CourseScriptVmOps* course_script_vm_ops_install(const CourseScriptVmOps* ops);
const CourseScriptVmOps* course_script_vm_ops(void);

// *active once the request is this owner's. The result is done when a restart reached
// stage 6 or a restore passed stage 2.
int course_script_restart_request(CourseScriptControl* control, void* engine_state, const void* owner,
                                  uint32_t type, int32_t* active, StepResult* result);
// Finishes the owner's request; done at once when the owner holds none.
int course_script_request_close(CourseScriptControl* control, const void* owner, StepResult* result);
int course_script_request_close_self(CourseScriptControl* control, StepResult* result);
// The same for a replay-driven request, which also waits for the context's replay restore.
int course_script_replay_close(CourseScriptControl* control, GameplayContext* gameplay, const void* owner,
                               StepResult* result);

int course_script_tables_begin(CourseScriptControl* control);
int course_script_tables_build(CourseScriptControl* control);
int course_script_tables_restore(CourseScriptControl* control, const void* owner);

int course_script_modules_start(CourseScriptControl* control, GameplayContext* gameplay, const void* owner);
int course_script_modules_start_self(CourseScriptControl* control, GameplayContext* gameplay);

// Clears a finished restore (mode 0 or 6, tables built, nothing latched or pending); 16
// otherwise.
int course_script_restore_finish(CourseScriptControl* control);
int course_script_restore_finish_for(CourseScriptControl* control, const void* owner);

void script_record_list_free(ScriptRecord** head);

// The course reset's course script entries: the restart (a type-0 request) and the close.
// The other steps the reset asks for answer 129.
void course_script_fill_reset(CourseResetOps* ops);

// The VM entries over the control's instance and its tasks (the course id, the name
// hand-over, the replay wait and the control lookup stay the caller's).
void course_script_fill_vm(CourseScriptVmOps* ops);
// The state entries' and the race flow's course script operations over the control the
// VM table's lookup gives for the gameplay context.
struct RaceFlowOps;
struct StateEntryOps;
void course_script_fill_state_entry(StateEntryOps* ops);
void course_script_fill_race_flow(RaceFlowOps* ops);
