// What the renderer's fixed passes share: their shader modules from the fixed list.
#pragma once

#include <stdint.h>
#include <vulkan/vulkan.h>

#include "vulkan/device/vk_device.h"

// One module of the fixed list (FIXED_MODULE_*); a failure is recorded under label.
int fixed_module_create(VulkanDevice* device, uint32_t which, const char* label, VkShaderModule* out);

// The vertex and fragment stages of a fixed pass, entry "main".
void fixed_pass_stages(VkShaderModule vertex, VkShaderModule fragment, VkPipelineShaderStageCreateInfo stages[2]);

struct FixedPipelineSpec {
  VkShaderModule vertex;
  VkShaderModule fragment;
  VkPipelineLayout layout;
  VkRenderPass render_pass;
  uint32_t width;
  uint32_t height;
  uint32_t samples;
};

// Three vertices without input over a static viewport, no culling, no depth, one colour
// attachment written whole without blending; a failure is recorded under label.
int fixed_pipeline_create(VulkanDevice* device, const FixedPipelineSpec* spec, const char* label,
                          VkPipeline* out);
