/*
 * Wraps a keyed bank table and its owner record in one heap object and offers it through two
 * tables of function pointers, one for script leaves and one for boot. Boot creates the object,
 * then sound_bank_slots_bind must supply the bank slot table before leaf loads can succeed. Leaf
 * calls turn an archive node into a span and pass it to the keyed table.
 */
#include "audio/engine/bank/sound_bank_slots.h"

#include "audio/engine/voice/sound_memory.h"
#include "files/boot/boot_neighbours.h"
#include "files/leaf_targets.h"
#include "host/common/status.h"

namespace {

// Boolean style: 1 with the new slots in the empty slot, else 0 with *error.
int slots_init(void*, AudioServices* audio, SoundBankSlots** slot, int32_t first_id, uint32_t count, int32_t* error) {
  if (error) *error = 0;
  if (!slot || *slot || !error) {
    if (error) *error = ZARN_EINVAL;
    return 0;
  }
  SoundBankSlots* s = (SoundBankSlots*)sound_memory_zeroed(sizeof(SoundBankSlots));
  if (!s) {
    *error = ZARN_ENOMEM;
    return 0;
  }
  // The zeroed owner starts with no slot table and no closing flag.
  s->system = audio;
  int e = 0;
  if (!keyed_bank_table_init(&s->table, &s->owner, first_id, count, &e)) {
    // A failed table init keeps no allocation, so freeing the object is enough.
    sound_memory_release(s);
    *error = e != 0 ? e : ZARN_EIO;
    return 0;
  }
  *slot = s;
  return 1;
}

// Release style: 1 once finished and the slot cleared, else 0 with why.
int slots_release(void*, SoundBankSlots** slot, int32_t* error) {
  if (error) *error = 0;
  if (!slot || !error) {
    if (error) *error = ZARN_EINVAL;
    return 0;
  }
  SoundBankSlots* s = *slot;
  if (!s) return 1;
  int32_t done = 0;
  int rc = keyed_bank_table_destroy(&s->table, &done);
  // The object and the caller's pointer are kept, so the same call can be repeated until the
  // records are unloaded.
  if (!done) {
    *error = rc != 0 ? rc : ZARN_EBUSY;
    return 0;
  }
  sound_memory_release(s);
  *slot = nullptr;
  *error = rc;
  return 1;
}

}  // namespace

void sound_bank_slots_bind(SoundBankSlots* slots, BankSlotTable* table) {
  if (slots) slots->owner.slots = table;
}

int sound_bank_load_leaf(SoundBankSlots* slots, int32_t id, ArchiveIndex* index, ArchiveNode* leaf, int32_t* slot,
                         int32_t* error) {
  if (slot) *slot = -1;
  if (error) *error = 0;
  // The span length has 32 bits: a size of 4294967295 passes, while 4294967296 would be cut to 0
  // by the cast below.
  if (!slots || !leaf || !slot || !error || leaf->size > 0xFFFFFFFFull) {
    if (error) *error = ZARN_EINVAL;
    return 0;
  }
  int e = 0;
  int ok = keyed_bank_load(&slots->table, id, index, BankSlotSpan{leaf->data, (uint32_t)leaf->size, 0}, slot, &e);
  *error = e;
  return ok;
}

int32_t sound_bank_slot_error(SoundBankSlots* slots, int32_t id) {
  return slots ? keyed_bank_error(&slots->table, id) : 0;
}

int sound_bank_unload_leaf(SoundBankSlots* slots, int32_t id, int32_t* done) {
  if (!slots) {
    // Cleared here because the keyed unload, which otherwise does it, is not reached.
    if (done) *done = 0;
    return ZARN_EINVAL;
  }
  return keyed_bank_unload(&slots->table, id, done);
}

void sound_bank_fill_leaf_ops(ScriptLeafOps* ops) {
  if (!ops) return;
  ops->sound_bank_load_leaf = sound_bank_load_leaf;
  ops->sound_bank_slot_error = sound_bank_slot_error;
  ops->sound_bank_unload_leaf = sound_bank_unload_leaf;
}

void sound_bank_fill_boot_neighbours(BootNeighbours* n) {
  if (!n) return;
  n->sound_bank_slots_init = slots_init;
  n->sound_bank_slots_release = slots_release;
}
