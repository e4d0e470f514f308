// The title host: the host thread's end of everything the engine thread sends the window.
//
// One request at a time waits in the request area (a render command or a gamma ramp); the
// engine thread fills it and blocks until the pump has served it. Frames travel through
// the session's request channel; the title host only watches them, registers the present
// of a drawing frame and wakes the engine thread. Stop and close are flags that make the
// engine thread finish its frame and stop asking. Every result is a TitleStatus, and the
// first failure is kept. Everything but the producer's shared fields is host-thread only.
#pragma once

#include <stdint.h>

#include "enginehost/title/title_session.h"
#include "enginehost/title/title_status.h"
#include "host/platform/sync.h"

const uint32_t TITLE_WAIT_MAX_MS = 60000u;
const uint32_t TITLE_WAIT_FOREVER = 0xFFFFFFFFu;
const uint64_t TITLE_COUNTER_FULL = 0xFFFFFFFFFFFFFFFFull;
enum : uint32_t {
  TITLE_CONFIG_VERSION = 1,
  TITLE_QUICK_PASS_LIMIT = 16,
  TITLE_GAMMA_RAMP_BYTES = 768,
  TITLE_DEFAULT_REFRESH = 60,
};
enum : uint32_t { TITLE_GAMMA_NONE = 0, TITLE_GAMMA_SET = 1, TITLE_GAMMA_FINISH = 2 };

struct TitleHostConfig {
  uint32_t version;          // 1
  uint32_t request_wait_ms;  // 0..60000, or TITLE_WAIT_FOREVER
  // The refresh rate is frame_limit when both switches are 1, else 60.
  uint32_t limit_switch;
  uint32_t frame_limit;
  uint32_t pacing_switch;
  uint32_t reserved;
  const TitleSessionOps* session_ops;  // null: the window session
  const void* session_config;
};

struct TitlePresentRequest {
  uint32_t pending;
  uint32_t confirmed;
  uint32_t completed;  // 1, or 2 when settled while the producer is stopped
  uint32_t reserved;
  RequestTicket ticket;
  TitlePresentToken token;  // saved at confirmation
};

struct TitleHost;

// A request of the engine bridge (open input, destroy, close input). The engine thread
// posts it and waits; the pump runs serve on the host thread and answers with its status.
struct TitleBridgeRequest {
  int32_t kind;
  TitleStatus (*serve)(TitleHost* title, TitleBridgeRequest* request);
  void* data;
};

struct TitleRequestArea {
  uint32_t pending;
  uint32_t done;
  uint32_t gamma_kind;  // TITLE_GAMMA_*
  uint32_t gamma_out;
  RenderCommand* command;
  TitleBridgeRequest* bridge;
  uint64_t start_wall;
  uint64_t start_cpu;
  uint64_t end_wall;
  uint64_t end_cpu;
  uint32_t timing_valid;
  int32_t command_code;
  uint8_t ramp[TITLE_GAMMA_RAMP_BYTES];
  TitleSessionInfo info;
  TitleStatus answer;
};

struct TitleProducer;

// The steps of a video apply that replaces the render source.
enum : uint32_t {
  TITLE_APPLY_WINDOW = 0,
  TITLE_APPLY_SOURCE_PARK = 1,
  TITLE_APPLY_ALLOCATE = 2,
  TITLE_APPLY_DETACH = 3,
  TITLE_APPLY_SELECT = 4,
  TITLE_APPLY_ATTACH = 5,
  TITLE_APPLY_RETIRE_OLD = 6,
  TITLE_APPLY_SOURCE_DONE = 7,
  TITLE_APPLY_RECOVER_DETACH = 8,
  TITLE_APPLY_RECOVER_SELECT = 9,
  TITLE_APPLY_RECOVER_ATTACH = 10,
  TITLE_APPLY_DISPLAY_QUIESCE = 11,
  TITLE_APPLY_FILTER_DISPOSE = 12,
};
// What the parked engine thread is asked to do with its render source.
enum : uint32_t { TITLE_VIDEO_DETACH = 1, TITLE_VIDEO_ATTACH = 2, TITLE_VIDEO_DISPOSE = 3 };

// Shared with the parked engine thread, under the mutex.
struct TitleApplyBlock {
  uint32_t phase;
  uint32_t engine_needed;
  uint32_t command;  // TITLE_VIDEO_*, 0 for none
  uint32_t done;
  uint64_t first_wait;   // ms of the window system's clock
  uint64_t last_report;  // ms
  uint32_t args[2];
  int32_t result;
  uint32_t parked;
  uint32_t dispatch;
  uint32_t reserved;
};

struct TitleHost {
  TitleHost** holder;
  uintptr_t owner;
  PlatformMutex mutex;
  PlatformCond cond;
  PlatformCondAttr attr;
  uint32_t has_mutex;
  uint32_t has_cond;
  uint32_t has_attr;
  uint32_t failed;
  void* session;
  uint32_t mode;
  uint32_t refresh_rate;
  TitleHostConfig config;
  uint64_t generation;
  uint64_t frame_sequence;
  TitleProducer* producer;
  // The producer's frame as the host sees it: its kind while one is in progress, else 0.
  uint32_t producer_frame;
  uint32_t opening;
  uint32_t sealed;
  uint32_t sealing;
  uint32_t engaged;
  uint32_t producer_stop;
  uint32_t closing;
  uint32_t close_requested;
  uint64_t change_count;
  uint64_t live_references;
  uint32_t wake;
  uint32_t answered;
  uint32_t resources;
  uint32_t quick_passes;
  uint32_t apply_gate;     // a video apply holds the engine thread (set by the apply hand-off)
  uint32_t apply_request;  // a video apply was asked for
  uint32_t render_options;
  int32_t apply_error;  // the video-apply error: a target switch that could not be released
  VideoPreferences apply_prefs;  // the preferences of the apply in progress
  TitleApplyBlock apply;
  // The render source as the producer's frames made it, and as saved when a switch began.
  uint32_t source_width;
  uint32_t source_height;
  uint32_t saved_width;
  uint32_t saved_height;
  uint32_t scale;
  uint32_t saved_scale;
  uint32_t samples;
  uint32_t saved_samples;
  TitlePresentRequest present;
  TitlePresentToken token_area;  // where the session writes the present's completion
  TitleRequestArea area;
  TitleStatus first_failure;
};

// Every operation runs on the host thread that created the title host (code 2 otherwise).
TitleStatus title_host_create(TitleHost** holder, const TitleHostConfig* config, uint32_t mode);
TitleStatus title_host_engage(TitleHost* title);
TitleStatus title_host_pump(TitleHost* title, TitlePumpReport* report);
TitleStatus title_host_change_count(TitleHost* title, uint64_t* out);
// Waits at most 1 ms for the change counter to differ from last (all ones: always waits).
TitleStatus title_host_wait_change(TitleHost* title, uint64_t last);
TitleStatus title_host_seal(TitleHost* title, uint32_t mode);
TitleStatus title_host_info(TitleHost* title, TitleHostInfo* out);
TitleStatus title_host_present_confirm(TitleHost* title, const TitleTicket* ticket);
TitleStatus title_host_present_complete(TitleHost* title, const TitleTicket* ticket);
TitleStatus title_host_present_finish(TitleHost* title, const TitleTicket* ticket);
TitleStatus title_host_represent(TitleHost* title);
TitleStatus title_host_release_render_resources(TitleHost* title);
TitleStatus title_host_frame_shown(TitleHost* title, uint32_t* out);
TitleStatus title_host_stop_producer(TitleHost* title);
TitleStatus title_host_close(TitleHost* title);
TitleStatus title_host_destroy(TitleHost** holder);
// The input service's wake: raises the change counter and asks the next pump for input.
void title_host_wake(TitleHost* title);
// Engine thread: puts the bridge request into the request area and waits until the pump
// has served it. 1 for a bad argument; 2 on the host thread; 4 while another request is
// pending or there is no session (and for open input, kind 1, once sealed or failed); 7
// with the first wait error when a wait failed; else the serve's status. Bridge requests
// run even while the host closes: they take input down.
TitleStatus title_host_bridge_request(TitleHost* title, TitleBridgeRequest* request);

// The render command kinds that release objects; they run even while the host closes.
int title_command_is_release(uint32_t kind);
// Monotonic and thread CPU nanoseconds, each 0 when unavailable or with time-series tracing
// off; errno is kept.
void title_time_sample(uint64_t* wall, uint64_t* cpu);
// For the tests: the value the next generation draw returns, giving back the current one.
uint64_t title_generation_exchange(uint64_t next);
