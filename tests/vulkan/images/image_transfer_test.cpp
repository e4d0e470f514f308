/*
 * Checks the transfers between host memory and images: uploads, clears, copies and readbacks
 * through a TransferScratch. Each operation moves the images to a known layout, which the next one
 * depends on: uploads end readable by shaders, clears as transfer destination, readbacks as
 * transfer source. A wait that times out leaves the scratch holding the unfinished submission and
 * the layouts unknown; that same scratch then has to continue or settle it. Refused or failed
 * calls are checked to leave output buffers and layouts untouched or marked unknown. Depth is
 * compared on a 24-bit grid, where the rounding mode matters.
 */
#include <fenv.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/float/x87_env.h"
#include "tests/support/image_fixtures.h"
#include "tests/vulkan/images/image_test_util.h"

namespace {

const uint8_t kRed[4] = {255, 0, 0, 255};
const uint8_t kOdd[4] = {1, 128, 254, 77};
const uint32_t kSrc = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
const uint32_t kDst = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;

// Loads the SSE control register alone and leaves the x87 control word as it is, so a test can
// make the two disagree. The value replaces the whole register, so callers start from the current
// one.
void set_mxcsr(uint32_t value) { __asm__ volatile("ldmxcsr %0" : : "m"(value) : "memory"); }

// Reads the i-th 32-bit word, counting words and not bytes. The copy avoids an unaligned or
// wrongly typed access to the byte buffer.
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t i) {
  uint32_t w;
  memcpy(&w, &bytes[i * 4], 4);
  return w;
}

TEST_F(ImagesTest, MipLevelsUploadAndReadBackUnchanged) {
  GpuImage& image = images_[0];
  ASSERT_EQ(open_color(&dev_, &image, 16, 8, 4), 0);
  std::vector<std::vector<uint8_t>> pixels;
  std::vector<RgbaLevel> levels;
  // The sizes are 16x8, 8x4, 4x2 and 2x1.
  for (uint32_t k = 0; k < 4; k++) pixels.push_back(rgba_gradient(16 >> k, 8 >> k ? 8 >> k : 1, k));
  // The levels point into the pixel vectors without owning them, so pixels has to outlive the
  // upload.
  for (uint32_t k = 0; k < 4; k++) levels.push_back(level_of(pixels[k], 16 >> k, 8 >> k ? 8 >> k : 1));
  ASSERT_EQ(upload_rgba_all(&dev_, &scratch_, &image, 4, levels.data()), 0) << dev_.failure.message;
  EXPECT_EQ(image.layout, (uint32_t)VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(image.layout_known, 1u);
  // The levels are packed without gaps: (128 + 32 + 8 + 2) pixels * 4 = 680 bytes.
  EXPECT_EQ(scratch_.staging.size, (16 * 8 + 8 * 4 + 4 * 2 + 2 * 1) * 4u);
  for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(read_level_raw(&dev_, &image, k), pixels[k]) << "level " << k;
  // One level alone replaces only that level.
  std::vector<uint8_t> indexed = rgba_indexed(4, 2, 2);
  RgbaLevel one = level_of(indexed, 4, 2);
  ASSERT_EQ(upload_rgba_level(&dev_, &scratch_, &image, 2, &one), 0) << dev_.failure.message;
  EXPECT_EQ(read_level_raw(&dev_, &image, 2), indexed);
  // A neighbouring level still has its first contents, so the single upload did not touch it.
  EXPECT_EQ(read_level_raw(&dev_, &image, 1), pixels[1]);
  // A count other than the image's levels is refused without a record.
  dev_.failure = {};
  EXPECT_EQ(upload_rgba_all(&dev_, &scratch_, &image, 3, levels.data()), 1);
  EXPECT_EQ(dev_.failure.code, 0u);
  // Starting at level 2, three levels would end at 5, past the 4 available. This entry point does
  // write a failure record.
  EXPECT_EQ(upload_rgba(&dev_, &scratch_, &image, 2, 3, levels.data()), 1);
  EXPECT_STREQ(dev_.failure.message, "supplied first=2 count=3 available=4 nonnull=1");
}

TEST_F(ImagesTest, UploadSizeLimitAndExactLevels) {
  GpuImage& big = images_[0];
  ASSERT_EQ(open_color(&dev_, &big, 4096, 4096, 2), 0);
  std::vector<uint8_t> full((size_t)4096 * 4096 * 4, 0x5A);
  std::vector<uint8_t> half((size_t)2048 * 2048 * 4, 0x33);
  RgbaLevel levels[2] = {level_of(full, 4096, 4096), level_of(half, 2048, 2048)};
  EXPECT_EQ(upload_rgba_level(&dev_, &scratch_, &big, 0, &levels[0]), 0) << dev_.failure.message;
  // 4096 * 4096 * 4 is 67108864 bytes, so level 0 alone is still accepted.
  EXPECT_EQ(scratch_.staging.size, 67108864u);
  dev_.failure = {};
  // Adding level 1 would need another 2048 * 2048 * 4 bytes, and the message names that level as
  // the one that goes too far. Its start is compared and the rest left open.
  EXPECT_EQ(upload_rgba(&dev_, &scratch_, &big, 0, 2, levels), 3);
  EXPECT_EQ(std::string(dev_.failure.message).find("level=1 actual=2048x2048"), 0u) << dev_.failure.message;

  GpuImage& small = images_[1];
  ASSERT_EQ(open_color(&dev_, &small, 8, 4), 0);
  std::vector<uint8_t> pixels = rgba_gradient(8, 4, 0);
  struct Case {
    const char* what;
    RgbaLevel level;
  };
  // The members are pixels, width, height, byte count and stride; the right values are 8, 4, 128
  // and 32. The 4x8 case agrees with itself and has the right byte count, and is still refused
  // because the image is 8x4.
  const Case cases[] = {
      {"stride not width x 4 with the right byte count", {pixels.data(), 8, 4, 128, 40}},
      {"wrong width", {pixels.data(), 4, 8, 128, 16}},
      {"short byte count", {pixels.data(), 8, 4, 124, 32}},
      {"no pixels", {nullptr, 8, 4, 128, 32}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(upload_rgba_level(&dev_, &scratch_, &small, 0, &c.level), 3) << c.what;
    // The refusal comes before anything is recorded, so the image still counts as unwritten.
    EXPECT_EQ(small.layout, (uint32_t)VK_IMAGE_LAYOUT_UNDEFINED) << c.what;
  }
  // Uploads need a sampled transfer destination.
  GpuImage& target_only = images_[2];
  // Lacks the sampled bit, which an upload needs because it leaves the image in the layout for
  // shader reads.
  ASSERT_EQ(open_color(&dev_, &target_only, 8, 4, 1, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT), 0);
  RgbaLevel ok = level_of(pixels, 8, 4);
  dev_.failure = {};
  EXPECT_EQ(upload_rgba_level(&dev_, &scratch_, &target_only, 0, &ok), 1);
  EXPECT_STREQ(dev_.failure.message, "same-core known-layout RGBA sampled/transfer destination required");
}

TEST_F(ImagesTest, ClearsReadBackExactly) {
  GpuImage& color = images_[0];
  GpuImage& ds = images_[1];
  GpuImage& depth = images_[2];
  ASSERT_EQ(open_color(&dev_, &color, 8, 4), 0);
  ASSERT_EQ(open_depth(&dev_, &ds, 8, 4, true), 0);
  ASSERT_EQ(open_depth(&dev_, &depth, 8, 4, false), 0);
  std::vector<uint8_t> rgba(8 * 4 * 4), words(8 * 4 * 4);
  // The two midpoints lie halfway between grid steps, where a different rounding rule would show
  // up as an answer one too low.
  const double depths[] = {kGridDepths[0], kGridDepths[1], kGridDepths[2], kGridDepths[3], depth_grid_midpoint(99),
                           depth_grid_midpoint(1 << 23)};
  for (double d : depths) {
    SCOPED_TRACE(testing::Message() << "depth " << d);
    ASSERT_EQ(images_clear(&dev_, &scratch_, &color, &ds, kOdd, d, 0x5C), 0) << dev_.failure.message;
    EXPECT_EQ(color.layout, kDst);
    EXPECT_EQ(ds.layout, kDst);
    ASSERT_EQ(images_readback(&dev_, &scratch_, &color, &ds, rgba.data(), rgba.size(), words.data(), words.size()), 0)
        << dev_.failure.message;
    EXPECT_EQ(color.layout, kSrc);
    for (size_t i = 0; i < 32; i++) ASSERT_EQ(memcmp(&rgba[i * 4], kOdd, 4), 0) << i;
    // The expected grid value is worked out here on its own and then compared with depth_quantize.
    const uint32_t q = (uint32_t)floor(d * 16777215.0 + 0.5);
    EXPECT_EQ(depth_quantize(d), q);
    // Stencil takes the low 8 bits and depth the upper 24. A depth of 1 with this stencil would
    // give 0xFFFFFF5C.
    for (size_t i = 0; i < 32; i++) ASSERT_EQ(word_at(words, i), 0x5Cu | q << 8) << i;
  }
  EXPECT_EQ(depth_quantize(depth_grid_midpoint(99)), 100u);
  // A depth-only image reads back plain floats.
  ASSERT_EQ(images_clear(&dev_, &scratch_, &color, &depth, kRed, 0.3, 0), 0) << dev_.failure.message;
  std::vector<float> floats(32);
  ASSERT_EQ(images_readback(&dev_, &scratch_, &color, &depth, rgba.data(), rgba.size(), floats.data(), 128), 0);
  // Without stencil there is no 24-bit packing, so the value comes back as the float nearest to
  // 0.3.
  for (float f : floats) EXPECT_EQ(f, 0.3f);
  // Colour alone.
  ASSERT_EQ(images_readback(&dev_, &scratch_, &color, nullptr, rgba.data(), rgba.size(), nullptr, 0), 0);
  EXPECT_EQ(memcmp(rgba.data(), kRed, 4), 0);
  // The staging size follows the latest operation: colour alone is 8 * 4 * 4 = 128 bytes, although
  // earlier reads needed depth as well.
  EXPECT_EQ(scratch_.staging.size, 128u);
}

// The 24-bit grid rounds an exact half upward, at both ends and in the middle; the value
// just below a half rounds down.
TEST(DepthQuantize, ExactHalvesRoundUp) {
  const struct {
    double depth;
    bool tie;  // depth x 16777215 is exactly k + 0.5
    uint32_t q;
  } cases[] = {
      {0.0, false, 0},
      {1.0, false, 16777215},
      {0.5, true, 8388608},
      {depth_grid_midpoint(0), true, 1},
      {depth_grid_midpoint(2), true, 3},
      {depth_grid_midpoint(99), true, 100},
      {depth_grid_midpoint(1 << 23), true, 8388609},
      {depth_grid_midpoint(16777214), true, 16777215},
      {nextafter(depth_grid_midpoint(2), 0.0), false, 2},
  };
  for (const auto& c : cases) {
    const double scaled = c.depth * 16777215.0;
    // Checks the table itself: a case marked as a tie must land exactly on a half in double
    // arithmetic. For 0.5 the product is 8388607.5, which rounds up to 8388608.
    EXPECT_EQ(scaled - floor(scaled) == 0.5, c.tie) << c.depth;
    EXPECT_EQ(depth_quantize(c.depth), c.q) << c.depth;
  }
}

TEST_F(ImagesTest, ClearAndReadbackBadInput) {
  GpuImage& color = images_[0];
  GpuImage& ds = images_[1];
  ASSERT_EQ(open_color(&dev_, &color, 8, 4), 0);
  ASSERT_EQ(open_depth(&dev_, &ds, 8, 4, true), 0);
  const char* clear_message = "complete same-core images/finite depth0..1/stencil0..255 required";
  // NaN fails every ordered comparison, so it is tried next to values on both sides of the range.
  for (double d : {(double)NAN, 1.5, -0.25, (double)INFINITY}) {
    dev_.failure = {};
    EXPECT_EQ(images_clear(&dev_, &scratch_, &color, &ds, kRed, d, 0), 1) << d;
    EXPECT_STREQ(dev_.failure.message, clear_message);
  }
  EXPECT_EQ(images_clear(&dev_, &scratch_, &color, &ds, kRed, 1.0, 256), 1);
  EXPECT_EQ(images_clear(&dev_, &scratch_, &color, &ds, nullptr, 1.0, 0), 1);
  // The same colour image in the depth place is refused as well.
  EXPECT_EQ(images_clear(&dev_, &scratch_, &color, &color, kRed, 1.0, 0), 1);
  // None of the refused clears moved the layout.
  EXPECT_EQ(color.layout, (uint32_t)VK_IMAGE_LAYOUT_UNDEFINED);
  // Nothing has been written yet: a readback has nothing to read.
  std::vector<uint8_t> out(256);
  dev_.failure = {};
  // The layout is known but undefined, and that gives 12, the code for image state, where bad
  // arguments give 1.
  EXPECT_EQ(images_readback(&dev_, &scratch_, &color, nullptr, out.data(), 128, nullptr, 0), 12);
  EXPECT_STREQ(dev_.failure.message, "complete initialized known-layout source images required");

  ASSERT_EQ(images_clear(&dev_, &scratch_, &color, &ds, kRed, 1.0, 0), 0);
  const char* span_message = "exact disjoint color/depth output spans required";
  struct Case {
    const char* what;
    size_t color_at, color_size, depth_at, depth_size;
  };
  // Both spans must be exactly 8 * 4 * 4 = 128 bytes. In the first case colour covers 0 to 127 and
  // depth starts at 127, sharing one byte.
  const Case cases[] = {
      {"overlap by one byte", 0, 128, 127, 128},
      {"depth before colour, overlapping by one", 127, 128, 0, 128},
      {"colour too short", 0, 127, 128, 128},
      {"depth too long", 0, 128, 128, 129},
  };
  // The fill value would show any write made before the spans were checked.
  std::vector<uint8_t> big(1024, 0xAB);
  for (const Case& c : cases) {
    dev_.failure = {};
    EXPECT_EQ(images_readback(&dev_, &scratch_, &color, &ds, &big[c.color_at + 300], c.color_size,
                              &big[c.depth_at + 300], c.depth_size),
              1)
        << c.what;
    EXPECT_STREQ(dev_.failure.message, span_message) << c.what;
  }
  EXPECT_EQ(big, std::vector<uint8_t>(1024, 0xAB));
  // Spans that touch without sharing a byte are accepted.
  EXPECT_EQ(images_readback(&dev_, &scratch_, &color, &ds, &big[0], 128, &big[128], 128), 0);
  // A depth span without a depth image is refused, not ignored.
  EXPECT_EQ(images_readback(&dev_, &scratch_, &color, nullptr, &big[0], 128, &big[128], 128), 1);
}

TEST_F(ImagesTest, DepthConversionsNeedRoundToNearest) {
  GpuImage& color = images_[0];
  GpuImage& ds = images_[1];
  GpuImage& depth = images_[2];
  ASSERT_EQ(open_color(&dev_, &color, 4, 4), 0);
  ASSERT_EQ(open_depth(&dev_, &ds, 4, 4, true), 0);
  ASSERT_EQ(open_depth(&dev_, &depth, 4, 4, false), 0);
  ASSERT_EQ(images_clear(&dev_, &scratch_, &color, &ds, kRed, 0.5, 1), 0);
  std::vector<uint8_t> rgba(64), words(64);
  // On x86-64 this sets the mode for x87 and SSE together, so the message reports both: 2048 for
  // the first and 0x4000 for the second.
  ASSERT_EQ(fesetround(FE_UPWARD), 0);
  dev_.failure = {};
  const int clear_up = images_clear(&dev_, &scratch_, &color, &ds, kRed, 0.5, 1);
  // Results are kept and compared after the mode is restored, so the test library does not run
  // with upward rounding.
  const VulkanFailure up = dev_.failure;
  // This clear writes a plain float depth with no 24-bit conversion, and so succeeds in any
  // rounding mode.
  const int depth_only = images_clear(&dev_, &scratch_, &color, &depth, kRed, 0.5, 1);
  const int readback_up = images_readback(&dev_, &scratch_, &color, &ds, rgba.data(), 64, words.data(), 64);
  fesetround(FE_TONEAREST);
  EXPECT_EQ(clear_up, 2);
  EXPECT_STREQ(up.label, "images_clear");
  EXPECT_STREQ(up.message, "FE rounding actual=2048 required=0; MXCSR round bits actual=0x4000 required=0");
  EXPECT_EQ(depth_only, 0);
  EXPECT_EQ(readback_up, 2);
  // The SSE bits alone are enough to refuse.
  const uint32_t mxcsr = x87_read_mxcsr();
  // Sets round-down in SSE alone. The round bits are zero at this point, so the OR gives exactly
  // 0x2000, while fegetround still reports nearest.
  set_mxcsr(mxcsr | 0x2000);
  dev_.failure = {};
  const int readback_down = images_readback(&dev_, &scratch_, &color, &ds, rgba.data(), 64, words.data(), 64);
  const VulkanFailure down = dev_.failure;
  set_mxcsr(mxcsr);
  EXPECT_EQ(readback_down, 2);
  EXPECT_STREQ(down.message, "FE rounding actual=0 required=0; MXCSR round bits actual=0x2000 required=0");
  EXPECT_EQ(images_clear(&dev_, &scratch_, &color, &ds, kRed, 0.5, 1), 0);
}

TEST_F(ImagesTest, ColorCopyAndInitialColor) {
  GpuImage& a = images_[0];
  GpuImage& b = images_[1];
  ASSERT_EQ(open_color(&dev_, &a, 16, 16), 0);
  ASSERT_EQ(open_color(&dev_, &b, 16, 16), 0);
  const uint8_t white[4] = {255, 255, 255, 255};
  std::vector<uint8_t> board = rgba_checkerboard(16, 16, 4, kRed, white);
  ASSERT_EQ(initial_color(&dev_, &scratch_, &a, board.data(), board.size()), 0) << dev_.failure.message;
  // The first colour is written by a transfer and leaves the image as a transfer destination.
  EXPECT_EQ(a.layout, kDst);
  // Only a never-written image takes its first colour.
  dev_.failure = {};
  EXPECT_EQ(initial_color(&dev_, &scratch_, &a, board.data(), board.size()), 1);
  EXPECT_STREQ(dev_.failure.message, "fresh actual color and exact source required");
  // b has not been written, so the refusal is due to the size, one byte short.
  EXPECT_EQ(initial_color(&dev_, &scratch_, &b, board.data(), board.size() - 1), 1);
  ASSERT_EQ(images_copy_color(&dev_, &scratch_, &a, &b), 0) << dev_.failure.message;
  // The source is moved for reading; the destination ends in the same layout, ready for a
  // readback.
  EXPECT_EQ(a.layout, kSrc);
  EXPECT_EQ(b.layout, kSrc);
  std::vector<uint8_t> out(board.size());
  ASSERT_EQ(images_readback(&dev_, &scratch_, &b, nullptr, out.data(), out.size(), nullptr, 0), 0);
  EXPECT_EQ(out, board);
  // The refusals of a copy write no record.
  dev_.failure = {};
  // Copying an image onto itself returns 1, an unwritten source 12, and images of different size
  // 1.
  EXPECT_EQ(images_copy_color(&dev_, &scratch_, &a, &a), 1);
  GpuImage& fresh = images_[2];
  ASSERT_EQ(open_color(&dev_, &fresh, 16, 16), 0);
  EXPECT_EQ(images_copy_color(&dev_, &scratch_, &fresh, &a), 12);
  GpuImage& other_size = images_[3];
  ASSERT_EQ(open_color(&dev_, &other_size, 16, 8), 0);
  EXPECT_EQ(images_copy_color(&dev_, &scratch_, &a, &other_size), 1);
  EXPECT_EQ(dev_.failure.code, 0u);
}

TEST_F(ImagesTest, UndefinedTransportAndViewportProbe) {
  GpuImage& image = images_[0];
  ASSERT_EQ(open_color(&dev_, &image, 8, 8), 0);
  std::vector<uint8_t> out(256);
  // The image was not written, so its pixels may be anything; the test checks the code and the
  // layout but not the bytes.
  ASSERT_EQ(image_undefined_color_transport(&dev_, &scratch_, &image, out.data(), out.size()), 0)
      << dev_.failure.message;
  EXPECT_EQ(image.layout, kSrc);
  EXPECT_EQ(scratch_.exact.kind, (uint32_t)TRANSFER_EXACT_UNDEFINED_TRANSPORT);
  // The completed transport reads its staging buffer again.
  EXPECT_EQ(image_undefined_color_transport(&dev_, &scratch_, &image, out.data(), out.size()), 0);
  dev_.failure = {};
  EXPECT_EQ(image_undefined_color_transport(&dev_, &other_, &image, out.data(), out.size()), 2);
  EXPECT_STREQ(dev_.failure.message, "only initial knownUNDEFINED image admitted");
  // An 8x8 image needs 256 bytes, so 255 is refused with 1.
  EXPECT_EQ(image_undefined_color_transport(&dev_, &other_, &image, out.data(), 255), 1);

  VkViewport viewport = {0, 0, 64, 32, 0, 1};
  VkRect2D scissor = {{0, 0}, {64, 32}};
  ViewportProbe probe;
  ASSERT_EQ(viewport_record(&dev_, &viewport, &scissor, &probe), 0) << dev_.failure.message;
  // Each of the four stages sets its flag to 1, so the sum shows that all were reached.
  EXPECT_EQ(probe.written + probe.recorded + probe.submitted + probe.completed, 4u);
  EXPECT_EQ(probe.serial, dev_.submitted_count);
  EXPECT_EQ(probe.viewport[2], 64.0f);
  EXPECT_EQ(probe.scissor_extent[1], 32u);
  // Each viewport breaks one rule: an origin off zero, a fractional width, a depth range short of
  // 1, a width over 8192, and NaN.
  const VkViewport bad[] = {{1, 0, 64, 32, 0, 1}, {0, 0, 64.5f, 32, 0, 1}, {0, 0, 64, 32, 0, 0.5f},
                            {0, 0, 8193, 32, 0, 1}, {0, 0, NAN, 32, 0, 1}};
  for (const VkViewport& v : bad) {
    dev_.failure = {};
    EXPECT_EQ(viewport_record(&dev_, &v, &scissor, &probe), 2);
    EXPECT_STREQ(dev_.failure.message, "supported viewport/scissor depth0..1 required");
    // The probe was filled by the good call, so a zero here shows that a refusal clears the old
    // result.
    EXPECT_EQ(probe.written, 0u);
  }
  VkRect2D shifted = {{1, 0}, {64, 32}};
  EXPECT_EQ(viewport_record(&dev_, &viewport, &shifted, &probe), 2);
}

TEST_F(WrappedImagesTest, TimedOutReadbackContinues) {
  GpuImage& color = images_[0];
  GpuImage& ds = images_[1];
  ASSERT_EQ(open_color(&dev_, &color, 8, 4), 0);
  ASSERT_EQ(open_depth(&dev_, &ds, 8, 4, true), 0);
  ASSERT_EQ(images_clear(&dev_, &scratch_, &color, &ds, kOdd, 0.5, 9), 0);
  std::vector<uint8_t> rgba(128, 0xAB), words(128, 0xAB);
  time_out_next_wait();
  // The copy did finish, but the caller was told it timed out, so neither pixels nor layouts may
  // be taken over yet.
  EXPECT_EQ(images_readback(&dev_, &scratch_, &color, &ds, rgba.data(), 128, words.data(), 128), 13);
  EXPECT_EQ(color.layout_known, 0u);
  EXPECT_EQ(ds.layout_known, 0u);
  EXPECT_EQ(rgba, std::vector<uint8_t>(128, 0xAB));
  // While it is unfinished every other operation is refused.
  EXPECT_EQ(images_clear(&dev_, &other_, &color, &ds, kOdd, 0.5, 9), 10);
  EXPECT_EQ(images_readback_continue(&dev_, &scratch_, &color, &ds, rgba.data(), 128, words.data(), 127), 1);
  // Only the submission the scratch made is continued.
  scratch_.serial--;
  EXPECT_EQ(images_readback_continue(&dev_, &scratch_, &color, &ds, rgba.data(), 128, words.data(), 128), 1);
  scratch_.serial++;
  // Leaving out the depth image describes a different readback and is refused.
  EXPECT_EQ(images_readback_continue(&dev_, &scratch_, &color, nullptr, rgba.data(), 128, nullptr, 0), 1);
  ASSERT_EQ(images_readback_continue(&dev_, &scratch_, &color, &ds, rgba.data(), 128, words.data(), 128), 0)
      << dev_.failure.message;
  EXPECT_EQ(color.layout, kSrc);
  EXPECT_EQ(ds.layout_known, 1u);
  EXPECT_EQ(memcmp(rgba.data(), kOdd, 4), 0);
  // Depth 0.5 becomes 8388608, or 0x800000, and with stencil 9 the word is 0x80000009.
  EXPECT_EQ(word_at(words, 31), 9u | 8388608u << 8);
  EXPECT_EQ(scratch_.active, 0u);
}

TEST_F(WrappedImagesTest, LoadingClearResumesOnlyTheSameOperation) {
  GpuImage& color = images_[0];
  GpuImage& ds = images_[1];
  ASSERT_EQ(open_color(&dev_, &color, 8, 4), 0);
  ASSERT_EQ(open_depth(&dev_, &ds, 8, 4, true), 0);
  // The first two have the right mask with a wrong depth or stencil; the third has a mask without
  // the two low bits.
  for (auto bad : {std::make_tuple(0xF3u, 0.5, 0u), std::make_tuple(0xF3u, 1.0, 1u), std::make_tuple(0xF0u, 1.0, 0u)}) {
    dev_.failure = {};
    EXPECT_EQ(images_loading_clear(&dev_, &scratch_, &color, &ds, std::get<0>(bad), kRed, std::get<1>(bad),
                                   std::get<2>(bad)), 2);
    EXPECT_STREQ(dev_.failure.message, "exact3/F3 full color/depth1/stencil0 profile required");
  }
  time_out_next_wait();
  EXPECT_EQ(images_loading_clear(&dev_, &scratch_, &color, &ds, 0xF3, kRed, 1.0, 0), 13);
  EXPECT_EQ(color.layout_known, 0u);
  dev_.failure = {};
  // While the clear is unfinished, another colour counts as another operation. The mask 3 below is
  // refused too, though it is a valid mask by itself.
  EXPECT_EQ(images_loading_clear(&dev_, &scratch_, &color, &ds, 0xF3, kOdd, 1.0, 0), 1);
  EXPECT_STREQ(dev_.failure.label, "loading clear resume");
  EXPECT_STREQ(dev_.failure.message, "different exact operation");
  EXPECT_EQ(images_loading_clear(&dev_, &scratch_, &color, &ds, 3, kRed, 1.0, 0), 1);
  const uint64_t submitted = dev_.submitted_count;
  ASSERT_EQ(images_loading_clear(&dev_, &scratch_, &color, &ds, 0xF3, kRed, 1.0, 0), 0) << dev_.failure.message;
  // The resumed call waited for the earlier submission and sent no second one.
  EXPECT_EQ(dev_.submitted_count, submitted);
  EXPECT_EQ(color.layout, kDst);
  EXPECT_EQ(ds.layout, kDst);
  EXPECT_EQ(scratch_.exact.state, (uint32_t)TRANSFER_EXACT_COMPLETED);
  std::vector<uint8_t> rgba(128), words(128);
  ASSERT_EQ(images_readback(&dev_, &scratch_, &color, &ds, rgba.data(), 128, words.data(), 128), 0);
  EXPECT_EQ(memcmp(rgba.data(), kRed, 4), 0);
  // Depth 1 gives 0xFFFFFF and stencil 0 leaves the low byte empty.
  EXPECT_EQ(word_at(words, 0), 0xFFFFFFu << 8);
  // After completion a call clears again, also with other bytes.
  ASSERT_EQ(images_loading_clear(&dev_, &scratch_, &color, &ds, 0xF3, kOdd, 1.0, 0), 0);
  ASSERT_EQ(images_loading_clear(&dev_, &scratch_, &color, &ds, 0xF3, kOdd, 1.0, 0), 0);
  // One readback and two clears since the count was taken; the resumed clear added nothing.
  EXPECT_EQ(dev_.submitted_count, submitted + 3);
  ASSERT_EQ(images_readback(&dev_, &scratch_, &color, nullptr, rgba.data(), 128, nullptr, 0), 0);
  EXPECT_EQ(memcmp(rgba.data(), kOdd, 4), 0);
}

TEST_F(WrappedImagesTest, ForeignSubmissionsAreNotSettled) {
  GpuImage& color = images_[0];
  GpuImage& ds = images_[1];
  ASSERT_EQ(open_color(&dev_, &color, 8, 4), 0);
  ASSERT_EQ(open_depth(&dev_, &ds, 8, 4, true), 0);
  // Gives the other scratch a finished attempt of its own, whose number the message below must
  // show.
  ASSERT_EQ(images_clear(&dev_, &other_, &color, nullptr, kRed, 0, 0), 0);
  const uint64_t other_attempt = other_.attempt;
  time_out_next_wait();
  EXPECT_EQ(images_clear(&dev_, &scratch_, &color, &ds, kRed, 1.0, 0), 13);
  dev_.failure = {};
  EXPECT_EQ(images_clear(&dev_, &other_, &color, &ds, kRed, 1.0, 0), 10);
  EXPECT_STREQ(dev_.failure.message, "command_state actual=3 required=0; no implicit settle/replay");
  dev_.failure = {};
  // The other scratch has nothing active, yet even its close is refused while another scratch's
  // submission is in flight.
  EXPECT_EQ(transfer_close(&dev_, &other_), 10);
  char expected[160];
  snprintf(expected, sizeof expected,
           "scratch active=0 attempt=%llu required core attempted=%llu; foreign attempt cannot be settled",
           (unsigned long long)other_attempt, (unsigned long long)dev_.submission_id);
  EXPECT_STREQ(dev_.failure.message, expected);
  // The submitting scratch settles its own attempt; its images stay unknown until cleared.
  EXPECT_EQ(transfer_close(&dev_, &scratch_), 0);
  EXPECT_EQ(dev_.command_state, (uint32_t)ZARN_VK_COMMAND_IDLE);
  // Settling frees the command but does not bring the layout back, so a readback returns 12 until
  // a whole clear makes it known again.
  EXPECT_EQ(color.layout_known, 0u);
  EXPECT_EQ(transfer_close(&dev_, &other_), 0);
  std::vector<uint8_t> rgba(128);
  EXPECT_EQ(images_readback(&dev_, &scratch_, &color, nullptr, rgba.data(), 128, nullptr, 0), 12);
  // The scratch can be used again after its close.
  EXPECT_EQ(images_clear(&dev_, &scratch_, &color, &ds, kRed, 1.0, 0), 0);
}

TEST_F(WrappedImagesTest, OutOfRangeDepthPublishesNothing) {
  GpuImage& color = images_[0];
  GpuImage& ds = images_[1];
  ASSERT_EQ(open_color(&dev_, &color, 8, 4), 0);
  ASSERT_EQ(open_depth(&dev_, &ds, 8, 4, true), 0);
  ASSERT_EQ(images_clear(&dev_, &scratch_, &color, &ds, kRed, 0.25, 0), 0);
  // After the copy has landed, one depth in the staging buffer becomes 1.5.
  TransferScratch* scratch = &scratch_;
  // The hook runs after each wrapped call and acts on a fence wait once staging is mapped, which
  // is after the device has written and before the host reads.
  wrapper_->state().after_call = [scratch](int call) {
    if (call != VK_CALL_vkWaitForFences || !scratch->staging.mapped) return;
    const float planted = 1.5f;
    // Colour fills the first 128 bytes and the depth floats follow, so this overwrites the sixth
    // depth.
    memcpy((uint8_t*)scratch->staging.mapped + 128 + 5 * 4, &planted, 4);
  };
  std::vector<uint8_t> rgba(128, 0xAB), words(128, 0xAB);
  EXPECT_EQ(images_readback(&dev_, &scratch_, &color, &ds, rgba.data(), 128, words.data(), 128), 16);
  wrapper_->state().after_call = nullptr;
  EXPECT_STREQ(dev_.failure.message, "actual copied depth nonfinite/outside0..1");
  // Even the colour output is untouched: all depths are checked before either buffer is written.
  EXPECT_EQ(rgba, std::vector<uint8_t>(128, 0xAB));
  EXPECT_EQ(words, std::vector<uint8_t>(128, 0xAB));
  // The copy ran, but since the call failed the layout is not published.
  EXPECT_EQ(color.layout_known, 0u);
}

}  // namespace
