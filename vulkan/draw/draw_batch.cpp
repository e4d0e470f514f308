/*
 * Collects several draws into the same colour and depth targets and runs them as one render pass
 * in one submission. A batch moves from open through recording and submitted to complete, and
 * rearming a complete batch returns it to open with its draws kept. Adding admits each draw and
 * prepares its state up front, so submitting only rechecks the images, places barriers and
 * records. Images are remembered by serial and view, which is how a target or texture replaced
 * between calls is noticed. One batch at a time can hold the runtime's shared arenas; another
 * batch opened meanwhile works without them.
 */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "vulkan/device/vk_dispatch.h"
#include "vulkan/draw/draw_resources.h"
#include "vulkan/draw/runtime_pass.h"
#include "vulkan/images/frame_capture.h"

namespace {

// Five seconds, in nanoseconds.
const uint64_t kWaitNs = 5000000000ull;

// The batch must still sit in the very variable it was opened into, because the check reads back
// through b->slot. That variable therefore has to stay put and outlive the batch; a pointer copied
// elsewhere works only while the original still holds it.
bool batch_ours(const VulkanDevice* device, const DrawBatch* b) {
  return device && device->self == device && b && b->slot && *b->slot == b && b->device == device &&
         b->cookie == device->cookie;
}

int gate(VulkanDevice* device, const DrawBatch* b) {
  if (!batch_ours(device, b)) return ZARN_VK_BAD_ARGUMENT;
  return vk_device_gate(device);
}

bool device_busy(const VulkanDevice* d) {
  return d->closing || d->command_state != ZARN_VK_COMMAND_IDLE || d->unretired_submission;
}


VkImageView color_view_of(const DrawAttachments* a) { return a->color_view ? a->color_view : a->color->view; }

// Index 0 is colour, 1 is depth and 2 to 4 are the sampled stages; draw_batch_targets_current
// relies on this order. An absent image is stored as serial 0 and a null view.
void record_targets(DrawBatch* b) {
  const DrawAttachments& a = b->attachments;
  GpuImage* images[5] = {a.color, a.depth, a.stages[0], a.stages[1], a.stages[2]};
  for (uint32_t i = 0; i < 5; i++) {
    b->serials[i] = images[i] ? images[i]->serial : 0;
    b->views[i] = images[i] ? images[i]->view : VK_NULL_HANDLE;
  }
  // Replaces the image's own view stored by the loop, since the attachments may carry a separate
  // colour view and that is the one compared later.
  b->views[0] = color_view_of(&a);
}

// Drops the tracked layouts of the targets and sampled images while the outcome of the GPU work is
// not yet known. draw_batch_complete sets them again after the wait.
void layouts_forget(DrawBatch* b) {
  draw_attachments_forget(&b->attachments);
  for (uint32_t i = 0; b->sampled && i < b->sampled->count; i++) image_layout_forget(b->sampled->images[i]);
}

bool sampled_image_ok(const VulkanDevice* device, const GpuImage* img) {
  return draw_image_usable(device, img, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT) != 0;
}

// Gathers the distinct images sampled by the batch, so each gets one barrier however many draws
// use it. The set is an open-addressed hash table over image pointers, kept for the life of the
// batch and rebuilt at each submission. If two draws sample the same image, the first stores it at
// images[0] and the second finds that slot, leaving count at 1.
int collect_sampled(VulkanDevice* device, DrawBatch* b) {
  if (!b->stage_union) return ZARN_VK_OK;
  if (!b->sampled) {
    SampledImageSet* set = (SampledImageSet*)calloc(1, sizeof(SampledImageSet));
    if (!set) return ZARN_VK_HOST_MEMORY;
    b->sampled = set;
  }
  SampledImageSet* set = b->sampled;
  set->count = 0;
  // Raising the generation empties the table without touching it, because a slot counts as filled
  // only when its stamp equals the current one. When the counter wraps to 0, old stamps could
  // match again, so the slots are wiped and counting restarts at 1, which no wiped slot carries.
  if (++set->generation == 0) {
    memset(set->slots, 0, sizeof set->slots);
    set->generation = 1;
  }
  for (uint32_t d = 0; d < b->count; d++) {
    const DrawState* s = b->draws[d];
    for (uint32_t i = 0; i < 3; i++) {
      if (!(s->stage_mask & (1u << i))) continue;
      GpuImage* img = s->attachments.stages[i];
      // The serial and view were noted when the draw was added; a difference means the image was
      // rebuilt since then, and the prepared state would refer to the old one.
      bool ok = img && img->serial == s->stage_serials[i] && img->view == s->stage_views[i];
      if (ok) {
        const uint64_t p = (uint64_t)(uintptr_t)img;
        uint64_t h = (p ^ (p >> 16)) * 0x9E3779B97F4A7C15ull;
        uint32_t slot = (uint32_t)((h ^ (h >> 32)) % SAMPLED_SET_SLOTS);
        // Linear probing stops at the same image or at a slot from an older generation. It needs
        // at least one such free slot to end, so SAMPLED_SET_SLOTS must stay larger than
        // SAMPLED_SET_IMAGES.
        while (set->slots[slot].generation == set->generation && set->images[set->slots[slot].index] != img) {
          slot = (slot + 1) % SAMPLED_SET_SLOTS;
        }
        if (set->slots[slot].generation != set->generation) {
          // Only the first sighting of an image pays for the usability check; a full set fails the
          // submission the same way as an unusable image.
          ok = sampled_image_ok(device, img) && set->count < SAMPLED_SET_IMAGES;
          if (ok) {
            set->slots[slot] = {set->generation, set->count};
            set->images[set->count++] = img;
          }
        }
      }
      if (!ok) return draw_admission_fail(device, "batch sampled image no longer valid at submission");
    }
  }
  return ZARN_VK_OK;
}

int barriers(VulkanDevice* device, DrawBatch* b) {
  int rc = ZARN_VK_OK;
  for (uint32_t i = 0; b->sampled && i < b->sampled->count && !rc; i++) {
    rc = draw_sampled_barrier(device, b->sampled->images[i]);
  }
  return rc ? rc : draw_attachment_barriers(device, &b->attachments);
}

// Asks for the cache lines that recording a state reads.
void draw_state_prefetch(const DrawState* s) {
  const char* base = (const char*)s;
  for (size_t at = offsetof(DrawState, packet); at < offsetof(DrawState, packet) + sizeof(DrawPacket); at += 64) {
    __builtin_prefetch(base + at);
  }
  __builtin_prefetch(&s->buffers[0]);
  __builtin_prefetch(&s->offsets[0]);
  __builtin_prefetch(&s->pipeline);
  __builtin_prefetch(&s->descriptor_set);
}

}  // namespace

// Checks live before the serial and view, for the targets and for the stage images the batch was
// opened with. In the loop, rest[i] pairs with entry i + 1 because colour occupies entry 0.
int draw_batch_targets_current(const DrawBatch* b) {
  if (!b) return 0;
  const DrawAttachments& a = b->attachments;
  if (!a.color->live || a.color->serial != b->serials[0] || color_view_of(&a) != b->views[0]) return 0;
  GpuImage* rest[4] = {a.depth, a.stages[0], a.stages[1], a.stages[2]};
  for (uint32_t i = 0; i < 4; i++) {
    if (rest[i] && (!rest[i]->live || rest[i]->serial != b->serials[i + 1] || rest[i]->view != b->views[i + 1])) {
      return 0;
    }
  }
  return 1;
}

// Takes the child count, then the runtime, then the arenas, and undoes the child count when a
// later step fails. The slot must be empty on entry and is filled only on success.
int draw_batch_open(VulkanDevice* device, RuntimeDraw** runtime_slot, DrawBatch** out,
                    const DrawAttachments* attachments) {
  if (!device || device->self != device || !device->cookie || !out || *out || !attachments || !attachments->color) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (device->lost) return ZARN_VK_LOST;
  if (device_busy(device)) return ZARN_VK_WRONG_STATE;
  DrawBatch* b = (DrawBatch*)calloc(1, sizeof(DrawBatch));
  if (!b) return ZARN_VK_HOST_MEMORY;
  rc = zarn_vk_child_open(device);
  if (rc) {
    free(b);
    return rc;
  }
  b->child_counted = 1;
  b->slot = out;
  b->device = device;
  b->cookie = device->cookie;
  b->runtime_slot = runtime_slot;
  b->attachments = *attachments;
  record_targets(b);
  if (runtime_slot) {
    rc = runtime_draw_open(device, runtime_slot, &b->runtime);
    if (rc) {
      zarn_vk_child_close(device);
      free(b);
      return rc;
    }
  }
  RuntimeDraw* draw = b->runtime;
  // Only the first batch on a runtime claims the arenas. If the state array cannot be allocated
  // the open still succeeds, and draw_batch_add then passes no storage to draw_admit.
  if (draw && !draw->batch) {
    draw_batch_pool_open(device, draw);
    if (!draw->batch_states) draw->batch_states = (DrawState*)calloc(BATCH_STATES, sizeof(DrawState));
    rc = draw_arenas_claim(device, draw, b);
    if (rc) {
      zarn_vk_child_close(device);
      free(b);
      return rc;
    }
    b->arena_batch = 1;
    draw->batch = b;
  }
  *out = b;
  return ZARN_VK_OK;
}

// Colour, depth, colour view and level must match the batch, since one render pass covers all its
// draws. The sampled stages are not compared, so each draw may bring its own textures.
int draw_batch_add(VulkanDevice* device, DrawBatch* b, const DrawAttachments* a, const DrawPacket* packet) {
  int rc = gate(device, b);
  if (rc) return rc;
  if (b->state != BATCH_OPEN || !draw_batch_targets_current(b)) return ZARN_VK_WRONG_STATE;
  if (!a || !packet || a->color != b->attachments.color || a->depth != b->attachments.depth ||
      color_view_of(a) != b->views[0] || a->level != b->attachments.level) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  if (b->count >= BATCH_STATES) return ZARN_VK_BOUND;
  if (packet->readback || !packet->deferred) {
    return draw_admission_fail(device, "batched draw requires deferred submission without source readback");
  }
  const uint32_t index = b->count;
  RuntimeDraw* draw = b->runtime;
  DrawState* storage = b->arena_batch && draw && draw->batch_states ? &draw->batch_states[index] : nullptr;
  // The first draw is admitted without a framebuffer to borrow, and later draws are offered the
  // first one's.
  const VkFramebuffer borrowed = index ? b->draws[0]->framebuffer : VK_NULL_HANDLE;
  rc = draw_admit(device, b->runtime_slot, &b->draws[index], a, packet, borrowed, storage, b->arena_batch);
  if (rc) {
    // A refused draw may or may not have left a state behind. With none, or once it is released,
    // count is unchanged and the next add reuses this index. If the release itself fails, the
    // state is counted so that draw_batch_close still reaches it, and the batch accepts no more
    // draws.
    if (!b->draws[index]) return rc;
    const int release = draw_state_release(device, &b->draws[index]);
    if (release) {
      b->count++;
      b->state = BATCH_FAILED;
      return release;
    }
    return rc;
  }
  DrawState* s = b->draws[index];
  for (uint32_t i = 0; i < 3; i++) {
    GpuImage* img = s->attachments.stages[i];
    if ((s->stage_mask & (1u << i)) && img) {
      s->stage_serials[i] = img->serial;
      s->stage_views[i] = img->view;
    }
  }
  if (b->arena_batch && draw) {
    // Counted only after admission succeeds, so submission resets exactly the used queries: with a
    // count of 3, queries 0, 1 and 2.
    if (s->query_shared) draw->batch_query_count++;
    if (s->batch_set && s->in_arena[POOL_UNIFORM] && s->pipeline_entry && s->share_slot < SHARE_SLOTS) {
      draw->share[s->share_slot] = s;
    }
  }
  b->count++;
  b->stage_union |= s->stage_mask;
  return ZARN_VK_OK;
}

int draw_batch_add_item(VulkanDevice* device, DrawBatch* b, const DrawPacket* packet) {
  if (!batch_ours(device, b)) return ZARN_VK_BAD_ARGUMENT;
  return draw_batch_add(device, b, &b->attachments, packet);
}

// Accepted once, before the first draw, and only for a single-sampled colour target with no depth,
// companion or separate view. The bytes become floats, so 255 gives 1.0 and 51 gives 0.2. The
// request survives a rearm, so a resubmitted batch clears again.
int draw_batch_set_clear(VulkanDevice* device, DrawBatch* b, const uint8_t color[4]) {
  if (!batch_ours(device, b) || !color) return ZARN_VK_BAD_ARGUMENT;
  int rc = vk_device_gate(device);
  if (rc) return rc;
  if (b->state != BATCH_OPEN || b->count || b->clear_requested || !draw_batch_targets_current(b)) {
    return ZARN_VK_WRONG_STATE;
  }
  const DrawAttachments& a = b->attachments;
  if (a.depth || a.color_view || a.color->companion || a.color->samples != 1) return ZARN_VK_BAD_ARGUMENT;
  for (uint32_t i = 0; i < 4; i++) b->clear_color[i] = color[i] / 255.0f;
  b->clear_requested = 1;
  return ZARN_VK_OK;
}

// Failures before ever_recorded is set leave the batch open with its draws intact. From the start
// of the command buffer on, a failure marks it failed and only closing remains.
int draw_batch_submit(VulkanDevice* device, DrawBatch* b) {
  int rc = gate(device, b);
  if (rc) return rc;
  if (b->state != BATCH_OPEN || !b->count || !draw_batch_targets_current(b)) return ZARN_VK_BAD_ARGUMENT;
  if (b->arena_batch && (!b->runtime || b->runtime->batch != b)) return ZARN_VK_BAD_ARGUMENT;
  if (device->command_state != ZARN_VK_COMMAND_IDLE || device->unretired_submission) return ZARN_VK_WRONG_STATE;
  const DrawAttachments& a = b->attachments;
  if (!draw_image_usable(device, a.color, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) ||
      (a.depth && !draw_image_usable(device, a.depth, VK_FORMAT_D32_SFLOAT_S8_UINT,
                                     VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT))) {
    return draw_admission_fail(device, "batch attachment no longer valid at submission");
  }
  rc = collect_sampled(device, b);
  if (!rc) rc = image_snapshot_settle(device, a.color);
  if (!rc) rc = image_snapshot_settle(device, a.depth);
  if (rc) return rc;
  b->ever_recorded = 1;
  rc = vk_command_begin(device);
  if (rc) {
    b->state = BATCH_FAILED;
    return rc;
  }
  b->state = BATCH_RECORDING;
  rc = barriers(device, b);
  if (rc) {
    b->state = BATCH_FAILED;
    return rc;
  }
  const VulkanDispatch* vk = vk_dispatch();
  VkCommandBuffer cb = device->command_buffer;
  VkMemoryBarrier global = {};
  global.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
  global.srcAccessMask = VK_ACCESS_HOST_WRITE_BIT;
  global.dstAccessMask = VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_UNIFORM_READ_BIT;
  // This barrier and the query resets come before the render pass begins, because Vulkan forbids
  // vkCmdResetQueryPool inside one.
  vk->vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_HOST_BIT,
                           VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
                               VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                           0, 1, &global, 0, nullptr, 0, nullptr);
  if (b->arena_batch) {
    b->query_results_read = 0;
    if (b->runtime->batch_query_count) vk->vkCmdResetQueryPool(cb, b->runtime->batch_queries, 0, b->runtime->batch_query_count);
  } else {
    for (uint32_t i = 0; i < b->count; i++) {
      if (b->draws[i]->query_pool) vk->vkCmdResetQueryPool(cb, b->draws[i]->query_pool, 0, 1);
    }
  }
  const DrawState* first = b->draws[0];
  VkRenderPassBeginInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
  info.renderPass = first->render_pass;
  info.framebuffer = first->framebuffer;
  info.renderArea.extent = {first->packet.target_width, first->packet.target_height};
  vk->vkCmdBeginRenderPass(cb, &info, VK_SUBPASS_CONTENTS_INLINE);
  // Recorded inside the pass and ahead of the draws, so it covers the whole render area before
  // anything is drawn.
  if (b->clear_requested) {
    VkClearAttachment clear = {};
    clear.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    memcpy(clear.clearValue.color.float32, b->clear_color, sizeof b->clear_color);
    VkClearRect rect = {info.renderArea, 0, 1};
    vk->vkCmdClearAttachments(cb, 1, &clear, 1, &rect);
  }
  for (uint32_t i = 0; i < b->count; i++) {
    // The states were written during the adds and have usually left the cache by now.
    if (i + 2 < b->count) draw_state_prefetch(b->draws[i + 2]);
    b->draws[i]->recorded = 1;
    draw_state_record(device, b->draws[i], i ? b->draws[i - 1] : nullptr);
  }
  vk->vkCmdEndRenderPass(cb);
  const uint64_t before = device->submission_id;
  rc = vk_command_submit(device, 0, nullptr, nullptr, 0, nullptr);
  // The id can move even when the submit reports an error. Storing it regardless lets
  // draw_batch_close recognise pending work as this batch's own.
  if (device->submission_id != before) {
    b->submission_id = device->submission_id;
    for (uint32_t i = 0; i < b->count; i++) b->draws[i]->submission_id = device->submission_id;
  }
  if (rc) {
    if (device->unretired_submission) layouts_forget(b);
    b->state = BATCH_FAILED;
    return rc;
  }
  b->submitted_count = device->submitted_count;
  b->state = BATCH_SUBMITTED;
  for (uint32_t i = 0; i < b->count; i++) {
    b->draws[i]->submitted = 1;
    b->draws[i]->submitted_count = device->submitted_count;
  }
  layouts_forget(b);
  return ZARN_VK_OK;
}

// Repeating the call on a complete batch succeeds at once. A failed wait leaves the batch
// submitted, so it can be called again. The layouts set afterwards are those the finished pass
// leaves: attachment layouts for the targets and read-only for the sampled images.
int draw_batch_complete(VulkanDevice* device, DrawBatch* b) {
  int rc = gate(device, b);
  if (rc) return rc;
  if (b->state == BATCH_COMPLETE) return ZARN_VK_OK;
  if (b->state != BATCH_SUBMITTED || b->submission_id != device->submission_id ||
      b->submitted_count != device->submitted_count) {
    return ZARN_VK_BAD_ARGUMENT;
  }
  rc = vk_command_wait(device, kWaitNs);
  if (rc) return rc;
  const DrawAttachments& a = b->attachments;
  image_layout_set(a.color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  if (a.color->companion) image_layout_set(a.color->companion, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  if (a.depth) {
    image_layout_set(a.depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    if (a.depth->companion) image_layout_set(a.depth->companion, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  }
  if (b->sampled) {
    for (uint32_t i = 0; i < b->sampled->count; i++) {
      image_layout_set(b->sampled->images[i], VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    }
  }
  for (uint32_t i = 0; i < b->count; i++) {
    b->draws[i]->recorded = 0;
    b->draws[i]->finished = 1;
  }
  b->state = BATCH_COMPLETE;
  // With the work finished, closing follows the rule for an unrecorded batch and needs an idle
  // command state.
  b->ever_recorded = 0;
  return ZARN_VK_OK;
}

// Clears only the submission marks; the draws, their prepared states and any clear request stay,
// ready for another draw_batch_submit or further adds.
int draw_batch_rearm(VulkanDevice* device, DrawBatch* b) {
  int rc = gate(device, b);
  if (rc) return rc;
  if (device->lost) return ZARN_VK_LOST;
  if (b->state != BATCH_COMPLETE || !draw_batch_targets_current(b)) return ZARN_VK_BAD_ARGUMENT;
  if (device_busy(device)) return ZARN_VK_WRONG_STATE;
  for (uint32_t i = 0; i < b->count; i++) {
    DrawState* s = b->draws[i];
    s->submitted = s->finished = 0;
    s->submission_id = s->submitted_count = 0;
  }
  b->state = BATCH_OPEN;
  b->submission_id = b->submitted_count = 0;
  return ZARN_VK_OK;
}

int draw_batch_close(VulkanDevice* device, DrawBatch** slot) {
  if (!slot) return ZARN_VK_BAD_ARGUMENT;
  DrawBatch* b = *slot;
  if (!b) return ZARN_VK_OK;
  int rc = gate(device, b);
  if (rc) return rc;
  const bool own_pending = device->unretired_submission && device->submission_id == b->submission_id;
  // With nothing unretired, a batch that has recorded may close in any command state, while one
  // that has not needs the device idle. With a submission unretired, it must be this batch's own.
  const bool allowed = (!device->unretired_submission && (b->ever_recorded || device->command_state == ZARN_VK_COMMAND_IDLE)) ||
                       (own_pending && b->ever_recorded);
  if (!allowed) return ZARN_VK_WRONG_STATE;
  rc = vk_retire_for_cleanup(device);
  if (rc) return rc;
  RuntimeDraw* draw = b->runtime;
  // The share entries point at this batch's states, so they go before those states are released.
  if (b->arena_batch && draw) memset(draw->share, 0, sizeof draw->share);
  int first = ZARN_VK_OK;
  // Released last to first, because later draws may be using the framebuffer of draw 0. One
  // failure does not stop the rest; the first error is returned and the batch stays in its slot.
  for (uint32_t i = b->count; i-- > 0;) {
    rc = draw_state_release(device, &b->draws[i]);
    if (rc && !first) first = rc;
  }
  if (first) return first;
  if (b->arena_batch && draw) {
    rc = draw_arenas_release(device, draw);
    if (rc) return rc;
    draw->batch_query_count = 0;
    draw->batch = nullptr;
  }
  free(b->sampled);
  if (b->child_counted) zarn_vk_child_close(device);
  free(b);
  *slot = nullptr;
  return ZARN_VK_OK;
}

// A null batch reports zeros, and each output pointer may be null.
void draw_batch_stats(const DrawBatch* b, uint64_t* submission_id, uint64_t* submitted_count, uint32_t* draw_count,
                      uint64_t* bytes_held, uint32_t* with_framebuffer) {
  uint64_t bytes = 0;
  uint32_t framebuffers = 0;
  for (uint32_t i = 0; b && i < b->count; i++) {
    uint64_t held = 0;
    uint32_t fb = 0;
    draw_state_stats(b->draws[i], nullptr, nullptr, &held, &fb);
    bytes += held;
    framebuffers += fb;
  }
  if (submission_id) *submission_id = b ? b->submission_id : 0;
  if (submitted_count) *submitted_count = b ? b->submitted_count : 0;
  if (draw_count) *draw_count = b ? b->count : 0;
  if (bytes_held) *bytes_held = bytes;
  if (with_framebuffer) *with_framebuffer = framebuffers;
}

int draw_batch_visibility_result(VulkanDevice* device, DrawBatch* b, uint32_t index, uint64_t* out_value,
                                 uint32_t* out_flag) {
  // The outputs are zeroed before the checks, so a rejected call never leaves stale values with
  // the caller.
  if (out_value) *out_value = 0;
  if (out_flag) *out_flag = 0;
  if (!batch_ours(device, b) || index >= b->count) return ZARN_VK_BAD_ARGUMENT;
  return draw_visibility_result(device, b->draws[index], out_value, out_flag);
}
