// A render core over CPU buffers for the host thread's handles and the executor: every
// operation can be scripted to answer a code (with a Vulkan result in the core's failure
// report), and the double counts what is still alive so a test can see that everything made
// was released. Host thread only.
#pragma once

#include <stdint.h>

#include "enginehost/executor/render_core.h"

enum RenderDoubleOp : uint32_t {
  RD_CREATE,
  RD_DESTROY,
  RD_TARGET_CREATE,
  RD_TARGET_DESCRIBE,
  RD_TARGET_CLEAR,
  RD_TARGET_SETTLE,
  RD_TARGET_DESTROY,
  RD_DRAW,
  RD_BUFFER_BEGIN,
  RD_BUFFER_END,
  RD_FRAME_RELEASE,
  RD_CAPTURE,
  RD_READBACK_BEGIN,
  RD_READBACK_READ,
  RD_READBACK_END,
  RD_EXECUTE,
  RD_OP_COUNT
};

struct RenderDoubleLive {
  uint32_t cores;
  uint32_t targets;
  uint32_t frames;
  uint32_t readbacks;
};

// Installs the double (fresh state) for its lifetime and restores the table before it.
class RenderDoubleScope {
 public:
  RenderDoubleScope();
  ~RenderDoubleScope();

 private:
  const RenderCoreBackend* previous_;
};

// The next `times` calls of op answer code, with the Vulkan result in the failure report.
// A device loss (27, or a valid -4) makes later drawing calls answer 27; releases still work.
void render_double_fail(RenderDoubleOp op, int code, int32_t vk_result = 0, uint32_t vk_valid = 0,
                        uint32_t times = 1);
uint32_t render_double_calls(RenderDoubleOp op);
RenderDoubleLive render_double_live();
// Loses the device without any call answering it: only the next reports show it.
void render_double_lose_device();
// Marks every target busy (their reports show it) or idle again.
void render_double_set_busy(uint32_t busy);
// The last command kind the core executed, -1 before any.
int render_double_last_command();
