// The host thread's session with the engine: the request executor (the channel the title
// producer posts frames into, and the render core), the window host (presenter and window
// events) and, once started, the input service, all behind one session mutex that is only
// ever try-locked. Every host-thread operation folds the services' answers into one
// HostSessionStatus and ends by copying the window host's status into the session's
// snapshot: a latched presenter failure seen there clears "window current", which the
// producer side and most render work need.
//
// The two producer-side operations run on the engine thread and read only atomic words.
#pragma once

#include <stdint.h>

#include "enginehost/channels/request_channel.h"
#include "enginehost/executor/render_core.h"
#include "enginehost/executor/request_executor.h"
#include "enginehost/input/input_service.h"
#include "enginehost/session/window_host.h"
#include "host/platform/sync.h"

enum : uint32_t { HOST_SESSION_VERSION = 1 };

// HostSessionStatus kinds.
enum : uint32_t {
  HOST_SESSION_OK = 0,
  HOST_SESSION_BAD_ARGUMENT = 1,
  HOST_SESSION_WRONG_THREAD = 2,
  HOST_SESSION_BUSY = 3,  // re-entered, busy, or must wait
  HOST_SESSION_NO_MEMORY = 4,
  HOST_SESSION_UNAVAILABLE = 5,  // failed, closing, missing service, not current, precondition
  HOST_SESSION_EXECUTOR = 6,
  HOST_SESSION_WINDOW = 7,
  HOST_SESSION_INPUT = 8,
};

// The release kinds of render commands: they need no current window.
const uint32_t HOST_SESSION_RELEASE_KINDS = 0xCD4362Au;

struct HostSessionStatus {
  uint32_t kind;
  uint32_t reserved;
  ExecutorStatus executor;    // the executor call that decided the kind
  uint32_t window_code;       // the window host's code (kinds 3 and 7)
  uint32_t reserved2;
  InputServiceResult input;   // kind 8
};

struct HostSessionConfig {
  uint32_t version;    // 1
  uint32_t seal_mode;  // 1 stop posts, 2 also abort the posted ones: the seal a close triggers
  ExecutorConfig executor;
  WindowHostConfig window;
};

struct HostSessionFailureRecord {
  uint64_t serial;
  uint32_t target_attached;
  uint32_t failed;
  HostSessionStatus creation;
  HostSessionStatus teardown;
};

struct HostSessionInfo {
  uint64_t serial;
  uint32_t sealed;
  uint32_t has_executor;
  uint32_t has_window_host;
  uint32_t reserved;
  ExecutorStats executor;
  WindowHostInfo window;
};

struct HostSessionPumpReport {
  ExecutorStepReport service;
  WindowEventResult event;   // or, when the take failed, the queued event in its first 48 bytes
  uint32_t event_step_code;  // the window-event pump's code; 0 not run; 3 in the quiet pump
  uint32_t take_code;        // 3 in the quiet pump
  uint32_t taken;
  uint32_t close;  // a close of the window was received, earlier or now
};

struct HostSession {
  HostSession** slot;  // atomic
  uintptr_t owner;
  PlatformMutex mutex;
  RequestExecutor* executor;  // atomic
  WindowHost* window_host;
  InputService* input;
  uint64_t serial;
  uint32_t sealed;
  uint32_t seal_owed;
  uint32_t engaged;
  uint32_t window_current;  // atomic
  uint32_t seal_mode;
  uint32_t reserved;
  HostSessionFailureRecord failure;  // failure.failed is atomic
  WindowHostStatus snapshot;
};

HostSessionStatus host_session_create(HostSession** slot, const HostSessionConfig* config);
HostSessionStatus host_session_destroy(HostSession** slot);
HostSessionStatus host_session_engage(HostSession* s);
HostSessionStatus host_session_pump(HostSession* s, HostSessionPumpReport* report);
// The pump without window-event work.
HostSessionStatus host_session_pump_quiet(HostSession* s, HostSessionPumpReport* report);
HostSessionStatus host_session_seal(HostSession* s, uint32_t mode);
HostSessionStatus host_session_info(HostSession* s, HostSessionInfo* out);
HostSessionStatus host_session_window_status(HostSession* s, WindowHostStatus* out);
HostSessionStatus host_session_failure_record(HostSession* s, HostSessionFailureRecord* out);
// Creates the input service on the presenter's window; config's window and wake are
// replaced by the window and the given wake.
HostSessionStatus host_session_start_input(HostSession* s, const InputServiceConfig* config, const InputWake* wake);
HostSessionStatus host_session_stop_input(HostSession* s);
HostSessionStatus host_session_pump_input(HostSession* s);
HostSessionStatus host_session_pad(HostSession* s, uint32_t port, PadState** out);
HostSessionStatus host_session_present_target(HostSession* s, const RequestTicket* key, PresentCompletion* token);
HostSessionStatus host_session_release_target(HostSession* s, const RequestTicket* key);
HostSessionStatus host_session_continue_present(HostSession* s);
HostSessionStatus host_session_retire_present(HostSession* s);
HostSessionStatus host_session_cancel_present(HostSession* s, PresentCompletion* token);
HostSessionStatus host_session_drain_window_events(HostSession* s);
HostSessionStatus host_session_gamma_ramp(HostSession* s, const uint8_t* ramp, uint32_t finish, uint32_t* out);
HostSessionStatus host_session_switch_target(HostSession* s, const TargetDescription* description, uint32_t step,
                                             ExecutorSwapReport* out);
HostSessionStatus host_session_represent(HostSession* s);
HostSessionStatus host_session_represent_presented(HostSession* s);
HostSessionStatus host_session_release_render_resources(HostSession* s);
HostSessionStatus host_session_frame_shown(HostSession* s, uint32_t* out);
// No gate, no lock.
bool host_session_has_input(const HostSession* s);

// Int-coded (render core codes for execute; errno-style for the rest).
int host_session_execute(HostSession* s, RenderCommand* command);
int host_session_release_target_switch(HostSession* s);
// On success with the session sealed, the record's reserved0 word is 1 (session sealed).
int host_session_video_state(HostSession* s, VideoStateReport* out);
int host_session_apply_video(HostSession* s, const VideoPreferences* prefs, uint32_t* out);
int host_session_list_displays(HostSession* s, DisplayList* list);
int host_session_close_requested(HostSession* s, uint32_t* out);
int host_session_restore_render_resources(HostSession* s);
int host_session_set_output_size(HostSession* s, uint32_t width, uint32_t height, uint32_t scale, uint32_t kind);

// Engine thread. Refused with code 3 (and one line) once the window is no longer current.
RequestResult host_session_open_producer(HostSession* s, RequestProducer** producer);
RequestResult host_session_release_producer_item(HostSession* s, RequestItem* item);
