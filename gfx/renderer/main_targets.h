// The host events of the main targets, the callback the title producer runs on the engine
// thread: release everything (1), the resumable resize to a new output (2) and the poll of
// the view-rectangle counters (3). Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"

enum : uint32_t {
  HOST_EVENT_RELEASE = 1,
  HOST_EVENT_RESIZE = 2,
  HOST_EVENT_POLL = 3,
  RENDER_KIND_VIEW_QUERY = 14,
  RENDER_KIND_CLEAR_WAIT = 9,
  ZARN_EMISMATCH = 34,
};

// 0 done, 16 not yet (call again), 22 bad arguments, 5 after a failure, 34 a size or
// format mismatch; a failing command keeps the resize at its phase.
int main_targets_host_event(DrawContext* context, uint32_t kind, uint32_t width, uint32_t height);
