// The sound device: the audio output side the sound system attaches at start-up. It holds
// the block provider, the output with its DSP, the sound core (engine and instance table),
// the blob table, the group of 16 stream channels, the mix thread's control record and the
// thread, and runs up to 8 periodic hooks on the engine thread.
#pragma once

#include <stdint.h>

#include <atomic>

#include "audio/engine/core/channel_group.h"
#include "audio/engine/voice/sound_instance.h"

enum : uint32_t {
  SOUND_DEVICE_HOOKS = 8,
};

typedef int (*SoundDeviceHookFn)(void* argument);

struct SoundDeviceHook {
  SoundDeviceHookFn fn;
  void* argument;
};

struct SoundDevice {
  SoundInstanceShared shared;  // first: the instance table uses the start of the device
  ChannelGroup channels;
  ChannelGroup* group;         // points at `channels` while the group lives
  SoundDeviceHook hooks[SOUND_DEVICE_HOOKS];
  uint32_t hook_count;
  std::atomic<int32_t> hook_error;
  uint8_t attached;
};

// 28 when 8 hooks are held, 22 for a null device or function.
int sound_device_hook_add(SoundDevice* device, SoundDeviceHookFn fn, void* argument);
// Removes the first entry equal in both fields; later entries move up.
int sound_device_hook_remove(SoundDevice* device, SoundDeviceHookFn fn, void* argument);
uint32_t sound_device_hook_count(const SoundDevice* device);
// Runs the hooks in order while the device is attached; stops at the first hook when the
// hook error is set. A missing hook function latches 22; a hook's failure latches its code.
int sound_device_hooks_run(SoundDevice* device);
