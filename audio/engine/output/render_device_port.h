// The device under the render stream: a table of operations over one system's audio output
// (WASAPI on Windows, SDL's audio queue elsewhere, a scripted device in tests).
//
// Every operation answers an HRESULT-like code: 0 success, 1 "nothing changed" where the
// operation says so, a negative code for a failure. The failures that mean the device went
// away are one class (render_device_lost): the stream reopens the default device after them.
// All operations but create, destroy and signal_command run on the stream's thread.
#pragma once

#include <stdint.h>

enum : int32_t {
  RENDER_S_OK = 0,
  RENDER_S_FALSE = 1,
  RENDER_E_NOINTERFACE = (int32_t)0x80004002,
  RENDER_E_POINTER = (int32_t)0x80004003,
  RENDER_E_FAIL = (int32_t)0x80004005,
  RENDER_E_UNEXPECTED = (int32_t)0x8000FFFF,
  RENDER_E_OUTOFMEMORY = (int32_t)0x8007000E,
  RENDER_E_NOT_FOUND = (int32_t)0x80070490,  // the system's "element not found" (1168)
  RENDER_E_DEVICE_INVALIDATED = (int32_t)0x88890004,
  RENDER_E_BUFFER_TOO_LARGE = (int32_t)0x88890006,
  RENDER_E_UNSUPPORTED_FORMAT = (int32_t)0x88890008,
  RENDER_E_SERVICE_NOT_RUNNING = (int32_t)0x88890010,
  RENDER_E_BUFFER_SIZE_ERROR = (int32_t)0x88890016,
  RENDER_E_INVALID_DEVICE_PERIOD = (int32_t)0x88890020,
  RENDER_E_RESOURCES_INVALIDATED = (int32_t)0x88890026,
};

enum : uint32_t {
  RENDER_RATE = 48000,
  RENDER_CHANNELS = 2,
  RENDER_BLOCK_FRAMES = 256,
  RENDER_WAIT_INFINITE = 0xFFFFFFFFu,
};

// What woke a wait.
enum : int32_t {
  RENDER_WAKE_COMMAND = 0,
  RENDER_WAKE_CHANGE = 1,
  RENDER_WAKE_BUFFER = 2,
  RENDER_WAKE_TIMEOUT = 3,
};

// 1 for the codes of a device that went away, else 0.
int render_device_lost(int32_t code);

struct RenderDeviceOps {
  // Makes the device record and its command event; *out_device is handed to every other
  // operation.
  int32_t (*create)(void* param, void** out_device);
  // Closes the events and frees the record, after the stream's thread has ended.
  void (*destroy)(void* device);
  // On the stream's thread, first: the system's per-thread set-up, the device enumerator
  // and the default-device watcher with its change event.
  int32_t (*thread_enter)(void* device);
  // Registers or unregisters the watcher.
  int32_t (*watch)(void* device);
  int32_t (*unwatch)(void* device);
  // Finds the default render device: 1 when it is the one already open (nothing changes),
  // 0 when the old device (if any) was stopped and released and a client on the new one is
  // ready for initialise.
  int32_t (*open_default)(void* device);
  // The device's default period in 100 ns units.
  int32_t (*period)(void* device, int64_t* out_100ns);
  // Shared, event-driven, 48000 Hz 16-bit stereo with the system converting as needed, for a
  // buffer of duration_100ns; also sets up the buffer event, the render client and the clock.
  int32_t (*initialize)(void* device, int64_t duration_100ns);
  int32_t (*buffer_size)(void* device, uint32_t* out_frames);
  // Frames queued on the device and not played yet.
  int32_t (*padding)(void* device, uint32_t* out_frames);
  int32_t (*get_buffer)(void* device, uint32_t frames, int16_t** out_samples);
  int32_t (*release_buffer)(void* device, uint32_t frames, int silent);
  int32_t (*start)(void* device);
  int32_t (*stop)(void* device);
  int32_t (*clock_position)(void* device, uint64_t* out_position);
  int32_t (*clock_frequency)(void* device, uint64_t* out_frequency);
  // From any thread: wakes the stream's wait with RENDER_WAKE_COMMAND.
  int32_t (*signal_command)(void* device);
  // Waits for the command event, the change event and, with buffer set, the buffer event,
  // at most timeout_ms (RENDER_WAIT_INFINITE for no limit); *out_wake says which.
  int32_t (*wait)(void* device, int buffer, uint32_t timeout_ms, int32_t* out_wake);
  // Stops the client if it runs and releases it with its services and the endpoint id, so
  // the next open_default opens afresh.
  void (*release_device)(void* device);
  // Last, on the stream's thread, also after a thread_enter that failed half-way: drops
  // the watcher and the enumerator and undoes thread_enter.
  void (*thread_leave)(void* device);
};

struct RenderDevicePort {
  const RenderDeviceOps* ops;
  void* param;  // handed to create
};

// The system's own device: SDL's audio queue on Linux, WASAPI on Windows.
const RenderDevicePort* render_device_port_system(void);
