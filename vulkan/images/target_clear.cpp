/*
 * Clears one level of a colour image and chosen aspects of a depth image, together with their
 * companion images, through the device's own command buffer. target_clear_record checks its
 * arguments before it touches the TargetClear, then records, submits and ends in
 * target_clear_poll, which waits a bounded time. After a timeout the caller polls again, and the
 * tracked layouts stay forgotten until a poll sees the work finished. target_clear_close retires
 * work that may still be in the stream and zeroes the struct, so the device and the images have to
 * outlive an active clear.
 */
#include "vulkan/images/target_clear.h"

#include <math.h>
#include <string.h>

#include "vulkan/device/vk_dispatch.h"
#include "vulkan/device/vk_memory.h"
#include "vulkan/images/image_transfer.h"
#include "vulkan/images/render_texture.h"

namespace {

const uint32_t kTransferDst = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;

bool device_valid(const VulkanDevice* d) { return d && d->self == d && d->cookie && d->device; }

// The first error sticks: target_clear_poll returns it once failed is set.
int clear_fail(TargetClear* c, int rc) {
  if (!c->failed) {
    c->failed = 1;
    c->error = (uint32_t)rc;
  }
  failure_keep(&c->kept, c->device, rc);
  return rc;
}

// An image whose layout is not known is cleared only when the clear covers all of it.
bool layout_clearable(const VulkanDevice* d, const GpuImage* image, bool whole) {
  if (!image) return true;
  if (!image->layout_known && !whole) return false;
  const GpuImage* c = image->companion;
  if (!c) return true;
  // The companion receives the same clear, so it has to be writable itself and pass the same
  // layout test.
  return target_image_is_writable(d, c) && (c->layout_known || whole);
}

void layouts_forget(GpuImage* a, GpuImage* b) {
  GpuImage* all[4] = {a, b, a ? a->companion : nullptr, b ? b->companion : nullptr};
  for (GpuImage* image : all) image_layout_forget(image);
}

void layouts_set(GpuImage* a, GpuImage* b, uint32_t layout) {
  GpuImage* all[4] = {a, b, a ? a->companion : nullptr, b ? b->companion : nullptr};
  for (GpuImage* image : all) {
    if (image) image_layout_set(image, layout);
  }
}

// The capture is detached only after the snapshot settled, so a failure here stops the clear
// before anything is recorded.
int settle(VulkanDevice* d, GpuImage* image) {
  if (!image) return ZARN_VK_OK;
  const int rc = image_snapshot_settle(d, image);
  if (rc) return rc;
  image_capture_detach(image);
  return ZARN_VK_OK;
}

int record_color(VulkanDevice* d, GpuImage* image, uint32_t level, const uint8_t bytes[4]) {
  int rc = image_transition(d, image, kTransferDst, VK_ACCESS_TRANSFER_WRITE_BIT, 1);
  if (rc) return rc;
  VkClearColorValue value = {};
  // Maps 0..255 to 0..1: 255 gives 1.0 and 51 gives 0.2.
  for (int i = 0; i < 4; i++) value.float32[i] = (float)bytes[i] / 255.0f;
  const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, level, 1, 0, 1};
  vk_dispatch()->vkCmdClearColorImage(d->command_buffer, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &value,
                                      1, &range);
  return ZARN_VK_OK;
}

int record_depth(VulkanDevice* d, GpuImage* image, uint32_t aspects, float depth, uint32_t stencil) {
  int rc = image_transition(d, image, kTransferDst, VK_ACCESS_TRANSFER_WRITE_BIT, 1);
  if (rc) return rc;
  const VkClearDepthStencilValue value = {depth, stencil};
  const VkImageSubresourceRange range = {aspects, 0, 1, 0, 1};
  vk_dispatch()->vkCmdClearDepthStencilImage(d->command_buffer, image->image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                             &value, 1, &range);
  return ZARN_VK_OK;
}

}  // namespace

int target_image_is_writable(const VulkanDevice* d, const GpuImage* image) {
  return image && image->self == image && image->device == d && image->cookie == d->cookie && image->image &&
         image->view && image->memory && (image->usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT);
}

int target_clear_record(VulkanDevice* d, TargetClear* c, GpuImage* color, uint32_t level, GpuImage* depth,
                        const ClearRequest* request) {
  // Mask bits are 1 for colour, 2 for depth and 4 for stencil, hence the limit of 7. A finished
  // clear is still active and has to be closed before the struct is used again.
  if (!device_valid(d) || !c || !request || c->active || request->mask > 7) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  const uint32_t mask = request->mask;
  GpuImage* clear_color = nullptr;
  if (mask & 1) {
    if (!target_image_is_writable(d, color) || color->aspect != VK_IMAGE_ASPECT_COLOR_BIT || level >= color->levels) {
      return ZARN_VK_BAD_ARGUMENT;
    }
    clear_color = color;
  }
  GpuImage* clear_depth = nullptr;
  uint32_t aspects = 0;
  // A depth or stencil request without a depth image is left out, not refused.
  if (depth && (mask & 6)) {
    if (!target_image_is_writable(d, depth) || depth == color || depth->levels != 1 ||
        !(depth->aspect & VK_IMAGE_ASPECT_DEPTH_BIT)) {
      return ZARN_VK_BAD_ARGUMENT;
    }
    // Only aspects the image has remain: mask 6 on a depth-only image leaves the depth bit, and
    // mask 4 leaves nothing, so that image is not cleared.
    const uint32_t named = (mask & 2 ? (uint32_t)VK_IMAGE_ASPECT_DEPTH_BIT : 0u) | (mask & 4 ? (uint32_t)VK_IMAGE_ASPECT_STENCIL_BIT : 0u);
    aspects = depth->aspect & named;
    if ((aspects & VK_IMAGE_ASPECT_DEPTH_BIT) &&
        !(isfinite(request->depth) && request->depth >= 0.0f && request->depth <= 1.0f)) {
      return ZARN_VK_BAD_ARGUMENT;
    }
    if (aspects) clear_depth = depth;
  }
  // Leaving an undefined layout may discard the contents, which only a clear of the whole image
  // makes up for: level 0 of a single-level colour image, or each aspect of the depth image.
  if (!layout_clearable(d, clear_color, clear_color && level == 0 && clear_color->levels == 1) ||
      !layout_clearable(d, clear_depth, clear_depth && aspects == clear_depth->aspect)) {
    return ZARN_VK_NOT_READY;
  }
  if (d->lost) return ZARN_VK_LOST;
  if (d->closing || !d->command_buffer) return ZARN_VK_NOT_READY;
  if (clear_color || clear_depth) {
    if (d->command_state != ZARN_VK_COMMAND_IDLE || d->unretired_submission) return ZARN_VK_WRONG_STATE;
    rc = settle(d, clear_color);
    if (!rc) rc = settle(d, clear_depth);
    if (rc) return rc;
  }
  // Refusals above leave the struct as it was; from here on it is active and needs a close.
  memset(c, 0, sizeof *c);
  c->device = d;
  c->color = clear_color;
  c->depth = clear_depth;
  c->active = 1;
  if (!clear_color && !clear_depth) {
    c->done = 1;
    return ZARN_VK_OK;
  }
  // Set before the begin, so that a close after any later failure retires what the stream holds.
  c->recorded = 1;
  rc = vk_command_begin(d);
  if (rc) return clear_fail(c, rc);
  if (clear_color) {
    rc = record_color(d, clear_color, level, request->color);
    if (!rc && clear_color->companion) rc = record_color(d, clear_color->companion, level, request->color);
    if (rc) return clear_fail(c, rc);
  }
  if (clear_depth) {
    // 1.0 is a filler for a stencil-only clear, where Vulkan ignores the depth value.
    float value = aspects & VK_IMAGE_ASPECT_DEPTH_BIT ? request->depth : 1.0f;
    if (clear_depth->encoding == IMAGE_ENCODING_DEPTH_STENCIL) {
      value = (float)(depth_quantize(value) / 16777215.0);
    }
    rc = record_depth(d, clear_depth, aspects, value, request->stencil);
    if (!rc && clear_depth->companion) {
      rc = record_depth(d, clear_depth->companion, aspects, value, request->stencil);
    }
    if (rc) return clear_fail(c, rc);
  }
  const uint64_t before = d->submission_id;
  rc = vk_command_submit(d, 0, nullptr, nullptr, 0, nullptr);
  // attempt stays zero when the submit took no new id.
  if (d->submission_id != before) c->attempt = d->submission_id;
  if (rc) {
    // In these states the work may have reached the queue, so the old layouts no longer count.
    if (d->command_state == ZARN_VK_COMMAND_PENDING || d->command_state == ZARN_VK_COMMAND_UNCERTAIN) {
      layouts_forget(clear_color, clear_depth);
    }
    return clear_fail(c, rc);
  }
  c->submitted = 1;
  c->serial = d->submitted_count;
  layouts_forget(clear_color, clear_depth);
  return target_clear_poll(c);
}

int target_clear_poll(TargetClear* c) {
  if (!c || !c->active || !device_valid(c->device)) return ZARN_VK_BAD_ARGUMENT;
  VulkanDevice* d = c->device;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  if (c->done) return ZARN_VK_OK;
  if (c->failed) return (int)c->error;
  // After another submission the device's state describes other work and says nothing about this
  // clear.
  if (!c->submitted || c->attempt != d->submission_id || c->serial != d->submitted_count) {
    return ZARN_VK_WRONG_STATE;
  }
  if (d->command_state == ZARN_VK_COMMAND_PENDING) {
    rc = vk_command_wait(d, ZARN_VK_WAIT_MAX_NS);
    // A timeout does not set failed, so the next poll waits again.
    if (rc == ZARN_VK_TIMEOUT) {
      failure_keep(&c->kept, d, rc);
      return rc;
    }
    if (rc) return clear_fail(c, rc);
  }
  if (d->command_state != ZARN_VK_COMMAND_IDLE || d->completed_count < c->serial) return ZARN_VK_NOT_READY;
  layouts_set(c->color, c->depth, kTransferDst);
  c->done = 1;
  c->recorded = 0;
  return ZARN_VK_OK;
}

int target_clear_close(TargetClear* c) {
  if (!c) return ZARN_VK_BAD_ARGUMENT;
  if (!c->active) return ZARN_VK_OK;
  VulkanDevice* d = c->device;
  if (!device_valid(d)) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  // Only a clear whose work may still be in the stream has anything to retire; a finished
  // one must not discard another operation's recording.
  if (c->recorded) {
    // An unretired submission with another id belongs to someone else and must not be retired
    // here.
    if (d->unretired_submission && d->submission_id != c->attempt) return ZARN_VK_WRONG_STATE;
    rc = vk_retire_for_cleanup(d);
    if (rc) {
      failure_keep(&c->kept, d, rc);
      if (c->failed && !c->error) c->error = (uint32_t)rc;
      return rc;
    }
  }
  memset(c, 0, sizeof *c);
  return ZARN_VK_OK;
}
