/*
 * Follows render targets from creation through clears, draws, readbacks, leases and bindings to
 * closing, and checks what each step does to the target's counters. A successful write advances
 * content_epoch and stamps it on the attachments written, and a readback stays valid only while
 * that epoch stands. The uncertain flag marks contents that are not known and blocks readback
 * until clears or uploads define them. The core allows one open batch and one pending target at a
 * time, and either makes it refuse other work until it is finished or settled. Leases and bindings
 * count as borrows, which must return to zero before the target can be changed or closed.
 */
#include <fenv.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <thread>
#include <vector>

#include "tests/support/stderr_capture.h"
#include "tests/vulkan/core/core_fixture.h"
#include "vulkan/images/frame_capture.h"

namespace {

// The four bytes differ, so comparing pixels would also show swapped channels.
const uint8_t kGrey[4] = {40, 80, 120, 255};

TargetState state_of(const RenderTarget* t) {
  TargetState s;
  render_target_state_capture(t, &s);
  return s;
}

// Comparing every byte also catches a change in a field that no test names.
bool same(const TargetState& a, const TargetState& b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST_F(CoreTest, TargetSizesSamplesAndCount) {
  // 8192 x 4096 is the largest size tried that is accepted; a single row more is out of range.
  const RenderTargetSpec wide = spec(1, 8192, 4096);
  ASSERT_EQ(render_target_create(core_, &targets_[0], &wide), 0) << core_->report.detail;
  EXPECT_TRUE(targets_[0]->valid);
  EXPECT_EQ(render_target_close(core_, &targets_[0]), 0);
  RenderTargetSpec s = spec(1, 8192, 4097);
  EXPECT_EQ(render_target_create(core_, &targets_[0], &s), RENDER_RANGE);
  s = spec(3);
  EXPECT_EQ(render_target_create(core_, &targets_[0], &s), RENDER_RANGE);
  s = spec();
  // The helper's budgets are exact, so taking one byte from either the readback or the image
  // budget is enough for a refusal.
  s.readback_budget--;
  EXPECT_EQ(render_target_create(core_, &targets_[0], &s), RENDER_RANGE);
  s = spec(4);
  s.image_budget--;
  EXPECT_EQ(render_target_create(core_, &targets_[0], &s), RENDER_RANGE);
  s = spec();
  s.kind = 1;
  EXPECT_EQ(render_target_create(core_, &targets_[0], &s), RENDER_BAD_PROFILE);
  s = spec();
  s.word1 = 0;
  EXPECT_EQ(render_target_create(core_, &targets_[0], &s), RENDER_BAD_PROFILE);
  EXPECT_EQ(render_target_create(core_, &targets_[0], nullptr), RENDER_BAD_ARGUMENT);
  // The specification still has word1 at 0, so getting RENDER_BAD_ARGUMENT here shows that the
  // output address is checked before the profile.
  EXPECT_EQ(render_target_create(core_, (RenderTarget**)&core_->slots[0], &s), RENDER_BAD_ARGUMENT);
  // Four-sample targets need the sample count for the depth format too.
  wrapper_->inject(VK_CALL_vkGetPhysicalDeviceImageFormatProperties, VK_ERROR_FORMAT_NOT_SUPPORTED, 1);
  EXPECT_EQ(make_target(&targets_[0], 4), RENDER_UNSUPPORTED);
  // A create that fails at the format query must leave no target counted; the injected error is
  // used up by then, and the same request succeeds next.
  EXPECT_EQ(core_->target_count, 0u);
  ASSERT_EQ(make_target(&targets_[0], 4), 0) << core_->report.detail;
  EXPECT_EQ(targets_[0]->color_companions, 2u);
  EXPECT_EQ(targets_[0]->depth_companion, 1u);
  for (int i = 1; i < 4; i++) ASSERT_EQ(make_target(&targets_[i]), 0);
  // Four targets can be live at once, and the fifth is refused.
  EXPECT_EQ(make_target(&targets_[4]), RENDER_RANGE);
  // The variable already holds a target. The count is also at its limit, so this code shows that
  // the argument is checked first.
  EXPECT_EQ(make_target(&targets_[1]), RENDER_BAD_ARGUMENT);
  // New targets go to the head of the core's list.
  EXPECT_EQ(core_->targets, targets_[3]);
  core_->retiring = 1;
  RenderTarget* other = targets_[1];
  // While retiring, close still gets as far as checking the handle's address, whereas a clear is
  // turned away for the retiring state itself.
  EXPECT_EQ(render_target_close(core_, &other), RENDER_UNKNOWN);
  EXPECT_EQ(clear(targets_[1], 0, kGrey), RENDER_RETIRING);
  core_->retiring = 0;
}

TEST_F(CoreTest, ClearsCheckTheirRecordAndCountWhatTheyWrote) {
  ASSERT_EQ(make_target(&targets_[0]), 0);
  RenderTarget* t = targets_[0];
  const TargetState before = state_of(t);
  // Each row has one bad value: a depth outside 0 to 1, a stencil above 255 or an index past the
  // two colour images. NAN needs its own row because it compares false with both bounds.
  const struct {
    double depth;
    uint32_t stencil;
    uint32_t index;
  } bad[] = {{1.5, 0, 0}, {NAN, 0, 0}, {-0.25, 0, 0}, {1.0, 256, 0}, {1.0, 0, 2}};
  for (const auto& b : bad) {
    RenderTargetClear c = {b.index, {1, 2, 3, 4}, b.depth, b.stencil};
    EXPECT_EQ(render_target_clear(core_, t, &c), RENDER_BAD_PROFILE) << b.depth << " " << b.stencil;
  }
  EXPECT_EQ(render_target_clear(core_, t, nullptr), RENDER_BAD_PROFILE);
  EXPECT_TRUE(same(state_of(t), before));
  fesetround(FE_DOWNWARD);
  // The result is kept and the rounding mode restored before anything is checked.
  const int rounding = clear(t, 0, kGrey);
  fesetround(FE_TONEAREST);
  EXPECT_EQ(rounding, RENDER_ROUNDING);
  EXPECT_STREQ(core_->report.label, "logical-depth-rounding");
  // The rounding check must come before any bookkeeping, as a refused clear may not move a
  // counter.
  EXPECT_TRUE(same(state_of(t), before));
  ASSERT_EQ(clear(t, 0, kGrey), 0) << core_->report.detail;
  EXPECT_EQ(t->clear_generation, 1u);
  EXPECT_EQ(t->content_epoch, 1u);
  // The first clear raises content_epoch to 1 and stamps that on colour 0 and depth; colour 1
  // keeps 0 because it was not written.
  EXPECT_EQ(t->color_epoch[0], 1u);
  EXPECT_EQ(t->color_epoch[1], 0u);
  EXPECT_EQ(t->depth_epoch, 1u);
  EXPECT_EQ(t->color_initialized[0], 1u);
  EXPECT_EQ(t->depth_initialized, 1u);
  // Colour image 1 has no defined layout yet.
  EXPECT_EQ(t->uncertain, 1u);
  // Image 0 has been cleared, but the uncertain flag covers the whole target, so its readback has
  // to wait for image 1.
  EXPECT_EQ(render_target_readback(core_, t, 0), RENDER_NOT_READY);
  ASSERT_EQ(clear(t, 1, kGrey), 0);
  EXPECT_EQ(t->uncertain, 0u);
  // The loading clear touches depth and stencil only.
  ASSERT_EQ(render_target_loading_clear(core_, t, 0), 0) << core_->report.detail;
  EXPECT_EQ(t->clear_generation, 3u);
  EXPECT_EQ(t->content_epoch, 3u);
  EXPECT_EQ(t->depth_epoch, 3u);
  EXPECT_EQ(t->color_epoch[0], 1u);
  EXPECT_EQ(t->color_epoch[1], 2u);
  // The colour index is checked even though no colour is written.
  EXPECT_EQ(render_target_loading_clear(core_, t, 2), RENDER_BAD_ARGUMENT);
  // Refused calls, the one for rounding included, are not recorded as the target's first failure.
  EXPECT_EQ(t->first_failure.code, 0);
}

TEST_F(CoreTest, InitialColorOnlyOnImagesNeverWritten) {
  ASSERT_EQ(make_target(&targets_[0]), 0);
  RenderTarget* t = targets_[0];
  const std::vector<uint8_t> px = core_pixels(kW, kH, 5);
  EXPECT_EQ(render_target_initial_color(core_, t, 0, px.data(), px.size() - 1), RENDER_BAD_PROFILE);
  EXPECT_EQ(render_target_initial_color(core_, t, 2, px.data(), px.size()), RENDER_BAD_PROFILE);
  ASSERT_EQ(render_target_initial_color(core_, t, 1, px.data(), px.size()), 0) << core_->report.detail;
  EXPECT_EQ(t->color_initialized[1], 1u);
  EXPECT_EQ(t->color_epoch[1], 1u);
  // One upload is enough to count as written, and so is the clear of image 0 below.
  EXPECT_EQ(render_target_initial_color(core_, t, 1, px.data(), px.size()), RENDER_BAD_PROFILE);
  ASSERT_EQ(clear(t, 0, kGrey), 0);
  EXPECT_EQ(render_target_initial_color(core_, t, 0, px.data(), px.size()), RENDER_BAD_PROFILE);
  // The upload defined colour 1 and the clear defined colour 0 and depth, so together they leave
  // nothing unknown and the readback may run.
  ASSERT_EQ(t->uncertain, 0u);
  ASSERT_EQ(render_target_readback(core_, t, 1), 0) << core_->report.detail;
  std::vector<uint8_t> color(px.size()), depth(px.size());
  ASSERT_EQ(render_target_readback_copy(core_, t, 1, color.data(), depth.data(), px.size()), 0);
  EXPECT_EQ(color, px);
}

TEST_F(CoreTest, ReadbackCopiesAreCheckedAndNeedAValidReadback) {
  ASSERT_EQ(make_target(&targets_[0]), 0);
  RenderTarget* t = targets_[0];
  ASSERT_EQ(clear_both(t, kGrey), 0);
  // Colour and depth take four bytes per pixel each and go to separate buffers of this size.
  const uint64_t n = (uint64_t)kW * kH * 4;
  std::vector<uint8_t> color(n), depth(n);
  EXPECT_EQ(render_target_readback_copy(core_, t, 0, color.data(), depth.data(), n), RENDER_NOT_READY);
  ASSERT_EQ(render_target_readback(core_, t, 0), 0);
  EXPECT_EQ(render_target_readback_copy(core_, t, 0, color.data(), depth.data(), n - 1), RENDER_BAD_ARGUMENT);
  // The two outputs must not overlap; here depth would start four bytes into colour.
  EXPECT_EQ(render_target_readback_copy(core_, t, 0, color.data(), color.data() + 4, n), RENDER_BAD_ARGUMENT);
  // The target's own readback memory is the source of the copy and cannot also be its destination.
  EXPECT_EQ(render_target_readback_copy(core_, t, 0, color.data(), t->readback_color, n), RENDER_BAD_ARGUMENT);
  // The readback was taken of image 0, so it does not serve a request for image 1.
  EXPECT_EQ(render_target_readback_copy(core_, t, 1, color.data(), depth.data(), n), RENDER_NOT_READY);
  // A pointer that is not one of the core's targets is reported as unknown, whatever it points to.
  EXPECT_EQ(render_target_readback_copy(core_, (RenderTarget*)&color, 0, color.data(), depth.data(), n),
            RENDER_UNKNOWN);
  ASSERT_EQ(render_target_readback_copy(core_, t, 0, color.data(), depth.data(), n), 0);
  for (size_t i = 0; i < n; i += 4) {
    ASSERT_EQ(memcmp(&color[i], kGrey, 4), 0) << i;
    uint32_t word;
    memcpy(&word, &depth[i], 4);
    ASSERT_EQ(word, 0xFFFFFF00u) << i;
  }
  EXPECT_EQ(t->readback_generation, 1u);
  // The readback remembers the epoch it was taken at, which is what the next clear leaves behind.
  EXPECT_EQ(t->snapshot_content_epoch, t->content_epoch);
  // A clear makes the readback stale.
  ASSERT_EQ(clear(t, 0, kGrey), 0);
  EXPECT_EQ(render_target_readback_copy(core_, t, 0, color.data(), depth.data(), n), RENDER_NOT_READY);
}

TEST_F(CoreTest, ASourceReadbackDrawIsDeliveredOnce) {
  open_runtime();
  // Slot 0 gets the only texture, and the refusal for slot 1 below relies on that.
  slot_texture(0);
  ASSERT_EQ(make_target(&targets_[0]), 0);
  RenderTarget* t = targets_[0];
  DrawPacket p = quad();
  EXPECT_EQ(render_target_draw(core_, t, 0, 0, &p), RENDER_BAD_PROFILE);  // nothing initialised yet
  ASSERT_EQ(clear_both(t, kGrey), 0);
  // The packet states the target's width, and a mismatch of one pixel is refused; the packet is
  // then built afresh.
  p.target_width++;
  EXPECT_EQ(render_target_draw(core_, t, 0, 0, &p), RENDER_BAD_PROFILE);
  p = quad();
  EXPECT_EQ(render_target_draw(core_, t, 0, 1, &p), RENDER_BAD_PROFILE);  // slot 1 holds no texture
  EXPECT_EQ(render_target_draw(core_, t, 0, 4, &p), RENDER_BAD_PROFILE);
  // With this flag the draw brings its own readback, so the copy below needs no separate readback
  // call.
  p.readback = 1;
  const uint64_t epoch = t->content_epoch;
  ASSERT_EQ(render_target_draw(core_, t, 0, 0, &p), 0) << core_->report.label << ": " << core_->report.detail;
  EXPECT_EQ(t->content_epoch, epoch + 1);
  EXPECT_EQ(t->draw_generation, 1u);
  EXPECT_EQ(t->readback_generation, 1u);
  EXPECT_EQ(t->uncertain, 0u);
  EXPECT_EQ(t->runtime_pass, nullptr);
  const uint64_t n = (uint64_t)kW * kH * 4;
  std::vector<uint8_t> drawn(n), drawn_depth(n), again(n), again_depth(n);
  ASSERT_EQ(render_target_readback_copy(core_, t, 0, drawn.data(), drawn_depth.data(), n), 0);
  // Pixels are stored row by row at four bytes each, so (12, 10) starts at (10 * kW + 12) * 4.
  // Pixel 0 lies outside the quad and must keep the clear colour.
  EXPECT_NE(memcmp(&drawn[(10 * kW + 12) * 4], kGrey, 4), 0) << "the quad covers pixel (12, 10)";
  EXPECT_EQ(memcmp(&drawn[0], kGrey, 4), 0);
  // Counting calls shows where the data came from: the first readback takes what the draw
  // delivered and makes no call, while the second does real work and raises the generation to 2.
  const uint64_t before = all_calls();
  ASSERT_EQ(render_target_readback(core_, t, 0), 0);
  EXPECT_EQ(all_calls(), before) << "a delivered readback is reused";
  EXPECT_EQ(t->readback_generation, 1u);
  ASSERT_EQ(render_target_readback(core_, t, 0), 0);
  EXPECT_GT(all_calls(), before);
  EXPECT_EQ(t->readback_generation, 2u);
  ASSERT_EQ(render_target_readback_copy(core_, t, 0, again.data(), again_depth.data(), n), 0);
  // A fresh readback must match the delivered one byte for byte.
  EXPECT_EQ(again, drawn);
  EXPECT_EQ(again_depth, drawn_depth);
}

TEST_F(CoreTest, BatchedDrawsHoldTheSessionUntilFinished) {
  open_runtime();
  slot_texture(0);
  ASSERT_EQ(make_target(&targets_[0]), 0);
  ASSERT_EQ(make_target(&targets_[1]), 0);
  RenderTarget* t = targets_[0];
  ASSERT_EQ(clear_both(t, kGrey), 0);
  ASSERT_EQ(clear_both(targets_[1], kGrey), 0);
  DrawPacket p = quad();
  // Deferred draws gather in a batch on the target, and render_target_batch_finish completes them
  // together.
  p.deferred = 1;
  const uint64_t epoch = t->content_epoch;
  ASSERT_EQ(render_target_draw(core_, t, 0, 0, &p), 0) << core_->report.detail;
  ASSERT_EQ(render_target_draw(core_, t, 0, 0, &p), 0) << core_->report.detail;
  EXPECT_EQ(core_->batch_target, t);
  EXPECT_EQ(t->batch_count, 2u);
  // A batch is tied to one colour image as well as one target, so even image 1 of the same target
  // is refused.
  EXPECT_EQ(render_target_draw(core_, t, 1, 0, &p), RENDER_BATCH_OPEN);
  EXPECT_EQ(render_target_draw(core_, targets_[1], 0, 0, &p), RENDER_BATCH_OPEN);
  uint8_t out[16];
  TargetLease lease = {};
  // Eight bytes is far too small for this target, so RENDER_BATCH_OPEN shows that the batch is
  // checked before the size.
  EXPECT_EQ(render_target_readback_copy(core_, t, 0, out, out + 8, 8), RENDER_BATCH_OPEN);
  EXPECT_EQ(render_target_lease(core_, t, &lease), RENDER_BATCH_OPEN);
  // Both draws use the texture in slot 0, so it has to stay until the batch is done.
  EXPECT_EQ(render_core_slot_drop_current(core_, 0), RENDER_BATCH_OPEN);
  EXPECT_EQ(clear(targets_[1], 0, kGrey), RENDER_BATCH_OPEN);
  EXPECT_EQ(render_target_close(core_, &targets_[1]), RENDER_BATCH_OPEN);
  // Finishing with the wrong target leaves the batch open, and the right call after it still
  // succeeds.
  EXPECT_EQ(render_target_batch_finish(core_, targets_[1]), RENDER_UNKNOWN);
  ASSERT_EQ(render_target_batch_finish(core_, t), 0) << core_->report.detail;
  EXPECT_EQ(core_->batch_target, nullptr);
  // The two draws count one by one although they finish together.
  EXPECT_EQ(t->content_epoch, epoch + 2);
  EXPECT_EQ(t->draw_generation, 2u);
  EXPECT_EQ(t->color_epoch[0], epoch + 2);
  EXPECT_EQ(t->uncertain, 0u);
  ASSERT_EQ(render_target_readback(core_, t, 0), 0);
}

TEST_F(CoreTest, LeasesAreCountedBorrows) {
  ASSERT_EQ(make_target(&targets_[0]), 0);
  RenderTarget* t = targets_[0];
  ASSERT_EQ(clear_both(t, kGrey), 0);
  ASSERT_EQ(render_target_readback(core_, t, 0), 0);
  TargetLease leases[17] = {};
  for (int i = 0; i < 16; i++) ASSERT_EQ(render_target_lease(core_, t, &leases[i]), 0) << i;
  // Sixteen leases is the limit. The refused one uses up no serial, which is why leases[16] gets
  // 17 later on.
  EXPECT_EQ(render_target_lease(core_, t, &leases[16]), RENDER_RANGE);
  EXPECT_EQ(t->borrows, 16u);
  EXPECT_EQ(leases[3].serial, 4u);
  EXPECT_EQ(leases[3].color_bytes, (uint64_t)kW * kH * 4);
  EXPECT_EQ(render_target_close(core_, &targets_[0]), RENDER_BUSY);
  // A borrowed target can be neither written nor read back again, since that would change the data
  // behind the leases.
  EXPECT_EQ(clear(t, 0, kGrey), RENDER_BUSY);
  EXPECT_EQ(render_target_readback(core_, t, 0), RENDER_BUSY);
  // Copies stay inside the lease.
  const uint64_t n = leases[0].color_bytes;
  uint8_t buf[8];
  // Starting from 99 shows that a refused copy sets the count to 0.
  uint64_t got = 99;
  // Four bytes from offset n - 3 would end one byte past the data.
  EXPECT_EQ(render_target_lease_copy(core_, t, &leases[0], 1, n - 3, buf, 4, &got), RENDER_RANGE);
  EXPECT_EQ(got, 0u);
  // Offset plus length wraps round to 1 here, so a check on the plain sum would let it through.
  EXPECT_EQ(render_target_lease_copy(core_, t, &leases[0], 1, UINT64_MAX, buf, 2, &got), RENDER_RANGE);
  // An offset past the end is refused even when no bytes are asked for.
  EXPECT_EQ(render_target_lease_copy(core_, t, &leases[0], 1, n + 1, buf, 0, &got), RENDER_RANGE);
  EXPECT_EQ(render_target_lease_copy(core_, t, &leases[0], 3, 0, buf, 4, &got), RENDER_BAD_PROFILE);
  EXPECT_EQ(render_target_lease_copy(core_, t, &leases[0], 1, 0, t->readback_color, 4, &got), RENDER_OVERLAP);
  // The count may not be written into a lease record that is still active.
  EXPECT_EQ(render_target_lease_copy(core_, t, &leases[0], 1, 0, buf, 4, (uint64_t*)&leases[1]), RENDER_OVERLAP);
  ASSERT_EQ(render_target_lease_copy(core_, t, &leases[0], 1, n - 4, buf, 4, &got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(memcmp(buf, kGrey, 4), 0);
  ASSERT_EQ(render_target_lease_copy(core_, t, &leases[0], 2, 0, buf, 4, &got), 0);
  // The copy has the same contents but a different address, and a lease is valid only in the
  // record it was issued to.
  TargetLease forged = leases[1];
  EXPECT_EQ(render_target_lease_copy(core_, t, &forged, 1, 0, buf, 4, &got), RENDER_UNKNOWN);
  leases[2].serial++;
  EXPECT_EQ(render_target_lease_release(core_, t, &leases[2]), RENDER_UNKNOWN);
  // The true serial must be back before the release, or the borrow could not be returned.
  leases[2].serial--;
  ASSERT_EQ(render_target_lease_release(core_, t, &leases[2]), 0);
  EXPECT_EQ(leases[2].serial, 0u);
  // The freed place can be used again, but the serial goes on to 17 and does not return to the 3
  // just released.
  ASSERT_EQ(render_target_lease(core_, t, &leases[16]), 0);
  EXPECT_EQ(leases[16].serial, 17u);
  // This record still holds a live lease, and overwriting it would lose the serial needed to
  // release it.
  EXPECT_EQ(render_target_lease(core_, t, &leases[16]), RENDER_OVERLAP);
  for (TargetLease& l : leases) {
    // Release sets the serial to 0, so the lease given back earlier is skipped.
    if (l.serial) {
      ASSERT_EQ(render_target_lease_release(core_, t, &l), 0);
    }
  }
  EXPECT_EQ(t->borrows, 0u);
  // A lease with no readback behind it lends nothing.
  ASSERT_EQ(clear(t, 0, kGrey), 0);
  TargetLease stale = {};
  // The lease is granted even though the clear made the readback stale; the refusal comes when
  // copying, and the borrow still has to be released.
  ASSERT_EQ(render_target_lease(core_, t, &stale), 0);
  EXPECT_EQ(render_target_lease_copy(core_, t, &stale, 1, 0, buf, 4, &got), RENDER_NOT_READY);
  EXPECT_EQ(render_target_lease_release(core_, t, &stale), 0);
}

TEST_F(CoreTest, BindingTakesOverTheAttachedCapture) {
  ASSERT_EQ(make_target(&targets_[0]), 0);
  RenderTarget* t = targets_[0];
  ASSERT_EQ(clear_both(t, kGrey), 0);
  EXPECT_EQ(render_target_bind(core_, t, 0, (TargetBinding*)&core_->slots[0]), RENDER_OVERLAP);
  TargetBinding plain = {};
  ASSERT_EQ(render_target_bind(core_, t, 0, &plain), 0);
  EXPECT_EQ(plain.ready, 1u);
  EXPECT_EQ(plain.capture, nullptr);
  // A binding counts as a borrow, so clears are refused until it is undone.
  EXPECT_EQ(t->borrows, 1u);
  EXPECT_EQ(clear(t, 0, kGrey), RENDER_BUSY);
  TargetBinding second = {};
  // A second binding is refused even for the other colour image.
  EXPECT_EQ(render_target_bind(core_, t, 1, &second), RENDER_BUSY);
  EXPECT_EQ(render_target_bind(core_, t, 0, &plain), RENDER_BAD_ARGUMENT);
  ASSERT_EQ(render_target_unbind(&plain), 0);
  // Unbind empties the record, so a second unbind is refused and the borrow cannot be returned
  // twice.
  EXPECT_EQ(plain.core, nullptr);
  EXPECT_EQ(render_target_unbind(&plain), RENDER_BAD_ARGUMENT);
  // With a capture attached, binding names the target and seals it.
  FrameCapture* slot = nullptr;
  // The capture stays tied to this variable: the unbind below is never handed slot and yet sets it
  // to null, so the variable has to outlive the binding.
  ASSERT_EQ(frame_capture_create(&slot, &dev_), 0);
  core_->capture = slot;
  TargetBinding b = {};
  ASSERT_EQ(render_target_bind(core_, t, 1, &b), 0) << core_->report.detail;
  EXPECT_EQ(b.ready, 1u);
  EXPECT_EQ(b.capture, slot);
  // Ownership has passed from the core to the binding, and it is unbind that destroys the capture.
  EXPECT_EQ(core_->capture, nullptr);
  EXPECT_EQ(t->capture_target, 0u);
  EXPECT_TRUE(slot->sealed);
  ASSERT_NE(frame_capture_target(slot), nullptr);
  ASSERT_EQ(render_target_unbind(&b), 0);
  EXPECT_EQ(slot, nullptr) << "unbind destroys the capture";
  EXPECT_EQ(t->borrows, 0u);
  // A capture with a step open or failed refuses a new binding.
  ASSERT_EQ(frame_capture_create(&slot, &dev_), 0);
  core_->capture = slot;
  core_->capture_failed = 1;
  EXPECT_EQ(render_target_bind(core_, t, 0, &b), RENDER_BUSY);
  core_->capture_failed = 0;
  // The capture is detached before it is destroyed, so the core does not keep a pointer to it.
  core_->capture = nullptr;
  EXPECT_EQ(frame_capture_destroy(&slot), 0);
  dev_.lost = 1;
  EXPECT_EQ(render_target_bind(core_, t, 0, &b), RENDER_LOST);
  dev_.lost = 0;
}

TEST_F(CoreTest, ADeviceFailureLeavesTheTargetPendingUntilSettled) {
  ASSERT_EQ(make_target(&targets_[0]), 0);
  ASSERT_EQ(make_target(&targets_[1]), 0);
  RenderTarget* t = targets_[0];
  ASSERT_EQ(clear_both(t, kGrey), 0);
  ASSERT_EQ(render_target_readback(core_, t, 0), 0);
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1000);
  {
    StderrCapture quiet;
    EXPECT_EQ(clear(t, 0, kGrey), RENDER_TIMEOUT);
  }
  // Ends the injected timeouts so that they do not reach the later waits.
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_SUCCESS, 0, 0);
  EXPECT_EQ(core_->pending_target, t);
  EXPECT_EQ(t->pending_kind, (uint32_t)TARGET_PENDING_CLEAR);
  EXPECT_EQ(t->uncertain, 1u);
  // The clear was submitted but its completion was not seen, so the image no longer counts as
  // initialised and the earlier readback is dropped.
  EXPECT_EQ(t->color_initialized[0], 0u);
  EXPECT_EQ(t->readback_valid, 0u);
  EXPECT_EQ(t->first_failure.code, RENDER_TIMEOUT);
  EXPECT_NE(t->pending_attempt, 0u);
  const uint8_t other[4] = {1, 2, 3, 4};
  // The pending work blocks the whole core: other targets, slot uploads and closes must wait until
  // this target is settled.
  EXPECT_EQ(clear(targets_[1], 0, other), RENDER_BUSY);
  EXPECT_EQ(render_target_settle(core_, targets_[1]), RENDER_BUSY);
  const std::vector<uint8_t> px = core_pixels(4, 4, 1);
  EXPECT_EQ(render_core_slot_stage(core_, 0, 4, 4, px.data(), px.size()), RENDER_BUSY);
  EXPECT_EQ(render_target_close(core_, &targets_[1]), RENDER_BUSY);
  ASSERT_EQ(render_target_settle(core_, t), 0) << core_->report.detail;
  EXPECT_EQ(core_->pending_target, nullptr);
  // Settling frees the core but does not vouch for the pixels, so readback stays refused until a
  // new clear succeeds.
  EXPECT_EQ(t->uncertain, 1u);
  EXPECT_EQ(render_target_readback(core_, t, 0), RENDER_NOT_READY);
  ASSERT_EQ(clear(t, 0, kGrey), 0);
  // Clearing image 0 with depth is enough here, because image 1 was not touched by the failed
  // clear.
  EXPECT_EQ(t->uncertain, 0u);
  EXPECT_EQ(t->first_failure.code, RENDER_TIMEOUT) << "the first failure stays";
}

TEST_F(CoreTest, AViewportSettleNeedsItsOwnAttempt) {
  ASSERT_EQ(make_target(&targets_[0]), 0);
  RenderTarget* t = targets_[0];
  t->pending_kind = TARGET_PENDING_VIEWPORT;
  // Seven past the device's current submission, so the pending attempt cannot match it.
  t->pending_attempt = dev_.submission_id + 7;
  core_->pending_target = t;
  dev_.command_state = ZARN_VK_COMMAND_UNCERTAIN;
  EXPECT_EQ(render_target_settle(core_, t), RENDER_UNKNOWN);
  char want[96];
  snprintf(want, sizeof want, "Pending viewport attempt actual=%llu required=%llu",
           (unsigned long long)dev_.submission_id, (unsigned long long)t->pending_attempt);
  EXPECT_STREQ(core_->report.detail, want);
  EXPECT_EQ(core_->report.cause, RENDER_STAGE_COMPLETE);
  EXPECT_EQ(t->first_failure.code, RENDER_UNKNOWN);
  // The attempt number still does not match, but with the commands idle the settle goes through.
  dev_.command_state = ZARN_VK_COMMAND_IDLE;
  // Checked first, so that the flag seen afterwards must come from the settle.
  ASSERT_EQ(t->uncertain, 0u);
  ASSERT_EQ(render_target_settle(core_, t), 0) << core_->report.detail;
  EXPECT_EQ(t->pending_kind, 0u);
  EXPECT_EQ(t->uncertain, 1u) << "what the settled work wrote is not known";
}

TEST_F(CoreTest, DescribeAndOwnership) {
  ASSERT_EQ(make_target(&targets_[0], 4), 0);
  RenderTarget* t = targets_[0];
  RenderTargetInfo info;
  EXPECT_EQ(render_core_target_describe(core_, (RenderTarget*)&info, &info), RENDER_UNKNOWN);
  EXPECT_EQ(render_core_target_describe(core_, t, (RenderTargetInfo*)t), RENDER_OVERLAP);
  // A null output is reported as an overlap too, in line with the span check that does not count
  // null as free.
  EXPECT_EQ(render_core_target_describe(core_, t, nullptr), RENDER_OVERLAP);
  ASSERT_EQ(render_core_target_describe(core_, t, &info), 0);
  EXPECT_EQ(info.core_generation, core_->generation);
  // The generations rise in order from the core through the target and its colour images to depth,
  // so no two of those compared here are equal.
  EXPECT_GT(info.resource_generation, core_->generation);
  EXPECT_GT(info.color_generation[0], info.resource_generation);
  EXPECT_GT(info.depth_generation, info.color_generation[1]);
  EXPECT_EQ(info.samples, 4u);
  EXPECT_EQ(info.color_images, 2u);
  EXPECT_EQ(info.color_samples, 4u);
  EXPECT_EQ(info.image_budget, 5ull * kW * kH * 16);
  // Four bytes each for colour and depth; having four samples does not enlarge the readback.
  EXPECT_EQ(info.readback_bytes, (uint64_t)kW * kH * 8);
  EXPECT_GT(info.memory_bytes, 0u);
  EXPECT_EQ(info.word1, 1u);
  EXPECT_EQ(info.word2, 2u);
  int other = -1;
  std::thread([&] { other = render_core_target_describe(core_, t, &info); }).join();
  EXPECT_EQ(other, RENDER_WRONG_THREAD);
  RenderTarget* alias = t;
  // As with the core, closing needs the variable the target was created into and not a copy of the
  // handle.
  EXPECT_EQ(render_target_close(core_, &alias), RENDER_UNKNOWN);
  EXPECT_EQ(render_target_close(core_, nullptr), RENDER_UNKNOWN);
}

TEST_F(CoreTest, CommitSetsAccountForAttachmentWrites) {
  ASSERT_EQ(make_target(&targets_[0]), 0);
  ASSERT_EQ(make_target(&targets_[1]), 0);
  RenderTarget* t = targets_[0];
  // The set finds the owning targets from the attachment addresses. The four flags passed to
  // commit_set_collect are colour, depth and stencil writes, then whether the write is a clear.
  CommitSet set;
  // A clear of colour 1 and depth collects one target; stencil still missing.
  ASSERT_EQ(commit_set_collect(core_, &set, &t->color[1], &t->depth, 1, 1, 0, 1), 0);
  ASSERT_EQ(set.count, 1u);
  EXPECT_EQ(set.bits[0], (uint32_t)(COMMIT_COLOR1 | COMMIT_DEPTH));
  commit_set_apply(&set, 0, 0);
  EXPECT_EQ(t->clear_generation, 1u);
  EXPECT_EQ(t->color_epoch[1], 1u);
  EXPECT_EQ(t->color_initialized[1], 1u);
  // Depth and stencil share one attachment, which counts as initialised only after both halves
  // have been cleared; the stencil clear below completes it.
  EXPECT_EQ(t->depth_initialized, 0u);
  // Applying a set marks it as used, so a repeated call cannot count the same write twice.
  commit_set_apply(&set, 0, 0);
  EXPECT_EQ(t->clear_generation, 1u) << "applied once";
  ASSERT_EQ(commit_set_collect(core_, &set, nullptr, &t->depth, 0, 0, 1, 1), 0);
  commit_set_apply(&set, 0, 0);
  EXPECT_EQ(t->depth_initialized, 1u);
  // Depth initialised otherwise counts as both halves cleared.
  RenderTarget* u = targets_[1];
  ASSERT_EQ(clear(u, 0, kGrey), 0);
  ASSERT_EQ(commit_set_collect(core_, &set, nullptr, &u->depth, 0, 0, 1, 1), 0);
  commit_set_apply(&set, 0, 0);
  EXPECT_EQ(u->ds_clear_bits, (uint32_t)(COMMIT_DEPTH | COMMIT_STENCIL));
  EXPECT_EQ(u->depth_initialized, 1u);
  // Uncertain targets take no draws, borrowed ones nothing; a failure with a new attempt
  // makes the targets uncertain.
  EXPECT_EQ(commit_set_collect(core_, &set, &t->color[0], &t->depth, 1, 1, 1, 0), 12);
  // A refused collect leaves the set empty, so nothing is left in it to apply.
  EXPECT_EQ(set.count, 0u);
  t->uncertain = 0;
  t->borrows = 1;
  EXPECT_EQ(commit_set_collect(core_, &set, &t->color[0], nullptr, 1, 0, 0, 0), 10);
  t->borrows = 0;
  targets_[1]->uncertain = 1;
  // Colour and depth come from different targets here, and the uncertain one is enough to refuse
  // both.
  EXPECT_EQ(commit_set_collect(core_, &set, &t->color[0], &targets_[1]->depth, 1, 1, 0, 0), 12);
  targets_[1]->uncertain = 0;
  ASSERT_EQ(commit_set_collect(core_, &set, &t->color[0], &targets_[1]->depth, 1, 1, 0, 0), 0);
  EXPECT_EQ(set.count, 2u);
  // With a failure code and a new attempt, both targets become uncertain, but no draw is counted
  // and the set is not marked as applied.
  commit_set_apply(&set, 26, 1);
  EXPECT_EQ(t->uncertain, 1u);
  EXPECT_EQ(targets_[1]->uncertain, 1u);
  EXPECT_EQ(t->draw_generation, 0u);
  EXPECT_EQ(set.applied, 0u);
}

TEST_F(CoreTest, TimedOutDrawsAreFinishedLater) {
  open_runtime();
  slot_texture(0);
  ASSERT_EQ(make_target(&targets_[0]), 0);
  RenderTarget* t = targets_[0];
  ASSERT_EQ(clear_both(t, kGrey), 0);
  DrawPacket p = quad();
  p.readback = 1;
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1000);
  {
    StderrCapture quiet;
    EXPECT_EQ(render_target_draw(core_, t, 0, 0, &p), RENDER_TIMEOUT);
  }
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_SUCCESS, 0, 0);
  EXPECT_EQ(core_->pending_target, t);
  EXPECT_EQ(t->pending_kind, (uint32_t)TARGET_PENDING_DRAW);
  EXPECT_EQ(t->uncertain, 1u);
  // The pass is kept because the timed-out work may still be using it.
  EXPECT_NE(t->runtime_pass, nullptr);
  EXPECT_EQ(clear(t, 1, kGrey), RENDER_BUSY);
  // This draw was not deferred, so there is no batch to finish and the pending draw stays as it
  // was.
  EXPECT_EQ(render_target_batch_finish(core_, t), RENDER_UNKNOWN);
  // Read after the timeout: the draw has not been counted yet, and the finish adds its one step.
  const uint64_t epoch = t->content_epoch;
  ASSERT_EQ(render_target_draw_finish(core_, t), 0) << core_->report.detail;
  EXPECT_EQ(t->pending_kind, 0u);
  // Unlike a settled clear, a finished draw is known to have completed, so the contents are
  // certain again.
  EXPECT_EQ(t->uncertain, 0u);
  EXPECT_EQ(t->content_epoch, epoch + 1);
  EXPECT_EQ(t->readback_valid, 1u) << "the draw's readback arrives with the finish";
  EXPECT_EQ(render_target_draw_finish(core_, t), RENDER_UNKNOWN);
  // A batch whose completion wait timed out finishes on the next call.
  p = quad();
  p.deferred = 1;
  ASSERT_EQ(render_target_draw(core_, t, 0, 0, &p), 0);
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_TIMEOUT, 0, 1000);
  {
    StderrCapture quiet;
    EXPECT_EQ(render_target_batch_finish(core_, t), RENDER_TIMEOUT);
  }
  wrapper_->inject(VK_CALL_vkWaitForFences, VK_SUCCESS, 0, 0);
  // The batch has been submitted and only its completion is still open, so
  // render_target_draw_finish can complete it like a single draw.
  EXPECT_EQ(t->batch_state, (uint32_t)TARGET_BATCH_SUBMITTED);
  EXPECT_EQ(core_->pending_target, t);
  ASSERT_EQ(render_target_draw_finish(core_, t), 0) << core_->report.detail;
  EXPECT_EQ(core_->batch_target, nullptr);
  // One step comes from the first draw and one from the batch; the timed-out attempt added none of
  // its own.
  EXPECT_EQ(t->content_epoch, epoch + 2);
  EXPECT_EQ(t->uncertain, 0u);
}

}  // namespace
