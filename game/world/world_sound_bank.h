// Kind-20 records: a sound bank archive carried in a section payload, loaded into bank slot
// 8 + bank index of the sound system on the sound system's owner thread, and unloaded again
// by a resumable release. The sound system is reached through a table of operations whose
// unbuilt entries answer 129. Engine thread.
#pragma once

#include <stdint.h>

struct ArchiveIndex;
struct ArchiveNode;

enum : uint32_t {
  WORLD_SOUND_BANK_FIRST_SLOT = 8,
  WORLD_SOUND_BANK_WORDS = 512,  // slot words from here name no bank
};

struct WorldSoundBankOps {
  void* context;
  // 22 when the sound system has no bank table or owner context.
  int (*check)(void* context, void* sound);
  // Runs fn(data) on the sound system's owner thread (at once when already there) and
  // answers its status.
  int (*run_on_owner)(void* context, void* sound, int (*fn)(void* data), void* data);
  int (*on_owner)(void* context, void* sound);   // 1 on the owner thread
  int (*available)(void* context, void* sound);  // 1 available
  int (*busy)(void* context, void* sound);       // 0 unless the system or its slots 3 and 4 are busy
  int (*slot_exists)(void* context, void* sound, uint32_t slot);  // 1 when it exists
  // Loads the member into the slot, flags it and records the row for the bank; 1 on
  // success, else *error.
  int (*load_member)(void* context, void* sound, uint32_t slot, ArchiveIndex* archive, ArchiveNode* member,
                     uint8_t row, const void* owner, int32_t* error);
  int (*slot_owned_by)(void* context, void* sound, uint32_t slot, const void* owner);  // 1 when it is
  // 0 when done, 16 while still running, or a code.
  int (*stop_work)(void* context, void* sound, uint32_t slot);
  int (*unload)(void* context, void* sound, uint32_t slot);
};
const WorldSoundBankOps* world_sound_bank_ops_unbuilt(void);
const WorldSoundBankOps* world_sound_bank_ops_install(const WorldSoundBankOps* ops);
const WorldSoundBankOps* world_sound_bank_ops(void);

struct WorldSoundBank {
  ArchiveIndex* archive;  // over the record's copy of the payload
  void* sound;
  uint32_t slot_word;
  uint32_t bank;  // slot word >> 8
  uint32_t loading;
  uint32_t ready;
  uint32_t state;  // release progress 0..3
  int32_t error;
};

// Status; a failure stays in the record's error word and the record in the slot.
int world_sound_bank_create(WorldSoundBank** slot, void* sound, uint32_t slot_word, const uint8_t* payload,
                            uint64_t size);
// 16 (call again) or a callee's code while not done; then frees the record and answers its
// error word.
int world_sound_bank_release(WorldSoundBank* record);
// The same; *freed = 1 once the record is gone (its code is then the record's error word).
int world_sound_bank_release_freed(WorldSoundBank* record, int32_t* freed);
