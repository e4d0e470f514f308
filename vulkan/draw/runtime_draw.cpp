/*
 * Builds, caches and releases the graphics pipelines that draws use, all hung off one RuntimeDraw
 * per slot. A prepared DrawState carries its packet through key, hash and cache lookup: a hit
 * borrows the entry's objects under a reference, and a miss creates layouts, modules and pipeline
 * and hands them to the cache. Whoever prepares a state must later drop it, because the reference
 * it holds keeps the entry from eviction and makes close refuse. Preparation is split into begin,
 * driver call and finish so that the warm-up can run the driver calls on several threads while
 * cache, records and counters stay on the calling thread.
 */
#include "vulkan/draw/runtime_draw.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "host/platform/thread.h"
#include "host/runtime/monotonic.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/draw/draw_resources.h"
#include "vulkan/images/packet_arena.h"

namespace {

const char kProgramLabel[] = "native draw program";

// What tells one warm packet from another; the constant matters for kind 14 alone. The row {14,
// 17, 3} is kind 14 drawn with program 17 and constant 3, and the other packet fields stay zero
// apart from the topology.
struct WarmRow {
  uint8_t kind;
  uint8_t program;
  uint8_t constant;
};
// WARM_ROWS has to match the number of rows written here: leftover elements would be zeroed and
// would warm kind 0 with program 0. Row order decides which failure the warm-up returns.
const WarmRow kWarmRows[WARM_ROWS] = {
    {15, 22, 0}, {17, 24, 0}, {19, 24, 0}, {18, 24, 0}, {16, 23, 0}, {11, 12, 0}, {11, 7, 0}, {10, 11, 0},
    {1, 0, 0},   {2, 0, 0},   {3, 6, 0},   {5, 3, 0},   {7, 5, 0},   {6, 4, 0},   {8, 8, 0},  {8, 9, 0},
    {13, 14, 0}, {14, 15, 1}, {14, 15, 0}, {14, 16, 1}, {14, 16, 0}, {14, 17, 3}, {14, 17, 2},
};

// Shader registry index for each packet kind. draw_vertex_program overrides it for kind 0 with
// program 1 and for kinds 1 and 2 with program 7.
const uint8_t kVertexByKind[DRAW_PACKET_KINDS] = {0, 4, 4, 56, 2, 8, 8, 8, 19, 54, 18, 10, 21, 16, 30, 23, 24, 26, 28, 29};

// Programs 15 to 21 pick their fragment program by stage variant.
const uint8_t kFragmentByProgram[15] = {57, 3, 1, 7, 6, 5, 55, 11, 13, 14, 53, 17, 9, 20, 15};
// Rows are program minus 15, columns the low two bits of the variant: program 16 with variant 2
// takes row 1, column 2, which is 36. Programs 15, 18 and 21 fill just the first two columns.
const uint8_t kFragmentVariants[7][4] = {
    {52, 51, 0, 0}, {38, 35, 36, 37}, {46, 43, 44, 45}, {50, 49, 0, 0}, {34, 31, 32, 33}, {42, 39, 40, 41}, {48, 47, 0, 0},
};
// Programs 22 to 24, which take no account of the variant.
const uint8_t kFragmentLate[3] = {22, 25, 27};

struct VertexAttribute {
  uint32_t format;
  uint32_t offset;
};
// The position in attributes is the shader location, so reordering them changes what the vertex
// program reads. Five slots match the attrs array in pipeline_create_call; a layout with more
// needs both enlarged.
struct VertexLayout {
  uint32_t count;
  VertexAttribute attributes[5];
};

const VkFormat F4 = VK_FORMAT_R32G32B32A32_SFLOAT;
const VkFormat F3 = VK_FORMAT_R32G32B32_SFLOAT;
const VkFormat F2 = VK_FORMAT_R32G32_SFLOAT;
const VkFormat F1 = VK_FORMAT_R32_SFLOAT;
const VkFormat U8 = VK_FORMAT_R8G8B8A8_UNORM;
// SNORM reaches the shader scaled to -1..1, while SSCALED below keeps the integer's value as a
// float, so a stored 3 arrives as 3.0.
const VkFormat S16 = VK_FORMAT_R16G16_SNORM;
const VkFormat SS = VK_FORMAT_R16_SSCALED;

// Offsets are bytes within one vertex. The stride comes separately from packet_vertex_stride, so a
// change to a layout here has to agree with it. Kind 1 reads the pair at offset 16 for both
// location 2 and location 3, where kind 2 has a second pair at 24. An unlisted kind gets no
// attributes.
VertexLayout vertex_layout(uint32_t kind, uint32_t program) {
  switch (kind) {
    case 0:
      if (program == 1) return {4, {{F4, 0}, {F4, 16}, {F4, 32}, {F4, 48}}};
      return {3, {{F4, 0}, {F4, 16}, {F4, 32}}};
    case 1: return {4, {{F3, 0}, {U8, 12}, {F2, 16}, {F2, 16}}};
    case 2: return {4, {{F3, 0}, {U8, 12}, {F2, 16}, {F2, 24}}};
    case 3: return {2, {{F3, 0}, {F2, 12}}};
    case 4: return {2, {{F2, 0}, {F2, 8}}};
    case 5: case 6: case 7: return {4, {{F3, 0}, {F2, 12}, {F3, 20}, {S16, 32}}};
    case 8: case 13: return {5, {{F3, 0}, {F3, 12}, {F2, 24}, {F1, 32}, {F3, 36}}};
    case 9: return {3, {{F4, 0}, {U8, 16}, {F2, 20}}};
    case 10: return {3, {{F3, 0}, {U8, 12}, {F2, 16}}};
    case 11: return {3, {{F3, 0}, {U8, 12}, {S16, 16}}};
    case 12: return {2, {{F3, 0}, {U8, 12}}};
    case 14: return {5, {{F3, 0}, {F3, 12}, {F3, 24}, {F4, 36}, {F2, 52}}};
    case 15: case 17: case 19: return {4, {{F4, 0}, {F3, 16}, {F2, 28}, {SS, 36}}};
    case 16: return {2, {{F4, 0}, {F4, 16}}};
    case 18: return {1, {{F3, 0}}};
    default: return {0, {}};
  }
}

// The vertex stage's one specialization constant: id and value, or id ~0u for none.
void vertex_constant(const DrawPacket* p, uint32_t* id, uint32_t* value) {
  *id = ~0u;
  *value = 0;
  // Kind 2 gives id 0 with value 1, and kind 7 gives id 1 with value 2. For the other kinds the
  // ~0u id makes pipeline_create_call pass no specialization at all, so the shader keeps its own
  // defaults. Whatever feeds a value here must also be in PipelineKey, or two different pipelines
  // would share one entry.
  switch (p->kind) {
    case 1: case 2: *id = 0; *value = p->kind == 2; break;
    case 5: case 6: case 7: *id = 1; *value = p->kind - 5; break;
    case 8: *id = 1; *value = p->program == 9; break;
    case 14: *id = 1; *value = p->kind14_constant; break;
    default: break;
  }
}

int native(VulkanDevice* device, VkResult r, const char* label) {
  return vk_failure_record_native(device, r, label, nullptr);
}

// True unless slot address, device pointer, cookie and VkDevice all match what open stored.
// Comparing the cookie and the handle as well as the pointer tells apart a different device that
// sits at the same address. draw must not be null.
bool draw_foreign(const VulkanDevice* device, const RuntimeDraw* draw, RuntimeDraw** slot) {
  return draw->slot != slot || draw->device != device || draw->cookie != device->cookie ||
         draw->vk_device != device->device;
}

// Maps 1, 2 and 4 samples to 0, 1 and 2. The render pass table holds a pair for each, without and
// with depth, so 4 samples with depth is slot 2 * 2 + 1 = 5.
uint32_t sample_index(uint32_t samples) { return samples == 4 ? 2 : samples == 2 ? 1 : 0; }

// Orders each pass after earlier attachment writes, so that its load operations and blending see
// them. Both fragment test stages are named because depth is loaded in the early one and stored in
// the late one. Both render pass builders take their masks from here.
const VkSubpassDependency kDependency = {
    VK_SUBPASS_EXTERNAL,
    0,
    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
    VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
    VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
        VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
    0,
};

// The pass for one sample. It loads and stores its attachments, so a draw adds to what the images
// already hold; initial and final layouts are equal, so the images must already be in their
// attachment layouts when the pass begins.
int render_pass_single(VulkanDevice* device, uint32_t depth, VkRenderPass* out) {
  VkAttachmentDescription att[2] = {};
  att[0].format = VK_FORMAT_R8G8B8A8_UNORM;
  att[0].samples = VK_SAMPLE_COUNT_1_BIT;
  att[0].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  att[0].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  // A colour format has no stencil part, so these two operations have no effect.
  att[0].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  att[0].stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  att[0].initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  att[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  att[1].format = VK_FORMAT_D32_SFLOAT_S8_UINT;
  att[1].samples = VK_SAMPLE_COUNT_1_BIT;
  att[1].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  att[1].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  att[1].stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
  att[1].stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
  att[1].initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  att[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  const VkAttachmentReference color = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  const VkAttachmentReference ds = {1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub = {};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &color;
  sub.pDepthStencilAttachment = depth ? &ds : nullptr;
  VkRenderPassCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  // Both descriptions are always filled in; without depth the count of 1 leaves the second one
  // out, and the subpass gets no depth reference.
  info.attachmentCount = depth ? 2 : 1;
  info.pAttachments = att;
  info.subpassCount = 1;
  info.pSubpasses = &sub;
  info.dependencyCount = 1;
  info.pDependencies = &kDependency;
  VkResult r = vk_dispatch()->vkCreateRenderPass(device->device, &info, nullptr, out);
  if (r != VK_SUCCESS) {
    *out = VK_NULL_HANDLE;
    return native(device, r, "runtime draw renderpass");
  }
  return ZARN_VK_OK;
}

// Multisampled attachments are loaded and stored so that a later pass can go on drawing into them.
// A resolve target need not be loaded, because the resolve at the end of the subpass rewrites the
// rendered area. Stencil operations matter for the depth format alone.
VkAttachmentDescription2 attachment2(VkFormat format, VkSampleCountFlagBits samples, bool resolve, bool depth) {
  VkAttachmentDescription2 a = {};
  a.sType = VK_STRUCTURE_TYPE_ATTACHMENT_DESCRIPTION_2;
  a.format = format;
  a.samples = samples;
  a.loadOp = resolve ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_LOAD;
  a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  a.stencilLoadOp = depth && !resolve ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  a.stencilStoreOp = depth ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
  a.initialLayout = depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  a.finalLayout = a.initialLayout;
  return a;
}

// The pass for 2 or 4 samples, resolving into single-sample images at the end of the subpass. With
// depth the attachments are 0 colour, 1 depth, 2 colour resolve and 3 depth resolve; without it
// they are 0 colour and 1 colour resolve. A framebuffer used with the pass must list its views in
// that order.
int render_pass_multi(VulkanDevice* device, uint32_t samples, uint32_t depth, VkRenderPass* out) {
  const char* label = "runtime multisample renderpass";
  // Depth and stencil resolve can be described only through the version 2 structures. The
  // colour-only form goes the same way, so it too is refused when the entry point is absent.
  if (!device->create_render_pass2) {
    return vk_failure_record(device, ZARN_VK_MISSING, label, "render pass 2 is unavailable");
  }
  const VkSampleCountFlagBits count = samples == 4 ? VK_SAMPLE_COUNT_4_BIT : VK_SAMPLE_COUNT_2_BIT;
  VkAttachmentDescription2 att[4];
  uint32_t n = 0;
  att[n++] = attachment2(VK_FORMAT_R8G8B8A8_UNORM, count, false, false);
  if (depth) att[n++] = attachment2(VK_FORMAT_D32_SFLOAT_S8_UINT, count, false, true);
  att[n++] = attachment2(VK_FORMAT_R8G8B8A8_UNORM, VK_SAMPLE_COUNT_1_BIT, true, false);
  if (depth) att[n++] = attachment2(VK_FORMAT_D32_SFLOAT_S8_UINT, VK_SAMPLE_COUNT_1_BIT, true, true);
  VkAttachmentReference2 color = {};
  color.sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2;
  color.attachment = 0;
  color.layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  color.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
  VkAttachmentReference2 resolve = color;
  // The colour resolve target follows the depth attachment when there is one, so its index moves
  // from 1 to 2.
  resolve.attachment = depth ? 2 : 1;
  VkAttachmentReference2 ds = {};
  ds.sType = VK_STRUCTURE_TYPE_ATTACHMENT_REFERENCE_2;
  ds.attachment = 1;
  ds.layout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
  ds.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
  VkAttachmentReference2 ds_resolve = ds;
  ds_resolve.attachment = 3;
  VkSubpassDescriptionDepthStencilResolve ds_info = {};
  ds_info.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE;
  // Depth and stencil are taken from sample 0 instead of being averaged: a mean of depths across
  // an edge belongs to neither surface, and stencil values have no meaningful mean.
  ds_info.depthResolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
  ds_info.stencilResolveMode = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
  ds_info.pDepthStencilResolveAttachment = &ds_resolve;
  VkSubpassDescription2 sub = {};
  sub.sType = VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_2;
  // Without depth the resolve structure stays unlinked, so its reference to attachment 3, which
  // does not exist then, is not read.
  sub.pNext = depth ? &ds_info : nullptr;
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &color;
  sub.pResolveAttachments = &resolve;
  sub.pDepthStencilAttachment = depth ? &ds : nullptr;
  VkSubpassDependency2 dep = {};
  dep.sType = VK_STRUCTURE_TYPE_SUBPASS_DEPENDENCY_2;
  dep.srcSubpass = kDependency.srcSubpass;
  dep.dstSubpass = kDependency.dstSubpass;
  dep.srcStageMask = kDependency.srcStageMask;
  dep.dstStageMask = kDependency.dstStageMask;
  dep.srcAccessMask = kDependency.srcAccessMask;
  dep.dstAccessMask = kDependency.dstAccessMask;
  VkRenderPassCreateInfo2 info = {};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO_2;
  info.attachmentCount = n;
  info.pAttachments = att;
  info.subpassCount = 1;
  info.pSubpasses = &sub;
  info.dependencyCount = 1;
  info.pDependencies = &dep;
  VkResult r = device->create_render_pass2(device->device, &info, nullptr, out);
  if (r != VK_SUCCESS) {
    *out = VK_NULL_HANDLE;
    return native(device, r, label);
  }
  return ZARN_VK_OK;
}

// One sample takes the version 1 path, so ordinary drawing does not depend on the render pass 2
// entry point.
int render_pass_create(VulkanDevice* device, uint32_t samples, uint32_t depth, VkRenderPass* out) {
  return samples > 1 ? render_pass_multi(device, samples, depth, out) : render_pass_single(device, depth, out);
}

// A counter standing in for time: the larger stamp was used later. The first one handed out is 1.
uint64_t next_stamp(RuntimeDraw* draw) { return ++draw->use_stamp; }

// Kinds that have a second uniform block, at binding 4, for the vertex program. Kinds 9 and 12 lie
// inside the range and are left out on purpose of the test.
bool payload_kind(uint32_t kind) { return kind == 8 || kind == 10 || kind == 11 || (kind >= 13 && kind <= 19); }

// The layout depends on the set layout and on whether the program is 1, the one program with push
// constants. Its 128 bytes are the smallest push constant limit a Vulkan device may have, so no
// limit check is needed.
int pipeline_layout_create(VulkanDevice* device, DrawState* state) {
  VkPushConstantRange push = {VK_SHADER_STAGE_FRAGMENT_BIT, 0, 128};
  VkPipelineLayoutCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
  info.setLayoutCount = 1;
  info.pSetLayouts = &state->set_layout;
  if (state->packet.program == 1) {
    info.pushConstantRangeCount = 1;
    info.pPushConstantRanges = &push;
  }
  VkResult r = vk_dispatch()->vkCreatePipelineLayout(device->device, &info, nullptr, &state->pipeline_layout);
  if (r != VK_SUCCESS) {
    state->pipeline_layout = VK_NULL_HANDLE;
    return native(device, r, "runtime draw pipeline layout");
  }
  return ZARN_VK_OK;
}

// Fetches the registry's shader at index. *shared tells draw_pipeline_drop who owns the module: 1
// when the runtime draw keeps it, 0 when the state must destroy it. On failure *out is null, so
// the drop has nothing to destroy for it.
int state_module(VulkanDevice* device, DrawState* state, uint32_t index, VkShaderModule* out, uint32_t* shared) {
  const ShaderModuleEntry& e = shader_registry()[index];
  VkShaderModuleCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  info.codeSize = e.size;
  info.pCode = e.code;
  int rc = runtime_draw_module(device, state->runtime, &info, out);
  if (rc == ZARN_VK_OK) *shared = state->runtime != nullptr;
  return rc;
}

// Asked for warm rows alone: a device that cannot fetch one of the formats has that row passed
// over, not the whole warm-up failed.
bool formats_usable(VulkanDevice* device, const VertexLayout& layout) {
  for (uint32_t i = 0; i < layout.count; i++) {
    VkFormatProperties props = {};
    vk_dispatch()->vkGetPhysicalDeviceFormatProperties(device->physical_device, (VkFormat)layout.attributes[i].format,
                                                      &props);
    if (!(props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT)) return false;
  }
  return true;
}

// A negative second count is refused because the cast to unsigned would turn it into a huge time.
bool clock_ns(uint64_t* out) {
  MonotonicTime t = {};
  if (monotonic_now(&t) != 0 || t.seconds < 0) return false;
  *out = (uint64_t)t.seconds * 1000000000ull + t.nanoseconds;
  return true;
}

// What one pipeline creation gave: whether the driver was called, its result, and the
// clock around the call when the device times creations.
struct PipelineCall {
  // 0 when a warm row's vertex formats are unusable. The report then counts as success, the
  // pipeline stays null and nothing enters the cache.
  uint32_t called;
  uint32_t timed;
  VkResult result;
  uint64_t before;
  // 0 when the second clock reading failed; the report then prints a wall time of 0 instead of a
  // wrapped difference.
  uint64_t after;
};

// Builds the creation and calls the driver; writes no record and no line, so it may run
// on any thread (the device is free-threaded for pipeline creation).
PipelineCall pipeline_create_call(VulkanDevice* device, DrawState* state, uint32_t samples, int warm) {
  PipelineCall call = {};
  call.result = VK_SUCCESS;
  const DrawPacket* p = &state->packet;
  const bool dynamic = draw_dynamic_state(device);
  const VertexLayout layout = vertex_layout(p->kind, p->program);
  // Returning with called still 0 marks the row as passed over.
  if (warm && !formats_usable(device, layout)) return call;

  VkVertexInputBindingDescription binding = {0, packet_vertex_stride(p), VK_VERTEX_INPUT_RATE_VERTEX};
  VkVertexInputAttributeDescription attrs[5] = {};
  for (uint32_t i = 0; i < layout.count; i++) {
    // Location is the index in the layout, and every attribute reads from binding 0.
    attrs[i] = {i, 0, (VkFormat)layout.attributes[i].format, layout.attributes[i].offset};
  }
  VkPipelineVertexInputStateCreateInfo input = {};
  input.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  input.vertexBindingDescriptionCount = 1;
  input.pVertexBindingDescriptions = &binding;
  input.vertexAttributeDescriptionCount = layout.count;
  input.pVertexAttributeDescriptions = attrs;
  VkPipelineInputAssemblyStateCreateInfo assembly = {};
  assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  // Topology stays fixed in the pipeline even with dynamic state, so it is always part of the key.
  assembly.topology = (VkPrimitiveTopology)p->topology;
  VkPipelineViewportStateCreateInfo viewport = {};
  viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
  // Counts without rectangles: viewport and scissor are among the dynamic states in both modes and
  // must be set while recording.
  viewport.viewportCount = 1;
  viewport.scissorCount = 1;
  VkPipelineRasterizationStateCreateInfo raster = {};
  raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  raster.polygonMode = VK_POLYGON_MODE_FILL;
  // With full dynamic state the driver ignores the cull, face, depth, stencil and blend values
  // given from here on. pipeline_key_build blanks them in that mode, so the pipeline may be reused
  // for a packet whose values differ from the ones written here.
  raster.cullMode = p->cull_mode;
  raster.frontFace = (VkFrontFace)p->front_face;
  raster.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo multi = {};
  multi.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  multi.rasterizationSamples = (VkSampleCountFlagBits)samples;
  VkStencilOpState stencil = {};
  stencil.failOp = (VkStencilOp)p->stencil_fail;
  stencil.passOp = (VkStencilOp)p->stencil_pass;
  stencil.depthFailOp = (VkStencilOp)p->stencil_depth_fail;
  stencil.compareOp = (VkCompareOp)p->stencil_compare;
  // Both masks and the reference are dynamic in either mode. That is why PipelineKey has no fields
  // for them, and why each draw must set them on the command buffer.
  stencil.compareMask = p->stencil_compare_mask;
  stencil.writeMask = p->stencil_write_mask;
  stencil.reference = p->stencil_reference;
  VkPipelineDepthStencilStateCreateInfo ds = {};
  ds.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  ds.depthTestEnable = p->depth_test;
  ds.depthWriteEnable = p->depth_write;
  ds.depthCompareOp = (VkCompareOp)p->depth_compare;
  ds.stencilTestEnable = p->stencil_test;
  // Front and back faces share one stencil state, since the packet carries a single set.
  ds.front = stencil;
  ds.back = stencil;
  ds.minDepthBounds = 0.0f;
  ds.maxDepthBounds = 1.0f;
  VkPipelineColorBlendAttachmentState blend = {};
  blend.blendEnable = p->blend_enable;
  blend.srcColorBlendFactor = (VkBlendFactor)p->blend_src;
  blend.dstColorBlendFactor = (VkBlendFactor)p->blend_dst;
  blend.colorBlendOp = (VkBlendOp)p->blend_op;
  // Alpha blends with the same factors and operation as colour; the packet has no separate alpha
  // settings.
  blend.srcAlphaBlendFactor = blend.srcColorBlendFactor;
  blend.dstAlphaBlendFactor = blend.dstColorBlendFactor;
  blend.alphaBlendOp = blend.colorBlendOp;
  blend.colorWriteMask = p->color_write_mask;
  VkPipelineColorBlendStateCreateInfo colour = {};
  colour.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  colour.attachmentCount = 1;
  colour.pAttachments = &blend;
  // Order matters: the first six are core states used in both modes, and the other ten are cut off
  // by the count when the device lacks their commands. A state added to the tail must also be
  // blanked in pipeline_key_build and tested in draw_dynamic_state.
  const VkDynamicState states[16] = {
      VK_DYNAMIC_STATE_VIEWPORT,
      VK_DYNAMIC_STATE_SCISSOR,
      VK_DYNAMIC_STATE_BLEND_CONSTANTS,
      VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
      VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
      VK_DYNAMIC_STATE_STENCIL_REFERENCE,
      VK_DYNAMIC_STATE_CULL_MODE_EXT,
      VK_DYNAMIC_STATE_FRONT_FACE_EXT,
      VK_DYNAMIC_STATE_DEPTH_TEST_ENABLE_EXT,
      VK_DYNAMIC_STATE_DEPTH_WRITE_ENABLE_EXT,
      VK_DYNAMIC_STATE_DEPTH_COMPARE_OP_EXT,
      VK_DYNAMIC_STATE_STENCIL_TEST_ENABLE_EXT,
      VK_DYNAMIC_STATE_STENCIL_OP_EXT,
      VK_DYNAMIC_STATE_COLOR_BLEND_ENABLE_EXT,
      VK_DYNAMIC_STATE_COLOR_BLEND_EQUATION_EXT,
      VK_DYNAMIC_STATE_COLOR_WRITE_MASK_EXT,
  };
  VkPipelineDynamicStateCreateInfo dyn = {};
  dyn.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dyn.dynamicStateCount = dynamic ? 16 : 6;
  dyn.pDynamicStates = states;

  uint32_t vertex_id = 0;
  uint32_t vertex_value = 0;
  vertex_constant(p, &vertex_id, &vertex_value);
  const VkSpecializationMapEntry vertex_map = {vertex_id, 0, 4};
  VkSpecializationInfo vertex_spec = {1, &vertex_map, 4, &vertex_value};
  // The fragment program's constant 0. It is compiled into the pipeline, so alpha_discard stays in
  // the key in both modes.
  const uint32_t discard = p->alpha_discard;
  const VkSpecializationMapEntry fragment_map = {0, 0, 4};
  VkSpecializationInfo fragment_spec = {1, &fragment_map, 4, &discard};
  VkPipelineShaderStageCreateInfo stages[2] = {};
  stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
  stages[0].module = state->vertex_module;
  stages[0].pName = "main";
  stages[0].pSpecializationInfo = vertex_id == ~0u ? nullptr : &vertex_spec;
  stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
  stages[1].module = state->fragment_module;
  stages[1].pName = "main";
  stages[1].pSpecializationInfo = &fragment_spec;

  VkGraphicsPipelineCreateInfo info = {};

  info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  info.stageCount = 2;
  info.pStages = stages;
  info.pVertexInputState = &input;
  info.pInputAssemblyState = &assembly;
  info.pViewportState = &viewport;
  info.pRasterizationState = &raster;
  info.pMultisampleState = &multi;
  info.pDepthStencilState = &ds;
  info.pColorBlendState = &colour;
  info.pDynamicState = &dyn;
  info.layout = state->pipeline_layout;
  info.renderPass = state->render_pass;
  info.subpass = 0;

  // Helper threads may pass the same cache at once: it is created without the externally
  // synchronized flag, so the driver does its own locking. A null cache is valid and merely gives
  // up the reuse.
  const VkPipelineCache cache = state->runtime ? state->runtime->pipeline_cache : VK_NULL_HANDLE;
  call.called = 1;
  // The first clock reading happens only when timing is on, and a failed reading leaves the call
  // untimed.
  call.timed = device->gpu_timing_enabled && clock_ns(&call.before) ? 1u : 0u;
  call.result = vk_dispatch()->vkCreateGraphicsPipelines(device->device, cache, 1, &info, nullptr, &state->pipeline);
  if (call.timed && !clock_ns(&call.after)) call.after = 0;
  return call;
}

// The creation's line and, for a failure, its record; on the owner thread.
int pipeline_create_report(VulkanDevice* device, DrawState* state, uint32_t samples, int warm, uint32_t depth,
                           const PipelineCall& call) {
  // A row passed over for its formats is no failure, and no line is printed for it.
  if (!call.called) return ZARN_VK_OK;
  const DrawPacket* p = &state->packet;
  // The line is printed for failed creations too, with the driver's code as its result.
  if (call.timed) {
    fprintf(stderr,
            "NATIVE_PIPELINE_CREATE context=%llu monotonic_ns=%llu wall_ns=%llu warm=%u dynamic=%u vertex=%u "
            "fragment=%u topology=%u variant=%u samples=%u depth=%u result=%d\n",
            (unsigned long long)device->cookie, (unsigned long long)call.after,
            (unsigned long long)(call.after >= call.before ? call.after - call.before : 0), warm ? 1u : 0u,
            draw_dynamic_state(device) ? 1u : 0u, p->kind, p->program, p->topology, p->kind14_constant, samples,
            depth, (int)call.result);
  }
  if (call.result != VK_SUCCESS) {
    // Clearing the handle keeps the drop from destroying a pipeline that was not made, and the
    // error return keeps it out of the cache.
    state->pipeline = VK_NULL_HANDLE;
    return native(device, call.result, "runtime draw pipeline");
  }
  return ZARN_VK_OK;
}

// The entry's render pass is left alone because it belongs to the runtime draw's table and other
// entries may use it. Zeroing also clears valid and refs, so the slot counts as empty; calling
// this on an empty entry does nothing harmful.
void entry_destroy(VulkanDevice* device, PipelineEntry* e) {
  const VulkanDispatch* vk = vk_dispatch();
  if (e->pipeline) vk->vkDestroyPipeline(device->device, e->pipeline, nullptr);
  if (e->layout) vk->vkDestroyPipelineLayout(device->device, e->layout, nullptr);
  if (e->set_layout) vk->vkDestroyDescriptorSetLayout(device->device, e->set_layout, nullptr);
  memset(e, 0, sizeof *e);
}

// Tries the last used entry first, by key alone, then the ways of the one set the hash selects. A
// set index of 3 means the entries from 3 * PIPELINE_WAYS up to the start of set 4. The hash check
// merely spares most full key comparisons; equality of keys decides.
PipelineEntry* pipeline_lookup(RuntimeDraw* draw, const PipelineKey* key, uint64_t hash) {
  PipelineEntry* recent = draw->recent;
  if (recent && recent->valid && pipeline_key_equal(&recent->key, key)) return recent;
  PipelineEntry* set = &draw->pipelines[(hash % PIPELINE_SETS) * PIPELINE_WAYS];
  for (uint32_t w = 0; w < PIPELINE_WAYS; w++) {
    if (set[w].valid && set[w].hash == hash && pipeline_key_equal(&set[w].key, key)) return &set[w];
  }
  return nullptr;
}

// Moves ownership of set layout, pipeline layout and pipeline from the state to a cache entry.
// From then on the state holds one reference, and its drop gives that back instead of destroying
// anything.
void pipeline_insert(VulkanDevice* device, RuntimeDraw* draw, DrawState* state, const PipelineKey* key,
                     uint64_t hash) {
  PipelineEntry* set = &draw->pipelines[(hash % PIPELINE_SETS) * PIPELINE_WAYS];
  PipelineEntry* way = nullptr;
  for (uint32_t w = 0; w < PIPELINE_WAYS && !way; w++) {
    if (!set[w].valid) way = &set[w];
  }
  // No empty way: the free one used longest ago.
  for (uint32_t w = 0; w < PIPELINE_WAYS && !(way && !way->valid); w++) {
    // An entry in use is passed over whatever its age. With stamps 9, 4 and 7, and the one stamped
    // 4 referenced, the choice falls on 7.
    if (set[w].refs == 0 && (!way || set[w].stamp < way->stamp)) way = &set[w];
  }
  // When each way is in use the pipeline stays uncached. pipeline_entry remains null, so the state
  // goes on owning its objects and draw_pipeline_drop destroys them.
  if (!way) return;
  if (way->valid) {
    // The shortcut must not point at an entry whose objects are being destroyed.
    if (draw->recent == way) draw->recent = nullptr;
    entry_destroy(device, way);
  }
  way->key = *key;
  way->hash = hash;
  way->stamp = next_stamp(draw);
  // The reference belongs to the state that created the pipeline; starting at 0 would let the next
  // insert evict it during use.
  way->refs = 1;
  way->valid = 1;
  way->render_pass = state->render_pass;
  way->set_layout = state->set_layout;
  way->layout = state->pipeline_layout;
  way->pipeline = state->pipeline;
  draw->recent = way;
  state->pipeline_entry = way;
}

void draw_link_remove(VulkanDevice* device, RuntimeDraw* draw, bool* found) {
  *found = false;
  // Walking by the address of each link makes removing the head the same as removing one further
  // along.
  RuntimeDraw** link = (RuntimeDraw**)&device->runtime_draw_head;
  while (*link) {
    if (*link == draw) {
      *link = draw->next;
      *found = true;
      return;
    }
    link = &(*link)->next;
  }
}

// Static storage, because open hands out its address and the structure has to outlive each runtime
// draw.
const ImageFramebufferHooks kHooks = {draw_framebuffers_check, draw_framebuffers_drop};

}  // namespace

// Gives a shader registry index. A kind beyond the table gives 0, which is itself a registry index
// and not an error mark.
uint32_t draw_vertex_program(uint32_t kind, uint32_t program) {
  if (kind >= DRAW_PACKET_KINDS) return 0;
  if (kind == 0 && program == 1) return 58;
  if ((kind == 1 || kind == 2) && program == 7) return 12;
  return kVertexByKind[kind];
}

// Below program 15 the variant is ignored. Program 17 with variant 5 uses 5 & 3 = 1 in row 2,
// which is 43. Programs above 24 give 0.
uint32_t draw_fragment_program(uint32_t program, uint32_t variant) {
  if (program < 15) return kFragmentByProgram[program];
  if (program <= 21) return kFragmentVariants[program - 15][variant & 3];
  if (program <= 24) return kFragmentLate[program - 22];
  return 0;
}

// All ten commands or none: with a single one absent the states go back into the pipeline and its
// key. Key building, pipeline creation and warm-up each ask here, so the answer must stay the same
// for a device once it has cached pipelines.
int draw_dynamic_state(const VulkanDevice* device) {
  return device->cmd_set_cull_mode && device->cmd_set_front_face && device->cmd_set_depth_test_enable &&
         device->cmd_set_depth_write_enable && device->cmd_set_depth_compare_op &&
         device->cmd_set_stencil_test_enable && device->cmd_set_stencil_op && device->cmd_set_color_blend_enable &&
         device->cmd_set_color_blend_equation && device->cmd_set_color_write_mask;
}

// Reduces a packet to what its pipeline depends on, so that draws differing elsewhere share an
// entry. Fields without effect are forced to 0: with depth test off, packets with different
// compare operations still get equal keys.
void pipeline_key_build(const VulkanDevice* device, const DrawPacket* p, uint32_t depth, uint32_t samples,
                        PipelineKey* out) {
  // Starts from zero because equality compares the raw bytes of the structure.
  PipelineKey k = {};
  k.topology = p->topology;
  k.cull_mode = p->cull_mode;
  k.front_face = p->front_face;
  k.depth = depth ? 1 : 0;
  k.samples = samples;
  k.kind = p->kind;
  k.program = p->program;
  // Other kinds do not feed this value to a shader, so a leftover in the packet must not split
  // their entries.
  k.kind14_constant = p->kind == 14 ? p->kind14_constant : 0;
  k.variant = p->disabled_stages;
  k.alpha_discard = p->alpha_discard;
  k.color_write_mask = p->color_write_mask;
  k.depth_test = p->depth_test;
  k.depth_write = p->depth_write;
  k.depth_compare = p->depth_compare;
  k.blend_enable = p->blend_enable;
  k.blend_src = p->blend_src;
  k.blend_dst = p->blend_dst;
  k.blend_op = p->blend_op;
  k.stencil_test = p->stencil_test;
  k.stencil_fail = p->stencil_fail;
  k.stencil_pass = p->stencil_pass;
  k.stencil_depth_fail = p->stencil_depth_fail;
  k.stencil_compare = p->stencil_compare;
  if (draw_dynamic_state(device)) {
    // Everything from colour write mask on is set per draw on the command buffer.
    k.cull_mode = 0;
    k.front_face = 0;
    // Relies on field order: everything from color_write_mask to the end of PipelineKey is
    // cleared. A field that stays fixed in the pipeline must be declared before it, or pipelines
    // that differ would compare equal.
    memset(&k.color_write_mask, 0, sizeof k - offsetof(PipelineKey, color_write_mask));
  } else {
    if (!k.depth_test) k.depth_write = k.depth_compare = 0;
    // The colour write mask is kept, as it applies with blending off as well.
    if (!k.blend_enable) k.blend_src = k.blend_dst = k.blend_op = 0;
    if (!k.stencil_test) k.stencil_fail = k.stencil_pass = k.stencil_depth_fail = k.stencil_compare = 0;
  }
  *out = k;
}

// Xor and multiply over the key read as 32-bit words, with wraparound intended. 23 is the number
// of fields pipeline_key_build fills, starting at topology. A field added without raising it would
// still be compared for equality, but keys differing only there would crowd into one set.
uint64_t pipeline_key_hash(const PipelineKey* key) {
  const uint32_t* w = &key->topology;
  uint64_t h = 0xcbf29ce484222325ull;
  for (uint32_t i = 0; i < 23; i++) h = (h ^ w[i]) * 0x100000001b3ull;
  return h;
}

int pipeline_key_equal(const PipelineKey* a, const PipelineKey* b) { return memcmp(a, b, sizeof *a) == 0; }

// Opening a filled slot returns the runtime draw already there, provided it belongs to this device
// and this slot. A failed allocation returns ZARN_VK_OK with *out null, so callers have to test
// the pointer as well as the code.
int runtime_draw_open(VulkanDevice* device, RuntimeDraw** slot, RuntimeDraw** out) {
  if (out) *out = nullptr;
  if (!device || !slot || !out) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (*slot) {
    if (draw_foreign(device, *slot, slot)) return ZARN_VK_BAD_ARGUMENT;
    *out = *slot;
    return ZARN_VK_OK;
  }
  // Zeroed memory is the empty state that the caches rely on: no entry valid, no module or render
  // pass made.
  RuntimeDraw* draw = (RuntimeDraw*)calloc(1, sizeof(RuntimeDraw));
  if (!draw) return ZARN_VK_OK;
  // Counts the runtime draw as a child of the device; close gives the count back. It is the last
  // step that can fail the open, so the cleanup here is just the allocation.
  rc = zarn_vk_child_open(device);
  if (rc) {
    free(draw);
    return rc;
  }
  VkPipelineCacheCreateInfo cache = {};
  cache.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  // Failure is tolerated: pipelines can be created with a null cache, just without sharing the
  // driver's work.
  if (vk_dispatch()->vkCreatePipelineCache(device->device, &cache, nullptr, &draw->pipeline_cache) != VK_SUCCESS) {
    draw->pipeline_cache = VK_NULL_HANDLE;
  }
  // The slot's own address is remembered and checked again at close, so the variable must stay
  // where it is while the runtime draw is open.
  draw->slot = slot;
  draw->device = device;
  draw->cookie = device->cookie;
  draw->vk_device = device->device;
  draw->child_counted = 1;
  draw->vertex_arena.target = DRAW_ARENA_START_BYTES;
  draw->uniform_arena.target = DRAW_ARENA_START_BYTES;
  // The environment is read once here; changing it later has no effect on an open runtime draw.
  draw->geometry_enabled = (uint32_t)geometry_cache_switch(getenv("ZARN_VK_GEOMETRY_CACHE"));
  draw->next = (RuntimeDraw*)device->runtime_draw_head;
  device->runtime_draw_head = draw;
  image_framebuffer_hooks_install(&kHooks);
  *slot = draw;
  *out = draw;
  return ZARN_VK_OK;
}

// Does the slow creations ahead of drawing: every registry module, then the warm pipelines. It
// needs an idle device with no unretired submission. A failure part way leaves the runtime draw
// open with what was made so far, and close releases it.
int runtime_draw_preload(VulkanDevice* device, RuntimeDraw** slot) {
  if (!device || !slot || device->self != device || !device->device) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (device->lost) return ZARN_VK_LOST;
  if (device->command_state != ZARN_VK_COMMAND_IDLE || device->unretired_submission) return ZARN_VK_WRONG_STATE;
  RuntimeDraw* draw = nullptr;
  rc = runtime_draw_open(device, slot, &draw);
  if (rc) return rc;
  // Here open's quiet allocation failure becomes an error, since a preload without a runtime draw
  // has nothing to fill.
  if (!draw) return ZARN_VK_HOST_MEMORY;
  const ShaderModuleEntry* registry = shader_registry();
  for (uint32_t i = 0; i < SHADER_REGISTRY_COUNT; i++) {
    VkShaderModuleCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = registry[i].size;
    info.pCode = registry[i].code;
    VkShaderModule module = VK_NULL_HANDLE;
    rc = runtime_draw_module(device, draw, &info, &module);
    if (rc) return rc;
  }
  return runtime_draw_warm_pipelines(device, draw);
}

// With a runtime draw the module is made once, kept in its table and lent out; the caller must not
// destroy it. Without one a new module is made on each call and belongs to the caller.
int runtime_draw_module(VulkanDevice* device, RuntimeDraw* draw, const VkShaderModuleCreateInfo* info,
                        VkShaderModule* out) {
  if (out) *out = VK_NULL_HANDLE;
  if (!device || !info || !out) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  VkShaderModule* target = out;
  if (draw) {
    const ShaderModuleEntry* registry = shader_registry();
    uint32_t index = SHADER_REGISTRY_COUNT;
    for (uint32_t i = 0; i < SHADER_REGISTRY_COUNT; i++) {
      // Matches by code address and size, not by content, so a copy of a registry shader is
      // refused as unknown.
      if (registry[i].code == info->pCode && registry[i].size == info->codeSize) {
        index = i;
        break;
      }
    }
    if (index == SHADER_REGISTRY_COUNT) {
      return vk_failure_record(device, ZARN_VK_UNSUPPORTED, "native draw admission",
                               "shader program is absent from the native cache registry");
    }
    if (draw->modules[index]) {
      *out = draw->modules[index];
      return ZARN_VK_OK;
    }
    // Creation writes straight into the table. A failure puts null back there, so a later call
    // tries again.
    target = &draw->modules[index];
  }
  VkResult r = vk_dispatch()->vkCreateShaderModule(device->device, info, nullptr, target);
  if (r != VK_SUCCESS) {
    *target = VK_NULL_HANDLE;
    return native(device, r, kProgramLabel);
  }
  *out = *target;
  return ZARN_VK_OK;
}

namespace {

int pipeline_prepare_begin(VulkanDevice* device, DrawState* state, int batched, uint32_t depth, uint32_t samples,
                           int warm, PipelineKey* out_key, uint64_t* out_hash, bool* pending);
int pipeline_prepare_finish(VulkanDevice* device, DrawState* state, uint32_t depth, uint32_t samples, int warm,
                            const PipelineKey* key, uint64_t hash, const PipelineCall& call);

// One warm row: its state, its key, and what its creation gave.
struct WarmSlot {
  DrawState state;
  PipelineKey key;
  uint64_t hash;
  PipelineCall call;
  bool pending;  // prepared, its pipeline still to be created
  bool again;    // the same key as an earlier row: prepared after it, as a cache hit
};

// The driver compiles each pipeline on the calling thread; the warm rows' creations are
// independent, so a few helper threads take them one at a time beside the owner thread.
struct WarmCreations {
  // Shared by all the threads of one warm-up. The helpers read the fields and advance next; their
  // results go into the slots.
  VulkanDevice* device;
  WarmSlot* slots;
  uint32_t count;
  std::atomic<uint32_t> next;
};

// A ceiling on helpers; with the owner thread at most eight creations run at once.
constexpr uint32_t kWarmHelpers = 7;

void warm_creations_take(void* data) {
  WarmCreations* w = (WarmCreations*)data;
  for (;;) {
    // The atomic step gives each index to exactly one thread, so no two threads write the same
    // slot and no lock is needed. Each thread stops at its first index past the end, so next
    // finishes above count.
    const uint32_t i = w->next.fetch_add(1);
    if (i >= w->count) return;
    WarmSlot& slot = w->slots[i];
    // One sample and warm, as in the begin and finish calls for the same row; a different sample
    // count would make the pipeline disagree with its key and render pass.
    if (slot.pending) slot.call = pipeline_create_call(w->device, &slot.state, 1, 1);
  }
}

// Returns after every started helper has been joined, which is what makes the slots' results
// complete and readable for the caller.
void warm_creations_run(VulkanDevice* device, WarmSlot* slots, uint32_t count) {
  uint32_t pending = 0;
  for (uint32_t i = 0; i < count; i++) pending += slots[i].pending ? 1u : 0u;
  // Lives on this stack frame while the helpers hold its address, so the joins below must come
  // before the return.
  WarmCreations w = {device, slots, count, {0}};
  PlatformThread helpers[kWarmHelpers] = {};
  // One fewer than the pending rows, because the owner takes rows too: 1 pending starts none, 5
  // start 4, and 20 stop at the ceiling of 7.
  const uint32_t wanted = pending > 1 ? (pending - 1 < kWarmHelpers ? pending - 1 : kWarmHelpers) : 0;
  // A helper the system refuses leaves its share to the others and the owner thread.
  for (uint32_t h = 0; h < wanted; h++) (void)platform_thread_start(&helpers[h], warm_creations_take, &w);
  // When this returns every row has been taken, though helpers may still be inside the driver with
  // theirs.
  warm_creations_take(&w);
  for (PlatformThread& t : helpers)
    if (t.started) (void)platform_thread_join(&t);
}

}  // namespace

// Fills the cache with the pipelines of kWarmRows, for one sample with depth. Without full dynamic
// state it does nothing and succeeds: a pipeline would then fit just those packets whose cull,
// depth, blend and stencil state equals the zeros of a warm packet.
int runtime_draw_warm_pipelines(VulkanDevice* device, RuntimeDraw* draw) {
  if (!device || !draw) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (!draw_dynamic_state(device)) return ZARN_VK_OK;
  // The rows are prepared in order on this thread; their pipelines are created side by side;
  // the results are then taken in row order, so the cache, the records and the first
  // failure are those of one row after another. A row that fails its preparation ends the
  // rows after it before any is created.
  WarmSlot* slots = (WarmSlot*)calloc(WARM_ROWS, sizeof(WarmSlot));
  if (!slots) return ZARN_VK_HOST_MEMORY;
  uint32_t count = 0;
  int prepare_failure = ZARN_VK_OK;
  for (const WarmRow& row : kWarmRows) {
    // Kinds from 15 on draw points, and point sizes other than 1 need the largePoints feature.
    if (row.kind >= 15 && !device->enabled_features.largePoints) continue;
    WarmSlot& slot = slots[count];
    DrawState& state = slot.state;
    state.device = device;
    state.cookie = device->cookie;
    state.runtime = draw;
    // Fields not set here stay zero from calloc, so the rows cover disabled_stages 0 and
    // alpha_discard 0; other values still create their pipeline at the first draw.
    state.packet.kind = row.kind;
    state.packet.program = row.program;
    state.packet.kind14_constant = row.constant;
    state.packet.topology = row.kind >= 15   ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST
                            : row.kind == 3 ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST
                                            : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    state.stage_mask = packet_texture_stages(&state.packet);
    // Depth 1 and samples 1 have to be repeated in the begin, create and finish calls for the row,
    // or the key would not describe the pipeline stored under it.
    pipeline_key_build(device, &state.packet, 1, 1, &slot.key);
    for (uint32_t i = 0; i < count && !slot.again; i++)
      slot.again = slots[i].pending && pipeline_key_equal(&slots[i].key, &slot.key);
    // Counted before the preparation, so that a row marked again is kept. The failure path below
    // takes the number back, because that row's state has already been dropped and must not be
    // visited twice.
    count++;
    if (slot.again) continue;
    rc = pipeline_prepare_begin(device, &state, 0, 1, 1, 1, &slot.key, &slot.hash, &slot.pending);
    if (rc) {
      draw_pipeline_drop(device, &state);
      prepare_failure = rc;
      count--;
      break;
    }
  }
  warm_creations_run(device, slots, count);
  int failure = ZARN_VK_OK;
  for (uint32_t i = 0; i < count; i++) {
    WarmSlot& slot = slots[i];
    if (failure == ZARN_VK_OK) {
      if (slot.again) {
        // The earlier row with this key has normally been finished by now, so the lookup finds its
        // entry. If that row was passed over for its formats, this one prepares itself and is
        // passed over too.
        failure = draw_pipeline_prepare(device, &slot.state, 0, 1, 1, 1);
      } else if (slot.pending) {
        // A row neither again nor pending was already in the cache when prepared and has nothing
        // to finish; the drop below gives back its reference.
        failure = pipeline_prepare_finish(device, &slot.state, 1, 1, 1, &slot.key, slot.hash, slot.call);
      }
    }
    // After a failure the later rows' pipelines were never the warm-up's: they go with the rest.
    draw_pipeline_drop(device, &slot.state);
  }
  free(slots);
  // A creation failure belongs to a row before the one that failed its preparation, so it wins.
  return failure != ZARN_VK_OK ? failure : prepare_failure;
}

// Releases what preparation took for the pipeline. A state with a cache entry gives back its
// reference and destroys none of the entry's objects; one without destroys what it owns. It copes
// with a half-prepared state, and the cleared handles make a second call do nothing. Framebuffer,
// samplers and descriptors are not released here.
void draw_pipeline_drop(VulkanDevice* device, DrawState* state) {
  const VulkanDispatch* vk = vk_dispatch();
  VkDevice d = device->device;
  if (state->pipeline_entry) {
    if (state->pipeline_entry->refs) state->pipeline_entry->refs--;
  } else {
    if (state->pipeline) vk->vkDestroyPipeline(d, state->pipeline, nullptr);
    if (state->pipeline_layout) vk->vkDestroyPipelineLayout(d, state->pipeline_layout, nullptr);
    if (state->set_layout) vk->vkDestroyDescriptorSetLayout(d, state->set_layout, nullptr);
    // A borrowed pass belongs to the runtime draw's table and stays there for other draws.
    if (state->render_pass && !state->render_pass_borrowed) vk->vkDestroyRenderPass(d, state->render_pass, nullptr);
  }
  if (state->vertex_module && !state->vertex_module_shared) vk->vkDestroyShaderModule(d, state->vertex_module, nullptr);
  if (state->fragment_module && !state->fragment_module_shared) {
    vk->vkDestroyShaderModule(d, state->fragment_module, nullptr);
  }
  state->pipeline_entry = nullptr;
  state->pipeline = VK_NULL_HANDLE;
  state->pipeline_layout = VK_NULL_HANDLE;
  state->set_layout = VK_NULL_HANDLE;
  state->render_pass = VK_NULL_HANDLE;
  state->vertex_module = state->fragment_module = VK_NULL_HANDLE;
}

// Binding numbers are fixed by role, not packed: 0 for the raster block, 1 to 3 for the texture
// stages, 4 for the payload. Stage mask 5 with kind 8 gives bindings 0, 1, 3 and 4.
int draw_set_layout_create(VulkanDevice* device, const DrawState* state, VkDescriptorSetLayout* out) {
  if (out) *out = VK_NULL_HANDLE;
  if (!device || !state || !out) return ZARN_VK_BAD_ARGUMENT;
  VkDescriptorSetLayoutBinding bindings[5] = {};
  uint32_t n = 0;
  // Dynamic, so the offset is supplied when the set is bound and one set can serve draws whose
  // blocks lie at different places in the same buffer.
  bindings[n++] = {0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1,
                   VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  for (uint32_t s = 0; s < 3; s++) {
    if (state->stage_mask & (1u << s)) {
      bindings[n++] = {1 + s, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
    }
  }
  if (payload_kind(state->packet.kind)) {
    bindings[n++] = {4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr};
  }
  VkDescriptorSetLayoutCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
  info.bindingCount = n;
  info.pBindings = bindings;
  VkResult r = vk_dispatch()->vkCreateDescriptorSetLayout(device->device, &info, nullptr, out);
  if (r != VK_SUCCESS) {
    *out = VK_NULL_HANDLE;
    return native(device, r, "runtime draw descriptor layout");
  }
  return ZARN_VK_OK;
}

namespace {

// A preparation up to the pipeline's creation: *pending is set when the pipeline is not in
// the cache and must still be created (its key and hash for the insert).
int pipeline_prepare_begin(VulkanDevice* device, DrawState* state, int batched, uint32_t depth, uint32_t samples,
                           int warm, PipelineKey* out_key, uint64_t* out_hash, bool* pending) {
  *pending = false;
  // Other sample counts have no slot in the render pass table. On a later failure the state keeps
  // what it has gathered so far, and the caller must run draw_pipeline_drop on it.
  if (!device || !state || (samples != 1 && samples != 2 && samples != 4)) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  RuntimeDraw* draw = state->runtime;
  PipelineKey& key = *out_key;
  pipeline_key_build(device, &state->packet, depth, samples, &key);
  const uint64_t hash = pipeline_key_hash(&key);
  *out_hash = hash;

  PipelineEntry* hit = draw ? pipeline_lookup(draw, &key, hash) : nullptr;
  if (hit) {
    // One more reference would wrap to 0 and make an entry in use look free to evict.
    if (hit->refs == UINT32_MAX) return ZARN_VK_BOUND;
    hit->refs++;
    hit->stamp = next_stamp(draw);
    draw->recent = hit;
    state->pipeline_entry = hit;
    state->render_pass = hit->render_pass;
    // Both paths with a runtime draw mark the pass as borrowed, so the drop leaves it alone.
    state->render_pass_borrowed = 1;
    state->set_layout = hit->set_layout;
    state->pipeline_layout = hit->layout;
    state->pipeline = hit->pipeline;
  } else if (draw) {
    // Render passes are made on first use and kept until close. A failed creation leaves the slot
    // null for another try.
    VkRenderPass* pass = &draw->render_passes[sample_index(samples) * 2 + (depth ? 1 : 0)];
    if (!*pass) {
      rc = render_pass_create(device, samples, depth, pass);
      if (rc) return rc;
    }
    state->render_pass = *pass;
    state->render_pass_borrowed = 1;
  } else if (!state->render_pass) {
    // Without a runtime draw the state owns its pass, and the drop destroys it.
    rc = render_pass_create(device, samples, depth, &state->render_pass);
    if (rc) return rc;
  }
  // Warm rows have no attachments to draw into. The framebuffer comes after the render pass
  // because it is created against one.
  if (!warm && !state->framebuffer) {
    rc = draw_framebuffer_prepare(device, state, depth, samples);
    if (rc) return rc;
  }
  if (!hit) {
    // Must precede the descriptor step, which runs with the state's set layout in place; on a hit
    // the entry's layout already fills that role.
    rc = draw_set_layout_create(device, state, &state->set_layout);
    if (rc) return rc;
  }
  if (!warm) {
    rc = draw_samplers_prepare(device, state);
    if (rc) return rc;
    rc = draw_descriptor_prepare(device, state, batched, hash);
    if (rc) return rc;
  }
  // A hit already has its pipeline and layout, so no shader module is looked up.
  if (hit) return ZARN_VK_OK;
  rc = pipeline_layout_create(device, state);
  if (rc) return rc;
  rc = state_module(device, state, draw_vertex_program(state->packet.kind, state->packet.program),
                    &state->vertex_module, &state->vertex_module_shared);
  if (rc) return rc;
  rc = state_module(device, state, draw_fragment_program(state->packet.program, state->packet.disabled_stages),
                    &state->fragment_module, &state->fragment_module_shared);
  if (rc) return rc;
  *pending = true;
  return ZARN_VK_OK;
}

// The creation's report and the cached entry, once the driver's call is made.
int pipeline_prepare_finish(VulkanDevice* device, DrawState* state, uint32_t depth, uint32_t samples, int warm,
                            const PipelineKey* key, uint64_t hash, const PipelineCall& call) {
  const int rc = pipeline_create_report(device, state, samples, warm, depth, call);
  if (rc) return rc;
  // A creation that was passed over leaves the pipeline null and must not be cached: an entry
  // without a pipeline would later be served as a hit.
  if (state->runtime && state->pipeline) pipeline_insert(device, state->runtime, state, key, hash);
  return ZARN_VK_OK;
}

}  // namespace

// Leaves the state ready with a pipeline, from the cache or newly made. Success or failure, the
// caller owes a draw_pipeline_drop, since a failure can come after a reference or an object was
// taken.
int draw_pipeline_prepare(VulkanDevice* device, DrawState* state, int batched, uint32_t depth, uint32_t samples,
                          int warm) {
  PipelineKey key;
  uint64_t hash = 0;
  bool pending = false;
  const int rc = pipeline_prepare_begin(device, state, batched, depth, samples, warm, &key, &hash, &pending);
  if (rc || !pending) return rc;
  return pipeline_prepare_finish(device, state, depth, samples, warm, &key, hash,
                                 pipeline_create_call(device, state, samples, warm));
}

// Checks everything that could refuse before destroying anything, so a refused close leaves the
// runtime draw usable. An already empty slot succeeds.
int runtime_draw_close(VulkanDevice* device, RuntimeDraw** slot) {
  if (!slot) return ZARN_VK_BAD_ARGUMENT;
  RuntimeDraw* draw = *slot;
  if (!draw) return ZARN_VK_OK;
  if (!device || device->self != device || draw_foreign(device, draw, slot)) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  // A lost device may be closed in any command state, since its recording will not be finished; an
  // open batch still refuses.
  if ((!device->lost && device->command_state != ZARN_VK_COMMAND_IDLE) || draw->batch) return ZARN_VK_WRONG_STATE;
  for (const PipelineEntry& e : draw->pipelines) {
    // A reference means some draw state has not been dropped and would be left with destroyed
    // handles.
    if (e.valid && e.refs) return ZARN_VK_WRONG_STATE;
  }
  if (draw_resources_referenced(draw)) return ZARN_VK_WRONG_STATE;
  // Must come before the first destroy, because Vulkan forbids destroying objects that submitted
  // work still uses. On failure nothing has been released and close can be tried again.
  rc = vk_retire_for_cleanup(device);
  if (rc) return rc;
  const VulkanDispatch* vk = vk_dispatch();
  draw_resources_destroy(device, draw);
  for (PipelineEntry& e : draw->pipelines) entry_destroy(device, &e);
  draw->recent = nullptr;
  for (VkRenderPass& pass : draw->render_passes) {
    if (pass) vk->vkDestroyRenderPass(device->device, pass, nullptr);
    // Handles are cleared as they go because the child count below can still fail; a repeated
    // close then finds nothing to destroy twice.
    pass = VK_NULL_HANDLE;
  }
  for (VkShaderModule& module : draw->modules) {
    if (module) vk->vkDestroyShaderModule(device->device, module, nullptr);
    module = VK_NULL_HANDLE;
  }
  if (draw->pipeline_cache) vk->vkDestroyPipelineCache(device->device, draw->pipeline_cache, nullptr);
  draw->pipeline_cache = VK_NULL_HANDLE;
  free(draw->batch_states);
  draw->batch_states = nullptr;
  if (draw->child_counted) {
    rc = zarn_vk_child_close(device);
    if (rc) return rc;
    // Cleared only after success, so a failed attempt is repeated by the next close and the
    // device's count is given back just once.
    draw->child_counted = 0;
  }
  bool found = false;
  // The runtime draw has to leave the device's list before it is freed, or the list would point at
  // freed memory.
  draw_link_remove(device, draw, &found);
  if (!found) return ZARN_VK_BAD_ARGUMENT;
  if (device->gpu_timing_enabled && draw->sets_allocated) {
    fprintf(stderr,
            "NATIVE_BATCH_DESCRIPTORS allocated=%llu reused=%llu shared=%llu vertex_binds_saved=%llu "
            "index_binds_saved=%llu semantic_hits=%llu semantic_bytes_saved=%llu\n",
            (unsigned long long)draw->sets_allocated, (unsigned long long)draw->sets_reused,
            (unsigned long long)draw->sets_shared, (unsigned long long)draw->vertex_binds_saved,
            (unsigned long long)draw->index_binds_saved, (unsigned long long)draw->semantic_hits,
            (unsigned long long)draw->semantic_bytes_saved);
  }
  free(draw);
  *slot = nullptr;
  return ZARN_VK_OK;
}
