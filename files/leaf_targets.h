// What loading the leaves of script packages needs of three neighbours: the script host
// registers compiled script chunks, the sound bank slots load sound banks, the animation
// bank set loads animation banks. They provide these; until they do, the program links
// stand-ins that answer 129 (unsupported).
#pragma once

#include <stdint.h>

#include "files/archive_index.h"

struct ScriptHost;
struct SoundBankSlots;
struct AnimBankSet;

// The leaf targets the script host keeps for its package loader.
struct ScriptLeafTargets {
  AnimBankSet* animation;
  SoundBankSlots* sound;
  int32_t* slot_count;
  int32_t set;
};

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

// The host's targets record; null when the host has none.
ScriptLeafTargets* script_host_leaf_targets(ScriptHost* host);
// 1 when the host is bound and can take chunks.
int script_host_ready(ScriptHost* host);
// 1 registered (or already); 0 with the error.
int script_chunk_register(ScriptHost* host, ArchiveIndex* index, ArchiveNode* leaf, int32_t key, int32_t* error);
// 1 released (or one reference dropped); 0 with the error (16 while in use).
int script_chunk_release(ScriptHost* host, ArchiveNode* leaf, void** script_object, int32_t* error);
// 1 loaded (or already); 0 with the error.
int sound_bank_load_leaf(SoundBankSlots* slots, int32_t id, ArchiveIndex* index, ArchiveNode* leaf, int32_t* slot,
                         int32_t* error);
int32_t sound_bank_slot_error(SoundBankSlots* slots, int32_t id);
// 0 with done set when the slot was released; 16 while the bank is in use.
int sound_bank_unload_leaf(SoundBankSlots* slots, int32_t id, int32_t* done);
// 0 with loaded set; 1 bad arguments or no free slot; 2 out of memory; else a parse error.
int anim_bank_load_leaf(AnimBankSet* set, int32_t id, const uint8_t* bytes, uint64_t length, AnimLeafResult* result);
// 1 with done when released; the error 16 while the bank is in use.
int anim_bank_unload_leaf(AnimBankSet* set, int32_t id, AnimUnloadResult* result);
