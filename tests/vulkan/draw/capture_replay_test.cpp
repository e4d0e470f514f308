/*
 * Records clears, draws and antialiasing passes into a frame capture while also performing them,
 * then replays the capture and compares the bytes. The step helpers of ReplayTest add a step,
 * carry it out on the target and commit it, so that the target holds the expected picture. Sealing
 * ends the recording, and only then can a replay be created and started. The replay pins the
 * capture and lends out its target image, so that image must be released before a restart or
 * destroy, and the replay must go before the capture.
 */
#include <string.h>

#include <vector>

#include "tests/support/draw_quad.h"
#include "tests/support/level_read.h"
#include "tests/support/stderr_capture.h"
#include "tests/vulkan/draw/draw_fixture.h"
#include "vulkan/draw/capture_replay.h"
#include "vulkan/images/image_transfer.h"

namespace {

constexpr uint32_t W = 64, H = 48;
const uint32_t kTargetUsage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                              VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const float kHalf[4] = {0.5f, 0.25f, 1.0f, 1.0f};

class ReplayTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // here before the device is used.
    if (HasFatalFailure()) return;
    std::vector<uint8_t> texels(16 * 8 * 4);
    // Neighbouring bytes differ by 13, so a misplaced texel shows. Values wrap at 256: byte 16 is
    // 248 and byte 17 is 5.
    for (size_t i = 0; i < texels.size(); i++) texels[i] = (uint8_t)(i * 13 + 40);
    // The level is 16 by 8 texels of 4 bytes, 512 bytes in rows of 64.
    const RgbaLevel level = {texels.data(), 16, 8, texels.size(), 16 * 4};
    ASSERT_EQ(upload_rgba_level(&dev_, &scratch_, &texture_, 0, &level), 0) << dev_.failure.message;
  }
  void TearDown() override {
    {
      StderrCapture quiet;
      // A test that stops early may leave the target pinned, and a pinned replay refuses to be
      // destroyed, so the pins are dropped by force.
      if (replay_) replay_->target_pins = 0;
      if (replay_) {
        EXPECT_EQ(capture_replay_destroy(&replay_), 0);
      }
      if (capture_) {
        capture_->pins = 0;
        // The capture comes after the replay, which holds a pin on it.
        EXPECT_EQ(frame_capture_destroy(&capture_), 0);
      }
      if (aa_) {
        EXPECT_EQ(aa_close(&aa_), 0);
      }
      EXPECT_EQ(target_clear_close(&clear_), 0);
      EXPECT_EQ(transfer_close(&dev_, &scratch_), 0);
      // Vulkan requires a view to be destroyed before its image.
      if (level_view_) vkDestroyImageView(dev_.device, level_view_, nullptr);
      EXPECT_EQ(image_close(&dev_, &target_), 0);
      EXPECT_EQ(image_close(&dev_, &zs_), 0);
    }
    // The base class owns the device, so it is torn down after everything made from that device.
    DrawTest::TearDown();
  }
  // Opens the colour target with the given number of levels, a depth-stencil image that has one
  // level, and an empty capture. Tests call it first, as the step helpers need all three.
  void open_target(uint32_t levels = 1) {
    ASSERT_EQ(image_open(&dev_, &target_, W, H, levels, VK_FORMAT_R8G8B8A8_UNORM, kTargetUsage,
                         VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 1), 0);
    ASSERT_EQ(image_open(&dev_, &zs_, W, H, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
                         VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                             VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                         VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, IMAGE_ENCODING_DEPTH_STENCIL, 1), 0);
    ASSERT_EQ(frame_capture_create(&capture_, &dev_), 0);
  }
  CaptureStepSpec spec(bool depth = true) {
    CaptureStepSpec s = {};
    s.color = &target_;
    // Without depth the step names no depth image, so the replay has none to restore.
    s.depth = depth ? &zs_ : nullptr;
    s.stages[0] = &texture_;
    return s;
  }
  // Each step is recorded into the capture and then done, as the render core does it.
  void clear_step(uint32_t mask, const uint8_t colour[4], bool depth = true) {
    ClearRequest r = {mask, {colour[0], colour[1], colour[2], colour[3]}, 1.0f, 0};
    CaptureStepSpec s = spec(depth);
    ASSERT_EQ(frame_capture_add_clear(capture_, &s, &r), 0);
    ASSERT_EQ(target_clear_record(&dev_, &clear_, &target_, 0, depth ? &zs_ : nullptr, &r), 0) << dev_.failure.message;
    ASSERT_EQ(target_clear_close(&clear_), 0);
    // The second argument is the number of draws carried out: 0 for a clear or an antialiasing
    // step, and the packet count for a batch.
    ASSERT_EQ(frame_capture_commit(capture_, 0), 0);
  }
  void batch_step(const std::vector<DrawPacket>& packets) {
    CaptureStepSpec s = spec();
    std::vector<const DrawPacket*> list;
    // The pointers lead into packets, so that vector must not change while the list is in use.
    for (const DrawPacket& p : packets) list.push_back(&p);
    ASSERT_EQ(frame_capture_add_batch(capture_, &s, list.data(), (uint32_t)list.size()), 0);
    DrawAttachments a = {};
    a.color = &target_;
    a.depth = &zs_;
    a.stages[0] = &texture_;
    DrawBatch* batch = nullptr;
    ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch, &a), 0);
    // Packets are taken by value, so that deferred is set on a copy and the packet given to the
    // capture stays as it was.
    for (DrawPacket p : packets) {
      p.deferred = 1;
      ASSERT_EQ(draw_batch_add_item(&dev_, batch, &p), 0) << dev_.failure.message;
    }
    ASSERT_EQ(draw_batch_submit(&dev_, batch), 0) << dev_.failure.message;
    ASSERT_EQ(draw_batch_complete(&dev_, batch), 0);
    ASSERT_EQ(draw_batch_close(&dev_, &batch), 0);
    ASSERT_EQ(frame_capture_commit(capture_, (uint32_t)list.size()), 0);
  }
  // Captures the draw as a batch of one packet but performs it through runtime_pass_execute. The
  // replay has to give the same bytes for either way of drawing.
  void single_step(const DrawPacket& p) {
    CaptureStepSpec s = spec();
    const DrawPacket* list[1] = {&p};
    ASSERT_EQ(frame_capture_add_batch(capture_, &s, list, 1), 0);
    DrawAttachments a = {};
    a.color = &target_;
    a.depth = &zs_;
    a.stages[0] = &texture_;
    ASSERT_EQ(runtime_pass_execute(&dev_, &rd_, &slots_[0], &a, &p), 0) << dev_.failure.message;
    ASSERT_EQ(draw_state_release(&dev_, &slots_[0]), 0);
    ASSERT_EQ(frame_capture_commit(capture_, 1), 0);
  }
  void aa_step(const uint32_t rect[4]) {
    ASSERT_EQ(frame_capture_add_aa(capture_, &target_, 1, rect), 0);
    const AaRect area = {rect[0], rect[1], rect[2], rect[3]};
    ASSERT_EQ(aa_apply(&dev_, &aa_, &target_, 1, &area), 0) << dev_.failure.message;
    ASSERT_EQ(aa_complete(aa_, 5000000000ull), 0);
    ASSERT_EQ(frame_capture_commit(capture_, 0), 0);
  }
  void seal() {
    ASSERT_EQ(frame_capture_set_target(capture_, &target_), 0);
    // A successful seal returns 1 here, unlike the other capture calls, where 0 means success.
    ASSERT_EQ(frame_capture_seal(capture_), 1);
  }
  std::vector<uint8_t> read(GpuImage* image) {
    // The buffer starts as 0xEE, so bytes that the readback fails to write stand out. The size
    // assumes 4 bytes per pixel and covers the full-size level.
    std::vector<uint8_t> out((size_t)image->width * image->height * 4, 0xEE);
    TransferScratch s = {};
    EXPECT_EQ(images_readback(&dev_, &s, image, nullptr, out.data(), out.size(), nullptr, 0), 0)
        << dev_.failure.message;
    EXPECT_EQ(transfer_close(&dev_, &s), 0);
    return out;
  }
  // The replay's own image of the last step's colour target: what the replay drew, as
  // opposed to the target, which a frame that wrote it shows from its final snapshot.
  GpuImage* last_drawn() {
    // Walks to the last pass, takes its colour attachment and looks for the replay image made for
    // that same attachment by comparing pointers. The result is null if there is no pass, no match
    // or no image yet. It points into the replay and must not be used after the destroy.
    const ReplayPass* last = replay_->passes;
    while (last && last->next) last = last->next;
    if (!last) return nullptr;
    const CaptureAttachment* a = capture_step_attachment(last->step, CAPTURE_SLOT_COLOR);
    for (ReplayImage* ri = replay_->images; ri; ri = ri->next) {
      if (ri->attachment == a) return ri->has_image ? &ri->image : nullptr;
    }
    return nullptr;
  }
  // Runs the replay to completion and reads its target.
  std::vector<uint8_t> replay_once() {
    int rc = capture_replay_start(replay_);
    // Code 13 means that a wait ran out and the run can go on. Eight tries are allowed, so a run
    // that never ends fails the check below and does not hang the test.
    for (int i = 0; rc == 13 && i < 8; i++) rc = capture_replay_run(replay_);
    EXPECT_EQ(rc, 0) << dev_.failure.message;
    GpuImage* image = nullptr;
    EXPECT_EQ(capture_replay_target_acquire(replay_, &image), 0);
    // An empty vector makes the caller's comparison fail, where reading a null image would crash.
    if (!image) return {};
    std::vector<uint8_t> out = read(image);
    // Without this release the next start would be refused with 10.
    EXPECT_EQ(capture_replay_target_release(replay_, image), 0);
    return out;
  }

  GpuImage target_{};
  GpuImage zs_{};
  TransferScratch scratch_{};
  TargetClear clear_{};
  AaResources* aa_ = nullptr;
  FrameCapture* capture_ = nullptr;
  CaptureReplay* replay_ = nullptr;
  VkImageView level_view_ = VK_NULL_HANDLE;
};

TEST_F(ReplayTest, AFrameReplaysToTheOriginalBytesAgainAndAgain) {
  open_target();
  const uint8_t grey[4] = {40, 80, 120, 255};
  clear_step(7, grey);
  // The quads overlap in x from 20.25 to 24.25 and in y from 12.25 to 20.25, so their order can
  // matter to the pixels.
  DrawQuad a(W, H, 8.25f, 4.25f, 24.25f, 20.25f, kWhite), b(W, H, 20.25f, 12.25f, 50.25f, 40.25f, kHalf);
  batch_step({a.packet, b.packet});
  DrawQuad c(W, H, 30.25f, 2.25f, 60.25f, 30.25f, kHalf);
  single_step(c.packet);
  const uint32_t rect[4] = {4, 4, 48, 32};
  aa_step(rect);
  seal();
  const std::vector<uint8_t> original = read(&target_);
  // Rules out a target whose bytes are all the same, since two blank images would also compare
  // equal.
  ASSERT_NE(original, std::vector<uint8_t>(original.size(), original[0]));

  ASSERT_EQ(capture_replay_create(&replay_, &dev_, capture_, &rd_), 0) << dev_.failure.message;
  EXPECT_EQ(capture_replay_has_draws(replay_), 1);
  GpuImage* early = nullptr;
  EXPECT_EQ(capture_replay_target_acquire(replay_, &early), 1) << "before the first completed run";
  // Repeated runs show that a run starts from the captured contents and not from what the previous
  // run left.
  for (int run = 0; run < 3; run++) {
    EXPECT_EQ(replay_once(), original) << "run " << run;
    ASSERT_NE(last_drawn(), nullptr);
    EXPECT_EQ(read(last_drawn()), original) << "run " << run;
  }
  EXPECT_EQ(capture_replay_failed(replay_), 0);
  // The original target is not touched by a replay.
  EXPECT_EQ(read(&target_), original);

  // While the target is pinned nothing restarts and nothing is destroyed.
  GpuImage* pinned = nullptr;
  ASSERT_EQ(capture_replay_target_acquire(replay_, &pinned), 0);
  EXPECT_EQ(capture_replay_start(replay_), 10);
  EXPECT_EQ(capture_replay_destroy(&replay_), 10);
  EXPECT_NE(replay_, nullptr);
  EXPECT_EQ(capture_replay_target_release(replay_, &target_), 1) << "not the pinned image";
  // The refused release above kept the pin, so the right image can still be released here.
  ASSERT_EQ(capture_replay_target_release(replay_, pinned), 0);
  EXPECT_EQ(frame_capture_destroy(&capture_), 10) << "the replay pins its capture";
  ASSERT_EQ(capture_replay_destroy(&replay_), 0);
  EXPECT_EQ(replay_, nullptr);
  // Destroying the replay gives its pin back, which leaves the capture free to be destroyed.
  EXPECT_EQ(capture_->pins, 0u);
}

TEST_F(ReplayTest, TimedOutWaitsResumeAndTheTargetIsRefusedMidRun) {
  open_target();
  const uint8_t grey[4] = {40, 80, 120, 255};
  clear_step(7, grey);
  DrawQuad a(W, H, 8.25f, 4.25f, 24.25f, 20.25f, kWhite);
  batch_step({a.packet});
  seal();
  const std::vector<uint8_t> original = read(&target_);
  ASSERT_EQ(capture_replay_create(&replay_, &dev_, capture_, &rd_), 0);
  // A wait is made to time out, so the start returns 13 with the run unfinished.
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1, true);
  ASSERT_EQ(capture_replay_start(replay_), 13);
  GpuImage* image = nullptr;
  EXPECT_EQ(capture_replay_target_acquire(replay_, &image), 1) << "during a run";
  // An unfinished run is carried on with capture_replay_run; a second start is refused.
  EXPECT_EQ(capture_replay_start(replay_), 10);
  int rc = 13;
  for (int i = 0; rc == 13 && i < 8; i++) rc = capture_replay_run(replay_);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(capture_replay_target_acquire(replay_, &image), 0);
  EXPECT_EQ(read(image), original);
  ASSERT_EQ(capture_replay_target_release(replay_, image), 0);
}

TEST_F(ReplayTest, AnOnlyUndefinedAttachmentNeedsNoCopy) {
  open_target();
  const uint8_t red[4] = {255, 0, 0, 255};
  clear_step(1, red, false);
  seal();
  ASSERT_EQ(capture_replay_create(&replay_, &dev_, capture_, &rd_), 0);
  EXPECT_EQ(capture_replay_has_draws(replay_), 0);
  // The count is taken after the create, so it covers the run alone. replay_once also reads the
  // target back, and that must not add an image copy either.
  const uint64_t copies = calls(VK_CALL_vkCmdCopyImage);
  const std::vector<uint8_t> got = replay_once();
  EXPECT_EQ(calls(VK_CALL_vkCmdCopyImage), copies);
  std::vector<uint8_t> want;
  // The clear covers the whole target, so the expected picture is 3072 red pixels, or 12288 bytes.
  for (uint32_t i = 0; i < W * H; i++) want.insert(want.end(), red, red + 4);
  EXPECT_EQ(got, want);
}

TEST_F(ReplayTest, ALevelOfAMipTargetDrawsThroughAViewOfThatLevel) {
  // Three levels of a 64 by 48 target measure 64 x 48, 32 x 24 and 16 x 12.
  open_target(3);
  ClearRequest r = {1, {40, 80, 120, 255}, 1.0f, 0};
  CaptureStepSpec s = {};
  s.color = &target_;
  s.level = 2;
  ASSERT_EQ(frame_capture_add_clear(capture_, &s, &r), 0);
  // Recorded by hand, because clear_step works on level 0.
  ASSERT_EQ(target_clear_record(&dev_, &clear_, &target_, 2, nullptr, &r), 0) << dev_.failure.message;
  ASSERT_EQ(target_clear_close(&clear_), 0);
  ASSERT_EQ(frame_capture_commit(capture_, 0), 0);
  // The original draw into level 2 (16 x 12) through a view of that level.
  VkImageViewCreateInfo info = {};
  info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
  info.image = target_.image;
  info.viewType = VK_IMAGE_VIEW_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  // The range starts at level 2 and holds one level and one layer, so the draw cannot reach the
  // larger levels.
  info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 2, 1, 0, 1};
  ASSERT_EQ(vkCreateImageView(dev_.device, &info, nullptr, &level_view_), VK_SUCCESS);
  // Coordinates are in pixels of level 2. A pixel is covered when its centre lies inside: in x the
  // centres from 2.5 to 9.5 fall between 2.25 and 10.25, which gives pixels 2 to 9.
  DrawQuad q(16, 12, 2.25f, 2.25f, 10.25f, 9.25f, kWhite);
  s.stages[0] = &texture_;
  const DrawPacket* list[1] = {&q.packet};
  ASSERT_EQ(frame_capture_add_batch(capture_, &s, list, 1), 0);
  DrawAttachments a = {};
  a.color = &target_;
  a.color_view = level_view_;
  a.level = 2;
  a.stages[0] = &texture_;
  DrawBatch* batch = nullptr;
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch, &a), 0);
  DrawPacket p = q.packet;
  p.deferred = 1;
  ASSERT_EQ(draw_batch_add_item(&dev_, batch, &p), 0) << dev_.failure.message;
  ASSERT_EQ(draw_batch_submit(&dev_, batch), 0) << dev_.failure.message;
  ASSERT_EQ(draw_batch_complete(&dev_, batch), 0);
  ASSERT_EQ(draw_batch_close(&dev_, &batch), 0);
  ASSERT_EQ(frame_capture_commit(capture_, 1), 0);
  ASSERT_EQ(frame_capture_set_target(capture_, &target_), 0);
  ASSERT_EQ(frame_capture_seal(capture_), 1);
  // Level 2 holds the grey clear with the textured quad over pixels 2..9 x 2..8.
  const std::vector<uint8_t> original = read_level_raw(&dev_, &target_, 2);
  ASSERT_EQ(original.size(), 16u * 12u * 4u);
  for (uint32_t y = 0; y < 12; y++) {
    for (uint32_t x = 0; x < 16; x++) {
      const bool inside = x >= 2 && x <= 9 && y >= 2 && y <= 8;
      const bool grey = memcmp(&original[(y * 16 + x) * 4], r.color, 4) == 0;
      // Proves that the quad landed where expected before the replay is compared with it. No texel
      // can equal the grey, as neighbouring texture bytes differ by 13 and the first two of the
      // grey by 40.
      ASSERT_EQ(grey, !inside) << x << "," << y;
    }
  }

  ASSERT_EQ(capture_replay_create(&replay_, &dev_, capture_, &rd_), 0);
  // Counted from after the create. The difference must still be 1 after the second run, so the
  // view is made once and used again.
  const uint64_t views = calls(VK_CALL_vkCreateImageView);
  for (int run = 0; run < 2; run++) {
    ASSERT_EQ(capture_replay_start(replay_), 0) << dev_.failure.message;
    // A second run rearms the batch and its view.
    EXPECT_EQ(calls(VK_CALL_vkCreateImageView) - views, 1u) << "one view of the target level";
    // The clear was the first step, so the second pass is the draw.
    const ReplayPass* draw_pass = replay_->passes->next;
    ASSERT_NE(draw_pass->level_view, VK_NULL_HANDLE);
    EXPECT_EQ(draw_pass->batch->views[0], draw_pass->level_view);
    GpuImage* image = nullptr;
    ASSERT_EQ(capture_replay_target_acquire(replay_, &image), 0);
    EXPECT_EQ(read_level_raw(&dev_, image, 2), original) << "run " << run;
    ASSERT_EQ(capture_replay_target_release(replay_, image), 0);
    ASSERT_NE(last_drawn(), nullptr);
    EXPECT_EQ(read_level_raw(&dev_, last_drawn(), 2), original) << "run " << run;
  }
}

TEST_F(ReplayTest, BadArgumentsAreRefused) {
  open_target();
  EXPECT_EQ(capture_replay_create(&replay_, &dev_, capture_, &rd_), 1) << "an unsealed capture";
  EXPECT_EQ(replay_, nullptr);
  const uint8_t grey[4] = {40, 80, 120, 255};
  clear_step(7, grey);
  seal();
  EXPECT_EQ(capture_replay_create(nullptr, &dev_, capture_, &rd_), 1);
  EXPECT_EQ(capture_replay_create(&replay_, nullptr, capture_, &rd_), 1);
  ASSERT_EQ(capture_replay_create(&replay_, &dev_, capture_, &rd_), 0);
  // A refused create must leave the slot alone, or the running replay would be lost without being
  // destroyed.
  CaptureReplay* first = replay_;
  EXPECT_EQ(capture_replay_create(&replay_, &dev_, capture_, &rd_), 1) << "the slot is taken";
  EXPECT_EQ(replay_, first);
  EXPECT_EQ(capture_replay_run(replay_), 1) << "never started";
  // The destroy wants the same slot that was given to the create. Accepting a copy would leave
  // replay_ pointing at freed memory.
  CaptureReplay* stray = replay_;
  EXPECT_EQ(capture_replay_destroy(&stray), 1) << "not the replay's own slot";
  EXPECT_EQ(capture_replay_start(nullptr), 1);
}

}  // namespace
