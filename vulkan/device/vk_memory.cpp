/*
 * Charges device memory against a fixed budget, creates buffers and copies through their mappings,
 * and drives one command buffer with one fence. A command passes through vk_command_begin,
 * vk_command_submit and vk_command_wait, while command_state moves from IDLE to RECORDING to
 * PENDING and back to IDLE. Both halves share that state: reserving memory and host access are
 * refused while a command is pending, and closing a buffer first goes through
 * vk_retire_for_cleanup. When a driver call leaves the outcome unknown the state becomes
 * UNCERTAIN, and nothing here leads from there back to IDLE.
 */
#include "vulkan/device/vk_memory.h"

#include <stdio.h>
#include <string.h>

#include "host/platform/clock.h"
#include "host/runtime/monotonic.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/device/vk_timing.h"

namespace {

// Upper bound on polls, so the spin ends even when the clock cannot be read or does not advance.
// It is a multiple of 4, so the last poll also reaches the clock check.
const uint32_t kSpinPolls = 16384;

// Tests identity fields and handles but not size or flags, so leftovers in those do not stop a
// buffer from being opened.
bool buffer_is_empty(const VulkanBuffer* b) {
  return !b->self && !b->device && !b->buffer && !b->memory && !b->open;
}

// Compares raw bytes, so every field has to be clear. zarn_vk_buffer_close takes this state as
// already closed.
bool buffer_is_zero(const VulkanBuffer* b) {
  const unsigned char* p = (const unsigned char*)b;
  for (size_t i = 0; i < sizeof *b; i++) {
    if (p[i]) return false;
  }
  return true;
}

// Memory without this flag needs a flush after CPU writes and an invalidate before CPU reads.
bool coherent(const VulkanBuffer* b) {
  return (b->memory_flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) != 0;
}

// Covers the whole allocation because Vulkan wants partial ranges aligned to nonCoherentAtomSize;
// offset 0 with VK_WHOLE_SIZE meets that rule for whatever span was copied.
VkMappedMemoryRange whole_range(const VulkanBuffer* b) {
  VkMappedMemoryRange range = {};
  range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
  range.memory = b->memory;
  range.offset = 0;
  range.size = VK_WHOLE_SIZE;
  return range;
}

// The fence wait that retires the one unretired submission.
int retirement_wait(VulkanDevice* device, uint64_t timeout_ns, bool cleanup) {
  if (!device->device || !device->fence || !device->unretired_submission) {
    return vk_failure_record(device, ZARN_VK_NOT_READY, "retirement-wait",
                             "Required actual attempted submission and its live device/fence");
  }
  const VulkanDispatch* vk = vk_dispatch();
  GpuTimingStream* stream = &device->timing;
  // Taken before the spin, so the recorded CPU wait covers polling and blocking together.
  const uint64_t wait_start = vk_timing_now(stream);
  uint64_t remaining = timeout_ns;
  bool have_result = false;
  VkResult r = VK_TIMEOUT;
  uint64_t spin_start = 0;
  // Spinning needs the exact maximum timeout, a nonzero spin_us and a working clock. Shorter
  // timeouts, cleanup waits and closing or lost devices go straight to the blocking wait.
  if (!cleanup && timeout_ns == ZARN_VK_WAIT_MAX_NS && device->spin_us && !device->closing &&
      !device->lost && monotonic_now_ns(&spin_start) == 0) {
    const uint64_t spin_ns = (uint64_t)device->spin_us * 1000u;
    for (uint32_t poll = 1; poll <= kSpinPolls; poll++) {
      // A zero timeout makes this a poll: VK_TIMEOUT means the fence is still unsignaled, and any
      // other result, errors included, ends the spin and replaces the blocking wait.
      r = vk->vkWaitForFences(device->device, 1, &device->fence, VK_TRUE, 0);
      if (r != VK_TIMEOUT) {
        have_result = true;
        if (r == VK_SUCCESS) device->spin_ready++;
        break;
      }
      platform_cpu_pause();
      // The clock is read on every fourth poll, so the spin may overrun spin_ns slightly.
      if (poll % 4 != 0) continue;
      uint64_t now = 0;
      if (monotonic_now_ns(&now) != 0) {
        // With no reading the time already spent is unknown, so the blocking wait gets the full
        // maximum again.
        remaining = ZARN_VK_WAIT_MAX_NS;
        if (poll == kSpinPolls) break;
        continue;
      }
      // A clock that steps backwards counts as no time elapsed instead of wrapping to a huge
      // value.
      const uint64_t elapsed = now >= spin_start ? now - spin_start : 0;
      if (elapsed >= spin_ns || poll == kSpinPolls) {
        // The spin is paid for out of the same timeout. With spin_us 50 the limit is 50000 ns; if
        // 50400 ns have passed at the check, the blocking wait gets 5000000000 - 50400 =
        // 4999949600 ns.
        remaining = elapsed > ZARN_VK_WAIT_MAX_NS ? 0 : ZARN_VK_WAIT_MAX_NS - elapsed;
        break;
      }
    }
    if (!have_result) device->spin_fallback++;
  }
  if (!have_result) r = vk->vkWaitForFences(device->device, 1, &device->fence, VK_TRUE, remaining);
  if (stream->query_pool) vk_timing_add_wait(stream, wait_start);
  // The raw result is kept for failures and timeouts too, before any of the returns below.
  device->last_fence_result = (int32_t)r;
  device->fence_result_valid = 1;
  const char* label = cleanup ? "vkWaitForFences/cleanup" : "vkWaitForFences/command";
  // After a timeout the submission stays unretired, so the GPU may still be using its resources
  // and a later wait can try the same fence again.
  if (r != VK_SUCCESS && r != VK_ERROR_DEVICE_LOST) {
    return vk_failure_record_native(device, r, label, nullptr);
  }
  // Success and device loss both end the tracking of this submission. The flag is cleared before
  // timing is collected, so a timing error cannot leave a finished submission marked as
  // outstanding.
  device->unretired_submission = 0;
  device->retired_submission_id = device->submission_id;
  const int timing = vk_timing_collect(device, stream, r);
  if (r == VK_ERROR_DEVICE_LOST) {
    vk_failure_record_native(device, r, label, "Attempt retired for disposal only; output undefined");
  }
  // On a lost device the results are undefined, so the state never returns to IDLE. Cleanup still
  // gets OK, since it needs the submission retired and not its output.
  if (device->lost) {
    device->command_state = ZARN_VK_COMMAND_UNCERTAIN;
    return cleanup ? ZARN_VK_OK : ZARN_VK_LOST;
  }
  // If the state is UNCERTAIN after a timing error, it is kept; falling through would mark the
  // command buffer as reusable.
  if (timing && device->command_state == ZARN_VK_COMMAND_UNCERTAIN) return timing;
  device->command_state = ZARN_VK_COMMAND_IDLE;
  // Cleanup leaves completed_count alone and drops a timing error, so neither blocks the teardown.
  if (cleanup) return ZARN_VK_OK;
  // Assigning the total is enough because vk_command_submit refuses a second submission while one
  // is unretired.
  device->completed_count = device->submitted_count;
  // A nonzero value here reports a timing problem; the command itself has completed and the state
  // is already IDLE.
  return timing;
}

}  // namespace

// Returns the first allowed type that has all required and preferred flags, otherwise the first
// that has the required ones. With type_bits 6, required 2 and preferred 8, type 0 is skipped;
// type 1 with flags 6 becomes the fallback, and type 2 with flags 14 is chosen. A preferred value
// of 0 matches at once, so the first type with the required flags wins.
int vk_memory_type_find(VulkanDevice* device, uint32_t type_bits, uint32_t required_flags,
                        uint32_t preferred_flags, uint32_t* out_index) {
  int rc = vk_core_check(device);
  if (rc) return rc;
  if (!type_bits || !out_index) {
    return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "memory-type",
                             "Required nonempty memoryTypeBits and output");
  }
  const VkPhysicalDeviceMemoryProperties& memory = device->memory_properties;
  uint32_t fallback = UINT32_MAX;
  // The cap keeps the shift below within the 32 bits of type_bits.
  const uint32_t count = memory.memoryTypeCount < 32 ? memory.memoryTypeCount : 32;
  for (uint32_t i = 0; i < count; i++) {
    if (!(type_bits & (1u << i))) continue;
    const uint32_t flags = memory.memoryTypes[i].propertyFlags;
    if ((flags & required_flags) != required_flags) continue;
    if ((flags & preferred_flags) == preferred_flags) {
      *out_index = i;
      return ZARN_VK_OK;
    }
    // Keeps the earliest candidate, because Vulkan implementations list otherwise comparable types
    // with the faster ones first.
    if (fallback == UINT32_MAX) fallback = i;
  }
  if (fallback != UINT32_MAX) {
    *out_index = fallback;
    return ZARN_VK_OK;
  }
  char message[128];
  snprintf(message, sizeof message, "No memory type: actualbits=%08x requiredflags=%08x preferred=%08x",
           type_bits, required_flags, preferred_flags);
  return vk_failure_record(device, ZARN_VK_NO_MEMORY, "memory-type", message);
}

// Adjusts the budget counters without allocating. The caller must give the bytes back if its
// allocation fails, or through vk_memory_release once the memory is freed.
int vk_memory_reserve(VulkanDevice* device, uint64_t bytes) {
  int rc = vk_core_check(device);
  if (rc) return rc;
  if (device->command_state == ZARN_VK_COMMAND_PENDING) {
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "memory-reserve",
                             "Pending command owns native allocations");
  }
  // Subtracting from the budget avoids the overflow that adding bytes to reserved_bytes could
  // cause. With a budget of 100 and 70 reserved, 30 is accepted and 31 refused. Zero bytes are
  // refused as well.
  if (bytes && device->budget_bytes == ZARN_VK_BUDGET_BYTES &&
      device->reserved_bytes <= ZARN_VK_BUDGET_BYTES &&
      ZARN_VK_BUDGET_BYTES - device->reserved_bytes >= bytes) {
    device->reserved_bytes += bytes;
    if (device->reserved_bytes > device->peak_reserved_bytes) {
      device->peak_reserved_bytes = device->reserved_bytes;
    }
    return ZARN_VK_OK;
  }
  // Stops at the maximum instead of wrapping to zero.
  if (device->reserve_refusals != UINT64_MAX) device->reserve_refusals++;
  char message[160];
  snprintf(message, sizeof message, "VkDeviceMemory reserve=%llu actualreserved=%llu requiredbudget=%llu",
           (unsigned long long)bytes, (unsigned long long)device->reserved_bytes,
           (unsigned long long)device->budget_bytes);
  return vk_failure_record(device, ZARN_VK_BOUND, "memory-reserve", message);
}

// Lowers the counter after the memory is gone. It refuses while a submission is unretired, so
// retirement has to come first, and it refuses zero or more than is reserved, so the counter
// cannot wrap.
int vk_memory_release(VulkanDevice* device, uint64_t bytes) {
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (device->unretired_submission) {
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "memory-release",
                             "Unretired submission still owns native allocations");
  }
  if (!bytes || bytes > device->reserved_bytes) {
    return vk_failure_record(device, ZARN_VK_NO_MEMORY, "memory-release",
                             "VkDeviceMemory reservation underflow refused");
  }
  device->reserved_bytes -= bytes;
  return ZARN_VK_OK;
}

// Once the child has been opened, an error return leaves the buffer marked open with whatever was
// created so far. The caller must then pass it to zarn_vk_buffer_close, which skips the missing
// handles and gives back the child and the reservation.
int zarn_vk_buffer_open(VulkanDevice* device, VulkanBuffer* buffer, uint64_t size,
                        VkBufferUsageFlags usage, uint32_t required_flags,
                        uint32_t preferred_flags) {
  int rc = vk_core_check(device);
  if (rc) return rc;
  if (!buffer || !buffer_is_empty(buffer) || !usage || size < 1 || size > ZARN_VK_BUFFER_MAX_BYTES) {
    return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "buffer-open",
                             "Required empty original buffer, usage and size1..1GiB");
  }
  rc = zarn_vk_child_open(device);
  if (rc) return rc;
  // Storing its own address ties the buffer to this place in memory: a copied or moved struct
  // fails vk_buffer_authority_check.
  buffer->self = buffer;
  buffer->device = device;
  buffer->cookie = device->cookie;
  buffer->open = 1;
  buffer->size = size;
  // Drops the record of an earlier failure, so what is found there after an error belongs to this
  // call.
  memset(&device->failure, 0, sizeof device->failure);
  const VulkanDispatch* vk = vk_dispatch();
  VkBufferCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  info.size = size;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  VkBuffer handle = VK_NULL_HANDLE;
  VkResult r = vk->vkCreateBuffer(device->device, &info, nullptr, &handle);
  if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkCreateBuffer", nullptr);
  // Stored right away so that close can destroy the handle if a later step fails.
  buffer->buffer = handle;
  VkMemoryRequirements requirements = {};
  vk->vkGetBufferMemoryRequirements(device->device, handle, &requirements);
  uint32_t type = 0;
  rc = vk_memory_type_find(device, requirements.memoryTypeBits, required_flags, preferred_flags, &type);
  if (rc) return rc;
  // Charges the size the driver asks for, which can be larger than the requested size. This comes
  // before the allocation, so going over budget never reaches the driver.
  rc = vk_memory_reserve(device, requirements.size);
  if (rc) return rc;
  VkMemoryAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = requirements.size;
  alloc.memoryTypeIndex = type;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  r = vk->vkAllocateMemory(device->device, &alloc, nullptr, &memory);
  if (r != VK_SUCCESS) {
    // Takes back the reservation made above. The buffer's own reserved_bytes is still 0 here, so
    // close will not release the amount a second time.
    device->reserved_bytes -= requirements.size;
    return vk_failure_record_native(device, r, "vkAllocateMemory/buffer", nullptr);
  }
  // Memory and its reserved size are recorded before binding, so a failed bind or map still leaves
  // close able to free and release both.
  buffer->memory = memory;
  buffer->reserved_bytes = requirements.size;
  buffer->memory_flags = device->memory_properties.memoryTypes[type].propertyFlags;
  r = vk->vkBindBufferMemory(device->device, handle, memory, 0);
  if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkBindBufferMemory", nullptr);
  // Goes by the flags of the chosen type, not the requested ones, so a buffer can be mapped
  // without having asked for it. The mapping lasts until close.
  if (buffer->memory_flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
    void* mapped = nullptr;
    r = vk->vkMapMemory(device->device, memory, 0, VK_WHOLE_SIZE, 0, &mapped);
    if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkMapMemory/buffer", nullptr);
    buffer->mapped = mapped;
  }
  return ZARN_VK_OK;
}

// Checks that the struct sits where it was opened and belongs to this device. The cookie also has
// to match, which catches a device struct reused at the same address with a new cookie.
int vk_buffer_authority_check(VulkanDevice* device, const VulkanBuffer* buffer) {
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (!buffer || buffer->self != buffer || buffer->device != device ||
      buffer->cookie != device->cookie || !buffer->open) {
    return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "buffer-authority",
                             "Required original buffer and matching live context cookie");
  }
  return ZARN_VK_OK;
}

// Shared gate of the read and write calls. It checks ownership first, then that no command is
// pending, then the mapping and the range.
int vk_buffer_access_check(VulkanDevice* device, const VulkanBuffer* buffer, uint64_t offset,
                           const void* host, uint64_t length) {
  int rc = vk_buffer_authority_check(device, buffer);
  if (rc) return rc;
  rc = vk_core_check(device);
  if (rc) return rc;
  if (device->command_state == ZARN_VK_COMMAND_PENDING) {
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "buffer-access",
                             "Pending command still owns buffer");
  }
  if (!buffer->mapped || !(buffer->memory_flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
    return vk_failure_record(device, ZARN_VK_NO_MEMORY, "buffer-access",
                             "Buffer is not actually host-visible and mapped");
  }
  // The offset test comes first so that the subtraction cannot wrap. With size 256 and offset 200,
  // length 56 passes and 57 is refused. A null host pointer is accepted for length 0, and so is an
  // offset equal to size.
  if (offset > buffer->size || buffer->size - offset < length || (!host && length)) {
    return vk_failure_record(device, ZARN_VK_BOUND, "buffer-access",
                             "Required valid bounded host span and buffer range");
  }
  return ZARN_VK_OK;
}

int zarn_vk_buffer_write(VulkanDevice* device, VulkanBuffer* buffer, uint64_t offset,
                         const void* source, uint64_t length) {
  int rc = vk_buffer_access_check(device, buffer, offset, source, length);
  if (rc) return rc;
  memset(&device->failure, 0, sizeof device->failure);
  // Skipped for length 0, where source may be null.
  if (length) memcpy((unsigned char*)buffer->mapped + offset, source, length);
  // The flush has to follow the copy, or the GPU could miss the new bytes.
  if (!coherent(buffer)) {
    VkMappedMemoryRange range = whole_range(buffer);
    VkResult r = vk_dispatch()->vkFlushMappedMemoryRanges(device->device, 1, &range);
    if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkFlushMappedMemoryRanges", nullptr);
  }
  return ZARN_VK_OK;
}

int zarn_vk_buffer_read(VulkanDevice* device, VulkanBuffer* buffer, uint64_t offset,
                        void* destination, uint64_t length) {
  int rc = vk_buffer_access_check(device, buffer, offset, destination, length);
  if (rc) return rc;
  memset(&device->failure, 0, sizeof device->failure);
  // The invalidate has to precede the copy, or the CPU could read stale cached bytes.
  if (!coherent(buffer)) {
    VkMappedMemoryRange range = whole_range(buffer);
    VkResult r = vk_dispatch()->vkInvalidateMappedMemoryRanges(device->device, 1, &range);
    if (r != VK_SUCCESS) {
      return vk_failure_record_native(device, r, "vkInvalidateMappedMemoryRanges", nullptr);
    }
  }
  if (length) memcpy(destination, (const unsigned char*)buffer->mapped + offset, length);
  return ZARN_VK_OK;
}

// Can be called again after an error: each handle is cleared once destroyed, while self and open
// stay set until the end so that the ownership check still passes. Closing an already zeroed
// buffer returns OK.
int zarn_vk_buffer_close(VulkanDevice* device, VulkanBuffer* buffer) {
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (!buffer) {
    return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "buffer-authority",
                             "Required original buffer and matching live context cookie");
  }
  if (buffer_is_zero(buffer)) return ZARN_VK_OK;
  rc = vk_buffer_authority_check(device, buffer);
  if (rc) return rc;
  if (!device->device) {
    return vk_failure_record(device, ZARN_VK_NOT_READY, "buffer-close", "Parent logical device absent");
  }
  // The GPU must be finished before anything is destroyed. This can block on the fence, and if a
  // command is being recorded it is discarded and the state returns to IDLE, so closing a buffer
  // in the middle of recording loses those commands.
  rc = vk_retire_for_cleanup(device);
  if (rc) return rc;
  const VulkanDispatch* vk = vk_dispatch();
  if (buffer->mapped) vk->vkUnmapMemory(device->device, buffer->memory);
  buffer->mapped = nullptr;
  if (buffer->buffer) vk->vkDestroyBuffer(device->device, buffer->buffer, nullptr);
  buffer->buffer = VK_NULL_HANDLE;
  // Freed after the buffer bound to it is destroyed.
  if (buffer->memory) vk->vkFreeMemory(device->device, buffer->memory, nullptr);
  buffer->memory = VK_NULL_HANDLE;
  if (buffer->reserved_bytes) {
    rc = vk_memory_release(device, buffer->reserved_bytes);
    if (rc) return rc;
    // Cleared right after the release, so a retry following a failed zarn_vk_child_close does not
    // release the bytes twice.
    buffer->reserved_bytes = 0;
  }
  rc = zarn_vk_child_close(device);
  if (rc) return rc;
  // Restores the all-zero state that open accepts and a repeated close treats as done.
  memset(buffer, 0, sizeof *buffer);
  return ZARN_VK_OK;
}

int vk_command_begin(VulkanDevice* device) {
  int rc = vk_core_check(device);
  if (rc) return rc;
  if (device->unretired_submission || device->command_state != ZARN_VK_COMMAND_IDLE) {
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "command-begin",
                             "Required IDLE and no unretired submission");
  }
  if (!device->command_pool || !device->command_buffer || !device->fence) {
    return vk_failure_record(device, ZARN_VK_NOT_READY, "command-begin",
                             "Required complete command-pool/buffer/fence lifecycle");
  }
  memset(&device->failure, 0, sizeof device->failure);
  const VulkanDispatch* vk = vk_dispatch();
  // Resetting the pool also resets the command buffer allocated from it; this is valid because no
  // submission is outstanding.
  VkResult r = vk->vkResetCommandPool(device->device, device->command_pool, 0);
  if (r != VK_SUCCESS) {
    device->command_state = ZARN_VK_COMMAND_UNCERTAIN;
    return vk_failure_record_native(device, r, "vkResetCommandPool/begin", nullptr);
  }
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  r = vk->vkBeginCommandBuffer(device->command_buffer, &begin);
  if (r != VK_SUCCESS) {
    // EXECUTABLE is a state that vk_command_discard accepts, so a failed begin can be undone by a
    // pool reset.
    device->command_state = ZARN_VK_COMMAND_EXECUTABLE;
    return vk_failure_record_native(device, r, "vkBeginCommandBuffer", nullptr);
  }
  device->command_state = ZARN_VK_COMMAND_RECORDING;
  // The state is already RECORDING here, so an error from timing leaves an open command that has
  // to be submitted or discarded.
  return vk_timing_begin(device, &device->timing, device->command_buffer, 0);
}

// Ends the recording and queues it once. Argument errors leave the command in RECORDING, but from
// vkEndCommandBuffer onwards a failure moves it out of that state, so calling submit again is
// refused.
int vk_command_submit(VulkanDevice* device, uint32_t wait_count, const VkSemaphore* waits,
                      const VkPipelineStageFlags* wait_stages, uint32_t signal_count,
                      const VkSemaphore* signals) {
  int rc = vk_core_check(device);
  if (rc) return rc;
  if (device->command_state != ZARN_VK_COMMAND_RECORDING) {
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "command-submit",
                             "Required RECORDING command; submit retry is forbidden");
  }
  // Array pointers matter just when their count is nonzero. Both counters are checked before they
  // are raised, so IDs never wrap or repeat.
  if (wait_count > 4 || signal_count > 4 || (wait_count && (!waits || !wait_stages)) ||
      (signal_count && !signals) || device->submitted_count == UINT64_MAX ||
      device->submission_id == UINT64_MAX || device->unretired_submission) {
    return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "command-submit",
                             "Required bounded<=4 valid wait/signal arrays and fresh submission ID");
  }
  for (uint32_t i = 0; i < wait_count; i++) {
    if (!waits[i] || !wait_stages[i]) {
      return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "command-submit",
                               "Required nonzero semaphore and destination stage mask");
    }
  }
  for (uint32_t i = 0; i < signal_count; i++) {
    if (!signals[i]) {
      return vk_failure_record(device, ZARN_VK_BAD_ARGUMENT, "command-submit",
                               "Required nonzero signal semaphore");
    }
  }
  const VulkanDispatch* vk = vk_dispatch();
  GpuTimingStream* stream = &device->timing;
  // The closing timestamp is itself a recorded command, so it has to come before
  // vkEndCommandBuffer.
  vk_timing_end(stream, device->command_buffer);
  VkResult r = vk->vkEndCommandBuffer(device->command_buffer);
  // Set before the result is checked, so after a failed end the way back to IDLE is
  // vk_command_discard.
  device->command_state = ZARN_VK_COMMAND_EXECUTABLE;
  if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkEndCommandBuffer", nullptr);
  // vkQueueSubmit needs an unsignaled fence, and a fence left signaled would make the next wait
  // return too early.
  r = vk->vkResetFences(device->device, 1, &device->fence);
  if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkResetFences/submit", nullptr);
  // The attempt is tracked before the driver is called, so a submit with an unclear outcome still
  // counts as outstanding. The ID is not taken back on failure: from zero, a success, an
  // out-of-memory error and another success give submission_id 3 and submitted_count 2.
  device->submission_id++;
  device->unretired_submission = 1;
  device->fence_result_valid = 0;
  vk_timing_submit_mark(stream, device->submission_id);
  VkSubmitInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  info.waitSemaphoreCount = wait_count;
  info.pWaitSemaphores = waits;
  info.pWaitDstStageMask = wait_stages;
  info.commandBufferCount = 1;
  info.pCommandBuffers = &device->command_buffer;
  info.signalSemaphoreCount = signal_count;
  info.pSignalSemaphores = signals;
  const uint64_t before = vk_timing_now(stream);
  r = vk->vkQueueSubmit(device->queue, 1, &info, device->fence);
  const uint64_t after = vk_timing_now(stream);
  if (r == VK_SUCCESS) {
    vk_timing_submit_done(stream, before, after, 1);
    device->submitted_count++;
    device->command_state = ZARN_VK_COMMAND_PENDING;
    return ZARN_VK_OK;
  }
  if (r == VK_ERROR_OUT_OF_HOST_MEMORY || r == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
    vk_timing_submit_done(stream, before, after, 0);
    // Nothing was queued, so the reset fence would never signal and must not be waited on. The
    // state stays EXECUTABLE, which vk_command_discard can return to IDLE.
    device->unretired_submission = 0;
    return vk_failure_record_native(device, r, "vkQueueSubmit",
                                    "Guaranteed unsubmitted: resources/semaphores unaffected");
  }
  // For other errors the work may have reached the queue, so the timing sample stays pending and
  // unretired_submission stays set.
  vk_timing_submit_done(stream, before, after, 1);
  device->command_state = ZARN_VK_COMMAND_UNCERTAIN;
  return vk_failure_record_native(device, r, "vkQueueSubmit", "Execution uncertain; owner quarantined");
}

// Decides whether there is a fence worth waiting on before calling retirement_wait. A pending
// command qualifies, and so does an unretired submission on a lost device; the other cases are
// refused without touching the fence.
int vk_command_wait(VulkanDevice* device, uint64_t timeout_ns) {
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (timeout_ns > ZARN_VK_WAIT_MAX_NS) {
    return vk_failure_record(device, ZARN_VK_BOUND, "command-wait",
                             "Required finite timeout<=5000000000ns");
  }
  int refusal = ZARN_VK_WRONG_STATE;
  if (device->command_state == ZARN_VK_COMMAND_UNCERTAIN) {
    if (!device->lost) {
      return vk_failure_record(device, ZARN_VK_NATIVE, "command-wait",
                               "Uncertain nonlost execution remains quarantined");
    }
    // Waiting on a lost device is allowed because Vulkan then makes fence waits return in finite
    // time.
    if (device->unretired_submission) return retirement_wait(device, timeout_ns, false);
    refusal = ZARN_VK_LOST;
  } else if (device->unretired_submission) {
    if (device->command_state == ZARN_VK_COMMAND_PENDING || device->lost) {
      return retirement_wait(device, timeout_ns, false);
    }
  } else if (device->lost) {
    refusal = ZARN_VK_LOST;
  }
  // Reached when nothing is outstanding, for example after an out-of-memory submit, or when the
  // state does not fit the outstanding submission.
  return vk_failure_record(device, refusal, "command-wait",
                           "Required actual unretired submission; never wait a known unqueued OOM fence");
}

// Drops a recorded or ended command that was not queued by resetting the pool. IDLE is a
// successful no-op, a lost device returns LOST without a new failure record, and outstanding work
// is refused.
int vk_command_discard(VulkanDevice* device) {
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (device->lost) return ZARN_VK_LOST;
  if (!device->unretired_submission) {
    if (device->command_state == ZARN_VK_COMMAND_IDLE) return ZARN_VK_OK;
    if (device->command_state == ZARN_VK_COMMAND_RECORDING ||
        device->command_state == ZARN_VK_COMMAND_EXECUTABLE) {
      VkResult r = vk_dispatch()->vkResetCommandPool(device->device, device->command_pool, 0);
      if (r != VK_SUCCESS) {
        device->command_state = ZARN_VK_COMMAND_UNCERTAIN;
        return vk_failure_record_native(device, r, "vkResetCommandPool/discard", nullptr);
      }
      // A sample that began recording never reached the queue.
      device->timing.recording = 0;
      device->command_state = ZARN_VK_COMMAND_IDLE;
      return ZARN_VK_OK;
    }
  }
  return vk_failure_record(device, ZARN_VK_WRONG_STATE, "command-discard",
                           "Pending/uncertain native work cannot be discarded");
}

int vk_retire_for_cleanup(VulkanDevice* device) {
  int rc = vk_device_gate(device);
  if (rc) return rc;
  // Uncertain work on a device that is not lost may still be running, so it is refused and the
  // resources stay alive. On a lost device teardown may go on.
  if (device->command_state != ZARN_VK_COMMAND_UNCERTAIN || device->lost) {
    // Uses the maximum timeout but skips the spin because the cleanup flag is set. If the wait
    // times out, the error goes back to the caller, and zarn_vk_buffer_close then destroys
    // nothing.
    if (device->unretired_submission) return retirement_wait(device, ZARN_VK_WAIT_MAX_NS, true);
    if (device->lost) return ZARN_VK_OK;
    // Leaves IDLE, RECORDING and EXECUTABLE, which vk_command_discard brings to IDLE.
    if (device->command_state != ZARN_VK_COMMAND_PENDING) return vk_command_discard(device);
    return vk_failure_record(device, ZARN_VK_WRONG_STATE, "retire-for-cleanup",
                             "Pending state without tracked attempt is inconsistent");
  }
  return vk_failure_record(device, ZARN_VK_NATIVE, "retire-for-cleanup",
                           "Uncertain nonlost execution remains quarantined");
}
