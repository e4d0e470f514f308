// SDL virtual game controllers for device tests and benchmarks: a controller that a
// scripted timeline of button and axis changes drives, and that records every rumble and
// trigger-rumble value SDL hands it. The caller holds SDL's joystick subsystem
// (virtual_pad_sdl_begin) for as long as pads exist.
#pragma once

#include <SDL2/SDL.h>
#include <stdint.h>

#include <string>
#include <vector>

struct VirtualPadOptions {
  const char* name = "Zarn Test Pad";
  uint16_t vendor = 0x5a52;
  uint16_t product = 0x0001;
  uint32_t game_controller = 1;  // 0: a plain joystick with no controller mapping
  uint32_t rumble = 1;           // offers low/high rumble
  uint32_t triggers = 1;         // offers trigger rumble
  uint32_t hats = 0;
};

struct VirtualPadMotorCall {
  uint16_t first;
  uint16_t second;
};

// One change of the pad's controls at a step of a timeline.
struct VirtualPadEvent {
  uint32_t step;
  uint32_t kind;  // VIRTUAL_PAD_BUTTON or VIRTUAL_PAD_AXIS
  int index;      // the virtual joystick's button or axis
  int value;      // 0/1 for buttons, -32768..32767 for axes
};
enum : uint32_t { VIRTUAL_PAD_BUTTON = 1, VIRTUAL_PAD_AXIS = 2 };

struct VirtualPad {
  int32_t instance_id = -1;
  SDL_Joystick* driver = nullptr;  // the test's own handle, used to set controls
  // Every call SDL made into the pad's motors, in order.
  std::vector<VirtualPadMotorCall> rumble_calls;
  std::vector<VirtualPadMotorCall> trigger_calls;
  // Non-zero: the motor callbacks fail with this SDL error text.
  int fail_rumble = 0;
  int fail_triggers = 0;
  std::string fail_text = "virtual motor jammed";
};

// Joystick subsystem for the test's lifetime; fatal when SDL cannot start it.
void virtual_pad_sdl_begin(void);
void virtual_pad_sdl_end(void);

// Attaches the pad; it must outlive its attachment. Fatal on failure.
void virtual_pad_attach(VirtualPad* pad, const VirtualPadOptions& options = VirtualPadOptions());
// Unplugs the pad (nothing when already detached).
void virtual_pad_detach(VirtualPad* pad);
// The identity value the backend gives the pad: instance id + 1.
uint64_t virtual_pad_identity_value(const VirtualPad* pad);
// The pad's GUID as mapping files name it (without the name checksum).
std::string virtual_pad_mapping_guid(const VirtualPad* pad);
// The "platform:" field of a mapping line SDL takes on this system.
#if defined(_WIN32)
inline constexpr char kVirtualPadMappingPlatform[] = "platform:Windows,";
#else
inline constexpr char kVirtualPadMappingPlatform[] = "platform:Linux,";
#endif

void virtual_pad_button(VirtualPad* pad, int button, int down);
void virtual_pad_axis(VirtualPad* pad, int axis, int value);
// Applies the timeline's events of one step.
void virtual_pad_play(VirtualPad* pad, const std::vector<VirtualPadEvent>& timeline, uint32_t step);
