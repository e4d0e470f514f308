// Images, levels and raw level reads shared by this folder's tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/level_read.h"
#include "tests/support/vk_fixture.h"
#include "tests/support/vk_wrapper.h"
#include "vulkan/images/gpu_image.h"
#include "vulkan/images/image_transfer.h"

const uint32_t kColorUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
const uint32_t kDepthUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;

inline int open_color(VulkanDevice* dev, GpuImage* image, uint32_t w, uint32_t h, uint32_t levels = 1,
                      uint32_t usage = kColorUsage) {
  return image_open(dev, image, w, h, levels, VK_FORMAT_R8G8B8A8_UNORM, usage, VK_IMAGE_ASPECT_COLOR_BIT,
                    IMAGE_ENCODING_COLOR, 1);
}

inline int open_depth(VulkanDevice* dev, GpuImage* image, uint32_t w, uint32_t h, bool stencil = true) {
  if (stencil) {
    return image_open(dev, image, w, h, 1, VK_FORMAT_D32_SFLOAT_S8_UINT, kDepthUsage,
                      VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, IMAGE_ENCODING_DEPTH_STENCIL, 1);
  }
  return image_open(dev, image, w, h, 1, VK_FORMAT_D32_SFLOAT, kDepthUsage, VK_IMAGE_ASPECT_DEPTH_BIT,
                    IMAGE_ENCODING_DEPTH, 1);
}

inline RgbaLevel level_of(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h) {
  return RgbaLevel{pixels.data(), w, h, (uint64_t)w * h * 4, (uint64_t)w * 4};
}


class ImagesTest : public VkDeviceTest {
 protected:
  void TearDown() override;
  // Closed in TearDown before the device.
  GpuImage images_[6]{};
  TransferScratch scratch_{};
  TransferScratch other_{};
};

// The same with the wrapper in force and the device opened through it, with no spin before
// a wait so that one injected result decides it.
class WrappedImagesTest : public ImagesTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The next wait completes the work but reports a timeout.
  void time_out_next_wait() { wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1, true); }
  VkWrapperScope* wrapper_ = nullptr;
};
