// Admission of one draw: the packet's own rules, then whether this device can draw it into
// these attachments exactly as described, then the draw state with its buffers, readback
// storage and pipeline prepared, so that recording only emits commands. Also the copy of a
// finished pass's readback into the caller's memory.
//
// Host thread only; results are the Vulkan layer's codes.
#pragma once

#include <stdint.h>

#include "vulkan/draw/runtime_draw.h"

enum : uint64_t {
  DRAW_STATE_BYTES = 1480,
  // The largest pixel count whose ninefold still fits in 64 bits.
  DRAW_READBACK_MAX_PIXELS = 0x1C71C71C71C71C71ull,
};

enum : uint32_t {
  // Each refusal record prints at most this many lines per process.
  DRAW_REFUSAL_LINE_CAP = 32,
};

// 1 valid (the sampled stages in *out_stage_mask), 0 invalid.
int draw_packet_validate(const DrawPacket* packet, uint32_t* out_stage_mask);
int draw_sampler_desc_valid(const DrawSamplerDesc* desc);
// 1 when every index is below the vertex count (always for counts above 65,535).
int draw_indices_valid(const uint16_t* indices, uint32_t index_count, uint32_t vertex_count);
int draw_image_usable(const VulkanDevice* device, const GpuImage* image, uint32_t format, uint32_t usage);

// 0 admitted; 1 structural, 2 refused, 3 a limit, 4 host memory, 10, 11, 15 or a callee's
// code. From the moment the state exists it stays in *out for the caller to release.
int draw_admit(VulkanDevice* device, RuntimeDraw** runtime_slot, DrawState** out, const DrawAttachments* attachments,
               const DrawPacket* packet, VkFramebuffer borrowed, DrawState* storage, int batched);

// Prints the refusal record (capped) and latches the admission failure; returns 2.
int draw_refusal_report(VulkanDevice* device, const DrawPacket* packet, const char* reason);
// Latches the admission failure with the message and no record; returns 2.
int draw_admission_fail(VulkanDevice* device, const char* message);
// Lines dropped by the caps so far.
void draw_refusal_suppressed(uint64_t* refusals, uint64_t* attachments);
// One line naming the dropped counts, when any line was dropped.
void draw_refusal_suppressed_report(void);

// Colour bytes and packed depth-stencil words of a finished readback draw; length is the
// colour size.
int runtime_pass_readback_copy(VulkanDevice* device, DrawState* state, void* color, void* depth, uint64_t length);

// Restarts the line caps' counts (a new session, or a test that reads the lines).
void draw_refusal_counts_reset(void);
