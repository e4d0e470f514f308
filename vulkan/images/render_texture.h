// The game's textures: reference-counted RGBA images (owned, or an image of a render target
// wrapped with a release callback), per-level views that hold a texture reference each, and
// an upload whose bounded wait timed out that a later poll completes. Also the resolution of
// the colour and depth views a batch draws into.
//
// Host thread only (11 elsewhere); results are the Vulkan layer's codes. An object keeps its
// first failure: later operations of a failed texture return its error.
#pragma once

#include <stdint.h>
#include <vulkan/vulkan.h>

#include "vulkan/images/gpu_image.h"
#include "vulkan/images/image_transfer.h"

struct RenderTexture;

struct TextureLevelView {
  RenderTexture* texture;
  VkImageView view;
  uint32_t level;
  uint32_t references;
  uint32_t view_owned;  // created for this level, destroyed with the texture
};

// Called instead of closing a wrapped image when the last reference goes.
typedef int (*RenderTextureRelease)(void* holder);

// Heap object; the slot that holds it belongs to the caller.
struct RenderTexture {
  VulkanDevice* device;
  GpuImage owned;
  GpuImage* image;  // &owned, or the wrapped image
  void* holder;
  RenderTextureRelease release;
  TransferScratch transfer;
  VulkanFailure kept;
  uint32_t error;
  uint32_t references;  // UINT32_MAX is the full mark
  uint32_t closing;
  uint32_t ready;
  uint32_t upload_in_flight;
  uint32_t failed;
  uint32_t levels;
  TextureLevelView views[IMAGE_MAX_LEVELS];
};

// Filled by batch_target_bind; the outputs must be clear when it is called.
struct BatchTargetBinding {
  TextureLevelView* color_view;
  TextureLevelView* depth_view;
  TextureLevelView* drop[2];  // released, and cleared when that succeeds
  RenderTexture* texture;     // its level 0 is drawn into; excludes both views
  TextureLevelView* resolved_color;
  TextureLevelView* resolved_depth;
  uint32_t width;
  uint32_t height;
  uint32_t samples;
  uint32_t acquired;
  uint32_t dropped;
  uint32_t done;
  uint32_t target_capable;
};

// Keeps the first failure: the device's whole record when it carries this code, else the
// code alone.
void failure_keep(VulkanFailure* kept, const VulkanDevice* device, int code);

// The slot holds the texture from the allocation on, also after a later failure.
int render_texture_create(VulkanDevice* device, RenderTexture** slot, uint32_t width, uint32_t height,
                          uint32_t levels, uint32_t extra_usage, const RgbaLevel* pixel_levels);
int render_texture_wrap(VulkanDevice* device, RenderTexture** slot, GpuImage* image, void* holder,
                        RenderTextureRelease release);
int render_texture_retarget(RenderTexture* texture, GpuImage* image);
int render_texture_upload_level(RenderTexture* texture, uint32_t level, const RgbaLevel* data);
// 0 when no upload is in flight any more; 13 while it still is.
int render_texture_upload_poll(RenderTexture* texture);
int render_texture_retain(RenderTexture* texture);
// The last reference closes and frees; a failure on the way leaves it closing, in the slot.
int render_texture_release(RenderTexture** slot);
int render_texture_is_busy(const RenderTexture* texture);
uint32_t render_texture_refs(const RenderTexture* texture);
GpuImage* render_texture_image(const RenderTexture* texture);
VulkanDevice* render_texture_device(const RenderTexture* texture);

int texture_level_acquire(RenderTexture* texture, uint32_t level, TextureLevelView** out);
int texture_level_retain(TextureLevelView* view);
int texture_level_release(TextureLevelView** slot);
// 1 when the level can be drawn into as a batch's colour target with a clear.
int texture_level_is_target(const TextureLevelView* view);
RenderTexture* texture_level_texture(const TextureLevelView* view);
GpuImage* texture_level_image(const TextureLevelView* view);
VkImageView texture_level_vk_view(const TextureLevelView* view);
uint32_t texture_level_index(const TextureLevelView* view);

int batch_target_bind(VulkanDevice* device, BatchTargetBinding* binding);
