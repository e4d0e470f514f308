/*
 * Runs draw batches through opening, adding, submission, completion and closing, checking return
 * codes, batch state and how many Vulkan calls are recorded. The fixture first brings its three
 * images into known layouts, so a test can open a batch on them at once and add packets to it.
 * Call counters are read just before the step under test and compared as differences, because
 * setup makes Vulkan calls as well. Two tests skip batches and run a runtime pass directly, for
 * the refusal of deferred packets and for four-sample readback.
 */
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/stderr_capture.h"
#include "tests/vulkan/draw/draw_fixture.h"
#include "vulkan/draw/runtime_pass.h"

namespace {

// Holds up to two batches per test. A test may leave either one open, since TearDown closes both
// before the base class closes the images they were opened on.
class BatchTest : public DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the commands below would run on a device or images that failed to open.
    if (HasFatalFailure()) return;
    ASSERT_EQ(vk_command_begin(&dev_), 0);
    ASSERT_EQ(image_transition(&dev_, &color_, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                               VK_ACCESS_TRANSFER_WRITE_BIT, 1), 0);
    ASSERT_EQ(image_transition(&dev_, &depth_, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                               VK_ACCESS_TRANSFER_WRITE_BIT, 1), 0);
    ASSERT_EQ(image_transition(&dev_, &texture_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, 1),
              0);
    ASSERT_EQ(vk_command_submit(&dev_, 0, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(vk_command_wait(&dev_, 5000000000ull), 0);
    // The tracked layouts are set by hand, and only after the wait, when the transitions recorded
    // above have run on the GPU. Later barriers start from these values.
    image_layout_set(&color_, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    image_layout_set(&depth_, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    image_layout_set(&texture_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // Replaces the byte pattern of the base fixture. All-zero bytes read as 0.0 in a float field,
    // so no vertex position is a stray or non-finite number.
    std::fill(vertices_.begin(), vertices_.end(), 0);
  }
  void TearDown() override {
    {
      // The inner scope ends this capture before the base teardown starts its own.
      StderrCapture quiet;
      // Either pointer may still be null here, as in tests that open one batch or none, and the
      // close is still expected to return 0.
      EXPECT_EQ(draw_batch_close(&dev_, &second_), 0);
      EXPECT_EQ(draw_batch_close(&dev_, &batch_), 0);
    }
    DrawTest::TearDown();
  }
  // The stages stay null. Tests that sample an image set them on the returned copy.
  DrawAttachments attachments() {
    DrawAttachments a = {};
    a.color = &color_;
    a.depth = &depth_;
    return a;
  }
  // A deferred draw that samples nothing.
  DrawPacket deferred() {
    // A batch takes only packets with deferred set; RefusedPacketsRearmAndSecondBatch shows code 2
    // without it.
    DrawPacket p = packet(12, 13);
    p.deferred = 1;
    return p;
  }
  DrawBatch* batch_ = nullptr;
  DrawBatch* second_ = nullptr;
};

TEST_F(BatchTest, FullBatchIsOneRenderPassAndOneSubmission) {
  const DrawAttachments a = attachments();
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch_, &a), 0);
  // 1 means this batch holds the arenas. A second batch opened meanwhile gets 0.
  EXPECT_EQ(batch_->arena_batch, 1u);
  const DrawPacket p = deferred();
  for (uint32_t i = 0; i < BATCH_STATES; i++) ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0) << i;
  // The batch is exactly full, so one more packet is refused with code 3. The draw count after
  // submission, BATCH_STATES and not one more, shows that the refused packet left nothing behind.
  EXPECT_EQ(draw_batch_add_item(&dev_, batch_, &p), 3);
  // Read after the adds, so the differences below cover the submission alone.
  const uint64_t passes = calls(VK_CALL_vkCmdBeginRenderPass), submits = calls(VK_CALL_vkQueueSubmit);
  const uint64_t pipelines = calls(VK_CALL_vkCmdBindPipeline), draws = calls(VK_CALL_vkCmdDraw);
  ASSERT_EQ(draw_batch_submit(&dev_, batch_), 0) << dev_.failure.message;
  EXPECT_EQ(calls(VK_CALL_vkCmdBeginRenderPass) - passes, 1u);
  EXPECT_EQ(calls(VK_CALL_vkQueueSubmit) - submits, 1u);
  EXPECT_EQ(calls(VK_CALL_vkCmdBindPipeline) - pipelines, 1u) << "equal pipelines are bound once";
  EXPECT_EQ(calls(VK_CALL_vkCmdDraw) - draws, (uint64_t)BATCH_STATES);
  ASSERT_EQ(draw_batch_complete(&dev_, batch_), 0);
  EXPECT_EQ(draw_batch_complete(&dev_, batch_), 0) << "a complete batch completes again";
  EXPECT_EQ(color_.layout, (uint32_t)VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(color_.layout_known, 1u);
}

TEST_F(BatchTest, ConsecutiveDrawsRecordOnlyWhatDiffers) {
  const DrawAttachments a = attachments();
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch_, &a), 0);
  DrawPacket p = deferred();
  ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0);
  // The packet starts with viewport_x at 0, so this is the single field in which the two draws
  // differ.
  p.viewport_x = 8.0f;
  ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0);
  const VkWrapperCall watched[] = {VK_CALL_vkCmdBindPipeline,   VK_CALL_vkCmdSetViewport,
                                   VK_CALL_vkCmdSetScissor,     VK_CALL_vkCmdBindVertexBuffers,
                                   VK_CALL_vkCmdSetBlendConstants, VK_CALL_vkCmdDraw};
  // Runs parallel to the watched calls. Two draws give two vkCmdDraw calls and, because x goes
  // from 0 to 8, two viewports; pipeline, scissor, vertex buffer and blend constants are equal and
  // are recorded once.
  const uint64_t want[] = {1, 2, 1, 1, 1, 2};
  uint64_t before[6];
  for (int i = 0; i < 6; i++) before[i] = calls(watched[i]);
  ASSERT_EQ(draw_batch_submit(&dev_, batch_), 0) << dev_.failure.message;
  for (int i = 0; i < 6; i++) EXPECT_EQ(calls(watched[i]) - before[i], want[i]) << "call " << i;
  ASSERT_EQ(draw_batch_complete(&dev_, batch_), 0);
}

TEST_F(BatchTest, RefusedPacketsRearmAndSecondBatch) {
  const DrawAttachments a = attachments();
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch_, &a), 0);
  DrawPacket p = deferred();
  // The two refusals are tried one at a time: first a packet that is not deferred, then a deferred
  // one that asks for readback.
  p.deferred = 0;
  {
    StderrCapture err;
    EXPECT_EQ(draw_batch_add_item(&dev_, batch_, &p), 2);
    p.deferred = 1;
    p.readback = 1;
    EXPECT_EQ(draw_batch_add_item(&dev_, batch_, &p), 2);
    // The refusal is reported through the device's failure record, checked below, and prints
    // nothing.
    EXPECT_EQ(err.text(), "");
  }
  EXPECT_STREQ(dev_.failure.message, "batched draw requires deferred submission without source readback");
  EXPECT_STREQ(dev_.failure.label, "native draw admission");
  // Refused packets take no place, so the next accepted draw becomes item 0, the index used for
  // the visibility result below.
  EXPECT_EQ(batch_->count, 0u);
  p.readback = 0;
  p.visibility = 1;
  ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0);
  // A second batch on the same runtime draw opens while the first is still open; it just goes
  // without the arenas.
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &second_, &a), 0);
  EXPECT_EQ(second_->arena_batch, 0u) << "the arenas are held by the first batch";
  ASSERT_EQ(draw_batch_submit(&dev_, batch_), 0);
  // 7 is neither of the flag values expected below, so a flag that was never written would show.
  uint64_t value = 7;
  uint32_t flag = 7;
  EXPECT_EQ(draw_batch_visibility_result(&dev_, batch_, 0, &value, &flag), 12) << "not before the wait";
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(draw_batch_submit(&dev_, batch_), 1) << "already submitted";
  ASSERT_EQ(draw_batch_complete(&dev_, batch_), 0);
  EXPECT_EQ(draw_batch_visibility_result(&dev_, batch_, 0, &value, &flag), 0);
  EXPECT_EQ(flag, 1u);
  // The batch has one draw, so index 1 is already out of range.
  EXPECT_EQ(draw_batch_visibility_result(&dev_, batch_, 1, &value, &flag), 1);
  // Rearming returns a completed batch to the open state with its draws kept: the submission below
  // follows without any new add.
  ASSERT_EQ(draw_batch_rearm(&dev_, batch_), 0);
  EXPECT_EQ(batch_->state, (uint32_t)BATCH_OPEN);
  ASSERT_EQ(draw_batch_submit(&dev_, batch_), 0) << "the same draws again";
  ASSERT_EQ(draw_batch_complete(&dev_, batch_), 0);
}

// The next batch over the same runtime draw reuses the closed batch's states: nothing of a
// draw before, such as its visibility query, carries over.
TEST_F(BatchTest, ALaterBatchStartsFromCleanStates) {
  const DrawAttachments a = attachments();
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch_, &a), 0);
  DrawPacket p = deferred();
  // The first batch's draw uses a visibility query, which is what would show up in the next batch
  // if a state were reused without being reset.
  p.visibility = 1;
  ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0);
  ASSERT_EQ(draw_batch_submit(&dev_, batch_), 0) << dev_.failure.message;
  ASSERT_EQ(draw_batch_complete(&dev_, batch_), 0);
  // The close has to come before the next open. With the first batch still open the new one would
  // not get the arenas, and the assertion on arena_batch would fail.
  ASSERT_EQ(draw_batch_close(&dev_, &batch_), 0);
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch_, &a), 0);
  ASSERT_EQ(batch_->arena_batch, 1u);
  p.visibility = 0;
  ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0);
  // Looked at before the submission, so that the state is seen as the add left it.
  EXPECT_EQ(batch_->draws[0]->query_pool, (VkQueryPool)VK_NULL_HANDLE);
  EXPECT_EQ(batch_->draws[0]->finished, 0u);
  const uint64_t queries = calls(VK_CALL_vkCmdBeginQuery);
  ASSERT_EQ(draw_batch_submit(&dev_, batch_), 0) << dev_.failure.message;
  EXPECT_EQ(calls(VK_CALL_vkCmdBeginQuery) - queries, 0u);
  ASSERT_EQ(draw_batch_complete(&dev_, batch_), 0);
}

TEST_F(BatchTest, TextureOfFiveHundredDrawsIsTransitionedOnce) {
  DrawAttachments a = attachments();
  // All three stages name the same image, so it is shared within a draw as well as between draws.
  a.stages[0] = a.stages[1] = a.stages[2] = &texture_;
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch_, &a), 0);
  DrawPacket p = packet(4, 2);
  p.deferred = 1;
  // 500 must not exceed BATCH_STATES, or an add would return 3 as in the full batch test.
  for (uint32_t i = 0; i < 500; i++) ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0) << i;
  const uint64_t before = calls(VK_CALL_vkCmdPipelineBarrier);
  ASSERT_EQ(draw_batch_submit(&dev_, batch_), 0) << dev_.failure.message;
  // A barrier per draw would give at least 500 here. The count stays at four however many draws
  // share the texture.
  EXPECT_EQ(calls(VK_CALL_vkCmdPipelineBarrier) - before, 4u) << "texture, colour, depth and the host writes";
  ASSERT_NE(batch_->sampled, nullptr);
  EXPECT_EQ(batch_->sampled->count, 1u);
  ASSERT_EQ(draw_batch_complete(&dev_, batch_), 0);
  // SetUp left the texture in the transfer destination layout, so this also shows that the tracked
  // layout follows the single transition.
  EXPECT_EQ(texture_.layout, (uint32_t)VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

TEST_F(BatchTest, SampledImageReplacedBeforeSubmission) {
  DrawAttachments a = attachments();
  a.stages[0] = &texture_;
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch_, &a), 0);
  DrawPacket p = packet(4, 2);
  p.deferred = 1;
  ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0);
  // Changing the serial stored with the draw makes it disagree with the texture's, as if the image
  // had been replaced after the add, while the texture itself stays usable for teardown.
  batch_->draws[0]->stage_serials[0]++;
  EXPECT_EQ(draw_batch_submit(&dev_, batch_), 2);
  EXPECT_STREQ(dev_.failure.message, "batch sampled image no longer valid at submission");
  EXPECT_EQ(batch_->state, (uint32_t)BATCH_OPEN) << "nothing was recorded";
}

TEST_F(BatchTest, SampledImageClosedBeforeSubmission) {
  GpuImage sampled = {};
  ASSERT_EQ(image_open(&dev_, &sampled, 16, 8, 1, VK_FORMAT_R8G8B8A8_UNORM,
                       VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                       IMAGE_ENCODING_COLOR, 1),
            0);
  // A newly opened image has no defined contents or layout, so it gets the same transition, wait
  // and tracked layout as the fixture's images in SetUp.
  ASSERT_EQ(vk_command_begin(&dev_), 0);
  ASSERT_EQ(image_transition(&dev_, &sampled, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, 1),
            0);
  ASSERT_EQ(vk_command_submit(&dev_, 0, nullptr, nullptr, 0, nullptr), 0);
  ASSERT_EQ(vk_command_wait(&dev_, 5000000000ull), 0);
  image_layout_set(&sampled, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  // The batch is opened on the fixture's texture; one draw samples another image.
  DrawAttachments a = attachments();
  a.stages[0] = &texture_;
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch_, &a), 0);
  DrawPacket p = packet(4, 2);
  p.deferred = 1;
  DrawAttachments other = a;
  other.stages[0] = &sampled;
  // This add takes its own attachments, unlike draw_batch_add_item, which is given none and uses
  // those the batch was opened on.
  ASSERT_EQ(draw_batch_add(&dev_, batch_, &other, &p), 0) << dev_.failure.message;
  // The close succeeds although a batched draw samples the image, so it is the submission that has
  // to notice. A colour image held by a batched draw behaves differently: its close returns 10.
  ASSERT_EQ(image_close(&dev_, &sampled), 0);
  const uint64_t submits = calls(VK_CALL_vkQueueSubmit);
  EXPECT_EQ(draw_batch_submit(&dev_, batch_), 2);
  EXPECT_STREQ(dev_.failure.message, "batch sampled image no longer valid at submission");
  // The refusal comes before anything reaches the queue.
  EXPECT_EQ(calls(VK_CALL_vkQueueSubmit), submits);
  EXPECT_EQ(batch_->state, (uint32_t)BATCH_OPEN);
}

TEST_F(BatchTest, ColourImageReopenedAfterOpen) {
  const DrawAttachments a = attachments();
  ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch_, &a), 0);
  const DrawPacket p = deferred();
  ASSERT_EQ(draw_batch_add_item(&dev_, batch_, &p), 0);
  EXPECT_EQ(image_close(&dev_, &color_), 10) << "a batched draw's framebuffer holds the colour view";
  EXPECT_EQ(color_.live, 1u);
  // Were it replaced anyway, the batch would no longer match its colour image.
  const uint64_t opened = batch_->serials[0];
  // Any value other than the recorded serial would do; it stands for a colour image replaced
  // behind the batch's back.
  batch_->serials[0] = 0;
  EXPECT_EQ(draw_batch_submit(&dev_, batch_), 1);
  // The true serial goes back before the close, so the batch is closed in the state in which it
  // was opened.
  batch_->serials[0] = opened;
  ASSERT_EQ(draw_batch_close(&dev_, &batch_), 0);
}

// A driver may give a new image (and its view) the handles of one closed before, as Wine's
// does: a batch must not take the reopened image for the one it was opened on. The batch's
// view of the old image is set to the new one's, as such a driver would have it.
TEST_F(BatchTest, TargetReopenedWithTheSameHandlesIsNotCurrent) {
  const uint32_t color_usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                               VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  // One image to close and reopen, with the arguments for reopening it.
  struct Case {
    const char* name;
    GpuImage* image;
    uint32_t slot;  // in the batch's record: colour, depth, stages
    uint32_t format, usage, aspect, encoding, width, height;
  };
  // Format, usage, aspect, encoding and size repeat those of the fixture's SetUp, so the reopened
  // image matches the old one in everything but its identity.
  const Case cases[] = {
      {"colour", &color_, 0, VK_FORMAT_R8G8B8A8_UNORM, color_usage, VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR,
       64, 48},
      {"depth", &depth_, 1, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
       VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, IMAGE_ENCODING_DEPTH_STENCIL, 64, 48},
      {"stage", &texture_, 2, VK_FORMAT_R8G8B8A8_UNORM, color_usage, VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR,
       16, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DrawAttachments a = attachments();
    a.stages[0] = &texture_;
    ASSERT_EQ(draw_batch_open(&dev_, &rd_, &batch_, &a), 0);
    EXPECT_EQ(draw_batch_targets_current(batch_), 1);
    // No draw has been added yet, so no framebuffer holds the view and the close succeeds, unlike
    // in ColourImageReopenedAfterOpen.
    ASSERT_EQ(image_close(&dev_, c.image), 0) << dev_.failure.message;
    ASSERT_EQ(image_open(&dev_, c.image, c.width, c.height, 1, c.format, c.usage, c.aspect, c.encoding, 1), 0);
    // With the view handles made equal, a comparison of views alone would call the batch current,
    // so the 0 expected next has to come from another part of the record.
    batch_->views[c.slot] = c.image->view;
    EXPECT_EQ(draw_batch_targets_current(batch_), 0);
    const DrawPacket p = deferred();
    EXPECT_EQ(draw_batch_add_item(&dev_, batch_, &p), 10);
    // Command buffer begins are counted too, to show that the refusal comes before recording
    // starts and not just before the queue.
    const uint64_t submits = calls(VK_CALL_vkQueueSubmit), begins = calls(VK_CALL_vkBeginCommandBuffer);
    EXPECT_EQ(draw_batch_submit(&dev_, batch_), 1);
    EXPECT_EQ(calls(VK_CALL_vkQueueSubmit), submits);
    EXPECT_EQ(calls(VK_CALL_vkBeginCommandBuffer), begins);
    EXPECT_EQ(batch_->state, (uint32_t)BATCH_OPEN);
    // Closed in every round, since the next one opens a new batch into the same pointer.
    ASSERT_EQ(draw_batch_close(&dev_, &batch_), 0);
  }
}

TEST_F(BatchTest, RuntimePassRefusesDeferredAndFinishes) {
  DrawPacket p = packet(12, 13);
  p.deferred = 1;
  const DrawAttachments a = attachments();
  // A runtime pass refuses exactly what a batch requires. The slot must stay null, so the same
  // slot can be used for the accepted packet below.
  EXPECT_EQ(runtime_pass_execute(&dev_, &rd_, &slots_[0], &a, &p), 2);
  EXPECT_EQ(slots_[0], nullptr);
  p.deferred = 0;
  p.visibility = 1;
  ASSERT_EQ(runtime_pass_execute(&dev_, &rd_, &slots_[0], &a, &p), 0) << dev_.failure.message;
  EXPECT_EQ(slots_[0]->finished, 1u);
  // The pass has already finished inside execute; finishing it again is harmless and returns 0.
  EXPECT_EQ(runtime_pass_finish(&dev_, slots_[0]), 0);
  uint64_t value = 0;
  uint32_t flag = 0;
  EXPECT_EQ(draw_visibility_result(&dev_, slots_[0], &value, &flag), 0);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(color_.layout, (uint32_t)VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
}

TEST_F(BatchTest, FourSampleReadbackComesFromTheCompanions) {
  const uint32_t color_usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                               VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  GpuImage color = {}, depth = {};
  ASSERT_EQ(image_open_with_companion(&dev_, &color, 64, 48, 1, VK_FORMAT_R8G8B8A8_UNORM, color_usage,
                                      VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR, 4),
            0);
  ASSERT_EQ(image_open_with_companion(&dev_, &depth, 64, 48, 1, VK_FORMAT_D32_SFLOAT_S8_UINT,
                                      VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                                      VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT,
                                      IMAGE_ENCODING_DEPTH_STENCIL, 4),
            0);
  // Each image is followed by its companion, in the same order as the layouts below. The
  // companions are separate images and need transitions of their own.
  GpuImage* all[4] = {&color, color.companion, &depth, depth.companion};
  const uint32_t layouts[4] = {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                               VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                               VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
  ASSERT_EQ(vk_command_begin(&dev_), 0);
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(image_transition(&dev_, all[i], layouts[i], VK_ACCESS_TRANSFER_WRITE_BIT, 1), 0) << i;
  }
  ASSERT_EQ(vk_command_submit(&dev_, 0, nullptr, nullptr, 0, nullptr), 0);
  ASSERT_EQ(vk_command_wait(&dev_, 5000000000ull), 0);
  for (int i = 0; i < 4; i++) image_layout_set(all[i], layouts[i]);

  DrawAttachments a = {};
  a.color = &color;
  a.depth = &depth;
  DrawPacket p = packet(12, 13);
  p.readback = 1;
  ASSERT_EQ(runtime_pass_execute(&dev_, &rd_, &slots_[0], &a, &p), 0) << dev_.failure.message;
  EXPECT_EQ(color.layout, (uint32_t)VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(color.layout_known, 1u);
  // The companions end as transfer sources, which the readback copies from, while the four-sample
  // images return to their attachment layouts for the next draw.
  EXPECT_EQ(color.companion->layout, (uint32_t)VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  EXPECT_EQ(depth.layout, (uint32_t)VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  EXPECT_EQ(depth.companion->layout, (uint32_t)VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // Four bytes a pixel for both colour and packed depth, 64 x 48 x 4 = 12288 each, so the single
  // size passed to the copy fits both buffers.
  std::vector<uint8_t> rgba(64 * 48 * 4), packed(64 * 48 * 4);
  const int rc = runtime_pass_readback_copy(&dev_, slots_[0], rgba.data(), packed.data(), rgba.size());
  // The depth was never written, so its resolved values may lie outside [0, 1]: the copy
  // either packs them or says so.
  EXPECT_TRUE(rc == 0 || rc == 16) << rc;
  // The draw state is released before the images its pass was built on.
  EXPECT_EQ(draw_state_release(&dev_, &slots_[0]), 0);
  EXPECT_EQ(image_close(&dev_, &depth), 0);
  EXPECT_EQ(image_close(&dev_, &color), 0);
}

}  // namespace
