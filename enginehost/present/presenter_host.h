// The presenter as the window host drives it: one present in flight named by the caller's
// token (its completion block), suspension while the window is minimised, the information
// and report records, the gamma ramp and the redraw and render-resource calls.
#pragma once

#include <stdint.h>

#include "enginehost/present/presenter.h"

struct PresenterInfo {
  uint64_t serial;  // the presenter's token, never 0
  uint64_t present_count;
  uint64_t retired_count;
  uint32_t width;
  uint32_t height;
  uint32_t window_id;
  uint32_t in_flight;  // submissions pending or presented and held
  uint32_t suspended;
  uint32_t failed;
  uint32_t present_in_flight;
  uint32_t frame_held;  // the last present still holds its frame
  uint32_t busy[2];     // packets the holder keeps; the pending present was prepared early
  uint32_t present_done;
  uint32_t window_flags;
  char driver[16];
  uint32_t presentation_kind;  // the scale code in the scaled modes, else 0
  uint32_t logical_width;
  uint32_t logical_height;
  uint32_t applying;
  uint32_t apply_mode;
  uint32_t window_ready;
  uint32_t last_apply_reverted;
  uint32_t reserved;
};

enum : uint32_t {
  PRESENTER_REPORT_BYTES = 2868,
  PRESENTER_REPORT_FAILURE_OFFSET = 2000,
  PRESENTER_FAILURE_BLOCK_BYTES = 336,
};

// The presenter's latched failure: latched is 1 once it has failed.
struct PresenterFailureBlock {
  uint32_t latched;
  uint32_t code;
  uint32_t stage;
  uint32_t reason;
  uint32_t sub_code;
  uint32_t device_lost;
  uint64_t detail;
  PresentFailureRecord render_failure;
  DeviceLossRecord device_loss;
  PresentFailureRecord swapchain_detail;
  uint32_t detail_valid;
  uint32_t reserved[5];
};
static_assert(sizeof(PresenterFailureBlock) == PRESENTER_FAILURE_BLOCK_BYTES, "failure block is 336 bytes");

// Four-byte aligned, as the window host's status carries it after three words.
#pragma pack(push, 4)
struct PresenterReport {
  PresenterStatus status;
  uint8_t pad0[PRESENTER_REPORT_FAILURE_OFFSET - sizeof(PresenterStatus)];
  PresenterFailureBlock failure;
  PresenterStats stats;
  uint8_t pad1[PRESENTER_REPORT_BYTES - PRESENTER_REPORT_FAILURE_OFFSET - sizeof(PresenterFailureBlock) -
               sizeof(PresenterStats)];
};
#pragma pack(pop)
static_assert(sizeof(PresenterReport) == PRESENTER_REPORT_BYTES, "presenter report is 2868 bytes");

// Starts presenting the rendered frame the key names; token must be all zero and holds the
// completion once presented.
int presenter_present_target(Presenter* p, RequestExecutor* source, const RequestTicket* key,
                             PresentCompletion* token);
int presenter_continue_present(Presenter* p);
// Finishes the present in flight, or releases the frame the last present still holds (9
// when there is neither; 10 when the caller's token no longer matches it).
int presenter_retire_present(Presenter* p);
// Clears the caller's token; a pending present it names is abandoned (10 when it names none).
int presenter_cancel_present(Presenter* p, PresentCompletion* token);
int presenter_set_suspended(Presenter* p, uint32_t suspended);
int presenter_info(Presenter* p, PresenterInfo* out);
int presenter_report(Presenter* p, PresenterReport* out);
int presenter_gamma_ramp(Presenter* p, const uint8_t* ramp, uint32_t commit, uint32_t* out);
int presenter_gamma_ramp_finish(Presenter* p, const uint8_t* ramp, uint32_t* out);
int presenter_represent(Presenter* p);
int presenter_represent_presented(Presenter* p);
int presenter_frame_shown(Presenter* p, uint32_t* out);
int presenter_release_render_resources(Presenter* p);
int presenter_restore_render_resources(Presenter* p);
RenderDevice* presenter_device(Presenter* p);
int presenter_resize(Presenter* p, uint32_t width, uint32_t height);
// presenter_apply_preferences: out is 1 when the apply was reverted.
int presenter_apply_video(Presenter* p, const VideoPreferences* prefs, uint32_t* out);
int presenter_list_displays(Presenter* p, DisplayList* list);
// presenter_query_video: the further output word is the desktop refresh rate, closed is
// failed, adjusted is the fallback in use, and producer busy is 0.
int presenter_video_state(Presenter* p, VideoStateReport* out);
// The frame size of the scaled modes (kind: the scale style).
int presenter_set_output_size(Presenter* p, uint32_t width, uint32_t height, uint32_t scale, uint32_t kind);
