// The boot service's sound bank slots: the keyed bank table with the owner record it
// consults, as the boot service makes and releases it and the script packages' "snd"
// leaves load and unload through it.
#pragma once

#include <stdint.h>

#include "audio/engine/bank/bank_slot.h"

struct AudioServices;
struct BootNeighbours;
struct ScriptLeafOps;

struct SoundBankSlots {
  KeyedBankTable table;
  KeyedBankOwner owner;
  AudioServices* system;  // the game module's audio services the slots were made for
};

// Gives the keyed table the sound system's bank slot table (null: none, loads answer 14).
void sound_bank_slots_bind(SoundBankSlots* slots, BankSlotTable* table);

// The leaf entries: the leaf's node is the span; its size must fit 32 bits (22).
int sound_bank_load_leaf(SoundBankSlots* slots, int32_t id, ArchiveIndex* index, ArchiveNode* leaf, int32_t* slot,
                         int32_t* error);
int32_t sound_bank_slot_error(SoundBankSlots* slots, int32_t id);
int sound_bank_unload_leaf(SoundBankSlots* slots, int32_t id, int32_t* done);

// Fills the three sound entries of the leaf table.
void sound_bank_fill_leaf_ops(ScriptLeafOps* ops);
// Fills the boot service's bank slot set-up and release.
void sound_bank_fill_boot_neighbours(BootNeighbours* neighbours);
