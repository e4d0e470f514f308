// Script values and tables: the 16-byte value every script datum is, the reference-counted
// hash tables keyed by values, and the 50 global tables of the script modules. Engine
// thread only; nothing is locked.
#pragma once

#include <stdint.h>
#include <string.h>

struct ScriptFuncRef;
struct ScriptTable;

enum : uint32_t {
  SCRIPT_VALUE_NIL = 0,
  SCRIPT_VALUE_INT = 1,
  SCRIPT_VALUE_FLOAT = 2,
  SCRIPT_VALUE_ID = 3,
  SCRIPT_VALUE_TABLE = 4,
  SCRIPT_VALUE_FUNCTION = 5,
};

enum : uint32_t {
  SCRIPT_VALUE_TABLE_SLOTS = 50,     // one global table per script module id
  SCRIPT_TABLE_BUCKETS_NEW = 32,     // a table made by a script
  SCRIPT_TABLE_BUCKETS_GLOBAL = 64,  // a module's global table
  SCRIPT_TABLE_BUCKETS_MESSAGE = 8,  // a message's argument table
};

// Types 1..3 keep a 32-bit quantity in the low half of the payload; types 4 and 5 hold one
// reference to their target. aux is the function index of a function value.
struct ScriptValue {
  union {
    uint64_t bits;
    ScriptTable* table;
    ScriptFuncRef* funcref;
  } payload;
  uint32_t aux;
  uint32_t type;
};
static_assert(sizeof(ScriptValue) == 16, "script values are 16 bytes");

struct ScriptTableNode {
  ScriptValue key;
  ScriptValue value;  // nil: the entry is empty
  ScriptTableNode* next;
};

struct ScriptTable {
  ScriptTableNode* buckets;   // mask + 1 chain heads
  uint64_t references;        // UINT64_MAX is full
  ScriptTable* release_link;  // the release worklist
  uint32_t mask;              // bucket count - 1
};

// Owns one reference to the slot's table.
struct ScriptValueCell {
  ScriptTable* table;
};

struct ScriptValueTable {
  ScriptValueCell* slots[SCRIPT_VALUE_TABLE_SLOTS];
};

// Inline: the interpreter makes one for almost every instruction.
inline ScriptValue script_value_of(uint32_t type, uint32_t low) {
  ScriptValue v;
  v.payload.bits = low;
  v.aux = 0;
  v.type = type;
  return v;
}
inline ScriptValue script_value_nil(void) { return script_value_of(SCRIPT_VALUE_NIL, 0); }
inline ScriptValue script_value_int(int32_t v) { return script_value_of(SCRIPT_VALUE_INT, (uint32_t)v); }
inline ScriptValue script_value_float_bits(uint32_t bits) { return script_value_of(SCRIPT_VALUE_FLOAT, bits); }
inline ScriptValue script_value_float(float v) {
  uint32_t bits;
  memcpy(&bits, &v, sizeof bits);
  return script_value_float_bits(bits);
}
inline ScriptValue script_value_id(uint32_t v) { return script_value_of(SCRIPT_VALUE_ID, v); }
inline uint32_t script_value_low(const ScriptValue* v) { return (uint32_t)v->payload.bits; }
inline float script_value_as_float(const ScriptValue* v) {
  union {
    uint32_t u;
    float f;
  } x;
  x.u = (uint32_t)v->payload.bits;
  return x.f;
}
// A float truncated toward zero as the processor does: out of range and NaN give INT32_MIN.
int32_t script_float_to_i32(float f);

// Copies src into dst: the new reference is taken before the old one is dropped, so a
// value assigned to itself, or a table member assigned over the table's last holder, is safe.
void script_value_assign(ScriptValue* dst, const ScriptValue* src);
// The same for a src of type 0..3, which holds nothing: no call when dst holds nothing either.
inline void script_value_set_plain(ScriptValue* dst, ScriptValue src) {
  if (dst->type < SCRIPT_VALUE_TABLE) {
    dst->payload.bits = (uint32_t)src.payload.bits;
    dst->aux = 0;
    dst->type = src.type;
  } else {
    script_value_assign(dst, &src);
  }
}
// Drops what the value holds and makes it nil; inline for the values that hold nothing.
void script_value_clear_reference(ScriptValue* v);
inline void script_value_clear(ScriptValue* v) {
  if (!v) return;
  if (v->type == SCRIPT_VALUE_TABLE || v->type == SCRIPT_VALUE_FUNCTION) {
    script_value_clear_reference(v);
    return;
  }
  *v = script_value_nil();
}
// 1 or 0. Asymmetric: the left operand's type decides how the right one is converted.
int script_value_equal(const ScriptValue* a, const ScriptValue* b);
// The bucket hash of a key: the function code's identity for functions, else the low half.
uint32_t script_value_hash(const ScriptValue* v);

// 1 when a reference was added; 0 for null or at the full mark.
int script_table_retain(ScriptTable* table);
// Empties the slot and drops one reference; the last one releases the table and, without
// recursion, every table only it held.
void script_table_release(ScriptTable** slot);
// 22 bad slot or bucket count (a power of two, at least 2); 12 out of memory.
int script_table_create(ScriptTable** slot, uint32_t bucket_count);
// 0, 22 bad arguments, 12 out of memory. A nil key changes nothing; a nil value removes.
int script_table_set(ScriptTable* table, const ScriptValue* key, const ScriptValue* value);
// The stored value's address (valid until the table next changes) or fallback when absent.
const ScriptValue* script_table_get(const ScriptTable* table, const ScriptValue* key, const ScriptValue* fallback);
const ScriptValue* script_table_get_id(const ScriptTable* table, uint32_t id, const ScriptValue* fallback);
// The bucket a key lands in.
uint32_t script_table_bucket(const ScriptTable* table, const ScriptValue* key);

// A new cell with a new 64-bucket table in slot index (the old one released first).
int script_value_table_slot_reset(ScriptValueTable* vt, uint32_t index);
int script_value_table_slot_clear(ScriptValueTable* vt, uint32_t index);
void script_value_table_clear(ScriptValueTable* vt);
// The slot's table, or null.
ScriptTable* script_value_table_get(const ScriptValueTable* vt, uint32_t index);
