/*
 * Manages reference-counted textures that either own their image or wrap one kept alive by a
 * holder, along with views of single mip levels. A level view is stored inside its texture, and
 * each reference to it also counts on the texture, so the texture cannot go away beneath a view.
 * Uploads run through the texture's own transfer scratch; one that times out stays in flight until
 * render_texture_upload_poll finishes it, and other failures mark the texture failed. The last
 * release closes the texture step by step and can be repeated after an error. Batch binding takes
 * its references through the same calls.
 */
#include "vulkan/images/render_texture.h"

#include <stdlib.h>
#include <string.h>

#include "vulkan/device/vk_dispatch.h"
#include "vulkan/device/vk_memory.h"
#include "vulkan/images/msaa_broadcast.h"

namespace {

// Uploads need the destination bit and shaders the sampled bit; callers can add usages through
// extra_usage but not remove these.
const uint32_t kTextureUsage =
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
// A count at this value is refused with ZARN_VK_BOUND, since one more would wrap it to 0.
const uint32_t kFull = UINT32_MAX;

bool device_valid(const VulkanDevice* d) { return d && d->self == d && d->cookie && d->device; }

bool image_whole(const VulkanDevice* d, const GpuImage* image) {
  return image && image->self == image && image->device == d && image->cookie == d->cookie && image->image &&
         image->view && image->memory;
}

// Ownership is read from where image points: at the embedded owned image, or elsewhere. That
// pointer and the views' back pointers refer into the struct, so a RenderTexture must not be moved
// in memory.
bool wrapped(const RenderTexture* t) { return t->image != &t->owned; }

bool texture_on(const VulkanDevice* d, const RenderTexture* t) { return t && t->device == d; }

bool view_on(const VulkanDevice* d, const TextureLevelView* v) { return v && texture_on(d, v->texture); }

// The transfer still holds work or resources of an upload.
bool transfer_bound(const TransferScratch& s) { return s.active || s.submitted || s.attempt || s.staging.open; }

// Hands rc back unchanged so callers can return it directly; kept holds the first failure of the
// texture's life, not the latest.
int texture_fail(RenderTexture* t, int rc) {
  failure_keep(&t->kept, t->device, rc);
  return rc;
}

// An upload that did not succeed: a timed-out wait stays in flight, anything else fails the
// texture.
int upload_failed(RenderTexture* t, int rc) {
  // A timeout counts as in flight only if the work was submitted. Exactly one of upload_in_flight
  // and failed is set afterwards.
  t->upload_in_flight = rc == ZARN_VK_TIMEOUT && t->transfer.submitted;
  t->failed = !t->upload_in_flight;
  t->error = (uint32_t)rc;
  return texture_fail(t, rc);
}

int upload_done(RenderTexture* t) {
  const int rc = transfer_close(t->device, &t->transfer);
  return rc ? texture_fail(t, rc) : ZARN_VK_OK;
}

// One reference, its level views named; null when out of memory.
RenderTexture* texture_new(VulkanDevice* d, uint32_t levels) {
  RenderTexture* t = (RenderTexture*)calloc(1, sizeof *t);
  if (!t) return nullptr;
  t->device = d;
  t->references = 1;
  t->levels = levels;
  // All slots are named, even those past the texture's level count; texture_level_acquire refuses
  // those.
  for (uint32_t i = 0; i < IMAGE_MAX_LEVELS; i++) {
    t->views[i].texture = t;
    t->views[i].level = i;
  }
  return t;
}

int level_view_create(RenderTexture* t, TextureLevelView* v) {
  GpuImage* image = t->image;
  VkImageViewCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = image->image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = (VkFormat)image->format;
  // One mip level and one layer, so shaders and attachments using this view see that level as
  // their whole image.
  info.subresourceRange = {image->aspect, v->level, 1, 0, 1};
  VkImageView view = VK_NULL_HANDLE;
  const VkResult r = vk_dispatch()->vkCreateImageView(t->device->device, &info, nullptr, &view);
  if (r != VK_SUCCESS) {
    return texture_fail(t, vk_failure_record_native(t->device, r, "vkCreateImageView(native surface)", nullptr));
  }
  v->view = view;
  // Marks the view for destruction in texture_close. Views borrowed from the image keep 0 here and
  // are not destroyed.
  v->view_owned = 1;
  return ZARN_VK_OK;
}

// Can be called again after a failure: each finished step clears its own mark, so a repeat
// continues where the last attempt stopped. The transfer and any outstanding GPU work must be
// finished first, because they may still use the views and image destroyed below.
int texture_close(RenderTexture* t) {
  VulkanDevice* d = t->device;
  int rc = transfer_close(d, &t->transfer);
  if (!rc) rc = vk_retire_for_cleanup(d);
  if (rc) return texture_fail(t, rc);
  for (TextureLevelView& v : t->views) {
    if (!v.view_owned) continue;
    vk_dispatch()->vkDestroyImageView(d->device, v.view, nullptr);
    v.view = VK_NULL_HANDLE;
    v.view_owned = 0;
  }
  if (wrapped(t)) {
    if (t->release) {
      rc = t->release(t->holder);
      if (rc) return texture_fail(t, rc);
      // Cleared only after success, so a holder whose release failed is asked again and a released
      // one is not.
      t->release = nullptr;
    }
  } else {
    rc = image_close(d, &t->owned);
    if (rc) return texture_fail(t, rc);
  }
  return ZARN_VK_OK;
}

}  // namespace

void failure_keep(VulkanFailure* kept, const VulkanDevice* device, int code) {
  // The first failure wins; later ones and code 0 change nothing.
  if (!kept || kept->code || !code) return;
  // The device's full record is taken only if it has the same code. Otherwise it describes some
  // other failure, and just the code is stored.
  if (device && device->failure.code == (uint32_t)code) {
    *kept = device->failure;
    return;
  }
  memset(kept, 0, sizeof *kept);
  kept->code = (uint32_t)code;
}

// The slot is filled before the image is opened, so after most errors it holds a texture the
// caller must release. Only a bad argument, a refused gate or lack of memory leaves it empty.
int render_texture_create(VulkanDevice* device, RenderTexture** slot, uint32_t width, uint32_t height,
                          uint32_t levels, uint32_t extra_usage, const RgbaLevel* pixel_levels) {
  if (!slot || *slot || !device_valid(device) || levels < 1 || levels > IMAGE_MAX_LEVELS) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  int rc = vk_device_gate(device);
  if (rc) return rc;
  RenderTexture* t = texture_new(device, levels);
  if (!t) return ZARN_VK_HOST_MEMORY;
  t->image = &t->owned;
  *slot = t;
  rc = image_open(device, &t->owned, width, height, levels, VK_FORMAT_R8G8B8A8_UNORM, extra_usage | kTextureUsage,
                  VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 1);
  if (rc) return texture_fail(t, rc);
  // The image exists from here on. If the upload below fails or times out, ready stays 1 and the
  // other flags tell the states apart.
  t->ready = 1;
  if (!pixel_levels) return ZARN_VK_OK;
  rc = upload_rgba_all(device, &t->transfer, t->image, levels, pixel_levels);
  if (rc) return upload_failed(t, rc);
  return upload_done(t);
}

// On success the texture takes over the holder and calls release on it once at the end. On failure
// the slot stays empty and the holder remains the caller's.
int render_texture_wrap(VulkanDevice* device, RenderTexture** slot, GpuImage* image, void* holder,
                        RenderTextureRelease release) {
  if (!device_valid(device) || !slot || *slot || !holder || !release || !image_whole(device, image) ||
      image->levels < 1 || image->levels > IMAGE_MAX_LEVELS) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  int rc = vk_device_gate(device);
  if (rc) return rc;
  RenderTexture* t = texture_new(device, image->levels);
  if (!t) return ZARN_VK_HOST_MEMORY;
  t->image = image;
  t->ready = 1;
  t->holder = holder;
  t->release = release;
  *slot = t;
  return ZARN_VK_OK;
}

int render_texture_retarget(RenderTexture* t, GpuImage* image) {
  if (!t || !device_valid(t->device)) return ZARN_VK_BAD_ARGUMENT;
  VulkanDevice* d = t->device;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  const GpuImage* now = t->image;
  // Only a single-level wrapped texture can change images, and the new image must match the old in
  // size, format, aspect and samples, so users that have read those properties stay correct.
  if (!wrapped(t) || t->closing || !t->ready || t->levels != 1 || !image_whole(d, image) || image->levels != 1 ||
      image->width != now->width || image->height != now->height || image->format != now->format ||
      image->aspect != now->aspect || image->samples != now->samples) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  if (image == now) return ZARN_VK_OK;
  // A command being recorded or still running may refer to the old image.
  if (d->command_state != ZARN_VK_COMMAND_IDLE || d->unretired_submission) return ZARN_VK_WRONG_STATE;
  if (t->views[0].view_owned) return ZARN_VK_BAD_ARGUMENT;
  t->image = image;
  // A view handed out earlier is repointed, so its holders see the new image through the same
  // TextureLevelView. One not yet acquired stays null and is filled on first use.
  if (t->views[0].view) t->views[0].view = image->view;
  return ZARN_VK_OK;
}

int render_texture_upload_level(RenderTexture* t, uint32_t level, const RgbaLevel* data) {
  if (!t || !device_valid(t->device)) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(t->device);
  if (rc) return rc;
  if (t->closing || !t->ready) return ZARN_VK_NOT_READY;
  if (wrapped(t) || !data || level >= t->levels) return ZARN_VK_BAD_ARGUMENT;
  // A failed texture does not recover; each further upload returns the stored error.
  if (t->failed) return (int)t->error;
  // The scratch serves one operation at a time, so a new upload must not start while it still
  // holds an earlier one.
  if (t->upload_in_flight || transfer_bound(t->transfer)) return ZARN_VK_WRONG_STATE;
  rc = upload_rgba_level(t->device, &t->transfer, t->image, level, data);
  if (rc) return upload_failed(t, rc);
  return upload_done(t);
}

int render_texture_upload_poll(RenderTexture* t) {
  if (!t || !device_valid(t->device)) return ZARN_VK_BAD_ARGUMENT;
  VulkanDevice* d = t->device;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  if (t->closing || !t->ready) return ZARN_VK_NOT_READY;
  if (t->failed) return (int)t->error;
  if (!t->upload_in_flight) return ZARN_VK_OK;
  TransferScratch& s = t->transfer;
  // The timed-out upload must still be the device's latest submission. If another was submitted
  // since, the wait below would be for the wrong work.
  if (!s.active || !s.submitted || s.serial != d->submitted_count || s.attempt != d->submission_id) {
    return ZARN_VK_WRONG_STATE;
  }
  if (d->command_state == ZARN_VK_COMMAND_PENDING) {
    rc = vk_command_wait(d, ZARN_VK_WAIT_MAX_NS);
    // The upload stays in flight after another timeout, so the caller can simply poll again.
    if (rc == ZARN_VK_TIMEOUT) return texture_fail(t, rc);
    if (rc) {
      t->failed = 1;
      t->error = (uint32_t)rc;
      return texture_fail(t, rc);
    }
  }
  // A submission can have left the pending state without this call waiting for it. With serial 7,
  // a completed count of 6 is not enough.
  if (d->command_state != ZARN_VK_COMMAND_IDLE || d->completed_count < s.serial) return ZARN_VK_NOT_READY;
  // Layouts became unknown at submission and are published only now that the GPU has finished. For
  // a multisample image the broadcast publishes the companion's layout as well.
  if (s.broadcast) msaa_broadcast_complete(s.broadcast);
  image_layout_set(t->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  s.active = 0;
  t->upload_in_flight = 0;
  return upload_done(t);
}

int render_texture_retain(RenderTexture* t) {
  if (!t || !device_valid(t->device)) return ZARN_VK_BAD_ARGUMENT;
  const int rc = vk_device_gate(t->device);
  if (rc) return rc;
  if (t->closing || !t->references) return ZARN_VK_NOT_READY;
  if (t->references == kFull) return ZARN_VK_BOUND;
  t->references++;
  return ZARN_VK_OK;
}

// Releasing an empty slot succeeds. The last reference is not counted down first: if closing
// fails, the slot and the count of 1 remain for another try, while closing already blocks new
// references.
int render_texture_release(RenderTexture** slot) {
  if (!slot) return ZARN_VK_BAD_ARGUMENT;
  RenderTexture* t = *slot;
  if (!t) return ZARN_VK_OK;
  if (!device_valid(t->device)) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(t->device);
  if (rc) return rc;
  if (!t->references) return ZARN_VK_BAD_ARGUMENT;
  if (t->references >= 2) {
    t->references--;
    *slot = nullptr;
    return ZARN_VK_OK;
  }
  t->closing = 1;
  rc = texture_close(t);
  if (rc) return rc;
  free(t);
  *slot = nullptr;
  return ZARN_VK_OK;
}

int render_texture_is_busy(const RenderTexture* t) { return t && t->upload_in_flight; }

uint32_t render_texture_refs(const RenderTexture* t) { return t ? t->references : 0; }

GpuImage* render_texture_image(const RenderTexture* t) { return t ? t->image : nullptr; }

VulkanDevice* render_texture_device(const RenderTexture* t) { return t ? t->device : nullptr; }

int texture_level_acquire(RenderTexture* t, uint32_t level, TextureLevelView** out) {
  if (!t || !out || *out || !device_valid(t->device) || level >= t->levels) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(t->device);
  if (rc) return rc;
  if (!t->ready || t->closing || t->failed || t->upload_in_flight) return ZARN_VK_NOT_READY;
  TextureLevelView* v = &t->views[level];
  if (v->references == kFull || t->references == kFull) return ZARN_VK_BOUND;
  // Created on first use and kept until the texture closes, even when the view's own count returns
  // to 0. A single-level texture borrows the image's view, which already covers that one level.
  if (!v->view) {
    if (t->levels == 1) {
      v->view = t->image->view;
    } else {
      rc = level_view_create(t, v);
      if (rc) return rc;
    }
  }
  // Both counts move together: a new texture has 1, and acquiring level 0 twice leaves the view at
  // 2 and the texture at 3.
  v->references++;
  t->references++;
  *out = v;
  return ZARN_VK_OK;
}

int texture_level_retain(TextureLevelView* v) {
  if (!v || !v->texture || !device_valid(v->texture->device)) return ZARN_VK_BAD_ARGUMENT;
  RenderTexture* t = v->texture;
  const int rc = vk_device_gate(t->device);
  if (rc) return rc;
  // An extra reference can be added only to a view somebody already holds; the first must come
  // from texture_level_acquire.
  if (!v->references || t->closing) return ZARN_VK_NOT_READY;
  if (v->references == kFull || t->references == kFull) return ZARN_VK_BOUND;
  v->references++;
  t->references++;
  return ZARN_VK_OK;
}

int texture_level_release(TextureLevelView** slot) {
  if (!slot) return ZARN_VK_BAD_ARGUMENT;
  TextureLevelView* v = *slot;
  if (!v) return ZARN_VK_OK;
  if (!v->texture || !v->references) return ZARN_VK_BAD_ARGUMENT;
  // Counted down before the texture is released, because that call may free the texture and this
  // view with it. On failure the texture still exists, so the count can be restored.
  v->references--;
  RenderTexture* t = v->texture;
  const int rc = render_texture_release(&t);
  if (rc) {
    v->references++;
    return rc;
  }
  *slot = nullptr;
  return ZARN_VK_OK;
}

// Accepts only level 0 of an owned single-sample RGBA8 image without a companion, whose layout is
// known and whose usage allows both colour attachment and transfer destination.
int texture_level_is_target(const TextureLevelView* v) {
  if (!v || !v->references || v->level != 0 || !v->texture) return 0;
  const RenderTexture* t = v->texture;
  if (wrapped(t) || !t->ready || t->failed || t->upload_in_flight || t->closing) return 0;
  const GpuImage* image = t->image;
  const uint32_t need = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  return image->samples == 1 && !image->companion && image->layout_known &&
         image->layout != VK_IMAGE_LAYOUT_UNDEFINED && image->format == VK_FORMAT_R8G8B8A8_UNORM &&
         (image->usage & need) == need;
}

RenderTexture* texture_level_texture(const TextureLevelView* v) { return v ? v->texture : nullptr; }

GpuImage* texture_level_image(const TextureLevelView* v) { return v && v->texture ? v->texture->image : nullptr; }

VkImageView texture_level_vk_view(const TextureLevelView* v) { return v ? v->view : VK_NULL_HANDLE; }

uint32_t texture_level_index(const TextureLevelView* v) { return v ? v->level : 0; }

// Result fields must be zero on entry. An error partway through leaves done at 0 but keeps
// references already taken in the resolved fields, with acquired as their count, so the caller has
// to release them.
int batch_target_bind(VulkanDevice* device, BatchTargetBinding* b) {
  if (!device_valid(device) || !b || b->resolved_color || b->resolved_depth || b->width || b->height ||
      b->samples || b->acquired || b->dropped || b->done || b->target_capable) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  if (b->texture && (b->color_view || b->depth_view)) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  // All views are checked against the device before any reference is taken, so a foreign view
  // changes nothing.
  if ((b->texture && !texture_on(device, b->texture)) || (b->color_view && !view_on(device, b->color_view)) ||
      (b->depth_view && !view_on(device, b->depth_view)) || (b->drop[0] && !view_on(device, b->drop[0])) ||
      (b->drop[1] && !view_on(device, b->drop[1]))) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  if (b->texture) {
    rc = texture_level_acquire(b->texture, 0, &b->resolved_color);
    if (rc) return rc;
  } else if (b->color_view) {
    rc = texture_level_retain(b->color_view);
    if (rc) return rc;
    b->resolved_color = b->color_view;
  }
  if (b->resolved_color) {
    b->acquired++;
    const GpuImage* image = texture_level_image(b->resolved_color);
    const uint32_t level = b->resolved_color->level;
    // A shift by 32 or more would be undefined for a 32-bit size, so the level is bounded before
    // the shifts below.
    if (!image_whole(device, image) || level >= 32 || level >= image->levels) return ZARN_VK_BAD_ARGUMENT;
    // A level's size is halved per step and never falls below 1: width 1024 at level 3 gives 128,
    // and width 5 at level 3 gives 0, raised to 1.
    b->width = image->width >> level ? image->width >> level : 1;
    b->height = image->height >> level ? image->height >> level : 1;
    b->samples = image->samples;
    // A colour view passed in directly is never reported as target capable.
    b->target_capable = b->texture ? (uint32_t)texture_level_is_target(b->resolved_color) : 0;
  }
  if (b->depth_view) {
    rc = texture_level_retain(b->depth_view);
    if (rc) return rc;
    b->resolved_depth = b->depth_view;
    b->acquired++;
  }
  // The binding stands from here; errors while dropping old views are returned but do not undo it.
  b->done = 1;
  int first = ZARN_VK_OK;
  // Old views are dropped after the new references are taken, so a texture that is both dropped
  // and bound again does not reach 0 in between.
  for (TextureLevelView*& drop : b->drop) {
    if (!drop) continue;
    rc = texture_level_release(&drop);
    // A successful release clears the entry. A failed one stays in place and the other is still
    // tried; the first error is returned.
    if (!drop) b->dropped++;
    if (rc && !first) first = rc;
  }
  return first;
}
