/*
 * Opens a plain Vulkan 1.1 device and runs shaders on it, so that tests can read back what a
 * vertex or fragment stage produced. One path draws points with rasterization discarded while a
 * geometry stage stores records in a host-visible buffer; the other draws points into a one-row
 * colour and depth target and copies both out. The caller opens the device first and closes it
 * last, because draws borrow its queue, command pool and memory table. Each draw gathers its
 * objects in one CaptureObjects, whose destructor releases them on success and on every early
 * return. The capture draw can be recorded once and submitted repeatedly, while the fragment draw
 * is built, run and released in a single call.
 */
#include "tests/support/vk_test_device.h"

#include <stdlib.h>
#include <string.h>

#include "tests/support/vk_fixture.h"

namespace {

// Turns a failing call into false plus a message with the numeric code. Anything but VK_SUCCESS
// counts as failure, including positive codes: a wait that ends with VK_TIMEOUT (2) gives
// "vkWaitForFences failed (2)". The message is dropped when why is null.
bool check(VkResult r, const char *call, std::string *why) {
  if (r == VK_SUCCESS) return true;
  if (why) *why = std::string(call) + " failed (" + std::to_string(int(r)) + ")";
  return false;
}

// Only the exact value "1" allows CPU devices; an unset variable, "0" or "true" all leave them
// excluded.
bool cpu_allowed() {
  const char *v = getenv("ZARN_VK_ALLOW_CPU");
  return v && strcmp(v, "1") == 0;
}

}  // namespace

// Returns true only with instance, device, queue and command pool all present. Every failure
// leaves *d empty again, so the caller needs no close after false. The old content of *d is
// overwritten without being released, so an open device must be closed before it is passed in
// again.
bool vk_test_device_open(VkTestDevice *d, std::string *why) {
  *d = VkTestDevice{};
  // Must come before vkCreateInstance, since the environment has to be in place before the process
  // makes its first Vulkan call.
  vk_test_environment();
  VkApplicationInfo app = {};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = "ZARN shader tests";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ici = {};
  ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ici.pApplicationInfo = &app;
  if (!check(vkCreateInstance(&ici, nullptr, &d->instance), "vkCreateInstance", why)) {
    // The handle is cleared so that no later close can try to destroy an instance that was never
    // created.
    d->instance = VK_NULL_HANDLE;
    return false;
  }
  uint32_t count = 0;
  vkEnumeratePhysicalDevices(d->instance, &count, nullptr);
  std::vector<VkPhysicalDevice> devices(count);
  // The first call only asked for the number of devices; this one fills the vector. With no
  // devices the loop below does not run, and the open ends in the "no Vulkan 1.1 device" message.
  if (count) vkEnumeratePhysicalDevices(d->instance, &count, devices.data());
  for (VkPhysicalDevice p : devices) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(p, &props);
    if (props.apiVersion < VK_API_VERSION_1_1) continue;
    // Software implementations such as lavapipe report the CPU type, so they are passed over
    // unless the environment variable lets them in.
    if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU && !cpu_allowed()) continue;
    VkPhysicalDeviceFeatures f;
    vkGetPhysicalDeviceFeatures(p, &f);
    // The capture draw writes a storage buffer from the geometry stage, which takes both
    // geometryShader and vertexPipelineStoresAndAtomics; the latter covers every stage before
    // rasterization. The third feature is needed by geometry shaders that use the point size.
    if (!f.geometryShader || !f.vertexPipelineStoresAndAtomics || !f.shaderTessellationAndGeometryPointSize) continue;
    uint32_t qn = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(p, &qn, nullptr);
    std::vector<VkQueueFamilyProperties> qs(qn);
    vkGetPhysicalDeviceQueueFamilyProperties(p, &qn, qs.data());
    // Takes the first family with graphics support. d->physical is set only here, so a device
    // without such a family leaves it null and the outer loop goes on to the next device.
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
  // Kept in the device struct, because each buffer and image opened later searches this table for
  // its memory type.
  vkGetPhysicalDeviceMemoryProperties(d->physical, &d->memory);
  float priority = 1.0f;
  VkDeviceQueueCreateInfo qci = {};
  qci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
  qci.queueFamilyIndex = d->queue_family;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  // Device features are off unless they are enabled here, so this list has to match the support
  // test above. With largePoints off a point has size 1.0, which makes it cover a single pixel in
  // the fragment draw.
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

// Works on a device that was opened only part way: each handle is tested, and the pool goes before
// its device and the device before its instance. Resetting *d makes a second close do nothing.
// Buffers, capture runs and other objects made from the device must be gone before this call.
void vk_test_device_close(VkTestDevice *d) {
  if (d->device) {
    // Vulkan forbids destroying a pool or device whose work is still executing, so the queue has
    // to drain first.
    vkDeviceWaitIdle(d->device);
    if (d->pool) vkDestroyCommandPool(d->device, d->pool, nullptr);
    vkDestroyDevice(d->device, nullptr);
  }
  if (d->instance) vkDestroyInstance(d->instance, nullptr);
  *d = VkTestDevice{};
}

// Creates a buffer with its own memory, mapped for as long as it lives and filled with zeros. The
// size must not be 0, which Vulkan does not accept. On failure *b is left empty; on success the
// caller owns it and releases it with vk_test_buffer_close.
bool vk_test_buffer_open(const VkTestDevice &d, VkDeviceSize size, VkBufferUsageFlags usage, VkTestBuffer *b) {
  *b = VkTestBuffer{};
  VkBufferCreateInfo bci = {};
  bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
  bci.size = size;
  bci.usage = usage;
  if (vkCreateBuffer(d.device, &bci, nullptr, &b->buffer) != VK_SUCCESS) return false;
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(d.device, b->buffer, &req);
  // Coherent memory lets the host write and read through the mapping without flush or invalidate
  // calls, and none are made in this code.
  const VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  uint32_t type = UINT32_MAX;
  for (uint32_t i = 0; i < d.memory.memoryTypeCount; ++i) {
    // Bit i of memoryTypeBits says whether type i suits this buffer, and both wanted flags must be
    // present. With memoryTypeBits 0b0110, type 0 is passed over whatever its flags, and type 1 is
    // taken only if it is both visible and coherent.
    if ((req.memoryTypeBits & (1u << i)) && (d.memory.memoryTypes[i].propertyFlags & want) == want) {
      type = i;
      break;
    }
  }
  VkMemoryAllocateInfo mai = {};
  mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  mai.allocationSize = req.size;
  mai.memoryTypeIndex = type;
  // The test for a missing type stands first, so the allocation never runs with UINT32_MAX as an
  // index. The rest runs strictly in order: allocate, bind, map.
  if (type == UINT32_MAX || vkAllocateMemory(d.device, &mai, nullptr, &b->memory) != VK_SUCCESS ||
      vkBindBufferMemory(d.device, b->buffer, b->memory, 0) != VK_SUCCESS ||
      vkMapMemory(d.device, b->memory, 0, VK_WHOLE_SIZE, 0, &b->mapped) != VK_SUCCESS) {
    vk_test_buffer_close(d, b);
    return false;
  }
  // Words that a shader never writes therefore read back as 0 after the first run instead of as
  // leftover memory.
  memset(b->mapped, 0, size);
  b->size = size;
  return true;
}

// Accepts a buffer that was opened part way. Freeing the memory also ends its mapping, so
// b->mapped and copies of that pointer are invalid afterwards.
void vk_test_buffer_close(const VkTestDevice &d, VkTestBuffer *b) {
  if (b->buffer) vkDestroyBuffer(d.device, b->buffer, nullptr);
  if (b->memory) vkFreeMemory(d.device, b->memory, nullptr);
  *b = VkTestBuffer{};
}

namespace {

// Everything one draw creates, released in one place whatever step failed.
struct CaptureObjects {
  // Must be set before anything else, even before an early return, because the destructor reads
  // the device through it. It is borrowed, so the device struct has to stay in place and open for
  // as long as this object lives.
  const VkTestDevice *d = nullptr;
  // Callers keep pointers to these elements, so they reserve room for every buffer up front;
  // growth past that would move the elements and leave the pointers dangling.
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
  std::vector<VkImage> images;
  std::vector<VkDeviceMemory> image_memory;
  std::vector<VkImageView> views;
  VkSampler sampler = VK_NULL_HANDLE;
  // Releases users before what they use: the commands before the pipeline, the framebuffer before
  // the views, the views before the images and the images before their memory. The descriptor set
  // has no call of its own because it goes with its pool. Null handles are skipped, so this fits a
  // draw that stopped at any step. The GPU must have finished with the objects by then.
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
    if (sampler) vkDestroySampler(dev, sampler, nullptr);
    for (VkImageView v : views) vkDestroyImageView(dev, v, nullptr);
    for (VkImage i : images) vkDestroyImage(dev, i, nullptr);
    for (VkDeviceMemory m : image_memory) vkFreeMemory(dev, m, nullptr);
    for (VkTestBuffer &b : buffers) vk_test_buffer_close(*d, &b);
  }
  // The returned pointer refers to an element of buffers and stays valid only while that vector
  // does not reallocate. A failed open takes its empty slot out again and returns null.
  VkTestBuffer *buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    buffers.emplace_back();
    if (!vk_test_buffer_open(*d, size, usage, &buffers.back())) {
      buffers.pop_back();
      return nullptr;
    }
    return &buffers.back();
  }
  // A 2D image with its memory and a view of the aspect given; the view, or null.
  VkImageView image(VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect, uint32_t width, uint32_t height,
                    VkImage *out) {
    VkImageCreateInfo ici = {};
    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = format;
    ici.extent = {width, height, 1};
    ici.mipLevels = 1;
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = usage;
    ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkImage img;
    if (vkCreateImage(d->device, &ici, nullptr, &img) != VK_SUCCESS) return VK_NULL_HANDLE;
    // Each handle is stored as soon as it exists, so a failure in a later step of this method
    // still leaves it to the destructor.
    images.push_back(img);
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(d->device, img, &req);
    uint32_t type = UINT32_MAX;
    // The first type the image allows will do, whatever its properties, because the host never
    // maps image memory: texels come in through a staging buffer and results leave through a
    // readback buffer.
    for (uint32_t i = 0; i < d->memory.memoryTypeCount && type == UINT32_MAX; ++i) {
      if (req.memoryTypeBits & (1u << i)) type = i;
    }
    VkMemoryAllocateInfo mai = {};
    mai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    mai.allocationSize = req.size;
    mai.memoryTypeIndex = type;
    VkDeviceMemory mem;
    if (type == UINT32_MAX || vkAllocateMemory(d->device, &mai, nullptr, &mem) != VK_SUCCESS) return VK_NULL_HANDLE;
    image_memory.push_back(mem);
    if (vkBindImageMemory(d->device, img, mem, 0) != VK_SUCCESS) return VK_NULL_HANDLE;
    VkImageViewCreateInfo vci = {};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = img;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = format;
    vci.subresourceRange = {aspect, 0, 1, 0, 1};
    VkImageView view;
    if (vkCreateImageView(d->device, &vci, nullptr, &view) != VK_SUCCESS) return VK_NULL_HANDLE;
    views.push_back(view);
    *out = img;
    return view;
  }
};

// Compiles codes[0] and, when count is 2, codes[1] into the module slots with the same index; with
// count 1 the second slot stays null. Sizes are in bytes, as codeSize expects. Modules made before
// a failure are released with o.
bool create_modules(CaptureObjects &o, const uint32_t *const codes[2], const size_t sizes[2], int count, std::string *why) {
  for (int i = 0; i < count; ++i) {
    VkShaderModuleCreateInfo smci = {};
    smci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    smci.codeSize = sizes[i];
    smci.pCode = codes[i];
    if (!check(vkCreateShaderModule(o.d->device, &smci, nullptr, &o.modules[i]), "vkCreateShaderModule", why)) return false;
  }
  return true;
}

// One binding per attribute, each from its own buffer.
struct VertexInput {
  std::vector<VkVertexInputBindingDescription> bindings;
  std::vector<VkVertexInputAttributeDescription> attributes;
  std::vector<VkBuffer> buffers;
  std::vector<VkDeviceSize> offsets;
  VkPipelineVertexInputStateCreateInfo state = {};
};

// Attribute i gets binding i, a tightly packed buffer of its own and the shader location it names.
// Components must be 1 to 4, since they index the format table. A float attribute with 3
// components gets stride 12 and VK_FORMAT_R32G32B32_SFLOAT. The values must not be empty and need
// components entries for each vertex drawn.
bool vertex_input(CaptureObjects &o, const std::vector<VkTestAttribute> &attributes, VertexInput *in, std::string *why) {
  static const VkFormat formats[2][4] = {
      {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT},
      {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32A32_UINT}};
  for (uint32_t i = 0; i < attributes.size(); ++i) {
    const VkTestAttribute &a = attributes[i];
    in->bindings.push_back({i, 4 * a.components, VK_VERTEX_INPUT_RATE_VERTEX});
    in->attributes.push_back({a.location, i, formats[a.integer ? 1 : 0][a.components - 1], 0});
    VkTestBuffer *b = o.buffer(4 * a.values.size(), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    // The helper returns no Vulkan code, so a fixed one stands in for whatever step failed. The
    // check always yields false here and serves to write the message, "vertex buffer failed (-2)".
    if (!b) return check(VK_ERROR_OUT_OF_DEVICE_MEMORY, "vertex buffer", why);
    memcpy(b->mapped, a.values.data(), 4 * a.values.size());
    in->buffers.push_back(b->buffer);
    in->offsets.push_back(0);
  }
  // The pointers are taken only after the loop, because push_back may have moved the vectors'
  // storage while they grew.
  in->state.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  in->state.vertexBindingDescriptionCount = uint32_t(in->bindings.size());
  in->state.pVertexBindingDescriptions = in->bindings.data();
  in->state.vertexAttributeDescriptionCount = uint32_t(in->attributes.size());
  in->state.pVertexAttributeDescriptions = in->attributes.data();
  return true;
}

// Leaves the command buffer in o.commands in the recording state. No one-time flag is set, which
// is what allows the same recording to be submitted again by later runs.
bool begin_commands(CaptureObjects &o, std::string *why) {
  VkCommandBufferAllocateInfo cbai = {};
  cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
  cbai.commandPool = o.d->pool;
  cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  cbai.commandBufferCount = 1;
  if (!check(vkAllocateCommandBuffers(o.d->device, &cbai, &o.commands), "vkAllocateCommandBuffers", why)) return false;
  VkCommandBufferBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
  return check(vkBeginCommandBuffer(o.commands, &begin), "vkBeginCommandBuffer", why);
}

// Submits the recorded commands and waits, for at most four minutes (a loaded machine is
// slow, never wrong); again on every call.
bool submit_and_wait(CaptureObjects &o, std::string *why) {
  // A fence that has signalled must be reset before it can go with a new submission. The first
  // call creates one unsignalled instead, and later calls reuse it.
  if (o.fence) {
    if (!check(vkResetFences(o.d->device, 1, &o.fence), "vkResetFences", why)) return false;
  } else {
    VkFenceCreateInfo fci = {};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    if (!check(vkCreateFence(o.d->device, &fci, nullptr, &o.fence), "vkCreateFence", why)) return false;
  }
  VkSubmitInfo si = {};
  si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &o.commands;
  if (!check(vkQueueSubmit(o.d->queue, 1, &si, o.fence), "vkQueueSubmit", why)) return false;
  // The timeout is in nanoseconds, so the product is 240 s. The ull suffix keeps the
  // multiplication in 64 bits, as 240,000,000,000 does not fit in 32.
  return check(vkWaitForFences(o.d->device, 1, &o.fence, VK_TRUE, 240ull * 1000 * 1000 * 1000), "vkWaitForFences", why);
}

bool end_and_submit(CaptureObjects &o, std::string *why) {
  return check(vkEndCommandBuffer(o.commands), "vkEndCommandBuffer", why) && submit_and_wait(o, why);
}

}  // namespace

namespace {

// The specialization constants of one stage, kept alive with the info that points at them.
struct Specialization {
  std::vector<VkSpecializationMapEntry> entries;
  std::vector<uint32_t> values;
  VkSpecializationInfo info = {};
  explicit Specialization(const std::vector<VkTestSpecialization> &list) {
    for (const VkTestSpecialization &s : list) {
      // Each constant takes one 32-bit word, and its offset is the number of bytes stored so far.
      // Two constants get offsets 0 and 4, and the data size passed below is 8.
      entries.push_back({s.id, uint32_t(4 * values.size()), 4});
      values.push_back(s.value);
    }
    info = {uint32_t(entries.size()), entries.data(), 4 * values.size(), values.data()};
  }
  // Null tells the pipeline that the stage keeps the default values written in the shader.
  const VkSpecializationInfo *get() const { return entries.empty() ? nullptr : &info; }
};

// Collects the writes for one vkUpdateDescriptorSets call. Each write points to an info in the
// arrays of this same object, so it must stay where it is until that call. Fixed arrays keep those
// addresses steady as entries are added. There is room for 8 buffers and 8 images, and the 16
// writes are their sum; the methods do not check these limits.
struct DescriptorWrites {
  VkDescriptorBufferInfo buffers[8];
  VkDescriptorImageInfo images[8];
  VkWriteDescriptorSet writes[16];
  uint32_t count = 0, buffer_count = 0, image_count = 0;
  // Clears the slot before filling it, since the arrays start uninitialised. The caller must still
  // attach the buffer or image info to the write it gets back.
  VkWriteDescriptorSet &next(VkDescriptorSet set, uint32_t binding, VkDescriptorType type) {
    VkWriteDescriptorSet &w = writes[count++];
    w = {};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = type;
    return w;
  }
  void buffer(VkDescriptorSet set, uint32_t binding, VkDescriptorType type, VkBuffer b) {
    buffers[buffer_count] = {b, 0, VK_WHOLE_SIZE};
    next(set, binding, type).pBufferInfo = &buffers[buffer_count++];
  }
  void image(VkDescriptorSet set, uint32_t binding, VkSampler sampler, VkImageView view) {
    // The layout given here must be the one the image is in when the draw samples it; the second
    // barrier of each texture upload puts it there.
    images[image_count] = {sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    next(set, binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER).pImageInfo = &images[image_count++];
  }
};

// The set layout, pipeline layout, descriptor pool and the one set over them.
bool descriptor_set(CaptureObjects &o, const std::vector<VkDescriptorSetLayoutBinding> &bindings,
                    const VkPushConstantRange *push, VkDescriptorSet *set, std::string *why) {
  const VkDevice dev = o.d->device;
  VkDescriptorSetLayoutCreateInfo dslci = {};
  dslci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  dslci.bindingCount = uint32_t(bindings.size());
  dslci.pBindings = bindings.data();
  if (!check(vkCreateDescriptorSetLayout(dev, &dslci, nullptr, &o.set_layout), "vkCreateDescriptorSetLayout", why)) return false;
  VkPipelineLayoutCreateInfo plci = {};
  plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  plci.setLayoutCount = 1;
  plci.pSetLayouts = &o.set_layout;
  plci.pushConstantRangeCount = push ? 1 : 0;
  plci.pPushConstantRanges = push;
  if (!check(vkCreatePipelineLayout(dev, &plci, nullptr, &o.layout), "vkCreatePipelineLayout", why)) return false;
  // Fixed totals sized for both kinds of draw: the capture uses up to two uniform blocks and one
  // storage buffer, the fragment draw one uniform block and its textures. The pool therefore holds
  // descriptors for three textures; a draw with more needs a larger count here.
  VkDescriptorPoolSize pool_sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2},
                                        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1},
                                        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3}};
  VkDescriptorPoolCreateInfo dpci = {};
  dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  dpci.maxSets = 1;
  dpci.poolSizeCount = 3;
  dpci.pPoolSizes = pool_sizes;
  if (!check(vkCreateDescriptorPool(dev, &dpci, nullptr, &o.descriptor_pool), "vkCreateDescriptorPool", why)) return false;
  VkDescriptorSetAllocateInfo dsai = {};
  dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  dsai.descriptorPool = o.descriptor_pool;
  dsai.descriptorSetCount = 1;
  dsai.pSetLayouts = &o.set_layout;
  return check(vkAllocateDescriptorSets(dev, &dsai, set), "vkAllocateDescriptorSets", why);
}

// A uniform buffer holding the block's bytes; null when the block is empty.
bool uniform_block(CaptureObjects &o, const std::vector<uint8_t> &block, VkBuffer *out, std::string *why) {
  *out = VK_NULL_HANDLE;
  // An empty block counts as success with a null buffer. Callers leave out the layout binding
  // under the same condition, so the layout and the writes stay in step.
  if (block.empty()) return true;
  VkTestBuffer *b = o.buffer(block.size(), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  if (!b) return check(VK_ERROR_OUT_OF_DEVICE_MEMORY, "uniform buffer", why);
  memcpy(b->mapped, block.data(), block.size());
  *out = b->buffer;
  return true;
}

// Entry points must be named "main". The specialization is held by pointer and has to live until
// the pipeline is created.
VkPipelineShaderStageCreateInfo stage_info(VkShaderStageFlagBits stage, VkShaderModule module, const VkSpecializationInfo *spec) {
  VkPipelineShaderStageCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  info.stage = stage;
  info.module = module;
  info.pName = "main";
  info.pSpecializationInfo = spec;
  return info;
}

}  // namespace

// A recorded capture draw that can be submitted many times. The capture pointer refers to an
// element of o.buffers and owns nothing; it is null when the draw has no geometry stage.
struct VkTestCaptureRun {
  CaptureObjects o;
  VkTestBuffer *capture = nullptr;
  VkDeviceSize capture_bytes = 0;
};

// Builds the pipeline and everything it draws with, and records the draw.
static bool record_capture(VkTestCaptureRun *r, const VkTestDevice &d, const VkTestCapture &c, std::string *why) {
  CaptureObjects &o = r->o;
  o.d = &d;
  // Room for one buffer per attribute plus two uniform blocks and the capture buffer. With 2
  // attributes that is 5, so the vector never reallocates and r->capture stays valid.
  o.buffers.reserve(c.attributes.size() + 3);
  const VkDevice dev = d.device;
  // Without geometry code the vertex stage runs alone: no storage binding, no capture buffer and
  // no records, but the draw is still recorded and can be submitted.
  const bool capturing = c.geometry_code != nullptr;
  const uint32_t *const codes[2] = {c.vertex_code, c.geometry_code};
  const size_t sizes[2] = {c.vertex_size, c.geometry_size};
  if (!create_modules(o, codes, sizes, capturing ? 2 : 1, why)) return false;
  // Uniform blocks at 0 and 4 when given, the capture buffer at 5.
  std::vector<VkDescriptorSetLayoutBinding> bindings;
  if (!c.raster_block.empty())
    bindings.push_back({0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr});
  if (!c.program_block.empty())
    bindings.push_back({4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr});
  if (capturing) bindings.push_back({5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_GEOMETRY_BIT, nullptr});
  VkDescriptorSet set;
  if (!descriptor_set(o, bindings, nullptr, &set, why)) return false;
  // The subpass has no attachments, since nothing is rasterized. The framebuffer still needs a
  // size and is given the smallest, 1 by 1.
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

  Specialization spec(c.specialization);
  // Both entries are filled in either case; without a geometry stage the second holds a null
  // module, and stageCount 1 below keeps the pipeline from looking at it. Only the vertex stage is
  // specialized.
  VkPipelineShaderStageCreateInfo stages[2] = {stage_info(VK_SHADER_STAGE_VERTEX_BIT, o.modules[0], spec.get()),
                                               stage_info(VK_SHADER_STAGE_GEOMETRY_BIT, o.modules[1], nullptr)};
  VertexInput input;
  if (!vertex_input(o, c.attributes, &input, why)) return false;
  VkPipelineInputAssemblyStateCreateInfo ias = {};
  ias.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  ias.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
  VkPipelineRasterizationStateCreateInfo rs = {};
  rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  // Discarding before rasterization is what allows the pipeline to leave out the viewport,
  // multisample, depth and blend states.
  rs.rasterizerDiscardEnable = VK_TRUE;
  rs.lineWidth = 1.0f;
  VkGraphicsPipelineCreateInfo gpci = {};
  gpci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  gpci.stageCount = capturing ? 2 : 1;
  gpci.pStages = stages;
  gpci.pVertexInputState = &input.state;
  gpci.pInputAssemblyState = &ias;
  gpci.pRasterizationState = &rs;
  gpci.layout = o.layout;
  gpci.renderPass = o.pass;
  if (!check(vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &gpci, nullptr, &o.pipeline), "vkCreateGraphicsPipelines", why))
    return false;

  DescriptorWrites writes;
  VkBuffer blocks[2];
  if (!uniform_block(o, c.raster_block, &blocks[0], why) || !uniform_block(o, c.program_block, &blocks[1], why)) return false;
  if (blocks[0]) writes.buffer(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, blocks[0]);
  if (blocks[1]) writes.buffer(set, 4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, blocks[1]);
  // Widening the first factor keeps the whole product in 64 bits. With 8 words per record and 3
  // vertices the buffer takes 96 bytes, which is read back as 24 words. Both factors must be above
  // 0, or the buffer would be empty.
  VkDeviceSize capture_bytes = capturing ? VkDeviceSize(4) * c.record_words * c.vertex_count : 0;
  VkTestBuffer *capture = nullptr;
  if (capturing) {
    capture = o.buffer(capture_bytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
    if (!capture) return check(VK_ERROR_OUT_OF_DEVICE_MEMORY, "capture buffer", why);
    writes.buffer(set, 5, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, capture->buffer);
  }
  // The set is written before it is bound below; changing it after binding would invalidate the
  // recorded command buffer.
  vkUpdateDescriptorSets(dev, writes.count, writes.writes, 0, nullptr);

  if (!begin_commands(o, why)) return false;
  VkRenderPassBeginInfo rpbi = {};
  rpbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rpbi.renderPass = o.pass;
  rpbi.framebuffer = o.framebuffer;
  rpbi.renderArea = {{0, 0}, {1, 1}};
  vkCmdBeginRenderPass(o.commands, &rpbi, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(o.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, o.pipeline);
  vkCmdBindDescriptorSets(o.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, o.layout, 0, 1, &set, 0, nullptr);
  if (!input.buffers.empty())
    vkCmdBindVertexBuffers(o.commands, 0, uint32_t(input.buffers.size()), input.buffers.data(), input.offsets.data());
  vkCmdDraw(o.commands, c.vertex_count, 1, 0, 0);
  vkCmdEndRenderPass(o.commands);
  // Makes the geometry stage's writes available to the host. Waiting for the fence alone does not
  // do that, and coherent memory does not replace the barrier. It is part of the recording, so it
  // takes effect on every submission.
  VkMemoryBarrier barrier = {};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(o.commands, VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0,
                       nullptr, 0, nullptr);
  r->capture = capture;
  r->capture_bytes = capture_bytes;
  return check(vkEndCommandBuffer(o.commands), "vkEndCommandBuffer", why);
}

// On success the caller owns *run and must close it before the device. The run keeps a pointer to
// d, so that struct must not move or be closed meanwhile. On failure *run is null and everything
// built so far has been released.
bool vk_test_capture_open(const VkTestDevice &d, const VkTestCapture &c, VkTestCaptureRun **run, std::string *why) {
  *run = nullptr;
  VkTestCaptureRun *r = new VkTestCaptureRun;
  if (!record_capture(r, d, c, why)) {
    delete r;
    return false;
  }
  *run = r;
  return true;
}

// Submits the same recording again on each call and returns once the GPU is done. The capture
// buffer is not cleared between runs, so words the shader leaves alone keep their values from the
// run before. Null records skip the copy, and a run without a geometry stage leaves *records as it
// was.
bool vk_test_capture_run(VkTestCaptureRun *run, std::vector<uint32_t> *records, std::string *why) {
  if (!submit_and_wait(run->o, why)) return false;
  if (records && run->capture) {
    records->resize(run->capture_bytes / 4);
    memcpy(records->data(), run->capture->mapped, run->capture_bytes);
  }
  return true;
}

// The destructor of the contained CaptureObjects does the releasing. A null run is accepted, as
// delete ignores it.
void vk_test_capture_close(VkTestCaptureRun *run) { delete run; }

// Opens, runs once and closes. The records are cleared first, so they come back empty after a
// failure or when the draw has no geometry stage.
bool vk_test_capture_vertices(const VkTestDevice &d, const VkTestCapture &c, std::vector<uint32_t> *records,
                              std::string *why) {
  records->clear();
  VkTestCaptureRun *run;
  if (!vk_test_capture_open(d, c, &run, why)) return false;
  bool ok = vk_test_capture_run(run, records, why);
  vk_test_capture_close(run);
  return ok;
}

namespace {

// Covers one mip level and one layer, which is all the images here have. The ignored queue
// families mean that ownership stays with the same queue.
void image_barrier(VkCommandBuffer cb, VkImage image, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags src_access, VkAccessFlags dst_access, VkPipelineStageFlags src, VkPipelineStageFlags dst) {
  VkImageMemoryBarrier b = {};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = src_access;
  b.dstAccessMask = dst_access;
  b.oldLayout = from;
  b.newLayout = to;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {aspect, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cb, src, dst, 0, 0, nullptr, 0, nullptr, 1, &b);
}

}  // namespace

// Draws point_count points into a target of that width and height 1, then returns four floats of
// colour and one of depth per pixel. Point i ends up in entry i only if the vertex shader places
// it there: with width 4, a point at x = -0.25 maps to (-0.25 + 1) * 4 / 2 = 1.5, the centre of
// pixel 1. Both outputs are empty after a failure.
bool vk_test_draw_fragments(const VkTestDevice &d, const VkTestFragmentDraw &f, std::vector<float> *colours,
                            std::vector<float> *depths, std::string *why) {
  colours->clear();
  depths->clear();
  CaptureObjects o;
  o.d = &d;
  // Covers the attributes, one staging buffer per texture, the uniform block and the two readback
  // buffers, so pointers to earlier buffers survive later additions.
  o.buffers.reserve(f.attributes.size() + f.textures.size() + 4);
  const VkDevice dev = d.device;
  const uint32_t *const codes[2] = {f.vertex_code, f.fragment_code};
  const size_t sizes[2] = {f.vertex_size, f.fragment_size};
  if (!create_modules(o, codes, sizes, 2, why)) return false;
  const uint32_t width = f.point_count;
  const VkFormat colour_format = VK_FORMAT_R32G32B32A32_SFLOAT, depth_format = VK_FORMAT_D32_SFLOAT;

  std::vector<VkDescriptorSetLayoutBinding> bindings;
  if (!f.raster_block.empty())
    bindings.push_back({0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  for (const VkTestTexture &t : f.textures)
    bindings.push_back({t.binding, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
  // Covers the bytes from 0 to the size of the block, which Vulkan requires to be a multiple of 4.
  // An empty block passes null instead, because a range of size 0 is not allowed.
  VkPushConstantRange push = {VK_SHADER_STAGE_FRAGMENT_BIT, 0, uint32_t(f.push_constants.size())};
  VkDescriptorSet set;
  if (!descriptor_set(o, bindings, f.push_constants.empty() ? nullptr : &push, &set, why)) return false;

  VkAttachmentDescription attachments[2] = {};
  attachments[0].format = colour_format;
  attachments[1].format = depth_format;
  for (VkAttachmentDescription &a : attachments) {
    a.samples = VK_SAMPLE_COUNT_1_BIT;
    a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The render pass itself moves both images into the layout that the copies read from, so no
    // separate layout barrier is recorded after it.
    a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  }
  // Index 0 is colour and 1 is depth; the attachment descriptions, the framebuffer's targets and
  // the clear values must keep this same order.
  VkAttachmentReference colour_ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkAttachmentReference depth_ref = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass = {};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &colour_ref;
  subpass.pDepthStencilAttachment = &depth_ref;
  // The copies after the pass wait for the attachment writes.
  VkSubpassDependency after = {};
  after.srcSubpass = 0;
  after.dstSubpass = VK_SUBPASS_EXTERNAL;
  // Colour is written at the attachment output stage and depth is stored in the late fragment
  // tests, so the copies have to wait for both.
  after.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  after.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
  after.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  after.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo rpci = {};
  rpci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  rpci.attachmentCount = 2;
  rpci.pAttachments = attachments;
  rpci.subpassCount = 1;
  rpci.pSubpasses = &subpass;
  rpci.dependencyCount = 1;
  rpci.pDependencies = &after;
  if (!check(vkCreateRenderPass(dev, &rpci, nullptr, &o.pass), "vkCreateRenderPass", why)) return false;
  VkImage colour_image, depth_image;
  VkImageView targets[2] = {
      o.image(colour_format, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
              width, 1, &colour_image),
      o.image(depth_format, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
              VK_IMAGE_ASPECT_DEPTH_BIT, width, 1, &depth_image)};
  if (!targets[0] || !targets[1]) return check(VK_ERROR_OUT_OF_DEVICE_MEMORY, "target image", why);
  VkFramebufferCreateInfo fci = {};
  fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fci.renderPass = o.pass;
  fci.attachmentCount = 2;
  fci.pAttachments = targets;
  fci.width = width;
  fci.height = 1;
  fci.layers = 1;
  if (!check(vkCreateFramebuffer(dev, &fci, nullptr, &o.framebuffer), "vkCreateFramebuffer", why)) return false;

  Specialization spec(f.specialization);
  VkPipelineShaderStageCreateInfo stages[2] = {stage_info(VK_SHADER_STAGE_VERTEX_BIT, o.modules[0], nullptr),
                                               stage_info(VK_SHADER_STAGE_FRAGMENT_BIT, o.modules[1], spec.get())};
  VertexInput input;
  if (!vertex_input(o, f.attributes, &input, why)) return false;
  VkPipelineInputAssemblyStateCreateInfo ias = {};
  ias.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  ias.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
  VkViewport viewport = {0.0f, 0.0f, float(width), 1.0f, 0.0f, 1.0f};
  VkRect2D scissor = {{0, 0}, {width, 1}};
  VkPipelineViewportStateCreateInfo vps = {};
  vps.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  vps.viewportCount = 1;
  vps.pViewports = &viewport;
  vps.scissorCount = 1;
  vps.pScissors = &scissor;
  VkPipelineRasterizationStateCreateInfo rs = {};
  rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  rs.polygonMode = VK_POLYGON_MODE_FILL;
  rs.cullMode = VK_CULL_MODE_NONE;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms = {};
  ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
  VkPipelineDepthStencilStateCreateInfo ds = {};
  ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  ds.depthTestEnable = VK_TRUE;
  ds.depthWriteEnable = VK_TRUE;
  // The depth test has to be enabled for depth to be written at all, and ALWAYS lets each fragment
  // through whatever the clear depth is. The depth read back is then the fragment's own, or the
  // clear value where nothing was drawn.
  ds.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  VkPipelineColorBlendAttachmentState blend = {};
  // Writes all four channels. Blending stays off, so the target receives the shader's output
  // unchanged.
  blend.colorWriteMask = 0xF;
  VkPipelineColorBlendStateCreateInfo cbs = {};
  cbs.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  cbs.attachmentCount = 1;
  cbs.pAttachments = &blend;
  VkGraphicsPipelineCreateInfo gpci = {};
  gpci.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  gpci.stageCount = 2;
  gpci.pStages = stages;
  gpci.pVertexInputState = &input.state;
  gpci.pInputAssemblyState = &ias;
  gpci.pViewportState = &vps;
  gpci.pRasterizationState = &rs;
  gpci.pMultisampleState = &ms;
  gpci.pDepthStencilState = &ds;
  gpci.pColorBlendState = &cbs;
  gpci.layout = o.layout;
  gpci.renderPass = o.pass;
  if (!check(vkCreateGraphicsPipelines(dev, VK_NULL_HANDLE, 1, &gpci, nullptr, &o.pipeline), "vkCreateGraphicsPipelines", why))
    return false;

  VkSamplerCreateInfo sci = {};
  sci.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  // Nearest filtering with clamped edges returns stored texels without mixing neighbours, so the
  // expected values in a test can be exact.
  sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
  sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  if (!check(vkCreateSampler(dev, &sci, nullptr, &o.sampler), "vkCreateSampler", why)) return false;
  DescriptorWrites writes;
  VkBuffer raster;
  if (!uniform_block(o, f.raster_block, &raster, why)) return false;
  if (raster) writes.buffer(set, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, raster);
  struct Upload {
    VkImage image;
    VkBuffer source;
    uint32_t width, height;
  };
  // Image and staging buffer pairs are noted here because the copies can only be recorded once the
  // command buffer has begun, after the descriptor writes.
  std::vector<Upload> uploads;
  for (const VkTestTexture &t : f.textures) {
    VkImage image;
    VkImageView view = o.image(colour_format, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                               VK_IMAGE_ASPECT_COLOR_BIT, t.width, t.height, &image);
    // The texture format holds four 32-bit floats per texel, so a 2 by 2 texture needs 16 values,
    // or 64 bytes. The copy recorded below reads width * height texels from this buffer, and
    // texels must supply that many.
    VkTestBuffer *staging = o.buffer(4 * t.texels.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    if (!view || !staging) return check(VK_ERROR_OUT_OF_DEVICE_MEMORY, "texture", why);
    memcpy(staging->mapped, t.texels.data(), 4 * t.texels.size());
    uploads.push_back({image, staging->buffer, t.width, t.height});
    writes.image(set, t.binding, o.sampler, view);
  }
  vkUpdateDescriptorSets(dev, writes.count, writes.writes, 0, nullptr);
  // A pixel takes 16 bytes of colour and 4 of depth: a width of 4 needs 64 and 16 bytes.
  VkTestBuffer *colour_out = o.buffer(VkDeviceSize(16) * width, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  VkTestBuffer *depth_out = o.buffer(VkDeviceSize(4) * width, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  if (!colour_out || !depth_out) return check(VK_ERROR_OUT_OF_DEVICE_MEMORY, "readback buffer", why);

  if (!begin_commands(o, why)) return false;
  for (const Upload &u : uploads) {
    // Starting from an undefined layout discards the old content, which is fine as the copy fills
    // the whole image. There is no earlier use to wait for, hence no source access. The host's
    // writes to the staging buffer become visible through the queue submission itself.
    image_barrier(o.commands, u.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                  VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {u.width, u.height, 1};
    vkCmdCopyBufferToImage(o.commands, u.source, u.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // The copy must finish before the fragment stage samples the texture, and the new layout
    // matches the one named in the descriptor.
    image_barrier(o.commands, u.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                  VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
  }
  VkClearValue clears[2];
  memcpy(clears[0].color.float32, f.clear_colour, sizeof f.clear_colour);
  clears[1].depthStencil = {f.clear_depth, 0};
  VkRenderPassBeginInfo rpbi = {};
  rpbi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  rpbi.renderPass = o.pass;
  rpbi.framebuffer = o.framebuffer;
  rpbi.renderArea = scissor;
  rpbi.clearValueCount = 2;
  rpbi.pClearValues = clears;
  vkCmdBeginRenderPass(o.commands, &rpbi, VK_SUBPASS_CONTENTS_INLINE);
  vkCmdBindPipeline(o.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, o.pipeline);
  vkCmdBindDescriptorSets(o.commands, VK_PIPELINE_BIND_POINT_GRAPHICS, o.layout, 0, 1, &set, 0, nullptr);
  if (!f.push_constants.empty())
    vkCmdPushConstants(o.commands, o.layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, uint32_t(f.push_constants.size()),
                       f.push_constants.data());
  if (!input.buffers.empty())
    vkCmdBindVertexBuffers(o.commands, 0, uint32_t(input.buffers.size()), input.buffers.data(), input.offsets.data());
  vkCmdDraw(o.commands, f.point_count, 1, 0, 0);
  vkCmdEndRenderPass(o.commands);
  // A row length and image height of 0 mean that the pixels are tightly packed in the buffer,
  // which is what allows the plain memcpy at the end. The same region serves the depth copy with
  // only its aspect changed, as each copy has its own buffer starting at offset 0.
  VkBufferImageCopy region = {};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, 1, 1};
  vkCmdCopyImageToBuffer(o.commands, colour_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, colour_out->buffer, 1, &region);
  region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
  vkCmdCopyImageToBuffer(o.commands, depth_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, depth_out->buffer, 1, &region);
  // Both copies must be made visible to the host before the mapped buffers are read; the fence in
  // end_and_submit only tells that they have finished.
  VkMemoryBarrier barrier = {};
  barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  vkCmdPipelineBarrier(o.commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &barrier, 0, nullptr, 0,
                       nullptr);
  if (!end_and_submit(o, why)) return false;
  // The outputs are sized only after the GPU has finished, which keeps them empty on every failing
  // path above.
  colours->resize(size_t(4) * width);
  memcpy(colours->data(), colour_out->mapped, 16 * size_t(width));
  depths->resize(width);
  memcpy(depths->data(), depth_out->mapped, 4 * size_t(width));
  return true;
}
