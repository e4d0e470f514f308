/*
 * Runs one render command at a time against the core, from lock to written-back results.
 * render_core_execute checks the thread and takes the core, then execute_held passes the command
 * through the gates, re-points the target's textures, dispatches on the kind, updates the capture
 * and fills in the result fields. Work that can't finish within its command stays recorded in the
 * core as the open clear, transfer, pass, upload or anti-aliasing state. The gates read those same
 * fields, so while one is set they admit little beyond the commands that continue or close it.
 * Writes are collected into a commit set before the work is recorded and applied once its outcome
 * is known.
 */
#include <stdlib.h>
#include <string.h>

#include "host/platform/thread.h"
#include "vulkan/core/render_command.h"
#include "vulkan/draw/draw_resources.h"
#include "vulkan/draw/runtime_pass.h"
#include "vulkan/images/frame_capture.h"

namespace {

// The refusal for a command that doesn't fit what is open at the moment; the same command may pass
// once that is closed.
const int kNotNow = ZARN_VK_WRONG_STATE;
// The refusal for a core that isn't ready or is retiring, and for a target that can't take another
// texture.
const int kNotUsable = ZARN_VK_NOT_READY;

// Kinds of 32 and above belong to no mask. The test comes first because shifting a 32-bit value
// that far is undefined.
bool in_mask(uint32_t mask, uint32_t kind) { return kind < 32 && ((mask >> kind) & 1u); }

// A missing slot and an empty slot both read as null, so callers need only one test.
RenderTexture* slot_texture(const RenderCoreCommand* c) { return c->texture_slot ? *c->texture_slot : nullptr; }

TextureLevelView* slot_view(const RenderCoreCommand* c) { return c->view_slot ? *c->view_slot : nullptr; }

// Release kinds still pass the gates on a retiring core, and their failures don't spoil a capture.
// A retain counts only when its slot holds an object; with an empty slot it is treated like any
// other command.
bool release_kind(const RenderCoreCommand* c) {
  if (in_mask(RENDER_CMD_RELEASE_KINDS, c->kind) && c->kind < RENDER_CMD_BATCH_TARGET_BIND) return true;
  return (c->kind == RENDER_CMD_TEXTURE_RETAIN && slot_texture(c)) ||
         (c->kind == RENDER_CMD_LEVEL_VIEW_RETAIN && slot_view(c));
}

// Any remnant counts as an open batch, even a lone retained object, so the batch stays open until
// all four fields are clear.
bool batch_open(const RenderCore* core) {
  return core->batch || core->batch_color_texture || core->batch_depth_texture || core->retained_count;
}

// A null image is never on the device, so this one test also covers a view that yields no image.
bool on_device(const RenderCore* core, const GpuImage* image) { return image && image->device == core->device; }

GpuImage* view_image(const TextureLevelView* v) { return texture_level_image(v); }

// The view's own one-level view, or null when it is the image's.
VkImageView own_view(const TextureLevelView* v) {
  const GpuImage* image = view_image(v);
  const VkImageView view = texture_level_vk_view(v);
  return image && view != image->view ? view : VK_NULL_HANDLE;
}

// A missing view reads as level 0, so a level check alone doesn't prove that a view was given.
uint32_t view_level(const TextureLevelView* v) { return v ? texture_level_index(v) : 0; }

// Compares against the id read before the attempt, which shows a submission even when the attempt
// returned an error.
bool attempt_moved(const RenderCore* core, uint64_t before) { return core->device->submission_id != before; }

void commit_set_empty(CommitSet* set) { memset(set, 0, sizeof *set); }

// The first check that fails decides the code, and nothing is changed here. Most checks follow one
// pattern: while something is open, only the kinds that carry it on or close it get through. A
// gate added here must also go into quiet(), or the short query path would bypass it.
int gates(RenderCore* core, const RenderCoreCommand* c) {
  const uint32_t k = c->kind;
  VulkanDevice* d = core->device;
  if (!core->ready || (core->retiring && !release_kind(c))) return kNotUsable;
  if (core->aa.state && k != RENDER_CMD_AA_CONTINUE && k != RENDER_CMD_AA_ABORT) return kNotNow;
  // No kind gets past this line while a batch target is bound or pending, not even a release or
  // the frame end.
  if (core->batch_target || core->pending_target) return kNotNow;
  // Another batch is refused as well: an open one has to be ended first.
  if (batch_open(core) && k != RENDER_CMD_FRAME_END) return kNotNow;
  // Both the kind and the scratch must match; continuing with a different scratch is refused like
  // any unrelated command.
  if (core->open_transfer && !((k == RENDER_CMD_READBACK_CONTINUE || k == RENDER_CMD_TRANSFER_CLOSE) &&
                               c->transfer == core->open_transfer)) {
    return kNotNow;
  }
  if (core->runtime_pass && k != RENDER_CMD_DRAW_FINISH && k != RENDER_CMD_DRAW_RESET) return kNotNow;
  if (core->open_clear &&
      !((k == RENDER_CMD_CLEAR_POLL || k == RENDER_CMD_CLEAR_CLOSE) && c->clear == core->open_clear)) {
    return kNotNow;
  }
  // An unsettled upload admits only commands on that same texture: settling it, releasing it, or
  // releasing one of its level views.
  if (core->pending_upload) {
    const bool own = ((k == RENDER_CMD_TEXTURE_SETTLE || k == RENDER_CMD_TEXTURE_RELEASE) &&
                      slot_texture(c) == core->pending_upload) ||
                     (k == RENDER_CMD_LEVEL_VIEW_RELEASE && slot_view(c) &&
                      texture_level_texture(slot_view(c)) == core->pending_upload);
    if (!own) return kNotNow;
  }
  // Nothing tracked is open here, yet the device's command state is busy, so only the kinds listed
  // as idle exceptions may go on.
  if (!core->runtime_pass && !core->pending_upload && !core->open_clear && !batch_open(core) &&
      d->command_state != ZARN_VK_COMMAND_IDLE && !in_mask(RENDER_CMD_IDLE_EXCEPTIONS, k)) {
    return kNotNow;
  }
  // Objects of another device are a bad argument rather than a matter of timing, so this is tested
  // after the state checks. Empty slots pass and are left to the command itself.
  if (slot_texture(c) && render_texture_device(slot_texture(c)) != d) return ZARN_VK_BAD_ARGUMENT;
  if (slot_view(c) && render_texture_device(texture_level_texture(slot_view(c))) != d) return ZARN_VK_BAD_ARGUMENT;
  return ZARN_VK_OK;
}

// Nothing of the command path open, the core usable and the device idle: the state in
// which the gates refuse a non-release kind only for an object of another device.
bool quiet(const RenderCore* core) {
  // This must cover every state the gates test, because render_core_execute skips them when it
  // returns true.
  return core->ready && !core->retiring && !core->aa.state && !core->batch_target && !core->pending_target &&
         !batch_open(core) && !core->open_transfer && !core->runtime_pass && !core->open_clear &&
         !core->pending_upload && core->device->command_state == ZARN_VK_COMMAND_IDLE;
}

// Kind 14 on a quiet core: the gates' device checks of both slots, then the query.
int quick_query(const RenderCore* core, RenderCoreCommand* c) {
  // Gives the same answers as level_view_query but reads the fields directly. An empty texture
  // slot is accepted, an empty view slot is not.
  const RenderTexture* t = c->texture_slot ? *c->texture_slot : nullptr;
  const TextureLevelView* v = c->view_slot ? *c->view_slot : nullptr;
  if (t && t->device != core->device) return ZARN_VK_BAD_ARGUMENT;
  if (!v || !v->texture || v->texture->device != core->device) return ZARN_VK_BAD_ARGUMENT;
  const GpuImage* image = v->texture->image;
  const uint32_t level = v->level;
  if (!image || image->device != core->device || level >= image->levels) return ZARN_VK_BAD_ARGUMENT;
  // Each level halves the size, rounding down but never below 1: a width of 5 is 2 at level 1 and
  // 1 at level 2, and at level 3 the shift gives 0, which becomes 1.
  c->width = image->width >> level ? image->width >> level : 1;
  c->height = image->height >> level ? image->height >> level : 1;
  c->samples = image->samples;
  return ZARN_VK_OK;
}

// Attachment 2 is the depth image, 0 the colour at color_index and 1 the other colour. With
// color_index 1, attachment 0 is color[1] and attachment 1 is color[0]. The index must be 0 or 1,
// which both callers check beforehand, since 1 - color_index would wrap for anything larger.
GpuImage* attachment_image(RenderTarget* t, uint32_t attachment, uint32_t color_index) {
  if (attachment == 2) return &t->depth;
  return &t->color[attachment == 0 ? color_index : 1 - color_index];
}

// Every texture wrapping an image of the target follows the colour index.
int repoint(RenderCore* core, RenderTarget* target, const RenderCoreCommand* c) {
  // Open work still refers to the images as they are, so the textures are left alone and the
  // command goes on.
  if (!target || core->runtime_pass || core->open_clear || core->pending_upload) return ZARN_VK_OK;
  if (c->color_index > 1) return ZARN_VK_BAD_ARGUMENT;
  RenderTarget* t = render_target_find(core, target);
  // A target the core doesn't know is not an error here; there is simply nothing to re-point.
  if (!t) return ZARN_VK_OK;
  for (TargetViewLink* link = t->views; link; link = link->next) {
    const int rc = render_texture_retarget(link->texture, attachment_image(t, link->attachment, c->color_index));
    if (rc) return rc;
  }
  return ZARN_VK_OK;
}

// Wraps one of the target's images as a texture and ties the two with a link. The link is the
// texture's holder: once the wrap succeeds, target_texture_release is what unhooks and frees it.
int target_texture_open(RenderCore* core, RenderTarget* target, RenderCoreCommand* c) {
  RenderTarget* t = render_target_find(core, target);
  // The ceiling on attached_views keeps the count from wrapping to 0.
  if (!t || !t->valid || t->closing || c->attachment > 2 || t->attached_views == UINT32_MAX) return kNotUsable;
  TargetViewLink* link = (TargetViewLink*)calloc(1, sizeof *link);
  if (!link) return ZARN_VK_HOST_MEMORY;
  if (c->color_index > 1) {
    free(link);
    return ZARN_VK_BAD_ARGUMENT;
  }
  link->target = t;
  link->attachment = c->attachment;
  const int rc = render_texture_wrap(core->device, c->texture_slot, attachment_image(t, c->attachment, c->color_index),
                                     link, target_texture_release);
  // The link is not on the target's list yet, so freeing it is all the undoing needed.
  if (rc) {
    free(link);
    return rc;
  }
  // Only a link with a finished texture joins the list, because repoint uses link->texture without
  // a test.
  link->texture = *c->texture_slot;
  link->next = t->views;
  t->views = link;
  t->attached_views++;
  return ZARN_VK_OK;
}

// The mark stays until a capture is attached or released, and keeps capture_busy true meanwhile.
// Without a capture this does nothing.
void capture_fail(RenderCore* core) {
  if (core->capture) core->capture_failed = 1;
}

bool capture_busy(const RenderCore* core) { return core->capture && (core->capture_step_state || core->capture_failed); }

// Records a clear and leaves it open if it hasn't finished. The capture step comes first, then the
// commit set, then the recording; a failure in either of the first two means the clear is not
// recorded at all.
int clear_begin(RenderCore* core, RenderCoreCommand* c) {
  VulkanDevice* d = core->device;
  GpuImage* color = view_image(c->color_view);
  GpuImage* depth = view_image(c->depth_view);
  if ((c->color_view && !on_device(core, color)) || (c->depth_view && !on_device(core, depth))) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  const uint32_t flags = c->clear_flags;
  const ClearRequest request = {flags, {c->clear_color[0], c->clear_color[1], c->clear_color[2], c->clear_color[3]},
                                c->clear_depth, c->clear_stencil};
  // Bit 1 clears colour, 2 depth and 4 stencil, the last two sharing the depth image. Flags of 5
  // therefore select both images, with colour and stencil marked as written but not depth.
  GpuImage* cleared_color = flags & 1 ? color : nullptr;
  GpuImage* cleared_depth = flags & 6 ? depth : nullptr;
  if (core->capture && (cleared_color || cleared_depth)) {
    if (capture_busy(core)) return kNotNow;
    CaptureStepSpec spec = {};
    spec.color = cleared_color;
    spec.depth = cleared_depth;
    spec.level = cleared_color ? view_level(c->color_view) : 0;
    const int rc = frame_capture_add_clear(core->capture, &spec, &request);
    if (rc) {
      capture_fail(core);
      return rc;
    }
    // Step state 2 marks a clear, 1 a draw and 3 anti-aliasing; 0 means no step is open.
    // capture_bookkeeping uses the number to tell which commands may finish the step.
    core->capture_step_state = 2;
    core->capture_item_count = 0;
  }
  int rc = commit_set_collect(core, &core->clear_commits, cleared_color, cleared_depth, (flags & 1) != 0,
                              (flags & 2) != 0, (flags & 4) != 0, 1);
  if (rc) {
    commit_set_empty(&core->clear_commits);
    return rc;
  }
  const uint64_t before = d->submission_id;
  rc = target_clear_record(d, c->clear, color, view_level(c->color_view), depth, &request);
  // Tracked even when the call returned an error such as a timeout, because an active clear still
  // has to be polled or closed.
  if (c->clear && c->clear->active) core->open_clear = c->clear;
  commit_set_apply(&core->clear_commits, rc, attempt_moved(core, before));
  // An open clear keeps its set, since a later poll applies it again.
  if (!core->open_clear) commit_set_empty(&core->clear_commits);
  return rc;
}

// A failed close leaves the clear open with its commit set, so the command can be sent again.
int clear_close(RenderCore* core, TargetClear* clear) {
  const int rc = target_clear_close(clear);
  if (!rc && clear == core->open_clear) {
    core->open_clear = nullptr;
    commit_set_empty(&core->clear_commits);
  }
  return rc;
}

void visibility_fetch(RenderCore* core, RenderCoreCommand* c) {
  if (!c->visibility_output) return;
  draw_visibility_result(core->device, core->runtime_pass, c->visibility_output, &c->visibility_flag);
}

// Draws a single packet in a pass of its own. If the pass is still there afterwards, DRAW_FINISH
// or DRAW_RESET must deal with it before anything else is accepted.
int draw(RenderCore* core, RenderCoreCommand* c) {
  VulkanDevice* d = core->device;
  const DrawPacket* p = c->draw;
  if (core->runtime_pass || !p || p->deferred || !c->color_view) return ZARN_VK_BAD_ARGUMENT;
  DrawAttachments a = {};
  a.color = view_image(c->color_view);
  a.depth = view_image(c->depth_view);
  if (!on_device(core, a.color) || (c->depth_view && !on_device(core, a.depth))) return ZARN_VK_BAD_ARGUMENT;
  for (uint32_t i = 0; i < 3; i++) {
    a.stages[i] = render_texture_image(c->sampled[i]);
    // An unused sampler is fine, but one that was given must lead to an image on this device.
    if (c->sampled[i] && !on_device(core, a.stages[i])) return ZARN_VK_BAD_ARGUMENT;
  }
  a.color_view = own_view(c->color_view);
  a.level = view_level(c->color_view);
  if (core->capture) {
    if (capture_busy(core)) return kNotNow;
    CaptureStepSpec spec = {a.color, a.depth, {a.stages[0], a.stages[1], a.stages[2]}, a.level};
    const int rc = frame_capture_add_batch(core->capture, &spec, &p, 1);
    if (rc) {
      capture_fail(core);
      return rc;
    }
    core->capture_step_state = 1;
    core->capture_item_count = 1;
  }
  // An image counts as written only if the packet can change it: depth needs both the test and the
  // write enabled, stencil the test and a nonzero write mask.
  int rc = commit_set_collect(core, &core->pass_commits, a.color, a.depth, p->color_write_mask != 0,
                              p->depth_test && p->depth_write, p->stencil_test && p->stencil_write_mask, 0);
  if (rc) return rc;
  const uint64_t before = d->submission_id;
  rc = runtime_pass_execute(d, &core->runtime_draw, &core->runtime_pass, &a, p);
  commit_set_apply(&core->pass_commits, rc, attempt_moved(core, before));
  if (!rc) visibility_fetch(core, c);
  // While the pass is open the set is kept for DRAW_FINISH to apply.
  if (!core->runtime_pass) commit_set_empty(&core->pass_commits);
  return rc;
}

// The longer route of the size query, taken when a target is given or the core isn't quiet.
int level_view_query(RenderCore* core, RenderCoreCommand* c) {
  const TextureLevelView* v = slot_view(c);
  const GpuImage* image = view_image(v);
  if (!on_device(core, image) || texture_level_index(v) >= image->levels) return ZARN_VK_BAD_ARGUMENT;
  const uint32_t level = texture_level_index(v);
  c->width = image->width >> level ? image->width >> level : 1;
  c->height = image->height >> level ? image->height >> level : 1;
  c->samples = image->samples;
  return ZARN_VK_OK;
}

int capture_attach(RenderCore* core, RenderCoreCommand* c) {
  // The slot must exist and be empty, and the core takes one capture at a time. Attaching in the
  // middle of open work is refused.
  if (!c->capture_slot || *c->capture_slot || core->capture || core->runtime_pass || core->open_clear ||
      core->pending_upload || batch_open(core)) {
    return kNotNow;
  }
  const int rc = frame_capture_create(c->capture_slot, core->device);
  if (rc) return rc;
  core->capture = *c->capture_slot;
  core->capture_step_state = 0;
  core->capture_failed = 0;
  return ZARN_VK_OK;
}

// A target whose binding still points at the capture keeps it from being released.
bool capture_carried(const RenderCore* core, const FrameCapture* capture) {
  for (const RenderTarget* t = core->targets; t; t = t->next) {
    if (t->binding && t->binding->capture == capture) return true;
  }
  return false;
}

int capture_release(RenderCore* core, RenderCoreCommand* c) {
  if (!c->capture_slot) return ZARN_VK_BAD_ARGUMENT;
  FrameCapture* capture = *c->capture_slot;
  // Releasing an empty slot succeeds and does nothing, unless that slot is the owner slot of the
  // core's current capture.
  if (!capture) return core->capture && core->capture->owner_slot == c->capture_slot ? ZARN_VK_BAD_ARGUMENT : 0;
  if (capture_carried(core, capture) || core->runtime_pass || core->open_clear || core->pending_upload ||
      batch_open(core) || (core->capture && core->capture != capture)) {
    return kNotNow;
  }
  const int rc = frame_capture_destroy(c->capture_slot);
  // The emptied slot, not the return code, shows that the capture is gone, so the core drops its
  // pointer even if the destroy also reported an error.
  if (!*c->capture_slot && capture == core->capture) {
    core->capture = nullptr;
    core->capture_step_state = 0;
    core->capture_failed = 0;
  }
  return rc;
}

// A transfer that completed within its command leaves only its staging in the scratch: no
// command could close it later (kind 23 takes the open transfer only), so it goes now.
int settled_transfer_close(VulkanDevice* d, TransferScratch* s) { return s->active ? ZARN_VK_OK : transfer_close(d, s); }

// Handles the four transfer kinds. All of them, the close included, need a scratch and a colour
// view at level 0 on this device.
int transfer_kind(RenderCore* core, RenderCoreCommand* c) {
  VulkanDevice* d = core->device;
  GpuImage* image = view_image(c->color_view);
  if (!on_device(core, image) || view_level(c->color_view) != 0 || !c->transfer) return ZARN_VK_BAD_ARGUMENT;
  TransferScratch* s = c->transfer;
  switch (c->kind) {
    case RENDER_CMD_READBACK: {
      if (core->open_transfer) return kNotNow;
      const int rc = images_readback(d, s, image, nullptr, c->output, c->output_bytes, nullptr, 0);
      // A scratch still active becomes the open transfer, whatever the return code, and the gates
      // then admit only its own continue and close.
      if (s->active) core->open_transfer = s;
      return rc ? rc : settled_transfer_close(d, s);
    }
    case RENDER_CMD_READBACK_CONTINUE:
      if (s != core->open_transfer) return ZARN_VK_BAD_ARGUMENT;
      // Finishing the read-back here doesn't end the transfer; open_transfer stays set until
      // TRANSFER_CLOSE succeeds.
      return images_readback_continue(d, s, image, nullptr, c->output, c->output_bytes, nullptr, 0);
    case RENDER_CMD_TRANSFER_CLOSE: {
      if (s != core->open_transfer) return ZARN_VK_BAD_ARGUMENT;
      const int rc = transfer_close(d, s);
      if (!rc) {
        core->open_transfer = nullptr;
        commit_set_empty(&core->copy_commits);
      }
      return rc;
    }
    default: {
      // For a colour copy the depth view field carries the destination, which is collected below
      // as a colour write.
      GpuImage* dest = view_image(c->depth_view);
      if (!on_device(core, dest) || view_level(c->depth_view) != 0 || core->open_transfer) return ZARN_VK_BAD_ARGUMENT;
      int rc = commit_set_collect(core, &core->copy_commits, dest, nullptr, 1, 0, 0, 0);
      if (rc) return rc;
      const uint64_t before = d->submission_id;
      rc = images_copy_color(d, s, image, dest);
      commit_set_apply(&core->copy_commits, rc, attempt_moved(core, before));
      if (!rc) {
        // A copy between the target's two colour images also copies whether the content is
        // initialized. If color[0] was never initialized, color[1] is not afterwards either. This
        // follows the commit so that its value is the one that stays.
        for (RenderTarget* t = core->targets; t; t = t->next) {
          for (uint32_t from = 0; from < 2; from++) {
            const uint32_t to = 1 - from;
            if (image == &t->color[from] && dest == &t->color[to]) t->color_initialized[to] = t->color_initialized[from];
          }
        }
      }
      if (s->active) core->open_transfer = s;
      return rc ? rc : settled_transfer_close(d, s);
    }
  }
}

// 1 when the command was refused before its view was retained.
int aa_begin(RenderCore* core, RenderCoreCommand* c, bool* retained) {
  // Everything up to the retain refuses without changing the machine. After it the machine holds
  // the view and its state is nonzero, so the gates admit only AA_CONTINUE and AA_ABORT.
  RenderAaMachine& m = core->aa;
  if (m.state || c->aa_slot > 1 || (c->aa_mode != 1 && c->aa_mode != 2)) return ZARN_VK_BAD_ARGUMENT;
  GpuImage* image = view_image(c->color_view);
  // The rectangle is x, y, width and height, and must be non-empty and inside the image. Testing
  // the origin first keeps the subtraction from wrapping: on a width of 100, x 90 with width 20
  // fails because 20 exceeds the 10 left.
  const uint32_t* r = c->rect;
  if (!image || image->samples != 1 || !on_device(core, image) || view_level(c->color_view) != 0 || !r[2] || !r[3] ||
      r[0] > image->width || r[2] > image->width - r[0] || r[1] > image->height || r[3] > image->height - r[1]) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  if (capture_busy(core)) return kNotNow;
  int rc = texture_level_retain(c->color_view);
  if (rc) return rc;
  *retained = true;
  m.source = image;
  m.view = c->color_view;
  m.slot = c->aa_slot;
  m.mode = c->aa_mode;
  memcpy(m.rect, r, sizeof m.rect);
  // State 2 skips the capture stage; with a capture attached it is set back to 1 so that the
  // capture step goes first.
  m.state = 2;
  if (core->capture) {
    m.state = 1;
    core->capture_step_state = 3;
    rc = frame_capture_add_aa(core->capture, image, m.mode, m.rect);
    if (rc) {
      // A timeout leaves state 1 for a later continue to take up; any other failure moves the
      // machine to state 4.
      if (rc != ZARN_VK_TIMEOUT) m.state = 4;
      return rc;
    }
  }
  return render_core_aa_step(core);
}

// Relies on the gates having passed and on the kind being below RENDER_CMD_KINDS, since the
// default branch binds a batch target for any kind without its own case.
int dispatch(RenderCore* core, RenderTarget* target, RenderCoreCommand* c, bool* aa_retained) {
  VulkanDevice* d = core->device;
  switch (c->kind) {
    case RENDER_CMD_TEXTURE_OPEN: {
      if (d->command_state != ZARN_VK_COMMAND_IDLE) return kNotNow;
      const int rc = render_texture_create(d, c->texture_slot, c->width, c->height, c->levels, c->extra_usage,
                                           c->pixel_levels);
      // Checked before the return code is looked at, so an upload that is still running is tracked
      // even if the create reported an error.
      if (c->texture_slot && render_texture_is_busy(*c->texture_slot)) core->pending_upload = *c->texture_slot;
      return rc;
    }
    case RENDER_CMD_TEXTURE_SETTLE: {
      RenderTexture* t = slot_texture(c);
      if (!t) return ZARN_VK_BAD_ARGUMENT;
      const int rc = render_texture_upload_poll(t);
      // The texture's own busy state decides, not the poll's code.
      if (t == core->pending_upload && !render_texture_is_busy(t)) core->pending_upload = nullptr;
      return rc;
    }
    case RENDER_CMD_TEXTURE_RETAIN:
      return render_texture_retain(slot_texture(c));
    case RENDER_CMD_TEXTURE_RELEASE: {
      RenderTexture* t = slot_texture(c);
      // Worked out before the release, because the texture may be gone after it. With two
      // references left, releasing one keeps the upload pending.
      const bool last = t && t == core->pending_upload && render_texture_refs(t) == 1;
      const int rc = render_texture_release(c->texture_slot);
      if (!rc && last) core->pending_upload = nullptr;
      return rc;
    }
    case RENDER_CMD_LEVEL_VIEW_OPEN:
      if (!c->view_slot) return ZARN_VK_BAD_ARGUMENT;
      return texture_level_acquire(slot_texture(c), c->level, c->view_slot);
    case RENDER_CMD_LEVEL_VIEW_RELEASE: {
      RenderTexture* t = texture_level_texture(slot_view(c));
      // A view can hold the last reference to its texture, so the same question is asked here,
      // again before the release.
      const bool last = t && t == core->pending_upload && render_texture_refs(t) == 1;
      const int rc = texture_level_release(c->view_slot);
      if (!rc && last) core->pending_upload = nullptr;
      return rc;
    }
    case RENDER_CMD_TARGET_TEXTURE_OPEN:
      return target_texture_open(core, target, c);
    case RENDER_CMD_LEVEL_VIEW_RETAIN:
      return texture_level_retain(slot_view(c));
    case RENDER_CMD_CLEAR_BEGIN:
      return clear_begin(core, c);
    case RENDER_CMD_CLEAR_POLL: {
      const int rc = target_clear_poll(c->clear);
      commit_set_apply(&core->clear_commits, rc, 0);
      return rc;
    }
    case RENDER_CMD_CLEAR_CLOSE:
      return clear_close(core, c->clear);
    case RENDER_CMD_DRAW:
      return draw(core, c);
    case RENDER_CMD_DRAW_FINISH: {
      if (!core->runtime_pass) return ZARN_VK_BAD_ARGUMENT;
      const int rc = runtime_pass_finish(d, core->runtime_pass);
      commit_set_apply(&core->pass_commits, rc, 1);
      if (!rc) visibility_fetch(core, c);
      return rc;
    }
    case RENDER_CMD_DRAW_RESET: {
      const int rc = draw_state_release(d, &core->runtime_pass);
      // A reset that leaves the pass in place keeps its commit set too.
      if (!core->runtime_pass) commit_set_empty(&core->pass_commits);
      return rc;
    }
    case RENDER_CMD_LEVEL_VIEW_QUERY:
      return level_view_query(core, c);
    case RENDER_CMD_TEXTURE_UPLOAD: {
      RenderTexture* t = slot_texture(c);
      const int rc = render_texture_upload_level(t, c->level, c->pixel_levels);
      if (render_texture_is_busy(t)) core->pending_upload = t;
      return t ? rc : ZARN_VK_BAD_ARGUMENT;
    }
    case RENDER_CMD_DRAW_STATE_OPEN:
      return runtime_draw_preload(d, &core->runtime_draw);
    case RENDER_CMD_BATCH:
      return render_core_batch(core, c);
    case RENDER_CMD_FRAME_END:
      return render_core_frame_end(core, c);
    case RENDER_CMD_CAPTURE_ATTACH:
      return capture_attach(core, c);
    case RENDER_CMD_CAPTURE_RELEASE:
      return capture_release(core, c);
    case RENDER_CMD_READBACK:
    case RENDER_CMD_READBACK_CONTINUE:
    case RENDER_CMD_TRANSFER_CLOSE:
    case RENDER_CMD_COPY_COLOR:
      return transfer_kind(core, c);
    case RENDER_CMD_AA_BEGIN:
      return aa_begin(core, c, aa_retained);
    case RENDER_CMD_AA_CONTINUE:
      return render_core_aa_step(core);
    case RENDER_CMD_AA_ABORT:
      return render_core_aa_abort(core);
    default:
      return batch_target_bind(d, c->binding);
  }
}

void capture_commit(RenderCore* core) {
  // On success the step closes and the next may begin. On failure the step state stays as it was
  // and the capture is marked failed.
  if (frame_capture_commit(core->capture, core->capture_item_count)) {
    capture_fail(core);
  } else {
    core->capture_step_state = 0;
  }
}

// Closes the capture step that a clear or draw opened, once the work has really finished. A
// timeout changes nothing, so the step waits for the next poll or finish.
void capture_bookkeeping(RenderCore* core, const RenderCoreCommand* c, int rc) {
  const uint32_t k = c->kind;
  if (core->capture_step_state == 2 && (k == RENDER_CMD_CLEAR_BEGIN || k == RENDER_CMD_CLEAR_POLL)) {
    // A clear may finish in the command that began it or in a later poll; success alone isn't
    // enough, it must be done.
    if (!rc && c->clear && c->clear->done) capture_commit(core);
    if (rc && rc != ZARN_VK_TIMEOUT) capture_fail(core);
  } else if (core->capture_step_state == 1 && in_mask(RENDER_CMD_CAPTURE_SEALING, k)) {
    if (!rc) capture_commit(core);
    if (rc && rc != ZARN_VK_TIMEOUT) capture_fail(core);
  } else if (core->capture_step_state == 1 && k == RENDER_CMD_DRAW_RESET && !core->runtime_pass) {
    // A draw dropped before it finished leaves nothing to record.
    if (frame_capture_abort_step(core->capture)) capture_fail(core);
    core->capture_step_state = 0;
  }
}

// Reports the state left after the command, on failure as well as success. The failure record is
// written only for a nonzero code.
void results(RenderCore* core, RenderCoreCommand* c, int rc) {
  const VulkanDevice* d = core->device;
  c->result = rc;
  c->aa_busy = core->aa.state != 0;
  // One bit for each slot: 1 for slot 0, 2 for slot 1, 3 when both have resources.
  c->aa_slots_present = (core->aa.resources[0] ? 1u : 0u) | (core->aa.resources[1] ? 2u : 0u);
  c->runtime_pass_open = core->runtime_pass != nullptr;
  c->batch_deferred = core->deferred_items != 0;
  c->batch_open = batch_open(core);
  if (c->clear) {
    c->clear_open = c->clear->active;
    c->clear_complete = c->clear->done;
  }
  if (!rc) return;
  // The device's record is copied only if it carries the returned code. Otherwise it may describe
  // some other failure, so the command gets a blank record holding just the code.
  if (d->failure.code == (uint32_t)rc) {
    c->failure = d->failure;
  } else {
    memset(&c->failure, 0, sizeof c->failure);
    c->failure.code = (uint32_t)rc;
  }
}

// The results of a successful command on a quiet core, which opened nothing.
void quiet_results(const RenderCore* core, RenderCoreCommand* c) {
  // Sets the same fields as results does for a zero code; a field added to one belongs in the
  // other.
  c->result = 0;
  c->aa_busy = 0;
  c->aa_slots_present = (core->aa.resources[0] ? 1u : 0u) | (core->aa.resources[1] ? 2u : 0u);
  c->runtime_pass_open = 0;
  c->batch_deferred = 0;
  c->batch_open = 0;
  if (c->clear) {
    c->clear_open = c->clear->active;
    c->clear_complete = c->clear->done;
  }
}

// Must be entered with the core held, and leaves it before returning, so the caller must not leave
// it again.
int execute_held(RenderCore* core, RenderTarget* target, RenderCoreCommand* c);

}  // namespace

// Called with the link as holder. It unhooks the link from the target's list, lowers the count and
// frees it; a link that isn't on the list is refused and not freed.
int target_texture_release(void* holder) {
  TargetViewLink* link = (TargetViewLink*)holder;
  if (!link || !link->target) return ZARN_VK_BAD_ARGUMENT;
  RenderTarget* t = link->target;
  // Walking by the address of each pointer lets the first link be removed the same way as a later
  // one.
  for (TargetViewLink** at = &t->views; *at; at = &(*at)->next) {
    if (*at != link) continue;
    *at = link->next;
    t->attached_views--;
    free(link);
    return ZARN_VK_OK;
  }
  return ZARN_VK_BAD_ARGUMENT;
}

// The entry point for every command. The early refusals before the core is held leave c->result
// unwritten, so the return value is the one to rely on.
int render_core_execute(RenderCore* core, RenderTarget* target, RenderCoreCommand* c) {
  if (!c) return ZARN_VK_BAD_ARGUMENT;
  // Visibility outputs are zeroed before any refusal, so the caller can't mistake old values for
  // new ones. An item count above the maximum leaves the array untouched.
  c->visibility_flag = 0;
  if (c->kind == RENDER_CMD_BATCH && c->visibility && c->item_count <= RENDER_BATCH_MAX_ITEMS) {
    memset(c->visibility, 0, (size_t)c->item_count * sizeof *c->visibility);
  }
  if (!core) return kNotNow;
  if (core->owner_thread != platform_thread_identity()) return ZARN_VK_WRONG_THREAD;
  // From here on, each path has to leave the core exactly once.
  if (!render_core_hold(core)) return kNotNow;
  if (c->kind == RENDER_CMD_LEVEL_VIEW_QUERY && !target && quiet(core)) {
    // The size query is sent many times a frame. On a quiet core every gate but the
    // device check passes, nothing is re-pointed without a target, and no capture step
    // can be open, so only the query and the results remain.
    const int rc = quick_query(core, c);
    if (rc) {
      capture_fail(core);
      results(core, c, rc);
    } else {
      quiet_results(core, c);
    }
    // Comes after the results, which read the core's state and so need it still held.
    render_core_leave(core);
    return rc;
  }
  return execute_held(core, target, c);
}

namespace {

// The command path past the lock: gates, re-pointing, the kind, bookkeeping, results.
__attribute__((noinline)) int execute_held(RenderCore* core, RenderTarget* target, RenderCoreCommand* c) {
  int rc = gates(core, c);
  // Done before the dispatch, so that the views the command uses already lead to the images chosen
  // by color_index.
  if (!rc && in_mask(RENDER_CMD_REPOINT_KINDS | (1u << RENDER_CMD_BATCH_TARGET_BIND), c->kind)) {
    rc = repoint(core, target, c);
  }
  if (!rc && c->kind >= RENDER_CMD_KINDS) rc = ZARN_VK_BAD_ARGUMENT;
  bool aa_retained = false;
  if (!rc) {
    rc = dispatch(core, target, c, &aa_retained);
    // Runs before the close below, because it reads whether the clear is done.
    if (core->capture) capture_bookkeeping(core, c, rc);
    // Spares the caller a separate close when the clear finished at once; the close's code then
    // becomes the command's result.
    if (!rc && c->kind == RENDER_CMD_CLEAR_BEGIN && c->close_at_once && c->clear && c->clear->done) {
      rc = clear_close(core, c->clear);
    }
    // An AA_BEGIN refused before it retained its view has changed nothing, so the capture stays
    // good.
    const bool exempt = c->kind == RENDER_CMD_AA_BEGIN && !aa_retained;
    // Only failures of dispatched commands count against the capture: refusals by the gates or the
    // re-pointing never get here, and a timeout can still be continued.
    if (rc && rc != ZARN_VK_TIMEOUT && !release_kind(c) && !exempt) capture_fail(core);
  }
  results(core, c, rc);
  render_core_leave(core);
  return rc;
}

}  // namespace
