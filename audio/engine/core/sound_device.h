// The sound device: the audio output side the sound system attaches at start-up. It holds
// the block provider, the output with its DSP, the sound core (engine and instance table),
// the blob table, the group of 16 stream channels, the mix thread's control record and the
// thread, and runs up to 8 periodic hooks on the engine thread (the host context's owner).
//
// The attach builds the parts in a fixed order and stops at the first failing step, leaving
// what was made for the teardown. The teardown is resumable: every step that is not
// finished returns its error or 16 and the next call continues at that step; errors met on
// the way are latched and reported once, when it finishes.
#pragma once

#include <stdint.h>

#include <atomic>

#include "audio/engine/core/channel_group.h"
#include "audio/engine/core/mix_thread.h"
#include "audio/engine/core/sound_core.h"
#include "audio/engine/core/sound_neighbours.h"
#include "audio/engine/voice/bank_blob.h"
#include "audio/engine/voice/patch.h"
#include "audio/engine/voice/sound_instance.h"
#include "game/loop/game_random.h"
#include "host/services/host_context.h"

struct GameModule;

enum : uint32_t {
  SOUND_DEVICE_HOOKS = 8,
  SOUND_DEVICE_CHANNELS = 16,
  SOUND_DEVICE_BLOBS = 16,
  SOUND_I3DL2_ALL = 0x0FFF,
};

// The I3DL2 generic environment (the attach's) and padded cell (the teardown's).
extern const SoundI3dl2 SOUND_I3DL2_GENERIC;
extern const SoundI3dl2 SOUND_I3DL2_PADDED_CELL;

typedef int (*SoundDeviceHookFn)(void* argument);

struct SoundDeviceHook {
  SoundDeviceHookFn fn;
  void* argument;
};

struct SoundDspRecord {
  void* output;      // bound output
  void* dsp;         // the DSP made by the set-up
  SoundDspState state;
  SoundI3dl2 listener;
  SoundDspParams params;
};

struct SoundDetachResult {
  int32_t done;
  int32_t first_error;
  int32_t second_error;
};

struct SoundDevice {
  SoundInstanceShared shared;  // first: the instance table uses the start of the device
  GameRandom random;
  uint32_t seed;
  HostContext* context;
  GameModule* module;
  SoundDspRecord dsp;
  ChannelGroup channels;
  ChannelGroup* group;         // points at `channels` while the group lives
  BankBlobTable blobs;
  uint32_t blobs_touched;      // of the table the last teardown destroyed
  PatchListeners voice_setup;  // the voice source record, bound to the engine
  SharedBlockProvider* provider;
  void* output;
  SoundCore* core;
  MixThreadControl control;
  uint32_t dsp_stage;          // 0, 1, 2
  uint64_t dsp_cursor;
  int32_t dsp_error;
  uint8_t dsp_started;         // the stage has reset its cursor and error
  SoundDeviceHook hooks[SOUND_DEVICE_HOOKS];
  uint32_t hook_count;
  std::atomic<int32_t> hook_error;
  AudioOutputThread* thread;
  int32_t thread_error;
  uint8_t periodic_registered;
  uint8_t retire_registered;
  uint8_t attached;
  uint8_t streams_ready;
  uint8_t running;
  uint8_t dsp_reset;
  uint8_t teardown_busy;
  uint8_t thread_ending;       // the teardown's last call found the mix thread not yet ended (16)
  uint8_t retire_requested;
  uint8_t retired;
  uint32_t stage;              // 0..4
  uint64_t voice_cursor;
  uint64_t blob_cursor;
  int32_t first_error;
  int32_t second_error;
};

// 0, an errno code, or the negative code of the output set-up as it comes. 22 for a
// missing argument or a caller off the context's owner thread; 16 when a part is present,
// another context or module was used before, or a retirement is pending.
int sound_device_attach(SoundDevice* device, HostContext* context, GameModule* module, FileService* files,
                        const void* dsp_settings);
int sound_device_detach(SoundDevice* device, SoundDetachResult* out);
// The module's retirement hook: the teardown; done clears the registration.
int sound_device_retire_callback(void* device);
// After the teardown: the periodic callback leaves the context. 22 without a context; 16
// while a part or the retirement registration remains.
int sound_device_unregister(SoundDevice* device);

// 28 when 8 hooks are held, 22 for a null device or function.
int sound_device_hook_add(SoundDevice* device, SoundDeviceHookFn fn, void* argument);
// Removes the first entry equal in both fields; later entries move up.
int sound_device_hook_remove(SoundDevice* device, SoundDeviceHookFn fn, void* argument);
uint32_t sound_device_hook_count(const SoundDevice* device);
// Runs the hooks in order while the device is attached; stops at the first hook when the
// hook error is set. A missing hook function latches 22; a hook's failure latches its code.
int sound_device_hooks_run(SoundDevice* device);

// 22 when the record is in use; the defaults, the generic listener, then the DSP set-up.
int sound_dsp_init(SoundDspRecord* dsp, const void* settings);
// Stores the listener with every field valid, computes the DSP parameters and applies
// them between two output blocks; the mask is cleared afterwards.
int sound_dsp_apply(SoundDspRecord* dsp, const SoundI3dl2* listener);
// 22 when bound; the output's negative code as it comes.
int sound_dsp_bind_output(SoundDspRecord* dsp, void* output);
// 16 when an output is given and the DSP is still bound to one.
int sound_dsp_free(SoundDspRecord* dsp, void* output);

// Lets a test fail an attach step that has no table of its own: called with the step's
// name ("provider", "core", "blob_table", "ring", "group", "control", "thread",
// "start_output") before the step runs; a non-zero answer is the step's result. The
// teardown asks likewise before each call of its mix thread stop ("thread_stop"). Null: none.
typedef int (*SoundDeviceStepFault)(void* context, const char* step);
void sound_device_step_fault_install(SoundDeviceStepFault fault, void* context);

BankBlobTable* sound_device_blob_table(SoundDevice* device);
PatchListeners* sound_device_voice_setup(SoundDevice* device);
