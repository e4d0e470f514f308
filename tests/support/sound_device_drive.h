// A device's mix ticks driven by the test instead of its mix thread, and the guard that
// ends a device whatever failed: a check that stops a test must not leave the mix thread
// ticking records the test is about to free.
#pragma once

#include <stdint.h>

#include <chrono>

#include "audio/engine/core/sound_device.h"

// Stops the device's mix thread so the test runs its ticks; the stop's code, else the
// thread's result (0 when it ran without a fault). 0 when no thread runs.
int sound_device_hold_mix(SoundDevice* device);

// One period as the mix thread runs it: the tick, the output's play cursor, the mix. The
// tick's or the mix's code (latched on the control as the thread would), or the cursor's.
int sound_device_mix_tick(SoundDevice* device);

// Declared after everything the device's threads reach (doubles, file service, players,
// callback records), so it runs first: stops the mix thread and detaches the device within
// a deadline of minutes.
struct SoundDeviceGuard {
  SoundDevice* device;
  explicit SoundDeviceGuard(SoundDevice* d) : device(d) {}
  ~SoundDeviceGuard();
  SoundDeviceGuard(const SoundDeviceGuard&) = delete;
  SoundDeviceGuard& operator=(const SoundDeviceGuard&) = delete;
};
