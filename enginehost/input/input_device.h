// Input devices: the operations a controller backend provides, and the registry that keeps
// the open devices of one backend.
//
// The registry gives each open device a serial (never reused), checks every reading the
// backend makes before storing it, counts changes of a device's state with a generation,
// drives rumble, and follows window focus: losing focus stops every device's output and
// parks it until focus comes back. It lives on the host thread; a busy byte answers a
// backend callback that calls back into the registry, it is not a lock between threads.
#pragma once

#include <stdint.h>

#include <atomic>

// Result codes of the device layer (registry and backends share them).
enum : int {
  INPUT_OK = 0,
  INPUT_BAD_ARGUMENT = 1,  // also an unknown serial, a reading that breaks the rules
  INPUT_NO_OUTPUT = 2,     // nothing to drive; a backend's "not found" or changed layout
  INPUT_DISCONNECTED = 3,  // the device went away (the registry has closed it)
  INPUT_INACTIVE = 4,      // the window is not focused
  INPUT_PENDING = 5,       // a focus change is still pending, or no state yet
  INPUT_BUSY = 6,          // re-entered, or the identity is open already
  INPUT_BACKEND = 7,       // the backend's library failed
  INPUT_NOT_OPEN = 8,      // the registry is closing or closed
  INPUT_EXHAUSTED = 9,     // no free slot, serial or generation left
  INPUT_NO_MEMORY = 10,
  INPUT_CLOSING = 11,      // the device is being closed
  INPUT_DETACHED = 12,     // backend retire: detached, output could not be stopped
};

enum : uint32_t {
  INPUT_KIND_PHYSICAL = 1,
  INPUT_KIND_VIRTUAL = 2,
};

enum : uint32_t {
  INPUT_MAX_AXES = 16,
  INPUT_MAX_BUTTONS = 256,
  INPUT_MAX_MOTORS = 4,
  INPUT_BUTTON_WORDS = 4,
  INPUT_REGISTRY_MAX_DEVICES = 64,
};

enum : uint32_t {
  INPUT_REGISTRY_OPEN = 1,
  INPUT_REGISTRY_CLOSING = 2,
  INPUT_REGISTRY_CLOSED = 3,
  INPUT_REGISTRY_SHUT_DOWN = 4,
};

struct InputDeviceIdentity {
  uint32_t kind;  // INPUT_KIND_*
  uint32_t reserved;
  uint64_t value;  // non-zero
};

// What a backend's read fills in.
struct InputDeviceReading {
  InputDeviceIdentity identity;
  uint32_t connected;  // 0..1
  uint32_t axis_count;    // <= 16
  uint32_t button_count;  // <= 256
  uint32_t motor_count;   // <= 4
  int32_t axes[INPUT_MAX_AXES];
  uint64_t buttons[INPUT_BUTTON_WORDS];
};

// A device's stored state, as reads return it.
struct InputDeviceState {
  InputDeviceIdentity identity;
  uint32_t axis_count;
  uint32_t button_count;
  uint32_t motor_count;
  uint32_t reserved;  // 0
  int32_t axes[INPUT_MAX_AXES];
  uint64_t buttons[INPUT_BUTTON_WORDS];
  uint64_t generation;
};

// What became of a device the registry closed or parked during a call.
struct InputDeviceReport {
  uint32_t closed;
  uint32_t close_succeeded;
  uint32_t close_attempted;
  int32_t close_error;
};

// A backend. Every slot but rumble must be present. close is valid only after
// retire_output and mark_closing succeeded for the device.
struct InputDeviceOps {
  int (*init)(void* user);
  int (*shutdown)(void* user);
  int (*open)(void* user, const InputDeviceIdentity* identity, void** handle);
  int (*read)(void* user, void* handle, InputDeviceReading* out);
  int (*rumble)(void* user, void* handle, const uint16_t motors[INPUT_MAX_MOTORS], uint32_t background);
  // 0 stopped; INPUT_DETACHED when the device is gone and its output could not be stopped.
  int (*retire_output)(void* user, void* handle);
  int (*mark_closing)(void* user, void* handle);
  void (*close)(void* user, void* handle);
  void* user;
};

struct InputRegistryConfig {
  uint32_t capacity;  // 1..64
  uint32_t focused;   // 0..1
};

struct InputDeviceRecord {
  void* handle;
  uint64_t serial;
  InputDeviceIdentity identity;
  uint32_t axis_count;
  uint32_t button_count;
  uint32_t motor_count;
  int32_t axes[INPUT_MAX_AXES];
  uint64_t buttons[INPUT_BUTTON_WORDS];
  uint64_t generation;
  uint32_t in_use;
  uint32_t closing;
  uint32_t state_valid;
  uint32_t output_retired;
  uint32_t marked_closing;
};

struct InputDeviceRegistry {
  std::atomic<uint8_t> busy;
  InputDeviceOps ops;
  InputDeviceRecord* devices;
  uint32_t capacity;
  uint32_t focused;
  uint64_t next_serial;  // starts at 1; 0 once the serials are spent
  uint32_t settled;      // the last loss of focus parked every device
  uint32_t state;        // INPUT_REGISTRY_*
  int32_t last_error;    // the backend's last failure while parking or closing
};

// Creates the registry into an empty slot and runs the backend's init; when init fails the
// registry is freed and init's result returned.
int input_registry_create(InputDeviceRegistry** slot, const InputRegistryConfig* config,
                          const InputDeviceOps* ops);
// The report is optional in the three calls that take one; when given it is cleared first.
int input_registry_open(InputDeviceRegistry* registry, const InputDeviceIdentity* identity,
                        uint64_t* serial, InputDeviceReport* report);
int input_registry_read(InputDeviceRegistry* registry, uint64_t serial, InputDeviceState* out,
                        uint32_t background, InputDeviceReport* report);
int input_registry_set_output(InputDeviceRegistry* registry, uint64_t serial,
                              const uint16_t motors[INPUT_MAX_MOTORS], uint32_t background,
                              InputDeviceReport* report);
int input_registry_set_focus(InputDeviceRegistry* registry, uint32_t focused);
int input_registry_close(InputDeviceRegistry* registry, uint64_t serial);
// Closes every device, shuts the backend down, frees the registry and clears the slot. A
// failure is returned with the registry kept, and the next call resumes where it stopped.
// An empty slot gives 0.
int input_registry_destroy(InputDeviceRegistry** slot);
