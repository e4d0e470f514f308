/*
 * Records a frame as a list of steps (draw batches, clears, AA passes) together with GPU copies of
 * the images they use, so that the steps can be read back later without the live images. A step is
 * begun, its images are copied, and it is then committed or aborted; setting the target ends the
 * adding of steps, and sealing opens the capture to readers. Copies are reference counted and
 * shared between an image and its attachments. Objects carry a self pointer that is checked before
 * use, and failures come back as status codes.
 */
#include "vulkan/images/frame_capture.h"

#include <stdlib.h>
#include <string.h>

#include "vulkan/device/vk_dispatch.h"
#include "host/common/status.h"
#include "vulkan/device/vk_memory.h"

namespace {

const uint32_t kAllCommands = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
const uint32_t kTransfer = VK_PIPELINE_STAGE_TRANSFER_BIT;
const uint32_t kMemoryAccess = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

// An image with no owner stands for itself and null stays null, so a companion and its owner lead
// to the same attachment list.
GpuImage* owner_of(GpuImage* image) { return image && image->owner ? image->owner : image; }

bool snapshot_valid(const ImageSnapshot* s) { return s && s->self == s && s->device; }

bool defined_known(const GpuImage* image) {
  return image && image->layout_known && image->layout != VK_IMAGE_LAYOUT_UNDEFINED;
}

// Brings the tracked layouts back in line with what the recorded barriers did: the source is in
// its old layout again and the copy is in GENERAL. Clearing recorded tells the release that no
// commands are left to settle.
void snapshot_complete(ImageSnapshot* s) {
  GpuImage* source = s->source;
  if (source) {
    image_layout_set(source, s->saved_layout ? s->saved_layout : (uint32_t)VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    if (source->companion) image_layout_set(source->companion, s->saved_companion_layout);
  }
  image_layout_set(&s->image, VK_IMAGE_LAYOUT_GENERAL);
  if (s->image.companion) image_layout_set(s->image.companion, VK_IMAGE_LAYOUT_GENERAL);
  s->source = nullptr;
  s->recorded = 0;
  s->completed = 1;
}

// Gives up a copy that will not be completed: the command stream is settled, and the
// source, which the recorded barriers return to its old layouts, gets them back.
void snapshot_abandon(ImageSnapshot* s) {
  VulkanDevice* d = s->device;
  if (s->recorded) {
    const int rc = vk_retire_for_cleanup(d);
    // Only a submitted copy whose commands were retired on a working device is known to have run
    // its closing barriers. Otherwise the tracked layouts stay as they are.
    if (!rc && !d->lost && s->submitted && s->source) {
      image_layout_set(s->source, s->saved_layout);
      if (s->source->companion) image_layout_set(s->source->companion, s->saved_companion_layout);
    }
  }
  s->source = nullptr;
  s->recorded = 0;
}

// Between submit and completion the tracked layouts cannot be relied on, so source, copy and both
// companions are marked unknown until snapshot_complete or snapshot_abandon sets them.
void layouts_forget(ImageSnapshot* s) {
  image_layout_forget(s->source);
  if (s->source) image_layout_forget(s->source->companion);
  image_layout_forget(&s->image);
  image_layout_forget(s->image.companion);
}

void record_copy(VulkanDevice* d, GpuImage* from, GpuImage* to) {
  VkImageCopy regions[IMAGE_MAX_LEVELS * 3];
  const uint32_t count = image_copy_regions(from, regions, IMAGE_MAX_LEVELS * 3);
  vk_dispatch()->vkCmdCopyImage(d->command_buffer, from->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to->image,
                                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, count, regions);
}

// The source into a transfer source and back, the copy into GENERAL.
int record_snapshot(VulkanDevice* d, GpuImage* from, uint32_t from_layout, GpuImage* to) {
  // The old layout is also the final one here, and Vulkan does not allow a transition into
  // UNDEFINED, which is why image_snapshot_take turns such sources away. Waiting on all commands
  // covers whatever wrote the image before.
  int rc = image_barrier(d, from, from_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, kAllCommands, kTransfer,
                         kMemoryAccess, VK_ACCESS_TRANSFER_READ_BIT);
  if (!rc) {
    // UNDEFINED discards the old contents, which is fine for a new image that the copy is about to
    // fill.
    rc = image_barrier(d, to, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, kTransfer, 0, VK_ACCESS_TRANSFER_WRITE_BIT);
  }
  if (rc) return rc;
  record_copy(d, from, to);
  rc = image_barrier(d, from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, from_layout, kTransfer, kAllCommands,
                     VK_ACCESS_TRANSFER_READ_BIT, kMemoryAccess);
  if (rc) return rc;
  return image_barrier(d, to, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, kTransfer,
                       kAllCommands, VK_ACCESS_TRANSFER_WRITE_BIT, kMemoryAccess);
}

// The capture must still be registered in the slot it was created in or swapped into. A struct
// copied elsewhere, or a slot that has since been changed, fails here.
int capture_check(const FrameCapture* c) {
  if (!c || c->self != c || !c->owner_slot || *c->owner_slot != c) return ZARN_VK_BAD_ARGUMENT;
  return vk_device_gate(c->device);
}

bool image_on(const VulkanDevice* d, const GpuImage* image) {
  return image && image->self == image && image->device == d;
}

void attachment_unlink_image(CaptureAttachment* a) {
  if (!a->image) return;
  GpuImage* owner = owner_of(a->image);
  // Walking the links rather than the nodes lets the first entry be removed like any other. The
  // list hangs on the owner even when the attachment names a companion.
  for (CaptureAttachment** link = &owner->attachments; *link; link = &(*link)->next_in_image) {
    if (*link == a) {
      *link = a->next_in_image;
      break;
    }
  }
  a->next_in_image = nullptr;
  a->image = nullptr;
}

// Drops the attachment's snapshot and its image link; 0 when it can be freed.
int attachment_release(FrameCapture* c, CaptureAttachment* a) {
  // While the image still shares this copy, it gives up its reference first, so the release below
  // is left with the attachment's own. The result is not needed, because that release decides
  // whether the attachment can go.
  if (a->image && a->snapshot && a->image->snapshot == a->snapshot) image_snapshot_settle(c->device, a->image);
  if (a->snapshot) {
    const int rc = image_snapshot_release(&a->snapshot);
    if (rc) return rc;
  }
  attachment_unlink_image(a);
  return ZARN_VK_OK;
}

bool used_by(const CaptureStep* s, const CaptureAttachment* a) {
  for (uint32_t i = 0; i < CAPTURE_SLOTS; i++) {
    if (s->slots[i] == a) return true;
  }
  return false;
}

void step_free(CaptureStep* s) {
  // packet_count grows only after a packet was copied, so a half-filled step releases just the
  // packets it has.
  for (uint32_t j = 0; j < s->packet_count; j++) packet_copy_release(&s->packets[j]);
  free(s);
}

// Finds or makes the capture's record of an image and sees that its copy exists. A later step on
// the same image reuses the record and its first copy. The slot is filled before the copy is
// taken, so a call repeated after a timeout goes on with the same record.
int attachment_get(FrameCapture* c, CaptureAttachment** slot, GpuImage* image) {
  CaptureAttachment* a = *slot;
  if (!a) {
    for (a = c->attachments; a && a->image != image; a = a->next) {
    }
    if (!a) {
      if (!image_on(c->device, image) || !image->image || !image->view || !image->memory ||
          !(image->usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)) {
        return ZARN_VK_BAD_ARGUMENT;
      }
      if (!image->layout_known) return ZARN_VK_NOT_READY;
      a = (CaptureAttachment*)calloc(1, sizeof *a);
      if (!a) return ZARN_VK_HOST_MEMORY;
      // The description is copied so that it can still be read after the image link is dropped.
      a->capture = c;
      a->image = image;
      a->width = image->width;
      a->height = image->height;
      a->levels = image->levels;
      a->format = image->format;
      a->usage = image->usage;
      a->aspect = image->aspect;
      a->encoding = image->encoding;
      a->samples = image->samples;
      a->undefined = image->layout == VK_IMAGE_LAYOUT_UNDEFINED;
      a->next = c->attachments;
      c->attachments = a;
      GpuImage* owner = owner_of(image);
      a->next_in_image = owner->attachments;
      owner->attachments = a;
    }
    *slot = a;
  }
  // An image with undefined contents has nothing to copy; the flag tells readers so, and the
  // attachment has no snapshot.
  if (a->undefined) return ZARN_VK_OK;
  if (a->snapshot) return image_snapshot_poll(a->snapshot);
  // Written before its copy could be made: what the step saw is gone.
  if (!a->image) return ZARN_VK_BAD_ARGUMENT;
  return image_snapshot_take(c->device, &a->snapshot, a->image);
}

int step_begin(FrameCapture* c, const CaptureStepSpec* spec, uint32_t kind) {
  if (!spec || (!spec->color && !spec->depth)) return ZARN_VK_BAD_ARGUMENT;
  if (c->sealed || c->releasing || c->building || c->target_set) return ZARN_VK_BAD_ARGUMENT;
  if ((spec->color && !image_on(c->device, spec->color)) || (spec->depth && !image_on(c->device, spec->depth))) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  // With a colour image the level must exist, so 4 levels allow 0 to 3; a step with depth alone
  // accepts only level 0.
  if (spec->color ? spec->level >= spec->color->levels : spec->level != 0) return ZARN_VK_BAD_ARGUMENT;
  GpuImage* stages[3];
  for (int i = 0; i < 3; i++) {
    stages[i] = owner_of(spec->stages[i]);
    if (stages[i] && !image_on(c->device, stages[i])) return ZARN_VK_BAD_ARGUMENT;
  }
  CaptureStep* s = (CaptureStep*)calloc(1, sizeof *s);
  if (!s) return ZARN_VK_HOST_MEMORY;
  s->kind = kind;
  s->pending[CAPTURE_SLOT_COLOR] = spec->color;
  s->pending[CAPTURE_SLOT_DEPTH] = spec->depth;
  for (int i = 0; i < 3; i++) s->pending[CAPTURE_SLOT_STAGE0 + i] = stages[i];
  s->level = spec->level;
  // The step stays outside the list until the commit, and since building is now set, no other step
  // can begin before it is committed or aborted.
  c->building = s;
  return ZARN_VK_OK;
}

}  // namespace

// Finishes the copy if it can, waiting on the GPU when needed. A completed copy and a stored error
// are final and answer at once on later calls, while a timeout is not stored, so the caller may
// poll again.
int image_snapshot_poll(ImageSnapshot* s) {
  if (!snapshot_valid(s)) return ZARN_VK_BAD_ARGUMENT;
  VulkanDevice* d = s->device;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  if (s->completed) return ZARN_VK_OK;
  if (s->error) return (int)s->error;
  if (!s->submitted || !s->attempt || s->attempt > d->submission_id) return ZARN_VK_NOT_READY;
  // Only the newest submission can be waited for. With attempt 7 and submission_id 7 still
  // unretired, this waits; with submission_id at 9, submission 7 was retired earlier.
  if (d->unretired_submission && s->attempt == d->submission_id) {
    rc = vk_command_wait(d, ZARN_VK_WAIT_MAX_NS);
    if (rc == ZARN_VK_TIMEOUT) return rc;
    if (rc) {
      s->error = (uint32_t)rc;
      return rc;
    }
  } else if (d->lost) {
    // Retired by a cleanup on a lost device: the copy's outcome is unknown.
    s->error = ZARN_VK_LOST;
    return ZARN_VK_LOST;
  }
  // Otherwise a cleanup retired the submission already, and it completed.
  snapshot_complete(s);
  return ZARN_VK_OK;
}

// Gives the slot a reference to a copy of the image, sharing the one the image already has or
// recording and submitting a new one. The slot must come in empty. Once a new snapshot is in the
// slot, a failure leaves it there with its error, and the caller has to release it.
int image_snapshot_take(VulkanDevice* device, ImageSnapshot** slot, GpuImage* image) {
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (!slot || *slot || !image_on(device, image) || !image->image || !image->view || !image->memory ||
      !image->layout_known || !(image->usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT)) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  // A multisampled image is copied together with its companion, so both need defined contents.
  if (image->layout == VK_IMAGE_LAYOUT_UNDEFINED || (image->samples > 1 && !defined_known(image->companion))) {
    return ZARN_VK_NOT_READY;
  }
  if (device->lost) return ZARN_VK_LOST;
  // A copy still linked to the image counts as current. Code that writes the image must therefore
  // call image_snapshot_settle first, which breaks this link.
  if (image->snapshot) {
    ImageSnapshot* shared = image->snapshot;
    if (!snapshot_valid(shared) || shared->device != device || shared->references >= INT32_MAX) {
      return ZARN_VK_BOUND;
    }
    shared->references++;
    *slot = shared;
    return image_snapshot_poll(shared);
  }
  // The copy uses the device's one command buffer, so nothing may be recording or still in flight.
  if (device->closing || device->command_state != ZARN_VK_COMMAND_IDLE || device->unretired_submission) {
    return ZARN_VK_WRONG_STATE;
  }
  ImageSnapshot* s = (ImageSnapshot*)calloc(1, sizeof *s);
  if (!s) return ZARN_VK_HOST_MEMORY;
  s->self = s;
  // One reference belongs to the image's snapshot field and one to the caller's slot.
  s->references = 2;
  s->device = device;
  s->source = image;
  s->image_link = image;
  s->saved_layout = image->layout;
  s->saved_companion_layout = image->companion ? image->companion->layout : 0;
  image->snapshot = s;
  *slot = s;
  rc = image_open_with_companion(device, &s->image, image->width, image->height, image->levels, image->format,
                                 image->usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                 image->aspect, image->encoding, image->samples);
  if (!rc) {
    // Set before the command buffer is begun, so that a release after any later failure goes
    // through snapshot_abandon and settles the command stream.
    s->recorded = 1;
    rc = vk_command_begin(device);
  }
  if (!rc) rc = record_snapshot(device, image, s->saved_layout, &s->image);
  if (!rc && image->companion) {
    rc = record_snapshot(device, image->companion, s->saved_companion_layout, s->image.companion);
  }
  if (rc) {
    s->error = (uint32_t)rc;
    return rc;
  }
  const uint64_t before = device->submission_id;
  rc = vk_command_submit(device, 0, nullptr, nullptr, 0, nullptr);
  // A failed submit may still have used up a submission number, so the attempt is noted whenever
  // the number moved, whatever the result.
  if (device->submission_id != before) s->attempt = device->submission_id;
  if (rc) {
    // The submit reported failure, yet work is outstanding, so the barriers may or may not run and
    // no layout can be assumed.
    if (device->unretired_submission) layouts_forget(s);
    s->error = (uint32_t)rc;
    return rc;
  }
  s->submitted = 1;
  s->serial = device->submitted_count;
  layouts_forget(s);
  return image_snapshot_poll(s);
}

GpuImage* image_snapshot_image(ImageSnapshot* s) {
  return snapshot_valid(s) && s->completed ? &s->image : nullptr;
}

// Drops the reference held through this slot and frees the copy with the last one. An empty slot
// succeeds. The refusals come before any change, so the call can be repeated.
int image_snapshot_release(ImageSnapshot** slot) {
  if (!slot) return ZARN_VK_BAD_ARGUMENT;
  ImageSnapshot* s = *slot;
  if (!s) return ZARN_VK_OK;
  if (!snapshot_valid(s)) return ZARN_VK_BAD_ARGUMENT;
  VulkanDevice* d = s->device;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  const bool through_link = s->image_link && slot == &s->image_link->snapshot;
  // The last holder other than the image takes the image's reference with it.
  const bool drops_link = !through_link && s->image_link && s->references == 2;
  // With references at 3 (image and two holders), the first holder leaves 2. The second then finds
  // exactly 2 with the link in place, takes the image's share too, and gets 1 here, which means
  // free.
  const int32_t remaining = s->references - (drops_link ? 1 : 0);
  if (remaining >= 2) {
    if (through_link) s->image_link = nullptr;
    s->references--;
    *slot = nullptr;
    return ZARN_VK_OK;
  }
  // Work from some other submission is still in flight. This copy's own submission is allowed, as
  // snapshot_abandon retires it.
  if (d->unretired_submission && d->submission_id != s->attempt) return ZARN_VK_WRONG_STATE;
  if (!s->recorded && !d->lost && d->command_state != ZARN_VK_COMMAND_IDLE) return ZARN_VK_WRONG_STATE;
  if (s->image_link) {
    // The image must lose its pointer before the snapshot is freed.
    s->image_link->snapshot = nullptr;
    s->image_link = nullptr;
  }
  if (s->recorded) snapshot_abandon(s);
  *slot = nullptr;
  rc = image_close(d, &s->image);
  s->self = nullptr;
  free(s);
  return rc;
}

// Finishes pending copies of an image and its companion and takes away the image's references, so
// the next take makes a new copy. Other holders keep theirs. A release error is reported ahead of
// a poll error.
int image_snapshot_settle(VulkanDevice* device, GpuImage* image) {
  if (!image) return ZARN_VK_OK;
  GpuImage* owner = owner_of(image);
  GpuImage* order[2] = {owner->companion, owner};
  int poll_rc = ZARN_VK_OK, release_rc = ZARN_VK_OK;
  for (GpuImage* img : order) {
    if (!img || !img->snapshot) continue;
    ImageSnapshot* s = img->snapshot;
    if (!snapshot_valid(s) || s->device != device || img->device != device) return ZARN_VK_BAD_ARGUMENT;
    if (!s->completed) {
      const int rc = image_snapshot_poll(s);
      // A timeout leaves the snapshot untouched for another try; any other failure gives the copy
      // up but still releases it.
      if (rc == ZARN_VK_TIMEOUT) return rc;
      if (rc) {
        snapshot_abandon(s);
        if (!poll_rc) poll_rc = rc;
      }
    }
    const int rc = image_snapshot_release(&img->snapshot);
    if (rc && !release_rc) release_rc = rc;
  }
  return release_rc ? release_rc : poll_rc;
}

// Cuts every attachment listed on the image's owner loose from it. The attachments stay in their
// captures with the copies they have, but a capture whose target was among them loses it and must
// set one again before sealing.
void image_capture_detach(GpuImage* image) {
  GpuImage* owner = owner_of(image);
  if (!owner) return;
  CaptureAttachment* a = owner->attachments;
  owner->attachments = nullptr;
  while (a) {
    CaptureAttachment* next = a->next_in_image;
    if (a->capture && a->capture->target == a) {
      a->capture->target = nullptr;
      a->capture->target_set = 0;
    }
    a->image = nullptr;
    a->next_in_image = nullptr;
    a = next;
  }
}

int frame_capture_create(FrameCapture** owner_slot, VulkanDevice* device) {
  if (!owner_slot || *owner_slot || !device || device->self != device || !device->device) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  int rc = vk_device_gate(device);
  if (rc) return rc;
  FrameCapture* c = (FrameCapture*)calloc(1, sizeof *c);
  if (!c) return ZARN_VK_HOST_MEMORY;
  rc = zarn_vk_child_open(device);
  if (rc) {
    free(c);
    return rc;
  }
  // The slot's address is remembered, so the pointer must stay at that address until destroy, or
  // be moved with frame_capture_swap.
  c->owner_slot = owner_slot;
  c->device = device;
  c->self = c;
  *owner_slot = c;
  return ZARN_VK_OK;
}

// Copies the images of the step being built, one slot at a time. If one fails, progress stays on
// its slot, so calling again resumes there instead of starting over; the alternative is
// frame_capture_abort_step.
int capture_step_snapshot(FrameCapture* c) {
  int rc = capture_check(c);
  if (rc) return rc;
  CaptureStep* s = c->building;
  if (!s) return ZARN_VK_BAD_ARGUMENT;
  for (; s->progress < CAPTURE_SLOTS; s->progress++) {
    GpuImage* image = s->pending[s->progress];
    if (!image) continue;
    rc = attachment_get(c, &s->slots[s->progress], image);
    if (rc) return rc;
    s->pending[s->progress] = nullptr;
  }
  // The step writes its targets: their copies must be complete first.
  for (uint32_t i = CAPTURE_SLOT_COLOR; i <= CAPTURE_SLOT_DEPTH; i++) {
    CaptureAttachment* a = s->slots[i];
    if (!a || !a->image) continue;
    rc = image_snapshot_settle(c->device, a->image);
    if (rc) return rc;
  }
  return ZARN_VK_OK;
}

int frame_capture_add_batch(FrameCapture* c, const CaptureStepSpec* spec, const DrawPacket* const* packets,
                            uint32_t count) {
  int rc = capture_check(c);
  if (rc) return rc;
  if (!spec || !spec->color || !packets || count < 1 || count > CAPTURE_MAX_PACKETS) return ZARN_VK_BAD_ARGUMENT;
  for (uint32_t i = 0; i < count; i++) {
    // One step holds one kind of batch: either all packets have a visibility value or none has,
    // and the first packet decides.
    if (!packets[i] || (packets[i]->visibility != 0) != (packets[0]->visibility != 0)) return ZARN_VK_BAD_ARGUMENT;
  }
  rc = step_begin(c, spec, packets[0]->visibility ? CAPTURE_STEP_CLASS_BATCH : CAPTURE_STEP_BATCH);
  if (rc) return rc;
  CaptureStep* s = c->building;
  uint32_t stages = 0;
  for (uint32_t i = 0; i < count; i++) {
    rc = packet_copy_heap(&s->packets[i], packets[i]);
    if (rc) {
      // A packet that cannot be copied ends the step, whereas an image that fails to copy below
      // leaves the step open for another try.
      frame_capture_abort_step(c);
      return rc == ZARN_ENOMEM ? ZARN_VK_HOST_MEMORY : ZARN_VK_BAD_ARGUMENT;
    }
    s->packet_count++;
    stages |= packet_texture_stages(packets[i]);
  }
  for (uint32_t i = 0; i < 3; i++) {
    // Stage images that no packet samples are dropped before copying. A mask of 5 keeps stages 0
    // and 2 and clears stage 1.
    if (!(stages & (1u << i))) s->pending[CAPTURE_SLOT_STAGE0 + i] = nullptr;
  }
  return capture_step_snapshot(c);
}

int frame_capture_add_clear(FrameCapture* c, const CaptureStepSpec* spec, const ClearRequest* request) {
  int rc = capture_check(c);
  if (rc) return rc;
  if (!request) return ZARN_VK_BAD_ARGUMENT;
  rc = step_begin(c, spec, CAPTURE_STEP_CLEAR);
  if (rc) return rc;
  CaptureStep* s = c->building;
  s->clear = *request;
  // Bit 0 of the mask needs the colour image, and bit 1 or 2 the depth image. A mask of 2
  // therefore copies depth only.
  if (!(request->mask & 1)) s->pending[CAPTURE_SLOT_COLOR] = nullptr;
  if (!(request->mask & 6)) s->pending[CAPTURE_SLOT_DEPTH] = nullptr;
  for (uint32_t i = 0; i < 3; i++) s->pending[CAPTURE_SLOT_STAGE0 + i] = nullptr;
  return capture_step_snapshot(c);
}

int frame_capture_add_aa(FrameCapture* c, GpuImage* image, uint32_t mode, const uint32_t rect[4]) {
  int rc = capture_check(c);
  if (rc) return rc;
  const uint32_t need = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  // The rectangle is x, y, width, height, and it must be non-empty and inside the image. Comparing
  // the extent with what is left after the origin avoids an overflowing sum: at width 100 and x
  // 90, at most 10 fits.
  if ((mode != 1 && mode != 2) || !image_on(c->device, image) || !rect || !rect[2] || !rect[3] ||
      rect[0] > image->width || rect[2] > image->width - rect[0] || rect[1] > image->height ||
      rect[3] > image->height - rect[1] || image->levels != 1 || image->aspect != VK_IMAGE_ASPECT_COLOR_BIT ||
      image->format != VK_FORMAT_R8G8B8A8_UNORM || (image->usage & need) != need) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  CaptureStepSpec spec = {};
  spec.color = image;
  rc = step_begin(c, &spec, CAPTURE_STEP_AA);
  if (rc) return rc;
  c->building->aa_mode = mode;
  memcpy(c->building->aa_rect, rect, sizeof c->building->aa_rect);
  return capture_step_snapshot(c);
}

// Appends the built step to the list once all its slots have been gone through. A batch keeps its
// first packets: with 5 packets and kept at 3, packets 3 and 4 are released. A clear or AA step
// has none and must pass 0.
int frame_capture_commit(FrameCapture* c, uint32_t kept) {
  int rc = capture_check(c);
  if (rc) return rc;
  CaptureStep* s = c->building;
  if (c->sealed || !s || s->progress < CAPTURE_SLOTS) return ZARN_VK_BAD_ARGUMENT;
  if (s->kind == CAPTURE_STEP_CLEAR || s->kind == CAPTURE_STEP_AA) {
    if (kept != 0) return ZARN_VK_BAD_ARGUMENT;
  } else if (kept < 1 || kept > s->packet_count) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  for (uint32_t j = kept; j < s->packet_count; j++) packet_copy_release(&s->packets[j]);
  if (s->kind != CAPTURE_STEP_CLEAR && s->kind != CAPTURE_STEP_AA) s->packet_count = kept;
  s->next = nullptr;
  if (c->last) {
    c->last->next = s;
  } else {
    c->first = s;
  }
  c->last = s;
  c->building = nullptr;
  return ZARN_VK_OK;
}

// Throws away the step being built and the attachments that only it used; those of committed steps
// and the target stay. An attachment that cannot be released remains in the list for destroy,
// while the step is freed either way, and the first error is returned.
int frame_capture_abort_step(FrameCapture* c) {
  int rc = capture_check(c);
  if (rc) return rc;
  CaptureStep* s = c->building;
  if (!s) return ZARN_VK_OK;
  int first_rc = ZARN_VK_OK;
  for (CaptureAttachment** link = &c->attachments; *link;) {
    CaptureAttachment* a = *link;
    bool used = a == c->target;
    for (const CaptureStep* k = c->first; k && !used; k = k->next) used = used_by(k, a);
    if (!used) {
      rc = attachment_release(c, a);
      if (!rc) {
        *link = a->next;
        free(a);
        continue;
      }
      if (!first_rc) first_rc = rc;
    }
    link = &a->next;
  }
  c->building = nullptr;
  step_free(s);
  return first_rc;
}

// Names the image whose attachment readers get as the capture's target. If copying it fails,
// target may be filled while target_set is still 0; a repeated call must then name the same image.
int frame_capture_set_target(FrameCapture* c, GpuImage* image) {
  int rc = capture_check(c);
  if (rc) return rc;
  GpuImage* owner = owner_of(image);
  if (!owner || c->sealed || c->releasing || c->building || c->target_set ||
      (c->target && c->target->image != owner)) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  rc = attachment_get(c, &c->target, owner);
  if (rc) return rc;
  c->target_set = 1;
  return ZARN_VK_OK;
}

// Returns 1 when sealed and 0 when refused, not a status code. Unlinking the attachments means
// that a later image_capture_detach no longer reaches this capture or clears its target.
int frame_capture_seal(FrameCapture* c) {
  if (capture_check(c) || c->sealed || c->releasing || c->building || !c->target_set) return 0;
  c->sealed = 1;
  for (CaptureAttachment* a = c->attachments; a; a = a->next) attachment_unlink_image(a);
  return 1;
}

// Pins keep a sealed capture from being destroyed; each one needs its own unpin.
int frame_capture_pin(FrameCapture* c) {
  int rc = capture_check(c);
  if (rc) return rc;
  if (!c->sealed) return ZARN_VK_BAD_ARGUMENT;
  if (c->pins == UINT32_MAX) return ZARN_VK_BOUND;
  c->pins++;
  return ZARN_VK_OK;
}

int frame_capture_unpin(FrameCapture* c) {
  int rc = capture_check(c);
  if (rc) return rc;
  if (!c->pins) return ZARN_VK_BAD_ARGUMENT;
  c->pins--;
  return ZARN_VK_OK;
}

int frame_capture_swap(FrameCapture** a, FrameCapture** b) {
  if (!a || !b) return ZARN_VK_BAD_ARGUMENT;
  FrameCapture** const slots[2] = {a, b};
  // Both sides are checked before either pointer moves, so a refusal changes nothing. An empty
  // slot is allowed, which makes this a move.
  for (FrameCapture** slot : slots) {
    FrameCapture* c = *slot;
    if (c && (c->self != c || c->owner_slot != slot)) return ZARN_VK_BAD_ARGUMENT;
    if (c) {
      const int rc = vk_device_gate(c->device);
      if (rc) return rc;
    }
  }
  FrameCapture* t = *a;
  *a = *b;
  *b = t;
  // Without the new slot addresses, capture_check would reject both captures from here on.
  if (*a) (*a)->owner_slot = a;
  if (*b) (*b)->owner_slot = b;
  return ZARN_VK_OK;
}

// Frees the capture with its steps and attachments. Past the checks it runs to the end whatever
// fails, returning the first error from the attachments or the device.
int frame_capture_destroy(FrameCapture** owner_slot) {
  if (!owner_slot) return ZARN_VK_BAD_ARGUMENT;
  FrameCapture* c = *owner_slot;
  int rc = capture_check(c);
  if (rc) return rc;
  if (c->owner_slot != owner_slot) return ZARN_VK_BAD_ARGUMENT;
  if (c->pins) return ZARN_VK_WRONG_STATE;
  VulkanDevice* d = c->device;
  // Checked before anything is released, so a refusal leaves the capture whole.
  if (!d->lost && (d->unretired_submission || d->command_state != ZARN_VK_COMMAND_IDLE)) {
    return ZARN_VK_WRONG_STATE;
  }
  c->releasing = 1;
  frame_capture_abort_step(c);
  int first_rc = ZARN_VK_OK;
  CaptureAttachment* a = c->attachments;
  while (a) {
    CaptureAttachment* next = a->next;
    rc = attachment_release(c, a);
    if (rc && !first_rc) first_rc = rc;
    free(a);
    a = next;
  }
  c->attachments = nullptr;
  c->target = nullptr;
  CaptureStep* s = c->first;
  while (s) {
    CaptureStep* next = s->next;
    step_free(s);
    s = next;
  }
  // Balances the zarn_vk_child_open made when the capture was created.
  rc = zarn_vk_child_close(d);
  if (rc && !first_rc) first_rc = rc;
  c->self = nullptr;
  free(c);
  *owner_slot = nullptr;
  return first_rc;
}

// Gives null until the capture is sealed, so a reader does not see a list that is still growing.
const CaptureStep* frame_capture_first_step(const FrameCapture* c) {
  return c && c->self == c && c->sealed ? c->first : nullptr;
}

const CaptureStep* capture_step_next(const CaptureStep* step) { return step ? step->next : nullptr; }

int capture_step_kind(const CaptureStep* step) { return step ? (int)step->kind : -1; }

uint32_t capture_step_packet_count(const CaptureStep* step) { return step ? step->packet_count : 0; }

const DrawPacket* capture_step_packet(const CaptureStep* step, uint32_t index) {
  // Valid indexes end at packet_count, so index 3 of 3 packets gives null.
  return step && index < step->packet_count ? packet_copy_header(step->packets[index]) : nullptr;
}

const CaptureAttachment* capture_step_attachment(const CaptureStep* step, uint32_t slot) {
  return step && slot < CAPTURE_SLOTS ? step->slots[slot] : nullptr;
}

// Null when the contents were undefined and nothing was copied, or when the copy did not complete.
GpuImage* capture_attachment_image(const CaptureAttachment* a) {
  return a && a->snapshot ? image_snapshot_image(a->snapshot) : nullptr;
}

int capture_attachment_info(const CaptureAttachment* a, CaptureAttachmentInfo* out) {
  // The output is zeroed even when the attachment is null, so a caller that ignores the status
  // reads zeros.
  if (out) memset(out, 0, sizeof *out);
  if (!a || !out) return ZARN_VK_BAD_ARGUMENT;
  out->width = a->width;
  out->height = a->height;
  out->levels = a->levels;
  out->format = a->format;
  out->usage = a->usage;
  out->aspect = a->aspect;
  out->encoding = a->encoding;
  out->undefined = a->undefined;
  out->samples = a->samples;
  return ZARN_VK_OK;
}

const ClearRequest* capture_step_clear(const CaptureStep* step) {
  return step && step->kind == CAPTURE_STEP_CLEAR ? &step->clear : nullptr;
}

int capture_step_aa(const CaptureStep* step, uint32_t* mode, uint32_t rect[4]) {
  // Outputs are cleared before the checks, so a step of another kind leaves mode 0, which
  // frame_capture_add_aa does not accept as a mode.
  if (mode) *mode = 0;
  if (rect) memset(rect, 0, 4 * sizeof *rect);
  if (!step || step->kind != CAPTURE_STEP_AA || !mode || !rect) return ZARN_VK_BAD_ARGUMENT;
  *mode = step->aa_mode;
  memcpy(rect, step->aa_rect, sizeof step->aa_rect);
  return ZARN_VK_OK;
}

uint32_t capture_step_level(const CaptureStep* step) { return step ? step->level : 0; }

// Like the first step, the target can be read only after sealing, when it can no longer change.
const CaptureAttachment* frame_capture_target(const FrameCapture* c) {
  return c && c->self == c && c->sealed ? c->target : nullptr;
}

VulkanDevice* frame_capture_device(const FrameCapture* c) {
  return c && c->self == c && c->sealed ? c->device : nullptr;
}
