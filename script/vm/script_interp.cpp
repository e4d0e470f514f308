#include "script/vm/script_interp.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "game/actors/world_object.h"
#include "host/float/x87.h"
#include "script/vm/script_vm_neighbours.h"

namespace {

LogCap g_native_stop_cap;
std::atomic<uint64_t> g_native_stop_dropped{0};

int unbuilt_native(void*, ScriptInstance*, ScriptNativeArg*, uint32_t, ScriptValue*) { return 129; }

struct UnbuiltNatives {
  ScriptNativeTable table;
  UnbuiltNatives() {
    table.context = nullptr;
    for (uint32_t i = 0; i < SCRIPT_NATIVE_COUNT; ++i) table.entries[i] = unbuilt_native;
  }
};

const UnbuiltNatives kUnbuiltNatives;

void native_stop_line(uint32_t id, int error, uint64_t pc, uint32_t function) {
  if (log_cap_take(&g_native_stop_cap, ZARN_LOG_CAP_MOST)) {
    zarn_log("WSCRIPT_NATIVE_STOP id=%u error=%d pc=%zu function=%u", id, error, (size_t)pc, function);
  } else {
    g_native_stop_dropped.fetch_add(1, std::memory_order_relaxed);
  }
}

// Every value made here is of type 0..3.
void set_value(ScriptValue* dst, ScriptValue v) { script_value_set_plain(dst, v); }

ScriptValue truth_value(bool b) { return script_value_int(b ? 1 : 0); }

// set_value for a result a helper has just stored: read field by field, never as one
// 16-byte load over the helper's narrower stores, which the processor cannot forward.
void set_stored(ScriptValue* dst, const ScriptValue* v) {
  if (dst->type < SCRIPT_VALUE_TABLE) {
    const uint32_t bits = (uint32_t)v->payload.bits, type = v->type;
    dst->payload.bits = bits;
    dst->aux = 0;
    dst->type = type;
  } else {
    script_value_assign(dst, v);
  }
}

// script_value_assign with the common plain case inline. The source is read field by field
// for the reason set_stored gives: it was mostly written by the instruction before.
inline void copy_value(ScriptValue* dst, const ScriptValue* src) {
  const uint32_t type = src->type;
  if (type < SCRIPT_VALUE_TABLE && dst->type < SCRIPT_VALUE_TABLE) {
    const uint32_t bits = (uint32_t)src->payload.bits;
    dst->payload.bits = bits;
    dst->aux = 0;
    dst->type = type;
  } else {
    script_value_assign(dst, src);
  }
}

// Jumps: a float is tested numerically (NaN true, -0.0 false); a type above 5 is true.
bool jump_truth(const ScriptValue* v) {
  switch (v->type) {
    case SCRIPT_VALUE_NIL:
      return false;
    case SCRIPT_VALUE_INT:
    case SCRIPT_VALUE_ID:
      return script_value_low(v) != 0;
    case SCRIPT_VALUE_FLOAT: {
      const float f = script_value_as_float(v);
      return !x87_equal_f32(f, 0.0f);
    }
    case SCRIPT_VALUE_TABLE:
    case SCRIPT_VALUE_FUNCTION:
      return v->payload.bits != 0;
    default:
      return true;
  }
}

// The logical operators test bits: a float -0.0 is true here.
bool operand_truth(const ScriptValue* v) {
  if (v->type == SCRIPT_VALUE_NIL) return false;
  if (v->type == SCRIPT_VALUE_TABLE || v->type == SCRIPT_VALUE_FUNCTION) return v->payload.bits != 0;
  return script_value_low(v) != 0;
}

bool comparable(uint32_t ta, uint32_t tb) {
  return ta == tb || (ta == SCRIPT_VALUE_FLOAT && tb == SCRIPT_VALUE_INT) ||
         (ta == SCRIPT_VALUE_INT && tb == SCRIPT_VALUE_FLOAT) || (ta == SCRIPT_VALUE_ID && tb == SCRIPT_VALUE_INT);
}

// -1, 0 or +1; false when the pair has no order (unordered floats, mixed kinds).
bool order_of(const ScriptValue* a, const ScriptValue* b, int* d) {
  const uint32_t ta = a->type, tb = b->type;
  const uint32_t la = script_value_low(a), lb = script_value_low(b);
  auto float_order = [d](float x, float y) {
    const int c = x87_compare_f32(x, y);
    if (c == X87_UNORDERED) return false;
    *d = c == X87_LESS ? -1 : (c == X87_GREATER ? 1 : 0);
    return true;
  };
  if (ta == tb && (ta == SCRIPT_VALUE_NIL || ta == SCRIPT_VALUE_INT || ta == SCRIPT_VALUE_ID)) {
    *d = (int32_t)la < (int32_t)lb ? -1 : ((int32_t)la > (int32_t)lb ? 1 : 0);
    return true;
  }
  if (ta == SCRIPT_VALUE_FLOAT && tb == SCRIPT_VALUE_FLOAT) {
    return float_order(script_value_as_float(a), script_value_as_float(b));
  }
  if (ta == SCRIPT_VALUE_ID && tb == SCRIPT_VALUE_INT) {
    *d = la < lb ? -1 : (la > lb ? 1 : 0);
    return true;
  }
  if (ta == SCRIPT_VALUE_FLOAT && tb == SCRIPT_VALUE_INT) {
    return float_order(script_value_as_float(a), x87_i32_to_f32((int32_t)lb));
  }
  if (ta == SCRIPT_VALUE_INT && tb == SCRIPT_VALUE_FLOAT) {
    const int32_t x = (int32_t)la, y = script_float_to_i32(script_value_as_float(b));
    *d = x < y ? -1 : (x > y ? 1 : 0);
    return true;
  }
  return false;
}

struct Frame {
  ScriptInstance* instance;
  ScriptFuncRef* funcref;
  uint32_t function;
  ScriptValue* regs;
  uint32_t reg_count;
  ScriptNativeArg* slots;
  uint32_t slot_count;
  uint32_t pushed;
  uint64_t pc;
  uint32_t depth;
  bool resumed;
  bool stacked;          // regs lie on the instance's register stack
  bool stack_owner;      // this frame allocated the stack
  uint64_t stack_mark;   // the stack top before this frame
};

constexpr uint64_t kRegisterStackBytes = 64 * 1024;

uint64_t frame_bytes(uint32_t regs, uint32_t slots) {
  return (uint64_t)regs * sizeof(ScriptValue) + (uint64_t)slots * sizeof(ScriptNativeArg);
}

// The frame's registers and slots, from the register stack while it has room, else one
// block of their own.
bool frame_alloc(Frame* f) {
  ScriptInstance* in = f->instance;
  const uint64_t bytes = frame_bytes(f->reg_count, f->slot_count);
  if (!in->register_stack) {
    in->register_stack = (uint8_t*)malloc(kRegisterStackBytes);
    in->register_stack_top = 0;
    f->stack_owner = in->register_stack != nullptr;
  }
  if (in->register_stack && kRegisterStackBytes - in->register_stack_top >= bytes) {
    f->stack_mark = in->register_stack_top;
    f->regs = (ScriptValue*)(in->register_stack + in->register_stack_top);
    memset(f->regs, 0, bytes);
    in->register_stack_top += (bytes + 15) & ~(uint64_t)15;
    f->stacked = true;
    return true;
  }
  f->regs = (ScriptValue*)calloc(1, bytes);
  return f->regs != nullptr;
}

}  // namespace

int script_register_stack_hold(ScriptInstance* in) {
  if (!in || in->register_stack) return 0;
  in->register_stack = (uint8_t*)malloc(kRegisterStackBytes);
  in->register_stack_top = 0;
  return in->register_stack ? 1 : 0;
}

void script_register_stack_release(ScriptInstance* in, int held) {
  if (!in || !held || !in->register_stack || in->register_stack_top != 0) return;
  free(in->register_stack);
  in->register_stack = nullptr;
}

namespace {

void frame_stack_leave(Frame* f) {
  ScriptInstance* in = f->instance;
  if (f->stacked) in->register_stack_top = f->stack_mark;
  f->stacked = false;
  if (f->stack_owner) {
    free(in->register_stack);
    in->register_stack = nullptr;
    in->register_stack_top = 0;
    f->stack_owner = false;
  }
}

inline void drop_reference(ScriptValue* v) {
  if (v->type == SCRIPT_VALUE_TABLE || v->type == SCRIPT_VALUE_FUNCTION) script_value_clear_reference(v);
}

void frame_release(Frame* f) {
  // Only references need dropping: the block is freed or handed back to the stack, which
  // clears what it hands out again.
  for (uint32_t i = f->slot_count; i-- > 0;) drop_reference(&f->slots[i].value);
  for (uint32_t i = f->reg_count; i-- > 0;) drop_reference(&f->regs[i]);
  if (!f->stacked) free(f->regs);  // the slots share the registers' block
  frame_stack_leave(f);
  f->slots = nullptr;
  f->regs = nullptr;
}

void continuation_free(ScriptContinuation* c) {
  script_funcref_release(c->funcref);
  world_object_return(c->event_object);
  free(c);
}

int push_arg(Frame* f, uint32_t tag, const ScriptValue* v) {
  if (f->pushed >= f->slot_count) return 34;
  f->slots[f->pushed].tag = tag;
  copy_value(&f->slots[f->pushed].value, v);
  ++f->pushed;
  return 0;
}

bool may_prepare_suspension(const Frame* f, uint32_t id, uint32_t count) {
  const ScriptInstance* in = f->instance;
  if (f->resumed || f->depth != 0 || count != 0 || id != SCRIPT_NATIVE_SUSPENDING) return false;
  if (in->execution_depth != 1 || !in->dispatch_busy || in->dispatch_phase < 1 || in->dispatch_phase > 3) return false;
  if (!in->current_item || !in->current_task || in->continuation) return false;
  const ScriptTask* t = in->current_task;
  return t->challenge && t->item_index >= 0 && t->item_count == t->item_index + 1;
}

// Opcode 33. 16 with the frame handed to the instance's continuation (*suspended set).
int native_call(Frame* f, uint32_t a, uint32_t id, uint32_t count, bool* suspended) {
  ScriptInstance* in = f->instance;
  if (f->pushed < count) return 34;
  f->pushed -= count;
  ScriptNativeArg* args = f->slots ? f->slots + f->pushed : nullptr;
  ScriptContinuation* prepared = nullptr;
  ScriptTask* task = in->current_task;
  if (may_prepare_suspension(f, id, count)) {
    prepared = (ScriptContinuation*)calloc(1, sizeof *prepared);
    if (!prepared) return 12;
    if (!script_funcref_retain(f->funcref)) {
      free(prepared);
      return 132;
    }
    prepared->funcref = f->funcref;
    if (in->event_object) {
      if (!world_object_borrow(in->event_object)) {
        script_funcref_release(f->funcref);
        free(prepared);
        return 16;
      }
      prepared->event_object = in->event_object;
    }
  }
  const int32_t saved = in->may_suspend;
  in->may_suspend = prepared ? 1 : 0;
  ScriptValue result = script_value_nil();
  const int rc = script_native_call(in, id, args, count, &result);
  in->may_suspend = saved;
  if (rc == 16 && prepared && task->completion_step == SCRIPT_TASK_WAITING && task->cancel_code == 0 && f->stacked) {
    // The continuation outlives the register stack: its frame moves to a block of its own
    // (the values move with their bytes, references and all).
    const uint64_t bytes = frame_bytes(f->reg_count, f->slot_count);
    ScriptValue* moved = (ScriptValue*)malloc(bytes);
    if (!moved) {
      continuation_free(prepared);
      script_value_clear(&result);
      return 12;
    }
    memcpy(moved, f->regs, bytes);
    memset(f->regs, 0, bytes);
    f->regs = moved;
    f->slots = f->slot_count ? (ScriptNativeArg*)(moved + f->reg_count) : nullptr;
    in->register_stack_top = f->stack_mark;
    f->stacked = false;
  }
  if (rc == 16 && prepared && task->completion_step == SCRIPT_TASK_WAITING && task->cancel_code == 0) {
    prepared->function = f->function;
    prepared->result_register = a;
    prepared->registers = f->regs;
    prepared->slots = f->slots;
    prepared->resume_pc = f->pc + 1;
    prepared->pushed = f->pushed;
    prepared->register_count = f->reg_count;
    prepared->slot_count = f->slot_count;
    prepared->waiting_task = task;
    prepared->current_item = in->current_item;
    in->continuation = prepared;
    f->regs = nullptr;
    f->slots = nullptr;
    script_value_clear(&result);
    *suspended = true;
    return 16;
  }
  if (prepared) continuation_free(prepared);
  if (rc) {
    native_stop_line(id, rc, f->pc, f->function);
    script_value_clear(&result);
    return rc;
  }
  copy_value(&f->regs[a], &result);
  script_value_clear(&result);
  return 0;
}

#define STOP(code) \
  do {            \
    rc = (code);  \
    goto stop;    \
  } while (0)

// The loop; every failure ends the frame at once with its status.
int run(Frame* f, ScriptValue* result, bool* suspended) {
  ScriptInstance* in = f->instance;
  const uint32_t* code = f->funcref->code;
  const uint64_t count = f->funcref->code_count;
  ScriptValue* R = f->regs;
  const uint32_t n = f->reg_count;
  // The counter and the position live in registers; the instance and the frame see them
  // again before anything outside the loop can look (calls, natives, the end).
  uint64_t left = in->instructions_left;
  uint64_t pc = f->pc;
  int rc = 0;
  while (pc < count) {
    if (left == 0) STOP(28);
    --left;
    const uint32_t w = code[pc];
    const uint32_t op = w & 0xFF, a = (w >> 8) & 0xFF, b = (w >> 16) & 0xFF, c = w >> 24, bc = w >> 16;
    const bool has_imm = pc + 1 < count;
    const uint32_t imm = has_imm ? code[pc + 1] : 0;
    uint64_t next = pc + 1;
    switch (op) {
      case 0:
        next = bc;
        break;
      case 1:
      case 2:
        if (a >= n) STOP(34);
        if (jump_truth(&R[a]) == (op == 1)) next = bc;
        break;
      case 3:
        if (a >= n || b >= n || c >= n) STOP(34);
        set_value(&R[a], truth_value(script_value_equal(&R[b], &R[c])));
        break;
      case 4:
        if (a >= n || b >= n || c >= n) STOP(34);
        set_value(&R[a], truth_value(comparable(R[b].type, R[c].type) && !script_value_equal(&R[b], &R[c])));
        break;
      case 5:
      case 6:
      case 7:
      case 8:
        if (a >= n || b >= n || c >= n) STOP(34);
        if (R[b].type > SCRIPT_VALUE_ID || R[c].type > SCRIPT_VALUE_ID) STOP(129);
        if (R[b].type == SCRIPT_VALUE_INT && R[c].type == SCRIPT_VALUE_INT) {
          const int32_t x = (int32_t)script_value_low(&R[b]), y = (int32_t)script_value_low(&R[c]);
          const bool t = op == 5 ? x >= y : op == 6 ? x > y : op == 7 ? x <= y : x < y;
          set_value(&R[a], truth_value(t));
          break;
        }
        set_value(&R[a], truth_value(script_compare(op, &R[b], &R[c])));
        break;
      case 9:
        if (a >= n || b >= n || c >= n) STOP(34);
        set_value(&R[a], truth_value(R[b].type != SCRIPT_VALUE_NIL && (operand_truth(&R[b]) || operand_truth(&R[c]))));
        break;
      case 10:
        if (a >= n || b >= n || c >= n) STOP(34);
        set_value(&R[a], truth_value(operand_truth(&R[b]) && operand_truth(&R[c])));
        break;
      case 11:
      case 19:
        if (a >= n || b >= n) STOP(34);
        copy_value(&R[a], &R[b]);
        break;
      case 12:
      case 13:
      case 14:
      case 15:
      case 17: {
        if (a >= n || b >= n || c >= n) STOP(34);
        // The common cases inline, with script_arith's rules: integers wrap, and two
        // floats go through the same strict helpers.
        const uint32_t tb = R[b].type, tc = R[c].type;
        if (tb == SCRIPT_VALUE_INT && tc == SCRIPT_VALUE_INT) {
          const uint32_t x = script_value_low(&R[b]), y = script_value_low(&R[c]);
          uint32_t v;
          if (op == 12) {
            v = x + y;
          } else if (op == 13) {
            v = x - y;
          } else if (op == 14) {
            v = x * y;
          } else {
            const int32_t sx = (int32_t)x, sy = (int32_t)y;
            if (sy == 0 || (sx == INT32_MIN && sy == -1)) STOP(33);
            v = (uint32_t)(op == 15 ? sx / sy : sx % sy);
          }
          set_value(&R[a], script_value_int((int32_t)v));
          break;
        }
        if (tb == SCRIPT_VALUE_FLOAT && tc == SCRIPT_VALUE_FLOAT && op != 17) {
          const double x = x87_load_f32(script_value_as_float(&R[b]));
          const float y = script_value_as_float(&R[c]);
          const double v = op == 12   ? x87_add_f32(x, y)
                           : op == 13 ? x87_sub_f32(x, y)
                           : op == 14 ? x87_mul_f32(x, y)
                                      : x87_div_f32(x, y);
          set_value(&R[a], script_value_float(x87_store_f32(v)));
          break;
        }
        ScriptValue out;
        if ((rc = script_arith(op, &R[b], &R[c], &out)) != 0) STOP(rc);
        set_stored(&R[a], &out);
        break;
      }
      case 16:
      case 30:
        if (a >= n) STOP(34);
        script_value_clear(&R[a]);
        break;
      case 18:
      case 28:
        if (a >= n || b >= n || c >= n) STOP(34);
        if (R[a].type != SCRIPT_VALUE_TABLE || !R[a].payload.table) STOP(34);
        if (op == 28 && R[b].type > SCRIPT_VALUE_ID) STOP(129);
        if ((rc = script_table_set(R[a].payload.table, &R[b], &R[c])) != 0) STOP(rc);
        if (op == 28) R[b].payload.bits = (uint32_t)(script_value_low(&R[b]) + 1);
        break;
      case 20:
      case 21:
      case 22:
      case 23:
        if (a >= n || !has_imm) STOP(34);
        set_value(&R[a], op == 20   ? script_value_id(imm)
                         : op == 23 ? script_value_float_bits(imm)
                                    : script_value_int((int32_t)imm));
        next = pc + 2;
        break;
      case 24: {
        if (a >= n || b >= n || c >= n) STOP(34);
        if (R[b].type != SCRIPT_VALUE_TABLE || !R[b].payload.table) STOP(34);
        const ScriptValue nil = script_value_nil();
        const ScriptValue* got = script_table_get(R[b].payload.table, &R[c], &nil);
        copy_value(&R[a], got ? got : &nil);
        break;
      }
      case 25: {
        if (a >= n) STOP(34);
        ScriptTable* t = nullptr;
        if ((rc = script_table_create(&t, SCRIPT_TABLE_BUCKETS_NEW)) != 0) STOP(rc);
        script_value_clear(&R[a]);
        R[a].payload.table = t;
        R[a].type = SCRIPT_VALUE_TABLE;
        break;
      }
      case 27: {
        if (a >= n || b >= n || c >= n) STOP(34);
        if (R[b].type == SCRIPT_VALUE_NIL) break;
        if (R[b].type != SCRIPT_VALUE_FUNCTION || !R[b].payload.funcref) STOP(34);
        if (R[0].type != SCRIPT_VALUE_TABLE || !R[0].payload.table) STOP(34);
        // Each nested call costs native stack: a deep chain ends the frame instead.
        if (f->depth + 1 > SCRIPT_CALL_NESTING_MAX) STOP(28);
        ScriptValue callee = script_value_nil();
        in->instructions_left = left;
        rc = script_execute(in, R[b].payload.funcref, R[b].aux, R[0].payload.table, &R[c], &callee, nullptr,
                            f->depth + 1);
        left = in->instructions_left;
        if (rc) {
          script_value_clear(&callee);
          STOP(rc);
        }
        copy_value(&R[a], &callee);
        script_value_clear(&callee);
        break;
      }
      case 29: {
        if (a >= n || !has_imm) STOP(34);
        if (!script_funcref_retain(f->funcref)) STOP(132);
        ScriptValue fn = script_value_nil();
        fn.payload.funcref = f->funcref;
        fn.aux = imm;
        fn.type = SCRIPT_VALUE_FUNCTION;
        script_value_assign(&R[a], &fn);
        script_funcref_release(f->funcref);
        next = pc + 2;
        break;
      }
      case 31:
        if (a >= n) STOP(34);
        script_value_assign(result, &R[a]);
        STOP(0);
      case 32:
        if (b >= n) STOP(34);
        if ((rc = push_arg(f, a, &R[b])) != 0) STOP(rc);
        break;
      case 33:
        if (a >= n) STOP(34);
        f->pc = pc;
        in->instructions_left = left;
        rc = native_call(f, a, b, c, suspended);
        left = in->instructions_left;
        if (rc) STOP(rc);
        break;
      case 34:
      case 35: {
        if (a >= n || b >= n) STOP(34);
        ScriptValue out = script_value_nil();
        if (R[b].type == SCRIPT_VALUE_INT) {
          const int32_t v = (int32_t)script_value_low(&R[b]);
          out = op == 34 ? truth_value(v == 0) : script_value_int((int32_t)(0u - (uint32_t)v));
        } else if (R[b].type == SCRIPT_VALUE_FLOAT) {
          out = op == 34 ? truth_value(x87_equal_f32(script_value_as_float(&R[b]), 0.0f))
                         : script_value_float_bits(script_value_low(&R[b]) ^ 0x80000000u);
        }
        set_value(&R[a], out);
        break;
      }
      case 36: {
        if (a >= n || b >= n || c >= n || !has_imm) STOP(34);
        if (R[a].type > SCRIPT_VALUE_ID || R[b].type > SCRIPT_VALUE_ID || R[c].type > SCRIPT_VALUE_ID) STOP(129);
        next = pc + 2;
        if (R[a].type == SCRIPT_VALUE_INT && R[b].type == SCRIPT_VALUE_INT && R[c].type == SCRIPT_VALUE_INT) {
          // The common integer loop inline, with the same rules as the general path.
          const int32_t x = (int32_t)script_value_low(&R[a]), limit = (int32_t)script_value_low(&R[b]);
          const int32_t step = (int32_t)script_value_low(&R[c]);
          if (step < 0 ? x >= limit : x <= limit) {
            R[a].payload.bits = (uint32_t)x + (uint32_t)step;
            next = imm;
          }
          break;
        }
        const ScriptValue zero = script_value_float(0.0f);
        const bool down = script_compare(8, &R[c], &zero);
        next = pc + 2;
        if (script_compare(down ? 5 : 7, &R[a], &R[b])) {
          ScriptValue out = script_value_nil();
          if ((rc = script_arith(12, &R[a], &R[c], &out)) != 0) STOP(rc);
          set_value(&R[a], out);
          next = imm;
        }
        break;
      }
      case 37:
      case 38:
      case 39:
        if (!has_imm) STOP(34);
        {
          const ScriptValue v = op == 38 ? script_value_float_bits(imm) : script_value_int((int32_t)imm);
          if ((rc = push_arg(f, a, &v)) != 0) STOP(rc);
        }
        next = pc + 2;
        break;
      case 40:
      case 41:
      {
        const ScriptValue v = op == 41 ? script_value_float(x87_i32_to_f32((int32_t)b)) : script_value_int((int32_t)b);
        if ((rc = push_arg(f, a, &v)) != 0) STOP(rc);
        break;
      }
      case 42:
        script_value_clear(result);
        STOP(0);
      default:
        break;
    }
    pc = next;
  }
  rc = 0;
stop:
  f->pc = pc;
  in->instructions_left = left;
  return rc;
}

#undef STOP

}  // namespace

const ScriptNativeTable* script_natives_unbuilt(void) { return &kUnbuiltNatives.table; }

namespace {
const ScriptNativeTable* g_natives = &kUnbuiltNatives.table;
}

const ScriptNativeTable* script_natives_install(const ScriptNativeTable* table) {
  const ScriptNativeTable* before = g_natives;
  g_natives = table ? table : &kUnbuiltNatives.table;
  return before;
}

void script_instance_vm_init(ScriptInstance* instance) {
  if (!instance) return;
  memset(instance, 0, sizeof *instance);
  instance->instruction_budget = SCRIPT_INSTRUCTION_BUDGET;
  instance->instructions_left = SCRIPT_INSTRUCTION_BUDGET;
}

int script_native_call(ScriptInstance* instance, uint32_t id, ScriptNativeArg* args, uint32_t count,
                       ScriptValue* result) {
  if (!instance || !result) return 22;
  if (id >= SCRIPT_NATIVE_COUNT) return 129;
  const ScriptNativeTable* table = instance->natives ? instance->natives : g_natives;
  if (!table->entries[id]) return 129;
  return table->entries[id](table->context, instance, args, count, result);
}

void script_native_stop_suppressed_report(void) {
  const uint64_t n = g_native_stop_dropped.exchange(0, std::memory_order_relaxed);
  if (n) zarn_log("WSCRIPT_NATIVE_STOP_SUPPRESSED count=%llu", (unsigned long long)n);
}

int script_compare(uint32_t code, const ScriptValue* a, const ScriptValue* b) {
  int d = 0;
  if (!a || !b || !order_of(a, b, &d)) return 0;
  switch (code) {
    case 5:
      return d >= 0;
    case 6:
      return d > 0;
    case 7:
      return d <= 0;
    default:
      return d < 0;
  }
}

int script_arith(uint32_t code, const ScriptValue* a, const ScriptValue* b, ScriptValue* out) {
  *out = script_value_nil();
  const uint32_t ta = a->type, tb = b->type;
  if (code == 12 && ta == SCRIPT_VALUE_ID && tb == SCRIPT_VALUE_ID) {
    *out = script_value_id(script_value_low(a) + script_value_low(b));
    return 0;
  }
  const bool numbers = (ta == SCRIPT_VALUE_INT || ta == SCRIPT_VALUE_FLOAT) && (tb == SCRIPT_VALUE_INT || tb == SCRIPT_VALUE_FLOAT);
  if (!numbers || (code == 17 && (ta == SCRIPT_VALUE_FLOAT || tb == SCRIPT_VALUE_FLOAT))) return 0;
  if (ta == SCRIPT_VALUE_INT) {
    const int32_t x = (int32_t)script_value_low(a);
    const int32_t y = tb == SCRIPT_VALUE_FLOAT ? script_float_to_i32(script_value_as_float(b)) : (int32_t)script_value_low(b);
    const uint32_t ux = (uint32_t)x, uy = (uint32_t)y;
    switch (code) {
      case 12:
        *out = script_value_int((int32_t)(ux + uy));
        return 0;
      case 13:
        *out = script_value_int((int32_t)(ux - uy));
        return 0;
      case 14:
        *out = script_value_int((int32_t)(ux * uy));
        return 0;
      case 15:
      case 17:
        if (y == 0 || (x == INT32_MIN && y == -1)) return 33;
        *out = script_value_int(code == 15 ? x / y : x % y);
        return 0;
      default:
        return 0;
    }
  }
  const double left = x87_load_f32(script_value_as_float(a));
  const float right = tb == SCRIPT_VALUE_INT ? x87_i32_to_f32((int32_t)script_value_low(b)) : script_value_as_float(b);
  double r;
  switch (code) {
    case 12:
      r = x87_add_f32(left, right);
      break;
    case 13:
      r = x87_sub_f32(left, right);
      break;
    case 14:
      r = x87_mul_f32(left, right);
      break;
    case 15:
      r = x87_div_f32(left, right);
      break;
    default:
      return 0;
  }
  *out = script_value_float(x87_store_f32(r));
  return 0;
}

int script_execute(ScriptInstance* instance, ScriptFuncRef* funcref, uint32_t function, ScriptTable* self,
                   const ScriptValue* argument, ScriptValue* result, ScriptContinuation* continuation,
                   uint32_t depth) {
  if (!instance || !funcref || !self || !result || function >= funcref->entry_count) return 22;
  if (funcref->entries[0].lo < 2) return 34;
  // Code restored from a replay runs only once a loaded module's equal chunk adopted it.
  if (funcref->prototype && !funcref->prototype->module) return 120;
  Frame f = {};
  f.instance = instance;
  f.funcref = funcref;
  f.function = function;
  f.depth = depth;
  if (continuation) {
    f.regs = continuation->registers;
    f.reg_count = continuation->register_count;
    f.slots = continuation->slots;
    f.slot_count = continuation->slot_count;
    f.pc = continuation->resume_pc;
    f.pushed = continuation->pushed;
    f.resumed = true;
    continuation->registers = nullptr;
    continuation->slots = nullptr;
    // The suspended native's result is never delivered.
    if (continuation->result_register < f.reg_count) script_value_clear(&f.regs[continuation->result_register]);
  } else {
    f.reg_count = funcref->entries[0].lo;
    f.slot_count = funcref->entries[function].hi;
    // One block for both: the registers, then the slots.
    if (!frame_alloc(&f)) {
      frame_stack_leave(&f);
      return 12;
    }
    f.slots = f.slot_count ? (ScriptNativeArg*)(f.regs + f.reg_count) : nullptr;
    if (!script_table_retain(self)) {
      if (!f.stacked) free(f.regs);
      frame_stack_leave(&f);
      return 132;
    }
    f.regs[0].payload.table = self;
    f.regs[0].type = SCRIPT_VALUE_TABLE;
    if (argument) copy_value(&f.regs[1], argument);
    f.pc = funcref->entries[function].start;
  }
  bool suspended = false;
  const int rc = run(&f, result, &suspended);
  if (suspended) {
    frame_stack_leave(&f);
    return rc;
  }
  frame_release(&f);
  if (continuation) {
    if (instance->continuation == continuation) instance->continuation = nullptr;
    continuation_free(continuation);
  }
  return rc;
}

// Tells the game's sound system that a numbered outer call ended; its failure becomes the
// result when the script itself succeeded.
static int outer_call_end(ScriptInstance* instance, uint64_t number, int rc) {
  if (!instance->sound_report || !instance->sound) return rc;
  const ScriptVmNeighbourOps* ops = script_vm_neighbours();
  ScriptStepRecord record = {};
  int end = ops->sound_script_call_end(ops->context, instance->sound, instance, number, &record);
  if (!end) end = record.error;
  return rc ? rc : end;
}

// Numbers a new outer call when none runs; 0 with *numbered, or 132 at the counter's mark.
static int outer_call_begin(ScriptInstance* instance, bool* numbered) {
  *numbered = false;
  if (instance->outer_call) return 0;
  if (instance->call_counter == UINT64_MAX) return 132;
  instance->outer_call = ++instance->call_counter;
  instance->instructions_left = instance->instruction_budget;
  *numbered = true;
  return 0;
}

int script_call(ScriptInstance* instance, ScriptFuncRef* funcref, uint32_t function, ScriptTable* self,
                ScriptValue* result) {
  if (!instance || !funcref) return 22;
  if (instance->execution_depth == UINT32_MAX || !script_funcref_retain(funcref)) return 132;
  const uint64_t saved_outer = instance->outer_call;
  bool numbered = false;
  int rc = outer_call_begin(instance, &numbered);
  if (rc == 0) {
    const uint64_t number = instance->outer_call;
    ++instance->execution_depth;
    rc = script_execute(instance, funcref, function, self, nullptr, result, nullptr, 0);
    --instance->execution_depth;
    if (numbered) rc = outer_call_end(instance, number, rc);
  }
  instance->outer_call = saved_outer;
  script_funcref_release(funcref);
  return rc;
}

int script_continuation_resume(ScriptInstance* instance) {
  if (!instance || !instance->continuation) return 22;
  if (instance->execution_depth == UINT32_MAX || instance->call_counter == UINT64_MAX) return 132;
  ScriptContinuation* cont = instance->continuation;
  const uint64_t saved_outer = instance->outer_call;
  bool numbered = false;
  outer_call_begin(instance, &numbered);  // cannot fail: the counter was checked above
  const uint64_t number = instance->outer_call;
  ScriptTaskItem* saved_item = instance->current_item;
  instance->current_item = cont->current_item;
  ++instance->execution_depth;
  const ScriptVmNeighbourOps* ops = script_vm_neighbours();
  int rc = ops->challenge_complete_step(ops->context, instance, cont->waiting_task);
  if (rc == 0) {
    ScriptTable* self = cont->registers && cont->registers[0].type == SCRIPT_VALUE_TABLE ? cont->registers[0].payload.table
                                                                                          : nullptr;
    ScriptValue result = script_value_nil();
    rc = script_execute(instance, cont->funcref, cont->function, self, nullptr, &result, cont, 0);
    script_value_clear(&result);
  }
  --instance->execution_depth;
  instance->current_item = saved_item;
  if (numbered) rc = outer_call_end(instance, number, rc);
  instance->outer_call = saved_outer;
  if (rc != 16 && instance->continuation) script_continuation_drop(instance);
  return rc;
}

void script_continuation_drop(ScriptInstance* instance) {
  if (!instance || !instance->continuation) return;
  ScriptContinuation* c = instance->continuation;
  instance->continuation = nullptr;
  if (c->waiting_task && c->waiting_task->cancel_code == 0) c->waiting_task->cancel_code = 105;
  if (c->slots) {
    for (uint32_t i = c->slot_count; i-- > 0;) script_value_clear(&c->slots[i].value);
  }
  if (c->registers) {
    for (uint32_t i = c->register_count; i-- > 0;) script_value_clear(&c->registers[i]);
  }
  free(c->registers);  // the slots share the registers' block
  continuation_free(c);
}
