// The host-thread half of controller input: the service bound to the window, its four pads
// and the request cycle through which other threads ask the host thread to open, read,
// rumble and close controllers.
//
// Every SDL call of the input path happens on the host thread. A request from another
// thread is linked into the queue from the requester's stack, the host is woken through an
// SDL user event and the creator's wake function, and the request runs in the next pump.
// The requester waits in bounded slices and gives up only when the queue closes, so no
// thread waits for good once the host stops pumping.
#pragma once

#include <SDL2/SDL.h>
#include <stdint.h>

#include "enginehost/input/host_input_mailbox.h"
#include "enginehost/input/input_device.h"
#include "enginehost/input/pad_state.h"
#include "enginehost/input/sdl_pad_backend.h"
#include "host/platform/sync.h"

enum : uint32_t {
  INPUT_OP_OPEN = 1,
  INPUT_OP_READ = 2,
  INPUT_OP_RUMBLE = 3,
  INPUT_OP_CLOSE = 4,
  INPUT_OP_ASSIGN = 5,
  INPUT_OP_SAMPLE = 6,
  INPUT_REQUEST_DATA = 1280,
};

// Result of a withdrawn request: the wake failed before the host claimed it.
enum : int { INPUT_WITHDRAWN = 7 };

struct InputRequest {
  const PadSet* pad_set;
  PadSampleSet* samples;
  InputRequest* next;
  uint64_t start_ns, claimed_ns, completed_ns;
  uint32_t operation;
  uint32_t claimed, completed;
  uint32_t port;
  uint32_t assigned;
  InputDeviceIdentity identity;
  uint64_t serial;
  alignas(8) unsigned char data[INPUT_REQUEST_DATA];
  InputDeviceReport report;
  uint16_t motors[INPUT_MAX_MOTORS];
  int32_t result;
};

struct InputRequestCallbacks {
  // 0 woken, else the failure (negative or zero counts as 5).
  int (*wake)(void* user);
  uint32_t (*background_events)(void* user);
  int (*describe)(void* user, const InputDeviceIdentity* identity, InputDeviceDescription* out);
  int (*assign_port)(void* user, uint32_t port, InputDeviceIdentity* identity, uint32_t* assigned);
  void (*note_binding)(void* user, const InputDeviceIdentity* identity, uint64_t serial,
                       uint32_t attach);
  void* user;
};

struct InputRequestQueue {
  InputDeviceRegistry* registry;
  uintptr_t owner;
  PlatformMutex mutex;
  PlatformMutex exec_mutex;
  PlatformCond cond;
  InputRequest* head;
  InputRequest** tail;
  InputRequestCallbacks callbacks;
  uint32_t active;
  uint32_t closed;
};

int input_request_queue_create(InputRequestQueue** slot, InputDeviceRegistry* registry,
                               const InputRequestCallbacks* callbacks);
// Closes the queue first: late requests get 8 (system error 105); one still unclaimed is
// withdrawn with 8 and its requester woken. 16 while one is running.
int input_request_queue_destroy(InputRequestQueue** slot);
// Host thread: runs every queued request. 1 done, 0 off the owner thread.
int input_request_queue_service(InputRequestQueue* queue);
bool input_request_queue_idle(InputRequestQueue* queue);

int input_request_open(InputRequestQueue* queue, const InputDeviceIdentity* identity,
                       uint64_t* serial, InputDeviceDescription* description,
                       InputDeviceReport* report, int32_t* system_error);
int input_request_read(InputRequestQueue* queue, uint64_t serial, InputDeviceState* state,
                       InputDeviceReport* report, int32_t* system_error);
int input_request_rumble(InputRequestQueue* queue, uint64_t serial,
                         const uint16_t motors[INPUT_MAX_MOTORS], InputDeviceReport* report,
                         int32_t* system_error);
int input_request_close(InputRequestQueue* queue, uint64_t serial, int32_t* system_error);
int input_request_assign_port(InputRequestQueue* queue, uint32_t port,
                              InputDeviceIdentity* identity, uint32_t* assigned,
                              int32_t* system_error);
bool input_request_sample(InputRequestQueue* queue, const PadSet* set, PadSampleSet* out,
                          int32_t* system_error);

struct InputServicePort {
  InputDeviceIdentity identity;  // kind 0: none
  uint64_t serial;               // 0: not open
};

struct InputWake {
  void (*fn)(void* user);
  void* user;
};

// Whether the window holds the keyboard focus (the window system's answer).
struct InputFocusQuery {
  uint32_t (*fn)(void* user, SDL_Window* window);
  void* user;
};

struct InputHostLink {
  InputRequestQueue* queue;
  SdlPadBackend* backend;
  InputWake wake;
  uint32_t event_type;
  uintptr_t owner;
  InputServicePort ports[PAD_PORTS];
};

// Pushes one user event of the type; reclaims up to 32 device events when SDL's queue is
// full and pushes again. 0 or 5 (printed), 22 for a type outside 0x8000..0xFFFF.
int input_wake_post(uint32_t event_type);

struct InputServiceConfig {
  InputDeviceRegistry* registry;
  SdlPadBackend* backend;
  SDL_Window* window;
  HostInputMailbox* mailbox;
  InputWake wake;
  InputFocusQuery focus;  // null: SDL's keyboard focus
  uint32_t refresh_ms;
  uint32_t rumble_ms;
};

struct InputServiceResult {
  int32_t host_error;
  int32_t rumble_result;
  int32_t absent_code;
  int32_t cleanup_error;
  uint32_t map_error;
  int32_t system_error;
};

struct InputService {
  uintptr_t owner;
  InputDeviceRegistry* registry;
  SDL_Window* window;
  uint32_t window_id;
  InputHostLink* link;
  PadState* pads[PAD_PORTS];
  uint32_t focus_known;
  uint32_t last_focus;
  HostInputMailbox* mailbox;
  InputFocusQuery focus;
  uint32_t aspect_width, aspect_height;
  uint32_t pointer_unavailable;
  HostInputFilter filter;
  uint64_t joystick_total, controller_total, motion_total;
  uint64_t last_trace_ns;
  uint32_t peak_retained;
  HostInputGeometry sent;
  uint32_t sent_valid;
};

// 1 made, 0 failed (system error in the result). A service half-built stays in the slot
// for input_service_destroy.
int input_service_create(InputService** slot, const InputServiceConfig* config,
                         InputServiceResult* result);
PadState* input_service_pad(InputService* service, uint32_t port);
int input_service_bind_window(InputService* service, SDL_Window* window);
int input_service_set_aspect(InputService* service, uint32_t aspect_width, uint32_t aspect_height,
                             uint32_t pointer_unavailable);
int input_service_pump(InputService* service, InputServiceResult* result);
int input_service_destroy(InputService** slot, InputServiceResult* result);
InputRequestQueue* input_service_queue(InputService* service);
