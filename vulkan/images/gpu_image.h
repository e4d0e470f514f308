// The renderer's image: a 2D Vulkan image with its view and memory, a single-sample
// companion for a multisample image, and the host's knowledge of its layout.
//
// A layout is known (the last completed command left it there) or unknown (a submission
// that changes it has not been confirmed). Nothing is settled or replayed behind the
// caller's back: operations require an idle command stream and refuse unknown layouts.
// Host thread only; results are the Vulkan layer's codes.
#pragma once

#include <stdint.h>
#include <vulkan/vulkan.h>

#include "vulkan/device/vk_device.h"

struct ImageSnapshot;
struct CaptureAttachment;

enum : uint32_t {
  IMAGE_ENCODING_COLOR = 0,
  IMAGE_ENCODING_DEPTH = 1,
  IMAGE_ENCODING_DEPTH_STENCIL = 2,
  IMAGE_MAX_AXIS = 8192,
  IMAGE_MAX_LEVELS = 14,
};

// Caller-owned; usable only at its own address. All zero when empty.
struct GpuImage {
  GpuImage* self;
  GpuImage* companion;  // single-sample companion of a multisample image, owned here
  GpuImage* owner;      // in a companion: the multisample image
  uint32_t samples;
  VulkanDevice* device;
  uint64_t cookie;
  VkImage image;
  VkImageView view;
  VkDeviceMemory memory;
  uint64_t memory_size;
  uint64_t reserved_bytes;
  uint32_t width;
  uint32_t height;
  uint32_t levels;
  uint32_t format;
  uint32_t usage;
  uint32_t aspect;
  uint32_t layout;
  uint32_t layout_known;
  uint32_t encoding;
  uint32_t live;
  uint64_t serial;
  ImageSnapshot* snapshot;
  CaptureAttachment* attachments;
};

// The checks every image and transfer operation starts with. accept_closing: the close
// operations also run on a closing or lost device.
int device_check_operation(VulkanDevice* device, const char* label, int accept_closing);
// The command stream must be idle: no implicit settle or replay.
int device_check_command_idle(VulkanDevice* device, const char* label);

int image_open(VulkanDevice* device, GpuImage* image, uint32_t width, uint32_t height,
               uint32_t levels, uint32_t format, uint32_t usage, uint32_t aspect,
               uint32_t encoding, uint32_t samples);
// For 2 or 4 samples also opens the single-sample companion.
int image_open_with_companion(VulkanDevice* device, GpuImage* image, uint32_t width,
                              uint32_t height, uint32_t levels, uint32_t format, uint32_t usage,
                              uint32_t aspect, uint32_t encoding, uint32_t samples);
int image_close(VulkanDevice* device, GpuImage* image);

int image_is_complete(const VulkanDevice* device, const GpuImage* image);
// The companion when there is one, else the image itself.
GpuImage* image_resolved(GpuImage* image);

// Records one barrier over all levels; the layout fields are not changed.
int image_barrier(VulkanDevice* device, GpuImage* image, uint32_t old_layout, uint32_t new_layout,
                  uint32_t src_stages, uint32_t dst_stages, uint32_t src_access,
                  uint32_t dst_access);
// Into a transfer layout from the known layout; fresh: from UNDEFINED when not known.
int image_transition(VulkanDevice* device, GpuImage* image, uint32_t new_layout,
                     uint32_t dst_access, int fresh);

// One copy region per level and aspect of the image, each over the whole level; 0 when more
// than capacity would be needed.
uint32_t image_copy_regions(const GpuImage* image, VkImageCopy* regions, uint32_t capacity);

// Publishes a layout (known) or forgets it (unknown).
void image_layout_set(GpuImage* image, uint32_t layout);
void image_layout_forget(GpuImage* image);

// The runtime draw's cached framebuffers that use an image's views: check refuses while one
// is in use, drop destroys them. Installed by the runtime draw; none by default.
struct ImageFramebufferHooks {
  int (*check)(VulkanDevice* device, const GpuImage* image);
  void (*drop)(VulkanDevice* device, const GpuImage* image);
};
void image_framebuffer_hooks_install(const ImageFramebufferHooks* hooks);
