// The binding of the script host to the course: the course load links host and context,
// gives the host its command slots and opens its package, masters, native handler classes
// and player slots; the module retire undoes it step by step, resumably, and hands back
// the host's latched errors. The host's parts are reached through CourseScriptBindOps,
// whose unbuilt entries answer 129. Engine thread (or the module's worker job for the bind).
#pragma once

#include <stdint.h>

#include "host/common/results.h"

enum : uint32_t {
  COURSE_SCRIPT_COMMAND_SLOTS = 10,
  COURSE_SCRIPT_OBJECT_SLOTS = 16,
  COURSE_SCRIPT_PLAYER_SLOTS = 4,
  COURSE_SCRIPT_SUB_ARCHIVES = 9,
  COURSE_SCRIPT_OUTPUT_MASTERS = 10,  // the host's output word while the masters are loaded
};

struct CourseScriptBindWords {
  uint32_t active;        // the gameplay context is active
  uint32_t owner_thread;  // the engine and file service owner, or the module's worker job
  uint32_t host_ready;    // ready, with its archive, slots and output links
  uint32_t host_is_engines;
  uint32_t context_has_host;
  uint32_t host_has_context;
  uint32_t host_other_context;  // linked to another context
  uint32_t host_flagged;
  uint32_t pending_job;
  uint32_t classes_in_use;  // any of the host's 20 handler class slots
  uint32_t pending_counts;
  uint32_t frame_busy;      // the simulation, streaming or UI frame stage runs, or a message sound
  uint32_t view_set_closing;
  uint32_t script_busy;     // the context's script busy phase
};

struct CourseScriptBindOps {
  void* context;
  int (*words)(void* context, CourseScriptBindWords* out);
  // Links host and context both ways (on) or unlinks them.
  void (*link)(void* context, int on);
  void (*output_set)(void* context, int32_t value);
  // The bind's steps: 1 done, else 0 with *error (0 counts as 5).
  int (*package_open)(void* context, int32_t* error);
  int (*archive_open)(void* context, int32_t* error);
  int (*masters_load)(void* context, int32_t* error);
  int (*classes_install)(void* context, int32_t* error);
  int (*players_claim)(void* context, int32_t* error);
  // The unbind's steps: 0 done, 16 (or 11) not yet, else the failure.
  int (*player_run)(void* context, uint32_t slot);
  int (*players_close)(void* context);
  int (*object_slot_release)(void* context, uint32_t slot);  // 0 as well for a slot without work
  int (*object_slot_busy)(void* context, uint32_t slot);     // non-zero while its work runs
  int (*classes_uninstall)(void* context);
  int (*file_job_close)(void* context);
  // Archive 0 is the package's own, 1..9 its sub-archives.
  int (*archive_close)(void* context, uint32_t archive);
  // The host's two latched errors, cleared as they are read.
  void (*errors_take)(void* context, int32_t out[2]);
};
const CourseScriptBindOps* course_script_bind_ops_unbuilt(void);

struct CourseScriptCommandSlot {
  int32_t a, b;
  int32_t next;  // -1 ends the chain
};

// The context's side of the binding.
struct CourseScriptBind {
  uint32_t stage;  // 0 unbound, 1..5 as far as the bind got
  uint32_t reload;  // the package's main archive asks for the output word back
  CourseScriptCommandSlot* commands;
  // Where a resumed unbind goes on.
  uint32_t unbind_step;
  uint32_t next_slot;
};

// 22 for an inactive context or an unready host, 120 for another host than the engine's,
// 1 off the owner threads, 16 while either side is bound or the host is busy, 12 out of
// memory, else the first failing step's code (5 without one).
int course_script_host_bind(CourseScriptBind* bind, const CourseScriptBindOps* ops);
// Resumable: result->done once host and context are apart, with result->error and error2
// the host's latched errors; the second is returned. 16 while a stage, the view-set close
// or the script phase holds it, 22 for an inactive context or another context's host.
int course_script_host_unbind(CourseScriptBind* bind, const CourseScriptBindOps* ops, StepResult* result);
