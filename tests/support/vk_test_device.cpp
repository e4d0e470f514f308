#include "tests/support/vk_test_device.h"

#include <stdlib.h>
#include <string.h>

#include "tests/support/vk_fixture.h"

namespace {

bool check(VkResult r, const char *call, std::string *why) {
  if (r == VK_SUCCESS) return true;
  if (why) *why = std::string(call) + " failed (" + std::to_string(int(r)) + ")";
  return false;
}

bool cpu_allowed() {
  const char *v = getenv("ZARN_VK_ALLOW_CPU");
  return v && strcmp(v, "1") == 0;
}

}  // namespace

bool vk_test_device_open(VkTestDevice *d, std::string *why) {
  *d = VkTestDevice{};
  vk_test_environment();
  VkApplicationInfo app = {};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "ZARN shader tests";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ici = {};
  ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ici.pApplicationInfo = &app;
  if (!check(vkCreateInstance(&ici, nullptr, &d->instance), "vkCreateInstance", why)) {
    d->instance = VK_NULL_HANDLE;
    return false;
  }
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(d->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  if (count) vkEnumeratePhysicalDevices(d->instance, &count, devices.data());
  for (VkPhysicalDevice p : devices) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(p, &props);
    if (props.apiVersion < VK_API_VERSION_1_1) continue;
    if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && !cpu_allowed()) continue;
    VkPhysicalDeviceFeatures f;
    vkGetPhysicalDeviceFeatures(p, &f);
    if (!f.geometryShader || !f.vertexPipelineStoresAndAtomics || !f.shaderTessellationAndGeometryPointSize) continue;
    uint32_t qn = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(p, &qn, nullptr);
    std::vector<VkQueueFamilyProperties> qs(qn);
    vkGetPhysicalDeviceQueueFamilyProperties(p, &qn, qs.data());
    for (uint32_t i = 0; i < qn; ++i) {
      if (qs[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
        d->physical = p;
        d->queue_family = i;
        break;
      }
    }
    if (d->physical) break;
  }
  if (!d->physical) {
    if (why) *why = "no Vulkan 1.1 device with geometry shaders and vertex-stage stores";
    vk_test_device_close(d);
    return false;
  }
  vkGetPhysicalDeviceMemoryProperties(d->physical, &d->memory);
  float priority = 1.0f;
  VkDeviceQueueCreateInfo qci = {};
  qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  qci.queueFamilyIndex = d->queue_family;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  VkPhysicalDeviceFeatures features = {};
  features.geometryShader = VK_TRUE;
  features.vertexPipelineStoresAndAtomics = VK_TRUE;
  features.shaderTessellationAndGeometryPointSize = VK_TRUE;
  features.largePoints = VK_FALSE;
  VkDeviceCreateInfo dci = {};
  dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.pEnabledFeatures = &features;
  if (!check(vkCreateDevice(d->physical, &dci, nullptr, &d->device), "vkCreateDevice", why)) {
    d->device = VK_NULL_HANDLE;
    vk_test_device_close(d);
    return false;
  }
  vkGetDeviceQueue(d->device, d->queue_family, 0, &d->queue);
  VkCommandPoolCreateInfo pci = {};
  pci.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
  pci.queueFamilyIndex = d->queue_family;
  pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  if (!check(vkCreateCommandPool(d->device, &pci, nullptr, &d->pool), "vkCreateCommandPool", why)) {
    d->pool = VK_NULL_HANDLE;
    vk_test_device_close(d);
    return false;
  }
  return true;
}

void vk_test_device_close(VkTestDevice *d) {
  if (d->device) {
    vkDeviceWaitIdle(d->device);
    if (d->pool) vkDestroyCommandPool(d->device, d->pool, nullptr);
    vkDestroyDevice(d->device, nullptr);
  }
  if (d->instance) vkDestroyInstance(d->instance, nullptr);
  *d = VkTestDevice{};
}

bool vk_test_buffer_open(const VkTestDevice &d, VkDeviceSize size, VkBufferUsageFlags usage, VkTestBuffer *b) {
  *b = VkTestBuffer{};
  VkBufferCreateInfo bci = {};
  bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bci.size = size;
  bci.usage = usage;
  if (vkCreateBuffer(d.device, &bci, nullptr, &b->buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d.device, b->buffer, &req);
  const VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  uint32_t type = UINT32_MAX;
  for (uint32_t i = 0; i < d.memory.memoryTypeCount; ++i) {
    if ((req.memoryTypeBits & (1u << i)) && (d.memory.memoryTypes[i].propertyFlags & want) == want) {
      type = i;
      break;
    }
  }
  VkMemoryAllocateInfo mai = {};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = type;
  if (type == UINT32_MAX || vkAllocateMemory(d.device, &mai, nullptr, &b->memory) != VK_SUCCESS ||
      vkBindBufferMemory(d.device, b->buffer, b->memory, 0) != VK_SUCCESS ||
      vkMapMemory(d.device, b->memory, 0, VK_WHOLE_SIZE, 0, &b->mapped) != VK_SUCCESS) {
    vk_test_buffer_close(d, b);
    return false;
  }
  memset(b->mapped, 0, size);
  b->size = size;
  return true;
}

void vk_test_buffer_close(const VkTestDevice &d, VkTestBuffer *b) {
  if (b->buffer) vkDestroyBuffer(d.device, b->buffer, nullptr);
  if (b->memory) vkFreeMemory(d.device, b->memory, nullptr);
  *b = VkTestBuffer{};
}

namespace {

// Everything one capture creates, released in one place whatever step failed.
struct CaptureObjects {
  const VkTestDevice *d = nullptr;
  std::vector<VkTestBuffer> buffers;
  VkShaderModule modules[2] = {};
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  VkPipeline pipeline = VK_NULL_HANDLE;
  VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
  VkCommandBuffer commands = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  ~CaptureObjects() {
    VkDevice dev = d->device;
    if (fence) vkDestroyFence(dev, fence, nullptr);
    if (commands) vkFreeCommandBuffers(dev, d->pool, 1, &commands);
    if (descriptor_pool) vkDestroyDescriptorPool(dev, descriptor_pool, nullptr);
    if (pipeline) vkDestroyPipeline(dev, pipeline, nullptr);
    if (framebuffer) vkDestroyFramebuffer(dev, framebuffer, nullptr);
    if (pass) vkDestroyRenderPass(dev, pass, nullptr);
    if (layout) vkDestroyPipelineLayout(dev, layout, nullptr);
    if (set_layout) vkDestroyDescriptorSetLayout(dev, set_layout, nullptr);
    for (VkShaderModule m : modules) {
      if (m) vkDestroyShaderModule(dev, m, nullptr);
    }
    for (VkTestBuffer &b : buffers) vk_test_buffer_close(*d, &b);
  }
  VkTestBuffer *buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    buffers.emplace_back();
    if (!vk_test_buffer_open(*d, size, usage, &buffers.back())) {
      buffers.pop_back();
      return nullptr;
    }
    return &buffers.back();
  }
};

}  // namespace

bool vk_test_capture_vertices(const VkTestDevice &d, const VkTestCapture &c, std::vector<uint32_t> *records,
                              std::string *why) {
  records->clear();
  CaptureObjects o;
  o.d = &d;
  o.buffers.reserve(c.attributes.size() + 3);
  const VkDevice dev = d.device;
  const uint32_t *codes[2] = {c.vertex_code, c.geometry_code};
  const size_t sizes[2] = {c.vertex_size, c.geometry_size};
  for (int i = 0; i < 2; ++i) {
    VkShaderModuleCreateInfo smci = {};
    smci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    smci.codeSize = sizes[i];
    smci.pCode = codes[i];
    if (!check(vkCreateShaderModule(dev, &smci, nullptr, &o.modules[i]), "vkCreateShaderModule", why)) return false;
  }
  // Uniform blocks at 0 and 4 when given, the capture buffer at 5.
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  auto uniform_binding = [&](uint32_t binding) {
    bindings.push_back({binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr});
  };
  if (!c.raster_block.empty()) uniform_binding(0);
  if (!c.program_block.empty()) uniform_binding(4);
  bindings.push_back({5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_GEOMETRY_BIT, nullptr});
  VkDescriptorSetLayoutCreateInfo dslci = {};
  dslci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  dslci.bindingCount = uint32_t(bindings.size());
  dslci.pBindings = bindings.data();
  if (!check(vkCreateDescriptorSetLayout(dev, &dslci, nullptr, &o.set_layout), "vkCreateDescriptorSetLayout", why)) return false;
  VkPipelineLayoutCreateInfo plci = {};
  plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  plci.setLayoutCount = 1;
  plci.pSetLayouts = &o.set_layout;
  if (!check(vkCreatePipelineLayout(dev, &plci, nullptr, &o.layout), "vkCreatePipelineLayout", why)) return false;
  VkSubpassDescription subpass = {};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  VkRenderPassCreateInfo rpci = {};
  rpci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  rpci.subpassCount = 1;
  rpci.pSubpasses = &subpass;
  if (!check(vkCreateRenderPass(dev, &rpci, nullptr, &o.pass), "vkCreateRenderPass", why)) return false;
  VkFramebufferCreateInfo fci = {};
  fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fci.renderPass = o.pass;
  fci.width = 1;
  fci.height = 1;
  fci.layers = 1;
  if (!check(vkCreateFramebuffer(dev, &fci, nullptr, &o.framebuffer), "vkCreateFramebuffer", why)) return false;

  std::vector<VkSpecializationMapEntry> entries;
  std::vector<uint32_t> values;
  for (const VkTestSpecialization &s : c.specialization) {
    entries.push_back({s.id, uint32_t(4 * values.size()), 4});
    values.push_back(s.value);
  }
  VkSpecializationInfo spec = {uint32_t(entries.size()), entries.data(), 4 * values.size(), values.data()};
  VkPipelineShaderStageCreateInfo stages[2] = {};
  stages[0].sType = stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = o.modules[0];
  stages[0].pName = "main";
  stages[0].pSpecializationInfo = entries.empty() ? nullptr : &spec;
  stages[1].stage = VK_SHADER_STAGE_GEOMETRY_BIT;
  stages[1].module = o.modules[1];
  stages[1].pName = "main";
  std::vector<VkVertexInputBindingDescription> vbind;
  std::vector<VkVertexInputAttributeDescription> vattr;
  static const VkFormat formats[2][4] = {
      {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT},
      {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32A32_UINT}};
  for (uint32_t i = 0; i < c.attributes.size(); ++i) {
    const VkTestAttribute &a = c.attributes[i];
    vbind.push_back({i, 4 * a.components, VK_VERTEX_INPUT_RATE_VERTEX});
    vattr.push_back({a.location, i, formats[a.integer ? 1 : 0][a.components - 1], 0});
  }
  VkPipelineVertexInputStateCreateInfo vis = {};
  vis.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  vis.vertexBindingDescriptionCount = uint32_t(vbind.size());
  vis.pVertexBindingDescriptions = vbind.data();
  vis.vertexAttributeDescriptionCount = uint32_t(vattr.size());
  vis.pVertexAttributeDescriptions = vattr.data();
  VkPipelineInputAssemblyStateCreateInfo ias = {};
  ias.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  ias.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
  VkPipelineRasterizationStateCreateInfo rs = {};
  rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  rs.rasterizerDiscardEnable = VK_TRUE;
  rs.lineWidth = 1.0f;
  VkGraphicsPipelineCreateInfo gpci = {};
  gpci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  gpci.stageCount = 2;
  gpci.pStages = stages;
  gpci.pVertexInputState = &vis;
  gpci.pInputAssemblyState = &ias;
  gpci.pRasterizationState = &rs;
  gpci.layout = o.layout;
  gpci.renderPass = o.pass;
  if (!check(vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &gpci, nullptr, &o.pipeline), "vkCreateGraphicsPipelines", why))
    return false;

  std::vector<VkBuffer> vertex_buffers;
  std::vector<VkDeviceSize> offsets;
  for (const VkTestAttribute &a : c.attributes) {
    VkTestBuffer *b = o.buffer(4 * a.values.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    if (!b) return check(VK_ERROR_OUT_OF_DEVICE_MEMORY, "vertex buffer", why);
    memcpy(b->mapped, a.values.data(), 4 * a.values.size());
    vertex_buffers.push_back(b->buffer);
    offsets.push_back(0);
  }
  VkDescriptorPoolSize pool_sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
  VkDescriptorPoolCreateInfo dpci = {};
  dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  dpci.maxSets = 1;
  dpci.poolSizeCount = 2;
  dpci.pPoolSizes = pool_sizes;
  if (!check(vkCreateDescriptorPool(dev, &dpci, nullptr, &o.descriptor_pool), "vkCreateDescriptorPool", why)) return false;
  VkDescriptorSetAllocateInfo dsai = {};
  dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  dsai.descriptorPool = o.descriptor_pool;
  dsai.descriptorSetCount = 1;
  dsai.pSetLayouts = &o.set_layout;
  VkDescriptorSet set;
  if (!check(vkAllocateDescriptorSets(dev, &dsai, &set), "vkAllocateDescriptorSets", why)) return false;
  VkDescriptorBufferInfo infos[3];
  VkWriteDescriptorSet writes[3];
  uint32_t write_count = 0;
  auto bind = [&](uint32_t binding, VkDescriptorType type, const VkTestBuffer *b) {
    infos[write_count] = {b->buffer, 0, VK_WHOLE_SIZE};
    writes[write_count] = {};
    writes[write_count].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[write_count].dstSet = set;
    writes[write_count].dstBinding = binding;
    writes[write_count].descriptorCount = 1;
    writes[write_count].descriptorType = type;
    writes[write_count].pBufferInfo = &infos[write_count];
    ++write_count;
  };
  const std::vector<uint8_t> *blocks[2] = {&c.raster_block, &c.program_block};
  const uint32_t block_bindings[2] = {0, 4};
  for (int i = 0; i < 2; ++i) {
    if (blocks[i]->empty()) continue;
    VkTestBuffer *b = o.buffer(blocks[i]->size(), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    if (!b) return check(VK_ERROR_OUT_OF_DEVICE_MEMORY, "uniform buffer", why);
    memcpy(b->mapped, blocks[i]->data(), blocks[i]->size());
    bind(block_bindings[i], VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, b);
  }
  VkDeviceSize capture_bytes = VkDeviceSize(4) * c.record_words * c.vertex_count;
  VkTestBuffer *capture = o.buffer(capture_bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
  if (!capture) return check(VK_ERROR_OUT_OF_DEVICE_MEMORY, "capture buffer", why);
  bind(5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, capture);
  vkUpdateDescriptorSets(dev, write_count, writes, 0, nullptr);

  VkCommandBufferAllocateInfo cbai = {};

  cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cbai.commandPool = d.pool;
  cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cbai.commandBufferCount = 1;
  if (!check(vkAllocateCommandBuffers(dev, &cbai, &o.commands), "vkAllocateCommandBuffers", why)) return false;
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  vkBeginCommandBuffer(o.commands, &begin);
  VkRenderPassBeginInfo rpbi = {};
  rpbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rpbi.renderPass = o.pass;
  rpbi.framebuffer = o.framebuffer;
  rpbi.renderArea = {{0, 0}, {1, 1}};
  vkCmdBeginRenderPass(o.commands, &rpbi, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(o.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, o.pipeline);
  vkCmdBindDescriptorSets(o.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, o.layout, 0, 1, &set, 0, nullptr);
  if (!vertex_buffers.empty())
    vkCmdBindVertexBuffers(o.commands, 0, uint32_t(vertex_buffers.size()), vertex_buffers.data(), offsets.data());
  vkCmdDraw(o.commands, c.vertex_count, 1, 0, 0);
  vkCmdEndRenderPass(o.commands);
  VkMemoryBarrier barrier = {};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(o.commands, VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                       nullptr, 0, nullptr);
  if (!check(vkEndCommandBuffer(o.commands), "vkEndCommandBuffer", why)) return false;
  VkFenceCreateInfo fci2 = {};
  fci2.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
  if (!check(vkCreateFence(dev, &fci2, nullptr, &o.fence), "vkCreateFence", why)) return false;
  VkSubmitInfo si = {};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &o.commands;
  if (!check(vkQueueSubmit(d.queue, 1, &si, o.fence), "vkQueueSubmit", why)) return false;
  if (!check(vkWaitForFences(dev, 1, &o.fence, VK_TRUE, 30ull * 1000 * 1000 * 1000), "vkWaitForFences", why)) return false;
  records->resize(size_t(c.record_words) * c.vertex_count);
  memcpy(records->data(), capture->mapped, capture_bytes);
  return true;
}
