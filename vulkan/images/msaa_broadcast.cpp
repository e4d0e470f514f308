/*
 * Draws one full-screen triangle that reads a single-sample companion as a texture and writes the
 * multisample image it belongs to. Open checks the image and device, then creates the Vulkan
 * objects in dependency order; they stay bound to that one image. The caller begins and submits
 * the command itself: record adds the barriers and the draw, submitted marks both layouts unknown
 * while the GPU may be changing them, and complete publishes the final layout. The recorded flag
 * links these three, so the last two do nothing unless a recording succeeded.
 */
#include "vulkan/images/msaa_broadcast.h"

#include <stdlib.h>

#include "vulkan/device/vk_dispatch.h"
#include "vulkan/images/fixed_pass.h"
#include "vulkan/shaders/fixed_modules.h"

namespace {

// The slot must still point back at the object. That holds from the moment open stores it until
// close clears the slot, so a copied struct is rejected.
bool broadcast_valid(const MsaaBroadcast* b) {
  return b && b->slot && *b->slot == b && b->device && b->image;
}

// Runs last in build because the spec takes both shader modules, the pipeline layout and the
// render pass. The image's size and sample count go into the pipeline, so it fits no other size.
int build_pipeline(MsaaBroadcast* b) {
  const FixedPipelineSpec spec = {b->vertex, b->fragment, b->layout, b->render_pass,
                                  b->image->width, b->image->height, b->image->samples};
  return fixed_pipeline_create(b->device, &spec, "msaa broadcast pipeline", &b->pipeline);
}

// Each step uses handles made by earlier ones and returns at the first failure. Nothing is undone
// here: handles already made stay in the object, and msaa_broadcast_close destroys whichever are
// not null.
int build(MsaaBroadcast* b) {
  VulkanDevice* d = b->device;
  const VulkanDispatch* vk = vk_dispatch();
  GpuImage* image = b->image;
  VkAttachmentDescription attachment = {};
  attachment.format = (VkFormat)image->format;
  attachment.samples = (VkSampleCountFlagBits)image->samples;
  // The old samples need not be loaded, since the triangle covers the whole render area and
  // overwrites them.
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // Initial and final layouts are equal, so the pass itself makes no transition. The barriers in
  // msaa_broadcast_record must bring the image into this layout before the pass and take it out
  // afterwards.
  attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  VkAttachmentReference color = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass = {};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &color;
  VkRenderPassCreateInfo pass = {};
  pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  pass.attachmentCount = 1;
  pass.pAttachments = &attachment;
  pass.subpassCount = 1;
  pass.pSubpasses = &subpass;
  VkResult r = vk->vkCreateRenderPass(d->device, &pass, nullptr, &b->render_pass);
  if (r != VK_SUCCESS) {
    // A failed create call leaves no usable handle, and close destroys whatever is not null, so
    // the field is reset. The later steps do the same.
    b->render_pass = VK_NULL_HANDLE;
    return vk_failure_record_native(d, r, "msaa broadcast pass", nullptr);
  }
  VkFramebufferCreateInfo fb = {};
  fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fb.renderPass = b->render_pass;
  fb.attachmentCount = 1;
  // The framebuffer refers to this exact view, so the image must keep its view for as long as the
  // broadcast exists.
  fb.pAttachments = &image->view;
  fb.width = image->width;
  fb.height = image->height;
  fb.layers = 1;
  r = vk->vkCreateFramebuffer(d->device, &fb, nullptr, &b->framebuffer);
  if (r != VK_SUCCESS) {
    b->framebuffer = VK_NULL_HANDLE;
    return vk_failure_record_native(d, r, "msaa broadcast framebuffer", nullptr);
  }
  VkDescriptorSetLayoutBinding binding = {};
  binding.binding = 0;
  binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  binding.descriptorCount = 1;
  binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo set_info = {};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set_info.bindingCount = 1;
  set_info.pBindings = &binding;
  r = vk->vkCreateDescriptorSetLayout(d->device, &set_info, nullptr, &b->set_layout);
  if (r != VK_SUCCESS) {
    b->set_layout = VK_NULL_HANDLE;
    return vk_failure_record_native(d, r, "msaa broadcast descriptor layout", nullptr);
  }
  VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
  VkDescriptorPoolCreateInfo pool = {};
  pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // One set is enough because the source never changes. The pool lacks the flag for freeing single
  // sets, so the set goes away with the pool in close.
  pool.maxSets = 1;
  pool.poolSizeCount = 1;
  pool.pPoolSizes = &size;
  r = vk->vkCreateDescriptorPool(d->device, &pool, nullptr, &b->pool);
  if (r != VK_SUCCESS) {
    b->pool = VK_NULL_HANDLE;
    return vk_failure_record_native(d, r, "msaa broadcast descriptor pool", nullptr);
  }
  VkDescriptorSetAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  alloc.descriptorPool = b->pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &b->set_layout;
  r = vk->vkAllocateDescriptorSets(d->device, &alloc, &b->set);
  if (r != VK_SUCCESS) {
    b->set = VK_NULL_HANDLE;
    return vk_failure_record_native(d, r, "msaa broadcast descriptor", nullptr);
  }
  VkSamplerCreateInfo sampler = {};
  sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  // Nearest filtering without mip blending returns a single companion texel unmixed; open has
  // already required the companion to match the image's size.
  sampler.magFilter = VK_FILTER_NEAREST;
  sampler.minFilter = VK_FILTER_NEAREST;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  r = vk->vkCreateSampler(d->device, &sampler, nullptr, &b->sampler);
  if (r != VK_SUCCESS) {
    b->sampler = VK_NULL_HANDLE;
    return vk_failure_record_native(d, r, "msaa broadcast sampler", nullptr);
  }
  // The layout named here must be the one the companion is in when the draw runs; the first
  // barrier in msaa_broadcast_record puts it there.
  VkDescriptorImageInfo source = {b->sampler, image->companion->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet write = {};
  write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  write.dstSet = b->set;
  write.descriptorCount = 1;
  write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  write.pImageInfo = &source;
  vk->vkUpdateDescriptorSets(d->device, 1, &write, 0, nullptr);
  VkPipelineLayoutCreateInfo layout = {};
  layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout.setLayoutCount = 1;
  layout.pSetLayouts = &b->set_layout;
  r = vk->vkCreatePipelineLayout(d->device, &layout, nullptr, &b->layout);
  if (r != VK_SUCCESS) {
    b->layout = VK_NULL_HANDLE;
    return vk_failure_record_native(d, r, "msaa broadcast layout", nullptr);
  }
  // From here rc carries the first failure and skips the remaining steps.
  int rc = fixed_module_create(d, FIXED_MODULE_FULLSCREEN_VERTEX, "msaa broadcast vertex", &b->vertex);
  if (!rc) rc = fixed_module_create(d, FIXED_MODULE_MSAA_BROADCAST_FRAGMENT, "msaa broadcast fragment", &b->fragment);
  if (!rc) rc = build_pipeline(b);
  return rc;
}

}  // namespace

int msaa_broadcast_open(VulkanDevice* device, MsaaBroadcast** slot, GpuImage* image) {
  int rc = vk_device_gate(device);
  if (rc) return rc;
  // The slot must be empty, and the image must be an RGBA8 image of this device with 2 or 4
  // samples whose own view and companion view already exist.
  if (!slot || *slot || !image || image->self != image || image->device != device || !image->companion ||
      !image->companion->view || !image->view || image->format != VK_FORMAT_R8G8B8A8_UNORM ||
      (image->samples != 2 && image->samples != 4)) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  if (device->command_state != ZARN_VK_COMMAND_IDLE || device->unretired_submission || device->closing) {
    return ZARN_VK_WRONG_STATE;
  }
  // The pass covers the image from 0,0 to its full size, so that size must fit the framebuffer,
  // viewport and viewport-bounds limits. An image 4096 wide needs a bounds range that starts at 0
  // or below and reaches at least 4096. The companion must be sampleable and the image usable as a
  // colour attachment.
  const VkPhysicalDeviceLimits& limits = device->properties.limits;
  const GpuImage* c = image->companion;
  if (!image->width || !image->height || image->width > limits.maxFramebufferWidth ||
      image->height > limits.maxFramebufferHeight || image->width > limits.maxViewportDimensions[0] ||
      image->height > limits.maxViewportDimensions[1] || limits.viewportBoundsRange[0] > 0.0f ||
      limits.viewportBoundsRange[1] < (float)image->width || limits.viewportBoundsRange[1] < (float)image->height ||
      c->samples != 1 || c->width != image->width || c->height != image->height ||
      !(c->usage & VK_IMAGE_USAGE_SAMPLED_BIT) || !(image->usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)) {
    return ZARN_VK_BOUND;
  }
  if (device->lost) return ZARN_VK_LOST;
  // The child is counted before the allocation, so a failed calloc has to give the count back.
  rc = zarn_vk_child_open(device);
  if (rc) return rc;
  // Zeroed memory makes every handle null, which lets close run after build has stopped at any
  // step.
  MsaaBroadcast* b = (MsaaBroadcast*)calloc(1, sizeof *b);
  if (!b) {
    zarn_vk_child_close(device);
    return ZARN_VK_HOST_MEMORY;
  }
  b->slot = slot;
  b->device = device;
  b->image = image;
  b->child_counted = 1;
  *slot = b;
  // The slot is already filled here, so after an error the caller still has to close it before
  // opening again.
  return build(b);
}

int msaa_broadcast_record(MsaaBroadcast* b, uint32_t companion_layout) {
  // A missing pipeline means build failed. A set recorded flag means an earlier recording has not
  // been completed yet, and a second one is refused until then.
  if (!broadcast_valid(b) || !b->pipeline || b->recorded) return ZARN_VK_BAD_ARGUMENT;
  VulkanDevice* d = b->device;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  if (d->command_state != ZARN_VK_COMMAND_RECORDING) return ZARN_VK_BAD_ARGUMENT;
  GpuImage* image = b->image;
  // The widest access mask, used where the neighbouring commands are not known here.
  const uint32_t memory = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  // The companion's layout comes from the caller instead of its tracked layout, because commands
  // recorded earlier into the same command may have changed it without the tracking knowing.
  rc = image_barrier(d, image->companion, companion_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                     VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, memory,
                     VK_ACCESS_SHADER_READ_BIT);
  if (rc) return rc;
  // With an unknown layout the transition starts from UNDEFINED, which lets the driver discard the
  // contents. That loses nothing, as the draw rewrites the whole image, and there is then no
  // earlier access to wait for.
  const bool known = image->layout_known && image->layout != VK_IMAGE_LAYOUT_UNDEFINED;
  rc = image_barrier(d, image, known ? image->layout : (uint32_t)VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                     known ? VK_PIPELINE_STAGE_ALL_COMMANDS_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                     VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, known ? memory : 0,
                     VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  if (rc) return rc;
  const VulkanDispatch* vk = vk_dispatch();
  VkRenderPassBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.renderPass = b->render_pass;
  begin.framebuffer = b->framebuffer;
  begin.renderArea = {{0, 0}, {image->width, image->height}};
  vk->vkCmdBeginRenderPass(d->command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
  vk->vkCmdBindPipeline(d->command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, b->pipeline);
  vk->vkCmdBindDescriptorSets(d->command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, b->layout, 0, 1, &b->set, 0, nullptr);
  // No vertex buffer is bound, so the vertex module must produce the three positions itself.
  vk->vkCmdDraw(d->command_buffer, 3, 1, 0, 0);
  vk->vkCmdEndRenderPass(d->command_buffer);
  // Makes the attachment writes visible to whatever follows and leaves the image in the layout
  // that msaa_broadcast_complete later publishes.
  rc = image_barrier(d, image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                     VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                     VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, memory);
  if (rc) return rc;
  // Set only after the last barrier succeeds, so a recording that stopped halfway is not taken for
  // a finished one.
  b->recorded = 1;
  return ZARN_VK_OK;
}

void msaa_broadcast_submitted(MsaaBroadcast* b) {
  if (!broadcast_valid(b) || !b->recorded || vk_device_gate(b->device)) return;
  // If the wait then times out, the layouts stay unknown until the caller completes the broadcast.
  image_layout_forget(b->image);
  image_layout_forget(b->image->companion);
}

void msaa_broadcast_complete(MsaaBroadcast* b) {
  if (!broadcast_valid(b) || !b->recorded || vk_device_gate(b->device)) return;
  image_layout_set(b->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  image_layout_set(b->image->companion, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  // Allows the same object to be recorded into a later command.
  b->recorded = 0;
}

int msaa_broadcast_close(MsaaBroadcast** slot) {
  if (!slot || !*slot || (*slot)->slot != slot) return ZARN_VK_BAD_ARGUMENT;
  MsaaBroadcast* b = *slot;
  VulkanDevice* d = b->device;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  // The GPU may still use these objects while a submission is outstanding. On a lost device the
  // command state can no longer return to idle in the normal way, so it is not required there.
  if (d->unretired_submission || (!d->lost && d->command_state != ZARN_VK_COMMAND_IDLE)) {
    return ZARN_VK_WRONG_STATE;
  }
  const VulkanDispatch* vk = vk_dispatch();
  VkDevice dev = d->device;
  // Objects go before the ones they were made from. The descriptor set has no call of its own
  // because destroying the pool frees it.
  if (b->pipeline) vk->vkDestroyPipeline(dev, b->pipeline, nullptr);
  if (b->fragment) vk->vkDestroyShaderModule(dev, b->fragment, nullptr);
  if (b->vertex) vk->vkDestroyShaderModule(dev, b->vertex, nullptr);
  if (b->layout) vk->vkDestroyPipelineLayout(dev, b->layout, nullptr);
  if (b->pool) vk->vkDestroyDescriptorPool(dev, b->pool, nullptr);
  if (b->sampler) vk->vkDestroySampler(dev, b->sampler, nullptr);
  if (b->set_layout) vk->vkDestroyDescriptorSetLayout(dev, b->set_layout, nullptr);
  if (b->framebuffer) vk->vkDestroyFramebuffer(dev, b->framebuffer, nullptr);
  if (b->render_pass) vk->vkDestroyRenderPass(dev, b->render_pass, nullptr);
  // The object is freed and the slot cleared even if this returns an error, so the result is a
  // report and close cannot be repeated.
  rc = b->child_counted ? zarn_vk_child_close(d) : ZARN_VK_OK;
  free(b);
  *slot = nullptr;
  return rc;
}
