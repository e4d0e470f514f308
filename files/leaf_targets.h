// What loading the leaves of script packages needs of three neighbours: the script host
// registers compiled script chunks, the sound bank slots load sound banks, the animation
// bank slots load animation banks. The script host's come through a table that the program
// fills at start-up (the stand-ins answer 129, or have nothing to release); the animation
// banks' through the operations the boot service puts beside the slots in the host's
// targets; the sound banks' are entries of the script host's table, filled by the sound
// system's keyed bank table (the stand-ins answer 129, or have nothing to release).
#pragma once

#include <stdint.h>

#include "files/archive_index.h"

struct ScriptHost;
struct SoundBankSlots;
struct AnimBankSlots;

struct AnimLeafResult {
  uint8_t slot;      // 255 none
  int32_t loaded;
  int32_t error;
};

struct AnimUnloadResult {
  int32_t done;
  int32_t second;
  int32_t error;
};

struct AnimLeafOps {
  // 0 with loaded set; 1 bad arguments or no free slot; 2 out of memory; else a parse error.
  int (*load)(AnimBankSlots* slots, int32_t id, const uint8_t* bytes, uint64_t length, AnimLeafResult* result);
  // 1 with done when released; the error 16 while the bank is in use.
  int (*unload)(AnimBankSlots* slots, int32_t id, AnimUnloadResult* result);
};
// Nothing can be loaded (129), so nothing needs releasing.
const AnimLeafOps* anim_leaf_ops_unbuilt(void);

// The leaf targets the script host keeps for its package loader.
struct ScriptLeafTargets {
  AnimBankSlots* animation;
  const AnimLeafOps* animation_ops;  // null: the stand-ins
  SoundBankSlots* sound;
  int32_t* slot_count;
  int32_t set;
};


struct ScriptLeafOps {
  void* context;
  // The host's targets record; null when the host has none.
  ScriptLeafTargets* (*targets)(void* context, ScriptHost* host);
  // 1 when the host is bound and can take chunks.
  int (*ready)(void* context, ScriptHost* host);
  // 1 registered (or already); 0 with the error.
  int (*chunk_register)(void* context, ScriptHost* host, ArchiveIndex* index, ArchiveNode* leaf, int32_t key,
                        int32_t* error);
  // 1 released (or one reference dropped); 0 with the error (16 while in use).
  int (*chunk_release)(void* context, ScriptHost* host, ArchiveNode* leaf, void** script_object, int32_t* error);
  // The sound bank slots are their own context.
  // 1 loaded (or already); 0 with the error.
  int (*sound_bank_load_leaf)(SoundBankSlots* slots, int32_t id, ArchiveIndex* index, ArchiveNode* leaf,
                              int32_t* slot, int32_t* error);
  int32_t (*sound_bank_slot_error)(SoundBankSlots* slots, int32_t id);
  // 0 with done set when the slot was released; 16 while the bank is in use.
  int (*sound_bank_unload_leaf)(SoundBankSlots* slots, int32_t id, int32_t* done);
};

// The table in use; never null.
const ScriptLeafOps* script_leaf_ops(void);
// Installs a table (null: the stand-ins) and returns the one it replaces.
const ScriptLeafOps* script_leaf_ops_install(const ScriptLeafOps* table);
const ScriptLeafOps* script_leaf_ops_unbuilt(void);
