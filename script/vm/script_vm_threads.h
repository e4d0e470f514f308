// The course control's thread model over the instance's tasks: a reset of every task and
// wait, and the start of a module's init function outside any task.
#pragma once

#include <stdint.h>

struct ScriptFunctionSource;
struct ScriptInstance;

// Frees every task of the three lists and clears the wait, the deferred request, the
// dispatch round's cursor and the trigger ring. Null does nothing.
void script_vm_threads_reset(ScriptInstance* instance);
// Runs the function at source (a chunk of one of the instance's modules) with the module's
// own value table as its self: 22 for bad arguments, 120 for a module without its value
// table, else the call's code.
int script_init_function_start(ScriptInstance* instance, const ScriptFunctionSource* source);
