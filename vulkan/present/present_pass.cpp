/*
 * Draws a source image into a fixed-size offscreen target and blits that target one to one onto a
 * swapchain image, all recorded into the caller's command buffer. Opening builds the objects that
 * last for the pass's whole life, while the intermediate copy of the source is opened at the first
 * recording and reopened when the source size changes. Recording runs source to copy, copy through
 * the fragment shader to target, then target to swapchain image. It leaves the tracked layouts of
 * copy and target alone; present_pass_copy_ready sets those separately. Closing may fail partway
 * and can then be called again.
 */
#include "vulkan/present/present_pass.h"

#include <stdlib.h>
#include <string.h>

#include "vulkan/device/vk_dispatch.h"
#include "vulkan/images/fixed_pass.h"
#include "vulkan/present/swapchain_internal.h"
#include "vulkan/shaders/fixed_modules.h"

namespace {

int native(PresentPass* pass, VkResult r, const char* label) {
  return vk_failure_record_native(pass->device, r, label, nullptr);
}

// Creates the objects in dependency order and returns at the first failure without undoing earlier
// steps. Whatever was created stays in the pass, where present_pass_close finds it by its non-null
// handle or open flag.
int open_objects(PresentPass* pass) {
  const VulkanDispatch* vk = vk_dispatch();
  VulkanDevice* d = pass->device;
  VkDevice dev = d->device;
  VkFormatProperties props = {};
  vk->vkGetPhysicalDeviceFormatProperties(d->physical_device, VK_FORMAT_R8G8B8A8_UNORM, &props);
  // The target is rendered to and then used as a blit source, and both abilities are optional
  // format features in Vulkan terms, so they are checked before anything is created.
  const VkFormatFeatureFlags need = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_BLIT_SRC_BIT;
  if ((props.optimalTilingFeatures & need) != need) {
    return vk_failure_record(d, ZARN_VK_UNSUPPORTED, "present snapshot format", "required colour attachment and blit source");
  }
  int rc = image_open(d, &pass->target, pass->width, pass->height, 1, VK_FORMAT_R8G8B8A8_UNORM,
                      VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                      IMAGE_ENCODING_COLOR, 1);
  if (rc) return rc;
  rc = zarn_vk_buffer_open(d, &pass->uniform, PRESENT_UNIFORM_BYTES, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (rc) return rc;
  VkAttachmentDescription attachment = {};
  attachment.format = VK_FORMAT_R8G8B8A8_UNORM;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  // Old contents are neither loaded nor cleared, so the draw in present_pass_record has to write
  // every pixel of the target; a pixel it skipped would be undefined and still reach the swapchain
  // image.
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The render pass itself moves the target to the layout the later blit names as its source,
  // which is why present_pass_record has no barrier for the target. Change one and the other must
  // follow, along with present_pass_copy_ready.
  attachment.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass = {};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &ref;
  VkSubpassDependency deps[2] = {};
  // Nothing from before the pass is kept in the target, so there are no earlier writes to make
  // available, only the layout change to order ahead of colour output.
  deps[0] = {VK_SUBPASS_EXTERNAL, 0, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
             0, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0};
  // Makes the finished colour writes visible to the blit that follows the render pass. Without it
  // the transfer could read the target before the draw has landed.
  deps[1] = {0, VK_SUBPASS_EXTERNAL, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
             VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, 0};
  VkRenderPassCreateInfo rp = {};
  rp.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  rp.attachmentCount = 1;
  rp.pAttachments = &attachment;
  rp.subpassCount = 1;
  rp.pSubpasses = &subpass;
  rp.dependencyCount = 2;
  rp.pDependencies = deps;
  VkResult r = vk->vkCreateRenderPass(dev, &rp, nullptr, &pass->render_pass);
  if (r != VK_SUCCESS) return native(pass, r, "vkCreateRenderPass present");
  VkImageView view = pass->target.view;
  VkFramebufferCreateInfo fb = {};
  fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fb.renderPass = pass->render_pass;
  fb.attachmentCount = 1;
  fb.pAttachments = &view;
  fb.width = pass->width;
  fb.height = pass->height;
  fb.layers = 1;
  r = vk->vkCreateFramebuffer(dev, &fb, nullptr, &pass->framebuffer);
  if (r != VK_SUCCESS) return native(pass, r, "vkCreateFramebuffer present");
  VkDescriptorSetLayoutBinding bindings[2] = {};
  bindings[0] = {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  bindings[1] = {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  VkDescriptorSetLayoutCreateInfo sl = {};
  sl.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  sl.bindingCount = 2;
  sl.pBindings = bindings;
  r = vk->vkCreateDescriptorSetLayout(dev, &sl, nullptr, &pass->set_layout);
  if (r != VK_SUCCESS) return native(pass, r, "vkCreateDescriptorSetLayout present");
  // Room for exactly one set holding one descriptor of each type. The same set is rewritten on
  // each recording instead of a new one being allocated.
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}, {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
  VkDescriptorPoolCreateInfo pool = {};
  pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool.maxSets = 1;
  pool.poolSizeCount = 2;
  pool.pPoolSizes = sizes;
  r = vk->vkCreateDescriptorPool(dev, &pool, nullptr, &pass->pool);
  if (r != VK_SUCCESS) return native(pass, r, "vkCreateDescriptorPool present");
  VkDescriptorSetAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  alloc.descriptorPool = pass->pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &pass->set_layout;
  r = vk->vkAllocateDescriptorSets(dev, &alloc, &pass->set);
  if (r != VK_SUCCESS) return native(pass, r, "vkAllocateDescriptorSets present");
  VkSamplerCreateInfo sampler = {};
  sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sampler.magFilter = VK_FILTER_NEAREST;
  sampler.minFilter = VK_FILTER_NEAREST;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sampler.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  r = vk->vkCreateSampler(dev, &sampler, nullptr, &pass->sampler);
  if (r != VK_SUCCESS) return native(pass, r, "vkCreateSampler present");
  // The range must cover the whole PresentGeometry that present_pass_record pushes at offset 0,
  // and the stage flags must match that call.
  VkPushConstantRange range = {VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(PresentGeometry)};
  VkPipelineLayoutCreateInfo pl = {};
  pl.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &pass->set_layout;
  pl.pushConstantRangeCount = 1;
  pl.pPushConstantRanges = &range;
  r = vk->vkCreatePipelineLayout(dev, &pl, nullptr, &pass->layout);
  if (r != VK_SUCCESS) return native(pass, r, "vkCreatePipelineLayout present");
  rc = fixed_module_create(d, FIXED_MODULE_FULLSCREEN_VERTEX, "vkCreateShaderModule present vertex", &pass->vertex);
  if (rc) return rc;
  rc = fixed_module_create(d, FIXED_MODULE_PRESENT_FRAGMENT, "vkCreateShaderModule present fragment", &pass->fragment);
  if (rc) return rc;
  // Width and height are fixed into the pipeline as well as the target and framebuffer, so a
  // different output size needs a new pass.
  FixedPipelineSpec spec = {pass->vertex, pass->fragment, pass->layout, pass->render_pass, pass->width, pass->height, 1};
  return fixed_pipeline_create(d, &spec, "vkCreateGraphicsPipelines present", &pass->pipeline);
}

// Compares by content, not by pointer, so a caller may reuse one table buffer and change its bytes
// between frames. Before the first successful upload cached_valid is zero and nothing matches.
bool table_cached(const PresentPass* pass, const uint8_t* table) {
  return pass->cached_valid && memcmp(pass->cached_table, table, SWAPCHAIN_TABLE_BYTES) == 0;
}

}  // namespace

// Packs style and scale into one integer for the shader. Style contributes 0, 1 or 5 and scale 2
// adds 2, a bit no style value uses, so the sum never carries: style 2 with scale 2 gives 5 + 2 =
// 7, style 1 with scale 1 gives 1. A style above 2 counts as 0 here, though present_pass_record
// rejects it earlier.
int32_t present_opaque_flags(uint32_t style, uint32_t scale) {
  static const int32_t kStyle[3] = {0, 1, 5};
  return (style <= 2 ? kStyle[style] : 0) + (scale == 2 ? 2 : 0);
}

// The slot must hold null on entry. After a bad argument or a failed allocation it stays null, but
// if creating the Vulkan objects fails it already points at the partly built pass, and the caller
// must still hand it to present_pass_close.
int present_pass_open(PresentPass** slot, VulkanDevice* device, uint32_t width, uint32_t height) {
  if (!slot || *slot || !device || !device->device || !width || !height) return ZARN_VK_BAD_ARGUMENT;
  // Zeroed memory matters: null handles and clear flags are how closing tells which objects exist.
  PresentPass* pass = (PresentPass*)calloc(1, sizeof *pass);
  if (!pass) return ZARN_VK_HOST_MEMORY;
  pass->device = device;
  pass->width = width;
  pass->height = height;
  *slot = pass;
  return open_objects(pass);
}

// Gives null until a recording has opened the copy. The pointer refers to storage inside the pass,
// so it dies with the pass, and a later recording with another source size replaces the image
// behind the same address.
GpuImage* present_pass_copy_image(PresentPass* pass) { return pass && pass->copy_open ? &pass->copy : nullptr; }

// Brings the tracked layouts in line with what the recorded commands leave behind: the target ends
// in the render pass's final layout, the copy in the layout the fragment shader reads. Does
// nothing while no copy is open.
void present_pass_copy_ready(PresentPass* pass) {
  if (!pass || !pass->copy_open) return;
  pass->target.layout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  pass->target.layout_known = 1;
  pass->copy.layout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  pass->copy.layout_known = 1;
}

int present_pass_record(PresentPass* pass, VkCommandBuffer cb, GpuImage* source, VkImage swapchain_image,
                        VkImageLayout old_layout, const PresentRect* rect, uint32_t style, uint32_t table_present,
                        const uint8_t* table, uint32_t scale) {
  // The rectangle must lie wholly inside the pass. Sums are taken in 64 bits so large coordinates
  // cannot wrap: with a pass 800 wide, x 100 and width 700 fit exactly, while x 101 gives 801 and
  // is refused. At scale 2 both source dimensions must be even, so a 641-wide source is refused.
  // The source layout must be known because the first barrier starts from it.
  if (!pass || !cb || !source || source->device != pass->device || !source->image || !source->view ||
      !(source->usage & VK_IMAGE_USAGE_SAMPLED_BIT) || !source->layout_known || !rect || rect->width <= 0 ||
      rect->height <= 0 || rect->x < 0 || rect->y < 0 || (uint64_t)rect->x + (uint64_t)rect->width > pass->width ||
      (uint64_t)rect->y + (uint64_t)rect->height > pass->height || (scale != 1 && scale != 2) || style > 2 ||
      table_present > 1 || (table_present && !table) ||
      (scale == 2 && ((source->width & 1) || (source->height & 1)))) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  // Failure to open the copy is sticky: each later recording that passes the argument checks
  // returns the same code without trying again, until the pass is closed and a new one opened.
  if (pass->copy_error) return (int)pass->copy_error;
  VulkanDevice* d = pass->device;
  const VulkanDispatch* vk = vk_dispatch();
  // The copy matches the source texel for texel, so a new source size means closing it first. If
  // closing fails, copy_open stays set and the next call tries again. A source that is the copy
  // itself is refused before it can be destroyed.
  if (pass->copy_open && (pass->copy.width != source->width || pass->copy.height != source->height)) {
    if (source == &pass->copy) return ZARN_VK_BAD_ARGUMENT;
    int rc = image_close(d, &pass->copy);
    if (rc) return rc;
    pass->copy_open = 0;
  }
  if (!pass->copy_open) {
    int rc = image_open(d, &pass->copy, source->width, source->height, 1, VK_FORMAT_R8G8B8A8_UNORM,
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                        VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 1);
    if (rc) {
      pass->copy_error = (uint32_t)rc;
      return rc;
    }
    pass->copy_open = 1;
  }
  if (!(source->usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) || source == &pass->copy) return ZARN_VK_BAD_ARGUMENT;
  if (table_present && !table_cached(pass, table)) {
    // Cleared before the write so that a failed upload cannot leave the cache claiming a match;
    // the next call with a table then uploads again.
    pass->cached_valid = 0;
    uint32_t words[PRESENT_TABLE_WORDS];
    // Widens each byte to a 32-bit word, so a table byte of 200 becomes the word 200 in the
    // uniform buffer.
    for (uint32_t i = 0; i < PRESENT_TABLE_WORDS; i++) words[i] = table[i];
    int rc = zarn_vk_buffer_write(d, &pass->uniform, 0, words, sizeof words);
    if (rc) return rc;
    memcpy(pass->cached_table, table, SWAPCHAIN_TABLE_BYTES);
    pass->cached_valid = 1;
    pass->table_uploads++;
  }
  // Written on each recording because the copy, and with it the view, may just have been replaced.
  // Vulkan forbids updating a set like this one while a pending command buffer uses it, so earlier
  // work with this pass must have finished.
  VkDescriptorImageInfo image_info = {pass->sampler, pass->copy.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkDescriptorBufferInfo buffer_info = {pass->uniform.buffer, 0, PRESENT_UNIFORM_BYTES};
  VkWriteDescriptorSet writes[2] = {};
  writes[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
  writes[0].dstSet = pass->set;
  writes[0].dstBinding = 0;
  writes[0].descriptorCount = 1;
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  writes[0].pImageInfo = &image_info;
  // Takes over the type, set and count from the first write; the lines below change only what
  // differs.
  writes[1] = writes[0];
  writes[1].dstBinding = 1;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  writes[1].pImageInfo = nullptr;
  writes[1].pBufferInfo = &buffer_info;
  vk->vkUpdateDescriptorSets(d->device, 2, writes, 0, nullptr);
  const bool defined = source->layout != VK_IMAGE_LAYOUT_UNDEFINED;
  const VkImageLayout source_layout = (VkImageLayout)source->layout;
  // A defined source waits for all earlier work and its writes. An undefined one has no contents
  // worth waiting for, so the barrier only changes the layout.
  present_image_barrier(cb, source->image, source_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                        defined ? VK_PIPELINE_STAGE_ALL_COMMANDS_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, defined ? VK_ACCESS_MEMORY_WRITE_BIT : 0,
                        VK_ACCESS_TRANSFER_READ_BIT);
  // Starting from UNDEFINED discards the copy's previous pixels, which is fine because the copy
  // command below overwrites its full extent.
  present_image_barrier(cb, pass->copy.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                        VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                        VK_ACCESS_TRANSFER_WRITE_BIT);
  VkImageCopy copy = {};
  copy.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.dstSubresource = copy.srcSubresource;
  copy.extent = {source->width, source->height, 1};
  vk->vkCmdCopyImage(cb, source->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, pass->copy.image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
  present_image_barrier(cb, pass->copy.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
  // Hands the source back in the layout it arrived in, so its tracked layout stays true. This is
  // skipped when it already was TRANSFER_SRC_OPTIMAL, and when it was undefined, since Vulkan does
  // not allow UNDEFINED as a new layout.
  if (defined && source_layout != VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL) {
    present_image_barrier(cb, source->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, source_layout,
                          VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                          VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT);
  }
  VkRenderPassBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.renderPass = pass->render_pass;
  begin.framebuffer = pass->framebuffer;
  begin.renderArea = {{0, 0}, {pass->width, pass->height}};
  // Image copies are not allowed inside a render pass, so the source copy has to be recorded
  // before this point and the blit after the end.
  vk->vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
  vk->vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pass->pipeline);
  vk->vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pass->layout, 0, 1, &pass->set, 0, nullptr);
  PresentGeometry geometry = {{rect->x, rect->y, rect->width, rect->height},
                              {(int32_t)source->width, (int32_t)source->height},
                              (int32_t)table_present,
                              present_opaque_flags(style, scale)};
  vk->vkCmdPushConstants(cb, pass->layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof geometry, &geometry);
  // Three vertices with no vertex buffer bound; the vertex shader has to produce the positions by
  // itself.
  vk->vkCmdDraw(cb, 3, 1, 0, 0);
  vk->vkCmdEndRenderPass(cb);
  present_image_barrier(cb, swapchain_image, old_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                        VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                        VK_ACCESS_TRANSFER_WRITE_BIT);
  // Source and destination regions are equal, so nothing is scaled and the swapchain image must be
  // at least as large as the pass. A blit, unlike an image copy, also converts between formats, so
  // the swapchain need not be R8G8B8A8.
  VkImageBlit blit = {};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstSubresource = blit.srcSubresource;
  blit.srcOffsets[1] = {(int32_t)pass->width, (int32_t)pass->height, 1};
  blit.dstOffsets[1] = blit.srcOffsets[1];
  vk->vkCmdBlitImage(cb, pass->target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, swapchain_image,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
  // No access is named on the destination side because presentation is synchronised by semaphores,
  // not by this barrier.
  present_image_barrier(cb, swapchain_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
                        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                        VK_ACCESS_TRANSFER_WRITE_BIT, 0);
  return ZARN_VK_OK;
}

// Frees the pass and nulls the slot only once everything has closed. On any error the slot keeps
// the pass, so the caller can call again.
int present_pass_close(PresentPass** slot) {
  if (!slot || !*slot) return ZARN_VK_BAD_ARGUMENT;
  PresentPass* pass = *slot;
  VulkanDevice* d = pass->device;
  // Objects may still be in use while a submission is unretired or a command buffer is not idle,
  // so nothing is touched then. A lost device lifts the command state condition but not the
  // submission one.
  if (d->unretired_submission || (d->command_state != ZARN_VK_COMMAND_IDLE && !d->lost)) return ZARN_VK_WRONG_STATE;
  const VulkanDispatch* vk = vk_dispatch();
  VkDevice dev = d->device;
  if (pass->pipeline) vk->vkDestroyPipeline(dev, pass->pipeline, nullptr);
  if (pass->vertex) vk->vkDestroyShaderModule(dev, pass->vertex, nullptr);
  if (pass->fragment) vk->vkDestroyShaderModule(dev, pass->fragment, nullptr);
  if (pass->layout) vk->vkDestroyPipelineLayout(dev, pass->layout, nullptr);
  if (pass->sampler) vk->vkDestroySampler(dev, pass->sampler, nullptr);
  // Destroying the pool also frees the descriptor set, so the set needs no call of its own.
  if (pass->pool) vk->vkDestroyDescriptorPool(dev, pass->pool, nullptr);
  if (pass->set_layout) vk->vkDestroyDescriptorSetLayout(dev, pass->set_layout, nullptr);
  if (pass->framebuffer) vk->vkDestroyFramebuffer(dev, pass->framebuffer, nullptr);
  if (pass->render_pass) vk->vkDestroyRenderPass(dev, pass->render_pass, nullptr);
  // Handles are nulled before the steps below that can fail. If closing the buffer or an image
  // returns an error, the repeated call skips what is already destroyed instead of destroying it
  // twice.
  pass->pipeline = VK_NULL_HANDLE;
  pass->vertex = pass->fragment = VK_NULL_HANDLE;
  pass->layout = VK_NULL_HANDLE;
  pass->sampler = VK_NULL_HANDLE;
  pass->pool = VK_NULL_HANDLE;
  pass->set_layout = VK_NULL_HANDLE;
  pass->framebuffer = VK_NULL_HANDLE;
  pass->render_pass = VK_NULL_HANDLE;
  if (pass->uniform.open) {
    int rc = zarn_vk_buffer_close(d, &pass->uniform);
    if (rc) return rc;
  }
  if (pass->copy.live) {
    int rc = image_close(d, &pass->copy);
    if (rc) return rc;
  }
  // Closed after the framebuffer is gone, because the framebuffer refers to the target's view.
  if (pass->target.live) {
    int rc = image_close(d, &pass->target);
    if (rc) return rc;
  }
  free(pass);
  *slot = nullptr;
  return ZARN_VK_OK;
}
