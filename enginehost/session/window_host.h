// The window side of a host session: the presenter (window, device, presenting) and the
// event binding of its window behind one try-locked mutex. The host keeps the last result
// with the presenter's report, revalidates the binding after a video apply, and refuses to
// present while window events wait to be applied. Host thread only.
#pragma once

#include <stdint.h>

#include "enginehost/present/presenter.h"
#include "enginehost/present/presenter_host.h"
#include "enginehost/session/window_event_binding.h"
#include "host/platform/sync.h"

enum : uint32_t { WINDOW_HOST_VERSION = 1 };

// Result kinds of the kind-returning operations.
enum : uint32_t {
  WINDOW_HOST_OK = 0,
  WINDOW_HOST_BAD_ARGUMENT = 1,
  WINDOW_HOST_WRONG_THREAD = 2,
  WINDOW_HOST_BUSY = 3,
  WINDOW_HOST_NO_MEMORY = 4,
  WINDOW_HOST_WINDOW_GONE = 5,  // presenter code 15
  WINDOW_HOST_PRESENTER = 6,    // presenter failure
  WINDOW_HOST_BINDING = 7,      // binding failure
  WINDOW_HOST_UNAVAILABLE = 8,  // no presenter or binding; a close was received
  WINDOW_HOST_CLOSED = 9,
};

#pragma pack(push, 4)
struct WindowHostStatus {
  uint32_t kind;
  uint32_t presenter_code;
  uint32_t binding_code;
  PresenterReport report;
};
#pragma pack(pop)
static_assert(sizeof(WindowHostStatus) == 12 + PRESENTER_REPORT_BYTES, "window host status");

struct WindowHostInfo {
  uint64_t serial;
  uint64_t reserved[2];
  PresenterInfo presenter;
  WindowEventBindingInfo binding;
  uint32_t rebind_pending;
  uint32_t closed;
};

struct WindowHostConfig {
  uint32_t version;            // 1
  uint32_t presentation_mode;  // 0 window, 1 scaled point sampled, 2 scaled filtered
  uint32_t capacity;           // event queue, 1..32
  uint32_t reserved;
  PresenterConfig presenter;   // version and flags are set from the mode
};

struct WindowHost {
  WindowHost** slot;
  PlatformMutex mutex;
  uintptr_t owner;
  Presenter* presenter;
  WindowEventBinding* binding;
  WindowHostStatus status;
  uint64_t serial;
  uint64_t reserved[2];
  uint32_t closed;
  uint32_t rebind_pending;
};

uint32_t window_host_create(WindowHost** slot, const WindowHostConfig* config, WindowHostStatus* status_out);
uint32_t window_host_close(WindowHost** slot);
uint32_t window_host_present_target(WindowHost* h, RequestExecutor* source, const RequestTicket* key,
                                    PresentCompletion* token);
uint32_t window_host_continue_present(WindowHost* h);
uint32_t window_host_retire_present(WindowHost* h);
uint32_t window_host_cancel_present(WindowHost* h, PresentCompletion* token);
uint32_t window_host_represent(WindowHost* h);
uint32_t window_host_represent_presented(WindowHost* h);
uint32_t window_host_gamma_ramp(WindowHost* h, const uint8_t* ramp, uint32_t flag, uint32_t* out);
uint32_t window_host_gamma_ramp_finish(WindowHost* h, const uint8_t* ramp, uint32_t* out);
uint32_t window_host_release_render_resources(WindowHost* h);
uint32_t window_host_frame_shown(WindowHost* h, uint32_t* out);
uint32_t window_host_engage(WindowHost* h);
uint32_t window_host_pump_events(WindowHost* h);
uint32_t window_host_close_requested(WindowHost* h, uint32_t* out);
uint32_t window_host_take_event(WindowHost* h, WindowEventResult* out);
uint32_t window_host_drain_events(WindowHost* h);
uint32_t window_host_peek_event(WindowHost* h, WindowEvent* out);
uint32_t window_host_info(WindowHost* h, WindowHostInfo* out);
uint32_t window_host_status(WindowHost* h, WindowHostStatus* out);
// The presenter's device on the owner thread while open; else null. Takes no lock.
RenderDevice* window_host_device(WindowHost* h);

// Errno-style.
int window_host_video_state(WindowHost* h, VideoStateReport* out);
int window_host_apply_video(WindowHost* h, const VideoPreferences* prefs, uint32_t* out);
int window_host_list_displays(WindowHost* h, DisplayList* list);
int window_host_restore_render_resources(WindowHost* h);
int window_host_set_output_size(WindowHost* h, uint32_t width, uint32_t height, uint32_t scale, uint32_t kind);
