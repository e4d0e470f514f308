/*
 * Runs a list of draw packets as one device batch and later winds that batch down.
 * render_core_batch validates the items, retains the colour, depth and sampled textures on the
 * core, fills and submits the batch, and completes it at once unless deferral is allowed. A
 * deferred batch leaves its item and visibility counts on the core, and render_core_frame_end uses
 * them to complete it. The commit sets gathered before submission are applied once the outcome is
 * known. Textures are released only after the batch that uses them has closed.
 */
#include <string.h>

#include "vulkan/core/render_command.h"
#include "vulkan/draw/runtime_pass.h"
#include "vulkan/images/frame_capture.h"

namespace {

// Works as a modulo only while RENDER_CORE_DEDUP is a power of two.
const uint32_t kDedupMask = RENDER_CORE_DEDUP - 1;
const uint32_t kMaxTargets = 4;

bool on_device(const RenderCore* core, const GpuImage* image) { return image && image->device == core->device; }

bool device_settled(const VulkanDevice* d) {
  return !d->lost && d->command_state == ZARN_VK_COMMAND_IDLE;
}

// The items' own rules; visibility requests counted into *asked.
bool items_valid(const RenderCoreCommand* c, uint32_t* asked) {
  *asked = 0;
  if (!c->items || c->item_count < 1 || c->item_count > RENDER_BATCH_MAX_ITEMS) return false;
  for (uint32_t i = 0; i < c->item_count; i++) {
    const DrawPacket* p = c->items[i];
    // Since visibility is 0 or 1, the running sum in *asked is the number of items that want a
    // result. On a rejected item it holds only a partial count.
    if (!p || p->readback || p->visibility > 1 || p->deferred != 1) return false;
    *asked += p->visibility;
  }
  return true;
}

bool batch_items_check(const RenderCoreCommand* c, bool capture) {
  uint32_t asked = 0;
  if (!items_valid(c, &asked)) return false;
  if (!asked) return true;
  // Any request needs the result array, and under a capture either all items ask or none do.
  return c->visibility && (!capture || asked == c->item_count);
}

// Fetches the visibility results of the first count items; the first failure is returned
// with the device's failure record of that moment.
int batch_visibility_collect(RenderCore* core, RenderCoreCommand* c, uint32_t count) {
  VulkanDevice* d = core->device;
  int first = ZARN_VK_OK;
  VulkanFailure kept = {};
  for (uint32_t i = 0; i < count; i++) {
    if (!c->items[i]->visibility) continue;
    RenderVisibility* out = &c->visibility[i];
    const int rc = draw_batch_visibility_result(d, core->batch, i, &out->value, &out->flag);
    // Later results are still fetched after a failure. Those calls can overwrite the device's
    // failure record, so the first one is kept aside and put back at the end.
    if (rc && !first) {
      first = rc;
      kept = d->failure;
    }
  }
  if (first) d->failure = kept;
  return first;
}

void commits_apply(RenderCore* core, uint32_t count, int rc, int moved) {
  for (uint32_t i = 0; i < count; i++) commit_set_apply(&core->batch_commits[i], rc, moved);
}

// The distinct targets of all items' commit sets, and whether their counters can take the
// batch.
int commits_collect(RenderCore* core, const RenderCoreCommand* c, GpuImage* color, GpuImage* depth) {
  RenderTarget* seen[kMaxTargets] = {};
  uint64_t touching[kMaxTargets] = {}, writing[kMaxTargets] = {};
  // Two items drawing to one target share one entry here, because their increments add up on the
  // same counters.
  uint32_t distinct = 0;
  for (uint32_t i = 0; i < c->item_count; i++) {
    const DrawPacket* p = c->items[i];
    CommitSet* set = &core->batch_commits[i];
    int rc = commit_set_collect(core, set, color, depth, p->color_write_mask != 0, p->depth_test && p->depth_write,
                                p->stencil_test && p->stencil_write_mask, 0);
    if (rc) return rc;
    for (uint32_t n = 0; n < set->count; n++) {
      uint32_t at = 0;
      while (at < distinct && seen[at] != set->targets[n]) at++;
      if (at == distinct) {
        if (distinct == kMaxTargets) return ZARN_VK_BOUND;
        seen[distinct++] = set->targets[n];
      }
      // Mirrors commit_set_apply: each set advances draw_generation, but content_epoch moves only
      // when the set has write bits.
      touching[at]++;
      if (set->bits[n]) writing[at]++;
    }
  }
  for (uint32_t at = 0; at < distinct; at++) {
    const RenderTarget* t = seen[at];
    // With draw_generation at UINT64_MAX - 3 the allowance is 2, so a third item on that target is
    // refused. The subtraction cannot wrap, because commit_set_collect already refused saturated
    // counters.
    if (touching[at] > UINT64_MAX - 1 - t->draw_generation || writing[at] > UINT64_MAX - 1 - t->content_epoch) {
      return ZARN_VK_BOUND;
    }
  }
  return ZARN_VK_OK;
}

int retain_append(RenderCore* core, RenderTexture* t) {
  // Checked before the retain, so a full list never leaves a reference that nobody would release.
  if (core->retained_count >= RENDER_CORE_RETAINED) return ZARN_VK_BOUND;
  const int rc = render_texture_retain(t);
  if (rc) return rc;
  core->retained[core->retained_count++] = t;
  return ZARN_VK_OK;
}

// Each texture the items sample is retained once, found through a stamped table that is
// never cleared between batches.
int textures_retain(RenderCore* core, const RenderCoreCommand* c) {
  if (!c->item_textures) {
    for (RenderTexture* t : c->sampled) {
      if (!t) continue;
      const int rc = retain_append(core, t);
      if (rc) return rc;
    }
    return ZARN_VK_OK;
  }
  // A new stamp value makes all old slots stale without clearing them. Before the stamp would
  // wrap, the table is zeroed and counting restarts at 1, so that a zeroed slot never looks
  // current.
  if (core->dedup_stamp == UINT32_MAX) {
    memset(core->dedup_stamps, 0, sizeof core->dedup_stamps);
    core->dedup_stamp = 1;
  } else {
    core->dedup_stamp++;
  }
  const uint32_t stamp = core->dedup_stamp;
  for (uint32_t i = 0; i < c->item_count * 3; i++) {
    RenderTexture* t = c->item_textures[i];
    if (!t) continue;
    const uint64_t key = (uint64_t)(uintptr_t)t;
    // The mask keeps only low bits, so the product's high half is folded down into them.
    const uint64_t h = (key ^ (key >> 16)) * 0x9E3779B97F4A7C15ull;
    uint32_t at = (uint32_t)(h ^ (h >> 32)) & kDedupMask;
    while (core->dedup_stamps[at] == stamp && core->dedup_keys[at] != key) at = (at + 1) & kDedupMask;
    // The probe stops at the same key or at a stale slot, so the table must hold more slots than a
    // batch can stamp. A current stamp here means the texture is already retained.
    if (core->dedup_stamps[at] == stamp) continue;
    core->dedup_stamps[at] = stamp;
    core->dedup_keys[at] = key;
    const int rc = retain_append(core, t);
    if (rc) return rc;
  }
  return ZARN_VK_OK;
}

void item_attachments(const RenderCoreCommand* c, uint32_t i, const DrawAttachments& base, DrawAttachments* out) {
  *out = base;
  if (!c->item_textures) return;
  // Item 2 takes entries 6, 7 and 8. Without per-item textures the shared stages from base stay.
  for (uint32_t s = 0; s < 3; s++) out->stages[s] = render_texture_image(c->item_textures[i * 3 + s]);
}

// The draws before a failed add are not lost: they are submitted and accounted.
void partial_submit(RenderCore* core, RenderCoreCommand* c, uint32_t added) {
  VulkanDevice* d = core->device;
  if (!added || !device_settled(d)) return;
  const uint64_t before = d->submission_id;
  int rc = draw_batch_submit(d, core->batch);
  if (!rc) rc = draw_batch_complete(d, core->batch);
  commits_apply(core, added, rc, d->submission_id != before);
  if (rc) return;
  bool asked = false;
  for (uint32_t i = 0; i < added; i++) asked = asked || c->items[i]->visibility;
  if (asked) batch_visibility_collect(core, c, added);
  render_core_frame_end(core, nullptr);
}

int batch_run(RenderCore* core, RenderCoreCommand* c, bool* fallback) {
  VulkanDevice* d = core->device;
  const bool capture = core->capture != nullptr;
  if (!batch_items_check(c, capture) || !c->color_view) return ZARN_VK_BAD_ARGUMENT;
  uint32_t asked = 0;
  items_valid(c, &asked);
  if (c->clear_flags) {
    if (c->clear_flags != 1 || capture || c->depth_view || !texture_level_is_target(c->color_view)) {
      return ZARN_VK_BAD_ARGUMENT;
    }
    // Retained ahead of the other steps so that the fallback clear still has its colour image if a
    // later one fails.
    const int rc = texture_level_retain(c->color_view);
    if (rc) return rc;
    core->batch_color_texture = c->color_view;
    *fallback = true;
  }
  DrawAttachments a = {};
  a.color = texture_level_image(c->color_view);
  a.depth = texture_level_image(c->depth_view);
  bool ok = on_device(core, a.color) && (!c->depth_view || on_device(core, a.depth));
  for (uint32_t s = 0; s < 3 && ok; s++) {
    a.stages[s] = render_texture_image(c->sampled[s]);
    ok = !c->sampled[s] || on_device(core, a.stages[s]);
  }
  for (uint32_t i = 0; c->item_textures && ok && i < c->item_count * 3; i++) {
    ok = !c->item_textures[i] || on_device(core, render_texture_image(c->item_textures[i]));
  }
  if (!ok) return ZARN_VK_BAD_ARGUMENT;
  const VkImageView view = texture_level_vk_view(c->color_view);
  // A null view stands for the image's own view; only a differing view is passed on.
  a.color_view = view != a.color->view ? view : VK_NULL_HANDLE;
  a.level = texture_level_index(c->color_view);
  if (capture) {
    if (core->capture_step_state || core->capture_failed) return ZARN_VK_WRONG_STATE;
    CaptureStepSpec spec = {a.color, a.depth, {a.stages[0], a.stages[1], a.stages[2]}, a.level};
    int rc = frame_capture_add_batch(core->capture, &spec, c->items, c->item_count);
    if (rc) {
      core->capture_failed = 1;
      return rc;
    }
    core->capture_step_state = 1;
    core->capture_item_count = c->item_count;
  }
  // Refuses the batch on counter or target state before it is opened, while no draw has been
  // recorded.
  int rc = commits_collect(core, c, a.color, a.depth);
  if (rc) return rc;
  if (!core->batch_color_texture) {
    rc = texture_level_retain(c->color_view);
    if (rc) return rc;
    core->batch_color_texture = c->color_view;
  }
  if (c->depth_view) {
    rc = texture_level_retain(c->depth_view);
    if (rc) return rc;
    core->batch_depth_texture = c->depth_view;
  }
  rc = textures_retain(core, c);
  if (rc) return rc;
  rc = draw_batch_open(d, &core->runtime_draw, &core->batch, &a);
  if (!rc && c->clear_flags) rc = draw_batch_set_clear(d, core->batch, c->clear_color);
  if (rc) return rc;
  for (uint32_t i = 0; i < c->item_count; i++) {
    DrawAttachments item = {};
    item_attachments(c, i, a, &item);
    rc = draw_batch_add(d, core->batch, &item, c->items[i]);
    if (!rc) continue;
    const VulkanFailure kept = d->failure;
    partial_submit(core, c, i);
    d->failure = kept;
    // Earlier draws exist once i is above 0, and a fallback clear would wipe them from the colour
    // image.
    if (i) *fallback = false;
    return rc;
  }
  const uint64_t before = d->submission_id;
  rc = draw_batch_submit(d, core->batch);
  // The batch stays in flight, with its commits not yet applied. The stored counts tell
  // render_core_frame_end what to complete.
  if (!rc && !capture && c->deferral_allowed && (!asked || c->visibility)) {
    core->deferred_items = c->item_count;
    core->deferred_visibility = asked;
    return ZARN_VK_OK;
  }
  if (!rc) rc = draw_batch_complete(d, core->batch);
  // A changed submission id shows that the device was handed work, so a failure must then mark the
  // targets uncertain.
  commits_apply(core, c->item_count, rc, d->submission_id != before);
  if (rc) return rc;
  const int visible = asked ? batch_visibility_collect(core, c, c->item_count) : 0;
  const VulkanFailure kept = d->failure;
  rc = render_core_frame_end(core, nullptr);
  if (visible) {
    d->failure = kept;
    return visible;
  }
  return rc;
}

}  // namespace

int render_core_batch(RenderCore* core, RenderCoreCommand* c) {
  VulkanDevice* d = core->device;
  bool fallback = false;
  const int rc = batch_run(core, c, &fallback);
  // The fallback needs an idle, working device with no unretired submission. The caller gets the
  // batch's own error even when the clear succeeds.
  if (!rc || !fallback || !core->batch_color_texture || !device_settled(d) || d->unretired_submission) return rc;
  // A failed batch still shows its clear colour rather than stale contents.
  const VulkanFailure kept = d->failure;
  const ClearRequest request = {1, {c->clear_color[0], c->clear_color[1], c->clear_color[2], c->clear_color[3]},
                                0.0f, 0};
  const int cleared = target_clear_record(d, &core->fallback_clear, texture_level_image(core->batch_color_texture), 0,
                                          nullptr, &request);
  if (!cleared) render_core_frame_end(core, nullptr);
  d->failure = kept;
  return rc;
}

int render_core_frame_end(RenderCore* core, RenderCoreCommand* c) {
  VulkanDevice* d = core->device;
  TargetClear* fallback = &core->fallback_clear;
  int rc = ZARN_VK_OK;
  if (fallback->active) {
    if (fallback->submitted && !fallback->done && !fallback->failed) {
      rc = target_clear_poll(fallback);
      // A timeout returns with everything still held, so the call can be repeated.
      if (rc == ZARN_VK_TIMEOUT) return rc;
    }
    rc = target_clear_close(fallback);
    if (rc) return rc;
  }
  const uint32_t n = core->deferred_items;
  if (n) {
    const uint32_t a = core->deferred_visibility;
    if (a) {
      uint32_t asked = 0;
      // The command must match the deferred batch, since its items and result array are read
      // below. The check comes before completion, so a wrong command leaves the deferred state
      // untouched.
      if (!c || c->item_count != n || !items_valid(c, &asked) || asked != a || !c->visibility) {
        return ZARN_VK_BAD_ARGUMENT;
      }
    }
    rc = draw_batch_complete(d, core->batch);
    // The batch was submitted before it was deferred, hence the fixed 1.
    commits_apply(core, n, rc, 1);
    // Reset even on failure, so a repeated call goes straight to closing and does not apply the
    // commits again.
    core->deferred_items = 0;
    core->deferred_visibility = 0;
    if (rc) return rc;
    if (a) {
      rc = batch_visibility_collect(core, c, n);
      if (rc) return rc;
    }
  }
  rc = draw_batch_close(d, &core->batch);
  if (!rc) rc = texture_level_release(&core->batch_color_texture);
  if (!rc) rc = texture_level_release(&core->batch_depth_texture);
  if (rc) return rc;
  uint32_t done = 0;
  while (done < core->retained_count) {
    rc = render_texture_release(&core->retained[done]);
    if (rc) break;
    done++;
  }
  // If the third of 5 releases fails, done is 2 and left is 3: entries 2 to 4 move to the front,
  // the last two are zeroed, and the next call resumes with the failed one.
  const uint32_t left = core->retained_count - done;
  memmove(core->retained, core->retained + done, left * sizeof core->retained[0]);
  memset(core->retained + left, 0, done * sizeof core->retained[0]);
  core->retained_count = left;
  return rc;
}
