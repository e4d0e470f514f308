// The antialiasing post-process over a rectangle of a single-sample colour image: mode 1 is
// one full-screen pass of a luma edge filter, mode 2 three passes (edges, blending weights,
// neighbourhood blending) with the area and search tables. The result is copied back into
// the same rectangle. Host thread only; results are the Vulkan layer's codes.
#pragma once

#include <stdint.h>
#include <vulkan/vulkan.h>

#include "vulkan/device/vk_memory.h"
#include "vulkan/images/gpu_image.h"

enum : uint32_t {
  AA_MODE_ONE_PASS = 1,
  AA_MODE_THREE_PASS = 2,
  AA_MAX_PASSES = 3,
  AA_LOOKUP_BYTES = 362496,       // area then search texels, four bytes each
  AA_LOOKUP_SEARCH_OFFSET = 358400,
};

struct AaRect {
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
};

// Heap object held in the caller's slot; valid only while the slot points to it.
struct AaResources {
  AaResources** slot;
  VulkanDevice* device;
  GpuImage* target;  // while an application is in flight
  GpuImage input;    // only when the target cannot be sampled in place
  GpuImage edges;    // mode 2
  GpuImage weights;  // mode 2
  GpuImage output;
  GpuImage area;     // mode 2
  GpuImage search;   // mode 2
  VulkanBuffer lookup;  // mode 2
  VkRenderPass render_pass;
  VkFramebuffer framebuffers[AA_MAX_PASSES];
  VkDescriptorSetLayout set_layout;
  VkDescriptorPool pool;
  VkDescriptorSet sets[AA_MAX_PASSES];
  VkSampler sampler;
  VkPipelineLayout layout;
  VkShaderModule vertex;
  VkShaderModule fragments[AA_MAX_PASSES];
  VkPipeline pipelines[AA_MAX_PASSES];
  uint32_t target_layout;  // restored after the application
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
  uint32_t mode;
  uint32_t direct;  // the target is sampled in place
  uint32_t child_counted;
  uint32_t submitted;
  uint32_t idle;
  uint32_t lookup_uploaded;
  uint32_t lookup_pending;
  uint32_t recording;
  uint64_t attempt;  // the device's submission ID of the submission
};

// Records and submits one application into the slot's resources (built or rebuilt as
// needed); does not wait.
int aa_apply(VulkanDevice* device, AaResources** slot, GpuImage* target, uint32_t mode, const AaRect* rect);
// Waits for the application (13 while still pending; call again) and restores the target's
// layout.
int aa_complete(AaResources* aa, uint64_t timeout_ns);
// Settles and destroys everything, also a partial build; clears the slot.
int aa_close(AaResources** slot);
