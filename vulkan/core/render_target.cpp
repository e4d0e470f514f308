/*
 * Manages render targets, each made of two colour images and one depth-stencil image, from
 * creation through clears, uploads, draws, readbacks, leases and bindings to close. The public
 * functions enter the core, run a matching locked body and leave again with its code. Counters on
 * the target record what each image holds, and the uncertain flag marks contents that cannot be
 * relied on. Work that fails midway makes its target the core's pending one until it is finished
 * or settled. Draws go out singly or gather in one open batch per core. The commit sets at the end
 * let batches and clears made elsewhere update the same counters.
 */
#include "vulkan/core/render_target.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vulkan/core/loading_pass.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/draw/draw_admit.h"
#include "vulkan/draw/draw_resources.h"
#include "vulkan/draw/runtime_pass.h"
#include "vulkan/images/frame_capture.h"

namespace {

const uint32_t kColorUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
// Unlike colour, depth has no sampled usage.
const uint32_t kDepthUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;

// The public functions pass the locked body's call as the code argument, so the body has run in
// full before the core is left.
int leave(RenderCore* core, int code) {
  render_core_leave(core);
  return code;
}

// Size of one plane, used for both the colour and the depth buffer. The cast makes the product
// 64-bit: 1920 by 1080 gives 8294400 bytes.
uint64_t image_bytes(const RenderTarget* t) { return (uint64_t)t->width * t->height * 4; }

bool layout_defined(const GpuImage* image) {
  return image->live && image->layout_known && image->layout != VK_IMAGE_LAYOUT_UNDEFINED;
}

// A companion image counts too: if its layout is still undefined, the pair is undefined.
bool image_defined(const GpuImage* image) {
  return layout_defined(image) && (!image->companion || layout_defined(image->companion));
}

// Nulling both pointers makes a second call harmless, since free accepts null.
void buffers_free(uint8_t** a, uint8_t** b) {
  free(*a);
  free(*b);
  *a = *b = nullptr;
}

// Ownership of the spare passes to the caller. A spare always fits, because a target's width and
// height are set once at creation and all its buffers have that one size.
uint8_t* buffer_take(uint8_t** spare, uint64_t bytes) {
  uint8_t* b = *spare;
  *spare = nullptr;
  return b ? b : (uint8_t*)malloc(bytes);
}

}  // namespace

// Gives both buffers or none: when one allocation fails the other is freed as well. Buffers left
// from an earlier attempt are dropped first.
bool render_target_pending_alloc(RenderTarget* t, bool depth) {
  render_target_pending_free(t);
  t->pending_color = buffer_take(&t->spare_color, image_bytes(t));
  if (depth) t->pending_depth = buffer_take(&t->spare_depth, image_bytes(t));
  if (!t->pending_color || (depth && !t->pending_depth)) {
    render_target_pending_free(t);
    return false;
  }
  return true;
}

void render_target_pending_free(RenderTarget* t) { buffers_free(&t->pending_color, &t->pending_depth); }

void render_target_readback_publish(RenderTarget* t, uint32_t index, uint32_t mode) {
  // The buffers replaced stay as spares unless spares are already kept.
  uint8_t** olds[2] = {&t->readback_color, &t->readback_depth};
  // Recycling the replaced buffers lets steady readbacks alternate between two sets without
  // calling malloc each time.
  uint8_t** spares[2] = {&t->spare_color, &t->spare_depth};
  for (int k = 0; k < 2; k++) {
    if (!*spares[k]) {
      *spares[k] = *olds[k];
    } else {
      free(*olds[k]);
    }
    *olds[k] = nullptr;
  }
  // Ownership moves from pending to readback. A readback taken without depth leaves readback_depth
  // null, and readback_copy_locked then refuses it.
  t->readback_color = t->pending_color;
  t->readback_depth = t->pending_depth;
  t->pending_color = t->pending_depth = nullptr;
  t->readback_generation++;
  t->readback_valid = mode == 1;
  t->readback_index = index;
  t->readback_flag = mode == 1;
  t->readback_reserved = 0;
  t->data_present = 1;
  t->readback_mode = mode;
  // These copies date the snapshot. readback_locked compares the colour and depth ones with the
  // live epochs to see whether the pixels are still current.
  t->snapshot_content_epoch = t->content_epoch;
  t->snapshot_color_epoch = t->color_epoch[index];
  t->snapshot_depth_epoch = t->depth_epoch;
}

namespace {


// Only forgets the batch's bookkeeping; the device batch itself has to be closed before this is
// called.
void batch_drop(RenderCore* core, RenderTarget* t) {
  if (core->batch_target == t) core->batch_target = nullptr;
  t->batch_texture = nullptr;
  t->batch_count = 0;
  t->batch_state = TARGET_BATCH_OPEN;
}

// The gates most content operations share.
int content_gates(RenderCore* core, const RenderTarget* t) {
  if (!t) return RENDER_UNKNOWN;
  if (core->retiring || t->closing) return RENDER_RETIRING;
  if (!t->valid) return RENDER_NOT_READY;
  if (t->borrows || t->request_binding) return RENDER_BUSY;
  return RENDER_OK;
}

bool saturated(uint64_t v) { return v == UINT64_MAX; }

// Stops at the maximum instead of wrapping: UINT64_MAX - 1 plus 3 gives UINT64_MAX.
uint64_t add_saturating(uint64_t v, uint64_t n) { return v > UINT64_MAX - n ? UINT64_MAX : v + n; }

// Asks the device about both formats with the exact usage the images will have, because colour and
// depth may support different sample counts and extents.
int samples_check(RenderCore* core, const RenderTargetSpec* s) {
  const VulkanDispatch* vk = vk_dispatch();
  const struct {
    uint32_t format;
    uint32_t usage;
  } formats[2] = {{RENDER_COLOR_FORMAT, kColorUsage}, {RENDER_DEPTH_STENCIL_FORMAT, kDepthUsage}};
  for (const auto& f : formats) {
    VkImageFormatProperties p = {};
    const VkResult r = vk->vkGetPhysicalDeviceImageFormatProperties(
        core->device->physical_device, (VkFormat)f.format, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, f.usage, 0, &p);
    // An unsupported format is an ordinary answer and is refused as such, while other errors go
    // through the device failure path.
    if (r == VK_ERROR_FORMAT_NOT_SUPPORTED) {
      return render_core_refuse(core, RENDER_UNSUPPORTED, RENDER_STAGE_IMAGE, "resource samples",
                                "image format not supported");
    }
    if (r != VK_SUCCESS) {
      return render_core_fail_from_device(
          core, vk_failure_record_native(core->device, r, "resource samples", "image format capability query"),
          RENDER_STAGE_IMAGE);
    }
    // Vulkan's sample-count bits equal the counts they name, so 4 samples can be tested directly
    // against the mask.
    if (!(p.sampleCounts & s->samples)) {
      return render_core_refuse(core, RENDER_UNSUPPORTED, RENDER_STAGE_IMAGE, "resource samples",
                                "sample count not supported");
    }
    if (p.maxExtent.width < s->width || p.maxExtent.height < s->height) {
      return render_core_refuse(core, RENDER_RANGE, RENDER_STAGE_IMAGE, "resource samples",
                                "image extent not supported");
    }
  }
  return RENDER_OK;
}

// The generation taken after an image opened; a saturated counter latches 3.
int image_generation(RenderCore* core, RenderTarget* t, uint64_t* out) {
  *out = render_generation_take();
  // Zero is the generator's sign that no generation is left. The refusal comes before the latch,
  // which copies the core's current report.
  if (*out) return RENDER_OK;
  render_core_refuse(core, RENDER_RANGE, RENDER_STAGE_IMAGE, "render-target-create", "generation counter saturated");
  render_target_latch(core, t);
  return RENDER_RANGE;
}

// Links the target into the core and publishes it through slot before its images are opened. If an
// image then fails, the target stays listed with valid at 0 and its first failure kept, and the
// caller must still close it.
int create_locked(RenderCore* core, RenderTarget** slot, const RenderTargetSpec* s) {
  if (core->retiring) return RENDER_RETIRING;
  if (!slot || !render_core_span_is_free(core, slot, sizeof *slot) || !s || *slot) return RENDER_BAD_ARGUMENT;
  if (s->version != RENDER_TARGET_SPEC_VERSION || s->word1 != 1 || s->kind != RENDER_TARGET_KIND) {
    return RENDER_BAD_PROFILE;
  }
  const uint64_t pixels = (uint64_t)s->width * s->height;
  // A multisampled image needs one plane more, so 4 samples count as 5 planes. At 1280 by 720 that
  // is 921600 pixels and a minimum image budget of 5 * 921600 * 16 = 73728000.
  const uint64_t planes = s->samples + (s->samples > 1 ? 1 : 0);
  if ((s->samples != 1 && s->samples != 2 && s->samples != 4) || s->width < 1 ||
      s->width > RENDER_TARGET_MAX_AXIS || s->height < 1 || s->height > RENDER_TARGET_MAX_AXIS ||
      pixels * 4 > RENDER_TARGET_MAX_IMAGE_BYTES || s->image_budget < planes * pixels * 16 ||
      s->readback_budget < pixels * 16 || core->target_count >= RENDER_CORE_MAX_TARGETS) {
    return RENDER_RANGE;
  }
  int rc = RENDER_OK;
  if (s->samples > 1) {
    rc = samples_check(core, s);
    if (rc) return rc;
  }
  // A target whose close has begun but not finished blocks new ones.
  for (const RenderTarget* t = core->targets; t; t = t->next) {
    if (t->closing) return RENDER_RETIRING;
  }
  rc = render_core_admit(core);
  if (rc) return rc;
  // Taken before the allocation, so running out of generations leaves nothing to undo.
  const uint64_t generation = render_generation_take();
  if (!generation) return RENDER_RANGE;
  RenderTarget* t = (RenderTarget*)calloc(1, sizeof *t);
  if (!t) return RENDER_NO_MEMORY;
  // close_locked later accepts only this same slot address, not another variable holding the same
  // pointer.
  t->owner_slot = slot;
  t->core_generation = core->generation;
  t->resource_generation = generation;
  t->width = s->width;
  t->height = s->height;
  t->word1 = 1;
  t->word2 = 2;
  t->target_word = 2;
  t->samples = s->samples;
  // Records the amount the target needs, not the larger budget the caller may have offered.
  t->image_budget = planes * pixels * 16;
  t->readback_bytes = pixels * 8;
  // Starting at 1 keeps a zero serial out of all leases.
  t->lease_serial = 1;
  t->next = core->targets;
  core->targets = t;
  core->target_count++;
  *slot = t;
  VulkanDevice* d = core->device;
  for (uint32_t i = 0; i < 2; i++) {
    rc = render_target_fail(core, t,
                            image_open_with_companion(d, &t->color[i], s->width, s->height, 1, RENDER_COLOR_FORMAT,
                                                      kColorUsage, VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR,
                                                      s->samples),
                            RENDER_STAGE_IMAGE);
    if (rc) return rc;
    rc = image_generation(core, t, &t->color_generation[i]);
    if (rc) return rc;
  }
  rc = render_target_fail(core, t,
                          image_open_with_companion(d, &t->depth, s->width, s->height, 1, RENDER_DEPTH_STENCIL_FORMAT,
                                                    kDepthUsage, VK_IMAGE_ASPECT_DEPTH_BIT |
                                                    VK_IMAGE_ASPECT_STENCIL_BIT,
                                                    IMAGE_ENCODING_DEPTH_STENCIL, s->samples),
                          RENDER_STAGE_IMAGE);
  if (rc) return rc;
  rc = image_generation(core, t, &t->depth_generation);
  if (rc) return rc;
  // Set only after all three images are open; until then the content operations refuse the target.
  t->valid = 1;
  render_target_stats_refresh(t);
  render_core_report_clear(core);
  return RENDER_OK;
}

// Copies the stored figures as they stand, so the caller refreshes the statistics first. The
// memset gives fields not listed here a zero value.
void info_fill(const RenderCore* core, RenderTarget* t, RenderTargetInfo* o) {
  memset(o, 0, sizeof *o);
  o->core_generation = t->core_generation;
  o->resource_generation = t->resource_generation;
  o->color_generation[0] = t->color_generation[0];
  o->color_generation[1] = t->color_generation[1];
  o->depth_generation = t->depth_generation;
  o->readback_generation = t->readback_generation;
  o->clear_generation = t->clear_generation;
  o->width = t->width;
  o->height = t->height;
  o->word1 = t->word1;
  o->word2 = t->word2;
  o->samples = t->samples;
  o->valid = t->valid;
  o->closing = t->closing;
  o->borrows = t->borrows;
  o->color_images = t->color_images;
  o->depth_image = t->depth_image;
  o->in_flight = t->in_flight;
  o->color_companions = t->color_companions;
  o->depth_companion = t->depth_companion;
  o->color_samples = t->color_samples;
  o->depth_samples = t->depth_samples;
  o->target_word = t->target_word;
  o->pending_kind = t->pending_kind;
  o->pending_submission = t->pending_submission;
  o->pending_attempt = t->pending_attempt;
  o->device_lost = core->device->lost;
  o->memory_bytes = t->memory_bytes;
  o->staging_bytes = t->staging_bytes;
  o->readback_valid = t->readback_valid;
  o->readback_index = t->readback_index;
  o->uncertain = t->uncertain;
  o->image_budget = t->image_budget;
  o->readback_bytes = t->readback_bytes;
  o->first_failure = t->first_failure;
  o->content_epoch = t->content_epoch;
  o->color_epoch[0] = t->color_epoch[0];
  o->color_epoch[1] = t->color_epoch[1];
  o->depth_epoch = t->depth_epoch;
  o->draw_generation = t->draw_generation;
  o->snapshot_content_epoch = t->snapshot_content_epoch;
  o->snapshot_color_epoch = t->snapshot_color_epoch;
  o->snapshot_depth_epoch = t->snapshot_depth_epoch;
  o->initialized_copy[0] = t->initialized_copy[0];
  o->initialized_copy[1] = t->initialized_copy[1];
  o->depth_initialized = t->depth_initialized;
  o->readback_flag = t->readback_flag;
  o->readback_reserved = t->readback_reserved;
  o->data_present = t->data_present;
  o->readback_mode = t->readback_mode;
}

// Refused while anything still refers to the target: leases or bindings through borrows, attached
// views, a request binding or pending work. The device must be idle too, unless it is lost.
int close_locked(RenderCore* core, RenderTarget** slot) {
  if (core->batch_target) return RENDER_BATCH_OPEN;
  RenderTarget* t = slot ? render_target_find(core, *slot) : nullptr;
  if (!t || t->owner_slot != slot) return RENDER_UNKNOWN;
  VulkanDevice* d = core->device;
  if (t->borrows || t->attached_views || t->request_binding || core->pending_target ||
      (d->command_state != ZARN_VK_COMMAND_IDLE && !d->lost)) {
    return RENDER_BUSY;
  }
  // Marked before teardown, so a failure part way leaves a target that can no longer be used but
  // can be closed again with another call.
  t->valid = 0;
  t->closing = 1;
  // The passes and the transfer go before the images they work on, and the first failure stops the
  // chain.
  int rc = render_target_fail(core, t, loading_pass_close(d, &t->loading_pass), RENDER_STAGE_CLOSE);
  if (!rc) rc = render_target_fail(core, t, transfer_close(d, &t->transfer), RENDER_STAGE_CLOSE);
  if (!rc) rc = render_target_fail(core, t, image_close(d, &t->depth), RENDER_STAGE_CLOSE);
  if (!rc) rc = render_target_fail(core, t, image_close(d, &t->color[1]), RENDER_STAGE_CLOSE);
  if (!rc) rc = render_target_fail(core, t, image_close(d, &t->color[0]), RENDER_STAGE_CLOSE);
  if (rc) return rc;
  // The target is unlinked and its memory freed only after all device objects are gone, so a
  // failed close still finds it in the list.
  for (RenderTarget** p = &core->targets; *p; p = &(*p)->next) {
    if (*p == t) {
      *p = t->next;
      break;
    }
  }
  core->target_count--;
  buffers_free(&t->readback_color, &t->readback_depth);
  buffers_free(&t->spare_color, &t->spare_depth);
  render_target_pending_free(t);
  free(t);
  *slot = nullptr;
  return RENDER_OK;
}

// Abandons the pending operation instead of finishing it: its device objects are released and its
// buffers dropped. The target ends up uncertain, because nobody knows how much of the work reached
// the images.
int settle_locked(RenderCore* core, RenderTarget* target) {
  RenderTarget* t = render_target_find(core, target);
  if (!t) return RENDER_UNKNOWN;
  // A healthy open batch is not pending and has to be ended through render_target_batch_finish.
  if (core->batch_target && t->pending_kind == TARGET_PENDING_NONE) return RENDER_BATCH_OPEN;
  if (t->request_binding || t->borrows) return RENDER_BUSY;
  if (core->pending_target && core->pending_target != t) return RENDER_BUSY;
  if (t->pending_kind == TARGET_PENDING_NONE) return RENDER_OK;
  VulkanDevice* d = core->device;
  int code = 0;
  if (t->pending_kind == TARGET_PENDING_VIEWPORT) {
    // The uncertain command may be discarded only if it is the one this target recorded. Otherwise
    // the wrong submission would be thrown away, so the mismatch is reported with both ids.
    if (d->command_state == ZARN_VK_COMMAND_UNCERTAIN && (!t->pending_attempt || d->submission_id != t->pending_attempt)) {
      char detail[96];
      snprintf(detail, sizeof detail, "Pending viewport attempt actual=%llu required=%llu",
               (unsigned long long)d->submission_id, (unsigned long long)t->pending_attempt);
      render_core_refuse(core, RENDER_UNKNOWN, RENDER_STAGE_COMPLETE, "render-target-settle", detail);
      render_target_latch(core, t);
      return RENDER_UNKNOWN;
    }
    int rc = render_target_fail(core, t, vk_retire_for_cleanup(d), RENDER_STAGE_COMPLETE);
    if (rc) return rc;
    // On a lost device there is nothing to discard and code stays 0.
    if (!d->lost) code = vk_command_discard(d);
  } else if (t->pending_kind == TARGET_PENDING_DRAW) {
    code = t->runtime_batch ? draw_batch_close(d, &t->runtime_batch) : draw_state_release(d, &t->runtime_pass);
  } else {
    code = transfer_close(d, &t->transfer);
  }
  const int rc = render_core_fail_from_device(core, code, RENDER_STAGE_CLOSE);
  render_target_stats_refresh(t);
  if (rc) {
    render_target_latch(core, t);
    return rc;
  }
  // Reached only once the device objects are released, so the pending buffers are no longer needed
  // as a copy destination.
  render_target_pending_free(t);
  t->draw_readback_armed = 0;
  if (core->batch_target == t) batch_drop(core, t);
  render_target_pending_clear(core, t);
  // Draws and readbacks are refused from here on until a clear redefines the contents.
  t->uncertain = 1;
  return RENDER_OK;
}

// Clears one colour image together with depth and stencil. The other colour image keeps its
// contents and epoch.
int clear_locked(RenderCore* core, RenderTarget* target, const RenderTargetClear* c) {
  RenderTarget* t = render_target_find(core, target);
  int rc = content_gates(core, t);
  if (rc) return rc;
  // isfinite also rejects NaN, which would slip through the two range comparisons.
  if (!c || c->color_index > 1 || !isfinite(c->depth) || c->depth < 0.0 || c->depth > 1.0 || c->stencil > 255) {
    return RENDER_BAD_PROFILE;
  }
  // Both counters are incremented without a limit below, so a saturated one is refused before any
  // state changes.
  if (saturated(t->clear_generation) || saturated(t->content_epoch)) return RENDER_RANGE;
  rc = render_core_rounding_check(core, RENDER_STAGE_CLEAR);
  if (!rc) rc = render_core_admit(core);
  if (rc) return rc;
  const uint32_t i = c->color_index;
  t->clear = *c;
  // The old contents are disowned before the device work starts. A failure then leaves no flag
  // claiming that the images still hold them.
  t->uncertain = 1;
  t->color_initialized[i] = 0;
  t->depth_initialized = 0;
  t->readback_valid = 0;
  VulkanDevice* d = core->device;
  rc = render_target_fail(core, t, images_clear(d, &t->transfer, &t->color[i], &t->depth, c->color, c->depth, c->stencil),
                          RENDER_STAGE_CLEAR);
  if (!rc) rc = render_target_fail(core, t, transfer_close(d, &t->transfer), RENDER_STAGE_CLOSE);
  if (rc) {
    render_target_mark_pending(core, t, TARGET_PENDING_CLEAR);
    return rc;
  }
  t->clear_generation++;
  t->content_epoch++;
  // If content_epoch was 7, it is now 8, and so are the epochs of this colour image and of depth.
  t->color_epoch[i] = t->depth_epoch = t->content_epoch;
  t->depth_initialized = 1;
  t->color_initialized[i] = 1;
  // Stays uncertain while any of the three images, such as the colour image not cleared here,
  // still has no defined layout.
  t->uncertain = !render_target_is_complete(t);
  render_target_stats_refresh(t);
  render_core_report_clear(core);
  return RENDER_OK;
}

// Differs from clear_locked in its bookkeeping: only depth gets a new epoch and becomes
// initialised, while the colour image's epoch and initialised flag stay as they were.
int loading_clear_locked(RenderCore* core, RenderTarget* target, uint32_t i) {
  RenderTarget* t = render_target_find(core, target);
  int rc = content_gates(core, t);
  if (rc) return rc;
  if (i > 1) return RENDER_BAD_ARGUMENT;
  if (saturated(t->clear_generation) || saturated(t->content_epoch)) return RENDER_RANGE;
  rc = render_core_rounding_check(core, RENDER_STAGE_CLEAR);
  if (!rc) rc = render_core_admit(core);
  if (rc) return rc;
  t->uncertain = 1;
  t->depth_initialized = 0;
  t->readback_valid = 0;
  VulkanDevice* d = core->device;
  const uint8_t none[4] = {0, 0, 0, 0};
  rc = render_target_fail(core, t, images_loading_clear(d, &t->transfer, &t->color[i], &t->depth, 3, none, 1.0, 0),
                          RENDER_STAGE_CLEAR);
  if (!rc) rc = render_target_fail(core, t, transfer_close(d, &t->transfer), RENDER_STAGE_CLOSE);
  if (rc) {
    render_target_mark_pending(core, t, TARGET_PENDING_CLEAR);
    return rc;
  }
  t->clear_generation++;
  t->content_epoch++;
  t->depth_epoch = t->content_epoch;
  t->depth_initialized = 1;
  t->uncertain = !render_target_is_complete(t);
  render_target_stats_refresh(t);
  render_core_report_clear(core);
  return RENDER_OK;
}

// Uploads the first contents of a colour image. It works once per image, and only before anything
// else has written it: no epoch, not initialised, and a layout known to be undefined.
int initial_color_locked(RenderCore* core, RenderTarget* target, uint32_t i, const void* pixels, uint64_t length) {
  RenderTarget* t = render_target_find(core, target);
  if (!t) return RENDER_UNKNOWN;
  if (core->retiring || t->closing) return RENDER_RETIRING;
  if (!t->valid || t->uncertain) return RENDER_NOT_READY;
  // Another target's pending work also blocks the upload, since pending_target is shared by the
  // whole core.
  if (t->borrows || t->request_binding || core->pending_target) return RENDER_BUSY;
  if (i > 1 || !pixels || length != image_bytes(t) || t->color_initialized[i] || t->color_epoch[i] ||
      !t->color[i].layout_known || t->color[i].layout != VK_IMAGE_LAYOUT_UNDEFINED) {
    return RENDER_BAD_PROFILE;
  }
  if (saturated(t->content_epoch)) return RENDER_RANGE;
  int rc = render_core_admit(core);
  if (rc) return rc;
  t->uncertain = 1;
  t->readback_valid = 0;
  VulkanDevice* d = core->device;
  rc = render_target_fail(core, t, initial_color(d, &t->transfer, &t->color[i], pixels, length), RENDER_STAGE_IMAGE);
  if (!rc) rc = render_target_fail(core, t, transfer_close(d, &t->transfer), RENDER_STAGE_CLOSE);
  if (rc) {
    render_target_mark_pending(core, t, TARGET_PENDING_INITIAL_COLOR);
    return rc;
  }
  t->content_epoch++;
  t->color_epoch[i] = t->content_epoch;
  t->color_initialized[i] = 1;
  // The target had to be certain on entry, so the flag set for the duration of the upload can
  // simply be taken back.
  t->uncertain = 0;
  render_target_stats_refresh(t);
  render_core_report_clear(core);
  return RENDER_OK;
}

// Copies one colour image, and depth if it is initialised, into host buffers. They become visible
// as the readback only after the whole transfer has succeeded.
int readback_locked(RenderCore* core, RenderTarget* target, uint32_t i) {
  RenderTarget* t = render_target_find(core, target);
  if (!t) return RENDER_UNKNOWN;
  if (core->retiring || t->closing) return RENDER_RETIRING;
  // Tested before the uncertain flag, because failed transfers set both and the caller should
  // learn that work is pending.
  if (t->borrows || t->request_binding || core->pending_target) return RENDER_BUSY;
  if (!t->valid || t->uncertain) return RENDER_NOT_READY;
  if (i > 1) return RENDER_BAD_ARGUMENT;
  if (!t->color_initialized[i]) return RENDER_NOT_READY;
  int rc = t->depth_initialized ? render_core_rounding_check(core, RENDER_STAGE_READBACK) : 0;
  if (!rc) rc = render_core_admit(core);
  if (rc) return rc;
  // A draw with readback already fetched these pixels. If no epoch has moved since, the first
  // request is answered from them without device work; the flag is then spent, so the next request
  // reads again.
  if (t->readback_delivered && t->readback_valid && t->readback_index == i &&
      t->snapshot_color_epoch == t->color_epoch[i] && t->snapshot_depth_epoch == t->depth_epoch) {
    t->readback_delivered = 0;
    return RENDER_OK;
  }
  t->readback_delivered = 0;
  if (saturated(t->readback_generation)) return RENDER_RANGE;
  const bool depth = t->depth_initialized != 0;
  // The new pixels land in separate pending buffers, so a failed transfer does not touch the
  // published ones.
  if (!render_target_pending_alloc(t, depth)) return RENDER_NO_MEMORY;
  VulkanDevice* d = core->device;
  const uint64_t n = image_bytes(t);
  rc = render_target_fail(core, t,
                          images_readback(d, &t->transfer, &t->color[i], depth ? &t->depth : nullptr, t->pending_color,
                                          n, t->pending_depth, depth ? n : 0),
                          RENDER_STAGE_READBACK);
  if (!rc) rc = render_target_fail(core, t, transfer_close(d, &t->transfer), RENDER_STAGE_CLOSE);
  if (rc) {
    // The pending buffers are kept here; settle_locked frees them after the transfer has been
    // closed.
    render_target_mark_pending(core, t, TARGET_PENDING_READBACK);
    return rc;
  }
  render_target_readback_publish(t, i, 1);
  render_target_stats_refresh(t);
  render_core_report_clear(core);
  return RENDER_OK;
}

// Needs both planes, so a readback taken without depth cannot be copied out this way. Only host
// memory is read; no device work happens.
int readback_copy_locked(RenderCore* core, RenderTarget* target, uint32_t i, void* color_out, void* depth_out,
                         uint64_t length) {
  if (core->batch_target) return RENDER_BATCH_OPEN;
  RenderTarget* t = render_target_find(core, target);
  if (!t) return RENDER_UNKNOWN;
  if (i > 1 || !color_out || !depth_out || length != image_bytes(t) ||
      !render_core_span_is_free(core, color_out, length) || !render_core_span_is_free(core, depth_out, length)) {
    return RENDER_BAD_ARGUMENT;
  }
  const uintptr_t a = (uintptr_t)color_out, b = (uintptr_t)depth_out;
  // Half-open ranges overlap only if each starts before the other ends. With length 400, starts at
  // 1000 and 1400 just touch and pass, while 1000 and 1399 are refused.
  if (a < b + length && b < a + length) return RENDER_BAD_ARGUMENT;
  if (!t->readback_valid || t->readback_index != i || !t->readback_color || !t->readback_depth || t->uncertain ||
      t->pending_kind) {
    return RENDER_NOT_READY;
  }
  memcpy(color_out, t->readback_color, length);
  memcpy(depth_out, t->readback_depth, length);
  return RENDER_OK;
}

bool record_zero(const void* p, size_t n) {
  const uint8_t* b = (const uint8_t*)p;
  for (size_t i = 0; i < n; i++) {
    if (b[i]) return false;
  }
  return true;
}

// A lease is recognised by the address of the caller's record and by its unchanged bytes. One that
// was copied elsewhere or edited is not found.
TargetLeaseSlot* lease_find(RenderTarget* t, const TargetLease* lease) {
  if (!lease) return nullptr;
  for (TargetLeaseSlot& s : t->leases) {
    if (s.key == lease && memcmp(&s.copy, lease, sizeof *lease) == 0) return &s;
  }
  return nullptr;
}

// An invalid or missing readback does not prevent a lease; the record carries readback_valid, and
// lease_copy_locked checks it later.
int lease_locked(RenderCore* core, RenderTarget* target, TargetLease* out) {
  if (core->batch_target) return RENDER_BATCH_OPEN;
  RenderTarget* t = render_target_find(core, target);
  if (!t) return RENDER_UNKNOWN;
  if (core->retiring || t->closing) return RENDER_RETIRING;
  if (!t->valid) return RENDER_NOT_READY;
  return render_target_lease_take(core, t, out, 0);
}

// Copies part of a leased readback, with which as 1 for colour and 2 for depth. The lease holds no
// pixels itself: its count in borrows keeps clears, draws and readbacks from replacing the
// target's buffers meanwhile.
int lease_copy_locked(RenderCore* core, RenderTarget* target, const TargetLease* lease, uint32_t which,
                      uint64_t offset, void* out, uint64_t length, uint64_t* length_out) {
  if (core->batch_target) return RENDER_BATCH_OPEN;
  if (!render_core_span_is_free(core, length_out, sizeof *length_out)) return RENDER_OVERLAP;
  *length_out = 0;
  RenderTarget* t = render_target_find(core, target);
  if (!t || !lease_find(t, lease)) return RENDER_UNKNOWN;
  // The lease's fields can be used because lease_find has just matched them with the target's own
  // copy.
  if (!lease->readback_valid || !lease->readback_flag || lease->request_form) return RENDER_NOT_READY;
  if (which != 1 && which != 2) return RENDER_BAD_PROFILE;
  const uint8_t* source = which == 1 ? t->readback_color : t->readback_depth;
  if (!source) return RENDER_NOT_READY;
  const uint64_t n = which == 1 ? lease->color_bytes : lease->depth_bytes;
  // Written as a subtraction so that offset + length cannot wrap. With n at 100 and offset 90, a
  // length of 20 exceeds the remaining 10.
  if (offset > n || length > n - offset) return RENDER_RANGE;
  if (!render_core_span_is_free(core, out, length)) return RENDER_OVERLAP;
  memcpy(out, source + offset, length);
  *length_out = length;
  return RENDER_OK;
}

// Works even while the core is retiring, so that outstanding borrows can drain.
int lease_release_locked(RenderCore* core, RenderTarget* target, TargetLease* lease) {
  RenderTarget* t = render_target_find(core, target);
  if (!t) return RENDER_UNKNOWN;
  TargetLeaseSlot* s = lease_find(t, lease);
  if (!s) return RENDER_UNKNOWN;
  // A null key marks the slot as free. The caller's record is zeroed too, which is the state
  // render_target_lease_take demands before using it again.
  memset(s, 0, sizeof *s);
  memset(lease, 0, sizeof *lease);
  t->borrows--;
  return RENDER_OK;
}

// Clears the core's reference without destroying the capture; that is up to whoever holds it now.
void capture_drop(RenderCore* core) {
  core->capture = nullptr;
  core->capture_step_state = 0;
  core->capture_failed = 0;
}

// Binds a colour image to the caller's record. With a capture on the core this may take several
// calls: if setting the target or sealing fails, the binding stays in place, and calling again
// with the same record continues from there.
int bind_locked(RenderCore* core, RenderTarget* target, uint32_t i, TargetBinding* b) {
  RenderTarget* t = render_target_find(core, target);
  if (!t) return RENDER_UNKNOWN;
  if (i > 1 || !b) return RENDER_BAD_ARGUMENT;
  if (!render_core_span_is_free(core, b, sizeof *b)) return RENDER_OVERLAP;
  VulkanDevice* d = core->device;
  GpuImage* image = image_resolved(&t->color[i]);
  // capture_target remains 1 from the first call until the capture is sealed, so both together
  // mean a binding still in progress.
  const bool continuation = t->binding && t->capture_target;
  if (continuation) {
    if (b != t->binding) return RENDER_BAD_ARGUMENT;
    if (b->core != core || b->target != t || b->device != d || b->image != image || b->color_index != i ||
        !core->capture) {
      return RENDER_UNKNOWN;
    }
  } else if (b->core) {
    // A fresh record must have a null core, which also stops a finished binding from being bound
    // twice.
    return RENDER_BAD_ARGUMENT;
  }
  if (core->retiring || t->closing) return RENDER_RETIRING;
  if (d->lost) return RENDER_LOST;
  if (!t->valid || t->uncertain) return RENDER_NOT_READY;
  if (core->batch_target) return RENDER_BATCH_OPEN;
  if (t->request_binding || t->pending_kind || core->pending_target) return RENDER_BUSY;
  if (!continuation) {
    if (t->binding || t->borrows || d->command_state != ZARN_VK_COMMAND_IDLE || core->capture_step_state ||
        core->capture_failed) {
      return RENDER_BUSY;
    }
    memset(b, 0, sizeof *b);
    b->core = core;
    b->target = t;
    b->device = d;
    b->image = image;
    b->width = t->width;
    b->height = t->height;
    b->color_index = i;
    b->color_initialized = t->color_initialized[i];
    t->binding = b;
    // borrows was tested to be 0 above. The count keeps other work off the target until
    // render_target_unbind.
    t->borrows = 1;
    t->capture_target = core->capture ? 1 : 0;
    if (!core->capture) {
      b->ready = 1;
      return RENDER_OK;
    }
  } else if (core->capture_step_state) {
    return RENDER_BUSY;
  }
  FrameCapture* capture = core->capture;
  // Skipped on a repeated call if the target was already set and only the seal had failed.
  if (!capture->target_set) {
    const int rc = render_core_fail_from_device(core, frame_capture_set_target(capture, image), RENDER_STAGE_BINDING);
    if (rc) return rc;
  }
  if (!frame_capture_seal(capture)) return RENDER_BUSY;
  // The capture passes from the core to the binding, which destroys it on unbind, and the core is
  // free to take another.
  t->capture_target = 0;
  b->capture = capture;
  capture_drop(core);
  b->ready = 1;
  return RENDER_OK;
}

// The commit-set entry of a target for the images an attachment write touches.
bool image_is(const GpuImage* image, const GpuImage* own) {
  // A null attachment matches nothing. The companion counts as the target's own image, so a write
  // through either one reaches the same target.
  return image && (image == own || (own->companion && image == own->companion));
}

// May be null for an empty slot; draw_locked tests that when the packet samples.
SlotTexture* slot_current(const RenderCore* core, uint32_t slot) { return core->slots[slot]; }

// The attachments of a draw on colour image index of the target, sampling the slot texture
// in every stage the packet samples.
DrawAttachments draw_attachments(RenderTarget* t, uint32_t index, SlotTexture* texture, uint32_t stage_mask) {
  DrawAttachments a = {};
  a.color = &t->color[index];
  a.depth = &t->depth;
  for (uint32_t s = 0; s < 3; s++) {
    // A mask of 5 has bits 0 and 2 set, so stages 0 and 2 get the texture and stage 1 stays null.
    if (texture && (stage_mask & (1u << s))) a.stages[s] = &texture->image;
  }
  return a;
}

void disarm(RenderTarget* t) {
  render_target_pending_free(t);
  t->draw_readback_armed = 0;
}

// Ends a single draw whose work may have reached the device: it checks the result, copies an armed
// readback, releases the pass and then advances the counters. On failure the draw stays pending
// and can be retried through draw_finish_locked.
int draw_complete(RenderCore* core, RenderTarget* t, int result) {
  VulkanDevice* d = core->device;
  int rc = render_target_fail(core, t, result, RENDER_STAGE_COMPLETE);
  bool latch = true;
  if (!rc && t->draw_readback_armed) {
    rc = render_core_rounding_check(core, RENDER_STAGE_READBACK);
    // A failed rounding check is not latched as the target's first failure, though the draw still
    // becomes pending.
    latch = rc == 0;
    if (!rc) {
      rc = render_target_fail(core, t,
                              runtime_pass_readback_copy(d, t->runtime_pass, t->pending_color, t->pending_depth,
                                                         image_bytes(t)),
                              RENDER_STAGE_READBACK);
    }
  }
  // Has to follow the readback copy, which reads from the pass.
  if (!rc) rc = render_target_fail(core, t, draw_state_release(d, &t->runtime_pass), RENDER_STAGE_CLOSE);
  if (rc) {
    if (latch) render_target_latch(core, t);
    render_target_mark_pending(core, t, TARGET_PENDING_DRAW);
    return rc;
  }
  render_target_pending_clear(core, t);
  // Despite its name, this holds the drawn colour index for draws without a readback as well.
  const uint32_t i = t->pending_readback_index;
  t->draw_generation = add_saturating(t->draw_generation, 1);
  t->content_epoch++;
  t->color_epoch[i] = t->depth_epoch = t->content_epoch;
  t->readback_valid = 0;
  if (t->draw_readback_armed) {
    render_target_readback_publish(t, i, 1);
    // Lets the next readback_locked call answer from these buffers without another transfer.
    t->readback_delivered = 1;
    t->draw_readback_armed = 0;
  }
  t->uncertain = 0;
  render_target_stats_refresh(t);
  render_core_report_clear(core);
  return RENDER_OK;
}

// Adds a packet to the target's open batch and opens one if needed. Nothing is submitted here, so
// epochs and readback state change only in batch_complete.
int draw_batched(RenderCore* core, RenderTarget* t, uint32_t i, uint32_t slot, const DrawPacket* packet) {
  VulkanDevice* d = core->device;
  uint32_t mask = 0;
  if (packet->readback || !draw_packet_validate(packet, &mask)) return RENDER_BAD_PROFILE;
  SlotTexture* texture = mask ? slot_current(core, slot) : nullptr;
  if (core->batch_target && core->batch_target != t) return RENDER_BATCH_OPEN;
  // All items of a batch share one colour index, slot and texture. Comparing the texture pointer
  // also catches a slot that was given another texture since the batch opened.
  if (t->runtime_batch && (t->batch_count >= RENDER_TARGET_MAX_BATCH || t->batch_color_index != i ||
                           t->batch_slot_index != slot || t->batch_texture != texture)) {
    return RENDER_BATCH_OPEN;
  }
  if (core->pending_target || d->command_state != ZARN_VK_COMMAND_IDLE) return RENDER_BUSY;
  if (d->lost) return RENDER_LOST;
  if (!core->ready) return RENDER_NOT_READY;
  // Leaves room for the items already in the batch plus this one. With 3 items held, the epoch may
  // be at most UINT64_MAX - 4.
  if (t->content_epoch > UINT64_MAX - t->batch_count - 1) return RENDER_RANGE;
  int rc = 0;
  if (!t->runtime_batch) {
    const DrawAttachments a = draw_attachments(t, i, texture, mask);
    rc = render_target_fail(core, t, draw_batch_open(d, &core->runtime_draw, &t->runtime_batch, &a), RENDER_STAGE_DRAW);
    if (rc) return rc;
    core->batch_target = t;
    t->batch_color_index = i;
    t->batch_slot_index = slot;
    t->batch_texture = texture;
    t->batch_state = TARGET_BATCH_OPEN;
    t->batch_count = 0;
  }
  const int added = draw_batch_add_item(d, t->runtime_batch, packet);
  if (added) {
    uint32_t held = 0;
    draw_batch_stats(t->runtime_batch, nullptr, nullptr, &held, nullptr, nullptr);
    // A batch that holds nothing can be closed and forgotten, so the target stays usable.
    // Otherwise it is marked failed, and batch_complete then refuses it, which leaves
    // render_target_settle to release it.
    if (!held) {
      const int closed = draw_batch_close(d, &t->runtime_batch);
      if (closed) {
        t->batch_state = TARGET_BATCH_FAILED;
        render_target_fail(core, t, closed, RENDER_STAGE_CLOSE);
        render_target_mark_pending(core, t, TARGET_PENDING_DRAW);
      } else {
        batch_drop(core, t);
      }
    } else {
      t->batch_state = TARGET_BATCH_FAILED;
      render_target_mark_pending(core, t, TARGET_PENDING_DRAW);
    }
    return render_target_fail(core, t, added, RENDER_STAGE_DRAW);
  }
  t->batch_count++;
  return RENDER_OK;
}

// Moves the batch from open through submitted and completed to closed. Each success is stored in
// batch_state, so a retry resumes at the step that failed; after a failed submit there is no
// retry, only settling.
int batch_complete(RenderCore* core, RenderTarget* t) {
  VulkanDevice* d = core->device;
  if (t->batch_state == TARGET_BATCH_FAILED) return RENDER_BUSY;
  int rc = 0;
  if (t->batch_state == TARGET_BATCH_OPEN) {
    rc = render_target_fail(core, t, draw_batch_submit(d, t->runtime_batch), RENDER_STAGE_SUBMIT);
    if (rc) t->batch_state = TARGET_BATCH_FAILED;
    else t->batch_state = TARGET_BATCH_SUBMITTED;
  }
  if (!rc && t->batch_state == TARGET_BATCH_SUBMITTED) {
    rc = render_target_fail(core, t, draw_batch_complete(d, t->runtime_batch), RENDER_STAGE_COMPLETE);
    if (!rc) t->batch_state = TARGET_BATCH_COMPLETED;
  }
  if (!rc && t->batch_state == TARGET_BATCH_COMPLETED) {
    rc = render_target_fail(core, t, draw_batch_close(d, &t->runtime_batch), RENDER_STAGE_CLOSE);
  }
  if (rc) {
    render_target_mark_pending(core, t, TARGET_PENDING_DRAW);
    return rc;
  }
  render_target_pending_clear(core, t);
  const uint32_t i = t->batch_color_index;
  // The whole batch is counted at once: an epoch of 10 with 3 items becomes 13, and both the
  // colour and the depth image get 13.
  t->content_epoch += t->batch_count;
  t->draw_generation = add_saturating(t->draw_generation, t->batch_count);
  t->color_epoch[i] = t->depth_epoch = t->content_epoch;
  t->readback_valid = 0;
  t->readback_flag = t->readback_reserved = t->data_present = t->readback_mode = 0;
  t->readback_delivered = 0;
  t->uncertain = 0;
  // Resets batch_count, so it must come after the counters above have used it.
  batch_drop(core, t);
  render_target_stats_refresh(t);
  render_core_report_clear(core);
  return RENDER_OK;
}

// Draws one packet, or hands a deferred one to draw_batched. Both the colour and the depth image
// must already be initialised, and the packet's size must equal the target's.
int draw_locked(RenderCore* core, RenderTarget* target, uint32_t i, uint32_t slot, const DrawPacket* packet) {
  RenderTarget* t = render_target_find(core, target);
  if (!t) return RENDER_UNKNOWN;
  if (core->retiring || t->closing) return RENDER_RETIRING;
  if (!t->valid || t->uncertain) return RENDER_NOT_READY;
  if (i > 1 || slot >= RENDER_CORE_SLOTS || !packet) return RENDER_BAD_PROFILE;
  uint32_t mask = 0;
  // An invalid packet is not refused at this point; a mask of 0 merely means that no texture is
  // demanded for it. draw_batched validates it again.
  if (!draw_packet_validate(packet, &mask)) mask = 0;
  SlotTexture* texture = slot_current(core, slot);
  if ((mask && (!texture || !texture->ready)) || !t->color_initialized[i] || !t->depth_initialized ||
      packet->target_width != t->width || packet->target_height != t->height) {
    return RENDER_BAD_PROFILE;
  }
  if (t->borrows || t->request_binding || t->runtime_pass || core->pending_target) return RENDER_BUSY;
  if (saturated(t->content_epoch)) return RENDER_RANGE;
  if (packet->deferred) return draw_batched(core, t, i, slot, packet);
  int rc = render_core_admit(core);
  if (rc) return rc;
  VulkanDevice* d = core->device;
  // A private copy, because the readback request may be withdrawn while the caller's packet is
  // const.
  DrawPacket single = *packet;
  if (single.readback) {
    // The readback is optional: with a saturated counter or no memory, the draw goes ahead without
    // it.
    if (!saturated(t->readback_generation) && render_target_pending_alloc(t, true)) {
      t->draw_readback_armed = 1;
    } else {
      single.readback = 0;
    }
  }
  t->readback_delivered = 0;
  t->pending_readback_index = i;
  const DrawAttachments a = draw_attachments(t, i, mask ? texture : nullptr, mask);
  int executed = runtime_pass_execute(d, &core->runtime_draw, &t->runtime_pass, &a, &single);
  // If only the readback could not be prepared, the pass is released and the same draw runs once
  // more without it.
  if (executed && t->draw_readback_armed && draw_state_readback_unprepared(t->runtime_pass)) {
    rc = render_target_fail(core, t, draw_state_release(d, &t->runtime_pass), RENDER_STAGE_CLOSE);
    if (rc) {
      render_target_mark_pending(core, t, TARGET_PENDING_DRAW);
      return rc;
    }
    disarm(t);
    single.readback = 0;
    executed = runtime_pass_execute(d, &core->runtime_draw, &t->runtime_pass, &a, &single);
  }
  if (!t->runtime_pass) {
    disarm(t);
    return render_target_fail(core, t, executed ? executed : ZARN_VK_NOT_READY, RENDER_STAGE_DRAW);
  }
  uint64_t attempt = 0;
  draw_state_stats(t->runtime_pass, &attempt, nullptr, nullptr, nullptr);
  // A nonzero attempt means work may have reached the images even though the call failed. The
  // contents are therefore uncertain until draw_complete succeeds.
  if (executed == 0 || attempt) {
    t->uncertain = 1;
    t->readback_valid = 0;
    t->readback_flag = t->readback_reserved = t->data_present = t->readback_mode = 0;
    return draw_complete(core, t, executed);
  }
  rc = render_target_fail(core, t, executed, RENDER_STAGE_DRAW);
  // No attempt was made, so the images are unchanged and the target remains usable once the pass
  // is released.
  const int released = draw_state_release(d, &t->runtime_pass);
  if (released) {
    render_target_mark_pending(core, t, TARGET_PENDING_DRAW);
  } else {
    disarm(t);
  }
  return rc;
}

// Retries work that is already pending, whether a batch or a single pass. A batch that is merely
// open is refused here and belongs to batch_finish_locked.
int draw_finish_locked(RenderCore* core, RenderTarget* target) {
  RenderTarget* t = render_target_find(core, target);
  if (!t || core->pending_target != t || t->pending_kind != TARGET_PENDING_DRAW) return RENDER_UNKNOWN;
  if (t->runtime_batch) return batch_complete(core, t);
  if (!t->runtime_pass) return RENDER_UNKNOWN;
  return draw_complete(core, t, runtime_pass_finish(core->device, t->runtime_pass));
}

int batch_finish_locked(RenderCore* core, RenderTarget* target) {
  RenderTarget* t = render_target_find(core, target);
  if (!t || !t->runtime_batch || core->batch_target != t) return RENDER_UNKNOWN;
  return batch_complete(core, t);
}

}  // namespace

// Fills a free lease slot and the caller's record with the same contents. The record must be all
// zero on entry and must stay at its address, because that address is the key lease_find looks
// for.
int render_target_lease_take(RenderCore* core, RenderTarget* t, TargetLease* out, int request_form) {
  if (!render_core_span_is_free(core, out, sizeof *out)) return RENDER_OVERLAP;
  if (!record_zero(out, sizeof *out)) return RENDER_BAD_ARGUMENT;
  TargetLeaseSlot* slot = nullptr;
  for (TargetLeaseSlot& s : t->leases) {
    if (!s.key) {
      slot = &s;
      break;
    }
  }
  // Fails when all slots are taken or the serials are used up.
  if (!slot || saturated(t->lease_serial)) return RENDER_RANGE;
  TargetLease* l = &slot->copy;
  memset(l, 0, sizeof *l);
  l->core_generation = t->core_generation;
  l->resource_generation = t->resource_generation;
  l->readback_generation = t->readback_generation;
  l->serial = t->lease_serial++;
  l->width = t->width;
  l->height = t->height;
  l->readback_valid = request_form ? 1 : t->readback_valid;
  l->readback_index = t->readback_index;
  l->color_bytes = t->readback_color ? image_bytes(t) : 0;
  // A request-form lease carries no depth, and lease_copy_locked does not accept it as a source.
  l->depth_bytes = t->readback_depth && !request_form ? image_bytes(t) : 0;
  l->row_stride = (uint64_t)t->width * 4;
  l->snapshot_content_epoch = t->snapshot_content_epoch;
  l->snapshot_color_epoch = t->snapshot_color_epoch;
  l->snapshot_depth_epoch = t->snapshot_depth_epoch;
  l->readback_flag = t->readback_flag;
  l->data_present = request_form ? 1 : t->data_present;
  l->request_form = request_form ? 1 : 0;
  l->readback_mode = t->readback_mode;
  slot->key = out;
  *out = *l;
  // Each lease counts separately, and lease_release_locked takes its one back.
  t->borrows++;
  return RENDER_OK;
}

void render_target_pending_clear(RenderCore* core, RenderTarget* t) {
  t->pending_kind = TARGET_PENDING_NONE;
  t->pending_submission = 0;
  t->pending_attempt = 0;
  // Another target's pending mark is left alone.
  if (core->pending_target == t) core->pending_target = nullptr;
}

int render_target_image_defined(const GpuImage* image) { return image_defined(image) ? 1 : 0; }

// Also called with a code of 0, so the statistics are refreshed after successful steps too. It
// returns the translated code and keeps the failure on the target.
int render_target_fail(RenderCore* core, RenderTarget* target, int device_code, uint32_t stage) {
  const int rc = render_core_fail_from_device(core, device_code, stage);
  render_target_stats_refresh(target);
  if (rc) render_target_latch(core, target);
  return rc;
}

void render_target_latch(RenderCore* core, RenderTarget* target) {
  // Only the first failure is stored; later ones, often its consequences, do not replace it.
  if (target->first_failure.code == 0 && core->report.code != 0) target->first_failure = core->report;
}

// Compares addresses and does not read through the given pointer, so a handle to a closed target
// simply gives null.
RenderTarget* render_target_find(const RenderCore* core, const RenderTarget* target) {
  if (!core || !target) return nullptr;
  for (RenderTarget* t = core->targets; t; t = t->next) {
    if (t == target) return t;
  }
  return nullptr;
}

// Records which operation is unfinished, with its submission and attempt ids for settling and
// reporting, and makes the target the core's pending one.
void render_target_mark_pending(RenderCore* core, RenderTarget* t, uint32_t kind) {
  const VulkanDevice* d = core->device;
  t->pending_kind = kind;
  if (kind == TARGET_PENDING_DRAW) {
    uint64_t attempt = 0, submission = 0;
    if (t->runtime_batch) {
      draw_batch_stats(t->runtime_batch, &attempt, &submission, nullptr, nullptr, nullptr);
    } else {
      draw_state_stats(t->runtime_pass, &attempt, &submission, nullptr, nullptr);
    }
    t->pending_submission = submission;
    t->pending_attempt = attempt;
    // A draw that never got as far as an attempt has not touched the images, so their contents
    // remain certain.
    if (attempt) t->uncertain = 1;
  } else {
    const TransferScratch* s = &t->transfer;
    // The transfer's own ids come first. Without them the device's current ones are used, but only
    // while its command state shows work pending or uncertain.
    if (s->submitted) {
      t->pending_submission = s->serial;
    } else {
      t->pending_submission = d->command_state == ZARN_VK_COMMAND_PENDING ? d->submitted_count : 0;
    }
    if (s->attempt) {
      t->pending_attempt = s->attempt;
    } else {
      t->pending_attempt = d->command_state == ZARN_VK_COMMAND_UNCERTAIN ? d->submission_id : 0;
    }
    t->uncertain = 1;
  }
  core->pending_target = t;
}

// Recomputes the figures from the live objects instead of adjusting them step by step, so it can
// be called at any point, even after a partial failure.
void render_target_stats_refresh(RenderTarget* t) {
  t->color_images = (t->color[0].live ? 1u : 0u) + (t->color[1].live ? 1u : 0u);
  t->depth_image = t->depth.live ? 1 : 0;
  t->color_companions = (t->color[0].companion ? 1u : 0u) + (t->color[1].companion ? 1u : 0u);
  t->depth_companion = t->depth.companion ? 1 : 0;
  // Both colour images are opened with the same sample count, so the first speaks for both.
  t->color_samples = t->color[0].samples;
  t->depth_samples = t->depth.samples;
  uint64_t bytes = 0;
  const GpuImage* images[3] = {&t->color[0], &t->color[1], &t->depth};
  for (const GpuImage* image : images) {
    bytes += image->memory_size;
    if (image->companion) bytes += image->companion->memory_size;
  }
  uint64_t staging = t->transfer.staging.size;
  uint32_t in_flight = 0;
  if (t->loading_pass) {
    uint64_t pass_bytes = 0, pass_staging = 0;
    uint32_t pass_flight = 0;
    loading_pass_stats(t->loading_pass, &pass_bytes, &pass_staging, &pass_flight);
    bytes += pass_bytes;
    staging += pass_staging;
    in_flight += pass_flight;
  }
  // A single pass or a batch counts as one in flight for as long as it exists, submitted or not.
  if (t->runtime_pass) {
    uint64_t held = 0;
    draw_state_stats(t->runtime_pass, nullptr, nullptr, &held, nullptr);
    bytes += held;
    in_flight++;
  }
  if (t->runtime_batch) {
    uint64_t held = 0;
    draw_batch_stats(t->runtime_batch, nullptr, nullptr, nullptr, &held, nullptr);
    bytes += held;
    in_flight++;
  }
  t->memory_bytes = bytes;
  t->staging_bytes = staging;
  t->in_flight = in_flight;
  t->initialized_copy[0] = t->color_initialized[0];
  t->initialized_copy[1] = t->color_initialized[1];
}

// Looks at image layouts, not at the initialised flags, and needs all three images to be defined.
int render_target_is_complete(const RenderTarget* t) {
  return image_defined(&t->color[0]) && image_defined(&t->color[1]) && image_defined(&t->depth) ? 1 : 0;
}

// Takes a plain copy of the generations, epochs and flags, so that a later state can be compared
// with it.
void render_target_state_capture(const RenderTarget* t, TargetState* o) {
  memset(o, 0, sizeof *o);
  o->resource_generation = t->resource_generation;
  o->color_generation[0] = t->color_generation[0];
  o->color_generation[1] = t->color_generation[1];
  o->depth_generation = t->depth_generation;
  o->content_epoch = t->content_epoch;
  o->color_epoch[0] = t->color_epoch[0];
  o->color_epoch[1] = t->color_epoch[1];
  o->depth_epoch = t->depth_epoch;
  o->clear_generation = t->clear_generation;
  o->draw_generation = t->draw_generation;
  o->color_initialized[0] = t->color_initialized[0];
  o->color_initialized[1] = t->color_initialized[1];
  o->depth_initialized = t->depth_initialized;
  o->uncertain = t->uncertain;
}

int render_target_create(RenderCore* core, RenderTarget** slot, const RenderTargetSpec* spec) {
  int rc = render_core_enter(core);
  // If entering fails, the function returns directly; render_core_leave is only for a core that
  // was entered.
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, create_locked(core, slot, spec));
}

int render_core_target_describe(RenderCore* core, RenderTarget* target, RenderTargetInfo* out) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  RenderTarget* t = render_target_find(core, target);
  if (!t) return leave(core, RENDER_UNKNOWN);
  if (!render_core_span_is_free(core, out, sizeof *out)) return leave(core, RENDER_OVERLAP);
  // The stored figures may be stale, so they are refreshed before being copied out.
  render_target_stats_refresh(t);
  info_fill(core, t, out);
  return leave(core, RENDER_OK);
}

// On success *slot becomes null. On failure it keeps the target, and the same call can be
// repeated.
int render_target_close(RenderCore* core, RenderTarget** slot) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, close_locked(core, slot));
}

int render_target_draw(RenderCore* core, RenderTarget* target, uint32_t color_index, uint32_t slot_index,
                       const DrawPacket* packet) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, draw_locked(core, target, color_index, slot_index, packet));
}

int render_target_draw_finish(RenderCore* core, RenderTarget* target) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, draw_finish_locked(core, target));
}

int render_target_batch_finish(RenderCore* core, RenderTarget* target) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, batch_finish_locked(core, target));
}

int render_target_settle(RenderCore* core, RenderTarget* target) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, settle_locked(core, target));
}

int render_target_clear(RenderCore* core, RenderTarget* target, const RenderTargetClear* clear) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, clear_locked(core, target, clear));
}

int render_target_loading_clear(RenderCore* core, RenderTarget* target, uint32_t color_index) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, loading_clear_locked(core, target, color_index));
}

int render_target_initial_color(RenderCore* core, RenderTarget* target, uint32_t color_index, const void* pixels,
                                uint64_t length) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, initial_color_locked(core, target, color_index, pixels, length));
}

int render_target_readback(RenderCore* core, RenderTarget* target, uint32_t color_index) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, readback_locked(core, target, color_index));
}

int render_target_readback_copy(RenderCore* core, RenderTarget* target, uint32_t color_index, void* color_out,
                                void* depth_out, uint64_t length) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  // Like the lease functions, this runs no device work and does not call render_core_native_clear.
  return leave(core, readback_copy_locked(core, target, color_index, color_out, depth_out, length));
}

int render_target_lease(RenderCore* core, RenderTarget* target, TargetLease* out) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  return leave(core, lease_locked(core, target, out));
}

int render_target_lease_copy(RenderCore* core, RenderTarget* target, const TargetLease* lease, uint32_t which,
                             uint64_t offset, void* out, uint64_t length, uint64_t* length_out) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  return leave(core, lease_copy_locked(core, target, lease, which, offset, out, length, length_out));
}

int render_target_lease_release(RenderCore* core, RenderTarget* target, TargetLease* lease) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  return leave(core, lease_release_locked(core, target, lease));
}

int render_target_bind(RenderCore* core, RenderTarget* target, uint32_t color_index, TargetBinding* binding) {
  int rc = render_core_enter(core);
  if (rc) return rc;
  render_core_native_clear(core);
  return leave(core, bind_locked(core, target, color_index, binding));
}

// Ends a binding, whether or not its capture was sealed, and destroys the capture that goes with
// it. The core is taken from the record itself, so a zeroed or already unbound record is refused.
int render_target_unbind(TargetBinding* b) {
  if (!b || !b->core) return RENDER_BAD_ARGUMENT;
  RenderCore* core = b->core;
  int rc = render_core_enter(core);
  if (rc) return rc;
  RenderTarget* t = render_target_find(core, b->target);
  if (!t || t->binding != b) return leave(core, RENDER_UNKNOWN);
  // A binding still naming its target holds the core's capture; a sealed one carries it.
  FrameCapture* capture = b->capture;
  if (t->capture_target && core->capture) {
    if (capture && capture != core->capture) return leave(core, RENDER_UNKNOWN);
    capture = core->capture;
  }
  if (capture) {
    rc = render_core_fail_from_device(core, frame_capture_destroy(capture->owner_slot), RENDER_STAGE_BINDING);
    // The binding stays intact if the destroy fails, so unbinding can be tried again.
    if (rc) return leave(core, rc);
    if (capture == core->capture) capture_drop(core);
  }
  t->capture_target = 0;
  t->binding = nullptr;
  t->borrows--;
  // A zeroed record has a null core again and can be passed to render_target_bind.
  memset(b, 0, sizeof *b);
  return leave(core, RENDER_OK);
}

// Finds which targets own the given attachments and notes the parts to be written, without
// changing any target. Colour and depth may belong to different targets, so a set has room for
// two.
int commit_set_collect(RenderCore* core, CommitSet* set, const GpuImage* color, const GpuImage* depth,
                       int write_color, int write_depth, int write_stencil, int clear_mode) {
  memset(set, 0, sizeof *set);
  set->clear_mode = clear_mode ? 1 : 0;
  for (RenderTarget* t = core->targets; t; t = t->next) {
    uint32_t bits = 0;
    const bool color0 = image_is(color, &t->color[0]), color1 = image_is(color, &t->color[1]);
    const bool own_depth = image_is(depth, &t->depth);
    if (color0 && write_color) bits |= COMMIT_COLOR0;
    if (color1 && write_color) bits |= COMMIT_COLOR1;
    if (own_depth && write_depth) bits |= COMMIT_DEPTH;
    if (own_depth && write_stencil) bits |= COMMIT_STENCIL;
    if (!color0 && !color1 && !own_depth) continue;
    // A clear that writes nothing leaves the target out. A draw that writes nothing stays in,
    // since it still advances draw_generation.
    if (clear_mode && !bits) continue;
    int rc = 0;
    // Only a clear may take an uncertain target, because a draw builds on the contents already
    // there.
    if (!t->valid || t->closing || (!clear_mode && t->uncertain)) {
      rc = 12;
    } else if (t->borrows || t->request_binding || t->pending_kind) {
      rc = 10;
    } else if (saturated(t->content_epoch) || saturated(clear_mode ? t->clear_generation : t->draw_generation)) {
      rc = 3;
    } else if (set->count == 2) {
      rc = 1;
    }
    if (rc) {
      // An emptied set has a count of 0, so applying it later does nothing.
      memset(set, 0, sizeof *set);
      return rc;
    }
    set->targets[set->count] = t;
    set->bits[set->count] = bits;
    set->count++;
  }
  return 0;
}

// Carries the outcome of the work over to the collected targets. A successful set is applied once;
// further calls return at the top.
void commit_set_apply(CommitSet* set, int result, int attempt_changed) {
  if (set->applied) return;
  for (uint32_t n = 0; n < set->count; n++) {
    RenderTarget* t = set->targets[n];
    const uint32_t bits = set->bits[n];
    if (result != 0) {
      // If nothing was submitted, a failure leaves the target as it was. After an attempt the
      // images may be partly written.
      if (attempt_changed) {
        t->uncertain = 1;
        t->readback_valid = 0;
        t->readback_delivered = 0;
      }
      continue;
    }
    if (set->clear_mode) {
      t->clear_generation++;
    } else {
      t->draw_generation = add_saturating(t->draw_generation, 1);
    }
    if (bits) {
      // One step covers all parts of the set: with colour 0 and depth written at epoch 4, both get
      // epoch 5.
      t->content_epoch++;
      if (bits & COMMIT_COLOR0) t->color_epoch[0] = t->content_epoch;
      if (bits & COMMIT_COLOR1) t->color_epoch[1] = t->content_epoch;
      if (bits & (COMMIT_DEPTH | COMMIT_STENCIL)) t->depth_epoch = t->content_epoch;
    }
    if (set->clear_mode) {
      if (bits & COMMIT_COLOR0) t->color_initialized[0] = 1;
      if (bits & COMMIT_COLOR1) t->color_initialized[1] = 1;
      // Depth and stencil may be cleared separately. The bits add up over several clears, and
      // depth counts as initialised once both are present.
      if (t->depth_initialized) t->ds_clear_bits = COMMIT_DEPTH | COMMIT_STENCIL;
      t->ds_clear_bits |= bits & (COMMIT_DEPTH | COMMIT_STENCIL);
      if (t->ds_clear_bits == (COMMIT_DEPTH | COMMIT_STENCIL)) t->depth_initialized = 1;
    }
    t->readback_valid = 0;
    t->readback_delivered = 0;
    t->uncertain = !render_target_is_complete(t);
  }
  if (result == 0) set->applied = 1;
}
