// Host-driven transfers into and out of images: clears, RGBA uploads, colour copies,
// readbacks, the first colour of a new image, the loading clear, the colour transport of
// an image never written and a bare viewport submission.
//
// Each transfer records, submits, waits at most 5 s and publishes the layouts it left. A
// wait that does not finish returns 13 with the images' layouts unknown; the caller's
// TransferScratch keeps what is needed to finish the operation later or to discard it.
// Host thread only; results are the Vulkan layer's codes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "vulkan/device/vk_memory.h"
#include "vulkan/images/gpu_image.h"

struct MsaaBroadcast;  // fills a multisample image written through its companion

enum : uint32_t {
  TRANSFER_EXACT_NONE = 0,
  TRANSFER_EXACT_LOADING_CLEAR = 1,
  TRANSFER_EXACT_UNDEFINED_TRANSPORT = 2,
  TRANSFER_EXACT_COMPLETED = 2,
};

enum : uint64_t {
  TRANSFER_UPLOAD_MAX_BYTES = 67108864,
};

// An operation that can be resumed after its wait timed out.
struct TransferExact {
  uint32_t kind;
  uint32_t state;
  uint32_t clear_mask;
  uint32_t color;  // the four clear bytes as given, first byte lowest
  GpuImage* first;
  GpuImage* second;
  double depth;
};

// Caller-owned; all zero when empty.
struct TransferScratch {
  TransferScratch* self;
  VulkanDevice* device;
  uint64_t cookie;
  MsaaBroadcast* broadcast;
  GpuImage* pending_a;
  GpuImage* pending_b;
  uint32_t pending_layout_a;
  uint32_t pending_layout_b;
  VulkanBuffer staging;
  uint32_t active;
  uint32_t submitted;
  uint64_t serial;
  uint64_t attempt;
  TransferExact exact;
};

struct RgbaLevel {
  const void* pixels;
  uint32_t width;
  uint32_t height;
  uint64_t bytes;
  uint64_t stride;
};

struct ViewportProbe {
  uint32_t written;
  uint32_t recorded;
  uint32_t submitted;
  uint32_t completed;
  float viewport[6];   // x, y, width, height, min depth, max depth
  int32_t scissor_offset[2];
  uint32_t scissor_extent[2];
  uint64_t serial;
};

int transfer_close(VulkanDevice* device, TransferScratch* scratch);

int images_copy_color(VulkanDevice* device, TransferScratch* scratch, GpuImage* source,
                      GpuImage* destination);
int upload_rgba(VulkanDevice* device, TransferScratch* scratch, GpuImage* image, uint32_t first,
                uint32_t count, const RgbaLevel* levels);
// Every level of the image; 1 (nothing recorded) when count is not the image's level count.
int upload_rgba_all(VulkanDevice* device, TransferScratch* scratch, GpuImage* image, uint32_t count,
                    const RgbaLevel* levels);
int upload_rgba_level(VulkanDevice* device, TransferScratch* scratch, GpuImage* image, uint32_t level,
                      const RgbaLevel* data);
// The first contents of a colour image never written; it stays a transfer destination.
int initial_color(VulkanDevice* device, TransferScratch* scratch, GpuImage* image, const void* pixels,
                  uint64_t bytes);
int images_clear(VulkanDevice* device, TransferScratch* scratch, GpuImage* color, GpuImage* depth,
                 const uint8_t color_bytes[4], double depth_value, uint32_t stencil);
// Colour as RGBA bytes; depth as floats for a depth image, as words (stencil in the low
// byte, 24-bit depth above) for a depth-stencil image.
int images_readback(VulkanDevice* device, TransferScratch* scratch, GpuImage* color, GpuImage* depth,
                    void* color_out, uint64_t color_size, void* depth_out, uint64_t depth_size);
int images_readback_continue(VulkanDevice* device, TransferScratch* scratch, GpuImage* color,
                             GpuImage* depth, void* color_out, uint64_t color_size, void* depth_out,
                             uint64_t depth_size);
// Only the loading profile: mask 0xF3 (colour, depth and stencil) or 3, depth 1, stencil 0.
int images_loading_clear(VulkanDevice* device, TransferScratch* scratch, GpuImage* color,
                         GpuImage* depth, uint32_t mask, const uint8_t color_bytes[4],
                         double depth_value, uint32_t stencil);
int image_undefined_color_transport(VulkanDevice* device, TransferScratch* scratch, GpuImage* image,
                                    void* out, uint64_t size);
int viewport_record(VulkanDevice* device, const VkViewport* viewport, const VkRect2D* scissor,
                    ViewportProbe* probe);

// Depth conversions need round-to-nearest in both the C environment and the SSE unit.
int transfer_rounding_check(VulkanDevice* device, const char* label);
// floor(d x 16777215 + 0.5).
uint32_t depth_quantize(double depth);
// In place: each float becomes stencil in byte 0 and the quantised depth in bytes 1 to 3.
void depth_stencil_pack(void* depth_words, const uint8_t* stencil, uint64_t count);
