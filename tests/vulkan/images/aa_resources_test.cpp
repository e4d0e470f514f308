/*
 * Runs an antialiasing filter in place on small GPU images and checks pixels, return codes,
 * resource reuse and recovery from failures. aa_apply creates the filter object in the caller's
 * slot when needed and submits the work, aa_complete waits for it and makes the image's layout
 * known again, and aa_close frees the object and nulls the slot. One fixture works on the device
 * directly and compares pixels, while the other counts Vulkan calls and injects errors through a
 * wrapper. Both draw their input from the same picture generator and keep one filter object per
 * test, which must be closed before the base fixture tears the device down.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "tests/support/stderr_capture.h"
#include "tests/vulkan/images/image_test_util.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/images/aa_resources.h"

namespace {

const uint32_t kW = 32, kH = 24;

enum Picture { EDGE, STAIRS, FLAT };

// Alpha varies per pixel so that a filter touching it shows.
std::vector<uint8_t> picture(Picture kind) {
  // Pixels are tightly packed RGBA rows, so pixel (x, y) starts at byte (y * kW + x) * 4.
  std::vector<uint8_t> px((size_t)kW * kH * 4);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* p = &px[((size_t)y * kW + x) * 4];
      uint8_t v = 0;
      if (kind == EDGE) v = x >= 16 ? 255 : 0;
      // The white area starts at row 6 for x = 0..3, row 7 for x = 4..7, and so on down to row 13
      // for x = 28..31.
      if (kind == STAIRS) v = y >= 6 + x / 4 ? 255 : 0;  // one-pixel steps, four wide
      if (kind == FLAT) {
        p[0] = 90, p[1] = 140, p[2] = 200;
      } else {
        p[0] = p[1] = p[2] = v;
      }
      // The sum reaches 31 * 7 + 23 * 13 = 516 and wraps modulo 256. Horizontal neighbours still
      // differ by 7 and vertical ones by 13, so blending alpha between them would be noticed.
      p[3] = (uint8_t)(x * 7 + y * 13);
    }
  }
  return px;
}

// Right and bottom are exclusive: {4, 2, 24, 20} holds x from 4 to 27 and y from 2 to 21.
bool inside(const AaRect& r, uint32_t x, uint32_t y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

class AaTest : public ImagesTest {
 protected:
  void TearDown() override {
    // A null slot is skipped because aa_close refuses it with 1, which would fail tests that never
    // built an object or already closed it.
    if (aa_) {
      EXPECT_EQ(aa_close(&aa_), 0) << dev_.failure.message;
    }
    ImagesTest::TearDown();
  }
  void fill(GpuImage* image, const std::vector<uint8_t>& px) {
    // The image is opened on first use only. Later calls upload new pixels into the same image, so
    // one test can run many pictures through it.
    if (!image->self) {
      ASSERT_EQ(open_color(&dev_, image, kW, kH, 1, usage_), 0) << dev_.failure.message;
    }
    const RgbaLevel level = level_of(px, kW, kH);
    ASSERT_EQ(upload_rgba_level(&dev_, &scratch_, image, 0, &level), 0) << dev_.failure.message;
  }
  // One application with its completion; the image's contents after it.
  std::vector<uint8_t> run(GpuImage* image, uint32_t mode, const AaRect& rect) {
    // These are EXPECTs because ASSERT cannot be used in a function that returns a value; a
    // failure is reported and the read still runs.
    EXPECT_EQ(aa_apply(&dev_, &aa_, image, mode, &rect), 0) << dev_.failure.message;
    EXPECT_EQ(aa_complete(aa_, ZARN_VK_WAIT_MAX_NS), 0) << dev_.failure.message;
    EXPECT_EQ(image->layout_known, 1u);
    return read_level_raw(&dev_, image, 0);
  }
  AaResources* aa_ = nullptr;
  uint32_t usage_ = kColorUsage;
};

TEST_F(AaTest, FiltersKeepTheOutsideAlphaAndFlatAreasAndSoftenOnlyEdges) {
  // The second rectangle leaves a border of four columns at each side and two rows at top and
  // bottom, which must stay untouched. The vertical edge and part of the stairs lie inside both
  // rectangles.
  const AaRect rects[2] = {{0, 0, kW, kH}, {4, 2, 24, 20}};
  for (uint32_t mode = 1; mode <= 2; ++mode) {
    for (const AaRect& rect : rects) {
      for (Picture kind : {EDGE, STAIRS, FLAT}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " rect x " << rect.x << " picture " << kind);
        const std::vector<uint8_t> before = picture(kind);
        // The filter writes into its own input, so the picture is uploaded afresh for every
        // combination. The filter object, by contrast, is carried over between modes and rectangle
        // sizes.
        fill(&images_[0], before);
        const std::vector<uint8_t> after = run(&images_[0], mode, rect);
        bool between = false;
        for (uint32_t y = 0; y < kH; ++y) {
          for (uint32_t x = 0; x < kW; ++x) {
            const size_t i = ((size_t)y * kW + x) * 4;
            EXPECT_EQ(after[i + 3], before[i + 3]) << x << "," << y;
            // Only the three colour bytes are compared here, since alpha has its own check above.
            const bool changed = memcmp(&after[i], &before[i], 3) != 0;
            if (!inside(rect, x, y) || kind == FLAT) {
              EXPECT_FALSE(changed) << x << "," << y;
            }
            // The edge lies between columns 15 and 16. A straight edge may be left alone, but if
            // anything changes it must be one of the two columns touching it.
            if (kind == EDGE && changed) {
              EXPECT_TRUE(x == 15 || x == 16) << x << "," << y;
            }
            // The stairs contain only 0 and 255, so any value between them must come from
            // blending. The flat picture also sets this flag with its 90, but only the stairs test
            // it.
            if (after[i] > 0 && after[i] < 255) between = true;
          }
        }
        if (kind == STAIRS) {
          EXPECT_TRUE(between);
        }
      }
    }
  }
}

TEST_F(AaTest, RefusesBadRectanglesModesTargetsAndStates) {
  fill(&images_[0], picture(EDGE));
  struct Case {
    AaRect rect;
    uint32_t mode;
  } cases[] = {
      {{1, 0, kW, kH}, 1},       // one pixel past the right edge
      {{0, 1, kW, kH}, 2},       // one pixel past the bottom
      {{0, 0, 0, kH}, 1},        // empty
      {{0, 0, kW, 0}, 1},        // empty
      {{0, 0, kW, kH}, 3},       // no such mode
      {{0, 0, kW, kH}, 0},
  };
  // All of these are refused with 1, the code for an argument the call cannot accept.
  for (const Case& c : cases) EXPECT_EQ(aa_apply(&dev_, &aa_, &images_[0], c.mode, &c.rect), 1);
  const AaRect whole = {0, 0, kW, kH};
  EXPECT_EQ(aa_apply(&dev_, &aa_, &images_[0], 1, nullptr), 1);
  EXPECT_EQ(aa_apply(&dev_, nullptr, &images_[0], 1, &whole), 1);
  // Two levels, or a multisample target.
  ASSERT_EQ(open_color(&dev_, &images_[1], kW, kH, 2), 0);
  EXPECT_EQ(aa_apply(&dev_, &aa_, &images_[1], 1, &whole), 1);
  uint32_t mask = 0;
  ASSERT_EQ(vk_msaa_sample_mask(&dev_, &mask), 0);
  if (mask & (1u << 4)) {
    ASSERT_EQ(image_open_with_companion(&dev_, &images_[2], kW, kH, 1, VK_FORMAT_R8G8B8A8_UNORM, kColorUsage,
                                        VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 4), 0);
    EXPECT_EQ(aa_apply(&dev_, &aa_, &images_[2], 1, &whole), 1);
  }
  // A target whose layout is not known.
  const uint32_t layout = images_[0].layout;
  // The layout was saved first because forgetting it makes the image unusable as a target, and the
  // cases below need it valid again.
  image_layout_forget(&images_[0]);
  EXPECT_EQ(aa_apply(&dev_, &aa_, &images_[0], 1, &whole), 1);
  image_layout_set(&images_[0], layout);
  // Sizes over the device's limits.
  const uint32_t limit = dev_.properties.limits.maxFramebufferWidth;
  // Lowering the limit in the device's stored properties makes the 32-pixel width one too many
  // without needing a smaller device. It is put back so that the later application succeeds.
  dev_.properties.limits.maxFramebufferWidth = kW - 1;
  EXPECT_EQ(aa_apply(&dev_, &aa_, &images_[0], 1, &whole), 3);
  dev_.properties.limits.maxFramebufferWidth = limit;
  // Off the thread, and with the command stream busy.
  int off = -1;
  // The join comes before the result is read, so there is no race on it; the starting value -1
  // would show a call that never stored its result.
  std::thread([&] { off = aa_apply(&dev_, &aa_, &images_[0], 1, &whole); }).join();
  EXPECT_EQ(off, 11);
  ASSERT_EQ(vk_command_begin(&dev_), 0);
  EXPECT_EQ(aa_apply(&dev_, &aa_, &images_[0], 1, &whole), 10);
  // Discarding the open recording frees the command stream, which the successful application below
  // needs.
  ASSERT_EQ(vk_command_discard(&dev_), 0);
  // None of the refusals above left an object in the slot, so the child count taken next is a
  // baseline without one.
  EXPECT_EQ(aa_, nullptr);
  const uint32_t children = dev_.child_count;
  // An idle object completes at once; a closed slot is refused.
  EXPECT_EQ(aa_apply(&dev_, &aa_, &images_[0], 1, &whole), 0);
  EXPECT_EQ(aa_complete(aa_, ZARN_VK_WAIT_MAX_NS), 0);
  EXPECT_EQ(aa_complete(aa_, ZARN_VK_WAIT_MAX_NS), 0);
  EXPECT_GT(dev_.child_count, children);
  EXPECT_EQ(aa_close(&aa_), 0);
  EXPECT_EQ(dev_.child_count, children);
  EXPECT_EQ(aa_close(&aa_), 1);
  EXPECT_EQ(aa_complete(nullptr, 0), 1);
}

class WrappedAaTest : public WrappedImagesTest {
 protected:
  void TearDown() override {
    if (aa_) {
      EXPECT_EQ(aa_close(&aa_), 0) << dev_.failure.message;
    }
    WrappedImagesTest::TearDown();
  }
  void fill(GpuImage* image, uint32_t usage = kColorUsage) {
    const std::vector<uint8_t> px = picture(STAIRS);
    if (!image->self) {
      ASSERT_EQ(open_color(&dev_, image, kW, kH, 1, usage), 0) << dev_.failure.message;
    }
    ASSERT_EQ(initial_color(&dev_, &scratch_, image, px.data(), px.size()), 0) << dev_.failure.message;
  }
  // Tests read a count beforehand and compare the difference, so calls made while setting up the
  // images do not matter.
  uint64_t count(VkWrapperCall call) { return wrapper_->count(call); }
  AaResources* aa_ = nullptr;
};

TEST_F(WrappedAaTest, TheWholeSampledTargetIsReadInPlaceOtherwiseThroughACopy) {
  const AaRect whole = {0, 0, kW, kH};
  const AaRect part = {2, 2, 16, 16};
  // The filtered result always costs one copy back into the target. A second copy, for the input,
  // is needed when the rectangle covers only part of the image or the image lacks the sampled
  // usage.
  struct Case {
    uint32_t usage;
    const AaRect* rect;
    uint64_t copies;
  } cases[] = {
      {kColorUsage, &whole, 1},                                          // the result only
      {kColorUsage, &part, 2},                                           // input and result
      {kColorUsage & ~(uint32_t)VK_IMAGE_USAGE_SAMPLED_BIT, &whole, 2},  // cannot be sampled
  };
  for (const Case& c : cases) {
    // Usage is fixed when an image is created, so each case opens its own. Zero initialisation
    // leaves self null, which is what makes fill open it.
    GpuImage image{};
    fill(&image, c.usage);
    const uint64_t before = count(VK_CALL_vkCmdCopyImage);
    ASSERT_EQ(aa_apply(&dev_, &aa_, &image, 1, c.rect), 0) << dev_.failure.message;
    ASSERT_EQ(aa_complete(aa_, ZARN_VK_WAIT_MAX_NS), 0);
    EXPECT_EQ(count(VK_CALL_vkCmdCopyImage) - before, c.copies);
    EXPECT_EQ(aa_->direct, c.copies == 1 ? 1u : 0u);
    EXPECT_EQ(aa_close(&aa_), 0);
    EXPECT_EQ(image_close(&dev_, &image), 0);
  }
}

TEST_F(WrappedAaTest, MovingTheRectangleReusesEverythingANewWidthRebuilds) {
  fill(&images_[0]);
  AaRect rect = {0, 0, 16, 16};
  ASSERT_EQ(aa_apply(&dev_, &aa_, &images_[0], 2, &rect), 0) << dev_.failure.message;
  ASSERT_EQ(aa_complete(aa_, ZARN_VK_WAIT_MAX_NS), 0);
  AaResources* first = aa_;
  const VkPipeline pipeline = aa_->pipelines[2];
  const uint64_t pipelines = count(VK_CALL_vkCreateGraphicsPipelines);
  const uint64_t images = count(VK_CALL_vkCreateImage);
  const uint64_t buffers = count(VK_CALL_vkCreateBuffer);
  const uint64_t uploads = count(VK_CALL_vkCmdCopyBufferToImage);
  // The size stays 16 x 16 and the moved rectangle still fits, ending at x = 25 and y = 21. Only
  // the position differs, so no pipeline, image, buffer or table upload may be added.
  rect.x = 9;
  rect.y = 5;
  ASSERT_EQ(aa_apply(&dev_, &aa_, &images_[0], 2, &rect), 0) << dev_.failure.message;
  ASSERT_EQ(aa_complete(aa_, ZARN_VK_WAIT_MAX_NS), 0);
  EXPECT_EQ(aa_, first);
  EXPECT_EQ(aa_->pipelines[2], pipeline);
  EXPECT_EQ(count(VK_CALL_vkCreateGraphicsPipelines), pipelines);
  EXPECT_EQ(count(VK_CALL_vkCreateImage), images);
  EXPECT_EQ(count(VK_CALL_vkCreateBuffer), buffers);
  EXPECT_EQ(count(VK_CALL_vkCmdCopyBufferToImage), uploads);  // the tables went up once
  rect.width = 12;
  ASSERT_EQ(aa_apply(&dev_, &aa_, &images_[0], 2, &rect), 0) << dev_.failure.message;
  ASSERT_EQ(aa_complete(aa_, ZARN_VK_WAIT_MAX_NS), 0);
  // Going from width 16 to 12 forces a rebuild: three more pipeline creations, and two more
  // uploads because the new object's tables start out empty.
  EXPECT_EQ(count(VK_CALL_vkCreateGraphicsPipelines), pipelines + 3);
  EXPECT_EQ(count(VK_CALL_vkCmdCopyBufferToImage), uploads + 2);
}

TEST_F(WrappedAaTest, TheTablesGoUpAgainAfterAFailedFirstApplication) {
  fill(&images_[0]);
  const AaRect rect = {0, 0, kW, kH};
  const uint64_t uploads = count(VK_CALL_vkCmdCopyBufferToImage);
  wrapper_->inject(VK_CALL_vkQueueSubmit, VK_ERROR_OUT_OF_DEVICE_MEMORY);
  {
    StderrCapture quiet;
    EXPECT_NE(aa_apply(&dev_, &aa_, &images_[0], 2, &rect), 0);
  }
  ASSERT_NE(aa_, nullptr);
  // The two table copies were recorded, so the counter moved, but the submission failed and they
  // never ran. The flag must therefore stay 0, or a later application would filter with tables
  // that hold nothing.
  EXPECT_EQ(aa_->lookup_uploaded, 0u);
  EXPECT_EQ(count(VK_CALL_vkCmdCopyBufferToImage), uploads + 2);
  // The failed object cannot be reused; closing it settles the device.
  {
    StderrCapture quiet;
    EXPECT_EQ(aa_close(&aa_), 0) << dev_.failure.message;
  }
  ASSERT_EQ(dev_.command_state, (uint32_t)ZARN_VK_COMMAND_IDLE);
  // The recorded failure is cleared so that the next application starts from a clean record.
  memset(&dev_.failure, 0, sizeof dev_.failure);
  // The tracked layout is set by hand because aa_apply refuses an image whose layout is not known.
  image_layout_set(&images_[0], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  ASSERT_EQ(aa_apply(&dev_, &aa_, &images_[0], 2, &rect), 0) << dev_.failure.message;
  ASSERT_EQ(aa_complete(aa_, ZARN_VK_WAIT_MAX_NS), 0);
  // Two uploads belong to the failed attempt and two to the new object, which has to send its
  // tables itself.
  EXPECT_EQ(count(VK_CALL_vkCmdCopyBufferToImage), uploads + 4);
  EXPECT_EQ(aa_->lookup_uploaded, 1u);
}

TEST_F(WrappedAaTest, ACompletionThatTimesOutCanBeCalledAgain) {
  fill(&images_[0]);
  const AaRect rect = {0, 0, kW, kH};
  ASSERT_EQ(aa_apply(&dev_, &aa_, &images_[0], 1, &rect), 0) << dev_.failure.message;
  // From submission until a successful completion the layout counts as unknown, so other code
  // cannot rely on it while the work may still be running.
  EXPECT_EQ(images_[0].layout_known, 0u);
  time_out_next_wait();
  EXPECT_EQ(aa_complete(aa_, ZARN_VK_WAIT_MAX_NS), 13);
  // A timeout changes nothing: the object stays busy and the layout unknown, which is what lets
  // the second call finish the job.
  EXPECT_EQ(aa_->idle, 0u);
  EXPECT_EQ(images_[0].layout_known, 0u);
  EXPECT_EQ(aa_complete(aa_, ZARN_VK_WAIT_MAX_NS), 0) << dev_.failure.message;
  EXPECT_EQ(aa_->idle, 1u);
  EXPECT_EQ(images_[0].layout, (uint32_t)VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  EXPECT_EQ(images_[0].layout_known, 1u);
  // The image really is in that layout: a clear that relies on it passes validation.
  ASSERT_EQ(vk_command_begin(&dev_), 0);
  const VkClearColorValue black = {};
  const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdClearColorImage(dev_.command_buffer, images_[0].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
  ASSERT_EQ(vk_command_submit(&dev_, 0, nullptr, nullptr, 0, nullptr), 0);
  ASSERT_EQ(vk_command_wait(&dev_, ZARN_VK_WAIT_MAX_NS), 0);
}

TEST_F(WrappedAaTest, ACompletionOfAnEarlierSubmissionIsRefused) {
  fill(&images_[0]);
  fill(&images_[1]);
  const AaRect rect = {0, 0, kW, kH};
  ASSERT_EQ(aa_apply(&dev_, &aa_, &images_[0], 1, &rect), 0) << dev_.failure.message;
  // Someone else waits for it and submits more work: the object's record is stale.
  ASSERT_EQ(vk_command_wait(&dev_, ZARN_VK_WAIT_MAX_NS), 0);
  const uint8_t grey[4] = {7, 7, 7, 255};
  // This clear makes a newer submission the device's latest one, so the filter object no longer
  // refers to the current work.
  ASSERT_EQ(images_clear(&dev_, &other_, &images_[1], nullptr, grey, 0, 0), 0);
  EXPECT_EQ(aa_complete(aa_, ZARN_VK_WAIT_MAX_NS), 1);
  // The refused completion must not publish a layout or mark the object idle.
  EXPECT_EQ(images_[0].layout_known, 0u);
  EXPECT_EQ(aa_->idle, 0u);
  // Closing still works: nothing of it is pending any more.
  EXPECT_EQ(aa_close(&aa_), 0);
  EXPECT_EQ(aa_, nullptr);
}

TEST_F(WrappedAaTest, AFailedBuildLeavesAPartialObjectThatCloseFrees) {
  fill(&images_[0]);
  const AaRect rect = {0, 0, kW, kH};
  const uint32_t children = dev_.child_count;
  wrapper_->inject(VK_CALL_vkCreateGraphicsPipelines, VK_ERROR_OUT_OF_HOST_MEMORY, 1);
  {
    StderrCapture quiet;
    EXPECT_NE(aa_apply(&dev_, &aa_, &images_[0], 2, &rect), 0);
  }
  ASSERT_NE(aa_, nullptr);
  // The object stays in the slot with this pipeline missing, so the caller still has to close it
  // to release the parts that were made.
  EXPECT_EQ(aa_->pipelines[1], (VkPipeline)VK_NULL_HANDLE);
  // The failure leaves no recording open, so the device can take other work straight away.
  EXPECT_EQ(dev_.command_state, (uint32_t)ZARN_VK_COMMAND_IDLE);
  EXPECT_EQ(aa_close(&aa_), 0);
  EXPECT_EQ(aa_, nullptr);
  EXPECT_EQ(dev_.child_count, children);
}

// Mode 2 needs images of 160 x 560; a device that cannot make them offers mode 1 only.
PFN_vkGetPhysicalDeviceImageFormatProperties g_real_format_properties;
// The query has Vulkan's own signature with no room for user data, so the real function is kept in
// a global. Only the maximum width is changed, to 128: below the 160 that mode 2 needs, yet well
// above the 32-pixel target.
VkResult small_format_properties(VkPhysicalDevice p, VkFormat f, VkImageType t, VkImageTiling tiling,
                                 VkImageUsageFlags u, VkImageCreateFlags c, VkImageFormatProperties* out) {
  VkResult r = g_real_format_properties(p, f, t, tiling, u, c, out);
  out->maxExtent.width = 128;
  return r;
}

TEST_F(AaTest, ADeviceWithoutLargeEnoughImagesLacksModeTwo) {
  fill(&images_[0], picture(EDGE));
  VulkanDispatch table = *vk_dispatch();
  // The real pointer has to be saved before the entry is replaced; otherwise the substitute would
  // call itself without end.
  g_real_format_properties = table.vkGetPhysicalDeviceImageFormatProperties;
  table.vkGetPhysicalDeviceImageFormatProperties = small_format_properties;
  const VulkanDispatch* before = vk_dispatch_install(&table);
  uint32_t modes = 0;
  EXPECT_EQ(vk_aa_modes(&dev_, &modes), 0);
  // Each mode is the bit with its own number, so 2 is 1 << 1 and means mode 1 alone; mode 2 would
  // add 1 << 2.
  EXPECT_EQ(modes, 2u);
  const AaRect rect = {0, 0, kW, kH};
  // An unsupported mode gets its own code, 2, unlike the 1 for a mode that does not exist, and it
  // leaves the slot empty.
  EXPECT_EQ(aa_apply(&dev_, &aa_, &images_[0], 2, &rect), 2);
  EXPECT_EQ(aa_, nullptr);
  EXPECT_EQ(aa_apply(&dev_, &aa_, &images_[0], 1, &rect), 0);
  EXPECT_EQ(aa_complete(aa_, ZARN_VK_WAIT_MAX_NS), 0);
  // The replacement table lives on this function's stack, so the previous one must be back before
  // returning; teardown still closes the filter object and the device.
  vk_dispatch_install(before);
}

}  // namespace
