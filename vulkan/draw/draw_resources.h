// Where an admitted draw's buffers, samplers, framebuffer and descriptor set come from: the
// two per-batch arenas with the geometry cache over the vertex arena, pooled per-draw
// buffers, the sampler and framebuffer caches, the single-draw descriptor pools and the
// batch pool with its share table; and the release that returns each to where it came from.
//
// Host thread only; results are the Vulkan layer's codes.
#pragma once

#include <stdint.h>

#include "vulkan/draw/runtime_draw.h"

// The switch as the runtime draw reads it at open: on for null or exactly "1".
int geometry_cache_switch(const char* value);

// Places length bytes into the vertex arena, through the cache when it may hold them.
// *placed 0 means the arena is full (its overflow flag is set).
int geometry_cache_place(VulkanDevice* device, RuntimeDraw* draw, const void* source, uint64_t length,
                         uint64_t alignment, uint64_t* out_offset, uint32_t* out_placed);

uint32_t draw_payload_size(const DrawPacket* packet);
const void* draw_payload_data(const DrawPacket* packet);

struct DrawSamplerEffective {
  uint32_t min_filter;
  uint32_t mag_filter;
  uint32_t mipmap_mode;
  uint32_t address_u;
  uint32_t address_v;
  float min_lod;
  float max_lod;
  float lod_bias;
  float anisotropy;  // 0 when off
  float max_anisotropy;
};
int draw_sampler_effective(const DrawPacket* packet, uint32_t stage, const VkPhysicalDeviceLimits* limits,
                           DrawSamplerEffective* out);

// The 256-byte block of binding 0 for a packet drawn with these attachments.
void draw_raster_inputs_build(const DrawPacket* packet, const DrawAttachments* attachments, uint32_t stage_mask,
                              uint8_t out[RASTER_INPUTS_BYTES]);

// Placement of a draw's data, as admission runs it. packet carries the data pointers.
int draw_geometry_place(VulkanDevice* device, DrawState* state, const DrawPacket* packet, int batched);
int draw_raster_inputs_place(VulkanDevice* device, DrawState* state, const uint8_t block[RASTER_INPUTS_BYTES],
                             int batched);
int draw_payload_place(VulkanDevice* device, DrawState* state, const DrawPacket* packet, int batched);

// The parts of preparation that come from the caches: framebuffer, samplers, descriptors.
int draw_framebuffer_prepare(VulkanDevice* device, DrawState* state, uint32_t depth, uint32_t samples);
int draw_samplers_prepare(VulkanDevice* device, DrawState* state);
int draw_descriptor_prepare(VulkanDevice* device, DrawState* state, int batched, uint64_t key_hash);

int draw_descriptor_shareable(const DrawState* registered, const DrawState* next);

// The batch descriptor pool, created when absent (a failure leaves it absent).
int draw_batch_pool_open(VulkanDevice* device, RuntimeDraw* draw);

// The arenas for one batch, and their growth after it (on a device that is not lost).
int draw_arenas_claim(VulkanDevice* device, RuntimeDraw* draw, DrawBatch* batch);
int draw_arenas_release(VulkanDevice* device, RuntimeDraw* draw);

int draw_state_release(VulkanDevice* device, DrawState** slot);

// The cached framebuffers over an image: the check refuses while one is in use, the drop
// destroys them. Installed as the images' hooks when a runtime draw opens.
int draw_framebuffers_check(VulkanDevice* device, const GpuImage* image);
void draw_framebuffers_drop(VulkanDevice* device, const GpuImage* image);

// Destroys every cached resource of the runtime draw at close.
void draw_resources_destroy(VulkanDevice* device, RuntimeDraw* draw);
// 1 while any pooled buffer, sampler, single-draw pool or framebuffer entry is in use.
int draw_resources_referenced(const RuntimeDraw* draw);
