// Fills every sample of a multisample colour image from its single-sample companion by
// drawing one full-screen triangle that samples the companion. The transfers write
// multisample images only this way; the broadcast is recorded into their command.
// Host thread only; results are the Vulkan layer's codes.
#pragma once

#include <stdint.h>
#include <vulkan/vulkan.h>

#include "vulkan/images/gpu_image.h"

// Heap object held in its owner's slot.
struct MsaaBroadcast {
  MsaaBroadcast** slot;
  VulkanDevice* device;
  GpuImage* image;
  VkRenderPass render_pass;
  VkFramebuffer framebuffer;
  VkDescriptorSetLayout set_layout;
  VkDescriptorPool pool;
  VkDescriptorSet set;
  VkSampler sampler;
  VkPipelineLayout layout;
  VkShaderModule vertex;
  VkShaderModule fragment;
  VkPipeline pipeline;
  uint32_t child_counted;
  uint32_t recorded;  // recorded into the current command
};

// Builds the pass into an empty slot; a failed build stays in the slot for close.
int msaa_broadcast_open(VulkanDevice* device, MsaaBroadcast** slot, GpuImage* image);
// Records the broadcast; the companion is in companion_layout.
int msaa_broadcast_record(MsaaBroadcast* broadcast, uint32_t companion_layout);
// After the submission: the image and its companion are layout-unknown.
void msaa_broadcast_submitted(MsaaBroadcast* broadcast);
// After completion: both are known SHADER_READ_ONLY_OPTIMAL.
void msaa_broadcast_complete(MsaaBroadcast* broadcast);
int msaa_broadcast_close(MsaaBroadcast** slot);
