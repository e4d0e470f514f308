/*
 * Brings up SDL, a window, the pad backend, the registry, the mailbox and finally the input
 * service, each built on the ones before. Closing runs the other way and skips null parts, so it
 * also works after an open that stopped halfway. Wakes reach input_rig_pump through a flag, a lock
 * and a condition variable.
 */
#include "tests/support/input_rig.h"

#include <stdio.h>

#include <chrono>

namespace {

void rig_wake(void* user) {
  InputRig* rig = static_cast<InputRig*>(user);
  std::lock_guard<std::mutex> guard(rig->wake_lock);
  // The flag outlasts the notify, so a wake that comes before the wait begins is not lost. Several
  // wakes before one wait collapse into one, while wakes counts them all.
  rig->wake_pending = true;
  rig->wakes++;
  rig->wake_cv.notify_one();
}

uint32_t rig_focused(void*, SDL_Window*) { return 1; }

bool refuse(const char* what) {
  fprintf(stderr, "input rig: %s failed: %s\n", what, SDL_GetError());
  return false;
}

}  // namespace

bool input_rig_open(InputRig* rig) {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return refuse("SDL_InitSubSystem");
  virtual_pad_sdl_begin();
  rig->window = SDL_CreateWindow("input", 0, 0, 640, 480, SDL_WINDOW_SHOWN);
  if (rig->window == nullptr) return refuse("SDL_CreateWindow");
  InputRegistryConfig rc = {4, 1};
  // The order matters: the registry takes the ops that the backend filled in just before, and the
  // first failure skips the rest.
  if (sdl_pad_backend_create(&rig->backend, 100) != 0 || sdl_pad_backend_ops(rig->backend, &rig->ops) != 0 ||
      input_registry_create(&rig->registry, &rc, &rig->ops) != 0 ||
      host_input_mailbox_create(&rig->mailbox) != 0) {
    return refuse("backend, registry or mailbox");
  }
  InputServiceConfig config = {rig->registry, rig->backend, rig->window, rig->mailbox,
                               {rig_wake, rig}, {rig_focused, nullptr}, 16, 100};
  InputServiceResult r;
  if (!input_service_create(&rig->service, &config, &r)) return refuse("input_service_create");
  for (uint32_t i = 0; i < PAD_PORTS; ++i) rig->set.pads[i] = input_service_pad(rig->service, i);
  // Drops events queued during setup, so a test starts with an empty queue.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  return true;
}

void input_rig_close(InputRig* rig) {
  InputServiceResult r;
  if (rig->service != nullptr) input_service_destroy(&rig->service, &r);
  if (rig->mailbox != nullptr) host_input_mailbox_destroy(&rig->mailbox);
  if (rig->registry != nullptr) input_registry_destroy(&rig->registry);
  if (rig->backend != nullptr) sdl_pad_backend_destroy(&rig->backend);
  if (rig->window != nullptr) SDL_DestroyWindow(rig->window);
  rig->window = nullptr;
  for (VirtualPad& pad : rig->pads) virtual_pad_detach(&pad);
  rig->pads.clear();
  virtual_pad_sdl_end();
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, nullptr);
}

VirtualPad* input_rig_attach(InputRig* rig, const VirtualPadOptions& options) {
  // A deque does not move its elements when it grows at the end, so pointers returned earlier stay
  // valid until close clears it.
  rig->pads.emplace_back();
  virtual_pad_attach(&rig->pads.back(), options);
  return &rig->pads.back();
}

bool input_rig_pump(InputRig* rig, uint32_t wait_ms) {
  InputServiceResult r;
  bool ok = input_service_pump(rig->service, &r) == 1;
  std::unique_lock<std::mutex> lock(rig->wake_lock);
  // Returns at once if a wake is already pending. The result reports the pump alone, so a timeout
  // is no failure.
  rig->wake_cv.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return rig->wake_pending; });
  rig->wake_pending = false;
  return ok;
}
