/*
 * Opens, checks, transitions and closes 2D Vulkan images whose record holds identity, handles,
 * memory accounting and layout. Opening validates its arguments and the physical device's limits
 * before it fills the record, then creates image, memory and view in that order; a failure after
 * that leaves a partial record for image_close to take down. Barriers are only recorded here: the
 * layout fields change when the submitting code calls image_layout_set or image_layout_forget.
 * Closing settles the snapshot and detaches captures, then drops framebuffers, the companion, the
 * handles and the memory reservation, and ends with an all-zero record.
 */
#include "vulkan/images/gpu_image.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vulkan/device/vk_dispatch.h"
#include "vulkan/device/vk_memory.h"
#include "vulkan/images/frame_capture.h"

namespace {

// Null until image_framebuffer_hooks_install runs, so image_close tests it first. Only the pointer
// is kept: the hooks structure has to outlive its installation.
const ImageFramebufferHooks* g_framebuffer_hooks = nullptr;

// Vulkan usage bits: transfer source and destination, sampled, colour attachment and depth-stencil
// attachment. The storage bit, 0x8, lies in the gap and is refused.
const uint32_t kUsageAllowed = 0x37;
// The allowed bits without the two transfer ones. image_open makes a view for each image, and
// Vulkan permits none on an image with transfer usage alone.
const uint32_t kUsageViewable = 0x34;
const uint32_t kDepthStencilAspect = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

// Member by member: `GpuImage image{}` zeroes the members but need not zero the padding
// after `samples`, so a byte scan refused such a record.
bool record_is_zero(const GpuImage* image) {
  // A member added to GpuImage needs a term here, or a record that still holds it passes as empty:
  // image_open would overwrite it and image_close would skip it.
  return !image->self && !image->companion && !image->owner && !image->samples && !image->device &&
         !image->cookie && image->image == VK_NULL_HANDLE && image->view == VK_NULL_HANDLE &&
         image->memory == VK_NULL_HANDLE && !image->memory_size && !image->reserved_bytes &&
         !image->width && !image->height && !image->levels && !image->format && !image->usage &&
         !image->aspect && !image->layout && !image->layout_known && !image->encoding && !image->live &&
         !image->serial && !image->snapshot && !image->attachments;
}

// Counts the full-size level plus each halving of the longer axis down to 1: 5x3 goes 5, 2, 1 and
// gives 3 levels, 8192 gives 14. Larger axes are capped at 14 here and refused by image_open's own
// axis check.
uint32_t level_limit(uint32_t width, uint32_t height) {
  uint32_t axis = width > height ? width : height;
  uint32_t levels = 1;
  while (axis > 1) {
    axis >>= 1;
    levels++;
  }
  return levels < IMAGE_MAX_LEVELS ? levels : IMAGE_MAX_LEVELS;
}

// Format, aspect and encoding must agree as one of three fixed combinations. Colour may not be a
// depth-stencil attachment; depth kinds have a single level and can be neither sampled nor colour
// attachments, so their contents leave the image by transfer.
bool kind_allowed(uint32_t format, uint32_t aspect, uint32_t encoding, uint32_t usage,
                  uint32_t levels) {
  if (format == VK_FORMAT_R8G8B8A8_UNORM && aspect == VK_IMAGE_ASPECT_COLOR_BIT &&
      encoding == IMAGE_ENCODING_COLOR) {
    return !(usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
  }
  const bool depth = format == VK_FORMAT_D32_SFLOAT && aspect == VK_IMAGE_ASPECT_DEPTH_BIT &&
                     encoding == IMAGE_ENCODING_DEPTH;
  const bool depth_stencil = format == VK_FORMAT_D32_SFLOAT_S8_UINT && aspect == kDepthStencilAspect &&
                             encoding == IMAGE_ENCODING_DEPTH_STENCIL;
  if (!depth && !depth_stencil) return false;
  return levels == 1 &&
         !(usage & (VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));
}

// Translates usage bits into the format features they depend on. A colour attachment must also
// support blending, so a format that can be rendered to but not blended is refused.
uint32_t features_required(uint32_t usage) {
  uint32_t need = 0;
  if (usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) need |= VK_FORMAT_FEATURE_TRANSFER_SRC_BIT;
  if (usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) need |= VK_FORMAT_FEATURE_TRANSFER_DST_BIT;
  if (usage & VK_IMAGE_USAGE_SAMPLED_BIT) need |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  if (usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) {
    need |= VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
  }
  if (usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) {
    need |= VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
  }
  return need;
}

int refuse(VulkanDevice* device, int code, const char* label, const char* message) {
  return vk_failure_record(device, code, label, message);
}

}  // namespace

void image_framebuffer_hooks_install(const ImageFramebufferHooks* hooks) { g_framebuffer_hooks = hooks; }

// A device that fails the identity test gets a bare code, since there is no valid record to write
// a failure into. The closed or lost state is tested last, and skipped for cleanup operations,
// which must still run then.
int device_check_operation(VulkanDevice* device, const char* label, int accept_closing) {
  if (!device || device->self != device || !device->cookie) return ZARN_VK_BAD_ARGUMENT;
  // Off the owner thread nothing is written: the record belongs to that thread.
  const int gate = vk_device_gate(device);
  if (gate) return gate;
  if (device->device == VK_NULL_HANDLE) {
    return refuse(device, ZARN_VK_NOT_READY, label, "actual VkDevice absent");
  }
  if (!accept_closing && (device->lost || device->closing)) {
    return refuse(device, device->lost ? ZARN_VK_LOST : ZARN_VK_NOT_READY, label,
                  "closing or terminal device");
  }
  return ZARN_VK_OK;
}

// Dereferences the device without a test, so device_check_operation has to come first, as in
// image_open and image_close.
int device_check_command_idle(VulkanDevice* device, const char* label) {
  if (device->command_state == ZARN_VK_COMMAND_IDLE) return ZARN_VK_OK;
  // Uncertain means it is not known whether the command was accepted. On a lost device the code is
  // returned without a new record, which keeps the failure already stored.
  if (device->command_state == ZARN_VK_COMMAND_UNCERTAIN) {
    if (device->lost) return ZARN_VK_LOST;
    return refuse(device, ZARN_VK_NATIVE, label, "uncertain command quarantined");
  }
  char message[96];
  snprintf(message, sizeof message, "command_state actual=%u required=%u; no implicit settle/replay",
           device->command_state, ZARN_VK_COMMAND_IDLE);
  return refuse(device, ZARN_VK_WRONG_STATE, label, message);
}

// Source and destination use the same level and aspect, so the regions suit two images of equal
// shape. A depth-stencil image with one level yields two regions, depth then stencil.
uint32_t image_copy_regions(const GpuImage* image, VkImageCopy* regions, uint32_t capacity) {
  uint32_t count = 0;
  const uint32_t aspects[3] = {VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_ASPECT_STENCIL_BIT};
  for (uint32_t level = 0; level < image->levels; level++) {
    // Vulkan's mip size: halve per level, but never below 1. For 5x3, level 1 is 2x1 and level 2
    // is 1x1, where 3 >> 2 would give 0.
    const uint32_t w = image->width >> level ? image->width >> level : 1;
    const uint32_t h = image->height >> level ? image->height >> level : 1;
    for (uint32_t aspect : aspects) {
      if (!(image->aspect & aspect)) continue;
      // Returns 0 rather than the regions that fit, so a caller cannot mistake a partial copy for
      // a whole one.
      if (count == capacity) return 0;
      VkImageCopy& r = regions[count++];
      r = {};
      r.srcSubresource = {aspect, level, 0, 1};
      r.dstSubresource = {aspect, level, 0, 1};
      r.extent = {w, h, 1};
    }
  }
  return count;
}

void image_layout_set(GpuImage* image, uint32_t layout) {
  if (!image) return;
  image->layout = layout;
  image->layout_known = 1;
}

// The old layout value stays in the field but no longer counts: image_transition refuses the image
// until a layout is set again, unless the caller asks for a fresh transition.
void image_layout_forget(GpuImage* image) {
  if (image) image->layout_known = 0;
}

// Refusals up to zarn_vk_child_open leave the record zero. Any later failure leaves a live, partly
// filled record, and the caller must pass it to image_close before using it again.
int image_open(VulkanDevice* device, GpuImage* image, uint32_t width, uint32_t height,
               uint32_t levels, uint32_t format, uint32_t usage, uint32_t aspect,
               uint32_t encoding, uint32_t samples) {
  const char* label = "image_open";
  int rc = device_check_operation(device, label, 0);
  if (rc) return rc;
  rc = device_check_command_idle(device, label);
  if (rc) return rc;
  // Overwriting an open record would lose its handles, so only an empty one is accepted.
  if (!image || !record_is_zero(image)) {
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "semantically empty original image required");
  }
  if ((samples != 1 && samples != 2 && samples != 4) || (samples > 1 && levels != 1)) {
    return refuse(device, ZARN_VK_UNSUPPORTED, label, "unsupported sample count or multisample mip levels");
  }
  char message[192];
  const uint32_t max_levels = level_limit(width, height);
  if (levels < 1 || width < 1 || width > IMAGE_MAX_AXIS || height < 1 || height > IMAGE_MAX_AXIS ||
      levels > max_levels) {
    snprintf(message, sizeof message,
             "geometry actual=%ux%u levels=%u; axes required1..8192 levels required1..%u", width,
             height, levels, max_levels);
    return refuse(device, ZARN_VK_BOUND, label, message);
  }
  if (!usage || (usage & ~kUsageAllowed)) {
    snprintf(message, sizeof message, "usage actual=%#x required nonzero subset=%#x", usage, kUsageAllowed);
    return refuse(device, ZARN_VK_UNSUPPORTED, label, message);
  }
  if (!(usage & kUsageViewable)) {
    snprintf(message, sizeof message, "usage actual=%#x required at least one view-compatible bit from=%#x",
             usage, kUsageViewable);
    return refuse(device, ZARN_VK_UNSUPPORTED, label, message);
  }
  if (!kind_allowed(format, aspect, encoding, usage, levels)) {
    snprintf(message, sizeof message,
             "format/aspect/encoding actual=%d/%#x/%u; required 37/COLOR/0 or126/DEPTH/1 "
             "or130/DEPTH_STENCIL/2; native129 denied",
             (int)format, aspect, encoding);
    return refuse(device, ZARN_VK_UNSUPPORTED, label, message);
  }
  // The arguments are accepted from here on, so an older failure is erased and whatever is
  // recorded next belongs to this open.
  memset(&device->failure, 0, sizeof device->failure);

  const VulkanDispatch* vk = vk_dispatch();
  VkFormatProperties props = {};
  vk->vkGetPhysicalDeviceFormatProperties(device->physical_device, (VkFormat)format, &props);
  const uint32_t need = features_required(usage);
  if ((props.optimalTilingFeatures & need) != need) {
    snprintf(message, sizeof message, "format=%d optimal=%#x required=%#x", (int)format,
             (unsigned)props.optimalTilingFeatures, need);
    return refuse(device, ZARN_VK_UNSUPPORTED, "vkGetPhysicalDeviceFormatProperties", message);
  }
  VkImageFormatProperties limits = {};
  VkResult r = vk->vkGetPhysicalDeviceImageFormatProperties(
      device->physical_device, (VkFormat)format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, usage, 0,
      &limits);
  if (r != VK_SUCCESS) {
    return vk_failure_record_native(device, r, "vkGetPhysicalDeviceImageFormatProperties", nullptr);
  }
  // Vulkan's sample count flags equal the counts themselves, so 4 samples can be tested against
  // the mask directly and later cast for info.samples.
  if (limits.maxExtent.width < width || limits.maxExtent.height < height ||
      limits.maxMipLevels < levels || !(limits.sampleCounts & samples)) {
    snprintf(message, sizeof message, "actual geometry=%ux%u/%u max=%ux%u/%u samples=%#x required sample1",
             width, height, levels, limits.maxExtent.width, limits.maxExtent.height,
             limits.maxMipLevels, (unsigned)limits.sampleCounts);
    return refuse(device, ZARN_VK_BOUND, label, message);
  }
  // Counted before the record is filled: if this fails the record is still zero, and once it
  // succeeds image_close has exactly one zarn_vk_child_close to make.
  rc = zarn_vk_child_open(device);
  if (rc) return rc;

  // Identity and live go in before any Vulkan object exists, because image_close accepts only a
  // record that has them; a failed vkCreateImage can then still be cleaned up.
  image->self = image;
  image->device = device;
  image->cookie = device->cookie;
  image->live = 1;
  image->serial = ++device->image_serial_counter;
  image->samples = samples;
  image->width = width;
  image->height = height;
  image->levels = levels;
  image->format = format;
  image->usage = usage;
  image->aspect = aspect;
  image->encoding = encoding;
  image_layout_set(image, VK_IMAGE_LAYOUT_UNDEFINED);

  VkImageCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = (VkFormat)format;
  info.extent = {width, height, 1};
  info.mipLevels = levels;
  info.arrayLayers = 1;
  info.samples = (VkSampleCountFlagBits)samples;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  r = vk->vkCreateImage(device->device, &info, nullptr, &image->image);
  if (r != VK_SUCCESS) {
    // The handle is not dependable after a failed create, and image_close destroys whatever is
    // nonzero. The memory and view handles are reset for the same reason.
    image->image = VK_NULL_HANDLE;
    return vk_failure_record_native(device, r, "vkCreateImage", nullptr);
  }
  VkMemoryRequirements requirements = {};
  vk->vkGetImageMemoryRequirements(device->device, image->image, &requirements);
  image->memory_size = requirements.size;
  uint32_t type = 0;
  rc = vk_memory_type_find(device, requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0, &type);
  if (rc) return rc;
  // The budget is taken before the allocation, and reserved_bytes is written only once that
  // succeeds, so image_close gives back just what was granted.
  rc = vk_memory_reserve(device, requirements.size);
  if (rc) return rc;
  image->reserved_bytes = requirements.size;
  VkMemoryAllocateInfo alloc = {};
  alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
  alloc.allocationSize = requirements.size;
  alloc.memoryTypeIndex = type;
  r = vk->vkAllocateMemory(device->device, &alloc, nullptr, &image->memory);
  if (r != VK_SUCCESS) {
    image->memory = VK_NULL_HANDLE;
    rc = vk_failure_record_native(device, r, "vkAllocateMemory(image)", nullptr);
    // Returned at once, and the field zeroed, so that image_close does not release the same bytes
    // twice. The native failure stays the result.
    vk_memory_release(device, image->reserved_bytes);
    image->reserved_bytes = 0;
    return rc;
  }
  // Vulkan requires the image to be bound to memory before a view of it is created.
  r = vk->vkBindImageMemory(device->device, image->image, image->memory, 0);
  if (r != VK_SUCCESS) return vk_failure_record_native(device, r, "vkBindImageMemory", nullptr);
  VkImageViewCreateInfo view = {};
  view.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  view.image = image->image;
  view.viewType = VK_IMAGE_VIEW_TYPE_2D;
  view.format = (VkFormat)format;
  view.subresourceRange = {aspect, 0, levels, 0, 1};
  r = vk->vkCreateImageView(device->device, &view, nullptr, &image->view);
  if (r != VK_SUCCESS) {
    image->view = VK_NULL_HANDLE;
    return vk_failure_record_native(device, r, "vkCreateImageView", nullptr);
  }
  return ZARN_VK_OK;
}

int image_open_with_companion(VulkanDevice* device, GpuImage* image, uint32_t width,
                              uint32_t height, uint32_t levels, uint32_t format, uint32_t usage,
                              uint32_t aspect, uint32_t encoding, uint32_t samples) {
  int rc = image_open(device, image, width, height, levels, format, usage, aspect, encoding, samples);
  if (rc || samples == 1) return rc;
  GpuImage* companion = (GpuImage*)calloc(1, sizeof *companion);
  if (!companion) {
    return refuse(device, ZARN_VK_HOST_MEMORY, "image_open", "resolve owner allocation failed");
  }
  // Linked first, so a failed open is released with its owner.
  image->companion = companion;
  rc = image_open(device, companion, width, height, levels, format, usage, aspect, encoding, 1);
  if (rc) return rc;
  // Set last: image_is_complete demands this back link, so a multisample image counts as complete
  // only after its companion has opened fully.
  companion->owner = image;
  return ZARN_VK_OK;
}

// Tests the record's address, device, cookie and handles, then the companion. The recursion is one
// deep: a companion has one sample and must have no companion itself.
int image_is_complete(const VulkanDevice* device, const GpuImage* image) {
  if (!device || !image || image->self != image || image->device != device ||
      image->cookie != device->cookie || !image->live || !image->image || !image->view ||
      !image->memory) {
    return 0;
  }
  if (image->samples == 1) return image->companion == nullptr;
  if (image->samples != 2 && image->samples != 4) return 0;
  const GpuImage* c = image->companion;
  return c && c->owner == image && c->samples == 1 && c->width == image->width &&
         c->height == image->height && c->format == image->format && image_is_complete(device, c);
}

GpuImage* image_resolved(GpuImage* image) {
  if (!image) return nullptr;
  return image->companion ? image->companion : image;
}

// Closing an empty record succeeds, so a second close does no harm. Each handle is nulled as it is
// destroyed, and on an early return the record stays live, so a later call resumes with what is
// left.
int image_close(VulkanDevice* device, GpuImage* image) {
  if (!image) return ZARN_VK_BAD_ARGUMENT;
  if (record_is_zero(image)) return ZARN_VK_OK;
  const char* label = "image_close";
  int rc = device_check_operation(device, label, 1);
  if (rc) return rc;
  if (image->self != image || image->device != device || image->cookie != device->cookie ||
      !image->live) {
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "copied or wrong-core image");
  }
  // Runs before the idle check, because the pending snapshot copy may be the very command that
  // keeps the stream busy.
  rc = image_snapshot_settle(device, image);
  if (rc) return rc;
  image_capture_detach(image);
  if (!device->lost) {
    rc = device_check_command_idle(device, label);
    if (rc) return rc;
  }
  const VulkanFailure saved = device->failure;
  const bool drop = g_framebuffer_hooks && device->runtime_draw_head;
  // Asked before anything is destroyed, so a refusal leaves the framebuffers, the view and the
  // image intact.
  if (drop && g_framebuffer_hooks->check) {
    rc = g_framebuffer_hooks->check(device, image);
    if (rc) return rc;
  }
  rc = vk_retire_for_cleanup(device);
  if (rc) return rc;
  if (drop && g_framebuffer_hooks->drop) g_framebuffer_hooks->drop(device, image);
  if (image->companion) {
    // The companion is freed only after its close succeeded; after a failure it stays linked,
    // since this pointer is the only way to reach it for another try.
    rc = image_close(device, image->companion);
    if (rc) return rc;
    free(image->companion);
    image->companion = nullptr;
  }
  const VulkanDispatch* vk = vk_dispatch();
  if (image->view) vk->vkDestroyImageView(device->device, image->view, nullptr);
  image->view = VK_NULL_HANDLE;
  if (image->image) vk->vkDestroyImage(device->device, image->image, nullptr);
  image->image = VK_NULL_HANDLE;
  if (image->memory) vk->vkFreeMemory(device->device, image->memory, nullptr);
  image->memory = VK_NULL_HANDLE;
  if (image->reserved_bytes) {
    rc = vk_memory_release(device, image->reserved_bytes);
    if (rc) return rc;
    image->reserved_bytes = 0;
  }
  rc = zarn_vk_child_close(device);
  if (rc) return rc;
  memset(image, 0, sizeof *image);
  // Puts back the failure that was recorded before teardown, so cleanup after an error does not
  // hide its cause.
  if (saved.code) device->failure = saved;
  return ZARN_VK_OK;
}

int image_barrier(VulkanDevice* device, GpuImage* image, uint32_t old_layout, uint32_t new_layout,
                  uint32_t src_stages, uint32_t dst_stages, uint32_t src_access,
                  uint32_t dst_access) {
  const char* label = "image_barrier";
  int rc = device_check_operation(device, label, 0);
  if (rc) return rc;
  if (!image_is_complete(device, image)) {
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "original complete same-core image required");
  }
  // Vulkan's original pipeline barrier does not take empty stage masks, and a barrier can only go
  // into a command buffer that is recording.
  if (!src_stages || !dst_stages || device->command_state != ZARN_VK_COMMAND_RECORDING) {
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "recording command and nonzero stage masks required");
  }
  VkImageMemoryBarrier barrier = {};
  barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  barrier.srcAccessMask = src_access;
  barrier.dstAccessMask = dst_access;
  barrier.oldLayout = (VkImageLayout)old_layout;
  barrier.newLayout = (VkImageLayout)new_layout;
  barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  barrier.image = image->image;
  barrier.subresourceRange = {image->aspect, 0, image->levels, 0, 1};
  vk_dispatch()->vkCmdPipelineBarrier(device->command_buffer, src_stages, dst_stages, 0, 0, nullptr, 0,
                                      nullptr, 1, &barrier);
  return ZARN_VK_OK;
}

// Derives the source half of the barrier from the stored layout. The destination stage is fixed to
// transfer, so other uses have to call image_barrier. The stored layout stays as it was until the
// submitter publishes the new one.
int image_transition(VulkanDevice* device, GpuImage* image, uint32_t new_layout,
                     uint32_t dst_access, int fresh) {
  const char* label = "image_transition";
  int rc = device_check_operation(device, label, 0);
  if (rc) return rc;
  if (!image_is_complete(device, image)) {
    return refuse(device, ZARN_VK_BAD_ARGUMENT, label, "original complete same-core image required");
  }
  // Starting from UNDEFINED lets the driver discard the contents, so the caller must ask for it
  // with fresh, meaning that it overwrites the image.
  if (!image->layout_known && !fresh) {
    return refuse(device, ZARN_VK_NOT_READY, label, "uncertain layout; explicit fresh wholeclear required");
  }
  const uint32_t old_layout = image->layout_known ? image->layout : (uint32_t)VK_IMAGE_LAYOUT_UNDEFINED;
  const bool defined = old_layout != VK_IMAGE_LAYOUT_UNDEFINED;
  // The record does not say what used the image last, so a defined layout waits for all commands
  // and all memory access. From UNDEFINED there is nothing to preserve or wait for.
  const uint32_t src_stage = defined ? VK_PIPELINE_STAGE_ALL_COMMANDS_BIT : VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
  const uint32_t src_access = defined ? VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT : 0;
  return image_barrier(device, image, old_layout, new_layout, src_stage, VK_PIPELINE_STAGE_TRANSFER_BIT,
                       src_access, dst_access);
}
