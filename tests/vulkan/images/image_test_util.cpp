/*
 * Closes the scratches and images before the device, and sets up the wrapped variant by swapping
 * the plain device for one opened through the wrapper.
 */
#include "tests/vulkan/images/image_test_util.h"

#include "tests/support/stderr_capture.h"
#include "vulkan/device/vk_memory.h"

void ImagesTest::TearDown() {
  {
    StderrCapture quiet;
    EXPECT_EQ(transfer_close(&dev_, &scratch_), 0) << dev_.failure.message;
    EXPECT_EQ(transfer_close(&dev_, &other_), 0) << dev_.failure.message;
    for (GpuImage& image : images_) EXPECT_EQ(image_close(&dev_, &image), 0) << dev_.failure.message;
    EXPECT_EQ(dev_.child_count, 0u);
  }
  VkDeviceTest::TearDown();
}

void WrappedImagesTest::SetUp() {
  ImagesTest::SetUp();
  {
    StderrCapture quiet;
    close_device();
  }
  wrapper_ = new VkWrapperScope();
  ASSERT_EQ(open_device(), 0);
  dev_.spin_us = 0;
}

void WrappedImagesTest::TearDown() {
  ImagesTest::TearDown();
  // Deleted last, because the device closed just above was opened through it.
  delete wrapper_;
}
