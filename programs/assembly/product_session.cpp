#include <stddef.h>
#include <string.h>

#include "enginehost/present/presenter_config.h"
#include "enginehost/session/host_session.h"
#include "host/common/status.h"
#include "host/runtime/frame_clock.h"
#include "host/video/video_prefs.h"
#include "programs/assembly/product_assembly.h"

// The entry writes the executor's 80 configuration bytes under names of its own; the
// executor reads them as its channel limits and render core configuration.
static_assert(sizeof(ExecutorConfigRecord) == sizeof(ExecutorConfig), "executor record is the executor configuration");
static_assert(offsetof(ExecutorConfigRecord, channel) == offsetof(ExecutorConfig, channel), "channel limits");
static_assert(offsetof(ExecutorConfigRecord, switch_on) == offsetof(ExecutorConfig, core), "core configuration");
static_assert(offsetof(ExecutorConfigRecord, device_budget) == offsetof(ExecutorConfig, core) + 16, "colour budget");
static_assert(offsetof(ExecutorConfigRecord, transfer_budget) == offsetof(ExecutorConfig, core.depth_budget),
              "depth budget");
static_assert(offsetof(ExecutorConfigRecord, output_width) == offsetof(ExecutorConfig, core.width), "core size");

int product_session_config(const EngineHostRenderParams* params, HostSessionConfig* out) {
  if (!params || !out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  const PresenterSettingsRecord& p = params->presenter;
  if (params->session.version != 1 || p.mode > 2 || p.queue_depth == 0 || p.window_width == 0 ||
      p.window_height == 0) {
    return ZARN_EINVAL;
  }
  out->version = HOST_SESSION_VERSION;
  out->seal_mode = params->session.mode;
  memcpy(&out->executor, &params->executor, sizeof out->executor);

  // The record is the window host's: its mode picks the presenter's scaling, and in the
  // scaled modes the rendered frame (the output size) is fitted into whatever drawable the
  // window has, so the window's size need not be the render size.
  WindowHostConfig* w = &out->window;
  w->version = 1;
  w->presentation_mode = p.mode;
  w->capacity = p.queue_depth;
  PresenterConfig* c = &w->presenter;
  c->version = PRESENTER_CONFIG_VERSION;
  c->flags = p.mode == 1 ? PRESENTER_FLAG_WINDOW | PRESENTER_FLAG_SCALE_POINT
             : p.mode == 2 ? PRESENTER_FLAG_WINDOW | PRESENTER_FLAG_SCALE_FILTERED
                           : PRESENTER_FLAG_WINDOW;
  c->width = p.window_width;
  c->height = p.window_height;
  c->output_byte_limit = p.staging_bytes < PRESENTER_MAX_OUTPUT_BYTES ? p.staging_bytes : PRESENTER_MAX_OUTPUT_BYTES;
  if (video_frame_limit_valid(p.frame_limit)) {
    c->pacing = FramePacingDescriptor{1, 1, FRAME_PACING_PACED, p.frame_limit, 1};
  } else {
    c->pacing = FramePacingDescriptor{1, 1, FRAME_PACING_UNPACED, 0, 0};
  }
  if (p.mode != 0) {
    c->logical_width = p.output_width;
    c->logical_height = p.output_height;
    c->image_byte_limit = p.image_bytes;
    c->scaled_byte_limit = p.capture_bytes;
  }
  c->fallback_width = p.virtual_width;
  c->fallback_height = p.virtual_height;
  return presenter_config_check(c) == 0 ? 0 : ZARN_EINVAL;
}
