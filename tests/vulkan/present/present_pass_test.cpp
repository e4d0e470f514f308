/*
 * Presents images through the swapchain, reads the finished target back and compares it byte for
 * byte with a CPU model of the same integer arithmetic. The fixture owns the source images and
 * settles pending work before freeing them. Beyond pixel results, the tests follow an attempt
 * through its stages (command submitted, command retired, present accepted) and check that a
 * timed-out attempt can be retried with the same inputs, settled or closed. They also cover when
 * the colour table is uploaded and which arguments are refused.
 */
#include "vulkan/present/present_pass.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/runtime/host_thread.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/vk_fixture.h"
#include "tests/support/vk_wrapper.h"
#include "vulkan/images/image_transfer.h"
#include "vulkan/present/swapchain.h"
#include "tests/vulkan/present/present_window.h"

namespace {

// The present fragment on the CPU, byte for byte.
struct Reference {
  // Borrowed: the pixels must outlive the Reference.
  const std::vector<uint8_t>* src;
  int sw, sh;
  int texel(int x, int y, int c) const { return (*src)[((size_t)y * sw + x) * 4 + c]; }
  // Divides by 2^bits and rounds halves to even. With bits 2, 42 gives (42 + 2 - 1 + 0) >> 2 = 10
  // for 10.5, and 46 gives (46 + 2 - 1 + 1) >> 2 = 12 for 11.5.
  static int rounded(int sum, int bits) { return (sum + (1 << (bits - 1)) - 1 + ((sum >> bits) & 1)) >> bits; }
  // At scale 2 a logical pixel is the rounded mean of a 2 x 2 block of texels, so the filters
  // below never see single texels.
  int logical(int x, int y, int c, int s) const {
    if (s == 1) return texel(x, y, c);
    return rounded(texel(2 * x, 2 * y, c) + texel(2 * x + 1, 2 * y, c) + texel(2 * x, 2 * y + 1, c) +
                       texel(2 * x + 1, 2 * y + 1, c),
                   2);
  }
  // Computes the whole w x h target: black outside the rectangle, and inside it the source scaled,
  // then mapped through the table.
  std::vector<uint8_t> frame(int w, int h, PresentRect r, uint32_t style, uint32_t scale,
                             const uint8_t* table) const {
    // As used below, bit 1 forces alpha to 255, bit 2 averages 2 x 2 blocks and bit 4 selects
    // bilinear filtering.
    const int flags = present_opaque_flags(style, scale);
    const int s = (flags & 2) ? 2 : 1;
    const int size[2] = {sw / s, sh / s}, extent[2] = {r.width, r.height};
    std::vector<uint8_t> out((size_t)w * h * 4);
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        uint8_t* o = &out[((size_t)y * w + x) * 4];
        const int p[2] = {x - r.x, y - r.y};
        // The bars are opaque whatever the style, even where the picture keeps its source alpha.
        if (p[0] < 0 || p[1] < 0 || p[0] >= r.width || p[1] >= r.height) {
          o[0] = o[1] = o[2] = 0;
          o[3] = 255;
          continue;
        }
        int colour[4];
        for (int c = 0; c < 4; c++) {
          // Equal sizes copy straight across, whichever filter the style asks for.
          if (size[0] == extent[0] && size[1] == extent[1]) {
            colour[c] = logical(p[0], p[1], c, s);
            continue;
          }
          int cc[2], d[2];
          for (int k = 0; k < 2; k++) {
            // The pixel centre mapped into the source as the fraction cc / d, which avoids
            // floating point. From 40 to 64 wide, pixel 63 gives 127 * 40 / 128 = 39, the last
            // column.
            cc[k] = (2 * p[k] + 1) * size[k];
            d[k] = 2 * extent[k];
          }
          if (!(flags & 4)) {
            colour[c] = logical(cc[0] / d[0], cc[1] / d[1], c, s);
            continue;
          }
          int a[2], b[2], wt[2];
          for (int k = 0; k < 2; k++) {
            // Subtracting extent moves back half a texel, so that whole values of q / d fall on
            // texel centres; the clamp keeps the edges from reading outside. From 23 to 58 wide,
            // pixel 10 has cc = 483, q = 425 and d = 116, so a = 3 and b = 4.
            int q = std::min(std::max(cc[k] - extent[k], 0), d[k] * (size[k] - 1));
            a[k] = q / d[k];
            b[k] = std::min(a[k] + 1, size[k] - 1);
            // The remainder in 256ths, rounded to nearest. Continuing the example, (77 * 256 + 58)
            // / 116 = 170.
            wt[k] = ((q % d[k]) * 256 + extent[k]) / d[k];
          }
          int top = logical(a[0], a[1], c, s) * (256 - wt[0]) + logical(b[0], a[1], c, s) * wt[0];
          int bottom = logical(a[0], b[1], c, s) * (256 - wt[0]) + logical(b[0], b[1], c, s) * wt[0];
          // Two weights that each sum to 256 scale the result by 65536, hence the 16 bits. The
          // largest sum, 255 * 65536, fits in an int.
          colour[c] = rounded(top * (256 - wt[1]) + bottom * wt[1], 16);
        }
        // The table is three runs of 256 bytes, one each for red, green and blue. Alpha is never
        // looked up.
        for (int c = 0; c < 3; c++) o[c] = (uint8_t)(table ? table[256 * c + colour[c]] : colour[c]);
        o[3] = (uint8_t)((flags & 1) ? 255 : colour[3]);
      }
    }
    return out;
  }
};

TEST(PresentFlags, StyleAndScaleFormTheFlagWord) {
  struct Case {
    uint32_t style, scale;
    int32_t flags;
  } cases[] = {{0, 1, 0}, {1, 1, 1}, {2, 1, 5}, {0, 2, 2}, {1, 2, 3}, {2, 2, 7}};
  // Style 1 adds the opaque bit, style 2 the opaque and bilinear bits (1 + 4 = 5), and scale 2
  // adds 2.
  for (const Case& c : cases) EXPECT_EQ(present_opaque_flags(c.style, c.scale), c.flags) << c.style << " " << c.scale;
}

class PresentPassTest : public PresentWindowTest {
 protected:
  void SetUp() override {
    PresentWindowTest::SetUp();
    // Without a window there is nothing to present to, so no presenter is created and TearDown
    // returns early on the same test.
    if (!window_) return;
    ASSERT_EQ(create(), 0);
  }
  void TearDown() override {
    if (!window_) return;
    // A present that failed may still hold its source in a submitted command: settle it
    // before the sources are closed and freed.
    if (p_) {
      StderrCapture quiet;
      uint32_t ready = 0;
      swapchain_settle(p_, &ready);
    }
    // Images and scratch are closed while the device still exists; close_all comes last.
    for (GpuImage* image : sources_) {
      EXPECT_EQ(image_close(&dev_, image), 0);
      delete image;
    }
    EXPECT_EQ(transfer_close(&dev_, &scratch_), 0);
    close_all();
  }
  // The image lives on the heap and belongs to sources_, so its address stays fixed as more are
  // added. EXPECT is used because ASSERT cannot return from a function with a result.
  GpuImage* source(int w, int h, const std::vector<uint8_t>& px) {
    GpuImage* image = new GpuImage{};
    EXPECT_EQ(image_open(&dev_, image, w, h, 1, VK_FORMAT_R8G8B8A8_UNORM,
                         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                         VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 1),
              0);
    EXPECT_EQ(initial_color(&dev_, &scratch_, image, px.data(), px.size()), 0) << dev_.failure.message;
    sources_.push_back(image);
    return image;
  }
  // Reads the target of the pass that presented last, not the window itself.
  std::vector<uint8_t> shown() {
    std::vector<uint8_t> out((size_t)kW * kH * 4);
    EXPECT_EQ(images_readback(&dev_, &scratch_, &p_->current_pass->target, nullptr, out.data(), out.size(), nullptr, 0),
              0)
        << dev_.failure.label << ": " << dev_.failure.message;
    return out;
  }
  // Repeatable noise from a seed. The byte comes from bits 16 to 23 because the low bits of such a
  // generator repeat quickly.
  static std::vector<uint8_t> pattern(int w, int h, uint32_t seed) {
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (size_t i = 0; i < px.size(); i++) {
      seed = seed * 1103515245u + 12345u;
      px[i] = (uint8_t)(seed >> 16);
    }
    return px;
  }
  TransferScratch scratch_{};
  std::vector<GpuImage*> sources_;
};

TEST_F(PresentPassTest, ImagePresentsEqualTheCpuReference) {
  std::vector<uint8_t> table(768);
  // Falls by one every two steps, with an offset of 0, 1 or 2 for each channel, so reading the
  // wrong run of the table shows. Values above 255 wrap: entry 256 is 256 and becomes 0.
  for (int i = 0; i < 768; i++) table[i] = (uint8_t)(255 - (i % 256) / 2 + i / 256);
  // The two rows with scale 2 shrink to 24 x 18 and 40 x 30 logical pixels before being stretched
  // to their rectangles.
  struct Case {
    int sw, sh;
    PresentRect rect;
    uint32_t style, scale;
    bool with_table;
  } cases[] = {
      {40, 30, {12, 9, 40, 30}, 0, 1, false},   // black bars around a same-size rectangle
      {40, 30, {0, 4, 64, 40}, 0, 1, false},    // nearest
      {23, 17, {3, 2, 58, 44}, 2, 1, true},     // bilinear for another size, with a table
      {48, 36, {8, 6, 48, 36}, 1, 2, false},    // 2 x 2 blocks, upscaled nearest
      {80, 60, {2, 1, 60, 45}, 2, 2, true},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    // A new seed for each case, so a frame left over from the previous one cannot match.
    std::vector<uint8_t> px = pattern(c.sw, c.sh, seed++);
    GpuImage* image = source(c.sw, c.sh, px);
    PresentStatus st{};
    ASSERT_EQ(swapchain_present_image(p_, image, &c.rect, c.style, c.with_table ? table.data() : nullptr, c.scale, &st),
              0)
        << p_->first_cause.label << ": " << p_->first_cause.message;
    EXPECT_EQ(st.source_tag, 1u);
    Reference ref{&px, c.sw, c.sh};
    EXPECT_EQ(shown(), ref.frame(kW, kH, c.rect, c.style, c.scale, c.with_table ? table.data() : nullptr))
        << c.sw << "x" << c.sh << " style " << c.style << " scale " << c.scale;
  }
}

TEST_F(PresentPassTest, BlocksRoundHalfToEvenAndTheTableReadsEachColour) {
  // Texels 10, 10, 11, 11 in every channel: 42 / 4 = 10.5 gives 10.
  std::vector<uint8_t> px(4 * 2 * 4);
  const uint8_t values[4] = {10, 11, 10, 11};  // rows: (10, 11), (10, 11)
  for (int i = 0; i < 4; i++) std::fill(px.begin() + i * 4, px.begin() + i * 4 + 4, values[i % 2]);
  for (int i = 4; i < 8; i++) std::fill(px.begin() + i * 4, px.begin() + i * 4 + 4, values[i % 2]);
  GpuImage* image = source(4, 2, px);
  // The same size as the 2 x 1 logical image, so only the block average is at work.
  PresentRect rect{0, 0, 2, 1};
  PresentStatus st{};
  ASSERT_EQ(swapchain_present_image(p_, image, &rect, 0, nullptr, 2, &st), 0);
  std::vector<uint8_t> out = shown();
  EXPECT_EQ(out[0], 10);
  // Style 0 keeps the source alpha, which is averaged like the colours.
  EXPECT_EQ(out[3], 10);
  std::vector<uint8_t> white(4 * 4, 255);
  GpuImage* full = source(2, 2, white);
  std::vector<uint8_t> table(768, 0);
  // Entry 255 of each run, at 255, 256 + 255 and 512 + 255. Any other index would read 0.
  table[255] = 1;
  table[511] = 2;
  table[767] = 3;
  ASSERT_EQ(swapchain_present_image(p_, full, &rect, 1, table.data(), 1, &st), 0);
  out = shown();
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 255);
}

TEST_F(PresentPassTest, TheTableUploadsOnlyWhenItChangesAndCurrentShowsTheLastFrame) {
  std::vector<uint8_t> px = pattern(32, 24, 9);
  GpuImage* image = source(32, 24, px);
  PresentRect rect{16, 12, 32, 24};
  std::vector<uint8_t> table(768), other(768);
  for (int i = 0; i < 768; i++) {
    table[i] = (uint8_t)i;
    other[i] = (uint8_t)(255 - i);
  }
  PresentStatus st{};
  // Two passes alternate; each keeps its own cached table.
  for (int round = 0; round < 3; round++) {
    ASSERT_EQ(swapchain_present_image(p_, image, &rect, 1, table.data(), 1, &st), 0);
  }
  // The third present returns to the first pass, whose cached table still matches, so three
  // presents cost two uploads.
  EXPECT_EQ(p_->current_pass->table_uploads + p_->next_pass->table_uploads, 2u);
  ASSERT_EQ(swapchain_present_current(p_, &rect, 1, other.data(), 1, &st), 0) << p_->first_cause.message;
  Reference ref{&px, 32, 24};
  // The new table applies to the original pixels, not to the frame already mapped through the old
  // table.
  EXPECT_EQ(shown(), ref.frame(kW, kH, rect, 1, 1, other.data()));
  EXPECT_EQ(p_->current_pass->table_uploads + p_->next_pass->table_uploads, 3u);
  // Showing the current frame again requires a table, whereas presenting an image accepts null and
  // skips the lookup.
  EXPECT_EQ(swapchain_present_current(p_, &rect, 1, nullptr, 1, &st), 1);
}

// The present command's wait reports a timeout after the work is done (forced through the
// dispatch table). The attempt keeps what it froze: the same present finishes it, a settle
// retires it, and the close after a timed-out attempt finds everything it owns in place.
TEST_F(PresentPassTest, ATimedOutPresentSettlesRetriesAndCloses) {
  std::vector<uint8_t> px = pattern(32, 24, 5);
  GpuImage* image = source(32, 24, px);
  const PresentRect rect{16, 12, 32, 24};
  std::vector<uint8_t> table(768);
  for (int i = 0; i < 768; i++) table[i] = (uint8_t)(i * 3);
  const Reference ref{&px, 32, 24};
  PresentStatus st{};
  VkWrapperScope wrap;
  // Times out the wait on the present command's fence only.
  const auto time_out_command_wait = [&] {
    // Clears what an earlier round left behind before arming again.
    wrap.state().after_call = nullptr;
    wrap.inject(VK_CALL_vkWaitForFences, VK_SUCCESS, 0, 0);
    const uint64_t before = wrap.count(VK_CALL_vkQueueSubmit);
    // Arms the timeout only once the present command has been submitted, so waits before that pass
    // normally. The starting count is captured by value because the hook outlives this call.
    wrap.state().after_call = [&, before](int call) {
      if (call == VK_CALL_vkQueueSubmit && wrap.count(VK_CALL_vkQueueSubmit) == before + 1) {
        wrap.inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1, true);
      }
    };
  };
  // The present has already run by the time this body starts, so removing the hook here leaves
  // later submits alone.
  const auto expect_timed_out = [&](int rc) {
    EXPECT_EQ(rc, 13);
    EXPECT_STREQ(swapchain_first_cause(p_)->label, "vkWaitForFences present command");
    EXPECT_EQ(st.command_submitted, 1u);
    EXPECT_EQ(st.present_called, 0u);
    wrap.state().after_call = nullptr;
  };

  time_out_command_wait();
  expect_timed_out(swapchain_present_image(p_, image, &rect, 1, nullptr, 1, &st));
  EXPECT_EQ(st.command_retired, 0u);
  // Baseline to show that the retry waits on the pending command instead of assuming it finished.
  const uint64_t waits = wrap.count(VK_CALL_vkWaitForFences);
  ASSERT_EQ(swapchain_present_image(p_, image, &rect, 1, nullptr, 1, &st), 0) << p_->first_cause.label;
  EXPECT_GT(wrap.count(VK_CALL_vkWaitForFences), waits) << "the retry waits for the command again";
  EXPECT_EQ(st.command_retired, 1u);
  EXPECT_EQ(st.present_accepted, 1u);
  EXPECT_EQ(shown(), ref.frame(kW, kH, rect, 1, 1, nullptr));

  time_out_command_wait();
  expect_timed_out(swapchain_present_image(p_, image, &rect, 2, table.data(), 1, &st));
  uint32_t ready = 0;
  // Settling, unlike retrying, retires the command without presenting and clears the attempt, so
  // the next call starts afresh.
  EXPECT_EQ(swapchain_settle(p_, &ready), 0) << p_->first_cause.label;
  EXPECT_EQ(ready, SWAPCHAIN_READY);
  EXPECT_EQ(p_->status.command_retired, 0u) << "settled: a new attempt";
  ASSERT_EQ(swapchain_present_image(p_, image, &rect, 2, table.data(), 1, &st), 0) << p_->first_cause.label;
  EXPECT_EQ(st.present_accepted, 1u);
  EXPECT_EQ(shown(), ref.frame(kW, kH, rect, 2, 1, table.data()));

  // The last frame again from the presenter's own copy, timed out and left for the close.
  time_out_command_wait();
  expect_timed_out(swapchain_present_current(p_, &rect, 1, table.data(), 1, &st));
  EXPECT_EQ(swapchain_presenter_destroy(&p_), 0) << p_->first_cause.label;
}

TEST_F(PresentPassTest, LoansAndImageArgumentsAreChecked) {
  std::vector<uint8_t> px = pattern(9, 8, 4);
  GpuImage* odd = source(9, 8, px);
  PresentRect rect{0, 0, 9, 8};
  PresentStatus st{};
  // A width of 9 cannot be split into 2 x 2 blocks. Phase 0 shows that the attempt never began.
  EXPECT_EQ(swapchain_present_image(p_, odd, &rect, 0, nullptr, 2, &st), 1);
  EXPECT_EQ(st.phase, 0u);
  EXPECT_EQ(swapchain_present_image(p_, odd, nullptr, 0, nullptr, 1, &st), 1);
  EXPECT_EQ(swapchain_present_image(p_, odd, &rect, 3, nullptr, 1, &st), 1);
  EXPECT_EQ(swapchain_present_image(p_, nullptr, &rect, 0, nullptr, 1, &st), 1);
  ImageLoan loan{&dev_, odd, 77, 1};
  // Stops after submitting the command; the later swapchain_present_loan call with the same inputs
  // carries it through to the present.
  ASSERT_EQ(swapchain_present_loan_submit(p_, &loan, &rect, 0, nullptr, 1, &st), 0);
  EXPECT_EQ(st.command_submitted, 1u);
  EXPECT_EQ(st.present_called, 0u);
  // An image closed and opened again at the same address is another image: its new serial
  // refuses the retry.
  const uint64_t serial = odd->serial;
  odd->serial = serial + 1000;
  EXPECT_EQ(swapchain_present_loan(p_, &loan, &rect, 0, nullptr, 1, &st), 1);
  EXPECT_STREQ(swapchain_first_cause(p_)->message, "retry input changed");
  odd->serial = serial;
  PresentRect moved{1, 0, 8, 8};
  EXPECT_EQ(swapchain_present_loan(p_, &loan, &moved, 0, nullptr, 1, &st), 1);
  EXPECT_STREQ(swapchain_first_cause(p_)->message, "retry input changed");
  // The refused retries left the frozen attempt intact, so the original inputs still complete it,
  // and the loan's own tag 77 is reported.
  ASSERT_EQ(swapchain_present_loan(p_, &loan, &rect, 0, nullptr, 1, &st), 0);
  EXPECT_EQ(st.source_tag, 77u);
  EXPECT_EQ(st.present_accepted, 1u);
}

}  // namespace
