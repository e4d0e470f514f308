/*
 * Drives SDL virtual joysticks and records what SDL sends to their motors. Attaching creates the
 * device and opens a handle, which the button and axis setters write through; SDL calls back into
 * the same VirtualPad through userdata. A failed SDL call while attaching, detaching or setting a
 * control aborts the program with SDL's error text.
 */
#include "tests/support/virtual_pad.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

[[noreturn]] void fatal(const char* what) {
  fprintf(stderr, "virtual pad: %s: %s\n", what, SDL_GetError());
  abort();
}

int record(VirtualPad* pad, std::vector<VirtualPadMotorCall>* calls, int fail, Uint16 first, Uint16 second) {
  // The values are kept even for a call scripted to fail; the -1 below tells SDL of the failure.
  calls->push_back(VirtualPadMotorCall{first, second});
  if (!fail) return 0;
  SDL_SetError("%s", pad->fail_text.c_str());
  return -1;
}

int SDLCALL on_rumble(void* user, Uint16 low, Uint16 high) {
  VirtualPad* pad = (VirtualPad*)user;
  return record(pad, &pad->rumble_calls, pad->fail_rumble, low, high);
}

int SDLCALL on_triggers(void* user, Uint16 left, Uint16 right) {
  VirtualPad* pad = (VirtualPad*)user;
  return record(pad, &pad->trigger_calls, pad->fail_triggers, left, right);
}

// The device index of an attached pad, or -1.
int pad_index(const VirtualPad* pad) {
  // Device indexes shift as joysticks come and go while the instance id stays, so the index is
  // looked up anew each time.
  int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (SDL_JoystickGetDeviceInstanceID(i) == pad->instance_id) return i;
  }
  return -1;
}

}  // namespace

void virtual_pad_sdl_begin(void) {
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) fatal("SDL_InitSubSystem");
}

void virtual_pad_sdl_end(void) { SDL_QuitSubSystem(SDL_INIT_JOYSTICK); }

void virtual_pad_attach(VirtualPad* pad, const VirtualPadOptions& options) {
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = options.game_controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.nhats = (Uint16)options.hats;
  desc.vendor_id = options.vendor;
  desc.product_id = options.product;
  desc.name = options.name;
  desc.userdata = pad;
  // An option left off keeps the null from SDL_zero, so SDL sees a pad without that motor.
  if (options.rumble) desc.Rumble = on_rumble;
  if (options.triggers) desc.RumbleTriggers = on_triggers;
  int index = SDL_JoystickAttachVirtualEx(&desc);
  if (index < 0) fatal("SDL_JoystickAttachVirtualEx");
  pad->instance_id = SDL_JoystickGetDeviceInstanceID(index);
  pad->driver = SDL_JoystickOpen(index);
  if (!pad->driver) fatal("SDL_JoystickOpen");
}

void virtual_pad_detach(VirtualPad* pad) {
  // An index of -1 means the pad is already gone, and the detach below is skipped.
  int index = pad_index(pad);
  if (pad->driver) SDL_JoystickClose(pad->driver);
  pad->driver = nullptr;
  if (index >= 0 && SDL_JoystickDetachVirtual(index) != 0) fatal("SDL_JoystickDetachVirtual");
}

// Instance 0 gives 1; a pad that was never attached, still at -1, gives 0.
uint64_t virtual_pad_identity_value(const VirtualPad* pad) { return (uint64_t)pad->instance_id + 1; }

std::string virtual_pad_mapping_guid(const VirtualPad* pad) {
  int index = pad_index(pad);
  if (index < 0) fatal("pad not attached");
  SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(index);
  // Bytes 2 and 3 carry SDL's checksum of the device name, which is left out of the text.
  guid.data[2] = 0;
  guid.data[3] = 0;
  // Room for 32 hex digits and the terminating null.
  char text[33];
  SDL_JoystickGetGUIDString(guid, text, sizeof text);
  return text;
}

void virtual_pad_button(VirtualPad* pad, int button, int down) {
  // SDL applies the new state at its next joystick update, not at once.
  if (SDL_JoystickSetVirtualButton(pad->driver, button, (Uint8)down) != 0) fatal("SDL_JoystickSetVirtualButton");
}

void virtual_pad_axis(VirtualPad* pad, int axis, int value) {
  if (SDL_JoystickSetVirtualAxis(pad->driver, axis, (Sint16)value) != 0) fatal("SDL_JoystickSetVirtualAxis");
}

void virtual_pad_play(VirtualPad* pad, const std::vector<VirtualPadEvent>& timeline, uint32_t step) {
  for (const VirtualPadEvent& e : timeline) {
    // The whole list is scanned, so events need not be sorted by step; those of one step apply in
    // list order.
    if (e.step != step) continue;
    if (e.kind == VIRTUAL_PAD_BUTTON) virtual_pad_button(pad, e.index, e.value);
    else virtual_pad_axis(pad, e.index, e.value);
  }
}
