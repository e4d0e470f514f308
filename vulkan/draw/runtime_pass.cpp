/*
 * Records one admitted draw into the device's command buffer, submits it, waits for it and reads
 * back its visibility count. runtime_pass_execute drives a standalone draw through barriers,
 * render pass, optional readback and submission, then hands over to runtime_pass_complete.
 * draw_state_record is the part that emits a single draw inside an open render pass, and it can
 * build on the state left by the draw before it. Image layouts are the shared state to watch:
 * barriers start from the layout stored in each GpuImage, submission forgets it, and completion
 * stores the final one. The finish and visibility entry points accept only a state that still sits
 * in its slot and carries the device's cookie.
 */
#include "vulkan/draw/runtime_pass.h"

#include <stdlib.h>
#include <string.h>

#include "vulkan/device/vk_dispatch.h"
#include "vulkan/draw/draw_resources.h"
#include "vulkan/images/frame_capture.h"

namespace {

// Five seconds, in nanoseconds, the limit for one wait on the device.
const uint64_t kWaitNs = 5000000000ull;

// The slot must still point back at this state, so a state that was replaced in its slot is
// refused, as is one whose cookie no longer matches the device's.
bool state_ours(const VulkanDevice* device, const DrawState* s) {
  return device && s && s->slot && *s->slot == s && s->device == device && s->cookie == device->cookie;
}

// With no known layout the barrier starts from UNDEFINED, which Vulkan accepts for an image in any
// layout but which allows the driver to discard the contents. An image whose pixels matter must
// therefore have its layout known before it gets here.
uint32_t current_layout(const GpuImage* image) {
  return image->layout_known ? image->layout : (uint32_t)VK_IMAGE_LAYOUT_UNDEFINED;
}

// The attachments and sampled images a recording touches; each barrier starts from the
// image's current layout.
}  // namespace

// Color is required; depth and both companions are optional. The source side names all commands
// and all memory access, so it covers whatever used the image last. The first failing barrier
// stops the rest and its code is returned, so earlier images may already have been transitioned.
int draw_attachment_barriers(VulkanDevice* device, const DrawAttachments* a) {
  const uint32_t color_access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
  const uint32_t depth_access =
      VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
  const uint32_t memory = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  const uint32_t tests = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  int rc = image_barrier(device, a->color, current_layout(a->color), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                         VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, memory,
                         color_access);
  if (!rc && a->depth) {
    rc = image_barrier(device, a->depth, current_layout(a->depth), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, tests, memory, depth_access);
  }
  // A companion is only written in the pass, so it gets write access alone, while the main
  // attachments also need read access for blending and the depth and stencil tests.
  if (!rc && a->color->companion) {
    GpuImage* c = a->color->companion;
    rc = image_barrier(device, c, current_layout(c), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, memory,
                       VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
  }
  if (!rc && a->depth && a->depth->companion) {
    GpuImage* c = a->depth->companion;
    rc = image_barrier(device, c, current_layout(c), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, tests, memory, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT);
  }
  return rc;
}

// An image already known to be in the read-only layout is skipped, since a read after a read needs
// no barrier. Like the attachment barriers, this has to be recorded before the render pass begins.
int draw_sampled_barrier(VulkanDevice* device, GpuImage* image) {
  if (image->layout_known && image->layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) return ZARN_VK_OK;
  return image_barrier(device, image, current_layout(image), VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                       VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
}

// Used once work has been submitted but its end has not been confirmed. During that time no stored
// layout is relied on; publish_attachments stores the final ones after a successful wait.
void draw_attachments_forget(const DrawAttachments* a) {
  image_layout_forget(a->color);
  if (a->color->companion) image_layout_forget(a->color->companion);
  if (a->depth) {
    image_layout_forget(a->depth);
    if (a->depth->companion) image_layout_forget(a->depth->companion);
  }
}

namespace {

// Stores the layouts the finished commands left behind, so it must agree with the barriers in
// readback_record. With a readback, the copied image ends as a transfer source: the companion when
// there is one, else the attachment itself. An attachment that has a companion was not copied and
// stays in its attachment layout.
void publish_attachments(const DrawAttachments* a, bool read_back) {
  GpuImage* color = a->color;
  GpuImage* depth = a->depth;
  image_layout_set(color, read_back && !color->companion ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL
                                                         : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  if (color->companion) {
    image_layout_set(color->companion,
                     read_back ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  }
  if (depth) {
    image_layout_set(depth, read_back && !depth->companion ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL
                                                           : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    if (depth->companion) {
      image_layout_set(depth->companion, read_back ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL
                                                   : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    }
  }
}

// The distinct sampled images of one draw.
uint32_t draw_stage_images(const DrawState* s, GpuImage* out[3]) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < 3; i++) {
    if (!(s->stage_mask & (1u << i))) continue;
    GpuImage* img = s->attachments.stages[i];
    bool seen = false;
    for (uint32_t j = 0; j < n; j++) seen = seen || out[j] == img;
    if (!seen) out[n++] = img;
  }
  return n;
}

// Makes host writes to the whole buffer visible to the given stage. No queue family ownership
// changes hands.
void buffer_barrier(VkCommandBuffer cb, VkBuffer buffer, uint32_t dst_stage, uint32_t dst_access) {
  VkBufferMemoryBarrier b = {};
  b.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
  b.dstAccessMask = dst_access;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.buffer = buffer;
  b.size = VK_WHOLE_SIZE;
  vk_dispatch()->vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_HOST_BIT, dst_stage, 0, 0, nullptr, 1, &b, 0, nullptr);
}

// Null means the draw has no buffer of this class; callers use that both as a presence test and to
// compare bindings between draws.
VkBuffer buffer_of(const DrawState* s, uint32_t cls) { return s->buffers[cls] ? s->buffers[cls]->buffer : nullptr; }

// No clear values are passed, so the render pass must not have an attachment that clears on load.
// The area starts at 0,0 and spans the packet's target size.
void begin_pass(VulkanDevice* device, const DrawState* s) {
  VkRenderPassBeginInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  info.renderPass = s->render_pass;
  info.framebuffer = s->framebuffer;
  info.renderArea.extent = {s->packet.target_width, s->packet.target_height};
  vk_dispatch()->vkCmdBeginRenderPass(device->command_buffer, &info, VK_SUBPASS_CONTENTS_INLINE);
}

// Must run after the render pass has ended, because image copies are not allowed inside one. It
// needs both a color and a depth image.
void readback_record(VulkanDevice* device, DrawState* s) {
  const VulkanDispatch* vk = vk_dispatch();
  GpuImage* color = image_resolved(s->attachments.color);
  GpuImage* depth = image_resolved(s->attachments.depth);
  const uint32_t tests = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
  image_barrier(device, color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
  image_barrier(device, depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                tests, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
                VK_ACCESS_TRANSFER_READ_BIT);
  // The readback buffer holds three tightly packed planes, each starting at a multiple of the
  // color size: color at 0, depth at c, stencil at 2c. With c = 4096 they start at 0, 4096 and
  // 8192. Depth and stencil take separate copies because a region may name only one aspect.
  const uint64_t c = s->readback_color_size;
  VkBufferImageCopy region = {};
  region.imageExtent = {s->packet.target_width, s->packet.target_height, 1};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  vk->vkCmdCopyImageToBuffer(device->command_buffer, color->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                             s->readback.buffer, 1, &region);
  region.bufferOffset = c;
  region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
  vk->vkCmdCopyImageToBuffer(device->command_buffer, depth->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                             s->readback.buffer, 1, &region);
  region.bufferOffset = 2 * c;
  region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
  vk->vkCmdCopyImageToBuffer(device->command_buffer, depth->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                             s->readback.buffer, 1, &region);
  // Makes the copied bytes visible to host reads; waiting for the submission alone does not do
  // that.
  VkBufferMemoryBarrier b = {};
  b.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.buffer = s->readback.buffer;
  b.size = VK_WHOLE_SIZE;
  vk->vkCmdPipelineBarrier(device->command_buffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0,
                           nullptr, 1, &b, 0, nullptr);
}

bool has_payload_offset(const DrawState* s) { return s->buffers[POOL_PAYLOAD] != nullptr; }

}  // namespace

// Emits only what differs from prev; a null prev emits everything. prev must be the draw recorded
// directly before this one in the same command buffer, with nothing else changing state in
// between, or a skipped call leaves a wrong value in force. The render pass must be open, and
// barriers and query resets already recorded.
int draw_state_record(VulkanDevice* device, DrawState* s, const DrawState* prev) {
  if (!device || !s) return ZARN_VK_BAD_ARGUMENT;
  const VulkanDispatch* vk = vk_dispatch();
  VkCommandBuffer cb = device->command_buffer;
  const DrawPacket& p = s->packet;
  const DrawPacket* q = prev ? &prev->packet : nullptr;
  if (!prev || prev->pipeline != s->pipeline) vk->vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s->pipeline);
  // With extended dynamic state these values are set per draw; without it they can come only from
  // the pipeline, whose key has fields for them. Skipping unchanged values across a pipeline
  // change relies on both pipelines declaring them dynamic.
  if (draw_dynamic_state(device)) {
    if (!q || q->cull_mode != p.cull_mode) device->cmd_set_cull_mode(cb, p.cull_mode);
    if (!q || q->front_face != p.front_face) device->cmd_set_front_face(cb, (VkFrontFace)p.front_face);
    if (!q || q->depth_test != p.depth_test) device->cmd_set_depth_test_enable(cb, p.depth_test);
    if (!q || q->depth_write != p.depth_write) device->cmd_set_depth_write_enable(cb, p.depth_write);
    if (!q || q->depth_compare != p.depth_compare) device->cmd_set_depth_compare_op(cb, (VkCompareOp)p.depth_compare);
    if (!q || q->stencil_test != p.stencil_test) device->cmd_set_stencil_test_enable(cb, p.stencil_test);
    // One call sets all four values, so a change in any of them sends them all again, for both
    // faces.
    if (!q || q->stencil_fail != p.stencil_fail || q->stencil_pass != p.stencil_pass ||
        q->stencil_depth_fail != p.stencil_depth_fail || q->stencil_compare != p.stencil_compare) {
      device->cmd_set_stencil_op(cb, VK_STENCIL_FACE_FRONT_AND_BACK, (VkStencilOp)p.stencil_fail,
                                 (VkStencilOp)p.stencil_pass, (VkStencilOp)p.stencil_depth_fail,
                                 (VkCompareOp)p.stencil_compare);
    }
    if (!q || q->blend_enable != p.blend_enable) {
      const VkBool32 enable = p.blend_enable;
      device->cmd_set_color_blend_enable(cb, 0, 1, &enable);
    }
    // The packet has a single set of factors and one operation, so alpha blends with the same ones
    // as color.
    if (!q || q->blend_src != p.blend_src || q->blend_dst != p.blend_dst || q->blend_op != p.blend_op) {
      VkColorBlendEquationEXT eq = {(VkBlendFactor)p.blend_src, (VkBlendFactor)p.blend_dst, (VkBlendOp)p.blend_op,
                                    (VkBlendFactor)p.blend_src, (VkBlendFactor)p.blend_dst, (VkBlendOp)p.blend_op};
      device->cmd_set_color_blend_equation(cb, 0, 1, &eq);
    }
    if (!q || q->color_write_mask != p.color_write_mask) {
      const VkColorComponentFlags mask = p.color_write_mask;
      device->cmd_set_color_write_mask(cb, 0, 1, &mask);
    }
  }
  if (!q || q->viewport_x != p.viewport_x || q->viewport_y != p.viewport_y || q->viewport_width != p.viewport_width ||
      q->viewport_height != p.viewport_height || q->viewport_min_depth != p.viewport_min_depth ||
      q->viewport_max_depth != p.viewport_max_depth) {
    const VkViewport v = {p.viewport_x,      p.viewport_y,         p.viewport_width,
                          p.viewport_height, p.viewport_min_depth, p.viewport_max_depth};
    vk->vkCmdSetViewport(cb, 0, 1, &v);
  }
  if (!q || q->scissor_x != p.scissor_x || q->scissor_y != p.scissor_y || q->scissor_width != p.scissor_width ||
      q->scissor_height != p.scissor_height) {
    const VkRect2D r = {{p.scissor_x, p.scissor_y}, {p.scissor_width, p.scissor_height}};
    vk->vkCmdSetScissor(cb, 0, 1, &r);
  }
  // Compared as four bytes and converted to floats only when sent: 255 becomes 1.0 and 51 becomes
  // 0.2.
  if (!q || memcmp(q->blend_constants, p.blend_constants, 4) != 0) {
    const float c[4] = {p.blend_constants[0] / 255.0f, p.blend_constants[1] / 255.0f, p.blend_constants[2] / 255.0f,
                        p.blend_constants[3] / 255.0f};
    vk->vkCmdSetBlendConstants(cb, c);
  }
  if (!q || q->stencil_compare_mask != p.stencil_compare_mask) {
    vk->vkCmdSetStencilCompareMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, p.stencil_compare_mask);
  }
  if (!q || q->stencil_write_mask != p.stencil_write_mask) {
    vk->vkCmdSetStencilWriteMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, p.stencil_write_mask);
  }
  if (!q || q->stencil_reference != p.stencil_reference) {
    vk->vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, p.stencil_reference);
  }
  const VkBuffer vertex = buffer_of(s, POOL_VERTEX);
  // The buffer is bound at offset zero and first_vertex selects the draw's data. Draws that share
  // one buffer thus need no new bind, and the saving is counted only while GPU timing is on.
  if (!prev || buffer_of(prev, POOL_VERTEX) != vertex) {
    const VkDeviceSize zero = 0;
    vk->vkCmdBindVertexBuffers(cb, 0, 1, &vertex, &zero);
  } else if (device->gpu_timing_enabled && s->runtime) {
    s->runtime->vertex_binds_saved++;
  }
  // Only program 1 takes push constants. They are kept from the previous draw only if that one
  // also used program 1, with the same pipeline layout and equal bytes; a draw of another program
  // in between forces a resend.
  if (p.program == 1) {
    const bool same = q && q->program == 1 && prev->pipeline_layout == s->pipeline_layout &&
                      memcmp(q->combiner, p.combiner, sizeof p.combiner) == 0 &&
                      memcmp(q->fog_color, p.fog_color, sizeof p.fog_color) == 0;
    if (!same) {
      // The combiner fills bytes 0 to 107, bytes 108 to 111 stay zero, and the fog color fills 112
      // to 127. That makes exactly 128 bytes, the smallest push constant limit Vulkan guarantees.
      uint8_t block[128] = {};
      memcpy(block, p.combiner, 108);
      memcpy(block + 112, p.fog_color, 16);
      vk->vkCmdPushConstants(cb, s->pipeline_layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, 128, block);
    }
  }
  // Dynamic offsets are given in binding order, raster inputs first and payload second, and their
  // count must equal the number of dynamic buffers in the set layout. A draw without a payload
  // buffer therefore passes one.
  uint32_t offsets[2] = {(uint32_t)s->offsets[POOL_UNIFORM], (uint32_t)s->offsets[POOL_PAYLOAD]};
  const uint32_t offset_count = has_payload_offset(s) ? 2 : 1;
  // A changed offset alone is enough to bind again, as draws may share one descriptor set and
  // differ only in where their data lies.
  if (!prev || prev->pipeline_layout != s->pipeline_layout || prev->descriptor_set != s->descriptor_set ||
      prev->offsets[POOL_UNIFORM] != s->offsets[POOL_UNIFORM] ||
      prev->offsets[POOL_PAYLOAD] != s->offsets[POOL_PAYLOAD]) {
    vk->vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s->pipeline_layout, 0, 1, &s->descriptor_set,
                                offset_count, offsets);
  }
  // The query encloses just this draw, so its result counts this draw's samples alone. Precise
  // mode asks for the real count, not merely zero or nonzero.
  if (s->query_pool) vk->vkCmdBeginQuery(cb, s->query_pool, s->query_index, VK_QUERY_CONTROL_PRECISE_BIT);
  if (p.index_count) {
    const VkBuffer index = buffer_of(s, POOL_INDEX);
    if (!prev || buffer_of(prev, POOL_INDEX) != index) {
      vk->vkCmdBindIndexBuffer(cb, index, 0, VK_INDEX_TYPE_UINT16);
    } else if (device->gpu_timing_enabled && s->runtime) {
      s->runtime->index_binds_saved++;
    }
    // The index buffer is bound at zero, so the byte offset becomes a count of 16-bit indices:
    // offset 96 gives first index 48. The offset must be even. first_vertex is added to each
    // index, which lets the indices stay relative to the draw's own vertices.
    vk->vkCmdDrawIndexed(cb, p.index_count, 1, (uint32_t)(s->offsets[POOL_INDEX] / 2), (int32_t)s->first_vertex, 0);
  } else {
    vk->vkCmdDraw(cb, p.vertex_count, 1, s->first_vertex, 0);
  }
  if (s->query_pool) vk->vkCmdEndQuery(cb, s->query_pool, s->query_index);
  return ZARN_VK_OK;
}

// Runs one draw from admission to completion and blocks until the GPU is done or the wait fails.
// Deferred packets are refused before anything is admitted. A failure after admission returns
// without clearing *out, so the caller still has the state to clean up.
int runtime_pass_execute(VulkanDevice* device, RuntimeDraw** runtime_slot, DrawState** out,
                         const DrawAttachments* attachments, const DrawPacket* packet) {
  if (!runtime_slot || !packet) return ZARN_VK_BAD_ARGUMENT;
  if (packet->deferred) return ZARN_VK_UNSUPPORTED;
  int rc = draw_admit(device, runtime_slot, out, attachments, packet, VK_NULL_HANDLE, nullptr, 0);
  if (rc) return rc;
  DrawState* s = *out;
  const DrawAttachments* a = &s->attachments;
  // Done before the command buffer is begun and before the state is marked recorded, so a failure
  // here returns with neither in effect.
  rc = image_snapshot_settle(device, a->color);
  if (!rc) rc = image_snapshot_settle(device, a->depth);
  if (rc) return rc;
  // Set before the first step that can leave commands behind. Within this code only a successful
  // completion clears it, so a failure from here on leaves the state marked.
  s->recorded = 1;
  rc = vk_command_begin(device);
  if (rc) return rc;
  GpuImage* sampled[3];
  const uint32_t n = draw_stage_images(s, sampled);
  // Layout changes come before the render pass, as these images cannot be transitioned freely
  // inside it.
  for (uint32_t i = 0; i < n && !rc; i++) rc = draw_sampled_barrier(device, sampled[i]);
  if (!rc) rc = draw_attachment_barriers(device, a);
  if (rc) return rc;
  VkCommandBuffer cb = device->command_buffer;
  buffer_barrier(cb, buffer_of(s, POOL_VERTEX), VK_PIPELINE_STAGE_VERTEX_INPUT_BIT,
                 VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT);
  if (s->packet.index_count) {
    buffer_barrier(cb, buffer_of(s, POOL_INDEX), VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, VK_ACCESS_INDEX_READ_BIT);
  }
  if (buffer_of(s, POOL_PAYLOAD)) {
    buffer_barrier(cb, buffer_of(s, POOL_PAYLOAD), VK_PIPELINE_STAGE_VERTEX_SHADER_BIT, VK_ACCESS_UNIFORM_READ_BIT);
  }
  buffer_barrier(cb, buffer_of(s, POOL_UNIFORM),
                 VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                 VK_ACCESS_UNIFORM_READ_BIT);
  const VulkanDispatch* vk = vk_dispatch();
  // Vulkan requires the reset before the query is used and outside a render pass.
  if (s->query_pool) vk->vkCmdResetQueryPool(cb, s->query_pool, 0, 1);
  begin_pass(device, s);
  draw_state_record(device, s, nullptr);
  vk->vkCmdEndRenderPass(cb);
  if (s->packet.readback) readback_record(device, s);
  // The id is compared and not inferred from the return code: a submit may report an error after
  // the device has moved to a new id. Keeping that id ties the state to the submission, and
  // draw_state_readback_unprepared also tests it.
  const uint64_t before = device->submission_id;
  rc = vk_command_submit(device, 0, nullptr, nullptr, 0, nullptr);
  if (device->submission_id != before) s->submission_id = device->submission_id;
  if (rc) {
    // The failed call left a submission the device has not retired, so the GPU may or may not have
    // applied the transitions and no touched image keeps its stored layout.
    if (device->unretired_submission) {
      draw_attachments_forget(a);
      for (uint32_t i = 0; i < n; i++) image_layout_forget(sampled[i]);
    }
    return rc;
  }
  s->submitted = 1;
  s->submitted_count = device->submitted_count;
  draw_attachments_forget(a);
  for (uint32_t i = 0; i < n; i++) image_layout_forget(sampled[i]);
  return runtime_pass_complete(device, s);
}

// The wait names no submission, so the state must belong to the device's latest one, by both id
// and count. A state submitted at count 7 is refused once the device stands at 8. If the wait
// fails, finished stays 0 and runtime_pass_finish can try again.
int runtime_pass_complete(VulkanDevice* device, DrawState* s) {
  if (!device || !s) return ZARN_VK_BAD_ARGUMENT;
  if (!s->submitted || s->submission_id != device->submission_id || s->submitted_count != device->submitted_count) {
    return ZARN_VK_NATIVE;
  }
  int rc = vk_command_wait(device, kWaitNs);
  if (rc) return rc;
  // Only a successful wait gets here, so the layouts stored now are those the GPU really reached.
  publish_attachments(&s->attachments, s->packet.readback != 0);
  GpuImage* sampled[3];
  const uint32_t n = draw_stage_images(s, sampled);
  for (uint32_t i = 0; i < n; i++) image_layout_set(sampled[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  s->recorded = 0;
  s->finished = 1;
  return ZARN_VK_OK;
}

// Can be called repeatedly: a finished state returns success without another wait. That test comes
// before the lost check, so once the gate has passed, a draw that completed earlier does not
// report a lost device.
int runtime_pass_finish(VulkanDevice* device, DrawState* s) {
  if (!state_ours(device, s)) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (s->finished) return ZARN_VK_OK;
  if (device->lost) return ZARN_VK_LOST;
  return runtime_pass_complete(device, s);
}

// Success with a flag of 0 means the draw had no visibility query; a flag of 1 means the value is
// valid. Both outputs are zeroed before the remaining checks, so later failures leave them at
// zero. The call never waits for a result: unfinished work gives the not-ready code.
int draw_visibility_result(VulkanDevice* device, DrawState* s, uint64_t* out_value, uint32_t* out_flag) {
  if (!out_value || !out_flag) return ZARN_VK_BAD_ARGUMENT;
  *out_flag = 0;
  *out_value = 0;
  if (!state_ours(device, s)) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (!s->query_pool) return ZARN_VK_OK;
  if (device->lost) return ZARN_VK_LOST;
  if (!s->finished) return ZARN_VK_NOT_READY;
  const VulkanDispatch* vk = vk_dispatch();
  if (s->query_shared) {
    RuntimeDraw* draw = s->runtime;
    DrawBatch* b = draw ? draw->batch : nullptr;
    // A shared query is readable only while the runtime draw still has a batch and its query pool
    // is the one this state recorded into. The index check also keeps the lookup below within the
    // queries in use.
    if (!b || s->query_index >= draw->batch_query_count || s->query_pool != draw->batch_queries) {
      return ZARN_VK_BAD_ARGUMENT;
    }
    // The first reader fetches the results of the whole batch in one call and later readers use
    // the stored array. With 40 queries, one call fetches 40 values of 8 bytes and the other 39
    // draws make none. The mark is set only on success, so a not-ready answer is asked for again
    // next time.
    if (!b->query_results_read) {
      const VkResult r = vk->vkGetQueryPoolResults(device->device, draw->batch_queries, 0, draw->batch_query_count,
                                                   sizeof b->query_results, b->query_results, sizeof(uint64_t),
                                                   VK_QUERY_RESULT_64_BIT);
      if (r == VK_NOT_READY) return ZARN_VK_NOT_READY;
      if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkGetQueryPoolResults", "batch visibility results");
      b->query_results_read = 1;
    }
    *out_value = b->query_results[s->query_index];
  } else {
    // A draw with its own pool uses query 0, the one runtime_pass_execute resets.
    uint64_t value = 0;
    const VkResult r = vk->vkGetQueryPoolResults(device->device, s->query_pool, 0, 1, sizeof value, &value,
                                                 sizeof value, VK_QUERY_RESULT_64_BIT);
    if (r == VK_NOT_READY) return ZARN_VK_NOT_READY;
    if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkGetQueryPoolResults", "runtime visibility result");
    *out_value = value;
  }
  *out_flag = 1;
  return ZARN_VK_OK;
}

// True while a readback is pending for a draw that has no submission id yet, so the readback
// buffer holds nothing from it.
int draw_state_readback_unprepared(const DrawState* s) {
  return s && s->readback_pending && !s->submission_id ? 1 : 0;
}

namespace {

// Counts only the draw's own share of an arena but the full reserved size of a separate buffer. A
// 300-byte vertex range in an 8 MiB arena adds 300, not 8 MiB, so summing over a batch does not
// count the arena once per draw.
uint64_t state_bytes(const DrawState* s) {
  uint64_t bytes = s->readback.reserved_bytes;
  for (uint32_t c = 0; c < POOL_CLASSES; c++) {
    if (s->in_arena[c]) {
      bytes += s->bytes[c];
    } else if (s->buffers[c]) {
      bytes += s->buffers[c]->reserved_bytes;
    }
  }
  return bytes;
}

}  // namespace

// Each output pointer may be null, and a null state reports zeros.
void draw_state_stats(const DrawState* s, uint64_t* submission_id, uint64_t* submitted_count, uint64_t* bytes_held,
                      uint32_t* framebuffer_present) {
  if (submission_id) *submission_id = s ? s->submission_id : 0;
  if (submitted_count) *submitted_count = s ? s->submitted_count : 0;
  if (bytes_held) *bytes_held = s ? state_bytes(s) : 0;
  if (framebuffer_present) *framebuffer_present = s && s->framebuffer ? 1 : 0;
}
