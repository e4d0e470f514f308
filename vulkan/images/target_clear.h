// A clear of one colour level and of a depth image recorded into the command stream and
// polled to completion: a bounded wait that times out leaves it pending for a later poll.
// Host thread only (11 elsewhere); results are the Vulkan layer's codes.
#pragma once

#include <stdint.h>

#include "vulkan/images/frame_capture.h"
#include "vulkan/images/gpu_image.h"

// Caller-owned; all zero when idle.
struct TargetClear {
  VulkanDevice* device;
  GpuImage* color;  // the images being cleared
  GpuImage* depth;
  uint64_t attempt;
  uint64_t serial;
  uint32_t active;
  uint32_t recorded;
  uint32_t submitted;
  uint32_t done;
  uint32_t failed;
  uint32_t error;
  VulkanFailure kept;
};

// The result of the first poll: 0 done, 13 pending.
int target_clear_record(VulkanDevice* device, TargetClear* clear, GpuImage* color, uint32_t color_level,
                        GpuImage* depth, const ClearRequest* request);
int target_clear_poll(TargetClear* clear);
int target_clear_close(TargetClear* clear);
// Self-linked, on this device, with image, view and memory, a transfer destination.
int target_image_is_writable(const VulkanDevice* device, const GpuImage* image);
