/*
 * Copies one mip level of an image into a host-visible buffer with commands recorded here, waits
 * for the device, and returns the texels as tightly packed bytes, four per texel.
 */
#include "tests/support/level_read.h"

#include <gtest/gtest.h>

#include "vulkan/device/vk_memory.h"

std::vector<uint8_t> read_level_raw(VulkanDevice* dev, GpuImage* image, uint32_t level) {
  // Halving stops at 1: a width of 4 at level 3 shifts to 0 and is taken as 1.
  const uint32_t w = image->width >> level ? image->width >> level : 1;
  const uint32_t h = image->height >> level ? image->height >> level : 1;
  std::vector<uint8_t> out((size_t)w * h * 4);
  VulkanBuffer buffer{};
  EXPECT_EQ(zarn_vk_buffer_open(dev, &buffer, out.size(), VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_COHERENT_BIT), 0);
  EXPECT_EQ(vk_command_begin(dev), 0);
  VkImageMemoryBarrier b = {};
  b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
  b.oldLayout = (VkImageLayout)image->layout;
  b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image->image;
  // The barrier moves all levels, not just the one copied, so that the single layout recorded for
  // the image below holds for the whole of it.
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, image->levels, 0, 1};
  vkCmdPipelineBarrier(dev->command_buffer, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                       nullptr, 0, nullptr, 1, &b);
  VkBufferImageCopy region = {};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
  region.imageExtent = {w, h, 1};
  vkCmdCopyImageToBuffer(dev->command_buffer, image->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.buffer, 1,
                         &region);
  EXPECT_EQ(vk_command_submit(dev, 0, nullptr, nullptr, 0, nullptr), 0);
  // The copy must have finished on the device before the buffer is read or closed.
  EXPECT_EQ(vk_command_wait(dev, ZARN_VK_WAIT_MAX_NS), 0);
  image_layout_set(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  EXPECT_EQ(zarn_vk_buffer_read(dev, &buffer, 0, out.data(), out.size()), 0);
  EXPECT_EQ(zarn_vk_buffer_close(dev, &buffer), 0);
  return out;
}
