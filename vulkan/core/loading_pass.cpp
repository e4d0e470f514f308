/*
 * Draws one blended, textured four-vertex strip over an existing colour and depth image with
 * Vulkan, keeping the GPU objects of that single draw in a LoadingPass. loading_pass_open ties a
 * new pass to the device and the caller's slot; loading_pass_draw checks its inputs, builds
 * buffers, render pass, pipeline and texture, then records, submits and waits. If a wait ends
 * before the upload or the draw has finished, the pass state keeps the place and
 * loading_pass_resume goes on from there. Failed steps leave their finished objects in the pass,
 * and loading_pass_close destroys them and may be repeated after an error.
 */
#include "vulkan/core/loading_pass.h"

#include <fenv.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "host/float/x87_env.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/images/frame_capture.h"
#include "vulkan/images/fixed_pass.h"
#include "vulkan/shaders/fixed_modules.h"

namespace {

// Indexed by the draw's selector. The kState values are compared word for word in
// loading_pass_draw, and a differing word refuses the draw.
const uint32_t kStateA[2] = {0x2C00000u, 0x2C00003u};
const uint32_t kStateB = 0x100A14u;
const uint32_t kStateC = 0x80000000u;
const uint32_t kStateE = 0xFFFFFFFFu;
// Four vertices of 48 bytes, the stride that pipeline_create declares.
const uint32_t kVertexBytes = 192;
// 44 floats: two 4x4 matrices (128 bytes), two viewport vectors (32) and four single values (16).
const uint32_t kUniformBytes = 176;
// The usage bits a target must have at least; attachment_ok accepts images with more.
const uint32_t kColorUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
const uint32_t kDepthUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
const uint32_t kColorLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
const uint32_t kDepthLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;

// The pass's own refusals replace whatever the record held: they describe this draw.
int loading_fail(VulkanDevice* device, int code, const char* label, const char* message) {
  memset(&device->failure, 0, sizeof device->failure);
  return vk_failure_record(device, code, label, message);
}

// With work false, as loading_pass_close asks, the lost, closing and uncertain states are not
// refused, so that cleanup can still run. The self pointer refuses a device structure that was
// copied to another address.
int gate(VulkanDevice* device, bool work) {
  if (!device || device->self != device || !device->cookie || !device->device) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (!work) return ZARN_VK_OK;
  if (device->lost) return ZARN_VK_LOST;
  if (device->closing || device->command_state == ZARN_VK_COMMAND_UNCERTAIN) return ZARN_VK_NATIVE;
  return ZARN_VK_OK;
}

// The pass must still be the one its slot points to, and must come from this device under its
// present cookie. Comparing both ways refuses a pass that has been moved out of its slot.
bool linked(const VulkanDevice* device, const LoadingPass* pass) {
  return pass && pass->slot && *pass->slot == pass && pass->device == device && pass->cookie == device->cookie;
}

// Demands tightly packed four-byte pixels. For side 32 that is a stride of 128 and 4096 bytes; for
// side 128 it is 512 and 65536.
bool entry_exact(const LoadingMaterialEntry& e, uint32_t index, uint32_t side) {
  return e.handles[0] && e.handles[1] && e.handles[2] && e.pixels && e.index == index && e.width == side &&
         e.height == side && e.stride == side * 4 && e.bytes == (uint64_t)side * side * 4;
}

// Adds the products strictly from left to right, since float addition gives other results in
// another order. The output is written only on success.
bool finite_dot(const float* a, const float* b, float* out) {
  float s = a[0] * b[0];
  if (!isfinite(s)) return false;
  const float p1 = a[1] * b[1];
  if (!isfinite(p1)) return false;
  // This sum needs no check of its own: an infinity here stays non-finite through the next
  // addition and is caught in the loop.
  s = s + p1;
  for (int i = 2; i < 4; i++) {
    const float p = a[i] * b[i];
    if (!isfinite(p)) return false;
    s = s + p;
    if (!isfinite(s)) return false;
  }
  if (!isfinite(s)) return false;
  *out = s;
  return true;
}

// A last row of 0, 0, 0, 1 carries w = 1 through the matrix unchanged. The comparison also accepts
// -0.0 for the zeros.
bool last_row_exact(const float* m) { return m[12] == 0.0f && m[13] == 0.0f && m[14] == 0.0f && m[15] == 1.0f; }

// Runs the four vertices through the transform on the CPU and refuses the draw if a step overflows
// or gives NaN. Finite inputs alone are not enough: two factors of 1e30 are finite, but their
// product does not fit a float.
bool inputs_are_finite(const LoadingDrawState& d) {
  for (const LoadingVertex& v : d.vertices) {
    const float f[7] = {v.x, v.y, v.z, v.offset_x, v.offset_y, v.u, v.v};
    for (float x : f) {
      if (!isfinite(x)) return false;
    }
  }
  for (int i = 0; i < 16; i++) {
    if (!isfinite(d.matrix1[i]) || !isfinite(d.matrix2[i])) return false;
  }
  for (int i = 0; i < 4; i++) {
    if (!isfinite(d.viewport_scale[i]) || !isfinite(d.viewport_offset[i])) return false;
  }
  if (!last_row_exact(d.matrix1) || !last_row_exact(d.matrix2)) return false;
  for (const LoadingVertex& v : d.vertices) {
    const float r11[4] = {v.x, v.y, v.z, 1.0f};
    float p[4], q[4];
    for (int row = 0; row < 4; row++) {
      // Matrices are stored row by row, so row r begins at element 4 * r and is multiplied with
      // the vertex as a column.
      if (!finite_dot(r11, &d.matrix1[row * 4], &p[row])) return false;
    }
    // The offset goes in between the two matrices, so matrix2 also transforms it. It moves x and y
    // and leaves z and w as they are.
    p[0] = p[0] + v.offset_x;
    p[1] = p[1] + v.offset_y;
    if (!isfinite(p[0]) || !isfinite(p[1])) return false;
    for (int row = 0; row < 4; row++) {
      if (!finite_dot(p, &d.matrix2[row * 4], &q[row])) return false;
    }
    // With w exactly 1 no perspective divide is needed, and the viewport scale and offset can be
    // applied to q directly.
    if (q[3] != 1.0f) return false;
    const float sx = q[0] * d.viewport_scale[0] + d.viewport_offset[0];
    const float sy = q[1] * d.viewport_scale[1] + d.viewport_offset[1];
    const float sz = q[2] * d.viewport_scale[2] + d.viewport_offset[2];
    // Maps a 640 by 480 screen and a depth up to 16777215 to clip range: sx = 0 gives -1, 320
    // gives 0 and 640 gives 1. The doubling can overflow even when sx itself is finite, hence the
    // separate checks.
    if (!isfinite(sx) || !isfinite(sy) || !isfinite(sz) || !isfinite(sx * 2.0f / 640.0f - 1.0f) ||
        !isfinite(sy * 2.0f / 480.0f - 1.0f) || !isfinite(sz / 16777215.0f)) {
      return false;
    }
  }
  return true;
}

// Besides identity, format and usage, the image needs a known layout. The draw loads the old
// pixels, and a transition from the undefined layout would allow Vulkan to throw them away.
bool attachment_ok(const VulkanDevice* device, const GpuImage* image, uint32_t format, uint32_t usage) {
  return image && image->self == image && image->device == device && image->cookie == device->cookie &&
         image->image && image->memory && image->view && image->format == format && image->levels == 1 &&
         (image->usage & usage) == usage && image->layout_known && image->layout != VK_IMAGE_LAYOUT_UNDEFINED;
}

void result_out(const LoadingPass* pass, TargetRequestResult* out) {
  if (out) *out = pass->result;
}

int native(VulkanDevice* d, VkResult r, const char* label) { return vk_failure_record_native(d, r, label, nullptr); }

// Loads and stores the contents, so the strip blends over what is already there. Initial and final
// layout are equal, which leaves the transition into that layout to the barriers in record_submit.
VkAttachmentDescription attachment(uint32_t format, uint32_t samples, uint32_t layout, bool stencil) {
  VkAttachmentDescription a = {};
  a.format = (VkFormat)format;
  a.samples = (VkSampleCountFlagBits)samples;
  a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.stencilLoadOp = stencil ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = stencil ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a.initialLayout = (VkImageLayout)layout;
  a.finalLayout = (VkImageLayout)layout;
  return a;
}

// Orders attachment work outside the render pass before the work of subpass 0. Reads are in the
// masks as well as writes, because loading, blending and depth tests read the attachments.
VkSubpassDependency dependency() {
  VkSubpassDependency d = {};
  d.srcSubpass = VK_SUBPASS_EXTERNAL;
  d.dstSubpass = 0;
  d.srcStageMask = d.dstStageMask = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                    VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
  d.srcAccessMask = d.dstAccessMask =
      VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  return d;
}

// Carries the description into the newer structure field by field, since the second render pass
// call does not take the older one.
VkAttachmentDescription2 attachment2(const VkAttachmentDescription& a) {
  VkAttachmentDescription2 b = {};
  b.sType = VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2;
  b.format = a.format;
  b.samples = a.samples;
  b.loadOp = a.loadOp;
  b.storeOp = a.storeOp;
  b.stencilLoadOp = a.stencilLoadOp;
  b.stencilStoreOp = a.stencilStoreOp;
  b.initialLayout = a.initialLayout;
  b.finalLayout = a.finalLayout;
  return b;
}

// Builds the render pass and the framebuffer for it. With one sample there are two attachments;
// with more there are four, the last two being the single-sample companions that receive the
// resolved result. The images belong to the caller, and the pass just uses their views.
int render_pass_create(LoadingPass* p) {
  VulkanDevice* d = p->device;
  const VulkanDispatch* vk = vk_dispatch();
  const uint32_t samples = p->inputs.color->samples;
  const VkAttachmentDescription color = attachment(VK_FORMAT_R8G8B8A8_UNORM, samples, kColorLayout, false);
  const VkAttachmentDescription depth = attachment(VK_FORMAT_D32_SFLOAT_S8_UINT, samples, kDepthLayout, true);
  const VkSubpassDependency dep = dependency();
  // Resolving depth and stencil can't be expressed in the first version of the render pass
  // structures, so the multisampled case takes the other branch.
  if (samples == 1) {
    const VkAttachmentDescription attachments[2] = {color, depth};
    VkAttachmentReference color_ref = {0, (VkImageLayout)kColorLayout};
    VkAttachmentReference depth_ref = {1, (VkImageLayout)kDepthLayout};
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &color_ref;
    subpass.pDepthStencilAttachment = &depth_ref;
    VkRenderPassCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = 2;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dep;
    VkResult r = vk->vkCreateRenderPass(d->device, &info, nullptr, &p->render_pass);
    if (r != VK_SUCCESS) {
      // Vulkan does not promise a usable output handle after a failure. Setting it to null matters
      // because loading_pass_close destroys each handle that is not null; the later creation steps
      // do the same.
      p->render_pass = VK_NULL_HANDLE;
      return native(d, r, "vkCreateRenderPass(loading LOAD)");
    }
  } else {
    // The order is colour, depth, resolved colour, resolved depth. The references below and the
    // framebuffer views must keep it, because Vulkan matches them by index.
    VkAttachmentDescription2 attachments[4] = {attachment2(color), attachment2(depth), attachment2(color),
                                               attachment2(depth)};
    // The resolve overwrites these two images across the whole render area, so their old contents
    // need not be loaded.
    for (int i = 2; i < 4; i++) {
      attachments[i].samples = VK_SAMPLE_COUNT_1_BIT;
      attachments[i].loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      attachments[i].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    }
    attachments[2].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    VkAttachmentReference2 refs[4] = {};
    const uint32_t layouts[4] = {kColorLayout, kDepthLayout, kColorLayout, kDepthLayout};
    for (uint32_t i = 0; i < 4; i++) {
      refs[i].sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2;
      refs[i].attachment = i;
      refs[i].layout = (VkImageLayout)layouts[i];
      // Odd indices are the depth and stencil images, even ones the colour images.
      refs[i].aspectMask = i % 2 ? VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    }
    VkSubpassDescriptionDepthStencilResolve resolve = {};
    resolve.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE;
    // Takes sample 0 for both aspects, so a pixel's resolved depth and stencil come from the same
    // sample and nothing is averaged.
    resolve.depthResolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    resolve.stencilResolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
    resolve.pDepthStencilResolveAttachment = &refs[3];
    VkSubpassDescription2 subpass = {};
    subpass.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2;
    // The depth resolve is not a member of the subpass structure; it takes part only through this
    // chain.
    subpass.pNext = &resolve;
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &refs[0];
    subpass.pResolveAttachments = &refs[2];
    subpass.pDepthStencilAttachment = &refs[1];
    VkSubpassDependency2 dep2 = {};
    dep2.sType = VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2;
    dep2.srcSubpass = dep.srcSubpass;
    dep2.dstSubpass = dep.dstSubpass;
    dep2.srcStageMask = dep.srcStageMask;
    dep2.dstStageMask = dep.dstStageMask;
    dep2.srcAccessMask = dep.srcAccessMask;
    dep2.dstAccessMask = dep.dstAccessMask;
    VkRenderPassCreateInfo2 info = {};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2;
    info.attachmentCount = 4;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dep2;
    // An optional entry point kept on the device. loading_pass_draw has checked that it is present
    // before a multisampled draw gets here.
    VkResult r = d->create_render_pass2(d->device, &info, nullptr, &p->render_pass);
    if (r != VK_SUCCESS) {
      p->render_pass = VK_NULL_HANDLE;
      return native(d, r, "vkCreateRenderPass2(loading LOAD)");
    }
  }
  VkImageView views[4] = {p->inputs.color->view, p->inputs.depth->view, VK_NULL_HANDLE, VK_NULL_HANDLE};
  if (samples > 1) {
    views[2] = p->inputs.color->companion->view;
    views[3] = p->inputs.depth->companion->view;
  }
  VkFramebufferCreateInfo fb = {};
  fb.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
  fb.renderPass = p->render_pass;
  // Must equal the render pass's attachment count, so the two null views are left out for a single
  // sample.
  fb.attachmentCount = samples > 1 ? 4 : 2;
  fb.pAttachments = views;
  fb.width = p->inputs.width;
  fb.height = p->inputs.height;
  fb.layers = 1;
  VkResult r = vk->vkCreateFramebuffer(d->device, &fb, nullptr, &p->framebuffer);
  if (r != VK_SUCCESS) {
    p->framebuffer = VK_NULL_HANDLE;
    return native(d, r, "vkCreateFramebuffer(loading borrowed)");
  }
  return ZARN_VK_OK;
}

// Makes the set layout, the pipeline layout built on it and the descriptor pool. It has to run
// before pipeline_create, which reads pipeline_layout, and before descriptors_write, which
// allocates from the pool.
int layouts_create(LoadingPass* p) {
  VulkanDevice* d = p->device;
  const VulkanDispatch* vk = vk_dispatch();
  // Binding 0 feeds the vertex stage and binding 1 the fragment stage. The pool sizes below and
  // the writes in descriptors_write must follow the same numbers and types.
  VkDescriptorSetLayoutBinding bindings[2] = {};
  bindings[0].binding = 0;
  bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  bindings[0].descriptorCount = 1;
  bindings[0].stageFlags = VK_SHADER_STAGE_VERTEX_BIT;
  bindings[1].binding = 1;
  bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  bindings[1].descriptorCount = 1;
  bindings[1].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
  VkDescriptorSetLayoutCreateInfo set = {};
  set.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  set.bindingCount = 2;
  set.pBindings = bindings;
  VkResult r = vk->vkCreateDescriptorSetLayout(d->device, &set, nullptr, &p->set_layout);
  if (r != VK_SUCCESS) {
    p->set_layout = VK_NULL_HANDLE;
    return native(d, r, "vkCreateDescriptorSetLayout(loading)");
  }
  VkPipelineLayoutCreateInfo layout = {};
  layout.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  layout.setLayoutCount = 1;
  layout.pSetLayouts = &p->set_layout;
  r = vk->vkCreatePipelineLayout(d->device, &layout, nullptr, &p->pipeline_layout);
  if (r != VK_SUCCESS) {
    p->pipeline_layout = VK_NULL_HANDLE;
    return native(d, r, "vkCreatePipelineLayout(loading)");
  }
  const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1},
                                         {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}};
  VkDescriptorPoolCreateInfo pool = {};
  pool.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
  // Holds just the one set that descriptors_write allocates.
  pool.maxSets = 1;
  pool.poolSizeCount = 2;
  pool.pPoolSizes = sizes;
  r = vk->vkCreateDescriptorPool(d->device, &pool, nullptr, &p->pool);
  if (r != VK_SUCCESS) {
    p->pool = VK_NULL_HANDLE;
    return native(d, r, "vkCreateDescriptorPool(loading)");
  }
  return ZARN_VK_OK;
}

// Needs the render pass and the pipeline layout already made. Shader modules created before a
// failure stay in the pass until it is closed.
int pipeline_create(LoadingPass* p) {
  VulkanDevice* d = p->device;
  int rc = fixed_module_create(d, FIXED_MODULE_LOADING_VERTEX, "vkCreateShaderModule(draw vertex)", &p->vertex_module);
  if (!rc) rc = fixed_module_create(d, FIXED_MODULE_LOADING_FRAGMENT, "vkCreateShaderModule(draw fragment)", &p->fragment_module);
  if (rc) return rc;
  VkPipelineShaderStageCreateInfo stages[2];
  fixed_pass_stages(p->vertex_module, p->fragment_module, stages);
  // The stride is 48 bytes although the attributes end at byte 32; loading_pass_draw leaves the
  // other 16 bytes of each vertex zero.
  VkVertexInputBindingDescription binding = {0, 48, VK_VERTEX_INPUT_RATE_VERTEX};
  // Three floats at byte 0, four normalized bytes at 12, two floats at 16 and two at 24. These
  // offsets must agree with the 32 bytes copied from each LoadingVertex.
  const VkVertexInputAttributeDescription attributes[4] = {{0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
                                                           {1, 0, VK_FORMAT_R8G8B8A8_UNORM, 12},
                                                           {2, 0, VK_FORMAT_R32G32_SFLOAT, 16},
                                                           {3, 0, VK_FORMAT_R32G32_SFLOAT, 24}};
  VkPipelineVertexInputStateCreateInfo input = {};
  input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  input.vertexAttributeDescriptionCount = 4;
  input.pVertexAttributeDescriptions = attributes;
  VkPipelineInputAssemblyStateCreateInfo assembly = {};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  // Four vertices make two triangles sharing an edge: 0, 1, 2 and 1, 2, 3.
  assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  VkPipelineViewportStateCreateInfo view = {};
  view.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Only the counts are given here, because the rectangles themselves are dynamic state.
  view.viewportCount = 1;
  view.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster = {};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // Both windings are drawn, so a matrix that mirrors the strip does not make it vanish.
  raster.cullMode = VK_CULL_MODE_NONE;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multisample = {};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  // Has to equal the sample count of the attachments in the render pass.
  multisample.rasterizationSamples = (VkSampleCountFlagBits)p->inputs.color->samples;
  VkPipelineDepthStencilStateCreateInfo depth = {};
  depth.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  // Vulkan writes depth only while the depth test is enabled. The test is therefore on with a
  // comparison that passes for each fragment, and the strip replaces the stored depth wherever it
  // covers.
  depth.depthTestEnable = VK_TRUE;
  depth.depthWriteEnable = VK_TRUE;
  depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
  depth.minDepthBounds = 0.0f;
  depth.maxDepthBounds = 1.0f;
  VkPipelineColorBlendAttachmentState blend_attachment = {};
  blend_attachment.blendEnable = VK_TRUE;
  // Ordinary alpha blending: a source of 1.0 with alpha 0.25 over 0.5 gives 0.25 + 0.375 = 0.625.
  blend_attachment.srcColorBlendFactor = blend_attachment.srcAlphaBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
  blend_attachment.dstColorBlendFactor = blend_attachment.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
  blend_attachment.colorBlendOp = blend_attachment.alphaBlendOp = VK_BLEND_OP_ADD;
  // Alpha is left out of the mask, so the target keeps its alpha and the alpha blend result is not
  // stored.
  blend_attachment.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
  VkPipelineColorBlendStateCreateInfo blend = {};
  blend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  blend.attachmentCount = 1;
  blend.pAttachments = &blend_attachment;
  // Neither has a value in the pipeline, so record_submit must set both before the draw.
  const VkDynamicState dynamic_states[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic = {};
  dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic.dynamicStateCount = 2;
  dynamic.pDynamicStates = dynamic_states;
  VkGraphicsPipelineCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &view;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multisample;
  info.pDepthStencilState = &depth;
  info.pColorBlendState = &blend;
  info.pDynamicState = &dynamic;
  info.layout = p->pipeline_layout;
  info.renderPass = p->render_pass;
  VkResult r = vk_dispatch()->vkCreateGraphicsPipelines(d->device, VK_NULL_HANDLE, 1, &info, nullptr, &p->pipeline);
  if (r != VK_SUCCESS) {
    p->pipeline = VK_NULL_HANDLE;
    return native(d, r, "vkCreateGraphicsPipelines(draw)");
  }
  return ZARN_VK_OK;
}

// Closes the upload, then makes the sampler and fills the descriptor set. Both callers come here
// only after the texture upload has succeeded, one straight from the draw and one after a resumed
// wait.
int descriptors_write(LoadingPass* p) {
  VulkanDevice* d = p->device;
  const VulkanDispatch* vk = vk_dispatch();
  int rc = transfer_close(d, &p->upload);
  if (rc) return rc;
  VkSamplerCreateInfo sampler = {};
  sampler.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  sampler.magFilter = VK_FILTER_LINEAR;
  sampler.minFilter = VK_FILTER_LINEAR;
  sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // Selector 1, the 128-pixel material, clamps at its edges; selector 0, the 32-pixel one,
  // repeats.
  const VkSamplerAddressMode uv = p->draw.selector == 1 ? VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE
                                                         : VK_SAMPLER_ADDRESS_MODE_REPEAT;
  sampler.addressModeU = uv;
  sampler.addressModeV = uv;
  sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  sampler.maxAnisotropy = 1.0f;
  VkResult r = vk->vkCreateSampler(d->device, &sampler, nullptr, &p->sampler);
  if (r != VK_SUCCESS) {
    p->sampler = VK_NULL_HANDLE;
    return native(d, r, "vkCreateSampler(loading linear)");
  }
  VkDescriptorSetAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
  alloc.descriptorPool = p->pool;
  alloc.descriptorSetCount = 1;
  alloc.pSetLayouts = &p->set_layout;
  // The set has no destroy call of its own in loading_pass_close; destroying the pool frees it.
  r = vk->vkAllocateDescriptorSets(d->device, &alloc, &p->set);
  if (r != VK_SUCCESS) {
    p->set = VK_NULL_HANDLE;
    return native(d, r, "vkAllocateDescriptorSets(loading)");
  }
  VkDescriptorBufferInfo uniforms = {p->uniform_buffer.buffer, 0, kUniformBytes};
  // Names the layout the texture must be in when the shader samples it, which is the one
  // loading_pass_resume records after a late upload.
  VkDescriptorImageInfo image = {p->sampler, p->material_image.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  VkWriteDescriptorSet writes[2] = {};
  for (int i = 0; i < 2; i++) {
    writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[i].dstSet = p->set;
    writes[i].dstBinding = (uint32_t)i;
    writes[i].descriptorCount = 1;
  }
  writes[0].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
  writes[0].pBufferInfo = &uniforms;
  writes[1].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
  writes[1].pImageInfo = &image;
  vk->vkUpdateDescriptorSets(d->device, 2, writes, 0, nullptr);
  return ZARN_VK_OK;
}

// Drops the recorded layouts of the targets while it is open whether the GPU has run the commands.
// Until they are set again, attachment_ok refuses these images for another draw.
void images_forget(LoadingPass* p) {
  GpuImage* const images[2] = {p->inputs.color, p->inputs.depth};
  for (GpuImage* image : images) {
    image_layout_forget(image);
    image_layout_forget(image->companion);
  }
}

// Waits for the draw and, on success, records the new layouts and marks the pass complete. It
// serves both the first attempt and a later resume.
int pass_complete(LoadingPass* p, TargetRequestResult* out) {
  VulkanDevice* d = p->device;
  if (d->lost) return ZARN_VK_LOST;
  // The wait takes no submission of its own to wait for, so the device's latest one must be this
  // pass's. Otherwise its result would say nothing about this draw.
  if (!p->submitted || p->attempt != d->submission_id || p->submission_id != d->submission_id) {
    return ZARN_VK_NATIVE;
  }
  const int rc = vk_command_wait(d, ZARN_VK_WAIT_MAX_NS);
  // Copied before the test, so the caller sees the fence result for a failed wait too. After such
  // a failure the state stays LOADING_SUBMITTED, and resume can wait again.
  p->result.native_result = d->last_fence_result;
  p->result.native_flag = d->fence_result_valid;
  if (rc) {
    result_out(p, out);
    return rc;
  }
  // Set only now, because the images are sure to be in these layouts once the fence has signalled.
  image_layout_set(p->inputs.color, kColorLayout);
  image_layout_set(p->inputs.color->companion, kColorLayout);
  image_layout_set(p->inputs.depth, kDepthLayout);
  image_layout_set(p->inputs.depth->companion, kDepthLayout);
  p->state = LOADING_COMPLETE;
  // Nothing is left to throw away, so loading_pass_close will skip the discard.
  p->command_begun = 0;
  p->result.flags |= TARGET_REQUEST_COMPLETED;
  result_out(p, out);
  return ZARN_VK_OK;
}

// Records the barriers and the draw into the device's command buffer, submits it and hands over to
// pass_complete. On an early failure the recording stays begun, and loading_pass_close discards
// it.
int record_submit(LoadingPass* p, TargetRequestResult* out) {
  VulkanDevice* d = p->device;
  const VulkanDispatch* vk = vk_dispatch();
  // Set before the begin call, so a begin that fails partway is also discarded on close.
  p->command_begun = 1;
  int rc = vk_command_begin(d);
  const uint32_t memory = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  const uint32_t color_rw = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  const uint32_t depth_rw = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  const uint32_t tests = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  GpuImage* color = p->inputs.color;
  GpuImage* depth = p->inputs.depth;
  if (!rc) {
    // What used the image before is not known here, so the barrier waits for all commands and all
    // memory access. The target side includes reads, because the render pass loads the old pixels
    // and blends with them.
    rc = image_barrier(d, color, color->layout, kColorLayout, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                       VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, memory, color_rw);
  }
  if (!rc) {
    rc = image_barrier(d, depth, depth->layout, kDepthLayout, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, tests, memory,
                       depth_rw);
  }
  if (!rc && color->samples > 1) {
    // The old contents are not loaded and the resolve only writes here, so write access is enough.
    rc = image_barrier(d, color->companion, color->companion->layout, kColorLayout,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, memory,
                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    if (!rc) {
      rc = image_barrier(d, depth->companion, depth->companion->layout, kDepthLayout,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, tests, memory,
                         VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
    }
  }
  if (rc) {
    result_out(p, out);
    return rc;
  }
  // Makes the bytes written by the CPU visible to the GPU stages that read them: buffer 0 as
  // vertex attributes, buffer 1 as uniforms in the vertex shader.
  VkBufferMemoryBarrier buffers[2] = {};
  for (int i = 0; i < 2; i++) {
    buffers[i].sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
    buffers[i].srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
    // No queue ownership changes hands.
    buffers[i].srcQueueFamilyIndex = buffers[i].dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    buffers[i].size = VK_WHOLE_SIZE;
  }
  buffers[0].dstAccessMask = VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT;
  buffers[0].buffer = p->vertex_buffer.buffer;
  buffers[1].dstAccessMask = VK_ACCESS_UNIFORM_READ_BIT;
  buffers[1].buffer = p->uniform_buffer.buffer;
  VkCommandBuffer cb = d->command_buffer;
  // Recorded ahead of the render pass, because buffer barriers are not allowed inside one.
  vk->vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_HOST_BIT,
                           VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, 0, 0, nullptr, 2,
                           buffers, 0, nullptr);
  VkRenderPassBeginInfo begin = {};
  begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  begin.renderPass = p->render_pass;
  begin.framebuffer = p->framebuffer;
  // Covers the whole target. No clear values are given, since no attachment is cleared on load.
  begin.renderArea = {{0, 0}, {p->inputs.width, p->inputs.height}};
  vk->vkCmdBeginRenderPass(cb, &begin, VK_SUBPASS_CONTENTS_INLINE);
  vk->vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
  // Spans the whole target with depth 0 to 1, matching the full-size scissor.
  VkViewport viewport = {0, 0, (float)p->inputs.width, (float)p->inputs.height, 0, 1};
  VkRect2D scissor = {{0, 0}, {p->inputs.width, p->inputs.height}};
  vk->vkCmdSetViewport(cb, 0, 1, &viewport);
  vk->vkCmdSetScissor(cb, 0, 1, &scissor);
  const VkDeviceSize offset = 0;
  vk->vkCmdBindVertexBuffers(cb, 0, 1, &p->vertex_buffer.buffer, &offset);
  vk->vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline_layout, 0, 1, &p->set, 0, nullptr);
  vk->vkCmdDraw(cb, 4, 1, 0, 0);
  vk->vkCmdEndRenderPass(cb);
  p->result.flags |= TARGET_REQUEST_RECORDED;
  // A submit may fail and still have used up a number. Comparing before and after keeps that
  // number in attempt, and loading_pass_close uses it to tell whether an uncertain command is this
  // pass's own.
  const uint64_t before = d->submission_id;
  rc = vk_command_submit(d, 0, nullptr, nullptr, 0, nullptr);
  if (d->submission_id != before) p->attempt = d->submission_id;
  p->result.attempt = p->attempt;
  if (rc) {
    // The GPU may or may not have run the barriers, so the recorded layouts can no longer be
    // relied on.
    if (d->command_state == ZARN_VK_COMMAND_UNCERTAIN) images_forget(p);
    result_out(p, out);
    return rc;
  }
  p->submitted = 1;
  p->submission_id = d->submission_id;
  // Changed before the wait, so a wait that times out leaves the pass in a state that
  // loading_pass_resume accepts.
  p->state = LOADING_SUBMITTED;
  p->result.submission_id = p->submission_id;
  p->result.flags |= TARGET_REQUEST_SUBMITTED;
  // The layouts stay unknown until pass_complete sees the fence and records them anew.
  images_forget(p);
  return pass_complete(p, out);
}

}  // namespace

// Gives the ratio of a 4:3 picture to the target's shape. 1920 by 1080 gives 4320 / 5760 = 0.75,
// and 480 by 640 gives about 1.78. A zero side gives 1.
float loading_aspect_factor(uint32_t width, uint32_t height) {
  // Multiplied out in 64 bits, this finds exact 4:3 sizes without rounding or wrapping: 640 * 3
  // and 480 * 4 are both 1920.
  if (!width || !height || (uint64_t)width * 3 == (uint64_t)height * 4) return 1.0f;
  return (float)(((double)height * 4.0) / ((double)width * 3.0));
}

// Creates the pass and links it to the slot; no buffer, image or pipeline is made until the draw.
// The slot must be empty and the device's command buffer idle.
int loading_pass_open(VulkanDevice* device, LoadingPass** slot, const LoadingMaterial* material) {
  int rc = gate(device, true);
  if (rc) return rc;
  if (!slot || !material || *slot || device->command_state != ZARN_VK_COMMAND_IDLE) return ZARN_VK_BAD_ARGUMENT;
  if (!entry_exact(material->entries[0], 0, 32) || !entry_exact(material->entries[1], 1, 128)) {
    return loading_fail(device, ZARN_VK_UNSUPPORTED, "loading material",
                        "exact retained32/128 one-level RGBA materials required");
  }
  VkFormatProperties props = {};
  vk_dispatch()->vkGetPhysicalDeviceFormatProperties(device->physical_device, VK_FORMAT_R8G8B8A8_UNORM, &props);
  // The sampler made in descriptors_write filters linearly, which Vulkan allows only for formats
  // that report this feature.
  if (!(props.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT)) {
    return loading_fail(device, ZARN_VK_UNSUPPORTED, "loading material", "actualRGBA linear filtering required");
  }
  LoadingPass* p = (LoadingPass*)calloc(1, sizeof *p);
  if (!p) {
    return loading_fail(device, ZARN_VK_HOST_MEMORY, "loading owner allocation", "calloc refused; no native GPU call");
  }
  // These three fields are what linked() compares in the later calls.
  p->slot = slot;
  p->device = device;
  p->cookie = device->cookie;
  p->material = *material;
  *slot = p;
  rc = zarn_vk_child_open(device);
  // The pass is already in the slot, so after a failure here the caller still has to close it.
  // child_counted stays 0, and closing then takes nothing off the device's count.
  if (rc) return rc;
  p->child_counted = 1;
  return ZARN_VK_OK;
}

// Checks the inputs, builds the objects and submits the strip. A pass draws once: the state must
// be LOADING_NEW and does not return to it.
int loading_pass_draw(VulkanDevice* device, LoadingPass* p, const LoadingDrawInputs* inputs,
                      const LoadingDrawState* draw, TargetRequestResult* out) {
  int rc = gate(device, true);
  if (rc) return rc;
  if (!linked(device, p) || !inputs || !draw || !out || p->state != LOADING_NEW ||
      device->command_state != ZARN_VK_COMMAND_IDLE) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  const uint32_t s = draw->selector;
  const uint32_t variant = s == 0 ? 1 : 3;
  // The selector test comes first because s indexes the two material entries right after it. The
  // CPU check of the transform is done in round-to-nearest, so both rounding controls must be set
  // to it; 0x6000 masks the rounding bits of MXCSR, and zero there means nearest.
  if (s > 1 || draw->material_id > 0xFFFF || draw->material_id != p->material.entries[s].material_id ||
      draw->variant[0] != variant || draw->variant[1] != variant || !inputs_are_finite(*draw) ||
      fegetround() != FE_TONEAREST || (x87_read_mxcsr() & 0x6000u)) {
    return loading_fail(device, ZARN_VK_UNSUPPORTED, "loading draw inputs",
                        "exactmaterial/sampler/finitehomogeneousW1/RNE profile required");
  }
  // Word 3 carries the material identifier in its low half: 0x0012 must appear as 0xFFFF0012. The
  // 16-bit limit tested above keeps it out of the high half.
  if (draw->state[0] != kStateA[s] || draw->state[1] != kStateB || draw->state[2] != kStateC ||
      draw->state[3] != (0xFFFF0000u | draw->material_id) || draw->state[4] != kStateE) {
    return loading_fail(device, ZARN_VK_UNSUPPORTED, "loading draw state", "exact selected20B state required");
  }
  const VkPhysicalDeviceLimits& limits = device->properties.limits;
  const uint32_t w = inputs->width, h = inputs->height;
  GpuImage* color = inputs->color;
  GpuImage* depth = inputs->depth;
  // The area limit is stricter than the side limits: 8192 by 4096 is exactly 33554432 and passes,
  // while 8192 by 8192 does not. The product is taken in 64 bits.
  if (w < 1 || w > 8192 || h < 1 || h > 8192 || (uint64_t)w * h > 33554432 || w > limits.maxFramebufferWidth ||
      h > limits.maxFramebufferHeight || w > limits.maxViewportDimensions[0] || h > limits.maxViewportDimensions[1] ||
      limits.viewportBoundsRange[0] > 0.0f || limits.viewportBoundsRange[1] < (float)w ||
      limits.viewportBoundsRange[1] < (float)h || !inputs->resource_generation || !inputs->color_generation ||
      !inputs->depth_generation || !attachment_ok(device, color, VK_FORMAT_R8G8B8A8_UNORM, kColorUsage) ||
      !attachment_ok(device, depth, VK_FORMAT_D32_SFLOAT_S8_UINT, kDepthUsage) || color->width != w ||
      color->height != h || depth->width != w || depth->height != h) {
    return loading_fail(device, ZARN_VK_UNSUPPORTED, "loading target",
                        "initialized current bounded physical37/130 attachments required");
  }
  // The colour and depth attachments share one subpass and one pipeline, which has a single sample
  // count.
  if (color->samples != depth->samples) {
    return loading_fail(device, ZARN_VK_UNSUPPORTED, "loading target", "attachment sample counts differ");
  }
  if (color->samples > 1) {
    uint32_t mask = 0;
    // In the mask the bit number is the sample count itself, so 4 samples test bit 4. The
    // companions' sizes are read last, after attachment_ok has refused null ones.
    const bool usable =
        vk_msaa_sample_mask(device, &mask) == 0 && (mask & (1u << color->samples)) && device->create_render_pass2 &&
        attachment_ok(device, color->companion, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) &&
        attachment_ok(device, depth->companion, VK_FORMAT_D32_SFLOAT_S8_UINT,
                      VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) &&
        color->companion->samples == 1 && depth->companion->samples == 1 && color->companion->width == w &&
        color->companion->height == h && depth->companion->width == w && depth->companion->height == h;
    if (!usable) {
      return loading_fail(device, ZARN_VK_UNSUPPORTED, "loading target", "multisample resolve attachments unavailable");
    }
  }
  rc = image_snapshot_settle(device, color);
  if (!rc) rc = image_snapshot_settle(device, depth);
  // Up to here the pass is unchanged, so after a refusal it is still LOADING_NEW and may be drawn
  // again.
  if (rc) return rc;
  image_capture_detach(color);
  image_capture_detach(depth);

  p->inputs = *inputs;
  p->draw = *draw;
  // From here on a failure can no longer be answered by another draw call. The pass is either
  // resumed, if it was waiting, or closed.
  p->state = LOADING_RECORDING;
  const uint32_t detail[8] = {draw->material_id, 6, 4, 37, 130, 24, limits.subPixelPrecisionBits,
                              limits.subTexelPrecisionBits};
  memcpy(p->result.detail, detail, sizeof detail);

  // Each step below runs only while rc is still 0. What has been made stays in the pass, so the
  // first error is returned without any cleanup here.
  rc = zarn_vk_buffer_open(device, &p->vertex_buffer, kVertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  if (!rc) {
    rc = zarn_vk_buffer_open(device, &p->uniform_buffer, kUniformBytes, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                             VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
  }
  uint8_t vertices[kVertexBytes] = {};
  // Copies the 32 bytes that the attributes use to the start of each 48-byte place; vertex 2
  // begins at byte 96.
  for (int i = 0; i < 4; i++) memcpy(vertices + 48 * i, &draw->vertices[i], 32);
  // Floats 0 to 15 hold matrix1, 16 to 31 matrix2, 32 to 35 the scale, 36 to 39 the offset and 40
  // to 43 the single values. Moving one means changing the shader's block as well.
  float uniforms[44];
  memcpy(uniforms, draw->matrix1, 64);
  memcpy(uniforms + 16, draw->matrix2, 64);
  memcpy(uniforms + 32, draw->viewport_scale, 16);
  memcpy(uniforms + 36, draw->viewport_offset, 16);
  // The same three divisors that inputs_are_finite used in its check; the two places have to
  // agree.
  uniforms[40] = 640.0f;
  uniforms[41] = 480.0f;
  uniforms[42] = 16777215.0f;
  uniforms[43] = loading_aspect_factor(w, h);
  if (!rc) rc = zarn_vk_buffer_write(device, &p->vertex_buffer, 0, vertices, sizeof vertices);
  if (!rc) rc = zarn_vk_buffer_write(device, &p->uniform_buffer, 0, uniforms, sizeof uniforms);
  // The order matters: the pipeline needs the render pass and the pipeline layout.
  if (!rc) rc = render_pass_create(p);
  if (!rc) rc = layouts_create(p);
  if (!rc) rc = pipeline_create(p);
  const LoadingMaterialEntry& m = p->material.entries[s];
  if (!rc) {
    rc = image_open(device, &p->material_image, m.width, m.height, 1, VK_FORMAT_R8G8B8A8_UNORM,
                    VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                    IMAGE_ENCODING_COLOR, 1);
  }
  if (!rc) {
    const RgbaLevel level = {m.pixels, m.width, m.height, m.bytes, m.stride};
    rc = upload_rgba_all(device, &p->upload, &p->material_image, 1, &level);
    // The copy was submitted but has not finished. The error still goes to the caller, while this
    // state lets loading_pass_resume wait for the copy and then record the draw.
    if (rc == ZARN_VK_TIMEOUT && p->upload.submitted) p->state = LOADING_UPLOAD_PENDING;
  }
  if (!rc) rc = descriptors_write(p);
  if (rc) {
    result_out(p, out);
    return rc;
  }
  return record_submit(p, out);
}

// Goes on after a wait that ran out. A submitted draw is just waited for again; a pending upload
// is waited for, and then the draw is recorded for the first time.
int loading_pass_resume(VulkanDevice* device, LoadingPass* p, TargetRequestResult* out) {
  int rc = gate(device, true);
  if (rc) return rc;
  if (!linked(device, p)) return ZARN_VK_BAD_ARGUMENT;
  if (p->state == LOADING_SUBMITTED) return pass_complete(p, out);
  // Covers a pass that is new, complete or stopped in the middle of recording: there is nothing to
  // wait for.
  if (p->state != LOADING_UPLOAD_PENDING) return ZARN_VK_NOT_READY;
  // The wait below answers for the device's latest submission, so that must still be this upload.
  if (!p->upload.submitted || p->upload.attempt != device->submission_id) return ZARN_VK_NATIVE;
  rc = vk_command_wait(device, ZARN_VK_WAIT_MAX_NS);
  if (rc) {
    result_out(p, out);
    return rc;
  }
  // The copy has now finished, so the texture's recorded layout is brought up to what the
  // descriptor names.
  image_layout_set(&p->material_image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  p->upload.active = 0;
  // The wait has succeeded, so a record of the earlier timeout no longer holds. Left in place,
  // loading_pass_close would save and restore it.
  memset(&device->failure, 0, sizeof device->failure);
  // Left before the remaining steps, so if one of them fails, another resume answers not ready and
  // does not repeat the upload wait.
  p->state = LOADING_RECORDING;
  rc = descriptors_write(p);
  if (rc) {
    result_out(p, out);
    return rc;
  }
  return record_submit(p, out);
}

// Frees the pass in whatever state it stopped. Any error before the end leaves the pass in its
// slot with the remaining objects, and the call can be made again.
int loading_pass_close(VulkanDevice* device, LoadingPass** slot) {
  int rc = gate(device, false);
  if (rc) return rc;
  if (!slot) return ZARN_VK_BAD_ARGUMENT;
  LoadingPass* p = *slot;
  if (!p) return ZARN_VK_OK;
  if (!linked(device, p)) return ZARN_VK_BAD_ARGUMENT;
  // Cleanup calls may write their own failure record. The one that was there on entry is put back
  // at the end, so the caller can still read why the draw failed.
  const VulkanFailure saved = device->failure;
  // An uncertain command is dealt with here only if its number belongs to this pass, either from
  // the draw or from an upload still active. Otherwise it is another user's, and the close is
  // refused.
  if (device->command_state == ZARN_VK_COMMAND_UNCERTAIN && p->attempt != device->submission_id &&
      !(p->upload.active && p->upload.attempt == device->submission_id)) {
    return ZARN_VK_WRONG_STATE;
  }
  // Has to succeed before anything is destroyed, because the GPU may still be using these objects.
  rc = vk_retire_for_cleanup(device);
  if (rc) return rc;
  if (p->command_begun && !device->lost) {
    rc = vk_command_discard(device);
    if (rc) return rc;
  }
  // Cleared at once, so a repeated close after a later error does not discard a second time.
  p->command_begun = 0;
  rc = transfer_close(device, &p->upload);
  if (rc) return rc;
  const VulkanDispatch* vk = vk_dispatch();
  VkDevice dev = device->device;
  if (p->framebuffer) vk->vkDestroyFramebuffer(dev, p->framebuffer, nullptr);
  // Each handle becomes null right after its destroy call, so a repeated close skips it.
  p->framebuffer = VK_NULL_HANDLE;
  if (p->pool) vk->vkDestroyDescriptorPool(dev, p->pool, nullptr);
  p->pool = VK_NULL_HANDLE;
  if (p->pipeline) vk->vkDestroyPipeline(dev, p->pipeline, nullptr);
  p->pipeline = VK_NULL_HANDLE;
  if (p->fragment_module) vk->vkDestroyShaderModule(dev, p->fragment_module, nullptr);
  p->fragment_module = VK_NULL_HANDLE;
  if (p->vertex_module) vk->vkDestroyShaderModule(dev, p->vertex_module, nullptr);
  p->vertex_module = VK_NULL_HANDLE;
  if (p->sampler) vk->vkDestroySampler(dev, p->sampler, nullptr);
  p->sampler = VK_NULL_HANDLE;
  // The framebuffer, descriptor pool and sampler are gone by now, so nothing made by this pass
  // still refers to the texture or the buffers. A failure skips the later closes and returns with
  // the pass still in its slot.
  rc = image_close(device, &p->material_image);
  if (!rc) rc = zarn_vk_buffer_close(device, &p->uniform_buffer);
  if (!rc) rc = zarn_vk_buffer_close(device, &p->vertex_buffer);
  if (rc) return rc;
  if (p->pipeline_layout) vk->vkDestroyPipelineLayout(dev, p->pipeline_layout, nullptr);
  p->pipeline_layout = VK_NULL_HANDLE;
  if (p->set_layout) vk->vkDestroyDescriptorSetLayout(dev, p->set_layout, nullptr);
  p->set_layout = VK_NULL_HANDLE;
  if (p->render_pass) vk->vkDestroyRenderPass(dev, p->render_pass, nullptr);
  p->render_pass = VK_NULL_HANDLE;
  // The device's count drops after the pass's own objects are gone. A pass whose child open failed
  // was not counted and skips this.
  if (p->child_counted) {
    rc = zarn_vk_child_close(device);
    if (rc) return rc;
    p->child_counted = 0;
  }
  free(p);
  *slot = nullptr;
  // Restored only if there was a failure on entry, so an empty record does not overwrite a newer
  // one.
  if (saved.code) device->failure = saved;
  return ZARN_VK_OK;
}

// Each output may be null, and a null pass reports zeros. The in_flight value follows the
// framebuffer: it is 1 from its creation until the close, even after the draw has completed.
void loading_pass_stats(const LoadingPass* p, uint64_t* bytes, uint64_t* staging_bytes, uint32_t* in_flight) {
  if (bytes) *bytes = p ? p->vertex_buffer.reserved_bytes + p->uniform_buffer.reserved_bytes + p->material_image.memory_size : 0;
  if (staging_bytes) *staging_bytes = p ? p->upload.staging.size : 0;
  if (in_flight) *in_flight = p && p->framebuffer ? 1 : 0;
}
