// The registry that installs the banks delivered by the read queue into slots of their
// own (the boot service's are 10 to 249), keyed by the leaf's id.
#pragma once

#include <stdint.h>

#include "game/rider/anim/anim_bank.h"

struct AnimRegistryEntry {
  int32_t key;  // -1 free
  uint8_t slot;
  AnimBank* bank;
  uint32_t* clips;  // indices of the bank's non-empty clips
  uint32_t clip_count;
  uint32_t pins;  // non-zero refuses removal
};

struct AnimBankRegistry {
  AnimBankSlots* slots;
  AnimRegistryEntry* entries;
  uint32_t count;
  int32_t initialised;
};

struct AnimRegistryAdd {
  uint8_t slot;  // 255 until known
  int32_t installed;
  int32_t error;
};

struct AnimRegistryRemove {
  int32_t done;
  int32_t removed;
  int32_t error;
};

// 1, or 0 when already initialised, out of range or out of memory.
int anim_bank_registry_init(AnimBankRegistry* registry, AnimBankSlots* slots, uint32_t count, uint32_t first_slot);
// 1 bound; 0 with the error (22 a null argument or uninitialised, 16 bound elsewhere, the
// lock's error).
int anim_bank_registry_bind(AnimBankRegistry* registry, AnimBankSlots* slots, int32_t* error);
// 0 installed or found; 1 refused; 2 out of memory; else the parse code.
int anim_bank_registry_add(AnimBankRegistry* registry, int32_t key, const uint8_t* data, uint64_t length,
                           AnimRegistryAdd* result);
// 1, with the result; 0 when the lock fails.
int anim_bank_registry_remove(AnimBankRegistry* registry, int32_t key, AnimRegistryRemove* result);
// 1 released (the registry cleared); 0 with the error 16 while a bank cannot go.
int anim_bank_registry_release(AnimBankRegistry* registry, int32_t* error);
