/*
 * Runs the loading pass on a real device through its open, draw, resume and close calls, and
 * compares the colour and depth it leaves with values computed here from the source texels. The
 * fixture opens the device under a call wrapper and prepares a material of two square entries; a
 * test then opens a cleared target pair, opens a pass on the material and draws one quad. The
 * pass, the images and the transfer scratch are fixture members, so the tear-down can close them
 * whatever point a test reached. Refusals are told apart by return code, failure label and
 * message, and timeouts are injected through the wrapper.
 */
#include <fenv.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "tests/support/image_fixtures.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/vk_fixture.h"
#include "tests/support/vk_wrapper.h"
#include "tests/vulkan/core/request_binding_double.h"
#include "vulkan/core/loading_pass.h"
#include "vulkan/images/frame_capture.h"
#include "vulkan/images/image_transfer.h"

namespace {

const uint32_t kW = 64, kH = 48;  // 4:3, one pixel per 10 units of the 640 x 480 screen
// Four different values, so swapped channels show; the alpha of 40 matches neither texel alpha, 0
// or 255, and so reveals a draw that writes alpha.
const uint8_t kClear[4] = {10, 20, 30, 40};

class LoadingTest : public VkDeviceTest {
 protected:
  // The base class's device is closed and a second one opened after the wrapper exists, so the
  // device under test is opened with the wrapper in place and results can be injected into its
  // calls.
  void SetUp() override {
    VkDeviceTest::SetUp();
    {
      StderrCapture quiet;
      close_device();
    }
    wrapper_ = new VkWrapperScope();
    ASSERT_EQ(open_device(), 0);
    dev_.spin_us = 0;
    // Material 0 mixes opaque texels with green ones of alpha 0: a green pixel in the result would
    // mean that a transparent texel was written.
    const uint8_t opaque[4] = {200, 100, 50, 255}, clear_texel[4] = {0, 255, 0, 0};
    pixels_[0] = rgba_checkerboard(32, 32, 4, opaque, clear_texel);
    pixels_[1] = rgba_indexed(128, 128, 1);
    // Bytes 3, 7, 11 and so on are the alphas; at 255 throughout, material 1 must show a texel at
    // every pixel of its quad.
    for (size_t i = 3; i < pixels_[1].size(); i += 4) pixels_[1][i] = 255;
    for (uint32_t e = 0; e < 2; e++) {
      LoadingMaterialEntry& m = material_.entries[e];
      const uint32_t side = e ? 128 : 32;
      for (const void*& h : m.handles) h = this;
      m.material_id = 0x40 + e;
      m.index = e;
      m.width = m.height = side;
      // Rows are tightly packed: 32 * 4 = 128 bytes for entry 0 and 128 * 4 = 512 for entry 1.
      m.stride = side * 4;
      // The entry points into the vector's storage, so pixels_ must not be resized while the
      // material is in use.
      m.pixels = pixels_[e].data();
      m.bytes = pixels_[e].size();
    }
  }
  // The child count is checked last, once the pass, the scratch and the images are closed, and
  // must be zero. Tests that close these themselves come through here too, so closing a second
  // time has to return 0.
  void TearDown() override {
    {
      StderrCapture quiet;
      EXPECT_EQ(loading_pass_close(&dev_, &pass_), 0) << dev_.failure.message;
      EXPECT_EQ(transfer_close(&dev_, &scratch_), 0);
      EXPECT_EQ(image_close(&dev_, &color_), 0);
      EXPECT_EQ(image_close(&dev_, &depth_), 0);
      EXPECT_EQ(dev_.child_count, 0u);
    }
    VkDeviceTest::TearDown();
    // The wrapper goes after the base class's tear-down, the reverse of the order in SetUp.
    delete wrapper_;
  }
  // A cleared target pair of the given samples.
  void open_target(uint32_t color_samples = 1, uint32_t depth_samples = 1) {
    ASSERT_EQ(image_open_with_companion(&dev_, &color_, kW, kH, 1, VK_FORMAT_R8G8B8A8_UNORM, 0x17,
                                        VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, color_samples), 0);
    ASSERT_EQ(image_open_with_companion(&dev_, &depth_, kW, kH, 1, VK_FORMAT_D32_SFLOAT_S8_UINT, 0x23,
                                        VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
                                        IMAGE_ENCODING_DEPTH_STENCIL, depth_samples), 0);
    // Depth 1.0 reads back as 0xFFFFFF in the upper 24 bits of a pixel's word, the value expected
    // wherever the quad does not reach.
    ASSERT_EQ(images_clear(&dev_, &scratch_, &color_, &depth_, kClear, 1.0, 0), 0) << dev_.failure.message;
  }
  LoadingDrawInputs inputs() { return LoadingDrawInputs{&color_, &depth_, 1, 2, 3, kW, kH}; }
  // A quad over pixels [8, 40) x [8, 32) whose pixel centres sample texel centres.
  LoadingDrawState quad(uint32_t selector) {
    // The id must belong to the entry the selector picks: selector 0 goes with 0x40 and selector 1
    // with 0x41, and a mixed pair is refused.
    return loading_quad_state(selector, material_.entries[selector].material_id);
  }
  // Both buffers hold four bytes a pixel, 64 * 48 * 4 = 12288. In a depth word the upper 24 bits
  // are the depth, hence the shift by 8 where it is checked.
  void read(std::vector<uint8_t>* rgba, std::vector<uint8_t>* words) {
    rgba->assign(kW * kH * 4, 0);
    words->assign(kW * kH * 4, 0);
    ASSERT_EQ(images_readback(&dev_, &scratch_, &color_, &depth_, rgba->data(), rgba->size(), words->data(),
                              words->size()), 0) << dev_.failure.message;
  }
  VkWrapperScope* wrapper_ = nullptr;
  LoadingMaterial material_{};
  std::vector<uint8_t> pixels_[2];
  LoadingPass* pass_ = nullptr;
  GpuImage color_{}, depth_{};
  TransferScratch scratch_{};
  TargetRequestResult result_{};
};

TEST_F(LoadingTest, QuadsMatchTheReference) {
  for (uint32_t selector = 0; selector < 2; selector++) {
    SCOPED_TRACE(testing::Message() << "material " << selector);
    open_target();
    ASSERT_EQ(loading_pass_open(&dev_, &pass_, &material_), 0);
    const LoadingDrawInputs in = inputs();
    const LoadingDrawState d = quad(selector);
    ASSERT_EQ(loading_pass_draw(&dev_, pass_, &in, &d, &result_), 0) << dev_.failure.label << ": " << dev_.failure.message;
    EXPECT_EQ(pass_->state, (uint32_t)LOADING_COMPLETE);
    EXPECT_EQ(result_.flags, (uint32_t)(TARGET_REQUEST_RECORDED | TARGET_REQUEST_SUBMITTED | TARGET_REQUEST_COMPLETED));
    EXPECT_EQ(result_.detail[0], d.material_id);
    EXPECT_EQ(color_.layout, (uint32_t)VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    std::vector<uint8_t> rgba, words;
    read(&rgba, &words);
    const uint32_t side = selector ? 128 : 32;
    for (uint32_t y = 0; y < kH; y++) {
      for (uint32_t x = 0; x < kW; x++) {
        const uint8_t* got = &rgba[(y * kW + x) * 4];
        uint32_t word;
        memcpy(&word, &words[(y * kW + x) * 4], 4);
        // One pixel takes one texel, so the quad shows the top left 32 x 24 texels of either
        // material. Pixel (10, 9) takes texel (2, 1), at byte (1 * 32 + 2) * 4 = 136 in material 0
        // and (1 * 128 + 2) * 4 = 520 in material 1.
        const bool inside = x >= 8 && x < 40 && y >= 8 && y < 32;
        uint8_t want[4];
        memcpy(want, kClear, 4);
        uint32_t want_depth = 0xFFFFFF;
        if (inside) {
          const uint8_t* texel = &pixels_[selector][((y - 8) * side + (x - 8)) * 4];
          // Opaque texels replace the colour, transparent ones leave it; alpha is never written.
          if (texel[3] == 255) memcpy(want, texel, 3);
          // Depth is expected across the whole quad, also where a transparent texel left the
          // colour alone. The value is the middle of the 24-bit range: 16777215 / 2 = 8388607.5,
          // rounded up.
          want_depth = 8388608;
        }
        ASSERT_EQ(memcmp(got, want, 4), 0) << x << "," << y << " got " << (int)got[0] << "," << (int)got[1] << ","
                                          << (int)got[2] << "," << (int)got[3];
        ASSERT_EQ(word >> 8, want_depth) << x << "," << y;
      }
    }
    // Each variable starts at a value its check would reject, so passing also proves that the call
    // wrote all three outputs.
    uint64_t bytes = 0, staging = 1;
    uint32_t in_flight = 0;
    loading_pass_stats(pass_, &bytes, &staging, &in_flight);
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(staging, 0u);
    EXPECT_EQ(in_flight, 1u);
    ASSERT_EQ(loading_pass_close(&dev_, &pass_), 0);
    ASSERT_EQ(image_close(&dev_, &color_), 0);
    ASSERT_EQ(image_close(&dev_, &depth_), 0);
  }
  // The factor is 4:3 divided by the given ratio: (4 * 9) / (3 * 16) = 36 / 48 = 0.75. Only the
  // ratio counts, so 1280 x 720 gives the same as 16 x 9.
  EXPECT_EQ(loading_aspect_factor(16, 9), 0.75f);
  EXPECT_EQ(loading_aspect_factor(4, 3), 1.0f);
  EXPECT_EQ(loading_aspect_factor(1280, 720), 0.75f);
}

TEST_F(LoadingTest, RefusalsComeBeforeAnyDeviceWork) {
  LoadingMaterial wide = material_;
  // A row of 32 texels takes 128 bytes; 132 is one texel more.
  wide.entries[0].stride = 132;
  EXPECT_EQ(loading_pass_open(&dev_, &pass_, &wide), 2);
  EXPECT_STREQ(dev_.failure.label, "loading material");
  EXPECT_EQ(pass_, nullptr);
  open_target();
  ASSERT_EQ(loading_pass_open(&dev_, &pass_, &material_), 0);
  // Both counters are compared again after the last refused draw, which is how the test shows that
  // none of them submitted work or created an object.
  const uint64_t submitted = dev_.submitted_count;
  const uint32_t children = dev_.child_count;
  const LoadingDrawInputs in = inputs();
  struct Case {
    const char* label;
    void (*edit)(LoadingDrawState*);
  };
  // Every edit spoils one thing in a state taken from quad(). The id 0x41, for instance, exists in
  // the material but belongs to entry 1, while the quad uses entry 0.
  const Case cases[] = {
      {"loading draw inputs", [](LoadingDrawState* d) { d->variant[0] = d->variant[1] = 1; }},
      {"loading draw inputs", [](LoadingDrawState* d) { d->matrix2[15] = 2.0f; }},
      {"loading draw inputs", [](LoadingDrawState* d) { d->vertices[2].u = NAN; }},
      {"loading draw inputs", [](LoadingDrawState* d) { d->material_id = 0x41; }},
      {"loading draw state", [](LoadingDrawState* d) { d->state[1] = 0x100A15u; }},
  };
  for (const Case& c : cases) {
    // The first case starts from material 1, the others from material 0. The case is recognised by
    // its function pointer, which works because the lambdas capture nothing and convert to plain
    // pointers.
    LoadingDrawState d = quad(c.edit == cases[0].edit ? 1 : 0);
    c.edit(&d);
    // Cleared each time, so the label checked below comes from this draw and not from the case
    // before.
    dev_.failure = {};
    EXPECT_EQ(loading_pass_draw(&dev_, pass_, &in, &d, &result_), 2);
    EXPECT_STREQ(dev_.failure.label, c.label);
  }
  LoadingDrawState d = quad(0);
  ASSERT_EQ(fesetround(FE_UPWARD), 0);
  // The result is kept and the rounding mode put back before anything is checked, so the
  // expectations do not run under upward rounding. The loop ended on the label "loading draw
  // state", so the one found below is new.
  const int upward = loading_pass_draw(&dev_, pass_, &in, &d, &result_);
  fesetround(FE_TONEAREST);
  EXPECT_EQ(upward, 2);
  EXPECT_STREQ(dev_.failure.label, "loading draw inputs");
  LoadingDrawInputs no_generation = in;
  no_generation.color_generation = 0;
  EXPECT_EQ(loading_pass_draw(&dev_, pass_, &no_generation, &d, &result_), 2);
  EXPECT_STREQ(dev_.failure.message, "initialized current bounded physical37/130 attachments required");
  LoadingDrawInputs wrong_size = in;
  wrong_size.width = 8193;
  EXPECT_EQ(loading_pass_draw(&dev_, pass_, &wrong_size, &d, &result_), 2);
  EXPECT_EQ(dev_.submitted_count, submitted);
  EXPECT_EQ(dev_.child_count, children);
  EXPECT_EQ(pass_->state, (uint32_t)LOADING_NEW);
  // Closing keeps a failure that was there before.
  ASSERT_EQ(loading_pass_close(&dev_, &pass_), 0);
  EXPECT_STREQ(dev_.failure.label, "loading target");
}

TEST_F(LoadingTest, MultisampleTargetsAreChecked) {
  uint32_t mask = 0;
  ASSERT_EQ(vk_msaa_sample_mask(&dev_, &mask), 0);
  // The mask is indexed by sample count: bit 4, value 16, stands for four samples, unlike Vulkan's
  // own flag for four samples, whose value is 4.
  if (!(mask & (1u << 4))) GTEST_SKIP() << "no 4-sample targets";
  open_target(4, 1);
  ASSERT_EQ(loading_pass_open(&dev_, &pass_, &material_), 0);
  const LoadingDrawInputs in = inputs();
  const LoadingDrawState d = quad(0);
  EXPECT_EQ(loading_pass_draw(&dev_, pass_, &in, &d, &result_), 2);
  EXPECT_STREQ(dev_.failure.message, "attachment sample counts differ");
  ASSERT_EQ(loading_pass_close(&dev_, &pass_), 0);
  ASSERT_EQ(image_close(&dev_, &depth_), 0);
  ASSERT_EQ(image_open_with_companion(&dev_, &depth_, kW, kH, 1, VK_FORMAT_D32_SFLOAT_S8_UINT, 0x23,
                                      VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
                                      IMAGE_ENCODING_DEPTH_STENCIL, 4), 0);
  ASSERT_EQ(images_clear(&dev_, &scratch_, &color_, &depth_, kClear, 1.0, 0), 0);
  ASSERT_EQ(loading_pass_open(&dev_, &pass_, &material_), 0);
  // With an empty mask the matching pair is refused as well. The pass stays usable, since the same
  // one draws once the mask is back.
  dev_.msaa_mask = 0;
  EXPECT_EQ(loading_pass_draw(&dev_, pass_, &in, &d, &result_), 2);
  EXPECT_STREQ(dev_.failure.message, "multisample resolve attachments unavailable");
  dev_.msaa_mask = mask;
  // With the mask the draw runs and resolves into the companions.
  ASSERT_EQ(loading_pass_draw(&dev_, pass_, &in, &d, &result_), 0) << dev_.failure.label << ": " << dev_.failure.message;
  std::vector<uint8_t> rgba, words;
  read(&rgba, &words);
  // Pixel (8, 8) is the quad's first and takes texel (0, 0); three bytes are compared because
  // alpha keeps the clear value. Pixel 0 lies outside the quad and keeps all four.
  EXPECT_EQ(memcmp(&rgba[(8 * kW + 8) * 4], pixels_[0].data(), 3), 0);
  EXPECT_EQ(memcmp(&rgba[0], kClear, 4), 0);
}

TEST_F(LoadingTest, TimeoutsLeaveThePassResumable) {
  open_target();
  ASSERT_EQ(loading_pass_open(&dev_, &pass_, &material_), 0);
  const LoadingDrawInputs in = inputs();
  const LoadingDrawState d = quad(0);
  // The pass waits twice, for the upload and then for the draw. Here the first wait times out; the
  // next injection lets one wait through and stops the second, so both resting states are seen.
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1, true);
  EXPECT_EQ(loading_pass_draw(&dev_, pass_, &in, &d, &result_), 13);
  EXPECT_EQ(pass_->state, (uint32_t)LOADING_UPLOAD_PENDING);
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 1, 1, true);
  EXPECT_EQ(loading_pass_resume(&dev_, pass_, &result_), 13);
  EXPECT_EQ(pass_->state, (uint32_t)LOADING_SUBMITTED);
  EXPECT_EQ(result_.flags & TARGET_REQUEST_COMPLETED, 0u);
  ASSERT_EQ(loading_pass_resume(&dev_, pass_, &result_), 0);
  EXPECT_EQ(pass_->state, (uint32_t)LOADING_COMPLETE);
  EXPECT_NE(result_.flags & TARGET_REQUEST_COMPLETED, 0u);
  // A complete pass has nothing left to resume.
  EXPECT_EQ(loading_pass_resume(&dev_, pass_, &result_), 12);
  std::vector<uint8_t> rgba, words;
  read(&rgba, &words);
  EXPECT_EQ(memcmp(&rgba[(8 * kW + 8) * 4], pixels_[0].data(), 3), 0);
}

TEST_F(LoadingTest, DrawingSettlesSnapshotsAndLeavesCaptures) {
  open_target();
  FrameCapture* capture = nullptr;
  ASSERT_EQ(frame_capture_create(&capture, &dev_), 0);
  ASSERT_EQ(frame_capture_set_target(capture, &color_), 0);
  // Without a snapshot before the draw, the null check after it would prove nothing.
  ASSERT_NE(color_.snapshot, nullptr);
  ASSERT_EQ(loading_pass_open(&dev_, &pass_, &material_), 0);
  const LoadingDrawInputs in = inputs();
  const LoadingDrawState d = quad(0);
  ASSERT_EQ(loading_pass_draw(&dev_, pass_, &in, &d, &result_), 0) << dev_.failure.message;
  // The capture keeps the cleared target it saw, and no longer follows the image.
  EXPECT_EQ(color_.snapshot, nullptr);
  EXPECT_EQ(color_.attachments, nullptr);
  EXPECT_EQ(capture->target_set, 0u);
  EXPECT_EQ(frame_capture_seal(capture), 0);
  EXPECT_EQ(frame_capture_destroy(&capture), 0);
}

}  // namespace
