// The window presenter: owns the game window on the host thread and puts each finished
// frame on it, paced by a frame clock, letterboxed into the window and mapped through the
// output colour table.
//
// A frame comes as a rendered frame the request executor lends (kind 5) or as a CPU image
// in a request's payload (kind 4). Per frame: submit (pending) -> present (retried while
// it answers 6) -> completed, its PresentCompletion in the caller's block -> retired by the
// caller, or dropped by abandon after a device loss. One frame is pending and one presented
// and unretired at most; the draw packets of the frame before the last wait in a holder of
// their own until the render core can free them.
//
// Every operation runs on the creating (host) thread, takes the presenter's mutex with a
// try-lock and returns a presenter code (PRESENTER_*). A failure is latched: a failed
// presenter only reports and can be destroyed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "enginehost/executor/request_executor.h"
#include "enginehost/present/colour_table.h"
#include "enginehost/present/display_list.h"
#include "enginehost/present/presenter_config.h"
#include "enginehost/present/swapchain_services.h"
#include "enginehost/present/window_system.h"
#include "host/platform/sync.h"
#include "host/runtime/frame_clock.h"
#include "host/video/video_prefs.h"

enum : uint32_t {
  PRESENTER_OK = 0,
  PRESENTER_BAD_ARGUMENT = 1,
  PRESENTER_UNSUPPORTED = 2,
  PRESENTER_RANGE = 3,  // also: the fallback size was used at creation
  PRESENTER_NO_MEMORY = 4,
  PRESENTER_WRONG_THREAD = 5,
  PRESENTER_BUSY = 6,
  PRESENTER_PAUSED = 7,
  PRESENTER_FAILED = 8,
  PRESENTER_NOTHING = 9,
  PRESENTER_MISMATCH = 10,
  PRESENTER_EXECUTOR = 11,
  PRESENTER_CLOCK = 12,
  PRESENTER_WINDOW_SYSTEM = 13,
  PRESENTER_RENDER_CORE = 14,
  PRESENTER_WINDOW_UNUSABLE = 15,
  PRESENTER_DEVICE = 16,
  PRESENTER_REVERTED = 17,
};

// Where a status was written.
enum : uint32_t {
  PRESENTER_STAGE_SUBMISSION = 0,
  PRESENTER_STAGE_WINDOW = 1,
  PRESENTER_STAGE_BORROW = 2,
  PRESENTER_STAGE_CLOCK = 3,
  PRESENTER_STAGE_IMAGE = 4,
  PRESENTER_STAGE_PRESENT = 5,
  PRESENTER_STAGE_PRESENT_LATE = 6,
  PRESENTER_STAGE_SETTLE = 7,
  PRESENTER_STAGE_RELEASE = 8,
};

enum : uint32_t { PRESENT_KIND_IMAGE = 4, PRESENT_KIND_FRAME = 5 };

enum : uint32_t { PRESENTER_TEXT_BYTES = 192 };

struct PresenterStatus {
  uint32_t code;
  uint32_t stage;
  uint32_t reason;
  uint32_t sub_code;  // the failing component's own code
  uint64_t detail;
  char sdl_text[PRESENTER_TEXT_BYTES];  // code 13
  ExecutorResult executor;              // a failed borrow, return or read
  PresentFailureRecord render_failure;  // only the first is ever kept
  PresentFailureRecord swapchain_detail;
  uint32_t detail_valid;
  uint32_t reserved;
  DeviceLossRecord device_loss;
  // A failure a restored status superseded.
  uint32_t apply_code;
  uint32_t apply_stage;
  PresentFailureRecord apply_failure;
  char apply_text[PRESENTER_TEXT_BYTES];
};

struct PresentCompletion {
  uint64_t token;
  uint64_t sequence;
  uint64_t generation;  // of the bound colour table, 0 without one
  uint32_t kind;
  uint32_t reserved0;
  uint64_t executor_id;  // kind 4
  uint64_t resource_a;   // kind 4
  FrameTiming timing;
  uint32_t output_width;
  uint32_t output_height;
  uint32_t window_id;
  uint32_t value_a;
  uint32_t attempts;
  uint32_t window_flags;  // visible windows only, like the driver name
  char driver[16];
  uint32_t scale_code;  // scaled modes: (2 when filtered) + scale
  uint32_t scaled;      // scaled modes: 1
  uint32_t frame_width;
  uint32_t frame_height;
  uint32_t scale;
  ImageRect rect;
  uint32_t reserved1;
  ReadbackDescription image;  // kind 4 a copy of the description; kind 5 only the key
  uint32_t value_b;
  uint32_t reserved2;
  uint64_t value_c;
  uint32_t prepared;
  uint32_t value_d;
  uint32_t value_e;
  uint32_t present_form;
  uint32_t value_f;
  uint32_t value_g;  // kind 4
};

struct PresenterStats {
  uint64_t token;
  uint64_t sequence;
  uint64_t retired;
  uint32_t output_width;
  uint32_t output_height;
  uint32_t window_id;
  uint32_t holder_resources;
  uint32_t paused;
  uint32_t failed;
  uint32_t pending;
  uint32_t unretired;
  uint32_t pending_early;
  uint32_t window_flags;
  char driver[16];
  uint32_t scale_code;
  uint32_t logical_width;
  uint32_t logical_height;
  uint32_t applying;
  uint32_t last_apply_reverted;
  uint32_t last_apply_kind;
  uint32_t window_ready;
  uint32_t displayed;  // the last presented frame was queued, prepared and of a full form
  uint32_t reserved;
};

// The window's state in the shape of video preferences, with the window system's view.
struct VideoState {
  VideoPreferences prefs;
  WindowDisplayMode mode;
  uint32_t window_flags;
  uint32_t drawable_width;
  uint32_t drawable_height;
  uint32_t desktop_refresh;
};

// The window's state as the video settings read it.
struct VideoStateReport {
  VideoPreferences prefs;
  uint32_t drawable_width;
  uint32_t drawable_height;
  uint32_t desktop_refresh;
  uint32_t reserved0;
  uint64_t sequence;
  uint32_t minimized;
  uint32_t failed;
  uint32_t applying;
  uint32_t settled;  // the last frame was displayed at the configured output size
  uint32_t fallback;
  uint32_t producer_busy;  // 0: the presenter has no producer
};

struct PresentSubmission {
  uint32_t kind;
  uint32_t attempts;
  RequestExecutor* source;
  RequestTicket key;
  PresentCompletion* block;  // the caller's, until retired
  uint32_t scale;
  uint32_t early;
  uint32_t retired;
  uint32_t released;
  uint32_t borrowed;  // the frame or image is on loan from the executor
  uint32_t pixels_read;
  const RenderedFrame* frame;
  ReadbackDescription image;
  uint8_t* pixels;
  uint8_t* upscaled;
  uint8_t* mapped;
  uint8_t* readback;
  size_t pixel_bytes;
  size_t output_bytes;
  ImageRect rect;
  PacketSet packets;
  FrameTiming timing;
  PresentCompletion completion;
};

struct PresenterWindow {
  WindowHandle* window;
  uint32_t id;
  uint32_t reserved;
  SwapchainPresenter* swapchain;
  uint64_t highest_serial;
};

struct Presenter {
  Presenter** slot;
  PlatformMutex mutex;
  uintptr_t thread;
  PresenterConfig config;
  uint64_t token;
  uint64_t sequence;
  uint64_t retired;
  uint32_t physics_hz;
  uint32_t frame_limit;
  uint32_t scale;
  uint32_t scale_style;
  uint32_t anisotropy;
  int32_t mip_bias_quarters;
  uint32_t brightness;
  uint32_t terrain_detail;
  uint32_t antialiasing;
  uint32_t video_started;
  uint32_t window_ready;
  uint32_t paused;
  uint32_t failed;
  uint32_t apply_phase;
  uint32_t apply_kind;
  uint32_t last_apply_reverted;
  uint32_t fallback_used;
  uint32_t video_known;
  FrameClock* clock;
  PresenterWindow* window;
  RenderDevice* device;
  PresentSubmission* pending;
  PresentSubmission* last;
  PresentSubmission holder;
  PresenterStatus status;
  DeviceLossRecord device_loss;
  VideoPreferences current_prefs;
  VideoPreferences last_windowed;  // the most recent windowed placement
  VideoState video;
  uint32_t present_mode;
  // The apply in progress.
  VideoState revert;  // the state to return to
  VideoPreferences target;
  VideoPreferences last_requested;
  PresenterStatus saved_status;  // the failure that started a revert
  uint32_t window_step_done;
  uint32_t reverting;
  uint32_t display_fallback;
  uint32_t target_display;
  uint32_t apply_start;  // window-system milliseconds
  uint32_t trace_stage_in;
  uint32_t trace_ops;  // 1 swapchain closed, 2 window change issued, 4 swapchain opened
  uint32_t reserved_trace;
  uint64_t trace_start;
  uint64_t trace_close_ns;
  uint64_t trace_issue_ns;
  uint64_t trace_open_ns;
  // Output colour table: the base the engine set, the table presented with, and its binding.
  uint32_t table_window;  // 0 while no base table is bound
  uint32_t table_explicit;
  uint64_t table_generation;
  uint8_t base_table[COLOUR_TABLE_ENTRIES];
  uint8_t output_table[COLOUR_TABLE_ENTRIES];
};

int presenter_create(Presenter** slot, const PresenterConfig* config, PresenterStatus* status_out);
int presenter_submit_frame(Presenter* p, RequestExecutor* source, const RequestTicket* key,
                           PresentCompletion* block);
int presenter_submit_image(Presenter* p, RequestExecutor* source, const RequestTicket* key,
                           PresentCompletion* block);
int presenter_retry(Presenter* p);
int presenter_retire(Presenter* p, PresentCompletion* block);
int presenter_abandon(Presenter* p);
// Errno-style: 22 null or wrong thread, 11 busy or not idle, 105 failed, 5 a render failure.
int presenter_flush(Presenter* p);
int presenter_set_paused(Presenter* p, uint32_t paused);
int presenter_status_copy(Presenter* p, PresenterStatus* out);
int presenter_stats(Presenter* p, PresenterStats* out);
// Null when off the creating thread, failed, applying, or before the device exists.
RenderDevice* presenter_device_handle(Presenter* p);
int presenter_destroy(Presenter** slot);

// The output colour table. commit 0 asks whether the table is in force; 1 sets it,
// presenting the last frame again with it. out is 1 when applied or in force.
int presenter_set_colour_table(Presenter* p, const uint8_t* table, uint32_t commit, uint32_t* out);
// 9: the table is always applied at once, so there is never a result left to collect.
int presenter_colour_table_result(Presenter* p, const uint8_t* table, uint32_t* out);
// Redraws: presents always show the whole frame, so there is never redraw work.
int presenter_redraw_step(Presenter* p);
int presenter_redraw_step_forced(Presenter* p);
int presenter_redraw_finish(Presenter* p);
int presenter_redraw_busy(Presenter* p, uint32_t* out);

// The frame size of the scaled modes, at scale 1 or 2 and scale style 1, 2 or 4 (2 and 4
// at scale 1), while nothing is presented or held. Errno-style: 22 null or wrong thread,
// 11 busy or not idle, 105 failed, 34 a size, scale, style or aspect that does not fit.
int presenter_set_logical_size(Presenter* p, uint32_t width, uint32_t height, uint32_t scale, uint32_t style);

// The window's state as video preferences; errno-style (22 no window, 19 no display, 5 a
// display that cannot be read, 11 an empty window).
int presenter_read_video_state(Presenter* p, VideoState* out);
// Applies video preferences (kind 0) or a new window size (kind 1) to the window and the
// swapchain, one step per call: 0 done, 6 still running (call again with the same record),
// 17 the apply failed and the state before it was restored (the status holds the first
// failure), 1 a record that does not validate, 8 failed, 15 no usable window, 16 the device
// is lost, or the failure itself when even the default 640 x 480 window could not be had
// (the presenter has then failed).
int presenter_apply_video_kind(Presenter* p, const VideoPreferences* prefs, uint32_t kind);
// Errno-style over kind 0: 17 is 0 with *reverted 1.
int presenter_apply_preferences(Presenter* p, const VideoPreferences* prefs, uint32_t* reverted);
// A window-size apply from the window's state (or the record being applied).
int presenter_apply_window_size(Presenter* p, uint32_t width, uint32_t height, uint32_t keep_mode);
int presenter_window_resized(Presenter* p, uint32_t width, uint32_t height);
// The displays with this window's present modes and render limits, into an empty list.
// Errno-style: 22 bad list, 1 wrong thread, 16 busy, failed, applying or not ready, 11
// render busy, 5 a render failure, else the display list's code or 129 without limits.
int presenter_query_displays(Presenter* p, DisplayList* list);

// Errno-style: 22 null or an output inside the presenter, 1 wrong thread, 11 lock busy.
// The window is read afresh; when that fails the state last known is reported.
int presenter_query_video(Presenter* p, VideoStateReport* out);
