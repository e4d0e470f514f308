// The device's memory budget, host-visible buffers and its one command stream.
#pragma once

#include "vulkan/device/vk_device.h"

// A buffer owned by the caller; zero when closed.
struct VulkanBuffer {
  VulkanBuffer* self;
  VulkanDevice* device;
  uint64_t cookie;
  VkBuffer buffer;
  VkDeviceMemory memory;
  void* mapped;
  uint64_t size;
  uint64_t reserved_bytes;
  uint32_t memory_flags;
  uint32_t open;
};

int vk_memory_type_find(VulkanDevice* device, uint32_t type_bits, uint32_t required_flags,
                        uint32_t preferred_flags, uint32_t* out_index);
int vk_memory_reserve(VulkanDevice* device, uint64_t bytes);
int vk_memory_release(VulkanDevice* device, uint64_t bytes);

int zarn_vk_buffer_open(VulkanDevice* device, VulkanBuffer* buffer, uint64_t size,
                        VkBufferUsageFlags usage, uint32_t required_flags,
                        uint32_t preferred_flags);
int vk_buffer_authority_check(VulkanDevice* device, const VulkanBuffer* buffer);
int vk_buffer_access_check(VulkanDevice* device, const VulkanBuffer* buffer, uint64_t offset,
                           const void* host, uint64_t length);
int zarn_vk_buffer_write(VulkanDevice* device, VulkanBuffer* buffer, uint64_t offset,
                         const void* source, uint64_t length);
int zarn_vk_buffer_read(VulkanDevice* device, VulkanBuffer* buffer, uint64_t offset,
                        void* destination, uint64_t length);
int zarn_vk_buffer_close(VulkanDevice* device, VulkanBuffer* buffer);

int vk_command_begin(VulkanDevice* device);
int vk_command_submit(VulkanDevice* device, uint32_t wait_count, const VkSemaphore* waits,
                      const VkPipelineStageFlags* wait_stages, uint32_t signal_count,
                      const VkSemaphore* signals);
// timeout at most 5 s; exactly 5 s spins first (ZARN_VK_SPIN_US) before it blocks.
int vk_command_wait(VulkanDevice* device, uint64_t timeout_ns);
int vk_command_discard(VulkanDevice* device);
// Makes sure nothing the GPU may use is pending before anything is destroyed.
int vk_retire_for_cleanup(VulkanDevice* device);
