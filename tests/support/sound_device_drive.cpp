/*
 * Runs a sound device's mix period on the caller's thread and ends the device when a guard leaves
 * scope. Call sound_device_hold_mix before sound_device_mix_tick, which works on the mix thread's
 * own control and does not check whether that thread still runs.
 */
#include "tests/support/sound_device_drive.h"

#include <stdio.h>

#include "audio/engine/core/mix_thread.h"
#include "audio/engine/core/sound_neighbours.h"
#include "host/common/status.h"
#include "tests/support/sound_teardown.h"

int sound_device_hold_mix(SoundDevice* device) {
  if (!device) return ZARN_EINVAL;
  if (!device->thread) return ZARN_OK;
  int result = 0;
  int rc = mix_thread_stop(&device->thread, &result);
  return rc != 0 ? rc : result;
}

int sound_device_mix_tick(SoundDevice* device) {
  if (!device || !device->core) return ZARN_EINVAL;
  MixThreadControl* control = &device->control;
  int rc = mix_thread_tick(control);
  if (rc != 0) return rc;
  void* voice = sound_core_mix_ring_voice(device->core);
  if (!voice) return mix_thread_fail(control, ZARN_EIO);
  const SoundOutputOps* o = sound_neighbours()->output;
  uint32_t cursor = 0;
  rc = o->output_voice_position(o->context, voice, &cursor);
  // A position code of 1 is latched as ZARN_EAGAIN, any other failure as ZARN_EIO.
  if (rc != 0) return mix_thread_fail(control, rc == 1 ? ZARN_EAGAIN : ZARN_EIO);
  return mix_thread_mix(control, cursor);
}

SoundDeviceGuard::~SoundDeviceGuard() {
  if (!device) return;
  if (sound_device_hold_mix(device) != 0 && device->thread) {
    fprintf(stderr, "SOUND_DEVICE_GUARD stop=failed\n");
  }
  // A device that a test already retired is not detached again.
  if (!device->retired) {
    sound_device_detach_by(device, std::chrono::steady_clock::now() + std::chrono::minutes(2));
  }
}
