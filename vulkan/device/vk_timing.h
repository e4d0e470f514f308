// GPU timestamps around each submission of a command (ZARN_PROFILE_FRAMES exactly "1" at
// instance open), accumulated and printed as trace lines.
#pragma once

#include "vulkan/device/vk_device.h"

int vk_timing_begin(VulkanDevice* device, GpuTimingStream* stream, VkCommandBuffer command,
                    uint32_t stream_number);
void vk_timing_end(GpuTimingStream* stream, VkCommandBuffer command);
int vk_timing_collect(VulkanDevice* device, GpuTimingStream* stream, VkResult wait_result);
int vk_timing_close(VulkanDevice* device, GpuTimingStream* stream);
// Monotonic ns when the stream measures, else 0 (a clock failure marks the sample).
uint64_t vk_timing_now(GpuTimingStream* stream);
void vk_timing_add_wait(GpuTimingStream* stream, uint64_t start_ns);
// The submission hand-off: before vkQueueSubmit, then with its clock pair and outcome.
void vk_timing_submit_mark(GpuTimingStream* stream, uint64_t serial);
void vk_timing_submit_done(GpuTimingStream* stream, uint64_t before_ns, uint64_t after_ns,
                           int queued);
