/*
 * Checks how a frame capture records steps and keeps the pixels each step saw. A step is added,
 * held as the capture's building step, committed, and read back after the capture is sealed; the
 * target is named between the last commit and the seal. Snapshots tie capture and image together:
 * an unwritten image lends the same snapshot to later steps, and a write unlinks it from the image
 * while the step keeps it. Injected timeouts stop copies halfway to show who has to wait. Captures
 * are torn down before the images, and the images before the device.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "tests/support/image_fixtures.h"
#include "tests/vulkan/images/image_test_util.h"
#include "vulkan/images/frame_capture.h"

namespace {

const uint8_t kBlue[4] = {0, 0, 255, 255};
const uint8_t kGreen[4] = {0, 255, 0, 255};

// Fixture with two 16x8 images and room for two captures. A capture is destroyed through the
// address of the slot that holds it, so tests pass plain pointers around but destroy by slot.
class CaptureTest : public WrappedImagesTest {
 protected:
  void TearDown() override {
    for (FrameCapture*& slot : slots_) {
      if (slot) {
        // A test that stops between pin and unpin leaves a count behind, and destroy answers 10
        // for a pinned capture, so the count is dropped first. The loop variable is a reference
        // because destroy needs the address of the array element itself, which it sets to null.
        slot->pins = 0;
        EXPECT_EQ(frame_capture_destroy(&slot), 0);
      }
    }
    WrappedImagesTest::TearDown();
  }
  // A colour target cleared to a colour, a sampled texture holding a gradient.
  void open_scene() {
    ASSERT_EQ(open_color(&dev_, &target(), 16, 8), 0);
    ASSERT_EQ(open_color(&dev_, &texture(), 16, 8), 0);
    ASSERT_EQ(images_clear(&dev_, &scratch_, &target(), nullptr, kBlue, 0, 0), 0);
    gradient_ = rgba_gradient(16, 8, 0);
    RgbaLevel level = level_of(gradient_, 16, 8);
    ASSERT_EQ(upload_rgba_level(&dev_, &scratch_, &texture(), 0, &level), 0);
  }
  std::vector<uint8_t> readback(GpuImage* image) {
    std::vector<uint8_t> out((size_t)image->width * image->height * 4);
    // Goes through other_, so the scratch that did the uploads and clears is left as it was. For a
    // 16x8 image the read is 16 * 8 * 4 = 512 bytes.
    EXPECT_EQ(images_readback(&dev_, &other_, image, nullptr, out.data(), out.size(), nullptr, 0), 0)
        << dev_.failure.message;
    return out;
  }
  GpuImage& target() { return images_[0]; }
  GpuImage& texture() { return images_[1]; }
  CaptureStepSpec spec() {
    CaptureStepSpec s{};
    s.color = &target();
    // The same texture sits on all three stages; the packet's program decides which of them a step
    // records.
    s.stages[0] = &texture();
    s.stages[1] = &texture();
    s.stages[2] = &texture();
    return s;
  }
  // The scene, and a capture in the first slot.
  FrameCapture* start() {
    open_scene();
    EXPECT_EQ(frame_capture_create(&slots_[0], &dev_), 0);
    return slots_[0];
  }
  FrameCapture* slots_[2] = {};
  PacketFixture quad_{9, 4, 0, 10};  // a screen quad sampling stage 0 only
  // Holds the address of a sibling member, so the fixture must not be copied while a test uses the
  // array.
  const DrawPacket* packets[1] = {&quad_.packet};
  std::vector<uint8_t> gradient_;
};

TEST_F(CaptureTest, SnapshotKeepsWhatTheStepSaw) {
  FrameCapture* c = start();
  ASSERT_NE(c, nullptr);
  CaptureStepSpec s = spec();
  ASSERT_EQ(frame_capture_add_batch(c, &s, packets, 1), 0) << dev_.failure.message;
  // The step stays in building until it is committed, so its slots can be inspected here. Stages 1
  // and 2 stay null although the spec names a texture for them, because the program does not
  // sample them.
  const CaptureStep* step = c->building;
  EXPECT_NE(step->slots[CAPTURE_SLOT_COLOR], nullptr);
  EXPECT_NE(step->slots[CAPTURE_SLOT_STAGE0], nullptr);
  EXPECT_EQ(step->slots[CAPTURE_SLOT_STAGE0 + 1], nullptr);
  EXPECT_EQ(step->slots[CAPTURE_SLOT_STAGE0 + 2], nullptr);
  // The packets are the capture's own copies.
  EXPECT_NE(capture_step_packet(step, 0), &quad_.packet);
  EXPECT_EQ(memcmp(capture_step_packet(step, 0)->vertices, quad_.vertices.data(), quad_.vertices.size()), 0);
  // The second argument has to fit the step: this batch wants 1, while the clear and aa steps in
  // the later tests want 0. A mismatch returns 1 and leaves the step building, so the right value
  // still works afterwards.
  EXPECT_EQ(frame_capture_commit(c, 0), 1);
  EXPECT_EQ(frame_capture_commit(c, 2), 1);
  ASSERT_EQ(frame_capture_commit(c, 1), 0);
  // The texture changes after the step; the snapshot does not.
  const uint8_t white[4] = {255, 255, 255, 255};
  ASSERT_EQ(images_clear(&dev_, &scratch_, &texture(), nullptr, white, 0, 0), 0);
  // The clear cut the link from image to snapshot; the step's attachment still holds the snapshot.
  EXPECT_EQ(texture().snapshot, nullptr);
  ASSERT_EQ(frame_capture_set_target(c, &target()), 0);
  // Seal answers 1 when it sealed and 0 when it did not, the reverse of the error codes around it.
  EXPECT_EQ(frame_capture_seal(c), 1);
  EXPECT_EQ(frame_capture_seal(c), 0);

  const CaptureStep* first = frame_capture_first_step(c);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(capture_step_kind(first), (int)CAPTURE_STEP_BATCH);
  EXPECT_EQ(capture_step_packet_count(first), 1u);
  EXPECT_EQ(capture_step_next(first), nullptr);
  EXPECT_EQ(capture_step_kind(nullptr), -1);
  EXPECT_EQ(capture_step_clear(first), nullptr);
  GpuImage* seen = capture_attachment_image(capture_step_attachment(first, CAPTURE_SLOT_STAGE0));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(readback(seen), gradient_);
  GpuImage* before = capture_attachment_image(capture_step_attachment(first, CAPTURE_SLOT_COLOR));
  ASSERT_NE(before, nullptr);
  // Two equal colours turn the checkerboard into a solid blue image.
  EXPECT_EQ(readback(before), rgba_checkerboard(16, 8, 1, kBlue, kBlue));
  CaptureAttachmentInfo info;
  ASSERT_EQ(capture_attachment_info(capture_step_attachment(first, CAPTURE_SLOT_STAGE0), &info), 0);
  EXPECT_EQ(info.width, 16u);
  EXPECT_EQ(info.undefined, 0u);
  // The target was not written after the step, so naming it gives the attachment the step already
  // has.
  EXPECT_EQ(frame_capture_target(c), capture_step_attachment(first, CAPTURE_SLOT_COLOR));
  EXPECT_EQ(frame_capture_device(c), &dev_);

  // Destroying a pinned capture changes nothing.
  ASSERT_EQ(frame_capture_pin(c), 0);
  EXPECT_EQ(frame_capture_destroy(&slots_[0]), 10);
  EXPECT_EQ(slots_[0], c);
  EXPECT_EQ(frame_capture_first_step(c), first);
  EXPECT_EQ(frame_capture_unpin(c), 0);
  EXPECT_EQ(frame_capture_destroy(&slots_[0]), 0);
  EXPECT_EQ(slots_[0], nullptr);
}

TEST_F(CaptureTest, UndefinedImagesNeedNoSnapshot) {
  ASSERT_EQ(open_color(&dev_, &target(), 16, 8), 0);
  ASSERT_EQ(frame_capture_create(&slots_[0], &dev_), 0);
  FrameCapture* c = slots_[0];
  CaptureStepSpec s{};
  s.color = &target();
  ClearRequest clear = {1, {1, 2, 3, 4}, 1.0f, 0};
  // An image with an undefined layout has no pixels to keep. Its attachment is flagged instead of
  // copied, and the unchanged submission count shows that no work was sent.
  const uint64_t submitted = dev_.submitted_count;
  ASSERT_EQ(frame_capture_add_clear(c, &s, &clear), 0);
  const CaptureAttachment* a = c->building->slots[CAPTURE_SLOT_COLOR];
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->undefined, 1u);
  EXPECT_EQ(a->snapshot, nullptr);
  EXPECT_EQ(dev_.submitted_count, submitted);
  EXPECT_EQ(frame_capture_commit(c, 1), 1);
  ASSERT_EQ(frame_capture_commit(c, 0), 0);
  ASSERT_EQ(frame_capture_set_target(c, &target()), 0);
  ASSERT_EQ(frame_capture_seal(c), 1);
  const ClearRequest* kept = capture_step_clear(frame_capture_first_step(c));
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(memcmp(kept, &clear, sizeof clear), 0);
}

TEST_F(CaptureTest, PendingSnapshotHoldsBackTheWriter) {
  FrameCapture* c = start();
  ASSERT_NE(c, nullptr);
  CaptureStepSpec s = spec();
  // The copy of the colour target times out: the step waits, and is finished later.
  time_out_next_wait();
  EXPECT_EQ(frame_capture_add_batch(c, &s, packets, 1), 13);
  EXPECT_EQ(frame_capture_commit(c, 1), 1);
  // Picks up the building step where the timeout left it; before this the commit is refused.
  ASSERT_EQ(capture_step_snapshot(c), 0);
  ASSERT_EQ(frame_capture_commit(c, 1), 0);
  // Unwritten images share the snapshots they have.
  const uint64_t submitted = dev_.submitted_count;
  ASSERT_EQ(frame_capture_add_batch(c, &s, packets, 1), 0);
  ASSERT_EQ(frame_capture_commit(c, 1), 0);
  EXPECT_EQ(dev_.submitted_count, submitted);
  // Once the texture is written again its next copy times out: a writer must wait too.
  const uint8_t white[4] = {255, 255, 255, 255};
  ASSERT_EQ(images_clear(&dev_, &scratch_, &texture(), nullptr, white, 0, 0), 0);
  CaptureStepSpec second = spec();
  // An undefined image would be recorded without a copy, leaving no wait for the injected timeout
  // to hit.
  ASSERT_NE(texture().layout, (uint32_t)VK_IMAGE_LAYOUT_UNDEFINED);
  time_out_next_wait();
  // The target still has its snapshot, so the texture's is the one copy this step sends. It is
  // linked to the image while still pending.
  EXPECT_EQ(frame_capture_add_batch(c, &second, packets, 1), 13);
  EXPECT_NE(texture().snapshot, nullptr);
  time_out_next_wait();
  // The pending copy must hold white, so the clear has to settle it before writing green. The call
  // that times out returns 13 and has to be repeated to get the image cleared.
  EXPECT_EQ(images_clear(&dev_, &scratch_, &texture(), nullptr, kGreen, 0, 0), 13);
  ASSERT_EQ(images_clear(&dev_, &scratch_, &texture(), nullptr, kGreen, 0, 0), 0);
  ASSERT_EQ(capture_step_snapshot(c), 0);
  ASSERT_EQ(frame_capture_commit(c, 1), 0);
  // Writing the target after it is named takes it away again.
  ASSERT_EQ(frame_capture_set_target(c, &target()), 0);
  ASSERT_EQ(images_clear(&dev_, &scratch_, &target(), nullptr, kGreen, 0, 0), 0);
  // The write reset the target, and seal returns 0 until it is named again.
  EXPECT_EQ(c->target_set, 0u);
  EXPECT_EQ(frame_capture_seal(c), 0);
  ASSERT_EQ(frame_capture_set_target(c, &target()), 0);
  ASSERT_EQ(frame_capture_seal(c), 1);
  // Three batches were committed; this is the third, recorded while the texture was white.
  const CaptureStep* last = capture_step_next(capture_step_next(frame_capture_first_step(c)));
  ASSERT_NE(last, nullptr);
  GpuImage* seen = capture_attachment_image(capture_step_attachment(last, CAPTURE_SLOT_STAGE0));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(readback(seen), rgba_checkerboard(16, 8, 1, white, white));
}

TEST_F(CaptureTest, StepsAreCheckedAndAborted) {
  open_scene();
  ASSERT_EQ(frame_capture_create(&slots_[0], &dev_), 0);
  ASSERT_EQ(frame_capture_create(&slots_[1], &dev_), 0);
  FrameCapture* c = slots_[0];
  PacketFixture plain(9, 4, 0, 10);
  PacketFixture query(12, 4, 0, 13);
  query.packet.visibility = 1;
  const DrawPacket* mixed[2] = {&plain.packet, &query.packet};
  const DrawPacket* queries[1] = {&query.packet};
  CaptureStepSpec s = spec();
  // A packet with visibility set cannot share a batch with one that has none.
  EXPECT_EQ(frame_capture_add_batch(c, &s, mixed, 2), 1);
  EXPECT_EQ(frame_capture_add_batch(c, &s, mixed, 0), 1);
  CaptureStepSpec no_target{};
  EXPECT_EQ(frame_capture_add_batch(c, &no_target, queries, 1), 1);
  CaptureStepSpec bad_level = spec();
  // The target has a single level, so level 1 does not exist.
  bad_level.level = 1;
  EXPECT_EQ(frame_capture_add_batch(c, &bad_level, queries, 1), 1);
  PacketFixture malformed(9, 4, 0, 10);
  malformed.packet.vertex_count = 0;
  const DrawPacket* bad[1] = {&malformed.packet};
  EXPECT_EQ(frame_capture_add_batch(c, &s, bad, 1), 1);
  EXPECT_EQ(c->building, nullptr);
  // 17 reaches one past the target's width of 16.
  const uint32_t rect[4] = {0, 0, 17, 8};
  EXPECT_EQ(frame_capture_add_aa(c, &target(), 1, rect), 1);
  EXPECT_EQ(frame_capture_add_aa(c, &target(), 3, rect), 1);
  EXPECT_EQ(frame_capture_add_clear(c, &s, nullptr), 1);
  // The refused calls left no attachment behind.
  EXPECT_EQ(c->attachments, nullptr);

  // A query batch is the second kind of batch step; program 13 samples nothing.
  ASSERT_EQ(frame_capture_add_batch(c, &s, queries, 1), 0);
  EXPECT_EQ(c->building->kind, (uint32_t)CAPTURE_STEP_CLASS_BATCH);
  EXPECT_EQ(c->building->slots[CAPTURE_SLOT_STAGE0], nullptr);
  // While a step is building, naming a target, sealing and pinning are all refused.
  EXPECT_EQ(frame_capture_set_target(c, &target()), 1);
  EXPECT_EQ(frame_capture_seal(c), 0);
  EXPECT_EQ(frame_capture_pin(c), 1);
  // Aborting drops what only this step used.
  ASSERT_EQ(frame_capture_abort_step(c), 0);
  EXPECT_EQ(c->attachments, nullptr);
  EXPECT_EQ(target().attachments, nullptr);
  EXPECT_EQ(target().snapshot, nullptr);

  const uint32_t ok_rect[4] = {2, 2, 14, 6};
  ASSERT_EQ(frame_capture_add_aa(c, &target(), 2, ok_rect), 0);
  EXPECT_EQ(frame_capture_commit(c, 1), 1);
  ASSERT_EQ(frame_capture_commit(c, 0), 0);
  ASSERT_EQ(frame_capture_set_target(c, &target()), 0);
  ASSERT_EQ(frame_capture_seal(c), 1);
  uint32_t mode = 0, got[4] = {};
  ASSERT_EQ(capture_step_aa(frame_capture_first_step(c), &mode, got), 0);
  EXPECT_EQ(mode, 2u);
  EXPECT_EQ(memcmp(got, ok_rect, sizeof got), 0);
  // Sealed: the images are no longer followed, and a sealed capture takes no steps.
  EXPECT_EQ(target().attachments, nullptr);
  EXPECT_EQ(frame_capture_add_aa(c, &target(), 2, ok_rect), 1);

  FrameCapture* other = slots_[1];
  ASSERT_EQ(frame_capture_swap(&slots_[0], &slots_[1]), 0);
  EXPECT_EQ(slots_[0], other);
  EXPECT_EQ(slots_[1], c);
  // Swap moves the pointers and also updates each capture's record of its slot, which destroy
  // through the new slot relies on.
  EXPECT_EQ(c->owner_slot, &slots_[1]);
  EXPECT_EQ(frame_capture_destroy(&slots_[0]), 0);
  FrameCapture* stray = nullptr;
  EXPECT_EQ(frame_capture_destroy(&stray), 1);
  // Create refuses an occupied slot, so c stays where TearDown finds it.
  EXPECT_EQ(frame_capture_create(&slots_[1], &dev_), 1);
}

TEST_F(CaptureTest, ClosingAnImageSettlesItsSnapshot) {
  FrameCapture* c = start();
  ASSERT_NE(c, nullptr);
  CaptureStepSpec s = spec();
  ASSERT_EQ(frame_capture_add_batch(c, &s, packets, 1), 0);
  ASSERT_EQ(frame_capture_commit(c, 1), 0);
  ImageSnapshot* snapshot = c->first->slots[CAPTURE_SLOT_STAGE0]->snapshot;
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->image_link, &texture());
  // A copy still pending makes the close wait as any writer does.
  ASSERT_EQ(images_clear(&dev_, &scratch_, &texture(), nullptr, kGreen, 0, 0), 0);
  CaptureStepSpec again = spec();
  time_out_next_wait();
  EXPECT_EQ(frame_capture_add_batch(c, &again, packets, 1), 13);
  ImageSnapshot* pending = texture().snapshot;
  ASSERT_NE(pending, nullptr);
  time_out_next_wait();
  EXPECT_EQ(image_close(&dev_, &texture()), 13);
  // A close that times out leaves the image open, so the caller can simply close it again.
  EXPECT_EQ(texture().live, 1u);
  ASSERT_EQ(image_close(&dev_, &texture()), 0);
  // The snapshots outlive the image, unlinked from it.
  EXPECT_EQ(pending->image_link, nullptr);
  // The reference left belongs to the second step, which is still building; TearDown destroys the
  // capture in that state.
  EXPECT_EQ(pending->references, 1);
  EXPECT_EQ(pending->completed, 1u);
  EXPECT_EQ(snapshot->image_link, nullptr);
  EXPECT_EQ(readback(&snapshot->image), gradient_);
  EXPECT_EQ(readback(&pending->image), rgba_checkerboard(16, 8, 1, kGreen, kGreen));
}

}  // namespace
