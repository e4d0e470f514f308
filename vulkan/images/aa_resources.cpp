/*
 * Filters a rectangle of a colour image on the GPU and writes the result back over the same
 * pixels. aa_apply checks the request, reuses or rebuilds the object in the caller's slot, points
 * the descriptor sets at the source, then records and submits the copies, passes and barriers on
 * the device's one command buffer. aa_complete must follow before the next aa_apply on that slot:
 * it waits, gives the target its layout back and marks the object idle. The flags idle, recording,
 * submitted and attempt carry that state between calls, and aa_close uses them to decide whether
 * work must be retired before anything is destroyed.
 */
#include "vulkan/images/aa_resources.h"

#include <stdlib.h>
#include <string.h>

#include "vulkan/device/vk_dispatch.h"
#include "vulkan/images/fixed_pass.h"
#include "vulkan/shaders/fixed_modules.h"

namespace {

// One usage set covers every role an image here can take: copy destination (input, area, search),
// sampled source, render target (edges, weights, output) and copy source (output).
const uint32_t kUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                        VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
const uint32_t kShaderRead = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
const uint32_t kTransferSrc = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
const uint32_t kTransferDst = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
// Used on the outer side of the target's first and last barriers, where the work before and after
// is not known here, so all memory reads and writes are covered.
const uint32_t kMemory = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

// Any mode other than three-pass counts as one pass; aa_apply has already rejected values outside
// the two modes.
uint32_t pass_count(uint32_t mode) { return mode == AA_MODE_THREE_PASS ? 3 : 1; }

// The object must be the one its own slot points to, so a copied struct, or one whose slot was
// cleared or refilled, is refused.
bool aa_valid(const AaResources* aa) { return aa && aa->slot && *aa->slot == aa && aa->device; }

// The format equals the one target_usable demands, which lets copy_rect copy texels unconverted
// and lets one render pass serve every colour target.
int open_color(VulkanDevice* d, GpuImage* image, uint32_t width, uint32_t height) {
  return image_open(d, image, width, height, 1, VK_FORMAT_R8G8B8A8_UNORM, kUsage, VK_IMAGE_ASPECT_COLOR_BIT,
                    IMAGE_ENCODING_COLOR, 1);
}

// The layout must be known and defined because record starts its first barrier from it and returns
// the target to it at the end. Both transfer usages are required even when the target is sampled
// in place, since the result always comes back by a copy.
bool target_usable(const VulkanDevice* d, const GpuImage* t) {
  return t && t->self == t && t->device == d && t->cookie == d->cookie && t->samples == 1 &&
         t->aspect == VK_IMAGE_ASPECT_COLOR_BIT && t->live && t->image && t->view && t->memory &&
         t->layout_known && t->layout != VK_IMAGE_LAYOUT_UNDEFINED && t->format == VK_FORMAT_R8G8B8A8_UNORM &&
         t->levels == 1 && (t->usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) &&
         (t->usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT);
}

// Compares against the remaining space instead of adding x and width, which could wrap in 32 bits.
// On a target 1920 wide, x = 1900 allows width 20 (20 <= 1920 - 1900) and refuses 21. The test of
// x comes first so that the subtraction cannot go below zero.
bool rect_inside(const GpuImage* t, const AaRect* r) {
  return r->width && r->height && r->x <= t->width && r->width <= t->width - r->x && r->y <= t->height &&
         r->height <= t->height - r->y;
}

// Values of 2^31 and above are refused first because record casts x and y to the signed offsets of
// VkImageCopy. The rest checks that images, framebuffers and a viewport from 0 to the rectangle's
// size fit the device limits.
bool rect_within_limits(const VulkanDevice* d, const AaRect* r) {
  const VkPhysicalDeviceLimits& l = d->properties.limits;
  if ((int32_t)r->x < 0 || (int32_t)r->y < 0 || (int32_t)r->width < 0 || (int32_t)r->height < 0) return false;
  return r->width <= l.maxImageDimension2D && r->height <= l.maxImageDimension2D &&
         r->width <= l.maxFramebufferWidth && r->height <= l.maxFramebufferHeight &&
         r->width <= l.maxViewportDimensions[0] && r->height <= l.maxViewportDimensions[1] &&
         l.viewportBoundsRange[0] <= 0.0f && l.viewportBoundsRange[1] >= (float)r->width &&
         l.viewportBoundsRange[1] >= (float)r->height;
}

// Expands both tables to four-byte texels in one host buffer that record_lookup_upload later
// copies from. The area table gives two channels per texel and the search table one; the unused
// colour channels are 0 and alpha is 255. The search texels start at byte 358,400, after 89,600
// area texels, and the remaining 4,096 bytes hold 1,024 of them.
int build_lookup(AaResources* aa) {
  VulkanDevice* d = aa->device;
  uint8_t* block = (uint8_t*)malloc(AA_LOOKUP_BYTES);
  if (!block) return ZARN_VK_HOST_MEMORY;
  const uint8_t* area = shader_aa_area_table();
  for (uint32_t i = 0; i < AA_AREA_BYTES / 2; ++i) {
    uint8_t* p = block + 4 * i;
    p[0] = area[2 * i];
    p[1] = area[2 * i + 1];
    p[2] = 0;
    p[3] = 255;
  }
  const uint8_t* search = shader_aa_search_table();
  for (uint32_t i = 0; i < AA_SEARCH_BYTES; ++i) {
    uint8_t* p = block + AA_LOOKUP_SEARCH_OFFSET + 4 * i;
    p[0] = search[i];
    p[1] = p[2] = 0;
    p[3] = 255;
  }
  int rc = zarn_vk_buffer_open(d, &aa->lookup, AA_LOOKUP_BYTES, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  // The write has finished with the heap block when it returns, so the block is freed on success
  // and failure alike.
  if (!rc) rc = zarn_vk_buffer_write(d, &aa->lookup, 0, block, AA_LOOKUP_BYTES);
  free(block);
  return rc;
}

// One render pass is shared by all passes, as their targets have the same format and sample count.
// It leaves each target in the shader-read layout, which is what the next pass samples and what
// record names as the old layout when it moves the output on to a transfer source.
int build_render_pass(AaResources* aa) {
  VkAttachmentDescription attachment = {};
  attachment.format = VK_FORMAT_R8G8B8A8_UNORM;
  attachment.samples = VK_SAMPLE_COUNT_1_BIT;
  attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The old contents are thrown away: the attachment is cleared on load, so a target needs no
  // barrier of its own before its pass, whatever the last application left in it.
  attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  attachment.finalLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
  VkAttachmentReference color = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription subpass = {};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = 1;
  subpass.pColorAttachments = &color;
  VkSubpassDependency deps[2] = {};
  // Holds back colour writes until earlier fragment shaders have finished reading, such as those
  // of a previous application that sampled the same edges or weights image.
  deps[0].srcSubpass = VK_SUBPASS_EXTERNAL;
  deps[0].dstSubpass = 0;
  deps[0].srcStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
  deps[0].dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[0].srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
  deps[0].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  // Makes the colour writes visible both to the next pass's sampling and to the final copy out of
  // the output image.
  deps[1].srcSubpass = 0;
  deps[1].dstSubpass = VK_SUBPASS_EXTERNAL;
  deps[1].srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  deps[1].dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
  deps[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  deps[1].dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_TRANSFER_READ_BIT;
  VkRenderPassCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = 1;
  info.pAttachments = &attachment;
  info.subpassCount = 1;
  info.pSubpasses = &subpass;
  info.dependencyCount = 2;
  info.pDependencies = deps;
  VkResult r = vk_dispatch()->vkCreateRenderPass(aa->device->device, &info, nullptr, &aa->render_pass);
  if (r != VK_SUCCESS) {
    // Each failed creation resets its handle to null, because aa_close destroys whatever is not
    // null and Vulkan leaves the handle undefined after most failures.
    aa->render_pass = VK_NULL_HANDLE;
    return vk_failure_record_native(aa->device, r, "aa renderpass", nullptr);
  }
  return ZARN_VK_OK;
}

// Pass i renders into: mode 1 the output; mode 2 the edges, the weights, the output.
GpuImage* pass_target(AaResources* aa, uint32_t pass) {
  if (aa->mode == AA_MODE_ONE_PASS) return &aa->output;
  GpuImage* images[3] = {&aa->edges, &aa->weights, &aa->output};
  return images[pass];
}

// Creates the set layout, pool, sets, sampler and pipeline layout. Every pass uses the same
// three-binding layout, even where a pass needs fewer images, so a single pipeline layout is
// enough.
int build_descriptors(AaResources* aa, uint32_t passes) {
  VulkanDevice* d = aa->device;
  const VulkanDispatch* vk = vk_dispatch();
  VkDescriptorSetLayoutBinding bindings[3] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    bindings[i].binding = i;
    bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    bindings[i].descriptorCount = 1;
    bindings[i].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  }
  VkDescriptorSetLayoutCreateInfo set_info = {};
  set_info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set_info.bindingCount = 3;
  set_info.pBindings = bindings;
  VkResult r = vk->vkCreateDescriptorSetLayout(d->device, &set_info, nullptr, &aa->set_layout);
  if (r != VK_SUCCESS) {
    aa->set_layout = VK_NULL_HANDLE;
    return vk_failure_record_native(d, r, "aa descriptors", nullptr);
  }
  // Three descriptors per set: 9 for three passes, 3 for one. The pool is created without the flag
  // for freeing single sets, so the sets live until aa_close destroys the pool.
  VkDescriptorPoolSize size = {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3 * passes};
  VkDescriptorPoolCreateInfo pool = {};
  pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  pool.maxSets = passes;
  pool.poolSizeCount = 1;
  pool.pPoolSizes = &size;
  r = vk->vkCreateDescriptorPool(d->device, &pool, nullptr, &aa->pool);
  if (r != VK_SUCCESS) {
    aa->pool = VK_NULL_HANDLE;
    return vk_failure_record_native(d, r, "aa descriptor pool", nullptr);
  }
  VkDescriptorSetLayout layouts[AA_MAX_PASSES] = {aa->set_layout, aa->set_layout, aa->set_layout};
  VkDescriptorSetAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  alloc.descriptorPool = aa->pool;
  alloc.descriptorSetCount = passes;
  alloc.pSetLayouts = layouts;
  r = vk->vkAllocateDescriptorSets(d->device, &alloc, aa->sets);
  if (r != VK_SUCCESS) {
    memset(aa->sets, 0, sizeof aa->sets);
    return vk_failure_record_native(d, r, "aa descriptor sets", nullptr);
  }
  VkSamplerCreateInfo sampler = {};
  sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sampler.magFilter = VK_FILTER_LINEAR;
  sampler.minFilter = VK_FILTER_LINEAR;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.minLod = sampler.maxLod = 0.0f;
  r = vk->vkCreateSampler(d->device, &sampler, nullptr, &aa->sampler);
  if (r != VK_SUCCESS) {
    aa->sampler = VK_NULL_HANDLE;
    return vk_failure_record_native(d, r, "aa sampler", nullptr);
  }
  // Sixteen bytes are the four floats of metrics that record pushes; the two sizes must change
  // together.
  VkPushConstantRange push = {VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
  VkPipelineLayoutCreateInfo layout = {};
  layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout.setLayoutCount = 1;
  layout.pSetLayouts = &aa->set_layout;
  layout.pushConstantRangeCount = 1;
  layout.pPushConstantRanges = &push;
  r = vk->vkCreatePipelineLayout(d->device, &layout, nullptr, &aa->layout);
  if (r != VK_SUCCESS) {
    aa->layout = VK_NULL_HANDLE;
    return vk_failure_record_native(d, r, "aa layout", nullptr);
  }
  return ZARN_VK_OK;
}

// Each step runs only while rc is zero, so the first failure ends the build and leaves later
// handles null for aa_close to skip. Images come before framebuffers, which need their views, and
// layouts and shader modules come before pipelines.
int build(AaResources* aa, bool direct) {
  VulkanDevice* d = aa->device;
  const VulkanDispatch* vk = vk_dispatch();
  const uint32_t passes = pass_count(aa->mode);
  const bool three = aa->mode == AA_MODE_THREE_PASS;
  int rc = direct ? ZARN_VK_OK : open_color(d, &aa->input, aa->width, aa->height);
  if (!rc && three) rc = open_color(d, &aa->edges, aa->width, aa->height);
  if (!rc && three) rc = open_color(d, &aa->weights, aa->width, aa->height);
  if (!rc) rc = open_color(d, &aa->output, aa->width, aa->height);
  if (!rc && three) rc = open_color(d, &aa->area, AA_AREA_WIDTH, AA_AREA_HEIGHT);
  if (!rc && three) rc = open_color(d, &aa->search, AA_SEARCH_WIDTH, AA_SEARCH_HEIGHT);
  if (!rc && three) rc = build_lookup(aa);
  if (!rc) rc = build_render_pass(aa);
  for (uint32_t i = 0; !rc && i < passes; ++i) {
    VkFramebufferCreateInfo fb = {};
    fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fb.renderPass = aa->render_pass;
    fb.attachmentCount = 1;
    // The rectangle's size goes into the framebuffers and, below, the pipelines, which is why
    // aa_apply rebuilds on a new size but not on a new position.
    fb.pAttachments = &pass_target(aa, i)->view;
    fb.width = aa->width;
    fb.height = aa->height;
    fb.layers = 1;
    VkResult r = vk->vkCreateFramebuffer(d->device, &fb, nullptr, &aa->framebuffers[i]);
    if (r != VK_SUCCESS) {
      aa->framebuffers[i] = VK_NULL_HANDLE;
      rc = vk_failure_record_native(d, r, "aa framebuffer", nullptr);
    }
  }
  if (!rc) rc = build_descriptors(aa, passes);
  if (!rc) rc = fixed_module_create(d, FIXED_MODULE_FULLSCREEN_VERTEX, "aa vertex", &aa->vertex);
  // Only the first entry depends on the mode; a one-pass build never reaches the other two.
  const uint32_t fragments[3] = {
      three ? (uint32_t)FIXED_MODULE_AA_EDGES_FRAGMENT : (uint32_t)FIXED_MODULE_AA_ONE_PASS_FRAGMENT,
      FIXED_MODULE_AA_WEIGHTS_FRAGMENT, FIXED_MODULE_AA_BLEND_FRAGMENT};
  for (uint32_t i = 0; !rc && i < passes; ++i) {
    rc = fixed_module_create(d, fragments[i], "aa fragment", &aa->fragments[i]);
    const FixedPipelineSpec spec = {aa->vertex, aa->fragments[i], aa->layout, aa->render_pass,
                                    aa->width, aa->height, 1};
    if (!rc) rc = fixed_pipeline_create(d, &spec, "aa pipeline", &aa->pipelines[i]);
  }
  return rc;
}

// Runs for every application, as the sampled image may be a different target each time. The sets
// must not be in use by the GPU, which aa_apply ensures by requiring an idle object and an idle
// command buffer first.
void write_sets(AaResources* aa, GpuImage* input) {
  // Rows are passes and columns are bindings. Pass 0 reads the source in both modes and fills all
  // three bindings with it; the second pass reads edges, area and search; the third reads the
  // source and the weights. In one-pass mode only the first row is used, so the unopened images
  // are not touched.
  GpuImage* table[3][3] = {{input, input, input}, {&aa->edges, &aa->area, &aa->search},
                           {input, &aa->weights, input}};
  const uint32_t passes = pass_count(aa->mode);
  VkDescriptorImageInfo infos[AA_MAX_PASSES][3];
  VkWriteDescriptorSet writes[AA_MAX_PASSES] = {};
  for (uint32_t p = 0; p < passes; ++p) {
    for (uint32_t b = 0; b < 3; ++b) infos[p][b] = {aa->sampler, table[p][b]->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    writes[p].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[p].dstSet = aa->sets[p];
    writes[p].dstBinding = 0;
    // A count of 3 starting at binding 0 runs on into bindings 1 and 2, which Vulkan permits
    // because the bindings have the same type and stage flags.
    writes[p].descriptorCount = 3;
    writes[p].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[p].pImageInfo = infos[p];
  }
  vk_dispatch()->vkUpdateDescriptorSets(aa->device->device, passes, writes, 0, nullptr);
}

// Records the copy of both tables from the host buffer and leaves the images ready for sampling.
// The old layout is given as undefined because each copy overwrites the whole image.
int record_lookup_upload(AaResources* aa) {
  VulkanDevice* d = aa->device;
  VkBufferMemoryBarrier barrier = {};
  barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  barrier.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
  barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.buffer = aa->lookup.buffer;
  barrier.size = VK_WHOLE_SIZE;
  const VulkanDispatch* vk = vk_dispatch();
  vk->vkCmdPipelineBarrier(d->command_buffer, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                           nullptr, 1, &barrier, 0, nullptr);
  GpuImage* images[2] = {&aa->area, &aa->search};
  const uint64_t offsets[2] = {0, AA_LOOKUP_SEARCH_OFFSET};
  for (int i = 0; i < 2; ++i) {
    GpuImage* image = images[i];
    int rc = image_barrier(d, image, VK_IMAGE_LAYOUT_UNDEFINED, kTransferDst, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                           VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
    if (rc) return rc;
    VkBufferImageCopy copy = {};
    copy.bufferOffset = offsets[i];
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {image->width, image->height, 1};
    vk->vkCmdCopyBufferToImage(d->command_buffer, aa->lookup.buffer, image->image, (VkImageLayout)kTransferDst, 1,
                               &copy);
    rc = image_barrier(d, image, kTransferDst, kShaderRead, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
    if (rc) return rc;
  }
  return ZARN_VK_OK;
}

// Copies one rectangle of the object's size. The caller must already have put the source in the
// transfer-source layout and the destination in the transfer-destination layout.
void copy_rect(AaResources* aa, GpuImage* from, int32_t fx, int32_t fy, GpuImage* to, int32_t tx, int32_t ty) {
  VkImageCopy copy = {};
  copy.srcSubresource = copy.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  copy.srcOffset = {fx, fy, 0};
  copy.dstOffset = {tx, ty, 0};
  copy.extent = {aa->width, aa->height, 1};
  vk_dispatch()->vkCmdCopyImage(aa->device->command_buffer, from->image, (VkImageLayout)kTransferSrc, to->image,
                                (VkImageLayout)kTransferDst, 1, &copy);
}

// Records the whole application: bring the source to a sampled layout, upload the tables if
// needed, run the passes, then copy the output over the rectangle. After an error the remaining
// steps are skipped and aa_apply discards the command buffer.
int record(AaResources* aa) {
  VulkanDevice* d = aa->device;
  GpuImage* t = aa->target;
  const VulkanDispatch* vk = vk_dispatch();
  const bool direct = aa->direct != 0;
  // A target sampled in place goes straight to shader reads; otherwise it becomes a copy source
  // for the input image. The same three values are the source side of the later barrier that makes
  // the target writable, so that barrier waits for the right kind of read.
  const uint32_t sampled_layout = direct ? kShaderRead : kTransferSrc;
  const uint32_t sampled_stage = direct ? VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT : VK_PIPELINE_STAGE_TRANSFER_BIT;
  const uint32_t sampled_access = direct ? VK_ACCESS_SHADER_READ_BIT : VK_ACCESS_TRANSFER_READ_BIT;
  int rc = image_barrier(d, t, aa->target_layout, sampled_layout, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, sampled_stage,
                         kMemory, sampled_access);
  if (!rc && !direct) {
    rc = image_barrier(d, &aa->input, VK_IMAGE_LAYOUT_UNDEFINED, kTransferDst, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
    if (!rc) copy_rect(aa, t, (int32_t)aa->x, (int32_t)aa->y, &aa->input, 0, 0);
    if (!rc) {
      rc = image_barrier(d, &aa->input, kTransferDst, kShaderRead, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                         VK_ACCESS_SHADER_READ_BIT);
    }
  }
  if (aa->mode == AA_MODE_THREE_PASS && !aa->lookup_uploaded) {
    // Pending only becomes uploaded in aa_complete, once the GPU has finished. If the commands are
    // discarded instead, the next application records the upload again.
    aa->lookup_pending = 1;
    if (!rc) rc = record_lookup_upload(aa);
  } else if (aa->mode == AA_MODE_ONE_PASS) {
    aa->lookup_pending = 0;
  }
  // Texel size, then size in pixels: a 1280 by 720 rectangle gives 0.00078125, 0.00138889, 1280
  // and 720.
  const float metrics[4] = {1.0f / (float)aa->width, 1.0f / (float)aa->height, (float)aa->width,
                            (float)aa->height};
  for (uint32_t i = 0; !rc && i < pass_count(aa->mode); ++i) {
    VkClearValue clear = {};
    VkRenderPassBeginInfo begin = {};
    begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin.renderPass = aa->render_pass;
    begin.framebuffer = aa->framebuffers[i];
    begin.renderArea = {{0, 0}, {aa->width, aa->height}};
    begin.clearValueCount = 1;
    begin.pClearValues = &clear;
    vk->vkCmdBeginRenderPass(d->command_buffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
    vk->vkCmdBindPipeline(d->command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, aa->pipelines[i]);
    vk->vkCmdBindDescriptorSets(d->command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, aa->layout, 0, 1, &aa->sets[i], 0,
                                nullptr);
    vk->vkCmdPushConstants(d->command_buffer, aa->layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof metrics, metrics);
    // No vertex buffer is bound; the vertex shader has to produce the three corners from the
    // vertex index.
    vk->vkCmdDraw(d->command_buffer, 3, 1, 0, 0);
    vk->vkCmdEndRenderPass(d->command_buffer);
  }
  if (!rc) {
    rc = image_barrier(d, &aa->output, kShaderRead, kTransferSrc, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                       VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                       VK_ACCESS_TRANSFER_READ_BIT);
  }
  if (!rc) {
    rc = image_barrier(d, t, sampled_layout, kTransferDst, sampled_stage, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       sampled_access, VK_ACCESS_TRANSFER_WRITE_BIT);
  }
  if (!rc) copy_rect(aa, &aa->output, 0, 0, t, (int32_t)aa->x, (int32_t)aa->y);
  if (!rc) {
    // Returns the target to the layout it arrived in, so aa_complete can set that layout as
    // current once the wait succeeds.
    rc = image_barrier(d, t, kTransferDst, aa->target_layout, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, kMemory);
  }
  return rc;
}

}  // namespace

int aa_apply(VulkanDevice* device, AaResources** slot, GpuImage* target, uint32_t mode, const AaRect* rect) {
  if (!device || device->self != device || !device->device || !device->physical_device || !slot ||
      !target_usable(device, target) || !rect || !rect_inside(target, rect) ||
      (mode != AA_MODE_ONE_PASS && mode != AA_MODE_THREE_PASS)) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (device->lost) return ZARN_VK_LOST;
  // The device has a single command buffer, so nothing else may be recording or still in flight.
  if (device->closing || device->command_state != ZARN_VK_COMMAND_IDLE || device->unretired_submission) {
    return ZARN_VK_WRONG_STATE;
  }
  if (!rect_within_limits(device, rect)) return ZARN_VK_BOUND;
  // Sampling in place needs sampled usage and a rectangle covering the whole target, because the
  // passes read their source from its origin. On a 1920 by 1080 target, a 1920 by 1000 rectangle
  // goes through the input image instead.
  const bool direct = (target->usage & VK_IMAGE_USAGE_SAMPLED_BIT) && rect->x == 0 && rect->y == 0 &&
                      rect->width == target->width && rect->height == target->height;
  AaResources* aa = *slot;
  if (aa) {
    // An application that was not completed, or whose submission failed partway, must be settled
    // before the slot can be used again.
    if (!aa_valid(aa) || aa->device != device || !aa->idle || aa->submitted || aa->recording || aa->attempt) {
      return ZARN_VK_WRONG_STATE;
    }
    if (aa->direct != (uint32_t)direct || aa->mode != mode || aa->width != rect->width ||
        aa->height != rect->height) {
      rc = aa_close(slot);
      if (rc) return rc;
      aa = nullptr;
    }
  }
  if (!aa) {
    uint32_t modes = 0;
    rc = vk_aa_modes(device, &modes);
    if (rc) return rc;
    // The mode number is the bit index: mode 1 tests value 2 and mode 2 tests value 4.
    if (!(modes & (1u << mode))) return ZARN_VK_UNSUPPORTED;
    // The device counts this object before it is allocated, so a failed allocation has to give the
    // count back.
    rc = zarn_vk_child_open(device);
    if (rc) return rc;
    aa = (AaResources*)calloc(1, sizeof *aa);
    if (!aa) {
      zarn_vk_child_close(device);
      return ZARN_VK_HOST_MEMORY;
    }
    // The slot is filled before build runs, so a partly built object stays reachable and aa_close
    // can destroy what was created.
    aa->slot = slot;
    aa->device = device;
    aa->child_counted = 1;
    aa->mode = mode;
    aa->direct = direct ? 1u : 0u;
    aa->width = rect->width;
    aa->height = rect->height;
    aa->idle = 1;
    *slot = aa;
    rc = build(aa, direct);
    if (rc) return rc;
  }
  write_sets(aa, direct ? target : &aa->input);
  aa->target = target;
  aa->target_layout = target->layout;
  aa->x = rect->x;
  aa->y = rect->y;
  rc = vk_command_begin(device);
  if (rc) {
    aa->target = nullptr;
    return rc;
  }
  aa->idle = 0;
  aa->recording = 1;
  rc = record(aa);
  if (rc) {
    // Nothing was submitted: the command goes, the target keeps its layout.
    vk_command_discard(device);
    aa->recording = 0;
    aa->lookup_pending = 0;
    aa->target = nullptr;
    aa->idle = 1;
    return rc;
  }
  // A changed submission ID shows that a submission was made even if the call returned an error.
  // The ID is then kept in attempt, so that aa_close knows there is work to retire.
  const uint64_t before = device->submission_id;
  rc = vk_command_submit(device, 0, nullptr, nullptr, 0, nullptr);
  if (device->submission_id != before) {
    aa->attempt = device->submission_id;
    // While the work is in flight the target's layout is treated as unknown; aa_complete sets it
    // again from target_layout. The target must stay open until then, as the object holds only a
    // pointer to it.
    if (device->unretired_submission) image_layout_forget(target);
  }
  // Stays set when the commands were recorded but not handed over, which sends aa_close down its
  // retiring path.
  aa->recording = device->command_state == ZARN_VK_COMMAND_RECORDING ||
                  device->command_state == ZARN_VK_COMMAND_EXECUTABLE;
  if (!rc) aa->submitted = 1;
  return rc;
}

// An idle object returns success at once, so a repeated call does nothing. Otherwise the
// submission must still be the device's latest, since the wait below is on the device and not on a
// particular submission.
int aa_complete(AaResources* aa, uint64_t timeout_ns) {
  if (!aa_valid(aa)) return ZARN_VK_BAD_ARGUMENT;
  VulkanDevice* d = aa->device;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  if (aa->idle) return ZARN_VK_OK;
  if (!aa->submitted || !aa->target || !aa->attempt || aa->attempt != d->submission_id) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  rc = vk_command_wait(d, timeout_ns);
  // A timeout or an error leaves every flag as it was, so the same call can be made again.
  if (rc) return rc;
  image_layout_set(aa->target, aa->target_layout);
  aa->target = nullptr;
  if (aa->lookup_pending) {
    aa->lookup_pending = 0;
    aa->lookup_uploaded = 1;
  }
  aa->submitted = 0;
  aa->idle = 1;
  aa->attempt = 0;
  return ZARN_VK_OK;
}

int aa_close(AaResources** slot) {
  if (!slot || !aa_valid(*slot)) return ZARN_VK_BAD_ARGUMENT;
  AaResources* aa = *slot;
  VulkanDevice* d = aa->device;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  // Unretired work that is not this object's own blocks the close.
  if (d->unretired_submission && aa->attempt != d->submission_id) return ZARN_VK_WRONG_STATE;
  // With nothing outstanding the command buffer must be idle, except on a lost device, where
  // cleanup goes ahead regardless.
  if (!aa->submitted && !aa->recording && !aa->attempt) {
    if (!d->lost && d->command_state != ZARN_VK_COMMAND_IDLE) return ZARN_VK_WRONG_STATE;
  } else {
    rc = vk_retire_for_cleanup(d);
    if (rc) return rc;
    aa->submitted = aa->recording = 0;
    aa->attempt = 0;
  }
  const VulkanDispatch* vk = vk_dispatch();
  VkDevice dev = d->device;
  // Goes over all three entries in either mode; those never created are null from calloc.
  for (uint32_t i = 0; i < AA_MAX_PASSES; ++i) {
    if (aa->pipelines[i]) vk->vkDestroyPipeline(dev, aa->pipelines[i], nullptr);
    if (aa->fragments[i]) vk->vkDestroyShaderModule(dev, aa->fragments[i], nullptr);
    if (aa->framebuffers[i]) vk->vkDestroyFramebuffer(dev, aa->framebuffers[i], nullptr);
  }
  if (aa->vertex) vk->vkDestroyShaderModule(dev, aa->vertex, nullptr);
  if (aa->layout) vk->vkDestroyPipelineLayout(dev, aa->layout, nullptr);
  if (aa->sampler) vk->vkDestroySampler(dev, aa->sampler, nullptr);
  if (aa->pool) vk->vkDestroyDescriptorPool(dev, aa->pool, nullptr);
  if (aa->set_layout) vk->vkDestroyDescriptorSetLayout(dev, aa->set_layout, nullptr);
  if (aa->render_pass) vk->vkDestroyRenderPass(dev, aa->render_pass, nullptr);
  // The handles are cleared because the buffer or image closes below can still fail and return
  // with the object in its slot; a second aa_close then does not destroy them twice.
  memset(aa->pipelines, 0, sizeof aa->pipelines);
  memset(aa->fragments, 0, sizeof aa->fragments);
  memset(aa->framebuffers, 0, sizeof aa->framebuffers);
  aa->vertex = VK_NULL_HANDLE;
  aa->layout = VK_NULL_HANDLE;
  aa->sampler = VK_NULL_HANDLE;
  aa->pool = VK_NULL_HANDLE;
  aa->set_layout = VK_NULL_HANDLE;
  aa->render_pass = VK_NULL_HANDLE;
  if (aa->lookup.open) {
    rc = zarn_vk_buffer_close(d, &aa->lookup);
    if (rc) return rc;
  }
  GpuImage* images[6] = {&aa->input, &aa->edges, &aa->weights, &aa->output, &aa->area, &aa->search};
  for (GpuImage* image : images) {
    // An image the mode did not need was never opened and still has a null self.
    if (!image->self) continue;
    rc = image_close(d, image);
    if (rc) return rc;
  }
  // From here the object is freed and the slot cleared even if giving back the device's count
  // reports an error, which is still returned.
  rc = aa->child_counted ? zarn_vk_child_close(d) : ZARN_VK_OK;
  free(aa);
  *slot = nullptr;
  return rc;
}
