// The sound frame: once per drawn frame the sound system advances everything that plays
// (bank loads, the world's sound groups, the sound slots, the music, speech, the speech
// duck, the mix ramps and the per-player gameplay sounds) and plays the thunder of a
// lightning flash. A frame is one resumable cycle of ten phases: a phase that answers 11 or
// 16 is taken up again by the next call with the same step; a call with another step is
// refused with 16 until the open cycle ends. The first real failure is printed once as a
// SOUND_FRAME_FAILURE line and latched until the frame is reset or stopped.
//
// Engine thread only. Codes: 22 bad arguments or links, 1 off the owner thread, 16 busy,
// 105 after a stop, 129 a failed flash or an unbuilt neighbour, else a phase's error.
#pragma once

#include <stdint.h>

#include "audio/engine/voice/sound_play.h"
#include "host/common/results.h"

struct BankSlotTable;
struct FileService;
struct GameModule;
struct GameRenderer;
struct SoundBankLoader;
struct SoundSlot;
struct SoundSystem;
struct SoundWorld;

enum : uint32_t {
  SOUND_FRAME_PHASES = 10,
  SOUND_FLASH_BANK_SLOT = 8,
  SOUND_FLASH_INSTRUMENT = 16,
  SOUND_FLASH_MIX_BUS = 5,
  SOUND_FLASH_UNDECIDED = 0,
  SOUND_FLASH_PLAY = 1,
  SOUND_FLASH_DONE = 2,
  SOUND_FLASH_FAILED = 3,
};

// The frame's own words beside the cycle words of the sound system record.
struct SoundFrameBlock {
  uint32_t loader_polled;  // phase 0 polled the bank loader in this cycle
  uint32_t flash_state;    // SOUND_FLASH_*
  int32_t flash_handle;    // the last flash's instance, -1 none
  int32_t flash_instance;  // the handle the current play reported, -1 none
  uint8_t flash_params_pushed;
  int32_t flash_params_depth;
  uint8_t flash_started;
  SoundInstanceList flash_list;
  SoundSlot* flash_slot;  // held only during the play
  uint32_t gameplay_phase;  // the per-player sound update's phase word
  // The latched errors of the delayed winner line (not latched here) and of the results
  // commentary (latched by the frame); their blocks write them.
  int32_t deferred_error;
  int32_t dispatch_error;
  // SOUND_WORLD_FRAME_FAILURE lines printed and dropped past the cap.
  uint32_t world_lines;
  uint64_t world_suppressed;
  uint8_t made;  // the flash handles start at -1 once
};

// What the frame reaches that is not below it: the loader poll (its record is the sound
// host's), the renderer's lightning, the sound world's group count and the gameplay sound
// update and drain. The product installs the entries whose owners exist; until then each
// entry of sound_frame_ops_unbuilt() answers 129 with its outs cleared.
struct SoundFrameOps {
  void* context;
  // One poll of the loader: its answer, and in *latched the loader's latched error (its
  // four words, then its file job's), 0 when none.
  int (*bank_loader_poll)(void* context, SoundBankLoader* loader, int32_t* latched);
  // Ends a poll a stop interrupted: 0 done, 16 not yet.
  int (*bank_loader_poll_finish)(void* context, SoundBankLoader* loader);
  // Queues an asynchronous load of a bank file into a slot of the host's table; *taken 1
  // once the loader took it (0: full for now, asked again).
  int (*bank_load)(void* context, SoundBankLoader* loader, BankSlotTable* table, FileService* files, uint32_t slot,
                   const char* path, int32_t priority, int32_t* taken);
  // 1 in *flashed exactly once after the course's lightning countdown ran out.
  int (*lightning_take)(void* context, GameRenderer* renderer, int32_t* flashed);
  int (*world_group_count)(void* context, SoundWorld* world, int64_t* count);
  // The per-player sound update of a course (phase 8 with a gameplay context).
  int (*gameplay_sound_update)(void* context, SoundSystem* system, GameModule* module, float seconds);
  // One step of the drain of the gameplay sounds a stopped frame cannot undo: the gameplay
  // sound stop, the results commentary and the winner line ends.
  int (*gameplay_sounds_drain)(void* context, SoundSystem* system, StepResult* out);
};

const SoundFrameOps* sound_frame_ops(void);
const SoundFrameOps* sound_frame_ops_unbuilt(void);
// Null puts the unbuilt table back; answers the table replaced.
const SoundFrameOps* sound_frame_ops_install(const SoundFrameOps* ops);

// Sets the flash handles to none; the creation calls it, the frame does it itself once.
void sound_frame_block_init(SoundFrameBlock* block);

int sound_system_frame(SoundSystem* system, float seconds);
// With the front end's fixed step of 0.02 s.
int sound_system_frame_frontend(SoundSystem* system);
// Phase 3: 0 without a music player; 14 when the player went away during its update.
int sound_music_update(SoundSystem* system);
int sound_world_frame(SoundSystem* system);

// Resumable; each fills {done, error, second error, flag} and answers the second error when
// done, else the step's code or 16.
int sound_frame_reset(SoundSystem* system, StepResult* out);
int sound_frame_stop(SoundSystem* system, StepResult* out);
int sound_world_exit(SoundSystem* system, StepResult* out);
