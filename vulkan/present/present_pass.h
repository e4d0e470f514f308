// The image path's pass: copies a rendered image into a sampled copy, draws it into a
// swapchain-sized target through the present fragment (letterbox, scale, filter, colour
// table) and blits the target into the swapchain image.
#pragma once

#include <stdint.h>
#include <vulkan/vulkan.h>

#include "vulkan/device/vk_device.h"
#include "vulkan/device/vk_memory.h"
#include "vulkan/images/gpu_image.h"
#include "vulkan/present/swapchain.h"

enum : uint32_t {
  PRESENT_TABLE_WORDS = 768,
  PRESENT_UNIFORM_BYTES = 3072,
};

// The present fragment's push constants.
struct PresentGeometry {
  int32_t viewport[4];
  int32_t source_size[2];
  int32_t gamma_enabled;
  int32_t opaque;
};

struct PresentPass {
  VulkanDevice* device;
  GpuImage target;
  GpuImage copy;
  VulkanBuffer uniform;
  uint8_t cached_table[SWAPCHAIN_TABLE_BYTES];
  uint32_t cached_valid;
  VkRenderPass render_pass;
  VkFramebuffer framebuffer;
  VkDescriptorSetLayout set_layout;
  VkDescriptorPool pool;
  VkDescriptorSet set;
  VkPipelineLayout layout;
  VkPipeline pipeline;
  VkSampler sampler;
  VkShaderModule vertex;
  VkShaderModule fragment;
  uint32_t width;
  uint32_t height;
  uint32_t copy_open;
  uint32_t copy_error;
  uint64_t table_uploads;  // how often the colour table went to the uniform buffer
};

// The flag word of the push constants for a sampling style (0..2) and scale (1, 2).
int32_t present_opaque_flags(uint32_t style, uint32_t scale);

int present_pass_open(PresentPass** slot, VulkanDevice* device, uint32_t width, uint32_t height);
int present_pass_record(PresentPass* pass, VkCommandBuffer cb, GpuImage* source, VkImage swapchain_image,
                        VkImageLayout old_layout, const PresentRect* rect, uint32_t style, uint32_t table_present,
                        const uint8_t* table, uint32_t scale);
int present_pass_close(PresentPass** slot);
GpuImage* present_pass_copy_image(PresentPass* pass);
void present_pass_copy_ready(PresentPass* pass);
