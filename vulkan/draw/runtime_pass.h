// Recording admitted draws: one draw alone in a runtime pass (submitted and waited for at
// once, with an optional readback), or up to 2,048 deferred draws of one batch in a single
// render pass and submission; the per-draw recording that skips state equal to the previous
// draw's; and the occlusion query results.
//
// Host thread only; results are the Vulkan layer's codes. Every wait is bounded to 5 s.
#pragma once

#include <stdint.h>

#include "vulkan/draw/draw_admit.h"

enum : uint32_t {
  BATCH_OPEN = 0,
  BATCH_RECORDING = 1,
  BATCH_SUBMITTED = 2,
  BATCH_COMPLETE = 3,
  BATCH_FAILED = 4,
  SAMPLED_SET_IMAGES = BATCH_STATES * 3,
  SAMPLED_SET_SLOTS = 16384,
};

struct SampledSlot {
  uint32_t generation;
  uint32_t index;
};

struct SampledImageSet {
  GpuImage* images[SAMPLED_SET_IMAGES];
  SampledSlot slots[SAMPLED_SET_SLOTS];
  uint32_t generation;
  uint32_t count;
};

struct DrawBatch {
  DrawBatch** slot;
  VulkanDevice* device;
  uint64_t cookie;
  RuntimeDraw** runtime_slot;
  RuntimeDraw* runtime;
  DrawAttachments attachments;
  // Colour, depth and three stage images as seen at open: their open serials (a driver may
  // hand a new image the handle of one closed before) and the views in use.
  uint64_t serials[5];
  VkImageView views[5];
  DrawState* draws[BATCH_STATES];
  SampledImageSet* sampled;
  uint32_t count;
  uint32_t child_counted;
  uint32_t state;
  uint32_t ever_recorded;
  uint32_t stage_union;
  uint32_t arena_batch;
  uint32_t clear_requested;
  float clear_color[4];
  uint64_t submission_id;
  uint64_t submitted_count;
  // Read once per submission, on the first visibility request.
  uint64_t query_results[BATCH_STATES];
  uint32_t query_results_read;
};

// The barriers of a recording, each from the image's current layout: the attachments and
// their companions to attachment layouts, a sampled image to shader reads (nothing when it is
// there already); and the layouts forgotten while the work is in flight.
int draw_attachment_barriers(VulkanDevice* device, const DrawAttachments* attachments);
int draw_sampled_barrier(VulkanDevice* device, GpuImage* image);
void draw_attachments_forget(const DrawAttachments* attachments);

int draw_state_record(VulkanDevice* device, DrawState* state, const DrawState* previous);

int runtime_pass_execute(VulkanDevice* device, RuntimeDraw** runtime_slot, DrawState** out,
                         const DrawAttachments* attachments, const DrawPacket* packet);
int runtime_pass_finish(VulkanDevice* device, DrawState* state);
int runtime_pass_complete(VulkanDevice* device, DrawState* state);
int draw_visibility_result(VulkanDevice* device, DrawState* state, uint64_t* out_value, uint32_t* out_flag);
int draw_state_readback_unprepared(const DrawState* state);
void draw_state_stats(const DrawState* state, uint64_t* submission_id, uint64_t* submitted_count, uint64_t* bytes_held,
                      uint32_t* framebuffer_present);

int draw_batch_open(VulkanDevice* device, RuntimeDraw** runtime_slot, DrawBatch** out,
                    const DrawAttachments* attachments);
int draw_batch_add(VulkanDevice* device, DrawBatch* batch, const DrawAttachments* attachments,
                   const DrawPacket* packet);
int draw_batch_add_item(VulkanDevice* device, DrawBatch* batch, const DrawPacket* packet);
int draw_batch_set_clear(VulkanDevice* device, DrawBatch* batch, const uint8_t color[4]);
int draw_batch_submit(VulkanDevice* device, DrawBatch* batch);
int draw_batch_complete(VulkanDevice* device, DrawBatch* batch);
int draw_batch_rearm(VulkanDevice* device, DrawBatch* batch);
int draw_batch_close(VulkanDevice* device, DrawBatch** slot);
void draw_batch_stats(const DrawBatch* batch, uint64_t* submission_id, uint64_t* submitted_count,
                      uint32_t* draw_count, uint64_t* bytes_held, uint32_t* with_framebuffer);
int draw_batch_visibility_result(VulkanDevice* device, DrawBatch* batch, uint32_t index, uint64_t* out_value,
                                 uint32_t* out_flag);
int draw_batch_targets_current(const DrawBatch* batch);
