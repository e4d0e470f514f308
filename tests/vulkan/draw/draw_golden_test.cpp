// Pixels of small draws through a runtime pass and a batch against images computed on the
// CPU: a pass-through quad, textured by a flat texture, whose window edges sit a quarter
// pixel off the pixel centres, so no sample lies on a coverage tie.
#include <math.h>
#include <string.h>

#include <vector>

#include "tests/support/stderr_capture.h"
#include "tests/vulkan/draw/draw_fixture.h"
#include "vulkan/draw/runtime_pass.h"
#include "vulkan/images/image_transfer.h"

namespace {

constexpr uint32_t W = 64, H = 48;
constexpr uint32_t kStencil = 0x5a, kSecondStencil = 0xa7;
// Window rectangle [x0, x1) x [y0, y1) in pixels.
constexpr float X0 = 8.25f, X1 = 24.25f, Y0 = 4.25f, Y1 = 20.25f;
// Window depth (z + w) / 2 of the clip z below.
constexpr float kClipZ = -0.5f;
const float kColor[4] = {51.0f / 255.0f, 102.0f / 255.0f, 204.0f / 255.0f, 1.0f};
const uint8_t kClearColor[4] = {0, 0, 0, 0};
const uint8_t kTexel[4] = {255, 128, 255, 255};

struct Golden {
  std::vector<uint8_t> rgba;
  std::vector<uint32_t> depth;
};

// The CPU reference: sample centres inside the rectangle take texel times primary colour
// (unorm rounding) and the fragment's 24-bit depth with the reference stencil; the rest
// keep the clear values.
Golden reference(uint32_t stencil = kStencil) {
  Golden g;
  g.rgba.assign(W * H * 4, 0);
  g.depth.assign(W * H, 0xFFFFFFu << 8);
  const double d = (kClipZ + 1.0f) * 0.5f;
  const uint32_t written = (uint32_t)nearbyint(d * 16777215.0);
  for (uint32_t y = 0; y < H; y++) {
    for (uint32_t x = 0; x < W; x++) {
      const float cx = x + 0.5f, cy = y + 0.5f;
      if (cx < X0 || cx >= X1 || cy < Y0 || cy >= Y1) continue;
      for (int c = 0; c < 4; c++) {
        const float v = fminf(fmaxf(kTexel[c] / 255.0f * kColor[c], 0.0f), 1.0f);
        g.rgba[(y * W + x) * 4 + c] = (uint8_t)lrintf(v * 255.0f);
      }
      g.depth[y * W + x] = stencil | written << 8;
    }
  }
  return g;
}

uint32_t covered_count(const Golden& g) {
  uint32_t n = 0;
  for (uint32_t w : g.depth) n += w != 0xFFFFFFu << 8;
  return n;
}

class GoldenTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    if (HasFatalFailure()) return;
    const uint32_t usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                           VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ASSERT_EQ(image_open(&dev_, &target_, W, H, 1, VK_FORMAT_R8G8B8A8_UNORM, usage, VK_IMAGE_ASPECT_COLOR_BIT,
                         IMAGE_ENCODING_COLOR, 1),
              0);
    ASSERT_EQ(image_open(&dev_, &zs_, W, H, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
                         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                             VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                         VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, IMAGE_ENCODING_DEPTH_STENCIL, 1),
              0);
    clear();
    std::vector<uint8_t> texels(16 * 8 * 4);
    for (size_t i = 0; i < texels.size(); i++) texels[i] = kTexel[i % 4];
    const RgbaLevel level = {texels.data(), 16, 8, texels.size(), 16 * 4};
    ASSERT_EQ(upload_rgba_level(&dev_, &scratch_, &texture_, 0, &level), 0) << dev_.failure.message;
    // Clip x, y of the rectangle's corners; clip y is flipped by the pass-through module.
    const float cx0 = 2.0f * X0 / W - 1.0f, cx1 = 2.0f * X1 / W - 1.0f;
    const float cy0 = 1.0f - 2.0f * Y0 / H, cy1 = 1.0f - 2.0f * Y1 / H;
    const float corners[4][2] = {{cx0, cy0}, {cx1, cy0}, {cx0, cy1}, {cx1, cy1}};
    quad_.assign(4 * 12, 0.0f);
    for (int v = 0; v < 4; v++) {
      float* f = &quad_[v * 12];
      f[0] = corners[v][0];
      f[1] = corners[v][1];
      f[2] = kClipZ;
      f[3] = 1.0f;
      memcpy(f + 4, kColor, sizeof kColor);
      f[8] = f[9] = 0.5f;
      f[11] = 1.0f;
    }
  }
  void TearDown() override {
    {
      StderrCapture quiet;
      EXPECT_EQ(draw_batch_close(&dev_, &batch_), 0);
      EXPECT_EQ(release_all(), 0);
      EXPECT_EQ(transfer_close(&dev_, &scratch_), 0);
      EXPECT_EQ(image_close(&dev_, &zs_), 0);
      EXPECT_EQ(image_close(&dev_, &target_), 0);
    }
    DrawTest::TearDown();
  }
  void clear() {
    ASSERT_EQ(images_clear(&dev_, &scratch_, &target_, &zs_, kClearColor, 1.0, 0), 0) << dev_.failure.message;
  }
  DrawPacket quad_packet() {
    DrawPacket p = packet(0, 0);
    p.vertices = reinterpret_cast<const uint8_t*>(quad_.data());
    p.depth_test = 1;
    p.depth_write = 1;
    p.depth_compare = VK_COMPARE_OP_ALWAYS;
    p.stencil_test = 1;
    p.stencil_compare = VK_COMPARE_OP_ALWAYS;
    p.stencil_pass = VK_STENCIL_OP_REPLACE;
    p.stencil_fail = VK_STENCIL_OP_KEEP;
    p.stencil_depth_fail = VK_STENCIL_OP_KEEP;
    p.stencil_compare_mask = 255;
    p.stencil_write_mask = 255;
    p.stencil_reference = kStencil;
    return p;
  }
  DrawAttachments attachments() {
    DrawAttachments a = {};
    a.color = &target_;
    a.depth = &zs_;
    a.stages[0] = &texture_;
    return a;
  }
  Golden read_images() {
    Golden g;
    g.rgba.assign(W * H * 4, 0xEE);
    g.depth.assign(W * H, 0xEEEEEEEEu);
    EXPECT_EQ(images_readback(&dev_, &scratch_, &target_, &zs_, g.rgba.data(), g.rgba.size(), g.depth.data(),
                              g.depth.size() * 4),
              0)
        << dev_.failure.message;
    return g;
  }
  static void expect_same(const Golden& got, const Golden& want) {
    uint32_t colour_diffs = 0, depth_diffs = 0;
    for (size_t i = 0; i < want.rgba.size(); i++) colour_diffs += got.rgba[i] != want.rgba[i];
    for (size_t i = 0; i < want.depth.size(); i++) depth_diffs += got.depth[i] != want.depth[i];
    EXPECT_EQ(colour_diffs, 0u);
    EXPECT_EQ(depth_diffs, 0u);
  }

  GpuImage target_{};
  GpuImage zs_{};
  TransferScratch scratch_{};
  std::vector<float> quad_;
  DrawBatch* batch_ = nullptr;
};

TEST_F(GoldenTest, RuntimePassReadbackMatchesReferenceAndCountsCoveredSamples) {
  const Golden want = reference();
  ASSERT_EQ(covered_count(want), 256u) << "a 16 x 16 quad";
  DrawPacket p = quad_packet();
  p.readback = 1;
  p.visibility = 1;
  const DrawAttachments a = attachments();
  ASSERT_EQ(runtime_pass_execute(&dev_, &rd_, &slots_[0], &a, &p), 0) << dev_.failure.message;
  Golden got;
  got.rgba.assign(W * H * 4, 0xEE);
  got.depth.assign(W * H, 0xEEEEEEEEu);
  ASSERT_EQ(runtime_pass_readback_copy(&dev_, slots_[0], got.rgba.data(), got.depth.data(), got.rgba.size()), 0)
      << dev_.failure.message;
  expect_same(got, want);
  uint64_t value = 0;
  uint32_t flag = 0;
  ASSERT_EQ(draw_visibility_result(&dev_, slots_[0], &value, &flag), 0);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(value, 256u);
}

TEST_F(GoldenTest, BatchAndRearmedBatchDrawTheReferencePixels) {
  // The second draw of the same quad differs only in its stencil reference, which it
  // leaves behind; one query read serves both results.
  const Golden want = reference(kSecondStencil);
  const DrawAttachments a = attachments();
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch_, &a), 0);
  DrawPacket p = quad_packet();
  p.deferred = 1;
  p.visibility = 1;
  ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0) << dev_.failure.message;
  p.stencil_reference = kSecondStencil;
  ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0) << dev_.failure.message;
  ASSERT_EQ(draw_batch_submit(&dev_, batch_), 0) << dev_.failure.message;
  ASSERT_EQ(draw_batch_complete(&dev_, batch_), 0);
  const uint64_t reads = calls(VK_CALL_vkGetQueryPoolResults);
  for (uint32_t i = 0; i < 2; i++) {
    uint64_t value = 0;
    uint32_t flag = 0;
    ASSERT_EQ(draw_batch_visibility_result(&dev_, batch_, i, &value, &flag), 0) << i;
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(value, 256u) << i;
  }
  EXPECT_LE(calls(VK_CALL_vkGetQueryPoolResults) - reads, 1u);
  expect_same(read_images(), want);

  clear();
  ASSERT_EQ(draw_batch_rearm(&dev_, batch_), 0);
  ASSERT_EQ(draw_batch_submit(&dev_, batch_), 0) << dev_.failure.message;
  ASSERT_EQ(draw_batch_complete(&dev_, batch_), 0);
  expect_same(read_images(), want);
}

}  // namespace
