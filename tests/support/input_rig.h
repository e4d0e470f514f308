// An input service over SDL virtual controllers, made and torn down on the calling thread
// (which becomes the service's host thread), for the tests and benchmarks of what the
// service samples. The window never has keyboard focus under the dummy video driver, so
// the rig reports it focused and lets SDL read controllers in the background.
#pragma once

#include <SDL2/SDL.h>
#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "enginehost/input/input_service.h"
#include "tests/support/virtual_pad.h"

struct InputRig {
  std::deque<VirtualPad> pads;
  SDL_Window* window = nullptr;
  SdlPadBackend* backend = nullptr;
  InputDeviceOps ops{};
  InputDeviceRegistry* registry = nullptr;
  HostInputMailbox* mailbox = nullptr;
  InputService* service = nullptr;
  PadSet set{};
  std::mutex wake_lock;
  std::condition_variable wake_cv;
  bool wake_pending = false;
  uint64_t wakes = 0;
};

// false (with the reason on standard error) when any part cannot be made; close() still
// tears down what was made.
bool input_rig_open(InputRig* rig);
void input_rig_close(InputRig* rig);
VirtualPad* input_rig_attach(InputRig* rig, const VirtualPadOptions& options = VirtualPadOptions());

// Closes the rig when the test leaves, whatever failed.
struct InputRigClose {
  InputRig* rig;
  ~InputRigClose() { input_rig_close(rig); }
};
// One main-loop pass: pump, then wait up to wait_ms for a wake from a requester.
bool input_rig_pump(InputRig* rig, uint32_t wait_ms);
