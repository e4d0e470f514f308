/*
 * Carries one frame to the swapchain: acquires an image, fills it by a buffer copy or a present
 * pass, submits, queues the present and waits for it. The entry points at the end all run
 * swapchain_present_execute, a resumable sequence: flags in the presenter record how far an
 * attempt got, and a call after a timeout or a refused step goes on from there with the inputs
 * frozen at the start. The acquire, command and present waits are tracked apart, because each can
 * time out by itself. A finished present wait sets fresh_attempt, which lets the next call start
 * over.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/platform/clock.h"
#include "host/platform/thread.h"
#include "host/runtime/trace_writer.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/device/vk_timing.h"
#include "vulkan/present/present_pass.h"
#include "vulkan/present/swapchain_internal.h"

namespace {

// Not named by every Vulkan header: a present that was queued although the presentation
// engine reports a condition.
constexpr int32_t kPresentQueuedResult = -1000208000;

// -1 means not read yet. The cache is per thread, so present_trace_refresh affects only the thread
// that calls it.
thread_local int t_trace = -1;

// 0 stands for a failed read, and span treats a start of 0 as missing.
uint64_t monotonic_ns() {
  uint64_t ns = 0;
  return platform_perf_counter_ns(&ns) == 0 ? ns : 0;
}

void clock_pair(uint64_t* mono, uint64_t* cpu) {
  *mono = 0;
  *cpu = 0;
  // With tracing off both values stay 0, and the spans taken from them come out as 0.
  if (!present_trace_enabled()) return;
  // errno is put back afterwards, so that tracing does not change what the caller finds there.
  const int saved = errno;
  *mono = monotonic_ns();
  if (platform_thread_cpu_ns(cpu) != 0) *cpu = 0;
  errno = saved;
}

// Gives 0 instead of wrapping around: span(500, 700) is 200, while span(0, 500) and span(700, 500)
// are 0.
uint64_t span(uint64_t from, uint64_t to) { return from && from <= to ? to - from : 0; }

// RGBA in memory; a BGRA swapchain takes bytes 0 and 2 swapped.
void convert(uint8_t* out, const uint8_t* in, uint64_t bytes, bool swap) {
  if (!swap) {
    memcpy(out, in, bytes);
    return;
  }
  // Works on whole pixels, so bytes has to be a multiple of 4. The buffers must not be the same,
  // since out[i] is written before in[i] is read.
  for (uint64_t i = 0; i < bytes; i += 4) {
    out[i] = in[i + 2];
    out[i + 1] = in[i + 1];
    out[i + 2] = in[i];
    out[i + 3] = in[i + 3];
  }
}

// Compares with the converted form without building it: with swap set, the pixel 1 2 3 4 matches
// the frozen bytes 3 2 1 4.
bool equal_converted(const uint8_t* frozen, const uint8_t* pixels, uint64_t bytes, bool swap) {
  if (!swap) return memcmp(frozen, pixels, bytes) == 0;
  for (uint64_t i = 0; i < bytes; i += 4) {
    if (frozen[i] != pixels[i + 2] || frozen[i + 1] != pixels[i + 1] || frozen[i + 2] != pixels[i] ||
        frozen[i + 3] != pixels[i + 3]) {
      return false;
    }
  }
  return true;
}

bool bgra(const SwapchainPresenter* p) { return p->surface_format == VK_FORMAT_B8G8R8A8_UNORM; }

void buffer_barrier(VkCommandBuffer cb, VkBuffer buffer, VkAccessFlags src, VkAccessFlags dst,
                    VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
  VkBufferMemoryBarrier b = {};
  b.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.buffer = buffer;
  // The offset stays zero from the initializer, so the barrier covers the whole buffer.
  b.size = VK_WHOLE_SIZE;
  vk_dispatch()->vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 1, &b, 0, nullptr);
}

// Records the copy from the upload buffer into the acquired image and, with readback set, a second
// copy from that image into the readback buffer, so that the caller can compare what the image
// received. Both ways end with the image in the present layout.
void record_transport(SwapchainPresenter* p, bool readback) {
  VkCommandBuffer cb = p->command_buffer;
  const VulkanDispatch* vk = vk_dispatch();
  VkImage image = p->images[p->acquired_index];
  // An image that has not been through a finished present command has no layout to rely on.
  // UNDEFINED is valid then, because the copy overwrites the whole image and its old contents may
  // go.
  const VkImageLayout old = p->presented_before[p->acquired_index] ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR
                                                                   : VK_IMAGE_LAYOUT_UNDEFINED;
  buffer_barrier(cb, p->upload.buffer, VK_ACCESS_HOST_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                 VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  if (readback) {
    buffer_barrier(cb, p->readback.buffer, VK_ACCESS_HOST_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                   VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
  }
  present_image_barrier(cb, image, old, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
  // The row length and image height stay zero, which tells Vulkan that the rows are tightly
  // packed.
  VkBufferImageCopy region = {};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {p->width, p->height, 1};
  vk->vkCmdCopyBufferToImage(cb, p->upload.buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
  if (!readback) {
    // No destination access is needed, as the semaphore signalled by the submission makes the
    // image available to the presentation engine.
    present_image_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                          VK_ACCESS_TRANSFER_WRITE_BIT, 0);
    return;
  }
  // The second copy reads what the first one wrote, so it has to wait for that write and needs the
  // source layout.
  present_image_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                        VK_ACCESS_TRANSFER_READ_BIT);
  vk->vkCmdCopyImageToBuffer(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, p->readback.buffer, 1, &region);
  // Makes the copied bytes visible to the host, which reads them after the command fence has
  // signalled.
  buffer_barrier(cb, p->readback.buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_HOST_READ_BIT,
                 VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT);
  present_image_barrier(cb, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                        VK_ACCESS_TRANSFER_READ_BIT, 0);
}

bool lost(const SwapchainPresenter* p) { return p->device->lost != 0; }

int fail(SwapchainPresenter* p, int code, uint32_t phase, const char* label, const char* message) {
  return swapchain_record_failure(p, code, phase, label, message);
}

// Asks for the next image but does not yet own it: on success acquired and acquire_pending are
// both set, and swapchain_acquire_wait turns them into image_owned once the fence has signalled.
int acquire(SwapchainPresenter* p) {
  const VulkanDispatch* vk = vk_dispatch();
  VkResult r = vk->vkResetFences(p->device->device, 1, &p->acquire_fence);
  if (r != VK_SUCCESS) return swapchain_record_native(p, r, 2, "vkResetFences acquire");
  // Set before the call, so that an unclear outcome counts as a fence in use.
  p->acquire_pending = 1;
  p->acquire_wait_valid = 0;
  uint32_t index = 0;
  // No semaphore is passed. The fence alone tells when the image may be used, so the host has to
  // wait for it before submitting commands that write the image.
  r = vk->vkAcquireNextImageKHR(p->device->device, p->swapchain, ZARN_VK_WAIT_MAX_NS, VK_NULL_HANDLE,
                                p->acquire_fence, &index);
  p->status.acquire_result = (int32_t)r;
  // A suboptimal image is acquired all the same and can be presented; the condition is only noted
  // in the status.
  if (r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR) {
    p->acquired_index = index;
    if (r == VK_SUBOPTIMAL_KHR) p->status.suboptimal = 1;
    p->acquired = 1;
    return ZARN_VK_OK;
  }
  switch (r) {
    // These results acquire no image and leave the fence unsignalled, so nothing is pending and a
    // retry may reset the fence and ask again.
    case VK_ERROR_OUT_OF_DATE_KHR:
    case VK_ERROR_SURFACE_LOST_KHR:
    case VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT:
    case VK_ERROR_OUT_OF_HOST_MEMORY:
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
    case VK_NOT_READY:
    case VK_TIMEOUT:
      p->acquire_pending = 0;
      break;
    case VK_ERROR_DEVICE_LOST:
      break;
    default:
      // For any other result it is unclear who holds the image and the fence, so the presenter is
      // quarantined and later executes are refused.
      p->quarantined = 1;
      break;
  }
  return swapchain_record_native(p, r, 2, "vkAcquireNextImageKHR");
}

// Queues the present; 0 when the presentation engine accepted it.
int queue_present(SwapchainPresenter* p, uint64_t u, uint64_t* w, uint64_t* v) {
  const VulkanDispatch* vk = vk_dispatch();
  const uint32_t index = p->acquired_index;
  VkSwapchainPresentFenceInfoEXT fence_info = {};
  VkPresentInfoKHR info = {};
  info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
  // With maintenance each present carries a fence of its own, and swapchain_present_wait uses it
  // to see when the present is finished. It has to be unsignalled when it is handed over.
  if (p->maintenance) {
    VkResult r = vk->vkResetFences(p->device->device, 1, &p->present_fences[index]);
    if (r != VK_SUCCESS) return swapchain_record_native(p, r, 6, "vkResetFences present");
    fence_info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_FENCE_INFO_EXT;
    fence_info.swapchainCount = 1;
    fence_info.pFences = &p->present_fences[index];
    info.pNext = &fence_info;
  }
  // The present waits for the semaphore that the command submission for this image signals, so the
  // image is not shown before its contents are written.
  info.waitSemaphoreCount = 1;
  info.pWaitSemaphores = &p->semaphores[index];
  info.swapchainCount = 1;
  info.pSwapchains = &p->swapchain;
  info.pImageIndices = &index;
  p->present_pending = 1;
  p->present_wait_valid = 0;
  uint64_t start = 0, cpu0 = 0;
  clock_pair(&start, &cpu0);
  VkResult r = vk->vkQueuePresentKHR(p->device->queue, &info);
  *w = u;
  *v = u;
  const int32_t result = (int32_t)r;
  // Queued is wider than accepted. For out of date, a lost surface or lost full-screen exclusivity
  // Vulkan still queues the present and its semaphore wait, so the image is given up although the
  // result is an error.
  const bool queued = r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR || r == VK_ERROR_OUT_OF_DATE_KHR ||
                      r == VK_ERROR_SURFACE_LOST_KHR || r == VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT ||
                      result == kPresentQueuedResult;
  const bool accepted = r == VK_SUCCESS || r == VK_SUBOPTIMAL_KHR;
  // The time after the queue call and the time after the log line are kept apart, so that the cost
  // of printing is not counted as queue time.
  if (present_trace_enabled()) {
    uint64_t end = 0, cpu1 = 0;
    clock_pair(&end, &cpu1);
    *w = end;
    // Bit 0 marks usable wall times and bit 1 usable CPU times, so 3 means both.
    const uint32_t valid = (start && end ? 1u : 0u) | (cpu0 && cpu1 ? 2u : 0u);
    fprintf(stderr,
            "NATIVE_PRESENT_TIMING context=%llu presenter=%p submission=%llu start_ns=%llu monotonic_ns=%llu "
            "wall_ns=%llu cpu_ns=%llu clock_valid=%u result=%d accepted=%u image_index=%u acquire_suboptimal=%u\n",
            (unsigned long long)p->device->cookie, (void*)p, (unsigned long long)p->status.submission,
            (unsigned long long)start, (unsigned long long)end, (unsigned long long)span(start, end),
            (unsigned long long)span(cpu0, cpu1), valid, result, accepted ? 1u : 0u, index,
            p->status.acquire_result == VK_SUBOPTIMAL_KHR ? 1u : 0u);
    *v = monotonic_ns();
  }
  p->status.present_called = 1;
  p->status.present_result = result;
  if (queued) {
    p->presented = 1;
    // The image belongs to the presentation engine again, and the next frame has to acquire one.
    p->image_owned = 0;
    p->queue_drain_needed = 1;
    if (p->maintenance) p->present_fence_outstanding[index] = 1;
    if (r == VK_SUBOPTIMAL_KHR) p->status.suboptimal = 1;
    if (accepted) p->status.present_accepted = 1;
    // A lost surface is reported at once. The other queued conditions return 0 here, leave
    // present_accepted clear and become an error in swapchain_present_execute after the present
    // wait.
    if (r == VK_ERROR_SURFACE_LOST_KHR) return swapchain_record_native(p, r, 6, "vkQueuePresentKHR");
    return ZARN_VK_OK;
  }
  // Out of memory means that nothing was queued: the image stays owned, and a retry can queue the
  // same submitted frame. After other failures, device loss aside, the state of the semaphore is
  // unclear, hence the quarantine.
  if (r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
    p->present_pending = 0;
  } else if (r != VK_ERROR_DEVICE_LOST) {
    p->quarantined = 1;
  }
  return swapchain_record_native(p, r, 6, "vkQueuePresentKHR");
}

}  // namespace

// The time-series switch, with a cache of its own so a test can make it read again.
int present_trace_enabled(void) { return trace_switch_read(&t_trace, "ZARN_PROFILE_TIMESERIES"); }

void present_trace_refresh(void) { t_trace = -1; }

void present_image_barrier(VkCommandBuffer cb, VkImage image, VkImageLayout old_layout, VkImageLayout new_layout,
                           VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages, VkAccessFlags src_access,
                           VkAccessFlags dst_access) {
  VkImageMemoryBarrier b = {};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = old_layout;
  b.newLayout = new_layout;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vk_dispatch()->vkCmdPipelineBarrier(cb, src_stages, dst_stages, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Takes the command from idle to recording. The pool may be reset only while the GPU does not use
// its buffer, so an unretired submission is refused first.
int swapchain_command_begin(SwapchainPresenter* p) {
  if (p->command_state != ZARN_VK_COMMAND_IDLE || p->command_unretired) {
    return fail(p, ZARN_VK_WRONG_STATE, 4, "present command begin", "command still owned");
  }
  const VulkanDispatch* vk = vk_dispatch();
  VkResult r = vk->vkResetCommandPool(p->device->device, p->command_pool, 0);
  if (r != VK_SUCCESS) {
    p->command_state = ZARN_VK_COMMAND_UNCERTAIN;
    return swapchain_record_native(p, r, 4, "vkResetCommandPool present");
  }
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  r = vk->vkBeginCommandBuffer(p->command_buffer, &begin);
  if (r != VK_SUCCESS) {
    // Not idle, although nothing usable was recorded: swapchain_command_retire then resets the
    // pool before the buffer is begun again.
    p->command_state = ZARN_VK_COMMAND_EXECUTABLE;
    return swapchain_record_native(p, r, 4, "vkBeginCommandBuffer present");
  }
  p->command_state = ZARN_VK_COMMAND_RECORDING;
  int rc = vk_timing_begin(p->device, &p->timing, p->command_buffer, 1);
  if (rc) {
    // If the timing setup left the device's command state uncertain, this command takes over that
    // state and cannot be retired by a plain pool reset.
    if (p->device->command_state == ZARN_VK_COMMAND_UNCERTAIN && !lost(p)) p->command_state = ZARN_VK_COMMAND_UNCERTAIN;
    return swapchain_record_result(p, rc, 4, "vkCreateQueryPool/timing");
  }
  return ZARN_VK_OK;
}

// Ends the recording and submits it with the command fence. A null signal submits without a
// semaphore.
int swapchain_command_submit(SwapchainPresenter* p, VkSemaphore signal) {
  // The count is checked before it could wrap, because the next number is handed to the timing and
  // later serves as the submission id.
  if (p->command_state != ZARN_VK_COMMAND_RECORDING || p->command_unretired || p->submission_count == UINT64_MAX) {
    return fail(p, ZARN_VK_WRONG_STATE, 4, "present command submit", "command not ready");
  }
  const VulkanDispatch* vk = vk_dispatch();
  vk_timing_end(&p->timing, p->command_buffer);
  VkResult r = vk->vkEndCommandBuffer(p->command_buffer);
  // Set before the result is checked: also after a failed end the buffer no longer records and
  // needs a pool reset.
  p->command_state = ZARN_VK_COMMAND_EXECUTABLE;
  if (r != VK_SUCCESS) return swapchain_record_native(p, r, 4, "vkEndCommandBuffer present");
  // Reset right before the submit, so that a later wait cannot be satisfied by the signal of an
  // earlier submission.
  r = vk->vkResetFences(p->device->device, 1, &p->command_fence);
  if (r != VK_SUCCESS) return swapchain_record_native(p, r, 4, "vkResetFences present command");
  VkSubmitInfo submit = {};
  submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  submit.commandBufferCount = 1;
  submit.pCommandBuffers = &p->command_buffer;
  submit.signalSemaphoreCount = signal ? 1 : 0;
  submit.pSignalSemaphores = signal ? &signal : nullptr;
  // Claimed before the call and taken back only when the submission surely had no effect.
  p->command_unretired = 1;
  vk_timing_submit_mark(&p->timing, p->submission_count + 1);
  const uint64_t before = vk_timing_now(&p->timing);
  r = vk->vkQueueSubmit(p->device->queue, 1, &submit, p->command_fence);
  const uint64_t after = vk_timing_now(&p->timing);
  if (r == VK_SUCCESS) {
    vk_timing_submit_done(&p->timing, before, after, 1);
    p->submission_count++;
    p->command_state = ZARN_VK_COMMAND_PENDING;
    return ZARN_VK_OK;
  }
  // On these two errors Vulkan leaves the submission without effect, so the command stays
  // executable and can be discarded. Any other error may have left work on the queue, so the
  // command stays owned and uncertain.
  if (r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
    vk_timing_submit_done(&p->timing, before, after, 0);
    p->command_unretired = 0;
  } else {
    vk_timing_submit_done(&p->timing, before, after, 1);
    p->command_state = ZARN_VK_COMMAND_UNCERTAIN;
  }
  return swapchain_record_native(p, r, 4, "vkQueueSubmit present");
}

// Brings the command back to idle, by waiting for its fence if it was submitted and by a pool
// reset if it was not. With cleanup set, a lost device counts as success and a timing error of a
// finished command is dropped, so that teardown can go on.
int swapchain_command_retire(SwapchainPresenter* p, int cleanup) {
  const VulkanDispatch* vk = vk_dispatch();
  const int lost_code = cleanup ? 0 : ZARN_VK_LOST;
  if (p->command_unretired) {
    // Nothing tells whether the GPU still uses the buffer, and the fence may never signal, so the
    // command is kept instead of waited for.
    if (p->command_state == ZARN_VK_COMMAND_UNCERTAIN && !lost(p)) {
      return fail(p, ZARN_VK_NATIVE, 8, "present command retirement", "uncertain submission remains owned");
    }
    if (lost(p)) {
      p->command_state = ZARN_VK_COMMAND_UNCERTAIN;
      return lost_code;
    }
    const uint64_t start = vk_timing_now(&p->timing);
    VkResult r = vk->vkWaitForFences(p->device->device, 1, &p->command_fence, VK_TRUE, ZARN_VK_WAIT_MAX_NS);
    vk_timing_add_wait(&p->timing, start);
    if (r == VK_ERROR_DEVICE_LOST) {
      p->command_state = ZARN_VK_COMMAND_UNCERTAIN;
      swapchain_record_terminal(p, SWAPCHAIN_TERMINAL_DEVICE_LOST, r, "vkWaitForFences present command");
      const char* label = "vkWaitForFences present command";
      int code = vk_failure_record_native(p->device, r, label, "");
      // A cause recorded earlier in the attempt is kept, and the loss is stored beside it as the
      // current failure. Without an earlier cause the loss itself becomes the first one.
      if (p->first_cause.code) {
        p->current_failure = p->device->failure;
        p->current_failure.code = (uint32_t)code;
        snprintf(p->current_failure.message, sizeof p->current_failure.message, "%s",
                 "Actual current native refusal; same-attempt first cause retained separately");
        p->current_failure_valid = 1;
      } else {
        p->first_cause = p->device->failure;
      }
      p->phase = 8;
      p->status.phase = 8;
      return lost_code;
    }
    // A timeout ends here with command_unretired still set, so a later call waits on the same
    // fence.
    if (r != VK_SUCCESS) return swapchain_record_native(p, r, 8, "vkWaitForFences present command");
    // The fence has signalled, so the GPU is done with the buffer whatever the timing results say.
    p->command_unretired = 0;
    int timing = vk_timing_collect(p->device, &p->timing, r);
    if (timing) {
      swapchain_record_result(p, timing, 5, "vkGetQueryPoolResults/timing");
      if (p->device->command_state == ZARN_VK_COMMAND_UNCERTAIN && !lost(p)) {
        p->command_state = ZARN_VK_COMMAND_UNCERTAIN;
        return timing;
      }
    }
    // Idle even after a plain timing error. The error is returned once outside cleanup; the next
    // retire finds an idle command and succeeds.
    p->command_state = ZARN_VK_COMMAND_IDLE;
    return cleanup ? 0 : timing;
  }
  if (lost(p)) return lost_code;
  if (p->command_state == ZARN_VK_COMMAND_IDLE) return 0;
  if (p->command_state == ZARN_VK_COMMAND_UNCERTAIN) {
    return fail(p, ZARN_VK_NATIVE, 8, "present command retirement", "poisoned command remains owned");
  }
  // What is left was recorded or ended but not submitted, so the pool can be reset without a wait.
  VkResult r = vk->vkResetCommandPool(p->device->device, p->command_pool, 0);
  if (r != VK_SUCCESS) {
    p->command_state = ZARN_VK_COMMAND_UNCERTAIN;
    return swapchain_record_native(p, r, 8, "vkResetCommandPool present cleanup");
  }
  p->command_state = ZARN_VK_COMMAND_IDLE;
  return 0;
}

namespace {

// What the finished present command left behind: the source readable for a transfer,
// the new copy image readable by the shader, the swapchain image presentable.
void mark_completed(SwapchainPresenter* p) {
  // Fills in the layout only where it is unknown; a known one is not overwritten.
  if (p->frozen_image && !p->frozen_image->layout_known) {
    p->frozen_image->layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    p->frozen_image->layout_known = 1;
  }
  if (p->frozen_image) present_pass_copy_ready(p->next_pass);
  p->status.command_retired = 1;
  // The next recording into this image starts from the present layout instead of UNDEFINED.
  p->presented_before[p->acquired_index] = 1;
}

}  // namespace

// Can be called again within an attempt: once command_retired is set it returns at once, and the
// completion marks are set only after a successful retire.
int swapchain_command_release(SwapchainPresenter* p) {
  if (!p->submitted || p->status.command_retired) return 0;
  int rc = swapchain_command_retire(p, 0);
  if (rc) return rc;
  mark_completed(p);
  return 0;
}

int swapchain_command_cleanup(SwapchainPresenter* p) {
  if (!p->command_pool) return 0;
  // Read before the retire clears it, so that the completion marks are set only when this call
  // retired a submission.
  const bool pending = p->command_unretired != 0;
  int rc = swapchain_command_retire(p, 1);
  if (rc) return rc;
  if (pending && !lost(p) && p->submitted) mark_completed(p);
  return 0;
}

// Does nothing unless an acquired image still has its fence wait outstanding, so a retry may call
// it again.
int swapchain_acquire_wait(SwapchainPresenter* p) {
  if (!p->acquired || !p->acquire_pending) return 0;
  VkResult r = vk_dispatch()->vkWaitForFences(p->device->device, 1, &p->acquire_fence, VK_TRUE, ZARN_VK_WAIT_MAX_NS);
  p->acquire_wait_result = (int32_t)r;
  p->acquire_wait_valid = 1;
  // After a timeout acquire_pending stays set, and a later call waits on the same fence.
  if (r == VK_SUCCESS || r == VK_ERROR_DEVICE_LOST) p->acquire_pending = 0;
  if (r != VK_SUCCESS) return swapchain_record_native(p, r, 2, "vkWaitForFences acquire");
  // The image passes from acquired to owned, and stays owned until queue_present hands it to the
  // engine.
  p->acquired = 0;
  p->image_owned = 1;
  p->status.acquire_waited = 1;
  return 0;
}

// Finishes an attempt. Until the wait succeeds, fresh_attempt is not set here, and the next
// execute treats the attempt as pending.
int swapchain_present_wait(SwapchainPresenter* p) {
  if (!p->presented || !p->present_pending) return 0;
  const uint32_t index = p->acquired_index;
  if (!p->maintenance) {
    // No present fence: done once the command retired and the present was queued.
    if (p->submitted && !p->status.command_retired) return 0;
    p->present_pending = 0;
    p->status.present_waited = 1;
    p->fresh_attempt = 1;
    return 0;
  }
  VkResult r =
      vk_dispatch()->vkWaitForFences(p->device->device, 1, &p->present_fences[index], VK_TRUE, ZARN_VK_WAIT_MAX_NS);
  p->present_wait_result = (int32_t)r;
  p->present_wait_valid = 1;
  if (r == VK_SUCCESS || r == VK_ERROR_DEVICE_LOST) p->present_pending = 0;
  if (r != VK_SUCCESS) return swapchain_record_native(p, r, 7, "vkWaitForFences present");
  // Cleared only on success, so after a timeout or a loss the fence still counts as outstanding.
  p->present_fence_outstanding[index] = 0;
  p->status.present_waited = 1;
  p->fresh_attempt = 1;
  return 0;
}

// Closes the next pass before the current one. A failure returns at once, and the current pass is
// then not touched.
int swapchain_passes_close(SwapchainPresenter* p) {
  if (p->next_pass) {
    int rc = present_pass_close(&p->next_pass);
    if (rc) return swapchain_record_result(p, rc, 8, "present draw close");
  }
  if (p->current_pass) {
    int rc = present_pass_close(&p->current_pass);
    if (rc) return swapchain_record_result(p, rc, 8, "present current draw close");
  }
  return 0;
}

// Opened on the first present from pixels, so presents from images need neither the two buffers
// nor the scratch memory.
int swapchain_transfer_open(SwapchainPresenter* p) {
  if (p->transfer_ready) return 0;
  // A failed open is not tried again: later calls get the stored code.
  if (p->transfer_open_error) return (int)p->transfer_open_error;
  int rc = 0;
  // The readback buffer is opened for both kinds of pixel present, so the surface must support
  // transfer source even when nothing is read back.
  if (!p->transfer_source_capable) {
    rc = fail(p, ZARN_VK_UNSUPPORTED, 1, "present readback", "surface lacks transfer source support");
  } else {
    const uint32_t visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    const uint32_t coherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    rc = zarn_vk_buffer_open(p->device, &p->upload, p->transport_bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, visible,
                             coherent);
    if (rc) {
      rc = swapchain_record_result(p, rc, 1, "zarn_vk_buffer_open upload");
    } else {
      rc = zarn_vk_buffer_open(p->device, &p->readback, p->transport_bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, visible,
                               coherent);
      if (rc) rc = swapchain_record_result(p, rc, 1, "zarn_vk_buffer_open readback");
    }
    if (!rc) {
      // Holds one frame in the swapchain's channel order. For pixels_only it is also the frozen
      // copy that retries are compared with.
      p->scratch = (uint8_t*)malloc(p->transport_bytes);
      if (!p->scratch) rc = fail(p, ZARN_VK_HOST_MEMORY, 1, "channel conversion", "native transfer allocation");
    }
  }
  if (rc) {
    p->transfer_open_error = (uint32_t)rc;
    return rc;
  }
  p->transfer_ready = 1;
  return 0;
}

// One body for pixel and image presents. A loan, image or rect selects the image path with rect,
// style, table and scale; otherwise pixels, bytes and readback count. With submit_only it stops
// after the submission, and a later call with the same inputs queues the present. Failures past
// the first two checks leave through done, which copies the status to out.
int swapchain_present_execute(SwapchainPresenter* p, const void* pixels, uint64_t bytes, void* readback,
                              PresentStatus* out, int pixels_only, const ImageLoan* loan, GpuImage* image,
                              const PresentRect* rect, uint32_t style, const uint8_t* table, uint32_t scale,
                              int submit_only) {
  // The slot has to point back to this presenter. This refusal and the thread check leave out and
  // the failure record untouched.
  if (!p || !p->slot || *p->slot != p) return ZARN_VK_BAD_ARGUMENT;
  if (platform_thread_identity() != p->owner_thread) return ZARN_VK_WRONG_THREAD;
  const bool image_path = loan || image || rect;
  int rc = 0;
  if (loan && !loan->prepared) {
    rc = fail(p, ZARN_VK_NOT_READY, 0, "present execute", "image loan preparation has not completed");
    goto done;
  }
  if (loan) image = loan->image;
  {
    const uint8_t* in = (const uint8_t*)pixels;
    const uint8_t* dst = (const uint8_t*)readback;
    bool ok = out != nullptr;
    if (image_path) {
      // Scale 2 needs an even width and height: 640 by 480 passes, 641 by 480 does not.
      ok = ok && rect && (!loan || loan->device == p->device) && (scale == 1 || scale == 2) && image &&
           image->device == p->device && style <= 2 &&
           (scale == 1 || (!(image->width & 1) && !(image->height & 1)));
    } else {
      ok = ok && in && (pixels_only || dst) && bytes == p->transport_bytes && (uintptr_t)in + bytes >= (uintptr_t)in;
      // The end addresses are checked for wraparound first. The readback must lie wholly before or
      // after the input, because it is written while the input is still needed for the comparison.
      if (ok && !pixels_only) ok = (uintptr_t)dst + bytes >= (uintptr_t)dst && (dst + bytes <= in || in + bytes <= dst);
    }
    if (!ok) {
      rc = fail(p, ZARN_VK_BAD_ARGUMENT, 0, "present execute",
                "required packed valid transport/effect, defined readback and exact byte count");
      goto done;
    }
  }
  swapchain_clear_current(p);
  p->status.epoch = p->attempt_counter;
  // A terminal failure is final: later calls get its code without another try.
  if (p->terminal_kind) {
    p->phase = 8;
    p->status.phase = 8;
    rc = p->terminal_kind == SWAPCHAIN_TERMINAL_DEVICE_LOST ? ZARN_VK_LOST : ZARN_VK_NATIVE;
    goto done;
  }
  if (p->closing || p->quarantined || lost(p)) {
    rc = fail(p, lost(p) ? ZARN_VK_LOST : ZARN_VK_WRONG_STATE, 0, "present execute",
              "owner closing, quarantined or device lost");
    goto done;
  }
  if (!p->swapchain) {
    rc = fail(p, ZARN_VK_NOT_READY, 1, "present execute", "partial create owner");
    goto done;
  }
  if (!image_path) {
    rc = swapchain_transfer_open(p);
    if (rc) goto done;
  }
  {
    // The kind of content is frozen with the attempt, so a retry cannot change from pixels to an
    // image halfway. An early loan submit and the call that finishes it share the same policy.
    const uint32_t policy = image_path ? (loan ? SWAPCHAIN_POLICY_LOAN : SWAPCHAIN_POLICY_IMAGE)
                            : pixels_only ? SWAPCHAIN_POLICY_PIXELS
                                          : SWAPCHAIN_POLICY_PIXELS_CHECKED;
    const uint32_t table_present = table ? 1u : 0u;
    const uint8_t* in = (const uint8_t*)pixels;
    // Set once the former present was waited for; the frozen inputs are then dropped and new ones
    // may come.
    if (p->fresh_attempt) {
      swapchain_attempt_reset(p);
    } else if (p->policy) {
      if (p->policy != policy) {
        rc = fail(p, ZARN_VK_BAD_ARGUMENT, 0, "pending content policy", "retry policy differs from frozen attempt");
        goto done;
      }
      // A retry has to repeat each input the recorded pass depends on. The serial is compared too,
      // so the same pointer with another serial counts as a different image.
      if (image_path &&
          (p->frozen_loan != loan || p->frozen_image != image ||
           p->frozen_image_serial != (image ? image->serial : 0) || memcmp(&p->frozen_rect, rect, sizeof *rect) != 0 ||
           p->frozen_style != style || p->frozen_scale != scale || p->frozen_table_present != table_present ||
           (table && memcmp(p->frozen_table, table, SWAPCHAIN_TABLE_BYTES) != 0))) {
        rc = fail(p, ZARN_VK_BAD_ARGUMENT, 4, "pending image", "retry input changed");
        goto done;
      }
      // Only pixels_only keeps its bytes in scratch from the start. The checked path is compared
      // further down, with the upload buffer, once it was submitted.
      if (!image_path && pixels_only && !equal_converted(p->scratch, in, bytes, bgra(p))) {
        rc = fail(p, ZARN_VK_BAD_ARGUMENT, 3, "pending transport input",
                  "retry bytes differ from immutable transport, not a pixel oracle");
        goto done;
      }
    }
    const bool fresh = !p->acquired && !p->submitted && !p->presented && !p->policy;
    if (fresh) {
      // These checks come before anything is frozen, so after a refusal here the next call may
      // still bring other inputs.
      rc = swapchain_drawable_check(p);
      if (rc) goto done;
      if (p->attempt_counter == UINT64_MAX) {
        rc = fail(p, ZARN_VK_BOUND, 2, "diagnostic epoch",
                  "actual=UINT64_MAX required<UINT64_MAX before new native attempt");
        goto done;
      }
      p->policy = policy;
      p->status.source_tag = loan ? loan->source_tag : (image_path || !pixels_only) ? 1 : 0;
      if (image_path) {
        p->frozen_loan = loan;
        p->frozen_image = image;
        p->frozen_image_serial = image ? image->serial : 0;
        p->frozen_rect = *rect;
        p->frozen_style = style;
        p->frozen_scale = scale;
        p->frozen_table_present = table_present;
        if (table) memcpy(p->frozen_table, table, SWAPCHAIN_TABLE_BYTES);
      } else if (pixels_only) {
        convert(p->scratch, in, bytes, bgra(p));
      }
      p->attempt_counter++;
      p->status.epoch = p->attempt_counter;
      memset(&p->first_cause, 0, sizeof p->first_cause);
      memset(&p->device->failure, 0, sizeof p->device->failure);
      // An image that is still owned is used again, so that no second one is acquired.
      if (!p->image_owned) {
        rc = acquire(p);
        if (rc) goto done;
      }
    } else if (!p->acquired && !p->image_owned && !p->submitted && !p->presented) {
      // A retry after a refused acquire: acquire again with the frozen inputs.
      rc = acquire(p);
      if (rc) goto done;
    }
    if (p->acquired) {
      rc = swapchain_acquire_wait(p);
      if (rc) goto done;
      // The index is checked before it selects an image, semaphore or layout flag from the
      // presenter's arrays.
      if (p->acquired_index >= p->image_count) {
        p->quarantined = 1;
        rc = fail(p, ZARN_VK_NATIVE, 2, "acquired index", "native index outside enumerated swapchain");
        goto done;
      }
    }
    // After a successful submit a retry skips all of this and presents the frame already on the
    // queue.
    if (!p->submitted) {
      // The pass reads an image that the device's own command stream may still be writing, so that
      // stream has to be idle and retired first.
      if (image_path && (p->device->command_state != ZARN_VK_COMMAND_IDLE || p->device->unretired_submission)) {
        rc = fail(p, ZARN_VK_WRONG_STATE, 4, "renderer command", "source renderer command remains owned");
        goto done;
      }
      // A recording or submit that failed leaves the command in another state;
      // swapchain_command_cleanup can discard it before the retry.
      if (p->command_state != ZARN_VK_COMMAND_IDLE) {
        char message[256];
        snprintf(message, sizeof message,
                 "actual command_state=%u required=%u; discard unsubmitted failed command before fresh attempt",
                 p->command_state, 0u);
        rc = fail(p, ZARN_VK_WRONG_STATE, 4, "present command", message);
        goto done;
      }
      if (image_path) {
        if (p->pass_open_error) {
          rc = (int)p->pass_open_error;
          goto done;
        }
        if (!p->next_pass) {
          rc = present_pass_open(&p->next_pass, p->device, p->width, p->height);
          if (rc) {
            p->pass_open_error = (uint32_t)rc;
            rc = swapchain_record_result(p, rc, 1, "present draw open");
            goto done;
          }
        }
      } else {
        // The checked path converts the bytes of the call that submits, while pixels_only uses
        // those converted when the attempt began.
        if (!pixels_only) convert(p->scratch, in, bytes, bgra(p));
        rc = zarn_vk_buffer_write(p->device, &p->upload, 0, p->scratch, bytes);
        if (rc) {
          rc = swapchain_record_result(p, rc, 3, "zarn_vk_buffer_write");
          goto done;
        }
      }
      rc = swapchain_semaphore_ensure(p, p->acquired_index);
      if (!rc) rc = swapchain_command_begin(p);
      if (rc) goto done;
      if (image_path) {
        const VkImageLayout old = p->presented_before[p->acquired_index] ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR
                                                                         : VK_IMAGE_LAYOUT_UNDEFINED;
        rc = present_pass_record(p->next_pass, p->command_buffer, image, p->images[p->acquired_index], old, rect,
                                 style, table_present, table, scale);
        if (rc) {
          rc = swapchain_record_result(p, rc, 4, "present draw record");
          goto done;
        }
      } else {
        record_transport(p, !pixels_only);
      }
      // The semaphore goes with the image index, and queue_present waits on the same one.
      rc = swapchain_command_submit(p, p->semaphores[p->acquired_index]);
      if (rc) goto done;
      p->submitted = 1;
      p->status.command_submitted = 1;
      p->status.submission = p->submission_count;
      // In this mode the present is queued before the command is retired. The semaphore keeps the
      // order on the GPU, and the host saves a wait in between.
      if (image_path && submit_only && loan && p->mode_index == SWAPCHAIN_MODE_IMMEDIATE) p->overlap = 1;
    } else if (!image_path && !pixels_only) {
      // The GPU copied from the upload buffer, so the caller's bytes must still match it, or the
      // readback would be compared with another frame.
      if (!equal_converted((const uint8_t*)p->upload.mapped, in, bytes, bgra(p))) {
        rc = fail(p, ZARN_VK_BAD_ARGUMENT, 3, "pending input", "retry bytes differ from frozen upload");
        goto done;
      }
    }
    // Returns 0 with the frame submitted and its present not yet queued.
    if (submit_only) goto done;
    uint64_t t0 = 0, cpu = 0;
    clock_pair(&t0, &cpu);
    // Overlap is set only for loans, so the readback below runs after the command has finished.
    if (!p->overlap) {
      rc = swapchain_command_release(p);
      if (rc) goto done;
    }
    if (!image_path && !pixels_only && !p->readback_verified) {
      uint8_t* dst = (uint8_t*)readback;
      rc = zarn_vk_buffer_read(p->device, &p->readback, 0, dst, bytes);
      if (rc) {
        rc = swapchain_record_result(p, rc, 5, "zarn_vk_buffer_read");
        goto done;
      }
      p->status.readback_done = 1;
      // The readback arrives in swapchain order. Swapping bytes 0 and 2 in place turns 3 2 1 4
      // into 1 2 3 4, the RGBA order of the input.
      if (bgra(p)) {
        for (uint64_t i = 0; i < bytes; i += 4) {
          const uint8_t t = dst[i];
          dst[i] = dst[i + 2];
          dst[i + 2] = t;
        }
      }
      p->status.readback_compared = 1;
      // Compared before the present is queued, so a frame that differs is not shown.
      if (memcmp(dst, in, bytes) != 0) {
        rc = fail(p, ZARN_VK_READBACK, 5, "present readback equality",
                  "actual native transfer bytes differ from frozen input");
        goto done;
      }
      // Keeps a retry of the present from reading and comparing again.
      p->readback_verified = 1;
    }
    uint64_t u = 0;
    clock_pair(&u, &cpu);
    uint64_t w = u, v = u;
    // A retry after a timed-out present wait finds the present queued and only waits.
    if (!p->presented) {
      rc = queue_present(p, u, &w, &v);
      if (rc) goto done;
    }
    if (p->overlap) {
      rc = swapchain_command_release(p);
      if (rc) goto done;
    }
    uint64_t h = 0;
    clock_pair(&h, &cpu);
    rc = swapchain_present_wait(p);
    if (rc) goto done;
    // Logs frames that took at least 1000000 ns, one millisecond, from t0, and also submissions
    // whose number divides by 240, such as 480.
    if (present_trace_enabled() && (span(t0, monotonic_ns()) > 999999 || p->status.submission % 240 == 0)) {
      const uint64_t now = monotonic_ns();
      fprintf(stderr,
              "NATIVE_PRESENT_PHASES submission=%llu monotonic_ns=%llu overlap=%u before_queue_ns=%llu queue_ns=%llu "
              "log_ns=%llu after_queue_ns=%llu retire_ns=%llu\n",
              (unsigned long long)p->status.submission, (unsigned long long)now, p->overlap,
              (unsigned long long)span(t0, u), (unsigned long long)span(u, w), (unsigned long long)span(w, v),
              (unsigned long long)span(v, h), (unsigned long long)span(h, now));
    }
    if (p->status.present_accepted) {
      if (image_path) {
        // The pass just shown becomes the current one, whose copy image swapchain_present_current
        // can show again; the former current pass draws the next frame.
        PresentPass* shown = p->next_pass;
        p->next_pass = p->current_pass;
        p->current_pass = shown;
      }
      p->status.phase = 0;
      p->phase = 0;
      rc = 0;
    } else {
      // The present was queued and waited for, but with a result such as out of date. The error
      // comes only now, when the attempt is finished and the next call can start afresh.
      rc = swapchain_record_native(p, (VkResult)p->status.present_result, 6, "vkQueuePresentKHR rejected");
    }
  }
done:
  if (out) *out = p->status;
  return rc;
}

// Copies the swapchain image back into readback and presents only if it equals the input.
int swapchain_present_pixels_checked(SwapchainPresenter* p, const void* pixels, uint64_t bytes, void* readback,
                                     PresentStatus* out) {
  return swapchain_present_execute(p, pixels, bytes, readback, out, 0, nullptr, nullptr, nullptr, 0, nullptr, 1, 0);
}

int swapchain_present_pixels(SwapchainPresenter* p, const void* pixels, uint64_t bytes, PresentStatus* out) {
  return swapchain_present_execute(p, pixels, bytes, nullptr, out, 1, nullptr, nullptr, nullptr, 0, nullptr, 1, 0);
}

// First half of a split present: a following swapchain_present_loan with the same inputs finds the
// frame submitted and finishes it.
int swapchain_present_loan_submit(SwapchainPresenter* p, const ImageLoan* loan, const PresentRect* rect,
                                  uint32_t style, const uint8_t* table, uint32_t scale, PresentStatus* out) {
  // Without this check a null loan would be taken for a plain image or pixel call.
  if (!loan) return ZARN_VK_BAD_ARGUMENT;
  return swapchain_present_execute(p, nullptr, 0, nullptr, out, 0, loan, nullptr, rect, style, table, scale, 1);
}

int swapchain_present_loan(SwapchainPresenter* p, const ImageLoan* loan, const PresentRect* rect, uint32_t style,
                           const uint8_t* table, uint32_t scale, PresentStatus* out) {
  if (!loan) return ZARN_VK_BAD_ARGUMENT;
  return swapchain_present_execute(p, nullptr, 0, nullptr, out, 0, loan, nullptr, rect, style, table, scale, 0);
}

int swapchain_present_image(SwapchainPresenter* p, GpuImage* image, const PresentRect* rect, uint32_t style,
                            const uint8_t* table, uint32_t scale, PresentStatus* out) {
  if (!image) return ZARN_VK_BAD_ARGUMENT;
  return swapchain_present_execute(p, nullptr, 0, nullptr, out, 0, nullptr, image, rect, style, table, scale, 0);
}

// Shows the last accepted image frame again, with a new rect, style, table and scale. It reads the
// copy image of the current pass and draws through the next one, so source and target stay apart.
// Unlike the other image calls it requires a table.
int swapchain_present_current(SwapchainPresenter* p, const PresentRect* rect, uint32_t style, const uint8_t* table,
                              uint32_t scale, PresentStatus* out) {
  if (!p || !table) return ZARN_VK_BAD_ARGUMENT;
  GpuImage* shown = present_pass_copy_image(p->current_pass);
  if (!shown) return ZARN_VK_BAD_ARGUMENT;
  return swapchain_present_execute(p, nullptr, 0, nullptr, out, 0, nullptr, shown, rect, style, table, scale, 0);
}
