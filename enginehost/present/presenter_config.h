// The presenter's configuration as the session builds it, its checks, the size check for
// an output size and the frame limit taken from the pacing descriptor.
#pragma once

#include <stdint.h>

#include "host/runtime/frame_clock.h"

enum : uint32_t {
  PRESENTER_CONFIG_VERSION = 2,
  PRESENTER_FLAG_WINDOW = 1u << 0,         // a visible, resizable window
  PRESENTER_FLAG_SCALE_POINT = 1u << 1,    // aspect-fit scaling, point sampled
  PRESENTER_FLAG_SCALE_FILTERED = 1u << 2, // aspect-fit scaling, filtered
  PRESENTER_MAX_SIDE = 8192,
};

constexpr uint64_t PRESENTER_MAX_OUTPUT_BYTES = 0x4000000;
constexpr uint64_t PRESENTER_MAX_IMAGE_BYTES = 0x8000000;
constexpr uint64_t PRESENTER_MAX_SCALED_BYTES = 0x4000000;

struct PresenterConfig {
  uint32_t version;
  uint32_t flags;
  uint32_t width;   // requested window size; the drawable size once the window is open
  uint32_t height;
  uint64_t output_byte_limit;
  FramePacingDescriptor pacing;
  uint32_t logical_width;  // scaled modes only, else 0 like the two limits below
  uint32_t logical_height;
  uint64_t image_byte_limit;
  uint64_t scaled_byte_limit;
  uint32_t fallback_width;  // both 0, or a size that fits
  uint32_t fallback_height;
};

// 0 for a usable configuration; 1 null; 2 a wrong version or flags, or scaled-mode fields
// without scaling; 3 a size or limit out of range or an unusable fallback size. The
// requested size need only be 1..8192 each way: one that does not fit falls back.
int presenter_config_check(const PresenterConfig* config);

// 1 when an output of width x height fits the configuration: 1..8192 each way, within the
// output byte limit and, when scaled, the scaled byte limit with a non-empty aspect fit of
// the logical size.
int presenter_size_fits(const PresenterConfig* config, uint32_t width, uint32_t height);

// The pacing rate when it is a whole supported refresh rate (60, 90, 120, 144, 165, 180,
// 240 frames a second), else 60.
uint32_t presenter_frame_limit(const FramePacingDescriptor* pacing);
