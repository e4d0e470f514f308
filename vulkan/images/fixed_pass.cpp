#include "vulkan/images/fixed_pass.h"

#include <string.h>

#include "vulkan/device/vk_dispatch.h"
#include "vulkan/shaders/fixed_modules.h"

int fixed_module_create(VulkanDevice* device, uint32_t which, const char* label, VkShaderModule* out) {
  *out = VK_NULL_HANDLE;
  ShaderModuleEntry entry;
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
  memset(stages, 0, 2 * sizeof *stages);
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = vertex;
  stages[0].pName = "main";
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = fragment;
  stages[1].pName = "main";
}
