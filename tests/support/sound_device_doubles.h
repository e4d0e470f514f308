// What a sound device attaches to, scripted: a host context owned by the test thread with
// its notification slots, a game module whose retirement hook table the module double
// answers, and the scripted output of sound_output_doubles.h with the device's entries
// filled: an output and a DSP that count what they are asked (applies among them), keep
// the last listener a reverb was computed for, and fail a chosen step on request.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>
#include <vector>

#include "audio/engine/core/sound_device.h"
#include "audio/engine/core/sound_neighbours.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/game_module_double.h"
#include "tests/support/sound_output_doubles.h"

struct SoundDeviceDoubles {
  NativeActor* actor = nullptr;
  HostContext context = {};
  ModuleDouble module;
  SoundModuleOps module_ops = {};
  SoundOutputDouble output{nullptr};
  // The output and DSP.
  int outputs = 0;     // live
  int dsps = 0;        // live
  int dsp_attached = 0;
  int applies = 0;
  int idle_calls = 0;
  SoundI3dl2 last_listener = {};
  // The module's retirement hooks.
  bool retire_table_full = false;
  int retire_hooks = 0;  // live
  SoundRetireFn retire_fn = nullptr;
  void* retire_argument = nullptr;
  // The name of the step to fail ("audio_output_create", "output_dsp_create", ..., or one of
  // the device's own steps such as "core" or "thread") and its code.
  std::string fail_step;
  int fail_code = ZARN_EIO;
  std::vector<std::string> calls;
  // Called with each step's name before it answers (null: nothing), on the caller's thread.
  void (*on_step)(void* user, const char* name) = nullptr;
  void* on_step_user = nullptr;

  SoundDeviceDoubles();
  ~SoundDeviceDoubles();
  SoundDeviceDoubles(const SoundDeviceDoubles&) = delete;
  SoundDeviceDoubles& operator=(const SoundDeviceDoubles&) = delete;
  // The code a step answers: fail_code when it is the failing step, else 0.
  int step(const char* name);
  // Fills every notification slot of the context with a callback that does nothing.
  void fill_notify_slots();
};

// Holds a mix thread tick from the device teardown's first thread stop, before the stop is
// asked for, until released: the thread cannot see the stop while held. Give it static
// storage (the thread may reach it after a failed test's body) and release it in a guard.
struct ThreadStopHold {
  std::atomic<bool> armed{false}, holding{false}, released{false};
};
// Resets the hold and installs it on the running device's mix thread and the doubles' steps.
int thread_stop_hold_install(ThreadStopHold* hold, SoundDeviceDoubles* doubles, SoundDevice* device);
struct ThreadStopRelease {
  ThreadStopHold* hold;
  ~ThreadStopRelease() { hold->released.store(true); }
};
