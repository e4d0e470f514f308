// The controller backend over SDL's game controllers: the device operations of
// input_device.h for the registry, plus listing the attached joysticks.
//
// Everything runs on the thread that initialised the backend (the host thread), and every
// access to SDL's joysticks is made under SDL's joystick lock. Extra controller mappings
// come from "gamecontrollerdb.txt" in the user-data folder. Rumble honours the settings'
// [input] rumble switch. Output is stopped before a device may close, and closing a
// device out of that order ends the process.
#pragma once

#include <stdint.h>

#include "enginehost/input/input_device.h"

enum : uint32_t {
  SDLPAD_AXES = 6,      // the controller axes 0..5
  SDLPAD_BUTTONS = 21,  // the controller buttons 0..20
  SDLPAD_MAX_ENTRIES = 64,
  SDLPAD_NAME_SIZE = 128,
  SDLPAD_GUID_SIZE = 33,
  SDLPAD_ERROR_SIZE = 256,
};

// Motor kinds, in the order a device lists them.
enum : uint32_t {
  SDLPAD_MOTOR_LOW = 1,
  SDLPAD_MOTOR_HIGH = 2,
  SDLPAD_MOTOR_LEFT_TRIGGER = 3,
  SDLPAD_MOTOR_RIGHT_TRIGGER = 4,
};

// A device's axis i and button i in readings are the SDL axis and button with these ids.
struct InputDeviceDescription {
  InputDeviceIdentity identity;
  uint32_t reserved;
  uint32_t axis_count;
  uint32_t button_count;
  uint32_t motor_count;
  int32_t axis_ids[INPUT_MAX_AXES];
  int32_t button_ids[INPUT_MAX_BUTTONS];
  uint32_t motor_kinds[INPUT_MAX_MOTORS];
  int32_t hat_count;
  int32_t ball_count;
};

struct SdlJoystickEntry {
  uint32_t kind;            // INPUT_KIND_VIRTUAL for SDL's virtual joysticks
  uint64_t identity_value;  // instance id + 1
  int32_t instance_id;
  uint32_t is_game_controller;
  uint32_t has_name;
  uint32_t name_truncated;  // the name was longer than 127 characters
  char name[SDLPAD_NAME_SIZE];
  char guid[SDLPAD_GUID_SIZE];
};

// The backend's last failure, kept for diagnostics.
struct SdlPadError {
  uint32_t kind;  // the status it was returned with
  uint32_t has_sdl_code;
  int32_t sdl_code;
  char message[SDLPAD_ERROR_SIZE];
};

struct SdlPadStats {
  uint32_t initialized;
  uint32_t live_devices;
  uint64_t inits;
  uint64_t shutdowns;
  uint64_t opens;
  uint64_t closes;
  uint64_t retires;
  uint64_t marks;
  // SDL rumble calls with the caller's values (SDL itself skips unchanged ones), and
  // the stops sent while retiring output.
  uint64_t rumble_sends;
  uint64_t trigger_sends;
  uint64_t stops;
};

struct SdlPadVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t patch;
};
// The runtime version query; tests present other versions through it.
typedef void (*SdlPadVersionQuery)(SdlPadVersion* out);

struct SdlPadBackend;

// rumble_ms (> 0) is the duration of every rumble request.
int sdl_pad_backend_create(SdlPadBackend** slot, uint32_t rumble_ms);
// 6 while initialized or while devices are open; an empty slot gives 0.
int sdl_pad_backend_destroy(SdlPadBackend** slot);
// The eight operations with the backend as user data. 1 once the backend is initialized
// and the caller is not its thread.
int sdl_pad_backend_ops(SdlPadBackend* backend, InputDeviceOps* ops);
// Null restores SDL's own query. Only before init.
int sdl_pad_backend_set_version_query(SdlPadBackend* backend, SdlPadVersionQuery query);

// The attached joysticks; with no buffer and capacity 0 only the count. 9 when there are
// more than capacity (count says how many).
int sdl_pad_backend_enumerate(SdlPadBackend* backend, SdlJoystickEntry* entries, uint32_t capacity,
                              uint32_t* count);
// The description of an open device: 2 when it is not open, 3 when it is no longer attached.
int sdl_pad_backend_describe_open(SdlPadBackend* backend, const InputDeviceIdentity* identity,
                                  InputDeviceDescription* out);
int sdl_pad_backend_last_error(const SdlPadBackend* backend, SdlPadError* out);
int sdl_pad_backend_stats(const SdlPadBackend* backend, SdlPadStats* out);
