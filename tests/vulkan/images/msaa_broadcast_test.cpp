#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "tests/support/image_fixtures.h"
#include "tests/vulkan/images/image_test_util.h"
#include "vulkan/images/msaa_broadcast.h"

namespace {

const uint32_t kShaderRead = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;

class MsaaTest : public ImagesTest {
 protected:
  void SetUp() override {
    ImagesTest::SetUp();
    uint32_t mask = 0;
    ASSERT_EQ(vk_msaa_sample_mask(&dev_, &mask), 0);
    if (!(mask & (1u << 4))) GTEST_SKIP() << "no 4-sample targets";
  }
  int open_ms(GpuImage* image, uint32_t usage = kColorUsage) {
    return image_open_with_companion(&dev_, image, 16, 8, 1, VK_FORMAT_R8G8B8A8_UNORM, usage,
                                     VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 4);
  }
  // The samples resolved into a single-sample image, read back with plain calls.
  std::vector<uint8_t> resolved(GpuImage* ms) {
    GpuImage& out = images_[5];
    EXPECT_EQ(image_close(&dev_, &out), 0);
    EXPECT_EQ(open_color(&dev_, &out, ms->width, ms->height), 0);
    EXPECT_EQ(vk_command_begin(&dev_), 0);
    EXPECT_EQ(image_barrier(&dev_, ms, ms->layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_ACCESS_MEMORY_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT), 0);
    EXPECT_EQ(image_barrier(&dev_, &out, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                            VK_ACCESS_TRANSFER_WRITE_BIT), 0);
    VkImageResolve region = {};
    region.srcSubresource = region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.extent = {ms->width, ms->height, 1};
    vkCmdResolveImage(dev_.command_buffer, ms->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.image,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    EXPECT_EQ(vk_command_submit(&dev_, 0, nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(vk_command_wait(&dev_, ZARN_VK_WAIT_MAX_NS), 0);
    image_layout_set(ms, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    image_layout_set(&out, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    return read_level_raw(&dev_, &out, 0);
  }
  std::vector<uint8_t> readback(GpuImage* image) {
    std::vector<uint8_t> out((size_t)image->width * image->height * 4);
    EXPECT_EQ(images_readback(&dev_, &other_, image, nullptr, out.data(), out.size(), nullptr, 0), 0)
        << dev_.failure.message;
    return out;
  }
};

TEST_F(MsaaTest, UploadFillsEverySample) {
  GpuImage& ms = images_[0];
  ASSERT_EQ(open_ms(&ms), 0) << dev_.failure.message;
  const std::vector<uint8_t> pixels = rgba_gradient(16, 8, 0);
  const RgbaLevel level = level_of(pixels, 16, 8);
  ASSERT_EQ(upload_rgba_level(&dev_, &scratch_, &ms, 0, &level), 0) << dev_.failure.message;
  ASSERT_NE(scratch_.broadcast, nullptr);
  EXPECT_EQ(ms.layout, kShaderRead);
  EXPECT_EQ(ms.layout_known, 1u);
  EXPECT_EQ(ms.companion->layout, kShaderRead);
  EXPECT_EQ(ms.companion->layout_known, 1u);
  // Readbacks read the companion; the samples hold the same colours.
  EXPECT_EQ(readback(&ms), pixels);
  EXPECT_EQ(resolved(&ms), pixels);
  // The broadcast goes with its scratch, as does the staging buffer.
  const uint32_t children = dev_.child_count;
  EXPECT_EQ(transfer_close(&dev_, &scratch_), 0);
  EXPECT_EQ(scratch_.broadcast, nullptr);
  EXPECT_EQ(dev_.child_count, children - 2);
}

TEST_F(MsaaTest, CopiesAndClearsReachEverySample) {
  GpuImage& single = images_[0];
  GpuImage& ms = images_[1];
  GpuImage& ms2 = images_[2];
  ASSERT_EQ(open_color(&dev_, &single, 16, 8), 0);
  ASSERT_EQ(open_ms(&ms), 0);
  ASSERT_EQ(open_ms(&ms2), 0);
  const uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255};
  const std::vector<uint8_t> board = rgba_checkerboard(16, 8, 2, red, blue);
  ASSERT_EQ(initial_color(&dev_, &scratch_, &single, board.data(), board.size()), 0);
  ASSERT_EQ(images_copy_color(&dev_, &scratch_, &single, &ms), 0) << dev_.failure.message;
  EXPECT_EQ(ms.layout, kShaderRead);
  EXPECT_EQ(readback(&ms), board);
  EXPECT_EQ(resolved(&ms), board);
  // Between images of the same sample count the samples are copied as they are.
  ASSERT_EQ(images_copy_color(&dev_, &scratch_, &ms, &ms2), 0) << dev_.failure.message;
  EXPECT_EQ(scratch_.broadcast, nullptr);
  EXPECT_EQ(ms2.layout, (uint32_t)VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  EXPECT_EQ(resolved(&ms2), board);
  const uint8_t grey[4] = {128, 128, 128, 255};
  ASSERT_EQ(images_clear(&dev_, &scratch_, &ms2, nullptr, grey, 0, 0), 0);
  EXPECT_EQ(readback(&ms2), rgba_checkerboard(16, 8, 1, grey, grey));
  EXPECT_EQ(resolved(&ms2), rgba_checkerboard(16, 8, 1, grey, grey));
}

TEST_F(MsaaTest, BroadcastNeedsASampledCompanion) {
  GpuImage& ms = images_[0];
  ASSERT_EQ(open_ms(&ms, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT), 0);
  const std::vector<uint8_t> pixels = rgba_gradient(16, 8, 0);
  EXPECT_EQ(initial_color(&dev_, &scratch_, &ms, pixels.data(), pixels.size()), 3);
  EXPECT_EQ(scratch_.broadcast, nullptr);
  EXPECT_EQ(dev_.command_state, (uint32_t)ZARN_VK_COMMAND_IDLE);
  MsaaBroadcast* slot = nullptr;
  EXPECT_EQ(msaa_broadcast_open(&dev_, &slot, &images_[1]), 1);
  EXPECT_EQ(msaa_broadcast_close(&slot), 1);
}

}  // namespace
