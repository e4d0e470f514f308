// The register interpreter: runs one function of a decoded chunk over 16-byte value
// registers, calls script functions by recursion and natives through the instance's
// native table, and lets one native call of an outermost dispatch frame suspend into a
// continuation that a later tick resumes. Engine thread only.
//
// Instruction word: opcode bits 0-7, A 8-15, B 16-23, C 24-31; jumps take BC (bits
// 16-31) as an absolute code word index; some opcodes read one immediate word after it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/common/log.h"
#include "script/vm/script_chunk.h"
#include "script/vm/script_instance.h"
#include "script/vm/script_value.h"

struct AudioServices;
struct ScriptInstance;
struct ScriptTaskItem;
struct WorldObject;

enum : uint32_t {
  SCRIPT_NATIVE_COUNT = 111,
  SCRIPT_NATIVE_SUSPENDING = 47,  // the one native that may suspend its frame
  SCRIPT_CALL_NESTING_MAX = 200,  // nested script calls of one outer call
  SCRIPT_INSTRUCTION_BUDGET = 16777216,  // instructions of one outer call in the game
  SCRIPT_TASK_WAITING = 10,       // the completion step of a task waiting on native 47
};

struct ScriptNativeArg {
  uint32_t tag;  // the push's A operand
  uint32_t pad;
  ScriptValue value;
};

// A native: the call's last count pushed arguments and the result value (nil on entry).
typedef int (*ScriptNativeFn)(void* context, ScriptInstance* instance, ScriptNativeArg* args, uint32_t count,
                              ScriptValue* result);

// Indexed by native id; an empty entry answers 129.
struct ScriptNativeTable {
  void* context;
  ScriptNativeFn entries[SCRIPT_NATIVE_COUNT];
};

const ScriptNativeTable* script_natives_unbuilt(void);
// The table of instances that name none (null restores the unbuilt one); returns the one
// before.
const ScriptNativeTable* script_natives_install(const ScriptNativeTable* table);

struct ScriptContinuation {
  ScriptFuncRef* funcref;  // one reference
  uint32_t function;
  uint32_t result_register;
  ScriptValue* registers;  // one block with the slots after the registers
  ScriptNativeArg* slots;  // inside the registers' block
  uint64_t resume_pc;
  uint32_t pushed;
  uint32_t register_count;
  uint32_t slot_count;
  ScriptTask* waiting_task;
  ScriptTaskItem* current_item;
  WorldObject* event_object;  // one borrow, or null
};

// Sets the interpreter fields of a new instance (the game's instruction budget).
void script_instance_vm_init(ScriptInstance* instance);
// A register stack held across a run of outer calls (a dispatch round), so that each call
// need not take and free its own: 1 when this call took it, 0 when one was held already or
// none could be had (each call then takes its own as before). Release with what hold
// answered; the stack goes once no frame stands on it.
int script_register_stack_hold(ScriptInstance* instance);
void script_register_stack_release(ScriptInstance* instance, int held);

// 129 for an id above 110 or an empty entry, else the native's status.
int script_native_call(ScriptInstance* instance, uint32_t id, ScriptNativeArg* args, uint32_t count,
                       ScriptValue* result);

int script_execute(ScriptInstance* instance, ScriptFuncRef* funcref, uint32_t function, ScriptTable* self,
                   const ScriptValue* argument, ScriptValue* result, ScriptContinuation* continuation,
                   uint32_t depth);
int script_call(ScriptInstance* instance, ScriptFuncRef* funcref, uint32_t function, ScriptTable* self,
                ScriptValue* result);
int script_continuation_resume(ScriptInstance* instance);
void script_continuation_drop(ScriptInstance* instance);

// 0 or 1 for opcodes 5..8 (any other code is 8's "less than").
int script_compare(uint32_t code, const ScriptValue* a, const ScriptValue* b);
// Opcodes 12..15 and 17: 0 (out nil for operands that are not numbers) or 33.
int script_arith(uint32_t code, const ScriptValue* a, const ScriptValue* b, ScriptValue* out);

// Prints how many native-stop lines the process cap dropped since the last report, if any.
void script_native_stop_suppressed_report(void);
