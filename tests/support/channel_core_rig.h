// A sound core over the scripted output with its mix ring and output started, and a device
// record whose channel group streams through a file service: the base of the fixtures that
// drive channels without a whole sound device.
#pragma once

#include <stdint.h>

#include "audio/engine/core/sound_core.h"
#include "audio/engine/core/sound_device.h"
#include "audio/engine/stream/shared_block.h"
#include "files/file_service.h"
#include "tests/support/sound_output_doubles.h"

struct ChannelCoreRig {
  SharedBlockProvider* provider = nullptr;
  SoundOutputDouble* output = nullptr;
  SoundDevice device = {};
  SoundCore* core = nullptr;

  // The core started and the device's group of `channels` channels; a fatal failure when
  // a step fails.
  void start_channels(FileService* service, uint32_t channels);
  // Releases every channel of `group`, again while the engine answers busy (the render
  // pass cleared each time) for at most two minutes; true when the release finished.
  bool release_group(ChannelGroup* group);
  // The core, the output and the provider (the group is the caller's to destroy first).
  void stop_core();
};
