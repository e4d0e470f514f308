/*
 * Builds Vulkan objects for passes that draw without vertex buffers: shader modules looked up by
 * number, and the graphics pipeline that uses a vertex and a fragment module. A caller makes the
 * modules first, puts them in a FixedPipelineSpec with layout, render pass, size and sample count,
 * then creates the pipeline. Both create functions return a status and leave a null handle when
 * Vulkan refuses.
 */
#include "vulkan/images/fixed_pass.h"

#include <string.h>

#include "vulkan/device/vk_dispatch.h"
#include "vulkan/shaders/fixed_modules.h"

int fixed_module_create(VulkanDevice* device, uint32_t which, const char* label, VkShaderModule* out) {
  *out = VK_NULL_HANDLE;
  ShaderModuleEntry entry;
  // A nonzero lookup result is a failure; out is null already, so the caller can test the handle
  // after this failure as well.
  if (shader_fixed_module(which, &entry)) return vk_failure_record(device, ZARN_VK_MISSING, label, "module absent");
  VkShaderModuleCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = entry.size;
  info.pCode = entry.code;
  VkResult r = vk_dispatch()->vkCreateShaderModule(device->device, &info, nullptr, out);
  if (r != VK_SUCCESS) {
    *out = VK_NULL_HANDLE;
    return vk_failure_record_native(device, r, label, nullptr);
  }
  return ZARN_VK_OK;
}

void fixed_pass_stages(VkShaderModule vertex, VkShaderModule fragment, VkPipelineShaderStageCreateInfo stages[2]) {
  // Zeroing leaves pNext, flags and the specialization info empty.
  memset(stages, 0, 2 * sizeof *stages);
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragment;
  stages[1].pName = "main";
}

int fixed_pipeline_create(VulkanDevice* d, const FixedPipelineSpec* spec, const char* label, VkPipeline* out) {
  VkPipelineShaderStageCreateInfo stages[2];
  fixed_pass_stages(spec->vertex, spec->fragment, stages);
  VkPipelineVertexInputStateCreateInfo input = {};
  input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  VkPipelineInputAssemblyStateCreateInfo assembly = {};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  // No dynamic state is listed, so the size is baked in: a pipeline built for 640 by 360 keeps
  // drawing to that area, and another target size needs another pipeline.
  VkViewport viewport = {0, 0, (float)spec->width, (float)spec->height, 0, 1};
  VkRect2D scissor = {{0, 0}, {spec->width, spec->height}};
  VkPipelineViewportStateCreateInfo view = {};
  view.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  view.viewportCount = 1;
  view.pViewports = &viewport;
  view.scissorCount = 1;
  view.pScissors = &scissor;
  VkPipelineRasterizationStateCreateInfo raster = {};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample = {};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  // Vulkan's sample flags have the value of their count, so 4 casts to VK_SAMPLE_COUNT_4_BIT.
  multisample.rasterizationSamples = (VkSampleCountFlagBits)spec->samples;
  VkPipelineColorBlendAttachmentState attachment = {};
  // The zeroed state turns blending off but would also mask out every channel, so the write mask
  // must be given.
  attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                              VK_COLOR_COMPONENT_A_BIT;
  VkPipelineColorBlendStateCreateInfo blend = {};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = 1;
  blend.pAttachments = &attachment;
  VkGraphicsPipelineCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &view;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pColorBlendState = &blend;
  info.layout = spec->layout;
  info.renderPass = spec->render_pass;
  // The state structs are locals, which is enough because Vulkan reads them only during this call.
  // The zeroed info selects subpass 0.
  VkResult r = vk_dispatch()->vkCreateGraphicsPipelines(d->device, VK_NULL_HANDLE, 1, &info, nullptr, out);
  if (r != VK_SUCCESS) {
    *out = VK_NULL_HANDLE;
    return vk_failure_record_native(d, r, label, nullptr);
  }
  return ZARN_VK_OK;
}
