/*
 * Checks the life of a GpuImage record: opening, refusing bad requests, closing, and recording
 * layout changes. A record must be all zero to be opened, is bound to its own address while open,
 * and returns to zero on close, with the device's child count and reserved bytes following along.
 * Calls return a code and may write a label and message into the device's failure record, so tests
 * empty that record before a call whose text they compare. The last test alters the limits the
 * driver reports to reach the checks behind the fixed bounds.
 */
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "tests/vulkan/images/image_test_util.h"

namespace {

const uint32_t kColor = VK_FORMAT_R8G8B8A8_UNORM;
const uint32_t kAspectColor = VK_IMAGE_ASPECT_COLOR_BIT;
const uint32_t kAspectDs = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;

TEST_F(ImagesTest, TheThreeKindsOpenAndClose) {
  GpuImage& color = images_[0];
  GpuImage& depth = images_[1];
  GpuImage& ds = images_[2];
  // Three levels is the full chain for 4x4: 4, 2, 1.
  ASSERT_EQ(open_color(&dev_, &color, 4, 4, 3), 0) << dev_.failure.message;
  ASSERT_EQ(open_depth(&dev_, &depth, 16, 8, false), 0) << dev_.failure.message;
  ASSERT_EQ(open_depth(&dev_, &ds, 16, 8, true), 0) << dev_.failure.message;
  EXPECT_EQ(dev_.child_count, 3u);
  EXPECT_TRUE(image_is_complete(&dev_, &color));
  // With no companion an image resolves to itself.
  EXPECT_EQ(image_resolved(&color), &color);
  EXPECT_EQ(color.layout, (uint32_t)VK_IMAGE_LAYOUT_UNDEFINED);
  EXPECT_EQ(color.layout_known, 1u);
  EXPECT_EQ(depth.serial, color.serial + 1);
  EXPECT_EQ(ds.aspect, kAspectDs);
  EXPECT_GT(dev_.reserved_bytes, 0u);
  // The array has six records and three were opened; closing an empty one also returns 0, so the
  // loop needs no test for it.
  for (GpuImage& image : images_) EXPECT_EQ(image_close(&dev_, &image), 0);
  EXPECT_EQ(dev_.child_count, 0u);
  EXPECT_EQ(dev_.reserved_bytes, 0u);
  const GpuImage zero{};
  EXPECT_EQ(memcmp(&color, &zero, sizeof zero), 0);
  EXPECT_EQ(image_close(&dev_, nullptr), 1);
}

TEST_F(ImagesTest, OpenRefusals) {
  struct Case {
    uint32_t w, h, levels, format, usage, aspect, encoding, samples;
    int code;
    const char* message;
  };
  // The level limit comes from the larger axis, one plus the number of halvings down to 1: 4 gives
  // 3, 4096 gives 13, 8193 gives 14, and 4x0 still gives 3. Geometry errors return 3; format,
  // usage and sample errors return 2. The usage subset 0x37 is both transfer bits, sampled, and
  // the colour and depth attachment bits; 0x34 is that set without the transfer bits, which allow
  // no view. A null message means the text is not compared.
  const Case cases[] = {
      {4, 4, 4, kColor, kColorUsage, kAspectColor, 0, 1, 3,
       "geometry actual=4x4 levels=4; axes required1..8192 levels required1..3"},
      {4096, 4096, 15, kColor, kColorUsage, kAspectColor, 0, 1, 3,
       "geometry actual=4096x4096 levels=15; axes required1..8192 levels required1..13"},
      {8193, 4, 1, kColor, kColorUsage, kAspectColor, 0, 1, 3,
       "geometry actual=8193x4 levels=1; axes required1..8192 levels required1..14"},
      {4, 0, 1, kColor, kColorUsage, kAspectColor, 0, 1, 3,
       "geometry actual=4x0 levels=1; axes required1..8192 levels required1..3"},
      {4, 4, 1, kColor, kColorUsage, kAspectColor, 0, 3, 2, "unsupported sample count or multisample mip levels"},
      {4, 4, 2, kColor, kColorUsage, kAspectColor, 0, 2, 2, "unsupported sample count or multisample mip levels"},
      {4, 4, 1, kColor, 0x8, kAspectColor, 0, 1, 2, "usage actual=0x8 required nonzero subset=0x37"},
      {4, 4, 1, kColor, 0x1, kAspectColor, 0, 1, 2,
       "usage actual=0x1 required at least one view-compatible bit from=0x34"},
      {4, 4, 1, VK_FORMAT_D32_SFLOAT, kDepthUsage | VK_IMAGE_USAGE_SAMPLED_BIT, VK_IMAGE_ASPECT_DEPTH_BIT, 1, 1, 2,
       "format/aspect/encoding actual=126/0x2/1; required 37/COLOR/0 or126/DEPTH/1 or130/DEPTH_STENCIL/2; "
       "native129 denied"},
      {4, 4, 1, VK_FORMAT_D24_UNORM_S8_UINT, kDepthUsage, kAspectDs, 2, 1, 2,
       "format/aspect/encoding actual=129/0x6/2; required 37/COLOR/0 or126/DEPTH/1 or130/DEPTH_STENCIL/2; "
       "native129 denied"},
      {4, 4, 1, kColor, kColorUsage | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, kAspectColor, 0, 1, 2, nullptr},
      {4, 4, 1, kColor, kColorUsage, kAspectColor, 1, 1, 2, nullptr},
  };
  for (const Case& c : cases) {
    GpuImage image{};
    // Emptied so that the label and message read below were written by this case.
    dev_.failure = {};
    EXPECT_EQ(image_open(&dev_, &image, c.w, c.h, c.levels, c.format, c.usage, c.aspect, c.encoding, c.samples),
              c.code)
        << c.w << "x" << c.h << " levels " << c.levels << " format " << c.format;
    EXPECT_STREQ(dev_.failure.label, "image_open");
    if (c.message) {
      EXPECT_STREQ(dev_.failure.message, c.message);
    }
    // A refused open leaves the record empty, so the same record can be tried again.
    const GpuImage zero{};
    EXPECT_EQ(memcmp(&image, &zero, sizeof zero), 0);
  }
  EXPECT_EQ(dev_.child_count, 0u);
  // Only an empty record opens.
  ASSERT_EQ(open_color(&dev_, &images_[0], 4, 4, 3), 0);
  dev_.failure = {};
  // Opening over a live image would lose its handles, so the open is refused with 1.
  EXPECT_EQ(open_color(&dev_, &images_[0], 4, 4), 1);
  EXPECT_STREQ(dev_.failure.message, "semantically empty original image required");
}

TEST_F(ImagesTest, ClosingACopiedRecordIsRefused) {
  ASSERT_EQ(open_color(&dev_, &images_[0], 8, 8), 0);
  // The copy has the same handles as the original. Closing it would free them under the original,
  // so a record is accepted only at the address where it was opened.
  GpuImage copy = images_[0];
  EXPECT_EQ(image_close(&dev_, &copy), 1);
  EXPECT_STREQ(dev_.failure.message, "copied or wrong-core image");
  EXPECT_EQ(images_[0].live, 1u);
  EXPECT_TRUE(image_is_complete(&dev_, &images_[0]));
  EXPECT_FALSE(image_is_complete(&dev_, &copy));
  EXPECT_EQ(dev_.child_count, 1u);
  // A failure already recorded survives a close.
  EXPECT_EQ(image_close(&dev_, &images_[0]), 0);
  EXPECT_STREQ(dev_.failure.message, "copied or wrong-core image");
}

TEST_F(ImagesTest, ARecordOfZeroMembersIsEmptyWhateverItsPaddingHolds) {
  // `GpuImage image{}` zeroes the members only; the padding after `samples` may keep old bytes.
  GpuImage& image = images_[0];
  // First byte after the last 32-bit member; the gap runs from here to the pointer that follows.
  // The assertion below makes sure there is a gap to fill.
  const size_t pad = offsetof(GpuImage, samples) + sizeof image.samples;
  ASSERT_LT(pad, offsetof(GpuImage, device));
  memset((unsigned char*)&image + pad, 0xbe, offsetof(GpuImage, device) - pad);
  // An image counts as empty by its members, so the 0xbe bytes in the gap do not make close or
  // open refuse it.
  EXPECT_EQ(image_close(&dev_, &image), 0);
  EXPECT_EQ(dev_.child_count, 0u);
  ASSERT_EQ(open_color(&dev_, &image, 4, 4), 0) << dev_.failure.message;
  EXPECT_EQ(dev_.child_count, 1u);
  EXPECT_EQ(image_close(&dev_, &image), 0);
  EXPECT_EQ(dev_.child_count, 0u);
  // Any byte of any member makes the record non-empty.
  for (size_t at = 0; at < sizeof image; at++) {
    // The padding was shown above to be ignored; every other byte has to count.
    if (at >= pad && at < offsetof(GpuImage, device)) continue;
    GpuImage other{};
    ((unsigned char*)&other)[at] = 1;
    dev_.failure = {};
    EXPECT_EQ(open_color(&dev_, &other, 4, 4), 1) << "byte " << at;
    EXPECT_STREQ(dev_.failure.message, "semantically empty original image required") << "byte " << at;
  }
  EXPECT_EQ(dev_.child_count, 0u);
}

TEST_F(ImagesTest, MultisampleImageOwnsItsCompanion) {
  uint32_t mask = 0;
  ASSERT_EQ(vk_msaa_sample_mask(&dev_, &mask), 0);
  // Bit n of the mask stands for n samples, so four samples is 0x10 here and not Vulkan's flag
  // value 0x4. Four is preferred, then two.
  const uint32_t samples = (mask & (1u << 4)) ? 4 : (mask & (1u << 2)) ? 2 : 0;
  if (!samples) GTEST_SKIP() << "no multisample targets";
  GpuImage& ms = images_[0];
  ASSERT_EQ(image_open_with_companion(&dev_, &ms, 32, 16, 1, kColor, kColorUsage, kAspectColor, 0, samples), 0)
      << dev_.failure.message;
  ASSERT_NE(ms.companion, nullptr);
  EXPECT_EQ(ms.companion->owner, &ms);
  EXPECT_EQ(ms.companion->samples, 1u);
  EXPECT_EQ(image_resolved(&ms), ms.companion);
  EXPECT_TRUE(image_is_complete(&dev_, &ms));
  // The companion is an image of its own and counts as a second child. Closing the multisample
  // image closes both.
  EXPECT_EQ(dev_.child_count, 2u);
  // Breaking the link back to the owner is enough to make the pair incomplete. It is restored
  // before the close, which needs a complete pair.
  ms.companion->owner = nullptr;
  EXPECT_FALSE(image_is_complete(&dev_, &ms));
  ms.companion->owner = &ms;
  EXPECT_EQ(image_close(&dev_, &ms), 0);
  EXPECT_EQ(dev_.child_count, 0u);
}

TEST_F(ImagesTest, BarriersNeedARecordingCommandAndACompleteImage) {
  GpuImage& image = images_[0];
  ASSERT_EQ(open_color(&dev_, &image, 8, 8), 0);
  const uint32_t dst = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  EXPECT_EQ(image_barrier(&dev_, &image, 0, dst, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                          0, VK_ACCESS_TRANSFER_WRITE_BIT), 1);
  EXPECT_STREQ(dev_.failure.message, "recording command and nonzero stage masks required");
  ASSERT_EQ(vk_command_begin(&dev_), 0);
  // The source stage mask is zero here, which is refused even with a command recording.
  EXPECT_EQ(image_barrier(&dev_, &image, 0, dst, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0), 1);
  GpuImage copy = image;
  dev_.failure = {};
  EXPECT_EQ(image_barrier(&dev_, &copy, 0, dst, 1, 1, 0, 0), 1);
  EXPECT_STREQ(dev_.failure.message, "original complete same-core image required");
  image.layout_known = 0;
  dev_.failure = {};
  // With an unknown layout the old contents cannot be carried over, so the transition returns 12
  // unless the last argument gives them up, as the call after it does.
  EXPECT_EQ(image_transition(&dev_, &image, dst, VK_ACCESS_TRANSFER_WRITE_BIT, 0), 12);
  EXPECT_STREQ(dev_.failure.message, "uncertain layout; explicit fresh wholeclear required");
  EXPECT_EQ(image_transition(&dev_, &image, dst, VK_ACCESS_TRANSFER_WRITE_BIT, 1), 0);
  // Recording never publishes a layout.
  EXPECT_EQ(image.layout_known, 0u);
  EXPECT_EQ(vk_command_discard(&dev_), 0);
  // The discarded command was not submitted, so the image is still in its first layout and the
  // record can say so again.
  image_layout_set(&image, VK_IMAGE_LAYOUT_UNDEFINED);
}

TEST_F(ImagesTest, ChecksRunInTheirOrder) {
  // The operation checks first: another thread is refused without touching the record.
  int code = -1;
  std::thread other([&] { code = open_color(&dev_, &images_[0], 8, 8); });
  other.join();
  EXPECT_EQ(code, 11);
  // The refusal on a foreign thread leaves the failure record alone, as that belongs to the
  // device's own thread.
  EXPECT_EQ(dev_.failure.code, 0u);
  // An operation on a closing device is refused; the close operations still run.
  ASSERT_EQ(open_color(&dev_, &images_[1], 8, 8), 0);
  dev_.closing = 1;
  EXPECT_EQ(open_color(&dev_, &images_[0], 8, 8), 12);
  EXPECT_STREQ(dev_.failure.message, "closing or terminal device");
  EXPECT_EQ(image_close(&dev_, &images_[1]), 0);
  // Reset so that TearDown closes the device in the ordinary way.
  dev_.closing = 0;
  // A command in flight refuses every operation that needs an idle stream.
  ASSERT_EQ(vk_command_begin(&dev_), 0);
  dev_.failure = {};
  EXPECT_EQ(open_color(&dev_, &images_[0], 8, 8), 10);
  // State 1 is a command being recorded. Open does not finish or drop it; the caller has to.
  EXPECT_STREQ(dev_.failure.message, "command_state actual=1 required=0; no implicit settle/replay");
  EXPECT_EQ(vk_command_discard(&dev_), 0);
}

}  // namespace

namespace {

// The driver's format limits refuse what the fixed bounds let through; the message names
// the geometry, the limits and the sample counts, and asks for the single sample.
TEST_F(WrappedImagesTest, FormatLimitsRefuseWithTheDriversNumbers) {
  struct Case {
    uint32_t max_w, max_h, max_levels, counts, w, h, levels, samples;
    const char* message;  // null: opens
  } cases[] = {
      {64, 64, 7, 0x1, 64, 64, 7, 1, nullptr},  // every limit exactly met
      {63, 64, 7, 0x1, 64, 64, 1, 1, "actual geometry=64x64/1 max=63x64/7 samples=0x1 required sample1"},
      {64, 63, 7, 0x1, 64, 64, 1, 1, "actual geometry=64x64/1 max=64x63/7 samples=0x1 required sample1"},
      {64, 64, 6, 0x1, 64, 64, 7, 1, "actual geometry=64x64/7 max=64x64/6 samples=0x1 required sample1"},
      {64, 64, 7, 0x2, 64, 64, 1, 1, "actual geometry=64x64/1 max=64x64/7 samples=0x2 required sample1"},
      {64, 64, 7, 0x1, 64, 64, 1, 4, "actual geometry=64x64/1 max=64x64/7 samples=0x1 required sample1"},
  };
  for (const Case& c : cases) {
    // Replaces the limits the driver reports for the format. The lambda refers to the current
    // case, so it must be removed before the table goes out of scope.
    wrapper_->state().edit_image_format = [&](VkImageFormatProperties* p) {
      p->maxExtent.width = c.max_w;
      p->maxExtent.height = c.max_h;
      p->maxMipLevels = c.max_levels;
      p->sampleCounts = c.counts;
    };
    GpuImage& image = images_[0];
    dev_.failure = {};
    const int rc = image_open(&dev_, &image, c.w, c.h, c.levels, kColor, kColorUsage, kAspectColor, 0, c.samples);
    if (!c.message) {
      EXPECT_EQ(rc, 0) << dev_.failure.message;
      EXPECT_EQ(image_close(&dev_, &image), 0);
      continue;
    }
    // The requests pass the fixed bounds, so code 3 comes from the reported limits. In the first
    // refusal the width of 64 exceeds a reported 63; in the fourth, 0x2 lacks the bit for a single
    // sample.
    EXPECT_EQ(rc, 3) << c.message;
    EXPECT_STREQ(dev_.failure.label, "image_open");
    EXPECT_STREQ(dev_.failure.message, c.message);
    EXPECT_EQ(image.live, 0u);
  }
  wrapper_->state().edit_image_format = nullptr;
  EXPECT_EQ(dev_.child_count, 0u);
}

}  // namespace
