/*
 * Copies, compares and hashes script values, and keeps them in reference-counted hash tables with
 * chained buckets. A table or function value owns one reference, so copies go through
 * script_value_assign and removals through script_value_clear; the plain types own nothing. A
 * lookup hashes its key to a bucket head stored inside the array, then walks the separately
 * allocated nodes linked from it. When a table's count reaches 0 its entries are dropped, and
 * tables that die with them join a worklist. Each filled module slot owns a cell, which in turn
 * owns one table reference.
 */
#include "script/vm/script_value.h"

#include <stdlib.h>
#include <string.h>

#include "host/float/x87.h"
#include "script/vm/script_chunk.h"

// The 64-bit truncation (NaN, infinities and magnitudes of 2^63 or more give -2^63), of
// which an integer keeps the low 32 bits: 1e10 is 1410065408 and an infinity 0.
int32_t script_float_to_i32(float f) { return x87_low32(x87_trunc64_f32(f)); }

// Leaves the pointer in v as it was, since only the local t is emptied. Callers therefore pass a
// copy of a value they have already overwritten.
static void release_payload(ScriptValue* v) {
  if (v->type == SCRIPT_VALUE_TABLE) {
    ScriptTable* t = v->payload.table;
    script_table_release(&t);
  } else if (v->type == SCRIPT_VALUE_FUNCTION) {
    script_funcref_release(v->payload.funcref);
  }
}

void script_value_assign(ScriptValue* dst, const ScriptValue* src) {
  if (!dst || !src) return;
  if (src->type < SCRIPT_VALUE_TABLE && dst->type < SCRIPT_VALUE_TABLE) {
    // Nothing to take or drop: the common case, field by field.
    const uint32_t bits = (uint32_t)src->payload.bits, type = src->type;
    dst->payload.bits = bits;
    dst->aux = 0;
    dst->type = type;
    return;
  }
  ScriptValue next = script_value_nil();
  if (src->type == SCRIPT_VALUE_TABLE) {
    if (src->payload.table) script_table_retain(src->payload.table);
    next.payload.table = src->payload.table;
  } else if (src->type == SCRIPT_VALUE_FUNCTION) {
    if (src->payload.funcref) script_funcref_retain(src->payload.funcref);
    next.payload.funcref = src->payload.funcref;
    next.aux = src->aux;
  } else {
    next.payload.bits = (uint32_t)src->payload.bits;
  }
  next.type = src->type;
  // The release comes last because it may free the node that src points into; by then everything
  // needed from src is in next.
  ScriptValue old = *dst;
  *dst = next;
  release_payload(&old);
}

void script_value_clear_reference(ScriptValue* v) {
  // The value is already nil while the release runs, so the dropped pointer can't be reached
  // through it.
  ScriptValue old = *v;
  *v = script_value_nil();
  release_payload(&old);
}

int script_value_equal(const ScriptValue* a, const ScriptValue* b) {
  if (!a || !b) return 0;
  const uint32_t ta = a->type, tb = b->type;
  if (ta == tb) {
    // The function index in aux takes no part: two function values with the same identity are
    // equal whatever their aux.
    if (ta == SCRIPT_VALUE_FUNCTION) {
      return script_funcref_identity(a->payload.funcref) == script_funcref_identity(b->payload.funcref);
    }
    if (ta == SCRIPT_VALUE_TABLE) return a->payload.table == b->payload.table;
    // Floats of the same type compare by bits here, so 0.0 and -0.0 differ, and a NaN equals
    // another with the same bits.
    return script_value_low(a) == script_value_low(b);
  }
  // With the float on the left the integer is converted: 1.5 against 1 compares 1.5 with 1.0 and
  // gives 0.
  if (ta == SCRIPT_VALUE_FLOAT && tb == SCRIPT_VALUE_INT) {
    const float right = x87_i32_to_f32((int32_t)script_value_low(b));
    return x87_compare_f32(script_value_as_float(a), right) == X87_EQUAL;
  }
  // With the integer on the left the float is truncated: 1 against 1.5 compares 1 with 1 and gives
  // 1.
  if (ta == SCRIPT_VALUE_INT && tb == SCRIPT_VALUE_FLOAT) {
    return (int32_t)script_value_low(a) == script_float_to_i32(script_value_as_float(b));
  }
  // An id on the left matches an integer with the same low word; an integer on the left never
  // matches an id.
  if (ta == SCRIPT_VALUE_ID && tb == SCRIPT_VALUE_INT) return script_value_low(a) == script_value_low(b);
  return 0;
}

uint32_t script_value_hash(const ScriptValue* v) {
  // Uses the same identity as script_value_equal, so equal functions land in the same bucket.
  if (v->type == SCRIPT_VALUE_FUNCTION) {
    return (uint32_t)(uintptr_t)script_funcref_identity(v->payload.funcref);
  }
  return (uint32_t)v->payload.bits;
}

int script_table_retain(ScriptTable* table) {
  // Stopping at the top keeps the count from wrapping to 0, which the release code takes as
  // already dropped.
  if (!table || table->references == UINT64_MAX) return 0;
  ++table->references;
  return 1;
}

// Drops what a released table's entry holds; a table whose count reaches 0 joins the
// worklist instead of being released here, so no nesting depth reaches the stack.
static void drop_into(ScriptValue* v, ScriptTable** work) {
  if (v->type == SCRIPT_VALUE_TABLE) {
    ScriptTable* t = v->payload.table;
    if (t && t->references && --t->references == 0) {
      t->release_link = *work;
      *work = t;
    }
  } else if (v->type == SCRIPT_VALUE_FUNCTION) {
    script_funcref_release(v->payload.funcref);
  }
  *v = script_value_nil();
}

void script_table_release(ScriptTable** slot) {
  if (!slot || !*slot) return;
  ScriptTable* t = *slot;
  *slot = nullptr;
  // Only the step from 1 to 0 goes on to free; a count of 2 becomes 1 and the table stays.
  if (t->references == 0 || --t->references != 0) return;
  ScriptTable* work = t;
  t->release_link = nullptr;
  while (work) {
    ScriptTable* cur = work;
    // The table is unlinked before its entries are visited, because drop_into pushes newly dead
    // tables onto the front of work.
    work = cur->release_link;
    cur->release_link = nullptr;
    // Counts down from mask to 0, so with 64 buckets i runs from 63 to 0.
    for (uint32_t i = cur->mask + 1; i-- > 0;) {
      ScriptTableNode* head = &cur->buckets[i];
      ScriptTableNode* node = head;
      while (node) {
        ScriptTableNode* next = node->next;
        drop_into(&node->value, &work);
        drop_into(&node->key, &work);
        // The head is part of the buckets array and goes with it below; only chained nodes are
        // allocations of their own.
        if (node != head) free(node);
        node = next;
      }
      head->next = nullptr;
    }
    free(cur->buckets);
    free(cur);
  }
}

int script_table_create(ScriptTable** slot, uint32_t bucket_count) {
  // An occupied slot is refused, so no reference is overwritten. The mask test rejects 6 (6 & 5 is
  // 4) and accepts 8 (8 & 7 is 0).
  if (!slot || *slot || bucket_count < 2 || (bucket_count & (bucket_count - 1)) != 0) return 22;
  ScriptTable* t = (ScriptTable*)calloc(1, sizeof *t);
  if (!t) return 12;
  // Zeroed memory makes every head an empty entry, as nil is type 0 and next is null.
  t->buckets = (ScriptTableNode*)calloc(bucket_count, sizeof(ScriptTableNode));
  if (!t->buckets) {
    free(t);
    return 12;
  }
  t->references = 1;
  t->mask = bucket_count - 1;
  *slot = t;
  return 0;
}

// Keys of one plain type compare by their low word; the rest by the full rules. Chains are
// long in big tables, so the common case stays out of the general comparison.
static inline int key_equal(const ScriptValue* a, const ScriptValue* b) {
  if (a->type == b->type && a->type < SCRIPT_VALUE_TABLE) return (uint32_t)a->payload.bits == (uint32_t)b->payload.bits;
  return script_value_equal(a, b);
}

uint32_t script_table_bucket(const ScriptTable* table, const ScriptValue* key) {
  // The remainder by the mask, not the mask itself: the last bucket is never chosen.
  return script_value_hash(key) % table->mask;
}

int script_table_set(ScriptTable* table, const ScriptValue* key, const ScriptValue* value) {
  if (!table || !key || !value || table->mask == 0) return 22;
  if (key->type == SCRIPT_VALUE_NIL) return 0;
  ScriptTableNode* head = &table->buckets[script_table_bucket(table, key)];
  const bool removing = value->type == SCRIPT_VALUE_NIL;
  // A nil value in the head means the whole bucket is empty, a rule the removal below keeps by
  // refilling the head from the chain.
  if (head->value.type == SCRIPT_VALUE_NIL) {
    if (removing) return 0;
    script_value_assign(&head->key, key);
    script_value_assign(&head->value, value);
    return 0;
  }
  // The stored key is the left operand, which matters for mixed types: a stored id 5 is found by
  // integer 5, but a stored integer 5 isn't found by id 5.
  if (key_equal(&head->key, key)) {
    script_value_assign(&head->value, value);
    if (head->value.type == SCRIPT_VALUE_NIL) {
      script_value_clear(&head->key);
      // The first chained node moves up, so the bucket's other keys stay reachable.
      ScriptTableNode* first = head->next;
      if (first) {
        // Key and value move with their references, so the node is freed without clearing them.
        head->key = first->key;
        head->value = first->value;
        head->next = first->next;
        free(first);
      }
    }
    return 0;
  }
  ScriptTableNode* prev = head;
  for (ScriptTableNode* node = head->next; node; prev = node, node = node->next) {
    if (!key_equal(&node->key, key)) continue;
    if (removing) {
      prev->next = node->next;
      script_value_clear(&node->value);
      script_value_clear(&node->key);
      free(node);
    } else {
      script_value_assign(&node->value, value);
    }
    return 0;
  }
  if (removing) return 0;
  ScriptTableNode* node = (ScriptTableNode*)calloc(1, sizeof *node);
  if (!node) return 12;
  // The node is filled before it is linked at the tail, where prev stopped after the walk.
  script_value_assign(&node->key, key);
  script_value_assign(&node->value, value);
  prev->next = node;
  return 0;
}

const ScriptValue* script_table_get(const ScriptTable* table, const ScriptValue* key, const ScriptValue* fallback) {
  // Null means bad arguments, while an absent key gives the caller's own fallback pointer.
  if (!table || !key || !fallback || table->mask == 0) return nullptr;
  const ScriptTableNode* head = &table->buckets[script_table_bucket(table, key)];
  if (head->value.type == SCRIPT_VALUE_NIL) return fallback;
  for (const ScriptTableNode* node = head; node; node = node->next) {
    if (key_equal(&node->key, key)) return &node->value;
  }
  return fallback;
}

const ScriptValue* script_table_get_id(const ScriptTable* table, uint32_t id, const ScriptValue* fallback) {
  const ScriptValue key = script_value_id(id);
  return script_table_get(table, &key, fallback);
}

static void cell_release(ScriptValueCell** slot) {
  ScriptValueCell* cell = *slot;
  *slot = nullptr;
  if (!cell) return;
  script_table_release(&cell->table);
  free(cell);
}

int script_value_table_slot_reset(ScriptValueTable* vt, uint32_t index) {
  if (!vt || index >= SCRIPT_VALUE_TABLE_SLOTS) return 22;
  // The old table is let go before anything is allocated, so a failure leaves the slot empty.
  cell_release(&vt->slots[index]);
  ScriptValueCell* cell = (ScriptValueCell*)calloc(1, sizeof *cell);
  if (!cell) return 12;
  const int rc = script_table_create(&cell->table, SCRIPT_TABLE_BUCKETS_GLOBAL);
  if (rc) {
    free(cell);
    return rc;
  }
  vt->slots[index] = cell;
  return 0;
}

int script_value_table_slot_clear(ScriptValueTable* vt, uint32_t index) {
  if (!vt || index >= SCRIPT_VALUE_TABLE_SLOTS) return 22;
  cell_release(&vt->slots[index]);
  return 0;
}

void script_value_table_clear(ScriptValueTable* vt) {
  if (!vt) return;
  for (uint32_t i = 0; i < SCRIPT_VALUE_TABLE_SLOTS; ++i) cell_release(&vt->slots[i]);
}

// The pointer is borrowed: no reference is added, so a caller that keeps it past a reset or clear
// of the slot must retain it.
ScriptTable* script_value_table_get(const ScriptValueTable* vt, uint32_t index) {
  if (!vt || index >= SCRIPT_VALUE_TABLE_SLOTS || !vt->slots[index]) return nullptr;
  return vt->slots[index]->table;
}
