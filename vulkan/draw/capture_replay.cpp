/*
 * Runs a captured frame again as a state machine: capture_replay_run calls run_state until the
 * replay is idle, fails, times out or finds the device busy. Create builds one pass for each step
 * and one image entry for each distinct attachment. Start rewinds to the first entry; prepare and
 * copy_begin then fill the replay images from their snapshots one submission at a time, and
 * step_begin submits the passes in order, each completed before next_pass moves on. The cursors
 * current_image and current_pass live in the replay, so a run that timed out resumes at the same
 * place.
 */
#include "vulkan/draw/capture_replay.h"

#include <stdlib.h>
#include <string.h>

#include "vulkan/device/vk_dispatch.h"
#include "vulkan/device/vk_memory.h"
#include "vulkan/images/packet_arena.h"

namespace {

// The widest stage and access masks, so a barrier here need not know what used the image before or
// what will use it next.
const uint32_t kAllCommands = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
const uint32_t kMemoryAccess = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
const uint32_t kGeneral = VK_IMAGE_LAYOUT_GENERAL;

// A run stopped by the device's state rather than failed.
const int kConflict = -1;

// The self pointer must equal the struct's own address, so a device that was copied elsewhere
// fails the test.
bool device_valid(const VulkanDevice* d) { return d && d->self == d && d->cookie && d->device; }

// The slot must still point back at this replay, which refuses a replay whose slot was cleared or
// given to another.
bool replay_valid(const CaptureReplay* r) {
  return r && r->slot && *r->slot == r && device_valid(r->device) && r->capture;
}

// Tested by prepare, copy_begin and step_begin before they change anything, so a busy device
// leaves the replay as it was and the same call can be repeated.
bool device_busy(const VulkanDevice* d) {
  return d->unretired_submission || d->command_state != ZARN_VK_COMMAND_IDLE;
}

// A layout known to be UNDEFINED still means there are no contents, so both parts are needed.
bool defined_known(const GpuImage* image) {
  return image && image->layout_known && image->layout != VK_IMAGE_LAYOUT_UNDEFINED;
}

// Entries are matched by attachment pointer. Steps that name the same attachment therefore share
// one replay image, which is how the result of one step reaches a later one.
ReplayImage* image_entry(CaptureReplay* r, const CaptureAttachment* a) {
  for (ReplayImage* ri = r->images; ri; ri = ri->next) {
    if (ri->attachment == a) return ri;
  }
  return nullptr;
}

// The image a step uses for an attachment: its replay image, else its snapshot.
GpuImage* slot_image(CaptureReplay* r, const CaptureAttachment* a) {
  if (!a) return nullptr;
  ReplayImage* ri = image_entry(r, a);
  if (ri && ri->has_image) return &ri->image;
  return capture_attachment_image(a);
}

int image_entry_add(CaptureReplay* r, const CaptureAttachment* a, ReplayImage** out) {
  ReplayImage* ri = image_entry(r, a);
  if (!ri) {
    ri = (ReplayImage*)calloc(1, sizeof *ri);
    if (!ri) return ZARN_VK_HOST_MEMORY;
    ri->attachment = a;
    // Appended, so images are prepared in the order the steps met them.
    ReplayImage** link = &r->images;
    while (*link) link = &(*link)->next;
    *link = ri;
    // The entry is already linked here, so when this fails it stays in the list for destroy to
    // free.
    if (capture_attachment_info(a, &ri->info)) return ZARN_VK_BAD_ARGUMENT;
  }
  *out = ri;
  return ZARN_VK_OK;
}

// From UNDEFINED the old contents are discarded, so there is no earlier access to wait for: the
// source becomes top of pipe with an empty access mask.
int replay_barrier(VulkanDevice* d, GpuImage* image, uint32_t from, uint32_t to) {
  const bool defined = from != VK_IMAGE_LAYOUT_UNDEFINED;
  return image_barrier(d, image, from, to, defined ? kAllCommands : (uint32_t)VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                       kAllCommands, defined ? kMemoryAccess : 0u, kMemoryAccess);
}

int record_copy(VulkanDevice* d, GpuImage* from, GpuImage* to) {
  VkImageCopy regions[REPLAY_MAX_COPY_REGIONS];
  // A count of zero is taken to mean that the image needs more regions than the array holds.
  const uint32_t count = image_copy_regions(from, regions, REPLAY_MAX_COPY_REGIONS);
  if (!count) return vk_failure_record(d, ZARN_VK_BOUND, "replay copy", "copy regions actual>28 required<=28");
  vk_dispatch()->vkCmdCopyImage(d->command_buffer, from->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, to->image,
                                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, count, regions);
  return ZARN_VK_OK;
}

// One image into another, each returned to its layout after: the source to its saved one,
// the copy to GENERAL.
int record_one(VulkanDevice* d, GpuImage* from, uint32_t saved, GpuImage* to) {
  int rc = replay_barrier(d, from, saved, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  if (!rc) rc = replay_barrier(d, to, to->layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  if (!rc) rc = record_copy(d, from, to);
  // The first error skips the remaining barriers and leaves the command partly recorded;
  // copy_recorded then tells destroy that there is work to retire.
  if (!rc) rc = replay_barrier(d, from, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, saved);
  if (!rc) rc = replay_barrier(d, to, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, kGeneral);
  return rc;
}

// Used once the GPU may be changing these layouts while the host cannot tell how far it got. The
// source and either companion may be null, the replay image may not.
void copy_layouts_forget(CaptureReplay* r, GpuImage* replay_image) {
  GpuImage* s = r->copy_source;
  GpuImage* all[4] = {s, s ? s->companion : nullptr, replay_image, replay_image->companion};
  for (GpuImage* image : all) image_layout_forget(image);
}

// Correct only once the copy has finished, because record_one's closing barrier is what really
// returned the source to this layout.
void copy_source_restore(CaptureReplay* r) {
  GpuImage* s = r->copy_source;
  if (!s) return;
  image_layout_set(s, r->saved_layout);
  if (s->companion) image_layout_set(s->companion, r->saved_companion_layout);
}

// Records and submits the copy of an attachment's snapshot into its replay image.
int copy_begin(CaptureReplay* r, ReplayImage* ri) {
  VulkanDevice* d = r->device;
  GpuImage* snap = capture_attachment_image(ri->attachment);
  GpuImage* dst = &ri->image;
  // The tracked layouts become the old layouts of the barriers, so an unknown one stops the copy.
  // A snapshot with a companion also needs a replay image with one, since both are copied.
  if (!snap || !snap->layout_known || !dst->layout_known ||
      (snap->companion && (!dst->companion || !snap->companion->layout_known || !dst->companion->layout_known))) {
    return vk_failure_record(d, ZARN_VK_NOT_READY, "replay copy", "snapshot and replay layouts must be known");
  }
  if (device_busy(d)) return kConflict;
  // Set before the command begins, so destroy retires the work even if beginning or recording
  // fails.
  r->copy_recorded = 1;
  r->copy_source = snap;
  int rc = vk_command_begin(d);
  if (rc) return rc;
  // Saved after the begin succeeded. A failure before this cannot restore stale values, because
  // restoring also requires copy_submitted.
  r->saved_layout = snap->layout;
  r->saved_companion_layout = snap->companion ? snap->companion->layout : 0;
  rc = record_one(d, snap, r->saved_layout, dst);
  if (!rc && snap->companion) rc = record_one(d, snap->companion, r->saved_companion_layout, dst->companion);
  if (rc) return rc;
  const uint64_t before = d->submission_id;
  rc = vk_command_submit(d, 0, nullptr, nullptr, 0, nullptr);
  // If the id moved, an attempt was made even when rc is an error. Keeping it lets destroy tell
  // this copy's outstanding submission from someone else's.
  if (d->submission_id != before) r->copy_attempt = d->submission_id;
  if (rc) {
    // The submit failed but left work outstanding, so the barriers may or may not run and the
    // layouts are no longer known.
    if (d->unretired_submission) copy_layouts_forget(r, dst);
    return rc;
  }
  r->copy_serial = d->submitted_count;
  r->copy_submitted = 1;
  copy_layouts_forget(r, dst);
  r->state = REPLAY_COPYING;
  return ZARN_VK_OK;
}

// Finishes the copy that copy_begin submitted. It goes on only if the attempt id and the serial
// are still the device's latest, so it cannot mistake another submission for its own. A timeout
// returns with the state still REPLAY_COPYING, and the next run waits again.
int copy_wait(CaptureReplay* r) {
  VulkanDevice* d = r->device;
  if (!r->copy_submitted || r->copy_attempt != d->submission_id || r->copy_serial != d->submitted_count) {
    return vk_failure_record(d, ZARN_VK_WRONG_STATE, "replay copy wait", "the copy's own submission required");
  }
  if (d->unretired_submission) {
    const int rc = vk_command_wait(d, ZARN_VK_WAIT_MAX_NS);
    if (rc) return rc;
  }
  // Unlike a timeout, this code makes capture_replay_run mark the replay failed.
  if (d->command_state != ZARN_VK_COMMAND_IDLE || d->completed_count < r->copy_serial) return ZARN_VK_NOT_READY;
  ReplayImage* ri = r->current_image;
  // The copy has run to its end, so the layouts its last barriers set can be recorded as known
  // again.
  copy_source_restore(r);
  image_layout_set(&ri->image, kGeneral);
  if (ri->image.companion) image_layout_set(ri->image.companion, kGeneral);
  r->copy_recorded = r->copy_submitted = 0;
  r->copy_source = nullptr;
  r->current_image = ri->next;
  r->state = REPLAY_PREPARING;
  return ZARN_VK_OK;
}

// Walks the entries from current_image, passing those that need no copy and stopping at the first
// that does. Since copy_wait advances current_image and returns to this state, one copy is in
// flight at a time. At the end of the list the first pass becomes current.
int prepare(CaptureReplay* r) {
  if (device_busy(r->device)) return kConflict;
  while (r->current_image) {
    ReplayImage* ri = r->current_image;
    if (!ri->has_image) {
      r->current_image = ri->next;
      continue;
    }
    if (ri->info.undefined) {
      // Nothing was there to copy: the step saw undefined contents.
      image_layout_set(&ri->image, VK_IMAGE_LAYOUT_UNDEFINED);
      if (ri->image.companion) image_layout_set(ri->image.companion, VK_IMAGE_LAYOUT_UNDEFINED);
      r->current_image = ri->next;
      continue;
    }
    return copy_begin(r, ri);
  }
  r->current_pass = r->passes;
  r->state = REPLAY_NEXT_STEP;
  return ZARN_VK_OK;
}

// Opens the pass's batch and fills it from the captured packets. The view and the batch are kept
// in the pass, so after a failure part way destroy can close them.
int build_pass(CaptureReplay* r, ReplayPass* p) {
  VulkanDevice* d = r->device;
  const CaptureStep* step = p->step;
  DrawAttachments a = {};
  a.color = slot_image(r, capture_step_attachment(step, CAPTURE_SLOT_COLOR));
  a.depth = slot_image(r, capture_step_attachment(step, CAPTURE_SLOT_DEPTH));
  for (uint32_t i = 0; i < 3; i++) {
    // Sampled stages get the resolved image, while colour and depth above keep the image that is
    // drawn into.
    a.stages[i] = image_resolved(slot_image(r, capture_step_attachment(step, CAPTURE_SLOT_STAGE0 + i)));
  }
  a.level = capture_step_level(step);
  // Colour is required and the level must exist: an image of 3 levels takes 0, 1 or 2.
  if (!a.color || a.level >= a.color->levels) return ZARN_VK_BAD_ARGUMENT;
  // A framebuffer attachment view must cover a single level, so an image of several levels needs
  // its own view here. With one level color_view stays null.
  if (a.color->levels > 1 && !p->level_view) {
    VkImageViewCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    info.image = a.color->image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = (VkFormat)a.color->format;
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, a.level, 1, 0, 1};
    const VkResult res = vk_dispatch()->vkCreateImageView(d->device, &info, nullptr, &p->level_view);
    if (res != VK_SUCCESS) {
      // The handle has no defined value after a failure; clearing it keeps pass_close from
      // destroying it.
      p->level_view = VK_NULL_HANDLE;
      return vk_failure_record_native(d, res, "replay view", "create target mip view");
    }
  }
  a.color_view = p->level_view;
  int rc = draw_batch_open(d, r->draw, &p->batch, &a);
  if (rc) return rc;
  for (uint32_t i = 0; i < capture_step_packet_count(step); i++) {
    DrawPacket packet;
    // The overrides go into a local copy, so the captured packet stays as it was recorded.
    memcpy(&packet, capture_step_packet(step, i), sizeof packet);
    packet.readback = 0;
    packet.deferred = 1;
    rc = draw_batch_add_item(d, p->batch, &packet);
    if (rc) return rc;
  }
  // Set after the last packet, so step_begin rearms complete batches and no others.
  p->built = 1;
  return ZARN_VK_OK;
}

// Submits the current pass's work and sets the state that will wait for it. With no pass left the
// run ends, and completed opens the target to acquire.
int step_begin(CaptureReplay* r) {
  VulkanDevice* d = r->device;
  if (device_busy(d)) return kConflict;
  ReplayPass* p = r->current_pass;
  if (!p) {
    r->state = REPLAY_IDLE;
    r->completed = 1;
    return ZARN_VK_OK;
  }
  const CaptureStep* step = p->step;
  GpuImage* color = slot_image(r, capture_step_attachment(step, CAPTURE_SLOT_COLOR));
  switch (capture_step_kind(step)) {
    case CAPTURE_STEP_CLEAR: {
      const ClearRequest request = *capture_step_clear(step);
      GpuImage* depth = slot_image(r, capture_step_attachment(step, CAPTURE_SLOT_DEPTH));
      // Moved on before the call, so if it were to time out the next run would poll this clear and
      // not record a second one.
      r->state = REPLAY_CLEAR;
      return target_clear_record(d, &r->clear, color, capture_step_level(step), depth, &request);
    }
    case CAPTURE_STEP_AA: {
      uint32_t mode = 0, rect[4] = {};
      int rc = capture_step_aa(step, &mode, rect);
      if (rc) return rc;
      const AaRect area = {rect[0], rect[1], rect[2], rect[3]};
      r->state = REPLAY_AA;
      return aa_apply(d, &p->aa, color, mode, &area);
    }
    case CAPTURE_STEP_BATCH:
    case CAPTURE_STEP_CLASS_BATCH: {
      int rc = p->built ? draw_batch_rearm(d, p->batch) : build_pass(r, p);
      if (rc) return rc;
      r->state = REPLAY_BATCH;
      return draw_batch_submit(d, p->batch);
    }
    default:
      return vk_failure_record(d, ZARN_VK_BAD_ARGUMENT, "replay step", "unknown step kind");
  }
}

void next_pass(CaptureReplay* r) {
  r->current_pass = r->current_pass->next;
  r->state = REPLAY_NEXT_STEP;
}

// The first three states choose their own successor and return. The waiting states break out
// instead and share the step to the next pass below.
int run_state(CaptureReplay* r) {
  VulkanDevice* d = r->device;
  int rc = ZARN_VK_OK;
  switch (r->state) {
    case REPLAY_PREPARING:
      return prepare(r);
    case REPLAY_COPYING:
      return copy_wait(r);
    case REPLAY_NEXT_STEP:
      return step_begin(r);
    case REPLAY_BATCH:
      rc = draw_batch_complete(d, r->current_pass->batch);
      break;
    case REPLAY_CLEAR:
      rc = target_clear_poll(&r->clear);
      // One TargetClear serves all clear steps, so it has to be closed before another step can
      // record into it.
      if (!rc) rc = target_clear_close(&r->clear);
      break;
    case REPLAY_AA:
      rc = aa_complete(r->current_pass->aa, ZARN_VK_WAIT_MAX_NS);
      break;
    default:
      return vk_failure_record(d, ZARN_VK_BAD_ARGUMENT, "replay run", "unknown state");
  }
  if (!rc) next_pass(r);
  return rc;
}

// Closes the users of the level view before the view itself. An error returns with the pass still
// linked, so destroy can be called again.
int pass_close(VulkanDevice* d, ReplayPass* p) {
  int rc = p->aa ? aa_close(&p->aa) : ZARN_VK_OK;
  if (!rc) rc = draw_batch_close(d, &p->batch);
  if (rc) return rc;
  if (p->level_view) vk_dispatch()->vkDestroyImageView(d->device, p->level_view, nullptr);
  p->level_view = VK_NULL_HANDLE;
  return ZARN_VK_OK;
}

}  // namespace

int capture_replay_create(CaptureReplay** slot, VulkanDevice* device, FrameCapture* capture, RuntimeDraw** draw) {
  if (!slot || *slot || !device_valid(device) || !capture || frame_capture_device(capture) != device) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  int rc = vk_device_gate(device);
  if (rc) return rc;
  rc = frame_capture_pin(capture);
  if (rc) return rc;
  CaptureReplay* r = (CaptureReplay*)calloc(1, sizeof *r);
  if (!r) {
    // No replay exists yet to carry the pin; from the assignment of capture_pinned on, destroy
    // drops it.
    frame_capture_unpin(capture);
    return ZARN_VK_HOST_MEMORY;
  }
  r->slot = slot;
  r->device = device;
  r->capture = capture;
  r->draw = draw;
  r->capture_pinned = 1;
  *slot = r;
  ReplayPass** tail = &r->passes;
  for (const CaptureStep* step = frame_capture_first_step(capture); step; step = capture_step_next(step)) {
    ReplayPass* p = (ReplayPass*)calloc(1, sizeof *p);
    if (!p) return ZARN_VK_HOST_MEMORY;
    p->step = step;
    *tail = p;
    tail = &p->next;
    for (uint32_t i = 0; i < CAPTURE_SLOTS; i++) {
      const CaptureAttachment* a = capture_step_attachment(step, i);
      if (!a) continue;
      ReplayImage* ri = nullptr;
      rc = image_entry_add(r, a, &ri);
      if (rc) return rc;
      // Slots up to the depth slot are drawn into. An attachment sampled in one step and drawn
      // into in another still becomes a target, as the entry is shared.
      if (i <= CAPTURE_SLOT_DEPTH) ri->target = 1;
    }
  }
  // The frame's target may appear in no step; its entry lets acquire find it and fall back to the
  // snapshot.
  const CaptureAttachment* target = frame_capture_target(capture);
  if (target) {
    ReplayImage* ri = nullptr;
    rc = image_entry_add(r, target, &ri);
    if (rc) return rc;
  }
  for (ReplayImage* ri = r->images; ri; ri = ri->next) {
    if (!ri->target && !ri->info.undefined) continue;
    const CaptureAttachmentInfo& f = ri->info;
    rc = image_open_with_companion(device, &ri->image, f.width, f.height, f.levels, f.format,
                                   f.usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                                   f.aspect, f.encoding, f.samples);
    ri->has_image = 1;
    if (rc) return rc;
  }
  // Last, so start and run refuse a replay whose creation stopped part way.
  r->ready = 1;
  return ZARN_VK_OK;
}

int capture_replay_start(CaptureReplay* r) {
  if (!replay_valid(r) || !r->ready) return ZARN_VK_BAD_ARGUMENT;
  VulkanDevice* d = r->device;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  // A failed replay cannot be started again, and a pinned target must be released first because a
  // run would draw over it.
  if (r->state != REPLAY_IDLE || r->target_pins) return ZARN_VK_WRONG_STATE;
  if (d->lost) return ZARN_VK_LOST;
  if (device_busy(d)) return ZARN_VK_WRONG_STATE;
  r->completed = 0;
  r->current_image = r->images;
  r->state = REPLAY_PREPARING;
  return capture_replay_run(r);
}

int capture_replay_run(CaptureReplay* r) {
  if (!replay_valid(r) || !r->ready) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(r->device);
  if (rc) return rc;
  if (r->state == REPLAY_FAILED) return (int)r->error;
  while (r->state != REPLAY_IDLE) {
    rc = run_state(r);
    if (rc == kConflict) return ZARN_VK_WRONG_STATE;
    if (rc == ZARN_VK_TIMEOUT) return rc;
    if (rc) {
      r->error = (uint32_t)rc;
      r->state = REPLAY_FAILED;
      return rc;
    }
  }
  // Idle without completed means that no run was ever started.
  return r->completed ? ZARN_VK_OK : ZARN_VK_BAD_ARGUMENT;
}

int capture_replay_failed(const CaptureReplay* r) { return r && r->state == REPLAY_FAILED; }

// Tells whether some batch step holds a packet; clears, antialiasing steps and empty batches do
// not count, and a null replay has none.
int capture_replay_has_draws(const CaptureReplay* r) {
  for (const ReplayPass* p = r ? r->passes : nullptr; p; p = p->next) {
    const int kind = capture_step_kind(p->step);
    if ((kind == (int)CAPTURE_STEP_BATCH || kind == (int)CAPTURE_STEP_CLASS_BATCH) &&
        capture_step_packet_count(p->step)) {
      return 1;
    }
  }
  return 0;
}

int capture_replay_target_acquire(CaptureReplay* r, GpuImage** out) {
  if (!replay_valid(r) || !out || *out || !r->completed || r->state != REPLAY_IDLE) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(r->device);
  if (rc) return rc;
  ReplayImage* ri = image_entry(r, frame_capture_target(r->capture));
  if (!ri) return ZARN_VK_NOT_READY;
  GpuImage* image = ri->has_image ? &ri->image : capture_attachment_image(ri->attachment);
  if (!defined_known(image) || !defined_known(image_resolved(image))) return ZARN_VK_NOT_READY;
  // Refused at the maximum so that the count cannot wrap to zero and make a pinned target look
  // free.
  if (r->target_pins == UINT32_MAX) return ZARN_VK_BOUND;
  r->target_pins++;
  *out = image_resolved(image);
  return ZARN_VK_OK;
}

int capture_replay_target_release(CaptureReplay* r, GpuImage* image) {
  if (!replay_valid(r) || !image || !r->target_pins) return ZARN_VK_BAD_ARGUMENT;
  ReplayImage* ri = image_entry(r, frame_capture_target(r->capture));
  // The pinned image is worked out again as acquire did, so a caller must hand back the very
  // pointer it got.
  GpuImage* pinned = ri ? image_resolved(ri->has_image ? &ri->image : capture_attachment_image(ri->attachment))
                        : nullptr;
  if (image != pinned) return ZARN_VK_BAD_ARGUMENT;
  r->target_pins--;
  return ZARN_VK_OK;
}

// Tears down in stages, each unlinking an object only after it closed. When a stage fails the
// replay stays in its slot, and a later call takes up what is left.
int capture_replay_destroy(CaptureReplay** slot) {
  if (!slot || !replay_valid(*slot) || (*slot)->slot != slot) return ZARN_VK_BAD_ARGUMENT;
  CaptureReplay* r = *slot;
  VulkanDevice* d = r->device;
  int rc = vk_device_gate(d);
  if (rc) return rc;
  if (r->target_pins) return ZARN_VK_WRONG_STATE;
  if (r->copy_recorded) {
    // Outstanding work that is not this copy's belongs to another user and must not be retired
    // here.
    if (d->unretired_submission && d->submission_id != r->copy_attempt) return ZARN_VK_WRONG_STATE;
    rc = vk_retire_for_cleanup(d);
    if (rc) return rc;
    // Retired work has finished, so the snapshot is back in its saved layout; on a lost device
    // that cannot be known.
    if (r->copy_submitted && !d->lost) copy_source_restore(r);
    r->copy_recorded = r->copy_submitted = 0;
    r->copy_source = nullptr;
  }
  if (r->clear.active) {
    rc = target_clear_close(&r->clear);
    if (rc) return rc;
  } else {
    static const TargetClear kIdle = {};
    if (memcmp(&r->clear, &kIdle, sizeof kIdle)) return ZARN_VK_NATIVE;
  }
  // Passes are completed one by one, so the current one is where work may still be in flight; it
  // is closed before the rest.
  if (r->current_pass) {
    rc = pass_close(d, r->current_pass);
    if (rc) return rc;
  }
  while (ReplayPass* p = r->passes) {
    rc = pass_close(d, p);
    if (rc) return rc;
    r->passes = p->next;
    if (r->current_pass == p) r->current_pass = nullptr;
    free(p);
  }
  while (ReplayImage* ri = r->images) {
    rc = image_close(d, &ri->image);
    if (rc) return rc;
    r->images = ri->next;
    if (r->current_image == ri) r->current_image = nullptr;
    free(ri);
  }
  // The passes and entries point into the capture, so the pin is held until they are gone.
  if (r->capture_pinned) {
    rc = frame_capture_unpin(r->capture);
    if (rc) return rc;
    r->capture_pinned = 0;
  }
  free(r);
  *slot = nullptr;
  return ZARN_VK_OK;
}
